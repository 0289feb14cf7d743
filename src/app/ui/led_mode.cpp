#include "app/ui/window_mode.h"

#include "app/app_context.h"
#include "app/ui/toolkit_session.h"
#include "platform/report.h"

namespace kiv::ui {

BOOL RunLedMode(CAppContext& context) {
  if (!HasDisplay()) {
    ReportProblem("the LED dialog needs a display (DISPLAY or WAYLAND_DISPLAY)");
    context.ReleaseAll();
    return FALSE;
  }
  ToolkitSession session;
  context.ReleaseAll();
  return FALSE;
}

}  // namespace kiv::ui
