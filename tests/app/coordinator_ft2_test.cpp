// An FT2 slot driven by the coordinator against kiv-fixture on a
// pseudo-terminal, on the scaled clock: each press of the fixture's ready
// button runs one round of the plain flow, and its result reaches the
// statistics model.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "access/comport.h"
#include "access/devfind.h"
#include "app/coordinator_rig.h"
#include "app/kiv_thread.h"
#include "backend/bench_backend.h"
#include "config/user_ini.h"
#include "ft2/mpflowft2.h"
#include "model/bench.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "programming/devflow.h"
#include "support/board_synced_line.h"
#include "support/build_paths.h"
#include "support/fixture_bench.h"
#include "support/flow_bench.h"
#include "support/recording_operator_prompt.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "views/operator_prompt.h"
#include "views/result_statistics.h"
#include "views/slot_pane.h"

namespace {

// The program's side and the fixture run on this scale.
constexpr double kFt2TimeScale = 0.25;

using kiv::test::WaitUntil;

class CoordinatorFt2 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(m_bench.Start("ft2-slot",
                                          "[[chip]]\nname = \"dut\"\nparent = \"pc\"\nport = 1\naddr = 0x21\n\n"
                                          "[[fixture]]\ncom = 5\nready = \"button\"\n",
                                          5, kFt2TimeScale));
    kiv::clock::UseReal(kFt2TimeScale);
    m_previous = kiv::SetOperatorPrompt(m_prompt);
    m_settings.Set(&CUserIni::m_bFT2, 1);
    m_settings.Set(&CUserIni::m_bFT3, 0);
    m_settings.Set(&CUserIni::m_iFT2TestNumber, 1);
    m_settings.Set(&CUserIni::iViewNum, 1);
    m_settings.Set(&CUserIni::m_strFT2ICName, std::string("QuorinD"));
    m_settings.Set(&CUserIni::m_iFT2LogLevel, 1);
    m_settings.Set(&CUserIni::m_iFT2SameErrorRepeatCountInSuccession, 5);
    m_settings.Set(&CUserIni::m_bFt2FailStop, 0);
    m_settings.Set(&CUserIni::HubNumberInGroup, std::string("1"));
    ASSERT_TRUE(m_port.Open(5, "9600,n,8,1"));
    g_pComPort = &m_port;
    m_coordinator = &m_rig.MakeCoordinator(true);
  }
  void TearDown() override {
    m_rig.EndCoordinator();
    g_pComPort = nullptr;
    m_port.Close();
    kiv::SetOperatorPrompt(m_previous);
    kiv::platform::SetBackend({});
    kiv::clock::UseReal(m_scale);
  }

  kiv::test::FixtureBench m_bench{KIV_BENCH_TOOL};
  kiv::test::TempDir m_work;
  kiv::test::ScopedCwd m_cwd{m_work.path()};
  double m_scale = kiv::clock::Scale();
  kiv::test::SettingsGuard m_settings;
  std::shared_ptr<kiv::RecordingOperatorPrompt> m_prompt = std::make_shared<kiv::RecordingOperatorPrompt>();
  std::shared_ptr<kiv::OperatorPrompt> m_previous;
  // Each write returns once the board has acted on it (its answers here).
  CComPort m_port{std::make_unique<kiv::test::BoardSyncedLine>()};
  kiv::test::CoordinatorRig m_rig;
  std::array<CFt2Flow, 8>& m_ft2Flows = m_rig.ft2Flows;
  std::array<std::unique_ptr<CRightView>, 8>& m_panes = m_rig.panes;
  kiv::ResultStatistics& m_results = m_rig.results;
  CKivCoordinator* m_coordinator = nullptr;
};

TEST_F(CoordinatorFt2, EachPressOfTheReadyButtonRunsOneRoundIntoTheStatistics) {
  m_coordinator->m_bStop = 0;
  ASSERT_TRUE(m_coordinator->Start());
  CRightView& pane = *m_panes[0];
  ASSERT_TRUE(WaitUntil([&] {
    return pane.Text().find("Wait FT2 Ready, Press FT2 Platform Button to Begin Test \n") != std::string::npos;
  }));
  EXPECT_EQ(m_results.Counters().failTotal, 0u);  // no round without the button

  std::string out;
  ASSERT_EQ(m_bench.Run("fixture ready --com 5", &out), 0) << out;
  // The plain flow sends no verdict, so the button stays pressed and the
  // rounds go on, one box each, until Stop.
  ASSERT_TRUE(WaitUntil([&] { return m_results.Counters().failTotal >= 2; }));
  m_coordinator->Stop();
  ASSERT_TRUE(WaitUntil([&] { return pane.Text() == "Mp Stoped,Click Restart to Begin\n"; }));
  const std::vector<std::string> boxes = m_prompt->MessageTexts();
  ASSERT_GE(boxes.size(), 2u);
  for (const std::string& box : boxes) EXPECT_EQ(box, "IC Name(QuorinD) in config.ini not support for FT2");
  // The restart of Stop keeps the statistics: the pane counts what the
  // flow's log lines count, a round that Stop cut short apart.
  EXPECT_GE(m_ft2Flows[0].m_nFailCnt, 2);
  EXPECT_EQ(m_ft2Flows[0].m_nPassCnt, 0);
  EXPECT_EQ(m_results.Counters().failTotal, static_cast<DWORD>(m_ft2Flows[0].m_nFailCnt));
  EXPECT_EQ(m_results.Counters().passTotal, 0u);
  EXPECT_EQ(m_results.Counters().cancelledTotal, static_cast<DWORD>(m_ft2Flows[0].m_nCancelCnt));
  // From the fixture's log: the link check, then ready queries and the power
  // resets of the rounds.
  const std::string log = m_bench.FixtureLog();
  EXPECT_NE(log.find("00 00 00 A0 00 00 AA"), std::string::npos) << log;
  EXPECT_NE(log.find("00 00 00 A0 0A 00 DB"), std::string::npos) << log;
}

}  // namespace
