#include "access/port_watch.h"

#include <vector>

#include "platform/clock.h"
#include "platform/device_tree.h"

namespace kiv {

// Two looks at least: one empty look may fall into a flicker of the port.
constexpr int kPortWatchEmptyLooks = 2;

PortLook LookAtPort(DWORD parentDevInst, int port) {
  PortLook look;
  if (parentDevInst == 0 || port < 1) return look;
  const platform::Backend& backend = platform::GetBackend();
  const auto hubs = backend.tree->EnumerateInterfaces(platform::InterfaceClass::kUsbHub);
  if (!hubs) return look;
  const platform::DeviceInterface* parent = nullptr;
  for (const platform::DeviceInterface& hub : *hubs) {
    if (hub.devInst == parentDevInst) parent = &hub;
  }
  // A parent that is not there says nothing of its port: it may be away for
  // a reset of its own.
  if (parent == nullptr) return look;
  const auto handle = backend.hubs->Open(parent->devicePath);
  if (!handle) return look;
  const auto info = backend.hubs->GetConnectionInfoEx(*handle, static_cast<DWORD>(port));
  if (!info) return look;
  if (info->connectionStatus == platform::kNoDeviceConnected) {
    look.state = PortLook::State::kEmpty;
    return look;
  }
  look.state = PortLook::State::kOccupied;
  look.driverKey = backend.hubs->GetDriverKeyName(*handle, static_cast<DWORD>(port)).value_or(std::string());
  return look;
}

ResetPortWatch::ResetPortWatch(DWORD parentDevInst, int port, DWORD removalMs)
    : m_parent(parentDevInst), m_port(port), m_removalMs(removalMs) {
  const PortLook before = LookAtPort(m_parent, m_port);
  if (before.state == PortLook::State::kOccupied) m_before = before.driverKey;
}

void ResetPortWatch::Look() {
  const PortLook look = LookAtPort(m_parent, m_port);
  switch (look.state) {
    case PortLook::State::kUnknown:
      // Tells nothing; an empty stretch goes on.
      return;
    case PortLook::State::kOccupied:
      // The hub that was reset has gone once it left its port or when another
      // device instance stands there: what stands there now is the hub back.
      if (m_seenEmpty || (!look.driverKey.empty() && look.driverKey != m_before)) m_back = true;
      m_emptySince.reset();
      m_emptyLooks = 0;
      return;
    case PortLook::State::kEmpty:
      m_seenEmpty = true;
      if (!m_emptySince) m_emptySince = TickCount();
      ++m_emptyLooks;
      return;
  }
}

bool ResetPortWatch::Removed() const {
  return m_back && m_emptySince && m_emptyLooks >= kPortWatchEmptyLooks &&
         TickCount() - *m_emptySince >= m_removalMs;
}

}  // namespace kiv
