// The Quorin Ft1 patterns on the quorin bench: the pattern register in
// billboard memory (set and polled), the rows' frames, the supply set-up of
// patterns 7-10, the VMON averages, pattern 6's SMBus check, pattern 10's BMC
// dump and pattern 15's CC detect. The loop over the mode's bits and a busy
// supply are tested with Tarvo's in ../pd/pd_steps_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorin_step_fixture.h"

namespace quorin_test {
namespace {

using Frames = std::vector<std::string>;

// Drives the Ft1 patterns of a Quorin flow against a simulated bench and checks what each one
// leaves behind. A test passes Loop() a mask in which bit n selects pattern n, so 0x0002 runs
// pattern 1 and 0x0060 runs patterns 5 and 6. It then compares the fixture frames sent, the log
// and pane lines, the error type and the pattern register. Failures come from fault text handed to
// Make(), which has to run before Loop() because it builds the bench and the flow. Both helpers
// look at the state left by the latest run.
class QuorinPatterns : public QuorinStep {
 protected:
  // Reads of the pattern register while waiting, good or failed.
  int PollReads() {
    int reads = 0;
    for (const std::string& line : Lines()) {
      // The match stops before "is" or "Fail", so a good read ("value is 0x85") and a failed one
      // ("value Fail: ...") both count as one try.
      if (line.find("Ft1 Polling Pattern value") != std::string::npos) ++reads;
    }
    return reads;
  }
  // Reads the byte straight from billboard memory rather than from the log. A failed read gives
  // -1, which no byte value can equal, so it cannot pass for a register holding 0.
  int PatternRegister() {
    BYTE value = 0;
    return m_flow->BillBoard().ReadMem(CFt2_Quorin::kPatternNumAddr, &value, 1) ? value : -1;
  }
};

TEST_F(QuorinPatterns, PatternOneSetsItsLinesSetsTheRegisterAndPutsTheLinesBack) {
  EXPECT_EQ(Loop(0x0002), 1) << Log();
  // The first two frames set the lines and the last four put them back. The stop-after-fail test
  // below shows the same split, where a stopped run ends after two.
  EXPECT_EQ(m_frames, (Frames{"W 08 E7", "W 07 18", "W 0A D5", "W 09 0A", "W 08 E7", "W 07 08"}));
  EXPECT_EQ(PatternRegister(), 0x81) << "pattern 1 with the chip's acknowledgement";
  EXPECT_TRUE(Logged("In MP_Ft1_SetPatternX Set Pattern(1)"));
  EXPECT_TRUE(Logged("In MP_Ft1_SetPatternX: QK_Dummy_ReadMem 0x0 from 0xdf32"));
  EXPECT_TRUE(Logged("In MP_Ft1_SetPatternX: QK_Dummy_WriteMem 0x1 to 0xdf32 success"));
  EXPECT_TRUE(Logged("Ft1 Polling Pattern value is 0x81"));
  EXPECT_TRUE(Logged("Check Ft1 Pattern 1 PASS, and Elapsed 000.200 s"));
  EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kPlain, "Check Ft1 Pattern 1 Pass\n"));
}

// Never acknowledged: max(time-out, 100) / 100 reads, a negative time-out
// counting as 0, then the loop types the failure n + 3.
TEST_F(QuorinPatterns, AnUnacknowledgedPatternIsReadAsOftenAsItsTimeOutAllowsThenTyped) {
  struct Case {
    int timeoutMs;
    int reads;
  };
  // The division is whole: 1000 / 100 gives 10 reads and 250 / 100 gives 2. Both 50 and -5 are
  // raised to 100 first, so even they get one read.
  const Case cases[] = {{1000, 10}, {250, 2}, {50, 1}, {-5, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeoutMs);
    // The address range of this fault holds pattern numbers: [5, 5] withholds the acknowledgement
    // from pattern 5 alone. Pattern 6 could still pass, so its absence from the log shows that the
    // loop stopped.
    ASSERT_NO_FATAL_FAILURE(Make(Fault("dut", "pd.ack", "mode = \"never\"\naddr = [5, 5]")));
    m_settings.Set(&CUserIni::m_iFT2PollingPatternTimeout, c.timeoutMs);
    EXPECT_EQ(Loop(0x0060), 0);
    EXPECT_EQ(PollReads(), c.reads);
    EXPECT_EQ(m_flow->m_nErrType, 8);
    EXPECT_EQ(m_flow->m_Counts[kiv::ft2::PatternCounter(5)], 1);
    // Each read accounts for 0.1 s, so 10 reads print as "001.000" and 2 as "000.200"; the width
    // of 7 includes the point and the three decimals.
    EXPECT_TRUE(Logged(kiv::StrFormat("Check Ft1 Pattern 5 Fail, and Elapsed %07.3f s", 0.1 * c.reads)));
    EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, "Check Ft1 Pattern 5 Fail\n"));
    EXPECT_FALSE(Logged("Begin to Check Ft1 Pattern 6")) << "later patterns do not run";
  }
}

TEST_F(QuorinPatterns, ThePatternRegistersFailuresNameTheirStep) {
  struct Case {
    const char* name;
    std::string fault;
    int result;
    std::vector<std::string> lines;
    int reads;
  };
  // Setting a pattern reads the register, then writes it, and the wait reads it again. With count
  // = 1 the fault hits the setter's own read, so nothing is polled. With skip = 1 that read passes
  // and the first read of the wait fails instead; the second then finds 0x85, which makes two
  // reads and a pass.
  const Case cases[] = {
      {"the register not read", Fault("bb", "QvDummy_ReadMem", "mode = \"fail\"\naddr = [0xDF32, 0xDF32]\ncount = 1"), 0,
       {"MP_Ft1_SetPatternX Fail: QK_Dummy_ReadMem from 0xdf32 fail", "Ft1 Check Pattern 5 Fail: Set Pattern number fail"},
       0},
      {"the register not written", Fault("bb", "QvDummy_WriteMem", "mode = \"fail\"\naddr = [0xDF32, 0xDF32]"), 0,
       {"MP_Ft1_SetPatternX Fail: QK_Dummy_WriteMem 0x5 to 0xdf32 fail",
        "Ft1 Check Pattern 5 Fail: Set Pattern number fail"},
       0},
      {"a failed read in the wait counts as a try",
       Fault("bb", "QvDummy_ReadMem", "mode = \"fail\"\naddr = [0xDF32, 0xDF32]\nskip = 1\ncount = 1"), 1,
       {"Ft1 Polling Pattern value Fail: QK_Dummy_ReadMem from 0xdf32 fail", "Ft1 Polling Pattern value is 0x85"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make(c.fault));
    EXPECT_EQ(Loop(0x0020), c.result) << Log();
    for (const std::string& line : c.lines) EXPECT_TRUE(Logged(line)) << line << "\n" << Log();
    EXPECT_EQ(PollReads(), c.reads);
  }
}

TEST_F(QuorinPatterns, SetPatternWritesTheLowNibbleOrSixteenAsTheWholeByte) {
  ASSERT_EQ(m_flow->MP_Ft1_SetPatternX(CFt2_Quorin::kPatternNumAddr, 3), 1);
  // This value has to be in place for the next step: the high nibble 0x8 of 0x83 is what the
  // following write must keep.
  ASSERT_EQ(PatternRegister(), 0x83);
  // Only the low nibble of 0x1F is used: 0x0F joined to the 0x80 already in the register gives
  // 0x8F. The 16 below is the exception, as its low nibble is 0; it is written whole as 0x10 and
  // the old high nibble is dropped.
  EXPECT_EQ(m_flow->MP_Ft1_SetPatternX(CFt2_Quorin::kPatternNumAddr, 0x1F), 1);
  EXPECT_TRUE(Logged("In MP_Ft1_SetPatternX: QK_Dummy_WriteMem 0x8f to 0xdf32 success")) << Log();
  EXPECT_EQ(m_flow->MP_Ft1_SetPatternX(CFt2_Quorin::kPatternNumAddr, 16), 1);
  EXPECT_TRUE(Logged("In MP_Ft1_SetPatternX: QK_Dummy_WriteMem 0x10 to 0xdf32 success")) << Log();
}

// "Stop after fail" leaves pattern 1's lines as the pattern set them.
TEST_F(QuorinPatterns, AFailedPatternOnePutsItsLinesBackUnlessStopAfterFail) {
  struct Case {
    int failStop;
    Frames frames;
    bool stopLine;
  };
  // The stopped run must end with the two set-up frames, while the other goes on to the four that
  // restore the lines. Both are typed 1 + 3 = 4, so the setting changes the clean-up and not the
  // verdict.
  const Case cases[] = {
      {0, {"W 08 E7", "W 07 18", "W 0A D5", "W 09 0A", "W 08 E7", "W 07 08"}, false},
      {1, {"W 08 E7", "W 07 18"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failStop);
    ASSERT_NO_FATAL_FAILURE(Make(Fault("dut", "pd.ack", "mode = \"never\"\naddr = [1, 1]")));
    m_settings.Set(&CUserIni::m_bFt2FailStop, c.failStop);
    EXPECT_EQ(Loop(0x0002), 0);
    EXPECT_EQ(m_frames, c.frames);
    EXPECT_EQ(Logged("Ft1 Polling Pattern 1 Fail with m_bFt2FailStop"), c.stopLine);
    EXPECT_EQ(m_flow->m_nErrType, 4);
  }
}

TEST_F(QuorinPatterns, PatternFourWaitsTheRelayDelayAfterEachRelayFrame) {
  m_settings.Set(&CUserIni::m_iFT2Pattern4RelayDelay, 20);
  EXPECT_EQ(Loop(0x0010), 1) << Log();
  EXPECT_EQ(m_frames, (Frames{"W 05 ED", "W 09 28", "W 0A D5", "W 09 0A", "W 0A D5"}));
  EXPECT_TRUE(Logged("Check Ft1 Pattern 4 PASS, and Elapsed 000.100 s")) << Log();
}

// Each VMON read adds (first & 3) | second << 2; five of them are averaged.
TEST_F(QuorinPatterns, PatternsTwoAndThreeAverageTheirVmonReads) {
  // With both bytes read as 0x41, one result is (0x41 & 3) + (0x41 << 2) = 0x001 + 0x104 = 0x105.
  // Five equal results average to the same number, so the expected value needs no rounding.
  ASSERT_NO_FATAL_FAILURE(Make(Fault("bb", "QvDummy_ReadMem", "mode = \"value\"\nvalue = 0x41\naddr = [0xDA50, 0xDA50]")));
  EXPECT_EQ(Loop(0x000C), 1) << Log();
  EXPECT_EQ(m_flow->m_iVmon1V, 0x105);
  EXPECT_EQ(m_flow->m_iVmon025V, 0x105);
  EXPECT_TRUE(Logged("read from 0xDA50 return 0x41 0x41"));
  EXPECT_TRUE(Logged("m_iVmon1V = 0x105"));
  EXPECT_TRUE(Logged("m_iVmon025V = 0x105"));
  EXPECT_EQ(m_frames, (Frames{"W 06 00", "W 05 8D", "W 05 BD"}));
}

TEST_F(QuorinPatterns, AVmonReadThatFailsFailsItsPatternAfterThePoll) {
  struct Case {
    const char* name;
    int mode;
    std::string fault;
    int errType;
  };
  // With skip = 2 the first two VMON reads succeed and the third fails, so the failure falls
  // inside the series of five. Pattern 3 needs no skip, as it reads VMON before setting its
  // number.
  const Case cases[] = {
      {"pattern 2", 0x0004, Fault("bb", "QvDummy_ReadMem", "mode = \"fail\"\naddr = [0xDA50, 0xDA50]\nskip = 2"), 5},
      {"pattern 2 after a failed poll",
       0x0004, Fault("dut", "pd.ack", "mode = \"never\"\naddr = [2, 2]"), 5},
      {"pattern 3, before its number is set", 0x0008,
       Fault("bb", "QvDummy_ReadMem", "mode = \"fail\"\naddr = [0xDA50, 0xDA50]"), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make(c.fault));
    EXPECT_EQ(Loop(c.mode), 0);
    EXPECT_EQ(m_flow->m_nErrType, c.errType);
  }
  // The VMON reads of pattern 2 still run after its poll failed.
  EXPECT_NO_FATAL_FAILURE(Make(Fault("dut", "pd.ack", "mode = \"never\"\naddr = [2, 2]")));
  // The error type 5 is the same for a failed poll and a failed VMON read, so the table above
  // cannot tell them apart. These two runs use the log: first five VMON reads after a failed poll,
  // then a VMON failure after a poll that had read 0x82.
  EXPECT_EQ(Loop(0x0004), 0);
  EXPECT_EQ(CountLines("read from 0xDA50 return"), 5) << Log();
  ASSERT_NO_FATAL_FAILURE(Make(Fault("bb", "QvDummy_ReadMem", "mode = \"fail\"\naddr = [0xDA50, 0xDA50]\nskip = 2")));
  EXPECT_EQ(Loop(0x0004), 0);
  EXPECT_TRUE(Logged("Ft1 Check Pattern 2 Fail: Read VMON from BillBoard fail")) << Log();
  EXPECT_TRUE(Logged("Ft1 Polling Pattern value is 0x82")) << "the poll had passed";
}

TEST_F(QuorinPatterns, PatternsSevenToTenSetTheSupplyLevelBeforeTheirNumber) {
  struct Case {
    int pattern;
    const char* low;
    const char* high;
  };
  // Registers 0x21 and 0x22 take the low and high byte of one level. Pattern 7 sends 0xC2 and
  // 0x06, which is 0x06C2 or 1730; pattern 10 sends 0x08 and 0x02, which is 0x0208 or 520.
  const Case cases[] = {{7, "W 21 C2", "W 22 06"}, {8, "W 21 FC", "W 22 03"}, {9, "W 21 CE", "W 22 04"},
                        {10, "W 21 08", "W 22 02"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    ASSERT_NO_FATAL_FAILURE(Make());
    EXPECT_EQ(Loop(1 << c.pattern), 1) << Log();
    // The order matters here: the relay frame comes first, then both bytes of the level, and only
    // then the two writes to register 0x20, each followed by a query of that register.
    EXPECT_EQ(m_frames, (Frames{"W 05 F5", c.low, c.high, "W 20 01", "Q 20", "W 20 03", "Q 20"}));
    EXPECT_TRUE(Logged(kiv::StrFormat("MP Ft1 CheckPattern%d: polling step 2 value is 0x0", c.pattern)));
    EXPECT_EQ(PatternRegister(), 0x80 | c.pattern);
  }
}

// A set-up frame the fixture does not take fails its pattern before the
// pattern register is set, so no acknowledgement is polled.
TEST_F(QuorinPatterns, ASetUpFrameTheFixtureRefusesFailsThePatternBeforeItsNumber) {
  struct Case {
    const char* name;
    int pattern;
    int reg;  // the register of the refused frame
    Frames frames;
  };
  // A refused frame is still recorded, so each list ends with the frame that failed. Pattern 1 is
  // refused at its second frame and pattern 8 at its first, after which no level bytes may follow.
  const Case cases[] = {
      {"a line of pattern 1", 1, 0x07, {"W 08 E7", "W 07 18"}},
      {"the supply's relay", 8, 0x05, {"W 05 F5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(
        Make(Fault("*", "fixture.write", kiv::StrFormat("mode = \"fail\"\naddr = [%d, %d]", c.reg, c.reg))));
    EXPECT_EQ(Loop(1 << c.pattern), 0);
    // Pattern 1's lines are put back after its failure.
    ASSERT_GE(m_frames.size(), c.frames.size());
    // Only the start of the list is compared, since pattern 1 adds its restoring frames after the
    // failure. The size assertion before it keeps the end iterator inside the vector.
    EXPECT_EQ(Frames(m_frames.begin(), m_frames.begin() + static_cast<long>(c.frames.size())), c.frames);
    EXPECT_FALSE(Logged(kiv::StrFormat("In MP_Ft1_SetPatternX Set Pattern(%d)", c.pattern)));
    EXPECT_EQ(PatternRegister(), 0x00);
    EXPECT_EQ(PollReads(), 0);
    EXPECT_EQ(m_flow->m_nErrType, c.pattern + 3);
    EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, kiv::StrFormat("Check Ft1 Pattern %d Fail\n", c.pattern)));
  }
}

TEST_F(QuorinPatterns, PatternSixChecksTheSmbusAndReleasesItAt0xD4) {
  struct Case {
    const char* name;
    std::string fault;
    int result;
    const char* line;
  };
  const Case cases[] = {
      {"enabled", "", 1, "Ft1 Check Pattern 6 PASS: Check SMBus PASS"},
      {"not enabled", Fault("hub", "QvHub_SmbusVdCmdEnable2", "mode = \"fail\""), 0,
       "Ft1 Check Pattern 6 fail: Check SMBus Fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make(c.fault));
    EXPECT_EQ(Loop(0x0040), c.result) << Log();
    EXPECT_TRUE(Logged("Current SMbus Slave Addr is 0xd4"));
    EXPECT_TRUE(Logged(c.line)) << Log();
    // The same four frames are expected in both cases, so the lines go back whether or not the
    // SMBus could be enabled.
    EXPECT_EQ(m_frames, (Frames{"W 0A D7", "W 09 00", "W 07 18", "W 08 E7"}));
  }
}

// Pattern 6 with "Stop after fail" returns at its failed poll with the lines
// as they were; without it the lines go back but the SMBus is not checked.
TEST_F(QuorinPatterns, AFailedPatternSixSkipsTheSmbusCheck) {
  for (int failStop : {0, 1}) {
    SCOPED_TRACE(failStop);
    ASSERT_NO_FATAL_FAILURE(Make(Fault("dut", "pd.ack", "mode = \"never\"\naddr = [6, 6]")));
    m_settings.Set(&CUserIni::m_bFt2FailStop, failStop);
    EXPECT_EQ(Loop(0x0040), 0);
    // Pattern 6 sends no frame before its poll. A stopped run therefore has none at all, and the
    // four of the other run are the ones that put the lines back.
    EXPECT_EQ(m_frames.size(), failStop != 0 ? 0u : 4u);
    EXPECT_EQ(Logged("Ft1 Polling Pattern 6 Fail with m_bFt2FailStop"), failStop != 0);
    EXPECT_FALSE(Logged("Current SMbus Slave Addr is 0xd4"));
  }
}

// Pattern 10 dumps the BMC thresholds whatever its poll gave, into a data-log
// record of its own when pattern 3 began none.
TEST_F(QuorinPatterns, PatternTenDumpsTheBmcReceiverWhenAsked) {
  for (bool acknowledged : {true, false}) {
    SCOPED_TRACE(acknowledged);
    // The nibbles of 0x12 differ, so the log can show which one reaches which threshold: the two
    // SNK values come out as 1 and the two SRC values as 2. For the unacknowledged case the second
    // fault is appended to the first, so both act in one run.
    ASSERT_NO_FATAL_FAILURE(
        Make(Fault("dut", "QvHub_SmbusReadPhy", "mode = \"value\"\nvalue = 0x12\naddr = [0x0174, 0x0174]") +
             (acknowledged ? "" : Fault("dut", "pd.ack", "mode = \"never\"\naddr = [10, 10]"))));
    m_settings.Set(&CUserIni::m_bFT2DumpADC, 1);
    EXPECT_EQ(Loop(0x0400), acknowledged ? 1 : 0);
    EXPECT_TRUE(Logged("Dump BMC RX"));
    EXPECT_TRUE(Logged("MP_Ft2_DumpBMCRX VL_SNK=0x1, VH_SNK=0x1, VL_SRC=0x2, VH_SRC=0x2")) << Log();
    EXPECT_TRUE(Logged("Dump BMC RX Finished"));
    EXPECT_NE(DataLog().find("0x1, 0x1, 0x2, 0x2, "), std::string::npos) << DataLog();
  }
  // The dump is not switched on again for this flow, so the run depends on the fixture's
  // Settings(), which holds m_bFT2DumpADC at 0.
  ASSERT_NO_FATAL_FAILURE(Make());
  EXPECT_EQ(Loop(0x0400), 1);
  EXPECT_FALSE(Logged("Dump BMC RX")) << "not without \"Dump ADC\"";
}

TEST_F(QuorinPatterns, PatternFifteenCalibratesWritesTheTrimsBackAndReleasesItsRelay) {
  EXPECT_EQ(Loop(0x8000), 1) << Log();
  EXPECT_EQ(m_frames.front(), "W 05 F5");
  EXPECT_EQ(m_frames.back(), "W 05 FF");
  const int regs[] = {0x0109, 0x010A, 0x010B, 0x010C};
  // The index ties each calibrated value to its trim register, entry 0 to 0x0109 up to entry 3 to
  // 0x010C. The register is read back as well, so a log line without a real write would not be
  // enough.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(Logged(kiv::StrFormat("Ft1 Check Pattern 15: Qk_SmBus_WritePhy value(0x%x) to addr(0x%x) Pass",
                                      m_flow->m_wCCDetValue[i], regs[i])));
    EXPECT_EQ(PdPhy(regs[i]), m_flow->m_wCCDetValue[i]);
  }
  BYTE control = 0;
  ASSERT_TRUE(m_flow->Pd().ReadMem(0xDF3C, &control, 1));
  // Only bit 0x10 is looked at, so the test makes no claim about the other bits of the control
  // byte.
  EXPECT_EQ(control & 0x10, 0x10);
  EXPECT_EQ(PatternRegister(), 0x8F);
}

TEST_F(QuorinPatterns, PatternFifteenStopsAtTheFirstWriteBackThatFails) {
  struct Case {
    const char* name;
    std::string fault;
    const char* line;
  };
  // The control byte is read and then written with 0x10 set, and each case breaks one half of that
  // sequence. The write case still logs the value it tried, 0x10.
  const Case cases[] = {
      {"the control byte not read", Fault("dut", "QvHub_SmbusReadMemory", "mode = \"fail\"\naddr = [0xDF3C, 0xDF3C]"),
       "Ft1 Check Pattern 15 fail: Qk_SmBus_ReadMem from 0xDF3C fail"},
      {"the control byte not written", Fault("dut", "QvHub_SmbusWriteMemory", "mode = \"fail\"\naddr = [0xDF3C, 0xDF3C]"),
       "Ft1 Check Pattern 15 fail: Qk_SmBus_WriteMem value(0x10) to 0xDF3C fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make(c.fault));
    EXPECT_EQ(Loop(0x8000), 0);
    EXPECT_TRUE(Logged(c.line)) << Log();
    EXPECT_EQ(PollReads(), 0) << "no poll after a failed write-back";
    // Type 15 + 3 = 18 is the usual pattern failure type, although the pattern never reached its
    // poll.
    EXPECT_EQ(m_flow->m_nErrType, 18);
    EXPECT_NE(m_frames.back(), "W 05 FF");
  }
}

}  // namespace
}  // namespace quorin_test

namespace quorin_test {
namespace {

// The process's hub library, with the vendor-command switches noted.
class VendorSwitches : public kiv::ft2::HubLink {
 public:
  std::vector<std::string> calls;
  // Notes the switch and the address before passing the call on unchanged, so the pattern still
  // gets the base class's result. An entry reads like "1 D6": on or off in decimal, then the
  // address as two hex digits.
  BOOL QK_SmbusVdCmdEnable2(DWORD h, WORD on, BYTE slave) override {
    calls.push_back(kiv::StrFormat("%u %02X", on, slave));
    return HubLink::QK_SmbusVdCmdEnable2(h, on, slave);
  }
};

// The chip's vendor commands go on at "Slave Addr" and off at 0xD4, as the
// chip has always been released.
TEST_F(QuorinPatterns, PatternSixEnablesAtTheSlaveAddressAndDisablesAt0xD4) {
  // The address has to be set before Make(), because the flow takes it when it is built. The
  // bench's chip is moved to 0xD6 in the same step so that it answers there.
  m_slaveAddr = 0xD6;
  ASSERT_NO_FATAL_FAILURE(Make("[[pd]]\nname = \"dut\"\nslave = 0xD6\n"));
  ASSERT_EQ(m_flow->m_bySlaveAddr, 0xD6);
  VendorSwitches hub;
  m_flow->UseLinks(nullptr, &hub, nullptr);
  // EXPECT rather than ASSERT lets the test carry on after a failure and reach the call that
  // unhooks the hub. The hub is a local object and the flow is a fixture member, so the flow must
  // not keep a pointer to it.
  EXPECT_EQ(Loop(0x0040), 1) << Log();
  m_flow->UseLinks(nullptr, nullptr, nullptr);
  EXPECT_EQ(hub.calls, (std::vector<std::string>{"1 D6", "0 D4"}));
  EXPECT_TRUE(Logged("Current SMbus Slave Addr is 0xd6"));
}

}  // namespace
}  // namespace quorin_test
