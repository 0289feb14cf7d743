#include "programming/mpflow.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "access/hublibexternaluse.h"
#include "access/port_watch.h"
#include "config/user_ini.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "programming/zelthread.h"
#include "views/slot_pane.h"

namespace {

// The library's speed codes: 1 marks a hub the programming opens skip (and
// the FT3 open wants); the preset is what a failed read leaves behind.
constexpr int kSpeedCodeSkipped = 1;
constexpr int kSpeedCodePreset = 3;

constexpr DWORD kOpenSettleMs = 1;
constexpr DWORD kAfterResetRetryMs = 128;
constexpr DWORD kRomResetWaitMs = 1000;
constexpr int kChipRevisionAddr = 0xDFFF;
constexpr int kHubAddrByte = 0xE052;
constexpr WORD kStatusBytes = kiv::kHubStatusBytes;
constexpr WORD kSmbusStatusBytes = 20;

struct ResetSettings {
  bool smbus = false;
  bool externalFlash = false;
  DWORD waitHubRemoveMs = 0;
};

ResetSettings ReadResetSettings() {
  CUserIni* ini = GetUserIni();
  std::lock_guard<std::recursive_mutex> lock(ini->SettingsLock());
  ResetSettings s;
  s.smbus = ini->m_iEnableSMBUS != 0;
  s.externalFlash = ini->m_iExternalFlash != 0;
  s.waitHubRemoveMs = ini->m_iWaitHubRemoveTime > 0 ? static_cast<DWORD>(ini->m_iWaitHubRemoveTime) : 0;
  return s;
}

}  // namespace

ResettingMark::ResettingMark(CZelThread* record) : m_record(record) {
  if (m_record == nullptr) return;
  m_before = m_record->m_bResetting.exchange(1);
}

ResettingMark::~ResettingMark() {
  if (m_record != nullptr) m_record->m_bResetting = m_before;
}

BOOL CMpFlow::MP_MarkedResetAndReopen(BYTE kind) {
  ResettingMark mark(_pZelThread);
  return MP_ResetAndReopen(kind);
}

BOOL CMpFlow::MP_MarkedResetToRomCode() {
  ResettingMark mark(_pZelThread);
  return MP_ResetToRomCode();
}

BYTE CMpFlow::SmbusSlave() {
  CUserIni* ini = GetUserIni();
  std::lock_guard<std::recursive_mutex> lock(ini->SettingsLock());
  return ini->m_bySMBusSlaveAddr;
}

DWORD CMpFlow::CurDevInst() const { return _pZelThread != nullptr ? _pZelThread->m_CurDevInst : 0; }

kiv::HubScanEnd CMpFlow::ScanIndices(int scanNo, std::vector<DWORD>& seen, bool traced,
                                     const std::function<bool(int index, int speed)>& matches) {
  if (scanNo > 0 && IsStopRequested()) return kiv::HubScanEnd::kStopped;
  int index = 0;
  for (;;) {
    _hDev = g_pHubLib->QK_Open(&index);
    if (_hDev == 0) return kiv::HubScanEnd::kMissed;
    seen.push_back(_hDev);
    if (traced) kiv::Trace("---===---QK_OpenZelHub index=%d, _hDev=%#x\n", index, _hDev);

    // Preset on every index: a hub whose speed read fails must not inherit
    // the code of the hub before it.
    int speed = kSpeedCodePreset;
    g_pHubLib->QK_Speed(_hDev, &speed);
    if (traced) kiv::Trace("---===---QK_OpenZelHub index=%d, usb_speed=%#x\n", index, static_cast<unsigned>(speed));

    if (matches(index, speed)) return kiv::HubScanEnd::kFound;

    ++index;
    MP_CloseDevice();
    if (index >= kMaxHubIndex) return kiv::HubScanEnd::kMissed;
    if (IsStopRequested()) return kiv::HubScanEnd::kStopped;
  }
}

BOOL CMpFlow::OpenByIndex(bool speed1, bool traced) {
  const DWORD wanted = CurDevInst();
  if (traced) kiv::Trace("---===---MP_OpenDevice() _pZelThread->m_CurDevInst=%#x\n", wanted);

  // The scan is repeated when it missed while the hub list changed under it
  // (a hub of another slot resetting); the traces are the first scan's.
  const kiv::HubScanEnd end = kiv::RepeatHubScan("MP_OpenDevice", [&](int scanNo, std::vector<DWORD>& seen) {
    const bool traceScan = traced && scanNo == 0;
    return ScanIndices(scanNo, seen, traceScan, [&](int index, int speed) {
      const bool speedFits = speed1 ? speed == kSpeedCodeSkipped : speed != kSpeedCodeSkipped;
      if (!speedFits || _hDev != wanted) return false;
      if (traceScan) kiv::Trace("---===---QK_OpenZelHub index=%d, device match return\n", index);
      return true;
    });
  });
  if (end != kiv::HubScanEnd::kFound) return FALSE;

  kiv::Sleep(kOpenSettleMs);
  if (!g_pHubLib->QK_VdCmdEnable(_hDev, 1)) {
    MP_CloseDevice();
    return FALSE;
  }
  if (traced) kiv::Trace("---===---MP_OpenDevice success devinst=%#x\n", _hDev);
  return TRUE;
}

BOOL CMpFlow::MP_OpenDevice() { return OpenByIndex(false, true); }

BOOL CMpFlow::MP_OpenDeviceSpeed1() { return OpenByIndex(true, false); }

BOOL CMpFlow::MP_OpenSmbusDevice() {
  // With a hub named by the slot record only that hub is ours: taking the
  // first hub that answers would program or report another slot's PD
  // controller.
  const DWORD wanted = CurDevInst();
  const BYTE slave = SmbusSlave();
  const kiv::HubScanEnd end = kiv::RepeatHubScan("MP_OpenSmbusDevice", [&](int scanNo, std::vector<DWORD>& seen) {
    return ScanIndices(scanNo, seen, false, [&](int, int) {
      return (wanted == 0 || _hDev == wanted) && g_pHubLib->QK_VdCmdEnable(_hDev, 1) &&
             g_pHubLib->QK_SmbusVdCmdEnable2(_hDev, 1, slave);
    });
  });
  if (end != kiv::HubScanEnd::kFound) return FALSE;
  kiv::Sleep(kOpenSettleMs);
  return TRUE;
}

void CMpFlow::MP_CloseDevice() {
  kiv::Trace("---===--- MP_CloseDevice devInst=%#x\n", _hDev);
  g_pHubLib->QK_Close(_hDev);
  _hDev = 0;
}

BOOL CMpFlow::MP_GetHubStatus(BYTE* buf, WORD len) { return g_pHubLib->QK_HubStatus(_hDev, buf, len); }

BOOL CMpFlow::MP_ReadHubStatus(kiv::HubStatus* status) {
  BYTE raw[kStatusBytes] = {};
  if (!MP_GetHubStatus(raw, kStatusBytes)) return FALSE;
  *status = kiv::DecodeHubStatus(raw);
  return TRUE;
}

BOOL CMpFlow::MP_GetFwVersion(WORD* version) {
  *version = 0;
  kiv::HubStatus status;
  if (!MP_ReadHubStatus(&status)) return FALSE;
  *version = status.version;
  return TRUE;
}

BOOL CMpFlow::MP_GetCurrentBank(WORD* bank) {
  *bank = 0;
  kiv::HubStatus status;
  if (!MP_ReadHubStatus(&status)) return FALSE;
  *bank = status.runningBank;
  return TRUE;
}

BOOL CMpFlow::MP_ReadChipRevision(BYTE* revision) {
  *revision = 0;
  // The byte picks the efuse half to burn, and a fuse cannot be cleared
  // again: two reads that agree, so one garbled transfer cannot pass for
  // another revision.
  BYTE value = 0;
  BYTE again = 0;
  if (!g_pHubLib->QK_ReadMem(_hDev, kChipRevisionAddr, &value, 1) ||
      !g_pHubLib->QK_ReadMem(_hDev, kChipRevisionAddr, &again, 1)) {
    kiv::Trace("QK_ReadMem %#x on %#x failed\n", kChipRevisionAddr, _hDev);
    return FALSE;
  }
  if (value != again) {
    kiv::Trace("QK_ReadMem %#x on %#x read %#x, then %#x\n", kChipRevisionAddr, _hDev, value, again);
    return FALSE;
  }
  *revision = value;
  return TRUE;
}

BOOL CMpFlow::MP_SmbusGetICStatus(BYTE* buf, WORD len) {
  return g_pHubLib->QK_SmbusGetICStatus2(_hDev, buf, len, SmbusSlave());
}

BOOL CMpFlow::MP_Reset(BYTE kind) {
  const ResetSettings s = ReadResetSettings();
  switch (kind) {
    case kResetSoftware:
      return g_pHubLib->QK_SWReset(_hDev);
    case kResetToRomCode:
      return g_pHubLib->QK_FWReset(_hDev, s.externalFlash ? 1 : 0);
    case kResetToFlashCode:
      return s.smbus ? g_pHubLib->QK_SmbusReset2Flash2(_hDev, SmbusSlave()) : g_pHubLib->QK_ResetCode11(_hDev);
    case kResetCode00:
      return g_pHubLib->QK_ResetCode00(_hDev);
    default:
      return FALSE;
  }
}

BOOL CMpFlow::MP_ResetRetry(BYTE kind) {
  BOOL result = FALSE;
  int attempts = 0;
  while (attempts < kResetAttempts) {
    if (IsStopRequested()) break;
    ++attempts;
    result = MP_Reset(kind);
    if (result) {
      kiv::Sleep(kAfterResetRetryMs);
      break;
    }
  }
  // After a reset the old handle is of no use: the hub must be found again.
  if (attempts > 0) MP_CloseDevice();
  return result;
}

bool CMpFlow::WaitWatchingPort(DWORD ms, kiv::ResetPortWatch* watch) {
  if (watch == nullptr) {
    kiv::Sleep(ms);
    return true;
  }
  for (DWORD waited = 0; waited < ms;) {
    const DWORD slice = std::min(kPortLookMs, ms - waited);
    kiv::Sleep(slice);
    waited += slice;
    watch->Look();
    if (watch->Removed()) return false;
  }
  return true;
}

BOOL CMpFlow::MP_ResetAndReopen(BYTE kind) {
  const ResetSettings s = ReadResetSettings();
  // The hub's port is watched from before the reset: a hub pulled out once
  // it was back is not waited for through every try.
  std::optional<kiv::ResetPortWatch> watch;
  if (_pZelThread != nullptr) {
    watch.emplace(_pZelThread->m_CurPntDevInst, _pZelThread->m_CurPortIndex, s.waitHubRemoveMs);
  }
  if (!MP_ResetRetry(kind)) return FALSE;

  const DWORD waitMs = kind == kResetToRomCode ? kRomResetWaitMs : s.waitHubRemoveMs;
  const BYTE slave = SmbusSlave();
  BOOL reopened = FALSE;
  bool removed = false;
  for (int tryNo = 0; tryNo < kReopenTries && !reopened && !removed; ++tryNo) {
    if (IsStopRequested()) break;
    removed = !WaitWatchingPort(waitMs, watch ? &*watch : nullptr);
    if (removed) break;

    if (s.smbus && CurDevInst() == 0) {
      // No hub named (a command line that chose none): the first hub that
      // accepts SMBus vendor commands, as the open itself takes it.
      if (MP_OpenSmbusDevice()) {
        if (_pZelThread != nullptr) _pZelThread->m_CurDevInst = _hDev;
        reopened = TRUE;
      }
      continue;
    }
    // Without a slot record there is no place to look for the hub.
    if (_pZelThread == nullptr) break;

    // The hub under test comes back on its parent's port; a reset into ROM
    // code gives it another device instance, so it is found by location.
    const DWORD h = g_pHubLib->QK_FindHubByLocation(_pZelThread->m_CurPntDevInst, _pZelThread->m_CurPortIndex);
    if (h == 0) continue;
    if (s.smbus && !g_pHubLib->QK_SmbusVdCmdEnable2(h, 1, slave)) {
      g_pHubLib->QK_Close(h);
      continue;
    }
    _hDev = h;
    _pZelThread->m_CurDevInst = h;
    reopened = TRUE;
  }

  // A hub that never came back is a failure: reporting the reset as good
  // would let the caller claim an update or erase on a hub that is gone.
  if (!reopened) {
    kiv::Trace("MP_ResetAndReopen kind %#x: hub at parent %#x port %d %s\n", kind,
               _pZelThread != nullptr ? _pZelThread->m_CurPntDevInst : 0,
               _pZelThread != nullptr ? _pZelThread->m_CurPortIndex : 0,
               removed ? "came back and left its port" : "did not return");
    return FALSE;
  }

  if (kind == kResetToFlashCode) {
    std::string line;
    if (s.smbus) {
      BYTE ic[kSmbusStatusBytes] = {};
      MP_SmbusGetICStatus(ic, kSmbusStatusBytes);
      line = kiv::StrFormat("Current FwVersion is (%d.%d)!\n", ic[3], ic[4]);
    } else {
      // An unreadable block shows version 0, as the zeroed block decodes.
      BYTE raw[kStatusBytes] = {};
      MP_GetHubStatus(raw, kStatusBytes);
      line = kiv::StrFormat("After Update Device FwVer:0x%04x\n",
                            static_cast<unsigned>(kiv::DecodeHubStatus(raw).version));
    }
    if (_pRightView != nullptr) _pRightView->ShowMsg(line);
  }
  return TRUE;
}

BOOL CMpFlow::MP_ResetToRomCode() {
  if (IsInRomCode()) return TRUE;
  return MP_ResetAndReopen(kResetToRomCode);
}

BOOL CMpFlow::MP_CheckRunningCode(const RunningCode& expected, std::string* failLine) {
  failLine->clear();
  // The verdict rests on these bytes: two reads that agree, so one garbled
  // transfer cannot pass a hub that runs something else.
  BYTE status[kStatusBytes] = {};
  BYTE again[kStatusBytes] = {};
  if (!MP_GetHubStatus(status, kStatusBytes) || !MP_GetHubStatus(again, kStatusBytes)) {
    kiv::Trace("QK_HubStatus on %#x failed after the reset\n", _hDev);
    *failLine = "Get HubStatus fail!\n";
    return FALSE;
  }
  if (const std::optional<int> at = kiv::FirstVerdictDifference(status, again)) {
    kiv::Trace("QK_HubStatus on %#x: byte %#x read %#x, then %#x\n", _hDev, *at, status[*at], again[*at]);
    *failLine = "Get HubStatus fail!\n";
    return FALSE;
  }
  const kiv::HubStatus decoded = kiv::DecodeHubStatus(status);
  if (!decoded.inFlashCode) {
    *failLine = "This hub is in rom code\n";
    return FALSE;
  }
  const WORD version = decoded.version;
  if (expected.version && version != *expected.version) {
    *failLine = kiv::StrFormat("Cur Hub Ver[%04X] is not Bin File Ver[%04X]\n", version, *expected.version);
    return FALSE;
  }
  const BYTE bank = decoded.runningBank;
  if (expected.bank && bank != *expected.bank) {
    *failLine = kiv::StrFormat("Hub runs bank %d, not the bank written (%d)\n", bank, *expected.bank);
    return FALSE;
  }
  return TRUE;
}

void CMpFlow::MP_ReturnToFlashCode(const char* action) {
  const BOOL back = MP_MarkedResetAndReopen(kResetToFlashCode);
  if (!back) {
    kiv::Trace("%s failed: the hub did not come back from the reset to flash code\n", action);
    return;
  }
  std::string line;
  if (!MP_CheckRunningCode({}, &line)) kiv::Trace("%s failed: after the reset to flash code: %s", action, line.c_str());
}

BOOL CMpFlow::MP_TakePage(BYTE* image, DWORD imageLen, DWORD address, BYTE page[kPageSize]) {
  const DWORD base = address & ~(kPageSize - 1);
  if (image == nullptr || base > imageLen || imageLen - base < kPageSize) return FALSE;
  std::memcpy(page, image + base, kPageSize);
  std::memset(image + base, 0xFF, kPageSize);
  return TRUE;
}

BOOL CMpFlow::MP_CopyPage(BYTE* image, DWORD imageLen, DWORD address, const BYTE page[kPageSize]) {
  const DWORD base = address & ~(kPageSize - 1);
  if (image == nullptr || base > imageLen || imageLen - base < kPageSize) return FALSE;
  std::memcpy(image + base, page, kPageSize);
  return TRUE;
}

BOOL CMpFlow::MP_ReadE052(BYTE* buf, WORD len) { return g_pHubLib->QK_ReadMem(_hDev, kHubAddrByte, buf, len); }

BOOL CMpFlow::MP_VdCmdEnable(WORD on) {
  g_pHubLib->QK_VdCmdEnable(_hDev, on);
  return TRUE;
}

BOOL CMpFlow::MP_SmbusCheckI2CMaster(BYTE value) {
  const BOOL result = g_pHubLib->QK_CheckI2CMaster(_hDev, value);
  kiv::Trace("SmbusCheckI2CMaster return %d\n", result);
  return result;
}
