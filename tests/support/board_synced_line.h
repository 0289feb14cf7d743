#pragma once
// Test helper: the program's serial line to kiv-fixture for a flow that runs
// in the test's own process. It is the real port on the fixture's
// pseudo-terminal, and each write returns once the board has taken the bytes
// and every answer it has put on the line is here to be read.
//
// A fixture board acts on a frame within microseconds, far inside the
// shortest wait of a flow, and the flows rely on that: after 01 <- 01 and
// 100 ms they look for the powered chip on the SMBus. The simulator is a
// process of its own, which a loaded machine may not run for longer than
// such a wait on a scaled clock (100 ms is 20 ms at 0.2); the flow then
// read the chip before the board had switched it. The board counts what it
// took from its line and put on it (FixtureState::lineReceived and
// lineAnswered) and wakes the line's futex word, so the line sleeps until the
// board has worked, never for a time of its own.
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "model/bench.h"
#include "model/fixture_ops.h"
#include "platform/serial_port.h"

namespace kiv::test {

class BoardSyncedLine final : public kiv::SerialLink {
 public:
  bool Open(int com, const std::string& settings) override {
    m_com = com;
    if (!m_port.Open(com, settings)) return false;
    // What the board counted before this line was opened is not its.
    const Counts now = BoardCounts();
    m_sent = now.received;
    m_taken = now.answered;
    return true;
  }
  void Close() override { m_port.Close(); }
  bool IsOpen() const override { return m_port.IsOpen(); }
  const std::string& LastError() const override { return m_port.LastError(); }
  int Write(const BYTE* buf, int n) override {
    const int written = m_port.Write(buf, n);
    if (written > 0) {
      m_sent += static_cast<std::uint64_t>(written);
      AwaitBoard();
    }
    return written;
  }
  int Read(BYTE* buf, int max) override {
    const int got = m_port.Read(buf, max);
    m_taken += static_cast<std::uint64_t>(got);
    return got;
  }
  int InQueue() const override { return m_port.InQueue(); }
  // Read out rather than flushed, so that every byte the board sent counts.
  int PurgeInput() override {
    int dropped = 0;
    BYTE bytes[64];
    for (int got = 0; (got = m_port.Read(bytes, sizeof bytes)) > 0;) dropped += got;
    m_taken += static_cast<std::uint64_t>(dropped);
    return dropped;
  }

 private:
  struct Counts {
    std::uint64_t received = 0;
    std::uint64_t answered = 0;
    bool serving = false;          // a live kiv-fixture serves the line
    std::uint32_t* seq = nullptr;  // the board's futex word, in the mapped bench
    std::uint32_t seqNow = 0;
  };
  Counts BoardCounts() const {
    kivbench::Session s(kivbench::Bench::Get());
    const int fixture = kivbench::FindFixture(s, m_com);
    if (fixture < 0) return {};
    kivbench::FixtureState& f = s.H().fixtures[fixture];
    return {.received = f.lineReceived,
            .answered = f.lineAnswered,
            .serving = f.pid > 0 && ::kill(f.pid, 0) == 0,
            .seq = &f.lineSeq,
            .seqNow = __atomic_load_n(&f.lineSeq, __ATOMIC_SEQ_CST)};
  }
  // Until the board has taken all that was written (asleep on its futex
  // word, which it bumps with its counts) and what it answered has come
  // through the terminal. The bound only ends the wait for a board that
  // stopped serving without saying so.
  void AwaitBoard() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const Counts c = BoardCounts();
      if (!c.serving || std::chrono::steady_clock::now() > end) return;
      if (c.received < m_sent) {
        timespec recheck{.tv_sec = 0, .tv_nsec = 100'000'000};
        ::syscall(SYS_futex, c.seq, FUTEX_WAIT, c.seqNow, &recheck, nullptr, 0);
        continue;
      }
      // The answers are on their way through the kernel: microseconds.
      while (m_taken + static_cast<std::uint64_t>(InQueue()) < c.answered) {
        if (std::chrono::steady_clock::now() > end) return;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      return;
    }
  }

  kiv::SerialPort m_port;
  int m_com = 0;
  std::uint64_t m_sent = 0;   // on the board's count: what it has taken once it has all
  std::uint64_t m_taken = 0;  // on the board's count: its answers read or dropped here
};

}  // namespace kiv::test
