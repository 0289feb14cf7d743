// Whole cycles of the Tarvo models on their benches, the fixture served by
// kiv-fixture on a pseudo-terminal, on the scaled clock: the frames the board
// received, the main log byte for byte with the times masked, the data log
// and the pane, cycle after cycle with the chip swapped at each verdict; the
// entry's failures (the hub that does not open, another model's "IC Name")
// and the power stress test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ft2_families/tarvo/tarvo_flow_fixture.h"

namespace {

using namespace tarvo_test;

using Frames = std::vector<std::string>;

void Append(Frames& to, const Frames& more) { to.insert(to.end(), more.begin(), more.end()); }

const Frames kResetHandshakeIO = {"W 06 00", "W 08 10", "W 07 00", "W 05 FB", "W 0A DB", "W 09 00"};
const Frames kPassHandshake = {"Q 01", "W 0A FB", "W 09 00", "W 08 F9", "W 07 00", "W 06 FB", "W 05 00", "W 01 06"};
const Frames kFailHandshake = {"Q 01", "W 0A FB", "W 09 00", "W 08 F9", "W 07 00", "W 06 FB", "W 05 00", "W 01 02"};
const Frames kResetPwr = {"W 09 00", "W 0A DB", "W 07 08", "W 08 F7"};
// One power cycle of the stress test.
const Frames kStressCycle = {"W 05 FA", "W 01 01", "W 01 00", "W 05 FB"};

// The statistics and verdict lines of the n-th cycle.
std::string CycleEnd(bool passed, int n, int passes, int zelHubFails = 0, int errType = 0, int repeat = 0) {
  const int fails = n - passes;
  return kiv::test::Ft2Statistics(zelHubFails, errType, repeat) +
         L("Current Test Time Elapsed ####.## s, Longest Test Time Elapsed ####.## s") +
         L(kiv::StrFormat("=======%d(th) test %s, total pass %d, fail %d, pass rate %5.2f=======\r\n", n,
                          passed ? "Pass" : "fail", passes, fails, 100.0 * passes / n));
}

std::string Start(int n) { return L(kiv::StrFormat("=======%d(th) test start=======", n)); }

class TarvoEntry : public TarvoFlow {
 protected:
  void SetUp() override {
    TarvoFlow::SetUp();
    OnlyTheFlowsOwnSteps(m_settings);
  }
};

// ---- the flow's own steps: a cycle with no pattern, current or PD message ----

TEST_F(TarvoEntry, EachModelPassesCycleAfterCycleWithItsHandshakesAndStressTest) {
  for (const Model& model : kModels) {
    SCOPED_TRACE(model.name);
    ASSERT_NO_FATAL_FAILURE(UseModel(model));
    OnlyTheFlowsOwnSteps(m_settings);
    m_settings.Set(&CUserIni::m_iFT2PowerTestCnt, 2);
    std::string expected;
    for (int n = 1; n <= 2; ++n) {
      SCOPED_TRACE(n);
      Mark();
      m_pane.writes.clear();
      EXPECT_EQ(Cycle(), TRUE) << Log() << Show();
      Frames frames = {"Q 01"};  // ready
      Append(frames, kResetHandshakeIO);
      Append(frames, kStressCycle);
      Append(frames, kStressCycle);
      Append(frames, {"W 01 01"});  // the DUT's power-on
      Append(frames, kPassHandshake);
      Append(frames, kResetPwr);
      EXPECT_EQ(FramesSinceMark(), frames);
      const std::string name = model.name;
      expected += Start(n) + L("Ft2_PowerStressTest Test PASS") + L("Power Stress Test PASS\r\n") +
                  L("Begin to Check " + name + " Ft1") + L("Check " + name + " Ft1 PASS\r\n") + CycleEnd(true, n, n);
      EXPECT_EQ(Log(), expected);
      const std::vector<std::string> pane = m_pane.Texts();
      ASSERT_GE(pane.size(), 4u);
      EXPECT_EQ(std::vector<std::string>(pane.begin(), pane.begin() + 4),
                (std::vector<std::string>{"\nFT2 " + name + " Testing\n",
                                          "Reset Handshake IO and HSK[3:0] to Code 0000 \n",
                                          "Power Stress Test PASS\n", "Check " + name + " Ft1 PASS\n"}));
      EXPECT_FALSE(m_pane.ShownFail());
    }
    EXPECT_EQ(m_flow->m_nPassCnt, 2);
    EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::kNone);
    // The data log has its header and no record: no pattern ran.
    EXPECT_EQ(DataLog(), "#Number    Vmon1V    Vmon0.2V    VL_SNK    VH_SNK    VL_SRC    VH_SRC\r\n");
  }
}

TEST_F(TarvoEntry, WithCheckFt1OffNeitherTheFt1StepNorThePdMessageTestRuns) {
  m_settings.Set(&CUserIni::m_bFT2CheckFT1, 0);
  m_settings.Set(&CUserIni::m_bFT2PDmessageTest, 1);
  m_settings.Set(&CUserIni::m_iFT2CheckFT1PatternMode, 0x8000);
  m_settings.Set(&CUserIni::m_iFT2PowerTestCnt, 0);
  Mark();
  EXPECT_EQ(Cycle(), TRUE) << Log();
  Frames frames = {"Q 01"};
  Append(frames, kResetHandshakeIO);
  Append(frames, {"W 01 01"});
  Append(frames, kPassHandshake);
  Append(frames, kResetPwr);
  EXPECT_EQ(FramesSinceMark(), frames);
  EXPECT_EQ(Log(), Start(1) + CycleEnd(true, 1, 1));
}

// ---- the entry's failures ----

TEST_F(TarvoEntry, AHubThatDoesNotOpenTwiceFailsWithItsCodeAndNoErrorType) {
  m_beforeTest = {"fault add hub QvHub_VdCmdEnable fail count=2"};
  Mark();
  const DWORD hub = kiv::test::HubOf("hub").devInst;
  EXPECT_EQ(Cycle(), FALSE);
  Frames frames = {"Q 01", "W 05 F7", "W 05 FF"};
  Append(frames, kFailHandshake);
  Append(frames, kResetPwr);
  EXPECT_EQ(FramesSinceMark(), frames);
  EXPECT_EQ(Log(), Start(1) + L(kiv::StrFormat("1(th) test fail: Open ZEL HUB Device(0x%x) Fail\r\n", hub)) +
                       CycleEnd(false, 1, 0, 1));
  EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, "Open ZEL Hub Device Fail\n"));
  EXPECT_EQ(m_flow->m_Counts[kiv::ft2::Counter::kZelHub], 1);
  // Kept as written: no error type, so a hub that never opens never reaches
  // the same-error stop.
  EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::kNone);

  // One failed try alone is taken back by the retry.
  m_beforeTest = {"fault clear", "fault add hub QvHub_VdCmdEnable fail count=1"};
  EXPECT_EQ(Cycle(), TRUE) << Log();
}

TEST_F(TarvoEntry, AnotherModelsICNameFailsEveryCycleWithItsBoxAndNothingElse) {
  m_settings.Set(&CUserIni::m_strFT2ICName, std::string("TarvoB"));
  for (int n = 1; n <= 2; ++n) {
    Mark();
    EXPECT_EQ(Cycle(), FALSE);
    Frames frames = {"Q 01"};
    Append(frames, kFailHandshake);
    Append(frames, kResetPwr);
    EXPECT_EQ(FramesSinceMark(), frames) << "no item ran";
  }
  EXPECT_EQ(m_prompt->MessageTexts(), (std::vector<std::string>{"FT2 ICName ERROR", "FT2 ICName ERROR"}));
  EXPECT_EQ(m_prompt->Records()[0].message.caption, "ERROR");
  EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::kNone);
  EXPECT_EQ(Log(), Start(1) + CycleEnd(false, 1, 0) + Start(2) + CycleEnd(false, 2, 0));

  // The name is compared without regard to case.
  m_settings.Set(&CUserIni::m_strFT2ICName, std::string("tarvoa"));
  EXPECT_EQ(Cycle(), TRUE) << Log();
}

TEST_F(TarvoEntry, AFailedCycleUnderStopAfterFailSendsNoVerdict) {
  m_settings.Set(&CUserIni::m_bFt2FailStop, 1);
  m_settings.Set(&CUserIni::m_strFT2ICName, std::string("TarvoC"));
  Mark();
  EXPECT_EQ(Cycle(), FALSE);
  EXPECT_EQ(FramesSinceMark(), Frames{"Q 01"});
}

// ---- the power stress test ----

struct StressFault {
  const char* name;
  const char* fault;
  int cycle;         // the power cycle that fails
  std::string line;  // level 2
};

void PrintTo(const StressFault& f, std::ostream* os) { *os << f.name; }

class TarvoStress : public TarvoEntry, public ::testing::WithParamInterface<StressFault> {};

TEST_P(TarvoStress, AFailingPowerCycleFailsTheStressTestWithItsLine) {
  m_settings.Set(&CUserIni::m_iFT2PowerTestCnt, 3);
  m_beforeTest = {GetParam().fault};
  Mark();
  EXPECT_EQ(Cycle(), FALSE);
  const std::string log = Log();
  EXPECT_NE(log.find(L(GetParam().line)), std::string::npos) << log;
  EXPECT_NE(log.find(L("1(th) test fail: Power Stress Test fail\r\n")), std::string::npos) << log;
  EXPECT_EQ(log.find("Ft2_PowerStressTest Test PASS"), std::string::npos);
  EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, "Power Stress Test fail\n"));
  // The failing power cycle ends at its check: the DUT stays on, the
  // verdict follows, and item 3 never powers it.
  Frames frames = {"Q 01"};
  Append(frames, kResetHandshakeIO);
  for (int k = 1; k < GetParam().cycle; ++k) Append(frames, kStressCycle);
  Append(frames, {"W 05 FA", "W 01 01"});
  Append(frames, kFailHandshake);
  Append(frames, kResetPwr);
  EXPECT_EQ(FramesSinceMark(), frames);
  EXPECT_EQ(m_flow->m_nPassCnt, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TarvoStress,
    ::testing::Values(
        StressFault{.name = "NoBillboard",
                    .fault = "fault add bb billboard.attach never",
                    .cycle = 1,
                    .line = "Ft2_PowerStressTest Test Fail: Cannot find Bill Board Device"},
        StressFault{.name = "VendorCommandInTheSecondCycle",
                    .fault = "fault add bb QvDummy_VdCmdEnable fail skip=1 count=1",
                    .cycle = 2,
                    .line = "Ft2_PowerStressTest Test Fail: CheckICVersionByBillBoard Fail in Count(2)"},
        StressFault{.name = "ICStatusInTheThirdCycle",
                    .fault = "fault add bb QvDummy_GetICStatus fail skip=2 count=1",
                    .cycle = 3,
                    .line = "Ft2_PowerStressTest Test Fail: CheckICVersionByBillBoard Fail in Count(3)"}),
    [](const ::testing::TestParamInfo<StressFault>& p) { return std::string(p.param.name); });

}  // namespace

namespace {

using namespace tarvo_test;

// Another site's chip with its billboard on the same machine: the library
// opens "a" billboard, so the flow cannot tell that it is its own and does
// not use it.
TEST_F(TarvoFlow, ABillboardThatIsNotUnderTheHubUnderTestFailsTheStepNamingBoth) {
  ASSERT_NO_FATAL_FAILURE(UseModel(kModels[0], "\n[[chip]]\nname = \"hub2\"\nparent = \"pc\"\nport = 2\n"
                                               "firmware = { version = 0x0120 }\n\n"
                                               "[[billboard]]\nname = \"bb2\"\nparent = \"hub2\"\nport = 1\n"));
  OnlyTheFlowsOwnSteps(m_settings);
  EXPECT_EQ(Cycle(), FALSE);
  const std::string log = Log();
  const std::string line =
      kiv::StrFormat("Find Bill Board Fail: Bill Board device on hub(0x%x) port(1) is not under hub(0x%x) under test",
                     kiv::test::DevInstOf("hub2"), kiv::test::DevInstOf("hub"));
  EXPECT_NE(log.find(L(line) + L("Ft2_PowerStressTest Test Fail: Cannot find Bill Board Device")), std::string::npos)
      << log;
  EXPECT_NE(log.find(L("1(th) test fail: Power Stress Test fail\r\n")), std::string::npos) << log;

  // Without it the same chip passes.
  ASSERT_NO_FATAL_FAILURE(UseModel(kModels[0]));
  OnlyTheFlowsOwnSteps(m_settings);
  EXPECT_EQ(Cycle(), TRUE) << Log();
}

}  // namespace
