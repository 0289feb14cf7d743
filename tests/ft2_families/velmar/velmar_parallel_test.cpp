// The VelmarA paired-package flow on the velmar bench with every check on:
// good cycles (frames, the slot thread's lines, each worker's lines), one
// fault each, both workers failing, a stop, the workers' start and end, and
// its time against the serial cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ft2_families/velmar/velmar_step_counters.h"
#include "ft2_families/velmar/velmar_parallel_fixture.h"
#include "support/wait_until.h"

namespace {

using namespace velmar_test;

using VelmarParallel = ParallelFlowTest<CFt2_Velmar_Parallel>;

// The frames of a good VelmarA cycle: the slot thread's, with the Type-C
// worker's pattern frames (the USB worker sends none) between them.
const std::vector<std::string> kGoodCycleFrames = {
    "W 08 FF",                                                         // Prepare DSP USB Lane
    "W 06 80", "W 05 28", "W 06 80", "W 05 78", "W 06 80", "W 05 28",  // patterns 2, 4, 6
    "W 06 80", "W 05 00",                                              // pattern 9
    "W 0A FE", "W 09 00",                                              // device power off
    "W 06 99", "W 05 60", "W 08 FC", "W 07 02", "W 0A FE", "W 09 01",  // Switch USB USP
    "W 08 FF", "W 06 99", "W 05 64",                                   // before the reverse plug
    "W 08 FC", "W 07 02", "W 06 99", "W 05 60",                        // disconnect
    "W 0A FE", "W 09 00",                                              // power off
    "Q 01",    "W 01 06", "W 0A E3", "W 09 00",                        // pass verdict
};

TEST_F(VelmarParallel, AGoodChipPassesCycleAfterCycleWithItsFramesAndEachThreadsLinesInOrder) {
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    ASSERT_NO_FATAL_FAILURE(PowerUp());
    Mark();
    BOOL passed = FALSE;
    const std::string log = Cycle(&passed);
    std::string show;
    if (passed != TRUE) m_bench.Run("show", &show);
    ASSERT_EQ(passed, TRUE) << log << show;
    EXPECT_EQ(FramesSinceMark(), kGoodCycleFrames);
    const std::vector<std::string> lines = LogLines(log);
    EXPECT_EQ(WithoutStatistics(LinesOf(lines, 0)),
              SlotLinesOfAGoodCycle(false));
    EXPECT_EQ(LinesOf(lines, 1), TypeCWorkerLines());
    std::vector<std::string> usb = UsbWorkerLines("Positive", 0xF);
    for (const std::string& l : UsbWorkerLines("Reverse", 0xF)) usb.push_back(l);
    EXPECT_EQ(LinesOf(lines, 2), usb);
    EXPECT_NE(log.find("=======" + std::to_string(n) + "(th) test Pass, total pass " + std::to_string(n)),
              std::string::npos);
    EXPECT_EQ(m_flow->m_nPassCnt, n);
    EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), "");
    EXPECT_TRUE(m_pane.Shown("Check HUB Efuse PASS\n"));
    EXPECT_TRUE(m_pane.Shown("Check TypeC Pattern PASS\n"));
    EXPECT_TRUE(m_pane.Shown("Check Hub DSP USB Lane Reverse PASS\n"));
  }
}

TEST_F(VelmarParallel, TheWorkersHubLibraryCallsInterleaveButNeverOverlap) {
  ExpectAGoodCycleWithoutOverlappingCalls(5);
}

class VelmarParallelFault : public VelmarParallel, public ::testing::WithParamInterface<ParallelFault> {};

TEST_P(VelmarParallelFault, OneFaultFailsTheCycleWithItsLineErrorTypeCounterAndFailVerdict) {
  const ParallelFault& c = GetParam();
  m_settings.Set(&CUserIni::m_iFT2LogLevel, 7);
  ASSERT_NO_FATAL_FAILURE(PowerUp());
  for (const std::string& words : c.bench) ASSERT_NO_FATAL_FAILURE(Bench(words));
  Mark();
  BOOL passed = TRUE;
  const std::string log = Cycle(&passed);
  EXPECT_EQ(passed, FALSE);
  const std::vector<std::string> frames = FramesSinceMark();
  const std::vector<std::string> verdict = {"Q 01", "W 01 02", "W 0A E3", "W 09 00"};
  ASSERT_GE(frames.size(), verdict.size());
  EXPECT_EQ(std::vector<std::string>(frames.end() - 4, frames.end()), verdict);
  for (const std::string& f : frames) EXPECT_NE(f, "W 01 06") << "a pass verdict";
  EXPECT_EQ(m_flow->m_nPassCnt, 0);
  EXPECT_EQ(m_flow->m_nFailCnt, 1);
  EXPECT_EQ(m_flow->m_nErrType, c.errType);
  if (c.counterIndex >= 0) {
    EXPECT_EQ(m_flow->m_Counts[kiv::test::StepCounter(c.counterIndex)], 1);
  } else {
    EXPECT_EQ(m_flow->m_Counts[kiv::ft2::Counter::kFt1], 1);
  }
  const std::vector<std::string> logLines = LogLines(log);
  for (const std::string& line : c.lines) {
    EXPECT_NE(std::find(logLines.begin(), logLines.end(), line), logLines.end()) << line << "\n" << log;
  }
  EXPECT_TRUE(m_pane.ShownFail());
}

const ParallelFault kParallelFaults[] = {
    {"a pattern that never completes", {"fault add dut chip.command never addr=0x45:0x45"},
     {"Check TypeC Pattern 5 Fail (total cnt 1), and Elapsed ###.### s", "Check TypeC Pattern Fail"}, Ft2ErrType::kFirstPattern + 4, -1},
    {"a downstream device never ready", {"unplug thub2"}, {"Check Hub DSP USB Lane Positive fail"},
     Ft2ErrType::kDspUsbLaneReverse, 9},
    {"a USB 3 half that does not drop, positive plug", {"fault add dut lane.detach never addr=0x8A:0x8A count=1"},
     {"Check HUB USP USB Positive Lane Fail"}, Ft2ErrType::kUspUsbLane, 7},
    {"a USB 3 half that does not return, positive plug", {"fault add dut lane.attach never addr=0x8A:0x8A count=1"},
     {"Check HUB USP USB Positive Lane Fail"}, Ft2ErrType::kUspUsbLane, 7},
    {"a USB 3 half that does not drop, reverse plug",
     {"fault add dut lane.detach never addr=0x8A:0x8A skip=1 count=1"}, {"Check HUB USP USB Reverse Lane Fail"},
     Ft2ErrType::kUspUsbLane, 7},
    {"a USB 3 half that does not return, reverse plug",
     {"fault add dut lane.attach never addr=0x8A:0x8A skip=1 count=1"}, {"Check HUB USP USB Reverse Lane Fail"},
     Ft2ErrType::kUspUsbLane, 7},
    {"a failing downstream PHY write", {"fault add dut QvHub_TpcPhyWrite fail addr=0xAA:0xAA"},
     {"QK_TpcPhyWrite 0xAA 0 0x1 failed", "Prepare DSP USB Lane Fail"}, Ft2ErrType::kUspUsbLane, 7},
    {"a test mode start that never completes", {"fault add dut chip.command never addr=0x50:0x50"},
     {"MP_Hub_PrepareDSPUSBLanePos, write 0x50 to 0xdf44", "Switch USB USP Fail"}, Ft2ErrType::kUspUsbLane, 7},
    {"an efuse changed across the power cycle", {"fault add dut QvHub_ReadEfuse value value=0x12 skip=2"},
     {"Check Efuse failed", "Check Hub Efuse Fail"}, Ft2ErrType::kEfuse, 2},
};

std::string CaseName(const char* text) {
  std::string name;
  for (const char* p = text; *p != '\0'; ++p) {
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Faults, VelmarParallelFault, ::testing::ValuesIn(kParallelFaults),
                         [](const ::testing::TestParamInfo<ParallelFault>& param) {
                           return CaseName(param.param.name);
                         });

// The USB worker fails at once (a wrong link speed on port 1), the Type-C
// worker only at its last pattern: by timing the USB worker reports first,
// yet the count sees the Type-C worker's type first in every cycle.
TEST_F(VelmarParallel, BothWorkersFailingCountTheirErrorTypesInOneOrderEveryCycle) {
  Bench("fault add dut chip.command never addr=0x4C:0x4C");
  Bench("fault add dut QvHub_ReadMem value value=0x01 addr=0xE101:0xE101");
  const int typeC = Ft2ErrType::kFirstPattern + 11;
  const int usb = Ft2ErrType::kDspUsbLaneReverse;
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    ASSERT_NO_FATAL_FAILURE(PowerUp());
    BOOL passed = TRUE;
    const std::string log = Cycle(&passed);
    EXPECT_EQ(passed, FALSE);
    EXPECT_EQ(m_flow->m_nFailCnt, n);
    EXPECT_EQ(ErrTypeUpdates(log), (std::vector<std::pair<int, int>>{{typeC, 0}, {usb, 0}})) << log;
    EXPECT_NE(log.find("Check TypeC Pattern Fail"), std::string::npos);
    EXPECT_NE(log.find("Check Hub DSP USB Lane Positive fail"), std::string::npos);
    // Both failure lines come before the first count, on the slot thread.
    EXPECT_LT(log.find("Check Hub DSP USB Lane Positive fail"), log.find("UpdateErrCnt"));
    EXPECT_LT(log.find("Check TypeC Pattern Fail"), log.find("UpdateErrCnt"));
    EXPECT_EQ(m_flow->m_nErrType, usb);
  }
}

// Stops just before the first phase: the Type-C worker then passes without
// a line, the USB worker ends early.
class StopBeforePhase : public CFt2_Velmar_Parallel {
 public:
  int MP_Hub_EnableDSPUSBLane() override {
    const int result = CFt2_Velmar_Parallel::MP_Hub_EnableDSPUSBLane();
    g_pKivThread->m_bStop = 1;
    return result;
  }
};

using VelmarParallelStop = ParallelFlowTest<StopBeforePhase>;

// A stop seen in a step or a worker cancels the cycle: no pass, no error
// type, counted as cancelled rather than failed.
TEST_F(VelmarParallelStop, AStopCancelsTheCycleWithoutAPassOrAnErrorType) {
  for (const bool atStart : {true, false}) {
    SCOPED_TRACE(atStart);
    ASSERT_NO_FATAL_FAILURE(PowerUp());
    Mark();
    m_coordinator.m_bStop = atStart ? 1 : 0;
    BOOL passed = TRUE;
    const std::string log = Cycle(&passed);
    m_coordinator.m_bStop = 0;
    EXPECT_EQ(passed, FALSE);
    for (const std::string& f : FramesSinceMark()) EXPECT_NE(f, "W 01 06") << "a pass verdict";
    EXPECT_EQ(m_flow->m_nPassCnt, 0);
    EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::kNone);
    EXPECT_EQ(log.find("UpdateErrCnt"), std::string::npos) << log;
    EXPECT_EQ(log.find("Begin to Check TypeC Pattern"), std::string::npos) << log;
    EXPECT_NE(log.find("test has been cancelled\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(" Fail\r\n"), std::string::npos) << log;
    for (int n = 0; n < kiv::test::kStepCounters; ++n) EXPECT_EQ(m_flow->m_Counts[kiv::test::StepCounter(n)], 0);
  }
  EXPECT_EQ(m_flow->m_nFailCnt, 0);
  EXPECT_EQ(m_flow->m_nCancelCnt, 2);
}

// The efuse reference is this cycle's: with no pattern to run, the Type-C
// worker reads none, and the efuse step fails rather than compare with the
// image of the cycle before.
TEST_F(VelmarParallel, WithoutPatternsTheEfuseStepHasNoReferenceAndFails) {
  ASSERT_NO_FATAL_FAILURE(PowerUp());
  BOOL passed = FALSE;
  Cycle(&passed);
  ASSERT_EQ(passed, TRUE);
  m_settings.Set(&CUserIni::m_iFT2CheckFT1PatternMode, 0);
  ASSERT_NO_FATAL_FAILURE(PowerUp());
  const std::string log = Cycle(&passed);
  EXPECT_EQ(passed, FALSE);
  EXPECT_EQ(log.find("Begin to Check TypeC Pattern"), std::string::npos);
  const std::vector<std::string> lines = LogLines(log);
  for (const char* line :
       {"Check Efuse failed: no reference efuse image in this cycle", "Check Hub Efuse Fail"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << log;
  }
  EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::kEfuse);
  EXPECT_EQ(m_flow->m_Counts[kiv::test::StepCounter(2)], 1);
}

// ---- the workers' life ----

TEST_F(VelmarParallel, AWorkerThatTakesNoTestFailsThePhaseAtOnceWithALine) {
  CFt2_Velmar_Parallel& flow = Parallel();
  flow.OpenLogFiles();
  flow.m_pTypeCThread->Stop();
  flow.m_pUSBThread->Stop();
  const DWORD start = kiv::TickCount();
  EXPECT_EQ(flow.RunPhase(1), 0);
  EXPECT_EQ(flow.RunPhase(2), 0);
  EXPECT_LT(kiv::TickCount() - start, 1000u);
  flow.CloseLogFiles();
  const std::string log = MainLog();
  EXPECT_NE(log.find("Velmar TypeC worker did not take the test\n\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Velmar USB worker did not take the test\n\r\n"), std::string::npos) << log;
  EXPECT_EQ(flow.m_byDone.load(), CFt2_Velmar_USB_Thread::kBit);
  EXPECT_EQ(flow.m_byResult.load(), 0);
}

// Makes no thread for the workers of the mask (bit 1 the Type-C worker, bit
// 2 the USB worker), the others as the program does.
class RefusingWorkers : public VelmarWorkerFactory {
 public:
  explicit RefusingWorkers(unsigned refused) : m_refused(refused) {}
  std::unique_ptr<CFt2_Velmar_TypeC_Thread> StartTypeC(CFt2_Velmar_Parallel& flow) const override {
    if ((m_refused & CFt2_Velmar_TypeC_Thread::kBit) != 0) return nullptr;
    return VelmarWorkerFactory::StartTypeC(flow);
  }
  std::unique_ptr<CFt2_Velmar_USB_Thread> StartUSB(CFt2_Velmar_Parallel& flow) const override {
    if ((m_refused & CFt2_Velmar_USB_Thread::kBit) != 0) return nullptr;
    return VelmarWorkerFactory::StartUSB(flow);
  }

 private:
  unsigned m_refused;
};

class VelmarParallelNoTypeCWorker : public VelmarParallel {
 protected:
  void SetUp() override {
    VelmarParallel::SetUp();
    if (HasFatalFailure()) return;
    m_flow = OnThisSlot(std::make_unique<CFt2_Velmar_Parallel>(RefusingWorkers(CFt2_Velmar_TypeC_Thread::kBit)));
  }
};

TEST_F(VelmarParallelNoTypeCWorker, EveryCycleFailsAtItsFirstPhaseWithoutAnErrorType) {
  ASSERT_EQ(Parallel().m_pTypeCThread, nullptr);
  ASSERT_NE(Parallel().m_pUSBThread, nullptr);
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    ASSERT_NO_FATAL_FAILURE(PowerUp());
    Mark();
    BOOL passed = TRUE;
    const std::string log = Cycle(&passed);
    EXPECT_EQ(passed, FALSE);
    EXPECT_EQ(m_flow->m_nFailCnt, n);
    EXPECT_EQ(log.find("Begin to Check TypeC Pattern"), std::string::npos);
    // The USB worker ran its check; the cycle ended after the phase.
    EXPECT_NE(log.find("Check Hub DSP USB Lane Positive PASS"), std::string::npos) << log;
    EXPECT_EQ(log.find("Begin to Switch USB USP"), std::string::npos);
    const std::vector<std::string> frames = FramesSinceMark();
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(frames.end() - 4, frames.end()),
              (std::vector<std::string>{"Q 01", "W 01 02", "W 0A E3", "W 09 00"}));
  }
}

// Built and destroyed without a phase, with either worker missing: no hang,
// and (in the sanitizer builds) no leak and no race.
TEST(VelmarParallelLife, FlowsWithAndWithoutTheirWorkersAreBuiltAndDestroyed) {
  kiv::test::SettingsGuard settings;
  settings.Set(&CUserIni::m_strFT2ICName, std::string("VelmarA"));
  for (const unsigned refused : {0u, 1u, 2u, 3u}) {
    const RefusingWorkers workers(refused);
    auto a = std::make_unique<CFt2_Velmar_Parallel>(workers);
    auto d = std::make_unique<CFt2_Velmar_VelmarD_Parallel>(workers);
    EXPECT_EQ(a->m_pTypeCThread == nullptr, (refused & 1u) != 0);
    EXPECT_EQ(d->m_pUSBThread == nullptr, (refused & 2u) != 0);
    a.reset();
    d.reset();
  }
}

// The CPU time (clock ticks of /proc) that the threads of this process whose
// name starts with the prefix have used, and how many there are.
std::pair<long, int> ThreadsCpuTicks(const std::string& prefix) {
  long ticks = 0;
  int threads = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind(prefix, 0) != 0) continue;
    std::ifstream statFile(task.path() / "stat");
    std::string stat;
    std::getline(statFile, stat);
    // After the name's closing parenthesis: state is field 3, utime 14, stime 15.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> f;
    for (std::string field; fields >> field;) f.push_back(field);
    if (f.size() < 13) continue;
    ticks += std::stol(f[11]) + std::stol(f[12]);
    ++threads;
  }
  return {ticks, threads};
}

// Programming mode builds the eight flows and never calls them: their idle
// workers wait on their queues and use no CPU.
TEST(VelmarParallelLife, EightIdleFlowsCostNoCpu) {
  const double scale = kiv::clock::Scale();
  kiv::clock::UseReal(kTimeScale);
  kiv::test::SettingsGuard settings;
  settings.Set(&CUserIni::m_strFT2ICName, std::string("VelmarD"));
  std::vector<std::unique_ptr<CFt2_Velmar_Parallel>> flows;
  for (int i = 0; i < 8; ++i) {
    if (i % 2 == 0) {
      flows.push_back(std::make_unique<CFt2_Velmar_Parallel>());
    } else {
      flows.push_back(std::make_unique<CFt2_Velmar_VelmarD_Parallel>());
    }
  }
  // Each worker names itself once it runs: a loaded machine may take a while.
  EXPECT_TRUE(kiv::test::WaitUntil([] { return ThreadsCpuTicks("kiv-ft2-").second >= 16; }, 30));
  kiv::Sleep(100);
  const auto [before, threads] = ThreadsCpuTicks("kiv-ft2-");
  EXPECT_EQ(threads, 16);
  kiv::Sleep(2000);
  const long spent = ThreadsCpuTicks("kiv-ft2-").first - before;
  std::printf("sixteen idle workers: %ld clock ticks of CPU in 2000 clock ms\n", spent);
  EXPECT_LE(spent, 1);
  flows.clear();
  kiv::clock::UseReal(scale);
}

// ---- the time of a cycle ----

TEST_F(VelmarParallel, OneGoodParallelCycleAgainstOneGoodSerialCycle) {
  ASSERT_NO_FATAL_FAILURE(PowerUp());
  DWORD start = kiv::TickCount();
  BOOL passed = FALSE;
  Cycle(&passed);
  const DWORD parallelMs = kiv::TickCount() - start;
  ASSERT_EQ(passed, TRUE);
  m_flow->CloseLogFiles();

  // The family's serial flow on the same bench, every check of both halves
  // on (the site's settings of the plain package).
  m_settings.Set(&CUserIni::m_strFT2ICPackage, std::string());
  m_flow = NewFlow();
  ASSERT_NO_FATAL_FAILURE(PowerUp());
  start = kiv::TickCount();
  Cycle(&passed);
  const DWORD serialMs = kiv::TickCount() - start;
  ASSERT_EQ(passed, TRUE);
  const double ratio = static_cast<double>(parallelMs) / serialMs;
  RecordProperty("parallel_cycle_ms", static_cast<int>(parallelMs));
  RecordProperty("serial_cycle_ms", static_cast<int>(serialMs));
  std::printf("parallel VelmarA cycle %u clock ms, serial VelmarA cycle %u clock ms: ratio %.2f\n", parallelMs,
              serialMs, ratio);
  EXPECT_LT(ratio, 2.0);
}

}  // namespace
