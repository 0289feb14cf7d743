#include "platform/drive_path.h"

#include <cerrno>

#include "platform/device_tree.h"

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
  if (!native) {
    errno = ENOENT;
    return nullptr;
  }
  return std::fopen(native->c_str(), mode);
}

}  // namespace kiv::platform
