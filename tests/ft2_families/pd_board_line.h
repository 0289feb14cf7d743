#pragma once
// The bench's fixture board behind an in-process serial line, for the PD
// families' step tests.
#include <deque>
#include <string>
#include <vector>

#include "model/fixture_ops.h"
#include "platform/clock.h"
#include "platform/serial_port.h"
#include "platform/types.h"
#include "support/fixture_frames.h"

namespace pd_step {

// The bench's fixture board behind a serial line: what the program writes is
// fed to the board frame by frame, its answers (and those a late fault holds
// back, once due) are what the program reads. Every frame is recorded as
// "W 07 01" or "Q 07", a byte of no frame as "?", a refused one too.
class BoardLine : public kiv::SerialLink {
 public:
  BoardLine(kivbench::FixtureBoard& board, std::vector<std::string>& frames) : m_board(board), m_frames(frames) {}
  bool Open(int /*com*/, const std::string& /*settings*/) override { return m_open = true; }
  void Close() override { m_open = false; }
  bool IsOpen() const override { return m_open; }
  const std::string& LastError() const override { return m_error; }
  // A frame the board refuses (a fixture.write fault) fails the write as a
  // held line does: after the port's time-out, nothing written.
  int Write(const BYTE* buf, int n) override {
    Note(buf, n);
    const std::vector<std::uint8_t> out = m_board.Feed(buf, static_cast<std::size_t>(n));
    m_in.insert(m_in.end(), out.begin(), out.end());
    if (m_board.TakeRefused() == 0) return n;
    kiv::Sleep(kiv::SerialPort::kWriteTimeoutMs);
    return 0;
  }
  int Read(BYTE* buf, int max) override {
    const std::vector<std::uint8_t> due = m_board.TakeDue();
    m_in.insert(m_in.end(), due.begin(), due.end());
    int n = 0;
    while (n < max && !m_in.empty()) {
      buf[n++] = m_in.front();
      m_in.pop_front();
    }
    return n;
  }
  int InQueue() const override { return static_cast<int>(m_in.size()); }
  int PurgeInput() override {
    m_in.clear();
    return 1;
  }

 private:
  void Note(const BYTE* buf, int n) {
    for (std::string& f : kiv::test::StreamFrames(buf, static_cast<std::size_t>(n))) m_frames.push_back(std::move(f));
  }

  kivbench::FixtureBoard& m_board;
  std::vector<std::string>& m_frames;
  std::deque<BYTE> m_in;
  bool m_open = false;
  std::string m_error;
};

}  // namespace pd_step
