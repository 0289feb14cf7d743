/*
 * Sends the level and command frames, queries the command register once and polls the raw answers.
 * Set and Command only build the frames and decide whether the held status restarts; Run does the
 * exchange for both.
 */
#include "ft2/engine/fixture_supply.h"

#include "platform/clock.h"
#include "programming/zelthread.h"

namespace kiv::ft2 {

SupplyResult FixtureSupply::Set(BYTE levelLow, BYTE levelHigh, BYTE command, const PollObserver& onPoll) {
  m_status = kBusy;
  const TimedFrame frames[] = {W(m_regs.levelLow, levelLow, 0), W(m_regs.levelHigh, levelHigh, 0),
                               W(m_regs.command, command, 0)};
  return Run(frames, onPoll);
}

SupplyResult FixtureSupply::Command(BYTE command, const PollObserver& onPoll) {
  const TimedFrame frames[] = {W(m_regs.command, command, 0)};
  return Run(frames, onPoll);
}

SupplyResult FixtureSupply::Run(std::span<const TimedFrame> frames, const PollObserver& onPoll) {
  const auto exchange = m_fixture.Exchange();
  if (!SendFrames(m_fixture, frames) || m_fixture.SendQuery(m_regs.command) == 0) return SupplyResult::kNotSent;
  if (m_wait.afterQueryMs != 0) kiv::Sleep(m_wait.afterQueryMs);
  const DWORD start = kiv::TickCount();
  while (kiv::TickCount() - start <= m_wait.timeoutMs) {
    BYTE byte = 0;
    if (m_fixture.ReadRaw(&byte) == 1) m_status = byte;
    if (onPoll) onPoll(m_status);
    // By default 0xFF & 0x01 gives 1, not the expected 0, so after Set only a byte read with bit 0
    // clear, such as 0xFE, ends the wait.
    if ((m_status & m_wait.mask) == m_wait.expected) return SupplyResult::kDone;
    // A stop during the pause also ends as kTimeout.
    if (!WaitUnlessStopped(m_wait.pollMs)) break;
  }
  return SupplyResult::kTimeout;
}

}  // namespace kiv::ft2
