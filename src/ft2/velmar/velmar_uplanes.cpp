/*
 * Tests the hub's upstream side: both wirings of each upstream pair, the link-error counters and
 * the receiver calibration. The lane check writes a PHY register through one half of the hub and
 * watches the other half leave and come back, so the writes must go through the half that is not
 * being switched. WaitForLane does the watching by polling a presence check, which walks the hubs
 * with FindHubOfSpeed on a handle of its own. The counter and calibration checks open nothing and
 * work on the hub in m_HubDevInst.
 */
#include "ft2/velmar/velmar.h"

#include <functional>
#include <iterator>
#include <optional>
#include <vector>

#include "access/devfind.h"
#include "access/hublibexternaluse.h"
#include "config/user_ini.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "platform/trace.h"
#include "programming/zelthread.h"

// The upstream lanes, the hub halves' presence, the link-error counters and
// the receiver calibration.

namespace {

// Inclusive, so a walk tries at most 64 indexes, 0 to 63.
constexpr int kLastHubIndex = 63;
constexpr int kSpeedCodeU2 = 2;
constexpr int kSpeedCodeU3 = 3;
constexpr DWORD kOpenSettleMs = 1;

constexpr int kRegLinkRate = 0xE001;
constexpr BYTE kRate10G = 0x11;
constexpr BYTE kRate5G = 0x01;
constexpr int kLinkErrorCounters[] = {0xE0EC, 0xE0ED, 0xE16F, 0xE26F, 0xE36F, 0xE46F};
constexpr int kRegLinkErrorClear = 0xE0E9;
constexpr BYTE kLinkErrorClear = 0x02;

// Word i is read at 0x02 + 64 * i: 0x02, 0x42, 0x82 and so on up to 0x242 for i = 9.
constexpr int kRxCalibrationFirst = 0x02;
constexpr int kRxCalibrationStep = 64;
constexpr int kRxCalibrationWords = 10;
constexpr BYTE kRxCalibrationBad = 0x60;  // bits 6 and 5 both set
constexpr DWORD kRxCalibrationPauseMs = 50;

constexpr int kPhyUpstreamU3 = 0x8A;
constexpr int kPhyUpstreamU2 = 0x102;
// No pause follows the last try, so 50 tries at 100 ms sleep 49 times, 4.9 s in all, besides the
// time the calls take.
constexpr int kLaneTries = 50;
constexpr DWORD kLanePollMs = 100;
constexpr DWORD kLaneSettleMs = 100;

// A stop is kept apart from a timeout because the lane check traces a timeout but ends without a
// trace on a stop.
enum class LaneWait { kReached, kNotReached, kStopped };

// One wait of the upstream-lane check: settle, re-enumerate the root and the
// hub's parent, settle, then poll the presence check until it answers
// `present`. The check itself answers 0 on a stop, which must not read as a
// half that went away.
LaneWait WaitForLane(CFt2_Velmar& flow, std::optional<DWORD> root, std::optional<DWORD> parent,
                     const std::function<int()>& presence, bool present) {
  kiv::Sleep(kLaneSettleMs);
  if (root) flow.MP_Hub_ReenumerateDevNode(*root);
  if (parent) flow.MP_Hub_ReenumerateDevNode(*parent);
  kiv::Sleep(kLaneSettleMs);
  for (int i = 0; i < kLaneTries; ++i) {
    if (IsStopRequested() != FALSE) return LaneWait::kStopped;
    const bool there = presence() != 0;
    // While waiting for a half to leave, a 0 caused by a stop would equal `present` and count as
    // reached, so the stop is looked at again before the answer is used.
    if (IsStopRequested() != FALSE) return LaneWait::kStopped;
    if (there == present) return LaneWait::kReached;
    if (i + 1 < kLaneTries) kiv::Sleep(kLanePollMs);
  }
  return LaneWait::kNotReached;
}

// Writes a lane pair of the Type-C PHY; a failure is traced.
bool WriteLane(DWORD hub, int reg, BYTE high, BYTE low) {
  BYTE value[2] = {high, low};
  if (g_pHubLib->QK_TpcPhyWrite(hub, 0, 0, reg, value, 2) != FALSE) return true;
  // The register number is part of the text, so any register but 0x8A is traced as 0x102; a third
  // register needs a branch of its own.
  if (reg == kPhyUpstreamU3) {
    kiv::Trace("---===---QK_TpcPhyWrite 0 0 0x8A %#x %#x failed\n", high, low);
  } else {
    kiv::Trace("---===---QK_TpcPhyWrite 0 0 0x102 %#x %#x failed\n", high, low);
  }
  return false;
}

// The maker hub whose speed code is `code`, open, or 0; every other hub the
// walk opens is closed.
DWORD FindHubOfSpeed(int code, bool traceSpeeds) {
  // The walk ends at the first index that does not open. The caller owns the returned handle and
  // must close it; 0 stands for a stop as well as for no match.
  for (int index = 0; index <= kLastHubIndex; ++index) {
    if (IsStopRequested() != FALSE) return 0;
    // QK_Open takes a writable pointer, so it gets a copy and the loop counter cannot change under
    // the walk.
    int at = index;
    const DWORD h = g_pHubLib->QK_Open(&at);
    if (h == 0) return 0;
    int speed = 0;
    const BOOL read = g_pHubLib->QK_Speed(h, &speed);
    if (traceSpeeds) kiv::Trace("---===---Find a Hub %d, speed = %d\n", static_cast<int>(h), speed);
    if (read != FALSE && speed == code) return h;
    g_pHubLib->QK_Close(h);
  }
  return 0;
}

}  // namespace

// With false, a half that stays visible after its pair is switched off fails the lane check. True
// would end the check right there with 1, skipping the steps that follow.
bool CFt2_Velmar::LaneStuckOnPasses() const { return false; }

// Gives the file-local wait as a number: 1 reached, 0 timed out, -1 stopped. As -1 also counts as
// true in a condition, callers must compare with 1 rather than test for non-zero.
int CFt2_Velmar::WaitForLanePresence(std::optional<DWORD> root, std::optional<DWORD> parent,
                                     const std::function<int()>& presence, bool present) {
  switch (WaitForLane(*this, root, parent, presence, present)) {
    case LaneWait::kReached: return 1;
    case LaneWait::kNotReached: return 0;
    case LaneWait::kStopped: break;
  }
  return -1;
}

// Closes the current device, then tries up to 50 times to open the USB 2 half. A stop returns
// false without the trace, so the text marks only a hub that did not open in time.
bool CFt2_Velmar::ReopenU2HubForLanes(const char* notFoundTrace) {
  MP_CloseDevice();
  bool open = false;
  for (int i = 0; i < kLaneTries && !open; ++i) {
    if (Stopping()) return false;
    open = MP_Hub_OpenU2Hub(TRUE) != FALSE;
    if (!open && i + 1 < kLaneTries) kiv::Sleep(kLanePollMs);
  }
  if (!open) kiv::TraceText(notFoundTrace);
  return open;
}

// Each pair goes through three steps: one wiring must show the half, switching off must hide it,
// the other wiring must bring it back. Each step starts from the register state the previous one
// left, so the order matters. After all six, the result is that of reopening the device.
int CFt2_Velmar::MP_CheckUSPUSBLane() {
  if (!ReopenU2HubForLanes("---===---Can Find USB2 HUB for USP U3 check\n")) return 0;
  kiv::platform::DeviceTree& tree = *kiv::platform::GetBackend().tree;
  // Both nodes are looked up once, while the USB 2 half is open, and serve all six waits. They lie
  // above the hub, whose halves come and go during the check.
  const std::optional<DWORD> parent = tree.GetParent(m_HubDevInst);
  const std::optional<DWORD> root = tree.LocateRoot();

  // With checkRate FALSE the 5 has no effect: a USB 3 half counts as present at any link rate.
  const auto u3 = [this] { return MP_Hub_CheckDeviceU3Exist(5, FALSE); };
  const auto u2 = [this] { return MP_Hub_CheckDeviceU2Exist(); };

  // TX2/RX2.
  if (!WriteLane(m_HubDevInst, kPhyUpstreamU3, 0x00, 0x07)) return 0;
  LaneWait wait = WaitForLane(*this, root, parent, u3, true);
  if (wait == LaneWait::kStopped) return 0;
  if (wait == LaneWait::kNotReached) {
    kiv::TraceText("---===---Cannot Find USB3 HUB after switch TX2/RX2\n");
    return 0;
  }
  // The SuperSpeed pair off: the USB 3 half must go.
  WriteLane(m_HubDevInst, kPhyUpstreamU3, 0x00, 0x00);
  // The absence gives the next step its meaning: without it, a link still standing from TX2/RX2
  // could pass for one made over TX1/RX1.
  wait = WaitForLane(*this, root, parent, u3, false);
  if (wait == LaneWait::kStopped) return 0;
  if (wait == LaneWait::kNotReached) {
    kiv::TraceText("---===---Can Find USB3 HUB after switch TX1/RX1\n");
    MP_CloseDevice();
    return LaneStuckOnPasses() ? 1 : 0;
  }
  // TX1/RX1.
  WriteLane(m_HubDevInst, kPhyUpstreamU3, 0x00, 0x01);
  wait = WaitForLane(*this, root, parent, u3, true);
  if (wait == LaneWait::kStopped) return 0;
  if (wait == LaneWait::kNotReached) {
    kiv::TraceText("---===---Can not Find USB3 HUB after switch TX1/RX1\n");
    return 0;
  }

  // The USB 2 pair is switched through the USB 3 half, which stays.
  MP_CloseDevice();
  if (MP_Hub_OpenU3Hub(TRUE) == FALSE) {
    kiv::TraceText("---===---Can Find USB2 HUB for USP U2 check\n");
    return 0;
  }
  // The reverse wiring.
  WriteLane(m_HubDevInst, kPhyUpstreamU2, 0x00, 0x66);
  wait = WaitForLane(*this, root, parent, u2, true);
  if (wait == LaneWait::kStopped) return 0;
  if (wait == LaneWait::kNotReached) {
    kiv::TraceText("---===---Can Find USB2 HUB after switch Reverse A6/A7/B6/B7\n");
    return 0;
  }
  // The USB 2 pair off: the USB 2 half must go.
  WriteLane(m_HubDevInst, kPhyUpstreamU2, 0x00, 0x00);
  wait = WaitForLane(*this, root, parent, u2, false);
  if (wait == LaneWait::kStopped) return 0;
  if (wait == LaneWait::kNotReached) {
    kiv::TraceText("---===---Can Find USB2 HUB after switch Postive A6/A7/B6/B7\n");
    return LaneStuckOnPasses() ? 1 : 0;
  }
  // The positive wiring.
  WriteLane(m_HubDevInst, kPhyUpstreamU2, 0x00, 0x99);
  wait = WaitForLane(*this, root, parent, u2, true);
  if (wait == LaneWait::kStopped) return 0;
  if (wait == LaneWait::kNotReached) {
    kiv::TraceText("---===---Can not Find USB2 HUB after switch Postive A6/A7/B6/B7\n");
    return 0;
  }

  // The USB 2 half came back as a new arrival: find it again in the hub list.
  MP_CloseDevice();
  CZelThread* slot = SlotRecord();
  // The old ids are dropped before the search, so they stay 0 if the list holds no USB 2 hub,
  // instead of naming a device that has gone.
  if (slot != nullptr) slot->m_CurDevInst = 0;
  m_HubDevInst = 0;
  const std::vector<HubDev> hubs = RefreshHubList(0);
  for (const HubDev& hub : hubs) {
    // The loop has no break: with several USB 2 hubs in the list, the last one is kept, in the
    // slot and in m_HubDevInst alike.
    if (hub.bU3) continue;
    if (slot != nullptr) {
      slot->m_HubDev = hub;
      slot->m_CurDevInst = hub.devInst;
    }
    m_HubDevInst = hub.devInst;
  }
  const BOOL reopened = MP_OpenDevice();
  kiv::Trace("---===---MP_OpenDevice after MP_CheckUSPUSBLane return %d\n", reopened);
  return reopened;
}

// A counter over the limit is noted and the loop goes on, so one run reports every counter that is
// too high. A failed read ends the check at once, without the closing PASS or FAIL line.
int CFt2_Velmar::MP_Hub_CheckLinkErrorCnt() {
  PrintMessage(kLevelResult, "Check Link Error ...");
  const int threshold = Setting(&CUserIni::m_iFT2LinkErrorThreshold);
  bool passed = true;
  for (const int reg : kLinkErrorCounters) {
    BYTE value = 0;
    const BOOL read = g_pHubLib->QK_ReadMem(m_HubDevInst, reg, &value, 1);
    PrintMessage(kLevelDetail, "MP_Hub_CheckLinkErrorCnt: Read from %#x return %d, value is %#x", reg, read, value);
    if (read == FALSE) {
      PrintMessage(kLevelFailDetail, "Check Link Error Cnt Fail : Read from memory FAIL");
      return 0;
    }
    // The threshold itself still passes: with 16, a count of 0x10 passes and 0x11 fails. The count
    // is one byte, so a threshold of 255 or more lets every count pass.
    if (value > threshold) {
      PrintMessage(kLevelFailDetail, "Check Link Error Cnt Fail : Link Err Cnt (%#x) exceeds threshold (%#x)", value,
                   threshold);
      passed = false;
    }
  }
  PrintMessage(kLevelResult, "%s", passed ? "Check Link Error Cnt PASS" : "Check Link Error Cnt FAIL");
  return passed ? 1 : 0;
}

// Logs the counters, writes the clear value and logs them again. The counts are for the log and
// are not compared with zero; the result rests on the write and on the last read of the second
// round.
int CFt2_Velmar::MP_Hub_ClearLinkErrorCnt() {
  const auto readAll = [this](bool afterClear) {
    BOOL read = FALSE;
    for (const int reg : kLinkErrorCounters) {
      BYTE value = 0;
      read = g_pHubLib->QK_ReadMem(m_HubDevInst, reg, &value, 1);
      if (afterClear) {
        PrintMessage(kLevelDetail, "MP_Hub_ClearLinkErrorCnt: After CLEAR Read from %#x return %d, value is %#x", reg,
                     read, value);
      } else {
        PrintMessage(kLevelDetail, "MP_Hub_ClearLinkErrorCnt: Before CLEAR Read from %#x return %d, value is %#x", reg,
                     read, value);
      }
    }
    return read;
  };
  readAll(false);
  BYTE clear = kLinkErrorClear;
  const BOOL written = g_pHubLib->QK_WriteMem(m_HubDevInst, kRegLinkErrorClear, &clear, 1);
  const BOOL lastRead = readAll(true);
  // Counters read back after a clear that never reached the chip prove nothing.
  const int result = written != FALSE && lastRead != FALSE ? 1 : 0;
  PrintMessage(kLevelResult, "Clear Link Error Cnt return %d", result);
  return result;
}

// Tries only the first hub with the USB 3 speed code, which must accept QK_VdCmdEnable. With
// checkRate on, the link-rate register must also match: 10 needs 0x11 and 5 needs 0x01, so a hub
// linked at 10G fails a check for 5. Another rate or a failed read gives 0.
int CFt2_Velmar::MP_Hub_CheckDeviceU3Exist(BYTE rate, BOOL checkRate) {
  const DWORD hub = FindHubOfSpeed(kSpeedCodeU3, true);
  if (hub == 0) return 0;
  kiv::Sleep(kOpenSettleMs);
  int result = 0;
  if (g_pHubLib->QK_VdCmdEnable(hub, 1) == FALSE) {
    result = 0;
  } else if (checkRate == FALSE) {
    result = 1;
  } else {
    BYTE value = 0;
    if (g_pHubLib->QK_ReadMem(hub, kRegLinkRate, &value, 1) != FALSE) {
      PrintMessage(kLevelDetail, "In MP_Hub_CheckDeviceU3Exist: Read memory from 0xE001 return %#x", value);
      if (rate == 10 && value == kRate10G) {
        PrintMessage(kLevelDetail, "In MP_Hub_CheckDeviceU3Exist: CHECK 10G pass");
        result = 1;
      } else if (rate == 5 && value == kRate5G) {
        PrintMessage(kLevelDetail, "In MP_Hub_CheckDeviceU3Exist: CHECK 5G pass");
        result = 1;
      } else {
        PrintMessage(kLevelDetail, "In MP_Hub_CheckDeviceU3Exist: CHECK transfer speed (%#x) FAIL", rate);
      }
    }
  }
  // FindHubOfSpeed handed over an open hub, so every outcome above runs down to this close instead
  // of returning early.
  g_pHubLib->QK_Close(hub);
  return result;
}

int CFt2_Velmar::MP_Hub_CheckDeviceU2Exist() {
  const DWORD hub = FindHubOfSpeed(kSpeedCodeU2, false);
  if (hub == 0) return 0;
  kiv::Sleep(kOpenSettleMs);
  const BOOL enabled = g_pHubLib->QK_VdCmdEnable(hub, 1);
  g_pHubLib->QK_Close(hub);
  return enabled != FALSE ? 1 : 0;
}

// Stops at the first failed read or bad word. A pass includes ten pauses of 50 ms, so it takes at
// least half a second.
int CFt2_Velmar::MP_Hub_CheckRxCalibration() {
  for (int i = 0; i < kRxCalibrationWords; ++i) {
    const int reg = kRxCalibrationFirst + kRxCalibrationStep * i;
    BYTE value[2] = {};
    if (g_pHubLib->QK_PhyRead(m_HubDevInst, 0, 0, reg, value, 2) == FALSE) {
      PrintMessage(kLevelFailDetail, "MP_Hub_CheckRxCalibration : Read from phy %#x FAIL", reg);
      return 0;
    }
    PrintMessage(kLevelResult, "MP_Hub_CheckRxCalibration : Read from phy %#x return %#02x %#02x", reg, value[0],
                 value[1]);
    // Only the first byte is judged, and only both bits together are bad: 0x20 or 0x40 alone
    // passes, while 0x65 & 0x60 gives 0x60 and fails.
    if ((value[0] & kRxCalibrationBad) == kRxCalibrationBad) {
      PrintMessage(kLevelFailDetail, "MP_Hub_CheckRxCalibration : Check Rx Calibration FAIL");
      return 0;
    }
    kiv::Sleep(kRxCalibrationPauseMs);
  }
  return 1;
}
