// SelvikE's tables: its address candidates, fixture scripts, item rows,
// SMBus pattern rows, 10G and U2 mux rows and its model row.
#include <array>

#include "ft2_families/selvik/selvik_e.h"

namespace kiv::ft2::selvik {

// Placeholder model row until the model's tables land.
inline constexpr std::array<BYTE, 4> kSelvikECandidates = {0xA4, 0xA6, 0xA8, 0xAA};

const SelvikModel kSelvikE{.quorin = {.icName = "SelvikE", .name = "SelvikE", .className = "CFt2_SelvikE",
                                      .items = {}, .ft2Items = {}},
                           .candidates = kSelvikECandidates, .slave = BYTE{0xA4}, .patternNumAddr = 0xDF32};

}  // namespace kiv::ft2::selvik
