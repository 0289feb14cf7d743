/*
 * Keeps two runs from working on one hub by locking its location. Hold uses a lock file named
 * after the location when there is a lock directory, and otherwise tables shared by the whole
 * process; both give the same kHeld, kBusy or kError answers. Each LocationLock remembers its own
 * holds, so Release and the destructor drop just those. HeldLocations reads the same files or
 * tables back into a sorted list.
 */
#include "platform/location_lock.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/device_tree.h"
#include "platform/files.h"
#include "platform/str_format.h"

namespace kiv {
namespace {

// Parent 0x100 with port 1 gives "hub-00000100-1.lock". The zero padding gives each location a
// single spelling, which ParseFileName relies on.
std::string FileName(const HubLocation& where) {
  return StrFormat("hub-%08x-%d.lock", static_cast<unsigned>(where.parent), where.port);
}

bool ParseFileName(const char* name, HubLocation* where) {
  unsigned parent = 0;
  int port = 0;
  char tail[8] = {};
  // The tail takes five characters, one more than "lock" has, so a longer ending such as "lockx"
  // is seen and refused.
  if (std::sscanf(name, "hub-%8x-%d.%5s", &parent, &port, tail) != 3 || std::string(tail) != "lock") return false;
  // Only the form FileName writes, so a stray file never stands for a hub.
  *where = {static_cast<DWORD>(parent), port};
  // sscanf also accepts looser spellings: "hub-100-1.lock" parses as parent 0x100, port 1, but
  // FileName would write "hub-00000100-1.lock", so it is refused here.
  return FileName(*where) == name;
}

// The holds of a process without a lock directory.
struct LocalHolds {
  std::mutex lock;
  std::map<HubLocation, int> shared;
  std::map<HubLocation, bool> exclusive;
};

LocalHolds& Local() {
  static LocalHolds* const holds = new LocalHolds;  // never deleted: holders may outlive statics
  return *holds;
}

bool MakeDirectory(const std::string& dir, std::string* error) {
  if (IsDirectory(dir)) return true;
  // The umask trims the mode given to mkdir, so chmod sets the final one. mkdir makes one level
  // only: a missing parent directory ends in the error below.
  if (::mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST) {
    // Every user of the machine locks here: as /tmp, sticky and open to all.
    ::chmod(dir.c_str(), 01777);
    return true;
  }
  if (error) *error = "cannot create the lock directory " + dir + ": " + ErrnoText(errno);
  return false;
}

}  // namespace

std::string HubBusyText(const HubLocation& where) {
  return StrFormat("Hub at parent %#x port %d is busy (another run works on it)\n",
                   static_cast<unsigned>(where.parent), where.port);
}

LocationLock::LocationLock() : LocationLock(platform::GetBackend().tree->LockDirectory()) {}

LocationLock::LocationLock(std::string directory) : m_dir(std::move(directory)) {
  while (m_dir.size() > 1 && m_dir.back() == '/') m_dir.pop_back();
}

LocationLock::~LocationLock() { Release(); }

LocationLock::Result LocationLock::Hold(const HubLocation& where, bool exclusive, std::string* error) {
  // This also refuses turning a shared hold into an exclusive one; Release has to come first.
  if (m_files.count(where) != 0 || m_local.count(where) != 0) return Result::kBusy;
  if (m_dir.empty()) {
    LocalHolds& local = Local();
    std::lock_guard<std::mutex> g(local.lock);
    if (local.exclusive.count(where) != 0) return Result::kBusy;
    if (exclusive) {
      // The lookup may leave an entry with count 0 behind, which is why HeldLocations checks the
      // count and not just the key.
      if (local.shared[where] > 0) return Result::kBusy;
      local.exclusive[where] = true;
    } else {
      ++local.shared[where];
    }
    m_local[where] = exclusive;
    return Result::kHeld;
  }
  if (!MakeDirectory(m_dir, error)) return Result::kError;
  FileLock file;
  switch (file.TryLock(m_dir + "/" + FileName(where), exclusive, error)) {
    case FileLock::Result::kLocked:
      // The lock moves into the map and lasts until Release clears it.
      m_files.emplace(where, std::move(file));
      return Result::kHeld;
    case FileLock::Result::kBusy:
      return Result::kBusy;
    case FileLock::Result::kError:
      break;
  }
  return Result::kError;
}

void LocationLock::Release() {
  m_files.clear();
  if (m_local.empty()) return;
  LocalHolds& local = Local();
  std::lock_guard<std::mutex> g(local.lock);
  for (const auto& [where, exclusive] : m_local) {
    if (exclusive) {
      // With two shared holders the first Release takes the count from 2 to 1 and the location
      // stays held; the second reaches 0 and erases it.
      local.exclusive.erase(where);
    } else if (--local.shared[where] <= 0) {
      local.shared.erase(where);
    }
  }
  m_local.clear();
}

std::vector<HubLocation> LocationLock::HeldLocations() const {
  std::vector<HubLocation> held;
  if (m_dir.empty()) {
    LocalHolds& local = Local();
    std::lock_guard<std::mutex> g(local.lock);
    for (const auto& entry : local.exclusive) held.push_back(entry.first);
    for (const auto& [where, count] : local.shared) {
      if (count > 0 && local.exclusive.count(where) == 0) held.push_back(where);
    }
  } else if (DIR* d = ::opendir(m_dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      HubLocation where;
      if (ParseFileName(e->d_name, &where) && FileLock::IsLockedByAnyone(m_dir + "/" + e->d_name)) {
        held.push_back(where);
      }
    }
    ::closedir(d);
  }
  // readdir gives no fixed order; this sorts by parent, then port.
  std::sort(held.begin(), held.end());
  return held;
}

}  // namespace kiv
