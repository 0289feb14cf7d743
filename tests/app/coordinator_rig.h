#pragma once
// What a coordinator under test is linked to: the hub list, the eight
// programming and FT2 flows, the panes, the statistics and the tree.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "access/devfind.h"
#include "app/kiv_thread.h"
#include "ft2/mpflowft2.h"
#include "programming/devflow.h"
#include "views/hub_tree_model.h"
#include "views/result_statistics.h"
#include "views/slot_pane.h"

namespace kiv::test {

struct CoordinatorRig {
  CoordinatorRig() {
    for (size_t i = 0; i < panes.size(); ++i) panes[i] = std::make_unique<CRightView>(static_cast<int>(i));
  }
  ~CoordinatorRig() { EndCoordinator(); }

  // The coordinator made over the rig and set as the process's, with the
  // hub list; not started.
  CKivCoordinator& MakeCoordinator(bool withFt2Flows) {
    g_pDevFind = &find;
    coordinator = std::make_unique<CKivCoordinator>(Links(withFt2Flows));
    g_pKivThread = coordinator.get();
    return *coordinator;
  }
  // Its end, as the frame's close: every slot stopped, the globals cleared.
  void EndCoordinator() {
    if (coordinator != nullptr) {
      coordinator->Quit();
      EXPECT_TRUE(coordinator->WaitForFinish(kiv::MsgThread::kInfinite));
      coordinator.reset();
    }
    g_pKivThread = nullptr;
    g_pDevFind = nullptr;
  }

  CKivCoordinator::Links Links(bool withFt2Flows) {
    CKivCoordinator::Links links;
    links.devFind = &find;
    for (size_t i = 0; i < panes.size(); ++i) {
      links.devFlows[i] = &devFlows[i];
      if (withFt2Flows) links.ft2Flows[i] = &ft2Flows[i];
      links.panes[i] = panes[i].get();
    }
    links.results = &results;
    links.tree = &tree;
    return links;
  }

  CDevFind find;
  std::array<CDevFlow, 8> devFlows;
  std::array<CFt2Flow, 8> ft2Flows;
  std::array<std::unique_ptr<CRightView>, 8> panes;
  kiv::ResultStatistics results;
  HubTreeModel tree;
  std::unique_ptr<CKivCoordinator> coordinator;
};

}  // namespace kiv::test
