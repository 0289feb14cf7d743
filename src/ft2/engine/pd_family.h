#pragma once
// What the PD families' flows do alike: the Ft1 step around their pattern
// loop, the texts of their cycle's items, the start of a data-log record,
// and the CC-detect engine's view of the flow.
//
// What a Flow offers: PrintMessage(level, format, ...), _pRightView (may be
// null), Setting(member), Stopping(), MP_Ft1_PatternLoop() and
// MP_Ft1_Enable_VCC(low, high, command, expected, mask).
#include <iterator>
#include <string>

#include "config/user_ini.h"
#include "ft2/engine/cc_detect.h"
#include "ft2/engine/item_runner.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "views/slot_pane.h"

namespace kiv::ft2 {

// A cycle's items: pass lines without their time and the numbered failure
// line; a stop that left the chip untested is the cycle end's (cancelled).
inline constexpr ItemTexts kPdCycleTexts{.passElapsed = false, .failNumbered = true};

// The texts of the three cycle items that carry the model's name: its Ft1
// step, its PD message test and its Ft2 items.
struct PdNamedTexts {
  const char* ft1;
  const char* ft1Pass;
  const char* ft1Fail;
  const char* pdMessage;
  const char* pdMessagePass;
  const char* pdMessageFail;
  const char* ft2;
  const char* ft2Pass;
  const char* ft2Fail;
};

// The named texts of a model, its name a string literal: "Check <name> Ft1",
// "Check <name> Ft1 PASS", "Check <name> Ft1 Fail", and so on.
#define KIV_PD_NAMED_TEXTS(name)                                                                               \
  ::kiv::ft2::PdNamedTexts {                                                                                   \
    .ft1 = "Check " name " Ft1", .ft1Pass = "Check " name " Ft1 PASS", .ft1Fail = "Check " name " Ft1 Fail", \
    .pdMessage = "Check " name " PD Message Test", .pdMessagePass = "Check " name " PD Message Test PASS",     \
    .pdMessageFail = "Check " name " PD Message Test Fail", .ft2 = "Check " name " Ft2",                       \
    .ft2Pass = "Check " name " Ft2 PASS", .ft2Fail = "Check " name " Ft2 Fail"                                 \
  }

// The data log's column header of the Tarvo and Quorin families.
inline constexpr const char* kPdAdcabHeader =
    "#Number    Vmon1V    Vmon0.2V    VL_SNK    VH_SNK    VL_SRC    VH_SRC\r\n";

// A record's first three columns: the cycles finished before this one and
// the two VMON averages; the BMC dump appends the rest.
inline std::string AdcabRecordStart(int testCnt, int vmon1V, int vmon025V) {
  return kiv::StrFormat("\r\n%d, %#04x, %#04x, ", testCnt, vmon1V, vmon025V);
}

// The Ft1 step: the pattern loop when "Check FT1 Pattern Mode" chooses any
// pattern and no stop was asked, else 1 at once.
template <class Flow>
int RunFt1Step(Flow& flow) {
  if (flow.Setting(&CUserIni::m_iFT2CheckFT1PatternMode) == 0 || flow.Stopping()) return 1;
  flow.PrintMessage(Flow::kLevelResult, "%s", "Begin to Check FT1 Pattern");
  if (flow.MP_Ft1_PatternLoop() == 0) {
    // Patterns cut short by a stop found no fault: the cycle is cancelled.
    if (flow.Stopping()) return 0;
    flow.PrintMessage(Flow::kLevelResult, "%s\r\n", "Check FT1 Pattern Fail");
    if (flow._pRightView != nullptr) flow._pRightView->ShowFailMsg("Check FT1 Pattern Fail\n");
    return 0;
  }
  flow.PrintMessage(Flow::kLevelResult, "%s", "Check FT1 Pattern PASS\r\n");
  if (flow._pRightView != nullptr) flow._pRightView->ShowMsg("Check FT1 Pattern PASS\n");
  return 1;
}

// Pattern 15's work before its poll: the CC-detect calibration, the four
// trim words written back to PHY 0x0109-0x010C, then bit 4 of the chip's
// 0xDF3C set. What a Flow offers besides: MP_Ft1_CCDetect(), Pd() and
// m_wCCDetValue.
template <class Flow>
int CcDetectAndWriteBack(Flow& flow) {
  constexpr int kTrimRegs[] = {0x0109, 0x010A, 0x010B, 0x010C};
  constexpr int kCcControl = 0xDF3C;
  constexpr BYTE kCcControlBit = 0x10;
  if (flow.MP_Ft1_CCDetect() == 0) {
    // A stop ends the calibration as a failure; the cancelled cycle says so.
    if (!flow.Stopping()) flow.PrintMessage(Flow::kLevelFailDetail, "%s", "Ft1 Check Pattern 15 fail: CCDetect fail");
    return 0;
  }
  PdLink pd = flow.Pd();
  for (size_t i = 0; i < std::size(kTrimRegs); ++i) {
    const WORD value = flow.m_wCCDetValue[i];
    BYTE bytes[2] = {static_cast<BYTE>(value & 0xFF), static_cast<BYTE>(value >> 8)};
    if (!pd.WritePhy(kTrimRegs[i], bytes, 2)) {
      flow.PrintMessage(Flow::kLevelFailDetail,
                        "Ft1 Check Pattern 15 fail: Qk_SmBus_WritePhy value(0x%x) to addr(0x%x) fail", value,
                        kTrimRegs[i]);
      return 0;
    }
    flow.PrintMessage(Flow::kLevelDetail, "Ft1 Check Pattern 15: Qk_SmBus_WritePhy value(0x%x) to addr(0x%x) Pass",
                      value, kTrimRegs[i]);
  }
  BYTE control = 0;
  if (!pd.ReadMem(kCcControl, &control, 1)) {
    flow.PrintMessage(Flow::kLevelFailDetail, "Ft1 Check Pattern 15 fail: Qk_SmBus_ReadMem from 0x%X fail", kCcControl);
    return 0;
  }
  control = static_cast<BYTE>(control | kCcControlBit);
  if (!pd.WriteMem(kCcControl, &control, 1)) {
    flow.PrintMessage(Flow::kLevelFailDetail, "Ft1 Check Pattern 15 fail: Qk_SmBus_WriteMem value(0x%x) to 0x%X fail",
                      control, kCcControl);
    return 0;
  }
  return 1;
}

// The CC-detect engine's view of a flow: its lines, the trace, its own
// MP_Ft1_Enable_VCC and the stop flag, which ends the calibration before its
// next step (the cycle is then cancelled).
template <class Flow>
class FlowCcDetectHost : public CcDetectHost {
 public:
  explicit FlowCcDetectHost(Flow& flow) : m_flow(flow) {}
  bool Stopped() override { return m_flow.Stopping(); }
  void Line(int level, const std::string& text) override { m_flow.PrintMessage(level, "%s", text.c_str()); }
  void Trace(const std::string& text) override { kiv::TraceText(text); }
  int EnableVcc(BYTE levelLow, BYTE levelHigh, BYTE command, BYTE expected, BYTE mask) override {
    return m_flow.MP_Ft1_Enable_VCC(levelLow, levelHigh, command, expected, mask);
  }

 private:
  Flow& m_flow;
};

}  // namespace kiv::ft2
