#include "app/hub_allocation.h"

#include <algorithm>

#include "programming/zelthread.h"
#include "views/slot_pane.h"

namespace kiv::alloc {

namespace {

constexpr int kMaxSlots = 8;

bool Listed(const std::vector<HubDev>& hubs, DWORD devInst) {
  return std::any_of(hubs.begin(), hubs.end(), [devInst](const HubDev& h) { return h.devInst == devInst; });
}

// The slot's hub has left the list: the slot is free again, unless a flow is
// resetting that hub and it is only off the bus for a moment, or a test is
// working on the record (the slot's test reads it once it has begun).
void ReleaseIfGone(const std::vector<HubDev>& hubs, const Slot& slot) {
  CZelThread& t = *slot.thread;
  if (t.m_HubDev.devInst == 0 || Listed(hubs, t.m_HubDev.devInst) || t.m_bResetting != 0 || t.m_bTesting != 0) return;
  slot.pane->ClearHubInserted();
  t.m_HubDev.Reset();
}

bool Placed(std::span<const Slot> slots, DWORD devInst) {
  return std::any_of(slots.begin(), slots.end(), [devInst](const Slot& s) {
    return s.thread->m_HubDev.devInst == devInst && s.pane->GetHubInserted();
  });
}

// Gives the slot its hub; false when the slot holds another one that is not
// being reset (a hub that turns up while the slot's own one resets takes its
// place).
bool Give(const Slot& slot, const HubDev& hub) {
  if (slot.pane->GetHubInserted() && slot.thread->m_bResetting == 0) return false;
  slot.thread->m_HubDev = hub;
  slot.pane->SetHubInserted();
  return true;
}

}  // namespace

int ClampViewNum(int viewNum) { return std::clamp(viewNum, 1, kMaxSlots); }

LayoutCheck CheckLayout(const std::vector<HubDev>& hubs, int viewNum) {
  LayoutCheck check;
  if (ClampViewNum(viewNum) == 1) {
    if (hubs.size() > 2) {
      check.layout = Layout::kTooManyHubs;
    } else if (hubs.size() == 2 && hubs[0].addr != hubs[1].addr) {
      check.layout = Layout::kTwoHubsOneView;
    } else {
      check.singleView = true;
    }
    return check;
  }
  const unsigned views = static_cast<unsigned>(ClampViewNum(viewNum));
  for (const HubDev& hub : hubs) {
    if (hub.bU3 != 0) continue;
    if (hub.sharedPortIndex > kMaxSlots) {
      check.layout = Layout::kPortAboveEight;
    } else if (static_cast<unsigned>(hub.sharedPortIndex) > views) {
      check.layout = Layout::kPortAboveViewCount;
    } else {
      continue;
    }
    check.port = hub.sharedPortIndex;
    return check;
  }
  return check;
}

AssignOutcome AllocHubByPort(const std::vector<HubDev>& hubs, int viewNum, int hubsInGroup, std::span<const Slot> slots) {
  const size_t views = std::min(static_cast<size_t>(ClampViewNum(viewNum)), slots.size());
  const std::span<const Slot> used = slots.first(views);
  for (const Slot& slot : used) ReleaseIfGone(hubs, slot);

  AssignOutcome outcome;
  for (const HubDev& hub : hubs) {
    if (Placed(used, hub.devInst)) continue;
    if (hub.bU3 != 0) continue;
    if (CountHubInGroup(hub) < hubsInGroup) continue;
    // A port the check let through but that names no slot (0, or one the
    // list grew past) has no slot to go to.
    const int k = hub.sharedPortIndex - 1;
    if (k < 0 || static_cast<size_t>(k) >= used.size()) continue;
    if (!Give(used[static_cast<size_t>(k)], hub)) {
      outcome.conflict = true;
      outcome.conflictPort = hub.sharedPortIndex;
      return outcome;
    }
  }
  return outcome;
}

AssignOutcome AllocHubSingleView(const std::vector<HubDev>& hubs, const Slot& slot) {
  ReleaseIfGone(hubs, slot);
  AssignOutcome outcome;
  if (hubs.empty() || hubs.size() > 2) return outcome;
  const std::span<const Slot> one(&slot, 1);
  for (const HubDev& hub : hubs) {
    if (Placed(one, hub.devInst) || hub.bU3 != 0) continue;
    if (!Give(slot, hub)) {
      outcome.conflict = true;
      return outcome;
    }
  }
  return outcome;
}

}  // namespace kiv::alloc
