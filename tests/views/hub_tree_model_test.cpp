/*
 * Checks the tree that HubTreeModel keeps from lists of hubs, by printing it as indented text and
 * comparing that with the text expected. Hub() builds the input, Refresh() feeds it to the model
 * and Describe() prints the snapshot that comes back. Most cases refresh one model several times
 * in a row, because an edit of an existing tree is what they check, so the order of those calls
 * matters. The last test lets one thread refresh while another reads, and the picture test stands
 * apart from the tree.
 */
#include "views/hub_tree_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/str_format.h"
#include "support/temp_dir.h"

namespace {

// A hub half with devices on the given ports (others empty) and its child
// hubs, each plugged into the port given with it.
HubTreeHub Hub(DWORD devInst, int ports, std::vector<int> devicePorts = {},
               std::vector<std::pair<int, HubTreeHub>> children = {}, bool u3 = false) {
  HubTreeHub h;
  h.devInst = devInst;
  h.u3 = u3;
  h.portConnected.assign(static_cast<std::size_t>(ports), false);
  // Ports count from 1 and the flags from 0, so port 4 sets flag 3. A port outside the hub is
  // skipped here, which lets a test list a child on port 4 of a two-port hub without writing past
  // the vector.
  const auto connect = [&h](int port) {
    if (port >= 1 && static_cast<std::size_t>(port) <= h.portConnected.size()) {
      h.portConnected[static_cast<std::size_t>(port) - 1] = true;
    }
  };
  for (int port : devicePorts) connect(port);
  // The children came in by value, so setting portIndex changes this function's own copy and not
  // the caller's hub. A port that holds a child hub counts as connected too.
  for (auto& [port, child] : children) {
    child.portIndex = port;
    connect(port);
    h.childHubs.push_back(child);
  }
  return h;
}

// One line per item: H/P for the image, the text, #data when set, + when
// expanded; children indented.
void DescribeInto(const std::vector<HubTreeItem>& items, int depth, std::string& out) {
  for (const HubTreeItem& i : items) {
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + (i.image == HubTreeImage::kHub ? "H " : "P ") +
           i.text;
    // A port item has data 0 and gets no number, so in the expected texts a # marks a hub: 0x100
    // prints as " #100".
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
  // Works on the fixture's one model, so a second call in the same test edits the tree the first
  // call left instead of building a new one.
  std::string Refresh(const std::vector<HubTreeHub>& hubs) {
    model.Refresh(hubs);
    return Describe(model.Snapshot().items);
  }

  HubTreeModel model;
};

// The root with 4 ports, a SuperSpeed child hub on port 2, a device on port 4.
HubTreeHub RootWithChild(DWORD childInst = 0xABC) {
  // The child's u3 flag is what turns its text into Hub-3.0, while the root keeps the default and
  // reads Hub-2.0. The child instance is a parameter so that a test can bring back another hub on
  // the same port.
  return Hub(0x100, 4, {4}, {{2, Hub(childInst, 2, {}, {}, true)}});
}
// The child's line stands between Port 1 and Port 3, where "Port 2:" would be; it is not added
// below that port.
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
}

TEST_F(HubTreeModelTest, UnpluggingAndRepluggingTheChildHub) {
  // One refresh with the tree it must leave. The steps share a model, so they only make sense in
  // the order of the table.
  struct Step {
    const char* what;
    std::vector<HubTreeHub> hubs;
    std::string tree;
  };
  const std::string unplugged =
      "H Hub-2.0 [100] #100 +\n"
      "  P Port 1:\n"
      "  P Port 2:\n"
      "  P Port 3:\n"
      "  P Port 4:USB Device\n";
  std::string otherChild = kRootWithChild;
  // The 10 is the length of "[ABC] #ABC": five characters, a space and four more. The number shows
  // up in both the text and the data, so both have to change.
  otherChild.replace(otherChild.find("[ABC] #ABC"), 10, "[ABD] #ABD");
  const Step steps[] = {
      {"plugged", {RootWithChild()}, kRootWithChild},
      {"unplugged", {Hub(0x100, 4, {4})}, unplugged},
      {"plugged again", {RootWithChild()}, kRootWithChild},
      {"back with another number", {RootWithChild(0xABD)}, otherChild},
      {"a device on port 3 and port 4 emptied",
       {Hub(0x100, 4, {3})},
       "H Hub-2.0 [100] #100 +\n"
       "  P Port 1:\n"
       "  P Port 2:\n"
       "  P Port 3:USB Device\n"
       "  P Port 4:\n"},
  };
  // The step's name goes into the failure message, since the line number is the same for the whole
  // table.
  for (const Step& s : steps) EXPECT_EQ(Refresh(s.hubs), s.tree) << s.what;
}

TEST_F(HubTreeModelTest, VanishedHubsLoseTheirItemsAtEveryLevel) {
  const HubTreeHub grandchild = Hub(0x300, 1);
  // Three levels: 0x300 sits on port 3 of 0x200, which sits on port 1 of 0xA0.
  const HubTreeHub a = Hub(0xA0, 2, {}, {{1, Hub(0x200, 3, {}, {{3, grandchild}})}});
  const HubTreeHub aWithoutGrandchild = Hub(0xA0, 2, {}, {{1, Hub(0x200, 3)}});
  const HubTreeHub b = Hub(0xB0, 1, {1});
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
  // Cuts out the grandchild's line together with the line of its one port and puts the plain port
  // line in their place. The length is taken from the removed text itself, so it must match treeA
  // to the character.
  treeAWithoutGrandchild.replace(treeAWithoutGrandchild.find("    H Hub-2.0 [300]"),
                                 std::string("    H Hub-2.0 [300] #300 +\n      P Port 1:\n").size(),
                                 "    P Port 3:\n");

  // Removal is tried from the inside out: first the grandchild goes and its port returns, then the
  // whole of a goes with what hangs below it, while b stays as it was.
  EXPECT_EQ(Refresh({a, b}), treeA + treeB);
  EXPECT_EQ(Refresh({aWithoutGrandchild, b}), treeAWithoutGrandchild + treeB);
  EXPECT_EQ(Refresh({b}), treeB);
  // A hub new to the tree goes to the end, whatever its place in the list.
  EXPECT_EQ(Refresh({a, b}), treeB + treeA);
}

TEST_F(HubTreeModelTest, HubOnAPortBeyondTheChildrenIsAppendedWithoutRemovingAny) {
  // Builds the two port items first, so the next refresh meets an existing hub whose children end
  // before port 4.
  Refresh({Hub(0x100, 2)});
  EXPECT_EQ(Refresh({Hub(0x100, 2, {}, {{4, Hub(0x400, 1)}})}),
            "H Hub-2.0 [100] #100 +\n"
            "  P Port 1:\n"
            "  P Port 2:\n"
            "  H Hub-2.0 [400] #400 +\n"
            "    P Port 1:\n");
}

TEST_F(HubTreeModelTest, PortNumbersAreHex) {
  Refresh({Hub(0x10, 12, {11})});
  const std::vector<HubTreeItem> items = model.Snapshot().items;
  // Both sizes are asserted before the indexing below, so a tree that is too short ends the test
  // instead of reading past a vector.
  ASSERT_EQ(items.size(), 1u);
  ASSERT_EQ(items[0].children.size(), 12u);
  // Index 9 is port 10, shown as A; the device on port 11 shows up at index 10 as B.
  EXPECT_EQ(items[0].children[9].text, "Port A:");
  EXPECT_EQ(items[0].children[10].text, "Port B:USB Device");
  EXPECT_EQ(items[0].children[11].text, "Port C:");
}

TEST_F(HubTreeModelTest, EmptyListEmptiesTheTree) {
  Refresh({RootWithChild(), Hub(0xB0, 1)});
  EXPECT_EQ(Refresh({}), "");
}

TEST_F(HubTreeModelTest, HookAndRevisionOnlyForRealChanges) {
  int calls = 0;
  std::size_t itemsSeen = 0;
  // Besides counting, the hook reads the model back, so itemsSeen proves that the change was
  // already in place when the hook ran.
  model.SetChangeHook([&] {
    ++calls;
    itemsSeen = model.Snapshot().items.size();  // the lock is free here
  });
  Refresh({RootWithChild()});
  // Kept to compare after the repeated refresh: a list that changes nothing must leave both the
  // revision and the call count alone.
  const std::uint64_t rev = model.Revision();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(itemsSeen, 1u);

  Refresh({RootWithChild()});  // the same list again
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(model.Revision(), rev);

  model.DeleteAllItems();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(itemsSeen, 0u);
  // The tree is already empty, so this deletion changes nothing and the hook stays silent.
  model.DeleteAllItems();
  EXPECT_EQ(calls, 2);
  // The next refresh rebuilds.
  EXPECT_EQ(Refresh({RootWithChild()}), kRootWithChild);
}

TEST(HubTreePicturesTest, StatusPicturesLiveInTheProgramDirectory) {
  kiv::test::TempDir dir;
  // Declared after the directory it points to, so it is destroyed first and the directory outlives
  // its use.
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
  // The two lists differ at both levels: going from A to B turns the child on port 2 back into a
  // port and adds a second root hub, and going back undoes both.
  const std::vector<HubTreeHub> listA = {RootWithChild()};
  const std::vector<HubTreeHub> listB = {Hub(0x100, 4, {4}), Hub(0xB0, 1)};
  std::string treeA;
  std::string treeB;
  {
    // A model used by this thread alone gives the two reference texts, so the check below compares
    // concurrent results with undisturbed ones.
    HubTreeModel m;
    m.Refresh(listA);
    treeA = Describe(m.Snapshot().items);
    m.Refresh(listB);
    treeB = Describe(m.Snapshot().items);
  }

  HubTreeModel model;
  std::atomic<bool> running{true};
  std::atomic<int> changes{0};
  model.SetChangeHook([&] { ++changes; });
  // A plain int is enough: only the renderer writes it, and it is read after that thread is
  // joined.
  int odd = 0;
  std::thread renderer([&] {
    while (running.load()) {
      const std::string t = Describe(model.Snapshot().items);
      // An empty tree is accepted because the renderer may read before the first refresh has
      // happened.
      if (!t.empty() && t != treeA && t != treeB) ++odd;
    }
  });
  std::thread coordinator([&] {
    for (int i = 0; i < 400; ++i) {
      model.Refresh((i % 2 == 0) ? listA : listB);
    }
  });
  // The coordinator must be done before running is cleared, so that the renderer reads throughout
  // the refreshes; the flag must be cleared before the second join, or the renderer's loop would
  // not end.
  coordinator.join();
  running = false;
  renderer.join();
  EXPECT_EQ(odd, 0);
  // The lists alternate, so none of the 400 refreshes repeats the one before it, and each must
  // call the hook once.
  EXPECT_EQ(changes.load(), 400);
  // The last round is i = 399, which is odd, so the tree left behind is that of listB.
  EXPECT_EQ(Describe(model.Snapshot().items), treeB);
}

}  // namespace
