/*
 * Sorts the billboard devices found on the hubs it can open into those at or below the flow's hub
 * and those elsewhere, then decides from the two lists. A device elsewhere fails the check even
 * when the right one is present too.
 */
#include "ft2/engine/billboard.h"

#include <memory>
#include <vector>

#include "ft2/mpflowft2.h"
#include "platform/device_tree.h"

namespace kiv::ft2 {

namespace {

// USB device class of a billboard.
constexpr BYTE kBillboardClass = 0x11;

struct Place {
  DWORD hub;
  DWORD port;
};

}  // namespace

bool BillBoardUnderHubUnderTest(CFt2Flow& flow, const char* failPrefix) {
  std::vector<Place> ours;
  std::vector<Place> others;
  const kiv::platform::Backend& backend = kiv::platform::GetBackend();
  const auto hubs = backend.tree->EnumerateInterfaces(kiv::platform::InterfaceClass::kUsbHub);
  // A failed enumeration becomes an empty list, so it ends in the "no Bill Board device" failure
  // and not in a pass.
  for (const kiv::platform::DeviceInterface& hub : hubs.value_or(std::vector<kiv::platform::DeviceInterface>{})) {
    const std::unique_ptr<kiv::platform::HubHandle> handle = backend.hubs->Open(hub.devicePath);
    if (!handle) continue;
    const auto node = backend.hubs->GetNodeInformation(*handle);
    const DWORD ports = node ? node->bNumberOfPorts : 0;
    // Ports are counted from 1. Without node information the count is 0 and the hub adds nothing.
    for (DWORD port = 1; port <= ports; ++port) {
      const auto info = backend.hubs->GetConnectionInfoEx(*handle, port);
      if (!info || info->connectionStatus != kiv::platform::kDeviceConnected ||
          info->deviceDescriptor.bDeviceClass != kBillboardClass) {
        continue;
      }
      // The hub under test counts as its own, as IsChildOf is asked only about other hubs.
      const bool under = hub.devInst == flow.m_HubDevInst || flow.IsChildOf(flow.m_HubDevInst, hub.devInst) != FALSE;
      (under ? ours : others).push_back({hub.devInst, port});
    }
  }
  if (!others.empty()) {
    flow.PrintMessage(CFt2Flow::kLevelFailDetail,
                      "%s: Bill Board device on hub(0x%x) port(%u) is not under hub(0x%x) under test", failPrefix,
                      others.front().hub, others.front().port, flow.m_HubDevInst);
    return false;
  }
  if (ours.empty()) {
    flow.PrintMessage(CFt2Flow::kLevelFailDetail, "%s: no Bill Board device under hub(0x%x) under test", failPrefix,
                      flow.m_HubDevInst);
    return false;
  }
  return true;
}

}  // namespace kiv::ft2
