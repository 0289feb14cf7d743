#pragma once
// The analog calibration of a PD controller against its fixture: the chip
// ADC's slope and offset from two VMON levels, the Rp 12K trim search and the
// 36K / 4.7K checks with that trim, the Rd check or trim search, the LDO 3.3 V
// level and the CC test's read-back of the CC-detect Vref words. It knows no
// family: what differs between the two models that calibrate is a profile row
// (kQuorinBCalibration, kSelvikDCalibration).
//
// Which step of which model each entry serves (the step's name in the
// entry's lines; the Ft1 loops name the top entries as rows, calibration_steps.h):
//   FixtureAdc        I2C_Ad7994_Read          QuorinB, SelvikD
//   ChipAdc           Adc_Get_Code             QuorinB, SelvikD
//   ChipAdcMean       Sys_Adc_Get_Code         QuorinB (5), SelvikD (2)
//   VmonCalibration   MP_Ft1_VMON_Calibration  QuorinB (with the 0 V check and data record), SelvikD
//   AdcCalib          Sys_Adc_Calib            QuorinB, SelvikD
//   RpRdCalibration   MP_Ft1_RP_RD_Calibration QuorinB, SelvikD
//   Rp12kCalib        Sys_Ft_RP_12K_Calib      QuorinB, SelvikD
//   Rp36kTest         Sys_Ft_RP_36K_Test       QuorinB, SelvikD
//   Rp4k7Test         Sys_Ft_RP_4P7K_Test      QuorinB, SelvikD
//   RdCalib           Sys_RD_Calib             QuorinB (check), SelvikD (search)
//   Ldo3v3Trimming    MP_Ft1_LDO3V3_Trimming   QuorinB
//   CcTest            MP_Ft1_CC_Test           QuorinB (four words), SelvikD (two)
//
// Every chip access goes through the PdLink the caller gives, every fixture
// frame and query through its FixtureLink, every wait through the platform
// clock. A stop (host) seen during an ADC or set-up wait fails that step, so
// that no value from a conversion that never finished reaches the efuse; once
// the host is stopping, no step writes its failure line (the cycle is
// cancelled, not failed).
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ft2/engine/links.h"
#include "ft2/engine/mux_checks.h"
#include "platform/types.h"

namespace kiv::ft2 {

// What the engine needs of the flow that runs it.
class CalibrationHost {
 public:
  virtual ~CalibrationHost() = default;
  // A line at that message level (the flow's PrintMessage).
  virtual void Line(int level, const std::string& text) = 0;
  // A line for the debugger trace only.
  virtual void Trace(const std::string& /*text*/) {}
  // The operator stopped the run.
  virtual bool Stopped() { return false; }
  // The data log's record of a retest (WriteAdcabLog).
  virtual void DataLog(const std::string& /*text*/) {}
  // MP_Ft1_CCDetect of the family: 1 on success, the Vref words then in the
  // chip's PHY 0x0109-0x010C.
  virtual int CcDetect() { return 0; }
  // DumpBytes: one line a byte, then an empty line.
  virtual void Dump(int level, std::span<const BYTE> bytes);
};

// How the ADC ratios are judged.
enum class AdcRule {
  kPointChecks,  // offset limits by retest, the 0x3FF point, the 32/155 points for version "e"
  kRatioWindow,  // RatioA strictly inside (0x041D, 0x050A), RatioB below 0x65
};

// How the Rp / Rd windows are made.
enum class WindowRule {
  kLimits,      // from the per-mille limits of the settings (normal or retest)
  kReferences,  // factors of the references
};

enum class RdRule {
  kCheck,   // both pins judged by the windows of "FT2 RD max/min"
  kSearch,  // CC1 trimmed towards its reference, CC2 given the same trim
};

// What differs between the two models, one row each.
struct CalibrationProfile {
  std::string_view className;  // in "-> %s" lines: "<className>::<operation>"
  std::string_view modelName;  // in the lines that name the model
  // Fixture ADC: the wait after the request (0: "Delay During ADC"), the
  // poll interval, and the result reads after the done answer (the last pair
  // counts), each with its wait.
  DWORD adcRequestWaitMs;
  DWORD adcPollMs;
  DWORD adcSettleMs;
  int adcResultReads;
  DWORD adcResultGapMs;
  int chipAdcMean;      // readings averaged
  bool vmonFull;        // relay waits, the 0 V check and the data record
  AdcRule adcRule;
  WindowRule windows;
  bool setupWait51;     // the fixture's Rp/Rd set-up (51 <- 0A) before the Rp steps
  RdRule rd;
  int ccWords;          // Vref words read back by the CC test, from PHY 0x0109
  std::string_view rp36kRefLine;  // the 36K test's reference line, before the code
  // The VMON source frames (05 <- 88, 05 <- A8) confirmed by a query of
  // register 05 before the chip ADC reads: the board answers in order, so
  // the relay has switched once the answer is in.
  bool confirmVmonSource = false;
};

inline constexpr CalibrationProfile kQuorinBCalibration{
    .className = "CFt2_QuorinB", .modelName = "QuorinB", .adcRequestWaitMs = 0, .adcPollMs = 10,
    .adcSettleMs = 0, .adcResultReads = 1, .adcResultGapMs = 0, .chipAdcMean = 5, .vmonFull = true,
    .adcRule = AdcRule::kPointChecks, .windows = WindowRule::kLimits, .setupWait51 = true, .rd = RdRule::kCheck,
    .ccWords = 4, .rp36kRefLine = "RP36KRefADCCode = ", .confirmVmonSource = true};
inline constexpr CalibrationProfile kSelvikDCalibration{
    .className = "CFt2_SelvikD", .modelName = "SelvikD", .adcRequestWaitMs = 50, .adcPollMs = 50,
    .adcSettleMs = 50, .adcResultReads = 4, .adcResultGapMs = 50, .chipAdcMean = 2, .vmonFull = false,
    .adcRule = AdcRule::kRatioWindow, .windows = WindowRule::kReferences, .setupWait51 = false,
    .rd = RdRule::kSearch, .ccWords = 2, .rp36kRefLine = "RP36KRefADCCode is ", .confirmVmonSource = true};

// Resistance limits in per mille of nominal.
struct ResistorLimits {
  int rp12kMax = 1035, rp12kMin = 965;
  int rp36kMax = 1085, rp36kMin = 915;
  int rp4k7Max = 1035, rp4k7Min = 965;
  int rdMax = 1035, rdMin = 965;
};
inline constexpr ResistorLimits kRetestLimits{.rp12kMax = 1040, .rp12kMin = 960, .rp36kMax = 1090,
                                              .rp36kMin = 910, .rp4k7Max = 1040, .rp4k7Min = 960,
                                              .rdMax = 1040, .rdMin = 960};

// The settings and the run's state the steps read, as the flow has them.
struct CalibrationSettings {
  DWORD delayDuringAdcMs = 50;   // "Delay During ADC"
  DWORD delayBetweenAdcMs = 50;  // "Delay Between ADC"
  DWORD delayBetweenVmonMs = 200;  // "Delay Between VMon"
  ResistorLimits limits{};       // "FT2 RP12K max" ...
  ResistorLimits retestLimits = kRetestLimits;  // "FT2 RP12K retest max" ...
  std::string icVersion;         // "IC Version"
  bool retest = false;           // efuse valid at the start of the run (QuorinB)
  std::span<const BYTE> efuse;   // the image read at the start of the run (QuorinB)
  int testCount = 0;             // m_nTestCnt, for the data record
};

// What the steps produce; the flow's members, kept across runs.
struct CalibrationValues {
  WORD rp12kRef = 0, rp36kRef = 0, rp4k7Ref = 0;
  BYTE rp12kOffset = 0, rp12kSign = 0;
  WORD cc1RdRef = 0, cc2RdRef = 0;
  BYTE rdOffset = 0, rdSign = 0;
  WORD ch0High = 0, ch0Low = 0;
  WORD ratioA = 0;
  BYTE ratioB = 0, ratioBSign = 0;
  std::array<WORD, 4> ccDetVref{};
  BYTE ldoValidBit = 0;
  BYTE ldoLevel = 0;
  WORD vmonZeroCode = 0;  // the chip ADC at 0 V after the VMON step
};

// The ADC windows of a 12-bit code, inclusive.
struct CodeWindow {
  WORD min = 0;
  WORD max = 0;
  bool Holds(int code) const { return code >= min && code <= max; }
};

// A ratio calibration's result: 0 passes; otherwise the failure line.
struct AdcRatios {
  std::uint32_t ratioA = 0;
  std::uint32_t ratioB = 0;
  BYTE sign = 0;
};
// RatioA = 800000 / (high - low) and |200 high - 1000 low| / (high - low),
// in 32 bits; high > low.
AdcRatios ComputeAdcRatios(WORD high, WORD low);

// The CC termination select values of 0xC1A2 / 0xC1A3.
inline constexpr BYTE kSelectRp12k = 0x46;
inline constexpr BYTE kSelectRp36k = 0x26;
inline constexpr BYTE kSelectRp4k7 = 0x16;
inline constexpr BYTE kSelectRd = 0x86;

inline constexpr WORD kLdoRefCode = 0x151D;

// What a model does to its chip before a calibration step, in this order:
// each command written to its register and waited for until the register
// reads it back, each byte written (the failure line names writesOp), each
// PHY word's bits under mask set to value (traced: the word read and the
// word written in the log). The first that fails ends it with its line.
struct EchoCommand {
  int reg;
  BYTE command;
};
struct PhyField {
  int reg;
  WORD mask;
  WORD value;
  bool traced = false;
};
struct ChipPrep {
  std::span<const EchoCommand> commands = {};
  std::span<const MemWrite> writes = {};
  const char* writesOp = "";
  std::span<const PhyField> fields = {};
};

class PdCalibration {
 public:
  PdCalibration(const CalibrationProfile& profile, PdLink& pd, FixtureLink& fixture, CalibrationHost& host,
                CalibrationValues& values)
      : m_profile(profile), m_pd(pd), m_fixture(fixture), m_host(host), m_v(values) {}

  // The settings of this run; read at each step.
  void UseSettings(const CalibrationSettings& settings) { m_set = settings; }

  int FixtureAdc(BYTE channel, WORD* code);
  int ChipAdc(BYTE channel, WORD* code);
  int ChipAdcMean(BYTE channel, WORD* code);
  int VmonCalibration();
  int AdcCalib();
  int RpRdCalibration();
  int Rp12kCalib();
  int Rp36kTest();
  int Rp4k7Test();
  int RdCalib();
  int Ldo3v3Trimming();
  int CcTest();
  // 1 when all of it was done; its lines are written whatever a stop says.
  int Prepare(const ChipPrep& prep);

  // The windows the Rp / Rd steps judge by, from the last LDO reading (Rp)
  // and the limits in use.
  CodeWindow Rp12kWindow() const { return m_rp12k; }
  CodeWindow Rp36kWindow() const { return m_rp36k; }
  CodeWindow Rp4k7Window() const { return m_rp4k7; }
  CodeWindow RdWindow(int pin) const { return pin == 0 ? m_rdCc1 : m_rdCc2; }

 private:
  struct RpTest;
  struct SearchTexts;
  std::string Name(const char* operation) const;
  int Enter(const char* operation);
  int Leave(const char* operation, int result);
  // A failure line (level 2 unless given), dropped once the host is stopping.
  void Fail(int level, const std::string& text);
  void Fail(const std::string& text) { Fail(2, text); }
  int WaitEcho(BYTE reg, BYTE wanted, const char* timeoutOp, BYTE written);
  bool ReadMem(int addr, BYTE* value);
  bool WriteMem(int addr, BYTE value);
  bool ReadPhyWord(int addr, WORD* word);
  bool WritePhyWord(int addr, WORD word);
  bool ConfigPhy(int addr, WORD mask, WORD value);
  int SendEchoCommand(const EchoCommand& c);
  // Select a termination on a pin: bit 3 cleared (read-modify-write), then
  // the select value; the failure lines name op (as "<op> Fail: ...").
  int Select(int reg, BYTE value, const char* op);
  // The trim search on the CC1 field of phy towards ref; *code is the first
  // reading on entry and the kept level's reading on return.
  int Search(int phy, WORD ref, WORD* code, BYTE* offset, BYTE* sign, const SearchTexts& texts);
  int RunRpTest(const RpTest& t);
  void SetVmonSource(BYTE value, bool sent);
  void MakeWindows(WORD ldo);

  const CalibrationProfile& m_profile;
  PdLink& m_pd;
  FixtureLink& m_fixture;
  CalibrationHost& m_host;
  CalibrationValues& m_v;
  CalibrationSettings m_set{};
  ResistorLimits m_limits{};
  CodeWindow m_rp12k{}, m_rp36k{}, m_rp4k7{}, m_rdCc1{}, m_rdCc2{};
};

// "IC Version" rules, each where its step uses it.
bool VersionIsExactlyE(std::string_view version);  // the ADC's extra points
// IC information: "a" to "f" exactly, lower case, as 0 to 5; nothing otherwise.
std::optional<int> VersionIndexExactLower(std::string_view version);
bool VersionSortsBeforeE(std::string_view version);  // the efuse layout (letter case ignored)

}  // namespace kiv::ft2
