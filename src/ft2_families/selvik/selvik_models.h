#pragma once
// The Selvik models A, B and C: a row each (selvik_tables.cpp) and a class
// each. SelvikB has its own 10G mux check (two patterns); SelvikC's Ft2
// items depend on "IC Package".
#include <span>

#include "ft2_families/ft2_factory.h"
#include "ft2_families/selvik/selvik.h"

namespace kiv::ft2::selvik {
extern const SelvikModel kSelvikA;
extern const SelvikModel kSelvikB;
extern const SelvikModel kSelvikC;

// The family's rows of the model table, in the order they are tried
// (SelvikD's own files give its row; SelvikE's, tried after the Velmar
// models, are its own: selvik_e.h).
std::span<const Ft2Model> SelvikModelRows();
Ft2Model SelvikDModelRow();
}  // namespace kiv::ft2::selvik

class CFt2_SelvikA final : public CFt2_Selvik {
 public:
  CFt2_SelvikA() : CFt2_Selvik(kiv::ft2::selvik::kSelvikA) {}
};
class CFt2_SelvikB final : public CFt2_Selvik {
 public:
  CFt2_SelvikB() : CFt2_Selvik(kiv::ft2::selvik::kSelvikB) {}
  int MP_Ft2_Check10GMux() override;
};
class CFt2_SelvikC final : public CFt2_Selvik {
 public:
  CFt2_SelvikC() : CFt2_Selvik(kiv::ft2::selvik::kSelvikC) {}
  int MP_Ft2_Test() override;
};
