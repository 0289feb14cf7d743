// The VelmarD parallel flow: the VelmarA parallel cycle with VelmarD's
// identity, fixture frames, pattern rows 2, 4, 6 and 9 with their lock
// scopes, a reverse upstream check without the USB 2 pairs, a "Switch USB
// USP" without polling, and two PD message steps at the end. Its phases use
// the same two workers, which take this flow's pattern rows.
#include <string>

#include "access/hublibexternaluse.h"
#include "config/user_ini.h"
#include "ft2/engine/frame_script.h"
#include "ft2/ft2_err_type.h"
#include "ft2/fixture_map.h"
#include "ft2/velmar/velmar_parallel.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "programming/zelthread.h"

namespace {

constexpr DWORD kPrePowerOnLeadMs = 500;
constexpr DWORD kPrePowerOnFrameMs = 200;
constexpr DWORD kStepPauseMs = 50;
constexpr DWORD kLongPauseMs = 100;
constexpr DWORD kSlowFrameMs = 500;
constexpr DWORD kSettleMs = 2500;
constexpr DWORD kAfterCommandMs = 500;

// The fixture sequences: W(register, value, wait after) rows.
using namespace kiv::ft2;
namespace fx = Ft2Fixture;

// Ports 08 and 07 are written twice on purpose of order: 0xBF and 0x00 first, then 0xFC and 0x02,
// before port 09 gets 0x01. The waits add up to 7 x 200 + 500 = 1900 ms.
constexpr TimedFrame kPrePowerOn[] = {
    W(fx::kRegPort06, 0x00, kPrePowerOnFrameMs), W(fx::kRegPort05, 0xF9, kPrePowerOnFrameMs),
    W(fx::kRegPort08, 0xBF, kPrePowerOnFrameMs), W(fx::kRegPort07, 0x00, kPrePowerOnFrameMs),
    W(fx::kRegPort08, 0xFC, kPrePowerOnFrameMs), W(fx::kRegPort07, 0x02, kPrePowerOnFrameMs),
    W(fx::kRegPort0A, 0xFE, kPrePowerOnFrameMs), W(fx::kRegPort09, 0x01, kPrePowerOnLeadMs)};
// Ends with 0x00 in port 09, where the power-on sequence ends with 0x01.
constexpr TimedFrame kPowerOff[] = {W(fx::kRegPort06, 0xD7, kStepPauseMs), W(fx::kRegPort05, 0x00, kStepPauseMs),
                                    W(fx::kRegPort0A, 0xFE, kStepPauseMs), W(fx::kRegPort09, 0x00, kLongPauseMs)};
constexpr TimedFrame kReverseSelect[] = {W(fx::kRegPort08, 0xFC, kStepPauseMs), W(fx::kRegPort07, 0x01, kStepPauseMs),
                                         W(fx::kRegPort06, 0x99, kStepPauseMs), W(fx::kRegPort05, 0x64, kStepPauseMs)};
constexpr TimedFrame kLanesEnable[] = {W(fx::kRegPort08, 0xFC, kStepPauseMs), W(fx::kRegPort07, 0x01, kStepPauseMs)};
// The final wait is 0 because ReopenHubAfter adds the settle time right after the last frame.
constexpr TimedFrame kFrontPowerCycle[] = {
    W(fx::kRegPort06, 0x99, kSlowFrameMs), W(fx::kRegPort05, 0x60, kSlowFrameMs), W(fx::kRegPort08, 0xBF, kSlowFrameMs),
    W(fx::kRegPort07, 0x00, kSlowFrameMs), W(fx::kRegPort08, 0xFC, kSlowFrameMs), W(fx::kRegPort07, 0x02, kSlowFrameMs),
    W(fx::kRegPort0A, 0xFE, kSlowFrameMs), W(fx::kRegPort09, 0x01, 0)};
// Port 09 goes to 0x00 and back to 0x01, so the hub starts afresh before the PD message commands.
// Ports 06 and 05 are set only after that.
constexpr TimedFrame kPDMessagePowerCycle[] = {
    W(fx::kRegPort0A, 0xFE, kSlowFrameMs), W(fx::kRegPort09, 0x00, kSlowFrameMs), W(fx::kRegPort0A, 0xFE, kSlowFrameMs),
    W(fx::kRegPort09, 0x01, kSlowFrameMs), W(fx::kRegPort06, 0xEE, kSlowFrameMs), W(fx::kRegPort05, 0x00, 0)};
// Differs from the end of the sequence above only in port 05, 0x10 instead of 0x00.
constexpr TimedFrame kPDMessageReverse[] = {W(fx::kRegPort06, 0xEE, kSlowFrameMs), W(fx::kRegPort05, 0x10, kSlowFrameMs)};
constexpr int kUspUsbCounter = 7;

}  // namespace

// The base destructor stops the workers as well, but by then virtual calls resolve to the base
// class, and a worker still running would get the base pattern rows.
CFt2_Velmar_VelmarD_Parallel::~CFt2_Velmar_VelmarD_Parallel() {
  // Before this flow's own parts go: the workers reach its rows.
  StopWorkers();
}

// ---- the patterns ----

const CFt2_Velmar::TypeCPattern& CFt2_Velmar_VelmarD_Parallel::VelmarDPatternRow(int number) {
  // The three patterns built with this differ in port 05 alone: 0x29 for rows 2 and 6, 0x79 for
  // row 4.
  auto relays = [](BYTE port05) {
    return std::vector<TypeCFrame>{{Ft2Fixture::kRegPort06, 0x80, 50},
                                   {Ft2Fixture::kRegPort05, port05, 50},
                                   {Ft2Fixture::kRegPort08, 0xBF, 50},
                                   {Ft2Fixture::kRegPort07, 0x00, 100}};
  };
  // Starts from a copy of the base row and replaces the frames and the lock settings, so a change
  // to any other field of the base row carries over to this flow.
  auto row = [](const TypeCPattern& base, std::vector<TypeCFrame> before, LockScope lock, bool lockLines) {
    TypeCPattern r = base;
    r.before = std::move(before);
    r.lock = lock;
    r.lockLines = lockLines;
    return r;
  };
  // Built once, on the first call. The language guards this against two threads arriving together,
  // and the references returned stay valid while the workers use them.
  static const TypeCPattern p2 = row(TypeCPatternRow(2), relays(0x29), LockScope::kFramesAndCommand, true);
  static const TypeCPattern p4 = row(TypeCPatternRow(4), relays(0x79), LockScope::kCommand, false);
  static const TypeCPattern p6 = row(TypeCPatternRow(6), relays(0x29), LockScope::kFramesAndCommand, false);
  static const TypeCPattern p9 =
      row(TypeCPatternRow(9), {{Ft2Fixture::kRegPort06, 0xD0, 50}, {Ft2Fixture::kRegPort05, 0x01, 100}},
          LockScope::kFramesAndCommand, false);
  switch (number) {
    case 2: return p2;
    case 4: return p4;
    case 6: return p6;
    case 9: return p9;
    // Other numbers get the shared row unchanged.
    default: return TypeCPatternRow(number);
  }
}

const CFt2_Velmar::TypeCPattern& CFt2_Velmar_VelmarD_Parallel::TypeCPatternOf(int number) const {
  return VelmarDPatternRow(number);
}

// ---- the cycle ----

const std::vector<CFt2_Velmar::HubStep>& CFt2_Velmar_VelmarD_Parallel::VelmarDSteps() {
  using U = CUserIni;
  // Both steps hang on the same setting. Pos has to come first: it power-cycles the hub, selects
  // it again and sends the start command, none of which Rev does.
  static const std::vector<HubStep> steps = {
      {"PD Message Test Pos", &U::m_bFT2PDmessageTest, &CFt2_Velmar::MP_Hub_CheckPDMessagePos,
       "PD Message Test Pos PASS", "PD Message Test Pos Fail", Ft2ErrType::kPDMessage, kUspUsbCounter, nullptr},
      {"PD Message Test Rev", &U::m_bFT2PDmessageTest, &CFt2_Velmar::MP_Hub_CheckPDMessageRev,
       "PD Message Test Rev PASS", "PD Message Test Rev Fail", Ft2ErrType::kPDMessage, kUspUsbCounter, nullptr},
  };
  return steps;
}

const std::vector<CFt2_Velmar_Parallel::ParallelRow>& CFt2_Velmar_VelmarD_Parallel::ParallelRows() const {
  // The lambda runs once, for the first object that asks, and the result serves every later one,
  // so the rows must not depend on a particular object.
  static const std::vector<ParallelRow> rows = [this] {
    // The qualified call matters: an unqualified one would reach this override again while its
    // static is still being built.
    std::vector<ParallelRow> r = CFt2_Velmar_Parallel::ParallelRows();
    // The rows keep pointers to the steps, which is sound only because VelmarDSteps returns a
    // static vector that nobody changes. Appending puts the PD message steps after all base rows.
    for (const HubStep& step : VelmarDSteps()) r.push_back({0, nullptr, 0, &step, 0});
    return r;
  }();
  return rows;
}

// ---- the steps ----

int CFt2_Velmar_VelmarD_Parallel::Ft2_PrePowerOn() {
  PrintMessage(kLevelResult, "---===----> CFt2_Velmar_VelmarD_Parallel::Ft2_PrePowerOn()\n");
  kiv::Sleep(kPrePowerOnLeadMs);
  // A refused frame returns before the tree is re-enumerated. On success the step sleeps 500 +
  // 1900 + 500 = 2900 ms.
  if (!SendFrames(Fixture(), kPrePowerOn)) return 0;
  ReenumerateRoot();
  kiv::Sleep(kPrePowerOnLeadMs);
  return 1;
}

int CFt2_Velmar_VelmarD_Parallel::MP_Ft2_PowerOff() {
  kiv::TraceText("---===----> MP_Ft2_PowerOff()\n");
  // On a refused frame the closing trace line is left out, which shows in the trace where the
  // power-off ended.
  if (!SendFrames(Fixture(), kPowerOff)) return 0;
  kiv::TraceText("---===---<- MP_Ft2_PowerOff()\n");
  return 1;
}

int CFt2_Velmar_VelmarD_Parallel::MP_TypeC_PowerOn() { return CheckTypeCIdentity({2, "(not ZELVelmarD)", "ab", 50}); }

int CFt2_Velmar_VelmarD_Parallel::MP_Hub_CheckUSPUSBLaneNeg() {
  // The 0 stands for no USB 2 pair, so CheckUpstreamLanes skips that disconnect and reconnect but
  // still selects the USB 2 half again at the end. The name given here turns on its progress
  // lines.
  return CheckUpstreamLanes(
      {&CUserIni::m_iFT2CheckUSP10GReverse, &CUserIni::m_iFT2CheckUSP5GReverse, 0x07, 0, "MP_Hub_CheckUSPUSBLaneNeg"});
}

int CFt2_Velmar_VelmarD_Parallel::MP_Hub_PrepareDSPUSBLaneRev() {
  // Clears the second and fourth of the PHY registers that EnableDownstreamLanes sets to 0x00
  // 0x01. This comes before the fixture switches over, and a failed write returns with the fixture
  // untouched.
  BYTE off[2] = {0x00, 0x00};
  if (g_pHubLib->QK_TpcPhyWrite(m_HubDevInst, 0, 0, 0xAA, off, 2) == FALSE) {
    PrintMessage(kLevelFailDetail, "QK_TpcPhyWrite 0xAA %#x %#x failed\n", off[0], off[1]);
    return 0;
  }
  kiv::Sleep(kStepPauseMs);
  if (g_pHubLib->QK_TpcPhyWrite(m_HubDevInst, 0, 0, 0xCA, off, 2) == FALSE) {
    PrintMessage(kLevelFailDetail, "QK_TpcPhyWrite 0xCA %#x %#x failed\n", off[0], off[1]);
    return 0;
  }
  kiv::Sleep(kStepPauseMs);
  // Refused frames do not fail the step; only the two PHY writes above can.
  SendFrames(Fixture(), kReverseSelect, OnFrameFail::kIgnore);
  return 1;
}

int CFt2_Velmar_VelmarD_Parallel::MP_Hub_EnableDSPUSBLane() {
  // Uses 0xFC and 0x01 in ports 08 and 07 where the base step writes 0xFF to port 08 alone; the
  // hub writes after it are shared.
  SendFrames(Fixture(), kLanesEnable, OnFrameFail::kIgnore);
  return EnableDownstreamLanes();
}

int CFt2_Velmar_VelmarD_Parallel::MP_Hub_PrepareDSPUSBLanePos() {
  // Seven waits of 500 ms plus the settle time make 6 s before the hub is looked for.
  if (ReopenHubAfter(kFrontPowerCycle, kSettleMs) == 0)
    return 0;

  if (!WriteStepCommand("MP_Hub_PrepareDSPUSBLanePos", kCmdHubStart, true)) return 0;
  kiv::Sleep(kAfterCommandMs);
  // Says only that the command was written, since the done bit is not read here.
  return 1;
}

int CFt2_Velmar_VelmarD_Parallel::MP_Hub_CheckPDMessagePos() {
  if (ReopenHubAfter(kPDMessagePowerCycle, kSettleMs) == 0)
    return 0;

  // The start command goes first because the hub has just been power-cycled. Each command gets 500
  // ms before the next access to the same register, and a failed write ends the step before the
  // next command.
  for (const BYTE command : {kCmdHubStart, kCmdPDPositive}) {
    if (!WriteStepCommand("MP_Hub_CheckPDMessagePos", command, false)) return 0;
    kiv::Sleep(kAfterCommandMs);
  }
  return PollPatternDone("MP_Hub_CheckPDMessagePos");
}

int CFt2_Velmar_VelmarD_Parallel::MP_Hub_CheckPDMessageRev() {
  // Works on the hub that is already selected, without a power cycle or a new start command.
  // Refused frames are ignored, so the done bit read at the end decides.
  SendFrames(Fixture(), kPDMessageReverse, OnFrameFail::kIgnore);
  // This command is written under the hub lock, unlike the two in MP_Hub_CheckPDMessagePos; the
  // polling after it runs without the lock.
  if (!WriteStepCommand("MP_Hub_CheckPDMessageRev", kCmdPDReverse, true)) return 0;
  kiv::Sleep(kAfterCommandMs);
  return PollPatternDone("MP_Hub_CheckPDMessageRev");
}
