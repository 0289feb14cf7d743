#pragma once
// The FT2 flow of SelvikD: a Selvik model that, like QuorinB, reaches its PD
// controller over SMBus from the start of the cycle, prepares the chip,
// calibrates its analog parts against the fixture's ADC in the Ft1 step and
// burns the results into its 27-byte efuse, or judges a retested chip's
// stored values against this run's. It keeps the family's test entry,
// SelvikA's address search and the billboard families' verdict handshakes;
// its fixture lines and power-on are its copy of the family row, its Ft1
// loop rows of the calibration engine's steps (its profile row) and its
// efuse the efuse programme's (its layout row).
#include <span>

#include "ft2/engine/calibration_steps.h"
#include "ft2_families/selvik/selvik.h"

namespace kiv::ft2::selvik {
extern const SelvikModel kSelvikD;
}  // namespace kiv::ft2::selvik

class CFt2_SelvikD final : public CFt2_Selvik {
 public:
  static constexpr int kEfuseBytes = 27;

  CFt2_SelvikD();
  ~CFt2_SelvikD() override;

  // ---- the family steps it replaces (selvik_d_steps.cpp) ----
  int MP_Ft2_CheckICInfo() override;
  int MP_Ft1_PatternLoop() override;
  int MP_Ft2_Check10GMux() override;

  // ---- its own operations ----
  // The efuse update, on the efuse programme.
  virtual int MP_Ft1_Update_Efuse();

  // ---- fields ----
  // The calibration's results, kept across cycles: the references, trims,
  // ADC codes and ratios and the CC-detect Vref words 0 and 1.
  kiv::ft2::CalibrationValues m_Calib{};
  // The judge's tolerances, from the settings at construction.
  kiv::ft2::EfuseTolerances m_tolerances{};
  // The settings of a run for the calibration engine.
  kiv::ft2::CalibrationSettings CalibrationSettingsNow() const { return kiv::ft2::CalibrationSettingsNow(*this); }
};

namespace kiv::ft2::selvik {
// The Ft1 loop: its engine, its values and its steps (selvik_d_tables.cpp).
extern const CalibrationLoop<CFt2_SelvikD> kSelvikDFt1Loop;
}  // namespace kiv::ft2::selvik
