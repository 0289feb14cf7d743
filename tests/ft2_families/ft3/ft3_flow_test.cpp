// The FT3 sorting flow on the ft3 bench (in memory) with an in-process
// fixture line, on the virtual clock: a passing run's calls, frames, pane and
// log lines, cycle after cycle; every failure with its line and verdict.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "access/comport.h"
#include "access/hublibexternaluse.h"
#include "backend/bench_backend.h"
#include "config/user_ini.h"
#include "ft2_families/ft3/ft3flow.h"
#include "model/bench.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "platform/str_format.h"
#include "programming/zelthread.h"
#include "support/build_paths.h"
#include "support/fake_fixture_line.h"
#include "support/fixture_frames.h"
#include "support/flow_bench.h"
#include "support/memory_bench.h"
#include "support/temp_dir.h"

namespace {

using kiv::test::FakeFixtureLines;
using kivbench::CallRecord;

// The board is added to the fixture lines under the same number that the port opens.
constexpr int kCom = 7;

// Gives the whole file as one string, empty if the file cannot be opened.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The shipped ft3 preset, with lines added to its chip or after it.
std::string Ft3Preset(const std::string& chipLines = "", const std::string& tail = "") {
  // In TOML a key belongs to the nearest table header above it. Chip lines therefore go right
  // behind a key known to be in the chip's table, while whole tables such as faults go to the end
  // of the text. The preset must contain the anchor exactly as spelled here.
  std::string preset = ReadFile(KIV_PRESET_DIR + "/ft3.toml");
  const std::string anchor = "tpc_connect_polls = 1\n";
  preset.insert(preset.find(anchor) + anchor.size(), chipLines);
  // The line break keeps the first line of tail apart from the preset's last one, should that have
  // no line end.
  return preset + "\n" + tail;
}

// What a log line of PrintMessage looks like in the main log.
std::string Line(const std::string& text) { return text + "\n\r\n"; }

// Holds one complete bench with its fixture line, port, slot and flow. SetUp() builds the default
// one. A test that needs another preset or board resets m_flow and calls Make() again, which
// replaces everything except the recorder, the slot object and the directories.
class Ft3Flow : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Make(Ft3Preset())); }
  // Builds from the bottom up: clock, bench, library and backend, then settings, fixture line and
  // port, and the flow last. It also puts the settings back to these defaults, so a test must make
  // its own changes after the call.
  void Make(const std::string& preset, FakeFixtureLines::Board board = {}) {
    // With virtual time the delays of 10000 ms in each round cost no real time.
    kiv::clock::UseVirtual();
    ASSERT_NO_FATAL_FAILURE(kiv::test::UseBench(preset));
    ASSERT_NO_FATAL_FAILURE(kiv::test::EnsureHubLibLoaded());
    kivbench::InstallBenchBackend();
    m_settings.Set(&CUserIni::m_strFT2ICName, std::string());
    m_settings.Set(&CUserIni::m_iFT2LogLevel, 7);
    m_settings.Set(&CUserIni::m_iFT3LoopCnt, 2);
    m_settings.Set(&CUserIni::m_iFT3PollingTPCInterval, 100);
    m_settings.Set(&CUserIni::m_iFT3PollingTPCTimeout, 300);
    m_settings.Set(&CUserIni::m_iFT3CheckTPCInterval, 10000);
    // 30583 is 0x7777, the firmware version that the preset's device reports, so the version check
    // passes by default.
    m_settings.Set(&CUserIni::m_iFT3BCDVersion, 30583);
    m_settings.Set(&CUserIni::m_iFT3DelayBeforeCheckICStatus, 1000);
    m_settings.Set(&CUserIni::m_bFT3StopAfterFail, 0);
    // The old port's line points into the old lines: it goes first.
    g_pComPort = nullptr;
    m_port.reset();
    m_lines = std::make_unique<FakeFixtureLines>(m_comDir);
    // The board must be on the line before the port opens it.
    m_lines->Add(kCom, board);
    m_port = std::make_unique<CComPort>(m_lines->Line());
    ASSERT_TRUE(m_port->Open(kCom, "9600,n,8,1"));
    g_pComPort = m_port.get();
    // The instance is looked up in the bench just installed; one from an earlier bench need not
    // exist in this one. Zero means that no node was found.
    m_slot.m_HubDev.devInst = DutInstance();
    ASSERT_NE(m_slot.m_HubDev.devInst, 0u);
    // A new flow for each bench, so its pass and fail counts and its error state start afresh.
    m_flow = std::make_unique<CFt3Flow>();
    m_flow->_pZelThread = &m_slot;
    m_flow->_pRightView = &m_pane;
    m_flow->OpenLogFiles();
    // Log names come from [KIV FT2] "IC Name", empty in FT3 mode.
    ASSERT_EQ(m_flow->m_strLogFile.rfind("_LOG", 0), 0u) << m_flow->m_strLogFile;
  }
  // Takes things down in the reverse order of use: the flow, then the global pointer, then the
  // port it points to. The thread pointer is cleared because a test aims it at a local object.
  // Backend and clock are shared by the whole process and would otherwise carry over into the next
  // test.
  void TearDown() override {
    m_flow.reset();
    g_pComPort = nullptr;
    m_port.reset();
    g_pKivThread = nullptr;
    kiv::platform::SetBackend({});
    kiv::clock::UseReal();
  }

  // The hub's handle is its device instance, whatever speed it reports.
  static DWORD DutInstance() {
    kivbench::Session s(kivbench::Bench::Get());
    const int element = s.FindElement("dut");
    // Finds the node in use that belongs to the element, whatever its position in the table.
    for (int n = 0; n < kivbench::kMaxNodes; ++n)
      if (s.N(n).used && s.N(n).element == element) return s.N(n).devInst;
    return 0;
  }
  // Reads the state of the simulated chip and not what the flow reports, so a disable that was
  // logged but had no effect would be noticed.
  static bool SortingOn() {
    kivbench::Session s(kivbench::Bench::Get());
    return s.E(s.FindElement("dut")).chip.tpcSorting != 0;
  }

  // The bytes the board received, cut into frames: "Q 01" is the query, "W 01 06" the pass verdict
  // and "W 01 02" the fail verdict.
  std::vector<std::string> Sent() const { return kiv::test::StreamFrames(m_lines->Received(kCom)); }
  // The main log as written so far: closing it writes it out.
  std::string Log() {
    m_flow->CloseLogFiles();
    const std::string& name = m_flow->m_strLogFile;
    const std::string log = m_dir.Exists(name) ? m_dir.Read(name) : std::string("<none>");
    m_flow->OpenLogFiles();
    return log;
  }

  kiv::test::TempDir m_dir;
  // Must follow m_dir, whose path it takes. Members are destroyed in reverse order, so it also
  // goes before the directory does.
  kiv::test::ScopedCwd m_cwd{m_dir.path()};
  kiv::test::TempDir m_comDir;
  std::unique_ptr<FakeFixtureLines> m_lines;
  std::unique_ptr<CComPort> m_port;
  kiv::test::SettingsGuard m_settings;
  kiv::test::PaneRecorder m_pane;
  CZelThread m_slot;
  // Declared last, so it is destroyed before the slot, the pane and the port that it uses.
  std::unique_ptr<CFt3Flow> m_flow;
};

// The library calls of one run, those of the sorting test named with what
// tells them apart.
std::vector<std::string> SortingCalls(const std::vector<CallRecord>& log) {
  // Calls outside the list, such as the open itself, are dropped, so the expected sequences hold
  // just the steps that matter to sorting.
  std::vector<std::string> calls;
  for (const CallRecord& c : log) {
    const std::string e = c.entry;
    if (e == "QvHub_WriteMem") {
      const size_t at = c.args.find("data=");
      // Keeps the arguments from "data=" on, which turns a write into "WriteMem data=0x3f".
      // Without that text all the arguments are kept.
      calls.push_back("WriteMem " + (at == std::string::npos ? c.args : c.args.substr(at)));
    } else if (e == "QvHub_VdCmdEnable") {
      calls.push_back("VdCmdEnable " + c.args.substr(c.args.find("mode=")));
    } else if (e == "QvHub_Status" || e == "QvHub_TPCSortingEnable" || e == "QvHub_TPCSortingDisable" ||
               e == "QvHub_TPCConnection" || e == "QvHub_VDMGetICStatus" || e == "QvHub_Close") {
      // Cuts off the six characters of "QvHub_".
      calls.push_back(e.substr(6));
    }
  }
  return calls;
}

// The same flow runs three times without being rebuilt, so state left behind by one cycle would
// break the next.
TEST_F(Ft3Flow, AGoodDevicePassesCycleAfterCycle) {
  for (int cycle = 1; cycle <= 3; ++cycle) {
    SCOPED_TRACE(cycle);
    // The line keeps what it received; without this the second cycle would be compared with the
    // frames of two.
    m_lines->ClearReceived(kCom);
    kiv::test::ScopedCallLog calls;
    m_flow->StartTimer();
    const std::uint64_t start = kiv::TickCount64();
    ASSERT_EQ(m_flow->DEV_MPTest(), TRUE) << Log();
    const std::vector<CallRecord> log = kivbench::CallLog::Take();
    // Two rounds need three enables, one at step 1 and one at the end of each round, and three
    // disables, one in each round and one at step 8. The connection is asked twice because the
    // preset lets one poll read 0 before it reads 1.
    const std::vector<std::string> expected = {
        "VdCmdEnable mode=1",  // the open
        "Status",
        "TPCSortingEnable",
        "TPCConnection",
        "TPCConnection",
        "VDMGetICStatus",
        "TPCSortingDisable",
        "WriteMem data=0x3f",
        "TPCSortingEnable",
        "VDMGetICStatus",
        "TPCSortingDisable",
        "WriteMem data=0x3a",
        "TPCSortingEnable",
        "TPCSortingDisable",
        "VdCmdEnable mode=1",
        "Close",
    };
    EXPECT_EQ(SortingCalls(log), expected);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"Q 01", "W 01 06"}));
    EXPECT_FALSE(SortingOn());
    // Two rounds of 1000 + 10000 ms, one connection poll, the pause after
    // the count; nothing waited in real time.
    EXPECT_GE(kiv::TickCount64() - start, 22100u);
    // The count runs on over the cycles: 1, 2, 3.
    EXPECT_EQ(m_flow->m_nPassCnt, cycle);
    EXPECT_EQ(m_flow->m_bFail2, FALSE);
  }
  const std::string log = Log();
  // The log holds all three cycles, so most of these texts may come from any of them. The summary
  // line can come from the third alone: 3 passes and 0 failures make 100.00.
  for (const char* text : {"Step 1: Begin to Enable TPC Sorting", "Step 1: Enable TPC Sorting PASS\r\n",
                           "Step 2: Wait TPC Connect PASS\r\n", "Begin Round 2",
                           "Round 1: Step 3: Delay 1000(ms) Before Check IC\r\n",
                           "Check TPC Status: IC Status[9] is 0x7d, Status[10] is 0x2f",
                           "Round 2: Step 5: Disable TPC Sorting PASS\r\n", "Round 2: Step 6: Delay 10000(ms)\r\n",
                           "Round 2: Step 7: Enable TPC Sorting PASS\r\n", "Step 8: Disable TPC Sorting PASS\r\n",
                           "CC FwVersion is 0x7777", "QK_TPCConnection return 1, connection=0\n",
                           "QK_TPCConnection return 1, connection=1\n", "Total Check Zel Hub  Fail Cnt 0",
                           "=======3(th) test Pass, total pass 3, fail 0, pass rate 100.00=======\r\n"}) {
    EXPECT_NE(log.find(Line(text)), std::string::npos) << text << "\n" << log;
  }
  EXPECT_EQ(log.find("Current Error Type"), std::string::npos) << "FT3 prints only the hub counter";
  const std::string pane = m_pane.Text(kiv::LineKind::kPlain);
  // Searched as one string, which proves the order of the steps and that no other plain text comes
  // between them.
  EXPECT_NE(pane.find("\nFT3 Sorting Dead Battery Testing\nStep 1: Enable TPC Sorting PASS\n"
                      "Step 2: Wait TPC Connect PASS\nRound 1: Step 3: Delay 1000(ms) Before Check IC\n"
                      "Round 1: Step 4: Check TPC Status PASS\nRound 1: Step 5: Disable TPC Sorting PASS\n"
                      "Round 1: Step 6: Delay 10000(ms)\nRound 1: Step 7: Enable TPC Sorting PASS\n"),
            std::string::npos)
      << pane;
  EXPECT_NE(m_pane.Text(kiv::LineKind::kPass).find(", Longest Test Time Elapsed "), std::string::npos);
  EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), "");
}

// A pass ends a run of equal errors, so the same-error stop counts failures
// in succession only.
TEST_F(Ft3Flow, APassResetsTheErrorTypeAndItsRepeatCount) {
  // Both values start other than zero, so the zeros below must come from the pass. No rounds are
  // needed for one, hence the loop count of 0.
  m_flow->m_nErrType = 28;
  m_flow->m_nErrRepeatCnt = 4;
  m_settings.Set(&CUserIni::m_iFT3LoopCnt, 0);
  ASSERT_EQ(m_flow->DEV_MPTest(), TRUE);
  EXPECT_EQ(m_flow->m_nErrType, 0);
  EXPECT_EQ(m_flow->m_nErrRepeatCnt, 0);
}

// One row of the fault table: the first fields shape the bench and the settings, those from result
// on are what the cycle must leave behind.
struct FaultCase {
  const char* name;
  std::string chip;    // lines added to the chip
  std::string tail;    // tables added after the preset
  int bcdVersion;      // the setting
  bool stopAfterFail;
  bool answers;        // the fixture answers its queries
  BOOL result;
  // May contain "0x%x", where the test fills in the device instance, which is known only once the
  // bench is up.
  const char* line;    // in the main log
  const char* paneFail;
  // Empty where no exchange with the fixture is expected: in the rows that end with fail2 set, and
  // with stop after fail.
  std::vector<std::string> frames;
  BOOL fail2;
  bool sortingOnAfter;
};

// The text of a fault table for the preset's tail. The extra lines in more must each bring their
// own line end.
std::string DutFault(const std::string& op, const std::string& mode, const std::string& more = "") {
  return kiv::test::Fault("dut", op, mode, more);
}

// In these rows skip lets the first calls through and count limits how many are hit. Two rounds
// make three disables, so skip = 2 reaches the one at step 8. For the vendor enable skip = 1
// spares the call made by the open. A disable that fails once in round 1 still leaves sorting off,
// but one that keeps failing at step 8 leaves it on.
std::vector<FaultCase> FaultCases() {
  const std::vector<std::string> failVerdict = {"Q 01", "W 01 02"};
  return {
      {"open fails twice", "", DutFault("QvHub_Open", "fail"), 30583, false, true, FALSE,
       "Open ZEL HUB, set m_bFail2 to TRUE", "Open ZEL Hub Device Fail\n", {}, TRUE, false},
      {"only a faster hub", "", DutFault("QvHub_Speed", "value", "value = 2\n"), 30583, false, true, FALSE,
       "1(th) test fail: Open ZEL HUB Device(0x%x) Fail\r\n", "Open ZEL Hub Device Fail\n", {}, TRUE, false},
      {"status read fails", "", DutFault("QvHub_Status", "fail"), 30583, false, true, FALSE,
       "Check CC FwVersion Fail: Cannot get IC Status", "Open ZEL Hub Device Fail\n", failVerdict, FALSE, false},
      {"version mismatch", "", "", 0x1234, false, true, FALSE,
       "CC FwVersion(0x7777) is not match to BCDVersion(0x1234)", "Open ZEL Hub Device Fail\n", failVerdict, FALSE,
       false},
      {"version summary", "", "", 0x1234, false, true, FALSE,
       "1(th) test fail: Open ZEL HUB Device(0x%x) with BCDVer(0x1234) Fail\r\n", "Open ZEL Hub Device Fail\n",
       failVerdict, FALSE, false},
      {"sorting enable fails at step 1", "", DutFault("QvHub_TPCSortingEnable", "fail", "count = 1\n"), 30583, false,
       true, FALSE, "Step 1: Enable TPC Sorting Fail\r\n", "Step 1: Enable TPC Sorting Fail\n", failVerdict, FALSE,
       false},
      {"sorting enable fails in round 1", "", DutFault("QvHub_TPCSortingEnable", "fail", "skip = 1\ncount = 1\n"),
       30583, false, true, FALSE, "Round 1: Step 7: Enable TPC Sorting Fail\r\n",
       "Round 1: Step 7: Enable TPC Sorting Fail\n", failVerdict, FALSE, false},
      {"connection never comes", "", DutFault("QvHub_TPCConnection", "value", "value = 0\n"), 30583, false, true,
       FALSE, "Wait TPC Connection Timeout", "Step 2: Wait TPC Connect Fail\n", failVerdict, FALSE, false},
      {"status message fails", "", DutFault("QvHub_VDMGetICStatus", "fail"), 30583, false, true, FALSE,
       "Check TPC Status Fail: QK_VDMGetICStatus Fail", "Round 1: Step 4: Check TPC Status Fail\n", failVerdict,
       FALSE, false},
      {"wrong vendor", "", DutFault("QvHub_VDMGetICStatus", "value", "value = 0x11\n"), 30583, false, true, FALSE,
       "Check TPC Status Fail: Invalid status, result FAILED", "Round 1: Step 4: Check TPC Status Fail\n",
       failVerdict, FALSE, false},
      {"disable fails in round 1", "", DutFault("QvHub_TPCSortingDisable", "fail", "count = 1\n"), 30583, false,
       true, FALSE, "Round 1: Step 5: Disable TPC Sorting Fail\r\n", "Round 1: Step 5: Disable TPC Sorting Fail\n",
       failVerdict, FALSE, false},
      {"disable fails at the end", "", DutFault("QvHub_TPCSortingDisable", "fail", "skip = 2\n"), 30583, false, true,
       FALSE, "Step 8: Disable TPC Sorting Fail\r\n", "Step 8: Disable TPC Sorting Fail\n", {}, TRUE, true},
      {"sorting value write fails", "", DutFault("QvHub_WriteMem", "fail", "addr = [0xA820, 0xA820]\n"), 30583,
       false, true, FALSE, "Round 1: write memory 0x3f to 0xA820 Fail\r\n",
       "Round 1: write memory to 0xA820 Fail\n", failVerdict, FALSE, false},
      {"final vendor enable fails", "", DutFault("QvHub_VdCmdEnable", "fail", "skip = 1\n"), 30583, false, true,
       FALSE, "QK_VdCmdEnable fail, set m_bFail2 to TRUE", "", {}, TRUE, false},
      {"stop after fail keeps sorting on", "", DutFault("QvHub_VDMGetICStatus", "fail"), 30583, true, true, FALSE,
       "DEV_MPTest fail with m_bFail2 is 0", "Round 1: Step 4: Check TPC Status Fail\n", {}, FALSE, true},
      {"fixture does not answer a pass", "", "", 30583, false, false, TRUE, "Fixture verdict not sent",
       "Fixture verdict not sent\n", {"Q 01"}, FALSE, false},
      {"fixture does not answer a fail", "", DutFault("QvHub_Status", "fail"), 30583, false, false, FALSE,
       "Fixture verdict not sent", "Open ZEL Hub Device Fail\nFixture verdict not sent\n", {"Q 01"}, FALSE, false},
  };
}

TEST_F(Ft3Flow, EachFaultEndsWithItsLineAndVerdict) {
  for (const FaultCase& c : FaultCases()) {
    SCOPED_TRACE(c.name);
    // The flow goes before Make() replaces the bench, the port and the lines under it.
    m_flow.reset();
    FakeFixtureLines::Board board;
    board.answers = c.answers;
    ASSERT_NO_FATAL_FAILURE(Make(Ft3Preset(c.chip, c.tail), board));
    // Set after Make(), which has just written the defaults for both settings.
    m_settings.Set(&CUserIni::m_iFT3BCDVersion, c.bcdVersion);
    m_settings.Set(&CUserIni::m_bFT3StopAfterFail, c.stopAfterFail ? 1 : 0);
    // The recorder outlives Make(), and the failure text is compared exactly below, so the text of
    // earlier rows has to go.
    m_pane.writes.clear();
    m_lines->ClearReceived(kCom);
    const int failsBefore = m_flow->m_nFailCnt;
    const int passesBefore = m_flow->m_nPassCnt;
    // Rows in the same second share a log file: only this run's part counts.
    const size_t logBefore = Log().size();
    EXPECT_EQ(m_flow->DEV_MPTest(), c.result);
    std::string line = c.line;
    // With an instance of 0x1a, for example, "Device(0x%x)" becomes "Device(0x1a)". No row has
    // more than one such place.
    const size_t dev = line.find("%x");
    if (dev != std::string::npos) line.replace(dev, 2, kiv::StrFormat("%x", m_slot.m_HubDev.devInst));
    const std::string log = Log().substr(logBefore);
    EXPECT_NE(log.find(Line(line)), std::string::npos) << line << "\n" << log;
    // The cycle's elapsed time goes with its verdict's background.
    static const std::regex elapsed(R"(Current Test Time Elapsed \d{4}\.\d{2} s\n)");
    const std::string fail = m_pane.Text(kiv::LineKind::kFail);
    // The time varies, so it is cut out before the exact comparison and its presence is checked on
    // its own.
    EXPECT_EQ(std::regex_replace(fail, elapsed, ""), c.paneFail);
    // A cycle that passes while its verdict cannot be sent shows failure text as well, but its
    // elapsed time is not among it.
    EXPECT_EQ(std::regex_search(fail, elapsed), c.result == FALSE) << fail;
    EXPECT_EQ(Sent(), c.frames);
    EXPECT_EQ(m_flow->m_bFail2, c.fail2);
    EXPECT_EQ(SortingOn(), c.sortingOnAfter);
    // A failure counts exactly once and does not touch the passes. The unanswered pass is the one
    // row that skips this.
    if (c.result == FALSE) {
      EXPECT_EQ(m_flow->m_nFailCnt, failsBefore + 1);
      EXPECT_EQ(m_flow->m_nPassCnt, passesBefore);
      EXPECT_EQ(log.find("test Pass"), std::string::npos);
    }
  }
}

// Settings at their limits that must still pass. The values written show how many rounds ran and
// in what order the sorting values come: 0x3f, 0x3a, 0x35, and from the fourth round 0x3f again.
// Of 0x17777 the low 16 bits are 0x7777, which matches the device.
TEST_F(Ft3Flow, SettingsAndStatusEdges) {
  struct Case {
    const char* name;
    std::string tail;
    int loopCnt;
    int bcdVersion;
    std::vector<std::string> writes;
  } cases[] = {
      {"no rounds", "", 0, 30583, {}},
      {"a negative count runs no round", "", -3, 30583, {}},
      {"five rounds cycle the values", "", 5, 30583,
       {"WriteMem data=0x3f", "WriteMem data=0x3a", "WriteMem data=0x35", "WriteMem data=0x3f",
        "WriteMem data=0x3a"}},
      {"version compared by its low 16 bits", "", 1, 0x17777, {"WriteMem data=0x3f"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_flow.reset();
    ASSERT_NO_FATAL_FAILURE(Make(Ft3Preset("", c.tail)));
    m_settings.Set(&CUserIni::m_iFT3LoopCnt, c.loopCnt);
    m_settings.Set(&CUserIni::m_iFT3BCDVersion, c.bcdVersion);
    // Starts after Make(), so calls made while building the bench are not recorded.
    kiv::test::ScopedCallLog calls;
    ASSERT_EQ(m_flow->DEV_MPTest(), TRUE) << Log();
    std::vector<std::string> writes;
    for (const std::string& call : SortingCalls(kivbench::CallLog::Take()))
      if (call.rfind("WriteMem", 0) == 0) writes.push_back(call);
    EXPECT_EQ(writes, c.writes);
    // Holds without rounds too, where step 1 has switched sorting on and step 8 must switch it
    // off.
    EXPECT_FALSE(SortingOn());
  }
}

TEST_F(Ft3Flow, AVendorIdInEitherByteOrderPasses) {
  m_flow.reset();
  // The vid goes to bytes 9-10 low byte first: 0x7D2F shows 2F then 7D.
  std::string preset = Ft3Preset();
  // The preset must contain the id in just this spelling. The replacement has the same length and
  // swaps the two bytes.
  const std::string vid = "vid = 0x2F7D";
  preset.replace(preset.find(vid), vid.size(), "vid = 0x7D2F");
  ASSERT_NO_FATAL_FAILURE(Make(preset));
  EXPECT_EQ(m_flow->DEV_MPTest(), TRUE) << Log();
  EXPECT_NE(Log().find(Line("Check TPC Status: IC Status[9] is 0x2f, Status[10] is 0x7d")), std::string::npos);
}

// The connection wait asks at most four times in 300 ms at 100 ms.
TEST_F(Ft3Flow, ANeverConnectingTpcIsAskedFourTimes) {
  m_flow.reset();
  // The value 2 is neither 0 nor 1, so this also shows that the wait takes nothing but 1 for
  // connected.
  ASSERT_NO_FATAL_FAILURE(Make(Ft3Preset("", DutFault("QvHub_TPCConnection", "value", "value = 2\n"))));
  kiv::test::ScopedCallLog calls;
  EXPECT_EQ(m_flow->DEV_MPTest(), FALSE);
  // Four asks with three pauses of 100 ms between them fill the 300 ms.
  EXPECT_EQ(kiv::test::CallsTo(kivbench::CallLog::Take(), "QvHub_TPCConnection").size(), 4u);
}

// A stop ends the rounds at the next one and never gives a pass, even with
// no rounds to run.
TEST_F(Ft3Flow, AStopFailsTheRunAndSortingEndsOff) {
  // With 0 there is no round in which a stop could be noticed, so that run shows that it is also
  // looked at outside the rounds.
  for (const int loopCnt : {0, 2}) {
    SCOPED_TRACE(loopCnt);
    m_flow.reset();
    ASSERT_NO_FATAL_FAILURE(Make(Ft3Preset()));
    m_settings.Set(&CUserIni::m_iFT3LoopCnt, loopCnt);
    CKivThread coordinator;
    // Set before the run begins, so the flow meets the stop at its first look.
    coordinator.m_bStop = 1;
    g_pKivThread = &coordinator;
    kiv::test::ScopedCallLog calls;
    EXPECT_EQ(m_flow->DEV_MPTest(), FALSE);
    // The coordinator dies at the end of this pass of the loop, so the global pointer must let go
    // of it first.
    g_pKivThread = nullptr;
    EXPECT_NE(Log().find(Line("Thread stop received")), std::string::npos) << Log();
    // The status message is read at step 4 of a round; no such call means that no round got that
    // far.
    EXPECT_TRUE(kiv::test::CallsTo(kivbench::CallLog::Take(), "QvHub_VDMGetICStatus").empty());
    EXPECT_FALSE(SortingOn());
    EXPECT_EQ(m_flow->m_nPassCnt, 0);
  }
}

}  // namespace
