#include "model/velmar_ops.h"

#include "model/hub_ops.h"

namespace kivbench::velmar {
namespace {

// Power-on values of the lane registers (stored low byte first, so {00, 01}
// on the wire is 0x0100).
constexpr std::uint16_t kTpcLaneOn = 0x0100;  // 00 01
constexpr std::uint16_t kTpcUsb2On = 0x9900;  // 00 99
constexpr int kTpcDataLogA = 0x00;
constexpr int kTpcDataLogB = 0x10;

constexpr std::uint8_t kStartTest = 0x40;
constexpr std::uint8_t kStartEqc = 0x4F;
constexpr std::uint8_t kFirstPattern = 0x41;
constexpr std::uint8_t kGolden = 0x4D;
constexpr std::uint8_t kHubStart = 0x50;
constexpr std::uint8_t kPdPositive = 0x51;
constexpr std::uint8_t kPdReverse = 0x52;

bool Known(std::uint8_t cmd) {
  return (cmd >= kStartTest && cmd <= kGolden) || cmd == kStartEqc || (cmd >= kHubStart && cmd <= kPdReverse);
}

bool Covers(int addr, int len, int reg) { return reg >= addr && reg < addr + len; }

// The fixture registers that turn the DUT's Type-C plug for a PD message;
// which values mean which orientation depends on the board (FixtureState).
constexpr int kFixLanes = 0x05;
constexpr int kFixOrientation = 0x06;

// Fixture registers that switch the DUT's downstream lines: the lane
// selection (06 = 99 with 05) and the mux select.
constexpr std::uint8_t kFixDownstreamLanes = 0x99;  // register 06
constexpr std::uint8_t kFixNoLane = 0x60;           // register 05: neither orientation
constexpr int kFixMuxSelect = 0x08;
constexpr std::uint8_t kFixMuxEngaged = 0xE3;

bool OrientationAllows(Session& s, int element, std::uint8_t cmd) {
  if ((s.H().options & kOptStrictPatterns) == 0 || (cmd != kPdPositive && cmd != kPdReverse)) return true;
  const int fx = FixtureOf(s.H(), element);
  if (fx < 0) return true;  // no board to turn the cable: nothing to wait for
  const FixtureState& f = s.H().fixtures[fx];
  const std::uint8_t* wanted = cmd == kPdPositive ? f.pdPositive : f.pdReverse;
  return f.regs[kFixOrientation] == wanted[0] && f.regs[kFixLanes] == wanted[1];
}

// Lane bit of a Type-C PHY register; 0 for the registers that are no lane.
std::uint8_t LaneOfReg(int reg) {
  if (reg == kTpcUsbSs) return kLaneUsbSs;
  if (reg == kTpcUsb2) return kLaneUsb2;
  for (int k = 1; k <= kDsPorts; ++k) {
    if (reg == kTpcDsPhys[k - 1]) return DsLane(k);
  }
  return 0;
}

void ClearCounters(ChipBlob& blob, std::uint8_t value) {
  for (int reg : kCounters) blob.mem[reg] = value;
}

void Complete(ChipState& chip, ChipBlob& blob) {
  const std::uint8_t cmd = blob.mem[kRegCommand];
  blob.mem[kRegCommand] = static_cast<std::uint8_t>(cmd | kDone);
  if (cmd == kStartTest || cmd == kStartEqc) chip.testMode = 1;
  if (cmd == kHubStart) chip.hubStarted = 1;
}

// The read at which a command just written shows done; 0 never.
std::uint8_t DoneAt(Session& s, int element, const ChipState& chip, std::uint8_t cmd, bool* failWrite) {
  if (!Known(cmd)) return 0;
  std::uint8_t at = chip.latencyReads;
  if ((s.H().options & kOptStrictPatterns) != 0) {
    if (cmd >= kFirstPattern && cmd <= kGolden && chip.testMode == 0) at = 0;
    if ((cmd == kPdPositive || cmd == kPdReverse) && chip.hubStarted == 0) at = 0;
  }
  if (const Fault* f = s.Hit("chip.command", element, cmd)) {
    switch (f->mode) {
      case FaultMode::kNever: at = 0; break;
      case FaultMode::kLate: at = static_cast<std::uint8_t>(f->value < 1 ? 1 : f->value > 255 ? 255 : f->value); break;
      case FaultMode::kFail: *failWrite = true; break;
      default: break;
    }
  }
  return at;
}

}  // namespace

std::uint8_t ModelCode(VelmarModel model) {
  switch (model) {
    case VelmarModel::kA: return 0;
    case VelmarModel::kB: return 1;
    case VelmarModel::kD: return 2;
    case VelmarModel::kC: return 3;
  }
  return 0;
}

const char* ModelName(VelmarModel model) {
  switch (model) {
    case VelmarModel::kA: return "VelmarA";
    case VelmarModel::kB: return "VelmarB";
    case VelmarModel::kC: return "VelmarC";
    case VelmarModel::kD: return "VelmarD";
  }
  return "Velmar?";
}

bool IsVelmar(const Element& e) { return e.kind == ElementKind::kChip && e.chip.family == ChipFamily::kVelmar; }

void Build(ChipState& chip, ChipBlob& blob) {
  blob.mem[kRegModel] = chip.modelCode;
  blob.mem[kRegRevision] = chip.revision;
  blob.mem[kRegUsRate] = chip.usRate;
  for (int p = 1; p <= kDsPorts; ++p) blob.mem[kRegUsRate + p * 0x100] = chip.dsRate;
  blob.mem[kRegDataLogWord] = static_cast<std::uint8_t>(chip.adcA);
  blob.mem[kRegDataLogWord + 1] = static_cast<std::uint8_t>(chip.adcA >> 8);
  blob.mem[kRegDataLogByte] = chip.adcB;
  // The efuse keeps what the chip measured at its own test.
  blob.efuse[0x3C] = static_cast<std::uint8_t>(chip.adcA);
  blob.efuse[0x3D] = static_cast<std::uint8_t>(chip.adcA >> 8);
  blob.efuse[0x3E] = chip.adcB;
  blob.efuse[0x74] = static_cast<std::uint8_t>(chip.ufpRx);
  blob.efuse[0x75] = static_cast<std::uint8_t>(chip.ufpRx >> 8);
  blob.efuse[0x76] = static_cast<std::uint8_t>(chip.dfpRx);
  blob.efuse[0x77] = static_cast<std::uint8_t>(chip.dfpRx >> 8);
  blob.tpcPhy[kTpcDataLogA] = chip.ufpRx;
  blob.tpcPhy[kTpcDataLogB] = chip.dfpRx;
  for (int i = 0; i < kRxCalWords; ++i) blob.phy[kRxCalFirst + i * kRxCalStep] = chip.rxCal;
  PowerOn(chip, blob);
}

void PowerOn(ChipState& chip, ChipBlob& blob) {
  blob.mem[kRegCommand] = 0;
  chip.cmdReads = 0;
  chip.cmdDoneAt = 0;
  chip.testMode = 0;
  chip.hubStarted = 0;
  chip.vdMode = 0;
  chip.laneOn = kLaneAll;
  chip.attachMask = kAttachU2 | kAttachU3;
  for (int p = 0; p < kDsPorts; ++p) blob.mem[kRegPortPower + p] = kPortOn;
  ClearCounters(blob, chip.linkErrors);
  blob.tpcPhy[kTpcUsbSs] = kTpcLaneOn;
  blob.tpcPhy[kTpcUsb2] = kTpcUsb2On;
  for (int reg : kTpcDsPhys) blob.tpcPhy[reg] = kTpcLaneOn;
}

void BeforeRead(Session& s, int element, ChipState& chip, ChipBlob& blob, int addr, int len) {
  if (!Covers(addr, len, kRegCommand)) return;
  if ((blob.mem[kRegCommand] & kDone) != 0 || chip.cmdDoneAt == 0) return;
  if (chip.cmdReads < 255) ++chip.cmdReads;
  if (chip.cmdReads >= chip.cmdDoneAt && OrientationAllows(s, element, blob.mem[kRegCommand])) Complete(chip, blob);
}

int AfterWrite(Session& s, int element, ChipState& chip, ChipBlob& blob, int addr, int len) {
  int r = kOk;
  if (Covers(addr, len, kRegCommand)) {
    const std::uint8_t cmd = static_cast<std::uint8_t>(blob.mem[kRegCommand] & ~kDone);
    bool failWrite = false;
    blob.mem[kRegCommand] = cmd;
    chip.cmdReads = 0;
    chip.cmdDoneAt = DoneAt(s, element, chip, cmd, &failWrite);
    if (failWrite) {
      blob.mem[kRegCommand] = 0;
      chip.cmdDoneAt = 0;
      r = kErrFault;
    }
    // The firmware starts the hub on the command itself; the done bit only
    // reports it, and a flow may go on without reading it. One that never
    // completes starts nothing.
    if (cmd == kHubStart && chip.cmdDoneAt != 0) chip.hubStarted = 1;
  }
  if (Covers(addr, len, kRegClearErrors) && blob.mem[kRegClearErrors] == kClearErrors) ClearCounters(blob, 0);
  if (addr < kRegPortPower + kDsPorts && addr + len > kRegPortPower) s.MarkDirty();
  // The identity registers are read-only.
  if (Covers(addr, len, kRegModel)) blob.mem[kRegModel] = chip.modelCode;
  if (Covers(addr, len, kRegRevision)) blob.mem[kRegRevision] = chip.revision;
  return r;
}

void AfterTpcWrite(Session& s, int element, ChipState& chip, const ChipBlob& blob, int addr, int len) {
  for (int reg = addr; reg < addr + len / 2; ++reg) {
    const std::uint8_t bit = LaneOfReg(reg);
    if (bit == 0) continue;
    const bool on = blob.tpcPhy[reg] != 0;
    const bool was = (chip.laneOn & bit) != 0;
    if (on == was) continue;
    const Fault* f = on ? s.Hit("lane.attach", element, reg) : s.Hit("lane.detach", element, reg);
    if (f != nullptr && f->mode == FaultMode::kNever) continue;  // stored, but the lane stays as it was
    chip.laneOn = static_cast<std::uint8_t>(on ? chip.laneOn | bit : chip.laneOn & ~bit);
  }
  // The Aux mux of a fixture reads 0x100 too: every write is looked at again.
  s.MarkDirty();
}

bool WantsU2(const Element& e) {
  return e.powered != 0 && (e.chip.laneOn & kLaneUsb2) != 0 && (e.chip.attachMask & kAttachU2) != 0;
}

bool WantsU3(const Element& e) {
  return e.powered != 0 && e.chip.hasU3 != 0 && (e.chip.laneOn & kLaneUsbSs) != 0 &&
         (e.chip.attachMask & kAttachU3) != 0;
}

bool PortPowered(const ChipBlob& blob, int port) {
  return port < 1 || port > kDsPorts || blob.mem[kRegPortPower + port - 1] == kPortOn;
}

int FixtureOf(const Header& h, int element) {
  for (int i = 0; i < kMaxFixtures; ++i) {
    if (h.fixtures[i].used != 0 && h.fixtures[i].dutChip == element) return i;
  }
  return -1;
}

FixtureHold DownstreamHold(const Header& h, int element) {
  const int fx = FixtureOf(h, element);
  if (fx < 0) return FixtureHold::kNone;
  const FixtureState& f = h.fixtures[fx];
  if (f.regs[kFixOrientation] == kFixDownstreamLanes && f.regs[kFixLanes] == kFixNoLane) {
    return FixtureHold::kDisconnected;
  }
  if (f.regs[kFixMuxSelect] == kFixMuxEngaged) return FixtureHold::kMux;
  return FixtureHold::kNone;
}

}  // namespace kivbench::velmar
