// Whole SelvikD cycles on the selvik_d bench, the fixture served by
// kiv-fixture on a pseudo-terminal, on the scaled clock: the good cycle
// golden (the board's frames, the writes that reached the chips, the main log
// with the times masked, the efuse the chip holds afterwards), cycle after
// cycle with a fresh chip, a retest through the tolerance judge; one bench
// fault per failure of the cycle; a stop during the calibration.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ft2/ft2_counters.h"
#include "ft2_families/quorin/quorin_flow_fixture.h"
#include "ft2_families/selvik/selvik_d.h"
#include "ft2_families/selvik/selvik_d_settings.h"
#include "platform/str_format.h"

namespace {

using kiv::ft2::Counter;
using pd_flow_test::L;
using quorin_test::Append;
using quorin_test::Frames;

constexpr BYTE kFoundSlave = 0xB0;

std::string Golden(const std::string& kind, const std::string& actual) {
  return pd_golden::Golden("selvik", "SelvikD", kind, actual);
}

// A chip that needs trims to meet its references: its Rp resistors 5 %
// high, its CC1 Rd 2.5 % high (bench/presets/README.md).
const std::string kTrimmedChip =
    "\n[[pd]]\nname = \"dut\"\nrp12k_error_pm = [50, 50]\nrp36k_error_pm = [50, 50]\n"
    "rp4k7_error_pm = [50, 50]\nrd_error_pm = [25, 0]\n";

// The chip keeps its efuse at the verdict: the next cycle is its retest.
const std::string kSameChip = "\n[[fixture]]\ncom = 7\nswap = \"same\"\n";

class SelvikDFlow : public quorin_test::QuorinFlow {
 protected:
  pd_flow_test::Model FirstModel() const override { return {.name = "SelvikD", .preset = "selvik_d.toml"}; }
  void EveryCheckOn(kiv::test::SettingsGuard& s, const std::string& model) override {
    selvik_d_test::EveryCheckOn(s, model);
  }
  void UseSelvikD(const std::string& more = "") {
    ASSERT_NO_FATAL_FAILURE(UseModel({.name = "SelvikD", .preset = "selvik_d.toml"}, more));
  }
  CFt2_SelvikD& SelvikD() { return dynamic_cast<CFt2_SelvikD&>(*m_flow); }

  // The chip's efuse as the bench holds it, in hexadecimal, 16 bytes a line.
  std::string Efuse() {
    const std::string path = m_work.File("efuse.bin");
    Bench("dump dut efuse " + path);
    const std::string bytes = pd_flow_test::ReadText(path);
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
      text += kiv::StrFormat("%02X", static_cast<unsigned char>(bytes[i]));
      text += (i % 16 == 15 || i + 1 == bytes.size()) ? "\n" : " ";
    }
    return text;
  }
  // Whether the chip's efuse holds nothing.
  bool EfuseBlank() {
    const std::string text = Efuse();
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '0' || c == ' ' || c == '\n'; });
  }
};

// ---- the good cycle ----

// A new chip calibrated and programmed; the frames, the log and the image
// it then holds are golden. Its second cycle (the same chip) is a retest:
// judged within the tolerances, nothing written, and it passes.
TEST_F(SelvikDFlow, TheGoodCycleIsGoldenAndTheRetestPassesTheJudge) {
  ASSERT_NO_FATAL_FAILURE(UseSelvikD(kSameChip));
  ASSERT_TRUE(EfuseBlank());
  Mark();
  EXPECT_EQ(Cycle(), TRUE) << Log() << Show();
  const std::string frames = pd_golden::Joined(FramesSinceMark());
  EXPECT_EQ(frames, Golden("frames", frames));
  const std::string chip = ChipWrites();
  EXPECT_EQ(chip, Golden("chip", chip));
  EXPECT_EQ(Log(), Golden("log", Log()));
  const std::string image = Efuse();
  EXPECT_EQ(image, Golden("efuse", image));
  EXPECT_EQ(SelvikD().m_bySlaveAddr, kFoundSlave) << "the search found the chip at 0xB0";
  // The search is SelvikA's, and its lines say so.
  EXPECT_NE(Log().find(L("-> CFt2_SelvikA::MP_Check_Smbus") + L("Try SlaveAddr(0xac) fail")), std::string::npos);
  EXPECT_NE(Log().find(L("Check SMbus Pass: SlaveAddr is 0xb0") + L("<- CFt2_SelvikA::MP_Check_Smbus, ret = 0x1")),
            std::string::npos);
  EXPECT_TRUE(m_pane.Shown("\nFT2 SelvikD Testing\n"));
  EXPECT_FALSE(m_pane.ShownFail());

  const size_t mark = LogMark();
  EXPECT_EQ(Cycle(), TRUE) << LogSince(mark);
  const std::string retest = LogSince(mark);
  EXPECT_NE(retest.find(L("IC Re-test, Tolerance judge!\n")), std::string::npos) << retest;
  EXPECT_NE(retest.find(L("eFuse Tolerance judge pass!")), std::string::npos) << retest;
  EXPECT_EQ(retest.find("Write Efuse"), std::string::npos) << "a retest writes nothing";
  EXPECT_EQ(Efuse(), image);
  EXPECT_EQ(m_flow->m_nPassCnt, 2);
}

// A chip whose resistors are off their nominal values: every search moves
// its trim, the Rd search crosses the reference and steps back to the level
// before, and each field the calibration writes back is pinned among the
// writes, beside the frames, the log and the image.
TEST_F(SelvikDFlow, TheGoodCycleOfAChipThatNeedsItsTrimsIsGolden) {
  ASSERT_NO_FATAL_FAILURE(UseSelvikD(kTrimmedChip));
  Mark();
  EXPECT_EQ(Cycle(), TRUE) << Log() << Show();
  const std::string frames = pd_golden::Joined(FramesSinceMark());
  EXPECT_EQ(frames, Golden("trimmed.frames", frames));
  const std::string chip = ChipWrites();
  EXPECT_EQ(chip, Golden("trimmed.chip", chip));
  EXPECT_EQ(Log(), Golden("trimmed.log", Log()));
  const std::string image = Efuse();
  EXPECT_EQ(image, Golden("trimmed.efuse", image));
  EXPECT_FALSE(m_pane.ShownFail());
}

// With swap = "new" each verdict brings a fresh chip: every cycle programs
// one, with the same frames and the same writes.
TEST_F(SelvikDFlow, CycleAfterCycleEachFreshChipIsProgrammed) {
  std::string first;
  std::string firstWrites;
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    Mark();
    const size_t mark = LogMark();
    EXPECT_EQ(Cycle(), TRUE) << LogSince(mark);
    const std::string frames = pd_golden::Joined(FramesSinceMark());
    const std::string wrote = ChipWrites();
    if (n == 1) {
      first = frames;
      firstWrites = wrote;
    }
    EXPECT_EQ(frames, first);
    EXPECT_EQ(wrote, firstWrites);
    EXPECT_NE(LogSince(mark).find(L("write efuse valid bit pass!")), std::string::npos);
    EXPECT_TRUE(EfuseBlank()) << "the verdict swapped the chip\n" << Efuse();
  }
  EXPECT_EQ(m_flow->m_nPassCnt, 3);
}

// ---- one bench fault per failure ----

struct CycleFault {
  const char* name;
  std::string chip = {};                  // preset text after the bench's
  std::vector<std::string> bench = {};    // kiv-bench words once the slot has its hub
  std::function<void(kiv::test::SettingsGuard&)> settings = {};
  std::string line = {};      // the step's own detail line
  std::string failText = {};  // the cycle's failure text
  int errType = 0;
  std::vector<Counter> counters = {};
  bool efuseWritten = false;  // the failure comes after the efuse was burned
};

void PrintTo(const CycleFault& f, std::ostream* os) { *os << f.name; }

std::string Dut(const std::string& keys) { return "\n[[pd]]\nname = \"dut\"\n" + keys; }

const Frames kFailEnd = [] {
  Frames f = quorin_test::kFailHandshake;
  Append(f, quorin_test::kResetPwr);
  return f;
}();

class SelvikDFault : public SelvikDFlow, public ::testing::WithParamInterface<CycleFault> {};

TEST_P(SelvikDFault, FailsTheCycleWithItsLineErrorTypeCountersAndFailHandshake) {
  const CycleFault& f = GetParam();
  ASSERT_NO_FATAL_FAILURE(UseSelvikD(kSameChip + f.chip));
  if (f.settings) f.settings(m_settings);
  m_beforeTest = f.bench;
  Mark();
  EXPECT_EQ(Cycle(), FALSE);
  ExpectFailedCycle(
      {.lines = {L(f.line)}, .failText = f.failText, .errType = f.errType, .counters = f.counters, .tail = kFailEnd});
  if (!f.efuseWritten) {
    EXPECT_TRUE(EfuseBlank()) << "a calibration failure burns nothing";
  }
}

void FtOneFail(CycleFault& f) {
  f.failText = "Check SelvikD Ft1 Fail";
  f.counters = {Counter::kFt1};
}

CycleFault Ft1(CycleFault f) {
  FtOneFail(f);
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SelvikDFault,
    ::testing::Values(
        CycleFault{.name = "ChipAtNoCandidate",
                   .bench = {"fault add hub QvHub_SmbusVdCmdEnable2 fail"},
                   .line = "<- CFt2_SelvikA::MP_Check_Smbus, ret = 0x0",
                   .failText = "Check Smbus Fail "},
        CycleFault{.name = "TpcStateMachineNotDisabled",
                   .bench = {"fault add hub QvHub_SmbusWriteMemory fail addr=0xC184:0xC184"},
                   .line = "Sys Disable TPC State Machine Fail: Qk_SmBus_WriteMem 0x0 to 0xc184 fail",
                   .failText = "Init SelvikD Fail"},
        CycleFault{.name = "CommandRegisterUnreadable",
                   .bench = {"fault add hub QvHub_SmbusReadMemory fail addr=0xDF08:0xDF08"},
                   .line = "Init ZELSelvikD Fail: Qk_SmBus_ReadMem from 0xdf08 fail",
                   .failText = "Init SelvikD Fail"},
        CycleFault{.name = "PackageOfAnotherModel",
                   .chip = Dut("package = 0x06\n"),
                   .line = "Check IC Info Fail: Status[7] is 0x6, not Match to SelvikD",
                   .failText = "Check IC Info Fail",
                   .errType = Ft2ErrType::kICInfo,
                   .counters = {Counter::kICInfo}},
        // The package is compared as written, as QuorinB's is.
        CycleFault{.name = "PackageInLowerCase",
                   .settings = [](kiv::test::SettingsGuard& s) {
                     s.Set(&CUserIni::m_strFT2ICPackage, std::string("selvikd"));
                   },
                   .line = "Check IC Info Fail: not Support package(selvikd)",
                   .failText = "Check IC Info Fail",
                   .errType = Ft2ErrType::kICInfo,
                   .counters = {Counter::kICInfo}},
        CycleFault{.name = "VersionD",
                   .settings = [](kiv::test::SettingsGuard& s) {
                     s.Set(&CUserIni::m_strFT2ICVersion, std::string("d"));
                   },
                   .line = "Check IC Info Fail: not Support Version(d)",
                   .failText = "Check IC Info Fail",
                   .errType = Ft2ErrType::kICInfo,
                   .counters = {Counter::kICInfo}},
        CycleFault{.name = "VersionOfAnotherSilicon",
                   .settings = [](kiv::test::SettingsGuard& s) {
                     s.Set(&CUserIni::m_strFT2ICVersion, std::string("c"));
                   },
                   .line = "Check IC Info Fail: Status[2] is 0x1, not Match to Version C",
                   .failText = "Check IC Info Fail",
                   .errType = Ft2ErrType::kICInfo,
                   .counters = {Counter::kICInfo}},
        // RatioA = 800000 / (high - low) at 1053 uV a code: 1052, below 0x041D.
        Ft1({.name = "AdcSlopeTooSteep",
             .chip = Dut("adc_slope_uv = 1053\n"),
             .line = "internal adc calib fail!"}),
        Ft1({.name = "AdcOffsetTooLarge",
             .chip = Dut("adc_offset_uv = 101000\n"),
             .line = "adc ratio b calib fail!"}),
        Ft1({.name = "Cc1RdOutOfReach",
             .chip = Dut("rd_error_pm = [500, 0]\n"),
             .line = "cc1 rd calib fail!"}),
        Ft1({.name = "Cc2RdBelowItsWindow",
             .chip = Dut("rd_error_pm = [0, -120]\n"),
             .line = "cc2 rd test fail!"}),
        Ft1({.name = "FixtureAdcNeverDone",
             .chip = "\n[[fixture]]\ncom = 7\nadc_busy_queries = 255\n",
             .line = "I2C_Ad7994_Read for 5 Timeout"}),
        // A Vref word that cannot be read back fails the CC test: zeros would be burned.
        Ft1({.name = "CcVrefUnreadable",
             // The CC-detect calibration reads the word four times first.
             .bench = {"fault add hub QvHub_SmbusReadPhy fail addr=0x010A:0x010A skip=4"},
             .line = "Qk_SmBus_ReadPhy from addr(0x010a) fail"}),
        Ft1({.name = "EfuseUnwritable",
             .bench = {"fault add hub QvHub_SmbusWriteEfuse fail"},
             .line = "Write Efuse fail"}),
        Ft1({.name = "WrittenButNeverFinished",
             .chip = Dut("efuse = [0x71, 0x04]\n"),
             .line = "eFuse Data Writed before & eFuse R/W Compare fail!",
             .efuseWritten = true}),
        Ft1({.name = "Damaged",
             .chip = Dut("efuse = [0x00, 0x00, 0x80]\n"),
             .line = "Bad eFuse!",
             .efuseWritten = true}),
        // A retested chip whose stored ratio A is 11 above this run's 0x04E2
        // (tolerance 10): the judge fails it and nothing is written.
        Ft1({.name = "RetestRatioAOutOfTolerance",
             .chip = Dut("efuse = [0x71, 0x04, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xED, 0x04, 0, 0, 0, 0, 0, 0, "
                         "0, 0x8C, 0xCC, 0x80, 0x8C]\n"),
             .line = "ADC Ratio A Tolerance judge fail!",
             .efuseWritten = true}),
        CycleFault{.name = "TenGMuxNeverDone",
                   .bench = {"fault add hub QvHub_ReadMem value value=0 addr=0xDF45:0xDF45"},
                   .line = "Check 10G 3:2 Mux Fail\r\n",
                   .failText = "Check SelvikD Ft2 Fail",
                   .errType = Ft2ErrType::k10GMux,
                   .counters = {Counter::k10GMux},
                   .efuseWritten = true},
        CycleFault{.name = "FlashIdOfAnotherPart",
                   .chip = Dut("mcm_flash_id = [0xC3, 0x00]\n"),
                   .line = "Check MCM Flash ID Fail: Invalid Flash ID 0xc3",
                   .failText = "Check SelvikD Ft2 Fail",
                   .errType = Ft2ErrType::kMCMFlashID,
                   .counters = {Counter::kMCMID},
                   .efuseWritten = true}),
    [](const ::testing::TestParamInfo<CycleFault>& p) { return std::string(p.param.name); });

// ---- a stop ----

// A stop asked while the calibration measures fails its step and burns nothing.
TEST_F(SelvikDFlow, AStopDuringTheCalibrationProgrammesNothing) {
  ASSERT_NO_FATAL_FAILURE(UseSelvikD(kSameChip));
  // The stop comes with the 0.2 V level of the VMON step.
  pd_flow_test::StopAtFrame stopper(m_coordinator, 0x05, 0xA8);
  SelvikD().UseLinks(&stopper, nullptr, nullptr);
  EXPECT_EQ(Cycle(), FALSE);
  const std::string log = Log();
  EXPECT_EQ(log.find("test Pass"), std::string::npos) << log;
  EXPECT_EQ(log.find("Write Efuse"), std::string::npos) << log;
  EXPECT_EQ(m_flow->m_nErrType, 0);
  SelvikD().UseLinks(nullptr, nullptr, nullptr);
  EXPECT_EQ(m_coordinator.m_bStop, 1) << "the stop point was reached";
  m_coordinator.m_bStop = 0;
  EXPECT_TRUE(EfuseBlank());
}

}  // namespace
