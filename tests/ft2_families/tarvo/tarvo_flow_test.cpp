// Whole cycles of the Tarvo models on their benches, the fixture served by
// kiv-fixture on a pseudo-terminal, on the scaled clock: the frames the board
// received, what reached the chips, the main log byte for byte with the times
// masked, the data log and the pane, cycle after cycle with the chip swapped at each verdict; the
// entry's failures (the hub that does not open, another model's "IC Name")
// and the power stress test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ft2_families/tarvo/tarvo_flow_fixture.h"

namespace tarvo_test {
namespace {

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

// A golden file of the family's: "tarvo_b.chip" for TarvoB.
std::string Golden(const std::string& model, const std::string& kind, const std::string& actual) {
  return pd_golden::Golden("tarvo", model, kind, actual);
}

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

// Every pattern, item and measurement on: each model's good chip passes
// cycle after cycle, the chip swapped at each verdict, with its golden frames,
// writes to the chips and main log, and one data-log record per cycle. The
// frames are the same for every model (its Ft2 items write none but their
// 08 <- FF); the writes and the log follow its items.
TEST_F(TarvoFlow, EachModelsGoodChipPassesCycleAfterCycleWithGoldenFramesLogAndDataLog) {
  for (const Model& model : kModels) {
    SCOPED_TRACE(model.name);
    ASSERT_NO_FATAL_FAILURE(UseModel(model));
    std::string frames;
    std::string chip;
    std::string data = "#Number    Vmon1V    Vmon0.2V    VL_SNK    VH_SNK    VL_SRC    VH_SRC\r\n";
    for (int n = 1; n <= 2; ++n) {
      SCOPED_TRACE(n);
      Mark();
      const DWORD start = kiv::TickCount();
      const std::uint64_t sleptBefore = kiv::clock::SleptOnThisThread();
      EXPECT_EQ(Cycle(), TRUE) << Show();
      const double took = kiv::TickCount() - start;
      const double waits = static_cast<double>(kiv::clock::SleptOnThisThread() - sleptBefore);
      // Every wait goes through the clock, so a cycle takes its waits at the
      // least; the bus and the board's answers add little to them.
      EXPECT_GE(took, waits);
      RecordProperty(kiv::StrFormat("%s_cycle%d", model.name, n),
                     kiv::StrFormat("%.0f ms for %.0f ms of waits: %.3f", took, waits, took / waits));
      const std::string got = pd_golden::Joined(FramesSinceMark());
      if (n == 1) frames = Golden(model.name, "frames", got);
      EXPECT_EQ(got, frames);
      const std::string wrote = ChipWrites();
      if (n == 1) chip = Golden(model.name, "chip", wrote);
      EXPECT_EQ(wrote, chip);
      data += kiv::StrFormat("\r\n%d, 0xc8, 0x32, 00, 00, 00, 00, ", n - 1);
      EXPECT_EQ(DataLog(), data);
      EXPECT_FALSE(m_pane.ShownFail());
    }
    EXPECT_EQ(Log(), Golden(model.name, "log", Log()));
    EXPECT_EQ(m_flow->m_nPassCnt, 2);
    EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::kNone);
    // The calibration's trims of the bench's good chip.
    EXPECT_EQ(Flow().m_wCCDetValue, (std::array<WORD, 4>{0xCC8C, 0x8C80, 0xCC8C, 0x8C80}));
  }
}

// Pattern 10 without pattern 3 begins its own record, cycle after cycle, so
// no record lands on the one before it or on the header; the VMON value that
// no pattern measured reads 0. (Pattern 2 opens the billboard the dump reads.)
TEST_F(TarvoFlow, ThePatternTenDumpWithoutPatternThreeBeginsARecordOfItsOwnEachCycle) {
  m_settings.Set(&CUserIni::m_iFT2CheckFT1PatternMode, 0x0404);
  for (int n = 1; n <= 2; ++n) EXPECT_EQ(Cycle(), TRUE) << Log();
  EXPECT_EQ(DataLog(),
            "#Number    Vmon1V    Vmon0.2V    VL_SNK    VH_SNK    VL_SRC    VH_SRC\r\n"
            "\r\n0, 0xc8, 0000, 00, 00, 00, 00, \r\n1, 0xc8, 0000, 00, 00, 00, 00, ");
}

// The flow's hub library, counting the billboard calls it passes on.
class CountingHub : public kiv::ft2::HubLink {
 public:
  int QK_Dummy_Open(int* index) override {
    ++opens;
    return HubLink::QK_Dummy_Open(index);
  }
  int QK_Dummy_VdCmdEnable(WORD on) override {
    ++vendorCommands;
    return HubLink::QK_Dummy_VdCmdEnable(on);
  }
  int opens = 0;
  int vendorCommands = 0;
};

class TarvoBillboard : public TarvoFlow {
 protected:
  void SetUp() override {
    TarvoFlow::SetUp();
    m_flow->OpenLogFiles();
    kiv::test::Discover(m_find, m_slot, "hub");
    m_flow->m_HubDevInst = m_slot.m_HubDev.devInst;
    Flow().UseLinks(nullptr, &m_hub, nullptr);
  }
  void TearDown() override {
    Flow().UseLinks(nullptr, nullptr, nullptr);
    TarvoFlow::TearDown();
  }
  void PowerUp() {
    ASSERT_EQ(Flow().Ft2_PowerOn(), 1);
    kiv::Sleep(500);  // the billboard's arrival
  }
  CountingHub m_hub;
};

TEST_F(TarvoBillboard, TheOpenEnablesTheVendorCommandsOfTheBillboardItOpened) {
  ASSERT_NO_FATAL_FAILURE(PowerUp());
  EXPECT_EQ(Flow().MP_Ft2_Open_BillBoard(), 1);
  EXPECT_EQ(m_hub.opens, 1);
  EXPECT_EQ(m_hub.vendorCommands, 1);
  EXPECT_NE(Log().find(L("Open Bill Board device success")), std::string::npos) << Log();
}

// A stop leaves the billboard unopened: no success line, no vendor command.
TEST_F(TarvoBillboard, AStopDuringTheOpenReturnsWithoutTheSuccessLineOrTheVendorCommand) {
  ASSERT_NO_FATAL_FAILURE(PowerUp());
  m_coordinator.m_bStop = 1;
  EXPECT_EQ(Flow().MP_Ft2_Open_BillBoard(), 0);
  EXPECT_EQ(m_hub.vendorCommands, 0);
  EXPECT_EQ(Log().find("Open Bill Board device success"), std::string::npos) << Log();
}

// A negative time-out counts as 0: one try, then the time-out, rather than
// a wait of 4.29e9 ms.
TEST_F(TarvoBillboard, ANegativeOpenTimeoutGivesOneTry) {
  m_settings.Set(&CUserIni::m_iFT2OpenBillboardTimeout, -5);
  const DWORD start = kiv::TickCount();
  EXPECT_EQ(Flow().MP_Ft2_Open_BillBoard(), 0);  // the DUT is off: no billboard
  EXPECT_LT(kiv::TickCount() - start, 1000u);
  EXPECT_EQ(m_hub.opens, 1);
  EXPECT_EQ(Log(), L("Cannot Open Bill Board device") + L("Open Bill Board Fail: Open Bill Board Device Timeout"));
}

// "Check IC Info" judges the chip by "IC Package", not by the flow's model.
TEST_F(TarvoFlow, TheICInfoCheckWantsThePackageTheSettingNamesNotTheModels) {
  ASSERT_NO_FATAL_FAILURE(UseModel({.name = "TarvoA", .preset = "tarvo_b.toml"}));
  m_settings.Set(&CUserIni::m_iFT2CheckFT1PatternMode, 0x0004);
  m_settings.Set(&CUserIni::m_strFT2ICPackage, std::string("TarvoB"));
  EXPECT_EQ(Cycle(), TRUE) << Log();
  m_settings.Set(&CUserIni::m_strFT2ICPackage, std::string("TarvoA"));
  EXPECT_EQ(Cycle(), FALSE);
  EXPECT_NE(Log().find(L("Check IC Info Fail: Status[7] is 0x4, not Match to TarvoA")), std::string::npos) << Log();
  EXPECT_EQ(m_flow->m_Counts[kiv::ft2::Counter::kICInfo], 1);
}

}  // namespace
}  // namespace tarvo_test
