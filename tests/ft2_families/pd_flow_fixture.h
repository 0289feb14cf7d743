#pragma once
// A PD family's flow on its bench (bench/presets), the fixture served by
// kiv-fixture on a pseudo-terminal (each write returns once the board has
// acted on it), on the scaled clock, driven in the slot thread's order of a
// cycle: what the flow tests of the Tarvo and Quorin
// families share. A family's fixture names its first model and what "every
// check on" means for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "access/comport.h"
#include "access/crlibexternaluse.h"
#include "access/devfind.h"
#include "config/user_ini.h"
#include "ft2/engine/links.h"
#include "ft2/ft2_counters.h"
#include "ft2/ft2_texts.h"
#include "ft2/mpflowft2.h"
#include "ft2_families/ft2_factory.h"
#include "model/bench.h"
#include "model/write_record.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "platform/str_format.h"
#include "programming/zelthread.h"
#include "support/board_synced_line.h"
#include "support/build_paths.h"
#include "support/fixture_bench.h"
#include "support/fixture_frames.h"
#include "support/flow_bench.h"
#include "support/recording_operator_prompt.h"
#include "support/temp_dir.h"
#include "pd_golden.h"
#include "stop_at_frame.h"
#include "views/operator_prompt.h"
#include "views/slot_pane.h"

namespace pd_flow_test {

inline constexpr int kCom = 7;
// Fast, yet slow enough that a loaded machine's pseudo-terminal answers
// within the 100 polls of a query. Under the sanitizers the fixture is an
// instrumented process too, and on a loaded machine it has been seen to apply
// a relay frame after the flow's reads that follow it (a wait of 50 ms and
// five reads 50 ms apart, 60 ms at 0.2); those suites are bound by the
// processor, not by these waits.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr double kTimeScale = 0.5;
#else
inline constexpr double kTimeScale = 0.2;
#endif
// Every pattern and the Ft2 items (bit 0 runs none).
inline constexpr int kAllPatterns = 0xFFFF;

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The times, which the real clock decides, masked.
inline std::string WithoutTimes(const std::string& log) {
  static const std::regex step(R"(Elapsed \d{3}\.\d{3} s)");
  static const std::regex cycle(R"(Elapsed \d{4}\.\d{2} s)");
  return std::regex_replace(std::regex_replace(log, step, "Elapsed ###.### s"), cycle, "Elapsed ####.## s");
}

// One message of the main log.
inline std::string L(const std::string& text) { return text + "\n\r\n"; }

// A cycle's frames at the fixture, as the families' goldens list them.
using Frames = std::vector<std::string>;

inline void Append(Frames& to, const Frames& more) { to.insert(to.end(), more.begin(), more.end()); }

// The main log's line that starts the n-th cycle.
inline std::string Start(int n) { return L(kiv::StrFormat("=======%d(th) test start=======", n)); }

// The statistics and verdict lines of the n-th cycle.
inline std::string CycleEnd(bool passed, int n, int passes, int zelHubFails = 0, int errType = 0, int repeat = 0) {
  return kiv::test::Ft2Statistics(zelHubFails, errType, repeat) +
         L("Current Test Time Elapsed ####.## s, Longest Test Time Elapsed ####.## s") +
         L(kiv::test::Ft2VerdictLine(passed ? "Pass" : "fail", n, passes, n - passes));
}
// The cancelled line, the statistics and the verdict line of the n-th cycle,
// cancelled after that many passes and fails.
inline std::string CancelledEnd(int n, int passes, int fails) {
  return L(kiv::StrFormat("%d(th) test has been cancelled\r\n", n)) + kiv::test::Ft2Statistics(0, 0, 0) +
         L("Current Test Time Elapsed ####.## s, Longest Test Time Elapsed ####.## s") +
         L(kiv::test::Ft2VerdictLine("cancelled", n, passes, fails, n - passes - fails));
}

struct Model {
  const char* name;    // "IC Name" and "IC Package"
  const char* preset;  // in bench/presets
};

// What the first cycle of a flow shows when a fault failed it, as every
// family's fault tests judge it.
struct FailedCycle {
  std::vector<std::string> lines;  // in the main log, in this order (whole messages: L(...))
  std::string failText;            // of "1(th) test fail: %s", after them; the pane's failure
  int errType = 0;
  std::vector<kiv::ft2::Counter> counters;  // each counted once, every other not at all
  std::vector<std::string> tail;   // the frames the cycle ends with
};

class PdFlow : public ::testing::Test {
 protected:
  // The family's first model, and every check of a site on for a model.
  virtual Model FirstModel() const = 0;
  virtual void EveryCheckOn(kiv::test::SettingsGuard& s, const std::string& model) = 0;

  void SetUp() override {
    m_previousPrompt = kiv::SetOperatorPrompt(m_prompt);
    m_previousCrLib = g_pCrLib;
    g_pCrLib = &kiv::test::CrLibLoaded();
    kiv::clock::UseReal(kTimeScale);
    ASSERT_NO_FATAL_FAILURE(UseModel(FirstModel()));
  }
  void TearDown() override {
    if (m_flow) m_flow->CloseLogFiles();
    m_flow.reset();
    g_pKivThread = nullptr;
    g_pDevFind = nullptr;
    g_pComPort = nullptr;
    g_pCrLib = m_previousCrLib;
    m_port.Close();
    kiv::clock::UseReal(m_scale);
    kiv::SetOperatorPrompt(m_previousPrompt);
    kiv::platform::SetBackend({});
  }

  // The model's bench (its preset text, with more text of the test's own
  // after it), every check on, and a fresh flow that the factory builds.
  void UseModel(const Model& model, const std::string& more = "") {
    m_port.Close();
    if (m_benchStarted) m_bench.StopFixture();
    const std::string preset = ReadText(std::string(KIV_PRESET_DIR) + "/" + model.preset);
    ASSERT_FALSE(preset.empty()) << model.preset;
    ASSERT_NO_FATAL_FAILURE(m_bench.StartPreset(preset + more, kCom, kTimeScale));
    m_benchStarted = true;
    EveryCheckOn(m_settings, model.name);
    ASSERT_TRUE(m_port.Open(kCom, "9600,n,8,1"));
    g_pComPort = &m_port;
    m_coordinator.m_bStop = 0;
    g_pKivThread = &m_coordinator;
    if (m_flow) m_flow->CloseLogFiles();
    m_flow = kiv::ft2::MakeFt2Flow(kiv::ft2::SelectFt2Model(false, model.name, model.name));
    ASSERT_NE(m_flow, nullptr);
    m_flow->_pZelThread = &m_slot;
    m_flow->_pRightView = &m_pane;
    ::unlink(m_work.File(m_flow->m_strLogFile).c_str());
    ::unlink(m_work.File(m_flow->m_strAdcabLogFile).c_str());
    m_pane.writes.clear();
    ASSERT_NO_FATAL_FAILURE(StartSlot());
  }

  // The slot thread's start: the link check and the power-off.
  void StartSlot() {
    ASSERT_EQ(m_flow->Ft2_CheckModuleLink(), 1);
    m_flow->Ft2_PowerOff();
  }
  // One cycle as the slot thread drives it: ready, the logs and the test
  // start line, the pre-test steps, the hub, the test, the power reset, the
  // logs closed. The test's result.
  BOOL Cycle() {
    EXPECT_EQ(m_flow->Ft2_CheckReady(1), 1);
    m_flow->StartTimer();
    m_flow->OpenLogFiles();
    m_flow->PrintMessage(CFt2Flow::kLevelResult, "=======%d(th) test start=======", m_flow->m_nTestCnt + 1);
    m_flow->Ft2_PreTest();
    m_flow->Ft2_PrePowerOn();
    kiv::test::Discover(m_find, m_slot, "hub");
    for (const std::string& words : m_beforeTest) Bench(words);
    m_beforeTest.clear();
    if (m_atHub) std::exchange(m_atHub, nullptr)();
    const BOOL passed = m_flow->DEV_MPTest();
    if (GetUserIni()->Get(&CUserIni::m_bFt2FailStop) == 0) m_flow->Ft2_ResetPwr();
    m_flow->CloseLogFiles();
    return passed;
  }

  // After Cycle() gave FALSE: the lines, the failure line and the pane's,
  // the error type, every counter, no pass, and the cycle's last frames
  // (FramesSinceMark(): the test marks before the cycle). The bench's faults
  // are cleared first, so that the board answers the query that reads its
  // log.
  void ExpectFailedCycle(const FailedCycle& f) {
    const std::string log = Log();
    size_t at = 0;
    for (const std::string& line : f.lines) {
      const size_t found = log.find(line, at);
      ASSERT_NE(found, std::string::npos) << "missing after the lines before it: " << line << "\n" << log;
      at = found + line.size();
    }
    EXPECT_NE(log.find(L("1(th) test fail: " + f.failText + "\r\n"), at), std::string::npos) << log;
    EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, f.failText + "\n"));
    EXPECT_EQ(m_flow->m_nErrType, f.errType);
    for (const kiv::ft2::CounterName& c : kiv::ft2::kCounterNames) {
      const bool counted = std::find(f.counters.begin(), f.counters.end(), c.counter) != f.counters.end();
      EXPECT_EQ(m_flow->m_Counts[c.counter], counted ? 1 : 0) << c.name;
    }
    EXPECT_EQ(m_flow->m_nPassCnt, 0);
    EXPECT_EQ(m_flow->m_nFailCnt, 1);
    EXPECT_EQ(log.find("test Pass"), std::string::npos) << log;
    Bench("fault clear");
    const std::vector<std::string> frames = FramesSinceMark();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "W 01 06"), 0) << "no pass verdict";
    ASSERT_GE(frames.size(), f.tail.size());
    EXPECT_EQ(std::vector<std::string>(frames.end() - static_cast<long>(f.tail.size()), frames.end()), f.tail);
  }

  // What the first cycle of a flow shows when a stop cut it short, as every
  // family's stop tests judge it: the stop reached, no error type, nothing
  // counted against the chip, no pass and no fail but a cancel, no failure
  // line (none says "<step> Fail:" or "<step> fail:", or ends in " Fail"), the log ending with the
  // cancelled line and verdict, and the frames (since the test's Mark())
  // ending with the family's fail verdict and power reset. The stop is taken
  // back after.
  void ExpectCancelledCycle(const std::vector<std::string>& tail) {
    EXPECT_EQ(m_coordinator.m_bStop, 1) << "the stop point was reached";
    m_coordinator.m_bStop = 0;
    EXPECT_EQ(m_flow->m_nErrType, 0) << "a stop gives no error type";
    for (const kiv::ft2::CounterName& c : kiv::ft2::kCounterNames) EXPECT_EQ(m_flow->m_Counts[c.counter], 0) << c.name;
    EXPECT_EQ(m_flow->m_nPassCnt, 0);
    EXPECT_EQ(m_flow->m_nFailCnt, 0);
    EXPECT_EQ(m_flow->m_nCancelCnt, 1);
    const std::string log = Log();
    EXPECT_EQ(log.find("test Pass"), std::string::npos) << log;
    EXPECT_EQ(log.find("test fail"), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with(CancelledEnd(1, 0, 0))) << log;
    // The cancelled end itself counts fails (none): only the lines before it.
    std::string steps = log.substr(0, log.size() - CancelledEnd(1, 0, 0).size());
    // A line of every good PD message test, whatever its words say.
    for (const std::string ok = "Ft1 PD Message Test fail: Power Off OK"; steps.find(ok) != std::string::npos;)
      steps.erase(steps.find(ok), ok.size());
    for (const char* word : {" Fail\r\n", " Fail:", " fail:"})
      EXPECT_EQ(steps.find(word), std::string::npos) << "a stop is no failure of the chip: " << word << "\n" << log;
    const std::vector<std::string> frames = FramesSinceMark();
    ASSERT_GE(frames.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(frames.end() - static_cast<long>(tail.size()), frames.end()), tail);
  }
  // A fault that fails cycle after cycle with the same error type: the
  // second and third cycles count it repeated, the third reaches the
  // same-error stop ("Same Error Repeat Count In Succession" 2); a pass once
  // the fault is cleared ends the run.
  void ExpectErrorTypeRepeatedUntilTheSlotStops(const std::string& fault, int errType) {
    m_settings.Set(&CUserIni::m_iFT2SameErrorRepeatCountInSuccession, 2);
    Bench(fault);
    for (int n = 1; n <= 3; ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(Cycle(), FALSE);
      EXPECT_EQ(m_flow->m_nErrType, errType);
      EXPECT_EQ(m_flow->m_nErrRepeatCnt, n - 1);
      EXPECT_EQ(m_flow->ErrorRepeatLimitReached(), n == 3);
    }
    Bench("fault clear");
    EXPECT_EQ(Cycle(), TRUE) << Log();
    EXPECT_EQ(m_flow->m_nErrRepeatCnt, 0);
    EXPECT_FALSE(m_flow->ErrorRepeatLimitReached());
  }

  void Bench(const std::string& words) {
    std::string out;
    ASSERT_EQ(m_bench.Run(words, &out), 0) << words << ": " << out;
  }
  std::string Show() {
    std::string out;
    m_bench.Run("show", &out);
    return out;
  }
  // The board logs what it received on its own time: once it answered a
  // query, every frame before it is in its log. The frames of that query
  // are not the flow's.
  std::vector<std::string> SyncedFrames() {
    BYTE answer = 0;
    EXPECT_EQ(m_flow->Ft2_QueryReg(0x01, &answer), 1) << "the board answers";
    std::vector<std::string> all = kiv::test::ReceivedFrames(m_bench.FixtureLog());
    EXPECT_FALSE(all.empty());
    if (!all.empty()) all.pop_back();
    return all;
  }
  // What the board received from the flow since the last Mark().
  std::vector<std::string> FramesSinceMark() {
    const std::vector<std::string> all = SyncedFrames();
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(m_mark, all.size())), all.end());
  }
  void Mark() {
    m_mark = SyncedFrames().size() + 1;
    kivbench::Session s(kivbench::Bench::Get());
    for (size_t i = 0; i < std::size(kChips); ++i)
      m_writeMarks[i] = kivbench::writes::Count(s, s.FindElement(kChips[i]));
  }
  // What reached the chips since the last Mark(): the writes of the host hub
  // and of the DUT (model/write_record.h), each chip's under its name.
  std::string ChipWrites() {
    kivbench::Session s(kivbench::Bench::Get());
    std::string text;
    for (size_t i = 0; i < std::size(kChips); ++i) {
      const int element = s.FindElement(kChips[i]);
      EXPECT_GE(element, 0) << kChips[i];
      text += std::string("[") + kChips[i] + "]\n";
      for (const std::string& line : kivbench::writes::Since(s, element, m_writeMarks[i])) text += line + "\n";
    }
    return text;
  }

  std::string MainLog() const {
    return m_work.Exists(m_flow->m_strLogFile) ? m_work.Read(m_flow->m_strLogFile) : std::string("<none>");
  }
  std::string Log() const { return WithoutTimes(MainLog()); }
  std::string DataLog() const {
    return m_work.Exists(m_flow->m_strAdcabLogFile) ? m_work.Read(m_flow->m_strAdcabLogFile) : std::string("<none>");
  }
  size_t LogMark() const {
    const std::string log = MainLog();
    return log == "<none>" ? 0 : log.size();
  }
  std::string LogSince(size_t mark) const {
    const std::string log = Log();
    return mark <= log.size() ? log.substr(mark) : log;
  }

  kiv::test::FixtureBench m_bench{KIV_BENCH_TOOL};
  bool m_benchStarted = false;
  kiv::test::TempDir m_work;
  kiv::test::ScopedCwd m_cwd{m_work.path()};
  double m_scale = kiv::clock::Scale();
  kiv::test::SettingsGuard m_settings;
  std::shared_ptr<kiv::RecordingOperatorPrompt> m_prompt = std::make_shared<kiv::RecordingOperatorPrompt>();
  std::shared_ptr<kiv::OperatorPrompt> m_previousPrompt;
  CCrLibLoader* m_previousCrLib = nullptr;
  // The flow's reads of the chip come after the board has acted on its frames.
  CComPort m_port{std::make_unique<kiv::test::BoardSyncedLine>()};
  CDevFind m_find;
  CKivThread m_coordinator;
  kiv::test::PaneRecorder m_pane;
  CZelThread m_slot;
  std::unique_ptr<CFt2Flow> m_flow;
  size_t m_mark = 0;
  // The chips a golden cycle's writes are pinned for, and their records'
  // counts at the last Mark().
  static constexpr const char* kChips[] = {"hub", "dut"};
  std::uint64_t m_writeMarks[std::size(kChips)] = {};
  // kiv-bench words run once the slot has its hub, before the next test.
  std::vector<std::string> m_beforeTest;
  // Run once, there, after those words.
  std::function<void()> m_atHub;
};

}  // namespace pd_flow_test
