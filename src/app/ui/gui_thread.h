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

namespace kiv::ui {

void PostToGui(std::function<void()> fn);
void CallOnGui(const std::function<void()>& fn);
bool OnGuiThread();

}  // namespace kiv::ui
