#pragma once
// The item runner: a flow's test items as rows, each naming a virtual step of
// the flow's own class, run in order with their gates, lines, counters and
// error types. A model's override of a step applies inside the runner, and a
// row of a derived class names a base step without a cast.
//
// What the runner asks of a Flow (a CFt2Flow family, or a test's own flow):
//   int Setting(int CUserIni::*member) const;  bool Stopping() (may be static);
//   PrintMessage(level, format, ...);  _pRightView with ShowMsg/ShowFailMsg (may be null);
//   m_Counts (kiv::ft2::Counters);  UpdateErrCnt(int);  Ft2_SetErrCode(int, WORD);
//   m_HubDevInst;  m_nTestCnt (cycles finished before the running one).
#include <optional>
#include <span>
#include <string>

#include "config/user_ini.h"
#include "ft2/ft2_counters.h"
#include "platform/clock.h"
#include "platform/types.h"
#include "programming/zelthread.h"
#include "views/slot_pane.h"

namespace kiv::ft2 {

// The level of the runner's lines (the flows' result level).
inline constexpr int kItemLineLevel = 1;

// Whether a row runs.
struct Gate {
  enum class Kind {
    kAlways,               // whatever the settings and the stop flag say
    kSetting,              // the setting is non-zero and no stop was asked
    kSettingIgnoringStop,  // the setting is non-zero
    kFt2Items,             // bit 15 of "Check FT1 Pattern Mode", "Check FT1", and no stop
    kUnlessStopped,        // no stop was asked, whatever the settings say
  };
  Kind kind = Kind::kAlways;
  int CUserIni::*setting = nullptr;
  // A second setting that must be on too (kSetting, kSettingIgnoringStop).
  int CUserIni::*also = nullptr;

  static constexpr Gate Always() { return {}; }
  static constexpr Gate Setting(int CUserIni::*member) { return {.kind = Kind::kSetting, .setting = member}; }
  static constexpr Gate Settings(int CUserIni::*member, int CUserIni::*also) {
    return {.kind = Kind::kSetting, .setting = member, .also = also};
  }
  static constexpr Gate SettingIgnoringStop(int CUserIni::*member) {
    return {.kind = Kind::kSettingIgnoringStop, .setting = member};
  }
  static constexpr Gate Ft2Items() { return {.kind = Kind::kFt2Items}; }
  static constexpr Gate UnlessStopped() { return {.kind = Kind::kUnlessStopped}; }
  friend constexpr bool operator==(const Gate&, const Gate&) = default;
};

// How a row's result shows.
enum class ItemLines {
  kTimed,        // begin line; pass line and pane, or the failure; a failure ends the items
  kEndsNothing,  // no begin line; its pass or fail text either way; never ends the items
  kQuiet,        // no lines of its own; a failure ends the items (a phase of workers)
};

template <class Flow>
struct ItemRow {
  const char* name = nullptr;  // after the begin prefix; nullptr: no begin line
  Gate gate = Gate::Always();
  int (Flow::*run)() = nullptr;
  const char* passText = nullptr;  // nullptr: a pass shows no line (kTimed)
  const char* failText = nullptr;
  int errType = 0;                     // 0: none
  std::optional<Counter> counter = {};  // counted on a failure that no stop caused
  std::optional<WORD> fixtureCode = {};  // to the fixture's error-code register on such a failure
  DWORD waitAfterMs = 0;               // after a pass
  ItemLines lines = ItemLines::kTimed;
  // Before the row (gate or not): a wait, an operation whose result is not
  // looked at, and a wait after it.
  DWORD waitBeforeMs = 0;
  int (Flow::*before)() = nullptr;
  DWORD waitAfterBeforeMs = 0;
  // What a row says otherwise than its family: the begin line's prefix,
  // whether the begin line names the opened hub (", m_hDev=0x..\n"), whether
  // the pass line gives the step's time, the pane's pass text, and an
  // operation run on a failure before it is reported.
  const char* beginPrefix = nullptr;
  bool beginShowsHub = false;
  std::optional<bool> passElapsed = {};
  const char* panePassText = nullptr;
  int (Flow::*onFail)() = nullptr;
};

// What differs in the lines between families.
struct ItemTexts {
  const char* beginPrefix = "Begin to ";
  bool passElapsed = true;  // "<pass>, and Elapsed %07.3f s"
  // The failure line "%d(th) test fail: <text>" (the running cycle's number)
  // in place of "<text>".
  bool failNumbered = false;
  // After the rows, when a stop asked during them left the chip untested:
  // this line ("%d(th) " first when numbered); nullptr: none. (The cycle's
  // end says it was cancelled, in every family.)
  const char* stoppedText = nullptr;
  bool stoppedNumbered = false;
  int fixtureCodeRegister = 5;
};

namespace item_detail {

template <class Flow>
bool Stopping(Flow& flow) {
  return flow.Stopping();
}

template <class Flow>
bool SettingsOn(Flow& flow, const Gate& gate) {
  return flow.Setting(gate.setting) != 0 && (gate.also == nullptr || flow.Setting(gate.also) != 0);
}

template <class Flow>
bool Open(Flow& flow, const Gate& gate) {
  switch (gate.kind) {
    case Gate::Kind::kAlways: return true;
    case Gate::Kind::kSetting: return SettingsOn(flow, gate) && !Stopping(flow);
    case Gate::Kind::kSettingIgnoringStop: return SettingsOn(flow, gate);
    case Gate::Kind::kUnlessStopped: return !Stopping(flow);
    case Gate::Kind::kFt2Items: {
      constexpr int kFt2ItemsBit = 1 << 15;
      return (flow.Setting(&CUserIni::m_iFT2CheckFT1PatternMode) & kFt2ItemsBit) != 0 &&
             flow.Setting(&CUserIni::m_bFT2CheckFT1) != 0 && !Stopping(flow);
    }
  }
  return false;
}

}  // namespace item_detail

// One row: 1 passed, skipped or ends nothing; 0 failed.
template <class Flow>
int RunItem(Flow& flow, const ItemRow<Flow>& row, const ItemTexts& texts = {}) {
  if (row.waitBeforeMs != 0) WaitUnlessStopped(row.waitBeforeMs);
  if (row.before != nullptr) (flow.*row.before)();
  if (row.waitAfterBeforeMs != 0) WaitUnlessStopped(row.waitAfterBeforeMs);
  if (row.lines == ItemLines::kEndsNothing) {
    const int result = (flow.*row.run)();
    flow.PrintMessage(kItemLineLevel, "%s\r\n", result != 0 ? row.passText : row.failText);
    return 1;
  }
  if (!item_detail::Open(flow, row.gate)) return 1;
  if (row.lines == ItemLines::kQuiet) return (flow.*row.run)() != 0 ? 1 : 0;

  const DWORD start = kiv::TickCount();
  const char* prefix = row.beginPrefix != nullptr ? row.beginPrefix : texts.beginPrefix;
  if (row.name != nullptr && row.beginShowsHub) {
    flow.PrintMessage(kItemLineLevel, "%s%s, m_hDev=%#x\n", prefix, row.name, flow.m_HubDevInst);
  } else if (row.name != nullptr) {
    flow.PrintMessage(kItemLineLevel, "%s%s", prefix, row.name);
  }
  if ((flow.*row.run)() != 0) {
    const bool passLine = row.passText != nullptr;
    if (passLine && row.passElapsed.value_or(texts.passElapsed)) {
      flow.PrintMessage(kItemLineLevel, "%s, and Elapsed %07.3f s\r\n", row.passText, (kiv::TickCount() - start) / 1000.0);
    } else if (passLine) {
      flow.PrintMessage(kItemLineLevel, "%s\r\n", row.passText);
    }
    if (flow._pRightView != nullptr && passLine) {
      flow._pRightView->ShowMsg(std::string(row.panePassText != nullptr ? row.panePassText : row.passText) + "\n");
    }
    if (row.waitAfterMs != 0) WaitUnlessStopped(row.waitAfterMs);
    return 1;
  }
  // A step cut short by a stop did not find a fault of the chip: it is not
  // counted, gives no error type (so a stop never feeds the same-error stop)
  // and prints no failure; the cycle ends cancelled.
  const bool stopped = item_detail::Stopping(flow);
  if (!stopped) {
    if (row.counter) ++flow.m_Counts[*row.counter];
    if (row.errType != 0) flow.UpdateErrCnt(row.errType);
    if (row.fixtureCode) flow.Ft2_SetErrCode(texts.fixtureCodeRegister, *row.fixtureCode);
  }
  if (row.onFail != nullptr) (flow.*row.onFail)();
  if (stopped) return 0;
  if (texts.failNumbered) {
    flow.PrintMessage(kItemLineLevel, "%d(th) test fail: %s\r\n", flow.m_nTestCnt + 1, row.failText);
  } else {
    flow.PrintMessage(kItemLineLevel, "%s\r\n", row.failText);
  }
  if (flow._pRightView != nullptr) flow._pRightView->ShowFailMsg(std::string(row.failText) + "\n");
  return 0;
}

// The rows in order until one fails: 1 all passed, 0 one failed, or a stop
// left some untested.
template <class Flow>
int RunItems(Flow& flow, std::span<const ItemRow<Flow>> rows, const ItemTexts& texts = {}) {
  for (const ItemRow<Flow>& row : rows) {
    if (RunItem(flow, row, texts) != 0) continue;
    if (!item_detail::Stopping(flow)) return 0;
    break;
  }
  if (!item_detail::Stopping(flow)) return 1;
  if (texts.stoppedText != nullptr) {
    if (texts.stoppedNumbered) {
      flow.PrintMessage(kItemLineLevel, "%d(th) %s", flow.m_nTestCnt + 1, texts.stoppedText);
    } else {
      flow.PrintMessage(kItemLineLevel, "%s", texts.stoppedText);
    }
  }
  return 0;
}

}  // namespace kiv::ft2
