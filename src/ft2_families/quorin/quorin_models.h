#pragma once
// The Quorin models: a row each (quorin_tables.cpp) and a class each. The
// chip that "QuorinE" selects runs the QuorinF flow, and its lines say
// QuorinF; QuorinF's 10G mux check is its own (two patterns).
#include <span>

#include "ft2_families/ft2_factory.h"
#include "ft2_families/quorin/quorin.h"

namespace kiv::ft2::quorin {
extern const QuorinModel kQuorinA;
extern const QuorinModel kQuorinC;
extern const QuorinModel kQuorinF;

// The family's rows of the model table, in the order they are tried
// (QuorinB's own files give its row).
std::span<const Ft2Model> QuorinModelRows();
Ft2Model QuorinBModelRow();
}  // namespace kiv::ft2::quorin

class CFt2_QuorinA final : public CFt2_Quorin {
 public:
  CFt2_QuorinA() : CFt2_Quorin(kiv::ft2::quorin::kQuorinA) {}
};
class CFt2_QuorinC final : public CFt2_Quorin {
 public:
  CFt2_QuorinC() : CFt2_Quorin(kiv::ft2::quorin::kQuorinC) {}
};
class CFt2_QuorinF final : public CFt2_Quorin {
 public:
  CFt2_QuorinF() : CFt2_Quorin(kiv::ft2::quorin::kQuorinF) {}
  int MP_Ft2_Check10GMux() override;
};
