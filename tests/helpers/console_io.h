#pragma once
// Ends of the console for tests: a pipe, and a pseudo-terminal whose slave is
// the program side while the test reads from the master what a terminal would
// receive. The pty's line discipline is raw, so bytes arrive as written.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kiv::test {

class Pipe {
 public:
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    m_read = fds[0];
    m_write = fds[1];
    ::fcntl(m_read, F_SETFL, O_NONBLOCK);
    ::fcntl(m_write, F_SETPIPE_SZ, 1 << 20);  // room for the threaded tests
  }
  ~Pipe() {
    CloseRead();
    if (m_write >= 0) ::close(m_write);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int writeEnd() const { return m_write; }
  void CloseRead() {
    if (m_read >= 0) ::close(m_read);
    m_read = -1;
  }

  // What has been written so far (pipe writes are complete when they return).
  std::string Drain() {
    std::string got;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(m_read, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  int m_read = -1;
  int m_write = -1;
};

class PtyPair {
 public:
  PtyPair(int columns, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = static_cast<unsigned short>(rows);
    if (::openpty(&m_master, &m_slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
    termios tio{};
    ::tcgetattr(m_slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(m_slave, TCSANOW, &tio);
  }
  ~PtyPair() {
    ::close(m_slave);
    ::close(m_master);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int slave() const { return m_slave; }

  // Everything written to the slave so far. A marker written after it tells
  // where the output ends, since the pty delivers asynchronously.
  std::string Drain() {
    static const std::string kMarker = "#end-of-output#";
    (void)!::write(m_slave, kMarker.data(), kMarker.size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string got;
    while (got.size() < kMarker.size() || got.compare(got.size() - kMarker.size(), kMarker.size(), kMarker) != 0) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("pty output incomplete: " + got);
      pollfd p{m_master, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(m_master, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    got.resize(got.size() - kMarker.size());
    return got;
  }

 private:
  int m_master = -1;
  int m_slave = -1;
};

// Sets TERM for the scope (the sink decides at binding whether escapes apply).
class ScopedTerm {
 public:
  explicit ScopedTerm(const char* value) {
    const char* old = std::getenv("TERM");
    m_had = old != nullptr;
    if (m_had) m_old = old;
    ::setenv("TERM", value, 1);
  }
  ~ScopedTerm() {
    if (m_had) {
      ::setenv("TERM", m_old.c_str(), 1);
    } else {
      ::unsetenv("TERM");
    }
  }
  ScopedTerm(const ScopedTerm&) = delete;
  ScopedTerm& operator=(const ScopedTerm&) = delete;

 private:
  bool m_had = false;
  std::string m_old;
};

}  // namespace kiv::test
