#include "app/cmdline_discovery.h"

#include <algorithm>
#include <map>
#include <set>

#include "app/cmdline.h"

namespace kiv::cmdline {
namespace {

// Each maker hub of a pass and its place.
using Places = std::map<DWORD, kiv::HubLocation>;

void AddPlaces(const std::vector<HubDev>& hubs, Places* places) {
  for (const HubDev& hub : hubs) {
    (*places)[hub.devInst] = {hub.pntDevInst, hub.portIndex};
    AddPlaces(hub.childHubDevs, places);
  }
}

// The hub at the place; 0 when none is.
DWORD HubAt(const Places& places, const kiv::HubLocation& where) {
  for (const auto& [devInst, place] : places) {
    if (place == where) return devInst;
  }
  return 0;
}

bool Lists(const std::vector<DWORD>& list, DWORD devInst) {
  return std::find(list.begin(), list.end(), devInst) != list.end();
}

}  // namespace

std::vector<DWORD> LostHubs(const std::vector<DiscoveryPass>& passes, const std::vector<kiv::HubLocation>& held) {
  if (passes.size() < 2) return {};
  const std::size_t last = passes.size() - 1;
  std::vector<Places> places(passes.size());
  for (std::size_t i = 0; i < passes.size(); ++i) AddPlaces(passes[i].hubs, &places[i]);
  const Places& now = places[last];
  // Where the earlier passes found each maker hub, the latest place kept.
  Places before;
  std::set<DWORD> seen;
  for (std::size_t i = 0; i < last; ++i) {
    for (const auto& [devInst, place] : places[i]) {
      before[devInst] = place;
      seen.insert(devInst);
    }
    seen.insert(passes[i].listed.begin(), passes[i].listed.end());
  }

  // A held place, or a hub above it at one: its actor may reset that hub.
  const auto heldAtOrAbove = [&](kiv::HubLocation where) {
    for (int up = 0; up <= kMaxSelectDepth; ++up) {
      if (std::find(held.begin(), held.end(), where) != held.end()) return true;
      const Places& of = before.count(where.parent) != 0 ? before : now;
      const auto above = of.find(where.parent);
      if (above == of.end()) return false;  // the root hub's port
      where = above->second;
    }
    return false;
  };
  // A place whose hub was not one and the same in every pass.
  const auto changed = [&](const kiv::HubLocation& where) {
    const DWORD end = HubAt(now, where);
    return end == 0 || std::any_of(places.begin(), places.end(),
                                   [&](const Places& p) { return HubAt(p, where) != end; });
  };
  const bool heldPlaceChanged = std::any_of(held.begin(), held.end(), changed);
  // A maker hub of the last tree that a pass listing devInst did not list.
  const auto cameInstead = [&](DWORD devInst) {
    for (std::size_t i = 0; i < last; ++i) {
      if (!Lists(passes[i].listed, devInst)) continue;
      for (const auto& [other, place] : now) {
        if (!Lists(passes[i].listed, other)) return true;
      }
    }
    return false;
  };

  std::vector<DWORD> lost;
  for (const DWORD devInst : seen) {
    if (now.count(devInst) != 0) continue;
    const auto place = before.find(devInst);
    if (place != before.end()) {
      if (HubAt(now, place->second) == 0 && !heldAtOrAbove(place->second)) lost.push_back(devInst);
      continue;
    }
    if (Lists(passes[last].listed, devInst) || heldPlaceChanged || cameInstead(devInst)) continue;
    lost.push_back(devInst);
  }
  return lost;
}

bool UnreadHubExplained(const std::vector<DWORD>& lineage, const std::vector<HubDev>& tree,
                        const std::vector<kiv::HubLocation>& held) {
  Places now;
  AddPlaces(tree, &now);
  for (std::size_t i = 0; i + 1 < lineage.size(); ++i) {
    for (const kiv::HubLocation& where : held) {
      if (where.parent != lineage[i + 1]) continue;
      const DWORD there = HubAt(now, where);
      if (there == 0 || there == lineage[i]) return true;
    }
  }
  return false;
}

}  // namespace kiv::cmdline
