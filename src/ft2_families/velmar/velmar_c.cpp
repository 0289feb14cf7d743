/*
 * Tests one hub controller by walking a table of rows, each pairing an operation with its texts,
 * error type and counter, and turns the runner's result into the verdict. The rows depend on their
 * order: the upstream-lane row selects the hub again and leaves it in m_HubDevInst, the prepare
 * row writes port power through that handle, and the connect row then looks for devices on the
 * powered ports. Fixture frames set the lanes before the port checks and set them back in the last
 * row. The two front-speed settings serve twice, for the upstream link and for the speeds of the
 * downstream ports.
 */
#include "ft2_families/velmar/velmar_c.h"
#include "ft2_families/velmar/velmar_tables.h"

#include <iterator>
#include <mutex>
#include <vector>

#include "config/user_ini.h"
#include "ft2/engine/frame_script.h"
#include "ft2/ft2_err_type.h"
#include "ft2/fixture_map.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "programming/zelthread.h"

namespace {

constexpr DWORD kAfterRootMs = 1000;
constexpr DWORD kPrePowerOnLastMs = 100;
constexpr DWORD kVelmarCPrePowerOnSettleMs = 100;
// Fifty tries 100 ms apart give each poll about five seconds, not counting the time of the calls
// themselves.
constexpr int kVelmarCHubTries = 50;
constexpr DWORD kVelmarCHubPollMs = 100;
constexpr int kReadyTries = 50;
constexpr DWORD kReadyPollMs = 200;
// Taken from the same setting whose low four bits select ports 1-4 in CheckDSPortSpeeds: 0x13 asks
// for the rate check and for ports 1 and 2.
constexpr int kRateCheckFlag = 0x10;
constexpr DWORD kVelmarCBeforePrepareMs = 500;

// The fixture sequences: W(register, value, wait after) rows.
using namespace kiv::ft2;
namespace fx = Ft2Fixture;

// The order is the order of sending, and only the last row replaces the default wait with its own.
constexpr TimedFrame kPrePowerOn[] = {W(fx::kRegPort08, 0xFC), W(fx::kRegPort07, 0x02), W(fx::kRegPort0A, 0xFE),
                                      W(fx::kRegPort09, 0x01, kPrePowerOnLastMs)};
// Frames whose results do not end anything.
constexpr TimedFrame kLanesPrepared[] = {W(fx::kRegPort08, 0xFC), W(fx::kRegPort07, 0x01)};
// Differs from kLanesPrepared in port 07 alone, and puts ports 08 and 07 back to the values
// kPrePowerOn gave them.
constexpr TimedFrame kLanesReleased[] = {W(fx::kRegPort08, 0xFC), W(fx::kRegPort07, 0x02)};

}  // namespace

CFt2_VelmarC::~CFt2_VelmarC() = default;

// ---- the sequence ----

const std::vector<CFt2_VelmarC::SequenceStep>& CFt2_VelmarC::Sequence() {
  using C = CFt2_VelmarC;
  using V = CFt2_Velmar;
  using U = CUserIni;
  // Built once, at the first call, and shared by all later cycles. A new row that needs the hub
  // handle has to come after the upstream-lane row, and one that needs devices on the ports after
  // the prepare row.
  static const std::vector<SequenceStep> steps = {
      {.name = "TypeC Power On",
       .gate = Gate::Setting(&U::m_bFT2CheckICInfo),
       .run = &V::MP_TypeC_PowerOn,
       .passText = "TypeC Power On PASS",
       .failText = "TypeC Power On Fail",
       .errType = Ft2ErrType::kHubMissing,
       .counter = Counter::kFt1ZelHub,
       .passElapsed = false,
       .onFail = &V::MP_TypeC_PowerOff},
      {.name = "Check HUB USP USB Lane Connect",
       .run = &V::MP_CheckUSPUSBLane,
       .passText = "Check HUB USP USB Lane Connect PASS",
       .failText = "Check HUB USP USB Lane Connect Fail",
       .errType = Ft2ErrType::kUspUsbLane,
       .counter = Counter::kFt2UspUsb},
      {.name = "Prepare DSP USB Lane",
       .run = &C::MP_Hub_PrepareDSPUSBLane,
       .passText = "Prepare DSP USB Lane PASS",
       .failText = "Prepare DSP USB Lane Fail",
       .errType = Ft2ErrType::kDspUsbLaneReverse,
       .counter = Counter::kFt2DspUsbReverse,
       .waitBeforeMs = kVelmarCBeforePrepareMs,
       .beginShowsHub = true},
      velmar::kBillBoardRow<C>,
      {.name = "Check HUB DSP USB Lane Connect",
       .run = &C::MP_Hub_CheckDSPUSBLaneConnect,
       .passText = "Check HUB DSP USB Lane Connect PASS",
       .failText = "Check HUB DSP USB Lane Connect Fail",
       .errType = Ft2ErrType::kDspUsbLaneReverse,
       .counter = Counter::kFt2DspUsbReverse,
       .beginPrefix = "",  // its begin line has no "Begin to"
       .beginShowsHub = true},
      velmar::kLinkErrorCountRow<C>,
      // The disconnect row: it always runs and ends nothing.
      {.run = &C::MP_Hub_DisconnectDSPUSBLane,
       .passText = "Disconnect USB PASS",
       .failText = "Disconnect USB Fail",
       .lines = ItemLines::kEndsNothing},
  };
  return steps;
}

// The root is enumerated again and given a second, so that the rows start on a settled device
// tree; a stop cuts that wait short.
BOOL CFt2_VelmarC::DEV_MPTest() {
  ReenumerateRoot();
  WaitUnlessStopped(kAfterRootMs);

  // Steps skipped for a stop leave the chip untested: no pass.
  const bool passed =
      kiv::ft2::RunItems<CFt2_VelmarC>(*this, Sequence(), {.stoppedText = "Test Stopped\r\n"}) != 0;
  return EndVelmarCycle(passed, true);
}

// A frame that fails ends this with 0 before the root is enumerated again. A stop during the
// settle wait still gives 1, so the caller has to look for the stop itself.
int CFt2_VelmarC::Ft2_PrePowerOn() {
  if (!SendFrames(Fixture(), kPrePowerOn)) return 0;
  ReenumerateRoot();
  WaitUnlessStopped(kVelmarCPrePowerOnSettleMs);
  return 1;
}

int CFt2_VelmarC::MP_TypeC_PowerOn() {
  return CheckTypeCIdentity(kiv::ft2::velmar::kVelmarCIdentity);
}

namespace {

using kiv::ft2::LaneOp;
using kiv::ft2::LaneStopChecks;

// Each try 100 ms after the last; a stop ends the tries, its line still
// written.
constexpr kiv::ft2::LanePoll kHubPoll{.tries = kVelmarCHubTries, .periodMs = kVelmarCHubPollMs,
                                      .stops = LaneStopChecks::kBefore};

// Both halves opened in turn, then the USB 3 half at the front speed.
constexpr kiv::ft2::LaneStep kVelmarCLanes[] = {
    {.op = LaneOp::kClose},
    {.op = LaneOp::kOpen, .speedCode = 2, .poll = kHubPoll, .text = "Cannot Find USB2 HUB for USP U3 check\n"},
    {.op = LaneOp::kClose},
    {.op = LaneOp::kOpen, .speedCode = 3, .poll = kHubPoll, .text = "Cannot Find USB3 HUB for USP U2 check\n"},
    {.op = LaneOp::kPoll, .check = 0, .poll = kHubPoll, .text = "MP_Hub_CheckDeviceU3Exist return fail.\n"},
};

}  // namespace

int CFt2_VelmarC::MP_CheckUSPUSBLane() {
  BYTE speed = 0;
  int flags = 0;
  // A non-zero 10G setting wins over the 5G one. With 10G at 0x11 the speed is 10 and the rate is
  // checked; with 10G at 0 and 5G at 0x01 the speed is 5 and it is not. With both at 0 the check
  // still runs, with speed 0.
  if (const int front10G = Setting(&CUserIni::m_iFT2CheckUSP10GFront); front10G != 0) {
    speed = 10;
    flags = front10G;
  } else if (const int front5G = Setting(&CUserIni::m_iFT2CheckUSP5GFront); front5G != 0) {
    speed = 5;
    flags = front5G;
  }
  const BOOL checkRate = (flags & kRateCheckFlag) != 0 ? TRUE : FALSE;
  // The lambda is entry 0 of the check list, which the kPoll row of kVelmarCLanes names by that
  // index; the two must change together.
  LaneHub hub(*this, {[&] { return MP_Hub_CheckDeviceU3Exist(speed, checkRate); }}, false);
  kiv::ft2::LaneScript script(hub, {.missLineOnStop = true});
  if (!script.Run(kVelmarCLanes)) return 0;

  // With several slots each takes the USB 2 half on its own port.
  DropHubUnderTest();
  // These hooks only write trace lines and have no say in which hub is taken.
  const ReselectHooks traces{
      .seen = [](const HubDev& h) { kiv::Trace("---===--- check Device devInst=%#x\n", h.devInst); },
      .taken = [this](const HubDev&) { kiv::Trace("---===---MP_OpenDevice m_hDev=%#x\n", m_HubDevInst); },
      .opened = [](BOOL opened) { kiv::Trace("---===---MP_OpenDevice after MP_CheckUSPUSBLane return %d\n", opened); }};
  const kiv::ft2::ReselectRule rule{.tries = kVelmarCHubTries, .periodMs = kVelmarCHubPollMs, .stopEnds = true};
  return ReselectOwnUsb2Half(rule, traces) ? TRUE : FALSE;
}

BOOL CFt2_VelmarC::MP_Hub_PrepareDSPUSBLane() {
  // A frame that fails does not end the step; the two power writes below do.
  SendFrames(Fixture(), kLanesPrepared, OnFrameFail::kContinue);
  BYTE on = 1;
  if (Hub().QK_WriteMem(m_HubDevInst, kRegPortPower1, &on, 1) == FALSE) {
    PrintMessage(kLevelFailDetail, "QK_WriteMem 0xDFCC %#x failed\n", on);
    return FALSE;
  }
  WaitUnlessStopped(fx::kAfterWriteMs);
  // Set again so that the second write does not depend on what the first call left in the
  // variable.
  on = 1;
  if (Hub().QK_WriteMem(m_HubDevInst, kRegPortPower2, &on, 1) == FALSE) {
    PrintMessage(kLevelFailDetail, "QK_WriteMem 0xDFCD %#x failed\n", on);
    return FALSE;
  }
  return TRUE;
}

// Waits up to about ten seconds for the devices, then compares each selected port's speed
// register. With a 10G mask of 0x01 and a 5G mask of 0x06, port 1 must run at 10G, ports 2 and 3
// at 5G, and port 4 is skipped.
BOOL CFt2_VelmarC::MP_Hub_CheckDSPUSBLaneConnect() {
  const int mask10G = Setting(&CUserIni::m_iFT2CheckUSP10GFront);
  const int mask5G = Setting(&CUserIni::m_iFT2CheckUSP5GFront);
  bool ready = false;
  for (int i = 0; i < kReadyTries && !ready; ++i) {
    if (Stopping()) return FALSE;
    WaitUnlessStopped(kReadyPollMs);
    // TRUE selects the front masks and, with them, the sector tests on the ports the reader masks
    // name.
    ready = MP_Hub_CheckDSPortsDevReady(TRUE) != 0;
  }
  if (!ready) return FALSE;
  return CheckDSPortSpeeds(mask10G, mask5G) != 0 ? TRUE : FALSE;
}

BOOL CFt2_VelmarC::MP_Hub_DisconnectDSPUSBLane() {
  // The flow goes on either way; the result only says how it ended.
  return SendFrames(Fixture(), kLanesReleased, OnFrameFail::kContinue) ? TRUE : FALSE;
}
