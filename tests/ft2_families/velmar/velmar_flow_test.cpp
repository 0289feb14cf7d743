// The Velmar flow's hub half on the velmar bench, its fixture served by
// kiv-fixture on a pseudo-terminal, on the scaled clock: each operation's
// main road and its failures with one bench fault each, the step table's
// gates, counters and error types, the verdict handshakes, the data-log
// record and the statistics lines.
#include "ft2_families/velmar/velmar_step_counters.h"
#include "ft2_families/velmar/velmar_flow_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace velmar_test;

// ---- the hub half on a good chip ----

TEST_F(VelmarFlow, AGoodChipPassesTheHubHalfWithItsLinesFramesAndDataLogRecord) {
  // The hub half compares the chip's efuse with an image read earlier in the same cycle, so the
  // reference has to be taken before MP_Ft2_HubTest. The helper leaves the chip powered and its
  // hub closed, which is how the hub half starts here.
  m_flow->OpenLogFiles();
  ASSERT_NO_FATAL_FAILURE(PowerUpAndReadReference(*m_flow));
  // The chip's USB 2 half, while it is on the bus: the half ends with its
  // power-off.
  const DWORD dut = kiv::test::DevInstOf("dut");
  // DevInstOf gives 0 for a device that is off the bus. With 0 here, the three comparisons after
  // the run could match fields that were never set.
  ASSERT_NE(dut, 0u);
  // Marked after the power-up, so the frames of Ft2_PrePowerOn stay out of the list compared
  // below.
  Mark();
  kiv::TraceCapture trace;
  const DWORD before = kiv::TickCount();
  EXPECT_EQ(m_flow->MP_Ft2_HubTest(), 1);
  const DWORD took = kiv::TickCount() - before;
  m_flow->CloseLogFiles();

  EXPECT_EQ(m_flow->m_HubDevInst, dut);
  EXPECT_EQ(m_slot.m_CurDevInst, dut);
  EXPECT_EQ(m_slot.m_HubDev.devInst, dut);
  const std::string pass = ", and Elapsed ###.### s\r\n\n\r\n";
  // The whole log is compared, so a line from a step that is gated off (calibration, USP, the two
  // DSP lane directions) would fail the test as surely as a lost one. The disconnect differs from
  // the other steps: it has no "Begin" line and no elapsed time.
  EXPECT_EQ(WithoutTimes(MainLog()),
            "Begin to HUB FT2 Init\n\r\nHUB FT2 Init PASS" + pass +
                "Begin to HUB FT2 Power On\n\r\n"
                "Find Hub Cnt 2\n\r\n"
                "Find U2 Hub devInst=" +
                std::to_string(dut) + "\n\r\nHUB FT2 Power On PASS" + pass +
                "Begin to Check Hub Efuse\n\r\nCheck Hub Efuse PASS" + pass +
                "Begin to Check BillBoard\n\r\nCheck Hub BillBoard PASS" + pass +
                "Begin to Check Hub DSP USB Lane FullSpeed\n\r\nCheck Hub DSP USB Lane FullSpeed PASS" + pass +
                "Begin to Check Hub DSP USB Lane LowSpeed\n\r\nCheck Hub DSP USB Lane LowSpeed PASS" + pass +
                "Disconnect USB PASS\r\n\n\r\n"
                "Begin to Check Hub Aux Mux\n\r\nCheck Hub Aux Mux PASS" + pass +
                "Begin to Check Hub HighSpeed Mux\n\r\nCheck Hub HighSpeed Mux PASS" + pass +
                "Begin to Check Hub PD Message(Positive)\n\r\nCheck Hub PD Message(Positive) PASS" + pass +
                "Begin to Check Hub PD Message(Reverse)\n\r\nCheck Hub PD Message(Reverse) PASS" + pass +
                "Begin to Check Hub MCM FlashID\n\r\nCheck Hub MCM FlashID PASS" + pass);
  // The order counts as much as the values. The disconnect writes the same four pairs as the init,
  // but 08 and 07 before 06 and 05. The efuse, billboard, FullSpeed, LowSpeed and FlashID steps
  // send the board nothing, so no frames stand for them.
  EXPECT_EQ(FramesSinceMark(), (std::vector<std::string>{
                                   "W 06 99", "W 05 60", "W 08 FC", "W 07 02",  // init
                                   "W 0A FE", "W 09 01",                        // power on
                                   "W 08 FC", "W 07 02", "W 06 99", "W 05 60",  // disconnect
                                   "W 08 E3", "W 07 0C", "W 06 7F", "W 05 00",  // Aux mux
                                   "W 08 E3", "W 07 08", "W 08 E3", "W 07 1C",
                                   "W 08 E3", "W 07 04", "W 08 E3", "W 07 00",  // HighSpeed mux
                                   "W 08 E3", "W 07 14",
                                   "W 06 E8", "W 05 00",                        // PD message, positive
                                   "W 06 F8", "W 05 00",                        // and reverse
                                   "W 0A FE", "W 09 00",                        // power off
                               }));
  // The record comes from the reference image: the bench's adc_a 0x0123,
  // adc_b 0x45, ufp_rx 0x0A0B, dfp_rx 0x0C0D.
  EXPECT_EQ(m_work.Read(m_flow->m_strAdcabLogFile),
            "#Number,    ADC A,    ADC B,    UFP RX,    DFP RX\r\n\r\n0, 0x123, 0x45, 0xa0b, 0xc0d");
  // The trace carries the record only up to adc_b; the two rx values are looked for in the data
  // log alone.
  EXPECT_TRUE(trace.Contains("---===---\r\n0, 0x123, 0x45, \n")) << trace.Text();
  // Both the entry and the exit line are wanted: together they show that the power-off was reached
  // at the end of the passing half and ran through.
  EXPECT_TRUE(trace.Contains("---===----> MP_Ft2_PowerOff()\n"));
  EXPECT_TRUE(trace.Contains("---===---<- MP_Ft2_PowerOff()\n"));
  EXPECT_TRUE(m_pane.Shown("Wait Hub present ... "));
  EXPECT_TRUE(m_pane.Shown("OK\r\n"));
  EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kPlain, "Check Hub PD Message(Reverse) PASS\n")) << m_pane.Written();
  EXPECT_FALSE(m_pane.ShownFail());
  EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::kNone);
  // The waits the steps mandate: init 4 x 50, power-on 50 + 500 and the
  // chip's latency, billboard, disconnect 2 x 50 + 3 x 50, PD 2 x (2 x 50 +
  // the polls), power-off 50 + 100.
  EXPECT_LT(took, 6000u);
}

// Runs the two record writers on a hand-filled efuse image, with no hub test before them. Values
// of two bytes are stored low byte first: 0x23, 0x01 gives 0x123, and 0x34, 0x12 gives 0x1234.
TEST_F(VelmarFlow, TheDataLogRecordIsTheEfuseValuesAndTheCyclesBeforeThisOne) {
  struct Case {
    BYTE image[8];  // bytes 0x3C-0x3E, then 0x74-0x77 (one spare)
    int testCnt;
    std::string record;
  };
  // The numbers print as printf's %#04x would: 5 becomes 0x05 and 0xFFFF becomes 0xffff, while
  // zero gets no prefix and comes out as 0000. The all-zero row is there for that last form.
  const std::vector<Case> cases = {
      {{0x23, 0x01, 0x45, 0x0B, 0x0A, 0x0D, 0x0C}, 0, "\r\n0, 0x123, 0x45, 0xa0b, 0xc0d"},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 7, "\r\n7, 0000, 0000, 0000, 0000"},
      {{0x05, 0x00, 0x06, 0xFF, 0xFF, 0x34, 0x12}, 12, "\r\n12, 0x05, 0x06, 0xffff, 0x1234"},
  };
  for (const Case& c : cases) {
    auto flow = NewFlow();
    // The name is set, and a file left by the row before removed, ahead of OpenLogFiles, because
    // the whole content is compared at the end. The relative name lands in m_work, which m_cwd
    // makes the current directory.
    flow->m_strAdcabLogFile = "record.txt";
    ::unlink(m_work.File("record.txt").c_str());
    flow->OpenLogFiles();
    // The record's first column takes this count as it stands: 7 gives a line that starts with "7,
    // ".
    flow->m_nTestCnt = c.testCnt;
    flow->m_byEfuse[0x3C] = c.image[0];
    flow->m_byEfuse[0x3D] = c.image[1];
    flow->m_byEfuse[0x3E] = c.image[2];
    flow->m_byEfuse[0x74] = c.image[3];
    flow->m_byEfuse[0x75] = c.image[4];
    flow->m_byEfuse[0x76] = c.image[5];
    flow->m_byEfuse[0x77] = c.image[6];
    // The two calls make one line between them, so their order matters and neither is enough
    // alone: the tail adds its values to the line that the first call began.
    EXPECT_EQ(flow->WriteAdcabRecord(), 1);
    EXPECT_EQ(flow->WriteAdcabRecordTail(), 1);
    flow->CloseLogFiles();
    EXPECT_EQ(m_work.Read("record.txt"), "#Number,    ADC A,    ADC B,    UFP RX,    DFP RX\r\n" + c.record);
  }
}

// Calls the mux step directly with no reader to be found, so the time it takes shows how many
// tries the settings led to, and the frames show how far it got.
TEST_F(VelmarFlow, WithoutAHighSpeedReaderTheMuxStepsSearchAsLongAsTheirSettingsSayAndSendNoFinalFrame) {
  struct Case {
    int delay;
    int timeout;
    DWORD searchMs;  // tries x delay
  };
  // A delay above zero gives timeout / delay + 1 tries: 1000 / 100 + 1 = 11 and 1000 / 250 + 1 =
  // 5. A delay of 0 does not follow that rule; it means 20 tries of 200 ms, where the rule with
  // 200 ms would give 6.
  const std::vector<Case> cases = {{100, 1000, 11 * 100}, {0, 1000, 20 * 200}, {250, 1000, 5 * 250}};
  // A hub that has left the bus: no reader lies under it (the mux reader
  // the frames select stands beside the chip under test, not under this).
  m_flow->m_HubDevInst = 0xDEAD;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay);
    m_settings.Set(&CUserIni::m_iFT2CheckHSAUXMUXPortStatusDelay, c.delay);
    m_settings.Set(&CUserIni::m_iFT2PollingMUXTimeout, c.timeout);
    // Marked in each round, or the frames of the earlier rows would be counted again.
    Mark();
    const DWORD before = kiv::TickCount();
    EXPECT_EQ(m_flow->MP_Hub_CheckHSMux(), 0);
    const DWORD took = kiv::TickCount() - before;
    // Four frames 50 ms apart, the last 100 ms, then the search and 08 <- E3.
    EXPECT_GE(took, 250 + c.searchMs + 50);
    // The 1500 ms of slack is for a loaded machine. The rows must last at least 1400, 4300 and
    // 1550 ms, so the row with delay 0 cannot pass on the timing of either other row, whose upper
    // limits are 2900 and 3050 ms.
    EXPECT_LT(took, 250 + c.searchMs + 50 + 1500);
    // On a good chip the last "W 08 E3" is followed by "W 07 14". Here the search found no reader,
    // so the step ends before that frame.
    EXPECT_EQ(FramesSinceMark(), (std::vector<std::string>{"W 08 E3", "W 07 04", "W 08 E3", "W 07 00", "W 08 E3"}));
  }
}

// Starts from the bench as SetUp leaves it, with none of the power-up helpers, since they call
// Ft2_PrePowerOn themselves.
TEST_F(VelmarFlow, ThePrePowerOnSetsTheFixtureLinesAndPowersTheChip) {
  Mark();
  const DWORD before = kiv::TickCount();
  EXPECT_NE(m_flow->Ft2_PrePowerOn(), 0);
  // The waits add up to 500 ms. Only a lower limit is checked, as the machine's load can stretch
  // the time.
  EXPECT_GE(kiv::TickCount() - before, 5u * 50 + 100 + 50 + 100);
  EXPECT_EQ(FramesSinceMark(),
            (std::vector<std::string>{"W 06 78", "W 05 80", "W 08 BF", "W 07 00", "W 0A FE", "W 09 01"}));
  // The fixture is another process and the chip needs time to attach, so its presence is polled,
  // at most 30 times 100 ms, and not asked for once.
  bool present = false;
  for (int i = 0; i < 30 && !present; ++i) {
    present = kiv::test::DevInstOf("dut") != 0;
    if (!present) kiv::Sleep(100);
  }
  EXPECT_TRUE(present);
}

// Both directions use the register at 0xDF44, the positive one with 0x51 and the reverse one with
// 0x52. The faults cover that address alone, and the trace line tells which access ended the step.
// The two directions word their traces differently, so the texts cannot be shared.
TEST_F(VelmarFlow, APDMessageWhoseRegisterFailsEndsAtOnceWithItsTrace) {
  struct Case {
    bool positive;
    std::string fault;
    std::string trace;
  };
  const std::vector<Case> cases = {
      {true, "fault add dut QvHub_WriteMem fail addr=0xDF44:0xDF44",
       "---===---WriteMem FT2_PATTERN_REG_ADDR 0x51 failed\n"},
      {true, "fault add dut QvHub_ReadMem fail addr=0xDF44:0xDF44",
       "---===---ReadMem from FT2_PATTERN_REG_ADDR failed\n"},
      {false, "fault add dut QvHub_WriteMem fail addr=0xDF44:0xDF44", "---===---WriteMem 0xdf44 0x52 failed\n"},
      {false, "fault add dut QvHub_ReadMem fail addr=0xDF44:0xDF44", "---===---ReadMem from 0xdf44 failed\n"},
  };
  // One power-up serves all the rows, since only the bench faults change between them.
  ASSERT_NO_FATAL_FAILURE(PowerUpAndReadReference(*m_flow));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    // Without this the faults would pile up, and a row for a failing read would still carry the
    // failing write of the row before, so its trace would no longer show one fault alone.
    Bench("fault clear all");
    Bench(c.fault);
    kiv::TraceCapture trace;
    const DWORD before = kiv::TickCount();
    EXPECT_EQ(c.positive ? m_flow->MP_Hub_CheckPDMessagePos() : m_flow->MP_Hub_CheckPDMessageRev(), 0);
    EXPECT_LT(kiv::TickCount() - before, 1000u) << "no polling after a failed access";
    EXPECT_TRUE(trace.Contains(c.trace)) << trace.Text();
  }
}

TEST_F(VelmarFlow, TheDravinPackageComparesTheSecondEfuseBlockToo) {
  // The second read (offset 0x40) reads otherwise than the reference: only
  // a comparison of all 160 bytes sees it.
  struct Case {
    std::string package;
    int result;
  };
  // The same altered chip passes with no package set and fails with "Dravin". The first result
  // shows that the second block is otherwise left out of the comparison, the second that the
  // package brings it in.
  for (const Case& c : {Case{"", 1}, Case{"Dravin", 0}}) {
    SCOPED_TRACE(c.package);
    m_settings.Set(&CUserIni::m_strFT2ICPackage, c.package);
    Bench("fault clear all");
    ASSERT_NO_FATAL_FAILURE(PowerUpAndReadReference(*m_flow));
    // The fault has to come after the reference was read. Set earlier, it would put 0xEE into the
    // reference as well, and the two images would agree. For the same reason the faults are
    // cleared before the next round powers up.
    Bench("fault add dut QvHub_ReadEfuse value value=0xEE addr=0x40:0x40");
    EXPECT_EQ(m_flow->MP_Hub_CheckEfuse(), c.result);
  }
}

// The operation is called directly, not through MP_Ft2_HubTest, so the log holds only its own
// lines, without the "Begin" line of the step.
TEST_F(VelmarFlow, AStopWhileThePowerOnWaitsForTheHubFailsItWithoutACount) {
  m_coordinator.m_bStop = 1;
  m_flow->OpenLogFiles();
  EXPECT_EQ(m_flow->MP_Hub_PowerOn(), 0);
  m_flow->CloseLogFiles();
  // The exact match also shows that no "Find Hub Cnt" line was written, which a power-on that
  // finds the hub does write.
  EXPECT_EQ(MainLog(), "Open U2 hub fail\n\r\n");
  EXPECT_TRUE(m_pane.Shown("FAILED\r\n"));
}

// ---- each operation's failures, one bench fault each ----

struct FaultCase {
  std::string name;
  std::vector<std::string> faults;  // kiv-bench words, added after the reference was read
  bool reference;                   // the chip powered and its efuse read before the half
  bool efuse;                       // the efuse step on
  std::string detail;               // the line that says why, in the main log
  std::string failText;
  int errType;
  // Reads the one counter the failing step must raise. It is a function because each row runs on a
  // new flow, which exists only once the loop is under way.
  std::function<int(const CFt2_Velmar&)> counter;
};

// Runs the real hub half once for each row. A row starts from a chip that is off the bus, takes
// the reference if it asks for one, then sets its faults and checks the last log line, error type,
// counter, pane and frames.
TEST_F(VelmarFlow, EachFaultFailsItsStepWithItsTextErrorTypeAndCounterAndNoLaterStepRuns) {
  // The command faults are chosen by pattern value so that earlier steps still pass: 0x50 stops
  // the power-on check, 0x51 lets that through and stops the positive PD message, 0x52 lets both
  // through and stops the reverse one. Rows without a reference turn the efuse step off, unless
  // its failure is the point, because it would otherwise end the half first. The attach row must
  // not power the chip beforehand, or the hub would already be on the bus when its fault is set.
  const std::vector<FaultCase> cases = {
      {"the power-on check never completes",
       {"fault add dut chip.command never addr=0x50:0x50"},
       true,
       true,
       "MP_Hub_PowerOn polling 0xdf44 bit7 FAILED\r\n\n\r\n",
       "HUB FT2 Power On Fail",
       Ft2ErrType::kHubPowerOn,
       [](const CFt2_Velmar& f) { return f.m_Counts[kiv::test::StepCounter(1)]; }},
      {"the power-on check cannot be written",
       {"fault add dut QvHub_WriteMem fail addr=0xDF44:0xDF44"},
       true,
       true,
       "Check FT2_PATTERN_REG_ADDR fail\n\r\n",
       "HUB FT2 Power On Fail",
       Ft2ErrType::kHubPowerOn,
       [](const CFt2_Velmar& f) { return f.m_Counts[kiv::test::StepCounter(1)]; }},
      {"the power-on check cannot be read",
       {"fault add dut QvHub_ReadMem fail addr=0xDF44:0xDF44"},
       true,
       true,
       "Read FT2_PATTERN_REG_ADDR fail\n\r\n",
       "HUB FT2 Power On Fail",
       Ft2ErrType::kHubPowerOn,
       [](const CFt2_Velmar& f) { return f.m_Counts[kiv::test::StepCounter(1)]; }},
      {"the hub never attaches after power-on",
       {"fault add dut power.attach never"},
       false,
       false,
       "MP_Hub_PowerOn FAILED\r\n\n\r\n",
       "HUB FT2 Power On Fail",
       Ft2ErrType::kHubPowerOn,
       [](const CFt2_Velmar& f) { return f.m_Counts[kiv::test::StepCounter(1)]; }},
      {"the efuse reads otherwise than in the Type-C half",
       {"fault add dut QvHub_ReadEfuse value value=0xEE"},
       true,
       true,
       "Check Efuse failed\n\n\r\n",
       "Check Hub Efuse Fail",
       Ft2ErrType::kEfuse,
       [](const CFt2_Velmar& f) { return f.m_Counts[kiv::test::StepCounter(2)]; }},
      {"the efuse cannot be read",
       {"fault add dut QvHub_ReadEfuse fail"},
       true,
       true,
       "Read Efuse failed\n\n\r\n",
       "Check Hub Efuse Fail",
       Ft2ErrType::kEfuse,
       [](const CFt2_Velmar& f) { return f.m_Counts[kiv::test::StepCounter(2)]; }},
      {"no reference efuse image in this cycle",
       {},
       false,
       true,
       "Check Efuse failed: no reference efuse image in this cycle\n\n\r\n",
       "Check Hub Efuse Fail",
       Ft2ErrType::kEfuse,
       [](const CFt2_Velmar& f) { return f.m_Counts[kiv::test::StepCounter(2)]; }},
      {"the billboard stays away",
       {"fault add bb billboard.attach never"},
       false,
       false,
       "Begin to Check BillBoard\n\r\n",
       "Check BillBoard Fail",
       Ft2ErrType::kBillBoard,
       [](const CFt2_Velmar& f) { return f.m_Counts[kiv::test::StepCounter(3)]; }},
      {"the positive PD message never completes",
       {"fault add dut chip.command never addr=0x51:0x51"},
       true,
       true,
       "Begin to Check Hub PD Message(Positive)\n\r\n",
       "Check Hub PD Message Positive Fail",
       Ft2ErrType::kPDMessage,
       [](const CFt2_Velmar& f) { return f.m_Counts[kiv::test::StepCounter(5)]; }},
      {"the reverse PD message never completes",
       {"fault add dut chip.command never addr=0x52:0x52"},
       true,
       true,
       "Check Hub PD Message(Positive) PASS",
       "Check Hub PD Message Reverse Fail",
       Ft2ErrType::kPDMessage,
       [](const CFt2_Velmar& f) { return f.m_Counts[kiv::test::StepCounter(6)]; }},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bench("fault clear all");
    // A new flow for each row, so that a counter of 1 and the error type come from this row alone.
    m_flow = NewFlow();
    // A pane for this row only: a fail text shown by an earlier row, such as the shared "HUB FT2
    // Power On Fail", must not satisfy the check below.
    kiv::test::PaneRecorder pane;
    m_flow->_pRightView = &pane;
    ::unlink(m_work.File(m_flow->m_strLogFile).c_str());
    // Needed because the row before failed and left the chip powered. PowerDown waits until it is
    // off the bus, so the next power-on finds a chip that has newly attached.
    ASSERT_NO_FATAL_FAILURE(PowerDown(*m_flow));
    m_settings.Set(&CUserIni::m_bFT2CheckEFUSE, c.efuse ? 1 : 0);
    if (c.reference) {
      ASSERT_NO_FATAL_FAILURE(PowerUpAndReadReference(*m_flow));
    }
    // Set after the reference was read, as an efuse fault would otherwise spoil the reference too
    // and the comparison would find no difference.
    for (const std::string& words : c.faults) ASSERT_NO_FATAL_FAILURE(Bench(words));
    m_flow->OpenLogFiles();
    Mark();
    EXPECT_EQ(m_flow->MP_Ft2_HubTest(), 0);
    m_flow->CloseLogFiles();
    const std::string log = MainLog();
    EXPECT_NE(log.find(c.detail), std::string::npos) << log;
    // The fail text is the last line: nothing after it ran.
    const std::string tail = c.failText + "\r\n\n\r\n";
    // Guards the subtraction below: on a log shorter than the tail the unsigned difference would
    // wrap round and substr would throw.
    ASSERT_GE(log.size(), tail.size()) << log;
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
    EXPECT_EQ(m_flow->m_nErrType, c.errType);
    EXPECT_EQ(c.counter(*m_flow), 1);
    EXPECT_TRUE(pane.Shown(kiv::LineKind::kFail, c.failText + "\n")) << pane.Written();
    // A failed half leaves the chip powered.
    const std::vector<std::string> frames = FramesSinceMark();
    // "W 09 00" is the last frame of a power-off. The test for an empty list comes first, because
    // back() may not be called on one.
    EXPECT_TRUE(frames.empty() || frames.back() != "W 09 00");
  }
}

// ---- the step table: every row's gate, texts, counter and error type ----

// A flow whose steps answer as told and say that they ran; the hub half's
// loop must reach the overrides.
class ScriptedVelmar : public CFt2_Velmar {
 public:
  // The operations in the order they were called, by the short names used below. The tests compare
  // this list to see which steps ran.
  std::vector<std::string> ran;
  std::map<std::string, int> answers;  // absent: pass
  int typeC = 1;
  bool stopDuring = false;  // the stop flag set while the power-on runs

  // Notes the call first, then raises the stop if asked, and only then answers. So the stop falls
  // inside the running power-on, and that step can still pass or fail as the test chooses.
  int Answer(const char* op) {
    ran.push_back(op);
    // The std::string makes this a comparison of text; two char pointers would be compared by
    // address.
    if (stopDuring && std::string(op) == "PowerOn") g_pKivThread->m_bStop = 1;
    const auto it = answers.find(op);
    return it == answers.end() ? 1 : it->second;
  }
  // Leaves no entry in ran, so an empty list means that the hub half was never entered.
  int MP_Ft2_TypeCTest() override { return typeC; }
  // The short names here are the keys of answers and the entries of kEveryStep and must match them
  // exactly. A misspelt key in answers finds no step, and the step meant to fail passes.
  int MP_Hub_Ft2Init() override { return Answer("Init"); }
  int MP_Hub_PowerOn() override { return Answer("PowerOn"); }
  int MP_Hub_CheckEfuse() override { return Answer("Efuse"); }
  int MP_Hub_CheckBillBoard() override { return Answer("BillBoard"); }
  int MP_Hub_CheckRxCalibration() override { return Answer("RxCal"); }
  int MP_CheckUSPUSBLane() override { return Answer("USP"); }
  int MP_Hub_CheckDSPUSBLaneNeg() override { return Answer("DSPReverse"); }
  int MP_Hub_CheckDSPUSBLanePos() override { return Answer("DSPFront"); }
  int MP_Hub_CheckDSPFullSpeed() override { return Answer("FS"); }
  int MP_Hub_CheckDSPLowSpeed() override { return Answer("LS"); }
  int MP_Hub_DisconnectUSB() override { return Answer("Disconnect"); }
  int MP_Hub_CheckAuxMux() override { return Answer("AuxMux"); }
  int MP_Hub_CheckHSMux() override { return Answer("HSMux"); }
  int MP_Hub_CheckPDMessagePos() override { return Answer("PDPos"); }
  int MP_Hub_CheckPDMessageRev() override { return Answer("PDRev"); }
  int MP_Hub_CheckMCMFlashID() override { return Answer("MCM"); }
  // Sends nothing to the board. Any power-off frames seen with a scripted flow therefore come from
  // another part of the cycle.
  int MP_Ft2_PowerOff() override { return Answer("PowerOff"); }
};

void GateAll(kiv::test::SettingsGuard& s, int on) {
  // Has to come first: it sets the calibration, USP and two DSP lane gates to 0 whatever it is
  // told, and the lines below then give them the value asked for.
  GateToTheQuickSteps(s, on);
  s.Set(&CUserIni::m_bFT2CheckRxCalibration, on);
  s.Set(&CUserIni::m_bFT2CheckUSPUSB, on);
  s.Set(&CUserIni::m_bFT2CheckDSPUSBReverse, on);
  s.Set(&CUserIni::m_bFT2CheckDSPUSBPositive, on);
  s.Set(&CUserIni::m_bFT2CheckAUXMUX, on);
  s.Set(&CUserIni::m_bFT2CheckHighSpeedMUX, on);
}

// Tests the order and bookkeeping of the steps with scripted answers in place of the real
// operations. The bench of the base class still runs, and the cycle test reads the verdict frames
// from its board.
class VelmarSteps : public VelmarFlow {
 protected:
  // Sets a flow up as NewFlow does, but of the scripted type and with a log of its own. Each call
  // removes steps.txt, so a flow's log has to be read before the next flow is made.
  std::unique_ptr<ScriptedVelmar> Scripted() {
    auto flow = std::make_unique<ScriptedVelmar>();
    flow->_pZelThread = &m_slot;
    flow->_pRightView = &m_pane;
    flow->m_strLogFile = "steps.txt";
    ::unlink(m_work.File("steps.txt").c_str());
    flow->OpenLogFiles();
    return flow;
  }
  // Closes the flow's logs before reading, so call it once the flow has done all that the test
  // wants to see logged.
  std::string StepLog(CFt2_Velmar& flow) {
    flow.CloseLogFiles();
    return WithoutTimes(m_work.Read("steps.txt"));
  }
};

// The order in which the hub half must call its steps; note that the reverse DSP direction comes
// before the front one. The power-off is left out because it depends on the outcome and on the
// fail-stop setting.
const std::vector<std::string> kEveryStep = {"Init",      "PowerOn", "Efuse", "BillBoard",  "RxCal", "USP",
                                             "DSPReverse", "DSPFront", "FS",    "LS",         "Disconnect",
                                             "AuxMux",    "HSMux",   "PDPos", "PDRev",      "MCM"};

TEST_F(VelmarSteps, EveryStepRunsInOrderWhenGatedOnAndOnlyTheUngatedOnesWhenOff) {
  GateAll(m_settings, 1);
  auto flow = Scripted();
  EXPECT_EQ(flow->MP_Ft2_HubTest(), 1);
  std::vector<std::string> expected = kEveryStep;
  expected.push_back("PowerOff");
  EXPECT_EQ(flow->ran, expected);
  const std::string log = StepLog(*flow);
  const std::string pass = ", and Elapsed ###.### s\r\n\n\r\n";
  // The scripted operations log nothing, so each line here comes from the loop that runs the
  // steps. The texts are matched to the blank, including the two blanks in "Check  Calibration".
  EXPECT_EQ(log, "Begin to HUB FT2 Init\n\r\nHUB FT2 Init PASS" + pass +
                     "Begin to HUB FT2 Power On\n\r\nHUB FT2 Power On PASS" + pass +
                     "Begin to Check Hub Efuse\n\r\nCheck Hub Efuse PASS" + pass +
                     "Begin to Check BillBoard\n\r\nCheck Hub BillBoard PASS" + pass +
                     "Begin to Check  Calibration\n\r\nCheck Calibration PASS" + pass +
                     "Begin to Check Hub USP USB Lane\n\r\nCheck Hub USP USB Lane PASS" + pass +
                     "Begin to Check Hub DSP USB Lane Reverse\n\r\nCheck Hub DSP USB Lane Reverse PASS" + pass +
                     "Begin to Check Hub DSP USB Lane Front\n\r\nCheck Hub DSP USB Lane Front PASS" + pass +
                     "Begin to Check Hub DSP USB Lane FullSpeed\n\r\nCheck Hub DSP USB Lane FullSpeed PASS" + pass +
                     "Begin to Check Hub DSP USB Lane LowSpeed\n\r\nCheck Hub DSP USB Lane LowSpeed PASS" + pass +
                     "Disconnect USB PASS\r\n\n\r\n"
                     "Begin to Check Hub Aux Mux\n\r\nCheck Hub Aux Mux PASS" + pass +
                     "Begin to Check Hub HighSpeed Mux\n\r\nCheck Hub HighSpeed Mux PASS" + pass +
                     "Begin to Check Hub PD Message(Positive)\n\r\nCheck Hub PD Message(Positive) PASS" + pass +
                     "Begin to Check Hub PD Message(Reverse)\n\r\nCheck Hub PD Message(Reverse) PASS" + pass +
                     "Begin to Check Hub MCM FlashID\n\r\nCheck Hub MCM FlashID PASS" + pass);

  // With all gates off, the init, the power-on and the disconnect remain: these have no gate. The
  // power-off follows because the half passed.
  GateAll(m_settings, 0);
  auto plain = Scripted();
  EXPECT_EQ(plain->MP_Ft2_HubTest(), 1);
  EXPECT_EQ(plain->ran, (std::vector<std::string>{"Init", "PowerOn", "Disconnect", "PowerOff"}));
  // The fail-stop setting holds back the power-off even after a half that passed.
  m_settings.Set(&CUserIni::m_bFt2FailStop, 1);
  auto held = Scripted();
  EXPECT_EQ(held->MP_Ft2_HubTest(), 1);
  EXPECT_EQ(held->ran, (std::vector<std::string>{"Init", "PowerOn", "Disconnect"})) << "no power-off";
}

TEST_F(VelmarSteps, AFailingStepCountsItsCounterAndErrorTypeAndEndsTheHalf) {
  struct Case {
    std::string op;
    std::string failText;
    int errType;
    std::function<int(const CFt2_Velmar&)> counter;
  };
  using F = const CFt2_Velmar&;
  // The rows are not uniform. Init has a counter but no error type, FullSpeed and LowSpeed have
  // neither, and the two PD directions share type 20 but count apart. Counter numbers do not
  // follow the order of the steps either: USP is 7, reverse 9 and front 8.
  const std::vector<Case> cases = {
      {"Init", "HUB FT2 Init Fail", 0, [](F f) { return f.m_Counts[kiv::test::StepCounter(0)]; }},
      {"PowerOn", "HUB FT2 Power On Fail", 29, [](F f) { return f.m_Counts[kiv::test::StepCounter(1)]; }},
      {"Efuse", "Check Hub Efuse Fail", 19, [](F f) { return f.m_Counts[kiv::test::StepCounter(2)]; }},
      {"BillBoard", "Check BillBoard Fail", 1, [](F f) { return f.m_Counts[kiv::test::StepCounter(3)]; }},
      {"RxCal", "Check Rx Calibration Fail", 30, [](F f) { return f.m_Counts[kiv::test::StepCounter(4)]; }},
      {"USP", "Check Hub USP USB Lane Fail", 31, [](F f) { return f.m_Counts[kiv::test::StepCounter(7)]; }},
      {"DSPReverse", "Check Hub DSP USB Lane Reverse Fail", 32, [](F f) { return f.m_Counts[kiv::test::StepCounter(9)]; }},
      {"DSPFront", "Check Hub DSP USB Lane Front Fail", 33, [](F f) { return f.m_Counts[kiv::test::StepCounter(8)]; }},
      {"FS", "Check Hub DSP USB Lane FullSpeed Fail", 0, nullptr},
      {"LS", "Check Hub DSP USB Lane LowSpeed Fail", 0, nullptr},
      {"AuxMux", "Check Hub Aux Mux Fail", 23, [](F f) { return f.m_Counts[kiv::ft2::Counter::kAuxMux]; }},
      {"HSMux", "Check Hub HighSpeed Mux Fail", 24, [](F f) { return f.m_Counts[kiv::ft2::Counter::kHSMux]; }},
      {"PDPos", "Check Hub PD Message Positive Fail", 20, [](F f) { return f.m_Counts[kiv::test::StepCounter(5)]; }},
      {"PDRev", "Check Hub PD Message Reverse Fail", 20, [](F f) { return f.m_Counts[kiv::test::StepCounter(6)]; }},
      {"MCM", "Check Hub MCM FlashID Fail", 25, [](F f) { return f.m_Counts[kiv::ft2::Counter::kMCMID]; }},
  };
  // Each gate must be on, or a row's step would be skipped and its scripted failure never asked
  // for.
  GateAll(m_settings, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    auto flow = Scripted();
    kiv::test::PaneRecorder pane;
    flow->_pRightView = &pane;
    flow->answers[c.op] = 0;
    EXPECT_EQ(flow->MP_Ft2_HubTest(), 0);
    ASSERT_FALSE(flow->ran.empty());
    EXPECT_EQ(flow->ran.back(), c.op) << "no later step and no power-off";
    const std::string log = StepLog(*flow);
    const std::string tail = c.failText + "\r\n\n\r\n";
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
    EXPECT_EQ(flow->m_nErrType, c.errType);
    // UpdateErrCnt writes its line only for a step that has an error type, so the line must be
    // absent for Init, FullSpeed and LowSpeed.
    EXPECT_EQ(log.find("UpdateErrCnt") != std::string::npos, c.errType != 0) << log;
    // Exactly one counter moved, the row's own.
    int total = flow->m_Counts[kiv::ft2::Counter::kAuxMux] + flow->m_Counts[kiv::ft2::Counter::kHSMux] + flow->m_Counts[kiv::ft2::Counter::kMCMID];
    for (int n = 0; n < kiv::test::kStepCounters; ++n) total += flow->m_Counts[kiv::test::StepCounter(n)];
    // The sum catches a step that raises a second counter, which the check of the row's own
    // counter would not notice. FullSpeed and LowSpeed must leave the sum at 0.
    EXPECT_EQ(total, c.counter ? 1 : 0);
    if (c.counter) {
      EXPECT_EQ(c.counter(*flow), 1);
    }
    EXPECT_TRUE(pane.Shown(kiv::LineKind::kFail, c.failText + "\n")) << pane.Written();
  }
}

// The disconnect is the exception among the steps: its failure changes the log line only, and the
// half still returns 1 and powers off.
TEST_F(VelmarSteps, AFailedDisconnectIsLoggedAsSuchAndTheHalfGoesOn) {
  GateAll(m_settings, 0);
  auto flow = Scripted();
  flow->answers["Disconnect"] = 0;
  EXPECT_EQ(flow->MP_Ft2_HubTest(), 1);
  EXPECT_EQ(flow->ran, (std::vector<std::string>{"Init", "PowerOn", "Disconnect", "PowerOff"}));
  const std::string log = StepLog(*flow);
  EXPECT_NE(log.find("Disconnect USB Fail\r\n\n\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Disconnect USB PASS"), std::string::npos) << log;
}

TEST_F(VelmarSteps, AStopSkipsTheGatedStepsRunsTheDisconnectAndNeverPasses) {
  GateAll(m_settings, 1);
  auto flow = Scripted();
  // The power-on raises the stop yet answers with a pass, so what ends the half is the loop's own
  // look at the flag and not a failed step.
  flow->stopDuring = true;
  EXPECT_EQ(flow->MP_Ft2_HubTest(), 0);
  // Every gate is on, yet only the ungated disconnect runs after the stop. The power-off is
  // missing because the half did not pass.
  EXPECT_EQ(flow->ran, (std::vector<std::string>{"Init", "PowerOn", "Disconnect"}));
  EXPECT_EQ(flow->m_nErrType, 0);
  EXPECT_NE(StepLog(*flow).find("Disconnect USB PASS\r\n"), std::string::npos);

  // A step that fails because of the stop counts nothing, names no error
  // type and writes no failure: a stop never feeds the same-error stop.
  m_coordinator.m_bStop = 0;
  // The first run left the stop flag raised, hence the reset above: this run must begin without a
  // stop and meet it inside the power-on.
  auto cut = Scripted();
  cut->stopDuring = true;
  cut->answers["PowerOn"] = 0;
  EXPECT_EQ(cut->MP_Ft2_HubTest(), 0);
  EXPECT_EQ(cut->m_Counts[kiv::test::StepCounter(1)], 0);
  EXPECT_EQ(cut->m_nErrType, 0);
  // The fail texts of the steps all contain "Fail" in this spelling, so one search rules them all
  // out.
  EXPECT_EQ(StepLog(*cut).find("Fail"), std::string::npos) << "a stop is no failure of the chip";
}

// ---- the cycle: halves, verdict handshakes, statistics ----

TEST_F(VelmarSteps, TheCycleSendsItsVerdictOnlyAfterBothHalvesAndCancelsAStop) {
  struct Case {
    std::string name;
    int typeC;
    std::string failing;  // a hub step that fails, or ""
    int failStop;
    bool stop;
    BOOL result;
    std::vector<std::string> frames;
    std::string line;
  };
  // The two verdicts differ only in the value written to 01, 06 for a pass and 02 for a fail. The
  // scripted power-off sends nothing, so the last two frames belong to the verdict part of the
  // cycle.
  const std::vector<std::string> pass = {"Q 01", "W 01 06", "W 0A E3", "W 09 00"};
  const std::vector<std::string> fail = {"Q 01", "W 01 02", "W 0A E3", "W 09 00"};
  const std::vector<Case> cases = {
      {"both halves pass", 1, "", 0, false, TRUE, pass, ""},
      {"the Type-C half fails", 0, "", 0, false, FALSE, fail, "TypeC FT2 Failed\r\n\n\r\n"},
      {"the hub half fails", 1, "Efuse", 0, false, FALSE, fail, "HUB FT2 Failed\r\n\n\r\n"},
      {"Stop after fail holds the verdict", 1, "Efuse", 1, false, FALSE, {}, "HUB FT2 Failed\r\n\n\r\n"},
      {"a stop during the hub half: cancelled, with the fail verdict", 1, "", 0, true, FALSE, fail,
       "1(th) test has been cancelled\r\n"},
  };
  GateAll(m_settings, 0);
  // The efuse step is the one gated step left on, so that the rows with a failing hub half have a
  // step to fail.
  m_settings.Set(&CUserIni::m_bFT2CheckEFUSE, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A row with a stop leaves the flag raised. Clearing it at the top of the loop keeps the rows
    // independent of their order.
    m_coordinator.m_bStop = 0;
    m_settings.Set(&CUserIni::m_bFt2FailStop, c.failStop);
    auto flow = Scripted();
    flow->typeC = c.typeC;
    flow->stopDuring = c.stop;
    if (!c.failing.empty()) flow->answers[c.failing] = 0;
    Mark();
    EXPECT_EQ(flow->DEV_MPTest(), c.result);
    // FramesSinceMark first waits until the board has logged all that the line delivered. The
    // empty list of the held verdict therefore means that not even the query "Q 01" was sent, not
    // that frames were still under way.
    EXPECT_EQ(FramesSinceMark(), c.frames);
    EXPECT_EQ(flow->m_nTestCnt, 1);
    EXPECT_EQ(flow->m_nPassCnt, c.result ? 1 : 0);
    // A cancelled cycle returns FALSE and sends the fail verdict but is not counted as a failure.
    // It goes to m_nCancelCnt, while m_nTestCnt rises in every case.
    EXPECT_EQ(flow->m_nFailCnt, c.result || c.stop ? 0 : 1);
    EXPECT_EQ(flow->m_nCancelCnt, c.stop ? 1 : 0);
    if (c.typeC == 0) {
      EXPECT_TRUE(flow->ran.empty()) << "no hub half after a failed Type-C half";
    }
    const std::string log = StepLog(*flow);
    if (!c.line.empty()) {
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("and repeat time is"), std::string::npos) << "the family has no error type line";
    // The stopped hub half returned 0 too, but the cycle must not report that as a failed half.
    if (c.stop) {
      EXPECT_EQ(log.find("FT2 Failed"), std::string::npos) << log;
    }
  }
}

TEST_F(VelmarSteps, TheStatisticsLinesOfAPassAndOfAFail) {
  auto flow = Scripted();
  // The counters get different values, so a line that prints the wrong counter shows up. Pattern n
  // holds n, step counter n holds 20 + n: the efuse line must read 22 and the link error line,
  // step counter 10, must read 30.
  flow->m_Counts[kiv::ft2::Counter::kFt1ZelHub] = 1;
  flow->m_Counts[kiv::ft2::Counter::kFt1] = 2;
  // Fifteen pattern counters are filled, but the expected text has lines for the first fourteen
  // only.
  for (int n = 1; n <= 15; ++n) flow->m_Counts[kiv::ft2::PatternCounter(n)] = n;
  for (int n = 0; n < 11; ++n) flow->m_Counts[kiv::test::StepCounter(n)] = 20 + n;
  flow->m_Counts[kiv::ft2::Counter::kAuxMux] = 41;
  flow->m_Counts[kiv::ft2::Counter::kHSMux] = 42;
  flow->m_Counts[kiv::ft2::Counter::kMCMID] = 43;
  flow->StartTimer();
  // Changes the error type but no step counter: the efuse line printed afterwards still shows 22.
  // The repeat count starts at 0, because the type before was 0 and not 19.
  flow->UpdateErrCnt(Ft2ErrType::kEfuse);
  flow->UpdateFailCnt();
  EXPECT_EQ(flow->m_nErrType, Ft2ErrType::kEfuse);
  flow->StartTimer();
  // The pass also clears the error type and its repeat count, so a later failure is not taken for
  // a repeat of the one before it.
  flow->UpdatePassCnt();
  EXPECT_EQ(flow->m_nErrType, 0);
  EXPECT_EQ(flow->m_nErrRepeatCnt, 0);
  const std::string log = StepLog(*flow);

  // Builds the block of counter lines, which is printed after each outcome and differs only in how
  // the pattern number is written: the first line has "Pattern 01" after a fail and "Pattern 1"
  // after a pass.
  auto lines = [](bool afterFail) {
    std::string text = "Total Check FT1 Zel Hub            Fail Cnt 1\n\r\n"
                       "Total Check FT1                    Fail Cnt 2\n\r\n";
    const char* patterns[] = {"1 ", "2 ", "3 ", "4 ", "5 ", "6 ", "7 ", "8 ", "9 ", "10", "11", "12", "13", "14"};
    const char* padded[] = {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12", "13", "14"};
    for (int n = 0; n < 14; ++n) {
      const std::string number = afterFail ? padded[n] : patterns[n];
      // "%d" then nine blanks after a pass; the two-digit form after a fail.
      std::string trimmed = number;
      while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
      text += "Total Check FT1 Pattern " + trimmed + "         Fail Cnt " + std::to_string(n + 1) + "\n\r\n";
    }
    text += "Total Check FT2 Init               Fail Cnt 20\n\r\n"
            "Total Check FT2 Power on           Fail Cnt 21\n\r\n"
            "Total Check FT2 Efuse              Fail Cnt 22\n\r\n"
            "Total Check FT2 BillBoard          Fail Cnt 23\n\r\n"
            "Total Check FT2 Rx Calibration     Fail Cnt 24\n\r\n"
            "Total Check FT2 USP USB            Fail Cnt 27\n\r\n"
            "Total Check FT2 DSP USB Front      Fail Cnt 28\n\r\n"
            "Total Check FT2 DSP USB Reverse    Fail Cnt 29\n\r\n"
            "Total Check FT2 AUX MUX            Fail Cnt 41\n\r\n"
            "Total Check FT2 HS MUX             Fail Cnt 42\n\r\n"
            "Total Check FT2 Link Err Count     Fail Cnt 30\n\r\n"
            "Total Check FT2 PD Msg Front       Fail Cnt 25\n\r\n"
            "Total Check FT2 PD Msg Reverse     Fail Cnt 26\n\r\n"
            "Total Check FT2 MCM Flash          Fail Cnt 43\n\r\n"
            "\n\r\n";
    return text;
  };
  // Cycle times have four digits and two decimals, not the three and three of the step times, so
  // StepLog has left them in place and they need a pattern of their own.
  static const std::regex cycleTimes(R"(Elapsed \d{4}\.\d{2} s)");
  // The counts run on from the fail to the pass: the rate is 0 of 1 at first, then 1 of 2, which
  // is 50.00. The rate is padded to five characters, hence the two blanks before 0.00.
  EXPECT_EQ(std::regex_replace(log, cycleTimes, "Elapsed ####.## s"),
            "UpdateErrCnt: previous Error Type : 0, Current Error Type : 19\n\r\n"
            "UpdateErrCnt: previous Error Type : 19, repeat count : 0\n\r\n" +
                lines(true) +
                "Current Test Time Elapsed ####.## s, Longest Test Time Elapsed ####.## s\n\r\n"
                "=======1(th) test fail, total pass 0, fail 1, pass rate  0.00=======\r\n\n\r\n" +
                lines(false) +
                "Current Test Time Elapsed ####.## s, Longest Test Time Elapsed ####.## s\n\r\n"
                "=======2(th) test Pass, total pass 1, fail 1, pass rate 50.00=======\r\n\n\r\n");
}

}  // namespace
