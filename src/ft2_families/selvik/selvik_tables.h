#pragma once
// The rows of the Selvik models' steps that only the family's own code
// reads (selvik_tables.cpp).
#include <span>

#include "ft2/engine/frame_script.h"
#include "ft2/engine/item_runner.h"
#include "ft2/engine/pd_flow.h"

namespace kiv::ft2::selvik {

// SelvikC's Ft2 items for an "IC Package" (letter case ignored); a package
// of no row runs SelvikCOtherPackageItems.
struct SelvikCPackage {
  const char* package;
  std::span<const ItemRow<PdFlow>> items;
};
std::span<const SelvikCPackage> SelvikCPackages();
std::span<const ItemRow<PdFlow>> SelvikCOtherPackageItems();

// Pattern 4's relay frames before the request and after the poll, each
// followed by "Pattern4 Relay Delay".
extern const std::span<const TimedFrame> kSelvikPattern4Relays;
extern const std::span<const TimedFrame> kSelvikPattern4Restore;

}  // namespace kiv::ft2::selvik
