// SelvikD's own steps around the calibration: IC information over SMBus,
// the Ft1 pattern loop of the calibration steps, the efuse and the 10G check.
#include "config/user_ini.h"
#include "ft2/engine/pd_billboard_rows.h"
#include "ft2_families/selvik/selvik_d.h"
#include "platform/clock.h"
#include "views/slot_pane.h"

CFt2_SelvikD::CFt2_SelvikD()
    : CFt2_Selvik(kiv::ft2::selvik::kSelvikD), m_tolerances(kiv::ft2::EfuseTolerancesNow(*this)) {}
CFt2_SelvikD::~CFt2_SelvikD() = default;

// ---- IC information ----

int CFt2_SelvikD::MP_Ft2_CheckICInfo() {
  return kiv::ft2::CheckSmbusICInfo(*this, {.model = "SelvikD", .packageBits = 0x07, .versions = 3});
}

// ---- the Ft1 calibration loop and the efuse ----

// A failing step ends the loop; it sets no error type, so the cycle keeps
// the last one a failure set.
int CFt2_SelvikD::MP_Ft1_PatternLoop() {
  return kiv::ft2::RunCalibrationLoop(*this, kiv::ft2::selvik::kSelvikDFt1Loop);
}

int CFt2_SelvikD::MP_Ft1_Update_Efuse() {
  // The step reads the chip's efuse itself; nothing of it outlives the step.
  BYTE efuse[kEfuseBytes] = {};
  kiv::ft2::FlowEfuse programme(*this, kiv::ft2::kSelvikDEfuse, m_Calib,
                                kiv::ft2::EfuseSettingsNow(*this, m_tolerances));
  return programme->Update(efuse);
}

// ---- the Ft2 items ----

// Two patterns, a fixed 100 ms before each poll, the route always cleared.
int CFt2_SelvikD::MP_Ft2_Check10GMux() { return RunTenGSeries<PdFlow>(kiv::ft2::kBbTwoRouteTenG, true); }
