// The PD base's Ft1 patterns: the loop over the bits of "Check FT1 Pattern
// Mode", the billboard's pattern register (its low nibble the number, a bit
// the chip's acknowledgement), the fixture's VCC source, the VMON averages,
// the shared pattern hooks and the CC-detect calibration of pattern 15.
#include <string>
#include <vector>

#include "config/user_ini.h"
#include "ft2/engine/fixture_supply.h"
#include "ft2/engine/pd_billboard_rows.h"
#include "ft2/engine/pd_family.h"
#include "ft2/engine/pd_flow.h"
#include "ft2/engine/smbus_chip.h"
#include "ft2/ft2_err_type.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "programming/zelthread.h"
#include "views/slot_pane.h"

namespace kiv::ft2 {

namespace {

constexpr DWORD kPatternPollMs = 100;
// SetPatternX writes this number as the whole byte.
constexpr int kWholeByteNumber = 0x10;

// With a wait of 50 ms after each read, one average takes at least 250 ms unless a stop cuts the
// waits short.
constexpr int kVmonReads = 5;
constexpr int kVmonAddr = 0xDA50;
constexpr DWORD kVmonWaitMs = 50;

constexpr DWORD kBeforeCcDetectMs = 300;

// The first command goes out together with the two level bytes, the second by itself, and only
// once the first is done.
constexpr BYTE kSupplyStart = 0x01;
constexpr BYTE kSupplySecond = 0x03;

// The vendor commands go off at the family's default address, whatever
// "Slave Addr" names: the chip has always been released there.
constexpr BYTE kVendorOffSlave = 0xD4;

}  // namespace

// The chip's command patterns and the billboard's register patterns are separate loops; a family
// runs one or the other.
int PdFlow::MP_Ft1_PatternLoop() {
  if (m_family.smbusChip != nullptr) return RunCommandPatternLoop(*this, m_family.smbusChip->patterns);
  return RunFt1PatternLoop(m_family.patternBits);
}

int PdFlow::RunFt1PatternLoop(unsigned patternBits, PatternLevel levels) {
  // The mask keeps only the patterns that are both ticked in the setting and known to the caller:
  // a setting of 0x0F with patternBits 0x3B leaves 0x0B. Bits outside patternBits are dropped
  // without a message.
  const PatternLoopParams params{
      .mask = static_cast<unsigned>(Setting(&CUserIni::m_iFT2CheckFT1PatternMode)) & patternBits,
      .timeoutMs = TimeoutSetting(&CUserIni::m_iFT2PollingPatternTimeout),
      .bit = m_family.ackBit,
      .levels = levels,
      .firstErrType = Ft2ErrType::kFirstPattern,
      .texts = {.beginPrefix = "Begin to ", .title = "Check Ft1 Pattern", .failShowsTotal = false}};
  return RunPatternLoop<PdFlow, int>(*this, PdPatternChecks(), params);
}

// Patterns count from 1 and the table from 0, so pattern 3 is patterns[2]. The number is not
// checked here and must lie between 1 and the table's size. On an SMBus chip, level and bit are
// not used.
int PdFlow::RunFt1Pattern(int number, int level, BYTE bit, int timeoutMs) {
  if (m_family.smbusChip != nullptr) return RunCommandPattern(*this, m_family.smbusChip->patterns, number, timeoutMs);
  return RunRegisterPattern(m_family.patterns[static_cast<size_t>(number - 1)], level, bit, timeoutMs);
}

// Only SMBus chips have this poll; for other families it returns 0, which callers read as a
// failure.
int PdFlow::MP_Ft1_PollingPatternValue(WORD addr, int timeoutMs) {
  return m_family.smbusChip != nullptr ? PollCommandDone(*this, m_family.smbusChip->patterns, addr, timeoutMs) : 0;
}

int PdFlow::MP_Ft1_SetPatternX(WORD addr, BYTE pattern) {
  if (m_family.smbusChip != nullptr) return SetCommandPattern(*this, m_family.smbusChip->patterns, addr, pattern);
  PrintMessage(kLevelDetail, "In MP_Ft1_SetPatternX Set Pattern(%u)", static_cast<unsigned>(pattern));
  // Both callbacks below hold this link by reference, so it has to be declared before ack and live
  // as long.
  PdLink billboard = BillBoard();
  // The number normally travels in the low nibble, but 0x10 has a low nibble of 0 and would be
  // lost there, hence the separate whole-byte number. The callbacks do the register access and log
  // it, so a failure is already reported when Request returns false.
  RegisterAck ack(
      {.request = RegisterAck::Request::kLowNibble, .ackBit = m_family.ackBit, .wholeByteNumber = kWholeByteNumber},
      {},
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

// Waits for the given bit to reach the given level, so it serves for a bit going low as well as
// high. The bit is the caller's and need not be the family's ackBit. The write callback just
// returns false, since this poll only reads.
int PdFlow::MP_Ft1_PollingPattern(WORD addr, int level, BYTE bit, int timeoutMs) {
  PdLink billboard = BillBoard();
  // A read that fails counts as one of the tries; a stop ends the wait.
  RegisterAck ack(
      {.request = RegisterAck::Request::kLowNibble, .ackBit = bit},
      {.intervalMs = kPatternPollMs, .failedReadEnds = false},
      [&](BYTE* value) {
        if (!billboard.ReadMem(addr, value, 1)) {
          PrintMessage(kLevelFailDetail, "Ft1 Polling Pattern value Fail: QK_Dummy_ReadMem from 0x%x fail", addr);
          return false;
        }
        PrintMessage(kLevelDetail, "Ft1 Polling Pattern value is 0x%02x", *value);
        return true;
      },
      [](BYTE) { return false; }, [] { return Stopping(); });
  return ack.Await(level != 0, SettingMs(timeoutMs)) ? 1 : 0;
}

int PdFlow::Ft1_SupplySetup(int number, WORD level) {
  // The relay is the pattern's set-up: untaken, it fails the pattern.
  if (!SendFrames(Fixture(), kSupplyRelay, OnFrameFail::kStop)) return 0;
  // The held status starts at busy, so a fixture that never answers fails
  // the set-up rather than passing it unpowered.
  FixtureSupply supply(Fixture());
  // Makes one status logger for each step. The inner lambda copies number and step, because the
  // outer call's parameter is gone by the time the supply uses the logger.
  auto observer = [this, number](int step) {
    return [this, number, step](BYTE status) {
      PrintMessage(kLevelDetail, "MP Ft1 CheckPattern%d: polling step %d value is 0x%x", number, step, status);
    };
  };
  // The level is split into low and high byte: 0x0CE4 is passed as 0xE4 and 0x0C. Any result but
  // kDone fails the pattern before the second command is sent.
  if (supply.Set(static_cast<BYTE>(level & 0xFF), static_cast<BYTE>(level >> 8), kSupplyStart, observer(1)) !=
      SupplyResult::kDone) {
    PrintMessage(kLevelFailDetail, "MP Ft1 CheckPattern%d Fail: polling step 1 value timeout", number);
    return 0;
  }
  if (supply.Command(kSupplySecond, observer(2)) != SupplyResult::kDone) {
    PrintMessage(kLevelFailDetail, "MP Ft1 CheckPattern%d Fail: polling step 2 value timeout", number);
    return 0;
  }
  return 1;
}

// Sums five readings and stores their mean. The result is cleared first, so a failed eight-bit
// read leaves 0 there and not the value of an earlier run. The loop has no stop test of its own: a
// stop shortens the waits, not the number of reads.
int PdFlow::Ft1_AverageVmon(int pattern, const char* name, int* average, bool printed) {
  const bool wide = m_family.vmon == VmonRead::kTenBits;
  PdLink billboard = BillBoard();
  *average = 0;
  int sum = 0;
  for (int i = 0; i < kVmonReads; ++i) {
    BYTE bytes[2] = {};
    if (!billboard.ReadMem(kVmonAddr, bytes, wide ? 2 : 1)) {
      // The ten-bit reading keeps what it summed so far.
      if (wide) *average = sum;
      kiv::Trace("---===---read from 0xDA50 failed\n");
      PrintMessage(kLevelFailDetail, "Ft1 Check Pattern %d Fail: Read VMON from BillBoard fail", pattern);
      return 0;
    }
    // In the wide form the first byte holds the two lowest bits and the second the eight above
    // them: 0x03 and 0x80 give 0x03 | 0x200 = 0x203, and the largest value is 0x3FF.
    sum += wide ? (bytes[0] & 0x03) | (bytes[1] << 2) : bytes[0];
    const std::string read = wide ? StrFormat("read from 0xDA50 return %#x %#x", bytes[0], bytes[1])
                                  : StrFormat("read from 0xDA50 return %#x", bytes[0]);
    if (printed) {
      PrintMessage(kLevelResult, "%s", read.c_str());
    } else {
      kiv::Trace("%s\n", read.c_str());
    }
    WaitUnlessStopped(kVmonWaitMs);
  }
  *average = sum / kVmonReads;
  // The mean above is an integer division that drops the remainder: a sum of 1283 gives 256.
  if (printed) {
    PrintMessage(kLevelResult, "%s = %#x", name, *average);
  } else {
    kiv::Trace("%s = %#x\n", name, *average);
  }
  return 1;
}

int PdFlow::Ft1_CheckSmbus(const char* passText, const char* failText) {
  PrintMessage(kLevelResult, "Current SMbus Slave Addr is 0x%x", m_bySlaveAddr);
  // Switching the vendor commands on at the current slave address is the whole test. The
  // switch-off further down is sent only after a pass, and its result does not count.
  if (Hub().QK_SmbusVdCmdEnable2(m_HubDevInst, 1, m_bySlaveAddr) == FALSE) {
    PrintMessage(kLevelFailDetail, "%s", failText);
    return 0;
  }
  PrintMessage(kLevelDetail, "%s", passText);
  Hub().QK_SmbusVdCmdEnable2(m_HubDevInst, 0, kVendorOffSlave);
  return 1;
}

// The relays need their time to settle: each frame waits "Pattern4 Relay Delay".
bool PdFlow::SendRelays(std::span<const TimedFrame> frames) {
  // The frames are copied because the span is read-only. The copy's waits are all overwritten, so
  // a wait written in a relay table has no effect here.
  std::vector<TimedFrame> timed(frames.begin(), frames.end());
  for (TimedFrame& f : timed) f.waitMs = TimeoutSetting(&CUserIni::m_iFT2Pattern4RelayDelay);
  return SendFrames(Fixture(), timed, OnFrameFail::kStop);
}

// ---- the shared pattern hooks ----

int PdFlow::Ft1_Pattern1AfterPoll(int polled) {
  // With the fail-stop setting a failed poll returns before the restore frames, which leaves the
  // fixture as it was when the pattern failed. Without it the fixture is restored and the failure
  // is still passed on.
  if (polled == 0 && Setting(&CUserIni::m_bFt2FailStop) != 0) {
    PrintMessage(kLevelFailDetail, "Ft1 Polling Pattern 1 Fail with m_bFt2FailStop");
    return 0;
  }
  SendFrames(Fixture(), kPattern1Restore, OnFrameFail::kIgnore);
  return polled;
}

int PdFlow::Ft1_Pattern2AfterPoll(int polled) {
  // The voltage is read even after a failed poll. A failed reading turns a passed poll into a
  // failure, but a good one never rescues a failed poll.
  if (Ft1_AverageVmon(2, "m_iVmon1V", &m_iVmon1V, m_family.vmonLogged) == 0) return 0;
  return polled;
}

int PdFlow::Ft1_Pattern3BeforeSet() {
  // This average is taken before the pattern number is set, unlike pattern 2's, which follows the
  // poll. A failed reading returns before the dump.
  if (Ft1_AverageVmon(3, "m_iVmon025V", &m_iVmon025V, m_family.vmonLogged) == 0) return 0;
  if (Setting(&CUserIni::m_bFT2DumpADC) != 0 && !Stopping()) {
    PrintMessage(kLevelResult, "Dump ADC A /ADC B");
    WriteAdcabRecord();
    PrintMessage(kLevelResult, "Dump ADC A /ADC B Finished\r\n");
    if (m_family.vmonLogged && _pRightView != nullptr) _pRightView->ShowMsg("Dump ADC A /ADC B Finished\n");
  }
  return 1;
}

int PdFlow::Ft1_Pattern4BeforeSet() {
  if (m_family.pattern4Traced) kiv::Trace("---===---m_wPatternNumAddr = %#x\n", m_wPatternNumAddr);
  // A relay that fails returns 0 from this hook, which runs ahead of setting the pattern.
  return SendRelays(m_family.pattern4Relays) ? 1 : 0;
}

int PdFlow::Ft1_Pattern4AfterPoll(int polled) {
  // The result is ignored, so the poll alone decides the pattern. The restore runs after a failed
  // poll too, whatever the fail-stop setting says.
  SendRelays(m_family.pattern4Restore);
  return polled;
}

int PdFlow::Ft1_Pattern6AfterPoll(int polled) {
  if (polled == 0 && Setting(&CUserIni::m_bFt2FailStop) != 0) {
    PrintMessage(kLevelFailDetail, "Ft1 Polling Pattern 6 Fail with m_bFt2FailStop");
    return 0;
  }
  // Restored before the SMBus check and also after a failed poll without fail-stop. The check
  // itself runs only if the poll passed, so pattern 6 needs both.
  SendFrames(Fixture(), kPattern6Restore, OnFrameFail::kIgnore);
  if (polled == 0) return 0;
  return Ft1_CheckSmbus("Ft1 Check Pattern 6 PASS: Check SMBus PASS", "Ft1 Check Pattern 6 fail: Check SMBus Fail");
}

int PdFlow::Ft1_Pattern10AfterPoll(int polled) {
  Ft1_Pattern10Dump();
  return polled;
}

int PdFlow::Ft1_Pattern10Dump() {
  // The dump is a record and not a test: each path returns 1, and a failed receiver read shows
  // only in the log.
  if (Setting(&CUserIni::m_bFT2DumpADC) == 0 || Stopping()) return 1;
  PrintMessage(kLevelResult, "Dump BMC RX");
  // Without pattern 3 in this cycle the thresholds would join the last
  // cycle's record: they begin one of their own.
  if (!m_bAdcabRecordOpen) WriteAdcabRecord();
  MP_Ft2_DumpBMCRX();
  PrintMessage(kLevelResult, "Dump BMC RX Finished\r\n");
  return 1;
}

int PdFlow::Ft1_Pattern15CcDetect() { return CcDetectAndWriteBack(*this); }

int PdFlow::Ft1_Pattern15AfterSet() {
  // The only difference from Ft1_Pattern15CcDetect is this wait between setting the pattern and
  // calibrating.
  WaitUnlessStopped(kBeforeCcDetectMs);
  return CcDetectAndWriteBack(*this);
}

int PdFlow::Ft1_Pattern15AfterPoll(int polled) {
  // The release frames follow a passed poll only; after a failed one this hook sends nothing.
  if (polled != 0) Ft1_Pattern15Release();
  return polled;
}

int PdFlow::Ft1_Pattern15Release() {
  // Failed frames are ignored and the return value is 1 in any case.
  SendFrames(Fixture(), kPattern15Release, OnFrameFail::kIgnore);
  return 1;
}

// ---- the fixture's VCC source and the CC-detect calibration ----

int PdFlow::MP_Ft1_Enable_VCC(BYTE value21, BYTE value22, BYTE command, BYTE expected, BYTE mask) {
  // The host adapts this flow to what the shared VCC and CC-detect code calls back; it is built
  // anew for each call and gone when it returns.
  FlowCcDetectHost<PdFlow> host(*this);
  return EnableVccOnFixture(Fixture(), host, value21, value22, command, expected, mask);
}

int PdFlow::MP_Ft1_CCDetect() {
  FlowCcDetectHost<PdFlow> host(*this);
  PdLink pd = Pd();
  // The family must have a ccDetect entry, since the pointer is followed without a test. The
  // detail test needs both the family's flag and a setting of exactly 1; a setting of 2 leaves it
  // off.
  return RunCcDetect(*m_family.ccDetect, pd, host, m_wCCDetValue,
                     {.detailTest = m_family.ccDetailSetting && Setting(&CUserIni::m_iFT2CCDetailTest) == 1});
}

}  // namespace kiv::ft2
