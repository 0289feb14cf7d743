// The VelmarC flow (Dravin package) on the velmar_c bench, its fixture served
// by kiv-fixture on a pseudo-terminal, on the scaled clock: whole cycles of a
// good chip with their frames, waits, lines and verdicts, one bench fault per
// failing step, the gates, stops and "Stop after fail", the operations it
// runs of the family, and the slot-bound re-selection.
#include <gtest/gtest.h>

#include <algorithm>

#include "ft2_families/velmar/velmar_step_counters.h"
#include "ft2_families/velmar/velmar_c.h"
#include "ft2_families/velmar/velmar_flow_fixture.h"
#include "platform/str_format.h"
#include "support/build_paths.h"
#include "support/fixture_frames.h"

namespace {

using namespace velmar_test;

// Fixture for the tests below. SetUp loads the bench preset and the settings of a passing cycle,
// Fresh installs a new flow, and PowerUp attaches the chip and fills the slot. A test then runs
// DEV_MPTest or calls single steps. Bench faults, settings and the stop flag outlive a flow, so
// tests that loop over cases reset them themselves.
class VelmarCFlow : public VelmarFlow {
 protected:
  void SetUp() override {
    VelmarFlow::SetUp();
    // A failed restart returns from SetUp here, before a setting is changed or a flow is built.
    ASSERT_NO_FATAL_FAILURE(RestartFixture(ReadText(KIV_PRESET_DIR + "/velmar_c.toml")));
    kiv::test::SettingsGuard& s = m_settings;
    s.Set(&CUserIni::m_strFT2ICName, std::string("VelmarC"));
    s.Set(&CUserIni::m_strFT2ICPackage, std::string("Dravin"));
    // Turns the identity step on. With 0 the cycle starts at the upstream check, which then opens
    // the hub itself.
    s.Set(&CUserIni::m_bFT2CheckICInfo, 1);
    s.Set(&CUserIni::m_strFT2ICVersion, std::string("a"));
    // Settings of the other models that this one never looks at.
    s.Set(&CUserIni::m_iFT2CheckFT1PatternMode, 0x1FFE);
    s.Set(&CUserIni::m_bFT2GoldenICTest, 1);
    s.Set(&CUserIni::m_bFT2EQCTest, 0);
    s.Set(&CUserIni::m_bFT2CheckEFUSE, 1);
    s.Set(&CUserIni::m_bFT2CheckRxCalibration, 1);
    s.Set(&CUserIni::m_bFT2CheckUSPUSB, 1);
    s.Set(&CUserIni::m_bFT2CheckDSPUSBReverse, 1);
    s.Set(&CUserIni::m_bFT2CheckDSPUSBPositive, 1);
    s.Set(&CUserIni::m_bFT2CheckDSPFS, 1);
    s.Set(&CUserIni::m_bFT2CheckDSPLS, 1);
    s.Set(&CUserIni::m_bFT2CheckAUXMUX, 1);
    s.Set(&CUserIni::m_bFT2CheckHighSpeedMUX, 1);
    s.Set(&CUserIni::m_bFT2PDmessageTest, 1);
    s.Set(&CUserIni::m_bFT2CheckMCMFlashID, 1);
    // This model's own.
    s.Set(&CUserIni::m_bFT2CheckBillBoard, 1);
    s.Set(&CUserIni::m_bFT2CheckLinkError, 1);
    s.Set(&CUserIni::m_iFT2LinkErrorThreshold, 0);
    // Bits 0 to 3 stand for ports 1 to 4 and bit 4 for the upstream side: 0x1F is 0x0F plus 0x10.
    // The 5G mask below stays 0 because a port named in both masks is checked at 10G.
    s.Set(&CUserIni::m_iFT2CheckUSP10GFront, 0x1F);  // 10G upstream with its rate; ports 1-4 at 10G
    s.Set(&CUserIni::m_iFT2CheckUSP5GFront, 0);
    for (int CUserIni::*mask : {&CUserIni::m_iFT2CheckDSPUSB2PortsFront, &CUserIni::m_iFT2CheckDSPUSB3PortsFront,
                                &CUserIni::m_iFT2CheckDSPUSB2PortsReverse, &CUserIni::m_iFT2CheckDSPUSB3PortsReverse,
                                &CUserIni::m_iFT2CheckDSPUSB2CRs, &CUserIni::m_iFT2CheckDSPUSB3CRs}) {
      s.Set(mask, 15);
    }
    s.Set(&CUserIni::m_iFT2U3DSVID, 0x2f7d);
    s.Set(&CUserIni::m_iFT2U3DSPID, 0xf3a6);
    s.Set(&CUserIni::m_iFT2U2DSVID, 0x2f7d);
    s.Set(&CUserIni::m_iFT2U2DSPID, 0xf2c7);
    Fresh();
  }

  // Takes ownership of the given flow, or builds a plain CFt2_VelmarC when none is given. The old
  // flow's logs are closed before it is replaced, and the new flow's main log is deleted so that a
  // test reads its own lines alone. A test that needs the derived type must take its raw pointer
  // before the move; that pointer dies with the next Fresh.
  void Fresh(std::unique_ptr<CFt2_Velmar> flow = nullptr) {
    if (m_flow) m_flow->CloseLogFiles();
    m_flow = flow ? std::move(flow) : std::make_unique<CFt2_VelmarC>();
    // The slot and the pane belong to the test and are merely lent to the flow. Both must be wired
    // before a step runs, since the upstream check reads the slot's hub record and the steps print
    // to the pane.
    m_flow->_pZelThread = &m_slot;
    m_flow->_pRightView = &m_pane;
    ::unlink(m_work.File(m_flow->m_strLogFile).c_str());
    m_pane.writes.clear();
  }

  // The pre-power-on, then what the slot does before a cycle: wait until
  // the chip's USB 2 half is on the bus and hand its record over.
  void PowerUp() {
    // PowerUp needs the flow from Fresh. Its assertions return from this function alone, so
    // callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_NE(m_flow->Ft2_PrePowerOn(), 0);
    // DevInstOf gives 0 while the device is off the bus. The loop ends as soon as the chip
    // appears, or after 30 sleeps of 100 ms, 3000 ms in all. A chip still attached from an earlier
    // cycle would end it at once, so cycles have to let the chip leave first.
    for (int i = 0; i < 30 && kiv::test::DevInstOf("dut") == 0; ++i) kiv::Sleep(100);
    const DWORD dut = kiv::test::DevInstOf("dut");
    std::string show;
    // The bench state is fetched before the assertion so that a chip that never came up is
    // reported together with it.
    m_bench.Run("show", &show);
    ASSERT_NE(dut, 0u) << show;
    // The list is emptied and scanned again because the chip has just arrived. The record whose
    // devInst matches is copied to the slot, and the upstream check later uses it to find the hub
    // on the slot's own port.
    m_find.ClearHubList();
    m_find.DetectHubs();
    for (const HubDev& hub : m_find.CopyHubDevs()) {
      if (hub.devInst == dut) m_slot.m_HubDev = hub;
    }
    // The loop leaves m_HubDev as it was when no hub matches, so this stops the test unless the
    // slot's record carries the chip's device instance.
    ASSERT_EQ(m_slot.m_HubDev.devInst, dut);
    m_slot.m_CurDevInst = dut;
  }
  std::string Log() { return WithoutTimes(MainLog()); }
};

// A passed step's line in the main log, its time masked.
std::string PassLine(const std::string& text) { return Line(text + ", and Elapsed ###.### s\r\n"); }

// The sequence of a good chip on the velmar_c bench, the hub named by its
// device instance.
std::string GoodSequence(DWORD dut) {
  const std::string hub = kiv::StrFormat("%#x", static_cast<unsigned>(dut));
  std::string speeds;
  // One register for each downstream port, 1 to 4. A good chip reads 0x11 in all four and gives
  // two lines per port, the raw value and then the verdict.
  for (const char* reg : {"0xe101", "0xe201", "0xe301", "0xe401"}) {
    speeds += Line(std::string("MP_HUB_CheckPortSpeed: QK_ReadMem ") + reg + " return 0x11") +
              Line("MP_HUB_CheckPortSpeed: CHECK transfer speed 10G pass");
  }
  // The steps are joined into one string, so a comparison also proves that no other line stands
  // between them. The identity and disconnect lines use Line, not PassLine, because they carry no
  // elapsed time.
  return Line("Begin to TypeC Power On") + Line("TypeC Power On PASS\r\n") +
         Line("Begin to Check HUB USP USB Lane Connect") + PassLine("Check HUB USP USB Lane Connect PASS") +
         Line("Begin to Prepare DSP USB Lane, m_hDev=" + hub + "\n") + PassLine("Prepare DSP USB Lane PASS") +
         Line("Begin to Check BillBoard") + PassLine("Check Hub BillBoard PASS") +
         Line("Check HUB DSP USB Lane Connect, m_hDev=" + hub + "\n") + speeds +
         PassLine("Check HUB DSP USB Lane Connect PASS") + Line("Begin to Check Link Error Count") +
         Line("Check Link Error ...") + Line("Check Link Error Cnt PASS") + PassLine("Check Link Error Count PASS") +
         Line("Disconnect USB PASS\r\n");
}

// The frames of a passing cycle from the pre-power-on on, each with the
// least wait the flow keeps after it (ms of the flow's clock).
struct ExpectedFrame {
  std::string frame;
  DWORD waitAfterMs;
};
// The vector is walked by index beside the recorded writes, so one frame more or less shifts all
// that follow. A wait of 0 asks for the order alone, and the last frame's wait is not looked at
// because nothing follows it.
const std::vector<ExpectedFrame> kPassFrames = {
    {"W 08 FC", 50}, {"W 07 02", 50}, {"W 0A FE", 50}, {"W 09 01", 100},  // pre-power-on
    {"W 08 FC", 50}, {"W 07 01", 300},                                    // the downstream ports prepared
    {"W 08 FC", 50}, {"W 07 02", 50},                                     // and released
    {"W 0A FE", 50}, {"W 09 00", 100},                                    // power-off
    {"Q 01", 0},     {"W 01 06", 0},  {"W 0A E3", 0}, {"W 09 00", 0},     // the pass handshake
};

// The operations of the family and of this model a cycle calls, in order,
// each passed on to the flow's own.
class RecordingVelmarC : public CFt2_VelmarC {
 public:
  struct Call {
    std::string name;
    DWORD at;    // the flow's clock on entry
    DWORD done;  // and on return
  };
  std::vector<Call> calls;

  // The entry is added before the operation runs, so a caller stands ahead of the operations it
  // calls: MP_Hub_CheckDSPUSBLaneConnect comes before its port speed checks. Until the operation
  // returns, its done time stays 0.
  template <typename F>
  int Record(const std::string& name, F run) {
    calls.push_back({name, kiv::TickCount(), 0});
    // An index is kept, not a reference: a nested operation pushes its own entry and may make the
    // vector reallocate.
    const size_t at = calls.size() - 1;
    const int result = run();
    calls[at].done = kiv::TickCount();
    return result;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Call& c : calls) names.push_back(c.name);
    return names;
  }
  // Gives the first call of that name, or nullptr if there was none. The pointer is good until
  // calls grows or is cleared.
  const Call* Find(const std::string& name) const {
    for (const Call& c : calls) {
      if (c.name == name) return &c;
    }
    return nullptr;
  }

// Makes an override that records under the operation's own name. The qualified call goes straight
// to CFt2_VelmarC and so does not come back to this override, while virtual calls made inside it
// still reach the recorder.
#define KIV_RECORD(name) \
  int name() override { return Record(#name, [this] { return CFt2_VelmarC::name(); }); }
  KIV_RECORD(MP_Ft2_HubTest)
  KIV_RECORD(MP_Ft2_TypeCTest)
  KIV_RECORD(MP_Ft2_PowerOff)
  KIV_RECORD(MP_Hub_Ft2Init)
  KIV_RECORD(MP_Hub_PowerOn)
  KIV_RECORD(MP_CheckUSPUSBLane)
  KIV_RECORD(MP_Hub_CheckDSPUSBLaneNeg)
  KIV_RECORD(MP_Hub_CheckDSPUSBLanePos)
  KIV_RECORD(MP_Hub_CheckDSPFullSpeed)
  KIV_RECORD(MP_Hub_CheckDSPLowSpeed)
  KIV_RECORD(MP_Hub_DisconnectUSB)
  KIV_RECORD(MP_Hub_CheckAuxMux)
  KIV_RECORD(MP_Hub_CheckHSMux)
  KIV_RECORD(MP_Hub_CheckMCMFlashID)
  KIV_RECORD(MP_Hub_CheckPDMessagePos)
  KIV_RECORD(MP_Hub_CheckPDMessageRev)
  KIV_RECORD(MP_Hub_CheckEfuse)
  KIV_RECORD(MP_Hub_CheckBillBoard)
  KIV_RECORD(MP_Hub_CheckLinkErrorCnt)
  KIV_RECORD(MP_Hub_ClearLinkErrorCnt)
  KIV_RECORD(MP_Hub_CheckRxCalibration)
  KIV_RECORD(MP_TypeC_StartTest)
  KIV_RECORD(MP_TypeC_PowerOn)
  KIV_RECORD(MP_TypeC_Ft2Start)
  KIV_RECORD(MP_TypeC_PatternLoop)
  KIV_RECORD(MP_TypeC_PowerOff)
  KIV_RECORD(MP_Hub_PrepareDSPUSBLane)
  KIV_RECORD(MP_Hub_CheckDSPUSBLaneConnect)
  KIV_RECORD(MP_Hub_DisconnectDSPUSBLane)
  KIV_RECORD(WriteAdcabRecord)
  KIV_RECORD(WriteAdcabRecordTail)
#undef KIV_RECORD
  int MP_Hub_CheckDSPortsDevReady(BOOL positive) override {
    // The macro fits operations without parameters; those with parameters are written out. Here
    // the argument becomes part of the name, so a test can tell a call with 1 from one with 0.
    return Record("MP_Hub_CheckDSPortsDevReady " + std::to_string(positive),
                  [&] { return CFt2_VelmarC::MP_Hub_CheckDSPortsDevReady(positive); });
  }
  int MP_HUB_CheckPortSpeed(WORD reg, BYTE speed) override {
    // Register and speed go into the name: 0xe101 and 10 give "MP_HUB_CheckPortSpeed 0xe101 10".
    // Both the sequence test and the mask test compare this text, so the format must stay in step
    // with them.
    return Record(kiv::StrFormat("MP_HUB_CheckPortSpeed %#x %d", reg, speed),
                  [&] { return CFt2_VelmarC::MP_HUB_CheckPortSpeed(reg, speed); });
  }
  int MP_Hub_ReenumerateDevNode(DWORD devInst) override {
    return Record("MP_Hub_ReenumerateDevNode", [&] { return CFt2_VelmarC::MP_Hub_ReenumerateDevNode(devInst); });
  }
  int MP_TypeC_PollingPattern(WORD reg, int level, BYTE bit, unsigned timeoutMs) override {
    return Record("MP_TypeC_PollingPattern",
                  [&] { return CFt2_VelmarC::MP_TypeC_PollingPattern(reg, level, bit, timeoutMs); });
  }
};

// ---- a good chip ----

TEST_F(VelmarCFlow, AGoodChipPassesCycleAfterCycleWithItsFramesWaitsLinesAndHandshake) {
  // Opened and closed once before the first cycle, to keep the data log as opening alone leaves
  // it. The end of the test compares against this text.
  m_flow->OpenLogFiles();
  const std::string dataLog = m_work.Read(m_flow->m_strAdcabLogFile);
  m_flow->CloseLogFiles();
  size_t logAt = 0;
  size_t stampsAt = m_link->writes.size();
  // Both cycles run on the same flow without Fresh, so the log grows and the pass count adds up:
  // the second cycle must report "2(th) test Pass, total pass 2".
  for (int cycle = 1; cycle <= 2; ++cycle) {
    SCOPED_TRACE(cycle);
    m_pane.writes.clear();
    m_flow->OpenLogFiles();
    Mark();
    // Taken before PowerUp, because the expected frames begin with the pre-power-on.
    stampsAt = m_link->writes.size();
    kiv::TraceCapture trace;
    ASSERT_NO_FATAL_FAILURE(PowerUp());
    // The chip's USB 2 half, while it is on the bus: the cycle ends with its
    // power-off.
    const DWORD dut = kiv::test::DevInstOf("dut");
    ASSERT_NE(dut, 0u);
    EXPECT_EQ(m_flow->DEV_MPTest(), TRUE);
    m_flow->CloseLogFiles();

    // The offset counts characters of the masked text, so it fits Log() and not the raw file.
    const std::string log = Log().substr(logAt);
    logAt = Log().size();
    const std::string sequence = GoodSequence(dut);
    // Only the start of the cycle's log is compared, since the counting line, searched for next,
    // comes after the steps.
    EXPECT_EQ(log.substr(0, sequence.size()), sequence) << log;
    EXPECT_NE(log.find("=======" + std::to_string(cycle) + "(th) test Pass, total pass " + std::to_string(cycle) +
                       ", fail 0, pass rate 100.00======="),
              std::string::npos)
        << log;
    EXPECT_EQ(m_flow->m_nPassCnt, cycle);
    EXPECT_EQ(m_flow->m_nFailCnt, 0);
    EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::kNone);

    // The frames in order as the board received them, and as the flow wrote
    // them each at least its wait after the one before, on the flow's clock.
    std::vector<std::string> expected;
    for (const ExpectedFrame& f : kPassFrames) expected.push_back(f.frame);
    EXPECT_EQ(FramesSinceMark(), expected);
    const std::vector<CountingLink::Stamp>& writes = m_link->writes;
    // Guards the indexing below. Further writes after the expected ones would pass here, but the
    // board's own list above has to match exactly.
    ASSERT_GE(writes.size(), stampsAt + kPassFrames.size());
    // The gap is measured from one write to the next, so the last frame has none. With the added
    // millisecond a gap of 49 ms satisfies a wait of 50, and one of 48 does not.
    for (size_t i = 0; i < kPassFrames.size(); ++i) {
      const CountingLink::Stamp& w = writes[stampsAt + i];
      EXPECT_EQ(w.frame, kPassFrames[i].frame) << i;
      if (i + 1 < kPassFrames.size()) {
        // A millisecond for the clock's rounding.
        EXPECT_GE(writes[stampsAt + i + 1].at - w.at + 1, kPassFrames[i].waitAfterMs) << w.frame << " at " << i;
      }
    }
    stampsAt = writes.size();

    // The upstream check's own traces, in order; the re-selection takes the
    // chip's USB 2 half.
    const std::string text = trace.Text();
    // Each search starts where the previous text was found, so the three traces must appear in
    // this order. The loop ends at the first one missing, so that one gap is not reported again
    // for the rest.
    size_t at = 0;
    for (const std::string& t :
         {std::string("---===--- check Device devInst=") + kiv::StrFormat("%#x", static_cast<unsigned>(dut)) + "\n",
          "---===---MP_OpenDevice m_hDev=" + kiv::StrFormat("%#x", static_cast<unsigned>(dut)) + "\n",
          std::string("---===---MP_OpenDevice after MP_CheckUSPUSBLane return 1\n")}) {
      at = text.find(t, at);
      EXPECT_NE(at, std::string::npos) << t << text;
      if (at == std::string::npos) break;
    }
    EXPECT_EQ(text.find("Cannot Find"), std::string::npos) << text;
    EXPECT_EQ(m_flow->m_HubDevInst, dut);
    EXPECT_EQ(m_slot.m_CurDevInst, dut);

    for (const char* shown : {"TypeC Power On PASS\n", "Check HUB USP USB Lane Connect PASS\n",
                              "Prepare DSP USB Lane PASS\n", "Check Hub BillBoard PASS\n",
                              "Check HUB DSP USB Lane Connect PASS\n", "Check Link Error Count PASS\n"}) {
      EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kPlain, shown)) << shown;
    }
    EXPECT_FALSE(m_pane.ShownFail());
    // Without this pause the next PowerUp could still find the old device and hand over its record
    // without waiting for the new one.
    kiv::Sleep(500);  // the chip has left the bus
  }
  // No step of this model writes a data-log record.
  m_flow->OpenLogFiles();
  m_flow->CloseLogFiles();
  EXPECT_EQ(m_work.Read(m_flow->m_strAdcabLogFile), dataLog);
}

TEST_F(VelmarCFlow, ACycleRunsOnlyItsOwnSequenceOfTheFamilysOperationsWithItsWaits) {
  auto recording = std::make_unique<RecordingVelmarC>();
  RecordingVelmarC* flow = recording.get();
  Fresh(std::move(recording));
  ASSERT_NO_FATAL_FAILURE(PowerUp());
  // PowerUp has already run operations on this flow. Dropping them makes the first recorded call
  // the first of the cycle itself.
  flow->calls.clear();
  m_flow->OpenLogFiles();
  EXPECT_EQ(m_flow->DEV_MPTest(), TRUE);
  m_flow->CloseLogFiles();

  // No Type-C test mode, pattern, golden pattern, efuse, calibration, mux,
  // PD message or the family's lane and disconnect steps; the billboard and
  // link-error steps are the family's.
  ASSERT_FALSE(flow->calls.empty());
  // The re-enumeration must come first. It is then left out of the names, so the list below does
  // not fix how often or where else it is called.
  EXPECT_EQ(flow->calls.front().name, "MP_Hub_ReenumerateDevNode");
  std::vector<std::string> names;
  for (const std::string& n : flow->Names()) {
    if (n != "MP_Hub_ReenumerateDevNode") names.push_back(n);
  }
  // The list must match exactly, so one extra recorded operation fails the test even if it leaves
  // no line in the log. SetUp has switched on settings of other models, so a step that heeded one
  // of them would show up here.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "MP_TypeC_PowerOn", "MP_CheckUSPUSBLane", "MP_Hub_PrepareDSPUSBLane", "MP_Hub_CheckBillBoard",
                       "MP_Hub_CheckDSPUSBLaneConnect", "MP_Hub_CheckDSPortsDevReady 1",
                       "MP_HUB_CheckPortSpeed 0xe101 10", "MP_HUB_CheckPortSpeed 0xe201 10",
                       "MP_HUB_CheckPortSpeed 0xe301 10", "MP_HUB_CheckPortSpeed 0xe401 10",
                       "MP_Hub_CheckLinkErrorCnt", "MP_Hub_DisconnectDSPUSBLane", "MP_Ft2_PowerOff"}));

  // 1000 ms after the root's re-enumeration, 500 ms before the preparation.
  const auto* identity = flow->Find("MP_TypeC_PowerOn");
  const auto* upstream = flow->Find("MP_CheckUSPUSBLane");
  const auto* prepare = flow->Find("MP_Hub_PrepareDSPUSBLane");
  ASSERT_TRUE(identity && upstream && prepare);
  // Waits are counted from the return of one operation to the entry of the next, so the time an
  // operation takes is not mistaken for waiting. The upper bound of 1000 ms on the second wait
  // keeps it from being confused with the first.
  EXPECT_GE(identity->at - flow->calls.front().done, 1000u);
  EXPECT_GE(prepare->at - upstream->done, 500u);
  EXPECT_LT(prepare->at - upstream->done, 1000u);
}

// ---- faults ----

TEST_F(VelmarCFlow, EachFaultFailsItsStepWithItsLineCounterErrorTypeAndFailHandshake) {
  // Not a StepCounter number, so the loop over counters 0 to 10 matches none of them and expects
  // all to be 0. The identity failure is counted in kFt1ZelHub instead.
  constexpr int kZelHub = -1;
  // Faults that act while the chip attaches must be in place before PowerUp. Those that hide the
  // chip must come after it, because PowerUp itself asserts that the chip is in the hub list.
  struct Case {
    std::string name;
    std::vector<std::string> beforePower;  // bench words before the pre-power-on
    std::vector<std::string> afterPower;   // and once the chip is on the bus
    std::string detail;                    // in the main log, or the trace when it starts with "---"
    std::string failText;
    int errType;
    int counter;  // StepCounter number, or kZelHub
    std::string nextBegin;  // the begin line of the step after it, which must not run
    int checkICInfo = 1;
  };
  // The cases follow the order of the steps in a cycle. The preparation and the downstream check
  // share counter 9 and one error type, so the fail text and the missing begin line are what tell
  // them apart. The link error raises counter 10 but leaves the error type at kNone.
  const std::vector<Case> cases = {
      {"another model's code",
       {},
       {"fault add dut QvHub_ReadMem value value=0 addr=0xDF45:0xDF45"},
       "MP_TypeC_PowerOn fail: QK_ReadMem from 0xdf45 return 0 (not ZELVelmarC)",
       "TypeC Power On Fail",
       Ft2ErrType::kHubMissing,
       kZelHub,
       "Begin to Check HUB USP USB Lane Connect"},
      {"no USB 2 half for the re-selection (no identity check first)",
       {},
       {"fault add * devtree.enum fail addr=0:0"},
       "",
       "Check HUB USP USB Lane Connect Fail",
       Ft2ErrType::kUspUsbLane,
       7,
       "Begin to Prepare DSP USB Lane",
       0},
      {"no USB 3 half",
       {"fault add dut power.attach value value=2"},
       {},
       "---===---Cannot Find USB3 HUB for USP U2 check\n",
       "Check HUB USP USB Lane Connect Fail",
       Ft2ErrType::kUspUsbLane,
       7,
       "Begin to Prepare DSP USB Lane"},
      {"upstream at 5G where 10G is asked",
       {},
       {"fault add dut QvHub_ReadMem value value=1 addr=0xE001:0xE001"},
       "---===---MP_Hub_CheckDeviceU3Exist return fail.\n",
       "Check HUB USP USB Lane Connect Fail",
       Ft2ErrType::kUspUsbLane,
       7,
       "Begin to Prepare DSP USB Lane"},
      {"port 1 power cannot be written",
       {},
       {"fault add dut QvHub_WriteMem fail addr=0xDFCC:0xDFCC"},
       "QK_WriteMem 0xDFCC 0x1 failed\n",
       "Prepare DSP USB Lane Fail",
       Ft2ErrType::kDspUsbLaneReverse,
       9,
       "Begin to Check BillBoard"},
      {"port 2 power cannot be written",
       {},
       {"fault add dut QvHub_WriteMem fail addr=0xDFCD:0xDFCD"},
       "QK_WriteMem 0xDFCD 0x1 failed\n",
       "Prepare DSP USB Lane Fail",
       Ft2ErrType::kDspUsbLaneReverse,
       9,
       "Begin to Check BillBoard"},
      {"no billboard",
       {"fault add bb billboard.attach never"},
       {},
       "",
       "Check BillBoard Fail",
       Ft2ErrType::kBillBoard,
       3,
       "Check HUB DSP USB Lane Connect"},
      {"a test hub gone",
       {},
       {"unplug thub2"},
       "",
       "Check HUB DSP USB Lane Connect Fail",
       Ft2ErrType::kDspUsbLaneReverse,
       9,
       "Begin to Check Link Error Count"},
      {"a reader's saved sectors not restored",
       {},
       {"fault add cr2_u3 QVPpWrite10 fail skip=1"},
       "In MP_Hub_DiskRWTest Fail: restore of saved data failed",
       "Check HUB DSP USB Lane Connect Fail",
       Ft2ErrType::kDspUsbLaneReverse,
       9,
       "Begin to Check Link Error Count"},
      {"port 3 at 5G",
       {},
       {"fault add dut QvHub_ReadMem value value=1 addr=0xE301:0xE301"},
       "Check Port 3 transfer speed 10 FAIL",
       "Check HUB DSP USB Lane Connect Fail",
       Ft2ErrType::kDspUsbLaneReverse,
       9,
       "Begin to Check Link Error Count"},
      {"a link error",
       {},
       {"fault add dut QvHub_ReadMem value value=1 addr=0xE16F:0xE16F"},
       "Check Link Error Cnt Fail : Link Err Cnt (0x1) exceeds threshold (0)",
       "Check Link Error Count Fail",
       Ft2ErrType::kNone,
       10,
       "Disconnect USB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults stay on the bench between cases, and one case unplugs thub2, so both are undone
    // before each run. The new flow from Fresh starts its counters again, which lets the checks
    // below ask for exactly 1.
    Bench("fault clear all");
    Bench("plug thub2");
    Fresh();
    // Set in every round, so that the one case with 0 does not carry over to the next.
    m_settings.Set(&CUserIni::m_bFT2CheckICInfo, c.checkICInfo);
    for (const std::string& words : c.beforePower) Bench(words);
    m_flow->OpenLogFiles();
    Mark();
    ASSERT_NO_FATAL_FAILURE(PowerUp());
    for (const std::string& words : c.afterPower) Bench(words);
    kiv::TraceCapture trace;
    EXPECT_EQ(m_flow->DEV_MPTest(), FALSE);
    m_flow->CloseLogFiles();

    const std::string log = Log();
    EXPECT_NE(log.find(Line(c.failText + "\r\n")), std::string::npos) << log;
    // The begin line of the following step must be missing, which shows that the cycle ended at
    // the failed step and did not just report it.
    EXPECT_EQ(log.find(c.nextBegin), std::string::npos) << log;
    // rfind with position 0 tests whether the text starts with "---". Such details are looked for
    // in the trace, others in the main log, and an empty one is not checked.
    if (c.detail.rfind("---", 0) == 0) {
      EXPECT_TRUE(trace.Contains(c.detail)) << trace.Text();
    } else if (!c.detail.empty()) {
      EXPECT_NE(log.find(Line(c.detail)), std::string::npos) << log;
    }
    EXPECT_EQ(m_flow->m_nErrType, c.errType);
    // The two sides must agree: an UpdateErrCnt line appears exactly when an error type is
    // expected, so the link error case must have none.
    EXPECT_EQ(log.find("UpdateErrCnt") != std::string::npos, c.errType != Ft2ErrType::kNone) << log;
    EXPECT_EQ(m_flow->m_Counts[kiv::ft2::Counter::kFt1ZelHub], c.counter == kZelHub ? 1 : 0);
    // For counter 7 this asks for 1 at index 7 and 0 at the other ten, so a failure counted under
    // a second step is caught too.
    for (int i = 0; i < 11; ++i) EXPECT_EQ(m_flow->m_Counts[kiv::test::StepCounter(i)], i == c.counter ? 1 : 0) << i;
    EXPECT_EQ(m_flow->m_nPassCnt, 0);
    EXPECT_EQ(m_flow->m_nFailCnt, 1);
    EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, c.failText + "\n"));

    // Powered off, then the fail handshake; the identity failure powers the
    // Type-C side off first.
    std::vector<std::string> tail = {"W 0A FE", "W 09 00", "Q 01", "W 01 02", "W 0A E3", "W 09 00"};
    // The identity failure gives the power-off pair twice, once from the step and once from the
    // end of the cycle, so its tail has eight frames and not six.
    if (c.counter == kZelHub) tail.insert(tail.begin(), {"W 0A FE", "W 09 00"});
    const std::vector<std::string> frames = FramesSinceMark();
    ASSERT_GE(frames.size(), tail.size());
    // Only the end is compared, because the frames before it depend on how far the case got. The
    // pass verdict "W 01 06" must not occur anywhere in the cycle.
    EXPECT_EQ(std::vector<std::string>(frames.end() - static_cast<long>(tail.size()), frames.end()), tail);
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "W 01 06"), 0);
    kiv::Sleep(500);
  }
}

// ---- gates, stops and "Stop after fail" ----

// Sets the coordinator's stop flag once its billboard or link-error step
// has passed.
class StopAfter : public CFt2_VelmarC {
 public:
  // kBefore matches neither override, so with it the class behaves like the plain flow, and the
  // test raises the flag itself before the cycle.
  enum Step { kBefore, kBillBoard, kLinkErrors };
  explicit StopAfter(Step step) : m_step(step) {}
  int MP_Hub_CheckBillBoard() override { return Then(kBillBoard, CFt2_VelmarC::MP_Hub_CheckBillBoard()); }
  int MP_Hub_CheckLinkErrorCnt() override { return Then(kLinkErrors, CFt2_VelmarC::MP_Hub_CheckLinkErrorCnt()); }

 private:
  // The step has already run when this is entered, as its result is an argument. The flag is
  // raised whatever that result was, and the result is passed on unchanged, so the stop is first
  // noticed by what comes after the step.
  int Then(Step step, int result) {
    if (step == m_step) g_pKivThread->m_bStop = 1;
    return result;
  }
  Step m_step;
};

TEST_F(VelmarCFlow, GatesStopsAndStopAfterFailDecideWhichStepsRunAndWhatTheFixtureIsTold) {
  struct Case {
    std::string name;
    std::vector<std::pair<int CUserIni::*, int>> settings;
    std::string fault;  // bench words once the chip is on the bus
    int stopAfter;  // -1: no stop, else a StopAfter::Step
    BOOL result;
    std::vector<std::string> present;  // in the main log
    std::vector<std::string> absent;
    std::vector<std::string> lastFrames;
  };
  // The two endings differ in one frame, "W 01 06" for a pass and "W 01 02" for anything else.
  // Both begin with the release of the downstream ports, so they fit cycles that reached the
  // disconnect.
  const std::vector<std::string> passEnd = {"W 08 FC", "W 07 02", "W 0A FE", "W 09 00",
                                            "Q 01",    "W 01 06", "W 0A E3", "W 09 00"};
  const std::vector<std::string> failEnd = {"W 08 FC", "W 07 02", "W 0A FE", "W 09 00",
                                            "Q 01",    "W 01 02", "W 0A E3", "W 09 00"};
  // The last frames show how far a cycle got. A stop after the billboard goes from "W 07 01"
  // straight to the power-off, without the release. With stop after fail, a link error ends at "W
  // 07 01", with neither power-off nor verdict query.
  const std::vector<Case> cases = {
      {"no identity check: the upstream step opens the hub itself",
       {{&CUserIni::m_bFT2CheckICInfo, 0}},
       "",
       -1,
       TRUE,
       {"Begin to Check HUB USP USB Lane Connect", "Check HUB DSP USB Lane Connect PASS"},
       {"TypeC Power On"},
       passEnd},
      {"no billboard or link-error step",
       {{&CUserIni::m_bFT2CheckBillBoard, 0}, {&CUserIni::m_bFT2CheckLinkError, 0}},
       "",
       -1,
       TRUE,
       {"Check HUB DSP USB Lane Connect PASS", "Disconnect USB PASS"},
       {"Begin to Check BillBoard", "Begin to Check Link Error"},
       passEnd},
      {"a stop before the cycle: no identity check, and the upstream check gives up, cancelled",
       {},
       "",
       StopAfter::kBefore,
       FALSE,
       {"Begin to Check HUB USP USB Lane Connect", "Test Stopped\r\n", "1(th) test has been cancelled\r\n"},
       {"TypeC Power On", "UpdateErrCnt", "Begin to Prepare DSP USB Lane", "Fail\r\n"},
       {"W 09 01", "W 0A FE", "W 09 00", "Q 01", "W 01 02", "W 0A E3", "W 09 00"}},
      {"a stop after the billboard: the downstream wait gives up, cancelled",
       {},
       "",
       StopAfter::kBillBoard,
       FALSE,
       {"Check Hub BillBoard PASS", "Test Stopped\r\n", "1(th) test has been cancelled\r\n"},
       {"Begin to Check Link Error", "UpdateErrCnt", "Disconnect USB", "Fail\r\n"},
       {"W 08 FC", "W 07 01", "W 0A FE", "W 09 00", "Q 01", "W 01 02", "W 0A E3", "W 09 00"}},
      {"a stop after the last check: the cycle is cancelled",
       {},
       "",
       StopAfter::kLinkErrors,
       FALSE,
       {"Check Link Error Count PASS", "Disconnect USB PASS\r\n\n\r\nTest Stopped\r\n",
        "1(th) test has been cancelled\r\n"},
       {"UpdateErrCnt", "Fail\r\n"},
       failEnd},
      {"stop after fail: a failed cycle stays powered and the fixture hears nothing",
       {{&CUserIni::m_bFt2FailStop, 1}},
       "fault add dut QvHub_ReadMem value value=1 addr=0xE16F:0xE16F",
       -1,
       FALSE,
       {"Check Link Error Count Fail\r\n"},
       {"Disconnect USB"},
       {"W 08 FC", "W 07 01"}},
      {"stop after fail: the identity check still powers the Type-C side off",
       {{&CUserIni::m_bFt2FailStop, 1}},
       "fault add dut QvHub_ReadMem value value=0 addr=0xDF45:0xDF45",
       -1,
       FALSE,
       {"TypeC Power On Fail\r\n"},
       {"Begin to Check HUB USP USB Lane Connect"},
       {"W 07 02", "W 0A FE", "W 09 01", "W 0A FE", "W 09 00"}},
      {"stop after fail: a passing cycle powers off and passes as usual",
       {{&CUserIni::m_bFt2FailStop, 1}},
       "",
       -1,
       TRUE,
       {"Disconnect USB PASS"},
       {"Fail\r\n"},
       passEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench("fault clear all");
    m_coordinator.m_bStop = 0;
    // The settings of the previous case are still in force, so the defaults are restored first and
    // the case's own values laid over them. The other order would wipe out what the case asks for.
    m_settings.Set(&CUserIni::m_bFT2CheckICInfo, 1);
    m_settings.Set(&CUserIni::m_bFT2CheckBillBoard, 1);
    m_settings.Set(&CUserIni::m_bFT2CheckLinkError, 1);
    m_settings.Set(&CUserIni::m_bFt2FailStop, 0);
    for (const auto& [member, value] : c.settings) m_settings.Set(member, value);
    if (c.stopAfter >= 0) {
      Fresh(std::make_unique<StopAfter>(static_cast<StopAfter::Step>(c.stopAfter)));
    } else {
      Fresh();
    }
    m_flow->OpenLogFiles();
    Mark();
    ASSERT_NO_FATAL_FAILURE(PowerUp());
    if (!c.fault.empty()) Bench(c.fault);
    // Raised only after PowerUp, so the pre-power-on runs normally and the stop meets the cycle at
    // its start.
    if (c.stopAfter == StopAfter::kBefore) m_coordinator.m_bStop = 1;
    EXPECT_EQ(m_flow->DEV_MPTest(), c.result);
    m_flow->CloseLogFiles();
    // Lowered again so that the power-down and the next case do not run under a stop.
    m_coordinator.m_bStop = 0;

    const std::string log = Log();
    for (const std::string& text : c.present) EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    for (const std::string& text : c.absent) EXPECT_EQ(log.find(text), std::string::npos) << text << "\n" << log;
    EXPECT_EQ(m_flow->m_nPassCnt, c.result ? 1 : 0);
    // A stopped cycle is cancelled, not failed.
    EXPECT_EQ(m_flow->m_nFailCnt, c.result || c.stopAfter >= 0 ? 0 : 1);
    EXPECT_EQ(m_flow->m_nCancelCnt, c.stopAfter >= 0 ? 1 : 0);
    if (c.stopAfter >= 0) {
      // A stop is no fault of the chip.
      EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::kNone);
      for (int i = 0; i < 11; ++i) EXPECT_EQ(m_flow->m_Counts[kiv::test::StepCounter(i)], 0) << i;
    }
    const std::vector<std::string> frames = FramesSinceMark();
    ASSERT_GE(frames.size(), c.lastFrames.size());
    // A board that answers the verdict query after the flow's wait (100
    // polls, 200 ms here) gets no verdict: the flow's rule, and on this
    // bench the sign of an overloaded machine.
    EXPECT_EQ(std::vector<std::string>(frames.end() - static_cast<long>(c.lastFrames.size()), frames.end()),
              c.lastFrames)
        << (log.find("Fixture verdict not sent") != std::string::npos
                ? "the board's answer to the verdict query came after the flow's wait"
                : "");
    // Whatever the fixture was told, the chip is off before the next case.
    Bench("fault clear all");
    // The stop-after-fail case with a link error leaves the chip powered. The next PowerUp would
    // then find it at once and never see a fresh attach.
    ASSERT_NO_FATAL_FAILURE(PowerDown(*m_flow));
  }
}

// Takes the fixture's line away over its disconnect.
class DisconnectWithoutFixture : public CFt2_VelmarC {
 public:
  // Borrowed, not owned. It must be set before the cycle, since the override uses it without a
  // check.
  CComPort* port = nullptr;
  // The port is closed for the disconnect alone and opened again before returning, because the
  // power-off and the verdict handshake that follow need the line.
  BOOL MP_Hub_DisconnectDSPUSBLane() override {
    port->Close();
    const BOOL result = CFt2_VelmarC::MP_Hub_DisconnectDSPUSBLane();
    EXPECT_TRUE(port->Open(velmar_test::kCom, "9600,n,8,1"));
    return result;
  }
};

TEST_F(VelmarCFlow, ADisconnectWhoseFramesAreNotTakenIsLoggedAsFailedAndTheCycleStillPasses) {
  auto flow = std::make_unique<DisconnectWithoutFixture>();
  // Set while the pointer still has the derived type; after the move the test holds no pointer to
  // it.
  flow->port = &m_port;
  Fresh(std::move(flow));
  m_flow->OpenLogFiles();
  Mark();
  ASSERT_NO_FATAL_FAILURE(PowerUp());
  EXPECT_EQ(m_flow->DEV_MPTest(), TRUE);
  m_flow->CloseLogFiles();
  const std::string log = Log();
  // The two lines are searched for as one string, so the failed disconnect must follow directly
  // after the link error step.
  EXPECT_NE(log.find(Line("Check Link Error Count PASS, and Elapsed ###.### s\r\n") + Line("Disconnect USB Fail\r\n")),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Disconnect USB PASS"), std::string::npos) << log;
  const std::vector<std::string> frames = FramesSinceMark();
  // The disconnect's frames never reached the board; the power-off and the
  // pass handshake follow the preparation's.
  const std::vector<std::string> tail = {"W 08 FC", "W 07 01", "W 0A FE", "W 09 00",
                                         "Q 01",    "W 01 06", "W 0A E3", "W 09 00"};
  ASSERT_GE(frames.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(frames.end() - static_cast<long>(tail.size()), frames.end()), tail);
}

// ---- the downstream ports' speeds ----

TEST_F(VelmarCFlow, TheFrontMasksChooseEachPortsSpeedTenGigabitFirst) {
  struct Case {
    std::string name;
    int mask10G, mask5G;
    std::vector<std::string> faults;
    std::vector<std::string> checks;  // "0xe101 10"
    BOOL result;
  };
  const std::string at5G = "fault add dut QvHub_ReadMem value value=1 addr=";
  // In the first case port 1 is in both masks and is checked at 10, while ports 2 to 4 are only in
  // 0x0F and are checked at 5. 0x05 has bits 0 and 2, so ports 1 and 3. In the last case port 2
  // reads as 5G where 10G is asked, so ports 3 and 4 are not checked at all.
  const std::vector<Case> cases = {
      {"both bits on port 1: 10G only", 0x01, 0x0F, {at5G + "0xE201:0xE401"},
       {"0xe101 10", "0xe201 5", "0xe301 5", "0xe401 5"}, TRUE},
      {"5G ports 1 and 3, the others unchecked", 0, 0x05, {at5G + "0xE101:0xE101", at5G + "0xE301:0xE301"},
       {"0xe101 5", "0xe301 5"}, TRUE},
      {"the first port at the wrong speed ends it", 0x0F, 0, {at5G + "0xE201:0xE201"}, {"0xe101 10", "0xe201 10"},
       FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench("fault clear all");
    m_settings.Set(&CUserIni::m_iFT2CheckUSP10GFront, c.mask10G);
    m_settings.Set(&CUserIni::m_iFT2CheckUSP5GFront, c.mask5G);
    auto recording = std::make_unique<RecordingVelmarC>();
    RecordingVelmarC* flow = recording.get();
    Fresh(std::move(recording));
    ASSERT_NO_FATAL_FAILURE(PowerUp());
    for (const std::string& words : c.faults) Bench(words);
    // The steps are called directly, in the order of a cycle: the upstream check opens the hub and
    // the preparation powers the ports before their connection is checked. Clearing the calls
    // afterwards leaves just those of the step under test.
    ASSERT_EQ(flow->MP_CheckUSPUSBLane(), 1);
    ASSERT_EQ(flow->MP_Hub_PrepareDSPUSBLane(), TRUE);
    flow->calls.clear();
    EXPECT_EQ(flow->MP_Hub_CheckDSPUSBLaneConnect(), c.result);
    std::vector<std::string> checks;
    for (const std::string& n : flow->Names()) {
      // 22 is the length of the prefix with its blank, so "MP_HUB_CheckPortSpeed 0xe101 10" leaves
      // "0xe101 10".
      if (n.rfind("MP_HUB_CheckPortSpeed ", 0) == 0) checks.push_back(n.substr(22));
    }
    EXPECT_EQ(checks, c.checks);
    Bench("fault clear all");
    // No cycle ran, so nothing has powered the chip off yet.
    ASSERT_NO_FATAL_FAILURE(PowerDown(*m_flow));
  }
}

// ---- re-selection ----

// The velmar_c bench with a second maker hub on the PC, after the device
// under test in the hub list.
class VelmarCTwoHubs : public VelmarCFlow {
 protected:
  void SetUp() override {
    VelmarCFlow::SetUp();
    // Starts the bench a second time, over the one from the base SetUp, whose settings and flow
    // stay in use. The added text opens with a line break so that its table header stands on a
    // line of its own.
    ASSERT_NO_FATAL_FAILURE(RestartFixture(ReadText(KIV_PRESET_DIR + "/velmar_c.toml") +
                                           "\n[[chip]]\nname = \"other\"\nparent = \"pc\"\nport = 4\n"));
  }
};

TEST_F(VelmarCTwoHubs, TheUpstreamCheckReselectsTheUsb2HalfOnTheSlotsOwnPort) {
  ASSERT_NO_FATAL_FAILURE(PowerUp());
  const DWORD dut = kiv::test::DevInstOf("dut");
  const DWORD other = kiv::test::DevInstOf("other");
  ASSERT_NE(other, 0u);
  // Kept because the record is blanked further down and has to be put back at the end.
  const HubDev own = m_slot.m_HubDev;

  // The slot's own port: the device under test, though the other hub comes
  // later in the list.
  kiv::TraceCapture trace;
  EXPECT_EQ(m_flow->MP_CheckUSPUSBLane(), 1);
  EXPECT_EQ(m_flow->m_HubDevInst, dut);
  EXPECT_EQ(m_slot.m_CurDevInst, dut);
  EXPECT_EQ(m_slot.m_HubDev.devInst, dut);
  // The trace proves that the other hub was examined too, so the device under test was chosen by
  // its port and not because the search ended before reaching the other.
  EXPECT_TRUE(trace.Contains(kiv::StrFormat("---===--- check Device devInst=%#x\n", static_cast<unsigned>(other))));
  // The upstream check leaves the device open, so it is closed before the check runs again.
  m_flow->MP_CloseDevice();

  // No port handed over: the last USB 2 half of the list.
  m_slot.m_HubDev = HubDev();
  // With the record blank there is no port to compare. Of the two hubs, the device under test and
  // then the other, the later one is taken.
  m_slot.m_CurDevInst = 0;
  EXPECT_EQ(m_flow->MP_CheckUSPUSBLane(), 1);
  EXPECT_EQ(m_flow->m_HubDevInst, other);
  m_flow->MP_CloseDevice();
  m_slot.m_HubDev = own;
}

}  // namespace
