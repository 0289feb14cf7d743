// The Tarvo Ft1 patterns on the tarvo bench: the poll of line 07, the step
// engine of patterns 7-10, the VMON averages, the BMC dump of pattern 10 and
// pattern 15's CC detect. The loop over the mode's bits and a busy supply are
// tested with Quorin's in ../pd/pd_steps_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "tarvo_step_fixture.h"

namespace tarvo_test {
namespace {

using Frames = std::vector<std::string>;

// Matches whole frames only, so counting "Q 07" leaves out the writes to the same line such as "W
// 07 04". The cast keeps the comparisons with int expectations free of a signed and unsigned mix.
int Count(const Frames& frames, const std::string& frame) {
  return static_cast<int>(std::count(frames.begin(), frames.end(), frame));
}

// Adds nothing to the step fixture but a suite name. Tests therefore start from its settings, with
// a poll time-out of 1000 ms and both the ADC dump and the IC check off, and switch on just what
// they need.
class TarvoPatterns : public TarvoStep {};

TEST_F(TarvoPatterns, APatternsFramesGoOutBeforeItsPoll) {
  EXPECT_EQ(Loop(0x0010), 1) << Log();
  // The order matters: the relay writes to 05 and 09 must be in place before 07 names the pattern,
  // and the query comes last. The mask 0x0010 is 1 << 4, and the answer 0x14 carries that 4 in its
  // low four bits.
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
  // The division drops the remainder, so 250 gives 2 queries, not 3. 50 is raised to 100 and gives
  // 1, and -5 counts as 0, is raised the same way and also gives 1.
  const Case cases[] = {{1000, 10}, {250, 2}, {50, 1}, {-5, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeoutMs);
    // The fault covers pattern 1 alone. Pattern 2 would still be acknowledged, so its missing
    // begin line below shows that the loop stopped, not that the fault reached it too.
    ASSERT_NO_FATAL_FAILURE(Make(Fault("dut", "pd.ack", "mode = \"never\"\naddr = [1, 1]")));
    // Has to follow Make, which puts the fixture's default of 1000 ms back.
    m_settings.Set(&CUserIni::m_iFT2PollingPatternTimeout, c.timeoutMs);
    const DWORD start = kiv::TickCount();
    // Bits 1 and 2 ask for both patterns, so there is a later pattern to be skipped.
    EXPECT_EQ(Loop(0x0006), 0);
    EXPECT_EQ(Count(m_frames, "Q 07"), c.queries);
    // Each answer comes 10 ms after its query; 100 ms between queries.
    EXPECT_EQ(kiv::TickCount() - start, static_cast<DWORD>(110 * c.queries)) << "one wait after each query";
    // A failing pattern leaves its number plus 3 as the error type, here 1 + 3.
    EXPECT_EQ(m_flow->m_nErrType, 4);
    // The width of 7 counts the decimal point, so ten queries give 1.1 s printed as "001.100".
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
  // A missing answer must not be reported as if the fixture had answered 0.
  EXPECT_FALSE(Logged("Ft1 Polling Pattern value is 0x0"));
}

TEST_F(TarvoPatterns, TheStepEngineRunsBothStepsBeforeThePatternNumber) {
  EXPECT_EQ(Loop(0x0080), 1) << Log();
  EXPECT_EQ(m_frames,
            (Frames{"W 05 F5", "W 21 C2", "W 22 06", "W 20 01", "Q 20", "W 20 03", "Q 20", "W 07 07", "Q 07"}));
  EXPECT_TRUE(Logged("MP Ft1 CheckPattern7: polling step 1 value is 0x0"));
  EXPECT_TRUE(Logged("MP Ft1 CheckPattern7: polling step 2 value is 0x0"));
}

// A set-up frame the fixture does not take (the line held against it for
// the port's 2000 ms) fails its pattern at once: no poll, so the level the
// pattern before left on line 07 cannot pass it.
TEST_F(TarvoPatterns, ASetUpFrameTheFixtureRefusesFailsThePatternWithoutAPoll) {
  struct Case {
    const char* name;
    int pattern;
    int reg;  // the register of the refused frame
    // Everything sent up to and including the refused frame, which is recorded although it never
    // takes effect. A "Q 07" at the end would mean that the poll ran after all.
    Frames frames;
    // The 2000 ms hold plus whatever ran before it. For pattern 4 the accepted "W 05 ED" adds 50
    // ms, giving 2.050 s, while a refusal of the first frame gives exactly 2.000 s.
    const char* elapsed;
  };
  const Case cases[] = {
      {"the pattern number", 1, 0x07, {"W 07 01"}, "002.000"},
      {"a relay before the number", 4, 0x09, {"W 05 ED", "W 09 20"}, "002.050"},
      {"the step engine's relay", 8, 0x05, {"W 05 F5"}, "002.000"},
      {"the number after the step engine", 7, 0x07,
       {"W 05 F5", "W 21 C2", "W 22 06", "W 20 01", "Q 20", "W 20 03", "Q 20", "W 07 07"}, "002.100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(
        Make(Fault("*", "fixture.write", kiv::StrFormat("mode = \"fail\"\naddr = [%d, %d]", c.reg, c.reg))));
    // Bit n of the mask selects pattern n, so pattern 8 runs with 0x0100.
    EXPECT_EQ(Loop(1 << c.pattern), 0);
    EXPECT_EQ(m_frames, c.frames);
    EXPECT_EQ(m_flow->m_nErrType, c.pattern + 3);
    EXPECT_TRUE(Logged(kiv::StrFormat("Check Ft1 Pattern %d Fail, and Elapsed %s s", c.pattern, c.elapsed))) << Log();
    EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, kiv::StrFormat("Check Ft1 Pattern %d Fail\n", c.pattern)));
    kivbench::Session s(kivbench::Bench::Get());
    const std::string last = c.frames.back();
    // The last two characters of the frame are its value in hex: for "W 09 20" register 0x09 must
    // not hold 0x20. This reads the bench's own state, because the frame list alone cannot tell a
    // refused write from an accepted one.
    EXPECT_NE(s.H().fixtures[m_board->fixture()].regs[c.reg], std::stoi(last.substr(last.size() - 2), nullptr, 16))
        << "the refused frame did not apply";
  }
}

TEST_F(TarvoPatterns, PatternThreeAveragesTheBillboardsVmonBeforeItsPoll) {
  // Pattern 2 normally brings the billboard up. It is not in this mask, so the test opens the
  // billboard itself.
  ASSERT_NO_FATAL_FAILURE(OpenBillboard());
  // A value the average cannot produce here, so a result left from before would show.
  m_flow->m_iVmon025V = 0x77;
  EXPECT_EQ(Loop(0x0008), 1) << Log();
  // 0.25 V on VMON: code 200, the byte code >> 2.
  EXPECT_TRUE(Logged("read from 0xDA50 return 0x32"));
  EXPECT_TRUE(Logged("m_iVmon025V = 0x32"));
  // 200 >> 2 is 50, which is 0x32. The VMON reads go to the billboard and leave no trace in the
  // fixture's frames checked next.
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
    // The newline after bmc_rx keeps an appended fault on lines of its own. An empty fault leaves
    // the chip acknowledging.
    ASSERT_NO_FATAL_FAILURE(Make("[[pd]]\nname = \"dut\"\nbmc_rx = 0x4321\n" + c.fault));
    ASSERT_NO_FATAL_FAILURE(OpenBillboard());
    m_settings.Set(&CUserIni::m_bFT2DumpADC, 1);
    EXPECT_EQ(Loop(0x0400), c.result) << Log();
    EXPECT_TRUE(Logged("Dump BMC RX"));
    // The four fields are the hex digits of 0x4321. From the lowest digit up they are VL_SRC 1,
    // VL_SNK 2, VH_SRC 3 and VH_SNK 4, so the printed order is not the register's order.
    EXPECT_TRUE(Logged("MP_Ft2_DumpBMCRX VL_SNK=0x2, VH_SNK=0x4, VL_SRC=0x1, VH_SRC=0x3"));
    EXPECT_TRUE(Logged("Dump BMC RX Finished"));
    // Pattern 3 did not run: pattern 10 begins the record itself.
    EXPECT_EQ(DataLog(), "\r\n0, 0000, 0000, 0x2, 0x4, 0x1, 0x3, ");
  }
}

TEST_F(TarvoPatterns, PatternTenWithoutDumpAdcOrAfterAStepTimeOutDumpsNothing) {
  ASSERT_NO_FATAL_FAILURE(Make(Fault("*", "fixture.answer", "mode = \"never\"\naddr = [0x20, 0x20]")));
  ASSERT_NO_FATAL_FAILURE(OpenBillboard());
  m_settings.Set(&CUserIni::m_bFT2DumpADC, 1);
  EXPECT_EQ(Loop(0x0400), 0);
  EXPECT_FALSE(Logged("Dump BMC RX"));
  // Make restores the default settings, so the dump is off again in this half and the pattern
  // passes without it.
  ASSERT_NO_FATAL_FAILURE(Make());
  ASSERT_NO_FATAL_FAILURE(OpenBillboard());
  EXPECT_EQ(Loop(0x0400), 1);
  EXPECT_FALSE(Logged("Dump BMC RX"));
}

TEST_F(TarvoPatterns, PatternFifteenStopsAtAFailedCalibrationBeforeAnyTrimIsWritten) {
  // The range holds the four trim registers, 0x0109 to 0x010C, so the first write the calibration
  // makes to one of them fails.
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
  // Compares only the first four frames, since the calibration may send more of its own. The size
  // check above keeps the iterator inside the vector.
  EXPECT_EQ(Frames(m_frames.begin(), m_frames.begin() + 4), setUp);
}

TEST_F(TarvoPatterns, PatternTwoBringsUpTheBillboardChecksTheIcAndAveragesVmon) {
  m_settings.Set(&CUserIni::m_bFT2CheckICInfo, 1);
  // Mask 0x0006 is patterns 1 and 2. No billboard is opened beforehand, because pattern 2 does
  // that as part of its extra work.
  EXPECT_EQ(Loop(0x0006), 1) << Log();
  EXPECT_EQ(Needs(), (std::vector<std::string>{"1:4:1", "2:4:0"}));
  for (const char* line : {"Begin to Polling Bill Board device", "Polling Bill Board device PASS",
                           "Open Bill Board device PASS", "Begin to Check IC Info", "Check IC Info PASS",
                           "read from 0xDA50 return 0xc8", "m_iVmon1V = 0xc8"}) {
    EXPECT_TRUE(Logged(line)) << line << "\n" << Log();
  }
  // 800 >> 2 is 200, which is 0xC8, four times pattern 3's 0x32 for four times the voltage.
  EXPECT_EQ(m_flow->m_iVmon1V, 0xC8) << "1 V on VMON: code 800, the byte code >> 2";
  EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kPlain, "Check IC Info PASS\n"));
  // The poll comes before the billboard's bring-up.
  const std::vector<std::string> lines = Lines();
  const auto need = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("Ft1 Check Pattern 2 need bit") != std::string::npos;
  });
  const auto bringUp = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("Begin to Polling Bill Board device") != std::string::npos;
  });
  // A line that is not found gives end(). A missing "need bit" line therefore fails here, and a
  // missing bring-up line is already caught by the loop above.
  EXPECT_LT(need, bringUp);
}

TEST_F(TarvoPatterns, AFailureOfPatternTwosExtraWorkFailsThePatternWithTypeFive) {
  struct Case {
    const char* name;
    std::string fault;
    const char* package;
    const char* line;
    // Only a mismatch of the IC info raises this counter. The other failures of the pattern must
    // leave it at 0.
    int icInfoFails;
  };
  const Case cases[] = {
      {"no billboard", Fault("bb", "billboard.attach", "mode = \"never\""), "TarvoA", "Polling Bill Board device Fail",
       0},
      {"the billboard not opened", Fault("bb", "QvDummy_Open", "mode = \"fail\""), "TarvoA",
       "Open Bill Board device Fail", 0},
      {"another package", "", "TarvoB", "Check IC Info Fail", 1},
      {"no VMON", Fault("bb", "QvDummy_ReadMem", "mode = \"fail\"\naddr = [0xDA50, 0xDA50]"), "TarvoA",
       "Ft1 Check Pattern 2 Fail: Read VMON from BillBoard fail", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make(c.fault));
    // The settings follow Make in every round because it resets them. The package expected is
    // TarvoA except in the case that asks for TarvoB on the same chip.
    m_settings.Set(&CUserIni::m_bFT2CheckICInfo, 1);
    m_settings.Set(&CUserIni::m_strFT2ICPackage, std::string(c.package));
    EXPECT_EQ(Loop(0x0004), 0);
    EXPECT_TRUE(Logged(c.line)) << Log();
    EXPECT_EQ(m_flow->m_nErrType, 5);
    EXPECT_EQ(m_flow->m_Counts[kiv::ft2::Counter::kICInfo], c.icInfoFails);
    EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, "Check Ft1 Pattern 2 Fail\n"));
    EXPECT_FALSE(Logged("Check Ft1 Pattern 2 PASS"));
  }
}

TEST_F(TarvoPatterns, PatternsThreeAndTenWriteOneDataLogRecord) {
  ASSERT_NO_FATAL_FAILURE(Make("[[pd]]\nname = \"dut\"\nbmc_rx = 0x4321\n"));
  m_settings.Set(&CUserIni::m_bFT2DumpADC, 1);
  // Bits 2, 3 and 10. Pattern 2 brings the billboard up for the other two.
  EXPECT_EQ(Loop(0x040C), 1) << Log();
  // One line for the whole run: pattern 2's average 0xc8, pattern 3's 0x32, then the four receiver
  // fields. Pattern 10 adds to the record that is already begun instead of starting a second one.
  EXPECT_EQ(DataLog(), "\r\n0, 0xc8, 0x32, 0x2, 0x4, 0x1, 0x3, ");
  EXPECT_TRUE(Logged("Dump ADC A /ADC B Finished"));
  EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kPlain, "Dump ADC A /ADC B Finished\n"));
}

// The calibration on the default chip, its trims written back and the
// chip told to use them, then the release of line 05 after the poll.
TEST_F(TarvoPatterns, PatternFifteenCalibratesAndWritesTheTrimsBack) {
  // Must exist before the loop runs, or the PHY writes counted at the end would not be recorded.
  kiv::test::ScopedCallLog calls;
  EXPECT_EQ(Loop(0x8000), 1) << Log();
  // The four values go to 0x0109 through 0x010C in this order, so the first and third registers
  // get 0xCC8C and the other two 0x8C80.
  EXPECT_EQ(m_flow->m_wCCDetValue, (std::array<WORD, 4>{0xCC8C, 0x8C80, 0xCC8C, 0x8C80}));
  for (const char* line : {"Ft1 Check Pattern 15: Qk_SmBus_WritePhy value(0xcc8c) to addr(0x109) Pass",
                           "Ft1 Check Pattern 15: Qk_SmBus_WritePhy value(0x8c80) to addr(0x10c) Pass"}) {
    EXPECT_TRUE(Logged(line)) << line << "\n" << Log();
  }
  EXPECT_EQ(PdPhy(0x0109), 0xCC8C);
  EXPECT_EQ(PdPhy(0x010A), 0x8C80);
  BYTE control = 0;
  ASSERT_TRUE(m_flow->Pd().ReadMem(0xDF3C, &control, 1));
  // Checks bit 4 alone and leaves the register's other bits open.
  EXPECT_EQ(control & 0x10, 0x10);
  ASSERT_GE(m_frames.size(), 2u);
  EXPECT_EQ(Frames(m_frames.end() - 2, m_frames.end()), (Frames{"Q 07", "W 05 FF"}));
  // The last four PHY writes are the trims, in register order.
  std::vector<std::string> writes;
  for (const kivbench::CallRecord& c : kiv::test::CallsTo(kivbench::CallLog::Take(), "QvHub_SmbusWritePhy")) {
    writes.push_back(c.args);
  }
  ASSERT_GE(writes.size(), 4u);
}

TEST_F(TarvoPatterns, PatternFifteensWriteBackFailsAtItsFirstFailingAccess) {
  // How many PHY writes the calibration itself makes on the default chip.
  size_t calibrationWrites = 0;
  {
    kiv::test::ScopedCallLog calls;
    ASSERT_EQ(Loop(0x8000), 1) << Log();
    // A passing run ends with the four trim writes, so the total less 4 is what the calibration
    // made. The scope ends the recording before the cases start.
    calibrationWrites = kiv::test::CountOf(kivbench::CallLog::Take(), "QvHub_SmbusWritePhy") - 4;
  }
  struct Case {
    const char* name;
    std::string fault;
    const char* line;
  };
  const Case cases[] = {
      {"the third trim", Fault("dut", "QvHub_SmbusWritePhy",
                               kiv::StrFormat("mode = \"fail\"\nskip = %zu", calibrationWrites + 2)),
       "Ft1 Check Pattern 15 fail: Qk_SmBus_WritePhy value(0xcc8c) to addr(0x10b) fail"},
      {"the control read", Fault("dut", "QvHub_SmbusReadMemory", "mode = \"fail\"\naddr = [0xDF3C, 0xDF3C]"),
       "Ft1 Check Pattern 15 fail: Qk_SmBus_ReadMem from 0xDF3C fail"},
      {"the control write", Fault("dut", "QvHub_SmbusWriteMemory", "mode = \"fail\"\naddr = [0xDF3C, 0xDF3C]"),
       "Ft1 Check Pattern 15 fail: Qk_SmBus_WriteMem value(0x10) to 0xDF3C fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make(c.fault));
    EXPECT_EQ(Loop(0x8000), 0);
    EXPECT_TRUE(Logged(c.line)) << Log();
    EXPECT_EQ(Count(m_frames, "Q 07"), 0) << "no poll after a failed write-back";
    EXPECT_EQ(Count(m_frames, "W 05 FF"), 0);
    // The type is 15 + 3 whichever access failed, so only the log line tells the three cases
    // apart.
    EXPECT_EQ(m_flow->m_nErrType, 18);
  }
}

}  // namespace
}  // namespace tarvo_test
