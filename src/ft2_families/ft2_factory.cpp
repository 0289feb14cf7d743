#include "ft2_families/ft2_factory.h"

#include <array>
#include <cctype>
#include <string_view>

#include "ft2_families/ft3/ft3flow.h"
#include "ft2_families/quorin/quorin_b.h"
#include "ft2_families/quorin/quorin_models.h"
#include "ft2_families/selvik/selvik_d.h"
#include "ft2_families/selvik/selvik_e.h"
#include "ft2_families/selvik/selvik_models.h"
#include "ft2_families/tarvo/tarvo_models.h"
#include "ft2/mpflowft2.h"
#include "ft2_families/velmar/velmar.h"
#include "ft2_families/velmar/velmar_b.h"
#include "ft2_families/velmar/velmar_c.h"
#include "ft2_families/velmar/velmar_parallel.h"

namespace kiv::ft2 {

namespace {

template <class Flow>
std::unique_ptr<CFt2Flow> Make() {
  return std::make_unique<Flow>();
}

std::string Lower(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// One row per class. Until a family's classes exist, their rows build the
// plain flow: a family fills in its own Make<CFt2_...> here and nowhere else.
constexpr std::array<Ft2Model, 22> kModels = {{
    {.icName = nullptr, .package = PackageRule::kAny, .className = "CFt3Flow", .make = &Make<CFt3Flow>},
    {.icName = "tarvoa", .package = PackageRule::kAny, .className = "CFt2_TarvoA", .make = &Make<CFt2_TarvoA>},
    {.icName = "tarvob", .package = PackageRule::kAny, .className = "CFt2_TarvoB", .make = &Make<CFt2_TarvoB>},
    {.icName = "tarvoc", .package = PackageRule::kAny, .className = "CFt2_TarvoC", .make = &Make<CFt2_TarvoC>},
    {.icName = "quorina", .package = PackageRule::kAny, .className = "CFt2_QuorinA", .make = &Make<CFt2_QuorinA>},
    {.icName = "quorinb", .package = PackageRule::kAny, .className = "CFt2_QuorinB", .make = &Make<CFt2_QuorinB>},
    {.icName = "quorinc", .package = PackageRule::kAny, .className = "CFt2_QuorinC", .make = &Make<CFt2_QuorinC>},
    {.icName = "quorine", .package = PackageRule::kAny, .className = "CFt2_QuorinF", .make = &Make<CFt2_QuorinF>},
    {.icName = "selvika", .package = PackageRule::kAny, .className = "CFt2_SelvikA", .make = &Make<CFt2_SelvikA>},
    {.icName = "selvikb", .package = PackageRule::kAny, .className = "CFt2_SelvikB", .make = &Make<CFt2_SelvikB>},
    {.icName = "selvikc", .package = PackageRule::kAny, .className = "CFt2_SelvikC", .make = &Make<CFt2_SelvikC>},
    {.icName = "selvikd", .package = PackageRule::kAny, .className = "CFt2_SelvikD", .make = &Make<CFt2_SelvikD>},
    {.icName = "velmara", .package = PackageRule::kDravin, .className = "CFt2_Velmar_Parallel",
     .make = &Make<CFt2_Velmar_Parallel>},
    {.icName = "velmara", .package = PackageRule::kOther, .className = "CFt2_Velmar", .make = &Make<CFt2_Velmar>},
    {.icName = "velmard", .package = PackageRule::kDravin, .className = "CFt2_Velmar_VelmarD_Parallel",
     .make = &Make<CFt2_Velmar_VelmarD_Parallel>},
    {.icName = "velmard", .package = PackageRule::kOther, .className = "CFt2_Velmar", .make = &Make<CFt2_Velmar>},
    {.icName = "velmarb", .package = PackageRule::kDravin, .className = "CFt2_Dravin_VelmarB",
     .make = &Make<CFt2_Dravin_VelmarB>},
    {.icName = "velmarb", .package = PackageRule::kOther, .className = "CFt2_VelmarB", .make = &Make<CFt2_VelmarB>},
    {.icName = "velmarc", .package = PackageRule::kDravin, .className = "CFt2_VelmarC", .make = &Make<CFt2_VelmarC>},
    {.icName = "velmarc", .package = PackageRule::kOther, .className = "CFt2_Velmar", .make = &Make<CFt2_Velmar>},
    {.icName = "selvike", .package = PackageRule::kAny, .className = "CFt2_SelvikE", .make = &Make<CFt2_SelvikE>},
    {.icName = nullptr, .package = PackageRule::kAny, .className = "CFt2Flow", .make = &Make<CFt2Flow>},
}};

// The FT3 row comes first and the fallback last: selection relies on both.
static_assert(kModels.front().icName == nullptr && std::string_view(kModels.front().className) == "CFt3Flow");
static_assert(kModels.back().icName == nullptr && std::string_view(kModels.back().className) == "CFt2Flow");

// No two rows answer the same name and package: the later one could never be chosen.
constexpr bool RowsDistinct() {
  for (size_t i = 1; i + 1 < kModels.size(); ++i) {
    if (kModels[i].icName == nullptr) return false;
    for (size_t j = i + 1; j + 1 < kModels.size(); ++j) {
      const bool samePackage = kModels[i].package == kModels[j].package || kModels[i].package == PackageRule::kAny ||
                               kModels[j].package == PackageRule::kAny;
      if (samePackage && std::string_view(kModels[i].icName) == kModels[j].icName) return false;
    }
  }
  return true;
}
static_assert(RowsDistinct());

constexpr char kDravin[] = "dravin";

}  // namespace

std::span<const Ft2Model> Ft2Models() { return kModels; }

const Ft2Model& SelectFt2Model(bool ft3, const std::string& icName, const std::string& icPackage) {
  if (ft3) return kModels.front();
  const std::string name = Lower(icName);
  const bool dravin = Lower(icPackage) == kDravin;
  for (const Ft2Model& model : kModels) {
    if (model.icName == nullptr || name != model.icName) continue;
    if (model.package == PackageRule::kAny || (model.package == PackageRule::kDravin) == dravin) return model;
  }
  return kModels.back();
}

std::unique_ptr<CFt2Flow> MakeFt2Flow(const Ft2Model& model) { return model.make(); }

}  // namespace kiv::ft2
