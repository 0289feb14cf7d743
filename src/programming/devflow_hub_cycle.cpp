// The per-hub test of the programming mode: the flash work over the hub's
// cascade (children first, level by level), the flash check, the efuse step,
// the count of downstream devices and the write-read test of the USB disks
// behind the hub; it ends with the pass or fail picture of the slot pane.
#include "programming/devflow.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "access/devfind.h"
#include "access/port_watch.h"
#include "config/crc32.h"
#include "config/general.h"
#include "config/hub_image.h"
#include "config/logger.h"
#include "config/user_ini.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "platform/drive_path.h"
#include "platform/location_lock.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "programming/devflow_shared.h"
#include "programming/zelthread.h"
#include "views/slot_pane.h"

namespace {

constexpr int kPortsWithImage = 4;

constexpr DWORD kAfterCheckResetMs = 1000;
constexpr DWORD kAfterCheckResetTopLevelMs = 2000;
constexpr DWORD kBeforeDiskTestMs = 4000;
constexpr DWORD kPortCheckPauseMs = 1000;
constexpr int kPortCheckTries = 11;

// A device tree deeper than this is no tree of USB hubs; the walk stops.
constexpr int kMaxParentWalk = 64;

constexpr char kHubRemovedInUpdate[] = "ZEL Hub removed during the update: firmware may be incomplete\n";
constexpr char kHubRemovedInTest[] = "ZEL Hub removed during the test\n";

constexpr char kTestText[] = "test_string";
constexpr size_t kTestTextLen = sizeof(kTestText) - 1;

void ShowPass(CRightView* view, const std::string& text) {
  if (view != nullptr) view->ShowPassMsg(text);
}

// A step of the flash check that passed, on the pane and the console.
void ShowPassConsole(CRightView* view, const std::string& text) {
  ShowPlain(view, text);
  ConsolePrint(text, FALSE, kiv::ConsoleColor::kCurrent);
}

// A comparison of the flash check that failed: its line, then the values
// compared (into the text log and the pane), then the line on the console.
void ShowMismatch(CRightView* view, const std::string& line, const std::string& values) {
  ShowFail(view, line);
  LogMessage(values);
  ShowFail(view, values);
  ConsolePrint(line, FALSE, kiv::ConsoleColor::kRed);
}

void CopyIdentity(CZelThread* slot, const HubDev& hub) {
  if (slot == nullptr) return;
  slot->m_CurDevInst = hub.devInst;
  slot->m_CurPntDevInst = hub.pntDevInst;
  slot->m_CurPortIndex = hub.portIndex;
}

// The version the image carries: the block's word, or its older place when
// that one matches the hub; 0 without a block.
WORD ImageVersion(const BYTE* image, DWORD length, WORD deviceVersion) {
  const kiv::HubImageLayout layout = kiv::DecodeHubImage(image, length);
  if (!layout.blockVersion) return 0;
  if (*layout.blockVersion == deviceVersion) return *layout.blockVersion;
  return layout.blockVersionOld.value_or(0);
}

std::vector<HubDev> ReadersHubList() {
  CDevFind* find = g_pDevFind;
  return find != nullptr ? find->GetHubDevsUI() : std::vector<HubDev>();
}

bool IsPresentU3Half(const HubDev& hub) { return hub.devInst != 0 && hub.bU3 != 0; }

void ClearPortStates(HubDev& hub) {
  for (int& state : hub.portStatus) state = kPortNone;
  for (HubDev& child : hub.childHubDevs) ClearPortStates(child);
}

// The port states of a hub half and its child hubs as the hub driver reports
// them now. The readers' list keeps what the last discovery pass saw, and
// passes are paused while a slot tests, so devices that came up after the
// programming would never be counted without this.
void RefreshPortStates(HubDev& hub) {
  if (hub.devInst == 0) return;
  ClearPortStates(hub);
  CDevFind reader;
  reader.FillPortInfo(hub);
}

// The disk interface below the hub: some ancestor of the disk is one of the
// hub halves or one of their child hubs.
bool DiskBelongsTo(DWORD diskDevInst, const HubDev& u2, const HubDev& u3) {
  kiv::platform::DeviceTree& tree = *kiv::platform::GetBackend().tree;
  DWORD node = diskDevInst;
  for (int step = 0; step < kMaxParentWalk; ++step) {
    const std::optional<DWORD> parent = tree.GetParent(node);
    if (!parent || *parent == 0) return false;
    node = *parent;
    if (u2.devInst != 0 && u2.HasDevInst(node)) return true;
    if (u3.devInst != 0 && u3.HasDevInst(node)) return true;
  }
  return false;
}

// The USB 3 half of the slot's hub, or an empty record when it has none.
HubDev MateUnderTest(const HubDev& u2) {
  HubDev u3 = CDevFind::FindMateHub(u2, ReadersHubList());
  return IsPresentU3Half(u3) ? u3 : HubDev();
}

// The first drive letter whose volume lies on that disk number, on a disk
// below the hub's halves: a number alone could name a disk of another hub
// (one misread number and the test file lands on another slot's disk).
char DriveLetterBelow(int deviceNumber, const HubDev& u2, const HubDev& u3) {
  if (deviceNumber < 0) return 0;
  kiv::platform::Storage& storage = *kiv::platform::GetBackend().storage;
  const DWORD mask = storage.GetLogicalDriveMask();
  for (int i = 0; i < 26; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    const char letter = static_cast<char>('A' + i);
    const auto volume = storage.GetVolumeDeviceNumber(letter);
    // The type as well as the number: a CD-ROM or another kind of device can
    // carry the same number as the disk, and the test file must not land on
    // it.
    if (!volume || volume->deviceType != kiv::platform::kFileDeviceDisk ||
        volume->deviceNumber != static_cast<DWORD>(deviceNumber)) {
      continue;
    }
    const std::optional<DWORD> disk = storage.GetVolumeDiskInstance(letter);
    if (!disk || !DiskBelongsTo(*disk, u2, u3)) {
      kiv::Trace("MP_CheckUsbDisk: %c: holds disk number %d but lies below no half of hub %#x\n", letter,
                 deviceNumber, u2.devInst);
      continue;
    }
    return letter;
  }
  return 0;
}

// Writes the test file on the drive's root, reads it back and compares. The
// file stays on the disk.
bool WriteReadCompare(char letter) {
  const std::string path = kiv::StrFormat("%c:\\zel_test_wrc.txt", letter);
  FILE* file = kiv::platform::OpenFile(path, "w+");
  if (file == nullptr) {
    kiv::Trace("MP_CheckUsbDisk: %s cannot be opened\n", path.c_str());
    return false;
  }
  char back[kTestTextLen + 1] = {};
  const bool written = std::fwrite(kTestText, 1, kTestTextLen, file) == kTestTextLen && std::fflush(file) == 0;
  const bool read =
      written && std::fseek(file, 0, SEEK_SET) == 0 && std::fread(back, 1, kTestTextLen, file) == kTestTextLen;
  std::fclose(file);
  const bool same = read && std::memcmp(back, kTestText, kTestTextLen) == 0;
  if (!same) kiv::Trace("MP_CheckUsbDisk: %s did not read back\n", path.c_str());
  return same;
}

}  // namespace

TestSettings ReadTestSettings() {
  CUserIni* ini = GetUserIni();
  std::lock_guard<std::recursive_mutex> lock(ini->SettingsLock());
  TestSettings s;
  s.updateFw = ini->bUpdateFW != 0;
  s.checkFw = ini->bCheckFW != 0;
  s.smbus = ini->m_iEnableSMBUS != 0;
  s.updateEfuse = ini->m_iUpdateEFUSE != 0;
  s.checkEfuse = ini->m_iCheckEFUSE != 0;
  s.checkAllPorts = ini->bCheckAllPorts != 0;
  s.checkCertainPorts = ini->bCheckCertainDSPNumberU3U2 != 0;
  s.checkDisk = ini->m_iCheckUSBDISK != 0;
  s.newLength = ini->m_iCheckEfuseNewLength != 0;
  s.portDetail = ini->m_iKivPortDetailEnable != 0;
  s.diskNumber = ini->m_byCheckUSBDiskNumber;
  s.level0Step = ini->m_iFlashOrEfuseLevel0;
  s.childStep[1] = ini->m_iFlashOrEfuseLevel1;
  s.childStep[2] = ini->m_iFlashOrEfuseLevel2;
  s.childStep[3] = ini->m_iFlashOrEfuseLevel3;
  s.needU3 = ini->byNeedPortNumU3;
  s.needU2 = ini->byNeedPortNumU2;
  s.needU3Plus = ini->byNeedPortNumU3Plus;
  s.serial = ini->m_strFLASHSerialNumber1;
  s.levelCount = ini->m_strHubLevelCount;
  return s;
}

BOOL CDevFlow::MP_TestHub() {
  const DWORD start = kiv::TickCount();
  m_bHubRemovedInTest = false;
  if (_pZelThread == nullptr) {
    if (_pRightView != nullptr) _pRightView->SetFailPic();
    return FALSE;
  }

  const TestSettings s = ReadTestSettings();
  const HubDev hub = _pZelThread->m_HubDev;
  // A test that failed with the slot's hub gone from its port failed because
  // the hub was pulled out: the operator is told, above all of an update cut
  // short.
  auto failEnd = [this, &hub, &s]() -> BOOL {
    if (kiv::LookAtPort(hub.pntDevInst, hub.portIndex).state == kiv::PortLook::State::kEmpty) {
      m_bHubRemovedInTest = true;
      ShowFail(_pRightView, s.updateFw || s.updateEfuse ? kHubRemovedInUpdate : kHubRemovedInTest);
    }
    if (_pRightView != nullptr) _pRightView->SetFailPic();
    return FALSE;
  };
  CopyIdentity(_pZelThread, hub);

  // One actor per hub: the slot holds its hub's location for the whole test
  // (the cascade below it is part of the test), against other slots and
  // other processes alike.
  kiv::LocationLock actor;
  {
    const kiv::HubLocation where{hub.pntDevInst, hub.portIndex};
    std::string error;
    const kiv::LocationLock::Result held = actor.Hold(where, true, &error);
    if (held != kiv::LocationLock::Result::kHeld) {
      ShowFail(_pRightView, held == kiv::LocationLock::Result::kBusy ? kiv::HubBusyText(where) : error + "\n");
      return failEnd();
    }
  }

  // A stop ends the test as a failure even when the step it cut short still
  // reported success: the hub was not tested to the end.
  auto stopped = [&hub]() {
    if (!IsStopRequested()) return false;
    kiv::Trace("MP_TestHub: testing stopped during the test of %#x\n", hub.devInst);
    return true;
  };

  // What the test ran: a check, or a tree step on some hub.
  m_nTreeSteps = 0;
  bool checked = false;
  bool childrenDone = false;
  if (s.updateFw || s.checkFw) {
    BOOL ok = FALSE;
    if (s.smbus && s.checkFw) {
      checked = true;
      ok = MP_SmbusShowVersion();
    } else {
      ok = MP_FlashTree(hub, 0);
      childrenDone = true;
    }
    if (!ok || stopped()) return failEnd();
  }

  if (s.updateEfuse || s.checkEfuse) {
    // The flash tree has given every child hub its step already (flash or
    // efuse, by its level's setting); walking them again would flash or fuse
    // them twice.
    HubDev efuseHub = hub;
    if (childrenDone) efuseHub.childHubDevs.clear();
    if (!MP_EfuseTree(efuseHub, 0) || stopped()) return failEnd();
    ShowPass(_pRightView, "Update Efuse Pass\n");
  }

  if (s.checkAllPorts || s.checkCertainPorts) {
    checked = true;
    ShowPass(_pRightView, "Begin Check Port Number\n");
    if (!MP_CheckPortNumber() || stopped()) return failEnd();
  }

  if (s.checkDisk) {
    checked = true;
    ShowPass(_pRightView, "wait all usb disk ...\n");
    kiv::Sleep(kBeforeDiskTestMs);
    const int found = MP_CheckUsbDisk();
    ShowPlain(_pRightView, kiv::StrFormat("Need USB DISK: %d ; Actual USB DISK : %d\n", s.diskNumber, found));
    if (found != s.diskNumber) {
      ShowFail(_pRightView, "Check USB DISK Read/Write Fail\n");
      return failEnd();
    }
    if (stopped()) return failEnd();
    ShowPass(_pRightView, "Check USB DISK Read/Write Pass\n");
  }

  if (stopped()) return failEnd();
  // Nothing was tested (no step enabled, or only the skipped top hub of a
  // flash step): the hub is no better known than before, so no pass.
  if (!checked && m_nTreeSteps == 0) {
    ShowFail(_pRightView, "No test item is enabled\n");
    return failEnd();
  }
  ShowPass(_pRightView, "Zel Hub Test Pass\n");
  if (_pRightView != nullptr) _pRightView->SetPassPic();
  ShowPass(_pRightView, kiv::StrFormat("Test Time : %d ms\n", static_cast<int>(kiv::TickCount() - start)));
  return TRUE;
}

BOOL CDevFlow::MP_FlashTree(HubDev hub, int level) {
  // The selection points into the slot's images: it ends with this hub's
  // step, so no pointer into them is left for a reload to invalidate.
  struct SelectionEnd {
    CDevFlow& flow;
    ~SelectionEnd() {
      flow.m_pImage = nullptr;
      flow.m_dwImageLen = 0;
    }
  } selectionEnd{*this};
  const TestSettings s = ReadTestSettings();
  const int childLevel = level + 1;
  if (childLevel >= 1 && childLevel <= kDeepestLevel) {
    for (const HubDev& child : hub.childHubDevs) {
      const int step = s.childStep[childLevel];
      BOOL ok = TRUE;
      if (step == kChildFlash) {
        ok = MP_FlashTree(child, childLevel);
      } else if (step == kChildEfuse) {
        ok = MP_EfuseTree(child, childLevel);
      }
      if (!ok) return FALSE;
    }
  }

  CopyIdentity(_pZelThread, hub);

  if (s.portDetail && level > 0) {
    if (!SelectPortImage(hub.portIndex, level)) {
      ShowFail(_pRightView, "Multi port update DIFF FW error\n");
      return FALSE;
    }
  } else if (level >= 0 && level <= kDeepestLevel) {
    PointAtImage(m_strPath[FwPathSlot(level)], &m_Buf[FwBufferSlot(level)]);
  } else {
    PointAtImage(std::string(), nullptr);
  }

  if (level == 0 && s.level0Step == 0) {
    ShowFail(_pRightView, "No select level0\n");
    return TRUE;
  }
  ++m_nTreeSteps;

  // The level's own image must be loaded too: without one the check would
  // put the hub into its ROM code only to fail the read-back, and the update
  // would have nothing to write.
  if (!FindExistingFile(m_strPath[FwPathSlot(0)]) || m_pImage == nullptr || m_dwImageLen == 0) {
    ShowFail(_pRightView, "Please select bin file\n");
    ShowFail(_pRightView, UnloadedImageLine(level));
    return FALSE;
  }

  if (!MP_OpenDevice()) {
    ShowFail(_pRightView, "Open Device Fail\n");
    return FALSE;
  }
  MP_CloseDevice();

  const DWORD devInst = _pZelThread != nullptr ? _pZelThread->m_CurDevInst : hub.devInst;
  const int portIndex = _pZelThread != nullptr ? _pZelThread->m_CurPortIndex : hub.portIndex;
  ShowPlain(_pRightView, kiv::StrFormat("Level[%d]\n", level));
  ShowPlain(_pRightView, "Begin Update Flash\n");
  ShowPlain(_pRightView, kiv::StrFormat("ZelHub[%X] PortIndex[%d] FW Update..(CheckSum:0x%08X)\n", devInst, portIndex,
                                        static_cast<unsigned>(FileByteSum(m_strImagePath))));
  // The serial number as it stands now: the child hubs' updates may have
  // advanced it since this tree step began.
  const std::string serial = ReadTestSettings().serial;
  ShowPlain(_pRightView,
            kiv::StrFormat("ZelHub[%X] PortIndex[%d] FW Update..(SN:%s)\n", devInst, portIndex, serial.c_str()));

  if (s.checkFw) {
    if (!MP_CheckFlash(m_pImage, m_dwImageLen, level)) return FALSE;
    ShowPlain(_pRightView, "End Check Flash Success\n");
    return TRUE;
  }

  const BOOL updated =
      s.smbus ? MP_UpdateFlashSmbus(m_pImage, m_dwImageLen) : MP_UpdateFlashUsb(m_pImage, m_dwImageLen, level);
  if (!updated) return FALSE;
  ShowPlain(_pRightView, "End Update Flash Success\n");
  return TRUE;
}

std::string CDevFlow::UnloadedImageLine(int level) {
  // The level-0 file is asked for first, as the check above does.
  std::string path = m_strPath[FwPathSlot(0)];
  int of = 0;
  if (FindExistingFile(path)) {
    path = m_strImagePath;
    of = level;
  }
  if (path.empty()) return kiv::StrFormat("no firmware file is set for level %d\n", of);
  std::string problem = ImageFileProblem(path, kMaxImageBytes);
  // Readable now: it came after the images were loaded.
  if (problem.empty()) problem = path + ": not loaded at the last ReStart";
  return problem + "\n";
}

BOOL CDevFlow::SelectPortImage(int port, int level) {
  // A hub outside the per-port table gets no image at all, never the one
  // chosen for the hub before it.
  if (level < 1 || level > kDeepestLevel || port < 1 || port > kPortsWithImage) {
    PointAtImage(std::string(), nullptr);
    return FALSE;
  }
  PointAtImage(m_strPath[PortPathSlot(level, port)], &m_Buf[PortBufferSlot(level, port)]);
  return m_pImage != nullptr ? TRUE : FALSE;
}

void CDevFlow::PointAtImage(const std::string& path, Buffer* image) {
  m_strImagePath = path;
  m_pImage = image != nullptr ? image->pData() : nullptr;
  m_dwImageLen = m_pImage != nullptr ? image->dwSize() : 0;
}

BOOL CDevFlow::MP_CheckFlash(const BYTE* image, DWORD length, int level) {
  if (image == nullptr || length == 0) {
    ShowFail(_pRightView, "Please select bin file\n");
    return FALSE;
  }

  // Every end below closes the hub.
  const BOOL result = [&]() -> BOOL {
    if (!MP_OpenDevice()) {
      ShowFail(_pRightView, "Open Device Fail\n");
      return FALSE;
    }
    WORD deviceVersion = 0;
    WORD bank = 0;
    MP_GetFwVersion(&deviceVersion);
    MP_GetCurrentBank(&bank);

    const WORD imageVersion = ImageVersion(image, length, deviceVersion);
    if (imageVersion != deviceVersion) {
      ShowMismatch(_pRightView, "CheckFlash Ver Fail\n",
                   kiv::StrFormat("DevVer[%x];BinVer:[%x]\n", deviceVersion, imageVersion));
      return FALSE;
    }
    ShowPassConsole(_pRightView, "CheckFlash Ver Pass\n");
    MP_CloseDevice();

    bool wasInFlashCode = false;
    if (!MP_OpenRomDevice(&wasInFlashCode)) {
      ShowFail(_pRightView, "Open RomDevice Fail\n");
      return FALSE;
    }
    // A read that failed must not leave the hub in the ROM code it was put
    // in for the read.
    const auto readFailed = [&](const char* line) {
      ShowFailConsole(_pRightView, line);
      if (wasInFlashCode) MP_ReturnToFlashCode("MP_CheckFlash");
      return FALSE;
    };
    if (!AllocDataBuffer(length)) return readFailed("ClearHoldInfo Fail\n");
    if (IsDualBank(image, length)) {
      if (!MP_ReadFlashBank(m_pDataBck.data(), length, static_cast<BYTE>(bank))) {
        return readFailed("ReadFlash Fail DB\n");
      }
    } else if (!MP_ReadFlash(m_pDataBck.data(), length)) {
      return readFailed("ReadFlash Fail\n");
    }

    BOOL back = FALSE;
    {
      ResettingMark mark(_pZelThread);
      back = MP_ResetAndReopen(kResetToFlashCode);
      kiv::Sleep(kAfterCheckResetMs);
      if (level == 0) kiv::Sleep(kAfterCheckResetTopLevelMs);
    }

    // The sum is taken of the selected image's file: in port-detail mode that
    // is the port's file, the one the hub was programmed with, not the
    // level's.
    const DWORD deviceSum = static_cast<DWORD>(ByteSum(m_pDataBck.data(), static_cast<int>(length)));
    const DWORD fileSum = static_cast<DWORD>(FileByteSum(m_strImagePath));
    if (deviceSum != fileSum) {
      ShowMismatch(_pRightView, "CheckFlash Sum Fail\n",
                   kiv::StrFormat("DeviceSum[%x];BinSum:[%x]\n", deviceSum, fileSum));
      return FALSE;
    }
    ShowPassConsole(_pRightView, "Flash CheckSum Pass\n");

    // A hub that never came back from the reset cannot be said to run its
    // flash code.
    if (!back) {
      ShowFailConsole(_pRightView, "Reset Device to Flash Code Fail\n");
      return FALSE;
    }
    // The version was compared before the read; the hub must run it again.
    std::string notRunning;
    if (!MP_CheckRunningCode({.version = deviceVersion, .bank = std::nullopt}, &notRunning)) {
      ShowFailConsole(_pRightView, notRunning);
      return FALSE;
    }
    return TRUE;
  }();

  MP_CloseDevice();
  return result;
}

BOOL CDevFlow::MP_CheckPortNumber() {
  if (_pZelThread == nullptr) return FALSE;
  const TestSettings s = ReadTestSettings();

  for (int left = kPortCheckTries - 1; left >= 0; --left) {
    if (IsStopRequested()) return FALSE;
    kiv::Sleep(kPortCheckPauseMs);

    HubDev u2 = _pZelThread->m_HubDev;
    const DWORD current = _pZelThread->m_CurDevInst;
    for (const HubDev& h : ReadersHubList()) {
      if (h.devInst == current) u2 = h;
    }
    HubDev u3 = CDevFind::FindMateHub(u2, ReadersHubList());
    const bool hasU3 = IsPresentU3Half(u3);
    RefreshPortStates(u2);
    if (hasU3) RefreshPortStates(u3);

    int needU31 = 0;
    int needU3 = 0;
    int needU2 = 0;
    if (s.checkCertainPorts) {
      needU31 = s.needU3Plus;
      needU3 = s.needU3;
      needU2 = s.needU2;
    } else {
      needU3 = hasU3 ? u3.GetDSPortNum() : 0;
      needU2 = u2.GetDSPortNum();
    }
    const int actualU31 = hasU3 ? u3.GetDevNumU31() : 0;
    const int actualU3 = hasU3 ? u3.GetDevNum() : 0;
    const int actualU2 = u2.GetDevNum();

    const bool pass = needU3 == actualU3 && needU2 == actualU2 && needU31 == actualU31;
    if (!pass && left > 0) continue;

    ShowPlain(_pRightView, kiv::StrFormat("Need USB3.1 Device:%d - Actual USB3.1 Device:%d\n", needU31, actualU31));
    ShowPlain(_pRightView, kiv::StrFormat("Need USB3.0 Device:%d - Actual USB3.0 Device:%d\n", needU3, actualU3));
    ShowPlain(_pRightView, kiv::StrFormat("Need USB2.0 Device:%d - Actual USB2.0 Device:%d\n", needU2, actualU2));
    if (pass) {
      ShowPass(_pRightView, "Check Port Number Pass\n\n");
      return TRUE;
    }
    ShowFail(_pRightView, "Check Port Number Fail\n");
  }
  return FALSE;
}

int CDevFlow::MP_CheckUsbDisk() {
  if (_pZelThread == nullptr) return 0;
  const HubDev u2 = _pZelThread->m_HubDev;
  const HubDev u3 = MateUnderTest(u2);

  const kiv::platform::Backend& platform = kiv::platform::GetBackend();
  const auto disks = platform.tree->EnumerateInterfaces(kiv::platform::InterfaceClass::kDisk);
  if (!disks) return 0;

  int count = 0;
  // A volume counts for one disk at most: a misread number can lead a
  // second disk to a drive already tested, while its own goes untested.
  std::set<char> tested;
  for (const kiv::platform::DeviceInterface& disk : *disks) {
    if (!DiskBelongsTo(disk.devInst, u2, u3)) continue;
    const auto number = platform.storage->GetStorageDeviceNumber(disk.devicePath);
    if (!number) {
      kiv::Trace("MP_CheckUsbDisk: no device number for %s\n", disk.devicePath.c_str());
      continue;
    }
    const char letter = DriveLetterBelow(static_cast<int>(number->deviceNumber), u2, u3);
    if (letter == 0) {
      kiv::Trace("MP_CheckUsbDisk: disk %u has no drive letter\n", number->deviceNumber);
      continue;
    }
    if (!tested.insert(letter).second) {
      kiv::Trace("MP_CheckUsbDisk: %c: already tested for another disk, not for disk %u\n", letter,
                 number->deviceNumber);
      continue;
    }
    if (WriteReadCompare(letter)) ++count;
  }
  return count;
}

char CDevFlow::GetDiskDriveLetter(int deviceNumber) {
  if (_pZelThread == nullptr) return 0;
  const HubDev u2 = _pZelThread->m_HubDev;
  return DriveLetterBelow(deviceNumber, u2, MateUnderTest(u2));
}
