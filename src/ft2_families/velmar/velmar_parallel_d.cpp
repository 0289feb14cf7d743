// The VelmarD parallel flow: the VelmarA parallel cycle with VelmarD's
// identity, fixture frames, pattern rows 2, 4, 6 and 9 with their lock
// scopes, a reverse upstream check without the USB 2 pairs, a "Switch USB
// USP" without polling, and two PD message steps at the end. Its phases use
// the same two workers, which take this flow's pattern rows.
#include <string>

#include "config/user_ini.h"
#include "ft2/engine/frame_script.h"
#include "ft2/ft2_err_type.h"
#include "ft2/fixture_map.h"
#include "ft2_families/velmar/velmar_parallel.h"
#include "ft2_families/velmar/velmar_tables.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "programming/zelthread.h"

namespace {

constexpr DWORD kVelmarDPrePowerOnLeadMs = 500;
constexpr DWORD kVelmarDPrePowerOnFrameMs = 200;
constexpr DWORD kVelmarDStepPauseMs = 50;
constexpr DWORD kLongPauseMs = 100;
constexpr DWORD kSlowFrameMs = 500;
constexpr DWORD kSettleMs = 2500;
constexpr DWORD kVelmarDAfterCommandMs = 500;

// The fixture sequences: W(register, value, wait after) rows.
using namespace kiv::ft2;
namespace fx = Ft2Fixture;

// Seven waits of 200 ms and a last one of 500 ms make 1900 ms; with the 500 ms before and after
// them in Ft2_PrePowerOn, the step waits 2900 ms in all unless it is stopped.
constexpr TimedFrame kVelmarDPrePowerOn[] = {
    W(fx::kRegPort06, 0x00, kVelmarDPrePowerOnFrameMs), W(fx::kRegPort05, 0xF9, kVelmarDPrePowerOnFrameMs),
    W(fx::kRegPort08, 0xBF, kVelmarDPrePowerOnFrameMs), W(fx::kRegPort07, 0x00, kVelmarDPrePowerOnFrameMs),
    W(fx::kRegPort08, 0xFC, kVelmarDPrePowerOnFrameMs), W(fx::kRegPort07, 0x02, kVelmarDPrePowerOnFrameMs),
    W(fx::kRegPort0A, 0xFE, kVelmarDPrePowerOnFrameMs), W(fx::kRegPort09, 0x01, kVelmarDPrePowerOnLeadMs)};
constexpr TimedFrame kVelmarDPowerOff[] = {
    W(fx::kRegPort06, 0xD7, kVelmarDStepPauseMs), W(fx::kRegPort05, 0x00, kVelmarDStepPauseMs),
    W(fx::kRegPort0A, 0xFE, kVelmarDStepPauseMs), W(fx::kRegPort09, 0x00, kLongPauseMs)};
constexpr TimedFrame kVelmarDReverseSelect[] = {
    W(fx::kRegPort08, 0xFC, kVelmarDStepPauseMs), W(fx::kRegPort07, 0x01, kVelmarDStepPauseMs),
    W(fx::kRegPort06, 0x99, kVelmarDStepPauseMs), W(fx::kRegPort05, 0x64, kVelmarDStepPauseMs)};
constexpr TimedFrame kVelmarDLanesEnable[] = {W(fx::kRegPort08, 0xFC, kVelmarDStepPauseMs),
                                              W(fx::kRegPort07, 0x01, kVelmarDStepPauseMs)};
// The last row waits 0 because ReopenHubAfter adds its own settling time: seven waits of 500 ms
// and then kSettleMs, so about 6 s pass before the hub is looked for.
constexpr TimedFrame kVelmarDFrontPowerCycle[] = {
    W(fx::kRegPort06, 0x99, kSlowFrameMs), W(fx::kRegPort05, 0x60, kSlowFrameMs), W(fx::kRegPort08, 0xBF, kSlowFrameMs),
    W(fx::kRegPort07, 0x00, kSlowFrameMs), W(fx::kRegPort08, 0xFC, kSlowFrameMs), W(fx::kRegPort07, 0x02, kSlowFrameMs),
    W(fx::kRegPort0A, 0xFE, kSlowFrameMs), W(fx::kRegPort09, 0x01, 0)};
// Port 09 goes to 0x00 and back to 0x01 before ports 06 and 05 are set. The last wait is 0 here
// too, since kSettleMs follows: 5 x 500 + 2500 = 5000 ms.
constexpr TimedFrame kPDMessagePowerCycle[] = {
    W(fx::kRegPort0A, 0xFE, kSlowFrameMs), W(fx::kRegPort09, 0x00, kSlowFrameMs), W(fx::kRegPort0A, 0xFE, kSlowFrameMs),
    W(fx::kRegPort09, 0x01, kSlowFrameMs), W(fx::kRegPort06, 0xEE, kSlowFrameMs), W(fx::kRegPort05, 0x00, 0)};
// Differs from the end of the positive sequence in port 05 alone, 0x10 in place of 0x00, and
// leaves port 09 untouched.
constexpr TimedFrame kPDMessageReverse[] = {W(fx::kRegPort06, 0xEE, kSlowFrameMs), W(fx::kRegPort05, 0x10, kSlowFrameMs)};

// VelmarD's PD message rows count as the upstream lane too.
CFt2_Velmar_Parallel::ParallelRow PDRow(const char* name, int (CFt2_Velmar::*run)(), const char* passText,
                                        const char* failText) {
  // Both rows share one setting and one error type, so only the name and the texts tell the plug.
  // The family's hub rows count under kFt2PDMsgFront and kFt2PDMsgReverse instead.
  return {.name = name,
          .gate = Gate::Setting(&CUserIni::m_bFT2PDmessageTest),
          .run = run,
          .passText = passText,
          .failText = failText,
          .errType = Ft2ErrType::kPDMessage,
          .counter = Counter::kFt2UspUsb};
}

}  // namespace

// Once this body has ended, virtual calls on the object resolve to the base class, so a worker
// still running would get the family's pattern rows instead of VelmarD's. Stopping in the base
// destructor would be too late for that.
CFt2_Velmar_VelmarD_Parallel::~CFt2_Velmar_VelmarD_Parallel() {
  // Before this flow's own parts go: the workers reach its rows.
  StopWorkers();
}

// ---- the patterns ----

const CFt2_Velmar::TypeCPattern& CFt2_Velmar_VelmarD_Parallel::TypeCPatternOf(int number) const {
  return kiv::ft2::velmar::VelmarDPatternRow(number);
}

// ---- the cycle ----

const std::vector<CFt2_Velmar_Parallel::ParallelRow>& CFt2_Velmar_VelmarD_Parallel::ParallelRows() const {
  static const std::vector<ParallelRow> rows = [] {
    // A copy by value: the rows appended here do not reach the VelmarA cycle. The table is built
    // on the first call and kept, so the returned reference stays valid.
    std::vector<ParallelRow> r = BaseParallelRows();
    // Positive has to come first: it power-cycles the fixture, reopens the hub and starts it,
    // while the reverse step only switches ports 06 and 05 and sends its one command to that hub.
    r.push_back(PDRow("PD Message Test Pos", &CFt2_Velmar::MP_Hub_CheckPDMessagePos, "PD Message Test Pos PASS",
                      "PD Message Test Pos Fail"));
    r.push_back(PDRow("PD Message Test Rev", &CFt2_Velmar::MP_Hub_CheckPDMessageRev, "PD Message Test Rev PASS",
                      "PD Message Test Rev Fail"));
    return r;
  }();
  return rows;
}

// ---- the steps ----

int CFt2_Velmar_VelmarD_Parallel::Ft2_PrePowerOn() {
  PrintMessage(kLevelResult, "---===----> CFt2_Velmar_VelmarD_Parallel::Ft2_PrePowerOn()\n");
  WaitUnlessStopped(kVelmarDPrePowerOnLeadMs);
  if (!SendFrames(Fixture(), kVelmarDPrePowerOn)) return 0;
  ReenumerateRoot();
  WaitUnlessStopped(kVelmarDPrePowerOnLeadMs);
  return 1;
}

int CFt2_Velmar_VelmarD_Parallel::MP_Ft2_PowerOff() {
  kiv::TraceText("---===----> MP_Ft2_PowerOff()\n");
  // On a failed frame the closing trace is not written, so an opening line without its partner
  // marks the failure.
  if (!SendFrames(Fixture(), kVelmarDPowerOff)) return 0;
  kiv::TraceText("---===---<- MP_Ft2_PowerOff()\n");
  return 1;
}

int CFt2_Velmar_VelmarD_Parallel::MP_TypeC_PowerOn() {
  return CheckTypeCIdentity(kiv::ft2::velmar::kVelmarDIdentity);
}

int CFt2_Velmar_VelmarD_Parallel::MP_Hub_CheckUSPUSBLaneNeg() {
  return CheckUpstreamLanes(kiv::ft2::velmar::kVelmarDUpstreamReverse);
}

int CFt2_Velmar_VelmarD_Parallel::MP_Hub_PrepareDSPUSBLaneRev() {
  // The same two zero bytes go to 0xAA and then to 0xCA; if either write fails, the fixture is not
  // switched.
  BYTE off[2] = {0x00, 0x00};
  if (Hub().QK_TpcPhyWrite(m_HubDevInst, 0, 0, 0xAA, off, 2) == FALSE) {
    PrintMessage(kLevelFailDetail, "QK_TpcPhyWrite 0xAA %#x %#x failed\n", off[0], off[1]);
    return 0;
  }
  WaitUnlessStopped(kVelmarDStepPauseMs);
  if (Hub().QK_TpcPhyWrite(m_HubDevInst, 0, 0, 0xCA, off, 2) == FALSE) {
    PrintMessage(kLevelFailDetail, "QK_TpcPhyWrite 0xCA %#x %#x failed\n", off[0], off[1]);
    return 0;
  }
  WaitUnlessStopped(kVelmarDStepPauseMs);
  // A failed frame does not fail this step: from here on it returns 1.
  SendFrames(Fixture(), kVelmarDReverseSelect, OnFrameFail::kIgnore);
  return 1;
}

int CFt2_Velmar_VelmarD_Parallel::MP_Hub_EnableDSPUSBLane() {
  SendFrames(Fixture(), kVelmarDLanesEnable, OnFrameFail::kIgnore);
  return EnableDownstreamLanes();
}

int CFt2_Velmar_VelmarD_Parallel::MP_Hub_PrepareDSPUSBLanePos() {
  // The old handles are cleared in here, so the command can go out only once the hub has been
  // found and opened again.
  if (ReopenHubAfter(kVelmarDFrontPowerCycle, kSettleMs) == 0)
    return 0;

  if (!WriteStepCommand("MP_Hub_PrepareDSPUSBLanePos", kCmdHubStart, true)) return 0;
  WaitUnlessStopped(kVelmarDAfterCommandMs);
  return 1;
}

int CFt2_Velmar_VelmarD_Parallel::MP_Hub_CheckPDMessagePos() {
  if (ReopenHubAfter(kPDMessagePowerCycle, kSettleMs) == 0)
    return 0;

  // Hub start goes first, then the PD command, each followed by 500 ms; a command that was not
  // written ends the step without a poll. The poll takes up to 50 reads, 100 ms apart, so a hub
  // that never sets bit 7 costs about 5 s more.
  for (const BYTE command : {kCmdHubStart, kCmdPDPositive}) {
    if (!WriteStepCommand("MP_Hub_CheckPDMessagePos", command, false)) return 0;
    WaitUnlessStopped(kVelmarDAfterCommandMs);
  }
  return PollPatternDone("MP_Hub_CheckPDMessagePos");
}

int CFt2_Velmar_VelmarD_Parallel::MP_Hub_CheckPDMessageRev() {
  SendFrames(Fixture(), kPDMessageReverse, OnFrameFail::kIgnore);
  if (!WriteStepCommand("MP_Hub_CheckPDMessageRev", kCmdPDReverse, true)) return 0;
  WaitUnlessStopped(kVelmarDAfterCommandMs);
  return PollPatternDone("MP_Hub_CheckPDMessageRev");
}
