// The USB flash update of one hub: prepare a copy of the image, set the hub's
// flash registers, erase as the hub's state asks, write, read back, validate,
// and reset the hub into its new flash code.
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "access/hub_status.h"
#include "access/hublibexternaluse.h"
#include "config/hub_image.h"
#include "config/logger.h"
#include "config/user_ini.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "programming/devflow.h"
#include "programming/zelthread.h"
#include "views/slot_pane.h"

namespace {

constexpr WORD kVendorNormal = 1;
constexpr WORD kVendorFlash = 3;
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

BYTE ByteAt(const BYTE* buf, DWORD len, DWORD i) { return buf != nullptr && i < len ? buf[i] : 0; }

// How the erase selects the flash mode before it.
enum class FlashMode { kUnchanged, kSingleBank, kByImage };
// How the written image is read back.
enum class ReadBack { kLinear, kInterleaved, kWrittenBank };

// The erase as the hub's state and the image ask: the first row whose
// conditions hold (an unset condition holds always).
struct EraseCase {
  bool inFlashCode;
  std::optional<bool> dualHub;
  std::optional<bool> dualImage;
  const char* line;         // shown before anything is done
  const char* lineOnBank1;  // instead of line when the hub runs bank 1; NULL: line
  bool lineOnConsole;
  bool resetsToRom;
  const char* afterResetLine;  // NULL: none
  FlashMode flashMode;
  bool vendorFlashForErase;    // vendor mode 3 for the erase
  BYTE bank;                   // the bank erased
  bool vendorFlashStaysOn;     // after a good erase, into the write
  bool writesInactiveBank;     // the image goes to the bank not running
  ReadBack dualImageReadBack;  // a single-bank image always reads back linearly
};

constexpr EraseCase kEraseCases[] = {
    {.inFlashCode = true,
     .dualHub = false,
     .dualImage = std::nullopt,
     .line = "Hub work on flash code and single BK.\r\n",
     .lineOnBank1 = nullptr,
     .lineOnConsole = true,
     .resetsToRom = true,
     .afterResetLine = "Begin to download firmware to hub.\r\n",
     .flashMode = FlashMode::kSingleBank,
     .vendorFlashForErase = true,
     .bank = 0,
     .vendorFlashStaysOn = false,
     .writesInactiveBank = false,
     .dualImageReadBack = ReadBack::kInterleaved},
    // A dual-bank hub taking a single-bank image takes it in ROM code.
    {.inFlashCode = true,
     .dualHub = true,
     .dualImage = false,
     .line = "Hub work on dual BK, but FW bin is single BK.\r\n",
     .lineOnBank1 = nullptr,
     .lineOnConsole = false,
     .resetsToRom = true,
     .afterResetLine = nullptr,
     .flashMode = FlashMode::kUnchanged,
     .vendorFlashForErase = true,
     .bank = 0,
     .vendorFlashStaysOn = false,
     .writesInactiveBank = false,
     .dualImageReadBack = ReadBack::kWrittenBank},
    // The inactive bank, while the hub runs the other; vendor mode 3 stays on
    // into the write.
    {.inFlashCode = true,
     .dualHub = true,
     .dualImage = true,
     .line = "Hub work on flash code, dual BK 0.\r\n",
     .lineOnBank1 = "Hub work on flash code, dual BK 1.\r\n",
     .lineOnConsole = false,
     .resetsToRom = false,
     .afterResetLine = nullptr,
     .flashMode = FlashMode::kUnchanged,
     .vendorFlashForErase = true,
     .bank = 1,
     .vendorFlashStaysOn = true,
     .writesInactiveBank = true,
     .dualImageReadBack = ReadBack::kWrittenBank},
    {.inFlashCode = false,
     .dualHub = std::nullopt,
     .dualImage = std::nullopt,
     .line = "Hub work on rom code.\r\n",
     .lineOnBank1 = nullptr,
     .lineOnConsole = false,
     .resetsToRom = false,
     .afterResetLine = nullptr,
     .flashMode = FlashMode::kByImage,
     .vendorFlashForErase = false,
     .bank = 0,
     .vendorFlashStaysOn = false,
     .writesInactiveBank = false,
     .dualImageReadBack = ReadBack::kInterleaved},
};

constexpr bool Holds(const std::optional<bool>& condition, bool value) { return !condition || *condition == value; }

constexpr const EraseCase* FindEraseCase(bool inFlashCode, bool dualHub, bool dualImage) {
  for (const EraseCase& row : kEraseCases) {
    if (row.inFlashCode == inFlashCode && Holds(row.dualHub, dualHub) && Holds(row.dualImage, dualImage)) return &row;
  }
  return nullptr;
}

constexpr bool EveryStateHasAnEraseCase() {
  for (const bool code : {false, true}) {
    for (const bool hub : {false, true}) {
      for (const bool image : {false, true}) {
        if (FindEraseCase(code, hub, image) == nullptr) return false;
      }
    }
  }
  return true;
}
static_assert(EveryStateHasAnEraseCase(), "every hub state and image kind selects an erase");
static_assert(FindEraseCase(true, true, true)->writesInactiveBank &&
                  !FindEraseCase(true, false, true)->writesInactiveBank &&
                  !FindEraseCase(false, true, true)->writesInactiveBank,
              "only a dual-bank hub in flash code with a dual-bank image keeps its running bank");
static_assert(
    [] {
      for (const EraseCase& row : kEraseCases) {
        if (row.vendorFlashStaysOn && !row.vendorFlashForErase) return false;
      }
      return true;
    }(),
    "vendor mode 3 stays on only where the erase set it");

}  // namespace

// What one update carries from step to step.
struct CDevFlow::UsbUpdate {
  BYTE* work = nullptr;
  DWORD length = 0;
  UpdateSettings settings;
  bool dualImage = false;
  kiv::HubStatus status;  // as the hub was opened
  const EraseCase* erase = nullptr;
  // Set once the hub was switched from its flash code into its ROM code: a
  // failure from then on must not leave it there.
  bool leftFlashCode = false;
  // The bank that takes the image and runs it after the reset.
  BYTE writtenBank = 0;
};

BOOL CDevFlow::MP_VerifyFlash(const BYTE* image, DWORD length) {
  if (image == nullptr || !AllocDataBuffer(length) || m_pDataBck.empty()) return FALSE;
  if (!MP_ReadFlash(m_pDataBck.data(), length)) {
    if (_pRightView != nullptr) _pRightView->ShowFailMsg("ReadFlash Fail\n");
    ConsolePrint("ReadFlash Fail\n", FALSE, kiv::ConsoleColor::kRed);
    return FALSE;
  }
  if (std::memcmp(image, m_pDataBck.data(), length) != 0) {
    if (_pRightView != nullptr) _pRightView->ShowFailMsg("CheckFlash Fail\n");
    ConsolePrint("CheckFlash Fail\n", FALSE, kiv::ConsoleColor::kRed);
    kiv::Trace("CheckFlash Fail----------Read--------------m_pDataBck[0]=%x, m_pDataBck[1]=%x, m_pDataBck[2]=%x\n",
               ByteAt(m_pDataBck.data(), length, 0), ByteAt(m_pDataBck.data(), length, 1),
               ByteAt(m_pDataBck.data(), length, 2));
    kiv::Trace("CheckFlash Fail----------Source------------pBuf[0]=%x, pBuf[1]=%x, pBuf[2]=%x\n",
               ByteAt(image, length, 0), ByteAt(image, length, 1), ByteAt(image, length, 2));
    return FALSE;
  }
  if (_pRightView != nullptr) _pRightView->ShowMsg("CheckFlash Pass\n");
  ConsolePrint("CheckFlash Pass\n", FALSE, kiv::ConsoleColor::kGreen);
  return TRUE;
}

BOOL CDevFlow::MP_UpdateFlashUsb(BYTE* image, DWORD length, int /*level*/) {
  UsbUpdate u;
  u.length = length;
  if (!UsbUpdatePrepare(image, u)) return FALSE;
  if (!MP_OpenDevice()) {
    if (_pRightView != nullptr) _pRightView->ShowFailMsg("Open Device Fail\n");
    return FALSE;
  }
  // From here on every end closes the hub; a failed reset has closed it
  // already.
  const BOOL result = UsbUpdateOpenAndSetRegisters(u) && UsbUpdateErase(u) && UsbUpdateWrite(u) &&
                      UsbUpdateReadBack(u) && UsbUpdateValidate(u) && UsbUpdateResetAndCheck(u);
  if (_hDev != 0) MP_CloseDevice();
  return result;
}

// A failure line: the console (red, or plain with red false) and the pane's
// fail colour.
void CDevFlow::UsbUpdateFail(const char* text, bool red) {
  ConsolePrint(text, FALSE, red ? kiv::ConsoleColor::kRed : kiv::ConsoleColor::kCurrent);
  if (_pRightView != nullptr) _pRightView->ShowFailMsg(text);
  kiv::TraceText(text);
}

void CDevFlow::UsbUpdateLine(const char* text, bool console) {
  if (console) ConsolePrint(text, FALSE, kiv::ConsoleColor::kCurrent);
  if (_pRightView != nullptr) _pRightView->ShowMsg(text);
  kiv::TraceText(text);
}

BOOL CDevFlow::UsbUpdateFailInRom(UsbUpdate& u) {
  if (u.leftFlashCode && _hDev != 0) MP_ReturnToFlashCode("MP_UpdateFlashUsb");
  return FALSE;
}

BOOL CDevFlow::UsbUpdatePrepare(BYTE* image, UsbUpdate& u) {
  if (image == nullptr) {
    UsbUpdateFail("FW Data load fail\n", true);
    return FALSE;
  }
  // Bytes that cannot be firmware are refused before a serial number is
  // taken for them or the hub is touched: written, they would leave it in
  // its ROM code. An empty or oversize image keeps its own end below.
  if (u.length > 0 && u.length <= kMaxImageLength) {
    if (const std::optional<std::string> problem = kiv::FirmwareImageProblem(image, u.length)) {
      UsbUpdateFail("FW Data load fail\n", true);
      const std::string name = m_strImagePath.empty() ? std::string("the image") : m_strImagePath;
      // Plain on the console: KIV.log keeps the line above.
      UsbUpdateFail((name + ": not a firmware image: " + *problem + "\n").c_str(), false);
      return FALSE;
    }
  }

  // Each hub gets its own copy of the loaded image: the slot's buffer stays
  // as read from the file, so a failed insertion never programs the serial
  // number or container ID of the hub before.
  {
    std::vector<BYTE> fresh(image, image + u.length);
    m_WorkImage.swap(fresh);
  }
  u.work = m_WorkImage.data();
  u.settings = ReadUpdateSettings();

  // A failed insertion is only its fail line, as for images without a
  // string table; a number that could not be stored ends the update, or the
  // next run would write it into another device.
  std::optional<std::string> sn;
  if (!TakeSerialNumber(&sn)) return FALSE;
  if (sn) InsertSerialNumber(u.work, u.length, *sn);
  if (u.settings.containerId) {
    ConsolePrint("add containerid\n", FALSE, kiv::ConsoleColor::kGreen);
    AddContainerId(u.work, u.length);
  }
  if (u.settings.genCrc && !InsertCrc(u.work, u.length)) return FALSE;

  u.dualImage = IsDualBank(u.work, u.length) != FALSE;
  if (_pRightView != nullptr) {
    _pRightView->ShowMsg(u.dualImage ? "FW bin file is dual BK.\r\n" : "FW bin file is single BK.\r\n");
  }

  if (u.length > kMaxImageLength) {
    kiv::Trace("Fail3\n");
    if (_pRightView != nullptr) _pRightView->ShowFailMsg("Firmware binary length exceed 128K\n");
    return FALSE;
  }
  // Nothing to write: refuse before the hub is erased for it.
  if (u.length == 0) {
    UsbUpdateFail("FW Data load fail\n", true);
    return FALSE;
  }
  if (!AllocDataBuffer(u.length)) {
    kiv::Trace("Fail2\n");
    UsbUpdateFail("ClearHoldInfo Fail\n", true);
    return FALSE;
  }
  return TRUE;
}

BOOL CDevFlow::UsbUpdateOpenAndSetRegisters(UsbUpdate& u) {
  g_pHubLib->QK_VdCmdEnable(_hDev, kVendorNormal);

  if (!MP_ReadHubStatus(&u.status)) {
    UsbUpdateFail("Get HubStatus fail!\n", false);
    return FALSE;
  }
  if (_pRightView != nullptr) {
    _pRightView->ShowMsg("Get HubStatus success!\n" + kiv::StrFormat("status[0x0F]=0x%x,status[0x07]=0x%x\r\n",
                                                                     u.status.codeByte, u.status.bankByte));
  }

  // Flash registers; only the last write is tested.
  if (u.settings.spiCmd) {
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
    UsbUpdateFail("Write MEM Fail.\r\n", true);
    return FALSE;
  }
  return TRUE;
}

BOOL CDevFlow::UsbUpdateResetToRom(UsbUpdate& u) {
  const BOOL reset = MP_MarkedResetToRomCode();
  if (!reset) {
    UsbUpdateFail("Reset Device fail.\r\n", true);
    return FALSE;
  }
  if (!IsInRomCode()) {
    UsbUpdateFail("Reset To ROM Code Fail.\r\n", true);
    return FALSE;
  }
  u.leftFlashCode = true;
  return TRUE;
}

BOOL CDevFlow::UsbUpdateErase(UsbUpdate& u) {
  u.erase = FindEraseCase(u.status.inFlashCode, u.status.dualBankHub, u.dualImage);
  if (u.erase == nullptr) return FALSE;  // none: the table covers every state
  const EraseCase& row = *u.erase;
  const bool onBank1 = u.status.runningBank != 0;
  UsbUpdateLine(onBank1 && row.lineOnBank1 != nullptr ? row.lineOnBank1 : row.line, row.lineOnConsole);
  if (row.resetsToRom && !UsbUpdateResetToRom(u)) return FALSE;
  if (row.afterResetLine != nullptr) UsbUpdateLine(row.afterResetLine, true);
  if (row.flashMode != FlashMode::kUnchanged) {
    const int mode = row.flashMode == FlashMode::kByImage && u.dualImage ? 1 : 0;
    const BOOL set = g_pHubLib->QK_SetFlashMode(_hDev, mode);
    kiv::Trace("SetFlashMode result: %d\n", set);
  }
  if (row.vendorFlashForErase) g_pHubLib->QK_VdCmdEnable(_hDev, kVendorFlash);
  const BOOL erased = MP_EraseFlashBank(row.bank);
  // Without a read-back before the write, a failed erase must stop the run.
  if (!erased || !row.vendorFlashStaysOn) g_pHubLib->QK_VdCmdEnable(_hDev, kVendorNormal);
  if (!erased) {
    UsbUpdateFail("Erase Flash Fail.\r\n", true);
    return UsbUpdateFailInRom(u);
  }
  u.writtenBank = row.writesInactiveBank ? static_cast<BYTE>(1 - u.status.runningBank) : 0;
  return TRUE;
}

BOOL CDevFlow::UsbUpdateWrite(UsbUpdate& u) {
  kiv::Trace("Start Update Flash\n");
  g_pHubLib->QK_VdCmdEnable(_hDev, kVendorFlash);
  kiv::Trace("Start Update Flash Set Vendor cmd Flash Enable: %d\n", kVendorFlash);
  const BOOL written = MP_WriteFlash(u.work, u.length);
  g_pHubLib->QK_VdCmdEnable(_hDev, kVendorNormal);
  kiv::Trace("End Update Flash Set Vendor Cmd Enable: %d\n", kVendorNormal);
  kiv::Trace("UpdateFlash result: %d\n", written);
  if (!written) {
    UsbUpdateFail("Update flash fail.\r\n", true);
    return UsbUpdateFailInRom(u);
  }
  return TRUE;
}

BOOL CDevFlow::UsbUpdateReadBack(UsbUpdate& u) {
  const ReadBack how = u.dualImage ? u.erase->dualImageReadBack : ReadBack::kLinear;
  switch (how) {
    case ReadBack::kLinear:
      if (!MP_VerifyFlash(u.work, u.length)) return UsbUpdateFailInRom(u);
      return TRUE;

    case ReadBack::kInterleaved:
      if (!MP_ReadFlashInterleaved(m_pDataBck.data(), u.length)) {
        UsbUpdateFail("Rom Code ReadFlash Fail\n", true);
        return UsbUpdateFailInRom(u);
      }
      if (_pRightView != nullptr) _pRightView->ShowMsg("Rom Code ReadFlash Success\n");
      ConsolePrint("Rom Code ReadFlash Success\n", FALSE, kiv::ConsoleColor::kGreen);
      if (std::memcmp(u.work, m_pDataBck.data(), u.length) != 0) {
        UsbUpdateFail("Rom Code CheckFlash Fail\n", true);
        return UsbUpdateFailInRom(u);
      }
      if (_pRightView != nullptr) _pRightView->ShowMsg("Rom Code CheckFlash Pass\n");
      ConsolePrint("Rom Code CheckFlash Pass\n", FALSE, kiv::ConsoleColor::kGreen);
      return TRUE;

    case ReadBack::kWrittenBank: {
      // The running bank stays as it is; the bank just written is read back
      // through its own mapping before the hub may validate and boot it.
      const auto dropWrittenBank = [&]() {
        // A hub without validation would boot the pending bank at its next
        // reset: a bank that did not read back must not stay there.
        g_pHubLib->QK_VdCmdEnable(_hDev, kVendorFlash);
        if (!MP_EraseFlashBank(1)) kiv::Trace("MP_UpdateFlashUsb: erase of the unverified bank on %#x failed\n", _hDev);
        g_pHubLib->QK_VdCmdEnable(_hDev, kVendorNormal);
        return FALSE;
      };
      if (!AllocDataBuffer(u.length) || m_pDataBck.empty()) {
        UsbUpdateFail("ClearHoldInfo Fail\n", true);
        return dropWrittenBank();
      }
      if (!MP_ReadFlashBank(m_pDataBck.data(), u.length, u.writtenBank)) {
        UsbUpdateFail("ReadFlash Fail DB\n", true);
        return dropWrittenBank();
      }
      if (std::memcmp(u.work, m_pDataBck.data(), u.length) != 0) {
        UsbUpdateFail("CheckFlash Fail\n", true);
        return dropWrittenBank();
      }
      if (_pRightView != nullptr) _pRightView->ShowMsg("CheckFlash Pass\n");
      ConsolePrint("CheckFlash Pass\n", FALSE, kiv::ConsoleColor::kGreen);
      return TRUE;
    }
  }
  return FALSE;
}

BOOL CDevFlow::UsbUpdateValidate(UsbUpdate& u) {
  // One status read decides the validation: a failed read must not pass for
  // "no validation needed", or the hub would boot its old bank again.
  kiv::HubStatus now;
  if (!MP_ReadHubStatus(&now)) {
    kiv::Trace("MP_UpdateFlashUsb: QK_HubStatus on %#x failed before the validation\n", _hDev);
    UsbUpdateFail("Get HubStatus fail!\n", false);
    return UsbUpdateFailInRom(u);
  }
  kiv::TraceText(now.ispValidation ? "Support ISP Validation\n" : "Do not Support ISP Validation\n");
  if (!now.inFlashCode || !now.ispValidation) return TRUE;

  const BOOL valid = g_pHubLib->QK_ISPValidation2(_hDev, kIspDownloadOldBin);
  kiv::Trace("ISP Validation DL oldbin: %d\n", kIspDownloadOldBin);
  kiv::Trace("ISP Validation result: %d\n", valid);
  if (!valid) {
    UsbUpdateFail("Authentication cmd fail.\r\n", true);
    // The hub rejected the image: leave it erased rather than holding it.
    g_pHubLib->QK_VdCmdEnable(_hDev, kVendorFlash);
    MP_EraseFlash();
    g_pHubLib->QK_VdCmdEnable(_hDev, kVendorNormal);
    return FALSE;
  }
  UsbUpdateLine("Authentication cmd Success.\r\n", true);
  return TRUE;
}

BOOL CDevFlow::UsbUpdateResetAndCheck(UsbUpdate& u) {
  const BOOL reset = MP_MarkedResetAndReopen(kResetToFlashCode);
  kiv::Trace("Reset result: %d\n", reset);
  if (!reset) {
    UsbUpdateFail("Reset Device Fail!\r\n", true);
    return FALSE;
  }

  // The update holds only once the hub runs what was written: a hub that
  // rejected the image comes back in ROM code or on its old bank.
  RunningCode expected;
  expected.version = kiv::DecodeHubImage(u.work, u.length).headerVersion;
  if (u.status.dualBankHub) expected.bank = u.writtenBank;
  std::string notRunning;
  if (!MP_CheckRunningCode(expected, &notRunning)) {
    UsbUpdateFail(notRunning.c_str(), true);
    return FALSE;
  }
  if (_pRightView != nullptr) _pRightView->ShowMsg("Reset Device Success.\r\n");
  return TRUE;
}
