/*
 * Gives each export bound by name a function pointer type, and lists the same names as strings in
 * one table per library. An alias is PFN_ plus the export name, so PFN_QvHub_Speed belongs to
 * "QvHub_Speed", and aliases and strings run in the same order. Nothing here loads a library or
 * calls into one. An address looked up by name carries no type, so the compiler cannot compare an
 * alias with the real export. Adding an export therefore means editing three places together: the
 * alias, the string at the matching position and the count in the closing assertion.
 */
#pragma once
// The C entry points of the maker's three device libraries, as the program
// binds them by name: QkHubLib.dll (hubs), QvDummy.dll (the billboard device)
// and QvCRLib.dll (USB disks). Hub exports return 0 on success; billboard and
// disk exports return non-zero on success. A hub handle is the hub's device
// instance (0 = none); a disk handle is the library's own number.
#include <cstdint>
#include <iterator>

#include "platform/types.h"

extern "C" {

// QkHubLib.dll
using PFN_QvHub_SwitchAllHubSS = void (*)(int on);
using PFN_QvHub_Open = DWORD (*)(int* index);
using PFN_QvMultiHub_Open = DWORD (*)(int* index);
using PFN_QvHub_Close = void (*)(DWORD h);
using PFN_QvHub_SendUrb = int (*)(DWORD h, BYTE* buf, int len);
using PFN_QvHub_SendDescriptorRequest = int (*)(DWORD h, BYTE* buf, int len);
using PFN_QvHub_SetFlashMode = int (*)(DWORD h, BYTE mode);
using PFN_QvHub_ISPValidation2 = int (*)(DWORD h, BYTE arg);
using PFN_QvHub_SWReset = int (*)(DWORD h);
using PFN_QvHub_FWReset = int (*)(DWORD h, WORD extFlash);
using PFN_QvHub_ResetCode = int (*)(DWORD h, int a, int b);
using PFN_QvHub_WriteFlash2 = int (*)(DWORD h, int addr, BYTE* buf, int len);
using PFN_QvHub_ReadFlash2 = int (*)(DWORD h, int addr, BYTE* buf, int len);
using PFN_QvHub_EraseFlash2 = int (*)(DWORD h, int mode, int timeoutMs);
using PFN_QvHub_VdCmdEnable = int (*)(DWORD h, WORD mode);
using PFN_QvHub_ChangeMCUClk = int (*)(DWORD h, BYTE clk);
using PFN_QvHub_ChangeMCUClk2 = int (*)(DWORD h, BYTE clk);
using PFN_QvHub_Status = int (*)(DWORD h, BYTE* buf, WORD len);
using PFN_QvHub_GetICStatus = int (*)(DWORD h, BYTE* buf, int len);
using PFN_QvHub_SetLed = int (*)(DWORD h, WORD mode);
using PFN_QvHub_SetLed2 = int (*)(DWORD h, WORD led, WORD mode);
using PFN_QvHub_Speed = int (*)(DWORD h, int* code);
using PFN_QvHub_PortStatus = int (*)(DWORD h, BYTE* buf, int len);
using PFN_QvHub_ReadMem = int (*)(DWORD h, int addr, BYTE* buf, int len);
using PFN_QvHub_WriteMem = int (*)(DWORD h, int addr, BYTE* buf, int len);
using PFN_QvHub_WriteEfuse = int (*)(DWORD h, int offset, BYTE* buf, int len);
using PFN_QvHub_ReadEfuse = int (*)(DWORD h, int offset, BYTE* buf, int len);
using PFN_QvHub_GetLocation = int (*)(DWORD h, int* port, int* parent);
using PFN_QvHub_TpcPhyRead = int (*)(DWORD h, BYTE a, BYTE b, int addr, BYTE* buf, int len);
using PFN_QvHub_TpcPhyWrite = int (*)(DWORD h, BYTE a, BYTE b, int addr, BYTE* buf, int len);
using PFN_QvHub_PhyRead = int (*)(DWORD h, BYTE a, BYTE b, int addr, BYTE* buf, int len);
using PFN_QvHub_TPCSortingDisable = int (*)(DWORD h);
using PFN_QvHub_TPCSortingEnable = int (*)(DWORD h);
using PFN_QvHub_TPCConnection = int (*)(DWORD h, BYTE* state);
using PFN_QvHub_VDMGetICStatus = int (*)(DWORD h, BYTE* buf, int len);
using PFN_QvHub_CtlPipeOut = int (*)(DWORD h, BYTE* setup8, BYTE* data);
using PFN_QvHub_CtlPipeNoDataOut = int (*)(DWORD h, BYTE* setup8);
using PFN_QvHub_CtlPipeIn = int (*)(DWORD h, BYTE* setup8, BYTE* data);
using PFN_QvHub_SmbusEraseFlash2 = int (*)(DWORD h, BYTE mode, int timeoutMs, BYTE slave);
using PFN_QvHub_SmbusGetICStatus2 = int (*)(DWORD h, BYTE* buf, int len, BYTE slave);
using PFN_QvHub_SmbusReset2Rom2 = int (*)(DWORD h, BYTE slave);
using PFN_QvHub_SmbusVdCmdEnable2 = int (*)(DWORD h, WORD mode, BYTE slave);
using PFN_QvHub_SmbusReadMemory = int (*)(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
using PFN_QvHub_SmbusWriteMemory = int (*)(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
using PFN_QvHub_SmbusReadPhy = int (*)(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
using PFN_QvHub_SmbusWritePhy = int (*)(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
using PFN_QvHub_SmbusReadEfuse = int (*)(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
using PFN_QvHub_SmbusWriteEfuse = int (*)(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
using PFN_QvHub_SmbusWriteFlash2 = int (*)(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
using PFN_QvHub_SmbusReadFlash2 = int (*)(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
using PFN_QvHub_SmbusReset2Flash2 = int (*)(DWORD h, BYTE slave);
using PFN_QvHub_SmbusCheckCodeCRCValid = int (*)(DWORD h, BYTE first, int addr, int len, BYTE slave, BYTE* verdict);
using PFN_QvHub_CheckI2CMaster = int (*)(DWORD h, BYTE value);

// QvDummy.dll: one billboard device at a time, no handle.
using PFN_QvDummy_Open = int (*)(int* index);
using PFN_QvDummy_Close = void (*)();
using PFN_QvDummy_VdCmdEnable = int (*)(WORD on);
using PFN_QvDummy_Status = int (*)(BYTE* buf, WORD len);
using PFN_QvDummy_GetICStatus = int (*)(BYTE* buf, WORD len);
using PFN_QvDummy_ReadMem = int (*)(int addr, BYTE* buf, int len);
using PFN_QvDummy_WriteMem = int (*)(int addr, BYTE* buf, int len);
using PFN_QvDummy_ReadEfuse = int (*)(int addr, BYTE* buf, int len);
using PFN_QvDummy_ReadPhy = int (*)(int addr, BYTE* buf, int len);

// QvCRLib.dll
using PFN_QVOpenUsbDev = DWORD (*)(int* index);
using PFN_QVOpenUsbDisk = DWORD (*)(int* index);
using PFN_QVOpenZelUsbStor = DWORD (*)(int* index);
using PFN_QVClose = int (*)(DWORD h);
using PFN_QVPpStatus = int (*)(DWORD h, BYTE* buf, int len);
using PFN_QVGetUsbLocation = int (*)(DWORD h, int* port, int* hubIndex);
using PFN_QVGetLocation = int (*)(DWORD h, int* port, int* hubIndex);
using PFN_QVGetHandleInst = DWORD (*)(DWORD h);
using PFN_QVPpWrite10 = int (*)(DWORD h, int lba, WORD blocks, BYTE* buf, int len);
using PFN_QVPpRead10 = int (*)(DWORD h, int lba, WORD blocks, BYTE* buf, int len);

}  // extern "C"

// The export names in the order the bindings keep their slots.
namespace kiv::maker {

// The position of a string is its slot, counted from 0: "QvHub_SwitchAllHubSS" is slot 0,
// "QvHub_Open" slot 1 and "QvHub_CheckI2CMaster" slot 52. Insert a name at the same place as its
// alias, since every later slot moves by one. The read and write pairs do not follow one pattern:
// ReadMem (23) comes before WriteMem (24), but WriteEfuse (25) before ReadEfuse (26). Both efuse
// types have the same signature, so swapping those two strings would still compile and would send
// a read to the export that writes.
inline constexpr const char* kHubExports[] = {
    "QvHub_SwitchAllHubSS", "QvHub_Open", "QvMultiHub_Open", "QvHub_Close", "QvHub_SendUrb",
    "QvHub_SendDescriptorRequest", "QvHub_SetFlashMode", "QvHub_ISPValidation2", "QvHub_SWReset",
    "QvHub_FWReset", "QvHub_ResetCode", "QvHub_WriteFlash2", "QvHub_ReadFlash2", "QvHub_EraseFlash2",
    "QvHub_VdCmdEnable", "QvHub_ChangeMCUClk", "QvHub_ChangeMCUClk2", "QvHub_Status", "QvHub_GetICStatus",
    "QvHub_SetLed", "QvHub_SetLed2", "QvHub_Speed", "QvHub_PortStatus", "QvHub_ReadMem", "QvHub_WriteMem",
    "QvHub_WriteEfuse", "QvHub_ReadEfuse", "QvHub_GetLocation", "QvHub_TpcPhyRead", "QvHub_TpcPhyWrite",
    "QvHub_PhyRead", "QvHub_TPCSortingDisable", "QvHub_TPCSortingEnable", "QvHub_TPCConnection",
    "QvHub_VDMGetICStatus", "QvHub_CtlPipeOut", "QvHub_CtlPipeNoDataOut", "QvHub_CtlPipeIn",
    "QvHub_SmbusEraseFlash2", "QvHub_SmbusGetICStatus2", "QvHub_SmbusReset2Rom2", "QvHub_SmbusVdCmdEnable2",
    "QvHub_SmbusReadMemory", "QvHub_SmbusWriteMemory", "QvHub_SmbusReadPhy", "QvHub_SmbusWritePhy",
    "QvHub_SmbusReadEfuse", "QvHub_SmbusWriteEfuse", "QvHub_SmbusWriteFlash2", "QvHub_SmbusReadFlash2",
    "QvHub_SmbusReset2Flash2", "QvHub_SmbusCheckCodeCRCValid", "QvHub_CheckI2CMaster",
};
// These types take no handle, so their argument lists differ from hub exports with similar names:
// QvDummy_ReadMem starts with the address, QvHub_ReadMem with the hub. The success test is
// reversed too. A result of 0 from QvDummy_ReadMem is a failure, while 0 from QvHub_ReadMem is
// success, so a check copied from hub code gives the wrong answer here. QvDummy_Close returns
// nothing to check.
inline constexpr const char* kDummyExports[] = {
    "QvDummy_Open", "QvDummy_Close", "QvDummy_VdCmdEnable", "QvDummy_Status", "QvDummy_GetICStatus",
    "QvDummy_ReadMem", "QvDummy_WriteMem", "QvDummy_ReadEfuse", "QvDummy_ReadPhy",
};
// The three open exports in slots 0 to 2 return the handle itself, which the other disk calls then
// take as their first argument. Two pairs share a signature and are told apart by position alone:
// QVGetUsbLocation (5) with QVGetLocation (6), and QVPpWrite10 (8) with QVPpRead10 (9). Mixing up
// the last pair would turn a block read into a write.
inline constexpr const char* kDiskExports[] = {
    "QVOpenUsbDev", "QVOpenUsbDisk", "QVOpenZelUsbStor", "QVClose", "QVPpStatus",
    "QVGetUsbLocation", "QVGetLocation", "QVGetHandleInst", "QVPpWrite10", "QVPpRead10",
};
// Stops the build when a table gains or loses an entry. It also catches a forgotten comma: two
// neighbouring string literals then join into one, so the hub table would have 52 entries instead
// of 53. It compares counts only, so a misspelled name or two swapped ones pass. Change the number
// here together with the table and its alias.
static_assert(std::size(kHubExports) == 53 && std::size(kDummyExports) == 9 && std::size(kDiskExports) == 10);

}  // namespace kiv::maker
