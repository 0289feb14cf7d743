// The device tree over the bench's nodes. Above the bench's root hubs sits
// the tree's root; beside them, the system disk.
#include <algorithm>

#include "backend/interfaces.h"
#include "backend/node_info.h"

namespace kivbench::backend {
namespace {

using kiv::platform::DeviceInterface;
using kiv::platform::InterfaceClass;

// Present nodes matching a test, in bench order (element, then role), which
// stays the same however the nodes are recomputed.
template <typename Pred>
std::vector<int> PresentNodes(Session& s, Pred pred) {
  std::vector<int> nodes;
  for (int i = 0; i < s.H().nodeCount; ++i) {
    const Node& n = s.N(i);
    // Both flags are tested before pred, so a caller's test runs only on nodes that are in use and
    // present and need not check for that itself.
    if (n.used != 0 && n.present != 0 && pred(n)) nodes.push_back(i);
  }
  // Slot numbers are sorted by what the slots hold: slots with elements 2, 1, 1 give the two nodes
  // of element 1 first, the lower role leading, then element 2.
  std::sort(nodes.begin(), nodes.end(), [&s](int a, int b) {
    const Node& x = s.N(a);
    const Node& y = s.N(b);
    if (x.element != y.element) return x.element < y.element;
    return x.role < y.role;
  });
  return nodes;
}

// The device instances below one, in the order of the tree's child and
// sibling links; nullopt when devInst is not in the tree.
std::optional<std::vector<DWORD>> Children(Session& s, DWORD devInst) {
  std::vector<DWORD> out;
  if (devInst == kTreeRootDevInst) {
    // A negative parentNode marks a top-level node. The system disk is appended after these, so it
    // is the root's last child, and its only one when the bench has no present top-level node.
    for (const int node : PresentNodes(s, [](const Node& n) { return n.parentNode < 0; })) {
      out.push_back(s.N(node).devInst);
    }
    out.push_back(kSystemDiskDevInst);
    return out;
  }
  // The system disk is a leaf: an empty list says it is in the tree with nothing below, where
  // nullopt would say it is unknown.
  if (devInst == kSystemDiskDevInst) return out;
  const int node = s.NodeOfDevInst(devInst);
  if (node < 0) return std::nullopt;
  // Absent children are dropped here, so GetChild and GetSibling both step over them without a
  // check of their own.
  for (const int child : s.ChildNodes(node)) {
    if (s.N(child).present != 0) out.push_back(s.N(child).devInst);
  }
  return out;
}

// The inverse of Children, which GetSibling relies on: a node listed below the root must lead back
// to kTreeRootDevInst here. The root itself and an unknown instance both end with node at -1 and
// have no parent.
std::optional<DWORD> ParentOf(Session& s, DWORD devInst) {
  if (devInst == kSystemDiskDevInst) return kTreeRootDevInst;
  const int node = devInst != kTreeRootDevInst ? s.NodeOfDevInst(devInst) : -1;
  if (node < 0) return std::nullopt;
  const int parent = s.N(node).parentNode;
  return parent < 0 ? kTreeRootDevInst : s.N(parent).devInst;
}

}  // namespace

// A hit on "devtree.enum" fails the whole listing, with 1 passed for disks and 0 for hubs so that
// either can be faulted alone. The system disk comes first here, although the tree links put it
// last among the root's children. Any class other than kDisk lists the hubs.
std::optional<std::vector<DeviceInterface>> BenchDeviceTree::EnumerateInterfaces(InterfaceClass cls) {
  Session s(Bench::Get());
  const bool disks = cls == InterfaceClass::kDisk;
  if (s.Hit("devtree.enum", -1, disks ? 1 : 0) != nullptr) return std::nullopt;
  std::vector<DeviceInterface> out;
  if (disks) out.push_back({SystemDiskPath(), kSystemDiskDevInst});
  const auto nodes = disks ? PresentNodes(s, IsDiskDriveNode) : PresentNodes(s, IsHubNode);
  for (const int node : nodes) out.push_back({InterfacePath(s, node), s.N(node).devInst});
  return out;
}

std::optional<DWORD> BenchDeviceTree::GetParent(DWORD devInst) {
  Session s(Bench::Get());
  const int node = s.NodeOfDevInst(devInst);
  // The fault is looked up by element, so it is checked only when a bench node was found.
  // GetSibling calls ParentOf directly, so this fault does not disturb a walk along siblings.
  if (node >= 0 && s.Hit("devtree.parent", s.N(node).element) != nullptr) return std::nullopt;
  return ParentOf(s, devInst);
}

std::optional<DWORD> BenchDeviceTree::LocateRoot() { return kTreeRootDevInst; }

std::optional<DWORD> BenchDeviceTree::GetChild(DWORD devInst) {
  Session s(Bench::Get());
  const auto children = Children(s, devInst);
  // An unknown instance and one without children give the same answer.
  if (!children || children->empty()) return std::nullopt;
  return children->front();
}

// There is no stored link: the next sibling is the entry after devInst in its parent's child list.
// With top-level nodes A and B the root's list is A, B, system disk, so B leads to the system disk
// and the system disk to nothing.
std::optional<DWORD> BenchDeviceTree::GetSibling(DWORD devInst) {
  Session s(Bench::Get());
  const auto parent = ParentOf(s, devInst);
  if (!parent) return std::nullopt;
  const auto siblings = Children(s, *parent);
  if (!siblings) return std::nullopt;
  const auto it = std::find(siblings->begin(), siblings->end(), devInst);
  // The first test must come first, since it + 1 may not be formed from end(). An absent node is
  // missing from the list and ends here too.
  if (it == siblings->end() || it + 1 == siblings->end()) return std::nullopt;
  return *(it + 1);
}

bool BenchDeviceTree::Reenumerate(DWORD devInst) {
  Session s(Bench::Get());
  const int node = s.NodeOfDevInst(devInst);
  // The root and the system disk are valid targets without being bench nodes, so only other
  // unknown instances are refused.
  if (node < 0 && devInst != kTreeRootDevInst && devInst != kSystemDiskDevInst) return false;
  // A hit returns before the session is marked dirty, so a failed request triggers no new look at
  // the bus.
  if (s.Hit("devtree.reenum", node >= 0 ? s.N(node).element : -1) != nullptr) return false;
  // The bus is looked at again; whatever changed below shows from now on.
  s.MarkDirty();
  return true;
}

std::optional<std::string> BenchDeviceTree::GetDriverKey(DWORD devInst) {
  Session s(Bench::Get());
  // The system disk is answered before the lookup because no bench node stands for it.
  if (devInst == kSystemDiskDevInst) return SystemDiskDriverKey();
  const int node = s.NodeOfDevInst(devInst);
  if (node < 0) return std::nullopt;  // the root has no driver
  return DriverKey(s, node);
}

std::optional<std::string> BenchDeviceTree::GetDeviceDesc(DWORD devInst) {
  Session s(Bench::Get());
  if (devInst == kSystemDiskDevInst) return std::string("KIV System Disk");
  const int node = s.NodeOfDevInst(devInst);
  if (node < 0) return std::nullopt;
  return DeviceDesc(s, node);
}

std::optional<std::string> BenchDeviceTree::GetDeviceId(DWORD devInst) {
  Session s(Bench::Get());
  // Unlike the driver key and the description, the ID exists for the root as well, so a walk up
  // the tree can name its last stop.
  if (devInst == kTreeRootDevInst) return std::string("HTREE\\ROOT\\0");
  if (devInst == kSystemDiskDevInst) return SystemDiskDeviceId();
  const int node = s.NodeOfDevInst(devInst);
  if (node < 0) return std::nullopt;
  return DeviceId(s, node);
}

std::string BenchDeviceTree::LockDirectory() const { return Bench::Get().Dir(); }

}  // namespace kivbench::backend
