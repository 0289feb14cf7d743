/*
 * Calibrates a chip's ADC, its CC pull resistors and its 3.3 V LDO, and keeps the passing trims
 * and ratios in m_v. A step typically sets the fixture or a chip register by frames and writes,
 * reads a code back through FixtureAdc or ChipAdc and judges it against a window. RpRdCalibration
 * depends on order: its 12K step turns the LDO reading into the windows of all three pull-ups and
 * finds the trim that the 36K and 4.7K tests then apply. Steps return 1 for a pass and 0 for a
 * failure, and the profile and the settings choose between the rule variants.
 */
#include "ft2/engine/calibration.h"

#include <algorithm>
#include <cstdlib>
#include <strings.h>

#include "ft2/engine/frame_script.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "programming/zelthread.h"

namespace kiv::ft2 {

namespace {

constexpr int kPhyRd = 0x0105;
constexpr int kPhyRp12k = 0x0106;
constexpr int kPhyRp36k = 0x0107;
constexpr int kPhyRp4k7 = 0x0108;
constexpr int kPhyVref0 = 0x0109;
constexpr int kPhyLdo = 0x011A;
constexpr int kSelectCc1 = 0xC1A2;
constexpr int kSelectCc2 = 0xC1A3;
constexpr int kCommand = 0xDF08;
constexpr int kVmonLow = 0xDA50;
constexpr int kVmonHigh = 0xDA51;
// One PHY word holds both pins' trim fields, CC1 in bits 5 to 9 and CC2 in bits 0 to 4. Each field
// runs from 0 to 31, and a CC1 value is multiplied by 0x20 to reach its place.
constexpr WORD kCc1Mask = 0x03E0;
constexpr WORD kCc2Mask = 0x001F;
// The start of a trim search: 15 steps are left below it and 16 above, down to 0 and up to 31.
constexpr int kTrimMiddle = 15;
constexpr DWORD kEchoLimitMs = 2000;
// A command to the chip's own register is read back after this settle, at
// most this many times this long apart.
constexpr DWORD kEchoSettleMs = 50;
constexpr DWORD kEchoPollMs = 100;
// With the settle time, a command that is never echoed is given up after about 50 + 22 * 100 =
// 2250 ms.
constexpr int kEchoPolls = 22;
constexpr DWORD kSearchStepMs = 40;
constexpr DWORD kLdoStepMs = 100;
// In decimal the normal window is 5159 to 5651 and the wider one for a retest 4997 to 5814. These
// are codes of fixture channel 4, which FixtureAdc has already doubled.
constexpr WORD kLdoMin = 0x1427, kLdoMax = 0x1613;
constexpr WORD kLdoRetestMin = 0x1385, kLdoRetestMax = 0x16B6;
// The codes are 2812 and 670. They agree with RdCalib's bound formula at 1000 thousandths:
// 275655000 / 98000 for CC1 and 275655000 / 411000 for CC2, both truncated.
constexpr WORD kCc1RdRef = 0x0AFC, kCc2RdRef = 0x029E;
constexpr int kVmonZeroMax = 8;

// (15 +- offset) for a pin's field: sign 1 lowers the field.
WORD Field(BYTE offset, BYTE sign) {
  // Search gives at most 15 steps with sign 1 and 16 with sign 0, so the result stays within 0 to
  // 31. An offset of 2 gives 13 with sign 1 and 17 with sign 0.
  return static_cast<WORD>(sign != 0 ? kTrimMiddle - offset : kTrimMiddle + offset);
}

// A floating-point bound truncated to an int and kept in 16 bits.
WORD Bound(double v) { return static_cast<WORD>(static_cast<int>(v)); }
// Both ends are truncated, so the window can reach slightly below the exact factor: a reference of
// 1632 with 0.95 and 1.05 gives 1550 to 1713, from 1550.4 and 1713.6.
CodeWindow Factors(WORD ref, double low, double high) { return {Bound(ref * low), Bound(ref * high)}; }

}  // namespace

void CalibrationHost::Dump(int level, std::span<const BYTE> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i)
    Line(level, StrFormat("BYTE(0x%02x): 0x%02x", static_cast<unsigned>(i), bytes[i]));
  Line(level, "");
}

// Case counts here: "E" is not a match, unlike in VersionSortsBeforeE, which ignores case.
bool VersionIsExactlyE(std::string_view version) { return version == "e"; }

// Maps "a" to "f" onto 0 to 5, so "c" gives 2. An empty text, a capital letter or a longer text
// gives no index, and the size is tested first so that version[0] exists.
std::optional<int> VersionIndexExactLower(std::string_view version) {
  if (version.size() != 1 || version[0] < 'a' || version[0] > 'f') return std::nullopt;
  return version[0] - 'a';
}

// The copy gives strcasecmp the terminating zero that a string_view need not have. "D" and an
// empty text sort before, while "E" and "e1" do not.
bool VersionSortsBeforeE(std::string_view version) {
  const std::string v(version);
  return strcasecmp(v.c_str(), "e") < 0;
}

// Fits a line through the two measured points, code high at 1000 mV and code low at 200 mV: ratioA
// is the slope times 1000 and ratioB the size of the offset, negative when sign is 1. For 860 and
// 170 the span is 690, so ratioA is 800000 / 690 = 1159 and ratioB is (172000 - 170000) / 690 = 2
// with sign 0. The caller must make sure that high is above low, as equal codes would divide by
// zero.
AdcRatios ComputeAdcRatios(WORD high, WORD low) {
  const std::uint32_t span = static_cast<std::uint32_t>(high - low);
  const std::int64_t t0 = 200 * static_cast<std::int64_t>(high);
  const std::int64_t t1 = 1000 * static_cast<std::int64_t>(low);
  return {.ratioA = 800000u / span, .ratioB = static_cast<std::uint32_t>(std::llabs(t0 - t1) / span),
          .sign = static_cast<BYTE>(t0 < t1 ? 1 : 0)};
}

std::string PdCalibration::Name(const char* operation) const {
  return std::string(m_profile.className) + "::" + operation;
}
int PdCalibration::Enter(const char* operation) {
  m_host.Line(1, StrFormat("-> %s", Name(operation).c_str()));
  return 0;
}
// The one place a step's failure line is written: not once the host is
// stopping, as a stopped cycle is cancelled, not failed, and the step the
// stop cut short must not say it failed.
void PdCalibration::Fail(int level, const std::string& text) {
  if (!m_host.Stopped()) m_host.Line(level, text);
}
// Hands the result through unchanged, so that a method can log its end and return in one
// statement.
int PdCalibration::Leave(const char* operation, int result) {
  m_host.Line(1, StrFormat("<- %s, ret = 0x%x", Name(operation).c_str(), static_cast<unsigned>(result)));
  return result;
}

bool PdCalibration::ReadMem(int addr, BYTE* value) { return m_pd.ReadMem(addr, value, 1); }
bool PdCalibration::WriteMem(int addr, BYTE value) { return m_pd.WriteMem(addr, &value, 1); }

// The low byte comes first: bytes 0x34, 0x12 make 0x1234. On a failed read *word keeps its old
// value, and WritePhyWord splits a word in the same order.
bool PdCalibration::ReadPhyWord(int addr, WORD* word) {
  BYTE b[2] = {};
  if (!m_pd.ReadPhy(addr, b, 2)) return false;
  *word = static_cast<WORD>(b[0] | b[1] << 8);
  return true;
}

bool PdCalibration::WritePhyWord(int addr, WORD word) {
  BYTE b[2] = {static_cast<BYTE>(word & 0xFF), static_cast<BYTE>(word >> 8)};
  return m_pd.WritePhy(addr, b, 2);
}

// Changes only the masked bits by reading the word first, which lets the CC1 and CC2 fields of one
// register be trimmed one after the other. Bits of value outside the mask are dropped, and nothing
// is written when the read fails.
bool PdCalibration::ConfigPhy(int addr, WORD mask, WORD value) {
  WORD word = 0;
  if (!ReadPhyWord(addr, &word)) return false;
  return WritePhyWord(addr, static_cast<WORD>((word & ~mask) | (value & mask)));
}

// The write is not looked at: the read-back tells.
int PdCalibration::SendEchoCommand(const EchoCommand& c) {
  WriteMem(c.reg, c.command);
  WaitUnlessStopped(kEchoSettleMs);
  for (int i = 0; i < kEchoPolls; ++i) {
    BYTE read = 0;
    // A failed read ends the polling at once, while a wrong value is given more time.
    if (!ReadMem(c.reg, &read)) break;
    if (read == c.command) return 1;
    WaitUnlessStopped(kEchoPollMs);
  }
  m_host.Line(1, StrFormat("Write 0x%04X to 0x%02X failed\n", c.reg, c.command));
  return 0;
}

// Kept as the chip's tools have it: a failed PHY write says "Read".
int PdCalibration::Prepare(const ChipPrep& prep) {
  // The three groups run in a fixed order, commands, then memory writes, then PHY fields, and the
  // first failure ends the preparation. What was written before it stays in the chip.
  for (const EchoCommand& c : prep.commands) {
    if (SendEchoCommand(c) == 0) return 0;
  }
  for (const MemWrite& w : prep.writes) {
    if (!WriteMem(w.addr, w.value)) {
      m_host.Line(2, StrFormat("%s fail: Qk_SmBus_WriteMem 0x%x to 0x%x fail", prep.writesOp, w.value, w.addr));
      return 0;
    }
  }
  for (const PhyField& f : prep.fields) {
    WORD word = 0;
    if (!ReadPhyWord(f.reg, &word)) {
      m_host.Line(2, StrFormat("SMbus Read Phy(%#x) fail", f.reg));
      return 0;
    }
    if (f.traced) m_host.Line(2, StrFormat("SMbus Read Phy(%#x) return %#x", f.reg, word));
    // The same masked update as ConfigPhy, spelled out here because the words read and written are
    // logged on the way.
    word = static_cast<WORD>((word & ~f.mask) | (f.value & f.mask));
    if (f.traced) m_host.Line(2, StrFormat("SMbus Write Phy(%#x) return %#x", f.reg, word));
    if (!WritePhyWord(f.reg, word)) {
      m_host.Line(2, StrFormat("SMbus Read Phy(%#x) as %#x fail", f.reg, word));
      return 0;
    }
  }
  return 1;
}

// Polls reg every adcPollMs until it answers wanted; a stop or 2000 ms fail.
int PdCalibration::WaitEcho(BYTE reg, BYTE wanted, const char* timeoutOp, BYTE written) {
  const DWORD start = TickCount();
  BYTE value = 0;
  for (;;) {
    if (m_host.Stopped()) return 0;
    if (m_fixture.Query(reg, &value) == 0) return 0;
    if (value == wanted) break;
    m_host.Line(4, StrFormat("read 0x%x value is 0x%x", reg, value));
    // The time is tested only after a reading that did not match, so an answer that arrives late
    // but right still passes. The unsigned difference stays correct when the tick counter wraps.
    if (TickCount() - start > kEchoLimitMs) {
      Fail(StrFormat("%s for %d Timeout", timeoutOp, written));
      return 0;
    }
    Sleep(m_profile.adcPollMs);
  }
  m_host.Line(4, StrFormat("read 0x%x value is 0x%x", reg, value));
  return 1;
}

// Starts a conversion by writing the channel with bit 0 set to register 0x50, then waits until the
// register reads back with that bit clear: channel 2 is requested as 0x03 and is done at 0x02.
// Channels must therefore be even, since for an odd one the request already equals the awaited
// answer. *code is written only on success.
int PdCalibration::FixtureAdc(BYTE channel, WORD* code) {
  Enter("I2C_Ad7994_Read");
  const BYTE request = static_cast<BYTE>(0x01 | channel);
  m_fixture.WriteFrame(0x50, request);
  // A wait set in the profile goes before the one from the settings, and 0 in the profile means
  // that the settings decide.
  WaitUnlessStopped(m_profile.adcRequestWaitMs != 0 ? m_profile.adcRequestWaitMs : m_set.delayDuringAdcMs);
  if (WaitEcho(0x50, channel, "I2C_Ad7994_Read", request) == 0)
    return Leave("I2C_Ad7994_Read", 0);
  Sleep(m_profile.adcSettleMs);
  BYTE low = 0, high = 0;
  // The result registers are read adcResultReads times and each pass overwrites the one before, so
  // only the last pair counts. One failed query fails the whole reading.
  for (int i = 0; i < m_profile.adcResultReads; ++i) {
    if (m_fixture.Query(0x53, &low) == 0 || m_fixture.Query(0x54, &high) == 0) return Leave("I2C_Ad7994_Read", 0);
    Sleep(m_profile.adcResultGapMs);
  }
  // A 12-bit code, with the upper four bits of the high byte masked off. On channel 4 it is
  // doubled: bytes 0x0A and 0xC8 make 0x0AC8, which is returned as 0x1590 or 5520.
  WORD c = static_cast<WORD>((high & 0x0F) << 8 | low);
  if (channel == 4) {
    m_host.Line(4, "For AD7994_CH3, value must * 2");
    c = static_cast<WORD>(c * 2);
  }
  m_host.Line(4, StrFormat("AD7994_DATA is 0x%04x, DATA_L is 0x%02x, DATA_H is 0x%02x", c, low, high));
  *code = c;
  return Leave("I2C_Ad7994_Read", 1);
}

// Builds a 10-bit code from a register pair at kVmonLow + 2 * channel: the second register holds
// the upper eight bits and the low two bits of the first complete it. 0xD7 and 0x01 give 215 * 4 +
// 1 = 861.
int PdCalibration::ChipAdc(BYTE channel, WORD* code) {
  const int lowReg = kVmonLow + 2 * channel;
  BYTE b[2] = {};
  for (int i = 0; i < 2; ++i) {
    if (!ReadMem(lowReg + i, &b[i])) {
      Fail(StrFormat("Adc_Get_Code Fail: readmem from 0x%x fail", lowReg + i));
      return 0;
    }
    m_host.Line(4, StrFormat("In Adc_Get_Code: readmem 0x%x from 0x%x", b[i], lowReg + i));
  }
  *code = static_cast<WORD>(b[1] << 2 | (b[0] & 3));
  return 1;
}

// Averages chipAdcMean readings with the fraction cut off. The profile's count must be at least 1,
// as it is also the divisor, and a single failed reading fails the mean without touching *code.
int PdCalibration::ChipAdcMean(BYTE channel, WORD* code) {
  unsigned sum = 0;
  for (int i = 0; i < m_profile.chipAdcMean; ++i) {
    WORD one = 0;
    if (ChipAdc(channel, &one) == 0) {
      Fail(StrFormat("Sys_Adc_Get_Code loop(%u) Fail", static_cast<unsigned>(i)));
      return 0;
    }
    sum += one;
  }
  *code = static_cast<WORD>(sum / static_cast<unsigned>(m_profile.chipAdcMean));
  return 1;
}

// A true sent means that the frame for register 0x05 has already gone out in a batch, so only the
// optional query is left to do. The query's answer is not compared with value.
void PdCalibration::SetVmonSource(BYTE value, bool sent) {
  if (!sent) m_fixture.WriteFrame(0x05, value);
  if (!m_profile.confirmVmonSource) return;
  BYTE answer = 0;
  m_fixture.Query(0x05, &answer);
}

// Measures the chip's code at 1.0 V and at 0.2 V and has AdcCalib turn the pair into ratios. A
// full profile then checks that 0 V reads close to zero and, on a retest, records stored and new
// ratios. A short profile returns before both.
int PdCalibration::VmonCalibration() {
  Enter("MP_Ft1_VMON_Calibration");
  static constexpr TimedFrame kFullStart[] = {W(0x0A, 0xF0), W(0x09, 0x06), W(0x08, 0xEE), W(0x07, 0x08),
                                              W(0x06, 0x00, 0), W(0x05, 0x88, 0)};
  static constexpr TimedFrame kShortStart[] = {W(0x0A, 0xF0, 0), W(0x09, 0x06, 0), W(0x06, 0x00, 0),
                                               W(0x05, 0x88, 0)};
  SendFrames(m_fixture, m_profile.vmonFull ? std::span<const TimedFrame>(kFullStart)
                                           : std::span<const TimedFrame>(kShortStart),
             OnFrameFail::kIgnore);
  SetVmonSource(0x88, true);
  int result = 0;
  if (ChipAdcMean(0, &m_v.ch0High) == 0) {
    Fail(StrFormat("ADC Get ADC_CH_VMON(%d) Code fail", 0));
  } else {
    m_host.Line(1, StrFormat("1.0V ADC code is 0x%04x", m_v.ch0High));
    SetVmonSource(0xA8, false);
    if (ChipAdcMean(0, &m_v.ch0Low) == 0) {
      Fail(StrFormat("ADC Get ADC_CH_VMON(%d) Code fail", 0));
    } else {
      m_host.Line(1, StrFormat("0.2V ADC code is 0x%04x", m_v.ch0Low));
      result = 1;
    }
  }
  // AdcCalib needs both codes, so it is entered only when the two measurements succeeded.
  if (result == 1 && AdcCalib() == 0) {
    Fail("ADC calib Fail");
    result = 0;
  } else if (result == 1 && m_profile.vmonFull) {
    m_host.Line(1, "ADC calib Pass");
  }
  if (!m_profile.vmonFull) return Leave("MP_Ft1_VMON_Calibration", result);

  if (result == 1) {
    // The relays 07 / 08 as the fixture holds them, restored after the 0 V
    // check; the values of the first frames when no answer comes.
    BYTE old07 = 0x08, old08 = 0xEE;
    {
      // The hold lasts to the end of this block and so covers both query and read pairs. SendQuery
      // only asks, and ReadRaw fetches the answer after the wait.
      const auto hold = m_fixture.Exchange();
      m_fixture.SendQuery(0x07);
      WaitUnlessStopped(m_set.delayBetweenAdcMs);
      m_fixture.ReadRaw(&old07);
      m_host.Line(1, StrFormat("A0 07 return %#x\n", old07));
      m_fixture.SendQuery(0x08);
      WaitUnlessStopped(m_set.delayBetweenAdcMs);
      m_fixture.ReadRaw(&old08);
      m_host.Line(1, StrFormat("A0 08 return %#x\n", old08));
    }
    static constexpr TimedFrame kZero[] = {W(0x09, 0x0C, 0), W(0x0A, 0xF0, 0), W(0x07, 0x09, 0), W(0x08, 0xEE, 0)};
    SendFrames(m_fixture, kZero, OnFrameFail::kIgnore);
    WaitUnlessStopped(m_set.delayBetweenVmonMs);
    BYTE hi = 0, lo = 0;
    const bool read = ReadMem(kVmonHigh, &hi) && ReadMem(kVmonLow, &lo);
    // Built from the answers just read, so it can't be a static table like the other frame lists.
    // Registers 07 and 08 return to what they held, and 0A and 09 to their values from the start
    // frames.
    const TimedFrame restore[] = {W(0x07, old07, 0), W(0x08, old08, 0), W(0x0A, 0xF0, 0), W(0x09, 0x06, 0)};
    if (!read) {
      SendFrames(m_fixture, restore, OnFrameFail::kIgnore);
      result = 0;
    } else {
      m_v.vmonZeroCode = static_cast<WORD>(hi << 2 | (lo & 3));
      m_host.Line(1, StrFormat("Get Vmon return %#x after set VMON to 0V \n", m_v.vmonZeroCode));
      // Codes 0 to 8 pass.
      if (m_v.vmonZeroCode <= kVmonZeroMax) {
        SendFrames(m_fixture, restore, OnFrameFail::kIgnore);
      } else {
        Fail("ADC linear cannot match request, return fail\n");
        result = 0;
      }
    }
  }
  // The data record of a retest: the stored ratios beside this run's.
  if (m_set.retest && m_set.efuse.size() > 16) {
    const unsigned a0 = m_set.efuse[14] | m_set.efuse[15] << 8;
    const unsigned b0 = m_set.efuse[16];
    const unsigned a1 = m_v.ratioA;
    // Packs the sign into bit 7 above the size of the offset: an offset of -5 is logged as 0x85,
    // or 133. The limits in AdcCalib keep ratioB at 100 or less, so it can't run into the sign
    // bit.
    const unsigned b1 = static_cast<unsigned>(m_v.ratioBSign << 7 | m_v.ratioB);
    m_host.Trace(StrFormat("---===---a0=%d, b0=%d, a1=%d, b1=%d\n", a0, b0, a1, b1));
    m_host.Line(1, "Read Efuse OK");
    m_host.DataLog(StrFormat("\r\n#%#x, %#04X, %#02X, %#04X, %#02X, %#04X", static_cast<unsigned>(m_set.testCount), a0,
                             b0, a1, b1, static_cast<unsigned>(m_v.vmonZeroCode)) +
                   "\n");
  } else {
    m_host.Line(2, "Read Efuse FAIL");
  }
  return Leave("MP_Ft1_VMON_Calibration", result);
}

// Turns the two codes in m_v into ratios and judges them by one of two rules: plain ranges for
// ratioA and ratioB, or the values that the fitted line gives at chosen codes. m_v receives the
// ratios only when the checks pass.
int PdCalibration::AdcCalib() {
  static const char* const kOp = "Sys_Adc_Calib";
  Enter(kOp);
  const auto done = [&](int r) { return Leave(kOp, r); };
  const WORD high = m_v.ch0High, low = m_v.ch0Low;
  const bool points = m_profile.adcRule == AdcRule::kPointChecks;
  int maxPosB = 10, maxNegB = 5, minCode = 1050, maxCode = 1300;
  if (points) {
    // A retest widens all four limits, so a chip near the edge in its first run may still pass
    // here.
    if (m_set.retest) maxPosB = 14, maxNegB = 9, minCode = 1000, maxCode = 1350;
    m_host.Line(1, StrFormat("wMaxPosB %d", maxPosB));
    m_host.Line(1, StrFormat("wMaxNegB %d", maxNegB));
    m_host.Line(1, StrFormat("wMinCode3FF %d", minCode));
    m_host.Line(1, StrFormat("wMaxCode3FF %d", maxCode));
    m_host.Line(4, "Internal adc calibration!");
  }
  // Must come before ComputeAdcRatios: equal codes would divide by zero there, and swapped ones
  // would make the 32-bit span wrap to a huge number.
  if (high <= low) {
    Fail(StrFormat("internal adc calib fail!(m_wCh0ADCCodeHigh(0x%x) <= m_wCh0ADCCodeLow(0x%x))", high, low));
    return done(0);
  }
  // In 32 bits: a ratio that would not fit its efuse field fails by its
  // range rather than passing truncated.
  const AdcRatios r = ComputeAdcRatios(high, low);
  // Allows 1054 to 1289, both ends of the comparison being excluded.
  if (!points && !(r.ratioA > 0x041D && r.ratioA < 0x050A)) {
    Fail("internal adc calib fail!");
    return done(0);
  }
  m_host.Line(4, StrFormat("lRatioBTemp0 is 0x%x, lRatioBTemp1 is 0x%x", 200u * high, 1000u * low));
  const auto report = [&] {
    m_host.Line(4, StrFormat("ADCCalibRatioA = 0x%04x", r.ratioA));
    m_host.Line(4, StrFormat("ADCCalibRatioB = 0x%02x", r.ratioB));
    m_host.Line(4, StrFormat("sign bit of ADCCalibRatioB = 0x%02x", r.sign));
  };
  const auto keep = [&] {
    // The narrowing loses nothing, since each path has bounded both ratios before it calls this.
    m_v.ratioA = static_cast<WORD>(r.ratioA);
    m_v.ratioB = static_cast<BYTE>(r.ratioB);
    m_v.ratioBSign = r.sign;
    return 1;
  };
  if (!points) {
    m_host.Line(4, StrFormat("m_byADCCalibRatioB is 0x%x", r.ratioB));
    if (r.ratioB >= 0x65) {
      Fail("adc ratio b calib fail!");
      return done(0);
    }
    report();
    return done(keep());
  }
  report();
  // At code 0 the line's value is the offset itself, so this is the check of the lowest point. The
  // two directions have limits of their own: normally +10 and -5.
  if (r.ratioB > static_cast<std::uint32_t>(r.sign != 0 ? maxNegB : maxPosB)) {
    Fail("code=0, calib fail!");
    return done(0);
  }
  const std::int64_t s = r.sign != 0 ? -1 : 1;
  const std::int64_t a = r.ratioA, b = r.ratioB;
  // The line's value at the top code 1023. With ratioA 1159 and ratioB 2 it is 1159 * 1023 / 1000
  // + 2 = 1187, inside 1050 to 1300. The signed 64-bit type lets a negative offset be subtracted
  // properly.
  const std::int64_t v = a * 1023 / 1000 + s * b;
  if (v < minCode || v > maxCode) {
    Fail("code=0x3FF, calib fail!");
    return done(0);
  }
  // This version must also pass at two inner codes. The value at 32 has to be at least 34, since
  // 21 * 33 = 693 is under 700, and the value at 155 at most 200. Ratios 1159 and 2 give 39 and
  // 181, so both pass.
  if (VersionIsExactlyE(m_set.icVersion)) {
    const std::int64_t point32 = a * 32 / 1000 + s * b;
    if (21 * point32 < 700) {
      Fail(StrFormat("code=32 calib(val=%#x) fail!", static_cast<unsigned>(point32)));
      return done(0);
    }
    const std::int64_t point155 = a * 155 / 1000 + s * b;
    if (21 * point155 > 4200) {
      Fail(StrFormat("code=155 calib(val=%#x) fail!", static_cast<unsigned>(point155)));
      return done(0);
    }
  }
  return done(keep());
}

int PdCalibration::RpRdCalibration() {
  Enter("MP_Ft1_RP_RD_Calibration");
  const auto done = [&](int r) { return Leave("MP_Ft1_RP_RD_Calibration", r); };
  if (m_profile.windows == WindowRule::kLimits) {
    // Must be set before the steps below: MakeWindows takes the pull-up limits from here and
    // RdCalib the pull-down ones.
    m_limits = m_set.retest ? m_set.retestLimits : m_set.limits;
    const std::pair<const char*, int> lines[] = {
        {"RP12KMax", m_limits.rp12kMax}, {"RP12KMin", m_limits.rp12kMin}, {"RP36KMax", m_limits.rp36kMax},
        {"RP36KMin", m_limits.rp36kMin}, {"RP4K7Max", m_limits.rp4k7Max}, {"RP4K7Min", m_limits.rp4k7Min},
        {"RDMax", m_limits.rdMax},       {"RDMin", m_limits.rdMin}};
    for (const auto& [name, value] : lines) m_host.Line(4, StrFormat("m_i%s = 0x%04x", name, value));
  }
  if (m_profile.setupWait51) {
    m_fixture.WriteFrame(0x51, 0x0A);
    WaitUnlessStopped(m_set.delayDuringAdcMs);
    if (WaitEcho(0x51, 0x0A, "MP_Ft1_RP_RD_Calibration", 0x0A) == 0)
      return done(0);
  }
  // Has to run first, because it makes the windows and the trim that the next two tests use. A
  // later step is not tried once one has failed.
  if (Rp12kCalib() == 0) {
    Fail("RP 12K calib Fail\r\n");
    return done(0);
  }
  m_host.Line(4, "RP 12K calib Pass\r\n");
  if (Rp36kTest() == 0) {
    Fail("RP 36K test Fail\r\n");
    return done(0);
  }
  m_host.Line(4, "RP 36K calib Pass\r\n");
  if (Rp4k7Test() == 0) {
    Fail("RP 4P7K test Fail\r\n");
    return done(0);
  }
  m_host.Line(4, "RP 4P7K calib Pass\r\n");
  // Sent after the last pull-up test and before the first pull-down reading, as RdCalib does not
  // set this register itself.
  m_fixture.WriteFrame(0x05, 0xB8);
  if (RdCalib() == 0) {
    Fail("RD calib Fail\r\n");
    return done(0);
  }
  m_host.Line(4, "RD calib Pass\r\n");
  return done(1);
}

// Derives each expected code from the measured LDO code as a divider with 51 kOhm at the bottom,
// so a supply that is a little high or low moves the windows with it. For ldo 5472 the references
// are 5472 * 51 / 171 = 1632 for 12K, 679 for 36K and 2847 for 4.7K.
void PdCalibration::MakeWindows(WORD ldo) {
  const double l = ldo;
  m_v.rp12kRef = static_cast<WORD>(51u * ldo / 171u);
  m_v.rp36kRef = static_cast<WORD>(51u * ldo / 411u);
  m_v.rp4k7Ref = static_cast<WORD>(51u * ldo / 98u);
  if (m_profile.windows == WindowRule::kLimits) {
    const auto w = [&](int r, int minPm, int maxPm) {
      // Limits are in thousandths of the nominal resistance. A larger resistor gives a smaller
      // code, so the maximum limit makes the window's lower end: at ldo 5472, limits of 950 and
      // 1050 for 12K give 1576 to 1691.
      return CodeWindow{Bound(51000.0 * l / (r * static_cast<double>(maxPm) + 51000.0)),
                        Bound(51000.0 * l / (r * static_cast<double>(minPm) + 51000.0))};
    };
    m_rp12k = w(120, m_limits.rp12kMin, m_limits.rp12kMax);
    m_rp36k = w(360, m_limits.rp36kMin, m_limits.rp36kMax);
    m_rp4k7 = w(47, m_limits.rp4k7Min, m_limits.rp4k7Max);
  } else {
    m_rp12k = Factors(m_v.rp12kRef, 0.95, 1.05);
    m_rp36k = Factors(m_v.rp36kRef, 0.8, 1.2);
    m_rp4k7 = Factors(m_v.rp4k7Ref, 0.95, 1.05);
  }
}

// The search's lines: "Loop(n) <code> is ..." and "<op> Fail: Loop(n) ...".
struct PdCalibration::SearchTexts {
  const char* code;
  const char* op;
};

// Moves the CC1 field of phy one step at a time from the middle towards ref and keeps the level
// whose code lies closest. On entry *code must be the reading at the middle value. On success it
// becomes the code of the kept level, with the distance from 15 in offset and sign 1 for a lowered
// field.
int PdCalibration::Search(int phy, WORD ref, WORD* code, BYTE* offset, BYTE* sign, const SearchTexts& texts) {
  int c = *code;
  const int r = ref;
  if (c == r) {
    *offset = 0;
    *sign = 0;
    return 1;
  }
  const bool down = c < r;  // below: lower the field, which raises the reading
  const int steps = down ? kTrimMiddle : 31 - kTrimMiddle;
  int diff = down ? r - c : c - r;
  // Stays at the last step when no reading reaches ref. That still returns 1, and the caller's
  // window decides whether the code is good enough.
  int kept = steps;
  for (int n = 1; n <= steps; ++n) {
    const WORD value = static_cast<WORD>((down ? kTrimMiddle - n : kTrimMiddle + n) * 0x20);
    if (!ConfigPhy(phy, kCc1Mask, value)) {
      Fail(StrFormat("%s Fail: Loop(%d) config Phy 0x%04x to addr(0x%04x) with mask(0x%04x) fail!", texts.op,
                     n, value, phy, kCc1Mask));
      return 0;
    }
    Sleep(kSearchStepMs);
    WORD now = 0;
    if (FixtureAdc(0, &now) == 0) {
      Fail(StrFormat("%s Fail: Loop(%d) I2C_Ad7994_Read Channel(0x%x) fail", texts.op, n, 0));
      return 0;
    }
    c = now;
    m_host.Line(4, StrFormat("Loop(%d) %s is 0x%04x", n, texts.code, c));
    // Reaching ref exactly counts as crossed, and the zero distance then always keeps this level.
    const bool crossed = down ? c >= r : c <= r;
    if (!crossed) {
      diff = down ? r - c : c - r;
      continue;
    }
    const int past = down ? c - r : r - c;
    kept = n;
    // A tie goes to the level before. With ref 1632 and readings 1600, 1620 and 1650, the second
    // step is 18 past while the first was 12 short, so step 1 is restored: field 14 is written as
    // 0x1C0, and the result is code 1620, offset 1, sign 1.
    if (past >= diff) {
      // The level before the crossing was the closer one.
      kept = n - 1;
      const WORD back = static_cast<WORD>((down ? kTrimMiddle - kept : kTrimMiddle + kept) * 0x20);
      if (!ConfigPhy(phy, kCc1Mask, back)) {
        Fail(StrFormat("%s Fail: Loop(%u) config Phy 0x%04x to addr(0x%04x) with mask(0x%04x) fail!",
                       texts.op, static_cast<unsigned>(kept), back, phy, kCc1Mask));
        return 0;
      }
      // The earlier code is worked out from its distance, which saves another reading.
      c = down ? r - diff : r + diff;
    }
    break;
  }
  *code = static_cast<WORD>(c);
  *offset = static_cast<BYTE>(kept);
  *sign = down ? 1 : 0;
  return 1;
}

// Searches the trim on CC1 only, then copies the same field to CC2 and merely checks that pin. The
// LDO is read first, since the references and windows of all three pull-up values depend on it.
int PdCalibration::Rp12kCalib() {
  static const char* const kOp = "Sys_Ft_RP_12K_Calib";
  Enter(kOp);
  const auto done = [&](int r) { return Leave(kOp, r); };
  const auto readFail = [&](int channel) {
    Fail(StrFormat("%s Fail: I2C_Ad7994_Read Channel(0x%x) fail", kOp, channel));
  };
  WORD ldo = 0;
  if (FixtureAdc(4, &ldo) == 0) {
    readFail(4);
    return done(0);
  }
  m_host.Line(4, StrFormat("wLDO3V3ADCCode = 0x%04x", ldo));
  MakeWindows(ldo);
  m_host.Line(4, StrFormat("RP12KRefADCCode = 0x%04x", m_v.rp12kRef));
  if (m_profile.windows == WindowRule::kLimits) {
    m_host.Line(4, StrFormat("RP12KMaxADCCode = 0x%04x", m_rp12k.max));
    m_host.Line(4, StrFormat("RP12KMinADCCode = 0x%04x", m_rp12k.min));
  }
  WORD c = 0;
  if (FixtureAdc(0, &c) == 0) {
    readFail(0);
    return done(0);
  }
  m_host.Line(4, StrFormat("before calib CC1RP12KADCCode = 0x%04x", c));
  m_host.Line(4, "\r\nstart cc1 rp12k calibration flow!");
  BYTE offset = 0, sign = 0;
  const SearchTexts texts{.code = "CC1RP12KADCCode", .op = kOp};
  if (Search(kPhyRp12k, m_v.rp12kRef, &c, &offset, &sign, texts) == 0) return done(0);
  // Without limits CC1 is held to a truncated 5 percent distance, which can differ by one from the
  // window used for CC2: a reference of 1632 allows 81 either way, so 1551 to 1713, while the
  // window starts at 1550.
  const bool cc1Good = m_profile.windows == WindowRule::kLimits
                           ? m_rp12k.Holds(c)
                           : std::abs(c - m_v.rp12kRef) <= static_cast<int>(m_v.rp12kRef * 0.05);
  if (!cc1Good) {
    Fail("Sys_Ft_RP_12K_Calib Fail: cc1 rp 12k calib fail!");
    return done(0);
  }
  // Stored as soon as CC1 has passed, since RunRpTest builds its fields for 36K and 4.7K from
  // these two values.
  m_v.rp12kOffset = offset;
  m_v.rp12kSign = sign;
  m_host.Line(4, StrFormat("RP12KCalibOffset is 0x%02x", offset));
  m_host.Line(4, StrFormat("RP12KCalibSignBit is 0x%02x", sign));

  m_host.Line(4, "\r\nstart cc2 rp12k test flow!");
  WORD c2 = 0;
  // This reading before the trim is only logged, but the step fails if it can't be taken.
  if (FixtureAdc(2, &c2) == 0) {
    readFail(2);
    return done(0);
  }
  m_host.Line(4, StrFormat("before adjust CC2RP12KADCCode is 0x%04x", c2));
  const WORD field = Field(offset, sign);
  if (!ConfigPhy(kPhyRp12k, kCc2Mask, field)) {
    Fail(StrFormat("Sys_Ft_RP_12K_Calib Fail: config Phy 0x%04x to addr(0x%04x) with mask(0x%04x) fail!",
                   field, kPhyRp12k, kCc2Mask));
    return done(0);
  }
  m_host.Line(4, StrFormat("m_byRP12KCalibSignBit is 0x%02x, m_byRP12KCalibOffset is 0x%02x", sign, offset));
  m_host.Line(2, StrFormat("config Phy 0x%04x to addr(0x%04x) with mask(0x%04x) Pass!", field, kPhyRp12k, kCc2Mask));
  Sleep(100);
  if (FixtureAdc(2, &c2) == 0) {
    readFail(2);
    return done(0);
  }
  m_host.Line(4, StrFormat("after adjust CC2RP12KADCCode is 0x%04x", c2));
  if (!m_rp12k.Holds(c2)) {
    Fail("Sys_Ft_RP_12K_Calib Fail: cc2 rp 12k test fail!");
    return done(0);
  }
  return done(1);
}

// Switches in two writes: first the old value with bit 3 cleared and the other bits kept, then the
// whole new value. A register that reads 0x5A gets 0x52 and then value, and the first failed write
// stops the sequence.
int PdCalibration::Select(int reg, BYTE value, const char* op) {
  BYTE b = 0;
  if (!ReadMem(reg, &b)) {
    Fail(StrFormat("%s Fail: Qk_SmBus_ReadMem from 0x%X fail", op, reg));
    return 0;
  }
  b = static_cast<BYTE>(b & ~0x08);
  for (const BYTE v : {b, value}) {
    if (!WriteMem(reg, v)) {
      Fail(StrFormat("%s Fail: Qk_SmBus_WriteMem value(0x%x) to 0x%X fail", op, v, reg));
      return 0;
    }
  }
  return 1;
}

// What differs between the 36K and the 4.7K test: one row each. The lines
// are built from these names; the failure lines carry failOp.
struct PdCalibration::RpTest {
  const char* op;
  const char* failOp;         // "Sys_Ft_RP_36K_Calib"
  BYTE select;
  int phy;
  // Pointers to members, because the rows are static and built once, while the windows and
  // references are worked out anew from the LDO reading of a run.
  CodeWindow PdCalibration::*window;
  WORD CalibrationValues::*ref;
  const char* refLine;        // before the reference code; nullptr: the profile's
  const char* name;           // "RP36K": "<name>MaxADCCode = ..."
  const char* start[2];
  const char* code[2];        // "before adjust <code> is ..."
  const char* fieldFail[2];   // before "config Phy ..."
  const char* windowFail[2];
};

// Tests one pull-up value on both pins without a search of its own: the trim found at 12K is
// applied to t.phy, and the code must then lie in the window. MakeWindows and the CC1 part of
// Rp12kCalib must have run before.
int PdCalibration::RunRpTest(const RpTest& t) {
  Enter(t.op);
  const auto done = [&](int r) { return Leave(t.op, r); };
  const CodeWindow& window = this->*t.window;
  const std::string refLine = t.refLine != nullptr ? t.refLine : std::string(m_profile.rp36kRefLine);
  m_host.Line(4, StrFormat("%s0x%04x", refLine.c_str(), m_v.*t.ref));
  m_host.Line(4, StrFormat("%sMaxADCCode = 0x%04x", t.name, window.max));
  m_host.Line(4, StrFormat("%sMinADCCode = 0x%04x", t.name, window.min));
  for (int pin = 0; pin < 2; ++pin) {
    // CC1 is read on fixture channel 0 and CC2 on channel 2.
    const BYTE channel = static_cast<BYTE>(pin * 2);
    const WORD mask = pin == 0 ? kCc1Mask : kCc2Mask;
    const auto readFail = [&] {
      Fail(StrFormat("%s Fail: I2C_Ad7994_Read Channel(0x%x) fail", t.failOp, channel));
      return done(0);
    };
    m_host.Line(4, t.start[pin]);
    if (Select(pin == 0 ? kSelectCc1 : kSelectCc2, t.select, t.failOp) == 0) return done(0);
    Sleep(80);
    WORD c = 0;
    if (FixtureAdc(channel, &c) == 0) return readFail();
    m_host.Line(4, StrFormat("before adjust %s is 0x%04x", t.code[pin], c));
    // The same trim goes to each pin's own bits: offset 2 with sign 1 is 13, written as 0x1A0 for
    // CC1 and as 0x000D for CC2.
    const WORD value = static_cast<WORD>(Field(m_v.rp12kOffset, m_v.rp12kSign) * (pin == 0 ? 0x20 : 1));
    if (!ConfigPhy(t.phy, mask, value)) {
      Fail(StrFormat("%sconfig Phy 0x%04x to addr(0x%04x) with mask(0x%04x) fail!", t.fieldFail[pin], value,
                     t.phy, mask));
      return done(0);
    }
    m_host.Line(4, StrFormat("m_byRP12KCalibSignBit is 0x%02x, m_byRP12KCalibOffset is 0x%02x", m_v.rp12kSign,
                             m_v.rp12kOffset));
    m_host.Line(2, StrFormat("config Phy 0x%04x to addr(0x%04x) with mask(0x%04x) Pass!", value, t.phy, mask));
    Sleep(100);
    if (FixtureAdc(channel, &c) == 0) return readFail();
    m_host.Line(4, StrFormat("after adjust %s is 0x%04x", t.code[pin], c));
    if (!window.Holds(c)) {
      Fail(t.windowFail[pin]);
      return done(0);
    }
  }
  return done(1);
}

int PdCalibration::Rp36kTest() {
  static const RpTest kTest{
      .op = "Sys_Ft_RP_36K_Test", .failOp = "Sys_Ft_RP_36K_Calib", .select = kSelectRp36k, .phy = kPhyRp36k,
      .window = &PdCalibration::m_rp36k, .ref = &CalibrationValues::rp36kRef, .refLine = nullptr,
      .name = "RP36K", .start = {"\r\nstart CC1 RP36K Test flow!", "\r\nstart CC2 RP36K Test flow"},
      .code = {"CC1RP36KADCCode", "CC2RP36KADCCode"},
      .fieldFail = {"Sys_Ft_RP_36K_Calib Fail:", "Sys_Ft_RP_36K_Calib Fail: "},
      .windowFail = {"Sys_Ft_RP_36K_Calib Fail: cc1 rp 36k test fail!",
                     "Sys_Ft_RP_36K_Calib Fail: cc2 rp 36k test fail!"}};
  return RunRpTest(kTest);
}

int PdCalibration::Rp4k7Test() {
  static const RpTest kTest{
      .op = "Sys_Ft_RP_4P7K_Test", .failOp = "Sys_Ft_RP_4P7K_Calib", .select = kSelectRp4k7, .phy = kPhyRp4k7,
      .window = &PdCalibration::m_rp4k7, .ref = &CalibrationValues::rp4k7Ref, .refLine = "RP4P7KRefADCCode is ",
      .name = "RP4P7K", .start = {"\r\nstart CC1 RP4P7K Test flow!", "\r\nstart CC2 RP4P7K Test flow!"},
      .code = {"CC1RP4P7KADCCode", "wCC2RP4P7KADCCode"},
      .fieldFail = {"Sys_Ft_RP_4P7K_Calib Fail: ", "Sys_Ft_RP_4P7K_Calib Fail: "},
      .windowFail = {"Sys_Ft_RP_4P7K_Calib Fail: cc1 rp 4p7k test fail!",
                     "Sys_Ft_RP_4P7K_Calib Fail: cc2 rp 4p7k test fail!"}};
  return RunRpTest(kTest);
}

// Checks the pull-down on both pins against fixed references that don't follow the LDO reading.
// Under kSearch it first finds a trim on CC1 and copies it to CC2. Under the other rule it only
// compares the codes with m_limits and leaves rdOffset and rdSign as they were.
int PdCalibration::RdCalib() {
  static const char* const kOp = "Sys_RD_Calib";
  Enter(kOp);
  const auto done = [&](int r) { return Leave(kOp, r); };
  const auto readFail = [&](int channel) {
    Fail(StrFormat("%s Fail: I2C_Ad7994_Read Channel(0x%x) fail", kOp, channel));
  };
  const bool search = m_profile.rd == RdRule::kSearch;
  m_v.cc1RdRef = kCc1RdRef;
  m_v.cc2RdRef = kCc2RdRef;
  m_host.Line(4, StrFormat("CC1RDRefADCCode = 0x%04x", m_v.cc1RdRef));
  m_host.Line(4, StrFormat("CC2RDRefADCCode = 0x%04x", m_v.cc2RdRef));
  if (search) {
    // A tenth of 2812 is cut to 281, so CC1 may read from 2531 to 3093.
    m_rdCc1 = {static_cast<WORD>(kCc1RdRef - static_cast<int>(kCc1RdRef * 0.1)),
               static_cast<WORD>(kCc1RdRef + static_cast<int>(kCc1RdRef * 0.1))};
    m_rdCc2 = Factors(kCc2RdRef, 0.9, 1.1);
  } else {
    // Here a larger pull-down gives a larger code, so unlike in MakeWindows the minimum limit
    // makes the lower end. The two pins differ in the upper resistor, 47 kOhm for CC1 and 360 kOhm
    // for CC2.
    const auto bound = [](int pm, double pull) { return Bound(275655.0 * pm / (51.0 * pm + pull)); };
    m_rdCc1 = {bound(m_limits.rdMin, 47000.0), bound(m_limits.rdMax, 47000.0)};
    m_rdCc2 = {bound(m_limits.rdMin, 360000.0), bound(m_limits.rdMax, 360000.0)};
    m_host.Line(4, StrFormat("CC1RDMaxADCCode = 0x%04x", m_rdCc1.max));
    m_host.Line(4, StrFormat("CC2RDMaxADCCode = 0x%04x", m_rdCc2.max));
    m_host.Line(4, StrFormat("CC1RDMinADCCode = 0x%04x", m_rdCc1.min));
    m_host.Line(4, StrFormat("CC2RDMinADCCode = 0x%04x", m_rdCc2.min));
  }
  BYTE b = 0;
  if (!ReadMem(kCommand, &b)) {
    Fail(StrFormat("%s Fail: Qk_SmBus_ReadMem from 0x%X fail", kOp, kCommand));
    return done(0);
  }
  // Clears bit 2 and writes the other bits back as read, before either pin is selected.
  b = static_cast<BYTE>(b & ~0x04);
  if (!WriteMem(kCommand, b)) {
    Fail(StrFormat("%s Fail: Qk_SmBus_WriteMem value(0x%x) to 0x%X fail", kOp, b, kCommand));
    return done(0);
  }
  m_host.Line(4, "\r\nstart cc1 rd test flow!");
  if (Select(kSelectCc1, kSelectRd, kOp) == 0) return done(0);
  Sleep(40);
  WORD c = 0;
  if (FixtureAdc(0, &c) == 0) {
    readFail(0);
    return done(0);
  }
  m_host.Line(4, StrFormat("before adjust CC1RDADCCode is 0x%04x", c));
  if (search) {
    BYTE offset = 0, sign = 0;
    const SearchTexts texts{.code = "CC1RDADCCode", .op = kOp};
    if (Search(kPhyRd, kCc1RdRef, &c, &offset, &sign, texts) == 0) return done(0);
    if (!m_rdCc1.Holds(c)) {
      Fail("cc1 rd calib fail!");
      return done(0);
    }
    // Kept only after the window check, and needed again below for the CC2 field.
    m_v.rdOffset = offset;
    m_v.rdSign = sign;
    m_host.Line(4, StrFormat("RDCalibOffset = 0x%02x", offset));
    m_host.Line(4, StrFormat("RDCalibSignBit = 0x%02x", sign));
  } else if (!m_rdCc1.Holds(c)) {
    Fail("cc1 rd calib fail!");
    return done(0);
  } else {
    m_host.Line(2, "cc1 rd calib pass!");
  }
  m_host.Line(4, "\r\nstart cc2 rd test flow!");
  if (Select(kSelectCc2, kSelectRd, kOp) == 0) return done(0);
  Sleep(100);
  WORD c2 = 0;
  if (FixtureAdc(2, &c2) == 0) {
    readFail(2);
    return done(0);
  }
  m_host.Line(4, StrFormat("before adjust wCC2RDADCCode is 0x%04x", c2));
  if (search) {
    const WORD field = Field(m_v.rdOffset, m_v.rdSign);
    if (!ConfigPhy(kPhyRd, kCc2Mask, field)) {
      Fail(StrFormat("Sys_RD_Calib Fail: config Phy 0x%04x to addr(0x%04x) with mask(0x%04x) fail!", field,
                     kPhyRd, kCc2Mask));
      return done(0);
    }
    Sleep(40);
    if (FixtureAdc(2, &c2) == 0) {
      readFail(2);
      return done(0);
    }
    m_host.Line(4, StrFormat("after adjust wCC2RDADCCode is 0x%04x", c2));
    if (!m_rdCc2.Holds(c2)) {
      Fail("cc2 rd test fail!");
      return done(0);
    }
  } else if (!m_rdCc2.Holds(c2)) {
    return done(0);
  }
  return done(1);
}

// Starts from level 0 and raises the two-bit LDO field only if the code is below kLdoRefCode,
// keeping the level closest to it. There is no step for lowering, so a code already at or above
// the reference stays at level 0 and is judged by the range alone.
int PdCalibration::Ldo3v3Trimming() {
  WORD v = 0;
  if (!ReadPhyWord(kPhyLdo, &v)) {
    m_host.Trace(StrFormat("---===---Qk_SmBus_ReadPhy %#x failed\n", kPhyLdo));
    return 0;
  }
  m_host.Line(2, StrFormat("In MP_Ft1_LDO3V3_Trimming: Qk_SmBus_ReadPhy from 0x%x return %#x", kPhyLdo, v));
  // Clears bits 4 and 5, the level field, so the value can be combined with i << 4 below: levels 1
  // to 3 add 0x10, 0x20 and 0x30.
  v = static_cast<WORD>(v & 0xFFCF);
  const auto write = [&](WORD word) { return WritePhyWord(kPhyLdo, word); };
  m_host.Line(2, StrFormat("In MP_Ft1_LDO3V3_Trimming: Qk_SmBus_WritePhy to 0x%x as %#x", kPhyLdo, v));
  if (!write(v)) {
    m_host.Trace(StrFormat("---===---Qk_SmBus_WritePhy %#x = %#x failed\n", kPhyLdo, v));
    return 0;
  }
  WORD l = 0;
  if (FixtureAdc(4, &l) == 0) {
    Fail(StrFormat("In Sys_Get_RP_Ref_ADCCode: I2C_Ad7994_Read from 0x%x fail", 4));
    return 0;
  }
  m_host.Line(1, StrFormat("In Sys_Get_RP_Ref_ADCCode: wLDO3V3ADCCode is 0x%04x", l));
  m_host.Line(1, StrFormat("In Sys_Get_RP_Ref_ADCCode: LDO_3V3_ADC_MIN_CODE=%#x, LDO_3V3_ADC_MAX_CODE=%#x", kLdoMin,
                           kLdoMax));
  const int r = kLdoRefCode;
  int level = 0;
  const bool searched = l < r;
  if (searched) {
    int diff = r - l;
    int i = 1;
    for (; i <= 3; ++i) {
      const WORD word = static_cast<WORD>(v | i << 4);
      m_host.Line(1, StrFormat("Qk_SmBus_WritePhy %#x = %#x\n", kPhyLdo, word));
      if (!write(word)) {
        Fail(StrFormat("Qk_SmBus_WritePhy %#x = %#x failed\n", kPhyLdo, word));
        return 0;
      }
      Sleep(kLdoStepMs);
      if (FixtureAdc(4, &l) == 0) {
        Fail("I2C_Ad7994_Read from CH3 failed\n");
        return 0;
      }
      m_host.Line(1, StrFormat("wLDO3V3ADCCode=%#x\n", l));
      if (l >= r) {
        m_host.Line(1, StrFormat("wLDO3V3ADCCode >= LDO_3V3_ADC_REF_CODE wTempDiff=%#x, continue", diff));
        // Compares the overshoot with the last shortfall, and a tie goes to the lower level. If
        // level 1 was 40 short and level 2 is 60 over, level 1 is written again.
        if (l - r >= diff) {
          // The level below was the closer one; its write is checked, as the
          // efuse gets the level kept here.
          --i;
          const WORD back = static_cast<WORD>(v | i << 4);
          m_host.Line(1, StrFormat("Qk_SmBus_WritePhy %#x = %#x\n", kPhyLdo, back));
          if (!write(back)) {
            Fail(StrFormat("Qk_SmBus_WritePhy %#x = %#x failed\n", kPhyLdo, back));
            return 0;
          }
          Sleep(kLdoStepMs);
        }
        break;
      }
      diff = r - l;
      m_host.Line(1, StrFormat("wLDO3V3ADCCode < LDO_3V3_ADC_REF_CODE wTempDiff=%#x, continue", diff));
    }
    level = i;
    // After a step back, l still holds the code of the level that was given up, so the LDO is read
    // again before the range check.
    FixtureAdc(4, &l);
  }
  m_host.Line(1, StrFormat("LDO3V3 calibration Get value from ADC return %#x\n", l));
  // Both ends belong to the range. A code outside it can still pass on a retest, but only if bit 1
  // of the first stored byte is set and the wider range holds. The test for an empty efuse must
  // precede that access.
  if (l >= kLdoMin && l <= kLdoMax) {
    if (searched) {
      m_host.Line(1, StrFormat("LDO3V3 calibration success, i=%d\n", level));
      level = std::min(level, 3);
      m_host.Line(1, StrFormat("LDO3V3 calibration success, i=%d\n", level));
    } else {
      m_host.Line(1, StrFormat("LDO3V3 level = %#x\n", 0));
    }
  } else if (m_set.retest && !m_set.efuse.empty() && (m_set.efuse[0] & 0x02) != 0 && l >= kLdoRetestMin &&
             l <= kLdoRetestMax) {
    m_host.Line(1, "Retest IC, passed after update check range\n");
  } else {
    Fail(1, "LDO3V3 calibration fail!\n");
    return 0;
  }
  // If no level reached the reference the loop ends with i = 4, which is brought back to 3, the
  // last level written and the largest the field can hold.
  level = std::min(level, 3);
  m_v.ldoValidBit = 2;
  m_v.ldoLevel = static_cast<BYTE>(level);
  m_host.Line(1, StrFormat("LDO3V3 level = %#x\n", level));
  return 1;
}

// Runs the host's CC detection and then reads ccWords consecutive PHY words, starting at
// kPhyVref0, into m_v. The profile's count must not exceed the size of ccDetVref, as the index is
// not checked here.
int PdCalibration::CcTest() {
  static const char* const kOp = "MP_Ft1_CC_Test";
  Enter(kOp);
  m_fixture.WriteFrame(0x05, 0xF5);
  int result = 1;
  if (m_host.CcDetect() == 0) {
    Fail("Ft1 CC Detect fail");
    result = 0;
  } else {
    for (int i = 0; i < m_profile.ccWords; ++i) {
      WORD& word = m_v.ccDetVref[static_cast<size_t>(i)];
      // Cleared first so that a failed read can't leave the word of an earlier run in place.
      word = 0;
      // A word that cannot be read fails the test: zeros would be burned.
      if (!ReadPhyWord(kPhyVref0 + i, &word)) {
        Fail(StrFormat("Qk_SmBus_ReadPhy from addr(0x%04x) fail", kPhyVref0 + i));
        result = 0;
        break;
      }
      m_host.Line(4, StrFormat("m_wCCDetVrefCfg%d is 0x%04x", i, m_v.ccDetVref[static_cast<size_t>(i)]));
    }
  }
  // Reached on failure too, as the paths above only set result and don't return, so the fixture
  // doesn't stay at 0xF5.
  m_fixture.WriteFrame(0x05, 0xFF);
  return Leave(kOp, result);
}

}  // namespace kiv::ft2
