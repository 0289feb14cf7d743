#pragma once
// Exclusive and shared locks on lock files, across processes and between
// threads of one process alike: each FileLock opens the file for itself and
// locks that open file (an open-file-description lock), so two FileLock
// objects conflict even in one thread. The kernel drops a lock when its
// holder dies, so a crashed run never leaves a hub or config.ini locked.
//
// Lock files are never removed: removing one while another process opens it
// would let two holders lock two different files of the same name.
#include <string>

namespace kiv {

class FileLock {
 public:
  enum class Result { kLocked, kBusy, kError };

  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Creates the file when missing and locks it, waiting for other holders.
  // false with *error when the file cannot be opened or locked.
  bool Lock(const std::string& path, bool exclusive, std::string* error);
  // The same without waiting: kBusy at once when another holder conflicts.
  Result TryLock(const std::string& path, bool exclusive, std::string* error);
  void Unlock();
  bool Locked() const { return m_fd >= 0; }

  // True when some holder (another process, or another FileLock of this
  // one) has a lock on the file now; takes no lock, so it never makes a
  // holder-to-be fail. False for a missing file.
  static bool IsLockedByAnyone(const std::string& path);

 private:
  Result Take(const std::string& path, bool exclusive, bool wait, std::string* error);
  int m_fd = -1;
};

}  // namespace kiv
