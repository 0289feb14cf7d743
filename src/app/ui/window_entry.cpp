// The entry points of libkivwindow.so (app/window_library.h): the window and
// the LED dialog, run by the program that loaded the library.
#include "app/ui/window_mode.h"
#include "app/window_library.h"

extern "C" {

__attribute__((visibility("default"))) BOOL kiv_window_run(CAppContext* context) {
  return kiv::ui::RunWindowMode(*context);
}

__attribute__((visibility("default"))) BOOL kiv_window_run_led(CAppContext* context) {
  return kiv::ui::RunLedMode(*context);
}

}  // extern "C"
