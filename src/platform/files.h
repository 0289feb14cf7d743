#pragma once
// File primitives of the platform layer: whole-file reads, atomic replacement,
// the emulation of the text mode in which the settings and log files are
// written and read, and the directory of the running executable.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

std::optional<std::string> ReadWholeFile(const std::string& path);

// Reads exactly size bytes from the start of the file; false on a short file.
bool ReadFilePrefix(const std::string& path, void* buf, std::size_t size);

std::optional<std::uint64_t> FileSize(const std::string& path);
bool IsRegularFile(const std::string& path);
bool IsDirectory(const std::string& path);
bool PathExists(const std::string& path);

// Replaces the file through a temporary file in the same directory, fsync and
// rename, so a crash never leaves a half-written file. Keeps the mode of an
// existing file and writes through a symbolic link to its target. When the
// directory refuses the temporary file, falls back to rewriting in place.
// On failure returns false and sets *error to a readable reason.
bool WriteFileAtomic(const std::string& path, std::string_view bytes, std::string* error);

// Writes the file in place (create or truncate); false with *error on failure.
bool WriteFileInPlace(const std::string& path, std::string_view bytes, std::string* error);

// The first entry, in byte order of names, matching a name that may hold the
// wildcards '*' and '?' in its last component ("." and ".." never match).
// Returns the full path of the match.
std::optional<std::string> FindFirstMatch(const std::string& pattern);

// Absolute form of a path relative to the current directory.
std::string AbsolutePath(const std::string& path);

// Sets the owner-write bit when it is clear and the file belongs to us.
// Returns false when the file stays read-only for us.
bool MakeWritableByOwner(const std::string& path);

std::string ErrnoText(int err);

}  // namespace kiv
