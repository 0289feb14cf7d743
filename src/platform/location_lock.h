#pragma once
// One actor per hub: an action on a hub (a command-line run, a slot's test)
// holds its hub's location for the whole action, across processes. The lock
// is on the location (the parent's device instance and the parent's port),
// not on the hub's own instance, which changes while the hub resets into ROM
// code and back; a hub off the bus for a moment stays locked.
//
// The lock files lie in the device-tree backend's lock directory, common to
// every process that sees the same devices: hub-<parent>-<port>.lock. A
// backend without one (an in-memory bench: devices of this process alone)
// gets locks kept in this process.
#include <map>
#include <string>
#include <vector>

#include "platform/file_lock.h"
#include "platform/types.h"

namespace kiv {

struct HubLocation {
  DWORD parent = 0;
  int port = 0;
  auto operator<=>(const HubLocation&) const = default;
};

// "Hub at parent 0x100 port 1 is busy (another run works on it)\n".
std::string HubBusyText(const HubLocation& where);

class LocationLock {
 public:
  enum class Result { kHeld, kBusy, kError };

  // In the backend's lock directory; the directory is made when missing.
  LocationLock();
  // In the given one; empty: this process only.
  explicit LocationLock(std::string directory);
  ~LocationLock();
  LocationLock(const LocationLock&) = delete;
  LocationLock& operator=(const LocationLock&) = delete;

  // Adds a hold on a location, exclusive for the hub acted on, shared for a
  // hub above it (whose reset would break the action). Never waits: kBusy at
  // once when another holder conflicts; kError with *error when the lock
  // file cannot be used. Holding the same location twice is refused too.
  Result Hold(const HubLocation& where, bool exclusive, std::string* error);
  // Drops every hold.
  void Release();

  // The locations some holder (another process, or another LocationLock of
  // this one) has now, in order; takes no lock.
  std::vector<HubLocation> HeldLocations() const;

  const std::string& Directory() const { return m_dir; }

 private:
  std::string m_dir;
  std::map<HubLocation, FileLock> m_files;        // with a directory
  std::map<HubLocation, bool> m_local;            // without: exclusive or not
};

}  // namespace kiv
