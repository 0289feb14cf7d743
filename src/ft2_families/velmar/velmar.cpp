/*
 * Runs a test cycle in two halves: the Type-C half, a configurable pause, then the hub half, whose
 * steps come from a table and run in order. A step typically sets fixture lines with a frame
 * script, talks to the hub, and polls until a deadline or a try count runs out. MP_Hub_PowerOn
 * finds the hub and stores it in m_HubDevInst, which the later steps use, so it has to come before
 * them. The eFuse image read by ReadEfuseReference is compared later in the same cycle. Checks
 * running on another thread can bring their own hub, locking and error slot through a thread-local
 * context.
 */
#include "ft2_families/velmar/velmar.h"

#include <cctype>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

#include "config/user_ini.h"
#include "ft2/engine/cycle.h"
#include "ft2/engine/frame_script.h"
#include "ft2/ft2_err_type.h"
#include "ft2/fixture_map.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "programming/zelthread.h"
#include "views/slot_pane.h"

namespace {

constexpr DWORD kAfterWriteMs = Ft2Fixture::kAfterWriteMs;
constexpr DWORD kAfterReenumerateMs = 50;
constexpr DWORD kPrePowerOnSettleMs = 100;
constexpr DWORD kPowerOnSettleMs = 500;
constexpr DWORD kHubPollMs = 100;
constexpr DWORD kHubListSettleMs = 200;
constexpr DWORD kPowerOffSettleMs = 100;
constexpr DWORD kOpenSettleMs = 1;
constexpr int kSpeedCodeU2 = 2;
constexpr int kSpeedCodeU3 = 3;
// Fifty tries 100 ms apart give the billboard about 5 s to appear, plus the time the open calls
// take.
constexpr int kBillBoardTries = 50;
constexpr DWORD kBillBoardPollMs = 100;
constexpr int kPDMessageReads = 50;
constexpr DWORD kPDMessagePollMs = 100;
// Used when the delay setting is zero or negative: 20 tries 200 ms apart, about 4 s. It also keeps
// CheckMux from dividing by zero.
constexpr int kMuxDefaultDelayZeroMs = 200;
constexpr int kMuxDefaultDelayZeroTries = 20;
// The Type-C PHY register the Aux mux steps write.
constexpr int kPhyAuxMux = 0x100;
constexpr int kPatternStatLines = 14;

// The fixture sequences: W(register, value, wait after) rows.
using namespace kiv::ft2;
namespace fx = Ft2Fixture;

constexpr TimedFrame kDutPowerOn[] = {W(fx::kRegHandshake, fx::kDutPowerOn)};
constexpr TimedFrame kPowerOff[] = {W(fx::kRegPort0A, 0xFE), W(fx::kRegPort09, 0x00, kPowerOffSettleMs)};
// The same four values as kDisconnect in another order, so disconnecting brings these lines back
// to their starting state.
constexpr TimedFrame kFt2Init[] = {W(fx::kRegPort06, 0x99), W(fx::kRegPort05, 0x60), W(fx::kRegPort08, 0xFC),
                                   W(fx::kRegPort07, 0x02)};
// Kept apart from kHubPowerOn so that MP_Hub_PowerOn can report which of the two frames failed.
constexpr TimedFrame kHubPowerSelect[] = {W(fx::kRegPort0A, 0xFE)};
constexpr TimedFrame kHubPowerOn[] = {W(fx::kRegPort09, 0x01, kPowerOnSettleMs)};
constexpr TimedFrame kDisconnect[] = {W(fx::kRegPort08, 0xFC), W(fx::kRegPort07, 0x02), W(fx::kRegPort06, 0x99),
                                      W(fx::kRegPort05, 0x60, 0)};
constexpr TimedFrame kAuxMuxSelect[] = {W(fx::kRegPort08, 0xE3), W(fx::kRegPort07, 0x0C), W(fx::kRegPort06, 0x7F),
                                        W(fx::kRegPort05, 0x00)};
constexpr TimedFrame kAuxMuxAfterPhy[] = {W(fx::kRegPort08, 0xE3), W(fx::kRegPort07, 0x08, 2 * kAfterWriteMs)};
constexpr TimedFrame kHSMuxSelect[] = {W(fx::kRegPort08, 0xE3), W(fx::kRegPort07, 0x04), W(fx::kRegPort08, 0xE3),
                                       W(fx::kRegPort07, 0x00, 2 * kAfterWriteMs)};
constexpr TimedFrame kMuxRelease[] = {W(fx::kRegPort08, 0xE3)};

// Low byte first: the bytes 0x34, 0x12 give 0x1234. It reads at + 1 as well, so at must not be the
// last byte of the image.
WORD WordAt(const BYTE* image, int at) { return static_cast<WORD>(image[at] | (image[at + 1] << 8)); }

// The context of the checks running on this thread; none on a slot thread.
thread_local const CFt2_Velmar::HubCallContext* t_hubCall = nullptr;

}  // namespace

// Keeps a pointer to the context, not a copy, so the context has to outlive the scope. The
// previous pointer is saved, which lets scopes nest.
CFt2_Velmar::HubCallScope::HubCallScope(const HubCallContext& context) : m_previous(t_hubCall) {
  t_hubCall = &context;
}

// Restores the outer context. The pointer is per thread, so a scope must end on the thread that
// opened it, and nested scopes must end in reverse order.
CFt2_Velmar::HubCallScope::~HubCallScope() { t_hubCall = m_previous; }

// Inside a scope the context's hub wins, so a check on another thread does not depend on the
// m_HubDevInst member.
DWORD CFt2_Velmar::HubOfCall() const { return t_hubCall != nullptr ? t_hubCall->hub : m_HubDevInst; }

// Without a context, or with one that asks for no locking, the returned lock is empty and holds
// nothing; callers can keep it in either case. The mutex is recursive, so a check that already
// holds it may call a helper that takes it again.
std::unique_lock<std::recursive_mutex> CFt2_Velmar::HubCallLock() {
  if (t_hubCall == nullptr || !t_hubCall->locked) return {};
  return std::unique_lock<std::recursive_mutex>(*m_pHubMutex);
}

bool CFt2_Velmar::WorkerWording() const { return t_hubCall != nullptr && t_hubCall->workerWording; }

// With an error slot in the context, the type is stored there and the counter is left alone, so
// counting falls to whoever owns the slot. A second report overwrites the first.
void CFt2_Velmar::ReportErrType(int errType) {
  if (t_hubCall != nullptr && t_hubCall->errType != nullptr) {
    *t_hubCall->errType = errType;
    return;
  }
  UpdateErrCnt(errType);
}

CFt2_Velmar::CFt2_Velmar() : m_pHubMutex(std::make_unique<std::recursive_mutex>()) {
  // 0xFF is only a filler. Whether the image may be compared is decided by m_bEfuseReferenceRead,
  // not by its content.
  std::memset(m_byEfuse, 0xFF, sizeof m_byEfuse);
}

CFt2_Velmar::~CFt2_Velmar() { m_pHubMutex.reset(); }

int CFt2_Velmar::Setting(int CUserIni::*member) const { return GetUserIni()->Get(member); }

std::string CFt2_Velmar::Setting(std::string CUserIni::*member) const { return GetUserIni()->Get(member); }

// The setting is read anew on each call and compared without regard to case, so "Dravin" and
// "DRAVIN" both match.
bool CFt2_Velmar::IsDravin() const {
  std::string package = Setting(&CUserIni::m_strFT2ICPackage);
  // tolower is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : package) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return package == "dravin";
}

bool CFt2_Velmar::Stopping() { return IsStopRequested() != FALSE; }

bool CFt2_Velmar::ReenumerateRoot() {
  // No root found means false without trying to re-enumerate. The callers here go on in either
  // case.
  const std::optional<DWORD> root = kiv::platform::GetBackend().tree->LocateRoot();
  return root && MP_Hub_ReenumerateDevNode(*root) != 0;
}

// ---- the base's operations ----

int CFt2_Velmar::Ft2_PowerOff() {
  // The outcome of the power-off is dropped, so this operation reports success even when a frame
  // failed.
  Ft2_PowerOffDut();
  return 1;
}

int CFt2_Velmar::Ft2_PowerOffDut() { return MP_Ft2_PowerOff(); }

int CFt2_Velmar::Ft2_ResetPwr() { return 1; }

int CFt2_Velmar::Ft2_PrePowerOn() { return PrePowerOn(0x80, kPrePowerOnSettleMs); }

// The port lines are set first and power comes last, with 100 ms to settle before the device tree
// is scanned again. Only a failed frame fails the step; the result of the scan is not used.
int CFt2_Velmar::PrePowerOn(BYTE port05, DWORD afterRootMs) {
  const TimedFrame frames[] = {W(fx::kRegPort06, 0x78), W(fx::kRegPort05, port05), W(fx::kRegPort08, 0xBF),
                               W(fx::kRegPort07, 0x00), W(fx::kRegPort0A, 0xFE),
                               W(fx::kRegPort09, 0x01, kPrePowerOnSettleMs)};
  if (!SendFrames(Fixture(), frames)) return 0;
  ReenumerateRoot();
  WaitUnlessStopped(afterRootMs);
  return 1;
}

// Sends the verdict and then the same two closing frames as Ft2_SetFail; only the handshake value
// differs between them.
int CFt2_Velmar::Ft2_SetPass() {
  return Ft2_SendVerdict({{.reg = Ft2Fixture::kRegHandshake, .value = Ft2Fixture::kVerdictPass},
                          {.reg = Ft2Fixture::kRegPort0A, .value = 0xE3},
                          {.reg = Ft2Fixture::kRegPort09, .value = 0x00}}) != 0
             ? 1
             : 0;
}

int CFt2_Velmar::Ft2_SetFail() {
  kiv::TraceText("---===----> Ft2_SetFail()\n");
  const int sent = Ft2_SendVerdict({{.reg = Ft2Fixture::kRegHandshake, .value = Ft2Fixture::kVerdictFail},
                                    {.reg = Ft2Fixture::kRegPort0A, .value = 0xE3},
                                    {.reg = Ft2Fixture::kRegPort09, .value = 0x00}});
  if (sent == 0) return 0;
  kiv::TraceText("---===---<- Ft2_SetFail()\n");
  return 1;
}

// The column order has to match WriteAdcabRecord (number, ADC A, ADC B) followed by
// WriteAdcabRecordTail (UFP RX, DFP RX).
int CFt2_Velmar::WriteAdcabLogHeader() {
  WriteAdcabLog("#Number,    ADC A,    ADC B,    UFP RX,    DFP RX\r\n");
  return 1;
}

BOOL CFt2_Velmar::DEV_MPTest() {
  // The reference image belongs to the cycle whose Type-C half read it.
  m_bEfuseReferenceRead = false;
  ReenumerateRoot();

  // A half that a stop cut short found no fault: the cycle ends cancelled.
  bool passed = false;
  // The hub half runs only after the Type-C half has passed, so a failure is reported for one half
  // at most.
  if (MP_Ft2_TypeCTest() == 0) {
    if (!Stopping()) PrintMessage(kLevelResult, "TypeC FT2 Failed\r\n");
  } else {
    BetweenHalves();
    if (MP_Ft2_HubTest() == 0) {
      if (!Stopping()) PrintMessage(kLevelResult, "HUB FT2 Failed\r\n");
    } else {
      passed = true;
    }
  }
  // No power-off is requested here: on a pass, MP_Ft2_HubTest has already switched off unless the
  // fail-stop setting is on.
  return EndVelmarCycle(passed, false);
}

// The local Ops object turns the engine's power-off call into this family's own frame sequence. It
// lives on the stack, so it is usable only while EndCycle runs.
BOOL CFt2_Velmar::EndVelmarCycle(bool passed, bool powerOff) {
  class Ops : public kiv::ft2::CycleOps {
   public:
    explicit Ops(CFt2_Velmar& flow) : CycleOps(flow), m_velmar(flow) {}
    void PowerOff() override { m_velmar.MP_Ft2_PowerOff(); }

   private:
    CFt2_Velmar& m_velmar;
  } ops(*this);
  return kiv::ft2::EndCycle(ops, passed, {.powerOff = powerOff});
}

void CFt2_Velmar::BetweenHalves() {
  const int delay = Setting(&CUserIni::m_iFT2DelayAfterTPC);
  kiv::Trace("---===---m_iFT2DelayAfterTPC=%d\n", delay);
  // A negative setting is raised to zero before the cast; -1 would otherwise become 4294967295 ms,
  // a wait of about 49 days.
  WaitUnlessStopped(static_cast<DWORD>(delay > 0 ? delay : 0));
  kiv::Trace("---===---m_iFT2DelayAfterTPC=%d\n", delay);
}

void CFt2_Velmar::ReportCounters(bool afterFail) {
  using kiv::ft2::Counter;
  static constexpr kiv::ft2::StatisticsLine kFt1Lines[] = {
      {.text = "Total Check FT1 Zel Hub            Fail Cnt ", .counter = Counter::kFt1ZelHub},
      {.text = "Total Check FT1                    Fail Cnt ", .counter = Counter::kFt1},
  };
  static constexpr kiv::ft2::StatisticsLine kFt2Lines[] = {
      {.text = "Total Check FT2 Init               Fail Cnt ", .counter = Counter::kFt2Init},
      {.text = "Total Check FT2 Power on           Fail Cnt ", .counter = Counter::kFt2PowerOn},
      {.text = "Total Check FT2 Efuse              Fail Cnt ", .counter = Counter::kFt2Efuse},
      {.text = "Total Check FT2 BillBoard          Fail Cnt ", .counter = Counter::kFt2BillBoard},
      {.text = "Total Check FT2 Rx Calibration     Fail Cnt ", .counter = Counter::kFt2RxCalibration},
      {.text = "Total Check FT2 USP USB            Fail Cnt ", .counter = Counter::kFt2UspUsb},
      {.text = "Total Check FT2 DSP USB Front      Fail Cnt ", .counter = Counter::kFt2DspUsbFront},
      {.text = "Total Check FT2 DSP USB Reverse    Fail Cnt ", .counter = Counter::kFt2DspUsbReverse},
      {.text = "Total Check FT2 AUX MUX            Fail Cnt ", .counter = Counter::kAuxMux},
      {.text = "Total Check FT2 HS MUX             Fail Cnt ", .counter = Counter::kHSMux},
      {.text = "Total Check FT2 Link Err Count     Fail Cnt ", .counter = Counter::kFt2LinkErrCount},
      {.text = "Total Check FT2 PD Msg Front       Fail Cnt ", .counter = Counter::kFt2PDMsgFront},
      {.text = "Total Check FT2 PD Msg Reverse     Fail Cnt ", .counter = Counter::kFt2PDMsgReverse},
      {.text = "Total Check FT2 MCM Flash          Fail Cnt ", .counter = Counter::kMCMID},
  };
  PrintStatistics(kFt1Lines);
  for (int n = 1; n <= kPatternStatLines; ++n) {
    const int count = m_Counts[kiv::ft2::PatternCounter(n)];
    // The two reports differ only in how the number is written: pattern 3 appears as "03" after a
    // fail and as "3" otherwise. From 10 on they are alike.
    if (afterFail) {
      PrintMessage(kLevelResult, "Total Check FT1 Pattern %02d         Fail Cnt %d", n, count);
    } else {
      PrintMessage(kLevelResult, "Total Check FT1 Pattern %d         Fail Cnt %d", n, count);
    }
  }
  PrintStatistics(kFt2Lines);
  PrintMessage(kLevelResult, "%s", "");
}

// ---- the hub half ----

const std::vector<CFt2_Velmar::HubStep>& CFt2_Velmar::Steps() const { return HubSteps(); }

int CFt2_Velmar::MP_Ft2_HubTest() {
  // Steps skipped for a stop leave the chip untested: the half is not passed.
  if (kiv::ft2::RunItems<CFt2_Velmar>(*this, Steps()) == 0) return 0;
  // Reached only when all steps passed. The chip is switched off unless the fail-stop setting is
  // on, and a failed power-off does not change the verdict.
  if (Setting(&CUserIni::m_bFt2FailStop) == 0) MP_Ft2_PowerOff();
  return 1;
}

int CFt2_Velmar::MP_Hub_Stub() { return 1; }

int CFt2_Velmar::Ft2_PowerOn() {
  return SendFrames(Fixture(), kDutPowerOn) ? 1 : 0;
}

int CFt2_Velmar::MP_Ft2_PowerOff() {
  kiv::TraceText("---===----> MP_Ft2_PowerOff()\n");
  if (!SendFrames(Fixture(), kPowerOff)) return 0;
  kiv::TraceText("---===---<- MP_Ft2_PowerOff()\n");
  return 1;
}

int CFt2_Velmar::MP_Hub_Ft2Init() {
  // Frame failures are ignored and the step passes regardless. A fixture that does not answer is
  // caught in MP_Hub_PowerOn, which checks each of its frames.
  SendFrames(Fixture(), kFt2Init, OnFrameFail::kIgnore);
  return 1;
}

std::vector<HubDev> CFt2_Velmar::RefreshHubList(DWORD settleMs) { return DevFind().Refresh(settleMs); }

// Works in stages: power the hub, wait until a USB 2 hub can be opened, choose the right one from
// a fresh list, open it, send the start command and wait for the done bit. Both waits use the same
// timeout setting, each counted from its own start, so together they can take twice that time.
int CFt2_Velmar::MP_Hub_PowerOn() {
  const DWORD timeout = static_cast<DWORD>(Setting(&CUserIni::m_iFT2PollingDeviceTimeout));

  if (!SendFrames(Fixture(), kHubPowerSelect)) {
    PrintMessage(kLevelResult, "COM write 0xA0 0x0A 0x00 0xFE fail");
    return 0;
  }
  if (!SendFrames(Fixture(), kHubPowerOn)) {
    PrintMessage(kLevelResult, "COM write 0xA0 0x09 0x00 0x01 fail");
    return 0;
  }

  if (_pRightView != nullptr) _pRightView->ShowMsg("Wait Hub present ... ");
  const DWORD waitStart = kiv::TickCount();
  for (;;) {
    if (Stopping()) {
      PrintMessage(kLevelResult, "Open U2 hub fail");
      if (_pRightView != nullptr) _pRightView->ShowMsg("FAILED\r\n");
      return 0;
    }
    // FALSE makes this a probe: the hub is opened, enabled and closed again. With several slots it
    // may be another slot's hub, so the choice is left to the list below.
    if (MP_Hub_OpenU2Hub(FALSE) != FALSE) {
      if (_pRightView != nullptr) _pRightView->ShowMsg("OK\r\n");
      break;
    }
    // Tested after the probe, so even a timeout of zero allows one attempt.
    if (kiv::TickCount() - waitStart >= timeout) {
      PrintMessage(kLevelFailDetail, "MP_Hub_PowerOn FAILED\r\n");
      if (_pRightView != nullptr) _pRightView->ShowMsg("FAILED\r\n");
      return 0;
    }
    WaitUnlessStopped(kHubPollMs);
  }

  const std::vector<HubDev> hubs = RefreshHubList(kHubListSettleMs);
  PrintMessage(kLevelResult, "Find Hub Cnt %d", static_cast<int>(hubs.size()));

  // With several slots, the hub on the slot's own PC port is the one that
  // came back; with one slot this is the first USB 2 half.
  CZelThread* slot = SlotRecord();
  // Without a slot record there is no port to match, and the first USB 2 half is taken.
  const HubDev* chosen = kiv::ft2::ChooseUsb2Half(
      hubs, slot != nullptr ? kiv::ft2::OwnPortOf(slot->m_HubDev) : std::nullopt, kiv::ft2::Usb2Order::kFirst);
  if (chosen == nullptr) {
    PrintMessage(kLevelResult, "Cannot find U2 Hub");
    return 0;
  }
  PrintMessage(kLevelResult, "Find U2 Hub devInst=%d", static_cast<int>(chosen->devInst));
  if (slot != nullptr) {
    slot->m_HubDev = *chosen;
    slot->m_CurDevInst = chosen->devInst;
  }
  // Later steps address the hub through this member, so it is set together with the slot's record.
  // The register traffic below goes through _hDev instead, which is why the device is opened
  // first.
  m_HubDevInst = chosen->devInst;

  if (MP_OpenDevice() == FALSE) {
    PrintMessage(kLevelResult, "ReOpen hub fail");
    return 0;
  }
  // The command and the answer share one register: the start command is written, then the register
  // is read back until the done bit appears.
  BYTE command = kCmdHubStart;
  if (Hub().QK_WriteMem(_hDev, kPatternReg, &command, 1) == FALSE) {
    PrintMessage(kLevelResult, "Check FT2_PATTERN_REG_ADDR fail");
    return 0;
  }
  const DWORD pollStart = kiv::TickCount();
  for (;;) {
    BYTE value = 0;
    if (Hub().QK_ReadMem(_hDev, kPatternReg, &value, 1) == FALSE) {
      PrintMessage(kLevelResult, "Read FT2_PATTERN_REG_ADDR fail");
      return 0;
    }
    // The done bit is looked at before the stop and the timeout, so an answer that arrives with
    // the last read still counts as a pass.
    if ((value & kPatternDoneBit) != 0) return 1;
    // A stop before the chip answered leaves its start unchecked.
    if (Stopping()) return 0;
    if (kiv::TickCount() - pollStart >= timeout) {
      PrintMessage(kLevelFailDetail, "MP_Hub_PowerOn polling %#x bit7 FAILED\r\n", kPatternReg);
      return 0;
    }
    WaitUnlessStopped(kHubPollMs);
  }
}

int CFt2_Velmar::MP_Hub_CheckDSPFullSpeed() { return 1; }

int CFt2_Velmar::MP_Hub_CheckDSPLowSpeed() { return 1; }

int CFt2_Velmar::MP_Hub_CheckMCMFlashID() { return 1; }

// Clears the downstream PHY registers first, then the upstream one, with a pause after each group.
// The results of the PHY writes are not looked at; only the fixture frames decide the return
// value.
int CFt2_Velmar::MP_Hub_DisconnectUSB() {
  BYTE off[2] = {0x00, 0x00};
  for (const int reg : kPhyDownstream) Hub().QK_TpcPhyWrite(m_HubDevInst, 0, 0, reg, off, 2);
  WaitUnlessStopped(kAfterWriteMs);
  Hub().QK_TpcPhyWrite(m_HubDevInst, 0, 0, kPhyUpstreamU3, off, 2);
  WaitUnlessStopped(kAfterWriteMs);
  return SendFrames(Fixture(), kDisconnect) ? 1 : 0;
}

int CFt2_Velmar::CheckMux(bool aux) {
  int delay = Setting(&CUserIni::m_iFT2CheckHSAUXMUXPortStatusDelay);
  int tries = 0;
  if (delay <= 0) {
    delay = kMuxDefaultDelayZeroMs;
    tries = kMuxDefaultDelayZeroTries;
  } else {
    // The extra try covers a timeout shorter than the delay, where the division gives 0. With a
    // timeout of 1000 and a delay of 300 it is 3 + 1 = 4 tries, up to 1200 ms of waiting.
    tries = Setting(&CUserIni::m_iFT2PollingMUXTimeout) / delay + 1;
  }

  // The Aux route needs a PHY write between its two fixture scripts; the HS route is set by the
  // fixture alone.
  if (aux) {
    if (!SendFrames(Fixture(), kAuxMuxSelect)) return 0;
    BYTE value[2] = {0x08, 0x00};
    Hub().QK_TpcPhyWrite(m_HubDevInst, 0, 0, kPhyAuxMux, value, 2);
    WaitUnlessStopped(kAfterWriteMs);
    if (!SendFrames(Fixture(), kAuxMuxAfterPhy)) return 0;
  } else {
    if (!SendFrames(Fixture(), kHSMuxSelect)) return 0;
  }

  bool found = false;
  for (int i = 0; i < tries; ++i) {
    if (MP_Hub_FindHSReader() != 0) {
      found = true;
      break;
    }
    WaitUnlessStopped(static_cast<DWORD>(delay));
  }
  // Sent before the search result is looked at, so the line is released after a failed search too.
  if (!SendFrames(Fixture(), kMuxRelease)) return 0;
  if (!found) return 0;
  return Ft2_WriteReg(Ft2Fixture::kRegPort07, aux ? 0x1C : 0x14);
}

int CFt2_Velmar::MP_Hub_CheckAuxMux() { return CheckMux(true); }

int CFt2_Velmar::MP_Hub_CheckHSMux() { return CheckMux(false); }

// The command goes to the chip before the plug and lane lines move, and the same register is then
// polled for the done bit. A failed write or read ends the check at once. Fifty reads 100 ms apart
// allow about 5 s. The loop does not look for a stop itself; only its waits take one into account.
int CFt2_Velmar::CheckPDMessage(BYTE command, BYTE plugValue, BYTE laneValue) {
  const bool positive = command == kCmdPDPositive;
  BYTE value = command;
  if (Hub().QK_WriteMem(m_HubDevInst, kPatternReg, &value, 1) == FALSE) {
    if (positive) {
      kiv::TraceText("---===---WriteMem FT2_PATTERN_REG_ADDR 0x51 failed\n");
    } else {
      kiv::Trace("---===---WriteMem %#x 0x52 failed\n", kPatternReg);
    }
    return 0;
  }
  const TimedFrame plug[] = {W(fx::kRegPort06, plugValue)};
  if (!SendFrames(Fixture(), plug)) {
    kiv::Trace("---===---Com writedata 00 00 00 A0 06 00 %02X failed\n", plugValue);
    return 0;
  }
  const TimedFrame lane[] = {W(fx::kRegPort05, laneValue)};
  if (!SendFrames(Fixture(), lane)) {
    kiv::Trace("---===---Com writedata 00 00 00 A0 05 00 %02X failed\n", laneValue);
    return 0;
  }
  for (int i = 0; i < kPDMessageReads; ++i) {
    value = 0;
    if (Hub().QK_ReadMem(m_HubDevInst, kPatternReg, &value, 1) == FALSE) {
      if (positive) {
        kiv::TraceText("---===---ReadMem from FT2_PATTERN_REG_ADDR failed\n");
      } else {
        kiv::Trace("---===---ReadMem from %#x failed\n", kPatternReg);
      }
      return 0;
    }
    if (positive) kiv::Trace("---===---ReadMem from FT2_PATTERN_REG_ADDR return %#x\n", value);
    if ((value & kPatternDoneBit) != 0) return 1;
    WaitUnlessStopped(kPDMessagePollMs);
  }
  return 0;
}

// The two plug values, 0xE8 and 0xF8, differ in bit 4 alone, which tells the orientations apart.
// The lane value comes from the default argument.
int CFt2_Velmar::MP_Hub_CheckPDMessagePos() { return CheckPDMessage(kCmdPDPositive, 0xE8); }

int CFt2_Velmar::MP_Hub_CheckPDMessageRev() { return CheckPDMessage(kCmdPDReverse, 0xF8); }

void CFt2_Velmar::ReadEfuseReference() {
  std::memset(m_byEfuse, 0xFF, sizeof m_byEfuse);
  const DWORD hub = HubOfCall();
  {
    // The lock is held for one read at a time, so other users of the hub can get in between the
    // two reads.
    const auto held = HubCallLock();
    Hub().QK_ReadEfuse(hub, 0, m_byEfuse, kEfuseMainBytes);
  }
  if (IsDravin()) {
    BYTE second[kEfuseDravinRead] = {};
    {
      const auto held = HubCallLock();
      Hub().QK_ReadEfuse(hub, kEfuseDravinOffset, second, kEfuseDravinRead);
    }
    // The kept part of the second read goes directly behind the main bytes. CompareEfuse builds
    // its image the same way, so both can be compared as one block.
    std::memcpy(m_byEfuse + kEfuseMainBytes, second, kEfuseDravinKept);
  }
  m_bEfuseReferenceRead = true;
}

// The log row is written only after a match, and in two parts: the record opens the line and the
// tail completes it, so their order is fixed.
int CFt2_Velmar::MP_Hub_CheckEfuse() {
  if (CompareEfuse(IsDravin()) == 0) return 0;
  WriteAdcabRecord();
  WriteAdcabRecordTail();
  return 1;
}

int CFt2_Velmar::CompareEfuse(bool dravinPart) {
  BYTE current[kEfuseBytes] = {};
  if (Hub().QK_ReadEfuse(m_HubDevInst, 0, current, kEfuseMainBytes) == FALSE) {
    PrintMessage(kLevelFailDetail, "Read Efuse failed\n");
    return 0;
  }
  // The length follows the package: the main bytes alone, or the whole image once the second part
  // has been added. Both the dumps and the comparison use it.
  int compared = kEfuseMainBytes;
  if (dravinPart) {
    BYTE second[kEfuseDravinRead] = {};
    if (Hub().QK_ReadEfuse(m_HubDevInst, kEfuseDravinOffset, second, kEfuseDravinRead) == FALSE) {
      PrintMessage(kLevelFailDetail, "Read Efuse2 failed\n");
      return 0;
    }
    std::memcpy(current + kEfuseMainBytes, second, kEfuseDravinKept);
    compared = kEfuseBytes;
  }
  if (!m_bEfuseReferenceRead) {
    // Comparing with another device's image, or with none, proves nothing.
    PrintMessage(kLevelFailDetail, "Check Efuse failed: no reference efuse image in this cycle\n");
    return 0;
  }
  // Both images are dumped before they are compared, so the log shows the differing bytes when the
  // check fails.
  PrintMessage(kLevelDetail, "Previous Efuse is:");
  DumpBytes(kLevelDetail, m_byEfuse, static_cast<unsigned>(compared));
  PrintMessage(kLevelDetail, "Current Efuse is:");
  DumpBytes(kLevelDetail, current, static_cast<unsigned>(compared));
  if (std::memcmp(m_byEfuse, current, static_cast<size_t>(compared)) != 0) {
    PrintMessage(kLevelFailDetail, "Check Efuse failed\n");
    return 0;
  }
  return 1;
}

int CFt2_Velmar::WriteAdcabRecord() {
  // The values come from the reference image. ADC A takes two bytes and ADC B one. The width of 4
  // includes the prefix, so 5 prints as 0x05, while zero gets no prefix and prints as 0000.
  const std::string text = kiv::StrFormat("\r\n%d, %#04x, %#04x, ", m_nTestCnt, WordAt(m_byEfuse, kEfuseAdcA),
                                          m_byEfuse[kEfuseAdcB]);
  WriteAdcabLog(text);
  kiv::Trace("---===---%s\n", text.c_str());
  return 1;
}

int CFt2_Velmar::WriteAdcabRecordTail() {
  WriteAdcabLog(kiv::StrFormat("%#04x, %#04x", WordAt(m_byEfuse, kEfuseUfpRx), WordAt(m_byEfuse, kEfuseDfpRx)));
  return 1;
}

// A test for presence only: the first open that works is closed at once and nothing is read. The
// open handle must not be left behind, as each try opens again.
int CFt2_Velmar::MP_Hub_CheckBillBoard() {
  for (int i = 0; i < kBillBoardTries; ++i) {
    int index = 0;
    if (Hub().QK_Dummy_Open(&index) != 0) {
      Hub().QK_Dummy_Close();
      return 1;
    }
    WaitUnlessStopped(kBillBoardPollMs);
  }
  return 0;
}

int CFt2_Velmar::MP_Hub_ReenumerateDevNode(DWORD devInst) {
  if (!kiv::platform::GetBackend().tree->Reenumerate(devInst)) return 0;
  // Gives the tree 50 ms to settle, but only after a successful request; a refused one returns at
  // once.
  WaitUnlessStopped(kAfterReenumerateMs);
  return 1;
}

// Finds a hub by its speed code, opens it and enables vendor commands. TRUE means such a hub is
// there and answered; whether it stays open depends on keep. On each failure after the open, the
// handle is closed before returning.
BOOL CFt2_Velmar::OpenHubOfSpeed(int speedCode, BOOL keep) {
  kiv::ft2::HubLinkIndices indices(Hub());
  const DWORD hub = kiv::ft2::OpenHubOfSpeed(indices, speedCode);
  if (hub == 0) return FALSE;
  WaitUnlessStopped(kOpenSettleMs);
  if (Hub().QK_VdCmdEnable(hub, 1) == FALSE) {
    Hub().QK_Close(hub);
    return FALSE;
  }
  if (keep != FALSE) {
    // MP_CloseDevice takes no handle, so the old device has to be closed before _hDev is
    // overwritten. If the same handle came back, closing it would shut the hub just opened.
    if (_hDev != 0 && _hDev != hub) MP_CloseDevice();
    _hDev = hub;
    m_HubDevInst = hub;
  } else {
    Hub().QK_Close(hub);
  }
  return TRUE;
}

BOOL CFt2_Velmar::MP_Hub_OpenU2Hub(BOOL keep) { return OpenHubOfSpeed(kSpeedCodeU2, keep); }

BOOL CFt2_Velmar::MP_Hub_OpenU3Hub(BOOL keep) { return OpenHubOfSpeed(kSpeedCodeU3, keep); }
