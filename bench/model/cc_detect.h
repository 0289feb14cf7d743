#pragma once
// The CC-detect comparators of a PD controller under test: six comparators
// on the two CC lines, whose thresholds are four-bit trims (nibbles) in PHY
// 0x0109-0x010C, seen in the status byte at memory 0xC1A9.
//
// A status bit is 1 while its line is above its comparator's threshold:
//   1000 x V_line > V_nominal x (1000 + 20 x (t - g))   (uV, per mille)
// t = the trim in the comparator's nibble now, g = the chip's golden trim for
// that nibble. So at the nominal voltage a comparator flips (reads 0) from
// trim g upwards; 2 % per step moves the flip by one step for a retry level a
// few per cent off. The mode in memory 0xC1A0 selects which nibble and which
// nominal voltage the middle and high comparators use (kComparators); a mode
// other than 0x44, 0xAA and 0xFF counts as 0x00. Bits 0x01 and 0x02 read 0.
//
// The lines carry VCC1 (CC1) and VCC2 (CC2) of the fixture's VCC source
// (register 20) only while the fixture's register 05 holds the VCC relay
// (F5); otherwise they are at 0 V and every bit reads 0.
//
// Golden trims: the nibbles of the preset's cc_trims (default 0xCC8C,
// 0x8C80, 0xCC8C, 0x8C80), each overridden by a cc_golden entry. A golden 0
// or below flips already at trim 0, 16 or above never flips at the nominal
// voltage: a chip whose comparator cannot be calibrated.
#include <cstdint>

#include "model/bench.h"
#include "model/state.h"

namespace kivbench::ccdetect {

inline constexpr int kModeAddr = 0xC1A0;
inline constexpr int kStatusAddr = 0xC1A9;
inline constexpr int kTrimFirst = 0x0109;  // PHY 0x0109-0x010C
inline constexpr int kTrimRegs = 4;
inline constexpr std::uint8_t kVccRelay = 0xF5;  // fixture register 05
inline constexpr std::uint16_t kGoldenDefault[kTrimRegs] = {0xCC8C, 0x8C80, 0xCC8C, 0x8C80};
// Golden trims a preset may give: the threshold factor stays positive.
inline constexpr int kGoldenMin = -8;
inline constexpr int kGoldenMax = 31;

enum class CcLine : std::uint8_t { kCc1 = 0, kCc2 = 1 };
enum class ModeGroup : std::uint8_t { kLow = 0, kAa = 1, kFf = 2 };  // 0x00 and 0x44, 0xAA, 0xFF

struct Comparator {
  ModeGroup group;
  std::uint8_t bit;        // in the status byte
  CcLine line;
  std::uint16_t phy;       // trim register
  std::uint16_t nibble;    // trim field
  std::uint32_t nominalUv; // threshold at the golden trim
};

// One row per mode group and status bit.
inline constexpr Comparator kComparators[] = {
    {.group = ModeGroup::kLow, .bit = 0x04, .line = CcLine::kCc1, .phy = 0x0109, .nibble = 0xF000, .nominalUv = 200000},
    {.group = ModeGroup::kLow, .bit = 0x08, .line = CcLine::kCc1, .phy = 0x0109, .nibble = 0x00F0, .nominalUv = 660000},
    {.group = ModeGroup::kLow, .bit = 0x10, .line = CcLine::kCc1, .phy = 0x010A, .nibble = 0xF000, .nominalUv = 1230000},
    {.group = ModeGroup::kLow, .bit = 0x20, .line = CcLine::kCc2, .phy = 0x010B, .nibble = 0xF000, .nominalUv = 200000},
    {.group = ModeGroup::kLow, .bit = 0x40, .line = CcLine::kCc2, .phy = 0x010B, .nibble = 0x00F0, .nominalUv = 660000},
    {.group = ModeGroup::kLow, .bit = 0x80, .line = CcLine::kCc2, .phy = 0x010C, .nibble = 0xF000, .nominalUv = 1230000},
    {.group = ModeGroup::kAa, .bit = 0x04, .line = CcLine::kCc1, .phy = 0x0109, .nibble = 0xF000, .nominalUv = 200000},
    {.group = ModeGroup::kAa, .bit = 0x08, .line = CcLine::kCc1, .phy = 0x0109, .nibble = 0x0F00, .nominalUv = 400000},
    {.group = ModeGroup::kAa, .bit = 0x10, .line = CcLine::kCc1, .phy = 0x010A, .nibble = 0x0F00, .nominalUv = 1600000},
    {.group = ModeGroup::kAa, .bit = 0x20, .line = CcLine::kCc2, .phy = 0x010B, .nibble = 0xF000, .nominalUv = 200000},
    {.group = ModeGroup::kAa, .bit = 0x40, .line = CcLine::kCc2, .phy = 0x010B, .nibble = 0x0F00, .nominalUv = 400000},
    {.group = ModeGroup::kAa, .bit = 0x80, .line = CcLine::kCc2, .phy = 0x010C, .nibble = 0x0F00, .nominalUv = 1600000},
    {.group = ModeGroup::kFf, .bit = 0x04, .line = CcLine::kCc1, .phy = 0x0109, .nibble = 0xF000, .nominalUv = 200000},
    {.group = ModeGroup::kFf, .bit = 0x08, .line = CcLine::kCc1, .phy = 0x0109, .nibble = 0x000F, .nominalUv = 800000},
    {.group = ModeGroup::kFf, .bit = 0x10, .line = CcLine::kCc1, .phy = 0x010A, .nibble = 0x00F0, .nominalUv = 2600000},
    {.group = ModeGroup::kFf, .bit = 0x20, .line = CcLine::kCc2, .phy = 0x010B, .nibble = 0xF000, .nominalUv = 200000},
    {.group = ModeGroup::kFf, .bit = 0x40, .line = CcLine::kCc2, .phy = 0x010B, .nibble = 0x000F, .nominalUv = 800000},
    {.group = ModeGroup::kFf, .bit = 0x80, .line = CcLine::kCc2, .phy = 0x010C, .nibble = 0x00F0, .nominalUv = 2600000},
};

ModeGroup GroupOf(std::uint8_t mode);
// 0-3 for the nibble masks 0x000F, 0x00F0, 0x0F00, 0xF000; -1 for any other.
int NibbleIndex(std::uint16_t mask);
// Some comparator uses this trim field (the 000F nibbles of 0x010A and
// 0x010C have none).
bool HasComparator(int phy, std::uint16_t nibble);

// The golden trim of a trim field of this PD.
int Golden(const PdState& p, int phy, std::uint16_t nibble);
void SetGolden(PdState& p, int phy, std::uint16_t nibble, int trim);
// A golden trim of its own was set for this field (not the cc_trims nibble).
bool GoldenGiven(const PdState& p, int phy, std::uint16_t nibble);

// The status byte for the trims in phy (the PD's PHY words), the mode and the
// line voltages in uV.
std::uint8_t Status(const PdState& p, const std::uint16_t* phy, std::uint8_t mode, const std::uint32_t lineUv[2]);

// A read of the PD's memory is about to copy [addr, addr + len): a PD under
// test puts its comparators' status into 0xC1A9 first.
void BeforeMemRead(Session& s, int pd, int addr, int len);

}  // namespace kivbench::ccdetect
