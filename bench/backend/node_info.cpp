/*
 * Works out what Windows would report about a bench node: its IDs, paths, driver key, description,
 * descriptor and port facts. Nothing is stored here; each answer is computed from the node and its
 * element in the caller's Session. Device IDs are the base that interface paths are built from,
 * and the hub driver finds hubs again by those paths, so the text formats must stay in step with
 * its parsing.
 */
#include "backend/node_info.h"

#include <algorithm>
#include <cstring>

#include "platform/str_format.h"

namespace kivbench::backend {
namespace {

constexpr char kUsbClassGuid[] = "{36fc9e60-c465-11cf-8056-444553540000}";
constexpr char kDiskClassGuid[] = "{4d36e967-e325-11ce-bfc1-08002be10318}";

// The hub driver's CandidateNode reads "main", "u2" and "u3" back out of a path; a suffix changed
// here alone would send opens through its slower search of all nodes.
const char* RoleSuffix(NodeRole role) {
  switch (role) {
    case NodeRole::kMain:
      return "main";
    case NodeRole::kU2:
      return "u2";
    case NodeRole::kU3:
      return "u3";
    case NodeRole::kDiskDrive:
      return "disk";
  }
  return "main";
}

WORD NodeVid(Session& s, int node) {
  const Element& e = s.E(s.N(node).element);
  return e.kind == ElementKind::kChip ? e.chip.vid : e.vid;
}

// A maker chip shows another product ID while it runs its ROM code.
WORD NodePid(Session& s, int node) {
  // The ID follows the code the chip is running, so its device ID, interface path and descriptor
  // change together when it enters or leaves ROM code.
  const Element& e = s.E(s.N(node).element);
  if (e.kind != ElementKind::kChip) return e.pid;
  return e.chip.run == CodeKind::kRom ? e.chip.romPid : e.chip.pid;
}

}  // namespace

std::string ElementName(Session& s, int element) {
  const Element& e = s.E(element);
  // The length is bounded because a name that fills its array need not end in a NUL.
  return std::string(e.name, strnlen(e.name, sizeof e.name));
}

// Changes only A to Z, whatever the locale, so path comparisons come out the same everywhere.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; });
  return text;
}

bool IsHubNode(const Node& node) { return node.used != 0 && node.present != 0 && node.isHub != 0; }

bool IsDiskDriveNode(const Node& node) {
  return node.used != 0 && node.present != 0 && node.role == NodeRole::kDiskDrive;
}

// The role in the instance part keeps the nodes of one element apart, such as the two hub halves
// of a chip. Drives need no role, as their prefix already differs.
std::string DeviceId(Session& s, int node) {
  const Node& n = s.N(node);
  const Element& e = s.E(n.element);
  const std::string instance = ElementName(s, n.element) + "." + RoleSuffix(n.role);
  if (n.role == NodeRole::kDiskDrive) {
    return "USBSTOR\\Disk&Ven_KIV&Prod_" + ElementName(s, n.element) + "\\" + ElementName(s, n.element);
  }
  if (e.kind == ElementKind::kRootHub) return "USB\\ROOT_HUB30\\" + instance;
  return kiv::StrFormat("USB\\VID_%04X&PID_%04X\\", NodeVid(s, node), NodePid(s, node)) + instance;
}

std::string InterfacePath(Session& s, int node) {
  std::string id = DeviceId(s, node);
  std::replace(id.begin(), id.end(), '\\', '#');
  const bool disk = s.N(node).role == NodeRole::kDiskDrive;
  return "\\\\?\\" + id + "#" + (disk ? kDiskInterfaceGuid : kHubInterfaceGuid);
}

std::string SystemDiskDeviceId() { return "SCSI\\Disk&Ven_KIV&Prod_System\\0"; }

// Spells out by hand what InterfacePath would make of SystemDiskDeviceId; change the two together.
std::string SystemDiskPath() { return std::string("\\\\?\\SCSI#Disk&Ven_KIV&Prod_System#0#") + kDiskInterfaceGuid; }

// Driver keys are "{class}\NNNN"; the device instance is stable per device
// and place, so the key is too.
std::string DriverKey(Session& s, int node) {
  const Node& n = s.N(node);
  const char* guid = n.role == NodeRole::kDiskDrive ? kDiskClassGuid : kUsbClassGuid;
  // Four digits are a minimum: instance 7 gives 0007, and 12345 is written in full, so keys stay
  // distinct.
  return kiv::StrFormat("%s\\%04u", guid, static_cast<unsigned>(n.devInst));
}

std::string SystemDiskDriverKey() {
  return kiv::StrFormat("%s\\%04u", kDiskClassGuid, static_cast<unsigned>(kSystemDiskDevInst));
}

std::string DeviceDesc(Session& s, int node) {
  const Node& n = s.N(node);
  const Element& e = s.E(n.element);
  if (n.role == NodeRole::kDiskDrive) return "KIV " + ElementName(s, n.element) + " USB Device";
  switch (e.kind) {
    case ElementKind::kRootHub:
      return "USB Root Hub (USB 3.0)";
    case ElementKind::kChip:
      return n.role == NodeRole::kU3 ? "Generic SuperSpeed USB Hub" : "Generic USB Hub";
    case ElementKind::kHub:
      return "Generic USB Hub";
    case ElementKind::kDisk:
      return "USB Mass Storage Device";
    case ElementKind::kBillboard:
      return "USB Billboard Device";
    case ElementKind::kDevice:
    case ElementKind::kPd:
    case ElementKind::kNone:
      break;
  }
  return "USB Input Device";
}

// Relies on UsbSpeed being ordered from slow to fast. A SuperSpeed disk linked at high speed
// reports kSuper here while its node speed stays kHigh.
UsbSpeed CapableSpeed(Session& s, int node) {
  const Node& n = s.N(node);
  const Element& e = s.E(n.element);
  // A hub half is what it is; a device may run below its best when the
  // SuperSpeed path is down.
  const bool device = e.kind == ElementKind::kDevice || e.kind == ElementKind::kDisk ||
                      e.kind == ElementKind::kBillboard;
  return device ? std::max(n.speed, e.speed) : n.speed;
}

kiv::platform::DeviceDescriptor Descriptor(Session& s, int node) {
  const Node& n = s.N(node);
  const Element& e = s.E(n.element);
  const UsbSpeed capable = CapableSpeed(s, node);
  kiv::platform::DeviceDescriptor d;
  d.bLength = 18;
  d.bDescriptorType = 1;
  if (n.speed >= UsbSpeed::kSuper) {
    d.bcdUSB = capable == UsbSpeed::kSuperPlus ? 0x0320 : 0x0300;
  } else if (capable >= UsbSpeed::kSuper) {
    // 2.10 marks a device running on the USB 2 side that could do SuperSpeed.
    d.bcdUSB = 0x0210;
  } else {
    d.bcdUSB = n.speed == UsbSpeed::kHigh ? 0x0200 : 0x0110;
  }
  if (n.isHub != 0) {
    d.bDeviceClass = 0x09;
    // Hub protocol codes: 3 for SuperSpeed, 1 for high speed with a single transaction translator,
    // 0 for full speed.
    d.bDeviceProtocol = n.speed >= UsbSpeed::kSuper ? 3 : (n.speed == UsbSpeed::kHigh ? 1 : 0);
  } else if (e.kind == ElementKind::kBillboard) {
    d.bDeviceClass = 0x11;
  }
  // At SuperSpeed the field is an exponent, 9 for 2^9 = 512 bytes; below that it is the size
  // itself.
  d.bMaxPacketSize0 = n.speed >= UsbSpeed::kSuper ? 9 : (n.speed == UsbSpeed::kLow ? 8 : 64);
  d.idVendor = NodeVid(s, node);
  d.idProduct = NodePid(s, node);
  d.bcdDevice = 0x0100;
  d.iManufacturer = 1;
  d.iProduct = 2;
  d.iSerialNumber = e.kind == ElementKind::kDisk ? 3 : 0;
  d.bNumConfigurations = 1;
  return d;
}

DWORD PortProtocols(Session& s, int hubNode, DWORD port) {
  using kiv::platform::kUsb110;
  using kiv::platform::kUsb200;
  using kiv::platform::kUsb300;
  const Node& n = s.N(hubNode);
  const Element& e = s.E(n.element);
  if (n.role == NodeRole::kU3) return kUsb300;
  if (e.kind == ElementKind::kRootHub) {
    if (e.ssOffset == 0) return kUsb110 | kUsb200 | kUsb300;
    // A root hub with an offset numbers its USB 2 ports first: with ssOffset 4, port 4 is USB 1.1
    // and 2.0, and port 5 is USB 3.0. Offset 0 means every port takes all three.
    return port > e.ssOffset ? kUsb300 : kUsb110 | kUsb200;
  }
  return kUsb110 | kUsb200;
}

// Bus addresses are 1..127; derived from the device instance so a device
// keeps its address as long as it keeps its instance.
WORD DeviceAddress(const Node& node) { return static_cast<WORD>(node.devInst % 127 + 1); }

DWORD OpenPipes(Session& s, int node) {
  const Node& n = s.N(node);
  // Tested before the element kind, since a chip's node is a hub too: one pipe, for status
  // changes. A disk has two, bulk in and bulk out.
  if (n.isHub != 0) return 1;
  switch (s.E(n.element).kind) {
    case ElementKind::kDisk:
      return 2;
    case ElementKind::kBillboard:
      return 0;
    default:
      return 1;
  }
}

// Returns the first present child on the port, or -1 when it is empty. Drive nodes are passed over
// because a port holds the USB device, not the drive seen through it.
int NodeOnPort(Session& s, int hubNode, DWORD port) {
  for (const int child : s.ChildNodes(hubNode)) {
    const Node& c = s.N(child);
    if (c.present != 0 && c.parentPort == port && c.role != NodeRole::kDiskDrive) return child;
  }
  return -1;
}

// With Replaces it splits faults in two: no fault makes both false, and any other makes exactly
// one true. Requests that cannot substitute a value test for null instead, so there every mode
// fails.
bool Fails(const Fault* fault) { return fault != nullptr && fault->mode != FaultMode::kValue; }

bool Replaces(const Fault* fault) { return fault != nullptr && fault->mode == FaultMode::kValue; }

}  // namespace kivbench::backend
