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

// The settings a hub's test reads, copied under the settings lock.
struct TestSettings {
  bool updateFw = false;
  bool checkFw = false;
  bool smbus = false;
  bool updateEfuse = false;
  bool checkEfuse = false;
  bool newLength = false;  // "Check Efuse New Length"
  bool checkAllPorts = false;
  bool checkCertainPorts = false;
  bool checkDisk = false;
  bool portDetail = false;
  int diskNumber = 0;
  int level0Step = 0;
  int childStep[kDeepestLevel + 1] = {};
  int needU3 = 0;
  int needU2 = 0;
  int needU3Plus = 0;
  std::string serial;
  std::string levelCount;  // "Hub Level Count"
};
TestSettings ReadTestSettings();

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
