// QuorinB's own steps: the efuse read, IC information, the calibration loop,
// the efuse programme and the 10G mux check.
#include <string>

#include "config/user_ini.h"
#include "ft2/engine/pd_billboard_rows.h"
#include "ft2_families/quorin/quorin_b.h"
#include "views/slot_pane.h"

namespace ft2 = kiv::ft2;

CFt2_QuorinB::CFt2_QuorinB() : CFt2_Quorin(ft2::quorin::kQuorinB), m_tolerances(ft2::EfuseTolerancesNow(*this)) {}

// ---- the cycle ----

int CFt2_QuorinB::MP_Check_Efuse_Valid() {
  m_bEfuseValid = 0;
  ft2::PdLink pd = Pd();
  ft2::FlowHost host(*this);
  if (ft2::ReadEfuseImage(pd, host, m_byEfuseData, "MP_Check_Efuse_Valid : ") == 0) return 0;
  m_bEfuseValid = static_cast<BYTE>(m_byEfuseData[0] & 0x01);
  return 1;
}

int CFt2_QuorinB::MP_Ft2_CheckICInfo() {
  return ft2::CheckSmbusICInfo(*this, {.model = "QuorinB", .packageBits = 0x02, .versions = 6});
}

// ---- the Ft1 step ----

int CFt2_QuorinB::MP_Ft1_PatternLoop() { return ft2::RunCalibrationLoop(*this, ft2::quorin_b::kFt1Loop); }

ft2::CalibrationSettings CFt2_QuorinB::CalibrationSettingsNow() const {
  ft2::CalibrationSettings settings = ft2::CalibrationSettingsNow(*this);
  settings.retest = m_bEfuseValid != 0;
  settings.efuse = m_byEfuseData;
  return settings;
}

int CFt2_QuorinB::MP_Ft1_Update_Efuse() {
  const ft2::EfuseSettings settings = ft2::EfuseSettingsNow(*this, m_tolerances);
  // The image keeps ratio A at two thirds and only a non-zero package number
  // tells the judge to scale it back: say so once, before the first image.
  if (!m_bApPackageWarned && settings.apPackageNumber == 0 && ft2::VersionSortsBeforeE(settings.icVersion)) {
    m_bApPackageWarned = true;
    static constexpr const char* kWarning =
        "FT2 AP Package Number is 0: a retest of this QuorinB chip will fail the tolerance judge";
    PrintMessage(kLevelResult, "%s", kWarning);
    if (_pRightView != nullptr) _pRightView->ShowMsg(std::string(kWarning) + "\n");
  }
  ft2::FlowEfuse programme(*this, ft2::kQuorinBEfuse, m_cal, settings);
  const int result = programme->Update(m_byEfuseData);
  m_bWriteCCDet = programme->WriteCcDet() ? 1 : 0;
  return result;
}

// ---- the Ft2 step ----

int CFt2_QuorinB::MP_Ft2_Check10GMux() {
  // The two USB patterns, each given "Delay Between 10G Mux Patterns" before
  // its poll; the route is always cleared.
  const DWORD settle = TimeoutSetting(&CUserIni::m_iFT2DelayBetween10GMuxPatterns);
  return RunTenGSeries<PdFlow>(ft2::kBbTwoRouteTenG, true, settle);
}
