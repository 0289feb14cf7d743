#pragma once
// One discovered USB hub half (one speed half of a physical hub) and its
// subtree of the maker's child hubs. A value type: copies are deep.
#include <string>
#include <vector>

#include "platform/types.h"

// Downstream port states.
inline constexpr int kPortNone = -1;      // nothing connected, or not read
inline constexpr int kPortHub = 1;        // a hub is connected
inline constexpr int kPortDevice = 2;     // another device is connected
inline constexpr int kPortDeviceSsp = 3;  // a device operating at SuperSpeedPlus
inline constexpr int kMaxHubPorts = 15;   // ports recorded per hub

class HubDev {
 public:
  HubDev() { Reset(); }
  void Reset();

  // Appends the child under this hub, or under the first hub of the subtree
  // that is its parent; FALSE when none is.
  BOOL AttachChildHub(const HubDev& child);
  void DumpHubTree(int level) const;

  // Over this hub and its whole subtree.
  int GetDevNum() const;      // ports in state 1 or 2, minus the child hubs
  int GetDSPortNum() const;   // downstream ports, minus the child hubs
  int GetDevNumU31() const;   // ports in state 3
  BOOL HasDevInst(DWORD devInst) const;

  int dsportNum;
  DWORD devInst;
  std::string strDevPath;  // lower case
  int portIndex;
  DWORD pntDevInst;
  BOOL bU3;
  int portStatus[16];      // entry p for port p = 1..15
  int addr;                // 0xE052; devInst + 0x0FFF0000 when the byte is 0; -1 unread
  DWORD mateDevInst;
  int sharedPortIndex;
  BYTE bAttached;
  std::vector<HubDev> childHubDevs;
};

// The size of the hub's cascade: the hub and all hubs below it.
int CountHubInGroup(const HubDev& hub);
