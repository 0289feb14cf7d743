// The Quorin family's own steps: the fixture commands and handshakes, the
// data-log lines, the billboard wait and open, and the cycle (test entry,
// items, Ft1 step, Ft2 items).
#include <array>
#include <string>
#include <string_view>

#include "config/user_ini.h"
#include "ft2/engine/billboard.h"
#include "ft2/engine/cycle.h"
#include "ft2/engine/frame_script.h"
#include "ft2/engine/measure.h"
#include "ft2/engine/pd_family.h"
#include "ft2_families/quorin/quorin.h"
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

constexpr TimedFrame kResetHandshakeIO[] = {W(0x06, 0x00), W(0x09, 0x04), W(0x0A, 0xD0), W(0x08, 0xE7),
                                            W(0x07, 0x08)};
constexpr TimedFrame kPowerOnDut[] = {W(0x05, 0xBF), W(0x01, 0x01)};
constexpr TimedFrame kPowerOn[] = {W(0x01, 0x01)};
constexpr TimedFrame kPowerOffDut[] = {W(0x01, 0x00)};

constexpr BYTE kVerdictPass = 0x06;
constexpr BYTE kVerdictFail = 0x02;

// The hub's port-1 status: bits 0 and 1 once the billboard is up.
constexpr int kBillBoardPortStatus = 0x8106;
constexpr BYTE kBillBoardUp = 0x03;
constexpr DWORD kBillBoardPollMs = 100;
constexpr DWORD kBillBoardOpenTryMs = 100;
constexpr DWORD kBillBoardSettleMs = 50;

constexpr DWORD kFt2ItemsLeadMs = 50;


}  // namespace

CFt2_Quorin::CFt2_Quorin(const kiv::ft2::quorin::QuorinModel& model)
    : m_bySlaveAddr(GetUserIni()->m_byFT2SlaveAddr), m_model(model) {}
CFt2_Quorin::~CFt2_Quorin() = default;

int CFt2_Quorin::Setting(int CUserIni::*member) const { return GetUserIni()->Get(member); }
bool CFt2_Quorin::Stopping() { return IsStopRequested() != FALSE; }

unsigned CFt2_Quorin::TimeoutSetting(int CUserIni::*member) const { return kiv::ft2::SettingMs(Setting(member)); }

// ---- fixture commands ----

int CFt2_Quorin::Ft2_ResetHandshakeIO() {
  SendFrames(Fixture(), kResetHandshakeIO, OnFrameFail::kIgnore);
  if (_pRightView != nullptr) _pRightView->ShowMsg("Reset Handshake IO and HSK[3:0] to Code 0000 \n");
  return 1;
}

int CFt2_Quorin::Ft2_PowerOnDut() { return SendFrames(Fixture(), kPowerOnDut, OnFrameFail::kStop) ? 1 : 0; }

int CFt2_Quorin::Ft2_PowerOn() { return SendFrames(Fixture(), kPowerOn, OnFrameFail::kStop) ? 1 : 0; }

int CFt2_Quorin::Ft2_PowerOffDut() { return SendFrames(Fixture(), kPowerOffDut, OnFrameFail::kContinue) ? 1 : 0; }

// ---- handshakes ----

int CFt2_Quorin::Ft2_SetPass() { return Ft2_SendVerdict({{0x01, kVerdictPass}, {0x0A, 0xD3}, {0x09, 0x00}}); }

int CFt2_Quorin::Ft2_SetFail() { return Ft2_SendVerdict({{0x01, kVerdictFail}, {0x0A, 0xD3}, {0x09, 0x00}}); }

// ---- the data log ----

int CFt2_Quorin::WriteAdcabLogHeader() {
  WriteAdcabLog(kiv::ft2::kPdAdcabHeader);
  return 1;
}

int CFt2_Quorin::WriteAdcabRecord() {
  const std::string record = kiv::ft2::AdcabRecordStart(m_nTestCnt, m_iVmon1V, m_iVmon025V);
  WriteAdcabLog(record);
  kiv::Trace("%s", record.c_str());
  m_bAdcabRecordOpen = true;
  return 1;
}

// ---- the billboard device ----

int CFt2_Quorin::MP_Ft2_PollingBillBoard() { return PollBillBoard({}); }

int CFt2_Quorin::PollBillBoard(const std::function<bool()>& confirm) {
  const unsigned timeout = TimeoutSetting(&CUserIni::m_iFT2PollingDeviceTimeout);
  const DWORD start = kiv::TickCount();
  while (!Stopping()) {
    if (kiv::TickCount() - start > timeout) {
      PrintMessage(kLevelFailDetail, "%s", "Polling Bill Board Device Timeout");
      return 0;
    }
    BYTE value = 0;
    if (Hub().QK_ReadMem(_hDev, kBillBoardPortStatus, &value, 1) != FALSE) {
      PrintMessage(kLevelDetail, "Polling Bill Board Device: QK_ReadMem from addr(0x%x) is 0x%x", kBillBoardPortStatus,
                   value);
      if ((value & kBillBoardUp) == kBillBoardUp && (!confirm || confirm())) return 1;
    } else {
      PrintMessage(kLevelFailDetail, "Polling Bill Board Device: QK_ReadMem from addr(0x%x) Fail",
                   kBillBoardPortStatus);
    }
    WaitUnlessStopped(kBillBoardPollMs);
  }
  return 0;
}

int CFt2_Quorin::MP_Ft2_Open_BillBoard() {
  const unsigned timeout = TimeoutSetting(&CUserIni::m_iFT2OpenBillboardTimeout);
  const DWORD start = kiv::TickCount();
  while (kiv::TickCount() - start <= timeout) {
    // A stop leaves the device unopened, with no success line and no vendor
    // command; the caller sees the stop.
    if (Stopping()) return 1;
    WaitUnlessStopped(kBillBoardOpenTryMs);
    int port = 0;
    if (Hub().QK_Dummy_Open(&port) == 0) continue;
    if (!kiv::ft2::BillBoardUnderHubUnderTest(*this, "Open Bill Board Fail")) return 0;
    WaitUnlessStopped(kBillBoardSettleMs);
    // A stop that came while the device opened still sends no vendor
    // command; the items close the device.
    if (Stopping()) return 1;
    PrintMessage(kLevelResult, "%s", "Open Bill Board device success");
    if (Hub().QK_Dummy_VdCmdEnable(1) != 0) return 1;
    Hub().QK_Dummy_Close();
    PrintMessage(kLevelFailDetail, "%s", "Open Bill Board Fail: Enable Bill Board VdCmd Fail");
  }
  if (Stopping()) return 1;
  PrintMessage(kLevelFailDetail, "%s", "Open Bill Board Fail: Open Bill Board Device Timeout");
  return 0;
}

int CFt2_Quorin::MP_Ft2_CloseBillBoard() {
  CloseBillBoard();
  return 1;
}

// ---- the cycle ----

BOOL CFt2_Quorin::DEV_MPTest() {
  m_bAdcabRecordOpen = false;
  const std::array<std::string_view, 1> names = {m_model.icName};
  const std::string banner = std::string("\nFT2 ") + m_model.name + " Testing\n";
  const kiv::ft2::TestEntry entry{.names = names, .banner = banner};
  kiv::ft2::CycleOps ops(*this);
  return kiv::ft2::RunTestEntry(ops, entry, [this] { return RunTestItems() != 0; });
}

int CFt2_Quorin::RunTestItems() {
  return kiv::ft2::RunItems<CFt2_Quorin>(*this, m_model.items, kiv::ft2::kPdCycleTexts);
}

int CFt2_Quorin::MP_Ft1_Test() {
  return kiv::ft2::RunFt1Step(*this);
}

int CFt2_Quorin::MP_Ft2_Test() { return RunFt2Items(m_model.ft2Items); }

int CFt2_Quorin::RunFt2Items(std::span<const kiv::ft2::ItemRow<CFt2_Quorin>> items) {
  static constexpr kiv::ft2::ItemTexts kTexts{.passElapsed = false};
  WaitUnlessStopped(kFt2ItemsLeadMs);
  // A stop skips the rest; the cycle then ends cancelled.
  for (const kiv::ft2::ItemRow<CFt2_Quorin>& row : items) {
    if (kiv::ft2::RunItem(*this, row, kTexts) == 0) return 0;
  }
  return 1;
}
