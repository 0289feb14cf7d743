// The Tarvo family's tables: fixture scripts, item rows, pattern rows, mux
// rows and the model rows.
#include "ft2_families/tarvo/tarvo.h"
#include "ft2_families/tarvo/tarvo_models.h"
#include "ft2_families/tarvo/tarvo_tables.h"

namespace kiv::ft2::tarvo {

// ---- the family's items, handshakes and the model rows ----

// Placeholder model rows until the family's tables land.
const TarvoModel kTarvoA{.name = "TarvoA", .className = "CFt2_TarvoA", .ft2Items = {}, .tenG = {}, .auxMux = nullptr,
                         .hsMux = nullptr};
const TarvoModel kTarvoB{.name = "TarvoB", .className = "CFt2_TarvoB", .ft2Items = {}, .tenG = {}, .auxMux = nullptr,
                         .hsMux = nullptr};
const TarvoModel kTarvoC{.name = "TarvoC", .className = "CFt2_TarvoC", .ft2Items = {}, .tenG = {}, .auxMux = nullptr,
                         .hsMux = nullptr};

// ---- the patterns, the 10G rows and the mux scripts ----

// Placeholders until the mux checks land.
struct MuxCheck {
  int placeholder = 0;
};
const std::array<TenGRow, 4> kTarvoTenG{};
const std::array<TenGRow, 2> kTarvoBTenG{};
const MuxCheck kTarvoAuxMux{};
const MuxCheck kTarvoHsMux{};
const MuxCheck kTarvoBHsMux{};

}  // namespace kiv::ft2::tarvo
