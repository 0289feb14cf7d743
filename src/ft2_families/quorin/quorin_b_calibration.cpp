// QuorinB's Ft1 step: the calibration loop, its own operations around the
// calibration (trims to the middle, the LDO preset, the VMON exit), the
// calibration steps on the calibration engine and the efuse programme on the
// efuse engine.
#include <span>
#include <string>

#include "config/user_ini.h"
#include "ft2_families/quorin/quorin_b.h"
#include "ft2_families/quorin/quorin_b_tables.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "programming/zelthread.h"
#include "views/slot_pane.h"

using kiv::ft2::PdLink;
namespace qb = kiv::ft2::quorin_b;

namespace {

constexpr std::array<int, 4> kTrimRegs = {0x0105, 0x0106, 0x0107, 0x0108};
constexpr WORD kTrimKeep = 0xFC00;
constexpr WORD kTrimMiddle = 0x01EF;  // 15 in both five-bit fields
constexpr int kLdoReg = 0x011A;
constexpr WORD kLdoKeep = 0xFFCF;
constexpr WORD kLdoPreset = 0x0020;  // level 2

constexpr int kRegCommand = 0xDF08;
constexpr DWORD kCommandSettleMs = 50;
constexpr DWORD kCommandPollMs = 100;
constexpr int kCommandPolls = 22;

bool ReadWord(PdLink& pd, int reg, WORD* value) {
  BYTE b[2] = {};
  if (!pd.ReadPhy(reg, b, 2)) return false;
  *value = static_cast<WORD>(b[0] | b[1] << 8);
  return true;
}

bool WriteWord(PdLink& pd, int reg, WORD value) {
  BYTE b[2] = {static_cast<BYTE>(value & 0xFF), static_cast<BYTE>(value >> 8)};
  return pd.WritePhy(reg, b, 2);
}

}  // namespace

// ---- the calibration loop ----

int CFt2_QuorinB::MP_Ft1_PatternLoop() {
  const int mode = Setting(&CUserIni::m_iFT2CheckFT1PatternMode);
  for (const qb::Ft1Step& step : qb::Ft1Steps()) {
    if (step.before != nullptr) (this->*step.before)();
    if (step.before2 != nullptr) (this->*step.before2)();
    if ((mode & (1 << step.bit)) == 0) continue;
    const DWORD start = kiv::TickCount();
    PrintMessage(kLevelResult, "%s", step.begin);
    const int result = (this->*step.run)();
    const double seconds = (kiv::TickCount() - start) / 1000.0;
    if (result != 0) {
      PrintMessage(kLevelResult, "%s, and Elapsed %07.3f s\r\n", step.passLine, seconds);
      if (_pRightView != nullptr) _pRightView->ShowMsg(step.passPane);
      continue;
    }
    // A step cut short by a stop found no fault of the chip: the cycle ends
    // cancelled, with no line of this step.
    if (Stopping()) return 0;
    UpdateErrCnt(step.errType);
    PrintMessage(kLevelResult, "%s, and Elapsed %07.3f s\r\n", step.failLine, seconds);
    if (_pRightView != nullptr) _pRightView->ShowFailMsg(step.failPane);
    return 0;
  }
  return 1;
}

// ---- own operations ----

int CFt2_QuorinB::Sys_Reset_CC_Trim() {
  PdLink pd = Pd();
  for (const int reg : kTrimRegs) {
    WORD value = 0;
    if (!ReadWord(pd, reg, &value)) {
      PrintMessage(kLevelFailDetail, "SMbus Read Phy(%#x) fail", reg);
      return 0;
    }
    value = static_cast<WORD>((value & kTrimKeep) | kTrimMiddle);
    if (!WriteWord(pd, reg, value)) {
      PrintMessage(kLevelFailDetail, "SMbus Read Phy(%#x) as %#x fail", reg, value);
      return 0;
    }
  }
  return 1;
}

// Kept as the chip's tools have it: 0 whatever happens, and a failed write
// says "Read".
int CFt2_QuorinB::Sys_Preset_LDO3V3() {
  PdLink pd = Pd();
  WORD value = 0;
  if (!ReadWord(pd, kLdoReg, &value)) {
    PrintMessage(kLevelFailDetail, "SMbus Read Phy(%#x) fail", kLdoReg);
    return 0;
  }
  PrintMessage(kLevelFailDetail, "SMbus Read Phy(%#x) return %#x", kLdoReg, value);
  value = static_cast<WORD>((value & kLdoKeep) | kLdoPreset);
  PrintMessage(kLevelFailDetail, "SMbus Write Phy(%#x) return %#x", kLdoReg, value);
  if (!WriteWord(pd, kLdoReg, value)) PrintMessage(kLevelFailDetail, "SMbus Read Phy(%#x) as %#x fail", kLdoReg, value);
  return 0;
}

int CFt2_QuorinB::VmonExitCommand(BYTE command, const char* failLine) {
  PdLink pd = Pd();
  BYTE value = command;
  pd.WriteMem(kRegCommand, &value, 1);
  WaitUnlessStopped(kCommandSettleMs);
  for (int i = 0; i < kCommandPolls; ++i) {
    BYTE read = 0;
    if (!pd.ReadMem(kRegCommand, &read, 1)) break;
    if (read == command) return 1;
    WaitUnlessStopped(kCommandPollMs);
  }
  PrintMessage(kLevelResult, "%s", failLine);
  return 0;
}

int CFt2_QuorinB::Sys_VMON_Calibration_Exit() {
  if (VmonExitCommand(0xA6, "Write 0xDF08 to 0xA6 failed\n") == 0) return 0;
  if (VmonExitCommand(0xA2, "Write 0xDF08 to 0xA2 failed\n") == 0) return 0;
  PdLink pd = Pd();
  for (const int reg : {0xC1A2, 0xC1A3}) {
    BYTE value = kiv::ft2::kSelectRp12k;
    if (!pd.WriteMem(reg, &value, 1)) {
      PrintMessage(kLevelFailDetail, "MP_Ft1_VMON_Calibration fail: Qk_SmBus_WriteMem 0x%x to 0x%x fail",
                   kiv::ft2::kSelectRp12k, reg);
      return 0;
    }
  }
  return 1;
}

// ---- the calibration engine ----

kiv::ft2::CalibrationSettings CFt2_QuorinB::CalibrationSettingsNow() const {
  CUserIni* ini = GetUserIni();
  const auto get = [ini](int CUserIni::*member) { return ini->Get(member); };
  return {.delayDuringAdcMs = TimeoutSetting(&CUserIni::m_iFT2DelayDuringADC),
          .delayBetweenAdcMs = TimeoutSetting(&CUserIni::m_iFT2DelayBetweenADC),
          .delayBetweenVmonMs = TimeoutSetting(&CUserIni::m_iFT2DelayBetweenVMon),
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
          .icVersion = ini->Get(&CUserIni::m_strFT2ICVersion),
          .retest = m_bEfuseValid != 0,
          .efuse = m_byEfuseData,
          .testCount = m_nTestCnt};
}

kiv::ft2::PdCalibration CFt2_QuorinB::Calibration(PdLink& pd) {
  kiv::ft2::PdCalibration calibration(kiv::ft2::kQuorinBCalibration, pd, Fixture(), *this, m_cal);
  calibration.UseSettings(CalibrationSettingsNow());
  return calibration;
}

int CFt2_QuorinB::I2C_Ad7994_Read(BYTE channel, WORD* code) {
  PdLink pd = Pd();
  return Calibration(pd).FixtureAdc(channel, code);
}
int CFt2_QuorinB::Adc_Get_Code(BYTE channel, WORD* code) {
  PdLink pd = Pd();
  return Calibration(pd).ChipAdc(channel, code);
}
int CFt2_QuorinB::Sys_Adc_Get_Code(BYTE channel, WORD* code) {
  PdLink pd = Pd();
  return Calibration(pd).ChipAdcMean(channel, code);
}
int CFt2_QuorinB::MP_Ft1_VMON_Calibration() {
  PdLink pd = Pd();
  return Calibration(pd).VmonCalibration();
}
int CFt2_QuorinB::Sys_Adc_Calib() {
  PdLink pd = Pd();
  return Calibration(pd).AdcCalib();
}
int CFt2_QuorinB::MP_Ft1_RP_RD_Calibration() {
  PdLink pd = Pd();
  return Calibration(pd).RpRdCalibration();
}
int CFt2_QuorinB::Sys_Ft_RP_12K_Calib() {
  PdLink pd = Pd();
  return Calibration(pd).Rp12kCalib();
}
// The 36K, 4.7K and Rd checks judge by the windows the 12K calibration makes
// from its LDO reading: each runs after one here.
int CFt2_QuorinB::Sys_Ft_RP_36K_Test() {
  PdLink pd = Pd();
  kiv::ft2::PdCalibration calibration = Calibration(pd);
  return calibration.Rp12kCalib() != 0 ? calibration.Rp36kTest() : 0;
}
int CFt2_QuorinB::Sys_Ft_RP_4P7K_Test() {
  PdLink pd = Pd();
  kiv::ft2::PdCalibration calibration = Calibration(pd);
  return calibration.Rp12kCalib() != 0 ? calibration.Rp4k7Test() : 0;
}
int CFt2_QuorinB::Sys_RD_Calib() {
  PdLink pd = Pd();
  kiv::ft2::PdCalibration calibration = Calibration(pd);
  return calibration.Rp12kCalib() != 0 ? calibration.RdCalib() : 0;
}
int CFt2_QuorinB::MP_Ft1_LDO3V3_Trimming() {
  PdLink pd = Pd();
  return Calibration(pd).Ldo3v3Trimming();
}
int CFt2_QuorinB::MP_Ft1_CC_Test() {
  PdLink pd = Pd();
  return Calibration(pd).CcTest();
}

// ---- the efuse engine ----

kiv::ft2::EfuseSettings CFt2_QuorinB::EfuseSettingsNow() const {
  CUserIni* ini = GetUserIni();
  return {.icVersion = ini->Get(&CUserIni::m_strFT2ICVersion),
          .apPackageNumber = static_cast<BYTE>(ini->Get(&CUserIni::m_iFT2APPackageNumber) & 0xFF),
          .tolerances = m_tolerances,
          .ldoRewrite = ini->Get(&CUserIni::m_bFT2LDO3V3Rewrite) != 0,
          .delayBetweenWrMs = TimeoutSetting(&CUserIni::m_iFT2DelayBetweenWREFuse)};
}

kiv::ft2::EfuseProgramme CFt2_QuorinB::Programme(PdLink& pd, const kiv::ft2::EfuseSettings& settings) {
  return kiv::ft2::EfuseProgramme(kiv::ft2::kQuorinBEfuse, pd, *this, m_cal, settings);
}

int CFt2_QuorinB::MP_Ft1_Update_Efuse() {
  const kiv::ft2::EfuseSettings settings = EfuseSettingsNow();
  // The image keeps ratio A at two thirds and only a non-zero package number
  // tells the judge to scale it back: say so once, before the first image.
  if (!m_bApPackageWarned && settings.apPackageNumber == 0 && kiv::ft2::VersionSortsBeforeE(settings.icVersion)) {
    m_bApPackageWarned = true;
    static constexpr const char* kWarning =
        "FT2 AP Package Number is 0: a retest of this QuorinB chip will fail the tolerance judge";
    PrintMessage(kLevelResult, "%s", kWarning);
    if (_pRightView != nullptr) _pRightView->ShowMsg(std::string(kWarning) + "\n");
  }
  PdLink pd = Pd();
  kiv::ft2::EfuseProgramme programme = Programme(pd, settings);
  const int result = programme.Update(m_byEfuseData);
  m_bWriteCCDet = programme.WriteCcDet() ? 1 : 0;
  return result;
}

void CFt2_QuorinB::Sys_Fill_Efuse_Data(BYTE image[kEfuseSize]) {
  PdLink pd = Pd();
  const kiv::ft2::EfuseSettings settings = EfuseSettingsNow();
  Programme(pd, settings).Fill(std::span<BYTE>(image, kEfuseSize));
}

int CFt2_QuorinB::Sys_Efuse_Data_Tolerance_Judge(BYTE image[kEfuseSize]) {
  PdLink pd = Pd();
  const kiv::ft2::EfuseSettings settings = EfuseSettingsNow();
  return Programme(pd, settings).Judge(std::span<BYTE>(image, kEfuseSize));
}

// ---- what the engines ask ----

void CFt2_QuorinB::Line(int level, const std::string& text) { PrintMessage(level, "%s", text.c_str()); }
void CFt2_QuorinB::Trace(const std::string& text) { kiv::TraceText(text); }
void CFt2_QuorinB::DataLog(const std::string& text) { WriteAdcabLog(text); }
