// The PD controller behind the hub, reached over SMBus: its running version,
// and the update of its flash. The update writes the new image into the code
// area that does not run and reads it back, zeroes the marker of the running
// area (read back too) so the next start picks the new one, and restarts the
// PD controller into flash code.
#include "programming/devflow.h"

#include <algorithm>
#include <string>
#include <vector>

#include "access/hublibexternaluse.h"
#include "config/logger.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "programming/devflow_shared.h"
#include "programming/zelthread.h"
#include "views/slot_pane.h"

namespace {

constexpr int kStatusRunning = 0;   // 0: ROM code
constexpr int kStatusVersionMajor = 3;
constexpr int kStatusVersionMinor = 4;
constexpr int kStatusCodePlace = 14;  // in units of 8 KiB

// Two code areas of 128 KiB; the running one is at 0 or 16 units.
constexpr DWORD kCodePlaceUnit = 8192;
constexpr BYTE kCodePlaceAreaCount = 16;
constexpr DWORD kMarkerOfOtherArea = 0x27EF0;
constexpr DWORD kMarkerBytes = 2;

constexpr int kTagVersionMajor = 9;   // in the 16 bytes before the tag
constexpr int kTagVersionMinor = 10;

// Vendor-command states of the PD controller around a flash write.
constexpr WORD kVendorFlashWrite = 3;
constexpr WORD kVendorNormal = 1;

constexpr DWORD kAfterSmbusUpdateResetMs = 1000;

void ReportOpenFail(CRightView* view) {
  ShowFail(view, "Open DeviceEx Fail\n");
  kiv::TraceText("Fail1\n");
  ConsolePrint("\nKIV Tool Command Line SMBus Open DeviceEx Fail!\n", FALSE, kiv::ConsoleColor::kRed);
}

std::string RunningVersionLine(const BYTE status[kIcStatusBytes]) {
  return kiv::StrFormat("Current FwVersion is (%d.%d)!\n", status[kStatusVersionMajor], status[kStatusVersionMinor]);
}

}  // namespace

BOOL CDevFlow::MP_SmbusShowVersion() {
  if (!MP_OpenSmbusDevice()) {
    ReportOpenFail(_pRightView);
    MP_CloseDevice();
    return FALSE;
  }
  BYTE status[kIcStatusBytes] = {};
  const BOOL result = MP_SmbusGetICStatus(status, kIcStatusBytes);
  ShowPlain(_pRightView, RunningVersionLine(status));
  MP_CloseDevice();
  return result;
}

BOOL CDevFlow::MP_UpdateFlashSmbus(const BYTE* image, DWORD length) {
  // An area is 128 KiB: a longer image would run into the running area or
  // past the flash, and an empty one would leave the PD controller with no
  // valid area once the running one's marker is zeroed.
  if (image == nullptr || length == 0) {
    ShowFail(_pRightView, "Please select bin file\n");
    ConsolePrint("Please select bin file\n", FALSE, kiv::ConsoleColor::kRed);
    return FALSE;
  }
  if (length > kMaxImageLength) {
    ShowFail(_pRightView, "Firmware binary length exceed 128K\n");
    ConsolePrint("Firmware binary length exceed 128K\n", FALSE, kiv::ConsoleColor::kRed);
    return FALSE;
  }

  // Every failure after the open ends at the one close below.
  const BOOL result = [this, image, length]() -> BOOL {
    if (!MP_OpenSmbusDevice()) {
      ReportOpenFail(_pRightView);
      return FALSE;
    }

    // Without the status the running area is unknown: writing blindly could
    // overwrite the firmware that runs and leave the PD controller with none.
    BYTE status[kIcStatusBytes] = {};
    if (!MP_SmbusGetICStatus(status, kIcStatusBytes)) {
      kiv::Trace("MP_UpdateFlashSmbus: IC status of the PD controller at %#x behind %#x failed\n", SmbusSlave(), _hDev);
      ShowFail(_pRightView, "SMBus Get IC status Fail!\n");
      ConsolePrint("\nKIV Tool Command Line SMBus Get IC status Fail!\n", FALSE, kiv::ConsoleColor::kRed);
      return FALSE;
    }
    if (status[kStatusRunning] == 0) {
      const std::string text = "SMBus update FW error the device in a state of ROM code \n";
      ConsolePrint(text, FALSE, kiv::ConsoleColor::kCurrent);
      ShowFail(_pRightView, text);
      kiv::TraceText(text);
      return FALSE;
    }
    const BYTE place = status[kStatusCodePlace];
    if (place != 0 && place != kCodePlaceAreaCount) {
      // Neither area start: no address would spare the running firmware.
      kiv::Trace("MP_UpdateFlashSmbus: running code at unit %d is no area start\n", place);
      ShowFail(_pRightView, "SMBus Get IC status Fail!\n");
      ConsolePrint("\nKIV Tool Command Line SMBus Get IC status Fail!\n", FALSE, kiv::ConsoleColor::kRed);
      return FALSE;
    }
    const DWORD target = static_cast<DWORD>(kCodePlaceAreaCount - place) * kCodePlaceUnit;

    const BYTE* tag = FindTag(image, length);
    const BYTE* tagHeader = FindTagHeader(image, length);
    if (tag != nullptr && tagHeader != nullptr && tag[0] == 0x55 && tag[1] == 0xAA) {
      const int major = tagHeader[kTagVersionMajor];
      const int minor = tagHeader[kTagVersionMinor];
      ShowPlain(_pRightView, kiv::StrFormat("Bin file version is (%d.%d)!\n", major, minor));
      kiv::Trace("dwTagAddr=%#x\n", static_cast<unsigned>(tag - image));
      kiv::Trace("Current Bin Version is (%d.%d)!\n", major, minor);
    }
    ShowPlain(_pRightView, RunningVersionLine(status));

    const BYTE slave = SmbusSlave();
    g_pHubLib->QK_SmbusVdCmdEnable2(_hDev, kVendorFlashWrite, slave);
    const BOOL written = MP_SM_FlashWrite(target, image, length);
    g_pHubLib->QK_SmbusVdCmdEnable2(_hDev, kVendorNormal, slave);
    if (!written) return SmbusWriteFail();
    // A transfer can report success and store other bytes: the new area must
    // read back as the image before the running one gives way to it.
    if (!SmbusFlashMatches(target, image, length)) return FALSE;

    // Zeroing the running area's marker is what makes the next start take
    // the new area: a failure here would keep the old firmware selected.
    const DWORD marker = kMarkerOfOtherArea - target;
    const BYTE zeros[kMarkerBytes] = {0, 0};
    g_pHubLib->QK_SmbusVdCmdEnable2(_hDev, kVendorFlashWrite, slave);
    const BOOL unmarked = MP_SM_FlashWriteUnit(marker, zeros, kMarkerBytes);
    g_pHubLib->QK_SmbusVdCmdEnable2(_hDev, kVendorNormal, slave);
    if (!unmarked) {
      kiv::Trace("MP_UpdateFlashSmbus: marker at %#x not zeroed\n", marker);
      return SmbusWriteFail();
    }
    if (!SmbusFlashMatches(marker, zeros, kMarkerBytes)) return FALSE;

    const BOOL reset = MP_MarkedResetAndReopen(kResetToFlashCode);
    kiv::Sleep(kAfterSmbusUpdateResetMs);
    if (!reset) {
      ShowFail(_pRightView, "Reset Device to Flash Code Fail\n");
      return FALSE;
    }
    return TRUE;
  }();

  MP_CloseDevice();
  return result;
}

BOOL CDevFlow::SmbusWriteFail() {
  ShowFail(_pRightView, "Write Flash Fail\n");
  ConsolePrint("KIV Tool Command Line SMBus Write Flash Fail\n", FALSE, kiv::ConsoleColor::kRed);
  return FALSE;
}

BOOL CDevFlow::SmbusFlashMatches(DWORD address, const BYTE* wanted, DWORD length) {
  std::vector<BYTE> back(length, 0);
  // Whole units with the read's progress; the rest of a unit in one more.
  const DWORD whole = length - length % kSmbusUnit;
  const BOOL read = (whole == 0 || MP_SM_FlashRead(address, back.data(), whole)) &&
                    (whole == length || MP_SM_FlashReadUnit(address + whole, back.data() + whole, length - whole));
  if (!read) {
    kiv::Trace("MP_UpdateFlashSmbus: read-back of %#x bytes at %#x failed\n", length, address);
    ShowFail(_pRightView, "ReadFlash Fail\n");
    ConsolePrint("KIV Tool Command Line SMBus ReadFlash Fail\n", FALSE, kiv::ConsoleColor::kRed);
    return FALSE;
  }
  const auto differs = std::mismatch(wanted, wanted + length, back.begin());
  if (differs.first != wanted + length) {
    const DWORD at = static_cast<DWORD>(differs.first - wanted);
    kiv::Trace("MP_UpdateFlashSmbus: flash at %#x reads %#x, not %#x\n", address + at, back[at], wanted[at]);
    ShowFail(_pRightView, "CheckFlash Fail\n");
    ConsolePrint("KIV Tool Command Line SMBus CheckFlash Fail\n", FALSE, kiv::ConsoleColor::kRed);
    return FALSE;
  }
  return TRUE;
}
