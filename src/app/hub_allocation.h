#pragma once
// The coordinator's hub allocation: which slot tests which hub. A hub goes to
// the slot of the PC port it is plugged into (its shared port number), or,
// with one view, to slot 0. Every pass works on one copy of the hub list, so
// the check and the assignment see the same hubs, and never addresses a slot
// outside the views.
//
// Callers hold kiv::AllocRightViewLock() for AllocHubByPort and
// AllocHubSingleView: the slots read their mark and their record under it.
#include <span>
#include <vector>

#include "access/devfindusbhub.h"

class CRightView;
class CZelThread;

namespace kiv::alloc {

// The hub layouts the allocation refuses.
enum class Layout {
  kGood,
  kTooManyHubs,         // one view, more than two entries
  kTwoHubsOneView,      // one view, two entries of different hubs
  kPortAboveEight,      // a hub on a PC port above 8
  kPortAboveViewCount,  // a hub on a PC port above "View Num"
};

struct LayoutCheck {
  Layout layout = Layout::kGood;
  int port = 0;             // the port that broke the rule (the two port layouts)
  bool singleView = false;  // a good pass of the one-view allocation
};

// "View Num" as it sizes the allocation: 1 to 8.
int ClampViewNum(int viewNum);

// The check of one pass over the list (top-level hubs, both speed halves).
LayoutCheck CheckLayout(const std::vector<HubDev>& hubs, int viewNum);

// One slot as the allocation sees it: its thread's record and its pane's mark.
struct Slot {
  CZelThread* thread = nullptr;
  CRightView* pane = nullptr;
  // How long its hub must be missing from complete passes before it counts
  // as removed: "Wait Hub Remove Time" for a programming slot, so that no
  // hub is tested twice for a moment off the list; 0 for an FT slot, whose
  // hub leaves the bus at each power reset of a round.
  DWORD removalMs = 0;
};

// The pass the hub list comes from.
struct PassInfo {
  // CDevFind::PassComplete of a pass that ran for this list; false when the
  // list is an older pass's (no pass ran). Only a complete pass tells that a
  // hub it does not list is gone.
  bool complete = false;
  DWORD tick = 0;  // the platform clock at the pass
};

// The port a hub turned up on while its slot already holds another; 0 when
// the pass ended without such a conflict.
struct AssignOutcome {
  int conflictPort = 0;
  bool conflict = false;
};

// Frees the slots whose hub has left, then gives each new USB 2 half whose
// cascade is complete ("Hub Number In Group") the slot of its port. Slots:
// the first viewNum of them are used.
//
// A slot's hub has left once complete passes have missed it for the slot's
// removalMs; a pass that is not complete tells nothing of any hub, and a hub
// being reset or under test keeps its slot. Another hub that a complete pass
// finds on the port of a slot whose hub it misses takes its place: a port
// holds one hub (the slot itself tells whether the newcomer is the hub it
// tested, back as another device instance).
AssignOutcome AllocHubByPort(const std::vector<HubDev>& hubs, const PassInfo& pass, int viewNum, int hubsInGroup,
                             std::span<const Slot> slots);

// One view: slot 0 takes the USB 2 half of the one hub listed.
AssignOutcome AllocHubSingleView(const std::vector<HubDev>& hubs, const PassInfo& pass, const Slot& slot);

}  // namespace kiv::alloc
