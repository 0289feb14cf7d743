// CPU cost of one discovery pass over the 32 hub halves of bench32: the
// coordinator runs one every 150 ms poll, so a pass should stay far below it.
#include <benchmark/benchmark.h>

#include <string>

#include "access/devfind.h"
#include "access/hublibexternaluse.h"
#include "backend/bench_backend.h"
#include "model/bench.h"
#include "platform/files.h"
#include "support/build_paths.h"
#include "support/preset_path.h"

namespace {

void BM_DetectHubsBench32(benchmark::State& state) {
  std::string error;
  if (!kivbench::Bench::UseMemory(kiv::test::PresetPath("bench32"), &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  kivbench::InstallBenchBackend();
  kiv::SetExeDirForTest(std::string(KIV_BIN_DIR) + "/");
  CHubLibLoader lib;
  lib.LoadZelHubLib();
  lib.LoadProcs();
  kiv::SetExeDirForTest(std::string());
  g_pHubLib = &lib;
  CDevFind find;
  size_t hubs = 0;
  for (auto _ : state) {
    find.DetectHubs();
    hubs = find.m_vecHubDevs.size();
    benchmark::DoNotOptimize(hubs);
  }
  state.counters["root_halves"] = static_cast<double>(hubs);
  g_pHubLib = nullptr;
  lib.FreeLib();
}
BENCHMARK(BM_DetectHubsBench32)->Unit(benchmark::kMicrosecond);

}  // namespace
