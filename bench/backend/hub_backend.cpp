// The USB hub driver's requests over the bench's hub nodes.
#include "backend/interfaces.h"

#include <string>

#include "backend/node_info.h"

namespace kivbench::backend {
namespace {

using kiv::platform::ConnectionInfo;
using kiv::platform::ConnectionInfoEx;
using kiv::platform::ConnectionInfoExV2;
using kiv::platform::HubHandle;
using kiv::platform::NodeInformation;

// An open hub remembers which device it opened: a hub that left the bus is
// another device when it comes back, as far as an old handle goes, unless it
// got the same instance again.
class BenchHubHandle final : public HubHandle {
 public:
  BenchHubHandle(int element, NodeRole role, DWORD devInst) : m_element(element), m_role(role), m_devInst(devInst) {}
  int element() const { return m_element; }

  // The hub node behind the handle, while it is still that device.
  int Node(Session& s) const {
    const int node = s.NodeOf(m_element, m_role);
    if (node < 0 || s.N(node).devInst != m_devInst) return -1;
    return node;
  }

 private:
  int m_element;
  NodeRole m_role;
  DWORD m_devInst;
};

// The hub node of a handle with a port it has, or -1.
int HubWithPort(Session& s, HubHandle& hub, DWORD port) {
  const auto* h = dynamic_cast<const BenchHubHandle*>(&hub);
  if (h == nullptr) return -1;
  const int node = h->Node(s);
  if (node < 0 || port < 1 || port > s.N(node).ports) return -1;
  return node;
}

int ElementOf(Session& s, int node) { return s.N(node).element; }

// The speed the EX request reports: SuperSpeed links show as high speed.
BYTE ExSpeed(UsbSpeed speed) {
  switch (speed) {
    case UsbSpeed::kLow:
      return kiv::platform::kUsbLowSpeed;
    case UsbSpeed::kFull:
      return kiv::platform::kUsbFullSpeed;
    case UsbSpeed::kHigh:
    case UsbSpeed::kSuper:
    case UsbSpeed::kSuperPlus:
      break;
  }
  return kiv::platform::kUsbHighSpeed;
}

// The fields the EX and the older request share.
template <typename Info>
Info PortInfo(Session& s, int hubNode, DWORD port, const Fault* fault) {
  Info info;
  info.connectionIndex = port;
  const int child = NodeOnPort(s, hubNode, port);
  if (child >= 0) {
    const Node& c = s.N(child);
    info.deviceDescriptor = Descriptor(s, child);
    info.currentConfigurationValue = 1;
    info.deviceIsHub = c.isHub != 0;
    info.deviceAddress = DeviceAddress(c);
    info.numberOfOpenPipes = OpenPipes(s, child);
    info.connectionStatus = kiv::platform::kDeviceConnected;
  }
  if (Replaces(fault)) info.connectionStatus = static_cast<DWORD>(fault->value);
  return info;
}

// Hub paths end in "#<element name>.<role>#<class GUID>" (node_info.h): the
// name and role find the one node whose path can be the one asked for, so an
// open builds one path, not every node's. A path the name does not tell (two
// names that differ only in case) goes through every node as before.
int CandidateNode(Session& s, const std::string& wanted) {
  const std::size_t guid = wanted.rfind('#');
  if (guid == std::string::npos || guid == 0) return -1;
  const std::size_t start = wanted.rfind('#', guid - 1);
  const std::size_t dot = wanted.rfind('.', guid);
  if (start == std::string::npos || dot == std::string::npos || dot <= start) return -1;
  const std::string suffix = wanted.substr(dot + 1, guid - dot - 1);
  NodeRole role;
  if (suffix == "main") {
    role = NodeRole::kMain;
  } else if (suffix == "u2") {
    role = NodeRole::kU2;
  } else if (suffix == "u3") {
    role = NodeRole::kU3;
  } else {
    return -1;
  }
  const int element = s.FindElementByLowerName(wanted.substr(start + 1, dot - start - 1));
  return element < 0 ? -1 : s.NodeOf(element, role);
}

std::unique_ptr<HubHandle> OpenNode(Session& s, int node) {
  const Node& n = s.N(node);
  if (s.Hit("hubdriver.open", n.element) != nullptr) return nullptr;
  return std::make_unique<BenchHubHandle>(n.element, n.role, n.devInst);
}

}  // namespace

std::unique_ptr<HubHandle> BenchHubDriver::Open(const std::string& devicePath) {
  Session s(Bench::Get());
  const std::string wanted = Lower(devicePath);
  const int candidate = CandidateNode(s, wanted);
  if (candidate >= 0 && IsHubNode(s.N(candidate)) && Lower(InterfacePath(s, candidate)) == wanted) {
    return OpenNode(s, candidate);
  }
  for (int i = 0; i < s.H().nodeCount; ++i) {
    if (!IsHubNode(s.N(i)) || Lower(InterfacePath(s, i)) != wanted) continue;
    return OpenNode(s, i);
  }
  return nullptr;
}

std::optional<NodeInformation> BenchHubDriver::GetNodeInformation(HubHandle& hub) {
  Session s(Bench::Get());
  const auto* h = dynamic_cast<const BenchHubHandle*>(&hub);
  const int node = h != nullptr ? h->Node(s) : -1;
  if (node < 0 || s.Hit("hubdriver.node", ElementOf(s, node)) != nullptr) return std::nullopt;
  NodeInformation info;
  info.bNumberOfPorts = s.N(node).ports;
  info.busPowered = s.E(ElementOf(s, node)).kind == ElementKind::kHub;
  return info;
}

std::optional<ConnectionInfoExV2> BenchHubDriver::GetConnectionInfoExV2(HubHandle& hub, DWORD port,
                                                                       DWORD supportedProtocols) {
  Session s(Bench::Get());
  const int node = HubWithPort(s, hub, port);
  if (node < 0 || s.Hit("hubdriver.v2", ElementOf(s, node), port) != nullptr) return std::nullopt;
  ConnectionInfoExV2 info;
  info.connectionIndex = port;
  info.supportedUsbProtocols = supportedProtocols & PortProtocols(s, node, port);
  const int child = NodeOnPort(s, node, port);
  if (child >= 0) {
    const UsbSpeed operating = s.N(child).speed;
    const UsbSpeed capable = CapableSpeed(s, child);
    if (operating >= UsbSpeed::kSuper) info.flags |= ConnectionInfoExV2::kDeviceIsOperatingAtSuperSpeedOrHigher;
    if (capable >= UsbSpeed::kSuper) info.flags |= ConnectionInfoExV2::kDeviceIsSuperSpeedCapableOrHigher;
    if (operating == UsbSpeed::kSuperPlus) {
      info.flags |= ConnectionInfoExV2::kDeviceIsOperatingAtSuperSpeedPlusOrHigher;
    }
    if (capable == UsbSpeed::kSuperPlus) info.flags |= ConnectionInfoExV2::kDeviceIsSuperSpeedPlusCapableOrHigher;
  }
  return info;
}

std::optional<ConnectionInfoEx> BenchHubDriver::GetConnectionInfoEx(HubHandle& hub, DWORD port) {
  Session s(Bench::Get());
  const int node = HubWithPort(s, hub, port);
  if (node < 0) return std::nullopt;
  const Fault* fault = s.Hit("hubdriver.ex", ElementOf(s, node), port);
  if (Fails(fault)) return std::nullopt;
  ConnectionInfoEx info = PortInfo<ConnectionInfoEx>(s, node, port, fault);
  const int child = NodeOnPort(s, node, port);
  if (child >= 0) info.speed = ExSpeed(s.N(child).speed);
  return info;
}

std::optional<ConnectionInfo> BenchHubDriver::GetConnectionInfo(HubHandle& hub, DWORD port) {
  Session s(Bench::Get());
  const int node = HubWithPort(s, hub, port);
  if (node < 0) return std::nullopt;
  const Fault* fault = s.Hit("hubdriver.plain", ElementOf(s, node), port);
  if (Fails(fault)) return std::nullopt;
  ConnectionInfo info = PortInfo<ConnectionInfo>(s, node, port, fault);
  const int child = NodeOnPort(s, node, port);
  if (child >= 0) info.lowSpeed = s.N(child).speed == UsbSpeed::kLow;
  return info;
}

std::optional<std::string> BenchHubDriver::GetDriverKeyName(HubHandle& hub, DWORD port) {
  Session s(Bench::Get());
  const int node = HubWithPort(s, hub, port);
  if (node < 0 || s.Hit("hubdriver.key", ElementOf(s, node), port) != nullptr) return std::nullopt;
  const int child = NodeOnPort(s, node, port);
  if (child < 0) return std::nullopt;
  return DriverKey(s, child);
}

std::optional<std::string> BenchHubDriver::GetConnectionName(HubHandle& hub, DWORD port) {
  Session s(Bench::Get());
  const int node = HubWithPort(s, hub, port);
  if (node < 0 || s.Hit("hubdriver.name", ElementOf(s, node), port) != nullptr) return std::nullopt;
  const int child = NodeOnPort(s, node, port);
  if (child < 0 || s.N(child).isHub == 0) return std::string();
  // The symbolic name of the child hub: its interface path without "\\?\".
  return InterfacePath(s, child).substr(4);
}

}  // namespace kivbench::backend
