// The efuse step of the per-hub test and the command line: write an empty
// efuse from its image file and confirm it, or only compare it with the file.
#include "programming/devflow.h"

#include <cstring>
#include <mutex>
#include <span>
#include <string>

#include "config/logger.h"
#include "config/user_ini.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "programming/devflow_shared.h"
#include "programming/zelthread.h"
#include "views/slot_pane.h"

namespace {

constexpr int kEfuseBytes = CDevFlow::kEfuseBytes;
// Chips above this revision take the second half of the usual file.
constexpr BYTE kLastFirstHalfRevision = 3;

constexpr DWORD kAfterResetMs = 1000;
constexpr DWORD kAfterResetTopLevelMs = 2000;

struct EfuseSettings {
  bool checkOnly = false;
  bool reUpdate = false;
  // The 40-byte file form. The dialog's "Enable New Len" box shows this
  // setting and its Save stores it, so the slot threads never read a control
  // and the command line follows the same stored choice.
  bool newLength = false;
};

EfuseSettings ReadEfuseSettings() {
  CUserIni* ini = GetUserIni();
  std::lock_guard<std::recursive_mutex> lock(ini->SettingsLock());
  EfuseSettings s;
  s.checkOnly = ini->m_iCheckEFUSE != 0;
  s.reUpdate = ini->m_iEFUSEReUpdateEnable != 0;
  s.newLength = ini->m_iCheckEfuseNewLength != 0;
  return s;
}

// "Flash Or Efuse Level1" to "Level3"; 0 (nothing) for any other level.
int ChildStep(int childLevel) {
  CUserIni* ini = GetUserIni();
  std::lock_guard<std::recursive_mutex> lock(ini->SettingsLock());
  switch (childLevel) {
    case 1:
      return ini->m_iFlashOrEfuseLevel1;
    case 2:
      return ini->m_iFlashOrEfuseLevel2;
    case 3:
      return ini->m_iFlashOrEfuseLevel3;
    default:
      return 0;
  }
}

// The 40 efuse bytes of the usual file for a chip revision.
const BYTE* HalfForRevision(const BYTE* image, BYTE revision) {
  return revision > kLastFirstHalfRevision ? image + kEfuseBytes : image;
}

}  // namespace

BOOL CDevFlow::MP_EfuseTree(HubDev hub, int level) {
  // Children first, so the record ends on the hub itself.
  if (level + 1 <= kDeepestLevel) {
    for (const HubDev& child : hub.childHubDevs) {
      const int step = ChildStep(level + 1);
      BOOL ok = TRUE;
      if (step == kChildFlash) {
        ok = MP_FlashTree(child, level + 1);
      } else if (step == kChildEfuse) {
        ok = MP_EfuseTree(child, level + 1);
      }
      if (!ok) return FALSE;
    }
  }

  std::span<const BYTE> efuse;
  if (level >= 0 && level <= kDeepestLevel) efuse = m_Buf[EfBufferSlot(level)].View();
  const BYTE* image = efuse.data();
  const int length = static_cast<int>(efuse.size());

  if (_pZelThread != nullptr) {
    _pZelThread->m_CurDevInst = hub.devInst;
    _pZelThread->m_CurPntDevInst = hub.pntDevInst;
    _pZelThread->m_CurPortIndex = hub.portIndex;
  }
  ++m_nTreeSteps;
  const std::string levelText = kiv::StrFormat("Level[%d]\n", level);

  if (!MP_OpenDevice()) {
    ShowFail(_pRightView, "Open Device Fail\n");
    MP_CloseDevice();
    return FALSE;
  }

  BOOL result = FALSE;
  if (!ReadEfuseSettings().checkOnly) {
    ShowPlain(_pRightView, levelText);
    ShowPlain(_pRightView, "Begin Update Efuse\n");
    result = MP_UpdateEfuse(image, length, level);
    if (result) {
      ShowPlain(_pRightView, "End Update Efuse Success\n");
    } else {
      ShowFail(_pRightView, "End Update EFuse Fail\n");
    }
  } else {
    ShowPlain(_pRightView, "Level:" + levelText);
    ShowPlain(_pRightView, "Begin Check Efuse\n");
    result = MP_CheckEfuse(image, length, level);
    if (result) {
      ShowPlain(_pRightView, "End Check Efuse Success\n");
    } else {
      ShowFail(_pRightView, "End Check EFuse Fail\n");
    }
  }

  MP_CloseDevice();
  return result;
}

BOOL CDevFlow::EfuseMatches(const BYTE* wanted, const char* readWhat, const char* readLine, const char* matchLine) {
  BYTE current[kEfuseBytes] = {};
  if (!MP_ReadEfuse(current, kEfuseBytes)) {
    kiv::Trace("%s on %#x failed\n", readWhat, _hDev);
    ShowFailConsole(_pRightView, "Read EFuse Fail\n");
    return FALSE;
  }
  ShowPlain(_pRightView, readLine);
  if (std::memcmp(current, wanted, kEfuseBytes) != 0) {
    ShowFailConsole(_pRightView, "Check EFuse Fail\n");
    return FALSE;
  }
  ShowPlain(_pRightView, matchLine);
  return TRUE;
}

BOOL CDevFlow::MP_UpdateEfuse(const BYTE* image, int length, int level) {
  const EfuseSettings settings = ReadEfuseSettings();
  const int expected = settings.newLength ? kEfuseBytes : kEfuseFileBytes;
  if (image == nullptr || length != expected) {
    ShowFailConsole(_pRightView, "Please choose correct bin file for efuse\n");
    ShowFailConsole(_pRightView, "efuse bin file is not right bytes\n");
    return FALSE;
  }
  ShowPlain(_pRightView, "Efuse bin file is right bytes success\n");

  BYTE current[kEfuseBytes] = {};
  if (!MP_ReadEfuse(current, kEfuseBytes)) {
    kiv::Trace("MP_UpdateEfuse: efuse read on %#x failed\n", _hDev);
    ShowFailConsole(_pRightView, "Read EFuse Fail\n");
    return FALSE;
  }
  ShowPlain(_pRightView, "Read Efuse For Device Is Success\n");

  // The usual file holds an image per revision range: without the revision
  // the wrong half could be burnt, and a fuse cannot be cleared again.
  BYTE revision = 0;
  if (!MP_ReadChipRevision(&revision) && !settings.newLength) {
    ShowFailConsole(_pRightView, "Read Chip Revision Fail\n");
    return FALSE;
  }

  if (!settings.reUpdate && MP_HasNonZeroByte(current, kEfuseBytes)) {
    ShowFailConsole(_pRightView, "EFuse is not empty\n");
    return FALSE;
  }
  ShowPlain(_pRightView, "Efuse is empty\n");

  const BYTE* wanted = settings.newLength ? image : HalfForRevision(image, revision);
  if (!MP_WriteEfuse(wanted, kEfuseBytes)) {
    kiv::Trace("MP_UpdateEfuse: efuse write on %#x failed\n", _hDev);
    ShowFailConsole(_pRightView, "Update EFuse Data Fail\n");
    return FALSE;
  }
  ShowPlain(_pRightView, "Update Efuse Success\n");

  if (!EfuseMatches(wanted, "MP_UpdateEfuse: efuse read-back", "Read Efuse Again For Check \n",
                    "Check EFuse Success\n")) {
    return FALSE;
  }

  // The new efuse takes effect at the reset. A hub that does not come back
  // from it is no programmed device, however good its bytes read before.
  BOOL back = FALSE;
  {
    ResettingMark mark(_pZelThread);
    back = MP_ResetAndReopen(kResetCode00);
    kiv::Sleep(kAfterResetMs);
    if (level == 0) kiv::Sleep(kAfterResetTopLevelMs);
  }
  if (!back) {
    kiv::Trace("MP_UpdateEfuse: hub at parent %#x port %d did not return from its reset\n",
               _pZelThread != nullptr ? _pZelThread->m_CurPntDevInst : 0,
               _pZelThread != nullptr ? _pZelThread->m_CurPortIndex : 0);
    ShowFailConsole(_pRightView, "Reset Device Fail!\r\n");
    return FALSE;
  }
  return TRUE;
}

BOOL CDevFlow::MP_CheckEfuse(const BYTE* image, int length, int /*level*/) {
  if (image == nullptr || length != kEfuseFileBytes) {
    ShowFailConsole(_pRightView, "Please choose correct bin file for efuse\n");
    ShowFailConsole(_pRightView, "efuse bin file is not 80 bytes\n");
    return FALSE;
  }
  ShowPlain(_pRightView, "Check only: Efuse file format is success\n");

  BYTE revision = 0;
  if (!MP_ReadChipRevision(&revision)) {
    ShowFailConsole(_pRightView, "Read Chip Revision Fail\n");
    return FALSE;
  }
  const BYTE* wanted = HalfForRevision(image, revision);

  return EfuseMatches(wanted, "MP_CheckEfuse: efuse read",
                      "Check Only: Read efuse for check is success\n", "Check Only: Check efuse Success\n");
}
