#include "ft2/engine/cycle.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/user_ini.h"
#include "ft2/mpflowft2.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "programming/zelthread.h"
#include "support/flow_bench.h"
#include "support/recording_operator_prompt.h"
#include "support/virtual_clock.h"
#include "views/operator_prompt.h"

namespace {

using kiv::ft2::CycleEnd;
using kiv::ft2::TestEntry;

// A flow that notes the operations the entry and the end call.
class NotingFlow : public CFt2Flow {
 public:
  // Keeps a reference, so the list must outlive the flow; the fixture owns it and the flows are
  // locals of the test bodies.
  explicit NotingFlow(std::vector<std::string>& events) : m_events(events) {}
  int Ft2_SetPass() override { return Note("pass verdict"); }
  int Ft2_SetFail() override { return Note("fail verdict"); }
  // Register 5 with 0xFFF7 is noted as "code 5 FFF7", the event expected when a hub does not open.
  int Ft2_SetErrCode(int reg, WORD code) override { return Note("code " + std::to_string(reg) + " " + Hex(code)); }
  void UpdatePassCnt() override { Note("count pass"); }
  void UpdateFailCnt() override { Note("count fail"); }
  void UpdateCancelCnt() override { Note("count cancelled"); }

 private:
  static std::string Hex(WORD v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v);
    return text;
  }
  // Returns 1 for the int overrides above; the count overrides drop it.
  int Note(const std::string& what) {
    m_events.push_back(what);
    return 1;
  }
  std::vector<std::string>& m_events;
};

// Plays back scripted answers for the hub and the gate, noting calls in the same list as the flow
// so that their relative order can be checked.
class NotingOps : public kiv::ft2::CycleOps {
 public:
  NotingOps(NotingFlow& flow, std::vector<std::string>& events, std::vector<bool> opens, bool gate)
      : CycleOps(flow), m_events(events), m_opens(std::move(opens)), m_gate(gate) {}
  BOOL Open() override {
    // The tick is part of the event, so the wait before the retry is checked too: tries at 0 and
    // 200 ms give "open@0", "open@200".
    m_events.push_back("open@" + std::to_string(static_cast<unsigned>(kiv::TickCount())));
    // A try beyond the script fails instead of reading past the vector, and its event still shows
    // up as an extra entry in the comparison.
    const bool ok = m_next < m_opens.size() && m_opens[m_next];
    ++m_next;
    return ok ? TRUE : FALSE;
  }
  void Close() override { m_events.push_back("close"); }
  void PowerOff() override { m_events.push_back("power off"); }
  bool BeforeItems() override {
    // Only a failing gate leaves an event, so the lists of passing rows carry no entry for it.
    if (!m_gate) m_events.push_back("gate fails");
    return m_gate;
  }

 private:
  std::vector<std::string>& m_events;
  std::vector<bool> m_opens;
  size_t m_next = 0;
  bool m_gate;
};

class Cycle : public ::testing::Test {
 protected:
  void SetUp() override {
    m_settings.Set(&CUserIni::m_iFT2LogLevel, 0);
    m_settings.Set(&CUserIni::m_bFt2FailStop, 0);
    m_settings.Set(&CUserIni::m_bFT3StopAfterFail, 0);
    // The call hands back the prompt it replaces, which TearDown needs to put back.
    m_previousPrompt = kiv::SetOperatorPrompt(m_prompt);
    m_coordinator.m_bStop = 0;
    m_previousCoordinator = g_pKivThread;
    g_pKivThread = &m_coordinator;
    // The same number is expected in the slot, in the flow and, as 0x2a, in the open-fail trace
    // line.
    m_slot.m_HubDev.devInst = 0x2A;
  }
  void TearDown() override {
    // The global points at a member of this fixture, so it must be put back before the fixture is
    // destroyed.
    g_pKivThread = m_previousCoordinator;
    kiv::SetOperatorPrompt(m_previousPrompt);
  }
  // Each case takes a new flow, so hold flags and fault counts do not carry over; the slot and
  // pane are shared and only pointed to.
  std::unique_ptr<NotingFlow> MakeFlow() {
    auto flow = std::make_unique<NotingFlow>(m_events);
    flow->_pZelThread = &m_slot;
    flow->_pRightView = &m_pane;
    return flow;
  }

  kiv::test::SettingsGuard m_settings;
  std::shared_ptr<kiv::RecordingOperatorPrompt> m_prompt = std::make_shared<kiv::RecordingOperatorPrompt>();
  std::shared_ptr<kiv::OperatorPrompt> m_previousPrompt;
  CKivThread m_coordinator;
  CKivThread* m_previousCoordinator = nullptr;
  CZelThread m_slot;
  kiv::test::PaneRecorder m_pane;
  // Shared by the flow and the ops of a case; the loops clear it before each row.
  std::vector<std::string> m_events;
  kiv::test::ScopedVirtualClock m_clock;
};

constexpr std::string_view kQuorinNames[] = {"QuorinA", "QuorinB"};
constexpr TestEntry kPdEntry{.names = kQuorinNames};
// FT3's rule: no name check, its own banner, a failed open holds the slot.
constexpr TestEntry kFt3Entry{.banner = "\nFT3 Testing\n",
                              .openFailHolds = true,
                              .end = {.stopAfterFail = &CUserIni::m_bFT3StopAfterFail, .reportsHold = true}};

TEST_F(Cycle, TheTestEntryOpensWithOneRetryChecksTheNameAndEndsThroughItsExits) {
  struct Case {
    const char* name;
    const TestEntry* entry;
    // One answer per try; the last one tells whether the hub was opened in the end.
    std::vector<bool> opens;
    const char* icName;
    bool gate;
    bool itemsPass;
    // Goes to m_bFt2FailStop only; FT3's rule reads another setting, which stays 0 throughout this
    // test.
    int stopAfterFail;
    BOOL result;
    std::vector<std::string> events;
    std::vector<std::string> lines;  // in the trace, in this order
    std::vector<kiv::PaneWrite> pane;
    bool box;
  };
  using kiv::LineKind;
  const kiv::PaneWrite failPane{.kind = LineKind::kFail, .text = "Open ZEL Hub Device Fail\n"};
  // The two rows without an open show the effect of openFailHolds. The plain entry sends the error
  // code and the fail verdict; FT3 sends neither, yet still closes and counts the failure.
  const Case cases[] = {
      {"opened at once, the name in other letters",
       &kPdEntry, {true}, "quorinb", true, true, 0, TRUE,
       {"open@0", "items", "close", "pass verdict", "count pass"},
       {},
       {{.text = "\nFT2 QuorinB Testing\n"}},
       false},
      {"opened on the retry 200 ms later",
       &kPdEntry, {false, true}, "QuorinA", true, true, 0, TRUE,
       {"open@0", "open@200", "items", "close", "pass verdict", "count pass"},
       {},
       {{.text = "\nFT2 QuorinA Testing\n"}},
       false},
      {"no open at all",
       &kPdEntry, {false, false}, "QuorinA", true, true, 0, FALSE,
       {"open@0", "open@200", "code 5 FFF7", "close", "fail verdict", "count fail"},
       {"1(th) test fail: Open ZEL HUB Device(0x2a) Fail\r\n"},
       {failPane},
       false},
      {"a name no row accepts",
       &kPdEntry, {true}, "TarvoA", true, true, 0, FALSE,
       {"open@0", "close", "fail verdict", "count fail"},
       {},
       {},
       true},
      {"items fail with Stop after fail",
       &kPdEntry, {true}, "QuorinA", true, false, 1, FALSE,
       {"open@0", "items", "close", "count fail"},
       {},
       {{.text = "\nFT2 QuorinA Testing\n"}},
       false},
      {"FT3: no open holds the slot and sends nothing",
       &kFt3Entry, {false, false}, "", true, true, 0, FALSE,
       {"open@0", "open@200", "close", "count fail"},
       {"Open ZEL HUB, set m_bFail2 to TRUE", "1(th) test fail: Open ZEL HUB Device(0x2a) Fail\r\n",
        "DEV_MPTest fail with m_bFail2 is 1"},
       {failPane},
       false},
      {"FT3: the gate before the banner fails",
       &kFt3Entry, {true}, "", false, true, 0, FALSE,
       {"open@0", "gate fails", "close", "fail verdict", "count fail"},
       {"DEV_MPTest fail with m_bFail2 is 0"},
       {},
       false},
      {"FT3: a pass",
       &kFt3Entry, {true}, "", true, true, 0, TRUE,
       {"open@0", "items", "close", "pass verdict", "count pass"},
       {},
       {{.text = "\nFT3 Testing\n"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restarts the ticks for each row, since a retry in the previous one moved the clock on and
    // "open@0" would no longer match.
    kiv::clock::UseVirtual(0);
    m_events.clear();
    m_pane.writes.clear();
    m_settings.Set(&CUserIni::m_strFT2ICName, std::string(c.icName));
    m_settings.Set(&CUserIni::m_bFt2FailStop, c.stopAfterFail);
    // The prompt keeps its records across rows, so a new box is found by comparing with the count
    // at the start.
    const size_t boxes = m_prompt->Records().size();
    auto flow = MakeFlow();
    NotingOps ops(*flow, m_events, c.opens, c.gate);
    kiv::TraceCapture trace;
    const BOOL result = kiv::ft2::RunTestEntry(ops, *c.entry, [&] {
      m_events.push_back("items");
      return c.itemsPass;
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(m_events, c.events);
    EXPECT_EQ(m_slot.m_CurDevInst, 0x2Au);
    EXPECT_EQ(flow->m_HubDevInst, 0x2Au);
    // {false, true} ends open and counts no hub fault; {false, false} counts one, however many
    // tries failed.
    EXPECT_EQ(flow->m_Counts[kiv::ft2::Counter::kZelHub], c.opens.back() ? 0 : 1);
    size_t at = 0;
    for (const std::string& line : c.lines) {
      // Searching on from the last match enforces the order of the lines; after a miss, the
      // position is npos and the later lines fail as well.
      at = trace.Text().find(line, at);
      EXPECT_NE(at, std::string::npos) << line << "\n" << trace.Text();
    }
    if (c.lines.empty()) {
      EXPECT_FALSE(trace.Contains("test fail")) << trace.Text();
    }
    EXPECT_EQ(m_pane.writes, c.pane);
    const auto records = m_prompt->Records();
    // Must be an ASSERT, because back() below needs at least one record.
    ASSERT_EQ(records.size(), boxes + (c.box ? 1 : 0));
    if (c.box) {
      EXPECT_EQ(records.back().message.text, "FT2 ICName ERROR");
      EXPECT_EQ(records.back().message.caption, "ERROR");
    }
  }
  // The search for the hub that a stop ended found no fault of the hub: no
  // error code, no count, no open-fail line; the cycle is cancelled.
  {
    SCOPED_TRACE("no open under a stop");
    kiv::clock::UseVirtual(0);
    m_events.clear();
    m_pane.writes.clear();
    m_settings.Set(&CUserIni::m_strFT2ICName, std::string("QuorinA"));
    // Set before the run, yet both tries are still expected; the stop changes how the failed open
    // is reported.
    m_coordinator.m_bStop = 1;
    auto flow = MakeFlow();
    NotingOps ops(*flow, m_events, {false, false}, true);
    kiv::TraceCapture trace;
    EXPECT_EQ(kiv::ft2::RunTestEntry(ops, kPdEntry, [] { return true; }), FALSE);
    m_coordinator.m_bStop = 0;
    // The fail verdict appears because the last row above left m_bFt2FailStop at 0; with 1 the end
    // would keep it back.
    EXPECT_EQ(m_events, (std::vector<std::string>{"open@0", "open@200", "close", "fail verdict", "count cancelled"}));
    EXPECT_EQ(flow->m_Counts[kiv::ft2::Counter::kZelHub], 0);
    EXPECT_FALSE(trace.Contains("Open ZEL HUB")) << trace.Text();
    EXPECT_TRUE(m_pane.writes.empty());
  }
}

TEST_F(Cycle, TheEndTakesAStoppedPassAwayAndKeepsTheVerdictBackAsTheRuleSays) {
  struct Case {
    const char* name;
    bool passed;
    bool stop;
    // Both settings are given per row because the rule's stopAfterFail picks which one counts:
    // with FT2's at 1 and FT3's at 0, a rule naming FT3's still sends the fail verdict.
    int ft2Stop;
    int ft3Stop;
    BOOL held;
    CycleEnd end;
    BOOL result;
    std::vector<std::string> events;
    const char* line;  // nullptr: none of the end's lines
  };
  // Keeping the verdict back also skips the power off: a failure with powerOff set gives "power
  // off", "close", "fail verdict", "count fail", but only "close", "count fail" once Stop after
  // fail is on. The close and one count remain in every row.
  const Case cases[] = {
      {"a pass", true, false, 0, 0, FALSE, {}, TRUE, {"close", "pass verdict", "count pass"}, nullptr},
      {"a pass powered off first", true, false, 0, 0, FALSE, {.powerOff = true}, TRUE,
       {"power off", "close", "pass verdict", "count pass"}, nullptr},
      // A stop cancels the cycle whatever its items gave: the fail verdict,
      // counted apart.
      {"a pass under a stop", true, true, 0, 0, FALSE, {.powerOff = true}, FALSE,
       {"power off", "close", "fail verdict", "count cancelled"}, "1(th) test has been cancelled\r\n"},
      {"a failure under a stop", false, true, 0, 0, FALSE, {.powerOff = true}, FALSE,
       {"power off", "close", "fail verdict", "count cancelled"}, "1(th) test has been cancelled\r\n"},
      {"a stop with Stop after fail keeps the verdict back", true, true, 1, 0, FALSE, {.powerOff = true}, FALSE,
       {"close", "count cancelled"}, "1(th) test has been cancelled\r\n"},
      {"a failure", false, false, 0, 0, FALSE, {.powerOff = true}, FALSE,
       {"power off", "close", "fail verdict", "count fail"}, nullptr},
      {"a failure with Stop after fail", false, false, 1, 0, FALSE, {.powerOff = true}, FALSE,
       {"close", "count fail"}, nullptr},
      {"another setting keeps it back", false, false, 1, 0, FALSE,
       {.stopAfterFail = &CUserIni::m_bFT3StopAfterFail}, FALSE, {"close", "fail verdict", "count fail"}, nullptr},
      {"a held slot", false, false, 0, 0, TRUE, {.reportsHold = true}, FALSE, {"close", "count fail"},
       "DEV_MPTest fail with m_bFail2 is 1"},
      {"a held slot counts only where the rule says", false, false, 0, 0, TRUE, {}, FALSE,
       {"close", "fail verdict", "count fail"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_events.clear();
    m_coordinator.m_bStop = c.stop ? 1 : 0;
    m_settings.Set(&CUserIni::m_bFt2FailStop, c.ft2Stop);
    m_settings.Set(&CUserIni::m_bFT3StopAfterFail, c.ft3Stop);
    auto flow = MakeFlow();
    // Set by hand here, as no open runs that could hold the slot.
    flow->m_bFail2 = c.held;
    // The end neither opens the hub nor asks the gate, so the script is empty; an unexpected open
    // would appear in the events.
    NotingOps ops(*flow, m_events, {}, true);
    kiv::TraceCapture trace;
    EXPECT_EQ(kiv::ft2::EndCycle(ops, c.passed, c.end), c.result);
    EXPECT_EQ(m_events, c.events);
    if (c.line != nullptr) {
      EXPECT_TRUE(trace.Contains(c.line)) << trace.Text();
    } else {
      EXPECT_FALSE(trace.Contains("cancelled") || trace.Contains("DEV_MPTest fail")) << trace.Text();
    }
  }
  m_coordinator.m_bStop = 0;
}

}  // namespace
