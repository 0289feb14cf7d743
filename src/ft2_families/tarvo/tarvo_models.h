#pragma once
// The Tarvo models: a row each (tarvo_tables.cpp), their rows of the model
// table, and a one-line class each.
#include <span>

#include "ft2_families/ft2_factory.h"
#include "ft2_families/tarvo/tarvo.h"

namespace kiv::ft2::tarvo {
extern const TarvoModel kTarvoA;
extern const TarvoModel kTarvoB;
extern const TarvoModel kTarvoC;

// The family's rows of the model table, in the order they are tried.
std::span<const Ft2Model> TarvoModelRows();
}  // namespace kiv::ft2::tarvo

class CFt2_TarvoA final : public CFt2_Tarvo {
 public:
  CFt2_TarvoA() : CFt2_Tarvo(kiv::ft2::tarvo::kTarvoA) {}
};
class CFt2_TarvoB final : public CFt2_Tarvo {
 public:
  CFt2_TarvoB() : CFt2_Tarvo(kiv::ft2::tarvo::kTarvoB) {}
};
class CFt2_TarvoC final : public CFt2_Tarvo {
 public:
  CFt2_TarvoC() : CFt2_Tarvo(kiv::ft2::tarvo::kTarvoC) {}
};
