/*
 * Drives the pattern loop, the runner of a single pattern and the register acknowledgement against
 * doubles that write down each call with its virtual-clock tick. RunPatternLoop reaches TinyFlow's
 * operations through member pointers in constexpr tables, and each operation sleeps or answers as
 * the case has told it. RunPattern takes the same TinyFlow as owner of the hooks and as frame
 * sink, and ScriptedAck writes into that flow's events, so one vector shows the order across all
 * of them. RegisterAck works on a scripted Register through three callbacks. Expected ticks count
 * from 0, which is why each case makes its own clock and its own doubles.
 */
#include "ft2/engine/pattern_loop.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ft2/engine/engine_test_flow.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "support/fixture_frames.h"
#include "support/virtual_clock.h"

namespace {

using kiv::ft2::Counter;
using kiv::ft2::PatternCheck;
using kiv::ft2::PatternLevel;
using kiv::ft2::PatternRow;
using kiv::ft2::RegisterAck;
using kiv::ft2::TimedFrame;
using kiv::ft2::W;

// Stamps an event with the current tick: "supply" recorded at tick 150 becomes "supply@150".
// Comparing such strings checks order and timing together.
std::string At(const std::string& what) { return what + kiv::StrFormat("@%u", static_cast<unsigned>(kiv::TickCount())); }

using Pane = kiv::test::RecordingPane;

// A flow of its own: each pattern's operation records what the loop asked
// and answers as told; the hooks and the supply record when they ran.
class TinyFlow : public kiv::test::PrintedLines, public kiv::ft2::FrameSink {
 public:
  // The loop polls this; it turns true inside Check, while a pattern is still running.
  bool Stopping() const { return m_stop; }
  void ReportErrType(int errType) { errTypes.push_back(errType); }
  // A refused register returns 0 before anything is recorded, so a failed write shows up as a gap
  // in events. The 9 has no meaning beyond being nonzero, which counts as written.
  int Ft2_WriteReg(BYTE reg, BYTE value) {
    if (failingFrames.count(reg) != 0) return 0;
    events.push_back(At(kiv::test::WriteFrameText(reg, value)));
    return 9;
  }
  // The frame sink's entry goes through the same function, so failingFrames and the event record
  // hold for both routes.
  int WriteFrame(BYTE reg, BYTE value) override { return Ft2_WriteReg(reg, value); }

  // Records the request first, then lets 250 ms pass, which is where "Elapsed 000.250 s" in the
  // expected lines comes from. The stop flag is raised after the sleep and before the result is
  // returned, so the loop sees a stop that happened during this pattern, whatever the result.
  int Check(int n, int level, BYTE bit, unsigned timeoutMs) {
    asked.push_back(kiv::StrFormat("%d:%d:%u:%u", n, level, bit, timeoutMs));
    kiv::Sleep(250);
    if (n == stopAt) m_stop = true;
    return failing.count(n) != 0 ? 0 : 1;
  }
  // The loop passes level, bit and time-out but no pattern number, so each number needs a wrapper
  // of its own to show which table row was called.
  int P1(int l, BYTE b, unsigned t) { return Check(1, l, b, t); }
  int P2(int l, BYTE b, unsigned t) { return Check(2, l, b, t); }
  int P3(int l, BYTE b, unsigned t) { return Check(3, l, b, t); }
  int P5(int l, BYTE b, unsigned t) { return Check(5, l, b, t); }
  int P15(int l, BYTE b, unsigned t) { return Check(15, l, b, t); }
  // A family whose operations take a signed time-out.
  int Signed4(int l, BYTE b, int t) {
    // Prints the time-out with %d because it arrives as an int; no sleep and no scripted failure
    // here.
    asked.push_back(kiv::StrFormat("4:%d:%u:%d", l, b, t));
    return 1;
  }

  // A result of 0 ends the pattern before the acknowledgement is requested.
  int Supply() {
    events.push_back(At("supply"));
    return supplyResult;
  }
  // The hook returns 0 and a passing pattern still gives 1, so the expectations also pin that a
  // hook's return value does not decide the result.
  int Passed() {
    events.push_back(At("after pass"));
    return 0;
  }
  int Failed() {
    events.push_back(At("after fail"));
    return 0;
  }
  // Unlike the two hooks, this step's return value counts: 0 fails a pattern whose poll passed.
  int Checked() {
    events.push_back(At("check"));
    return checkResult;
  }

  bool m_stop = false;
  // Stays null unless a test attaches a pane; the signed time-out test runs the loop without one.
  Pane* _pRightView = nullptr;
  kiv::ft2::Counters m_Counts;
  // Pattern numbers for which Check answers 0.
  std::set<int> failing;
  // Register numbers, not values: each write to a listed register fails.
  std::set<BYTE> failingFrames;
  // 0 means no stop, since no wrapper passes that number to Check.
  int stopAt = 0;
  int supplyResult = 1;
  int checkResult = 1;
  // Filled by the pattern operations as number:level:bit:time-out, without a tick. The loop tests
  // compare this one, the RunPattern tests compare events.
  std::vector<std::string> asked;
  std::vector<std::string> events;
  std::vector<int> errTypes;
};

// The gaps matter: numbers 4 and 6 to 14 have no row, so a mask bit there has nothing to run. The
// last row sits on the highest number the ascending check accepts.
constexpr PatternCheck<TinyFlow> kChecks[] = {
    {.number = 1, .check = &TinyFlow::P1},
    {.number = 2, .check = &TinyFlow::P2},
    {.number = 3, .check = &TinyFlow::P3},
    {.number = 5, .check = &TinyFlow::P5},
    {.number = 15, .check = &TinyFlow::P15},
};
static_assert(kiv::ft2::PatternNumbersAscend(kChecks));
constexpr PatternCheck<TinyFlow> kDescending[] = {{.number = 3, .check = &TinyFlow::P3},
                                                  {.number = 2, .check = &TinyFlow::P2}};
static_assert(!kiv::ft2::PatternNumbersAscend(kDescending));
// A single row cannot be out of order, so what is refused here is the number: 15 passes in
// kChecks, 16 does not.
constexpr PatternCheck<TinyFlow> kBeyond[] = {{.number = 16, .check = &TinyFlow::P15}};
static_assert(!kiv::ft2::PatternNumbersAscend(kBeyond));

// The second template argument is the type of the operation's time-out parameter. A member pointer
// taking int does not convert to one taking unsigned, so Signed4 would not fit in a table like
// kChecks.
constexpr PatternCheck<TinyFlow, int> kSignedChecks[] = {{.number = 4, .check = &TinyFlow::Signed4}};
static_assert(kiv::ft2::PatternNumbersAscend(kSignedChecks));
// Rows of patterns too: one that stands twice is found.
constexpr kiv::ft2::PatternRow<TinyFlow> kRows[] = {{.number = 3}, {.number = 7}};
static_assert(kiv::ft2::PatternNumbersAscend(kRows));
// Equal neighbours are refused, so the order has to be strictly ascending.
constexpr kiv::ft2::PatternRow<TinyFlow> kTwice[] = {{.number = 3}, {.number = 3}};
static_assert(!kiv::ft2::PatternNumbersAscend(kTwice));

TEST(PatternLoop, OperationsWithASignedTimeOutAreCalledWithTheLoopsTimeOut) {
  kiv::test::ScopedVirtualClock clock;
  TinyFlow flow;
  // Mask 0x10 is bit 4 and selects row 4; the separate .bit = 4 is merely handed through to the
  // operation. In "4:1:4:700" the first 4 is the pattern, the 1 its level and the second 4 that
  // bit.
  const kiv::ft2::PatternLoopParams params{.mask = 0x10, .timeoutMs = 700, .bit = 4,
                                           .levels = PatternLevel::kToggleFromLow};
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  EXPECT_EQ((kiv::ft2::RunPatternLoop<TinyFlow, int>(flow, kSignedChecks, params)), 1);
  EXPECT_EQ(flow.asked, std::vector<std::string>{"4:1:4:700"});
}

TEST(PatternLoop, TheSetBitsRunInOrderAtTheLevelsOfTheRule) {
  struct Case {
    const char* name;
    unsigned mask;
    PatternLevel levels;
    std::vector<std::string> asked;  // number:level:bit:time-out
  };
  // Bit n of the mask selects pattern n: 0x802E has bits 1, 2, 3, 5 and 15 set. With toggling, the
  // level flips for each pattern that runs, not by the number's parity: 0x8026 leaves out 3, so 1,
  // 2, 5 and 15 get 1, 0, 1, 0, and the odd 15 ends up low. 0x0011 sets bits 0 and 4, neither of
  // which has a row.
  const Case cases[] = {
      {"always high", 0x802E, PatternLevel::kAlwaysHigh, {"1:1:4:900", "2:1:4:900", "3:1:4:900", "5:1:4:900", "15:1:4:900"}},
      {"toggled from low over the patterns that run", 0x8026, PatternLevel::kToggleFromLow,
       {"1:1:4:900", "2:0:4:900", "5:1:4:900", "15:0:4:900"}},
      {"bit 0 and rows the table lacks select nothing", 0x0011, PatternLevel::kAlwaysHigh, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kiv::test::ScopedVirtualClock clock;
    TinyFlow flow;
    Pane pane;
    flow._pRightView = &pane;
    const kiv::ft2::PatternLoopParams params{.mask = c.mask, .timeoutMs = 900, .bit = 4, .levels = c.levels};
    // A loop that ran no pattern still returns 1, as the last case shows.
    EXPECT_EQ(kiv::ft2::RunPatternLoop<TinyFlow>(flow, kChecks, params), 1);
    EXPECT_EQ(flow.asked, c.asked);
    // One pane line per pattern, here all of them passes.
    EXPECT_EQ(pane.lines.size(), c.asked.size());
    EXPECT_TRUE(flow.errTypes.empty());
  }
}

TEST(PatternLoop, TheFirstFailureEndsTheLoopCountedTypedAndReportedUnlessAStopCausedIt) {
  struct Case {
    const char* name;
    std::set<int> failing;
    int stopAt;
    kiv::ft2::PatternLoopTexts texts;
    std::vector<std::string> lines;
    std::vector<std::string> pane;
    std::vector<int> errTypes;
    int counted;  // pattern 3's counter
  };
  // With failShowsTotal off, the Fail line loses its "(total cnt 1)"; the title changes in the
  // printed lines and in the pane alike.
  const kiv::ft2::PatternLoopTexts ft1{.beginPrefix = "Begin to ", .title = "Check FT1 Pattern", .failShowsTotal = false};
  // When pattern 3 fails, the printed total of 1 already includes this failure. In the stop case
  // the operation also returns 0, but since the flow is stopping there is no Fail line, no pane
  // line, no error type and no count; the "Begin" line stays because it went out before the
  // operation ran.
  const Case cases[] = {
      {"pattern 3 fails",
       {3},
       0,
       {},
       {"Begin to Check TypeC Pattern 1", "Check TypeC Pattern 1 PASS, and Elapsed 000.250 s\r\n",
        "Begin to Check TypeC Pattern 3", "Check TypeC Pattern 3 Fail (total cnt 1), and Elapsed 000.250 s\r\n"},
       {"+Check TypeC Pattern 1 Pass\n", "-Check TypeC Pattern 3 Fail\n"},
       {12},
       1},
      {"another family's texts",
       {3},
       0,
       ft1,
       {"Begin to Check FT1 Pattern 1", "Check FT1 Pattern 1 PASS, and Elapsed 000.250 s\r\n",
        "Begin to Check FT1 Pattern 3", "Check FT1 Pattern 3 Fail, and Elapsed 000.250 s\r\n"},
       {"+Check FT1 Pattern 1 Pass\n", "-Check FT1 Pattern 3 Fail\n"},
       {12},
       1},
      {"a stop during pattern 3",
       {3},
       3,
       {},
       {"Begin to Check TypeC Pattern 1", "Check TypeC Pattern 1 PASS, and Elapsed 000.250 s\r\n",
        "Begin to Check TypeC Pattern 3"},
       {"+Check TypeC Pattern 1 Pass\n"},
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kiv::test::ScopedVirtualClock clock;
    TinyFlow flow;
    Pane pane;
    flow._pRightView = &pane;
    flow.failing = c.failing;
    flow.stopAt = c.stopAt;
    // Mask 0x2A selects patterns 1, 3 and 5. With firstErrType 10, pattern 3 reports 12: the
    // offset does not follow the order of running, where pattern 3 comes second and would give 11.
    const kiv::ft2::PatternLoopParams params{.mask = 0x2A, .timeoutMs = 900, .firstErrType = 10, .texts = c.texts};
    EXPECT_EQ(kiv::ft2::RunPatternLoop<TinyFlow>(flow, kChecks, params), 0);
    EXPECT_EQ(flow.lines, c.lines);
    EXPECT_EQ(pane.lines, c.pane);
    EXPECT_EQ(flow.errTypes, c.errTypes);
    EXPECT_EQ(flow.m_Counts[Counter::kPattern3], c.counted);
    EXPECT_EQ(flow.asked.size(), 2u) << "pattern 5 never runs";
  }
}

// An acknowledgement that records its calls and answers as told.
class ScriptedAck : public kiv::ft2::PatternAck {
 public:
  // Keeps a reference to the flow, which therefore has to outlive the acknowledgement; the tests
  // declare the flow first.
  ScriptedAck(TinyFlow& flow, bool request, bool await) : m_flow(flow), m_request(request), m_await(await) {}
  void Begin(int number) override { m_flow.events.push_back(At(kiv::StrFormat("begin %d", number))); }
  bool Request(int number) override {
    m_flow.events.push_back(At(kiv::StrFormat("request %d", number)));
    return m_request;
  }
  // The event carries the tick at which the wait began. The 300 ms pass on either answer, so the
  // frames after the poll have the same ticks for a pass and for a time-out.
  bool Await(bool level, unsigned timeoutMs) override {
    m_flow.events.push_back(At(kiv::StrFormat("await %d %u", level ? 1 : 0, timeoutMs)));
    kiv::Sleep(300);
    return m_await;
  }

 private:
  TinyFlow& m_flow;
  bool m_request;
  bool m_await;
};

// The third argument of W is the wait after the frame, 50 ms when left out. From tick 0 the first
// frame moves the clock to 50 and the second by its own 100 to 150, where the supply runs.
constexpr TimedFrame kBefore[] = {W(0x06, 0x80), W(0x05, 0x28, 100)};
constexpr TimedFrame kAfter[] = {W(0x08, 0xE3), W(0x07, 0x11, 20)};
constexpr PatternRow<TinyFlow> kRow{.number = 7,
                                    .before = kBefore,
                                    .supply = &TinyFlow::Supply,
                                    .afterPoll = &TinyFlow::Passed,
                                    .afterPollOnFail = &TinyFlow::Failed,
                                    .after = kAfter};

// A full run adds up as 0, 50 and 150 for the frames before and the supply, 450 after the 300 ms
// poll, 500 after the first frame behind it, and 520 at the hook.
TEST(PatternLoop, APatternsRowRunsItsFramesSupplyRequestPollAndHooksInOrder) {
  struct Case {
    const char* name;
    bool request;
    bool await;
    int supply;
    std::set<BYTE> failingFrames;
    int result;
    std::vector<std::string> events;
  };
  // Failures split at the poll. Before it, a frame, supply or request that fails returns 0 at
  // once, with neither after-frames nor a hook. Once the poll has run, the rest is carried
  // through: when register 0x08 is refused, its 50 ms still pass, 07 goes out at 500 and the
  // failure hook runs.
  const Case cases[] = {
      {"a pass", true, true, 1, {}, 1,
       {"begin 7@0", "W 06 80@0", "W 05 28@50", "supply@150", "request 7@150", "await 1 900@150", "W 08 E3@450",
        "W 07 11@500", "after pass@520"}},
      {"a poll that times out: the after frames still go, the failure hook", true, false, 1, {}, 0,
       {"begin 7@0", "W 06 80@0", "W 05 28@50", "supply@150", "request 7@150", "await 1 900@150", "W 08 E3@450",
        "W 07 11@500", "after fail@520"}},
      {"a request that did not go out is not polled", false, true, 1, {}, 0,
       {"begin 7@0", "W 06 80@0", "W 05 28@50", "supply@150", "request 7@150"}},
      {"a supply that failed asks nothing", true, true, 0, {}, 0,
       {"begin 7@0", "W 06 80@0", "W 05 28@50", "supply@150"}},
      {"a frame before that was not written ends it at once", true, true, 1, {0x05}, 0, {"begin 7@0", "W 06 80@0"}},
      {"a frame after that was not written fails the pattern", true, true, 1, {0x08}, 0,
       {"begin 7@0", "W 06 80@0", "W 05 28@50", "supply@150", "request 7@150", "await 1 900@150", "W 07 11@500",
        "after fail@520"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kiv::test::ScopedVirtualClock clock;
    TinyFlow flow;
    flow.supplyResult = c.supply;
    flow.failingFrames = c.failingFrames;
    ScriptedAck ack(flow, c.request, c.await);
    // The flow is passed twice, first as the object the row's member pointers are called on, then
    // as the sink for its frames. The true is the level, seen as the 1 in "await 1 900".
    EXPECT_EQ(kiv::ft2::RunPattern(flow, kRow, flow, ack, true, 900), c.result);
    EXPECT_EQ(flow.events, c.events);
  }
}

// Work after the poll that can fail the pattern runs whatever the poll gave,
// after the after-frames and before the hooks.
TEST(PatternLoop, ACheckAfterThePollRunsOnEitherResultAndItsFailureFailsThePattern) {
  // With no frames before and no supply, the request comes at tick 0, the poll ends at 300 and the
  // after-frames take 50 and 20 ms, so the check and the hook both fall at 370.
  constexpr PatternRow<TinyFlow> row{.number = 2,
                                     .afterPoll = &TinyFlow::Passed,
                                     .afterPollOnFail = &TinyFlow::Failed,
                                     .after = kAfter,
                                     .checkAfterPoll = &TinyFlow::Checked};
  struct Case {
    const char* name;
    bool await;
    int check;
    int result;
    const char* hook;
  };
  // The hook follows the combined result: it takes a passed poll and a passed check to reach the
  // pass hook.
  const Case cases[] = {
      {"both pass", true, 1, 1, "after pass@370"},
      {"the check fails a passed poll", true, 0, 0, "after fail@370"},
      {"a failed poll still runs the check", false, 1, 0, "after fail@370"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kiv::test::ScopedVirtualClock clock;
    TinyFlow flow;
    flow.checkResult = c.check;
    ScriptedAck ack(flow, true, c.await);
    EXPECT_EQ(kiv::ft2::RunPattern(flow, row, flow, ack, true, 900), c.result);
    // Everything but the hook is the same in the three cases, which shows that the check does not
    // depend on the poll's result.
    const std::vector<std::string> events = {"begin 2@0", "request 2@0", "await 1 900@0", "W 08 E3@300",
                                             "W 07 11@350", "check@370", c.hook};
    EXPECT_EQ(flow.events, events);
  }
}

// A register that answers a script of reads; nullopt: no answer.
struct Register {
  // Consumed from the front, one per read; once empty, reads answer with held.
  std::deque<std::optional<BYTE>> reads;
  // Takes over each written value, even when the write is reported as failed.
  BYTE held = 0;
  bool writable = true;
  bool stopAfterFirstRead = false;
  bool stopped = false;
  std::vector<std::string> log = {};

  // The callbacks are, in order, read, write and the stop query. They capture this, so the
  // Register has to stay in place and outlive the RegisterAck it hands out.
  RegisterAck Ack(RegisterAck::Layout layout, RegisterAck::Poll poll) {
    return RegisterAck(
        layout, poll,
        [this](BYTE* value) {
          std::optional<BYTE> next = held;
          if (!reads.empty()) {
            next = reads.front();
            reads.pop_front();
          }
          log.push_back(At(next ? kiv::StrFormat("R %02X", *next) : std::string("R -")));
          // The stop is raised after the read is logged, so the log shows exactly one read before
          // the wait gives up.
          if (stopAfterFirstRead) stopped = true;
          if (!next) return false;
          *value = *next;
          return true;
        },
        [this](BYTE value) {
          log.push_back(At(kiv::StrFormat("W %02X", value)));
          held = value;
          return writable;
        },
        [this] { return stopped; });
  }
};

TEST(PatternLoop, ARegistersAcknowledgementIsRequestedAndPolledByItsLayout) {
  using Layout = RegisterAck::Layout;
  // The request for pattern 3 is the base plus the number, 0x43, written without reading first.
  // Bit 7 answers: 0x83 has it set, 0x03 does not.
  const Layout hubCommand{.request = RegisterAck::Request::kCommand, .commandBase = 0x40, .ackBit = 7};
  // Here the request reads the register first and replaces the low four bits: 0xA9 becomes 0xA3
  // for pattern 3.
  const Layout nibble{.request = RegisterAck::Request::kLowNibble, .ackBit = 7};
  const Layout line07{.request = RegisterAck::Request::kCommand, .commandBase = 0x00, .ackBit = 4};
  // For the one number named here the high bits are not kept: the same 0xA9 is answered with 0x03.
  const Layout wholeThree{.request = RegisterAck::Request::kLowNibble, .ackBit = 7, .wholeByteNumber = 3};
  // The three polls differ in what a read settles. Under counted, a read that fails or shows the
  // wrong level uses up one try; under ending, a failed read ends the wait; under firstAnswer,
  // failed reads are passed over and the first value read decides either way.
  const RegisterAck::Poll counted{.intervalMs = 100, .failedReadEnds = false};
  const RegisterAck::Poll ending{.intervalMs = 100, .failedReadEnds = true};
  const RegisterAck::Poll firstAnswer{.intervalMs = 100, .failedReadEnds = false, .firstAnswerDecides = true};
  struct Case {
    const char* name;
    Layout layout;
    RegisterAck::Poll poll;
    std::deque<std::optional<BYTE>> reads;  // after the request's own
    BYTE held;
    bool writable;
    bool stopAfterFirstRead;
    bool level;
    unsigned timeoutMs;
    bool requested;
    bool acknowledged;
    std::vector<std::string> log;
  };
  // For the low-nibble layouts the first scripted read is taken by the request: of 0xA9, 0x23,
  // 0x83 the last two belong to the wait. Polling starts at once and repeats each 100 ms, so 300
  // ms allow reads at 0, 100 and 200, and the 0x80 scripted fourth comes too late. A time-out of
  // 40 ms is rounded up to a single read.
  const Case cases[] = {
      {"the hub's command and done bit", hubCommand, counted, {0x00, 0x83}, 0, true, false, true, 500, true, true,
       {"W 43@0", "R 00@0", "R 83@100"}},
      {"a failed read counts as a try", hubCommand, counted, {std::nullopt, 0x80}, 0, true, false, true, 500, true,
       true, {"W 43@0", "R -@0", "R 80@100"}},
      {"a failed read ends the wait", line07, ending, {std::nullopt, 0x10}, 0, true, false, true, 500, true, false,
       {"W 03@0", "R -@0"}},
      {"the fixture line's bit 4 low", line07, counted, {0x10, 0x00}, 0, true, false, false, 500, true, true,
       {"W 03@0", "R 10@0", "R 00@100"}},
      {"time-out: reads = time-out / interval", hubCommand, counted, {0x00, 0x00, 0x00, 0x80}, 0, true, false, true,
       300, true, false, {"W 43@0", "R 00@0", "R 00@100", "R 00@200"}},
      {"a time-out below one interval still reads once", hubCommand, counted, {0x00}, 0, true, false, true, 40, true,
       false, {"W 43@0", "R 00@0"}},
      {"the low nibble, the high bits kept", nibble, counted, {0x53, 0x80}, 0, true, false, true, 500, true, true,
       {"R 53@0", "W 53@0", "R 80@0"}},
      {"the low nibble replaced", nibble, counted, {0xA9, 0x23, 0x83}, 0, true, false, true, 500, true, true,
       {"R A9@0", "W A3@0", "R 23@0", "R 83@100"}},
      {"a whole-byte number replaces the high bits too", wholeThree, counted, {0xA9, 0x83}, 0, true, false, true,
       500, true, true, {"R A9@0", "W 03@0", "R 83@0"}},
      {"a request not written", hubCommand, counted, {}, 0, false, false, true, 500, false, false, {"W 43@0"}},
      {"a stop ends the wait", hubCommand, counted, {0x00, 0x80}, 0, true, true, true, 500, true, false,
       {"W 43@0", "R 00@0"}},
      {"the first answer decides: done", hubCommand, firstAnswer, {std::nullopt, 0x83}, 0, true, false, true, 500,
       true, true, {"W 43@0", "R -@0", "R 83@100"}},
      {"the first answer decides: not done, read no more", hubCommand, firstAnswer, {std::nullopt, 0x03, 0x83}, 0,
       true, false, true, 500, true, false, {"W 43@0", "R -@0", "R 03@100"}},
      {"no answer for the whole time-out", hubCommand, firstAnswer, {std::nullopt, std::nullopt, std::nullopt}, 0,
       true, false, true, 300, true, false, {"W 43@0", "R -@0", "R -@100", "R -@200"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kiv::test::ScopedVirtualClock clock;
    Register reg{.reads = c.reads, .held = c.held, .writable = c.writable, .stopAfterFirstRead = c.stopAfterFirstRead};
    RegisterAck ack = reg.Ack(c.layout, c.poll);
    const bool requested = ack.Request(3);
    EXPECT_EQ(requested, c.requested);
    // A request that was not written is not awaited, so that row's acknowledged value goes
    // uncompared; its log still has to match.
    if (requested) {
      EXPECT_EQ(ack.Await(c.level, c.timeoutMs), c.acknowledged);
    }
    EXPECT_EQ(reg.log, c.log);
  }
}

}  // namespace
