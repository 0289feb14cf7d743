#pragma once
// The pattern loop: the bits of "Check FT1 Pattern Mode" run one pattern
// each, in ascending order, through the flow's own virtual operation for that
// pattern (so a model's override applies inside the loop); the first failure
// ends the loop. One pattern is a row: fixture frames, the fixture's supply,
// the request to the chip and the wait for its acknowledgement, then what
// follows the poll. How the chip is asked and how it acknowledges is an
// interface: a command to a hub register and its done bit, a fixture line
// and its answer bit, a pattern register's low nibble and its bit 7.
//
// What the loop asks of a Flow: bool Stopping() (may be static);
// PrintMessage(level, format, ...); _pRightView with ShowMsg/ShowFailMsg (may
// be null); m_Counts (kiv::ft2::Counters); ReportErrType(int).
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "ft2/engine/frame_script.h"
#include "ft2/ft2_counters.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "platform/types.h"
#include "views/slot_pane.h"

namespace kiv::ft2 {

inline constexpr int kPatternLineLevel = 1;

// How the chip is asked for a pattern and how it answers.
class PatternAck {
 public:
  virtual ~PatternAck() = default;
  // Before the row's frames: an acknowledgement that must hold the chip's bus
  // from the fixture's switching to its request takes it here.
  virtual void Begin(int /*number*/) {}
  // Asks the chip for the pattern; false when the request did not go out (the
  // pattern fails without a poll: the old acknowledgement would pass it).
  virtual bool Request(int number) = 0;
  // Whether the acknowledgement reached the level in time.
  virtual bool Await(bool level, unsigned timeoutMs) = 0;
};

// An acknowledgement read by polling one bit.
class PolledAck : public PatternAck {
 public:
  struct Poll {
    DWORD intervalMs = 100;    // between reads; reads = max(time-out, interval) / interval
    bool failedReadEnds = false;  // a read without an answer ends the wait (else it counts as a try)
    bool firstAnswerDecides = false;  // the first read that answers ends the wait, its bit the result
  };
  // stopping: the stop flag, looked at before each read.
  PolledAck(Poll poll, std::function<bool()> stopping) : m_poll(poll), m_stopping(std::move(stopping)) {}
  bool Await(bool level, unsigned timeoutMs) override;

 protected:
  // One read of the bit; nullopt when no answer came.
  virtual std::optional<bool> Read() = 0;

 private:
  Poll m_poll;
  std::function<bool()> m_stopping;
};

// A pattern register behind some link (hub memory, billboard, SMBus) or a
// fixture line: the request writes it, the acknowledgement is one of its bits.
class RegisterAck : public PolledAck {
 public:
  enum class Request {
    kCommand,    // base + number written
    kLowNibble,  // read, low nibble := number, written back
  };
  struct Layout {
    Request request = Request::kCommand;
    BYTE commandBase = 0;
    BYTE ackBit = 7;
    // kLowNibble: a number written as the whole byte in place of the nibble
    // (a command of the chip's past the patterns); -1: none.
    int wholeByteNumber = -1;
  };
  // read/write: one byte of the register; false when the link did not answer.
  using ReadByte = std::function<bool(BYTE* value)>;
  using WriteByte = std::function<bool(BYTE value)>;
  RegisterAck(Layout layout, Poll poll, ReadByte read, WriteByte write, std::function<bool()> stopping)
      : PolledAck(poll, std::move(stopping)), m_layout(layout), m_read(std::move(read)), m_write(std::move(write)) {}
  bool Request(int number) override;

 protected:
  std::optional<bool> Read() override;

 private:
  Layout m_layout;
  ReadByte m_read;
  WriteByte m_write;
};

template <class Flow>
struct PatternRow {
  int number = 0;                            // 1-15: its bit of "Check FT1 Pattern Mode"
  std::span<const TimedFrame> before = {};   // a frame not written fails the pattern
  int (Flow::*supply)() = nullptr;           // the fixture's supply before the request; 0 fails
  int (Flow::*afterPoll)() = nullptr;        // after a pass; its result is not looked at
  int (Flow::*afterPollOnFail)() = nullptr;  // after a failed poll; its result is not looked at
  std::span<const TimedFrame> after = {};    // whatever the poll gave; a frame not written fails
  int (Flow::*checkAfterPoll)() = nullptr;   // after the frames, whatever the poll gave; 0 fails the pattern
};

// One pattern: 1 passed, 0 failed.
template <class Flow>
int RunPattern(Flow& flow, const PatternRow<Flow>& row, FrameSink& fixture, PatternAck& ack, bool level,
               unsigned timeoutMs) {
  ack.Begin(row.number);
  if (!SendFrames(fixture, row.before, OnFrameFail::kStop)) return 0;
  if (row.supply != nullptr && (flow.*row.supply)() == 0) return 0;
  if (!ack.Request(row.number)) return 0;
  int result = ack.Await(level, timeoutMs) ? 1 : 0;
  if (!SendFrames(fixture, row.after, OnFrameFail::kContinue)) result = 0;
  if (row.checkAfterPoll != nullptr && (flow.*row.checkAfterPoll)() == 0) result = 0;
  int (Flow::*hook)() = result != 0 ? row.afterPoll : row.afterPollOnFail;
  if (hook != nullptr) (flow.*hook)();
  return result;
}

// Which level each pattern's acknowledgement must reach.
enum class PatternLevel {
  kAlwaysHigh,     // the bit set, for every pattern
  kToggleFromLow,  // it starts low and changes with each pattern run: high, low, high...
};

struct PatternLoopTexts {
  const char* beginPrefix = "Begin to ";
  const char* title = "Check TypeC Pattern";  // "<title> <n>"
  bool failShowsTotal = true;                 // " (total cnt <count>)" on the failure line
};

struct PatternLoopParams {
  unsigned mask = 0;         // "Check FT1 Pattern Mode"
  unsigned timeoutMs = 0;
  BYTE bit = 7;              // what the operations are told to poll
  PatternLevel levels = PatternLevel::kAlwaysHigh;
  int firstErrType = 4;      // of pattern 1; pattern n gives firstErrType + n - 1
  PatternLoopTexts texts = {};
};

// The operation of one pattern, as the loop calls it; a family whose
// operations take a signed time-out names its type.
template <class Flow, class Timeout = unsigned>
struct PatternCheck {
  int number;
  int (Flow::*check)(int level, BYTE bit, Timeout timeoutMs);
};

// True when row n - 1 of a table of pattern rows is pattern n (the rows
// hold their PatternRow in .steps), so that a pattern is found by its number.
template <class Row, std::size_t N>
constexpr bool NumberedInOrder(const Row (&rows)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (rows[i].steps.number != static_cast<int>(i) + 1) return false;
  }
  return true;
}

// The fifteen pattern operations of a family that names them
// MP_Ft1_CheckPattern1 ... MP_Ft1_CheckPattern15, each with its number.
template <class Flow, class Timeout = int>
constexpr std::array<PatternCheck<Flow, Timeout>, kPatternCounters> FifteenPatternChecks() {
  return {{{.number = 1, .check = &Flow::MP_Ft1_CheckPattern1},
           {.number = 2, .check = &Flow::MP_Ft1_CheckPattern2},
           {.number = 3, .check = &Flow::MP_Ft1_CheckPattern3},
           {.number = 4, .check = &Flow::MP_Ft1_CheckPattern4},
           {.number = 5, .check = &Flow::MP_Ft1_CheckPattern5},
           {.number = 6, .check = &Flow::MP_Ft1_CheckPattern6},
           {.number = 7, .check = &Flow::MP_Ft1_CheckPattern7},
           {.number = 8, .check = &Flow::MP_Ft1_CheckPattern8},
           {.number = 9, .check = &Flow::MP_Ft1_CheckPattern9},
           {.number = 10, .check = &Flow::MP_Ft1_CheckPattern10},
           {.number = 11, .check = &Flow::MP_Ft1_CheckPattern11},
           {.number = 12, .check = &Flow::MP_Ft1_CheckPattern12},
           {.number = 13, .check = &Flow::MP_Ft1_CheckPattern13},
           {.number = 14, .check = &Flow::MP_Ft1_CheckPattern14},
           {.number = 15, .check = &Flow::MP_Ft1_CheckPattern15}}};
}

// True when the numbers of a table (pattern checks or pattern rows) ascend
// in 1..15, so that no pattern stands twice.
template <class Row, std::size_t N>
constexpr bool PatternNumbersAscend(const Row (&rows)[N]) {
  int last = 0;
  for (const Row& r : rows) {
    if (r.number <= last || r.number > kPatternCounters) return false;
    last = r.number;
  }
  return true;
}

// The patterns whose bits are set, in order: 1 all passed, 0 at the first
// failure (counted, typed and reported unless a stop caused it).
template <class Flow, class Timeout = unsigned>
int RunPatternLoop(Flow& flow, std::type_identity_t<std::span<const PatternCheck<Flow, Timeout>>> checks,
                   const PatternLoopParams& params) {
  bool level = false;
  const PatternLoopTexts& texts = params.texts;
  for (const PatternCheck<Flow, Timeout>& c : checks) {
    if ((params.mask & (1u << c.number)) == 0) continue;
    level = params.levels == PatternLevel::kAlwaysHigh ? true : !level;
    const DWORD start = kiv::TickCount();
    flow.PrintMessage(kPatternLineLevel, "%s%s %d", texts.beginPrefix, texts.title, c.number);
    const int result = (flow.*c.check)(level ? 1 : 0, params.bit, static_cast<Timeout>(params.timeoutMs));
    const double elapsed = (kiv::TickCount() - start) / 1000.0;
    if (result == 0) {
      const Counter counter = PatternCounter(c.number);
      // A pattern cut short by a stop found no fault of the chip: nothing
      // counted, no line; the cycle ends cancelled.
      if (flow.Stopping()) return 0;
      flow.ReportErrType(params.firstErrType + c.number - 1);
      ++flow.m_Counts[counter];
      if (texts.failShowsTotal) {
        flow.PrintMessage(kPatternLineLevel, "%s %d Fail (total cnt %d), and Elapsed %07.3f s\r\n", texts.title,
                          c.number, flow.m_Counts[counter], elapsed);
      } else {
        flow.PrintMessage(kPatternLineLevel, "%s %d Fail, and Elapsed %07.3f s\r\n", texts.title, c.number, elapsed);
      }
      if (flow._pRightView != nullptr) flow._pRightView->ShowFailMsg(StrFormat("%s %d Fail\n", texts.title, c.number));
      return 0;
    }
    flow.PrintMessage(kPatternLineLevel, "%s %d PASS, and Elapsed %07.3f s\r\n", texts.title, c.number, elapsed);
    if (flow._pRightView != nullptr) flow._pRightView->ShowMsg(StrFormat("%s %d Pass\n", texts.title, c.number));
  }
  return 1;
}

}  // namespace kiv::ft2
