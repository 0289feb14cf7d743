// The bench model on an in-memory bench and the virtual clock: the derived
// device tree, device instances across resets and moves, faults, the call
// log and the handle tracker.
#include "model/bench.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/str_format.h"
#include "support/preset_path.h"

namespace {

using kivbench::Bench;
using kivbench::CodeKind;
using kivbench::NodeRole;
using kivbench::Session;
using kivbench::UsbSpeed;

using kiv::test::PresetPath;

// Tests change the bench in one Session and look at the result in a later one. DevInst and Reset
// open a Session of their own, so the tests end theirs in an inner block before calling them.
class CoreTest : public ::testing::Test {
 protected:
  // Time starts at 10000 and is moved by kiv::Sleep, so a test can stop 1 ms before a deadline and
  // then step onto it without waiting in real time.
  void SetUp() override { kiv::clock::UseVirtual(10000); }
  void TearDown() override { kiv::clock::UseReal(); }

  // Takes a preset file's path or the preset text itself, so a test can add tables to a preset
  // read from disk and load the sum.
  void Load(const std::string& presetTextOrPath) {
    std::string error;
    ASSERT_TRUE(Bench::UseMemory(presetTextOrPath, &error)) << error;
  }

  // The present node of a named element in a role, or -1.
  static int NodeOf(Session& s, const char* name, NodeRole role = NodeRole::kMain) {
    // FindElement answers below zero for an unknown name. That is passed on as -1 here and not
    // used as an element index.
    const int e = s.FindElement(name);
    return e < 0 ? -1 : s.NodeOf(e, role);
  }

  // Gives 0 for an element that is absent or unknown. Real instances start at kDevInstBase, so a
  // test can compare with 0 to see whether the node is there.
  static DWORD DevInst(const char* name, NodeRole role = NodeRole::kMain) {
    Session s(Bench::Get());
    const int n = NodeOf(s, name, role);
    return n < 0 ? 0 : s.N(n).devInst;
  }

  // Starts a reset: the chip leaves at once and is due back delayMs after Now. The tree shows it
  // again from the first session at or after that deadline.
  static void Reset(const char* chip, std::uint32_t delayMs, CodeKind runAfter) {
    Session s(Bench::Get());
    const int e = s.FindElement(chip);
    // Set in the same session that starts the absence, so the chip comes back already running this
    // code. The code it runs is part of what decides its device instance.
    s.E(e).chip.run = runAfter;
    s.BeginAbsence(e, s.Now() + s.Delay(delayMs));
  }
};

// ---- topology --------------------------------------------------------------

struct Placement {
  const char* name;
  NodeRole role;
  const char* parent;  // nullptr: a root
  NodeRole parentRole;
  // Port on the parent node, 0 where there is none: the root, and the disk drive below its own
  // stick.
  int port;
  UsbSpeed speed;
  bool isHub;
  // Number of downstream ports, 0 for a node that is no hub.
  int ports;
};

// A chip has two nodes, one per USB half. On the root the USB 3 half sits 8 ports higher, so hub1
// on port 1 shows up on 1 and 9 and hub2 on 2 and 10. Below another chip both halves use the same
// port number, as hub1a does on port 1.
TEST_F(CoreTest, DemoNodesSitWhereTheConnectorsLead) {
  Load(PresetPath("demo"));
  const Placement table[] = {
      {"pc", NodeRole::kMain, nullptr, NodeRole::kMain, 0, UsbSpeed::kSuper, true, 16},
      {"hub1", NodeRole::kU2, "pc", NodeRole::kMain, 1, UsbSpeed::kHigh, true, 4},
      {"hub1", NodeRole::kU3, "pc", NodeRole::kMain, 9, UsbSpeed::kSuper, true, 4},
      {"hub1a", NodeRole::kU2, "hub1", NodeRole::kU2, 1, UsbSpeed::kHigh, true, 4},
      {"hub1a", NodeRole::kU3, "hub1", NodeRole::kU3, 1, UsbSpeed::kSuper, true, 4},
      {"hub2", NodeRole::kU2, "pc", NodeRole::kMain, 2, UsbSpeed::kHigh, true, 4},
      {"hub2", NodeRole::kU3, "pc", NodeRole::kMain, 10, UsbSpeed::kSuper, true, 4},
      {"stick", NodeRole::kMain, "hub1", NodeRole::kU3, 3, UsbSpeed::kSuper, false, 0},
      {"stick", NodeRole::kDiskDrive, "stick", NodeRole::kMain, 0, UsbSpeed::kSuper, false, 0},
      {"bb1", NodeRole::kMain, "hub1", NodeRole::kU2, 4, UsbSpeed::kFull, false, 0},
  };
  // One session for the whole test: node indexes are compared with each other throughout, and they
  // belong to one state of the tree.
  Session s(Bench::Get());
  std::set<DWORD> seen;
  for (const Placement& p : table) {
    SCOPED_TRACE(std::string(p.name) + " role " + std::to_string(static_cast<int>(p.role)));
    const int n = NodeOf(s, p.name, p.role);
    // An assertion and not an expectation, because n is used as an index right after.
    ASSERT_GE(n, 0);
    const kivbench::Node& node = s.N(n);
    // The parent is looked up by name and role, so the table does not depend on the order in which
    // nodes are built. A root has parent -1.
    EXPECT_EQ(node.parentNode, p.parent == nullptr ? -1 : NodeOf(s, p.parent, p.parentRole));
    EXPECT_EQ(node.parentPort, p.port);
    EXPECT_EQ(node.speed, p.speed);
    EXPECT_EQ(node.isHub != 0, p.isHub);
    EXPECT_EQ(node.ports, p.ports);
    EXPECT_GE(node.devInst, kivbench::kDevInstBase);
    EXPECT_LT(node.devInst, 0x00FFFFFFu);
    EXPECT_TRUE(seen.insert(node.devInst).second) << "device instance used twice";
    // The way back from instance to node has to end at the same node, which also needs the
    // instances to be unique.
    EXPECT_EQ(s.NodeOfDevInst(node.devInst), n);
  }
  // What QvHub_Open counts: chips in preset order, each USB 2 half first.
  std::vector<int> expected = {NodeOf(s, "hub1", NodeRole::kU2), NodeOf(s, "hub1", NodeRole::kU3),
                               NodeOf(s, "hub1a", NodeRole::kU2), NodeOf(s, "hub1a", NodeRole::kU3),
                               NodeOf(s, "hub2", NodeRole::kU2), NodeOf(s, "hub2", NodeRole::kU3)};
  EXPECT_EQ(s.LibraryHubNodes(), expected);
  const int hub1u2 = NodeOf(s, "hub1", NodeRole::kU2);
  // Children come in port order, here ports 1 and 4. The stick on port 3 is not among them, since
  // it hangs on the USB 3 half.
  EXPECT_EQ(s.ChildNodes(hub1u2), (std::vector<int>{NodeOf(s, "hub1a", NodeRole::kU2), NodeOf(s, "bb1")}));
  // Starts as kMain so that the kU3 expected below can only come from ChipOfHandle writing it.
  NodeRole role = NodeRole::kMain;
  EXPECT_EQ(s.ChipOfHandle(s.N(NodeOf(s, "hub1a", NodeRole::kU3)).devInst, &role), s.FindElement("hub1a"));
  EXPECT_EQ(role, NodeRole::kU3);
  EXPECT_EQ(s.ChipOfHandle(s.N(NodeOf(s, "stick")).devInst), -1) << "a disk is no maker hub";
  EXPECT_EQ(s.ChipOfHandle(0), -1);
}

// A root with 4 USB 2 ports and the SuperSpeed ports 4 higher. Below the chip are a fast disk, a
// low speed keyboard and a second chip; thub is a plain hub without a USB 3 half. The %s takes the
// state of the chip's SuperSpeed link.
constexpr char kSsPreset[] = R"(
[bench]
name = "ss"
[[root_hub]]
name = "pc"
ports = 4
ss_offset = 4
[[chip]]
name = "hub"
parent = "pc"
port = 2
ss_link = %s
[[chip]]
name = "child"
parent = "hub"
port = 1
[[device]]
name = "ssd"
parent = "hub"
port = 2
speed = "superplus"
[[device]]
name = "kbd"
parent = "hub"
port = 3
speed = "low"
[[hub]]
name = "thub"
parent = "pc"
port = 3
[[device]]
name = "ssd2"
parent = "thub"
port = 1
speed = "super"
)";

// Replaces the two characters of the one %s in the text with a bare true or false, which is how
// the preset writes a boolean.
std::string SsPreset(bool ssLink) {
  std::string text = kSsPreset;
  text.replace(text.find("%s"), 2, ssLink ? "true" : "false");
  return text;
}

// With the link up the two halves share the work: the disk goes to the USB 3 half at its full
// speed, while the keyboard, too slow for it, stays on the USB 2 half.
TEST_F(CoreTest, SuperSpeedDeviceTakesTheUsb3HalfWhileTheLinkIsUp) {
  Load(SsPreset(true));
  Session s(Bench::Get());
  const int ssd = NodeOf(s, "ssd");
  ASSERT_GE(ssd, 0);
  EXPECT_EQ(s.N(ssd).parentNode, NodeOf(s, "hub", NodeRole::kU3));
  EXPECT_EQ(s.N(ssd).parentPort, 2);
  EXPECT_EQ(s.N(ssd).speed, UsbSpeed::kSuperPlus);
  EXPECT_EQ(s.N(NodeOf(s, "kbd")).parentNode, NodeOf(s, "hub", NodeRole::kU2));
  EXPECT_EQ(s.N(NodeOf(s, "kbd")).speed, UsbSpeed::kLow);
  // Port 2 of the chip plus the root's ss_offset of 4.
  EXPECT_EQ(s.N(NodeOf(s, "hub", NodeRole::kU3)).parentPort, 6);
  // Another maker's USB 2 hub carries SuperSpeed devices at high speed.
  EXPECT_EQ(s.N(NodeOf(s, "ssd2")).parentNode, NodeOf(s, "thub"));
  EXPECT_EQ(s.N(NodeOf(s, "ssd2")).speed, UsbSpeed::kHigh);
}

// Same preset with ss_link = false. The disk keeps its port number 2 but changes to the other
// half, and its speed drops from super plus to high.
TEST_F(CoreTest, SuperSpeedDeviceFallsBackToTheUsb2HalfWhenTheLinkIsDown) {
  Load(SsPreset(false));
  Session s(Bench::Get());
  // The halves stay; only the SuperSpeed device moves.
  EXPECT_GE(NodeOf(s, "hub", NodeRole::kU3), 0);
  EXPECT_EQ(s.N(NodeOf(s, "child", NodeRole::kU3)).parentNode, NodeOf(s, "hub", NodeRole::kU3));
  // The nested chip is the one child left on the USB 3 half; the disk that would sit beside it has
  // moved.
  EXPECT_TRUE(s.ChildNodes(NodeOf(s, "hub", NodeRole::kU3)) == std::vector<int>{NodeOf(s, "child", NodeRole::kU3)});
  const int ssd = NodeOf(s, "ssd");
  ASSERT_GE(ssd, 0);
  EXPECT_EQ(s.N(ssd).parentNode, NodeOf(s, "hub", NodeRole::kU2));
  EXPECT_EQ(s.N(ssd).parentPort, 2);
  EXPECT_EQ(s.N(ssd).speed, UsbSpeed::kHigh);
}

TEST_F(CoreTest, LinkDroppingAtRunTimeMovesTheDevice) {
  Load(SsPreset(true));
  const DWORD before = DevInst("ssd");
  {
    Session s(Bench::Get());
    // Written straight into the element, so the session has to be told through MarkDirty. Without
    // it the next session would keep the nodes derived for the link being up.
    s.E(s.FindElement("hub")).chip.ssLinkUp = 0;
    s.MarkDirty();
  }
  Session s(Bench::Get());
  EXPECT_EQ(s.N(NodeOf(s, "ssd")).parentNode, NodeOf(s, "hub", NodeRole::kU2));
  EXPECT_NE(s.N(NodeOf(s, "ssd")).devInst, before) << "another location, another instance";
}

// Only hub1 is unplugged, yet hub1a, the stick with its disk drive and bb1 have to go too, because
// their path to the root leads through it.
TEST_F(CoreTest, UnpluggedChipTakesItsWholeSubtreeAlong) {
  Load(PresetPath("demo"));
  std::uint32_t generation = 0;
  {
    Session s(Bench::Get());
    // Kept to show afterwards that the tree was derived anew; a higher number means a rebuild.
    generation = s.H().generation;
    s.SetPlugged(s.FindElement("hub1"), false);
  }
  {
    Session s(Bench::Get());
    for (const char* name : {"hub1", "hub1a"}) {
      EXPECT_EQ(NodeOf(s, name, NodeRole::kU2), -1) << name;
      EXPECT_EQ(NodeOf(s, name, NodeRole::kU3), -1) << name;
    }
    EXPECT_EQ(NodeOf(s, "stick"), -1);
    EXPECT_EQ(NodeOf(s, "stick", NodeRole::kDiskDrive), -1);
    EXPECT_EQ(NodeOf(s, "bb1"), -1);
    EXPECT_GE(NodeOf(s, "hub2", NodeRole::kU2), 0);
    EXPECT_GT(s.H().generation, generation);
    // Of the six hub halves in the demo only the two of hub2 are left.
    EXPECT_EQ(s.LibraryHubNodes().size(), 2u);
  }
}

TEST_F(CoreTest, PoweringTheDutMakesItArrive) {
  Load(PresetPath("fixture"));
  int dut = -1;
  {
    Session s(Bench::Get());
    // The element index stays valid across sessions although the chip has no node yet, so it can
    // be used again after power is on.
    dut = s.FindElement("dut");
    EXPECT_EQ(s.NodeOf(dut, NodeRole::kU2), -1);
    s.SetPowered(dut, true);
  }
  Session s(Bench::Get());
  EXPECT_GE(s.NodeOf(dut, NodeRole::kU2), 0);
  EXPECT_GE(s.NodeOf(dut, NodeRole::kU3), 0);
  // The fixture refers to its chip by element index, not by node, so the reference holds while the
  // chip is off.
  EXPECT_EQ(s.H().fixtures[0].dutChip, dut);
}

// ---- device instances ------------------------------------------------------

TEST_F(CoreTest, ResetWithTheSameCodeKeepsTheInstanceAfterTheDelay) {
  Load(PresetPath("demo"));
  const DWORD u2 = DevInst("hub1", NodeRole::kU2);
  const DWORD u3 = DevInst("hub1", NodeRole::kU3);
  const DWORD child = DevInst("hub1a", NodeRole::kU2);
  const DWORD disk = DevInst("stick");
  // The window is 250 ms. After 249 ms everything below hub1 is still away; one more millisecond
  // reaches the deadline, which already counts as back.
  Reset("hub1", 250, CodeKind::kFlash);
  kiv::Sleep(249);
  EXPECT_EQ(DevInst("hub1", NodeRole::kU2), 0u) << "inside the reset window";
  EXPECT_EQ(DevInst("hub1a", NodeRole::kU2), 0u);
  EXPECT_EQ(DevInst("stick"), 0u);
  {
    Session s(Bench::Get());
    // While a chip is away the bench holds the time of its return, which makes a later session
    // rebuild the tree without any MarkDirty.
    EXPECT_NE(s.H().nextDeadline, kivbench::kNever);
    EXPECT_NE(s.Describe().find("in its reset window"), std::string::npos);
  }
  kiv::Sleep(1);
  // Same code on the same port, so the old instance returns, and with it those of the nodes below,
  // which were away only because of hub1.
  EXPECT_EQ(DevInst("hub1", NodeRole::kU2), u2);
  EXPECT_EQ(DevInst("hub1", NodeRole::kU3), u3);
  EXPECT_EQ(DevInst("hub1a", NodeRole::kU2), child);
  EXPECT_EQ(DevInst("stick"), disk);
  Session s(Bench::Get());
  // With nothing left to wait for, the deadline goes back to kNever.
  EXPECT_EQ(s.H().nextDeadline, kivbench::kNever);
}

TEST_F(CoreTest, ResetClearsVendorAndFlashModeOfTheChipAndItsChildren) {
  Load(PresetPath("demo"));
  {
    Session s(Bench::Get());
    for (const char* name : {"hub1", "hub1a"}) {
      // Both chips get non-zero modes but only hub1 is reset below. The nested hub1a must lose its
      // modes as well, since it disappears and arrives together with its parent.
      s.E(s.FindElement(name)).chip.vdMode = 3;
      s.E(s.FindElement(name)).chip.flashMode = 1;
    }
  }
  Reset("hub1", 100, CodeKind::kFlash);
  kiv::Sleep(100);
  Session s(Bench::Get());
  for (const char* name : {"hub1", "hub1a"}) {
    EXPECT_EQ(s.E(s.FindElement(name)).chip.vdMode, 0) << name;
    EXPECT_EQ(s.E(s.FindElement(name)).chip.flashMode, 0) << name;
  }
}

// Goes flash, ROM, flash, ROM on one port. The second round shows that both instances are
// remembered, not just the latest one.
TEST_F(CoreTest, RomCodeIsAnotherIdentityAndFlashCodeBringsTheOldInstanceBack) {
  Load(PresetPath("demo"));
  const DWORD flash = DevInst("hub2", NodeRole::kU2);
  Reset("hub2", 200, CodeKind::kRom);
  kiv::Sleep(200);
  const DWORD rom = DevInst("hub2", NodeRole::kU2);
  EXPECT_NE(rom, 0u);
  EXPECT_NE(rom, flash);
  Reset("hub2", 200, CodeKind::kFlash);
  kiv::Sleep(200);
  EXPECT_EQ(DevInst("hub2", NodeRole::kU2), flash);
  Reset("hub2", 200, CodeKind::kRom);
  kiv::Sleep(200);
  EXPECT_EQ(DevInst("hub2", NodeRole::kU2), rom);
}

// The absence ends at the moment it begins and no virtual time passes, so a test of presence
// before and after would see no gap. With always_new set, the new instance is the proof that an
// arrival took place.
TEST_F(CoreTest, ZeroDelayResetStillCountsAsAnArrival) {
  Load(std::string(R"(
[bench]
name = "z"
always_new = true
[[root_hub]]
name = "pc"
[[chip]]
name = "hub"
parent = "pc"
port = 1
)"));
  const DWORD before = DevInst("hub", NodeRole::kU2);
  Reset("hub", 0, CodeKind::kRom);
  EXPECT_NE(DevInst("hub", NodeRole::kU2), before);
}

TEST_F(CoreTest, AnotherChipOnTheSamePortGetsAnotherInstance) {
  Load(PresetPath("demo"));
  const DWORD hub1 = DevInst("hub1", NodeRole::kU2);
  {
    Session s(Bench::Get());
    // hub1 leaves port 1 in the same session in which hub2 takes it, so the rebuild never finds
    // two chips on that port.
    s.SetPlugged(s.FindElement("hub1"), false);
    s.E(s.FindElement("hub2")).port = 1;
    s.MarkDirty();
  }
  const DWORD hub2 = DevInst("hub2", NodeRole::kU2);
  EXPECT_NE(hub2, 0u);
  EXPECT_NE(hub2, hub1);
  Session s(Bench::Get());
  EXPECT_EQ(s.N(NodeOf(s, "hub2", NodeRole::kU2)).parentPort, 1);
}

TEST_F(CoreTest, AnotherPortGetsAnotherInstanceAndTheOldPortTheOldOne) {
  Load(PresetPath("demo"));
  const DWORD onPort1 = DevInst("hub1", NodeRole::kU2);
  // Moves the plug by writing the port and marking the bench dirty. Its session ends with the
  // call, so the next DevInst sees the chip in its new place.
  auto moveTo = [](int port) {
    Session s(Bench::Get());
    s.E(s.FindElement("hub1")).port = static_cast<std::uint8_t>(port);
    s.MarkDirty();
  };
  moveTo(5);
  const DWORD onPort5 = DevInst("hub1", NodeRole::kU2);
  EXPECT_NE(onPort5, 0u);
  EXPECT_NE(onPort5, onPort1);
  // Back on port 1 the first instance is expected, not a third one: an instance belongs to the
  // place and the identity together.
  moveTo(1);
  EXPECT_EQ(DevInst("hub1", NodeRole::kU2), onPort1);
}

TEST_F(CoreTest, ReplugOnTheSamePortKeepsTheInstances) {
  Load(PresetPath("demo"));
  const DWORD chip = DevInst("hub1", NodeRole::kU2);
  const DWORD disk = DevInst("stick", NodeRole::kDiskDrive);
  // Out, then in again, each in a session of its own, so that the unplugging is not undone within
  // the session that made it.
  for (bool plugged : {false, true}) {
    Session s(Bench::Get());
    s.SetPlugged(s.FindElement("hub1"), plugged);
  }
  EXPECT_EQ(DevInst("hub1", NodeRole::kU2), chip);
  EXPECT_EQ(DevInst("stick", NodeRole::kDiskDrive), disk);
}

TEST_F(CoreTest, AlwaysNewGivesEveryArrivalAnotherInstance) {
  std::string text = *kiv::ReadWholeFile(PresetPath("demo"));
  // The 13 characters are the text name = "demo" including its quotes. The new key goes on the
  // line after it and so falls into the same table.
  text.replace(text.find("name = \"demo\""), 13, "name = \"demo\"\nalways_new = true");
  Load(text);
  // Collects the instances of hub1. Three rounds of one reset and one replug add six, and an
  // insert that fails means an old one came back.
  std::set<DWORD> seen = {DevInst("hub1", NodeRole::kU2)};
  // hub2 is not touched by the loop; it shows that a rebuild alone is no arrival, even with
  // always_new.
  const DWORD untouched = DevInst("hub2", NodeRole::kU2);
  for (int i = 0; i < 3; ++i) {
    Reset("hub1", 100, CodeKind::kFlash);
    kiv::Sleep(100);
    EXPECT_TRUE(seen.insert(DevInst("hub1", NodeRole::kU2)).second) << "reset " << i;
    {
      Session s(Bench::Get());
      s.SetPlugged(s.FindElement("hub1"), false);
    }
    {
      Session s(Bench::Get());
      s.SetPlugged(s.FindElement("hub1"), true);
    }
    EXPECT_TRUE(seen.insert(DevInst("hub1", NodeRole::kU2)).second) << "replug " << i;
  }
  EXPECT_EQ(DevInst("hub2", NodeRole::kU2), untouched) << "nodes that stay keep theirs";
}

TEST_F(CoreTest, GoneForGoodStaysAway) {
  Load(PresetPath("demo"));
  {
    Session s(Bench::Get());
    // kNever as the end of the absence means there is no return. It also must not count as a
    // deadline, so nextDeadline stays at kNever below.
    s.BeginAbsence(s.FindElement("hub2"), kivbench::kNever);
  }
  kiv::Sleep(1000000);
  Session s(Bench::Get());
  EXPECT_EQ(NodeOf(s, "hub2", NodeRole::kU2), -1);
  EXPECT_EQ(s.H().nextDeadline, kivbench::kNever);
  EXPECT_NE(s.Describe().find("absent: hub2 [chip] (gone for good)"), std::string::npos);
}

TEST_F(CoreTest, NoRefreshWithoutChangeOrDeadline) {
  Load(PresetPath("bench32"));
  std::uint32_t generation = 0;
  {
    Session s(Bench::Get());
    generation = s.H().generation;
    EXPECT_EQ(s.LibraryHubNodes().size(), 32u);
    // A stale node the builder would overwrite: untouched proves no recompute.
    s.N(0).speed = UsbSpeed::kLow;
  }
  {
    Session s(Bench::Get());
    EXPECT_EQ(s.N(0).speed, UsbSpeed::kLow);
    s.MarkDirty();
  }
  Session s(Bench::Get());
  EXPECT_EQ(s.N(0).speed, UsbSpeed::kSuper);
  // Exactly one more: of the two sessions opened since the first, only the one after MarkDirty
  // derived the tree again.
  EXPECT_EQ(s.H().generation, generation + 1);
}

// ---- faults ----------------------------------------------------------------

struct HitCase {
  const char* what;
  const char* fault;  // the [[fault]] body
  const char* op;
  const char* target;  // element name
  // -1 stands for a call that has no address.
  std::int64_t address;
  // Its length is also the number of calls made.
  std::vector<bool> hits;  // per successive call
};

TEST_F(CoreTest, FaultsHitByTargetOpAddressSkipAndCount) {
  // The skip case makes six calls: two pass, the next two hit, and the last two pass because the
  // count is used up. The address range includes its upper end, so 0x1FF hits and 0x200 does not.
  const HitCase cases[] = {
      {"any target", R"(target = "*"
op = "QvHub_ReadMem"
mode = "fail")",
       "QvHub_ReadMem", "hub2", -1, {true, true, true}},
      {"other target", R"(target = "hub1"
op = "QvHub_ReadMem"
mode = "fail")",
       "QvHub_ReadMem", "hub2", -1, {false, false}},
      {"other op", R"(target = "*"
op = "QvHub_WriteMem"
mode = "fail")",
       "QvHub_ReadMem", "hub1", -1, {false}},
      {"skip then count", R"(target = "hub1"
op = "QvHub_ReadMem"
mode = "fail"
skip = 2
count = 2)",
       "QvHub_ReadMem", "hub1", -1, {false, false, true, true, false, false}},
      {"address inside", R"(target = "*"
op = "QvHub_WriteFlash2"
mode = "fail"
addr = [0x100, 0x1FF])",
       "QvHub_WriteFlash2", "hub1", 0x1FF, {true, true}},
      {"address outside", R"(target = "*"
op = "QvHub_WriteFlash2"
mode = "fail"
addr = [0x100, 0x1FF])",
       "QvHub_WriteFlash2", "hub1", 0x200, {false, false}},
  };
  const std::string base = *kiv::ReadWholeFile(PresetPath("demo"));
  for (const HitCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Loading again for each case gives the fault fresh counters, so the skips and hits of one
    // case do not reach the next.
    Load(base + "\n[[fault]]\n" + c.fault + "\n");
    Session s(Bench::Get());
    const int target = s.FindElement(c.target);
    unsigned expectedHits = 0;
    for (std::size_t i = 0; i < c.hits.size(); ++i) {
      const kivbench::Fault* f = s.Hit(kivbench::FaultOp::Named(c.op), target, c.address);
      EXPECT_EQ(f != nullptr, c.hits[i]) << "call " << i;
      expectedHits += c.hits[i] ? 1 : 0;
    }
    // Skipped and filtered calls are not counted as hits: the skip case ends at 2 after six calls.
    EXPECT_EQ(s.H().faults[0].hits, expectedHits);
  }
}

TEST_F(CoreTest, CallsOutsideTheAddressFilterDoNotUseUpTheSkip) {
  Load(*kiv::ReadWholeFile(PresetPath("demo")) + R"(
[[fault]]
target = "hub1"
op = "QvHub_WriteFlash2"
mode = "value"
value = 7
addr = [0x7F00, 0x7FFF]
skip = 1
)");
  Session s(Bench::Get());
  const int hub1 = s.FindElement("hub1");
  // Address 0x100 is outside the filter. If these five calls used up the skip, the first call at
  // 0x7F00 would already hit.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s.Hit("QvHub_WriteFlash2", hub1, 0x100), nullptr);
  EXPECT_EQ(s.Hit("QvHub_WriteFlash2", hub1, 0x7F00), nullptr) << "the one skipped call";
  const kivbench::Fault* f = s.Hit("QvHub_WriteFlash2", hub1, 0x7F00);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->mode, kivbench::FaultMode::kValue);
  EXPECT_EQ(f->value, 7);
}

// ---- description -----------------------------------------------------------

TEST_F(CoreTest, DescribeShowsTheTreeWithInstancesPortsAndAbsentElements) {
  Load(PresetPath("demo"));
  {
    Session s(Bench::Get());
    s.SetPlugged(s.FindElement("hub2"), false);
    // Only hub1 gets another LED mode, so the lines of hub1 and hub1a can be told apart further
    // down.
    s.E(s.FindElement("hub1")).chip.ledMode = 3;
  }
  Session s(Bench::Get());
  const std::string text = s.Describe();
  // The instance is read from the bench and put into the expected text, since its number is not
  // fixed. Port 9 is the USB 3 half of the chip on port 1.
  const std::string u3 = kiv::StrFormat("port 9: hub1.u3 [chip] devInst 0x%X super", s.N(NodeOf(s, "hub1", NodeRole::kU3)).devInst);
  EXPECT_NE(text.find(u3), std::string::npos) << text;
  EXPECT_NE(text.find("    port 3: stick [disk]"), std::string::npos) << text;
  EXPECT_NE(text.find("drive E:"), std::string::npos) << text;
  EXPECT_NE(text.find("flash code, addr 0x21, led breath\n"), std::string::npos) << text;
  EXPECT_NE(text.find("flash code, addr 0x22, led off\n"), std::string::npos) << "hub1a keeps its own LED: " << text;
  EXPECT_NE(text.find("absent: hub2 [chip] (unplugged)"), std::string::npos) << text;
  EXPECT_NE(text.find("pd1 [pd] slave 0xD4 on hub1, flash code area 0"), std::string::npos) << text;
}

// ---- call log and handles --------------------------------------------------

TEST(CallLogTest, RecordsFromEveryThreadOnlyWhileEnabled) {
  // The log belongs to the process, so records left by an earlier test are thrown away first.
  kivbench::CallLog::Take();
  // Recorded while the log is off. It must not turn up later, which both the count of 200 and the
  // check of the entry name would show.
  kivbench::CallLog::Record("QvHub_Open", "off", 0);
  kivbench::CallLog::Enable(true);
  std::vector<std::thread> threads;
  // Four threads with 50 records each make the 200 expected below; a lost record would show as a
  // smaller number.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) kivbench::CallLog::Record("QvHub_ReadMem", std::to_string(t), i);
    });
  }
  // Joined before the log is switched off, or records still to come would be dropped.
  for (auto& th : threads) th.join();
  kivbench::CallLog::Enable(false);
  const auto records = kivbench::CallLog::Take();
  ASSERT_EQ(records.size(), 200u);
  std::set<unsigned long> tids;
  for (const auto& r : records) {
    EXPECT_EQ(r.entry, "QvHub_ReadMem");
    tids.insert(r.thread);
  }
  EXPECT_EQ(tids.size(), 4u);
  EXPECT_TRUE(kivbench::CallLog::Take().empty()) << "Take clears";
}

TEST(HandleTrackerTest, CloseInOneThreadLeavesAnotherThreadsOpen) {
  using kivbench::HandleTracker;
  // Leaks covers the whole process, so a handle left open by an earlier test would spoil the
  // checks below.
  ASSERT_EQ(HandleTracker::Leaks(), "");
  HandleTracker::Opened(0x101);
  // Uses the same handle value as the main thread. Opens are counted per thread, so closing here,
  // even twice, must leave the main thread's count at 1.
  std::thread([] {
    HandleTracker::Opened(0x101);
    HandleTracker::Closed(0x101);
    HandleTracker::Closed(0x101);  // a second close of its own: no effect on the main thread's open
  }).join();
  EXPECT_TRUE(HandleTracker::IsOpenHere(0x101));
  EXPECT_NE(HandleTracker::Leaks().find("handle 0x101 open 1"), std::string::npos);
  HandleTracker::Closed(0x101);
  EXPECT_FALSE(HandleTracker::IsOpenHere(0x101));
  EXPECT_EQ(HandleTracker::Leaks(), "");
}

}  // namespace
