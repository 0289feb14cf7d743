// SelvikE's own steps: the fixture lines released at power off, and the
// engines' steps on its rows for what it reaches over the SMBus at the slave
// the address search found (IC information, efuse, the pattern command and
// its poll, the PD message) and for its 10G, Aux and U2 muxes.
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

// ---- IC information and efuse ----

int CFt2_SelvikE::MP_Ft2_CheckICInfo() { return kiv::ft2::CheckSmbusIdentity(*this, rows::kIdentity); }

int CFt2_SelvikE::MP_Check_Efuse_Empty() {
  return kiv::ft2::CheckEfuseEmpty(*this, rows::kEfuse, "Efuse is not Empty\n");
}

// ---- the Ft1 patterns ----

int CFt2_SelvikE::MP_Ft1_PatternLoop() { return kiv::ft2::RunCommandPatternLoop(*this, rows::kPatterns); }

int CFt2_SelvikE::MP_Ft1_SetPatternX(WORD addr, BYTE pattern) {
  return kiv::ft2::SetCommandPattern(*this, rows::kPatterns, addr, pattern);
}

int CFt2_SelvikE::MP_Ft1_PollingPatternValue(WORD addr, int timeoutMs) {
  return kiv::ft2::PollCommandDone(*this, rows::kPatterns, addr, timeoutMs);
}

int CFt2_SelvikE::RunFt1Pattern(int number, int /*level*/, BYTE /*bit*/, int timeoutMs) {
  return kiv::ft2::RunCommandPattern(*this, rows::kPatterns, number, timeoutMs);
}

// ---- the PD message, on both ports ----

int CFt2_SelvikE::MP_Ft1_PDMessageTest() { return kiv::ft2::RunSmbusPdMessage(*this, rows::kPdMessage); }

// ---- the Ft2 items and the mux checks ----

// A fixed 100 ms before each poll; the route stays as the last step left it.
int CFt2_SelvikE::MP_Ft2_Check10GMux() { return RunTenGSeries<PdFlow>(rows::kTenGSeries, false, {}, false); }

int CFt2_SelvikE::MP_Ft2_CheckAuxMux() { return RunTimedPortMux(rows::kAuxMux, kSpeedHigh); }

// The U2 reader takes the billboard's port: the check waits as the
// billboard wait does.
int CFt2_SelvikE::MP_Ft2_CheckU2Mux() { return RunTimedPortMux(rows::kU2Mux, kSpeedHigh, MuxWait::kBillBoard); }
