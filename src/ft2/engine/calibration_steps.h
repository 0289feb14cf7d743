#pragma once
// The calibration engine and the efuse programme handed to a PD flow in one
// way: the flow's log, stop and CC-detect as the engines' host, the settings
// as they stand when a step starts, the chip at the flow's slave address. A
// model that calibrates (QuorinB, SelvikD) names its profile and layout and
// keeps the values; its Ft1 loop is rows of engine steps and steps of its own.
#include <optional>
#include <span>
#include <string>

#include "ft2/engine/calibration.h"
#include "ft2/engine/efuse_programme.h"
#include "ft2/engine/pd_flow.h"
#include "platform/clock.h"
#include "views/slot_pane.h"

namespace kiv::ft2 {

// What the engines ask of the flow.
class FlowHost : public CalibrationHost {
 public:
  explicit FlowHost(PdFlow& flow) : m_flow(flow) {}
  void Line(int level, const std::string& text) override;
  void Trace(const std::string& text) override;
  bool Stopped() override;
  void DataLog(const std::string& text) override;
  int CcDetect() override;

 private:
  PdFlow& m_flow;
};

// The settings of a run for the engines, read as they are now. A first run
// is no retest: a model that reads the chip's efuse first says otherwise.
CalibrationSettings CalibrationSettingsNow(const PdFlow& flow);
EfuseTolerances EfuseTolerancesNow(const PdFlow& flow);
EfuseSettings EfuseSettingsNow(const PdFlow& flow, const EfuseTolerances& tolerances);

// One engine call: the host, the chip link and the settings of this step.
class FlowCalibration {
 public:
  FlowCalibration(PdFlow& flow, const CalibrationProfile& profile, CalibrationValues& values,
                  const CalibrationSettings& settings);
  PdCalibration* operator->() { return &m_engine; }
  PdCalibration& operator*() { return m_engine; }

 private:
  PdLink m_pd;
  FlowHost m_host;
  PdCalibration m_engine;
};

class FlowEfuse {
 public:
  FlowEfuse(PdFlow& flow, const EfuseLayout& layout, CalibrationValues& values, const EfuseSettings& settings);
  EfuseProgramme* operator->() { return &m_engine; }

 private:
  PdLink m_pd;
  FlowHost m_host;
  EfuseProgramme m_engine;
};

// ---- the chip before its calibration, over SMBus ----

// A family's row with a model's own handshake reset and DUT power-on (the
// fixture lines of a chip reached over SMBus from the start), built once.
template <const PdFamily& kFamily, const auto& kResetLines, const auto& kPowerOnDut>
const PdFamily& FamilyWithOwnPowerUp() {
  static const PdFamily kRow = [] {
    PdFamily family = kFamily;
    family.scripts.resetLines = kResetLines;
    family.scripts.powerOnDut = kPowerOnDut;
    return family;
  }();
  return kRow;
}

// The chip made ready: the TPC state machine off, bits 2 and 3 of the
// command register 0xDF08 cleared, both CC pins at Rp 12K. Its failure
// lines name the model ("Init ZEL<model> Fail: ...").
int DisableTpcStateMachine(PdFlow& flow);
int PrepareSmbusChip(PdFlow& flow, const char* model);

// IC information of a chip read over SMBus: its IC status read at the
// flow's slave address, "IC Package" exactly the model's name (the model was
// chosen ignoring letter case; the package the chip must be is named as
// written), the package bits of status byte 7 all set, and "IC Version" one
// of the first `versions` lower-case letters, matching status byte 2.
struct SmbusICInfo {
  const char* model;
  BYTE packageBits;
  int versions;
};
int CheckSmbusICInfo(PdFlow& flow, const SmbusICInfo& info);

// One step of the Ft1 calibration loop, under its bit of "Check FT1 Pattern
// Mode": an engine step or one of the model's own. Its lines are "<name>
// PASS" / "<name> Fail" with the time it took, its pane's "<name> Pass" /
// "<name> Fail".
template <class Flow>
struct CalibrationStep {
  int bit;
  const char* begin;
  const char* name;
  int (PdCalibration::*entry)() = nullptr;
  int (Flow::*run)() = nullptr;
  // Set on a failure; without one the cycle keeps the last a failure set.
  std::optional<int> errType = {};
  // Done to the chip before the step's gate whatever the mode says, in
  // order; results not looked at.
  std::span<const ChipPrep> before = {};
};

template <class Flow>
struct CalibrationLoop {
  const CalibrationProfile& profile;
  CalibrationValues Flow::*values;
  CalibrationSettings (Flow::*settings)() const;
  std::span<const CalibrationStep<Flow>> steps;
  // A step cut short by a stop found no fault of the chip: the cycle ends
  // cancelled, with no line of that step.
  bool quietStop = false;
};

// The bits of "Check FT1 Pattern Mode" that a loop's steps stand under.
template <class Flow>
unsigned LoopModeBits(const CalibrationLoop<Flow>& loop) {
  unsigned bits = 0;
  for (const CalibrationStep<Flow>& step : loop.steps) bits |= 1u << step.bit;
  return bits;
}

// The loop: 1 when every step that runs passes, else 0 at the first failure.
template <class Flow>
int RunCalibrationLoop(Flow& flow, const CalibrationLoop<Flow>& loop) {
  const int mode = flow.Setting(&CUserIni::m_iFT2CheckFT1PatternMode);
  for (const CalibrationStep<Flow>& step : loop.steps) {
    for (const ChipPrep& prep : step.before) {
      FlowCalibration calibration(flow, loop.profile, flow.*loop.values, (flow.*loop.settings)());
      calibration->Prepare(prep);
    }
    if ((mode & (1 << step.bit)) == 0) continue;
    const DWORD start = TickCount();
    flow.PrintMessage(CFt2Flow::kLevelResult, "%s", step.begin);
    int result = 0;
    if (step.entry != nullptr) {
      FlowCalibration calibration(flow, loop.profile, flow.*loop.values, (flow.*loop.settings)());
      result = ((*calibration).*step.entry)();
    } else {
      result = (flow.*step.run)();
    }
    const double seconds = (TickCount() - start) / 1000.0;
    const std::string name = step.name;
    if (result != 0) {
      flow.PrintMessage(CFt2Flow::kLevelResult, "%s PASS, and Elapsed %07.3f s\r\n", step.name, seconds);
      if (flow._pRightView != nullptr) flow._pRightView->ShowMsg(name + " Pass\n");
      continue;
    }
    if (loop.quietStop && flow.Stopping()) return 0;
    if (step.errType) flow.UpdateErrCnt(*step.errType);
    flow.PrintMessage(CFt2Flow::kLevelResult, "%s Fail, and Elapsed %07.3f s\r\n", step.name, seconds);
    if (flow._pRightView != nullptr) flow._pRightView->ShowFailMsg(name + " Fail\n");
    return 0;
  }
  return 1;
}

}  // namespace kiv::ft2
