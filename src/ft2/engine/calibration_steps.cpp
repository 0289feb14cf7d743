/*
 * Adapts a PD flow to the calibration engine and the efuse programme, and brings an SMBus chip to
 * a known state before them. The engines' log lines, stop queries and CC detection go back to the
 * flow through FlowHost, while ini values are copied into plain structs, so the engines never read
 * the ini themselves. The wrappers tie link, host and engine together for one use; results land in
 * the caller's CalibrationValues and outlive the wrapper. The chip functions return 1 or 0, stop
 * at the first failure and write the failure line themselves, so a caller need not explain a 0.
 */
#include "ft2/engine/calibration_steps.h"

#include <optional>

#include "config/user_ini.h"
#include "platform/trace.h"

namespace kiv::ft2 {

// The finished text goes through "%s" because PrintMessage takes a format: a percent sign in the
// text would otherwise be read as a conversion.
void FlowHost::Line(int level, const std::string& text) { m_flow.PrintMessage(level, "%s", text.c_str()); }
void FlowHost::Trace(const std::string& text) { TraceText(text); }
// Stopping is a static member, so the answer does not depend on which flow this host holds.
bool FlowHost::Stopped() { return PdFlow::Stopping(); }
void FlowHost::DataLog(const std::string& text) { m_flow.WriteAdcabLog(text); }
int FlowHost::CcDetect() { return m_flow.MP_Ft1_CCDetect(); }

// A snapshot: later ini changes do not reach a struct already returned. The retest flag and efuse
// image are left at false and empty, so a model that has read its efuse must fill them in
// afterwards. The efuse member is a span, so the bytes behind it must stay alive as long as the
// settings are used.
CalibrationSettings CalibrationSettingsNow(const PdFlow& flow) {
  const auto get = [&flow](int CUserIni::*member) { return flow.Setting(member); };
  return {.delayDuringAdcMs = flow.TimeoutSetting(&CUserIni::m_iFT2DelayDuringADC),
          .delayBetweenAdcMs = flow.TimeoutSetting(&CUserIni::m_iFT2DelayBetweenADC),
          .delayBetweenVmonMs = flow.TimeoutSetting(&CUserIni::m_iFT2DelayBetweenVMon),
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
          .icVersion = flow.Setting(&CUserIni::m_strFT2ICVersion),
          .retest = false,
          .efuse = {},
          .testCount = flow.m_nTestCnt};
}

// Each tolerance is cut to its low byte, not clamped: a setting of 300 (0x12C) becomes 44 (0x2C),
// and -1 becomes 255.
EfuseTolerances EfuseTolerancesNow(const PdFlow& flow) {
  const auto low = [&flow](int CUserIni::*member) { return static_cast<BYTE>(flow.Setting(member) & 0xFF); };
  return {.rp = low(&CUserIni::m_iFT2RPTolerance),
          .rd = low(&CUserIni::m_iFT2RDTolerance),
          .adcA = low(&CUserIni::m_iFT2ADCATolerance),
          .adcB = low(&CUserIni::m_iFT2ADCBTolerance),
          .ccDet = low(&CUserIni::m_iFT2CCDetTolerance),
          .ldo = low(&CUserIni::m_iFT2LDO3V3Tolerance)};
}

// The tolerances come from the caller rather than from the ini here, so a model can adjust them
// first. The package number is cut to its low byte like the tolerances.
EfuseSettings EfuseSettingsNow(const PdFlow& flow, const EfuseTolerances& tolerances) {
  return {.icVersion = flow.Setting(&CUserIni::m_strFT2ICVersion),
          .apPackageNumber = static_cast<BYTE>(flow.Setting(&CUserIni::m_iFT2APPackageNumber) & 0xFF),
          .tolerances = tolerances,
          .ldoRewrite = flow.Setting(&CUserIni::m_bFT2LDO3V3Rewrite) != 0,
          .delayBetweenWrMs = flow.TimeoutSetting(&CUserIni::m_iFT2DelayBetweenWREFuse)};
}

// The engine keeps references to m_pd and m_host, so both are declared, and therefore built,
// before it. The profile and values are also held by reference and must outlive this object.
FlowCalibration::FlowCalibration(PdFlow& flow, const CalibrationProfile& profile, CalibrationValues& values,
                                 const CalibrationSettings& settings)
    : m_pd(flow.Pd()), m_host(flow), m_engine(profile, m_pd, flow.Fixture(), m_host, values) {
  m_engine.UseSettings(settings);
}

// The link and host again come before the engine that is given them; here the settings go in
// through the constructor instead of a later call.
FlowEfuse::FlowEfuse(PdFlow& flow, const EfuseLayout& layout, CalibrationValues& values, const EfuseSettings& settings)
    : m_pd(flow.Pd()), m_host(flow), m_engine(layout, m_pd, m_host, values, settings) {}

namespace {

struct MemByte {
  int reg;
  BYTE value;
};
// The TPC state machine off, in this order.
constexpr MemByte kTpcOff[] = {
    {.reg = 0xC184, .value = 0x00}, {.reg = 0xC185, .value = 0x00}, {.reg = 0xC186, .value = 0x40},
    {.reg = 0xC18B, .value = 0x00}, {.reg = 0xC18C, .value = 0x00}, {.reg = 0xC18D, .value = 0x00},
    {.reg = 0xC18E, .value = 0x00}, {.reg = 0xC19C, .value = 0x00}, {.reg = 0xC192, .value = 0x00},
    {.reg = 0xC180, .value = 0xFE},
};

constexpr int kRegCommand = 0xDF08;
constexpr int kRegCc1Select = 0xC1A2;
constexpr int kRegCc2Select = 0xC1A3;
constexpr BYTE kBit2 = 0x04;
constexpr BYTE kBit3 = 0x08;

}  // namespace

// Writes the table one byte at a time in its listed order. A failed write ends it at once with the
// earlier registers already changed; nothing is rolled back.
int DisableTpcStateMachine(PdFlow& flow) {
  PdLink pd = flow.Pd();
  for (const MemByte& w : kTpcOff) {
    BYTE value = w.value;
    if (!pd.WriteMem(w.reg, &value, 1)) {
      flow.PrintMessage(CFt2Flow::kLevelFailDetail,
                        "Sys Disable TPC State Machine Fail: Qk_SmBus_WriteMem 0x%x to 0x%x fail", w.value, w.reg);
      return 0;
    }
  }
  return 1;
}

// When the first stage fails the log gets two lines, the register detail and then this function's
// own. The two lambdas below print their own failure, so the steps after them only have to return
// 0.
int PrepareSmbusChip(PdFlow& flow, const char* model) {
  if (DisableTpcStateMachine(flow) == 0) {
    flow.PrintMessage(CFt2Flow::kLevelFailDetail, "Init ZEL%s Fail: Disable TPC State Machine Fail", model);
    return 0;
  }
  PdLink pd = flow.Pd();
  const auto write = [&](int reg, BYTE value) {
    if (pd.WriteMem(reg, &value, 1)) return true;
    flow.PrintMessage(CFt2Flow::kLevelFailDetail, "Init ZEL%s Fail: Qk_SmBus_WriteMem 0x%x to 0x%x fail", model, value,
                      reg);
    return false;
  };
  // Read-modify-write, so the register's other bits survive: 0x4C with bits 0x04 is written back
  // as 0x48.
  const auto clearBits = [&](int reg, BYTE bits) {
    BYTE value = 0;
    if (!pd.ReadMem(reg, &value, 1)) {
      flow.PrintMessage(CFt2Flow::kLevelFailDetail, "Init ZEL%s Fail: Qk_SmBus_ReadMem from 0x%x fail", model, reg);
      return false;
    }
    return write(reg, static_cast<BYTE>(value & ~bits));
  };
  // Two separate read-modify-writes, so bit 2 is already low when bit 3 is cleared; the short
  // circuit skips the second if the first fails.
  if (!clearBits(kRegCommand, kBit2) || !clearBits(kRegCommand, kBit3)) return 0;
  // Bit 3 drops first while the old selection still stands, then the whole byte is replaced. The
  // select value 0x46 has bit 3 clear itself, so the second write does not raise it again.
  if (!clearBits(kRegCc1Select, kBit3) || !write(kRegCc1Select, kSelectRp12k)) return 0;
  if (!clearBits(kRegCc2Select, kBit3) || !write(kRegCc2Select, kSelectRp12k)) return 0;
  return 1;
}

int PdFlow::Ft2_InitSmbusChip() {
  if (PrepareSmbusChip(*this, m_model.name) == 0) return 0;
  PrintMessage(kLevelResult, "Init %s PASS\r\n", m_model.name);
  return 1;
}

namespace {

// Reads status bytes 2 and 7, so the buffer must hold at least eight bytes. The package setting is
// judged before the chip's bits, so a wrong setting is reported as such and not as a chip
// mismatch.
int JudgeSmbusICInfo(PdFlow& flow, const BYTE* status, const SmbusICInfo& info) {
  constexpr int kFail = CFt2Flow::kLevelFailDetail;
  flow.PrintMessage(CFt2Flow::kLevelDetail, "Check IC Info: IC Status[2] is 0x%x, Status[7] is 0x%x", status[2],
                    status[7]);
  const std::string package = flow.Setting(&CUserIni::m_strFT2ICPackage);
  if (package != info.model) {
    flow.PrintMessage(kFail, "Check IC Info Fail: not Support package(%s)", package.c_str());
    return 0;
  }
  // All bits of the mask must be set, but extra ones are allowed: with a mask of 0x06, 0x07 passes
  // and 0x02 fails.
  if ((status[7] & info.packageBits) != info.packageBits) {
    flow.PrintMessage(kFail, "Check IC Info Fail: Status[7] is 0x%x, not Match to %s", status[7], info.model);
    return 0;
  }
  const std::string version = flow.Setting(&CUserIni::m_strFT2ICVersion);
  const std::optional<int> index = VersionIndexExactLower(version);
  // The empty case is tested first because an empty optional must not be dereferenced. With
  // versions = 2, "b" gives index 1 and passes, while "c" gives 2 and is refused.
  if (!index || *index >= info.versions) {
    flow.PrintMessage(kFail, "Check IC Info Fail: not Support Version(%s)", version.c_str());
    return 0;
  }
  // The chip reports the version as the same zero-based index, so "c" needs a status byte of 2.
  // The failure line shows the letter in upper case although the setting is lower case.
  if (status[2] != *index) {
    flow.PrintMessage(kFail, "Check IC Info Fail: Status[2] is 0x%x, not Match to Version %c", status[2], 'A' + *index);
    return 0;
  }
  return 1;
}

}  // namespace

int CheckSmbusICInfo(PdFlow& flow, const SmbusICInfo& info) {
  constexpr int kStatusBytes = 20;
  BYTE status[kStatusBytes] = {};
  // A failed read must return before the judging: the buffer starts zeroed, and a zero in byte 2
  // would match version "a".
  if (!flow.Pd().ICStatus(status, kStatusBytes)) {
    flow.PrintMessage(CFt2Flow::kLevelFailDetail, "%s", "Check IC Info Fail: Get IC Status Fail");
    return 0;
  }
  return JudgeSmbusICInfo(flow, status, info);
}

}  // namespace kiv::ft2
