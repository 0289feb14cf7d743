// Whole VelmarA cycles on the velmar bench with every check of both halves
// on, as a site runs them: one bench fault each fails the cycle with its line,
// error type and fail verdict, and none passes; a good cycle's time against
// the waits the flow itself asks for.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "ft2_families/velmar/velmar_flow_fixture.h"
#include "ft2_families/velmar/velmar_site_settings.h"

namespace {

using namespace velmar_test;

struct CycleFault {
  const char* name;
  std::vector<std::string> bench;  // after the power-up, before the cycle
  std::string line;                // in the main log
  int errType;
};

void PrintTo(const CycleFault& c, std::ostream* os) { *os << c.name; }

class VelmarSiteFlow : public VelmarFlow {
 protected:
  void SetUp() override {
    VelmarFlow::SetUp();
    SetSiteSettings(m_settings);
    m_settings.Set(&CUserIni::m_iFT2LogLevel, 7);
  }
};

class VelmarCycle : public VelmarSiteFlow, public ::testing::WithParamInterface<CycleFault> {};

// A good cycle's time is its waits plus what the calls take: the flow asks
// for its waits through the clock, so their sum is what the cycle must take
// at the least.
TEST_F(VelmarSiteFlow, AGoodChipPassesCycleAfterCycleInLittleMoreThanItsOwnWaits) {
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    ASSERT_NO_FATAL_FAILURE(PowerUp());
    Mark();
    const DWORD start = kiv::TickCount();
    const std::uint64_t sleptBefore = kiv::clock::SleptOnThisThread();
    kiv::TraceCapture trace;
    const BOOL passed = m_flow->DEV_MPTest();
    std::string show;
    if (passed != TRUE) m_bench.Run("show", &show);
    EXPECT_EQ(passed, TRUE) << show << trace.Text();
    const double took = kiv::TickCount() - start;
    const double waits = static_cast<double>(kiv::clock::SleptOnThisThread() - sleptBefore);
    m_flow->CloseLogFiles();
    const std::vector<std::string> frames = FramesSinceMark();
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(frames.end() - 4, frames.end()),
              (std::vector<std::string>{"Q 01", "W 01 06", "W 0A E3", "W 09 00"}));
    EXPECT_EQ(m_flow->m_nPassCnt, n);
    ASSERT_GT(waits, 0.0);
    const double ratio = took / waits;
    RecordProperty("cycle_ms_" + std::to_string(n), static_cast<int>(took));
    RecordProperty("waits_ms_" + std::to_string(n), static_cast<int>(waits));
    std::printf("cycle %d: %.0f clock ms, of which the flow's own waits %.0f ms: ratio %.2f\n", n, took, waits, ratio);
    // About 1.02 on an idle machine, up to 2 in a sanitizer build on a loaded
    // one; the bound catches a cycle that spends most of its time outside its
    // own waits.
    EXPECT_LT(ratio, 3.0);
  }
}

// The mux steps look for a high-speed reader anywhere under the DUT's parent,
// so only the fixture's mux reader may answer them: after "Disconnect USB" the
// test hubs' readers are off the bus. Each mux step fails on its own cycle
// after cycle while the mux reader is unplugged; plugged again, it passes.
TEST_F(VelmarSiteFlow, EachMuxStepFailsCycleAfterCycleWithoutTheMuxReaderAndPassesWithIt) {
  const struct {
    const char* name;
    bool aux;  // the Aux step on (it runs before the HighSpeed step)
    const char* fail;
    int errType;
  } rows[] = {
      {"Aux mux", true, "Check Hub Aux Mux Fail", Ft2ErrType::kAuxMux},
      {"HighSpeed mux", false, "Check Hub HighSpeed Mux Fail", Ft2ErrType::kHighSpeedMux},
  };
  const std::vector<std::string> failVerdict = {"Q 01", "W 01 02", "W 0A E3", "W 09 00"};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    m_settings.Set(&CUserIni::m_bFT2CheckAUXMUX, row.aux ? 1 : 0);
    m_flow = NewFlow();
    ASSERT_NO_FATAL_FAILURE(Bench("unplug muxcr"));
    constexpr int kCycles = 2;
    for (int n = 1; n <= kCycles; ++n) {
      SCOPED_TRACE(n);
      ASSERT_NO_FATAL_FAILURE(PowerUp());
      Mark();
      const size_t logMark = LogMark();
      EXPECT_EQ(m_flow->DEV_MPTest(), FALSE);
      m_flow->CloseLogFiles();
      const std::vector<std::string> frames = FramesSinceMark();
      ASSERT_GE(frames.size(), failVerdict.size());
      EXPECT_EQ(std::vector<std::string>(frames.end() - 4, frames.end()), failVerdict);
      for (const std::string& f : frames) EXPECT_NE(f, "W 01 06") << "a pass verdict";
      const std::string log = WithoutTimes(LogSince(logMark));
      EXPECT_NE(log.find(std::string("\n\r\n") + row.fail + "\r\n"), std::string::npos) << log;
      EXPECT_NE(log.find("Disconnect USB PASS\r\n"), std::string::npos) << log;
      EXPECT_EQ(log.find("Check Hub Aux Mux PASS"), std::string::npos) << log;
      EXPECT_EQ(log.find("Check Hub HighSpeed Mux PASS"), std::string::npos) << log;
      EXPECT_EQ(log.find("Begin to Check Hub PD Message"), std::string::npos) << "no later step runs\n" << log;
      EXPECT_EQ(m_flow->m_nErrType, row.errType);
      EXPECT_EQ(m_flow->m_nErrRepeatCnt, n - 1) << "the same error in succession";
      EXPECT_EQ(m_flow->m_nPassCnt, 0);
      EXPECT_EQ(m_flow->m_nFailCnt, n);
      EXPECT_EQ(row.aux ? m_flow->m_Counts[kiv::ft2::Counter::kAuxMux] : m_flow->m_Counts[kiv::ft2::Counter::kHSMux], n);
      EXPECT_EQ(row.aux ? m_flow->m_Counts[kiv::ft2::Counter::kHSMux] : m_flow->m_Counts[kiv::ft2::Counter::kAuxMux], 0);
    }
    ASSERT_NO_FATAL_FAILURE(Bench("plug muxcr"));
    ASSERT_NO_FATAL_FAILURE(PowerUp());
    Mark();
    const size_t logMark = LogMark();
    EXPECT_EQ(m_flow->DEV_MPTest(), TRUE);
    m_flow->CloseLogFiles();
    const std::vector<std::string> frames = FramesSinceMark();
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(frames.end() - 4, frames.end()),
              (std::vector<std::string>{"Q 01", "W 01 06", "W 0A E3", "W 09 00"}));
    const std::string log = WithoutTimes(LogSince(logMark));
    EXPECT_EQ(log.find("Check Hub Aux Mux PASS") != std::string::npos, row.aux) << log;
    EXPECT_NE(log.find("Check Hub HighSpeed Mux PASS"), std::string::npos) << log;
    EXPECT_EQ(m_flow->m_nPassCnt, 1);
    EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::kNone);
  }
}

TEST_P(VelmarCycle, OneFaultFailsTheCycleWithItsLineErrorTypeAndFailVerdict) {
  const CycleFault& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(PowerUp());
  for (const std::string& words : c.bench) ASSERT_NO_FATAL_FAILURE(Bench(words));
  Mark();
  EXPECT_EQ(m_flow->DEV_MPTest(), FALSE);
  m_flow->CloseLogFiles();
  const std::vector<std::string> frames = FramesSinceMark();
  const std::vector<std::string> verdict = {"Q 01", "W 01 02", "W 0A E3", "W 09 00"};
  ASSERT_GE(frames.size(), verdict.size());
  EXPECT_EQ(std::vector<std::string>(frames.end() - 4, frames.end()), verdict);
  for (const std::string& f : frames) EXPECT_NE(f, "W 01 06") << "a pass verdict";
  EXPECT_EQ(m_flow->m_nPassCnt, 0);
  EXPECT_EQ(m_flow->m_nFailCnt, 1);
  EXPECT_EQ(m_flow->m_nErrType, c.errType);
  const std::string log = WithoutTimes(MainLog());
  EXPECT_NE(log.find(c.line), std::string::npos) << log;
}

const CycleFault kCycleFaults[] = {
    {"a pattern that never completes", {"fault add dut chip.command never addr=0x45:0x45"},
     "Check TypeC Pattern 5 Fail (total cnt 1)", Ft2ErrType::kFirstPattern + 4},
    {"a wrong model code", {"set dut mem.DF45=02"},
     "MP_TypeC_PowerOn fail: QK_ReadMem from 0xdf45 return 2 (not ZELVelmarA)", Ft2ErrType::kHubMissing},
    {"a wrong revision", {"set dut mem.DFFF=01"}, "Check IC Info Fail: 0xDFFF is 0x1, not Match to Version A",
     Ft2ErrType::kHubMissing},
    {"a lane that does not detach", {"fault add dut lane.detach never addr=0x8A:0x8A"},
     "Check Hub USP USB Lane Fail", 31},
    {"a lane that does not attach", {"fault add dut lane.attach never addr=0x8A:0x8A"},
     "Check Hub USP USB Lane Fail", 31},
    {"a power-on that attaches only the USB 2 half", {"fault add dut power.attach value value=2"},
     "Check Hub USP USB Lane Fail", 31},
    {"a missing test hub", {"unplug thub2"}, "Check Hub DSP USB Lane Reverse Fail", 32},
    {"a wrong VID/PID", {"fault add thub3 QvHub_Status value value=0x11"},
     "In MP_Hub_CheckDSPortDevReady: Check DS port VIDPID FAIL", 32},
    {"a reader of the wrong speed", {"fault add cr4_u2 QVPpStatus value value=0x01 addr=21:21"},
     "In MP_CheckDSPortReader Fail: Cannot find child device", 32},
    {"a failing sector write", {"fault add cr1_u2 QVPpWrite10 fail count=1"},
     "In MP_CheckDSPortReader RW pattern Fail: test data pattern is 0", 32},
    {"a failed restore", {"fault add cr1_u3 QVPpWrite10 fail skip=1 count=1"},
     "In MP_Hub_DiskRWTest Fail: restore of saved data failed", 32},
    {"a bad calibration byte", {"fault add dut QvHub_PhyRead value value=0x60 addr=0xC2:0xC2"},
     "MP_Hub_CheckRxCalibration : Check Rx Calibration FAIL", 30},
    {"an absent billboard", {"fault add bb billboard.attach never"}, "Check BillBoard Fail", Ft2ErrType::kBillBoard},
};

INSTANTIATE_TEST_SUITE_P(Faults, VelmarCycle, ::testing::ValuesIn(kCycleFaults),
                         [](const ::testing::TestParamInfo<CycleFault>& param) {
                           std::string name;
                           for (const char* p = param.param.name; *p != '\0'; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

}  // namespace
