#pragma once
// Test helper: the path of a bench preset kept in the repository
// (bench/presets/<name>.toml).
#include <string>
#include <string_view>

#include "support/build_paths.h"

namespace kiv::test {

inline std::string PresetPath(std::string_view name) {
  return std::string(KIV_PRESET_DIR) + "/" + std::string(name) + ".toml";
}

}  // namespace kiv::test
