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
  // The open fails before any item, and only items set an error type, so a
  // hub that never opens never reaches the same-error stop.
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

void Add(Frames& to, const Frames& more) { to.insert(to.end(), more.begin(), more.end()); }

struct Supply {
  BYTE low;
  BYTE high;
  BYTE command;
};

// The fixture's VCC source as pattern 15's calibration and threshold test
// set it, in order: the fourteen steps, then the points.
constexpr Supply kCcDetectSupply[] = {
    {0x90, 0x01, 0x01}, {0x9C, 0x09, 0x03}, {0x28, 0x05, 0x01}, {0x20, 0x03, 0x01}, {0x80, 0x0C, 0x03},
    {0x40, 0x06, 0x01}, {0x28, 0x0A, 0x07}, {0x9C, 0x09, 0x01}, {0x90, 0x01, 0x03}, {0x28, 0x05, 0x03},
    {0x80, 0x0C, 0x01}, {0x20, 0x03, 0x03}, {0x28, 0x0A, 0x05}, {0x40, 0x06, 0x03},  // calibration
    {0x10, 0x09, 0x01}, {0x04, 0x01, 0x03}, {0x3C, 0x0A, 0x01}, {0x1C, 0x02, 0x03}, {0x9C, 0x04, 0x03},
    {0xB4, 0x05, 0x03}, {0xB8, 0x0B, 0x01}, {0x94, 0x02, 0x03}, {0x0C, 0x0D, 0x01}, {0xAC, 0x03, 0x03},
    {0x92, 0x09, 0x05}, {0xB4, 0x05, 0x03}, {0xBE, 0x0A, 0x05}, {0xCC, 0x06, 0x03},  // the eight points
    {0xAC, 0x08, 0x01}, {0xAC, 0x08, 0x03}, {0xA0, 0x0A, 0x01}, {0xA0, 0x0A, 0x03}, {0x38, 0x04, 0x01},
    {0x38, 0x04, 0x03}, {0x18, 0x06, 0x01}, {0x18, 0x06, 0x03}, {0x60, 0x09, 0x05}, {0x60, 0x09, 0x07},
    {0xF0, 0x0A, 0x05}, {0xF0, 0x0A, 0x07},  // the detail points
};

std::string Hex(BYTE b) { return kiv::StrFormat("%02X", b); }

// The board's frames of one good cycle with every check on; the same for
// every model (the Ft2 items write none but their 08 <- FF).
Frames GoodCycleFrames() {
  Frames f = {"Q 01"};                                                                      // ready
  Add(f, {"W 06 00", "W 08 10", "W 07 00", "W 05 FB", "W 0A DB", "W 09 00"});               // handshake lines
  Add(f, {"W 05 FA", "W 01 01", "W 01 00", "W 05 FB"});                                     // one stress cycle
  Add(f, {"W 01 01"});                                                                      // power-on
  const Frames current = {"W 10 03", "Q 10", "Q 10", "Q 11", "Q 12"};
  Add(f, current);                                                                          // operation current
  Add(f, {"W 07 01", "Q 07"});
  Add(f, {"W 05 CD", "W 07 02", "Q 07"});
  Add(f, {"W 05 BD", "W 07 03", "Q 07"});
  Add(f, {"W 05 ED", "W 09 20", "W 07 04", "Q 07"});
  Add(f, {"W 07 05", "Q 07", "W 07 06", "Q 07"});
  const Supply steps[] = {{0xC2, 0x06, 7}, {0xFC, 0x03, 8}, {0xCE, 0x04, 9}, {0x08, 0x02, 10}};
  for (const Supply& s : steps) {
    Add(f, {"W 05 F5", "W 21 " + Hex(s.low), "W 22 " + Hex(s.high), "W 20 01", "Q 20", "W 20 03", "Q 20",
            "W 07 " + Hex(s.command), "Q 07"});
  }
  Add(f, {"W 05 FB", "W 07 0B", "Q 07", "W 05 FA", "W 07 0C", "Q 07"});
  Add(f, {"W 05 FB", "W 07 0D", "Q 07", "W 05 FA", "W 07 0E", "Q 07"});
  Add(f, {"W 05 F5", "W 07 0F", "W 08 FF", "W 0A DF"});                                     // pattern 15
  for (const Supply& s : kCcDetectSupply) {
    Add(f, {"W 21 " + Hex(s.low), "W 22 " + Hex(s.high), "W 20 " + Hex(s.command), "Q 20"});
  }
  Add(f, {"Q 07", "W 05 FF"});
  Add(f, {"W 01 00", "W 06 FB", "W 05 FB", "W 0A DB", "W 09 00", "W 08 F9", "W 07 10", "W 08 F7", "W 07 10",
          "W 01 01", "W 0A DF", "W 08 EF", "W 07 10", "W 06 FB", "W 05 FF", "W 08 FF", "Q 07", "Q 07", "Q 07"});
  Add(f, current);                                                                          // PD idle current
  Add(f, {"W 08 FF"});                                                                      // the Ft2 items
  Add(f, {"Q 01", "W 0A FB", "W 09 00", "W 08 F9", "W 07 00", "W 06 FB", "W 05 00", "W 01 06"});  // pass
  Add(f, {"W 09 00", "W 0A DB", "W 07 08", "W 08 F7"});                                     // power reset
  return f;
}

std::string Begin(const std::string& what) { return L("Begin to " + what); }
std::string Passed(const std::string& what) { return L(what + " PASS\r\n"); }
std::string Item(const std::string& what) { return Begin(what) + Passed(what); }
std::string Pattern(int n, const std::string& inside = "") {
  return L(kiv::StrFormat("Begin to Check Ft1 Pattern %d", n)) + inside +
         L(kiv::StrFormat("Check Ft1 Pattern %d PASS, and Elapsed ###.### s\r\n", n));
}
std::string Vmon(const char* name, int value) {
  std::string lines;
  for (int i = 0; i < 5; ++i) lines += L(kiv::StrFormat("read from 0xDA50 return %#x", value));
  return lines + L(kiv::StrFormat("%s = %#x", name, value));
}

// The main log of the n-th good cycle of a model (level 3).
std::string GoodCycleLog(const std::string& model, int n) {
  std::string patterns = Pattern(1);
  patterns += Pattern(2, Begin("Polling Bill Board device") + Passed("Polling Bill Board device") +
                             L("Open Bill Board device success") + Passed("Open Bill Board device") +
                             Item("Check IC Info") + Vmon("m_iVmon1V", 0xc8));
  patterns += Pattern(3, Vmon("m_iVmon025V", 0x32) + L("Dump ADC A /ADC B") + L("Dump ADC A /ADC B Finished\r\n"));
  for (int p = 4; p <= 9; ++p) patterns += Pattern(p);
  patterns += Pattern(10, L("Dump BMC RX") + L("MP_Ft2_DumpBMCRX: QK_Dummy_ReadPhy from 0x0174 is 0x0000") +
                              L("MP_Ft2_DumpBMCRX VL_SNK=00, VH_SNK=00, VL_SRC=00, VH_SRC=00") +
                              L("Dump BMC RX Finished\r\n"));
  for (int p = 11; p <= 14; ++p) patterns += Pattern(p);
  std::string ccDetect = L("Begin CCDetect Initial") + L("CCDetect Initial PASS") + L("Begin CCDetect Calibration");
  for (int step = 0; step < 14; ++step) ccDetect += L("MP_Ft1_CCDetect_Calibration_CC Elapsed ###.### s");
  ccDetect += L("CCDetect Calibration PASS, and Elapsed ###.### s") + L("Begin CCDetect Test") +
              L("CCDetect Test PASS, and Elapsed ###.### s") + L("CCDetect Total Elapsed ###.### s");
  patterns += Pattern(15, ccDetect);

  std::string ft2 = Item("Polling Ombrel GPIO0 start bit");
  if (model != "TarvoC") ft2 += Item("Check 10G 3:2 Mux");
  if (model == "TarvoA") ft2 += Item("Check Aux Mux");
  if (model != "TarvoC") ft2 += Item("Check HighSpeed Mux");
  ft2 += Item("Check CC Logic") + Item("Check HPD");

  return L(kiv::StrFormat("=======%d(th) test start=======", n)) + L("Ft2_PowerStressTest Test PASS") +
         L("Power Stress Test PASS\r\n") + Item("Check Operation Current") +                             //
         Begin("Check " + model + " Ft1") + Begin("Check FT1 Pattern") + patterns + Passed("Check FT1 Pattern") +
         Passed("Check " + model + " Ft1") +                                                              //
         Item("Check " + model + " PD Message Test") + Item("Check PD Idle Current") +                   //
         Begin("Check " + model + " Ft2") + ft2 + Passed("Check " + model + " Ft2") +                     //
         kiv::test::Ft2Statistics(0, 0, 0) +
         L("Current Test Time Elapsed ####.## s, Longest Test Time Elapsed ####.## s") +
         L(kiv::StrFormat("=======%d(th) test Pass, total pass %d, fail 0, pass rate 100.00=======\r\n", n, n));
}

// Every pattern, item and measurement on: each model's good chip passes
// cycle after cycle, the chip swapped at each verdict, with its frames, its
// main log and one data-log record per cycle.
TEST_F(TarvoFlow, EachModelsGoodChipPassesCycleAfterCycleWithGoldenFramesLogAndDataLog) {
  for (const Model& model : kModels) {
    SCOPED_TRACE(model.name);
    ASSERT_NO_FATAL_FAILURE(UseModel(model));
    std::string log;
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
      EXPECT_EQ(FramesSinceMark(), GoodCycleFrames());
      log += GoodCycleLog(model.name, n);
      EXPECT_EQ(Log(), log);
      data += kiv::StrFormat("\r\n%d, 0xc8, 0x32, 00, 00, 00, 00, ", n - 1);
      EXPECT_EQ(DataLog(), data);
      EXPECT_FALSE(m_pane.ShownFail());
    }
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
