#include "access/devfind.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>

#include "access/hublibexternaluse.h"
#include "config/general.h"
#include "config/logger.h"
#include "config/user_ini.h"
#include "platform/device_tree.h"
#include "platform/str_format.h"
#include "platform/trace.h"

BOOL g_bSilence = FALSE;
CDevFind* g_pDevFind = nullptr;

namespace {

constexpr int kLibraryHubIndices = 64;
constexpr int kHubAddressByte = 0xE052;
// USB allows five tiers of hubs below the root hub.
constexpr int kMaxTreeDepth = 6;

std::string LowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

void CDevFind::DetectHubs() {
  std::lock_guard<std::recursive_mutex> pass(m_passLock);
  LogMessage(kiv::StrFormat("\n\nlocal time is %s\n", GetLocalTimeText().c_str()));
  ClearHubList();
  m_droppedHubs.clear();
  m_droppedLineages.clear();
  LogMessage(kiv::StrFormat("before detect %s\n", GetLocalTimeText().c_str()));
  EnumHubInterfaces();
  NoteListedHubs();
  if (GetUserIni()->Get(&CUserIni::m_bFT3) != 0) {
    FilterZelHubFt3();
  } else {
    FilterZelHub();
  }
  LogMessage(kiv::StrFormat("after detect  %s\n", GetLocalTimeText().c_str()));
  PairHubHalves();
  CUserIni* ini = GetUserIni();
  if (ini->Get(&CUserIni::m_bFT3) != 0) {
    BuildHubTree(ini->Get(&CUserIni::m_iFT3TestLevel));
  } else if (ini->Get(&CUserIni::m_bFT2) != 0) {
    BuildHubTree(ini->Get(&CUserIni::m_iFT2TestLevel));
  } else {
    BuildHubTree();
  }
}

void CDevFind::ClearHubList() {
  std::lock_guard<std::recursive_mutex> pass(m_passLock);
  m_vecHubDevs.clear();
}

void CDevFind::LockHubDevsUI() { m_uiLock.lock(); }

void CDevFind::UnlockHubDevsUI() { m_uiLock.unlock(); }

void CDevFind::ClearHubListUI() {
  std::lock_guard<std::recursive_mutex> g(m_uiLock);
  m_vecHubDevsUI.clear();
}

void CDevFind::SetHubDevsUI(std::vector<HubDev> hubs) {
  std::lock_guard<std::recursive_mutex> g(m_uiLock);
  m_vecHubDevsUI = std::move(hubs);
}

std::vector<HubDev> CDevFind::GetHubDevsUI() {
  std::lock_guard<std::recursive_mutex> g(m_uiLock);
  return m_vecHubDevsUI;
}

std::vector<HubDev> CDevFind::CopyHubDevs() {
  std::lock_guard<std::recursive_mutex> pass(m_passLock);
  return m_vecHubDevs;
}

std::vector<DWORD> CDevFind::ListedHubs() {
  std::lock_guard<std::recursive_mutex> pass(m_passLock);
  return m_listedHubs;
}

void CDevFind::NoteListedHubs() {
  std::vector<DWORD> listed(m_vecHubDevs.size());
  std::transform(m_vecHubDevs.begin(), m_vecHubDevs.end(), listed.begin(), [](const HubDev& hub) { return hub.devInst; });
  m_listedHubs = std::move(listed);
}

HubDev CDevFind::FindMateHub(HubDev key, std::vector<HubDev> list) {
  if (key.mateDevInst != 0) {
    for (const HubDev& h : list) {
      if (h.devInst == key.mateDevInst && (h.bU3 != 0) != (key.bU3 != 0)) return h;
    }
  }
  return HubDev();
}

void CDevFind::EnumHubInterfaces() {
  const auto interfaces =
      kiv::platform::GetBackend().tree->EnumerateInterfaces(kiv::platform::InterfaceClass::kUsbHub);
  m_treeListed = interfaces.has_value();
  if (!interfaces) return;  // an invalid device set
  for (const auto& entry : *interfaces) {
    const bool known = std::any_of(m_vecHubDevs.begin(), m_vecHubDevs.end(),
                                   [&](const HubDev& h) { return h.devInst == entry.devInst; });
    if (known) continue;
    HubDev hub;
    hub.strDevPath = LowerCase(entry.devicePath);
    hub.devInst = entry.devInst;
    m_vecHubDevs.push_back(std::move(hub));
  }
  LogMessage(kiv::StrFormat("All Hub Count : %d\n", static_cast<int>(m_vecHubDevs.size())));
}

namespace {

// What one scan of the library's hub indices kept and dropped.
struct LibraryScan {
  std::vector<HubDev> kept;
  std::vector<DWORD> dropped;  // listed hubs of the kind whose information did not read
  bool settled = true;         // false: the list never held still under the scans
};

// Keeps the library's hubs that the device tree listed and whose information
// reads, in the library's order; speed code 1 marks the FT3 kind, which ft3
// selects. The scan is repeated while the hub list changes under it (see
// RepeatHubScan); steady holds the handles of the previous pass's scan, so a
// list that held still is scanned once.
template <typename ReadInfo>
LibraryScan FilterByLibrary(const std::vector<HubDev>& listed, bool ft3, ReadInfo readInfo,
                            std::vector<DWORD>* steady) {
  LibraryScan result;
  const kiv::HubScanEnd end = kiv::RepeatHubScan(
      ft3 ? "FilterZelHubFt3" : "FilterZelHub",
      [&](int scanNo, std::vector<DWORD>& seen) {
        result = LibraryScan();
        for (int index = 0; index < kLibraryHubIndices; ++index) {
          int i = index;
          const DWORD h = g_pHubLib->QK_Open(&i);
          if (h == 0) {
            if (!ft3 && scanNo == 0) kiv::Trace("---===---In FilterZelHub: Open ZelHub Fail\n");
            break;
          }
          seen.push_back(h);
          // The speed code is preset before every call, so a failing call never
          // carries the previous hub's code over.
          int code = ft3 ? 1 : 3;
          g_pHubLib->QK_Speed(h, &code);
          const bool isFt3Kind = code == 1;
          if (isFt3Kind == ft3) {
            auto it = std::find_if(listed.begin(), listed.end(), [h](const HubDev& d) { return d.devInst == h; });
            if (it != listed.end()) {
              HubDev hub = *it;
              if (readInfo(hub)) {
                result.kept.push_back(std::move(hub));
              } else {
                // Marked in the scan's handles: a hub that left while it was
                // read moves nobody when it is the last, and only the next
                // scan tells a departure from a hub that does not read.
                result.dropped.push_back(h);
                seen.push_back(0);
              }
            }
          }
          g_pHubLib->QK_Close(h);
        }
        return kiv::HubScanEnd::kMissed;
      },
      steady);
  // On a list that never held still a hub that did not read may just have
  // left the bus (its children leave with it): it is no hub that cannot be
  // read.
  if (end == kiv::HubScanEnd::kUnsettled) result.dropped.clear();
  result.settled = end != kiv::HubScanEnd::kUnsettled;
  return result;
}

// Library information is read this often before a hub is dropped: a hub
// dropped for one transient failure leaves its child looking like a top hub,
// which an action would then take for it.
constexpr int kLibraryInfoTries = 3;

// One read of a hub's library information into hub; nullptr when it read,
// else the call that failed. A speed that cannot be read leaves the preset (a
// USB 2 half), as it always did.
const char* ReadLibraryInfoOnce(DWORD h, HubDev& hub) {
  if (!g_pHubLib->QK_VdCmdEnable(h, 1)) return "QK_VdCmdEnable";
  int code = 2;
  g_pHubLib->QK_Speed(h, &code);
  hub.bU3 = code == 3 ? TRUE : FALSE;
  int port = 0;
  int parent = 0;
  if (!g_pHubLib->QK_GetLocation(h, &port, &parent)) return "QK_GetLocation";
  hub.pntDevInst = static_cast<DWORD>(parent);
  hub.portIndex = port;
  BYTE byte = 0xFF;
  if (!g_pHubLib->QK_ReadMem(h, kHubAddressByte, &byte, 1)) return "QK_ReadMem 0xE052";
  hub.addr = byte == 0 ? static_cast<int>(hub.devInst + 0x0FFF0000u) : byte;
  return nullptr;
}

}  // namespace

void CDevFind::FilterByKind(bool ft3) {
  LibraryScan scan = FilterByLibrary(
      m_vecHubDevs, ft3, [this](HubDev& d) { return ReadHubLibInfo(d) != FALSE; }, &m_lastScan);
  const std::vector<HubDev> tree = std::exchange(m_vecHubDevs, std::move(scan.kept));
  m_droppedHubs = std::move(scan.dropped);
  m_droppedLineages.clear();
  for (const DWORD h : m_droppedHubs) {
    kiv::Trace("CDevFind: maker hub %#x left out: its library information could not be read\n", h);
    std::vector<DWORD> lineage = {h};
    for (int up = 0; up < kMaxTreeDepth; ++up) {
      const std::optional<DWORD> parent = kiv::platform::GetBackend().tree->GetParent(lineage.back());
      if (!parent) break;
      lineage.push_back(*parent);
    }
    m_droppedLineages.push_back(std::move(lineage));
  }
  JudgePass(tree, scan.settled);
}

void CDevFind::JudgePass(const std::vector<HubDev>& tree, bool settled) {
  const auto inTree = [&tree](DWORD h) {
    return std::any_of(tree.begin(), tree.end(), [h](const HubDev& d) { return d.devInst == h; });
  };
  const auto reached = [this](DWORD h) {
    return std::find(m_lastScan.begin(), m_lastScan.end(), h) != m_lastScan.end();
  };
  if (!m_treeListed) {
    kiv::Trace("CDevFind: pass incomplete: the device tree listed no hub interfaces\n");
  } else if (!settled) {
    kiv::Trace("CDevFind: pass incomplete: the hub list changed under every scan\n");
  } else if (!m_droppedHubs.empty()) {
    kiv::Trace("CDevFind: pass incomplete: maker hub %#x could not be read\n", m_droppedHubs.front());
  }
  bool complete = m_treeListed && settled && m_droppedHubs.empty();
  for (const DWORD h : m_makerHubs) {
    if (complete && inTree(h) && !reached(h)) {
      kiv::Trace("CDevFind: pass incomplete: the scan did not reach maker hub %#x of the tree\n", h);
      complete = false;
    }
  }
  m_passComplete = complete;
  // Only a tree that was listed tells which maker hubs are gone.
  if (m_treeListed) std::erase_if(m_makerHubs, [&inTree](DWORD h) { return !inTree(h); });
  for (const DWORD h : m_lastScan) {
    if (h != 0 && std::find(m_makerHubs.begin(), m_makerHubs.end(), h) == m_makerHubs.end()) m_makerHubs.push_back(h);
  }
}

void CDevFind::FilterZelHub() { FilterByKind(false); }

void CDevFind::FilterZelHubFt3() { FilterByKind(true); }

BOOL CDevFind::ReadHubLibInfo(HubDev& hub) {
  const DWORD h = hub.devInst;
  if (h == 0) return FALSE;
  // Each try starts again from the vendor-command enable: a reset or another
  // program's vendor-mode switch can undo it between two reads.
  const char* failed = nullptr;
  for (int t = 0; t < kLibraryInfoTries; ++t) {
    failed = ReadLibraryInfoOnce(h, hub);
    if (failed == nullptr) return TRUE;
  }
  kiv::Trace("ReadHubLibInfo: %s on %#x failed %d times\n", failed, h, kLibraryInfoTries);
  return FALSE;
}

void CDevFind::PairHubHalves() {
  for (HubDev& h : m_vecHubDevs) {
    h.mateDevInst = h.devInst;
    h.sharedPortIndex = h.portIndex;
  }
  // A USB 2 half pairs with at most one USB 3 half: the first one found
  // keeps it, so a third hub with the same address byte never steals the
  // pairing.
  std::vector<bool> paired(m_vecHubDevs.size(), false);
  for (size_t a = 0; a < m_vecHubDevs.size(); ++a) {
    for (size_t b = 0; b < m_vecHubDevs.size(); ++b) {
      HubDev& x = m_vecHubDevs[a];
      HubDev& y = m_vecHubDevs[b];
      if (a == b || paired[a] || paired[b]) continue;
      if (!(x.devInst < y.devInst) || x.addr != y.addr || x.addr == -1) continue;
      if ((x.bU3 != 0) == (y.bU3 != 0)) continue;  // two halves of one speed are two chips
      x.mateDevInst = y.devInst;
      y.mateDevInst = x.devInst;
      const int shared = static_cast<unsigned>(x.portIndex) < static_cast<unsigned>(y.portIndex) ? x.portIndex
                                                                                                  : y.portIndex;
      x.sharedPortIndex = shared;
      y.sharedPortIndex = shared;
      paired[a] = paired[b] = true;
    }
  }
}

void CDevFind::Nest() {
  for (size_t q = 0; q < m_vecHubDevs.size(); ++q) {
    for (size_t p = 0; p < m_vecHubDevs.size(); ++p) {
      if (p == q || m_vecHubDevs[p].bAttached != 0) continue;
      if (m_vecHubDevs[p].AttachChildHub(m_vecHubDevs[q])) {
        m_vecHubDevs[q].bAttached = 1;
        break;
      }
    }
  }
  std::vector<HubDev> roots;
  for (HubDev& h : m_vecHubDevs) {
    if (h.bAttached == 0 && !BelowDroppedHub(h.devInst)) roots.push_back(std::move(h));
  }
  m_vecHubDevs = std::move(roots);
}

bool CDevFind::BelowDroppedHub(DWORD devInst) const {
  // Only a pass that dropped a hub walks the tree: the good road asks nothing.
  if (m_droppedHubs.empty()) return false;
  const std::optional<DWORD> parent = kiv::platform::GetBackend().tree->GetParent(devInst);
  if (!parent || std::find(m_droppedHubs.begin(), m_droppedHubs.end(), *parent) == m_droppedHubs.end()) {
    return false;
  }
  kiv::Trace("CDevFind: hub %#x is no top hub: its parent %#x is a maker hub that was left out\n", devInst, *parent);
  return true;
}

namespace {

// The older request's answer in the form of the newer one.
kiv::platform::ConnectionInfoEx FromPlain(const kiv::platform::ConnectionInfo& plain) {
  kiv::platform::ConnectionInfoEx ex;
  ex.connectionIndex = plain.connectionIndex;
  ex.deviceDescriptor = plain.deviceDescriptor;
  ex.currentConfigurationValue = plain.currentConfigurationValue;
  ex.deviceIsHub = plain.deviceIsHub;
  ex.deviceAddress = plain.deviceAddress;
  ex.numberOfOpenPipes = plain.numberOfOpenPipes;
  ex.connectionStatus = plain.connectionStatus;
  ex.speed = plain.lowSpeed ? kiv::platform::kUsbLowSpeed : kiv::platform::kUsbFullSpeed;
  return ex;
}

void TrimBelow(HubDev& hub, int depth) {
  if (depth <= 0) {
    hub.childHubDevs.clear();
    return;
  }
  for (HubDev& c : hub.childHubDevs) TrimBelow(c, depth - 1);
}

void CollectAtDepth(const HubDev& hub, int depth, std::vector<HubDev>& out) {
  if (depth == 0) {
    out.push_back(hub);
    return;
  }
  for (const HubDev& c : hub.childHubDevs) CollectAtDepth(c, depth - 1, out);
}

}  // namespace

void CDevFind::BuildHubTree() {
  Nest();
  if (!g_bSilence) {
    const int levels = CIniFile::ParseInt(GetUserIni()->Get(&CUserIni::m_strHubLevelCount));
    if (levels >= 1 && levels <= 3) {
      for (HubDev& root : m_vecHubDevs) TrimBelow(root, levels - 1);
    }
  }
  for (HubDev& root : m_vecHubDevs) FillPortInfo(root);
  for (const HubDev& root : m_vecHubDevs) root.DumpHubTree(0);
}

void CDevFind::BuildHubTree(int level) {
  Nest();
  std::vector<HubDev> atLevel;
  if (level >= 0 && level <= 2) {
    for (const HubDev& root : m_vecHubDevs) CollectAtDepth(root, level, atLevel);
  }
  m_vecHubDevs = std::move(atLevel);
  for (HubDev& hub : m_vecHubDevs) FillPortInfo(hub);
  for (const HubDev& hub : m_vecHubDevs) hub.DumpHubTree(0);
}

void CDevFind::FillPortInfo(HubDev& hub) {
  GetHubInfo(hub);
  for (HubDev& c : hub.childHubDevs) FillPortInfo(c);
}

void CDevFind::GetHubInfo(HubDev& hub) {
  kiv::platform::NodeInformation node{};
  if (GetHubPortNum(hub, node)) {
    hub.dsportNum = node.bNumberOfPorts;
  } else {
    kiv::Trace("GetHubInfo fail");
  }
}

BOOL CDevFind::GetHubPortNum(HubDev& hub, kiv::platform::NodeInformation& node) {
  kiv::platform::HubDriver& driver = *kiv::platform::GetBackend().hubs;
  auto handle = driver.Open(hub.strDevPath);
  if (!handle) {
    kiv::Trace("GetHubPortNum fail");
    return FALSE;
  }
  const auto info = driver.GetNodeInformation(*handle);
  if (!info) return FALSE;
  node = *info;
  const int n = node.bNumberOfPorts;
  using V2 = kiv::platform::ConnectionInfoExV2;
  for (int p = 1; p <= n; ++p) {
    const auto v2 = driver.GetConnectionInfoExV2(*handle, static_cast<DWORD>(p), kiv::platform::kUsb300);
    auto ex = driver.GetConnectionInfoEx(*handle, static_cast<DWORD>(p));
    if (ex) {
      if (ex->speed == kiv::platform::kUsbHighSpeed && v2 &&
          (v2->flags & (V2::kDeviceIsOperatingAtSuperSpeedOrHigher |
                        V2::kDeviceIsOperatingAtSuperSpeedPlusOrHigher)) != 0) {
        ex->speed = kiv::platform::kUsbSuperSpeed;
      }
    } else {
      const auto plain = driver.GetConnectionInfo(*handle, static_cast<DWORD>(p));
      if (!plain) return FALSE;
      ex = FromPlain(*plain);
    }
    if (ex->connectionStatus == kiv::platform::kDeviceConnected && p <= kMaxHubPorts) {
      int state = ex->deviceIsHub ? kPortHub : kPortDevice;
      if (state == kPortDevice && v2 && ex->speed == kiv::platform::kUsbSuperSpeed &&
          (v2->flags & V2::kDeviceIsOperatingAtSuperSpeedPlusOrHigher) != 0) {
        state = kPortDeviceSsp;
      }
      hub.portStatus[p] = state;
    }
  }
  return TRUE;
}
