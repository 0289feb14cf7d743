// Whole SelvikE cycles on the selvik_e bench, the fixture served by
// kiv-fixture on a pseudo-terminal, on the scaled clock: the good cycle
// golden (frames, writes to the chips and main log, times masked) cycle after
// cycle with the chip swapped at each verdict; one bench fault per failure of
// a cycle with its line, error type, counter, fail handshake and no pass; the
// same-error stop; and a stop in each long step.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ft2/ft2_counters.h"
#include "ft2_families/selvik/selvik_e_flow_fixture.h"

namespace selvik_e_test {
namespace {

using kiv::ft2::Counter;
using pd_flow_test::L;
using pd_flow_test::StopAtFrame;

std::string Golden(const std::string& kind, const std::string& actual) {
  return pd_golden::Golden("selvik", "SelvikE", kind, actual);
}

// The U2 reader arrives while the card-reader search polls for it: how many
// polls miss it is the scaled clock's to decide, like the times.
std::string WithoutReaderPolls(std::string log) {
  const std::string miss = L("In MP_FindSpecChild Fail: Cannot find specify port(1) child device");
  for (size_t at = log.find(miss); at != std::string::npos; at = log.find(miss, at)) log.erase(at, miss.size());
  return log;
}

// ---- the good cycle ----

// Every pattern, item and measurement on: three cycles, the chip swapped at
// each verdict. The frames are the same in each; the main log (times masked)
// grows by one cycle each.
TEST_F(SelvikEFlow, TheGoodCycleIsGoldenCycleAfterCycle) {
  std::string frames;
  std::string chip;
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    Mark();
    m_pane.writes.clear();
    EXPECT_EQ(Cycle(), TRUE) << Log() << Show();
    const Frames got = FramesSinceMark();
    if (n == 1) frames = Golden("frames", pd_golden::Joined(got));
    EXPECT_EQ(pd_golden::Joined(got), frames);
    const std::string wrote = ChipWrites();
    if (n == 1) chip = Golden("chip", wrote);
    EXPECT_EQ(wrote, chip);
    EXPECT_TRUE(Holds(got, kPassHandshake));
    EXPECT_FALSE(m_pane.ShownFail());
    EXPECT_TRUE(m_pane.Shown("\nFT2 SelvikE Testing\n"));
    EXPECT_TRUE(m_pane.Shown("Check Efuse PASS\n"));
    EXPECT_EQ(E().m_bySlaveAddr, 0xA4);
  }
  const std::string log = WithoutReaderPolls(Log());
  EXPECT_EQ(log, Golden("log", log));
  EXPECT_EQ(m_flow->m_nPassCnt, 3);
}

// The address the search found is kept from cycle to cycle. IC information
// is read before the search, at the address the flow holds (0xA4 at first).
TEST_F(SelvikEFlow, AChipAtTheLastCandidatePassesCycleAfterCycle) {
  ASSERT_NO_FATAL_FAILURE(UseChip("\n[[pd]]\nname = \"dut\"\nslave = 0xAA\n"));
  m_settings.Set(&CUserIni::m_bFT2CheckICInfo, 0);
  for (int n = 1; n <= 2; ++n) {
    EXPECT_EQ(Cycle(), TRUE) << Log();
    EXPECT_EQ(E().m_bySlaveAddr, 0xAA);
  }
  EXPECT_NE(Log().find(L("Check SMbus Pass: SlaveAddr is 0xaa")), std::string::npos);
}

// ---- one fault per failure ----

struct CycleFault {
  const char* name;
  std::string chip = {};                // preset text after the bench's
  std::vector<std::string> bench = {};  // kiv-bench words once the slot has its hub
  std::function<void(kiv::test::SettingsGuard&)> settings = {};
  std::string line = {};  // the step's own line; empty: it traces only
  std::string failText = {};
  int errType = 0;
  std::vector<Counter> counters = {};
};

void PrintTo(const CycleFault& f, std::ostream* os) { *os << f.name; }

class SelvikEFault : public SelvikEFlow, public ::testing::WithParamInterface<CycleFault> {};

TEST_P(SelvikEFault, FailsTheCycleWithItsLineErrorTypeCounterAndFailHandshake) {
  const CycleFault& f = GetParam();
  if (!f.chip.empty()) {
    ASSERT_NO_FATAL_FAILURE(UseChip("\n" + f.chip));
  }
  if (f.settings) f.settings(m_settings);
  m_beforeTest = f.bench;
  Mark();
  EXPECT_EQ(Cycle(), FALSE);
  ExpectFailedCycle({.lines = f.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{L(f.line)},
                     .failText = f.failText,
                     .errType = f.errType,
                     .counters = f.counters,
                     .tail = kFailEnd});
}

const std::string kDut = "[[pd]]\nname = \"dut\"\n";

// Only the steps before the search, and the search itself.
void NoSmbusStep(kiv::test::SettingsGuard& s) {
  s.Set(&CUserIni::m_bFT2CheckICInfo, 0);
  s.Set(&CUserIni::m_bFT2CheckEFUSE, 0);
  s.Set(&CUserIni::m_bFT2CheckFT1, 0);
  s.Set(&CUserIni::m_bFT2CheckMCMFlashID, 0);
  s.Set(&CUserIni::m_bFT2PDmessageTest, 0);
  s.Set(&CUserIni::m_bFT2Check10GMUX, 0);
  s.Set(&CUserIni::m_bFT2CheckAUXMUX, 0);
  s.Set(&CUserIni::m_bFT2CheckU2MUX, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SelvikEFault,
    ::testing::Values(
        CycleFault{.name = "BillboardAtFullSpeed",
                   .chip = "[[billboard]]\nname = \"bb\"\nspeed = \"full\"\n",
                   .line = "Polling Bill Board Device Timeout",
                   .failText = "Polling Bill Board device Fail",
                   .errType = Ft2ErrType::kBillBoard},
        CycleFault{.name = "ICStatusUnreadable",
                   .bench = {"fault add dut QvHub_SmbusGetICStatus2 fail"},
                   .line = "Check IC Info Fail: Get IC Status Fail",
                   .failText = "Check IC Info Fail",
                   .errType = Ft2ErrType::kICInfo,
                   .counters = {Counter::kICInfo}},
        CycleFault{.name = "AnotherPid",
                   .chip = kDut + "pid = 0xB6C1\n",
                   .line = "Check IC Info Fail: PID is 0xb6c1, not Match to SelvikE",
                   .failText = "Check IC Info Fail",
                   .errType = Ft2ErrType::kICInfo,
                   .counters = {Counter::kICInfo}},
        // The search runs whatever is on after it.
        CycleFault{.name = "NoCandidateAnswers",
                   .chip = kDut + "slave = 0xAC\n",
                   .settings = NoSmbusStep,
                   .line = "Check MCM Flash ID Fail: Check smbus failed",
                   .failText = "Check Smbus Fail "},
        CycleFault{.name = "EfuseNotEmpty",
                   .chip = kDut + "efuse = [0x00, 0x01]\n",
                   .line = "Efuse is not Empty\n",
                   .failText = "Check Efuse Fail"},
        CycleFault{.name = "EfuseSecondHalfUnreadable",
                   .bench = {"fault add dut QvHub_SmbusReadEfuse fail addr=40:40"},
                   .line = "Read Efuse2 failed\n",
                   .failText = "Check Efuse Fail"},
        CycleFault{.name = "PatternNotAcknowledged",
                   .bench = {"fault add dut pd.ack never addr=9:9"},
                   .line = "Ft1 Polling Pattern value Fail: Qk_SmbusReadMem return value is 0x49",
                   .failText = "Check SelvikE Ft1 Fail",
                   .errType = 12,
                   .counters = {Counter::kFt1, Counter::kPattern9}},
        CycleFault{.name = "PatternRegisterNeverReads",
                   .bench = {"fault add dut QvHub_SmbusReadMemory fail addr=0xDF32:0xDF32"},
                   .line = "Ft1 Polling Pattern value Fail: Qk_SmbusReadMem from 0xdf32 fail",
                   .failText = "Check SelvikE Ft1 Fail",
                   .errType = 4,
                   .counters = {Counter::kFt1, Counter::kPattern1}},
        CycleFault{.name = "AnotherFlashId",
                   .chip = kDut + "mcm_flash_id = [0xC3, 0x15]\n",
                   .line = "Check MCM Flash ID Fail: Invalid Flash ID 0xc3",
                   .failText = "Polling Check MCM Flash ID Fail",
                   .errType = Ft2ErrType::kMCMFlashID,
                   .counters = {Counter::kMCMID}},
        CycleFault{.name = "PdMessageOfPort1NeverDone",
                   .bench = {"fault add dut pd.message never addr=1:1"},
                   .failText = "Check SelvikE PD Message Test Fail",
                   .errType = Ft2ErrType::kPDMessage},
        CycleFault{.name = "TenGSecondRoutesPhyWord",
                   .bench = {"fault add dut QvHub_SmbusWritePhy fail skip=1 count=1 addr=0x3D3:0x3D3"},
                   .line = "Check 10G Mux Fail: Positive USB DSP2 fail",
                   .failText = "Check SelvikE Ft2 Fail",
                   .errType = Ft2ErrType::k10GMux,
                   .counters = {Counter::k10GMux}},
        CycleFault{.name = "AuxReaderMissing",
                   .bench = {"unplug aux_reader"},
                   .line = "Check Aux Mux Fail: Positive plug Test polling device connected Fail",
                   .failText = "Check SelvikE Ft2 Fail",
                   .errType = Ft2ErrType::kAuxMux,
                   .counters = {Counter::kAuxMux}},
        CycleFault{.name = "U2ReaderMissing",
                   .bench = {"unplug hs_reader"},
                   .line = "MP_Ft2_FindSpecChild Fail: Find port(1) with speed(2) Timeout(1000(ms))",
                   .failText = "Check SelvikE Ft2 Fail",
                   .errType = Ft2ErrType::kAuxMux,
                   .counters = {Counter::kAuxMux}}),
    [](const ::testing::TestParamInfo<CycleFault>& p) { return std::string(p.param.name); });

// The Ft2 item's own line names the mux item that failed.
TEST_F(SelvikEFlow, AU2FailureIsCountedAsAnAuxMuxFailureUnderTheU2ItemsText) {
  m_beforeTest = {"unplug hs_reader"};
  EXPECT_EQ(Cycle(), FALSE);
  EXPECT_NE(Log().find(L("Check U2 Mux Fail\r\n")), std::string::npos) << Log();
  EXPECT_NE(Log().find(L("Check Aux Mux PASS\r\n")), std::string::npos);
  EXPECT_EQ(m_flow->m_Counts[Counter::kAuxMux], 1);
}

// ---- the same-error stop ----

TEST_F(SelvikEFlow, APatternThatIsNeverAcknowledgedRepeatsItsErrorTypeUntilTheSlotStops) {
  ExpectErrorTypeRepeatedUntilTheSlotStops("fault add dut pd.ack never addr=2:2", 5);
}

// ---- a stop during a long step ----

struct StopPoint {
  const char* name;
  BYTE reg;  // the stop is asked when the flow writes this frame
  BYTE value;
  int nth;
};

void PrintTo(const StopPoint& p, std::ostream* os) { *os << p.name; }

class SelvikEStop : public SelvikEFlow, public ::testing::WithParamInterface<StopPoint> {};

TEST_P(SelvikEStop, CancelsTheCycleWithoutAPassAFailureOrAnErrorType) {
  const StopPoint& p = GetParam();
  StopAtFrame stop(m_coordinator, p.reg, p.value, p.nth);
  E().UseLinks(&stop, nullptr, nullptr);
  Mark();
  EXPECT_EQ(Cycle(), FALSE);
  E().UseLinks(nullptr, nullptr, nullptr);
  ExpectCancelledCycle(kFailEnd);
  // The Ft2 items never begin after a stop.
  EXPECT_EQ(Log().find("Begin to Check SelvikE Ft2"), std::string::npos);
  EXPECT_FALSE(Holds(FramesSinceMark(), kPassHandshake));
  // The next cycle passes again.
  EXPECT_EQ(Cycle(), TRUE) << Log();
}

INSTANTIATE_TEST_SUITE_P(Stops, SelvikEStop,
                         ::testing::Values(StopPoint{.name = "InTheLineDefaults", .reg = 0x07, .value = 0x51, .nth = 1},
                                           StopPoint{.name = "InTheFt1Patterns", .reg = 0x07, .value = 0x50, .nth = 1},
                                           StopPoint{.name = "InTheSecondPowerCycle", .reg = 0x01, .value = 0x01, .nth = 2},
                                           StopPoint{.name = "InThePdMessage", .reg = 0x07, .value = 0x55, .nth = 1}),
                         [](const ::testing::TestParamInfo<StopPoint>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace selvik_e_test
