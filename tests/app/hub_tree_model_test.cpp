/*
 * Feeds hand-made hub lists to the tree model and compares the resulting tree as indented text, so
 * a test states a whole tree in one string. A list goes into the finder, the model takes it from
 * there in a refresh, and a snapshot of the items is written out line by line. Finder and model
 * live through all refreshes of a test, because what an earlier refresh left in the tree is part
 * of what is tested. The last test refreshes on one thread and reads on another.
 */
#include "app/hub_tree_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/str_format.h"
#include "support/temp_dir.h"

namespace {

// A hub half with its ports in the given states (others empty) and its child
// hubs, each plugged into the port given with it.
HubDev Hub(DWORD devInst, int ports, std::vector<std::pair<int, int>> states = {},
           std::vector<std::pair<int, HubDev>> children = {}, BOOL u3 = FALSE) {
  // The lists are taken by value, so the port and parent written into a child below change a copy
  // and not the caller's hub.
  HubDev h;
  h.devInst = devInst;
  h.dsportNum = ports;
  h.bU3 = u3;
  // The port number itself is the index, with no range check here, so a caller must name ports
  // that the record has.
  for (const auto& [port, state] : states) h.portStatus[port] = state;
  for (auto& [port, child] : children) {
    child.portIndex = port;
    child.pntDevInst = devInst;
    // Runs after the given states, so a child hub overrides whatever state was given for its port.
    // The check keeps a port outside the record from being written past it.
    if (port >= 1 && port <= kMaxHubPorts) h.portStatus[port] = kPortHub;
    h.childHubDevs.push_back(child);
  }
  return h;
}

// One line per item: H/P for the image, the text, #data when set, + when
// expanded; children indented.
void DescribeInto(const std::vector<HubTreeItem>& items, int depth, std::string& out) {
  // Parents come before their children and each level indents by two spaces: a port at depth 1
  // reads "  P Port 1:", a hub at depth 0 "H Hub-2.0 [100] #100 +".
  for (const HubTreeItem& i : items) {
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + (i.image == HubTreeImage::kHub ? "H " : "P ") +
           i.text;
    if (i.data != 0) out += kiv::StrFormat(" #%X", i.data);
    if (i.expanded) out += " +";
    out += "\n";
    DescribeInto(i.children, depth + 1, out);
  }
}

std::string Describe(const std::vector<HubTreeItem>& items) {
  std::string out;
  DescribeInto(items, 0, out);
  return out;
}

class HubTreeModelTest : public ::testing::Test {
 protected:
  // Takes the list by value and moves it into the finder, so a test can pass the same hubs again.
  // The tree is complete when OnDeviceListUpdate returns, and no waiting is needed.
  std::string Refresh(std::vector<HubDev> hubs) {
    finder.m_vecHubDevs = std::move(hubs);
    model.OnDeviceListUpdate(finder);
    return Describe(model.Snapshot().items);
  }

  CDevFind finder;
  HubTreeModel model;
};

// The root with 4 ports, a SuperSpeed child hub on port 2, a device on port 4.
HubDev RootWithChild(DWORD childInst = 0xABC) {
  // The child's number is a parameter so that a test can bring back a hub on the same port as
  // another device instance.
  return Hub(0x100, 4, {{4, kPortDevice}}, {{2, Hub(childInst, 2, {}, {}, TRUE)}});
}
const char* const kRootWithChild =
    "H Hub-2.0 [100] #100 +\n"
    "  P Port 1:\n"
    "  H Hub-3.0 [ABC] #ABC +\n"
    "    P Port 1:\n"
    "    P Port 2:\n"
    "  P Port 3:\n"
    "  P Port 4:USB Device\n";

TEST_F(HubTreeModelTest, ChildHubTakesThePlaceOfItsPort) {
  EXPECT_EQ(Refresh({RootWithChild()}), kRootWithChild);
  // The refresh published the pass's list to the readers' copy, and kept it.
  ASSERT_EQ(finder.GetHubDevsUI().size(), 1u);
  EXPECT_EQ(finder.GetHubDevsUI()[0].childHubDevs.at(0).devInst, 0xABCu);
  // The refresh must copy the list out and not move it, since the finder still needs its own.
  EXPECT_EQ(finder.m_vecHubDevs.size(), 1u);
}

// The steps build on each other: each refresh starts from the tree of the step before, so their
// order is part of the test.
TEST_F(HubTreeModelTest, UnpluggingAndRepluggingTheChildHub) {
  struct Step {
    const char* what;
    std::vector<HubDev> hubs;
    std::string tree;
  };
  const std::string unplugged =
      "H Hub-2.0 [100] #100 +\n"
      "  P Port 1:\n"
      "  P Port 2:\n"
      "  P Port 3:\n"
      "  P Port 4:USB Device\n";
  std::string otherChild = kRootWithChild;
  // "[ABC] #ABC" is 10 characters long and occurs once; both the text and the data of the item
  // must change to the new number.
  otherChild.replace(otherChild.find("[ABC] #ABC"), 10, "[ABD] #ABD");
  const Step steps[] = {
      {"plugged", {RootWithChild()}, kRootWithChild},
      {"unplugged", {Hub(0x100, 4, {{4, kPortDevice}})}, unplugged},
      {"plugged again", {RootWithChild()}, kRootWithChild},
      {"back with another number", {RootWithChild(0xABD)}, otherChild},
      {"a device on port 3 and port 4 emptied",
       {Hub(0x100, 4, {{3, kPortDevice}})},
       "H Hub-2.0 [100] #100 +\n"
       "  P Port 1:\n"
       "  P Port 2:\n"
       "  P Port 3:USB Device\n"
       "  P Port 4:\n"},
  };
  for (const Step& s : steps) EXPECT_EQ(Refresh(s.hubs), s.tree) << s.what;
}

TEST_F(HubTreeModelTest, VanishedHubsLoseTheirItemsAtEveryLevel) {
  // Three levels: 0x300 sits on port 3 of 0x200, which sits on port 1 of 0xA0. Removing one from
  // the list must take away its own branch and nothing else.
  const HubDev grandchild = Hub(0x300, 1);
  const HubDev a = Hub(0xA0, 2, {}, {{1, Hub(0x200, 3, {}, {{3, grandchild}})}});
  const HubDev aWithoutGrandchild = Hub(0xA0, 2, {}, {{1, Hub(0x200, 3)}});
  const HubDev b = Hub(0xB0, 1, {{1, kPortDeviceSsp}});
  const std::string treeA =
      "H Hub-2.0 [A0] #A0 +\n"
      "  H Hub-2.0 [200] #200 +\n"
      "    P Port 1:\n"
      "    P Port 2:\n"
      "    H Hub-2.0 [300] #300 +\n"
      "      P Port 1:\n"
      "  P Port 2:\n";
  const std::string treeB =
      "H Hub-2.0 [B0] #B0 +\n"
      "  P Port 1:USB Device\n";
  std::string treeAWithoutGrandchild = treeA;
  // Two lines go and one comes: the hub's item and its port row give way to the plain row of port
  // 3.
  treeAWithoutGrandchild.replace(treeAWithoutGrandchild.find("    H Hub-2.0 [300]"),
                                 std::string("    H Hub-2.0 [300] #300 +\n      P Port 1:\n").size(),
                                 "    P Port 3:\n");

  EXPECT_EQ(Refresh({a, b}), treeA + treeB);
  EXPECT_EQ(Refresh({aWithoutGrandchild, b}), treeAWithoutGrandchild + treeB);
  // Dropping the top hub takes its whole branch along, while the tree of the other hub stays as it
  // was.
  EXPECT_EQ(Refresh({b}), treeB);
  // A hub new to the tree goes to the end, whatever its place in the list.
  EXPECT_EQ(Refresh({a, b}), treeB + treeA);
}

// The hub says it has 2 ports and yet holds a child on port 4. The child has no port row to
// replace, so it follows port 2, and no row for port 3 is made up.
TEST_F(HubTreeModelTest, HubOnAPortBeyondTheChildrenIsAppendedWithoutRemovingAny) {
  Refresh({Hub(0x100, 2)});
  EXPECT_EQ(Refresh({Hub(0x100, 2, {}, {{4, Hub(0x400, 1)}})}),
            "H Hub-2.0 [100] #100 +\n"
            "  P Port 1:\n"
            "  P Port 2:\n"
            "  H Hub-2.0 [400] #400 +\n"
            "    P Port 1:\n");
}

// Port 10 is child 9 and reads "Port A:", port 11 reads "Port B:". The size is asserted before any
// indexing, as a short list would otherwise be read past its end.
TEST_F(HubTreeModelTest, PortNumbersAreHexAndCountsBeyondTheRecordAreCut) {
  Refresh({Hub(0x10, 12, {{11, kPortDevice}})});
  std::vector<HubTreeItem> items = model.Snapshot().items;
  ASSERT_EQ(items.size(), 1u);
  ASSERT_EQ(items[0].children.size(), 12u);
  EXPECT_EQ(items[0].children[9].text, "Port A:");
  EXPECT_EQ(items[0].children[10].text, "Port B:USB Device");
  EXPECT_EQ(items[0].children[11].text, "Port C:");

  Refresh({Hub(0x20, 300)});  // a hub records 15 port states
  items = model.Snapshot().items;
  ASSERT_EQ(items.size(), 1u);
  ASSERT_EQ(items[0].children.size(), static_cast<std::size_t>(kMaxHubPorts));
  EXPECT_EQ(items[0].children.back().text, "Port F:");
}

TEST_F(HubTreeModelTest, EmptyListEmptiesTheTreeAndTheReadersCopy) {
  Refresh({RootWithChild(), Hub(0xB0, 1)});
  EXPECT_EQ(Refresh({}), "");
  EXPECT_TRUE(finder.GetHubDevsUI().empty());
}

TEST_F(HubTreeModelTest, HookAndRevisionOnlyForRealChanges) {
  int calls = 0;
  std::size_t itemsSeen = 0;
  // The hook takes a snapshot itself, as a view would, so the model must call it after the change
  // is complete and without holding its lock.
  model.SetChangeHook([&] {
    ++calls;
    itemsSeen = model.Snapshot().items.size();  // the lock is free here
  });
  Refresh({RootWithChild()});
  const std::uint64_t rev = model.Revision();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(itemsSeen, 1u);

  // A refresh that changes nothing must not call the hook or raise the revision, or a reader would
  // redraw at each pass.
  Refresh({RootWithChild()});  // the same list again
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(model.Revision(), rev);

  model.DeleteAllItems();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(itemsSeen, 0u);
  // The tree is already empty, so the second call is no change.
  model.DeleteAllItems();
  EXPECT_EQ(calls, 2);
  // The delete-all leaves the readers' copy alone; the next refresh rebuilds.
  EXPECT_EQ(finder.GetHubDevsUI().size(), 1u);
  // The list is the one of the last refresh, but the tree was emptied in between: an unchanged
  // list alone is no reason to skip the rebuild.
  EXPECT_EQ(Refresh({RootWithChild()}), kRootWithChild);
}

TEST(HubTreePicturesTest, StatusPicturesLiveInTheProgramDirectory) {
  kiv::test::TempDir dir;
  kiv::test::ScopedExeDir exe(dir.path());
  EXPECT_EQ(StatusPicturePath(kiv::PanePicture::kPass), dir.path() + "BMP/PASS.BMP");
  EXPECT_EQ(StatusPicturePath(kiv::PanePicture::kFail), dir.path() + "BMP/FAIL.BMP");
  EXPECT_EQ(StatusPicturePath(kiv::PanePicture::kWait), dir.path() + "BMP/INSERT_USBDEV.BMP");
  EXPECT_EQ(StatusPicturePath(kiv::PanePicture::kUsb2), dir.path() + "BMP/PIC_USB2.BMP");
  EXPECT_EQ(StatusPicturePath(kiv::PanePicture::kUsb3), dir.path() + "BMP/PIC_USB3.BMP");
  EXPECT_EQ(StatusPicturePath(kiv::PanePicture::kNone), "");
}

// The coordinator refreshes while the renderer reads: every snapshot is one
// of the trees a refresh left, never a tree half edited.
TEST(HubTreeThreadTest, SnapshotsAreWholeTreesWhileTheCoordinatorRefreshes) {
  const std::vector<HubDev> listA = {RootWithChild()};
  // Differs from listA at both levels, with the child on port 2 gone and a second top hub added,
  // so a half-done refresh would match neither text.
  const std::vector<HubDev> listB = {Hub(0x100, 4, {{4, kPortDevice}}), Hub(0xB0, 1)};
  std::string treeA;
  std::string treeB;
  {
    // The two expected trees come from a model of their own, in the same order, A and then B, that
    // the thread below follows.
    CDevFind f;
    HubTreeModel m;
    f.m_vecHubDevs = listA;
    m.OnDeviceListUpdate(f);
    treeA = Describe(m.Snapshot().items);
    f.m_vecHubDevs = listB;
    m.OnDeviceListUpdate(f);
    treeB = Describe(m.Snapshot().items);
  }

  CDevFind finder;
  HubTreeModel model;
  std::atomic<bool> running{true};
  std::atomic<int> changes{0};
  model.SetChangeHook([&] { ++changes; });
  // A plain int is enough: the renderer thread alone writes it, and it is read after that thread
  // has been joined.
  int odd = 0;
  std::thread renderer([&] {
    while (running.load()) {
      const std::string t = Describe(model.Snapshot().items);
      // An empty tree is allowed because the renderer may read before the first refresh.
      if (!t.empty() && t != treeA && t != treeB) ++odd;
    }
  });
  std::thread coordinator([&] {
    for (int i = 0; i < 400; ++i) {
      finder.m_vecHubDevs = (i % 2 == 0) ? listA : listB;
      model.OnDeviceListUpdate(finder);
    }
  });
  // The coordinator is joined first, so the renderer keeps reading through all refreshes and is
  // told to stop afterwards.
  coordinator.join();
  running = false;
  renderer.join();
  EXPECT_EQ(odd, 0);
  // The lists alternate, so each of the 400 refreshes is a real change; the last one, i = 399, is
  // odd and leaves listB's tree.
  EXPECT_EQ(changes.load(), 400);
  EXPECT_EQ(Describe(model.Snapshot().items), treeB);
}

}  // namespace
