#pragma once
// What the machine shows of a bench node: device IDs, interface paths,
// driver keys, descriptions and the USB device descriptor. Shared by the
// device-tree, hub-driver and storage backends, so the same node reads the
// same through every interface. Callers hold a Session.
#include <cstdint>
#include <string>

#include "model/bench.h"
#include "platform/device_tree.h"

namespace kivbench::backend {

// Nodes of the tree that the bench has no element for.
inline constexpr DWORD kTreeRootDevInst = 1;    // the root of the device tree
inline constexpr DWORD kSystemDiskDevInst = 2;  // the system disk, C:, below no hub
inline constexpr char kSystemDriveLetter = 'C';
inline constexpr DWORD kSystemDiskNumber = 0;

inline constexpr char kHubInterfaceGuid[] = "{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
inline constexpr char kDiskInterfaceGuid[] = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

std::string ElementName(Session& s, int element);
std::string Lower(std::string text);

bool IsHubNode(const Node& node);
bool IsDiskDriveNode(const Node& node);

// "USB\VID_2F7D&PID_5411\hub1.u2"; its interface path swaps '\' for '#'
// behind "\\?\" and adds the class GUID.
std::string DeviceId(Session& s, int node);
std::string InterfacePath(Session& s, int node);
std::string SystemDiskDeviceId();
std::string SystemDiskPath();

std::string DriverKey(Session& s, int node);
std::string SystemDiskDriverKey();
std::string DeviceDesc(Session& s, int node);

// The node's device descriptor as the hub driver copies it.
kiv::platform::DeviceDescriptor Descriptor(Session& s, int node);
// The fastest speed the device could run at (its own, not the link's).
UsbSpeed CapableSpeed(Session& s, int node);
// USB protocols the hub node's port supports (kUsb110 ...).
DWORD PortProtocols(Session& s, int hubNode, DWORD port);
WORD DeviceAddress(const Node& node);
DWORD OpenPipes(Session& s, int node);

// The present node on a port of a hub node; -1 when the port is empty.
int NodeOnPort(Session& s, int hubNode, DWORD port);

// A fault hit as a failure (every mode but value), and as a value.
bool Fails(const Fault* fault);
bool Replaces(const Fault* fault);

}  // namespace kivbench::backend
