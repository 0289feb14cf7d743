/*
 * Plays a fixture board on a serial line: bytes come in, register writes change the bench's shared
 * fixture state, and queries give one-byte answers. Feed appends to m_pending and lets Parse cut
 * it into frames, which go to Write or Query. Prompt answers come back from Feed itself; delayed
 * ones wait in m_held until the caller collects them with TakeDue, timed by MsUntilDue. Pending
 * bytes, held answers and the log belong to one FixtureBoard, while registers, button and verdicts
 * live in the FixtureState reached through a Session.
 */
#include "model/fixture_ops.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <utility>

#include "model/analog.h"
#include "model/bench.h"
#include "model/pd_dut.h"
#include "platform/clock.h"
#include "platform/str_format.h"

namespace kivbench {

namespace {

constexpr std::size_t kNoSync = ~std::size_t{0};
constexpr std::size_t kSyncBytes = 4;       // 00 00 00 A0|A1
constexpr std::size_t kLoggedGarbage = 32;  // bytes of garbage shown in the log

// Position of the next frame start at or after from.
std::size_t FindSync(const std::vector<std::uint8_t>& buf, std::size_t from) {
  // Adding on the left keeps the test right for a buffer of under four bytes, where size() -
  // kSyncBytes would wrap. An extra leading zero is stepped over: in 00 00 00 00 A0 the frame
  // starts at 1.
  for (std::size_t i = from; i + kSyncBytes <= buf.size(); ++i) {
    if (buf[i] == 0 && buf[i + 1] == 0 && buf[i + 2] == 0 && (buf[i + 3] == kFrameWrite || buf[i + 3] == kFrameQuery)) {
      return i;
    }
  }
  return kNoSync;
}

std::string Hex(const std::uint8_t* bytes, std::size_t len) {
  std::string text;
  const std::size_t shown = std::min(len, kLoggedGarbage);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i != 0) text += ' ';
    text += kiv::StrFormat("%02X", bytes[i]);
  }
  if (shown < len) text += " ..";
  return text;
}

const char* FaultName(FaultMode mode) {
  switch (mode) {
    case FaultMode::kFail: return "fail";
    case FaultMode::kValue: return "value";
    case FaultMode::kDrop: return "drop";
    case FaultMode::kNever: return "never";
    case FaultMode::kLate: return "late";
  }
  return "?";
}

// *pressedNow: the timed button of kEvery was pressed by this query.
bool IsReady(Session& s, FixtureState& f, bool* pressedNow) {
  switch (static_cast<ReadyMode>(f.readyMode)) {
    case ReadyMode::kNeverReady: return false;
    case ReadyMode::kAlwaysReady: return true;
    // Query has already counted the current query: with readyAfter = 3 the first three are
    // answered not ready and the fourth ready.
    case ReadyMode::kAfterQueries: return f.queries > f.readyAfter;
    case ReadyMode::kButton: return f.buttonPressed != 0;
    case ReadyMode::kEvery:
      // The time runs from cycleStart, which a verdict resets. Once pressed, the button stays so
      // until the verdict clears it, so pressedNow is set once a cycle.
      if (f.buttonPressed == 0 && s.Now() >= f.cycleStart + s.Delay(f.readyEverySec * 1000u)) {
        f.buttonPressed = 1;
        *pressedNow = true;
      }
      return f.buttonPressed != 0;
  }
  return false;
}

void PowerDut(Session& s, const FixtureState& f, bool on, std::string* meaning) {
  if (f.dutChip < 0) return;
  s.SetPowered(f.dutChip, on);
  *meaning += kiv::StrFormat(" (DUT %s power %s)", s.E(f.dutChip).name, on ? "on" : "off");
}

// The latest codes, oldest first: the handshake that follows a flow's code
// writes 05 again, which makes a new code of its own.
void KeepCode(FixtureState& f) {
  constexpr int kKept = static_cast<int>(std::size(FixtureState{}.codeHistory));
  // When full, the codes move down by one and the oldest is lost; the lowered count makes the line
  // below write the last slot. The forward copy suits this overlap, as the target lies before the
  // source.
  if (f.codeCount >= kKept) {
    std::copy(f.codeHistory + 1, f.codeHistory + kKept, f.codeHistory);
    f.codeCount = kKept - 1;
  }
  f.codeHistory[f.codeCount++] = f.errorCode;
}

// The verdict ends the cycle: a PD under test is changed for the next chip.
void SwapDut(Session& s, const FixtureState& f, std::string* meaning) {
  const int pd = pddut::DutOf(s, f);
  if (pd < 0) return;
  pddut::Swap(s, pd, f.swapNew != 0);
  *meaning += kiv::StrFormat(" (DUT %s swapped%s)", s.E(pd).name, f.swapNew != 0 ? " for a new chip" : "");
}

}  // namespace

int FindFixture(Session& s, int comPort) {
  for (int i = 0; i < kMaxFixtures; ++i) {
    const FixtureState& f = s.H().fixtures[i];
    if (f.used != 0 && f.comPort == comPort) return i;
  }
  return -1;
}

int FirstFixture(Session& s) {
  for (int i = 0; i < kMaxFixtures; ++i) {
    if (s.H().fixtures[i].used != 0) return i;
  }
  return -1;
}

// The press lasts until a verdict clears it in Write. IsReady heeds it in the kButton and kEvery
// modes.
void PressReadyButton(FixtureState& fixture) { fixture.buttonPressed = 1; }

std::string FormatLogEntry(const FixtureLogEntry& entry) {
  return kiv::StrFormat("%8llu ms  %s  %-20s  %s", static_cast<unsigned long long>(entry.timeMs),
                        entry.answer ? "tx" : "rx", Hex(entry.bytes.data(), entry.bytes.size()).c_str(),
                        entry.meaning.c_str());
}

FixtureBoard::FixtureBoard(Bench& bench, int fixture)
    : m_bench(bench), m_fixture(fixture), m_start(kiv::TickCount64()) {}

std::vector<std::uint8_t> FixtureBoard::Feed(const std::uint8_t* data, std::size_t len) {
  std::vector<std::uint8_t> out;
  m_pending.insert(m_pending.end(), data, data + len);
  Session s(m_bench);
  // Done once per board, on the first Feed. A board made 200 ms before its first bytes gets a
  // cycle start of s.Delay(200) before now.
  if (!m_cycleStarted) {
    // The board's start, as bench time: the caller may have held a session
    // while it made the board, so it is set here.
    s.H().fixtures[m_fixture].cycleStart = s.Now() - s.Delay(static_cast<std::uint32_t>(kiv::TickCount64() - m_start));
    m_cycleStarted = true;
  }
  Parse(s, &out);
  return out;
}

void FixtureBoard::Parse(Session& s, std::vector<std::uint8_t>* out) {
  std::size_t pos = 0;         // bytes before pos are handled
  std::size_t searchFrom = 0;  // a false start moves the search on, not pos
  for (;;) {
    const std::size_t p = FindSync(m_pending, searchFrom);
    if (p == kNoSync) {
      // Up to three zeros at the end may start the next frame.
      std::size_t keep = 0;
      while (keep < 3 && keep < m_pending.size() - pos && m_pending[m_pending.size() - 1 - keep] == 0) ++keep;
      // With 55 00 00 pending, 55 is logged as garbage and the two zeros stay. The bound on pos
      // keeps zeros at the end of a handled frame from being taken for the start of the next one.
      const std::size_t end = m_pending.size() - keep;
      if (end > pos) Garbage(pos, end - pos);
      m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(end));
      return;
    }
    const bool isWrite = m_pending[p + 3] == kFrameWrite;
    const std::size_t need = isWrite ? kWriteFrameBytes : kQueryFrameBytes;
    // Everything before p goes now, handled frames and garbage alike, so the next Parse finds the
    // partial frame at the front of the buffer.
    if (m_pending.size() - p < need) {
      if (p > pos) Garbage(pos, p - pos);
      m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(p));
      return;  // the rest of the frame comes with the next read
    }
    // Points into m_pending, which stays unchanged until the erase on the way out; Log copies the
    // bytes it needs.
    const std::uint8_t* frame = m_pending.data() + p;
    // Byte 4 is the register, byte 5 has to be zero, and byte 6 is the value of a write. The
    // search resumes just one byte on, because a real frame may start inside the false one.
    if (frame[5] != 0) {
      searchFrom = p + 1;  // not a frame after all: its bytes count as garbage
      continue;
    }
    if (p > pos) Garbage(pos, p - pos);
    if (isWrite) {
      Write(s, frame[4], frame[6], frame);
    } else {
      Query(s, frame[4], frame, out);
    }
    pos = p + need;
    searchFrom = pos;
  }
}

void FixtureBoard::Write(Session& s, std::uint8_t reg, std::uint8_t value, const std::uint8_t* frame) {
  FixtureState& f = s.H().fixtures[m_fixture];
  std::string meaning = kiv::StrFormat("write %02X := %02X", reg, value);
  // Any fault mode refuses the frame, value and late included.
  if (const Fault* fault = s.Hit("fixture.write", f.dutChip, reg)) {
    // The board holds its line against the frame: nothing of it applies.
    ++m_refused;
    Log(false, frame, kWriteFrameBytes,
        meaning + kiv::StrFormat(", refused (fault fixture.write %s)", FaultName(fault->mode)));
    return;
  }
  // Stored before the switch, so registers without a case of their own still read back in Query,
  // and the handlers below find the new value in place.
  f.regs[reg] = value;
  switch (reg) {
    case kRegLink:
      f.linkArmed = value == kLinkRequest ? 1 : 0;
      if (f.linkArmed != 0) meaning += " (link check armed)";
      break;
    case kRegHandshake:
      // Verdict values are tested before the power values of the same register, so a verdict is
      // not taken for a power command.
      if (value == kVerdictPass || value == kVerdictFail) {
        meaning += value == kVerdictPass ? " (verdict pass)" : " (verdict fail)";
        ++(value == kVerdictPass ? f.passVerdicts : f.failVerdicts);
        f.lastVerdict = value;
        f.buttonPressed = 0;  // the cycle is over: wait for the next press
        // The next automatic press of kEvery is counted from the verdict, not from the previous
        // press.
        f.cycleStart = s.Now();
        SwapDut(s, f, &meaning);
      } else if ((value == 0x01 || value == 0x00) && static_cast<PowerMode>(f.powerMode) == PowerMode::kReg01) {
        // PowerDut does nothing and adds no text without a chip, so the power change is noted here
        // for the log.
        meaning += f.dutChip >= 0 ? "" : kiv::StrFormat(" (power %s, no DUT)", value == 0x01 ? "on" : "off");
        PowerDut(s, f, value == 0x01, &meaning);
      } else {
        meaning += " (handshake)";
      }
      break;
    case kRegErrorCode:
      // Any two writes in a row make a code, whether the flow meant one or
      // (Velmar lane selections) not: the board cannot tell them apart.
      if (f.reg05Written != 0) {
        // The earlier write is the low byte, the new one the high byte: 34 then 12 gives 1234. As
        // lastReg05 moves on with each write, a third write of 56 gives 5612.
        f.errorCode = static_cast<std::uint16_t>(f.lastReg05 | (value << 8));
        f.hasErrorCode = 1;
        KeepCode(f);
        meaning += kiv::StrFormat(" (error code %04X)", f.errorCode);
      }
      f.reg05Written = 1;
      f.lastReg05 = value;
      s.MarkDirty();  // with 06, the test hubs' lines
      break;
    case kRegPower:
      if (value == 0x01 && static_cast<PowerMode>(f.powerMode) == PowerMode::kVelmar) {
        // The relay closes only when 0A has armed it.
        if (f.regs[kRegPowerArm] == kPowerArmed) {
          PowerDut(s, f, true, &meaning);
        } else if (f.dutChip >= 0) {
          meaning += kiv::StrFormat(" (DUT %s stays off: 0A holds %02X)", s.E(f.dutChip).name, f.regs[kRegPowerArm]);
        }
      } else if (value == 0x00 && static_cast<PowerMode>(f.powerMode) == PowerMode::kVelmar) {
        // Switching off does not ask for the arming that switching on needs.
        PowerDut(s, f, false, &meaning);
      }
      break;
    case kRegLineRelays:
    case kRegMuxPath:
    case kRegMuxSelect:
      s.MarkDirty();  // a mux reader or the test hubs may come or go
      break;
    default: break;
  }
  // Runs after the register's own effects, pddut ahead of analog; both can add to the text that is
  // logged at the end.
  if (const int pd = pddut::DutOf(s, f); pd >= 0) pddut::OnFixtureWrite(s, f, pd, reg, value, &meaning);
  if (const int pd = pddut::DutOf(s, f); pd >= 0) analog::OnFixtureWrite(s, f, pd, reg, value, &meaning);
  // The mask ignores bits 1 and 2, so 01, 03, 05 and 07 start the settling, while another value,
  // such as 00, cancels it.
  if (reg == pddut::kRegVcc && f.vccSettleMs > 0 && pddut::DutOf(s, f) >= 0) m_vccSettling = (value & 0xF9) == 1;
  Log(false, frame, kWriteFrameBytes, meaning);
}

void FixtureBoard::Query(Session& s, std::uint8_t reg, const std::uint8_t* frame, std::vector<std::uint8_t>* out) {
  FixtureState& f = s.H().fixtures[m_fixture];
  std::string meaning = kiv::StrFormat("query %02X", reg);
  // Unless something below replaces it, the answer is the value last written to the register.
  std::uint8_t value = f.regs[reg];
  std::string note;
  if (reg == kRegLink) {
    if (f.linkArmed != 0) {
      value = kLinkAnswer;
      note = " (link ok)";
    }
    // Looked up after the normal answer is set, so a value fault overrides it even when the link
    // is not armed. Other modes leave the query unanswered.
    if (const Fault* fault = s.Hit("fixture.link", f.dutChip, reg)) {
      if (fault->mode == FaultMode::kValue) {
        value = static_cast<std::uint8_t>(fault->value);
        note = " (fault fixture.link value)";
      } else {
        Log(false, frame, kQueryFrameBytes,
            meaning + kiv::StrFormat(", no answer (fault fixture.link %s)", FaultName(fault->mode)));
        return;
      }
    }
  } else if (reg == kRegHandshake) {
    // Counted before IsReady, which compares this number with readyAfter.
    ++f.queries;
    bool pressedNow = false;
    const bool ready = IsReady(s, f, &pressedNow);
    // Only the ready bit is computed; the other bits come from the last write to the register.
    value = static_cast<std::uint8_t>((value & ~kReadyBit) | (ready ? kReadyBit : 0));
    note = ready ? " (ready)" : " (not ready)";
    if (pressedNow) note += kiv::StrFormat(" (button pressed by itself after %u s)", f.readyEverySec);
  } else if (const int pd = pddut::DutOf(s, f); pd >= 0) {
    // analog gets the query only when pddut returns false for it.
    if (!pddut::OnFixtureQuery(s, f, pd, reg, &value, &note)) analog::OnFixtureQuery(f, reg, &value, &note);
  }

  // A supply that settles answers busy, then sends the done byte by itself.
  const bool settling = reg == pddut::kRegVcc && m_vccSettling;
  if (settling) {
    // Cleared at once, so a single query gets the busy answer and queues one done byte.
    m_vccSettling = false;
    value = 0x01;
    note = kiv::StrFormat(" (VCC settling, done in %u ms)", f.vccSettleMs);
  }

  bool hold = false;
  std::uint64_t due = 0;
  // Applies to every register and comes last, so it can replace a link, ready or busy answer made
  // above.
  if (const Fault* fault = s.Hit("fixture.answer", f.dutChip, reg)) {
    if (fault->mode == FaultMode::kLate) {
      const std::uint32_t ms = static_cast<std::uint32_t>(std::max(fault->value, 0));
      hold = true;
      due = s.Now() + s.Delay(ms);
      meaning += kiv::StrFormat(", answer held %u ms (fault fixture.answer late)", ms);
      note += " (late)";
    } else if (fault->mode == FaultMode::kValue) {
      // A negative fault value inverts the normal answer: 5A goes out as A5. Otherwise the low
      // byte of the fault value is sent.
      value = fault->value < 0 ? static_cast<std::uint8_t>(~value) : static_cast<std::uint8_t>(fault->value);
      note = " (fault fixture.answer value)";
    } else {
      Log(false, frame, kQueryFrameBytes,
          meaning + kiv::StrFormat(", no answer (fault fixture.answer %s)", FaultName(fault->mode)));
      return;
    }
  }
  Log(false, frame, kQueryFrameBytes, meaning);
  std::string answer = kiv::StrFormat("answer %02X = %02X", reg, value) + note;
  // The board answers in order: behind a late answer, the next ones wait.
  if (!m_held.empty() && (!hold || due <= m_held.back().due)) {
    hold = true;
    due = m_held.back().due;
    answer += " (after a late answer)";
  }
  if (!hold) {
    out->push_back(value);
    Log(true, &value, 1, answer);
  } else {
    // Not logged as sent yet: TakeDue does that when the byte leaves, or Stop notes that it never
    // did.
    m_held.push_back({due, value, std::move(answer)});
  }
  if (settling) {
    // The done byte may not overtake its own busy answer, so it waits for the later of the
    // settling time and that answer's due time.
    const std::uint64_t done = std::max(s.Now() + s.Delay(f.vccSettleMs), hold ? due : 0);
    m_held.push_back({done, pddut::kVccDone, "unsolicited 20 = 00 (VCC settled)"});
  }
}

// Returns the refused writes since the last call and starts again from zero.
std::size_t FixtureBoard::TakeRefused() { return std::exchange(m_refused, 0); }

void FixtureBoard::NoteLine(std::size_t received, std::size_t answered) {
  if (received == 0 && answered == 0) return;
  Session s(m_bench);
  FixtureState& f = s.H().fixtures[m_fixture];
  f.lineReceived += received;
  f.lineAnswered += answered;
  // The counters change before the sequence number, and the number before the wake, so a waiter
  // that sees a new number finds the counts in place.
  __atomic_add_fetch(&f.lineSeq, 1, __ATOMIC_SEQ_CST);
  // The word lies in the shared bench file: a shared futex, not a private one.
  ::syscall(SYS_futex, &f.lineSeq, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

std::vector<std::uint8_t> FixtureBoard::TakeDue() {
  std::vector<std::uint8_t> out;
  if (m_held.empty()) return out;
  std::uint64_t now;
  {
    // The session is held just long enough to read the bench's clock, which the due times are in.
    Session s(m_bench);
    now = s.Now();
  }
  while (!m_held.empty() && m_held.front().due <= now) {
    out.push_back(m_held.front().value);
    Log(true, &m_held.front().value, 1, m_held.front().meaning);
    m_held.pop_front();
  }
  return out;
}

// Gives -1 when nothing is held and 0 when the front answer is already due; a longer wait is
// capped at the largest int.
int FixtureBoard::MsUntilDue() {
  if (m_held.empty()) return -1;
  std::uint64_t now;
  {
    Session s(m_bench);
    now = s.Now();
  }
  const std::uint64_t first = m_held.front().due;
  if (first <= now) return 0;
  return static_cast<int>(std::min<std::uint64_t>(first - now, 0x7FFFFFFF));
}

// Logs what is left on both sides, the unfinished frame and the unsent answers, then drops it.
// Collect the log with TakeLog afterwards to see these entries.
void FixtureBoard::Stop() {
  if (!m_pending.empty()) {
    Log(false, m_pending.data(), m_pending.size(),
        kiv::StrFormat("incomplete frame, %zu bytes left when the board stopped", m_pending.size()));
    m_pending.clear();
  }
  for (const Held& held : m_held) {
    Log(true, &held.value, 1, held.meaning + ", not sent: the board stopped");
  }
  m_held.clear();
}

std::vector<FixtureLogEntry> FixtureBoard::TakeLog() {
  // The swap leaves m_log empty, so each entry is handed out once.
  std::vector<FixtureLogEntry> log;
  log.swap(m_log);
  return log;
}

void FixtureBoard::Garbage(std::size_t from, std::size_t count) {
  // from is an index into m_pending, so this has to run before the bytes are erased.
  Log(false, m_pending.data() + from, count, kiv::StrFormat("garbage, %zu bytes skipped", count));
}

void FixtureBoard::Log(bool answer, const std::uint8_t* bytes, std::size_t len, std::string meaning) {
  FixtureLogEntry entry;
  // Real milliseconds since the board was made, unlike the due times of held answers, which are
  // bench time.
  entry.timeMs = kiv::TickCount64() - m_start;
  entry.answer = answer;
  entry.bytes.assign(bytes, bytes + len);
  entry.meaning = std::move(meaning);
  m_log.push_back(std::move(entry));
}

}  // namespace kivbench
