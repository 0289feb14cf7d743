/*
 * Runs a table of lane steps in order against one target and stops at the first step that ends the
 * script. Step dispatches on the operation; opens and presence checks go through Poll, and Miss
 * turns the poll's end into the script's end and its failure line. The parent and root stored by a
 * remember step are used by later settles.
 */
#include "ft2/engine/lane_script.h"

#include "platform/clock.h"
#include "platform/str_format.h"
#include "programming/zelthread.h"

namespace kiv::ft2 {

bool LaneScript::Run(std::span<const LaneStep> steps) {
  for (const LaneStep& step : steps) {
    if (!Step(step)) return false;
  }
  return true;
}

template <typename Check>
LaneScript::PollEnd LaneScript::Poll(const LanePoll& poll, Check&& check) {
  const bool before = poll.stops != LaneStopChecks::kNone;
  const bool after = poll.stops == LaneStopChecks::kBeforeAndAfter;
  for (int i = 0; i < poll.tries; ++i) {
    if (before && m_target.Stopping()) return PollEnd::kStopped;
    const bool answered = check();
    // This look comes before the answer is used, so with kBeforeAndAfter a stop during the check
    // outranks even a check that succeeded.
    if (after && m_target.Stopping()) return PollEnd::kStopped;
    if (answered) return PollEnd::kReached;
    // No pause follows the last try: 3 tries with a period of 100 ms wait twice, 200 ms in all.
    if (poll.periodMs != 0 && i + 1 < poll.tries && !WaitUnlessStopped(poll.periodMs)) return PollEnd::kStopped;
  }
  return PollEnd::kMissed;
}

void LaneScript::Settle(const LaneSettle& settle) {
  if (settle.beforeMs != 0) WaitUnlessStopped(settle.beforeMs);
  if (settle.reenumerate) {
    // The root goes before the parent, and either is skipped while it holds no value, as before
    // the first kRemember step.
    if (m_root) m_target.Reenumerate(*m_root);
    if (m_parent) m_target.Reenumerate(*m_parent);
  }
  if (settle.afterMs != 0) WaitUnlessStopped(settle.afterMs);
}

bool LaneScript::Miss(const LaneStep& step, PollEnd end) {
  if (end == PollEnd::kReached) return true;
  const bool stuckOn = step.onMiss == LaneMiss::kStuckOn;
  if (end == PollEnd::kStopped) {
    // A stop never lets a stuck-on end pass, nor says the half stayed.
    if (!stuckOn && m_rules.missLineOnStop && step.text != nullptr) {
      m_target.Line(LaneTarget::LineKind::kFailure, step.text);
    }
    m_end = LaneEnd::kStopped;
    return false;
  }
  if (step.text != nullptr) m_target.Line(LaneTarget::LineKind::kFailure, step.text);
  // The hub is closed only after a real miss; a stop has returned above and leaves it as it is.
  if (step.closeOnMiss) m_target.CloseHub();
  m_end = stuckOn ? LaneEnd::kStuckOn : LaneEnd::kFailed;
  return false;
}

bool LaneScript::Step(const LaneStep& step) {
  switch (step.op) {
    case LaneOp::kClose:
      m_target.CloseHub();
      return true;
    case LaneOp::kOpen:
      return Miss(step, Poll(step.poll, [&] { return m_target.OpenHalf(step.speedCode); }));
    case LaneOp::kRemember:
      m_parent = m_target.ParentOfHub();
      m_root = m_target.Root();
      return true;
    case LaneOp::kPhy:
      if (m_target.WritePhy(step.reg, step.high, step.low)) return true;
      if (step.text != nullptr) {
        m_target.Line(LaneTarget::LineKind::kFailure,
                      step.text + kiv::StrFormat(" %#x %#x failed\n", step.high, step.low));
      }
      // Without mustWrite a failed write is only logged, if the row has a text, and the script
      // goes on.
      if (!step.mustWrite) return true;
      m_end = LaneEnd::kFailed;
      return false;
    case LaneOp::kFrames:
      // With the default kIgnore SendFrames returns true even after failed writes, so only kStop
      // or kContinue rows can fail here.
      if (SendFrames(m_target, step.frames, step.onFrameFail)) return true;
      m_end = LaneEnd::kFailed;
      return false;
    case LaneOp::kSettle:
      Settle(step.settle);
      return true;
    case LaneOp::kPoll:
      Settle(step.settle);
      // Comparing with step.present lets one poll wait either way: with present false, a Present
      // result of 0 is the answer waited for.
      return Miss(step, Poll(step.poll, [&] { return (m_target.Present(step.check) != 0) == step.present; }));
    case LaneOp::kLine:
      if (step.text != nullptr) m_target.Line(LaneTarget::LineKind::kNote, step.text);
      return true;
    case LaneOp::kStopCheck:
      if (!m_target.Stopping()) return true;
      m_end = LaneEnd::kStopped;
      return false;
  }
  return true;
}

}  // namespace kiv::ft2
