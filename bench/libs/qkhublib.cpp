// QkHubLib.dll on the bench: every entry point forwards to the simulated hub
// chips of the process's bench model, whose hub:: function marks the call in
// flight (model/overlap.h); a body here does nothing before or after it.
#include "libs/maker_export.h"
#include "model/hub_ops.h"

namespace hub = kivbench::hub;

// The only entry point here that takes neither a handle nor an index. It returns nothing, so a
// caller cannot learn from it whether the switch worked.
KIV_MAKER_EXPORT(void, QvHub_SwitchAllHubSS, (int on)) { hub::SwitchAllHubSS(on); }
// The pointer itself is passed on, so hub::Open can read the caller's index and also write it. The
// DWORD returned is the handle that the later calls take as h.
KIV_MAKER_EXPORT(DWORD, QvHub_Open, (int* index)) { return hub::Open(index); }
KIV_MAKER_EXPORT(DWORD, QvMultiHub_Open, (int* index)) { return hub::MultiOpen(index); }
// Returns nothing, so a handle that hub::Close does not accept goes unreported to the caller.
KIV_MAKER_EXPORT(void, QvHub_Close, (DWORD h)) { hub::Close(h); }
// The buffer and length stay unnamed because the call never looks at them. The name is passed as
// plain text that the compiler does not compare with the entry point, so a rename has to change
// both.
KIV_MAKER_EXPORT(int, QvHub_SendUrb, (DWORD h, BYTE*, int)) { return hub::NotSupported("QvHub_SendUrb", h); }
KIV_MAKER_EXPORT(int, QvHub_SendDescriptorRequest, (DWORD h, BYTE*, int)) {
  return hub::NotSupported("QvHub_SendDescriptorRequest", h);
}
KIV_MAKER_EXPORT(int, QvHub_SetFlashMode, (DWORD h, BYTE mode)) { return hub::SetFlashMode(h, mode); }
KIV_MAKER_EXPORT(int, QvHub_ISPValidation2, (DWORD h, BYTE arg)) { return hub::ISPValidation2(h, arg); }
KIV_MAKER_EXPORT(int, QvHub_SWReset, (DWORD h)) { return hub::SWReset(h); }
KIV_MAKER_EXPORT(int, QvHub_FWReset, (DWORD h, WORD extFlash)) { return hub::FWReset(h, extFlash); }
// Both a and b are int, so the type check in KIV_MAKER_EXPORT would not notice if they were
// swapped in the forward.
KIV_MAKER_EXPORT(int, QvHub_ResetCode, (DWORD h, int a, int b)) { return hub::ResetCode(h, a, b); }
// The address and length are signed and go on exactly as received, as in the other flash, memory
// and efuse entries; what a negative or oversized value does is decided in hub::.
KIV_MAKER_EXPORT(int, QvHub_WriteFlash2, (DWORD h, int addr, BYTE* buf, int len)) {
  return hub::WriteFlash2(h, addr, buf, len);
}
KIV_MAKER_EXPORT(int, QvHub_ReadFlash2, (DWORD h, int addr, BYTE* buf, int len)) {
  return hub::ReadFlash2(h, addr, buf, len);
}
// The mode is an int here but a BYTE in QvHub_SmbusEraseFlash2, so a value above 255 can reach
// only this one unchanged.
KIV_MAKER_EXPORT(int, QvHub_EraseFlash2, (DWORD h, int mode, int timeoutMs)) {
  return hub::EraseFlash2(h, mode, timeoutMs);
}
KIV_MAKER_EXPORT(int, QvHub_VdCmdEnable, (DWORD h, WORD mode)) { return hub::VdCmdEnable(h, mode); }
KIV_MAKER_EXPORT(int, QvHub_ChangeMCUClk, (DWORD h, BYTE)) { return hub::NotSupported("QvHub_ChangeMCUClk", h); }
KIV_MAKER_EXPORT(int, QvHub_ChangeMCUClk2, (DWORD h, BYTE)) { return hub::NotSupported("QvHub_ChangeMCUClk2", h); }
// The length is a WORD, unlike the int of the memory and flash reads: at most 65535 fits, and an
// int of 65536 passed by a caller arrives as 0.
KIV_MAKER_EXPORT(int, QvHub_Status, (DWORD h, BYTE* buf, WORD len)) { return hub::Status(h, buf, len); }
// Only this form is unsupported; the VDM and SMBus forms of the status read below reach the model.
KIV_MAKER_EXPORT(int, QvHub_GetICStatus, (DWORD h, BYTE*, int)) { return hub::NotSupported("QvHub_GetICStatus", h); }
KIV_MAKER_EXPORT(int, QvHub_SetLed, (DWORD h, WORD)) { return hub::NotSupported("QvHub_SetLed", h); }
// The supported LED call: it takes the LED and the mode as separate words, where QvHub_SetLed has
// a single word and is refused.
KIV_MAKER_EXPORT(int, QvHub_SetLed2, (DWORD h, WORD led, WORD mode)) { return hub::SetLed2(h, led, mode); }
// The speed code goes out through the pointer, which keeps it apart from the int result.
KIV_MAKER_EXPORT(int, QvHub_Speed, (DWORD h, int* code)) { return hub::Speed(h, code); }
KIV_MAKER_EXPORT(int, QvHub_PortStatus, (DWORD h, BYTE*, int)) { return hub::NotSupported("QvHub_PortStatus", h); }
KIV_MAKER_EXPORT(int, QvHub_ReadMem, (DWORD h, int addr, BYTE* buf, int len)) {
  return hub::ReadMem(h, addr, buf, len);
}
KIV_MAKER_EXPORT(int, QvHub_WriteMem, (DWORD h, int addr, BYTE* buf, int len)) {
  return hub::WriteMem(h, addr, buf, len);
}
KIV_MAKER_EXPORT(int, QvHub_WriteEfuse, (DWORD h, int offset, BYTE* buf, int len)) {
  return hub::WriteEfuse(h, offset, buf, len);
}
KIV_MAKER_EXPORT(int, QvHub_ReadEfuse, (DWORD h, int offset, BYTE* buf, int len)) {
  return hub::ReadEfuse(h, offset, buf, len);
}
// Two int pointers of the same type: port comes first, then parent, and the compiler cannot catch
// a swap.
KIV_MAKER_EXPORT(int, QvHub_GetLocation, (DWORD h, int* port, int* parent)) {
  return hub::GetLocation(h, port, parent);
}
// Here a and b come before the address and share the type BYTE, so their order has to be kept by
// hand, as in the PHY write and QvHub_PhyRead.
KIV_MAKER_EXPORT(int, QvHub_TpcPhyRead, (DWORD h, BYTE a, BYTE b, int addr, BYTE* buf, int len)) {
  return hub::TpcPhyRead(h, a, b, addr, buf, len);
}
KIV_MAKER_EXPORT(int, QvHub_TpcPhyWrite, (DWORD h, BYTE a, BYTE b, int addr, BYTE* buf, int len)) {
  return hub::TpcPhyWrite(h, a, b, addr, buf, len);
}
KIV_MAKER_EXPORT(int, QvHub_PhyRead, (DWORD h, BYTE a, BYTE b, int addr, BYTE* buf, int len)) {
  return hub::PhyRead(h, a, b, addr, buf, len);
}
KIV_MAKER_EXPORT(int, QvHub_TPCSortingDisable, (DWORD h)) { return hub::TPCSortingDisable(h); }
KIV_MAKER_EXPORT(int, QvHub_TPCSortingEnable, (DWORD h)) { return hub::TPCSortingEnable(h); }
// No length goes with state, so the caller must provide as much room as hub::TPCConnection writes.
KIV_MAKER_EXPORT(int, QvHub_TPCConnection, (DWORD h, BYTE* state)) { return hub::TPCConnection(h, state); }
KIV_MAKER_EXPORT(int, QvHub_VDMGetICStatus, (DWORD h, BYTE* buf, int len)) { return hub::VDMGetICStatus(h, buf, len); }
// There is no length argument. A standard USB setup packet is 8 bytes and holds the data length in
// its last two, low byte first: 40 00 there means 64 bytes, and data must be at least that large.
KIV_MAKER_EXPORT(int, QvHub_CtlPipeOut, (DWORD h, BYTE* setup8, BYTE* data)) {
  return hub::CtlPipeOut(h, setup8, data);
}
// For requests without a data stage, so the setup packet is all that is passed.
KIV_MAKER_EXPORT(int, QvHub_CtlPipeNoDataOut, (DWORD h, BYTE* setup8)) { return hub::CtlPipeNoDataOut(h, setup8); }
KIV_MAKER_EXPORT(int, QvHub_CtlPipeIn, (DWORD h, BYTE* setup8, BYTE* data)) { return hub::CtlPipeIn(h, setup8, data); }
KIV_MAKER_EXPORT(int, QvHub_SmbusEraseFlash2, (DWORD h, BYTE mode, int timeoutMs, BYTE slave)) {
  return hub::SmbusEraseFlash2(h, mode, timeoutMs, slave);
}
KIV_MAKER_EXPORT(int, QvHub_SmbusGetICStatus2, (DWORD h, BYTE* buf, int len, BYTE slave)) {
  return hub::SmbusGetICStatus2(h, buf, len, slave);
}
// Of the two SMBus resets only this one is refused; QvHub_SmbusReset2Flash2 is forwarded.
KIV_MAKER_EXPORT(int, QvHub_SmbusReset2Rom2, (DWORD h, BYTE)) { return hub::NotSupported("QvHub_SmbusReset2Rom2", h); }
KIV_MAKER_EXPORT(int, QvHub_SmbusVdCmdEnable2, (DWORD h, WORD mode, BYTE slave)) {
  return hub::SmbusVdCmdEnable2(h, mode, slave);
}
// The SMBus entries repeat the direct ones with the slave added as last argument, so the rest
// keeps the same order in both families.
KIV_MAKER_EXPORT(int, QvHub_SmbusReadMemory, (DWORD h, int addr, BYTE* buf, int len, BYTE slave)) {
  return hub::SmbusReadMemory(h, addr, buf, len, slave);
}
KIV_MAKER_EXPORT(int, QvHub_SmbusWriteMemory, (DWORD h, int addr, BYTE* buf, int len, BYTE slave)) {
  return hub::SmbusWriteMemory(h, addr, buf, len, slave);
}
// Takes only an address, without the a and b that QvHub_PhyRead puts before it.
KIV_MAKER_EXPORT(int, QvHub_SmbusReadPhy, (DWORD h, int addr, BYTE* buf, int len, BYTE slave)) {
  return hub::SmbusReadPhy(h, addr, buf, len, slave);
}
KIV_MAKER_EXPORT(int, QvHub_SmbusWritePhy, (DWORD h, int addr, BYTE* buf, int len, BYTE slave)) {
  return hub::SmbusWritePhy(h, addr, buf, len, slave);
}
KIV_MAKER_EXPORT(int, QvHub_SmbusReadEfuse, (DWORD h, int addr, BYTE* buf, int len, BYTE slave)) {
  return hub::SmbusReadEfuse(h, addr, buf, len, slave);
}
KIV_MAKER_EXPORT(int, QvHub_SmbusWriteEfuse, (DWORD h, int addr, BYTE* buf, int len, BYTE slave)) {
  return hub::SmbusWriteEfuse(h, addr, buf, len, slave);
}
KIV_MAKER_EXPORT(int, QvHub_SmbusWriteFlash2, (DWORD h, int addr, BYTE* buf, int len, BYTE slave)) {
  return hub::SmbusWriteFlash2(h, addr, buf, len, slave);
}
KIV_MAKER_EXPORT(int, QvHub_SmbusReadFlash2, (DWORD h, int addr, BYTE* buf, int len, BYTE slave)) {
  return hub::SmbusReadFlash2(h, addr, buf, len, slave);
}
KIV_MAKER_EXPORT(int, QvHub_SmbusReset2Flash2, (DWORD h, BYTE slave)) { return hub::SmbusReset2Flash2(h, slave); }

// The two optional entry points; a variant of the library leaves them out.
#if !defined(KIV_BENCH_NO_OPTIONAL_EXPORTS)
KIV_MAKER_EXPORT(int, QvHub_SmbusCheckCodeCRCValid,
               (DWORD h, BYTE first, int addr, int len, BYTE slave, BYTE* verdict)) {
  // Here slave is not the last argument as in the other SMBus entries: verdict follows it and
  // carries the outcome of the check, apart from the int result.
  return hub::SmbusCheckCodeCRCValid(h, first, addr, len, slave, verdict);
}
// When the exports are left out the symbol does not exist at all, so a program notices by a failed
// lookup of the name and not by an error code.
KIV_MAKER_EXPORT(int, QvHub_CheckI2CMaster, (DWORD h, BYTE value)) { return hub::CheckI2CMaster(h, value); }
#endif
