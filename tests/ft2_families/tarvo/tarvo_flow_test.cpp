// Whole cycles of the Tarvo models on their benches, the fixture served by
// kiv-fixture on a pseudo-terminal, on the scaled clock: the frames the board
// received, what reached the chips, the main log byte for byte with the times
// masked, the data log and the pane, cycle after cycle with the chip swapped
// at each verdict; the power stress test and the billboard's open. The flow's
// own steps and the entry's failures are tested with Quorin's in
// ../pd/pd_entry_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ft2_families/tarvo/tarvo_flow_fixture.h"

namespace tarvo_test {
namespace {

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
