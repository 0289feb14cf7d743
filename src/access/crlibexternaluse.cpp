/*
 * Binds the disk library's exports to numbered slots and calls them through typed wrappers. One
 * macro list yields the slot numbers, the function types and the name table, and compile-time
 * checks hold that list to the maker's export order. LoadLib must come before LoadProcs, which
 * fills the table the wrappers read; FreeLib empties it again. Opening a disk and finding its port
 * each have a second export to fall back on.
 */
#include "access/crlibexternaluse.h"

#include <array>
#include <string>
#include <string_view>

#include "config/general.h"
#include "platform/maker_abi.h"
#include "platform/trace.h"

CCrLibLoader* g_pCrLib = nullptr;

namespace {

// The order here sets the slot numbers. A new name also needs kSlotCount and the maker's export
// list changed, or the static_asserts below stop the build.
#define KIV_CR_SLOTS(X)                                                                                  \
  X(QVOpenUsbDev) X(QVOpenUsbDisk) X(QVOpenZelUsbStor) X(QVClose) X(QVPpStatus) X(QVGetUsbLocation)      \
  X(QVGetLocation) X(QVGetHandleInst) X(QVPpWrite10) X(QVPpRead10)

enum Slot : int { KIV_CR_SLOTS(KIV_EXPORT_SLOT_ENUM) kSlotEnd };

template <int S>
struct SlotFn;
KIV_CR_SLOTS(KIV_EXPORT_SLOT_TYPE)

// One module; none is required (a wrapper without its export returns 0).
constexpr std::array<kiv::ExportSlot, CCrLibLoader::kSlotCount> kSlots = {{
#define KIV_CR_ENTRY(export_name) {.name = #export_name, .module = 0, .required = false},
    KIV_CR_SLOTS(KIV_CR_ENTRY)
#undef KIV_CR_ENTRY
}};

static_assert(kSlotEnd == CCrLibLoader::kSlotCount);

constexpr bool NamesMatchAbi() {
  for (int i = 0; i < CCrLibLoader::kSlotCount; ++i) {
    // string_view compares the text; comparing the bare pointers would not.
    if (std::string_view(kSlots[i].name) != kiv::maker::kDiskExports[i]) return false;
  }
  return true;
}
static_assert(NamesMatchAbi(), "disk slots must follow the export list");

constexpr int kPpStatusBytes = 32;
constexpr int kLinkSpeedByte = 21;

}  // namespace

// The slot number also selects the function type, so a pointer cannot be called with another
// export's signature. Null when the slot is empty.
template <int Slot>
auto CCrLibLoader::Proc() const {
  return m_procs.As<typename SlotFn<Slot>::type>(Slot);
}

template <int Slot, class R, class... Args>
R CCrLibLoader::ValueOr(R failure, Args... args) const {
  return kiv::CallOr(Proc<Slot>(), failure, args...);
}

CCrLibLoader::~CCrLibLoader() { FreeLib(); }

const char* CCrLibLoader::SlotName(int slot) { return Slots::NameOf(kSlots, slot); }

bool CCrLibLoader::IsSlotFilled(int slot) const { return m_procs.IsFilled(slot); }

// Leaves the slots empty, because FreeLib cleared them: LoadProcs must follow before a wrapper can
// reach the library.
BOOL CCrLibLoader::LoadLib() {
  FreeLib();
  return m_hLib.Load(GetExeDir() + "QvCRLib.dll") ? 1 : 0;
}

// Missing names do not change the result; IsSlotFilled tells which were found.
BOOL CCrLibLoader::LoadProcs() {
  m_procs.Resolve(kSlots, {&m_hLib});
  return 1;
}

void CCrLibLoader::FreeLib() {
  // Cleared before the library is released, so no slot points into unloaded code.
  m_procs.Clear();
  m_hLib.Free();
}

// A 0 from the first call means either no such device or no such export; both lead to the plain
// USB disk call.
DWORD CCrLibLoader::CR_Open(int* index) {
  const DWORD handle = ValueOr<kQVOpenZelUsbStor>(DWORD{0}, index);
  if (handle != 0) return handle;
  return ValueOr<kQVOpenUsbDisk>(DWORD{0}, index);
}

int CCrLibLoader::CR_Close(DWORD handle) { return ValueOr<kQVClose>(0, handle); }

DWORD CCrLibLoader::CR_GetHandleInst(DWORD handle) { return ValueOr<kQVGetHandleInst>(DWORD{0}, handle); }

int CCrLibLoader::CR_GetPortIndex(DWORD handle, int* port) {
  // Receives the hub index, which this caller does not need.
  int hubIndex = 0;
  return CR_GetUsbLocation(handle, port, &hubIndex);
}

int CCrLibLoader::CR_GetUsbLocation(DWORD handle, int* port, void* hubIndex) {
  if (port == nullptr) return 0;
  int* const hub = static_cast<int*>(hubIndex);
  const int result = ValueOr<kQVGetUsbLocation>(0, handle, port, hub);
  // Success is judged by *port, not by the result. If the first export is absent, *port keeps its
  // preset 0 and the fallback runs; a non-zero preset would suppress it.
  if (*port != 0 || Proc<kQVGetLocation>() == nullptr) return result;

  kiv::Trace("---===---Cannot get port index by GetUsbLocation\n");
  kiv::Trace("---===---Try to get port index by GetLocation\n");
  const int fallback = ValueOr<kQVGetLocation>(0, handle, port, hub);
  kiv::Trace("---===---Get port index(%d) by GetLocation\n", *port);
  return fallback;
}

int CCrLibLoader::CR_PpStatus(DWORD handle, BYTE* buf, int len) { return ValueOr<kQVPpStatus>(0, handle, buf, len); }

int CCrLibLoader::CR_GetSpeed(DWORD handle, BYTE* speed) {
  BYTE status[kPpStatusBytes] = {};
  const int result = CR_PpStatus(handle, status, kPpStatusBytes);
  // Masks off the high four bits, so a status byte of 0x34 gives 4. On failure *speed keeps the
  // caller's value.
  if (result != 0 && speed != nullptr) *speed = status[kLinkSpeedByte] & 0x0F;
  return result;
}

int CCrLibLoader::CR_PpRead10(DWORD handle, int lba, WORD blocks, BYTE* buf, int len) {
  return ValueOr<kQVPpRead10>(0, handle, lba, blocks, buf, len);
}

int CCrLibLoader::CR_PpWrite10(DWORD handle, int lba, WORD blocks, BYTE* buf, int len) {
  return ValueOr<kQVPpWrite10>(0, handle, lba, blocks, buf, len);
}
