// The USB flash update of one hub: prepare a copy of the image, set the hub's
// flash registers, erase as the hub's state asks, write, read back, validate,
// and reset the hub into its new flash code.
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "access/hublibexternaluse.h"
#include "config/logger.h"
#include "config/user_ini.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "programming/devflow.h"
#include "programming/zelthread.h"
#include "views/slot_pane.h"

namespace {

constexpr int kColorNone = 0;
constexpr int kColorRed = 1;
constexpr int kColorGreen = 2;

constexpr WORD kVendorNormal = 1;
constexpr WORD kVendorFlash = 3;
constexpr WORD kStatusBytes = 32;
constexpr int kSpiCmdReg = 0xD801;
constexpr int kFlashCtrlReg = 0xD800;
constexpr int kReg820 = 0xD820;
constexpr int kReg825 = 0xD825;
constexpr int kReg900 = 0xD900;
constexpr DWORD kRegisterSettleMs = 20;
constexpr BYTE kIspDownloadOldBin = 1;

struct UpdateSettings {
  bool containerId = false;
  bool genCrc = false;
  bool spiCmd = false;
};

UpdateSettings ReadUpdateSettings() {
  CUserIni* ini = GetUserIni();
  std::lock_guard<std::recursive_mutex> lock(ini->SettingsLock());
  UpdateSettings s;
  s.containerId = ini->m_iEnableRandomContainerID != 0;
  s.genCrc = ini->m_iEableGenCRCFw != 0;
  s.spiCmd = ini->m_iEableSPICmdBeforOperationFlash != 0;
  return s;
}

// Marks the slot as resetting for the coordinator, which then keeps the slot
// while the hub is off the bus under another identity.
class ResettingMark {
 public:
  explicit ResettingMark(CZelThread* record) : m_record(record) {
    if (m_record != nullptr) m_record->m_bResetting = 1;
  }
  ~ResettingMark() {
    if (m_record != nullptr) m_record->m_bResetting = 0;
  }
  ResettingMark(const ResettingMark&) = delete;
  ResettingMark& operator=(const ResettingMark&) = delete;

 private:
  CZelThread* m_record;
};

BYTE ByteAt(const BYTE* buf, DWORD len, DWORD i) { return buf != nullptr && i < len ? buf[i] : 0; }

// Bytes 9 and 10 of the vendor-info header: the version the hub reports
// once it runs the image. None when the image has no header.
constexpr int kHeaderVersionHigh = 9;
constexpr int kHeaderVersionLow = 10;

std::optional<WORD> ImageVersion(const BYTE* image, DWORD length) {
  const BYTE* header = CEepromConfigInfo::FindVendorInfoHeader(image, length);
  if (header == nullptr) return std::nullopt;
  return static_cast<WORD>(header[kHeaderVersionHigh] << 8 | header[kHeaderVersionLow]);
}

}  // namespace

BOOL CDevFlow::MP_VerifyFlash(const BYTE* image, DWORD length) {
  if (image == nullptr || !AllocDataBuffer(length) || m_pDataBck == nullptr) return FALSE;
  if (!MP_ReadFlash(m_pDataBck, length)) {
    if (_pRightView != nullptr) _pRightView->ShowFailMsg("ReadFlash Fail\n");
    ConsolePrint("ReadFlash Fail\n", FALSE, kColorRed);
    return FALSE;
  }
  if (std::memcmp(image, m_pDataBck, length) != 0) {
    if (_pRightView != nullptr) _pRightView->ShowFailMsg("CheckFlash Fail\n");
    ConsolePrint("CheckFlash Fail\n", FALSE, kColorRed);
    kiv::Trace("CheckFlash Fail----------Read--------------m_pDataBck[0]=%x, m_pDataBck[1]=%x, m_pDataBck[2]=%x\n",
               ByteAt(m_pDataBck, length, 0), ByteAt(m_pDataBck, length, 1), ByteAt(m_pDataBck, length, 2));
    kiv::Trace("CheckFlash Fail----------Source------------pBuf[0]=%x, pBuf[1]=%x, pBuf[2]=%x\n",
               ByteAt(image, length, 0), ByteAt(image, length, 1), ByteAt(image, length, 2));
    return FALSE;
  }
  if (_pRightView != nullptr) _pRightView->ShowMsg("CheckFlash Pass\n");
  ConsolePrint("CheckFlash Pass\n", FALSE, kColorGreen);
  return TRUE;
}

BOOL CDevFlow::MP_UpdateFlashUsb(BYTE* image, DWORD length, int /*level*/) {
  // A failure line: the console (red, or plain with red false) and the
  // pane's fail colour.
  const auto showFail = [&](const char* text, bool red) {
    ConsolePrint(text, FALSE, red ? kColorRed : kColorNone);
    if (_pRightView != nullptr) _pRightView->ShowFailMsg(text);
    kiv::TraceText(text);
  };
  const auto show = [&](const char* text, bool console) {
    if (console) ConsolePrint(text, FALSE, kColorNone);
    if (_pRightView != nullptr) _pRightView->ShowMsg(text);
    kiv::TraceText(text);
  };

  if (image == nullptr) {
    showFail("FW Data load fail\n", true);
    return FALSE;
  }

  // Each hub gets its own copy of the loaded image: the slot's buffer stays
  // as read from the file, so a failed insertion never programs the serial
  // number or container ID of the hub before.
  {
    std::vector<BYTE> fresh(image, image + length);
    m_WorkImage.swap(fresh);
  }
  BYTE* work = m_WorkImage.data();
  const UpdateSettings settings = ReadUpdateSettings();

  // A failed insertion is only its fail line, as for images without a
  // string table; a number that could not be stored ends the update, or the
  // next run would write it into another device.
  std::optional<std::string> sn;
  if (!TakeSerialNumber(&sn)) return FALSE;
  if (sn) InsertSerialNumber(work, length, *sn);
  if (settings.containerId) {
    ConsolePrint("add containerid\n", FALSE, kColorGreen);
    AddContainerId(work, length);
  }
  if (settings.genCrc && !InsertCrc(work, length)) return FALSE;

  const BOOL dual = IsDualBank(work, length);
  if (_pRightView != nullptr) _pRightView->ShowMsg(dual ? "FW bin file is dual BK.\r\n" : "FW bin file is single BK.\r\n");

  if (length > kMaxImageLength) {
    kiv::Trace("Fail3\n");
    if (_pRightView != nullptr) _pRightView->ShowFailMsg("Firmware binary length exceed 128K\n");
    return FALSE;
  }
  // Nothing to write: refuse before the hub is erased for it.
  if (length == 0) {
    showFail("FW Data load fail\n", true);
    return FALSE;
  }
  if (!AllocDataBuffer(length)) {
    kiv::Trace("Fail2\n");
    showFail("ClearHoldInfo Fail\n", true);
    return FALSE;
  }
  if (!MP_OpenDevice()) {
    if (_pRightView != nullptr) _pRightView->ShowFailMsg("Open Device Fail\n");
    return FALSE;
  }

  // From here on every end closes the hub; a failed reset has closed it
  // already.
  const auto end = [&](BOOL result) {
    if (_hDev != 0) MP_CloseDevice();
    return result;
  };

  g_pHubLib->QK_VdCmdEnable(_hDev, kVendorNormal);

  BYTE status[kStatusBytes] = {};
  if (!g_pHubLib->QK_HubStatus(_hDev, status, kStatusBytes)) {
    showFail("Get HubStatus fail!\n", false);
    return end(FALSE);
  }
  if (_pRightView != nullptr) {
    _pRightView->ShowMsg("Get HubStatus success!\n" +
                         kiv::StrFormat("status[0x0F]=0x%x,status[0x07]=0x%x\r\n", status[0x0F], status[0x07]));
  }

  // Flash registers; only the last write is tested.
  if (settings.spiCmd) {
    BYTE spi = 0xFF;
    if (!g_pHubLib->QK_ReadMem(_hDev, kSpiCmdReg, &spi, 1)) spi = 0xFF;
    spi = static_cast<BYTE>(spi | 0x01);
    g_pHubLib->QK_WriteMem(_hDev, kSpiCmdReg, &spi, 1);
    kiv::Trace("0xD801: %d\n", spi);
  }
  BYTE reg820[] = {0x01};
  BYTE reg825[] = {0x00, 0x01, 0x00, 0x00};
  BYTE reg900[] = {0x00};
  g_pHubLib->QK_WriteMem(_hDev, kReg820, reg820, sizeof reg820);
  g_pHubLib->QK_WriteMem(_hDev, kReg825, reg825, sizeof reg825);
  g_pHubLib->QK_WriteMem(_hDev, kReg900, reg900, sizeof reg900);
  BYTE ctrl = 0xFF;
  if (!g_pHubLib->QK_ReadMem(_hDev, kFlashCtrlReg, &ctrl, 1)) ctrl = 0xFF;
  ctrl = static_cast<BYTE>(ctrl | 0x01);
  const BOOL ctrlWritten = g_pHubLib->QK_WriteMem(_hDev, kFlashCtrlReg, &ctrl, 1);
  kiv::Sleep(kRegisterSettleMs);
  if (!ctrlWritten) {
    showFail("Write MEM Fail.\r\n", true);
    return end(FALSE);
  }

  const bool inFlashCode = (status[0x0F] & 0x02) != 0;
  const bool dualHub = (status[0x07] & 0x80) != 0;
  const BYTE runningBank = static_cast<BYTE>(status[0x07] & 0x01);
  bool hubDualOnFlash = false;
  // Set once the hub was switched from its flash code into its ROM code: a
  // failure from then on must not leave it there.
  bool leftFlashCode = false;
  const auto failInRom = [&]() {
    if (leftFlashCode && _hDev != 0) MP_ReturnToFlashCode("MP_UpdateFlashUsb");
    return end(FALSE);
  };

  // A single-bank hub, and a dual-bank one taking a single-bank image, take
  // the new image in ROM code.
  const auto resetToRom = [&]() {
    BOOL reset = FALSE;
    {
      ResettingMark mark(_pZelThread);
      reset = MP_ResetToRomCode();
    }
    if (!reset) {
      showFail("Reset Device fail.\r\n", true);
      return false;
    }
    if (!IsInRomCode()) {
      showFail("Reset To ROM Code Fail.\r\n", true);
      return false;
    }
    leftFlashCode = true;
    return true;
  };
  const auto eraseFailed = [&]() {
    showFail("Erase Flash Fail.\r\n", true);
    return failInRom();
  };

  if (inFlashCode && !dualHub) {
    show("Hub work on flash code and single BK.\r\n", true);
    if (!resetToRom()) return end(FALSE);
    show("Begin to download firmware to hub.\r\n", true);
    const BOOL mode = g_pHubLib->QK_SetFlashMode(_hDev, 0);
    kiv::Trace("SetFlashMode result: %d\n", mode);
    g_pHubLib->QK_VdCmdEnable(_hDev, kVendorFlash);
    const BOOL erased = MP_EraseFlashBank(0);
    g_pHubLib->QK_VdCmdEnable(_hDev, kVendorNormal);
    if (!erased) return eraseFailed();
  } else if (inFlashCode && !dual) {
    hubDualOnFlash = true;
    show("Hub work on dual BK, but FW bin is single BK.\r\n", false);
    if (!resetToRom()) return end(FALSE);
    g_pHubLib->QK_VdCmdEnable(_hDev, kVendorFlash);
    const BOOL erased = MP_EraseFlashBank(0);
    g_pHubLib->QK_VdCmdEnable(_hDev, kVendorNormal);
    if (!erased) return eraseFailed();
  } else if (inFlashCode) {
    hubDualOnFlash = true;
    show((status[0x07] & 0x01) != 0 ? "Hub work on flash code, dual BK 1.\r\n" : "Hub work on flash code, dual BK 0.\r\n",
         false);
    // The inactive bank; vendor mode 3 stays on into the write. Without a
    // read-back here, a failed erase must stop the run.
    g_pHubLib->QK_VdCmdEnable(_hDev, kVendorFlash);
    if (!MP_EraseFlashBank(1)) {
      g_pHubLib->QK_VdCmdEnable(_hDev, kVendorNormal);
      return eraseFailed();
    }
  } else {
    show("Hub work on rom code.\r\n", false);
    const BOOL mode = g_pHubLib->QK_SetFlashMode(_hDev, dual ? 1 : 0);
    kiv::Trace("SetFlashMode result: %d\n", mode);
    const BOOL erased = MP_EraseFlashBank(0);
    g_pHubLib->QK_VdCmdEnable(_hDev, kVendorNormal);
    if (!erased) return eraseFailed();
  }

  kiv::Trace("Start Update Flash\n");
  g_pHubLib->QK_VdCmdEnable(_hDev, kVendorFlash);
  kiv::Trace("Start Update Flash Set Vendor cmd Flash Enable: %d\n", kVendorFlash);
  const BOOL written = MP_WriteFlash(work, length);
  g_pHubLib->QK_VdCmdEnable(_hDev, kVendorNormal);
  kiv::Trace("End Update Flash Set Vendor Cmd Enable: %d\n", kVendorNormal);
  kiv::Trace("UpdateFlash result: %d\n", written);
  if (!written) {
    showFail("Update flash fail.\r\n", true);
    return failInRom();
  }

  // The bank that takes the image and runs it after the reset: the inactive
  // one when a dual-bank hub is updated in its flash code, else bank 0.
  const bool inactiveBank = inFlashCode && dualHub && dual;
  const BYTE writtenBank = inactiveBank ? static_cast<BYTE>(1 - runningBank) : 0;

  if (!dual) {
    if (!MP_VerifyFlash(work, length)) return failInRom();
  } else if (!hubDualOnFlash) {
    if (!MP_ReadFlashInterleaved(m_pDataBck, length)) {
      showFail("Rom Code ReadFlash Fail\n", true);
      return failInRom();
    }
    if (_pRightView != nullptr) _pRightView->ShowMsg("Rom Code ReadFlash Success\n");
    ConsolePrint("Rom Code ReadFlash Success\n", FALSE, kColorGreen);
    if (std::memcmp(work, m_pDataBck, length) != 0) {
      showFail("Rom Code CheckFlash Fail\n", true);
      return failInRom();
    }
    if (_pRightView != nullptr) _pRightView->ShowMsg("Rom Code CheckFlash Pass\n");
    ConsolePrint("Rom Code CheckFlash Pass\n", FALSE, kColorGreen);
  } else {
    // The running bank stays as it is; the bank just written is read back
    // through its own mapping before the hub may validate and boot it.
    const auto dropWrittenBank = [&]() {
      // A hub without validation would boot the pending bank at its next
      // reset: a bank that did not read back must not stay there.
      g_pHubLib->QK_VdCmdEnable(_hDev, kVendorFlash);
      if (!MP_EraseFlashBank(1)) kiv::Trace("MP_UpdateFlashUsb: erase of the unverified bank on %#x failed\n", _hDev);
      g_pHubLib->QK_VdCmdEnable(_hDev, kVendorNormal);
      return end(FALSE);
    };
    if (!AllocDataBuffer(length) || m_pDataBck == nullptr) {
      showFail("ClearHoldInfo Fail\n", true);
      return dropWrittenBank();
    }
    if (!MP_ReadFlashBank(m_pDataBck, length, writtenBank)) {
      showFail("ReadFlash Fail DB\n", true);
      return dropWrittenBank();
    }
    if (std::memcmp(work, m_pDataBck, length) != 0) {
      showFail("CheckFlash Fail\n", true);
      return dropWrittenBank();
    }
    if (_pRightView != nullptr) _pRightView->ShowMsg("CheckFlash Pass\n");
    ConsolePrint("CheckFlash Pass\n", FALSE, kColorGreen);
  }

  // One status read decides the validation: a failed read must not pass for
  // "no validation needed", or the hub would boot its old bank again.
  BYTE now[kStatusBytes] = {};
  if (!g_pHubLib->QK_HubStatus(_hDev, now, kStatusBytes)) {
    kiv::Trace("MP_UpdateFlashUsb: QK_HubStatus on %#x failed before the validation\n", _hDev);
    showFail("Get HubStatus fail!\n", false);
    return failInRom();
  }
  const bool runsFlashCode = (now[0x0F] & 0x02) != 0;
  const bool ispSupported = (now[0x0D] & 0x02) != 0;
  kiv::TraceText(ispSupported ? "Support ISP Validation\n" : "Do not Support ISP Validation\n");
  if (runsFlashCode && ispSupported) {
    const BOOL valid = g_pHubLib->QK_ISPValidation2(_hDev, kIspDownloadOldBin);
    kiv::Trace("ISP Validation DL oldbin: %d\n", kIspDownloadOldBin);
    kiv::Trace("ISP Validation result: %d\n", valid);
    if (!valid) {
      showFail("Authentication cmd fail.\r\n", true);
      // The hub rejected the image: leave it erased rather than holding it.
      g_pHubLib->QK_VdCmdEnable(_hDev, kVendorFlash);
      MP_EraseFlash();
      g_pHubLib->QK_VdCmdEnable(_hDev, kVendorNormal);
      return end(FALSE);
    }
    show("Authentication cmd Success.\r\n", true);
  }

  BOOL reset = FALSE;
  {
    ResettingMark mark(_pZelThread);
    reset = MP_ResetAndReopen(kResetToFlashCode);
  }
  kiv::Trace("Reset result: %d\n", reset);
  if (!reset) {
    showFail("Reset Device Fail!\r\n", true);
    return end(FALSE);
  }

  // The update holds only once the hub runs what was written: a hub that
  // rejected the image comes back in ROM code or on its old bank.
  RunningCode expected;
  expected.version = ImageVersion(work, length);
  if (dualHub) expected.bank = writtenBank;
  std::string notRunning;
  if (!MP_CheckRunningCode(expected, &notRunning)) {
    showFail(notRunning.c_str(), true);
    return end(FALSE);
  }
  if (_pRightView != nullptr) _pRightView->ShowMsg("Reset Device Success.\r\n");
  return end(TRUE);
}
