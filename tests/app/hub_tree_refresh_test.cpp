#include "app/hub_tree_refresh.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

HubDev TreeHub(DWORD devInst, int ports, std::vector<std::pair<int, int>> states = {}) {
  HubDev h;
  h.devInst = devInst;
  h.dsportNum = ports;
  for (const auto& [port, state] : states) h.portStatus[port] = state;
  return h;
}

// The root with 4 ports, a SuperSpeed child hub on port 2, a device on port 4.
HubDev RootWithChild() {
  HubDev root = TreeHub(0x100, 4, {{2, kPortHub}, {4, kPortDevice}});
  HubDev child = TreeHub(0xABC, 2);
  child.bU3 = TRUE;
  child.portIndex = 2;
  child.pntDevInst = root.devInst;
  root.childHubDevs.push_back(child);
  return root;
}

std::vector<std::string> TopTexts(const HubTreeModel& model) {
  std::vector<std::string> texts;
  for (const HubTreeItem& i : model.Snapshot().items) texts.push_back(i.text);
  return texts;
}

TEST(HubTreeRefreshTest, PublishesThePassToTheReadersCopyAndShowsThatCopy) {
  CDevFind finder;
  HubTreeModel model;
  finder.m_vecHubDevs = {RootWithChild()};
  OnDeviceListUpdate(model, finder);

  // The readers' copy holds the pass; the working list is kept.
  ASSERT_EQ(finder.GetHubDevsUI().size(), 1u);
  EXPECT_EQ(finder.GetHubDevsUI()[0].childHubDevs.at(0).devInst, 0xABCu);
  EXPECT_EQ(finder.m_vecHubDevs.size(), 1u);
  const std::vector<HubTreeItem> items = model.Snapshot().items;
  ASSERT_EQ(items.size(), 1u);
  ASSERT_EQ(items[0].children.size(), 4u);
  EXPECT_EQ(items[0].children[1].text, "Hub-3.0 [ABC]");
  EXPECT_EQ(items[0].children[1].data, 0xABCu);
  EXPECT_EQ(items[0].children[3].text, "Port 4:USB Device");

  // The delete-all leaves the readers' copy alone; the next pass rebuilds.
  model.DeleteAllItems();
  EXPECT_EQ(finder.GetHubDevsUI().size(), 1u);
  OnDeviceListUpdate(model, finder);
  EXPECT_EQ(TopTexts(model), std::vector<std::string>{"Hub-2.0 [100]"});

  // An empty pass empties both.
  finder.m_vecHubDevs.clear();
  OnDeviceListUpdate(model, finder);
  EXPECT_TRUE(finder.GetHubDevsUI().empty());
  EXPECT_TRUE(model.Snapshot().items.empty());
}

TEST(HubTreeRefreshTest, TreeHubsTakeTheHubRecord) {
  const std::vector<HubTreeHub> hubs = HubTreeHubs({RootWithChild()});
  ASSERT_EQ(hubs.size(), 1u);
  const HubTreeHub& root = hubs[0];
  EXPECT_EQ(root.devInst, 0x100u);
  EXPECT_FALSE(root.u3);
  EXPECT_EQ(root.portConnected, (std::vector<bool>{false, true, false, true}));
  ASSERT_EQ(root.childHubs.size(), 1u);
  EXPECT_EQ(root.childHubs[0].devInst, 0xABCu);
  EXPECT_TRUE(root.childHubs[0].u3);
  EXPECT_EQ(root.childHubs[0].portIndex, 2);
  EXPECT_EQ(root.childHubs[0].portConnected, (std::vector<bool>{false, false}));
}

// Every state but "none" shows as connected; a hub records 15 port states,
// so a larger count is cut there and a negative one gives no ports.
TEST(HubTreeRefreshTest, PortStatesAndCountsBeyondTheRecord) {
  const std::vector<HubTreeHub> states =
      HubTreeHubs({TreeHub(0x10, 4, {{1, kPortNone}, {2, kPortHub}, {3, kPortDevice}, {4, kPortDeviceSsp}})});
  EXPECT_EQ(states.at(0).portConnected, (std::vector<bool>{false, true, true, true}));

  struct Case {
    int ports;
    std::size_t shown;
  };
  for (const Case c : {Case{300, static_cast<std::size_t>(kMaxHubPorts)}, Case{15, 15u}, Case{-3, 0u}}) {
    EXPECT_EQ(HubTreeHubs({TreeHub(0x20, c.ports)}).at(0).portConnected.size(), c.shown) << c.ports;
  }

  CDevFind finder;
  HubTreeModel model;
  finder.m_vecHubDevs = {TreeHub(0x20, 300)};
  OnDeviceListUpdate(model, finder);
  const std::vector<HubTreeItem> items = model.Snapshot().items;
  ASSERT_EQ(items.size(), 1u);
  ASSERT_EQ(items[0].children.size(), static_cast<std::size_t>(kMaxHubPorts));
  EXPECT_EQ(items[0].children.back().text, "Port F:");
}

}  // namespace
