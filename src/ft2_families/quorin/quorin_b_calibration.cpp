// QuorinB's Ft1 step: the calibration loop of its rows, its own operations
// around the calibration (trims to the middle, the LDO preset, the VMON exit)
// and the efuse programme.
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

}  // namespace

// ---- the calibration loop ----

int CFt2_QuorinB::MP_Ft1_PatternLoop() { return kiv::ft2::RunCalibrationLoop(*this, qb::kFt1Loop); }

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
    if (!WritePdPhy(static_cast<WORD>(reg), value)) {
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
  if (!WritePdPhy(static_cast<WORD>(kLdoReg), value))
    PrintMessage(kLevelFailDetail, "SMbus Read Phy(%#x) as %#x fail", kLdoReg, value);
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
