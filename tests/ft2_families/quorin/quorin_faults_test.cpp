// One bench fault per failure of a Quorin cycle, each judged at cycle level:
// its detail line, the items' failure line, the error type, the counter, the
// fail handshake and no pass; the same-error stop; and a stop during each
// long step, which ends the cycle without a pass or an error type.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ft2/ft2_counters.h"
#include "ft2_families/quorin/quorin_flow_fixture.h"

namespace quorin_test {
namespace {

using kiv::ft2::Counter;

struct CycleFault {
  const char* name;
  std::vector<std::string> bench = {};  // kiv-bench words once the slot has its hub
  std::function<void(kiv::test::SettingsGuard&)> settings = {};
  std::string line = {};      // the step's own detail line
  std::string failText = {};  // the items' failure text
  int errType = 0;
  std::vector<Counter> counters = {};  // each counted once, the others not at all
  int model = 0;  // of kModels
};

void PrintTo(const CycleFault& f, std::ostream* os) { *os << f.name; }

class QuorinFault : public QuorinFlow, public ::testing::WithParamInterface<CycleFault> {
 protected:
  void RunsAndFails(bool ownStepsOnly) {
    const CycleFault& f = GetParam();
    if (f.model != 0) {
      ASSERT_NO_FATAL_FAILURE(UseModel(kModels[f.model]));
    }
    if (ownStepsOnly) OnlyTheFlowsOwnSteps(m_settings);
    if (f.settings) f.settings(m_settings);
    m_beforeTest = f.bench;
    Mark();
    EXPECT_EQ(Cycle(), FALSE);
    Frames tail = kFailHandshake;
    Append(tail, kResetPwr);
    ExpectFailedCycle(
        {.lines = {L(f.line)}, .failText = f.failText, .errType = f.errType, .counters = f.counters, .tail = tail});
  }
};

// ---- the flow's own steps: the billboard ----

class QuorinBillboardFault : public QuorinFault {};

TEST_P(QuorinBillboardFault, FailsTheCycleWithItsLineErrorTypeAndFailHandshake) { RunsAndFails(true); }

INSTANTIATE_TEST_SUITE_P(
    Faults, QuorinBillboardFault,
    ::testing::Values(
        CycleFault{.name = "BillboardNeverComes",
                   .bench = {"fault add bb billboard.attach never"},
                   .line = "Polling Bill Board Device Timeout",
                   .failText = "Polling Bill Board device Fail",
                   .errType = Ft2ErrType::kBillBoard},
        // Bit 0 alone is not enough: the wait wants bits 0 and 1.
        CycleFault{.name = "PortStatusWithOneBit",
                   .bench = {"fault add hub QvHub_ReadMem value value=1 addr=0x8106:0x8106"},
                   .line = "Polling Bill Board Device Timeout",
                   .failText = "Polling Bill Board device Fail",
                   .errType = Ft2ErrType::kBillBoard},
        CycleFault{.name = "PortStatusUnreadable",
                   .bench = {"fault add hub QvHub_ReadMem fail addr=0x8106:0x8106"},
                   .line = "Polling Bill Board Device: QK_ReadMem from addr(0x8106) Fail",
                   .failText = "Polling Bill Board device Fail",
                   .errType = Ft2ErrType::kBillBoard},
        CycleFault{.name = "BillboardDoesNotOpen",
                   .bench = {"fault add bb QvDummy_Open fail"},
                   .line = "Open Bill Board Fail: Open Bill Board Device Timeout",
                   .failText = "Open Bill Board device Fail",
                   .errType = Ft2ErrType::kNone},
        CycleFault{.name = "VendorCommandNeverEnabled",
                   .bench = {"fault add bb QvDummy_VdCmdEnable fail"},
                   .line = "Open Bill Board Fail: Enable Bill Board VdCmd Fail",
                   .failText = "Open Bill Board device Fail",
                   .errType = Ft2ErrType::kNone}),
    [](const ::testing::TestParamInfo<CycleFault>& p) { return std::string(p.param.name); });

// ---- every step on: the steps of the cycle after the billboard ----

class QuorinCycleFault : public QuorinFault {};

TEST_P(QuorinCycleFault, FailsTheCycleWithItsLineErrorTypeCounterAndFailHandshake) { RunsAndFails(false); }

INSTANTIATE_TEST_SUITE_P(
    Faults, QuorinCycleFault,
    ::testing::Values(
        CycleFault{.name = "PackageOfAnotherModel",
                   .settings = [](kiv::test::SettingsGuard& s) { s.Set(&CUserIni::m_strFT2ICPackage, std::string("QuorinE")); },
                   .line = "Check IC Info Fail: Status[7] is 0x6, not Match to QuorinF",
                   .failText = "Check IC Info Fail",
                   .errType = Ft2ErrType::kICInfo,
                   .counters = {Counter::kICInfo}},
        CycleFault{.name = "OperationCurrentBelowItsLimit",
                   .settings = [](kiv::test::SettingsGuard& s) { s.Set(&CUserIni::m_iFT2OperationLimitDown, 1); },
                   .line = "Operation Current Test Fail: iVcsa value fail",
                   .failText = "Check Operation Current Fail",
                   .errType = Ft2ErrType::kOperationCurrent},
        CycleFault{.name = "PatternOneNotAcknowledged",
                   .bench = {"fault add dut pd.ack never addr=1"},
                   .line = "Check Ft1 Pattern 1 Fail, and Elapsed ###.### s\r\n",
                   .failText = "Check QuorinA Ft1 Fail",
                   .errType = Ft2ErrType::kFirstPattern,
                   .counters = {Counter::kFt1, Counter::kPattern1}},
        CycleFault{.name = "PatternFifteenNotAcknowledged",
                   .bench = {"fault add dut pd.ack never addr=15"},
                   .line = "Check Ft1 Pattern 15 Fail, and Elapsed ###.### s\r\n",
                   .failText = "Check QuorinA Ft1 Fail",
                   .errType = Ft2ErrType::kLastPattern,
                   .counters = {Counter::kFt1, Counter::kPattern15}},
        CycleFault{.name = "PdMessageNeverCompletes",
                   .bench = {"fault add dut pd.message never"},
                   .line = "Ft1 PD Message Test fail: polling ack bit fail",
                   .failText = "Check QuorinA PD Message Test Fail",
                   .errType = Ft2ErrType::kPDMessage},
        CycleFault{.name = "PdIdleCurrentBelowItsLimit",
                   .settings = [](kiv::test::SettingsGuard& s) { s.Set(&CUserIni::m_iFT2PDIdleLimitDown, 1); },
                   .line = "PD Idle Current Test Fail: iVcsa value fail",
                   .failText = "Check PD Idle Current Fail",
                   .errType = Ft2ErrType::kPDIdleCurrent},
        CycleFault{.name = "TenGMuxFailBit",
                   // A result poll that fails prints nothing of its own.
                   .bench = {"fault add hub mux.10g value value=1 addr=0x81"},
                   .line = "Check 10G 3:2 Mux Fail\r\n",
                   .failText = "Check QuorinA Ft2 Fail",
                   .errType = Ft2ErrType::k10GMux,
                   .counters = {Counter::k10GMux}},
        CycleFault{.name = "AuxReaderNeverComes",
                   .bench = {"fault add aux_reader reader.attach never"},
                   .line = "Check Aux Mux Fail: Positive plug Test polling device connected Fail",
                   .failText = "Check QuorinA Ft2 Fail",
                   .errType = Ft2ErrType::kAuxMux,
                   .counters = {Counter::kAuxMux}},
        CycleFault{.name = "HsReaderNeverComes",
                   .bench = {"fault add hs_reader reader.attach never"},
                   .line = "Check HS Mux Fail: Positive plug Test polling device connected Fail",
                   .failText = "Check QuorinA Ft2 Fail",
                   .errType = Ft2ErrType::kHighSpeedMux,
                   .counters = {Counter::kHSMux}},
        CycleFault{.name = "McmFlashIdOfAnotherPart",
                   .settings = [](kiv::test::SettingsGuard& s) { s.Set(&CUserIni::m_iFT2MCMFlashPID, 0x16); },
                   .line = "Check MCM Flash ID Fail: Invalid Flash ID 0xc2  0x15",
                   .failText = "Check QuorinA Ft2 Fail",
                   .errType = Ft2ErrType::kMCMFlashID,
                   .counters = {Counter::kMCMID}},
        CycleFault{.name = "McmFlashIdNeverRead",
                   .bench = {"fault add hub mailbox never"},
                   .line = "Check MCM Flash ID Fail: Get Flash ID failed",
                   .failText = "Check QuorinA Ft2 Fail",
                   .errType = Ft2ErrType::kMCMFlashID,
                   .counters = {Counter::kMCMID}},
        // QuorinF's own 10G check: its second pattern's result fails the item.
        CycleFault{.name = "QuorinFSecondTenGPattern",
                   .bench = {"fault add hub mux.10g value value=2 addr=0x82"},
                   .line = "Check 10G 3:2 Mux Fail\r\n",
                   .failText = "Check QuorinF Ft2 Fail",
                   .errType = Ft2ErrType::k10GMux,
                   .counters = {Counter::k10GMux},
                   .model = 2}),
    [](const ::testing::TestParamInfo<CycleFault>& p) { return std::string(p.param.name); });

// ---- the same-error stop ----

TEST_F(QuorinFlow, ABillboardThatNeverComesRepeatsItsErrorTypeUntilTheSlotStops) {
  OnlyTheFlowsOwnSteps(m_settings);
  ExpectErrorTypeRepeatedUntilTheSlotStops("fault add bb billboard.attach never", Ft2ErrType::kBillBoard);
}

// ---- a stop during a long step ----

struct StopPoint {
  const char* name;
  BYTE reg;  // the stop is asked when the flow writes this frame
  BYTE value;
  int nth;
  bool ownStepsOnly;
};

void PrintTo(const StopPoint& p, std::ostream* os) { *os << p.name; }

class QuorinStop : public QuorinFlow, public ::testing::WithParamInterface<StopPoint> {};

// Wherever the stop comes, the cycle is cancelled: no line of the step it cut
// short, nothing counted against the chip, the fail verdict still sent.
TEST_P(QuorinStop, CancelsTheCycleWithTheFailVerdictAndNoFailureOfTheChip) {
  const StopPoint& p = GetParam();
  if (p.ownStepsOnly) OnlyTheFlowsOwnSteps(m_settings);
  StopAtFrame stop(m_coordinator, p.reg, p.value, p.nth);
  Flow().UseLinks(&stop, nullptr, nullptr);
  Mark();
  EXPECT_EQ(Cycle(), FALSE);
  Flow().UseLinks(nullptr, nullptr, nullptr);
  Frames failEnd = kFailHandshake;
  Append(failEnd, kResetPwr);
  ExpectCancelledCycle(failEnd);
  // The next cycle passes again.
  if (p.ownStepsOnly) {
    EXPECT_EQ(Cycle(), TRUE) << Log();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stops, QuorinStop,
    ::testing::Values(
        StopPoint{.name = "BillboardWait", .reg = 0x01, .value = 0x01, .nth = 1, .ownStepsOnly = true},
        StopPoint{.name = "OperationCurrent", .reg = 0x10, .value = 0x03, .nth = 1, .ownStepsOnly = false},
        // Pattern 7's supply set-up, the first level of the VCC source.
        StopPoint{.name = "PatternLoop", .reg = 0x21, .value = 0xC2, .nth = 1, .ownStepsOnly = false},
        StopPoint{.name = "CcDetect", .reg = 0x21, .value = 0x90, .nth = 1, .ownStepsOnly = false},
        StopPoint{.name = "PdMessage", .reg = 0x06, .value = 0xFB, .nth = 1, .ownStepsOnly = false},
        // The HighSpeed mux check's own fixture lines.
        StopPoint{.name = "HighSpeedMux", .reg = 0x0A, .value = 0xDE, .nth = 1, .ownStepsOnly = false},
        StopPoint{.name = "McmFlashId", .reg = 0x06, .value = 0xBF, .nth = 1, .ownStepsOnly = false}),
    [](const ::testing::TestParamInfo<StopPoint>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace quorin_test
