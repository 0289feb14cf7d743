#pragma once
// The machine's USB device tree, the USB hub driver and the storage stack, as
// the program sees them: typed requests in place of the device-setup calls,
// the configuration manager and the hub driver's control codes. The field
// names follow the records of those requests, so the flows read like the
// requests they make.
//
// One backend answers at a time; the composition root installs it before any
// thread uses these interfaces. With none installed the machine is empty: no
// interfaces, no drives, and every open fails.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace kiv::platform {

// ---------------------------------------------------------------------------
// Device tree

enum class InterfaceClass {
  kUsbHub,  // {f18a0e88-c30c-11d0-8815-00a0c906bed8}
  kDisk,    // {53f56307-b6bf-11d0-94f2-00a0c91efb8b}
};

struct DeviceInterface {
  std::string devicePath;
  DWORD devInst = 0;
};

class DeviceTree {
 public:
  virtual ~DeviceTree() = default;

  // The present devices' interfaces of a class in a stable order; nullopt
  // when the device information set cannot be had.
  virtual std::optional<std::vector<DeviceInterface>> EnumerateInterfaces(InterfaceClass cls) = 0;

  // Walks of the tree; nullopt when there is no such node (above the root,
  // no child, last sibling, or an unknown or departed device instance).
  virtual std::optional<DWORD> GetParent(DWORD devInst) = 0;
  virtual std::optional<DWORD> LocateRoot() = 0;
  virtual std::optional<DWORD> GetChild(DWORD devInst) = 0;
  virtual std::optional<DWORD> GetSibling(DWORD devInst) = 0;

  // Asks the bus below the node to be enumerated again; false when the node
  // is not there or the request fails.
  virtual bool Reenumerate(DWORD devInst) = 0;

  // Registry properties of a node: its driver key (the same text the parent
  // hub driver gives for the node's port), description and device ID.
  virtual std::optional<std::string> GetDriverKey(DWORD devInst) = 0;
  virtual std::optional<std::string> GetDeviceDesc(DWORD devInst) = 0;
  virtual std::optional<std::string> GetDeviceId(DWORD devInst) = 0;

  // Where the per-hub lock files of every process that sees these devices
  // lie (platform/location_lock.h); empty when the devices belong to this
  // process alone, whose locks then stay in the process.
  virtual std::string LockDirectory() const = 0;
};

// ---------------------------------------------------------------------------
// USB hub driver

// Bits of SupportedUsbProtocols.
inline constexpr DWORD kUsb110 = 1u << 0;
inline constexpr DWORD kUsb200 = 1u << 1;
inline constexpr DWORD kUsb300 = 1u << 2;

// Speed of the EX request. SuperSpeed devices are reported as high speed
// there; the V2 flags tell them apart.
inline constexpr BYTE kUsbLowSpeed = 0;
inline constexpr BYTE kUsbFullSpeed = 1;
inline constexpr BYTE kUsbHighSpeed = 2;
inline constexpr BYTE kUsbSuperSpeed = 3;

// ConnectionStatus values.
inline constexpr DWORD kNoDeviceConnected = 0;
inline constexpr DWORD kDeviceConnected = 1;
inline constexpr DWORD kDeviceFailedEnumeration = 2;
inline constexpr DWORD kDeviceGeneralFailure = 3;
inline constexpr DWORD kDeviceCausedOvercurrent = 4;
inline constexpr DWORD kDeviceNotEnoughPower = 5;
inline constexpr DWORD kDeviceNotEnoughBandwidth = 6;
inline constexpr DWORD kDeviceHubNestedTooDeeply = 7;
inline constexpr DWORD kDeviceInLegacyHub = 8;
inline constexpr DWORD kDeviceEnumerating = 9;
inline constexpr DWORD kDeviceReset = 10;

struct NodeInformation {
  BYTE bNumberOfPorts = 0;
  bool busPowered = false;
};

struct ConnectionInfoExV2 {
  static constexpr DWORD kDeviceIsOperatingAtSuperSpeedOrHigher = 1u << 0;
  static constexpr DWORD kDeviceIsSuperSpeedCapableOrHigher = 1u << 1;
  static constexpr DWORD kDeviceIsOperatingAtSuperSpeedPlusOrHigher = 1u << 2;
  static constexpr DWORD kDeviceIsSuperSpeedPlusCapableOrHigher = 1u << 3;

  DWORD connectionIndex = 0;
  DWORD supportedUsbProtocols = 0;  // those asked for that the port supports
  DWORD flags = 0;
};

struct DeviceDescriptor {
  BYTE bLength = 0;
  BYTE bDescriptorType = 0;
  WORD bcdUSB = 0;
  BYTE bDeviceClass = 0;
  BYTE bDeviceSubClass = 0;
  BYTE bDeviceProtocol = 0;
  BYTE bMaxPacketSize0 = 0;
  WORD idVendor = 0;
  WORD idProduct = 0;
  WORD bcdDevice = 0;
  BYTE iManufacturer = 0;
  BYTE iProduct = 0;
  BYTE iSerialNumber = 0;
  BYTE bNumConfigurations = 0;
};

// Everything of an empty port is zero but connectionIndex.
struct ConnectionInfoEx {
  DWORD connectionIndex = 0;
  DeviceDescriptor deviceDescriptor;
  BYTE currentConfigurationValue = 0;
  BYTE speed = kUsbLowSpeed;
  bool deviceIsHub = false;
  WORD deviceAddress = 0;
  DWORD numberOfOpenPipes = 0;
  DWORD connectionStatus = kNoDeviceConnected;
};

// The older request: no speed, only a low-speed flag.
struct ConnectionInfo {
  DWORD connectionIndex = 0;
  DeviceDescriptor deviceDescriptor;
  BYTE currentConfigurationValue = 0;
  bool lowSpeed = false;
  bool deviceIsHub = false;
  WORD deviceAddress = 0;
  DWORD numberOfOpenPipes = 0;
  DWORD connectionStatus = kNoDeviceConnected;
};

// An open hub; closed when destroyed. Requests on it fail while its hub is off
// the bus, and for good once the hub came back as another device instance.
class HubHandle {
 public:
  virtual ~HubHandle() = default;
};

class HubDriver {
 public:
  virtual ~HubDriver() = default;

  // nullptr when the path names no present hub.
  virtual std::unique_ptr<HubHandle> Open(const std::string& devicePath) = 0;

  virtual std::optional<NodeInformation> GetNodeInformation(HubHandle& hub) = 0;
  // Ports count from 1; a port the hub does not have fails.
  virtual std::optional<ConnectionInfoExV2> GetConnectionInfoExV2(HubHandle& hub, DWORD port,
                                                                  DWORD supportedProtocols) = 0;
  virtual std::optional<ConnectionInfoEx> GetConnectionInfoEx(HubHandle& hub, DWORD port) = 0;
  virtual std::optional<ConnectionInfo> GetConnectionInfo(HubHandle& hub, DWORD port) = 0;
  // The driver key of the device on the port (fails on an empty port), and
  // the interface name of a hub on the port (empty for any other device).
  virtual std::optional<std::string> GetDriverKeyName(HubHandle& hub, DWORD port) = 0;
  virtual std::optional<std::string> GetConnectionName(HubHandle& hub, DWORD port) = 0;
};

// ---------------------------------------------------------------------------
// Storage and drive letters

inline constexpr DWORD kFileDeviceDisk = 7;

struct StorageDeviceNumber {
  DWORD deviceType = 0;
  DWORD deviceNumber = 0;
  DWORD partitionNumber = 0;  // 0 for the whole disk
};

class Storage {
 public:
  virtual ~Storage() = default;

  // The number of the disk behind a disk interface path.
  virtual std::optional<StorageDeviceNumber> GetStorageDeviceNumber(const std::string& devicePath) = 0;
  // Bit n set: drive 'A' + n exists.
  virtual DWORD GetLogicalDriveMask() = 0;
  // The number of the disk that holds the volume of a drive letter.
  virtual std::optional<StorageDeviceNumber> GetVolumeDeviceNumber(char letter) = 0;
  // The device instance of the disk that holds the volume of a drive letter
  // (the node of that disk's interface, from which the tree's parent walk
  // leads to the hub the disk hangs on); nullopt when it cannot be told.
  virtual std::optional<DWORD> GetVolumeDiskInstance(char letter) = 0;
  // The native directory standing for the drive's root, ending with '/'.
  virtual std::optional<std::string> GetDriveRoot(char letter) = 0;
  // Whether the medium behind a drive letter refuses writes (a write-protect
  // switch, a read-only medium); nullopt when there is no such drive.
  virtual std::optional<bool> IsWriteProtected(char letter) = 0;
};

// ---------------------------------------------------------------------------
// Backend registry

struct Backend {
  DeviceTree* tree = nullptr;
  HubDriver* hubs = nullptr;
  Storage* storage = nullptr;
  // Opens what the interfaces answer from, once, and returns what kept it
  // from opening (each a text for the operator: what failed, what to do);
  // nullptr when there is nothing to open.
  std::vector<std::string> (*start)() = nullptr;
};

// Installs a backend; a null member stands for the empty machine. Not
// synchronised: install before other threads use the interfaces.
void SetBackend(const Backend& backend);
// Every interface member is non-null.
const Backend& GetBackend();
// The installed backend's start; the problems it met (none without one).
std::vector<std::string> StartBackend();

}  // namespace kiv::platform
