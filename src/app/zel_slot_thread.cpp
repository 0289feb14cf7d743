#include "app/zel_slot_thread.h"

#include <mutex>
#include <utility>

#include "access/comport.h"
#include "access/devfind.h"
#include "platform/messages.h"
#include "config/user_ini.h"
#include "ft2/ft2_err_type.h"
#include "ft2/mpflowft2.h"
#include "platform/clock.h"
#include "platform/location_lock.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "programming/devflow.h"
#include "views/result_statistics.h"
#include "views/slot_pane.h"

namespace {

constexpr DWORD kWaitPollMs = 200;
constexpr int kHubWaitTries = 50;
constexpr DWORD kHubWaitMs = 100;
constexpr DWORD kAfterFt2TestMs = 2000;
constexpr DWORD kAfterRoundMs = 1000;
// Ready queries in a row that the fixture left unanswered before the pane
// says so: one can be lost to a noisy line, several mean the fixture is off
// or unplugged.
constexpr int kSilentReadyQueries = 3;

constexpr char kStopped[] = "Mp Stoped,Click Restart to Begin\n";

std::atomic<int> g_testsRunning{0};

}  // namespace

CZelSlotThread::CZelSlotThread(int slot, Links links)
    : m_links(std::move(links)), m_thread(kiv::StrFormat("kiv-slot%d", slot)) {
  m_nSlot = slot;
  m_thread.SetHandler(WM_ZEL_MP_TEST, [this](std::uintptr_t, std::intptr_t) { OnMpTest(); });
  m_thread.SetHandler(WM_ZEL_WAIT_INSERT, [this](std::uintptr_t, std::intptr_t) { OnWaitInsert(); });
  m_thread.SetHandler(WM_ZEL_WAIT_REMOVE, [this](std::uintptr_t, std::intptr_t) { OnWaitRemove(); });
  m_thread.SetHandler(WM_ZEL_FT2_WAIT_READY, [this](std::uintptr_t, std::intptr_t) { OnFt2WaitReady(); });
  m_thread.SetHandler(WM_ZEL_FT2_TEST, [this](std::uintptr_t, std::intptr_t) { OnFt2Test(); });
  m_thread.SetHandler(WM_ZEL_FT2_FINISH, [this](std::uintptr_t w, std::intptr_t) { OnFt2Finish(w != 0); });
  m_thread.SetStartHook([this] {
    m_bTesting = 0;
    m_bResetting = 0;
    m_bNeedDelay = 1;
    m_CurDevInst = 0;
    m_CurPntDevInst = 0;
    m_CurPortIndex = 0;
    StartTest();
    return true;
  });
  m_thread.SetExitHook([this] {
    m_bTesting = 0;
    m_bResetting = 0;
    m_bNeedDelay = 0;
  });
}

CZelSlotThread::~CZelSlotThread() {
  m_thread.Quit();
  m_thread.Join();
}

bool CZelSlotThread::Start() { return m_thread.Start(); }

void CZelSlotThread::Quit() { m_thread.Quit(); }

bool CZelSlotThread::WaitForFinish(DWORD timeoutMs) { return m_thread.WaitForFinish(timeoutMs); }

int CZelSlotThread::TestsRunning() { return g_testsRunning.load(); }

bool CZelSlotThread::IsFtSlot() const {
  CUserIni* ini = GetUserIni();
  std::lock_guard<std::recursive_mutex> lock(ini->SettingsLock());
  return (ini->m_bFT3 != 0 && m_nSlot < ini->m_iFT3TestNumber) || (ini->m_bFT2 != 0 && m_nSlot < ini->m_iFT2TestNumber);
}

// ---- helpers ----

void CZelSlotThread::Show(const std::string& text) {
  if (m_pView != nullptr) m_pView->ShowMsg(text);
}

void CZelSlotThread::ShowFail(const std::string& text) {
  if (m_pView != nullptr) m_pView->ShowFailMsg(text);
}

void CZelSlotThread::Post(std::uint32_t msg, std::uintptr_t wParam) { m_thread.Post(msg, wParam); }

void CZelSlotThread::PostCoordinator(std::uint32_t msg) {
  if (m_links.postCoordinator) m_links.postCoordinator(msg);
}

bool CZelSlotThread::StoppedEnd() {
  if (!IsStopRequested()) return false;
  if (m_pView != nullptr) {
    m_pView->ClearMsg();
    // The verdict of the last round is no longer the station's state.
    m_pView->SetStopPic();
  }
  Show(kStopped);
  return true;
}

bool CZelSlotThread::Quitting() const { return m_thread.QuitRequested(); }

bool CZelSlotThread::MarkSet() const {
  if (m_pView == nullptr) return false;
  std::lock_guard<std::recursive_mutex> lock(kiv::AllocRightViewLock());
  return m_pView->GetHubInserted() != FALSE;
}

void CZelSlotThread::BeginTest() {
  m_bTesting = 1;
  PostCoordinator(WM_KIV_STOP_POLL);
  // A pass that is under way ends first; none starts while a test runs.
  std::unique_lock<std::recursive_mutex> pass;
  if (m_links.devFind != nullptr) pass = std::unique_lock<std::recursive_mutex>(m_links.devFind->PassLock());
  ++g_testsRunning;
}

void CZelSlotThread::EndTest() {
  --g_testsRunning;
  PostCoordinator(WM_KIV_START_POLL);
  m_bTesting = 0;
}

// ---- the cycle choice ----

void CZelSlotThread::StartTest() {
  if (m_pView != nullptr) {
    m_pView->ResetCharFormat();
    // Started again: the slot is no longer stopped.
    if (!IsStopRequested() && m_pView->GetPic() == kiv::PanePicture::kStopped) m_pView->ClearPic();
  }
  if (IsFtSlot() && m_pFt2Flow != nullptr) {
    // A fixture that fails the link check is driven no further: the slot
    // waits for the next restart.
    if (m_pFt2Flow->Ft2_CheckModuleLink() != 0) {
      m_pFt2Flow->Ft2_PowerOff();
      Post(WM_ZEL_FT2_WAIT_READY);
    }
    return;
  }
  Post(WM_ZEL_WAIT_INSERT);
}

// ---- the programming cycle ----

void CZelSlotThread::OnWaitInsert() {
  if (StoppedEnd()) return;
  bool marked = MarkSet();
  const int delay = GetUserIni()->Get(&CUserIni::m_iDelayTestTime);
  if (marked && !IsStopRequested() && m_bNeedDelay != 0 && delay != 0) {
    WaitUnlessStopped(static_cast<DWORD>(delay));
    m_bNeedDelay = 0;
    marked = false;
  }
  if (!marked || IsStopRequested()) {
    // A hub pulled out during its test left its FAIL and the line that says
    // so: they stay until the next hub comes.
    if (!m_bKeepVerdict) ShowWaitInsert();
    kiv::Sleep(kWaitPollMs);
    Post(WM_ZEL_WAIT_INSERT);
    return;
  }
  if (m_bKeepVerdict) {
    // The next hub: its pane starts as any other's.
    m_bKeepVerdict = false;
    ShowWaitInsert();
  }
  Show("Begin Normal Mode Testing\n");
  if (m_pView != nullptr) m_pView->ClearPic();
  m_bNeedDelay = 1;
  Post(WM_ZEL_MP_TEST);
}

void CZelSlotThread::ShowWaitInsert() {
  if (m_pView == nullptr) return;
  // Mostly the pane as it was: then the window has nothing to draw.
  const CRightView::Batch batch(*m_pView);
  m_pView->ClearMsg();
  m_pView->ShowMsg("Wait Insert Zel Hub ..\n");
  m_pView->SetWaitPic();
}

void CZelSlotThread::OnMpTest() {
  BeginTest();
  // The pass that was under way when the test began may have seen the hub
  // leave and released the slot. From here to EndTest no pass starts, and
  // the allocation keeps a testing slot's record, so the record read now is
  // the one the test works on; a blank one is no hub.
  bool held = false;
  {
    std::lock_guard<std::recursive_mutex> lock(kiv::AllocRightViewLock());
    m_testedDevInst = m_HubDev.devInst;
    held = m_testedDevInst != 0 && MarkSet();
  }
  if (!held) {
    kiv::Trace("CZelSlotThread: slot %d lost its hub before its test began; nothing tested\n", m_nSlot + 1);
  } else if (m_pDevFlow != nullptr) {
    m_pDevFlow->MP_TestHub();
  }
  m_bKeepVerdict = held && m_pDevFlow != nullptr && m_pDevFlow->HubRemovedInTest();
  if (m_bKeepVerdict) {
    std::lock_guard<std::recursive_mutex> lock(kiv::AllocRightViewLock());
    m_hubPulledAt = kiv::TickCount();
  }
  EndTest();
  // A reset during the test gives the hub another device instance; the
  // record may name either until the next pass.
  m_testedAfterDevInst = m_CurDevInst;
  Post(WM_ZEL_WAIT_REMOVE);
}

bool CZelSlotThread::PulledHubHeld() const {
  std::lock_guard<std::recursive_mutex> lock(kiv::AllocRightViewLock());
  return m_hubPulledAt.has_value();
}

bool CZelSlotThread::HoldsAnotherHub() const {
  std::lock_guard<std::recursive_mutex> lock(kiv::AllocRightViewLock());
  const DWORD held = m_HubDev.devInst;
  return m_pView != nullptr && m_pView->GetHubInserted() != FALSE && held != 0 && held != m_testedDevInst &&
         held != m_testedAfterDevInst;
}

void CZelSlotThread::OnWaitRemove() {
  if (StoppedEnd()) return;
  if (m_bKeepVerdict) {
    // A hub pulled out during its test is gone already: nothing to ask of
    // the operator. Once the allocation has freed the slot, any hub on its
    // port is the next one.
    if (PulledHubHeld()) {
      kiv::Sleep(kWaitPollMs);
      Post(WM_ZEL_WAIT_REMOVE);
    } else {
      Post(WM_ZEL_WAIT_INSERT);
    }
    return;
  }
  // The tested hub was swapped for another between two polls: the slot's
  // mark never dropped, but its record names a hub this slot has not tested.
  if (HoldsAnotherHub()) {
    Post(WM_ZEL_WAIT_INSERT);
    return;
  }
  if (MarkSet()) {
    if (m_pView != nullptr) m_pView->ShowRemoveMsg("Please Remove ZEL Hub Device ", 2);
    kiv::Sleep(kWaitPollMs);
    Post(WM_ZEL_WAIT_REMOVE);
    return;
  }
  Post(WM_ZEL_WAIT_INSERT);
}

// ---- the FT cycle ----

void CZelSlotThread::SameErrorStop(bool alsoToLog) {
  const std::string line =
      kiv::StrFormat("\nFT2 Test Same Error (%d) repeated than %d times in succession, STOP TEST!!!",
                     m_pFt2Flow->m_nErrType, GetUserIni()->Get(&CUserIni::m_iFT2SameErrorRepeatCountInSuccession));
  if (alsoToLog) m_pFt2Flow->PrintMessage(CFt2Flow::kLevelResult, "%s", line.c_str());
  ShowFail(line);
  // The slot idles until the next restart; its logs are not left open.
  m_pFt2Flow->CloseLogFiles();
  if (m_pView != nullptr) m_pView->SetStopPic();
}

std::string CZelSlotThread::SilentFixtureText() {
  const int com = g_pComPort != nullptr ? g_pComPort->PortNumber() : 0;
  if (com == 0) return "The fixture port is not open\n";
  return kiv::StrFormat("The fixture on COM%d does not answer\n", com);
}

void CZelSlotThread::OnFt2WaitReady() {
  if (StoppedEnd()) return;
  CFt2Flow& flow = *m_pFt2Flow;
  // A fixture that stopped answering is not a station waiting for its
  // button: the pane says so, and the queries go on until it answers.
  if (m_nSilentReadyQueries >= kSilentReadyQueries) {
    ShowFail(SilentFixtureText());
  } else {
    Show("Wait FT2 Ready, Press FT2 Platform Button to Begin Test \n");
  }
  const CFt2Flow::ReadyAnswer ready = flow.Ft2_ReadReady();
  m_nSilentReadyQueries = ready == CFt2Flow::ReadyAnswer::kSilent ? m_nSilentReadyQueries + 1 : 0;
  if (ready != CFt2Flow::ReadyAnswer::kReady) {
    kiv::Sleep(kWaitPollMs);
    if (m_pView != nullptr) m_pView->ClearMsg();
    Post(WM_ZEL_FT2_WAIT_READY);
    return;
  }
  if (m_links.results != nullptr) m_links.results->OnTestStart(kiv::TickCount(), m_nSlot);
  if (m_pView != nullptr) m_pView->ClearMsg();
  Show("FT2 Ready \n");
  Show(kiv::StrFormat("=======%d(th) test start=======\r\n", flow.m_nTestCnt + 1));
  flow.StartTimer();
  flow.OpenLogFiles();
  flow.PrintMessage(CFt2Flow::kLevelResult, "=======%d(th) test start=======", flow.m_nTestCnt + 1);
  flow.Ft2_PreTest();
  flow.Ft2_PrePowerOn();
  Show("Wait Hub present ... ");

  // A slot told to quit finds no hub: the coordinator that waits for it has
  // stopped the polls that would mark one. Its round ends as a stopped one.
  bool marked = false;
  for (int i = 0; i < kHubWaitTries && !marked && !Quitting() && !IsStopRequested(); ++i) {
    kiv::Sleep(kHubWaitMs);
    marked = MarkSet();
  }
  if (IsStopRequested() || Quitting()) {
    // Stopped while it waited: the fixture began a cycle that tests no chip.
    // It ends cancelled, with the fail verdict, counted apart from the
    // chip's failures; the next state shows the stop.
    flow.CancelCycle();
    if (m_links.results != nullptr) {
      m_links.results->OnTestResult(kiv::ResultStatistics::kCancelled, m_nSlot);
      m_links.results->OnTestEnd(kiv::TickCount(), m_nSlot);
    }
    flow.CloseLogFiles();
    StoppedEnd();
    return;
  }
  if (marked) {
    Show("OK\r\n");
    Show(kiv::StrFormat("Begin %d(th) Testing\n", flow.m_nTestCnt + 1));
    if (m_pView != nullptr) m_pView->ClearPic();
    Post(WM_ZEL_FT2_TEST);
    return;
  }
  ShowFail("Can not check Zel Hub\n");
  if (m_pView != nullptr) m_pView->SetFailPic();
  flow.FailWithoutHub();
  if (m_links.results != nullptr) {
    m_links.results->OnTestResult(0, m_nSlot);
    m_links.results->OnTestEnd(kiv::TickCount(), m_nSlot);
  }
  if (flow.ErrorRepeatLimitReached()) {
    SameErrorStop(true);
    return;
  }
  Post(WM_ZEL_FT2_FINISH, 0);
}

void CZelSlotThread::OnFt2Test() {
  CFt2Flow& flow = *m_pFt2Flow;
  BeginTest();
  // One actor per hub: from the hub's open to the verdict the slot holds its
  // hub's location, so no other run (the command line, another process)
  // works on the hub or the chip behind it meanwhile. A hub another actor
  // holds is not tested: the round is cancelled, with the fail verdict.
  kiv::LocationLock actor;
  std::string busy;
  {
    kiv::HubLocation where;
    {
      std::lock_guard<std::recursive_mutex> lock(kiv::AllocRightViewLock());
      where = {m_HubDev.pntDevInst, m_HubDev.portIndex};
    }
    std::string error;
    const kiv::LocationLock::Result held = actor.Hold(where, true, &error);
    if (held == kiv::LocationLock::Result::kBusy) busy = kiv::HubBusyText(where);
    if (held == kiv::LocationLock::Result::kError) busy = error + "\n";
  }
  // The flow counts its round itself; a stop inside it cancels it.
  const int cancelledBefore = flow.m_nCancelCnt;
  BOOL passed = FALSE;
  if (busy.empty()) {
    passed = flow.DEV_MPTest();
  } else {
    ShowFail(busy);
    flow.PrintMessage(CFt2Flow::kLevelResult, "%s", busy.c_str());
    flow.CancelCycle();
  }
  actor.Release();
  const bool cancelled = flow.m_nCancelCnt != cancelledBefore;
  if (passed == 1) {
    if (m_pView != nullptr) {
      m_pView->ShowPassMsg(kiv::StrFormat("\n%d(th) FT2 Test Pass\n", flow.m_nTestCnt));
      m_pView->SetPassPic();
    }
  } else {
    ShowFail(cancelled ? kiv::StrFormat("\n%d(th) FT2 Test Cancelled", flow.m_nTestCnt)
                       : kiv::StrFormat("\n%d(th) FT2 Test Fail", flow.m_nTestCnt));
    if (m_pView != nullptr) m_pView->SetFailPic();
  }
  if (m_links.results != nullptr) {
    m_links.results->OnTestResult(cancelled ? kiv::ResultStatistics::kCancelled : passed == 1 ? 1 : 0, m_nSlot);
    m_links.results->OnTestEnd(kiv::TickCount(), m_nSlot);
  }
  // After the same-error stop the slot idles: no next state. A cancelled
  // round found no error to repeat.
  const bool sameErrorStop = passed != 1 && !cancelled && flow.ErrorRepeatLimitReached();
  if (sameErrorStop) SameErrorStop(false);
  WaitUnlessStopped(kAfterFt2TestMs);
  if (GetUserIni()->Get(&CUserIni::m_bFt2FailStop) == 0) flow.Ft2_ResetPwr();
  EndTest();
  if (!sameErrorStop) Post(WM_ZEL_FT2_FINISH, passed == 1 ? 1 : 0);
}

void CZelSlotThread::OnFt2Finish(bool passed) {
  m_pFt2Flow->CloseLogFiles();
  WaitUnlessStopped(kAfterRoundMs);
  if (StoppedEnd()) return;
  CUserIni* ini = GetUserIni();
  const bool hold = ini->Get(&CUserIni::m_bFt2FailStop) != 0 || ini->Get(&CUserIni::m_bFT3StopAfterFail) != 0;
  if (!passed && (hold || m_pFt2Flow->m_bFail2 != 0)) {
    Post(WM_ZEL_FT2_FINISH, 0);
    return;
  }
  Post(WM_ZEL_FT2_WAIT_READY);
}
