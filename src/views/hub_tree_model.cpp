/*
 * Keeps the hub tree in step with the hubs of each discovery pass by editing its items in place. A
 * refresh first prunes items whose hub is gone, then updates those that remain and inserts new
 * hubs, matching by devInst. Under a hub item, the child at index p - 1 is meant to stand for port
 * p. One lock guards the items, the revision and the hook, and Publish compares the tree with its
 * earlier state to decide whether the revision moves and the hook runs.
 */
#include "views/hub_tree_model.h"

#include <utility>

#include "config/general.h"
#include "platform/str_format.h"

namespace {

int PortCount(const HubTreeHub& hub) { return static_cast<int>(hub.portConnected.size()); }

bool PortConnected(const HubTreeHub& hub, int port) {
  // Ports count from 1 and the vector from 0, so port 1 reads element 0. The range test comes
  // first, and a port outside 1..n counts as not connected.
  return port >= 1 && port <= PortCount(hub) && hub.portConnected[static_cast<std::size_t>(port) - 1];
}

std::string HubText(const HubTreeHub& hub) {
  if (hub.u3) return kiv::StrFormat("Hub-3.0 [%X]", hub.devInst);
  return kiv::StrFormat("Hub-2.0 [%X]", hub.devInst);
}

std::string PortText(const HubTreeHub& hub, int port) {
  std::string text = kiv::StrFormat("Port %X:", static_cast<unsigned>(port));
  if (PortConnected(hub, port)) text += "USB Device";
  return text;
}

HubTreeItem PortItem(const HubTreeHub& hub, int port) {
  HubTreeItem item;
  item.text = PortText(hub, port);
  item.image = HubTreeImage::kPort;
  return item;
}

const HubTreeHub* ChildAtPort(const HubTreeHub& hub, int port) {
  for (const HubTreeHub& c : hub.childHubs) {
    if (c.portIndex == port) return &c;
  }
  return nullptr;
}

const HubTreeHub* ChildWithDevInst(const HubTreeHub& hub, DWORD devInst) {
  for (const HubTreeHub& c : hub.childHubs) {
    if (c.devInst == devInst) return &c;
  }
  return nullptr;
}

const HubTreeHub* HubWithDevInst(const std::vector<HubTreeHub>& hubs, DWORD devInst) {
  for (const HubTreeHub& h : hubs) {
    if (h.devInst == devInst) return &h;
  }
  return nullptr;
}

// Item data 0 marks a port item, so it never identifies a hub item.
HubTreeItem* ItemWithData(std::vector<HubTreeItem>& items, DWORD devInst) {
  if (devInst == 0) return nullptr;
  for (HubTreeItem& i : items) {
    if (i.data == devInst) return &i;
  }
  return nullptr;
}

}  // namespace

std::string StatusPicturePath(kiv::PanePicture picture) {
  for (const StatusPictureFile& f : kStatusPictureFiles) {
    if (f.picture == picture) return GetExeDir() + f.file;
  }
  return std::string();
}

void HubTreeModel::Refresh(const std::vector<HubTreeHub>& hubs) {
  std::unique_lock<std::mutex> lock(m_lock);
  const Items before = m_items;
  RefreshLocked(hubs);
  Publish(lock, before);
}

void HubTreeModel::DeleteAllItems() {
  std::unique_lock<std::mutex> lock(m_lock);
  const Items before = std::move(m_items);
  m_items.clear();
  Publish(lock, before);
}

HubTreeSnapshot HubTreeModel::Snapshot() const {
  std::lock_guard<std::mutex> g(m_lock);
  // Both are copied under one lock, so the revision is the one these items belong to.
  return HubTreeSnapshot{m_revision, m_items};
}

std::uint64_t HubTreeModel::Revision() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_revision;
}

void HubTreeModel::SetChangeHook(ChangeHook hook) {
  std::lock_guard<std::mutex> g(m_lock);
  m_hook = hook ? std::make_shared<const ChangeHook>(std::move(hook)) : nullptr;
}

void HubTreeModel::RefreshLocked(const std::vector<HubTreeHub>& hubs) {
  if (hubs.empty()) {
    m_items.clear();
    return;
  }
  // Pruning comes first, so the update below finds only top-level items whose hub is in this pass.
  for (auto it = m_items.begin(); it != m_items.end();) {
    const HubTreeHub* hub = it->data != 0 ? HubWithDevInst(hubs, it->data) : nullptr;
    if (hub == nullptr) {
      it = m_items.erase(it);
      continue;
    }
    PruneHubItem(*it, *hub);
    ++it;
  }
  for (const HubTreeHub& hub : hubs) {
    if (HubTreeItem* item = ItemWithData(m_items, hub.devInst)) {
      UpdateHubItem(*item, hub);
    } else {
      InsertHubItem(hub, m_items, 0);
    }
  }
}

void HubTreeModel::PruneHubItem(HubTreeItem& item, const HubTreeHub& hub) {
  for (std::size_t i = 0; i < item.children.size(); ++i) {
    HubTreeItem& child = item.children[i];
    if (child.data == 0) continue;
    if (const HubTreeHub* childHub = ChildWithDevInst(hub, child.data)) {
      PruneHubItem(child, *childHub);
      continue;
    }
    // The child hub is gone: its place becomes the port it was plugged into.
    DeleteChildItems(child);
    // The index gives the port: the child at index 2 turns back into port 3. Replacing it in place
    // keeps the later children at their indexes.
    child = PortItem(hub, static_cast<int>(i) + 1);
  }
}

void HubTreeModel::UpdateHubItem(HubTreeItem& item, const HubTreeHub& hub) {
  for (int p = 1; p <= PortCount(hub); ++p) {
    // A port with a child hub is left to the loop below. Setting its data to 0 here would make the
    // lookup by devInst miss the existing item and insert the hub a second time.
    if (ChildAtPort(hub, p) != nullptr || static_cast<std::size_t>(p) > item.children.size()) continue;
    HubTreeItem& child = item.children[static_cast<std::size_t>(p) - 1];
    child.text = PortText(hub, p);
    child.data = 0;
  }
  for (const HubTreeHub& childHub : hub.childHubs) {
    if (HubTreeItem* child = ItemWithData(item.children, childHub.devInst)) {
      UpdateHubItem(*child, childHub);
    } else {
      InsertHubItem(childHub, item.children, childHub.portIndex);
    }
  }
  item.expanded = true;
}

HubTreeItem& HubTreeModel::InsertHubItem(const HubTreeHub& hub, Items& parent, int port) {
  HubTreeItem fresh;
  fresh.text = HubText(hub);
  fresh.image = HubTreeImage::kHub;
  fresh.data = hub.devInst;
  for (int p = 1; p <= PortCount(hub); ++p) {
    if (const HubTreeHub* childHub = ChildAtPort(hub, p)) {
      // Port 0 appends, and because the loop runs in port order, the item for port p lands at
      // index p - 1.
      InsertHubItem(*childHub, fresh.children, 0);
    } else {
      fresh.children.push_back(PortItem(hub, p));
    }
  }
  fresh.expanded = true;

  // Port p puts the hub in the p-th place, in front of the port item it
  // replaces; a port beyond the children appends it and replaces nothing.
  const std::size_t at =
      (port >= 1 && static_cast<std::size_t>(port) <= parent.size()) ? static_cast<std::size_t>(port) - 1 : parent.size();
  parent.insert(parent.begin() + static_cast<std::ptrdiff_t>(at), std::move(fresh));
  // With 4 children and port 3 the hub goes in at index 2, the old port item shifts to index 3 and
  // is erased, and the count stays 4.
  if (port != 0 && at + 1 < parent.size()) parent.erase(parent.begin() + static_cast<std::ptrdiff_t>(at) + 1);
  return parent[at];
}

void HubTreeModel::DeleteChildItems(HubTreeItem& item) { item.children.clear(); }

void HubTreeModel::Publish(std::unique_lock<std::mutex>& lock, const Items& before) {
  const bool changed = m_items != before;
  if (changed) ++m_revision;
  // The hook runs unlocked so that it can call Snapshot, which takes the same non-recursive mutex.
  // The shared copy keeps the callable alive if SetChangeHook replaces it meanwhile, so the old
  // hook can still run once after that call.
  const std::shared_ptr<const ChangeHook> hook = m_hook;
  lock.unlock();
  if (changed && hook) (*hook)();
}
