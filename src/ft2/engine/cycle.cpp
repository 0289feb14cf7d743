/*
 * Runs one test cycle around a flow's own item list. RunTestEntry clears the hold flag, opens the
 * hub, matches the configured IC name, asks the flow's gate and runs the items. Whatever ends that
 * sequence, an early failure included, its result goes to EndCycle, which closes the device and
 * settles verdict and count. The flow's m_bFail2 carries a hold from the failed open to that end.
 */
#include "ft2/engine/cycle.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>

#include "config/user_ini.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "programming/zelthread.h"
#include "views/operator_prompt.h"
#include "views/slot_pane.h"

namespace kiv::ft2 {

namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  // The size test comes first because this form of std::equal takes no end for b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Returns a copy made under the settings lock, so the caller can compare it after the lock is
// released.
std::string IcNameSetting() {
  CUserIni* ini = GetUserIni();
  std::lock_guard<std::recursive_mutex> lock(ini->SettingsLock());
  return ini->m_strFT2ICName;
}

}  // namespace

BOOL CycleOps::Open() { return m_flow.MP_OpenDevice(); }

void CycleOps::Close() { m_flow.MP_CloseDevice(); }

void CycleOps::PowerOff() {}

int CycleOps::SendPass() { return m_flow.Ft2_SetPass(); }

int CycleOps::SendFail() { return m_flow.Ft2_SetFail(); }

bool CycleOps::BeforeItems() { return true; }

BOOL EndCycle(CycleOps& ops, bool passed, const CycleEnd& end) {
  CFt2Flow& flow = ops.Flow();
  // A stop seen anywhere in the cycle leaves the chip untested: no pass, and
  // no failure of the chip either.
  const bool cancelled = IsStopRequested() != FALSE;
  if (cancelled) {
    flow.PrintCancelled();
    passed = false;
  }
  int CUserIni::*stopSetting = end.stopAfterFail != nullptr ? end.stopAfterFail : &CUserIni::m_bFt2FailStop;
  // A cancel has already cleared passed, so with the setting on it also keeps the power on and the
  // fail verdict back.
  const bool keepAsFailed = !passed && GetUserIni()->Get(stopSetting) != 0;

  // The cycle ends here after a failed open as well, so PowerOff and Close overrides must cope
  // with a device that did not open.
  if (end.powerOff && !keepAsFailed) ops.PowerOff();
  if (end.closeBillBoard) flow.CloseBillBoard();
  ops.Close();
  if (passed) {
    ops.SendPass();
    flow.UpdatePassCnt();
    return TRUE;
  }
  if (end.reportsHold) flow.PrintMessage(CFt2Flow::kLevelResult, "DEV_MPTest fail with m_bFail2 is %d", flow.m_bFail2);
  const bool held = end.reportsHold && flow.m_bFail2 != FALSE;
  const bool sendFail = !keepAsFailed && !held;
  if (cancelled) {
    // An empty function stands for no verdict. ops is captured by reference, so the callback must
    // not outlive this cycle.
    flow.EndCancelled(sendFail ? std::function<int()>([&ops] { return ops.SendFail(); }) : nullptr);
    return FALSE;
  }
  if (sendFail) ops.SendFail();
  flow.UpdateFailCnt();
  return FALSE;
}

BOOL RunTestEntry(CycleOps& ops, const TestEntry& entry, const std::function<bool()>& items) {
  CFt2Flow& flow = ops.Flow();
  CZelThread* slot = flow._pZelThread;
  const DWORD hub = slot != nullptr ? slot->m_HubDev.devInst : 0;
  flow.m_HubDevInst = hub;
  if (slot != nullptr) slot->m_CurDevInst = hub;
  // A hold left from the previous cycle would suppress this one's fail verdict when the flow
  // reports holds.
  flow.m_bFail2 = FALSE;

  // A lambda, so that each early return still passes through EndCycle.
  const auto run = [&]() -> bool {
    bool opened = ops.Open() != FALSE;
    if (!opened) {
      kiv::Sleep(kReopenDelayMs);
      opened = ops.Open() != FALSE;
    }
    if (!opened) {
      // The search for the hub ends early on a stop: no fault of the hub.
      if (IsStopRequested() != FALSE) return false;
      if (entry.openFailHolds) {
        flow.PrintMessage(CFt2Flow::kLevelResult, "%s", "Open ZEL HUB, set m_bFail2 to TRUE");
        flow.m_bFail2 = TRUE;
      }
      ++flow.m_Counts[Counter::kZelHub];
      if (!entry.openFailHolds) flow.Ft2_SetErrCode(kOpenFailCodeRegister, kOpenFailCode);
      flow.PrintMessage(CFt2Flow::kLevelResult, "%d(th) test fail: Open ZEL HUB Device(0x%x) Fail\r\n",
                        flow.m_nTestCnt + 1, flow.m_HubDevInst);
      if (flow._pRightView != nullptr) flow._pRightView->ShowFailMsg("Open ZEL Hub Device Fail\n");
      return false;
    }
    std::string banner(entry.banner);
    if (!entry.names.empty()) {
      const std::string setting = IcNameSetting();
      const auto match = std::find_if(entry.names.begin(), entry.names.end(),
                                      [&](std::string_view name) { return SameIgnoringCase(name, setting); });
      if (match == entry.names.end()) {
        kiv::Trace("---===---FT2 ICName ERROR: ICName=%s\n", setting.c_str());
        kiv::ShowMessageBox("FT2 ICName ERROR", "ERROR");
        return false;
      }
      // Uses the table's spelling, not the setting's: "abc" matched against "ABC" shows "ABC".
      if (banner.empty()) banner = "\nFT2 " + std::string(*match) + " Testing\n";
    }
    if (!ops.BeforeItems()) return false;
    if (!banner.empty() && flow._pRightView != nullptr) flow._pRightView->ShowMsg(banner);
    return items();
  };
  return EndCycle(ops, run(), entry.end);
}

}  // namespace kiv::ft2
