/*
 * Runs a hub's test cycle with part of the work handed to two worker threads, one for Type-C and
 * one for USB. DEV_MPTest powers on the Type-C side, runs the rows and books the result; RunPhase
 * posts the current hub to the workers and holds the slot thread until they are done. Workers
 * report through the bits in m_byDone and m_byResult and the two error types, which RunPhase
 * clears before it posts. The remaining steps drive fixture registers and hub memory through
 * m_HubDevInst, and any step that makes the hub arrive again has to select it anew before the next
 * access.
 */
#include "ft2/velmar/velmar_parallel.h"
#include "ft2/velmar/velmar_tables.h"

#include <iterator>
#include <optional>
#include <string>

#include "access/devfind.h"
#include "access/hublibexternaluse.h"
#include "config/user_ini.h"
#include "ft2/ft2_err_type.h"
#include "ft2/fixture_map.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "platform/trace.h"
#include "programming/zelthread.h"
#include "views/slot_pane.h"

namespace {

constexpr DWORD kRootSettleMs = 1000;
constexpr DWORD kPrePowerOnLeadMs = 500;
constexpr DWORD kPrePowerOnFrameMs = 200;
constexpr DWORD kStepPauseMs = 50;
constexpr DWORD kSwitchFrameMs = 500;
constexpr DWORD kSwitchSettleMs = 2500;
constexpr DWORD kAfterCommandMs = 500;
constexpr DWORD kPhaseWaitMs = 100;
constexpr int kDoneReads = 50;
constexpr DWORD kDoneReadMs = 100;
constexpr int kLaneTries = 50;
constexpr DWORD kLanePollMs = 100;
constexpr int kPhyUpstreamU3 = 0x8A;
constexpr int kPhyUpstreamU2 = 0x102;
constexpr int kPortPowerFirst = 0xDFCC;
constexpr int kPortPowerRegs = 4;
constexpr BYTE kPortPowerOn = 0x01;
constexpr int kPhyDownstream[] = {0x9A, 0xAA, 0xBA, 0xCA};

}  // namespace

// A mask of worker bits that StartWorkers refuses to start, which lets a test exercise the paths
// for a lacking worker.
std::atomic<unsigned> CFt2_Velmar_Parallel::s_failWorkerStartsForTest{0};

// The workers start while only the base part of a derived flow exists, so they must not call its
// overrides before a test is posted.
CFt2_Velmar_Parallel::CFt2_Velmar_Parallel() { StartWorkers(); }

CFt2_Velmar_Parallel::~CFt2_Velmar_Parallel() { StopWorkers(); }

void CFt2_Velmar_Parallel::StartWorkers() {
  const unsigned refused = s_failWorkerStartsForTest.load();
  auto typeC = std::make_unique<CFt2_Velmar_TypeC_Thread>(*this);
  // The member is set only after a successful start. Otherwise the worker object dies at the end
  // of this function and the member stays null, which RunPhase checks before posting.
  if ((refused & CFt2_Velmar_TypeC_Thread::kBit) == 0 && typeC->Start()) m_pTypeCThread = std::move(typeC);
  auto usb = std::make_unique<CFt2_Velmar_USB_Thread>(*this);
  if ((refused & CFt2_Velmar_USB_Thread::kBit) == 0 && usb->Start()) m_pUSBThread = std::move(usb);
}

// Runs twice for a flow whose own destructor calls it as well, so Stop has to bear a second call.
// The worker objects themselves are kept.
void CFt2_Velmar_Parallel::StopWorkers() {
  if (m_pTypeCThread) m_pTypeCThread->Stop();
  if (m_pUSBThread) m_pUSBThread->Stop();
}

// ---- the cycle ----

BOOL CFt2_Velmar_Parallel::DEV_MPTest() {
  // The reference image belongs to the cycle whose Type-C worker read it.
  m_bEfuseReferenceRead = false;
  // Cleared for each cycle, or a stop seen in the previous one would fail this chip.
  m_bStopSeen.store(false);
  ReenumerateRoot();
  kiv::Sleep(kRootSettleMs);

  const std::string powerOnFail = "TypeC Power On Fail";
  // Shared end of the failing paths. With the stop-after-fail setting on, fixture power is left as
  // it is and Ft2_SetFail is not called, but the device is still closed and the fail counted.
  auto failEnd = [&]() {
    const bool stopAfterFail = Setting(&CUserIni::m_bFt2FailStop) != 0;
    if (!stopAfterFail) MP_Ft2_PowerOff();
    MP_CloseDevice();
    if (!stopAfterFail) Ft2_SetFail();
    UpdateFailCnt();
    return FALSE;
  };
  // An identity check cut short by a stop found no fault of the chip.
  auto countPowerOnFail = [&]() {
    if (Stopping()) return;
    UpdateErrCnt(Ft2ErrType::kHubMissing);
    ++m_Counts[kiv::ft2::Counter::kFt1ZelHub];
  };

  PrintMessage(kLevelResult, "Begin to TypeC Power On");
  // A pending stop skips the identity check as the setting does; MP_TypeC_StartTest is then still
  // called and decides whether the cycle goes on.
  if (Setting(&CUserIni::m_bFT2CheckICInfo) != 0 && !Stopping()) {
    if (MP_TypeC_PowerOn() == 0) {
      countPowerOnFail();
      MP_TypeC_PowerOff();
      PrintMessage(kLevelResult, "%s\r\n", powerOnFail.c_str());
      if (_pRightView != nullptr) _pRightView->ShowFailMsg(powerOnFail + "\n");
      return failEnd();
    }
  }
  if (MP_TypeC_StartTest() == 0) {
    PrintMessage(kLevelResult, "HD StartTest fail\r\n");
    countPowerOnFail();
    MP_TypeC_PowerOff();
    return failEnd();
  }
  PrintMessage(kLevelResult, "TypeC Power On PASS\r\n");
  if (_pRightView != nullptr) _pRightView->ShowMsg("TypeC Power On PASS\n");

  // A stop seen anywhere, in a worker too, leaves the chip untested.
  if (kiv::ft2::RunItems<CFt2_Velmar_Parallel>(*this, ParallelRows()) == 0 || m_bStopSeen.load()) return failEnd();

  // Reached only if the rows passed and no worker saw a stop. Power goes off before the device is
  // closed, and here the stop-after-fail setting plays no part.
  MP_Ft2_PowerOff();
  MP_CloseDevice();
  Ft2_SetPass();
  UpdatePassCnt();
  return TRUE;
}

int CFt2_Velmar_Parallel::RunPhase(int phase) {
  const std::uint8_t typeC = CFt2_Velmar_TypeC_Thread::kBit;
  const std::uint8_t usb = CFt2_Velmar_USB_Thread::kBit;
  // Phase 1 waits for both workers, any other phase for the USB worker alone. Waiting for a bit
  // whose worker was not posted would never end.
  const std::uint8_t expected = phase == 1 ? typeC | usb : usb;
  // Cleared before anything is posted: a worker may finish at once, and clearing later would wipe
  // its bits. The error types are plain values, so a worker has to store them before it sets its
  // done bit.
  m_byDone.store(0);
  m_byResult.store(0);
  m_nTypeCErrType = Ft2ErrType::kNone;
  m_nUSBErrType = Ft2ErrType::kNone;

  if (phase == 1) {
    if (!m_pTypeCThread) {
      // No worker will set this bit, so it is set here to let the wait below end.
      SetDoneBit(typeC);
    } else if (!m_pTypeCThread->PostTest(m_HubDevInst)) {
      PrintMessage(kLevelResult, "Velmar TypeC worker did not take the test");
      SetDoneBit(typeC);
    }
  }
  if (!m_pUSBThread) {
    SetDoneBit(usb);
  } else if (!m_pUSBThread->PostTest(m_HubDevInst, phase != 1)) {
    PrintMessage(kLevelResult, "Velmar USB worker did not take the test");
    SetDoneBit(usb);
  }
  // No time-out: every worker sets its done bit on every path, and the slot
  // thread must not go on while a worker still drives the hub.
  while ((m_byDone.load(std::memory_order_acquire) & expected) != expected) kiv::Sleep(kPhaseWaitMs);

  // In a fixed order, so that the repeat count does not depend on which
  // worker finished first.
  if (m_nTypeCErrType != Ft2ErrType::kNone) UpdateErrCnt(m_nTypeCErrType);
  if (m_nUSBErrType != Ft2ErrType::kNone) UpdateErrCnt(m_nUSBErrType);
  // Every expected worker must have its result bit set. In phase 1, a result holding only the USB
  // bit differs from the two expected bits and gives 0.
  return (m_byResult.load(std::memory_order_acquire) & expected) == expected ? 1 : 0;
}

// ---- the steps ----

int CFt2_Velmar_Parallel::Ft2_PrePowerOn() {
  PrintMessage(kLevelResult, "---===----> CFt2_Velmar_Parallel::Ft2_PrePowerOn()\n");
  kiv::Sleep(kPrePowerOnLeadMs);
  // Six frames with five pauses of 200 ms between them; the 500 ms after the loop serves as the
  // pause for the last one. With the waits at both ends the step sleeps 2.5 s. A refused frame
  // returns before the tree is re-enumerated.
  const Frame frames[] = {{Ft2Fixture::kRegPort06, 0x18}, {Ft2Fixture::kRegPort05, 0xE0},
                          {Ft2Fixture::kRegPort08, 0xBC}, {Ft2Fixture::kRegPort07, 0x02},
                          {Ft2Fixture::kRegPort0A, 0xFE}, {Ft2Fixture::kRegPort09, 0x01}};
  for (size_t i = 0; i < std::size(frames); ++i) {
    if (Ft2_WriteReg(frames[i].reg, frames[i].value) == 0) return 0;
    if (i + 1 < std::size(frames)) kiv::Sleep(kPrePowerOnFrameMs);
  }
  kiv::Sleep(kPrePowerOnLeadMs);
  ReenumerateRoot();
  kiv::Sleep(kPrePowerOnLeadMs);
  return 1;
}

// The qualified name picks the base version; a plain call would end up in this function again.
int CFt2_Velmar_Parallel::MP_Hub_CheckEfuse() { return CFt2_Velmar::MP_Hub_CheckEfuse(); }

// Results of the writes are dropped, so a refused frame does not end the step. A wait of 0 means
// the caller does the waiting.
void CFt2_Velmar_Parallel::SendFrames(const std::vector<TypeCFrame>& frames) {
  for (const TypeCFrame& f : frames) {
    Ft2_WriteReg(f.reg, f.value);
    if (f.waitMs != 0) kiv::Sleep(f.waitMs);
  }
}

// Writes the same pair of registers that ends Ft2_PrePowerOn, with 0x00 in port 09 instead of
// 0x01. The device is closed first, so no handle is open when the hub goes away.
int CFt2_Velmar_Parallel::MP_Power_Off_Dev() {
  kiv::TraceText("---===----> MP_Power_Off_Dev()\n");
  MP_CloseDevice();
  if (Ft2_WriteReg(Ft2Fixture::kRegPort0A, 0xFE) == 0) return 0;
  kiv::Sleep(kStepPauseMs);
  if (Ft2_WriteReg(Ft2Fixture::kRegPort09, 0x00) == 0) return 0;
  kiv::Sleep(kStepPauseMs);
  ReenumerateRoot();
  return 1;
}

// Writes 0x00 0x01 to the four downstream PHY registers first, then 0x01 to the four port power
// registers from 0xDFCC to 0xDFCF. Writes are 50 ms apart and the first failure ends the step,
// leaving the earlier registers written.
int CFt2_Velmar_Parallel::EnableDownstreamLanes() {
  for (size_t i = 0; i < std::size(kPhyDownstream); ++i) {
    if (i != 0) kiv::Sleep(kStepPauseMs);
    BYTE on[2] = {0x00, 0x01};
    if (g_pHubLib->QK_TpcPhyWrite(m_HubDevInst, 0, 0, kPhyDownstream[i], on, 2) == FALSE) {
      PrintMessage(kLevelFailDetail, "QK_TpcPhyWrite 0x%X %#x %#x failed\n", kPhyDownstream[i], on[0], on[1]);
      return 0;
    }
  }
  kiv::Sleep(kStepPauseMs);
  for (int i = 0; i < kPortPowerRegs; ++i) {
    if (i != 0) kiv::Sleep(kStepPauseMs);
    BYTE value = kPortPowerOn;
    if (g_pHubLib->QK_WriteMem(m_HubDevInst, kPortPowerFirst + i, &value, 1) == FALSE) {
      PrintMessage(kLevelFailDetail, "QK_WriteMem 0x%X %#x failed\n", kPortPowerFirst + i, value);
      return 0;
    }
  }
  return 1;
}

int CFt2_Velmar_Parallel::MP_Hub_EnableDSPUSBLane() {
  Ft2_WriteReg(Ft2Fixture::kRegPort08, 0xFF);
  kiv::Sleep(kStepPauseMs);
  return EnableDownstreamLanes();
}

int CFt2_Velmar_Parallel::MP_Hub_PrepareDSPUSBLaneRev() {
  SendFrames({{Ft2Fixture::kRegPort08, 0xFF, kStepPauseMs},
              {Ft2Fixture::kRegPort06, 0x99, kStepPauseMs},
              {Ft2Fixture::kRegPort05, 0x64, kStepPauseMs}});
  // All four registers are tried even if one write fails. Failures are printed, and the return
  // value is that of the final write, to 0xDFCF.
  BOOL last = TRUE;
  for (int i = 0; i < kPortPowerRegs; ++i) {
    if (i != 0) kiv::Sleep(kStepPauseMs);
    BYTE value = kPortPowerOn;
    last = g_pHubLib->QK_WriteMem(m_HubDevInst, kPortPowerFirst + i, &value, 1);
    if (last == FALSE) PrintMessage(kLevelFailDetail, "QK_WriteMem 0x%X %#x failed\n", kPortPowerFirst + i, value);
  }
  return last != FALSE ? 1 : 0;
}

// The frames make the hub leave and arrive again, so the old device instance may no longer be
// valid. Both copies of it, in the slot and in this flow, are cleared before ReselectTypeCHub
// looks for the hub.
int CFt2_Velmar_Parallel::ReopenHubAfter(const std::vector<TypeCFrame>& frames, DWORD settleMs) {
  SendFrames(frames);
  kiv::Sleep(settleMs);
  MP_CloseDevice();
  if (CZelThread* slot = SlotRecord()) slot->m_CurDevInst = 0;
  m_HubDevInst = 0;
  return ReselectTypeCHub();
}

int CFt2_Velmar_Parallel::PollPatternDone(const char* step) {
  // Up to 50 reads with 49 pauses of 100 ms, about 4.9 s. A failed read ends the polling at once
  // with a message; running out of reads returns 0 without one.
  for (int i = 0; i < kDoneReads; ++i) {
    BYTE value = 0;
    if (g_pHubLib->QK_ReadMem(m_HubDevInst, kPatternReg, &value, 1) == FALSE) {
      PrintMessage(kLevelResult, "%s, read from %#02x failed", step, kPatternReg);
      return 0;
    }
    if ((value & kPatternDoneBit) != 0) return 1;
    if (i + 1 < kDoneReads) kiv::Sleep(kDoneReadMs);
  }
  return 0;
}

int CFt2_Velmar_Parallel::MP_Hub_PrepareDSPUSBLanePos() {
  // Five frame waits of 500 ms and the settle time add up to 5 s. The last frame has no wait of
  // its own because the settle time follows it directly.
  if (ReopenHubAfter({{Ft2Fixture::kRegPort06, 0x99, kSwitchFrameMs},
                      {Ft2Fixture::kRegPort05, 0x60, kSwitchFrameMs},
                      {Ft2Fixture::kRegPort08, 0xFC, kSwitchFrameMs},
                      {Ft2Fixture::kRegPort07, 0x02, kSwitchFrameMs},
                      {Ft2Fixture::kRegPort0A, 0xFE, kSwitchFrameMs},
                      {Ft2Fixture::kRegPort09, 0x01, 0}},
                     kSwitchSettleMs) == 0)
    return 0;

  if (!WriteStepCommand("MP_Hub_PrepareDSPUSBLanePos", kCmdHubStart, false)) return 0;
  kiv::Sleep(kAfterCommandMs);
  return PollPatternDone("MP_Hub_PrepareDSPUSBLanePos");
}

bool CFt2_Velmar_Parallel::WriteStepCommand(const char* step, BYTE command, bool locked) {
  BOOL written = FALSE;
  {
    // Stays empty and owns nothing unless the caller asks for the lock; with locked set,
    // m_pHubMutex must not be null. The inner block frees the lock before a failure is printed.
    std::unique_lock<std::recursive_mutex> held;
    if (locked) held = std::unique_lock<std::recursive_mutex>(*m_pHubMutex);
    PrintMessage(kLevelResult, "%s, write %#02x to %#x", step, command, kPatternReg);
    BYTE value = command;
    written = g_pHubLib->QK_WriteMem(m_HubDevInst, kPatternReg, &value, 1);
  }
  if (written == FALSE) PrintMessage(kLevelResult, "%s, write %#02x to %#x failed", step, command, kPatternReg);
  return written != FALSE;
}

// ---- the upstream lanes ----

bool CFt2_Velmar_Parallel::WriteUpstreamPhy(int reg, BYTE high, BYTE low) {
  // The high byte goes first in the buffer.
  BYTE value[2] = {high, low};
  if (g_pHubLib->QK_TpcPhyWrite(m_HubDevInst, 0, 0, reg, value, 2) != FALSE) return true;
  kiv::Trace("---===---QK_TpcPhyWrite 0 0 %#x %#x %#x failed\n", reg, high, low);
  return false;
}

// Cuts the USB 3 link of the upstream port and brings it back, does the same for USB 2 if the plug
// has a pair for it, then selects the USB 2 half again. A null plug name silences the progress
// lines.
int CFt2_Velmar_Parallel::CheckUpstreamLanes(const UpstreamPlug& plug) {
  auto line = [&](const char* what) {
    if (plug.name != nullptr) PrintMessage(kLevelFailDetail, "%s: %s\n", plug.name, what);
  };
  const int mask10G = Setting(plug.mask10G);
  const int mask5G = Setting(plug.mask5G);
  // The 10G mask is preferred. With 10G at 0 and 5G at 0x11, speed is 5 and bit 0x10 of the mask
  // asks for the rate check on return.
  const BYTE speed = mask10G != 0 ? 10 : mask5G != 0 ? 5 : 0;
  const int mask = mask10G != 0 ? mask10G : mask5G;

  if (!ReopenU2HubForLanes("---===---No USB2 HUB for the USP U3 check\n")) return 0;
  line("Disconnect UFP U3");
  kiv::platform::DeviceTree& tree = *kiv::platform::GetBackend().tree;
  // Read while the hub is still there, because the write below changes what hangs under this
  // parent.
  std::optional<DWORD> parent = tree.GetParent(m_HubDevInst);
  std::optional<DWORD> root = tree.LocateRoot();
  // Each probe reports presence; the last argument of WaitForLanePresence is the answer wanted.
  // For the disconnect any USB 3 device counts, so no rate check is asked for.
  const auto u3Gone = [this] { return MP_Hub_CheckDeviceU3Exist(5, FALSE); };
  const auto u3Back = [this, speed, mask] { return MP_Hub_CheckDeviceU3Exist(speed, (mask & 0x10) != 0); };
  const auto u2 = [this] { return MP_Hub_CheckDeviceU2Exist(); };

  if (!WriteUpstreamPhy(kPhyUpstreamU3, 0x00, 0x00)) return 0;
  if (WaitForLanePresence(root, parent, u3Gone, false) != 1) return 0;
  line("Disconnect UFP U3 success");
  line("Connect UFP U3");

  parent = tree.GetParent(m_HubDevInst);
  root = tree.LocateRoot();
  if (!WriteUpstreamPhy(kPhyUpstreamU3, 0x00, plug.u3Lane)) return 0;
  if (WaitForLanePresence(root, parent, u3Back, true) != 1) return 0;
  line("Connect UFP U3 success");

  MP_CloseDevice();
  // The USB 2 link is cut next, and a hub opened through that link could not take the write that
  // restores it.
  if (MP_Hub_OpenU3Hub(TRUE) == FALSE) return 0;
  if (plug.u2Pair != 0) {
    line("Disconnect UFP U2");
    // The write result is not used: the wait that follows decides whether the link really went.
    WriteUpstreamPhy(kPhyUpstreamU2, 0x00, 0x00);
    if (WaitForLanePresence(root, parent, u2, false) != 1) return 0;
    line("Disconnect UFP U2 success");
    line("Connect UFP U2");
    WriteUpstreamPhy(kPhyUpstreamU2, 0x00, plug.u2Pair);
    if (WaitForLanePresence(root, parent, u2, true) != 1) return 0;
    line("Connect UFP U2 success");
  }

  // The USB 2 half came back as a new arrival: find it again in the hub list.
  MP_CloseDevice();
  CZelThread* slot = SlotRecord();
  if (slot != nullptr) slot->m_CurDevInst = 0;
  m_HubDevInst = 0;
  int result = 0;
  for (int attempt = 0; attempt < kLaneTries; ++attempt) {
    if (Stopping()) return 0;
    m_HubDevInst = 0;
    const std::vector<HubDev> hubs = RefreshHubList(0);
    const HubDev* chosen = ChooseUsb2Half(hubs);
    if (chosen == nullptr) {
      result = 0;
      kiv::Sleep(kLanePollMs);
      continue;
    }
    if (slot != nullptr) {
      // chosen points into hubs, which ends with this pass, so the entry is copied.
      slot->m_HubDev = *chosen;
      slot->m_CurDevInst = chosen->devInst;
    }
    m_HubDevInst = chosen->devInst;
    if (plug.name != nullptr) {
      PrintMessage(kLevelFailDetail, "%s: Open UFP U2 success devinst=%#x\n", plug.name, chosen->devInst);
    }
    // A failed open is retried at once with a new hub list; after the last try the result stays 0.
    result = MP_OpenDevice() != FALSE ? 1 : 0;
    if (result != 0) break;
  }
  return result;
}

int CFt2_Velmar_Parallel::MP_Hub_CheckUSPUSBLanePos() {
  return CheckUpstreamLanes(kiv::ft2::velmar::kUpstreamFront);
}

int CFt2_Velmar_Parallel::MP_Hub_CheckUSPUSBLaneNeg() {
  return CheckUpstreamLanes(kiv::ft2::velmar::kUpstreamReverse);
}
