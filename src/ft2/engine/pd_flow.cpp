// The PD base's own steps: the settings, the fixture commands, the data
// log, the test entry, the billboard wait and open, the Ft2 items' close.
#include "ft2/engine/pd_flow.h"

#include <optional>
#include <string>

#include "config/user_ini.h"
#include "ft2/engine/billboard.h"
#include "ft2/engine/cycle.h"
#include "ft2/engine/pd_family.h"
#include "ft2/engine/smbus_search.h"
#include "ft2/fixture_map.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "programming/zelthread.h"
#include "views/slot_pane.h"

namespace kiv::ft2 {

namespace {

// The hub's port-1 status, where the billboard shows.
constexpr int kBillBoardPortStatus = 0x8106;
// The pause after each status read that did not end the wait, so the time-out is overrun by about
// one pause plus the reads.
constexpr DWORD kBillBoardPollMs = 100;
constexpr DWORD kBillBoardOpenTryMs = 100;
constexpr DWORD kBillBoardSettleMs = 50;

}  // namespace

// The unsigned subtraction stays right when the tick counter wraps past zero between the two
// readings. Dividing by 1000.0 keeps the fraction: 2500 ticks give 2.5.
double SecondsSince(DWORD start) { return (kiv::TickCount() - start) / 1000.0; }

std::span<const PatternCheck<PdFlow, int>> PdPatternChecks() {
  // Static, so the returned span still points at live rows after the call.
  static constexpr auto kChecks = FifteenPatternChecks<PdFlow>();
  return kChecks;
}

namespace {

BYTE SlaveAddrSetting() { return GetUserIni()->m_byFT2SlaveAddr; }

}  // namespace

// The family row is held by reference and must outlive the flow, while the model row is copied.
// Without a slave in the row the setting is read here, once; a later change to it does not reach
// m_bySlaveAddr, which MP_Check_Smbus replaces when its search succeeds.
PdFlow::PdFlow(const PdFamily& family, const PdModel& model)
    : m_bySlaveAddr(model.slave ? *model.slave : SlaveAddrSetting()),
      m_wPatternNumAddr(model.patternNumAddr),
      m_family(family),
      m_model(model) {}
PdFlow::~PdFlow() = default;

int PdFlow::Setting(int CUserIni::*member) const { return GetUserIni()->Get(member); }
std::string PdFlow::Setting(std::string CUserIni::*member) const { return GetUserIni()->Get(member); }
bool PdFlow::Stopping() { return IsStopRequested() != FALSE; }
unsigned PdFlow::TimeoutSetting(int CUserIni::*member) const { return SettingMs(Setting(member)); }

// ---- fixture commands ----

int PdFlow::Ft2_ResetHandshakeIO() {
  SendFrames(Fixture(), m_family.scripts.resetLines, OnFrameFail::kIgnore);
  if (_pRightView != nullptr) _pRightView->ShowMsg(m_family.scripts.resetPane);
  return 1;
}

int PdFlow::Ft2_PowerOnDut() { return SendFrames(Fixture(), m_family.scripts.powerOnDut, OnFrameFail::kStop) ? 1 : 0; }

int PdFlow::Ft2_PowerOn() {
  return SendFrames(Fixture(), m_family.scripts.powerOn, m_family.scripts.powerOnRule) ? 1 : 0;
}

int PdFlow::Ft2_PowerOff() {
  if (m_family.scripts.releaseLines.empty()) return CFt2Flow::Ft2_PowerOff();
  // Called through the virtual slot, so a family's override applies. The DUT goes off before the
  // lines are released, and a failure here leaves them unreleased.
  if (Ft2_PowerOffDut() == 0) {
    kiv::Trace("Ft2 Power Off is Fail\n");
    return 0;
  }
  if (!SendFrames(Fixture(), m_family.scripts.releaseLines, OnFrameFail::kStop)) {
    kiv::Trace("com port write data wrong\n");
    return 0;
  }
  return 1;
}

int PdFlow::Ft2_PowerOffDut() {
  return SendFrames(Fixture(), m_family.scripts.powerOffDut, m_family.scripts.powerOffRule) ? 1 : 0;
}

// ---- the data log ----

int PdFlow::WriteAdcabLogHeader() {
  WriteAdcabLog(m_family.adcabHeader);
  return 1;
}

int PdFlow::WriteAdcabRecord() {
  // The averages print as hex padded to four characters: 5 gives 0x05 and 0x155 stays whole, but 0
  // gives 0000, since the # flag adds no prefix to zero.
  const std::string record = AdcabRecordStart(m_nTestCnt, m_iVmon1V, m_iVmon025V);
  WriteAdcabLog(record);
  if (m_family.recordTraceMarked) {
    kiv::Trace("---===---%s\n", record.c_str());
  } else {
    kiv::TraceText(record);
  }
  // Set once the record's start is written; DEV_MPTest clears it, so it speaks for the current
  // cycle alone.
  m_bAdcabRecordOpen = true;
  return 1;
}

// ---- the cycle ----

BOOL PdFlow::DEV_MPTest() {
  m_bAdcabRecordOpen = false;
  const std::string_view own[] = {m_model.icName};
  const bool named = m_model.names.empty();
  // The banner names the model, or else the name that matched.
  const std::string banner = named ? std::string("\nFT2 ") + m_model.name + " Testing\n" : std::string();
  // The entry's names may view the local array above, which therefore has to live until
  // RunTestEntry returns.
  const TestEntry entry{.names = named ? std::span<const std::string_view>(own) : m_model.names, .banner = banner};
  CycleOps ops(*this);
  return RunTestEntry(ops, entry, [this] { return RunTestItems() != 0; });
}

int PdFlow::RunTestItems() { return RunItems<PdFlow>(*this, m_model.items, kPdCycleTexts); }

int PdFlow::MP_Ft1_Test() { return RunFt1Step(*this); }

int PdFlow::MP_Ft2_Test() { return RunFt2Items(m_model.ft2Items); }

int PdFlow::Ft2_SetPass() { return Ft2_SendVerdict({{Ft2Fixture::kRegHandshake, Ft2Fixture::kVerdictPass}, {0x0A, 0xD3}, {0x09, 0x00}}); }

int PdFlow::Ft2_SetFail() { return Ft2_SendVerdict({{Ft2Fixture::kRegHandshake, Ft2Fixture::kVerdictFail}, {0x0A, 0xD3}, {0x09, 0x00}}); }

// ---- the SMBus slave address ----

int PdFlow::MP_Check_Smbus() {
  // A copy, so the wait read from the settings is fresh on each search and the model's row stays
  // as it was.
  SmbusSearchRow row = m_model.search;
  if (row.waitSetting != nullptr) row.waitMs = TimeoutSetting(row.waitSetting);
  LinkSearchHost host({.hub = Hub(), .hubHandle = m_HubDevInst, .lastSlave = m_bySlaveAddr, .fixture = Fixture()},
                      [this](int level, const std::string& text) { PrintMessage(level, "%s", text.c_str()); });
  const char* owner = m_model.searchClass != nullptr ? m_model.searchClass : ClassName();
  const std::string name = std::string(owner) + "::MP_Check_Smbus";
  const std::optional<BYTE> found = SearchSmbusSlave(row, host, name.c_str());
  // A failed search leaves the former slave address in place.
  if (!found) return 0;
  m_bySlaveAddr = *found;
  return 1;
}

int PdFlow::MP_Ft2_CloseBillBoard() {
  CloseBillBoard();
  return 1;
}

// ---- the billboard device ----

int PdFlow::MP_Ft2_PollingBillBoard() {
  const BillBoardPoll& rule = m_family.poll;
  // The handle is picked once and serves both registers.
  const DWORD handle = rule.byDevInst ? m_HubDevInst : _hDev;
  // The second register, once the first shows the device up.
  const auto atSpeed = [&] {
    BYTE value = 0;
    if (Hub().QK_ReadMem(handle, rule.speedAddr, &value, 1) == FALSE) {
      PrintMessage(kLevelFailDetail, "Polling Bill Board Device: QK_ReadMem from addr(0x%x) Fail", rule.speedAddr);
      return false;
    }
    PrintMessage(kLevelDetail, "Polling Bill Board Device: QK_ReadMem from addr(0x%x) is 0x%x", rule.speedAddr, value);
    return (value & rule.speedBit) != 0;
  };
  const unsigned timeout = TimeoutSetting(&CUserIni::m_iFT2PollingDeviceTimeout);
  const DWORD start = kiv::TickCount();
  while (!Stopping()) {
    // The time is checked before each read, and a read that fails is logged and tried again, so
    // the time-out or a stop is what ends the wait without success. A stop answers 0 with no
    // time-out line.
    if (kiv::TickCount() - start > timeout) {
      PrintMessage(kLevelFailDetail, "%s", "Polling Bill Board Device Timeout");
      return 0;
    }
    BYTE value = 0;
    if (Hub().QK_ReadMem(handle, kBillBoardPortStatus, &value, 1) != FALSE) {
      PrintMessage(kLevelDetail, "Polling Bill Board Device: QK_ReadMem from addr(0x%x) is 0x%x", kBillBoardPortStatus,
                   value);
      // Every bit of the mask must be set, and others are ignored: under 0x03, a value of 0x07
      // passes and 0x01 does not. The speed register is read again on each round until its bit
      // shows too.
      if ((value & rule.upBits) == rule.upBits && (rule.speedAddr == 0 || atSpeed())) return 1;
    } else {
      PrintMessage(kLevelFailDetail, "Polling Bill Board Device: QK_ReadMem from addr(0x%x) Fail",
                   kBillBoardPortStatus);
    }
    WaitUnlessStopped(kBillBoardPollMs);
  }
  return 0;
}

int PdFlow::MP_Ft2_Open_BillBoard() {
  const bool logged = m_family.open == BillBoardOpenRule::kTriesLogged;
  const int onStop = logged ? 0 : 1;
  const unsigned timeout = TimeoutSetting(&CUserIni::m_iFT2OpenBillboardTimeout);
  const DWORD start = kiv::TickCount();
  // After a try that did not end the step: nullopt while there is time,
  // else the step's answer after its time-out line (none under a stop when
  // a stop answers 1).
  const auto afterTry = [&]() -> std::optional<int> {
    // Checked after a try rather than before it, so even a time-out of 0 allows one full try.
    if (kiv::TickCount() - start <= timeout) return std::nullopt;
    if (!logged && Stopping()) return onStop;
    PrintMessage(kLevelFailDetail, "%s", "Open Bill Board Fail: Open Bill Board Device Timeout");
    return 0;
  };
  for (;;) {
    // A stop leaves the device unopened: no success line, no vendor command.
    if (Stopping()) return onStop;
    // Waited before every try, the first included, which also spaces out the retries.
    WaitUnlessStopped(kBillBoardOpenTryMs);
    int port = 0;
    // 0 means the device did not open; nothing needs closing before the next try.
    if (Hub().QK_Dummy_Open(&port) == 0) {
      if (logged) PrintMessage(kLevelFailDetail, "%s", "Cannot Open Bill Board device");
      if (const std::optional<int> end = afterTry()) return *end;
      continue;
    }
    // A device that fails this check ends the step at once, with no further try even if time is
    // left.
    if (!BillBoardUnderHubUnderTest(*this, "Open Bill Board Fail")) return 0;
    WaitUnlessStopped(kBillBoardSettleMs);
    // A stop that came while the device opened still sends no vendor
    // command; the items close the device.
    if (!logged && Stopping()) return onStop;
    PrintMessage(kLevelResult, "%s", "Open Bill Board device success");
    // On success the device stays open for the steps that follow; MP_Ft2_CloseBillBoard is the
    // item that closes it.
    if (Hub().QK_Dummy_VdCmdEnable(1) != 0) return 1;
    // Closed before the loop comes round, because the next try opens the device afresh.
    if (!logged) Hub().QK_Dummy_Close();
    PrintMessage(kLevelFailDetail, "%s", "Open Bill Board Fail: Enable Bill Board VdCmd Fail");
    if (logged) return 0;
    if (const std::optional<int> end = afterTry()) return *end;
  }
}

}  // namespace kiv::ft2
