// The VelmarB flow and its Dravin pairing on their own benches (velmar_b,
// velmar_b_dravin), the fixture served by kiv-fixture on a pseudo-terminal,
// on the scaled clock: whole cycles on a good chip with their frames, lines
// and data-log records, one bench fault each, what the model shares with the
// family and where it differs, and the checks whose odd ends are kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ft2_families/velmar/velmar_step_counters.h"
#include "ft2/fixture_map.h"
#include "ft2_families/ft2_factory.h"
#include "ft2_families/velmar/velmar_b.h"
#include "ft2_families/velmar/velmar_flow_fixture.h"
#include "ft2_families/velmar/velmar_tables.h"
#include "platform/str_format.h"
#include "support/build_paths.h"

namespace {

using namespace velmar_test;

constexpr int kAllPatterns = 0x1FFE;

// The board's frames of one VelmarB cycle on a good chip, in order.
std::vector<std::string> GoodCycleFrames(bool dravin) {
  std::vector<std::string> f = {
      "W 06 78", "W 05 81", "W 08 BF", "W 07 00", "W 0A FE", "W 09 01",  // before power-on
      "W 06 80", "W 05 29", "W 06 80", "W 05 79",                        // patterns 2 and 4
      "W 06 80", "W 05 29", "W 06 80", "W 05 01",                        // patterns 6 and 9
      "W 0A FE", "W 09 00",                                              // Type-C power off
      "W 06 99", "W 05 60", "W 08 FC", "W 07 02",                        // hub init
      "W 0A FE", "W 09 01",                                              // hub power on
      "W 08 FF", "W 06 99", "W 05 64",                                   // front lanes
      "W 06 99", "W 05 60", "W 08 FF", "W 06 99", "W 05 62",             // reverse lanes
      "W 06 99", "W 05 62",                                              // and their end
      "W 08 FC", "W 07 02", "W 06 99", "W 05 60",                        // disconnect
      "W 06 E8", "W 05 00",                                              // PD message, positive
  };
  if (dravin) {
    f.insert(f.end(), {"W 06 E8", "W 05 10"});
  } else {
    f.insert(f.end(), {"W 06 F8", "W 05 00"});
  }
  f.insert(f.end(), {"W 06 50", "W 05 81", "W 0A FE", "W 09 00",  // power off
                     "Q 01", "W 01 06", "W 0A E3", "W 09 00"});   // the pass handshake
  return f;
}

// One message of the main log.
std::string L(const std::string& text) { return text + "\n\r\n"; }
std::string Passed(const std::string& text) { return L(text + ", and Elapsed ###.### s\r\n"); }

// The main log of the hub half of a cycle on a good chip, with the
// settings of the fixture below (log level 3).
std::string HubHalfLines(DWORD dut) {
  std::string rx;
  for (int i = 0; i < 10; ++i) {
    rx += L(kiv::StrFormat("MP_Hub_CheckRxCalibration : Read from phy %#x return 0x40 00", 0x02 + 64 * i));
  }
  std::string speeds;
  for (int port = 1; port <= 4; ++port) {
    speeds += L(kiv::StrFormat("MP_HUB_CheckPortSpeed: QK_ReadMem %#x return 0x11", 0xE001 + 0x100 * port)) +
              L("MP_HUB_CheckPortSpeed: CHECK transfer speed 10G pass");
  }
  return L("Begin to HUB FT2 Init") + Passed("HUB FT2 Init PASS") +                    //
         L("Begin to HUB FT2 Power On") + L("Find Hub Cnt 2") +                        //
         L("Find U2 Hub devInst=" + std::to_string(dut)) + Passed("HUB FT2 Power On PASS") +
         L("Begin to Check Hub Efuse") + Passed("Check Hub Efuse PASS") +              //
         L("Begin to Check BillBoard") + Passed("Check Hub BillBoard PASS") +          //
         L("Begin to Check  Calibration") + rx + Passed("Check Calibration PASS") +    //
         L("Begin to Check Hub USP USB Lane") + L("MP_OpenDevice after MP_CheckUSPUSBLane return 1\n") +
         Passed("Check Hub USP USB Lane PASS") +                                       //
         L("Begin to Check Hub DSP USB Lane Front") +                                  //
         L("MP_HUB_CheckPortSpeed: QK_ReadMem 0xe101 return 0x11") +                   //
         L("MP_HUB_CheckPortSpeed: CHECK transfer speed 10G pass") +                   //
         Passed("Check Hub DSP USB Lane Front PASS") +                                 //
         L("Begin to Check Hub DSP USB Lane Reverse") + L("power on DSP2~4\n") +      //
         L("MP_Hub_CheckDSPortsDevReady round 0\n") + speeds + L("Clear Link Error Cnt return 1") +
         Passed("Check Hub DSP USB Lane Reverse PASS") +                               //
         L("Begin to Check Link Error Count") + L("Check Link Error ...") + L("Check Link Error Cnt PASS") +
         Passed("Check Link Error Count PASS") +                                       //
         L("Disconnect USB PASS\r\n") +                                              //
         L("Begin to Check Hub PD Message(Positive)") + Passed("Check Hub PD Message(Positive) PASS") +
         L("Begin to Check Hub PD Message(Reverse)") + Passed("Check Hub PD Message(Reverse) PASS");
}

// The velmar_b bench (or velmar_b_dravin) and a VelmarB flow on it with the
// settings of a whole cycle.
class VelmarB : public VelmarFlow {
 protected:
  void SetUp() override {
    VelmarFlow::SetUp();
    ASSERT_NO_FATAL_FAILURE(UseBench("velmar_b"));
    m_settings.Set(&CUserIni::m_strFT2ICName, std::string("VelmarB"));
    m_settings.Set(&CUserIni::m_strFT2ICVersion, std::string("b"));
    m_settings.Set(&CUserIni::m_bFT2CheckICInfo, 1);
    m_settings.Set(&CUserIni::m_iFT2CheckFT1PatternMode, kAllPatterns);
    m_settings.Set(&CUserIni::m_iFT2PollingPatternTimeout, 1000);
    m_settings.Set(&CUserIni::m_bFT2GoldenICTest, 1);
    m_settings.Set(&CUserIni::m_bFT2EQCTest, 0);
    m_settings.Set(&CUserIni::m_bFT2CheckEFUSE, 1);
    m_settings.Set(&CUserIni::m_bFT2CheckBillBoard, 1);
    m_settings.Set(&CUserIni::m_bFT2CheckRxCalibration, 1);
    m_settings.Set(&CUserIni::m_bFT2CheckUSPUSB, 1);
    m_settings.Set(&CUserIni::m_bFT2CheckDSPUSBReverse, 1);
    m_settings.Set(&CUserIni::m_bFT2CheckDSPUSBPositive, 1);
    m_settings.Set(&CUserIni::m_bFT2CheckLinkError, 1);
    m_settings.Set(&CUserIni::m_iFT2LinkErrorThreshold, 0);
    m_settings.Set(&CUserIni::m_bFT2PDmessageTest, 1);
    for (int CUserIni::*mask :
         {&CUserIni::m_iFT2CheckDSPUSB2PortsFront, &CUserIni::m_iFT2CheckDSPUSB3PortsFront,
          &CUserIni::m_iFT2CheckDSPUSB2PortsReverse, &CUserIni::m_iFT2CheckDSPUSB3PortsReverse,
          &CUserIni::m_iFT2CheckDSPUSB2CRs, &CUserIni::m_iFT2CheckDSPUSB3CRs}) {
      m_settings.Set(mask, 15);
    }
    // Upstream at 10G with the rate checked (bit 4); downstream port 1 at
    // 10G in front, ports 1-4 at 10G in reverse.
    m_settings.Set(&CUserIni::m_iFT2CheckUSP10GFront, 0x11);
    m_settings.Set(&CUserIni::m_iFT2CheckUSP5GFront, 0);
    m_settings.Set(&CUserIni::m_iFT2CheckUSP10GReverse, 0x1F);
    m_settings.Set(&CUserIni::m_iFT2CheckUSP5GReverse, 0);
    m_settings.Set(&CUserIni::m_iFT2PosPwrOnDelay, 3000);
    // The bench's test hubs.
    m_settings.Set(&CUserIni::m_iFT2U3DSVID, 0x2f7d);
    m_settings.Set(&CUserIni::m_iFT2U3DSPID, 0xf3a6);
    m_settings.Set(&CUserIni::m_iFT2U2DSVID, 0x2f7d);
    m_settings.Set(&CUserIni::m_iFT2U2DSPID, 0xf2c7);
    m_settings.Set(&CUserIni::m_iFT2DelayAfterTPC, 1000);
    Fresh(std::make_unique<CFt2_VelmarB>());
  }

  void UseBench(const std::string& preset) {
    ASSERT_NO_FATAL_FAILURE(RestartFixture(ReadText(KIV_PRESET_DIR + "/" + preset + ".toml")));
  }
  void UseDravin() {
    ASSERT_NO_FATAL_FAILURE(UseBench("velmar_b_dravin"));
    m_settings.Set(&CUserIni::m_strFT2ICPackage, std::string("Dravin"));
    m_settings.Set(&CUserIni::m_strFT2ICVersion, std::string("c"));
    Fresh(std::make_unique<CFt2_Dravin_VelmarB>());
  }
  void Fresh(std::unique_ptr<CFt2_Velmar> flow) {
    if (m_flow) m_flow->CloseLogFiles();
    m_flow = std::move(flow);
    m_flow->_pZelThread = &m_slot;
    m_flow->_pRightView = &m_pane;
    ::unlink(m_work.File(m_flow->m_strLogFile).c_str());
    ::unlink(m_work.File(m_flow->m_strAdcabLogFile).c_str());
    m_pane.writes.clear();
  }
  CFt2_VelmarB& B() { return static_cast<CFt2_VelmarB&>(*m_flow); }
  std::string Log() { return WithoutTimes(MainLog()); }
  // One slot cycle: the last device gone from the bus, the pre-power-on,
  // the slot's wait for the device, then the test.
  BOOL Cycle() {
    for (int i = 0; i < 30 && kiv::test::DevInstOf("dut") != 0; ++i) kiv::Sleep(100);
    if (kiv::test::DevInstOf("dut") != 0) return FALSE;
    if (m_flow->Ft2_PrePowerOn() == 0) return FALSE;
    bool present = false;
    for (int i = 0; i < 30 && !present; ++i) {
      present = m_flow->MP_Hub_OpenU2Hub(FALSE) != FALSE;
      if (!present) kiv::Sleep(100);
    }
    if (!present) return FALSE;
    return m_flow->DEV_MPTest();
  }
  // The chip up, its hub half open and selected, this cycle's reference read:
  // where the hub half's checks start after the Type-C half and power-on.
  void ChipUp() {
    ASSERT_NO_FATAL_FAILURE(PowerUpAndReadReference(*m_flow));
    ASSERT_EQ(m_flow->MP_Hub_PowerOn(), 1);
  }
};

// ---- whole cycles on a good chip ----

TEST_F(VelmarB, AGoodChipPassesCycleAfterCycleWithItsFramesLinesAndDataLogRecords) {
  for (const bool dravin : {false, true}) {
    SCOPED_TRACE(dravin ? "Dravin" : "plain");
    if (dravin) {
      ASSERT_NO_FATAL_FAILURE(UseDravin());
    }
    m_flow->OpenLogFiles();
    DWORD dut = 0;  // as the cycles found it: it leaves the bus at their end
    for (int cycle = 0; cycle < 2; ++cycle) {
      SCOPED_TRACE(cycle);
      Mark();
      kiv::TraceCapture trace;
      const DWORD before = kiv::TickCount();
      EXPECT_EQ(Cycle(), TRUE) << Log();
      const DWORD took = kiv::TickCount() - before;
      EXPECT_EQ(FramesSinceMark(), GoodCycleFrames(dravin));
      if (cycle == 0) dut = m_slot.m_HubDev.devInst;
      EXPECT_EQ(m_slot.m_HubDev.devInst, dut) << "the hub under test re-selected on the slot's port";
      EXPECT_EQ(m_flow->m_nPassCnt, cycle + 1);
      EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::kNone);
      EXPECT_FALSE(trace.Contains("m_iFT2DelayAfterTPC")) << "the family's pause between the halves";
      EXPECT_TRUE(trace.Contains(dravin ? "---===---m_bFt2FailStop=0\n" : "---===---m_bFt2FailStop=0\n"));
      // The waits of the hub half alone: pre-power-on 5 x 50 + 100 + 100
      // (Dravin 1000), power-on 250 after its pass, the upstream settles
      // 4 x 1100 and 1000, the front cycles 3 x 50 + 1000 + 3000 twice and
      // at least one round each, the reverse 850 + 150 + 500 (Dravin 1500)
      // + 4000 and a round.
      const DWORD least = (dravin ? 1350 : 450) + 250 + 5400 + 2 * 4150 + 2000 + 1500 + (dravin ? 1000 : 0) + 5000;
      EXPECT_GE(took, least);
      EXPECT_LT(took, least + 30000);
    }
    m_flow->CloseLogFiles();
    const std::string log = Log();
    ASSERT_NE(dut, 0u);
    const std::string hub = HubHalfLines(dut);
    const size_t first = log.find(hub);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(hub, first + hub.size()), std::string::npos) << "the second cycle's hub half";
    EXPECT_NE(log.find("TypeC Power Off PASS\r\n\n\r\nBegin to HUB FT2 Init"), std::string::npos) << log;
    EXPECT_EQ(log.find("FT2 Failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("UpdateErrCnt"), std::string::npos) << log;
    // Each cycle's record: hub memory 0xB628/0xB546 after pattern 1 (the
    // bench's adc_a 0x0123 and adc_b 0x45), the Type-C PHY 0x00 and 0x10
    // after pattern 9 (ufp_rx 0x0A0B and dfp_rx 0x0C0D, on the wire low byte
    // first, printed first byte high).
    EXPECT_EQ(m_work.Read(m_flow->m_strAdcabLogFile),
              "#Number,    ADC A,    ADC B,    UFP RX,    DFP RX\r\n"
              "\r\n0, 0x123, 0x45, 0xb0a, 0xd0c"
              "\r\n1, 0x123, 0x45, 0xb0a, 0xd0c");
  }
}

// ---- one bench fault each ----

struct VelmarBFaultCase {
  std::string name;
  std::vector<std::string> bench;  // before the cycle
  std::vector<std::string> undo;   // after it, beyond clearing the faults
  int patternMask;                 // "Check FT1 Pattern Mode" of the cycle
  std::string line;                // the fault's own line, in the main log
  std::string failText;            // the failing step's text; "" for none beyond the line
  int step;                        // its StepCounter number, -1: the Type-C half's
  int errType;                     // the error type the cycle leaves
};

// The fail handshake of a cycle: the board's query, the verdict, power off.
const std::vector<std::string> kFailHandshake = {"Q 01", "W 01 02", "W 0A E3", "W 09 00"};

// Each fault fails its cycle: its line, its step's failure text in the log
// and the pane, its counter up by one and no other, the fail handshake, and
// no error type for a hub step.
class VelmarBFaults : public VelmarB {
 public:
  // The cycles run the paired flow on its own board.
  bool m_paired = false;

  void Run(const std::vector<VelmarBFaultCase>& cases) {
    for (const VelmarBFaultCase& c : cases) {
      SCOPED_TRACE(c.name);
      Bench("fault clear all");
      for (const std::string& words : c.bench) ASSERT_NO_FATAL_FAILURE(Bench(words));
      m_settings.Set(&CUserIni::m_iFT2CheckFT1PatternMode, c.patternMask);
      if (m_paired) {
        Fresh(std::make_unique<CFt2_Dravin_VelmarB>());
      } else {
        Fresh(std::make_unique<CFt2_VelmarB>());
      }
      m_flow->OpenLogFiles();
      Mark();
      kiv::TraceCapture trace;
      EXPECT_EQ(Cycle(), FALSE);
      m_flow->CloseLogFiles();
      Bench("fault clear all");
      for (const std::string& words : c.undo) ASSERT_NO_FATAL_FAILURE(Bench(words));

      const std::string log = Log();
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
      if (!c.failText.empty()) {
        EXPECT_NE(log.find(c.failText + "\r\n\n\r\nHUB FT2 Failed\r\n"), std::string::npos) << log;
        EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, c.failText + "\n")) << m_pane.Written();
      }
      for (int i = 0; i < 11; ++i) EXPECT_EQ(m_flow->m_Counts[kiv::test::StepCounter(i)], i == c.step ? 1 : 0) << i;
      EXPECT_EQ(m_flow->m_nErrType, c.errType);
      if (c.step >= 0) {
        EXPECT_EQ(log.find("UpdateErrCnt"), std::string::npos) << log;
      }
      EXPECT_EQ(m_flow->m_nPassCnt, 0);
      EXPECT_EQ(m_flow->m_nFailCnt, 1);
      const std::vector<std::string> frames = FramesSinceMark();
      ASSERT_GE(frames.size(), 4u);
      EXPECT_EQ(std::vector<std::string>(frames.end() - 4, frames.end()), kFailHandshake);
      // A failed step powers nothing off before the verdict.
      EXPECT_EQ(std::count(frames.begin(), frames.end(), "W 06 50"), 0) << "the power-off frames ran";
    }
  }
};

TEST_F(VelmarBFaults, EachFaultOfTheTypeCHalfAndTheEarlyHubStepsFailsTheCycleAtItsStep) {
  Run({
      {"the chip is not a VelmarB",
       {"set dut mem.DF45=00"},
       {"set dut mem.DF45=01"},
       0,
       "MP_TypeC_PowerOn fail: QK_ReadMem from 0xdf45 return 0 (not ZELVelmarB)",
       "",
       -1,
       Ft2ErrType::kHubMissing},
      {"pattern 2's command cannot be written",
       {"fault add dut QvHub_WriteMem fail addr=0xDF44:0xDF44 skip=2 count=1"},
       {},
       0x0006,
       "TypeC Check Pattern 2 write 0x42 to 0xdf44 fail",
       "",
       -1,
       Ft2ErrType::kFirstPattern + 1},
      {"the power-on check never completes",
       {"fault add dut chip.command never addr=0x50:0x50"},
       {},
       0,
       "MP_Hub_PowerOn polling 0xdf44 bit7 FAILED\r\n",
       "HUB FT2 Power On Fail",
       1,
       Ft2ErrType::kNone},
      {"the efuse reads otherwise than in the Type-C half",
       {"fault add dut QvHub_ReadEfuse value value=0xEE skip=1"},
       {},
       0,
       "Check Efuse failed\n",
       "Check Hub Efuse Fail",
       2,
       Ft2ErrType::kNone},
      {"the billboard stays away",
       {"fault add bb billboard.attach never"},
       {},
       0,
       "Begin to Check BillBoard\n\r\n",
       "Check BillBoard Fail",
       3,
       Ft2ErrType::kNone},
      {"a calibration word has bits 6 and 5 set",
       {"fault add dut QvHub_PhyRead value value=0x60 addr=0x82:0x82"},
       {},
       0,
       "MP_Hub_CheckRxCalibration : Check Rx Calibration FAIL",
       "Check Rx Calibration Fail",
       4,
       Ft2ErrType::kNone},
      {"the positive PD message never completes",
       {"fault add dut chip.command never addr=0x51:0x51"},
       {},
       0,
       "Begin to Check Hub PD Message(Positive)\n\r\n",
       "Check Hub PD Message Positive Fail",
       5,
       Ft2ErrType::kNone},
      {"the reverse PD message never completes",
       {"fault add dut chip.command never addr=0x52:0x52"},
       {},
       0,
       "Check Hub PD Message(Positive) PASS",
       "Check Hub PD Message Reverse Fail",
       6,
       Ft2ErrType::kNone},
  });
}

TEST_F(VelmarBFaults, EachLaneFaultFailsTheCycleAtItsLaneStep) {
  Run({
      {"the upstream link runs at 5G where 10G is asked for",
       {"fault add dut QvHub_ReadMem value value=0x01 addr=0xE001:0xE001"},
       {},
       0,
       "Cannot Find USB3 HUB after switch TX2/RX2\n",
       "Check Hub USP USB Lane Fail",
       7,
       Ft2ErrType::kNone},
      {"the SuperSpeed pair does not come back on TX1/RX1",
       {"fault add dut lane.attach never addr=0x8A:0x8A"},
       {},
       0,
       "Can not Find USB3 HUB after switch TX1/RX1\n",
       "Check Hub USP USB Lane Fail",
       7,
       Ft2ErrType::kNone},
      {"the first lane selection cannot be written",
       {"fault add dut QvHub_TpcPhyWrite fail addr=0x8A:0x8A"},
       {},
       0,
       "QK_TpcPhyWrite 0 0 0x8A 0 0x7 failed\n",
       "Check Hub USP USB Lane Fail",
       7,
       Ft2ErrType::kNone},
      {"the reader of port 1 is gone",
       {"unplug cr1_u2"},
       {"plug cr1_u2"},
       0,
       "In MP_CheckDSPortReader Fail: Cannot find child device",
       "Check Hub DSP USB Lane Front Fail",
       8,
       Ft2ErrType::kNone},
      {"the test hub on port 1 answers another PID",
       {"fault add thub1 QvHub_Status value value=0x00"},
       {},
       0,
       "Begin to Check Hub DSP USB Lane Front\n\r\n",
       "Check Hub DSP USB Lane Front Fail",
       8,
       Ft2ErrType::kNone},
      {"port 1 links at 5G where 10G is asked for in front",
       {"fault add dut QvHub_ReadMem value value=0x01 addr=0xE101:0xE101"},
       {},
       0,
       "MP_HUB_CheckPortSpeed: CHECK transfer speed 0xa FAIL",
       "Check Hub DSP USB Lane Front Fail",
       8,
       Ft2ErrType::kNone},
      {"port 3 links at 5G where 10G is asked for in reverse",
       {"fault add dut QvHub_ReadMem value value=0x01 addr=0xE301:0xE301"},
       {},
       0,
       "Check Port 3 transfer speed 10 FAIL",
       "Check Hub DSP USB Lane Reverse Fail",
       9,
       Ft2ErrType::kNone},
      {"a sector write of a reader fails",
       {"fault add cr2_u2 QVPpWrite10 fail skip=1 count=1"},
       {},
       0,
       "In MP_CheckDSPortReader RW pattern Fail: test data pattern is 0",
       "Check Hub DSP USB Lane Reverse Fail",
       9,
       Ft2ErrType::kNone},
      {"a link-error counter is above the threshold",
       {"fault add dut QvHub_ReadMem value value=0x05 addr=0xE0EC:0xE0EC"},
       {},
       0,
       "Check Link Error Cnt Fail : Link Err Cnt (0x5) exceeds threshold (0)",
       "Check Link Error Count Fail",
       10,
       Ft2ErrType::kNone},
  });
}

// ---- where the model differs from the family, and nowhere else ----

// The "need bit" traces and frames of a Type-C half, and the begin lines of
// a hub half, of one flow on the velmar_b bench.
struct FlowRun {
  std::vector<std::string> typeCFrames;
  std::vector<std::string> patternTraces;
  std::vector<std::string> hubBegins;
};

std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    if (line.find(part) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// The paired flow's own operations, one bench fault each: its lane values,
// its reverse PD frames, its revisions.
TEST_F(VelmarBFaults, EachFaultOfThePairedFlowsOwnStepsFailsItsCycle) {
  ASSERT_NO_FATAL_FAILURE(UseDravin());
  m_paired = true;
  Run({
      // The lane is on from the power-on, so 00 03 keeps it; 00 00 takes it
      // off and 00 05 must bring it back.
      {"the USB 3 half does not come back on the paired lane value 00 05",
       {"fault add dut lane.attach never addr=0x8A:0x8A"},
       {},
       0,
       "Can not Find USB3 HUB after switch TX1/RX1\n",
       "Check Hub USP USB Lane Fail",
       7,
       Ft2ErrType::kNone},
      {"the reverse PD message never completes behind the paired board's frames",
       {"fault add dut chip.command never addr=0x52:0x52"},
       {},
       0,
       "Check Hub PD Message(Positive) PASS",
       "Check Hub PD Message Reverse Fail",
       6,
       Ft2ErrType::kNone},
      {"a revision other than the one asked",
       {"set dut mem.DFFF=03"},
       {"set dut mem.DFFF=02"},
       0,
       "Check IC Info Fail: 0xDFFF is 0x3, not Match to Version C",
       "",
       -1,
       Ft2ErrType::kHubMissing},
  });
}

TEST_F(VelmarB, OnTheSameChipTheModelDiffersFromTheFamilyOnlyInItsFramesRowsAndSteps) {
  // The identity differs by model code: not asked here.
  m_settings.Set(&CUserIni::m_bFT2CheckICInfo, 0);
  m_settings.Set(&CUserIni::m_bFT2CheckDSPFS, 1);
  m_settings.Set(&CUserIni::m_bFT2CheckDSPLS, 1);
  m_settings.Set(&CUserIni::m_bFT2CheckAUXMUX, 1);
  m_settings.Set(&CUserIni::m_bFT2CheckHighSpeedMUX, 1);
  m_settings.Set(&CUserIni::m_bFT2CheckMCMFlashID, 1);
  // Only the steps whose operations both flows share: the lane checks are
  // the model's own.
  m_settings.Set(&CUserIni::m_bFT2CheckUSPUSB, 0);
  m_settings.Set(&CUserIni::m_bFT2CheckDSPUSBReverse, 0);
  m_settings.Set(&CUserIni::m_bFT2CheckDSPUSBPositive, 0);
  auto run = [&](std::unique_ptr<CFt2_Velmar> flow) {
    Fresh(std::move(flow));
    FlowRun r;
    m_flow->OpenLogFiles();
    EXPECT_NE(m_flow->Ft2_PrePowerOn(), 0);
    for (int i = 0; i < 30 && m_flow->MP_Hub_OpenU2Hub(FALSE) == FALSE; ++i) kiv::Sleep(100);
    Mark();
    kiv::TraceCapture trace;
    EXPECT_EQ(m_flow->MP_Ft2_TypeCTest(), 1);
    r.typeCFrames = FramesSinceMark();
    for (const std::string& line : LinesWith(trace.Text(), "need bit(")) {
      r.patternTraces.push_back(line.substr(line.rfind("---===---")));
    }
    EXPECT_EQ(m_flow->MP_Ft2_HubTest(), 1) << Log();
    m_flow->CloseLogFiles();
    const std::string log = Log();
    r.hubBegins = LinesWith(log.substr(log.find("Begin to HUB FT2 Init")), "Begin to ");
    m_flow->MP_CloseDevice();
    for (int i = 0; i < 30 && kiv::test::DevInstOf("dut") != 0; ++i) kiv::Sleep(100);
    return r;
  };
  const FlowRun family = run(std::make_unique<CFt2_Velmar>());
  const FlowRun model = run(std::make_unique<CFt2_VelmarB>());

  // Patterns 2, 4, 6 and 9 set fixture port 05 one higher.
  EXPECT_EQ(family.typeCFrames, (std::vector<std::string>{"W 06 80", "W 05 28", "W 06 80", "W 05 78", "W 06 80",
                                                          "W 05 28", "W 06 80", "W 05 00", "W 0A FE", "W 09 00"}));
  EXPECT_EQ(model.typeCFrames, (std::vector<std::string>{"W 06 80", "W 05 29", "W 06 80", "W 05 79", "W 06 80",
                                                         "W 05 29", "W 06 80", "W 05 01", "W 0A FE", "W 09 00"}));
  // The same commands through the same runner, but pattern 11 never reaches
  // the chip.
  std::vector<std::string> expected = family.patternTraces;
  const auto eleven = std::find(expected.begin(), expected.end(), "---===---TypeC Check Pattern 11 need bit(7) is 1");
  ASSERT_NE(eleven, expected.end());
  expected.erase(eleven);
  EXPECT_EQ(model.patternTraces, expected);
  EXPECT_EQ(family.patternTraces.size(), 13u);

  // The hub half: no full-, low-speed, mux or flash steps, and its own
  // link-error step.
  EXPECT_EQ(family.hubBegins,
            (std::vector<std::string>{"Begin to HUB FT2 Init", "Begin to HUB FT2 Power On", "Begin to Check Hub Efuse",
                                      "Begin to Check BillBoard", "Begin to Check  Calibration",
                                      "Begin to Check Hub DSP USB Lane FullSpeed",
                                      "Begin to Check Hub DSP USB Lane LowSpeed", "Begin to Check Hub Aux Mux",
                                      "Begin to Check Hub HighSpeed Mux", "Begin to Check Hub PD Message(Positive)",
                                      "Begin to Check Hub PD Message(Reverse)", "Begin to Check Hub MCM FlashID"}));
  EXPECT_EQ(model.hubBegins,
            (std::vector<std::string>{"Begin to HUB FT2 Init", "Begin to HUB FT2 Power On", "Begin to Check Hub Efuse",
                                      "Begin to Check BillBoard", "Begin to Check  Calibration",
                                      "Begin to Check Link Error Count", "Begin to Check Hub PD Message(Positive)",
                                      "Begin to Check Hub PD Message(Reverse)"}));
}

TEST_F(VelmarB, TheModelsStepsRunInTheirOrderAndTheSharedOnesAreTheFamilys) {
  using V = CFt2_Velmar;
  const std::vector<CFt2_Velmar::HubStep>& steps = kiv::ft2::velmar::VelmarBHubSteps();
  const std::vector<int (V::*)()> order = {
      &V::MP_Hub_Ft2Init,           &V::MP_Hub_PowerOn,           &V::MP_Hub_CheckEfuse,
      &V::MP_Hub_CheckBillBoard,    &V::MP_Hub_CheckRxCalibration, &V::MP_CheckUSPUSBLane,
      &V::MP_Hub_CheckDSPUSBLanePos, &V::MP_Hub_CheckDSPUSBLaneNeg, &V::MP_Hub_CheckLinkErrorCnt,
      &V::MP_Hub_DisconnectUSB,     &V::MP_Hub_CheckPDMessagePos, &V::MP_Hub_CheckPDMessageRev};
  ASSERT_EQ(steps.size(), order.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(steps[i].run == order[i]);
    // No hub step records an error type, so the same-error stop never
    // counts them; 250 ms after the power-on alone.
    EXPECT_EQ(steps[i].errType, Ft2ErrType::kNone);
    EXPECT_EQ(steps[i].waitAfterMs, i == 1 ? 250u : 0u);
    EXPECT_EQ(steps[i].counter.has_value(), steps[i].lines != kiv::ft2::ItemLines::kEndsNothing);
  }
  // The rows the family has too keep its texts, gates and counters.
  for (const CFt2_Velmar::HubStep& step : steps) {
    for (const CFt2_Velmar::HubStep& familyStep : CFt2_Velmar::HubSteps()) {
      if (familyStep.run != step.run) continue;
      SCOPED_TRACE(step.passText);
      EXPECT_STREQ(step.passText, familyStep.passText);
      EXPECT_STREQ(step.failText, familyStep.failText);
      EXPECT_TRUE(step.gate == familyStep.gate);
      EXPECT_EQ(step.counter, familyStep.counter);
    }
  }
}

// ---- the identity ----

TEST_F(VelmarB, EachFlowAcceptsItsOwnRevisionsAndOnlyThePairedOneTakesCAndD) {
  struct Case {
    bool dravin;
    std::string version;
    int revision;
    int result;
    std::string line;  // "" on a pass
  };
  const std::vector<Case> cases = {
      {false, "a", 0, 1, ""},
      {false, "b", 1, 1, ""},
      {false, "b", 0, 0, "Check IC Info Fail: 0xDFFF is 0x0, not Match to Version B"},
      {false, "c", 2, 0, "Check IC Info Fail: not Support Version(c)"},
      {false, "d", 3, 0, "Check IC Info Fail: not Support Version(d)"},
      {true, "b", 1, 1, ""},
      {true, "c", 2, 1, ""},
      {true, "d", 3, 1, ""},
      {true, "d", 2, 0, "Check IC Info Fail: 0xDFFF is 0x2, not Match to Version D"},
      {true, "e", 3, 0, "Check IC Info Fail: not Support Version(e)"},
  };
  ASSERT_NE(m_flow->Ft2_PrePowerOn(), 0);
  for (int i = 0; i < 30 && m_flow->MP_Hub_OpenU2Hub(FALSE) == FALSE; ++i) kiv::Sleep(100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version + (c.dravin ? " paired" : " plain"));
    Fresh(c.dravin ? std::unique_ptr<CFt2_Velmar>(std::make_unique<CFt2_Dravin_VelmarB>())
                   : std::unique_ptr<CFt2_Velmar>(std::make_unique<CFt2_VelmarB>()));
    m_settings.Set(&CUserIni::m_strFT2ICVersion, c.version);
    ASSERT_NO_FATAL_FAILURE(Bench("set dut mem.DFFF=" + kiv::StrFormat("%02X", c.revision)));
    m_flow->OpenLogFiles();
    EXPECT_EQ(m_flow->MP_TypeC_PowerOn(), c.result);
    m_flow->CloseLogFiles();
    m_flow->MP_CloseDevice();
    if (!c.line.empty()) {
      EXPECT_NE(Log().find(c.line), std::string::npos) << Log();
    }
  }
  // A wrong model code names the flow.
  for (const bool dravin : {false, true}) {
    Fresh(dravin ? std::unique_ptr<CFt2_Velmar>(std::make_unique<CFt2_Dravin_VelmarB>())
                 : std::unique_ptr<CFt2_Velmar>(std::make_unique<CFt2_VelmarB>()));
    ASSERT_NO_FATAL_FAILURE(Bench("set dut mem.DF45=03"));
    m_flow->OpenLogFiles();
    EXPECT_EQ(m_flow->MP_TypeC_PowerOn(), 0);
    m_flow->CloseLogFiles();
    m_flow->MP_CloseDevice();
    EXPECT_NE(Log().find(std::string("MP_TypeC_PowerOn fail: QK_ReadMem from 0xdf45 return 3 ") +
                         (dravin ? "(not Dravin_VelmarB)" : "(not ZELVelmarB)")),
              std::string::npos)
        << Log();
  }
}

// ---- the upstream check's early end, kept ----

// A VelmarB whose presence checks raise the coordinator's stop at the n-th
// USB 3 look.
class StoppingVelmarB : public CFt2_VelmarB {
 public:
  CKivThread* coordinator = nullptr;
  int stopAt = 0;
  int looks = 0;
  int MP_Hub_CheckDeviceU3Exist(BYTE rate, BOOL checkRate) override {
    if (++looks == stopAt) coordinator->m_bStop = 1;
    return CFt2_VelmarB::MP_Hub_CheckDeviceU3Exist(rate, checkRate);
  }
};

TEST_F(VelmarB, AUsb3HalfThatStaysWhenTheLanesAreOffEndsTheUpstreamCheckWithAPassAndTheHubClosed) {
  Bench("fault add dut lane.detach never addr=0x8A:0x8A");
  ASSERT_NO_FATAL_FAILURE(ChipUp());
  m_flow->OpenLogFiles();
  EXPECT_EQ(m_flow->MP_CheckUSPUSBLane(), 1);
  m_flow->CloseLogFiles();
  const std::string log = Log();
  EXPECT_NE(log.find("Can Find USB3 HUB after switch TX1/RX1\n\n\r\n"), std::string::npos) << log;
  // Steps 8 to 12 did not run: 0x8A was left at 00 00 and nothing reopened.
  EXPECT_EQ(log.find("MP_OpenDevice after MP_CheckUSPUSBLane"), std::string::npos) << log;
  std::string show;
  m_bench.Run("show", &show);
  EXPECT_NE(show.find("lanes u3 00 00 u2 00 99"), std::string::npos) << show;
  EXPECT_EQ(m_flow->_hDev, 0u);

  // A stop while the check waits for the half to go never passes it.
  Bench("fault clear all");
  ASSERT_NO_FATAL_FAILURE(PowerDown(*m_flow));
  Bench("fault add dut lane.detach never addr=0x8A:0x8A");
  auto stopping = std::make_unique<StoppingVelmarB>();
  stopping->coordinator = &m_coordinator;
  stopping->stopAt = 3;  // the first look after the switch-off
  StoppingVelmarB* flow = stopping.get();
  Fresh(std::move(stopping));
  ASSERT_NO_FATAL_FAILURE(ChipUp());
  m_flow->OpenLogFiles();
  EXPECT_EQ(m_flow->MP_CheckUSPUSBLane(), 0);
  m_flow->CloseLogFiles();
  m_coordinator.m_bStop = 0;
  EXPECT_EQ(flow->looks, 3);
  EXPECT_EQ(Log().find("Can Find USB3 HUB after switch TX1/RX1"), std::string::npos) << Log();
}

TEST_F(VelmarB, EachFlowSwitchesTheLanesWithItsOwnValues) {
  for (const bool dravin : {false, true}) {
    SCOPED_TRACE(dravin ? "paired" : "plain");
    if (dravin) {
      ASSERT_NO_FATAL_FAILURE(UseDravin());
    }
    ASSERT_NO_FATAL_FAILURE(ChipUp());
    std::string show;
    EXPECT_EQ(m_flow->MP_CheckUSPUSBLane(), 1);
    m_bench.Run("show", &show);
    EXPECT_NE(show.find(dravin ? "lanes u3 00 05 u2 00 99" : "lanes u3 00 01 u2 00 99"), std::string::npos) << show;
    EXPECT_EQ(m_flow->MP_Hub_CheckDSPUSBLanePos(), 1);
    m_bench.Run("show", &show);
    EXPECT_NE(show.find("ds 00 01 00 00 00 00 00 00"), std::string::npos) << show;
    const DWORD before = kiv::TickCount();
    EXPECT_EQ(m_flow->MP_Hub_CheckDSPUSBLaneNeg(), 1);
    const DWORD took = kiv::TickCount() - before;
    m_bench.Run("show", &show);
    EXPECT_NE(show.find(dravin ? "ds 00 01 00 05 00 03 00 03" : "ds 00 01 03 07 03 07 03 07"), std::string::npos)
        << show;
    // Frames 850, port power 150, the PHYs 500 (paired 1500), power-on
    // 4000, a round 1000, closing frames 100.
    EXPECT_GE(took, (dravin ? 7600u : 6600u));
    m_flow->MP_CloseDevice();
    ASSERT_NO_FATAL_FAILURE(PowerDown(*m_flow));
  }
}

// ---- the front check's ports ----

TEST_F(VelmarB, TheFrontCheckTestsTheReaderOfPorts2To4ThroughAnyReaderOnAPort1UnderTheHub) {
  ASSERT_NO_FATAL_FAILURE(ChipUp());
  m_flow->OpenLogFiles();
  // Port 2 alone, its own reader gone: a reader on port 1 of another test
  // hub under the chip still passes it.
  m_settings.Set(&CUserIni::m_iFT2CheckDSPUSB2PortsFront, 0x2);
  Bench("unplug cr2_u2");
  kiv::Sleep(500);
  kiv::TraceCapture trace;
  EXPECT_EQ(B().MP_Hub_CheckDSPortsDevReady_VelmarB(2, FALSE), 1);
  EXPECT_TRUE(trace.Contains("In MP_Hub_CheckDSPortDevReady_VelmarB: Check DS port 2 Reader")) << trace.Text();
  EXPECT_TRUE(trace.Contains("---===---<- MP_Hub_CheckDSPortsDevReady_VelmarB 5\n"));
  // No reader under the chip: port 2 fails.
  for (const char* reader : {"cr1_u2", "cr3_u2", "cr4_u2"}) Bench(std::string("unplug ") + reader);
  kiv::Sleep(500);
  EXPECT_EQ(B().MP_Hub_CheckDSPortsDevReady_VelmarB(2, FALSE), 0);
  EXPECT_TRUE(trace.Contains("---===---Step 7 check port 2 failed\n"));
  EXPECT_TRUE(trace.Contains("---===---<- MP_Hub_CheckDSPortsDevReady_VelmarB 2\n"));
  for (const char* reader : {"cr1_u2", "cr2_u2", "cr3_u2", "cr4_u2"}) Bench(std::string("plug ") + reader);
  kiv::Sleep(500);

  // The USB 3 class looks at port 1 alone, whatever bits 1-3 say, and a
  // class without ports passes without opening a hub.
  m_settings.Set(&CUserIni::m_iFT2CheckDSPUSB3PortsFront, 0xE);
  Bench("fault add * hubdriver.open fail");
  EXPECT_EQ(B().MP_Hub_CheckDSPortsDevReady_VelmarB(3, FALSE), 1);
  m_settings.Set(&CUserIni::m_iFT2CheckDSPUSB3PortsFront, 0xF);
  EXPECT_EQ(B().MP_Hub_CheckDSPortsDevReady_VelmarB(3, FALSE), 0);
  EXPECT_TRUE(trace.Contains("---===---<- MP_Hub_CheckDSPortsDevReady_VelmarB 3\n"));
  Bench("fault clear all");
  m_flow->CloseLogFiles();
}

// ---- the efuse and the data-log record ----

TEST_F(VelmarB, TheEfuseStepComparesThe128BytesOfThisCyclesImageAlsoWhenPaired) {
  for (const bool dravin : {false, true}) {
    SCOPED_TRACE(dravin ? "paired" : "plain");
    if (dravin) {
      ASSERT_NO_FATAL_FAILURE(UseDravin());
    }
    ASSERT_NO_FATAL_FAILURE(PowerUpAndReadReference(*m_flow));
    ASSERT_EQ(m_flow->MP_Hub_OpenU2Hub(TRUE), TRUE);
    m_flow->OpenLogFiles();
    // The paired image holds the Dravin part at 128-159: not compared here.
    std::memset(m_flow->m_byEfuse + CFt2_Velmar::kEfuseMainBytes, 0x5A, CFt2_Velmar::kEfuseDravinKept);
    EXPECT_EQ(m_flow->MP_Hub_CheckEfuse(), 1);
    // A byte of the first 128 differs.
    m_flow->m_byEfuse[0x10] ^= 0xFF;
    EXPECT_EQ(m_flow->MP_Hub_CheckEfuse(), 0);
    m_flow->m_byEfuse[0x10] ^= 0xFF;
    // The image of an earlier cycle does not count.
    m_flow->m_bEfuseReferenceRead = false;
    EXPECT_EQ(m_flow->MP_Hub_CheckEfuse(), 0);
    m_flow->CloseLogFiles();
    const std::string log = Log();
    EXPECT_NE(log.find("Check Efuse failed\n\n\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Check Efuse failed: no reference efuse image in this cycle\n"), std::string::npos) << log;
    // Nothing of the data log: its record is the patterns'.
    EXPECT_EQ(m_work.Read(m_flow->m_strAdcabLogFile), "#Number,    ADC A,    ADC B,    UFP RX,    DFP RX\r\n");
    m_flow->MP_CloseDevice();
    ASSERT_NO_FATAL_FAILURE(PowerDown(*m_flow));
  }
}

TEST_F(VelmarB, PatternsOneAndNineWriteTheRecordEvenWhenTheyFail) {
  struct Case {
    int mask;
    std::string fault;
    std::string record;
  };
  const std::vector<Case> cases = {
      {0x0002, "fault add dut chip.command never addr=0x41:0x41", "\r\n0, 0x123, 0x45, "},
      {0x0200, "fault add dut chip.command never addr=0x49:0x49", "0xb0a, 0xd0c"},
      {0x0202, "", "\r\n0, 0x123, 0x45, 0xb0a, 0xd0c"},
      // Other values in hub memory, read low byte first.
      {0x0002, "set dut mem.0xB628=0x0B", "\r\n0, 0x10b, 0x45, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    Bench("fault clear all");
    if (!c.fault.empty()) {
      ASSERT_NO_FATAL_FAILURE(Bench(c.fault));
    }
    m_settings.Set(&CUserIni::m_iFT2CheckFT1PatternMode, c.mask);
    m_settings.Set(&CUserIni::m_bFT2GoldenICTest, 0);
    Fresh(std::make_unique<CFt2_VelmarB>());
    ASSERT_NO_FATAL_FAILURE(PowerUpAndReadReference(*m_flow));
    m_flow->OpenLogFiles();
    EXPECT_EQ(m_flow->MP_Ft2_TypeCTest(), c.fault.rfind("fault", 0) == 0 ? 0 : 1);
    m_flow->CloseLogFiles();
    EXPECT_EQ(m_work.Read(m_flow->m_strAdcabLogFile),
              "#Number,    ADC A,    ADC B,    UFP RX,    DFP RX\r\n" + c.record);
    Bench("fault clear all");
    for (int i = 0; i < 30 && kiv::test::DevInstOf("dut") != 0; ++i) kiv::Sleep(100);
  }
}

// ---- the hub half's ends ----

// A VelmarB that notes when its power-on step ended and its disconnect began.
class TimedVelmarB : public CFt2_VelmarB {
 public:
  DWORD poweredAt = 0;
  DWORD disconnectAt = 0;
  int MP_Hub_PowerOn() override {
    const int result = CFt2_VelmarB::MP_Hub_PowerOn();
    poweredAt = kiv::TickCount();
    return result;
  }
  int MP_Hub_DisconnectUSB() override {
    disconnectAt = kiv::TickCount();
    return CFt2_VelmarB::MP_Hub_DisconnectUSB();
  }
};

TEST_F(VelmarB, WithEveryGateClearTheHubHalfStillInitsPowersOnWaitsDisconnectsAndPowersOffUnlessStopAfterFail) {
  for (int CUserIni::*gate :
       {&CUserIni::m_bFT2CheckEFUSE, &CUserIni::m_bFT2CheckBillBoard, &CUserIni::m_bFT2CheckRxCalibration,
        &CUserIni::m_bFT2CheckUSPUSB, &CUserIni::m_bFT2CheckDSPUSBReverse, &CUserIni::m_bFT2CheckDSPUSBPositive,
        &CUserIni::m_bFT2CheckLinkError, &CUserIni::m_bFT2PDmessageTest}) {
    m_settings.Set(gate, 0);
  }
  const std::vector<std::string> steps = {"W 06 99", "W 05 60", "W 08 FC", "W 07 02",   // init
                                          "W 0A FE", "W 09 01",                         // power on
                                          "W 08 FC", "W 07 02", "W 06 99", "W 05 60"};  // disconnect
  for (const int stopAfterFail : {0, 1}) {
    SCOPED_TRACE(stopAfterFail);
    m_settings.Set(&CUserIni::m_bFt2FailStop, stopAfterFail);
    auto timed = std::make_unique<TimedVelmarB>();
    const TimedVelmarB* flow = timed.get();
    Fresh(std::move(timed));
    ASSERT_NO_FATAL_FAILURE(PowerUpAndReadReference(*m_flow));
    m_flow->OpenLogFiles();
    Mark();
    kiv::TraceCapture trace;
    EXPECT_EQ(m_flow->MP_Ft2_HubTest(), 1);
    m_flow->CloseLogFiles();
    // The board logs a write once it has read it, and no answer tells when:
    // the last frame may have no wait after it.
    kiv::Sleep(100);
    std::vector<std::string> frames = steps;
    if (stopAfterFail == 0) {
      frames.insert(frames.end(), {"W 06 50", "W 05 81", "W 0A FE", "W 09 00"});
    }
    EXPECT_EQ(FramesSinceMark(), frames);
    EXPECT_EQ(trace.Contains("CFt2_VelmarB::MP_Ft2_PowerOff() start\n"), stopAfterFail == 0);
    EXPECT_EQ(LinesWith(Log(), "Begin to "), (std::vector<std::string>{"Begin to HUB FT2 Init",
                                                                       "Begin to HUB FT2 Power On"}));
    EXPECT_NE(Log().find("Disconnect USB PASS\r\n"), std::string::npos) << Log();
    // 250 ms after the power-on's pass, then the disconnect at once.
    EXPECT_GE(flow->disconnectAt - flow->poweredAt, 250u);
    EXPECT_LT(flow->disconnectAt - flow->poweredAt, 450u);
    m_flow->MP_CloseDevice();
    ASSERT_NO_FATAL_FAILURE(PowerDown(*m_flow));
  }
}

}  // namespace
