// QvCRLib.dll on the bench: the simulated USB disks.
#include "libs/maker_export.h"
#include "model/disk_ops.h"

namespace disk = kivbench::disk;

// As with the other two opens, the index goes on by pointer, so disk:: can update it, and the
// DWORD returned is the handle for the calls below.
KIV_MAKER_EXPORT(DWORD, QVOpenUsbDev, (int* index)) { return disk::OpenUsbDev(index); }
KIV_MAKER_EXPORT(DWORD, QVOpenUsbDisk, (int* index)) { return disk::OpenUsbDisk(index); }
KIV_MAKER_EXPORT(DWORD, QVOpenZelUsbStor, (int* index)) { return disk::OpenZelUsbStor(index); }
KIV_MAKER_EXPORT(int, QVClose, (DWORD h)) { return disk::Close(h); }
KIV_MAKER_EXPORT(int, QVPpStatus, (DWORD h, BYTE* buf, int len)) { return disk::PpStatus(h, buf, len); }
// Has the same signature as QVGetLocation, so the type check cannot tell if the two forwards are
// mixed up.
KIV_MAKER_EXPORT(int, QVGetUsbLocation, (DWORD h, int* port, int* hubIndex)) {
  return disk::GetUsbLocation(h, port, hubIndex);
}
KIV_MAKER_EXPORT(int, QVGetLocation, (DWORD h, int* port, int* hubIndex)) {
  return disk::GetLocation(h, port, hubIndex);
}
KIV_MAKER_EXPORT(DWORD, QVGetHandleInst, (DWORD h)) { return disk::GetHandleInst(h); }
// The block count is a WORD, so one call covers at most 65535 blocks; len is passed separately.
KIV_MAKER_EXPORT(int, QVPpWrite10, (DWORD h, int lba, WORD blocks, BYTE* buf, int len)) {
  return disk::PpWrite10(h, lba, blocks, buf, len);
}
KIV_MAKER_EXPORT(int, QVPpRead10, (DWORD h, int lba, WORD blocks, BYTE* buf, int len)) {
  return disk::PpRead10(h, lba, blocks, buf, len);
}
