// The cost of one discovery-like sweep through QkHubLib.dll over the 32 hub
// halves of bench32: Open, Speed, GetLocation, VdCmdEnable, ReadMem of the
// address byte and Close for each, and the Open that ends the scan. Reported
// per library call; the target is 2 us or less in an optimised build.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "../bench/maker_libs.h"
#include "model/bench.h"
#include "platform/clock.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"

namespace {

const std::string kPreset = KIV_PRESET_DIR + "/bench32.toml";

// One sweep; returns the number of library calls it made.
long Sweep(const kiv::test::HubLibrary& hub) {
  long calls = 0;
  for (int i = 0;; ++i) {
    const DWORD h = hub.QvHub_Open(&i);
    ++calls;
    if (h == 0) break;
    int code = 0;
    int port = 0;
    int parent = 0;
    BYTE addr = 0;
    benchmark::DoNotOptimize(hub.QvHub_Speed(h, &code));
    benchmark::DoNotOptimize(hub.QvHub_GetLocation(h, &port, &parent));
    benchmark::DoNotOptimize(hub.QvHub_VdCmdEnable(h, 1));
    benchmark::DoNotOptimize(hub.QvHub_ReadMem(h, 0xE052, &addr, 1));
    hub.QvHub_Close(h);
    calls += 5;
  }
  return calls;
}

void RunSweeps(benchmark::State& state) {
  const kiv::test::HubLibrary hub(KIV_BIN_DIR + "/QkHubLib.dll");
  if (!hub.Loaded()) {
    state.SkipWithError(hub.Error().c_str());
    return;
  }
  long calls = Sweep(hub);
  if (calls != 32 * 6 + 1) {
    state.SkipWithError("bench32 does not show 32 hub halves");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(Sweep(hub));
  state.counters["calls/sweep"] = static_cast<double>(calls);
  state.counters["time/call"] = benchmark::Counter(
      static_cast<double>(calls), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// In memory on the virtual clock, as the single-threaded tests run it.
void BM_DiscoverySweepInMemory(benchmark::State& state) {
  kiv::clock::UseVirtual();
  std::string error;
  if (!kivbench::Bench::UseMemory(kPreset, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  RunSweeps(state);
  kiv::clock::UseReal();
}
BENCHMARK(BM_DiscoverySweepInMemory);

// On a mapped bench file, as the program and kiv-bench share it.
void BM_DiscoverySweepBenchFile(benchmark::State& state) {
  const kiv::test::TempDir dir;
  std::string error;
  if (!kivbench::Bench::Init(kPreset, dir.path() + "bench", &error) ||
      !kivbench::Bench::UseDirectory(dir.path() + "bench", &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  RunSweeps(state);
  // Leave the process on a bench that outlives the directory.
  kivbench::Bench::UseMemory(kPreset, &error);
}
BENCHMARK(BM_DiscoverySweepBenchFile);

}  // namespace

BENCHMARK_MAIN();
