#pragma once
// The base of every flow: the open hub of one slot, tests of its status
// block, the I2C mailbox driven by vendor control requests, and register
// access to the SMBus device (the PD controller) behind the hub.
#include "platform/types.h"

class CZelThread;
class CRightView;
namespace kiv {
struct HubStatus;
}

inline constexpr BYTE kDefaultSmbusSlave = 0xD4;

class CZelFun {
 public:
  CZelFun() = default;

  // Status-block tests on _hDev; FALSE (or 0) when the block cannot be read.
  BOOL IsSingleBank();
  BOOL QK_SupportISPValidation();
  BOOL IsInRomCode();
  BYTE ReadStatusByte0D();

  // I2C mailbox.
  BOOL I2C_Request(BYTE kind, BYTE slave, BYTE hubBuf, BYTE offset, BYTE len);
  BOOL I2C_ReadBuffer(DWORD addr, WORD len, BYTE* buf);
  BOOL I2C_ReadStatus(WORD len, BYTE* buf);
  BOOL I2C_WriteBuffer(DWORD addr, WORD len, BYTE* buf);
  BOOL I2C_Read(BYTE slave, BYTE offset, BYTE len, BYTE* out);
  BOOL I2C_GetStatus(BYTE slave, BYTE* status);
  BOOL I2C_Write(BYTE slave, BYTE offset, BYTE len, BYTE* data);
  BOOL I2C_WriteWait(BYTE slave, BYTE offset, BYTE len, BYTE* data);
  BOOL I2C_Transfer(BYTE slave, BYTE offset, BYTE len, BYTE* data, BYTE rlen, BYTE* out);
  BOOL I2C_GetFlashID(BYTE slave, BYTE arg, BYTE rlen, BYTE* out);

  // SMBus registers of the device behind the hub: slave first, then the
  // address, the length and the buffer (unlike the binding's wrappers).
  BOOL Qk_SmBus_ReadMem(BYTE slave, WORD addr, BYTE len, BYTE* buf);
  BOOL Qk_SmBus_ReadMem(WORD addr, BYTE len, BYTE* buf) { return Qk_SmBus_ReadMem(kDefaultSmbusSlave, addr, len, buf); }
  BOOL Qk_SmBus_WriteMem(BYTE slave, WORD addr, BYTE len, BYTE* buf);
  BOOL Qk_SmBus_WriteMem(WORD addr, BYTE len, BYTE* buf) { return Qk_SmBus_WriteMem(kDefaultSmbusSlave, addr, len, buf); }
  BOOL Qk_SmBus_ReadPhy(BYTE slave, WORD addr, WORD* value);
  BOOL Qk_SmBus_ReadPhy(WORD addr, WORD* value) { return Qk_SmBus_ReadPhy(kDefaultSmbusSlave, addr, value); }
  BOOL Qk_SmBus_ReadPhyBuf(BYTE slave, WORD addr, BYTE len, BYTE* buf);
  BOOL Qk_SmBus_ReadPhyBuf(WORD addr, BYTE len, BYTE* buf) {
    return Qk_SmBus_ReadPhyBuf(kDefaultSmbusSlave, addr, len, buf);
  }
  BOOL Qk_SmBus_WritePhy(BYTE slave, WORD addr, WORD value);
  BOOL Qk_SmBus_WritePhy(WORD addr, WORD value) { return Qk_SmBus_WritePhy(kDefaultSmbusSlave, addr, value); }
  BOOL Qk_SmBus_ReadEfuse(BYTE slave, WORD addr, BYTE len, BYTE* buf);
  BOOL Qk_SmBus_ConfigPhy(BYTE slave, WORD addr, WORD mask, WORD value);

  CZelThread* _pZelThread = nullptr;
  CRightView* _pRightView = nullptr;
  DWORD _hDev = 0;

 private:
  bool ReadStatus(BYTE (&status)[32], BOOL* result);
  // Traces who asks and the read's result; the decoded block on success.
  bool ReadTracedStatus(const char* who, kiv::HubStatus* decoded);
};
