/*
 * Checks the text log KIV.log and the console writer, both of which work through process-wide
 * state: the user settings, the bound console, the exit code and the current directory. The
 * fixture therefore gives each test its own working directory and puts the globals back
 * afterwards. Locking is tested against other threads and against a helper process that can be
 * killed while it holds the lock or rewrites the log. Such tests first wait until the other side
 * is seen blocked in the kernel, and only then go on, so they do not depend on timing. Every wait
 * has a bound, so a deadlock shows as a failure and not as a hang.
 */
#include "config/logger.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/user_ini.h"
#include "helpers/console_io.h"
#include "helpers/log_line.h"
#include "platform/files.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/thread_state.h"

namespace {

using kiv::test::LogLine;
using kiv::test::Pipe;
using kiv::test::PtyPair;
using kiv::test::ScopedCwd;
using kiv::test::ScopedTerm;
using kiv::test::TempDir;

using Seconds = std::chrono::seconds;
constexpr Seconds kBound{20};  // generous for sanitizer builds; only a fault reaches it
const std::string kEsc = "\x1b";

// Runs fn on its own thread; false when it has not finished within the bound
// (the thread is then left behind, blocked).
bool FinishesWithin(std::function<void()> fn, Seconds bound) {
  // Shared with the thread, because a thread that outlives the bound still needs the promise after
  // this function has returned.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread t([fn = std::move(fn), done] {
    fn();
    done->set_value();
  });
  if (finished.wait_for(bound) != std::future_status::ready) {
    // Destroying a thread that is still joinable ends the process, so a blocked one has to be
    // detached before returning.
    t.detach();
    return false;
  }
  t.join();
  return true;
}

pid_t SpawnWriter(const std::vector<std::string>& args, int stdoutFd = -1) {
  return kiv::test::SpawnChild(KIV_LOG_WRITER, args, stdoutFd);
}

// The exit status, or -1 when the process had to be killed at the bound.
int WaitExit(pid_t pid, Seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  // With WNOHANG, waitpid returns 0 as long as the child is still running.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    // After the kill the child is waited for once more, so no zombie stays behind.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A child ended by a signal has no exit status and counts as -1 too.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Polls until `pred` holds or the bound passes.
bool Eventually(const std::function<bool()>& pred, Seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // The predicate runs before the clock is looked at, so it is tried at least once even with a
  // bound of zero.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Whether this process waits for an flock on the file (a "->" line of
// /proc/locks naming our pid and the file's inode).
bool WaitsForFlockOn(ino_t ino, pid_t who) {
  std::ifstream locks("/proc/locks");
  const std::string pid = std::to_string(who);
  // The device field has the form major:minor:inode. The leading colon makes the suffix match
  // whole, so inode 678 is not found in 08:01:5678.
  const std::string inode = ":" + std::to_string(ino);
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, arrow, kind, advisory, mode, owner, device;
    // A waiting line reads like "1: -> FLOCK ADVISORY WRITE 1234 08:01:5678 0 EOF". A lock already
    // held has no arrow, which shifts its fields by one, and the test for "->" rejects it.
    fields >> number >> arrow >> kind >> advisory >> mode >> owner >> device;
    if (arrow == "->" && kind == "FLOCK" && owner == pid && device.size() > inode.size() &&
        device.compare(device.size() - inode.size(), inode.size(), inode) == 0) {
      return true;
    }
  }
  return false;
}

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  // 0 stands for a missing file. Callers that poll must treat it as no match, since the log may
  // not exist yet.
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool WaitsForFlock(const std::string& path) {
  const ino_t ino = InodeOf(path);
  return ino != 0 && WaitsForFlockOn(ino, ::getpid());
}

std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Only the pair CR LF ends a line; a lone LF stays inside it and so shows up in comparisons.
  // "a\r\nb" gives a and b.
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start != text.size()) lines.push_back(text.substr(start));  // an unterminated rest
  return lines;
}

class LoggerTest : public ::testing::Test {
 protected:
  // Member initialisers run before this body, so m_oldWrite2Log already holds the earlier setting
  // when logging is switched on.
  LoggerTest() { GetUserIni()->m_iWrite2Log = 1; }
  // These globals outlive the test, so a silenced console or an exit code of 1 would otherwise
  // leak into the next one.
  ~LoggerTest() override {
    BindConsoleOutput(-1);
    g_bConsoleOutput = TRUE;
    g_nExitCode = 0;
    GetUserIni()->m_iWrite2Log = m_oldWrite2Log;
  }

  // The marker keeps a missing log apart from an empty one.
  std::string Log() const { return m_dir.Exists("KIV.log") ? m_dir.Read("KIV.log") : std::string("<none>"); }

  const int m_oldWrite2Log = GetUserIni()->m_iWrite2Log;
  TempDir m_dir;
  // Declared after m_dir and so destroyed before it: the process leaves the directory before the
  // directory is removed.
  ScopedCwd m_cwd{m_dir.path()};
};

// ---- the text log ----

TEST_F(LoggerTest, WritesInTextModeWithNothingAdded) {
  WriteLogFile("abc\n");
  // Three letters plus CR and LF: the LF was expanded on writing.
  ASSERT_EQ(Log().size(), 5u);
  LogMessage("def");
  LogMessageA("ghi\n");
  // A null text is accepted and writes nothing, as the final content shows.
  WriteLogFile(nullptr);
  LogMessageA(nullptr);
  EXPECT_EQ(Log(), "abc\r\ndefghi\r\n");
}

TEST_F(LoggerTest, Write2LogOffCreatesNothingAndTakesNoLock) {
  GetUserIni()->m_iWrite2Log = 0;
  LogMessage("one\n");
  LogMessageA("two\n");
  WriteLogFile("three\n");
  EXPECT_FALSE(m_dir.Exists("KIV.log"));

  // Holding the lock here would block a thread that tried to take it, so finishing within the
  // bound proves that disabled logging never reaches the lock.
  LockLogger();
  EXPECT_TRUE(FinishesWithin([] { LogMessage("not logged\n"); }, kBound));
  UnlockLogger();
}

TEST_F(LoggerTest, TheLockIsRecursiveForItsOwnerAndIgnoresOtherThreadsUnlocks) {
  LockLogger();
  LockLogger();
  WriteLogFile("nested\n");  // would deadlock on a plain mutex
  // One of two levels is released, so this thread still owns the lock.
  UnlockLogger();
  ASSERT_TRUE(FinishesWithin([] { UnlockLogger(); }, kBound));  // not the owner: no effect
  std::atomic<bool> written{false};
  std::atomic<pid_t> otherTid{0};
  std::thread other([&] {
    otherTid = kiv::test::ThisThreadId();
    WriteLogFile("other\n");
    written = true;
  });
  // The other thread sleeps on the lock (or, were the lock not held, gets
  // through and writes).
  EXPECT_TRUE(Eventually([&] { return written || kiv::test::SleepsInSystemCall(otherTid, SYS_futex); }, kBound));
  EXPECT_FALSE(written.load());
  // Written while the other thread waits, so it must come before "other" in the log.
  WriteLogFile("still owner\n");
  UnlockLogger();
  other.join();
  EXPECT_EQ(Log(), "nested\r\nstill owner\r\nother\r\n");
}

TEST_F(LoggerTest, AnUnusableLogDropsTheTextAndBlocksNothing) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> plant;
  };
  // The second and third rows differ in whether the link's target exists: writing through the link
  // would change precious in one and create absent in the other. The (void)! discards symlink's
  // result without a compiler warning.
  const Case cases[] = {
      {"directory", [](const TempDir& d) { ::mkdir(d.File("KIV.log").c_str(), 0755); }},
      {"symlink to a file", [](const TempDir& d) { (void)!::symlink("precious", d.File("KIV.log").c_str()); }},
      {"dangling symlink", [](const TempDir& d) { (void)!::symlink("absent", d.File("KIV.log").c_str()); }},
      {"fifo without reader", [](const TempDir& d) { ::mkfifo(d.File("KIV.log").c_str(), 0644); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ScopedCwd cwd(dir.path());
    dir.Write("precious", "keep\n");
    c.plant(dir);
    // lstat looks at the link itself; stat would follow it and miss a link replaced by a file.
    struct stat before {};
    ASSERT_EQ(::lstat(dir.File("KIV.log").c_str(), &before), 0);

    WriteLogFile("lost\n");
    WriteConsoleLogFile("lost as well\n");
    // A failed write has to give the lock back, and only another thread can show that, since the
    // owner may lock again at will.
    EXPECT_TRUE(FinishesWithin([] { WriteLogFile("lost from another thread\n"); }, kBound));

    struct stat after {};
    ASSERT_EQ(::lstat(dir.File("KIV.log").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    EXPECT_EQ(dir.Read("precious"), "keep\n");
    EXPECT_FALSE(dir.Exists("absent"));

    // Once the obstacle is gone the very next write succeeds, so a failure is not remembered.
    ASSERT_EQ(::remove(dir.File("KIV.log").c_str()), 0);
    WriteLogFile("kept\n");
    EXPECT_EQ(dir.Read("KIV.log"), "kept\r\n");
  }
}

TEST_F(LoggerTest, ThreadsAndAnotherProcessAppendWholeLines) {
  constexpr int kLines = 1000;
  // The child appends lines of the same format under tag B while threads A and C write, so both
  // the lock between threads and the one between processes are under load.
  const pid_t child = SpawnWriter({"append", m_dir.path(), "B", std::to_string(kLines)});
  ASSERT_GT(child, 0);
  auto writer = [](const std::string& tag) {
    for (int i = 0; i < kLines; ++i) WriteLogFile(LogLine(tag, i).c_str());
  };
  std::thread a(writer, "A");
  std::thread c(writer, "C");
  a.join();
  c.join();
  ASSERT_EQ(WaitExit(child, Seconds(120)), 0);

  const std::string log = Log();
  ASSERT_EQ(log.substr(log.size() - 2), "\r\n");
  // The next number due for each tag, starting at 0. Tags may interleave freely, but within one
  // tag the lines must arrive in the order written.
  std::map<std::string, int> next;
  for (const std::string& line : SplitCrLf(log)) {
    const std::string tag = line.substr(0, line.find(' '));
    const int number = std::atoi(line.c_str() + tag.size() + 1);
    // Rebuilds the line from its tag and number; a line cut or mixed with another would differ.
    ASSERT_EQ(line + "\n", LogLine(tag, number)) << "torn line";
    ASSERT_EQ(number, next[tag]) << "tag " << tag;
    ++next[tag];
  }
  // Also catches lines missing at the end and any tag that nobody should have written.
  EXPECT_EQ(next, (std::map<std::string, int>{{"A", kLines}, {"B", kLines}, {"C", kLines}}));
}

TEST_F(LoggerTest, AWriterKilledWhileHoldingTheLockBlocksNobody) {
  struct Case {
    const char* name;
    std::function<void()> write;
    std::string expected;
  };
  // The two rows show the two ways of writing: WriteLogFile adds to the old line,
  // WriteConsoleLogFile replaces the whole log.
  const Case cases[] = {
      {"append", [] { WriteLogFile("after the kill\n"); }, "old line\r\nafter the kill\r\n"},
      {"replace", [] { WriteConsoleLogFile("red line\n"); }, "red line\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_dir.Write("KIV.log", "old line\r\n");
    Pipe out;
    const pid_t holder = SpawnWriter({"hold", m_dir.path()}, out.writeEnd());
    ASSERT_GT(holder, 0);
    std::string said;
    // The child prints this once it holds the lock; starting the writer earlier could let it
    // through first.
    ASSERT_TRUE(Eventually(
        [&] {
          said += out.Drain();
          return said == "locked\n";
        },
        kBound));

    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // Captures by value, since the thread may be detached and outlive this round of the loop.
    std::thread writer([write = c.write, done] {
      write();
      done->set_value();
    });
    // The writer must queue behind the other process's lock.
    EXPECT_TRUE(Eventually([&] { return WaitsForFlock(m_dir.File("KIV.log")); }, kBound));
    EXPECT_EQ(Log(), "old line\r\n");

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // The kernel drops an flock when the last descriptor for it closes, which the death of its
    // holder brings about.
    if (finished.wait_for(kBound) != std::future_status::ready) {
      writer.detach();
      FAIL() << "the write stayed blocked after the holder died";
    }
    writer.join();
    EXPECT_EQ(Log(), c.expected);
  }
}

TEST_F(LoggerTest, AWriterKilledWhileRewritingTheLogLeavesTheOldContent) {
  m_dir.Write("KIV.log", "old line\r\n");
  Pipe out;
  const pid_t writer = SpawnWriter({"replace", m_dir.path(), "red line\n"}, out.writeEnd());
  ASSERT_GT(writer, 0);
  std::string said;
  // The child reports its temporary after filling it and before renaming it, so the kill falls
  // between the two steps.
  ASSERT_TRUE(Eventually(
      [&] {
        said += out.Drain();
        return said.find('\n') != std::string::npos;
      },
      kBound));
  EXPECT_EQ(said.rfind("temp KIV.log.tmp", 0), 0u) << said;
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  // The rewrite goes to a separate file, so until the rename the log keeps its old text.
  EXPECT_EQ(Log(), "old line\r\n");

  // Its lock went with it, and its temporary goes with the next rewrite.
  ASSERT_TRUE(FinishesWithin([] { WriteConsoleLogFile("next\n"); }, kBound));
  EXPECT_EQ(Log(), "next\r\n");
  // One entry means that only KIV.log is left and the dead writer's temporary is gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST_F(LoggerTest, AnotherProcessWaitingWhileTheLogIsRewrittenWritesIntoTheNewLog) {
  m_dir.Write("KIV.log", "old\r\n");
  // A rewrite puts a new file under the same name, so the inode tells the old log from the new.
  const ino_t replaced = InodeOf(m_dir.File("KIV.log"));
  // Taken before the child starts, so the child has to queue for the old file.
  LockLogger();
  const pid_t child = SpawnWriter({"append", m_dir.path(), "B", "1"});
  ASSERT_GT(child, 0);
  ASSERT_TRUE(Eventually([&] { return WaitsForFlockOn(replaced, child); }, kBound));
  WriteConsoleLogFile("red\n");
  EXPECT_NE(InodeOf(m_dir.File("KIV.log")), replaced);
  // Still ours: the other process now waits for the new file's lock.
  ASSERT_TRUE(Eventually([&] { return WaitsForFlockOn(InodeOf(m_dir.File("KIV.log")), child); }, kBound));
  WriteLogFile("after\n");
  EXPECT_EQ(Log(), "red\r\nafter\r\n");
  UnlockLogger();
  ASSERT_EQ(WaitExit(child, kBound), 0);
  // The child's line comes last and is in the new log; written to the replaced file it would have
  // been lost.
  EXPECT_EQ(Log(), "red\r\nafter\r\n" + kiv::TextModeEncode(LogLine("B", 0)));
}

// ---- the console writer ----

class ConsolePrintTest : public LoggerTest {
 protected:
  // Holds what ConsolePrint writes until Drain reads it; being no terminal, it receives plain
  // text.
  Pipe m_pipe;
};

TEST_F(ConsolePrintTest, WithoutAConsoleNothingHappens) {
  kiv::TraceCapture trace;
  // Colour 1 would log the line and set the exit code, but without a bound console neither
  // happens.
  EXPECT_EQ(ConsolePrint("fail\n", FALSE, 1), 0);
  EXPECT_EQ(ConsolePrint("progress", TRUE, 2), 0);
  EXPECT_EQ(g_nExitCode, 0);
  EXPECT_FALSE(m_dir.Exists("KIV.log"));
  EXPECT_FALSE(trace.Contains("size.x"));
}

TEST_F(ConsolePrintTest, WhileSilencedNothingHappens) {
  m_dir.Write("KIV.log", "old\r\n");
  BindConsoleOutput(m_pipe.writeEnd());
  g_bConsoleOutput = FALSE;
  // Silenced gives -1, while no console at all gives 0.
  EXPECT_EQ(ConsolePrint("fail\n", FALSE, 1), -1);
  EXPECT_EQ(ConsolePrint("progress", TRUE, 3), -1);
  // Finds nothing to write, so the in-place text printed while silenced was not kept for later.
  FlushConsole();
  EXPECT_EQ(m_pipe.Drain(), "");
  EXPECT_EQ(g_nExitCode, 0);
  EXPECT_EQ(Log(), "old\r\n");
}

TEST_F(ConsolePrintTest, ColourCodesDecideLogAndExitCode) {
  struct Case {
    int color;
    bool logs;
    int exitCode;
  };
  // Colours 1 to 3 go to the log and only 1 sets the exit code; values on either side of that
  // range, 4 and -1, act like 0.
  const Case cases[] = {
      {0, false, 0}, {1, true, 1}, {2, true, 0}, {3, true, 0}, {4, false, 0}, {-1, false, 0},
  };
  BindConsoleOutput(m_pipe.writeEnd());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.color);
    g_nExitCode = 0;
    m_dir.Write("KIV.log", "old\r\n");
    GetUserIni()->m_iWrite2Log = 0;  // the console's log line does not depend on it
    // The result counts characters, not bytes: five for "line ", one for the two-byte letter and
    // one for the newline make 7, although 8 bytes are written.
    EXPECT_EQ(ConsolePrint("line \xc3\xa9\n", FALSE, c.color), 7);
    EXPECT_EQ(m_pipe.Drain(), "line \xc3\xa9\n");
    EXPECT_EQ(Log(), c.logs ? "line \xc3\xa9\r\n" : "old\r\n");
    EXPECT_EQ(g_nExitCode, c.exitCode);
  }
}

TEST_F(ConsolePrintTest, APipeGetsThePlainTextAndTheLastInPlaceText) {
  kiv::TraceCapture trace;
  g_hConsoleOut = m_pipe.writeEnd();  // the command-line mode may only assign it
  ConsolePrint("Erase flash ", FALSE, 0);
  ConsolePrint("1234", TRUE, 0);
  ConsolePrint("12345", TRUE, 0);
  // On a pipe in-place text is held back and each new one replaces the last. The plain newline
  // that follows releases it, so only 123 of the three appears.
  EXPECT_EQ(ConsolePrint("123", TRUE, 0), 3);
  ConsolePrint("\n", FALSE, 0);
  ConsolePrint("Write ", FALSE, 0);
  ConsolePrint("100%", TRUE, 0);
  // No plain text follows 100%, so the flush has to bring it out.
  FlushConsole();
  const std::string out = m_pipe.Drain();
  EXPECT_EQ(out, "Erase flash 123\nWrite 100%");
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_TRUE(trace.Contains("size.x=0,size.y=0 \r\n"));
}

TEST_F(ConsolePrintTest, ATerminalGetsColoursAndInPlaceLines) {
  ScopedTerm term("xterm");
  PtyPair pty(100, 30);
  kiv::TraceCapture trace;
  BindConsoleOutput(pty.slave());
  ConsolePrint("fail\n", FALSE, 1);
  ConsolePrint("pass\n", FALSE, 2);
  ConsolePrint("addr\n", FALSE, 3);
  ConsolePrint("Step ", FALSE, 0);
  ConsolePrint("50%", TRUE, 0);
  // ESC[91m, 92m and 96m switch to bright red, green and cyan, and ESC[0m resets. ESC 7 saves the
  // cursor after plain text; in-place text goes back there with ESC 8, is written over the old
  // text, and ESC[K erases what is left of a longer one.
  EXPECT_EQ(pty.Drain(), kEsc + "[91mfail\n" + kEsc + "[0m" + kEsc + "7" +  //
                             kEsc + "[92mpass\n" + kEsc + "[0m" + kEsc + "7" +  //
                             kEsc + "[96maddr\n" + kEsc + "[0m" + kEsc + "7" +  //
                             "Step " + kEsc + "7" + kEsc + "8" + "50%" + kEsc + "[K");
  // The later colours 2 and 3 do not clear the failure.
  EXPECT_EQ(g_nExitCode, 1);
  // Each coloured line replaces the log, so only the last one remains.
  EXPECT_EQ(Log(), "addr\r\n");
  EXPECT_TRUE(trace.Contains("size.x=100,size.y=30 \r\n"));
}

TEST_F(ConsolePrintTest, ThreadsPrintWholeLines) {
  constexpr int kThreads = 4;
  constexpr int kLines = 50;
  BindConsoleOutput(m_pipe.writeEnd());
  std::vector<std::thread> threads;
  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) expected.push_back(kiv::StrFormat("thread %d line %02d", t, i));
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        // Cycles through colours 0 to 3, so the threads also compete for the log and the exit
        // code.
        ConsolePrint(kiv::StrFormat("thread %d line %02d\n", t, i), FALSE, i % 4);
        ConsolePrint("~", TRUE, 0);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  FlushConsole();

  std::string out = m_pipe.Drain();
  // How many in-place marks reach the pipe, and between which lines, depends on scheduling, so
  // they are taken out before comparing.
  out.erase(std::remove(out.begin(), out.end(), '~'), out.end());
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(g_nExitCode, 1);
  const std::string log = Log();
  // Which thread printed the last coloured line is open, but the log must hold exactly one whole
  // line; the two characters cut off are its CR LF.
  EXPECT_NE(std::find(expected.begin(), expected.end(), log.substr(0, log.size() - 2)), expected.end()) << log;
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
}

}  // namespace
