// SelvikD as an operator runs it: the real kiv_tool headless, its fixture
// served by kiv-fixture on a pseudo-terminal, the bench made by
// `kiv-bench init` from the selvik_d preset (a fresh chip at each verdict),
// on the scaled clock. Each cycle calibrates and programs its chip and
// passes; the real time of a good cycle is set against its waits.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/headless_window.h"
#include "support/program_copy.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kScale = 0.2;
constexpr const char* kScaleText = "0.2";
constexpr int kCycles = 3;
constexpr auto kBound = std::chrono::seconds(120);

// What the program printed: the passes and failures, with when they came.
struct Screen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Clock::time_point> passes;
  std::vector<std::string> fails;
  void Line(const std::string& line) {
    static const std::regex pass(R"(^\d+\(th\) FT2 Test Pass)");
    static const std::regex fail(R"(^\d+\(th\) FT2 Test Fail)");
    std::lock_guard<std::mutex> lock(mutex);
    if (std::regex_search(line, pass)) passes.push_back(Clock::now());
    if (std::regex_search(line, fail)) fails.push_back(line);
    changed.notify_all();
  }
};

// The main log's "Current Test Time Elapsed" of each cycle, in program seconds.
std::vector<double> CycleTimes(const std::string& dir) {
  std::vector<double> times;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return times;
  std::string log;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind("SelvikD_LOG", 0) == 0) log = kiv::ReadWholeFile(dir + name).value_or("");
  }
  ::closedir(d);
  static const std::regex elapsed(R"(Current Test Time Elapsed ([0-9.]+) s)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), elapsed); it != std::sregex_iterator(); ++it) {
    times.push_back(std::stod((*it)[1].str()));
  }
  return times;
}

TEST(SelvikDOperatorRun, TheHeadlessProgramPassesFreshChipsCycleAfterCycle) {
  kiv::test::TempDir tmp;
  const std::string prog = tmp.path() + "prog/";
  const std::string work = tmp.path() + "work/";
  const std::string bench = tmp.path() + "bench";
  const std::string com = tmp.path() + "com";
  std::filesystem::create_directories(work);
  std::filesystem::create_directories(com);
  kiv::test::CopyProgramDir(KIV_PROGRAM_DIR, prog);
  const std::map<std::string, std::string> env = {
      {"KIV_BENCH_DIR", bench}, {"KIV_COM_DIR", com}, {"KIV_TIME_SCALE", kScaleText}};
  const kiv::test::ToolResult init =
      kiv::test::RunTool(KIV_BENCH_TOOL, {"--bench", bench, "init", std::string(KIV_PRESET_DIR) + "/selvik_d.toml"}, env);
  ASSERT_EQ(init.exitCode, 0) << init.out << init.err;
  const kiv::test::ToolResult fixture =
      kiv::test::RunTool(KIV_BENCH_TOOL, {"--bench", bench, "fixture", "start", "--com", "7"}, env);
  ASSERT_EQ(fixture.exitCode, 0) << fixture.out << fixture.err;
  tmp.Write("prog/config.ini",
            "[RS232 Config]\r\nCOM Port=7\r\nEnable RS232=1\r\n"
            "[KIV FT2]\r\nFT2=1\r\nIC Name=SelvikD\r\nIC Package=SelvikD\r\nIC Version=b\r\nCheck FT1=1\r\n"
            "Check FT1 Pattern Mode=800C\r\nCheck IC Info=1\r\nCheck 10G MUX=1\r\nCheck MCM Flash ID=1\r\n"
            "MCM Flash VID=194\r\nMCM Flash PID=0\r\nLog Level=1\r\n");

  const kiv::test::Program program = kiv::test::Start(prog + "kiv_tool", work, kiv::test::ToolEnvironment(env));
  ASSERT_GT(program.pid, 0);
  Screen screen;
  std::thread reader = kiv::test::ReadLines(program, [&screen](const std::string& line) { screen.Line(line); });
  const auto start = Clock::now();
  kiv::test::Type(program, "restart");
  bool reached = false;
  {
    std::unique_lock<std::mutex> lock(screen.mutex);
    reached = screen.changed.wait_until(lock, start + kBound, [&screen] {
      return static_cast<int>(screen.passes.size()) >= kCycles || !screen.fails.empty();
    });
  }
  kiv::test::Type(program, "quit");
  int status = 0;
  const auto quitAt = Clock::now();
  bool exited = false;
  while (Clock::now() - quitAt < std::chrono::seconds(30)) {
    if (::waitpid(program.pid, &status, WNOHANG) == program.pid) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!exited) {
    ::kill(program.pid, SIGKILL);
    ::waitpid(program.pid, &status, 0);
  }
  ::close(program.in);
  reader.join();
  ::close(program.out);
  kiv::test::RunTool(KIV_BENCH_TOOL, {"--bench", bench, "fixture", "stop", "--com", "7"}, env);

  EXPECT_TRUE(reached) << "no " << kCycles << " verdicts within " << kBound.count() << " s";
  EXPECT_TRUE(screen.fails.empty()) << screen.fails.front();
  ASSERT_GE(static_cast<int>(screen.passes.size()), kCycles);
  EXPECT_TRUE(exited);

  // The second cycle, from the first pass to the second: its real time
  // against its waits (the cycle's own time on the program's clock, scaled).
  const std::vector<double> times = CycleTimes(work);
  ASSERT_GE(times.size(), 2u);
  const double real = std::chrono::duration<double>(screen.passes[1] - screen.passes[0]).count();
  const double waits = times[1] * kScale;
  ASSERT_GT(waits, 0.0);
  std::cout << "SelvikD cycle: " << real << " s real, " << waits << " s of waits at scale " << kScale
            << ", ratio " << real / waits << std::endl;
  ::testing::Test::RecordProperty("real_to_waits", std::to_string(real / waits));
}

}  // namespace
