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

// False when the file system has no flock: only the process mutex is left.
bool LockExclusive(int fd) {
  int rc = 0;
  while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

// Opens the log and takes its lock. A Replace in another process renames a
// new file over the name while this one waits, so the lock won may belong to
// a file no longer under the name: then the file under the name is locked
// instead, until the lock and the name agree.
int OpenLocked(const std::string& path) {
  constexpr int kReopens = 100;  // only a storm of rewrites gets here
  for (int attempt = 0;; ++attempt) {
    const int fd = OpenForAppend(path);
    if (fd < 0) return -1;
    if (!LockExclusive(fd)) return fd;
    struct stat held {};
    struct stat named {};
    if (attempt >= kReopens ||
        (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && SameFile(held, named))) {
      return fd;
    }
    ::close(fd);
  }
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
    m_fd = OpenLocked(m_path);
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
  const std::string bytes = TextModeEncode(text);
  // The new content goes to a temporary file renamed over the log, so a
  // process killed on the way leaves the old content or the new one, never an
  // empty log. No fsync: the rename is what a kill cannot tear, and a disk
  // flush per coloured line is not worth it for a log.
  RemoveStaleTemporaries(m_path);
  std::string temp;
  const int fd = CreateTemporaryBeside(m_path, &temp);
  if (fd < 0) {
    if (errno != EACCES && errno != EPERM && errno != EROFS) return false;
    // The directory refuses new files: cut and rewrite the log itself. With
    // O_APPEND the write then starts at offset 0.
    return ::ftruncate(m_fd, 0) == 0 && WriteAllBytes(m_fd, bytes);
  }
  struct stat held {};
  bool ok = ::fstat(m_fd, &held) == 0 && WriteAllBytes(fd, bytes);
  if (ok) {
    (void)!::fchown(fd, held.st_uid, held.st_gid);  // where allowed
    ok = ::fchmod(fd, held.st_mode & 07777) == 0;
  }
  if (ok) {
    RunBeforeReplaceHook(temp);
    // Only the locked file is replaced, never what else may stand under the
    // name by now.
    struct stat named {};
    ok = ::lstat(m_path.c_str(), &named) == 0 && S_ISREG(named.st_mode) && SameFile(named, held) &&
         ::rename(temp.c_str(), m_path.c_str()) == 0;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    ::close(fd);
    return false;
  }
  // The temporary's descriptor is locked since its creation and now stands
  // for the log; closing the old one lets its waiters find the file replaced
  // and queue for the new one.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags | O_APPEND);
  ::close(m_fd);
  m_fd = fd;
  return true;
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
