#pragma once
// File primitives of the platform layer: whole-file reads, atomic replacement,
// the emulation of the text mode in which the settings and log files are
// written and read, and the directory of the running executable.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct stat;

namespace kiv {

// Directory of the running executable, ending with '/'. Tests may override it
// in-process; there is deliberately no environment variable for it, so outside
// input cannot change which config.ini or libraries are used.
std::string ExeDir();
void SetExeDirForTest(const std::string& dir);  // empty: back to the real one

// Text mode as the settings and log formats count bytes: on write every LF
// becomes CR LF; on read CR LF becomes LF and a 0x1A byte ends the text.
std::string TextModeEncode(std::string_view text);
std::string TextModeDecode(std::string_view bytes);

// Every read and write below takes only regular files (a symbolic link is
// followed to its target). The name is opened without blocking and the
// descriptor checked with fstat, so a FIFO never hangs the program, a device
// is never read or written, and a file that changes between a check and the
// open cannot slip in. Reads are bounded in size.

enum class FileErrorKind {
  kNone,
  kMissing,     // nothing under the name (or a directory on the way is missing)
  kNotRegular,  // a directory, FIFO, device, socket, or a link to one or to nothing
  kTooLarge,    // more bytes than the reader takes
  kFailed,      // any other failure of the system
};

struct FileError {
  FileErrorKind kind = FileErrorKind::kNone;
  std::string text;  // a readable reason, e.g. "a FIFO, not a regular file"
};

// Opens a regular file with the access flags of open(2) (O_RDONLY, O_WRONLY or
// O_RDWR, optionally O_APPEND, O_CREAT, O_TRUNC); close-on-exec, never a
// controlling terminal. O_CREAT never follows a link to a missing file, and
// O_TRUNC cuts the file only once it is known to be regular. -1 on failure.
int OpenRegularFile(const std::string& path, int flags, FileError* error = nullptr);

// The whole content of a regular file of at most maxBytes bytes (read to its
// end, so files whose size the system does not know, as in /proc, work too).
std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t maxBytes,
                                           FileError* error = nullptr);

// ReadRegularFile with a bound meant for files no one writes by hand at that size.
inline constexpr std::size_t kWholeFileLimit = std::size_t{64} << 20;
std::optional<std::string> ReadWholeFile(const std::string& path);

// Reads exactly size bytes from the start of a regular file; false on a short
// file.
bool ReadFilePrefix(const std::string& path, void* buf, std::size_t size);

std::optional<std::uint64_t> FileSize(const std::string& path);
bool IsRegularFile(const std::string& path);
bool IsDirectory(const std::string& path);
bool PathExists(const std::string& path);
// Why the existing regular file at path may not be written, as a site makes a
// file read-only on purpose: no write bit at all ("read-only (mode 0444)"),
// no write permission for this user, or a read-only file system. Nothing for
// a writable file, a missing one or anything but a regular file.
std::optional<std::string> WriteProtection(const std::string& path);

// Replaces the file through a temporary file in the same directory, fsync and
// rename, so a crash never leaves a half-written file. Keeps the mode (and,
// where allowed, the owner and group) of an existing file; one without any
// write permission bit is not replaced and fails the write. Writes through a symbolic
// link to its regular target; anything but a regular file under the name (a
// link to a device, FIFO, directory, socket or to nothing included) is never
// replaced and fails the write. Temporaries that a killed writer left beside
// the file are removed first (see RemoveStaleTemporaries). When the directory
// refuses the temporary file, falls back to rewriting a regular file in place.
// On failure returns false and sets *error to a readable reason.
bool WriteFileAtomic(const std::string& path, std::string_view bytes, std::string* error);

// Writes a regular file in place (create or truncate); false with *error on
// failure.
bool WriteFileInPlace(const std::string& path, std::string_view bytes, std::string* error);

// A new temporary file beside target, named <target>.tmpXXXXXX, open for
// reading and writing and flock-ed for as long as the descriptor stays open:
// the lock tells other writers that it is in use. *tempPath gets its name.
// Returns -1 with errno set on failure.
int CreateTemporaryBeside(const std::string& target, std::string* tempPath);

// Removes what writers killed between creating and renaming a temporary left
// beside target: regular files named exactly <target>.tmpXXXXXX (six letters
// or digits) that no process holds locked. A live writer's temporary stays.
void RemoveStaleTemporaries(const std::string& target);

// Test hook: called with the temporary file's name once it holds the whole
// content, just before it replaces its target (WriteFileAtomic and the shared
// log's Replace), so a test can stop a process at that point. nullptr: none.
using BeforeReplaceHook = void (*)(const char* tempPath);
void SetBeforeReplaceHookForTest(BeforeReplaceHook hook);
void RunBeforeReplaceHook(const std::string& tempPath);

// The first entry, in byte order of names, matching a name that may hold the
// wildcards '*' and '?' in its last component ("." and ".." never match).
// Returns the full path of the match.
std::optional<std::string> FindFirstMatch(const std::string& pattern);

// Absolute form of a path relative to the current directory.
std::string AbsolutePath(const std::string& path);

// Writes every byte to a blocking descriptor, retrying after signals; false
// on an error or a write that takes nothing.
bool WriteAllBytes(int fd, std::string_view bytes);

std::string ErrnoText(int err);

// Whether two stat results describe one file (the same device and inode).
bool SameFile(const struct stat& a, const struct stat& b);

}  // namespace kiv
