#pragma once
// The FT2 flow of SelvikE, a Selvik model that reaches its PD controller over
// SMBus where the others use the billboard device: its Ft1 patterns (command
// 0x40 + n to the pattern register, bit 7 the acknowledgement), the PD
// message test on two ports, the IC information and the efuse emptiness
// check all go to the slave that the address search finds. It has its own
// fixture line defaults and power handling, its own item sequence, its own
// 10G mux patterns and a U2 mux check. Its family row names its chip's
// SMBus rows, on which the base runs the IC information, the patterns and
// the PD message; its own steps are the engines' on its other rows
// (selvik_e_tables.cpp).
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
