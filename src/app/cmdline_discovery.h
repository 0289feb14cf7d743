#pragma once
// What the command line's discovery passes saw, and the hubs they lost on
// the way. A run chooses its hub by position ("the first hub", "level 1"):
// a maker hub that one pass saw and the last one no longer lists moves
// another hub into that position, so acting on the last tree could program
// the wrong one. Pure: the passes and the holds come in, the bench or the
// machine stays out.
#include <vector>

#include "access/devfindusbhub.h"
#include "platform/location_lock.h"
#include "platform/types.h"

namespace kiv::cmdline {

struct DiscoveryPass {
  std::vector<DWORD> listed;  // the device tree's hub interfaces the pass began with
  std::vector<HubDev> hubs;   // the maker hubs it found, as a tree
};

// The hubs an earlier pass saw (in the device tree or among the maker hubs)
// that the last pass lost, in devInst order. Not lost: a hub the last tree
// holds; a maker hub whose place (parent and port) another hub holds now (the
// same chip back in its other code); a hub the device tree still lists (no
// maker hub, or one the last pass reports as unreadable itself). Nor is a
// loss that another actor explains, held being the locations other actors
// held while the passes ran: a maker hub at or below a held location, or a
// hub only the device tree saw (its place unknown) while a held location's
// hub did not stay the same through the passes, or while a maker hub came
// that was not there beside it (a chip that another actor reset between its
// codes comes back as another instance).
std::vector<DWORD> LostHubs(const std::vector<DiscoveryPass>& passes, const std::vector<kiv::HubLocation>& held);

// Whether another actor explains why the last pass could not read a maker
// hub that the device tree lists: the hub, or a hub above it, may be the one
// at a location held while the passes ran, whose actor resets it. lineage is
// the unread hub and its parents in the device tree up to the root hub; tree
// the last pass's hubs. A held location explains it when its parent is the
// parent of a hub of the lineage and the tree has no other hub there.
bool UnreadHubExplained(const std::vector<DWORD>& lineage, const std::vector<HubDev>& tree,
                        const std::vector<kiv::HubLocation>& held);

}  // namespace kiv::cmdline
