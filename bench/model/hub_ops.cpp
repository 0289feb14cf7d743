/*
 * Simulates the hub library's calls against a shared bench state, so flash, memory, PHY, efuse,
 * mailbox and PD requests act on modelled chips. A typical call builds a Call, which marks itself
 * in flight, takes the session, resolves the handle to a chip and consults the injected faults;
 * the operation then works on that chip's ChipState and ChipBlob, and the result is logged. Value
 * faults are handed on and applied to the bytes moved. State carries over between calls, so order
 * matters: vendor mode comes before most accesses, and a flash write before its validation and the
 * reset that boots it.
 */
#include "model/hub_ops.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "model/fault_gate.h"
#include "model/image_writer.h"
#include "model/overlap.h"
#include "model/pd_dut.h"
#include "model/pd_mux.h"
#include "model/pd_ops.h"
#include "model/velmar_ops.h"
#include "platform/clock.h"
#include "platform/str_format.h"

namespace kivbench {
namespace ops {

// Overwrites data in place, and only for a value fault; other modes and a null fault leave it as
// it is. A negative fault value inverts each byte, so 0x12 becomes 0xED, while any other value
// puts its low byte into every position.
void ApplyValue(const Fault* fault, BYTE* data, std::size_t len) {
  if (fault == nullptr || fault->mode != FaultMode::kValue || data == nullptr) return;
  for (std::size_t i = 0; i < len; ++i) data[i] = fault->value < 0 ? BYTE(~data[i]) : BYTE(fault->value);
}

// Works on a copy so that a value fault changes what the device stores and never the caller's own
// buffer. Null data or a length of zero or less gives an empty vector.
std::vector<BYTE> Stored(const Fault* fault, const BYTE* data, int len) {
  if (data == nullptr || len <= 0) return {};
  std::vector<BYTE> out(data, data + len);
  ApplyValue(fault, out.data(), out.size());
  return out;
}

namespace {
// Atomic because an observer may be installed while other threads are ending their calls.
std::atomic<WaitObserver> g_waitObserver{nullptr};
}  // namespace

void SetWaitObserver(WaitObserver observer) { g_waitObserver.store(observer); }

// Only notes how long the caller has to wait; the destructor does the waiting. False means the
// device never answers, which costs the full transfer timeout. A late fault still answers, and a
// negative delay counts as 0.
bool CallSession::Answers(const Fault* fault) {
  if (fault == nullptr) return true;
  if (fault->mode == FaultMode::kNever) {
    m_waitMs = kTransferTimeoutMs;
    return false;
  }
  if (fault->mode == FaultMode::kLate) m_waitMs = static_cast<std::uint32_t>(std::max(0, fault->value));
  return true;
}

// The session is released before the sleep, so one slow device does not hold up calls to the
// others. Waiting with the session still held would make every late fault stall the whole bench.
CallSession::~CallSession() {
  m_session.reset();
  if (m_waitMs == 0) return;
  // The pointer is loaded once into a local, so a change to null by another thread cannot fall
  // between the test and the call. The observer hears of the wait before it begins.
  if (WaitObserver observer = g_waitObserver.load()) observer(m_waitMs);
  kiv::Sleep(m_waitMs);
}

// Formats nothing while the call log is off, so callers can log on every path at little cost. The
// arguments must still be valid to evaluate, which is why callers replace an output they could not
// fill with a fixed value.
void Log(const char* entry, long long result, const char* fmt, ...) {
  if (!CallLog::Enabled()) return;
  va_list args;
  va_start(args, fmt);
  std::string text = kiv::StrFormatV(fmt, args);
  va_end(args);
  CallLog::Record(entry, text, result);
}

}  // namespace ops

namespace hub {

std::uint32_t PhysFlashBytes(const ChipState& chip) { return chip.dualBank ? 2 * kBankBytes : kBankBytes; }

// Turns an offset within a bank into a physical flash address. The two banks interleave in 64 KiB
// halves: bank 0 offset 0x10000 lies at 0x20000, and bank 1 offset 0x12345 at 0x12345 + 0x10000 +
// 0x10000 = 0x32345. Only offsets inside one half are contiguous, so a longer range must be split.
std::uint32_t Map(int bank, std::uint32_t offset) {
  return offset + (offset / kHalfBytes) * kHalfBytes + static_cast<std::uint32_t>(bank) * kHalfBytes;
}

namespace {

constexpr std::uint32_t kEfuseBytes = kChipEfuseBytes;
constexpr std::uint32_t kMemBytes = kChipMemBytes;

// What a call demands of the chip: kOn refuses it while vdMode is 0, kAny does not look at vdMode.
enum class Vendor { kAny, kOn };

// True when the device instance was ever handed out, so a handle that is no
// longer present is a device off the bus rather than a made-up number.
bool KnownInstance(Session& s, DWORD h) {
  const Header& hd = s.H();
  // The second bound keeps the scan inside the table even if the stored count is larger.
  for (int i = 0; i < hd.instanceCount && i < kMaxInstances; ++i)
    if (hd.instances[i].devInst == h) return true;
  return false;
}

// A fault aimed at this very element (not "*"), so an SMBus call can tell a
// fault of the PD controller from one of its host chip without counting the
// call twice.
bool TargetsElement(Session& s, const char* op, int element) {
  for (const Fault& f : s.H().faults)
    if (f.used && f.element == element && std::strncmp(f.op, op, kNameLen) == 0) return true;
  return false;
}

// One hub entry point call: holds the bench lock, resolves the handle and
// applies the injected faults. Its mark comes before the session and goes
// after it, so the call is in flight while it waits for the lock and for a
// late fault.
class Call {
 public:
  Call(const char* entry, DWORD h) : m_mark(entry, h), m_entry(entry), m_h(h), m_session(Bench::Get()) {}

  // Resolves the handle and checks vendor mode; kOk when the call may go on.
  int Resolve(Vendor vendor) {
    // The order decides which error wins: a zero handle, then one not open here under strict
    // handles, then one that leads to no chip, and last the vendor mode. No fault has been
    // consulted yet, so a call refused here uses none up.
    if (m_h == 0) return kErrHandle;
    if ((S().H().options & kOptStrictHandles) && !HandleTracker::IsOpenHere(m_h)) return kErrHandle;
    m_chip = S().ChipOfHandle(m_h, &m_role);
    // kErrAbsent is kept for a handle that was once handed out and has no node now. A handle whose
    // node is present but belongs to no chip is as wrong as an invented one and gives kErrHandle.
    if (m_chip < 0) return S().NodeOfDevInst(m_h) < 0 && KnownInstance(S(), m_h) ? kErrAbsent : kErrHandle;
    if (vendor == Vendor::kOn && C().vdMode == 0) return kErrVendor;
    return kOk;
  }
  // Consults the faults of element (the chip, or its PD controller) at addr;
  // a drop takes the chip off the bus.
  int Faults(int element, std::int64_t addr) {
    const Fault* f = S().Hit(FaultOp::Named(m_entry), element, addr);
    switch (ops::ApplyFault(m_session, f, m_chip)) {
      case ops::FaultEffect::kNone:
        return kOk;
      case ops::FaultEffect::kValue:
        // A value fault lets the call succeed. The fault is only remembered here, and each entry
        // point must apply it to its own data through ValueFault, since only it knows which bytes
        // are the answer and which are the input.
        m_value = f;
        return kOk;
      case ops::FaultEffect::kFail:
        return kErrFault;
      case ops::FaultEffect::kDrop:
        return kErrAbsent;
      case ops::FaultEffect::kNoAnswer:
        return kErrGeneric;  // no answer within the transfer timeout
    }
    return kOk;
  }
  // The default address -1 is for calls that concern no address. On kOk the chip index is set, so
  // C, Blob and Role may be used.
  int Enter(Vendor vendor, std::int64_t addr = -1) {
    int r = Resolve(vendor);
    return r == kOk ? Faults(m_chip, addr) : r;
  }
  // Resolve, then the PD controller at slave, then the faults (the PD's own
  // when a fault names it, else the chip's).
  int EnterPd(BYTE slave, std::int64_t addr, bool needPdVendor) {
    // The request travels through the hub chip, so the hub's own vendor mode must be on whatever
    // the PD controller needs.
    int r = Resolve(Vendor::kOn);
    if (r != kOk) return r;
    m_pd = pd::OnChip(S(), m_chip, slave);
    if (m_pd < 0) return kErrGeneric;  // nobody acknowledges the address
    r = Faults(TargetsElement(S(), m_entry, m_pd) ? m_pd : m_chip, addr);
    // Checked after the faults, so an injected failure is reported ahead of the controller's own
    // refusal.
    if (r == kOk && needPdVendor && S().E(m_pd).pd.vdMode == 0) r = kErrVendor;
    return r;
  }

  Session& S() { return m_session.S(); }
  int Chip() const { return m_chip; }
  int Pd() const { return m_pd; }
  NodeRole Role() const { return m_role; }
  // Valid only after Resolve has returned kOk; before that m_chip is -1 and names no element.
  ChipState& C() { return S().E(m_chip).chip; }
  ChipBlob& Blob() { return S().Chip(m_chip); }
  const Fault* ValueFault() const { return m_value; }
  bool StrictVendor() { return (S().H().options & kOptStrictVendor) != 0; }

 private:
  // The declaration order is part of the behaviour. Members are destroyed in reverse, so m_session
  // releases the bench and sleeps first, and m_mark ends last. Moving m_mark below m_session would
  // leave the late wait outside the marked time.
  OverlapMark m_mark;
  const char* m_entry;
  DWORD m_h;
  ops::CallSession m_session;
  int m_chip = -1;
  int m_pd = -1;
  NodeRole m_role = NodeRole::kMain;
  const Fault* m_value = nullptr;
};

// Adds in 64 bits, because addr and len near the int limit would overflow as int and could appear
// to fit. A length of 0 passes with a null buffer, even at addr equal to size. The unit is the
// caller's: bytes for memory, registers for the PHY files.
bool InRange(int addr, int len, std::uint32_t size, const void* buf) {
  if (addr < 0 || len < 0 || (len > 0 && buf == nullptr)) return false;
  return static_cast<std::uint64_t>(addr) + static_cast<std::uint64_t>(len) <= size;
}

// --- flash and boot -------------------------------------------------------

bool BankBootable(const ChipState& chip, const ChipBlob& blob, int bank) {
  // A linear image has no banks, so the bank argument is ignored and the whole flash is searched.
  // In the dual layout only the bank's first half is searched, and bank 1 exists only on a
  // dual-bank chip.
  if (chip.layout == FlashLayout::kLinear) return HasBootMarker(blob.flash, PhysFlashBytes(chip));
  if (bank < 0 || bank > (chip.dualBank ? 1 : 0)) return false;
  return HasBootMarker(blob.flash + Map(bank, 0), kHalfBytes);
}

// Looks in the same area that BankBootable searches, so the version reported belongs to the image
// that was booted. ROM code reports its own version whatever the flash holds.
std::uint16_t RunningVersion(const ChipState& chip, const ChipBlob& blob) {
  if (chip.run == CodeKind::kRom) return chip.romVersion;
  if (chip.layout == FlashLayout::kLinear) return VersionAt(blob.flash, PhysFlashBytes(chip));
  return VersionAt(blob.flash + Map(chip.curBank, 0), kHalfBytes);
}

// The boot rule of SWReset and ResetCode.
void Boot(ChipState& chip, const ChipBlob& blob) {
  // ROM is the outcome unless an image is found below, so a chip with blank flash still comes
  // back, running ROM code.
  chip.run = CodeKind::kRom;
  if (chip.layout == FlashLayout::kLinear) {
    if (BankBootable(chip, blob, 0)) {
      chip.run = CodeKind::kFlash;
      chip.curBank = 0;
    }
    return;
  }
  int candidates[3];
  int n = 0;
  // A freshly written bank is tried first, but on a chip with ISP support only once it was
  // validated. With bootBank 0 and a validated pendingBank 1 the order is 1, 0, 1: if bank 1 has
  // no boot marker, the chip falls back to bank 0. The repeated entry is harmless.
  if (chip.pendingBank >= 0 && (chip.validated || !chip.ispSupport)) candidates[n++] = chip.pendingBank;
  candidates[n++] = chip.bootBank;
  candidates[n++] = 1 - chip.bootBank;
  for (int i = 0; i < n; ++i) {
    if (!BankBootable(chip, blob, candidates[i])) continue;
    chip.curBank = static_cast<std::uint8_t>(candidates[i]);
    // The bank that booted becomes the preferred one, so later resets stay with it without a new
    // write or validation.
    chip.bootBank = chip.curBank;
    chip.run = CodeKind::kFlash;
    return;
  }
}

// Applies the new state at once and then takes the chip off the bus for its reset delay. It
// returns kOk even under a reset fault: the caller learns of that only by the device staying away.
int Reset(Call& c, bool toRom) {
  ChipState& chip = c.C();
  if (toRom)
    chip.run = CodeKind::kRom;
  else
    Boot(chip, c.Blob());
  // Must follow Boot, which reads pendingBank and validated to choose the bank. Vendor mode goes
  // back to 0 too, so a caller has to enable it again before the next flash or memory access.
  chip.pendingBank = -1;
  chip.validated = 0;
  chip.vdMode = 0;
  chip.flashMode = 0;
  chip.mbKind = 0;
  chip.mbStatus = 0;
  chip.tpcSorting = 0;
  chip.tpcConnected = 0;
  chip.tpcPolls = 0;
  Session& s = c.S();
  std::uint64_t until = s.Now() + s.Delay(chip.resetDelayMs);
  // A never fault keeps the chip away for good, a late one adds its value to the delay, and a drop
  // unplugs the chip. Other modes do not change the reset.
  if (const Fault* f = s.Hit("reset", c.Chip())) {
    if (f->mode == FaultMode::kNever) {
      until = kNever;
    } else if (f->mode == FaultMode::kLate) {
      until += s.Delay(static_cast<std::uint32_t>(std::max(0, f->value)));
    } else if (f->mode == FaultMode::kDrop) {
      s.SetPlugged(c.Chip(), false);
    }
  }
  s.BeginAbsence(c.Chip(), until);
  return kOk;
}

// The target follows from the running code. ROM code writes linearly, or to bank 0 when flashMode
// is 1. Flash code writes the bank it is not running from, so the running image stays intact if
// the update is cut short.
int FlashWrite(Call& c, int addr, const BYTE* buf, int len) {
  ChipState& chip = c.C();
  if (c.StrictVendor() && chip.vdMode != 3) return kErrVendor;
  if (addr < 0 || len < 0 || (len > 0 && buf == nullptr)) return kErrRange;
  int bank = -1;  // linear
  if (chip.run == CodeKind::kRom) {
    if (chip.flashMode == 1) bank = 0;
  } else {
    if (!chip.dualBank) return kErrGeneric;  // a single-bank chip cannot rewrite the code it runs
    bank = 1 - chip.curBank;
  }
  const std::uint32_t phys = PhysFlashBytes(chip);
  const std::uint64_t end = static_cast<std::uint64_t>(addr) + static_cast<std::uint64_t>(len);
  // The last byte is mapped as well, because an offset that fits in a bank can still map beyond
  // the flash of a single-bank chip. The whole range is checked before the first byte is stored,
  // so a refused write changes nothing.
  if (bank < 0 ? end > phys : (end > kBankBytes || (len > 0 && Map(bank, static_cast<std::uint32_t>(end - 1)) >= phys)))
    return kErrRange;
  // An empty write succeeds without touching the layout or the pending bank, so it cannot cancel
  // an earlier validation.
  if (len == 0) return kOk;

  std::vector<BYTE> data(buf, buf + len);
  ops::ApplyValue(c.ValueFault(), data.data(), data.size());
  BYTE* flash = c.Blob().flash;
  const bool nor = chip.strictNor != 0;
  std::uint32_t o = static_cast<std::uint32_t>(addr);
  std::size_t done = 0;
  while (done < data.size()) {
    // A mapped write moves to another physical half at every 64 KiB step.
    std::size_t seg = data.size() - done;
    std::uint32_t p = o;
    if (bank >= 0) {
      // Stops at the end of the current half. Writing 0x20 bytes to bank 1 at offset 0xFFF0 puts
      // 0x10 bytes at 0x1FFF0, and the next pass puts the rest at 0x30000.
      seg = std::min<std::size_t>(seg, kHalfBytes - o % kHalfBytes);
      p = Map(bank, o);
    }
    // With strictNor a write can only clear bits, as in real NOR flash: 0x3C written over 0xF0
    // leaves 0x30. Data therefore arrives intact only on erased 0xFF bytes.
    for (std::size_t i = 0; i < seg; ++i) flash[p + i] = nor ? BYTE(flash[p + i] & data[done + i]) : data[done + i];
    done += seg;
    o += static_cast<std::uint32_t>(seg);
  }

  if (bank < 0) {
    chip.layout = FlashLayout::kLinear;
  } else {
    chip.layout = FlashLayout::kDual;
    if (chip.run == CodeKind::kRom) {
      chip.bootBank = 0;
    } else {
      // Each write makes the bank pending and withdraws any earlier validation, so
      // QvHub_ISPValidation2 has to come after the last block. The running bank changes only at
      // the next reset.
      chip.pendingBank = static_cast<std::int8_t>(bank);
      chip.validated = 0;
    }
  }
  // The highest end offset written since the last erase, counted in the caller's offsets and not
  // in mapped addresses.
  chip.writtenExtent = std::max<std::uint32_t>(chip.writtenExtent, static_cast<std::uint32_t>(end));
  return kOk;
}

// The high part of mode picks the area: 0x00xx clears the whole flash and 0x01xx one bank. The
// running code is not changed here; an erased image shows its effect at the next reset.
int FlashErase(Call& c, int mode) {
  ChipState& chip = c.C();
  // The chip's rule: ROM code erases with vendor commands on in any mode (the
  // caller checked they are on); erasing while flash code runs needs mode 3.
  if (c.StrictVendor() && chip.run == CodeKind::kFlash && chip.vdMode != 3) return kErrVendor;
  BYTE* flash = c.Blob().flash;
  const std::uint32_t phys = PhysFlashBytes(chip);
  switch (mode >> 8) {
    case 0:  // the low byte only says internal or external flash
      std::memset(flash, 0xFF, phys);
      break;
    case 1: {
      // The bank left alone is the one the chip is running from, or bank 0 under ROM code. The
      // loop clears the bank's two separate halves and clips each to the flash the chip really
      // has.
      const int bank = chip.run == CodeKind::kRom ? 1 : 1 - chip.curBank;
      for (std::uint32_t half = 0; half < 2; ++half) {
        const std::uint32_t start = static_cast<std::uint32_t>(bank) * kHalfBytes + half * kBankBytes;
        if (start < phys) std::memset(flash + start, 0xFF, std::min(kHalfBytes, phys - start));
      }
      break;
    }
    default:
      return kErrRange;
  }
  // After either erase nothing is waiting to boot, so a validation given before it no longer
  // counts.
  chip.pendingBank = -1;
  chip.validated = 0;
  chip.writtenExtent = 0;
  return kOk;
}

// Sets only the bytes it has values for, so the caller must pass a zeroed array. Ids and version
// go high byte first. Byte 7 joins the dual-bank flag and the running bank: a dual-bank chip
// running bank 1 gives 0x81.
void FillStatus(Call& c, BYTE st[kStatusBytes]) {
  const ChipState& chip = c.C();
  const std::uint16_t flashPid = c.Role() == NodeRole::kU3 ? chip.u3Pid : chip.pid;
  // ROM code shows the ROM product id on either node; the separate USB 3 id appears only while
  // flash code runs.
  const std::uint16_t pid = chip.run == CodeKind::kRom ? chip.romPid : flashPid;
  const std::uint16_t version = RunningVersion(chip, c.Blob());
  st[0] = BYTE(chip.vid >> 8);
  st[1] = BYTE(chip.vid);
  st[2] = BYTE(pid >> 8);
  st[3] = BYTE(pid);
  st[7] = BYTE((chip.dualBank ? 0x80 : 0) | (chip.curBank & 1));
  st[10] = BYTE(version >> 8);
  st[11] = BYTE(version);
  st[13] = chip.ispSupport ? 0x02 : 0x00;
  st[15] = chip.run == CodeKind::kFlash ? 0x02 : 0x00;
}

// Registers of each PHY space: a Velmar reaches further.
std::uint32_t PhyWords(const ChipState& chip) {
  return chip.family == ChipFamily::kVelmar ? kChipPhyWords : kPlainChipPhyWords;
}

// 16-bit register files, two bytes per register, low byte first.
int RegRead(const std::uint16_t* regs, std::uint32_t count, int addr, BYTE* buf, int len) {
  if (len % 2 != 0 || !InRange(addr, len / 2, count, buf)) return kErrRange;
  for (int i = 0; i < len / 2; ++i) {
    buf[2 * i] = BYTE(regs[addr + i]);
    buf[2 * i + 1] = BYTE(regs[addr + i] >> 8);
  }
  return kOk;
}

// The bytes 08 00 written at register 0x100 store 0x0008. The range is checked before the loop, so
// a refused write leaves no register half updated.
int RegWrite(std::uint16_t* regs, std::uint32_t count, int addr, const BYTE* buf, int len) {
  if (len % 2 != 0 || !InRange(addr, len / 2, count, buf)) return kErrRange;
  for (int i = 0; i < len / 2; ++i) regs[addr + i] = static_cast<std::uint16_t>(buf[2 * i] | (buf[2 * i + 1] << 8));
  return kOk;
}

// --- the I2C mailbox --------------------------------------------------------

constexpr BYTE kReqCommand = 0xF6;
constexpr BYTE kReqWriteBuffer = 0xC6;
constexpr BYTE kReqReadBuffer = 0xD6;
constexpr BYTE kReqReadStatus = 0xD1;
// The kind is the low byte of the command's value. A write takes four steps: arm it with
// kKindWrite, send the data with kReqWriteBuffer, release the outcome with kKindLatch, then read
// it with kReqReadStatus. A read needs only kKindRead, after which status and buffer can be
// fetched.
constexpr BYTE kKindLatch = 0;
constexpr BYTE kKindRead = 1;
constexpr BYTE kKindWrite = 2;
constexpr BYTE kI2cDone = 0x01;
constexpr BYTE kI2cNoAck = 0x02;
// mbStatus: bits 0-2 as the status request shows them; while a write is in
// flight, bit 7 is set and bits 4-6 hold its outcome until the next latch.
constexpr BYTE kInFlight = 0x80;
// mbBuf[0] holds the register of the last write and mbBuf[1..] its data;
// reads land at their position (0x80 and up in the program's use).
constexpr int kWriteArea = 0x7F;
constexpr BYTE kFlashIdCommand = 0x04;
constexpr BYTE kCommandRegister = 1;

// The fields of the 8-byte USB setup packet, in packet order.
struct Setup {
  BYTE type;
  BYTE request;
  WORD value;
  WORD index;
  WORD length;
};

// The packet carries its words low byte first, so bytes 34 12 give 0x1234. It reads 8 bytes, and
// callers check for null beforehand.
Setup ParseSetup(const BYTE* s) {
  return Setup{s[0], s[1], static_cast<WORD>(s[2] | (s[3] << 8)), static_cast<WORD>(s[4] | (s[5] << 8)),
               static_cast<WORD>(s[6] | (s[7] << 8))};
}

// Bit 7 of the request type is the USB direction: set means device to host.
bool IsIn(const Setup& s) { return (s.type & 0x80) != 0; }

// What the slave returns to a read after the last write.
void SlaveReply(Call& c, BYTE slave, BYTE* out, int n) {
  const ChipState& chip = c.C();
  // The reply area is cleared before the last write is examined, so the read position must lie
  // beyond that write's bytes in mbBuf or the command would be lost.
  std::memset(out, 0, static_cast<std::size_t>(n));
  const bool flashId = chip.mbSlave == slave && chip.mbLen >= 3 && chip.mbBuf[0] == kCommandRegister &&
                       chip.mbBuf[1] == kFlashIdCommand;
  if (!flashId || n == 0) return;
  const int pdEl = pd::OnChip(c.S(), c.Chip(), slave);
  const BYTE rlen = chip.mbBuf[3];
  out[0] = rlen;
  // The reply is a length byte, then the id. With a requested length of 2 and n of 4 the bytes are
  // 02, id 0, id 1, 00. Both bounds apply, so neither the request nor the read size is exceeded.
  // The caller has already established that the slave answers.
  for (int i = 0; i < rlen && 1 + i < n; ++i) out[1 + i] = i < 2 ? c.S().E(pdEl).pd.mcmFlashId[i] : 0;
}

// The value word holds the kind in its low byte and the slave address in its high byte; the index
// word holds the buffer position and the byte count the same way.
int MailboxCommand(Call& c, const Setup& s) {
  ChipState& chip = c.C();
  const BYTE kind = BYTE(s.value);
  const BYTE slave = BYTE(s.value >> 8);
  const BYTE pos = BYTE(s.index);
  const BYTE n = BYTE(s.index >> 8);
  switch (kind) {
    case kKindWrite:
      chip.mbKind = kKindWrite;
      chip.mbSlave = slave;
      chip.mbLen = n;
      chip.mbStatus = 0;
      return kOk;
    case kKindRead: {
      chip.mbKind = kKindRead;
      if (pos + n > static_cast<int>(sizeof chip.mbBuf)) return kErrRange;
      if (pd::OnChip(c.S(), c.Chip(), slave) < 0) {
        // A missing slave is no failure of the USB request: the call returns kOk and the caller
        // has to read the status to notice it.
        chip.mbStatus = kI2cNoAck;
        return kOk;
      }
      SlaveReply(c, slave, chip.mbBuf + pos, n);
      chip.mbStatus = kI2cDone;
      return kOk;
    }
    case kKindLatch:
      chip.mbKind = kKindLatch;
      // Releases the outcome of a write in flight: 0x90 becomes 0x01 for done and 0xA0 becomes
      // 0x02 for no acknowledge. A never or late mailbox fault leaves the write in flight, and
      // another latch tries again. With nothing in flight the status stays as it was.
      if (chip.mbStatus & kInFlight) {
        const Fault* f = c.S().Hit("mailbox", c.Chip());
        if (f != nullptr && f->mode == FaultMode::kFail)
          chip.mbStatus = kI2cNoAck;
        else if (f == nullptr || (f->mode != FaultMode::kNever && f->mode != FaultMode::kLate))
          chip.mbStatus = BYTE((chip.mbStatus >> 4) & 0x07);
      }
      return kOk;
    default:
      return kErrGeneric;  // stall
  }
}

int MailboxWrite(Call& c, const Setup& s, const BYTE* data) {
  ChipState& chip = c.C();
  // One arming serves one write, since mbKind is cleared below. A second block needs a new
  // kKindWrite command first.
  if (chip.mbKind != kKindWrite) return kErrGeneric;  // no write armed: stall
  // The register byte and at most 0x7F data bytes fill mbBuf up to index 0x7F, so a write never
  // reaches the read area from 0x80.
  if (s.length > kWriteArea || (s.length > 0 && data == nullptr)) return kErrRange;
  chip.mbBuf[0] = BYTE(s.value);
  std::memcpy(chip.mbBuf + 1, data, s.length);
  ops::ApplyValue(c.ValueFault(), chip.mbBuf + 1, s.length);
  chip.mbLen = BYTE(s.length);
  chip.mbKind = 0;
  const BYTE outcome = pd::OnChip(c.S(), c.Chip(), chip.mbSlave) >= 0 ? kI2cDone : kI2cNoAck;
  // The outcome is settled now but kept in bits 4 to 6. A status request before the latch sees
  // only the low bits, which are 0, and so reads it as still pending.
  chip.mbStatus = BYTE(kInFlight | (outcome << 4));
  return kOk;
}

int MailboxRead(Call& c, const Setup& s, BYTE* data) {
  ChipState& chip = c.C();
  if (s.length > 0 && data == nullptr) return kErrRange;
  if (s.request == kReqReadStatus) {
    if (s.length < 1) return kErrRange;
    // Only the first byte carries the status; a longer request gets zeros after it.
    std::memset(data, 0, s.length);
    data[0] = BYTE(chip.mbStatus & 0x07);
  } else if (s.request == kReqReadBuffer) {
    const int from = s.value & 0xFF;
    if (from + s.length > static_cast<int>(sizeof chip.mbBuf)) return kErrRange;
    std::memcpy(data, chip.mbBuf + from, s.length);
  } else {
    return kErrGeneric;  // stall
  }
  ops::ApplyValue(c.ValueFault(), data, s.length);
  return kOk;
}

// Returns 0 when index is null, negative or past the last hub, or when a fault keeps the device
// from opening. There is no error code, so the caller must test the handle. The index counts the
// hubs visible to the library at this moment and can point elsewhere after a device comes or goes.
DWORD OpenAs(const char* entry, int* index) {
  OverlapMark mark(entry, 0);
  DWORD h = 0;
  {
    ops::CallSession call(Bench::Get());
    Session& s = call.S();
    if (index != nullptr && *index >= 0) {
      const std::vector<int> nodes = s.LibraryHubNodes();
      if (*index < static_cast<int>(nodes.size())) {
        const Node& n = s.N(nodes[static_cast<std::size_t>(*index)]);
        const Fault* f = s.Hit(FaultOp::Named(entry), n.element, *index);
        const ops::FaultEffect effect = ops::ApplyFault(call, f, n.element);
        if (effect == ops::FaultEffect::kNone)
          h = n.devInst;
        else if (effect == ops::FaultEffect::kValue)
          h = static_cast<DWORD>(f->value);  // a handle the device tree does not know
      }
    }
  }
  // The block above has ended the session, so any late wait is over before the handle counts as
  // open. A handle invented by a value fault is tracked too, so closing it works like any other.
  if (h != 0) HandleTracker::Opened(h);
  ops::Log(entry, h, "index=%d", index != nullptr ? *index : -1);
  mark.SetHandle(h);
  return h;
}

}  // namespace

// The switch concerns no one chip: only faults of target "*" reach it. Fail
// (and drop, with no device to drop) leave the switch as it was.
void SwitchAllHubSS(int on) {
  OverlapMark mark("QvHub_SwitchAllHubSS", 0);
  int r = kOk;
  {
    ops::CallSession call(Bench::Get());
    const ops::FaultEffect effect = ops::ApplyFault(call, call.S().Hit("QvHub_SwitchAllHubSS", -1), -1);
    if (effect == ops::FaultEffect::kNoAnswer)
      r = kErrGeneric;
    else if (effect == ops::FaultEffect::kFail || effect == ops::FaultEffect::kDrop)
      r = kErrFault;
    // The caller gets no result, so a failure shows only in the log and in the unchanged switch.
    if (r == kOk) call.S().H().ssAll = on ? 1 : 0;
  }
  ops::Log("QvHub_SwitchAllHubSS", r, "on=%d", on);
}

DWORD Open(int* index) { return OpenAs("QvHub_Open", index); }
// Behaves as Open; the separate entry name lets faults and the log tell the two apart.
DWORD MultiOpen(int* index) { return OpenAs("QvMultiHub_Open", index); }

// A failed close never reached the driver: the handle stays open (which the
// strict handle mode reports as a leak). A close that gets no answer still
// releases the handle, after the timeout. Drop and value do nothing: the
// close asks nothing of the device.
void Close(DWORD h) {
  OverlapMark mark("QvHub_Close", h);
  int r = kOk;
  {
    ops::CallSession call(Bench::Get());
    Session& s = call.S();
    // A zero handle is not looked up and counts as no element, so it can still meet a fault aimed
    // at everything.
    const ops::FaultEffect effect = ops::ApplyFault(call, s.Hit("QvHub_Close", h != 0 ? s.ChipOfHandle(h) : -1), -1);
    if (effect == ops::FaultEffect::kNoAnswer)
      r = kErrGeneric;
    else if (effect == ops::FaultEffect::kFail)
      r = kErrFault;
  }
  if (h != 0 && r != kErrFault) HandleTracker::Closed(h);
  ops::Log("QvHub_Close", r, "h=0x%x", h);
}

// Chooses how later writes under ROM code are placed: 0 linear, 1 mapped to bank 0. It must come
// before QvHub_WriteFlash2, and a reset sets it back to 0.
int SetFlashMode(DWORD h, BYTE mode) {
  Call c("QvHub_SetFlashMode", h);
  int r = c.Enter(Vendor::kOn);
  if (r == kOk && mode > 1) r = kErrRange;
  if (r == kOk && c.C().run == CodeKind::kRom) c.C().flashMode = mode;  // no effect in flash code
  ops::Log("QvHub_SetFlashMode", r, "h=0x%x mode=%d", h, mode);
  return r;
}

// Permits the next reset to boot the bank just written. It is refused unless flash code with ISP
// support is running and the pending bank carries a boot marker. The argument is only logged.
int ISPValidation2(DWORD h, BYTE arg) {
  Call c("QvHub_ISPValidation2", h);
  int r = c.Enter(Vendor::kOn);
  if (r == kOk) {
    ChipState& chip = c.C();
    if (chip.run != CodeKind::kFlash || !chip.ispSupport || chip.pendingBank < 0 ||
        !BankBootable(chip, c.Blob(), chip.pendingBank))
      r = kErrGeneric;
    else
      chip.validated = 1;
  }
  ops::Log("QvHub_ISPValidation2", r, "h=0x%x arg=%d", h, arg);
  return r;
}

int SWReset(DWORD h) {
  Call c("QvHub_SWReset", h);
  int r = c.Enter(Vendor::kAny);
  if (r == kOk) r = Reset(c, false);
  ops::Log("QvHub_SWReset", r, "h=0x%x", h);
  return r;
}

// Unlike QvHub_SWReset this forces ROM code even when a bootable image is present; extFlash is
// only logged.
int FWReset(DWORD h, WORD extFlash) {
  Call c("QvHub_FWReset", h);
  int r = c.Enter(Vendor::kAny);
  if (r == kOk) r = Reset(c, true);
  ops::Log("QvHub_FWReset", r, "h=0x%x ext=%d", h, extFlash);
  return r;
}

int ResetCode(DWORD h, int a, int b) {
  Call c("QvHub_ResetCode", h);
  int r = c.Enter(Vendor::kAny);
  // Only the pairs 1, 1 and 0, 0 are accepted, and both lead to the same reset through the boot
  // rule.
  if (r == kOk && !((a == 1 && b == 1) || (a == 0 && b == 0))) r = kErrRange;
  if (r == kOk) r = Reset(c, false);
  ops::Log("QvHub_ResetCode", r, "h=0x%x a=%d b=%d", h, a, b);
  return r;
}

int WriteFlash2(DWORD h, int addr, BYTE* buf, int len) {
  Call c("QvHub_WriteFlash2", h);
  int r = c.Enter(Vendor::kOn, addr);
  if (r == kOk) r = FlashWrite(c, addr, buf, len);
  ops::Log("QvHub_WriteFlash2", r, "h=0x%x addr=0x%x len=%d", h, addr, len);
  return r;
}

// Takes physical addresses and does not map them, unlike a banked write. To check data written to
// bank 0 at offset 0x10000 the caller reads at 0x20000.
int ReadFlash2(DWORD h, int addr, BYTE* buf, int len) {
  Call c("QvHub_ReadFlash2", h);
  int r = c.Enter(Vendor::kOn, addr);
  if (r == kOk && !InRange(addr, len, PhysFlashBytes(c.C()), buf)) r = kErrRange;
  if (r == kOk && len > 0) {
    std::memcpy(buf, c.Blob().flash + addr, static_cast<std::size_t>(len));
    ops::ApplyValue(c.ValueFault(), buf, static_cast<std::size_t>(len));
  }
  ops::Log("QvHub_ReadFlash2", r, "h=0x%x addr=0x%x len=%d", h, addr, len);
  return r;
}

int EraseFlash2(DWORD h, int mode, int timeoutMs) {
  Call c("QvHub_EraseFlash2", h);
  // The erase mode is given as the address, so a fault can be aimed at one kind of erase.
  int r = c.Enter(Vendor::kOn, mode);
  if (r == kOk) r = FlashErase(c, mode);
  ops::Log("QvHub_EraseFlash2", r, "h=0x%x mode=0x%x timeout=%d", h, mode, timeoutMs);
  return r;
}

// Needs no vendor mode, being the call that turns it on. Modes 0, 1 and 3 are taken: any but 0
// opens the vendor calls, and 3 is what the strict vendor option asks for when writing flash.
int VdCmdEnable(DWORD h, WORD mode) {
  Call c("QvHub_VdCmdEnable", h);
  int r = c.Enter(Vendor::kAny);
  if (r == kOk && mode != 0 && mode != 1 && mode != 3) r = kErrRange;
  if (r == kOk) c.C().vdMode = static_cast<std::uint8_t>(mode);
  ops::Log("QvHub_VdCmdEnable", r, "h=0x%x mode=%d", h, mode);
  return r;
}

int Status(DWORD h, BYTE* buf, WORD len) {
  Call c("QvHub_Status", h);
  int r = c.Enter(Vendor::kOn, 0);
  // A caller may ask for a shorter prefix of the status, but not for more than the chip has.
  if (r == kOk && (buf == nullptr || len == 0 || len > kStatusBytes)) r = kErrRange;
  if (r == kOk) {
    BYTE st[kStatusBytes] = {};
    FillStatus(c, st);
    std::memcpy(buf, st, len);
    ops::ApplyValue(c.ValueFault(), buf, len);
  }
  ops::Log("QvHub_Status", r, "h=0x%x len=%d", h, len);
  return r;
}

int SetLed2(DWORD h, WORD led, WORD mode) {
  Call c("QvHub_SetLed2", h);
  int r = c.Enter(Vendor::kAny);
  if (r == kOk && mode > 3) r = kErrRange;  // off, on, blink, breath
  if (r == kOk) c.C().ledMode = static_cast<std::uint8_t>(mode);
  ops::Log("QvHub_SetLed2", r, "h=0x%x led=%d mode=%d", h, led, mode);
  return r;
}

// A USB 3 node reports 3; otherwise the code is 1 for a chip with ft3Kind set and 2 without. A
// value fault replaces the whole int, not single bytes. The log reads code only on success, as it
// may be null otherwise.
int Speed(DWORD h, int* code) {
  Call c("QvHub_Speed", h);
  int r = c.Enter(Vendor::kAny);
  if (r == kOk && code == nullptr) r = kErrRange;
  if (r == kOk) {
    if (c.ValueFault() != nullptr)
      *code = c.ValueFault()->value;
    else if (c.Role() == NodeRole::kU3)
      *code = 3;
    else
      *code = c.C().ft3Kind ? 1 : 2;
  }
  ops::Log("QvHub_Speed", r, "h=0x%x code=%d", h, r == kOk ? *code : -1);
  return r;
}

// The port-status registers 0x8106..0x8F07 of a PD DUT's host answer from the
// device tree.
constexpr int kPortStatusFirst = 0x8106;
constexpr int kPortStatusLast = 0x8F07;

int ReadMem(DWORD h, int addr, BYTE* buf, int len) {
  Call c("QvHub_ReadMem", h);
  int r = c.Enter(Vendor::kOn, addr);
  if (r == kOk && !InRange(addr, len, kMemBytes, buf)) r = kErrRange;
  if (r == kOk && len > 0) {
    // These hooks bring the modelled registers up to date, so they must run before the copy below;
    // after it the caller would get the values of an earlier read. The port-status test is an
    // overlap test: 4 bytes at 0x8104 reach 0x8106 and trigger it, 2 bytes there do not.
    if (velmar::IsVelmar(c.S().E(c.Chip()))) {
      velmar::BeforeRead(c.S(), c.Chip(), c.C(), c.Blob(), addr, len);
    } else if (addr + len > kPortStatusFirst && addr <= kPortStatusLast && pddut::DutOnHost(c.S(), c.Chip()) >= 0) {
      pddut::HostBeforeRead(c.S(), c.Chip(), c.Blob(), addr, len);
    }
    if (pdmux::HostReadMatters(addr, len) && !velmar::IsVelmar(c.S().E(c.Chip())) &&
        pddut::DutOnHost(c.S(), c.Chip()) >= 0) {
      pdmux::HostBeforeRead(c.S(), c.Chip(), c.Blob(), addr, len);
    }
    std::memcpy(buf, c.Blob().mem + addr, static_cast<std::size_t>(len));
    ops::ApplyValue(c.ValueFault(), buf, static_cast<std::size_t>(len));
  }
  ops::Log("QvHub_ReadMem", r, "h=0x%x addr=0x%x len=%d", h, addr, len);
  return r;
}

int WriteMem(DWORD h, int addr, BYTE* buf, int len) {
  Call c("QvHub_WriteMem", h);
  int r = c.Enter(Vendor::kOn, addr);
  if (r == kOk && !InRange(addr, len, kMemBytes, buf)) r = kErrRange;
  if (r == kOk && len > 0) {
    const std::vector<BYTE> data = ops::Stored(c.ValueFault(), buf, len);
    std::memcpy(c.Blob().mem + addr, data.data(), data.size());
    if (velmar::IsVelmar(c.S().E(c.Chip()))) {
      // The bytes are already in memory when the hook runs, so an error it returns does not undo
      // the write.
      r = velmar::AfterWrite(c.S(), c.Chip(), c.C(), c.Blob(), addr, len);
    } else if (pdmux::HostWriteMatters(addr, len) && pddut::DutOnHost(c.S(), c.Chip()) >= 0) {
      pdmux::HostAfterWrite(c.S(), c.Chip(), c.Blob(), addr, len);
    }
  }
  // A one-byte write names its byte: the log is the record of what went in.
  if (len == 1 && buf != nullptr)
    ops::Log("QvHub_WriteMem", r, "h=0x%x addr=0x%x len=%d data=0x%02x", h, addr, len, buf[0]);
  else
    ops::Log("QvHub_WriteMem", r, "h=0x%x addr=0x%x len=%d", h, addr, len);
  return r;
}

int WriteEfuse(DWORD h, int offset, BYTE* buf, int len) {
  Call c("QvHub_WriteEfuse", h);
  int r = c.Enter(Vendor::kOn, offset);
  if (r == kOk && !InRange(offset, len, kEfuseBytes, buf)) r = kErrRange;
  if (r == kOk && len > 0) {
    std::vector<BYTE> data(buf, buf + len);
    ops::ApplyValue(c.ValueFault(), data.data(), data.size());
    BYTE* fuse = c.Blob().efuse + offset;
    // Fuse bits can only be set: 0x02 written over 0x81 gives 0x83, and writing 0 changes nothing.
    // Repeating the same write is therefore harmless.
    for (int i = 0; i < len; ++i) fuse[i] = BYTE(fuse[i] | data[static_cast<std::size_t>(i)]);  // blown bits stay
  }
  ops::Log("QvHub_WriteEfuse", r, "h=0x%x addr=0x%x len=%d", h, offset, len);
  return r;
}

int ReadEfuse(DWORD h, int offset, BYTE* buf, int len) {
  Call c("QvHub_ReadEfuse", h);
  int r = c.Enter(Vendor::kOn, offset);
  if (r == kOk && !InRange(offset, len, kEfuseBytes, buf)) r = kErrRange;
  if (r == kOk && len > 0) {
    std::memcpy(buf, c.Blob().efuse + offset, static_cast<std::size_t>(len));
    ops::ApplyValue(c.ValueFault(), buf, static_cast<std::size_t>(len));
  }
  ops::Log("QvHub_ReadEfuse", r, "h=0x%x addr=0x%x len=%d", h, offset, len);
  return r;
}

int GetLocation(DWORD h, int* port, int* parent) {
  Call c("QvHub_GetLocation", h);
  int r = c.Enter(Vendor::kAny);
  if (r == kOk && (port == nullptr || parent == nullptr)) r = kErrRange;
  if (r == kOk) {
    // Looks up the handle's own node instead of the chip, because one chip can be reached through
    // nodes of different roles, each with its own place in the tree. A node without a parent
    // reports 0, and a value fault changes the port only.
    const Node& n = c.S().N(c.S().NodeOfDevInst(h));
    *port = n.parentPort;
    *parent = n.parentNode >= 0 ? static_cast<int>(c.S().N(n.parentNode).devInst) : 0;
    if (c.ValueFault() != nullptr) *port = c.ValueFault()->value;
  }
  ops::Log("QvHub_GetLocation", r, "h=0x%x port=%d parent=0x%x", h, r == kOk ? *port : -1,
           r == kOk ? static_cast<unsigned>(*parent) : 0u);
  return r;
}

int TpcPhyRead(DWORD h, BYTE a, BYTE b, int addr, BYTE* buf, int len) {
  Call c("QvHub_TpcPhyRead", h);
  int r = c.Enter(Vendor::kOn, addr);
  // The address and the fault match count 16-bit registers, not bytes. The a and b arguments go to
  // the log only.
  if (r == kOk) r = RegRead(c.Blob().tpcPhy, PhyWords(c.C()), addr, buf, len);
  if (r == kOk) ops::ApplyValue(c.ValueFault(), buf, static_cast<std::size_t>(len));
  ops::Log("QvHub_TpcPhyRead", r, "h=0x%x a=%d b=%d addr=0x%x len=%d", h, a, b, addr, len);
  return r;
}

int TpcPhyWrite(DWORD h, BYTE a, BYTE b, int addr, BYTE* buf, int len) {
  Call c("QvHub_TpcPhyWrite", h);
  int r = c.Enter(Vendor::kOn, addr);
  if (r == kOk) {
    // Only a write the registers take reads the caller's bytes.
    const bool fits = len % 2 == 0 && InRange(addr, len / 2, PhyWords(c.C()), buf);
    const std::vector<BYTE> data = fits ? ops::Stored(c.ValueFault(), buf, len) : std::vector<BYTE>{};
    // When the range does not fit, the caller's pointer and length are passed on unread, and
    // RegWrite repeats the check and returns kErrRange.
    r = RegWrite(c.Blob().tpcPhy, PhyWords(c.C()), addr, fits && len > 0 ? data.data() : buf, len);
  }
  if (r == kOk && velmar::IsVelmar(c.S().E(c.Chip()))) {
    velmar::AfterTpcWrite(c.S(), c.Chip(), c.C(), c.Blob(), addr, len);
  }
  ops::Log("QvHub_TpcPhyWrite", r, "h=0x%x a=%d b=%d addr=0x%x len=%d", h, a, b, addr, len);
  return r;
}

int PhyRead(DWORD h, BYTE a, BYTE b, int addr, BYTE* buf, int len) {
  Call c("QvHub_PhyRead", h);
  int r = c.Enter(Vendor::kOn, addr);
  if (r == kOk) r = RegRead(c.Blob().phy, PhyWords(c.C()), addr, buf, len);
  if (r == kOk) ops::ApplyValue(c.ValueFault(), buf, static_cast<std::size_t>(len));
  ops::Log("QvHub_PhyRead", r, "h=0x%x a=%d b=%d addr=0x%x len=%d", h, a, b, addr, len);
  return r;
}

namespace {
// Sorting on starts the TPC's connection anew; off drops it.
int SetSorting(const char* entry, DWORD h, bool on) {
  Call c(entry, h);
  int r = c.Enter(Vendor::kAny);
  if (r == kOk) {
    ChipState& chip = c.C();
    chip.tpcSorting = on ? 1 : 0;
    chip.tpcConnected = 0;
    chip.tpcPolls = 0;
  }
  ops::Log(entry, r, "h=0x%x", h);
  return r;
}
}  // namespace

int TPCSortingDisable(DWORD h) { return SetSorting("QvHub_TPCSortingDisable", h, false); }
int TPCSortingEnable(DWORD h) { return SetSorting("QvHub_TPCSortingEnable", h, true); }

// While sorting runs the TPC connects after tpc_connect_polls queries that
// still see 0; without sorting it never does.
int TPCConnection(DWORD h, BYTE* state) {
  Call c("QvHub_TPCConnection", h);
  int r = c.Enter(Vendor::kAny);
  if (r == kOk && state == nullptr) r = kErrRange;
  if (r == kOk) {
    ChipState& chip = c.C();
    // With tpcConnectPolls at 2 the first two queries return 0 and count up, and the third finds
    // the count reached and returns 1. Once connected it stays so until sorting is switched or the
    // chip resets.
    if (chip.tpcSorting != 0 && chip.tpcConnected == 0) {
      if (chip.tpcPolls >= chip.tpcConnectPolls)
        chip.tpcConnected = 1;
      else
        ++chip.tpcPolls;
    }
    *state = chip.tpcConnected;
    ops::ApplyValue(c.ValueFault(), state, 1);
  }
  ops::Log("QvHub_TPCConnection", r, "h=0x%x state=%d", h, r == kOk ? *state : -1);
  return r;
}

int VDMGetICStatus(DWORD h, BYTE* buf, int len) {
  Call c("QvHub_VDMGetICStatus", h);
  int r = c.Enter(Vendor::kAny);
  if (r == kOk && (buf == nullptr || len <= 0)) r = kErrRange;
  // No slave address is given here, so -1 goes in its place. The lookup is skipped after an error,
  // when the chip index may not be valid.
  const int pdEl = r == kOk ? pd::OnChip(c.S(), c.Chip(), -1) : -1;
  if (r == kOk && pdEl < 0) r = kErrGeneric;  // no PD partner answers
  if (r == kOk) {
    BYTE st[pd::kIcStatusBytes] = {};
    pd::IcStatus(c.S(), pdEl, st);
    // Clears the whole buffer first, so a caller asking for more than the status holds gets zeros
    // at the end and not its old contents.
    std::memset(buf, 0, static_cast<std::size_t>(len));
    std::memcpy(buf, st, std::min<std::size_t>(sizeof st, static_cast<std::size_t>(len)));
    ops::ApplyValue(c.ValueFault(), buf, static_cast<std::size_t>(len));
  }
  ops::Log("QvHub_VDMGetICStatus", r, "h=0x%x len=%d", h, len);
  return r;
}

int CtlPipeOut(DWORD h, BYTE* setup, BYTE* data) {
  Call c("QvHub_CtlPipeOut", h);
  // The request byte serves as the fault address, so a fault can pick out one mailbox request. It
  // is read before the null check below, hence the test here.
  int r = c.Enter(Vendor::kOn, setup != nullptr ? setup[1] : -1);
  Setup s{};
  if (r == kOk && setup == nullptr) r = kErrRange;
  if (r == kOk) {
    s = ParseSetup(setup);
    if (IsIn(s))
      r = kErrGeneric;
    else if (s.request == kReqWriteBuffer)
      r = MailboxWrite(c, s, data);
    else if (s.request == kReqCommand && s.length == 0)
      r = MailboxCommand(c, s);
    else
      r = kErrGeneric;  // stall
  }
  ops::Log("QvHub_CtlPipeOut", r, "h=0x%x req=0x%02x value=0x%04x index=0x%04x len=%d", h, s.request, s.value,
           s.index, s.length);
  return r;
}

int CtlPipeNoDataOut(DWORD h, BYTE* setup) {
  Call c("QvHub_CtlPipeNoDataOut", h);
  int r = c.Enter(Vendor::kOn, setup != nullptr ? setup[1] : -1);
  Setup s{};
  if (r == kOk && setup == nullptr) r = kErrRange;
  if (r == kOk) {
    s = ParseSetup(setup);
    r = !IsIn(s) && s.request == kReqCommand ? MailboxCommand(c, s) : kErrGeneric;
  }
  ops::Log("QvHub_CtlPipeNoDataOut", r, "h=0x%x req=0x%02x value=0x%04x index=0x%04x", h, s.request, s.value,
           s.index);
  return r;
}

int CtlPipeIn(DWORD h, BYTE* setup, BYTE* data) {
  Call c("QvHub_CtlPipeIn", h);
  int r = c.Enter(Vendor::kOn, setup != nullptr ? setup[1] : -1);
  Setup s{};
  if (r == kOk && setup == nullptr) r = kErrRange;
  if (r == kOk) {
    s = ParseSetup(setup);
    r = IsIn(s) ? MailboxRead(c, s, data) : kErrGeneric;
  }
  ops::Log("QvHub_CtlPipeIn", r, "h=0x%x req=0x%02x value=0x%04x index=0x%04x len=%d", h, s.request, s.value,
           s.index, s.length);
  return r;
}

// --- SMBus: the PD controller behind the chip ------------------------------

int SmbusVdCmdEnable2(DWORD h, WORD mode, BYTE slave) {
  Call c("QvHub_SmbusVdCmdEnable2", h);
  // The PD controller's vendor mode is not required, since this call switches it on. The hub
  // chip's own mode must be on already.
  int r = c.EnterPd(slave, -1, false);
  if (r == kOk) r = pd::SetVendorMode(c.S(), c.Pd(), mode);
  ops::Log("QvHub_SmbusVdCmdEnable2", r, "h=0x%x mode=%d slave=0x%02x", h, mode, slave);
  return r;
}

namespace {

enum class Smbus { kReadMem, kWriteMem, kReadPhy, kWritePhy, kReadEfuse, kWriteEfuse, kReadFlash, kWriteFlash };

// Per-call limits of the SMBus transfers (larger calls fail, which shows a
// caller that forgot to split them).
constexpr int kMaxEfuseWrite = 28;
constexpr int kMaxFlashChunk = 27;

int SmbusTransfer(const char* entry, Smbus op, DWORD h, int addr, BYTE* buf, int len, BYTE slave) {
  Call c(entry, h);
  // Only flash needs the controller's vendor commands; memory, PHY and efuse
  // answer without them.
  const bool flash = op == Smbus::kReadFlash || op == Smbus::kWriteFlash;
  int r = c.EnterPd(slave, addr, flash);
  if (r == kOk) {
    Session& s = c.S();
    const int p = c.Pd();
    // Two levels apply: EnterPd has asked for any vendor mode on the controller for flash access,
    // and with the strict option a flash write also needs mode 3. Reading flash does not.
    const bool strictFlash = c.StrictVendor() && s.E(p).pd.vdMode != 3;
    // A write stores what reached the device: a value fault's bytes. The
    // caller's buffer is read only once the call's length limit has passed.
    std::vector<BYTE> copy;
    // The copy lives outside the lambda because the returned pointer must stay valid during the pd
    // call. A null buffer is passed on as null.
    const auto out = [&]() -> const BYTE* {
      if (buf == nullptr) return nullptr;
      copy = ops::Stored(c.ValueFault(), buf, len);
      return copy.data();
    };
    switch (op) {
      case Smbus::kReadMem: r = pd::ReadMem(s, p, addr, buf, len); break;
      case Smbus::kWriteMem: r = pd::WriteMem(s, p, addr, out(), len); break;
      case Smbus::kReadPhy: r = pd::ReadPhy(s, p, addr, buf, len); break;
      case Smbus::kWritePhy: r = pd::WritePhy(s, p, addr, out(), len); break;
      case Smbus::kReadEfuse: r = pd::ReadEfuse(s, p, addr, buf, len); break;
      case Smbus::kWriteEfuse:
        // A write of 29 bytes is refused before out() runs, so the caller's buffer is not read and
        // no fuse is touched.
        r = len > kMaxEfuseWrite ? kErrRange : pd::WriteEfuse(s, p, addr, out(), len);
        break;
      case Smbus::kReadFlash:
        r = len > kMaxFlashChunk ? kErrRange : pd::ReadFlash(s, p, addr, buf, len);
        break;
      case Smbus::kWriteFlash:
        r = len > kMaxFlashChunk ? kErrRange : strictFlash ? kErrVendor : pd::WriteFlash(s, p, addr, out(), len);
        break;
    }
    const bool read = op == Smbus::kReadMem || op == Smbus::kReadPhy || op == Smbus::kReadEfuse ||
                      op == Smbus::kReadFlash;
    if (r == kOk && read && len > 0) ops::ApplyValue(c.ValueFault(), buf, static_cast<std::size_t>(len));
  }
  ops::Log(entry, r, "h=0x%x addr=0x%x len=%d slave=0x%02x", h, addr, len, slave);
  return r;
}

}  // namespace

// This and the seven calls after it differ only in the entry name, which faults and the log use,
// and in the operation passed to SmbusTransfer.
int SmbusReadMemory(DWORD h, int addr, BYTE* buf, int len, BYTE slave) {
  return SmbusTransfer("QvHub_SmbusReadMemory", Smbus::kReadMem, h, addr, buf, len, slave);
}
int SmbusWriteMemory(DWORD h, int addr, BYTE* buf, int len, BYTE slave) {
  return SmbusTransfer("QvHub_SmbusWriteMemory", Smbus::kWriteMem, h, addr, buf, len, slave);
}
int SmbusReadPhy(DWORD h, int addr, BYTE* buf, int len, BYTE slave) {
  return SmbusTransfer("QvHub_SmbusReadPhy", Smbus::kReadPhy, h, addr, buf, len, slave);
}
int SmbusWritePhy(DWORD h, int addr, BYTE* buf, int len, BYTE slave) {
  return SmbusTransfer("QvHub_SmbusWritePhy", Smbus::kWritePhy, h, addr, buf, len, slave);
}
int SmbusReadEfuse(DWORD h, int addr, BYTE* buf, int len, BYTE slave) {
  return SmbusTransfer("QvHub_SmbusReadEfuse", Smbus::kReadEfuse, h, addr, buf, len, slave);
}
int SmbusWriteEfuse(DWORD h, int addr, BYTE* buf, int len, BYTE slave) {
  return SmbusTransfer("QvHub_SmbusWriteEfuse", Smbus::kWriteEfuse, h, addr, buf, len, slave);
}
int SmbusWriteFlash2(DWORD h, int addr, BYTE* buf, int len, BYTE slave) {
  return SmbusTransfer("QvHub_SmbusWriteFlash2", Smbus::kWriteFlash, h, addr, buf, len, slave);
}
int SmbusReadFlash2(DWORD h, int addr, BYTE* buf, int len, BYTE slave) {
  return SmbusTransfer("QvHub_SmbusReadFlash2", Smbus::kReadFlash, h, addr, buf, len, slave);
}

int SmbusEraseFlash2(DWORD h, BYTE mode, int timeoutMs, BYTE slave) {
  Call c("QvHub_SmbusEraseFlash2", h);
  int r = c.EnterPd(slave, mode, true);
  // As on a hub chip: ROM code erases with vendor commands on, flash code
  // only in mode 3.
  const PdState* p = r == kOk ? &c.S().E(c.Pd()).pd : nullptr;
  if (p != nullptr && c.StrictVendor() && p->run == CodeKind::kFlash && p->vdMode != 3) r = kErrVendor;
  // The mode takes part in fault matching and the log but does not narrow the erase; the timeout
  // is only logged.
  if (r == kOk) pd::EraseFlash(c.S(), c.Pd());
  ops::Log("QvHub_SmbusEraseFlash2", r, "h=0x%x mode=%d timeout=%d slave=0x%02x", h, mode, timeoutMs, slave);
  return r;
}

int SmbusGetICStatus2(DWORD h, BYTE* buf, int len, BYTE slave) {
  Call c("QvHub_SmbusGetICStatus2", h);
  int r = c.EnterPd(slave, -1, false);
  if (r == kOk && (buf == nullptr || len <= 0)) r = kErrRange;
  if (r == kOk) {
    BYTE st[pd::kIcStatusBytes] = {};
    pd::IcStatus(c.S(), c.Pd(), st);
    std::memset(buf, 0, static_cast<std::size_t>(len));
    std::memcpy(buf, st, std::min<std::size_t>(sizeof st, static_cast<std::size_t>(len)));
    ops::ApplyValue(c.ValueFault(), buf, static_cast<std::size_t>(len));
  }
  ops::Log("QvHub_SmbusGetICStatus2", r, "h=0x%x len=%d slave=0x%02x", h, len, slave);
  return r;
}

int SmbusReset2Flash2(DWORD h, BYTE slave) {
  Call c("QvHub_SmbusReset2Flash2", h);
  int r = c.EnterPd(slave, -1, false);
  if (r == kOk) pd::Reset2Flash(c.S(), c.Pd());
  ops::Log("QvHub_SmbusReset2Flash2", r, "h=0x%x slave=0x%02x", h, slave);
  return r;
}

int SmbusCheckCodeCRCValid(DWORD h, BYTE first, int addr, int len, BYTE slave, BYTE* verdict) {
  Call c("QvHub_SmbusCheckCodeCRCValid", h);
  int r = c.EnterPd(slave, addr, false);
  // The check covers one whole area, chosen by an address that must be exactly 0 or kAreaBytes.
  // The length is tested against its limits but does not shorten the check.
  const bool areaStart = addr == 0 || addr == static_cast<int>(pd::kAreaBytes);
  if (r == kOk && (verdict == nullptr || !areaStart || len < 0 || len > static_cast<int>(pd::kAreaBytes)))
    r = kErrRange;
  if (r == kOk) {
    *verdict = pd::AreaValid(c.S(), c.Pd(), addr == 0 ? 0 : 1) ? 2 : 1;
    ops::ApplyValue(c.ValueFault(), verdict, 1);
  }
  ops::Log("QvHub_SmbusCheckCodeCRCValid", r, "h=0x%x first=%d addr=0x%x len=%d slave=0x%02x", h, first, addr, len,
           slave);
  return r;
}

// Checks the handle and the faults and nothing else, so a kOk says only that the chip answers.
int CheckI2CMaster(DWORD h, BYTE value) {
  Call c("QvHub_CheckI2CMaster", h);
  int r = c.Enter(Vendor::kAny);
  ops::Log("QvHub_CheckI2CMaster", r, "h=0x%x value=%d", h, value);
  return r;
}

// Opens no session, so the handle is not checked and no fault can apply; the call is still marked
// and logged.
int NotSupported(const char* entry, DWORD h) {
  OverlapMark mark(entry, h);
  ops::Log(entry, 1, "h=0x%x", h);
  return 1;
}

}  // namespace hub
}  // namespace kivbench
