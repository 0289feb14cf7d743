/*
 * Finds a hub again in two separate ways. ReselectUsb2Half refreshes the hub list, lets
 * ChooseUsb2Half pick an entry, hands it to the target and opens it, for as many tries as the rule
 * allows. OpenHubOfSpeed scans library indices through OpenFirstHub, with HubLinkIndices passing
 * the calls on to a hub link.
 */
#include "ft2/engine/hub_reselect.h"

#include "ft2/engine/links.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "programming/zelthread.h"

namespace kiv::ft2 {

std::optional<OwnPort> OwnPortOf(const HubDev& slotRecord) {
  if (slotRecord.devInst == 0) return std::nullopt;
  return OwnPort{slotRecord.pntDevInst, slotRecord.portIndex};
}

const HubDev* ChooseUsb2Half(std::span<const HubDev> hubs, std::optional<OwnPort> own, Usb2Order order) {
  const HubDev* any = nullptr;
  const HubDev* onOwnPort = nullptr;
  for (const HubDev& hub : hubs) {
    if (hub.bU3) continue;
    const bool first = order == Usb2Order::kFirst;
    // With kLast each later match replaces the pointer, with kFirst only a null one is filled: for
    // USB 2 halves at list places 0, 2 and 5, kFirst keeps 0 and kLast keeps 5.
    if (any == nullptr || !first) any = &hub;
    if (own && hub.pntDevInst == own->parent && hub.portIndex == own->port && (onOwnPort == nullptr || !first)) {
      onOwnPort = &hub;
    }
  }
  return onOwnPort != nullptr ? onOwnPort : any;
}

bool ReselectUsb2Half(ReselectTarget& target, std::optional<OwnPort> own, const ReselectRule& rule) {
  for (int i = 0; i < rule.tries; ++i) {
    if (rule.stopEnds && target.Stopping()) return false;
    const std::vector<HubDev> hubs = target.RefreshHubs();
    for (const HubDev& hub : hubs) target.Seen(hub);
    const HubDev* chosen = ChooseUsb2Half(hubs, own, rule.order);
    if (chosen == nullptr && !rule.openWithoutChoice) {
      if (!WaitUnlessStopped(rule.periodMs)) return false;
      continue;
    }
    if (chosen != nullptr) {
      target.Take(*chosen);
      target.Taken(*chosen);
    }
    // A failed open goes straight to the next refresh, without the periodMs pause, and uses up one
    // try.
    if (target.OpenHub()) return true;
  }
  return false;
}

DWORD HubLinkIndices::Open(int index) {
  int at = index;
  return m_hub.QK_Open(&at);
}

bool HubLinkIndices::Speed(DWORD hub, int* code) { return m_hub.QK_Speed(hub, code) != FALSE; }

void HubLinkIndices::Close(DWORD hub) { m_hub.QK_Close(hub); }

bool HubLinkIndices::Stopping() { return IsStopRequested() != FALSE; }

DWORD OpenHubOfSpeed(HubIndexLib& lib, int speedCode, bool traceSpeeds) {
  return OpenFirstHub(lib, [&](DWORD hub) {
    int code = 0;
    const bool read = lib.Speed(hub, &code);
    if (traceSpeeds) kiv::Trace("---===---Find a Hub %d, speed = %d\n", static_cast<int>(hub), code);
    // A failed speed read counts as no match, so OpenFirstHub closes that hub and goes on.
    return read && code == speedCode;
  });
}

}  // namespace kiv::ft2
