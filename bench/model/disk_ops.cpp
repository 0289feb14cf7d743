/*
 * Carries out the disk calls on the bench's shared state and, for sectors, on an image file. An
 * opener picks a present disk by index and files its element under a new handle. Later calls turn
 * the handle back into the element through Call, which checks that the disk is still present and
 * applies the injected fault. Sector data moves only after the session has ended. Where the bench
 * lock and the handle table's lock are both held, the bench lock is taken first.
 */
#include "model/disk_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "model/bench.h"
#include "model/fault_gate.h"
#include "model/hub_ops.h"

namespace kivbench::disk {
namespace {

// Handles of this process: small numbers from 1, never reused, so a stale
// handle cannot reach another disk.
struct HandleTable {
  std::mutex mu;
  std::map<DWORD, int> open;  // handle -> disk element
  DWORD next = 1;
};

HandleTable& Handles() {
  static HandleTable* table = new HandleTable;  // never destroyed: threads may outlive exit
  return *table;
}

int ElementOf(DWORD h) {
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.open.find(h);
  return it == t.open.end() ? -1 : it->second;
}

DWORD OpenAs(const char* entry, int* index, bool makerOnly) {
  int found = -1;
  {
    ops::CallSession call(Bench::Get());
    Session& s = call.S();
    // A null or negative index matches nothing: the call returns 0 and looks up no fault.
    if (index != nullptr && *index >= 0) {
      int k = 0;
      for (int e = 0; e < kMaxElements && found < 0; ++e) {
        const Element& el = s.E(e);
        if (!el.used || el.kind != ElementKind::kDisk || (makerOnly && !el.disk.maker)) continue;
        if (s.NodeOf(e, NodeRole::kMain) < 0) continue;
        // k counts only disks that passed the tests above: with disks at elements 2, 5 and 7 and
        // the one at 2 unplugged, index 1 gives element 7.
        if (k++ == *index) found = e;
      }
    }
    if (found >= 0) {
      // The index is the fault's address, so a fault can be aimed at one position. A value fault
      // lets the open go on and its value is not used.
      if (!ops::GoesOn(ops::ApplyFault(call, s.Hit(FaultOp::Named(entry), found, *index), found))) found = -1;
    }
  }
  DWORD h = 0;
  if (found >= 0) {
    HandleTable& t = Handles();
    std::lock_guard<std::mutex> lock(t.mu);
    // Counting from 1 keeps 0 free for failure. Opening one disk twice gives two handles that
    // close separately.
    h = t.next++;
    t.open[h] = found;
  }
  ops::Log(entry, h, "index=%d", index != nullptr ? *index : -1);
  return h;
}

// One disk call: holds the bench lock; the disk must be present. A late or
// never fault's wait follows the release of the lock.
class Call {
 public:
  // m_session is declared before m_disk and so is built first: the handle is looked up with the
  // bench lock already held. Keep that member order.
  Call(const char* entry, DWORD h) : m_entry(entry), m_session(Bench::Get()), m_disk(ElementOf(h)) {}

  // The faults of the disk for the addresses first..last (one address: the
  // same twice; -1 for a call without one).
  bool Enter(std::int64_t first, std::int64_t last) {
    // Both presence tests precede the fault lookup, so a call on an unknown handle or an unplugged
    // disk fails without meeting a fault.
    if (m_disk < 0) return false;
    m_node = S().NodeOf(m_disk, NodeRole::kMain);
    if (m_node < 0) return false;
    const Fault* f = S().HitSpan(FaultOp::Named(m_entry), m_disk, first, last);
    const ops::FaultEffect effect = ops::ApplyFault(m_session, f, m_disk);
    if (effect == ops::FaultEffect::kValue) m_value = f;
    return ops::GoesOn(effect);
  }
  bool Enter(std::int64_t addr) { return Enter(addr, addr); }
  Session& S() { return m_session.S(); }
  int Disk() const { return m_disk; }
  // Needs an Enter that returned true; before that m_node may be -1.
  const Node& N() { return S().N(m_node); }
  const Fault* ValueFault() const { return m_value; }

 private:
  const char* m_entry;
  ops::CallSession m_session;
  int m_disk;
  int m_node = -1;
  const Fault* m_value = nullptr;
};

int Location(const char* entry, DWORD h, int* port, int* hubIndex) {
  bool ok;
  {
    Call c(entry, h);
    // Enter runs first, so a call with a null pointer still meets its fault. On failure neither
    // output is written.
    ok = c.Enter(-1) && port != nullptr && hubIndex != nullptr;
    if (ok) {
      const Node& n = c.N();
      *port = n.parentPort;
      *hubIndex = -1;
      // The hub index is the parent's position in this list: with hubs 4, 9, 12 and parent 9 it is
      // 1.
      const std::vector<int> hubs = c.S().LibraryHubNodes();
      for (std::size_t i = 0; i < hubs.size(); ++i)
        if (hubs[i] == n.parentNode) *hubIndex = static_cast<int>(i);
      // A value fault stands for a location the driver cannot tell.
      if (c.ValueFault() != nullptr) *port = c.ValueFault()->value;
    }
  }
  ops::Log(entry, ok ? 1 : 0, "h=0x%x port=%d", h, ok ? *port : -1);
  return ok ? 1 : 0;
}

// Sector transfer on the disk's image, outside the bench lock.
enum class Dir { kRead, kWrite };

int Transfer(const char* entry, Dir dir, DWORD h, int lba, WORD blocks, BYTE* buf, int len) {
  std::string path;
  const Fault* value = nullptr;
  Fault valueCopy{};
  bool ok;
  {
    Call c(entry, h);
    // The fault address is the starting lba, whatever the block count. A longer buffer than needed
    // is accepted: 8 blocks ask for at least 4096 bytes.
    ok = c.Enter(lba) && lba >= 0 && buf != nullptr &&
         static_cast<long long>(len) >= static_cast<long long>(blocks) * kBlockBytes;
    if (ok) {
      const Element& el = c.S().E(c.Disk());
      // The 64-bit sum cannot wrap. On a disk of 1000 sectors, 8 blocks fit at lba 992 (1000 <=
      // 1000) but not at 993.
      ok = static_cast<std::uint64_t>(lba) + blocks <= el.disk.sectors;
      if (dir == Dir::kWrite && el.disk.readOnly != 0) ok = false;  // write-protected: the device refuses
      if (ok) path = Bench::Get().DiskImagePath(el.name);
      ok = ok && !path.empty();
    }
    if (ok && c.ValueFault() != nullptr) {
      // Copied because the fault is applied further down, when the session that lent it is gone.
      valueCopy = *c.ValueFault();
      value = &valueCopy;
    }
  }
  const std::size_t bytes = static_cast<std::size_t>(blocks) * kBlockBytes;
  const off_t at = static_cast<off_t>(lba) * kBlockBytes;
  // Zero blocks within range succeed without opening the image.
  if (ok && bytes > 0) {
    // Only a write may create the image; reading a fresh disk leaves it without a file.
    const int fd = ::open(path.c_str(), (dir == Dir::kRead ? O_RDONLY : O_RDWR | O_CREAT) | O_CLOEXEC, 0644);
    if (fd < 0 && dir == Dir::kRead && errno == ENOENT) {
      std::memset(buf, 0, bytes);  // never written: a sparse image reads as zeros
    } else if (fd < 0) {
      ok = false;
    } else {
      std::vector<BYTE> data;
      if (dir == Dir::kWrite) {
        // A value fault alters this copy, so the changed bytes reach the image while the caller's
        // buffer stays as it was.
        data.assign(buf, buf + bytes);
        ops::ApplyValue(value, data.data(), data.size());
      }
      std::size_t done = 0;
      // pread and pwrite may move less than asked, so done shifts buffer and file offset together:
      // after 1024 of 4096 bytes, the next turn asks for 3072 at offset at + 1024.
      while (ok && done < bytes) {
        const ssize_t n = dir == Dir::kRead ? ::pread(fd, buf + done, bytes - done, at + static_cast<off_t>(done))
                                            : ::pwrite(fd, data.data() + done, bytes - done,
                                                       at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n == 0 && dir == Dir::kRead) {  // past the end of a sparse image: zeros
          std::memset(buf + done, 0, bytes - done);
          done = bytes;
        }
        if (n > 0) done += static_cast<std::size_t>(n);
        // A write that makes no progress would keep the loop running for ever, so it counts as a
        // failure.
        if (n == 0 && dir == Dir::kWrite) ok = false;
      }
      ::close(fd);
    }
    if (ok && dir == Dir::kRead) ops::ApplyValue(value, buf, bytes);
  }
  ops::Log(entry, ok ? 1 : 0, "h=0x%x lba=%d blocks=%d len=%d", h, lba, blocks, len);
  return ok ? 1 : 0;
}

// Link speed code of the storage node's operating speed.
BYTE SpeedCode(UsbSpeed speed) {
  switch (speed) {
    case UsbSpeed::kLow: return 0;
    case UsbSpeed::kFull: return 1;
    case UsbSpeed::kHigh: return 2;
    case UsbSpeed::kSuper:
    case UsbSpeed::kSuperPlus: return 3;
  }
  return 2;
}

}  // namespace

DWORD OpenUsbDisk(int* index) { return OpenAs("QVOpenUsbDisk", index, false); }
DWORD OpenZelUsbStor(int* index) { return OpenAs("QVOpenZelUsbStor", index, true); }
DWORD OpenUsbDev(int* index) { return OpenAs("QVOpenUsbDev", index, false); }

// A failed close never reached the driver: the handle stays open.
int Close(DWORD h) {
  bool ok = true;
  {
    ops::CallSession call(Bench::Get());
    const int element = ElementOf(h);
    const Fault* f = element >= 0 ? call.S().Hit("QVClose", element) : nullptr;
    // The element is withheld, so a drop fault does not unplug the disk and the handle still
    // closes.
    const ops::FaultEffect effect = ops::ApplyFault(call, f, -1);
    if (effect == ops::FaultEffect::kNoAnswer || effect == ops::FaultEffect::kFail) ok = false;
  }
  if (ok) {
    HandleTable& t = Handles();
    std::lock_guard<std::mutex> lock(t.mu);
    // A second close of the same handle finds no entry and returns 0.
    ok = t.open.erase(h) > 0;
  }
  ops::Log("QVClose", ok ? 1 : 0, "h=0x%x", h);
  return ok ? 1 : 0;
}

DWORD GetHandleInst(DWORD h) {
  DWORD inst = 0;
  {
    Call c("QVGetHandleInst", h);
    if (c.Enter(-1)) inst = c.N().devInst;
  }
  ops::Log("QVGetHandleInst", inst, "h=0x%x", h);
  return inst;
}

int GetUsbLocation(DWORD h, int* port, int* hubIndex) { return Location("QVGetUsbLocation", h, port, hubIndex); }
int GetLocation(DWORD h, int* port, int* hubIndex) { return Location("QVGetLocation", h, port, hubIndex); }

int PpStatus(DWORD h, BYTE* buf, int len) {
  bool ok;
  {
    Call c("QVPpStatus", h);
    // The address of a status fault is the byte: addr = 21 reaches the speed
    // byte alone.
    const std::size_t n = static_cast<std::size_t>(std::clamp(len, 0, kPpStatusBytes));
    // The speed byte at 21 makes 22 the smallest accepted length; beyond 32 bytes the buffer is
    // left alone.
    ok = c.Enter(0, static_cast<std::int64_t>(n) - 1) && buf != nullptr && len > kSpeedByte;
    if (ok) {
      const Element& el = c.S().E(c.Disk());
      // Bytes not set below stay 0. The ids go low byte first: vid 0x1234 gives 34 12.
      std::memset(buf, 0, n);
      buf[0] = BYTE(el.vid);
      buf[1] = BYTE(el.vid >> 8);
      buf[2] = BYTE(el.pid);
      buf[3] = BYTE(el.pid >> 8);
      buf[kSpeedByte] = SpeedCode(c.N().speed);
      if (const Fault* f = c.ValueFault()) {
        std::size_t from = 0;
        std::size_t to = n;
        // The fault's inclusive range is cut to the status and made half-open: 16..40 with n = 32
        // becomes 16 up to 32. With addrHi below addrLo, the any-address form, all n bytes are
        // covered.
        if (f->addrHi >= f->addrLo) {
          from = static_cast<std::size_t>(std::max<std::int64_t>(f->addrLo, 0));
          to = static_cast<std::size_t>(std::min<std::int64_t>(f->addrHi + 1, static_cast<std::int64_t>(n)));
        }
        if (from < to) ops::ApplyValue(f, buf + from, to - from);
      }
    }
  }
  ops::Log("QVPpStatus", ok ? 1 : 0, "h=0x%x len=%d", h, len);
  return ok ? 1 : 0;
}

int PpRead10(DWORD h, int lba, WORD blocks, BYTE* buf, int len) {
  return Transfer("QVPpRead10", Dir::kRead, h, lba, blocks, buf, len);
}

int PpWrite10(DWORD h, int lba, WORD blocks, BYTE* buf, int len) {
  return Transfer("QVPpWrite10", Dir::kWrite, h, lba, blocks, buf, len);
}

}  // namespace kivbench::disk
