/*
 * Declares the three classes through which the program's platform layer reaches the bench instead
 * of a real machine. None of them holds data, so a single static instance of each, installed by
 * InstallBenchBackend, serves the whole process. Most requests return an optional, which is empty
 * when the request fails.
 */
#pragma once
// The platform interfaces over the bench (faults: bench_backend.h). Each
// request takes a Session of its own, so they are safe from any thread and
// see other processes' changes at once.
#include "platform/device_tree.h"

namespace kivbench::backend {

class BenchDeviceTree final : public kiv::platform::DeviceTree {
 public:
  std::optional<std::vector<kiv::platform::DeviceInterface>> EnumerateInterfaces(
      kiv::platform::InterfaceClass cls) override;
  std::optional<DWORD> GetParent(DWORD devInst) override;
  std::optional<DWORD> LocateRoot() override;
  std::optional<DWORD> GetChild(DWORD devInst) override;
  std::optional<DWORD> GetSibling(DWORD devInst) override;
  bool Reenumerate(DWORD devInst) override;
  std::optional<std::string> GetDriverKey(DWORD devInst) override;
  std::optional<std::string> GetDeviceDesc(DWORD devInst) override;
  std::optional<std::string> GetDeviceId(DWORD devInst) override;
  // The bench directory: each bench is a machine of its own.
  std::string LockDirectory() const override;
};

// Open comes first; the other requests take the handle it returns and refuse one of another class.
// A handle also stops working once its hub is gone or has come back under another device instance.
class BenchHubDriver final : public kiv::platform::HubDriver {
 public:
  // Compares paths without regard to ASCII case and returns null when no present hub matches or a
  // fault blocks the open.
  std::unique_ptr<kiv::platform::HubHandle> Open(const std::string& devicePath) override;
  std::optional<kiv::platform::NodeInformation> GetNodeInformation(kiv::platform::HubHandle& hub) override;
  // Ports count from 1; 0 or a number above the hub's port count gives an empty result.
  std::optional<kiv::platform::ConnectionInfoExV2> GetConnectionInfoExV2(kiv::platform::HubHandle& hub, DWORD port,
                                                                        DWORD supportedProtocols) override;
  std::optional<kiv::platform::ConnectionInfoEx> GetConnectionInfoEx(kiv::platform::HubHandle& hub,
                                                                    DWORD port) override;
  std::optional<kiv::platform::ConnectionInfo> GetConnectionInfo(kiv::platform::HubHandle& hub,
                                                                DWORD port) override;
  std::optional<std::string> GetDriverKeyName(kiv::platform::HubHandle& hub, DWORD port) override;
  // An empty string means the port has no hub on it, which differs from an empty optional, the
  // failed request.
  std::optional<std::string> GetConnectionName(kiv::platform::HubHandle& hub, DWORD port) override;
};

class BenchStorage final : public kiv::platform::Storage {
 public:
  std::optional<kiv::platform::StorageDeviceNumber> GetStorageDeviceNumber(const std::string& devicePath) override;
  DWORD GetLogicalDriveMask() override;
  std::optional<kiv::platform::StorageDeviceNumber> GetVolumeDeviceNumber(char letter) override;
  std::optional<DWORD> GetVolumeDiskInstance(char letter) override;
  std::optional<std::string> GetDriveRoot(char letter) override;
  std::optional<bool> IsWriteProtected(char letter) override;
};

}  // namespace kivbench::backend
