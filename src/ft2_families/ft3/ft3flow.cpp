/*
 * Runs the FT3 test from device open to verdict. DEV_MPTest hands an EntryOps and the sorting test
 * to the shared RunTestEntry, which reaches FT3's open, version gate and handshakes through the
 * CycleOps overrides. MP_Ft3_DeadBatteryTest turns sorting on, waits for the connection and then
 * repeats status check, sorting off, memory write and sorting on, before EndSorting turns it off
 * again. Steps report through their return values, while m_bFail2 records separately that the
 * closing sequence failed. Stop requests are polled, and a stopped connection wait returns TRUE,
 * so the later stop checks are what make a stopped run fail.
 */
#include "ft2_families/ft3/ft3flow.h"

#include <algorithm>

#include "config/user_ini.h"
#include "ft2/engine/cycle.h"
#include "ft2/fixture_map.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "programming/zelthread.h"
#include "views/slot_pane.h"

namespace {

constexpr BYTE kVerdictPass = 0x06;
constexpr BYTE kVerdictFail = 0x02;
// Both the buffer size and the length asked for in CheckFwVersion. It must stay at 12 or more,
// because the version is read from bytes 10 and 11.
constexpr WORD kHubStatusBytes = 32;
// Must stay above 10, the last byte CheckTpcStatus judges, and within the 32 bytes of its buffer.
constexpr int kTpcStatusBytes = 20;

int Setting(int CUserIni::*member) { return GetUserIni()->Get(member); }

bool Stopped() { return IsStopRequested() != FALSE; }

}  // namespace

// ---- the test run ----

// The shared test entry with FT3's rule: speed-1 hubs only, the firmware
// version as the gate before the rounds, a failed open holds the slot, and
// FT3's own handshakes and "Stop after fail".
class CFt3Flow::EntryOps : public kiv::ft2::CycleOps {
 public:
  explicit EntryOps(CFt3Flow& flow) : CycleOps(flow), m_ft3(flow) {}
  BOOL Open() override { return m_ft3.MP_OpenDeviceSpeed1(); }
  // Ft3_SetPass and Ft3_SetFail are virtual, so a class derived from CFt3Flow can replace a
  // handshake without its own EntryOps.
  int SendPass() override { return m_ft3.Ft3_SetPass(); }
  int SendFail() override { return m_ft3.Ft3_SetFail(); }
  // A missing hub, an unreadable status and a wrong version all end here as FALSE from
  // CheckFwVersion. Each adds one to the kZelHub counter, the one ReportCounters prints, and shows
  // the same open failure text. The exact reason is in the detail line that CheckFwVersion printed
  // before.
  bool BeforeItems() override {
    if (m_ft3.CheckFwVersion()) return true;
    ++m_ft3.m_Counts[kiv::ft2::Counter::kZelHub];
    m_ft3.PrintMessage(kLevelResult, "%d(th) test fail: Open ZEL HUB Device(0x%x) with BCDVer(0x%04x) Fail\r\n",
                       m_ft3.m_nTestCnt + 1, m_ft3.m_HubDevInst, Setting(&CUserIni::m_iFT3BCDVersion));
    if (m_ft3._pRightView != nullptr) m_ft3._pRightView->ShowFailMsg("Open ZEL Hub Device Fail\n");
    return false;
  }

 private:
  CFt3Flow& m_ft3;
};

BOOL CFt3Flow::DEV_MPTest() {
  static constexpr kiv::ft2::TestEntry kEntry{
      .banner = "\nFT3 Sorting Dead Battery Testing\n",
      .openFailHolds = true,
      .end = {.stopAfterFail = &CUserIni::m_bFT3StopAfterFail, .reportsHold = true},
  };
  // The ops object lives on the stack and holds a reference to this flow, so it is valid just for
  // the length of this call.
  EntryOps ops(*this);
  return kiv::ft2::RunTestEntry(ops, kEntry, [this] { return MP_Ft3_DeadBatteryTest() == 1; });
}

BOOL CFt3Flow::CheckFwVersion() {
  BYTE status[kHubStatusBytes] = {};
  // The presence test comes first, so without a hub the status call is skipped and the gate fails.
  if (!Hub().Present() || !Hub().QK_HubStatus(m_HubDevInst, status, kHubStatusBytes)) {
    PrintMessage(kLevelFailDetail, "%s", "Check CC FwVersion Fail: Cannot get IC Status");
    return FALSE;
  }
  PrintMessage(kLevelDetail, "Check CC FwVersion: IC Status[10] is 0x%x, Status[11] is 0x%x", status[10], status[11]);
  // Byte 10 is the high half: 0x12 and 0x34 give 0x1234. A setting of 0x11234 would match that
  // too, since its upper bits are masked off below.
  const WORD version = static_cast<WORD>(status[10] << 8 | status[11]);
  PrintMessage(kLevelDetail, "CC FwVersion is 0x%04x", version);
  // Only the low 16 bits of the setting name a version.
  const WORD wanted = static_cast<WORD>(Setting(&CUserIni::m_iFT3BCDVersion) & 0xFFFF);
  if (version == wanted) return TRUE;
  PrintMessage(kLevelFailDetail, "CC FwVersion(0x%04x) is not match to BCDVersion(0x%04x)", version, wanted);
  return FALSE;
}

// ---- the sorting rounds ----

int CFt3Flow::EndSorting() {
  // Sorting has to be off before vendor commands are enabled, so a failure here returns without
  // trying the second call. Setting m_bFail2 matters even when the caller ignores the 0 returned.
  if (!Hub().QK_TPCSortingDisable(m_HubDevInst)) {
    m_bFail2 = TRUE;
    PrintMessage(kLevelFailDetail, "%s", "Set m_bFail2 to TRUE");
    PrintMessage(kLevelFailDetail, "%s", "Step 8: Disable TPC Sorting Fail\r\n");
    if (_pRightView != nullptr) _pRightView->ShowFailMsg("Step 8: Disable TPC Sorting Fail\n");
    return 0;
  }
  PrintMessage(kLevelResult, "%s", "Step 8: Disable TPC Sorting PASS\r\n");
  if (!Hub().QK_VdCmdEnable(m_HubDevInst, 1)) {
    m_bFail2 = TRUE;
    PrintMessage(kLevelFailDetail, "%s", "QK_VdCmdEnable fail, set m_bFail2 to TRUE");
    return 0;
  }
  return 1;
}

int CFt3Flow::MP_Ft3_DeadBatteryTest() {
  // A negative count runs no round: once begun, rounds end only at the count
  // or the first failure (or a stop), so the count must bound them.
  const int rounds = std::max(0, Setting(&CUserIni::m_iFT3LoopCnt));
  const int delayBeforeCheck = Setting(&CUserIni::m_iFT3DelayBeforeCheckICStatus);
  const int checkInterval = Setting(&CUserIni::m_iFT3CheckTPCInterval);
  const DWORD h = m_HubDevInst;
  auto show = [this](const std::string& text) {
    if (_pRightView != nullptr) _pRightView->ShowMsg(text);
  };
  auto showFail = [this](const std::string& text) {
    if (_pRightView != nullptr) _pRightView->ShowFailMsg(text);
  };

  // Each step either passes or leaves the loop for the failure end.
  const bool ok = [&]() -> bool {
    PrintMessage(kLevelResult, "%s", "Step 1: Begin to Enable TPC Sorting");
    if (!Hub().QK_TPCSortingEnable(h)) {
      PrintMessage(kLevelResult, "%s", "Step 1: Enable TPC Sorting Fail\r\n");
      showFail("Step 1: Enable TPC Sorting Fail\n");
      return false;
    }
    PrintMessage(kLevelResult, "%s", "Step 1: Enable TPC Sorting PASS\r\n");
    show("Step 1: Enable TPC Sorting PASS\n");

    PrintMessage(kLevelResult, "%s", "Step 2: Wait TPC Connect");
    if (!WaitTpcConnection()) {
      PrintMessage(kLevelResult, "%s", "Step 2: Wait TPC Connect Fail\r\n");
      showFail("Step 2: Wait TPC Connect Fail\n");
      return false;
    }
    PrintMessage(kLevelResult, "%s", "Step 2: Wait TPC Connect PASS\r\n");
    show("Step 2: Wait TPC Connect PASS\n");

    // With a count of 0 the loop is skipped, and the run can still pass on steps 1, 2 and 8 alone.
    // Each full round leaves sorting on again, so the next status check and EndSorting both start
    // from that state.
    for (int r = 1; r <= rounds; ++r) {
      const std::string prefix = kiv::StrFormat("Round %d: ", r);
      PrintMessage(kLevelResult, "Begin Round %d", r);
      PrintMessage(kLevelResult, "%sStep 3: Delay %d(ms) Before Check IC\r\n", prefix.c_str(), delayBeforeCheck);
      show(kiv::StrFormat("%sStep 3: Delay %d(ms) Before Check IC\n", prefix.c_str(), delayBeforeCheck));
      // The clamp comes before the cast because a delay of -1 would otherwise become 4294967295
      // ms. The result of the wait is not needed, as the stop check follows directly.
      WaitUnlessStopped(static_cast<DWORD>(std::max(0, delayBeforeCheck)));

      // Looked at before every round, so that Stop ends a long run.
      if (Stopped()) {
        PrintMessage(kLevelResult, "%s", "Thread stop received");
        return false;
      }

      PrintMessage(kLevelResult, "Round %d: Begin Check TPC Status", r);
      if (!CheckTpcStatus()) {
        PrintMessage(kLevelFailDetail, "Round %d: Step 4: Check TPC Status Fail\r\n", r);
        showFail(prefix + "Step 4: Check TPC Status Fail\n");
        return false;
      }
      PrintMessage(kLevelResult, "Round %d: Step 4: Check TPC Status PASS\r\n", r);
      show(prefix + "Step 4: Check TPC Status PASS\n");

      PrintMessage(kLevelResult, "Round %d: Begin Disable TPC Sorting", r);
      if (!Hub().QK_TPCSortingDisable(h)) {
        PrintMessage(kLevelFailDetail, "Round %d: Step 5: Disable TPC Sorting Fail\r\n", r);
        showFail(prefix + "Step 5: Disable TPC Sorting Fail\n");
        return false;
      }
      PrintMessage(kLevelResult, "Round %d: Step 5: Disable TPC Sorting PASS\r\n", r);
      show(prefix + "Step 5: Disable TPC Sorting PASS\n");

      // The index wraps every three rounds: round 3 uses index 2 (0x35), round 4 index 0 (0x3F)
      // again. The byte is written between step 5 and step 7, while sorting is off.
      BYTE value = kSortingValues[(r - 1) % 3];
      if (!Hub().QK_WriteMem(h, kSortingMem, &value, 1)) {
        PrintMessage(kLevelFailDetail, "Round %d: write memory 0x%x to 0xA820 Fail\r\n", r, kSortingValues[(r - 1) % 3]);
        showFail(prefix + "write memory to 0xA820 Fail\n");
        return false;
      }

      PrintMessage(kLevelResult, "%sStep 6: Delay %d(ms)\r\n", prefix.c_str(), checkInterval);
      show(kiv::StrFormat("%sStep 6: Delay %d(ms)\n", prefix.c_str(), checkInterval));
      // A stop during this wait does not leave the round here. Step 7 still turns sorting on, and
      // the stop is then seen by the next round's check or by the one after the loop.
      WaitUnlessStopped(static_cast<DWORD>(std::max(0, checkInterval)));

      PrintMessage(kLevelResult, "Round %d: Begin Enable TPC Sorting", r);
      if (!Hub().QK_TPCSortingEnable(h)) {
        PrintMessage(kLevelFailDetail, "Round %d: Step 7: Enable TPC Sorting Fail\r\n", r);
        showFail(prefix + "Step 7: Enable TPC Sorting Fail\n");
        return false;
      }
      PrintMessage(kLevelResult, "Round %d: Step 7: Enable TPC Sorting PASS\r\n", r);
      show(prefix + "Step 7: Enable TPC Sorting PASS\n");
    }
    // A stopped run never passes, not even one without rounds.
    if (Stopped()) {
      PrintMessage(kLevelResult, "%s", "Thread stop received");
      return false;
    }
    return true;
  }();

  // Passing the rounds is not enough for a 1: the result is EndSorting's, so a failed step 8 turns
  // a good run into a failure. After a failed or stopped run its result is dropped and 0 is
  // returned.
  if (ok) return EndSorting();
  // With "Stop after fail" the device stays as the failure left it, sorting
  // on, for the operator to look at.
  if (Setting(&CUserIni::m_bFT3StopAfterFail) == 0) EndSorting();
  return 0;
}

// TRUE means connected or stopped; FALSE means the timeout alone. The caller therefore logs step 2
// as passed after a stop, and must check for the stop itself before it reports success.
BOOL CFt3Flow::WaitTpcConnection() {
  // Read once, for a stop that came before the wait: the loop is then skipped without a query.
  // Later stops are noticed by WaitUnlessStopped.
  const bool stopped = Stopped();
  const DWORD start = kiv::TickCount();
  const int timeout = Setting(&CUserIni::m_iFT3PollingTPCTimeout);
  const int interval = Setting(&CUserIni::m_iFT3PollingTPCInterval);
  while (!stopped) {
    BYTE connection = 0;
    const BOOL result = Hub().QK_TPCConnection(m_HubDevInst, &connection);
    PrintMessage(kLevelDetail, "QK_TPCConnection return %d, connection=%d\n", result, connection);
    // The byte decides, not the call's result, which is just logged. It is set to 0 on each pass,
    // so a value from an earlier query cannot count as a connection.
    if (connection == 1) return TRUE;
    // Reaching the timeout ends the wait: 300 ms at 100 ms is four queries,
    // not a fifth just after the time is up.
    if (static_cast<long long>(kiv::TickCount() - start) >= timeout) {
      PrintMessage(kLevelFailDetail, "%s", "Wait TPC Connection Timeout");
      return FALSE;
    }
    // A stop ends the wait as one at its start does; the rounds then see it.
    if (!WaitUnlessStopped(static_cast<DWORD>(std::max(0, interval)))) return TRUE;
  }
  return TRUE;
}

BOOL CFt3Flow::CheckTpcStatus() {
  BYTE status[32] = {};
  if (!Hub().QK_VDMGetICStatus(m_HubDevInst, status, kTpcStatusBytes)) {
    PrintMessage(kLevelFailDetail, "%s", "Check TPC Status Fail: QK_VDMGetICStatus Fail");
    return FALSE;
  }
  PrintMessage(kLevelDetail, "Check TPC Status: IC Status[9] is 0x%x, Status[10] is 0x%x", status[9], status[10]);
  // For 0x2F7D the low byte is 0x7D and the high byte 0x2F, so 7D 2F and 2F 7D both pass. A buffer
  // left at zero matches neither order.
  const BYTE lo = static_cast<BYTE>(kTpcVendorId & 0xFF);
  const BYTE hi = static_cast<BYTE>(kTpcVendorId >> 8);
  if ((status[9] == lo && status[10] == hi) || (status[9] == hi && status[10] == lo)) return TRUE;
  PrintMessage(kLevelFailDetail, "%s", "Check TPC Status Fail: Invalid status, result FAILED");
  return FALSE;
}

// ---- verdicts and statistics ----

int CFt3Flow::Ft3_SetPass() { return Ft2_SendVerdict({{Ft2Fixture::kRegHandshake, kVerdictPass}}); }

int CFt3Flow::Ft3_SetFail() { return Ft2_SendVerdict({{Ft2Fixture::kRegHandshake, kVerdictFail}}); }

void CFt3Flow::CancelCycle() {
  PrintCancelled();
  // The fail handshake is passed as a callable, so the shared cancel path can send FT3's verdict
  // without knowing this class.
  EndCancelled([this] { return Ft3_SetFail(); });
}

// The parameter is ignored: the same count and blank line are printed after a pass and after a
// fail.
void CFt3Flow::ReportCounters(bool /*afterFail*/) {
  PrintMessage(kLevelResult, "Total Check Zel Hub  Fail Cnt %d", m_Counts[kiv::ft2::Counter::kZelHub]);
  PrintMessage(kLevelResult, "%s", "");
}
