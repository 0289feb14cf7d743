// What a preset's elements say of each other: parents, ports, the PD of a
// billboard or mux reader, the fixture of a mux, and the bench's limits.
#include "model/preset_loader.h"

#include <tuple>

namespace kivbench::preset_load {

// Gives an index into m_preset->elements, or -1 for an unknown name, which callers must test
// before indexing.
int Loader::Lookup(const std::string& name) const {
  auto it = m_names.find(name);
  return it == m_names.end() ? -1 : it->second;
}

// References by name, ports, and that every chain of parents ends at a root hub.
bool Loader::Resolve() {
  // Needs all elements loaded, with m_pending running parallel to them, so names may point forward
  // as well as back. The first pass turns names into indices; checks that depend on the references
  // of two elements wait for the loops after it.
  auto& elements = m_preset->elements;
  std::map<std::tuple<int, int, int>, int> taken;  // (parent, port, 0 USB 2 / 1 USB 3 side) -> element
  // Shared ports are checked once every reference is known: a reader
  // behind a PD's mux may share its port with the billboard of that PD.
  struct Shared {
    int first, second, line, port;
  };
  std::vector<Shared> shared;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    Element& e = elements[i].element;
    const Pending& p = m_pending[i];
    if (!p.parent.empty()) {
      const int parent = Lookup(p.parent);
      if (parent < 0) return Fail(p.parentLine, kiv::StrFormat("%s: parent \"%s\" is no element", e.name, p.parent.c_str()));
      const Element& pe = elements[static_cast<std::size_t>(parent)].element;
      if (pe.kind != ElementKind::kRootHub && pe.kind != ElementKind::kChip && pe.kind != ElementKind::kHub) {
        return Fail(p.parentLine, kiv::StrFormat("%s: parent \"%s\" is no root_hub, chip or hub", e.name, pe.name));
      }
      if (parent == static_cast<int>(i)) return Fail(p.parentLine, kiv::StrFormat("%s: its own parent", e.name));
      if (e.port < 1 || e.port > pe.ports) {
        return Fail(p.parentLine, kiv::StrFormat("%s: port %d out of range 1..%d of \"%s\"", e.name, e.port,
                                                 pe.ports, pe.name));
      }
      // A port of a chip with a USB 3 half carries two buses: a SuperSpeed
      // device and a slower one may share it.
      int sides = 3;
      const bool leaf = e.kind == ElementKind::kDevice || e.kind == ElementKind::kDisk ||
                        e.kind == ElementKind::kBillboard;
      // sides is a bit mask, 1 for the USB 2 side and 2 for the USB 3 side. It stays 3, the whole
      // port, for chips and hubs and for anything whose parent is not a chip with a USB 3 half. A
      // SuperSpeed disk takes 2 and a high-speed device 1, so both fit on one port.
      if (leaf && pe.kind == ElementKind::kChip && pe.chip.hasU3) {
        sides = e.speed == UsbSpeed::kSuper || e.speed == UsbSpeed::kSuperPlus ? 2 : 1;
      }
      // Unplugged elements claim no port, so several may be set up for the same one.
      for (int side = 0; side < 2 && e.plugged; ++side) {
        if ((sides & (1 << side)) == 0) continue;
        // insert leaves an earlier claim in place and returns it, so at->second is the element
        // that came first. The clash is only noted, as follows or muxPd of either element may not
        // be resolved yet.
        const auto [at, fresh] = taken.insert({{parent, e.port, side}, static_cast<int>(i)});
        if (!fresh) shared.push_back({at->second, static_cast<int>(i), p.parentLine, e.port});
      }
      e.parent = static_cast<std::int16_t>(parent);
    }
    if (!p.chip.empty()) {
      const int chip = Lookup(p.chip);
      if (chip < 0 || elements[static_cast<std::size_t>(chip)].element.kind != ElementKind::kChip) {
        return Fail(elements[i].line, kiv::StrFormat("%s: chip \"%s\" is no chip", e.name, p.chip.c_str()));
      }
      // Looking back is enough: elements before i have their hostChip set, and a later one is
      // compared with this one in its turn. The same slave on two different chips is allowed.
      for (std::size_t j = 0; j < i; ++j) {
        const Element& o = elements[j].element;
        if (o.kind == ElementKind::kPd && o.pd.hostChip == chip && o.pd.slave == e.pd.slave) {
          return Fail(elements[i].line, kiv::StrFormat("%s: slave 0x%02X on \"%s\" is already taken by \"%s\"",
                                                       e.name, e.pd.slave, p.chip.c_str(), o.name));
        }
      }
      e.pd.hostChip = static_cast<std::int16_t>(chip);
    }
    if (!p.pd.empty()) {
      const int pd = Lookup(p.pd);
      if (pd < 0 || elements[static_cast<std::size_t>(pd)].element.kind != ElementKind::kPd) {
        return Fail(elements[i].line, kiv::StrFormat("%s: pd \"%s\" is no PD controller", e.name, p.pd.c_str()));
      }
      e.billboard.pd = static_cast<std::int16_t>(pd);
      // The billboard takes over the PD's ids, replacing what it held. This works for a PD defined
      // later too, as nothing in this pass changes a PD's ids.
      e.vid = elements[static_cast<std::size_t>(pd)].element.pd.vid;
      e.pid = elements[static_cast<std::size_t>(pd)].element.pd.pid;
    }
    if (!p.follows.empty()) {
      const int chip = Lookup(p.follows);
      const ElementKind kind = chip < 0 ? ElementKind::kNone : elements[static_cast<std::size_t>(chip)].element.kind;
      if (kind != ElementKind::kChip && kind != ElementKind::kPd) {
        return Fail(elements[i].line, kiv::StrFormat("%s: follows \"%s\", which is no chip or PD controller",
                                                     e.name, p.follows.c_str()));
      }
      e.billboard.follows = static_cast<std::int16_t>(chip);
    }
    if (!p.muxPd.empty()) {
      const int pd = Lookup(p.muxPd);
      const Element* pdEl = pd < 0 ? nullptr : &elements[static_cast<std::size_t>(pd)].element;
      // A PD without a family is refused here, though the pd and follows references accept one.
      if (pdEl == nullptr || pdEl->kind != ElementKind::kPd || pdEl->pd.family == PdFamily::kNone) {
        return Fail(p.muxPdLine, kiv::StrFormat("%s: pd_mux pd \"%s\" is no PD controller with a family", e.name,
                                                p.muxPd.c_str()));
      }
      e.disk.muxPd = static_cast<std::int16_t>(pd);
    }
  }
  for (const Shared& sh : shared) {
    const Element& a = elements[static_cast<std::size_t>(sh.first)].element;
    const Element& b = elements[static_cast<std::size_t>(sh.second)].element;
    // Which of the two came first depends on the preset, so the pair is tried both ways.
    if (!ReaderAndItsBillboard(a, b) && !ReaderAndItsBillboard(b, a)) {
      return Fail(sh.line, kiv::StrFormat("%s: port %d of \"%s\" is already taken", b.name, sh.port,
                                          elements[static_cast<std::size_t>(b.parent)].element.name));
    }
  }
  // Needs its own loop: a disk can precede its PD, whose hostChip is then not yet resolved when
  // the first pass handles the disk.
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Element& e = elements[i].element;
    if (e.kind != ElementKind::kDisk || e.disk.muxPd < 0) continue;
    const int host = elements[static_cast<std::size_t>(e.disk.muxPd)].element.pd.hostChip;
    if (e.parent != host) {
      return Fail(m_pending[i].muxPdLine,
                  kiv::StrFormat("%s: a reader behind the mux of \"%s\" sits on a port of its host chip \"%s\"",
                                 e.name, elements[static_cast<std::size_t>(e.disk.muxPd)].element.name,
                                 elements[static_cast<std::size_t>(host)].element.name));
    }
  }
  for (std::size_t i = 0; i < elements.size(); ++i) {
    int at = static_cast<int>(i);
    // A chain without a loop visits each element at most once, so it reaches a negative parent
    // within elements.size() steps. In a preset of two hubs naming each other, three steps still
    // end on an index, which proves the loop.
    for (std::size_t steps = 0; at >= 0 && steps <= elements.size(); ++steps) {
      at = elements[static_cast<std::size_t>(at)].element.parent;
    }
    if (at >= 0) return Fail(elements[i].line, kiv::StrFormat("%s: its parents form a loop", elements[i].element.name));
  }
  return true;
}

// Matches on follows, not on the billboard's pd. Requiring muxPd >= 0 keeps plain disks, which
// hold -1, from passing as mux readers.
bool Loader::ReaderAndItsBillboard(const Element& reader, const Element& billboard) {
  return reader.kind == ElementKind::kDisk && reader.disk.muxPd >= 0 && billboard.kind == ElementKind::kBillboard &&
         billboard.billboard.follows == reader.disk.muxPd;
}

// A mux reader needs the fixture whose registers select it.
bool Loader::CheckMuxes() {
  // 0 means no mux, and fixtures have COM numbers from 1. Fixtures must be loaded before this
  // runs.
  for (const PresetElement& pe : m_preset->elements) {
    if (pe.element.kind != ElementKind::kDisk || pe.element.disk.muxCom == 0) continue;
    bool found = false;
    for (const FixtureState& fx : m_preset->fixtures) found = found || fx.comPort == pe.element.disk.muxCom;
    if (!found) {
      return Fail(pe.line, kiv::StrFormat("%s: mux COM%u has no [[fixture]]", pe.element.name,
                                          static_cast<unsigned>(pe.element.disk.muxCom)));
    }
  }
  return true;
}

bool Loader::CheckLimits() {
  int chips = 0, pds = 0, nodes = 0;
  for (const PresetElement& pe : m_preset->elements) {
    switch (pe.element.kind) {
      case ElementKind::kChip:
        ++chips;
        nodes += pe.element.chip.hasU3 ? 2 : 1;
        break;
      case ElementKind::kPd:
        ++pds;
        break;
      case ElementKind::kDisk:
        nodes += 2;
        break;
      default:
        nodes += 1;
        break;
    }
  }
  const int elements = static_cast<int>(m_preset->elements.size());
  if (elements > kMaxElements) return Fail(1, kiv::StrFormat("%d elements, at most %d", elements, kMaxElements));
  if (chips > kMaxChips) return Fail(1, kiv::StrFormat("%d chips, at most %d", chips, kMaxChips));
  if (pds > kMaxPds) return Fail(1, kiv::StrFormat("%d PD controllers, at most %d", pds, kMaxPds));
  if (nodes > kMaxNodes) return Fail(1, kiv::StrFormat("%d device nodes, at most %d", nodes, kMaxNodes));
  if (m_preset->faults.size() > static_cast<std::size_t>(kMaxFaults)) {
    return Fail(1, kiv::StrFormat("%zu faults, at most %d", m_preset->faults.size(), kMaxFaults));
  }
  if (m_preset->fixtures.size() > static_cast<std::size_t>(kMaxFixtures)) {
    return Fail(1, kiv::StrFormat("%zu fixtures, at most %d", m_preset->fixtures.size(), kMaxFixtures));
  }
  return true;
}

}  // namespace kivbench::preset_load
