#pragma once
// The Quorin family's tables that its tests read (quorin_tables.cpp).
#include <span>

#include "ft2/engine/pd_flow.h"

namespace kiv::ft2::quorin {

// Patterns 1-15; pattern n is row n - 1.
std::span<const PdPattern<PdFlow>> QuorinPatterns();

}  // namespace kiv::ft2::quorin
