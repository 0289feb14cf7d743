#pragma once
// A Tarvo model's flow on its bench (bench/presets/tarvo*.toml), on the
// shared PD-family flow fixture: the fixture tests of the Tarvo family.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/user_ini.h"
#include "ft2/ft2_err_type.h"
#include "ft2/ft2_texts.h"
#include "ft2_families/pd_flow_fixture.h"
#include "ft2_families/tarvo/tarvo.h"
#include "platform/trace.h"

namespace tarvo_test {

using pd_flow_test::kAllPatterns;
using pd_flow_test::kTimeScale;
using pd_flow_test::L;
using pd_flow_test::Model;
using pd_flow_test::ReadText;
using pd_flow_test::StopAtFrame;
using pd_flow_test::WithoutTimes;

inline constexpr Model kModels[] = {
    {.name = "TarvoA", .preset = "tarvo.toml"},
    {.name = "TarvoB", .preset = "tarvo_b.toml"},
    {.name = "TarvoC", .preset = "tarvo_c.toml"},
};

// Every check of a site on, level 3 (results and failure details).
inline void EveryCheckOn(kiv::test::SettingsGuard& s, const std::string& model) {
  s.Set(&CUserIni::m_strFT2ICName, model);
  s.Set(&CUserIni::m_strFT2ICPackage, model);
  s.Set(&CUserIni::m_strFT2ICVersion, std::string("a"));
  s.Set(&CUserIni::m_iFT2LogLevel, 3);
  s.Set(&CUserIni::m_bFT2CheckFT1, 1);
  s.Set(&CUserIni::m_iFT2CheckFT1PatternMode, kAllPatterns);
  s.Set(&CUserIni::m_iFT2PollingPatternTimeout, 1000);
  s.Set(&CUserIni::m_bFT2PDmessageTest, 1);
  s.Set(&CUserIni::m_bFT2OperationCurrentTest, 1);
  s.Set(&CUserIni::m_iFT2OperationLimitDown, 0);
  s.Set(&CUserIni::m_iFT2OperationLimitUp, 0);
  s.Set(&CUserIni::m_bFT2PDIdleCurrentTest, 1);
  s.Set(&CUserIni::m_iFT2PDIdleLimitDown, 0);
  s.Set(&CUserIni::m_iFT2PDIdleLimitUp, 0);
  s.Set(&CUserIni::m_bFT2CheckICInfo, 1);
  s.Set(&CUserIni::m_bFT2DumpADC, 1);
  s.Set(&CUserIni::m_iFT2CCDetailTest, 1);
  s.Set(&CUserIni::m_bFT2PollingStart, 1);
  s.Set(&CUserIni::m_iFT2PollingStartTimeout, 2000);
  s.Set(&CUserIni::m_bFT2Check10GMUX, 1);
  s.Set(&CUserIni::m_bFT2CheckAUXMUX, 1);
  s.Set(&CUserIni::m_bFT2CheckHighSpeedMUX, 1);
  s.Set(&CUserIni::m_bFT2CheckCCLogic, 1);
  s.Set(&CUserIni::m_bFT2CheckHPD, 1);
  // Three times the default: on a loaded machine under a sanitizer one late
  // wake-up of the scaled clock is not a failed mux.
  s.Set(&CUserIni::m_iFT2PollingMUXTimeout, 3000);
  s.Set(&CUserIni::m_iFT2CheckHSAUXMUXPortStatusDelay, 100);
  s.Set(&CUserIni::m_iFT2PollingDeviceTimeout, 2000);
  s.Set(&CUserIni::m_iFT2OpenBillboardTimeout, 1000);
  s.Set(&CUserIni::m_iFT2PowerTestCnt, 1);
  s.Set(&CUserIni::m_iFT2PowerTestDelay, 100);
  // The stress test looks for the billboard once after this wait: well over
  // the bench's 300 ms arrival, so a loaded machine still finds it.
  s.Set(&CUserIni::m_iFT2PowerTestWaitBB, 1500);
  s.Set(&CUserIni::m_bFt2FailStop, 0);
  s.Set(&CUserIni::m_iFT2SameErrorRepeatCountInSuccession, 3);
}

// Only what runs without the chip's patterns and measurements: the entry,
// the handshakes, the stress test and the power-on.
inline void OnlyTheFlowsOwnSteps(kiv::test::SettingsGuard& s) {
  s.Set(&CUserIni::m_iFT2CheckFT1PatternMode, 0);
  s.Set(&CUserIni::m_bFT2PDmessageTest, 0);
  s.Set(&CUserIni::m_bFT2OperationCurrentTest, 0);
  s.Set(&CUserIni::m_bFT2PDIdleCurrentTest, 0);
}

using pd_flow_test::Append;
using pd_flow_test::CycleEnd;
using pd_flow_test::Frames;
using pd_flow_test::Start;

inline const Frames kResetHandshakeIO = {"W 06 00", "W 08 10", "W 07 00", "W 05 FB", "W 0A DB", "W 09 00"};
inline const Frames kPassHandshake = {"Q 01",    "W 0A FB", "W 09 00", "W 08 F9",
                                      "W 07 00", "W 06 FB", "W 05 00", "W 01 06"};
inline const Frames kFailHandshake = {"Q 01",    "W 0A FB", "W 09 00", "W 08 F9",
                                      "W 07 00", "W 06 FB", "W 05 00", "W 01 02"};
inline const Frames kResetPwr = {"W 09 00", "W 0A DB", "W 07 08", "W 08 F7"};
// One power cycle of the stress test.
inline const Frames kStressCycle = {"W 05 FA", "W 01 01", "W 01 00", "W 05 FB"};

// The frames of a cycle whose items all pass with no pattern, current or PD
// message: ready, the items (the stress test's rounds among them), the
// verdict's handshake, the power reset.
inline Frames OwnStepsCycle(int stressRounds, const Frames& verdict = kPassHandshake) {
  Frames frames = {"Q 01"};
  Append(frames, kResetHandshakeIO);
  for (int k = 0; k < stressRounds; ++k) Append(frames, kStressCycle);
  Append(frames, {"W 01 01"});  // the DUT's power-on
  Append(frames, verdict);
  Append(frames, kResetPwr);
  return frames;
}
// The main log's lines of such a cycle between its start and its end.
inline std::string OwnStepsLines(const std::string& name, bool ft1, int stressRounds) {
  std::string lines;
  if (stressRounds > 0) lines += L("Ft2_PowerStressTest Test PASS") + L("Power Stress Test PASS\r\n");
  if (ft1) lines += L("Begin to Check " + name + " Ft1") + L("Check " + name + " Ft1 PASS\r\n");
  return lines;
}

class TarvoFlow : public pd_flow_test::PdFlow {
 protected:
  Model FirstModel() const override { return kModels[0]; }
  void EveryCheckOn(kiv::test::SettingsGuard& s, const std::string& model) override {
    tarvo_test::EveryCheckOn(s, model);
  }
  CFt2_Tarvo& Flow() { return dynamic_cast<CFt2_Tarvo&>(*m_flow); }
};

}  // namespace tarvo_test
