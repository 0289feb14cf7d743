#include "ft2_families/ft2_factory.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "ft2_families/ft3/ft3flow.h"
#include "ft2_families/quorin/quorin_models.h"
#include "ft2_families/selvik/selvik_e.h"
#include "ft2_families/selvik/selvik_models.h"
#include "ft2_families/tarvo/tarvo_models.h"
#include "ft2/engine/pattern_loop.h"
#include "ft2/mpflowft2.h"
#include "ft2_families/velmar/velmar.h"
#include "ft2_families/velmar/velmar_b.h"
#include "ft2_families/velmar/velmar_c.h"
#include "ft2_families/velmar/velmar_parallel.h"

namespace kiv::ft2 {

namespace {

std::string Lower(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The mode bits of a pattern table: pattern n runs with bit n.
template <class Flow, class Timeout>
unsigned PatternBits(std::span<const PatternCheck<Flow, Timeout>> checks) {
  unsigned bits = 0;
  for (const PatternCheck<Flow, Timeout>& c : checks) bits |= 1u << c.number;
  return bits;
}

// The Velmar classes run the Type-C patterns and no items.
unsigned VelmarBits() { return PatternBits(CFt2_Velmar::TypeCChecks()); }

constexpr Ft2Model kFt3Row{.icName = nullptr, .package = PackageRule::kAny, .className = "CFt3Flow",
                           .make = &MakeFlow<CFt3Flow>};
constexpr Ft2Model kFallbackRow{.icName = nullptr, .package = PackageRule::kAny, .className = "CFt2Flow",
                                .make = &MakeFlow<CFt2Flow>};

constexpr Ft2Model kVelmarRows[] = {
    {.icName = "VelmarA", .package = PackageRule::kDravin, .className = "CFt2_Velmar_Parallel",
     .make = &MakeFlow<CFt2_Velmar_Parallel>, .modeBits = &VelmarBits},
    {.icName = "VelmarA", .package = PackageRule::kOther, .className = "CFt2_Velmar", .make = &MakeFlow<CFt2_Velmar>,
     .modeBits = &VelmarBits},
    {.icName = "VelmarD", .package = PackageRule::kDravin, .className = "CFt2_Velmar_VelmarD_Parallel",
     .make = &MakeFlow<CFt2_Velmar_VelmarD_Parallel>, .modeBits = &VelmarBits},
    {.icName = "VelmarD", .package = PackageRule::kOther, .className = "CFt2_Velmar", .make = &MakeFlow<CFt2_Velmar>,
     .modeBits = &VelmarBits},
    {.icName = "VelmarB", .package = PackageRule::kDravin, .className = "CFt2_Dravin_VelmarB",
     .make = &MakeFlow<CFt2_Dravin_VelmarB>, .modeBits = &VelmarBits},
    {.icName = "VelmarB", .package = PackageRule::kOther, .className = "CFt2_VelmarB", .make = &MakeFlow<CFt2_VelmarB>,
     .modeBits = &VelmarBits},
    {.icName = "VelmarC", .package = PackageRule::kDravin, .className = "CFt2_VelmarC", .make = &MakeFlow<CFt2_VelmarC>,
     .modeBits = &VelmarBits},
    {.icName = "VelmarC", .package = PackageRule::kOther, .className = "CFt2_Velmar", .make = &MakeFlow<CFt2_Velmar>,
     .modeBits = &VelmarBits},
};

// No two rows answer the same name and package: the later one could never
// be chosen. Every row between the first and the last has a name.
bool RowsDistinct(std::span<const Ft2Model> rows) {
  for (size_t i = 1; i + 1 < rows.size(); ++i) {
    if (rows[i].icName == nullptr) return false;
    for (size_t j = i + 1; j + 1 < rows.size(); ++j) {
      const bool samePackage = rows[i].package == rows[j].package || rows[i].package == PackageRule::kAny ||
                               rows[j].package == PackageRule::kAny;
      if (samePackage && Lower(rows[i].icName) == Lower(rows[j].icName)) return false;
    }
  }
  return true;
}

// The families' rows in the order the operator has always been shown the
// names: the FT3 row first, SelvikE after the Velmar models, the fallback last.
std::vector<Ft2Model> BuildModels() {
  std::vector<Ft2Model> rows = {kFt3Row};
  for (const std::span<const Ft2Model> part :
       {tarvo::TarvoModelRows(), quorin::QuorinModelRows(), selvik::SelvikModelRows(),
        std::span<const Ft2Model>(kVelmarRows), selvik::SelvikEModelRows()}) {
    rows.insert(rows.end(), part.begin(), part.end());
  }
  rows.push_back(kFallbackRow);
  if (!RowsDistinct(rows)) {
    std::fputs("kiv: two FT2 model rows answer the same IC Name and Package\n", stderr);
    std::abort();
  }
  return rows;
}

const std::vector<Ft2Model>& Models() {
  static const std::vector<Ft2Model> kModels = BuildModels();
  return kModels;
}

constexpr char kDravin[] = "dravin";

}  // namespace

std::span<const Ft2Model> Ft2Models() { return Models(); }

const Ft2Model& SelectFt2Model(bool ft3, const std::string& icName, const std::string& icPackage) {
  const std::vector<Ft2Model>& kModels = Models();
  if (ft3) return kModels.front();
  const std::string name = Lower(icName);
  const bool dravin = Lower(icPackage) == kDravin;
  for (const Ft2Model& model : kModels) {
    if (model.icName == nullptr || name != Lower(model.icName)) continue;
    if (model.package == PackageRule::kAny || (model.package == PackageRule::kDravin) == dravin) return model;
  }
  return kModels.back();
}

bool IsFallback(const Ft2Model& model) { return &model == &Models().back(); }

std::string KnownIcNames() {
  const std::vector<Ft2Model>& kModels = Models();
  std::string names;
  for (size_t i = 1; i + 1 < kModels.size(); ++i) {
    const bool again = i > 1 && std::string_view(kModels[i - 1].icName) == kModels[i].icName;
    if (again) continue;
    names += names.empty() ? "" : ", ";
    names += kModels[i].icName;
  }
  return names;
}

std::unique_ptr<CFt2Flow> MakeFt2Flow(const Ft2Model& model) { return model.make(); }

}  // namespace kiv::ft2
