#include "platform/drive_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/device_tree.h"
#include "platform/files.h"

namespace kiv::platform {
namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Drive forms hold a colon as their second character or a ":\" anywhere;
// a native Linux file name with a colon there is not worth the ambiguity.
bool LooksLikeDrivePath(const std::string& path) {
  return (path.size() >= 2 && path[1] == ':') || path.find(":\\") != std::string::npos;
}

bool IsPlainName(const std::string& name) {
  if (name.empty() || name == ".") return false;
  if (name.find("..") != std::string::npos) return false;
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The drive letter (upper case) of an "X:\\name" path; 0 for a native path;
// nullopt for a path that looks like a drive path but is not of that form.
std::optional<char> DriveOf(const std::string& path) {
  if (path.empty()) return std::nullopt;
  if (!LooksLikeDrivePath(path)) return '\0';
  if (path.size() < 4 || !IsLetter(path[0]) || path[1] != ':' || path[2] != '\\') return std::nullopt;
  if (!IsPlainName(path.substr(3))) return std::nullopt;
  return static_cast<char>(path[0] & ~0x20);
}

}  // namespace

std::optional<std::string> TranslateDrivePath(const std::string& path) {
  const std::optional<char> drive = DriveOf(path);
  if (!drive) return std::nullopt;
  if (*drive == '\0') return path;
  const std::string name = path.substr(3);
  const char letter = *drive;
  std::optional<std::string> root = GetBackend().storage->GetDriveRoot(letter);
  if (!root || root->empty()) return std::nullopt;
  if (root->back() != '/') root->push_back('/');
  return *root + name;
}

FILE* OpenFile(const std::string& path, const char* mode) {
  const std::optional<std::string> native = TranslateDrivePath(path);
  if (!native || mode == nullptr) {
    errno = ENOENT;
    return nullptr;
  }
  // fopen's modes, on a descriptor that only a regular file gives.
  const bool update = std::strchr(mode, '+') != nullptr;
  int flags = 0;
  switch (mode[0]) {
    case 'r':
      flags = update ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  // A write-protected medium refuses every open that could write, as the
  // storage stack does; a drive whose state cannot be told counts as one.
  const char drive = DriveOf(path).value_or('\0');
  if (drive != '\0' && (flags & O_ACCMODE) != O_RDONLY &&
      GetBackend().storage->IsWriteProtected(drive).value_or(true)) {
    errno = EROFS;
    return nullptr;
  }
  const int fd = kiv::OpenRegularFile(*native, flags);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) {
    const int err = errno;
    ::close(fd);
    errno = err;
  }
  return file;
}

}  // namespace kiv::platform
