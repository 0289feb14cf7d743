#pragma once
// The window and the LED dialog live in a library of their own beside the
// executable, libkivwindow.so: it alone links the toolkit, so the
// command-line mode and the headless frame start without it. The program
// loads it (by its absolute path, as the maker libraries) only when one of
// those modes starts with a display, and the library's code finds the
// application's objects in the executable.
//
// The runners are the application object's mode runners (kiv_tool.h):
//   RunWindowModeRunner: without a display the headless frame, else the
//     library's window.
//   RunLedModeRunner: without a display "the LED dialog needs a display
//     (DISPLAY or WAYLAND_DISPLAY)", else the library's LED dialog.
// A library that does not load is named with the reason on stderr
// ("kiv_tool: cannot load the window library: <path>: <why>"), the settings
// are released unsaved and the start fails (exit code 1).
#include <string>

#include "platform/types.h"

class CAppContext;

namespace kiv {

inline constexpr char kWindowLibraryName[] = "libkivwindow.so";
// What the library exports: each runs its mode to the end (window_mode.h).
inline constexpr char kWindowEntry[] = "kiv_window_run";
inline constexpr char kLedEntry[] = "kiv_window_run_led";
using WindowEntry = BOOL (*)(CAppContext* context);

// DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM set and not empty.
bool HasDisplay();

BOOL RunWindowModeRunner(CAppContext& context);
BOOL RunLedModeRunner(CAppContext& context);

}  // namespace kiv

// Defined by the library (app/ui/window_entry.cpp), never called by name.
extern "C" {
BOOL kiv_window_run(CAppContext* context);
BOOL kiv_window_run_led(CAppContext* context);
}
