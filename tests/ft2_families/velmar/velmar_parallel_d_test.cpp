// The VelmarD paired-package flow on the velmar_d_dravin bench: good cycles
// with its own frames, patterns and PD steps; its own faults; the lock of
// its patterns 2, 6 and 9 released when a fixture write fails inside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "access/comport.h"
#include "ft2_families/velmar/velmar_step_counters.h"
#include "ft2_families/velmar/velmar_parallel_fixture.h"
#include "platform/serial_port.h"

namespace {

using namespace velmar_test;

class VelmarDParallel : public ParallelFlowTest<CFt2_Velmar_VelmarD_Parallel> {
 protected:
  const char* PresetFile() const override { return "velmar_d_dravin.toml"; }
  std::string IcName() const override { return "VelmarD"; }
  void SetUp() override {
    ParallelFlowTest::SetUp();
    // The reverse plug leaves ports 2 and 4 without their USB 3 lanes.
    m_settings.Set(&CUserIni::m_iFT2CheckUSP10GReverse, 0x15);
    m_settings.Set(&CUserIni::m_iFT2CheckDSPUSB3PortsReverse, 0x5);
  }
};

const std::vector<std::string> kVelmarDGoodCycleFrames = {
    "W 08 FC", "W 07 01",                                                        // Prepare DSP USB Lane
    "W 06 80", "W 05 29", "W 08 BF", "W 07 00",                                  // pattern 2
    "W 06 80", "W 05 79", "W 08 BF", "W 07 00",                                  // pattern 4
    "W 06 80", "W 05 29", "W 08 BF", "W 07 00",                                  // pattern 6
    "W 06 D0", "W 05 01",                                                        // pattern 9
    "W 0A FE", "W 09 00",                                                        // device power off
    "W 06 99", "W 05 60", "W 08 BF", "W 07 00", "W 08 FC", "W 07 02", "W 0A FE",  // Switch USB USP
    "W 09 01",                                                                   //
    "W 08 FC", "W 07 01", "W 06 99", "W 05 64",                                  // before the reverse plug
    "W 08 FC", "W 07 02", "W 06 99", "W 05 60",                                  // disconnect
    "W 0A FE", "W 09 00", "W 0A FE", "W 09 01", "W 06 EE", "W 05 00",            // PD message, positive
    "W 06 EE", "W 05 10",                                                        // PD message, reverse
    "W 06 D7", "W 05 00", "W 0A FE", "W 09 00",                                  // power off
    "Q 01",    "W 01 06", "W 0A E3", "W 09 00",                                  // pass verdict
};

TEST_F(VelmarDParallel, AGoodChipPassesCycleAfterCycleWithItsFramesAndEachThreadsLinesInOrder) {
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    ASSERT_NO_FATAL_FAILURE(PowerUp());
    Mark();
    BOOL passed = FALSE;
    const std::string log = Cycle(&passed);
    std::string show;
    if (passed != TRUE) m_bench.Run("show", &show);
    ASSERT_EQ(passed, TRUE) << log << show;
    EXPECT_EQ(FramesSinceMark(), kVelmarDGoodCycleFrames);
    const std::vector<std::string> lines = LogLines(log);
    EXPECT_EQ(WithoutStatistics(LinesOf(lines, 0)), SlotLinesOfAGoodCycle(true));
    EXPECT_EQ(LinesOf(lines, 1), TypeCWorkerLines());
    std::vector<std::string> usb = UsbWorkerLines("Positive", 0xF);
    for (const std::string& l : UsbWorkerLines("Reverse", 0x5)) usb.push_back(l);
    EXPECT_EQ(LinesOf(lines, 2), usb);
    EXPECT_EQ(m_flow->m_nPassCnt, n);
    EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), "");
  }
}

// The reverse plug's downstream check finds no USB 3 device on ports 2 and
// 4: a mask that asks for them fails it.
// Patterns 2, 6 and 9 hold the lock across their frames as well.
TEST_F(VelmarDParallel, TheWorkersHubLibraryCallsInterleaveButNeverOverlap) {
  ExpectAGoodCycleWithoutOverlappingCalls(5);
}

TEST_F(VelmarDParallel, TheReversePlugLeavesPorts2And4WithoutUsb3) {
  m_settings.Set(&CUserIni::m_iFT2CheckDSPUSB3PortsReverse, 0xF);
  ASSERT_NO_FATAL_FAILURE(PowerUp());
  BOOL passed = TRUE;
  const std::string log = Cycle(&passed);
  EXPECT_EQ(passed, FALSE);
  EXPECT_NE(log.find("Check Hub DSP USB Lane Reverse fail"), std::string::npos) << log;
  EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::kDspUsbLaneReverse);
}

class VelmarDParallelFault : public VelmarDParallel, public ::testing::WithParamInterface<ParallelFault> {};

TEST_P(VelmarDParallelFault, OneFaultFailsTheCycleWithItsLineErrorTypeCounterAndFailVerdict) {
  const ParallelFault& c = GetParam();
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
  EXPECT_EQ(m_flow->m_nFailCnt, 1);
  EXPECT_EQ(m_flow->m_nErrType, c.errType);
  EXPECT_EQ(m_flow->m_Counts[kiv::test::StepCounter(c.counterIndex)], 1);
  const std::vector<std::string> logLines = LogLines(log);
  for (const std::string& line : c.lines) {
    EXPECT_NE(std::find(logLines.begin(), logLines.end(), line), logLines.end()) << line << "\n" << log;
  }
  // Every path out of the locked writes left the lock free.
  auto free = std::async(std::launch::async, [&] {
    if (!m_flow->m_pHubMutex->try_lock()) return false;
    m_flow->m_pHubMutex->unlock();
    return true;
  });
  EXPECT_TRUE(free.get());
}

const ParallelFault kDParallelFaults[] = {
    {"a positive PD message that never completes", {"fault add dut chip.command never addr=0x51:0x51"},
     {"MP_Hub_CheckPDMessagePos, write 0x51 to 0xdf44", "PD Message Test Pos Fail"}, Ft2ErrType::kPDMessage, 7},
    {"a reverse PD message that never completes", {"fault add dut chip.command never addr=0x52:0x52"},
     {"PD Message Test Pos PASS, and Elapsed ###.### s", "PD Message Test Rev Fail"}, Ft2ErrType::kPDMessage, 7},
    {"a test mode start whose write fails", {"fault add dut chip.command fail addr=0x50:0x50 count=1"},
     {"MP_Hub_PrepareDSPUSBLanePos, write 0x50 to 0xdf44", "MP_Hub_PrepareDSPUSBLanePos, write 0x50 to 0xdf44 failed",
      "Switch USB USP Fail"},
     Ft2ErrType::kUspUsbLane, 7},
    {"a reverse PD message whose write fails", {"fault add dut chip.command fail addr=0x52:0x52"},
     {"MP_Hub_CheckPDMessageRev, write 0x52 to 0xdf44 failed", "PD Message Test Rev Fail"}, Ft2ErrType::kPDMessage,
     7},
};

INSTANTIATE_TEST_SUITE_P(Faults, VelmarDParallelFault, ::testing::ValuesIn(kDParallelFaults),
                         [](const ::testing::TestParamInfo<ParallelFault>& param) {
                           std::string name;
                           for (const char* p = param.param.name; *p != '\0'; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

// ---- the lock of patterns 2, 6 and 9 ----

// A fixture line whose writes succeed up to a number, then fail.
class FailingLink : public kiv::SerialLink {
 public:
  explicit FailingLink(int goodWrites) : m_good(goodWrites) {}
  bool Open(int, const std::string&) override { return true; }
  void Close() override {}
  bool IsOpen() const override { return true; }
  const std::string& LastError() const override { return m_error; }
  int Write(const BYTE*, int n) override { return m_good-- > 0 ? n : 0; }
  int Read(BYTE*, int) override { return 0; }
  int InQueue() const override { return 0; }
  int PurgeInput() override { return 0; }

 private:
  std::atomic<int> m_good;
  std::string m_error;
};

// The pattern runs on a worker thread as the Type-C worker runs it; the
// second frame (inside the lock) cannot be written. The pattern then fails
// at once, without sleeping its remaining frame waits, and leaves the lock
// free: the USB worker's next hub call, waiting on it meanwhile, proceeds.
TEST(VelmarDParallelLock, AFixtureWriteFailingInsideALockedPatternReleasesTheLockAtOnce) {
  kiv::test::SettingsGuard settings;
  settings.Set(&CUserIni::m_strFT2ICName, std::string("VelmarD"));
  settings.Set(&CUserIni::m_iFT2LogLevel, 0);
  const double scale = kiv::clock::Scale();
  kiv::clock::UseReal(kTimeScale);
  for (const int number : {2, 6, 9}) {
    SCOPED_TRACE(number);
    CComPort port(std::make_unique<FailingLink>(1));
    g_pComPort = &port;
    CFt2_Velmar_VelmarD_Parallel flow;
    std::atomic<bool> patternDone{false};
    auto pattern = std::async(std::launch::async, [&] {
      const CFt2_Velmar::HubCallContext context{0, true, &flow.m_nTypeCErrType, true};
      const CFt2_Velmar::HubCallScope scope(context);
      const std::uint64_t sleptBefore = kiv::clock::SleptOnThisThread();
      int result = 1;
      switch (number) {
        case 2: result = flow.MP_TypeC_CheckPattern2(1, 7, 1000); break;
        case 6: result = flow.MP_TypeC_CheckPattern6(1, 7, 1000); break;
        default: result = flow.MP_TypeC_CheckPattern9(1, 7, 1000); break;
      }
      patternDone = true;
      return std::make_pair(result, kiv::clock::SleptOnThisThread() - sleptBefore);
    });
    // The USB worker's next call: it meets the lock that the pattern holds
    // over its frames and waits for it.
    auto usb = std::async(std::launch::async, [&] {
      while (!patternDone && flow.m_pHubMutex->try_lock()) {
        flow.m_pHubMutex->unlock();
        std::this_thread::yield();
      }
      const std::lock_guard<std::recursive_mutex> hold(*flow.m_pHubMutex);
    });
    const auto [result, slept] = pattern.get();
    EXPECT_EQ(result, 0);
    // Only the wait after the frame that went out.
    EXPECT_EQ(slept, 50u);
    auto free = std::async(std::launch::async, [&] {
      if (!flow.m_pHubMutex->try_lock()) return false;
      flow.m_pHubMutex->unlock();
      return true;
    });
    ASSERT_TRUE(free.get()) << "the lock stayed held";
    usb.get();
    g_pComPort = nullptr;
  }
  kiv::clock::UseReal(scale);
}

}  // namespace
