#include "ft2_families/ft2_factory.h"

#include <array>
#include <cctype>

#include "ft2_families/ft3/ft3flow.h"
#include "ft2/mpflowft2.h"
#include "ft2/velmar/velmar.h"
#include "ft2/velmar/velmar_b.h"
#include "ft2/velmar/velmar_c.h"
#include "ft2/velmar/velmar_parallel.h"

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
    {nullptr, PackageRule::kAny, "CFt3Flow", &Make<CFt3Flow>},
    {"tarvoa", PackageRule::kAny, "CFt2_TarvoA", &Make<CFt2Flow>},
    {"tarvob", PackageRule::kAny, "CFt2_TarvoB", &Make<CFt2Flow>},
    {"tarvoc", PackageRule::kAny, "CFt2_TarvoC", &Make<CFt2Flow>},
    {"quorina", PackageRule::kAny, "CFt2_QuorinA", &Make<CFt2Flow>},
    {"quorinb", PackageRule::kAny, "CFt2_QuorinB", &Make<CFt2Flow>},
    {"quorinc", PackageRule::kAny, "CFt2_QuorinC", &Make<CFt2Flow>},
    {"quorine", PackageRule::kAny, "CFt2_QuorinF", &Make<CFt2Flow>},
    {"selvika", PackageRule::kAny, "CFt2_SelvikA", &Make<CFt2Flow>},
    {"selvikb", PackageRule::kAny, "CFt2_SelvikB", &Make<CFt2Flow>},
    {"selvikc", PackageRule::kAny, "CFt2_SelvikC", &Make<CFt2Flow>},
    {"selvikd", PackageRule::kAny, "CFt2_SelvikD", &Make<CFt2Flow>},
    {"velmara", PackageRule::kDravin, "CFt2_Velmar_Parallel", &Make<CFt2_Velmar_Parallel>},
    {"velmara", PackageRule::kOther, "CFt2_Velmar", &Make<CFt2_Velmar>},
    {"velmard", PackageRule::kDravin, "CFt2_Velmar_VelmarD_Parallel", &Make<CFt2_Velmar_VelmarD_Parallel>},
    {"velmard", PackageRule::kOther, "CFt2_Velmar", &Make<CFt2_Velmar>},
    {"velmarb", PackageRule::kDravin, "CFt2_Dravin_VelmarB", &Make<CFt2_Dravin_VelmarB>},
    {"velmarb", PackageRule::kOther, "CFt2_VelmarB", &Make<CFt2_VelmarB>},
    {"velmarc", PackageRule::kDravin, "CFt2_VelmarC", &Make<CFt2_VelmarC>},
    {"velmarc", PackageRule::kOther, "CFt2_Velmar", &Make<CFt2_Velmar>},
    {"selvike", PackageRule::kAny, "CFt2_SelvikE", &Make<CFt2Flow>},
    {nullptr, PackageRule::kAny, "CFt2Flow", &Make<CFt2Flow>},
}};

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
