#pragma once
// The FT2 flow of SelvikE, a Selvik model that reaches its PD controller over
// SMBus, at the slave the address search finds, where the others use the
// billboard device: its IC information, Ft1 patterns (command 0x40 + n, bit 7
// the acknowledgement), PD message on two ports and efuse emptiness check.
// Its family row (selvik_e_tables.cpp) names that chip's rows, its fixture
// lines, DUT power and 10G patterns, on which the base runs those steps; its
// own are the efuse check and the Aux and U2 mux checks.
#include <span>

#include "ft2/engine/efuse_read.h"
#include "ft2_families/ft2_factory.h"
#include "ft2_families/selvik/selvik.h"

namespace kiv::ft2::selvik {
extern const SelvikModel kSelvikE;

// Its row of the model table, tried after the Velmar models.
std::span<const Ft2Model> SelvikEModelRows();
}  // namespace kiv::ft2::selvik

namespace kiv::ft2::selvik_e {

// The efuse, read in two halves.
extern const EfuseRead kEfuse;
// The Aux and U2 mux scripts.
extern const PortMuxScript kAuxMux;
extern const PortMuxScript kU2Mux;

}  // namespace kiv::ft2::selvik_e

class CFt2_SelvikE : public CFt2_Selvik {
 public:
  CFt2_SelvikE();

  // ---- the family steps it replaces (selvik_e_steps.cpp) ----
  int MP_Ft2_CheckAuxMux() override;

  // ---- its own operations, in slot order ----
  virtual int MP_Check_Efuse_Empty();
  virtual int MP_Ft2_CheckU2Mux();

  // ---- plain operations (selvik_e_steps.cpp) ----
  // Item 6's failure: its detail line, then the billboard closed as every
  // failing item does.
  int Ft2_CheckSmbusFailed();
};
