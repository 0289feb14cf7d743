#pragma once
// SelvikD's site settings on the selvik_d bench: the Quorin family's, the
// calibration steps with the efuse, the chip's MCM flash ID and the
// retest tolerances.
#include <string>

#include "config/user_ini.h"
#include "ft2_families/quorin/quorin_flow_fixture.h"

namespace selvik_d_test {

// The calibration steps and the efuse (bits 2, 3 and 15) and the Ft2 items.
inline constexpr int kModeCalibration = 0x800C;

inline void EveryCheckOn(kiv::test::SettingsGuard& s, const std::string& model) {
  quorin_test::EveryCheckOn(s, model);
  s.Set(&CUserIni::m_strFT2ICVersion, std::string("b"));
  s.Set(&CUserIni::m_iFT2CheckFT1PatternMode, kModeCalibration);
  s.Set(&CUserIni::m_iFT2MCMFlashVID, 0xC2);
  s.Set(&CUserIni::m_iFT2MCMFlashPID, 0x00);
  s.Set(&CUserIni::m_iFT2RPTolerance, 4);
  s.Set(&CUserIni::m_iFT2RDTolerance, 3);
  s.Set(&CUserIni::m_iFT2ADCATolerance, 10);
  s.Set(&CUserIni::m_iFT2ADCBTolerance, 5);
  s.Set(&CUserIni::m_iFT2CCDetTolerance, 4);
  s.Set(&CUserIni::m_iFT2APPackageNumber, 0);
  // Every level: the efuse steps report at the detail level.
  s.Set(&CUserIni::m_iFT2LogLevel, 7);
}

}  // namespace selvik_d_test
