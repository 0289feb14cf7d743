#pragma once
// The Tarvo models: a row each (tarvo_tables.cpp) and a one-line class.
#include "ft2_families/tarvo/tarvo.h"

namespace kiv::ft2::tarvo {
extern const TarvoModel kTarvoA;
extern const TarvoModel kTarvoB;
extern const TarvoModel kTarvoC;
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
