/*
 * Simulates the mux side of a PD: the 10G check and the start bit on the host chip, and the
 * readers that appear when the PD routes the port to them. Host writes start a check or
 * re-evaluate the routes, and host reads advance read counters that decide when a result or pulse
 * shows. UpdateRoutes keeps two flags per reader, what the route asks for and what is really
 * shown, because faults can make them differ.
 */
#include "model/pd_mux.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/str_format.h"

namespace kivbench::pdmux {
namespace {

constexpr std::uint8_t kMux10gFirst = 0x81;
constexpr std::uint8_t kMux10gLast = 0x83;
constexpr std::uint8_t kMux10gFailMask = 0x1F;
constexpr std::uint8_t kMuxIdle = 0;
constexpr std::uint8_t kMuxRunning = 1;
constexpr std::uint8_t kMuxNeverDone = 2;
constexpr std::uint8_t kStartBit = 0x01;
constexpr std::uint16_t kMaxCount = 0xFFFF;

bool Covers(int addr, int len, int reg) { return addr <= reg && reg < addr + len; }

bool IsReaderOf(const Element& e, int pd) {
  return e.used != 0 && e.kind == ElementKind::kDisk && e.disk.muxPd == pd;
}

// Without a list of values, any nonzero PHY word selects the reader. The count is capped at 4 so
// that the search stays within that many entries.
bool RouteMatches(const DiskState& d, std::uint16_t value) {
  if (d.muxValueCount == 0) return value != 0;
  const int n = std::min<int>(d.muxValueCount, 4);
  return std::find(d.muxValues, d.muxValues + n, value) != d.muxValues + n;
}

// The control port belongs to the host chip, so a write to it can change the routes of every PD
// attached to that host.
void UpdateRoutesOfHost(Session& s, int chip) {
  for (int e = 0; e < kMaxElements; ++e) {
    const Element& el = s.E(e);
    if (el.used != 0 && el.kind == ElementKind::kPd && el.pd.hostChip == chip) UpdateRoutes(s, e);
  }
}

// Each write discards the previous check. A value outside 0x81-0x83 leaves the state idle, and
// HostBeforeRead then lets the stored byte be read unchanged.
void StartCheck(Session& s, int chip, ChipState& c, std::uint8_t cmd) {
  c.mux10gReads = 0;
  c.mux10gFailBits = 0;
  c.mux10gPending = kMuxIdle;
  if (cmd < kMux10gFirst || cmd > kMux10gLast) return;
  c.mux10gPending = kMuxRunning;
  if (const Fault* f = s.Hit("mux.10g", chip, cmd)) {
    if (f->mode == FaultMode::kNever) c.mux10gPending = kMuxNeverDone;
    if (f->mode == FaultMode::kValue) c.mux10gFailBits = static_cast<std::uint8_t>(f->value & kMux10gFailMask);
  }
}

// With mux10gDoneReads = 3, two reads answer 0 and the third answers done with the fail bits. The
// count stops at 0xFF so that a finished check does not return to 0, and a check that never ends
// keeps answering 0.
std::uint8_t CheckRead(ChipState& c) {
  if (c.mux10gReads < 0xFF) ++c.mux10gReads;
  if (c.mux10gPending != kMuxRunning || c.mux10gReads < c.mux10gDoneReads) return 0x00;
  return static_cast<std::uint8_t>(kMux10gDone | c.mux10gFailBits);
}

std::uint8_t StartBitRead(PdState& p) {
  const auto state = static_cast<StartPulse>(p.startArmed);
  if (state == StartPulse::kOff) return 0x00;
  if (p.startReads < kMaxCount) ++p.startReads;
  // k counts from 1. With 2 low and 3 high reads, reads 1 and 2 are low, 3 to 5 high and later
  // ones low again; stuck high stays high from read 3 on.
  const unsigned k = p.startReads, low = p.startPulse[0], high = p.startPulse[1];
  switch (state) {
    case StartPulse::kArmed: return k > low && k <= low + high ? kStartBit : 0x00;
    case StartPulse::kStuckHigh: return k > low ? kStartBit : 0x00;
    default: return 0x00;
  }
}

int TarvoOnHost(Session& s, int chip) {
  for (int e = 0; e < kMaxElements; ++e) {
    const Element& el = s.E(e);
    if (el.used != 0 && el.kind == ElementKind::kPd && el.pd.hostChip == chip && el.pd.family == PdFamily::kTarvo) {
      return e;
    }
  }
  return -1;
}

}  // namespace

bool HostWriteMatters(int addr, int len) { return Covers(addr, len, kRegMux10g) || Covers(addr, len, kRegControlPort); }

bool HostReadMatters(int addr, int len) { return Covers(addr, len, kRegMux10g) || Covers(addr, len, kRegStartBit); }

void HostAfterWrite(Session& s, int chip, ChipBlob& blob, int addr, int len) {
  if (Covers(addr, len, kRegMux10g)) StartCheck(s, chip, s.E(chip).chip, blob.mem[kRegMux10g]);
  if (Covers(addr, len, kRegControlPort)) UpdateRoutesOfHost(s, chip);
}

// Must run before the bytes are handed out, since it puts the answers into blob.mem. Each call
// counts as one read, so an extra call would bring a result or pulse forward.
void HostBeforeRead(Session& s, int chip, ChipBlob& blob, int addr, int len) {
  ChipState& c = s.E(chip).chip;
  if (Covers(addr, len, kRegMux10g) && c.mux10gPending != kMuxIdle) blob.mem[kRegMux10g] = CheckRead(c);
  if (Covers(addr, len, kRegStartBit)) {
    const int pd = TarvoOnHost(s, chip);
    if (pd < 0) return;
    blob.mem[kRegStartBit] = StartBitRead(s.E(pd).pd);
    // The flows poll the start bit without a pause: on the virtual clock
    // nothing else would move time on towards their time-out.
    if (kiv::clock::CurrentMode() == kiv::clock::Mode::kVirtual) kiv::clock::Advance(1);
  }
}

// Has to run after any change of the PD's power, its PHY words or the host's control port. Running
// it again with nothing changed is harmless, because faults are consulted only when a reader's
// wanted state flips.
void UpdateRoutes(Session& s, int pd) {
  const Element& p = s.E(pd);
  const int host = p.pd.hostChip;
  const bool portOn = host >= 0 && s.Chip(host).mem[kRegControlPort] == kControlPortOn;
  const bool live = p.powered != 0 && portOn;
  bool changed = false;  // a billboard yields to muxWanted, a reader's gate follows muxShown
  for (int e = 0; e < kMaxElements; ++e) {
    if (!IsReaderOf(s.E(e), pd)) continue;
    DiskState& d = s.E(e).disk;
    // The index is checked before the PHY word is read; a reader with an index out of range is
    // never routed.
    const bool want = live && d.muxPhy < kPdPhyWords && RouteMatches(d, s.Pd(pd).phy[d.muxPhy]);
    if (want != (d.muxWanted != 0)) {
      changed = true;
      d.muxWanted = want ? 1 : 0;
      // Both fault marks are cleared at each flip, so a reader held off at one attach is not still
      // held at the next.
      d.muxHeld = 0;
      d.muxStuck = 0;
      if (want) {
        d.muxSpeed = 0;
        if (const Fault* f = s.Hit("reader.attach", e)) {
          if (f->mode == FaultMode::kNever) d.muxHeld = 1;
          // Stored one higher than the speed, since 0 means no override: a fault value of 2 is
          // kept as 3, and ReaderSpeed takes the 1 off again.
          if (f->mode == FaultMode::kValue) d.muxSpeed = static_cast<std::uint8_t>(std::clamp(f->value, 0, 2) + 1);
        }
      } else if (const Fault* f = s.Hit("reader.detach", e); f != nullptr && f->mode == FaultMode::kNever) {
        d.muxStuck = 1;
      }
    }
    // A held reader stays away although wanted, and a stuck one stays visible although no longer
    // wanted.
    const std::uint8_t shown = (want && d.muxHeld == 0) || (!want && d.muxStuck != 0) ? 1 : 0;
    changed = changed || shown != d.muxShown;
    d.muxShown = shown;
  }
  if (changed) s.MarkDirty();
}

void ArmStartPulse(Session& s, int pd, std::string* meaning) {
  PdState& p = s.E(pd).pd;
  if (s.E(pd).powered == 0) {
    *meaning += " (start pulse: DUT off)";
    return;
  }
  p.startReads = 0;
  p.startArmed = static_cast<std::uint8_t>(StartPulse::kArmed);
  *meaning += kiv::StrFormat(" (start pulse armed: %u low, %u high reads)", p.startPulse[0], p.startPulse[1]);
  // The normal pulse is armed first and a fault then replaces it; fault modes other than these two
  // leave it as armed.
  if (const Fault* f = s.Hit("start.pulse", pd)) {
    if (f->mode == FaultMode::kNever) {
      p.startArmed = static_cast<std::uint8_t>(StartPulse::kNeverRises);
      *meaning += " (never rises: fault start.pulse)";
    } else if (f->mode == FaultMode::kValue) {
      p.startArmed = static_cast<std::uint8_t>(StartPulse::kStuckHigh);
      *meaning += " (stays high: fault start.pulse)";
    }
  }
}

UsbSpeed ReaderSpeed(const Element& e) {
  if (e.kind != ElementKind::kDisk || e.disk.muxPd < 0 || e.disk.muxSpeed == 0) return e.speed;
  return static_cast<UsbSpeed>(e.disk.muxSpeed - 1);
}

// Looks at muxWanted, not muxShown, so the billboard gives way even when a fault holds the reader
// off. The reader must also be plugged into the same port of the same parent.
int ReaderTakingPort(const Header& h, int billboard) {
  const Element& bb = h.elements[billboard];
  if (bb.kind != ElementKind::kBillboard || bb.billboard.follows < 0) return -1;
  for (int e = 0; e < kMaxElements; ++e) {
    const Element& el = h.elements[e];
    if (IsReaderOf(el, bb.billboard.follows) && el.disk.muxWanted != 0 && el.parent == bb.parent &&
        el.port == bb.port && el.plugged != 0) {
      return e;
    }
  }
  return -1;
}

std::string ReaderAbsenceText(const Header& h, const Element& e) {
  if (e.kind != ElementKind::kDisk || e.disk.muxPd < 0) return std::string();
  // Held comes first because the route is on in that case, and the text below would be wrong.
  if (e.disk.muxHeld != 0) return "held off this connection";
  const char* pd = h.elements[e.disk.muxPd].name;
  return kiv::StrFormat("PD mux route of %s off", pd);
}

}  // namespace kivbench::pdmux
