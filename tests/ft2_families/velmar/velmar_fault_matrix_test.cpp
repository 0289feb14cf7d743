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

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ft2_families/velmar/velmar_flow_fixture.h"
#include "ft2_families/velmar/velmar_site_settings.h"
#include "model/bench.h"
#include "support/ft2_matrix.h"
#include "support/memory_bench.h"

namespace {

using namespace velmar_test;
namespace ft2matrix = kiv::test::ft2matrix;
using ft2matrix::FaultCase;

// The cycle's tightest waits on one call are the pattern polls (1000 ms in
// all) and the 200 ms SMBus check; the transfer time-out is 5000 ms.
constexpr int kVelmarLateMs = 100;
constexpr double kMatrixTimeScale = 0.2;
constexpr const char* kVelmarChildTest = "VelmarMatrixCycle.OneCycle";

// ---- one cycle, in the child ------------------------------------------------

class VelmarMatrixCycle : public VelmarFlow {
 protected:
  void SetUp() override {
    if (ft2matrix::ChildRecipeText() == nullptr) GTEST_SKIP() << "a cycle of the Velmar fault matrix";
    VelmarFlow::SetUp();
    SetSiteSettings(m_settings);
    m_settings.Set(&CUserIni::m_iFT2LogLevel, 7);
    kiv::clock::UseReal(kMatrixTimeScale);
  }
};

TEST_F(VelmarMatrixCycle, OneCycle) {
  const ft2matrix::Recipe recipe = ft2matrix::Recipe::Parse(ft2matrix::ChildRecipeText());
  std::ofstream out(std::getenv(ft2matrix::kReportEnv));
  ft2matrix::ReportWriter report(out);

  ASSERT_NO_FATAL_FAILURE(PowerUp());
  ASSERT_NO_FATAL_FAILURE(ft2matrix::ArmFaults(recipe));
  Mark();
  const bool clean = recipe.kind == ft2matrix::RunKind::kClean;
  std::unique_ptr<kiv::test::ScopedCallLog> calls;
  if (clean) calls = std::make_unique<kiv::test::ScopedCallLog>();
  const BOOL passed = m_flow->DEV_MPTest();
  std::map<std::string, unsigned> logged;
  if (clean)
    for (const kivbench::CallRecord& c : kivbench::CallLog::Take()) ++logged[c.entry];
  const std::map<std::string, unsigned> seen = ft2matrix::DisarmFaults(recipe);
  m_flow->CloseLogFiles();
  report.Result(passed == TRUE);
  report.Frames(FramesSinceMark());
  report.Counts(m_flow->m_nPassCnt, m_flow->m_nFailCnt);
  report.Calls(logged);
  report.Seen(seen);
  report.Checks(WithoutTimes(MainLog()));
  report.End();
}

// ---- the matrix, in the parent ----------------------------------------------

// Every mode of an entry point; a cycle takes seconds, so the suite runs a
// mute answer at the first call only (the cycle tests fail single steps).
std::vector<FaultCase> VelmarModesOf(const FaultCase& target) {
  std::vector<FaultCase> modes = ft2matrix::EntryModes(target.op, kVelmarLateMs);
  if (!kiv::test::matrix::FullMatrix()) std::erase_if(modes, [](const FaultCase& m) { return m.mode != "never"; });
  return modes;
}

TEST(VelmarFaultMatrix, NoInjectedFaultEndsAsAFalsePass) {
  const ft2matrix::Run clean = ft2matrix::RunCycle(kVelmarChildTest, ft2matrix::Recipe::Clean());
  ASSERT_TRUE(clean.ended) << clean.err;
  ASSERT_TRUE(clean.First().passed) << "the clean cycle failed";
  ASSERT_FALSE(clean.First().calls.empty()) << "no call log";
  std::vector<FaultCase> targets;
  for (const auto& [entry, n] : clean.First().calls) targets.push_back({.op = entry});
  const ft2matrix::Run probed = ft2matrix::RunCycle(kVelmarChildTest, ft2matrix::Recipe::Probe(targets));
  ASSERT_TRUE(probed.ended) << probed.err;
  ASSERT_TRUE(probed.First().passed) << "the probed cycle failed";
  ASSERT_EQ(ft2matrix::FirstCheckDifference(probed.First().checks, clean.First().checks), "")
      << "the check lines of a pass vary";

  const std::vector<FaultCase> plan =
      ft2matrix::Plan(probed.First().seen, VelmarModesOf, kiv::test::matrix::FullMatrix());
  const std::vector<ft2matrix::Run> runs = ft2matrix::RunAll(kVelmarChildTest, plan);
  ft2matrix::Judge judge("velmar", clean.First());
  for (std::size_t i = 0; i < plan.size(); ++i) judge.Add(plan[i], runs[i]);
  judge.Finish();
}

}  // namespace
