/*
 * Checks the hub's upstream side: its USB 3 and USB 2 lanes, its link-error counters and its
 * receiver calibration. The lane check runs a constant step table through LaneHub, which turns
 * script steps into calls on the flow, and then finds the hub again through ReselectHub, because
 * switching the lanes makes its halves leave and return. The two presence checks open a hub of
 * their own and close it again. The counter and calibration checks use m_HubDevInst and need the
 * hub under test to be open.
 */
#include "ft2_families/velmar/velmar.h"

#include <functional>
#include <iterator>
#include <optional>
#include <vector>

#include "config/user_ini.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "platform/trace.h"
#include "programming/zelthread.h"

// The upstream lanes, the hub halves' presence, the link-error counters and
// the receiver calibration.

namespace {

constexpr int kUpLaneSpeedCodeU2 = 2;
constexpr int kUpLaneSpeedCodeU3 = 3;
constexpr DWORD kUpLaneOpenSettleMs = 1;

constexpr int kRegLinkRate = 0xE001;
constexpr BYTE kRate10G = 0x11;
constexpr BYTE kRate5G = 0x01;
// The addresses follow no even step, so they are listed. Checking and clearing both walk this
// list, and an address added here is covered by both.
constexpr int kLinkErrorCounters[] = {0xE0EC, 0xE0ED, 0xE16F, 0xE26F, 0xE36F, 0xE46F};
constexpr int kRegLinkErrorClear = 0xE0E9;
constexpr BYTE kLinkErrorClear = 0x02;

// Word i sits at 0x02 + 64 * i, so the ten words run from 0x02, 0x42 and 0x82 up to 0x242.
constexpr int kRxCalibrationFirst = 0x02;
constexpr int kRxCalibrationStep = 64;
constexpr int kRxCalibrationWords = 10;
constexpr BYTE kRxCalibrationBad = 0x60;  // bits 6 and 5 both set
constexpr DWORD kRxCalibrationPauseMs = 50;

// At 100 ms apart, 50 tries give the first opening of the USB 2 half about 5 seconds.
constexpr int kUpLaneTries = 50;
constexpr DWORD kUpLanePollMs = 100;

using kiv::ft2::LaneMiss;
using kiv::ft2::LaneOp;
using kiv::ft2::LanePoll;
using kiv::ft2::LaneSettle;
using kiv::ft2::LaneStep;
using kiv::ft2::LaneStopChecks;

// The presence checks of the plain check's script.
enum : int { kUpLaneU3Present, kUpLaneU2Present };

constexpr LaneSettle kSettle = CFt2_Velmar::kLaneSettle;
constexpr LanePoll kPoll = CFt2_Velmar::kLanePoll;

// The order of the rows matters. The USB 3 lanes are switched while the USB 2 half is the open
// one, so the control path survives losing the other half. That part ends with TX1/RX1 on, because
// the next part opens the USB 3 half to switch the USB 2 pair. The last row waits for the USB 2
// half to return, which the re-selection after the script depends on.
constexpr LaneStep kPlainLanes[] = {
    {.op = LaneOp::kClose},
    {.op = LaneOp::kOpen,
     .speedCode = kUpLaneSpeedCodeU2,
     .poll = {.tries = kUpLaneTries, .periodMs = kUpLanePollMs, .stops = LaneStopChecks::kBefore},
     .text = "Can Find USB2 HUB for USP U3 check\n"},
    {.op = LaneOp::kRemember},
    // TX2/RX2.
    {.op = LaneOp::kPhy, .reg = CFt2_Velmar::kPhyUpstreamU3, .low = 0x07, .mustWrite = true,
     .text = "QK_TpcPhyWrite 0 0 0x8A"},
    {.op = LaneOp::kPoll, .settle = kSettle, .check = kUpLaneU3Present, .poll = kPoll,
     .text = "Cannot Find USB3 HUB after switch TX2/RX2\n"},
    // The SuperSpeed pair off: the USB 3 half must go.
    {.op = LaneOp::kPhy, .reg = CFt2_Velmar::kPhyUpstreamU3, .low = 0x00, .text = "QK_TpcPhyWrite 0 0 0x8A"},
    {.op = LaneOp::kPoll, .settle = kSettle, .check = kUpLaneU3Present, .present = false, .poll = kPoll,
     .onMiss = LaneMiss::kStuckOn, .closeOnMiss = true, .text = "Can Find USB3 HUB after switch TX1/RX1\n"},
    // (A lane stuck on fails the check, unless the model passes it: LaneStuckOnPasses.)
    // TX1/RX1.
    {.op = LaneOp::kPhy, .reg = CFt2_Velmar::kPhyUpstreamU3, .low = 0x01, .text = "QK_TpcPhyWrite 0 0 0x8A"},
    {.op = LaneOp::kPoll, .settle = kSettle, .check = kUpLaneU3Present, .poll = kPoll,
     .text = "Can not Find USB3 HUB after switch TX1/RX1\n"},
    // The USB 2 pair is switched through the USB 3 half, which stays.
    {.op = LaneOp::kClose},
    {.op = LaneOp::kOpen, .speedCode = kUpLaneSpeedCodeU3, .poll = {.stops = LaneStopChecks::kNone},
     .text = "Can Find USB2 HUB for USP U2 check\n"},
    // The reverse wiring.
    {.op = LaneOp::kPhy, .reg = CFt2_Velmar::kPhyUpstreamU2, .low = 0x66, .text = "QK_TpcPhyWrite 0 0 0x102"},
    {.op = LaneOp::kPoll, .settle = kSettle, .check = kUpLaneU2Present, .poll = kPoll,
     .text = "Can Find USB2 HUB after switch Reverse A6/A7/B6/B7\n"},
    // The USB 2 pair off: the USB 2 half must go.
    {.op = LaneOp::kPhy, .reg = CFt2_Velmar::kPhyUpstreamU2, .low = 0x00, .text = "QK_TpcPhyWrite 0 0 0x102"},
    {.op = LaneOp::kPoll, .settle = kSettle, .check = kUpLaneU2Present, .present = false, .poll = kPoll,
     .onMiss = LaneMiss::kStuckOn, .text = "Can Find USB2 HUB after switch Postive A6/A7/B6/B7\n"},
    // The positive wiring.
    {.op = LaneOp::kPhy, .reg = CFt2_Velmar::kPhyUpstreamU2, .low = 0x99, .text = "QK_TpcPhyWrite 0 0 0x102"},
    {.op = LaneOp::kPoll, .settle = kSettle, .check = kUpLaneU2Present, .poll = kPoll,
     .text = "Can not Find USB2 HUB after switch Postive A6/A7/B6/B7\n"},
};

}  // namespace

// ---- the lane scripts' hub ----

CFt2_Velmar::LaneHub::LaneHub(CFt2_Velmar& flow, std::vector<std::function<int()>> checks, bool failuresLogged,
                              const char* notesName)
    : m_flow(flow), m_checks(std::move(checks)), m_failuresLogged(failuresLogged), m_notesName(notesName) {}

int CFt2_Velmar::LaneHub::WriteFrame(BYTE reg, BYTE value) { return m_flow.Ft2_WriteReg(reg, value); }

bool CFt2_Velmar::LaneHub::OpenHalf(int speedCode) {
  // Any code other than 3 opens the USB 2 half.
  return (speedCode == kUpLaneSpeedCodeU3 ? m_flow.MP_Hub_OpenU3Hub(TRUE) : m_flow.MP_Hub_OpenU2Hub(TRUE)) != FALSE;
}

void CFt2_Velmar::LaneHub::CloseHub() { m_flow.MP_CloseDevice(); }

bool CFt2_Velmar::LaneHub::WritePhy(int reg, BYTE high, BYTE low) {
  // The high byte goes first in the buffer, so low = 0x66 is sent as the second byte.
  BYTE value[2] = {high, low};
  return m_flow.Hub().QK_TpcPhyWrite(m_flow.m_HubDevInst, 0, 0, reg, value, 2) != FALSE;
}

// The vector's at() throws for a check number without an entry, so a script cannot run past the
// list unnoticed.
int CFt2_Velmar::LaneHub::Present(int check) { return m_checks.at(static_cast<size_t>(check))(); }

std::optional<DWORD> CFt2_Velmar::LaneHub::ParentOfHub() {
  return kiv::platform::GetBackend().tree->GetParent(m_flow.m_HubDevInst);
}

std::optional<DWORD> CFt2_Velmar::LaneHub::Root() { return kiv::platform::GetBackend().tree->LocateRoot(); }

void CFt2_Velmar::LaneHub::Reenumerate(DWORD devNode) { m_flow.MP_Hub_ReenumerateDevNode(devNode); }

// The class name is needed here: a plain Stopping() would find this same method and call itself
// without end.
bool CFt2_Velmar::LaneHub::Stopping() { return CFt2_Velmar::Stopping(); }

void CFt2_Velmar::LaneHub::Line(LineKind kind, const std::string& text) {
  if (kind == LineKind::kNote) {
    // Without a name, notes are dropped, while failure texts still go to the log or the trace.
    if (m_notesName != nullptr) m_flow.PrintMessage(kLevelFailDetail, "%s: %s\n", m_notesName, text.c_str());
  } else if (m_failuresLogged) {
    m_flow.PrintMessage(kLevelFailDetail, "%s", text.c_str());
  } else {
    // MP_CheckUSPUSBLane passes false for failuresLogged, so its failure texts land here and not
    // in the message log.
    kiv::Trace("---===---%s", text.c_str());
  }
}

// ---- the re-selection ----

namespace {

// The slot's record and the flow's hub as a re-selection takes them.
class ReselectHub final : public kiv::ft2::ReselectTarget {
 public:
  using HubHook = std::function<void(const HubDev&)>;
  ReselectHub(CZelThread* slot, DWORD& hub, std::function<std::vector<HubDev>()> refresh,
              std::function<BOOL()> open, const HubHook& seen, const HubHook& taken,
              const std::function<void(BOOL)>& opened)
      : m_slot(slot), m_hub(hub), m_refresh(std::move(refresh)), m_open(std::move(open)), m_seen(seen),
        m_taken(taken), m_opened(opened) {}
  std::vector<HubDev> RefreshHubs() override { return m_refresh(); }
  void Take(const HubDev& hub) override {
    // The slot's record and the flow's instance are changed together so that both name the same
    // hub. Without a slot, the flow's instance alone is updated.
    if (m_slot != nullptr) {
      m_slot->m_HubDev = hub;
      m_slot->m_CurDevInst = hub.devInst;
    }
    m_hub = hub.devInst;
  }
  bool OpenHub() override {
    const BOOL opened = m_open();
    // The hook hears the result before it is judged, so it is called for a failed open too.
    if (m_opened) m_opened(opened);
    return opened != FALSE;
  }
  bool Stopping() override { return IsStopRequested() != FALSE; }
  void Seen(const HubDev& hub) override {
    // Hooks are optional, and calling an empty std::function would throw.
    if (m_seen) m_seen(hub);
  }
  void Taken(const HubDev& hub) override {
    if (m_taken) m_taken(hub);
  }

 private:
  CZelThread* m_slot;
  DWORD& m_hub;
  std::function<std::vector<HubDev>()> m_refresh;
  std::function<BOOL()> m_open;
  // The three hooks are held by reference, not copied. They must outlive this object, which they
  // do in ReselectOwnUsb2Half, where it lives for one call.
  const HubHook& m_seen;
  const HubHook& m_taken;
  const std::function<void(BOOL)>& m_opened;
};

}  // namespace

bool CFt2_Velmar::ReselectOwnUsb2Half(const kiv::ft2::ReselectRule& rule, const ReselectHooks& hooks) {
  CZelThread* slot = SlotRecord();
  // Taken before the re-selection starts, because Take overwrites the slot's m_HubDev from which
  // the port is derived. Without a slot there is no own port to pass on.
  const std::optional<kiv::ft2::OwnPort> own = slot != nullptr ? kiv::ft2::OwnPortOf(slot->m_HubDev) : std::nullopt;
  ReselectHub target(
      slot, m_HubDevInst, [this] { return RefreshHubList(0); }, [this] { return MP_OpenDevice(); }, hooks.seen,
      hooks.taken, hooks.opened);
  return kiv::ft2::ReselectUsb2Half(target, own, rule);
}

void CFt2_Velmar::DropHubUnderTest() {
  MP_CloseDevice();
  // Only the instance is cleared. The slot keeps its m_HubDev, from which the next re-selection
  // works out the port to look on.
  if (CZelThread* slot = SlotRecord()) slot->m_CurDevInst = 0;
  m_HubDevInst = 0;
}

// ---- the upstream lanes ----

bool CFt2_Velmar::LaneStuckOnPasses() const { return false; }

int CFt2_Velmar::MP_CheckUSPUSBLane() {
  // The checks stand in the order of the enum: USB 3 is 0 and USB 2 is 1. The rate of 5 has no
  // effect, since FALSE turns the rate check off.
  LaneHub hub(*this,
              {[this] { return MP_Hub_CheckDeviceU3Exist(5, FALSE); }, [this] { return MP_Hub_CheckDeviceU2Exist(); }},
              false);
  kiv::ft2::LaneScript script(hub, {.stuckOnPasses = LaneStuckOnPasses()});
  // A script that does not run through returns its own result at once, without the re-selection
  // below.
  if (!script.Run(kPlainLanes)) return script.Result();

  // The USB 2 half came back as a new arrival: find it again in the hub list,
  // on the slot's own PC port.
  DropHubUnderTest();
  const BOOL reopened = ReselectOwnUsb2Half({.openWithoutChoice = true}) ? TRUE : FALSE;
  kiv::Trace("---===---MP_OpenDevice after MP_CheckUSPUSBLane return %d\n", reopened);
  return reopened;
}

int CFt2_Velmar::MP_Hub_CheckLinkErrorCnt() {
  PrintMessage(kLevelResult, "Check Link Error ...");
  const int threshold = Setting(&CUserIni::m_iFT2LinkErrorThreshold);
  bool passed = true;
  for (const int reg : kLinkErrorCounters) {
    BYTE value = 0;
    const BOOL read = Hub().QK_ReadMem(m_HubDevInst, reg, &value, 1);
    PrintMessage(kLevelDetail, "MP_Hub_CheckLinkErrorCnt: Read from %#x return %d, value is %#x", reg, read, value);
    // A failed read ends the check, while a count that is too high lets the loop go on, so that
    // the remaining counters still reach the log.
    if (read == FALSE) {
      PrintMessage(kLevelFailDetail, "Check Link Error Cnt Fail : Read from memory FAIL");
      return 0;
    }
    // The threshold itself still passes: with 5 set, a count of 5 is accepted and 6 fails. As a
    // counter is one byte, a threshold of 255 or more accepts any count.
    if (value > threshold) {
      PrintMessage(kLevelFailDetail, "Check Link Error Cnt Fail : Link Err Cnt (%#x) exceeds threshold (%#x)", value,
                   threshold);
      passed = false;
    }
  }
  PrintMessage(kLevelResult, "%s", passed ? "Check Link Error Cnt PASS" : "Check Link Error Cnt FAIL");
  return passed ? 1 : 0;
}

int CFt2_Velmar::MP_Hub_ClearLinkErrorCnt() {
  const auto readAll = [this](bool afterClear) {
    BOOL read = FALSE;
    for (const int reg : kLinkErrorCounters) {
      BYTE value = 0;
      read = Hub().QK_ReadMem(m_HubDevInst, reg, &value, 1);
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
  // The first pass is there for the log; what it returns is not used.
  readAll(false);
  BYTE clear = kLinkErrorClear;
  const BOOL written = Hub().QK_WriteMem(m_HubDevInst, kRegLinkErrorClear, &clear, 1);
  // The values after the clear are logged but not compared with zero. The result rests on the
  // write and on reading back.
  const BOOL lastRead = readAll(true);
  // Counters read back after a clear that never reached the chip prove nothing.
  const int result = written != FALSE && lastRead != FALSE ? 1 : 0;
  PrintMessage(kLevelResult, "Clear Link Error Cnt return %d", result);
  return result;
}

int CFt2_Velmar::MP_Hub_CheckDeviceU3Exist(BYTE rate, BOOL checkRate) {
  kiv::ft2::HubLinkIndices indices(Hub());
  const DWORD hub = kiv::ft2::OpenHubOfSpeed(indices, kUpLaneSpeedCodeU3, true);
  // Nothing has been opened on this path, so there is nothing to close.
  if (hub == 0) return 0;
  WaitUnlessStopped(kUpLaneOpenSettleMs);
  int result = 0;
  // Being present takes more than an open: the hub must also accept this command. It comes before
  // the register read below.
  if (Hub().QK_VdCmdEnable(hub, 1) == FALSE) {
    result = 0;
  } else if (checkRate == FALSE) {
    result = 1;
  } else {
    BYTE value = 0;
    if (Hub().QK_ReadMem(hub, kRegLinkRate, &value, 1) != FALSE) {
      PrintMessage(kLevelDetail, "In MP_Hub_CheckDeviceU3Exist: Read memory from 0xE001 return %#x", value);
      // Rate 10 needs exactly 0x11 and rate 5 exactly 0x01. A link at the other speed fails, and
      // so does a call with any other rate.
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
  // The branches above set result and do not return, so each path that opened the hub also closes
  // it.
  Hub().QK_Close(hub);
  return result;
}

int CFt2_Velmar::MP_Hub_CheckDeviceU2Exist() {
  kiv::ft2::HubLinkIndices indices(Hub());
  const DWORD hub = kiv::ft2::OpenHubOfSpeed(indices, kUpLaneSpeedCodeU2);
  if (hub == 0) return 0;
  WaitUnlessStopped(kUpLaneOpenSettleMs);
  // Kept in a variable because the hub is closed before the answer is returned. A hub that opens
  // but refuses this command counts as absent.
  const BOOL enabled = Hub().QK_VdCmdEnable(hub, 1);
  Hub().QK_Close(hub);
  return enabled != FALSE ? 1 : 0;
}

int CFt2_Velmar::MP_Hub_CheckRxCalibration() {
  for (int i = 0; i < kRxCalibrationWords; ++i) {
    const int reg = kRxCalibrationFirst + kRxCalibrationStep * i;
    BYTE value[2] = {};
    if (Hub().QK_PhyRead(m_HubDevInst, 0, 0, reg, value, 2) == FALSE) {
      PrintMessage(kLevelFailDetail, "MP_Hub_CheckRxCalibration : Read from phy %#x FAIL", reg);
      return 0;
    }
    PrintMessage(kLevelResult, "MP_Hub_CheckRxCalibration : Read from phy %#x return %#02x %#02x", reg, value[0],
                 value[1]);
    // Both bits must be set for a failure: 0x60 and 0xE0 are bad, while 0x20 or 0x40 alone passes.
    // The second byte is logged but not judged.
    if ((value[0] & kRxCalibrationBad) == kRxCalibrationBad) {
      PrintMessage(kLevelFailDetail, "MP_Hub_CheckRxCalibration : Check Rx Calibration FAIL");
      return 0;
    }
    // Follows each good word, the last one included, so a full pass spends about half a second in
    // these pauses.
    WaitUnlessStopped(kRxCalibrationPauseMs);
  }
  return 1;
}
