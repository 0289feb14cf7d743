// The Ft1 patterns of the Tarvo family: the loop over the bits of "Check
// FT1 Pattern Mode", the poll of fixture line 07, the rows' extra work and
// the CC-detect calibration of pattern 15.
#include <algorithm>
#include <string>

#include "config/user_ini.h"
#include "ft2/engine/fixture_supply.h"
#include "ft2/engine/measure.h"
#include "ft2/engine/pd_family.h"
#include "ft2/ft2_err_type.h"
#include "ft2_families/tarvo/tarvo.h"
#include "ft2_families/tarvo/tarvo_patterns.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "programming/zelthread.h"

using kiv::ft2::OnFrameFail;
using kiv::ft2::PdLink;
using kiv::ft2::SendFrames;
using kiv::ft2::TimedFrame;
using kiv::ft2::W;
using kiv::ft2::tarvo::TarvoPattern;

namespace {

constexpr BYTE kRegHandshake = 0x07;
constexpr BYTE kRegRelay05 = 0x05;
constexpr DWORD kPollStepMs = 100;
// A bit index; the poll turns it into the mask 1u << 4 = 0x10.
constexpr BYTE kAckBit = 4;

// Both the number of reads and the divisor of the average, so the two cannot drift apart.
constexpr int kVmonReads = 5;
constexpr int kVmonAddr = 0xDA50;
constexpr DWORD kVmonWaitMs = 50;


// The first command goes out together with the two supply values, the second one alone after the
// first is done.
constexpr BYTE kStepStart = 0x01;
constexpr BYTE kStepSecond = 0x03;

// Line 07: the pattern number went out with the row's frames, or with the
// step engine's last frame; bit 4 answers.
class LineAck : public kiv::ft2::PatternAck {
 public:
  // Holds references to the flow and the row, so both must outlive it; RunFt1Pattern makes one for
  // a single run.
  LineAck(CFt2_Tarvo& flow, const TarvoPattern& row, BYTE bit) : m_flow(flow), m_row(row), m_bit(bit) {}

  // Without the step engine there is nothing left to send, and the short circuit returns true at
  // once. Otherwise the result is that of the whole supply sequence, whose last frame carries the
  // number.
  bool Request(int number) override {
    return !m_row.stepEngine || m_flow.MP_Ft1_StepEngine(number, m_row.p21, m_row.p22) != 0;
  }
  // Prints the expected level before polling, so the log shows it ahead of the values read.
  bool Await(bool level, unsigned timeoutMs) override {
    m_flow.PrintMessage(CFt2Flow::kLevelDetail, "Ft1 Check Pattern %d need bit(%d) is %d", m_row.steps.number, m_bit,
                        level ? 1 : 0);
    return m_flow.MP_Ft1_PollingPattern(kRegHandshake, level ? 1 : 0, m_bit, timeoutMs) != 0;
  }

 private:
  CFt2_Tarvo& m_flow;
  const TarvoPattern& m_row;
  BYTE m_bit;
};

}  // namespace

int CFt2_Tarvo::MP_Ft1_PatternLoop() {
  // The mask selects entries of TarvoPatternChecks, whose methods each pass on a fixed pattern
  // number. That table and the rows of TarvoPatterns must therefore stay in the same order.
  const kiv::ft2::PatternLoopParams params{
      .mask = static_cast<unsigned>(Setting(&CUserIni::m_iFT2CheckFT1PatternMode)),
      .timeoutMs = TimeoutSetting(&CUserIni::m_iFT2PollingPatternTimeout),
      .bit = kAckBit,
      .levels = kiv::ft2::PatternLevel::kToggleFromLow,
      .firstErrType = Ft2ErrType::kFirstPattern,
      .texts = {.beginPrefix = "Begin to ", .title = "Check Ft1 Pattern", .failShowsTotal = false}};
  return kiv::ft2::RunPatternLoop<CFt2_Tarvo, int>(*this, kiv::ft2::tarvo::TarvoPatternChecks(), params);
}

// Bounded by a count of reads, not by a clock: 250 ms gives 250 / 100 = 2 reads, and a limit below
// 100 is raised to 100 so that one read is made. Time spent in the queries comes on top. A failed
// query, a stop and an exhausted count all return 0.
int CFt2_Tarvo::MP_Ft1_PollingPattern(WORD reg, int level, BYTE bit, unsigned timeoutMs) {
  const unsigned count = std::max(timeoutMs, static_cast<unsigned>(kPollStepMs)) / kPollStepMs;
  const unsigned mask = 1u << bit;
  for (unsigned i = 0; i < count; ++i) {
    BYTE value = 0;
    if (Fixture().Query(static_cast<BYTE>(reg & 0xFF), &value) == 0) return 0;
    PrintMessage(kLevelDetail, "Ft1 Polling Pattern value is 0x%x", value);
    // Both sides are reduced to true or false, so any nonzero level means high: with bit 4, a
    // value of 0x30 matches level 1 and 0x20 matches level 0.
    if ((level != 0) == ((value & mask) != 0)) return 1;
    if (!WaitUnlessStopped(kPollStepMs)) return 0;
  }
  return 0;
}

// The number must lie within the table, as the index is not checked: 1 gives row 0, and 0 would
// wrap to a huge index. The row, the bit and the level meet here, and the engine drives the rest
// through the adapter.
int CFt2_Tarvo::RunFt1Pattern(int number, int level, BYTE bit, int timeoutMs) {
  const TarvoPattern& row = kiv::ft2::tarvo::TarvoPatterns()[static_cast<size_t>(number - 1)];
  LineAck ack(*this, row, bit);
  return kiv::ft2::RunPattern(*this, row.steps, Fixture(), ack, level != 0, kiv::ft2::SettingMs(timeoutMs));
}

// One method for each number gives the pattern table an operation to name; the number in the name
// and the constant passed on must agree.
int CFt2_Tarvo::MP_Ft1_CheckPattern1(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(1, level, bit, timeoutMs); }
int CFt2_Tarvo::MP_Ft1_CheckPattern2(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(2, level, bit, timeoutMs); }
int CFt2_Tarvo::MP_Ft1_CheckPattern3(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(3, level, bit, timeoutMs); }
int CFt2_Tarvo::MP_Ft1_CheckPattern4(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(4, level, bit, timeoutMs); }
int CFt2_Tarvo::MP_Ft1_CheckPattern5(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(5, level, bit, timeoutMs); }
int CFt2_Tarvo::MP_Ft1_CheckPattern6(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(6, level, bit, timeoutMs); }
int CFt2_Tarvo::MP_Ft1_CheckPattern7(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(7, level, bit, timeoutMs); }
int CFt2_Tarvo::MP_Ft1_CheckPattern8(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(8, level, bit, timeoutMs); }
int CFt2_Tarvo::MP_Ft1_CheckPattern9(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(9, level, bit, timeoutMs); }
int CFt2_Tarvo::MP_Ft1_CheckPattern10(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(10, level, bit, timeoutMs); }
int CFt2_Tarvo::MP_Ft1_CheckPattern11(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(11, level, bit, timeoutMs); }
int CFt2_Tarvo::MP_Ft1_CheckPattern12(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(12, level, bit, timeoutMs); }
int CFt2_Tarvo::MP_Ft1_CheckPattern13(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(13, level, bit, timeoutMs); }
int CFt2_Tarvo::MP_Ft1_CheckPattern14(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(14, level, bit, timeoutMs); }
int CFt2_Tarvo::MP_Ft1_CheckPattern15(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(15, level, bit, timeoutMs); }

// Its frames are the pattern's set-up: one the fixture did not take fails
// the pattern, since the acknowledgement of the pattern before could pass it.
int CFt2_Tarvo::MP_Ft1_StepEngine(int number, BYTE p21, BYTE p22) {
  // The relay line comes first, then the two supply steps, and the pattern number last. Each stage
  // has to succeed before the next one is sent.
  static constexpr TimedFrame kRelay[] = {W(kRegRelay05, 0xF5, 0)};
  if (!SendFrames(Fixture(), kRelay, OnFrameFail::kStop)) return 0;
  // The held status starts at busy, so a fixture that never answers fails
  // the step rather than passing it unpowered.
  kiv::ft2::FixtureSupply supply(Fixture());
  // Makes the status callback for one step. The step number is captured by value because the
  // returned lambda is used after this call has ended.
  auto observer = [this, number](int step) {
    return [this, number, step](BYTE status) {
      PrintMessage(kLevelDetail, "MP Ft1 CheckPattern%d: polling step %d value is 0x%x", number, step, status);
    };
  };
  // Any result other than kDone ends the pattern here, whatever its cause, with the timeout text.
  if (supply.Set(p21, p22, kStepStart, observer(1)) != kiv::ft2::SupplyResult::kDone) {
    PrintMessage(kLevelFailDetail, "MP Ft1 CheckPattern%d Fail: polling step 1 value timeout", number);
    return 0;
  }
  // The supply values are not sent again: this command builds on the ones set in step 1.
  if (supply.Command(kStepSecond, observer(2)) != kiv::ft2::SupplyResult::kDone) {
    PrintMessage(kLevelFailDetail, "MP Ft1 CheckPattern%d Fail: polling step 2 value timeout", number);
    return 0;
  }
  // The number goes out only now, so the chip is not asked for the pattern before both supply
  // steps are done.
  const TimedFrame pattern[] = {W(kRegHandshake, static_cast<BYTE>(number), 0)};
  return SendFrames(Fixture(), pattern, OnFrameFail::kStop) ? 1 : 0;
}

// Averages five single-byte reads, so the result lies between 0 and 255. The division drops the
// remainder: 10, 10, 10, 10 and 11 give 51 / 5 = 10. The output is cleared first, so a failed read
// leaves 0 and not the value of an earlier run.
int CFt2_Tarvo::Ft1_AverageVmon(int pattern, const char* name, int* average) {
  PdLink billboard = BillBoard();
  *average = 0;
  int sum = 0;
  for (int i = 0; i < kVmonReads; ++i) {
    BYTE value = 0;
    if (!billboard.ReadMem(kVmonAddr, &value, 1)) {
      kiv::Trace("---===---read from 0xDA50 failed\n");
      PrintMessage(kLevelFailDetail, "Ft1 Check Pattern %d Fail: Read VMON from BillBoard fail", pattern);
      return 0;
    }
    PrintMessage(kLevelResult, "read from 0xDA50 return %#x", value);
    sum += value;
    // The result is not tested: after a stop the remaining reads are still made, and the sum keeps
    // matching the divisor.
    WaitUnlessStopped(kVmonWaitMs);
  }
  *average = sum / kVmonReads;
  PrintMessage(kLevelResult, "%s = %#x", name, *average);
  return 1;
}

// Polling, opening, the IC check and the VMON reading build on each other, so the first failure
// returns. The reading comes last; a failure before it leaves m_iVmon1V as it was.
int CFt2_Tarvo::Ft1_Pattern2AfterPoll() {
  auto fail = [this](const char* text) {
    PrintMessage(kLevelFailDetail, "%s", text);
    if (_pRightView != nullptr) _pRightView->ShowFailMsg(std::string(text) + "\n");
    return 0;
  };
  auto pass = [this](const char* text) {
    PrintMessage(kLevelResult, "%s\r\n", text);
    if (_pRightView != nullptr) _pRightView->ShowMsg(std::string(text) + "\n");
  };
  PrintMessage(kLevelResult, "Begin to Polling Bill Board device");
  if (MP_Ft2_PollingBillBoard() == 0) return fail("Polling Bill Board device Fail");
  pass("Polling Bill Board device PASS");
  if (MP_Ft2_Open_BillBoard() == 0) return fail("Open Bill Board device Fail");
  pass("Open Bill Board device PASS");
  // With the setting off or a stop pending, only the IC check is left out; the VMON reading below
  // still runs and decides the result.
  if (Setting(&CUserIni::m_bFT2CheckICInfo) != 0 && !Stopping()) {
    PrintMessage(kLevelResult, "Begin to Check IC Info");
    if (MP_Ft2_CheckICInfo() == 0) {
      // Only a failed IC check raises this counter here; a failed poll or open does not.
      ++m_Counts[kiv::ft2::Counter::kICInfo];
      return fail("Check IC Info Fail");
    }
    pass("Check IC Info PASS");
  }
  return Ft1_AverageVmon(2, "m_iVmon1V", &m_iVmon1V);
}

int CFt2_Tarvo::Ft1_Pattern3BeforePoll() {
  // The reading decides the pattern and comes before the optional dump, which cannot change the
  // result.
  if (Ft1_AverageVmon(3, "m_iVmon025V", &m_iVmon025V) == 0) return 0;
  if (Setting(&CUserIni::m_bFT2DumpADC) != 0 && !Stopping()) {
    PrintMessage(kLevelResult, "Dump ADC A /ADC B");
    WriteAdcabRecord();
    PrintMessage(kLevelResult, "Dump ADC A /ADC B Finished\r\n");
    if (_pRightView != nullptr) _pRightView->ShowMsg("Dump ADC A /ADC B Finished\n");
  }
  return 1;
}

int CFt2_Tarvo::Ft1_Pattern10AfterPoll() {
  // Nothing to dump counts as a pass, since this hook only adds a report to the pattern.
  if (Setting(&CUserIni::m_bFT2DumpADC) == 0 || Stopping()) return 1;
  PrintMessage(kLevelResult, "Dump BMC RX");
  // Without pattern 3 in this cycle the thresholds would join the last
  // cycle's record: they begin one of their own.
  if (!m_bAdcabRecordOpen) WriteAdcabRecord();
  // The result is dropped on purpose of the report's role: a failed read prints its line but does
  // not fail the pattern.
  MP_Ft2_DumpBMCRX();
  PrintMessage(kLevelResult, "Dump BMC RX Finished\r\n");
  return 1;
}

int CFt2_Tarvo::Ft1_Pattern15BeforePoll() {
  return kiv::ft2::CcDetectAndWriteBack(*this);
}

int CFt2_Tarvo::Ft1_Pattern15Passed() {
  static constexpr TimedFrame kReleased[] = {W(kRegRelay05, 0xFF, 0)};
  SendFrames(Fixture(), kReleased, OnFrameFail::kIgnore);
  return 1;
}

int CFt2_Tarvo::MP_Ft1_Enable_VCC(BYTE value21, BYTE value22, BYTE command, BYTE expected, BYTE mask) {
  kiv::ft2::FlowCcDetectHost<CFt2_Tarvo> host(*this);
  return kiv::ft2::EnableVccOnFixture(Fixture(), host, value21, value22, command, expected, mask);
}

int CFt2_Tarvo::MP_Ft1_CCDetect() {
  kiv::ft2::FlowCcDetectHost<CFt2_Tarvo> host(*this);
  PdLink pd = Pd();
  // The detailed test is on for the ini value 1 exactly; another nonzero value leaves it off.
  return kiv::ft2::RunCcDetect(kiv::ft2::kTarvoCcDetect, pd, host, m_wCCDetValue,
                               {.detailTest = Setting(&CUserIni::m_iFT2CCDetailTest) == 1});
}
