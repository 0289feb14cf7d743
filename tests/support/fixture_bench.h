#pragma once
// Test helper: a bench directory made from a preset, its fixture served by
// kiv-fixture on a pseudo-terminal linked in a COM folder of the test's own
// ($KIV_COM_DIR), and the process's bench mapped to that directory, with the
// stand-in hub library loaded and the bench's platform backend installed.
// At scope end the fixture is stopped and the process's bench is an empty
// in-memory one again.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "backend/bench_backend.h"
#include "model/bench.h"
#include "platform/str_format.h"
#include "support/child_process.h"
#include "support/flow_bench.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kiv::test {

class FixtureBench {
 public:
  explicit FixtureBench(std::string benchTool) : m_tool(std::move(benchTool)) {}
  ~FixtureBench() {
    std::string error;
    kivbench::Bench::UseMemory("[bench]\nname = \"empty\"\n", &error);
    if (m_com != 0) StopFixture();
  }
  FixtureBench(const FixtureBench&) = delete;
  FixtureBench& operator=(const FixtureBench&) = delete;

  // The preset's body on a root hub "pc" (PresetOnPc), its fixture on COM<com>.
  // The bench is made on the clock scale the test then runs the program's
  // side on, which the fixture takes from it.
  void Start(const std::string& name, const std::string& body, int com, double scale) {
    m_files.Write("preset.toml", PresetOnPc(name, body));
    std::string out;
    ASSERT_EQ(RunBenchWords(m_tool, m_dir, "init " + m_files.File("preset.toml"), &out, ScaleEnv(scale)), 0) << out;
    ASSERT_EQ(Run("fixture start --com " + std::to_string(com), &out), 0) << out;
    m_com = com;
    std::string error;
    ASSERT_TRUE(kivbench::Bench::UseDirectory(m_dir, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(EnsureHubLibLoaded());
    kivbench::InstallBenchBackend();
  }
  // A whole preset as it is (its own [bench] table), its fixture on COM<com>,
  // on the clock scale as above.
  void StartPreset(const std::string& preset, int com, double scale) {
    m_files.Write("preset.toml", preset);
    std::string out;
    ASSERT_EQ(RunBenchWords(m_tool, m_dir, "init " + m_files.File("preset.toml"), &out, ScaleEnv(scale)), 0) << out;
    ASSERT_EQ(Run("fixture start --com " + std::to_string(com), &out), 0) << out;
    m_com = com;
    std::string error;
    ASSERT_TRUE(kivbench::Bench::UseDirectory(m_dir, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(EnsureHubLibLoaded());
    kivbench::InstallBenchBackend();
  }
  // The fixture served again on COM<com>, after StopFixture.
  void StartFixture(int com) {
    std::string out;
    ASSERT_EQ(Run("fixture start --com " + std::to_string(com), &out), 0) << out;
    m_com = com;
  }
  // The fixture taken away (its link removed).
  void StopFixture() {
    Run("fixture stop --com " + std::to_string(m_com));
    m_com = 0;
  }
  // kiv-bench on the directory; its exit code, what it printed in *out.
  int Run(const std::string& words, std::string* out = nullptr) { return RunBenchWords(m_tool, m_dir, words, out); }
  std::string FixtureLog() {
    std::string log;
    EXPECT_EQ(Run("fixture log --com " + std::to_string(m_com), &log), 0) << log;
    return log;
  }

 private:
  static std::map<std::string, std::string> ScaleEnv(double scale) {
    return {{"KIV_TIME_SCALE", kiv::StrFormat("%g", scale)}};
  }

  const std::string m_tool;
  TempDir m_comDir;
  ScopedEnv m_comEnv{"KIV_COM_DIR", m_comDir.path()};
  TempDir m_files;
  std::string m_dir = m_files.path() + "bench";
  ScopedEnv m_benchEnv{"KIV_BENCH_DIR", m_dir};
  int m_com = 0;
};

}  // namespace kiv::test
