/*
 * Runs table rows through the item runner on a small flow and checks all that a row leaves behind.
 * A row passes its gate, calls a step of the flow, and its result goes out as printed lines, pane
 * messages, a counter, an error type and a fixture code. The flow supplies what the runner asks
 * for: settings, a stop flag and places to record these. Steps can raise the stop flag themselves,
 * which separates a real failure from one that a stop caused. Sleeps run on a virtual clock, so
 * elapsed times in the texts are exact.
 */
#include "ft2/engine/item_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/user_ini.h"
#include "ft2/engine/engine_test_flow.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "support/virtual_clock.h"

namespace {

using kiv::ft2::Counter;
using kiv::ft2::Gate;
using kiv::ft2::ItemLines;
using kiv::ft2::ItemRow;
using kiv::ft2::ItemTexts;

using Pane = kiv::test::RecordingPane;

// A flow of its own: settings, a stop flag, lines with the tick they were
// printed at, and steps that pass, fail or stop.
class TinyFlow : public kiv::test::PrintedLines {
 public:
  // The setting is named by a pointer to member, so one gate type can serve any int field of the
  // settings.
  int Setting(int CUserIni::*member) const { return m_ini.*member; }
  bool Stopping() const { return m_stop; }
  void UpdateErrCnt(int errType) { errTypes.push_back(errType); }
  int Ft2_SetErrCode(int reg, WORD code) {
    codes.push_back(kiv::StrFormat("%d:%04X", reg, code));
    return 1;
  }

  int Pass() {
    calls.push_back("pass");
    // Moves the virtual clock on, which is where "Elapsed 001.250 s" and the line's tick 1250 come
    // from.
    kiv::Sleep(1250);
    return 1;
  }
  int Fail() {
    calls.push_back("fail");
    return 0;
  }
  int StopAndFail() {
    calls.push_back("stop");
    m_stop = true;
    return 0;
  }
  // Passes although it raises the flag, so its own pass line is printed and the stop shows only at
  // the rows after it.
  int StopAndPass() {
    calls.push_back("stop");
    m_stop = true;
    return 1;
  }
  // Returns 0 on purpose: the case that uses it still expects 1, as the result of the operation
  // before a row does not decide the row's.
  int Before() {
    calls.push_back("before");
    return 0;
  }
  int Cleanup() {
    calls.push_back("cleanup");
    return 1;
  }

  CUserIni m_ini;
  bool m_stop = false;
  // Stays null in the gate and row-order tests, where rows still print their lines with no pane to
  // show them on.
  Pane* _pRightView = nullptr;
  kiv::ft2::Counters m_Counts;
  DWORD m_HubDevInst = 0x1234;
  // Messages give this count plus one, hence "5(th)" in the numbered texts.
  int m_nTestCnt = 4;
  std::vector<std::string> calls;
  std::vector<int> errTypes;
  std::vector<std::string> codes;

 protected:
  // Puts level and tick in front, so a compared line also proves when it was printed relative to
  // the waits.
  std::string Line(int level, const std::string& text) override {
    return kiv::StrFormat("%d@%u ", level, static_cast<unsigned>(kiv::TickCount())) + text;
  }
};

using Row = ItemRow<TinyFlow>;

// The base row of the tests. Its 100 ms wait follows a pass, so a step of 1250 ms ends the row at
// 1350; a failure returns without that wait.
constexpr Row kTimed{.name = "Check Thing",
                     .gate = Gate::Setting(&CUserIni::m_bFT2CheckAUXMUX),
                     .run = &TinyFlow::Pass,
                     .passText = "Check Thing PASS",
                     .failText = "Check Thing Fail",
                     .errType = 23,
                     .counter = Counter::kAuxMux,
                     .fixtureCode = 0xFFBF,
                     .waitAfterMs = 100};

// Swaps only the step and the gate, so a failing row still carries kTimed's texts, counter, error
// type and code.
Row With(int (TinyFlow::*run)(), Gate gate = kTimed.gate) {
  Row row = kTimed;
  row.run = run;
  row.gate = gate;
  return row;
}

struct GateCase {
  const char* name;
  Gate gate;
  int setting;     // m_bFT2CheckAUXMUX
  int patternMode;
  int checkFt1;
  bool stopped;
  bool runs;
};

// Setting gates need both the setting on and no stop; the variant that ignores the stop still
// needs the setting. The Ft2 gate needs bit 15 of the pattern mode, Check FT1 on and no stop: 8000
// opens it, while 7FFE, with bit 15 clear, does not.
TEST(ItemRunner, EachGateRunsItsRowOnlyWhenItsSettingsAndTheStopFlagAllow) {
  const Gate aux = Gate::Setting(&CUserIni::m_bFT2CheckAUXMUX);
  const Gate auxNoStop = Gate::SettingIgnoringStop(&CUserIni::m_bFT2CheckAUXMUX);
  const GateCase cases[] = {
      {"always, stopped", Gate::Always(), 0, 0, 0, true, true},
      {"setting on", aux, 1, 0, 0, false, true},
      {"setting off", aux, 0, 0, 0, false, false},
      {"setting on, stopped", aux, 1, 0, 0, true, false},
      {"setting on, stop ignored", auxNoStop, 1, 0, 0, true, true},
      {"setting off, stop ignored", auxNoStop, 0, 0, 0, false, false},
      {"Ft2 items: bit 15 and Check FT1", Gate::Ft2Items(), 0, 0x8000, 1, false, true},
      {"Ft2 items: other bits only", Gate::Ft2Items(), 0, 0x7FFE, 1, false, false},
      {"Ft2 items: no Check FT1", Gate::Ft2Items(), 0, 0x8000, 0, false, false},
      {"Ft2 items: stopped", Gate::Ft2Items(), 0, 0x8000, 1, true, false},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    kiv::test::ScopedVirtualClock clock;
    TinyFlow flow;
    flow.m_ini.m_bFT2CheckAUXMUX = c.setting;
    flow.m_ini.m_iFT2CheckFT1PatternMode = c.patternMode;
    flow.m_ini.m_bFT2CheckFT1 = c.checkFt1;
    flow.m_stop = c.stopped;
    // Expected in every case: a row whose gate is shut returns 1 like a pass, so skipping it does
    // not end the rows around it.
    EXPECT_EQ(kiv::ft2::RunItem(flow, With(&TinyFlow::Pass, c.gate)), 1);
    EXPECT_EQ(flow.calls.size(), c.runs ? 1u : 0u);
    EXPECT_EQ(flow.lines.empty(), !c.runs);
  }
}

struct TextCase {
  const char* name;
  Row row;
  ItemTexts texts;
  bool stopped;  // before the row
  int result;
  std::vector<std::string> lines;
  std::vector<std::string> pane;
  std::vector<std::string> calls;
  int counted;  // Counter::kAuxMux
  std::vector<int> errTypes;
  std::vector<std::string> codes;
  DWORD endTick;
};

// Works on a copy, so kTimed keeps its values. The change is a plain function pointer, so the
// lambdas passed in cannot capture anything.
Row Tweaked(Row row, void (*change)(Row&)) {
  change(row);
  return row;
}

TEST(ItemRunner, ARowsLinesCountersAndWaitsFollowItsFamilysTextsAndItsOwn) {
  // Differs from the default texts in leaving out the elapsed time and numbering the failure. The
  // register is 5 in both, as the cases with default texts also log "5:FFBF".
  const ItemTexts pd{.beginPrefix = "Begin to ", .passElapsed = false, .failNumbered = true, .fixtureCodeRegister = 5};
  // The clean-up runs on every failure that names one, but counting, error type, code and failure
  // line are dropped when the stop flag is up. kEndsNothing prints the failure yet returns 1 and
  // leaves pane and counter alone; kQuiet passes on the 0 and prints nothing. The steps before a
  // row ignore its gate: 30 and 20 ms give an end tick of 50, and the row's own wait of 100 is not
  // added.
  const TextCase cases[] = {
      {"a pass, elapsed, then its wait",
       kTimed, {}, false, 1,
       {"1@0 Begin to Check Thing", "1@1250 Check Thing PASS, and Elapsed 001.250 s\r\n"},
       {"+Check Thing PASS\n"}, {"pass"}, 0, {}, {}, 1350},
      {"a pass without the time, an own prefix and the hub, an own pane text",
       Tweaked(kTimed, [](Row& r) { r.beginPrefix = ""; r.beginShowsHub = true; r.passElapsed = false;
                                    r.panePassText = "Thing OK"; }),
       {}, false, 1,
       {"1@0 Check Thing, m_hDev=0x1234\n", "1@1250 Check Thing PASS\r\n"},
       {"+Thing OK\n"}, {"pass"}, 0, {}, {}, 1350},
      {"a failure: counted, its error type and code, its clean-up before the line",
       Tweaked(With(&TinyFlow::Fail), [](Row& r) { r.onFail = &TinyFlow::Cleanup; }),
       {}, false, 0,
       {"1@0 Begin to Check Thing", "1@0 Check Thing Fail\r\n"},
       {"-Check Thing Fail\n"}, {"fail", "cleanup"}, 1, {23}, {"5:FFBF"}, 0},
      {"a failure of a family that numbers it",
       With(&TinyFlow::Fail), pd, false, 0,
       {"1@0 Begin to Check Thing", "1@0 5(th) test fail: Check Thing Fail\r\n"},
       {"-Check Thing Fail\n"}, {"fail"}, 1, {23}, {"5:FFBF"}, 0},
      {"a failure that a stop caused: neither counted, typed nor reported",
       With(&TinyFlow::StopAndFail), {}, false, 0,
       {"1@0 Begin to Check Thing"},
       {}, {"stop"}, 0, {}, {}, 0},
      {"a failure that a stop caused still runs its clean-up",
       Tweaked(With(&TinyFlow::StopAndFail), [](Row& r) { r.onFail = &TinyFlow::Cleanup; }), {}, false, 0,
       {"1@0 Begin to Check Thing"},
       {}, {"stop", "cleanup"}, 0, {}, {}, 0},
      {"a row that ends nothing fails without ending, and runs stopped",
       Tweaked(With(&TinyFlow::Fail, Gate::Always()), [](Row& r) { r.lines = ItemLines::kEndsNothing; }),
       {}, true, 1,
       {"1@0 Check Thing Fail\r\n"}, {}, {"fail"}, 0, {}, {}, 0},
      {"a quiet row: no lines, its result",
       Tweaked(With(&TinyFlow::Fail, Gate::Always()), [](Row& r) { r.lines = ItemLines::kQuiet; }),
       {}, false, 0, {}, {}, {"fail"}, 0, {}, {}, 0},
      {"the waits and the operation before, also when the gate is shut",
       Tweaked(kTimed, [](Row& r) { r.waitBeforeMs = 30; r.before = &TinyFlow::Before; r.waitAfterBeforeMs = 20; }),
       {}, true, 1, {}, {}, {"before"}, 0, {}, {}, 50},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    kiv::test::ScopedVirtualClock clock;
    TinyFlow flow;
    Pane pane;
    flow._pRightView = &pane;
    // On in every case, so a gate on this setting can be shut only by the stop flag.
    flow.m_ini.m_bFT2CheckAUXMUX = 1;
    flow.m_stop = c.stopped;
    EXPECT_EQ(kiv::ft2::RunItem(flow, c.row, c.texts), c.result);
    EXPECT_EQ(flow.lines, c.lines);
    EXPECT_EQ(pane.lines, c.pane);
    EXPECT_EQ(flow.calls, c.calls);
    EXPECT_EQ(flow.m_Counts[Counter::kAuxMux], c.counted);
    EXPECT_EQ(flow.errTypes, c.errTypes);
    EXPECT_EQ(flow.codes, c.codes);
    EXPECT_EQ(kiv::TickCount(), c.endTick);
  }
}

TEST(ItemRunner, TheRowsRunInOrderUntilOneFailsAndAStopAmongThemFailsTheItems) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    ItemTexts texts;
    int result;
    std::vector<std::string> calls;
    std::string lastLine;
  };
  const Row pass = With(&TinyFlow::Pass);
  // A second pass starts at 1350 and prints at 2600. A failure ends the rows at once. After a stop
  // the wait of the row that raised it still passes, so the cancel line comes at 100, and the
  // items return 0 although no row failed.
  const Case cases[] = {
      {"all pass", {pass, pass}, {}, 1, {"pass", "pass"}, "1@2600 Check Thing PASS, and Elapsed 001.250 s\r\n"},
      {"the second fails, the third never runs", {pass, With(&TinyFlow::Fail), pass}, {}, 0, {"pass", "fail"},
       "1@1350 Check Thing Fail\r\n"},
      {"a stop skips the rest and fails without a line", {With(&TinyFlow::StopAndPass), pass}, {}, 0, {"stop"},
       "1@0 Check Thing PASS, and Elapsed 000.000 s\r\n"},
      {"a stop with the family's line", {With(&TinyFlow::StopAndPass), pass},
       {.stoppedText = "test has been cancelled\r\n", .stoppedNumbered = true}, 0, {"stop"},
       "1@100 5(th) test has been cancelled\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kiv::test::ScopedVirtualClock clock;
    TinyFlow flow;
    flow.m_ini.m_bFT2CheckAUXMUX = 1;
    EXPECT_EQ(kiv::ft2::RunItems<TinyFlow>(flow, c.rows, c.texts), c.result);
    EXPECT_EQ(flow.calls, c.calls);
    // Must end the test here on an empty list, because back() on an empty vector is undefined.
    ASSERT_FALSE(flow.lines.empty());
    EXPECT_EQ(flow.lines.back(), c.lastLine);
  }
}

}  // namespace
