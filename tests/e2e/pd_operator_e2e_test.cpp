// Every PD model as an operator runs it: the real kiv_tool headless from a
// copy of its program directory, on a bench made by kiv-bench from the
// model's preset, the fixture served by kiv-fixture on a pseudo-terminal,
// every pattern, item and measurement on with the chip's own settings. Each
// model passes cycle after cycle, the chip swapped at each verdict; a model
// that burns its efuse burns the same calibrated image each cycle. The real
// time of a good cycle and its time on the program's clock go to the test's
// output (scripts/ft2_operator_run.sh measures them at other time scales).
// A station killed in the middle of a cycle and started again passes its
// first cycle.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <ostream>
#include <regex>
#include <sstream>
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

// Half speed: the flows' waits for the bench (a fixture answer within
// 1000 ms, the hub in its slot within 5 s) keep enough real time that a
// loaded machine's late wake-ups do not fail a good chip, as they did now
// and then at a fifth. An instrumented program is several times slower
// still: under a sanitizer the waits are real (the hub once missed its 5 s
// at half speed under ThreadSanitizer).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double kScale = 1.0;
constexpr const char* kScaleText = "1";
#else
constexpr double kScale = 0.5;
constexpr const char* kScaleText = "0.5";
#endif
constexpr int kCycles = 3;
// Three cycles take some 30 s on an idle machine; this leaves a loaded one
// its margin within CTest's time-out.
constexpr auto kBound = std::chrono::seconds(150);

struct Setting {
  std::string key;
  std::string value;
};

// What a model's efuse holds after a good cycle on its bench.
struct EfuseImage {
  const char* golden;  // under tests/ft2_families/
  int bytes;           // how many of them the cycle writes
};

struct Model {
  std::string icName;
  std::string preset;
  std::vector<Setting> settings = {};  // where the model differs from kCommon
  EfuseImage efuse{};
  bool underSanitizers = false;  // also run by the sanitizer builds
};

// Every pattern, item and measurement on, for a chip at 0xD4 of version a.
// The mux polls keep their default pause (500 ms) but get three times the
// default time-out: on a loaded machine one late wake-up of the scaled clock
// is not a failed mux.
const std::vector<Setting> kCommon = {
    {"IC Version", "a"}, {"Slave Addr", "212"}, {"Check FT1", "1"}, {"Check FT1 Pattern Mode", "FFFF"},
    {"PDmessageTest", "1"}, {"Check IC Info", "1"}, {"Check MCM Flash ID", "1"}, {"MCM Flash VID", "194"},
    {"MCM Flash PID", "21"}, {"Check 10G MUX", "1"}, {"Check AUX MUX", "1"}, {"Check HighSpeed MUX", "1"},
    {"Check CC Logic", "1"}, {"Check HPD", "1"}, {"Dump ADC", "1"}, {"Operation Current Test", "1"},
    {"PD Idle Current Test", "1"}, {"Polling MUX Timeout", "3000"}, {"Log Level", "3"}};

// What this test adds to a model's run. The efuse models report the image
// they wrote in the log's detail lines (level bit 4).
struct Own {
  const char* icName;
  Setting logLevel;
  EfuseImage efuse;
  bool underSanitizers = false;
};
const Own kOwn[] = {
    {.icName = "QuorinB", .logLevel = {"Log Level", "7"}, .efuse = {.golden = "quorin/golden/quorin_b.efuse", .bytes = 40}},
    {.icName = "SelvikD",
     .logLevel = {"Log Level", "7"},
     .efuse = {.golden = "selvik/golden/selvik_d.efuse", .bytes = 27},
     .underSanitizers = true},
};

// The PD models as the program's model table gives their operator runs
// (kiv-ft2-models, which scripts/ft2_operator_run.sh reads too): a line
// each, "IC Name", preset, then the chip's own settings, tab-separated.
std::vector<Model> ReadModels() {
  const kiv::test::ToolResult listed = kiv::test::RunTool(KIV_PROGRAM_DIR + "/kiv-ft2-models", {});
  std::vector<Model> models;
  if (listed.exitCode != 0) return models;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    if (fields.size() < 2) continue;
    Model m{.icName = fields[0], .preset = fields[1]};
    for (std::size_t i = 2; i < fields.size(); ++i) {
      const std::size_t eq = fields[i].find('=');
      m.settings.push_back({fields[i].substr(0, eq), eq == std::string::npos ? "" : fields[i].substr(eq + 1)});
    }
    for (const Own& own : kOwn) {
      if (m.icName != own.icName) continue;
      m.settings.push_back(own.logLevel);
      m.efuse = own.efuse;
      m.underSanitizers = own.underSanitizers;
    }
    models.push_back(std::move(m));
  }
  return models;
}

const std::vector<Model>& Models() {
  static const std::vector<Model> models = ReadModels();
  return models;
}

const Model* ModelNamed(const std::string& icName) {
  for (const Model& m : Models()) {
    if (m.icName == icName) return &m;
  }
  return nullptr;
}

// The row in a test's name and messages.
void PrintTo(const Model& m, std::ostream* os) { *os << m.icName; }

std::vector<Model> Rows(bool underSanitizers) {
  std::vector<Model> rows;
  for (const Model& m : Models()) {
    if (m.underSanitizers == underSanitizers) rows.push_back(m);
  }
  return rows;
}

// config.ini of one fixture on COM7 testing the model.
std::string Config(const Model& m) {
  std::vector<Setting> settings = kCommon;
  for (const Setting& own : m.settings) {
    bool replaced = false;
    for (Setting& s : settings) {
      if (s.key == own.key) {
        s.value = own.value;
        replaced = true;
      }
    }
    if (!replaced) settings.push_back(own);
  }
  std::string text = "[KIV Config]\r\nView Num=1\r\n[RS232 Config]\r\nEnable RS232=1\r\nCOM Port=7\r\n[KIV FT2]\r\nFT2=1\r\n"
                     "Test Number=1\r\nIC Name=" + m.icName + "\r\nIC Package=" + m.icName +
                     "\r\nIC Pid=" + m.icName + "\r\n";
  for (const Setting& s : settings) text += s.key + "=" + s.value + "\r\n";
  return text;
}

// What the program printed: the verdicts, with when they came (a cycle that
// found no hub in its slot fails before its test).
struct Screen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Clock::time_point> passes;
  std::vector<std::string> fails;
  void Line(const std::string& line) {
    static const std::regex pass(R"(\d+\(th\) FT2 Test Pass)");
    static const std::regex fail(R"(\d+\(th\) FT2 Test Fail|Can not check Zel Hub)");
    std::lock_guard<std::mutex> lock(mutex);
    if (std::regex_search(line, pass)) passes.push_back(Clock::now());
    if (std::regex_search(line, fail)) fails.push_back(line);
    changed.notify_all();
  }
};

// The main log of the model's run in the working directory.
std::string MainLog(const std::string& work, const std::string& icName) {
  for (const auto& entry : std::filesystem::directory_iterator(work)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(icName + "_LOG")) return kiv::ReadWholeFile(entry.path().string()).value_or("");
  }
  return {};
}

// The log's "Current Test Time Elapsed" of each cycle, in program seconds.
std::vector<double> CycleTimes(const std::string& log) {
  static const std::regex elapsed(R"(Current Test Time Elapsed (\d+\.\d+) s)");
  std::vector<double> times;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), elapsed); it != std::sregex_iterator(); ++it) {
    times.push_back(std::stod((*it)[1].str()));
  }
  return times;
}

// Each image the log shows after an efuse write, with the test-result mark
// (byte 2, bit 7) that the cycle writes alone after it, as the chip then holds it.
std::vector<std::vector<int>> BurnedImages(const std::string& log) {
  static const std::regex byte(R"(^BYTE\(0x[0-9a-f]+\): 0x([0-9a-f]{2}))");
  std::vector<std::vector<int>> images;
  std::istringstream lines(log);
  bool inImage = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::smatch m;
    if (line == "new Efuse is:") {
      images.emplace_back();
      inImage = true;
    } else if (inImage && std::regex_search(line, m, byte)) {
      images.back().push_back(std::stoi(m[1].str(), nullptr, 16));
    } else {
      inImage = false;
    }
  }
  for (auto& image : images) {
    if (image.size() > 2) image[2] |= 0x80;
  }
  return images;
}

// The first bytes of a golden efuse file (hexadecimal, 16 bytes a line).
std::vector<int> GoldenEfuse(const EfuseImage& efuse) {
  const std::string path = std::string(KIV_PRESET_DIR) + "/../../tests/ft2_families/" + efuse.golden;
  std::istringstream text(kiv::ReadWholeFile(path).value_or(""));
  std::vector<int> bytes;
  for (std::string word; static_cast<int>(bytes.size()) < efuse.bytes && text >> word;) {
    bytes.push_back(std::stoi(word, nullptr, 16));
  }
  return bytes;
}

// A station's directories in a fresh temporary one: a copy of the program
// directory, the working directory, the serial lines' and the bench's.
struct StationDirs {
  StationDirs() {
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(com);
    kiv::test::CopyProgramDir(KIV_PROGRAM_DIR, prog);
  }
  kiv::test::TempDir tmp;
  std::string prog = tmp.path() + "prog/";
  std::string work = tmp.path() + "work/";
  std::string com = tmp.path() + "com/";
  std::string bench = tmp.path() + "bench";
};

// The list the runs come from: a silent kiv-ft2-models would leave no run at
// all, a renamed model its efuse image unchecked.
TEST(PdOperatorModels, TheModelTableGivesEachRunAPresetOfTheBenchAndEachEfuseModelItsRun) {
  ASSERT_FALSE(Models().empty()) << "kiv-ft2-models listed no model";
  for (const Model& m : Models()) {
    EXPECT_TRUE(std::filesystem::is_regular_file(std::string(KIV_PRESET_DIR) + "/" + m.preset + ".toml"))
        << m.icName << ": " << m.preset;
  }
  for (const Own& own : kOwn) EXPECT_NE(ModelNamed(own.icName), nullptr) << own.icName;
}

class PdOperatorRun : public ::testing::TestWithParam<Model> {};

TEST_P(PdOperatorRun, PassesCycleAfterCycleHeadlessWithItsFixtureOnAPseudoTerminal) {
  const Model& m = GetParam();
  const StationDirs dirs;
  const auto& [tmp, prog, work, com, bench] = dirs;
  tmp.Write("prog/config.ini", Config(m));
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
  const bool exited = kiv::test::WaitForExit(program, std::chrono::seconds(30), &status);
  kiv::test::ClosePipes(program, reader);
  std::string show;
  kiv::test::RunBenchWords(KIV_BENCH_TOOL, bench, "show", &show);
  kiv::test::RunBenchWords(KIV_BENCH_TOOL, bench, "fixture stop --com 7", nullptr, {{"KIV_COM_DIR", com}});
  const std::string log = MainLog(work, m.icName);

  EXPECT_TRUE(reached) << "no " << kCycles << " verdicts within " << kBound.count() << " s";
  EXPECT_TRUE(exited) << "quit ends the program";
  EXPECT_TRUE(screen.fails.empty()) << screen.fails.front() << "\n" << log;
  for (int n = 1; n <= kCycles; ++n) {
    const std::string pass = "=======" + std::to_string(n) + "(th) test Pass, total pass " + std::to_string(n) +
                             ", fail 0, pass rate 100.00=======";
    EXPECT_NE(log.find(pass), std::string::npos) << log;
  }
  EXPECT_EQ(log.find("test fail"), std::string::npos) << log;
  EXPECT_NE(show.find("verdicts " + std::to_string(kCycles) + " pass 0 fail"), std::string::npos) << show;

  if (m.efuse.golden != nullptr) {
    const std::vector<int> golden = GoldenEfuse(m.efuse);
    ASSERT_EQ(static_cast<int>(golden.size()), m.efuse.bytes) << m.efuse.golden;
    const std::vector<std::vector<int>> burned = BurnedImages(log);
    ASSERT_GE(static_cast<int>(burned.size()), kCycles) << log;
    for (std::size_t n = 0; n < burned.size(); ++n) {
      EXPECT_EQ(burned[n], golden) << "the efuse of cycle " << n + 1;
    }
  }

  // The second cycle, from the first pass to the second: its real time
  // against its time on the program's clock, scaled.
  ASSERT_GE(static_cast<int>(screen.passes.size()), 2);
  const std::vector<double> times = CycleTimes(log);
  ASSERT_GE(times.size(), 2u) << log;
  const double real = std::chrono::duration<double>(screen.passes[1] - screen.passes[0]).count();
  std::cout << m.icName << ": cycle 2 takes " << real << " s real from verdict to verdict; its test "
            << times[1] << " s of the program's clock, " << times[1] * kScale << " s real on scale " << kScale
            << std::endl;
  ::testing::Test::RecordProperty("cycle_real_s", std::to_string(real));
  ::testing::Test::RecordProperty("cycle_clock_s", std::to_string(times[1]));
}

// A station killed in the middle of a cycle leaves its chip powered with its
// pattern register set (the bench keeps both, as the board does). The next
// station powers the chip off when it starts, so its first cycle finds the
// good chip as after any cycle and passes it.
TEST(PdStationRestart, AfterAKillInTheMiddleOfACycleTheNextStationsFirstCyclePasses) {
  const Model* const quorinA = ModelNamed("QuorinA");
  ASSERT_NE(quorinA, nullptr) << "kiv-ft2-models lists no QuorinA";
  const Model& m = *quorinA;
  const StationDirs dirs;
  const auto& [tmp, prog, work, com, bench] = dirs;
  // Pattern 2 is never acknowledged, and its poll waits minutes: the kill
  // comes while the chip holds pattern 2's code.
  tmp.Write("prog/config.ini", Config(m) + "Polling Pattern Timeout=600000\r\n");
  std::string out;
  const std::map<std::string, std::string> scale = {{"KIV_TIME_SCALE", kScaleText}};
  ASSERT_EQ(kiv::test::RunBenchWords(KIV_BENCH_TOOL, bench, std::string("init ") + m.preset, &out, scale), 0) << out;
  ASSERT_EQ(kiv::test::RunBenchWords(KIV_BENCH_TOOL, bench, "fixture start --com 7", &out, {{"KIV_COM_DIR", com}}), 0)
      << out;
  ASSERT_EQ(kiv::test::RunBenchWords(KIV_BENCH_TOOL, bench, "fault add dut pd.ack never addr=2:2", &out), 0) << out;
  const std::vector<std::string> environment =
      kiv::test::ToolEnvironment({{"KIV_BENCH_DIR", bench}, {"KIV_TIME_SCALE", kScaleText}, {"KIV_COM_DIR", com}});

  // The first station, killed once its cycle polls pattern 2.
  {
    const kiv::test::Program program = kiv::test::Start(prog + "kiv_tool", work, environment);
    ASSERT_GT(program.pid, 0);
    Screen screen;
    std::thread reader = kiv::test::ReadLines(program, [&screen](const std::string& line) { screen.Line(line); });
    kiv::test::Type(program, "restart");
    const auto until = Clock::now() + kBound;
    bool polling = false;
    while (!polling && Clock::now() < until) {
      polling = MainLog(work, m.icName).find("Begin to Check Ft1 Pattern 2") != std::string::npos;
      if (!polling) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(program.pid, SIGKILL);
    int status = 0;
    kiv::test::WaitForExit(program, std::chrono::seconds(30), &status);
    kiv::test::ClosePipes(program, reader);
    ASSERT_TRUE(polling) << "the cycle never came to pattern 2\n" << MainLog(work, m.icName);
    ASSERT_TRUE(screen.passes.empty() && screen.fails.empty()) << "the cycle ended before the kill";
  }
  ASSERT_EQ(kiv::test::RunBenchWords(KIV_BENCH_TOOL, bench, "fault clear all", &out), 0) << out;
  std::string show;
  kiv::test::RunBenchWords(KIV_BENCH_TOOL, bench, "show", &show);
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);
  tmp.Write("prog/config.ini", Config(m));

  // The next station, on the chip as the kill left it, with the pattern
  // polls' usual time-out.
  const kiv::test::Program program = kiv::test::Start(prog + "kiv_tool", work, environment);
  ASSERT_GT(program.pid, 0);
  Screen screen;
  std::thread reader = kiv::test::ReadLines(program, [&screen](const std::string& line) { screen.Line(line); });
  kiv::test::Type(program, "restart");
  bool reached = false;
  {
    std::unique_lock<std::mutex> lock(screen.mutex);
    reached = screen.changed.wait_until(lock, Clock::now() + kBound,
                                        [&screen] { return !screen.passes.empty() || !screen.fails.empty(); });
  }
  kiv::test::Type(program, "quit");
  int status = 0;
  const bool exited = kiv::test::WaitForExit(program, std::chrono::seconds(30), &status);
  kiv::test::ClosePipes(program, reader);
  kiv::test::RunBenchWords(KIV_BENCH_TOOL, bench, "fixture stop --com 7", nullptr, {{"KIV_COM_DIR", com}});
  const std::string log = MainLog(work, m.icName);

  ASSERT_TRUE(reached) << "no verdict within " << kBound.count() << " s\n" << log;
  EXPECT_TRUE(screen.fails.empty()) << screen.fails.front() << "\nthe bench after the kill:\n" << show << log;
  EXPECT_EQ(screen.passes.size(), 1u);
  EXPECT_NE(log.find("=======1(th) test Pass, total pass 1, fail 0, pass rate 100.00======="), std::string::npos)
      << log;
  EXPECT_TRUE(exited) << "quit ends the program";
}

std::string RowName(const ::testing::TestParamInfo<Model>& info) { return info.param.icName; }

INSTANTIATE_TEST_SUITE_P(Models, PdOperatorRun, ::testing::ValuesIn(Rows(false)), RowName);
// One model's run under the sanitizers too: SelvikD, which calibrates and
// burns its chip over every path to the bench (fixture line, SMBus, efuse).
INSTANTIATE_TEST_SUITE_P(Sanitized, PdOperatorRun, ::testing::ValuesIn(Rows(true)), RowName);

}  // namespace
