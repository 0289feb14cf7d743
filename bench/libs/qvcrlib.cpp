// QvCRLib.dll on the bench: the simulated USB disks.
#include <type_traits>

#include "model/disk_ops.h"
#include "platform/maker_abi.h"

// Declares the entry point with C linkage, checks its type against the
// binding's PFN_ type and opens its definition.
#define KIV_DISK_EXPORT(ret, name, params)                                                       \
  extern "C" __attribute__((visibility("default"))) ret name params;                            \
  static_assert(std::is_same_v<decltype(&name), PFN_##name>, #name " differs from maker_abi.h"); \
  extern "C" ret name params

namespace disk = kivbench::disk;

KIV_DISK_EXPORT(DWORD, QVOpenUsbDev, (int* index)) { return disk::OpenUsbDev(index); }
KIV_DISK_EXPORT(DWORD, QVOpenUsbDisk, (int* index)) { return disk::OpenUsbDisk(index); }
KIV_DISK_EXPORT(DWORD, QVOpenZelUsbStor, (int* index)) { return disk::OpenZelUsbStor(index); }
KIV_DISK_EXPORT(int, QVClose, (DWORD h)) { return disk::Close(h); }
KIV_DISK_EXPORT(int, QVPpStatus, (DWORD h, BYTE* buf, int len)) { return disk::PpStatus(h, buf, len); }
KIV_DISK_EXPORT(int, QVGetUsbLocation, (DWORD h, int* port, int* hubIndex)) {
  return disk::GetUsbLocation(h, port, hubIndex);
}
KIV_DISK_EXPORT(int, QVGetLocation, (DWORD h, int* port, int* hubIndex)) {
  return disk::GetLocation(h, port, hubIndex);
}
KIV_DISK_EXPORT(DWORD, QVGetHandleInst, (DWORD h)) { return disk::GetHandleInst(h); }
KIV_DISK_EXPORT(int, QVPpWrite10, (DWORD h, int lba, WORD blocks, BYTE* buf, int len)) {
  return disk::PpWrite10(h, lba, blocks, buf, len);
}
KIV_DISK_EXPORT(int, QVPpRead10, (DWORD h, int lba, WORD blocks, BYTE* buf, int len)) {
  return disk::PpRead10(h, lba, blocks, buf, len);
}
