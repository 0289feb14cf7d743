// QuorinB's own steps: the handshake lines and power-on, the cycle, the
// SMBus address search, the chip's preparation, the efuse read, IC
// information, the Ft1 and Ft2 steps and the 10G mux check.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "config/user_ini.h"
#include "ft2/engine/cycle.h"
#include "ft2/engine/frame_script.h"
#include "ft2/engine/pd_family.h"
#include "ft2_families/quorin/quorin_b.h"
#include "ft2_families/quorin/quorin_b_tables.h"
#include "ft2/engine/pd_billboard_rows.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "views/slot_pane.h"

using kiv::ft2::OnFrameFail;
using kiv::ft2::PdLink;
using kiv::ft2::SendFrames;
namespace qb = kiv::ft2::quorin_b;

namespace {

constexpr const char* kName = "CFt2_QuorinB::MP_Check_Smbus";
constexpr DWORD kBeforeSearchMs = 600;
constexpr DWORD kFallbackSettleMs = 50;
constexpr int kFallbackReads = 11;
constexpr int kSearchRounds = 10;
constexpr int kFallbackReg = 0xDA71;

constexpr int kQuorinBICStatusBytes = 20;

constexpr DWORD kQuorinBFt2ItemsLeadMs = 50;

}  // namespace

CFt2_QuorinB::CFt2_QuorinB()
    : CFt2_Quorin(kiv::ft2::quorin::kQuorinB), m_tolerances(kiv::ft2::EfuseTolerancesNow(*this)) {}

// ---- fixture commands ----

int CFt2_QuorinB::Ft2_ResetHandshakeIO() {
  SendFrames(Fixture(), qb::kResetHandshakeIO, OnFrameFail::kIgnore);
  if (_pRightView != nullptr) _pRightView->ShowMsg("Reset Handshake IO and HSK[3:0] to Code 0000 \n");
  return 1;
}

int CFt2_QuorinB::Ft2_PowerOnDut() { return SendFrames(Fixture(), qb::kPowerOnDut, OnFrameFail::kStop) ? 1 : 0; }

// ---- the cycle ----

int CFt2_QuorinB::Item_InitChip() {
  if (Stopping()) return 1;
  PrintMessage(kLevelResult, "%s", "Begin to Init QuorinB");
  if (kiv::ft2::PrepareSmbusChip(*this, "QuorinB") == 0) return 0;
  PrintMessage(kLevelResult, "%s", "Init QuorinB PASS\r\n");
  return 1;
}

// ---- the SMBus address and the chip's preparation ----

namespace {

// QuorinB's search: the vendor commands at the chip behind the hub under
// test, after the VMON is switched to 0 V; the fallback takes the chip at the
// address of the last run when its register reads back the 0 written.
class QuorinBSearch : public kiv::ft2::SmbusSearchHost {
 public:
  explicit QuorinBSearch(CFt2_QuorinB& flow) : m_flow(flow) {}
  bool Enable(BYTE slave) override { return m_flow.Hub().QK_SmbusVdCmdEnable2(m_flow._hDev, 1, slave) != FALSE; }
  void Line(int level, const std::string& text) override { m_flow.PrintMessage(level, "%s", text.c_str()); }
  bool Stopping() override { return kiv::ft2::PdFlow::Stopping(); }
  bool Prepare() override {
    WaitUnlessStopped(kBeforeSearchMs);
    Line(CFt2Flow::kLevelResult, "switch chip VMON to 0V\n");
    if (!SendFrames(m_flow.Fixture(), qb::kVmonTo0V, OnFrameFail::kStop)) return false;
    Line(CFt2Flow::kLevelResult, "start check SM bus\n");
    return true;
  }
  std::optional<BYTE> Fallback() override {
    if (Stopping()) return std::nullopt;
    PdLink pd = m_flow.Pd();
    BYTE zero = 0;
    pd.WriteMem(kFallbackReg, &zero, 1);
    WaitUnlessStopped(kFallbackSettleMs);
    for (int i = 0; i < kFallbackReads; ++i) {
      BYTE value = 0;
      if (!pd.ReadMem(kFallbackReg, &value, 1)) {
        m_flow.PrintMessage(CFt2Flow::kLevelDetail, "Qk_SmbusReadMem(0x%02x) return %#x", kFallbackReg, value);
        break;
      }
      if (value == 0) return m_flow.m_bySlaveAddr;
    }
    return std::nullopt;
  }

 private:
  CFt2_QuorinB& m_flow;
};

}  // namespace

int CFt2_QuorinB::MP_Check_Smbus() {
  const kiv::ft2::SmbusSearchRow row{.candidates = qb::kSlaveCandidates, .rounds = kSearchRounds,
                                     .waitMs = TimeoutSetting(&CUserIni::m_iFT2CheckSMBusTimeout),
                                     .fallback = true, .waitAfterLast = true};
  QuorinBSearch host(*this);
  const std::optional<BYTE> found = kiv::ft2::SearchSmbusSlave(row, host, kName);
  if (found) m_bySlaveAddr = *found;
  return found ? 1 : 0;
}

int CFt2_QuorinB::MP_Check_Efuse_Valid() {
  m_bEfuseValid = 0;
  PdLink pd = Pd();
  if (!pd.ReadEfuse(0, m_byEfuseData.data(), kEfuseSize)) {
    PrintMessage(kLevelFailDetail, "%s", "MP_Check_Efuse_Valid : Read Efuse fail");
    return 0;
  }
  PrintMessage(kLevelDetail, "%s", "MP_Check_Efuse_Valid : Read Efuse pass");
  PrintMessage(kLevelDetail, "%s", "MP_Check_Efuse_Valid : Initial Efuse is:");
  DumpBytes(kLevelDetail, m_byEfuseData.data(), kEfuseSize);
  PrintMessage(kLevelDetail, "eFuse Valid bit setting = 0x%02x", m_byEfuseData[0]);
  m_bEfuseValid = static_cast<BYTE>(m_byEfuseData[0] & 0x01);
  return 1;
}

// ---- IC information ----

int CFt2_QuorinB::MP_Ft2_CheckICInfo() {
  BYTE status[kQuorinBICStatusBytes] = {};
  if (Hub().QK_SmbusGetICStatus2(_hDev, status, kQuorinBICStatusBytes, m_bySlaveAddr) == FALSE) {
    PrintMessage(kLevelFailDetail, "%s", "Check IC Info Fail: Get IC Status Fail");
    return 0;
  }
  return kiv::ft2::JudgeSmbusICInfo(*this, status, {.model = "QuorinB", .packageBits = 0x02, .versions = 6});
}

// ---- the Ft1 and Ft2 steps ----

int CFt2_QuorinB::MP_Ft2_Test() {
  static constexpr kiv::ft2::ItemTexts kTexts{.passElapsed = false};
  WaitUnlessStopped(kQuorinBFt2ItemsLeadMs);
  return kiv::ft2::RunItem<CFt2_QuorinB>(*this, qb::kTenGItem, kTexts);
}

int CFt2_QuorinB::MP_Ft2_Check10GMux() {
  // The two USB patterns, each given "Delay Between 10G Mux Patterns" before
  // its poll; the route is always cleared.
  const DWORD settle = TimeoutSetting(&CUserIni::m_iFT2DelayBetween10GMuxPatterns);
  return RunTenGSeries<PdFlow>(kiv::ft2::kBbTwoRouteTenG, true, settle);
}
