#pragma once
// The upstream-lane checks as data: a model's check is a table of steps (open
// a speed half, PHY writes, fixture frames, settle and re-enumerate, poll a
// presence check until the half is there or gone) run by one engine, which
// knows neither the chip nor its registers: they are the rows' parameters.
#include <optional>
#include <span>
#include <string>

#include "ft2/engine/frame_script.h"
#include "platform/types.h"

namespace kiv::ft2 {

// What the steps drive: the flow's hub, its presence checks and its lines.
class LaneTarget : public FrameSink {
 public:
  // Where a script's line goes: a failure, or a note of its progress.
  enum class LineKind { kFailure, kNote };

  // Opens the half whose speed code is speedCode and keeps it as the flow's hub.
  virtual bool OpenHalf(int speedCode) = 0;
  virtual void CloseHub() = 0;
  // Two bytes to a Type-C PHY register of the flow's hub.
  virtual bool WritePhy(int reg, BYTE high, BYTE low) = 0;
  // The model's presence check number `check`: non-zero when the half is there.
  virtual int Present(int check) = 0;
  // The parent of the flow's hub and the device tree's root, as they are now.
  virtual std::optional<DWORD> ParentOfHub() = 0;
  virtual std::optional<DWORD> Root() = 0;
  virtual void Reenumerate(DWORD devNode) = 0;
  virtual bool Stopping() = 0;
  virtual void Line(LineKind kind, const std::string& text) = 0;
};

enum class LaneOp {
  kClose,        // close the flow's hub
  kOpen,         // open the half .speedCode and keep it, polled as .poll says
  kRemember,     // the hub's parent and the root, for the re-enumerations that follow
  kPhy,          // .reg <- .high .low
  kFrames,       // .frames to the fixture
  kSettle,       // .settle alone
  kPoll,         // .settle, then .check polled until it answers .present
  kLine,         // .text as a note
  kStopCheck,    // a stop ends the script here
};

// A settle: wait, re-enumerate the root and the remembered parent, wait again.
struct LaneSettle {
  DWORD beforeMs = 0;
  bool reenumerate = false;
  DWORD afterMs = 0;
};

// Where a poll looks at the stop flag: before each check, and after it too
// (a check cut short by a stop must not read as a half that went away); or
// never, leaving it to the check itself.
enum class LaneStopChecks { kBeforeAndAfter, kBefore, kNone };

// How a poll (kPoll, kOpen) tries.
struct LanePoll {
  int tries = 1;
  DWORD periodMs = 0;  // between tries; 0: none
  LaneStopChecks stops = LaneStopChecks::kBeforeAndAfter;
};

// What a poll that never got its answer does.
enum class LaneMiss {
  kFail,     // the script fails
  kStuckOn,  // a half that would not go: the script ends early, passing when the rules say so
};

struct LaneStep {
  LaneOp op;
  int speedCode = 0;                        // kOpen
  int reg = 0;                              // kPhy
  BYTE high = 0;
  BYTE low = 0;
  bool mustWrite = false;                   // kPhy: a failed write fails the script
  std::span<const TimedFrame> frames = {};  // kFrames
  OnFrameFail onFrameFail = OnFrameFail::kIgnore;
  LaneSettle settle = {};                   // kSettle, kPoll
  int check = 0;                            // kPoll
  bool present = true;
  LanePoll poll = {};                       // kPoll, kOpen
  LaneMiss onMiss = LaneMiss::kFail;
  bool closeOnMiss = false;
  // kLine: the note. kPoll, kOpen: the failure line of a miss. kPhy: what
  // comes before " <high> <low> failed\n" in the failure line of the write.
  const char* text = nullptr;
};

struct LaneRules {
  bool stuckOnPasses = false;   // what a kStuckOn end gives
  bool missLineOnStop = false;  // a stop in a kFail poll still writes its failure line
};

enum class LaneEnd { kRan, kFailed, kStopped, kStuckOn };

// Runs scripts on one target; what it remembered (parent, root) carries over
// from one script to the next, so a check may run in parts.
class LaneScript {
 public:
  LaneScript(LaneTarget& target, LaneRules rules) : m_target(target), m_rules(rules) {}

  // The steps in order; true when all ran, else End() and Result() say how
  // the script ended.
  bool Run(std::span<const LaneStep> steps);
  LaneEnd End() const { return m_end; }
  // The check's result for an early end: 1 for a passing stuck-on end, else 0.
  int Result() const { return m_end == LaneEnd::kStuckOn && m_rules.stuckOnPasses ? 1 : 0; }

 private:
  enum class PollEnd { kReached, kMissed, kStopped };
  template <typename Check>
  PollEnd Poll(const LanePoll& poll, Check&& check);
  bool Step(const LaneStep& step);
  void Settle(const LaneSettle& settle);
  bool Miss(const LaneStep& step, PollEnd end);

  LaneTarget& m_target;
  LaneRules m_rules;
  std::optional<DWORD> m_parent;
  std::optional<DWORD> m_root;
  LaneEnd m_end = LaneEnd::kRan;
};

}  // namespace kiv::ft2
