#pragma once
// A Quorin flow on the quorin bench on the PD families' step fixture: the
// DUT powered and its billboard open. The fixture of the tests of single
// steps, and the base of the Selvik ones.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/user_ini.h"
#include "ft2_families/pd_step_fixture.h"
#include "ft2_families/quorin/quorin.h"
#include "ft2_families/quorin/quorin_models.h"

namespace quorin_test {

enum class Model { kQuorinA, kQuorinF };

class QuorinStep : public pd_step::PdStep<kiv::ft2::PdFlow> {
 protected:
  // The model's flow on the family's bench, with lines of the test's own.
  void Make(const std::string& extra = "", bool power = true, Model model = Model::kQuorinA) {
    m_model = model;
    PdStep::Make(extra, power);
  }

  // The preset the bench is built on, and the flow on it: a family that
  // builds on Quorin's steps names its own.
  std::string BenchBase() const override { return "quorin"; }
  std::unique_ptr<kiv::ft2::PdFlow> NewFlow() const override { return NewModelFlow(m_model); }
  virtual std::unique_ptr<kiv::ft2::PdFlow> NewModelFlow(Model model) const {
    if (model == Model::kQuorinF) return std::make_unique<CFt2_QuorinF>();
    return std::make_unique<CFt2_QuorinA>();
  }
  // The patterns find the billboard open.
  void AfterPowerOn() override { OpenBillboard(); }

  void Settings() override {
    m_settings.Set(&CUserIni::m_strFT2ICName, std::string("QuorinA"));
    m_settings.Set(&CUserIni::m_iFT2LogLevel, 7);
    m_settings.Set(&CUserIni::m_byFT2SlaveAddr, m_slaveAddr);
    m_settings.Set(&CUserIni::m_iFT2PollingPatternTimeout, 1000);
    m_settings.Set(&CUserIni::m_iFT2Pattern4RelayDelay, 50);
    m_settings.Set(&CUserIni::m_iFT2PollingMUXTimeout, 1000);
    m_settings.Set(&CUserIni::m_iFT2DelayBetween10GMuxPatterns, 500);
    m_settings.Set(&CUserIni::m_iFT2CheckHSAUXMUXPortStatusDelay, 100);
    m_settings.Set(&CUserIni::m_iFT2CheckDSPSpeedTimeout, 1000);
    m_settings.Set(&CUserIni::m_iFT2OpenBillboardTimeout, 1000);
    m_settings.Set(&CUserIni::m_bFT2DumpADC, 0);
    m_settings.Set(&CUserIni::m_bFt2FailStop, 0);
    m_settings.Set(&CUserIni::m_bFT2AUXFS, 0);
    m_settings.Set(&CUserIni::m_iFT2OperationLimitDown, 0);
    m_settings.Set(&CUserIni::m_iFT2OperationLimitUp, 156);
    m_settings.Set(&CUserIni::m_iFT2PDIdleLimitDown, 0);
    m_settings.Set(&CUserIni::m_iFT2PDIdleLimitUp, 156);
    m_settings.Set(&CUserIni::m_strFT2ICPackage, std::string("QuorinA"));
    m_settings.Set(&CUserIni::m_strFT2ICVersion, std::string("a"));
    m_settings.Set(&CUserIni::m_strFT2ICPid, std::string("QuorinA"));
    m_settings.Set(&CUserIni::m_iFT2MCMFlashVID, 0xC2);
    m_settings.Set(&CUserIni::m_iFT2MCMFlashPID, 0x15);
    m_settings.Set(&CUserIni::m_iFT2CheckFT1PatternMode, 0);
    m_settings.Set(&CUserIni::m_iFT2CCDetailTest, 0);
  }

  // "Slave Addr" as the next flow is made with it.
  BYTE m_slaveAddr = 0xD4;
  Model m_model = Model::kQuorinA;
};

}  // namespace quorin_test
