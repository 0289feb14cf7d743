#pragma once
// Test helper: the virtual clock for the scope, then real time again.
#include <cstdint>

#include "platform/clock.h"

namespace kiv::test {

// Switches to the virtual clock at the given tick; at scope end the clock is
// real again with the scale it had before. A fixture keeps it as its last
// member, so the clock turns virtual after the other members are made and
// real again before they go, as a SetUp and a TearDown would.
class ScopedVirtualClock {
 public:
  explicit ScopedVirtualClock(std::uint64_t startTick = 0) : m_scale(kiv::clock::Scale()) {
    kiv::clock::UseVirtual(startTick);
  }
  ~ScopedVirtualClock() { kiv::clock::UseReal(m_scale); }
  ScopedVirtualClock(const ScopedVirtualClock&) = delete;
  ScopedVirtualClock& operator=(const ScopedVirtualClock&) = delete;

 private:
  double m_scale;
};

}  // namespace kiv::test
