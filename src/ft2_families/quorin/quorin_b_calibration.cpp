// QuorinB's Ft1 step: the calibration loop of its rows and the efuse
// programme.
#include <string>

#include "ft2_families/quorin/quorin_b.h"
#include "ft2_families/quorin/quorin_b_tables.h"
#include "views/slot_pane.h"

namespace qb = kiv::ft2::quorin_b;

// ---- the calibration loop ----

int CFt2_QuorinB::MP_Ft1_PatternLoop() { return kiv::ft2::RunCalibrationLoop(*this, qb::kFt1Loop); }

// ---- the engines ----

kiv::ft2::CalibrationSettings CFt2_QuorinB::CalibrationSettingsNow() const {
  kiv::ft2::CalibrationSettings settings = kiv::ft2::CalibrationSettingsNow(*this);
  settings.retest = m_bEfuseValid != 0;
  settings.efuse = m_byEfuseData;
  return settings;
}

int CFt2_QuorinB::MP_Ft1_Update_Efuse() {
  const kiv::ft2::EfuseSettings settings = kiv::ft2::EfuseSettingsNow(*this, m_tolerances);
  // The image keeps ratio A at two thirds and only a non-zero package number
  // tells the judge to scale it back: say so once, before the first image.
  if (!m_bApPackageWarned && settings.apPackageNumber == 0 && kiv::ft2::VersionSortsBeforeE(settings.icVersion)) {
    m_bApPackageWarned = true;
    static constexpr const char* kWarning =
        "FT2 AP Package Number is 0: a retest of this QuorinB chip will fail the tolerance judge";
    PrintMessage(kLevelResult, "%s", kWarning);
    if (_pRightView != nullptr) _pRightView->ShowMsg(std::string(kWarning) + "\n");
  }
  kiv::ft2::FlowEfuse programme(*this, kiv::ft2::kQuorinBEfuse, m_cal, settings);
  const int result = programme->Update(m_byEfuseData);
  m_bWriteCCDet = programme->WriteCcDet() ? 1 : 0;
  return result;
}
