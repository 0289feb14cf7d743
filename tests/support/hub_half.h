#pragma once
// Test helper: a hub half as discovery lists it, by its device instance,
// which half it is, its parent and its port there.
#include "access/devfindusbhub.h"
#include "platform/types.h"

namespace kiv::test {

inline HubDev HubHalf(DWORD devInst, bool u3, DWORD parent, int port) {
  HubDev hub;
  hub.devInst = devInst;
  hub.bU3 = u3 ? TRUE : FALSE;
  hub.pntDevInst = parent;
  hub.portIndex = port;
  return hub;
}

}  // namespace kiv::test
