// The derived device tree: which nodes are present, where they sit, and
// which device instance each one carries.
#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "model/bench.h"
#include "model/derived_tree.h"
#include "model/pd_dut.h"
#include "model/pd_mux.h"
#include "model/velmar_ops.h"
#include "platform/clock.h"
#include "platform/str_format.h"

namespace kivbench {
namespace {

bool IsSuperSpeed(UsbSpeed s) { return s == UsbSpeed::kSuper || s == UsbSpeed::kSuperPlus; }

// Layout reserves this many consecutive slots, so the slot after the first is the USB 3 half of a
// chip or the drive of a disk. A count of 0 means the element gets no slot: a kPd element is in
// the bench but not in the node tree.
int NodesOf(const Element& e) {
  switch (e.kind) {
    case ElementKind::kChip:
      return e.chip.hasU3 ? 2 : 1;
    case ElementKind::kDisk:
      return 2;
    case ElementKind::kPd:
    case ElementKind::kNone:
      return 0;
    default:
      return 1;
  }
}

// Role of an element's first slot. A chip starts with kU2 and so has no kMain node; asking NodeOf
// for that pair gives -1.
NodeRole FirstRole(const Element& e) { return e.kind == ElementKind::kChip ? NodeRole::kU2 : NodeRole::kMain; }

// How an element's presence is gated: not at all, by one gate (a billboard
// that follows a chip's power, a mux reader), or by a gate per side (a Velmar
// chip and whatever sits on its downstream ports).
enum class GateKind : std::uint8_t { kNone, kSingle, kSplit };

constexpr std::uint8_t kMuxSelect = 0xE3;   // fixture register 08
constexpr std::uint8_t kMuxHighSpeed = 0x00;  // fixture register 07: the high-speed path
constexpr std::uint8_t kMuxAux = 0x08;        // or the Aux path, which also needs the DUT's PHY 0x100 = {08, 00}
constexpr std::uint16_t kAuxMuxOn = 0x0008;

// Returns the first used fixture on the port, as a pointer into the header rather than a copy, or
// null when none matches.
const FixtureState* FixtureOnCom(const Header& h, int com) {
  for (const FixtureState& f : h.fixtures) {
    if (f.used != 0 && f.comPort == com) return &f;
  }
  return nullptr;
}

bool MuxSelects(const Session& s, const Header& h, int com) {
  const FixtureState* f = FixtureOnCom(h, com);
  // Register 08 must hold the select value on either path; only then does register 07 tell which
  // path is taken.
  if (f == nullptr || f->regs[0x08] != kMuxSelect) return false;
  if (f->regs[0x07] == kMuxHighSpeed) return true;
  // dutChip is tested for a negative value before it serves as an index, and the element must be a
  // chip because its PHY registers are read through the chip's own state next.
  if (f->regs[0x07] != kMuxAux || f->dutChip < 0 || h.elements[f->dutChip].kind != ElementKind::kChip) return false;
  return s.Chip(f->dutChip).tpcPhy[velmar::kTpcAuxMux] == kAuxMuxOn;
}

// What the state of the governing chip or fixture asks for each side of e.
// *powerGated: the gate, not the element's own powered flag, decides (the
// element stays until its departure is due).
GateKind Wanted(const Session& s, const Header& h, int e, bool want[2], bool* powerGated) {
  const Element& el = h.elements[e];
  want[0] = want[1] = false;
  *powerGated = false;
  // The first match wins, so the order of these tests matters. A Velmar chip below another Velmar
  // chip follows its own wishes, and a mux-read disk on a Velmar port follows its mux rather than
  // that port's power and lanes.
  if (velmar::IsVelmar(el)) {
    want[0] = velmar::WantsU2(el);
    want[1] = velmar::WantsU3(el);
    *powerGated = true;
    return GateKind::kSplit;
  }
  if (el.kind == ElementKind::kBillboard && el.billboard.follows >= 0) {
    // A billboard needs three things at once: the chip it follows has power, it is not blocked,
    // and no reader has taken its port. As powerGated is set, losing the chip's power takes it
    // away only after the detach delay.
    want[0] = h.elements[el.billboard.follows].powered != 0 && el.billboard.blocked == 0 &&
              pdmux::ReaderTakingPort(h, e) < 0;
    *powerGated = true;
    return GateKind::kSingle;
  }
  if (el.kind == ElementKind::kDisk && el.disk.muxPd >= 0) {
    // powerGated stays false for both kinds of mux-read disk, so clearing the disk's own powered
    // flag removes it in the next tree without waiting for a gate.
    want[0] = el.disk.muxShown != 0;
    return GateKind::kSingle;
  }
  if (el.kind == ElementKind::kDisk && el.disk.muxCom != 0) {
    want[0] = MuxSelects(s, h, el.disk.muxCom);
    return GateKind::kSingle;
  }
  if (el.kind != ElementKind::kPd && el.parent >= 0 && velmar::IsVelmar(h.elements[el.parent])) {
    // From the chip's registers, not from what it shows yet: the chip and
    // its downstream devices arrive together.
    const Element& dut = h.elements[el.parent];
    const bool port = velmar::PortPowered(s.Chip(el.parent), el.port);
    // Ports above kDsPorts have no lane bit and count as having their lane up; testing that first
    // also keeps DsLane from being asked about them. The lane matters for the USB 3 side only, so
    // with port power on and the lane off the USB 2 side can still be wanted.
    const bool lane = el.port > velmar::kDsPorts || (dut.chip.laneOn & velmar::DsLane(el.port)) != 0;
    const bool held = velmar::DownstreamHold(h, el.parent) != velmar::FixtureHold::kNone;
    want[0] = velmar::WantsU2(dut) && port && !held;
    want[1] = velmar::WantsU3(dut) && port && lane && !held;
    return GateKind::kSplit;
  }
  return GateKind::kNone;
}

// One recomputation of the tree. Node slots follow the elements in order, so a
// node keeps its index for as long as the elements before it stay.
class TreeBuilder {
 public:
  // One time value serves the whole recomputation, so reset windows and gates are all judged
  // against the same instant.
  TreeBuilder(Session& s, std::uint64_t now) : m_s(s), m_h(s.H()), m_now(now) {}

  void Run() {
    // Attach compares each node with this snapshot to tell an arrival from a node that simply
    // stayed, and the change test below uses it too. The header's table is overwritten only after
    // both are done.
    m_oldCount = std::min(m_h.nodeCount, kMaxNodes);
    std::memcpy(m_old.data(), m_h.nodes, sizeof(Node) * static_cast<std::size_t>(m_oldCount));
    // The order matters. EndResetWindows sets nextDeadline back to kNever before UpdateGates
    // lowers it further, and placement needs the gates, the slots and the child lists to be ready.
    EndResetWindows();
    UpdateGates();
    Layout();
    Link();
    // Only root hubs are placed from here; other elements are reached through their parents. A
    // node that is not reached keeps its slot with present at 0, so indexes do not move when
    // something leaves the bus.
    for (int e = 0; e < kMaxElements; ++e) {
      const Element& el = m_h.elements[e];
      if (el.used != 0 && el.kind == ElementKind::kRootHub) PlaceRoot(e);
    }
    // Presence, position, speed and device instance count as a change. The resulting generation is
    // what Derived checks, so a field that its indexes come to depend on has to be compared here
    // as well.
    bool changed = m_count != m_oldCount;
    for (int i = 0; i < m_count && !changed; ++i) {
      const Node& a = m_new[static_cast<std::size_t>(i)];
      const Node& b = m_old[static_cast<std::size_t>(i)];
      changed = a.present != b.present || a.element != b.element || a.role != b.role ||
                a.parentNode != b.parentNode || a.parentPort != b.parentPort || a.speed != b.speed ||
                a.devInst != b.devInst;
    }
    std::memcpy(m_h.nodes, m_new.data(), sizeof(Node) * static_cast<std::size_t>(m_count));
    // When the tree shrinks, for example from 9 nodes to 7, slots 7 and 8 are zeroed so that no
    // stale node remains behind the new count.
    if (m_count < m_oldCount) {
      std::memset(m_h.nodes + m_count, 0, sizeof(Node) * static_cast<std::size_t>(m_oldCount - m_count));
    }
    m_h.nodeCount = m_count;
    if (changed) ++m_h.generation;
    m_h.dirty = 0;
  }

 private:
  // Chips whose reset window has passed come back as new arrivals.
  void EndResetWindows() {
    m_h.nextDeadline = kNever;
    for (int e = 0; e < kMaxElements; ++e) {
      Element& el = m_h.elements[e];
      if (el.used == 0 || el.kind != ElementKind::kChip) continue;
      std::uint64_t& until = el.chip.absentUntil;
      // Zero means no reset is running and kNever means the chip does not come back; neither gives
      // a deadline to wait for.
      if (until == 0 || until == kNever) continue;
      if (m_now >= until) {
        until = 0;
        // The flag is needed when no tree was computed during the window: the old node then still
        // looks present and unchanged, and without the flag Attach would carry it over instead of
        // treating it as an arrival.
        m_rearrived[static_cast<std::size_t>(e)] = true;
      } else {
        m_h.nextDeadline = std::min(m_h.nextDeadline, until);
      }
    }
  }

  // Each gate moves towards what is wanted: a change starts pending, is
  // cancelled when the wish goes back, and applies once due. The first tree
  // of a bench takes the gates as they stand.
  void UpdateGates() {
    // On the first tree, shown is set straight from what is wanted, so a new bench does not begin
    // with everything waiting out its attach delay.
    const bool settle = m_h.gatesSettled == 0;
    for (int e = 0; e < kMaxElements; ++e) {
      Element& el = m_h.elements[e];
      if (el.used == 0) continue;
      bool want[2];
      bool powerGated = false;
      const GateKind kind = Wanted(m_s, m_h, e, want, &powerGated);
      m_gateKind[static_cast<std::size_t>(e)] = kind;
      m_powerGated[static_cast<std::size_t>(e)] = powerGated;
      if (kind == GateKind::kNone) continue;
      // The extra time goes only to a billboard, and Step adds it only when attaching; a departure
      // takes the plain detach delay.
      const std::uint32_t extra = el.kind == ElementKind::kBillboard ? el.billboard.extraMs : 0;
      // A single gate lives in gate[0]. A split one uses gate[0] for USB 2 and gate[1] for USB 3,
      // and the two sides run their delays independently.
      for (int side = 0; side < (kind == GateKind::kSplit ? 2 : 1); ++side) {
        Step(el.gate[side], want[side], settle, extra);
      }
    }
    m_h.gatesSettled = 1;
  }

  void Step(PresenceGate& g, bool want, bool settle, std::uint32_t extraAttachMs) {
    // A due of 0 means nothing is pending. When the wish returns to what is already shown, the
    // pending change is dropped, and a later change starts again with a full delay.
    if (settle || want == (g.shown != 0)) {
      if (settle) g.shown = want ? 1 : 0;
      g.due = 0;
      return;
    }
    // The due time is fixed when the change is first seen. If Delay yields 100 at time 5000, due
    // is 5100; a tree at 5040 keeps that value and only reports it as a deadline, and a tree at
    // 5100 flips the gate.
    if (g.due == 0) {
      const std::uint32_t ms = want ? m_h.attachMs + extraAttachMs : m_h.detachMs;
      g.due = m_now + m_s.Delay(ms);
    }
    // This test comes after due is set, so a delay of zero applies within the same recomputation.
    if (m_now >= g.due) {
      g.shown = want ? 1 : 0;
      g.due = 0;
      return;
    }
    m_h.nextDeadline = std::min(m_h.nextDeadline, g.due);
  }

  // Whether the gate of e lets the side (USB 3 or the other) on the bus.
  bool Shown(int e, bool ss) const {
    const Element& el = m_h.elements[e];
    // A single gate answers for both sides, so a mux-read disk is let on or kept off as a whole,
    // whichever side it would use.
    switch (m_gateKind[static_cast<std::size_t>(e)]) {
      case GateKind::kNone: return true;
      case GateKind::kSingle: return el.gate[0].shown != 0;
      case GateKind::kSplit: return el.gate[ss ? 1 : 0].shown != 0;
    }
    return true;
  }

  // Reserves slots for each used element that has nodes, present or not. With a one-node root hub
  // in slot 0, a chip with a USB 3 half takes slots 1 and 2, and a disk after it takes 3 and 4.
  void Layout() {
    m_count = 0;
    m_first.fill(-1);
    for (int e = 0; e < kMaxElements; ++e) {
      const Element& el = m_h.elements[e];
      if (el.used == 0) continue;
      const int n = NodesOf(el);
      // An element is never laid out in part: if its nodes do not all fit it gets none and its
      // m_first stays -1. The loop goes on, so a later element with fewer nodes may still fit.
      if (n == 0 || m_count + n > kMaxNodes) continue;
      m_first[static_cast<std::size_t>(e)] = m_count;
      for (int k = 0; k < n; ++k) {
        Node& node = m_new[static_cast<std::size_t>(m_count + k)];
        node = Node{};
        node.used = 1;
        node.element = static_cast<std::int16_t>(e);
        node.role = k == 0 ? FirstRole(el) : (el.kind == ElementKind::kChip ? NodeRole::kU3 : NodeRole::kDiskDrive);
        node.parentNode = -1;
        node.speed = el.speed;
        const bool hub = el.kind == ElementKind::kRootHub || el.kind == ElementKind::kChip || el.kind == ElementKind::kHub;
        node.isHub = hub ? 1 : 0;
        node.ports = hub ? el.ports : 0;
        // A root hub numbers its SuperSpeed ports after the others, so its node covers both
        // ranges: 4 ports with an offset of 4 give 8. The sum is held at 255 because the field is
        // a single byte.
        if (el.kind == ElementKind::kRootHub && el.ssOffset > 0) {
          node.ports = static_cast<std::uint8_t>(std::min(255, el.ports + el.ssOffset));
        }
      }
      m_count += n;
    }
  }

  // Children lists, in element order.
  void Link() {
    m_childHead.fill(-1);
    m_next.fill(-1);
    // Remembering each parent's last child lets new ones be appended, which keeps the lists in
    // element order. That order decides who gets a port when two elements claim the same one.
    std::array<int, kMaxElements> tail;
    tail.fill(-1);
    for (int e = 0; e < kMaxElements; ++e) {
      const Element& el = m_h.elements[e];
      if (el.used == 0 || el.kind == ElementKind::kPd || el.kind == ElementKind::kRootHub) continue;
      // Elements without a usable parent are left out of the lists. Place relies on this when it
      // indexes by el.parent without checking it again.
      if (el.parent < 0 || el.parent >= kMaxElements) continue;
      const auto p = static_cast<std::size_t>(el.parent);
      if (tail[p] < 0) {
        m_childHead[p] = e;
      } else {
        m_next[static_cast<std::size_t>(tail[p])] = e;
      }
      tail[p] = e;
    }
    // A SuperSpeed device sharing its connector with a slower one has no
    // USB 2 fallback: the other device holds that side.
    m_shared.fill(false);
    for (int e = 0; e < kMaxElements; ++e) {
      const Element& el = m_h.elements[e];
      if (el.used == 0 || el.plugged == 0 || el.parent < 0 || !IsSuperSpeed(el.speed)) continue;
      for (int o = m_childHead[static_cast<std::size_t>(el.parent)]; o >= 0; o = m_next[static_cast<std::size_t>(o)]) {
        // The speed of the other element is not looked at, so two plugged SuperSpeed elements on
        // one port are both marked as sharing.
        if (o != e && m_h.elements[o].plugged != 0 && m_h.elements[o].port == el.port) {
          m_shared[static_cast<std::size_t>(e)] = true;
        }
      }
    }
  }

  // Accepts -1, so callers can pass a missing SuperSpeed parent without a check of their own.
  bool Present(int node) const { return node >= 0 && m_new[static_cast<std::size_t>(node)].present != 0; }

  // fresh: the arrival gets a new device instance, which it keeps from then on.
  std::uint32_t Instance(const Node& n, bool fresh) {
    // The key says what arrived and where: identity, role, running code, parent element and role,
    // and port. The same thing on the same port gets its old device instance back, while moving it
    // to another port gives it a different entry.
    InstanceEntry key{};
    key.identity = m_h.elements[n.element].identity;
    key.role = n.role;
    key.code = CodeKind::kRom;
    const Element& el = m_h.elements[n.element];
    // The running code is part of a chip's key, so it has separate instances for ROM and flash
    // code on the same port and returns to the earlier one when it switches back.
    if (el.kind == ElementKind::kChip) key.code = el.chip.run;
    if (n.parentNode >= 0) {
      const Node& p = m_new[static_cast<std::size_t>(n.parentNode)];
      key.parentElement = p.element;
      key.parentRole = static_cast<std::uint8_t>(p.role);
    } else {
      key.parentElement = -1;
    }
    key.port = n.parentPort;
    const bool alwaysNew = (m_h.options & kOptAlwaysNew) != 0;
    if (!alwaysNew) {
      for (int i = 0; i < m_h.instanceCount; ++i) {
        const InstanceEntry& r = m_h.instances[i];
        if (r.identity == key.identity && r.role == key.role && r.code == key.code &&
            r.parentElement == key.parentElement && r.parentRole == key.parentRole && r.port == key.port) {
          // The new number replaces the one in the table, so later arrivals that are not fresh go
          // on using it.
          if (fresh) m_h.instances[i].devInst = m_h.nextDevInst++;
          return m_h.instances[i].devInst;
        }
      }
    }
    key.devInst = m_h.nextDevInst++;
    // When the table is full the arrival still gets a number, but it is not remembered and the
    // next arrival gets another. With kOptAlwaysNew the table is neither read nor extended.
    if (!alwaysNew && m_h.instanceCount < kMaxInstances) m_h.instances[m_h.instanceCount++] = key;
    return key.devInst;
  }

  // Puts a node on a port; false when the port is gone or taken. A node that
  // was not there before (or whose parent arrived anew) is an arrival.
  bool Attach(int node, int parentNode, int port, bool ssPort, UsbSpeed speed, bool parentArrived) {
    // A negative index belongs to an element for which Layout found no room.
    if (node < 0) return false;
    if (parentNode >= 0) {
      if (!Present(parentNode)) return false;
      // Each parent has 256 bits for its USB 2 ports and 256 for its SuperSpeed ports: port 3 is
      // bit 3 on one side and bit 259 on the other, so the two halves of a connector do not
      // collide. Port 0, used for the drive below a disk, is not exclusive.
      auto& used = m_taken[static_cast<std::size_t>(parentNode)];
      const std::size_t bit = static_cast<std::size_t>(port) + (ssPort ? 256u : 0u);
      if (port > 0 && used.test(bit)) return false;
      used.set(bit);
    }
    Node& n = m_new[static_cast<std::size_t>(node)];
    n.present = 1;
    n.parentNode = static_cast<std::int16_t>(parentNode);
    n.parentPort = static_cast<std::uint8_t>(port);
    n.speed = speed;
    // Slots are compared by index. If an element is added earlier in the bench, later nodes shift
    // and count as arrivals, though Instance can still find their remembered numbers when the rest
    // of the key is the same.
    const Node* old = node < m_oldCount ? &m_old[static_cast<std::size_t>(node)] : nullptr;
    const bool same = old != nullptr && old->used != 0 && old->present != 0 && old->devInst != 0 &&
                      old->element == n.element && old->role == n.role && old->parentNode == n.parentNode &&
                      old->parentPort == n.parentPort;
    // A parent that arrived anew makes its children arrive too, and as Place passes the parent's
    // result on at each level, this spreads down the whole branch. A change of speed alone is not
    // an arrival.
    const bool arrived = parentArrived || !same || m_rearrived[static_cast<std::size_t>(n.element)];
    m_arrived[static_cast<std::size_t>(node)] = arrived;
    if (!arrived) {
      n.devInst = old->devInst;
      return true;
    }
    Element& el = m_h.elements[n.element];
    const auto roleBit = static_cast<std::uint8_t>(1u << static_cast<unsigned>(n.role));
    // The first arrival in a role is never fresh, and the short circuit then leaves Reattaches
    // unasked, so no fault hit is looked up for a device that has not been on the bus before.
    const bool fresh = (el.seenRoles & roleBit) != 0 && Reattaches(n.element);
    el.seenRoles = static_cast<std::uint8_t>(el.seenRoles | roleBit);
    n.devInst = Instance(n, fresh);
    if (el.kind == ElementKind::kChip) {
      // A new enumeration starts with vendor commands and flash mode off.
      el.chip.vdMode = 0;
      el.chip.flashMode = 0;
    }
    return true;
  }

  // "reattach": this arrival after a departure gets a new device instance;
  // one hit serves every node of the element arriving in this tree.
  bool Reattaches(int e) {
    auto& known = m_reattach[static_cast<std::size_t>(e)];
    // The answer is kept in the builder and so lasts for one recomputation; both halves of a chip,
    // or a disk and its drive, get the same one without a second call to Hit.
    if (known == 0) known = m_s.Hit("reattach", e) != nullptr ? 2 : 1;
    return known == 2;
  }

  bool Arrived(int node) const { return node >= 0 && m_arrived[static_cast<std::size_t>(node)]; }

  void PlaceRoot(int e) {
    const Element& el = m_h.elements[e];
    // A root hub has no gate to wait for: when it is unplugged or unpowered, its whole branch
    // stays absent from this tree.
    if (el.plugged == 0 || el.powered == 0) return;
    const int node = m_first[static_cast<std::size_t>(e)];
    if (!Attach(node, -1, 0, false, el.speed, false)) return;
    PlaceChildren(e);
  }

  void PlaceChildren(int e) {
    for (int c = m_childHead[static_cast<std::size_t>(e)]; c >= 0; c = m_next[static_cast<std::size_t>(c)]) Place(c);
  }

  void Place(int e) {
    const Element& el = m_h.elements[e];
    // Elements held by a power gate pass even with powered at 0, because they must stay on the bus
    // until their gate's detach delay has run out.
    if (el.plugged == 0 || (el.powered == 0 && !m_powerGated[static_cast<std::size_t>(e)])) return;
    // EndResetWindows has already cleared the windows that are over, so a value still set here
    // means the chip is in its reset or gone for good.
    if (el.kind == ElementKind::kChip && el.chip.absentUntil != 0) return;
    const Element& parent = m_h.elements[el.parent];
    const int parentFirst = m_first[static_cast<std::size_t>(el.parent)];
    if (parentFirst < 0) return;
    // Where the USB 2 and the SuperSpeed signals of this connector end up.
    int u2Parent = parentFirst, ssParent = -1;
    int u2Port = el.port, ssPort = el.port;
    switch (parent.kind) {
      case ElementKind::kRootHub:
        // The SuperSpeed side sits on the same root node at a shifted port: connector 2 with an
        // offset of 4 is USB 2 port 2 and SuperSpeed port 6.
        ssParent = parentFirst;
        ssPort = el.port + parent.ssOffset;
        break;
      case ElementKind::kChip:
        // Layout puts the USB 3 half directly after the USB 2 half, hence the +1. Without that
        // half, ssParent stays -1 and SuperSpeed devices below have only the USB 2 side.
        ssParent = parent.chip.hasU3 ? parentFirst + 1 : -1;
        break;
      // A plain hub carries USB 2 only, so a SuperSpeed device below it runs at high speed.
      case ElementKind::kHub:
        break;
      default:
        return;
    }
    const int first = m_first[static_cast<std::size_t>(e)];
    switch (el.kind) {
      case ElementKind::kChip: {
        if (m_gateKind[static_cast<std::size_t>(e)] != GateKind::kNone) {
          // Each half on its own: one lane may be up while the other is down.
          bool any = Shown(e, false) && Attach(first, u2Parent, u2Port, false, UsbSpeed::kHigh, Arrived(u2Parent));
          if (el.chip.hasU3 && Shown(e, true) && Present(ssParent)) {
            // Attach stands before "|| any" on purpose: the other way round, the short circuit
            // would skip the USB 3 half whenever the USB 2 half is already up.
            any = Attach(first + 1, ssParent, ssPort, true, UsbSpeed::kSuper, Arrived(ssParent)) || any;
          }
          // One half is enough for the children to be tried; each child then checks that the half
          // it needs is present.
          if (any) PlaceChildren(e);
          break;
        }
        // Without gates the USB 2 half is required: if it cannot attach, neither the USB 3 half
        // nor the children are placed. A USB 3 half that fails to attach is simply left absent.
        if (!Attach(first, u2Parent, u2Port, false, UsbSpeed::kHigh, Arrived(u2Parent))) return;
        if (el.chip.hasU3 && Present(ssParent)) {
          Attach(first + 1, ssParent, ssPort, true, UsbSpeed::kSuper, Arrived(ssParent));
        }
        PlaceChildren(e);
        break;
      }
      case ElementKind::kHub:
        if (Attach(first, u2Parent, u2Port, false, UsbSpeed::kHigh, Arrived(u2Parent))) PlaceChildren(e);
        break;
      case ElementKind::kDevice:
      case ElementKind::kDisk:
      case ElementKind::kBillboard: {
        bool placed = false;
        const UsbSpeed own = pdmux::ReaderSpeed(el);
        // The parent chip's ss link decides whether its SuperSpeed lanes carry
        // the device; its USB 3 half stays either way.
        const bool ssUp = parent.kind != ElementKind::kChip || parent.chip.ssLinkUp != 0;
        // The choice of side is made once. If the link, the parent half or the gate rules out
        // SuperSpeed, the device may drop to the USB 2 side, but a SuperSpeed port that is already
        // taken does not lead to a second try there.
        if (IsSuperSpeed(own) && ssUp && Present(ssParent) && Shown(e, true)) {
          placed = Attach(first, ssParent, ssPort, true, own, Arrived(ssParent));
        } else if (Shown(e, false) && !(IsSuperSpeed(own) && m_shared[static_cast<std::size_t>(e)])) {
          // A SuperSpeed device on the USB 2 side runs at high speed; slower devices keep their
          // own speed.
          const UsbSpeed speed = IsSuperSpeed(own) ? UsbSpeed::kHigh : own;
          placed = Attach(first, u2Parent, u2Port, false, speed, Arrived(u2Parent));
        }
        // The drive hangs below its disk's node on port 0 and takes over the speed the disk really
        // got, so it arrives and leaves together with the disk.
        if (placed && el.kind == ElementKind::kDisk) {
          Attach(first + 1, first, 0, false, m_new[static_cast<std::size_t>(first)].speed, Arrived(first));
        }
        break;
      }
      default:
        break;
    }
  }

  Session& m_s;
  Header& m_h;
  std::uint64_t m_now;
  std::array<Node, kMaxNodes> m_old{};
  int m_oldCount = 0;
  std::array<Node, kMaxNodes> m_new{};
  int m_count = 0;
  // By element: the index of its first node in m_new, or -1 when it has none.
  std::array<int, kMaxElements> m_first{};
  // With m_next this forms a linked list of children per parent element; -1 ends it. Both hold
  // element indexes, not node indexes.
  std::array<int, kMaxElements> m_childHead{};
  std::array<int, kMaxElements> m_next{};
  std::array<bool, kMaxElements> m_rearrived{};
  // Indexed by node, unlike the element arrays around it, because the halves of a chip can arrive
  // separately.
  std::array<bool, kMaxNodes> m_arrived{};
  std::array<GateKind, kMaxElements> m_gateKind{};
  std::array<bool, kMaxElements> m_powerGated{};
  std::array<bool, kMaxElements> m_shared{};
  std::array<std::uint8_t, kMaxElements> m_reattach{};  // 0 not asked, 1 no, 2 yes
  std::array<std::bitset<512>, kMaxNodes> m_taken{};
};

const char* RoleText(NodeRole r) {
  switch (r) {
    case NodeRole::kMain:
      return "";
    case NodeRole::kU2:
      return ".u2";
    case NodeRole::kU3:
      return ".u3";
    case NodeRole::kDiskDrive:
      return ".drive";
  }
  return "";
}

const char* SpeedText(UsbSpeed s) {
  switch (s) {
    case UsbSpeed::kLow:
      return "low";
    case UsbSpeed::kFull:
      return "full";
    case UsbSpeed::kHigh:
      return "high";
    case UsbSpeed::kSuper:
      return "super";
    case UsbSpeed::kSuperPlus:
      return "superplus";
  }
  return "?";
}

// A hub's LED as QvHub_SetLed2 left it; 0 (off) until one is set.
std::string LedText(std::uint8_t mode) {
  // The index is the mode itself: 2 gives "blink", and a value past the table such as 7 gives
  // "mode 7".
  static constexpr const char* kNames[] = {"off", "on", "blink", "breath"};
  if (mode < std::size(kNames)) return kNames[mode];
  return kiv::StrFormat("mode %u", static_cast<unsigned>(mode));
}

const char* KindText(ElementKind k) {
  switch (k) {
    case ElementKind::kRootHub:
      return "root hub";
    case ElementKind::kChip:
      return "chip";
    case ElementKind::kHub:
      return "hub";
    case ElementKind::kDevice:
      return "device";
    case ElementKind::kDisk:
      return "disk";
    case ElementKind::kBillboard:
      return "billboard";
    case ElementKind::kPd:
      return "pd";
    case ElementKind::kNone:
      break;
  }
  return "?";
}

}  // namespace

void Session::Refresh() {
  // Its scratch arrays are large: kept off the stack of the calling thread.
  auto builder = std::make_unique<TreeBuilder>(*this, Now());
  builder->Run();
}

const DerivedTree* Session::Derived() const {
  // Null tells the callers to scan the header's node table themselves. Each lookup below therefore
  // has two ways to its answer, and a change to one has to be made to the other.
  if (m_standIn) return nullptr;
  std::unique_ptr<DerivedTree>& d = m_bench.m_derived;
  // The indexes are reused while the adoption count, generation and node count all match. The
  // bench owns them and a rebuild refills the same object, so references into it should not be
  // kept across a refresh.
  if (d != nullptr && d->adoption == m_bench.m_adoptions && d->generation == m_h->generation &&
      d->nodeCount == m_h->nodeCount) {
    return d.get();
  }
  if (d == nullptr) d = std::make_unique<DerivedTree>();
  const int count = std::clamp(m_h->nodeCount, 0, kMaxNodes);
  // The scan is called directly because LibraryHubNodes would call Derived again, find the indexes
  // still out of date and recurse without end.
  d->libraryHubs = LibraryHubNodesScan();
  d->children.assign(static_cast<std::size_t>(count), {});
  d->byDevInst.clear();
  // In byRole, -2 means no node with this element and role has been seen, -1 that the first one is
  // absent, and any other value is its index.
  d->byRole.assign(static_cast<std::size_t>(kMaxElements * DerivedTree::kRoles), -2);
  for (int i = 0; i < count; ++i) {
    const Node& n = m_h->nodes[i];
    if (n.present != 0 && n.parentNode >= 0 && n.parentNode < count) {
      d->children[static_cast<std::size_t>(n.parentNode)].push_back(i);
    }
    // emplace keeps the first entry, so if two nodes carried the same number the lower index would
    // win, as it does in the scan of NodeOfDevInst.
    if (n.present != 0 && n.devInst != 0) d->byDevInst.emplace(n.devInst, i);
    const int role = static_cast<int>(n.role);
    if (n.element >= 0 && n.element < kMaxElements && role < DerivedTree::kRoles) {
      int& slot = d->byRole[static_cast<std::size_t>(n.element * DerivedTree::kRoles + role)];
      if (slot == -2) slot = n.present != 0 ? i : -1;  // the first such node decides, as the scan does
    }
  }
  for (std::vector<int>& c : d->children) {
    // A stable sort leaves nodes with equal port numbers in node order, the same result as the
    // scan in ChildNodes.
    std::stable_sort(c.begin(), c.end(),
                     [this](int a, int b) { return m_h->nodes[a].parentPort < m_h->nodes[b].parentPort; });
  }
  // The stamps are written last, once the contents they vouch for are complete.
  d->adoption = m_bench.m_adoptions;
  d->generation = m_h->generation;
  d->nodeCount = m_h->nodeCount;
  return d.get();
}

// Expects a name already in lower case. Returns -1 both when nothing matches and when several
// elements do, so an ambiguous name never picks one of them at random.
int Session::FindElementByLowerName(const std::string& lowerName) const {
  auto lower = [](const char* name) {
    // strnlen bounds the read, as a name that fills its whole field has no terminating zero. Only
    // ASCII letters are folded, independent of the locale.
    std::string text(name, strnlen(name, kNameLen));
    for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
  };
  // The names sit beside the derived tree (made on first need), and change
  // only with the bench.
  DerivedTree* d = Derived() != nullptr ? m_bench.m_derived.get() : nullptr;
  if (d == nullptr) {
    int found = -1;
    for (int e = 0; e < kMaxElements; ++e) {
      if (m_h->elements[e].used == 0 || lower(m_h->elements[e].name) != lowerName) continue;
      if (found >= 0) return -1;
      found = e;
    }
    return found;
  }
  // Names have a stamp of their own, so a new generation of the tree does not rebuild this map.
  if (d->namesAdoption != m_bench.m_adoptions) {
    d->byLowerName.clear();
    for (int e = 0; e < kMaxElements; ++e) {
      if (m_h->elements[e].used == 0) continue;
      auto [it, added] = d->byLowerName.emplace(lower(m_h->elements[e].name), e);
      // A repeated name is turned into -1 and stays that way: "HubA" and "huba" both become
      // "huba", and looking it up finds neither.
      if (!added) it->second = -1;
    }
    d->namesAdoption = m_bench.m_adoptions;
  }
  const auto it = d->byLowerName.find(lowerName);
  return it == d->byLowerName.end() ? -1 : it->second;
}

int Session::NodeOfDevInst(DWORD devInst) const {
  // Zero is what a node without an instance holds, so it must not match anything.
  if (devInst == 0) return -1;
  if (const DerivedTree* d = Derived()) {
    const auto it = d->byDevInst.find(devInst);
    return it == d->byDevInst.end() ? -1 : it->second;
  }
  for (int i = 0; i < m_h->nodeCount; ++i) {
    const Node& n = m_h->nodes[i];
    if (n.present != 0 && n.devInst == devInst) return i;
  }
  return -1;
}

int Session::ChipOfHandle(DWORD handle, NodeRole* role) const {
  const int node = NodeOfDevInst(handle);
  if (node < 0) return -1;
  const Node& n = m_h->nodes[node];
  // Either half of a chip is accepted and both lead to the same element; role tells the caller
  // which half the handle meant. Other nodes, root hubs included, give -1.
  if (n.role != NodeRole::kU2 && n.role != NodeRole::kU3) return -1;
  // Every call on a hub handle comes through here: what it goes on to index
  // is checked, as the whole header is only when another process wrote.
  const bool usable = n.element >= 0 && n.element < kMaxElements &&
                      m_h->elements[n.element].kind == ElementKind::kChip &&
                      m_h->elements[n.element].chip.chipSlot >= 0 && m_h->elements[n.element].chip.chipSlot < kMaxChips;
  if (!usable) {
    m_bench.FoundDamage(*m_h);
    return -1;
  }
  // Written only on success; on every -1 return the caller's variable is left as it was.
  if (role != nullptr) *role = n.role;
  return n.element;
}

std::vector<int> Session::LibraryHubNodes() const {
  if (const DerivedTree* d = Derived()) return d->libraryHubs;
  return LibraryHubNodesScan();
}

std::vector<int> Session::LibraryHubNodesScan() const {
  // Bench order, except that a half never comes before the hub half it hangs
  // under: a device under test comes before the hubs on its ports, whatever
  // the preset's order.
  std::vector<int> waiting;
  for (int i = 0; i < m_h->nodeCount; ++i) {
    const Node& n = m_h->nodes[i];
    if (n.present != 0 && (n.role == NodeRole::kU2 || n.role == NodeRole::kU3)) waiting.push_back(i);
  }
  auto isHalf = [this](int node) {
    return m_h->nodes[node].role == NodeRole::kU2 || m_h->nodes[node].role == NodeRole::kU3;
  };
  std::vector<int> out;
  std::vector<bool> listed(static_cast<std::size_t>(std::max(m_h->nodeCount, 0)), false);
  // Each round lists the halves whose upper half is already listed and puts the rest off. If node
  // 1 hangs under node 5, the first round lists 5 and the second lists 1, giving 5, 1.
  while (!waiting.empty()) {
    std::vector<int> later;
    for (int node : waiting) {
      int above = m_h->nodes[node].parentNode;
      // Climbs past plain hubs to the nearest chip half, or to the top. The step limit ends the
      // climb even if the parent links form a ring.
      for (int steps = 0; above >= 0 && !isHalf(above) && steps < kMaxNodes; ++steps) {
        above = m_h->nodes[above].parentNode;
      }
      if (above >= 0 && !listed[static_cast<std::size_t>(above)]) {
        later.push_back(node);
        continue;
      }
      listed[static_cast<std::size_t>(node)] = true;
      out.push_back(node);
    }
    if (later.size() == waiting.size()) {  // cannot happen in a tree; never loop for ever
      out.insert(out.end(), later.begin(), later.end());
      break;
    }
    waiting.swap(later);
  }
  return out;
}

int Session::NodeOf(int element, NodeRole role) const {
  const int r = static_cast<int>(role);
  if (const DerivedTree* d = Derived(); d != nullptr && element >= 0 && element < kMaxElements && r >= 0 &&
                                        r < DerivedTree::kRoles) {
    const int node = d->byRole[static_cast<std::size_t>(element * DerivedTree::kRoles + r)];
    // Callers see a single "not there" value: both -1 and the internal -2 come out as -1.
    return node < 0 ? -1 : node;
  }
  for (int i = 0; i < m_h->nodeCount; ++i) {
    const Node& n = m_h->nodes[i];
    if (n.element == element && n.role == role) return n.present != 0 ? i : -1;
  }
  return -1;
}

std::vector<int> Session::ChildNodes(int node) const {
  if (const DerivedTree* d = Derived()) {
    if (node < 0 || node >= static_cast<int>(d->children.size())) return {};
    return d->children[static_cast<std::size_t>(node)];
  }
  std::vector<int> out;
  for (int i = 0; i < m_h->nodeCount; ++i) {
    const Node& n = m_h->nodes[i];
    if (n.present != 0 && n.parentNode == node) out.push_back(i);
  }
  std::stable_sort(out.begin(), out.end(),
                   [this](int a, int b) { return m_h->nodes[a].parentPort < m_h->nodes[b].parentPort; });
  return out;
}

namespace {

// Platform milliseconds until a bench time.
long long MsUntil(const Session& s, const Header& h, std::uint64_t due) {
  const std::uint64_t now = s.Now();
  // A due time already past counts as 0; subtracting the unsigned values first would wrap round to
  // a huge number.
  const double left = due > now ? static_cast<double>(due - now) : 0.0;
  // An in-memory bench reports its time unchanged, otherwise the clock scale is divided out: 500
  // left at a scale of 10 is 50 ms.
  return std::llround(h.inMemory != 0 ? left : left / kiv::clock::Scale());
}

// ", power on, lanes u3 00 01 u2 00 99, ports 1 1 1 1, ds 00 01 00 01 00 01 00 01": the registers as on the wire.
std::string VelmarStateText(const Element& e, const ChipBlob& blob) {
  auto word = [&blob](int reg) {
    // The low byte goes first, so a register value of 0x0100 prints as "00 01".
    return kiv::StrFormat("%02X %02X", blob.tpcPhy[reg] & 0xFF, blob.tpcPhy[reg] >> 8);
  };
  std::string text = kiv::StrFormat(", power %s, lanes u3 %s u2 %s, ports", e.powered != 0 ? "on" : "off",
                                    word(velmar::kTpcUsbSs).c_str(), word(velmar::kTpcUsb2).c_str());
  for (int p = 0; p < velmar::kDsPorts; ++p) text += kiv::StrFormat(" %u", blob.mem[velmar::kRegPortPower + p]);
  text += ", ds";
  for (int reg : velmar::kTpcDsPhys) text += " " + word(reg);
  return text;
}

// ", u3 detaching in 80 ms" for each pending change of a gated element.
std::string PendingChanges(const Session& s, const Header& h, int e) {
  const Element& el = h.elements[e];
  bool want[2];
  bool powerGated = false;
  // Wanted is called here only for the kind of gate; what is pending is read from the gates as the
  // last refresh left them.
  const GateKind kind = Wanted(s, h, e, want, &powerGated);
  std::string text;
  for (int side = 0; kind != GateKind::kNone && side < (kind == GateKind::kSplit ? 2 : 1); ++side) {
    const PresenceGate& g = el.gate[side];
    if (g.due == 0) continue;
    // A pending change goes away from what is shown, so shown alone gives its direction.
    text += kiv::StrFormat(", %s%s in %lld ms", kind == GateKind::kSplit ? (side == 0 ? "u2 " : "u3 ") : "",
                           g.shown != 0 ? "detaching" : "attaching", MsUntil(s, h, g.due));
  }
  return text;
}

// Why a gated element is off the bus; empty when no gate keeps it away.
std::string GatedAbsenceText(const Session& s, const Header& h, int e) {
  const Element& el = h.elements[e];
  bool want[2];
  bool powerGated = false;
  const GateKind kind = Wanted(s, h, e, want, &powerGated);
  if (kind == GateKind::kNone) return std::string();
  for (int side = 0; side < (kind == GateKind::kSplit ? 2 : 1); ++side) {
    const PresenceGate& g = el.gate[side];
    // A pending attach is the best answer, since the reason for the absence is already over and
    // only the delay remains.
    if (g.due != 0 && g.shown == 0) return kiv::StrFormat("attaching in %lld ms", MsUntil(s, h, g.due));
  }
  if (want[0] || want[1]) return std::string();  // shown by its gate: something else keeps it away
  // From here on the cases follow the order of those in Wanted; a new kind of gate needs its place
  // in both.
  if (velmar::IsVelmar(el)) {
    if (el.chip.attachMask == 0) return "held off since power-on";
    return "lane off";
  }
  if (el.kind == ElementKind::kBillboard && el.billboard.follows >= 0) {
    if (el.billboard.blocked != 0) return "held off since power-on";
    const int reader = pdmux::ReaderTakingPort(h, e);
    if (reader >= 0 && h.elements[el.billboard.follows].powered != 0) {
      return kiv::StrFormat("port %u given to %s", el.port, h.elements[reader].name);
    }
    return "unpowered";
  }
  if (el.kind == ElementKind::kDisk && el.disk.muxPd >= 0) return pdmux::ReaderAbsenceText(h, el);
  if (el.kind == ElementKind::kDisk && el.disk.muxCom != 0) {
    return kiv::StrFormat("not selected by COM%u mux", static_cast<unsigned>(el.disk.muxCom));
  }
  // Only elements below a Velmar chip get this far, so the parent index is valid. The causes run
  // from the broadest to the narrowest: chip power, port power, a fixture holding the lines, then
  // the lane.
  const Element& dut = h.elements[el.parent];
  if (dut.powered == 0) return "unpowered";
  if (!velmar::PortPowered(s.Chip(el.parent), el.port)) return kiv::StrFormat("port %u power off", el.port);
  const velmar::FixtureHold hold = velmar::DownstreamHold(h, el.parent);
  if (hold != velmar::FixtureHold::kNone) {
    const FixtureState& f = h.fixtures[velmar::FixtureOf(h, el.parent)];
    return kiv::StrFormat(hold == velmar::FixtureHold::kMux ? "COM%u mux holds the lines" : "disconnected by COM%u",
                          static_cast<unsigned>(f.comPort));
  }
  return "lane off";
}

}  // namespace

std::string Session::Describe() const {
  const Header& h = *m_h;
  std::string out = kiv::StrFormat("bench \"%s\" (%s), generation %u, next device instance 0x%X\n", h.preset,
                                   h.inMemory != 0 ? "memory" : "file", h.generation, h.nextDevInst);
  // Depth-first from the root hubs.
  std::vector<std::pair<int, int>> stack;  // (node, depth)
  // Pushed in reverse so that the lowest node is popped, and printed, first. The children below
  // are pushed in reverse for the same reason and come out in port order.
  for (int i = h.nodeCount - 1; i >= 0; --i) {
    if (h.nodes[i].present != 0 && h.nodes[i].parentNode < 0) stack.emplace_back(i, 0);
  }
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    const Node& n = h.nodes[node];
    const Element& e = h.elements[n.element];
    std::string line(static_cast<std::size_t>(depth) * 2, ' ');
    // A drive prints no port, as its port 0 is only a placeholder.
    if (n.parentNode >= 0 && n.role != NodeRole::kDiskDrive) line += kiv::StrFormat("port %u: ", n.parentPort);
    line += kiv::StrFormat("%s%s [%s] devInst 0x%X %s", e.name, RoleText(n.role), KindText(e.kind), n.devInst,
                           SpeedText(n.speed));
    if (n.isHub != 0) line += kiv::StrFormat(", %u ports", n.ports);
    if (e.kind == ElementKind::kChip) {
      line += kiv::StrFormat(", %s code, addr 0x%02X, led %s", e.chip.run == CodeKind::kFlash ? "flash" : "ROM",
                             e.chip.addrByte, LedText(e.chip.ledMode).c_str());
      if (velmar::IsVelmar(e)) {
        const ChipBlob& blob = Chip(n.element);
        line += kiv::StrFormat(", %s model 0x%02X revision 0x%02X", velmar::ModelName(e.chip.model),
                               blob.mem[velmar::kRegModel], blob.mem[velmar::kRegRevision]);
        line += VelmarStateText(e, blob);
      }
    }
    // Gates belong to the element, so both halves of a chip show the same pending changes; the
    // drive line leaves them out.
    if (n.role != NodeRole::kDiskDrive) line += PendingChanges(*this, h, n.element);
    if (e.kind == ElementKind::kDisk && n.role == NodeRole::kMain && e.disk.letter != 0) {
      line += kiv::StrFormat(", drive %c:", e.disk.letter);
    }
    if (e.kind == ElementKind::kDisk && n.role == NodeRole::kMain && e.disk.readOnly != 0) line += ", read-only";
    out += line + "\n";
    const std::vector<int> children = ChildNodes(node);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(*it, depth + 1);
  }
  for (int i = 0; i < kMaxElements; ++i) {
    const Element& e = h.elements[i];
    if (e.used == 0) continue;
    // These elements have no nodes and cannot appear in the tree above, so each gets a line of its
    // own here.
    if (e.kind == ElementKind::kPd) {
      const char* host = e.pd.hostChip >= 0 ? h.elements[e.pd.hostChip].name : "?";
      out += kiv::StrFormat("%s [pd] slave 0x%02X on %s, %s", e.name, e.pd.slave, host,
                            e.pd.run == CodeKind::kFlash ? "flash code" : "ROM code");
      if (e.pd.run == CodeKind::kFlash) out += kiv::StrFormat(" area %u", e.pd.area);
      out += pddut::StateText(e, Pd(i)) + "\n";
      continue;
    }
    bool any = false;
    // One present node is enough: a chip with only its USB 2 half up is not listed as absent.
    for (int k = 0; k < h.nodeCount; ++k) any = any || (h.nodes[k].element == i && h.nodes[k].present != 0);
    if (any) continue;
    std::string why = "parent absent";
    const std::string gated = GatedAbsenceText(*this, h, i);
    // The element's own state is named before its gate, and "parent absent" remains when neither
    // explains the absence.
    if (e.plugged == 0) {
      why = "unplugged";
    } else if (e.powered == 0) {
      why = "unpowered";
    } else if (e.kind == ElementKind::kChip && e.chip.absentUntil == kNever) {
      why = "gone for good";
    } else if (e.kind == ElementKind::kChip && e.chip.absentUntil != 0) {
      why = "in its reset window";
    } else if (!gated.empty()) {
      why = gated;
    }
    out += kiv::StrFormat("absent: %s [%s] (%s)\n", e.name, KindText(e.kind), why.c_str());
  }
  for (const FixtureState& f : h.fixtures) {
    if (f.used == 0) continue;
    out += kiv::StrFormat("fixture COM%u, dut %s", f.comPort, f.dutChip >= 0 ? h.elements[f.dutChip].name : "none");
    if (f.lastVerdict != 0) {
      out += kiv::StrFormat(", verdicts %u pass %u fail, last %s", f.passVerdicts, f.failVerdicts,
                            f.lastVerdict == 0x06 ? "pass" : "fail");
    }
    if (f.hasErrorCode != 0) out += kiv::StrFormat(", error code %04X", f.errorCode);
    // codeCount may be larger than the history holds, so it is capped before it serves as an index
    // limit. With three codes kept, entries 0 and 1 are printed; a single one prints nothing.
    const int kept = std::min<int>(f.codeCount, static_cast<int>(std::size(f.codeHistory)));
    if (kept > 1) {
      out += ", earlier codes";
      for (int i = 0; i < kept - 1; ++i) out += kiv::StrFormat(" %04X", f.codeHistory[i]);
    }
    if (f.swapNew != 0) out += ", swap new";
    if (f.dutChip >= 0 && f.dutChip < kMaxElements && h.elements[f.dutChip].kind == ElementKind::kPd) {
      out += kiv::StrFormat(", VCC1 %u uV, VCC2 %u uV", f.vccUv[0], f.vccUv[1]);
    }
    out += "\n";
  }
  for (const Fault& f : h.faults) {
    if (f.used == 0) continue;
    // A fault with a negative element is not tied to one and prints as "*".
    out += kiv::StrFormat("fault %s on %s, mode %d, value %d, hits %u, left %d\n", f.op,
                          f.element >= 0 ? h.elements[f.element].name : "*", static_cast<int>(f.mode), f.value, f.hits,
                          f.count);
  }
  return out;
}

}  // namespace kivbench
