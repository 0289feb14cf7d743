/*
 * Keeps one hub half and its subtree as nested values, and answers questions about the whole
 * subtree by recursion. A hub joins the tree only after its parent is in it, so callers must
 * attach parents first or try again when AttachChildHub returns FALSE. The counting methods then
 * read the port states and the child lists together.
 */
#include "access/devfindusbhub.h"

#include <algorithm>
#include <string>

#include "config/logger.h"
#include "platform/str_format.h"

void HubDev::Reset() {
  dsportNum = 0;
  devInst = 0;
  strDevPath.clear();
  portIndex = 0;
  pntDevInst = 0;
  bU3 = FALSE;
  std::fill(std::begin(portStatus), std::end(portStatus), kPortNone);
  addr = -1;
  mateDevInst = 0;
  sharedPortIndex = 0;
  bAttached = 0;
  childHubDevs.clear();
}

// The child is copied only where it attaches: a pass tries every hub below
// every other, and a copy per try made the pass quadratic in copies.
BOOL HubDev::AttachChildHub(const HubDev& child) {
  if (child.pntDevInst == devInst) {
    childHubDevs.push_back(child);
    return TRUE;
  }
  for (HubDev& c : childHubDevs) {
    if (c.AttachChildHub(child)) return TRUE;
  }
  return FALSE;
}

void HubDev::DumpHubTree(int level) const {
  LogMessage(std::string(static_cast<size_t>(std::max(level, 0)), '-') +
             kiv::StrFormat("[devInst:%X][addr:%X][bU3:%d][portIndex:%X][ch_count:%d][dsportNum:%d]\n", devInst,
                            static_cast<unsigned>(addr), bU3, static_cast<unsigned>(portIndex),
                            static_cast<int>(childHubDevs.size()), dsportNum));
  for (const HubDev& c : childHubDevs) c.DumpHubTree(level + 1);
}

namespace {

// portStatus has entries up to 15, so a port count read as 40 is cut to 15 and a negative one to 0
// before it drives a loop.
int PortsInRange(const HubDev& hub) { return std::clamp(hub.dsportNum, 0, kMaxHubPorts); }

}  // namespace

int HubDev::GetDevNum() const {
  int n = 0;
  for (int p = 1; p <= PortsInRange(*this); ++p) {
    if (portStatus[p] == kPortHub || portStatus[p] == kPortDevice) ++n;
  }
  // A child hub also occupies a port in state 1. With a child on port 1 and a device on port 2,
  // this leaves 2 - 1 = 1, and the child then adds its own devices.
  n -= static_cast<int>(childHubDevs.size());
  for (const HubDev& c : childHubDevs) n += c.GetDevNum();
  return n;
}

int HubDev::GetDSPortNum() const {
  // A 4-port hub with one 4-port child gives 4 - 1 + 4 = 7.
  int n = dsportNum - static_cast<int>(childHubDevs.size());
  for (const HubDev& c : childHubDevs) n += c.GetDSPortNum();
  return n;
}

int HubDev::GetDevNumU31() const {
  int n = 0;
  for (int p = 1; p <= PortsInRange(*this); ++p) {
    if (portStatus[p] == kPortDeviceSsp) ++n;
  }
  for (const HubDev& c : childHubDevs) n += c.GetDevNumU31();
  return n;
}

BOOL HubDev::HasDevInst(DWORD inst) const {
  if (devInst == inst) return TRUE;
  for (const HubDev& c : childHubDevs) {
    if (c.HasDevInst(inst)) return TRUE;
  }
  return FALSE;
}

int CountHubInGroup(const HubDev& hub) {
  int n = 1;
  for (const HubDev& c : hub.childHubDevs) n += CountHubInGroup(c);
  return n;
}
