// Whole QuorinB cycles on the quorin_b bench, the fixture served by
// kiv-fixture on a pseudo-terminal, on the scaled clock: the good cycle with
// its frames, writes to the chips, main log, pane and the efuse it programmes,
// golden, cycle after cycle with a fresh chip at each verdict; a retested
// chip judged by the tolerance judge; and the entry's own rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ft2_families/quorin/quorin_b_flow_fixture.h"

namespace quorin_b_test {
namespace {

std::string Golden(const std::string& kind, const std::string& actual) {
  return pd_golden::Golden("quorin", "QuorinB", kind, actual);
}

// The efuse a new chip gets on this bench, from the settings of the fixture
// and its calibration: byte 0 valid, bits 4 and 5, the ADC-ratio bit (version
// a) and the LDO bit; byte 1 both CC-detect bits; byte 2 the OCP bit and the
// test result; byte 4 the LDO level; bytes 14-15 two thirds of ratio A
// (1250 uV a code: 833, 0x0341); byte 27 the OCP threshold; the CC-detect
// words. The first cycle alone warns that the package number is 0.
TEST_F(QuorinBFlow, TheGoodCycleIsGoldenCycleAfterCycleWithAFreshChipEachTime) {
  std::string frames;
  std::string chip;
  std::string pane;
  std::string efuse;
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    Mark();
    m_pane.writes.clear();
    m_watch.writes.clear();
    m_watch.images.clear();
    EXPECT_EQ(Cycle(), TRUE) << Log() << Show();
    const std::string got = pd_golden::Joined(FramesSinceMark());
    if (n == 1) frames = Golden("frames", got);
    EXPECT_EQ(got, frames);
    const std::string wrote = ChipWrites();
    if (n == 1) chip = Golden("chip", wrote);
    EXPECT_EQ(wrote, chip);
    const std::string warning =
        "FT2 AP Package Number is 0: a retest of this QuorinB chip will fail the tolerance judge\n";
    std::string shown;
    int warnings = 0;
    for (const std::string& text : m_pane.Texts()) {
      if (text == warning) {
        ++warnings;
        continue;
      }
      shown += "[" + pd_flow_test::WithoutTimes(text) + "]\n";
    }
    if (n == 1) pane = Golden("pane", shown);
    EXPECT_EQ(shown, pane);
    EXPECT_EQ(warnings, n == 1 ? 1 : 0);
    EXPECT_FALSE(m_pane.ShownFail());
    // The image in two calls, then the test result alone.
    EXPECT_EQ(m_watch.writes, (std::vector<std::string>{"0+28", "28+12", "2+1"}));
    ASSERT_FALSE(m_watch.images.empty());
    const std::string image = Hex(m_watch.images.back());
    if (n == 1) efuse = Golden("efuse", image);
    EXPECT_EQ(image, efuse);
    EXPECT_EQ(Flow().m_bEfuseValid, 0) << "a fresh chip each cycle";
  }
  EXPECT_EQ(Log(), Golden("log", Log()));
  EXPECT_EQ(m_flow->m_nPassCnt, 2);
  EXPECT_EQ(Flow().m_bySlaveAddr, 0xC4);
}

// A chip programmed before (its efuse burned as the first cycle left it) is
// judged against this run's values and not written again; with a package
// number of 0 the stored ratio A is not scaled back and the judge fails it.
TEST_F(QuorinBFlow, ARetestedChipIsJudgedAndNotWrittenAgain) {
  struct Case {
    int apPackage;
    bool passes;
    const char* line;
  };
  const Case cases[] = {
      {.apPackage = 1, .passes = true, .line = nullptr},
      {.apPackage = 0, .passes = false,
       .line = "ax+b=852, (x=0x3FF, res < 1050 || res > 1300) return fail directly\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.apPackage);
    ASSERT_NO_FATAL_FAILURE(UseBench(""));
    m_settings.Set(&CUserIni::m_iFT2APPackageNumber, c.apPackage);
    EXPECT_EQ(Cycle(), TRUE) << Log();
    ASSERT_FALSE(m_watch.images.empty());
    const Efuse programmed = m_watch.images.back();
    EXPECT_EQ(programmed[39], c.apPackage);
    m_watch.writes.clear();
    m_beforeTest = Burn(programmed);
    const size_t mark = LogMark();
    EXPECT_EQ(Cycle(), c.passes ? TRUE : FALSE) << LogSince(mark);
    EXPECT_EQ(Flow().m_bEfuseValid, 1);
    EXPECT_TRUE(m_watch.writes.empty()) << "a complete image is not written again";
    const std::string log = LogSince(mark);
    if (c.passes) {
      EXPECT_NE(log.find(L("Check Ft1 Update Efuse PASS, and Elapsed ###.### s\r\n")), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find(L(c.line)), std::string::npos) << log;
      EXPECT_NE(log.find(L("eFuse Tolerance judge fail!")), std::string::npos) << log;
      EXPECT_NE(log.find(L("2(th) test fail: Check QuorinB Ft1 Fail\r\n")), std::string::npos) << log;
      EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::kEfuse);
    }
  }
}

// The entry: the name check and the Ft2 gate.
TEST_F(QuorinBFlow, TheFt2ItemRunsOnlyWithBit15AndCheckFt1) {
  struct Case {
    int mode;
    int checkFt1;
    bool tenG;
  };
  const Case cases[] = {
      {.mode = 0x8000, .checkFt1 = 1, .tenG = true},
      {.mode = 0x8000, .checkFt1 = 0, .tenG = false},
      {.mode = 0x0000, .checkFt1 = 1, .tenG = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + c.checkFt1);
    ASSERT_NO_FATAL_FAILURE(UseBench(""));
    m_settings.Set(&CUserIni::m_iFT2CheckFT1PatternMode, c.mode);
    m_settings.Set(&CUserIni::m_bFT2CheckFT1, c.checkFt1);
    EXPECT_EQ(Cycle(), TRUE) << Log();
    const std::string log = Log();
    EXPECT_EQ(log.find("Begin to Check 10G 3:2 Mux") != std::string::npos, c.tenG) << log;
    // Bit 15 alone runs the CC test and programmes the chip.
    EXPECT_EQ(m_watch.writes.empty(), !(c.checkFt1 != 0 && c.mode != 0)) << log;
  }
}

}  // namespace
}  // namespace quorin_b_test
