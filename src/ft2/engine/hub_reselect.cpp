#include "ft2/engine/hub_reselect.h"

#include "access/hublibexternaluse.h"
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
    if (target.OpenHub()) return true;
  }
  return false;
}

namespace {

class ProcessHubs final : public HubIndexLib {
 public:
  DWORD Open(int index) override {
    int at = index;
    return g_pHubLib->QK_Open(&at);
  }
  bool Speed(DWORD hub, int* code) override { return g_pHubLib->QK_Speed(hub, code) != FALSE; }
  void Close(DWORD hub) override { g_pHubLib->QK_Close(hub); }
  bool Stopping() override { return IsStopRequested() != FALSE; }
};

}  // namespace

HubIndexLib& ProcessHubIndexLib() {
  static ProcessHubs hubs;
  return hubs;
}

DWORD OpenHubOfSpeed(HubIndexLib& lib, int speedCode, bool traceSpeeds) {
  return OpenFirstHub(lib, [&](DWORD hub) {
    int code = 0;
    const bool read = lib.Speed(hub, &code);
    if (traceSpeeds) kiv::Trace("---===---Find a Hub %d, speed = %d\n", static_cast<int>(hub), code);
    return read && code == speedCode;
  });
}

}  // namespace kiv::ft2
