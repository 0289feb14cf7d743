#pragma once
// A PD controller reached as the SMBus slave at m_bySlaveAddr behind the hub
// under test, where the billboard families reach it through the billboard
// device: its IC status judged on identity rows, a pattern register that
// takes commands (the Ft1 patterns and the PD message) and answers with a
// done bit. A model gives the rows; the steps are these.
#include <span>
#include <string>

#include "ft2/engine/frame_script.h"
#include "ft2/engine/pattern_loop.h"
#include "ft2/engine/pd_flow.h"
#include "platform/types.h"

namespace kiv::ft2 {

// ---- IC information ----

// A setting that names this wanted text (letter case ignored) asks the
// status bytes (low, then high; -1: a single byte) for the value; a setting
// with any other text skips its test. "Check IC Info Fail: <what> is 0x..,
// not Match to <label>".
struct IdentityRow {
  std::string CUserIni::*setting;
  const char* wanted;
  int low;
  int high;
  unsigned value;
  const char* what;
  const char* label;
};

// The IC status read over SMBus and each row that applies judged; 1 when
// all of them match.
int CheckSmbusIdentity(PdFlow& flow, std::span<const IdentityRow> rows);

// ---- a pattern register that takes commands ----

// The base alone starts the patterns, base + n asks for pattern n; the
// register's done bit answers, and the first read that answers at all
// decides.
struct CommandPatterns {
  BYTE base;
  BYTE doneBit;  // its number: 7 is bit 7
  // The patterns the loop runs (bit n, pattern n), every one at the done
  // bit set.
  unsigned bits;
  // The frames of the patterns that send any (a pattern without a row sends
  // none), each row under its number.
  std::span<const PatternRow<PdFlow>> frames;
  DWORD afterCommandMs;  // between a pattern's command and its first read
  DWORD retryMs;         // after a read that did not answer
};

// The register written one byte; 0 after "MP_Ft1_SetPatternX Fail: ..." when
// the write failed.
int WritePatternCommand(PdFlow& flow, WORD addr, BYTE value);
// MP_Ft1_SetPatternX: pattern n's command.
int SetCommandPattern(PdFlow& flow, const CommandPatterns& patterns, WORD addr, BYTE pattern);
// The register read until a read answers, at most max(time-out, retry) /
// retry times, each read that did not answer followed by the retry wait; 1
// when that read has the done bit.
int PollCommandDone(PdFlow& flow, const CommandPatterns& patterns, WORD addr, int timeoutMs);
// MP_Ft1_PatternLoop: the start command, then the flow's pattern slots.
int RunCommandPatternLoop(PdFlow& flow, const CommandPatterns& patterns);

// The command and its poll through the flow's own MP_Ft1_SetPatternX and
// MP_Ft1_PollingPatternValue, so that a model's override applies.
template <class Flow>
class CommandPatternAck : public PatternAck {
 public:
  CommandPatternAck(Flow& flow, const CommandPatterns& patterns, int timeoutMs)
      : m_flow(flow), m_patterns(patterns), m_timeoutMs(timeoutMs) {}
  bool Request(int number) override {
    m_number = number;
    if (m_flow.MP_Ft1_SetPatternX(m_flow.m_wPatternNumAddr, static_cast<BYTE>(number)) == 0) {
      m_flow.PrintMessage(CFt2Flow::kLevelFailDetail, "Ft1 Check Pattern %d Fail: Set Pattern number fail", number);
      return false;
    }
    WaitUnlessStopped(m_patterns.afterCommandMs);
    return true;
  }
  bool Await(bool /*level*/, unsigned /*timeoutMs*/) override {
    if (m_flow.MP_Ft1_PollingPatternValue(m_flow.m_wPatternNumAddr, m_timeoutMs) != 0) return true;
    if (m_flow.Setting(&CUserIni::m_bFt2FailStop) != 0) {
      m_flow.PrintMessage(CFt2Flow::kLevelFailDetail, "Ft1 Polling Pattern %d Fail with m_bFt2FailStop", m_number);
    }
    return false;
  }

 private:
  Flow& m_flow;
  const CommandPatterns& m_patterns;
  int m_timeoutMs;
  int m_number = 0;
};

// The frames of pattern n (none without a row of its number).
PatternRow<PdFlow> CommandPatternFrames(const CommandPatterns& patterns, int number);

// RunFt1Pattern: pattern n's frames, its command and its poll.
template <class Flow>
int RunCommandPattern(Flow& flow, const CommandPatterns& patterns, int number, int timeoutMs) {
  CommandPatternAck<Flow> ack(flow, patterns, timeoutMs);
  PdFlow& pd = flow;
  return RunPattern(pd, CommandPatternFrames(patterns, number), flow.Fixture(), ack, true, SettingMs(timeoutMs));
}

// ---- the PD message through the same register ----

// Port by port: its frames (not looked at), the command base + port, a wait,
// then one read (judged on its byte whatever the read gave: it starts as 0)
// that must have the done bit. Its lines go to the debugger trace alone:
// "<owner>->Qk_SmbusWriteMem Port<n> Fail\n", "Port<n> PD message fail!".
struct SmbusPdMessagePort {
  int number;
  std::span<const TimedFrame> before;
};
struct SmbusPdMessage {
  const char* owner;
  BYTE base;
  BYTE doneBit;  // its number: 7 is bit 7
  DWORD waitMs;
  std::span<const SmbusPdMessagePort> ports;
};
int RunSmbusPdMessage(PdFlow& flow, const SmbusPdMessage& message);

// ---- the chip as its family row names it ----

// What the base's IC-information, Ft1 pattern and PD message slots run on
// for a family whose row names this chip (PdFamily::smbusChip).
struct SmbusChip {
  std::span<const IdentityRow> identity;
  const CommandPatterns& patterns;
  const SmbusPdMessage& pdMessage;
};

}  // namespace kiv::ft2
