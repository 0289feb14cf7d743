/*
 * Runs the LED dialog as a program mode of its own: the display check, the toolkit session, the
 * hub library, then the modal dialog, with the context released on each way out.
 */
#include "app/ui/led_mode.h"

#include "app/app_context.h"
#include "app/ui/hub_control_led.h"
#include "app/ui/toolkit_session.h"
#include "app/ui/window_mode.h"
#include "app/window_library.h"
#include "config/logger.h"
#include "platform/report.h"
#include "views/operator_prompt.h"

namespace kiv::ui {

BOOL RunLedDialog(CAppContext& context) {
  if (!context.CreateHubLib()) {
    const char* const text = "Load QkHubLib.dll Fail!\n";
    ConsolePrint(text, FALSE, kiv::ConsoleColor::kRed);
    LogMessage(text);
    // No console is attached in this mode: the box is what the operator sees.
    ShowMessageBox("Load QkHubLib.dll Fail!");
    context.ReleaseAll();
    return FALSE;
  }
  {
    // The inner scope destroys the dialog before the context is released.
    CHubControlLed dialog;
    dialog.exec();
  }
  context.ReleaseAll();
  return TRUE;
}

BOOL RunLedMode(CAppContext& context) {
  if (!kiv::HasDisplay()) {
    ReportProblem("the LED dialog needs a display (DISPLAY or WAYLAND_DISPLAY)");
    context.ReleaseAll();
    return FALSE;
  }
  // Lives until RunLedDialog has returned, so it spans both the dialog and the failure box.
  ToolkitSession session;
  return RunLedDialog(context);
}

}  // namespace kiv::ui
