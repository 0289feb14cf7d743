// The calibration engine against the bench's analog model (the quorin_b and
// selvik_d presets with keys of their own), and its ratio and ADC-wait rules
// against small fakes, on the virtual clock.
#include "ft2/engine/calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ft2/engine/bench_links.h"
#include "model/fault_table.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "support/fixture_frames.h"

namespace {

using kiv::ft2::AdcRule;
using kiv::ft2::CalibrationProfile;
using kiv::ft2::CalibrationValues;
using kiv::ft2::kQuorinBCalibration;
using kiv::ft2::kSelvikDCalibration;
using kiv::ft2::PdCalibration;

using Line = kiv::test::HostLine;

class Host : public kiv::ft2::CalibrationHost {
 public:
  void Line(int level, const std::string& text) override { lines.push_back({level, text}); }
  void DataLog(const std::string& text) override { dataLog.push_back(text); }
  bool Stopped() override { return stopped; }
  int CcDetect() override { return ccDetect; }
  bool Has(int level, const std::string& text) const {
    return std::find(lines.begin(), lines.end(), ::Line{level, text}) != lines.end();
  }
  // The lines at level 2 (the failure details and the few pass lines there).
  std::vector<std::string> Level2() const {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l.level == 2) out.push_back(l.text);
    return out;
  }
  std::vector<::Line> lines;
  std::vector<std::string> dataLog;
  bool stopped = false;
  int ccDetect = 1;
};

// ---- the ratio rules, on the codes alone ------------------------------------

// A link that reaches nothing: the ratio step reads no device.
class NoFixture : public kiv::ft2::FixtureLink {
 public:
  int WriteFrame(BYTE, BYTE) override { return 0; }
  int Query(BYTE, BYTE*) override { return 0; }
};

struct Ratios : ::testing::Test {
  int Calib(const CalibrationProfile& profile, WORD high, WORD low, bool retest = false, const char* version = "c") {
    values.ch0High = high;
    values.ch0Low = low;
    kiv::ft2::PdLink pd = kiv::ft2::PdLink::Smbus(hub, 0, 0);
    PdCalibration cal(profile, pd, fixture, host, values);
    kiv::ft2::CalibrationSettings set;
    set.retest = retest;
    set.icVersion = version;
    cal.UseSettings(set);
    return cal.AdcCalib();
  }
  std::string LastFail() const {
    const auto l2 = host.Level2();
    return l2.empty() ? "" : l2.back();
  }
  kiv::ft2::HubLink hub;
  NoFixture fixture;
  Host host;
  CalibrationValues values;
};

TEST_F(Ratios, TheTwoCodesGiveSlopeOffsetAndSignInThirtyTwoBits) {
  const struct {
    WORD high, low;
    unsigned a, b, sign;
  } cases[] = {{0x320, 0x0A0, 1250, 0, 0}, {0x300, 0x0A0, 1315, 10, 1}, {805, 165, 1250, 6, 1},
               {795, 155, 1250, 6, 0},     {15, 3, 66666, 0, 0},        {300, 0, 2666, 200, 0}};
  for (const auto& c : cases) {
    const auto r = kiv::ft2::ComputeAdcRatios(c.high, c.low);
    EXPECT_EQ(r.ratioA, c.a) << c.high;
    EXPECT_EQ(r.ratioB, c.b) << c.high;
    EXPECT_EQ(r.sign, c.sign) << c.high;
  }
}

TEST_F(Ratios, ThePointChecksJudgeNewAndRetestedChipsByTheirLimits) {
  const struct {
    WORD high, low;
    const char* version;
    const char* newFail;     // "" passes
    const char* retestFail;
  } cases[] = {
      {0x320, 0x0A0, "c", "", ""},
      {0x300, 0x0A0, "c", "code=0, calib fail!", "code=0, calib fail!"},
      {805, 165, "c", "code=0, calib fail!", ""},
      {795, 155, "c", "", ""},
      {786, 160, "c", "code=0x3FF, calib fail!", ""},
      {787, 160, "c", "", ""},
      {792, 152, "e", "code=155 calib(val=0xcb) fail!", "code=155 calib(val=0xcb) fail!"},
      {792, 152, "E", "", ""},  // only the lower-case "e" has the extra points
      {792, 152, "c", "", ""},
      // A dead ADC: truncated to 16 bits RatioA would be 1130 and pass.
      {15, 3, "c", "code=0x3FF, calib fail!", "code=0x3FF, calib fail!"},
      {0x0A0, 0x0A0, "c", "internal adc calib fail!(m_wCh0ADCCodeHigh(0xa0) <= m_wCh0ADCCodeLow(0xa0))",
       "internal adc calib fail!(m_wCh0ADCCodeHigh(0xa0) <= m_wCh0ADCCodeLow(0xa0))"},
  };
  for (const auto& c : cases) {
    for (const bool retest : {false, true}) {
      SCOPED_TRACE(kiv::StrFormat("%u/%u %s retest %d", c.high, c.low, c.version, retest));
      host.lines.clear();
      values = {};
      const std::string want = retest ? c.retestFail : c.newFail;
      EXPECT_EQ(Calib(kQuorinBCalibration, c.high, c.low, retest, c.version), want.empty() ? 1 : 0);
      EXPECT_EQ(LastFail(), want);
      // Only checked values are kept.
      EXPECT_EQ(values.ratioA, want.empty() ? kiv::ft2::ComputeAdcRatios(c.high, c.low).ratioA : 0u);
    }
  }
}

TEST_F(Ratios, TheRatioWindowKeepsRatioAInsideItsBoundsAndRatioBBelow0x65) {
  const struct {
    WORD high, low;
    const char* fail;
  } cases[] = {
      {920, 160, "internal adc calib fail!"},  // 760 codes: 1052
      {919, 160, ""},                          // 759: 1054
      {781, 160, ""},                          // 621: 1288
      {780, 160, "internal adc calib fail!"},  // 620: 1290 = 0x050A
      {15, 3, "internal adc calib fail!"},     // 66666, not 1130
      {880, 240, ""},                          // B 100, negative
      {874, 240, "adc ratio b calib fail!"},   // B 102
      {800, 160, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kiv::StrFormat("%u/%u", c.high, c.low));
    host.lines.clear();
    values = {};
    const std::string want = c.fail;
    EXPECT_EQ(Calib(kSelvikDCalibration, c.high, c.low), want.empty() ? 1 : 0);
    EXPECT_EQ(LastFail(), want);
  }
  ASSERT_EQ(Calib(kSelvikDCalibration, 880, 240), 1);
  EXPECT_EQ(values.ratioB, 100);
  EXPECT_EQ(values.ratioBSign, 1);
}

// The ratio step opens and closes with its own lines, in its model's name,
// on each of its exits.
TEST_F(Ratios, TheRatioStepNamesItselfAsItBeginsAndWithItsResult) {
  const struct {
    const CalibrationProfile* profile;
    WORD high, low;
    const char* name;  // "<class>::Sys_Adc_Calib"
    int result;
  } cases[] = {
      {&kQuorinBCalibration, 0x320, 0x0A0, "CFt2_QuorinB::Sys_Adc_Calib", 1},
      {&kQuorinBCalibration, 0x300, 0x0A0, "CFt2_QuorinB::Sys_Adc_Calib", 0},  // its offset
      {&kQuorinBCalibration, 0x0A0, 0x0A0, "CFt2_QuorinB::Sys_Adc_Calib", 0},  // no slope
      {&kSelvikDCalibration, 800, 160, "CFt2_SelvikD::Sys_Adc_Calib", 1},
      {&kSelvikDCalibration, 874, 240, "CFt2_SelvikD::Sys_Adc_Calib", 0},      // ratio B
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kiv::StrFormat("%s %u/%u", c.name, c.high, c.low));
    host.lines.clear();
    EXPECT_EQ(Calib(*c.profile, c.high, c.low), c.result);
    ASSERT_FALSE(host.lines.empty());
    EXPECT_EQ(host.lines.front(), (::Line{1, kiv::StrFormat("-> %s", c.name)}));
    EXPECT_EQ(host.lines.back(), (::Line{1, kiv::StrFormat("<- %s, ret = 0x%x", c.name, c.result)}));
  }
}

// ---- the fixture ADC's wait ---------------------------------------------------

// Register 50 answers busy for ever, or done at once with a result.
class AdcFixture : public kiv::ft2::FixtureLink {
 public:
  int WriteFrame(BYTE reg, BYTE value) override {
    frames.push_back(kiv::test::WriteFrameText(reg, value));
    return 7;
  }
  int Query(BYTE reg, BYTE* answer) override {
    frames.push_back(kiv::test::QueryFrameText(reg) + kiv::StrFormat("@%u", static_cast<unsigned>(kiv::TickCount())));
    if (reg == 0x50) *answer = busy ? 0x05 : 0x04;
    if (reg == 0x53) *answer = 0x8F;
    if (reg == 0x54) *answer = 0xFA;  // only the low nibble counts
    return silent ? 0 : 1;
  }
  std::vector<std::string> frames;
  bool busy = false;
  bool silent = false;
};

struct FixtureAdc : ::testing::Test {
  void SetUp() override { kiv::clock::UseVirtual(); }
  void TearDown() override { kiv::clock::UseReal(); }
  int Read(const CalibrationProfile& profile, WORD* code) {
    kiv::ft2::PdLink pd = kiv::ft2::PdLink::Smbus(hub, 0, 0);
    PdCalibration cal(profile, pd, fixture, host, values);
    kiv::ft2::CalibrationSettings set;
    set.delayDuringAdcMs = 30;
    cal.UseSettings(set);
    return cal.FixtureAdc(4, code);
  }
  kiv::ft2::HubLink hub;
  AdcFixture fixture;
  Host host;
  CalibrationValues values;
};

TEST_F(FixtureAdc, ChannelFourIsDoubledAndEachProfileReadsItsResultPairs) {
  WORD code = 0;
  ASSERT_EQ(Read(kQuorinBCalibration, &code), 1);
  EXPECT_EQ(code, 0x151E);  // 0x0A8F doubled
  EXPECT_TRUE(host.Has(4, "AD7994_DATA is 0x151e, DATA_L is 0x8f, DATA_H is 0xfa"));
  // QuorinB: the setting's wait, one pair.
  EXPECT_EQ(fixture.frames, (std::vector<std::string>{"W 50 05", "Q 50@30", "Q 53@30", "Q 54@30"}));

  fixture.frames.clear();
  const DWORD t = kiv::TickCount();
  ASSERT_EQ(Read(kSelvikDCalibration, &code), 1);
  EXPECT_EQ(code, 0x151E);
  // SelvikD: 50 ms, the done answer, 50 ms, four pairs 50 ms apart.
  std::vector<std::string> want = {"W 50 05", kiv::StrFormat("Q 50@%u", t + 50)};
  for (unsigned i = 0; i < 4; ++i) {
    want.push_back(kiv::StrFormat("Q 53@%u", t + 100 + 50 * i));
    want.push_back(kiv::StrFormat("Q 54@%u", t + 100 + 50 * i));
  }
  EXPECT_EQ(fixture.frames, want);
}

TEST_F(FixtureAdc, ABusyConversionTimesOutAfterTwoSecondsAndAStopFailsTheWait) {
  WORD code = 0x1234;
  fixture.busy = true;
  EXPECT_EQ(Read(kQuorinBCalibration, &code), 0);
  EXPECT_TRUE(host.Has(2, "I2C_Ad7994_Read for 5 Timeout"));
  EXPECT_GT(kiv::TickCount(), 2030u);
  EXPECT_LE(kiv::TickCount(), 2050u);
  EXPECT_EQ(code, 0x1234);

  // A stop ends the wait as a failure, before the result is read.
  host.lines.clear();
  fixture.frames.clear();
  fixture.busy = false;
  host.stopped = true;
  EXPECT_EQ(Read(kQuorinBCalibration, &code), 0);
  EXPECT_EQ(fixture.frames, (std::vector<std::string>{"W 50 05"}));
  EXPECT_EQ(host.lines.back(), (::Line{1, "<- CFt2_QuorinB::I2C_Ad7994_Read, ret = 0x0"}));

  host.stopped = false;
  fixture.silent = true;
  EXPECT_EQ(Read(kQuorinBCalibration, &code), 0);
}

// ---- against the bench --------------------------------------------------------

class Calibration : public kiv::test::PdBenchFixture {
 protected:
  // The chip of the preset with keys of its own, powered and prepared as the
  // flows leave it before their calibration: Rp 12k selected on both pins.
  void Make(const std::string& preset, const CalibrationProfile& profile, const std::string& keys = "") {
    ASSERT_NO_FATAL_FAILURE(MakeBench(DutText(preset) + keys));
    PowerOn();
    ASSERT_TRUE(WriteMem(0xC1A2, 0x46));
    ASSERT_TRUE(WriteMem(0xC1A3, 0x46));
    m_link = std::make_unique<kiv::test::BoardLink>(*m_board);
    m_hub = std::make_unique<kiv::test::BenchHub>(hub);
    m_pd = std::make_unique<kiv::ft2::PdLink>(kiv::ft2::PdLink::Smbus(*m_hub, h, m_slave));
    cal = std::make_unique<PdCalibration>(profile, *m_pd, *m_link, host, values);
    cal->UseSettings(settings);
  }
  void AddFault(const kivbench::FaultRecipe& recipe) {
    kivbench::Session s(kivbench::Bench::Get());
    std::string error;
    ASSERT_TRUE(s.AddFault(recipe, &error)) << error;
  }
  static std::string Pm(const char* key, int cc1, int cc2) { return kiv::StrFormat("%s = [%d, %d]\n", key, cc1, cc2); }

  Host host;
  CalibrationValues values;
  kiv::ft2::CalibrationSettings settings;
  std::unique_ptr<kiv::test::BoardLink> m_link;
  std::unique_ptr<kiv::test::BenchHub> m_hub;
  std::unique_ptr<kiv::ft2::PdLink> m_pd;
  std::unique_ptr<PdCalibration> cal;
};

TEST_F(Calibration, TheVmonStepCalibratesTheChipAdcAsTheBenchModelsIt) {
  const struct {
    const char* preset;
    const CalibrationProfile* profile;
    std::string keys;
    bool retest;
    int result;
    WORD high, low, ratioA;
    BYTE ratioB, sign;
    const char* fail;
  } cases[] = {
      {"quorin_b", &kQuorinBCalibration, "", false, 1, 800, 160, 1250, 0, 0, ""},
      {"quorin_b", &kQuorinBCalibration, "adc_offset_uv = -7000\n", false, 0, 805, 165, 0, 0, 0, "code=0, calib fail!"},
      {"quorin_b", &kQuorinBCalibration, "adc_offset_uv = -7000\n", true, 1, 805, 165, 1250, 6, 1, ""},
      {"quorin_b", &kQuorinBCalibration, "adc_slope_uv = 1280\n", false, 0, 781, 156, 0, 0, 0,
       "code=0x3FF, calib fail!"},
      {"quorin_b", &kQuorinBCalibration, "vmon_zero_uv = 12000\n", false, 0, 800, 160, 1250, 0, 0,
       "ADC linear cannot match request, return fail\n"},
      {"selvik_d", &kSelvikDCalibration, "", false, 1, 800, 160, 1250, 0, 0, ""},
      {"selvik_d", &kSelvikDCalibration, "adc_slope_uv = 1053\n", false, 0, 949, 189, 0, 0, 0,
       "internal adc calib fail!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset + (" " + c.keys));
    host = {};
    values = {};
    settings.retest = c.retest;
    ASSERT_NO_FATAL_FAILURE(Make(c.preset, *c.profile, c.keys));
    EXPECT_EQ(cal->VmonCalibration(), c.result);
    EXPECT_EQ(values.ch0High, c.high);
    EXPECT_EQ(values.ch0Low, c.low);
    EXPECT_EQ(values.ratioA, c.ratioA);
    EXPECT_EQ(values.ratioB, c.ratioB);
    EXPECT_EQ(values.ratioBSign, c.sign);
    if (*c.fail != '\0') {
      EXPECT_TRUE(host.Has(2, c.fail));
    }
  }
}

// A profile that confirms the VMON source queries register 05 after each
// source frame, so that the chip ADC reads the new level; the other sends
// the frames alone.
TEST_F(Calibration, TheVmonSourceIsConfirmedBeforeTheChipAdcReadsWhereTheProfileSaysSo) {
  static constexpr CalibrationProfile kUnconfirmed = [] {
    CalibrationProfile p = kSelvikDCalibration;
    p.confirmVmonSource = false;
    return p;
  }();
  const struct {
    const char* preset;
    const CalibrationProfile* profile;
    std::vector<std::string> around;
  } cases[] = {
      {"quorin_b", &kQuorinBCalibration, {"W 05 88", "Q 05", "W 05 A8", "Q 05"}},
      {"selvik_d", &kSelvikDCalibration, {"W 05 88", "Q 05", "W 05 A8", "Q 05"}},
      {"selvik_d", &kUnconfirmed, {"W 05 88", "W 05 A8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    ASSERT_NO_FATAL_FAILURE(Make(c.preset, *c.profile));
    cal->VmonCalibration();
    const auto first = std::find(m_link->frames.begin(), m_link->frames.end(), "W 05 88");
    ASSERT_NE(first, m_link->frames.end());
    const auto count = static_cast<long>(c.around.size());
    ASSERT_GE(m_link->frames.end() - first, count);
    EXPECT_EQ(std::vector<std::string>(first, first + count), c.around);
  }
}

TEST_F(Calibration, TheQuorinVmonStepRestoresItsRelaysOnlyAfterAGoodZeroReading) {
  ASSERT_NO_FATAL_FAILURE(Make("quorin_b", kQuorinBCalibration));
  ASSERT_EQ(cal->VmonCalibration(), 1);
  const std::vector<std::string> tail(m_link->frames.end() - 10, m_link->frames.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Q 07", "Q 08", "W 09 0C", "W 0A F0", "W 07 09", "W 08 EE", "W 07 08",
                                            "W 08 EE", "W 0A F0", "W 09 06"}));
  EXPECT_TRUE(host.Has(1, "A0 07 return 0x8\n"));
  EXPECT_TRUE(host.Has(1, "Get Vmon return 0 after set VMON to 0V \n"));
  EXPECT_TRUE(host.Has(2, "Read Efuse FAIL"));  // no data record for a new chip
  EXPECT_TRUE(host.dataLog.empty());

  // 0 V reading 9: the fixture stays as the 0 V frames set it.
  host = {};
  ASSERT_NO_FATAL_FAILURE(Make("quorin_b", kQuorinBCalibration, "vmon_zero_uv = 12000\n"));
  EXPECT_EQ(cal->VmonCalibration(), 0);
  EXPECT_EQ(m_link->frames.back(), "W 08 EE");
  EXPECT_EQ(Fixture().regs[0x09], 0x0C);

  // A retest writes the data record with the stored ratios beside the new.
  host = {};
  const BYTE efuse[40] = {0x73, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x41, 0x03, 0x00};
  settings.retest = true;
  settings.efuse = efuse;
  settings.testCount = 3;
  ASSERT_NO_FATAL_FAILURE(Make("quorin_b", kQuorinBCalibration));
  ASSERT_EQ(cal->VmonCalibration(), 1);
  EXPECT_EQ(host.dataLog, (std::vector<std::string>{"\r\n#0x3, 0X341, 00, 0X4E2, 00, 0000\n"}));
}

TEST_F(Calibration, TheRp12kSearchFindsTheTrimOfEachResistorError) {
  const struct {
    int errorPm;
    int result;
    BYTE offset, sign;
    WORD phy;  // 0x0106 after the step
    const char* fail;
  } cases[] = {
      {0, 1, 0, 0, 0x01EF, ""},
      {50, 1, 5, 1, 0x014A, ""},
      {-30, 1, 3, 0, 0x0252, ""},
      {250, 0, 0, 0, 0x000F, "Sys_Ft_RP_12K_Calib Fail: cc1 rp 12k calib fail!"},  // offset 15 still short
      {-250, 0, 0, 0, 0x03EF, "Sys_Ft_RP_12K_Calib Fail: cc1 rp 12k calib fail!"},  // offset 16 still above
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errorPm);
    host = {};
    values = {};
    // The chip's three Rp off alike: the 12k trim corrects the other two.
    ASSERT_NO_FATAL_FAILURE(Make("quorin_b", kQuorinBCalibration,
                                 Pm("rp12k_error_pm", c.errorPm, c.errorPm) +
                                     Pm("rp36k_error_pm", c.errorPm, c.errorPm) +
                                     Pm("rp4k7_error_pm", c.errorPm, c.errorPm)));
    EXPECT_EQ(cal->RpRdCalibration(), c.result);
    EXPECT_EQ(values.rp12kOffset, c.offset);
    EXPECT_EQ(values.rp12kSign, c.sign);
    EXPECT_EQ(ReadPhy(0x0106) & 0x03FF, c.phy);
    if (c.result == 1) {
      // The 36K and 4.7K checks used the same trim.
      const WORD field = static_cast<WORD>(c.sign ? 15 - c.offset : 15 + c.offset);
      EXPECT_EQ(ReadPhy(0x0107) & 0x03FF, field << 5 | field);
      EXPECT_EQ(ReadPhy(0x0108) & 0x03FF, field << 5 | field);
      EXPECT_EQ(host.lines.back(), (::Line{1, "<- CFt2_QuorinB::MP_Ft1_RP_RD_Calibration, ret = 0x1"}));
    } else {
      EXPECT_TRUE(host.Has(2, c.fail));
    }
  }
}

// After a step back the search judges the reading of the level the chip
// keeps, not the one at the crossing: here the fixture reads the crossing
// far off (the level overshot), the step back to the level before it is
// close to the reference, and that trim passes.
TEST_F(Calibration, AStepBackIsJudgedByTheReadingOfTheLevelItKeeps) {
  const struct {
    const char* preset;
    const CalibrationProfile* profile;
    int errorPm;      // of the chip's Rp 12k on both pins
    int crossing;     // the search's loop that reads past the reference
    BYTE high;        // fixture register 54 at that reading; 53 reads 00
    int readsPerAdc;  // result pairs read for one conversion
    BYTE sign;
  } cases[] = {
      // Upward from below: 0x0700 past the window's 0x0674; loop 4 read 0x0643.
      {"quorin_b", &kQuorinBCalibration, 50, 5, 0x07, 1, 1},
      // Downward from above: 0x0500 below the window's 0x0625; loop 3 read 0x064d.
      {"quorin_b", &kQuorinBCalibration, -30, 4, 0x05, 1, 0},
      // The distance rule: 0x0700 lies 180 codes from the reference, 5% is 80.
      {"selvik_d", &kSelvikDCalibration, 50, 5, 0x07, 4, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kiv::StrFormat("%s %d", c.preset, c.errorPm));
    host = {};
    values = {};
    ASSERT_NO_FATAL_FAILURE(Make(c.preset, *c.profile, Pm("rp12k_error_pm", c.errorPm, c.errorPm)));
    // Conversions before the search: the LDO and CC1's first reading; the
    // last pair of a conversion is its result.
    const std::uint32_t skip = static_cast<std::uint32_t>(c.readsPerAdc * (2 + c.crossing) - 1);
    AddFault({.op = "fixture.answer", .mode = kivbench::FaultMode::kValue, .value = 0x00, .addrLo = 0x53,
              .addrHi = 0x53, .skip = skip, .count = 1});
    AddFault({.op = "fixture.answer", .mode = kivbench::FaultMode::kValue, .value = c.high, .addrLo = 0x54,
              .addrHi = 0x54, .skip = skip, .count = 1});
    EXPECT_EQ(cal->Rp12kCalib(), 1);
    EXPECT_TRUE(host.Has(4, kiv::StrFormat("Loop(%d) CC1RP12KADCCode is 0x%02x00", c.crossing, c.high)))
        << "the crossing read as forced";
    EXPECT_FALSE(host.Has(2, "Sys_Ft_RP_12K_Calib Fail: cc1 rp 12k calib fail!"));
    const BYTE kept = static_cast<BYTE>(c.crossing - 1);
    EXPECT_EQ(values.rp12kOffset, kept);
    EXPECT_EQ(values.rp12kSign, c.sign);
    EXPECT_TRUE(host.Has(4, kiv::StrFormat("RP12KCalibOffset is 0x%02x", kept)));
    // Both pins hold the kept level's field.
    const WORD field = static_cast<WORD>(c.sign != 0 ? 15 - kept : 15 + kept);
    EXPECT_EQ(ReadPhy(0x0106) & 0x03FF, field << 5 | field);
  }
}

TEST_F(Calibration, TheWindowsComeFromTheLimitsOrTheReferences) {
  ASSERT_NO_FATAL_FAILURE(Make("quorin_b", kQuorinBCalibration));
  ASSERT_EQ(cal->RpRdCalibration(), 1);
  EXPECT_EQ(values.rp12kRef, 1612);
  EXPECT_EQ(values.rp36kRef, 670);
  EXPECT_EQ(values.rp4k7Ref, 2813);
  const auto w = [](kiv::ft2::CodeWindow x) { return std::pair<int, int>(x.min, x.max); };
  EXPECT_EQ(w(cal->Rp12kWindow()), std::pair(1573, 1652));
  EXPECT_EQ(w(cal->Rp36kWindow()), std::pair(624, 724));
  EXPECT_EQ(w(cal->Rp4k7Window()), std::pair(2766, 2861));
  EXPECT_EQ(w(cal->RdWindow(0)), std::pair(2764, 2859));
  EXPECT_EQ(w(cal->RdWindow(1)), std::pair(650, 691));
  EXPECT_TRUE(host.Has(2, "cc1 rd calib pass!"));
  EXPECT_TRUE(host.Has(4, "RP36KRefADCCode = 0x029e"));

  host = {};
  settings.retest = true;
  ASSERT_NO_FATAL_FAILURE(Make("quorin_b", kQuorinBCalibration));
  ASSERT_EQ(cal->RpRdCalibration(), 1);
  EXPECT_EQ(w(cal->Rp12kWindow()), std::pair(1568, 1658));
  EXPECT_EQ(w(cal->Rp36kWindow()), std::pair(621, 728));
  EXPECT_EQ(w(cal->Rp4k7Window()), std::pair(2760, 2868));
  EXPECT_EQ(w(cal->RdWindow(0)), std::pair(2757, 2865));
  EXPECT_EQ(w(cal->RdWindow(1)), std::pair(647, 694));

  host = {};
  settings.retest = false;
  ASSERT_NO_FATAL_FAILURE(Make("selvik_d", kSelvikDCalibration));
  ASSERT_EQ(cal->RpRdCalibration(), 1);
  EXPECT_EQ(w(cal->Rp12kWindow()), std::pair(1531, 1692));
  EXPECT_EQ(w(cal->Rp36kWindow()), std::pair(536, 804));
  EXPECT_EQ(w(cal->Rp4k7Window()), std::pair(2672, 2953));
  EXPECT_EQ(w(cal->RdWindow(0)), std::pair(2812 - 281, 2812 + 281));
  EXPECT_EQ(w(cal->RdWindow(1)), std::pair(603, 737));
  EXPECT_TRUE(host.Has(4, "RP36KRefADCCode is 0x029e"));
  // No set-up wait on 51 for this profile.
  EXPECT_EQ(std::count(m_link->frames.begin(), m_link->frames.end(), "W 51 0A"), 0);
}

TEST_F(Calibration, EachResistorOutOfItsWindowFailsItsOwnCheck) {
  const struct {
    const char* preset;
    const CalibrationProfile* profile;
    std::string keys;
    const char* fail;
  } cases[] = {
      {"quorin_b", &kQuorinBCalibration, Pm("rp36k_error_pm", 200, 0),
       "Sys_Ft_RP_36K_Calib Fail: cc1 rp 36k test fail!"},
      {"quorin_b", &kQuorinBCalibration, Pm("rp36k_error_pm", 0, -200),
       "Sys_Ft_RP_36K_Calib Fail: cc2 rp 36k test fail!"},
      {"quorin_b", &kQuorinBCalibration, Pm("rp4k7_error_pm", 0, 100),
       "Sys_Ft_RP_4P7K_Calib Fail: cc2 rp 4p7k test fail!"},
      {"quorin_b", &kQuorinBCalibration, Pm("rp12k_error_pm", 0, 100),
       "Sys_Ft_RP_12K_Calib Fail: cc2 rp 12k test fail!"},
      {"quorin_b", &kQuorinBCalibration, Pm("rd_error_pm", -40, 0), "cc1 rd calib fail!"},
      {"quorin_b", &kQuorinBCalibration, Pm("rd_error_pm", 0, -40), "RD calib Fail\r\n"},
      {"selvik_d", &kSelvikDCalibration, Pm("rd_error_pm", 500, 0), "cc1 rd calib fail!"},
      {"selvik_d", &kSelvikDCalibration, Pm("rd_error_pm", 0, -120), "cc2 rd test fail!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    host = {};
    ASSERT_NO_FATAL_FAILURE(Make(c.preset, *c.profile, c.keys));
    EXPECT_EQ(cal->RpRdCalibration(), 0);
    EXPECT_TRUE(host.Has(2, c.fail));
  }
}

TEST_F(Calibration, AStopDuringTheSetUpWaitFailsTheStepBeforeAnyConversion) {
  ASSERT_NO_FATAL_FAILURE(Make("quorin_b", kQuorinBCalibration));
  host.stopped = true;
  EXPECT_EQ(cal->RpRdCalibration(), 0);
  EXPECT_EQ(m_link->frames, (std::vector<std::string>{"W 51 0A"}));
  EXPECT_EQ(values.rp12kRef, 0);
  EXPECT_EQ(host.lines.back(), (::Line{1, "<- CFt2_QuorinB::MP_Ft1_RP_RD_Calibration, ret = 0x0"}));
}

TEST_F(Calibration, TheSelvikRdSearchTrimsCc1AndGivesCc2TheSameField) {
  ASSERT_NO_FATAL_FAILURE(Make("selvik_d", kSelvikDCalibration, Pm("rd_error_pm", -40, -40)));
  ASSERT_EQ(cal->RpRdCalibration(), 1);
  EXPECT_EQ(values.rdOffset, 4);
  EXPECT_EQ(values.rdSign, 1);
  EXPECT_EQ(ReadPhy(0x0105) & 0x03FF, 11 << 5 | 11);
  std::vector<std::string> loops;
  for (const auto& l : host.lines)
    if (l.text.starts_with("Loop(")) loops.push_back(l.text);
  EXPECT_EQ(loops, (std::vector<std::string>{"Loop(1) CC1RDADCCode is 0x0ad3", "Loop(2) CC1RDADCCode is 0x0ae1",
                                             "Loop(3) CC1RDADCCode is 0x0aee", "Loop(4) CC1RDADCCode is 0x0afb",
                                             "Loop(5) CC1RDADCCode is 0x0b08"}));
  EXPECT_TRUE(host.Has(4, "before adjust wCC2RDADCCode is 0x0287"));  // 647
  EXPECT_TRUE(host.Has(4, "after adjust wCC2RDADCCode is 0x029d"));   // 669
}

TEST_F(Calibration, AFailedTrimWriteInTheSearchEndsTheStep) {
  ASSERT_NO_FATAL_FAILURE(Make("quorin_b", kQuorinBCalibration, Pm("rp12k_error_pm", 50, 50)));
  // The search's third field write (reads and writes of 0x0106 alternate).
  AddFault({.op = "QvHub_SmbusWritePhy", .addrLo = 0x0106, .addrHi = 0x0106, .skip = 2, .count = 1});
  EXPECT_EQ(cal->RpRdCalibration(), 0);
  EXPECT_TRUE(host.Has(2, "Sys_Ft_RP_12K_Calib Fail: Loop(3) config Phy 0x0180 to addr(0x0106) with mask(0x03e0) "
                          "fail!"));
  EXPECT_TRUE(host.Has(2, "RP 12K calib Fail\r\n"));
}

TEST_F(Calibration, TheLdoTrimKeepsTheLevelClosestToTheReference) {
  const struct {
    std::string ldo;
    bool retest;
    int result;
    BYTE level;
    const char* line;
  } cases[] = {
      {"", false, 1, 1, "LDO3V3 calibration success, i=1\n"},
      // Level 2 overshoots more than level 1 falls short: back to 1.
      {"ldo_uv = [3200000, 3290000, 3340000, 3400000]\n", false, 1, 1, "LDO3V3 calibration success, i=1\n"},
      // Never reaching the reference keeps level 3, in the window.
      {"ldo_uv = [3100000, 3150000, 3200000, 3250000]\n", false, 1, 3, "LDO3V3 calibration success, i=3\n"},
      {"ldo_uv = [3000000, 3040000, 3080000, 3120000]\n", false, 0, 0, "LDO3V3 calibration fail!\n"},
      // Level 0 already above the window: a new chip fails, a retest with
      // the LDO-valid bit passes at level 0.
      {"ldo_uv = [3480000, 3500000, 3520000, 3540000]\n", false, 0, 0, "LDO3V3 calibration fail!\n"},
      {"ldo_uv = [3480000, 3500000, 3520000, 3540000]\n", true, 1, 0, "Retest IC, passed after update check range\n"},
  };
  const BYTE efuse[40] = {0x33};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ldo);
    host = {};
    values = {};
    settings.retest = c.retest;
    settings.efuse = efuse;
    ASSERT_NO_FATAL_FAILURE(Make("quorin_b", kQuorinBCalibration, c.ldo));
    EXPECT_EQ(cal->Ldo3v3Trimming(), c.result);
    EXPECT_TRUE(host.Has(1, c.line));
    EXPECT_EQ(values.ldoLevel, c.level);
    EXPECT_EQ(values.ldoValidBit, c.result == 1 ? 2 : 0);
    if (c.result == 1) {
      EXPECT_EQ(ReadPhy(0x011A) >> 4 & 3, c.level);
    }
  }
}

TEST_F(Calibration, TheLdoStepBackWriteIsChecked) {
  ASSERT_NO_FATAL_FAILURE(Make("quorin_b", kQuorinBCalibration, "ldo_uv = [3200000, 3290000, 3340000, 3400000]\n"));
  // Writes of 0x011A: level 0, 1, 2, then the step back to 1.
  AddFault({.op = "QvHub_SmbusWritePhy", .addrLo = 0x011A, .addrHi = 0x011A, .skip = 3, .count = 1});
  EXPECT_EQ(cal->Ldo3v3Trimming(), 0);
  EXPECT_TRUE(host.Has(2, "Qk_SmBus_WritePhy 0x11a = 0x10 failed\n"));
  EXPECT_EQ(values.ldoValidBit, 0);
}

TEST_F(Calibration, TheCcTestReadsItsProfilesWordsAndFailsOnAFailedReadBack) {
  ASSERT_NO_FATAL_FAILURE(Make("quorin_b", kQuorinBCalibration));
  std::array<int, 4> phy{};
  for (int i = 0; i < 4; ++i) phy[static_cast<size_t>(i)] = ReadPhy(0x0109 + i);
  ASSERT_EQ(cal->CcTest(), 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(values.ccDetVref[static_cast<size_t>(i)], phy[static_cast<size_t>(i)]);
  EXPECT_EQ(m_link->frames, (std::vector<std::string>{"W 05 F5", "W 05 FF"}));

  // A word that cannot be read fails the test rather than leave 0 for the efuse.
  host = {};
  ASSERT_NO_FATAL_FAILURE(Make("quorin_b", kQuorinBCalibration));
  AddFault({.op = "QvHub_SmbusReadPhy", .addrLo = 0x010B, .addrHi = 0x010B});
  EXPECT_EQ(cal->CcTest(), 0);
  EXPECT_TRUE(host.Has(2, "Qk_SmBus_ReadPhy from addr(0x010b) fail"));
  EXPECT_EQ(m_link->frames.back(), "W 05 FF");

  host = {};
  host.ccDetect = 0;
  ASSERT_NO_FATAL_FAILURE(Make("selvik_d", kSelvikDCalibration));
  EXPECT_EQ(cal->CcTest(), 0);
  EXPECT_TRUE(host.Has(2, "Ft1 CC Detect fail"));
  EXPECT_EQ(m_link->frames.back(), "W 05 FF");
}

// ---- what a model does to its chip before a step, on a small fake -------------

// The chip's memory and PHY words behind a hub library that notes each call:
// a command register echoes a command after `echoAfter` reads, and the
// addresses in the fail sets fail their calls.
class PrepChip : public kiv::ft2::HubLink {
 public:
  BOOL Qk_SmbusReadMem(DWORD, int addr, BYTE* buf, int, BYTE) override {
    calls.push_back(kiv::StrFormat("read %#x", addr));
    if (failReads.count(addr) != 0) return FALSE;
    *buf = ++reads > echoAfter ? mem[addr] : BYTE{0};
    return TRUE;
  }
  BOOL Qk_SmbusWriteMem(DWORD, int addr, BYTE* buf, int, BYTE) override {
    calls.push_back(kiv::StrFormat("write %#x = %#x", addr, *buf));
    reads = 0;
    if (failWrites.count(addr) != 0) return FALSE;
    mem[addr] = *buf;
    return TRUE;
  }
  BOOL Qk_SmbusReadPhy(DWORD, int addr, BYTE* buf, int, BYTE) override {
    calls.push_back(kiv::StrFormat("phy read %#x", addr));
    if (failReads.count(addr) != 0) return FALSE;
    buf[0] = 0xFF;
    buf[1] = 0xFF;
    return TRUE;
  }
  BOOL Qk_SmbusWritePhy(DWORD, int addr, BYTE* buf, int, BYTE) override {
    calls.push_back(kiv::StrFormat("phy write %#x = %#x", addr, buf[0] | buf[1] << 8));
    return failWrites.count(addr) == 0 ? TRUE : FALSE;
  }

  std::map<int, BYTE> mem;
  int reads = 0;
  int echoAfter = 0;
  std::set<int> failReads, failWrites;
  std::vector<std::string> calls;
};

struct Prep : ::testing::Test {
  void SetUp() override { kiv::clock::UseVirtual(); }
  void TearDown() override { kiv::clock::UseReal(); }
  int Run(const kiv::ft2::ChipPrep& prep) {
    kiv::ft2::PdLink pd = kiv::ft2::PdLink::Smbus(chip, 0x1234, 0xC4);
    PdCalibration cal(kQuorinBCalibration, pd, fixture, host, values);
    return cal.Prepare(prep);
  }
  PrepChip chip;
  NoFixture fixture;
  Host host;
  CalibrationValues values;
};

constexpr kiv::ft2::EchoCommand kCommands[] = {{.reg = 0xDF08, .command = 0xA6}, {.reg = 0xDF08, .command = 0xA2}};
constexpr kiv::ft2::MemWrite kSelects[] = {{.addr = 0xC1A2, .value = 0x46}, {.addr = 0xC1A3, .value = 0x46}};
constexpr kiv::ft2::PhyField kFields[] = {{.reg = 0x0105, .mask = 0x03FF, .value = 0x01EF},
                                          {.reg = 0x011A, .mask = 0x0030, .value = 0x0020, .traced = true}};
constexpr kiv::ft2::ChipPrep kAll{.commands = kCommands, .writes = kSelects, .writesOp = "Op", .fields = kFields};

TEST_F(Prep, CommandsWaitForTheirEchoThenTheBytesThenThePhyFieldsUnderTheirMasks) {
  chip.echoAfter = 2;
  const DWORD start = kiv::TickCount();
  EXPECT_EQ(Run(kAll), 1);
  // Each command: its write, 50 ms, two reads that miss (100 ms after each), the echo.
  EXPECT_EQ(kiv::TickCount() - start, 2u * (50 + 2 * 100));
  EXPECT_EQ(chip.calls,
            (std::vector<std::string>{"write 0xdf08 = 0xa6", "read 0xdf08", "read 0xdf08", "read 0xdf08",
                                      "write 0xdf08 = 0xa2", "read 0xdf08", "read 0xdf08", "read 0xdf08",
                                      "write 0xc1a2 = 0x46", "write 0xc1a3 = 0x46", "phy read 0x105",
                                      "phy write 0x105 = 0xfdef", "phy read 0x11a", "phy write 0x11a = 0xffef"}));
  EXPECT_EQ(host.lines, (std::vector<Line>{{2, "SMbus Read Phy(0x11a) return 0xffff"},
                                           {2, "SMbus Write Phy(0x11a) return 0xffef"}}));
}

// The first failure ends the preparation with its line; what follows is not done.
TEST_F(Prep, TheFirstFailureEndsItWithItsLine) {
  struct Case {
    const char* name;
    std::set<int> failReads = {};
    std::set<int> failWrites = {};
    int echoAfter = 0;
    Line line;
    const char* lastCall;
    DWORD ms;  // on the virtual clock
  };
  const Case cases[] = {
      {.name = "an echo that never comes",
       .echoAfter = 1000,
       .line = {1, "Write 0xDF08 to 0xA6 failed\n"},
       .lastCall = "read 0xdf08",
       .ms = 50 + 22 * 100},
      {.name = "a command register that cannot be read",
       .failReads = {0xDF08},
       .line = {1, "Write 0xDF08 to 0xA6 failed\n"},
       .lastCall = "read 0xdf08",
       .ms = 50},
      {.name = "a byte not written",
       .failWrites = {0xC1A3},
       .line = {2, "Op fail: Qk_SmBus_WriteMem 0x46 to 0xc1a3 fail"},
       .lastCall = "write 0xc1a3 = 0x46",
       .ms = 100},
      {.name = "a PHY word not read",
       .failReads = {0x0105},
       .line = {2, "SMbus Read Phy(0x105) fail"},
       .lastCall = "phy read 0x105",
       .ms = 100},
      {.name = "a PHY word not written",
       .failWrites = {0x0105},
       .line = {2, "SMbus Read Phy(0x105) as 0xfdef fail"},
       .lastCall = "phy write 0x105 = 0xfdef",
       .ms = 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chip = {};
    host = {};
    chip.failReads = c.failReads;
    chip.failWrites = c.failWrites;
    chip.echoAfter = c.echoAfter;
    const DWORD start = kiv::TickCount();
    EXPECT_EQ(Run(kAll), 0);
    EXPECT_EQ(kiv::TickCount() - start, c.ms);
    ASSERT_FALSE(chip.calls.empty());
    EXPECT_EQ(chip.calls.back(), c.lastCall);
    ASSERT_FALSE(host.lines.empty());
    EXPECT_EQ(host.lines.back(), c.line);
  }
}

// The three "IC Version" rules, each where its step uses it: IC information
// (exact lower case), the ADC's extra points (exactly "e"), the efuse layout
// (sorts before "e", letter case ignored).
TEST(IcVersion, EachRuleJudgesTheLettersAsItsStepWants) {
  struct Case {
    const char* version;
    std::optional<int> index;
    bool exactlyE;
    bool beforeE;
  };
  const Case cases[] = {
      {.version = "a", .index = 0, .exactlyE = false, .beforeE = true},
      {.version = "d", .index = 3, .exactlyE = false, .beforeE = true},
      {.version = "e", .index = 4, .exactlyE = true, .beforeE = false},
      {.version = "f", .index = 5, .exactlyE = false, .beforeE = false},
      {.version = "E", .index = std::nullopt, .exactlyE = false, .beforeE = false},
      {.version = "C", .index = std::nullopt, .exactlyE = false, .beforeE = true},
      {.version = "", .index = std::nullopt, .exactlyE = false, .beforeE = true},
      {.version = "g", .index = std::nullopt, .exactlyE = false, .beforeE = false},
      {.version = "ab", .index = std::nullopt, .exactlyE = false, .beforeE = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(kiv::ft2::VersionIndexExactLower(c.version), c.index);
    EXPECT_EQ(kiv::ft2::VersionIsExactlyE(c.version), c.exactlyE);
    EXPECT_EQ(kiv::ft2::VersionSortsBeforeE(c.version), c.beforeE);
  }
}


}  // namespace
