// The analog side of a PD under test, measured as the calibration steps of
// the QuorinB and SelvikD flows measure it: the chip ADC at 0xDA50/0xDA51
// under the fixture's VMON relays, the fixture ADC (frames 50, 53, 54) on the
// CC pins and the LDO, the Rp and Rd terminations chosen at 0xC1A2/0xC1A3 and
// trimmed in PHY 0x0105-0x0108, the LDO level in PHY 0x011A. All through the
// stand-in hub library's SMBus calls and a fixture board. The small drivers
// below do the flows' arithmetic (ratios, references, windows, the trim
// searches); the table rows are their results for chips with preset errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "model/bench.h"
#include "model/fixture_ops.h"
#include "pd_bench_fixture.h"
#include "platform/clock.h"
#include "platform/maker_abi.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"

namespace {

using kivbench::Bench;
using kivbench::Session;

constexpr int kLdoRef = 0x151D;  // the flows' LDO reference code
constexpr int kNoAnswer = -1;

// The chip ADC's slope and offset as the flow derives them from the 1.0 V
// and 0.2 V codes.
struct Ratios {
  int a = 0;
  int b = 0;
  int sign = 0;  // 1: negative offset
  int v = 0;     // the code the line gives at 0x3FF
};

Ratios RatiosOf(int hi, int lo) {
  Ratios r;
  r.a = 800000 / (hi - lo) & 0xFFFF;
  const long t0 = 200L * hi;
  const long t1 = 1000L * lo;
  r.b = static_cast<int>(std::labs(t0 - t1) / (hi - lo)) & 0xFF;
  r.sign = t0 < t1 ? 1 : 0;
  r.v = r.a * 1023 / 1000 + (r.sign != 0 ? -r.b : r.b);
  return r;
}

// A trim search on one five-bit field, as the Rp 12K calibration (and the
// SelvikD Rd calibration) runs it: toward the reference, keeping the closer of
// the two readings at the crossing.
struct Trim {
  int offset = 0;
  int sign = 0;
  int code = 0;                // the reading the kept field gives
  std::vector<int> readings;   // the first, then one per step
  int Field() const { return sign != 0 ? 15 - offset : 15 + offset; }
};

class AnalogTest : public kiv::test::PdBenchFixture {
 protected:
  // A shipped preset with keys of its [[pd]] "dut" and its [[fixture]] on
  // COM7; the DUT powered through register 01.
  void Make(const std::string& preset, const std::string& pdKeys, const std::string& fixtureKeys = "") {
    ASSERT_NO_FATAL_FAILURE(MakeBench(DutText(preset) + pdKeys + "\n[[fixture]]\ncom = 7\n" + fixtureKeys + "\n"));
    PowerOn();
  }

  bool ConfigPhy(int reg, int mask, int value) {
    const int old = ReadPhy(reg);
    if (old < 0) return false;
    const int word = (old & ~mask) | (value & mask);
    BYTE b[2] = {BYTE(word), BYTE(word >> 8)};
    return hub.QvHub_SmbusWritePhy(h, reg, b, 2, m_slave) == 0;
  }

  // One fixture conversion: the request, queries of 50 until it answers the
  // channel, then 53 and 54; channel 4 doubled. kNoAnswer when it never ends.
  int AdcRead(int channel, int* busyAnswers = nullptr) {
    W(0x50, static_cast<std::uint8_t>(0x01 | channel));
    int busy = 0;
    for (int a = Q(0x50); a != channel; a = Q(0x50)) {
      if (a == kNoAnswer || ++busy > 200) return kNoAnswer;
    }
    if (busyAnswers != nullptr) *busyAnswers = busy;
    const int low = Q(0x53);
    const int high = Q(0x54);
    if (low < 0 || high < 0) return kNoAnswer;
    const int code = (high & 0x0F) << 8 | low;
    return channel == 4 ? code * 2 : code;
  }
  int ChipAdc() {
    const int low = ReadMem(0xDA50);
    const int high = ReadMem(0xDA51);
    return low < 0 || high < 0 ? kNoAnswer : high << 2 | (low & 3);
  }
  int ChipAdcMean(int n) {
    int sum = 0;
    for (int i = 0; i < n; ++i) sum += ChipAdc();
    return sum / n;
  }

  // The VMON steps: the 1.0 V and 0.2 V codes, then the 0 V code.
  void Vmon(int* hi, int* lo, int* zero) {
    for (auto [reg, value] : {std::pair{0x0A, 0xF0}, {0x09, 0x06}, {0x08, 0xEE}, {0x07, 0x08}, {0x06, 0x00}}) {
      W(static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(value));
    }
    W(0x05, 0x88);
    *hi = ChipAdcMean(5);
    W(0x05, 0xA8);
    *lo = ChipAdcMean(5);
    W(0x09, 0x0C);
    *zero = ChipAdc();
    W(0x09, 0x06);
  }

  bool Select(int reg, BYTE value) {
    const int old = ReadMem(reg);
    return old >= 0 && WriteMem(reg, static_cast<BYTE>(old & ~0x08)) && WriteMem(reg, value);
  }

  // The search on the CC1 field (bits 9:5) of reg toward ref, read on channel 0.
  Trim Search(int reg, int ref) {
    Trim t;
    const auto readAt = [&](int field) {
      EXPECT_TRUE(ConfigPhy(reg, 0x03E0, field * 0x20));
      const int c = AdcRead(0);
      t.readings.push_back(c);
      return c;
    };
    int c = AdcRead(0);
    t.readings.push_back(c);
    t.code = c;
    if (c == ref) return t;
    const bool up = c < ref;  // raise the voltage: lower fields
    t.sign = up ? 1 : 0;
    int diff = std::abs(ref - c);
    const int steps = up ? 15 : 16;
    for (int n = 1; n <= steps; ++n) {
      c = readAt(up ? 15 - n : 15 + n);
      t.offset = n;
      t.code = c;
      if (up ? c >= ref : c <= ref) {
        if (std::abs(c - ref) >= diff) {
          t.offset = n - 1;
          EXPECT_TRUE(ConfigPhy(reg, 0x03E0, t.Field() * 0x20));
          t.code = AdcRead(0);
        }
        return t;
      }
      diff = std::abs(ref - c);
    }
    return t;
  }

  // The CC2 field of reg from the CC1 result, then a reading on channel 2.
  int Cc2With(int reg, const Trim& t) {
    EXPECT_TRUE(ConfigPhy(reg, 0x001F, t.Field()));
    return AdcRead(2);
  }

  // The LDO trim: level 0, then up while below the reference, keeping the
  // closer reading; *level the level kept. Returns the last reading.
  int LdoTrim(int* level) {
    const int v = ReadPhy(0x011A) & 0xFFCF;
    EXPECT_TRUE(ConfigPhy(0x011A, 0xFFFF, v));
    int l = AdcRead(4);
    *level = 0;
    if (l >= kLdoRef) return l;
    int diff = kLdoRef - l;
    for (int i = 1; i <= 3; ++i) {
      EXPECT_TRUE(ConfigPhy(0x011A, 0xFFFF, v | i << 4));
      l = AdcRead(4);
      *level = i;
      if (l >= kLdoRef) {
        if (l - kLdoRef >= diff) {
          *level = i - 1;
          EXPECT_TRUE(ConfigPhy(0x011A, 0xFFFF, v | (i - 1) << 4));
        }
        break;
      }
      diff = kLdoRef - l;
    }
    return AdcRead(4);
  }
};

// Windows as the flows compute them (floating point, truncated).
int Window(double l, int hundredOhm, int perMille) {
  return static_cast<int>(51000.0 * l / (hundredOhm * perMille + 51000.0));
}

// ---- chip ADC and VMON -------------------------------------------------------

TEST_F(AnalogTest, TheVmonCodesGiveTheRatiosOfEachChip) {
  struct Row {
    const char* preset;
    const char* keys;
    int hi, lo, zero;
    Ratios ratios;
  };
  const Row rows[] = {
      // The good chip: 800 and 160, RatioA 1250, B 0, v 1278 (QuorinB passes; SelvikD's window
      // 0x041D..0x050A holds 1250).
      {"quorin_b", "", 800, 160, 0, {1250, 0, 0, 1278}},
      {"selvik_d", "", 800, 160, 0, {1250, 0, 0, 1278}},
      // A negative offset of 6 mV: a new QuorinB fails (B- at most 5), a retest passes (9).
      {"quorin_b", "adc_offset_uv = -7000", 805, 165, 5, {1250, 6, 1, 1272}},
      // A steep slope: v 1309 above 1300 ("code=0x3FF, calib fail!").
      {"quorin_b", "adc_slope_uv = 1280", 781, 156, 0, {1280, 0, 0, 1309}},
      // 12 mV at the 0 V relay reads 9, above the 8 the flow accepts.
      {"quorin_b", "vmon_zero_uv = 12000", 800, 160, 9, {1250, 0, 0, 1278}},
      // SelvikD's window: RatioA 1052 below 0x041E, 1290 at 0x050A; B 101 at 0x65.
      {"selvik_d", "adc_slope_uv = 1053", 949, 189, 0, {1052, 1, 0, 1077}},
      {"selvik_d", "adc_slope_uv = 1289", 775, 155, 0, {1290, 0, 0, 1319}},
      {"selvik_d", "adc_offset_uv = 101000", 719, 79, 0, {1250, 101, 0, 1379}},
      {"selvik_d", "adc_offset_uv = -101000", 880, 240, 80, {1250, 100, 1, 1178}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.preset) + " " + row.keys);
    Make(row.preset, row.keys);
    int hi = 0, lo = 0, zero = 0;
    Vmon(&hi, &lo, &zero);
    EXPECT_EQ(hi, row.hi);
    EXPECT_EQ(lo, row.lo);
    EXPECT_EQ(zero, row.zero);
    ASSERT_GT(hi, lo);
    const Ratios r = RatiosOf(hi, lo);
    EXPECT_EQ(r.a, row.ratios.a);
    EXPECT_EQ(r.b, row.ratios.b);
    EXPECT_EQ(r.sign, row.ratios.sign);
    EXPECT_EQ(r.v, row.ratios.v);
  }
}

TEST_F(AnalogTest, TheChipAdcReadsItsInputAtEachReadAndTarvoHasEightBits) {
  Make("quorin_b", "");
  W(0x09, 0x06);
  W(0x05, 0x88);
  EXPECT_EQ(ReadMem(0xDA51), 800 >> 2);
  EXPECT_EQ(ReadMem(0xDA50), 800 & 3);
  W(0x05, 0xBD);  // 0.25 V
  EXPECT_EQ(ChipAdc(), 200);
  W(0x05, 0x40);  // no VMON source
  EXPECT_EQ(ChipAdc(), 0);
  W(0x05, 0xCD);
  for (int addr = 0xDA52; addr <= 0xDA55; ++addr) EXPECT_EQ(ReadMem(addr), 0) << std::hex << addr;
  W(0x01, 0x00);
  W(0x01, 0x01);
  EXPECT_EQ(ChipAdc(), 800) << "the relays are the fixture's: a power cycle keeps them";

  Make("tarvo", "adc_offset_uv = 2500");  // (1 V - 2.5 mV) / 1250 = 798
  W(0x05, 0x88);
  EXPECT_EQ(ReadMem(0xDA50), 798 >> 2);
  EXPECT_EQ(ReadMem(0xDA51), 0);
}

// ---- the fixture ADC ---------------------------------------------------------

TEST_F(AnalogTest, TheFixtureAdcLatchesAtTheRequestAndAnswersBusyAsConfigured) {
  Make("quorin_b", "", "adc_busy_queries = 3");
  EXPECT_EQ(Q(0x53), 0x00) << "before any conversion the registers answer as written";
  int busy = -1;
  EXPECT_EQ(AdcRead(4, &busy), 0x151E) << "0x0A8F on channel 4, reported doubled";
  EXPECT_EQ(busy, 3);
  EXPECT_EQ(Q(0x54), 0x0A);
  EXPECT_EQ(Q(0x50), 0x04) << "done stays done";

  W(0x50, 0x05);
  ASSERT_TRUE(ConfigPhy(0x011A, 0x0030, 0x30));  // level 3 after the request
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Q(0x50), 0x05);
  EXPECT_EQ(Q(0x50), 0x04);
  EXPECT_EQ((Q(0x54) << 8 | Q(0x53)) * 2, 5406) << "the code of the request's moment";
  EXPECT_EQ(AdcRead(4), 5520);

  W(0x01, 0x00);  // no LDO, no terminations: pull-downs read 0, pull-ups 3.3 V
  EXPECT_EQ(AdcRead(4), 0);
  EXPECT_EQ(AdcRead(0), 0);
  W(0x05, 0xB8);
  EXPECT_EQ(AdcRead(0), 4095) << "3.3 V is above the 2.5 V full scale";
  EXPECT_EQ(AdcRead(6), 0) << "an unwired channel";
}

TEST_F(AnalogTest, TheVccRelayDrivesThePinsToTheSupply) {
  Make("quorin_b", "");
  ASSERT_TRUE(Select(0xC1A2, 0x46));
  const std::pair<int, int> frames[] = {{0x21, 0x90}, {0x22, 0x01}, {0x20, 0x01}, {0x21, 0x9C}, {0x22, 0x09}, {0x20, 0x03}};
  for (auto [reg, value] : frames) {
    W(static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(value));
  }
  W(0x05, 0xF5);
  EXPECT_EQ(AdcRead(0), 327);   // VCC1 0.2 V
  EXPECT_EQ(AdcRead(2), 2015);  // VCC2 1.23 V
}

// A supply that settles: the query after a VCC command answers busy, and the
// board sends the done byte by itself once the supply has settled.
TEST_F(AnalogTest, ASettlingSupplyAnswersBusyThenSendsDoneByItself) {
  Make("quorin_b", "", "vcc_settle_ms = 40");
  W(0x21, 0x90);
  W(0x22, 0x01);
  EXPECT_EQ(Q(0x20), 0x00) << "no VCC command yet: nothing settles";
  W(0x20, 0x01);
  EXPECT_EQ(Q(0x20), 0x01);
  EXPECT_TRUE(m_board->TakeDue().empty());
  kiv::clock::Advance(39);
  EXPECT_TRUE(m_board->TakeDue().empty());
  kiv::clock::Advance(1);
  EXPECT_EQ(m_board->TakeDue(), Bytes{0x00});
  EXPECT_EQ(Q(0x20), 0x00) << "settled: a later query answers done at once";
  W(0x20, 0x02);  // no VCC command
  EXPECT_EQ(Q(0x20), 0x00);
  W(0x05, 0xF5);
  EXPECT_EQ(AdcRead(0), 327) << "the level was latched with the command";

  Make("quorin_b", "");  // the default supply: done at once, nothing unsolicited
  W(0x20, 0x03);
  EXPECT_EQ(Q(0x20), 0x00);
  kiv::clock::Advance(1000);
  EXPECT_TRUE(m_board->TakeDue().empty());
}

// ---- Rp 12K, 36K, 4.7K and Rd ------------------------------------------------

// The QuorinB RP/RD step after the VMON step's exit (both pins at Rp 12K):
// the references from the LDO code, the 12K search, the CC2 copy, the 36K and
// 4.7K tests with that trim, the Rd checks with the pull-ups.
TEST_F(AnalogTest, TheRpSearchAndTheWindowsOfEachChip) {
  struct Row {
    const char* keys;
    std::vector<int> readings;  // the 12K search
    int offset, sign, cc1, cc2;
    int rp36[2], rp4k7[2], rd[2];
    const char* fails;  // the first window the flow finds it outside, "" none
  };
  const Row rows[] = {
      {"", {1612}, 0, 0, 1612, 1612, {670, 670}, {2813, 2813}, {2813, 670}, ""},
      // Every Rp 5 % high: five steps down bring them all back.
      {"rp12k_error_pm = [50, 50]\nrp36k_error_pm = [50, 50]\nrp4k7_error_pm = [50, 50]",
       {1557, 1569, 1580, 1591, 1603, 1615}, 5, 1, 1615, 1615, {672, 672}, {2817, 2817}, {2813, 670}, ""},
      // 12K alone 5 % high: its trim puts the good 4.7K above 2861.
      {"rp12k_error_pm = [50, 50]", {1557, 1569, 1580, 1591, 1603, 1615}, 5, 1, 1615, 1615, {701, 701},
       {2882, 2882}, {2813, 670}, "cc1 rp 4p7k"},
      {"rp12k_error_pm = [-30, -30]", {1647, 1635, 1624, 1613, 1602}, 3, 0, 1613, 1613, {653, 653}, {2773, 2773},
       {2813, 670}, ""},
      {"rp12k_error_pm = [250, 250]", {1371, 1382, 1392, 1403, 1414, 1425, 1436, 1447, 1458, 1470, 1482, 1494,
                                       1506, 1519, 1531, 1544},
       15, 1, 1544, 1544, {772, 772}, {3031, 3031}, {2813, 670}, "cc1 rp 12k"},
      {"rp12k_error_pm = [-250, -250]", {1955, 1943, 1930, 1918, 1906, 1895, 1883, 1871, 1860, 1849, 1838, 1827,
                                         1816, 1805, 1795, 1784, 1774},
       16, 0, 1774, 1774, {588, 588}, {2613, 2613}, {2813, 670}, "cc1 rp 12k"},
      {"rp12k_error_pm = [0, 250]", {1612}, 0, 0, 1612, 1371, {670, 670}, {2813, 2813}, {2813, 670}, "cc2 rp 12k"},
      {"rp36k_error_pm = [200, 0]", {1612}, 0, 0, 1612, 1612, {570, 670}, {2813, 2813}, {2813, 670}, "cc1 rp 36k"},
      {"rp4k7_error_pm = [0, 100]", {1612}, 0, 0, 1612, 1612, {670, 670}, {2813, 2684}, {2813, 670}, "cc2 rp 4p7k"},
      {"rd_error_pm = [-40, 0]", {1612}, 0, 0, 1612, 1612, {670, 670}, {2813, 2813}, {2758, 670}, "cc1 rd"},
      {"rd_error_pm = [0, -40]", {1612}, 0, 0, 1612, 1612, {670, 670}, {2813, 2813}, {2813, 647}, "cc2 rd"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keys);
    Make("quorin_b", row.keys);
    ASSERT_TRUE(Select(0xC1A2, 0x46));
    ASSERT_TRUE(Select(0xC1A3, 0x46));
    const int l = AdcRead(4);
    ASSERT_EQ(l, 5406);
    const int ref12 = 51 * l / 171, ref36 = 51 * l / 411, ref4k7 = 51 * l / 98;
    EXPECT_EQ(ref12, 1612);
    EXPECT_EQ(ref36, 670);
    EXPECT_EQ(ref4k7, 2813);
    const int w12[2] = {Window(l, 120, 1035), Window(l, 120, 965)};
    const int w36[2] = {Window(l, 360, 1085), Window(l, 360, 915)};
    const int w4k7[2] = {Window(l, 47, 1035), Window(l, 47, 965)};
    EXPECT_EQ(w12[0], 1573);
    EXPECT_EQ(w12[1], 1652);
    EXPECT_EQ(w36[0], 624);
    EXPECT_EQ(w36[1], 724);
    EXPECT_EQ(w4k7[0], 2766);
    EXPECT_EQ(w4k7[1], 2861);
    const int wRd1[2] = {static_cast<int>(275655.0 * 965 / (51 * 965 + 47000)),
                         static_cast<int>(275655.0 * 1035 / (51 * 1035 + 47000))};
    const int wRd2[2] = {static_cast<int>(275655.0 * 965 / (51 * 965 + 360000)),
                         static_cast<int>(275655.0 * 1035 / (51 * 1035 + 360000))};
    EXPECT_EQ(wRd1[0], 2764);
    EXPECT_EQ(wRd1[1], 2859);
    EXPECT_EQ(wRd2[0], 650);
    EXPECT_EQ(wRd2[1], 691);

    std::string fails;
    const auto judge = [&fails](const char* what, int c, const int w[2]) {
      if (fails.empty() && (c < w[0] || c > w[1])) fails = what;
    };
    const Trim t = Search(0x0106, ref12);
    EXPECT_EQ(t.readings, row.readings);
    EXPECT_EQ(t.offset, row.offset);
    EXPECT_EQ(t.sign, row.sign);
    EXPECT_EQ(t.code, row.cc1);
    judge("cc1 rp 12k", t.code, w12);
    const int cc2 = Cc2With(0x0106, t);
    EXPECT_EQ(cc2, row.cc2);
    judge("cc2 rp 12k", cc2, w12);
    EXPECT_EQ(ReadPhy(0x0106) & 0x03FF, t.Field() << 5 | t.Field());

    const std::pair<int, BYTE> tests[] = {{0x0107, 0x26}, {0x0108, 0x16}};
    int got[2][2] = {};
    for (int k = 0; k < 2; ++k) {
      const auto [reg, select] = tests[k];
      ASSERT_TRUE(Select(0xC1A2, select));
      ASSERT_TRUE(ConfigPhy(reg, 0x03E0, t.Field() * 0x20));
      got[k][0] = AdcRead(0);
      ASSERT_TRUE(Select(0xC1A3, select));
      ASSERT_TRUE(ConfigPhy(reg, 0x001F, t.Field()));
      got[k][1] = AdcRead(2);
    }
    EXPECT_EQ(got[0][0], row.rp36[0]);
    EXPECT_EQ(got[0][1], row.rp36[1]);
    EXPECT_EQ(got[1][0], row.rp4k7[0]);
    EXPECT_EQ(got[1][1], row.rp4k7[1]);
    judge("cc1 rp 36k", got[0][0], w36);
    judge("cc2 rp 36k", got[0][1], w36);
    judge("cc1 rp 4p7k", got[1][0], w4k7);
    judge("cc2 rp 4p7k", got[1][1], w4k7);

    W(0x05, 0xB8);
    ASSERT_TRUE(Select(0xC1A2, 0x86));
    const int rd1 = AdcRead(0);
    ASSERT_TRUE(Select(0xC1A3, 0x86));
    const int rd2 = AdcRead(2);
    EXPECT_EQ(rd1, row.rd[0]);
    EXPECT_EQ(rd2, row.rd[1]);
    judge("cc1 rd", rd1, wRd1);
    judge("cc2 rd", rd2, wRd2);
    EXPECT_EQ(fails, row.fails);
  }
}

// SelvikD trims Rd: the search on PHY 0x0105's CC1 field toward 0x0AFC must
// end within 281; CC2 with the copied field within [603, 737].
TEST_F(AnalogTest, TheSelvikDRdSearchOfEachChip) {
  struct Row {
    const char* keys;
    int offset, sign, cc1, cc2;
    bool pass;
  };
  const Row rows[] = {
      {"", 0, 0, 2813, 670, true},  // 1 from the reference: no search
      {"rd_error_pm = [-40, -40]", 4, 1, 2811, 669, true},
      {"rd_error_pm = [300, 300]", 16, 0, 2932, 724, true},  // the search runs out 120 away: within 281
      {"rd_error_pm = [300, 0]", 16, 0, 2932, 574, false},   // CC2 at the copied field 31: below 603
      {"rd_error_pm = [500, 0]", 16, 0, 3122, 574, false},  // the search runs out 310 away
      {"rd_error_pm = [-300, 0]", 15, 1, 2520, 757, false},
      {"rd_error_pm = [0, -120]", 0, 0, 2813, 599, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keys);
    Make("selvik_d", row.keys);
    W(0x05, 0xB8);
    ASSERT_TRUE(Select(0xC1A2, 0x86));
    const Trim t = Search(0x0105, 0x0AFC);
    EXPECT_EQ(t.offset, row.offset);
    EXPECT_EQ(t.sign, row.sign);
    EXPECT_EQ(t.code, row.cc1);
    ASSERT_TRUE(Select(0xC1A3, 0x86));
    const int cc2 = Cc2With(0x0105, t);
    EXPECT_EQ(cc2, row.cc2);
    const bool pass = std::abs(t.code - 0x0AFC) <= static_cast<int>(0x0AFC * 0.1) &&
                      cc2 >= static_cast<int>(0x029E * 0.9) && cc2 <= static_cast<int>(0x029E * 1.1);
    EXPECT_EQ(pass, row.pass);
  }
}

// ---- LDO ---------------------------------------------------------------------

TEST_F(AnalogTest, TheLdoLevelsAndTheTrimOfEachChip) {
  struct Row {
    const char* keys;
    int codes[4];
    int level, code;
    bool pass;  // a new chip: within [0x1427, 0x1613]
  };
  const Row rows[] = {
      {"", {5348, 5406, 5464, 5520}, 1, 5406, true},
      {"ldo_uv = [3000000, 3040000, 3080000, 3120000]", {4914, 4980, 5046, 5110}, 3, 5110, false},
      {"ldo_uv = [3480000, 3500000, 3520000, 3540000]", {5700, 5734, 5766, 5798}, 0, 5700, false},
      {"ldo_uv = [3250000, 3290000, 3330000, 3370000]", {5324, 5390, 5454, 5520}, 1, 5390, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keys);
    Make("quorin_b", row.keys);
    EXPECT_EQ(ReadPhy(0x011A), 0x0010) << "level 1 at power-on";
    for (int level = 0; level < 4; ++level) {
      ASSERT_TRUE(ConfigPhy(0x011A, 0x0030, level << 4));
      EXPECT_EQ(AdcRead(4), row.codes[level]) << "level " << level;
    }
    int level = -1;
    const int code = LdoTrim(&level);
    EXPECT_EQ(level, row.level);
    EXPECT_EQ(code, row.code);
    EXPECT_EQ(code >= 0x1427 && code <= 0x1613, row.pass);
  }
  Make("quorin_b", "ldo_level = 3");
  EXPECT_EQ(ReadPhy(0x011A), 0x0030);
  EXPECT_EQ(AdcRead(4), 5520);
}

// ---- preset keys ---------------------------------------------------------------

TEST_F(AnalogTest, ADamagedAnalogKeyIsRefusedWithItsName) {
  struct Row {
    const char* text;
    const char* error;
  };
  const std::string pd = "base = \"quorin_b\"\n[[pd]]\nname = \"dut\"\n";
  const Row rows[] = {
      {"adc_slope_uv = 0", "\"adc_slope_uv\" = 0 is out of range 1..100000"},
      {"adc_offset_uv = \"1 mV\"", "\"adc_offset_uv\" must be an integer"},
      {"vmon_zero_uv = -1", "\"vmon_zero_uv\" = -1 is out of range"},
      {"ldo_level = 4", "\"ldo_level\" = 4 is out of range 0..3"},
      {"trim_step_pm = 61", "\"trim_step_pm\" = 61 is out of range 1..60"},
      {"ldo_uv = [3300000, 3300000]", "\"ldo_uv\" holds four voltages"},
      {"ldo_uv = [1, 2, 3, 6000000]", "\"ldo_uv\" holds four voltages"},
      {"rd_error_pm = [1, 2, 3]", "\"rd_error_pm\" holds two errors -500 to 500 per mille: CC1, CC2"},
      {"rp36k_error_pm = [0, 501]", "\"rp36k_error_pm\" holds two errors"},
      {"rp12k_error_pm = 50", "\"rp12k_error_pm\""},
  };
  for (const Row& row : rows) {
    std::string error;
    EXPECT_FALSE(Bench::UseMemory(pd + row.text + "\n", &error)) << row.text;
    EXPECT_NE(error.find(row.error), std::string::npos) << row.text << ": " << error;
  }
  std::string error;
  EXPECT_FALSE(Bench::UseMemory(
      "base = \"quorin_b\"\n[[pd]]\nname = \"other\"\nchip = \"hub\"\nslave = 0x20\nadc_slope_uv = 1250\n", &error));
  EXPECT_NE(error.find("\"adc_slope_uv\" needs a family"), std::string::npos) << error;
  EXPECT_FALSE(Bench::UseMemory("base = \"quorin_b\"\n[[fixture]]\ncom = 7\nadc_busy_queries = 256\n", &error));
  EXPECT_NE(error.find("\"adc_busy_queries\" = 256 is out of range"), std::string::npos) << error;
  EXPECT_FALSE(Bench::UseMemory("base = \"quorin_b\"\n[[fixture]]\ncom = 7\nvcc_settle_ms = -1\n", &error));
  EXPECT_NE(error.find("\"vcc_settle_ms\" = -1 is out of range"), std::string::npos) << error;
}

}  // namespace
