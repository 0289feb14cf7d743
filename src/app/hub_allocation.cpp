#include "app/hub_allocation.h"

#include <algorithm>
#include <cstdint>

#include "programming/zelthread.h"
#include "views/slot_pane.h"

namespace kiv::alloc {

namespace {

constexpr int kMaxSlots = 8;

bool Listed(const std::vector<HubDev>& hubs, DWORD devInst) {
  return std::any_of(hubs.begin(), hubs.end(), [devInst](const HubDev& h) { return h.devInst == devInst; });
}

void Release(const Slot& slot) {
  slot.pane->ClearHubInserted();
  slot.thread->m_HubDev.Reset();
  slot.thread->m_hubMissingSince.reset();
  slot.thread->m_hubPulledAt.reset();
}

// The slot's hub has left: the slot is free again. Not while a flow resets
// that hub and it is only off the bus for a moment, nor while a test works on
// the record (the slot's test reads it once it has begun); and only once
// complete passes have missed it for the slot's removal time, unless its test
// saw it pulled out: then at the first complete pass after that.
void ReleaseIfGone(const std::vector<HubDev>& hubs, const PassInfo& pass, const Slot& slot) {
  CZelThread& t = *slot.thread;
  if (t.m_HubDev.devInst == 0) return;
  if (t.m_bResetting != 0 || t.m_bTesting != 0) {
    t.m_hubMissingSince.reset();
    return;
  }
  if (t.m_hubPulledAt) {
    // No pass runs during a test: one that ended later looked at the bus
    // after the hub was seen gone. What it lists on the port came since.
    if (pass.complete && static_cast<std::int32_t>(pass.tick - *t.m_hubPulledAt) > 0) Release(slot);
    return;
  }
  if (Listed(hubs, t.m_HubDev.devInst)) {
    t.m_hubMissingSince.reset();
    return;
  }
  if (!pass.complete) return;
  if (!t.m_hubMissingSince) t.m_hubMissingSince = pass.tick;
  if (pass.tick - *t.m_hubMissingSince >= slot.removalMs) Release(slot);
}

bool Placed(std::span<const Slot> slots, DWORD devInst) {
  return std::any_of(slots.begin(), slots.end(), [devInst](const Slot& s) {
    return s.thread->m_HubDev.devInst == devInst && s.pane->GetHubInserted();
  });
}

enum class GiveEnd { kGiven, kLeft, kConflict };

// Gives the slot its hub. A slot that holds another hub takes the new one in
// its place while a flow resets its own, or when this complete pass missed
// its own and no test works on it. While the pass cannot tell, or while a
// test still works on the hub that left (the next hub went into the port
// before that test ended), the new hub waits for a later pass. Only two hubs
// both on the bus share a port number.
GiveEnd Give(const std::vector<HubDev>& hubs, const PassInfo& pass, const Slot& slot, const HubDev& hub) {
  CZelThread& t = *slot.thread;
  if (slot.pane->GetHubInserted() && t.m_bResetting == 0) {
    const bool missing = !Listed(hubs, t.m_HubDev.devInst);
    if (!missing) return GiveEnd::kConflict;
    if (!pass.complete || t.m_bTesting != 0) return GiveEnd::kLeft;
  }
  t.m_HubDev = hub;
  t.m_hubMissingSince.reset();
  slot.pane->SetHubInserted();
  return GiveEnd::kGiven;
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

AssignOutcome AllocHubByPort(const std::vector<HubDev>& hubs, const PassInfo& pass, int viewNum, int hubsInGroup,
                             std::span<const Slot> slots) {
  const size_t views = std::min(static_cast<size_t>(ClampViewNum(viewNum)), slots.size());
  const std::span<const Slot> used = slots.first(views);
  for (const Slot& slot : used) ReleaseIfGone(hubs, pass, slot);

  AssignOutcome outcome;
  for (const HubDev& hub : hubs) {
    if (Placed(used, hub.devInst)) continue;
    if (hub.bU3 != 0) continue;
    if (CountHubInGroup(hub) < hubsInGroup) continue;
    // A port the check let through but that names no slot (0, or one the
    // list grew past) has no slot to go to.
    const int k = hub.sharedPortIndex - 1;
    if (k < 0 || static_cast<size_t>(k) >= used.size()) continue;
    if (Give(hubs, pass, used[static_cast<size_t>(k)], hub) == GiveEnd::kConflict) {
      outcome.conflict = true;
      outcome.conflictPort = hub.sharedPortIndex;
      return outcome;
    }
  }
  return outcome;
}

AssignOutcome AllocHubSingleView(const std::vector<HubDev>& hubs, const PassInfo& pass, const Slot& slot) {
  ReleaseIfGone(hubs, pass, slot);
  AssignOutcome outcome;
  if (hubs.empty() || hubs.size() > 2) return outcome;
  const std::span<const Slot> one(&slot, 1);
  for (const HubDev& hub : hubs) {
    if (Placed(one, hub.devInst) || hub.bU3 != 0) continue;
    if (Give(hubs, pass, slot, hub) == GiveEnd::kConflict) {
      outcome.conflict = true;
      return outcome;
    }
  }
  return outcome;
}

}  // namespace kiv::alloc
