// One bench file shared by processes: Init of a directory, changes of another
// process seen at once, a holder killed with the lock, and consistent counts
// under threads and a second process at once.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "model/bench.h"
#include "model/hub_ops.h"
#include "model/image_writer.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/str_format.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/preset_path.h"
#include "support/temp_dir.h"

namespace {

using kivbench::Bench;
using kivbench::NodeRole;
using kivbench::Session;

using kiv::test::PresetPath;

// A worker process with its standard output on a pipe.
struct Worker {
  // -1 means that no process was started, or that Wait has already collected it.
  pid_t pid = -1;
  int out = -1;

  // Starts the worker with its output on a new pipe. A failure shows as pid -1 in the result, so
  // callers check that before they go on.
  static Worker Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child the pipe's write end becomes descriptor 1; the read end belongs to the parent
    // and is closed there.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> all = {KIV_BENCH_WORKER};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Overrides a KIV_BENCH_DIR from the environment of the test run, which could otherwise point
    // the worker at another bench. A test that wants the variable passes it in env, added next.
    std::vector<std::string> envStore = kiv::test::OverlayEnvironment({{"KIV_BENCH_DIR", ""}});
    envStore.insert(envStore.end(), env.begin(), env.end());
    std::vector<char*> envp;
    // These pointers refer to the strings in envStore, which must not change until the spawn is
    // done. The same holds for argv and all.
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    Worker w;
    if (posix_spawn(&w.pid, KIV_BENCH_WORKER.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) w.pid = -1;
    // The parent closes its write end next. A reader sees end of file only when no writer is left,
    // so ReadAll would never return if the parent kept one.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    w.out = fds[0];
    return w;
  }

  // Reads one byte at a time so that nothing after the newline is taken from the pipe. It blocks
  // until the worker has written a line, which the tests use to wait for "locked".
  std::string ReadLine() const {
    std::string line;
    char c = 0;
    while (::read(out, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  std::string ReadAll() const {
    std::string text;
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(out, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    return text;
  }

  // Gives the exit code, or the negated signal number for a killed worker, so one killed by
  // SIGKILL returns -SIGKILL. When it returns, the process has been reaped and its pid no longer
  // names it.
  int Wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
};

// Reads the output to its end before waiting; a worker that fills the pipe would otherwise block
// while the parent waits for it. The -1000 for a failed start cannot be confused with an exit code
// or a signal.
int RunWorker(const std::vector<std::string>& args, std::string* output = nullptr,
        const std::vector<std::string>& env = {}) {
  Worker w = Worker::Start(args, env);
  if (w.pid < 0) return -1000;
  const std::string text = w.ReadAll();
  if (output != nullptr) *output = text;
  return w.Wait();
}

// CLOCK_MONOTONIC is the same for all processes on the machine, so these readings can be compared
// with a time another process stored in the bench file.
std::uint64_t MonotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// Lines the bench model reported in this process.
std::vector<std::string>& Reported() {
  // Kept at process level because Capture is a plain function and has no fixture to write to.
  // SetUp empties it for each test.
  static std::vector<std::string> lines;
  return lines;
}
void Capture(const std::string& line) { Reported().push_back(line); }

// The test counter is the four bytes at 0x1000 of the chip's memory, copied out because a byte
// array need not be aligned for a 32-bit read. The caller's session must still be open.
std::uint32_t Counter(Session& s, int chip) {
  std::uint32_t v = 0;
  std::memcpy(&v, &s.Chip(chip).mem[0x1000], sizeof v);
  return v;
}

// Gives each test a new demo bench in a directory of its own, with this process attached to it.
// Workers join by being passed the same directory.
class MultiProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    kiv::clock::UseReal(1.0);
    Reported().clear();
    std::string error;
    ASSERT_TRUE(Bench::Init(PresetPath("demo"), Dir(), &error)) << error;
    ASSERT_TRUE(Bench::UseDirectory(Dir(), &error)) << error;
  }
  // Reporter and lock bound are process-wide and go back to their defaults. Changing to a bench in
  // memory takes this process off the file before the temporary directory is destroyed.
  void TearDown() override {
    Bench::SetReporter(nullptr);
    Bench::SetLockWait(Bench::kLockWait);
    std::string error;
    Bench::UseMemory(PresetPath("empty"), &error);
  }
  std::string Dir() const { return m_tmp.path() + "bench"; }

  kiv::test::TempDir m_tmp;
};

TEST_F(MultiProcess, InitLaysOutTheBenchDirectory) {
  const std::string dir = Dir();
  EXPECT_EQ(kiv::FileSize(dir + "/bench.kiv").value_or(0), kivbench::kFileBytes);
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/disks/stick.img").c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), 128u << 20);
  // st_blocks counts units of 512 bytes. The image claims 128 MiB but may take up less than 1 MiB
  // on disk.
  EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 1u << 20) << "sparse";
  EXPECT_TRUE(kiv::IsDirectory(dir + "/disks/stick/volume"));
  EXPECT_EQ(Bench::Get().VolumeDir("stick"), kiv::AbsolutePath(dir) + "/disks/stick/volume/");
  kivbench::FirmwareRecipe recipe;
  recipe.version = 0x0123;
  recipe.serial = "AB0999";
  std::string error;
  // Builds the expected image from the same version and serial, so the file is compared byte by
  // byte and not only by its size.
  const auto expected = kivbench::MakeFirmware(recipe, &error);
  EXPECT_EQ(kiv::ReadWholeFile(dir + "/fw_v0123.bin").value_or(""), std::string(expected.begin(), expected.end()));
  EXPECT_EQ(kiv::FileSize(dir + "/efuse.bin").value_or(0), 80u);
  EXPECT_EQ(kiv::FileSize(dir + "/fw_dual_v0123.bin").value_or(0), 0x20000u);
  EXPECT_EQ(kiv::FileSize(dir + "/pd_v0103.bin").value_or(0), 0x8000u);
  Session s(Bench::Get());
  EXPECT_FALSE(Bench::Get().InMemory());
  EXPECT_EQ(s.H().inMemory, 0);
  EXPECT_STREQ(s.H().preset, "demo");
}

TEST_F(MultiProcess, ReInitReplacesTheBenchAndABadPresetLeavesItAlone) {
  std::string error;
  // The name must be a string, so this preset is rejected, and the session below must still find
  // the old bench.
  EXPECT_FALSE(Bench::Init("[bench]\nname = 1\n", Dir(), &error));
  {
    Session s(Bench::Get());
    EXPECT_STREQ(s.H().preset, "demo");
  }
  ASSERT_TRUE(Bench::Init(PresetPath("eight"), Dir(), &error)) << error;
  {
    Session s(Bench::Get());
    EXPECT_STREQ(s.H().preset, "eight") << "this process follows its own directory";
    EXPECT_EQ(s.LibraryHubNodes().size(), 16u);
  }
  // Init must not leave temporary files behind, neither after the failed call nor after the good
  // one.
  for (const auto& entry : std::filesystem::directory_iterator(Dir())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(MultiProcess, AnotherProcessesChangesAreSeenAtOnce) {
  // The stick is replugged by the other process: same device on the same
  // port, so it comes back with its old instance number and takes no new one.
  DWORD stickInst = 0;
  DWORD nextInst = 0;
  {
    Session s(Bench::Get());
    stickInst = s.N(s.NodeOf(s.FindElement("stick"), NodeRole::kMain)).devInst;
    s.SetPlugged(s.FindElement("stick"), false);
  }
  {
    Session s(Bench::Get());
    EXPECT_EQ(s.NodeOf(s.FindElement("stick"), NodeRole::kMain), -1);
    // Remembers the next free instance number; if the replug took a new one, the comparison at the
    // end would fail.
    nextInst = s.H().nextDevInst;
  }
  // One worker session changes memory, flash and the plug state of the stick. This process reads
  // all three afterwards without attaching to the file again.
  ASSERT_EQ(RunWorker({Dir(), "poke", "hub2", "0xE052", "0x77", "0x100", "0x12", "stick", "1"}), 0);
  Session s(Bench::Get());
  const int hub2 = s.FindElement("hub2");
  EXPECT_EQ(s.Chip(hub2).mem[0xE052], 0x77);
  EXPECT_EQ(s.Chip(hub2).flash[0x100], 0x12);
  const int stick = s.NodeOf(s.FindElement("stick"), NodeRole::kMain);
  ASSERT_GE(stick, 0) << s.Describe();
  EXPECT_GE(stickInst, kivbench::kDevInstBase);
  EXPECT_EQ(s.N(stick).devInst, stickInst);
  EXPECT_EQ(s.H().nextDevInst, nextInst);
}

TEST_F(MultiProcess, ProgramWithoutBenchDirectoryRunsOnAnEmptyBench) {
  std::string out;
  // With "-" as its directory the worker gets the bench from KIV_BENCH_DIR. The second run names a
  // directory that does not exist and must end up with an unnamed bench in memory, not with an
  // error.
  ASSERT_EQ(RunWorker({"-", "show"}, &out, {"KIV_BENCH_DIR=" + Dir()}), 0);
  EXPECT_NE(out.find("bench \"demo\" (file)"), std::string::npos) << out;
  EXPECT_NE(out.find("hub1.u2 [chip]"), std::string::npos) << out;
  ASSERT_EQ(RunWorker({"-", "show"}, &out, {"KIV_BENCH_DIR=" + m_tmp.path() + "nothing"}), 0);
  EXPECT_NE(out.find("bench \"\" (memory)"), std::string::npos) << out;
}

TEST_F(MultiProcess, CallLogFileGetsOneLinePerRecordFromEveryProcess) {
  const std::string log = m_tmp.File("calls.log");
  // Both workers are started before either is waited for, so their writes to the one file can
  // overlap.
  Worker a = Worker::Start({"-", "log", "200"}, {"KIV_BENCH_CALLLOG=" + log});
  Worker b = Worker::Start({"-", "log", "200"}, {"KIV_BENCH_CALLLOG=" + log});
  ASSERT_EQ(a.Wait(), 0);
  ASSERT_EQ(b.Wait(), 0);
  const std::string text = kiv::ReadWholeFile(log).value_or("");
  std::size_t lines = 0;
  std::size_t start = 0;
  // Takes only lines that end in a newline and looks for the call in each. Two records run
  // together would lower the count below 2 x 200 = 400.
  for (std::size_t nl = text.find('\n'); nl != std::string::npos; start = nl + 1, nl = text.find('\n', start)) {
    const std::string line = text.substr(start, nl - start);
    EXPECT_NE(line.find(" QvHub_ReadMem("), std::string::npos) << line;
    ++lines;
  }
  EXPECT_EQ(lines, 400u);
  EXPECT_NE(text.find(" QvHub_ReadMem(199) = 1\n"), std::string::npos);
}

TEST_F(MultiProcess, ResetWindowOfAnotherProcessRunsOnSharedTime) {
  int hub1 = -1;
  {
    Session s(Bench::Get());
    hub1 = s.FindElement("hub1");
  }
  // Scaled 0.1: a 250 ms reset window ends 25 ms of monotonic time later.
  const std::uint64_t start = MonotonicMs();
  ASSERT_EQ(RunWorker({Dir(), "reset", "hub1", "250"}, nullptr, {"KIV_TIME_SCALE=0.1"}), 0);
  const std::uint64_t end = MonotonicMs();
  // Read before any Session here recomputes the tree.
  const std::uint64_t until = Bench::Get().header()->elements[hub1].chip.absentUntil;
  // The times are in whole milliseconds, so each bound around the 25 ms leaves one millisecond for
  // rounding.
  EXPECT_GE(until, start + 24);
  EXPECT_LE(until, end + 26);
  bool back = false;
  // Waits up to about five seconds. The session is closed before each sleep, so the lock is free
  // in between.
  for (int i = 0; i < 5000 && !back; ++i) {
    {
      Session s(Bench::Get());
      back = s.NodeOf(hub1, NodeRole::kU2) >= 0;
    }
    if (!back) ::usleep(1000);
  }
  EXPECT_TRUE(back);
  Session s(Bench::Get());
  // Once the chip is back, its reset mark is cleared and no deadline is left waiting in the
  // header.
  EXPECT_EQ(s.E(hub1).chip.absentUntil, 0u);
  EXPECT_EQ(s.H().nextDeadline, kivbench::kNever);
}

TEST_F(MultiProcess, RefusedTimeScaleIsNamedAndTheWindowRunsInRealTime) {
  int hub1 = -1;
  {
    Session s(Bench::Get());
    hub1 = s.FindElement("hub1");
  }
  // Two numbers below the permitted range and one text that is no number. Each must give the full
  // message and still let the worker succeed.
  for (const char* scale : {"0", "fast", "0.01"}) {
    const std::uint64_t start = MonotonicMs();
    const auto r = kiv::test::RunTool(KIV_BENCH_WORKER, {Dir(), "reset", "hub1", "250"}, {{"KIV_TIME_SCALE", scale}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, std::string("kiv: KIV_TIME_SCALE=\"") + scale +
                         "\" is refused: it must be a decimal number from 0.1 to 1000; the clock runs in real time\n");
    // Read before any Session here recomputes the tree: the full 250 ms.
    EXPECT_GE(Bench::Get().header()->elements[hub1].chip.absentUntil, start + 250) << scale;
  }
}

// While another process holds the bench lock past the bound, a call fails
// instead of waiting for ever, and the line names the holder once.
TEST_F(MultiProcess, LockHeldPastTheBoundFailsTheCallAndNamesTheHolder) {
  Bench::SetReporter(Capture);
  // A short bound keeps the test quick; TearDown restores the usual one.
  Bench::SetLockWait(std::chrono::milliseconds(50));
  Worker w = Worker::Start({Dir(), "hold"});
  ASSERT_GT(w.pid, 0);
  // Only after this line is it certain that the worker has the lock.
  ASSERT_EQ(w.ReadLine(), "locked");
  const auto t0 = std::chrono::steady_clock::now();
  int index = 0;
  EXPECT_EQ(kivbench::hub::Open(&index), 0u);
  const auto waited = std::chrono::steady_clock::now() - t0;
  // The lower limit shows that the call did wait for the lock, the upper one that it gave up.
  EXPECT_GE(waited, std::chrono::milliseconds(50));
  EXPECT_LT(waited, std::chrono::seconds(3));
  // Three more sessions fail as well, but the report list must still hold a single line. A session
  // that is not on the bench finds no elements.
  for (int i = 0; i < 3; ++i) {
    Session s(Bench::Get());
    EXPECT_FALSE(s.OnBench());
    EXPECT_EQ(s.FindElement("hub1"), -1);
  }
  ASSERT_EQ(Reported().size(), 1u);
  EXPECT_EQ(Reported()[0], Dir() + "/bench.kiv is locked by process " + std::to_string(w.pid));
  ::kill(w.pid, SIGKILL);
  // Waiting makes sure that the holder is really gone before the next session tries the lock.
  EXPECT_EQ(w.Wait(), -SIGKILL);
  Session s(Bench::Get());
  EXPECT_TRUE(s.OnBench());
  EXPECT_GE(s.FindElement("hub1"), 0);
}

// A copy of a bench file taken while it was locked keeps a lock word that no
// process will ever release: it is reported, not waited for.
TEST_F(MultiProcess, LockWordLeftInACopiedFileIsReportedInsteadOfHanging) {
  Bench::SetReporter(Capture);
  Bench::SetLockWait(std::chrono::milliseconds(50));
  const std::string copy = m_tmp.path() + "copy";
  std::filesystem::create_directories(copy);
  Worker w = Worker::Start({Dir(), "hold"});
  ASSERT_GT(w.pid, 0);
  ASSERT_EQ(w.ReadLine(), "locked");
  // Copied while the worker holds the lock, so the copy contains the lock word with the worker's
  // pid.
  std::filesystem::copy_file(Dir() + "/bench.kiv", copy + "/bench.kiv");
  // Saved now because Wait sets the pid back to -1.
  const pid_t holder = w.pid;
  ::kill(w.pid, SIGKILL);
  EXPECT_EQ(w.Wait(), -SIGKILL);
  std::string error;
  ASSERT_TRUE(Bench::UseDirectory(copy, &error)) << error;
  {
    Session s(Bench::Get());
    EXPECT_FALSE(s.OnBench());
  }
  ASSERT_EQ(Reported().size(), 1u);
  EXPECT_EQ(Reported()[0], kiv::StrFormat("%s/bench.kiv is locked by process %d, which no longer runs "
                                          "(kiv-bench init makes a new bench)",
                                          copy.c_str(), static_cast<int>(holder)));
}

// The whole header is checked when the file is mapped, and again only after
// another process had a session or a holder died with the lock: this
// process's own sessions leave it as they found it. Damage another process
// writes in its session is caught at the next lock.
TEST_F(MultiProcess, TheHeaderIsCheckedAgainOnlyAfterAnotherProcessOrADeadHolder) {
  Bench::SetReporter(Capture);
  // The count after mapping; all later expectations are relative to it.
  const std::uint64_t mapped = Bench::HeaderChecks();
  for (int i = 0; i < 200; ++i) {
    Session s(Bench::Get());
    s.SetPlugged(s.FindElement("stick"), i % 2 == 0);
  }
  EXPECT_EQ(Bench::HeaderChecks(), mapped) << "a check at every lock";

  ASSERT_EQ(RunWorker({Dir(), "poke", "hub2", "0xE052", "0x77", "0x100", "0x12", "stick", "1"}), 0);
  {
    Session s(Bench::Get());
    EXPECT_EQ(s.Chip(s.FindElement("hub2")).mem[0xE052], 0x77);
  }
  { Session s(Bench::Get()); }
  EXPECT_EQ(Bench::HeaderChecks(), mapped + 1) << "once after the other process's session";

  Worker w = Worker::Start({Dir(), "hold"});
  ASSERT_GT(w.pid, 0);
  ASSERT_EQ(w.ReadLine(), "locked");
  ::kill(w.pid, SIGKILL);
  EXPECT_EQ(w.Wait(), -SIGKILL);
  { Session s(Bench::Get()); }
  EXPECT_EQ(Bench::HeaderChecks(), mapped + 2) << "once after the holder that died";

  // Another process's session that leaves a damaged header behind.
  {
    const int fd = ::open((Dir() + "/bench.kiv").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    void* p = ::mmap(nullptr, sizeof(kivbench::Header), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(p, MAP_FAILED);
    auto* h = static_cast<kivbench::Header*>(p);
    h->nodeCount = -1;
    // Stands for a session of another process. As the check is skipped after this process's own
    // sessions, the bad node count would not be looked for without this step.
    ++h->sessions;
    ::munmap(p, sizeof(kivbench::Header));
  }
  {
    Session s(Bench::Get());
    EXPECT_FALSE(s.OnBench());
  }
  ASSERT_EQ(Reported().size(), 1u);
  EXPECT_EQ(Reported()[0], Dir() + "/bench.kiv is damaged: node count -1 outside 0..512");
}

TEST_F(MultiProcess, HolderKilledWithTheLockDoesNotBlockTheNext) {
  Worker w = Worker::Start({Dir(), "hold"});
  ASSERT_GT(w.pid, 0);
  ASSERT_EQ(w.ReadLine(), "locked");
  ::kill(w.pid, SIGKILL);
  EXPECT_EQ(w.Wait(), -SIGKILL);
  {
    Session s(Bench::Get());  // recovers the lock the dead holder left
    EXPECT_GE(s.NodeOf(s.FindElement("hub1"), NodeRole::kU2), 0);
    // Sets the low byte of the counter to 5; the worker's ten increments then have to give 15.
    s.Chip(s.FindElement("hub1")).mem[0x1000] = 5;
  }
  // And the lock works as a lock again, for this process and the next.
  ASSERT_EQ(RunWorker({Dir(), "count", "hub1", "10"}), 0);
  Session s(Bench::Get());
  EXPECT_EQ(Counter(s, s.FindElement("hub1")), 15u);
}

TEST_F(MultiProcess, ThreadsAndAProcessHammeringLeaveConsistentCounts) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  constexpr int kWorker = 5000;
  int hub1 = -1;
  {
    Session s(Bench::Get());
    hub1 = s.FindElement("hub1");
  }
  Worker w = Worker::Start({Dir(), "count", "hub1", std::to_string(kWorker)});
  ASSERT_GT(w.pid, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Reading, adding and writing back happen inside one session. Split over two sessions, another
    // thread or the worker could come in between and an increment would be lost.
    threads.emplace_back([hub1, t] {
      for (int i = 0; i < kPerThread; ++i) {
        Session s(Bench::Get());
        std::uint32_t v = Counter(s, hub1);
        ++v;
        std::memcpy(&s.Chip(hub1).mem[0x1000], &v, sizeof v);
        // Topology changes from threads too: each one recomputes the tree.
        if (i % 500 == 0) s.SetPlugged(s.FindElement(t % 2 == 0 ? "stick" : "bb1"), (i / 500) % 2 == 0);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(w.Wait(), 0);
  Session s(Bench::Get());
  // 8 x 2000 + 5000 = 21000. Each lost update would make the sum smaller.
  EXPECT_EQ(Counter(s, hub1), static_cast<std::uint32_t>(kThreads * kPerThread + kWorker));
  // The threads plug and unplug only stick and bb1, so the number of hub nodes must come out
  // unchanged.
  EXPECT_EQ(s.LibraryHubNodes().size(), 6u);
}

}  // namespace
