/*
 * Emulates a PD controller's memory, PHY, efuse and flash, and offers them a second time through a
 * billboard device. The functions in pd work on an element index and a Session the caller already
 * holds: they check ranges, touch the PD's blob, and call the detection, analog, pattern and mux
 * code around an access where its result depends on them. The functions in billboard find their PD
 * through g_selected, which Open sets and Close clears, so Open has to succeed before the calls
 * that go through Call::Enter. Those calls open a session, look up the PD, apply a matching fault
 * and then use the pd functions.
 */
#include "model/pd_ops.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "model/analog.h"
#include "model/cc_detect.h"
#include "model/fault_gate.h"
#include "model/image_writer.h"
#include "model/pd_dut.h"
#include "model/pd_mux.h"

namespace kivbench::pd {
namespace {

// A null buffer passes only with length 0. The sum is taken in 64 bits, so a large addr plus a
// large len cannot wrap round to a small value and pass.
bool InRange(int addr, int len, std::uint32_t size, const void* buf) {
  if (addr < 0 || len < 0 || (len > 0 && buf == nullptr)) return false;
  return static_cast<std::uint64_t>(addr) + static_cast<std::uint64_t>(len) <= size;
}

int Copy(const BYTE* from, std::uint32_t size, int addr, BYTE* buf, int len) {
  if (!InRange(addr, len, size, buf)) return kErrRange;
  if (len > 0) std::memcpy(buf, from + addr, static_cast<std::size_t>(len));
  return kOk;
}

int Store(BYTE* to, std::uint32_t size, int addr, const BYTE* buf, int len) {
  if (!InRange(addr, len, size, buf)) return kErrRange;
  if (len > 0) std::memcpy(to + addr, buf, static_cast<std::size_t>(len));
  return kOk;
}

// The PHY has windows of 0x100 registers: the 8-bit one every family has and
// 0x100-0x3FF of the later families. A transfer stays inside one window, as
// the device's address counter wraps there.
bool PhyInRange(int reg, int len, const void* buf) {
  constexpr int kWindow = 0x100;
  // len counts bytes while reg counts 16-bit words, so an odd len is refused. Register 0xFE with
  // len 4 covers 0xFE and 0xFF and passes; 0xFF with len 4 would reach 0x100, in the next window,
  // and fails.
  if (len % 2 != 0 || !InRange(reg, len / 2, kPdPhyWords, buf)) return false;
  // Length 0 is let through first: reg + 0 - 1 would be the register before, which for reg 0x100
  // lies in another window.
  return len == 0 || reg / kWindow == (reg + len / 2 - 1) / kWindow;
}

// Efuse bytes of this controller, as its preset gave them.
std::uint32_t EfuseBytes(Session& s, int pd) {
  return std::min<std::uint32_t>(s.E(pd).pd.efuseSize, kPdEfuseBytes);
}

}  // namespace

int OnChip(Session& s, int chipElement, int slave) {
  for (int e = 0; e < kMaxElements; ++e) {
    // The first match ends the search, so an unpowered controller gives -1 even if a later element
    // would match too.
    const Element& el = s.E(e);
    if (el.used && el.kind == ElementKind::kPd && el.pd.hostChip == chipElement && (slave < 0 || el.pd.slave == slave))
      return el.powered != 0 ? e : -1;  // an unpowered controller acknowledges nothing
  }
  return -1;
}

// The stored index is used only if it still points at a used PD element. Power is not looked at
// here, unlike in OnChip.
int OfBillboard(Session& s, int billboardElement) {
  const int pd = s.E(billboardElement).billboard.pd;
  return pd >= 0 && s.E(pd).used && s.E(pd).kind == ElementKind::kPd ? pd : -1;
}

bool AreaValid(Session& s, int pd, int area) {
  if (area < 0 || area > 1) return false;
  return PdAreaValid(s.Pd(pd).flash + static_cast<std::uint32_t>(area) * kAreaBytes, kAreaBytes);
}

void IcStatus(Session& s, int pd, BYTE out[kIcStatusBytes]) {
  const PdState& p = s.E(pd).pd;
  const bool running = p.run == CodeKind::kFlash;
  // Bytes not assigned below stay 0; under ROM code that includes the version and the running
  // area.
  std::memset(out, 0, kIcStatusBytes);
  out[0] = running ? 1 : 0;
  out[2] = p.silicon;
  if (running) {
    const BYTE* area = s.Pd(pd).flash + static_cast<std::uint32_t>(p.area) * kAreaBytes;
    out[3] = area[kVersionOffset];
    out[4] = area[kVersionOffset + 1];
    // 0x20000 / 0x2000 is 16, so area 1 gives 16 and area 0 gives 0.
    out[14] = BYTE(p.area * (kAreaBytes / 0x2000));  // in 8 KiB units
  }
  out[7] = p.package;
  out[9] = BYTE(p.vid);
  out[10] = BYTE(p.vid >> 8);
  out[11] = BYTE(p.pid);
  out[12] = BYTE(p.pid >> 8);
  out[13] = p.romFlags;
}

int SetVendorMode(Session& s, int pd, WORD mode) {
  // Mode 2 is refused along with everything above 3, and the old mode then stays. Reset2Flash puts
  // the mode back to 0.
  if (mode != 0 && mode != 1 && mode != 3) return kErrRange;
  s.E(pd).pd.vdMode = static_cast<std::uint8_t>(mode);
  return kOk;
}

int ReadMem(Session& s, int pd, int addr, BYTE* buf, int len) {
  // Both hooks must run before Copy, which takes whatever the memory holds then. They get addr and
  // len as the caller gave them, since the range check comes with Copy.
  ccdetect::BeforeMemRead(s, pd, addr, len);  // the comparator status is computed, not stored
  analog::BeforeMemRead(s, pd, addr, len);    // and so are the ADC codes
  return Copy(s.Pd(pd).mem, kPdMemBytes, addr, buf, len);
}

int WriteMem(Session& s, int pd, int addr, const BYTE* buf, int len) {
  const int r = Store(s.Pd(pd).mem, kPdMemBytes, addr, buf, len);
  // The hook runs after the store, so it works on the new bytes; a refused or empty write does not
  // trigger it.
  if (r == kOk && len > 0) pddut::AfterMemWrite(s, pd, addr, len);
  return r;
}

int ReadPhy(Session& s, int pd, int reg, BYTE* buf, int len) {
  if (!PhyInRange(reg, len, buf)) return kErrRange;
  const std::uint16_t* regs = s.Pd(pd).phy;
  for (int i = 0; i < len / 2; ++i) {
    buf[2 * i] = BYTE(regs[reg + i]);
    buf[2 * i + 1] = BYTE(regs[reg + i] >> 8);
  }
  return kOk;
}

int WritePhy(Session& s, int pd, int reg, const BYTE* buf, int len) {
  if (!PhyInRange(reg, len, buf)) return kErrRange;
  std::uint16_t* regs = s.Pd(pd).phy;
  for (int i = 0; i < len / 2; ++i) regs[reg + i] = static_cast<std::uint16_t>(buf[2 * i] | (buf[2 * i + 1] << 8));
  // This follows the whole loop, so the routes are evaluated once, on the final values of a
  // multi-register write.
  if (len > 0) pdmux::UpdateRoutes(s, pd);  // a mux register may switch a reader
  return kOk;
}

int ReadEfuse(Session& s, int pd, int addr, BYTE* buf, int len) {
  return Copy(s.Pd(pd).efuse, EfuseBytes(s, pd), addr, buf, len);
}

int WriteEfuse(Session& s, int pd, int addr, const BYTE* buf, int len) {
  if (!InRange(addr, len, EfuseBytes(s, pd), buf)) return kErrRange;
  BYTE* fuse = s.Pd(pd).efuse + addr;
  // Writing 03 over 05 leaves 07. A bit that is 0 in buf does not clear a fuse, and the call still
  // returns kOk.
  for (int i = 0; i < len; ++i) fuse[i] = BYTE(fuse[i] | buf[i]);
  return kOk;
}

int ReadFlash(Session& s, int pd, int addr, BYTE* buf, int len) {
  return Copy(s.Pd(pd).flash, kPdFlashBytes, addr, buf, len);
}

int WriteFlash(Session& s, int pd, int addr, const BYTE* buf, int len) {
  return Store(s.Pd(pd).flash, kPdFlashBytes, addr, buf, len);
}

// This wipes both areas but leaves run and area alone: a PD that was running flash code still
// reports so in IcStatus, with version FF FF, until something like Reset2Flash evaluates the areas
// again.
void EraseFlash(Session& s, int pd) { std::memset(s.Pd(pd).flash, 0xFF, kPdFlashBytes); }

void Reset2Flash(Session& s, int pd) {
  PdState& p = s.E(pd).pd;
  // Both areas are judged before anything changes. If area 0 runs and an update has filled area 1
  // and zeroed the marker of area 0, the result is {false, true} and area becomes 1.
  const bool valid[2] = {AreaValid(s, pd, 0), AreaValid(s, pd, 1)};
  if (valid[0] && valid[1]) {
    p.run = CodeKind::kFlash;  // both valid: the current area keeps running
  } else if (valid[0] || valid[1]) {
    p.run = CodeKind::kFlash;
    p.area = valid[0] ? 0 : 1;
  } else {
    // The area number is left as it was; IcStatus ignores it while ROM code runs.
    p.run = CodeKind::kRom;
  }
  p.vdMode = 0;
}

}  // namespace kivbench::pd

namespace kivbench::billboard {
namespace {

// The billboard element this process has open; -1 none.
std::atomic<int> g_selected{-1};

// One billboard call: the selected billboard must be present and have its PD.
// A late or never fault's wait follows the release of the bench lock.
class Call {
 public:
  explicit Call(const char* entry) : m_entry(entry), m_session(Bench::Get()) {}

  // needPd: the call reaches the PD controller (a billboard that only
  // follows a chip's power has none).
  bool Enter(std::int64_t addr, bool needPd = true) {
    m_bb = g_selected.load();
    // The selection outlives the device: if the billboard's main node is gone, calls fail, but
    // g_selected keeps its element.
    if (m_bb < 0 || S().NodeOf(m_bb, NodeRole::kMain) < 0) return false;
    m_pd = pd::OfBillboard(S(), m_bb);
    if (m_pd < 0 && needPd) return false;
    // Faults are looked up only after the presence checks, so a call on a missing billboard does
    // not reach Hit.
    const Fault* f = S().Hit(FaultOp::Named(m_entry), m_bb, addr);
    const ops::FaultEffect effect = ops::ApplyFault(m_session, f, m_bb);
    // A value fault lets the call do its normal work; the caller then patches the data with it
    // through ApplyValue.
    if (effect == ops::FaultEffect::kValue) m_value = f;
    return ops::GoesOn(effect);
  }
  Session& S() { return m_session.S(); }
  int Pd() const { return m_pd; }
  // Null unless Enter met a fault whose effect is a value.
  const Fault* ValueFault() const { return m_value; }

 private:
  const char* m_entry;
  ops::CallSession m_session;
  int m_bb = -1;
  int m_pd = -1;
  const Fault* m_value = nullptr;
};

int Done(const char* entry, bool ok, int addr, int len) {
  ops::Log(entry, ok ? 1 : 0, "addr=0x%x len=%d", addr, len);
  return ok ? 1 : 0;
}

}  // namespace

int Open(int* index) {
  int found = -1;
  {
    ops::CallSession call(Bench::Get());
    Session& s = call.S();
    if (index != nullptr && *index >= 0) {
      int k = 0;
      for (int e = 0; e < kMaxElements && found < 0; ++e) {
        const Element& el = s.E(e);
        // Only billboards with a main node are counted. With billboards at elements 4, 7 and 9 and
        // no node for 4, index 0 opens 7 and index 1 opens 9.
        if (!el.used || el.kind != ElementKind::kBillboard || s.NodeOf(e, NodeRole::kMain) < 0) continue;
        if (k++ == *index) found = e;
      }
    }
    if (found >= 0) {
      if (!ops::GoesOn(ops::ApplyFault(call, s.Hit("QvDummy_Open", found, *index), found))) found = -1;
    }
  }
  // The block above has ended its session before the selection changes. A failed open stores -1
  // and so also drops an earlier selection, as does a null or negative index.
  g_selected.store(found);
  ops::Log("QvDummy_Open", found >= 0 ? 1 : 0, "index=%d", index != nullptr ? *index : -1);
  return found >= 0 ? 1 : 0;
}

// The close only forgets the selection: late and never delay it.
void Close() {
  {
    ops::CallSession call(Bench::Get());
    const int bb = g_selected.load();
    // The effect is ignored, so no fault keeps the selection from being cleared. Without a
    // selection no fault is looked up.
    if (bb >= 0) ops::ApplyFault(call, call.S().Hit("QvDummy_Close", bb), -1);
  }
  g_selected.store(-1);
  ops::Log("QvDummy_Close", 0, "%s", "");
}

int VdCmdEnable(WORD on) {
  Call c("QvDummy_VdCmdEnable");
  // A billboard without a PD succeeds and stores nothing, whatever the value of on. With a PD,
  // SetVendorMode decides, so 2 fails.
  const bool ok = c.Enter(-1, false) && (c.Pd() < 0 || pd::SetVendorMode(c.S(), c.Pd(), on) == kOk);
  ops::Log("QvDummy_VdCmdEnable", ok ? 1 : 0, "on=%d", on);
  return ok ? 1 : 0;
}

int Status(BYTE* /*buf*/, WORD len) { return Done("QvDummy_Status", true, 0, len); }

int GetICStatus(BYTE* buf, WORD len) {
  Call c("QvDummy_GetICStatus");
  bool ok = c.Enter(-1) && buf != nullptr && len > 0;
  if (ok) {
    BYTE st[pd::kIcStatusBytes] = {};
    pd::IcStatus(c.S(), c.Pd(), st);
    // A buffer longer than the status ends in zeros: len 64 gets 20 status bytes and 44 zeros,
    // while len 5 gets just the first 5.
    std::memset(buf, 0, len);
    std::memcpy(buf, st, std::min<std::size_t>(sizeof st, len));
    ops::ApplyValue(c.ValueFault(), buf, len);
  }
  return Done("QvDummy_GetICStatus", ok, 0, len);
}

int ReadMem(int addr, BYTE* buf, int len) {
  Call c("QvDummy_ReadMem");
  // The order of the && matters: Pd() is a valid index only once Enter has returned true.
  const bool ok = c.Enter(addr) && pd::ReadMem(c.S(), c.Pd(), addr, buf, len) == kOk;
  if (ok && len > 0) ops::ApplyValue(c.ValueFault(), buf, static_cast<std::size_t>(len));
  return Done("QvDummy_ReadMem", ok, addr, len);
}

int WriteMem(int addr, BYTE* buf, int len) {
  Call c("QvDummy_WriteMem");
  bool ok = c.Enter(addr);
  if (ok && len > 0 && buf != nullptr) {
    // The value fault is applied to a copy, so the PD receives the changed bytes while the
    // caller's buffer stays as it was.
    std::vector<BYTE> data(buf, buf + len);
    ops::ApplyValue(c.ValueFault(), data.data(), data.size());
    ok = pd::WriteMem(c.S(), c.Pd(), addr, data.data(), len) == kOk;
  } else if (ok) {
    // Empty, negative or null input goes on unchanged for pd::WriteMem to judge: length 0
    // succeeds, the others fail its range check.
    ok = pd::WriteMem(c.S(), c.Pd(), addr, buf, len) == kOk;
  }
  return Done("QvDummy_WriteMem", ok, addr, len);
}

int ReadEfuse(int addr, BYTE* /*buf*/, int len) { return Done("QvDummy_ReadEfuse", true, addr, len); }

int ReadPhy(int addr, BYTE* buf, int len) {
  Call c("QvDummy_ReadPhy");
  const bool ok = c.Enter(addr) && pd::ReadPhy(c.S(), c.Pd(), addr, buf, len) == kOk;
  if (ok && len > 0) ops::ApplyValue(c.ValueFault(), buf, static_cast<std::size_t>(len));
  return Done("QvDummy_ReadPhy", ok, addr, len);
}

}  // namespace kivbench::billboard
