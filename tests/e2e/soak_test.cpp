// A soak of the window's mass-production flow, end to end (window_soak.h):
// eight slots through random plugs and faults, every verdict judged against
// the bench. The seed is printed; KIV_SOAK_SEED replays a run and
// KIV_SOAK_CYCLES changes its length (the driver's choices replay; the
// program's timing does not).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>

#include "e2e/window_soak.h"
#include "platform/clock.h"
#include "support/temp_dir.h"

namespace {

// What CI runs: about half a minute in the default build.
constexpr int kDefaultWindowCycles = 240;

TEST(WindowSoak, EightSlotsThroughRandomPlugsAndFaultsPassOnlyWhatTheBenchHolds) {
  using namespace kiv::soak;
  if (kCycleDivisor == 0) GTEST_SKIP() << "the soak runs in the default and address-sanitizer builds";
  const unsigned long long seed = SoakSeed();
  const int asked = EnvInt("KIV_SOAK_CYCLES", kDefaultWindowCycles);
  const int cycles = std::max(kHubs, asked / std::max(1, kCycleDivisor));
  // The line replays the run as it stands: the count before this build's
  // divisor, and the cycles that it makes here.
  std::cout << "KIV_SOAK_SEED=" << seed << " KIV_SOAK_CYCLES=" << asked << " (" << cycles << " cycles in this build)"
            << std::endl;
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  const Timing timing{.scale = 0.1};
  // The bench in this process keeps the program's time scale, so that what
  // it schedules matches the program's clock.
  kiv::clock::UseReal(timing.scale);
  const auto start = std::chrono::steady_clock::now();

  kiv::test::TempDir tmp;
  const WindowOutcome w = RunWindow(tmp.path(), cycles, seed, timing);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "soak: seed " << seed << ", " << Describe(w) << "; " << seconds << " s" << std::endl;

  ExpectSound(w, timing.QuitBound());
  EXPECT_GT(w.figures.cutWrites, 0) << "no pull cut a write short";
  KeepLogOnFailure("kiv_soak", seed, w.log);
}

}  // namespace
