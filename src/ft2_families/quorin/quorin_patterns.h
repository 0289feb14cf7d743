#pragma once
// The Ft1 pattern rows of the Quorin family (quorin_tables.cpp) and what runs
// them (quorin_patterns.cpp).
#include <span>

#include "ft2/engine/pattern_loop.h"
#include "ft2_families/quorin/quorin.h"

namespace kiv::ft2::quorin {

// One pattern: the frames and the work before the pattern number is set (in
// steps), the fixture's VCC level of patterns 7-10, what runs between the
// set and the poll, and what turns the poll's result into the pattern's.
struct QuorinPattern {
  PatternRow<CFt2_Quorin> steps;
  WORD supplyLevel = 0;  // 0: no supply set-up
  int (CFt2_Quorin::*afterSet)() = nullptr;
  int (CFt2_Quorin::*afterPoll)(int polled) = nullptr;
};

// Patterns 1-15; pattern n is row n - 1.
std::span<const QuorinPattern> QuorinPatterns();
// The loop's operations: MP_Ft1_CheckPattern1 ... MP_Ft1_CheckPattern15.
std::span<const PatternCheck<CFt2_Quorin, int>> QuorinPatternChecks();

// Pattern 1's and 6's lines put back after the poll, pattern 4's relay
// frames (each followed by "Pattern4 Relay Delay"), pattern 15's release.
extern const std::span<const TimedFrame> kPattern1Restore;
extern const std::span<const TimedFrame> kPattern4Relays;
extern const std::span<const TimedFrame> kPattern4Restore;
extern const std::span<const TimedFrame> kPattern6Restore;
extern const std::span<const TimedFrame> kPattern15Release;
extern const std::span<const TimedFrame> kSupplyRelay;

// Relay frames, each followed by delayMs ("Pattern4 Relay Delay"; a
// negative one counts as 0); false at the first frame not written.
bool SendRelays(FrameSink& fixture, std::span<const TimedFrame> frames, int delayMs);

}  // namespace kiv::ft2::quorin
