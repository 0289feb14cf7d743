// A VelmarA slot driven by the coordinator on the velmar bench against
// kiv-fixture on a pseudo-terminal, on the scaled clock, with the settings a
// site starts from: a good device passes cycle after cycle with its verdict
// on the fixture; one lasting fault stops the slot after the same error
// repeats; a stop in either half never passes the cycle.
#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "access/comport.h"
#include "app/coordinator_rig.h"
#include "app/kiv_thread.h"
#include "config/user_ini.h"
#include "ft2/ft2_err_type.h"
#include "ft2_families/velmar/velmar.h"
#include "ft2_families/velmar/velmar_flow_fixture.h"
#include "ft2_families/velmar/velmar_site_settings.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "platform/trace.h"
#include "support/build_paths.h"
#include "support/fixture_bench.h"
#include "support/flow_bench.h"
#include "support/recording_operator_prompt.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "views/operator_prompt.h"
#include "views/result_statistics.h"
#include "views/slot_pane.h"

namespace {

// The program's side and the fixture run on this scale.
constexpr double kVelmarTimeScale = 0.25;

using kiv::test::ReceivedFrames;
using kiv::test::WaitUntil;
using velmar_test::ReadText;

constexpr int kVelmarCom = 7;
constexpr const char* kPassVerdict = "00 00 00 A0 01 00 06";
constexpr const char* kFailVerdict = "00 00 00 A0 01 00 02";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One passing cycle as the main log has it at "Log Level" 1, its times and
// the hub's device instance masked.
std::string GoodCycleLog(int n) {
  std::string log;
  auto line = [&](const std::string& text) { log += text + "\n\r\n"; };
  auto result = [&](const std::string& text) { line(text + "\r\n"); };
  auto step = [&](const std::string& begin, const std::string& pass) {
    line("Begin to " + begin);
    result(pass + " PASS, and Elapsed ###.### s");
  };
  line("=======" + std::to_string(n) + "(th) test start=======");
  line("Begin to TypeC Power On");
  line("EQC Test = 0, write 0x40 to 0xdf44");
  result("TypeC Power On PASS");
  line("Begin to Check TypeC Pattern");
  for (int p = 1; p <= 12; ++p) {
    step("Check TypeC Pattern " + std::to_string(p), "Check TypeC Pattern " + std::to_string(p));
  }
  result("Check TypeC Pattern PASS");
  line("Begin to Check TypeC Golden Pattern");
  result("Check TypeC Golden Pattern PASS");
  line("Begin to Power Off");
  result("TypeC Power Off PASS");
  step("HUB FT2 Init", "HUB FT2 Init");
  line("Begin to HUB FT2 Power On");
  line("Find Hub Cnt 2");
  line("Find U2 Hub devInst=#");
  result("HUB FT2 Power On PASS, and Elapsed ###.### s");
  step("Check Hub Efuse", "Check Hub Efuse");
  line("Begin to Check BillBoard");
  result("Check Hub BillBoard PASS, and Elapsed ###.### s");
  line("Begin to Check  Calibration");
  for (const char* phy : {"0x2", "0x42", "0x82", "0xc2", "0x102", "0x142", "0x182", "0x1c2", "0x202", "0x242"}) {
    line(std::string("MP_Hub_CheckRxCalibration : Read from phy ") + phy + " return 0x40 00");
  }
  result("Check Calibration PASS, and Elapsed ###.### s");
  for (const char* lane : {"USP USB Lane", "DSP USB Lane Reverse", "DSP USB Lane Front", "DSP USB Lane FullSpeed",
                           "DSP USB Lane LowSpeed"}) {
    step(std::string("Check Hub ") + lane, std::string("Check Hub ") + lane);
  }
  result("Disconnect USB PASS");
  for (const char* name : {"Aux Mux", "HighSpeed Mux", "PD Message(Positive)", "PD Message(Reverse)", "MCM FlashID"}) {
    step(std::string("Check Hub ") + name, std::string("Check Hub ") + name);
  }
  line("Total Check FT1 Zel Hub            Fail Cnt 0");
  line("Total Check FT1                    Fail Cnt 0");
  for (int p = 1; p <= 14; ++p) line("Total Check FT1 Pattern " + std::to_string(p) + "         Fail Cnt 0");
  for (const char* name : {"Init               ", "Power on           ", "Efuse              ",
                           "BillBoard          ", "Rx Calibration     ", "USP USB            ",
                           "DSP USB Front      ", "DSP USB Reverse    ", "AUX MUX            ",
                           "HS MUX             ", "Link Err Count     ", "PD Msg Front       ",
                           "PD Msg Reverse     ", "MCM Flash          "}) {
    line(std::string("Total Check FT2 ") + name + "Fail Cnt 0");
  }
  line("");
  line("Current Test Time Elapsed ####.## s, Longest Test Time Elapsed ####.## s");
  const std::string total = std::to_string(n);
  result("=======" + total + "(th) test Pass, total pass " + total + ", fail 0, pass rate 100.00=======");
  return log;
}

std::string Masked(std::string log) {
  log = std::regex_replace(log, std::regex(R"(Elapsed \d{3}\.\d{3} s)"), "Elapsed ###.### s");
  log = std::regex_replace(log, std::regex(R"(Elapsed \d{4}\.\d{2} s)"), "Elapsed ####.## s");
  return std::regex_replace(log, std::regex(R"(devInst=\d+)"), "devInst=#");
}

// One passing cycle on the wire, from the ready query to the power reset.
const std::vector<std::string> kGoodCycleFrames = {
    "Q 01",
    // power-on before the test
    "W 06 78", "W 05 80", "W 08 BF", "W 07 00", "W 0A FE", "W 09 01",
    // the relay frames of patterns 2, 4, 6 and 9, then the Type-C power-off
    "W 06 80", "W 05 28", "W 06 80", "W 05 78", "W 06 80", "W 05 28", "W 06 80", "W 05 00", "W 0A FE", "W 09 00",
    // hub half: init, power-on, downstream lanes reverse then front, disconnect
    "W 06 99", "W 05 60", "W 08 FC", "W 07 02", "W 0A FE", "W 09 01",
    "W 06 99", "W 05 60", "W 08 FF", "W 06 99", "W 05 62", "W 08 FC", "W 07 02",
    "W 08 FF", "W 06 99", "W 05 64",
    "W 08 FC", "W 07 02", "W 06 99", "W 05 60",
    // Aux mux, high-speed mux, PD messages, power-off
    "W 08 E3", "W 07 0C", "W 06 7F", "W 05 00", "W 08 E3", "W 07 08", "W 08 E3", "W 07 1C",
    "W 08 E3", "W 07 04", "W 08 E3", "W 07 00", "W 08 E3", "W 07 14",
    "W 06 E8", "W 05 00", "W 06 F8", "W 05 00", "W 0A FE", "W 09 00",
    // the pass verdict, then the power reset between cycles
    "Q 01", "W 01 06", "W 0A E3", "W 09 00"};

class CoordinatorVelmar : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(
        m_bench.StartPreset(ReadText(KIV_PRESET_DIR + "/velmar.toml"), kVelmarCom, kVelmarTimeScale));
    kiv::clock::UseReal(kVelmarTimeScale);
    m_previous = kiv::SetOperatorPrompt(m_prompt);
    m_settings.Set(&CUserIni::m_bFT2, 1);
    m_settings.Set(&CUserIni::m_bFT3, 0);
    m_settings.Set(&CUserIni::m_iFT2TestNumber, 1);
    m_settings.Set(&CUserIni::iViewNum, 1);
    velmar_test::SetSiteSettings(m_settings);
    m_settings.Set(&CUserIni::m_iFT2LogLevel, 1);
    m_settings.Set(&CUserIni::m_iFT2SameErrorRepeatCountInSuccession, 3);
    m_settings.Set(&CUserIni::HubNumberInGroup, std::string("1"));
    ASSERT_NO_FATAL_FAILURE(velmar_test::EnsureCrLibLoaded());
    ASSERT_TRUE(m_port.Open(kVelmarCom, "9600,n,8,1"));
    g_pComPort = &m_port;
    CKivCoordinator::Links links = m_rig.Links(false);
    for (size_t i = 0; i < m_flows.size(); ++i) {
      m_flows[i] = std::make_unique<CFt2_Velmar>();
      links.ft2Flows[i] = m_flows[i].get();
    }
    g_pDevFind = &m_rig.find;
    m_rig.coordinator = std::make_unique<CKivCoordinator>(links);
    g_pKivThread = m_rig.coordinator.get();
    m_coordinator = m_rig.coordinator.get();
  }
  void TearDown() override {
    m_rig.EndCoordinator();
    g_pComPort = nullptr;
    g_pCrLib = nullptr;
    m_port.Close();
    kiv::SetOperatorPrompt(m_previous);
    kiv::platform::SetBackend({});
    kiv::clock::UseReal(m_scale);
  }
  void Bench(const std::string& words) {
    std::string out;
    ASSERT_EQ(m_bench.Run(words, &out), 0) << words << ": " << out;
  }
  void StartSlots() {
    m_coordinator->m_bStop = 0;
    ASSERT_TRUE(m_coordinator->Start());
  }
  void StopSlots() {
    m_coordinator->Stop();
    ASSERT_TRUE(WaitUntil([&] { return Pane().Text() == "Mp Stoped,Click Restart to Begin\n"; })) << Pane().Text();
  }
  CRightView& Pane() { return *m_rig.panes[0]; }
  CFt2_Velmar& Flow() { return *m_flows[0]; }

  kiv::test::FixtureBench m_bench{KIV_BENCH_TOOL};
  kiv::test::TempDir m_work;
  kiv::test::ScopedCwd m_cwd{m_work.path()};
  double m_scale = kiv::clock::Scale();
  kiv::test::SettingsGuard m_settings;
  std::shared_ptr<kiv::RecordingOperatorPrompt> m_prompt = std::make_shared<kiv::RecordingOperatorPrompt>();
  std::shared_ptr<kiv::OperatorPrompt> m_previous;
  CComPort m_port;
  std::array<std::unique_ptr<CFt2_Velmar>, 8> m_flows;
  kiv::test::CoordinatorRig m_rig;
  CKivCoordinator* m_coordinator = nullptr;
};

TEST_F(CoordinatorVelmar, AGoodVelmarAPassesCycleAfterCycleWithItsVerdictLogsAndDataLog) {
  ASSERT_NO_FATAL_FAILURE(StartSlots());
  ASSERT_TRUE(WaitUntil([&] { return m_rig.results.Counters().passTotal >= 3; }, 120)) << Pane().Text();
  ASSERT_NO_FATAL_FAILURE(StopSlots());
  EXPECT_EQ(m_rig.results.Counters().failTotal, 0u) << Pane().Text();
  EXPECT_TRUE(m_prompt->MessageTexts().empty());
  EXPECT_EQ(Flow().m_nFailCnt, 0);
  EXPECT_GE(Flow().m_nPassCnt, 3);

  // On the wire: the link check and the chip's power-off as the slot
  // starts, then the same good cycle over and over.
  const std::vector<std::string> frames = ReceivedFrames(m_bench.FixtureLog());
  std::vector<std::string> expected = {"W 00 AA", "Q 00", "W 0A FE", "W 09 00"};
  for (int n = 0; n < 3; ++n) expected.insert(expected.end(), kGoodCycleFrames.begin(), kGoodCycleFrames.end());
  ASSERT_GE(frames.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(frames.begin(), frames.begin() + static_cast<long>(expected.size())), expected);
  EXPECT_EQ(Count(m_bench.FixtureLog(), kFailVerdict), 0u);

  // Both logs, byte for byte.
  const std::string mainLog = Masked(m_work.Read(Flow().m_strLogFile));
  EXPECT_EQ(mainLog.substr(0, mainLog.find("=======4(th) test start")),
            GoodCycleLog(1) + GoodCycleLog(2) + GoodCycleLog(3));
  // A record per passing efuse step: the cycles counted before it, then the
  // efuse's ADC A and B and receiver words.
  const std::string dataLog = m_work.Read(Flow().m_strAdcabLogFile);
  EXPECT_EQ(dataLog.substr(0, 160),
            std::string("#Number,    ADC A,    ADC B,    UFP RX,    DFP RX\r\n") +
                "\r\n0, 0x123, 0x45, 0xa0b, 0xc0d\r\n1, 0x123, 0x45, 0xa0b, 0xc0d\r\n2, 0x123, 0x45, 0xa0b, 0xc0d")
      << dataLog;
}

// One lasting fault fails the same step cycle after cycle until the slot
// stops on the repeated error type; the fixture never sees a pass verdict.
struct LastingFault {
  const char* name;
  const char* bench;
  const char* failLine;  // in the slot pane
  int errType;
};

void PrintTo(const LastingFault& f, std::ostream* os) { *os << f.name; }

class CoordinatorVelmarFault : public CoordinatorVelmar, public ::testing::WithParamInterface<LastingFault> {};

TEST_P(CoordinatorVelmarFault, OneLastingFaultStopsTheSlotAfterTheSameErrorRepeats) {
  const LastingFault& f = GetParam();
  Bench(f.bench);
  ASSERT_NO_FATAL_FAILURE(StartSlots());
  const std::string stopLine = "FT2 Test Same Error (" + std::to_string(f.errType) +
                               ") repeated than 3 times in succession, STOP TEST!!!";
  ASSERT_TRUE(WaitUntil([&] { return Pane().Text().find(stopLine) != std::string::npos; }, 120)) << Pane().Text();
  const int fails = Flow().m_nFailCnt;
  EXPECT_GE(fails, 3);
  EXPECT_EQ(Flow().m_nPassCnt, 0);
  EXPECT_EQ(Flow().m_nErrType, f.errType);
  EXPECT_NE(Pane().Text().find(std::string(f.failLine) + "\n"), std::string::npos) << Pane().Text();
  // The slot idles: no further cycle after the stop line.
  kiv::Sleep(8000);
  EXPECT_EQ(Flow().m_nFailCnt, fails);
  EXPECT_EQ(Count(m_bench.FixtureLog(), kPassVerdict), 0u);
  EXPECT_EQ(Count(m_bench.FixtureLog(), kFailVerdict), static_cast<size_t>(fails));
}

const LastingFault kLastingFaults[] = {
    {"Billboard", "fault add bb billboard.attach never", "Check BillBoard Fail", Ft2ErrType::kBillBoard},
    // The mux steps may find only the fixture's mux reader: the test hubs'
    // readers are off the bus after "Disconnect USB".
    {"MuxReaderUnplugged", "unplug muxcr", "Check Hub Aux Mux Fail", Ft2ErrType::kAuxMux},
};

INSTANTIATE_TEST_SUITE_P(Faults, CoordinatorVelmarFault, ::testing::ValuesIn(kLastingFaults),
                         [](const ::testing::TestParamInfo<LastingFault>& param) { return param.param.name; });

// Stop pressed while either half runs: that cycle ends failed and uncounted
// as a pass, and the fixture never sees its pass verdict.
TEST_F(CoordinatorVelmar, AStopInEitherHalfNeverPassesTheCycle) {
  bool started = false;
  for (const char* during : {"Check TypeC Pattern 3 Pass", "Check Hub USP USB Lane PASS"}) {
    SCOPED_TRACE(during);
    const size_t passesBefore = Count(m_bench.FixtureLog(), kPassVerdict);
    const int passCount = Flow().m_nPassCnt;
    if (!started) {
      ASSERT_NO_FATAL_FAILURE(StartSlots());
      started = true;
    } else {
      m_coordinator->ReStart();
    }
    ASSERT_TRUE(WaitUntil([&] { return Pane().Text().find(during) != std::string::npos; }, 120)) << Pane().Text();
    ASSERT_NO_FATAL_FAILURE(StopSlots());
    EXPECT_EQ(Flow().m_nPassCnt, passCount);
    EXPECT_EQ(m_rig.results.Counters().passTotal, 0u);
    EXPECT_EQ(Count(m_bench.FixtureLog(), kPassVerdict), passesBefore) << m_bench.FixtureLog();
    // A stop finds no fault of the chip: no error type for the same-error stop.
    EXPECT_EQ(Flow().m_nErrType, 0);
  }
}

}  // namespace
