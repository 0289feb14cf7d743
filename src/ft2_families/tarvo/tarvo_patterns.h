#pragma once
// The Ft1 pattern rows of the Tarvo family (tarvo_tables.cpp) and what runs
// them (tarvo_patterns.cpp).
#include <span>

#include "ft2/engine/pattern_loop.h"
#include "ft2_families/tarvo/tarvo.h"

namespace kiv::ft2::tarvo {

// One pattern: its frames and hooks, and for patterns 7-10 the fixture's
// step engine with its two parameters before the pattern number goes out.
struct TarvoPattern {
  PatternRow<CFt2_Tarvo> steps;
  bool stepEngine = false;
  BYTE p21 = 0;
  BYTE p22 = 0;
};

// Patterns 1-15; pattern n is row n - 1.
std::span<const TarvoPattern> TarvoPatterns();
// The loop's operations: MP_Ft1_CheckPattern1 ... MP_Ft1_CheckPattern15.
std::span<const PatternCheck<CFt2_Tarvo, int>> TarvoPatternChecks();

}  // namespace kiv::ft2::tarvo
