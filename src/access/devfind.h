#pragma once
// The hub list: finds the maker's hubs among the USB hubs of the device tree,
// pairs the halves of each physical hub, nests them into a tree, reads the
// port states and keeps the result: a working list rebuilt by every pass and
// a copy for readers.
#include <mutex>
#include <vector>

#include "access/devfindusbhub.h"
#include "platform/types.h"

namespace kiv::platform {
struct NodeInformation;
}

// Set while the program runs in the command-line mode: the tree is then kept
// whole whatever "Hub Level Count" says.
extern BOOL g_bSilence;

class CDevFind {
 public:
  CDevFind() = default;
  CDevFind(const CDevFind&) = delete;
  CDevFind& operator=(const CDevFind&) = delete;

  void DetectHubs();
  void ClearHubList();
  void ClearHubListUI();
  void SetHubDevsUI(std::vector<HubDev> hubs);
  std::vector<HubDev> GetHubDevsUI();
  void LockHubDevsUI();
  void UnlockHubDevsUI();
  static HubDev FindMateHub(HubDev key, std::vector<HubDev> list);

  // Steps of a pass.
  void EnumHubInterfaces();
  void FilterZelHub();
  void FilterZelHubFt3();
  BOOL ReadHubLibInfo(HubDev& hub);
  void PairHubHalves();
  void BuildHubTree();
  void BuildHubTree(int level);
  void FillPortInfo(HubDev& hub);
  void GetHubInfo(HubDev& hub);
  BOOL GetHubPortNum(HubDev& hub, kiv::platform::NodeInformation& node);

  // A copy of the working list, taken under the pass lock: passes of the
  // coordinator and of slot threads never overlap, and nobody reads the list
  // while a pass rebuilds it.
  std::vector<HubDev> CopyHubDevs();
  // The pass lock itself, for callers that run a pass and read its result as
  // one step (lock order: this lock first, then the readers' lock).
  std::recursive_mutex& PassLock() { return m_passLock; }

  // Whether the last pass had to leave out a maker hub that the library
  // listed but whose information could not be read. Its child hubs are then
  // not in the list either (they are no top hubs), so the list is not the
  // bench as it stands; actions that pick a hub must not run on it. Reset
  // by every pass; read it under PassLock() where other threads run passes.
  bool DroppedMakerHub() const { return !m_droppedHubs.empty(); }
  // Each hub the last pass dropped, with its parents in the device tree as
  // the pass saw them, up to the root hub: a caller can tell whether another
  // actor that holds a place on that path explains the failed read.
  const std::vector<std::vector<DWORD>>& DroppedLineages() const { return m_droppedLineages; }

  // Whether the last pass saw the whole bus, so that a hub it does not list
  // is not there: the device tree listed its hub interfaces, the library's
  // scan held still, and every maker hub of the tree was read. A maker hub is
  // a handle some scan of the library gave, for as long as the tree lists it;
  // one such hub that the pass did not read (a scan ends at its first failed
  // open and never reaches the hubs after it, or the hub's information did not
  // read) leaves the pass incomplete, as does a hub that moved the list under
  // the scan. A hub the library never gave is nobody's yet: the pass may miss
  // it. Read it under PassLock() where other threads run passes.
  bool PassComplete() const { return m_passComplete; }

  // The hub interfaces (maker hubs or not) the device tree listed at the
  // start of the last pass. A hub that left the bus while the pass read it is
  // here and not in the pass's list, also when the library never gave its
  // handle: a caller comparing passes can tell it from a hub never there.
  std::vector<DWORD> ListedHubs();

  std::vector<HubDev> m_vecHubDevs;
  std::vector<HubDev> m_vecHubDevsUI;

 private:
  void Nest();
  // Whether the device tree puts the hub below a maker hub this pass dropped:
  // such a hub is no top hub, whatever the library says of its place.
  bool BelowDroppedHub(DWORD devInst) const;
  // FilterZelHub (ft3 false) and FilterZelHubFt3.
  void FilterByKind(bool ft3);
  // Judges the pass as PassComplete says, from the hubs of the tree, the
  // handles of the library's last scan and whether its scans held still;
  // and keeps the maker hubs known for the next pass.
  void JudgePass(const std::vector<HubDev>& tree, bool settled);
  // Keeps the devInsts of the enumeration's list for ListedHubs.
  void NoteListedHubs();
  std::recursive_mutex m_passLock;
  // The handles of the library's last scan, which the next pass's first scan
  // is compared with (a list that held still needs no second scan).
  std::vector<DWORD> m_lastScan;
  // The maker hubs the last pass dropped because a read failed.
  std::vector<DWORD> m_droppedHubs;
  std::vector<std::vector<DWORD>> m_droppedLineages;
  // Whether the device tree listed its hub interfaces in the last pass.
  bool m_treeListed = false;
  bool m_passComplete = false;
  // The handles the library has given, while the tree still lists them.
  std::vector<DWORD> m_makerHubs;
  // The device tree's hub interfaces at the start of the last pass.
  std::vector<DWORD> m_listedHubs;
  std::recursive_mutex m_uiLock;  // "Mutex_HubDevUI"
};

extern CDevFind* g_pDevFind;
