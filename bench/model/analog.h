#pragma once
// The analog side of a PD controller under test and of its fixture's ADC:
// what the calibration steps of the QuorinB and SelvikD flows measure. All in
// integer units: uV, Ohm, per mille (pm), ADC codes; divisions truncate.
//
// Chip ADC (VMON, memory 0xDA50/0xDA51, computed at each read):
//   V_VMON = 0 while the PD is off; vmon_zero_uv while the fixture's 09 = 0C
//   (the 0 V relay); else by 05: 88, 8D, CD 1 V, A8 0.2 V, BD 0.25 V, other 0.
//   code = clamp(0, 1023, (V_VMON - adc_offset_uv) / adc_slope_uv).
//   0xDA50 = code & 3, 0xDA51 = code >> 2; a tarvo has 8 bits at 0xDA50 =
//   code >> 2. Channels 1 and 2 (0xDA52-0xDA55) read 0.
// LDO: V_LDO = ldo_uv[level], level = PHY 0x011A bits 5:4, 0 while off.
// CC pins (fixture channels 0 = CC1, 2 = CC2):
//   chip side by 0xC1A2 (CC1) / 0xC1A3 (CC2) bits 7:4: 4 Rp 12k (trim PHY
//   0x0106), 2 Rp 36k (0x0107), 1 Rp 4.7k (0x0108), 8 Rd 5.1k (0x0105), any
//   other open; the trim field f is PHY bits 9:5 for CC1, 4:0 for CC2, and
//     Rp = Rp_nom x (1000 + e) x (1000 + s x (f - 15)) / 10^6
//     Rd = 5100 x (1000 + e) x (1000 - s x (f - 15)) / 10^6
//   (e the resistor's error on that pin, s = trim_step_pm), so a lower field
//   raises the pin's voltage for both.
//   fixture side by 05: F5 drives the pins to VCC1 / VCC2; B8 pulls them up to
//   3.3 V through 4.7k (CC1) / 36k (CC2); any other value pulls them down
//   through 5.1k.
// Fixture ADC (registers 50, 53, 54): raw(V) = min(4095, V x 4096 / 2.5 V);
//   channel 4 is V_LDO / 2. A write 50 <- (01 | ch) converts at once; the
//   next adc_busy_queries queries of 50 answer (01 | ch), later ones ch;
//   53 / 54 answer the code's low byte and high nibble.
// Supply (fixture_ops.cpp): with vcc_settle_ms, the first query of 20 after
//   a VCC command answers 01 and the board sends 00 that much later by itself.
#include <cstdint>
#include <string>

#include "model/bench.h"
#include "model/state.h"

namespace kivbench::analog {

inline constexpr int kChipAdcFirst = 0xDA50;  // 0xDA50-0xDA55: channels 0-2, low then high
inline constexpr int kChipAdcBytes = 6;
inline constexpr int kSelectCc1 = 0xC1A2;
inline constexpr int kSelectCc2 = 0xC1A3;
inline constexpr int kPhyRd = 0x0105;
inline constexpr int kPhyRp12k = 0x0106;
inline constexpr int kPhyRp36k = 0x0107;
inline constexpr int kPhyRp4k7 = 0x0108;
inline constexpr int kPhyLdo = 0x011A;

inline constexpr std::uint8_t kRegAdc = 0x50;
inline constexpr std::uint8_t kRegAdcLow = 0x53;
inline constexpr std::uint8_t kRegAdcHigh = 0x54;
inline constexpr std::uint8_t kRelayVcc = 0xF5;      // 05
inline constexpr std::uint8_t kRelayPullUp = 0xB8;   // 05
inline constexpr std::uint8_t kRelayVmonZero = 0x0C; // 09

inline constexpr std::int32_t kAdcSlopeDefault = 1250;  // uV per code
inline constexpr std::uint32_t kLdoDefault[4] = {3265000, 3300000, 3335000, 3370000};
inline constexpr std::uint16_t kTrimStepDefault = 10;   // pm per trim step
inline constexpr std::uint8_t kAdcBusyDefault = 1;
// Limits of the preset keys: every resistance stays positive over the whole
// five-bit trim range.
inline constexpr int kErrorPmMax = 500;
inline constexpr int kTrimStepMax = 60;

inline constexpr std::uint32_t kPullUpUv = 3300000;
inline constexpr std::uint32_t kPullUpCc1 = 4700;
inline constexpr std::uint32_t kPullUpCc2 = 36000;
inline constexpr std::uint32_t kPullDown = 5100;
inline constexpr std::uint32_t kAdcFullScaleUv = 2500000;
inline constexpr int kAdcMax = 4095;
inline constexpr int kChipAdcMax = 1023;

enum class Termination : std::uint8_t { kOpen = 0, kRp12k = 1, kRp36k = 2, kRp4k7 = 3, kRd = 4 };

struct Resistor {
  Termination kind;
  std::uint8_t select;   // bits 7:4 of 0xC1A2 / 0xC1A3
  std::uint16_t phy;     // its trim register
  std::uint32_t nominal; // Ohm
};

inline constexpr Resistor kResistors[] = {
    {.kind = Termination::kRp12k, .select = 0x4, .phy = kPhyRp12k, .nominal = 12000},
    {.kind = Termination::kRp36k, .select = 0x2, .phy = kPhyRp36k, .nominal = 36000},
    {.kind = Termination::kRp4k7, .select = 0x1, .phy = kPhyRp4k7, .nominal = 4700},
    {.kind = Termination::kRd, .select = 0x8, .phy = kPhyRd, .nominal = 5100},
};

// A preset's defaults for the analog keys.
void SetDefaults(PdState& p);
void SetFixtureDefaults(FixtureState& f);

// The chip ADC's input and code.
std::uint32_t VmonUv(const PdState& p, bool powered, const FixtureState* f);
int ChipAdcCode(const PdState& p, std::uint32_t vmonUv);
// The LDO output for the PHY's level bits.
std::uint32_t LdoUv(const PdState& p, bool powered, const std::uint16_t* phy);
// The trim field of a pin (0 CC1, 1 CC2) in a trim register.
int TrimField(std::uint16_t word, int pin);
// The resistance of a termination on a pin now, Ohm.
std::int64_t EffectiveOhm(const PdState& p, const Resistor& r, int pin, std::uint16_t trimWord);
// The voltage on a CC pin (0 CC1, 1 CC2) with the PD's termination and the
// fixture's relays; f nullptr: nothing on the fixture side (pulled down).
std::uint32_t CcPinUv(const PdState& p, bool powered, const PdBlob& blob, const FixtureState* f, int pin);
// The fixture ADC's code of a voltage, and of a channel now.
int FixtureRaw(std::uint32_t uv);
int FixtureChannelCode(Session& s, int pd, const FixtureState& f, int channel);

// A read of the PD's memory is about to copy [addr, addr + len): a PD under
// test puts its ADC codes into 0xDA50-0xDA55 first.
void BeforeMemRead(Session& s, int pd, int addr, int len);

// The fixture ADC of a fixture whose DUT is a PD (pd), on a written frame and
// on a query: true when it answers the query (*value, *note for the log).
void OnFixtureWrite(Session& s, FixtureState& f, int pd, std::uint8_t reg, std::uint8_t value, std::string* meaning);
bool OnFixtureQuery(FixtureState& f, std::uint8_t reg, std::uint8_t* value, std::string* note);

}  // namespace kivbench::analog
