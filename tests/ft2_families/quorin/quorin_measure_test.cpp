// The Quorin measuring steps on the quorin bench: IC information, the MCM
// flash ID through the hub's I2C mailbox, the 10G mux check (the family's six
// patterns and QuorinF's two), the Aux and HighSpeed mux checks with their
// card readers, the port helpers and the BMC dump. The current tests are
// tested with Tarvo's in ../pd/pd_steps_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorin_step_fixture.h"

namespace quorin_test {
namespace {

using Frames = std::vector<std::string>;

using QuorinMeasure = QuorinStep;

// Builds a bench table for the chip called dut. The keys are pasted in as they come, so every key
// line passed in must bring its own newline.
std::string Pd(const std::string& keys) { return "[[pd]]\nname = \"dut\"\n" + keys; }

// Runs the IC information check against a bench whose chip answers differ by row. The preset chip
// reports Status[7] = 0x6, Status[2] = 0x0 and PID 0xa9e1, which suits QuorinA; the other rows
// change either the chip, through Pd, or the three settings.
TEST_F(QuorinMeasure, TheIcInformationMustMatchPackageVersionAndPid) {
  struct Case {
    const char* name;
    // Bench text added to the preset for this row; an empty string leaves the preset chip as it
    // is.
    std::string extra;
    const char* package;
    const char* version;
    const char* pid;
    int result;
    // The line the log must hold, or nullptr for a passing row, which must leave no "Fail" in the
    // log at all.
    const char* line;
  };
  // A version letter stands for a number counted from a = 0, so b wants Status[2] = 1 and f wants
  // 5. The package is a test of bits in Status[7]: QuorinD version b wants bits 0 and 1, so 0x2
  // fails for want of bit 0. With QuorinE set on the preset chip both package and PID are wrong,
  // and it is the package that gets reported.
  const Case cases[] = {
      {"QuorinA in any letter case", "", "quorina", "A", "QUORINA", 1, nullptr},
      {"QuorinE's chip", Pd("package = 0x05\npid = 0xD7F5\n"), "QuorinE", "a", "QuorinE", 1, nullptr},
      {"QuorinE's lines name QuorinF", "", "QuorinE", "a", "QuorinE", 0,
       "Check IC Info Fail: Status[7] is 0x6, not Match to QuorinF"},
      {"QuorinC's flag is set, its PID is not", "", "QuorinC", "a", "QuorinC", 0,
       "Check IC Info Fail: PID is 0xa9e1, not Match to QuorinC"},
      {"QuorinE's PID", Pd("package = 0x05\n"), "QuorinE", "a", "QuorinE", 0,
       "Check IC Info Fail: PID is 0xa9e1, not Match to QuorinF"},
      {"QuorinD version a tests no flag", Pd("package = 0x00\n"), "QuorinD", "a", "QuorinA", 1, nullptr},
      {"QuorinD version b needs bits 0 and 1", Pd("package = 0x02\nsilicon = 0x01\n"), "QuorinD", "b", "QuorinA", 0,
       "Check IC Info Fail: Status[7] is 0x2, not Match to QuorinD"},
      {"QuorinD version a still needs byte 2 = 0", Pd("package = 0x00\nsilicon = 0x01\n"), "QuorinD", "a", "QuorinA", 0,
       "Check IC Info Fail: Status[2] is 0x1, not Match to Version A"},
      {"version f on 5", Pd("silicon = 0x05\n"), "QuorinA", "f", "QuorinA", 1, nullptr},
      {"another version", "", "QuorinA", "b", "QuorinA", 0,
       "Check IC Info Fail: Status[2] is 0x0, not Match to Version B"},
      {"no such version", "", "QuorinA", "g", "QuorinA", 0, "Check IC Info Fail: not Support Version(g)"},
      {"no such package", "", "TarvoA", "a", "QuorinA", 0, "Check IC Info Fail: not Support package(TarvoA)"},
      {"no such PID", "", "QuorinA", "a", "0xa9e1", 0, "Check IC Info Fail: not Support PID(0xa9e1)"},
      {"no status", Fault("bb", "QvDummy_GetICStatus", "mode = \"fail\""), "QuorinA", "a", "QuorinA", 0,
       "Check IC Info Fail: Get IC Status Fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fatal assertion inside a helper returns from the helper alone. The wrapper ends the test
    // as well, so no row runs on a bench that was not fully built.
    ASSERT_NO_FATAL_FAILURE(Make(c.extra));
    m_settings.Set(&CUserIni::m_strFT2ICPackage, std::string(c.package));
    m_settings.Set(&CUserIni::m_strFT2ICVersion, std::string(c.version));
    m_settings.Set(&CUserIni::m_strFT2ICPid, std::string(c.pid));
    EXPECT_EQ(m_flow->MP_Ft2_CheckICInfo(), c.result) << Log();
    if (c.line != nullptr) {
      EXPECT_TRUE(Logged(c.line)) << Log();
    } else {
      EXPECT_EQ(Log().find("Fail"), std::string::npos) << Log();
    }
  }
}

// Reads the flash ID through the mailbox and compares it with both settings. A wrong ID and a
// failed read both return 0, and the logged line tells them apart.
TEST_F(QuorinMeasure, TheMcmFlashIdComesThroughTheMailboxAndMustMatchBothSettings) {
  struct Case {
    const char* name;
    std::string extra;
    // An int and not a byte, because one row sets 0x1C2. Its low byte is 0xC2, just what the flash
    // answers, so a comparison cut down to a byte would wrongly pass.
    int vid;
    int pid;
    int result;
    const char* line;
  };
  const Case cases[] = {
      {"the preset's flash", "", 0xC2, 0x15, 1, "Check MCM Flash ID: read is 0xc2 0x15, For check is 0xc2 0x15"},
      {"another product", "", 0xC2, 0x16, 0, "Check MCM Flash ID Fail: Invalid Flash ID 0xc2  0x15"},
      {"a VID past a byte never matches", "", 0x1C2, 0x15, 0, "Check MCM Flash ID Fail: Invalid Flash ID 0xc2  0x15"},
      {"the mailbox never done", Fault("hub", "mailbox", "mode = \"never\""), 0xC2, 0x15, 0,
       "Check MCM Flash ID Fail: Get Flash ID failed"},
      {"the reply not read", Fault("hub", "QvHub_CtlPipeIn", "mode = \"fail\""), 0xC2, 0x15, 0,
       "Check MCM Flash ID Fail: Get Flash ID failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make(c.extra));
    m_settings.Set(&CUserIni::m_iFT2MCMFlashVID, c.vid);
    m_settings.Set(&CUserIni::m_iFT2MCMFlashPID, c.pid);
    EXPECT_EQ(m_flow->MP_Ft2_CheckMCMFlashID(), c.result) << Log();
    EXPECT_TRUE(Logged(c.line)) << Log();
    // The same six frames are expected in the failing rows too, since the fixture is set up before
    // the ID is read. QuorinStop's McmFlashId point waits for the first of them, 0x06 = 0xBF, so a
    // change here moves that stop as well.
    EXPECT_EQ(m_frames, (Frames{"W 06 BF", "W 05 BF", "W 0A D0", "W 09 04", "W 08 E7", "W 07 08"}));
    // The elapsed line is due on failure too. A count of 1 in each row also relies on Make
    // starting a fresh log.
    EXPECT_EQ(CountLines("Check MCM Flash ID Elapsed"), 1);
  }
  // A failed read is never judged on what the buffer held.
  EXPECT_FALSE(Logged("Check MCM Flash ID: read is 0x0 0x0"));
}

// ---- the 10G mux ----

TEST_F(QuorinMeasure, TheFamilysTenGCheckRunsSixPatternsAndClearsTheRoute) {
  EXPECT_EQ(m_flow->MP_Ft2_Check10GMux(), 1) << Log();
  // The command byte of each of the six patterns, in the order they run. The fault rows of the
  // next test count on this order when they skip earlier commands.
  const std::vector<std::string> commands = {"0x81", "0x82", "0x82", "0x81", "0x82", "0x81"};
  std::vector<std::string> written;
  for (const std::string& line : Lines()) {
    const size_t at = line.find("Check 10G Mux: QK_WriteMem ");
    // The searched text is 27 characters long, so the four characters after it are the command,
    // such as 0x81.
    if (at != std::string::npos) written.push_back(line.substr(at + 27, 4));
  }
  EXPECT_EQ(written, commands);
  EXPECT_TRUE(Logged("Check 10G Mux Invert USB DSP1: SmBus_WritePhy 0x4100 to addr(0x162) Success"));
  EXPECT_TRUE(Logged("Check 10G Mux Invert DP DSP2: SmBus_WritePhy 0xa80 to addr(0x161) Success"));
  // The patterns wrote values such as 0x4100 to 0x0162, so zero here shows that the route was
  // cleared afterwards. The clearing leaves 0x0163 alone, which still holds 0x0003.
  EXPECT_EQ(PdPhy(0x0162), 0x0000);
  EXPECT_EQ(PdPhy(0x0163), 0x0003);
  EXPECT_EQ(CountLines("Check 10G MUX Elapsed"), 1);
}

// Breaks the series at different points by letting a number of accesses through before the fault
// acts. With skip = 1 on 0x0161 the second pattern fails. With skip = 2 on command 0x81, sent
// first, fourth and sixth, the last pattern is hit. With skip = 6 on 0x0162 the six patterns pass
// and the seventh write, the clearing, fails and takes the whole check with it.
TEST_F(QuorinMeasure, ATenGFailureEndsTheSeriesAndTheRouteIsStillCleared) {
  struct Case {
    const char* name;
    std::string fault;
    int result;
    // Lines the log must hold. An empty list with result 0 says that the log must show no failure
    // line at all; with result 1 it asks for nothing more than the result.
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a pattern's word not written",
       Fault("dut", "QvHub_SmbusWritePhy", "mode = \"fail\"\naddr = [0x0161, 0x0161]\nskip = 1\ncount = 1"), 0,
       {"Check 10G Mux Positive USB DSP2 Fail: SmBus_WritePhy 0x980 to addr(0x161) Fail",
        "Check 10G Mux Fail: Positive USB DSP2 fail"}},
      {"Invert USB DSP1 reads its words back",
       Fault("dut", "QvHub_SmbusReadPhy", "mode = \"value\"\nvalue = 0\naddr = [0x0161, 0x0161]"), 0,
       {"Check 10G Mux Invert USB DSP1 Fail: SmBus_WritePhy 0x25 to addr(0x161) Fail (read 0)",
        "Check 10G Mux Fail: Invert USB DSP1 fail"}},
      {"a fail bit of the mask", Fault("hub", "mux.10g", "mode = \"value\"\nvalue = 2\naddr = [0x82, 0x82]"), 0, {}},
      {"the last pattern judges the done bit alone",
       Fault("hub", "mux.10g", "mode = \"value\"\nvalue = 0x1F\naddr = [0x81, 0x81]\nskip = 2"), 1, {}},
      {"never done", Fault("hub", "mux.10g", "mode = \"never\"\naddr = [0x81, 0x81]"), 0,
       {"Check 10G Mux Fail: Polling result Timeout"}},
      {"the command not written", Fault("hub", "QvHub_WriteMem", "mode = \"fail\"\naddr = [0xDF45, 0xDF45]"), 0,
       {"Check 10G Mux Fail: QK_WriteMem 0x81 to addr(0xdf45) Fail"}},
      {"the route not cleared",
       Fault("dut", "QvHub_SmbusWritePhy", "mode = \"fail\"\naddr = [0x0162, 0x0162]\nskip = 6"), 0,
       {"Check 10G MUX Fail: SmBus_WritePhy 0x0000 to addr(0x0162) Fail"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make(c.fault));
    EXPECT_EQ(m_flow->MP_Ft2_Check10GMux(), c.result) << Log();
    for (const std::string& line : c.lines) EXPECT_TRUE(Logged(line)) << line << "\n" << Log();
    if (c.lines.empty() && c.result == 0) {
      EXPECT_EQ(CountLines("Fail"), 0) << "a failing result has no line of its own\n" << Log();
    }
    // The time is logged once however the series ends, even when the first command could not be
    // written.
    EXPECT_EQ(CountLines("Check 10G MUX Elapsed"), 1);
  }
}

// With "Stop after fail" the family keeps the route for a look; QuorinF
// clears it whatever the setting, after only its two USB patterns.
TEST_F(QuorinMeasure, StopAfterFailKeepsTheFamilysRouteButNotQuorinFs) {
  struct Case {
    const char* name;
    Model model;
    std::string fault;
    int result;
    // What 0x0162 must hold after the check: 0x0410 is a route left standing, 0 a cleared one.
    int route;
    int patterns;
  };
  const Case cases[] = {
      {"the family after a pass", Model::kQuorinA, "", 1, 0x0410, 6},
      {"QuorinF after a pass", Model::kQuorinF, "", 1, 0x0000, 2},
      {"QuorinF's second pattern failing", Model::kQuorinF,
       Fault("hub", "mux.10g", "mode = \"value\"\nvalue = 2\naddr = [0x82, 0x82]"), 0, 0x0000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make(c.fault, true, c.model));
    m_settings.Set(&CUserIni::m_bFt2FailStop, 1);
    EXPECT_EQ(m_flow->MP_Ft2_Check10GMux(), c.result) << Log();
    EXPECT_EQ(PdPhy(0x0162), c.route);
    // One command is written per pattern, so counting these lines counts the patterns run.
    // QuorinF's failing row still gives 2, because its second pattern fails on the result, after
    // its command went out.
    EXPECT_EQ(CountLines("Check 10G Mux: QK_WriteMem"), c.patterns);
  }
}

// The fault has count = 1 and so spoils a single write. The second pattern would find a working
// chip, which means that its missing lines can come only from being skipped.
TEST_F(QuorinMeasure, QuorinFsFirstPatternFailingSkipsTheSecond) {
  ASSERT_NO_FATAL_FAILURE(
      Make(Fault("dut", "QvHub_SmbusWritePhy", "mode = \"fail\"\naddr = [0x0163, 0x0163]\ncount = 1"), true,
           Model::kQuorinF));
  EXPECT_EQ(m_flow->MP_Ft2_Check10GMux(), 0);
  EXPECT_TRUE(Logged("Check 10G Mux Fail: Invert USB DSP1 fail")) << Log();
  EXPECT_EQ(CountLines("Positive USB DSP2"), 0);
  EXPECT_EQ(PdPhy(0x0162), 0x0000);
}

// ---- the port muxes ----

TEST_F(QuorinMeasure, TheAuxMuxFindsItsReaderOnBothPlugsAndDisconnects) {
  // The reader is searched for once per plug direction, hence two successes below. The last step
  // disconnects the mux, which leaves 0x0170 at zero, and the check sends the fixture no frames.
  EXPECT_EQ(m_flow->MP_Ft2_CheckAuxMux(), 1) << Log();
  for (const char* line : {"Check Aux Mux: Positive plug Test Pass", "Check Aux Mux: Reverse plug Test Pass",
                           "Check Aux Mux: Disconnect AUX MUX Pass", "MP_Ft2_FindSpecChild Success"}) {
    EXPECT_TRUE(Logged(line)) << line << "\n" << Log();
  }
  EXPECT_EQ(CountLines("MP_Ft2_FindSpecChild Success"), 2);
  EXPECT_EQ(PdPhy(0x0170), 0x0000);
  EXPECT_EQ(CountLines("Check Aux Mux Elapsed"), 1);
  EXPECT_TRUE(m_frames.empty());
}

TEST_F(QuorinMeasure, AnAuxMuxFailureEndsTheCheckWithItsLine) {
  struct Case {
    const char* name;
    std::string fault;
    // Value for the "AUX FS" setting. The first two rows share one full-speed reader and differ in
    // this flag alone: with it the reader is accepted, without it the search for speed 2 times out
    // after 1000 ms.
    bool auxFs;
    int result;
    std::vector<std::string> lines;
    // Whether the elapsed line is due. It is missing in one row, where the first write to 0xDF70
    // fails and the check returns before its timed part.
    bool elapsed;
  };
  // Skips choose the moment here as well. For the reader, skip = 1 lets the positive plug attach
  // and fails the reverse one. For 0x0170, skip = 3 lets three route writes through and fails the
  // fourth, the final disconnect.
  const Case cases[] = {
      {"a full-speed reader with \"AUX FS\"", Fault("aux_reader", "reader.attach", "mode = \"value\"\nvalue = 1"), true,
       1, {}, true},
      {"a full-speed reader", Fault("aux_reader", "reader.attach", "mode = \"value\"\nvalue = 1"), false, 0,
       {"MP_Ft2_FindSpecChild Fail: Find port(4) with speed(2) Timeout(1000(ms))",
        "Check Aux Mux Fail: Positive plug Test polling device is not HighSpeed"},
       true},
      {"no reader comes", Fault("aux_reader", "reader.attach", "mode = \"never\""), false, 0,
       {"Polling DSP Connected result Timeout", "Check Aux Mux Fail: Positive plug Test polling device connected Fail"},
       true},
      {"the reader stays", Fault("aux_reader", "reader.detach", "mode = \"never\""), false, 0,
       {"Check Aux HS Mux Fail: Polling disconnected result Timeout",
        "Check Aux Mux Fail: Positive plug Test polling device disconnected Fail"},
       true},
      {"no reverse reader", Fault("aux_reader", "reader.attach", "mode = \"never\"\nskip = 1"), false, 0,
       {"Check Aux Mux Fail: Positive plug Test polling device connected Fail"}, true},
      {"the port not turned off", Fault("hub", "QvHub_WriteMem", "mode = \"fail\"\naddr = [0xDF70, 0xDF70]\ncount = 1"),
       false, 0, {"Check Aux Mux Fail: QK_WriteMem 0x0 to 0xdf70 Fail"}, false},
      {"the port not prepared", Fault("hub", "QvHub_WriteMem", "mode = \"fail\"\naddr = [0xDF40, 0xDF40]"), false, 0,
       {"Check Aux HS Mux Fail: QK_WriteMem 0xff to 0xdf40 Fail", "Check Aux Mux Fail: prepare control port power fail"},
       true},
      {"the status not read", Fault("hub", "QvHub_ReadMem", "mode = \"fail\"\naddr = [0x8406, 0x8406]"), false, 0,
       {"Polling DSP Connected Fail: QK_ReadMem from addr(0x8406) Fail"}, true},
      {"the route not written", Fault("dut", "QvHub_SmbusWritePhy", "mode = \"fail\"\naddr = [0x0170, 0x0170]"), false,
       0, {"Check Aux Mux Fail: SmBus_WritePhy 0x800 to addr(0x170) Fail"}, true},
      {"the last route not cleared",
       Fault("dut", "QvHub_SmbusWritePhy", "mode = \"fail\"\naddr = [0x0170, 0x0170]\nskip = 3"), false, 0,
       {"Check Aux Mux Fail: Disconnect AUX MUX Fail"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make(c.fault));
    // Written in both directions, so that no row depends on the value an earlier row left.
    m_settings.Set(&CUserIni::m_bFT2AUXFS, c.auxFs ? 1 : 0);
    EXPECT_EQ(m_flow->MP_Ft2_CheckAuxMux(), c.result) << Log();
    for (const std::string& line : c.lines) EXPECT_TRUE(Logged(line)) << line << "\n" << Log();
    EXPECT_EQ(CountLines("Check Aux Mux Elapsed"), c.elapsed ? 1 : 0);
  }
}

// Unlike the Aux check, this one sends fixture frames and does not undo its route: 0x000B still
// holds 0x0C08 at the end. QuorinStop's HighSpeedMux point triggers on the frame 0x0A = 0xDE, so
// the two must change together.
TEST_F(QuorinMeasure, TheHighSpeedMuxRoutesPortThreeAndLeavesItRouted) {
  EXPECT_EQ(m_flow->MP_Ft2_CheckHSMux(), 1) << Log();
  EXPECT_EQ(m_frames, (Frames{"W 0A DE", "W 09 01"}));
  EXPECT_TRUE(Logged("Check HS Mux: SmBus_WritePhy 0x0 to addr(0x13b) Success"));
  EXPECT_TRUE(Logged("Check HS Mux: SmBus_WritePhy 0xc08 to addr(0xb) Success"));
  EXPECT_EQ(PdPhy(0x000B), 0x0C08);
  EXPECT_EQ(CountLines("Check HS Mux Elapsed"), 1);
}

// All rows fail, so the table needs no result column; the line alone tells which step gave up.
TEST_F(QuorinMeasure, AHighSpeedMuxFailureEndsTheCheckWithItsLine) {
  struct Case {
    const char* name;
    std::string fault;
    const char* line;
  };
  const Case cases[] = {
      {"no reader comes", Fault("hs_reader", "reader.attach", "mode = \"never\""),
       "Check HS Mux Fail: Positive plug Test polling device connected Fail"},
      {"a full-speed reader", Fault("hs_reader", "reader.attach", "mode = \"value\"\nvalue = 1"),
       "Check HS Mux Fail: Positive plug Test polling device is not HighSpeed"},
      {"the first route word not written",
       Fault("dut", "QvHub_SmbusWritePhy", "mode = \"fail\"\naddr = [0x013B, 0x013B]"),
       "Check HS Mux Fail: SmBus_WritePhy 0x0 to addr(0x13b) Fail"},
      {"the port not prepared", Fault("hub", "QvHub_WriteMem", "mode = \"fail\"\naddr = [0xDFA8, 0xDFA8]"),
       "Check HS Mux Fail: prepare control port power fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make(c.fault));
    EXPECT_EQ(m_flow->MP_Ft2_CheckHSMux(), 0);
    EXPECT_TRUE(Logged(c.line)) << Log();
    EXPECT_EQ(CountLines("Check HS Mux Elapsed"), 1);
  }
}

TEST_F(QuorinMeasure, ThePortSpeedNeedsAllItsBits) {
  struct Case {
    const char* name;
    std::string fault;
    // The speed bits asked for. All must be set in the byte read: 0x6 & 0x04 is 0x04 and passes,
    // while 0x6 & 0x0C is 0x04 again, short of 0x0C, and fails.
    BYTE bits;
    int result;
    const char* line;
  };
  const std::string speed06 = Fault("hub", "QvHub_ReadMem", "mode = \"value\"\nvalue = 6\naddr = [0x8307, 0x8307]");
  const Case cases[] = {
      {"the bit set", speed06, 0x04, 1, "Check Port Speed: QK_ReadMem from addr(0x8307) is 0x6"},
      {"one bit missing", speed06, 0x0C, 0,
       "Check Port Speed Fail: the connected device speed(0x6) is not specify Speed(0xc)"},
      {"not read", Fault("hub", "QvHub_ReadMem", "mode = \"fail\"\naddr = [0x8307, 0x8307]"), 0x04, 0,
       "Check Port Speed Fail: QK_ReadMem from addr(0x8307) Fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make(c.fault));
    EXPECT_EQ(m_flow->MP_Ft2_CheckPortSpeed(0x8307, c.bits), c.result);
    EXPECT_TRUE(Logged(c.line)) << Log();
  }
}

// A stop is no fault of the reader's: the search ends at once as found.
TEST_F(QuorinMeasure, TheCardReaderSearchEndsAtAStop) {
  m_coordinator.m_bStop = 1;
  const DWORD start = kiv::TickCount();
  EXPECT_EQ(m_flow->MP_Ft2_FindSpecChild(6, 2, 1000), 1);
  // No tick may pass, so the stop has to be seen before the first wait.
  EXPECT_EQ(kiv::TickCount() - start, 0u);
  m_coordinator.m_bStop = 0;
  // The same search without the stop runs out its 300 ms and fails. This shows that the 1 above
  // came from the stop and not from a reader on port 6.
  EXPECT_EQ(m_flow->MP_Ft2_FindSpecChild(6, 2, 300), 0);
  EXPECT_TRUE(Logged("MP_Ft2_FindSpecChild Fail: Find port(6) with speed(2) Timeout(300(ms))")) << Log();
}

TEST_F(QuorinMeasure, TheBmcDumpFailsWhenItsWordCannotBeRead) {
  ASSERT_NO_FATAL_FAILURE(Make(Fault("dut", "QvHub_SmbusReadPhy", "mode = \"fail\"\naddr = [0x0174, 0x0174]")));
  EXPECT_EQ(m_flow->MP_Ft2_DumpBMCRX(), 0);
  EXPECT_TRUE(Logged("MP_Ft2_DumpBMCRX Fail: Qk_SmBus_ReadPhy from 0x0174 fail")) << Log();
  // A failed read must leave the data log untouched, with no half-written record.
  EXPECT_TRUE(DataLog().empty());
}

}  // namespace
}  // namespace quorin_test

namespace quorin_test {
namespace {

// Whether the frames hold the script in its order (other frames between).
bool InOrder(const std::vector<std::string>& frames, const std::vector<std::string>& script) {
  // Index of the next script entry to find. Frames {A, X, B} against the script {A, B} take it
  // from 0 to 1, stay at 1 on X, then reach 2, a match.
  size_t at = 0;
  for (const std::string& f : frames) {
    // The size test comes first because frames may follow after the script is used up, and
    // script[at] would then read past its end. One frame advances by one entry at most, so an
    // entry listed twice needs two frames. An empty script matches anything.
    if (at < script.size() && f == script[at]) ++at;
  }
  return at == script.size();
}

// The PD message: the DUT off and on without its power path, the path back,
// the billboard reopened and the chip's acknowledgement, then the SMBus.
TEST_F(QuorinMeasure, ThePdMessageTestReopensTheBillboardAndWaitsForTheAcknowledgement) {
  struct Case {
    const char* name;
    std::string fault;
    int result;
    const char* line;
  };
  // In the last row skip = 1 lets the billboard attach the first time, so the fault strikes when
  // it should return after the chip was switched off and on.
  const Case cases[] = {
      {"acknowledged", "", 1, "Ft1 PD Message Test PASS: Check SMBus PASS"},
      {"no message", Fault("dut", "pd.message", "mode = \"never\""), 0,
       "Ft1 PD Message Test fail: polling ack bit fail"},
      {"the SMBus not enabled", Fault("hub", "QvHub_SmbusVdCmdEnable2", "mode = \"fail\""), 0,
       "Ft1 PD Message Test fail: Check SMBus Fail"},
      {"no billboard comes back", Fault("bb", "billboard.attach", "mode = \"never\"\nskip = 1"), 0,
       "Ft1 PD Message Test Fail: Open Bill Board device Fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make(c.fault));
    EXPECT_EQ(m_flow->MP_Ft1_PDMessageTest(), c.result) << Log();
    EXPECT_TRUE(Logged(c.line)) << Log();
    // Required in the failing rows too, because the power cycle comes before anything these faults
    // touch. QuorinStop's PdMessage point uses the first frame, 0x06 = 0xFB.
    EXPECT_TRUE(InOrder(m_frames, {"W 06 FB", "W 05 FB", "W 0A D1", "W 09 02", "W 08 E7", "W 07 08", "W 0A D3",
                                   "W 09 00", "W 0A D7", "W 09 08", "W 06 FF"}));
    // The closing SMBus frames are due only if the test got that far: when it passed, or when the
    // fault is the SMBus enable itself. The second case is recognised by "Smbus" in the fault
    // text, so a new row whose fault contains that word but strikes earlier would need another
    // condition.
    EXPECT_EQ(InOrder(m_frames, {"W 06 FF", "W 0A D2", "W 09 04"}), c.result != 0 || c.fault.find("Smbus") != std::string::npos);
  }
  // An unacknowledged message is read for its fixed 5000 ms.
  EXPECT_NO_FATAL_FAILURE(Make(Fault("dut", "pd.message", "mode = \"never\"")));
  EXPECT_EQ(m_flow->MP_Ft1_PDMessageTest(), 0);
  // 50 reads over 5000 ms are one read per 100 ms; a change to either the wait or the interval
  // shows up here.
  EXPECT_EQ(CountLines("Ft1 Polling Pattern value is"), 50);
}

}  // namespace
}  // namespace quorin_test
