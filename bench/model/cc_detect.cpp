/*
 * Computes the CC status byte of a PD controller and stores it in the PD's memory just before a
 * read that covers it. BeforeMemRead finds the PD's fixture and decides whether the lines carry
 * voltage; Status then compares them with each threshold of the mode's group. The thresholds
 * depend on Golden, where a value from SetGolden takes precedence over the ccTrims nibble.
 */
#include "model/cc_detect.h"

namespace kivbench::ccdetect {
namespace {

constexpr int kStepPerMille = 20;  // threshold change per trim step

// Every trim field of a comparator lies in 0x0109-0x010C, on a nibble, and
// each mode group has one comparator for each of the status bits 0x04-0x80.
constexpr bool TableIsSound() {
  unsigned bits[3] = {0, 0, 0};
  for (const Comparator& c : kComparators) {
    if (c.phy < kTrimFirst || c.phy >= kTrimFirst + kTrimRegs) return false;
    if (c.nibble != 0x000F && c.nibble != 0x00F0 && c.nibble != 0x0F00 && c.nibble != 0xF000) return false;
    // The AND is zero only for a single bit: 0x0C & 0x0B leaves 0x08 and is refused.
    if (c.bit < 0x04 || (c.bit & (c.bit - 1)) != 0) return false;
    unsigned& seen = bits[static_cast<int>(c.group)];
    if ((seen & c.bit) != 0) return false;
    seen |= c.bit;
  }
  return bits[0] == 0xFC && bits[1] == 0xFC && bits[2] == 0xFC;
}
static_assert(TableIsSound());

int Shift(std::uint16_t nibble) { return NibbleIndex(nibble) * 4; }

// Position in the 16-bit ccGoldenSet, four bits per register: 0x010B with 0x0F00 gives 2 * 4 + 2 =
// 10. The mask must be one NibbleIndex knows.
int GoldenBit(int phy, std::uint16_t nibble) { return (phy - kTrimFirst) * 4 + NibbleIndex(nibble); }

// The fixture whose DUT this PD is; nullptr for none.
const FixtureState* FixtureOf(Session& s, int pd) {
  for (const FixtureState& f : s.H().fixtures) {
    if (f.used != 0 && f.dutChip == pd) return &f;
  }
  return nullptr;
}

}  // namespace

ModeGroup GroupOf(std::uint8_t mode) {
  if (mode == 0xAA) return ModeGroup::kAa;
  if (mode == 0xFF) return ModeGroup::kFf;
  return ModeGroup::kLow;
}

int NibbleIndex(std::uint16_t mask) {
  switch (mask) {
    case 0x000F: return 0;
    case 0x00F0: return 1;
    case 0x0F00: return 2;
    case 0xF000: return 3;
    default: return -1;
  }
}

bool HasComparator(int phy, std::uint16_t nibble) {
  for (const Comparator& c : kComparators) {
    if (c.phy == phy && c.nibble == nibble) return true;
  }
  return false;
}

bool GoldenGiven(const PdState& p, int phy, std::uint16_t nibble) {
  return ((p.ccGoldenSet >> GoldenBit(phy, nibble)) & 1) != 0;
}

int Golden(const PdState& p, int phy, std::uint16_t nibble) {
  const int reg = phy - kTrimFirst;
  if (GoldenGiven(p, phy, nibble)) return p.ccGolden[reg][NibbleIndex(nibble)];
  return (p.ccTrims[reg] >> Shift(nibble)) & 0xF;
}

void SetGolden(PdState& p, int phy, std::uint16_t nibble, int trim) {
  p.ccGolden[phy - kTrimFirst][NibbleIndex(nibble)] = static_cast<std::int8_t>(trim);
  p.ccGoldenSet = static_cast<std::uint16_t>(p.ccGoldenSet | 1u << GoldenBit(phy, nibble));
}

std::uint8_t Status(const PdState& p, const std::uint16_t* phy, std::uint8_t mode, const std::uint32_t lineUv[2]) {
  const ModeGroup group = GroupOf(mode);
  std::uint8_t status = 0;
  for (const Comparator& c : kComparators) {
    if (c.group != group) continue;
    const int trim = (phy[c.phy] >> Shift(c.nibble)) & 0xF;
    // With nominal 660000 uV and golden 8, trim 10 gives factor 1040 and a threshold of 686400 uV,
    // so a line at 660000 reads 0; trim 7 gives 646800 and reads 1. The products need 64 bits:
    // 2600000 * 1000 exceeds a signed 32-bit int.
    const std::int64_t factor = 1000 + kStepPerMille * (trim - Golden(p, c.phy, c.nibble));
    const std::int64_t line = std::int64_t{lineUv[static_cast<int>(c.line)]} * 1000;
    if (line > std::int64_t{c.nominalUv} * factor) status = static_cast<std::uint8_t>(status | c.bit);
  }
  return status;
}

void BeforeMemRead(Session& s, int pd, int addr, int len) {
  // Leaves unless the read covers the status byte: from 0xC1A0, 9 bytes stop short and 10 include
  // it. The sum is widened so it cannot overflow.
  if (addr > kStatusAddr || kStatusAddr >= static_cast<std::int64_t>(addr) + len) return;
  const PdState& p = s.E(pd).pd;
  if (p.family == PdFamily::kNone) return;
  const FixtureState* f = FixtureOf(s, pd);
  const bool relay = f != nullptr && f->regs[0x05] == kVccRelay && s.E(pd).powered != 0;
  const std::uint32_t off[2] = {0, 0};
  PdBlob& blob = s.Pd(pd);
  blob.mem[kStatusAddr] = Status(p, blob.phy, blob.mem[kModeAddr], relay ? f->vccUv : off);
}

}  // namespace kivbench::ccdetect
