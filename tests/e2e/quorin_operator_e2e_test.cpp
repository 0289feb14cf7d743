// The Quorin models as an operator runs them: the real kiv_tool headless
// from a copy of its program directory, on a bench made by kiv-bench from the
// model's preset, the fixture served by kiv-fixture on a pseudo-terminal,
// every pattern, item and measurement on and "Slave Addr" the chip's. Each
// model passes cycle after cycle, the chip swapped at each verdict; the
// figures of a cycle (its clock time and its real time on the scaled clock)
// go to the test's output.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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

struct Model {
  const char* icName;
  const char* preset;
};

// The mux polls keep their default pause (500 ms) but get three times the
// default time-out: on a loaded machine one late wake-up of the scaled clock
// is not a failed mux.
std::string Config(const std::string& icName) {
  return "[KIV Config]\r\nView Num=1\r\n[RS232 Config]\r\nEnable RS232=1\r\nCOM Port=7\r\n[KIV FT2]\r\nFT2=1\r\n"
         "Test Number=1\r\nIC Name=" + icName + "\r\nIC Package=" + icName + "\r\nIC Version=a\r\nIC Pid=" + icName +
         "\r\nSlave Addr=212\r\nCheck FT1=1\r\nCheck FT1 Pattern Mode=FFFF\r\nPDmessageTest=1\r\nCheck IC Info=1\r\n"
         "Check MCM Flash ID=1\r\nMCM Flash VID=194\r\nMCM Flash PID=21\r\nCheck 10G MUX=1\r\nCheck AUX MUX=1\r\n"
         "Check HighSpeed MUX=1\r\nCheck CC Logic=1\r\nCheck HPD=1\r\nDump ADC=1\r\nOperation Current Test=1\r\n"
         "PD Idle Current Test=1\r\nPolling MUX Timeout=3000\r\nLog Level=3\r\n";
}

// The main log of the model's run in the working directory.
std::string MainLog(const std::string& work, const std::string& icName) {
  for (const auto& entry : std::filesystem::directory_iterator(work)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(icName + "_LOG")) return kiv::ReadWholeFile(entry.path().string()).value_or("");
  }
  return {};
}

int Count(const std::string& text, const std::regex& what) {
  return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), what), std::sregex_iterator()));
}

TEST(QuorinOperatorRun, EachModelPassesCycleAfterCycleHeadlessWithItsFixtureOnAPseudoTerminal) {
  const Model models[] = {{.icName = "QuorinA", .preset = "quorin"},
                          {.icName = "QuorinC", .preset = "quorin_c"},
                          {.icName = "QuorinE", .preset = "quorin_e"},
                          {.icName = "QuorinB", .preset = "quorin_b"}};
  for (const Model& m : models) {
    SCOPED_TRACE(m.icName);
    kiv::test::TempDir tmp;
    const std::string prog = tmp.path() + "prog/";
    const std::string work = tmp.path() + "work/";
    const std::string com = tmp.path() + "com/";
    const std::string bench = tmp.path() + "bench";
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(com);
    kiv::test::CopyProgramDir(KIV_PROGRAM_DIR, prog);
    tmp.Write("prog/config.ini", Config(m.icName));
    std::string out;
    ASSERT_EQ(kiv::test::RunBenchWords(KIV_BENCH_TOOL, bench, std::string("init ") + m.preset, &out,
                                       {{"KIV_TIME_SCALE", kScaleText}}),
              0)
        << out;
    ASSERT_EQ(kiv::test::RunBenchWords(KIV_BENCH_TOOL, bench, "fixture start --com 7", &out, {{"KIV_COM_DIR", com}}), 0)
        << out;

    const kiv::test::Program program = kiv::test::Start(
        prog + "kiv_tool", work,
        kiv::test::ToolEnvironment({{"KIV_BENCH_DIR", bench}, {"KIV_TIME_SCALE", kScaleText}, {"KIV_COM_DIR", com}}));
    ASSERT_GT(program.pid, 0);
    std::mutex lock;
    std::vector<std::string> screen;
    std::thread reader = kiv::test::ReadLines(program, [&](const std::string& line) {
      std::lock_guard<std::mutex> hold(lock);
      screen.push_back(line);
    });
    kiv::test::Type(program, "restart");
    static const std::regex verdict(R"(=======\d+\(th\) test (Pass|fail))");
    const auto start = Clock::now();
    std::string log;
    while (Clock::now() - start < std::chrono::seconds(90)) {
      log = MainLog(work, m.icName);
      if (Count(log, verdict) >= kCycles) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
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
    std::string show;
    kiv::test::RunBenchWords(KIV_BENCH_TOOL, bench, "show", &show);
    kiv::test::RunBenchWords(KIV_BENCH_TOOL, bench, "fixture stop --com 7", nullptr, {{"KIV_COM_DIR", com}});

    EXPECT_TRUE(exited) << "quit ends the program";
    for (int n = 1; n <= kCycles; ++n) {
      const std::string pass = "=======" + std::to_string(n) + "(th) test Pass, total pass " + std::to_string(n) +
                               ", fail 0, pass rate 100.00=======";
      EXPECT_NE(log.find(pass), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("test fail"), std::string::npos) << log;
    EXPECT_NE(show.find("verdicts " + std::to_string(kCycles) + " pass 0 fail"), std::string::npos) << show;

    // The cycle's own clock time, and the real time of the run's cycles.
    static const std::regex elapsed(R"(Current Test Time Elapsed (\d+\.\d+) s)");
    std::smatch first;
    ASSERT_TRUE(std::regex_search(log, first, elapsed)) << log;
    const double clockSeconds = std::stod(first[1].str());
    std::cout << m.icName << ": " << kCycles << " good cycles in " << seconds << " s real on scale " << kScale
              << "; a cycle takes " << clockSeconds << " s of the program's clock, " << clockSeconds * kScale
              << " s real" << std::endl;
    ::testing::Test::RecordProperty(std::string(m.icName) + "_cycle_clock_s", std::to_string(clockSeconds));
  }
}

}  // namespace
