// An FT3 slot driven by the coordinator on the ft3 bench against kiv-fixture
// on a pseudo-terminal, on the scaled clock: a good device passes cycle after
// cycle, each with its pass verdict to the fixture.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <sstream>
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
#include "ft2_families/ft3/ft3flow.h"
#include "ft2/mpflowft2.h"
#include "model/bench.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "programming/devflow.h"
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
constexpr double kFt3TimeScale = 0.25;

using kiv::test::WaitUntil;

// The ft3 preset's chip, controller and fixture (the root hub comes with the
// bench), the fixture always ready.
std::string Ft3Body(bool fullSpeed = true) {
  std::ifstream in(KIV_PRESET_DIR + "/ft3.toml");
  std::stringstream text;
  text << in.rdbuf();
  const std::string preset = text.str();
  std::string body = preset.substr(preset.find("[[chip]]"));
  if (!fullSpeed) body.replace(body.find("ft3 = true"), 10, "ft3 = false");
  return body;
}

class CoordinatorFt3 : public ::testing::Test {
 protected:
  void Begin(const std::string& body) {
    ASSERT_NO_FATAL_FAILURE(m_bench.Start("ft3", body, 7, kFt3TimeScale));
    kiv::clock::UseReal(kFt3TimeScale);
    m_previous = kiv::SetOperatorPrompt(m_prompt);
    m_settings.Set(&CUserIni::m_bFT2, 0);
    m_settings.Set(&CUserIni::m_bFT3, 1);
    m_settings.Set(&CUserIni::m_iFT3TestNumber, 1);
    m_settings.Set(&CUserIni::iViewNum, 1);
    m_settings.Set(&CUserIni::m_strFT2ICName, std::string());
    m_settings.Set(&CUserIni::m_iFT2LogLevel, 1);
    m_settings.Set(&CUserIni::m_iFT2SameErrorRepeatCountInSuccession, 5);
    m_settings.Set(&CUserIni::m_bFt2FailStop, 0);
    m_settings.Set(&CUserIni::m_iFT3LoopCnt, 1);
    m_settings.Set(&CUserIni::m_iFT3PollingTPCInterval, 100);
    m_settings.Set(&CUserIni::m_iFT3PollingTPCTimeout, 300);
    m_settings.Set(&CUserIni::m_iFT3CheckTPCInterval, 200);
    m_settings.Set(&CUserIni::m_iFT3BCDVersion, 30583);
    m_settings.Set(&CUserIni::m_iFT3DelayBeforeCheckICStatus, 100);
    m_settings.Set(&CUserIni::m_bFT3StopAfterFail, 0);
    m_settings.Set(&CUserIni::HubNumberInGroup, std::string("1"));
    ASSERT_TRUE(m_port.Open(7, "9600,n,8,1"));
    g_pComPort = &m_port;
    g_pDevFind = &m_rig.find;
    CKivCoordinator::Links links = m_rig.Links(false);
    for (size_t i = 0; i < m_flows.size(); ++i) links.ft2Flows[i] = &m_flows[i];
    m_rig.coordinator = std::make_unique<CKivCoordinator>(links);
    g_pKivThread = m_rig.coordinator.get();
    m_coordinator = m_rig.coordinator.get();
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
  CComPort m_port;
  std::array<CFt3Flow, 8> m_flows;
  kiv::test::CoordinatorRig m_rig;
  CKivCoordinator* m_coordinator = nullptr;
};

TEST_F(CoordinatorFt3, AGoodDevicePassesCycleAfterCycle) {
  ASSERT_NO_FATAL_FAILURE(Begin(Ft3Body()));
  m_coordinator->m_bStop = 0;
  ASSERT_TRUE(m_coordinator->Start());
  CRightView& pane = *m_rig.panes[0];
  // The statistics model is what another thread may read while the slot runs.
  ASSERT_TRUE(WaitUntil([&] { return m_rig.results.Counters().passTotal >= 2; })) << pane.Text();
  EXPECT_EQ(m_rig.results.Counters().failTotal, 0u);
  m_coordinator->Stop();
  ASSERT_TRUE(WaitUntil([&] { return pane.Text() == "Mp Stoped,Click Restart to Begin\n"; }));
  EXPECT_TRUE(m_prompt->MessageTexts().empty());
  // The fixture saw the pass verdict of each cycle.
  const std::string log = m_bench.FixtureLog();
  size_t verdicts = 0;
  for (size_t at = log.find("00 00 00 A0 01 00 06"); at != std::string::npos;
       at = log.find("00 00 00 A0 01 00 06", at + 1))
    ++verdicts;
  EXPECT_GE(verdicts, 2u) << log;
  EXPECT_EQ(log.find("00 00 00 A0 01 00 02"), std::string::npos) << log;
}

// Discovery keeps only full-speed hubs: a faster one is no hub for the slot.
TEST_F(CoordinatorFt3, OnlyAFasterHubGivesTheSlotNoHub) {
  ASSERT_NO_FATAL_FAILURE(Begin(Ft3Body(false)));
  m_coordinator->m_bStop = 0;
  ASSERT_TRUE(m_coordinator->Start());
  CRightView& pane = *m_rig.panes[0];
  ASSERT_TRUE(WaitUntil([&] { return m_rig.results.Counters().failTotal >= 1; })) << pane.Text();
  EXPECT_EQ(m_rig.results.Counters().passTotal, 0u);
  EXPECT_NE(pane.Text().find("Can not check Zel Hub"), std::string::npos) << pane.Text();
  m_coordinator->Stop();
  EXPECT_EQ(m_bench.FixtureLog().find("00 00 00 A0 01 00 06"), std::string::npos);
}

}  // namespace
