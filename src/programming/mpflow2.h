#pragma once
// Moving bytes between a buffer and the open hub's flash or efuse: USB flash
// transfers in chunks with retries, erase, efuse, the SMBus flash of the PD
// controller behind the hub, and opening the hub in its ROM code.
//
// Every operation works on the hub open in _hDev; only MP_OpenRomDevice opens
// one. Progress goes to the slot pane, or without one to the console (and,
// for USB transfers, to the text log).
#include "platform/types.h"
#include "programming/mpflow.h"

class CMpFlow2 : public CMpFlow {
 public:
  static constexpr DWORD kUsbChunk = 256;
  static constexpr DWORD kUsbBankChunk = 4096;
  static constexpr DWORD kBankHalf = 0x10000;
  static constexpr int kTransferAttempts = 10;
  static constexpr DWORD kRetryPauseMs = 128;
  static constexpr DWORD kSmbusChunk = 27;
  static constexpr DWORD kSmbusUnit = 256;

  CMpFlow2() = default;

  // USB flash. A transfer fails when a chunk fails 10 times, when it was
  // cut short by the stop flag, and when it has nothing to move (len 0).
  BOOL MP_ReadFlash(BYTE* buf, DWORD len);
  // Image of one bank of a dual-bank hub: the banks lie interleaved in 64 KiB
  // halves, so image byte o is at o + (o / 64 Ki) * 64 Ki + bank * 64 Ki.
  BOOL MP_ReadFlashBank(BYTE* buf, DWORD len, BYTE bank);
  // Bank 0 of the interleaved layout.
  BOOL MP_ReadFlashInterleaved(BYTE* buf, DWORD len);
  BOOL MP_WriteFlash(const BYTE* buf, DWORD len);

  // One chunk: up to 10 attempts, 128 ms after each failure.
  BOOL MP_ReadFlashChunk(DWORD address, BYTE* buf, DWORD len);
  BOOL MP_WriteFlashChunk(DWORD address, const BYTE* buf, DWORD len);

  // One attempt each; 128 ms after a failure.
  BOOL MP_EraseFlash();
  BOOL MP_EraseFlashBank(BYTE bank);

  // Efuse at offset 0: up to 10 attempts, 128 ms after each failure.
  BOOL MP_ReadEfuse(BYTE* buf, int len);
  BOOL MP_WriteEfuse(const BYTE* buf, BYTE len);
  static BOOL MP_HasNonZeroByte(const BYTE* buf, BYTE len);
  // FALSE when a bit set in current is clear in image.
  static BOOL MP_IsEfuseSubset(const BYTE* current, const BYTE* image, BYTE len);

  // MP_OpenDevice, MP_ResetToRomCode, then TRUE when the hub runs its ROM
  // code. Closes the hub on no path: the caller closes it. wasInFlashCode,
  // when given, tells whether the hub ran its flash code when it was opened,
  // so the caller knows to bring it back there.
  BOOL MP_OpenRomDevice(bool* wasInFlashCode = nullptr);

  // SMBus flash of the PD controller, at "SMBus Slave Addr". A unit of flash
  // moves in 27-byte chunks and one rest chunk (sent also when it is empty).
  BOOL MP_SM_FlashErase();
  BOOL MP_SM_FlashReadUnit(DWORD address, BYTE* buf, DWORD len);
  BOOL MP_SM_FlashWriteUnit(DWORD address, const BYTE* buf, DWORD len);
  // Units of 256 bytes; the read needs a multiple of 256.
  BOOL MP_SM_FlashRead(DWORD address, BYTE* buf, DWORD len);
  BOOL MP_SM_FlashWrite(DWORD address, const BYTE* buf, DWORD len);

  // Kept for completeness; no flow calls them.
  BOOL MP_SM_Reset2Flash();
  BOOL MP_SM_VdCmdEnable();
  BOOL MP_CheckCodeCRCValid(BYTE first, DWORD address, DWORD length, BYTE last);

 private:
  enum class Mapping { kLinear, kBank0, kBank1 };
  static DWORD MapAddress(DWORD offset, Mapping mapping);
  // One USB transfer: reads into readBuf, or writes writeBuf when it is set.
  BOOL UsbTransfer(BYTE* readBuf, const BYTE* writeBuf, DWORD len, DWORD chunk, Mapping mapping);
  void ShowTransferProgress(bool write, int percent);
  BOOL SmbusUnit(DWORD address, BYTE* readBuf, const BYTE* writeBuf, DWORD len);
  void ShowSmbusProgress(bool write, int percent);
  void ShowSmbusEnd(bool write);
};
