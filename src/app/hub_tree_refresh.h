#pragma once
// The coordinator's step after every discovery pass: publish the pass's list
// to the readers' copy (which the hub allocation reads), then show that copy
// in the hub tree.
#include <vector>

#include "access/devfind.h"
#include "access/devfindusbhub.h"
#include "views/hub_tree_model.h"

// What the tree shows of the hubs. A hub records at most kMaxHubPorts port
// states; a larger count from a misbehaving hub must not grow the tree past
// what the record can describe.
std::vector<HubTreeHub> HubTreeHubs(const std::vector<HubDev>& hubs);

void OnDeviceListUpdate(HubTreeModel& model, CDevFind& devFind);
