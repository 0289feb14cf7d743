/*
 * Simulates a PD controller under test as a set of reactions to register traffic. Fixture writes
 * and queries, writes of the PD's memory and reads of the host's port status each enter through
 * their own hook, which updates PdState, the fixture's engine fields or the memory that the
 * following read returns. PowerOnState and Swap bring the volatile part back to a known start,
 * while the settings that shape the answers stay. Faults are asked for at the moment an action
 * takes effect, so each pattern or message consults them once and not at every poll.
 */
#include "model/pd_dut.h"

#include <algorithm>
#include <cstring>

#include "model/pd_mux.h"
#include "platform/str_format.h"

namespace kivbench::pddut {
namespace {

constexpr std::uint8_t kPathRelays = 0xFF;  // fixture 06, 09 and 0A of the PD message path
constexpr std::uint8_t kPathVbus = 0x08;
constexpr std::uint8_t kPathCc = 0xD7;
constexpr std::uint8_t kSelvikEStart = 0x40;
constexpr std::uint8_t kSelvikEPatternLast = 0x4F;
constexpr std::uint8_t kSelvikEMessage0 = 0x50;
constexpr std::uint8_t kSelvikEMessage1 = 0x51;
constexpr std::uint8_t kTarvoPdMessage = 0x10;
constexpr std::uint32_t kCurrentFullScaleUa = 2500000;  // 2.5 A over 2^20 codes
constexpr int kPortStatusBase = 0x8006;                 // 0x8n06 connection, 0x8n07 speed of port n
constexpr std::uint8_t kPortConnected = 0x03;
constexpr std::uint8_t kPortHighSpeed = 0x04;

// True when reg lies in [addr, addr + len): two bytes at 0xDF31 cover 0xDF32, two bytes at 0xDF30
// do not.
bool Covers(int addr, int len, int reg) { return addr <= reg && reg < addr + len; }

bool UsesPatternRegister(PdFamily f) {
  return f == PdFamily::kQuorin || f == PdFamily::kSelvik || f == PdFamily::kSelvikE;
}

// Clears only what a running chip builds up. Settings such as patternReg, msgLowReads, currentUa
// and startPulse must survive, since the next chip is simulated with them.
void ResetVolatile(PdState& p) {
  p.vdMode = 0;
  p.ack = 0;
  p.msgMode = 0;
  p.msgReads = 0;
  p.msgBlocked = 0;
  p.pdPathHeld = 0;
  p.startArmed = 0;
  p.startReads = 0;
}

// Reverse of DutOf: the first fixture in use that names this PD, or -1 when it sits on none.
int FixtureOfDut(Session& s, int pd) {
  for (int i = 0; i < kMaxFixtures; ++i) {
    const FixtureState& f = s.H().fixtures[i];
    if (f.used != 0 && f.dutChip == pd) return i;
  }
  return -1;
}

// Quorin and Selvik: the chip runs its PD message once the board holds the
// path, and shows it done in bit 7 of the pattern register.
void CheckPdPath(Session& s, const FixtureState& f, int pd, std::string* meaning) {
  Element& e = s.E(pd);
  PdState& p = e.pd;
  if (p.family != PdFamily::kQuorin && p.family != PdFamily::kSelvik) return;
  // All three path registers must match at once, so the order in which they are written does not
  // matter; the write that completes the set triggers the message.
  const bool held = e.powered != 0 && f.regs[0x06] == kPathRelays && f.regs[0x09] == kPathVbus &&
                    f.regs[0x0A] == kPathCc;
  // Acts only on the change from not held to held. Writing a path register again with the same
  // value neither repeats the message nor asks for the fault again; after a fault the path has to
  // be released before another try. PowerOn passes no meaning, hence the null checks.
  if (held && p.pdPathHeld == 0) {
    if (s.Hit("pd.message", pd, 0) != nullptr) {
      if (meaning != nullptr) *meaning += " (PD message never completes: fault pd.message)";
    } else {
      p.ack = 1;
      s.Pd(pd).mem[p.patternReg] = static_cast<std::uint8_t>(s.Pd(pd).mem[p.patternReg] | kAckBit);
      if (meaning != nullptr) *meaning += " (PD message done)";
    }
  }
  p.pdPathHeld = held ? 1 : 0;
}

// Values above 0x10 match no branch and change nothing. A pattern also ends a PD message under
// way, because msgMode decides which of the two TarvoAnswer reports.
void TarvoHandshake(Session& s, int pd, std::uint8_t value, std::string* meaning) {
  Element& e = s.E(pd);
  PdState& p = e.pd;
  if (value == 0x00) {
    p.ack = 0;
    p.msgMode = 0;
    *meaning += " (acknowledgement reset)";
  } else if (value <= 0x0F) {
    p.msgMode = 0;
    if (e.powered == 0) {
      *meaning += kiv::StrFormat(" (pattern %u: DUT off)", value);
    } else if (s.Hit("pd.ack", pd, value) != nullptr) {
      *meaning += kiv::StrFormat(" (pattern %u not acknowledged: fault pd.ack)", value);
    } else {
      // The acknowledgement is a toggle, not a level: two acknowledged patterns in a row take it
      // from 0 to 1 and back to 0, so success shows as a change from the previous answer.
      p.ack ^= 1;
      *meaning += kiv::StrFormat(" (pattern %u acknowledged: ack %u)", value, p.ack);
    }
  } else if (value == kTarvoPdMessage) {
    p.msgMode = 1;
    p.msgReads = 0;
    p.msgBlocked = 0;
    *meaning += " (PD message)";
  }
}

// Builds the answer to a query of the handshake register. Outside a message, a stored 0x03 with
// the acknowledgement set answers 0x13. In a message with msgLowReads = 2, the first two queries
// answer 0x00 and the third 0x10.
std::uint8_t TarvoAnswer(Session& s, const FixtureState& f, int pd) {
  Element& e = s.E(pd);
  PdState& p = e.pd;
  const std::uint8_t low = static_cast<std::uint8_t>(f.regs[kRegTarvoHandshake] & 0x0F);
  if (p.msgMode == 0) return static_cast<std::uint8_t>(low | (p.ack != 0 ? kTarvoAckBit : 0));
  // The chip's exchange takes a few queries: low first, then high. Whether it
  // completes is decided once per message.
  bool high = e.powered != 0 && p.msgReads >= p.msgLowReads;
  // msgBlocked is 0 while undecided, 1 when the message completes and 2 when a fault stops it.
  // Keeping the result stops later queries from consulting the fault again.
  if (high && p.msgBlocked == 0) p.msgBlocked = s.Hit("pd.message", pd, 0) != nullptr ? 2 : 1;
  high = high && p.msgBlocked == 1;
  // The count stops at 255; wrapping to 0 would make a finished message read low again.
  if (p.msgReads < 255) ++p.msgReads;
  return static_cast<std::uint8_t>(low | (high ? kTarvoAckBit : 0));
}

}  // namespace

const char* FamilyName(PdFamily family) {
  switch (family) {
    case PdFamily::kNone: return nullptr;
    case PdFamily::kTarvo: return "tarvo";
    case PdFamily::kQuorin: return "quorin";
    case PdFamily::kSelvik: return "selvik";
    case PdFamily::kSelvikE: return "selvike";
  }
  return nullptr;
}

// Adding the divisor less one rounds up: 100000 uA gives 41943.04, so the code is 41944 (0xA3D8).
// The shift needs 64 bits, and results beyond 16 bits are held at 0xFFFF, which happens from about
// 156 mA.
std::uint16_t CurrentCode(std::uint32_t microamps) {
  const std::uint64_t num = std::uint64_t{microamps} << 20;
  const std::uint64_t code = (num + kCurrentFullScaleUa - 1) / kCurrentFullScaleUa;
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(code, 0xFFFF));
}

void PowerOnState(PdState& p, PdBlob& blob) {
  std::memset(blob.mem, 0, sizeof blob.mem);
  std::memset(blob.phy, 0, sizeof blob.phy);
  for (int r = kPhyCcTrimFirst; r < kPhyCcTrimFirst + 4; ++r) blob.phy[r] = kCcTrimPowerOn;
  // The level is cut to two bits and placed at bits 4 and 5, so level 1 gives 0x0010.
  blob.phy[kPhyLdo] = static_cast<std::uint16_t>((p.ldoLevel & 3) << 4);
  blob.phy[kPhyBmcRx] = p.bmcRx;
  ResetVolatile(p);
}

// The PD must already be marked as powered, or the path check finds nothing held. The check has to
// follow the reset: with pdPathHeld cleared, a path the board already holds counts as newly held
// and completes the message.
void PowerOn(Session& s, int pd) {
  PowerOnState(s.E(pd).pd, s.Pd(pd));
  const int fx = FixtureOfDut(s, pd);
  if (fx >= 0) CheckPdPath(s, s.H().fixtures[fx], pd, nullptr);
}

void Swap(Session& s, int pd, bool fresh) {
  s.SetPowered(pd, false);
  ResetVolatile(s.E(pd).pd);
  // The old chip's efuse must be saved before the fresh preset overwrites it.
  std::memcpy(s.Pd(pd).efuseOff, s.Pd(pd).efuse, kPdEfuseBytes);
  ++s.E(pd).pd.chipsOff;
  if (fresh) std::memcpy(s.Pd(pd).efuse, s.Pd(pd).efusePreset, kPdEfuseBytes);
}

// The index is checked before it is used, and the element must be in use and a PD, so callers can
// rely on a result of 0 or more.
int DutOf(Session& s, const FixtureState& f) {
  if (f.dutChip < 0 || f.dutChip >= kMaxElements) return -1;
  const Element& e = s.E(f.dutChip);
  return e.used != 0 && e.kind == ElementKind::kPd ? f.dutChip : -1;
}

void OnFixtureWrite(Session& s, FixtureState& f, int pd, std::uint8_t reg, std::uint8_t value, std::string* meaning) {
  Element& e = s.E(pd);
  PdState& p = e.pd;
  switch (reg) {
    case kRegVcc: {
      // The level registers are read only when the command arrives, so they must be written first.
      // With 0x27 in the high and 0x10 in the low one, the level is 10000, and command 1 latches
      // 5000000 uV on VCC1. Other commands leave step at 0 and latch nothing.
      const std::uint32_t level = static_cast<std::uint32_t>(f.regs[kRegVccHigh] << 8 | f.regs[kRegVccLow]);
      int line = -1;
      std::uint32_t step = 0;
      if (value == 0x01 || value == 0x03) step = 500;
      if (value == 0x05 || value == 0x07) step = 1000;
      if (step != 0) line = value == 0x01 || value == 0x05 ? 0 : 1;
      if (line >= 0) {
        f.vccUv[line] = level * step;
        *meaning += kiv::StrFormat(" (VCC%d %u uV)", line + 1, f.vccUv[line]);
      }
      break;
    }
    case kRegCurrent:
      if (value == kCurrentStart) {
        // The current is sampled at the start command; a power change during the busy queries does
        // not alter the code. Each start also refills the busy count.
        const std::uint32_t ua = e.powered != 0 ? p.currentUa : 0;
        f.currentCode = CurrentCode(ua);
        f.currentBusyLeft = f.currentBusyQueries;
        f.currentState = 1;
        *meaning += kiv::StrFormat(" (current %u uA, code %04X)", ua, f.currentCode);
      }
      break;
    case kRegTarvoHandshake:
      if (p.family == PdFamily::kTarvo) TarvoHandshake(s, pd, value, meaning);
      break;
    case pdmux::kRegStartArm:
      if (p.family == PdFamily::kTarvo && value == pdmux::kStartArmValue) pdmux::ArmStartPulse(s, pd, meaning);
      break;
    case 0x06:
    case 0x09:
    case 0x0A:
      CheckPdPath(s, f, pd, meaning);
      break;
    default: break;
  }
}

bool OnFixtureQuery(Session& s, FixtureState& f, int pd, std::uint8_t reg, std::uint8_t* value, std::string* note) {
  switch (reg) {
    case kRegVcc:
      *value = kVccDone;
      *note = " (VCC done)";
      return true;
    case kRegCurrent:
      if (f.currentState == 0) {
        *value = 0x00;
        *note = " (no measurement)";
      } else if (f.currentBusyLeft > 0) {
        --f.currentBusyLeft;
        *value = kCurrentBusy;
        *note = " (measuring)";
      } else {
        *value = kCurrentDone;
        *note = " (current measured)";
      }
      return true;
    case kRegCurrentLow:
    case kRegCurrentHigh:
      // Without a measurement the engine declines the query instead of answering a code of 0.
      if (f.currentState == 0) return false;
      *value = static_cast<std::uint8_t>(reg == kRegCurrentLow ? f.currentCode : f.currentCode >> 8);
      return true;
    case kRegTarvoHandshake:
      if (s.E(pd).pd.family != PdFamily::kTarvo) return false;
      *value = TarvoAnswer(s, f, pd);
      *note = (*value & kTarvoAckBit) != 0 ? " (ack high)" : " (ack low)";
      return true;
    default: return false;
  }
}

// Runs on the bytes already stored and rewrites the pattern register in place. Bit 7 of the
// written value is dropped first, so the writer cannot set the acknowledgement itself.
void AfterMemWrite(Session& s, int pd, int addr, int len) {
  Element& e = s.E(pd);
  PdState& p = e.pd;
  if (!UsesPatternRegister(p.family) || !Covers(addr, len, p.patternReg)) return;
  std::uint8_t& reg = s.Pd(pd).mem[p.patternReg];
  const std::uint8_t cmd = static_cast<std::uint8_t>(reg & ~kAckBit);
  const bool powered = e.powered != 0;
  if (p.family == PdFamily::kSelvikE) {
    bool done = false;
    // The result is decided afresh for each command, with no toggle: 0x43 is pattern 3 and reads
    // back 0xC3. 0x40 and values outside the two groups are stored with bit 7 clear.
    if (cmd > kSelvikEStart && cmd <= kSelvikEPatternLast) {
      done = powered && s.Hit("pd.ack", pd, cmd - kSelvikEStart) == nullptr;
    } else if (cmd == kSelvikEMessage0 || cmd == kSelvikEMessage1) {
      done = powered && s.Hit("pd.message", pd, cmd - kSelvikEMessage0) == nullptr;
    }
    p.ack = done ? 1 : 0;
    reg = static_cast<std::uint8_t>(cmd | (done ? kAckBit : 0));
    return;
  }
  // The low nibble names the pattern; bit 7 is the chip's, read-only.
  const std::uint8_t n = static_cast<std::uint8_t>(cmd & 0x0F);
  // Toggles as for Tarvo: with ack 0, writing 0x03 reads back 0x83, and writing it again reads
  // back 0x03. A low nibble of 0, a PD that is off or a fault leaves the acknowledgement as it
  // was.
  if (n != 0 && powered && s.Hit("pd.ack", pd, n) == nullptr) p.ack ^= 1;
  reg = static_cast<std::uint8_t>(cmd | (p.ack != 0 ? kAckBit : 0));
}

int DutOnHost(Session& s, int chip) {
  for (int e = 0; e < kMaxElements; ++e) {
    const Element& el = s.E(e);
    if (el.used != 0 && el.kind == ElementKind::kPd && el.pd.hostChip == chip && el.pd.family != PdFamily::kNone) {
      return e;
    }
  }
  return -1;
}

// Refreshes the status bytes just before the read, so they follow the current device tree and not
// an earlier write. Port 2, for example, has its connection byte at 0x8206 and its speed byte at
// 0x8207.
void HostBeforeRead(Session& s, int chip, ChipBlob& blob, int addr, int len) {
  const int ports = std::min<int>(s.E(chip).ports, kMaxPorts);
  const int halves[2] = {s.NodeOf(chip, NodeRole::kU2), s.NodeOf(chip, NodeRole::kU3)};
  for (int n = 1; n <= ports; ++n) {
    const int status = kPortStatusBase + n * 0x100;
    // Ports the read does not touch are skipped, which spares the search through the child nodes.
    if (!Covers(addr, len, status) && !Covers(addr, len, status + 1)) continue;
    bool connected = false, high = false;
    // A device may hang on either half of the hub, so both are merged: one present child is enough
    // for connected, and one fast child for high speed. A half without a node is passed over.
    for (int half : halves) {
      if (half < 0) continue;
      for (int c : s.ChildNodes(half)) {
        const Node& node = s.N(c);
        if (node.present == 0 || node.parentPort != n) continue;
        connected = true;
        high = high || node.speed >= UsbSpeed::kHigh;
      }
    }
    blob.mem[status] = connected ? kPortConnected : 0x00;
    blob.mem[status + 1] = high ? kPortHighSpeed : 0x00;
  }
}

std::string StateText(const Element& e, const PdBlob& blob) {
  const PdState& p = e.pd;
  const char* family = FamilyName(p.family);
  if (family == nullptr) return e.powered != 0 ? std::string() : ", power off";
  std::string text = kiv::StrFormat(", %s, power %s", family, e.powered != 0 ? "on" : "off");
  // Tarvo's acknowledgement exists only in PdState, so it is printed from there; the other
  // families show theirs in bit 7 of the pattern register.
  if (p.family == PdFamily::kTarvo) {
    text += kiv::StrFormat(", ack %u", p.ack);
    if (p.msgMode != 0) text += kiv::StrFormat(", PD message after %u queries", p.msgReads);
  } else {
    text += kiv::StrFormat(", pattern 0x%04X = 0x%02X", p.patternReg, blob.mem[p.patternReg]);
  }
  text += kiv::StrFormat(", CC mode 0x%02X", blob.mem[kMemCcMode]);
  if (p.chipsOff != 0) text += kiv::StrFormat(", %u chips off", p.chipsOff);
  return text;
}

}  // namespace kivbench::pddut
