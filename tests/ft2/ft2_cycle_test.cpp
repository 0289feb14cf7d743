// One cycle of the FT2 flow base in the order the slot thread drives it,
// against kiv-fixture on a pseudo-terminal and the stand-in hub library on a
// bench directory, on the scaled clock: the frames on the wire, the box, the
// counts and both log files. Then the fixture taken away in the middle of a
// cycle.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "access/comport.h"
#include "backend/bench_backend.h"
#include "config/user_ini.h"
#include "ft2_families/ft2_factory.h"
#include "ft2/ft2_texts.h"
#include "ft2/mpflowft2.h"
#include "model/bench.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "programming/zelthread.h"
#include "support/board_synced_line.h"
#include "support/build_paths.h"
#include "support/fixture_bench.h"
#include "support/flow_bench.h"
#include "support/recording_operator_prompt.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "views/operator_prompt.h"

namespace {

constexpr int kCom = 7;
// Fast enough for a test, slow enough that a loaded machine's pseudo-terminal
// answers within the 100 polls of a query.
constexpr double kTimeScale = 0.25;

// The frames of the fixture's log: "rx 00 00 00 A1 01 00", "tx 10".
std::vector<std::string> LoggedFrames(const std::string& log) {
  static const std::regex line(R"(^\s*\d+ ms  (rx|tx)  ((?:[0-9A-F]{2} )*[0-9A-F]{2}))");
  std::vector<std::string> frames;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::smatch m;
    const std::string text = log.substr(start, end - start);
    if (std::regex_search(text, m, line)) frames.push_back(m[1].str() + " " + m[2].str());
    start = end + 1;
  }
  return frames;
}

// The main log with the cycle's elapsed times, which the real clock decides,
// written as "####.##".
std::string WithoutTimes(const std::string& log) {
  static const std::regex time(R"(Elapsed \d{4}\.\d{2} s)");
  return std::regex_replace(log, time, "Elapsed ####.## s");
}

class Ft2Cycle : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(m_bench.Start("ft2-cycle",
                                          "[[chip]]\nname = \"hub\"\nparent = \"pc\"\nport = 1\naddr = 0x21\n\n"
                                          "[[fixture]]\ncom = 7\nready = \"always\"\n",
                                          kCom, kTimeScale));

    m_settings.Set(&CUserIni::m_strFT2ICName, std::string("QuorinD"));
    m_settings.Set(&CUserIni::m_strFT2ICPackage, std::string());
    m_settings.Set(&CUserIni::m_iFT2LogLevel, 1);
    m_previousPrompt = kiv::SetOperatorPrompt(m_prompt);
    kiv::clock::UseReal(kTimeScale);
    ASSERT_TRUE(m_port.Open(kCom, "9600,n,8,1"));
    g_pComPort = &m_port;
    m_flow = kiv::ft2::MakeFt2Flow(kiv::ft2::SelectFt2Model(false, "QuorinD", ""));
    m_flow->_pZelThread = &m_slot;
    m_flow->_pRightView = &m_pane;
  }
  void TearDown() override {
    m_flow.reset();
    g_pComPort = nullptr;
    m_port.Close();
    kiv::clock::UseReal(m_scale);
    kiv::SetOperatorPrompt(m_previousPrompt);
    kiv::platform::SetBackend({});
  }

  // The slot thread's start and the first half of its cycle, up to the
  // flow's test.
  void StartCycle() {
    EXPECT_EQ(m_flow->Ft2_CheckModuleLink(), 1);
    m_flow->Ft2_PowerOff();
    ASSERT_EQ(m_flow->Ft2_CheckReady(1), 1);
    m_flow->StartTimer();
    m_flow->OpenLogFiles();
    m_flow->PrintMessage(CFt2Flow::kLevelResult, "=======%d(th) test start=======", m_flow->m_nTestCnt + 1);
    m_flow->Ft2_PreTest();
    m_flow->Ft2_PrePowerOn();
  }
  std::string MainLog() const { return m_work.Read(m_flow->m_strLogFile); }

  // The one failed cycle of the plain flow.
  static std::string FailedCycleLog() {
    return "=======1(th) test start=======\n\r\n" + kiv::test::Ft2Statistics(0, 0, 0) +
           "Current Test Time Elapsed ####.## s, Longest Test Time Elapsed ####.## s\n\r\n"
           "=======1(th) test fail, total pass 0, fail 1, pass rate  0.00=======\r\n\n\r\n";
  }

  kiv::test::FixtureBench m_bench{KIV_BENCH_TOOL};
  kiv::test::TempDir m_work;
  kiv::test::ScopedCwd m_cwd{m_work.path()};
  double m_scale = kiv::clock::Scale();
  kiv::test::SettingsGuard m_settings;
  std::shared_ptr<kiv::RecordingOperatorPrompt> m_prompt = std::make_shared<kiv::RecordingOperatorPrompt>();
  std::shared_ptr<kiv::OperatorPrompt> m_previousPrompt;
  // Each write returns once the board has acted on it (its answers here).
  CComPort m_port{std::make_unique<kiv::test::BoardSyncedLine>()};
  kiv::test::PaneRecorder m_pane;
  CZelThread m_slot;
  std::unique_ptr<CFt2Flow> m_flow;
};

TEST_F(Ft2Cycle, OneCycleOfThePlainFlowInTheSlotThreadsOrder) {
  ASSERT_NO_FATAL_FAILURE(StartCycle());
  EXPECT_EQ(m_flow->DEV_MPTest(), FALSE);
  m_flow->Ft2_ResetPwr();
  m_flow->CloseLogFiles();

  EXPECT_EQ(LoggedFrames(m_bench.FixtureLog()), (std::vector<std::string>{
                                            "rx 00 00 00 A0 00 00 AA",  // link check
                                            "rx 00 00 00 A1 00 00",
                                            "tx 55",
                                            "rx 00 00 00 A0 06 00 FF",  // power off
                                            "rx 00 00 00 A0 09 00 00",  // its power reset
                                            "rx 00 00 00 A0 0A 00 DB",
                                            "rx 00 00 00 A0 07 00 08",
                                            "rx 00 00 00 A0 08 00 F7",
                                            "rx 00 00 00 A1 01 00",  // ready
                                            "tx 10",
                                            "rx 00 00 00 A0 09 00 00",  // the power reset after the test
                                            "rx 00 00 00 A0 0A 00 DB",
                                            "rx 00 00 00 A0 07 00 08",
                                            "rx 00 00 00 A0 08 00 F7",
                                        }));
  ASSERT_EQ(m_prompt->MessageTexts(),
            (std::vector<std::string>{"IC Name(QuorinD) in config.ini not support for FT2"}));
  EXPECT_EQ(m_prompt->Records()[0].message.caption, "ERROR");
  EXPECT_EQ(m_flow->m_nFailCnt, 1);
  EXPECT_EQ(m_flow->m_nTestCnt, 1);
  EXPECT_EQ(WithoutTimes(MainLog()), FailedCycleLog());
  // The plain flow's data log has no header and no records.
  ASSERT_TRUE(m_work.Exists(m_flow->m_strAdcabLogFile));
  EXPECT_EQ(m_work.Read(m_flow->m_strAdcabLogFile), "");
  EXPECT_EQ(m_flow->m_strLogFile.rfind("QuorinD_LOG", 0), 0u);
}

TEST_F(Ft2Cycle, AFixtureUnpluggedMidCycleEndsItClearlyWithTheLogsIntact) {
  ASSERT_NO_FATAL_FAILURE(StartCycle());
  m_bench.StopFixture();

  EXPECT_EQ(m_flow->DEV_MPTest(), FALSE);
  m_flow->Ft2_ResetPwr();
  m_flow->CloseLogFiles();
  EXPECT_EQ(WithoutTimes(MainLog()), FailedCycleLog());

  // The next cycle waits: no ready signal comes from a board that is gone,
  // and a new start's link check fails with its box.
  EXPECT_EQ(m_flow->Ft2_CheckReady(1), 0);
  EXPECT_EQ(m_flow->Ft2_CheckModuleLink(), 0);
  EXPECT_EQ(m_prompt->MessageTexts().back(), "FT2 Module Link Check Fail, Return Value not 0x55");
  EXPECT_EQ(m_flow->m_nFailCnt, 1);
}

}  // namespace
