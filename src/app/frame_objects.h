#pragma once
// The window mode's objects without the widgets: the frame's process-wide
// objects, the eight slot panes, the hub tree and the result statistics as
// their view models, and the coordinator. The window renders them; without a
// display the program runs them headless (app/headless_frame.h); tests drive
// them directly.
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "app/kiv_thread.h"
#include "views/hub_tree_model.h"
#include "views/result_statistics.h"
#include "views/slot_pane.h"

class CAppContext;

class CFrameObjects {
 public:
  explicit CFrameObjects(CAppContext& context);
  ~CFrameObjects();
  CFrameObjects(const CFrameObjects&) = delete;
  CFrameObjects& operator=(const CFrameObjects&) = delete;

  // The frame's re-layout (a restart may change "View Num") and the end of the
  // coordinator, both called on the coordinator's thread; set before Init.
  void SetFrameHooks(std::function<void()> resize, std::function<void()> close);
  // The objects in the start-up order, then the coordinator. False when the
  // hub library did not load: the operator was told, no coordinator runs,
  // and Close still works.
  bool Init();
  // The Action menu.
  void ReStart();
  void Stop();
  // The close: the coordinator stops every slot and ends, then the settings
  // are written back (false when that failed) and everything is released.
  bool Close();

  CRightView& Pane(int slot) { return *m_panes.at(static_cast<size_t>(slot)); }
  HubTreeModel& Tree() { return m_tree; }
  kiv::ResultStatistics& Results() { return m_results; }
  CKivCoordinator* Coordinator() { return m_coordinator.get(); }

  // Every pane write, with its slot, as it happens (any thread).
  void SetPaneTee(std::function<void(int slot, const kiv::PaneWrite& write)> tee);

 private:
  CAppContext& m_context;
  std::array<std::unique_ptr<CRightView>, CKivCoordinator::kSlots> m_panes;
  HubTreeModel m_tree;
  kiv::ResultStatistics m_results;
  std::unique_ptr<CKivCoordinator> m_coordinator;
  std::function<void()> m_frameResize;
  std::function<void()> m_frameClose;
  bool m_closed = false;
};
