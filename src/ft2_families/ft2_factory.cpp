/*
 * Turns the FT3 switch, the IC name and the package into a flow object by way of one constant
 * table. SelectFt2Model walks the rows in order and returns a reference into the table, and
 * MakeFt2Flow calls the maker stored in that row. The position of a row carries meaning: the first
 * and last have no name and are reached by place, the rest by name and package. Compile-time
 * checks guard both ends and reject rows that would hide one another, so a bad edit of the table
 * stops the build.
 */
#include "ft2_families/ft2_factory.h"

#include <array>
#include <cctype>
#include <string_view>

#include "ft2_families/ft3/ft3flow.h"
#include "ft2_families/quorin/quorin_b.h"
#include "ft2_families/quorin/quorin_b_tables.h"
#include "ft2_families/quorin/quorin_models.h"
#include "ft2_families/quorin/quorin_patterns.h"
#include "ft2_families/selvik/selvik_d.h"
#include "ft2_families/selvik/selvik.h"
#include "ft2_families/selvik/selvik_e.h"
#include "ft2_families/selvik/selvik_e_rows.h"
#include "ft2_families/selvik/selvik_models.h"
#include "ft2_families/tarvo/tarvo_models.h"
#include "ft2_families/tarvo/tarvo_patterns.h"
#include "ft2/engine/pattern_loop.h"
#include "ft2/mpflowft2.h"
#include "ft2_families/velmar/velmar.h"
#include "ft2_families/velmar/velmar_b.h"
#include "ft2_families/velmar/velmar_c.h"
#include "ft2_families/velmar/velmar_parallel.h"

namespace kiv::ft2 {

namespace {

// Returns the base pointer whatever Flow is, so all instances share one signature and their
// addresses fit the table's `make` field. Flow must derive from CFt2Flow and be constructible
// without arguments.
template <class Flow>
std::unique_ptr<CFt2Flow> Make() {
  return std::make_unique<Flow>();
}

std::string Lower(const std::string& text) {
  std::string lower = text;
  // std::tolower is undefined for negative values other than EOF, and a plain char above 0x7F can
  // be negative, hence the cast to unsigned char first.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The mode bits of a pattern table: pattern n runs with bit n.
template <class Flow, class Timeout>
unsigned PatternBits(std::span<const PatternCheck<Flow, Timeout>> checks) {
  // Patterns 1, 2 and 3 give 0x2 | 0x4 | 0x8 = 0xE. A number listed twice changes nothing, but
  // each must be smaller than the width of unsigned for the shift to be valid.
  unsigned bits = 0;
  for (const PatternCheck<Flow, Timeout>& c : checks) bits |= 1u << c.number;
  return bits;
}

// These are functions, not values, so the model table can be a compile-time constant while the
// pattern tables are read only when the bits are asked for. With patterns 1 to 3 and the items,
// the result would be 0x800E.
unsigned TarvoBits() { return PatternBits(tarvo::TarvoPatternChecks()) | kFt2ItemsModeBit; }
unsigned QuorinBits() { return PatternBits(quorin::QuorinPatternChecks()) | kFt2ItemsModeBit; }
unsigned SelvikBits() { return PatternBits(selvik::SelvikPatternChecks()) | kFt2ItemsModeBit; }
// SelvikE's items have gates of their own.
unsigned SelvikEBits() { return PatternBits(selvik_e::PatternChecks()); }
// Here the bits come from the steps' own `bit` field instead of a pattern number, so steps may
// share a bit.
unsigned QuorinBBits() {
  unsigned bits = kFt2ItemsModeBit;
  for (const quorin_b::Ft1Step& step : quorin_b::Ft1Steps()) bits |= 1u << step.bit;
  return bits;
}
// SelvikD's calibration loop runs patterns 2 and 3 and, with bit 15, its CC
// test and efuse update; its items stand at bit 15 too.
unsigned SelvikDBits() { return (1u << 2) | (1u << 3) | kFt2ItemsModeBit; }
// The Velmar classes run the Type-C patterns and no items.
unsigned VelmarBits() { return PatternBits(CFt2_Velmar::TypeCChecks()); }

// One row per class. Until a family's classes exist, their rows build the
// plain flow: a family fills in its own Make<CFt2_...> here and nowhere else.
constexpr std::array<Ft2Model, 22> kModels = {{
    {.icName = nullptr, .package = PackageRule::kAny, .className = "CFt3Flow", .make = &Make<CFt3Flow>},
    {.icName = "TarvoA", .package = PackageRule::kAny, .className = "CFt2_TarvoA", .make = &Make<CFt2_TarvoA>,
     .modeBits = &TarvoBits, .modeUnderCheckFt1 = true},
    {.icName = "TarvoB", .package = PackageRule::kAny, .className = "CFt2_TarvoB", .make = &Make<CFt2_TarvoB>,
     .modeBits = &TarvoBits, .modeUnderCheckFt1 = true},
    {.icName = "TarvoC", .package = PackageRule::kAny, .className = "CFt2_TarvoC", .make = &Make<CFt2_TarvoC>,
     .modeBits = &TarvoBits, .modeUnderCheckFt1 = true},
    {.icName = "QuorinA", .package = PackageRule::kAny, .className = "CFt2_QuorinA", .make = &Make<CFt2_QuorinA>,
     .modeBits = &QuorinBits, .modeUnderCheckFt1 = true},
    {.icName = "QuorinB", .package = PackageRule::kAny, .className = "CFt2_QuorinB", .make = &Make<CFt2_QuorinB>,
     .modeBits = &QuorinBBits, .modeUnderCheckFt1 = true},
    {.icName = "QuorinC", .package = PackageRule::kAny, .className = "CFt2_QuorinC", .make = &Make<CFt2_QuorinC>,
     .modeBits = &QuorinBits, .modeUnderCheckFt1 = true},
    {.icName = "QuorinE", .package = PackageRule::kAny, .className = "CFt2_QuorinF", .make = &Make<CFt2_QuorinF>,
     .modeBits = &QuorinBits, .modeUnderCheckFt1 = true},
    {.icName = "SelvikA", .package = PackageRule::kAny, .className = "CFt2_SelvikA", .make = &Make<CFt2_SelvikA>,
     .modeBits = &SelvikBits, .modeUnderCheckFt1 = true},
    {.icName = "SelvikB", .package = PackageRule::kAny, .className = "CFt2_SelvikB", .make = &Make<CFt2_SelvikB>,
     .modeBits = &SelvikBits, .modeUnderCheckFt1 = true},
    {.icName = "SelvikC", .package = PackageRule::kAny, .className = "CFt2_SelvikC", .make = &Make<CFt2_SelvikC>,
     .modeBits = &SelvikBits, .modeUnderCheckFt1 = true},
    {.icName = "SelvikD", .package = PackageRule::kAny, .className = "CFt2_SelvikD", .make = &Make<CFt2_SelvikD>,
     .modeBits = &SelvikDBits, .modeUnderCheckFt1 = true},
    {.icName = "VelmarA", .package = PackageRule::kDravin, .className = "CFt2_Velmar_Parallel",
     .make = &Make<CFt2_Velmar_Parallel>, .modeBits = &VelmarBits},
    {.icName = "VelmarA", .package = PackageRule::kOther, .className = "CFt2_Velmar", .make = &Make<CFt2_Velmar>,
     .modeBits = &VelmarBits},
    {.icName = "VelmarD", .package = PackageRule::kDravin, .className = "CFt2_Velmar_VelmarD_Parallel",
     .make = &Make<CFt2_Velmar_VelmarD_Parallel>, .modeBits = &VelmarBits},
    {.icName = "VelmarD", .package = PackageRule::kOther, .className = "CFt2_Velmar", .make = &Make<CFt2_Velmar>,
     .modeBits = &VelmarBits},
    {.icName = "VelmarB", .package = PackageRule::kDravin, .className = "CFt2_Dravin_VelmarB",
     .make = &Make<CFt2_Dravin_VelmarB>, .modeBits = &VelmarBits},
    {.icName = "VelmarB", .package = PackageRule::kOther, .className = "CFt2_VelmarB", .make = &Make<CFt2_VelmarB>,
     .modeBits = &VelmarBits},
    {.icName = "VelmarC", .package = PackageRule::kDravin, .className = "CFt2_VelmarC", .make = &Make<CFt2_VelmarC>,
     .modeBits = &VelmarBits},
    {.icName = "VelmarC", .package = PackageRule::kOther, .className = "CFt2_Velmar", .make = &Make<CFt2_Velmar>,
     .modeBits = &VelmarBits},
    {.icName = "SelvikE", .package = PackageRule::kAny, .className = "CFt2_SelvikE", .make = &Make<CFt2_SelvikE>,
     .modeBits = &SelvikEBits, .modeUnderCheckFt1 = true},
    {.icName = nullptr, .package = PackageRule::kAny, .className = "CFt2Flow", .make = &Make<CFt2Flow>},
}};

// The FT3 row comes first and the fallback last: selection relies on both.
static_assert(kModels.front().icName == nullptr && std::string_view(kModels.front().className) == "CFt3Flow");
// IsFallback, KnownIcNames and RowsDistinct count on these places too; a new model's row goes
// between the two ends.
static_assert(kModels.back().icName == nullptr && std::string_view(kModels.back().className) == "CFt2Flow");

// No two rows answer the same name and package: the later one could never be chosen.
constexpr bool RowsDistinct() {
  // Runs from the second row to the last but one, leaving out the two nameless ends. A nameless
  // row in between is refused, as selection by name would pass over it.
  for (size_t i = 1; i + 1 < kModels.size(); ++i) {
    if (kModels[i].icName == nullptr) return false;
    for (size_t j = i + 1; j + 1 < kModels.size(); ++j) {
      // kAny overlaps every rule, while kDravin and kOther do not overlap. The two VelmarA rows
      // are therefore accepted, but adding a VelmarA row with kAny would stop the build.
      const bool samePackage = kModels[i].package == kModels[j].package || kModels[i].package == PackageRule::kAny ||
                               kModels[j].package == PackageRule::kAny;
      if (samePackage && std::string_view(kModels[i].icName) == kModels[j].icName) return false;
    }
  }
  return true;
}
static_assert(RowsDistinct());

// Must stay in lower case, because it is compared with text that Lower has already converted.
constexpr char kDravin[] = "dravin";

}  // namespace

// The table lives as long as the program, so the span and the references taken from it stay valid.
std::span<const Ft2Model> Ft2Models() { return kModels; }

// The FT3 switch wins before the name is looked at. Names must match in full apart from letter
// case; nothing is trimmed, so a trailing space leads to the fallback.
const Ft2Model& SelectFt2Model(bool ft3, const std::string& icName, const std::string& icPackage) {
  if (ft3) return kModels.front();
  const std::string name = Lower(icName);
  // Any other package text, an empty one included, counts as not dravin and selects the kOther
  // rows.
  const bool dravin = Lower(icPackage) == kDravin;
  for (const Ft2Model& model : kModels) {
    // The null test must come first, since building a std::string from a null pointer is
    // undefined.
    if (model.icName == nullptr || name != Lower(model.icName)) continue;
    // For "velmara" with an empty package, the kDravin row compares true with false and is passed
    // over; the kOther row compares false with false and gives CFt2_Velmar.
    if (model.package == PackageRule::kAny || (model.package == PackageRule::kDravin) == dravin) return model;
  }
  return kModels.back();
}

// Compares addresses, not contents, so it needs the reference SelectFt2Model returned; a copy of
// the last row would not be recognised.
bool IsFallback(const Ft2Model& model) { return &model == &kModels.back(); }

std::string KnownIcNames() {
  std::string names;
  for (size_t i = 1; i + 1 < kModels.size(); ++i) {
    // Only the row just before is compared, so rows of one name must stay next to each other to be
    // listed once. The i > 1 test keeps the nameless first row out of the comparison.
    const bool again = i > 1 && std::string_view(kModels[i - 1].icName) == kModels[i].icName;
    if (again) continue;
    names += names.empty() ? "" : ", ";
    names += kModels[i].icName;
  }
  return names;
}

// Each call builds a new flow that the caller owns. The maker is called unchecked, so every row
// must set one.
std::unique_ptr<CFt2Flow> MakeFt2Flow(const Ft2Model& model) { return model.make(); }

}  // namespace kiv::ft2
