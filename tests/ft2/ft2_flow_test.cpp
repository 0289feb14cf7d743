// The FT2 flow base on an in-memory bench and an in-process fixture line, on
// the virtual clock: messages and logs, statistics, the repeated-error count,
// the fixture operations, the child search.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "access/comport.h"
#include "access/crlibexternaluse.h"
#include "access/hublibexternaluse.h"
#include "backend/bench_backend.h"
#include "config/user_ini.h"
#include "ft2/ft2_err_type.h"
#include "ft2/ft2_texts.h"
#include "ft2/mpflowft2.h"
#include "model/bench.h"
#include "platform/device_tree.h"
#include "platform/files.h"
#include "platform/trace.h"
#include "programming/zelthread.h"
#include "support/build_paths.h"
#include "support/fake_fixture_line.h"
#include "support/fixture_frames.h"
#include "support/flow_bench.h"
#include "support/memory_bench.h"
#include "support/recording_operator_prompt.h"
#include "support/scoped_local_time.h"
#include "support/temp_dir.h"
#include "views/operator_prompt.h"

namespace {

using kiv::test::FakeFixtureLines;

// The fake board is added under this number and the port is opened with it. The two must agree, or
// the flow talks to a line without a board.
constexpr int kFixtureCom = 7;
// Both names are fixed by the IC name set in SetUp and the local time held by m_time. Change
// either of those and these constants must change with it.
constexpr char kLogName[] = "VelmarA_LOG2026-12-16-08-30-05.TXT";
constexpr char kDataLogName[] = "VelmarA_ADCAB_LOG2026-12-16-08-30-05.TXT";

// A hub on the PC, a high-speed reader on its port 2 and another hub with a
// reader on its port 2 beside it.
std::string Preset() {
  // Both readers sit on a port 2, so the port number alone does not tell them apart. The parent
  // hub has to be part of any search.
  return kiv::test::PresetOnPc("ft2",
                               "[[chip]]\nname = \"dut\"\nparent = \"pc\"\nport = 1\naddr = 0x21\n\n"
                               "[[chip]]\nname = \"other\"\nparent = \"pc\"\nport = 2\naddr = 0x22\n\n"
                               "[[disk]]\nname = \"reader\"\nparent = \"dut\"\nport = 2\nspeed = \"high\"\n"
                               "number = 1\nsize_mb = 1\n\n"
                               "[[disk]]\nname = \"elsewhere\"\nparent = \"other\"\nport = 2\nspeed = \"high\"\n"
                               "number = 2\nsize_mb = 1\n\n");
}

// Loads the library on the first call and keeps it for the rest of the process. The ASSERT leaves
// just this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
void EnsureCrLibLoaded() {
  static CCrLibLoader* lib = nullptr;
  if (lib == nullptr) {
    lib = new CCrLibLoader;
    kiv::test::ScopedExeDir exe(std::string(KIV_BIN_DIR) + "/");
    ASSERT_TRUE(lib->LoadLib());
    lib->LoadProcs();
  }
  // Set on each call, not just the one that loads, because TearDown clears the global after each
  // test.
  g_pCrLib = lib;
}

// A flow whose data log has a header, as every family's has.
class HeaderFlow : public CFt2Flow {
 public:
  // Counts its calls, so a test can tell a header written once from one written at each opening.
  int WriteAdcabLogHeader() override {
    WriteAdcabLog("#Number,    A\r\n");
    ++headers;
    return 0;
  }
  int headers = 0;
};

// Runs the flow against a bench in memory and a fake board behind a real CComPort. Members are
// destroyed in reverse order, so the port goes before the lines it uses, and m_cwd goes before the
// directory it points into.
class Ft2Flow : public ::testing::Test {
 protected:
  // The settings are in place before a test creates its flow, because the constructor already
  // derives the log names from the IC name.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(kiv::test::UseBench(Preset()));
    ASSERT_NO_FATAL_FAILURE(kiv::test::EnsureHubLibLoaded());
    kivbench::InstallBenchBackend();
    m_settings.Set(&CUserIni::m_strFT2ICName, std::string("VelmarA"));
    m_settings.Set(&CUserIni::m_iFT2LogLevel, 1);
    // The stop is reached when the repeat count equals this value. The first error counts as
    // repeat 0, so it takes six equal errors in a row.
    m_settings.Set(&CUserIni::m_iFT2SameErrorRepeatCountInSuccession, 5);
    m_previousPrompt = kiv::SetOperatorPrompt(m_prompt);
    m_lines.Add(kFixtureCom, m_board);
    m_port = std::make_unique<CComPort>(m_lines.Line());
    ASSERT_TRUE(m_port->Open(kFixtureCom, "9600,n,8,1"));
    // The flow finds its port through this global. The fixture keeps the ownership, so TearDown
    // must clear the pointer before m_port is destroyed.
    g_pComPort = m_port.get();
  }
  void TearDown() override {
    g_pComPort = nullptr;
    g_pCrLib = nullptr;
    kiv::SetOperatorPrompt(m_previousPrompt);
    kiv::platform::SetBackend({});
  }

  // The slot and the pane are handed over as plain pointers to fixture members, so the flow must
  // not outlive the test. Settings that shape the log names have to be changed before this call.
  std::unique_ptr<CFt2Flow> MakeFlow() {
    auto flow = std::make_unique<CFt2Flow>();
    flow->_pZelThread = &m_slot;
    flow->_pRightView = &m_pane;
    return flow;
  }
  // Decodes what the board has received since the test began or since the last ClearReceived. "Q
  // 01" is a query of register 01 and "W 06 FF" a write of FF to register 06, which is 00 00 00 A0
  // 06 00 FF on the wire.
  std::vector<std::string> Sent() const { return kiv::test::StreamFrames(m_lines.Received(kFixtureCom)); }
  std::string Log() const { return m_dir.Exists(kLogName) ? m_dir.Read(kLogName) : std::string("<none>"); }

  kiv::test::TempDir m_dir;
  // The flow's log names are relative, so this is what puts them into m_dir.
  kiv::test::ScopedCwd m_cwd{m_dir.path()};
  kiv::test::TempDir m_comDir;
  FakeFixtureLines m_lines{m_comDir};
  FakeFixtureLines::Board m_board;
  std::unique_ptr<CComPort> m_port;
  kiv::test::SettingsGuard m_settings;
  std::shared_ptr<kiv::RecordingOperatorPrompt> m_prompt = std::make_shared<kiv::RecordingOperatorPrompt>();
  std::shared_ptr<kiv::OperatorPrompt> m_previousPrompt;
  kiv::test::PaneRecorder m_pane;
  CZelThread m_slot;
  kiv::test::ScopedLocalTime m_time{2026, 12, 16, 8, 30, 5};
};

// ---- log names, messages and logs ----

TEST_F(Ft2Flow, LogNamesComeFromIcNameAndTheTimeOfConstruction) {
  struct Case {
    std::string icName;
    std::string log;
    std::string dataLog;
  };
  // Slash, blank, colon and star each become one underscore, while dots stay. In the last case the
  // star's underscore meets the one before LOG, which gives the double underscore.
  const std::vector<Case> cases = {
      {"VelmarA", "VelmarA_LOG2026-12-16-08-30-05.TXT", "VelmarA_ADCAB_LOG2026-12-16-08-30-05.TXT"},
      {"", "_LOG2026-12-16-08-30-05.TXT", "_ADCAB_LOG2026-12-16-08-30-05.TXT"},
      // Nothing of the setting leaves the current directory.
      {"../x", ".._x_LOG2026-12-16-08-30-05.TXT", ".._x_ADCAB_LOG2026-12-16-08-30-05.TXT"},
      {"/tmp/a b:c*", "_tmp_a_b_c__LOG2026-12-16-08-30-05.TXT", "_tmp_a_b_c__ADCAB_LOG2026-12-16-08-30-05.TXT"},
  };
  for (const Case& c : cases) {
    // Set before the flow is constructed, since the names are checked before any other call on it.
    m_settings.Set(&CUserIni::m_strFT2ICName, c.icName);
    CFt2Flow flow;
    EXPECT_EQ(flow.m_strLogFile, c.log) << c.icName;
    EXPECT_EQ(flow.m_strAdcabLogFile, c.dataLog) << c.icName;
    flow.OpenLogFiles();
    EXPECT_TRUE(m_dir.Exists(c.log)) << c.icName;
    EXPECT_TRUE(m_dir.Exists(c.dataLog)) << c.icName;
    flow.CloseLogFiles();
  }
}

TEST_F(Ft2Flow, LogLevelIsTheMaskOfWhatReachesTheMainLogAndEveryLineIsTraced) {
  struct Case {
    int logLevel;
    std::string expected;
  };
  // The level is a set of bits, not a threshold: 1 is the result, 2 the fail detail and 4 the
  // detail. Level 3 therefore lets the first two through, and level 4 lets the detail through
  // without the result.
  const std::vector<Case> cases = {
      {1, "result\n\r\n"},
      {3, "result\n\r\nfail detail\n\r\n"},
      {7, "result\n\r\nfail detail\n\r\ndetail 4\n\r\n"},
      {4, "detail 4\n\r\n"},
  };
  for (const Case& c : cases) {
    // Every case gets the same log name and logs are appended to, so the previous case's file has
    // to be removed or its lines would show up in this comparison.
    m_settings.Set(&CUserIni::m_iFT2LogLevel, c.logLevel);
    ::unlink(m_dir.File(kLogName).c_str());
    auto flow = MakeFlow();
    flow->OpenLogFiles();
    kiv::TraceCapture trace;
    flow->PrintMessage(CFt2Flow::kLevelResult, "%s", "result");
    flow->PrintMessage(CFt2Flow::kLevelFailDetail, "fail %s", "detail");
    flow->PrintMessage(CFt2Flow::kLevelDetail, "detail %d", 4);
    flow->CloseLogFiles();
    EXPECT_EQ(Log(), c.expected) << c.logLevel;
    // The expected trace is the same for each level, because the mask filters the file alone.
    EXPECT_EQ(trace.Text(), "---===---result\n---===---fail detail\n---===---detail 4\n") << c.logLevel;
  }
}

TEST_F(Ft2Flow, LogLevelZeroMakesNoMainLogButTheDataLogGetsItsHeaderOnce) {
  m_settings.Set(&CUserIni::m_iFT2LogLevel, 0);
  HeaderFlow flow;
  flow.OpenLogFiles();
  flow.PrintMessage(CFt2Flow::kLevelResult, "%s", "nowhere");
  // WriteAdcabLog adds no line end of its own. Records bring theirs in front, which is why the
  // header's "\r\n" is followed directly by the record's in the expected text.
  flow.WriteAdcabLog("\r\n1, 0x05");
  flow.CloseLogFiles();
  // The next cycle appends to what is there, without a second header.
  flow.OpenLogFiles();
  flow.WriteAdcabLog("\r\n2, 0x06");
  flow.CloseLogFiles();
  EXPECT_FALSE(m_dir.Exists(kLogName));
  EXPECT_EQ(m_dir.Read(kDataLogName), "#Number,    A\r\n\r\n1, 0x05\r\n2, 0x06");
  EXPECT_EQ(flow.headers, 1);
}

TEST_F(Ft2Flow, LogsNeverLoseAnotherSlotsLinesAndAreNeverTruncated) {
  m_dir.Write(kLogName, "earlier run\r\n");
  auto a = MakeFlow();
  auto b = MakeFlow();
  // The test proves something only while both flows write to one file, so equal names are checked
  // first.
  ASSERT_EQ(a->m_strLogFile, b->m_strLogFile);
  a->OpenLogFiles();
  b->OpenLogFiles();
  a->PrintMessage(CFt2Flow::kLevelResult, "%s", "slot a");
  b->PrintMessage(CFt2Flow::kLevelResult, "%s", "slot b");
  a->CloseLogFiles();
  // Slot a has closed its log by now. Slot b's line must still arrive, and behind the text already
  // there.
  b->PrintMessage(CFt2Flow::kLevelResult, "%s", "slot b again");
  b->CloseLogFiles();
  EXPECT_EQ(Log(), "earlier run\r\nslot a\n\r\nslot b\n\r\nslot b again\n\r\n");
}

TEST_F(Ft2Flow, ALogNameThatIsNoRegularFileStaysClosedAndLosesNothingElse) {
  // A directory under the log's name makes opening the main log fail. The message is then dropped,
  // while the data log still opens and gets its header.
  ASSERT_EQ(::mkdir(m_dir.File(kLogName).c_str(), 0755), 0);
  HeaderFlow flow;
  flow.OpenLogFiles();
  EXPECT_FALSE(flow.m_LogFile.IsOpen());
  flow.PrintMessage(CFt2Flow::kLevelResult, "%s", "dropped");
  EXPECT_TRUE(flow.m_AdcabLogFile.IsOpen());
  EXPECT_EQ(flow.headers, 1);
}

TEST_F(Ft2Flow, AMessageIsCutAt2047CharactersAndOutsideTextIsNeverAFormat) {
  auto flow = MakeFlow();
  flow->OpenLogFiles();
  // The cut applies to the message and not to its ending: 3000 characters shrink to 2047, and
  // "\n\r\n" still follows in full.
  flow->PrintMessage(CFt2Flow::kLevelResult, "%s", std::string(3000, 'x').c_str());
  flow->PrintMessage(CFt2Flow::kLevelResult, "%s", "%s%n%d");
  flow->CloseLogFiles();
  EXPECT_EQ(Log(), std::string(2047, 'x') + "\n\r\n%s%n%d\n\r\n");
}

TEST_F(Ft2Flow, DumpBytesWritesOneLinePerByteThenAnEmptyLine) {
  auto flow = MakeFlow();
  flow->OpenLogFiles();
  const BYTE data[] = {0x00, 0xAB, 0x7F};
  EXPECT_EQ(flow->DumpBytes(CFt2Flow::kLevelResult, data, 3), 0);
  flow->CloseLogFiles();
  // The last "\n\r\n" is an empty message carrying the ending that every message gets.
  EXPECT_EQ(Log(), "BYTE(0x00): 0x00\n\r\nBYTE(0x01): 0xab\n\r\nBYTE(0x02): 0x7f\n\r\n\n\r\n");
}

// ---- statistics and the repeated-error count ----

using kiv::test::Ft2Statistics;

TEST_F(Ft2Flow, StatisticsOfAFailThenAPassWithElapsedAndLongestTimes) {
  auto flow = MakeFlow();
  flow->OpenLogFiles();
  flow->StartTimer();
  // Sleep moves the virtual clock, so the times come out exact: 1500 ms is logged as 0001.50.
  kiv::Sleep(1500);
  // UpdateErrCnt comes before UpdateFailCnt because the latter prints the statistics, which
  // already show the new type. Its two log lines give the type before and after the change, 0 and
  // then 19.
  flow->UpdateErrCnt(Ft2ErrType::kEfuse);
  flow->UpdateFailCnt();
  flow->StartTimer();
  kiv::Sleep(250);
  // The second round takes 0.25 s, so the longest time stays at 1.50. One pass in two cycles gives
  // the rate 50.00, and the pass sets the error type back to 0.
  flow->UpdatePassCnt();
  flow->CloseLogFiles();

  EXPECT_EQ(Log(),
            "UpdateErrCnt: previous Error Type : 0, Current Error Type : 19\n\r\n"
            "UpdateErrCnt: previous Error Type : 19, repeat count : 0\n\r\n" +
                Ft2Statistics(0, 19, 0) +
                "Current Test Time Elapsed 0001.50 s, Longest Test Time Elapsed 0001.50 s\n\r\n"
                "=======1(th) test fail, total pass 0, fail 1, pass rate  0.00=======\r\n\n\r\n" +
                Ft2Statistics(0, 0, 0) +
                "Current Test Time Elapsed 0000.25 s, Longest Test Time Elapsed 0001.50 s\n\r\n"
                "=======2(th) test Pass, total pass 1, fail 1, pass rate 50.00=======\r\n\n\r\n");
  EXPECT_EQ(m_pane.Texts(),
            (std::vector<std::string>{"Current Test Time Elapsed 0001.50 s\n",
                                      "\nCurrent Test Time Elapsed 0000.25 s, Longest Test Time Elapsed 0001.50 s\n"}));
  // Each on the background of its round's verdict.
  EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), "Current Test Time Elapsed 0001.50 s\n");
  EXPECT_EQ(m_pane.Text(kiv::LineKind::kPass),
            "\nCurrent Test Time Elapsed 0000.25 s, Longest Test Time Elapsed 0001.50 s\n");
  EXPECT_EQ(flow->m_nTestCnt, 2);
  EXPECT_EQ(flow->m_dwLongestTime, 1500u);
}

TEST_F(Ft2Flow, APassOnTheFirstCycleRates100) {
  auto flow = MakeFlow();
  flow->OpenLogFiles();
  flow->StartTimer();
  flow->UpdatePassCnt();
  flow->CloseLogFiles();
  // One pass in one cycle is 100.00. Smaller rates are padded to five characters, as in " 0.00",
  // so this value follows a single blank.
  EXPECT_NE(Log().find("=======1(th) test Pass, total pass 1, fail 0, pass rate 100.00=======\r\n"),
            std::string::npos);
}

TEST_F(Ft2Flow, ErrorTypeRepeatsCountUntilTheStopAndAPassOrAnotherTypeResetsThem) {
  struct Step {
    int errType;  // 0: a pass
    int type;
    int repeat;
    bool stop;
  };
  // Type 25 reaches repeat 5 on its sixth error and asks for the stop. Type 19 then starts at 0,
  // and after the pass it starts at 0 again instead of going on to 2.
  const std::vector<Step> steps = {
      {25, 25, 0, false}, {25, 25, 1, false}, {25, 25, 2, false}, {25, 25, 3, false},
      {25, 25, 4, false}, {25, 25, 5, true},  {19, 19, 0, false}, {19, 19, 1, false},
      {0, 0, 0, false},   {19, 19, 0, false},
  };
  auto flow = MakeFlow();
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].errType == 0) {
      flow->UpdatePassCnt();
    } else {
      flow->UpdateErrCnt(steps[i].errType);
      flow->UpdateFailCnt();
    }
    EXPECT_EQ(flow->m_nErrType, steps[i].type) << i;
    EXPECT_EQ(flow->m_nErrRepeatCnt, steps[i].repeat) << i;
    EXPECT_EQ(flow->ErrorRepeatLimitReached(), steps[i].stop) << i;
  }
}

TEST_F(Ft2Flow, AFailWithoutAnErrorTypeNeitherAdvancesNorResetsTheCount) {
  // Two errors of one type make repeat 1. The bare UpdateFailCnt after them must leave both the
  // type and the count alone.
  auto flow = MakeFlow();
  flow->UpdateErrCnt(Ft2ErrType::kHPD);
  flow->UpdateErrCnt(Ft2ErrType::kHPD);
  flow->UpdateFailCnt();
  EXPECT_EQ(flow->m_nErrType, Ft2ErrType::kHPD);
  EXPECT_EQ(flow->m_nErrRepeatCnt, 1);
}

TEST_F(Ft2Flow, AMissingHubFailsTheCycleWithType28AndTheLogLine) {
  auto flow = MakeFlow();
  flow->OpenLogFiles();
  // One call books the whole failure: the error type, the hub counter and the failed cycle. A
  // second call therefore gives repeat 1 but two on both counters.
  flow->FailWithoutHub();
  flow->FailWithoutHub();
  flow->CloseLogFiles();
  EXPECT_EQ(flow->m_nErrType, Ft2ErrType::kHubMissing);
  EXPECT_EQ(flow->m_nErrRepeatCnt, 1);
  EXPECT_EQ(flow->m_Counts[kiv::ft2::Counter::kZelHub], 2);
  EXPECT_EQ(flow->m_nFailCnt, 2);
  const std::string log = Log();
  EXPECT_NE(log.find("1(th) test fail: Can not check ZEL HUB\n\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("2(th) test fail: Can not check ZEL HUB\n\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Total Check Zel Hub  Fail Cnt 2\n\r\n"), std::string::npos) << log;
  // The base flow's handshakes send nothing.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(Ft2Flow, AnUnsupportedModelFailsEveryCycleWithItsBoxAndNoErrorType) {
  // QuorinD has no model of its own, so it is the base flow's DEV_MPTest that runs. The type stays
  // 0, which means these failures do not feed the repeated-error count.
  m_settings.Set(&CUserIni::m_strFT2ICName, std::string("QuorinD"));
  auto flow = MakeFlow();
  EXPECT_EQ(flow->DEV_MPTest(), FALSE);
  EXPECT_EQ(flow->DEV_MPTest(), FALSE);
  ASSERT_EQ(m_prompt->Records().size(), 2u);
  const kiv::MessagePrompt box = m_prompt->Records()[0].message;
  EXPECT_EQ(box.text, "IC Name(QuorinD) in config.ini not support for FT2");
  EXPECT_EQ(box.caption, "ERROR");
  EXPECT_EQ(box.buttons, kiv::PromptButtons::kOk);
  EXPECT_FALSE(box.ownedByFrame);
  EXPECT_EQ(flow->m_nFailCnt, 2);
  EXPECT_EQ(flow->m_nErrType, 0);
  EXPECT_TRUE(Sent().empty());
}

// ---- the fixture ----

TEST_F(Ft2Flow, ReadyIsBit4OfRegister01AndNoAnswerIsNotReady) {
  auto flow = MakeFlow();
  struct Case {
    BYTE value;
    int ready;
  };
  // 0xEF has every bit but bit 4 and is not ready, while 0xFF is. A check for any nonzero value or
  // for exactly 0x10 would fail one of the two.
  for (const Case c : {Case{0x10, 1}, Case{0xEF, 0}, Case{0x00, 0}, Case{0xFF, 1}}) {
    m_lines.SetRegister(kFixtureCom, 0x01, c.value);
    EXPECT_EQ(flow->Ft2_CheckReady(1), c.ready) << int{c.value};
  }
  m_lines.ChangeBoard(kFixtureCom, [&](FakeFixtureLines::Board& b) { b.answers = false; });
  kiv::TraceCapture trace;
  // On the virtual clock the wait can be compared for equality, with no tolerance for a slow
  // machine.
  const DWORD before = kiv::TickCount();
  EXPECT_EQ(flow->Ft2_CheckReady(1), 0);
  EXPECT_EQ(kiv::TickCount() - before, 1000u);  // 100 polls of 10 ms
  EXPECT_NE(trace.Text().find("---===---Ft2_Read_Uart Fail: Read date after write 0x01 0x00 fail"), std::string::npos)
      << trace.Text();
}

TEST_F(Ft2Flow, ALateAnswerIsLostForItsQueryAndNeverTakenForTheNext) {
  auto flow = MakeFlow();
  m_lines.SetRegister(kFixtureCom, 0x01, 0x10);
  // The answer needs 1500 ms, but the query gives up after 1000. With the 600 ms slept below, 1600
  // ms have passed and the stale 0x10 lies waiting on the line.
  m_lines.ChangeBoard(kFixtureCom, [](FakeFixtureLines::Board& b) { b.lateMs = 1500; });
  EXPECT_EQ(flow->Ft2_CheckReady(1), 0);
  kiv::Sleep(600);  // the late 0x10 has arrived meanwhile
  m_lines.ChangeBoard(kFixtureCom, [](FakeFixtureLines::Board& b) { b.lateMs = 0; });
  // The register now says not ready, so a result of 1 could only come from the stale byte.
  m_lines.SetRegister(kFixtureCom, 0x01, 0x00);
  EXPECT_EQ(flow->Ft2_CheckReady(1), 0);
}

TEST_F(Ft2Flow, GarbageWaitingOnTheLineIsNeverTakenForAnAnswer) {
  auto flow = MakeFlow();
  m_lines.SetRegister(kFixtureCom, 0x01, 0x00);
  // The first waiting byte, 0x10, would read as ready if it were taken for the answer. The 0x54
  // sent before the link check would likewise fail its first try and add frames to the list below.
  m_lines.SendUnasked(kFixtureCom, {0x10, 0x55, 0xFF});
  EXPECT_EQ(flow->Ft2_CheckReady(1), 0);
  m_lines.SendUnasked(kFixtureCom, {0x54, 0x10});
  EXPECT_EQ(flow->Ft2_CheckModuleLink(), 1);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"Q 01", "W 00 AA", "Q 00"}));
}

TEST_F(Ft2Flow, TheLinkCheckPassesAtTheFirstRightAnswer) {
  auto flow = MakeFlow();
  EXPECT_EQ(flow->Ft2_CheckModuleLink(), 1);
  // The check writes AA to register 00, then queries that register and expects 55. A single pair
  // of frames shows that no further try follows a right answer.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"W 00 AA", "Q 00"}));
  EXPECT_TRUE(m_prompt->Records().empty());
}

TEST_F(Ft2Flow, AWrongOrMissingLinkAnswerFailsThreeTriesThenBoxesAndStopsTheSlot) {
  for (const bool answers : {true, false}) {
    m_lines.ChangeBoard(kFixtureCom, [](FakeFixtureLines::Board& b) { b.linkAnswer = 0x54; });
    m_lines.ChangeBoard(kFixtureCom, [&](FakeFixtureLines::Board& b) { b.answers = answers; });
    m_lines.ClearReceived(kFixtureCom);
    auto flow = MakeFlow();
    // The prompt keeps its records across both rounds of the loop, so the new box is counted from
    // here.
    const size_t boxes = m_prompt->Records().size();
    EXPECT_EQ(flow->Ft2_CheckModuleLink(), 0) << answers;
    EXPECT_EQ(Sent(), (std::vector<std::string>{"W 00 AA", "Q 00", "W 00 AA", "Q 00", "W 00 AA", "Q 00"})) << answers;
    ASSERT_EQ(m_prompt->Records().size(), boxes + 1) << answers;
    const kiv::MessagePrompt box = m_prompt->Records().back().message;
    EXPECT_EQ(box.text, "FT2 Module Link Check Fail, Return Value not 0x55");
    EXPECT_TRUE(box.ownedByFrame);
  }
}

TEST_F(Ft2Flow, PowerOffWithoutAHubSendsOnlyItsOwnFrame) {
  {
    // Both hubs are unplugged, since with either one left the flow would still find a hub to open.
    // The block ends the session before the flow runs.
    kivbench::Session s(kivbench::Bench::Get());
    s.SetPlugged(s.FindElement("dut"), false);
    s.SetPlugged(s.FindElement("other"), false);
  }
  auto flow = MakeFlow();
  kiv::TraceCapture trace;
  // The result is 1 even without a hub. The four frames of the power reset, which follow this
  // frame when a hub is there, are left out.
  EXPECT_EQ(flow->Ft2_PowerOff(), 1);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"W 06 FF"}));
  EXPECT_NE(trace.Text().find("---===---Open ZelHub failed \n"), std::string::npos);
}

TEST_F(Ft2Flow, PowerResetWritesTheFirstHubsRegistersThenFourFramesApart) {
  auto flow = MakeFlow();
  const DWORD before = kiv::TickCount();
  // A finished reset returns 0, unlike Ft2_PowerOff, which returns 1. Do not read this 0 as a
  // failure.
  EXPECT_EQ(flow->Ft2_ResetPwr(), 0);
  EXPECT_EQ(kiv::TickCount() - before, 200u);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"W 09 00", "W 0A DB", "W 07 08", "W 08 F7"}));
  int index = 0;
  // The test opens the hub itself once the flow is done, to read back what the reset left there:
  // 0x08 in both registers. It closes the handle again at the end.
  const DWORD hub = g_pHubLib->QK_Open(&index);
  ASSERT_NE(hub, 0u);
  g_pHubLib->QK_VdCmdEnable(hub, 1);
  for (const int reg : {0xDF70, 0xDF72}) {
    BYTE value = 0;
    EXPECT_TRUE(g_pHubLib->QK_ReadMem(hub, reg, &value, 1));
    EXPECT_EQ(value, 0x08) << reg;
  }
  g_pHubLib->QK_Close(hub);
}

TEST_F(Ft2Flow, AVerdictWhoseQueryFailsSendsNothingAndTellsTheOperator) {
  auto flow = MakeFlow();
  flow->OpenLogFiles();
  m_lines.ChangeBoard(kFixtureCom, [&](FakeFixtureLines::Board& b) { b.answers = false; });
  // The verdict starts with a query of register 01. With the board silent nothing is written, so
  // the fixture does not get part of a verdict.
  EXPECT_EQ(flow->Ft2_SendVerdict({{0x01, 0x06}, {0x0A, 0xE3}, {0x09, 0x00}}), 0);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"Q 01"}));
  EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, "Fixture verdict not sent\n"));
  m_lines.ChangeBoard(kFixtureCom, [&](FakeFixtureLines::Board& b) { b.answers = true; });
  m_lines.ClearReceived(kFixtureCom);
  // The pairs go out in the order given, each as one write: {0x0A, 0xE3} becomes "W 0A E3".
  // Success logs nothing, so the log below holds the one line of the failed attempt.
  EXPECT_EQ(flow->Ft2_SendVerdict({{0x01, 0x06}, {0x0A, 0xE3}, {0x09, 0x00}}), 1);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"Q 01", "W 01 06", "W 0A E3", "W 09 00"}));
  flow->CloseLogFiles();
  EXPECT_EQ(Log(), "Fixture verdict not sent\n\r\n");
}

TEST_F(Ft2Flow, WithoutAnOpenPortEveryFixtureOperationFailsQuietly) {
  // g_pComPort still points at the port object, so this is the case of a closed port and not of a
  // missing one.
  m_port->Close();
  auto flow = MakeFlow();
  EXPECT_EQ(flow->Ft2_CheckReady(1), 0);
  EXPECT_EQ(flow->Ft2_WriteReg(0x06, 0xFF), 0);
  EXPECT_EQ(flow->Ft2_SendVerdict({{0x01, 0x02}}), 0);
  EXPECT_EQ(flow->Ft2_CheckModuleLink(), 0);
  EXPECT_TRUE(m_lines.Received(kFixtureCom).empty());
}

// ---- the child search ----

TEST_F(Ft2Flow, IsChildOfWalksTheParentsAndNeverCountsTheDeviceItself) {
  auto flow = MakeFlow();
  const DWORD dut = kiv::test::DevInstOf("dut");
  const DWORD reader = kiv::test::DevInstOf("reader", kivbench::NodeRole::kMain);
  const DWORD other = kiv::test::DevInstOf("other");
  // A zero handle would let the checks for FALSE below pass without proving anything.
  ASSERT_NE(reader, 0u);
  // The supposed ancestor comes first and the device second. The last check swaps them to show
  // that the relation holds in one direction.
  EXPECT_TRUE(flow->IsChildOf(dut, reader));
  EXPECT_FALSE(flow->IsChildOf(other, reader));
  EXPECT_FALSE(flow->IsChildOf(reader, reader));
  EXPECT_FALSE(flow->IsChildOf(reader, dut));
}

TEST_F(Ft2Flow, FindSpecChildNeedsTheReaderOnThatPortOfTheHubAtThatSpeed) {
  ASSERT_NO_FATAL_FAILURE(EnsureCrLibLoaded());
  // Level 7 lets all three kinds of message into the main log, so each outcome's line can be found
  // whatever its level.
  m_settings.Set(&CUserIni::m_iFT2LogLevel, 7);
  auto flow = MakeFlow();
  // The search starts from this hub, so the test sets it directly. The reader on port 2 of the
  // other hub is then out of its reach.
  flow->m_HubDevInst = kiv::test::DevInstOf("dut");
  struct Case {
    BYTE port;
    int speed;
    BOOL found;
    std::string line;
  };
  // Speed 2 means High and 3 means Super, while 4 is refused as unknown. In the second case the
  // reader is found on port 2, but its own speed is 2, so the line names that value and the search
  // fails.
  const std::vector<Case> cases = {
      {2, 2, TRUE, "In MP_FindSpecChild: find High child device"},
      {2, 3, FALSE, "In MP_FindSpecChild Fail: specify port(2) child speed(2) is not Super Speed"},
      {2, 4, FALSE, "In MP_FindSpecChild: specify speed(4) is not support"},
      {3, 2, FALSE, "In MP_FindSpecChild Fail: Cannot find specify port(3) child device"},
  };
  for (const Case& c : cases) {
    ::unlink(m_dir.File(kLogName).c_str());
    // The log was removed just before, so the line searched for below can only come from this
    // case.
    flow->OpenLogFiles();
    EXPECT_EQ(flow->MP_FindSpecChild(c.port, c.speed), c.found) << c.line;
    flow->CloseLogFiles();
    EXPECT_NE(Log().find(c.line + "\n\r\n"), std::string::npos) << Log();
  }
}

}  // namespace
