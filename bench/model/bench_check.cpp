/*
 * Walks a bench header once and returns the first defect as text, or an empty string. Run settles
 * the scalar fields first, because the later loops and messages depend on them, then visits
 * elements, nodes, faults and fixtures. The visitors share m_what: whichever sets it first ends
 * every loop, so a report names a single defect. Slot claims gathered while visiting the elements
 * show when two of them would share a blob. The header is only read.
 */
#include "model/bench_check.h"

#include <bitset>
#include <iterator>
#include <cstring>

#include "model/fixture_ops.h"
#include "platform/str_format.h"

namespace kivbench {
namespace {

// A name field ends within its size and holds what a preset allows (names
// become file names of disk images).
bool PlainName(const char (&name)[kNameLen], bool mayBeEmpty) {
  // The search is bounded because the field may lack a terminator; strlen could run on into the
  // fields behind it. A name that fills all kNameLen bytes is refused.
  const void* end = std::memchr(name, '\0', kNameLen);
  if (end == nullptr) return false;
  const std::size_t len = static_cast<std::size_t>(static_cast<const char*>(end) - name);
  if (len == 0) return mayBeEmpty;
  // Refusing a leading dot rules out "." and "..", and the character set below has no path
  // separator, so a name used as a file name stays in its directory.
  if (name[0] == '.') return false;
  for (std::size_t i = 0; i < len; ++i) {
    const char c = name[i];
    // Spelled-out ranges keep the result independent of the C locale, which isalnum would not.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// The kinds that have ports and may therefore be another element's parent.
bool IsHubKind(ElementKind k) {
  return k == ElementKind::kRootHub || k == ElementKind::kChip || k == ElementKind::kHub;
}

// Good for one Run: neither m_what nor the slot sets are cleared, so a second Run would report the
// first chip's slot as taken twice. The header is held by reference and must stay alive and
// unchanged meanwhile.
class Checker {
 public:
  explicit Checker(const Header& h) : m_h(h) {}

  std::string Run() {
    // Magic, version and size come before everything else, since the other fields mean what
    // state.h says only when these match.
    if (m_h.magic != kMagic) return kiv::StrFormat("no bench file (magic 0x%08X)", m_h.magic);
    if (m_h.layoutVersion != kLayoutVersion) {
      return kiv::StrFormat("layout version %u, this bench reads %u (kiv-bench init makes a new one)",
                            m_h.layoutVersion, kLayoutVersion);
    }
    if (m_h.fileBytes != kFileBytes) {
      return kiv::StrFormat("its header gives %u bytes, the layout has %zu", m_h.fileBytes, kFileBytes);
    }
    // The count is signed and bounds the node loop below, so both ends are checked. kMaxNodes
    // itself is allowed: it is a count, not an index.
    if (m_h.nodeCount < 0 || m_h.nodeCount > kMaxNodes) {
      return kiv::StrFormat("node count %d outside 0..%d", m_h.nodeCount, kMaxNodes);
    }
    if (m_h.instanceCount < 0 || m_h.instanceCount > kMaxInstances) {
      return kiv::StrFormat("instance count %d outside 0..%d", m_h.instanceCount, kMaxInstances);
    }
    if (!PlainName(m_h.preset, true)) return "the preset name is no plain name";
    // Elements, faults and fixtures carry a used flag and may have gaps, so their whole arrays are
    // walked; only nodes are limited by a count.
    for (int e = 0; e < kMaxElements && m_what.empty(); ++e) ElementAt(e);
    for (int n = 0; n < m_h.nodeCount && m_what.empty(); ++n) NodeAt(n);
    for (int f = 0; f < kMaxFaults && m_what.empty(); ++f) FaultAt(f);
    for (int f = 0; f < kMaxFixtures && m_what.empty(); ++f) FixtureAt(f);
    return m_what;
  }

 private:
  // Records the defect and returns false, so a check can report and leave in one statement. The
  // element's name may itself be the damaged part, so it goes to %s only once PlainName has found
  // its terminator.
  bool Fail(int element, const std::string& what) {
    const Element& el = m_h.elements[element];
    m_what = PlainName(el.name, false) ? kiv::StrFormat("element %d (%s): %s", element, el.name, what.c_str())
                   : kiv::StrFormat("element %d: %s", element, what.c_str());
    return false;
  }

  // index is -1 or a used element of the given kind (kNone: any hub kind).
  bool Refers(int index, ElementKind kind) const {
    // The range test must precede the array access. The target may be an element not visited yet;
    // that is fine, as its kind is only compared here and judged on its own turn.
    if (index == -1) return true;
    if (index < 0 || index >= kMaxElements) return false;
    const Element& to = m_h.elements[index];
    if (to.used == 0) return false;
    return kind == ElementKind::kNone ? IsHubKind(to.kind) : to.kind == kind;
  }

  bool ElementAt(int e) {
    const Element& el = m_h.elements[e];
    if (el.used == 0) return true;
    // An enum read from a file can hold any number. The bound relies on kPd being the last kind:
    // one added behind it is refused until this line changes.
    if (el.kind == ElementKind::kNone || el.kind > ElementKind::kPd) {
      return Fail(e, kiv::StrFormat("kind %u unknown", static_cast<unsigned>(el.kind)));
    }
    if (!PlainName(el.name, false)) return Fail(e, "its name is no plain name");
    if (IsHubKind(el.kind)) {
      const int most = el.kind == ElementKind::kRootHub ? kMaxRootPorts : kMaxPorts;
      if (el.ports < 1 || el.ports > most) return Fail(e, kiv::StrFormat("%u ports outside 1..%d", el.ports, most));
    }
    if (el.kind == ElementKind::kRootHub && el.ssOffset > kMaxSsOffset) {
      return Fail(e, kiv::StrFormat("SuperSpeed offset %u over %d", el.ssOffset, kMaxSsOffset));
    }
    // Ports count from 1: under a hub with 4 ports, 1 to 4 pass, 0 and 5 fail. Refers runs first
    // so that el.parent can index the array.
    if (el.parent != -1) {
      if (!Refers(el.parent, ElementKind::kNone) || el.parent == e) {
        return Fail(e, kiv::StrFormat("parent %d is no hub element", el.parent));
      }
      const Element& parent = m_h.elements[el.parent];
      if (el.port < 1 || el.port > parent.ports) {
        return Fail(e, kiv::StrFormat("port %u outside 1..%u of its parent", el.port, parent.ports));
      }
    }
    switch (el.kind) {
      case ElementKind::kChip:
        return Chip(e, el.chip);
      case ElementKind::kPd:
        return Pd(e, el.pd);
      case ElementKind::kBillboard:
        if (!Refers(el.billboard.pd, ElementKind::kPd)) {
          return Fail(e, kiv::StrFormat("PD controller %d is no PD element", el.billboard.pd));
        }
        // Either kind will do, hence two calls; -1, for nothing followed, already passes the
        // first.
        if (!Refers(el.billboard.follows, ElementKind::kChip) && !Refers(el.billboard.follows, ElementKind::kPd)) {
          return Fail(e, kiv::StrFormat("followed element %d is no chip or PD element", el.billboard.follows));
        }
        return true;
      case ElementKind::kDisk:
        if (el.disk.sectors > kMaxDiskSectors) {
          return Fail(e, kiv::StrFormat("%llu sectors over %llu", static_cast<unsigned long long>(el.disk.sectors),
                                        static_cast<unsigned long long>(kMaxDiskSectors)));
        }
        if (!Refers(el.disk.muxPd, ElementKind::kPd)) {
          return Fail(e, kiv::StrFormat("mux PD controller %d is no PD element", el.disk.muxPd));
        }
        // muxPhy is an index, so it must stay below the word count, while muxValueCount is a count
        // and may equal the array's size. Both are checked even when muxPd is -1.
        if (el.disk.muxPhy >= kPdPhyWords || el.disk.muxValueCount > std::size(el.disk.muxValues)) {
          return Fail(e, kiv::StrFormat("mux route PHY 0x%X with %u values", el.disk.muxPhy, el.disk.muxValueCount));
        }
        return true;
      default:
        return true;
    }
  }

  bool Chip(int e, const ChipState& c) {
    // The range test also protects the bitset, whose test() throws std::out_of_range for a
    // position it does not have.
    if (c.chipSlot < 0 || c.chipSlot >= kMaxChips) {
      return Fail(e, kiv::StrFormat("chip slot %d outside 0..%d", c.chipSlot, kMaxChips - 1));
    }
    if (m_chipSlots.test(static_cast<std::size_t>(c.chipSlot))) {
      return Fail(e, kiv::StrFormat("chip slot %d is another chip's too", c.chipSlot));
    }
    // Claims the slot for the elements still to come: if elements 2 and 5 both give slot 3,
    // element 2 passes and element 5 is reported.
    m_chipSlots.set(static_cast<std::size_t>(c.chipSlot));
    if (c.run > CodeKind::kFlash) return Fail(e, kiv::StrFormat("code kind %u unknown", static_cast<unsigned>(c.run)));
    if (c.layout > FlashLayout::kDual) {
      return Fail(e, kiv::StrFormat("flash layout %u unknown", static_cast<unsigned>(c.layout)));
    }
    // Only pendingBank may also be -1; the other two must name a bank.
    if (c.curBank > 1 || c.bootBank > 1 || c.pendingBank < -1 || c.pendingBank > 1) {
      return Fail(e, kiv::StrFormat("banks %u/%u/%d outside 0..1", c.curBank, c.bootBank, c.pendingBank));
    }
    if (c.family > ChipFamily::kVelmar || c.model > VelmarModel::kD) {
      return Fail(e, kiv::StrFormat("chip family %u model %u unknown", static_cast<unsigned>(c.family),
                                    static_cast<unsigned>(c.model)));
    }
    return true;
  }

  bool Pd(int e, const PdState& p) {
    if (p.pdSlot < 0 || p.pdSlot >= kMaxPds) {
      return Fail(e, kiv::StrFormat("PD slot %d outside 0..%d", p.pdSlot, kMaxPds - 1));
    }
    if (m_pdSlots.test(static_cast<std::size_t>(p.pdSlot))) {
      return Fail(e, kiv::StrFormat("PD slot %d is another PD controller's too", p.pdSlot));
    }
    // PD slots have a set of their own, so a chip and a PD controller may both have slot 0.
    m_pdSlots.set(static_cast<std::size_t>(p.pdSlot));
    if (!Refers(p.hostChip, ElementKind::kChip)) return Fail(e, kiv::StrFormat("host chip %d is no chip", p.hostChip));
    if (p.run > CodeKind::kFlash) return Fail(e, kiv::StrFormat("code kind %u unknown", static_cast<unsigned>(p.run)));
    if (p.area > 1) return Fail(e, kiv::StrFormat("code area %u outside 0..1", p.area));
    if (p.efuseSize > kPdEfuseBytes) {
      return Fail(e, kiv::StrFormat("efuse of %u bytes over %u", static_cast<unsigned>(p.efuseSize), kPdEfuseBytes));
    }
    if (static_cast<std::uint8_t>(p.family) > kLastPdFamily) {
      return Fail(e, kiv::StrFormat("PD family %u unknown", static_cast<unsigned>(p.family)));
    }
    return true;
  }

  // Nodes have no used flag: every entry below nodeCount is checked and those beyond it are
  // ignored. With 5 nodes a parent may be -1 to 4, and may come later in the table than its child.
  void NodeAt(int i) {
    const Node& n = m_h.nodes[i];
    if (n.element < 0 || n.element >= kMaxElements) {
      m_what = kiv::StrFormat("node %d: element %d outside 0..%d", i, n.element, kMaxElements - 1);
    } else if (n.parentNode < -1 || n.parentNode >= m_h.nodeCount) {
      m_what = kiv::StrFormat("node %d: parent node %d outside -1..%d", i, n.parentNode, m_h.nodeCount - 1);
    } else if (n.role > NodeRole::kDiskDrive) {
      m_what = kiv::StrFormat("node %d: role %u unknown", i, static_cast<unsigned>(n.role));
    }
  }

  void FaultAt(int i) {
    const Fault& f = m_h.faults[i];
    if (f.used == 0) return;
    // The operation name need not be a plain name, only end within its field so that it can be
    // read as a string.
    if (std::memchr(f.op, '\0', kNameLen) == nullptr) {
      m_what = kiv::StrFormat("fault %d: its operation name is not terminated", i);
    } else if (f.element != -1 && (f.element < 0 || f.element >= kMaxElements)) {
      m_what = kiv::StrFormat("fault %d: element %d outside 0..%d", i, f.element, kMaxElements - 1);
    }
  }

  void FixtureAt(int i) {
    const FixtureState& f = m_h.fixtures[i];
    if (f.used == 0) return;
    // Only the range is checked, not the kind: cc_detect.cpp matches this same field against a PD
    // controller's element.
    if (f.dutChip != -1 && (f.dutChip < 0 || f.dutChip >= kMaxElements)) {
      m_what = kiv::StrFormat("fixture %d: DUT element %d outside 0..%d", i, f.dutChip, kMaxElements - 1);
    } else if (f.readyMode > kLastReadyMode) {
      m_what = kiv::StrFormat("fixture %d: ready mode %u unknown", i, f.readyMode);
    } else if (f.powerMode > kLastPowerMode) {
      m_what = kiv::StrFormat("fixture %d: power mode %u unknown", i, f.powerMode);
    } else if (f.swapNew > 1) {
      m_what = kiv::StrFormat("fixture %d: swap %u unknown", i, f.swapNew);
    }
  }

  const Header& m_h;
  std::string m_what;
  // Slots claimed by the elements visited so far in this run.
  std::bitset<kMaxChips> m_chipSlots;
  std::bitset<kMaxPds> m_pdSlots;
};

}  // namespace

std::string CheckBenchFile(const Header& header) { return Checker(header).Run(); }

}  // namespace kivbench
