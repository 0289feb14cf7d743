/*
 * Keeps the one backend that answers for the device tree, the hub driver and the storage, with an
 * empty machine as the default. SetBackend puts an empty object in place of each null interface,
 * so callers of GetBackend need no null test on those three. StartBackend runs the start function
 * installed at that moment, so it belongs after SetBackend.
 */
#include "platform/device_tree.h"

namespace kiv::platform {
namespace {

// The machine before a backend is installed: nothing on it.
class EmptyTree final : public DeviceTree {
 public:
  std::optional<std::vector<DeviceInterface>> EnumerateInterfaces(InterfaceClass) override {
    // An empty list rather than nullopt: the enumeration worked and found nothing.
    return std::vector<DeviceInterface>{};
  }
  std::optional<DWORD> GetParent(DWORD) override { return std::nullopt; }
  std::optional<DWORD> LocateRoot() override { return std::nullopt; }
  std::optional<DWORD> GetChild(DWORD) override { return std::nullopt; }
  std::optional<DWORD> GetSibling(DWORD) override { return std::nullopt; }
  bool Reenumerate(DWORD) override { return false; }
  std::optional<std::string> GetDriverKey(DWORD) override { return std::nullopt; }
  std::optional<std::string> GetDeviceDesc(DWORD) override { return std::nullopt; }
  std::optional<std::string> GetDeviceId(DWORD) override { return std::nullopt; }
  std::string LockDirectory() const override { return std::string(); }
};

class EmptyHubDriver final : public HubDriver {
 public:
  // No handle ever comes from here, so the requests below could only get one that another driver
  // opened; they fail for that too.
  std::unique_ptr<HubHandle> Open(const std::string&) override { return nullptr; }
  std::optional<NodeInformation> GetNodeInformation(HubHandle&) override { return std::nullopt; }
  std::optional<ConnectionInfoExV2> GetConnectionInfoExV2(HubHandle&, DWORD, DWORD) override {
    return std::nullopt;
  }
  std::optional<ConnectionInfoEx> GetConnectionInfoEx(HubHandle&, DWORD) override { return std::nullopt; }
  std::optional<ConnectionInfo> GetConnectionInfo(HubHandle&, DWORD) override { return std::nullopt; }
  std::optional<std::string> GetDriverKeyName(HubHandle&, DWORD) override { return std::nullopt; }
  std::optional<std::string> GetConnectionName(HubHandle&, DWORD) override { return std::nullopt; }
};

class EmptyStorage final : public Storage {
 public:
  std::optional<StorageDeviceNumber> GetStorageDeviceNumber(const std::string&) override {
    return std::nullopt;
  }
  // No bit set, which agrees with the letter queries below: they find no drive either.
  DWORD GetLogicalDriveMask() override { return 0; }
  std::optional<StorageDeviceNumber> GetVolumeDeviceNumber(char) override { return std::nullopt; }
  std::optional<DWORD> GetVolumeDiskInstance(char) override { return std::nullopt; }
  std::optional<std::string> GetDriveRoot(char) override { return std::nullopt; }
  std::optional<bool> IsWriteProtected(char) override { return std::nullopt; }
};

EmptyTree g_emptyTree;
EmptyHubDriver g_emptyHubs;
EmptyStorage g_emptyStorage;
// Holds plain pointers and owns nothing, so an installed backend must live as long as it can be
// asked.
Backend g_backend{&g_emptyTree, &g_emptyHubs, &g_emptyStorage};

}  // namespace

// Each member is replaced on its own, so a backend may supply only some interfaces. A default
// Backend brings the empty machine back.
void SetBackend(const Backend& backend) {
  g_backend.tree = backend.tree != nullptr ? backend.tree : &g_emptyTree;
  g_backend.hubs = backend.hubs != nullptr ? backend.hubs : &g_emptyHubs;
  g_backend.storage = backend.storage != nullptr ? backend.storage : &g_emptyStorage;
  // Unlike the interfaces, start may stay null; StartBackend tests for it.
  g_backend.start = backend.start;
}

const Backend& GetBackend() { return g_backend; }

std::vector<std::string> StartBackend() {
  // An empty list means no problems, with or without a start function. Nothing here remembers an
  // earlier call, so each call runs start again.
  return g_backend.start != nullptr ? g_backend.start() : std::vector<std::string>();
}

}  // namespace kiv::platform
