// SelvikD's calibration and efuse steps: each a virtual member that runs
// its entry of the calibration engine (on SelvikD's profile) or of the efuse
// programme (on SelvikD's layout) against the chip at m_bySlaveAddr.
#include <span>
#include <string>

#include "config/user_ini.h"
#include "ft2/engine/calibration.h"
#include "ft2/engine/efuse_programme.h"
#include "ft2/engine/measure.h"
#include "ft2_families/selvik/selvik_d.h"
#include "platform/trace.h"

namespace {

using kiv::ft2::PdCalibration;

// The engines' view of the flow: its log, the stop flag and the family's
// CC-detect calibration.
class Host : public kiv::ft2::CalibrationHost {
 public:
  explicit Host(CFt2_SelvikD& flow) : m_flow(flow) {}
  void Line(int level, const std::string& text) override { m_flow.PrintMessage(level, "%s", text.c_str()); }
  void Trace(const std::string& text) override { kiv::Trace("%s", text.c_str()); }
  bool Stopped() override { return CFt2_SelvikD::Stopping(); }
  int CcDetect() override { return m_flow.MP_Ft1_CCDetect(); }
  void Dump(int level, std::span<const BYTE> bytes) override {
    m_flow.DumpBytes(level, bytes.data(), static_cast<unsigned>(bytes.size()));
  }

 private:
  CFt2_SelvikD& m_flow;
};

// One engine call: the link to the chip at the address the search found,
// the settings as they stand now.
class Calibration {
 public:
  explicit Calibration(CFt2_SelvikD& flow)
      : m_pd(flow.Pd()), m_host(flow),
        m_engine(kiv::ft2::kSelvikDCalibration, m_pd, flow.Fixture(), m_host, flow.m_Calib) {
    CUserIni* ini = GetUserIni();
    kiv::ft2::CalibrationSettings settings;
    settings.delayDuringAdcMs = kiv::ft2::SettingMs(ini->Get(&CUserIni::m_iFT2DelayDuringADC));
    settings.delayBetweenAdcMs = kiv::ft2::SettingMs(ini->Get(&CUserIni::m_iFT2DelayBetweenADC));
    settings.delayBetweenVmonMs = kiv::ft2::SettingMs(ini->Get(&CUserIni::m_iFT2DelayBetweenVMon));
    settings.icVersion = ini->Get(&CUserIni::m_strFT2ICVersion);
    settings.testCount = flow.m_nTestCnt;
    m_engine.UseSettings(settings);
  }
  PdCalibration& operator*() { return m_engine; }
  PdCalibration* operator->() { return &m_engine; }

 private:
  kiv::ft2::PdLink m_pd;
  Host m_host;
  PdCalibration m_engine;
};

class Efuse {
 public:
  explicit Efuse(CFt2_SelvikD& flow)
      : m_pd(flow.Pd()), m_host(flow), m_engine(kiv::ft2::kSelvikDEfuse, m_pd, m_host, flow.m_Calib, Settings(flow)) {}
  kiv::ft2::EfuseProgramme* operator->() { return &m_engine; }

 private:
  static kiv::ft2::EfuseSettings Settings(const CFt2_SelvikD& flow) {
    CUserIni* ini = GetUserIni();
    kiv::ft2::EfuseSettings s;
    s.icVersion = ini->Get(&CUserIni::m_strFT2ICVersion);
    s.apPackageNumber = static_cast<BYTE>(ini->Get(&CUserIni::m_iFT2APPackageNumber) & 0xFF);
    s.tolerances.rp = flow.m_byRPTolerance;
    s.tolerances.rd = flow.m_byRDTolerance;
    s.tolerances.adcA = flow.m_byADCATolerance;
    s.tolerances.adcB = flow.m_byADCBTolerance;
    s.tolerances.ccDet = flow.m_byCCDetTolerance;
    return s;
  }
  kiv::ft2::PdLink m_pd;
  Host m_host;
  kiv::ft2::EfuseProgramme m_engine;
};

}  // namespace

int CFt2_SelvikD::I2C_Ad7994_Read(BYTE channel, WORD* code) { return Calibration(*this)->FixtureAdc(channel, code); }
int CFt2_SelvikD::Adc_Get_Code(BYTE channel, WORD* code) { return Calibration(*this)->ChipAdc(channel, code); }
int CFt2_SelvikD::Sys_Adc_Get_Code(BYTE channel, WORD* code) { return Calibration(*this)->ChipAdcMean(channel, code); }
int CFt2_SelvikD::MP_Ft1_VMON_Calibration() { return Calibration(*this)->VmonCalibration(); }
int CFt2_SelvikD::Sys_Adc_Calib() { return Calibration(*this)->AdcCalib(); }
int CFt2_SelvikD::MP_Ft1_RP_RD_Calibration() { return Calibration(*this)->RpRdCalibration(); }
int CFt2_SelvikD::Sys_Ft_RP_12K_Calib() { return Calibration(*this)->Rp12kCalib(); }
int CFt2_SelvikD::Sys_Ft_RP_36K_Test() { return Calibration(*this)->Rp36kTest(); }
int CFt2_SelvikD::Sys_Ft_RP_4P7K_Test() { return Calibration(*this)->Rp4k7Test(); }
int CFt2_SelvikD::Sys_RD_Calib() { return Calibration(*this)->RdCalib(); }
int CFt2_SelvikD::MP_Ft1_CC_Test() { return Calibration(*this)->CcTest(); }


int CFt2_SelvikD::MP_Ft1_Update_Efuse() {
  // The step reads the chip's efuse itself; nothing of it outlives the step.
  BYTE efuse[kEfuseBytes] = {};
  return Efuse(*this)->Update(efuse);
}
void CFt2_SelvikD::Sys_Fill_Efuse_Data(BYTE image[kEfuseBytes]) {
  Efuse(*this)->Fill(std::span<BYTE>(image, kEfuseBytes));
}
int CFt2_SelvikD::Sys_Efuse_Data_Tolerance_Judge(BYTE image[kEfuseBytes]) {
  return Efuse(*this)->Judge(std::span<BYTE>(image, kEfuseBytes));
}
