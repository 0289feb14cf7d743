#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/files.h"

namespace kiv {
namespace {

// O_NONBLOCK only for the open itself: a FIFO planted under the log's name
// must not hang the writer until some reader appears.
int OpenForAppend(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
                        0644);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

void LockExclusive(int fd) {
  // A failure (a file system without flock) leaves only the process mutex.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

bool WriteAllBytes(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

SharedLogFile::SharedLogFile(std::string path) : m_path(std::move(path)) {}

SharedLogFile::~SharedLogFile() {
  if (m_fd >= 0) ::close(m_fd);
}

bool SharedLogFile::HeldHere() const { return m_owner.load() == std::this_thread::get_id(); }

void SharedLogFile::Lock() {
  m_mutex.lock();
  if (m_depth++ == 0) {
    m_owner.store(std::this_thread::get_id());
    m_fd = OpenForAppend(m_path);
    if (m_fd >= 0) LockExclusive(m_fd);
  }
}

void SharedLogFile::Unlock() {
  if (!HeldHere()) return;
  if (--m_depth == 0) {
    // Closing the descriptor releases the flock.
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_owner.store(std::thread::id());
  }
  m_mutex.unlock();
}

bool SharedLogFile::Append(std::string_view text) {
  if (!HeldHere() || m_fd < 0) return false;
  return WriteAllBytes(m_fd, TextModeEncode(text));
}

bool SharedLogFile::Replace(std::string_view text) {
  if (!HeldHere() || m_fd < 0) return false;
  // Cut only now that the lock is held; with O_APPEND the write then starts
  // at offset 0.
  if (::ftruncate(m_fd, 0) != 0) return false;
  return WriteAllBytes(m_fd, TextModeEncode(text));
}

bool SharedLogFile::AppendLocked(std::string_view text) {
  Lock();
  const bool ok = Append(text);
  Unlock();
  return ok;
}

bool SharedLogFile::ReplaceLocked(std::string_view text) {
  Lock();
  const bool ok = Replace(text);
  Unlock();
  return ok;
}

}  // namespace kiv
