#pragma once
// The paired-package Velmar flows on their benches with every check on, as a
// site runs them, and what their tests read back: the main log's lines by
// thread, the error-type updates, the fixture frames.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "ft2_families/velmar/velmar_flow_fixture.h"
#include "ft2_families/velmar/velmar_parallel.h"
#include "ft2_families/velmar/velmar_site_settings.h"
#include "model/overlap.h"

namespace velmar_test {

// The lines of a log, CR LF and the message's own newline taken off.
inline std::vector<std::string> LogLines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Which thread writes a line of a parallel cycle: 1 the Type-C worker, 2 the
// USB worker, 0 the slot thread.
inline int WriterOf(const std::string& line) {
  static const std::regex typeC(R"(^(Begin to Check TypeC Pattern|Check TypeC Pattern|TypeC Check Pattern|TypeC Polling))");
  static const std::regex usb(
      R"(^(Begin to Check Hub DSP USB Lane|Check Hub DSP USB Lane|MP_HUB_CheckPortSpeed|Check Port \d|In MP_Hub_CheckDSPortDevReady|In MP_CheckDSPortReader|In MP_Hub_DiskRWTest|MP_Hub_CheckVIDPID))");
  if (std::regex_search(line, typeC)) return 1;
  if (std::regex_search(line, usb)) return 2;
  return 0;
}

inline std::vector<std::string> LinesOf(const std::vector<std::string>& lines, int writer) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (WriterOf(l) == writer) out.push_back(l);
  return out;
}

// The error-type updates of a log: {type, repeat count} each.
inline std::vector<std::pair<int, int>> ErrTypeUpdates(const std::string& log) {
  static const std::regex line(R"(UpdateErrCnt: previous Error Type : (\d+), repeat count : (\d+))");
  std::vector<std::pair<int, int>> out;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
    out.emplace_back(std::stoi((*it)[1].str()), std::stoi((*it)[2].str()));
  return out;
}

// The port-speed lines of the ports in the mask, all at 10G.
inline std::vector<std::string> PortSpeedLines(int ports) {
  std::vector<std::string> out;
  for (int port = 1; port <= 4; ++port) {
    if ((ports & (1 << (port - 1))) == 0) continue;
    out.push_back("MP_HUB_CheckPortSpeed: QK_ReadMem 0xe" + std::to_string(port) + "01 return 0x11");
    out.push_back("MP_HUB_CheckPortSpeed: CHECK transfer speed 10G pass");
  }
  return out;
}

// The USB worker's lines of a passing downstream check.
inline std::vector<std::string> UsbWorkerLines(const char* direction, int ports) {
  std::vector<std::string> out = {std::string("Begin to Check Hub DSP USB Lane ") + direction};
  for (const std::string& l : PortSpeedLines(ports)) out.push_back(l);
  out.push_back(std::string("Check Hub DSP USB Lane ") + direction + " PASS, and Elapsed ###.### s");
  return out;
}

// The Type-C worker's lines of twelve passing patterns.
inline std::vector<std::string> TypeCWorkerLines() {
  std::vector<std::string> out = {"Begin to Check TypeC Pattern"};
  for (int n = 1; n <= 12; ++n) {
    out.push_back("Begin to Check TypeC Pattern " + std::to_string(n));
    out.push_back("Check TypeC Pattern " + std::to_string(n) + " PASS, and Elapsed ###.### s");
  }
  out.push_back("Check TypeC Pattern PASS");
  return out;
}

// The slot thread's lines of a good cycle, up to the statistics; VelmarD's
// reverse upstream check switches no USB 2 pairs, and its PD steps follow.
inline std::vector<std::string> SlotLinesOfAGoodCycle(bool velmarD) {
  std::vector<std::string> out = {
      "Begin to TypeC Power On",
      "EQC Test = 0, write 0x40 to 0xdf44",
      "TypeC Power On PASS",
      "Begin to Check BillBoard",
      "Check Hub BillBoard PASS, and Elapsed ###.### s",
      "Begin to Check  Calibration",
  };
  for (const char* phy : {"0x2", "0x42", "0x82", "0xc2", "0x102", "0x142", "0x182", "0x1c2", "0x202", "0x242"})
    out.push_back(std::string("MP_Hub_CheckRxCalibration : Read from phy ") + phy + " return 0x40 00");
  const std::vector<std::string> middle = {
      "Check Calibration PASS, and Elapsed ###.### s",
      "Begin to Check HUB USP USB Positive Lane",
      "Check HUB USP USB Positive Lane PASS, and Elapsed ###.### s",
      "Begin to Prepare DSP USB Lane, m_hDev=0x101",
      "Prepare DSP USB Lane PASS, and Elapsed ###.### s",
      "Begin to Switch USB USP",
      "MP_Hub_PrepareDSPUSBLanePos, write 0x50 to 0xdf44",
      "Switch USB USP PASS, and Elapsed ###.### s",
      "Begin to Check Hub Efuse",
      "Check Hub Efuse PASS, and Elapsed ###.### s",
      "Begin to Check HUB USP USB Reverse Lane",
      "MP_Hub_CheckUSPUSBLaneNeg: Disconnect UFP U3",
      "MP_Hub_CheckUSPUSBLaneNeg: Disconnect UFP U3 success",
      "MP_Hub_CheckUSPUSBLaneNeg: Connect UFP U3",
      "MP_Hub_CheckUSPUSBLaneNeg: Connect UFP U3 success",
  };
  out.insert(out.end(), middle.begin(), middle.end());
  if (!velmarD) {
    for (const char* l : {"MP_Hub_CheckUSPUSBLaneNeg: Disconnect UFP U2", "MP_Hub_CheckUSPUSBLaneNeg: Disconnect UFP U2 success",
                          "MP_Hub_CheckUSPUSBLaneNeg: Connect UFP U2", "MP_Hub_CheckUSPUSBLaneNeg: Connect UFP U2 success"})
      out.push_back(l);
  }
  out.push_back("MP_Hub_CheckUSPUSBLaneNeg: Open UFP U2 success devinst=0x101");
  out.push_back("Check HUB USP USB Reverse Lane PASS, and Elapsed ###.### s");
  for (const char* l : {"Begin to Check Link Error Count", "Check Link Error ...", "Check Link Error Cnt PASS",
                        "Check Link Error Count PASS, and Elapsed ###.### s", "Disconnect USB PASS"})
    out.push_back(l);
  if (velmarD) {
    for (const char* l :
         {"Begin to PD Message Test Pos", "MP_Hub_CheckPDMessagePos, write 0x50 to 0xdf44",
          "MP_Hub_CheckPDMessagePos, write 0x51 to 0xdf44", "PD Message Test Pos PASS, and Elapsed ###.### s",
          "Begin to PD Message Test Rev", "MP_Hub_CheckPDMessageRev, write 0x52 to 0xdf44",
          "PD Message Test Rev PASS, and Elapsed ###.### s"})
      out.push_back(l);
  }
  return out;
}

// The lines before the statistics.
inline std::vector<std::string> WithoutStatistics(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (l.rfind("Total Check", 0) == 0 || l.rfind("Current Test Time", 0) == 0 || l.rfind("=======", 0) == 0) break;
    out.push_back(l);
  }
  return out;
}

inline void SetParallelSiteSettings(kiv::test::SettingsGuard& s, const std::string& icName) {
  SetSiteSettings(s);
  s.Set(&CUserIni::m_strFT2ICName, icName);
  s.Set(&CUserIni::m_strFT2ICPackage, std::string("Dravin"));
  s.Set(&CUserIni::m_bFT2RxCalibration, 1);
  // Every downstream port at 10G, and the upstream link speed checked.
  s.Set(&CUserIni::m_iFT2CheckUSP10GFront, 0x1F);
  s.Set(&CUserIni::m_iFT2CheckUSP5GFront, 0);
  s.Set(&CUserIni::m_iFT2CheckUSP10GReverse, 0x1F);
  s.Set(&CUserIni::m_iFT2CheckUSP5GReverse, 0);
  s.Set(&CUserIni::m_iFT2LogLevel, 3);
}

// One bench fault of a parallel cycle and what it leaves.
struct ParallelFault {
  const char* name;
  std::vector<std::string> bench;  // after the power-up, before the cycle
  std::vector<std::string> lines;  // in the main log
  int errType;
  int counterIndex;  // StepCounter number; -1: Counter::kFt1
};

inline void PrintTo(const ParallelFault& c, std::ostream* os) { *os << c.name; }

// A parallel flow on the bench, with the slot's power-up before each cycle.
template <typename Flow>
class ParallelFlowTest : public VelmarFlow {
 protected:
  void SetUp() override {
    VelmarFlow::SetUp();
    if (HasFatalFailure()) return;
    SetParallelSiteSettings(m_settings, IcName());
    m_flow = NewParallel();
  }
  virtual std::string IcName() const { return "VelmarA"; }

  std::unique_ptr<CFt2_Velmar> NewParallel() { return OnThisSlot(std::make_unique<Flow>()); }
  std::unique_ptr<CFt2_Velmar> OnThisSlot(std::unique_ptr<CFt2_Velmar> flow) {
    flow->_pZelThread = &m_slot;
    flow->_pRightView = &m_pane;
    return flow;
  }
  Flow& Parallel() { return static_cast<Flow&>(*m_flow); }

  // The main log written by one cycle, times masked.
  std::string Cycle(BOOL* passed) {
    const size_t mark = LogMark();
    *passed = m_flow->DEV_MPTest();
    return WithoutTimes(LogSince(mark));
  }

  // One good cycle with the bench's record of hub-library calls on, each call
  // held holdMs inside its interval so that two unguarded callers would meet:
  // the two workers call at once during the first phase, yet no two calls of
  // any threads overlap.
  void ExpectAGoodCycleWithoutOverlappingCalls(DWORD holdMs) {
    ASSERT_NO_FATAL_FAILURE(PowerUp());
    kivbench::CallOverlap::Take();
    kivbench::CallOverlap::Enable(true, holdMs);
    BOOL passed = FALSE;
    const std::string log = Cycle(&passed);
    kivbench::CallOverlap::Enable(false);
    std::vector<kivbench::OverlapRecord> records = kivbench::CallOverlap::Take();
    ASSERT_EQ(passed, TRUE) << log;

    const auto slot = static_cast<unsigned long>(::syscall(SYS_gettid));
    std::vector<unsigned long> sequence;  // the workers' calls in the order they began
    std::sort(records.begin(), records.end(),
              [](const auto& a, const auto& b) { return a.startNs < b.startNs; });
    std::set<unsigned long> workers;
    for (const kivbench::OverlapRecord& r : records) {
      if (r.thread == slot) continue;
      workers.insert(r.thread);
      sequence.push_back(r.thread);
    }
    EXPECT_EQ(workers.size(), 2u);
    int switches = 0;
    for (std::size_t i = 1; i < sequence.size(); ++i) switches += sequence[i] != sequence[i - 1] ? 1 : 0;
    // One switch is a hand-over; the phase's calls interleave many times.
    EXPECT_GT(switches, 10) << "the workers' calls did not interleave";
    const std::vector<kivbench::OverlapPair> pairs = kivbench::Overlapping(records);
    EXPECT_TRUE(pairs.empty()) << kivbench::DescribeOverlaps(records, pairs);
  }
};

}  // namespace velmar_test
