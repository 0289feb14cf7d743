/*
 * Runs one test cycle for a hub on the FT2 fixture and supplies its steps: fixture power-on,
 * identity, upstream lanes and downstream lanes. DEV_MPTest re-enumerates the device tree, runs
 * the sequence, then closes the device and books a pass or a fail. The steps share m_HubDevInst,
 * the hub they talk to; MP_CheckUSPUSBLane drops that selection and makes a new one, so lane steps
 * that follow write to the hub it chose. The downstream lanes take three steps that need their
 * order: prepare, check, disconnect.
 */
#include "ft2/velmar/velmar_c.h"
#include "ft2/velmar/velmar_tables.h"

#include <iterator>
#include <mutex>
#include <vector>

#include "access/devfind.h"
#include "access/hublibexternaluse.h"
#include "config/user_ini.h"
#include "ft2/ft2_err_type.h"
#include "ft2/fixture_map.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "programming/zelthread.h"

namespace {

constexpr DWORD kAfterWriteMs = Ft2Fixture::kAfterWriteMs;
constexpr DWORD kAfterRootMs = 1000;
constexpr DWORD kPrePowerOnLastMs = 100;
constexpr DWORD kPrePowerOnSettleMs = 100;
constexpr int kHubTries = 50;
constexpr DWORD kHubPollMs = 100;
constexpr int kReadyTries = 50;
constexpr DWORD kReadyPollMs = 200;
constexpr int kRateCheckFlag = 0x10;

using Frame = CFt2Flow::Frame;
// Frames whose results do not end anything, 50 ms after each; whether all of
// them were taken.
bool SendFrames(CFt2Flow& flow, std::initializer_list<Frame> frames) {
  bool all = true;
  for (const Frame f : frames) {
    if (flow.Ft2_WriteReg(f.reg, f.value) == 0) all = false;
    kiv::Sleep(kAfterWriteMs);
  }
  return all;
}

}  // namespace

CFt2_VelmarC::~CFt2_VelmarC() = default;

BOOL CFt2_VelmarC::DEV_MPTest() {
  ReenumerateRoot();
  kiv::Sleep(kAfterRootMs);

  // Steps skipped for a stop leave the chip untested: no pass.
  const bool passed =
      kiv::ft2::RunItems<CFt2_VelmarC>(*this, Sequence(), {.stoppedText = "Test Stopped\r\n"}) != 0;

  if (passed) {
    MP_Ft2_PowerOff();
    MP_CloseDevice();
    Ft2_SetPass();
    UpdatePassCnt();
    return TRUE;
  }
  // With this setting on, a failed chip stays powered for inspection and Ft2_SetFail is not
  // called. The device is closed and the fail counted in both cases.
  const bool stopAfterFail = Setting(&CUserIni::m_bFt2FailStop) != 0;
  if (!stopAfterFail) MP_Ft2_PowerOff();
  MP_CloseDevice();
  if (!stopAfterFail) Ft2_SetFail();
  UpdateFailCnt();
  return FALSE;
}

int CFt2_VelmarC::Ft2_PrePowerOn() {
  static constexpr struct {
    Frame frame;
    DWORD waitMs;
  } kFrames[] = {{{Ft2Fixture::kRegPort08, 0xFC}, kAfterWriteMs},
                 {{Ft2Fixture::kRegPort07, 0x02}, kAfterWriteMs},
                 {{Ft2Fixture::kRegPort0A, 0xFE}, kAfterWriteMs},
                 {{Ft2Fixture::kRegPort09, 0x01}, kPrePowerOnLastMs}};
  // A refused frame ends the step before the tree is re-enumerated, unlike SendFrames, which
  // carries on. The waits have to follow their own frame, so each row carries one.
  for (const auto& f : kFrames) {
    if (Ft2_WriteReg(f.frame.reg, f.frame.value) == 0) return 0;
    kiv::Sleep(f.waitMs);
  }
  ReenumerateRoot();
  kiv::Sleep(kPrePowerOnSettleMs);
  return 1;
}

int CFt2_VelmarC::MP_TypeC_PowerOn() {
  return CheckTypeCIdentity(kiv::ft2::velmar::kVelmarCIdentity);
}

int CFt2_VelmarC::MP_CheckUSPUSBLane() {
  BYTE speed = 0;
  int flags = 0;
  // The 10G setting wins over the 5G one, and its value doubles as the flags. For example 0x13 in
  // the 10G setting gives speed 10, and since 0x13 & 0x10 is not zero the rate is checked too.
  // With both settings zero the presence check still runs, with speed 0.
  if (const int front10G = Setting(&CUserIni::m_iFT2CheckUSP10GFront); front10G != 0) {
    speed = 10;
    flags = front10G;
  } else if (const int front5G = Setting(&CUserIni::m_iFT2CheckUSP5GFront); front5G != 0) {
    speed = 5;
    flags = front5G;
  }

  // Tries `check` up to 50 times, 100 ms apart; a stop ends the tries.
  const auto tryFor = [](auto check) {
    for (int i = 0; i < kHubTries; ++i) {
      if (Stopping()) return false;
      if (check()) return true;
      // No pause after the last try, so a failing check sleeps 49 times, 4.9 s in all, on top of
      // its own run time.
      if (i + 1 < kHubTries) kiv::Sleep(kHubPollMs);
    }
    return false;
  };

  MP_CloseDevice();
  if (!tryFor([this] { return MP_Hub_OpenU2Hub(TRUE) != FALSE; })) {
    kiv::TraceText("---===---Cannot Find USB2 HUB for USP U3 check\n");
    return 0;
  }
  MP_CloseDevice();
  if (!tryFor([this] { return MP_Hub_OpenU3Hub(TRUE) != FALSE; })) {
    kiv::TraceText("---===---Cannot Find USB3 HUB for USP U2 check\n");
    return 0;
  }
  const BOOL checkRate = (flags & kRateCheckFlag) != 0 ? TRUE : FALSE;
  if (!tryFor([&] { return MP_Hub_CheckDeviceU3Exist(speed, checkRate) != 0; })) {
    kiv::TraceText("---===---MP_Hub_CheckDeviceU3Exist return fail.\n");
    return 0;
  }

  // The slot's own PC port, remembered before the selection is dropped: with
  // several slots each takes the USB 2 half on its own port.
  MP_CloseDevice();
  CZelThread* slot = SlotRecord();
  // Copied out now because the loop below overwrites m_HubDev with its choice; a retry must still
  // compare with the port the slot started on.
  const bool hasOwnPort = slot != nullptr && slot->m_HubDev.devInst != 0;
  const DWORD ownParent = hasOwnPort ? slot->m_HubDev.pntDevInst : 0;
  const int ownPort = hasOwnPort ? slot->m_HubDev.portIndex : 0;
  if (slot != nullptr) slot->m_CurDevInst = 0;
  m_HubDevInst = 0;

  BOOL opened = FALSE;
  for (int i = 0; i < kHubTries && opened == FALSE; ++i) {
    if (Stopping()) return 0;
    m_HubDevInst = 0;
    std::vector<HubDev> hubs;
    if (g_pDevFind != nullptr) {
      // Held from clearing to copying, so that another thread taking the same lock cannot change
      // the lists halfway. It is released before the device is opened.
      std::lock_guard<std::recursive_mutex> pass(g_pDevFind->PassLock());
      g_pDevFind->ClearHubList();
      g_pDevFind->ClearHubListUI();
      g_pDevFind->DetectHubs();
      g_pDevFind->SetHubDevsUI(g_pDevFind->CopyHubDevs());
      hubs = g_pDevFind->GetHubDevsUI();
    }
    // The last USB 2 half wins, the last one on the slot's port first.
    const HubDev* last = nullptr;
    // With USB 2 halves on ports 1 and 2 of one parent and the slot on port 1, last ends at port 2
    // and lastOwn at port 1, and port 1 is chosen. Both point into hubs, which lives for one pass
    // of the loop, so the entry is copied into the slot.
    const HubDev* lastOwn = nullptr;
    for (const HubDev& hub : hubs) {
      kiv::Trace("---===--- check Device devInst=%#x\n", hub.devInst);
      if (hub.bU3) continue;
      last = &hub;
      if (hasOwnPort && hub.pntDevInst == ownParent && hub.portIndex == ownPort) lastOwn = &hub;
    }
    const HubDev* chosen = lastOwn != nullptr ? lastOwn : last;
    if (chosen == nullptr) {
      kiv::Sleep(kHubPollMs);
      continue;
    }
    if (slot != nullptr) {
      slot->m_HubDev = *chosen;
      slot->m_CurDevInst = chosen->devInst;
    }
    m_HubDevInst = chosen->devInst;
    kiv::Trace("---===---MP_OpenDevice m_hDev=%#x\n", m_HubDevInst);
    // A failed open goes straight to the next try with a fresh hub list; only an empty choice
    // waits first.
    opened = MP_OpenDevice();
    kiv::Trace("---===---MP_OpenDevice after MP_CheckUSPUSBLane return %d\n", opened);
  }
  return opened;
}

BOOL CFt2_VelmarC::MP_Hub_PrepareDSPUSBLane() {
  SendFrames(*this, {{Ft2Fixture::kRegPort08, 0xFC}, {Ft2Fixture::kRegPort07, 0x01}});
  BYTE on = 1;
  if (g_pHubLib->QK_WriteMem(m_HubDevInst, kRegPortPower1, &on, 1) == FALSE) {
    PrintMessage(kLevelFailDetail, "QK_WriteMem 0xDFCC %#x failed\n", on);
    return FALSE;
  }
  kiv::Sleep(kAfterWriteMs);
  // Set again because the first call was handed the address of this variable.
  on = 1;
  if (g_pHubLib->QK_WriteMem(m_HubDevInst, kRegPortPower2, &on, 1) == FALSE) {
    PrintMessage(kLevelFailDetail, "QK_WriteMem 0xDFCD %#x failed\n", on);
    return FALSE;
  }
  return TRUE;
}

BOOL CFt2_VelmarC::MP_Hub_CheckDSPUSBLaneConnect() {
  const int mask10G = Setting(&CUserIni::m_iFT2CheckUSP10GFront);
  const int mask5G = Setting(&CUserIni::m_iFT2CheckUSP5GFront);
  bool ready = false;
  for (int i = 0; i < kReadyTries && !ready; ++i) {
    if (Stopping()) return FALSE;
    // Sleeps before each look, so the ports get at least 200 ms, and the loop gives up after 50
    // looks, about 10 s.
    kiv::Sleep(kReadyPollMs);
    ready = MP_Hub_CheckDSPortsDevReady(TRUE) != 0;
  }
  if (!ready) return FALSE;
  return CheckDSPortSpeeds(mask10G, mask5G) != 0 ? TRUE : FALSE;
}

// Puts port 07 back to 0x02, the value Ft2_PrePowerOn left there, after MP_Hub_PrepareDSPUSBLane
// set it to 0x01.
BOOL CFt2_VelmarC::MP_Hub_DisconnectDSPUSBLane() {
  // The flow goes on either way; the result only says how it ended.
  return SendFrames(*this, {{Ft2Fixture::kRegPort08, 0xFC}, {Ft2Fixture::kRegPort07, 0x02}}) ? TRUE : FALSE;
}
