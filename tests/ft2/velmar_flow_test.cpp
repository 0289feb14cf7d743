// The Velmar flow's hub half on the velmar bench, its fixture served by
// kiv-fixture on a pseudo-terminal, on the scaled clock: each operation's
// main road and its failures with one bench fault each, the step table's
// gates, counters and error types, the verdict handshakes, the data-log
// record and the statistics lines.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "access/comport.h"
#include "access/devfind.h"
#include "access/hublibexternaluse.h"
#include "config/user_ini.h"
#include "ft2/ft2_err_type.h"
#include "ft2/velmar.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "platform/trace.h"
#include "programming/zelthread.h"
#include "support/fixture_bench.h"
#include "support/flow_bench.h"
#include "support/temp_dir.h"

namespace {

constexpr int kCom = 7;
// Fast, yet slow enough that a loaded machine's pseudo-terminal answers
// within the 100 polls of a query.
constexpr double kTimeScale = 0.2;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The frames the board received, from its log: "W 06 99", "Q 01".
std::vector<std::string> ReceivedFrames(const std::string& log) {
  static const std::regex line(R"(rx  00 00 00 (A0|A1) ([0-9A-F]{2}) 00(?: ([0-9A-F]{2}))?)");
  std::vector<std::string> frames;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    frames.push_back(m[1].str() == "A0" ? "W " + m[2].str() + " " + m[3].str() : "Q " + m[2].str());
  }
  return frames;
}

// The step times, which the real clock decides, as "###.###".
std::string WithoutTimes(const std::string& log) {
  static const std::regex time(R"(Elapsed \d{3}\.\d{3} s)");
  return std::regex_replace(log, time, "Elapsed ###.### s");
}

// The steps of this class's later parts and the mux steps, which need the
// reader search, gated off: what is left runs end to end.
void GateToTheBuiltSteps(kiv::test::SettingsGuard& s, int on) {
  s.Set(&CUserIni::m_bFT2CheckEFUSE, on);
  s.Set(&CUserIni::m_bFT2CheckBillBoard, on);
  s.Set(&CUserIni::m_bFT2CheckRxCalibration, 0);
  s.Set(&CUserIni::m_bFT2CheckUSPUSB, 0);
  s.Set(&CUserIni::m_bFT2CheckDSPUSBReverse, 0);
  s.Set(&CUserIni::m_bFT2CheckDSPUSBPositive, 0);
  s.Set(&CUserIni::m_bFT2CheckDSPFS, on);
  s.Set(&CUserIni::m_bFT2CheckDSPLS, on);
  s.Set(&CUserIni::m_bFT2CheckAUXMUX, 0);
  s.Set(&CUserIni::m_bFT2CheckHighSpeedMUX, 0);
  s.Set(&CUserIni::m_bFT2PDmessageTest, on);
  s.Set(&CUserIni::m_bFT2CheckMCMFlashID, on);
}

class VelmarFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(m_bench.StartPreset(ReadText(KIV_PRESET_DIR "/velmar.toml"), kCom));
    m_settings.Set(&CUserIni::m_strFT2ICName, std::string("VelmarA"));
    m_settings.Set(&CUserIni::m_strFT2ICPackage, std::string());
    m_settings.Set(&CUserIni::m_iFT2LogLevel, 3);
    m_settings.Set(&CUserIni::m_iFT2PollingDeviceTimeout, 2000);
    m_settings.Set(&CUserIni::m_iFT2PollingMUXTimeout, 1000);
    m_settings.Set(&CUserIni::m_iFT2CheckHSAUXMUXPortStatusDelay, 100);
    m_settings.Set(&CUserIni::m_iFT2DelayAfterTPC, 1000);
    m_settings.Set(&CUserIni::m_bFt2FailStop, 0);
    GateToTheBuiltSteps(m_settings, 1);
    kiv::clock::UseReal(kTimeScale);
    ASSERT_TRUE(m_port.Open(kCom, "9600,n,8,1"));
    g_pComPort = &m_port;
    g_pDevFind = &m_find;
    m_coordinator.m_bStop = 0;
    g_pKivThread = &m_coordinator;
    m_flow = NewFlow();
  }
  void TearDown() override {
    if (m_flow) m_flow->CloseLogFiles();
    m_flow.reset();
    g_pKivThread = nullptr;
    g_pDevFind = nullptr;
    g_pComPort = nullptr;
    m_port.Close();
    kiv::clock::UseReal(m_scale);
    kiv::platform::SetBackend({});
  }

  std::unique_ptr<CFt2_Velmar> NewFlow() {
    auto flow = std::make_unique<CFt2_Velmar>();
    flow->_pZelThread = &m_slot;
    flow->_pRightView = &m_pane;
    return flow;
  }
  void Bench(const std::string& words) {
    std::string out;
    ASSERT_EQ(m_bench.Run(words, &out), 0) << words << ": " << out;
  }
  // What the board received from the flow since the last Mark().
  std::vector<std::string> FramesSinceMark() {
    const std::vector<std::string> all = ReceivedFrames(m_bench.FixtureLog());
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(m_mark, all.size())), all.end());
  }
  void Mark() { m_mark = ReceivedFrames(m_bench.FixtureLog()).size(); }

  // What the Type-C half leaves for the hub half: the chip powered and on
  // the bus, its efuse read as this cycle's reference, the hub closed.
  void PowerUpAndReadReference(CFt2_Velmar& flow) {
    ASSERT_NE(flow.Ft2_PrePowerOn(), 0);
    bool open = false;
    for (int i = 0; i < 30 && !open; ++i) {
      open = flow.MP_Hub_OpenU2Hub(TRUE) != FALSE;
      if (!open) kiv::Sleep(100);
    }
    std::string show;
    m_bench.Run("show", &show);
    ASSERT_TRUE(open) << show;
    flow.ReadEfuseReference();
    flow.MP_CloseDevice();
  }
  // The chip off and gone from the bus.
  void PowerDown(CFt2_Velmar& flow) {
    ASSERT_EQ(flow.MP_Ft2_PowerOff(), 1);
    kiv::Sleep(500);
  }
  std::string MainLog() const {
    return m_work.Exists(m_flow->m_strLogFile) ? m_work.Read(m_flow->m_strLogFile) : std::string("<none>");
  }

  kiv::test::FixtureBench m_bench{KIV_BENCH_TOOL};
  kiv::test::TempDir m_work;
  kiv::test::ScopedCwd m_cwd{m_work.path()};
  double m_scale = kiv::clock::Scale();
  kiv::test::SettingsGuard m_settings;
  CComPort m_port;
  CDevFind m_find;
  CKivThread m_coordinator;
  kiv::test::PaneRecorder m_pane;
  CZelThread m_slot;
  std::unique_ptr<CFt2_Velmar> m_flow;
  size_t m_mark = 0;
};

// ---- the hub half on a good chip ----

TEST_F(VelmarFlow, AGoodChipPassesTheHubHalfWithItsLinesFramesAndDataLogRecord) {
  m_flow->OpenLogFiles();
  ASSERT_NO_FATAL_FAILURE(PowerUpAndReadReference(*m_flow));
  Mark();
  kiv::TraceCapture trace;
  const DWORD before = kiv::TickCount();
  EXPECT_EQ(m_flow->MP_Ft2_HubTest(), 1);
  const DWORD took = kiv::TickCount() - before;
  m_flow->CloseLogFiles();

  const DWORD dut = kiv::test::DevInstOf("dut");
  ASSERT_NE(dut, 0u);
  EXPECT_EQ(m_flow->m_HubDevInst, dut);
  EXPECT_EQ(m_slot.m_CurDevInst, dut);
  EXPECT_EQ(m_slot.m_HubDev.devInst, dut);
  const std::string pass = ", and Elapsed ###.### s\r\n\n\r\n";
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
                "Begin to Check Hub PD Message(Positive)\n\r\nCheck Hub PD Message(Positive) PASS" + pass +
                "Begin to Check Hub PD Message(Reverse)\n\r\nCheck Hub PD Message(Reverse) PASS" + pass +
                "Begin to Check Hub MCM FlashID\n\r\nCheck Hub MCM FlashID PASS" + pass);
  EXPECT_EQ(FramesSinceMark(), (std::vector<std::string>{
                                   "W 06 99", "W 05 60", "W 08 FC", "W 07 02",  // init
                                   "W 0A FE", "W 09 01",                        // power on
                                   "W 08 FC", "W 07 02", "W 06 99", "W 05 60",  // disconnect
                                   "W 06 E8", "W 05 00",                        // PD message, positive
                                   "W 06 F8", "W 05 00",                        // and reverse
                                   "W 0A FE", "W 09 00",                        // power off
                               }));
  // The record comes from the reference image: the bench's adc_a 0x0123,
  // adc_b 0x45, ufp_rx 0x0A0B, dfp_rx 0x0C0D.
  EXPECT_EQ(m_work.Read(m_flow->m_strAdcabLogFile),
            "#Number,    ADC A,    ADC B,    UFP RX,    DFP RX\r\n\r\n0, 0x123, 0x45, 0xa0b, 0xc0d");
  EXPECT_TRUE(trace.Contains("---===---\r\n0, 0x123, 0x45, \n")) << trace.Text();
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

TEST_F(VelmarFlow, TheDataLogRecordIsTheEfuseValuesAndTheCyclesBeforeThisOne) {
  struct Case {
    BYTE image[8];  // bytes 0x3C-0x3E, then 0x74-0x77 (one spare)
    int testCnt;
    std::string record;
  };
  const std::vector<Case> cases = {
      {{0x23, 0x01, 0x45, 0x0B, 0x0A, 0x0D, 0x0C}, 0, "\r\n0, 0x123, 0x45, 0xa0b, 0xc0d"},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 7, "\r\n7, 0000, 0000, 0000, 0000"},
      {{0x05, 0x00, 0x06, 0xFF, 0xFF, 0x34, 0x12}, 12, "\r\n12, 0x05, 0x06, 0xffff, 0x1234"},
  };
  for (const Case& c : cases) {
    auto flow = NewFlow();
    flow->m_strAdcabLogFile = "record.txt";
    ::unlink(m_work.File("record.txt").c_str());
    flow->OpenLogFiles();
    flow->m_nTestCnt = c.testCnt;
    flow->m_byEfuse[0x3C] = c.image[0];
    flow->m_byEfuse[0x3D] = c.image[1];
    flow->m_byEfuse[0x3E] = c.image[2];
    flow->m_byEfuse[0x74] = c.image[3];
    flow->m_byEfuse[0x75] = c.image[4];
    flow->m_byEfuse[0x76] = c.image[5];
    flow->m_byEfuse[0x77] = c.image[6];
    EXPECT_EQ(flow->WriteAdcabRecord(), 1);
    EXPECT_EQ(flow->WriteAdcabRecordTail(), 1);
    flow->CloseLogFiles();
    EXPECT_EQ(m_work.Read("record.txt"), "#Number,    ADC A,    ADC B,    UFP RX,    DFP RX\r\n" + c.record);
  }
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
  std::function<int(const CFt2_Velmar&)> counter;
};

TEST_F(VelmarFlow, EachFaultFailsItsStepWithItsTextErrorTypeAndCounterAndNoLaterStepRuns) {
  const std::vector<FaultCase> cases = {
      {"the power-on check never completes",
       {"fault add dut chip.command never addr=0x50:0x50"},
       true,
       true,
       "MP_Hub_PowerOn polling 0xdf44 bit7 FAILED\r\n\n\r\n",
       "HUB FT2 Power On Fail",
       Ft2ErrType::kHubPowerOn,
       [](const CFt2_Velmar& f) { return f.m_nFt2StepFailCnt[1]; }},
      {"the power-on check cannot be written",
       {"fault add dut QvHub_WriteMem fail addr=0xDF44:0xDF44"},
       true,
       true,
       "Check FT2_PATTERN_REG_ADDR fail\n\r\n",
       "HUB FT2 Power On Fail",
       Ft2ErrType::kHubPowerOn,
       [](const CFt2_Velmar& f) { return f.m_nFt2StepFailCnt[1]; }},
      {"the power-on check cannot be read",
       {"fault add dut QvHub_ReadMem fail addr=0xDF44:0xDF44"},
       true,
       true,
       "Read FT2_PATTERN_REG_ADDR fail\n\r\n",
       "HUB FT2 Power On Fail",
       Ft2ErrType::kHubPowerOn,
       [](const CFt2_Velmar& f) { return f.m_nFt2StepFailCnt[1]; }},
      {"the hub never attaches after power-on",
       {"fault add dut power.attach never"},
       false,
       false,
       "MP_Hub_PowerOn FAILED\r\n\n\r\n",
       "HUB FT2 Power On Fail",
       Ft2ErrType::kHubPowerOn,
       [](const CFt2_Velmar& f) { return f.m_nFt2StepFailCnt[1]; }},
      {"the efuse reads otherwise than in the Type-C half",
       {"fault add dut QvHub_ReadEfuse value value=0xEE"},
       true,
       true,
       "Check Efuse failed\n\n\r\n",
       "Check Hub Efuse Fail",
       Ft2ErrType::kEfuse,
       [](const CFt2_Velmar& f) { return f.m_nFt2StepFailCnt[2]; }},
      {"the efuse cannot be read",
       {"fault add dut QvHub_ReadEfuse fail"},
       true,
       true,
       "Read Efuse failed\n\n\r\n",
       "Check Hub Efuse Fail",
       Ft2ErrType::kEfuse,
       [](const CFt2_Velmar& f) { return f.m_nFt2StepFailCnt[2]; }},
      {"no reference efuse image in this cycle",
       {},
       false,
       true,
       "Check Efuse failed: no reference efuse image in this cycle\n\n\r\n",
       "Check Hub Efuse Fail",
       Ft2ErrType::kEfuse,
       [](const CFt2_Velmar& f) { return f.m_nFt2StepFailCnt[2]; }},
      {"the billboard stays away",
       {"fault add bb billboard.attach never"},
       false,
       false,
       "Begin to Check BillBoard\n\r\n",
       "Check BillBoard Fail",
       Ft2ErrType::kBillBoard,
       [](const CFt2_Velmar& f) { return f.m_nFt2StepFailCnt[3]; }},
      {"the positive PD message never completes",
       {"fault add dut chip.command never addr=0x51:0x51"},
       true,
       true,
       "Begin to Check Hub PD Message(Positive)\n\r\n",
       "Check Hub PD Message Positive Fail",
       Ft2ErrType::kPDMessage,
       [](const CFt2_Velmar& f) { return f.m_nFt2StepFailCnt[5]; }},
      {"the reverse PD message never completes",
       {"fault add dut chip.command never addr=0x52:0x52"},
       true,
       true,
       "Check Hub PD Message(Positive) PASS",
       "Check Hub PD Message Reverse Fail",
       Ft2ErrType::kPDMessage,
       [](const CFt2_Velmar& f) { return f.m_nFt2StepFailCnt[6]; }},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bench("fault clear all");
    m_flow = NewFlow();
    kiv::test::PaneRecorder pane;
    m_flow->_pRightView = &pane;
    ::unlink(m_work.File(m_flow->m_strLogFile).c_str());
    ASSERT_NO_FATAL_FAILURE(PowerDown(*m_flow));
    m_settings.Set(&CUserIni::m_bFT2CheckEFUSE, c.efuse ? 1 : 0);
    if (c.reference) {
      ASSERT_NO_FATAL_FAILURE(PowerUpAndReadReference(*m_flow));
    }
    for (const std::string& words : c.faults) ASSERT_NO_FATAL_FAILURE(Bench(words));
    m_flow->OpenLogFiles();
    Mark();
    EXPECT_EQ(m_flow->MP_Ft2_HubTest(), 0);
    m_flow->CloseLogFiles();
    const std::string log = MainLog();
    EXPECT_NE(log.find(c.detail), std::string::npos) << log;
    // The fail text is the last line: nothing after it ran.
    const std::string tail = c.failText + "\r\n\n\r\n";
    ASSERT_GE(log.size(), tail.size()) << log;
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
    EXPECT_EQ(m_flow->m_nErrType, c.errType);
    EXPECT_EQ(c.counter(*m_flow), 1);
    EXPECT_TRUE(pane.Shown(kiv::LineKind::kFail, c.failText + "\n")) << pane.Written();
    // A failed half leaves the chip powered.
    const std::vector<std::string> frames = FramesSinceMark();
    EXPECT_TRUE(frames.empty() || frames.back() != "W 09 00");
  }
}

}  // namespace
