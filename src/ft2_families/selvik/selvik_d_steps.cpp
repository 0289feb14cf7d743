// SelvikD's own steps around the calibration: the fixture's handshake lines
// and power, the chip preparation, IC information over SMBus, the Ft1
// pattern loop of the calibration steps and the 10G check.
#include <string>

#include "config/user_ini.h"
#include "ft2/engine/frame_script.h"
#include "ft2/engine/pd_billboard_rows.h"
#include "ft2_families/selvik/selvik_d.h"
#include "platform/clock.h"
#include "views/slot_pane.h"

using kiv::ft2::OnFrameFail;
using kiv::ft2::SendFrames;
using kiv::ft2::TimedFrame;
using kiv::ft2::W;

namespace {

constexpr TimedFrame kResetHandshakeIO[] = {W(0x06, 0x00, 50), W(0x08, 0x10, 50), W(0x07, 0x00, 50),
                                            W(0x05, 0xFB, 50), W(0x0A, 0xFB, 50), W(0x09, 0x00, 50)};
constexpr TimedFrame kPowerOnDut[] = {W(0x05, 0x40, 50), W(0x01, 0x01, 50)};

// The TPC state machine off, register by register in this order.
struct RegWrite {
  int reg;
  BYTE value;
};
constexpr RegWrite kTpcOff[] = {{0xC184, 0x00}, {0xC185, 0x00}, {0xC186, 0x40}, {0xC18B, 0x00}, {0xC18C, 0x00},
                                {0xC18D, 0x00}, {0xC18E, 0x00}, {0xC19C, 0x00}, {0xC192, 0x00}, {0xC180, 0xFE}};

constexpr int kRegCommand = 0xDF08;
constexpr int kRegCc1Select = 0xC1A2;
constexpr int kRegCc2Select = 0xC1A3;
constexpr BYTE kSelectRp12k = 0x46;

constexpr int kICStatusBytes = 20;
// Status byte 7 bits 2:0: the SelvikD package.
constexpr BYTE kPackageBits = 0x07;

struct VersionRow {
  const char* version;  // "IC Version", exactly
  BYTE status2;
  const char* label;
};
constexpr VersionRow kVersions[] = {{"a", 0, "A"}, {"b", 1, "B"}, {"c", 2, "C"}};

}  // namespace

CFt2_SelvikD::CFt2_SelvikD() : CFt2_Selvik(kiv::ft2::selvik::kSelvikD) {
  m_tolerances = kiv::ft2::EfuseTolerancesNow(*this);
  m_bySlaveAddr = GetUserIni()->m_byFT2SlaveAddr;
  m_wPatternNumAddr = 0xDF33;
}
CFt2_SelvikD::~CFt2_SelvikD() = default;

// ---- fixture commands ----

int CFt2_SelvikD::Ft2_ResetHandshakeIO() {
  SendFrames(Fixture(), kResetHandshakeIO, OnFrameFail::kIgnore);
  if (_pRightView != nullptr) _pRightView->ShowMsg("Reset Handshake IO and HSK[3:0] to Code 0000 \n");
  return 1;
}

int CFt2_SelvikD::Ft2_PowerOnDut() { return SendFrames(Fixture(), kPowerOnDut, OnFrameFail::kStop) ? 1 : 0; }

// ---- chip preparation ----

int CFt2_SelvikD::Sys_Disable_TPC_State_Machine() {
  kiv::ft2::PdLink pd = Pd();
  for (const RegWrite& w : kTpcOff) {
    BYTE value = w.value;
    if (!pd.WriteMem(w.reg, &value, 1)) {
      PrintMessage(kLevelFailDetail, "Sys Disable TPC State Machine Fail: Qk_SmBus_WriteMem 0x%x to 0x%x fail",
                   w.value, w.reg);
      return 0;
    }
  }
  return 1;
}

int CFt2_SelvikD::MP_InitChip() {
  if (Sys_Disable_TPC_State_Machine() == 0) {
    PrintMessage(kLevelFailDetail, "%s", "Init ZELSelvikD Fail: Disable TPC State Machine Fail");
    return 0;
  }
  kiv::ft2::PdLink pd = Pd();
  const auto write = [&](int reg, BYTE value) {
    if (pd.WriteMem(reg, &value, 1)) return true;
    PrintMessage(kLevelFailDetail, "Init ZELSelvikD Fail: Qk_SmBus_WriteMem 0x%x to 0x%x fail", value, reg);
    return false;
  };
  const auto clearBit = [&](int reg, BYTE bit) {
    BYTE value = 0;
    if (!pd.ReadMem(reg, &value, 1)) {
      PrintMessage(kLevelFailDetail, "Init ZELSelvikD Fail: Qk_SmBus_ReadMem from 0x%x fail", reg);
      return false;
    }
    return write(reg, static_cast<BYTE>(value & ~bit));
  };
  if (!clearBit(kRegCommand, 0x04) || !clearBit(kRegCommand, 0x08)) return 0;
  if (!clearBit(kRegCc1Select, 0x08) || !write(kRegCc1Select, kSelectRp12k)) return 0;
  if (!clearBit(kRegCc2Select, 0x08) || !write(kRegCc2Select, kSelectRp12k)) return 0;
  return 1;
}

int CFt2_SelvikD::Ft2_InitChipItem() {
  if (MP_InitChip() == 0) return 0;
  PrintMessage(kLevelResult, "%s", "Init SelvikD PASS\r\n");
  return 1;
}

// ---- IC information ----

int CFt2_SelvikD::MP_Ft2_CheckICInfo() {
  BYTE status[kICStatusBytes] = {};
  if (!Pd().ICStatus(status, kICStatusBytes)) {
    PrintMessage(kLevelFailDetail, "%s", "Check IC Info Fail: Get IC Status Fail");
    return 0;
  }
  PrintMessage(kLevelDetail, "Check IC Info: IC Status[2] is 0x%x, Status[7] is 0x%x", status[2], status[7]);
  CUserIni* ini = GetUserIni();
  const std::string package = ini->Get(&CUserIni::m_strFT2ICPackage);
  const std::string version = ini->Get(&CUserIni::m_strFT2ICVersion);
  // Exactly, as QuorinB's check: the model was chosen ignoring letter case,
  // the package the chip must be is named as written.
  if (package != "SelvikD") {
    PrintMessage(kLevelFailDetail, "Check IC Info Fail: not Support package(%s)", package.c_str());
    return 0;
  }
  if ((status[7] & kPackageBits) != kPackageBits) {
    PrintMessage(kLevelFailDetail, "Check IC Info Fail: Status[7] is 0x%x, not Match to SelvikD", status[7]);
    return 0;
  }
  for (const VersionRow& row : kVersions) {
    if (version != row.version) continue;
    if (status[2] == row.status2) return 1;
    PrintMessage(kLevelFailDetail, "Check IC Info Fail: Status[2] is 0x%x, not Match to Version %s", status[2],
                 row.label);
    return 0;
  }
  PrintMessage(kLevelFailDetail, "Check IC Info Fail: not Support Version(%s)", version.c_str());
  return 0;
}

// ---- the Ft1 calibration loop and the efuse ----

// A failing step ends the loop; it sets no error type, so the cycle keeps
// the last one a failure set.
int CFt2_SelvikD::MP_Ft1_PatternLoop() { return kiv::ft2::RunCalibrationLoop(*this, kiv::ft2::selvik::kSelvikDFt1Loop); }

int CFt2_SelvikD::MP_Ft1_Update_Efuse() {
  // The step reads the chip's efuse itself; nothing of it outlives the step.
  BYTE efuse[kEfuseBytes] = {};
  kiv::ft2::FlowEfuse programme(*this, kiv::ft2::kSelvikDEfuse, m_Calib,
                                kiv::ft2::EfuseSettingsNow(*this, m_tolerances));
  return programme->Update(efuse);
}

// ---- the Ft2 items ----

// Two patterns, a fixed 100 ms before each poll, the route always cleared.
int CFt2_SelvikD::MP_Ft2_Check10GMux() {
  return RunTenGSeries<PdFlow>(kiv::ft2::kBbTwoRouteTenG, true);
}
