/*
 * Moves flash and efuse bytes between caller buffers and the hub in _hDev through g_pHubLib, over
 * USB or SMBus. The USB flash reads and writes share UsbTransfer, which cuts the buffer into
 * chunks, maps each offset to a flash address, checks the stop flag and leaves retries to the
 * chunk methods. The SMBus side nests two cuts, 27-byte chunks within 256-byte units, with one
 * attempt per chunk. In both helpers a null write buffer selects the read. No write here erases
 * first or reads back, so the caller sets that order.
 */
#include "programming/mpflow2.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "access/hublibexternaluse.h"
#include "config/logger.h"
#include "config/user_ini.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "programming/zelthread.h"
#include "views/slot_pane.h"

namespace {

constexpr DWORD kCrcAreaA = 0;
constexpr DWORD kCrcAreaB = 0x20000;
constexpr DWORD kCrcAreaLength = 0x20000;
constexpr BYTE kCrcVerdictValid = 2;

struct EraseSettings {
  bool externalFlash = false;
  int timeoutMs = 0;
};

// Copies both values under the settings lock, so they belong to the same moment and the lock is
// free again before the erase call.
EraseSettings ReadEraseSettings() {
  CUserIni* ini = GetUserIni();
  std::lock_guard<std::recursive_mutex> lock(ini->SettingsLock());
  return {ini->m_iExternalFlash != 0, ini->m_iEraseTimeOut};
}

// The product is taken in 64 bits because part * 100 no longer fits 32 bits from 42,949,673 bytes
// on. whole must not be 0; the callers reach this only inside loops that a zero length never
// enters.
int Percent(DWORD part, DWORD whole) { return static_cast<int>(static_cast<unsigned long long>(part) * 100 / whole); }

}  // namespace

// In the bank mappings each 64 KiB half of the image skips the other bank's half. Offset 0x12000
// lies in half 1, so bank 0 gives 0x12000 + 0x10000 = 0x22000 and bank 1 gives 0x32000. The bank
// reads need a chunk size that divides 64 KiB, as 4096 does, or a chunk would run into the other
// bank.
DWORD CMpFlow2::MapAddress(DWORD offset, Mapping mapping) {
  if (mapping == Mapping::kLinear) return offset;
  const DWORD bank = mapping == Mapping::kBank1 ? 1 : 0;
  return offset + (offset / kBankHalf) * kBankHalf + bank * kBankHalf;
}

void CMpFlow2::ShowTransferProgress(bool write, int percent) {
  if (_pRightView != nullptr) {
    _pRightView->ShowProgress(write ? "Write Flash" : "Read Flash", percent);
    return;
  }
  const std::string text =
      write ? kiv::StrFormat("Write flash code %d%%.", percent) : kiv::StrFormat("Read flash code %d%%.", percent);
  ConsolePrint(text, TRUE, kiv::ConsoleColor::kCurrent);
  LogMessage(text);
}

// result holds the outcome of the latest chunk and starts as FALSE, which is why an empty transfer
// fails. With len 600 and chunk 256 the pieces are 256, 256 and 88 bytes, and the progress shows
// 42, 85 and 100.
BOOL CMpFlow2::UsbTransfer(BYTE* readBuf, const BYTE* writeBuf, DWORD len, DWORD chunk, Mapping mapping) {
  const bool write = writeBuf != nullptr;
  BOOL result = FALSE;
  bool stopped = false;
  DWORD done = 0;
  while (done < len) {
    // Checked only between chunks, so a chunk that has begun uses up its retries. A stop that
    // arrives during the last chunk goes unseen, and the complete transfer keeps its result.
    if (IsStopRequested()) {
      stopped = true;
      break;
    }
    const DWORD n = std::min(chunk, len - done);
    const DWORD address = MapAddress(done, mapping);
    result = write ? MP_WriteFlashChunk(address, writeBuf + done, n) : MP_ReadFlashChunk(address, readBuf + done, n);
    if (!result) break;
    done += n;
    ShowTransferProgress(write, Percent(done, len));
  }

  const char* closing = write ? "\nWrite flash code Complete.\n" : "\nRead flash code Complete.\n";
  ConsolePrint(closing, FALSE, kiv::ConsoleColor::kCurrent);
  LogMessage(closing);

  // A transfer cut short is incomplete whatever its last chunk did: a caller
  // that skips the read-back would otherwise validate a half-written image.
  if (stopped) {
    kiv::Trace("%s flash stopped at %#x of %#x on %#x\n", write ? "Write" : "Read", done, len, _hDev);
    return FALSE;
  }
  return result;
}

BOOL CMpFlow2::MP_ReadFlash(BYTE* buf, DWORD len) {
  return UsbTransfer(buf, nullptr, len, kUsbChunk, Mapping::kLinear);
}

BOOL CMpFlow2::MP_ReadFlashBank(BYTE* buf, DWORD len, BYTE bank) {
  // Any non-zero bank reads as bank 1, whereas MP_EraseFlashBank passes its number on as given.
  return UsbTransfer(buf, nullptr, len, kUsbBankChunk, bank != 0 ? Mapping::kBank1 : Mapping::kBank0);
}

BOOL CMpFlow2::MP_ReadFlashInterleaved(BYTE* buf, DWORD len) {
  return UsbTransfer(buf, nullptr, len, kUsbBankChunk, Mapping::kBank0);
}

BOOL CMpFlow2::MP_WriteFlash(const BYTE* buf, DWORD len) {
  return UsbTransfer(nullptr, buf, len, kUsbChunk, Mapping::kLinear);
}

BOOL CMpFlow2::MP_ReadFlashChunk(DWORD address, BYTE* buf, DWORD len) {
  for (int attempt = 0; attempt < kTransferAttempts; ++attempt) {
    if (g_pHubLib->QK_ReadFlash2(_hDev, static_cast<int>(address), buf, static_cast<int>(len))) return TRUE;
    // The pause follows the last failure too, so a chunk that never succeeds spends 10 * 128 =
    // 1280 ms in pauses before the transfer ends.
    kiv::Sleep(kRetryPauseMs);
  }
  kiv::Trace("QK_ReadFlash2 %#x+%#x on %#x failed\n", address, len, _hDev);
  return FALSE;
}

BOOL CMpFlow2::MP_WriteFlashChunk(DWORD address, const BYTE* buf, DWORD len) {
  // The library's prototype takes a plain pointer; it only reads the bytes.
  BYTE* bytes = const_cast<BYTE*>(buf);
  for (int attempt = 0; attempt < kTransferAttempts; ++attempt) {
    if (g_pHubLib->QK_WriteFlash2(_hDev, static_cast<int>(address), bytes, static_cast<int>(len))) return TRUE;
    kiv::Sleep(kRetryPauseMs);
  }
  kiv::Trace("QK_WriteFlash2 %#x+%#x on %#x failed\n", address, len, _hDev);
  return FALSE;
}

BOOL CMpFlow2::MP_EraseFlash() {
  const EraseSettings s = ReadEraseSettings();
  if (g_pHubLib->QK_EraseFlash2(_hDev, s.externalFlash ? 1 : 0, s.timeoutMs)) return TRUE;
  kiv::Sleep(kRetryPauseMs);
  return FALSE;
}

BOOL CMpFlow2::MP_EraseFlashBank(BYTE bank) {
  const EraseSettings s = ReadEraseSettings();
  // The bank number goes into the second byte of the argument that carries the external flash flag
  // in MP_EraseFlash: bank 1 gives 0x100, and bank 0 gives 0, the same value as MP_EraseFlash
  // without that flag.
  if (g_pHubLib->QK_EraseFlash2(_hDev, bank << 8, s.timeoutMs)) return TRUE;
  kiv::Sleep(kRetryPauseMs);
  return FALSE;
}

BOOL CMpFlow2::MP_ReadEfuse(BYTE* buf, int len) {
  for (int attempt = 0; attempt < kTransferAttempts; ++attempt) {
    if (g_pHubLib->QK_ReadEfuse(_hDev, 0, buf, len)) return TRUE;
    kiv::Sleep(kRetryPauseMs);
  }
  return FALSE;
}

BOOL CMpFlow2::MP_WriteEfuse(const BYTE* buf, BYTE len) {
  BYTE* bytes = const_cast<BYTE*>(buf);  // read only, as for the flash write
  for (int attempt = 0; attempt < kTransferAttempts; ++attempt) {
    if (g_pHubLib->QK_WriteEfuse(_hDev, 0, bytes, len)) return TRUE;
    kiv::Sleep(kRetryPauseMs);
  }
  return FALSE;
}

BOOL CMpFlow2::MP_HasNonZeroByte(const BYTE* buf, BYTE len) {
  return std::any_of(buf, buf + len, [](BYTE b) { return b != 0; }) ? TRUE : FALSE;
}

BOOL CMpFlow2::MP_IsEfuseSubset(const BYTE* current, const BYTE* image, BYTE len) {
  for (BYTE i = 0; i < len; ++i) {
    // The mask keeps the bits that current has and image lacks: 0x05 against 0x07 leaves 0, while
    // 0x09 against 0x07 leaves 0x08 and fails. Length 0 passes.
    if ((current[i] & ~image[i]) != 0) return FALSE;
  }
  return TRUE;
}

BOOL CMpFlow2::MP_OpenRomDevice(bool* wasInFlashCode) {
  if (wasInFlashCode != nullptr) *wasInFlashCode = false;
  if (!MP_OpenDevice()) return FALSE;
  if (wasInFlashCode != nullptr) {
    // The status has to be read before the reset below, which is meant to take the hub out of its
    // flash code. A failed read counts as not in flash code and does not end the open.
    kiv::HubStatus status;
    *wasInFlashCode = MP_ReadHubStatus(&status) && status.inFlashCode;
  }
  const BOOL reset = MP_MarkedResetToRomCode();
  if (!reset) return FALSE;
  return IsInRomCode();
}

BOOL CMpFlow2::MP_SM_FlashErase() {
  const EraseSettings s = ReadEraseSettings();
  const BOOL result = g_pHubLib->QK_SmbusEraseFlash2(_hDev, 0, s.timeoutMs, SmbusSlave());
  if (!result) kiv::Trace("MP_SM_FlashErase failed\n");
  return result;
}

BOOL CMpFlow2::SmbusUnit(DWORD address, BYTE* readBuf, const BYTE* writeBuf, DWORD len) {
  const BYTE slave = SmbusSlave();
  const bool write = writeBuf != nullptr;
  BYTE* bytes = write ? const_cast<BYTE*>(writeBuf) : readBuf;  // the write only reads its bytes
  auto move = [&](DWORD at, DWORD n) {
    const int addr = static_cast<int>(address + at);
    return write ? g_pHubLib->QK_SmbusWriteFlash2(_hDev, addr, bytes + at, static_cast<int>(n), slave)
                 : g_pHubLib->QK_SmbusReadFlash2(_hDev, addr, bytes + at, static_cast<int>(n), slave);
  };
  // A 256-byte unit gives 9 chunks of 27, which cover 243 bytes, and a rest of 13 at offset 243.
  // With len 27 the rest is a call of length 0 at offset 27, and its result is still what the
  // method returns.
  const DWORD chunks = len / kSmbusChunk;
  for (DWORD k = 0; k < chunks; ++k) {
    if (!move(k * kSmbusChunk, kSmbusChunk)) {
      kiv::Trace("MP_SM_FlashWriteUnit Write sub unit %#x failed\n", k);
      return FALSE;
    }
  }
  // The rest goes in one call, also when it is empty.
  return move(chunks * kSmbusChunk, len - chunks * kSmbusChunk);
}

BOOL CMpFlow2::MP_SM_FlashReadUnit(DWORD address, BYTE* buf, DWORD len) {
  return SmbusUnit(address, buf, nullptr, len);
}

BOOL CMpFlow2::MP_SM_FlashWriteUnit(DWORD address, const BYTE* buf, DWORD len) {
  return SmbusUnit(address, nullptr, buf, len);
}

void CMpFlow2::ShowSmbusProgress(bool write, int percent) {
  if (_pRightView != nullptr) {
    _pRightView->ShowProgress(write ? "Write Flash" : "Read Flash", percent);
    return;
  }
  ConsolePrint(
      write ? kiv::StrFormat("Write flash code %d%%.", percent) : kiv::StrFormat("Read flash code %d%%.", percent),
      TRUE, kiv::ConsoleColor::kCurrent);
}

// The loops report each unit by its start, so 1024 bytes show 0, 25, 50 and 75; this adds the
// closing 100.
void CMpFlow2::ShowSmbusEnd(bool write) {
  ShowSmbusProgress(write, 100);
  if (_pRightView == nullptr) {
    ConsolePrint(write ? "\nWrite flash code Complete.\n" : "\nRead flash code Complete.\n", FALSE,
                 kiv::ConsoleColor::kCurrent);
  }
}

BOOL CMpFlow2::MP_SM_FlashRead(DWORD address, BYTE* buf, DWORD len) {
  // Tested before anything moves, because the loop takes whole units only: 600 bytes would end
  // after 512. Length 0 passes and returns TRUE, unlike in MP_SM_FlashWrite.
  if (len % kSmbusUnit != 0) {
    const std::string text = kiv::StrFormat("Invalid data length %#x\n", len);
    if (_pRightView != nullptr) _pRightView->ShowFailMsg(text);
    kiv::TraceText(text);
    return FALSE;
  }
  const DWORD units = len / kSmbusUnit;
  for (DWORD u = 0; u < units; ++u) {
    if (!MP_SM_FlashReadUnit(address + kSmbusUnit * u, buf + kSmbusUnit * u, kSmbusUnit)) {
      const std::string text = kiv::StrFormat("MP_SM_FlashRead Read Unit %#x failed\n", u);
      if (_pRightView != nullptr) _pRightView->ShowFailMsg(text);
      kiv::TraceText(text);
      ConsolePrint(text, TRUE, kiv::ConsoleColor::kCurrent);
      return FALSE;
    }
    ShowSmbusProgress(false, Percent(u * kSmbusUnit, len));
  }
  ShowSmbusEnd(false);
  return TRUE;
}

BOOL CMpFlow2::MP_SM_FlashWrite(DWORD address, const BYTE* buf, DWORD len) {
  BOOL result = FALSE;
  const DWORD units = len / kSmbusUnit;
  for (DWORD u = 0; u < units; ++u) {
    result = MP_SM_FlashWriteUnit(address + kSmbusUnit * u, buf + kSmbusUnit * u, kSmbusUnit);
    if (!result) {
      kiv::Trace("MP_SM_FlashWrite Write Unit %#x failed\n", u);
      return FALSE;
    }
    ShowSmbusProgress(true, Percent(u * kSmbusUnit, len));
  }
  // For 600 bytes the loop has written 512, and the last 88 go to address + 512, which SmbusUnit
  // splits into 3 chunks of 27 and one of 7. With len 0 nothing is written and result is still
  // FALSE.
  const DWORD rest = len % kSmbusUnit;
  if (rest != 0) result = MP_SM_FlashWriteUnit(address + kSmbusUnit * units, buf + kSmbusUnit * units, rest);
  ShowSmbusEnd(true);
  return result;
}

BOOL CMpFlow2::MP_SM_Reset2Flash() { return g_pHubLib->QK_SmbusReset2Flash2(_hDev, SmbusSlave()); }

BOOL CMpFlow2::MP_SM_VdCmdEnable() { return g_pHubLib->QK_SmbusVdCmdEnable2(_hDev, 1, SmbusSlave()); }

BOOL CMpFlow2::MP_CheckCodeCRCValid(BYTE first, DWORD address, DWORD length, BYTE last) {
  BOOL result = FALSE;
  if (address != kCrcAreaA && address != kCrcAreaB) {
    kiv::Trace("---===---MP_CheckCodeCRCValid invalid address %#x\n", address);
  } else if (length != kCrcAreaLength) {
    kiv::Trace("---===---MP_CheckCodeCRCValid invalid data length %#x\n", length);
  } else {
    // The call must succeed and the status it delivers must be kCrcVerdictValid. Starting from 0
    // makes a call that leaves status alone count as not valid.
    BYTE status = 0;
    if (g_pHubLib->QK_SmbusCheckCodeCRCValid(_hDev, first, static_cast<int>(address), static_cast<int>(length), last,
                                             &status)) {
      kiv::Trace("CheckCodeCRCValid return %d\n", status);
      result = status == kCrcVerdictValid ? TRUE : FALSE;
    }
  }
  kiv::Trace("MP_CheckCodeCRCValid return %d\n", result);
  return result;
}
