// The fault matrix of the Velmar FT2 cycle: the velmar bench with kiv-fixture
// on a pseudo-terminal, every check of both halves on, as a site runs it. A
// clean cycle's library calls (hub, reader and billboard library) name the
// entry points; then each gets, one cycle each, a call that never answers at
// its first call (KIV_MATRIX_FULL=1: every mode at its first, middle and last
// call). Each cycle runs in a child process of this program (the flow's
// globals allow one cycle per process), KIV_MATRIX_JOBS of them at once (6 by
// default).
//
// A cycle must end failed (the fail verdict to the fixture, no pass verdict)
// or passed. A late answer must leave the clean verdict. A pass under any
// other fault counts as correct only when the main log shows every check of
// the clean cycle run and passed, in the same order (the flow asked again,
// or did not need that answer); such passes are listed by entry point and
// mode for review. On this bench the device is good in every respect, so a
// pass with all its checks done is the device's truth.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ft2/velmar/velmar_flow_fixture.h"
#include "ft2/velmar/velmar_site_settings.h"
#include "model/bench.h"
#include "model/fault_table.h"
#include "platform/str_format.h"
#include "support/child_process.h"
#include "support/memory_bench.h"
#include "support/temp_dir.h"

namespace {

using namespace velmar_test;

// The child's fault, "op mode value skip", and the file it reports to.
constexpr const char* kFaultEnv = "KIV_VELMAR_MATRIX_FAULT";
constexpr const char* kReportEnv = "KIV_VELMAR_MATRIX_REPORT";
// The cycle's tightest waits on one call are the pattern polls (1000 ms in
// all) and the 200 ms SMBus check; the transfer time-out is 5000 ms.
constexpr int kLateMs = 100;
constexpr double kMatrixTimeScale = 0.2;

// ---- one cycle, in the child ------------------------------------------------

class VelmarMatrixCycle : public VelmarFlow {
 protected:
  void SetUp() override {
    if (std::getenv(kFaultEnv) == nullptr) GTEST_SKIP() << "a cycle of the Velmar fault matrix";
    VelmarFlow::SetUp();
    SetSiteSettings(m_settings);
    m_settings.Set(&CUserIni::m_iFT2LogLevel, 7);
    kiv::clock::UseReal(kMatrixTimeScale);
  }
};

TEST_F(VelmarMatrixCycle, OneCycle) {
  std::istringstream recipe(std::getenv(kFaultEnv));
  std::string op;
  std::string mode;
  int value = 0;
  unsigned skip = 0;
  recipe >> op >> mode >> value >> skip;
  std::ofstream report(std::getenv(kReportEnv));

  m_flow->OpenLogFiles();
  ASSERT_NE(m_flow->Ft2_PrePowerOn(), 0);
  kiv::Sleep(3000);
  bool present = false;
  for (int i = 0; i < 30 && !present; ++i) {
    kiv::Sleep(500);
    present = m_flow->MP_Hub_OpenU2Hub(FALSE) != FALSE;
  }
  ASSERT_TRUE(present);
  // "clean" logs the calls; "probe" gives every op of the list a harmless
  // late 0 for ever, to count the calls that reach the fault check.
  const bool clean = op == "clean";
  const bool probe = op == "probe";
  {
    kivbench::Session s(kivbench::Bench::Get());
    std::string error;
    if (probe) {
      std::string entry;
      while (recipe >> entry) {
        kivbench::FaultRecipe r{.op = entry, .mode = kivbench::FaultMode::kLate};
        ASSERT_TRUE(s.AddFault(r, &error)) << error;
      }
    } else if (!clean) {
      kivbench::FaultRecipe r{.op = op, .value = value, .skip = skip, .count = 1};
      ASSERT_TRUE(kivbench::FaultModeNamed(mode, &r.mode)) << mode;
      ASSERT_TRUE(s.AddFault(r, &error)) << error;
    }
  }
  Mark();
  std::unique_ptr<kiv::test::ScopedCallLog> calls;
  if (clean) calls = std::make_unique<kiv::test::ScopedCallLog>();
  const BOOL passed = m_flow->DEV_MPTest();
  std::map<std::string, unsigned> logged;
  if (clean)
    for (const kivbench::CallRecord& c : kivbench::CallLog::Take()) ++logged[c.entry];
  m_flow->CloseLogFiles();
  report << "result " << (passed == TRUE ? 1 : 0) << "\n";
  for (const std::string& f : FramesSinceMark()) report << "frame " << f << "\n";
  report << "counts " << m_flow->m_nPassCnt << " " << m_flow->m_nFailCnt << "\n";
  for (const auto& [entry, n] : logged) report << "call " << entry << " " << n << "\n";
  {
    kivbench::Session s(kivbench::Bench::Get());
    std::map<std::string, unsigned> hits;
    for (const kivbench::Fault& f : s.H().faults)
      if (f.used != 0) hits[f.op] += f.hits;
    for (const auto& [entry, n] : hits) report << "hit " << entry << " " << n << "\n";
  }
  // The checks that passed, as the main log names them.
  std::istringstream log(WithoutTimes(MainLog()));
  std::string line;
  while (std::getline(log, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.find("PASS") != std::string::npos) report << "check " << line << "\n";
  }
  report << "end\n";
}

// ---- the matrix, in the parent ----------------------------------------------

struct FaultCase {
  std::string op;
  std::string mode;
  int value = 0;
  unsigned skip = 0;
  unsigned calls = 0;

  std::string Recipe() const { return op + " " + mode + " " + std::to_string(value) + " " + std::to_string(skip); }
  std::string Text() const {
    std::string text = op + " " + mode;
    if (mode == "value" || mode == "late") text += " value=" + std::to_string(value);
    return text + kiv::StrFormat(" at call %u of %u", skip + 1, calls);
  }
};

struct Cycle {
  bool ended = false;  // the child reported to its end
  bool passed = false;
  std::vector<std::string> frames;
  std::map<std::string, unsigned> calls;
  std::map<std::string, unsigned> hits;
  std::vector<std::string> checks;  // the lines of the checks that passed, in order
  std::string err;
};

bool FullMatrix() {
  const char* env = std::getenv("KIV_MATRIX_FULL");
  return env != nullptr && std::strcmp(env, "1") == 0;
}

int Jobs() {
  const char* env = std::getenv("KIV_MATRIX_JOBS");
  const int n = env != nullptr ? std::atoi(env) : 0;
  return n > 0 ? n : 6;
}

Cycle RunCycle(const std::string& recipe) {
  kiv::test::TempDir tmp;
  const std::string report = tmp.File("report.txt");
  kiv::test::ChildOptions options;
  options.environment = kiv::test::OverlayEnvironment({{kFaultEnv, recipe}, {kReportEnv, report}});
  options.limit = std::chrono::seconds(120);
  const kiv::test::ToolResult run =
      kiv::test::RunChild("/proc/self/exe", {"--gtest_filter=VelmarMatrixCycle.OneCycle"}, options);
  Cycle c;
  std::ifstream in(report);
  std::string word;
  while (in >> word) {
    if (word == "result") {
      int r = 0;
      in >> r;
      c.passed = r == 1;
    } else if (word == "frame") {
      std::string a;
      std::string b;
      in >> a >> b;
      if (a == "W") {
        std::string d;
        in >> d;
        b += " " + d;
      }
      c.frames.push_back(a + " " + b);
    } else if (word == "call" || word == "hit") {
      std::string entry;
      unsigned n = 0;
      in >> entry >> n;
      (word == "call" ? c.calls : c.hits)[entry] = n;
    } else if (word == "check") {
      std::string line;
      std::getline(in, line);
      c.checks.push_back(line);
    } else if (word == "end") {
      c.ended = run.exitCode == 0;
    }
  }
  if (!c.ended) c.err = kiv::StrFormat("exit code %d: ", run.exitCode) + run.out.substr(run.out.size() > 1500 ? run.out.size() - 1500 : 0);
  return c;
}

bool Has(const std::vector<std::string>& frames, const std::string& f) {
  return std::find(frames.begin(), frames.end(), f) != frames.end();
}

// Entry points whose data a "value" fault garbles.
bool CarriesData(const std::string& op) {
  static const std::set<std::string> kNoData = {"QvHub_Close", "QvHub_VdCmdEnable", "QvHub_SwitchAllHubSS",
                                                "QVClose", "QvDummy_Close", "QvHub_SetLed", "QvHub_SetLed2"};
  return kNoData.count(op) == 0;
}

// The first check line where a cycle differs from the clean one, or "".
std::string FirstCheckDifference(const std::vector<std::string>& got, const std::vector<std::string>& clean) {
  for (std::size_t i = 0; i < std::max(got.size(), clean.size()); ++i) {
    const std::string a = i < got.size() ? got[i] : "<none>";
    const std::string b = i < clean.size() ? clean[i] : "<none>";
    if (a != b) return "\"" + a + "\" where the clean cycle has \"" + b + "\"";
  }
  return "";
}

TEST(VelmarFaultMatrix, NoInjectedFaultEndsAsAFalsePass) {
  const Cycle clean = RunCycle("clean - 0 0");
  ASSERT_TRUE(clean.ended) << clean.err;
  ASSERT_TRUE(clean.passed) << "the clean cycle failed";
  ASSERT_FALSE(clean.calls.empty()) << "no call log";
  std::string probeSpec = "probe - 0 0";
  for (const auto& [entry, n] : clean.calls) probeSpec += " " + entry;
  const Cycle probed = RunCycle(probeSpec);
  ASSERT_TRUE(probed.ended) << probed.err;
  ASSERT_TRUE(probed.passed) << "the probed cycle failed";
  ASSERT_EQ(FirstCheckDifference(probed.checks, clean.checks), "") << "the check lines of a pass vary";

  std::vector<FaultCase> plan;
  for (const auto& [op, n] : probed.hits) {
    if (n == 0) continue;
    std::vector<FaultCase> modes = {{.op = op, .mode = "fail"},
                                    {.op = op, .mode = "drop"},
                                    {.op = op, .mode = "never"},
                                    {.op = op, .mode = "late", .value = kLateMs}};
    if (CarriesData(op)) modes.push_back({.op = op, .mode = "value", .value = -1});
    // A cycle takes seconds: the suite runs a mute answer at the first call
    // (the cycle tests fail single steps); the full matrix everything.
    if (!FullMatrix()) std::erase_if(modes, [](const FaultCase& m) { return m.mode != "never"; });
    std::set<unsigned> skips = {0};
    if (FullMatrix()) skips.insert({n / 2, n - 1});
    for (FaultCase f : modes) {
      for (unsigned skip : skips) {
        f.skip = skip;
        f.calls = n;
        plan.push_back(f);
      }
    }
  }

  std::vector<Cycle> cycles(plan.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < Jobs(); ++w) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < plan.size(); i = next++) cycles[i] = RunCycle(plan[i].Recipe());
    });
  }
  for (std::thread& t : workers) t.join();

  int failed = 0;
  int passes = 1;  // the clean cycle
  int falsePasses = 0;
  int unclear = 0;
  std::string wrong;
  std::map<std::string, std::string> passedUnder;  // op and mode: the calls
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const FaultCase& f = plan[i];
    const Cycle& c = cycles[i];
    std::string problem;
    const bool passVerdict = Has(c.frames, "W 01 06");
    const bool failVerdict = Has(c.frames, "W 01 02");
    if (!c.ended) {
      ++unclear;
      problem = "UNCLEAR END: " + c.err;
    } else if (!c.passed) {
      if (passVerdict) {
        ++falsePasses;
        problem = "FALSE PASS: failed, yet the fixture was told pass";
      } else if (!failVerdict) {
        ++unclear;
        problem = "UNCLEAR END: failed without the fail verdict";
      } else {
        ++failed;
        if (f.mode == "late") problem = "failed, though the answer came in time";
      }
    } else if (!passVerdict || failVerdict) {
      ++unclear;
      problem = "UNCLEAR END: passed without the pass verdict alone";
    } else if (f.mode == "late") {
      ++passes;
    } else {
      // A pass under a fault counts only when every check of the clean
      // cycle ran and passed as there: the flow asked again, or did not
      // need the answer. Such passes are listed by entry point and mode.
      const std::string diff = FirstCheckDifference(c.checks, clean.checks);
      if (diff.empty()) {
        ++passes;
        passedUnder[f.op + " " + f.mode] += (passedUnder[f.op + " " + f.mode].empty() ? "" : ", ") +
                                            std::to_string(f.skip + 1) + "/" + std::to_string(f.calls);
      } else {
        ++falsePasses;
        problem = "FALSE PASS: a check of the clean cycle did not run or pass: " + diff;
      }
    }
    if (!problem.empty()) wrong += "  " + f.Text() + " -> " + problem + "\n";
  }
  const std::string summary = kiv::StrFormat("fault matrix: %zu runs, %d failed, %d correct passes, %d false passes",
                                             plan.size() + 1, failed, passes, falsePasses);
  std::cout << "[velmar] " << summary << (unclear != 0 ? kiv::StrFormat(", %d unclear ends", unclear) : std::string())
            << "\n";
  if (!passedUnder.empty()) {
    std::cout << "[velmar] passed under a fault, every check of the clean cycle run and passed (call/calls):\n";
    for (const auto& [fault, at] : passedUnder) std::cout << "  " << fault << " at " << at << "\n";
  }
  EXPECT_TRUE(wrong.empty()) << summary << "\n" << wrong;
}

}  // namespace
