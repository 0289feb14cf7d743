/*
 * Reads, writes and finds files while insisting on regular ones. Reads and in-place writes pass
 * through OpenRegularFile, which opens without blocking, checks the type on the descriptor and
 * only then truncates. WriteFileAtomic fills a temporary beside the target, syncs it and renames
 * it over the name, falling back to WriteFileInPlace when the directory refuses new files. An
 * flock held on the temporary until the rename tells RemoveStaleTemporaries that its writer is
 * alive. Process-wide state includes the test override of the program directory, under a mutex,
 * and an atomic hook pointer.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/str_format.h"

namespace kiv {
namespace {

std::mutex g_exeDirLock;
std::string g_exeDirOverride;

std::string RealExeDir() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  std::string path(buf, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  return path.substr(0, slash + 1);
}


// '*' stands for any run, even an empty one, and '?' for one character. On a mismatch only the
// latest '*' is retried, taking one character more: "a*b" on "acab" first gives '*' nothing and
// fails on 'c', then gives it "c" and fails on 'a', then "ca", after which 'b' matches and both
// strings end.
bool WildcardMatch(const char* pat, const char* name) {
  // Iterative '*' / '?' matcher with single backtracking point.
  const char* starPat = nullptr;
  const char* starName = nullptr;
  while (*name != '\0') {
    if (*pat == '?' || *pat == *name) {
      ++pat;
      ++name;
    } else if (*pat == '*') {
      starPat = pat++;
      starName = name;
    } else if (starPat != nullptr) {
      pat = starPat + 1;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (*pat == '*') ++pat;
  return *pat == '\0';
}

std::atomic<BeforeReplaceHook> g_beforeReplace{nullptr};

const char* TypeName(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "an unknown kind of file";
}

std::string LinkText(const std::string& path) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("?");
}

bool IsSymlink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// What stands under the name instead of a regular file; st is what the name
// leads to.
std::string DescribeNotRegular(const std::string& path, const struct stat& st) {
  const std::string what = std::string(TypeName(st.st_mode)) + ", not a regular file";
  if (!IsSymlink(path)) return what;
  char buf[PATH_MAX];
  const std::string target = ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : LinkText(path);
  return "it links to " + target + ", " + what;
}

std::string DanglingLinkText(const std::string& path) {
  return "it is a symbolic link to " + LinkText(path) + ", which does not exist";
}

void SetError(FileError* error, FileErrorKind kind, std::string text) {
  if (error == nullptr) return;
  error->kind = kind;
  error->text = std::move(text);
}

// Only whole multiples get a larger unit, so the figure is exact: 2097152 gives "2 MiB", 2048
// gives "2 KiB", but 1536 stays "1536 bytes".
std::string SizeText(std::size_t bytes) {
  if (bytes != 0 && bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes != 0 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// <base>.tmpXXXXXX with the six letters or digits mkstemp puts there.
bool IsTemporaryName(const std::string& name, const std::string& base) {
  // For base "a.ini", "a.ini.tmpx7Kq2Z" passes, while "a.ini.tmp" and "a.ini.tmpx7Kq2Z.bak" fail
  // on length.
  const std::string prefix = base + ".tmp";
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

// "/a" splits into "/" and "a", "d/a" into "d" and "a", a bare "a" into "." and "a"; a trailing
// slash leaves the base empty.
void SplitPath(const std::string& path, std::string* dir, std::string* base) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *dir = ".";
    *base = path;
  } else {
    *dir = path.substr(0, slash == 0 ? 1 : slash);
    *base = path.substr(slash + 1);
  }
}

}  // namespace

std::string ExeDir() {
  {
    std::lock_guard<std::mutex> g(g_exeDirLock);
    if (!g_exeDirOverride.empty()) return g_exeDirOverride;
  }
  static const std::string real = RealExeDir();
  return real;
}

void SetExeDirForTest(const std::string& dir) {
  std::lock_guard<std::mutex> g(g_exeDirLock);
  g_exeDirOverride = dir;
  if (!g_exeDirOverride.empty() && g_exeDirOverride.back() != '/') g_exeDirOverride += '/';
}

std::string TextModeEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Text ends at the first 0x1A byte. Only a '\r' directly before '\n' is dropped: "a\r\r\nb" gives
// "a\r\nb", and a lone or final '\r' stays, so this undoes TextModeEncode for text without 0x1A.
std::string TextModeDecode(std::string_view bytes) {
  const size_t eof = bytes.find('\x1a');
  if (eof != std::string_view::npos) bytes = bytes.substr(0, eof);
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    out += bytes[i];
  }
  return out;
}

// Returns a descriptor that the caller closes, or -1 with errno set. O_CREAT and O_TRUNC are
// carried out here as separate steps; flags other than these, the access mode and O_APPEND are
// ignored. On success the error kind is kNone.
int OpenRegularFile(const std::string& path, int flags, FileError* error) {
  SetError(error, FileErrorKind::kNone, std::string());
  if (path.empty()) {
    SetError(error, FileErrorKind::kMissing, "no file name");
    errno = ENOENT;
    return -1;
  }
  // O_NONBLOCK for the open only: a FIFO must not wait for its other end.
  const int base = (flags & (O_ACCMODE | O_APPEND)) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = ::open(path.c_str(), base);
  if (fd < 0 && errno == ENOENT && (flags & O_CREAT) != 0) {
    // O_EXCL never follows a symbolic link: a link to a missing file is not
    // a way to create files elsewhere.
    fd = ::open(path.c_str(), base | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), base);  // created meanwhile, or a link
  }
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    // A dangling link ends in ENOENT too: O_EXCL refuses it with EEXIST, and the plain reopen
    // finds no target.
    if (err == ENOENT && IsSymlink(path)) {
      SetError(error, FileErrorKind::kNotRegular, DanglingLinkText(path));
    } else if (err == ENOENT) {
      SetError(error, FileErrorKind::kMissing, ErrnoText(err));
    } else if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      // The open can fail because of the type itself: a directory asked for writing gives EISDIR,
      // a FIFO without a reader ENXIO.
      SetError(error, FileErrorKind::kNotRegular, DescribeNotRegular(path, st));
    } else {
      SetError(error, FileErrorKind::kFailed, ErrnoText(err));
    }
    errno = err;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    SetError(error, FileErrorKind::kFailed, ErrnoText(err));
    errno = err;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    SetError(error, FileErrorKind::kNotRegular, DescribeNotRegular(path, st));
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  if ((flags & O_TRUNC) != 0 && ::ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    SetError(error, FileErrorKind::kFailed, ErrnoText(err));
    errno = err;
    return -1;
  }
  return fd;
}

// maxBytes is inclusive. The fstat check spares reading a file already known to be too big; the
// loop enforces the bound.
std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t maxBytes, FileError* error) {
  const int fd = OpenRegularFile(path, O_RDONLY, error);
  if (fd < 0) return std::nullopt;
  const std::string tooLarge = "larger than " + SizeText(maxBytes);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    SetError(error, FileErrorKind::kTooLarge, tooLarge);
    return std::nullopt;
  }
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    // The size may grow after the fstat, or be unknown (as in /proc): the
    // bound holds for what is read.
    const size_t room = maxBytes - out.size();
    // Asking for one byte past the room tells a full file from an oversized one: with maxBytes 10
    // and 10 bytes read, room is 0 and one more byte is asked for; 0 read means the file fits, 1
    // means it is too large.
    const ssize_t n = ::read(fd, buf, room >= sizeof buf ? sizeof buf : room + 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      SetError(error, FileErrorKind::kFailed, ErrnoText(err));
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > maxBytes) {
      ::close(fd);
      SetError(error, FileErrorKind::kTooLarge, tooLarge);
      return std::nullopt;
    }
  }
  ::close(fd);
  return out;
}

std::optional<std::string> ReadWholeFile(const std::string& path) { return ReadRegularFile(path, kWholeFileLimit); }

// A shorter file or a failing read gives false, with buf possibly filled in part; size 0 succeeds
// for any regular file that opens.
bool ReadFilePrefix(const std::string& path, void* buf, std::size_t size) {
  const int fd = OpenRegularFile(path, O_RDONLY);
  if (fd < 0) return false;
  auto* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return done == size;
}

std::optional<std::uint64_t> FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat makes a dangling link count as existing, unlike in the checks that use stat.
bool PathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Tells why the file cannot be written; nullopt when it can, and also when it is missing, not
// regular or access fails for another reason.
std::optional<std::string> WriteProtection(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const unsigned mode = static_cast<unsigned>(st.st_mode & 07777);
  // Checked before access, which lets root write whatever the mode: 0444 & 0222 is 0, so root is
  // told read-only as well.
  if ((mode & 0222) == 0) return StrFormat("read-only (mode %04o)", mode);
  if (::access(path.c_str(), W_OK) == 0) return std::nullopt;
  if (errno == EROFS) return std::string("on a read-only file system");
  if (errno == EACCES) return StrFormat("not writable for this user (mode %04o)", mode);
  return std::nullopt;
}

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be buf.
  return ::strerror_r(err, buf, sizeof buf);
}

// The same inode is emptied and refilled, so owner, mode and hard links stay, but a failure midway
// leaves the new bytes incomplete.
bool WriteFileInPlace(const std::string& path, std::string_view bytes, std::string* error) {
  FileError why;
  const int fd = OpenRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC, &why);
  if (fd < 0) {
    if (error) *error = why.text;
    return false;
  }
  bool ok = WriteAllBytes(fd, bytes) && ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok && error) *error = ErrnoText(err);
  return ok;
}

void SetBeforeReplaceHookForTest(BeforeReplaceHook hook) { g_beforeReplace.store(hook); }

void RunBeforeReplaceHook(const std::string& tempPath) {
  if (const BeforeReplaceHook hook = g_beforeReplace.load()) hook(tempPath.c_str());
}

// Returns a descriptor meant to hold an exclusive flock, with the name in *tempPath. The caller
// must keep it open until the name is renamed or removed, because closing it lets
// RemoveStaleTemporaries take the file.
int CreateTemporaryBeside(const std::string& target, std::string* tempPath) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string tmpl = target + ".tmpXXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    // Waits only while a cleaner that saw the new name checks it; a file
    // system without flock leaves the temporary unmarked, and such files are
    // never removed as stale either.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat own {};
    struct stat named {};
    // A cleaner may have unlinked the file between its creation and the lock. The name then leads
    // nowhere or to another inode, and the descriptor to a file that this name no longer reaches.
    if (::fstat(fd, &own) == 0 && ::lstat(name.data(), &named) == 0 && SameFile(own, named)) {
      *tempPath = name.data();
      return fd;
    }
    ::close(fd);  // taken for stale before it was marked: another name
  }
  errno = EAGAIN;
  return -1;
}

void RemoveStaleTemporaries(const std::string& target) {
  std::string dir;
  std::string base;
  SplitPath(target, &dir, &base);
  if (base.empty()) return;
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* d = ::fdopendir(dfd);
  if (d == nullptr) {
    ::close(dfd);
    return;
  }
  while (dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (!IsTemporaryName(name, base)) continue;
    struct stat named {};
    if (::fstatat(dfd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) continue;
    const int fd = ::openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    // Unlocked means no live writer holds it: its writer died before the
    // rename (a lock dies with its process).
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && SameFile(opened, named) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // The lock may have come just after a writer renamed its temporary away and closed it, so
      // the name must still lead to the locked inode before it is unlinked.
      struct stat again {};
      if (::fstatat(dfd, name, &again, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(again, opened)) {
        (void)::unlinkat(dfd, name, 0);
      }
    }
    ::close(fd);
  }
  ::closedir(d);
}

// Until the rename, readers of the path see the old content, afterwards the new, except in the
// fallback to WriteFileInPlace. A failure before the rename removes the temporary.
bool WriteFileAtomic(const std::string& path, std::string_view bytes, std::string* error) {
  const auto fail = [error](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  // A symbolic link is written through to its target, which must be a
  // regular file; the link itself stays.
  std::string target = path;
  if (IsSymlink(path)) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr) {
      return fail(errno == ENOENT ? DanglingLinkText(path) : ErrnoText(errno));
    }
    target = buf;
  }
  std::string dir;
  std::string base;
  SplitPath(target, &dir, &base);

  struct stat st {};
  bool existed = false;
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return fail(DescribeNotRegular(path, st));
    existed = true;
  } else if (errno != ENOENT) {
    return fail(ErrnoText(errno));
  }
  // A file that nobody may write is protected, whoever runs the program:
  // the rename would replace it whatever its mode says.
  if (existed && (st.st_mode & 0222) == 0) {
    return fail(StrFormat("read-only (mode %04o): it is left as it is", static_cast<unsigned>(st.st_mode & 07777)));
  }
  mode_t mode = 0;
  if (existed) {
    mode = st.st_mode & 07777;
  } else {
    // The mask can be read only by setting it, so it is put back at once. With 022 a new file gets
    // 0666 & ~022 = 0644; mkostemp alone would leave 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }

  RemoveStaleTemporaries(target);
  std::string temp;
  const int fd = CreateTemporaryBeside(target, &temp);
  if (fd < 0) {
    const int err = errno;
    if (err == EACCES || err == EPERM || err == EROFS) {
      // The directory refuses new files; the file itself may still be writable.
      return WriteFileInPlace(target, bytes, error);
    }
    return fail(ErrnoText(err));
  }
  bool ok = WriteAllBytes(fd, bytes);
  if (ok && existed) (void)!::fchown(fd, st.st_uid, st.st_gid);  // where allowed
  // fchmod follows fchown because a change of owner can clear the set-user-ID and set-group-ID
  // bits. fsync precedes the rename so that after a crash the name does not lead to data that
  // never reached the disk.
  ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  int err = errno;
  if (ok) {
    RunBeforeReplaceHook(temp);
    // The rename replaces whatever stands under the name by now: only a
    // regular file may be replaced.
    struct stat now {};
    // A name that has vanished meanwhile is no obstacle: the rename creates it.
    if (::lstat(target.c_str(), &now) == 0 && !S_ISREG(now.st_mode)) {
      ::unlink(temp.c_str());
      ::close(fd);
      return fail(DescribeNotRegular(target, now));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
      ok = false;
      err = errno;
    }
  }
  if (!ok) {
    ::unlink(temp.c_str());
    ::close(fd);
    return fail(ErrnoText(err));
  }
  ::close(fd);  // only now: until the rename the lock marks the temporary as in use
  // The rename changes an entry in the directory, so the directory is synced as well to make it
  // last through a crash. A failure here is ignored: the new content already stands under the
  // name.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

// Works on the text alone: in "/w", "./a" gives "/w/a" but "../a" gives "/w/../a", and links are
// not resolved. When getcwd fails, the relative path comes back as it was.
std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return path;
  std::string cwd = buf;
  if (cwd.back() != '/') cwd += '/';
  if (path.rfind("./", 0) == 0) return cwd + path.substr(2);
  return cwd + path;
}

// Wildcards count only in the last component; the directory part is taken literally. nullopt
// covers an empty name, a directory that cannot be opened and no match.
std::optional<std::string> FindFirstMatch(const std::string& pattern) {
  const size_t slash = pattern.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  // Taken literally it would demand a dot and miss a name such as "README".
  if (name == "*.*") name = "*";  // the old platform's spelling of "every name"

  if (name.find_first_of("*?") == std::string::npos) {
    if (name == "." || name == "..") return std::nullopt;
    if (!PathExists(pattern)) return std::nullopt;
    return AbsolutePath(pattern);
  }

  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> hits;
  while (dirent* e = ::readdir(d)) {
    const std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    if (WildcardMatch(name.c_str(), entry.c_str())) hits.push_back(entry);
  }
  ::closedir(d);
  if (hits.empty()) return std::nullopt;
  // readdir promises no order; sorting by bytes makes the same match win each time.
  std::sort(hits.begin(), hits.end());
  return AbsolutePath(dir + hits.front());
}

// write may take fewer bytes than offered, so the rest is offered again from done; 0 written
// counts as failure, or the loop might never end.
bool WriteAllBytes(int fd, std::string_view bytes) {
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

// An inode number is unique only within its device, so both must agree.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace kiv
