/*
 * Checks how a flow finds its USB 2 hub again when several devices are listed, and how a hub is
 * found by opening library indices in turn. The choice prefers the half on the slot's own port and
 * otherwise falls back on list order. Re-selection wraps that choice in a loop of refresh, take
 * and open, whose steps a recording flow logs with virtual ticks. The index scan runs on a fake
 * library that records which handles were closed, since a hub that is opened but not chosen must
 * not stay open.
 */
#include "ft2/engine/hub_reselect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/str_format.h"
#include "support/hub_half.h"
#include "support/virtual_clock.h"

namespace {

using kiv::ft2::OwnPort;
using kiv::ft2::Usb2Order;
using kiv::test::HubHalf;

constexpr DWORD kPcRoot2 = 0x100;  // the PC's USB 2 root
constexpr DWORD kPcRoot3 = 0x200;  // the PC's USB 3 root

// Two devices under test on PC ports 1 and 2, each as its two halves, the
// port-1 device first in the list.
const std::vector<HubDev>& TwoDuts() {
  // The first digit of each instance tells the device (A on port 1, B on port 2) and the second
  // its half, so an expected A2 reads as the USB 2 half on port 1. The list is static because the
  // cases below keep references into it.
  static const std::vector<HubDev> hubs = {HubHalf(0xA2, false, kPcRoot2, 1), HubHalf(0xA3, true, kPcRoot3, 1),
                                           HubHalf(0xB2, false, kPcRoot2, 2), HubHalf(0xB3, true, kPcRoot3, 2)};
  return hubs;
}

TEST(HubReselect, TheUsb2HalfOnTheSlotsOwnPortWinsWhereverItStandsInTheList) {
  const std::vector<HubDev> reversed(TwoDuts().rbegin(), TwoDuts().rend());
  const std::vector<HubDev> onlyU3 = {TwoDuts()[1], TwoDuts()[3]};
  struct Case {
    const char* name;
    // A reference, so the lists it is bound to must outlive the cases; reversed and onlyU3 are
    // named locals for that reason.
    const std::vector<HubDev>& hubs;
    std::optional<OwnPort> own;
    Usb2Order order;
    DWORD chosen;  // 0: none
  };
  // The own port wins only when parent, port and USB 2 all agree, and then the order plays no
  // part. Without such a half the order picks among the USB 2 halves: port 1 under the USB 3 root
  // matches just A3, so kLast gives B2. A list with no USB 2 half gives null, shown as 0.
  const Case cases[] = {
      {"port 1, listed first, last order", TwoDuts(), OwnPort{kPcRoot2, 1}, Usb2Order::kLast, 0xA2},
      {"port 1, listed first, first order", TwoDuts(), OwnPort{kPcRoot2, 1}, Usb2Order::kFirst, 0xA2},
      {"port 2, listed last", TwoDuts(), OwnPort{kPcRoot2, 2}, Usb2Order::kLast, 0xB2},
      {"port 2, listed first, first order", reversed, OwnPort{kPcRoot2, 2}, Usb2Order::kFirst, 0xB2},
      {"port 1, listed last, first order", reversed, OwnPort{kPcRoot2, 1}, Usb2Order::kFirst, 0xA2},
      // The USB 3 half shares the port number but not the parent.
      {"own port of the USB 3 root only", TwoDuts(), OwnPort{kPcRoot3, 1}, Usb2Order::kLast, 0xB2},
      {"no own port: the last", TwoDuts(), std::nullopt, Usb2Order::kLast, 0xB2},
      {"no own port: the first", TwoDuts(), std::nullopt, Usb2Order::kFirst, 0xA2},
      {"own port empty: any", TwoDuts(), OwnPort{kPcRoot2, 3}, Usb2Order::kFirst, 0xA2},
      {"no USB 2 half", onlyU3, OwnPort{kPcRoot2, 1}, Usb2Order::kLast, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HubDev* chosen = kiv::ft2::ChooseUsb2Half(c.hubs, c.own, c.order);
    EXPECT_EQ(chosen != nullptr ? chosen->devInst : 0u, c.chosen);
  }
}

TEST(HubReselect, TheOwnPortComesFromARecordThatNamesAHub) {
  // A default record names no hub, so there is no port to prefer.
  EXPECT_FALSE(kiv::ft2::OwnPortOf(HubDev()).has_value());
  const std::optional<OwnPort> own = kiv::ft2::OwnPortOf(TwoDuts()[2]);
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->parent, kPcRoot2);
  EXPECT_EQ(own->port, 2);
}

// A flow's side of a re-selection: the lists its refreshes find, in turn
// (the last repeating), what it took and opened, with ticks.
class RecordingFlow : public kiv::ft2::ReselectTarget {
 public:
  // Needs at least one list, as RefreshHubs reads the last one again once the refreshes outnumber
  // them.
  std::vector<std::vector<HubDev>> lists;
  bool opens = true;
  int stopAtRefresh = 0;  // the stop flag rises with this refresh (1-based)
  DWORD hub = 0x77;       // the flow's hub before
  std::vector<std::string> events;

  std::vector<HubDev> RefreshHubs() override {
    // Counted before the comparison, which makes stopAtRefresh 1-based and leaves 0 as a stop that
    // never comes. The refresh that raises the flag still returns its list.
    ++m_refreshes;
    if (m_refreshes == stopAtRefresh) m_stop = true;
    Note("refresh");
    return lists.at(std::min(static_cast<size_t>(m_refreshes - 1), lists.size() - 1));
  }
  void Take(const HubDev& h) override {
    hub = h.devInst;
    Note(kiv::StrFormat("take %X", h.devInst));
  }
  bool OpenHub() override {
    // Logs the hub held at this moment, so "open 77" shows an open with nothing taken before it.
    Note(kiv::StrFormat("open %X", hub));
    return opens;
  }
  bool Stopping() override { return m_stop; }

 private:
  void Note(const std::string& what) {
    events.push_back(kiv::StrFormat("%u %s", static_cast<unsigned>(kiv::TickCount()), what.c_str()));
  }
  int m_refreshes = 0;
  bool m_stop = false;
};

TEST(HubReselect, EachSlotTakesItsOwnDeviceAfterTheLaneCheckNotTheLastOneListed) {
  // Slot 1 on PC port 1: its device is listed before slot 2's. Taking the
  // last USB 2 half of the list would take slot 2's device.
  for (const int port : {1, 2}) {
    SCOPED_TRACE(port);
    kiv::test::ScopedVirtualClock clock;
    RecordingFlow flow;
    flow.lists = {TwoDuts()};
    // The choice must reach the flow through Take before OpenHub runs, since the open goes by the
    // flow's own hub. For port 1 the log is refresh, take A2, open A2, all at tick 0.
    EXPECT_TRUE(kiv::ft2::ReselectUsb2Half(flow, OwnPort{kPcRoot2, port}, {.openWithoutChoice = true}));
    const DWORD own = port == 1 ? 0xA2 : 0xB2;
    EXPECT_EQ(flow.hub, own);
    EXPECT_EQ(flow.events, (std::vector<std::string>{"0 refresh", kiv::StrFormat("0 take %X", own),
                                                     kiv::StrFormat("0 open %X", own)}));
  }
}

TEST(HubReselect, TriesAsTheRuleSays) {
  const std::vector<HubDev> none;
  struct Case {
    const char* name;
    std::vector<std::vector<HubDev>> lists;
    bool opens;
    int stopAtRefresh;
    kiv::ft2::ReselectRule rule;
    bool opened;
    std::vector<std::string> events;
  };
  // Only an empty list costs a pause: with 100 ms and two empty lists the half is taken at 200,
  // while a failed open goes straight to the next refresh, still at 0. Each new try refreshes and
  // takes again. When nothing is ever listed, the result is false unless openWithoutChoice lets
  // the flow's present hub be opened.
  const Case cases[] = {
      {"one try, nothing listed: the flow's hub opened as it is", {none}, true, 0, {.openWithoutChoice = true}, true,
       {"0 refresh", "0 open 77"}},
      {"tries until a half is listed, a pause after each empty list", {none, none, TwoDuts()}, true, 0,
       {.tries = 5, .periodMs = 100}, true,
       {"0 refresh", "100 refresh", "200 refresh", "200 take A2", "200 open A2"}},
      {"a failed open is tried again at once", {TwoDuts()}, false, 0, {.tries = 2, .periodMs = 100}, false,
       {"0 refresh", "0 take A2", "0 open A2", "0 refresh", "0 take A2", "0 open A2"}},
      {"never listed: the tries spent", {none}, true, 0, {.tries = 2, .periodMs = 100}, false,
       {"0 refresh", "100 refresh"}},
      {"a stop ends the tries", {none}, true, 1, {.tries = 5, .periodMs = 100, .stopEnds = true}, false,
       {"0 refresh"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kiv::test::ScopedVirtualClock clock;
    RecordingFlow flow;
    flow.lists = c.lists;
    flow.opens = c.opens;
    flow.stopAtRefresh = c.stopAtRefresh;
    EXPECT_EQ(kiv::ft2::ReselectUsb2Half(flow, OwnPort{kPcRoot2, 1}, c.rule), c.opened);
    EXPECT_EQ(flow.events, c.events);
  }
}

// Hubs by library index: a handle and a speed code each; a speed that cannot
// be read is -1.
class IndexedHubs : public kiv::ft2::HubIndexLib {
 public:
  std::vector<std::pair<DWORD, int>> hubs;
  int stopAtOpen = 0;  // the stop flag rises with this open (1-based)
  std::vector<DWORD> closed;
  int opens = 0;

  // Every call counts, also the one past the end that returns 0, which is how the scan learns that
  // the list is over.
  DWORD Open(int index) override {
    // The flag rises during the open, but the handle is still returned, so the scan has a hub in
    // hand that it must check or close.
    if (++opens == stopAtOpen) m_stop = true;
    return static_cast<size_t>(index) < hubs.size() ? hubs[static_cast<size_t>(index)].first : 0;
  }
  bool Speed(DWORD hub, int* code) override {
    // Looks the speed up by handle, not by index, and leaves *code untouched when it returns
    // false.
    for (const auto& [h, speed] : hubs) {
      if (h != hub) continue;
      if (speed < 0) return false;
      *code = speed;
      return true;
    }
    return false;
  }
  void Close(DWORD hub) override { closed.push_back(hub); }
  bool Stopping() override { return m_stop; }

 private:
  bool m_stop = false;
};

TEST(HubReselect, TheOpenBySpeedScanKeepsTheFirstHubOfTheSpeedAndClosesEveryOther) {
  struct Case {
    const char* name;
    std::vector<std::pair<DWORD, int>> hubs;
    int speedCode;
    int stopAtOpen;
    DWORD found;
    std::vector<DWORD> closed;
    int opens;
  };
  std::vector<std::pair<DWORD, int>> many;
  std::vector<DWORD> first64;
  // 70 hubs, none of the wanted speed, so the scan ends at its limit of 64 and not at the end of
  // the list. The handles closed are then 1000 to 103F.
  for (DWORD i = 0; i < 70; ++i) many.emplace_back(0x1000 + i, 2);
  for (DWORD i = 0; i < 64; ++i) first64.push_back(0x1000 + i);
  // The hub found stays open and belongs to the caller; those opened before it are closed in
  // order, and those after it are never opened. With two hubs and no match there are three opens,
  // the last returning 0, and two closes. A stop seen after the first open closes A2 and ends the
  // scan with 0.
  const Case cases[] = {
      {"the USB 3 half at index 1", {{0xA2, 2}, {0xA3, 3}, {0xB3, 3}}, 3, 0, 0xA3, {0xA2}, 2},
      {"the USB 2 half first", {{0xA2, 2}, {0xA3, 3}}, 2, 0, 0xA2, {}, 1},
      {"a speed that cannot be read is no match", {{0xA2, -1}, {0xB2, 2}}, 2, 0, 0xB2, {0xA2}, 2},
      {"the list ends", {{0xA2, 2}, {0xB2, 2}}, 3, 0, 0, {0xA2, 0xB2}, 3},
      {"a stop before the next index", {{0xA2, 2}, {0xA3, 3}}, 3, 1, 0, {0xA2}, 1},
      {"64 indices at most", many, 3, 0, 0, first64, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndexedHubs lib;
    lib.hubs = c.hubs;
    lib.stopAtOpen = c.stopAtOpen;
    EXPECT_EQ(kiv::ft2::OpenHubOfSpeed(lib, c.speedCode), c.found);
    EXPECT_EQ(lib.closed, c.closed);
    EXPECT_EQ(lib.opens, c.opens);
  }
}

TEST(HubReselect, AScanByHandleMayLeaveTheStopToItsCaller) {
  IndexedHubs lib;
  lib.hubs = {{0xA2, 2}, {0xA3, 3}};
  lib.stopAtOpen = 1;
  // With false as the last argument the scan does not look at the stop flag: it rises with the
  // first open, yet index 1 is still opened and A3 returned.
  EXPECT_EQ(kiv::ft2::OpenFirstHub(lib, [](DWORD hub) { return hub == 0xA3; }, false), 0xA3u);
  EXPECT_EQ(lib.closed, (std::vector<DWORD>{0xA2}));
}

}  // namespace
