/*
 * Lets engine code run against in-memory counterparts of its two links and keeps what it sent for
 * later comparison. On the board link, a write or query is packed into a byte frame and fed to the
 * board; the bytes that come back queue up until raw reads take them one at a time. The hub link
 * forwards each call and turns the library's status, 0 for success, into a BOOL. Both links hold
 * references, so the board and the library must outlive them.
 */
#pragma once
// The engines' links onto the in-memory bench: the fixture board fed frame
// by frame (answers wait for raw reads, every frame noted), and the SMBus
// calls of the hub link on the stand-in hub library a PdBenchFixture loaded.
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "bench/pd_bench_fixture.h"
#include "ft2/engine/links.h"
#include "support/fixture_frames.h"

namespace kiv::test {

// A line an engine gave its host: its level and its text.
struct HostLine {
  int level;
  std::string text;
  bool operator==(const HostLine&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const HostLine& l) { return os << l.level << " " << l.text; }

class BoardLink : public kiv::ft2::FixtureLink {
 public:
  explicit BoardLink(kivbench::FixtureBoard& board) : m_board(board) {}

  int WriteFrame(BYTE reg, BYTE value) override {
    const BYTE frame[] = {0x00, 0x00, 0x00, 0xA0, reg, 0x00, value};
    Keep(m_board.Feed(frame, sizeof frame));
    // Noted before the refusal check, so a refused write that returns 0 still appears in frames.
    frames.push_back(WriteFrameText(reg, value));
    return m_board.TakeRefused() == 0 ? 7 : 0;  // a fixture.write fault: not written
  }
  int SendQuery(BYTE reg) override {
    // Drops unread bytes before feeding, as Keep appends: otherwise the next read could return an
    // earlier answer.
    m_rx.clear();
    const BYTE frame[] = {0x00, 0x00, 0x00, 0xA1, reg, 0x00};
    Keep(m_board.Feed(frame, sizeof frame));
    frames.push_back(QueryFrameText(reg));
    return 6;
  }
  int ReadRaw(BYTE* byte) override {
    // Collects bytes that have come due since the last call; if there are still none, returns 0
    // and leaves *byte untouched.
    Keep(m_board.TakeDue());
    if (m_rx.empty()) return 0;
    *byte = m_rx.front();
    m_rx.pop_front();
    return 1;
  }
  // Takes only the first answer byte; any further ones stay queued until the next SendQuery.
  int Query(BYTE reg, BYTE* answer) override { return SendQuery(reg) != 0 && ReadRaw(answer) == 1 ? 1 : 0; }
  // The other methods don't lock, so a caller holds this across a send and its reads. Being
  // recursive, it can be taken again on the same thread.
  std::unique_lock<std::recursive_mutex> Exchange() override { return std::unique_lock<std::recursive_mutex>(m_lock); }

  std::vector<std::string> frames;

 private:
  void Keep(const std::vector<std::uint8_t>& bytes) { m_rx.insert(m_rx.end(), bytes.begin(), bytes.end()); }

  kivbench::FixtureBoard& m_board;
  std::deque<BYTE> m_rx;
  std::recursive_mutex m_lock;
};

class BenchHub : public kiv::ft2::HubLink {
 public:
  explicit BenchHub(HubLibrary& lib) : m_lib(lib) {}
  BOOL Qk_SmbusReadMem(DWORD h, int addr, BYTE* buf, int len, BYTE slave) override {
    return m_lib.QvHub_SmbusReadMemory(h, addr, buf, len, slave) == 0;
  }
  BOOL Qk_SmbusWriteMem(DWORD h, int addr, BYTE* buf, int len, BYTE slave) override {
    return m_lib.QvHub_SmbusWriteMemory(h, addr, buf, len, slave) == 0;
  }
  BOOL Qk_SmbusReadPhy(DWORD h, int addr, BYTE* buf, int len, BYTE slave) override {
    return m_lib.QvHub_SmbusReadPhy(h, addr, buf, len, slave) == 0;
  }
  BOOL Qk_SmbusWritePhy(DWORD h, int addr, BYTE* buf, int len, BYTE slave) override {
    // Low byte first: {0x34, 0x12} is kept as 0x1234. Noted before the call, so failed writes
    // count too; other lengths are only forwarded.
    if (len == 2) phyWrites.emplace_back(addr, static_cast<WORD>(buf[0] | buf[1] << 8));
    return m_lib.QvHub_SmbusWritePhy(h, addr, buf, len, slave) == 0;
  }
  BOOL Qk_SmbusReadEfuse(DWORD h, int addr, BYTE* buf, int len, BYTE slave) override {
    return m_lib.QvHub_SmbusReadEfuse(h, addr, buf, len, slave) == 0;
  }
  BOOL Qk_SmbusWriteEfuse(DWORD h, int addr, BYTE* buf, int len, BYTE slave) override {
    return m_lib.QvHub_SmbusWriteEfuse(h, addr, buf, len, slave) == 0;
  }

  std::vector<std::pair<int, WORD>> phyWrites;

 private:
  HubLibrary& m_lib;
};

}  // namespace kiv::test
