#pragma once
// Test helper: fixture boards on in-process serial lines, for the fixture
// link without a pseudo-terminal or another process.
//
// FakeFixtureLines is a COM mapping: each board added gets a file COM<n> in
// the test's COM folder (so the program's port search finds it) and a board
// that parses what is written to it as the bench's fixture does: 7-byte write
// frames 00 00 00 A0 rr 00 vv set a register, 6-byte query frames
// 00 00 00 A1 rr 00 are answered with one byte, register 00 with the link
// answer once 0xAA was written to it. Registers start out holding their own
// number. An answer comes at once, or lateMs later on the platform clock;
// answers go out in order. Every open (refused ones too) and every byte
// written is recorded.
//
// Line() makes the kiv::SerialLink that a CComPort under test talks through.
// The lines share the boards under one lock, so threads may use them.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/serial_port.h"
#include "platform/types.h"
#include "support/temp_dir.h"

namespace kiv::test {

class FakeFixtureLines {
 public:
  using Bytes = std::vector<BYTE>;

  struct Board {
    bool answers = true;       // false: takes every frame, answers none
    BYTE linkAnswer = 0x55;    // the answer to a link check
    int ignoredQueries = 0;    // this many queries go unanswered first
    DWORD lateMs = 0;          // an answer arrives this long after its query
    bool busy = false;         // someone else holds the port: opens fail
  };

  struct OpenCall {
    int com;
    std::string settings;
    bool operator==(const OpenCall&) const = default;
  };

  explicit FakeFixtureLines(const TempDir& comDir) : m_dir(comDir) {}

  void Add(int com) { Add(com, Board{}); }
  void Add(int com, const Board& board) {
    std::lock_guard<std::mutex> g(m_lock);
    State& s = m_boards[com];
    s.board = board;
    for (int i = 0; i < 256; ++i) s.regs[i] = static_cast<BYTE>(i);
    m_dir.Write("COM" + std::to_string(com), "");
  }

  std::unique_ptr<kiv::SerialLink> Line() { return std::make_unique<Line_>(this); }

  // Bytes written to the board on COM n, in order.
  Bytes Received(int com) const {
    std::lock_guard<std::mutex> g(m_lock);
    const auto it = m_boards.find(com);
    return it == m_boards.end() ? Bytes{} : it->second.received;
  }
  // Every open asked for, in order.
  std::vector<OpenCall> Opens() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_opens;
  }
  std::vector<int> OpenedComs() const {
    std::vector<int> coms;
    for (const OpenCall& o : Opens()) coms.push_back(o.com);
    return coms;
  }
  // Whether a line holds COM n open now.
  bool Held(int com) const {
    std::lock_guard<std::mutex> g(m_lock);
    const auto it = m_boards.find(com);
    return it != m_boards.end() && it->second.held;
  }
  // Changes the board on COM n while lines use it.
  template <class Change>
  void ChangeBoard(int com, Change change) {
    std::lock_guard<std::mutex> g(m_lock);
    change(m_boards.at(com).board);
  }
  void SetRegister(int com, BYTE reg, BYTE value) {
    std::lock_guard<std::mutex> g(m_lock);
    m_boards.at(com).regs[reg] = value;
  }
  void ClearReceived(int com) {
    std::lock_guard<std::mutex> g(m_lock);
    m_boards.at(com).received.clear();
  }

  // Bytes the board on COM n sends unasked (a late answer to something
  // earlier), arriving now.
  void SendUnasked(int com, const Bytes& bytes) {
    std::lock_guard<std::mutex> g(m_lock);
    State& s = m_boards.at(com);
    for (BYTE b : bytes) s.out.push_back({kiv::TickCount64(), b});
  }

 private:
  struct Pending {
    std::uint64_t due;
    BYTE value;
  };
  struct State {
    Board board;
    BYTE regs[256] = {};
    bool linkArmed = false;
    bool held = false;
    Bytes received;
    Bytes frame;  // bytes of a frame not yet complete
    std::deque<Pending> out;
  };

  class Line_ final : public kiv::SerialLink {
   public:
    explicit Line_(FakeFixtureLines* lines) : m_lines(lines) {}
    ~Line_() override { Close(); }

    bool Open(int com, const std::string& settings) override {
      Close();
      std::lock_guard<std::mutex> g(m_lines->m_lock);
      m_lines->m_opens.push_back({com, settings});
      if (!kiv::ParseSerialSettings(settings)) return Refuse("settings refused");
      const auto it = m_lines->m_boards.find(com);
      if (it == m_lines->m_boards.end()) return Refuse("no such port");
      if (it->second.board.busy || it->second.held) return Refuse("port busy");
      it->second.held = true;
      m_com = com;
      return true;
    }
    void Close() override {
      std::lock_guard<std::mutex> g(m_lines->m_lock);
      if (m_com != 0) m_lines->m_boards.at(m_com).held = false;
      m_com = 0;
    }
    bool IsOpen() const override {
      std::lock_guard<std::mutex> g(m_lines->m_lock);
      return m_com != 0;
    }
    const std::string& LastError() const override { return m_error; }
    int Write(const BYTE* buf, int n) override {
      std::lock_guard<std::mutex> g(m_lines->m_lock);
      if (m_com == 0) return 0;
      State& s = m_lines->m_boards.at(m_com);
      s.received.insert(s.received.end(), buf, buf + n);
      s.frame.insert(s.frame.end(), buf, buf + n);
      Parse(&s);
      return n;
    }
    int Read(BYTE* buf, int max) override {
      std::lock_guard<std::mutex> g(m_lines->m_lock);
      if (m_com == 0) return 0;
      std::deque<Pending>& out = m_lines->m_boards.at(m_com).out;
      int n = 0;
      while (n < max && !out.empty() && out.front().due <= kiv::TickCount64()) {
        buf[n++] = out.front().value;
        out.pop_front();
      }
      return n;
    }
    int InQueue() const override {
      std::lock_guard<std::mutex> g(m_lines->m_lock);
      return m_com == 0 ? 0 : Arrived(m_lines->m_boards.at(m_com));
    }
    int PurgeInput() override {
      std::lock_guard<std::mutex> g(m_lines->m_lock);
      if (m_com == 0) return 0;
      State& s = m_lines->m_boards.at(m_com);
      const int n = Arrived(s);
      s.out.erase(s.out.begin(), s.out.begin() + n);
      return n;
    }

   private:
    static int Arrived(const State& s) {
      int n = 0;
      for (const Pending& p : s.out) {
        if (p.due > kiv::TickCount64()) break;
        ++n;
      }
      return n;
    }

    static void Parse(State* s) {
      Bytes& b = s->frame;
      while (b.size() >= 6) {
        if (b[0] != 0 || b[1] != 0 || b[2] != 0 || (b[3] != 0xA0 && b[3] != 0xA1) || b[5] != 0) {
          b.erase(b.begin());  // not a frame start: resynchronise
          continue;
        }
        if (b[3] == 0xA0) {
          if (b.size() < 7) return;
          s->regs[b[4]] = b[6];
          if (b[4] == 0x00) s->linkArmed = b[6] == 0xAA;
          b.erase(b.begin(), b.begin() + 7);
          continue;
        }
        const BYTE reg = b[4];
        b.erase(b.begin(), b.begin() + 6);
        if (!s->board.answers) continue;
        if (s->board.ignoredQueries > 0) {
          --s->board.ignoredQueries;
          continue;
        }
        const BYTE value = reg == 0x00 && s->linkArmed ? s->board.linkAnswer : s->regs[reg];
        std::uint64_t due = kiv::TickCount64() + s->board.lateMs;
        if (!s->out.empty() && s->out.back().due > due) due = s->out.back().due;
        s->out.push_back({due, value});
      }
    }

    bool Refuse(const char* why) {
      m_error = why;
      return false;
    }

    FakeFixtureLines* m_lines;
    int m_com = 0;
    std::string m_error;
  };

  const TempDir& m_dir;
  mutable std::mutex m_lock;
  std::map<int, State> m_boards;
  std::vector<OpenCall> m_opens;
};

}  // namespace kiv::test
