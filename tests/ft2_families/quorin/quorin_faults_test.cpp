// One bench fault per failure of a Quorin cycle, each judged at cycle level:
// its detail line, the items' failure line, the error type, the counter, the
// fail handshake and no pass; the same-error stop; and a stop during each
// long step, which ends the cycle without a pass or an error type.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ft2/ft2_counters.h"
#include "ft2_families/quorin/quorin_flow_fixture.h"

namespace {

using namespace quorin_test;
using kiv::ft2::Counter;

struct CycleFault {
  const char* name;
  std::vector<std::string> bench = {};  // kiv-bench words once the slot has its hub
  std::function<void(kiv::test::SettingsGuard&)> settings = {};
  std::string line = {};      // the step's own detail line
  std::string failText = {};  // the items' failure text
  int errType = 0;
  std::optional<Counter> counter = {};
};

void PrintTo(const CycleFault& f, std::ostream* os) { *os << f.name; }

class QuorinFault : public QuorinFlow, public ::testing::WithParamInterface<CycleFault> {
 protected:
  void RunsAndFails(bool ownStepsOnly) {
    const CycleFault& f = GetParam();
    if (ownStepsOnly) OnlyTheFlowsOwnSteps(m_settings);
    if (f.settings) f.settings(m_settings);
    m_beforeTest = f.bench;
    Mark();
    EXPECT_EQ(Cycle(), FALSE);
    const std::string log = Log();
    EXPECT_NE(log.find(L(f.line)), std::string::npos) << log;
    EXPECT_NE(log.find(L("1(th) test fail: " + f.failText + "\r\n")), std::string::npos) << log;
    EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, f.failText + "\n"));
    EXPECT_EQ(m_flow->m_nErrType, f.errType);
    for (const kiv::ft2::CounterName& c : kiv::ft2::kCounterNames) {
      EXPECT_EQ(m_flow->m_Counts[c.counter], f.counter == c.counter ? 1 : 0) << c.name;
    }
    EXPECT_EQ(m_flow->m_nPassCnt, 0);
    const Frames frames = FramesSinceMark();
    ASSERT_GE(frames.size(), kFailHandshake.size() + kResetPwr.size());
    Frames tail(frames.end() - static_cast<long>(kFailHandshake.size() + kResetPwr.size()), frames.end());
    Frames want = kFailHandshake;
    Append(want, kResetPwr);
    EXPECT_EQ(tail, want);
    EXPECT_EQ(log.find("test Pass"), std::string::npos);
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

// ---- the same-error stop ----

TEST_F(QuorinFlow, ABillboardThatNeverComesRepeatsItsErrorTypeUntilTheSlotStops) {
  OnlyTheFlowsOwnSteps(m_settings);
  m_settings.Set(&CUserIni::m_iFT2SameErrorRepeatCountInSuccession, 2);
  Bench("fault add bb billboard.attach never");
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Cycle(), FALSE);
    EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::kBillBoard);
    EXPECT_EQ(m_flow->m_nErrRepeatCnt, n - 1);
    EXPECT_EQ(m_flow->ErrorRepeatLimitReached(), n == 3);
  }
  // A pass ends the run of equal errors.
  Bench("fault clear");
  EXPECT_EQ(Cycle(), TRUE) << Log();
  EXPECT_EQ(m_flow->m_nErrRepeatCnt, 0);
  EXPECT_FALSE(m_flow->ErrorRepeatLimitReached());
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

TEST_P(QuorinStop, EndsTheCycleWithoutAPassOrAnErrorType) {
  const StopPoint& p = GetParam();
  if (p.ownStepsOnly) OnlyTheFlowsOwnSteps(m_settings);
  StopAtFrame stop(m_coordinator, p.reg, p.value, p.nth);
  Flow().UseLinks(&stop, nullptr, nullptr);
  Mark();
  EXPECT_EQ(Cycle(), FALSE);
  Flow().UseLinks(nullptr, nullptr, nullptr);
  EXPECT_EQ(m_coordinator.m_bStop, 1) << "the stop point was reached";
  m_coordinator.m_bStop = 0;
  EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::kNone);
  for (const kiv::ft2::CounterName& c : kiv::ft2::kCounterNames) EXPECT_EQ(m_flow->m_Counts[c.counter], 0) << c.name;
  EXPECT_EQ(m_flow->m_nPassCnt, 0);
  EXPECT_EQ(Log().find("test Pass"), std::string::npos) << Log();
  const Frames frames = FramesSinceMark();
  ASSERT_GE(frames.size(), kFailHandshake.size() + kResetPwr.size());
  EXPECT_EQ(Frames(frames.end() - static_cast<long>(kResetPwr.size() + kFailHandshake.size()),
                   frames.end() - static_cast<long>(kResetPwr.size())),
            kFailHandshake);
  // The next cycle passes again.
  if (p.ownStepsOnly) {
    EXPECT_EQ(Cycle(), TRUE) << Log();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stops, QuorinStop,
    ::testing::Values(
        // The billboard wait sees the stop at once and fails without a type.
        StopPoint{.name = "BillboardWait", .reg = 0x01, .value = 0x01, .nth = 1, .ownStepsOnly = true}),
    [](const ::testing::TestParamInfo<StopPoint>& p) { return std::string(p.param.name); });

}  // namespace
