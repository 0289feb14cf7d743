// kiv-bench fixture start|stop|ready|log [--com N]: runs kiv-fixture detached
// and waits for its link, stops it and waits for the link to go, presses the
// ready button, prints the frame log. Without --com: the bench's first
// fixture.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "model/bench.h"
#include "model/fixture_ops.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/str_format.h"
#include "tools/kiv_bench.h"
#include "tools/tool_support.h"

namespace kivtools {

namespace {

// Start-up and shutdown of a process: real time, whatever the clock's scale.
constexpr std::chrono::seconds kProcessWait{10};
constexpr std::chrono::milliseconds kPollInterval{5};
constexpr const char* kFixturePrefix = "kiv-fixture: ";

struct Target {
  int fixture = -1;
  int com = 0;
};

// The fixture that --com names, or the first; false after printing why.
bool FindTarget(const Args& args, Target* target) {
  int com = 0;
  if (args.size() == 2 && args[0] == "--com") {
    std::uint64_t n = 0;
    if (!ParseNumber(args[1], 256, &n) || n == 0) {
      Fail("bad COM number: " + args[1]);
      return false;
    }
    com = static_cast<int>(n);
  } else if (!args.empty()) {
    Fail("usage: fixture start|stop|ready|log [--com N]");
    return false;
  }
  kivbench::Session s(kivbench::Bench::Get());
  target->fixture = com != 0 ? kivbench::FindFixture(s, com) : kivbench::FirstFixture(s);
  if (target->fixture < 0) {
    Fail(com != 0 ? kiv::StrFormat("the bench has no fixture on COM%d", com) : std::string("the bench has no fixture"));
    return false;
  }
  target->com = s.H().fixtures[target->fixture].comPort;
  return true;
}

// The kiv-fixture serving the target; 0 when none runs.
pid_t RunningFixture(const Context& context, const Target& target) {
  const pid_t fromFile = ReadPidFile(FixturePidPath(context.benchDir, target.com));
  if (IsFixtureProcess(fromFile)) return fromFile;
  pid_t fromBench = 0;
  {
    kivbench::Session s(kivbench::Bench::Get());
    fromBench = s.H().fixtures[target.fixture].pid;
  }
  return IsFixtureProcess(fromBench) ? fromBench : 0;
}

pid_t BenchPid(const Target& target) {
  kivbench::Session s(kivbench::Bench::Get());
  return s.H().fixtures[target.fixture].pid;
}

// The fixture runs on the clock scale of the program it serves: the
// caller's KIV_TIME_SCALE when it is one the clock takes, else the scale the
// bench was made with (`kiv-bench init` under KIV_TIME_SCALE); empty for
// real time.
std::string FixtureScale() {
  const char* env = std::getenv("KIV_TIME_SCALE");
  if (env != nullptr && *env != '\0' && kiv::clock::ParseScale(env)) return env;
  double scale = 1.0;
  {
    kivbench::Session s(kivbench::Bench::Get());
    scale = s.H().timeScale;
  }
  if (scale == 1.0 || !(scale >= kiv::clock::kMinScale && scale <= kiv::clock::kMaxScale)) return std::string();
  const std::string text = kiv::StrFormat("%g", scale);
  return kiv::clock::ParseScale(text) ? text : std::string();
}

// This process's environment with KIV_TIME_SCALE set to scale (removed when
// empty).
std::vector<std::string> FixtureEnvironment(const std::string& scale) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "KIV_TIME_SCALE=", 15) != 0) env.emplace_back(*e);
  }
  if (!scale.empty()) env.push_back("KIV_TIME_SCALE=" + scale);
  return env;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

int Start(const Context& context, const Target& target) {
  const std::string link = ComLinkPath(target.com);
  if (link.empty()) return Fail("KIV_COM_DIR is not set: the fixture's COM link goes there");
  const std::string program = kiv::ExeDir() + "kiv-fixture";
  if (!kiv::IsRegularFile(program)) return Fail("no " + program);

  ::mkdir((context.benchDir + "/log").c_str(), 0755);
  const std::string outPath = context.benchDir + kiv::StrFormat("/log/fixture-COM%d.out", target.com);
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return Fail("cannot open " + outPath + ": " + kiv::ErrnoText(errno));
  const std::string com = kiv::StrFormat("%d", target.com);
  // Made before the fork: the child only execs.
  std::vector<std::string> envText = FixtureEnvironment(FixtureScale());
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t child = ::fork();
  if (child < 0) {
    ::close(out);
    return Fail("fork: " + kiv::ErrnoText(errno));
  }
  if (child == 0) {
    // A process group of its own, the terminal on none of its streams and
    // none of our descriptors: it outlives us, and a Ctrl-C meant for the
    // caller does not reach it. It stays in the caller's session: the
    // kernel's session groups (autogroup) schedule a session as one, and a
    // board alone in a session of its own waited seconds for a CPU beside
    // the busy session of the program it serves, missing its answer windows.
    ::setpgid(0, 0);
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::close_range(3, ~0U, 0);
    const char* argv[] = {"kiv-fixture", "--com", com.c_str(), "--bench", context.benchDir.c_str(), nullptr};
    ::execve(program.c_str(), const_cast<char* const*>(argv), envp.data());
    ::_exit(127);
  }
  ::close(out);

  const auto deadline = std::chrono::steady_clock::now() + kProcessWait;
  for (;;) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      // Its last line says why, as one line of ours.
      const auto said = kiv::ReadWholeFile(outPath);
      std::string why = said ? Trimmed(*said) : std::string();
      why = why.substr(why.find_last_of('\n') == std::string::npos ? 0 : why.find_last_of('\n') + 1);
      if (why.rfind(kFixturePrefix, 0) == 0) why = why.substr(std::strlen(kFixturePrefix));
      return Fail(why.empty() ? kiv::StrFormat("kiv-fixture for COM%d did not start", target.com) : why);
    }
    const std::string slave = LinkTarget(link);
    if (IsPtyPath(slave) && BenchPid(target) == child) {
      std::printf("COM%d ready: %s (kiv-fixture pid %d)\n", target.com, slave.c_str(), static_cast<int>(child));
      return kExitOk;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return Fail(kiv::StrFormat("kiv-fixture for COM%d did not come up", target.com));
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool WaitGone(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kProcessWait;
  while (IsFixtureProcess(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

// A link that kiv-fixture made and that no kiv-fixture serves any more.
bool RemoveStaleLink(const std::string& link) {
  if (link.empty() || !IsPtyPath(LinkTarget(link))) return false;
  return ::unlink(link.c_str()) == 0;
}

int Stop(const Context& context, const Target& target) {
  const std::string link = ComLinkPath(target.com);
  const pid_t pid = RunningFixture(context, target);
  if (pid == 0) {
    if (RemoveStaleLink(link)) {
      std::printf("COM%d: no kiv-fixture was running; removed the stale link %s\n", target.com, link.c_str());
      return kExitOk;
    }
    return Fail(kiv::StrFormat("no kiv-fixture serves COM%d", target.com));
  }
  ::kill(pid, SIGTERM);
  if (!WaitGone(pid)) {
    ::kill(pid, SIGKILL);
    if (!WaitGone(pid)) return Fail(kiv::StrFormat("kiv-fixture pid %d does not stop", static_cast<int>(pid)));
    std::fprintf(stderr, "kiv-bench: kiv-fixture pid %d ignored SIGTERM and was killed\n", static_cast<int>(pid));
  }
  // It removes its link before it exits; one that was killed leaves it behind.
  RemoveStaleLink(link);
  std::printf("COM%d stopped (kiv-fixture pid %d)\n", target.com, static_cast<int>(pid));
  return kExitOk;
}

int Ready(const Target& target) {
  kivbench::Session s(kivbench::Bench::Get());
  kivbench::FixtureState& f = s.H().fixtures[target.fixture];
  kivbench::PressReadyButton(f);
  const auto mode = static_cast<kivbench::ReadyMode>(f.readyMode);
  if (mode == kivbench::ReadyMode::kButton || mode == kivbench::ReadyMode::kEvery) {
    std::printf("COM%d ready button pressed\n", target.com);
  } else {
    std::printf("COM%d ready button pressed (its ready mode is not \"button\": the press changes nothing)\n",
                target.com);
  }
  return kExitOk;
}

int Log(const Context& context, const Target& target) {
  const std::string path = FixtureLogPath(context.benchDir, target.com);
  const auto text = kiv::ReadWholeFile(path);
  if (!text) return Fail("no frame log " + path);
  std::fwrite(text->data(), 1, text->size(), stdout);
  return kExitOk;
}

}  // namespace

int CmdFixture(const Context& context, const Args& args) {
  if (args.empty()) return Fail("usage: fixture start|stop|ready|log [--com N]");
  const std::string& what = args[0];
  if (what != "start" && what != "stop" && what != "ready" && what != "log")
    return Fail("unknown fixture command: " + what);
  if (!NeedBench(context)) return kExitError;
  Target target;
  if (!FindTarget(Args(args.begin() + 1, args.end()), &target)) return kExitError;
  if (what == "start") return Start(context, target);
  if (what == "stop") return Stop(context, target);
  if (what == "ready") return Ready(target);
  return Log(context, target);
}

}  // namespace kivtools
