// One bench fault per failure of a Selvik cycle, each judged at cycle
// level: its detail line, the items' failure line, the error type, the
// counters, the fail handshake and no pass; the same-error stop; and a stop
// during each long step, which ends the cycle without a pass or an error type.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ft2/ft2_counters.h"
#include "ft2_families/selvik/selvik_flow_fixture.h"

namespace selvik_test {
namespace {

using kiv::ft2::Counter;
using pd_flow_test::L;
using pd_flow_test::StopAtFrame;

struct CycleFault {
  const char* name;
  const Site* site = &kSites[0];
  std::vector<std::string> bench = {};  // kiv-bench words once the slot has its hub
  std::function<void(kiv::test::SettingsGuard&)> settings = {};
  std::string line = {};      // the step's own detail line
  std::string failText = {};  // the cycle's failure text
  std::string itemText = {};  // the failing Ft2 item's own text, if any
  int errType = 0;
  std::vector<Counter> counters = {};
};

void PrintTo(const CycleFault& f, std::ostream* os) { *os << f.name; }

void Ft1Off(kiv::test::SettingsGuard& s) { s.Set(&CUserIni::m_bFT2CheckFT1, 0); }

const Frames kFailEnd = [] {
  Frames f = quorin_test::kFailHandshake;
  Append(f, quorin_test::kResetPwr);
  return f;
}();

class SelvikFault : public SelvikFlow, public ::testing::WithParamInterface<CycleFault> {};

TEST_P(SelvikFault, FailsTheCycleWithItsLineErrorTypeCountersAndFailHandshake) {
  const CycleFault& f = GetParam();
  ASSERT_NO_FATAL_FAILURE(UseSite(*f.site));
  if (f.settings) f.settings(m_settings);
  m_beforeTest = f.bench;
  Mark();
  EXPECT_EQ(Cycle(), FALSE);
  std::vector<std::string> lines = {L(f.line)};
  if (!f.itemText.empty()) {
    lines.push_back(L(f.itemText + "\r\n"));
    EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, f.itemText + "\n"));
  }
  ExpectFailedCycle(
      {.lines = lines, .failText = f.failText, .errType = f.errType, .counters = f.counters, .tail = kFailEnd});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SelvikFault,
    ::testing::Values(
        // 0x8106 shows the billboard, but 0x8107 never says high speed.
        CycleFault{.name = "BillboardNotHighSpeed",
                   .bench = {"fault add hub QvHub_ReadMem value value=0 addr=0x8107:0x8107"},
                   .line = "Polling Bill Board Device Timeout",
                   .failText = "Polling Bill Board device Fail",
                   .errType = Ft2ErrType::kBillBoard},
        // A failed read of 0x8107 does not end the wait: its time-out does.
        CycleFault{.name = "BillboardSpeedUnreadable",
                   .bench = {"fault add hub QvHub_ReadMem fail addr=0x8107:0x8107"},
                   .line = "Polling Bill Board Device: QK_ReadMem from addr(0x8107) Fail",
                   .failText = "Polling Bill Board device Fail",
                   .errType = Ft2ErrType::kBillBoard},
        CycleFault{.name = "PackageOfAnotherModel",
                   .settings = [](kiv::test::SettingsGuard& s) {
                     s.Set(&CUserIni::m_strFT2ICPackage, std::string("SelvikB"));
                   },
                   .line = "Check IC Info Fail: Status[7] is 0x6, not Match to SelvikB",
                   .failText = "Check IC Info Fail",
                   .errType = Ft2ErrType::kICInfo,
                   .counters = {Counter::kICInfo}},
        CycleFault{.name = "VersionNotSupported",
                   .settings = [](kiv::test::SettingsGuard& s) {
                     s.Set(&CUserIni::m_strFT2ICVersion, std::string("F"));
                   },
                   .line = "Check IC Info Fail: not Support Version(f)",
                   .failText = "Check IC Info Fail",
                   .errType = Ft2ErrType::kICInfo,
                   .counters = {Counter::kICInfo}},
        CycleFault{.name = "PidOfAnotherModel",
                   .site = &kSites[2],
                   .settings = [](kiv::test::SettingsGuard& s) {
                     s.Set(&CUserIni::m_strFT2ICPid, std::string("SelvikD"));
                   },
                   .line = "Check IC Info Fail: PID is 0xb6c5, not Match to SelvikD",
                   .failText = "Check IC Info Fail",
                   .errType = Ft2ErrType::kICInfo,
                   .counters = {Counter::kICInfo}},
        CycleFault{.name = "Pattern4NeverAcknowledged",
                   .bench = {"fault add dut pd.ack never addr=4"},
                   .line = "Check Ft1 Pattern 4 Fail, and Elapsed ###.### s\r\n",
                   .failText = "Check SelvikA Ft1 Fail",
                   .errType = Ft2ErrType::kFirstPattern + 3,
                   .counters = {kiv::ft2::PatternCounter(4), Counter::kFt1}},
        CycleFault{.name = "Pattern8NeverAcknowledged",
                   .site = &kSites[1],
                   .bench = {"fault add dut pd.ack never addr=8"},
                   .line = "Check Ft1 Pattern 8 Fail, and Elapsed ###.### s\r\n",
                   .failText = "Check SelvikA Ft1 Fail",
                   .errType = Ft2ErrType::kFirstPattern + 7,
                   .counters = {kiv::ft2::PatternCounter(8), Counter::kFt1}},
        // The fixture's supply never settles for pattern 7's level.
        CycleFault{.name = "Pattern7SupplyNeverSettles",
                   .bench = {"fault add * fixture.answer value value=1 addr=0x20"},
                   .line = "MP Ft1 CheckPattern7 Fail: polling step 1 value timeout",
                   .failText = "Check SelvikA Ft1 Fail",
                   .errType = Ft2ErrType::kFirstPattern + 6,
                   .counters = {kiv::ft2::PatternCounter(7), Counter::kFt1}},
        // No candidate answers: only the MCM step fails (the Ft1 step, which
        // would meet the same chip first, off).
        CycleFault{.name = "ChipAtNoCandidate",
                   .bench = {"fault add hub QvHub_SmbusVdCmdEnable2 fail"},
                   .settings = Ft1Off,
                   .line = "Check MCM Flash ID Fail: Check smbus failed",
                   .failText = "Check SelvikA Ft2 Fail",
                   .itemText = "Polling Check MCM Flash ID Fail",
                   .errType = Ft2ErrType::kMCMFlashID,
                   .counters = {Counter::kMCMID}},
        CycleFault{.name = "FlashIdUnanswered",
                   .site = &kSites[2],
                   .bench = {"fault add hub mailbox never"},
                   .line = "Check MCM Flash ID Fail: Get Flash ID failed",
                   .failText = "Check SelvikA Ft2 Fail",
                   .itemText = "Polling Check MCM Flash ID Fail",
                   .errType = Ft2ErrType::kMCMFlashID,
                   .counters = {Counter::kMCMID}},
        CycleFault{.name = "FlashIdSecondByteDiffers",
                   .settings = [](kiv::test::SettingsGuard& s) { s.Set(&CUserIni::m_iFT2MCMFlashPID, 0x16); },
                   .line = "Check MCM Flash ID Fail: Invalid Flash ID 0xc2",
                   .failText = "Check SelvikA Ft2 Fail",
                   .itemText = "Polling Check MCM Flash ID Fail",
                   .errType = Ft2ErrType::kMCMFlashID,
                   .counters = {Counter::kMCMID}},
        // SelvikB's two-pattern check: the first pattern's four words pass,
        // the second's first word fails.
        CycleFault{.name = "SelvikB10GSecondPatternFails",
                   .site = &kSites[1],
                   .bench = {"fault add hub QvHub_SmbusWritePhy fail skip=4 count=1"},
                   .settings = Ft1Off,
                   .line = "Check 10G Mux Fail: Positive USB DSP2 fail",
                   .failText = "Check SelvikA Ft2 Fail",
                   .itemText = "Check 10G 3:2 Mux Fail",
                   .errType = Ft2ErrType::k10GMux,
                   .counters = {Counter::k10GMux}},
        // After its two patterns (eight words) SelvikB clears the route: the
        // ninth write, where the family's check would write its third pattern.
        CycleFault{.name = "SelvikB10GRouteNotCleared",
                   .site = &kSites[1],
                   .bench = {"fault add hub QvHub_SmbusWritePhy fail skip=8 count=1"},
                   .settings = Ft1Off,
                   .line = "Check 10G MUX Fail: SmBus_WritePhy 0x0000 to addr(0x0162) Fail",
                   .failText = "Check SelvikA Ft2 Fail",
                   .itemText = "Check 10G 3:2 Mux Fail",
                   .errType = Ft2ErrType::k10GMux,
                   .counters = {Counter::k10GMux}}),
    [](const ::testing::TestParamInfo<CycleFault>& p) { return std::string(p.param.name); });

// ---- the same-error stop ----

TEST_F(SelvikFlow, ABillboardThatIsNeverHighSpeedRepeatsItsErrorTypeUntilTheSlotStops) {
  quorin_test::OnlyTheFlowsOwnSteps(m_settings);
  ExpectErrorTypeRepeatedUntilTheSlotStops("fault add hub QvHub_ReadMem value value=0 addr=0x8107:0x8107",
                                           Ft2ErrType::kBillBoard);
}

// ---- a stop during a long step ----

struct StopPoint {
  const char* name;
  BYTE reg;  // the stop is asked when the flow writes this frame
  BYTE value;
  int nth;
};

void PrintTo(const StopPoint& p, std::ostream* os) { *os << p.name; }

class SelvikStop : public SelvikFlow, public ::testing::WithParamInterface<StopPoint> {};

TEST_P(SelvikStop, EndsTheCycleWithoutAPassOrAnErrorTypeAndTheNextCyclePasses) {
  const StopPoint& p = GetParam();
  StopAtFrame stop(m_coordinator, p.reg, p.value, p.nth);
  Selvik().UseLinks(&stop, nullptr, nullptr);
  Mark();
  EXPECT_EQ(Cycle(), FALSE);
  Selvik().UseLinks(nullptr, nullptr, nullptr);
  ExpectCancelledCycle(kFailEnd);
  EXPECT_EQ(Cycle(), TRUE) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Stops, SelvikStop,
    ::testing::Values(
        // The DUT's power-on: the billboard wait sees the stop at once.
        StopPoint{.name = "BillboardWait", .reg = 0x01, .value = 0x01, .nth = 1},
        // Pattern 4's first relay, before its request and poll.
        StopPoint{.name = "PatternLoop", .reg = 0x0A, .value = 0xD5, .nth = 2},
        // The PD message test's lines, before its power cycle and billboard.
        StopPoint{.name = "PdMessage", .reg = 0x06, .value = 0xFB, .nth = 1},
        // The HighSpeed mux's lines, inside the Ft2 items.
        StopPoint{.name = "Ft2Items", .reg = 0x0A, .value = 0xDE, .nth = 1}),
    [](const ::testing::TestParamInfo<StopPoint>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace selvik_test
