#pragma once
// A fixture link for the engine tests: it records what the engine sends and
// reads ("W 21 90", "Q 20", "R 00", "R -" for a read that found nothing)
// with the tick, answers raw reads from bytes due at given ticks, and notes
// every raw read made while its exchange lock was free for another thread.
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ft2/engine/links.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "support/fixture_frames.h"

namespace kiv::test {

class ScriptedFixture : public kiv::ft2::FixtureLink {
 public:
  // Bytes that arrive at a tick, in order.
  void Arrive(DWORD tick, BYTE byte) { m_arrivals.push_back({tick, byte}); }
  // The frame written at this position (0-based) fails.
  void FailWrite(size_t index) { m_failWrite = index; }

  int WriteFrame(BYTE reg, BYTE value) override {
    if (m_writes++ == m_failWrite) return 0;
    Note(kiv::test::WriteFrameText(reg, value));
    return 7;
  }
  int SendQuery(BYTE reg) override {
    Note(kiv::test::QueryFrameText(reg));
    return 6;
  }
  int ReadRaw(BYTE* byte) override {
    if (!HeldHere()) ++unlockedReads;
    if (m_arrivals.empty() || m_arrivals.front().first > kiv::TickCount()) {
      Note("R -");
      return 0;
    }
    *byte = m_arrivals.front().second;
    m_arrivals.pop_front();
    Note(kiv::StrFormat("R %02X", *byte));
    return 1;
  }
  std::unique_lock<std::recursive_mutex> Exchange() override { return std::unique_lock<std::recursive_mutex>(m_lock); }

  std::vector<std::string> events;
  int unlockedReads = 0;

 private:
  void Note(const std::string& what) {
    events.push_back(what + "@" + std::to_string(static_cast<unsigned>(kiv::TickCount())));
  }
  // Whether another thread would find the exchange taken.
  bool HeldHere() {
    return !std::async(std::launch::async, [this] {
              const bool got = m_lock.try_lock();
              if (got) m_lock.unlock();
              return got;
            }).get();
  }

  std::recursive_mutex m_lock;
  std::deque<std::pair<DWORD, BYTE>> m_arrivals;
  size_t m_failWrite = static_cast<size_t>(-1);
  size_t m_writes = 0;
};

}  // namespace kiv::test
