// A soak of a production floor: FT2 stations of the PD families, each the
// real kiv_tool headless in a program directory of its own, with its own
// bench and its own fixture (kiv-fixture on a pseudo-terminal), beside the
// window programming its eight slots (window_soak.h). The fixture's button
// starts each cycle; before it, a driver clears the last cycle's faults and
// injects new ones from the station's table (the bench's fault table and
// its named faults), and now and then puts a chip of another kind on the
// fixture. The verdict swaps the chip (the efuse models get a fresh one).
// Every FT2 verdict is judged against the bench and the fixture's record:
//  - a PASS needs the fixture's pass verdict, no hit of a fault the flow has
//    no way around, the chip of the station's own kind and, for the
//    models that burn an efuse, the efuse of the chip the verdict took off
//    (`kiv-bench dump <pd> offefuse`) equal to the good chip's image;
//  - a FAIL needs the fixture's fail verdict and the cycle's fail line in
//    the main log with what failed;
//  - every cycle ends within a bound, every process quits with exit code 0
//    within a bound, and resident memory, threads and descriptors of every
//    process, sampled while it idles after a warm-up and at the end, stay
//    flat.
// The seed is printed; KIV_SOAK_SEED replays the driver's choices and
// KIV_FLOOR_CYCLES sets the cycles of each station (the window runs four
// times as many).
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/window_soak.h"
#include "model/fault_table.h"
#include "model/fixture_ops.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "support/bench_mapping.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/headless_window.h"
#include "support/program_copy.h"
#include "support/temp_dir.h"

namespace {

using kiv::soak::Describe;
using kiv::soak::EnvInt;
using kiv::soak::ExpectSound;
using kiv::soak::kCycleDivisor;
using kiv::soak::KeepLogOnFailure;
using kiv::soak::kSlowdown;
using kiv::soak::QuitWithin;
using kiv::soak::RunWindow;
using kiv::soak::SoakSeed;
using kiv::soak::Timing;
using kiv::soak::Usage;
using kiv::soak::UsageOf;
using kiv::soak::WindowOutcome;

constexpr double kScale = 0.2;
constexpr const char* kScaleText = "0.2";
constexpr int kDefaultStationCycles = 10;  // per station
constexpr int kWarmCycles = 2;

// A fault a station's driver may inject. A decisive one is injected for
// ever, and once it hit the cycle has no way to pass (each is a row of the
// family's fault tests); the others hit once or twice, where the flow may
// retry, and leave either verdict open.
struct Pick {
  const char* target;  // an element, or "*"
  const char* op;
  const char* mode;
  int value = 0;
  int addrLo = 0;
  int addrHi = -1;
  bool decisive = false;
  int maxSkip = 20;  // the calls that may pass first: fewer for an operation a cycle makes few of
};

// Every station's hub is "hub", its PD "dut", its billboard "bb".
const std::vector<Pick> kCommonPicks = {
    {.target = "hub", .op = "mailbox", .mode = "never", .decisive = true},
    {.target = "hub", .op = "QvHub_ReadMem", .mode = "value", .addrLo = 0xDF45, .addrHi = 0xDF45, .decisive = true},
    {.target = "*", .op = "fixture.answer", .mode = "value", .value = 1, .addrLo = 0x20, .addrHi = 0x20,
     .decisive = true},
    {.target = "hub", .op = "QvHub_ReadMem", .mode = "fail"},
    {.target = "hub", .op = "QvHub_WriteMem", .mode = "fail"},
    {.target = "hub", .op = "QvHub_SmbusReadMemory", .mode = "fail"},
    {.target = "hub", .op = "QvHub_SmbusWriteMemory", .mode = "fail"},
    {.target = "hub", .op = "QvHub_SmbusReadPhy", .mode = "fail"},
    {.target = "hub", .op = "QvHub_SmbusWritePhy", .mode = "fail"},
    {.target = "hub", .op = "QvHub_SmbusReadMemory", .mode = "never"},
    {.target = "*", .op = "fixture.answer", .mode = "never"},
    {.target = "*", .op = "fixture.answer", .mode = "late", .value = 300},
    {.target = "hub", .op = "QvHub_SmbusReadMemory", .mode = "late", .value = 200},
};

// The patterns and the PD message, the mux readers and the billboard.
const std::vector<Pick> kBillboardPicks = {
    {.target = "dut", .op = "pd.ack", .mode = "never", .addrLo = 1, .addrHi = 1, .decisive = true},
    {.target = "dut", .op = "pd.ack", .mode = "never", .addrLo = 4, .addrHi = 4, .decisive = true},
    {.target = "dut", .op = "pd.ack", .mode = "never", .addrLo = 8, .addrHi = 8, .decisive = true},
    {.target = "dut", .op = "pd.message", .mode = "never", .decisive = true},
    {.target = "hs_reader", .op = "reader.attach", .mode = "never", .decisive = true},
    {.target = "bb", .op = "billboard.attach", .mode = "never", .decisive = true},
    {.target = "bb", .op = "QvDummy_ReadMem", .mode = "fail"},
    {.target = "bb", .op = "QvDummy_WriteMem", .mode = "fail"},
    {.target = "bb", .op = "billboard.attach", .mode = "late", .value = 200},
};

const std::vector<Pick> kQuorinPicks = {
    {.target = "dut", .op = "pd.ack", .mode = "never", .addrLo = 15, .addrHi = 15, .decisive = true},
    {.target = "aux_reader", .op = "reader.attach", .mode = "never", .decisive = true},
    {.target = "bb", .op = "QvDummy_GetICStatus", .mode = "fail", .decisive = true},
};

const std::vector<Pick> kTarvoPicks = {
    {.target = "dut", .op = "pd.ack", .mode = "never", .addrLo = 15, .addrHi = 15, .decisive = true},
    {.target = "dut", .op = "start.pulse", .mode = "never", .decisive = true},
    {.target = "*", .op = "fixture.answer", .mode = "never", .addrLo = 7, .addrHi = 7, .decisive = true},
};

// SelvikE's patterns and PD messages over the SMBus, its Aux and U2 readers.
const std::vector<Pick> kSelvikEPicks = {
    {.target = "dut", .op = "pd.ack", .mode = "never", .addrLo = 1, .addrHi = 1, .decisive = true},
    {.target = "dut", .op = "pd.ack", .mode = "never", .addrLo = 4, .addrHi = 4, .decisive = true},
    {.target = "dut", .op = "pd.message", .mode = "never", .addrLo = 0, .addrHi = 1, .decisive = true},
    {.target = "aux_reader", .op = "reader.attach", .mode = "never", .decisive = true},
    {.target = "hs_reader", .op = "reader.attach", .mode = "never", .decisive = true},
};

// The efuse programme over the SMBus. A byte changed on its way into the
// efuse is caught where the programme reads its image back (addresses 0 and
// 28) and where it reads back the test-result mark it writes last and alone
// (address 2): a mark burned other than written fails the cycle.
const std::vector<Pick> kEfusePicks = {
    {.target = "*", .op = "QvHub_SmbusWriteEfuse", .mode = "fail", .decisive = true},
    {.target = "*", .op = "QvHub_SmbusReadEfuse", .mode = "fail", .decisive = true},
    {.target = "*", .op = "QvHub_SmbusGetICStatus2", .mode = "fail", .decisive = true},
    {.target = "*", .op = "QvHub_SmbusWriteEfuse", .mode = "value", .value = 0x5A, .addrLo = 0, .addrHi = 0,
     .maxSkip = 0},
    {.target = "*", .op = "QvHub_SmbusWriteEfuse", .mode = "value", .value = -1, .addrLo = 3, .addrHi = 0xFF,
     .maxSkip = 0},
    {.target = "*", .op = "QvHub_SmbusWriteEfuse", .mode = "value", .value = -1, .addrLo = 2, .addrHi = 2,
     .decisive = true, .maxSkip = 0},
    {.target = "*", .op = "QvHub_SmbusReadEfuse", .mode = "value", .value = -1, .maxSkip = 2},
    {.target = "*", .op = "QvHub_SmbusWriteEfuse", .mode = "fail", .maxSkip = 1},
};

std::vector<Pick> Join(std::initializer_list<const std::vector<Pick>*> tables) {
  std::vector<Pick> all;
  for (const std::vector<Pick>* t : tables) all.insert(all.end(), t->begin(), t->end());
  return all;
}

// The items every station runs (as the operator runs of the models do), and
// no same-error stop: a soak repeats errors on purpose.
std::string Config(const std::string& icName, const std::string& version, int slave, const std::string& extra) {
  return "[KIV Config]\r\nView Num=1\r\n[RS232 Config]\r\nEnable RS232=1\r\nCOM Port=7\r\n[KIV FT2]\r\nFT2=1\r\n"
         "Test Number=1\r\nIC Name=" + icName + "\r\nIC Package=" + icName + "\r\nIC Version=" + version +
         "\r\nIC Pid=" + icName + "\r\nSlave Addr=" + std::to_string(slave) +
         "\r\nCheck FT1=1\r\nPDmessageTest=1\r\nCheck IC Info=1\r\n"
         "Check MCM Flash ID=1\r\nMCM Flash VID=194\r\nCheck 10G MUX=1\r\nCheck AUX MUX=1\r\n"
         "Check HighSpeed MUX=1\r\nCheck CC Logic=1\r\nCheck HPD=1\r\nDump ADC=1\r\nOperation Current Test=1\r\n"
         "PD Idle Current Test=1\r\nPolling MUX Timeout=3000\r\nSame Error Repeat Count in succession=100000\r\n"
         "Log Level=3\r\n" + extra;
}

// What makes a chip of another kind for the model's IC-info check: the
// package (status byte 7), or for a model that does not look at it, the
// silicon version (byte 2).
enum class OtherChip { kPackage, kVersion };

struct Model {
  const char* icName;
  const char* preset;
  const char* version;
  int slave;
  std::string extra;                 // further config lines
  std::vector<Pick> picks;
  const char* goldenEfuse = nullptr;  // under tests/ft2_families: the image a good chip is burned with
  OtherChip otherChip = OtherChip::kPackage;
};

std::vector<Model> Models() {
  return {
      {.icName = "TarvoA", .preset = "tarvo", .version = "a", .slave = 0xD4,
       .extra = "Check FT1 Pattern Mode=FFFF\r\nMCM Flash PID=21\r\nPower Test Cnt=1\r\nPower Test Delay=100\r\n"
                "Power Test Wait BB=1500\r\nPolling Start=1\r\nCC Detail Test=1\r\n",
       .picks = Join({&kCommonPicks, &kBillboardPicks, &kTarvoPicks})},
      {.icName = "QuorinA", .preset = "quorin", .version = "a", .slave = 0xD4,
       .extra = "Check FT1 Pattern Mode=FFFF\r\nMCM Flash PID=21\r\n",
       .picks = Join({&kCommonPicks, &kBillboardPicks, &kQuorinPicks})},
      {.icName = "SelvikA", .preset = "selvik", .version = "a", .slave = 0xAC,
       .extra = "Check FT1 Pattern Mode=FFFF\r\nMCM Flash PID=21\r\n",
       .picks = Join({&kCommonPicks, &kBillboardPicks})},
      {.icName = "SelvikE", .preset = "selvik_e", .version = "b", .slave = 0xA4,
       .extra = "Check FT1 Pattern Mode=FFFF\r\nMCM Flash PID=21\r\nIC Vid=2f7d\r\nCheck EFUSE=1\r\n"
                "Check U2 MUX=1\r\n",
       .picks = Join({&kCommonPicks, &kSelvikEPicks}),
       .otherChip = OtherChip::kVersion},
      {.icName = "QuorinB", .preset = "quorin_b", .version = "a", .slave = 0xC4,
       .extra = "Check FT1 Pattern Mode=FFFF\r\nMCM Flash PID=21\r\n",
       .picks = Join({&kCommonPicks, &kEfusePicks}),
       .goldenEfuse = "quorin/golden/quorin_b.efuse"},
      {.icName = "SelvikD", .preset = "selvik_d", .version = "b", .slave = 0xB0,
       .extra = "Check FT1 Pattern Mode=800C\r\nMCM Flash PID=0\r\n",
       .picks = Join({&kCommonPicks, &kEfusePicks}),
       .goldenEfuse = "selvik/golden/selvik_d.efuse"},
  };
}

// ---- one station's stdout ------------------------------------------------------

class StationScreen {
 public:
  void Line(const std::string& raw) {
    static const std::regex verdict(R"((\d+)\(th\) FT2 Test (Pass|Fail))");
    std::string text = raw;
    if (text.rfind("[slot ", 0) == 0 && text.find("] ") != std::string::npos) text = text.substr(text.find("] ") + 2);
    std::lock_guard<std::mutex> g(m_lock);
    m_log += text + "\n";
    std::smatch m;
    if (std::regex_search(text, m, verdict)) {
      m_verdicts.push_back(m[2].str() == "Pass");
      m_notSent.push_back(m_notSentSinceVerdict);
      m_notSentSinceVerdict = false;
      m_waitsSinceVerdict = 0;
    }
    if (text.rfind("Fixture verdict not sent", 0) == 0) m_notSentSinceVerdict = true;
    if (text.rfind("Wait FT2 Ready", 0) == 0) ++m_waitsSinceVerdict;
    if (text.rfind("FT2 Ready", 0) == 0) ++m_starts;
    if (text.rfind("Mp Stoped,Click Restart to Begin", 0) == 0) m_stopped = true;
  }
  // The program has started its slots, stopped, as it starts.
  bool Stopped() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_stopped;
  }
  int Starts() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_starts;
  }
  int Verdicts() {
    std::lock_guard<std::mutex> g(m_lock);
    return static_cast<int>(m_verdicts.size());
  }
  bool Passed(int index) {
    std::lock_guard<std::mutex> g(m_lock);
    return m_verdicts.at(static_cast<std::size_t>(index));
  }
  // The program told the operator that this verdict did not reach the board.
  bool NotSent(int index) {
    std::lock_guard<std::mutex> g(m_lock);
    return m_notSent.at(static_cast<std::size_t>(index));
  }
  // Waiting for the button again after the latest verdict (or from the start).
  bool Waiting() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_waitsSinceVerdict > 0;
  }
  std::string Log() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_log;
  }

 private:
  std::mutex m_lock;
  std::vector<bool> m_verdicts;
  std::vector<bool> m_notSent;  // of each verdict
  bool m_notSentSinceVerdict = false;
  int m_waitsSinceVerdict = 0;
  int m_starts = 0;  // cycles the button started
  bool m_stopped = false;
  std::string m_log;
};

// ---- one station -------------------------------------------------------------

struct StationFigures {
  int cycles = 0;
  int passes = 0;
  int fails = 0;
  int correctFails = 0;  // fail verdict on the fixture and the fail line in the log
  int unheardFails = 0;  // of those, the verdict lost with the board's answers
  int unheardPasses = 0;  // passes the board never heard: no bin, the chip stays on
  int falsePasses = 0;
  int badFails = 0;      // a fail the fixture or the log does not show as one
  int hangs = 0;
  int cleanFails = 0;    // cycles with no fault and a good chip that failed
  int cleanFailsAfterUnheard = 0;  // of those, right after a verdict the board never heard (no swap)
  int decisiveHits = 0;  // cycles with a decisive fault hit
  int faultsHit = 0;     // faults injected that hit, of any kind
  int otherChips = 0;    // chips the IC-info check must refuse
  int efuseChecked = 0;
  std::map<std::string, int> failTexts;
  std::map<int, int> errorTypes;  // of the fails
  Usage warmed, atEnd;
  bool exited = false;
  int status = 0;
  double quitSeconds = 0;
  double longestCycle = 0;
};

class Station {
 public:
  Station(const Model& model, const std::string& root, unsigned long long seed)
      : m_model(model), m_root(root), m_rng(seed) {}

  // Runs the station through cycles cycles; its figures then hold.
  void Run(int cycles) {
    const std::string prog = m_root + "prog/";
    m_work = m_root + "work/";
    m_bench = m_root + "bench";
    const std::string com = m_root + "com";
    std::filesystem::create_directories(m_work);
    std::filesystem::create_directories(com);
    kiv::test::CopyProgramDir(KIV_PROGRAM_DIR, prog);
    std::ofstream(prog + "config.ini") << Config(m_model.icName, m_model.version, m_model.slave, m_model.extra);
    const std::map<std::string, std::string> env = {
        {"KIV_BENCH_DIR", m_bench}, {"KIV_COM_DIR", com}, {"KIV_TIME_SCALE", kScaleText}};
    std::string error;
    ASSERT_TRUE(kiv::test::InitBenchDirectory(m_model.preset, m_bench, &error)) << error;
    // The operator's button starts each cycle.
    ASSERT_TRUE(kiv::test::WithBench(m_bench, &error, [this](kivbench::Session& s) {
      s.H().fixtures[kivbench::FirstFixture(s)].readyMode = static_cast<std::uint8_t>(kivbench::ReadyMode::kButton);
      m_dut = s.FindElement("dut");
      m_identity = Identity(s);
    })) << error;
    const kiv::test::ToolResult fixture =
        kiv::test::RunTool(KIV_BENCH_TOOL, {"--bench", m_bench, "fixture", "start", "--com", "7"}, env);
    ASSERT_EQ(fixture.exitCode, 0) << fixture.out << fixture.err;
    if (m_model.goldenEfuse != nullptr) {
      const std::string golden =
          kiv::ReadWholeFile(KIV_TEST_SOURCE_DIR + "/ft2_families/" + m_model.goldenEfuse).value_or("");
      // Written as hex bytes.
      std::istringstream text(golden);
      unsigned byte = 0;
      while (text >> std::hex >> byte) m_golden.push_back(static_cast<BYTE>(byte));
      ASSERT_FALSE(m_golden.empty()) << m_model.goldenEfuse;
    }

    const kiv::test::Program program =
        kiv::test::Start(prog + "kiv_tool", m_work, kiv::test::ToolEnvironment(env));
    ASSERT_GT(program.pid, 0);
    std::thread reader = kiv::test::ReadLines(program, [this](const std::string& line) { m_screen.Line(line); });
    // Restart as the operator does, once the slots stand stopped: a restart
    // typed sooner lets the slots of the start begin a cycle that it ends.
    EXPECT_TRUE(WaitScreen([this] { return m_screen.Stopped(); },
                           std::chrono::milliseconds(static_cast<long>(30000 * kScale * kSlowdown))))
        << "the station never showed its slots stopped";
    kiv::test::Type(program, "restart");
    for (int n = 0; n < cycles && m_fig.hangs == 0; ++n) {
      if (!Cycle(n)) break;
      if (n + 1 == std::min(kWarmCycles, cycles)) m_fig.warmed = UsageOf(program.pid);
    }
    m_fig.atEnd = UsageOf(program.pid);
    m_fig.exited = QuitWithin(program, reader, std::chrono::milliseconds(static_cast<long>(30000 * kScale)),
                              &m_fig.status, &m_fig.quitSeconds);
    kiv::test::RunTool(KIV_BENCH_TOOL, {"--bench", m_bench, "fixture", "stop", "--com", "7"}, env);
  }

  const StationFigures& figures() const { return m_fig; }
  const Model& model() const { return m_model; }
  std::string Log() { return m_screen.Log(); }

 private:
  struct Injected {
    Pick pick;
    int slot = -1;
    unsigned hits = 0;
    int count = 0;
    unsigned skip = 0;
  };

  struct Record {
    std::uint32_t passVerdicts = 0;
    std::uint32_t failVerdicts = 0;
    std::uint8_t lastVerdict = 0;
    std::uint32_t chipsOff = 0;
  };

  template <class T>
  T Draw(T lo, T hi) {
    return std::uniform_int_distribution<T>(lo, hi)(m_rng);
  }

  void OnBench(const std::function<void(kivbench::Session&)>& f) {
    std::string error;
    EXPECT_TRUE(kiv::test::WithBench(m_bench, &error, f)) << error;
  }

  // The status byte that tells the model's chip from another.
  std::uint8_t& Identity(kivbench::Session& s) {
    kivbench::PdState& pd = s.E(m_dut).pd;
    return m_model.otherChip == OtherChip::kPackage ? pd.package : pd.silicon;
  }

  Record Fixture() {
    Record r;
    OnBench([&](kivbench::Session& s) {
      const kivbench::FixtureState& f = s.H().fixtures[kivbench::FirstFixture(s)];
      r = {.passVerdicts = f.passVerdicts, .failVerdicts = f.failVerdicts, .lastVerdict = f.lastVerdict,
           .chipsOff = s.E(m_dut).pd.chipsOff};
    });
    return r;
  }

  // Waits for the program to wait for the button; false after bound.
  bool WaitIdle(std::chrono::milliseconds bound) {
    return WaitScreen([this] { return m_screen.Waiting(); }, bound);
  }

  // Waits until the screen shows what shown() looks for; false after bound.
  static bool WaitScreen(const std::function<bool()>& shown, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!shown()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // One cycle: faults and chip, the button, the verdict, the judgement.
  // False on a hang.
  bool Cycle(int n) {
    const std::string what = std::string(m_model.icName) + " cycle " + std::to_string(n + 1);
    // The longest a cycle may take: a good one takes 12 to 18 s of the
    // program's clock; each fault that never answers adds a transfer
    // time-out (5 s) or a poll's time-out (3 s) per hit.
    const auto bound = std::chrono::milliseconds(static_cast<long>(150000 * kScale * kSlowdown));
    if (!WaitIdle(bound)) {
      ++m_fig.hangs;
      ADD_FAILURE() << what << ": the station never waits for its button";
      return false;
    }
    // The chip: now and then one of another kind. The first cycle is clean,
    // a good chip and no fault: a station of ten random cycles may otherwise
    // draw none that can pass, and each station must show a pass.
    const bool clean = n == 0;
    const bool otherChip = Draw(0, 9) == 0 && !clean;
    std::vector<Injected> faults;
    const int draw = Draw(0, 99);
    const int count = clean ? 0 : draw < 35 ? 0 : draw < 85 ? 1 : 2;
    for (int i = 0; i < count; ++i) {
      Injected f;
      f.pick = m_model.picks[Draw<std::size_t>(0, m_model.picks.size() - 1)];
      f.count = f.pick.decisive ? -1 : Draw(1, 2);
      f.skip = f.pick.decisive ? 0 : static_cast<unsigned>(Draw(0, f.pick.maxSkip));
      faults.push_back(f);
    }
    const Record before = Fixture();
    OnBench([&](kivbench::Session& s) {
      Identity(s) = otherChip ? static_cast<std::uint8_t>(~m_identity) : m_identity;
      for (Injected& f : faults) {
        kivbench::FaultRecipe recipe;
        recipe.element = std::string(f.pick.target) == "*" ? -1 : s.FindElement(f.pick.target);
        recipe.op = f.pick.op;
        EXPECT_TRUE(kivbench::FaultModeNamed(f.pick.mode, &recipe.mode)) << f.pick.mode;
        recipe.value = f.pick.value;
        recipe.addrLo = f.pick.addrLo;
        recipe.addrHi = f.pick.addrHi;
        recipe.skip = f.skip;
        recipe.count = f.count;
        std::string error;
        EXPECT_TRUE(s.AddFault(recipe, &error, &f.slot)) << error;
      }
      kivbench::PressReadyButton(s.H().fixtures[kivbench::FirstFixture(s)]);
    });
    const int verdictsBefore = m_screen.Verdicts();
    const int startsBefore = m_screen.Starts();
    const auto pressed = std::chrono::steady_clock::now();
    // The button is let go once the cycle began: a verdict the board does
    // not hear must not start the next cycle.
    bool released = false;
    bool ended = false;
    while (std::chrono::steady_clock::now() - pressed < bound) {
      if (!released && m_screen.Starts() > startsBefore) {
        OnBench([](kivbench::Session& s) { s.H().fixtures[kivbench::FirstFixture(s)].buttonPressed = 0; });
        released = true;
      }
      if (m_screen.Verdicts() > verdictsBefore && m_screen.Waiting()) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    m_fig.longestCycle = std::max(m_fig.longestCycle, seconds);
    std::string faultText;
    bool decisive = false;
    bool answerLost = false;  // a query of the board went unanswered (or too late)
    OnBench([&](kivbench::Session& s) {
      for (Injected& f : faults) {
        f.hits = s.H().faults[f.slot].hits;
        s.H().faults[f.slot] = kivbench::Fault{};
        decisive = decisive || (f.pick.decisive && f.hits > 0);
        if (f.hits > 0) ++m_fig.faultsHit;
        answerLost = answerLost || (std::string(f.pick.op) == "fixture.answer" && f.hits > 0 &&
                                    (std::string(f.pick.mode) == "never" || std::string(f.pick.mode) == "late"));
        faultText += std::string(" ") + f.pick.target + " " + f.pick.op + " " + f.pick.mode +
                     " value=" + std::to_string(f.pick.value) + " addr=" + std::to_string(f.pick.addrLo) +
                     " skip=" + std::to_string(f.skip) + " count=" + std::to_string(f.count) +
                     " hits=" + std::to_string(f.hits) + ";";
      }
      Identity(s) = m_identity;
    });
    ++m_fig.cycles;
    if (otherChip) ++m_fig.otherChips;
    if (decisive) ++m_fig.decisiveHits;
    if (!ended) {
      ++m_fig.hangs;
      ADD_FAILURE() << what << ": no verdict within " << bound.count() << " ms;" << faultText;
      return false;
    }
    const Record after = Fixture();
    const bool passed = m_screen.Passed(verdictsBefore);
    // A verdict whose handshake lost the board's answer is sent to no bin:
    // the board records neither verdict, the chip stays on, and the program
    // says so. Only a lost answer excuses it.
    const bool unheard = answerLost && m_screen.NotSent(verdictsBefore) && after.passVerdicts == before.passVerdicts &&
                         after.failVerdicts == before.failVerdicts && after.chipsOff == before.chipsOff;
    const std::string log = MainLog();
    const std::smatch failLine = FailLine(log, n + 1);
    if (passed) {
      ++m_fig.passes;
      std::string why;
      const bool heard = after.passVerdicts == before.passVerdicts + 1 && after.lastVerdict == 0x06;
      if (!heard && !unheard) why += " the fixture holds no pass verdict;";
      if (unheard) ++m_fig.unheardPasses;
      if (decisive) why += " a fault it cannot pass hit;";
      if (otherChip) why += " the chip is of another kind;";
      if (!m_golden.empty() && !unheard) {
        ++m_fig.efuseChecked;
        const std::vector<BYTE> efuse = EfuseOff(after.chipsOff, before.chipsOff);
        if (efuse.size() < m_golden.size() || !std::equal(m_golden.begin(), m_golden.end(), efuse.begin()))
          why += " the efuse of the chip taken off is not the good chip's image;";
      }
      if (!why.empty()) {
        ++m_fig.falsePasses;
        ADD_FAILURE() << what << ": PASS, but" << why << faultText;
      }
    } else {
      ++m_fig.fails;
      const bool recorded = after.failVerdicts == before.failVerdicts + 1 && after.lastVerdict == 0x02;
      const bool said = !failLine.empty();
      if (after.passVerdicts == before.passVerdicts && (recorded || unheard) && said) {
        ++m_fig.correctFails;
        if (!recorded) ++m_fig.unheardFails;
        ++m_fig.failTexts[failLine[1].str()];
        ++m_fig.errorTypes[ErrorType(log, n + 1)];
      } else {
        ++m_fig.badFails;
        ADD_FAILURE() << what << ": FAIL, but" << (recorded ? "" : " the fixture holds no fail verdict;")
                      << (after.passVerdicts == before.passVerdicts ? "" : " the fixture holds a pass verdict;")
                      << (said ? "" : " the main log names no failure;") << faultText;
      }
      if (faults.empty() && !otherChip) {
        ++m_fig.cleanFails;
        if (m_lastUnheard) ++m_fig.cleanFailsAfterUnheard;
        std::cout << what << ": a clean cycle failed: " << (said ? failLine[1].str() : "?")
                  << (m_lastUnheard ? " (the chip of a verdict the board never heard, not swapped)" : "") << std::endl;
      }
    }
    m_lastUnheard = after.chipsOff == before.chipsOff;
    return true;
  }

  // The main log of the station's model.
  std::string MainLog() {
    for (const auto& entry : std::filesystem::directory_iterator(m_work)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(std::string(m_model.icName) + "_LOG"))
        return kiv::ReadWholeFile(entry.path().string()).value_or("");
    }
    return {};
  }

  // The error type the statistics of the n-th cycle name; -1 when none.
  static int ErrorType(const std::string& log, int n) {
    static const std::regex line(R"(Current Error Type  (\d+), and repeat time)");
    int seen = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
      if (++seen == n) return std::stoi((*it)[1].str());
    }
    return -1;
  }

  static std::smatch FailLine(const std::string& log, int n) {
    std::smatch m;
    const std::regex line(std::to_string(n) + R"(\(th\) test fail: ([^\r\n]+))");
    std::regex_search(log, m, line);
    return m;
  }

  // What `kiv-bench dump dut offefuse` writes of the chip the verdict took
  // off; empty when no chip was taken off since the last cycle.
  std::vector<BYTE> EfuseOff(std::uint32_t chipsOff, std::uint32_t chipsOffBefore) {
    if (chipsOff != chipsOffBefore + 1) return {};
    const std::string file = m_root + "off.bin";
    const kiv::test::ToolResult r =
        kiv::test::RunTool(KIV_BENCH_TOOL, {"--bench", m_bench, "dump", "dut", "offefuse", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string bytes = kiv::ReadWholeFile(file).value_or("");
    return std::vector<BYTE>(bytes.begin(), bytes.end());
  }

  const Model m_model;
  const std::string m_root;
  std::mt19937_64 m_rng;
  std::string m_work;
  std::string m_bench;
  int m_dut = -1;
  std::uint8_t m_identity = 0;  // the good chip's byte of Identity
  std::vector<BYTE> m_golden;
  StationScreen m_screen;
  StationFigures m_fig;
  bool m_lastUnheard = false;  // the last cycle's verdict never reached the board: its chip is still on
};

std::string FailTexts(const StationFigures& f) {
  std::string out;
  for (const auto& [text, n] : f.failTexts) out += (out.empty() ? "" : "; ") + std::to_string(n) + "x " + text;
  out += "; error types";
  for (const auto& [type, n] : f.errorTypes) out += " " + std::to_string(type) + ":" + std::to_string(n);
  return out;
}

TEST(FloorSoak, PdStationsBesideTheWindowPassOnlyWhatTheBenchHolds) {
  if (kCycleDivisor != 1) GTEST_SKIP() << "the floor soak runs in the default build";
  const unsigned long long seed = SoakSeed();
  const int cycles = std::max(kWarmCycles + 1, EnvInt("KIV_FLOOR_CYCLES", kDefaultStationCycles));
  std::cout << "KIV_SOAK_SEED=" << seed << " KIV_FLOOR_CYCLES=" << cycles << std::endl;
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  const Timing timing{.scale = kScale};
  kiv::clock::UseReal(kScale);
  const auto start = std::chrono::steady_clock::now();
  kiv::test::TempDir tmp;

  // Each station and the window draw from a seed of their own, made from the
  // one printed.
  std::seed_seq seeds{seed};
  std::vector<std::uint32_t> own(Models().size() + 1);
  seeds.generate(own.begin(), own.end());
  std::vector<std::unique_ptr<Station>> stations;
  for (std::size_t i = 0; i < Models().size(); ++i) {
    const Model m = Models()[i];
    stations.push_back(std::make_unique<Station>(m, tmp.path() + m.icName + "/", own[i]));
  }
  WindowOutcome window;
  std::vector<std::thread> threads;
  threads.emplace_back([&] { window = RunWindow(tmp.path() + "window/", 4 * cycles, own.back(), timing); });
  for (auto& s : stations) threads.emplace_back([&s, cycles] { s->Run(cycles); });
  for (std::thread& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  int passes = 0, correctFails = 0, falsePasses = 0, hangs = 0, total = 0;
  for (auto& s : stations) {
    const StationFigures& f = s->figures();
    std::cout << s->model().icName << " station: " << f.cycles << " cycles, " << f.passes << " pass, "
              << f.correctFails << " correct fails of " << f.fails << " (" << f.unheardFails
              << " unheard by the board; " << FailTexts(f) << "), "
              << f.unheardPasses << " passes unheard by the board, "
              << f.faultsHit << " faults hit, " << f.decisiveHits << " cycles with a decisive one, " << f.otherChips << " chips of another kind, "
              << f.efuseChecked << " efuse images checked, " << f.cleanFails << " clean cycles failed (" << f.cleanFailsAfterUnheard
              << " on the chip of an unheard verdict); false passes "
              << f.falsePasses << ", hangs " << f.hangs << "; longest cycle " << f.longestCycle
              << " s; after warm-up " << Describe(f.warmed) << ", at the end " << Describe(f.atEnd) << "; quit in "
              << f.quitSeconds << " s" << std::endl;
    passes += f.passes;
    correctFails += f.correctFails;
    falsePasses += f.falsePasses;
    hangs += f.hangs;
    total += f.cycles;
    SCOPED_TRACE(s->model().icName);
    EXPECT_EQ(f.cycles, cycles);
    EXPECT_EQ(f.falsePasses, 0);
    EXPECT_EQ(f.badFails, 0);
    EXPECT_EQ(f.hangs, 0);
    EXPECT_TRUE(f.exited) << "quit did not close the station";
    EXPECT_TRUE(WIFEXITED(f.status) && WEXITSTATUS(f.status) == 0) << "status " << f.status;
    EXPECT_GT(f.passes, 0);
    EXPECT_EQ(f.atEnd.threads, f.warmed.threads);
    EXPECT_EQ(f.atEnd.fds, f.warmed.fds);
    EXPECT_LE(f.atEnd.rssKb - f.warmed.rssKb, 2048) << Describe(f.warmed) << " -> " << Describe(f.atEnd);
    KeepLogOnFailure(std::string("kiv_floor_") + s->model().icName, seed, s->Log());
  }
  std::cout << "floor: seed " << seed << ", " << stations.size() << " stations: " << total << " cycles, " << passes
            << " pass, " << correctFails << " correct fails, false passes " << falsePasses << ", hangs " << hangs
            << "; window: " << Describe(window) << "; " << seconds << " s" << std::endl;
  ExpectSound(window, timing.QuitBound());
  KeepLogOnFailure("kiv_floor_window", seed, window.log);
}

}  // namespace
