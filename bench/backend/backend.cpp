#include "backend/bench_backend.h"

#include "backend/interfaces.h"

namespace kivbench {

void InstallBenchBackend() {
  static backend::BenchDeviceTree tree;
  static backend::BenchHubDriver hubs;
  static backend::BenchStorage storage;
  kiv::platform::SetBackend({&tree, &hubs, &storage});
}

}  // namespace kivbench
