/*
 * Turns posted messages and timer ticks into restarts, discovery passes and hub assignments, run
 * one after another on a single message thread. A restart tears down the slot threads, reloads the
 * images, builds and links new slots, and then starts either the run-mode poll or the idle poll.
 * Each tick makes a discovery pass and publishes its hub list; a run-mode tick then checks the
 * layout of that list and hands its hubs to the slots. The handlers share the slots, timer ids and
 * bad-pass count without a lock because they run on that thread, while the stop flag is also set
 * directly by the callers of the commands.
 */
#include "app/kiv_thread.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "access/devfind.h"
#include "app/hub_tree_refresh.h"
#include "app/setup_check.h"
#include "platform/messages.h"
#include "config/logger.h"
#include "config/user_ini.h"
#include "config/version.h"
#include "ft2/mpflowft2.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "programming/devflow.h"
#include "views/hub_tree_model.h"
#include "views/operator_prompt.h"
#include "views/result_statistics.h"
#include "views/slot_pane.h"

namespace {

constexpr DWORD kBusyWaitMs = 100;
// What a stopped slot shows.
constexpr char kStoppedLine[] = "Mp Stoped,Click Restart to Begin\n";
// One step of the wait for a slot's end: each expiry logs a line and waits again, so it does not
// limit the whole wait.
constexpr DWORD kSlotEndWaitMs = 200;

// The images of a slot, in the order they are read at a restart: the path
// setting and the slot of the flow's image table it goes to.
struct ImagePath {
  // A pointer to member, so one loop can read each path from whichever settings object is current.
  std::string CUserIni::*path;
  int pathSlot;
};
const ImagePath kImagePaths[] = {
    {&CUserIni::m_strFWPathLevel0, CMpConfig::FwPathSlot(0)},
    {&CUserIni::m_strFWPathLevel1, CMpConfig::FwPathSlot(1)},
    {&CUserIni::m_strFWPathLevel2, CMpConfig::FwPathSlot(2)},
    {&CUserIni::m_strFWPathLevel3, CMpConfig::FwPathSlot(3)},
    {&CUserIni::m_strFWPathDeatilLevle1Port1, CMpConfig::PortPathSlot(1, 1)},
    {&CUserIni::m_strFWPathDeatilLevle1Port2, CMpConfig::PortPathSlot(1, 2)},
    {&CUserIni::m_strFWPathDeatilLevle1Port3, CMpConfig::PortPathSlot(1, 3)},
    {&CUserIni::m_strFWPathDeatilLevle1Port4, CMpConfig::PortPathSlot(1, 4)},
    {&CUserIni::m_strFWPathDeatilLevle2Port1, CMpConfig::PortPathSlot(2, 1)},
    {&CUserIni::m_strFWPathDeatilLevle2Port2, CMpConfig::PortPathSlot(2, 2)},
    {&CUserIni::m_strFWPathDeatilLevle2Port3, CMpConfig::PortPathSlot(2, 3)},
    {&CUserIni::m_strFWPathDeatilLevle2Port4, CMpConfig::PortPathSlot(2, 4)},
    {&CUserIni::m_strFWPathDeatilLevle3Port1, CMpConfig::PortPathSlot(3, 1)},
    {&CUserIni::m_strFWPathDeatilLevle3Port2, CMpConfig::PortPathSlot(3, 2)},
    {&CUserIni::m_strFWPathDeatilLevle3Port3, CMpConfig::PortPathSlot(3, 3)},
    {&CUserIni::m_strFWPathDeatilLevle3Port4, CMpConfig::PortPathSlot(3, 4)},
    {&CUserIni::m_strEFPathLevel0, CMpConfig::EfPathSlot(0)},
    {&CUserIni::m_strEFPathLevel1, CMpConfig::EfPathSlot(1)},
    {&CUserIni::m_strEFPathLevel2, CMpConfig::EfPathSlot(2)},
    {&CUserIni::m_strEFPathLevel3, CMpConfig::EfPathSlot(3)},
};

// "Hub Number In Group" as a decimal number; a text without leading digits
// counts as 0.
int HubsInGroup(const std::string& text) { return std::atoi(text.c_str()); }


}  // namespace

// The handlers and hooks capture this object, so it must outlive the thread; the destructor joins
// the thread for that reason.
CKivCoordinator::CKivCoordinator(Links links) : m_links(std::move(links)), m_thread("kiv-coordinator") {
  m_thread.SetHandler(WM_KIV_RESTART, [this](std::uintptr_t w, std::intptr_t) { OnKivThreadRestart(w != 0); });
  m_thread.SetHandler(WM_KIV_STOP_ALL, [this](std::uintptr_t, std::intptr_t) { StopAllZelThread(); });
  m_thread.SetHandler(WM_KIV_POLL, [this](std::uintptr_t, std::intptr_t) { OnPollTimer(); });
  m_thread.SetHandler(WM_KIV_IDLE_POLL, [this](std::uintptr_t, std::intptr_t) { OnIdlePollTimer(); });
  m_thread.SetHandler(WM_KIV_START_POLL, [this](std::uintptr_t, std::intptr_t) { OnStartPollTimer(); });
  m_thread.SetHandler(WM_KIV_STOP_POLL, [this](std::uintptr_t, std::intptr_t) { OnStopPollTimer(); });
  // The first restart is posted in run mode but leaves the stop flag as it is. With the flag set,
  // the poll runs and the tree fills, but no hub is given to a slot.
  m_thread.SetStartHook([this] {
    m_nPollTimer = 0;
    m_nIdleTimer = 0;
    return m_thread.Post(WM_KIV_RESTART, 1);
  });
  // The frame is told last, when no slot thread is left that could still use its panes.
  m_thread.SetExitHook([this] {
    KillTimers();
    StopAllZelThread();
    if (m_links.frameClose) m_links.frameClose();
  });
}

CKivCoordinator::~CKivCoordinator() {
  m_thread.Quit();
  m_thread.Join();
  // Never started: the slots it may hold end here all the same.
  for (auto& slot : m_slots) slot.reset();
}

bool CKivCoordinator::Start() { return m_thread.Start(); }

bool CKivCoordinator::Post(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  return m_thread.Post(msg, wParam, lParam);
}

// Setting the stop flag as well lets running flows end early, which shortens the wait for the
// slots in the exit hook.
void CKivCoordinator::Quit() {
  m_thread.Quit();
  m_bStop = 1;
}

bool CKivCoordinator::WaitForFinish(DWORD timeoutMs) { return m_thread.WaitForFinish(timeoutMs); }

// The flag is cleared before the post, so the restart handler already sees run mode when it
// decides on the setup check.
void CKivCoordinator::ReStart() {
  m_bStop = 0;
  Post(WM_KIV_RESTART, 1);
}

// The flag takes effect at once, before the posted restart is handled, so flows that read it are
// already ending when the slots are torn down.
void CKivCoordinator::Stop() {
  m_bStop = 1;
  Post(WM_KIV_RESTART, 0);
}

// The pointer is borrowed: the next restart destroys the slot behind it. An index outside 0 to 7
// gives null.
CZelSlotThread* CKivCoordinator::Slot(int slot) const {
  if (slot < 0 || slot >= kSlots) return nullptr;
  return m_slots[static_cast<size_t>(slot)].get();
}

// An id of 0 means no timer. The poll handlers test it, so a tick still queued after the kill does
// nothing while the id is 0.
void CKivCoordinator::KillTimers() {
  if (m_nPollTimer != 0) m_thread.KillTimer(m_nPollTimer);
  if (m_nIdleTimer != 0) m_thread.KillTimer(m_nIdleTimer);
  m_nPollTimer = 0;
  m_nIdleTimer = 0;
}

void CKivCoordinator::LoadImages(CDevFlow& flow) const {
  CUserIni* ini = GetUserIni();
  for (const ImagePath& image : kImagePaths) {
    std::string path;
    {
      // The lock covers only the copy of the path, so the settings are not held while the image is
      // loaded.
      std::lock_guard<std::recursive_mutex> lock(ini->SettingsLock());
      path = ini->*image.path;
    }
    flow.SetPath(image.pathSlot, path);
    flow.LoadPath(image.pathSlot);
  }
}

// ---- restart ----

void CKivCoordinator::OnKivThreadRestart(bool run) {
  LogMessage("Entering CKivThread::OnKivThreadRestart\n");
  KillTimers();
  while (m_bBusy != 0) kiv::Sleep(kBusyWaitMs);
  // Both the working list and the readers' copy are emptied, so no hub from before the restart can
  // be given to a new slot.
  if (m_links.devFind != nullptr) {
    m_links.devFind->ClearHubList();
    m_links.devFind->ClearHubListUI();
  }
  // The old slots end first: a write still running keeps the image it has.
  StopAllZelThread();
  for (CDevFlow* flow : m_links.devFlows) {
    if (flow != nullptr) LoadImages(*flow);
  }
  for (CRightView* pane : m_links.panes) {
    if (pane == nullptr) continue;
    pane->ClearMsg();
    std::lock_guard<std::recursive_mutex> lock(kiv::AllocRightViewLock());
    pane->ClearHubInserted();
  }
  if (m_links.results != nullptr) {
    m_links.results->SetViewNum(kiv::alloc::ClampViewNum(GetUserIni()->Get(&CUserIni::iViewNum)));
    m_links.results->SetVersionText(GetVersionText());
    // The counts stay: the flows count the program's run, and the pane's
    // counts must agree with their log lines (the header says since when).
  }
  // The layout follows the new view count before the setup check, so any setup errors appear on
  // the panes that are now shown.
  if (m_links.frameResize) m_links.frameResize();

  // The operator's ReStart checks the setup first. The start-up's restart
  // leaves the slots stopped, but a station's slots check their fixture's
  // link even then: it checks a station's setup too.
  const bool check = run && m_links.setupCheck && (m_bStop == 0 || kiv::setup::IsStation());
  // A skipped check yields an empty list, which counts as no error: the slots are made.
  const std::vector<std::string> setupErrors = check ? m_links.setupCheck() : std::vector<std::string>();
  if (!setupErrors.empty()) ShowSetupErrors(setupErrors);
  // All eight slots are made whatever the view count is. With a setup error the loop body never
  // runs and the slots stay null.
  for (int i = 0; i < kSlots && setupErrors.empty(); ++i) {
    const size_t at = static_cast<size_t>(i);
    CZelSlotThread::Links links;
    links.postCoordinator = [this](std::uint32_t msg) { m_thread.Post(msg); };
    links.results = m_links.results;
    links.devFind = m_links.devFind;
    auto slot = std::make_unique<CZelSlotThread>(i, std::move(links));
    // The slot and its flows are linked both ways before Start, since the new thread may use them
    // immediately. The flows outlive a restart, so their back pointers must be replaced each time.
    slot->m_pDevFlow = m_links.devFlows[at];
    slot->m_pFt2Flow = m_links.ft2Flows[at];
    slot->m_pView = m_links.panes[at];
    if (CDevFlow* flow = m_links.devFlows[at]) {
      flow->_pZelThread = slot.get();
      flow->_pRightView = m_links.panes[at];
      flow->m_nSlot = i;
    }
    if (CFt2Flow* flow = m_links.ft2Flows[at]) {
      flow->_pZelThread = slot.get();
      flow->_pRightView = m_links.panes[at];
    }
    m_slots[at] = std::move(slot);
    m_slots[at]->Start();
  }
  // Stopped by a setup error, the coordinator idles as after a stop.
  if (run && setupErrors.empty()) {
    OnStartPollTimer();
  } else if (m_nIdleTimer == 0 && m_thread.SetTimer(kIdleTimerId, kPollMs, WM_KIV_IDLE_POLL)) {
    m_nIdleTimer = kIdleTimerId;
  }
  // The next discovery pass fills the tree again.
  if (m_links.tree != nullptr) m_links.tree->DeleteAllItems();
  LogMessage("Leaving CKivThread::OnKivThreadRestart\n");
}

void CKivCoordinator::ShowSetupErrors(const std::vector<std::string>& errors) {
  m_bStop = 1;
  const int shown = kiv::alloc::ClampViewNum(GetUserIni()->Get(&CUserIni::iViewNum));
  for (int i = 0; i < shown; ++i) {
    CRightView* pane = m_links.panes[static_cast<size_t>(i)];
    if (pane == nullptr) continue;
    // An error "A\nB" is shown as "A". In a text without a line break rfind finds nothing, and
    // substr keeps the whole text.
    const CRightView::Batch batch(*pane);
    // Each error without its last line, which says what to set: the box has it.
    for (const std::string& e : errors) pane->ShowFailMsg(e.substr(0, e.rfind('\n')) + "\n");
    pane->ShowMsg(kStoppedLine);
  }
  for (const std::string& e : errors) LogMessage("Setup error: " + e + "\n");
  kiv::MessagePrompt box;
  box.text = kiv::setup::SetupErrorBox(errors);
  box.icon = kiv::PromptIcon::kError;
  box.ownedByFrame = true;
  kiv::GetOperatorPrompt()->AskMessage(box);
}

// Ends the slots one after another and destroys each only once its thread has finished. Empty
// places are skipped, so a second call, such as the exit hook's after a restart that made no
// slots, does no harm.
void CKivCoordinator::StopAllZelThread() {
  LogMessage("==>> Entering CKivThread::StopAllZelThread\n");
  for (int i = 0; i < kSlots; ++i) {
    LogMessage(kiv::StrFormat("index of zelThread %d\n", i));
    std::unique_ptr<CZelSlotThread>& slot = m_slots[static_cast<size_t>(i)];
    if (slot == nullptr) continue;
    slot->Quit();
    // The loop ends between two handlers: a test runs to its end, the flows
    // end early on the stop flag. Wait in steps, saying so.
    while (!slot->WaitForFinish(kSlotEndWaitMs)) {
      if (slot->m_bTesting != 0) {
        LogMessage(kiv::StrFormat("zelThread[%d] m_bTesting is %d\n", i, 1));
      } else {
        LogMessage("TimeOut\n");
      }
    }
    slot.reset();
  }
  LogMessage("<<== Leaving CKivThread::StopAllZelThread\n");
}

// ---- polls ----

kiv::alloc::PassInfo CKivCoordinator::PollPass() {
  // The default is an incomplete pass, from which the allocation never concludes that a hub has
  // left.
  kiv::alloc::PassInfo info;
  if (m_links.devFind == nullptr) return info;
  {
    // A slot that begins its test takes this lock first: no pass overlaps it.
    std::lock_guard<std::recursive_mutex> pass(m_links.devFind->PassLock());
    // Tested under the pass lock, so no test can begin between this check and the detection. The
    // readers' copy then keeps the list of an earlier pass.
    if (CZelSlotThread::TestsRunning() > 0) return info;
    m_links.devFind->DetectHubs();
    // Read before the lock is released, so both values belong to this very pass.
    info.complete = m_links.devFind->PassComplete();
    info.tick = kiv::TickCount();
  }
  if (m_links.tree != nullptr) {
    OnDeviceListUpdate(*m_links.tree, *m_links.devFind);
  } else {
    // Without a tree the list must still be published here, because the allocation reads the
    // readers' copy.
    m_links.devFind->SetHubDevsUI(m_links.devFind->CopyHubDevs());
  }
  return info;
}

void CKivCoordinator::OnPollTimer() {
  // A tick that finds a pass still in progress is dropped; the timer brings another.
  if (m_nPollTimer == 0 || m_bBusy == 1) return;
  m_bBusy = 1;
  AllocHubToSlot(PollPass());
  m_bBusy = 0;
}

// Keeps the list and the tree current while stopped, but gives no hub to a slot.
void CKivCoordinator::OnIdlePollTimer() {
  if (m_nIdleTimer == 0 || m_bBusy == 1) return;
  m_bBusy = 1;
  PollPass();
  m_bBusy = 0;
}

// Does nothing when the poll timer already runs, so repeated requests never make a second one. The
// id is kept only if the timer was really set.
void CKivCoordinator::OnStartPollTimer() {
  if (m_nPollTimer == 0 && m_thread.SetTimer(kPollTimerId, kPollMs, WM_KIV_POLL)) m_nPollTimer = kPollTimerId;
}

void CKivCoordinator::OnStopPollTimer() {
  if (m_nPollTimer != 0) m_thread.KillTimer(m_nPollTimer);
  m_nPollTimer = 0;
}

// ---- allocation ----

void CKivCoordinator::ReportLayout(const kiv::alloc::LayoutCheck& check, const std::vector<HubDev>& hubs,
                                   int viewNum) {
  using kiv::alloc::Layout;
  static constexpr char kTooMany[] =
      "too many hub device\nto test more than one hub device,please set Multi-Test View to larger number";
  switch (check.layout) {
    case Layout::kTooManyHubs:
      LogMessage(kiv::StrFormat("too many hubs[sceno:1][viewNum:%d][vecHubDevs Count:%d]", viewNum,
                                static_cast<int>(hubs.size())));
      // The flag is set before the box opens, so later ticks skip the allocation and do not report
      // the same layout again. ReStart clears it.
      m_bStop = 1;
      kiv::ShowFrameMessageBox(kTooMany);
      break;
    case Layout::kTwoHubsOneView:
      // Both entries exist: the check returns this layout only for a list of exactly two hubs.
      LogMessage(kiv::StrFormat("too many hubs[sceno:2][viewNum:%d][vecHubDevs Count:%d][addr1:%d][addr2:%d]", viewNum,
                                static_cast<int>(hubs.size()), hubs[0].addr, hubs[1].addr));
      m_bStop = 1;
      kiv::ShowFrameMessageBox(kTooMany);
      break;
    case Layout::kPortAboveEight:
      m_bStop = 1;
      kiv::ShowFrameMessageBox(
          kiv::StrFormat("please insert hub device to one of system port1~port%d\nAnd set Multi-Test Window to %d in "
                         "config dialog\n\nIf you only have one device, just set Multi-Test Window to 1",
                         8, 8));
      break;
    case Layout::kPortAboveViewCount:
      m_bStop = 1;
      // The port itself is the smallest view count that reaches it: with 4 views and a hub on port
      // 6, the text asks for 6.
      kiv::ShowFrameMessageBox(
          kiv::StrFormat("PortView %d is not avaiable\nplease set Multi-Test Window to %d(or larger) in config "
                         "dialog\n\nIf you only have one device, just set Multi-Test Window to 1",
                         check.port, check.port));
      break;
    case Layout::kGood: break;
  }
}

void CKivCoordinator::AllocHubToSlot(const kiv::alloc::PassInfo& pass) {
  if (m_bStop != 0 || m_links.devFind == nullptr) return;
  // One copy for the check and the assignment alike.
  const std::vector<HubDev> hubs = m_links.devFind->GetHubDevsUI();
  CUserIni* ini = GetUserIni();
  int viewNum = 0;
  int group = 0;
  DWORD removalMs = 0;
  {
    // One lock for the three values, so they come from the same state of the settings.
    std::lock_guard<std::recursive_mutex> lock(ini->SettingsLock());
    viewNum = kiv::alloc::ClampViewNum(ini->iViewNum);
    group = HubsInGroup(ini->HubNumberInGroup);
    // A negative time counts as 0; cast directly, -1 would become 4294967295 ms, about 49 days.
    removalMs = ini->m_iWaitHubRemoveTime > 0 ? static_cast<DWORD>(ini->m_iWaitHubRemoveTime) : 0;
  }
  const kiv::alloc::LayoutCheck check = kiv::alloc::CheckLayout(hubs, viewNum);
  if (check.layout != kiv::alloc::Layout::kGood) {
    // The old count is compared with 6, so the seventh bad pass in a row is the first reported,
    // about a second after the layout went bad. Shorter disturbances, such as a hub being moved,
    // pass silently. No hub is assigned on a bad pass, and only a good one sets the count back to
    // 0.
    if (m_nAllocErrCnt++ >= kReportAfterBadPasses - 1) ReportLayout(check, hubs, viewNum);
    return;
  }
  m_nAllocErrCnt = 0;

  std::array<kiv::alloc::Slot, kSlots> slots{};
  for (int i = 0; i < kSlots; ++i) {
    const size_t at = static_cast<size_t>(i);
    // One missing slot or pane cancels the whole assignment, even outside the views. This is also
    // the case after a setup error, when no slot exists.
    if (m_slots[at] == nullptr || m_links.panes[at] == nullptr) return;
    slots[at] = {m_slots[at].get(), m_links.panes[at], m_slots[at]->IsFtSlot() ? 0 : removalMs};
  }
  std::lock_guard<std::recursive_mutex> lock(kiv::AllocRightViewLock());
  if (check.singleView) {
    if (kiv::alloc::AllocHubSingleView(hubs, pass, slots[0]).conflict) {
      m_bStop = 1;
      kiv::ShowFrameMessageBox("The default USB port is used\nPlease use other USB port");
    }
    return;
  }
  const kiv::alloc::AssignOutcome outcome = kiv::alloc::AllocHubByPort(hubs, pass, viewNum, group, slots);
  if (outcome.conflict) {
    // The assignment ends at the first conflict; hubs placed earlier in the same pass keep their
    // slots.
    m_bStop = 1;
    kiv::ShowFrameMessageBox(kiv::StrFormat("USB Port %d is used\nPlease use other USB Port.", outcome.conflictPort));
  }
}
