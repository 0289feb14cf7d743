/*
 * Routes each mode by display: the window mode falls back to the headless frame, the LED mode
 * fails, and with a display both look up their entry point in the window library and run it on the
 * caller's context.
 */
#include "app/window_library.h"

#include <cstdlib>

#include "app/app_context.h"
#include "app/headless_frame.h"
#include "platform/dynamic_library.h"
#include "platform/files.h"
#include "platform/report.h"

namespace kiv {
namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The entry point of the loaded library; nullptr after the reason was
// reported. The toolkit is never unloaded: it stays until the process ends.
WindowEntry LoadEntry(const char* name) {
  // Held by a pointer that is never deleted, so no destructor runs at exit. A later call reuses
  // the loaded library, and after a failed load it tries again.
  static DynamicLibrary* library = new DynamicLibrary;
  const std::string path = ExeDir() + kWindowLibraryName;
  if (!library->IsLoaded() && !library->Load(path)) {
    ReportProblem("cannot load the window library: " + DynamicLibrary::LastError());
    return nullptr;
  }
  // The compiler cannot check this cast: the exported functions must keep the signature of
  // WindowEntry.
  auto entry = reinterpret_cast<WindowEntry>(library->Symbol(name));
  if (entry == nullptr) ReportProblem("cannot load the window library " + path + ": it has no " + name);
  return entry;
}

BOOL RunEntry(const char* name, CAppContext& context) {
  const WindowEntry entry = LoadEntry(name);
  // No mode ran, so the context is released here.
  if (entry == nullptr) {
    context.ReleaseAll();
    return FALSE;
  }
  return entry(&context);
}

}  // namespace

// One variable is enough: QT_QPA_PLATFORM=offscreen alone counts as a display.
bool HasDisplay() { return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM"); }

BOOL RunWindowModeRunner(CAppContext& context) {
  if (!HasDisplay()) return RunHeadlessFrame(context) ? TRUE : FALSE;
  return RunEntry(kWindowEntry, context);
}

BOOL RunLedModeRunner(CAppContext& context) {
  if (!HasDisplay()) {
    ReportProblem("the LED dialog needs a display (DISPLAY or WAYLAND_DISPLAY)");
    context.ReleaseAll();
    return FALSE;
  }
  return RunEntry(kLedEntry, context);
}

}  // namespace kiv
