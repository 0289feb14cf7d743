// The Tarvo family's own steps: the fixture commands and handshakes, the
// error codes, the data-log lines, the billboard access, the power stress
// test, and the cycle (test entry, items, Ft1 step, Ft2 items).
#include <algorithm>
#include <array>
#include <string_view>

#include "config/user_ini.h"
#include "ft2/engine/billboard.h"
#include "ft2/engine/cycle.h"
#include "ft2/engine/frame_script.h"
#include "ft2/engine/pd_family.h"
#include "ft2_families/tarvo/tarvo.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "programming/zelthread.h"
#include "views/slot_pane.h"

using kiv::ft2::OnFrameFail;
using kiv::ft2::SendFrames;
using kiv::ft2::TimedFrame;
using kiv::ft2::W;

namespace {

constexpr TimedFrame kResetHandshakeIO[] = {W(0x06, 0x00), W(0x08, 0x10), W(0x07, 0x00),
                                            W(0x05, 0xFB), W(0x0A, 0xDB), W(0x09, 0x00)};
constexpr TimedFrame kPowerOn[] = {W(0x01, 0x01)};
constexpr TimedFrame kPowerOffDut[] = {W(0x01, 0x00)};
// The stress test's relay line around each power cycle.
constexpr TimedFrame kStressBefore[] = {W(0x05, 0xFA, 0)};
constexpr TimedFrame kStressAfter[] = {W(0x05, 0xFB, 0)};

constexpr BYTE kVerdictPass = 0x06;
constexpr BYTE kVerdictFail = 0x02;

// The hub's port-1 status: bit 0 once the billboard is on the bus.
constexpr int kBillBoardPortStatus = 0x8106;
constexpr DWORD kBillBoardPollMs = 100;
constexpr DWORD kBillBoardOpenTryMs = 100;
constexpr DWORD kBillBoardSettleMs = 50;
constexpr WORD kIcStatusBytes = 20;

constexpr DWORD kFt2ItemsLeadMs = 50;
constexpr TimedFrame kFt2ItemsStart[] = {W(0x08, 0xFF, 0)};


}  // namespace

CFt2_Tarvo::CFt2_Tarvo(const kiv::ft2::tarvo::TarvoModel& model) : m_model(model) {}
CFt2_Tarvo::~CFt2_Tarvo() = default;

int CFt2_Tarvo::Setting(int CUserIni::*member) const { return GetUserIni()->Get(member); }
bool CFt2_Tarvo::Stopping() { return IsStopRequested() != FALSE; }

// ---- fixture commands ----

int CFt2_Tarvo::Ft2_ResetHandshakeIO() {
  SendFrames(Fixture(), kResetHandshakeIO, OnFrameFail::kIgnore);
  if (_pRightView != nullptr) _pRightView->ShowMsg("Reset Handshake IO and HSK[3:0] to Code 0000 \n");
  return 1;
}

int CFt2_Tarvo::Ft2_PowerOn() { return SendFrames(Fixture(), kPowerOn, OnFrameFail::kContinue) ? 1 : 0; }

int CFt2_Tarvo::Ft2_PowerOffDut() { return SendFrames(Fixture(), kPowerOffDut, OnFrameFail::kContinue) ? 1 : 0; }

// ---- handshakes and error codes ----

int CFt2_Tarvo::Ft2_SetPass() {
  return Ft2_SendVerdict({{0x0A, 0xFB}, {0x09, 0x00}, {0x08, 0xF9}, {0x07, 0x00}, {0x06, 0xFB}, {0x05, 0x00},
                          {0x01, kVerdictPass}});
}

int CFt2_Tarvo::Ft2_SetFail() {
  return Ft2_SendVerdict({{0x0A, 0xFB}, {0x09, 0x00}, {0x08, 0xF9}, {0x07, 0x00}, {0x06, 0xFB}, {0x05, 0x00},
                          {0x01, kVerdictFail}});
}

int CFt2_Tarvo::Ft2_SetErrCode(int reg, WORD code) {
  const BYTE r = static_cast<BYTE>(reg);
  Fixture().WriteFrame(r, static_cast<BYTE>(code & 0xFF));
  Fixture().WriteFrame(r, static_cast<BYTE>(code >> 8));
  return 1;
}

// ---- the data log ----

int CFt2_Tarvo::WriteAdcabLogHeader() {
  WriteAdcabLog(kiv::ft2::kPdAdcabHeader);
  return 1;
}

int CFt2_Tarvo::WriteAdcabRecord() {
  const std::string record = kiv::ft2::AdcabRecordStart(m_nTestCnt, m_iVmon1V, m_iVmon025V);
  WriteAdcabLog(record);
  kiv::Trace("%s", record.c_str());
  m_bAdcabRecordOpen = true;
  return 1;
}

// ---- the billboard device ----

bool CFt2_Tarvo::BillBoardUnderHubUnderTest(const char* failPrefix) {
  return kiv::ft2::BillBoardUnderHubUnderTest(*this, failPrefix);
}

int CFt2_Tarvo::MP_Ft2_FindBillBoard() {
  int port = 0;
  if (Hub().QK_Dummy_Open(&port) == 0) {
    PrintMessage(kLevelFailDetail, "%s", "Cannot find Bill Board device");
    return 0;
  }
  if (!BillBoardUnderHubUnderTest("Find Bill Board Fail")) return 0;
  PrintMessage(kLevelDetail, "Find Bill Board device under Port(%d)", port);
  return 1;
}

int CFt2_Tarvo::CheckICVersionByBillBoard() {
  if (Hub().QK_Dummy_VdCmdEnable(1) == 0) {
    PrintMessage(kLevelFailDetail, "%s", "Check IC Info Fail: Enable Bill Board VdCmd Fail");
    return 0;
  }
  BYTE status[kIcStatusBytes] = {};
  if (Hub().QK_Dummy_GetICStatus(status, kIcStatusBytes) == 0) {
    PrintMessage(kLevelFailDetail, "%s", "Check IC Info Fail: Get IC Status Fail");
    return 0;
  }
  PrintMessage(kLevelDetail, "Check IC Info: IC Status[2] is 0x%x, Status[7] is 0x%x", status[2], status[7]);
  return 1;
}

int CFt2_Tarvo::MP_Ft2_PollingBillBoard() {
  const unsigned timeout = TimeoutSetting(&CUserIni::m_iFT2PollingDeviceTimeout);
  const DWORD start = kiv::TickCount();
  while (!Stopping()) {
    if (kiv::TickCount() - start > timeout) {
      PrintMessage(kLevelFailDetail, "%s", "Polling Bill Board Device Timeout");
      return 0;
    }
    BYTE value = 0;
    if (Hub().QK_ReadMem(m_HubDevInst, kBillBoardPortStatus, &value, 1) != FALSE) {
      PrintMessage(kLevelDetail, "Polling Bill Board Device: QK_ReadMem from addr(0x%x) is 0x%x", kBillBoardPortStatus,
                   value);
      if ((value & 0x01) != 0) return 1;
    } else {
      PrintMessage(kLevelFailDetail, "Polling Bill Board Device: QK_ReadMem from addr(0x%x) Fail",
                   kBillBoardPortStatus);
    }
    WaitUnlessStopped(kBillBoardPollMs);
  }
  return 0;
}

int CFt2_Tarvo::MP_Ft2_Open_BillBoard() {
  const unsigned timeout = TimeoutSetting(&CUserIni::m_iFT2OpenBillboardTimeout);
  const DWORD start = kiv::TickCount();
  for (;;) {
    // A stop leaves the device unopened: no success line, no vendor command.
    if (Stopping()) return 0;
    WaitUnlessStopped(kBillBoardOpenTryMs);
    int port = 0;
    if (Hub().QK_Dummy_Open(&port) != 0) break;
    PrintMessage(kLevelFailDetail, "%s", "Cannot Open Bill Board device");
    if (kiv::TickCount() - start > timeout) {
      PrintMessage(kLevelFailDetail, "%s", "Open Bill Board Fail: Open Bill Board Device Timeout");
      return 0;
    }
  }
  if (!BillBoardUnderHubUnderTest("Open Bill Board Fail")) return 0;
  WaitUnlessStopped(kBillBoardSettleMs);
  PrintMessage(kLevelResult, "%s", "Open Bill Board device success");
  if (Hub().QK_Dummy_VdCmdEnable(1) == 0) {
    PrintMessage(kLevelFailDetail, "%s", "Open Bill Board Fail: Enable Bill Board VdCmd Fail");
    return 0;
  }
  return 1;
}

// ---- the power stress test ----

int CFt2_Tarvo::Ft2_PowerStressTest() {
  const int cycles = Setting(&CUserIni::m_iFT2PowerTestCnt);
  const DWORD delay = TimeoutSetting(&CUserIni::m_iFT2PowerTestDelay);
  const DWORD waitBillBoard = TimeoutSetting(&CUserIni::m_iFT2PowerTestWaitBB);
  // A stop ends the rounds at once, the DUT as it stands: the cycle's end
  // powers it off.
  for (unsigned cycle = 1; cycle <= static_cast<unsigned>(std::max(0, cycles)); ++cycle) {
    if (Stopping()) return 0;
    SendFrames(Fixture(), kStressBefore, OnFrameFail::kIgnore);
    if (!WaitUnlessStopped(delay)) return 0;
    Ft2_PowerOn();
    if (!WaitUnlessStopped(waitBillBoard)) return 0;
    if (MP_Ft2_FindBillBoard() == 0) {
      PrintMessage(kLevelFailDetail, "%s", "Ft2_PowerStressTest Test Fail: Cannot find Bill Board Device");
      return 0;
    }
    if (CheckICVersionByBillBoard() == 0) {
      PrintMessage(kLevelFailDetail, "Ft2_PowerStressTest Test Fail: CheckICVersionByBillBoard Fail in Count(%u)",
                   cycle);
      return 0;
    }
    Hub().QK_Dummy_Close();
    Ft2_PowerOffDut();
    SendFrames(Fixture(), kStressAfter, OnFrameFail::kIgnore);
    if (!WaitUnlessStopped(delay)) return 0;
  }
  PrintMessage(kLevelResult, "%s", "Ft2_PowerStressTest Test PASS");
  return 1;
}

// ---- the cycle ----

BOOL CFt2_Tarvo::DEV_MPTest() {
  m_bAdcabRecordOpen = false;
  const std::array<std::string_view, 1> names = {m_model.name};
  const kiv::ft2::TestEntry entry{.names = names};
  kiv::ft2::CycleOps ops(*this);
  return kiv::ft2::RunTestEntry(ops, entry, [this] { return RunTestItems() != 0; });
}

int CFt2_Tarvo::RunTestItems() {
  return kiv::ft2::RunItems<CFt2_Tarvo>(*this, m_model.items, kiv::ft2::kPdCycleTexts);
}

int CFt2_Tarvo::MP_Ft1_Test() {
  return kiv::ft2::RunFt1Step(*this);
}

int CFt2_Tarvo::MP_Ft2_Test() {
  static constexpr kiv::ft2::ItemTexts kTexts{.passElapsed = false};
  WaitUnlessStopped(kFt2ItemsLeadMs);
  SendFrames(Fixture(), kFt2ItemsStart, OnFrameFail::kIgnore);
  // A stop skips the rest; the cycle then ends cancelled.
  for (const kiv::ft2::ItemRow<CFt2_Tarvo>& row : m_model.ft2Items) {
    if (kiv::ft2::RunItem(*this, row, kTexts) == 0) return 0;
  }
  return 1;
}
