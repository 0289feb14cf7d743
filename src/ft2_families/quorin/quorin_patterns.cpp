// The Ft1 patterns of the Quorin family: the loop over the bits of "Check
// FT1 Pattern Mode", the pattern register in billboard memory (its low
// nibble the number, bit 7 the chip's acknowledgement), the rows' extra work
// and the CC-detect calibration of pattern 15.
#include <string>
#include <vector>

#include "config/user_ini.h"
#include "ft2/engine/fixture_supply.h"
#include "ft2/engine/measure.h"
#include "ft2/engine/pd_family.h"
#include "ft2/ft2_err_type.h"
#include "ft2_families/quorin/quorin.h"
#include "ft2_families/quorin/quorin_patterns.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "programming/zelthread.h"

using kiv::ft2::OnFrameFail;
using kiv::ft2::PdLink;
using kiv::ft2::RegisterAck;
using kiv::ft2::SendFrames;
using kiv::ft2::TimedFrame;
using kiv::ft2::quorin::QuorinPattern;

namespace {

// Counted from 0, so the mask is 0x80. The loop and the request share this constant, so they speak
// of the same bit.
constexpr BYTE kAckBit = 7;
constexpr DWORD kPollStepMs = 100;
// SetPatternX writes this number as the whole byte.
constexpr int kWholeByteNumber = 0x10;

// Each read is followed by a wait, the last one too, so one average takes at least 250 ms.
constexpr int kVmonReads = 5;
constexpr int kVmonAddr = 0xDA50;
constexpr DWORD kVmonWaitMs = 50;

constexpr DWORD kBeforeCcDetectMs = 300;

// The supply is set in two steps: this command goes with the level's two bytes, the second one
// goes alone once the first is done.
constexpr BYTE kSupplyStart = 0x01;
constexpr BYTE kSupplySecond = 0x03;

// The vendor commands go off at the family's default address, whatever
// "Slave Addr" names: the chip has always been released there.
constexpr BYTE kVendorOffSlave = 0xD4;

// The pattern register: the request sets the number, the wait polls bit 7,
// both through the flow's own slots so that a model's override applies.
class PatternRegisterAck : public kiv::ft2::PatternAck {
 public:
  // The row is held by reference and must outlive this object, which lives for one RunPattern
  // call.
  PatternRegisterAck(CFt2_Quorin& flow, const QuorinPattern& row, BYTE bit) : m_flow(flow), m_row(row), m_bit(bit) {}

  // The order matters: the supply is up before the chip is told its pattern number, and the row's
  // extra work runs once the number is set. The first failure ends the request and the later parts
  // are not done.
  bool Request(int number) override {
    // A level of 0 means that the row needs no supply, so the relay is left alone.
    if (m_row.supplyLevel != 0 && m_flow.Ft1_SupplySetup(number, m_row.supplyLevel) == 0) return false;
    if (m_flow.MP_Ft1_SetPatternX(m_flow.m_wPatternNumAddr, static_cast<BYTE>(number)) == 0) {
      m_flow.PrintMessage(CFt2Flow::kLevelFailDetail, "Ft1 Check Pattern %d Fail: Set Pattern number fail", number);
      return false;
    }
    return m_row.afterSet == nullptr || (m_flow.*m_row.afterSet)() != 0;
  }
  bool Await(bool level, unsigned timeoutMs) override {
    m_flow.PrintMessage(CFt2Flow::kLevelDetail, "Ft1 Check Pattern %d need bit(%d) is %d", m_row.steps.number, m_bit,
                        level ? 1 : 0);
    int result = m_flow.MP_Ft1_PollingPattern(m_flow.m_wPatternNumAddr, level ? 1 : 0, m_bit,
                                              static_cast<int>(timeoutMs));
    // The hook runs after a failed poll too, so that it can put the fixture back, and its answer
    // replaces the poll's. A hook must therefore hand back the result it was given unless it means
    // to change the verdict.
    if (m_row.afterPoll != nullptr) result = (m_flow.*m_row.afterPoll)(result);
    return result != 0;
  }

 private:
  CFt2_Quorin& m_flow;
  const QuorinPattern& m_row;
  BYTE m_bit;
};

}  // namespace

// The relays need their time to settle: each frame waits "Pattern4 Relay Delay".
bool kiv::ft2::quorin::SendRelays(kiv::ft2::FrameSink& fixture, std::span<const TimedFrame> frames, int delayMs) {
  // The frames are copied because the table is constant; the copy's waits are all replaced,
  // whatever the table says. With a delay of 20, four relays take about 80 ms.
  std::vector<TimedFrame> timed(frames.begin(), frames.end());
  for (TimedFrame& f : timed) f.waitMs = kiv::ft2::SettingMs(delayMs);
  // The first frame that fails ends the sending: a half-switched set of relays must not count as
  // done.
  return SendFrames(fixture, timed, OnFrameFail::kStop);
}

int CFt2_Quorin::MP_Ft1_PatternLoop() { return RunFt1PatternLoop(kiv::ft2::quorin::QuorinPatternChecks()); }

// The list of checks is a parameter, so another list can run with the same mask, timeout and
// texts.
int CFt2_Quorin::RunFt1PatternLoop(std::span<const kiv::ft2::PatternCheck<CFt2_Quorin, int>> checks) {
  const kiv::ft2::PatternLoopParams params{
      .mask = static_cast<unsigned>(Setting(&CUserIni::m_iFT2CheckFT1PatternMode)),
      .timeoutMs = kiv::ft2::SettingMs(Setting(&CUserIni::m_iFT2PollingPatternTimeout)),
      .bit = kAckBit,
      .levels = kiv::ft2::PatternLevel::kToggleFromLow,
      .firstErrType = Ft2ErrType::kFirstPattern,
      .texts = {.beginPrefix = "Begin to ", .title = "Check Ft1 Pattern", .failShowsTotal = false}};
  return kiv::ft2::RunPatternLoop<CFt2_Quorin, int>(*this, checks, params);
}

// The register is read first and only its low nibble is replaced by the number. The number 0x10
// does not fit into four bits, since its low nibble is 0, and so goes out as the whole byte.
int CFt2_Quorin::MP_Ft1_SetPatternX(WORD addr, BYTE pattern) {
  PrintMessage(kLevelDetail, "In MP_Ft1_SetPatternX Set Pattern(%u)", static_cast<unsigned>(pattern));
  PdLink billboard = BillBoard();
  // Only the request half of RegisterAck is used here, so the wait options and the stop test stay
  // empty.
  RegisterAck ack(
      {.request = RegisterAck::Request::kLowNibble, .ackBit = kAckBit, .wholeByteNumber = kWholeByteNumber}, {},
      [&](BYTE* value) {
        if (!billboard.ReadMem(addr, value, 1)) {
          PrintMessage(kLevelFailDetail, "MP_Ft1_SetPatternX Fail: QK_Dummy_ReadMem from 0x%x fail", addr);
          return false;
        }
        PrintMessage(kLevelDetail, "In MP_Ft1_SetPatternX: QK_Dummy_ReadMem 0x%x from 0x%x", *value, addr);
        return true;
      },
      [&](BYTE value) {
        if (!billboard.WriteMem(addr, &value, 1)) {
          PrintMessage(kLevelFailDetail, "MP_Ft1_SetPatternX Fail: QK_Dummy_WriteMem 0x%x to 0x%x fail", value, addr);
          return false;
        }
        PrintMessage(kLevelFailDetail, "In MP_Ft1_SetPatternX: QK_Dummy_WriteMem 0x%x to 0x%x success", value, addr);
        return true;
      },
      {});
  return ack.Request(pattern) ? 1 : 0;
}

// Only the waiting half is used: one bit is compared with the wanted level until it matches or the
// time is over. At 100 ms a step, a timeout of 5000 ms allows about 50 reads.
int CFt2_Quorin::MP_Ft1_PollingPattern(WORD addr, int level, BYTE bit, int timeoutMs) {
  PdLink billboard = BillBoard();
  // A read that fails counts as one of the tries; a stop ends the wait.
  RegisterAck ack(
      {.request = RegisterAck::Request::kLowNibble, .ackBit = bit},
      {.intervalMs = kPollStepMs, .failedReadEnds = false},
      [&](BYTE* value) {
        if (!billboard.ReadMem(addr, value, 1)) {
          PrintMessage(kLevelFailDetail, "Ft1 Polling Pattern value Fail: QK_Dummy_ReadMem from 0x%x fail", addr);
          return false;
        }
        PrintMessage(kLevelDetail, "Ft1 Polling Pattern value is 0x%02x", *value);
        return true;
      },
      [](BYTE) { return false; }, [] { return Stopping(); });
  // Any non-zero level means that the bit must be 1. A timeout and a stop both give 0, so a caller
  // that must tell them apart has to ask Stopping().
  return ack.Await(level != 0, kiv::ft2::SettingMs(timeoutMs)) ? 1 : 0;
}

// Pattern numbers start at 1 and the table at 0, so pattern 15 is element 14. The number is not
// checked; 0 or a number past the table's end must not be passed.
int CFt2_Quorin::RunFt1Pattern(int number, int level, BYTE bit, int timeoutMs) {
  return RunFt1Pattern(kiv::ft2::quorin::QuorinPatterns()[static_cast<size_t>(number - 1)], level, bit, timeoutMs);
}

// The row brings the steps and hooks, the acknowledgement object brings the register traffic, and
// RunPattern joins the two. A caller with a table of its own can pass its row straight in here.
int CFt2_Quorin::RunFt1Pattern(const QuorinPattern& row, int level, BYTE bit, int timeoutMs) {
  PatternRegisterAck ack(*this, row, bit);
  return kiv::ft2::RunPattern(*this, row.steps, Fixture(), ack, level != 0, kiv::ft2::SettingMs(timeoutMs));
}

// Each pattern has a method of its own with the same parameters, and the number is the only
// difference between the fifteen. The work that sets patterns apart lies in their rows.
int CFt2_Quorin::MP_Ft1_CheckPattern1(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(1, level, bit, timeoutMs); }
int CFt2_Quorin::MP_Ft1_CheckPattern2(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(2, level, bit, timeoutMs); }
int CFt2_Quorin::MP_Ft1_CheckPattern3(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(3, level, bit, timeoutMs); }
int CFt2_Quorin::MP_Ft1_CheckPattern4(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(4, level, bit, timeoutMs); }
int CFt2_Quorin::MP_Ft1_CheckPattern5(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(5, level, bit, timeoutMs); }
int CFt2_Quorin::MP_Ft1_CheckPattern6(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(6, level, bit, timeoutMs); }
int CFt2_Quorin::MP_Ft1_CheckPattern7(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(7, level, bit, timeoutMs); }
int CFt2_Quorin::MP_Ft1_CheckPattern8(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(8, level, bit, timeoutMs); }
int CFt2_Quorin::MP_Ft1_CheckPattern9(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(9, level, bit, timeoutMs); }
int CFt2_Quorin::MP_Ft1_CheckPattern10(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(10, level, bit, timeoutMs); }
int CFt2_Quorin::MP_Ft1_CheckPattern11(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(11, level, bit, timeoutMs); }
int CFt2_Quorin::MP_Ft1_CheckPattern12(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(12, level, bit, timeoutMs); }
int CFt2_Quorin::MP_Ft1_CheckPattern13(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(13, level, bit, timeoutMs); }
int CFt2_Quorin::MP_Ft1_CheckPattern14(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(14, level, bit, timeoutMs); }
int CFt2_Quorin::MP_Ft1_CheckPattern15(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(15, level, bit, timeoutMs); }

int CFt2_Quorin::Ft1_SupplySetup(int number, WORD level) {
  // The relay is the pattern's set-up: untaken, it fails the pattern.
  if (!SendFrames(Fixture(), kiv::ft2::quorin::kSupplyRelay, OnFrameFail::kStop)) return 0;
  // The held status starts at busy, so a fixture that never answers fails
  // the set-up rather than passing it unpowered.
  kiv::ft2::FixtureSupply supply(Fixture());
  // Makes one status printer for each step. The number and step are captured by value because the
  // inner function is used after the outer one has returned.
  auto observer = [this, number](int step) {
    return [this, number, step](BYTE status) {
      PrintMessage(kLevelDetail, "MP Ft1 CheckPattern%d: polling step %d value is 0x%x", number, step, status);
    };
  };
  // The level goes out low byte first: 0x1234 is sent as 0x34, 0x12. Anything but kDone counts as
  // a failure.
  if (supply.Set(static_cast<BYTE>(level & 0xFF), static_cast<BYTE>(level >> 8), kSupplyStart, observer(1)) !=
      kiv::ft2::SupplyResult::kDone) {
    PrintMessage(kLevelFailDetail, "MP Ft1 CheckPattern%d Fail: polling step 1 value timeout", number);
    return 0;
  }
  // Sent only after the first step has finished, because it builds on the level set there.
  if (supply.Command(kSupplySecond, observer(2)) != kiv::ft2::SupplyResult::kDone) {
    PrintMessage(kLevelFailDetail, "MP Ft1 CheckPattern%d Fail: polling step 2 value timeout", number);
    return 0;
  }
  return 1;
}

// The result tells whether all five reads worked. On a failed read *average holds only the sum so
// far, so callers must not use it after a 0.
int CFt2_Quorin::Ft1_AverageVmon(int pattern, const char* name, int* average, bool printed) {
  PdLink billboard = BillBoard();
  *average = 0;
  for (int i = 0; i < kVmonReads; ++i) {
    // A reading has ten bits: the low two in byte 0, the upper eight in byte 1. Bytes 0x02 and
    // 0x40 give 2 + 0x100 = 0x102, and the largest value is 0x3FF. The sum is divided as an
    // integer, so 1283 over five reads becomes 256.
    BYTE bytes[2] = {};
    if (!billboard.ReadMem(kVmonAddr, bytes, 2)) {
      kiv::Trace("---===---read from 0xDA50 failed\n");
      PrintMessage(kLevelFailDetail, "Ft1 Check Pattern %d Fail: Read VMON from BillBoard fail", pattern);
      return 0;
    }
    *average += (bytes[0] & 0x03) | (bytes[1] << 2);
    if (printed) {
      PrintMessage(kLevelResult, "read from 0xDA50 return %#x %#x", bytes[0], bytes[1]);
    } else {
      kiv::Trace("read from 0xDA50 return %#x %#x\n", bytes[0], bytes[1]);
    }
    WaitUnlessStopped(kVmonWaitMs);
  }
  *average /= kVmonReads;
  // The flag chooses where the values go, the operator's lines or the trace; the measurement is
  // the same.
  if (printed) {
    PrintMessage(kLevelResult, "%s = %#x", name, *average);
  } else {
    kiv::Trace("%s = %#x\n", name, *average);
  }
  return 1;
}

int CFt2_Quorin::Ft1_CheckSmbus(const char* passText, const char* failText) {
  PrintMessage(kLevelResult, "Current SMbus Slave Addr is 0x%x", m_bySlaveAddr);
  // Whether the vendor commands can be switched on at m_bySlaveAddr is the whole test: if the chip
  // answers, its SMBus works.
  if (Hub().QK_SmbusVdCmdEnable2(m_HubDevInst, 1, m_bySlaveAddr) == FALSE) {
    PrintMessage(kLevelFailDetail, "%s", failText);
    return 0;
  }
  PrintMessage(kLevelDetail, "%s", passText);
  // Enabled only for the test, so they go off again before the pattern work continues. The answer
  // is not looked at, since the check has already passed.
  Hub().QK_SmbusVdCmdEnable2(m_HubDevInst, 0, kVendorOffSlave);
  return 1;
}

// With "Stop after fail" on, a failed poll returns before the restore, so the fixture keeps the
// state in which the pattern failed. With it off, the lines are restored and the 0 is still handed
// back.
int CFt2_Quorin::Ft1_Pattern1AfterPoll(int polled) {
  if (polled == 0 && Setting(&CUserIni::m_bFt2FailStop) != 0) {
    PrintMessage(kLevelFailDetail, "Ft1 Polling Pattern 1 Fail with m_bFt2FailStop");
    return 0;
  }
  SendFrames(Fixture(), kiv::ft2::quorin::kPattern1Restore, OnFrameFail::kIgnore);
  return polled;
}

// The voltage is read even when the poll failed, so the value is there for both outcomes. A failed
// read turns a passed poll into a fail, but a good read never mends a failed one.
int CFt2_Quorin::Ft1_Pattern2AfterPoll(int polled) {
  if (Ft1_AverageVmon(2, "m_iVmon1V", &m_iVmon1V) == 0) return 0;
  return polled;
}

// Only the voltage read can fail this step. The ADC dump after it is extra and is left out when a
// stop has been asked for.
int CFt2_Quorin::Ft1_Pattern3BeforeSet() {
  if (Ft1_AverageVmon(3, "m_iVmon025V", &m_iVmon025V) == 0) return 0;
  if (Setting(&CUserIni::m_bFT2DumpADC) != 0 && !Stopping()) {
    PrintMessage(kLevelResult, "Dump ADC A /ADC B");
    WriteAdcabRecord();
    PrintMessage(kLevelResult, "Dump ADC A /ADC B Finished\r\n");
    // The view can be absent, so the message is shown only when there is one.
    if (_pRightView != nullptr) _pRightView->ShowMsg("Dump ADC A /ADC B Finished\n");
  }
  return 1;
}

int CFt2_Quorin::Ft1_Pattern4BeforeSet() {
  kiv::Trace("---===---m_wPatternNumAddr = %#x\n", m_wPatternNumAddr);
  // Here a relay that does not switch fails the pattern, because the chip would be measured on the
  // wrong path.
  return kiv::ft2::quorin::SendRelays(Fixture(), kiv::ft2::quorin::kPattern4Relays, Setting(&CUserIni::m_iFT2Pattern4RelayDelay)) ? 1
                                                                                                               : 0;
}

int CFt2_Quorin::Ft1_Pattern4AfterPoll(int polled) {
  // The way back is not judged: the poll's verdict stands even if a relay frame fails.
  kiv::ft2::quorin::SendRelays(Fixture(), kiv::ft2::quorin::kPattern4Restore, Setting(&CUserIni::m_iFT2Pattern4RelayDelay));
  return polled;
}

// As in pattern 1, a failed poll with "Stop after fail" on leaves the lines as they are. Otherwise
// they are restored first, and the SMBus check runs only after a passed poll and on the restored
// lines.
int CFt2_Quorin::Ft1_Pattern6AfterPoll(int polled) {
  if (polled == 0 && Setting(&CUserIni::m_bFt2FailStop) != 0) {
    PrintMessage(kLevelFailDetail, "Ft1 Polling Pattern 6 Fail with m_bFt2FailStop");
    return 0;
  }
  SendFrames(Fixture(), kiv::ft2::quorin::kPattern6Restore, OnFrameFail::kIgnore);
  if (polled == 0) return 0;
  return Ft1_CheckSmbus("Ft1 Check Pattern 6 PASS: Check SMBus PASS", "Ft1 Check Pattern 6 fail: Check SMBus Fail");
}

int CFt2_Quorin::Ft1_Pattern10AfterPoll(int polled) {
  // The dump is an extra that cannot change the verdict: when it is switched off or a stop is
  // pending, the poll's result goes straight back.
  if (Setting(&CUserIni::m_bFT2DumpADC) == 0 || Stopping()) return polled;
  PrintMessage(kLevelResult, "Dump BMC RX");
  // Without pattern 3 in this cycle the thresholds would join the last
  // cycle's record: they begin one of their own.
  if (!m_bAdcabRecordOpen) WriteAdcabRecord();
  // Its text is written to the ADC A/B log, so a record must be open by now. The return value is
  // dropped, since a failed dump prints its own line.
  MP_Ft2_DumpBMCRX();
  PrintMessage(kLevelResult, "Dump BMC RX Finished\r\n");
  return polled;
}

int CFt2_Quorin::Ft1_Pattern15AfterSet() {
  // The chip gets 300 ms with the new pattern number before the CC detection starts; the
  // detection's result decides whether the request succeeded.
  WaitUnlessStopped(kBeforeCcDetectMs);
  return kiv::ft2::CcDetectAndWriteBack(*this);
}

int CFt2_Quorin::Ft1_Pattern15AfterPoll(int polled) {
  // The release is sent after a pass only; a failed poll leaves the fixture lines untouched.
  if (polled != 0) SendFrames(Fixture(), kiv::ft2::quorin::kPattern15Release, OnFrameFail::kIgnore);
  return polled;
}

// The values go to the engine unchanged. The host is a thin adapter that lets the shared code call
// back into this flow, and it lives only for this call.
int CFt2_Quorin::MP_Ft1_Enable_VCC(BYTE value21, BYTE value22, BYTE command, BYTE expected, BYTE mask) {
  kiv::ft2::FlowCcDetectHost<CFt2_Quorin> host(*this);
  return kiv::ft2::EnableVccOnFixture(Fixture(), host, value21, value22, command, expected, mask);
}

// The steps are the engine's, driven by the family's own table. The PD link and the host are made
// fresh for each run and are local, so nothing may keep hold of them after the call.
int CFt2_Quorin::MP_Ft1_CCDetect() {
  kiv::ft2::FlowCcDetectHost<CFt2_Quorin> host(*this);
  PdLink pd = Pd();
  return kiv::ft2::RunCcDetect(kiv::ft2::kQuorinCcDetect, pd, host, m_wCCDetValue);
}
