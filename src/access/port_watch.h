#pragma once
// What the port a hub hangs on holds, as the hub driver of its parent tells
// it, without a request to the hub itself: a flow that resets its hub watches
// the port while it waits for the hub, so that a hub pulled out meanwhile is
// told from one that is still on its way back.
//
// A reset takes the hub off the bus for a while, and one that is slow to come
// back cannot be told from one pulled out during that time; a hub that came
// back and then left its port again for "Wait Hub Remove Time" was pulled out.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/types.h"

namespace kiv {

struct PortLook {
  enum class State { kUnknown, kEmpty, kOccupied };
  State state = State::kUnknown;  // kUnknown: the port could not be read
  std::string driverKey;          // of the device on an occupied port
};

// One look at port `port` of the hub `parentDevInst`.
PortLook LookAtPort(DWORD parentDevInst, int port);

class ResetPortWatch {
 public:
  // Takes its first look: what the port holds before the reset.
  ResetPortWatch(DWORD parentDevInst, int port, DWORD removalMs);

  // One look, at the platform clock's now.
  void Look();
  // The hub came back from its reset (another device than before it, or a
  // device after an empty port) and the port has been empty since, on at
  // least two looks, for the removal time.
  bool Removed() const;

 private:
  DWORD m_parent;
  int m_port;
  DWORD m_removalMs;
  std::string m_before;  // the driver key before the reset; empty when none
  bool m_seenEmpty = false;
  bool m_back = false;
  std::optional<DWORD> m_emptySince;
  int m_emptyLooks = 0;
};

}  // namespace kiv
