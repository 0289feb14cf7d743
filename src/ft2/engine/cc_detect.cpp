/*
 * Calibrates four comparator trim registers over a PD link and can then check them against a table
 * of supply levels. RunCcDetect drives one Run through set-up, calibration and the optional
 * threshold test, in that order. Calibration walks two constexpr step tables; a step sets a
 * supply, searches one nibble by trial writes and ORs the trim it finds into an accumulator for
 * its register. Outcome carries the result up: a failed search may be retried at a neighbouring
 * level, while an abort passes straight through. The chip's registers, its mode byte and the
 * supplies keep their values between table rows, so row order matters.
 */
#include "ft2/engine/cc_detect.h"

#include <bit>
#include <iterator>
#include <span>

#include "ft2/engine/fixture_supply.h"
#include "platform/clock.h"
#include "platform/str_format.h"

namespace kiv::ft2 {

// With neighbourRetries off, efuse byte 0 is never read and m_retriesAllowed stays false, so an
// ordinary step fails on its nominal level alone; the 2.6 V steps still get one retry through
// EdgeRetry.
const CcDetectPolicy kTarvoCcDetect{
    .search = CcSearch::kLinear, .neighbourRetries = false, .mirror = true,
    .thresholdTest = true};
const CcDetectPolicy kQuorinCcDetect{
    .search = CcSearch::kBinary, .neighbourRetries = true, .mirror = false,
    .thresholdTest = false};

namespace {

constexpr int kStatusAddr = 0xC1A9;
constexpr int kModeAddr = 0xC1A0;
// Lies outside the byte range because 0x00 is a real mode that some rows write.
constexpr int kNoMode = -1;
constexpr DWORD kTrialMs = 10;      // a trim's settling before the status read
constexpr DWORD kAfterVccMs = 50;   // the level's settling before a search
// The status bit reads 0 once the comparator flipped.
constexpr BYTE kFlipped = 0;

// A level of the fixture's VCC source, as the lines write it.
struct Level {
  // The low and high bytes go to EnableVcc separately. Going by the level texts, commands 1 and 3
  // count in half millivolts (0x01B8 is 440, "0.22v") and commands 5 and 7 in millivolts (0x0A8C
  // is 2700, "2.7v"), so a new word must suit its row's command.
  WORD word = 0;
  const char* text = "";
  int passLevel = 1;  // message level of a passed retry's line
};

// One nibble step. The 2.6 V steps retry at two levels each way (second
// set); the others at one.
struct Step {
  // A row without a mode runs under the last one written. The second row of block A, for example,
  // still runs under 0x44.
  int mode = kNoMode;  // to 0xC1A0 before the step
  int line = 1;        // CC1 (VCC1) or CC2 (VCC2)
  int phy = 0;
  // Must be one of the aligned masks 0xF000, 0x0F00, 0x00F0 or 0x000F: the searches take its
  // lowest bit by masking with 0x1111 and multiply the trim by that.
  WORD nibble = 0;
  BYTE bit = 0;
  BYTE command = 0;
  WORD nominal = 0;
  Level higher{};
  Level lower{};
  Level higher2{};  // word 0: none
  Level lower2{};
  const char* passWord = "PASS";  // of the retry's pass line
  const char* failText = "";      // a failed nominal search, then the accumulator
  int failLevel = 2;
  // Looked at only under a policy with neighbourRetries, where the failText line has already named
  // the step.
  bool quietWithoutRetry = false;  // no line when no retry is allowed
  // The 2.6 V steps: the first level as its failure lines name it, whether a
  // failed first level prints a line, and the lines when no second level
  // follows.
  const char* edgeHigher = "2.7V";
  const char* edgeLower = "2.5V";
  bool firstRetryFailLine = false;
  const char* giveUpHigher = "";
  const char* giveUpLower = "";
};

// Block A calibrates 0x0109 (CC1) and 0x010C (CC2), block B 0x010A (CC1)
// and 0x010B (CC2).
constexpr Step kBlockA[] = {
    {.mode = 0x44, .line = 1, .phy = 0x0109, .nibble = 0xF000, .bit = 0x04, .command = 1, .nominal = 0x0190,
     .higher = {.word = 0x01B8, .text = "0.22v", .passLevel = 2},
     .lower = {.word = 0x0168, .text = "0.18v", .passLevel = 2}, .passWord = "Pass",
     .failText = "MP_Ft1_CCDetect fail: Calibration CC1 0xF000 0.2v fail, wValueCC1_1=", .quietWithoutRetry = true},
    {.line = 2, .phy = 0x010C, .nibble = 0xF000, .bit = 0x80, .command = 3, .nominal = 0x099C,
     .higher = {.word = 0x09D8, .text = "1.26v", .passLevel = 2},
     .lower = {.word = 0x0960, .text = "1.20v", .passLevel = 2}, .passWord = "Pass",
     .failText = "MP_Ft1_CCDetect fail: Calibration CC2 0xF000 1.23v fail, wValueCC2_2="},
    {.mode = 0x00, .line = 1, .phy = 0x0109, .nibble = 0x00F0, .bit = 0x08, .command = 1, .nominal = 0x0528,
     .higher = {.word = 0x0550, .text = "0.68v", .passLevel = 1},
     .lower = {.word = 0x0500, .text = "0.64v", .passLevel = 1},
     .failText = "MP_Ft1_CCDetect fail: Calibration CC1 0x00F0 0.66v fail, wValueCC1_1="},
    {.mode = 0xAA, .line = 1, .phy = 0x0109, .nibble = 0x0F00, .bit = 0x08, .command = 1, .nominal = 0x0320,
     .higher = {.word = 0x035C, .text = "0.43v", .passLevel = 1},
     .lower = {.word = 0x02E4, .text = "0.37v", .passLevel = 1},
     .failText = "MP_Ft1_CCDetect fail: Calibration CC1 0x0F00 0.4v fail, wValueCC1_1="},
    {.line = 2, .phy = 0x010C, .nibble = 0x0F00, .bit = 0x80, .command = 3, .nominal = 0x0C80,
     .higher = {.word = 0x0CBC, .text = "1.63v", .passLevel = 1},
     .lower = {.word = 0x0C1C, .text = "1.55v", .passLevel = 1},
     .failText = "MP_Ft1_CCDetect fail: Calibration CC2 1.6v 0x0F00 fail, wValueCC2_2="},
    {.mode = 0xFF, .line = 1, .phy = 0x0109, .nibble = 0x000F, .bit = 0x08, .command = 1, .nominal = 0x0640,
     .higher = {.word = 0x0708, .text = "0.9v", .passLevel = 1},
     .lower = {.word = 0x0604, .text = "0.77v", .passLevel = 1},
     .failText = "MP_Ft1_CCDetect fail: Calibration CC1 0.8v 0x000F fail, wValueCC1_1="},
    {.line = 2, .phy = 0x010C, .nibble = 0x00F0, .bit = 0x80, .command = 7, .nominal = 0x0A28,
     .higher = {.word = 0x0A8C, .text = "2.7v"}, .lower = {.word = 0x09C4, .text = "2.5v"},
     .higher2 = {.word = 0x0AAA, .text = "2.73v", .passLevel = 2},
     .lower2 = {.word = 0x09A6, .text = "2.47v", .passLevel = 1},
     .failText = "MP_Ft1_CCDetect fail: Calibration CC2 2.6v 0x00F0 fail, wValueCC2_2=", .failLevel = 1,
     .firstRetryFailLine = true, .giveUpHigher = "MP_Ft1_CCDetect fail: Calibration CC2 fail(include Retry to 2.7v)",
     .giveUpLower = "MP_Ft1_CCDetect fail: Calibration CC2 fail(include Retry to 2.5V)"},
};
// Within a block no two rows share both register and nibble. The searches rely on this, because
// they OR a trim into the accumulator and could not replace one already there.
constexpr Step kBlockB[] = {
    {.mode = 0x44, .line = 1, .phy = 0x010A, .nibble = 0xF000, .bit = 0x10, .command = 1, .nominal = 0x099C,
     .higher = {.word = 0x09D8, .text = "1.26v", .passLevel = 2},
     .lower = {.word = 0x0960, .text = "1.20v", .passLevel = 2},
     .failText = "MP_Ft1_CCDetect fail: Calibration CC1 1.23v 0xF000 fail, wValueCC1_2="},
    {.line = 2, .phy = 0x010B, .nibble = 0xF000, .bit = 0x20, .command = 3, .nominal = 0x0190,
     .higher = {.word = 0x01B8, .text = "0.22v", .passLevel = 2},
     .lower = {.word = 0x0168, .text = "0.18v", .passLevel = 2},
     .failText = "MP_Ft1_CCDetect fail: Calibration CC2 0.2v 0xF000 fail, wValueCC2_1="},
    {.mode = 0x00, .line = 2, .phy = 0x010B, .nibble = 0x00F0, .bit = 0x40, .command = 3, .nominal = 0x0528,
     .higher = {.word = 0x0550, .text = "0.68v", .passLevel = 2},
     .lower = {.word = 0x0500, .text = "0.64v", .passLevel = 2},
     .failText = "MP_Ft1_CCDetect fail: Calibration CC2 0.66 0x00F0 fail, wValueCC2_1="},
    {.mode = 0xAA, .line = 1, .phy = 0x010A, .nibble = 0x0F00, .bit = 0x10, .command = 1, .nominal = 0x0C80,
     .higher = {.word = 0x0CBC, .text = "1.63v", .passLevel = 2},
     .lower = {.word = 0x0C1C, .text = "1.55v", .passLevel = 2},
     .failText = "MP_Ft1_CCDetect fail: Calibration CC1 1.6v 0x0F00 fail, wValueCC1_2="},
    {.line = 2, .phy = 0x010B, .nibble = 0x0F00, .bit = 0x40, .command = 3, .nominal = 0x0320,
     .higher = {.word = 0x035C, .text = "0.43v", .passLevel = 2},
     .lower = {.word = 0x02E4, .text = "0.37v", .passLevel = 1},
     .failText = "MP_Ft1_CCDetect fail: Calibration CC2 0.4v 0x0F00 fail, wValueCC2_1="},
    {.mode = 0xFF, .line = 1, .phy = 0x010A, .nibble = 0x00F0, .bit = 0x10, .command = 5, .nominal = 0x0A28,
     .higher = {.word = 0x0A8C, .text = "2.7v"}, .lower = {.word = 0x09C4, .text = "2.5v"},
     .higher2 = {.word = 0x0AAA, .text = "2.73v", .passLevel = 1},
     .lower2 = {.word = 0x09A6, .text = "2.47v", .passLevel = 1},
     .failText = "MP_Ft1_CCDetect fail: Calibration CC1 2.6v 0x00F0 fail, wValueCC1_2=",
     .giveUpHigher = "MP_Ft1_CCDetect fail: Calibration CC1 fail(include Retry to 2.7V)",
     .giveUpLower = "MP_Ft1_CCDetect fail: Calibration CC1 fail(include Retry to 2.5V)"},
    {.line = 2, .phy = 0x010B, .nibble = 0x000F, .bit = 0x40, .command = 3, .nominal = 0x0640,
     .higher = {.word = 0x0708, .text = "0.9v", .passLevel = 2},
     .lower = {.word = 0x0604, .text = "0.77v", .passLevel = 2},
     .failText = "MP_Ft1_CCDetect fail: Calibration CC2 0.8v 0x000F fail, wValueCC2_1="},
};

// The rows of one block touch only its two registers, so both accumulators are complete when its
// last row has run and can be written back before the next block starts.
struct Block {
  std::span<const Step> steps;
  int cc1Phy;
  int cc2Phy;
};
constexpr Block kBlocks[] = {
    {.steps = kBlockA, .cc1Phy = 0x0109, .cc2Phy = 0x010C},
    {.steps = kBlockB, .cc1Phy = 0x010A, .cc2Phy = 0x010B},
};
// Must stay consecutive and ascending, since an accumulator's index is the register minus the
// first entry: 0x010B gives 2. The read-back, and so the caller's trims, come in the same order.
constexpr int kTrimRegs[] = {0x0109, 0x010A, 0x010B, 0x010C};

// Checks the tables at compile time, so a mistyped row stops the build instead of trimming the
// wrong register on a chip.
constexpr bool StepsFitTheirBlocks() {
  for (const Block& b : kBlocks) {
    for (const Step& s : b.steps) {
      if (s.phy != (s.line == 1 ? b.cc1Phy : b.cc2Phy)) return false;
      if (std::popcount(static_cast<unsigned>(s.nibble)) != 4 || std::popcount(static_cast<unsigned>(s.bit)) != 1)
        return false;
      // RunStep looks at higher2 alone to choose EdgeRetry, which may then need lower2, so a row
      // must have both second levels or neither.
      if ((s.higher2.word != 0) != (s.lower2.word != 0)) return false;
    }
  }
  return true;
}
static_assert(StepsFitTheirBlocks(), "each step calibrates a register of its block, one nibble, one status bit");
static_assert(std::size(kBlockA) + std::size(kBlockB) == 14);

// One point of the threshold test; a command 0 leaves that supply as the
// point before set it.
struct Point {
  // As in the step tables, a point without a mode runs under the one written last.
  int mode = kNoMode;
  BYTE vcc1Command = 0;
  BYTE vcc2Command = 0;
  WORD vcc1 = 0;
  WORD vcc2 = 0;
  // The retry levels are used only on a chip whose efuse reads as burned, after the first pair has
  // failed.
  WORD retryVcc1 = 0;
  WORD retryVcc2 = 0;
  BYTE expected = 0;
};
// These six bits are together the status bits that the calibration steps search on, 0x04 to 0x80.
// The two low bits are ignored: a status of 0x3D matches an expected 0x3C.
constexpr BYTE kPointMask = 0xFC;

// The points lean on each other. The third and fourth give no VCC1 command, so VCC1 stays at the
// second point's 2620, or at 2660 if that point passed on its retry. Moving or removing a row
// changes what the later ones measure.
constexpr Point kPoints[] = {
    {.mode = 0x00, .vcc1Command = 1, .vcc2Command = 3, .vcc1 = 2320, .vcc2 = 260, .retryVcc1 = 2400, .retryVcc2 = 200,
     .expected = 0x0C},
    {.vcc1Command = 1, .vcc2Command = 3, .vcc1 = 2620, .vcc2 = 540, .retryVcc1 = 2660, .retryVcc2 = 600,
     .expected = 0x3C},
    {.vcc2Command = 3, .vcc2 = 1180, .retryVcc2 = 1120, .expected = 0x3C},
    {.vcc2Command = 3, .vcc2 = 1460, .retryVcc2 = 1520, .expected = 0x7C},
    {.mode = 0xAA, .vcc1Command = 1, .vcc2Command = 3, .vcc1 = 3000, .vcc2 = 660, .retryVcc1 = 2940, .retryVcc2 = 600,
     .expected = 0x2C},
    {.vcc1Command = 1, .vcc2Command = 3, .vcc1 = 3340, .vcc2 = 940, .retryVcc1 = 3400, .retryVcc2 = 1000,
     .expected = 0x7C},
    {.mode = 0xFF, .vcc1Command = 5, .vcc2Command = 3, .vcc1 = 2450, .vcc2 = 1460, .retryVcc1 = 2400, .retryVcc2 = 1400,
     .expected = 0x2C},
    {.vcc1Command = 5, .vcc2Command = 3, .vcc1 = 2750, .vcc2 = 1740, .retryVcc1 = 2800, .retryVcc2 = 1800,
     .expected = 0x7C},
};
// With "CC Detail Test": the fixed trims first, then these.
constexpr Point kDetailPoints[] = {
    {.mode = 0x00, .vcc1Command = 1, .vcc2Command = 3, .vcc1 = 2220, .vcc2 = 2220, .retryVcc1 = 2160,
     .retryVcc2 = 2160, .expected = 0x6C},
    {.vcc1Command = 1, .vcc2Command = 3, .vcc1 = 2720, .vcc2 = 2720, .retryVcc1 = 2800, .retryVcc2 = 2800,
     .expected = 0xFC},
    {.vcc1Command = 1, .vcc2Command = 3, .vcc1 = 1080, .vcc2 = 1080, .retryVcc1 = 1000, .retryVcc2 = 1000,
     .expected = 0x24},
    {.vcc1Command = 1, .vcc2Command = 3, .vcc1 = 1560, .vcc2 = 1560, .retryVcc1 = 1900, .retryVcc2 = 1900,
     .expected = 0x6C},
    {.mode = 0xFF, .vcc1Command = 5, .vcc2Command = 7, .vcc1 = 2400, .vcc2 = 2400, .retryVcc1 = 2350,
     .retryVcc2 = 2350, .expected = 0x6C},
    {.vcc1Command = 5, .vcc2Command = 7, .vcc1 = 2800, .vcc2 = 2800, .retryVcc1 = 2850, .retryVcc2 = 2850,
     .expected = 0xFC},
};
struct PhyWord {
  int phy;
  WORD value;
};
// These replace all four registers, the mirrored words included, before the detail points run.
// Nothing here writes the calibrated words back afterwards; the caller still gets them from the
// earlier read-back.
constexpr PhyWord kDetailTrims[] = {
    {.phy = 0x0109, .value = 0xCC8C}, {.phy = 0x010A, .value = 0x8C80},
    {.phy = 0x010B, .value = 0xCC8C}, {.phy = 0x010C, .value = 0x8C80}};

// kFail: the comparator did not give a trim (the run may retry); kAbort: an
// access failed or the operator stopped, which ends the whole run.
enum class Outcome { kPass, kFail, kAbort };

// Dividing as double keeps the milliseconds: 1234 ms gives 1.234, which the %07.3f of the lines
// prints as 001.234.
double Seconds(DWORD since) { return static_cast<double>(kiv::TickCount() - since) / 1000.0; }

BYTE Low(WORD w) { return static_cast<BYTE>(w & 0xFF); }
BYTE High(WORD w) { return static_cast<BYTE>(w >> 8); }

// Serves one run on one chip. It keeps references to the policy, link and host, which must outlive
// it. The trims live in the chip and in Calibration's locals; the one thing it remembers itself is
// whether retries are allowed.
class Run {
 public:
  Run(const CcDetectPolicy& policy, PdLink& pd, CcDetectHost& host) : m_policy(policy), m_pd(pd), m_host(host) {}

  bool Initial();
  bool Calibration(std::array<WORD, 4>& values);
  bool ThresholdTest(bool detail);

 private:
  bool WriteMem(int addr, BYTE value) { return m_pd.WriteMem(addr, &value, 1); }
  bool ReadMem(int addr, BYTE* value) { return m_pd.ReadMem(addr, value, 1); }
  // PHY words travel low byte first, here and in ReadPhy: 0x1234 goes out as 0x34, 0x12.
  bool WritePhy(int addr, WORD value) {
    BYTE b[2] = {Low(value), High(value)};
    return m_pd.WritePhy(addr, b, 2);
  }
  // Leaves *value untouched when the access fails, so callers must test the result before using
  // it.
  bool ReadPhy(int addr, WORD* value) {
    BYTE b[2] = {};
    if (!m_pd.ReadPhy(addr, b, 2)) return false;
    *value = static_cast<WORD>(b[0] | b[1] << 8);
    return true;
  }
  bool CalibrationWritePhy(int addr, WORD value) {
    if (WritePhy(addr, value)) return true;
    Fail(2, kiv::StrFormat("Ft1 Calibration CC fail: Qk_SmBus_WritePhy 0x%x to addr(0x%X) fail", value, addr));
    return false;
  }

  Outcome RunStep(const Step& step, WORD& acc);
  Outcome Retry(const Step& step, const Level& level, WORD& acc);
  Outcome EdgeRetry(const Step& step, int nibble);
  Outcome CalibrateCc(const Step& step, WORD level, WORD& acc);
  Outcome SearchBinary(const Step& step, WORD& acc);
  Outcome SearchLinear(const Step& step, WORD& acc);
  // One trial: the trim written, 10 ms, the status read and its line.
  bool Trial(const Step& step, WORD value, BYTE* status);
  void DetailLine(const Step& step, WORD value, BYTE status);
  // A failure line, not written once the host is stopping: the cycle a stop
  // cut short is cancelled, and its step must not say it failed.
  void Fail(int level, const std::string& text) {
    if (!m_host.Stopped()) m_host.Line(level, text);
  }
  // Brings the step's nibble down to 0..15. With nibble 0x0F00 the shift is 8, so an accumulator
  // of 0x3F00 gives 0xF. After a failed search, 0 and 0xF tell at which end of the range it ran
  // out.
  int NibbleOf(const Step& step, WORD acc) const { return (acc & step.nibble) >> std::countr_zero(step.nibble); }

  bool TestPoint(const Point& p, WORD vcc1, WORD vcc2);
  bool RunPoints(std::span<const Point> points, bool burned);

  const CcDetectPolicy& m_policy;
  PdLink& m_pd;
  CcDetectHost& m_host;
  // Stays false unless Calibration reads efuse byte 0 with bit 0 set, which it does only under a
  // neighbourRetries policy.
  bool m_retriesAllowed = false;
};

// Writes the set-up bytes in table order and stops at the first that fails, leaving those before
// it in place.
bool Run::Initial() {
  constexpr struct {
    int addr;
    BYTE value;
  } kSetUp[] = {{.addr = 0xDF08, .value = 0x88}, {.addr = 0xC1A2, .value = 0x06},
                {.addr = 0xC1A3, .value = 0x06}, {.addr = 0xC1AE, .value = 0x00}};
  for (const auto& w : kSetUp) {
    if (!WriteMem(w.addr, w.value)) {
      Fail(2, kiv::StrFormat("MP_Ft1_CCDetect_Initial fail: Qk_SmBus_WriteMem 0x%x to 0x%x fail", w.value,
                                    w.addr));
      return false;
    }
  }
  return true;
}

// Runs both blocks, then reads all four registers back. Its bool does not tell kFail from kAbort:
// either one ends the run at that step. values is assigned last, so a failure at any point leaves
// the caller's array alone.
bool Run::Calibration(std::array<WORD, 4>& values) {
  if (m_policy.neighbourRetries) {
    BYTE efuse = 0;
    if (!m_pd.ReadEfuse(0, &efuse, 1)) {
      Fail(2, "MP_Ft1_CCDetect_Test fail: Qk_SmbusReadEfuse from addr(0x0) fail");
      return false;
    }
    m_host.Trace(kiv::StrFormat("---===---MP_Ft1_CCDetect_Test: Read Efuse from 0 return %#x\n", efuse));
    m_retriesAllowed = (efuse & 0x01) != 0;
  }
  for (const Block& block : kBlocks) {
    // Starts from zero for each block; the two entries that belong to the other block's registers
    // stay unused.
    WORD acc[4] = {};
    for (const Step& step : block.steps) {
      if (m_host.Stopped()) return false;
      // The mode is written before RunStep sets the supply, and so before the first trial reads
      // the status.
      if (step.mode != kNoMode && !WriteMem(kModeAddr, static_cast<BYTE>(step.mode))) {
        Fail(2, kiv::StrFormat("Ft1 Calibration CC fail: Qk_SmBus_WriteMem 0x%x to addr(0x%X) fail", step.mode,
                                      kModeAddr));
        return false;
      }
      if (RunStep(step, acc[step.phy - kTrimRegs[0]]) != Outcome::kPass) return false;
    }
    // During the block the registers hold whatever the last trial wrote, so the accumulators are
    // put in at its end. Each write replaces the whole word: 0x010C and 0x010A have no 0x000F
    // step, so their low nibble becomes 0.
    for (const int phy : {block.cc1Phy, block.cc2Phy})
      if (!CalibrationWritePhy(phy, acc[phy - kTrimRegs[0]])) return false;
  }
  std::array<WORD, 4> read{};
  for (size_t i = 0; i < read.size(); ++i) {
    if (!ReadPhy(kTrimRegs[i], &read[i])) {
      Fail(2, kiv::StrFormat("Ft1 Calibration CC fail: Qk_SmBus_ReadPhy from addr(0x%x) fail", kTrimRegs[i]));
      return false;
    }
    m_host.Line(4, kiv::StrFormat("Ft1 Calibration CC: Qk_SmBus_ReadPhy value is 0x%x form Addr(0x%x)", read[i],
                                  kTrimRegs[i]));
  }
  if (m_policy.mirror) {
    // The kept values stay those read above.
    const PhyWord mirror[] = {{.phy = 0x010A, .value = read[3]}, {.phy = 0x010B, .value = read[0]}};
    for (const PhyWord& w : mirror) {
      if (!WritePhy(w.phy, w.value)) {
        Fail(2, kiv::StrFormat("Ft1 Calibration CC fail: Qk_SmBus_WritePhy value(0x%x) to addr(0x%x) fail",
                                      w.value, w.phy));
        return false;
      }
      m_host.Line(4, kiv::StrFormat("Ft1 Calibration CC: Qk_SmBus_WritePhy value(0x%x) to addr(0x%x) Pass", w.value,
                                    w.phy));
    }
  }
  values = read;
  return true;
}

// Tries the nominal level and, if the search fails, uses the nibble it left in acc to decide on a
// retry. An abort returns at once, since a dead access or an operator stop would not be helped by
// another level.
Outcome Run::RunStep(const Step& step, WORD& acc) {
  const Outcome nominal = CalibrateCc(step, step.nominal, acc);
  if (nominal != Outcome::kFail) return nominal;
  const int n = NibbleOf(step, acc);
  if (m_policy.neighbourRetries) Fail(step.failLevel, step.failText + kiv::StrFormat("%#x", acc));
  // Steps with second levels have retry rules of their own and are handed over before the efuse
  // permission is looked at.
  if (step.higher2.word != 0) return EdgeRetry(step, n);
  // Nibble 0 means the status had already flipped at the lowest trim, so the higher level is
  // tried; 0xF means it never flipped, so the lower one is. For the CC1 0x00F0 step that is 0x0550
  // or 0x0500. Without permission, or with a nibble in between, there is no level and the step
  // fails.
  const Level* level = !m_retriesAllowed ? nullptr : n == 0 ? &step.higher : n == 0xF ? &step.lower : nullptr;
  if (level == nullptr) {
    if (!(m_policy.neighbourRetries && step.quietWithoutRetry))
      Fail(2, kiv::StrFormat("MP_Ft1_CCDetect fail: Calibration CC%d fail", step.line));
    return Outcome::kFail;
  }
  // A separate word keeps the retry's trim out of acc. If both shared one, a retry that flipped at
  // trim 3 would turn a saturated 0x0000 into 0x0030. The result only shows that the comparator
  // works at the neighbouring level, and is then dropped.
  WORD retry = 0;
  const Outcome retried = Retry(step, *level, retry);
  if (retried != Outcome::kPass) return retried;
  // The register keeps the nominal search's saturated nibble, not the retry's.
  if (!CalibrationWritePhy(step.phy, acc)) return Outcome::kAbort;
  return Outcome::kPass;
}

// A retry at a neighbouring level into a word of its own, with its lines.
Outcome Run::Retry(const Step& step, const Level& level, WORD& retry) {
  m_host.Line(1, kiv::StrFormat("Set VCC%d to %s and retry", step.line, level.text));
  const Outcome r = CalibrateCc(step, level.word, retry);
  if (r == Outcome::kFail)
    Fail(2, kiv::StrFormat("MP_Ft1_CCDetect Retest fail: Calibration CC%d %s fail", step.line, level.text));
  if (r == Outcome::kPass)
    m_host.Line(level.passLevel, kiv::StrFormat("MP_Ft1_CCDetect Retest %s: Calibration CC%d %s %s", step.passWord,
                                                step.line, level.text, step.passWord));
  return r;
}

// The 2.6 V steps: the first neighbouring level whatever the efuse says,
// the second only where retries are allowed; no register write after.
Outcome Run::EdgeRetry(const Step& step, int n) {
  if (n != 0 && n != 0xF) {
    Fail(2, kiv::StrFormat("MP_Ft1_CCDetect fail: Calibration CC%d fail", step.line));
    return Outcome::kFail;
  }
  const bool up = n == 0;
  const Level& first = up ? step.higher : step.lower;
  m_host.Line(1, kiv::StrFormat("Set VCC%d to %s and retry", step.line, first.text));
  WORD retry = 0;
  const Outcome r = CalibrateCc(step, first.word, retry);
  // A pass at the first level also returns here, without a pass line; only a second level, which
  // goes through Retry, prints one.
  if (r != Outcome::kFail) return r;
  const char* edge = up ? step.edgeHigher : step.edgeLower;
  if (!m_policy.neighbourRetries) {
    Fail(2, kiv::StrFormat("MP_Ft1_CCDetect fail: Calibration CC%d fail(include Retry to %s)", step.line, edge));
    return Outcome::kFail;
  }
  if (step.firstRetryFailLine)
    Fail(1, kiv::StrFormat("MP_Ft1_CCDetect Retest fail: Calibration CC%d %s fail", step.line, edge));
  // The second level lies further out in the same direction, so it is tried only if the first
  // retry ran out at the same end. If raising the level from 2.6 V to 2.7 V moved the nibble from
  // 0 to 0xF, the step gives up instead of going on to 2.73 V.
  if (m_retriesAllowed && NibbleOf(step, retry) == n) return Retry(step, up ? step.higher2 : step.lower2, retry);
  Fail(2, up ? step.giveUpHigher : step.giveUpLower);
  return Outcome::kFail;
}

// One nibble at one level: the supply, then the search.
Outcome Run::CalibrateCc(const Step& step, WORD level, WORD& acc) {
  const DWORD start = kiv::TickCount();
  Outcome r = Outcome::kAbort;
  // Expected 0x00 under mask 0x01: the supply counts as set once bit 0 of its status reads 0.
  if (m_host.EnableVcc(Low(level), High(level), step.command, 0x00, 0x01) == 0) {
    Fail(2, "MP_Ft1_CCDetect fail: Enable VCC fail");
  } else {
    kiv::Sleep(kAfterVccMs);
    r = m_policy.search == CcSearch::kBinary ? SearchBinary(step, acc) : SearchLinear(step, acc);
    if (r != Outcome::kPass) Fail(2, "MP_Ft1_CCDetect fail: Calibration CC fail");
  }
  m_host.Line(1, kiv::StrFormat("MP_Ft1_CCDetect_Calibration_CC Elapsed %07.3f s", Seconds(start)));
  return r;
}

// False means an access failed, which both searches turn into kAbort. A status that merely shows
// no flip is still a successful trial, and the search judges it.
bool Run::Trial(const Step& step, WORD value, BYTE* status) {
  if (!WritePhy(step.phy, value)) {
    Fail(2,
                kiv::StrFormat("Ft1 Calibration CC fail: Qk_SmBus_WritePhy 0x%x to addr(0x%X) fail", value, step.phy));
    return false;
  }
  kiv::Sleep(kTrialMs);
  if (!ReadMem(kStatusAddr, status)) {
    Fail(2, kiv::StrFormat("Ft1 Calibration CC fail: Qk_SmBus_ReadMem from addr(0x%X) fail", kStatusAddr));
    return false;
  }
  m_host.Line(4, kiv::StrFormat("Ft1 Calibration VCC: read value(0x%x) of memAddr(0x%x) with phyValue(0x%x) in "
                                "phyAddr(0x%x)",
                                *status, kStatusAddr, value, step.phy));
  return true;
}

void Run::DetailLine(const Step& step, WORD value, BYTE status) {
  Fail(2, kiv::StrFormat("write 0x%x to PhyAddr(0x%x), read 0x%x form memAddr(0x%x), mask(0x%x) and "
                                "toggle(0x%x-0x%x)",
                                value, step.phy, status, kStatusAddr, step.bit, step.bit, kFlipped));
}

// Finds the lowest trim whose status reads flipped, assuming that all higher trims flip as well.
// For a flip at 9 it tries 7 (no), 11 (yes), 9 (yes) and 8 (no), and returns 8 + 1. If nothing
// flips it tries 7, 11, 13, 14 and 15 and fails with nibble 0xF; if everything flips it tries 7,
// 3, 1 and 0 and fails with nibble 0.
Outcome Run::SearchBinary(const Step& step, WORD& acc) {
  const BYTE before = step.bit;
  // The nibble's lowest bit, so that trim * unit puts the trim in place: 0x0F00 gives 0x0100, and
  // trim 7 becomes 0x0700. A trim of 15 fills the nibble without spilling into the next.
  const WORD unit = step.nibble & 0x1111;
  int start = 0;
  int end = 15;
  int current = 7;
  bool flipped = false;
  WORD reg = 0;
  // Read once, before the first trial, so that each trial changes this step's nibble and keeps the
  // others. A register of 0x1234 with nibble 0x0F00 and trim 7 is written as 0x1734.
  if (!ReadPhy(step.phy, &reg)) {
    Fail(2, kiv::StrFormat("Ft1 Calibration CC fail: Qk_SmBus_ReadPhy from 0x%X fail", step.phy));
    return Outcome::kAbort;
  }
  const auto withTrim = [&](int trim) { return static_cast<WORD>((reg & ~step.nibble) | trim * unit); };
  // Puts the trial that failed into acc, because RunStep and EdgeRetry later read the end of the
  // range from that nibble.
  const auto fail = [&](int tried, const char* text, bool detail, WORD value, BYTE status) {
    acc = static_cast<WORD>(acc | tried * unit);
    Fail(2, text);
    if (detail) DetailLine(step, value, status);
    return Outcome::kFail;
  };
  WORD value = withTrim(current);
  for (;;) {
    if (m_host.Stopped()) return Outcome::kAbort;
    BYTE status = 0;
    if (!Trial(step, value, &status)) return Outcome::kAbort;
    const BYTE s = status & step.bit;
    const int tried = current;
    if (s == before) {
      if (start == end) {
        // The range has closed on a trim that does not flip. If a higher one flipped earlier, the
        // answer is the next trim up; if none did, the search has reached 15 without a flip.
        if (flipped) {
          acc = static_cast<WORD>(acc | (start + 1) * unit);
          return Outcome::kPass;
        }
        return fail(tried, "Ft1 Calibration CC fail: Cannot find Calibration value", false, value, status);
      }
      start = current + 1;
      current = (start + end) / 2;
    } else if (s == kFlipped) {
      if (start == end) {
        // The last trim left flips and everything below it has been ruled out, so it is the
        // answer. At 0 nothing lies below to show the change, so the level cannot be calibrated.
        if (start != 0) {
          acc = static_cast<WORD>(acc | current * unit);
          return Outcome::kPass;
        }
        return fail(tried, "Ft1 Calibration CC fail: start value is wrong.", true, value, status);
      }
      if (current > start) {
        end = current - 1;
        current = (start + end) / 2;
        flipped = true;
      } else if (!flipped) {
        acc = static_cast<WORD>(acc | current * unit);
        return Outcome::kPass;
      } else {
        Fail(2, kiv::StrFormat("Ft1 Calibration CC fail: Invalid check value wCur=%d, wStart=%d, wEnd=%d",
                                      current, start, end));
        return Outcome::kFail;
      }
    } else {
      Fail(2, "Ft1 Calibration CC fail: something wrong");
      DetailLine(step, value, status);
      return Outcome::kFail;
    }
    if (tried == 15 && !flipped)
      return fail(tried, "Ft1 Calibration CC fail: Cannot find Calibration value", false, value, status);
    if (tried == 0 && flipped)
      return fail(tried, "Ft1 Calibration CC fail: start value is wrong.", true, value, status);
    value = withTrim(current);
  }
}

// Steps the trim up from 0, so the first flip is the lowest one without further checks. It takes
// up to 16 trials where the binary search needs at most five.
Outcome Run::SearchLinear(const Step& step, WORD& acc) {
  const WORD unit = step.nibble & 0x1111;
  WORD reg = 0;
  if (!ReadPhy(step.phy, &reg)) {
    Fail(2, kiv::StrFormat("Ft1 Calibration CC fail: Qk_SmBus_ReadPhy from 0x%X fail", step.phy));
    return Outcome::kAbort;
  }
  for (int trim = 0;; ++trim) {
    if (m_host.Stopped()) return Outcome::kAbort;
    const WORD value = static_cast<WORD>((reg & ~step.nibble) | trim * unit);
    BYTE status = 0;
    if (!Trial(step, value, &status)) return Outcome::kAbort;
    const BYTE s = status & step.bit;
    if (s == step.bit) {
      // At 15 there is no trim left. The full nibble goes into acc, so that the caller sees 0xF
      // and turns to the lower level where it may retry.
      if (trim < 15) continue;
      acc = static_cast<WORD>(acc | 15 * unit);
      Fail(2, "Ft1 Calibration CC fail: Cannot find Calibration value");
      return Outcome::kFail;
    }
    // The flip counts only if a lower trim was seen unflipped. With nibble 0x0F00, five unflipped
    // trials and a flip at trim 5 add 0x0500 to acc. A flip at trim 0 adds nothing, which leaves
    // the nibble at the 0 that callers read as "already flipped".
    if (trim > 0) {
      m_host.Line(4, "Ft1 Calibration VCC: Find the toggle position");
      acc = static_cast<WORD>(acc | trim * unit);
      return Outcome::kPass;
    }
    // A flip at trim 0: the comparator cannot be calibrated at this level.
    Fail(2, "Ft1 Calibration CC fail: start value is wrong.");
    DetailLine(step, value, status);
    return Outcome::kFail;
  }
}

// Runs after Calibration and measures with the trims it left in the registers, mirrored if the
// policy says so. Both efuse reads come first, because their result decides whether a point gets a
// second try.
bool Run::ThresholdTest(bool detail) {
  BYTE by18 = 0;
  BYTE bytes[4] = {};
  if (!m_pd.ReadEfuse(18, &by18, 1)) {
    Fail(2, "MP_Ft1_CCDetect_Test fail: Qk_SmbusReadEfuse from addr(0x12) fail");
    return false;
  }
  m_host.Trace(kiv::StrFormat("---===---MP_Ft1_CCDetect_Test: Read Efuse from 18 return %#x\n", by18));
  if (!m_pd.ReadEfuse(24, bytes, 4)) {
    Fail(2, "MP_Ft1_CCDetect_Test fail: Qk_SmbusReadEfuse from addr(0x18) fail");
    return false;
  }
  m_host.Trace(kiv::StrFormat("---===---MP_Ft1_CCDetect_Test: Read Efuse from 24 return %#x %#x %#x %#x\n", bytes[0],
                              bytes[1], bytes[2], bytes[3]));
  // Needs bit 3 of byte 18 and at least one non-zero byte among 24 to 27: a byte 18 of 0x08 with
  // four zero bytes is not burned. The line that follows goes through Fail but only informs; the
  // test carries on.
  const bool burned = (by18 & 0x08) != 0 && (bytes[0] | bytes[1] | bytes[2] | bytes[3]) != 0;
  if (burned)
    Fail(2, kiv::StrFormat("MP_Ft1_CCDetect_Test IC with EFuse burned, by18=%#x, byte24=%#x, byte25=%#x, "
                                  "byte26=%#x, byte27=%#x",
                                  by18, bytes[0], bytes[1], bytes[2], bytes[3]));
  if (!RunPoints(kPoints, burned)) return false;
  if (!detail) return true;
  for (const PhyWord& w : kDetailTrims) {
    if (!WritePhy(w.phy, w.value)) {
      Fail(2, kiv::StrFormat("MP_Ft1_CCDetect_Test fail: Qk_SmBus_WritePhy value(0x%x) to addr(0x%x) fail",
                                    w.value, w.phy));
      return false;
    }
    m_host.Line(4, kiv::StrFormat("MP_Ft1_CCDetect_Test: Qk_SmBus_WritePhy value(0x%x) to addr(0x%x) Pass", w.value,
                                  w.phy));
  }
  return RunPoints(kDetailPoints, burned);
}

// Stops at the first point that does not pass. On a burned chip a point passes if either its first
// levels or its retry levels give the expected status; otherwise the first levels decide alone.
bool Run::RunPoints(std::span<const Point> points, bool burned) {
  for (const Point& p : points) {
    if (m_host.Stopped()) return false;
    if (p.mode != kNoMode && !WriteMem(kModeAddr, static_cast<BYTE>(p.mode))) {
      Fail(2, kiv::StrFormat("MP_Ft1_CCDetect_Test fail: Qk_SmBus_WriteMem 0x%x to addr(0x%X) fail", p.mode,
                                    kModeAddr));
      return false;
    }
    const auto failLine = [&](const char* retry, WORD vcc1, WORD vcc2) {
      // Names VCC1 only where the point sets it; elsewhere its vcc1 is just the default 0 and not
      // the level on the line.
      Fail(2, p.vcc1Command != 0
                         ? kiv::StrFormat("MP_Ft1_CCDetect_Test fail: %sTest VCC1(0x%x) and VCC2(0x%x) fail", retry,
                                          vcc1, vcc2)
                         : kiv::StrFormat("MP_Ft1_CCDetect_Test fail: %sTest VCC2(0x%x) fail", retry, vcc2));
    };
    if (TestPoint(p, p.vcc1, p.vcc2)) continue;
    if (!burned) {
      failLine("", p.vcc1, p.vcc2);
      return false;
    }
    if (!TestPoint(p, p.retryVcc1, p.retryVcc2)) {
      failLine("Retry ", p.retryVcc1, p.retryVcc2);
      return false;
    }
  }
  return true;
}

// One point: a supply that cannot be set or a status that cannot be read
// fails it as a wrong status does, so a burned chip still gets its retry.
bool Run::TestPoint(const Point& p, WORD vcc1, WORD vcc2) {
  // Command 0 skips the call, so that supply keeps its level and the 0 in the row is never sent.
  // VCC1 is set before VCC2, and the status is read once both are done.
  if (p.vcc1Command != 0 && m_host.EnableVcc(Low(vcc1), High(vcc1), p.vcc1Command, 0x00, 0x01) == 0) {
    Fail(2, "MP_Ft1_CCDetect_Test_VCC fail: Enable VCC1 fail");
    return false;
  }
  if (p.vcc2Command != 0 && m_host.EnableVcc(Low(vcc2), High(vcc2), p.vcc2Command, 0x00, 0x01) == 0) {
    Fail(2, "MP_Ft1_CCDetect_Test_VCC fail: Enable VCC2 fail");
    return false;
  }
  BYTE status = 0;
  if (!ReadMem(kStatusAddr, &status)) {
    Fail(2, kiv::StrFormat("MP_Ft1_CCDetect_Test_VCC fail: Qk_SmBus_ReadMem from 0x%x fail", kStatusAddr));
    return false;
  }
  m_host.Line(4, kiv::StrFormat("MP_Ft1_CCDetect_Test_VCC: Qk_SmBus_ReadMem value is 0x%x from 0x%x", status,
                                kStatusAddr));
  if ((status & kPointMask) == p.expected) return true;
  m_host.Line(4, kiv::StrFormat("MP_Ft1_CCDetect_Test_VCC Fail: checkValue(0x%x) != (Read(0x%x) & mask(0x%x))",
                                p.expected, status, kPointMask));
  return false;
}

}  // namespace

// Has the parameters and the 1 or 0 result of CcDetectHost::EnableVcc, plus the link and the host,
// so a host can forward to it. Each polled status gets a line.
int EnableVccOnFixture(FixtureLink& fixture, CcDetectHost& host, BYTE levelLow, BYTE levelHigh, BYTE command,
                       BYTE expected, BYTE mask) {
  host.Line(4, kiv::StrFormat("In MP_Ft1_Enable_VCC: write 0x%x 0x%x 0x%x to port", levelLow, levelHigh, command));
  FixtureSupply supply(fixture, SupplyWait{.mask = mask, .expected = expected, .afterQueryMs = 50, .timeoutMs = 1000,
                                           .pollMs = 100});
  const SupplyResult r = supply.Set(levelLow, levelHigh, command, [&](BYTE status) {
    host.Line(4, kiv::StrFormat("MP_Ft1_Enable_VCC: polling value is 0x%x", status));
  });
  // Any result other than kDone is reported as a timeout and returned as 0, which calibration
  // takes as an abort and a threshold point as a failed try.
  if (r == SupplyResult::kDone) return 1;
  host.Line(2, kiv::StrFormat("MP_Ft1_Enable_VCC Fail: polling 0x%x value timeout", expected));
  return 0;
}

// The phases run strictly in order and the first failure returns 0, without the total elapsed
// line. Registers already written on the chip stay as they are then.
int RunCcDetect(const CcDetectPolicy& policy, PdLink& pd, CcDetectHost& host, std::array<WORD, 4>& trims,
                const CcDetectOptions& options) {
  const DWORD start = kiv::TickCount();
  Run run(policy, pd, host);
  // As the steps' own: no failure line once the host is stopping.
  const auto fail = [&](const std::string& text) {
    if (!host.Stopped()) host.Line(2, text);
  };
  host.Line(1, "Begin CCDetect Initial");
  if (!run.Initial()) {
    fail("MP_Ft1_CCDetect fail: CCDetect Initial fail");
    return 0;
  }
  host.Line(1, "CCDetect Initial PASS");
  host.Line(1, "Begin CCDetect Calibration");
  const DWORD calibration = kiv::TickCount();
  // A local copy, handed to trims only after the threshold test, so a run that calibrates but
  // fails the test does not change the caller's words.
  std::array<WORD, 4> values{};
  if (!run.Calibration(values)) {
    fail(kiv::StrFormat("MP_Ft1_CCDetect fail: CCDetect Calibration fail, and Elapsed %07.3f s",
                                Seconds(calibration)));
    return 0;
  }
  host.Line(1, kiv::StrFormat("CCDetect Calibration PASS, and Elapsed %07.3f s", Seconds(calibration)));
  if (policy.thresholdTest) {
    host.Line(1, "Begin CCDetect Test");
    const DWORD test = kiv::TickCount();
    if (!run.ThresholdTest(options.detailTest)) {
      fail(kiv::StrFormat("MP_Ft1_CCDetect fail: CCDetect Test fail, and Elapsed %07.3f s", Seconds(test)));
      return 0;
    }
    host.Line(1, kiv::StrFormat("CCDetect Test PASS, and Elapsed %07.3f s", Seconds(test)));
  }
  host.Line(1, kiv::StrFormat("CCDetect Total Elapsed %07.3f s", Seconds(start)));
  trims = values;
  return 1;
}

}  // namespace kiv::ft2
