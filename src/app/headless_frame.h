#pragma once
// The window mode's objects without the widgets: the frame's process-wide
// objects, the eight slot panes, the hub tree and the result statistics as
// their view models, and the coordinator. Tests drive it directly; on a
// machine without a display the program runs it and writes what the panes
// show to stdout, one line per pane write ("[slot 3] ..."), until SIGINT or
// SIGTERM closes it.
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "app/kiv_thread.h"
#include "views/hub_tree_model.h"
#include "views/result_statistics.h"
#include "views/slot_pane.h"

class CAppContext;

class CHeadlessFrame {
 public:
  explicit CHeadlessFrame(CAppContext& context);
  ~CHeadlessFrame();
  CHeadlessFrame(const CHeadlessFrame&) = delete;
  CHeadlessFrame& operator=(const CHeadlessFrame&) = delete;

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
  bool m_closed = false;
};

// The program's window mode while no window exists: the headless frame with
// its panes on stdout, closed by SIGINT or SIGTERM. False when the settings
// could not be written back.
bool RunHeadlessFrame(CAppContext& context);
