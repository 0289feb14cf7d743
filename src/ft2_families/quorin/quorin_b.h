#pragma once
// QuorinB: the Quorin model that reaches its PD controller over the SMBus
// from the start, never through a billboard. A cycle resets the handshake
// lines, powers the chip, finds its slave address, prepares it (TPC state
// machine off, CC selects at Rp 12K), reads its efuse, checks its IC
// information, then in the Ft1 step calibrates its analog parts against the
// fixture's ADC and programmes the results into its 40-byte efuse (or judges
// a chip programmed before), and in the Ft2 step checks the 10G mux.
//
// Its items, scripts, address search and calibration loop are rows
// (quorin_b_tables.cpp) over the base's steps and the shared engines
// (kQuorinBCalibration, kQuorinBEfuse); the steps here are its own.
#include <array>

#include "ft2/engine/calibration_steps.h"
#include "ft2_families/quorin/quorin.h"

namespace kiv::ft2::quorin {
extern const QuorinModel kQuorinB;
}  // namespace kiv::ft2::quorin

class CFt2_QuorinB : public CFt2_Quorin {
 public:
  static constexpr int kEfuseSize = 40;

  CFt2_QuorinB();

  // ---- the family's slots it replaces (quorin_b_steps.cpp) ----
  int MP_Ft2_CheckICInfo() override;
  int MP_Ft1_PatternLoop() override;
  int MP_Ft2_Check10GMux() override;

  // ---- its own steps ----
  // The efuse read that tells a new chip from a retest, before the Ft1 step.
  virtual int MP_Check_Efuse_Valid();
  // The efuse programme, with the warning about a retest's package number.
  virtual int MP_Ft1_Update_Efuse();

  // The settings of a run for the calibration engine: a retest when the
  // chip's efuse was valid at the start of the run.
  kiv::ft2::CalibrationSettings CalibrationSettingsNow() const;

  // ---- fields ----
  // The calibration results, kept across runs (m_wRP12KRefADCCode ...).
  kiv::ft2::CalibrationValues m_cal{};
  // The judge's tolerances, read once at construction.
  kiv::ft2::EfuseTolerances m_tolerances{};
  // Bit 0 of efuse byte 0 as this run read it: the chip was programmed before.
  BYTE m_bEfuseValid = 0;
  // The chip's efuse as last read.
  std::array<BYTE, kEfuseSize> m_byEfuseData{};
  // The chip holds no CC-detect values 1 and 2 yet (the efuse pre-checks).
  BYTE m_bWriteCCDet = 0;
  // Whether the warning about a retest with "FT2 AP Package Number" 0 was given.
  bool m_bApPackageWarned = false;
};

namespace kiv::ft2::quorin_b {
// The calibration loop: its engine, its values and its steps.
extern const CalibrationLoop<CFt2_QuorinB> kFt1Loop;
}  // namespace kiv::ft2::quorin_b
