// The real kiv_tool killed with SIGKILL at random points of runs that save
// config.ini: command-line programming runs (each takes a serial number,
// stores it and writes it into the hub), runs of the window's slots over eight
// hubs at once (closed by SIGTERM, which writes the settings back) and runs
// that only write the settings back. After
// every kill config.ini must still be the operator's file whole, with at most
// the serial number advanced, and no number the bench holds in a device may
// turn up in another device or lie above the number config.ini keeps.
//
// A kill lands either at a random time of the run (drawn on the program's
// scaled clock) or a random few microseconds after a save created its
// temporary file, so that many kills hit the save itself. The seed is
// printed; KIV_KILL_SEED replays a run, KIV_KILL_RUNS changes how many.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "config/ini_file.h"
#include "helpers/console_io.h"
#include "platform/files.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/image_fields.h"
#include "support/program_copy.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kKillTimeScale = 0.1;
constexpr const char* kKillTimeScaleText = "0.1";
constexpr int kWorkers = 4;
constexpr int kHubs = 8;  // the "eight" preset
constexpr const char* kSerialKey = "FLASH Serial Number1";
constexpr const char* kPrefix = "KL";
constexpr auto kKillRunLimit = std::chrono::seconds(60);

int EnvInt(const char* name, int def) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : def;
}

// KIV_KILL_SEED, or a fresh seed.
unsigned long long KillSeed() {
  const char* text = std::getenv("KIV_KILL_SEED");
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : std::random_device{}();
}

// The number of a serial "KL<digits>", or -1 for anything else.
long SerialNumber(const std::string& serial) {
  if (serial.rfind(kPrefix, 0) != 0 || serial.size() <= 2) return -1;
  long n = 0;
  for (size_t i = 2; i < serial.size(); ++i) {
    if (serial[i] < '0' || serial[i] > '9') return -1;
    n = n * 10 + (serial[i] - '0');
  }
  return n;
}

// The temporary of a save of config.ini (or of config.ini.bak).
bool IsSaveTemporary(const std::string& name) {
  return name.rfind("config.ini.tmp", 0) == 0 || name.rfind("config.ini.bak.tmp", 0) == 0;
}

std::set<std::string> TemporariesOf(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (IsSaveTemporary(name)) out.insert(name);
  }
  return out;
}

// True when after holds a temporary that before did not: the kill cut a save.
bool NewTemporary(const std::set<std::string>& before, const std::set<std::string>& after) {
  for (const std::string& name : after) {
    if (before.count(name) == 0) return true;
  }
  return false;
}

// What the kills hit, over all workers.
struct Tally {
  std::atomic<int> runs{0};
  std::atomic<int> killed{0};
  std::atomic<int> inSave{0};          // a temporary of config.ini was left behind
  std::atomic<int> reservedOnly{0};    // number stored, hub not yet written
  std::atomic<int> afterDeviceWrite{0};  // hub written, run not ended
  std::atomic<int> corrupted{0};
  std::atomic<int> reused{0};
};

// How a run ended.
struct Outcome {
  bool killed = false;
  int exitCode = -1;
};

enum class KillAt { kNever, kTime, kSave };

// When a run is killed: at a real delay after its start, or a delay after
// the n-th temporary of config.ini appeared; and, for the window, when it is
// asked to close (SIGTERM once its log holds a line so many times).
struct KillPlan {
  KillAt at = KillAt::kNever;
  std::chrono::microseconds delay{0};
  int nthSave = 1;
  std::string closeWhenLogHas;
  int closeCount = 0;
};

int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// One run of the program, stdin from stdinPath, stdout and stderr in logPath.
Outcome RunAndKill(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const std::string& cwd, const std::string& progDir,
                   const std::string& stdinPath, const std::string& logPath, const KillPlan& plan) {
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, progDir.c_str(), IN_CREATE) < 0) {
    ADD_FAILURE() << "inotify on " << progDir;
    if (watch >= 0) ::close(watch);
    return {};
  }
  std::vector<std::string> envText = kiv::test::ToolEnvironment(env);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText = {program};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  const auto start = Clock::now();
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ::close(watch);
    ADD_FAILURE() << "cannot start " << program;
    return {};
  }

  Outcome outcome;
  int status = 0;
  int saves = 0;
  bool closing = plan.closeWhenLogHas.empty();
  auto killAt = plan.at == KillAt::kTime ? start + plan.delay : Clock::time_point::max();
  const auto limit = start + kKillRunLimit;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    const auto now = Clock::now();
    if (now >= killAt || now >= limit) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      outcome.killed = now < limit;
      if (now >= limit) ADD_FAILURE() << "kiv_tool did not end: " << logPath;
      break;
    }
    if (!closing && Occurrences(kiv::ReadWholeFile(logPath).value_or(""), plan.closeWhenLogHas) >= plan.closeCount) {
      ::kill(pid, SIGTERM);
      closing = true;
    }
    if (plan.at == KillAt::kSave && killAt == Clock::time_point::max()) {
      alignas(inotify_event) char buf[4096];
      const ssize_t n = ::read(watch, buf, sizeof buf);
      for (ssize_t p = 0; p < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + p);
        if (e->len > 0 && IsSaveTemporary(e->name) && ++saves == plan.nthSave) {
          killAt = Clock::now() + plan.delay;
        }
        p += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
      if (killAt == Clock::time_point::max()) {
        pollfd fd = {watch, POLLIN, 0};
        ::poll(&fd, 1, 1);
      }
    } else if (killAt - now > std::chrono::milliseconds(2)) {
      pollfd fd = {watch, 0, 0};  // a short nap while the child runs
      ::poll(&fd, 1, 1);
    }
  }
  ::close(watch);
  if (!outcome.killed && WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  return outcome;
}

// One directory set of its own: program copy, working directory and bench,
// with its own range of serial numbers.
class Worker {
 public:
  Worker(int index, long firstSerial) : m_index(index), m_firstSerial(firstSerial) {
    m_prog = m_tmp.path() + "prog/";
    m_work = m_tmp.path() + "work/";
    m_bench = m_tmp.path() + "bench";
    fs::create_directories(m_prog);
    fs::create_directories(m_work);
    kiv::test::CopyProgramDir(KIV_PROGRAM_DIR, m_prog);
  }

  // The operator's settings, and the file the program makes of them; how
  // long each kind of run takes, for the range of timed kills.
  void Prepare(std::set<long>& used) {
    InitBench();
    m_fw = m_tmp.File("fw.bin");
    const kiv::test::ToolResult made = kiv::test::RunTool(
        KIV_BENCH_TOOL, {"--bench", m_bench, "mkimage", "firmware", m_fw, "version=0x0150", "serial=ZZ0001"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    m_tmp.Write("restart.txt", "restart\n");
    // The window's slots program every hub they find with the same image.
    const std::string operatorText = "[KIV Config]\nFF SNMode1=1\nFLASH Serial Number1=" + Serial(m_firstSerial) +
                                     "\nView Num=8\nUpdate FW=1\nFlash Or Efuse Level0=1\nFW Path Level0=" + m_fw +
                                     "\nWait Hub Remove Time=1234\nErase Time Out=4321\n"
                                     "[RS232 Config]\nBaudrate=57600\n";
    std::string error;
    ASSERT_TRUE(kiv::WriteFileInPlace(m_prog + "config.ini", kiv::TextModeEncode(operatorText), &error)) << error;
    m_span[kSettings] = Timed(kSettings);
    ASSERT_EQ(m_lastExit, 0) << Log();
    m_baseline = kiv::ReadWholeFile(m_prog + "config.ini").value_or("");
    CIniFile doc;
    doc.Parse(m_baseline);
    for (const auto& [section, key, value] :
         {std::tuple{"KIV Config", "FF SNMode1", "1"}, {"KIV Config", "View Num", "8"},
          {"KIV Config", "FW Path Level0", m_fw.c_str()}, {"KIV Config", "Wait Hub Remove Time", "1234"},
          {"KIV Config", "Erase Time Out", "4321"}, {"RS232 Config", "Baudrate", "57600"}}) {
      ASSERT_EQ(doc.GetString(section, key, "<missing>"), value) << m_baseline;
    }
    m_fileSerial = m_firstSerial;

    m_span[kProgram] = Timed(kProgram, 1);
    ASSERT_EQ(m_lastExit, 0) << Log();
    ASSERT_TRUE(CheckConfigIni(nullptr));
    std::vector<long> written = CollectDeviceSerials({1});
    ASSERT_EQ(written, std::vector<long>{m_firstSerial + 1});
    used.insert(written.begin(), written.end());
    InitBench();

    m_span[kWindow] = Timed(kWindow);
    ASSERT_EQ(m_lastExit, 0) << Log();
    ASSERT_TRUE(CheckConfigIni(nullptr));
    written = CollectDeviceSerials(AllHubs());
    ASSERT_EQ(written.size(), static_cast<size_t>(kHubs)) << Log();
    for (long n : written) ASSERT_TRUE(used.insert(n).second) << Serial(n);
    ASSERT_EQ(m_fileSerial, m_firstSerial + 1 + kHubs);
    InitBench();
  }

  // One run: its kind, hub and kill point drawn from rng.
  void RandomRun(std::mt19937_64& rng, Tally& tally, std::set<long>& used, std::mutex& usedLock, int run) {
    const int draw = std::uniform_int_distribution<int>(0, 19)(rng);
    const Kind kind = draw < 12 ? kProgram : draw < 15 ? kSettings : kWindow;
    const int hub = std::uniform_int_distribution<int>(1, kHubs)(rng);
    KillPlan plan;
    plan.at = std::uniform_int_distribution<int>(0, 1)(rng) == 0 ? KillAt::kTime : KillAt::kSave;
    if (plan.at == KillAt::kTime) {
      // A point of the run on the program's clock, waited for in real time;
      // now and then the run ends first.
      const double programMs = std::uniform_real_distribution<double>(
          0, 1.2 * std::chrono::duration<double, std::milli>(m_span[kind]).count() / kKillTimeScale)(rng);
      plan.delay = std::chrono::microseconds(static_cast<long>(programMs * kKillTimeScale * 1000));
    } else {
      // Into the save itself: a few microseconds after its temporary appeared
      // (the reservation of a number, or the write-back at the end).
      plan.delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(rng));
      plan.nthSave = std::uniform_int_distribution<int>(1, kind == kProgram ? 2 : kind == kWindow ? kHubs + 1 : 1)(rng);
    }
    static constexpr const char* kNames[] = {"settings only", "program", "window"};
    const std::string what =
        "run " + std::to_string(run) + " (worker " + std::to_string(m_index) + ", " + kNames[kind] +
        (kind == kProgram ? " hub" + std::to_string(hub) : std::string()) +
        (plan.at == KillAt::kTime ? ", kill at " : ", kill after save " + std::to_string(plan.nthSave) + " +") +
        std::to_string(plan.delay.count()) + " us)";
    SCOPED_TRACE(what);
    const long before = m_fileSerial;
    const std::set<std::string> stale = TemporariesOf(m_prog);
    const Outcome outcome = Run(kind, plan, hub);
    ++tally.runs;
    if (outcome.killed) {
      ++tally.killed;
      if (NewTemporary(stale, TemporariesOf(m_prog))) ++tally.inSave;
    } else {
      EXPECT_EQ(outcome.exitCode, 0) << Log();
    }
    if (!CheckConfigIni(&tally)) return;
    if (kind != kSettings) {
      const std::vector<long> written = CollectDeviceSerials(kind == kProgram ? std::vector<int>{hub} : AllHubs());
      {
        std::lock_guard<std::mutex> g(usedLock);
        for (long n : written) {
          if (!used.insert(n).second) {
            ++tally.reused;
            ADD_FAILURE() << Serial(n) << " is in a second device";
          }
        }
      }
      if (outcome.killed) {
        if (!written.empty()) ++tally.afterDeviceWrite;
        if (m_fileSerial - before > static_cast<long>(written.size())) ++tally.reservedOnly;
      }
    }
    // A killed run may leave its hubs half written or in ROM code: every run
    // starts from the preset's devices.
    InitBench();
  }

  // A run nobody kills: it must succeed and clear what killed saves left.
  void FinalRun() {
    Run(kSettings, {}, 0);
    ASSERT_EQ(m_lastExit, 0) << Log();
    CheckConfigIni(nullptr);
    EXPECT_EQ(TemporariesOf(m_prog), std::set<std::string>{}) << "a stale temporary outlived a save";
    EXPECT_FALSE(fs::exists(m_prog + "config.ini.bak"));
  }

 private:
  // What a run does: only write the settings back (the help text), program
  // one hub from the command line, or run the window's slots over all hubs
  // (closed by SIGTERM once every slot asked for its hub to be removed).
  enum Kind { kSettings, kProgram, kWindow };

  static std::string Serial(long n) { return kPrefix + std::to_string(n); }
  static std::vector<int> AllHubs() {
    std::vector<int> hubs;
    for (int h = 1; h <= kHubs; ++h) hubs.push_back(h);
    return hubs;
  }

  Outcome Run(Kind kind, KillPlan plan, int hub) {
    std::vector<std::string> args;
    if (kind == kSettings) args = {"-h"};
    if (kind == kProgram) args = {"-port", std::to_string(hub), "-level", "1", "-flash", m_fw};
    if (kind == kWindow) {
      plan.closeWhenLogHas = "Please Remove ZEL Hub Device";
      plan.closeCount = kHubs;
    }
    const std::map<std::string, std::string> env = {{"KIV_BENCH_DIR", m_bench}, {"KIV_TIME_SCALE", kKillTimeScaleText}};
    const Outcome outcome = RunAndKill(m_prog + "kiv_tool", args, env, m_work, m_prog,
                                       kind == kWindow ? m_tmp.File("restart.txt") : "/dev/null",
                                       m_tmp.File("run.log"), plan);
    m_lastExit = outcome.exitCode;
    return outcome;
  }

  Clock::duration Timed(Kind kind, int hub = 1) {
    const auto start = Clock::now();
    Run(kind, {}, hub);
    return Clock::now() - start;
  }

  std::string Log() const { return kiv::ReadWholeFile(m_tmp.File("run.log")).value_or("<no log>"); }

  void InitBench() {
    const kiv::test::ToolResult r = kiv::test::RunTool(KIV_BENCH_TOOL, {"--bench", m_bench, "init", "eight"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  // config.ini as the last run left it: whole, the operator's settings as
  // they were, the serial number never behind. Counts a corrupted file.
  bool CheckConfigIni(Tally* tally) {
    const std::string path = m_prog + "config.ini";
    const std::optional<std::string> text = kiv::ReadWholeFile(path);
    CIniFile doc(path);
    const bool loaded = text.has_value() && !text->empty() && doc.Load();
    const std::string serial = doc.GetString("KIV Config", kSerialKey, "<missing>");
    const long n = SerialNumber(serial);
    std::string expected = m_baseline;
    const std::string baseLine = std::string(kSerialKey) + "=" + Serial(m_firstSerial) + "\r\n";
    const size_t at = expected.find(baseLine);
    if (at != std::string::npos) expected.replace(at, baseLine.size(), std::string(kSerialKey) + "=" + serial + "\r\n");
    const bool whole = loaded && at != std::string::npos && text == expected && n >= m_fileSerial;
    if (!whole) {
      if (tally != nullptr) ++tally->corrupted;
      ADD_FAILURE() << "config.ini after the run (serial " << serial << ", before " << Serial(m_fileSerial)
                    << "):\n" << text.value_or("<missing>") << "\nexpected:\n" << expected;
      return false;
    }
    m_fileSerial = n;
    return true;
  }

  // The serial numbers this run wrote into the hubs, as the bench holds
  // them in their flash (the preset's own carry another prefix): never above
  // the number config.ini keeps for the next run to advance.
  std::vector<long> CollectDeviceSerials(const std::vector<int>& hubs) {
    std::vector<long> out;
    for (int hub : hubs) {
      const std::string file = m_tmp.File("dump.bin");
      const kiv::test::ToolResult r = kiv::test::RunTool(
          KIV_BENCH_TOOL, {"--bench", m_bench, "dump", "hub" + std::to_string(hub), "flash", file});
      EXPECT_EQ(r.exitCode, 0) << r.err;
      const std::string flash = kiv::ReadWholeFile(file).value_or("");
      const std::string serial = flash.size() < 0x8000 ? std::string("<short>")
                                     : kiv::test::SerialOf(std::vector<BYTE>(flash.begin(), flash.end()), "ombrel");
      const long n = SerialNumber(serial);
      if (n < 0) continue;
      EXPECT_LE(n, m_fileSerial) << Serial(n) << " is in hub" << hub << ", config.ini goes on from "
                                 << Serial(m_fileSerial);
      out.push_back(n);
    }
    return out;
  }

  int m_index;
  long m_firstSerial;
  kiv::test::TempDir m_tmp;
  std::string m_prog;
  std::string m_work;
  std::string m_bench;
  std::string m_fw;
  std::string m_baseline;
  long m_fileSerial = 0;
  int m_lastExit = -1;
  Clock::duration m_span[3] = {};
};

TEST(SettingsUnderKill, ConfigIniStaysWholeAndSerialNumbersAreNeverReused) {
  const unsigned long long seed = KillSeed();
  const int runs = EnvInt("KIV_KILL_RUNS", 200);
  std::cout << "KIV_KILL_SEED=" << seed << " KIV_KILL_RUNS=" << runs << std::endl;
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  const auto start = Clock::now();

  std::set<long> used;
  std::vector<std::unique_ptr<Worker>> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.push_back(std::make_unique<Worker>(w, 100000L * (w + 1)));
    workers.back()->Prepare(used);
    if (::testing::Test::HasFatalFailure()) return;
  }
  Tally tally;
  std::mutex usedLock;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) {
    threads.emplace_back([&, w] {
      for (int run = w; run < runs; run += kWorkers) {
        // Each run draws from its own stream: a seed replays every run alike,
        // however the workers interleave.
        std::seed_seq seq{static_cast<unsigned>(seed), static_cast<unsigned>(seed >> 32), static_cast<unsigned>(run)};
        std::mt19937_64 rng(seq);
        workers[static_cast<size_t>(w)]->RandomRun(rng, tally, used, usedLock, run);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (auto& w : workers) w->FinalRun();

  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::cout << "runs " << tally.runs << ", killed " << tally.killed << ", killed during a save " << tally.inSave
            << ", killed after the number was stored and before the hub was written " << tally.reservedOnly
            << ", killed after the hub was written " << tally.afterDeviceWrite << ", serial numbers in devices "
            << used.size() << ", corrupted files " << tally.corrupted << ", serial numbers reused " << tally.reused
            << ", " << seconds << " s" << std::endl;
  EXPECT_EQ(tally.runs, runs);
  // The kills must have reached the saves, or the test proved nothing.
  if (runs >= 100) {
    EXPECT_GT(tally.inSave, 0);
    EXPECT_GT(tally.afterDeviceWrite, 0);
  }
}

// A config.ini whose load stops at a bad line: the first save keeps the
// original as config.ini.bak, then replaces config.ini with what was read.
// Killed anywhere in those two saves, the original is never lost: config.ini
// is still the original, or it loads whole and config.ini.bak is the original.
TEST(SettingsUnderKill, TheOriginalOfAStoppedLoadSurvivesEveryKill) {
  const unsigned long long seed = KillSeed();
  std::cout << "KIV_KILL_SEED=" << seed << std::endl;
  std::mt19937_64 rng(seed);
  kiv::test::TempDir tmp;
  const std::string prog = tmp.path() + "prog/";
  const std::string work = tmp.path() + "work/";
  const std::string bench = tmp.path() + "bench";
  fs::create_directories(prog);
  fs::create_directories(work);
  kiv::test::CopyProgramDir(KIV_PROGRAM_DIR, prog);
  ASSERT_EQ(kiv::test::RunTool(KIV_BENCH_TOOL, {"--bench", bench, "init", "demo"}).exitCode, 0);
  const std::string original =
      kiv::TextModeEncode("[KIV Config]\nView Num=3\n\x01 unreadable\nErase Time Out=4321\n");
  const std::map<std::string, std::string> env = {{"KIV_BENCH_DIR", bench}, {"KIV_TIME_SCALE", kKillTimeScaleText}};
  const std::string ini = prog + "config.ini";
  const std::string bak = ini + ".bak";
  const std::string log = tmp.File("run.log");

  const auto put = [&] {
    std::string error;
    fs::remove(bak);
    ASSERT_TRUE(kiv::WriteFileInPlace(ini, original, &error)) << error;
  };
  put();
  const auto start = Clock::now();
  ASSERT_EQ(RunAndKill(prog + "kiv_tool", {"-h"}, env, work, prog, "/dev/null", log, {}).exitCode, 0)
      << kiv::ReadWholeFile(log).value_or("");
  const double spanUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  ASSERT_EQ(kiv::ReadWholeFile(bak), original);

  int inSave = 0;
  constexpr int kRounds = 30;
  for (int round = 0; round < kRounds; ++round) {
    put();
    KillPlan plan;
    plan.at = round % 2 == 0 ? KillAt::kTime : KillAt::kSave;
    plan.nthSave = std::uniform_int_distribution<int>(1, 2)(rng);
    plan.delay = std::chrono::microseconds(static_cast<long>(
        plan.at == KillAt::kTime ? std::uniform_real_distribution<double>(0, spanUs)(rng)
                                 : std::uniform_real_distribution<double>(0, 3000)(rng)));
    SCOPED_TRACE("round " + std::to_string(round) + (plan.at == KillAt::kTime ? " kill at " : " kill after save " +
                 std::to_string(plan.nthSave) + " +") + std::to_string(plan.delay.count()) + " us");
    const std::set<std::string> stale = TemporariesOf(prog);
    RunAndKill(prog + "kiv_tool", {"-h"}, env, work, prog, "/dev/null", log, plan);
    inSave += NewTemporary(stale, TemporariesOf(prog)) ? 1 : 0;
    const std::optional<std::string> now = kiv::ReadWholeFile(ini);
    const std::optional<std::string> kept = kiv::ReadWholeFile(bak);
    if (kept) {
      EXPECT_EQ(*kept, original) << "config.ini.bak";
    }
    if (now == original) continue;
    CIniFile doc(ini);
    EXPECT_TRUE(doc.Load()) << doc.LastError() << "\n" << now.value_or("<missing>");
    EXPECT_EQ(doc.GetString("KIV Config", "View Num", "<missing>"), "3");
    EXPECT_EQ(kept, original) << "config.ini was replaced before its original was kept";
  }
  std::cout << kRounds << " rounds, " << inSave << " killed during a save" << std::endl;
}

}  // namespace
