#pragma once
// What the step groups of CDevFlow share: the cascade of hubs that the flash
// and efuse trees walk, the IC status they read, and the lines they show on
// the slot pane (a flow without a pane, as on the command line, shows none).
#include <string>

#include "config/logger.h"
#include "platform/types.h"
#include "views/slot_pane.h"

inline constexpr int kDeepestLevel = 3;

// What "Flash Or Efuse Level{n}" asks of a child hub.
inline constexpr int kChildFlash = 1;
inline constexpr int kChildEfuse = 2;

// What MP_SmbusGetICStatus reads.
inline constexpr WORD kIcStatusBytes = 20;

inline void ShowPlain(CRightView* view, const std::string& text) {
  if (view != nullptr) view->ShowMsg(text);
}

inline void ShowFail(CRightView* view, const std::string& text) {
  if (view != nullptr) view->ShowFailMsg(text);
}

// A failure that the command line reports too (in red, exit code 1).
inline void ShowFailConsole(CRightView* view, const std::string& text) {
  ShowFail(view, text);
  ConsolePrint(text, FALSE, kiv::ConsoleColor::kRed);
}
