#pragma once
// The flow's fixture link, which asks for a stop when the flow writes a
// given frame for the n-th time: a stop at a known point of a long step,
// without a wait of the test's own. It notes the time of the stop.
#include "ft2/engine/links.h"
#include "platform/clock.h"
#include "platform/types.h"
#include "programming/zelthread.h"

namespace pd_flow_test {

class StopAtFrame : public kiv::ft2::FixtureLink {
 public:
  StopAtFrame(CKivThread& coordinator, BYTE reg, BYTE value, int nth = 1)
      : m_coordinator(coordinator), m_reg(reg), m_value(value), m_left(nth) {}
  int WriteFrame(BYTE reg, BYTE value) override {
    const int sent = FixtureLink::WriteFrame(reg, value);
    if (reg == m_reg && value == m_value && --m_left == 0) {
      m_coordinator.m_bStop = 1;
      m_stopTick = kiv::TickCount();
    }
    return sent;
  }
  // When the stop was asked; 0 before.
  DWORD StopTick() const { return m_stopTick; }

 private:
  CKivThread& m_coordinator;
  BYTE m_reg;
  BYTE m_value;
  int m_left;
  DWORD m_stopTick = 0;
};

}  // namespace pd_flow_test
