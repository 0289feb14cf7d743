// The fault matrix of every PD model's FT2 cycle: the model's bench preset
// with kiv-fixture on a pseudo-terminal, every check of a site on. A clean
// cycle names the library entry points (the call log) and the fixture
// registers the flow queries (the board's record); a probe counts how often
// each of them, and each bench engine, reaches its fault check. Then each
// target gets one fault per run: a failed call, a device that leaves, a
// garbled answer, a mute one and a late one, at its first, middle and last
// call (KIV_MATRIX_FULL=1; the suite runs a spread sample of that plan).
// Each run is a child process of this program, KIV_MATRIX_JOBS at once.
//
// The judge (support/ft2_matrix.h) takes the verdict frames on the fixture
// line, the flow's pass count, the check lines of the main log and the chip
// as the bench holds it after the cycle: its efuse and trims. A model whose
// cycle burns the efuse keeps its chip at the verdict: a pass must leave the
// clean cycle's image, and a failed run gets a fault-free retest on the same
// chip, which must fail or pass with that image, so no partial image passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ft2_families/quorin/quorin_b_flow_fixture.h"
#include "ft2_families/quorin/quorin_flow_fixture.h"
#include "ft2_families/selvik/selvik_d_settings.h"
#include "ft2_families/selvik/selvik_e_flow_fixture.h"
#include "ft2_families/selvik/selvik_flow_fixture.h"
#include "ft2_families/tarvo/tarvo_flow_fixture.h"
#include "model/bench.h"
#include "platform/str_format.h"
#include "support/ft2_matrix.h"
#include "support/memory_bench.h"

namespace {

namespace ft2matrix = kiv::test::ft2matrix;
using ft2matrix::FaultCase;

constexpr const char* kChildTest = "PdMatrixCycle.OneCycle";
constexpr const char* kModelEnv = "KIV_PD_MATRIX_MODEL";
// The flows' tightest waits on one answer are a fixture query's 100 polls of
// 10 ms and the 200 ms SMBus check; a late answer of this size must leave
// the verdict as it was.
constexpr int kLateMs = 100;
// The runs of each model in the suite, spread over its full plan.
constexpr std::size_t kSuiteSample = 12;

using Settings = void (*)(kiv::test::SettingsGuard&, const std::string&);

struct MatrixModel {
  pd_flow_test::Model model;
  Settings everyCheckOn;
  std::string more;  // preset text after the preset's, for the chip
  bool burnsEfuse;   // the cycle programs the chip's efuse
};

const MatrixModel kModels[] = {
    {.model = tarvo_test::kModels[0], .everyCheckOn = tarvo_test::EveryCheckOn, .more = "", .burnsEfuse = false},
    {.model = tarvo_test::kModels[1], .everyCheckOn = tarvo_test::EveryCheckOn, .more = "", .burnsEfuse = false},
    {.model = tarvo_test::kModels[2], .everyCheckOn = tarvo_test::EveryCheckOn, .more = "", .burnsEfuse = false},
    {.model = quorin_test::kModels[0], .everyCheckOn = quorin_test::EveryCheckOn, .more = "", .burnsEfuse = false},
    {.model = quorin_test::kModels[1], .everyCheckOn = quorin_test::EveryCheckOn, .more = "", .burnsEfuse = false},
    {.model = quorin_test::kModels[2], .everyCheckOn = quorin_test::EveryCheckOn, .more = "", .burnsEfuse = false},
    {.model = {.name = "SelvikA", .preset = "selvik.toml"},
     .everyCheckOn = selvik_test::EveryCheckOn,
     .more = selvik_test::SitePreset(selvik_test::kSites[0]),
     .burnsEfuse = false},
    {.model = {.name = "SelvikB", .preset = "selvik.toml"},
     .everyCheckOn = selvik_test::EveryCheckOn,
     .more = selvik_test::SitePreset(selvik_test::kSites[1]),
     .burnsEfuse = false},
    {.model = {.name = "SelvikC", .preset = "selvik.toml"},
     .everyCheckOn = selvik_test::EveryCheckOn,
     .more = selvik_test::SitePreset(selvik_test::kSites[2]),
     .burnsEfuse = false},
    {.model = {.name = "SelvikE", .preset = "selvik_e.toml"},
     .everyCheckOn = selvik_e_test::EveryCheckOn,
     .more = "",
     .burnsEfuse = false},
    {.model = quorin_b_test::kQuorinB, .everyCheckOn = quorin_b_test::EveryCheckOn, .more = "", .burnsEfuse = true},
    {.model = {.name = "SelvikD", .preset = "selvik_d.toml"},
     .everyCheckOn = selvik_d_test::EveryCheckOn,
     .more = "",
     .burnsEfuse = true},
};

// The model's name in test listings.
void PrintTo(const MatrixModel& m, std::ostream* os) { *os << m.model.name; }

const MatrixModel* ModelNamed(const std::string& name) {
  for (const MatrixModel& m : kModels) {
    if (name == m.model.name) return &m;
  }
  return nullptr;
}

// The chip under test as the bench holds it: its efuse, its CC and Rd/Rp
// trims (PHY 0x0105-0x010C) and its LDO level (0x011A).
std::string ChipText() {
  kivbench::Session s(kivbench::Bench::Get());
  const int dut = s.FindElement("dut");
  if (dut < 0) return "<no dut>";
  const kivbench::PdBlob& blob = s.Pd(dut);
  std::string text = "efuse ";
  for (int i = 0; i < s.E(dut).pd.efuseSize; ++i) text += kiv::StrFormat("%02X", blob.efuse[i]);
  text += " trims";
  for (int r = 0x0105; r <= 0x010C; ++r) text += kiv::StrFormat(" %04X", blob.phy[r]);
  return text + kiv::StrFormat(" ldo %04X", blob.phy[0x011A]);
}

// ---- one cycle, in the child ------------------------------------------------

class PdMatrixCycle : public pd_flow_test::PdFlow {
 protected:
  void SetUp() override {
    const char* model = std::getenv(kModelEnv);
    if (ft2matrix::ChildRecipeText() == nullptr || model == nullptr) GTEST_SKIP() << "a cycle of the PD fault matrix";
    m_row = ModelNamed(model);
    ASSERT_NE(m_row, nullptr) << model;
    PdFlow::SetUp();
    if (!m_row->more.empty()) {
      ASSERT_NO_FATAL_FAILURE(UseModel(m_row->model, m_row->more));
    }
    if (m_row->burnsEfuse) KeepChipAtVerdict();
    kivbench::Session s(kivbench::Bench::Get());
    for (int e = 0; e < kivbench::kMaxElements; ++e) {
      if (s.E(e).used != 0 && s.E(e).plugged != 0) m_plugged.push_back(e);
    }
  }
  pd_flow_test::Model FirstModel() const override { return m_row->model; }
  void EveryCheckOn(kiv::test::SettingsGuard& s, const std::string& model) override { m_row->everyCheckOn(s, model); }

  // The verdict leaves the chip in its socket: what the cycle burned stays
  // for the next one.
  static void KeepChipAtVerdict() {
    kivbench::Session s(kivbench::Bench::Get());
    for (kivbench::FixtureState& f : s.H().fixtures) f.swapNew = 0;
  }

  // Every element plugged again that was plugged at the start.
  void PlugBack() {
    kivbench::Session s(kivbench::Bench::Get());
    for (const int e : m_plugged) s.SetPlugged(e, true);
  }

  // One cycle and its report: the faults armed once the slot has its hub
  // (the coordinator's discovery is not the flow's).
  bool ReportedCycle(const ft2matrix::Recipe& recipe, ft2matrix::ReportWriter& report) {
    const std::string before = ChipText();
    Mark();
    const bool clean = recipe.kind == ft2matrix::RunKind::kClean;
    std::unique_ptr<kiv::test::ScopedCallLog> calls;
    m_atHub = [&] {
      ft2matrix::ArmFaults(recipe);
      if (clean) calls = std::make_unique<kiv::test::ScopedCallLog>();
    };
    const bool passed = Cycle() == TRUE;
    std::map<std::string, unsigned> logged;
    if (calls)
      for (const kivbench::CallRecord& c : kivbench::CallLog::Take()) ++logged[c.entry];
    const std::map<std::string, unsigned> seen = ft2matrix::DisarmFaults(recipe);
    report.Result(passed);
    report.Frames(FramesSinceMark());
    report.Counts(m_flow->m_nPassCnt, m_flow->m_nFailCnt);
    report.Calls(logged);
    report.Seen(seen);
    report.Checks(Log());
    report.Chip(before, ChipText());
    report.End();
    return passed;
  }

  const MatrixModel* m_row = nullptr;
  std::vector<int> m_plugged;  // the elements plugged at the start
};

TEST_F(PdMatrixCycle, OneCycle) {
  const ft2matrix::Recipe recipe = ft2matrix::Recipe::Parse(ft2matrix::ChildRecipeText());
  std::ofstream out(std::getenv(ft2matrix::kReportEnv));
  ft2matrix::ReportWriter report(out);
  const bool passed = ReportedCycle(recipe, report);
  // A failed run's chip, retested as it is: it fails, or passes whole. What
  // the fault took off the bus is plugged back first, as an operator would.
  if (recipe.kind == ft2matrix::RunKind::kFault && !passed && m_row->burnsEfuse) {
    PlugBack();
    ReportedCycle(ft2matrix::Recipe::Clean(), report);
  }
}

// ---- the matrix, in the parent ----------------------------------------------

// The bench engines a PD cycle may use, with the faults each takes (see
// bench/presets/README.md).
const std::map<std::string, std::vector<FaultCase>>& EngineModes() {
  static const std::map<std::string, std::vector<FaultCase>> kModes = {
      {"reset", {{.mode = "drop"}, {.mode = "never"}, {.mode = "late", .value = kLateMs}}},
      {"mailbox", {{.mode = "fail"}, {.mode = "never"}}},
      {"pd.ack", {{.mode = "fail"}}},
      {"pd.message", {{.mode = "fail"}}},
      {"mux.10g", {{.mode = "never"}, {.mode = "value", .value = 3}}},
      {"reader.attach", {{.mode = "never"}, {.mode = "value", .value = 0}}},
      {"reader.detach", {{.mode = "never"}}},
      {"start.pulse", {{.mode = "never"}, {.mode = "value", .value = 1}}},
      {"billboard.attach", {{.mode = "never"}, {.mode = "late", .value = kLateMs}}},
  };
  return kModes;
}

constexpr const char* kFixtureAnswer = "fixture.answer";

std::vector<FaultCase> ModesOf(const FaultCase& target) {
  std::vector<FaultCase> modes;
  if (target.op == kFixtureAnswer) {
    // A board that does not answer (fail and drop do the same), answers
    // every bit inverted, or answers late.
    modes = {{.mode = "never"}, {.mode = "value", .value = -1}, {.mode = "late", .value = kLateMs}};
  } else if (const auto engine = EngineModes().find(target.op); engine != EngineModes().end()) {
    modes = engine->second;
  } else {
    return ft2matrix::EntryModes(target.op, kLateMs);
  }
  for (FaultCase& m : modes) m.op = target.op;
  return modes;
}

// Every kth case of the plan, from an offset that differs by model, so the
// sample reaches other targets and modes in each.
std::vector<FaultCase> Sample(const std::vector<FaultCase>& plan, std::size_t offset) {
  if (plan.size() <= kSuiteSample) return plan;
  std::vector<FaultCase> sample;
  const std::size_t step = plan.size() / kSuiteSample;
  for (std::size_t i = 0; i < kSuiteSample; ++i) sample.push_back(plan[(offset % step) + i * step]);
  return sample;
}

class PdFaultMatrix : public ::testing::TestWithParam<MatrixModel> {};

TEST_P(PdFaultMatrix, NoInjectedFaultEndsAsAFalsePass) {
  const MatrixModel& m = GetParam();
  const std::map<std::string, std::string> env = {{kModelEnv, m.model.name}};
  const ft2matrix::Run clean = ft2matrix::RunCycle(kChildTest, ft2matrix::Recipe::Clean(), env);
  ASSERT_TRUE(clean.ended) << clean.err;
  const ft2matrix::Cycle& good = clean.First();
  ASSERT_TRUE(good.passed) << "the clean cycle failed";
  ASSERT_FALSE(good.calls.empty()) << "no call log";
  ASSERT_EQ(good.chip.substr(0, good.chip.find(" trims")) != good.chipBefore.substr(0, good.chipBefore.find(" trims")),
            m.burnsEfuse)
      << "the clean cycle's efuse, before and after:\n" << good.chipBefore << "\n" << good.chip;

  // The targets: the entry points, the registers the flow queried, the engines.
  std::vector<FaultCase> targets;
  for (const auto& [entry, n] : good.calls) targets.push_back({.op = entry});
  std::set<unsigned> queried;
  for (const std::string& f : good.frames) {
    if (f.rfind("Q ", 0) == 0) queried.insert(static_cast<unsigned>(std::stoul(f.substr(2), nullptr, 16)));
  }
  for (const unsigned reg : queried) targets.push_back({.op = kFixtureAnswer, .addrLo = reg, .addrHi = reg});
  for (const auto& [engine, modes] : EngineModes()) targets.push_back({.op = engine});
  const ft2matrix::Run probed = ft2matrix::RunCycle(kChildTest, ft2matrix::Recipe::Probe(targets), env);
  ASSERT_TRUE(probed.ended) << probed.err;
  ASSERT_TRUE(probed.First().passed) << "the probed cycle failed";
  ASSERT_EQ(ft2matrix::FirstCheckDifference(probed.First().checks, good.checks), "")
      << "the check lines of a pass vary";
  ASSERT_EQ(probed.First().chip, good.chip) << "the chip a pass leaves varies";

  const std::vector<FaultCase> full = ft2matrix::Plan(probed.First().seen, ModesOf, true);
  const std::size_t row = static_cast<std::size_t>(ModelNamed(m.model.name) - &kModels[0]);
  const std::vector<FaultCase> plan = kiv::test::matrix::FullMatrix() ? full : Sample(full, row);
  const std::vector<ft2matrix::Run> runs = ft2matrix::RunAll(kChildTest, plan, env);
  ft2matrix::Judge judge(m.model.name, good);
  for (std::size_t i = 0; i < plan.size(); ++i) judge.Add(plan[i], runs[i]);
  judge.Finish();
}

INSTANTIATE_TEST_SUITE_P(Models, PdFaultMatrix, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<MatrixModel>& row) {
                           return std::string(row.param.model.name);
                         });

}  // namespace
