#pragma once
// The two toolkit modes of the program, the entry points of the window
// library (app/window_library.h, window_entry.cpp).
//   RunWindowMode: the main window until it closes; without a display (no
//     DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM) the frame runs headless on
//     stdout instead. FALSE when start-up failed (the hub library did not
//     load: the window showed why and stayed until closed) or config.ini
//     could not be written back.
//   RunLedMode: the LED dialog (led_mode.h); without a display it says so.
//     FALSE when the hub library does not load or there is no display.
#include "platform/types.h"

class CAppContext;

namespace kiv::ui {

BOOL RunWindowMode(CAppContext& context);
BOOL RunLedMode(CAppContext& context);

}  // namespace kiv::ui
