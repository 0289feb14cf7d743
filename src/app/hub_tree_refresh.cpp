#include "app/hub_tree_refresh.h"

#include <algorithm>

namespace {

HubTreeHub TreeHub(const HubDev& hub) {
  HubTreeHub t;
  t.devInst = hub.devInst;
  t.u3 = hub.bU3 != FALSE;
  t.portIndex = hub.portIndex;
  const int ports = std::clamp(hub.dsportNum, 0, kMaxHubPorts);
  for (int p = 1; p <= ports; ++p) t.portConnected.push_back(hub.portStatus[p] != kPortNone);
  t.childHubs = HubTreeHubs(hub.childHubDevs);
  return t;
}

}  // namespace

std::vector<HubTreeHub> HubTreeHubs(const std::vector<HubDev>& hubs) {
  std::vector<HubTreeHub> out;
  out.reserve(hubs.size());
  for (const HubDev& h : hubs) out.push_back(TreeHub(h));
  return out;
}

void OnDeviceListUpdate(HubTreeModel& model, CDevFind& devFind) {
  // Publish first: every poll renews the readers' copy here, and the tree
  // shows exactly what the readers see.
  devFind.SetHubDevsUI(devFind.CopyHubDevs());
  model.Refresh(HubTreeHubs(devFind.GetHubDevsUI()));
}
