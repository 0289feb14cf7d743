#pragma once
// What the end-to-end suites need to run the real kiv_tool on a bench of
// their own: a copy of the program directory (so config.ini and the libraries
// beside the executable belong to the run) and an environment without the
// variables that steer the program or the bench.
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "support/child_process.h"

namespace kiv::test {

// The run-time files of the program directory (the executable, the stand-in
// libraries and the bench model) into to; hard links where the file system
// allows, as the copy never changes a file in place.
inline void CopyProgramDir(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    const std::string name = entry.path().filename().string();
    const bool wanted = name == "kiv_tool" || name.ends_with(".dll") || name.find(".so") != std::string::npos;
    if (!wanted || !entry.is_regular_file()) continue;
    const fs::path target = fs::path(to) / name;
    std::error_code ec;
    fs::create_hard_link(entry.path(), target, ec);
    if (ec) fs::copy_file(entry.path(), target);
  }
}

// This process's environment without the variables that steer the program
// or the bench, plus the given ones.
inline std::vector<std::string> ToolEnvironment(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> overlay;
  for (const char* dropped :
       {"KIV_TRACE", "KIV_TIME_SCALE", "KIV_BENCH_DIR", "KIV_BENCH_CALLLOG", "KIV_COM_DIR", "TERM", "DISPLAY",
        "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    overlay[dropped] = "";
  }
  for (const auto& [key, value] : env) overlay[key] = value;
  return OverlayEnvironment(overlay);
}

}  // namespace kiv::test
