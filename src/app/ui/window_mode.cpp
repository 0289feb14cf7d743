#include "app/ui/window_mode.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>

#include "app/app_context.h"
#include "app/headless_frame.h"
#include "app/ui/main_frame.h"
#include "app/ui/qt_operator_prompt.h"
#include "app/ui/toolkit_session.h"
#include "app/window_library.h"

namespace kiv::ui {

namespace {

// SIGTERM and SIGINT close the window as its close box does: the slots are
// stopped first and config.ini is written. The handler only writes a byte
// that the GUI thread reads.
int g_closePipe[2] = {-1, -1};

void OnCloseSignal(int) {
  const char byte = 1;
  const ssize_t n = ::write(g_closePipe[1], &byte, 1);
  (void)n;
}

class CloseOnSignal {
 public:
  explicit CloseOnSignal(QWidget& window) {
    if (::pipe2(g_closePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_notifier = std::make_unique<QSocketNotifier>(g_closePipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, &window, [&window] {
      char buffer[16];
      while (::read(g_closePipe[0], buffer, sizeof buffer) > 0) {
      }
      // Open dialogs and boxes are answered as dismissed first: a box a slot
      // waits on lets the slot stop.
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog != nullptr && dialog->isVisible()) dialog->reject();
      }
      window.close();
    });
    struct sigaction action {};
    action.sa_handler = OnCloseSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, &m_oldTerm);
    sigaction(SIGINT, &action, &m_oldInt);
  }
  ~CloseOnSignal() {
    if (m_notifier == nullptr) return;
    sigaction(SIGTERM, &m_oldTerm, nullptr);
    sigaction(SIGINT, &m_oldInt, nullptr);
    m_notifier.reset();
    ::close(g_closePipe[0]);
    ::close(g_closePipe[1]);
    g_closePipe[0] = g_closePipe[1] = -1;
  }
  CloseOnSignal(const CloseOnSignal&) = delete;
  CloseOnSignal& operator=(const CloseOnSignal&) = delete;

 private:
  std::unique_ptr<QSocketNotifier> m_notifier;
  struct sigaction m_oldTerm {};
  struct sigaction m_oldInt {};
};

}  // namespace

BOOL RunWindowMode(CAppContext& context) {
  if (!kiv::HasDisplay()) return RunHeadlessFrame(context) ? TRUE : FALSE;
  ToolkitSession session;
  bool saved = true;
  bool started = false;
  {
    CMainFrame frame(context);
    CloseOnSignal closer(frame);
    session.Prompt().SetFrame(&frame);
    // The operator's screen is the tool's: the window takes all of it.
    if (QScreen* screen = QGuiApplication::primaryScreen()) frame.setGeometry(screen->availableGeometry());
    frame.showMaximized();
    // The start runs once the window shows, so its boxes (the start-up's
    // reports, a library that does not load) stand over the window.
    QTimer::singleShot(0, &frame, [&frame, &started] { started = frame.Start(); });
    QApplication::exec();
    saved = frame.Finish();
  }
  // A window whose objects could not be made (the box said why) was a failed
  // start, however the operator closed it.
  return saved && started ? TRUE : FALSE;
}

}  // namespace kiv::ui
