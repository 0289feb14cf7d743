// SelvikE's own steps: the engines' steps on its rows for its efuse, read
// over the SMBus at the slave the address search found, and for its Aux and
// U2 muxes.
#include "ft2_families/selvik/selvik_e.h"

namespace rows = kiv::ft2::selvik_e;

CFt2_SelvikE::CFt2_SelvikE() : CFt2_Selvik(kiv::ft2::selvik::kSelvikE) {}

// ---- the items ----

int CFt2_SelvikE::Ft2_CheckSmbusFailed() {
  PrintMessage(kLevelFailDetail, "%s", "Check MCM Flash ID Fail: Check smbus failed");
  return MP_Ft2_CloseBillBoard();
}

// ---- efuse ----

int CFt2_SelvikE::MP_Check_Efuse_Empty() {
  return kiv::ft2::CheckEfuseEmpty(*this, rows::kEfuse, "Efuse is not Empty\n");
}

// ---- the Ft2 items and the mux checks ----

int CFt2_SelvikE::MP_Ft2_CheckAuxMux() { return RunTimedPortMux(rows::kAuxMux, kSpeedHigh); }

// The U2 reader takes the billboard's port: the check waits as the
// billboard wait does.
int CFt2_SelvikE::MP_Ft2_CheckU2Mux() { return RunTimedPortMux(rows::kU2Mux, kSpeedHigh, MuxWait::kBillBoard); }
