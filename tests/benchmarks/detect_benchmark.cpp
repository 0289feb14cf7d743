// CPU cost of one discovery pass: the coordinator runs one every 150 ms poll,
// so a pass should stay far below it. Over the 32 hub halves of bench32 in
// memory, and on a mapped bench file (as the program runs) of 16, 32 and 64
// halves: a pass should grow linearly with the halves.
#include <benchmark/benchmark.h>

#include <string>

#include "access/devfind.h"
#include "access/hublibexternaluse.h"
#include "backend/bench_backend.h"
#include "model/bench.h"
#include "platform/files.h"
#include "platform/str_format.h"
#include "support/build_paths.h"
#include "support/preset_path.h"
#include "support/temp_dir.h"

namespace {

// Pairs of a chip on a PC port with a child chip on its port 1: four halves
// a pair.
std::string PairsPreset(int pairs) {
  std::string text = kiv::StrFormat("[bench]\nname = \"pairs%d\"\n\n[[root_hub]]\nname = \"pc\"\nports = %d\n"
                                    "ss_offset = %d\n",
                                    pairs, pairs, pairs);
  for (int i = 1; i <= pairs; ++i) {
    text += kiv::StrFormat("\n[[chip]]\nname = \"hub%d\"\nparent = \"pc\"\nport = %d\nports = 4\n", i, i);
    text += kiv::StrFormat("\n[[chip]]\nname = \"hub%da\"\nparent = \"hub%d\"\nport = 1\nports = 4\n", i, i);
  }
  return text;
}

void Passes(benchmark::State& state) {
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

void BM_DetectHubsBench32(benchmark::State& state) {
  std::string error;
  if (!kivbench::Bench::UseMemory(kiv::test::PresetPath("bench32"), &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  Passes(state);
}
BENCHMARK(BM_DetectHubsBench32)->Unit(benchmark::kMicrosecond);

// The argument is the number of hub halves.
void BM_DetectHubsBenchFile(benchmark::State& state) {
  const kiv::test::TempDir dir;
  std::string error;
  const std::string preset = PairsPreset(static_cast<int>(state.range(0) / 4));
  if (!kivbench::Bench::Init(preset, dir.path() + "bench", &error) ||
      !kivbench::Bench::UseDirectory(dir.path() + "bench", &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  Passes(state);
  // Leave the process on a bench that outlives the directory.
  kivbench::Bench::UseMemory(preset, &error);
}
BENCHMARK(BM_DetectHubsBenchFile)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace
