// The CC-detect comparators of a PD under test, driven as the calibration and
// the threshold test of the PD flows drive them: the fixture's VCC source
// (frames 21, 22, 20 and the query of 20), the mode at 0xC1A0, the trims in
// PHY 0x0109-0x010C and the status at 0xC1A9, all through the stand-in hub
// library's SMBus calls. The small search driver below does what those flows
// do (binary search with retries, linear scan, the 2.6 V two-level retries,
// the threshold points); its traces are the table rows.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "model/bench.h"
#include "model/cc_detect.h"
#include "model/fixture_ops.h"
#include "pd_bench_fixture.h"
#include "platform/clock.h"
#include "platform/maker_abi.h"
#include "platform/str_format.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"

namespace {

using Trims = std::array<std::uint16_t, 4>;  // PHY 0x0109, 0x010A, 0x010B, 0x010C
using kivbench::Bench;
using kivbench::Session;

constexpr Trims kGoodTrims = {0xCC8C, 0x8C80, 0xCC8C, 0x8C80};

struct Level {
  const char* text;
  std::uint16_t word;  // fixture level, 22:21
};

// One nibble step of the calibration. Levels [1] of higher and lower exist
// only for the 2.6 V steps, which retry at two levels.
struct CalStep {
  int n;
  int mode;  // written to 0xC1A0 before the step; -1 none
  int line;  // 1 = CC1 (VCC1), 2 = CC2 (VCC2)
  int phy;
  std::uint16_t nibble;
  std::uint8_t bit;
  std::uint8_t cmd;
  Level nominal;
  Level higher[2];
  Level lower[2];
};

constexpr CalStep kSteps[] = {
    {.n = 1, .mode = 0x44, .line = 1, .phy = 0x0109, .nibble = 0xF000, .bit = 0x04, .cmd = 1,
     .nominal = {"0.2v", 0x0190}, .higher = {{"0.22v", 0x01B8}}, .lower = {{"0.18v", 0x0168}}},
    {.n = 2, .mode = -1, .line = 2, .phy = 0x010C, .nibble = 0xF000, .bit = 0x80, .cmd = 3,
     .nominal = {"1.23v", 0x099C}, .higher = {{"1.26v", 0x09D8}}, .lower = {{"1.20v", 0x0960}}},
    {.n = 3, .mode = 0x00, .line = 1, .phy = 0x0109, .nibble = 0x00F0, .bit = 0x08, .cmd = 1,
     .nominal = {"0.66v", 0x0528}, .higher = {{"0.68v", 0x0550}}, .lower = {{"0.64v", 0x0500}}},
    {.n = 4, .mode = 0xAA, .line = 1, .phy = 0x0109, .nibble = 0x0F00, .bit = 0x08, .cmd = 1,
     .nominal = {"0.4v", 0x0320}, .higher = {{"0.43v", 0x035C}}, .lower = {{"0.37v", 0x02E4}}},
    {.n = 5, .mode = -1, .line = 2, .phy = 0x010C, .nibble = 0x0F00, .bit = 0x80, .cmd = 3,
     .nominal = {"1.6v", 0x0C80}, .higher = {{"1.63v", 0x0CBC}}, .lower = {{"1.55v", 0x0C1C}}},
    {.n = 6, .mode = 0xFF, .line = 1, .phy = 0x0109, .nibble = 0x000F, .bit = 0x08, .cmd = 1,
     .nominal = {"0.8v", 0x0640}, .higher = {{"0.9v", 0x0708}}, .lower = {{"0.77v", 0x0604}}},
    {.n = 7, .mode = -1, .line = 2, .phy = 0x010C, .nibble = 0x00F0, .bit = 0x80, .cmd = 7,
     .nominal = {"2.6v", 0x0A28}, .higher = {{"2.7v", 0x0A8C}, {"2.73v", 0x0AAA}},
     .lower = {{"2.5v", 0x09C4}, {"2.47v", 0x09A6}}},
    {.n = 8, .mode = 0x44, .line = 1, .phy = 0x010A, .nibble = 0xF000, .bit = 0x10, .cmd = 1,
     .nominal = {"1.23v", 0x099C}, .higher = {{"1.26v", 0x09D8}}, .lower = {{"1.20v", 0x0960}}},
    {.n = 9, .mode = -1, .line = 2, .phy = 0x010B, .nibble = 0xF000, .bit = 0x20, .cmd = 3,
     .nominal = {"0.2v", 0x0190}, .higher = {{"0.22v", 0x01B8}}, .lower = {{"0.18v", 0x0168}}},
    {.n = 10, .mode = 0x00, .line = 2, .phy = 0x010B, .nibble = 0x00F0, .bit = 0x40, .cmd = 3,
     .nominal = {"0.66v", 0x0528}, .higher = {{"0.68v", 0x0550}}, .lower = {{"0.64v", 0x0500}}},
    {.n = 11, .mode = 0xAA, .line = 1, .phy = 0x010A, .nibble = 0x0F00, .bit = 0x10, .cmd = 1,
     .nominal = {"1.6v", 0x0C80}, .higher = {{"1.63v", 0x0CBC}}, .lower = {{"1.55v", 0x0C1C}}},
    {.n = 12, .mode = -1, .line = 2, .phy = 0x010B, .nibble = 0x0F00, .bit = 0x40, .cmd = 3,
     .nominal = {"0.4v", 0x0320}, .higher = {{"0.43v", 0x035C}}, .lower = {{"0.37v", 0x02E4}}},
    {.n = 13, .mode = 0xFF, .line = 1, .phy = 0x010A, .nibble = 0x00F0, .bit = 0x10, .cmd = 5,
     .nominal = {"2.6v", 0x0A28}, .higher = {{"2.7v", 0x0A8C}, {"2.73v", 0x0AAA}},
     .lower = {{"2.5v", 0x09C4}, {"2.47v", 0x09A6}}},
    {.n = 14, .mode = -1, .line = 2, .phy = 0x010B, .nibble = 0x000F, .bit = 0x40, .cmd = 3,
     .nominal = {"0.8v", 0x0640}, .higher = {{"0.9v", 0x0708}}, .lower = {{"0.77v", 0x0604}}},
};

// One point of the threshold test: a command 0 leaves that supply as it was.
struct Point {
  int n;
  int mode;  // -1 none
  std::uint8_t cmd1;
  std::uint8_t cmd2;
  std::uint16_t vcc1;  // nominal levels
  std::uint16_t vcc2;
  std::uint16_t retry1;
  std::uint16_t retry2;
  std::uint8_t expected;  // under mask 0xFC
};

constexpr Point kPoints[] = {
    {.n = 1, .mode = 0x00, .cmd1 = 1, .cmd2 = 3, .vcc1 = 2320, .vcc2 = 260, .retry1 = 2400, .retry2 = 200,
     .expected = 0x0C},
    {.n = 2, .mode = -1, .cmd1 = 1, .cmd2 = 3, .vcc1 = 2620, .vcc2 = 540, .retry1 = 2660, .retry2 = 600,
     .expected = 0x3C},
    {.n = 3, .mode = -1, .cmd1 = 0, .cmd2 = 3, .vcc1 = 0, .vcc2 = 1180, .retry1 = 0, .retry2 = 1120,
     .expected = 0x3C},
    {.n = 4, .mode = -1, .cmd1 = 0, .cmd2 = 3, .vcc1 = 0, .vcc2 = 1460, .retry1 = 0, .retry2 = 1520,
     .expected = 0x7C},
    {.n = 5, .mode = 0xAA, .cmd1 = 1, .cmd2 = 3, .vcc1 = 3000, .vcc2 = 660, .retry1 = 2940, .retry2 = 600,
     .expected = 0x2C},
    {.n = 6, .mode = -1, .cmd1 = 1, .cmd2 = 3, .vcc1 = 3340, .vcc2 = 940, .retry1 = 3400, .retry2 = 1000,
     .expected = 0x7C},
    {.n = 7, .mode = 0xFF, .cmd1 = 5, .cmd2 = 3, .vcc1 = 2450, .vcc2 = 1460, .retry1 = 2400, .retry2 = 1400,
     .expected = 0x2C},
    {.n = 8, .mode = -1, .cmd1 = 5, .cmd2 = 3, .vcc1 = 2750, .vcc2 = 1740, .retry1 = 2800, .retry2 = 1800,
     .expected = 0x7C},
    {.n = 9, .mode = 0x00, .cmd1 = 1, .cmd2 = 3, .vcc1 = 2220, .vcc2 = 2220, .retry1 = 2160, .retry2 = 2160,
     .expected = 0x6C},
    {.n = 10, .mode = -1, .cmd1 = 1, .cmd2 = 3, .vcc1 = 2720, .vcc2 = 2720, .retry1 = 2800, .retry2 = 2800,
     .expected = 0xFC},
    {.n = 11, .mode = -1, .cmd1 = 1, .cmd2 = 3, .vcc1 = 1080, .vcc2 = 1080, .retry1 = 1000, .retry2 = 1000,
     .expected = 0x24},
    {.n = 12, .mode = -1, .cmd1 = 1, .cmd2 = 3, .vcc1 = 1560, .vcc2 = 1560, .retry1 = 1900, .retry2 = 1900,
     .expected = 0x6C},
    {.n = 13, .mode = 0xFF, .cmd1 = 5, .cmd2 = 7, .vcc1 = 2400, .vcc2 = 2400, .retry1 = 2350, .retry2 = 2350,
     .expected = 0x6C},
    {.n = 14, .mode = -1, .cmd1 = 5, .cmd2 = 7, .vcc1 = 2800, .vcc2 = 2800, .retry1 = 2850, .retry2 = 2850,
     .expected = 0xFC},
};
constexpr int kBasicPoints = 8;  // the rest only with the detailed part

enum class Search { kBinary, kLinear };  // the Quorin and the Tarvo calibration
enum class Found { kTrim, kStartWrong, kNever, kOther };

struct Calibration {
  bool pass = false;
  int trials = 0;            // status reads of every search
  Trims values{};            // read back after the blocks
  std::vector<std::string> log;  // "<step> <level> <trims tried> <outcome>" per search
};

struct ThresholdRun {
  bool pass = false;
  int failedPoint = 0;
  std::string text;
};

class CcDetectTest : public kiv::test::PdBenchFixture {
 protected:
  // A bench of a shipped PD preset, its [[pd]] "dut" given the keys pdKeys,
  // powered by its fixture with the VCC relay on and the comparators set up
  // as the calibration's initial step sets them.
  void Make(const std::string& preset, const std::string& pdKeys, bool relay = true) {
    ASSERT_NO_FATAL_FAILURE(MakeBench(DutText(preset) + pdKeys));
    PowerOn();
    if (relay) W(0x05, kivbench::ccdetect::kVccRelay);
    for (auto [addr, value] : {std::pair{0xDF08, 0x88}, {0xC1A2, 0x06}, {0xC1A3, 0x06}, {0xC1AE, 0x00}}) {
      ASSERT_TRUE(WriteMem(addr, static_cast<BYTE>(value)));
    }
  }

  bool WritePhy(int reg, std::uint16_t value) {
    BYTE b[2] = {BYTE(value), BYTE(value >> 8)};
    return hub.QvHub_SmbusWritePhy(h, reg, b, 2, m_slave) == 0;
  }
  std::vector<BYTE> ReadEfuse(int addr, int len) {
    std::vector<BYTE> b(static_cast<std::size_t>(len));
    EXPECT_EQ(hub.QvHub_SmbusReadEfuse(h, addr, b.data(), len, m_slave), 0);
    return b;
  }

  // The fixture's VCC source: level, command, then the query of 20 that must
  // answer bit 0 clear; 50 ms to settle.
  bool EnableVcc(std::uint16_t level, std::uint8_t cmd) {
    W(0x21, BYTE(level));
    W(0x22, BYTE(level >> 8));
    W(0x20, cmd);
    const int answer = Q(0x20);
    kiv::clock::Advance(50);
    return answer >= 0 && (answer & 1) == 0;
  }

  // The search of one nibble; the trims tried go to *tried, the result (or
  // the trim a failure leaves: 0 flipped at once, 15 never) is ORed into *acc.
  Found SearchToggle(const CalStep& st, Search how, std::uint16_t* acc, std::vector<int>* tried) {
    const int unit = st.nibble & 0x1111;
    const int phy = ReadPhy(st.phy);
    if (phy < 0) return Found::kOther;
    const auto valueAt = [&](int trim) { return static_cast<std::uint16_t>((phy & ~st.nibble) | trim * unit); };
    // Whether the comparator reads flipped (status bit 0) at a trim.
    const auto flippedAt = [&](int trim) -> int {
      if (!WritePhy(st.phy, valueAt(trim))) return -1;
      kiv::clock::Advance(10);
      const int status = ReadMem(kivbench::ccdetect::kStatusAddr);
      if (status < 0) return -1;
      tried->push_back(trim);
      return (status & st.bit) == 0 ? 1 : 0;
    };
    const auto give = [&](int trim, Found why) {
      *acc = static_cast<std::uint16_t>(*acc | trim * unit);
      return why;
    };
    if (how == Search::kLinear) {
      for (int t = 0; t <= 15; ++t) {
        const int f = flippedAt(t);
        if (f < 0) return Found::kOther;
        if (f == 1) return t == 0 ? give(0, Found::kStartWrong) : give(t, Found::kTrim);
      }
      return give(15, Found::kNever);
    }
    int start = 0, end = 15, cur = 7;
    bool flipped = false;
    for (;;) {
      const int t = cur;
      const int f = flippedAt(t);
      if (f < 0) return Found::kOther;
      if (f == 0) {
        if (start == end) return flipped ? give(start + 1, Found::kTrim) : give(t, Found::kNever);
        start = cur + 1;
        cur = (start + end) / 2;
      } else {
        if (start == end) return start != 0 ? give(cur, Found::kTrim) : give(t, Found::kStartWrong);
        if (cur > start) {
          end = cur - 1;
          cur = (start + end) / 2;
          flipped = true;
        } else if (!flipped) {
          return give(cur, Found::kTrim);
        } else {
          return Found::kOther;
        }
      }
      if (t == 15 && !flipped) return give(15, Found::kNever);
      if (t == 0 && flipped) return give(0, Found::kStartWrong);
    }
  }

  // One level of a step: the supply, then the search, with its log line.
  bool RunLevel(const CalStep& st, const Level& level, Search how, std::uint16_t* acc, Calibration* cal) {
    if (!EnableVcc(level.word, st.cmd)) {
      cal->log.push_back(kiv::StrFormat("%d %s no VCC", st.n, level.text));
      return false;
    }
    std::vector<int> tried;
    const Found found = SearchToggle(st, how, acc, &tried);
    cal->trials += static_cast<int>(tried.size());
    std::string line = kiv::StrFormat("%d %s", st.n, level.text);
    for (int t : tried) line += kiv::StrFormat(" %d", t);
    switch (found) {
      case Found::kTrim: line += kiv::StrFormat(" =%d", (*acc & st.nibble) / (st.nibble & 0x1111)); break;
      case Found::kStartWrong: line += " start"; break;
      case Found::kNever: line += " never"; break;
      case Found::kOther: line += " error"; break;
    }
    cal->log.push_back(line);
    return found == Found::kTrim;
  }

  int NibbleOf(const CalStep& st, std::uint16_t word) { return (word & st.nibble) / (st.nibble & 0x1111); }

  // A step whose nominal search failed: the retries the family allows.
  bool Retry(const CalStep& st, Search how, bool retries, std::uint16_t* acc, Calibration* cal) {
    const int n = NibbleOf(st, *acc);
    if (n != 0 && n != 15) return false;
    const Level* levels = n == 0 ? st.higher : st.lower;
    std::uint16_t retry = 0;
    if (st.n == 7 || st.n == 13) {
      // The first level whatever the efuse says; the second only with
      // retries allowed, and never in the linear family.
      if (RunLevel(st, levels[0], how, &retry, cal)) return true;
      if (how == Search::kLinear || !retries || NibbleOf(st, retry) != n) return false;
      return RunLevel(st, levels[1], how, &retry, cal);
    }
    if (how == Search::kLinear || !retries) return false;
    if (!RunLevel(st, levels[0], how, &retry, cal)) return false;
    // A passed retry leaves the main accumulator (0 or 15 in this nibble) in
    // the register.
    return WritePhy(st.phy, *acc);
  }

  Calibration Calibrate(Search how) {
    Calibration cal;
    const bool retries = how == Search::kBinary && (ReadEfuse(0, 1)[0] & 1) != 0;
    const int blocks[2][2] = {{0x0109, 0x010C}, {0x010A, 0x010B}};
    for (int b = 0; b < 2; ++b) {
      std::uint16_t acc[2] = {0, 0};
      for (const CalStep& st : kSteps) {
        if ((st.n <= 7) != (b == 0)) continue;
        EXPECT_EQ(st.phy, blocks[b][st.line - 1]);
        if (st.mode >= 0 && !WriteMem(kivbench::ccdetect::kModeAddr, static_cast<BYTE>(st.mode))) return cal;
        std::uint16_t* a = &acc[st.line - 1];
        if (!RunLevel(st, st.nominal, how, a, &cal) && !Retry(st, how, retries, a, &cal)) return cal;
      }
      if (!WritePhy(blocks[b][0], acc[0]) || !WritePhy(blocks[b][1], acc[1])) return cal;
    }
    for (int i = 0; i < 4; ++i) {
      const int v = ReadPhy(0x0109 + i);
      if (v < 0) return cal;
      cal.values[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(v);
    }
    if (how == Search::kLinear) {
      // The mirror: CC1's high trims take CC2's, CC2's low trims CC1's.
      if (!WritePhy(0x010A, cal.values[3]) || !WritePhy(0x010B, cal.values[0])) return cal;
    }
    cal.pass = true;
    return cal;
  }

  // The status a point reads at its nominal or retry levels; -1 when a supply
  // or the read failed.
  int PointStatus(const Point& p, bool retry) {
    if (p.cmd1 != 0 && !EnableVcc(retry ? p.retry1 : p.vcc1, p.cmd1)) return -1;
    if (p.cmd2 != 0 && !EnableVcc(retry ? p.retry2 : p.vcc2, p.cmd2)) return -1;
    return ReadMem(kivbench::ccdetect::kStatusAddr);
  }
  bool PointPasses(const Point& p, bool retry) {
    const int status = PointStatus(p, retry);
    return status >= 0 && (status & 0xFC) == p.expected;
  }
  bool LoadDetailTrims() {
    for (int i = 0; i < 4; ++i) {
      if (!WritePhy(0x0109 + i, kGoodTrims[static_cast<std::size_t>(i)])) return false;
    }
    return true;
  }

  ThresholdRun ThresholdTest(bool detail) {
    ThresholdRun run;
    const BYTE by18 = ReadEfuse(18, 1)[0];
    const std::vector<BYTE> by24 = ReadEfuse(24, 4);
    const bool burned = (by18 & 0x08) != 0 && (by24[0] | by24[1] | by24[2] | by24[3]) != 0;
    for (const Point& p : kPoints) {
      if (p.n > kBasicPoints && !detail) break;
      if (p.n == kBasicPoints + 1 && !LoadDetailTrims()) return run;
      if (p.mode >= 0 && !WriteMem(kivbench::ccdetect::kModeAddr, static_cast<BYTE>(p.mode))) return run;
      if (PointPasses(p, false)) continue;
      if (burned && PointPasses(p, true)) continue;
      // The text names the levels of the run that failed.
      run.failedPoint = p.n;
      const char* prefix = burned ? "Retry " : "";
      const unsigned vcc1 = burned ? p.retry1 : p.vcc1;
      const unsigned vcc2 = burned ? p.retry2 : p.vcc2;
      run.text = p.cmd1 != 0 ? kiv::StrFormat("%sTest VCC1(0x%x) and VCC2(0x%x) fail", prefix, vcc1, vcc2)
                             : kiv::StrFormat("%sTest VCC2(0x%x) fail", prefix, vcc2);
      return run;
    }
    run.pass = true;
    return run;
  }

  // The points (all fourteen, the detailed trims before point 9) that fail
  // when every point runs at its nominal or at its retry levels.
  std::vector<int> FailingPoints(bool retry) {
    std::vector<int> failing;
    for (const Point& p : kPoints) {
      const bool ready = (p.n != kBasicPoints + 1 || LoadDetailTrims()) &&
                         (p.mode < 0 || WriteMem(kivbench::ccdetect::kModeAddr, static_cast<BYTE>(p.mode)));
      if (!ready || !PointPasses(p, retry)) failing.push_back(p.n);
    }
    return failing;
  }

  std::vector<std::string> StepLog(const Calibration& cal, int step) {
    std::vector<std::string> lines;
    const std::string prefix = kiv::StrFormat("%d ", step);
    for (const std::string& l : cal.log) {
      if (l.rfind(prefix, 0) == 0) lines.push_back(l);
    }
    return lines;
  }
};

// Golden words whose nibbles all differ, CC1 from CC2 too.
const std::string kOtherTrims = "cc_trims = [0x976A, 0x3CD0, 0x2E81, 0x54B0]\n";

std::string Golden(int phy, int nibble, int trim) {
  return kiv::StrFormat("cc_golden = [{ phy = 0x%04X, nibble = 0x%04X, trim = %d }]\n", phy, nibble, trim);
}

// ---- the comparators themselves ----------------------------------------------

TEST_F(CcDetectTest, StatusFollowsTrimModeSupplyAndTheVccRelay) {
  ASSERT_NO_FATAL_FAILURE(Make("quorin", ""));
  ASSERT_TRUE(EnableVcc(0x0190, 1));  // VCC1 0.2 V
  ASSERT_TRUE(EnableVcc(0x0C80, 3));  // VCC2 1.6 V
  ASSERT_TRUE(WriteMem(0xC1A0, 0x44));
  // CC1 low (0x0109 F000, golden C): above its threshold below trim C.
  ASSERT_TRUE(WritePhy(0x0109, 0xB000));
  EXPECT_EQ(ReadMem(0xC1A9) & 0x04, 0x04);
  ASSERT_TRUE(WritePhy(0x0109, 0xC000));
  EXPECT_EQ(ReadMem(0xC1A9) & 0x04, 0x00);
  // CC2 high reads 0x010C's F000 nibble (1.23 V) in mode 44 and 00 and any
  // other mode, its 0F00 nibble (1.6 V) in mode AA.
  ASSERT_TRUE(WritePhy(0x010C, 0x0000));
  for (int mode : {0x44, 0x00, 0x12}) {
    ASSERT_TRUE(WriteMem(0xC1A0, static_cast<BYTE>(mode)));
    EXPECT_EQ(ReadMem(0xC1A9) & 0x80, 0x80) << "mode " << mode;
  }
  ASSERT_TRUE(WriteMem(0xC1A0, 0xAA));
  EXPECT_EQ(ReadMem(0xC1A9) & 0x80, 0x80) << "trim 0 of the 1.6 V comparator";
  ASSERT_TRUE(WritePhy(0x010C, 0x0C00));
  EXPECT_EQ(ReadMem(0xC1A9) & 0x80, 0x00) << "1.6 V is not above the threshold at the golden trim";
  // Status is the chip's: a write there is not what a read sees, and bits
  // 0x01 / 0x02 are never set.
  ASSERT_TRUE(WritePhy(0x010C, 0x0000));
  ASSERT_TRUE(WriteMem(0xC1A9, 0x03));
  // In mode AA at 0.2 V and 1.6 V: CC1's comparators are not above 0.2 V
  // (0x0109 = C000), CC2's at trim 0 are all below 1.6 V.
  EXPECT_EQ(ReadMem(0xC1A9), 0xE0);
  // Without the VCC relay the lines are at 0 V.
  W(0x05, 0x00);
  EXPECT_EQ(ReadMem(0xC1A9), 0x00);
  W(0x05, kivbench::ccdetect::kVccRelay);
  EXPECT_EQ(ReadMem(0xC1A9), 0xE0);
}

// ---- the calibration against the worked traces ---------------------------------

struct CalCase {
  const char* what;
  const char* preset;
  std::string pdKeys;
  Search how;
  bool pass;
  int trials;  // -1: not checked
  Trims values;  // when it passes
  int step;      // the step whose searches are listed
  std::vector<std::string> stepLog;
};

TEST_F(CcDetectTest, CalibrationSearchesFindTheGoldenTrimsAndTakeTheRetryBranches) {
  const std::string retries = "efuse = [0x01]\n";
  const std::string noRetries = "efuse = [0x00]\n";
  const CalCase cases[] = {
      {"good chip, binary search", "quorin", "", Search::kBinary, true, 56, kGoodTrims, 1, {"1 0.2v 7 11 13 12 =12"}},
      {"good chip, linear scan", "tarvo", "", Search::kLinear, true, 158, kGoodTrims, 2,
       {"2 1.23v 0 1 2 3 4 5 6 7 8 =8"}},
      {"other golden words, binary search", "quorin", kOtherTrims, Search::kBinary, true, 56,
       {0x976A, 0x3CD0, 0x2E81, 0x54B0}, 8, {"8 1.23v 7 3 1 2 =3"}},
      {"flips from 9", "quorin", Golden(0x0109, 0xF000, 9), Search::kBinary, true, 56,
       {0x9C8C, 0x8C80, 0xCC8C, 0x8C80}, 1, {"1 0.2v 7 11 9 8 =9"}},
      {"linear scan, flips from 5", "tarvo", Golden(0x0109, 0xF000, 5), Search::kLinear, true, 158 - 13 + 6,
       {0x5C8C, 0x8C80, 0xCC8C, 0x8C80}, 1, {"1 0.2v 0 1 2 3 4 5 =5"}},
      {"golden 0, retried higher", "quorin", retries + Golden(0x0109, 0xF000, 0), Search::kBinary, true, 60,
       {0x0C8C, 0x8C80, 0xCC8C, 0x8C80}, 1, {"1 0.2v 7 3 1 0 start", "1 0.22v 7 3 5 4 =5"}},
      {"golden 0 without retries", "quorin", noRetries + Golden(0x0109, 0xF000, 0), Search::kBinary, false, 4, {}, 1,
       {"1 0.2v 7 3 1 0 start"}},
      {"golden 16, retried lower", "quorin", retries + Golden(0x0109, 0xF000, 16), Search::kBinary, true, 61,
       {0xFC8C, 0x8C80, 0xCC8C, 0x8C80}, 1, {"1 0.2v 7 11 13 14 15 never", "1 0.18v 7 11 9 10 =11"}},
      {"golden 16 without retries", "quorin", noRetries + Golden(0x0109, 0xF000, 16), Search::kBinary, false, 5, {},
       1, {"1 0.2v 7 11 13 14 15 never"}},
      {"CC2 golden 0, retried higher", "quorin", retries + Golden(0x010C, 0x0F00, 0), Search::kBinary, true, 60,
       {0xCC8C, 0x8C80, 0xCC8C, 0x8080}, 5, {"5 1.6v 7 3 1 0 start", "5 1.63v 7 3 1 0 =1"}},
      {"linear scan, golden 0: no retry", "tarvo", retries + Golden(0x0109, 0xF000, 0), Search::kLinear, false, 1, {},
       1, {"1 0.2v 0 start"}},
      {"linear scan, golden 16: no retry", "tarvo", Golden(0x0109, 0xF000, 16), Search::kLinear, false, 16, {}, 1,
       {"1 0.2v 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 never"}},
      // The 2.6 V steps: a first level whatever the efuse says, a second
      // only with retries; no register write after a retry.
      {"2.6 V, golden -1: 2.7 V without retries", "quorin", noRetries + Golden(0x010C, 0x00F0, -1), Search::kBinary,
       true, 60, {0xCC8C, 0x8C80, 0xCC8C, 0x8C00}, 7, {"7 2.6v 7 3 1 0 start", "7 2.7v 7 3 1 0 =1"}},
      {"2.6 V, golden -2 without retries", "quorin", noRetries + Golden(0x010C, 0x00F0, -2), Search::kBinary, false,
       -1, {}, 7, {"7 2.6v 7 3 1 0 start", "7 2.7v 7 3 1 0 start"}},
      {"2.6 V, golden -2: 2.73 V", "quorin", retries + Golden(0x010C, 0x00F0, -2), Search::kBinary, true, 64,
       {0xCC8C, 0x8C80, 0xCC8C, 0x8C00}, 7, {"7 2.6v 7 3 1 0 start", "7 2.7v 7 3 1 0 start", "7 2.73v 7 3 1 0 =1"}},
      {"2.6 V, golden -3", "quorin", retries + Golden(0x010C, 0x00F0, -3), Search::kBinary, false, -1, {}, 7,
       {"7 2.6v 7 3 1 0 start", "7 2.7v 7 3 1 0 start", "7 2.73v 7 3 1 0 start"}},
      {"2.6 V, golden 16: 2.5 V", "quorin", noRetries + Golden(0x010C, 0x00F0, 16), Search::kBinary, true, 62,
       {0xCC8C, 0x8C80, 0xCC8C, 0x8CF0}, 7, {"7 2.6v 7 11 13 14 15 never", "7 2.5v 7 11 13 14 15 =15"}},
      {"2.6 V, golden 17 without retries", "quorin", noRetries + Golden(0x010C, 0x00F0, 17), Search::kBinary, false,
       -1, {}, 7, {"7 2.6v 7 11 13 14 15 never", "7 2.5v 7 11 13 14 15 never"}},
      {"2.6 V, golden 17: 2.47 V", "quorin", retries + Golden(0x010C, 0x00F0, 17), Search::kBinary, true, 67,
       {0xCC8C, 0x8C80, 0xCC8C, 0x8CF0}, 7,
       {"7 2.6v 7 11 13 14 15 never", "7 2.5v 7 11 13 14 15 never", "7 2.47v 7 11 13 14 15 =15"}},
      {"2.6 V, golden 18", "quorin", retries + Golden(0x010C, 0x00F0, 18), Search::kBinary, false, -1, {}, 7,
       {"7 2.6v 7 11 13 14 15 never", "7 2.5v 7 11 13 14 15 never", "7 2.47v 7 11 13 14 15 never"}},
      {"2.6 V of CC1, golden -2: 2.73 V", "quorin", retries + Golden(0x010A, 0x00F0, -2), Search::kBinary, true, 64,
       {0xCC8C, 0x8C00, 0xCC8C, 0x8C80}, 13,
       {"13 2.6v 7 3 1 0 start", "13 2.7v 7 3 1 0 start", "13 2.73v 7 3 1 0 =1"}},
      {"linear scan, 2.6 V golden -1: 2.7 V", "tarvo", Golden(0x010C, 0x00F0, -1), Search::kLinear, true, 158 - 9 + 3,
       {0xCC8C, 0x8C80, 0xCC8C, 0x8C00}, 7, {"7 2.6v 0 start", "7 2.7v 0 1 =1"}},
      {"linear scan, 2.6 V golden -2: one level only", "tarvo", retries + Golden(0x010C, 0x00F0, -2), Search::kLinear,
       false, -1, {}, 7, {"7 2.6v 0 start", "7 2.7v 0 start"}},
  };
  for (const CalCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Make(c.preset, c.pdKeys));
    const Calibration cal = Calibrate(c.how);
    EXPECT_EQ(cal.pass, c.pass);
    if (c.trials >= 0) {
      EXPECT_EQ(cal.trials, c.trials);
    }
    if (c.pass) {
      EXPECT_EQ(cal.values, c.values);
    } else {
      ASSERT_FALSE(cal.log.empty());
      EXPECT_EQ(cal.log.back(), c.stepLog.back()) << "the calibration ends at that step";
    }
    EXPECT_EQ(StepLog(cal, c.step), c.stepLog);
  }
}

// ---- the threshold test after the linear calibration -------------------------------

std::string Efuse(int by18, int by24) {
  std::string bytes = "efuse = [";
  for (int i = 0; i < 28; ++i) {
    const int v = i == 18 ? by18 : i == 24 ? by24 : 0;
    bytes += kiv::StrFormat("%s0x%02X", i == 0 ? "" : ", ", v);
  }
  return bytes + "]\n";
}

TEST_F(CcDetectTest, ThresholdPointsPassOnTheGoodChipAtNominalAndRetryLevels) {
  ASSERT_NO_FATAL_FAILURE(Make("tarvo", ""));
  ASSERT_TRUE(Calibrate(Search::kLinear).pass);
  EXPECT_EQ(FailingPoints(false), std::vector<int>{});
  EXPECT_EQ(FailingPoints(true), std::vector<int>{});
  // A chip whose CC1 1.6 V comparator sits three steps below CC2's: the
  // mirror gives CC1 CC2's trim, which puts its threshold at 1.696 V.
  ASSERT_NO_FATAL_FAILURE(Make("tarvo", Golden(0x010A, 0x0F00, 9)));
  const Calibration cal = Calibrate(Search::kLinear);
  ASSERT_TRUE(cal.pass);
  EXPECT_EQ(cal.values[1], 0x8980) << "calibrated as the chip is";
  EXPECT_EQ(ReadPhy(0x010A), 0x8C80) << "then mirrored from 0x010C";
  EXPECT_EQ(FailingPoints(false), std::vector<int>{6});
  EXPECT_EQ(FailingPoints(true), std::vector<int>{});
}

struct ThresholdCase {
  const char* what;
  std::string pdKeys;
  bool detail;
  bool pass;
  int failedPoint;
  const char* text;
};

TEST_F(CcDetectTest, ThresholdTestPassesTheGoodChipAndFailsTheMismatchedOneWhereExpected) {
  const std::string mismatch = Golden(0x010A, 0x0F00, 9);
  const ThresholdCase cases[] = {
      {"good chip", "", false, true, 0, ""},
      {"good chip, detailed part", "", true, true, 0, ""},
      {"good chip, burned", Efuse(0x08, 0x01), true, true, 0, ""},
      {"mismatch, not burned", mismatch, true, false, 6, "Test VCC1(0xd0c) and VCC2(0x3ac) fail"},
      {"mismatch, byte 18 alone is not burned", mismatch + Efuse(0x08, 0x00), false, false, 6,
       "Test VCC1(0xd0c) and VCC2(0x3ac) fail"},
      {"mismatch, burned: the retry level passes", mismatch + Efuse(0x08, 0x01), true, true, 0, ""},
      // Trims that differ between the lines: copied across by the linear
      // family, they fail at the first point that reads a copied nibble.
      {"other golden words", kOtherTrims, false, false, 5, "Test VCC1(0xbb8) and VCC2(0x294) fail"},
      {"four steps of mismatch, burned", Golden(0x010A, 0x0F00, 8) + Efuse(0x08, 0x01), true, false, 6,
       "Retry Test VCC1(0xd48) and VCC2(0x3e8) fail"},
  };
  for (const ThresholdCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Make("tarvo", c.pdKeys));
    ASSERT_TRUE(Calibrate(Search::kLinear).pass);
    const ThresholdRun run = ThresholdTest(c.detail);
    EXPECT_EQ(run.pass, c.pass);
    EXPECT_EQ(run.failedPoint, c.failedPoint);
    EXPECT_EQ(run.text, c.text);
    for (int i = 0; c.pass && c.detail && i < 4; ++i) {
      EXPECT_EQ(ReadPhy(0x0109 + i), kGoodTrims[static_cast<std::size_t>(i)]) << "the detailed trims stay";
    }
  }
}

TEST_F(CcDetectTest, WithoutTheRelayOrPowerTheSearchSeesNoVoltage) {
  ASSERT_NO_FATAL_FAILURE(Make("quorin", "", false));
  const Calibration cal = Calibrate(Search::kBinary);
  EXPECT_FALSE(cal.pass);
  EXPECT_EQ(cal.log, std::vector<std::string>{"1 0.2v 7 3 1 0 start"});
  W(0x01, 0x00);
  EXPECT_EQ(ReadMem(0xC1A9), -1) << "an unpowered PD answers nothing";
}

TEST_F(CcDetectTest, AValueFaultOnTheStatusReadStandsOverTheComparators) {
  const struct {
    int value;
    std::vector<std::string> log;
  } cases[] = {
      {0x00, {"1 0.2v 7 3 1 0 start"}},           // every comparator flipped
      {0xFF, {"1 0.2v 7 11 13 14 15 never"}},     // none ever flips
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_NO_FATAL_FAILURE(Make("quorin", "efuse = [0x00]\n"));
    {
      Session s(Bench::Get());
      std::string error;
      ASSERT_TRUE(s.AddFault({.element = s.FindElement("dut"), .op = "QvHub_SmbusReadMemory",
                              .mode = kivbench::FaultMode::kValue, .value = c.value, .addrLo = 0xC1A9,
                              .addrHi = 0xC1A9},
                             &error))
          << error;
    }
    const Calibration cal = Calibrate(Search::kBinary);
    EXPECT_FALSE(cal.pass);
    EXPECT_EQ(cal.log, c.log);
  }
}

// ---- the preset keys --------------------------------------------------------

TEST(CcDetectPreset, GoldenTrimsComeFromCcTrimsEachOverriddenByCcGolden) {
  kiv::test::ScopedExeDir exe{std::string(KIV_BIN_DIR) + "/"};
  std::string error;
  ASSERT_TRUE(Bench::UseMemory("base = \"quorin\"\n[[pd]]\nname = \"dut\"\n"
                               "cc_trims = [0x976A, 0x3CD0, 0x2E81, 0x54B0]\n"
                               "cc_golden = [{ phy = 0x010B, nibble = 0x00F0, trim = -3 },\n"
                               "             { phy = 0x010C, nibble = 0xF000, trim = 20 }]\n",
                               &error))
      << error;
  Session s(Bench::Get());
  const kivbench::PdState& p = s.E(s.FindElement("dut")).pd;
  using kivbench::ccdetect::Golden;
  EXPECT_EQ(Golden(p, 0x0109, 0xF000), 0x9);
  EXPECT_EQ(Golden(p, 0x0109, 0x000F), 0xA);
  EXPECT_EQ(Golden(p, 0x010A, 0x0F00), 0xC);
  EXPECT_EQ(Golden(p, 0x010B, 0x00F0), -3);
  EXPECT_EQ(Golden(p, 0x010B, 0xF000), 0x2) << "the other nibbles of that register keep cc_trims";
  EXPECT_EQ(Golden(p, 0x010C, 0xF000), 20);
  EXPECT_EQ(Golden(p, 0x010C, 0x0F00), 0x4);
}

TEST(CcDetectPreset, DamagedKeysAreRefusedByName) {
  kiv::test::ScopedExeDir exe{std::string(KIV_BIN_DIR) + "/"};
  const struct {
    const char* keys;
    const char* error;
  } cases[] = {
      {"cc_trims = [0xCC8C, 0x8C80, 0xCC8C]\n", "\"cc_trims\" holds four words"},
      {"cc_trims = [0xCC8C, 0x8C80, 0xCC8C, 0x10000]\n", "\"cc_trims\" holds four words"},
      {"cc_trims = 0xCC8C\n", "\"cc_trims\" must be an array"},
      {"cc_golden = [3]\n", "\"cc_golden\" holds inline tables"},
      {"cc_golden = [{ phy = 0x0108, nibble = 0xF000, trim = 1 }]\n", "cc_golden: \"phy\" = 264 is out of range"},
      {"cc_golden = [{ phy = 0x0109, nibble = 0x0FF0, trim = 1 }]\n", "cc_golden: \"nibble\" = 0x0FF0 is none of"},
      {"cc_golden = [{ phy = 0x010A, nibble = 0x000F, trim = 1 }]\n", "PHY 0x010A nibble 0x000F has no comparator"},
      {"cc_golden = [{ phy = 0x0109, nibble = 0xF000, trim = 32 }]\n", "cc_golden: \"trim\" = 32 is out of range -8..31"},
      {"cc_golden = [{ phy = 0x0109, nibble = 0xF000 }]\n", "cc_golden: missing key \"trim\""},
      {"cc_golden = [{ phy = 0x0109, nibble = 0xF000, trim = 1, step = 2 }]\n", "cc_golden: unknown key \"step\""},
      {"cc_golden = [{ phy = 0x0109, nibble = 0xF000, trim = 1 }, { phy = 0x0109, nibble = 0xF000, trim = 2 }]\n",
       "PHY 0x0109 nibble 0xF000 is given twice"},
      {"family = \"\"\ncc_golden = [{ phy = 0x0109, nibble = 0xF000, trim = 1 }]\n", "\"cc_golden\" needs a family"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    std::string error;
    EXPECT_FALSE(Bench::UseMemory(std::string("base = \"quorin\"\n[[pd]]\nname = \"dut\"\n") + c.keys, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

}  // namespace
