#pragma once
// The simulated USB disks behind QvCRLib.dll. A handle is a small number of
// this process (from 1) naming a disk element; results are non-zero on
// success unless noted. Sectors live in the disk's sparse image file
// (Bench::DiskImagePath), read and written with pread/pwrite outside the bench
// lock, so other processes see them too.
#include "platform/types.h"

namespace kivbench::disk {

inline constexpr int kBlockBytes = 512;
inline constexpr int kPpStatusBytes = 32;
inline constexpr int kSpeedByte = 21;  // low nibble: 2 high speed, 3 SuperSpeed

// The index-th present disk of any kind; 0 when none.
DWORD OpenUsbDisk(int* index);
// The index-th present disk of the maker's own kind (card reader); 0 when none.
DWORD OpenZelUsbStor(int* index);
// Resolved, never called: like OpenUsbDisk.
DWORD OpenUsbDev(int* index);
int Close(DWORD h);
// Device instance of the disk's USB storage node; 0 when absent or unknown.
DWORD GetHandleInst(DWORD h);
// Port of the storage node on its parent hub node, and the parent's index
// among the library's hubs (-1 when it is none of them).
int GetUsbLocation(DWORD h, int* port, int* hubIndex);
int GetLocation(DWORD h, int* port, int* hubIndex);
int PpStatus(DWORD h, BYTE* buf, int len);
int PpRead10(DWORD h, int lba, WORD blocks, BYTE* buf, int len);
int PpWrite10(DWORD h, int lba, WORD blocks, BYTE* buf, int len);

}  // namespace kivbench::disk
