/*
 * Talks to a PD controller through its SMBus memory: it compares the IC status with identity rows,
 * and drives one command register for both the Ft1 patterns and the PD message. A command is a
 * base plus a number, written as one byte, and the same address is then read for a done bit.
 * RunCommandPatternLoop writes the bare base first and then hands over to the flow's pattern loop,
 * while RunSmbusPdMessage does its own write, wait and read for each port. The int results are 1
 * for success and 0 for failure.
 */
#include "ft2/engine/smbus_chip.h"

#include <strings.h>

#include <algorithm>

#include "config/user_ini.h"
#include "ft2/engine/measure.h"
#include "platform/trace.h"
#include "programming/zelthread.h"

namespace kiv::ft2 {

namespace {

constexpr int kFail = CFt2Flow::kLevelFailDetail;
constexpr int kDetail = CFt2Flow::kLevelDetail;

// Index 0 to 7: Bit(7) is 0x80. From 8 up the cast leaves 0, and a done test against 0 could not
// succeed.
BYTE Bit(BYTE index) { return static_cast<BYTE>(1u << index); }

}  // namespace

// ---- IC information ----

int CheckSmbusIdentity(PdFlow& flow, std::span<const IdentityRow> rows) {
  // The rows' low and high index this buffer without a check, so both must stay below
  // kICStatusBytes.
  BYTE status[PdFlow::kICStatusBytes] = {};
  PdLink pd = flow.Pd();
  if (!flow.ReadICStatus(pd, status)) return 0;
  for (const IdentityRow& row : rows) {
    // A row whose wanted text differs from the setting is skipped, so when no row applies the
    // result is 1.
    if (strcasecmp(flow.Setting(row.setting).c_str(), row.wanted) != 0) continue;
    unsigned value = status[row.low];
    // With status[low] 0x34 and status[high] 0x12 the value is 0x1234; with high at -1 it stays
    // 0x34.
    if (row.high >= 0) value |= static_cast<unsigned>(status[row.high]) << 8;
    // The first mismatch ends the check, so at most one row is reported.
    if (value != row.value) {
      flow.PrintMessage(kFail, "Check IC Info Fail: %s is 0x%x, not Match to %s", row.what, value, row.label);
      return 0;
    }
  }
  return 1;
}

// ---- the pattern register ----

int WritePatternCommand(PdFlow& flow, WORD addr, BYTE value) {
  PdLink pd = flow.Pd();
  if (pd.WriteMem(addr, &value, 1)) return 1;
  flow.PrintMessage(kFail, "MP_Ft1_SetPatternX Fail: Qk_SmbusWriteMem 0x%x to 0x%x fail", value, addr);
  return 0;
}

int SetCommandPattern(PdFlow& flow, const CommandPatterns& patterns, WORD addr, BYTE pattern) {
  flow.PrintMessage(kDetail, "In MP_Ft1_SetPatternX Set Pattern(%u)", static_cast<unsigned>(pattern));
  // The sum is cut to a byte: base 0x80 and pattern 3 give 0x83, but a sum above 0xFF would wrap
  // to a low command.
  return WritePatternCommand(flow, addr, static_cast<BYTE>(patterns.base + pattern));
}

int PollCommandDone(PdFlow& flow, const CommandPatterns& patterns, WORD addr, int timeoutMs) {
  PdLink pd = flow.Pd();
  const BYTE done = Bit(patterns.doneBit);
  // A read that fails is a try; a stop ends the wait only at its retry.
  RegisterAck ack(
      {.request = RegisterAck::Request::kCommand, .commandBase = patterns.base, .ackBit = patterns.doneBit},
      {.intervalMs = patterns.retryMs, .failedReadEnds = false, .firstAnswerDecides = true},
      [&](BYTE* value) {
        if (!pd.ReadMem(addr, value, 1)) {
          flow.PrintMessage(kFail, "Ft1 Polling Pattern value Fail: Qk_SmbusReadMem from 0x%x fail", addr);
          return false;
        }
        // This branch chooses the log text and nothing more; the verdict on the done bit is left
        // to the RegisterAck.
        if ((*value & done) == 0) {
          flow.PrintMessage(kFail, "Ft1 Polling Pattern value Fail: Qk_SmbusReadMem return value is 0x%x", *value);
        } else {
          flow.PrintMessage(kFail, "Ft1 Polling Pattern value Success: Qk_SmbusReadMem return value is 0x%x", *value);
        }
        // True means that the read answered, even with the done bit clear. Returning false here
        // would turn a clear bit into a retry.
        return true;
      },
      [](BYTE) { return false; }, {});
  return ack.Await(true, SettingMs(timeoutMs)) ? 1 : 0;
}

int RunCommandPatternLoop(PdFlow& flow, const CommandPatterns& patterns) {
  // The start command has to be accepted before any pattern is requested, so a failed write ends
  // the run here.
  if (WritePatternCommand(flow, flow.m_wPatternNumAddr, patterns.base) == 0) return 0;
  return flow.RunFt1PatternLoop(patterns.bits, PatternLevel::kAlwaysHigh);
}

PatternRow<PdFlow> CommandPatternFrames(const CommandPatterns& patterns, int number) {
  const auto row = std::find_if(patterns.frames.begin(), patterns.frames.end(),
                                [number](const PatternRow<PdFlow>& r) { return r.number == number; });
  // A pattern without a row still gets its number and simply has no frames. If two rows share a
  // number, the first is used.
  return row != patterns.frames.end() ? *row : PatternRow<PdFlow>{.number = number};
}

// ---- the PD message ----

int RunSmbusPdMessage(PdFlow& flow, const SmbusPdMessage& message) {
  PdLink pd = flow.Pd();
  const WORD addr = flow.m_wPatternNumAddr;
  for (const SmbusPdMessagePort& port : message.ports) {
    SendFrames(flow.Fixture(), port.before, OnFrameFail::kIgnore);
    BYTE command = static_cast<BYTE>(message.base + port.number);
    if (!pd.WriteMem(addr, &command, 1)) {
      kiv::Trace("%s->Qk_SmbusWriteMem Port%d Fail\n", message.owner, port.number);
      return 0;
    }
    // There is one read and no retry, so waitMs must cover the time the controller needs to finish
    // the message.
    WaitUnlessStopped(message.waitMs);
    BYTE value = 0;
    pd.ReadMem(addr, &value, 1);
    if ((value & Bit(message.doneBit)) == 0) {
      kiv::Trace("Port%d PD message fail!", port.number);
      return 0;
    }
    kiv::Trace("Port%d PD mesage pass,the value of retuen value is 0x%0x\n", port.number, value);
  }
  // Reached when each port had its done bit, and also when the list of ports is empty.
  return 1;
}

}  // namespace kiv::ft2
