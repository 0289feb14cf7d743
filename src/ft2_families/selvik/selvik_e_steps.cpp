// SelvikE's own steps: the fixture lines released at power off, and the
// engines' steps on its rows for its efuse, read over the SMBus at the slave
// the address search found, and for its 10G, Aux and U2 muxes.
#include "ft2/engine/frame_script.h"
#include "ft2_families/selvik/selvik_e.h"
#include "platform/trace.h"

namespace rows = kiv::ft2::selvik_e;

namespace {

constexpr int kSpeedHigh = 2;

}  // namespace

CFt2_SelvikE::CFt2_SelvikE() : CFt2_Selvik(kiv::ft2::selvik::kSelvikE) {}

// ---- fixture lines and DUT power ----

int CFt2_SelvikE::Ft2_PowerOff() {
  if (Ft2_PowerOffDut() == 0) {
    kiv::Trace("Ft2 Power Off is Fail\n");
    return 0;
  }
  if (!kiv::ft2::SendFrames(Fixture(), rows::kReleaseLines, kiv::ft2::OnFrameFail::kStop)) {
    kiv::Trace("com port write data wrong\n");
    return 0;
  }
  return 1;
}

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

// A fixed 100 ms before each poll; the route stays as the last step left it.
int CFt2_SelvikE::MP_Ft2_Check10GMux() { return RunTenGSeries<PdFlow>(rows::kTenGSeries, false, {}, false); }

int CFt2_SelvikE::MP_Ft2_CheckAuxMux() { return RunTimedPortMux(rows::kAuxMux, kSpeedHigh); }

// The U2 reader takes the billboard's port: the check waits as the
// billboard wait does.
int CFt2_SelvikE::MP_Ft2_CheckU2Mux() { return RunTimedPortMux(rows::kU2Mux, kSpeedHigh, MuxWait::kBillBoard); }
