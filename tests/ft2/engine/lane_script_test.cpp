/*
 * Runs tables of lane steps against a fake target on a virtual clock and compares the tick-stamped
 * trace with a written one. Each test sets the fake's answers and failures, hands the fake to a
 * LaneScript, calls Run, and then looks at how the script ended and at the target's events. The
 * script's waits move the virtual clock, so a wrong wait shows up as a wrong number at the head of
 * an event. One script may be given several tables in turn and keeps what it has remembered
 * between them.
 */
#include "ft2/engine/lane_script.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/str_format.h"
#include "support/virtual_clock.h"

namespace {

using kiv::ft2::LaneEnd;
using kiv::ft2::LaneMiss;
using kiv::ft2::LaneOp;
using kiv::ft2::LanePoll;
using kiv::ft2::LaneRules;
using kiv::ft2::LaneSettle;
using kiv::ft2::LaneStep;
using kiv::ft2::LaneStopChecks;
using kiv::ft2::LaneTarget;
using kiv::ft2::W;

// Two different nodes, so the trace can tell which one was re-enumerated and in what order.
constexpr DWORD kRoot = 0x10;
constexpr DWORD kParent = 0x20;

// Notes every call with the tick it came at. A presence check answers from
// its list, the last answer repeating; the stop flag rises with the check
// numbered stopAtCheck (1-based, over all checks).
class RecordingTarget : public LaneTarget {
 public:
  // Keyed by check number. {0, 0, 1} answers 0, 0, 1 and then stays at 1; a check with no list
  // answers 0.
  std::map<int, std::vector<int>> answers;
  // 0 never raises the flag: the count goes up before it is compared, so the first check is
  // already 1.
  int stopAtCheck = 0;
  bool phyFails = false;
  bool frameFails = false;
  bool opens = true;
  std::vector<std::string> events;

  int WriteFrame(BYTE reg, BYTE value) override {
    Note(kiv::StrFormat("frame %02X<-%02X", reg, value));
    // A result of 0 is the failure that ends a kStop frame step.
    return frameFails ? 0 : 9;
  }
  bool OpenHalf(int speedCode) override {
    // The attempt is noted before it is answered, so refused opens are in the trace too.
    Note(kiv::StrFormat("open %d", speedCode));
    return opens;
  }
  void CloseHub() override { Note("close"); }
  bool WritePhy(int reg, BYTE high, BYTE low) override {
    Note(kiv::StrFormat("phy %X <- %02X %02X", reg, high, low));
    return !phyFails;
  }
  int Present(int check) override {
    const std::vector<int>& list = answers[check];
    // Counted per check number, so polling one check does not use up another's answers.
    const size_t n = m_asked[check]++;
    // The empty test must come first: size() - 1 on an empty list would wrap to a huge index.
    const int answer = list.empty() ? 0 : list[std::min(n, list.size() - 1)];
    // The flag rises inside the check while its answer is still returned, which lets a case have
    // an answer and a stop arrive together.
    if (++m_checks == stopAtCheck) m_stop = true;
    Note(kiv::StrFormat("check %d -> %d", check, answer));
    return answer;
  }
  // Neither lookup is noted, so a kRemember step leaves no event of its own.
  std::optional<DWORD> ParentOfHub() override { return kParent; }
  std::optional<DWORD> Root() override { return kRoot; }
  // A node that is neither of the two shows as "?" and so breaks the comparison instead of passing
  // for one of them.
  void Reenumerate(DWORD devNode) override { Note(devNode == kRoot ? "root" : devNode == kParent ? "parent" : "?"); }
  bool Stopping() override { return m_stop; }
  void Line(LineKind kind, const std::string& text) override {
    Note((kind == LineKind::kFailure ? "FAIL " : "note ") + text);
  }

 private:
  void Note(const std::string& what) {
    // The tick is taken as the call arrives, so "200 check 0 -> 0" means that the waits before it
    // add up to 200 ms.
    events.push_back(kiv::StrFormat("%u %s", static_cast<unsigned>(kiv::TickCount()), what.c_str()));
  }
  std::map<int, size_t> m_asked;
  int m_checks = 0;
  bool m_stop = false;
};

// With the PHY write at tick 0, the nodes are re-enumerated at 100 and the first check comes at
// 200.
constexpr LaneSettle kSettle{.beforeMs = 100, .reenumerate = true, .afterMs = 100};
// Three checks have two pauses between them, so after kSettle they fall at 200, 300 and 400.
constexpr LanePoll kThreeTries{.tries = 3, .periodMs = 100};

// A lane switched on, then the half awaited.
constexpr LaneStep kOn[] = {
    {.op = LaneOp::kRemember},
    {.op = LaneOp::kPhy, .reg = 0x8A, .low = 0x07, .mustWrite = true, .text = "phy 0x8A"},
    {.op = LaneOp::kPoll, .settle = kSettle, .check = 0, .poll = kThreeTries, .text = "never came\n"},
};
// A lane switched off, then the half awaited to go; one that stays ends the
// script early.
constexpr LaneStep kOff[] = {
    {.op = LaneOp::kRemember},
    {.op = LaneOp::kPhy, .reg = 0x8A, .low = 0x00, .text = "phy 0x8A"},
    {.op = LaneOp::kPoll, .settle = kSettle, .check = 0, .present = false, .poll = kThreeTries,
     .onMiss = LaneMiss::kStuckOn, .closeOnMiss = true, .text = "still there\n"},
    {.op = LaneOp::kLine, .text = "gone"},
};

// ran and result are separate because a script that ends early can still pass: the stuck-on case
// under stuckOnPasses has ran false and result 1, while a script that gets through its last row
// has ran true and result 0.
struct LaneScriptCase {
  const char* name;
  std::span<const LaneStep> steps;
  std::vector<int> answers;  // of check 0
  int stopAtCheck;
  LaneRules rules;
  bool ran;
  LaneEnd end;
  int result;
  std::vector<std::string> events;
};

TEST(LaneScript, SettlesThenPollsUntilTheHalfIsThereOrGoneAndEndsAsTheRowAndRulesSay) {
  // On kOff a miss writes its line first and then closes the hub, both at the tick of the last
  // check. A stop ends that same row at 300 without closing, even though closeOnMiss is set.
  const LaneScriptCase cases[] = {
      {"present at the third check", kOn, {0, 0, 1}, 0, {}, true, LaneEnd::kRan, 0,
       {"0 phy 8A <- 00 07", "100 root", "100 parent", "200 check 0 -> 0", "300 check 0 -> 0", "400 check 0 -> 1"}},
      {"never present: the row's line, no pause after the last", kOn, {0}, 0, {}, false, LaneEnd::kFailed, 0,
       {"0 phy 8A <- 00 07", "100 root", "100 parent", "200 check 0 -> 0", "300 check 0 -> 0", "400 check 0 -> 0",
        "400 FAIL never came\n"}},
      // The check that saw the stop answered present: it must not count.
      {"stopped during a check", kOn, {1}, 1, {}, false, LaneEnd::kStopped, 0,
       {"0 phy 8A <- 00 07", "100 root", "100 parent", "200 check 0 -> 1"}},
      {"stopped, the line still written when the rules say so", kOn, {0}, 2, {.missLineOnStop = true}, false,
       LaneEnd::kStopped, 0,
       {"0 phy 8A <- 00 07", "100 root", "100 parent", "200 check 0 -> 0", "300 check 0 -> 0",
        "300 FAIL never came\n"}},
      {"gone at the second check", kOff, {1, 0}, 0, {}, true, LaneEnd::kRan, 0,
       {"0 phy 8A <- 00 00", "100 root", "100 parent", "200 check 0 -> 1", "300 check 0 -> 0", "300 note gone"}},
      {"stuck on, failing", kOff, {1}, 0, {}, false, LaneEnd::kStuckOn, 0,
       {"0 phy 8A <- 00 00", "100 root", "100 parent", "200 check 0 -> 1", "300 check 0 -> 1", "400 check 0 -> 1",
        "400 FAIL still there\n", "400 close"}},
      {"stuck on, passing", kOff, {1}, 0, {.stuckOnPasses = true}, false, LaneEnd::kStuckOn, 1,
       {"0 phy 8A <- 00 00", "100 root", "100 parent", "200 check 0 -> 1", "300 check 0 -> 1", "400 check 0 -> 1",
        "400 FAIL still there\n", "400 close"}},
      // A stop is no proof that the lane stuck: no line, no pass.
      {"stuck on but stopped", kOff, {1}, 2, {.stuckOnPasses = true, .missLineOnStop = true}, false,
       LaneEnd::kStopped, 0,
       {"0 phy 8A <- 00 00", "100 root", "100 parent", "200 check 0 -> 1", "300 check 0 -> 1"}},
  };
  for (const LaneScriptCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new clock per case starts the ticks at 0 again, which the expected strings rely on.
    kiv::test::ScopedVirtualClock clock;
    RecordingTarget target;
    target.answers[0] = c.answers;
    target.stopAtCheck = c.stopAtCheck;
    kiv::ft2::LaneScript script(target, c.rules);
    EXPECT_EQ(script.Run(c.steps), c.ran);
    EXPECT_EQ(script.End(), c.end);
    EXPECT_EQ(script.Result(), c.result);
    EXPECT_EQ(target.events, c.events);
  }
}

// The same failed write meets two rows. kOn sets mustWrite and ends at once; kOff leaves it out,
// so the failure is written as a line and the rows after it still run.
TEST(LaneScript, AFailedPhyWriteEndsTheScriptOnlyWhereTheRowMustWrite) {
  kiv::test::ScopedVirtualClock clock;
  {
    RecordingTarget target;
    target.phyFails = true;
    kiv::ft2::LaneScript script(target, {});
    EXPECT_FALSE(script.Run(kOn));
    EXPECT_EQ(script.End(), LaneEnd::kFailed);
    // No settle follows the failure, so the clock stays at 0. The bytes print high then low, a
    // zero as plain 0 and 7 as 0x7.
    EXPECT_EQ(target.events, (std::vector<std::string>{"0 phy 8A <- 00 07", "0 FAIL phy 0x8A 0 0x7 failed\n"}));
  }
  {
    RecordingTarget target;
    target.phyFails = true;
    target.answers[0] = {0};
    kiv::ft2::LaneScript script(target, {});
    EXPECT_TRUE(script.Run(kOff));
    EXPECT_EQ(target.events.at(1), "0 FAIL phy 0x8A 0 0 failed\n");
    // The block before used no time, so 200 is the two halves of the settle, and the first check
    // already answers gone.
    EXPECT_EQ(target.events.back(), "200 note gone");
  }
}

// One clock serves the four blocks, so each starts at the tick where the one before it ended: 0,
// 50, 250 and 250.
TEST(LaneScript, OpensAHalfWithItsOwnTriesFramesAndStopChecksAndRemembersAcrossParts) {
  kiv::test::ScopedVirtualClock clock;
  // The first frame is followed by W's default wait, seen as the step from 0 to 50 in the trace.
  // The second asks for none, so the re-enumeration comes at 50 as well.
  static constexpr kiv::ft2::TimedFrame kFrames[] = {W(0x08, 0xFC), W(0x07, 0x02, 0)};
  static constexpr LaneStep kOpen[] = {
      {.op = LaneOp::kClose},
      {.op = LaneOp::kOpen, .speedCode = 2, .poll = {.tries = 3, .periodMs = 100, .stops = LaneStopChecks::kBefore},
       .text = "no USB 2 half\n"},
      {.op = LaneOp::kFrames, .frames = kFrames, .onFrameFail = kiv::ft2::OnFrameFail::kStop},
      {.op = LaneOp::kRemember},
  };
  static constexpr LaneStep kLater[] = {
      {.op = LaneOp::kSettle, .settle = {.reenumerate = true}},
      {.op = LaneOp::kStopCheck},
      {.op = LaneOp::kLine, .text = "after the stop check"},
  };
  {
    RecordingTarget target;
    kiv::ft2::LaneScript script(target, {});
    EXPECT_TRUE(script.Run(kOpen));
    // A second Run on the same script: the nodes remembered by the last row of kOpen are
    // re-enumerated here, so they must outlive a single Run.
    EXPECT_TRUE(script.Run(kLater));
    EXPECT_EQ(target.events, (std::vector<std::string>{"0 close", "0 open 2", "0 frame 08<-FC", "50 frame 07<-02",
                                                       "50 root", "50 parent", "50 note after the stop check"}));
  }
  {
    RecordingTarget target;
    target.opens = false;
    kiv::ft2::LaneScript script(target, {});
    EXPECT_FALSE(script.Run(kOpen));
    EXPECT_EQ(script.End(), LaneEnd::kFailed);
    // The three tries fall at 50, 150 and 250, and the line follows without a pause after the
    // last.
    EXPECT_EQ(target.events, (std::vector<std::string>{"50 close", "50 open 2", "150 open 2", "250 open 2",
                                                       "250 FAIL no USB 2 half\n"}));
  }
  {
    RecordingTarget target;
    target.frameFails = true;
    kiv::ft2::LaneScript script(target, {});
    EXPECT_FALSE(script.Run(kOpen));
    EXPECT_EQ(script.End(), LaneEnd::kFailed);
    // The failing frame is the last event: the second frame is not sent and no line is written.
    // The next block starting at 250 shows that the frame's wait was skipped too.
    EXPECT_EQ(target.events.back(), "250 frame 08<-FC");
  }
  {
    // Nothing remembered: the settle re-enumerates nothing; a stop ends the
    // script at its check.
    RecordingTarget target;
    // The check answers present just as the stop rises. Under kBefore that answer still counts, so
    // it is the later kStopCheck that ends the script.
    target.answers[0] = {1};
    target.stopAtCheck = 1;
    kiv::ft2::LaneScript script(target, {});
    static constexpr LaneStep kCheckThenStop[] = {
        {.op = LaneOp::kPoll, .check = 0, .poll = {.stops = LaneStopChecks::kBefore}},
        {.op = LaneOp::kSettle, .settle = {.reenumerate = true}},
        {.op = LaneOp::kStopCheck},
        {.op = LaneOp::kLine, .text = "not reached"},
    };
    EXPECT_FALSE(script.Run(kCheckThenStop));
    EXPECT_EQ(script.End(), LaneEnd::kStopped);
    EXPECT_EQ(target.events, (std::vector<std::string>{"250 check 0 -> 1"}));
  }
}

}  // namespace
