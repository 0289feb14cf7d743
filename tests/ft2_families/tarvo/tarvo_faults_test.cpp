// TarvoA cycles with every check on, one bench fault each: the failure's line
// in the main log, the run's failure line, its error type and counters, the
// fixture code, the fail verdict, and never a pass. Then the same-error stop,
// a stop during each long step, and the verdict that cannot be sent.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ft2_families/tarvo/tarvo_flow_fixture.h"

namespace tarvo_test {
namespace {

using kiv::ft2::Counter;

using Frames = std::vector<std::string>;

// The same twelve frames as kFailHandshake followed by kResetPwr in the fixture header: the query
// of register 01, the handshake lines, the fail verdict "W 01 02", then the four frames of the
// power reset. A change to either sequence there has to be made here too.
const Frames kFailTail = {"Q 01",    "W 0A FB", "W 09 00", "W 08 F9", "W 07 00", "W 06 FB",
                          "W 05 00", "W 01 02", "W 09 00", "W 0A DB", "W 07 08", "W 08 F7"};

// One row of the fault table. The rows use designated initializers, so they must name the fields
// in this order and may leave out those with a default: a row without counters expects none to
// move, and one without a code expects no code frame.
struct CycleFault {
  // Also becomes the test's name through the lambda at the end of the table, so it must be unique
  // there and hold only letters, digits and underscores.
  const char* name;
  std::vector<std::string> bench;  // kiv-bench words once the slot has its hub
  // Each entry has already been through L(), unlike failText, which is the bare text.
  std::vector<std::string> lines;  // in the main log, in this order
  std::string failText;            // of "1(th) test fail: %s"
  // A row may expect kNone and still be a failure: StartBitNeverRises fails the cycle with its
  // line and verdict but leaves no error type.
  int errType = 0;
  // A pattern failure moves two at least, kFt1 and the pattern's own; the IC info rows add kICInfo
  // as a third. The rows for the currents, the PD message and the start bit leave the list empty.
  std::vector<Counter> counters = {};  // each counted once, every other not at all
  // Only the low byte goes out in the frame: 0xFFDF is expected as "W 05 DF".
  std::optional<WORD> code = {};        // to fixture register 05 before the verdict
  int powerTestCnt = 1;            // 0 where the fault would fail the stress test first
  // Bit n switches pattern n on, so 0x8000 runs pattern 15 alone. The pattern 15 rows need that
  // where an earlier pattern would meet the same fault first.
  int patternMode = kAllPatterns;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in a
// failure message; without it the message would show the struct as raw bytes.
void PrintTo(const CycleFault& f, std::ostream* os) { *os << f.name; }

// Adds nothing to L(): it only marks, in the table, the lines that give a failure's detail.
std::string Fail(const std::string& text) { return L(text); }
// The elapsed time is matched in its masked form, since it differs from run to run: PatternFail(5)
// expects "Check Ft1 Pattern 5 Fail, and Elapsed ###.### s".
std::string PatternFail(int n) { return L(kiv::StrFormat("Check Ft1 Pattern %d Fail, and Elapsed ###.### s\r\n", n)); }

// TarvoFlow is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base. The model is not changed here, so the rows run
// on the fixture's first one, TarvoA, whose Ft2 step has all three mux checks; TarvoB has no Aux
// check and TarvoC none of the three.
class TarvoFault : public TarvoFlow, public ::testing::WithParamInterface<CycleFault> {};

TEST_P(TarvoFault, OneFaultFailsTheCycleWithItsLinesTypeCounterAndCode) {
  const CycleFault& f = GetParam();
  m_settings.Set(&CUserIni::m_iFT2PowerTestCnt, f.powerTestCnt);
  m_settings.Set(&CUserIni::m_iFT2CheckFT1PatternMode, f.patternMode);
  // Handed over rather than sent at once: the words name devices such as the hub and the DUT, so
  // they can take effect only when the cycle has them on the bench.
  m_beforeTest = f.bench;
  // Must come before the cycle, because FramesSinceMark() below is to cover this cycle and no
  // setup traffic.
  Mark();
  EXPECT_EQ(Cycle(), FALSE);
  Frames tail = kFailTail;
  // A fixture code goes out just before the verdict's query and is followed by FF on the same
  // register. For 0xFFDF the expected tail becomes "W 05 DF", "W 05 FF", "Q 01" and so on,
  // fourteen frames instead of twelve.
  if (f.code) tail.insert(tail.begin(), {kiv::StrFormat("W 05 %02X", *f.code & 0xFF), "W 05 FF"});
  ExpectFailedCycle(
      {.lines = f.lines, .failText = f.failText, .errType = f.errType, .counters = f.counters, .tail = tail});
  if (!f.code) {
    // The whole cycle is searched, not just its tail, so a code sent too early is caught as well.
    // The values cannot be confused with ordinary traffic: a good cycle writes FB, FA, CD, BD, ED,
    // F5, FF and 00 to register 05, but none of these four.
    const Frames frames = FramesSinceMark();
    for (const char* code : {"W 05 F7", "W 05 DF", "W 05 BF", "W 05 7F"}) {
      EXPECT_EQ(std::count(frames.begin(), frames.end(), code), 0) << code;
    }
  }
}

// The 10G check's failure bit ends it with no line of its own.
std::string Begin10G() { return L("Begin to Check 10G 3:2 Mux"); }

// These three texts are shared by several rows: the run's failure line names only the step that
// failed, and the row's own lines tell the causes apart.
const std::string kOperation = "Check Operation Current Fail";
const std::string kFt1 = "Check TarvoA Ft1 Fail";
const std::string kFt2 = "Check TarvoA Ft2 Fail";

// A fault hits the first step that uses its address, so the order of the cycle decides what a row
// tests. Registers 11 and 12 are read once each for the operation current and again for the PD
// idle current: skip=2 lets the first pair through and spoils the second. Register 20 is first
// polled by pattern 7, so the same busy answer fails pattern 7 with all patterns on and pattern 15
// with mode 0x8000. The pattern 2 rows switch the stress test off, as it uses the billboard before
// them.
INSTANTIATE_TEST_SUITE_P(
    Faults, TarvoFault,
    ::testing::Values(
        // The current tests.
        CycleFault{.name = "OperationCurrentBusy",
                   .bench = {"fault add * fixture.answer value value=1 addr=0x10:0x10"},
                   .lines = {Fail("Operation Current Test Fail: Polling 0x10 value Timeout")},
                   .failText = kOperation,
                   .errType = Ft2ErrType::kOperationCurrent},
        CycleFault{.name = "OperationCurrentEndsSilently",
                   .bench = {"fault add * fixture.answer value value=0 addr=0x10:0x10"},
                   .lines = {L("Begin to Check Operation Current")},
                   .failText = kOperation,
                   .errType = Ft2ErrType::kOperationCurrent},
        CycleFault{.name = "OperationCurrentOutOfItsLimits",
                   .bench = {"fault add * fixture.answer value value=0xFF addr=0x11:0x12"},
                   .lines = {Fail("Operation Current Test Fail: iVcsa value fail")},
                   .failText = kOperation,
                   .errType = Ft2ErrType::kOperationCurrent},
        CycleFault{.name = "PdIdleCurrentOutOfItsLimits",
                   .bench = {"fault add * fixture.answer value value=0xFF addr=0x11:0x12 skip=2"},
                   .lines = {Fail("PD Idle Current Test Fail: iVcsa value fail")},
                   .failText = "Check PD Idle Current Fail",
                   .errType = Ft2ErrType::kPDIdleCurrent},
        // The PD message.
        CycleFault{.name = "PdMessageNeverAnswered",
                   .bench = {"fault add dut pd.message never"},
                   .lines = {Fail("Polling PDMessageTest Timeout")},
                   .failText = "Check TarvoA PD Message Test Fail",
                   .errType = Ft2ErrType::kPDMessage},
        // The patterns.
        CycleFault{.name = "Pattern5NotAcknowledged",
                   .bench = {"fault add dut pd.ack never addr=5:5"},
                   .lines = {PatternFail(5), L("Check FT1 Pattern Fail\r\n")},
                   .failText = kFt1,
                   .errType = Ft2ErrType::Pattern(5),
                   .counters = {Counter::kFt1, Counter::kPattern5}},
        CycleFault{.name = "Pattern1QueryUnanswered",
                   .bench = {"fault add * fixture.answer never addr=7:7"},
                   .lines = {PatternFail(1)},
                   .failText = kFt1,
                   .errType = Ft2ErrType::Pattern(1),
                   .counters = {Counter::kFt1, Counter::kPattern1}},
        CycleFault{.name = "Pattern7SupplyStaysBusy",
                   .bench = {"fault add * fixture.answer value value=1 addr=0x20:0x20"},
                   .lines = {Fail("MP Ft1 CheckPattern7 Fail: polling step 1 value timeout"), PatternFail(7)},
                   .failText = kFt1,
                   .errType = Ft2ErrType::Pattern(7),
                   .counters = {Counter::kFt1, Counter::kPattern7}},
        CycleFault{.name = "Pattern2BillboardNeverArrives",
                   .bench = {"fault add bb billboard.attach never"},
                   .lines = {Fail("Polling Bill Board Device Timeout"), Fail("Polling Bill Board device Fail"),
                             PatternFail(2)},
                   .failText = kFt1,
                   .errType = Ft2ErrType::Pattern(2),
                   .counters = {Counter::kFt1, Counter::kPattern2},
                   .powerTestCnt = 0},
        CycleFault{.name = "Pattern2BillboardVendorCommand",
                   .bench = {"fault add bb QvDummy_VdCmdEnable fail"},
                   .lines = {Fail("Open Bill Board Fail: Enable Bill Board VdCmd Fail"),
                             Fail("Open Bill Board device Fail"), PatternFail(2)},
                   .failText = kFt1,
                   .errType = Ft2ErrType::Pattern(2),
                   .counters = {Counter::kFt1, Counter::kPattern2},
                   .powerTestCnt = 0},
        CycleFault{.name = "Pattern2ICStatus",
                   .bench = {"fault add bb QvDummy_GetICStatus fail"},
                   .lines = {Fail("Check IC Info Fail: Get IC Status Fail"), Fail("Check IC Info Fail"),
                             PatternFail(2)},
                   .failText = kFt1,
                   .errType = Ft2ErrType::Pattern(2),
                   .counters = {Counter::kICInfo, Counter::kFt1, Counter::kPattern2},
                   .powerTestCnt = 0},
        CycleFault{.name = "Pattern2PackageOfAnotherModel",
                   .bench = {"fault add bb QvDummy_GetICStatus value value=0x04"},
                   .lines = {Fail("Check IC Info Fail: Status[7] is 0x4, not Match to TarvoA"), Fail("Check IC Info Fail"),
                             PatternFail(2)},
                   .failText = kFt1,
                   .errType = Ft2ErrType::Pattern(2),
                   .counters = {Counter::kICInfo, Counter::kFt1, Counter::kPattern2},
                   .powerTestCnt = 0},
        CycleFault{.name = "Pattern2Vmon",
                   .bench = {"fault add bb QvDummy_ReadMem fail addr=0xDA50:0xDA50"},
                   .lines = {Fail("Ft1 Check Pattern 2 Fail: Read VMON from BillBoard fail"), PatternFail(2)},
                   .failText = kFt1,
                   .errType = Ft2ErrType::Pattern(2),
                   .counters = {Counter::kFt1, Counter::kPattern2},
                   .powerTestCnt = 0},
        CycleFault{.name = "Pattern15CcDetectInitial",
                   .bench = {"fault add dut QvHub_SmbusWriteMemory fail addr=0xDF08:0xDF08"},
                   .lines = {Fail("Ft1 Check Pattern 15 fail: CCDetect fail"), PatternFail(15)},
                   .failText = kFt1,
                   .errType = Ft2ErrType::Pattern(15),
                   .counters = {Counter::kFt1, Counter::kPattern15},
                   .patternMode = 0x8000},
        CycleFault{.name = "Pattern15VccStaysBusy",
                   .bench = {"fault add * fixture.answer value value=1 addr=0x20:0x20"},
                   .lines = {Fail("MP_Ft1_Enable_VCC Fail: polling 0x0 value timeout"),
                             Fail("Ft1 Check Pattern 15 fail: CCDetect fail"), PatternFail(15)},
                   .failText = kFt1,
                   .errType = Ft2ErrType::Pattern(15),
                   .counters = {Counter::kFt1, Counter::kPattern15},
                   .patternMode = 0x8000},
        CycleFault{.name = "Pattern15TrimFlagRead",
                   .bench = {"fault add dut QvHub_SmbusReadMemory fail addr=0xDF3C:0xDF3C"},
                   .lines = {Fail("Ft1 Check Pattern 15 fail: Qk_SmBus_ReadMem from 0xDF3C fail"), PatternFail(15)},
                   .failText = kFt1,
                   .errType = Ft2ErrType::Pattern(15),
                   .counters = {Counter::kFt1, Counter::kPattern15},
                   .patternMode = 0x8000},
        // The Ft2 items.
        CycleFault{.name = "StartBitNeverRises",
                   .bench = {"fault add dut start.pulse never"},
                   .lines = {Fail("Polling Start Bit Timeout"), L("Polling Ombrel GPIO0 start bit Fail\r\n")},
                   .failText = kFt2,
                   .errType = Ft2ErrType::kNone},
        CycleFault{.name = "TenGMuxNeverDone",
                   .bench = {"fault add hub QvHub_ReadMem value value=0 addr=0xDF45:0xDF45"},
                   .lines = {Fail("Check 10G Mux Fail: Polling result Timeout"), L("Check 10G 3:2 Mux Fail\r\n")},
                   .failText = kFt2,
                   .errType = Ft2ErrType::k10GMux,
                   .counters = {Counter::k10GMux},
                   .code = 0xFFDF},
        CycleFault{.name = "TenGMuxFailBit",
                   .bench = {"fault add hub QvHub_ReadMem value value=0x21 addr=0xDF45:0xDF45"},
                   .lines = {Begin10G(), L("Check 10G 3:2 Mux Fail\r\n")},
                   .failText = kFt2,
                   .errType = Ft2ErrType::k10GMux,
                   .counters = {Counter::k10GMux},
                   .code = 0xFFDF},
        CycleFault{.name = "AuxReaderNeverConnects",
                   .bench = {"fault add aux_reader reader.attach never"},
                   .lines = {Fail("Check Aux HS Mux Fail: Polling connected result Timeout"),
                             Fail("Check Aux Mux Fail: Positive plug Test polling device connected Fail"),
                             L("Check Aux Mux Fail\r\n")},
                   .failText = kFt2,
                   .errType = Ft2ErrType::kAuxMux,
                   .counters = {Counter::kAuxMux},
                   .code = 0xFFBF},
        CycleFault{.name = "HsReaderNotHighSpeed",
                   .bench = {"fault add hub QvHub_ReadMem value value=0 addr=0x8307:0x8307"},
                   .lines = {Fail("Check Aux HS Mux Fail: the connected device is not HighSpeed Device"),
                             Fail("Check HS Mux Fail: Positive plug Test polling device connected Fail"),
                             L("Check HighSpeed Mux Fail\r\n")},
                   .failText = kFt2,
                   .errType = Ft2ErrType::kHighSpeedMux,
                   .counters = {Counter::kHSMux},
                   .code = 0xFF7F},
        CycleFault{.name = "HsReaderNeverLeaves",
                   .bench = {"fault add hs_reader reader.detach never"},
                   .lines = {Fail("Check Aux HS Mux Fail: Polling disconnected result Timeout"),
                             Fail("Check HS Mux Fail: Positive plug Test polling device disconnected Fail"),
                             L("Check HighSpeed Mux Fail\r\n")},
                   .failText = kFt2,
                   .errType = Ft2ErrType::kHighSpeedMux,
                   .counters = {Counter::kHSMux},
                   .code = 0xFF7F}),
    [](const ::testing::TestParamInfo<CycleFault>& p) { return std::string(p.param.name); });

// ---- across cycles ----

TEST_F(TarvoFlow, TheSameErrorInSuccessionStopsTheSlotAfterItsCount) {
  // Counts repeats, not failures: the first failure has repeat count 0, so a limit of 2 is reached
  // at the third equal failure.
  m_settings.Set(&CUserIni::m_iFT2SameErrorRepeatCountInSuccession, 2);
  // Bit 1 alone, so pattern 1 is the only pattern that can fail and each cycle ends with the same
  // error type.
  m_settings.Set(&CUserIni::m_iFT2CheckFT1PatternMode, 0x0002);
  m_settings.Set(&CUserIni::m_iFT2PowerTestCnt, 0);
  // Set on the bench directly and without a count, so it holds for all three cycles until "fault
  // clear" below.
  Bench("fault add dut pd.ack never addr=1:1");
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Cycle(), FALSE);
    EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::Pattern(1));
    EXPECT_EQ(m_flow->m_nErrRepeatCnt, n - 1);
    // For n = 1, 2, 3 the repeat count is 0, 1, 2, and only the last reaches the limit. Checking
    // each round also shows that the stop does not come early.
    EXPECT_EQ(m_flow->ErrorRepeatLimitReached(), n == 3);
  }
  // The number is padded in the log, hence the two spaces before the 4.
  EXPECT_NE(Log().find(L("Current Error Type  4, and repeat time is 2")), std::string::npos) << Log();
  // A pass ends the run of equal errors.
  Bench("fault clear");
  EXPECT_EQ(Cycle(), TRUE) << Log();
  // Both the type and the count must go back; a count left at 2 would let the next single failure
  // reach the limit.
  EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::kNone);
  EXPECT_EQ(m_flow->m_nErrRepeatCnt, 0);
}

// The verdict's query unanswered: the pass stands, with no verdict frames.
TEST_F(TarvoFlow, APassWhoseVerdictQueryGetsNoAnswerStaysAPassWithoutVerdictFrames) {
  OnlyTheFlowsOwnSteps(m_settings);
  m_settings.Set(&CUserIni::m_iFT2PowerTestCnt, 0);
  // A cycle asks register 01 twice, once for ready and once before the verdict. The words take
  // effect after the first, so count=1 swallows only the verdict's answer.
  m_beforeTest = {"fault add * fixture.answer never addr=1:1 count=1"};
  Mark();
  EXPECT_EQ(Cycle(), TRUE);
  EXPECT_EQ(m_flow->m_nPassCnt, 1);
  EXPECT_NE(Log().find(L("Fixture verdict not sent")), std::string::npos) << Log();
  const Frames frames = FramesSinceMark();
  EXPECT_EQ(std::count(frames.begin(), frames.end(), "W 01 06"), 0);
  // An ASSERT, because end() - 5 below is undefined on a shorter list.
  ASSERT_GE(frames.size(), 5u);
  // The unanswered query is followed directly by the power reset: the seven writes that follow "Q
  // 01" in kPassHandshake are all absent, not only the verdict itself.
  EXPECT_EQ(Frames(frames.end() - 5, frames.end()),
            (Frames{"Q 01", "W 09 00", "W 0A DB", "W 07 08", "W 08 F7"}));
}

// ---- a stop during the long steps ----

struct LongStep {
  const char* name;
  BYTE reg;  // the frame after which the stop comes
  BYTE value;
  // Decides which step meets the frame: with 0x0080 the first "W 20 01" belongs to pattern 7's
  // supply, with 0x8000 the first "W 0A DF" to the start of pattern 15.
  int patternMode;
  std::string lastLine;  // of the step that ran on; empty: the step may end either way
};

void PrintTo(const LongStep& s, std::ostream* os) { *os << s.name; }

class TarvoStop : public TarvoFlow, public ::testing::WithParamInterface<LongStep> {};

TEST_P(TarvoStop, AStopDuringALongStepEndsTheCycleWithoutAPass) {
  const LongStep& step = GetParam();
  m_settings.Set(&CUserIni::m_iFT2CheckFT1PatternMode, step.patternMode);
  // Sends the frame on before it sets the stop, so the board has the command and the step is under
  // way when the flow can first see the stop. With the default count the first matching frame
  // triggers it.
  StopAtFrame fixture(m_coordinator, step.reg, step.value);
  Flow().UseLinks(&fixture, nullptr, nullptr);
  Mark();
  EXPECT_EQ(Cycle(), FALSE);
  // The link lives on this function's stack while the flow belongs to the test fixture and
  // outlives it, so the pointer is taken back here. The check of Cycle() above is an EXPECT, which
  // does not return early and skip this.
  Flow().UseLinks(nullptr, nullptr, nullptr);
  const std::string log = Log();
  if (!step.lastLine.empty()) {
    EXPECT_NE(log.find(step.lastLine), std::string::npos) << log;
  }
  // A cancelled cycle still closes as a failed one towards the board: the fail handshake, then the
  // power reset. The copy is needed because the shared sequence is const.
  Frames failEnd = kFailHandshake;
  Append(failEnd, kResetPwr);
  ExpectCancelledCycle(failEnd);
  EXPECT_EQ(log.find("Check TarvoA Ft2 PASS"), std::string::npos) << "the gated items after it did not run";
  const Frames frames = FramesSinceMark();
  // A stop must never reach the board as a pass, wherever in the cycle it came.
  EXPECT_EQ(std::count(frames.begin(), frames.end(), "W 01 06"), 0);
}

// Each frame is the first of its kind in its cycle: "W 07 03" is the command of pattern 3, "W 20
// 01" switches the supply for pattern 7, and "W 0A DF" is the last write before pattern 15 begins
// its supply steps.
INSTANTIATE_TEST_SUITE_P(
    Stops, TarvoStop,
    ::testing::Values(
        // The patterns do not look at the stop: they run to their end, and
        // the cycle ends with its cancelled line.
        LongStep{.name = "InThePatterns",
                 .reg = 0x07,
                 .value = 0x03,
                 .patternMode = kAllPatterns,
                 .lastLine = L("1(th) test has been cancelled\r\n")},
        LongStep{.name = "InTheSupplyWait",
                 .reg = 0x20,
                 .value = 0x01,
                 .patternMode = 0x0080,
                 .lastLine = L("1(th) test has been cancelled\r\n")},
        LongStep{.name = "InTheCcDetect",
                 .reg = 0x0A,
                 .value = 0xDF,
                 .patternMode = 0x8000,
                 .lastLine = ""}),
    [](const ::testing::TestParamInfo<LongStep>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tarvo_test
