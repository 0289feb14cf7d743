/*
 * Holds each lock as an open descriptor, so m_fd at -1 means no lock. Lock and TryLock both run
 * Take, which opens the file afresh and stores the descriptor only once fcntl has granted the
 * lock. Unlock, which the destructor and move assignment also use, just closes it.
 * IsLockedByAnyone asks the kernel through a descriptor of its own.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/files.h"

namespace kiv {
namespace {

struct flock WholeFile(short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // to the end, however long the file grows
  fl.l_pid = 0;  // required for open-file-description locks
  return fl;
}

}  // namespace

FileLock::~FileLock() { Unlock(); }

FileLock::FileLock(FileLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Unlock();
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

bool FileLock::Lock(const std::string& path, bool exclusive, std::string* error) {
  return Take(path, exclusive, true, error) == Result::kLocked;
}

FileLock::Result FileLock::TryLock(const std::string& path, bool exclusive, std::string* error) {
  return Take(path, exclusive, false, error);
}

FileLock::Result FileLock::Take(const std::string& path, bool exclusive, bool wait, std::string* error) {
  // A lock already held goes first: the new open would conflict with it, so turning shared into
  // exclusive on the same path would wait for itself.
  Unlock();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    if (error) *error = "cannot open " + path + ": " + ErrnoText(errno);
    return Result::kError;
  }
  struct flock fl = WholeFile(exclusive ? F_WRLCK : F_RDLCK);
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) {
      m_fd = fd;
      return Result::kLocked;
    }
    const int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    // Busy is an answer, not a failure: *error stays untouched.
    if (!wait && (err == EAGAIN || err == EACCES)) return Result::kBusy;
    if (error) *error = "cannot lock " + path + ": " + ErrnoText(err);
    return Result::kError;
  }
}

void FileLock::Unlock() {
  // Closing the only descriptor of the open file releases its lock.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

bool FileLock::IsLockedByAnyone(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // Would a write lock fit? Any holder, shared or exclusive, says no.
  struct flock fl = WholeFile(F_WRLCK);
  // F_OFD_GETLK rewrites fl with a conflicting lock, or sets l_type to F_UNLCK when none exists.
  const bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

}  // namespace kiv
