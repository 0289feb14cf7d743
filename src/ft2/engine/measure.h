#pragma once
// Measurements the PD families share: the current test on the fixture's
// ADC (registers 10, 11, 12), and the BMC receiver thresholds with their
// data-log text. What differs between the families (the start frames, the
// name in the lines, the limits) is a parameter.
#include <functional>
#include <span>
#include <string>

#include "ft2/engine/frame_script.h"
#include "ft2/engine/links.h"
#include "platform/types.h"

namespace kiv::ft2 {

// A line at a message level: the flow's PrintMessage.
using LineSink = std::function<void(int level, const std::string& text)>;

// A time-out or delay setting in ms; a negative one counts as 0, so that it
// never turns into a wait of 4.29e9 ms.
constexpr unsigned SettingMs(int ms) { return ms < 0 ? 0u : static_cast<unsigned>(ms); }

// The fixture's current reading in mV across the sense resistor:
// adc / 65536 x 1000 x 2.5 / 16, truncated (0 to 156).
unsigned VcsaOf(unsigned adc);

struct CurrentTest {
  // In the lines: "In <name>: ...", "<name> Fail: ...".
  const char* name = "Operation Current Test";
  // What starts the measurement (10 <- 03 and the settling wait).
  std::span<const TimedFrame> start = {};
  unsigned down = 0;
  unsigned up = 0;
  DWORD timeoutMs = 2000;  // for register 10 to read done
  DWORD pollMs = 100;
};

// 1 when the vcsa lies within [down, up]. A query without an answer, or
// register 10 reading 0, ends it with 0 and no line of its own; a stop skips
// the wait for register 10 and judges what the ADC registers hold.
int RunCurrentTest(FixtureLink& fixture, const LineSink& line, const std::function<bool()>& stopping,
                   const CurrentTest& test);

// The four receiver thresholds of the BMC PHY word.
struct BmcRx {
  unsigned vlSnk;
  unsigned vhSnk;
  unsigned vlSrc;
  unsigned vhSrc;
};
BmcRx DecodeBmcRx(WORD value);
// "<prefix> VL_SNK=.., VH_SNK=.., VL_SRC=.., VH_SRC=.." for the main log.
std::string BmcRxLine(const char* prefix, const BmcRx& rx);
// The data-log columns: "0x1, 0x2, 0x3, 0x4, ".
std::string BmcRxLogText(const BmcRx& rx);

}  // namespace kiv::ft2
