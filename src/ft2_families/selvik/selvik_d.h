#pragma once
// The FT2 flow of SelvikD: a Selvik model that, like QuorinB, reaches its PD
// controller over SMBus from the start of the cycle, prepares the chip,
// calibrates its analog parts against the fixture's ADC in the Ft1 step and
// burns the results into its 27-byte efuse, or judges a retested chip's
// stored values against this run's. It keeps the family's test entry,
// SelvikA's address search and the billboard families' handshakes; the calibration runs on the
// calibration engine (its profile row) and the efuse on the efuse programme
// (its layout row).
#include <span>

#include "ft2/engine/calibration.h"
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
  int Ft2_ResetHandshakeIO() override;
  int Ft2_PowerOnDut() override;
  int MP_Ft2_CheckICInfo() override;
  int MP_Ft1_PatternLoop() override;
  int MP_Ft2_Check10GMux() override;

  // ---- its own operations ----
  // Chip preparation (selvik_d_steps.cpp).
  virtual int MP_InitChip();
  virtual int Sys_Disable_TPC_State_Machine();
  // The ADCs and the calibration steps, on the calibration engine
  // (selvik_d_calib.cpp).
  virtual int I2C_Ad7994_Read(BYTE channel, WORD* code);
  virtual int Adc_Get_Code(BYTE channel, WORD* code);
  virtual int Sys_Adc_Get_Code(BYTE channel, WORD* code);
  virtual int MP_Ft1_VMON_Calibration();
  virtual int Sys_Adc_Calib();
  virtual int MP_Ft1_RP_RD_Calibration();
  virtual int Sys_Ft_RP_12K_Calib();
  virtual int Sys_Ft_RP_36K_Test();
  virtual int Sys_Ft_RP_4P7K_Test();
  virtual int Sys_RD_Calib();
  virtual int MP_Ft1_CC_Test();
  // The efuse, on the efuse programme (selvik_d_calib.cpp).
  virtual int MP_Ft1_Update_Efuse();
  virtual void Sys_Fill_Efuse_Data(BYTE image[kEfuseBytes]);
  virtual int Sys_Efuse_Data_Tolerance_Judge(BYTE image[kEfuseBytes]);

  // The Init item: MP_InitChip with its pass line in the log alone.
  int Ft2_InitChipItem();

  // ---- fields ----
  // The calibration's results, kept across cycles: the references, trims,
  // ADC codes and ratios and the CC-detect Vref words 0 and 1.
  kiv::ft2::CalibrationValues m_Calib{};
  // The judge's tolerances, from the settings at construction.
  BYTE m_byRPTolerance = 0;
  BYTE m_byRDTolerance = 0;
  BYTE m_byADCATolerance = 0;
  BYTE m_byADCBTolerance = 0;
  BYTE m_byCCDetTolerance = 0;
};
