/*
 * Runs the test cycle of one hub on its fixture slot, with two workers sharing the load.
 * DEV_MPTest re-enumerates the root, starts the Type-C half and then walks a table of rows, each
 * naming a step method, its texts and its error type. RunPhase posts the hub's device instance to
 * the workers and waits until their done bits are set, then combines their result bits and error
 * types. Fixture frames switch power and lanes between rows, so a step that has cycled the hub
 * must drop it and select it again before the next register access. A stop seen along the way
 * keeps the cycle from ending as a pass.
 */
#include "ft2_families/velmar/velmar_parallel.h"
#include "ft2_families/velmar/velmar_tables.h"

#include <array>
#include <iterator>
#include <optional>
#include <string>

#include "config/user_ini.h"
#include "ft2/engine/frame_script.h"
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
// PollPatternDone reads first and waits between reads, so 50 reads at 100 ms give the pattern
// about 4.9 s, plus the time of the reads themselves.
constexpr int kDoneReads = 50;
constexpr DWORD kDoneReadMs = 100;
constexpr int kParallelLaneTries = 50;
constexpr DWORD kParallelLanePollMs = 100;
// The loops add an index to this base: four registers, 0xDFCC to 0xDFCF, each written with
// kParallelPortPowerOn.
constexpr int kPortPowerFirst = 0xDFCC;
constexpr int kPortPowerRegs = 4;
constexpr BYTE kParallelPortPowerOn = 0x01;

// The fixture sequences: W(register, value, wait after) rows.
using namespace kiv::ft2;
namespace fx = Ft2Fixture;

// The waits add up to 5 x 200 + 500 = 1500 ms. Ft2_PrePowerOn adds another 500 ms on either side.
constexpr TimedFrame kParallelPrePowerOn[] = {
    W(fx::kRegPort06, 0x18, kPrePowerOnFrameMs), W(fx::kRegPort05, 0xE0, kPrePowerOnFrameMs),
    W(fx::kRegPort08, 0xBC, kPrePowerOnFrameMs), W(fx::kRegPort07, 0x02, kPrePowerOnFrameMs),
    W(fx::kRegPort0A, 0xFE, kPrePowerOnFrameMs), W(fx::kRegPort09, 0x01, kPrePowerOnLeadMs)};
// The same two registers end the power-on sequences above and below, there with 0x01 in kRegPort09
// and here with 0x00.
constexpr TimedFrame kPowerOffDev[] = {W(fx::kRegPort0A, 0xFE, kStepPauseMs), W(fx::kRegPort09, 0x00, kStepPauseMs)};
constexpr TimedFrame kLanesEnable[] = {W(fx::kRegPort08, 0xFF, kStepPauseMs)};
constexpr TimedFrame kParallelReverseSelect[] = {W(fx::kRegPort08, 0xFF, kStepPauseMs),
                                                 W(fx::kRegPort06, 0x99, kStepPauseMs),
                                                 W(fx::kRegPort05, 0x64, kStepPauseMs)};
// The last row has no wait because ReopenHubAfter follows the frames with its own settle time: 5 x
// 500 ms here, then kSwitchSettleMs, about 5 s in all.
constexpr TimedFrame kFrontPowerCycle[] = {
    W(fx::kRegPort06, 0x99, kSwitchFrameMs), W(fx::kRegPort05, 0x60, kSwitchFrameMs),
    W(fx::kRegPort08, 0xFC, kSwitchFrameMs), W(fx::kRegPort07, 0x02, kSwitchFrameMs),
    W(fx::kRegPort0A, 0xFE, kSwitchFrameMs), W(fx::kRegPort09, 0x01, 0)};

// ---- the cycle's rows ----

using P = CFt2_Velmar_Parallel;
using ParallelRow = CFt2_Velmar_Parallel::ParallelRow;

constexpr DWORD kParallelBeforePrepareMs = 500;
constexpr DWORD kParallelAfterPowerOffMs = 1000;

// The upstream-lane and switch rows count as the upstream lane.
constexpr ParallelRow UspRow(const char* name, int (P::*run)(), const char* passText, const char* failText) {
  // Fields not named here keep the defaults of ParallelRow. BaseParallelRows adds waits and a
  // before step to its own copies.
  return {.name = name,
          .run = run,
          .passText = passText,
          .failText = failText,
          .errType = Ft2ErrType::kUspUsbLane,
          .counter = Counter::kFt2UspUsb};
}

// The parallel cycle's pane names the hub in capitals.
constexpr ParallelRow ParallelEfuse() {
  // Works on a copy, so the shared efuse row keeps its own pane text for other users.
  ParallelRow row = velmar::kEfuseRow<P>;
  row.panePassText = "Check HUB Efuse PASS";
  return row;
}
constexpr ParallelRow kBothWorkers{.run = &P::RunWorkersPhase, .lines = ItemLines::kQuiet};
// The before step puts the fixture on the reverse lanes and turns the downstream ports on, which
// has to happen ahead of the worker's test.
constexpr ParallelRow kReverseWorker{.run = &P::RunReverseWorkerPhase,
                                     .lines = ItemLines::kQuiet,
                                     .before = &P::MP_Hub_PrepareDSPUSBLaneRev};

}  // namespace

CFt2_Velmar_Parallel::CFt2_Velmar_Parallel(const VelmarWorkerFactory& workers) { StartWorkers(workers); }

// The workers were given a reference to this object, so they are stopped in the destructor body,
// while the members are still alive.
CFt2_Velmar_Parallel::~CFt2_Velmar_Parallel() { StopWorkers(); }

void CFt2_Velmar_Parallel::StartWorkers(const VelmarWorkerFactory& workers) {
  // Either pointer may be empty afterwards. StopWorkers skips an empty one, and RunPhase marks its
  // part done at once instead of waiting for it.
  m_pTypeCThread = workers.StartTypeC(*this);
  m_pUSBThread = workers.StartUSB(*this);
}

void CFt2_Velmar_Parallel::StopWorkers() {
  if (m_pTypeCThread) m_pTypeCThread->Stop();
  if (m_pUSBThread) m_pUSBThread->Stop();
}

// ---- the cycle ----

const std::vector<CFt2_Velmar_Parallel::ParallelRow>& CFt2_Velmar_Parallel::ParallelRows() const {
  // Built on the first call and then shared by all instances. The rows hold member pointers and
  // texts but no slot's state, which is what makes sharing possible.
  static const std::vector<ParallelRow> rows = BaseParallelRows();
  return rows;
}

// The order of the rows matters. The front plug is checked and the downstream lanes enabled before
// both workers run; the hub is then power cycled and reopened for the efuse check, and the reverse
// plug is checked before the reverse worker runs.
std::vector<CFt2_Velmar_Parallel::ParallelRow> CFt2_Velmar_Parallel::BaseParallelRows() {
  ParallelRow prepare = UspRow("Prepare DSP USB Lane", &P::MP_Hub_EnableDSPUSBLane, "Prepare DSP USB Lane PASS",
                               "Prepare DSP USB Lane Fail");
  prepare.waitBeforeMs = kParallelBeforePrepareMs;
  prepare.beginShowsHub = true;
  ParallelRow switchUsp =
      UspRow("Switch USB USP", &P::MP_Hub_PrepareDSPUSBLanePos, "Switch USB USP PASS", "Switch USB USP Fail");
  // The device is powered off first and left off for 1000 ms; MP_Hub_PrepareDSPUSBLanePos then
  // sends the frames that power it on again.
  switchUsp.before = &P::MP_Power_Off_Dev;
  switchUsp.waitAfterBeforeMs = kParallelAfterPowerOffMs;
  return {
      velmar::kBillBoardRow<P>,
      velmar::kParallelRxCalibrationRow<P>,
      UspRow("Check HUB USP USB Positive Lane", &P::MP_Hub_CheckUSPUSBLanePos, "Check HUB USP USB Positive Lane PASS",
             "Check HUB USP USB Positive Lane Fail"),
      prepare,
      kBothWorkers,
      switchUsp,
      ParallelEfuse(),
      UspRow("Check HUB USP USB Reverse Lane", &P::MP_Hub_CheckUSPUSBLaneNeg, "Check HUB USP USB Reverse Lane PASS",
             "Check HUB USP USB Reverse Lane Fail"),
      kReverseWorker,
      velmar::kLinkErrorCountRow<P>,
      velmar::kDisconnectRow<P>,
  };
}

BOOL CFt2_Velmar_Parallel::DEV_MPTest() {
  // The reference image belongs to the cycle whose Type-C worker read it.
  m_bEfuseReferenceRead = false;
  // Cleared before the first wait, so that a stop from an earlier cycle does not spoil this one
  // and a stop during the settle time still counts.
  m_bStopSeen.store(false);
  ReenumerateRoot();
  WaitUnlessStopped(kRootSettleMs);

  auto failEnd = [&]() { return EndVelmarCycle(false, true); };
  // An identity failure is reported here, in the log and on the pane when there is one. A start
  // failure goes to the end of the cycle without further text.
  switch (StartTypeCHalf()) {
    case TypeCStart::kPassed:
      break;
    case TypeCStart::kIdentityFailed:
      PrintMessage(kLevelResult, "TypeC Power On Fail\r\n");
      if (_pRightView != nullptr) _pRightView->ShowFailMsg("TypeC Power On Fail\n");
      return failEnd();
    case TypeCStart::kStartFailed:
      return failEnd();
  }

  // A stop seen anywhere, in a worker too, leaves the chip untested.
  if (kiv::ft2::RunItems<CFt2_Velmar_Parallel>(*this, ParallelRows()) == 0) return failEnd();
  // Even when the rows ran through, a stop seen meanwhile turns the result into a failure.
  return EndVelmarCycle(!m_bStopSeen.load(), true);
}

// Phase 1 expects both workers; any other phase expects the USB worker alone and leaves the Type-C
// worker idle. Returns 1 when each expected worker has set its result bit.
int CFt2_Velmar_Parallel::RunPhase(int phase) {
  const std::uint8_t typeC = CFt2_Velmar_TypeC_Thread::kBit;
  const std::uint8_t usb = CFt2_Velmar_USB_Thread::kBit;
  const std::uint8_t expected = phase == 1 ? typeC | usb : usb;
  // Both bytes must be cleared before a test is posted. Clearing them later could wipe the bit of
  // a worker that finished quickly, and the wait below would then never end.
  m_byDone.store(0);
  m_byResult.store(0);
  m_nTypeCErrType = Ft2ErrType::kNone;
  m_nUSBErrType = Ft2ErrType::kNone;

  if (phase == 1) {
    // A worker that is absent or refuses the test will not report, so its done bit is set here to
    // let the wait end.
    if (!m_pTypeCThread) {
      SetDoneBit(typeC);
    } else if (!m_pTypeCThread->PostTest(m_HubDevInst)) {
      PrintMessage(kLevelResult, "Velmar TypeC worker did not take the test");
      SetDoneBit(typeC);
    }
  }
  if (!m_pUSBThread) {
    SetDoneBit(usb);
  } else if (!m_pUSBThread->PostTest(m_HubDevInst, phase != 1)) {
    // Reached when the worker exists but refuses the test; the flag passed with the post is true
    // for phases other than 1.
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
  // Bits are compared under the mask of expected workers: in phase 1 one missing result bit is
  // enough to return 0, while in a later phase the Type-C bit does not matter.
  return (m_byResult.load(std::memory_order_acquire) & expected) == expected ? 1 : 0;
}

// ---- the steps ----

int CFt2_Velmar_Parallel::Ft2_PrePowerOn() {
  PrintMessage(kLevelResult, "---===----> CFt2_Velmar_Parallel::Ft2_PrePowerOn()\n");
  WaitUnlessStopped(kPrePowerOnLeadMs);
  // A frame that fails ends the step, unlike the lane steps below that send with kIgnore. The root
  // is re-enumerated after the frames so that the device tree catches up with the new power state.
  if (!SendFrames(Fixture(), kParallelPrePowerOn)) return 0;
  ReenumerateRoot();
  WaitUnlessStopped(kPrePowerOnLeadMs);
  return 1;
}

// The class qualifier is needed: without it the method would call itself without end.
int CFt2_Velmar_Parallel::MP_Hub_CheckEfuse() { return CFt2_Velmar::MP_Hub_CheckEfuse(); }

int CFt2_Velmar_Parallel::MP_Power_Off_Dev() {
  kiv::TraceText("---===----> MP_Power_Off_Dev()\n");
  // The device is closed while it still has power, before the frames take it away.
  MP_CloseDevice();
  if (!SendFrames(Fixture(), kPowerOffDev)) return 0;
  ReenumerateRoot();
  return 1;
}

// Writes the downstream PHY registers first, then the port power registers. The first failed write
// is logged and ends the step with 0. Pauses fall between writes, so there is none before the
// first or after the last.
int CFt2_Velmar_Parallel::EnableDownstreamLanes() {
  for (size_t i = 0; i < std::size(kPhyDownstream); ++i) {
    if (i != 0) WaitUnlessStopped(kStepPauseMs);
    BYTE on[2] = {0x00, 0x01};
    if (Hub().QK_TpcPhyWrite(m_HubDevInst, 0, 0, kPhyDownstream[i], on, 2) == FALSE) {
      PrintMessage(kLevelFailDetail, "QK_TpcPhyWrite 0x%X %#x %#x failed\n", kPhyDownstream[i], on[0], on[1]);
      return 0;
    }
  }
  WaitUnlessStopped(kStepPauseMs);
  for (int i = 0; i < kPortPowerRegs; ++i) {
    if (i != 0) WaitUnlessStopped(kStepPauseMs);
    BYTE value = kParallelPortPowerOn;
    if (Hub().QK_WriteMem(m_HubDevInst, kPortPowerFirst + i, &value, 1) == FALSE) {
      PrintMessage(kLevelFailDetail, "QK_WriteMem 0x%X %#x failed\n", kPortPowerFirst + i, value);
      return 0;
    }
  }
  return 1;
}

int CFt2_Velmar_Parallel::MP_Hub_EnableDSPUSBLane() {
  // A failed frame is ignored here; the outcome of the step rests on the register writes.
  SendFrames(Fixture(), kLanesEnable, OnFrameFail::kIgnore);
  return EnableDownstreamLanes();
}

int CFt2_Velmar_Parallel::MP_Hub_PrepareDSPUSBLaneRev() {
  SendFrames(Fixture(), kParallelReverseSelect, OnFrameFail::kIgnore);
  // Unlike EnableDownstreamLanes, the loop goes on after a failed write and logs it. The return
  // value follows the write to the last register, 0xDFCF.
  BOOL last = TRUE;
  for (int i = 0; i < kPortPowerRegs; ++i) {
    if (i != 0) WaitUnlessStopped(kStepPauseMs);
    BYTE value = kParallelPortPowerOn;
    last = Hub().QK_WriteMem(m_HubDevInst, kPortPowerFirst + i, &value, 1);
    if (last == FALSE) PrintMessage(kLevelFailDetail, "QK_WriteMem 0x%X %#x failed\n", kPortPowerFirst + i, value);
  }
  return last != FALSE ? 1 : 0;
}

// Power cycling the hub makes it enumerate anew, so what was held about it is dropped and the hub
// is selected again. The settle wait comes first to give it time to return. Frame failures are
// ignored, and the result is that of the reselection.
int CFt2_Velmar_Parallel::ReopenHubAfter(std::span<const kiv::ft2::TimedFrame> frames, DWORD settleMs) {
  SendFrames(Fixture(), frames, OnFrameFail::kIgnore);
  WaitUnlessStopped(settleMs);
  DropHubUnderTest();
  return ReselectTypeCHub();
}

// Returns 1 as soon as the done bit is seen, whatever the other bits hold. A failed read is logged
// and ends the poll at once; running out of reads returns 0 without a message.
int CFt2_Velmar_Parallel::PollPatternDone(const char* step) {
  for (int i = 0; i < kDoneReads; ++i) {
    BYTE value = 0;
    if (Hub().QK_ReadMem(m_HubDevInst, kPatternReg, &value, 1) == FALSE) {
      PrintMessage(kLevelResult, "%s, read from %#02x failed", step, kPatternReg);
      return 0;
    }
    if ((value & kPatternDoneBit) != 0) return 1;
    // No wait follows the last read, since nothing would look at the register afterwards.
    if (i + 1 < kDoneReads) WaitUnlessStopped(kDoneReadMs);
  }
  return 0;
}

int CFt2_Velmar_Parallel::MP_Hub_PrepareDSPUSBLanePos() {
  // The start command needs a freshly selected hub, because the write and the poll both go through
  // m_HubDevInst.
  if (ReopenHubAfter(kFrontPowerCycle, kSwitchSettleMs) == 0)
    return 0;

  // The command goes to kPatternReg, the register that PollPatternDone then reads for the done
  // bit. The pause between them gives the hub time to act on the command.
  if (!WriteStepCommand("MP_Hub_PrepareDSPUSBLanePos", kCmdHubStart, false)) return 0;
  WaitUnlessStopped(kAfterCommandMs);
  return PollPatternDone("MP_Hub_PrepareDSPUSBLanePos");
}

bool CFt2_Velmar_Parallel::WriteStepCommand(const char* step, BYTE command, bool locked) {
  BOOL written = FALSE;
  {
    // Starts out empty, so one scope serves both cases: with locked set it takes the hub mutex,
    // otherwise m_pHubMutex is not touched. The mutex is recursive, so a caller already holding it
    // can come through here. It is released before the failure message is printed.
    std::unique_lock<std::recursive_mutex> held;
    if (locked) held = std::unique_lock<std::recursive_mutex>(*m_pHubMutex);
    PrintMessage(kLevelResult, "%s, write %#02x to %#x", step, command, kPatternReg);
    BYTE value = command;
    written = Hub().QK_WriteMem(m_HubDevInst, kPatternReg, &value, 1);
  }
  if (written == FALSE) PrintMessage(kLevelResult, "%s, write %#02x to %#x failed", step, command, kPatternReg);
  return written != FALSE;
}

// ---- the upstream lanes ----

namespace {

using kiv::ft2::LaneOp;
using kiv::ft2::LaneStep;
using kiv::ft2::LaneStopChecks;

// The presence checks of the scripts.
enum : int { kParallelU3Gone, kParallelU3Back, kParallelU2Present };

constexpr kiv::ft2::LaneSettle kLaneSettle = CFt2_Velmar::kLaneSettle;
constexpr kiv::ft2::LanePoll kLanePoll = CFt2_Velmar::kLanePoll;

// The USB 3 pair off and back on at u3Lane, then the USB 3 half kept.
constexpr std::array<LaneStep, 14> ParallelU3Lanes(BYTE u3Lane) {
  // The array size has to match the number of rows. Too many rows do not compile, but too few
  // would leave default steps at the end of the script. The script opens the hub at speed code 2,
  // cycles the USB 3 pair with writes that must succeed, and finally reopens at speed code 3.
  return {{
      {.op = LaneOp::kClose},
      {.op = LaneOp::kOpen, .speedCode = 2,
       .poll = {.tries = kParallelLaneTries, .periodMs = kParallelLanePollMs, .stops = LaneStopChecks::kBefore},
       .text = "No USB2 HUB for the USP U3 check\n"},
      {.op = LaneOp::kLine, .text = "Disconnect UFP U3"},
      {.op = LaneOp::kRemember},
      {.op = LaneOp::kPhy, .reg = CFt2_Velmar::kPhyUpstreamU3, .low = 0x00, .mustWrite = true,
       .text = "QK_TpcPhyWrite 0 0 0x8a"},
      {.op = LaneOp::kPoll, .settle = kLaneSettle, .check = kParallelU3Gone, .present = false, .poll = kLanePoll},
      {.op = LaneOp::kLine, .text = "Disconnect UFP U3 success"},
      {.op = LaneOp::kLine, .text = "Connect UFP U3"},
      // The USB 3 half left the tree: its parent and the root found again.
      {.op = LaneOp::kRemember},
      {.op = LaneOp::kPhy, .reg = CFt2_Velmar::kPhyUpstreamU3, .low = u3Lane, .mustWrite = true,
       .text = "QK_TpcPhyWrite 0 0 0x8a"},
      {.op = LaneOp::kPoll, .settle = kLaneSettle, .check = kParallelU3Back, .poll = kLanePoll},
      {.op = LaneOp::kLine, .text = "Connect UFP U3 success"},
      {.op = LaneOp::kClose},
      {.op = LaneOp::kOpen, .speedCode = 3, .poll = {.stops = LaneStopChecks::kNone}},
  }};
}

// The USB 2 pairs off and back on at u2Pair.
constexpr std::array<LaneStep, 8> ParallelU2Lanes(BYTE u2Pair) {
  // One presence check serves both directions: the first poll wants it false, the second true. The
  // PHY writes do not set mustWrite, so it is the polls that show whether the pairs really went
  // off and came back.
  return {{
      {.op = LaneOp::kLine, .text = "Disconnect UFP U2"},
      {.op = LaneOp::kPhy, .reg = CFt2_Velmar::kPhyUpstreamU2, .low = 0x00, .text = "QK_TpcPhyWrite 0 0 0x102"},
      {.op = LaneOp::kPoll, .settle = kLaneSettle, .check = kParallelU2Present, .present = false, .poll = kLanePoll},
      {.op = LaneOp::kLine, .text = "Disconnect UFP U2 success"},
      {.op = LaneOp::kLine, .text = "Connect UFP U2"},
      {.op = LaneOp::kPhy, .reg = CFt2_Velmar::kPhyUpstreamU2, .low = u2Pair, .text = "QK_TpcPhyWrite 0 0 0x102"},
      {.op = LaneOp::kPoll, .settle = kLaneSettle, .check = kParallelU2Present, .poll = kLanePoll},
      {.op = LaneOp::kLine, .text = "Connect UFP U2 success"},
  }};
}

}  // namespace

// Unplugs and replugs the upstream lanes electrically for one plug orientation, checking that the
// hub leaves and returns each time, then takes hold of its USB 2 half again. Returns 1 when all of
// that worked.
int CFt2_Velmar_Parallel::CheckUpstreamLanes(const UpstreamPlug& plug) {
  const int mask10G = Setting(plug.mask10G);
  const int mask5G = Setting(plug.mask5G);
  // A nonzero 10G mask wins over the 5G one. With mask10G 0 and mask5G 0x10 the check runs at
  // speed 5 with its flag true; with mask10G 0x01 it runs at speed 10 with the flag false,
  // whatever mask5G holds. With both at 0, speed and mask are 0.
  const BYTE speed = mask10G != 0 ? 10 : mask5G != 0 ? 5 : 0;
  const int mask = mask10G != 0 ? mask10G : mask5G;

  // The checks stand in the order of the enum above: USB 3 gone, USB 3 back, USB 2 present. A new
  // check needs its place in both lists.
  LaneHub hub(*this,
              {[this] { return MP_Hub_CheckDeviceU3Exist(5, FALSE); },
               [this, speed, mask] { return MP_Hub_CheckDeviceU3Exist(speed, (mask & 0x10) != 0); },
               [this] { return MP_Hub_CheckDeviceU2Exist(); }},
              false, plug.name);
  kiv::ft2::LaneScript script(hub, {});
  if (!script.Run(ParallelU3Lanes(plug.u3Lane))) return 0;
  // A plug whose u2Pair is 0 skips the USB 2 script but still goes through the reselection below.
  if (plug.u2Pair != 0 && !script.Run(ParallelU2Lanes(plug.u2Pair))) return 0;

  // The USB 2 half came back as a new arrival: find it again in the hub list.
  DropHubUnderTest();
  // The hook stays unset for a plug without a name, since its message prints that name.
  ReselectHooks lines;
  if (plug.name != nullptr) {
    lines.taken = [this, &plug](const HubDev& h) {
      PrintMessage(kLevelFailDetail, "%s: Open UFP U2 success devinst=%#x\n", plug.name, h.devInst);
    };
  }
  // Up to 50 tries, 100 ms apart, give the USB 2 half about 5 s to reappear; stopEnds lets a stop
  // cut this short.
  const kiv::ft2::ReselectRule rule{.tries = kParallelLaneTries, .periodMs = kParallelLanePollMs, .stopEnds = true};
  return ReselectOwnUsb2Half(rule, lines) ? 1 : 0;
}

// The two orientations share the whole procedure and differ in the plug description they pass: its
// masks, lane values and name.
int CFt2_Velmar_Parallel::MP_Hub_CheckUSPUSBLanePos() {
  return CheckUpstreamLanes(kiv::ft2::velmar::kUpstreamFront);
}

int CFt2_Velmar_Parallel::MP_Hub_CheckUSPUSBLaneNeg() {
  return CheckUpstreamLanes(kiv::ft2::velmar::kUpstreamReverse);
}
