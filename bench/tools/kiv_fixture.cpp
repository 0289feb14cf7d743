// kiv-fixture: the fixture board on a pseudo-terminal, linked as
// $KIV_COM_DIR/COM<n>, so the program's own serial code talks to it.
//
//   kiv-fixture --com N [--bench DIR]
//
// The slave side is set raw (no echo of answers, no XON/XOFF eating 0x11 and
// 0x13) and one slave descriptor stays open for the whole run, so the master
// never sees EIO or a hang-up between the program's opens. A pid file in the
// bench directory, locked while the process lives, keeps a second server of
// the same COM away; the link and the pid file go on exit and on SIGTERM or
// SIGINT.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model/bench.h"
#include "model/fixture_ops.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/str_format.h"
#include "tools/tool_support.h"

namespace {

constexpr int kExitError = 2;

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!::write(g_signalPipe[1], &byte, 1);
  errno = saved;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "kiv-fixture: %s\n", message.c_str());
  return kExitError;
}

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Holds the pid file locked for the life of the process; the lock goes with
// the process however it ends.
class PidLock {
 public:
  ~PidLock() {
    if (m_fd >= 0) ::close(m_fd);
  }
  // False with *holder set when another process holds it.
  bool Acquire(const std::string& path, pid_t* holder, std::string* error) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) {
        *error = "cannot open " + path + ": " + kiv::ErrnoText(errno);
        return false;
      }
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *holder = kivtools::ReadPidFile(path);
        ::close(fd);
        return false;
      }
      // The previous holder may have removed the file between our open and
      // our lock: then the lock guards nothing and we try again.
      struct stat opened {
      }, named{};
      if (::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_ino == named.st_ino &&
          opened.st_dev == named.st_dev) {
        m_fd = fd;
        m_path = path;
        return true;
      }
      ::close(fd);
    }
    *error = "cannot lock " + path;
    return false;
  }
  void WritePid() {
    const std::string text = kiv::StrFormat("%d\n", static_cast<int>(::getpid()));
    if (::ftruncate(m_fd, 0) == 0) (void)!::pwrite(m_fd, text.data(), text.size(), 0);
  }
  void Remove() {
    if (!m_path.empty()) ::unlink(m_path.c_str());
  }

 private:
  int m_fd = -1;
  std::string m_path;
};

struct Options {
  int com = 0;
  std::string benchDir;
};

bool ParseArgs(int argc, char** argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--com" || arg == "--bench") && i + 1 >= argc) {
      *error = arg + " needs a value";
      return false;
    }
    if (arg == "--com") {
      std::uint64_t com = 0;
      if (!kivtools::ParseNumber(argv[++i], 256, &com) || com == 0) {
        *error = kiv::StrFormat("bad COM number: %s", argv[i]);
        return false;
      }
      options->com = static_cast<int>(com);
    } else if (arg == "--bench") {
      options->benchDir = argv[++i];
    } else {
      *error = "unknown argument: " + arg;
      return false;
    }
  }
  if (options->com == 0) {
    *error = "usage: kiv-fixture --com N [--bench DIR]";
    return false;
  }
  if (options->benchDir.empty()) options->benchDir = kivtools::DefaultBenchDir();
  return true;
}

std::string LocalTimeText() {
  const kiv::LocalTime t = kiv::GetLocalTime();
  return kiv::StrFormat("%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute, t.second,
                        t.millisecond);
}

class Server {
 public:
  Server(int master, int logFd, int fixture)
      : m_master(master), m_log(logFd), m_board(kivbench::Bench::Get(), fixture) {}

  void Run() {
    std::vector<std::uint8_t> buf(4096);
    for (;;) {
      pollfd fds[2] = {{m_master, POLLIN, 0}, {g_signalPipe[0], POLLIN, 0}};
      const int n = ::poll(fds, 2, m_board.MsUntilDue());
      if (n < 0 && errno != EINTR) break;
      if ((fds[1].revents & POLLIN) != 0) break;
      if ((fds[0].revents & POLLIN) != 0) {
        const ssize_t got = ::read(m_master, buf.data(), buf.size());
        if (got > 0) {
          const std::size_t sent = Send(m_board.Feed(buf.data(), static_cast<std::size_t>(got)));
          m_board.NoteLine(static_cast<std::size_t>(got), sent);
        }
      } else if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) {
        // Cannot happen while our slave descriptor is open; never spin on it.
        kiv::Sleep(10);
      }
      m_board.NoteLine(0, Send(m_board.TakeDue()));
    }
    m_board.Stop();
    Send({});
  }

 private:
  // The log goes first, so whoever has the answer finds its frames logged.
  // The bytes put on the line.
  std::size_t Send(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (const kivbench::FixtureLogEntry& entry : m_board.TakeLog()) text += kivbench::FormatLogEntry(entry) + "\n";
    if (!text.empty()) WriteAll(m_log, text);
    if (bytes.empty()) return 0;
    const ssize_t n = ::write(m_master, bytes.data(), bytes.size());
    if (n != static_cast<ssize_t>(bytes.size())) {
      WriteAll(m_log, kiv::StrFormat("answer of %zu bytes not delivered: %s\n", bytes.size(),
                                     n < 0 ? kiv::ErrnoText(errno).c_str() : "link buffer full"));
    }
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  int m_master;
  int m_log;
  kivbench::FixtureBoard m_board;
};

// A board acts on a frame at once, and the flows wait for it no longer than
// their own short waits (20 ms at a clock scale of 0.2). Among the ordinary
// processes of a saturated machine we waited hundreds of milliseconds for a
// CPU, so we take the lowest real-time priority where we may: our work per
// frame is a few microseconds and we sleep in poll() between frames. Where
// we may not, we serve as an ordinary process and say so.
void RunAsBoard() {
  sched_param param{};
  param.sched_priority = ::sched_get_priority_min(SCHED_FIFO);
  if (::sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) != 0) {
    std::fprintf(stderr, "kiv-fixture: serving at an ordinary priority (no real-time priority: %s)\n",
                 kiv::ErrnoText(errno).c_str());
  }
}

int Serve(const Options& options) {
  RunAsBoard();  // before the set-up too, which under load waited for a CPU as the frames did
  const std::string link = kivtools::ComLinkPath(options.com);
  if (link.empty()) return Fail("KIV_COM_DIR is not set");

  std::string error;
  if (!kivtools::OpenBench(options.benchDir, &error)) return error.empty() ? kExitError : Fail(error);
  kivbench::Bench& bench = kivbench::Bench::Get();
  int fixture = -1;
  pid_t statePid = 0;
  {
    kivbench::Session s(bench);
    fixture = kivbench::FindFixture(s, options.com);
    if (fixture >= 0) statePid = s.H().fixtures[fixture].pid;
  }
  if (fixture < 0)
    return Fail(kiv::StrFormat("the bench in %s has no fixture on COM%d", options.benchDir.c_str(), options.com));

  PidLock pidLock;
  pid_t holder = 0;
  if (!pidLock.Acquire(kivtools::FixturePidPath(options.benchDir, options.com), &holder, &error)) {
    if (!error.empty()) return Fail(error);
    if (holder == 0) return Fail(kiv::StrFormat("COM%d is already served by kiv-fixture", options.com));
    return Fail(
        kiv::StrFormat("COM%d is already served by kiv-fixture (pid %d)", options.com, static_cast<int>(holder)));
  }
  if (statePid != ::getpid() && kivtools::IsFixtureProcess(statePid)) {
    return Fail(
        kiv::StrFormat("COM%d is already served by kiv-fixture (pid %d)", options.com, static_cast<int>(statePid)));
  }

  struct stat st {};
  if (::lstat(link.c_str(), &st) == 0) {
    const std::string target = kivtools::LinkTarget(link);
    if (!S_ISLNK(st.st_mode) || !kivtools::IsPtyPath(target)) {
      return Fail(link + " exists and is not a link to a pseudo-terminal; not replacing it");
    }
    std::fprintf(stderr, "kiv-fixture: replacing the stale link %s -> %s (its fixture is gone)\n", link.c_str(),
                 target.c_str());
    if (::unlink(link.c_str()) != 0 && errno != ENOENT)
      return Fail("cannot remove " + link + ": " + kiv::ErrnoText(errno));
  }

  int master = -1;
  int slave = -1;
  char slaveName[128] = {};
  if (::openpty(&master, &slave, slaveName, nullptr, nullptr) != 0) return Fail("openpty: " + kiv::ErrnoText(errno));
  termios raw{};
  if (::tcgetattr(slave, &raw) == 0) {
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

  if (::symlink(slaveName, link.c_str()) != 0) {
    const int err = errno;
    ::close(master);
    ::close(slave);
    return Fail("cannot link " + link + ": " + kiv::ErrnoText(err));
  }

  ::mkdir((options.benchDir + "/log").c_str(), 0755);
  const std::string logPath = kivtools::FixtureLogPath(options.benchDir, options.com);
  const int logFd = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (logFd < 0) {
    ::unlink(link.c_str());
    return Fail("cannot open " + logPath + ": " + kiv::ErrnoText(errno));
  }

  // Our pid in the bench tells `kiv-bench fixture start` that we serve: the
  // pid file and the log's first line are there before it.
  pidLock.WritePid();
  WriteAll(logFd, kiv::StrFormat("--- %s kiv-fixture pid %d serves COM%d on %s\n", LocalTimeText().c_str(),
                                 static_cast<int>(::getpid()), options.com, slaveName));
  {
    kivbench::Session s(bench);
    s.H().fixtures[fixture].pid = static_cast<std::int32_t>(::getpid());
  }
  std::printf("COM%d ready: %s\n", options.com, slaveName);
  std::fflush(stdout);

  Server(master, logFd, fixture).Run();

  if (kivtools::LinkTarget(link) == slaveName) ::unlink(link.c_str());
  {
    kivbench::Session s(bench);
    if (s.H().fixtures[fixture].pid == static_cast<std::int32_t>(::getpid())) s.H().fixtures[fixture].pid = 0;
  }
  WriteAll(logFd, kiv::StrFormat("--- %s kiv-fixture pid %d stopped\n", LocalTimeText().c_str(),
                                 static_cast<int>(::getpid())));
  pidLock.Remove();
  ::close(logFd);
  ::close(master);
  ::close(slave);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  kivtools::ReportAs("kiv-fixture");
  Options options;
  std::string error;
  if (!ParseArgs(argc, argv, &options, &error)) return Fail(error);

  if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return Fail("pipe: " + kiv::ErrnoText(errno));
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGHUP, &action, nullptr);
  return Serve(options);
}
