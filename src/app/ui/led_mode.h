#pragma once
// The LED mode's body, apart from the toolkit session so that it runs with
// any QApplication: the hub library loaded through the context, then the
// "Hub Control Led" dialog until it closes. When the library does not load,
// "Load QkHubLib.dll Fail!" goes to the console writer (red), the text log
// and a box, and the result is FALSE. Either way the context is released
// without writing config.ini back.
#include "platform/types.h"

class CAppContext;

namespace kiv::ui {

BOOL RunLedDialog(CAppContext& context);

}  // namespace kiv::ui
