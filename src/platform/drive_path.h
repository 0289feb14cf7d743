#pragma once
// Drive-letter paths of the platform file layer. The program writes files as
// "X:\name" on the drive root of a disk; here that form (and only that form)
// maps to the native directory standing for the drive's root.
#include <cstdio>
#include <optional>
#include <string>

namespace kiv::platform {

// "X:\name" -> the drive root of X + name, where name is a plain file name
// (not empty, no '/', '\' or ".."); the letter may be either case. Any other
// path that looks like a drive path ("X:", "X:/a", "X:\a\b", "XY:\a"), the
// empty path and a drive that does not exist give nullopt. Native paths
// (relative or starting with '/') come back unchanged.
std::optional<std::string> TranslateDrivePath(const std::string& path);

// fopen of the translated path, for a regular file only (a FIFO, device or
// directory under the name gives nullptr and is never opened for use);
// nullptr with errno ENOENT when the path is refused or names no drive, and
// with EROFS when a mode that writes names a write-protected drive.
FILE* OpenFile(const std::string& path, const char* mode);

}  // namespace kiv::platform
