#pragma once
// A Quorin model's flow on its bench (bench/presets/quorin*.toml), on the
// shared PD-family flow fixture: the cycle and fault tests of the Quorin
// family.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/user_ini.h"
#include "ft2/ft2_err_type.h"
#include "ft2/ft2_texts.h"
#include "ft2_families/pd_flow_fixture.h"
#include "ft2_families/quorin/quorin.h"
#include "platform/str_format.h"

namespace quorin_test {

using pd_flow_test::L;
using pd_flow_test::StopAtFrame;

using pd_flow_test::Append;
using pd_flow_test::CancelledEnd;
using pd_flow_test::CycleEnd;
using pd_flow_test::Frames;
using pd_flow_test::Start;

// "IC Name" and "IC Package" of each model, and its bench.
inline constexpr pd_flow_test::Model kModels[] = {
    {.name = "QuorinA", .preset = "quorin.toml"},
    {.name = "QuorinC", .preset = "quorin_c.toml"},
    {.name = "QuorinE", .preset = "quorin_e.toml"},
};
// The name in a model's texts.
inline std::string TextName(const std::string& icName) { return icName == "QuorinE" ? "QuorinF" : icName; }

// The chip's SMBus address on every Quorin bench, given to "Slave Addr".
inline constexpr BYTE kSlave = 0xD4;

// Every pattern, item and measurement of a site on, level 3 (results and
// failure details).
inline void EveryCheckOn(kiv::test::SettingsGuard& s, const std::string& model) {
  s.Set(&CUserIni::m_strFT2ICName, model);
  s.Set(&CUserIni::m_strFT2ICPackage, model);
  s.Set(&CUserIni::m_strFT2ICVersion, std::string("a"));
  s.Set(&CUserIni::m_strFT2ICPid, model);
  s.Set(&CUserIni::m_byFT2SlaveAddr, kSlave);
  s.Set(&CUserIni::m_iFT2LogLevel, 3);
  s.Set(&CUserIni::m_bFT2CheckFT1, 1);
  s.Set(&CUserIni::m_iFT2CheckFT1PatternMode, pd_flow_test::kAllPatterns);
  s.Set(&CUserIni::m_iFT2PollingPatternTimeout, 1000);
  s.Set(&CUserIni::m_iFT2Pattern4RelayDelay, 50);
  s.Set(&CUserIni::m_bFT2PDmessageTest, 1);
  s.Set(&CUserIni::m_bFT2OperationCurrentTest, 1);
  s.Set(&CUserIni::m_iFT2OperationLimitDown, 0);
  s.Set(&CUserIni::m_iFT2OperationLimitUp, 0);
  s.Set(&CUserIni::m_bFT2PDIdleCurrentTest, 1);
  s.Set(&CUserIni::m_iFT2PDIdleLimitDown, 0);
  s.Set(&CUserIni::m_iFT2PDIdleLimitUp, 0);
  s.Set(&CUserIni::m_bFT2CheckICInfo, 1);
  s.Set(&CUserIni::m_bFT2CheckMCMFlashID, 1);
  s.Set(&CUserIni::m_iFT2MCMFlashVID, 0xC2);
  s.Set(&CUserIni::m_iFT2MCMFlashPID, 0x15);
  s.Set(&CUserIni::m_bFT2DumpADC, 1);
  s.Set(&CUserIni::m_bFT2Check10GMUX, 1);
  s.Set(&CUserIni::m_bFT2CheckAUXMUX, 1);
  s.Set(&CUserIni::m_bFT2AUXFS, 0);
  s.Set(&CUserIni::m_bFT2CheckHighSpeedMUX, 1);
  s.Set(&CUserIni::m_bFT2CheckCCLogic, 1);
  s.Set(&CUserIni::m_bFT2CheckHPD, 1);
  // Three times the default: on a loaded machine under a sanitizer one late
  // wake-up of the scaled clock is not a failed mux.
  s.Set(&CUserIni::m_iFT2PollingMUXTimeout, 3000);
  s.Set(&CUserIni::m_iFT2CheckHSAUXMUXPortStatusDelay, 100);
  s.Set(&CUserIni::m_iFT2CheckDSPSpeedTimeout, 1000);
  s.Set(&CUserIni::m_iFT2PollingDeviceTimeout, 2000);
  s.Set(&CUserIni::m_iFT2OpenBillboardTimeout, 1000);
  s.Set(&CUserIni::m_iFT2PowerTestCnt, 0);
  s.Set(&CUserIni::m_bFt2FailStop, 0);
  s.Set(&CUserIni::m_iFT2SameErrorRepeatCountInSuccession, 3);
}

// Only what runs without the chip's patterns and measurements: the entry,
// the handshakes, the power-on and the billboard.
inline void OnlyTheFlowsOwnSteps(kiv::test::SettingsGuard& s) {
  s.Set(&CUserIni::m_iFT2CheckFT1PatternMode, 0);
  s.Set(&CUserIni::m_bFT2PDmessageTest, 0);
  s.Set(&CUserIni::m_bFT2OperationCurrentTest, 0);
  s.Set(&CUserIni::m_bFT2PDIdleCurrentTest, 0);
  s.Set(&CUserIni::m_bFT2CheckICInfo, 0);
}

inline const Frames kResetHandshakeIO = {"W 06 00", "W 09 04", "W 0A D0", "W 08 E7", "W 07 08"};
inline const Frames kPowerOnDut = {"W 05 BF", "W 01 01"};
inline const Frames kPassHandshake = {"Q 01", "W 01 06", "W 0A D3", "W 09 00"};
inline const Frames kFailHandshake = {"Q 01", "W 01 02", "W 0A D3", "W 09 00"};
inline const Frames kResetPwr = {"W 09 00", "W 0A DB", "W 07 08", "W 08 F7"};

// The frames of a cycle whose items all pass with no pattern, current or PD
// message: ready, the items, the verdict's handshake, the power reset.
inline Frames OwnStepsCycle(const Frames& verdict = kPassHandshake) {
  Frames frames = {"Q 01"};
  Append(frames, kResetHandshakeIO);
  Append(frames, kPowerOnDut);
  Append(frames, verdict);
  Append(frames, kResetPwr);
  return frames;
}
// The main log's lines of such a cycle between its start and its end: the
// billboard's wait and open, then the Ft1 step.
inline std::string OwnStepsLines(const std::string& name, bool ft1 = true) {
  std::string lines = L("Begin to Polling Bill Board device") + L("Polling Bill Board device PASS\r\n") +
                      L("Open Bill Board device success");
  if (ft1) lines += L("Begin to Check " + name + " Ft1") + L("Check " + name + " Ft1 PASS\r\n");
  return lines;
}


class QuorinFlow : public pd_flow_test::PdFlow {
 protected:
  pd_flow_test::Model FirstModel() const override { return kModels[0]; }
  void EveryCheckOn(kiv::test::SettingsGuard& s, const std::string& model) override {
    quorin_test::EveryCheckOn(s, model);
  }
  CFt2_Quorin& Flow() { return dynamic_cast<CFt2_Quorin&>(*m_flow); }
};

}  // namespace quorin_test
