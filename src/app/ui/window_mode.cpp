#include "app/ui/window_mode.h"

#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <memory>

#include "app/app_context.h"
#include "app/headless_frame.h"
#include "app/ui/main_frame.h"
#include "app/ui/qt_operator_prompt.h"
#include "app/ui/toolkit_session.h"

namespace kiv::ui {

namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool HasDisplay() { return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM"); }

BOOL RunWindowMode(CAppContext& context) {
  if (!HasDisplay()) return RunHeadlessFrame(context) ? TRUE : FALSE;
  ToolkitSession session;
  bool saved = true;
  {
    CMainFrame frame(context);
    session.Prompt().SetFrame(&frame);
    frame.show();
    // The objects are made once the window shows, so a box about a library
    // that does not load stands over the window.
    QTimer::singleShot(0, &frame, [&frame] { frame.InitFlows(); });
    QApplication::exec();
    saved = frame.Finish();
  }
  return saved ? TRUE : FALSE;
}

}  // namespace kiv::ui
