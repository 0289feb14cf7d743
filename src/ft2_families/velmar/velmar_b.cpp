/*
 * Specialises the base hub cycle for two models: fixture frames, chip identity, Type-C pattern
 * rows, upstream lanes and downstream ports. The base's DEV_MPTest drives the Type-C half and then
 * the hub half, whose rows come from Steps(), so the checks here are reached as overrides. The
 * lane checks act on the hub in m_HubDevInst, which the upstream check drops and reselects before
 * it ends, so it must leave an open hub for the steps that follow. The Dravin pairing uses the
 * same procedures with other PHY values, waits and identity. Failed downstream register writes are
 * only logged; the port checks after them decide the result.
 */
#include "ft2_families/velmar/velmar_b.h"
#include "ft2_families/velmar/velmar_tables.h"

#include <array>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "access/devfind.h"
#include "config/user_ini.h"
#include "ft2/engine/frame_script.h"
#include "ft2/ft2_err_type.h"
#include "ft2/fixture_map.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "programming/zelthread.h"

namespace {

namespace plat = kiv::platform;

// Used both before power-on and in the power-off frames, so port 05 has the same value at either
// end of the cycle.
constexpr BYTE kPort05 = 0x81;  // bit 0 stays set on this model
constexpr DWORD kVelmarBPrePowerOnSettleMs = 100;

constexpr int kLaneTries = 50;
constexpr DWORD kLaneSettleMs = 100;
constexpr DWORD kLaneSettleAfterParentMs = 1000;
constexpr DWORD kBeforeReselectMs = 1000;
// This bit of an upstream speed setting asks for the link rate to be compared too: 0x11 checks
// presence and rate, 0x01 presence alone.
constexpr BYTE kLaneRateCheck = 0x10;

// The order matters: the wait arrays given to WritePortPower are matched to these registers by
// index.
constexpr int kRegPortPower[] = {0xDFCD, 0xDFCE, 0xDFCF};  // ports 2-4
constexpr BYTE kPortPowerOff = 3;
constexpr BYTE kPortPowerOn = 1;
constexpr int kReverseRounds = 10;
constexpr int kFrontRounds = 20;
constexpr DWORD kRoundMs = 1000;
constexpr DWORD kSecondCycleWaitMs = 3000;
constexpr DWORD kHubSettleMs = 500;
constexpr WORD kRegPort1Speed = 0xE101;
constexpr int kSpeedU2 = 2;
constexpr int kSpeedU3 = 3;
// Stands in for the return code in the log line when the device tree gives no parent.
constexpr DWORD kNoSuchDevNode = 0x0D;

constexpr int kRegRecordWord = 0xB628;
constexpr int kRegRecordByte = 0xB546;
constexpr int kPhyRecordA = 0x00;
constexpr int kPhyRecordB = 0x10;

// The fixture sequences: W(register, value, wait after) rows.
using namespace kiv::ft2;
namespace fx = Ft2Fixture;

// 100 ms pass after port 05 and again after port 09; the other two frames are followed at once by
// the next.
constexpr TimedFrame kVelmarBPowerOff[] = {W(fx::kRegPort06, 0x50), W(fx::kRegPort05, kPort05, 100),
                                           W(fx::kRegPort0A, 0xFE), W(fx::kRegPort09, 0x00, 100)};
constexpr TimedFrame kReverseSelect[] = {W(fx::kRegPort06, 0x99), W(fx::kRegPort05, 0x60, 200), W(fx::kRegPort08, 0xFF),
                                         W(fx::kRegPort06, 0x99), W(fx::kRegPort05, 0x62, 500)};
// Repeats the last two values of kReverseSelect without their wait, leaving the fixture on the
// reverse selection.
constexpr TimedFrame kReverseEnd[] = {W(fx::kRegPort06, 0x99), W(fx::kRegPort05, 0x62)};
constexpr TimedFrame kFrontSelect[] = {W(fx::kRegPort08, 0xFF), W(fx::kRegPort06, 0x99), W(fx::kRegPort05, 0x64)};

// The three writes go out back to back and share one 500 ms wait after the last.
const std::vector<CFt2_VelmarB::PhyWrite>& VelmarBReversePhys() {
  static const std::vector<CFt2_VelmarB::PhyWrite> writes = {
      {.reg = 0xAA, .value = {0x03, 0x07}, .waitMs = 0},
      {.reg = 0xBA, .value = {0x03, 0x07}, .waitMs = 0},
      {.reg = 0xCA, .value = {0x03, 0x07}, .waitMs = 500}};
  return writes;
}

// Here each port gets its own 500 ms, 1500 ms in all, and register 0xAA takes a different low byte
// from the other two.
const std::vector<CFt2_VelmarB::PhyWrite>& DravinReversePhys() {
  static const std::vector<CFt2_VelmarB::PhyWrite> writes = {
      {.reg = 0xAA, .value = {0x00, 0x05}, .waitMs = 500},
      {.reg = 0xBA, .value = {0x00, 0x03}, .waitMs = 500},
      {.reg = 0xCA, .value = {0x00, 0x03}, .waitMs = 500}};
  return writes;
}

}  // namespace

CFt2_VelmarB::~CFt2_VelmarB() = default;

// ---- the cycle ----

int CFt2_VelmarB::Ft2_PrePowerOn() { return PrePowerOn(kPort05, kVelmarBPrePowerOnSettleMs); }

BOOL CFt2_VelmarB::DEV_MPTest() {
  kiv::Trace("---===---m_bFt2FailStop=%d\n", Setting(&CUserIni::m_bFt2FailStop));
  return CFt2_Velmar::DEV_MPTest();
}

// The hub half goes straight on after the Type-C half.
void CFt2_VelmarB::BetweenHalves() {}

int CFt2_VelmarB::MP_Ft2_HubTest() { return CFt2_Velmar::MP_Ft2_HubTest(); }

// The base's hub test runs these rows in order, so a step belongs to this model's hub half only if
// its row is in this table.
const std::vector<CFt2_Velmar::HubStep>& CFt2_VelmarB::Steps() const { return kiv::ft2::velmar::VelmarBHubSteps(); }

int CFt2_VelmarB::MP_Ft2_PowerOff() {
  kiv::TraceText("---===----> MP_Ft2_PowerOff()\n");
  PrintMessage(kLevelDetail, "CFt2_VelmarB::MP_Ft2_PowerOff() start\n");
  // A frame that cannot be sent ends the power-off with 0, and the closing trace is then not
  // written.
  if (!SendFrames(Fixture(), kVelmarBPowerOff)) return 0;
  kiv::TraceText("---===---<- MP_Ft2_PowerOff()\n");
  return 1;
}

// ---- the Type-C half's rows ----

int CFt2_VelmarB::MP_TypeC_PowerOn() {
  return CheckTypeCIdentity(kiv::ft2::velmar::kVelmarBIdentity);
}

// Patterns 1, 2, 4, 6, 9 and 11 take their rows from this model's table, while the base's runner
// still writes the frames, sends the command and polls. The caller's time-out applies where the
// row gives 0.
int CFt2_VelmarB::MP_TypeC_CheckPattern1(int level, BYTE bit, unsigned timeoutMs) {
  return RunTypeCPattern(kiv::ft2::velmar::VelmarBPatternRow(1), level, bit, timeoutMs);
}

int CFt2_VelmarB::MP_TypeC_CheckPattern2(int level, BYTE bit, unsigned timeoutMs) {
  return RunTypeCPattern(kiv::ft2::velmar::VelmarBPatternRow(2), level, bit, timeoutMs);
}

int CFt2_VelmarB::MP_TypeC_CheckPattern4(int level, BYTE bit, unsigned timeoutMs) {
  return RunTypeCPattern(kiv::ft2::velmar::VelmarBPatternRow(4), level, bit, timeoutMs);
}

int CFt2_VelmarB::MP_TypeC_CheckPattern6(int level, BYTE bit, unsigned timeoutMs) {
  return RunTypeCPattern(kiv::ft2::velmar::VelmarBPatternRow(6), level, bit, timeoutMs);
}

int CFt2_VelmarB::MP_TypeC_CheckPattern9(int level, BYTE bit, unsigned timeoutMs) {
  return RunTypeCPattern(kiv::ft2::velmar::VelmarBPatternRow(9), level, bit, timeoutMs);
}

int CFt2_VelmarB::MP_TypeC_CheckPattern11(int level, BYTE bit, unsigned timeoutMs) {
  return RunTypeCPattern(kiv::ft2::velmar::VelmarBPatternRow(11), level, bit, timeoutMs);
}

// First part of the data-log record: the test count and two register values. It starts the log
// line, and WriteAdcabRecordTail completes it, so the two must run in that order. The read results
// are not looked at and the answer is 1 either way.
int CFt2_VelmarB::WriteAdcabRecord() {
  BYTE word[2] = {};
  BYTE byte = 0;
  Hub().QK_ReadMem(m_HubDevInst, kRegRecordWord, word, 2);
  Hub().QK_ReadMem(m_HubDevInst, kRegRecordByte, &byte, 1);
  // The word arrives low byte first: bytes 0x34, 0x12 are logged as 0x1234.
  const std::string text =
      kiv::StrFormat("\r\n%d, %#04x, %#04x, ", m_nTestCnt, static_cast<unsigned>(word[0] | (word[1] << 8)), byte);
  WriteAdcabLog(text);
  kiv::Trace("---===---%s\n", text.c_str());
  return 1;
}

int CFt2_VelmarB::WriteAdcabRecordTail() {
  BYTE a[2] = {};
  BYTE b[2] = {};
  Hub().QK_TpcPhyRead(m_HubDevInst, 0, 0, kPhyRecordA, a, 2);
  Hub().QK_TpcPhyRead(m_HubDevInst, 0, 0, kPhyRecordB, b, 2);
  // PHY values arrive high byte first, the reverse of the register word in WriteAdcabRecord: bytes
  // 0x12, 0x34 are logged as 0x1234.
  const std::string text = kiv::StrFormat("%#04x, %#04x", static_cast<unsigned>((a[0] << 8) | a[1]),
                                          static_cast<unsigned>((b[0] << 8) | b[1]));
  WriteAdcabLog(text);
  kiv::Trace("---===---%s\n", text.c_str());
  return 1;
}

// ---- the hub half's checks ----

int CFt2_VelmarB::MP_Hub_CheckEfuse() { return CompareEfuse(false); }

// If the USB 3 hub is still there after PHY 0x8A is set to 0x00, the upstream check ends early as
// a pass, and the reverse lane and the USB 2 pair are not tried.
bool CFt2_VelmarB::LaneStuckOnPasses() const { return true; }

int CFt2_VelmarB::MP_CheckUSPUSBLane() { return CheckUpstreamLanes(0x07, 0x01); }

namespace {

using kiv::ft2::LaneMiss;
using kiv::ft2::LaneOp;
using kiv::ft2::LaneStep;
using kiv::ft2::LaneStopChecks;

// The presence checks of the script.
enum : int { kU3AtFront, kU3Any, kU3AtReverse, kU2Present };

// Each wait: 100 ms, the root and the hub's parent re-enumerated, 1000 ms.
constexpr kiv::ft2::LaneSettle kVelmarBSettle{.beforeMs = kLaneSettleMs, .reenumerate = true,
                                              .afterMs = kLaneSettleAfterParentMs};
// With the settle before it, a wait that finds nothing takes about 6.1 s: 100 ms, 1000 ms, then 50
// tries 100 ms apart, besides the time of the checks themselves.
constexpr kiv::ft2::LanePoll kVelmarBPoll = CFt2_Velmar::kLanePoll;

// TX2/RX2 at frontLane, the SuperSpeed pair off, TX1/RX1 at reverseLane, then
// the USB 2 pair's positive wiring.
constexpr std::array<LaneStep, 13> VelmarBLanes(BYTE frontLane, BYTE reverseLane) {
  // The writes go through the half whose lanes are not being switched: the USB 2 half while 0x8A
  // changes, the USB 3 half while 0x102 changes. Otherwise the switch could cut off the very
  // connection that carries the next write. The lanes-off step between front and reverse shows
  // that the later USB 3 link is a new one and not the front link still standing.
  return {{
      {.op = LaneOp::kClose},
      {.op = LaneOp::kOpen, .speedCode = kSpeedU2, .poll = kVelmarBPoll,
       .text = "Can Find USB2 HUB for USP U3 check\n"},
      {.op = LaneOp::kRemember},
      {.op = LaneOp::kPhy, .reg = CFt2_Velmar::kPhyUpstreamU3, .low = frontLane, .mustWrite = true,
       .text = "QK_TpcPhyWrite 0 0 0x8A"},
      {.op = LaneOp::kPoll, .settle = kVelmarBSettle, .check = kU3AtFront, .poll = kVelmarBPoll,
       .text = "Cannot Find USB3 HUB after switch TX2/RX2\n"},
      {.op = LaneOp::kPhy, .reg = CFt2_Velmar::kPhyUpstreamU3, .low = 0x00, .text = "QK_TpcPhyWrite 0 0 0x8A"},
      {.op = LaneOp::kPoll, .settle = kVelmarBSettle, .check = kU3Any, .present = false, .poll = kVelmarBPoll,
       .onMiss = LaneMiss::kStuckOn, .closeOnMiss = true, .text = "Can Find USB3 HUB after switch TX1/RX1\n"},
      {.op = LaneOp::kPhy, .reg = CFt2_Velmar::kPhyUpstreamU3, .low = reverseLane, .text = "QK_TpcPhyWrite 0 0 0x8A"},
      // Polled without a pause.
      {.op = LaneOp::kPoll, .settle = kVelmarBSettle, .check = kU3AtReverse, .poll = {.tries = kLaneTries},
       .text = "Can not Find USB3 HUB after switch TX1/RX1\n"},
      {.op = LaneOp::kClose},
      {.op = LaneOp::kOpen, .speedCode = kSpeedU3, .poll = {.stops = LaneStopChecks::kNone},
       .text = "Can Find USB3 HUB for USP U3 check\n"},
      {.op = LaneOp::kPhy, .reg = CFt2_Velmar::kPhyUpstreamU2, .low = 0x99, .text = "QK_TpcPhyWrite 0 0 0x102"},
      {.op = LaneOp::kPoll, .settle = kVelmarBSettle, .check = kU2Present, .poll = kVelmarBPoll,
       .text = "Can not Find USB2 HUB after switch Postive A6/A7\n"},
  }};
}

}  // namespace

int CFt2_VelmarB::CheckUpstreamLanes(BYTE frontLane, BYTE reverseLane) {
  // The 10G setting wins over the 5G one, and the flags come from whichever was non-zero. With 10G
  // at 0 and 5G at 0x11 the result is speed 5 and flags 0x11; with both at 0 it is speed 0 and no
  // rate check.
  const auto speedOf = [this](int CUserIni::*tenG, int CUserIni::*fiveG, int* flags) -> BYTE {
    *flags = Setting(tenG);
    if (*flags != 0) return 10;
    *flags = Setting(fiveG);
    if (*flags != 0) return 5;
    return 0;
  };
  int frontFlags = 0;
  int reverseFlags = 0;
  const BYTE front = speedOf(&CUserIni::m_iFT2CheckUSP10GFront, &CUserIni::m_iFT2CheckUSP5GFront, &frontFlags);
  const BYTE reverse =
      speedOf(&CUserIni::m_iFT2CheckUSP10GReverse, &CUserIni::m_iFT2CheckUSP5GReverse, &reverseFlags);
  // Speed and flags are captured by value, so each presence check keeps its own pair when the
  // script calls it later.
  const auto u3 = [this](BYTE speed, int flags) {
    return [this, speed, flags] { return MP_Hub_CheckDeviceU3Exist(speed, (flags & kLaneRateCheck) != 0); };
  };

  // The list order must match the enum kU3AtFront, kU3Any, kU3AtReverse, kU2Present, because the
  // script names a check by its index. The second entry has flags 0: any USB 3 link counts,
  // whatever its rate.
  LaneHub hub(*this,
              {u3(front, frontFlags), u3(5, 0), u3(reverse, reverseFlags),
               [this] { return MP_Hub_CheckDeviceU2Exist(); }},
              true);
  // A stop still writes the failure line of the wait it ended.
  kiv::ft2::LaneScript script(hub, {.stuckOnPasses = LaneStuckOnPasses(), .missLineOnStop = true});
  // The script's own result is returned when it ends the check early. That can be a pass, through
  // LaneStuckOnPasses, and the reselection below is then skipped.
  if (!script.Run(VelmarBLanes(frontLane, reverseLane))) return script.Result();

  // The script leaves the USB 3 half open, while the steps after this one work on the USB 2 half.
  // The hub is therefore closed, its instance cleared so that nothing uses the old one, and the
  // hub selected again.
  MP_CloseDevice();
  m_HubDevInst = 0;
  WaitUnlessStopped(kBeforeReselectMs);
  const int reopened = ReselectTypeCHub();
  PrintMessage(kLevelResult, "MP_OpenDevice after MP_CheckUSPUSBLane return %d\n", reopened);
  // A failed reopening fails the whole lane check, even though the lanes themselves passed.
  return reopened;
}

// Writes one value to the power registers of ports 2-4, waiting after each; a wait of 0 is
// skipped. A failed write is logged and the remaining ports are still written.
void CFt2_VelmarB::WritePortPower(BYTE value, const DWORD (&waitsMs)[3]) {
  for (size_t i = 0; i < std::size(kRegPortPower); ++i) {
    BYTE v = value;
    if (Hub().QK_WriteMem(m_HubDevInst, kRegPortPower[i], &v, 1) == FALSE) {
      PrintMessage(kLevelFailDetail, "QK_WriteMem 0x%X %#x failed\n", kRegPortPower[i], value);
    }
    if (waitsMs[i] != 0) WaitUnlessStopped(waitsMs[i]);
  }
}

// Writes the rows in the order given, with the same handling of failures as WritePortPower. The
// bytes are copied first because the rows are const and the call takes a writable buffer.
void CFt2_VelmarB::WriteDownstreamPhys(const std::vector<PhyWrite>& phyWrites) {
  for (const PhyWrite& w : phyWrites) {
    BYTE value[2] = {w.value[0], w.value[1]};
    if (Hub().QK_TpcPhyWrite(m_HubDevInst, 0, 0, w.reg, value, 2) == FALSE) {
      PrintMessage(kLevelFailDetail, "QK_TpcPhyWrite 0 0 0x%X %#x %#x failed\n", w.reg, w.value[0], w.value[1]);
    }
    if (w.waitMs != 0) WaitUnlessStopped(w.waitMs);
  }
}

int CFt2_VelmarB::MP_Hub_CheckDSPUSBLaneNeg() { return CheckReverseLanes(VelmarBReversePhys()); }

int CFt2_VelmarB::CheckReverseLanes(const std::vector<PhyWrite>& phyWrites) {
  // The upstream check reads the same two settings. There bit 0x10 asks for the rate check; here
  // bits 0-3 name ports 1-4, for CheckDSPortSpeeds.
  const int mask10G = Setting(&CUserIni::m_iFT2CheckUSP10GReverse);
  const int mask5G = Setting(&CUserIni::m_iFT2CheckUSP5GReverse);
  SendFrames(Fixture(), kReverseSelect, OnFrameFail::kIgnore);
  // Ports 2-4 are switched off while their PHYs change, so that the attached devices connect
  // afresh with the new wiring when power returns.
  WritePortPower(kPortPowerOff, {50, 50, 50});
  WriteDownstreamPhys(phyWrites);
  PrintMessage(kLevelFailDetail, "power on DSP2~4\n");
  WritePortPower(kPortPowerOn, {500, 500, 3000});

  bool ready = false;
  // Up to ten rounds, each starting with a 1 s wait, and the first success ends them. A stop
  // during the wait returns 0, so an interrupted run does not count as a pass.
  for (int n = 0; n < kReverseRounds && !ready; ++n) {
    WaitUnlessStopped(kRoundMs);
    if (Stopping()) return 0;
    PrintMessage(kLevelResult, "MP_Hub_CheckDSPortsDevReady round %d\n", n);
    ready = MP_Hub_CheckDSPortsDevReady(FALSE) != 0;
  }
  if (!ready) return 0;
  // The speeds are read only once the ports are ready. The error counters are then cleared, and a
  // last port check with TRUE gets a single try.
  if (CheckDSPortSpeeds(mask10G, mask5G) == 0) return 0;
  if (MP_Hub_ClearLinkErrorCnt() == 0) return 0;
  if (MP_Hub_CheckDSPortsDevReady(TRUE) == 0) return 0;
  SendFrames(Fixture(), kReverseEnd, OnFrameFail::kIgnore);
  return 1;
}

// Powers ports 2-4 off and on twice; only the wait after the last port differs, firstWaitMs and
// then 3000 ms. With firstWaitMs at 0 the two cycles take 1150 ms and 4150 ms.
void CFt2_VelmarB::PowerCyclePorts(DWORD firstWaitMs) {
  for (const DWORD waitMs : {firstWaitMs, kSecondCycleWaitMs}) {
    WritePortPower(kPortPowerOff, {50, 50, 50});
    WritePortPower(kPortPowerOn, {500, 500, waitMs});
  }
}

int CFt2_VelmarB::MP_Hub_CheckDSPUSBLanePos() {
  const int mask10G = Setting(&CUserIni::m_iFT2CheckUSP10GFront);
  const int mask5G = Setting(&CUserIni::m_iFT2CheckUSP5GFront);
  SendFrames(Fixture(), kFrontSelect, OnFrameFail::kIgnore);
  WriteDownstreamPhys({{.reg = 0xAA, .value = {0x00, 0x00}, .waitMs = 0},
                       {.reg = 0xBA, .value = {0x00, 0x00}, .waitMs = 0},
                       {.reg = 0xCA, .value = {0x00, 0x00}, .waitMs = 0}});
  // A negative setting counts as 0, since the cast to an unsigned wait would otherwise turn it
  // into a very long one.
  const int delay = Setting(&CUserIni::m_iFT2PosPwrOnDelay);
  PowerCyclePorts(static_cast<DWORD>(delay > 0 ? delay : 0));

  bool ready = false;
  for (int n = 0; n < kFrontRounds && !ready; ++n) {
    WaitUnlessStopped(kRoundMs);
    if (Stopping()) return 0;
    ready = MP_Hub_CheckDSPortsDevReady_VelmarB(kSpeedU2, FALSE) != 0;
  }
  // The USB 3 rounds start only after the USB 2 side has passed, and get 20 rounds of their own. A
  // USB 2 time-out leaves ready false and fails below.
  if (ready) {
    ready = false;
    for (int n = 0; n < kFrontRounds && !ready; ++n) {
      kiv::Trace("---===---MP_Hub_CheckDSPortsDevReady_VelmarB round %d\n", n);
      WaitUnlessStopped(kRoundMs);
      if (Stopping()) return 0;
      ready = MP_Hub_CheckDSPortsDevReady_VelmarB(kSpeedU3, FALSE) != 0;
    }
  }
  if (!ready) return 0;
  // Only port 1's rate is read in the front check, and bit 0 of the 10G mask takes precedence over
  // the 5G one. With neither bit set, ready ports are enough to pass.
  if ((mask10G & 1) != 0) {
    PrintMessage(kLevelDetail, "In MP_Hub_CheckDSPUSBLanePos: Check DS port 10G");
    return MP_HUB_CheckPortSpeed(kRegPort1Speed, 10);
  }
  if ((mask5G & 1) != 0) {
    PrintMessage(kLevelDetail, "In MP_Hub_CheckDSPUSBLanePos: Check DS port 5G");
    return MP_HUB_CheckPortSpeed(kRegPort1Speed, 5);
  }
  return 1;
}

int CFt2_VelmarB::MP_Hub_CheckDSPortsDevReady_VelmarB(int speedClass, BOOL readers) {
  kiv::TraceText("---===----> MP_Hub_CheckDSPortsDevReady_VelmarB\n");
  CZelThread* slot = SlotRecord();
  // The slot's stored record is the fallback; the entry with the same device instance in the
  // current hub list replaces it, so that path and port count are up to date. Without a slot the
  // flow's own hub instance is looked up.
  HubDev record = slot != nullptr ? slot->m_HubDev : HubDev();
  const DWORD current = slot != nullptr ? slot->m_CurDevInst : m_HubDevInst;
  const std::vector<HubDev> hubs = DevFind().HubsUI();
  for (const HubDev& hub : hubs) {
    if (hub.devInst == current) {
      record = hub;
      break;
    }
  }
  const HubDev mate = CDevFind::FindMateHub(record, hubs);

  int mask = 0;
  int readerMask = 0;
  if (speedClass == kSpeedU2) {
    mask = Setting(&CUserIni::m_iFT2CheckDSPUSB2PortsFront) & 0xF;
    readerMask = Setting(&CUserIni::m_iFT2CheckDSPUSB2CRs) & 0xF;
  } else if (speedClass == kSpeedU3) {
    // Only port 1 links at SuperSpeed in the front check.
    mask = Setting(&CUserIni::m_iFT2CheckDSPUSB3PortsFront) & 1;
    readerMask = Setting(&CUserIni::m_iFT2CheckDSPUSB3CRs) & 1;
  } else {
    return 1;
  }
  if (readers == FALSE) readerMask = 0;
  // With no ports selected the check passes before the bus is re-enumerated or the hub opened. An
  // unknown speed class passes in the same way above.
  if (mask == 0) return 1;

  // Used only in the exit traces: 1 or 2 for a USB 2 failure, 3 or 4 for a USB 3 one, and 5 for a
  // pass.
  const int exitBase = speedClass == kSpeedU2 ? 1 : 3;
  const HubDev& half = speedClass == kSpeedU2 ? record : mate;
  // The root and then this half are re-enumerated and given 500 ms before the hub is opened, so
  // that the port list reflects what is attached now.
  ReenumerateRoot();
  MP_Hub_ReenumerateDevNode(half.devInst);
  WaitUnlessStopped(kHubSettleMs);
  const std::unique_ptr<plat::HubHandle> hub = plat::GetBackend().hubs->Open(half.strDevPath);
  std::vector<VelmarDSPort> list;
  if (hub) list = MP_Hub_GetDSPortInfoList(*hub, half.dsportNum);
  // Also covers a hub that did not open, as the list then stays empty; past this point the hub
  // handle is not null.
  if (list.empty()) {
    kiv::Trace("---===---<- MP_Hub_CheckDSPortsDevReady_VelmarB %d\n", exitBase);
    return 0;
  }
  // Bit n-1 of both masks belongs to port n.
  for (int port = 1; mask != 0; ++port, mask >>= 1, readerMask >>= 1) {
    // Both masks shift together even for a skipped port. With mask 0x5 and readerMask 0x4, port 1
    // is checked without the reader test, port 2 is skipped and port 3 is checked with it.
    if ((mask & 1) == 0) continue;
    if (MP_Hub_CheckDSPortDevReady_VelmarB(hub.get(), list, port, speedClass, (readerMask & 1) != 0 ? TRUE : FALSE) ==
        0) {
      kiv::Trace("---===---Step 7 check port %d failed\n", port);
      kiv::Trace("---===---<- MP_Hub_CheckDSPortsDevReady_VelmarB %d\n", exitBase + 1);
      return 0;
    }
  }
  kiv::TraceText("---===---<- MP_Hub_CheckDSPortsDevReady_VelmarB 5\n");
  return 1;
}

int CFt2_VelmarB::MP_Hub_CheckDSPortDevReady_VelmarB(const plat::HubHandle* hub, std::vector<VelmarDSPort> portList,
                                                     int port, int speedClass, BOOL rw) {
  if (hub == nullptr || portList.empty()) return 0;
  // Points into portList, this function's own copy, so it stays valid until the return.
  const VelmarDSPort* found = nullptr;
  for (const VelmarDSPort& record : portList) {
    if (record.ex.connectionIndex == static_cast<DWORD>(port)) {
      found = &record;
      break;
    }
  }
  if (found == nullptr) return 0;

  if (port == 1) {
    int ids = 0;
    {
      // The lock covers just the ID check and is released before the reader check. The mutex is
      // recursive, so a callee on this thread may take it again.
      std::lock_guard<std::recursive_mutex> hold(*m_pHubMutex);
      ids = MP_Hub_CheckVIDPID(found->devInst, found->ex.speed == plat::kUsbSuperSpeed ? TRUE : FALSE);
    }
    kiv::Trace("---===---MP_Hub_CheckDSPortDevReady_VelmarB return %d\n", ids);
    if (ids == 0) {
      PrintMessage(kLevelDetail, "In MP_Hub_CheckDSPortDevReady_VelmarB: Check DS port VIDPID FAIL");
      return 0;
    }
    PrintMessage(kLevelDetail, "In MP_Hub_CheckDSPortDevReady_VelmarB: Check DS port VIDPID Pass");
    // Port 1's device is itself the parent under which the reader is looked for, unlike ports 2-4
    // below.
    return MP_Hub_CheckDSPortReader(1, found->devInst, speedClass, rw);
  }
  // Ports 2-4: a reader on port 1 of a hub under the port's parent.
  const std::optional<DWORD> parent = plat::GetBackend().tree->GetParent(found->devInst);
  // The tree answers with an optional, so a code is made up for the log: 0 when there is a parent,
  // 0x0D when there is none. The second case fails the port.
  const DWORD returned = parent ? 0 : kNoSuchDevNode;
  PrintMessage(kLevelDetail, "In MP_Hub_CheckDSPortDevReady_VelmarB: CM_Get_Parent from %#x return %#x, parent=%#x",
               found->devInst, returned, parent.value_or(0));
  if (returned != 0) return 0;
  PrintMessage(kLevelDetail, "In MP_Hub_CheckDSPortDevReady_VelmarB: Check DS port %d Reader", port);
  return MP_Hub_CheckDSPortReader(1, *parent, speedClass, rw);
}

// ---- the Dravin pairing ----

int CFt2_Dravin_VelmarB::Ft2_PrePowerOn() { return PrePowerOn(kPort05, 1000); }

// The same script as the other model's with different lane values: 0x03 for the front lanes and
// 0x05 for the reverse ones, written as the low byte of PHY 0x8A.
int CFt2_Dravin_VelmarB::MP_CheckUSPUSBLane() { return CheckUpstreamLanes(0x03, 0x05); }

int CFt2_Dravin_VelmarB::MP_Hub_CheckDSPUSBLaneNeg() { return CheckReverseLanes(DravinReversePhys()); }

// Passes a lane value of 0x10 explicitly, where CheckPDMessage would otherwise use 0x00.
int CFt2_Dravin_VelmarB::MP_Hub_CheckPDMessageRev() { return CheckPDMessage(kCmdPDReverse, 0xE8, 0x10); }

int CFt2_Dravin_VelmarB::MP_TypeC_PowerOn() {
  return CheckTypeCIdentity(kiv::ft2::velmar::kDravinVelmarBIdentity);
}
