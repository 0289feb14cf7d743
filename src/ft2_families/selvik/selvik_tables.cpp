// The Selvik family's tables: the address candidates, item rows, pattern
// rows, IC-information rows and the model rows of SelvikA, SelvikB and
// SelvikC.
#include <array>

#include "ft2_families/selvik/selvik.h"
#include "ft2_families/selvik/selvik_models.h"

namespace kiv::ft2::selvik {

// Placeholder model rows until the family's tables land.
inline constexpr std::array<BYTE, 4> kSelvikACandidates = {0xAC, 0xAE, 0xB0, 0xB2};
inline constexpr std::array<BYTE, 4> kSelvikBCandidates = {0xB4, 0xB6, 0xB8, 0xBA};
inline constexpr std::array<BYTE, 4> kSelvikCCandidates = {0xBC, 0xBE, 0xC0, 0xC2};

const SelvikModel kSelvikA{.quorin = {.icName = "SelvikA", .name = "SelvikA", .className = "CFt2_SelvikA",
                                      .items = {}, .ft2Items = {}},
                           .candidates = kSelvikACandidates, .slave = std::nullopt, .patternNumAddr = 0xDF33};
const SelvikModel kSelvikB{.quorin = {.icName = "SelvikB", .name = "SelvikA", .className = "CFt2_SelvikB",
                                      .items = {}, .ft2Items = {}},
                           .candidates = kSelvikBCandidates, .slave = BYTE{0xB4}, .patternNumAddr = 0xDF33};
const SelvikModel kSelvikC{.quorin = {.icName = "SelvikC", .name = "SelvikA", .className = "CFt2_SelvikC",
                                      .items = {}, .ft2Items = {}},
                           .candidates = kSelvikCCandidates, .slave = std::nullopt, .patternNumAddr = 0xDF33};

}  // namespace kiv::ft2::selvik
