#include "backend/bench_backend.h"

#include <mutex>
#include <string>
#include <vector>

#include "backend/interfaces.h"
#include "model/bench.h"

namespace kivbench {
namespace {

std::mutex g_startLock;
std::vector<std::string>* g_startLines = nullptr;

void CollectStartLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_startLock);
  if (g_startLines != nullptr) g_startLines->push_back(line);
}

// Opens the process's bench (the file of $KIV_BENCH_DIR or of the program's
// bench folder) unless a bench was chosen already. What the opening reports
// comes back for the operator instead of going to stderr alone: without the
// file every call sees an empty machine until the program starts again.
std::vector<std::string> StartBench() {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(g_startLock);
    g_startLines = &lines;
  }
  const Bench::Reporter previous = Bench::SetReporter(CollectStartLine);
  Bench::Get();
  Bench::SetReporter(previous);
  std::lock_guard<std::mutex> lock(g_startLock);
  g_startLines = nullptr;
  std::vector<std::string> problems;
  for (const std::string& line : lines) {
    problems.push_back("The device bench did not open: " + line +
                       "\nNo hub is seen until the program starts again with its bench in place (kiv-bench init "
                       "makes one).");
  }
  return problems;
}

}  // namespace

void InstallBenchBackend() {
  static backend::BenchDeviceTree tree;
  static backend::BenchHubDriver hubs;
  static backend::BenchStorage storage;
  kiv::platform::SetBackend({&tree, &hubs, &storage, &StartBench});
}

}  // namespace kivbench
