// The Tarvo Ft1 patterns on the tarvo bench: the loop over the mode's bits
// with its levels and its poll of line 07, the step engine of patterns 7-10,
// the VMON averages, the BMC dump of pattern 10 and pattern 15's CC detect.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tarvo_step_fixture.h"

namespace tarvo_test {
namespace {

using Frames = std::vector<std::string>;

int Count(const Frames& frames, const std::string& frame) {
  return static_cast<int>(std::count(frames.begin(), frames.end(), frame));
}

class TarvoPatterns : public TarvoStep {
 protected:
  int Loop(int mode) {
    m_settings.Set(&CUserIni::m_iFT2CheckFT1PatternMode, mode);
    return m_flow->MP_Ft1_PatternLoop();
  }
  // The "need bit" lines of the patterns that ran: "1:1" pattern 1 at level 1.
  std::vector<std::string> Needs() {
    std::vector<std::string> needs;
    for (const std::string& line : Lines()) {
      int n = 0;
      int bit = 0;
      int level = 0;
      const size_t at = line.find("Ft1 Check Pattern ");
      if (at != std::string::npos &&
          std::sscanf(line.c_str() + at, "Ft1 Check Pattern %d need bit(%d) is %d", &n, &bit, &level) == 3) {
        needs.push_back(kiv::StrFormat("%d:%d:%d", n, bit, level));
      }
    }
    return needs;
  }
};

TEST_F(TarvoPatterns, TheModesBitsRunTheirPatternsInOrderWithLevelsToggledFromLow) {
  struct Case {
    const char* name;
    int mode;
    std::vector<std::string> needs;
  };
  const Case cases[] = {
      {"patterns 1 and 5", 0x0022, {"1:4:1", "5:4:0"}},
      {"four plain ones, whatever their numbers", 0x7812, {"1:4:1", "4:4:0", "11:4:1", "12:4:0", "13:4:1", "14:4:0"}},
      {"pattern 4 alone", 0x0010, {"4:4:1"}},
      {"bit 0 runs nothing", 0x0001, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make());
    EXPECT_EQ(Loop(c.mode), 1) << Log();
    EXPECT_EQ(Needs(), c.needs);
    EXPECT_EQ(Count(m_frames, "Q 07"), static_cast<int>(c.needs.size())) << "the bench acknowledges each at once";
  }
}

TEST_F(TarvoPatterns, APatternsFramesGoOutBeforeItsPoll) {
  EXPECT_EQ(Loop(0x0010), 1) << Log();
  EXPECT_EQ(m_frames, (Frames{"W 05 ED", "W 09 20", "W 07 04", "Q 07"}));
  EXPECT_TRUE(Logged("Begin to Check Ft1 Pattern 4"));
  EXPECT_TRUE(Logged("Ft1 Polling Pattern value is 0x14"));
  EXPECT_TRUE(Logged("Check Ft1 Pattern 4 PASS, and Elapsed 000.110 s"));
  EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kPlain, "Check Ft1 Pattern 4 Pass\n"));
}

// Pattern 1 never acknowledged: the loop asks max(time-out, 100) / 100 times,
// a negative time-out counting as 0, then fails with its error type.
TEST_F(TarvoPatterns, AnUnacknowledgedPatternIsAskedAsOftenAsItsTimeOutAllowsThenTyped) {
  struct Case {
    int timeoutMs;
    int queries;
  };
  const Case cases[] = {{1000, 10}, {250, 2}, {50, 1}, {-5, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeoutMs);
    ASSERT_NO_FATAL_FAILURE(Make(Fault("dut", "pd.ack", "mode = \"never\"\naddr = [1, 1]")));
    m_settings.Set(&CUserIni::m_iFT2PollingPatternTimeout, c.timeoutMs);
    const DWORD start = kiv::TickCount();
    EXPECT_EQ(Loop(0x0006), 0);
    EXPECT_EQ(Count(m_frames, "Q 07"), c.queries);
    // Each answer comes 10 ms after its query; 100 ms between queries.
    EXPECT_EQ(kiv::TickCount() - start, static_cast<DWORD>(110 * c.queries)) << "one wait after each query";
    EXPECT_EQ(m_flow->m_nErrType, 4);
    EXPECT_TRUE(Logged(kiv::StrFormat("Check Ft1 Pattern 1 Fail, and Elapsed %07.3f s", 0.11 * c.queries)));
    EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, "Check Ft1 Pattern 1 Fail\n"));
    EXPECT_FALSE(Logged("Begin to Check Ft1 Pattern 2")) << "later patterns do not run";
  }
}

TEST_F(TarvoPatterns, AQueryWithoutAnAnswerEndsThePollAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Make(Fault("*", "fixture.answer", "mode = \"never\"\naddr = [7, 7]")));
  EXPECT_EQ(Loop(0x0040), 0);
  EXPECT_EQ(Count(m_frames, "Q 07"), 1);
  EXPECT_EQ(m_flow->m_nErrType, 9);
  EXPECT_FALSE(Logged("Ft1 Polling Pattern value is 0x0"));
}

TEST_F(TarvoPatterns, TheStepEngineRunsBothStepsBeforeThePatternNumber) {
  EXPECT_EQ(Loop(0x0080), 1) << Log();
  EXPECT_EQ(m_frames,
            (Frames{"W 05 F5", "W 21 C2", "W 22 06", "W 20 01", "Q 20", "W 20 03", "Q 20", "W 07 07", "Q 07"}));
  EXPECT_TRUE(Logged("MP Ft1 CheckPattern7: polling step 1 value is 0x0"));
  EXPECT_TRUE(Logged("MP Ft1 CheckPattern7: polling step 2 value is 0x0"));
}

// A fixture that never answers is held busy: the step times out and the
// pattern number never goes out.
TEST_F(TarvoPatterns, ASupplyThatStaysBusyFailsItsStepWithItsLine) {
  struct Case {
    const char* name;
    int pattern;
    std::string fault;
    const char* line;
  };
  const Case cases[] = {
      {"a silent fixture", 7, Fault("*", "fixture.answer", "mode = \"never\"\naddr = [0x20, 0x20]"),
       "MP Ft1 CheckPattern7 Fail: polling step 1 value timeout"},
      {"busy at the second step", 9, Fault("*", "fixture.answer", "mode = \"value\"\nvalue = 1\naddr = [0x20, 0x20]\nskip = 1"),
       "MP Ft1 CheckPattern9 Fail: polling step 2 value timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make(c.fault));
    EXPECT_EQ(Loop(1 << c.pattern), 0);
    EXPECT_TRUE(Logged(c.line)) << Log();
    EXPECT_EQ(Count(m_frames, kiv::StrFormat("W 07 %02X", c.pattern)), 0);
    EXPECT_EQ(Count(m_frames, "Q 07"), 0);
    EXPECT_EQ(m_flow->m_nErrType, c.pattern + 3);
  }
}

TEST_F(TarvoPatterns, PatternThreeAveragesTheBillboardsVmonBeforeItsPoll) {
  ASSERT_NO_FATAL_FAILURE(OpenBillboard());
  m_flow->m_iVmon025V = 0x77;
  EXPECT_EQ(Loop(0x0008), 1) << Log();
  // 0.25 V on VMON: code 200, the byte code >> 2.
  EXPECT_TRUE(Logged("read from 0xDA50 return 0x32"));
  EXPECT_TRUE(Logged("m_iVmon025V = 0x32"));
  EXPECT_EQ(m_flow->m_iVmon025V, 0x32);
  EXPECT_EQ(m_frames, (Frames{"W 05 BD", "W 07 03", "Q 07"}));
}

TEST_F(TarvoPatterns, PatternThreeWithoutABillboardFailsOnItsFirstVmonRead) {
  EXPECT_EQ(Loop(0x0008), 0);
  EXPECT_TRUE(Logged("Ft1 Check Pattern 3 Fail: Read VMON from BillBoard fail"));
  EXPECT_EQ(Count(m_frames, "Q 07"), 0);
  EXPECT_EQ(m_flow->m_nErrType, 6);
}

TEST_F(TarvoPatterns, PatternTenDumpsTheBmcReceiverWhateverItsPollGave) {
  struct Case {
    const char* name;
    std::string fault;
    int result;
  };
  const Case cases[] = {
      {"acknowledged", "", 1},
      {"not acknowledged", Fault("dut", "pd.ack", "mode = \"never\"\naddr = [10, 10]"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make("[[pd]]\nname = \"dut\"\nbmc_rx = 0x4321\n" + c.fault));
    ASSERT_NO_FATAL_FAILURE(OpenBillboard());
    m_settings.Set(&CUserIni::m_bFT2DumpADC, 1);
    EXPECT_EQ(Loop(0x0400), c.result) << Log();
    EXPECT_TRUE(Logged("Dump BMC RX"));
    EXPECT_TRUE(Logged("MP_Ft2_DumpBMCRX VL_SNK=0x2, VH_SNK=0x4, VL_SRC=0x1, VH_SRC=0x3"));
    EXPECT_TRUE(Logged("Dump BMC RX Finished"));
    EXPECT_NE(DataLog().find("0x2, 0x4, 0x1, 0x3, "), std::string::npos) << DataLog();
  }
}

TEST_F(TarvoPatterns, PatternTenWithoutDumpAdcOrAfterAStepTimeOutDumpsNothing) {
  ASSERT_NO_FATAL_FAILURE(Make(Fault("*", "fixture.answer", "mode = \"never\"\naddr = [0x20, 0x20]")));
  ASSERT_NO_FATAL_FAILURE(OpenBillboard());
  m_settings.Set(&CUserIni::m_bFT2DumpADC, 1);
  EXPECT_EQ(Loop(0x0400), 0);
  EXPECT_FALSE(Logged("Dump BMC RX"));
  ASSERT_NO_FATAL_FAILURE(Make());
  ASSERT_NO_FATAL_FAILURE(OpenBillboard());
  EXPECT_EQ(Loop(0x0400), 1);
  EXPECT_FALSE(Logged("Dump BMC RX"));
}

TEST_F(TarvoPatterns, PatternFifteenStopsAtAFailedCalibrationBeforeAnyTrimIsWritten) {
  ASSERT_NO_FATAL_FAILURE(Make(Fault("dut", "QvHub_SmbusWritePhy", "mode = \"fail\"\naddr = [0x0109, 0x010C]")));
  // A calibration that fails whatever it is: the trims cannot be written.
  EXPECT_EQ(Loop(0x8000), 0);
  EXPECT_TRUE(Logged("Ft1 Check Pattern 15 fail: CCDetect fail")) << Log();
  EXPECT_FALSE(Logged("Qk_SmBus_WritePhy value"));
  EXPECT_EQ(Count(m_frames, "Q 07"), 0);
  EXPECT_EQ(Count(m_frames, "W 05 FF"), 0);
  EXPECT_EQ(m_flow->m_nErrType, 18);
  const Frames setUp = {"W 05 F5", "W 07 0F", "W 08 FF", "W 0A DF"};
  ASSERT_GE(m_frames.size(), setUp.size());
  EXPECT_EQ(Frames(m_frames.begin(), m_frames.begin() + 4), setUp);
}

}  // namespace
}  // namespace tarvo_test
