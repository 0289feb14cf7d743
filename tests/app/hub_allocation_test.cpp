// The hub allocation over hand-made hub lists: the layouts it refuses, the
// slot of each port, releases, groups, conflicts and the reset window.
#include "app/hub_allocation.h"

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "programming/zelthread.h"
#include "views/slot_pane.h"

namespace {

using kiv::alloc::Layout;

// The USB 2 (or USB 3) half of a hub on a PC port.
HubDev PcHub(DWORD devInst, int port, bool u3 = false, int addr = -1) {
  HubDev h;
  h.devInst = devInst;
  h.sharedPortIndex = port;
  h.portIndex = port;
  h.bU3 = u3 ? TRUE : FALSE;
  h.addr = addr < 0 ? static_cast<int>(devInst & 0xFF) : addr;
  return h;
}

TEST(HubLayout, TheRefusedLayoutsAndThePortThatBrokeTheRule) {
  struct Case {
    std::string what;
    std::vector<HubDev> hubs;
    int viewNum;
    Layout layout;
    int port;
    bool single;
  };
  const std::vector<Case> cases = {
      {"one view, nothing", {}, 1, Layout::kGood, 0, true},
      {"one view, both halves of one hub", {PcHub(0x10, 3, false, 7), PcHub(0x11, 3, true, 7)}, 1, Layout::kGood, 0, true},
      {"one view, two hubs", {PcHub(0x10, 1, false, 7), PcHub(0x20, 2, false, 8)}, 1, Layout::kTwoHubsOneView, 0, false},
      {"one view, three entries", {PcHub(0x10, 1), PcHub(0x11, 1, true), PcHub(0x20, 2)}, 1, Layout::kTooManyHubs, 0, false},
      {"four views, port 5", {PcHub(0x10, 1), PcHub(0x20, 5)}, 4, Layout::kPortAboveViewCount, 5, false},
      {"eight views, port 9", {PcHub(0x10, 9)}, 8, Layout::kPortAboveEight, 9, false},
      {"a USB 3 half never breaks a rule", {PcHub(0x10, 9, true)}, 4, Layout::kGood, 0, false},
      {"the first breaking entry decides", {PcHub(0x10, 6), PcHub(0x20, 9)}, 4, Layout::kPortAboveViewCount, 6, false},
      // A "View Num" outside 1..8 is taken as its nearest bound.
      {"view num 0 is one view", {PcHub(0x10, 1, false, 7), PcHub(0x20, 2, false, 8)}, 0, Layout::kTwoHubsOneView, 0, false},
      {"view num 12 is eight", {PcHub(0x10, 9)}, 12, Layout::kPortAboveEight, 9, false},
      {"port 0 passes the check", {PcHub(0x10, 0)}, 4, Layout::kGood, 0, false},
  };
  for (const Case& c : cases) {
    const kiv::alloc::LayoutCheck check = kiv::alloc::CheckLayout(c.hubs, c.viewNum);
    EXPECT_EQ(check.layout, c.layout) << c.what;
    EXPECT_EQ(check.port, c.port) << c.what;
    EXPECT_EQ(check.singleView, c.single) << c.what;
  }
}

class Allocation : public ::testing::Test {
 protected:
  Allocation() {
    for (int i = 0; i < 8; ++i) m_slots[static_cast<size_t>(i)] = {&m_threads[static_cast<size_t>(i)], &m_panes[static_cast<size_t>(i)]};
  }

  // A complete pass, 150 ms after the one before.
  kiv::alloc::AssignOutcome Pass(const std::vector<HubDev>& hubs, int viewNum, int group = 1) {
    return PassOf(hubs, true, viewNum, group);
  }
  kiv::alloc::AssignOutcome PassOf(const std::vector<HubDev>& hubs, bool complete, int viewNum, int group = 1) {
    m_tick += 150;
    std::lock_guard<std::recursive_mutex> lock(kiv::AllocRightViewLock());
    return kiv::alloc::AllocHubByPort(hubs, {.complete = complete, .tick = m_tick}, viewNum, group, m_slots);
  }
  kiv::alloc::AssignOutcome SingleViewPass(const std::vector<HubDev>& hubs, bool complete = true) {
    m_tick += 150;
    std::lock_guard<std::recursive_mutex> lock(kiv::AllocRightViewLock());
    return kiv::alloc::AllocHubSingleView(hubs, {.complete = complete, .tick = m_tick}, m_slots[0]);
  }
  void RemovalTime(DWORD ms) {
    for (kiv::alloc::Slot& slot : m_slots) slot.removalMs = ms;
  }
  // The device instance each slot holds, 0 for none; a record without its
  // mark (or the other way round) fails the test.
  std::vector<DWORD> Held() {
    std::lock_guard<std::recursive_mutex> lock(kiv::AllocRightViewLock());
    std::vector<DWORD> held;
    for (size_t i = 0; i < 8; ++i) {
      EXPECT_EQ(m_threads[i].m_HubDev.devInst != 0, m_panes[i].GetHubInserted() != FALSE) << i;
      held.push_back(m_threads[i].m_HubDev.devInst);
    }
    return held;
  }

  std::array<CZelThread, 8> m_threads;
  std::array<CRightView, 8> m_panes{CRightView(0), CRightView(1), CRightView(2), CRightView(3),
                                    CRightView(4), CRightView(5), CRightView(6), CRightView(7)};
  std::array<kiv::alloc::Slot, 8> m_slots;
  // Near the wrap of the 32-bit clock, which the removal time must cross.
  DWORD m_tick = 0xFFFFFC00u;
};

TEST_F(Allocation, EachHubGoesToTheSlotOfItsPortAndLeavesItWhenUnplugged) {
  const std::vector<HubDev> two = {PcHub(0x10, 1), PcHub(0x11, 1, true), PcHub(0x30, 3)};
  EXPECT_FALSE(Pass(two, 4).conflict);
  EXPECT_EQ(Held(), (std::vector<DWORD>{0x10, 0, 0x30, 0, 0, 0, 0, 0}));
  // Again: the hubs stay where they are.
  EXPECT_FALSE(Pass(two, 4).conflict);
  EXPECT_EQ(Held(), (std::vector<DWORD>{0x10, 0, 0x30, 0, 0, 0, 0, 0}));
  // The hub on port 1 is pulled out.
  EXPECT_FALSE(Pass({PcHub(0x30, 3)}, 4).conflict);
  EXPECT_EQ(Held(), (std::vector<DWORD>{0, 0, 0x30, 0, 0, 0, 0, 0}));
  // Another chip on port 1 is new.
  EXPECT_FALSE(Pass({PcHub(0x40, 1), PcHub(0x30, 3)}, 4).conflict);
  EXPECT_EQ(Held(), (std::vector<DWORD>{0x40, 0, 0x30, 0, 0, 0, 0, 0}));
}

TEST_F(Allocation, AHubBeingResetKeepsItsSlotAndItsReturnTakesIt) {
  ASSERT_FALSE(Pass({PcHub(0x10, 2)}, 4).conflict);
  m_threads[1].m_bResetting = 1;
  EXPECT_FALSE(Pass({}, 4).conflict);  // off the bus while it resets
  EXPECT_EQ(Held()[1], 0x10u);
  // It comes back as a new device instance on the same port.
  EXPECT_FALSE(Pass({PcHub(0x11, 2)}, 4).conflict);
  EXPECT_EQ(Held()[1], 0x11u);
  m_threads[1].m_bResetting = 0;
  EXPECT_FALSE(Pass({PcHub(0x11, 2)}, 4).conflict);
  EXPECT_EQ(Held()[1], 0x11u);
}

// A pass that misses the hub of a slot under test (a scan cut short by a
// failed open) leaves the record the test works on; once the test is over,
// the hub's absence releases the slot.
TEST_F(Allocation, ATestingSlotKeepsItsRecordUntilItsTestEnds) {
  ASSERT_FALSE(Pass({PcHub(0x10, 2), PcHub(0x30, 3)}, 4).conflict);
  m_threads[1].m_bTesting = 1;
  EXPECT_FALSE(Pass({PcHub(0x30, 3)}, 4).conflict);
  EXPECT_EQ(Held(), (std::vector<DWORD>{0, 0x10, 0x30, 0, 0, 0, 0, 0}));
  EXPECT_EQ(m_threads[1].m_HubDev.portIndex, 2);
  m_threads[1].m_bTesting = 0;
  EXPECT_FALSE(Pass({PcHub(0x30, 3)}, 4).conflict);
  EXPECT_EQ(Held(), (std::vector<DWORD>{0, 0, 0x30, 0, 0, 0, 0, 0}));
}

// The next hub goes into the port while the slot still tests the one that
// was pulled: it waits for the test's end instead of stopping every slot
// with the port's box, and then takes the slot. One that turns up while the
// tested hub is still on the bus is a second hub on the port.
TEST_F(Allocation, TheNextHubOnTheSlotsPortWaitsForTheTestOfThePulledOne) {
  RemovalTime(1000);
  ASSERT_FALSE(Pass({PcHub(0x10, 2)}, 4).conflict);
  m_threads[1].m_bTesting = 1;
  EXPECT_FALSE(Pass({PcHub(0x20, 2)}, 4).conflict);
  EXPECT_EQ(Held()[1], 0x10u);
  m_threads[1].m_bTesting = 0;
  EXPECT_FALSE(Pass({PcHub(0x20, 2)}, 4).conflict);
  EXPECT_EQ(Held()[1], 0x20u);

  m_threads[1].m_bTesting = 1;
  const kiv::alloc::AssignOutcome both = Pass({PcHub(0x20, 2), PcHub(0x30, 2)}, 4);
  EXPECT_TRUE(both.conflict);
  EXPECT_EQ(both.conflictPort, 2);
  EXPECT_EQ(Held()[1], 0x20u);
}

TEST_F(Allocation, TwoHubsOnOnePortAreAConflictAndTheFirstKeepsTheSlot) {
  const kiv::alloc::AssignOutcome outcome = Pass({PcHub(0x10, 2), PcHub(0x20, 2)}, 4);
  EXPECT_TRUE(outcome.conflict);
  EXPECT_EQ(outcome.conflictPort, 2);
  EXPECT_EQ(Held()[1], 0x10u);
}

TEST_F(Allocation, AHubWaitsUntilItsGroupIsComplete) {
  HubDev top = PcHub(0x10, 1);
  top.childHubDevs.push_back(PcHub(0x50, 1));
  EXPECT_FALSE(Pass({top}, 2, 3).conflict);
  EXPECT_EQ(Held()[0], 0u);
  top.childHubDevs[0].childHubDevs.push_back(PcHub(0x60, 1));
  EXPECT_FALSE(Pass({top}, 2, 3).conflict);
  EXPECT_EQ(Held()[0], 0x10u);
  EXPECT_EQ(m_threads[0].m_HubDev.childHubDevs.size(), 1u);  // a full copy with its children
}

TEST_F(Allocation, APortWithoutASlotIsSkippedAndOnlyTheViewsAreUsed) {
  // Port 0, and ports past the views (a list that grew after the check).
  EXPECT_FALSE(Pass({PcHub(0x10, 0), PcHub(0x20, 3), PcHub(0x30, 8)}, 2).conflict);
  EXPECT_EQ(Held(), std::vector<DWORD>(8, 0));
  // A slot past the views keeps what it held: it is not looked at.
  m_threads[5].m_HubDev = PcHub(0x99, 6);
  m_panes[5].SetHubInserted();
  EXPECT_FALSE(Pass({}, 2).conflict);
  EXPECT_EQ(Held()[5], 0x99u);
}

TEST_F(Allocation, OneViewTakesTheUsb2HalfOfTheOneHubListed) {
  EXPECT_FALSE(SingleViewPass({PcHub(0x11, 4, true), PcHub(0x10, 4)}).conflict);
  EXPECT_EQ(m_threads[0].m_HubDev.devInst, 0x10u);
  EXPECT_FALSE(SingleViewPass({PcHub(0x11, 4, true), PcHub(0x10, 4)}).conflict);
  // Swapped for another hub between two passes: the first pass frees the
  // slot, so no conflict.
  EXPECT_FALSE(SingleViewPass({PcHub(0x20, 1)}).conflict);
  EXPECT_EQ(m_threads[0].m_HubDev.devInst, 0x20u);
  // A second USB 2 half listed while slot 0 holds the first.
  const kiv::alloc::AssignOutcome outcome = SingleViewPass({PcHub(0x20, 1), PcHub(0x30, 2)});
  EXPECT_TRUE(outcome.conflict);
  EXPECT_EQ(m_threads[0].m_HubDev.devInst, 0x20u);
}

// A pass that did not see the whole bus (the device tree not listed, a scan
// cut short by a failed open) tells nothing of the hubs it misses: no slot is
// freed and no newcomer takes a missing hub's place, while a hub it does list
// on a free port is there and is given. The next complete pass judges again.
TEST_F(Allocation, APassThatIsNotCompleteFreesNoSlot) {
  ASSERT_FALSE(Pass({PcHub(0x10, 1), PcHub(0x30, 3)}, 4).conflict);
  EXPECT_FALSE(PassOf({}, false, 4).conflict);
  EXPECT_FALSE(PassOf({PcHub(0x40, 1), PcHub(0x50, 4)}, false, 4).conflict);
  EXPECT_EQ(Held(), (std::vector<DWORD>{0x10, 0, 0x30, 0x50, 0, 0, 0, 0}));
  EXPECT_FALSE(Pass({PcHub(0x30, 3), PcHub(0x50, 4)}, 4).conflict);
  EXPECT_EQ(Held(), (std::vector<DWORD>{0, 0, 0x30, 0x50, 0, 0, 0, 0}));

  ASSERT_FALSE(SingleViewPass({PcHub(0x60, 1)}).conflict);
  EXPECT_FALSE(SingleViewPass({}, false).conflict);
  EXPECT_FALSE(SingleViewPass({PcHub(0x70, 1)}, false).conflict);
  EXPECT_EQ(m_threads[0].m_HubDev.devInst, 0x60u);
  EXPECT_TRUE(m_panes[0].GetHubInserted());
}

// With a removal time, complete passes must miss a slot's hub that long: a
// pass that lists it again starts over, and passes that are not complete
// neither count nor start over. The clock wraps on the way.
TEST_F(Allocation, AHubCountsAsRemovedOnceCompletePassesMissedItForTheRemovalTime) {
  RemovalTime(1000);
  ASSERT_FALSE(Pass({PcHub(0x10, 2)}, 4).conflict);
  Pass({}, 4);
  Pass({}, 4);
  EXPECT_FALSE(Pass({PcHub(0x10, 2)}, 4).conflict);  // back before the time was up
  ASSERT_EQ(Held()[1], 0x10u);
  // Complete and incomplete passes by turns, 150 ms apart: the first miss
  // at +150, the release at the first complete pass 1000 ms after it.
  const DWORD back = m_tick;
  DWORD releasedAt = 0;
  for (int i = 1; i <= 12 && releasedAt == 0; ++i) {
    PassOf({}, i % 2 == 1, 4);
    if (Held()[1] == 0) releasedAt = m_tick - back;
  }
  EXPECT_EQ(releasedAt, 1350u);
  EXPECT_FALSE(m_threads[1].m_hubMissingSince.has_value());
}

// A hub that its test saw pulled out frees the slot at the first complete
// pass that ended after that look, without the removal time: what that pass
// lists on the port, the same hub put back or the next one, is a new hub for
// the slot. A pass that ended before the look, or one that is not complete,
// tells nothing of it.
TEST_F(Allocation, AHubPulledOutInItsTestFreesTheSlotAtTheFirstCompletePassAfter) {
  struct Case {
    const char* what;
    std::vector<HubDev> after;  // the pass after the look
    DWORD held;
  };
  const std::vector<Case> cases = {
      {"nothing on the port", {}, 0},
      {"the same hub put back", {PcHub(0x10, 2)}, 0x10},
      {"the next hub", {PcHub(0x20, 2)}, 0x20},
  };
  RemovalTime(5000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(Pass({}, 4).conflict);
    ASSERT_FALSE(Pass({PcHub(0x10, 2)}, 4).conflict);
    ASSERT_EQ(Held()[1], 0x10u);
    // The look at the port falls on the tick of the next pass's end.
    {
      std::lock_guard<std::recursive_mutex> lock(kiv::AllocRightViewLock());
      m_threads[1].m_hubPulledAt = m_tick + 150;
    }
    EXPECT_FALSE(Pass({PcHub(0x10, 2)}, 4).conflict);
    EXPECT_EQ(Held()[1], 0x10u) << "a pass that ended with the look";
    EXPECT_FALSE(PassOf(c.after, false, 4).conflict);
    EXPECT_EQ(Held()[1], 0x10u) << "an incomplete pass";
    ASSERT_TRUE(m_threads[1].m_hubPulledAt.has_value());
    EXPECT_FALSE(Pass(c.after, 4).conflict);
    EXPECT_EQ(Held()[1], c.held);
    EXPECT_FALSE(m_threads[1].m_hubPulledAt.has_value());
    EXPECT_FALSE(m_threads[1].m_hubMissingSince.has_value());
  }
}

// Another hub that a complete pass finds on the port of a slot whose hub it
// misses takes the slot at once: one port holds one hub.
TEST_F(Allocation, AnotherHubOnTheSlotsPortTakesTheMissingHubsPlaceAtOnce) {
  RemovalTime(1000);
  ASSERT_FALSE(Pass({PcHub(0x10, 2)}, 4).conflict);
  EXPECT_FALSE(Pass({PcHub(0x20, 2)}, 4).conflict);
  EXPECT_EQ(Held()[1], 0x20u);
  ASSERT_FALSE(SingleViewPass({PcHub(0x30, 1)}).conflict);
  EXPECT_FALSE(SingleViewPass({PcHub(0x40, 1)}).conflict);
  EXPECT_EQ(m_threads[0].m_HubDev.devInst, 0x40u);
}

}  // namespace
