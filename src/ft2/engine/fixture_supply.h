#pragma once
// The fixture's VCC source: a level in two registers, a command register
// that starts it and reads bit 0 set while the source is busy. One command
// is the level frames and the command frame back to back, one query of the
// command register, and then raw reads of the answer (no new query) until
// the status says done or the time is up, all under one exchange lock so
// that no other slot's frame falls between.
//
// The status is held across reads: a read that brings nothing keeps it, and
// it starts at "busy", so a fixture that never answers fails the wait.
#include <functional>

#include "ft2/engine/links.h"
#include "platform/types.h"

namespace kiv::ft2 {

struct SupplyRegisters {
  BYTE command = 0x20;
  BYTE levelLow = 0x21;
  BYTE levelHigh = 0x22;
};

struct SupplyWait {
  BYTE mask = 0x01;        // the status bits looked at
  BYTE expected = 0x00;    // what they read once the source is done
  DWORD afterQueryMs = 50; // before the first read
  DWORD timeoutMs = 1000;  // reads go on while no more than this has passed
  DWORD pollMs = 100;      // between reads
};

enum class SupplyResult {
  kDone,
  kTimeout,  // the status never read done
  kNotSent,  // a frame could not be written; nothing was waited for
};

class FixtureSupply {
 public:
  // What the held status starts at: bit 0 set, busy.
  static constexpr BYTE kBusy = 0xFF;
  // Each read's status, as the caller logs it.
  using PollObserver = std::function<void(BYTE status)>;

  explicit FixtureSupply(FixtureLink& fixture, SupplyWait wait = {}, SupplyRegisters regs = {})
      : m_fixture(fixture), m_wait(wait), m_regs(regs) {}

  // Level low and high byte, then the command; the held status starts again
  // at busy.
  SupplyResult Set(BYTE levelLow, BYTE levelHigh, BYTE command, const PollObserver& onPoll = {});
  // The command alone, at the level already set; the held status carries
  // over from the last wait.
  SupplyResult Command(BYTE command, const PollObserver& onPoll = {});

  BYTE Status() const { return m_status; }

 private:
  SupplyResult Run(std::span<const TimedFrame> frames, const PollObserver& onPoll);

  FixtureLink& m_fixture;
  SupplyWait m_wait;
  SupplyRegisters m_regs;
  BYTE m_status = kBusy;
};

}  // namespace kiv::ft2
