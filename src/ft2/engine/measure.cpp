/*
 * Runs the fixture's current test and splits the BMC receiver word into thresholds and their log
 * text. The test sends its start frames, polls the state register until it reads done, then reads
 * two ADC bytes and judges the converted value against the limits.
 */
#include "ft2/engine/measure.h"

#include "platform/clock.h"
#include "platform/str_format.h"
#include "programming/zelthread.h"

namespace kiv::ft2 {

namespace {

constexpr int kMeasureLevelFail = 2;
constexpr int kMeasureLevelDetail = 4;
constexpr BYTE kRegState = 0x10;
constexpr BYTE kRegAdcLow = 0x11;
constexpr BYTE kRegAdcHigh = 0x12;
constexpr BYTE kStateIdle = 0;
constexpr BYTE kStateDone = 2;

}  // namespace

// The 65536.0 keeps the division in floating point; in integers it would give 0 for a 16-bit
// reading. 32768 gives 78.125, so 78.
unsigned VcsaOf(unsigned adc) { return static_cast<unsigned>(adc / 65536.0 * 1000 * 2.5 / 16); }

int RunCurrentTest(FixtureLink& fixture, const LineSink& line, const std::function<bool()>& stopping,
                   const CurrentTest& test) {
  SendFrames(fixture, test.start, OnFrameFail::kIgnore);
  const DWORD start = kiv::TickCount();
  // An empty stopping function means that only the state, the time-out or an interrupted wait ends
  // the polling.
  while (!(stopping && stopping())) {
    BYTE state = 0;
    if (fixture.Query(kRegState, &state) == 0) return 0;
    line(kMeasureLevelDetail, StrFormat("In %s: Polling 0x10 value is 0x%x", test.name, state));
    if (state == kStateIdle) return 0;
    if (state == kStateDone) {
      line(kMeasureLevelDetail, StrFormat("In %s: find correct value(0x%0x)", test.name, state));
      break;
    }
    // The unsigned difference stays right when the tick count wraps past zero.
    if (kiv::TickCount() - start > test.timeoutMs) {
      line(kMeasureLevelFail, StrFormat("%s Fail: Polling 0x10 value Timeout", test.name));
      return 0;
    }
    // A stop skips the rest of the wait, as the flag at the loop's head does.
    if (!WaitUnlessStopped(test.pollMs)) break;
  }
  BYTE low = 0;
  BYTE high = 0;
  if (fixture.Query(kRegAdcLow, &low) == 0 || fixture.Query(kRegAdcHigh, &high) == 0) return 0;
  // High 0x80 with low 0x10 gives 32784.
  const unsigned adc = high * 256u + low;
  line(kMeasureLevelDetail, StrFormat("In %s: ADCValue is 0x%x(Low:0x%x, High:0x%x)", test.name, adc, low, high));
  const unsigned vcsa = VcsaOf(adc);
  line(kMeasureLevelDetail, StrFormat("In %s: Vcsa is %d", test.name, static_cast<int>(vcsa)));
  if (test.down <= vcsa && vcsa <= test.up) return 1;
  line(kMeasureLevelFail, StrFormat("%s Fail: iVcsa value fail", test.name));
  return 0;
}

// Each threshold is one nibble: 0x4321 gives vlSrc 1, vlSnk 2, vhSrc 3 and vhSnk 4.
BmcRx DecodeBmcRx(WORD value) {
  return BmcRx{.vlSnk = (value >> 4) & 0xFu,
               .vhSnk = (value >> 12) & 0xFu,
               .vlSrc = value & 0xFu,
               .vhSrc = (value >> 8) & 0xFu};
}

std::string BmcRxLine(const char* prefix, const BmcRx& rx) {
  return StrFormat("%s VL_SNK=%#02x, VH_SNK=%#02x, VL_SRC=%#02x, VH_SRC=%#02x", prefix, rx.vlSnk, rx.vhSnk, rx.vlSrc,
                   rx.vhSrc);
}

std::string BmcRxLogText(const BmcRx& rx) {
  return StrFormat("%#02x, %#02x, %#02x, %#02x, ", rx.vlSnk, rx.vhSnk, rx.vlSrc, rx.vhSrc);
}

}  // namespace kiv::ft2
