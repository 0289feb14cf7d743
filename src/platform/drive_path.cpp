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

}  // namespace

std::optional<std::string> TranslateDrivePath(const std::string& path) {
  if (path.empty()) return std::nullopt;
  if (!LooksLikeDrivePath(path)) return path;
  if (path.size() < 4 || !IsLetter(path[0]) || path[1] != ':' || path[2] != '\\') return std::nullopt;
  const std::string name = path.substr(3);
  if (!IsPlainName(name)) return std::nullopt;
  const char letter = static_cast<char>(path[0] & ~0x20);  // upper case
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
