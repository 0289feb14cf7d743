// SelvikD's own steps around the calibration: the fixture's handshake lines
// and power, the chip preparation, IC information over SMBus, the Ft1
// pattern loop of the calibration steps and the 10G check.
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

constexpr int kICStatusBytes = 20;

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

// ---- chip preparation and IC information ----

int CFt2_SelvikD::Ft2_InitChipItem() {
  if (kiv::ft2::PrepareSmbusChip(*this, "SelvikD") == 0) return 0;
  PrintMessage(kLevelResult, "%s", "Init SelvikD PASS\r\n");
  return 1;
}

int CFt2_SelvikD::MP_Ft2_CheckICInfo() {
  BYTE status[kICStatusBytes] = {};
  if (!Pd().ICStatus(status, kICStatusBytes)) {
    PrintMessage(kLevelFailDetail, "%s", "Check IC Info Fail: Get IC Status Fail");
    return 0;
  }
  return kiv::ft2::JudgeSmbusICInfo(*this, status, {.model = "SelvikD", .packageBits = 0x07, .versions = 3});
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
