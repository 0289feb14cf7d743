/*
 * Works out the voltages of a simulated PD chip and its test fixture in integer microvolts and
 * turns them into ADC codes. On the chip side, BeforeMemRead refreshes the ADC bytes in chip
 * memory just before a read that touches them. On the fixture side, a register write starts a
 * conversion and latches its code, and later queries report busy, then done, and hand the code
 * out. All state lives in the session's chip and fixture records, so a result follows from
 * registers, power and the configured errors alone.
 */
#include "model/analog.h"

#include <algorithm>

#include "platform/str_format.h"

namespace kivbench::analog {
namespace {

// Takes out the scale of two factors multiplied together, each in thousandths.
constexpr std::int64_t kMillion = 1000000;

// Each termination has its own select nibble and trim register.
constexpr bool TableIsSound() {
  unsigned selects = 0;
  unsigned regs = 0;
  for (const Resistor& r : kResistors) {
    // A select must be one single bit that no other row uses: 4 & 3 is 0 and passes, 6 & 5 is 4
    // and is refused.
    if (r.select == 0 || (r.select & (r.select - 1)) != 0 || (selects & r.select) != 0) return false;
    // The range is tested before the shift, which keeps the shift count from going negative.
    if (r.phy < kPhyRd || r.phy > kPhyRp4k7 || (regs >> (r.phy - kPhyRd) & 1) != 0) return false;
    selects |= r.select;
    regs |= 1u << (r.phy - kPhyRd);
  }
  // All four trim registers must be claimed, which with the checks above means exactly four rows.
  return regs == 0xF;
}
static_assert(TableIsSound());

// Only the high nibble counts, and it must equal a row's select: 0x40 looks for 4, while 0x00 or
// 0x60 match no row and leave the pin open.
const Resistor* Selected(std::uint8_t select) {
  for (const Resistor& r : kResistors) {
    if (r.select == select >> 4) return &r;
  }
  return nullptr;
}

std::int32_t ErrorPm(const PdState& p, Termination kind, int pin) {
  switch (kind) {
    case Termination::kRp12k: return p.rp12kErrorPm[pin];
    case Termination::kRp36k: return p.rp36kErrorPm[pin];
    case Termination::kRp4k7: return p.rp4k7ErrorPm[pin];
    case Termination::kRd: return p.rdErrorPm[pin];
    case Termination::kOpen: break;
  }
  return 0;
}

// The fixture whose DUT this PD is; nullptr for none.
const FixtureState* FixtureOf(Session& s, int pd) {
  for (const FixtureState& f : s.H().fixtures) {
    if (f.used != 0 && f.dutChip == pd) return &f;
  }
  return nullptr;
}

}  // namespace

void SetDefaults(PdState& p) {
  p.adcSlopeUv = kAdcSlopeDefault;
  p.adcOffsetUv = 0;
  p.vmonZeroUv = 0;
  std::copy(std::begin(kLdoDefault), std::end(kLdoDefault), p.ldoUv);
  p.trimStepPm = kTrimStepDefault;
  for (int pin = 0; pin < 2; ++pin) {
    p.rp12kErrorPm[pin] = 0;
    p.rp36kErrorPm[pin] = 0;
    p.rp4k7ErrorPm[pin] = 0;
    p.rdErrorPm[pin] = 0;
  }
}

void SetFixtureDefaults(FixtureState& f) { f.adcBusyQueries = kAdcBusyDefault; }

std::uint32_t VmonUv(const PdState& p, bool powered, const FixtureState* f) {
  if (!powered || f == nullptr) return 0;
  // This relay setting wins over whatever register 0x05 holds. A negative zero reading is raised
  // to 0 because the result is unsigned.
  if (f->regs[0x09] == kRelayVmonZero) return static_cast<std::uint32_t>(std::max(p.vmonZeroUv, 0));
  switch (f->regs[0x05]) {
    case 0x88:
    case 0x8D:
    case 0xCD: return 1000000;
    case 0xA8: return 200000;
    case 0xBD: return 250000;
    default: return 0;
  }
}

// Codes are whole slope steps above the offset: with slope 1000 and offset 5000, 205000 uV gives
// 200, before the cap. At or below the offset the code is 0, and a slope that is not positive
// gives the maximum and avoids the division.
int ChipAdcCode(const PdState& p, std::uint32_t vmonUv) {
  const std::int64_t above = std::int64_t{vmonUv} - p.adcOffsetUv;
  if (above <= 0) return 0;
  if (p.adcSlopeUv <= 0) return kChipAdcMax;
  return static_cast<int>(std::min<std::int64_t>(above / p.adcSlopeUv, kChipAdcMax));
}

std::uint32_t LdoUv(const PdState& p, bool powered, const std::uint16_t* phy) {
  // Bits 4 and 5 of the register pick one of four voltages: 0x20 picks entry 2.
  return powered ? p.ldoUv[(phy[kPhyLdo] >> 4) & 3] : 0;
}

// Pin 0 sits in bits 5 to 9 and pin 1 in bits 0 to 4, so 0x01EF holds 15 for both.
int TrimField(std::uint16_t word, int pin) { return pin == 0 ? (word >> 5) & 0x1F : word & 0x1F; }

// Field 15 is neutral, and Rd trims the opposite way to the pull-ups. A 12000 ohm pull-up with
// error 20, step 10 and field 17 gives 12000 * 1020 * 1020 / 1000000 = 12484.
std::int64_t EffectiveOhm(const PdState& p, const Resistor& r, int pin, std::uint16_t trimWord) {
  const std::int64_t step = std::int64_t{p.trimStepPm} * (TrimField(trimWord, pin) - 15);
  const std::int64_t trim = r.kind == Termination::kRd ? 1000 - step : 1000 + step;
  return std::int64_t{r.nominal} * (1000 + ErrorPm(p, r.kind, pin)) * trim / kMillion;
}

std::uint32_t CcPinUv(const PdState& p, bool powered, const PdBlob& blob, const FixtureState* f, int pin) {
  const std::uint8_t relay = f != nullptr ? f->regs[0x05] : 0;
  // This relay setting puts the fixture's own voltage on the pin, so the chip's power and
  // termination do not matter.
  if (relay == kRelayVcc) return f->vccUv[pin];
  const Resistor* r = powered ? Selected(blob.mem[pin == 0 ? kSelectCc1 : kSelectCc2]) : nullptr;
  const std::int64_t ldo = LdoUv(p, powered, blob.phy);
  const std::int64_t pu = kPullUpUv;
  const std::int64_t rpu = pin == 0 ? kPullUpCc1 : kPullUpCc2;
  std::int64_t v = 0;
  if (relay == kRelayPullUp) {
    if (r == nullptr) {
      v = pu;
    } else {
      // Error and trim can push the value to zero or below; raising it to 1 keeps the divider's
      // sum from reaching zero.
      const std::int64_t ohm = std::max<std::int64_t>(EffectiveOhm(p, *r, pin, blob.phy[r->phy]), 1);
      // Rd pulls to ground, so it simply divides the pull-up voltage. A pull-up ties the pin to
      // the LDO instead, and the pin settles between both sources: with equal resistances, at
      // their mean.
      v = r->kind == Termination::kRd ? pu * ohm / (ohm + rpu) : (ldo * rpu + pu * ohm) / (ohm + rpu);
    }
  } else if (r != nullptr && r->kind != Termination::kRd) {
    const std::int64_t ohm = std::max<std::int64_t>(EffectiveOhm(p, *r, pin, blob.phy[r->phy]), 1);
    v = ldo * kPullDown / (kPullDown + ohm);
  }
  return static_cast<std::uint32_t>(v);
}

int FixtureRaw(std::uint32_t uv) {
  // Widened first because uv * 4096 no longer fits 32 bits from 1048576 uV on.
  return static_cast<int>(std::min<std::uint64_t>(std::uint64_t{uv} * 4096 / kAdcFullScaleUv, kAdcMax));
}

int FixtureChannelCode(Session& s, int pd, const FixtureState& f, int channel) {
  const Element& e = s.E(pd);
  const PdBlob& blob = s.Pd(pd);
  const bool powered = e.powered != 0;
  switch (channel) {
    case 0: return FixtureRaw(CcPinUv(e.pd, powered, blob, &f, 0));
    case 2: return FixtureRaw(CcPinUv(e.pd, powered, blob, &f, 1));
    // The LDO is measured at half its voltage: 3300000 uV is converted as 1650000.
    case 4: return FixtureRaw(LdoUv(e.pd, powered, blob.phy) / 2);
    default: return 0;
  }
}

void BeforeMemRead(Session& s, int pd, int addr, int len) {
  // Leaves memory alone unless the read overlaps the ADC bytes. The end is added in 64 bits so
  // that a large addr plus len cannot overflow.
  if (addr >= kChipAdcFirst + kChipAdcBytes || kChipAdcFirst >= static_cast<std::int64_t>(addr) + len) return;
  const Element& e = s.E(pd);
  if (e.pd.family == PdFamily::kNone) return;
  const int code = ChipAdcCode(e.pd, VmonUv(e.pd, e.powered != 0, FixtureOf(s, pd)));
  std::uint8_t* adc = s.Pd(pd).mem + kChipAdcFirst;
  std::fill(adc, adc + kChipAdcBytes, std::uint8_t{0});
  // This family exposes only the code without its two lowest bits; the others put those two in the
  // first byte. Code 0x2AB is stored as AA here, and as 03 AA otherwise.
  if (e.pd.family == PdFamily::kTarvo) {
    adc[0] = static_cast<std::uint8_t>(code >> 2);
  } else {
    adc[0] = static_cast<std::uint8_t>(code & 3);
    adc[1] = static_cast<std::uint8_t>(code >> 2);
  }
}

void OnFixtureWrite(Session& s, FixtureState& f, int pd, std::uint8_t reg, std::uint8_t value, std::string* meaning) {
  if (reg != kRegAdc || (value & 1) == 0) return;
  const int channel = value & 0xFE;
  // Stored with the start bit still set, so even channel 0 is kept as 1 and a zero adcChannel can
  // mean that no conversion was started.
  f.adcChannel = value;
  // The code is fixed at the start; later changes to relays or chip registers show only after
  // another start.
  f.adcCode = static_cast<std::uint16_t>(FixtureChannelCode(s, pd, f, channel));
  f.adcBusyLeft = f.adcBusyQueries;
  *meaning += kiv::StrFormat(" (ADC channel %d: code %03X)", channel, f.adcCode);
}

bool OnFixtureQuery(FixtureState& f, std::uint8_t reg, std::uint8_t* value, std::string* note) {
  if (f.adcChannel == 0) return false;  // no conversion yet: the registers as written
  switch (reg) {
    case kRegAdc:
      // With a busy count of 2, two queries return the start bit still set and the third returns
      // it cleared, as do those after it.
      if (f.adcBusyLeft > 0) {
        --f.adcBusyLeft;
        *value = f.adcChannel;
        *note = " (converting)";
      } else {
        *value = static_cast<std::uint8_t>(f.adcChannel & 0xFE);
        *note = " (ADC done)";
      }
      return true;
    case kRegAdcLow: *value = static_cast<std::uint8_t>(f.adcCode); return true;
    // The code is split over two registers: 0xABC reads as BC in the low one and 0A in the high
    // one.
    case kRegAdcHigh: *value = static_cast<std::uint8_t>(f.adcCode >> 8 & 0x0F); return true;
    default: return false;
  }
}

}  // namespace kivbench::analog
