#pragma once
// A Tarvo flow on the tarvo bench on the PD families' step fixture: the
// DUT powered, the flow built on TarvoA's row. The fixture of the tests of
// single steps.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/user_ini.h"
#include "ft2_families/pd_step_fixture.h"
#include "ft2_families/tarvo/tarvo.h"
#include "ft2_families/tarvo/tarvo_mux.h"
#include "ft2_families/tarvo/tarvo_tables.h"

namespace tarvo_test {

// The model row of the tests: TarvoA's items come from the family's flow;
// the steps here need only its name and its mux tables.
inline const kiv::ft2::tarvo::TarvoModel kStepModel{.name = "TarvoA",
                                                    .className = "CFt2_TarvoA",
                                                    .ft2Items = {},
                                                    .tenG = kiv::ft2::tarvo::kTarvoTenG,
                                                    .auxMux = &kiv::ft2::tarvo::kTarvoAuxMux,
                                                    .hsMux = &kiv::ft2::tarvo::kTarvoHsMux};

class TarvoStep : public pd_step::PdStep<CFt2_Tarvo> {
 protected:
  std::string BenchBase() const override { return "tarvo"; }
  std::unique_ptr<CFt2_Tarvo> NewFlow() const override { return std::make_unique<CFt2_Tarvo>(kStepModel); }
  void Settings() override {
    m_settings.Set(&CUserIni::m_strFT2ICName, std::string("TarvoA"));
    m_settings.Set(&CUserIni::m_iFT2LogLevel, 7);
    m_settings.Set(&CUserIni::m_iFT2PollingPatternTimeout, 1000);
    m_settings.Set(&CUserIni::m_iFT2PollingMUXTimeout, 1000);
    m_settings.Set(&CUserIni::m_iFT2CheckHSAUXMUXPortStatusDelay, 100);
    m_settings.Set(&CUserIni::m_iFT2PollingStartTimeout, 2000);
    m_settings.Set(&CUserIni::m_iFT2PollingDeviceTimeout, 2000);
    m_settings.Set(&CUserIni::m_iFT2OpenBillboardTimeout, 1000);
    m_settings.Set(&CUserIni::m_bFT2DumpADC, 0);
    m_settings.Set(&CUserIni::m_bFT2CheckICInfo, 0);
    m_settings.Set(&CUserIni::m_iFT2OperationLimitDown, 0);
    m_settings.Set(&CUserIni::m_iFT2OperationLimitUp, 0);
    m_settings.Set(&CUserIni::m_iFT2PDIdleLimitDown, 0);
    m_settings.Set(&CUserIni::m_iFT2PDIdleLimitUp, 0);
    m_settings.Set(&CUserIni::m_strFT2ICPackage, std::string("TarvoA"));
    m_settings.Set(&CUserIni::m_strFT2ICVersion, std::string("a"));
    m_settings.Set(&CUserIni::m_iFT2CheckFT1PatternMode, 0);
    m_settings.Set(&CUserIni::m_iFT2CCDetailTest, 0);
  }
};

}  // namespace tarvo_test
