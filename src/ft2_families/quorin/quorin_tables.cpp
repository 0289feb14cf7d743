// The Quorin family's tables: fixture scripts, item rows, pattern rows, 10G
// and port-mux rows, IC-information rows and the model rows.
#include "ft2_families/quorin/quorin.h"
#include "ft2_families/quorin/quorin_models.h"

namespace kiv::ft2::quorin {

// ---- the family's items, handshakes and the model rows ----

// Placeholder model rows until the family's tables land.
const QuorinModel kQuorinA{.icName = "QuorinA", .name = "QuorinA", .className = "CFt2_QuorinA", .items = {},
                           .ft2Items = {}};
const QuorinModel kQuorinC{.icName = "QuorinC", .name = "QuorinC", .className = "CFt2_QuorinC", .items = {},
                           .ft2Items = {}};
const QuorinModel kQuorinF{.icName = "QuorinE", .name = "QuorinF", .className = "CFt2_QuorinF", .items = {},
                           .ft2Items = {}};

// ---- the patterns, the 10G rows, the port-mux scripts and the IC-information rows ----

}  // namespace kiv::ft2::quorin
