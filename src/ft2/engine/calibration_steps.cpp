#include "ft2/engine/calibration_steps.h"

#include "config/user_ini.h"
#include "platform/trace.h"

namespace kiv::ft2 {

void FlowHost::Line(int level, const std::string& text) { m_flow.PrintMessage(level, "%s", text.c_str()); }
void FlowHost::Trace(const std::string& text) { TraceText(text); }
bool FlowHost::Stopped() { return PdFlow::Stopping(); }
void FlowHost::DataLog(const std::string& text) { m_flow.WriteAdcabLog(text); }
int FlowHost::CcDetect() { return m_flow.MP_Ft1_CCDetect(); }

CalibrationSettings CalibrationSettingsNow(const PdFlow& flow) {
  const auto get = [&flow](int CUserIni::*member) { return flow.Setting(member); };
  return {.delayDuringAdcMs = flow.TimeoutSetting(&CUserIni::m_iFT2DelayDuringADC),
          .delayBetweenAdcMs = flow.TimeoutSetting(&CUserIni::m_iFT2DelayBetweenADC),
          .delayBetweenVmonMs = flow.TimeoutSetting(&CUserIni::m_iFT2DelayBetweenVMon),
          .limits = {.rp12kMax = get(&CUserIni::m_iFT2RP12KMax),
                     .rp12kMin = get(&CUserIni::m_iFT2RP12KMin),
                     .rp36kMax = get(&CUserIni::m_iFT2RP36KMax),
                     .rp36kMin = get(&CUserIni::m_iFT2RP36KMin),
                     .rp4k7Max = get(&CUserIni::m_iFT2RP4K7Max),
                     .rp4k7Min = get(&CUserIni::m_iFT2RP4K7Min),
                     .rdMax = get(&CUserIni::m_iFT2RDMax),
                     .rdMin = get(&CUserIni::m_iFT2RDMin)},
          .retestLimits = {.rp12kMax = get(&CUserIni::m_iFT2RP12KRetestMax),
                           .rp12kMin = get(&CUserIni::m_iFT2RP12KRetestMin),
                           .rp36kMax = get(&CUserIni::m_iFT2RP36KRetestMax),
                           .rp36kMin = get(&CUserIni::m_iFT2RP36KRetestMin),
                           .rp4k7Max = get(&CUserIni::m_iFT2RP4K7RetestMax),
                           .rp4k7Min = get(&CUserIni::m_iFT2RP4K7RetestMin),
                           .rdMax = get(&CUserIni::m_iFT2RDRetestMax),
                           .rdMin = get(&CUserIni::m_iFT2RDRetestMin)},
          .icVersion = flow.Setting(&CUserIni::m_strFT2ICVersion),
          .retest = false,
          .efuse = {},
          .testCount = flow.m_nTestCnt};
}

EfuseTolerances EfuseTolerancesNow(const PdFlow& flow) {
  const auto low = [&flow](int CUserIni::*member) { return static_cast<BYTE>(flow.Setting(member) & 0xFF); };
  return {.rp = low(&CUserIni::m_iFT2RPTolerance),
          .rd = low(&CUserIni::m_iFT2RDTolerance),
          .adcA = low(&CUserIni::m_iFT2ADCATolerance),
          .adcB = low(&CUserIni::m_iFT2ADCBTolerance),
          .ccDet = low(&CUserIni::m_iFT2CCDetTolerance),
          .ldo = low(&CUserIni::m_iFT2LDO3V3Tolerance)};
}

EfuseSettings EfuseSettingsNow(const PdFlow& flow, const EfuseTolerances& tolerances) {
  return {.icVersion = flow.Setting(&CUserIni::m_strFT2ICVersion),
          .apPackageNumber = static_cast<BYTE>(flow.Setting(&CUserIni::m_iFT2APPackageNumber) & 0xFF),
          .tolerances = tolerances,
          .ldoRewrite = flow.Setting(&CUserIni::m_bFT2LDO3V3Rewrite) != 0,
          .delayBetweenWrMs = flow.TimeoutSetting(&CUserIni::m_iFT2DelayBetweenWREFuse)};
}

FlowCalibration::FlowCalibration(PdFlow& flow, const CalibrationProfile& profile, CalibrationValues& values,
                                 const CalibrationSettings& settings)
    : m_pd(flow.Pd()), m_host(flow), m_engine(profile, m_pd, flow.Fixture(), m_host, values) {
  m_engine.UseSettings(settings);
}

FlowEfuse::FlowEfuse(PdFlow& flow, const EfuseLayout& layout, CalibrationValues& values, const EfuseSettings& settings)
    : m_pd(flow.Pd()), m_host(flow), m_engine(layout, m_pd, m_host, values, settings) {}

}  // namespace kiv::ft2
