#pragma once
// What the fault matrices of the FT2 cycles share: one cycle per run, in a
// child process of the test program (the flows' globals allow one cycle per
// process), KIV_MATRIX_JOBS of them at once; the child's report; the probe,
// which counts the calls that reach the fault check without touching them;
// the plan of modes and positions from those counts; and the judge, with
// its counts and the summary line. Header-only.
//
// The child arms its faults with ArmFaults before its cycle and writes a
// Report after it (a second cycle, such as a retest, adds a second report to
// the same file). The parent runs RunCycle with a recipe: "clean" (no fault),
// "probe" with the targets to count, or one fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/bench.h"
#include "model/fault_table.h"
#include "platform/str_format.h"
#include "support/child_process.h"
#include "support/fault_matrix_plan.h"
#include "support/temp_dir.h"

namespace kiv::test::ft2matrix {

using matrix::FaultCase;

// The child's recipe and the file it reports to.
inline constexpr const char* kRecipeEnv = "KIV_FT2_MATRIX_RECIPE";
inline constexpr const char* kReportEnv = "KIV_FT2_MATRIX_REPORT";
// A probe's fault passes this many calls before it would hit: a count that
// no cycle reaches, so the probed cycle runs as the clean one.
inline constexpr std::uint32_t kCounterSkip = 1u << 30;
inline constexpr const char* kPassVerdict = "W 01 06";
inline constexpr const char* kFailVerdict = "W 01 02";
// The main log's line when the board did not answer the verdict's query
// (the handshake then writes nothing).
inline constexpr const char* kVerdictNotSent = "Fixture verdict not sent";

// A target of the matrix: an entry point or bench operation, on an address
// range or on any; "fixture.answer@0x07" names the answers of one register.
inline std::string KeyOf(const FaultCase& f) {
  if (f.addrHi < f.addrLo) return f.op;
  return f.op + kiv::StrFormat("@0x%llX", static_cast<unsigned long long>(f.addrLo));
}
inline FaultCase TargetOf(const std::string& key) {
  const std::size_t at = key.find('@');
  if (at == std::string::npos) return {.op = key};
  const std::int64_t addr = std::stoll(key.substr(at + 1), nullptr, 16);
  return {.op = key.substr(0, at), .addrLo = addr, .addrHi = addr};
}

// ---- the recipe: what the parent asks of a child ------------------------------

enum class RunKind { kClean, kProbe, kFault };

struct Recipe {
  RunKind kind = RunKind::kClean;
  std::vector<FaultCase> faults;  // probe: the targets to count; fault: the one fault

  std::string Text() const {
    std::string text = kind == RunKind::kClean ? "clean" : kind == RunKind::kProbe ? "probe" : "fault";
    for (const FaultCase& f : faults) {
      text += kiv::StrFormat(";%s %s %d %u %lld %lld", f.op.c_str(), f.mode.empty() ? "fail" : f.mode.c_str(), f.value,
                             f.skip, static_cast<long long>(f.addrLo), static_cast<long long>(f.addrHi));
    }
    return text;
  }
  static Recipe Parse(const std::string& text) {
    Recipe r;
    std::istringstream parts(text);
    std::string part;
    std::getline(parts, part, ';');
    r.kind = part == "probe" ? RunKind::kProbe : part == "fault" ? RunKind::kFault : RunKind::kClean;
    while (std::getline(parts, part, ';')) {
      std::istringstream words(part);
      FaultCase f;
      words >> f.op >> f.mode >> f.value >> f.skip >> f.addrLo >> f.addrHi;
      r.faults.push_back(f);
    }
    return r;
  }
  static Recipe Clean() { return {}; }
  static Recipe Probe(const std::vector<FaultCase>& targets) { return {.kind = RunKind::kProbe, .faults = targets}; }
  static Recipe Fault(const FaultCase& f) { return {.kind = RunKind::kFault, .faults = {f}}; }
};

// ---- in the child -------------------------------------------------------------

// This process is a child of a matrix: its recipe, else nullptr.
inline const char* ChildRecipeText() { return std::getenv(kRecipeEnv); }

// The recipe's faults on the process's bench: the probe's counters (every
// call passes them) or the one fault, which hits once.
inline void ArmFaults(const Recipe& recipe) {
  kivbench::Session s(kivbench::Bench::Get());
  std::string error;
  for (const FaultCase& f : recipe.faults) {
    kivbench::FaultRecipe entry = f.Entry();
    if (recipe.kind == RunKind::kProbe) entry.skip = kCounterSkip;
    entry.count = recipe.kind == RunKind::kProbe ? -1 : 1;
    ASSERT_TRUE(s.AddFault(entry, &error)) << KeyOf(f) << ": " << error;
  }
}

// After the cycle: the calls each armed fault saw (a probe's count) or hit,
// by target; then every fault spent, so what the test does after the cycle
// meets none.
inline std::map<std::string, unsigned> DisarmFaults(const Recipe& recipe) {
  std::map<std::string, unsigned> seen;
  kivbench::Session s(kivbench::Bench::Get());
  for (kivbench::Fault& f : s.H().faults) {
    if (f.used == 0) continue;
    FaultCase target{.op = f.op, .addrLo = f.addrLo, .addrHi = f.addrHi};
    seen[KeyOf(target)] += recipe.kind == RunKind::kProbe ? kCounterSkip - f.skip : f.hits;
    f.count = 0;
  }
  return seen;
}

// What a child reports of one cycle.
class ReportWriter {
 public:
  explicit ReportWriter(std::ofstream& out) : m_out(out) {}
  void Result(bool passed) { m_out << "result " << (passed ? 1 : 0) << "\n"; }
  void Frames(const std::vector<std::string>& frames) {
    for (const std::string& f : frames) m_out << "frame " << f << "\n";
  }
  void Counts(int passes, int fails) { m_out << "counts " << passes << " " << fails << "\n"; }
  void Calls(const std::map<std::string, unsigned>& calls) {
    for (const auto& [entry, n] : calls) m_out << "call " << entry << " " << n << "\n";
  }
  void Seen(const std::map<std::string, unsigned>& seen) {
    for (const auto& [key, n] : seen) m_out << "seen " << key << " " << n << "\n";
  }
  // The checks that passed, as the main log (times masked) names them.
  void Checks(const std::string& log) {
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (line.find("PASS") != std::string::npos) m_out << "check " << line << "\n";
      if (line == kVerdictNotSent) m_out << "unsent\n";
    }
  }
  // The chip as the bench holds it, before and after the cycle.
  void Chip(const std::string& before, const std::string& after) {
    m_out << "chipbefore " << before << "\nchip " << after << "\n";
  }
  void End() { m_out << "end" << std::endl; }

 private:
  std::ofstream& m_out;
};

// ---- in the parent ------------------------------------------------------------

struct Cycle {
  bool passed = false;
  std::vector<std::string> frames;
  int passes = -1;  // the flow's counts after the cycle
  int fails = -1;
  std::map<std::string, unsigned> calls;  // the call log's entry points
  std::map<std::string, unsigned> seen;   // by target: calls counted (probe) or faults hit
  std::vector<std::string> checks;        // the lines of the checks that passed, in order
  std::string chipBefore;
  std::string chip;
  bool unsent = false;  // the flow's verdict did not reach the board

  bool PassVerdict() const { return std::find(frames.begin(), frames.end(), kPassVerdict) != frames.end(); }
  bool FailVerdict() const { return std::find(frames.begin(), frames.end(), kFailVerdict) != frames.end(); }
};

// One child: its cycles, in order, each reported to its end.
struct Run {
  bool ended = false;  // the child exited well
  std::vector<Cycle> cycles;
  std::string err;

  const Cycle& First() const { return cycles.front(); }
};

inline std::vector<Cycle> ReadReport(const std::string& path) {
  std::vector<Cycle> cycles;
  std::ifstream in(path);
  Cycle c;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    std::istringstream words(rest);
    if (word == "result") {
      c.passed = rest == "1";
    } else if (word == "frame") {
      c.frames.push_back(rest);
    } else if (word == "counts") {
      words >> c.passes >> c.fails;
    } else if (word == "call" || word == "seen") {
      std::string key;
      unsigned n = 0;
      words >> key >> n;
      (word == "call" ? c.calls : c.seen)[key] = n;
    } else if (word == "check") {
      c.checks.push_back(rest);
    } else if (word == "unsent") {
      c.unsent = true;
    } else if (word == "chipbefore") {
      c.chipBefore = rest;
    } else if (word == "chip") {
      c.chip = rest;
    } else if (word == "end") {
      cycles.push_back(std::move(c));
      c = Cycle{};
    }
  }
  return cycles;
}

// One run of this program filtered to the child's test, with the recipe and
// more of the environment.
inline Run RunCycle(const std::string& childTest, const Recipe& recipe,
                    const std::map<std::string, std::string>& env = {}) {
  kiv::test::TempDir tmp;
  const std::string report = tmp.File("report.txt");
  std::map<std::string, std::string> all = env;
  all[kRecipeEnv] = recipe.Text();
  all[kReportEnv] = report;
  kiv::test::ChildOptions options;
  options.environment = kiv::test::OverlayEnvironment(all);
  options.limit = std::chrono::seconds(180);
  const kiv::test::ToolResult result = kiv::test::RunChild("/proc/self/exe", {"--gtest_filter=" + childTest}, options);
  Run run;
  run.cycles = ReadReport(report);
  run.ended = result.exitCode == 0 && !run.cycles.empty();
  if (!run.ended) {
    run.err = kiv::StrFormat("exit code %d: ", result.exitCode) + matrix::Tail(result.out + result.err, 25);
  }
  return run;
}

// Each recipe of the plan in a child, Jobs() at once; the runs in plan order.
inline std::vector<Run> RunAll(const std::string& childTest, const std::vector<FaultCase>& plan,
                               const std::map<std::string, std::string>& env = {}) {
  std::vector<Run> runs(plan.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < matrix::Jobs(); ++w) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < plan.size(); i = next++) runs[i] = RunCycle(childTest, Recipe::Fault(plan[i]), env);
    });
  }
  for (std::thread& t : workers) t.join();
  return runs;
}

// The first check line where a cycle differs from the clean one, or "".
inline std::string FirstCheckDifference(const std::vector<std::string>& got, const std::vector<std::string>& clean) {
  for (std::size_t i = 0; i < std::max(got.size(), clean.size()); ++i) {
    const std::string a = i < got.size() ? got[i] : "<none>";
    const std::string b = i < clean.size() ? clean[i] : "<none>";
    if (a != b) return "\"" + a + "\" where the clean cycle has \"" + b + "\"";
  }
  return "";
}

// Entry points whose data a "value" fault garbles: all but those that carry
// none.
inline bool CarriesData(const std::string& op) {
  static const std::set<std::string> kNoData = {"QvHub_Close", "QvHub_VdCmdEnable", "QvHub_SwitchAllHubSS",
                                                "QVClose", "QvDummy_Close", "QvHub_SetLed", "QvHub_SetLed2"};
  return kNoData.count(op) == 0;
}

// Every mode of a library entry point: a failed call, a device that leaves,
// one that does not answer, one that answers lateMs late, and (where the
// call carries data) every byte garbled.
inline std::vector<FaultCase> EntryModes(const std::string& op, int lateMs) {
  std::vector<FaultCase> modes = {{.op = op, .mode = "fail"},
                                  {.op = op, .mode = "drop"},
                                  {.op = op, .mode = "never"},
                                  {.op = op, .mode = "late", .value = lateMs}};
  if (CarriesData(op)) modes.push_back({.op = op, .mode = "value", .value = -1});
  return modes;
}

// The plan: for each target that a probed cycle reached, each of its modes
// at the first call, or (allPositions) at the first, the middle and the last.
template <typename ModesOf>
std::vector<FaultCase> Plan(const std::map<std::string, unsigned>& counted, ModesOf modesOf, bool allPositions) {
  std::vector<FaultCase> plan;
  for (const auto& [key, n] : counted) {
    if (n == 0) continue;
    std::set<unsigned> skips = {0};
    if (allPositions) skips.insert({n / 2, n - 1});
    const FaultCase target = TargetOf(key);
    for (FaultCase f : modesOf(target)) {
      f.addrLo = target.addrLo;
      f.addrHi = target.addrHi;
      for (const unsigned skip : skips) {
        f.skip = skip;
        f.calls = n;
        plan.push_back(f);
      }
    }
  }
  return plan;
}

// The verdicts of a matrix's runs. A run must end failed (the fail verdict
// to the fixture, no pass verdict, the flow counting a fail) or passed (the
// pass verdict alone, counted as the clean cycle's), or with no verdict at
// all where the board did not answer the verdict's query (the handshake then
// writes nothing, so the board passes nothing: counted as failed and
// listed). A late answer must leave
// the clean verdict. A pass under any other fault counts as correct only
// when every check of the clean cycle ran and passed, in the same order, and
// the chip is as good as the clean cycle leaves it (the chip judge; by
// default the same chip text); such passes are listed by target and mode. A
// second cycle of a run (a fault-free retest of the same chip) must pass
// where the first passed, and may fail where the first failed; a retest that
// passes must leave a chip the chip judge accepts.
class Judge {
 public:
  // "" when the chip a passed cycle leaves (now) is as good as the clean
  // cycle's, else what is wrong with it.
  using ChipJudge = std::function<std::string(const std::string& clean, const std::string& now)>;

  Judge(std::string name, Cycle clean, ChipJudge chip = {})
      : m_name(std::move(name)), m_clean(std::move(clean)), m_chip(std::move(chip)) {}

  void Add(const FaultCase& f, const Run& run) {
    ++m_runs;
    bool passed = false;
    std::string problem = Verdict(f, run, passed);
    if (problem.empty() && run.ended && run.cycles.size() > 1) problem = Retest(run.cycles[1], passed);
    if (!problem.empty()) {
      m_wrong += "  " + f.Text() + " -> " + problem + "\n";
    } else if (passed && f.mode != "late") {
      std::string& at = m_passedUnder[KeyOf(f) + " " + f.mode];
      at += (at.empty() ? "" : ", ") + std::to_string(f.skip + 1) + "/" + std::to_string(f.calls);
    }
  }

  int Runs() const { return m_runs + 1; }  // the clean cycle's too
  int Failed() const { return m_failed; }
  int Passes() const { return m_passes; }
  int FalsePasses() const { return m_falsePasses; }
  int Unclear() const { return m_unclear; }

  std::string Summary() const {
    return kiv::StrFormat("fault matrix: %d runs, %d failed, %d correct passes, %d false passes", Runs(), m_failed,
                          m_passes, m_falsePasses);
  }
  // The summary (with the unclear ends, if any) and the passes under a
  // fault on stdout; every wrong run as the test's failure.
  void Finish() const {
    std::cout << "[" << m_name << "] " << Summary()
              << (m_unclear != 0 ? kiv::StrFormat(", %d unclear ends", m_unclear) : std::string()) << "\n";
    if (!m_passedUnder.empty()) {
      std::cout << "[" << m_name << "] passed under a fault, every check of the clean cycle run and passed "
                << "(call/calls):\n";
      for (const auto& [fault, at] : m_passedUnder) std::cout << "  " << fault << " at " << at << "\n";
    }
    if (!m_unsent.empty()) std::cout << "[" << m_name << "] no verdict reached the board:\n" << m_unsent;
    EXPECT_TRUE(m_wrong.empty()) << m_name << " " << Summary() << "\n" << m_wrong;
  }

 private:
  std::string ChipProblem(const std::string& now) const {
    if (m_chip) return m_chip(m_clean.chip, now);
    return now == m_clean.chip ? "" : "the chip holds " + now + " where the clean cycle leaves " + m_clean.chip;
  }
  // passed: the run counts as a pass so far.
  std::string Verdict(const FaultCase& f, const Run& run, bool& passed) {
    if (!run.ended) return Unclear(run.err);
    const Cycle& c = run.First();
    const bool passVerdict = c.PassVerdict();
    const bool failVerdict = c.FailVerdict();
    if (c.unsent && !passVerdict && !failVerdict) {
      // The board was told nothing, so it passes nothing: a fail of the
      // handshake, whatever the flow's own count says.
      ++m_failed;
      m_unsent += "  " + f.Text() + (c.passed ? " (the flow counted a pass)\n" : "\n");
      return f.mode == "late" ? "no verdict, though the answer came in time" : "";
    }
    if (!c.passed) {
      if (passVerdict) return FalsePass("failed, yet the fixture was told pass");
      if (!failVerdict) return Unclear("failed without the fail verdict");
      if (c.passes != m_clean.passes - 1 || c.fails != m_clean.fails + 1) {
        return Unclear(kiv::StrFormat("failed, counted as %d passes %d fails", c.passes, c.fails));
      }
      ++m_failed;
      return f.mode == "late" ? "failed, though the answer came in time" : "";
    }
    if (!passVerdict || failVerdict) return Unclear("passed without the pass verdict alone");
    if (c.passes != m_clean.passes || c.fails != m_clean.fails) {
      return FalsePass(kiv::StrFormat("passed, counted as %d passes %d fails", c.passes, c.fails));
    }
    if (const std::string why = ChipProblem(c.chip); !why.empty()) return FalsePass(why);
    if (f.mode != "late") {
      const std::string diff = FirstCheckDifference(c.checks, m_clean.checks);
      if (!diff.empty()) return FalsePass("a check of the clean cycle did not run or pass: " + diff);
    }
    ++m_passes;
    passed = true;
    return "";
  }
  std::string Retest(const Cycle& c, bool firstPassed) {
    // The run counts as what its retest makes of it.
    std::string problem;
    if (c.PassVerdict() == c.FailVerdict()) {
      problem = Unclear("the retest ended without one verdict");
    } else if (c.passed != c.PassVerdict()) {
      problem = Unclear("the retest's result and verdict differ");
    } else if (firstPassed && !c.passed) {
      problem = FalsePass("passed a chip that its fault-free retest fails");
    } else if (const std::string why = c.passed ? ChipProblem(c.chip) : ""; !why.empty()) {
      problem = FalsePass("the retest passed: " + why);
    }
    if (!problem.empty()) --(firstPassed ? m_passes : m_failed);
    return problem;
  }
  std::string FalsePass(const std::string& why) {
    ++m_falsePasses;
    return "FALSE PASS: " + why;
  }
  std::string Unclear(const std::string& why) {
    ++m_unclear;
    return "UNCLEAR END: " + why;
  }

  std::string m_name;
  Cycle m_clean;
  ChipJudge m_chip;
  int m_runs = 0;
  int m_failed = 0;
  int m_passes = 1;  // the clean cycle
  int m_falsePasses = 0;
  int m_unclear = 0;
  std::string m_wrong;
  std::map<std::string, std::string> m_passedUnder;  // target and mode: the calls
  std::string m_unsent;  // the runs whose verdict did not reach the board
};

}  // namespace kiv::test::ft2matrix
