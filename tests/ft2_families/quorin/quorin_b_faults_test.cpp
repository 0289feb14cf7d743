// One bench fault per failure of a QuorinB cycle, each judged at cycle level:
// the step's detail line, the items' failure line, the error type, the
// counter, the fail handshake and no pass, and whether the efuse was written
// at all (a failure before the efuse step must leave the one-time
// programmable efuse untouched); and a stop during the calibration, which
// programmes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ft2/ft2_counters.h"
#include "ft2_families/quorin/quorin_b_flow_fixture.h"

namespace quorin_b_test {
namespace {

using kiv::ft2::Counter;
using quorin_test::kFailHandshake;
using quorin_test::kResetPwr;

// A [[pd]] "dut" table after the preset's: the chip's analog part changed.
std::string Dut(const std::string& lines) { return "\n[[pd]]\nname = \"dut\"\n" + lines + "\n"; }

struct CycleFault {
  const char* name;
  std::vector<std::string> bench = {};  // kiv-bench words once the slot has its hub
  std::string preset = {};              // more preset text
  std::function<void(kiv::test::SettingsGuard&)> settings = {};
  std::string line = {};      // the step's own detail line
  std::string failText = {};  // the items' failure text
  int errType = 0;
  std::vector<Counter> counters = {};  // each counted once, the others not at all
  bool efuseWritten = false;           // the efuse step tried a write
};

void PrintTo(const CycleFault& f, std::ostream* os) { *os << f.name; }

class QuorinBFault : public QuorinBFlow, public ::testing::WithParamInterface<CycleFault> {};

TEST_P(QuorinBFault, FailsTheCycleWithItsLineErrorTypeAndFailHandshake) {
  const CycleFault& f = GetParam();
  if (!f.preset.empty()) {
    ASSERT_NO_FATAL_FAILURE(UseBench(f.preset));
  }
  if (f.settings) f.settings(m_settings);
  m_beforeTest = f.bench;
  Mark();
  EXPECT_EQ(Cycle(), FALSE);
  Frames tail = kFailHandshake;
  quorin_test::Append(tail, kResetPwr);
  ExpectFailedCycle(
      {.lines = {L(f.line)}, .failText = f.failText, .errType = f.errType, .counters = f.counters, .tail = tail});
  EXPECT_EQ(!m_watch.writes.empty(), f.efuseWritten) << ::testing::PrintToString(m_watch.writes);
}

const auto kFt1 = std::vector<Counter>{Counter::kFt1};
constexpr const char* kFt1Fail = "Check QuorinB Ft1 Fail";

INSTANTIATE_TEST_SUITE_P(
    Faults, QuorinBFault,
    ::testing::Values(
        // ---- before the calibration ----
        CycleFault{.name = "NoAddressAnswersAndTheFallbackReadFails",
                   .bench = {"fault add * QvHub_SmbusVdCmdEnable2 fail",
                             "fault add * QvHub_SmbusReadMemory fail addr=0xDA71:0xDA71"},
                   .line = "<- CFt2_QuorinB::MP_Check_Smbus, ret = 0x0",
                   .failText = "Check Smbus Fail "},
        CycleFault{.name = "ATpcRegisterWriteFails",
                   .bench = {"fault add * QvHub_SmbusWriteMemory fail addr=0xC18C:0xC18C"},
                   .line = "Sys Disable TPC State Machine Fail: Qk_SmBus_WriteMem 0x0 to 0xc18c fail",
                   .failText = "Init QuorinB Fail"},
        CycleFault{.name = "TheCommandRegisterCannotBeRead",
                   .bench = {"fault add * QvHub_SmbusReadMemory fail addr=0xDF08:0xDF08"},
                   .line = "Init ZELQuorinB Fail: Qk_SmBus_ReadMem from 0xdf08 fail",
                   .failText = "Init QuorinB Fail"},
        CycleFault{.name = "TheEfuseCannotBeRead",
                   .bench = {"fault add * QvHub_SmbusReadEfuse fail"},
                   .line = "MP_Check_Efuse_Valid : Read Efuse fail",
                   .failText = "Check Efuse Valid Fail "},
        CycleFault{.name = "NoIcStatus",
                   .bench = {"fault add * QvHub_SmbusGetICStatus2 fail"},
                   .line = "Check IC Info Fail: Get IC Status Fail",
                   .failText = "Check IC Info Fail",
                   .errType = Ft2ErrType::kICInfo,
                   .counters = {Counter::kICInfo}},
        CycleFault{.name = "AnotherPackage",
                   .preset = Dut("package = 0x04"),
                   .line = "Check IC Info Fail: Status[7] is 0x4, not Match to QuorinB",
                   .failText = "Check IC Info Fail",
                   .errType = Ft2ErrType::kICInfo,
                   .counters = {Counter::kICInfo}},
        CycleFault{.name = "AnotherVersion",
                   .settings = [](kiv::test::SettingsGuard& s) { s.Set(&CUserIni::m_strFT2ICVersion, std::string("b")); },
                   .line = "Check IC Info Fail: Status[2] is 0x0, not Match to Version B",
                   .failText = "Check IC Info Fail",
                   .errType = Ft2ErrType::kICInfo,
                   .counters = {Counter::kICInfo}},
        // The IC information wants the letter in lower case.
        CycleFault{.name = "AnUpperCaseVersion",
                   .settings = [](kiv::test::SettingsGuard& s) { s.Set(&CUserIni::m_strFT2ICVersion, std::string("A")); },
                   .line = "Check IC Info Fail: not Support Version(A)",
                   .failText = "Check IC Info Fail",
                   .errType = Ft2ErrType::kICInfo,
                   .counters = {Counter::kICInfo}},
        // ---- the calibration: nothing reaches the efuse ----
        CycleFault{.name = "VmonNotZeroAtZeroVolts",
                   .preset = Dut("vmon_zero_uv = 12000"),
                   .line = "ADC linear cannot match request, return fail\n",
                   .failText = kFt1Fail,
                   .errType = Ft2ErrType::Pattern(2),
                   .counters = kFt1},
        CycleFault{.name = "AdcOffsetTooNegative",
                   .preset = Dut("adc_offset_uv = -7000"),
                   .line = "code=0, calib fail!",
                   .failText = kFt1Fail,
                   .errType = Ft2ErrType::Pattern(2),
                   .counters = kFt1},
        CycleFault{.name = "AdcSlopeTooSteep",
                   .preset = Dut("adc_slope_uv = 1280"),
                   .line = "code=0x3FF, calib fail!",
                   .failText = kFt1Fail,
                   .errType = Ft2ErrType::Pattern(2),
                   .counters = kFt1},
        CycleFault{.name = "Cc1Rp12kBeyondItsTrim",
                   .preset = Dut("rp12k_error_pm = [250, 0]"),
                   .line = "Sys_Ft_RP_12K_Calib Fail: cc1 rp 12k calib fail!",
                   .failText = kFt1Fail,
                   .errType = Ft2ErrType::Pattern(3),
                   .counters = kFt1},
        CycleFault{.name = "Cc2Rp12kOutOfItsWindow",
                   .preset = Dut("rp12k_error_pm = [0, 250]"),
                   .line = "Sys_Ft_RP_12K_Calib Fail: cc2 rp 12k test fail!",
                   .failText = kFt1Fail,
                   .errType = Ft2ErrType::Pattern(3),
                   .counters = kFt1},
        CycleFault{.name = "Cc1RdLow",
                   .preset = Dut("rd_error_pm = [-40, 0]"),
                   .line = "cc1 rd calib fail!",
                   .failText = kFt1Fail,
                   .errType = Ft2ErrType::Pattern(3),
                   .counters = kFt1},
        CycleFault{.name = "LdoNeverReaches3V3",
                   .preset = Dut("ldo_uv = [3000000, 3040000, 3080000, 3120000]"),
                   .line = "LDO3V3 calibration fail!\n",
                   .failText = kFt1Fail,
                   .errType = Ft2ErrType::Pattern(4),
                   .counters = kFt1},
        // A CC-detect word that cannot be read back fails the CC test
        // rather than burn zeros (the CC-detect calibration reads it four times first).
        CycleFault{.name = "ACcDetectWordCannotBeReadBack",
                   .bench = {"fault add * QvHub_SmbusReadPhy fail skip=4 addr=0x010A:0x010A"},
                   .line = "Qk_SmBus_ReadPhy from addr(0x010a) fail",
                   .failText = kFt1Fail,
                   .errType = Ft2ErrType::Pattern(15),
                   .counters = kFt1},
        // ---- the efuse ----
        CycleFault{.name = "WrittenButNeverFinished",
                   .bench = {"set dut efuse.0=0x01"},
                   .line = "eFuse Data Writed before & eFuse R/W Compare fail!",
                   .failText = kFt1Fail,
                   .errType = Ft2ErrType::kEfuse,
                   .counters = kFt1},
        CycleFault{.name = "Damaged",
                   .bench = {"set dut efuse.2=0x80"},
                   .line = "Bad eFuse!",
                   .failText = kFt1Fail,
                   .errType = Ft2ErrType::kEfuse,
                   .counters = kFt1},
        CycleFault{.name = "AnOcpThresholdWithoutItsValidBit",
                   .bench = {"set dut efuse.1b=0x13"},
                   .line = "EFuse OCP Threshold FAIL, return directly\r\n",
                   .failText = kFt1Fail,
                   .errType = Ft2ErrType::kEfuse,
                   .counters = kFt1},
        CycleFault{.name = "TheImageWriteFails",
                   .bench = {"fault add * QvHub_SmbusWriteEfuse fail"},
                   .line = "Write Efuse fail",
                   .failText = kFt1Fail,
                   .errType = Ft2ErrType::kEfuse,
                   .counters = kFt1,
                   .efuseWritten = true},
        // ---- the Ft2 item ----
        CycleFault{.name = "TheSecondTenGPatternFails",
                   .bench = {"fault add hub mux.10g value value=2 addr=0x82"},
                   .line = "Check 10G 3:2 Mux Fail\r\n",
                   .failText = "Check QuorinB Ft2 Fail",
                   .errType = Ft2ErrType::k10GMux,
                   .counters = {Counter::k10GMux},
                   .efuseWritten = true}),
    [](const ::testing::TestParamInfo<CycleFault>& p) { return std::string(p.param.name); });

// ---- a stop during the calibration ----

struct StopPoint {
  const char* name;
  BYTE reg;  // the stop is asked when the flow writes this frame
  BYTE value;
  const char* line;  // the failure of the step that the stop cut short, which is not printed
};

void PrintTo(const StopPoint& p, std::ostream* os) { *os << p.name; }

class QuorinBStop : public QuorinBFlow, public ::testing::WithParamInterface<StopPoint> {};

TEST_P(QuorinBStop, CancelsTheCycleAndProgrammesNothing) {
  const StopPoint& p = GetParam();
  pd_flow_test::StopAtFrame stop(m_coordinator, p.reg, p.value);
  UseWatch(&stop);
  Mark();
  EXPECT_EQ(Cycle(), FALSE);
  UseWatch();
  Frames failEnd = quorin_test::kFailHandshake;
  quorin_test::Append(failEnd, quorin_test::kResetPwr);
  ExpectCancelledCycle(failEnd);
  EXPECT_EQ(Log().find(p.line), std::string::npos) << Log();
  EXPECT_TRUE(m_watch.writes.empty()) << ::testing::PrintToString(m_watch.writes);
  // The next cycle programmes the chip and passes.
  EXPECT_EQ(Cycle(), TRUE) << Log();
  EXPECT_FALSE(m_watch.writes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Stops, QuorinBStop,
    ::testing::Values(
        // The fixture ADC's wait for its conversion (the LDO reading first).
        StopPoint{.name = "FixtureAdcWait", .reg = 0x50, .value = 0x05,
                  .line = "Check Ft1 RP RD Calibration Fail"},
        // The Rp/Rd set-up's wait for 51.
        StopPoint{.name = "SetUpWait", .reg = 0x51, .value = 0x0A, .line = "Check Ft1 RP RD Calibration Fail"},
        // The CC test's VCC relay: the test runs on, the efuse step sees the
        // stop and writes nothing.
        StopPoint{.name = "CcTest", .reg = 0x05, .value = 0xF5, .line = "Check Ft1 Update Efuse Fail"}),
    [](const ::testing::TestParamInfo<StopPoint>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace quorin_b_test
