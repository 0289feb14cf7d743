#pragma once
// The real kiv_tool in window mode without a display: started with pipes on
// its stdin (the Action menu: restart, stop, quit) and its stdout (the
// slots' "[slot N] ..." lines). Header-only.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kiv::test {

struct Program {
  pid_t pid = -1;
  int in = -1;   // its stdin
  int out = -1;  // its stdout
};

inline Program Start(const std::string& exe, const std::string& cwd, const std::vector<std::string>& environment) {
  Program p;
  int inPipe[2];
  int outPipe[2];
  if (::pipe2(inPipe, O_CLOEXEC) != 0) return p;
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return p;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> argText = {exe};
  std::vector<char*> argv = {argText[0].data(), nullptr};
  std::vector<std::string> envText = environment;
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int rc = ::posix_spawn(&p.pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  if (rc != 0) {
    p.pid = -1;
    ::close(inPipe[1]);
    ::close(outPipe[0]);
    return p;
  }
  p.in = inPipe[1];
  p.out = outPipe[0];
  return p;
}

// A thread that hands each line of the program's stdout (without its "\n")
// to onLine, until the program closes it.
inline std::thread ReadLines(const Program& p, std::function<void(const std::string&)> onLine) {
  return std::thread([fd = p.out, onLine = std::move(onLine)] {
    std::string pending;
    char buf[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        onLine(pending.substr(0, nl));
        pending.erase(0, nl + 1);
      }
    }
  });
}

// The line of a hub pulled out during its test.
inline bool HubPulledLine(const std::string& text) { return text.rfind("ZEL Hub removed during the ", 0) == 0; }

inline void Type(const Program& p, const std::string& line) {
  const std::string text = line + "\n";
  ASSERT_EQ(::write(p.in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// Waits up to bound for the program to end, then kills it. Whether it ended
// by itself; its wait status in *status.
inline bool WaitForExit(const Program& p, std::chrono::milliseconds bound, int* status) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(p.pid, status, WNOHANG) == p.pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(p.pid, SIGKILL);
  ::waitpid(p.pid, status, 0);
  return false;
}

// A slot's line (without its "[slot N] ") that ends a hub test: the prompt
// to remove the hub, the wait for one, the stop, or the line of a hub pulled
// out during the test, after which the pane shows nothing more until the next
// hub.
inline bool EndsSlotTest(const std::string& text) {
  return text.rfind("Please Remove ZEL Hub Device", 0) == 0 || text.rfind("Wait Insert Zel Hub", 0) == 0 ||
         text.rfind("Mp Stoped", 0) == 0 || HubPulledLine(text);
}

// Closes the program's pipes once reader has taken the last of its output.
inline void ClosePipes(const Program& p, std::thread& reader) {
  ::close(p.in);
  reader.join();
  ::close(p.out);
}

}  // namespace kiv::test
