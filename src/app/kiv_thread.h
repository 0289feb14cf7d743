#pragma once
// The coordinator: one message thread that restarts the eight slot threads,
// rescans the hubs every 150 ms (refreshing the hub tree and, in run mode,
// giving hubs to slots), and at its end stops the slots and tells the frame.
// Its stop flag (CKivThread::m_bStop) is what the commands, the slots and
// every flow loop read.
//
// Order of a restart: the poll stopped, the hub list emptied, the old slot
// threads stopped (so no running write sees its image change), the images
// read again, the panes, marks and results cleared, new slot threads made,
// linked and started, the poll restarted. A run-mode restart checks the
// setup before it makes the slots: with a setup error none is made.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/hub_allocation.h"
#include "app/zel_slot_thread.h"
#include "platform/msg_thread.h"
#include "programming/zelthread.h"

class CDevFind;
class CDevFlow;
class CFt2Flow;
class CRightView;
class HubTreeModel;

namespace kiv {
class ResultStatistics;
}

class CKivCoordinator : public CKivThread {
 public:
  static constexpr int kSlots = 8;
  static constexpr std::uintptr_t kPollTimerId = 1;
  static constexpr std::uintptr_t kIdleTimerId = 2;
  static constexpr DWORD kPollMs = 150;
  // A bad hub layout is reported from this many bad passes in a row on.
  static constexpr int kReportAfterBadPasses = 7;

  struct Links {
    CDevFind* devFind = nullptr;
    std::array<CDevFlow*, kSlots> devFlows{};
    std::array<CFt2Flow*, kSlots> ft2Flows{};
    std::array<CRightView*, kSlots> panes{};
    kiv::ResultStatistics* results = nullptr;
    HubTreeModel* tree = nullptr;
    // The frame's re-layout (a restart may change "View Num") and its close.
    std::function<void()> frameResize;
    std::function<void()> frameClose;
    // At each run-mode restart, once the old slots have ended and the images
    // are read: what fails every unit the same way (app/setup_check.h). With
    // any, the slots stay stopped: the panes and a box say why, and no slot
    // thread starts until a restart finds none. Null: no check.
    std::function<std::vector<std::string>()> setupCheck;
  };

  explicit CKivCoordinator(Links links);
  ~CKivCoordinator() override;

  // Runs the thread; its first message is a restart in run mode.
  bool Start();
  bool Post(std::uint32_t msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
  // The end: the slots are stopped and the frame told, on this thread.
  void Quit();
  bool WaitForFinish(DWORD timeoutMs);

  // The frame's commands: the stop flag, then a restart in run or idle mode.
  void ReStart();
  void Stop();

  // The slot thread of a slot, null between restarts. For the coordinator's
  // thread, and for others once the coordinator is idle.
  CZelSlotThread* Slot(int slot) const;

 private:
  void OnKivThreadRestart(bool run);
  void OnPollTimer();
  void OnIdlePollTimer();
  void OnStartPollTimer();
  void OnStopPollTimer();
  void StopAllZelThread();
  void AllocHubToSlot(const kiv::alloc::PassInfo& pass);
  // One discovery pass, published to the readers' copy and the tree; none
  // while a slot tests. What the pass tells of the list (not complete when
  // none ran).
  kiv::alloc::PassInfo PollPass();
  void ReportLayout(const kiv::alloc::LayoutCheck& check, const std::vector<HubDev>& hubs, int viewNum);
  void LoadImages(CDevFlow& flow) const;
  // The setup errors on the shown panes and in a box; testing stays stopped.
  void ShowSetupErrors(const std::vector<std::string>& errors);
  void KillTimers();

  Links m_links;
  std::array<std::unique_ptr<CZelSlotThread>, kSlots> m_slots;
  std::uintptr_t m_nPollTimer = 0;
  std::uintptr_t m_nIdleTimer = 0;
  BYTE m_bBusy = 0;
  int m_nAllocErrCnt = 0;
  kiv::MsgThread m_thread;
};
