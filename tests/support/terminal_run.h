#pragma once
// Runs a program with its stdout on a pseudo-terminal, so it writes what an
// operator's console shows (colours included), and reads the terminal side
// while the program runs: a long output never fills the pty and blocks it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace kiv::test {

inline ToolResult RunChildOnTerminal(const std::string& program, const std::vector<std::string>& args,
                                     ChildOptions options) {
  int master = -1;
  int slave = -1;
  winsize ws{};
  ws.ws_col = 100;
  ws.ws_row = 30;
  if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return ToolResult{};
  // Other runs of the same test process must not inherit this pty.
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  termios tio{};
  ::tcgetattr(slave, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(slave, TCSANOW, &tio);

  // The marker, written after the program ended, tells where its output ends,
  // as the pty delivers asynchronously.
  static const std::string kMarker = "#end-of-output#";
  std::string got;
  std::thread reader([master, &got] {
    const auto ended = [&got] {
      return got.size() >= kMarker.size() && got.compare(got.size() - kMarker.size(), kMarker.size(), kMarker) == 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!ended() && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
      if (n < 0) break;
    }
  });
  options.stdoutFd = slave;
  ToolResult result = RunChild(program, args, options);
  (void)!::write(slave, kMarker.data(), kMarker.size());
  reader.join();
  ::close(slave);
  ::close(master);
  if (got.size() >= kMarker.size() && got.compare(got.size() - kMarker.size(), kMarker.size(), kMarker) == 0) {
    got.resize(got.size() - kMarker.size());
  }
  result.out = got;
  return result;
}

}  // namespace kiv::test
