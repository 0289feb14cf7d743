#pragma once
// Work handed to the GUI thread. Widgets belong to that thread: workers never
// touch one, they hand a function over.
//   PostToGui: queued, returns at once; functions posted from one thread run
//              in the order they were posted.
//   CallOnGui: runs the function on the GUI thread and waits for it (at once
//              when already there). Only workers wait this way; the GUI
//              thread never waits for a worker, so this cannot deadlock.
// Both need the QApplication; without one PostToGui drops the function and
// CallOnGui runs it on the caller's thread.
#include <functional>

class QObject;

namespace kiv::ui {

void PostToGui(std::function<void()> fn);
void CallOnGui(const std::function<void()>& fn);
bool OnGuiThread();

// A model's change hook for a view: from any thread, it queues at most one
// call of refresh on the GUI thread at a time (a burst of changes costs one
// refresh), and none once the view is gone.
std::function<void()> CoalescedRefresh(QObject* view, std::function<void()> refresh);

}  // namespace kiv::ui
