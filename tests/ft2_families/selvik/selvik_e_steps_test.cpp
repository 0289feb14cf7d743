// SelvikE's steps on the selvik_e bench: the SMBus patterns, the PD message,
// IC information, the efuse, the 10G and Aux muxes, the fixture lines.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "ft2/engine/efuse_read.h"
#include "ft2_families/selvik/selvik_e_step_fixture.h"
#include "platform/trace.h"

namespace selvik_e_test {
namespace {

using Frames = std::vector<std::string>;
using kiv::LineKind;

// Builds one fault entry of the bench text, which the tests pass to Make. The keys in rest narrow
// it down: addr picks the address range, skip lets that many matching calls through first, and
// count limits how many then fail. Without count the fault stays, which the cases with ten failed
// reads need. Several keys in rest must be separated by newlines.
std::string Fails(const std::string& target, const std::string& op, const std::string& rest = "") {
  return "[[fault]]\ntarget = \"" + target + "\"\nop = \"" + op + "\"\nmode = \"fail\"\n" + rest + "\n";
}

// ---- the Ft1 patterns ----

TEST_F(SelvikEStep, EveryPatternOfTheModeRunsInOrderWithItsFramesAndItsCommand) {
  // Bit n of the mode selects pattern n. 0x8FFE has bits 1 to 11 and bit 15 set, which gives the
  // twelve numbers expected below; bits 0 and 12 to 14 are clear.
  m_settings.Set(&CUserIni::m_iFT2CheckFT1PatternMode, 0x8FFE);
  ASSERT_EQ(E().MP_Ft1_PatternLoop(), 1) << Log();
  EXPECT_EQ(Numbered("Begin to Check Ft1 Pattern "), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15}));
  EXPECT_EQ(m_frames, (Frames{"W 09 28", "W 0B 28", "W 07 50", "W 09 08", "W 0B 08", "W 09 00", "W 0B 00"}));
  // The success line carries the value read back, so 0xcf can come from pattern 15 alone: 0x40 +
  // 15 is 0x4F, and the acknowledge bit 0x80 makes it 0xCF. Pattern 1 would read back 0xC1.
  EXPECT_EQ(Count("Ft1 Polling Pattern value Success: Qk_SmbusReadMem return value is 0xcf"), 1) << Log();
  EXPECT_TRUE(Logged("Check Ft1 Pattern 15 PASS, and Elapsed 000.050 s")) << Log();
  EXPECT_TRUE(m_pane.Shown("Check Ft1 Pattern 15 Pass\n"));
  EXPECT_EQ(MemByte(0xDF32), 0xCF);  // 0x40 + 15, acknowledged
  EXPECT_EQ(m_flow->m_nErrType, 0);
}

// A bit without an operation is skipped and is no failure, so the loop returns 1 even when nothing
// ran.
TEST_F(SelvikEStep, OnlyTheModeBitsOfPatternsWithAnOperationRun) {
  struct Case {
    int mode;
    std::vector<int> run;
  };
  // 0x8002 is bits 1 and 15, and 0x0C18 is bits 3, 4, 10 and 11. Memory at 0xDF32 keeps the last
  // command written, so after 0x8002 it holds 0x4F once the acknowledge bit is masked off, and
  // after 0x7000 it still holds the start command 0x40.
  const Case cases[] = {
      {.mode = 0x7000, .run = {}},  // 12 to 14 have none
      {.mode = 0x0001, .run = {}},  // bit 0 is no pattern
      {.mode = 0x8002, .run = {1, 15}},
      {.mode = 0x0C18, .run = {3, 4, 10, 11}},
  };
  for (const Case& c : cases) {
    // Make gives this case a fresh bench and log; without it the pattern numbers of earlier cases
    // would be counted again below. A fatal failure in a helper leaves just that helper, so the
    // macro is needed to end the test as well.
    ASSERT_NO_FATAL_FAILURE(Make());
    m_settings.Set(&CUserIni::m_iFT2CheckFT1PatternMode, c.mode);
    EXPECT_EQ(E().MP_Ft1_PatternLoop(), 1) << std::hex << c.mode << Log();
    EXPECT_EQ(Numbered("Begin to Check Ft1 Pattern "), c.run) << std::hex << c.mode;
    // The start command goes out whatever the mode.
    EXPECT_EQ(MemByte(0xDF32) & 0x7F, c.run.empty() ? 0x40 : 0x40 + c.run.back()) << std::hex << c.mode;
  }
}

// The error type of a failed pattern is its number plus 3: pattern 1 gives 4 and pattern 15 gives
// 18. A failed start command belongs to no pattern, so it leaves the error type at 0 although the
// loop returns 0.
TEST_F(SelvikEStep, APatternFailsOnItsCommandOrItsFirstGoodRead) {
  struct Case {
    const char* name;
    std::string bench;
    int mode;
    int timeout;
    int failStop;
    std::vector<std::string> lines;  // each logged
    int errType;
    int failedReads;
    DWORD atMostMs;  // of the loop
  };
  // There is no count here, so the reads of 0xDF32 keep failing and the poll can end by its
  // time-out alone.
  const std::string readsFail = Fails("dut", "QvHub_SmbusReadMemory", "addr = [0xDF32, 0xDF32]");
  // Both command cases hit the same address and differ by skip: the first write is the start
  // command 0x40, and skip = 1 lets it pass so that pattern 1's 0x41 fails. For the polls, a
  // failed read costs 100 ms. A time-out of 1000 gives 10 reads, and with the 50 ms before them
  // 1050 ms. Even a time-out of 0 gives one read, hence 50 + 100 = 150 ms for pattern 15. Pattern
  // 3 spends 150 ms before its read, hence 250.
  const Case cases[] = {
      {.name = "start command",
       .bench = Fails("dut", "QvHub_SmbusWriteMemory", "addr = [0xDF32, 0xDF32]\ncount = 1"),
       .mode = 0x0002, .timeout = 1000, .failStop = 0,
       .lines = {"MP_Ft1_SetPatternX Fail: Qk_SmbusWriteMem 0x40 to 0xdf32 fail"},
       .errType = 0, .failedReads = 0, .atMostMs = 0},
      {.name = "pattern command",
       .bench = Fails("dut", "QvHub_SmbusWriteMemory", "addr = [0xDF32, 0xDF32]\nskip = 1\ncount = 1"),
       .mode = 0x0002, .timeout = 1000, .failStop = 0,
       .lines = {"MP_Ft1_SetPatternX Fail: Qk_SmbusWriteMem 0x41 to 0xdf32 fail",
                 "Ft1 Check Pattern 1 Fail: Set Pattern number fail", "Check Ft1 Pattern 1 Fail, and Elapsed 000.000 s"},
       .errType = 4, .failedReads = 0, .atMostMs = 0},
      {.name = "not acknowledged: the first good read decides",
       .bench = "[[fault]]\ntarget = \"dut\"\nop = \"pd.ack\"\nmode = \"never\"\naddr = [5, 5]\n",
       .mode = 0x0020, .timeout = 5000, .failStop = 0,
       .lines = {"Ft1 Polling Pattern value Fail: Qk_SmbusReadMem return value is 0x45",
                 "Check Ft1 Pattern 5 Fail, and Elapsed 000.050 s"},
       .errType = 8, .failedReads = 0, .atMostMs = 50},
      {.name = "no read for the whole time-out",
       .bench = readsFail, .mode = 0x0004, .timeout = 1000, .failStop = 0,
       .lines = {"Check Ft1 Pattern 2 Fail, and Elapsed 001.050 s"},
       .errType = 5, .failedReads = 10, .atMostMs = 1050},
      {.name = "a time-out under 100 ms still reads once",
       .bench = readsFail, .mode = 0x0008, .timeout = 50, .failStop = 0,
       .lines = {"Check Ft1 Pattern 3 Fail, and Elapsed 000.250 s"},
       .errType = 6, .failedReads = 1, .atMostMs = 250},
      {.name = "a negative time-out counts as 0",
       .bench = readsFail, .mode = 0x8000, .timeout = -500, .failStop = 0,
       .lines = {"Check Ft1 Pattern 15 Fail, and Elapsed 000.150 s"},
       .errType = 18, .failedReads = 1, .atMostMs = 150},
      {.name = "stop after fail says so",
       .bench = "[[fault]]\ntarget = \"dut\"\nop = \"pd.ack\"\nmode = \"never\"\naddr = [7, 7]\n",
       .mode = 0x0080, .timeout = 1000, .failStop = 1,
       .lines = {"Ft1 Polling Pattern 7 Fail with m_bFt2FailStop"},
       .errType = 10, .failedReads = 0, .atMostMs = 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make(c.bench));
    m_settings.Set(&CUserIni::m_iFT2CheckFT1PatternMode, c.mode);
    m_settings.Set(&CUserIni::m_iFT2PollingPatternTimeout, c.timeout);
    m_settings.Set(&CUserIni::m_bFt2FailStop, c.failStop);
    const DWORD start = kiv::TickCount();
    EXPECT_EQ(E().MP_Ft1_PatternLoop(), 0) << Log();
    // The bound proves that the loop gives up early. The unacknowledged pattern 5 has 5000 ms to
    // poll but must end within 50, because a read that succeeds settles the result even when its
    // value is wrong. A bound of 0 means that no wait may happen at all.
    EXPECT_LE(kiv::TickCount() - start, c.atMostMs);
    for (const std::string& line : c.lines) EXPECT_TRUE(Logged(line)) << line << "\n" << Log();
    // A wrong value is not a failed read: the unacknowledged cases expect 0 here, while the read
    // faults expect one line per attempt.
    EXPECT_EQ(Count("Ft1 Polling Pattern value Fail: Qk_SmbusReadMem from 0xdf32 fail"), c.failedReads);
    EXPECT_EQ(m_flow->m_nErrType, c.errType);
    EXPECT_EQ(Count("Ft1 Polling Pattern value Success: Qk_SmbusReadMem return value is 0xcf"), 0);
    if (c.errType != 0) {
      // Undoes the plus 3 to get the pattern number for the pane's text: error type 8 is pattern
      // 5. The check for 0 above keeps the start command case out, which would give -3.
      EXPECT_TRUE(m_pane.Shown(LineKind::kFail, "Check Ft1 Pattern " + std::to_string(c.errType - 3) + " Fail\n"));
    }
  }
}

// The step itself returns before the pattern loop, and with 1 in both cases, so a stop is not
// reported as a failure. This differs from calling the loop with a mode that selects no pattern,
// which still writes 0x40 to 0xDF32.
TEST_F(SelvikEStep, TheFt1StepWithModeZeroOrAStopRunsNothing) {
  m_settings.Set(&CUserIni::m_iFT2CheckFT1PatternMode, 0);
  EXPECT_EQ(E().MP_Ft1_Test(), 1);
  m_settings.Set(&CUserIni::m_iFT2CheckFT1PatternMode, 0x0002);
  m_coordinator.m_bStop = 1;
  EXPECT_EQ(E().MP_Ft1_Test(), 1);
  EXPECT_EQ(Count("Begin to Check FT1 Pattern"), 0);
  EXPECT_EQ(MemByte(0xDF32), 0x00);  // not even the start command
}

// ---- the PD message ----

TEST_F(SelvikEStep, ThePdMessageAsksBothPortsAndTracesOnly) {
  // The capture has to exist before the call, since this step reports through the trace and not
  // through the main log. The expected texts are matched verbatim, spelling included.
  kiv::TraceCapture trace;
  const DWORD start = kiv::TickCount();
  ASSERT_EQ(E().MP_Ft1_PDMessageTest(), 1) << trace.Text();
  // The waits must add up exactly, to 2220 ms, so a wait that is added, dropped or changed in the
  // flow fails here.
  EXPECT_EQ(kiv::TickCount() - start, 100u + 100u + 1000u + 10u + 10u + 1000u);
  EXPECT_EQ(m_frames, (Frames{"W 07 55", "W 09 0B", "W 09 08", "W 0B 0B"}));
  EXPECT_TRUE(trace.Contains("Port0 PD mesage pass,the value of retuen value is 0xd0\n")) << trace.Text();
  EXPECT_TRUE(trace.Contains("Port1 PD mesage pass,the value of retuen value is 0xd1\n")) << trace.Text();
  EXPECT_EQ(Count("PD mesage pass"), 0);
}

TEST_F(SelvikEStep, ThePdMessageFailsAtThePortThatDoesNotAnswer) {
  struct Case {
    std::string bench;
    std::string trace;
    Frames frames;
  };
  // The fault's addr selects the port whose message is never answered: 0 or 1.
  const std::string message = "[[fault]]\ntarget = \"dut\"\nop = \"pd.message\"\nmode = \"never\"\n";
  // Both ports are asked through a write to 0xDF32, port 0 first. With count = 1 the fault hits
  // port 0's write; adding skip = 1 moves it to port 1's.
  const std::string writes = "addr = [0xDF32, 0xDF32]\ncount = 1";
  // The first two frames go out before port 0 is asked and the other two before port 1. A failure
  // at port 0 must therefore leave two frames, which shows that port 1 was not tried, and a
  // failure at port 1 leaves all four.
  const Case cases[] = {
      {.bench = message + "addr = [0, 0]\n", .trace = "Port0 PD message fail!", .frames = {"W 07 55", "W 09 0B"}},
      {.bench = message + "addr = [1, 1]\n",
       .trace = "Port1 PD message fail!",
       .frames = {"W 07 55", "W 09 0B", "W 09 08", "W 0B 0B"}},
      {.bench = Fails("dut", "QvHub_SmbusWriteMemory", writes),
       .trace = "Cft2_SelvikE::Message->Qk_SmbusWriteMem Port0 Fail\n",
       .frames = {"W 07 55", "W 09 0B"}},
      {.bench = Fails("dut", "QvHub_SmbusWriteMemory", writes + "\nskip = 1"),
       .trace = "Cft2_SelvikE::Message->Qk_SmbusWriteMem Port1 Fail\n",
       .frames = {"W 07 55", "W 09 0B", "W 09 08", "W 0B 0B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    ASSERT_NO_FATAL_FAILURE(Make(c.bench));
    kiv::TraceCapture trace;
    EXPECT_EQ(E().MP_Ft1_PDMessageTest(), 0);
    EXPECT_TRUE(trace.Contains(c.trace)) << trace.Text();
    EXPECT_EQ(m_frames, c.frames);
  }
}

// ---- IC information ----

TEST_F(SelvikEStep, ICInformationComparesTheSettingsThatNameThisChip) {
  // The version, vid and pid must not be null, because the loop turns them into std::string; a
  // null failure is how a passing case is marked.
  struct Case {
    const char* name;
    std::string bench;
    const char* version;
    const char* vid;
    const char* pid;
    const char* failure;  // nullptr: passes
  };
  // A setting is checked against the chip when it names the value this model knows, and is
  // otherwise passed over. Silicon 0x02 fails for version B but passes for c, and pid 0xB6C1 fails
  // for SelvikE but passes for SelvikA. The failure line gives its own spelling of the expected
  // value: the setting 2F7D is logged as 0x2f7d, and selvike as SelvikE.
  const Case cases[] = {
      {.name = "good", .bench = "", .version = "b", .vid = "2f7d", .pid = "SelvikE", .failure = nullptr},
      {.name = "letter case ignored", .bench = "", .version = "B", .vid = "2F7D", .pid = "SELVIKE", .failure = nullptr},
      {.name = "version", .bench = Dut("silicon = 0x02"), .version = "B", .vid = "2f7d", .pid = "SelvikE",
       .failure = "Check IC Info Fail: Status[2] is 0x2, not Match to Version B"},
      {.name = "another version is not tested", .bench = Dut("silicon = 0x02"), .version = "c", .vid = "2f7d",
       .pid = "SelvikE", .failure = nullptr},
      {.name = "vid", .bench = Dut("vid = 0x1234"), .version = "b", .vid = "2F7D", .pid = "SelvikE",
       .failure = "Check IC Info Fail: VID is 0x1234, not Match to 0x2f7d"},
      {.name = "pid", .bench = Dut("pid = 0xB6C1"), .version = "b", .vid = "2f7d", .pid = "selvike",
       .failure = "Check IC Info Fail: PID is 0xb6c1, not Match to SelvikE"},
      {.name = "other ids are not tested", .bench = Dut("pid = 0xB6C1\nvid = 0x1234"), .version = "b", .vid = "",
       .pid = "SelvikA", .failure = nullptr},
      {.name = "status", .bench = Fails("dut", "QvHub_SmbusGetICStatus2"), .version = "b", .vid = "2f7d",
       .pid = "SelvikE", .failure = "Check IC Info Fail: Get IC Status Fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make(c.bench));
    m_settings.Set(&CUserIni::m_strFT2ICVersion, std::string(c.version));
    m_settings.Set(&CUserIni::m_strFT2ICVid, std::string(c.vid));
    m_settings.Set(&CUserIni::m_strFT2ICPid, std::string(c.pid));
    EXPECT_EQ(E().MP_Ft2_CheckICInfo(), c.failure == nullptr ? 1 : 0) << Log();
    if (c.failure != nullptr) {
      EXPECT_TRUE(Logged(c.failure)) << Log();
    }
    EXPECT_EQ(GetUserIni()->m_strFT2ICVersion, c.version);  // compared as a copy
  }
}

// ---- efuse ----

TEST_F(SelvikEStep, TheEfuseMustBeEmptyInBothHalves) {
  struct Case {
    const char* name;
    std::string bench;
    const char* failure;  // nullptr: passes
  };
  // Builds 79 zero bytes and a final 0x01, so that the one byte set is index 79, the end of the
  // second half. A check that stopped a byte short, or looked at the first half alone, would pass
  // this chip as empty.
  std::string lastByte = "efuse = [";
  for (int i = 0; i < 79; ++i) lastByte += "0x00, ";
  lastByte += "0x01]";
  // The halves are read from offsets 0 and 40, so a fault at one of these addresses breaks one
  // half and has its own failure text.
  const Case cases[] = {
      {.name = "empty", .bench = "", .failure = nullptr},
      {.name = "byte 1", .bench = Dut("efuse = [0x00, 0x80]"), .failure = "Efuse is not Empty"},
      {.name = "byte 79", .bench = Dut(lastByte), .failure = "Efuse is not Empty"},
      {.name = "first half", .bench = Fails("dut", "QvHub_SmbusReadEfuse", "addr = [0, 0]"), .failure = "Read Efuse1 failed"},
      {.name = "second half", .bench = Fails("dut", "QvHub_SmbusReadEfuse", "addr = [40, 40]"),
       .failure = "Read Efuse2 failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make(c.bench));
    EXPECT_EQ(E().MP_Check_Efuse_Empty(), c.failure == nullptr ? 1 : 0) << Log();
    if (c.failure != nullptr) {
      EXPECT_TRUE(Logged(c.failure)) << Log();
    }
    // The dump shows all 80 bytes once both halves were read.
    const bool read = c.failure == nullptr || std::string(c.failure) == "Efuse is not Empty";
    // 0x4f is 79, the last byte of the dump. Finding it in the byte 1 case too shows that the dump
    // goes on past the first byte that is not empty. After a failed read the line must be missing.
    // The name is compared as a std::string, since two char pointers would compare addresses and
    // not text.
    EXPECT_EQ(Logged(std::string("BYTE(0x4f): 0x0") + (c.name == std::string("byte 79") ? "1" : "0")), read) << Log();
  }
}

// An efuse read in one part: the image holds the chip's bytes after the
// title and the dump; an image too small for a part fails at that part,
// reading nothing past the image.
TEST_F(SelvikEStep, AnEfuseReadFillsTheImageAndAnImageTooSmallFailsThatPart) {
  ASSERT_NO_FATAL_FAILURE(Make(Dut("efuse = [0x01, 0x00, 0x5A]")));
  constexpr kiv::ft2::EfusePart kWhole[] = {{.offset = 0, .size = 40, .failText = "Read whole efuse fail"}};
  const kiv::ft2::EfuseRead read{.parts = kWhole, .title = "Efuse is:"};
  // The image size follows from the parts: offset 0 plus size 40. The dump therefore ends at index
  // 39, which is 0x27, and a line for 0x28 would mean that it ran on.
  ASSERT_EQ(kiv::ft2::EfuseImageSize(read), 40);
  std::array<BYTE, 40> image{};
  ASSERT_EQ(kiv::ft2::ReadEfuseParts(*m_flow, read, image), 1) << Log();
  EXPECT_EQ(image[0], 0x01);
  EXPECT_EQ(image[2], 0x5A);
  const std::vector<std::string> lines = Lines();
  // Must stop the test on an empty log, because lines[0] is read next.
  ASSERT_GE(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("Efuse is:")) << Log();
  EXPECT_TRUE(Logged("BYTE(0x02): 0x5a"));
  EXPECT_TRUE(Logged("BYTE(0x27): 0x00"));
  EXPECT_FALSE(Logged("BYTE(0x28): 0x00"));

  ASSERT_NO_FATAL_FAILURE(Make(Dut("efuse = [0x01, 0x00, 0x5A]")));
  // One byte less than the part needs. The chip's byte 0 is 0x01, so the 0x00 expected in small[0]
  // shows that nothing was copied, not even the bytes that would have fitted.
  std::array<BYTE, 39> small{};
  EXPECT_EQ(kiv::ft2::ReadEfuseParts(*m_flow, read, small), 0);
  EXPECT_TRUE(Logged("Read whole efuse fail")) << Log();
  EXPECT_FALSE(Logged("Efuse is:"));
  EXPECT_EQ(small[0], 0x00);
}

// ---- the 10G mux ----

TEST_F(SelvikEStep, TheTenGCheckRunsItsSixRoutesInOrder) {
  ASSERT_EQ(E().MP_Ft2_Check10GMux(), 1) << Log();
  const char* order[] = {"Invert USB DSP1", "Positive USB DSP2", "Positive DP DSP2",
                         "Positive DP DSP1", "Invert DP DSP1",    "Invert DP DSP2"};
  // Collects the route names in the order of their log lines. Comparing the whole list then
  // catches a route that is missing, repeated or out of turn, which a separate search for each
  // name would not.
  std::vector<std::string> seen;
  for (const std::string& line : Lines()) {
    for (const char* name : order) {
      if (line.find(std::string("Check 10G Mux ") + name + ": SmBus_WritePhy 0x3 to addr(0x3d3) Success") !=
          std::string::npos) {
        seen.emplace_back(name);
      }
    }
  }
  EXPECT_EQ(seen, std::vector<std::string>(std::begin(order), std::end(order)));
  // The last route stays set.
  EXPECT_EQ(PdPhy(0x3D3), 0x0003);
  EXPECT_EQ(PdPhy(0x3D0), 0x0025);
  EXPECT_EQ(PdPhy(0x3D2), 0x1100);
  EXPECT_EQ(PdPhy(0x3D1), 0x0029);
  EXPECT_TRUE(Has("Check 10G MUX Elapsed"));
}

TEST_F(SelvikEStep, TheTenGCheckEndsAtTheRouteThatFails) {
  struct Case {
    const char* name;
    std::string bench;
    const char* line;
    const char* notReached;
  };
  // A route writes four PHY words, so skip = 4 lets the first route through and fails the first
  // word of the second. In the hub faults addr selects the route: 0x82 is the first and 0x81 the
  // second, as the texts in notReached show.
  const Case cases[] = {
      {.name = "a PHY word of the second route",
       .bench = Fails("dut", "QvHub_SmbusWritePhy", "skip = 4\ncount = 1"),
       .line = "Check 10G Mux Fail: Positive USB DSP2 fail",
       .notReached = "Check 10G Mux Positive DP DSP2: SmBus_WritePhy"},
      {.name = "the hub reports a failure of the first route",
       .bench = "[[fault]]\ntarget = \"hub\"\nop = \"mux.10g\"\nmode = \"value\"\nvalue = 2\naddr = [0x82, 0x82]\ncount = 1\n",
       .line = "Check 10G Mux: QK_ReadMem from addr(0xdf45) is 0x22",
       .notReached = "Check 10G Mux Positive USB DSP2: SmBus_WritePhy"},
      {.name = "the hub never reports",
       .bench = "[[fault]]\ntarget = \"hub\"\nop = \"mux.10g\"\nmode = \"never\"\naddr = [0x81, 0x81]\n",
       .line = "Check 10G Mux Fail: Polling result Timeout",
       .notReached = "Check 10G Mux Positive DP DSP2: SmBus_WritePhy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make(c.bench));
    EXPECT_EQ(E().MP_Ft2_Check10GMux(), 0) << Log();
    EXPECT_TRUE(Logged(c.line)) << Log();
    // The PHY write of the following route must not be in the log, so the check ended at the
    // failing route and did not go on to collect further failures.
    EXPECT_EQ(Log().find(c.notReached), std::string::npos) << Log();
    EXPECT_TRUE(Has("Check 10G MUX Elapsed"));
  }
}

// ---- the Aux mux ----

TEST_F(SelvikEStep, TheAuxCheckFindsItsReaderAndUnroutesIt) {
  ASSERT_EQ(E().MP_Ft2_CheckAuxMux(), 1) << Log();
  // The route register is back at 0 when the check returns, so this log line is what proves that
  // 0x800 was ever written to it.
  EXPECT_TRUE(Logged("Check Aux Mux: SmBus_WritePhy 0x800 to addr(0x3d6) Success"));
  EXPECT_EQ(PdPhy(0x3D6), 0x0000);
  // The second write to 0xDF72 is 0x0, as the failure cases of this check show, so 0x08 at the end
  // depends on the order of the writes and not just on their values.
  EXPECT_EQ(HubMem(0xDF72), 0x08);
  EXPECT_EQ(HubMem(0xDFA8), 0x08);
  EXPECT_EQ(HubMem(0xDF70), 0x08);
  EXPECT_TRUE(Has("Check Aux Mux Elapsed"));
}

TEST_F(SelvikEStep, TheAuxCheckFailsWithTheStepThatFailed) {
  struct Case {
    std::string bench;
    const char* line;
  };
  // The last two cases separate a reader that is absent from one that attaches at the wrong speed;
  // they end in different lines. The skip = 1 case lets the first write to 0xDF72 pass and fails
  // the second.
  const Case cases[] = {
      {.bench = Fails("hub", "QvHub_WriteMem", "addr = [0xDFA8, 0xDFA8]"),
       .line = "Check Aux Mux Fail: QK_WriteMem 0x8 to addr(0xdfa8) Fail"},
      {.bench = Fails("hub", "QvHub_WriteMem", "addr = [0xDF72, 0xDF72]\nskip = 1\ncount = 1"),
       .line = "Check Aux Mux Fail: QK_WriteMem 0x0 to addr(0xdf72) Fail"},
      {.bench = Fails("dut", "QvHub_SmbusWritePhy", "addr = [0x3D6, 0x3D6]"),
       .line = "Check Aux Mux Fail: SmBus_WritePhy 0x800 to addr(0x3d6) Fail"},
      {.bench = "[[disk]]\nname = \"aux_reader\"\nplugged = false\n",
       .line = "Check Aux Mux Fail: Positive plug Test polling device connected Fail"},
      {.bench = "[[fault]]\ntarget = \"aux_reader\"\nop = \"reader.attach\"\nmode = \"value\"\nvalue = 1\n",
       .line = "Check Aux Mux Fail: Positive plug Test polling device is not HighSpeed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_NO_FATAL_FAILURE(Make(c.bench));
    EXPECT_EQ(E().MP_Ft2_CheckAuxMux(), 0) << Log();
    EXPECT_TRUE(Logged(c.line)) << Log();
    // The elapsed time is logged on the failing paths too, so an early return in the check must
    // not bypass it.
    EXPECT_TRUE(Has("Check Aux Mux Elapsed"));
  }
}

// ---- the U2 mux ----

TEST_F(SelvikEStep, TheU2CheckFindsItsReaderOnTheBillboardsPortAndUnroutesIt) {
  ASSERT_EQ(E().MP_Ft2_CheckU2Mux(), 1) << Log();
  EXPECT_TRUE(Logged("Check U2 Mux: SmBus_WritePhy 0xc08 to addr(0xb) Success"));
  EXPECT_TRUE(Logged("MP_Ft2_FindSpecChild Success"));
  // As with the Aux check, the register ends at 0 and the log line above is the proof that 0xc08
  // was set.
  EXPECT_EQ(PdPhy(0x000B), 0x0000);
  EXPECT_EQ(HubMem(0xDF72), 0x08);
  EXPECT_TRUE(Has("Check U2 Mux Elapsed"));
}

TEST_F(SelvikEStep, TheU2CheckFailsWithTheStepThatFailed) {
  struct Case {
    std::string bench;
    const char* line;
  };
  // The two PHY faults share one address. Without skip the routing write 0xc08 fails; with skip =
  // 1 it passes and the clearing write 0x0 fails, so a route that cannot be cleared fails the
  // check as well.
  const Case cases[] = {
      {.bench = Fails("hub", "QvHub_WriteMem", "addr = [0xDF72, 0xDF72]"),
       .line = "Check U2 Mux Fail: QK_WriteMem 0x8 to addr(0xdf72) Fail"},
      {.bench = Fails("dut", "QvHub_SmbusWritePhy", "addr = [0x000B, 0x000B]"),
       .line = "Check U2 Mux Fail: SmBus_WritePhy 0xc08 to addr(0xb) Fail"},
      {.bench = Fails("dut", "QvHub_SmbusWritePhy", "addr = [0x000B, 0x000B]\nskip = 1"),
       .line = "Check U2 Mux Fail: SmBus_WritePhy 0x0 to addr(0xb) Fail"},
      {.bench = "[[disk]]\nname = \"hs_reader\"\nplugged = false\n",
       .line = "MP_Ft2_FindSpecChild Fail: Find port(1) with speed(2) Timeout(1000(ms))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_NO_FATAL_FAILURE(Make(c.bench));
    EXPECT_EQ(E().MP_Ft2_CheckU2Mux(), 0) << Log();
    EXPECT_TRUE(Logged(c.line)) << Log();
    EXPECT_TRUE(Has("Check U2 Mux Elapsed"));
  }
}

// ---- the slave-address search ----

TEST_F(SelvikEStep, TheSearchFindsTheChipAtEachCandidateInOrderAndKeepsTheAddressWhenNoneAnswers) {
  const auto& candidates = kiv::ft2::selvik::kSelvikE.candidates;
  // Pins the order first, because the loop relies on it: the index of a candidate is also the
  // number of addresses that failed before it. A chip at 0xA8 is found at index 2, after the two
  // failures at 0xA4 and 0xA6.
  ASSERT_EQ(std::vector<BYTE>(candidates.begin(), candidates.end()), (std::vector<BYTE>{0xA4, 0xA6, 0xA8, 0xAA}));
  for (size_t at = 0; at < candidates.size(); ++at) {
    SCOPED_TRACE(at);
    ASSERT_NO_FATAL_FAILURE(Make(Dut(kiv::StrFormat("slave = 0x%02X", candidates[at]))));
    EXPECT_EQ(E().MP_Check_Smbus(), 1);
    EXPECT_EQ(E().m_bySlaveAddr, candidates[at]);
    EXPECT_EQ(Lines().front(), "-> CFt2_SelvikE::MP_Check_Smbus");
    EXPECT_EQ(Count("fail"), static_cast<int>(at));
    EXPECT_TRUE(Logged(kiv::StrFormat("Check SMbus Pass: SlaveAddr is 0x%02x", candidates[at])));
    EXPECT_EQ(Lines().back(), "<- CFt2_SelvikE::MP_Check_Smbus, ret = 0x1");
  }
  // 0xAC is not among the candidates, so all four are tried and fail.
  ASSERT_NO_FATAL_FAILURE(Make(Dut("slave = 0xAC")));
  // 0xA8 is neither the first nor the last candidate. A search that left its last attempt behind
  // would end with 0xAA, and one that fell back to the start of the list with 0xA4, so finding
  // 0xA8 again shows that the address was kept.
  E().m_bySlaveAddr = 0xA8;
  EXPECT_EQ(E().MP_Check_Smbus(), 0);
  EXPECT_EQ(E().m_bySlaveAddr, 0xA8);
  EXPECT_EQ(Count("fail"), 4);
  EXPECT_EQ(Lines().back(), "<- CFt2_SelvikE::MP_Check_Smbus, ret = 0x0");
}

// ---- the fixture lines and the DUT power ----

TEST_F(SelvikEStep, TheLinesGoToTheirDefaultsAndPowerOffReleasesThem) {
  EXPECT_EQ(E().Ft2_ResetHandshakeIO(), 1);
  EXPECT_EQ(m_frames, (Frames{"W 05 22", "W 06 00", "W 07 51", "W 08 00", "W 09 08", "W 0A 00", "W 0B 08",
                              "W 0C 00"}));
  EXPECT_TRUE(m_pane.Shown("Set IO to default value. \n"));
  // Drops the frames of the reset, so that the comparison below sees those of the power-off alone.
  m_frames.clear();
  const DWORD start = kiv::TickCount();
  EXPECT_EQ(E().Ft2_PowerOff(), 1);
  // One 50 ms wait for each of the five frames, 250 ms in all.
  EXPECT_EQ(kiv::TickCount() - start, 5 * 50u);
  // The power frame goes first and the lines follow. The four registers set to FF are the ones
  // that the reset above wrote as 00.
  EXPECT_EQ(m_frames, (Frames{"W 01 00", "W 06 FF", "W 08 FF", "W 0A FF", "W 0C FF"}));
  EXPECT_EQ(MemByte(0xDF32), -1);  // the DUT is off: no SMBus answer
}

TEST_F(SelvikEStep, AClosedFixturePortFailsThePowerStepsButNotTheLineDefaults) {
  m_port->Close();
  // Built before the call, because the power-off failure is looked for in the trace.
  kiv::TraceCapture trace;
  EXPECT_EQ(E().Ft2_PowerOff(), 0);
  EXPECT_TRUE(trace.Contains("Ft2 Power Off is Fail\n"));
  EXPECT_EQ(E().Ft2_PowerOnDut(), 0);
  EXPECT_EQ(E().Ft2_PowerOffDut(), 0);
  // Returns 1 although the port is closed and no frame went out, so this result does not tell a
  // caller that the lines were set.
  EXPECT_EQ(E().Ft2_ResetHandshakeIO(), 1);
  EXPECT_TRUE(m_frames.empty());
}

}  // namespace
}  // namespace selvik_e_test
