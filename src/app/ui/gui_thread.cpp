/*
 * Hands functions to the thread that owns the application object through Qt's queued calls; the
 * coalescing hook builds on PostToGui, sharing one atomic flag among its copies.
 */
#include "app/ui/gui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <memory>

namespace kiv::ui {

bool OnGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

void PostToGui(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void CallOnGui(const std::function<void()>& fn) {
  QCoreApplication* app = QCoreApplication::instance();
  // A blocking queued call to the caller's own thread would wait for itself forever.
  if (app == nullptr || OnGuiThread()) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

std::function<void()> CoalescedRefresh(QObject* view, std::function<void()> refresh) {
  auto pending = std::make_shared<std::atomic<bool>>(false);
  QPointer<QObject> guard(view);
  return [pending, guard, refresh = std::move(refresh)] {
    if (pending->exchange(true)) return;  // one refresh queued is enough
    PostToGui([pending, guard, refresh] {
      // Cleared before the refresh, so a change arriving while it runs queues another instead of
      // being lost.
      pending->store(false);
      if (guard) refresh();
    });
  };
}

}  // namespace kiv::ui
