#pragma once
// The Tarvo family's tables that other files of the family name.
#include <array>
#include <span>

#include "ft2/engine/pd_flow.h"
#include "ft2_families/tarvo/tarvo.h"

namespace kiv::ft2::tarvo {

// Patterns 1-15; pattern n is row n - 1. The supply level of patterns 7-10
// goes out before the pattern number on line 07.
std::span<const PdPattern<CFt2_Tarvo>> TarvoPatterns();

// The 10G 3:2 mux patterns: the family's four and TarvoB's two.
extern const std::array<TenGRow, 4> kTarvoTenG;
extern const std::array<TenGRow, 2> kTarvoBTenG;
// The port-mux checks: the family's Aux and HighSpeed checks, and TarvoB's
// HighSpeed check with its positive plug alone.
extern const MuxCheck kTarvoAuxMux;
extern const MuxCheck kTarvoHsMux;
extern const MuxCheck kTarvoBHsMux;

}  // namespace kiv::ft2::tarvo
