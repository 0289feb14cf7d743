// The platform's device-tree, hub-driver and storage interfaces answered by
// the bench, on an in-memory bench and the virtual clock.
#include "backend/bench_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <set>
#include <thread>

#include "model/bench.h"
#include "model/hub_ops.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "platform/drive_path.h"
#include "platform/files.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"

namespace {

namespace kp = kiv::platform;
using kivbench::Bench;
using kivbench::NodeRole;
using kivbench::Session;

// A PC root hub with a maker chip on connector 2 (USB 2 half on port 2, USB 3
// half on port 10), a second chip in ROM code below it, another maker's hub,
// and devices of every speed; two disks with letters.
constexpr char kDeviceTreePreset[] = R"(
[bench]
name = "backend"

[[root_hub]]
name = "pc"
ports = 8
ss_offset = 8

[[chip]]
name = "hub1"
parent = "pc"
port = 2
pid = 0x5411
rom_pid = 0x5410
ports = 4
usb3 = true
reset_delay_ms = 250
firmware = { version = 0x0120, size = 32768 }

[[chip]]
name = "hub2"
parent = "hub1"
port = 1
ports = 4
usb3 = true

[[hub]]
name = "thub"
parent = "pc"
port = 3
ports = 4
vid = 0x05E3
pid = 0x0608

[[device]]
name = "ssdev"
parent = "hub1"
port = 2
speed = "super"
vid = 0x0BDA
pid = 0x8153

[[device]]
name = "mouse"
parent = "hub1"
port = 3
speed = "low"
vid = 0x046D
pid = 0xC077

[[device]]
name = "sspdev"
parent = "hub2"
port = 2
speed = "superplus"
vid = 0x0BDA
pid = 0x8156

[[device]]
name = "kbd"
parent = "thub"
port = 1
speed = "full"
vid = 0x413C
pid = 0x2113

[[disk]]
name = "stick"
parent = "hub1"
port = 4
speed = "super"
letter = "E"
number = 1
size_mb = 1

[[disk]]
name = "card"
parent = "hub2"
port = 3
speed = "high"
letter = "F"
number = 2
size_mb = 1
)";

// The tail every interface path is compared with, as it stands in a path after Lower(), so both
// constants must stay in lower case. They open with the # that closes the instance part of the
// path.
constexpr char kHubGuid[] = "#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
constexpr char kDiskGuid[] = "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

std::string Lower(std::string text) {
  // The lambda takes an unsigned char because std::tolower is undefined for a negative value,
  // which a plain char above 0x7F can be.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Shared set-up for the tests on the preset above. The clock, the bench and the platform backend
// are process-wide, so SetUp puts the virtual ones in place and TearDown clears the backend and
// restores the real clock for the next test. The helpers are static, which lets lambdas without
// captures, such as those in the fault table, call them.
class BenchBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    // With virtual time a delay passes when a test calls Advance, so the reset test can look one
    // millisecond before a hub is due back.
    kiv::clock::UseVirtual(1000);
    Load("");
    kivbench::InstallBenchBackend();
  }
  void TearDown() override {
    kp::SetBackend({});
    kiv::clock::UseReal();
  }

  // The preset with extra TOML (faults) appended.
  static void Load(const std::string& extra) {
    std::string error;
    // ASSERT_TRUE needs a function returning void, so Load reports a bad preset through the test
    // result and not through a return value. Loading replaces the bench as a whole, while the
    // backend installed in SetUp stays in place and answers from the new one.
    ASSERT_TRUE(Bench::UseMemory(std::string(kDeviceTreePreset) + extra, &error)) << error;
  }

  // These three fetch the backend anew at each call and dereference its pointers, so they may be
  // used only between SetUp and TearDown.
  static kp::DeviceTree& Tree() { return *kp::GetBackend().tree; }
  static kp::HubDriver& Hubs() { return *kp::GetBackend().hubs; }
  static kp::Storage& Disks() { return *kp::GetBackend().storage; }

  // Device instance of an element's node in a role; 0 when absent.
  static DWORD DevInst(const char* element, NodeRole role = NodeRole::kMain) {
    Session s(Bench::Get());
    // A negative node index means that the element has no node in that role, and it becomes 0. An
    // expected value built from DevInst can therefore be 0 if a name is misspelt, which is why
    // some tests first check it against 0.
    const int node = s.NodeOf(s.FindElement(element), role);
    return node < 0 ? 0 : s.N(node).devInst;
  }

  static std::vector<kp::DeviceInterface> Interfaces(kp::InterfaceClass cls) {
    // A failed enumeration is recorded as a test failure and then read as an empty list, so
    // callers can loop without a check of their own. Tests that expect the enumeration to fail ask
    // Tree() directly.
    auto list = Tree().EnumerateInterfaces(cls);
    EXPECT_TRUE(list.has_value());
    return list.value_or(std::vector<kp::DeviceInterface>{});
  }

  // The hub interface path holding "#<element>.<role>#", as the program keeps
  // it (lower case); empty when there is none.
  static std::string HubPath(const std::string& instance) {
    // The list is read anew at each call, so the result shows which hubs are present at this
    // moment. The instance must be given in lower case. The # on both sides makes it match a whole
    // path part: "hub1.u2" is found in "...#hub1.u2#{...", but not inside a longer name.
    for (const auto& i : Interfaces(kp::InterfaceClass::kUsbHub)) {
      const std::string path = Lower(i.devicePath);
      if (path.find("#" + instance + "#") != std::string::npos) return path;
    }
    return "";
  }

  static std::unique_ptr<kp::HubHandle> OpenHub(const std::string& instance) {
    // An unlisted hub fails the test here and the empty path is still passed on, for which Open
    // gives null. A listed hub whose open is refused gives null without a failure recorded here,
    // and the fault test relies on that.
    const std::string path = HubPath(instance);
    EXPECT_FALSE(path.empty()) << instance;
    return Hubs().Open(path);
  }
};

TEST_F(BenchBackend, HubInterfacesAreThePresentHubNodesWithUniqueStablePaths) {
  const auto hubs = Interfaces(kp::InterfaceClass::kUsbHub);
  std::set<std::string> instances;
  std::set<std::string> paths;
  for (const auto& hub : hubs) {
    const std::string path = Lower(hub.devicePath);
    EXPECT_NE(path, hub.devicePath) << "the program lower-cases the path: it comes in mixed case";
    EXPECT_EQ(path.rfind("\\\\?\\usb#", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - std::string(kHubGuid).size()), kHubGuid) << path;
    const std::size_t at = path.find('#', 8) + 1;
    instances.insert(path.substr(at, path.find('#', at) - at));
    paths.insert(path);
  }
  // The two chips with usb3 = true appear twice, as a .u2 and a .u3 half, while the root hub and
  // the other maker's hub have a single .main node. That makes 2 * 2 + 2 = 6.
  EXPECT_EQ(instances, (std::set<std::string>{"pc.main", "hub1.u2", "hub1.u3", "hub2.u2", "hub2.u3", "thub.main"}));
  // A set drops duplicates, so equal sizes prove that no two paths are the same, even when letter
  // case is ignored.
  EXPECT_EQ(paths.size(), hubs.size());
  EXPECT_NE(HubPath("hub1.u2").find("vid_2f7d&pid_5411"), std::string::npos);
  EXPECT_NE(HubPath("hub2.u2").find("vid_2f7d&pid_5410"), std::string::npos) << "ROM code shows the ROM PID";

  {
    Session s(Bench::Get());
    // The bench is marked as changed although nothing was altered. The second listing must then
    // match the first index by index, so the order has to hold as well as the paths and device
    // instances.
    s.MarkDirty();
  }
  const auto again = Interfaces(kp::InterfaceClass::kUsbHub);
  ASSERT_EQ(again.size(), hubs.size());
  for (std::size_t i = 0; i < hubs.size(); ++i) {
    EXPECT_EQ(again[i].devicePath, hubs[i].devicePath);
    EXPECT_EQ(again[i].devInst, hubs[i].devInst);
  }
}

// What the program pairs: every hub the library opens is a listed interface,
// and its location is the device tree's parent and the parent hub's port.
// On this file's bench and on the demo bench.
TEST_F(BenchBackend, LibraryHubsAgreeWithTheTreeAndTheParentHubDriver) {
  // The empty string stands for the preset SetUp has loaded already. For the demo bench UseMemory
  // is given the path of a file, where the other calls here pass it the TOML text.
  for (const std::string& preset : {std::string(), KIV_PRESET_DIR + "/demo.toml"}) {
    SCOPED_TRACE(preset.empty() ? "inline preset" : preset);
    if (!preset.empty()) {
      std::string error;
      ASSERT_TRUE(Bench::UseMemory(preset, &error)) << error;
    }
    std::set<DWORD> listed;
    for (const auto& hub : Interfaces(kp::InterfaceClass::kUsbHub)) listed.insert(hub.devInst);
    std::size_t halves = 0;
    {
      Session s(Bench::Get());
      halves = s.LibraryHubNodes().size();
    }
    // This keeps the loop below from passing without having checked enough. The inline preset
    // alone has two chips with two halves each.
    ASSERT_GE(halves, 4u);
    for (int index = 0; index < static_cast<int>(halves); ++index) {
      // The library's handle is the same number as the hub's device instance. That is why h can be
      // looked up among the listed interfaces and passed to the tree, and why it still serves as a
      // key after Close.
      const DWORD h = kivbench::hub::Open(&index);
      ASSERT_NE(h, 0u);
      EXPECT_TRUE(listed.count(h)) << h;
      int port = 0;
      int parent = 0;
      ASSERT_EQ(kivbench::hub::GetLocation(h, &port, &parent), 0);
      kivbench::hub::Close(h);
      EXPECT_EQ(Tree().GetParent(h), static_cast<DWORD>(parent));

      std::string parentPath;
      for (const auto& hub : Interfaces(kp::InterfaceClass::kUsbHub)) {
        // The parent is known only by its device instance, while the hub driver opens by path, so
        // the path is looked up in the interface list. If the parent is not listed the path stays
        // empty and the open below fails the test.
        if (hub.devInst == static_cast<DWORD>(parent)) parentPath = hub.devicePath;
      }
      auto parentHub = Hubs().Open(Lower(parentPath));
      ASSERT_NE(parentHub, nullptr) << parentPath;
      const auto ex = Hubs().GetConnectionInfoEx(*parentHub, static_cast<DWORD>(port));
      ASSERT_TRUE(ex.has_value());
      EXPECT_EQ(ex->connectionIndex, static_cast<DWORD>(port));
      EXPECT_EQ(ex->connectionStatus, kp::kDeviceConnected);
      EXPECT_TRUE(ex->deviceIsHub);
      // The driver key ties the two views together: the name the parent hub reports for the port
      // must be the key the tree holds for the child. The depth-first walk test finds a device
      // from its port by this key.
      EXPECT_EQ(Hubs().GetDriverKeyName(*parentHub, static_cast<DWORD>(port)), Tree().GetDriverKey(h));
    }
  }
}

TEST_F(BenchBackend, PortStatesFollowWhereEachDeviceAttaches) {
  // The flags expected for a device running at SuperSpeed: it operates at that speed and is
  // capable of it. The SuperSpeedPlus value below keeps both bits and adds its own two.
  constexpr DWORD kSs = kp::ConnectionInfoExV2::kDeviceIsOperatingAtSuperSpeedOrHigher |
                        kp::ConnectionInfoExV2::kDeviceIsSuperSpeedCapableOrHigher;
  constexpr DWORD kSsp = kSs | kp::ConnectionInfoExV2::kDeviceIsOperatingAtSuperSpeedPlusOrHigher |
                         kp::ConnectionInfoExV2::kDeviceIsSuperSpeedPlusCapableOrHigher;
  struct Case {
    const char* hub;
    DWORD port;
    DWORD status;
    bool isHub;
    BYTE speed;  // EX request
    DWORD v2Flags;
    WORD pid;
  };
  // On the root hub the USB 3 half of a device sits ss_offset ports higher, so hub1 on port 2
  // shows up again on port 2 + 8 = 10. The EX request gives high speed for SuperSpeed devices too,
  // so only the V2 flags tell these rows apart from true high speed ones. The disks have no PID in
  // the preset and report 0x5581.
  const Case cases[] = {
      {"pc.main", 1, kp::kNoDeviceConnected, false, 0, 0, 0},
      {"pc.main", 2, kp::kDeviceConnected, true, kp::kUsbHighSpeed, 0, 0x5411},
      {"pc.main", 10, kp::kDeviceConnected, true, kp::kUsbHighSpeed, kSs, 0x5411},
      {"pc.main", 3, kp::kDeviceConnected, true, kp::kUsbHighSpeed, 0, 0x0608},
      {"hub1.u2", 1, kp::kDeviceConnected, true, kp::kUsbHighSpeed, 0, 0x5410},
      {"hub1.u3", 1, kp::kDeviceConnected, true, kp::kUsbHighSpeed, kSs, 0x5410},
      {"hub1.u2", 2, kp::kNoDeviceConnected, false, 0, 0, 0},  // the SuperSpeed device sits on the USB 3 half
      {"hub1.u3", 2, kp::kDeviceConnected, false, kp::kUsbHighSpeed, kSs, 0x8153},
      {"hub1.u2", 3, kp::kDeviceConnected, false, kp::kUsbLowSpeed, 0, 0xC077},
      {"hub1.u3", 3, kp::kNoDeviceConnected, false, 0, 0, 0},
      {"hub1.u3", 4, kp::kDeviceConnected, false, kp::kUsbHighSpeed, kSs, 0x5581},
      {"hub2.u3", 2, kp::kDeviceConnected, false, kp::kUsbHighSpeed, kSsp, 0x8156},
      {"hub2.u2", 3, kp::kDeviceConnected, false, kp::kUsbHighSpeed, 0, 0x5581},
      {"thub.main", 1, kp::kDeviceConnected, false, kp::kUsbFullSpeed, 0, 0x2113},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hub) + " port " + std::to_string(c.port));
    const auto hub = OpenHub(c.hub);
    ASSERT_NE(hub, nullptr);
    const auto ex = Hubs().GetConnectionInfoEx(*hub, c.port);
    const auto v2 = Hubs().GetConnectionInfoExV2(*hub, c.port, kp::kUsb300);
    const auto plain = Hubs().GetConnectionInfo(*hub, c.port);
    ASSERT_TRUE(ex && v2 && plain);
    EXPECT_EQ(ex->connectionStatus, c.status);
    EXPECT_EQ(ex->deviceIsHub, c.isHub);
    EXPECT_EQ(ex->deviceDescriptor.idProduct, c.pid);
    EXPECT_EQ(v2->flags, c.v2Flags);
    EXPECT_EQ(plain->connectionStatus, c.status);
    EXPECT_EQ(plain->deviceDescriptor.idProduct, c.pid);
    // Speed, class and address are compared for an occupied port only. An empty one must instead
    // have no driver key at all, which differs from a key that is empty.
    if (c.status == kp::kDeviceConnected) {
      EXPECT_EQ(ex->speed, c.speed);
      // The older request has no speed value, just a low speed flag, so full and high speed look
      // the same in it.
      EXPECT_EQ(plain->lowSpeed, c.speed == kp::kUsbLowSpeed);
      // 0x09 is the USB class code for hubs.
      EXPECT_EQ(ex->deviceDescriptor.bDeviceClass, c.isHub ? 0x09 : 0x00);
      EXPECT_NE(ex->deviceAddress, 0);
      EXPECT_TRUE(Hubs().GetDriverKeyName(*hub, c.port).has_value());
    } else {
      EXPECT_FALSE(Hubs().GetDriverKeyName(*hub, c.port).has_value());
    }
  }
}

TEST_F(BenchBackend, NodeInformationAndPortRangesPerHub) {
  struct Case {
    const char* hub;
    BYTE ports;
    DWORD firstPortProtocols;  // asked for all three
    DWORD lastPortProtocols;
  };
  // The root hub counts both ranges: 8 ports plus the 8 shifted by ss_offset make 16, with port 1
  // in the USB 2 range and port 16 in the USB 3 range. The ports of a chip's half all belong to
  // that half's protocols.
  const Case cases[] = {
      {"pc.main", 16, kp::kUsb110 | kp::kUsb200, kp::kUsb300},
      {"hub1.u2", 4, kp::kUsb110 | kp::kUsb200, kp::kUsb110 | kp::kUsb200},
      {"hub1.u3", 4, kp::kUsb300, kp::kUsb300},
      {"thub.main", 4, kp::kUsb110 | kp::kUsb200, kp::kUsb110 | kp::kUsb200},
  };
  constexpr DWORD kAll = kp::kUsb110 | kp::kUsb200 | kp::kUsb300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hub);
    const auto hub = OpenHub(c.hub);
    ASSERT_NE(hub, nullptr);
    const auto info = Hubs().GetNodeInformation(*hub);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->bNumberOfPorts, c.ports);
    EXPECT_EQ(Hubs().GetConnectionInfoExV2(*hub, 1, kAll)->supportedUsbProtocols, c.firstPortProtocols);
    EXPECT_EQ(Hubs().GetConnectionInfoExV2(*hub, c.ports, kAll)->supportedUsbProtocols, c.lastPortProtocols);
    // Ports are numbered from 1, so 0 and one past the last, 17 on the root hub, must give no
    // answer rather than an empty port.
    EXPECT_FALSE(Hubs().GetConnectionInfoEx(*hub, 0).has_value());
    EXPECT_FALSE(Hubs().GetConnectionInfoEx(*hub, c.ports + 1u).has_value());
  }
  // A path has to match to its end: one extra character opens nothing.
  EXPECT_EQ(Hubs().Open(HubPath("hub1.u2") + "x"), nullptr);
  EXPECT_EQ(Hubs().Open(""), nullptr);
}

// An open finds its hub by the name and role its path ends in: every hub
// opens by its path in any letter case, names with dots or that differ only
// in case included, and a path that only resembles one opens nothing.
TEST(BenchHubOpen, EveryHubOpensByItsPathInAnyCaseAndNoOtherPathOpensOne) {
  // This test is outside the fixture because it needs a bench of its own, so it does the same
  // set-up here and the same clean-up at its end. The names are chosen to collide: the USB 2 half
  // of Hub.A has the instance Hub.A.u2, which in lower case is the plain name of the second chip,
  // whose halves are hub.a.u2.u2 and hub.a.u2.u3. The role is therefore what follows the last dot.
  kiv::clock::UseVirtual(1000);
  std::string error;
  ASSERT_TRUE(Bench::UseMemory(R"(
[bench]
name = "names"

[[root_hub]]
name = "pc"
ports = 4
ss_offset = 4

[[chip]]
name = "Hub.A"
parent = "pc"
port = 1
ports = 3
usb3 = true

[[chip]]
name = "hub.a.u2"
parent = "pc"
port = 2
ports = 2

[[hub]]
name = "TWIN"
parent = "pc"
port = 3
ports = 4

[[hub]]
name = "twin"
parent = "TWIN"
port = 1
ports = 2
pid = 0x0612

[[disk]]
name = "stick"
parent = "Hub.A"
port = 1
speed = "high"
letter = "E"
number = 1
size_mb = 1
)", &error)) << error;
  kivbench::InstallBenchBackend();
  const auto hubs = kp::GetBackend().tree->EnumerateInterfaces(kp::InterfaceClass::kUsbHub);
  ASSERT_TRUE(hubs.has_value());
  ASSERT_EQ(hubs->size(), 7u);  // pc, the halves of Hub.A and of hub.a.u2, both twins
  auto upper = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
  };
  for (const kp::DeviceInterface& hub : *hubs) {
    SCOPED_TRACE(hub.devicePath);
    BYTE ports = 0;
    {
      Session s(Bench::Get());
      // The expected port count comes from the bench's own node, found by device instance and not
      // by path, so a path that leads to the wrong hub shows up. TWIN has 4 ports and twin has 2.
      ports = s.N(s.NodeOfDevInst(hub.devInst)).ports;
    }
    for (const std::string& path : {hub.devicePath, Lower(hub.devicePath), upper(hub.devicePath)}) {
      const auto handle = kp::GetBackend().hubs->Open(path);
      ASSERT_NE(handle, nullptr);
      // The handle is that hub's: its first port holds what the bench has there.
      const auto info = kp::GetBackend().hubs->GetNodeInformation(*handle);
      ASSERT_TRUE(info.has_value());
      EXPECT_EQ(info->bNumberOfPorts, ports);
      const auto name = kp::GetBackend().hubs->GetConnectionName(*handle, 1);
      ASSERT_TRUE(name.has_value());
      Session s(Bench::Get());
      const int node = s.NodeOfDevInst(hub.devInst);
      // Looks for a hub on port 1, since a connection name is given for hubs alone. Hub.A has the
      // stick on its port 1, so that port is occupied and the name is still empty, while TWIN has
      // twin there and must name it.
      int child = -1;
      for (const int c : s.ChildNodes(node)) {
        if (s.N(c).parentPort == 1 && s.N(c).isHub != 0) child = c;
      }
      EXPECT_EQ(name->empty(), child < 0);
    }
  }

  std::string hubA;
  for (const kp::DeviceInterface& hub : *hubs) {
    // In lower case this instance can only be the USB 2 half of Hub.A. The halves of the chip
    // called hub.a.u2 have a further .u2 or .u3 before the closing #.
    if (Lower(hub.devicePath).find("#hub.a.u2#") != std::string::npos) hubA = Lower(hub.devicePath);
  }
  ASSERT_FALSE(hubA.empty());
  const auto disks = kp::GetBackend().tree->EnumerateInterfaces(kp::InterfaceClass::kDisk);
  ASSERT_TRUE(disks.has_value());
  std::string romPath = hubA;
  // Replaces the 8 characters of "pid_" and its four hex digits, which leaves a path with the
  // right instance but a PID that hub does not have.
  romPath.replace(romPath.find("pid_"), 8, "pid_ffff");
  // Near misses that must open nothing: paths without an instance, a good path one character too
  // long or too short, a role the hub does not have, the wrong PID, and the interface path of a
  // disk.
  const std::string noHub[] = {
      "",
      "#",
      "##",
      hubA + "x",
      hubA.substr(0, hubA.size() - 1),
      hubA.substr(0, hubA.find("#hub.a.u2#")) + "#hub.a.u4" + hubA.substr(hubA.find("#hub.a.u2#") + 9),
      hubA.substr(0, hubA.find("#hub.a.u2#")) + "#stick.main" + hubA.substr(hubA.find("#hub.a.u2#") + 10),
      romPath,
      disks->back().devicePath,
  };
  for (const std::string& path : noHub) EXPECT_EQ(kp::GetBackend().hubs->Open(path), nullptr) << path;
  kp::SetBackend({});
  kiv::clock::UseReal();
}

TEST_F(BenchBackend, SuperSpeedDeviceFallsBackToTheUsb2HalfWhenTheLinkIsDown) {
  {
    Session s(Bench::Get());
    // The link state is written straight into the model, and the bench is then marked as changed.
    // The port a device appears on depends on this state, as the checks below show.
    s.E(s.FindElement("hub1")).chip.ssLinkUp = 0;
    s.MarkDirty();
  }
  const auto u2 = OpenHub("hub1.u2");
  const auto u3 = OpenHub("hub1.u3");
  ASSERT_TRUE(u2 && u3);
  // Port 2 of this half is empty while the link is up, as the port table above has it. The device
  // has moved here from the same port of the USB 3 half.
  const auto ex = Hubs().GetConnectionInfoEx(*u2, 2);
  ASSERT_TRUE(ex.has_value());
  EXPECT_EQ(ex->connectionStatus, kp::kDeviceConnected);
  EXPECT_EQ(ex->speed, kp::kUsbHighSpeed);
  // Capable of SuperSpeed, not operating at it: the program keeps high speed.
  EXPECT_EQ(Hubs().GetConnectionInfoExV2(*u2, 2, kp::kUsb300)->flags,
            kp::ConnectionInfoExV2::kDeviceIsSuperSpeedCapableOrHigher);
  EXPECT_EQ(Hubs().GetConnectionInfoEx(*u3, 2)->connectionStatus, kp::kNoDeviceConnected);
}

TEST_F(BenchBackend, ConnectionNameNamesChildHubsOnly) {
  const auto hub = OpenHub("hub1.u2");
  ASSERT_NE(hub, nullptr);
  const auto child = Hubs().GetConnectionName(*hub, 1);
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ("\\\\?\\" + Lower(*child), HubPath("hub2.u2"));
  // A port without a hub gives an empty string, not a missing value. A missing value means that
  // the request itself failed, as in the hubdriver.name fault.
  EXPECT_EQ(Hubs().GetConnectionName(*hub, 3), std::string());  // the mouse
  EXPECT_EQ(Hubs().GetConnectionName(*hub, 2), std::string());  // empty
}

TEST_F(BenchBackend, ParentsLeadFromADiskThroughItsHubToTheRoot) {
  // A disk has two nodes, the USB storage device and the disk drive below it. The chain for the
  // stick is drive, storage device, USB 3 half of hub1, root hub, root. The card is a high speed
  // device, so it hangs below a USB 2 half.
  const DWORD drive = DevInst("stick", NodeRole::kDiskDrive);
  const DWORD storage = DevInst("stick");
  ASSERT_NE(drive, 0u);
  EXPECT_EQ(Tree().GetParent(drive), storage);
  EXPECT_EQ(Tree().GetParent(storage), DevInst("hub1", NodeRole::kU3));
  EXPECT_EQ(Tree().GetParent(DevInst("hub1", NodeRole::kU3)), DevInst("pc"));
  const auto root = Tree().LocateRoot();
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(Tree().GetParent(DevInst("pc")), root);
  // The root has no parent, and this missing value is what ends an upward walk such as the one in
  // the next test.
  EXPECT_FALSE(Tree().GetParent(*root).has_value());
  EXPECT_FALSE(Tree().GetParent(0).has_value());
  EXPECT_EQ(Tree().GetParent(DevInst("card", NodeRole::kDiskDrive)), DevInst("card"));
  EXPECT_EQ(Tree().GetParent(DevInst("card")), DevInst("hub2", NodeRole::kU2));
}

// The walk FT2 makes to find a port's device by its driver key: first child,
// next sibling, up to the parent's next sibling, from the root.
TEST_F(BenchBackend, DepthFirstWalkVisitsEveryNodeOnceAndFindsDriverKeys) {
  std::vector<DWORD> visited;
  std::optional<DWORD> at = Tree().LocateRoot();
  while (at) {
    visited.push_back(*at);
    if (auto child = Tree().GetChild(*at)) {
      at = child;
      continue;
    }
    // At a node without children the walk takes the next sibling, or climbs until an ancestor has
    // one. Climbing past the root leaves at empty, which ends both loops.
    for (;;) {
      if (auto sibling = Tree().GetSibling(*at)) {
        at = sibling;
        break;
      }
      at = Tree().GetParent(*at);
      if (!at) break;
    }
  }
  int present = 0;
  {
    Session s(Bench::Get());
    for (int i = 0; i < s.H().nodeCount; ++i) present += s.N(i).used != 0 && s.N(i).present != 0 ? 1 : 0;
  }
  EXPECT_EQ(visited.size(), static_cast<std::size_t>(present) + 2) << "every node, the root and the system disk";
  // The count alone could hide one node visited twice and another missed, so the visited instances
  // must also all differ.
  EXPECT_EQ(std::set<DWORD>(visited.begin(), visited.end()).size(), visited.size());

  const auto hub = OpenHub("hub1.u3");
  ASSERT_NE(hub, nullptr);
  const auto key = Hubs().GetDriverKeyName(*hub, 2);
  ASSERT_TRUE(key.has_value());
  DWORD found = 0;
  // The key comes from the hub driver and is matched against every visited node without regard to
  // case. If nothing matches, found stays 0 and the comparison below fails.
  for (const DWORD d : visited) {
    const auto k = Tree().GetDriverKey(d);
    if (k && Lower(*k) == Lower(*key)) found = d;
  }
  EXPECT_EQ(found, DevInst("ssdev"));
  EXPECT_NE(Tree().GetDeviceId(found)->find("VID_0BDA&PID_8153"), std::string::npos);
  EXPECT_TRUE(Tree().GetDeviceDesc(found).has_value());
  EXPECT_TRUE(Tree().Reenumerate(*Tree().LocateRoot()));
  EXPECT_FALSE(Tree().Reenumerate(0x00FFFFFF));
}

TEST_F(BenchBackend, AResetHubIsAbsentThenBackAfterItsDelayWithTheSamePath) {
  const std::string path = HubPath("hub1.u2");
  const DWORD before = DevInst("hub1", NodeRole::kU2);
  const auto handle = Hubs().Open(path);
  ASSERT_NE(handle, nullptr);
  {
    Session s(Bench::Get());
    // The absence ends at an absolute time, so the delay is added to the bench's present time.
    s.BeginAbsence(s.FindElement("hub1"), s.Now() + s.Delay(250));
  }
  EXPECT_EQ(HubPath("hub1.u2"), "");
  EXPECT_EQ(HubPath("hub2.u3"), "") << "its subtree goes with it";
  EXPECT_NE(HubPath("thub.main"), "");
  EXPECT_EQ(Hubs().Open(path), nullptr);
  // A handle opened before the reset still exists, but requests through it fail while the hub is
  // away. The old device instance likewise has no parent in the tree during that time.
  EXPECT_FALSE(Hubs().GetNodeInformation(*handle).has_value());
  EXPECT_FALSE(Tree().GetParent(before).has_value());
  EXPECT_EQ(Disks().GetLogicalDriveMask() & (1u << ('E' - 'A')), 0u) << "its disk is gone";
  const auto pc = OpenHub("pc.main");
  ASSERT_NE(pc, nullptr);
  EXPECT_EQ(Hubs().GetConnectionInfoEx(*pc, 2)->connectionStatus, kp::kNoDeviceConnected);

  // At 249 of the 250 ms the hub must still be absent. The next step brings the total to 251, past
  // the end of the delay.
  kiv::clock::Advance(249);
  EXPECT_EQ(HubPath("hub1.u2"), "");
  kiv::clock::Advance(2);
  EXPECT_EQ(HubPath("hub1.u2"), path);
  // Path and device instance both survive the reset, so what a caller stored beforehand still
  // finds the hub.
  EXPECT_EQ(DevInst("hub1", NodeRole::kU2), before);
  EXPECT_NE(Hubs().Open(path), nullptr);
  EXPECT_EQ(Hubs().GetConnectionInfoEx(*pc, 2)->connectionStatus, kp::kDeviceConnected);
  EXPECT_NE(Disks().GetLogicalDriveMask() & (1u << ('E' - 'A')), 0u);
}

TEST_F(BenchBackend, DisksHaveTheirNumbersLettersAndVolumeDirectories) {
  const auto disks = Interfaces(kp::InterfaceClass::kDisk);
  ASSERT_EQ(disks.size(), 3u);
  struct Expect {
    DWORD devInst;
    DWORD number;
  };
  std::vector<Expect> expected = {{DevInst("stick", NodeRole::kDiskDrive), 1},
                                  {DevInst("card", NodeRole::kDiskDrive), 2}};
  for (const Expect& e : expected) {
    const auto it = std::find_if(disks.begin(), disks.end(), [&](const auto& d) { return d.devInst == e.devInst; });
    ASSERT_NE(it, disks.end());
    const std::string path = Lower(it->devicePath);
    EXPECT_EQ(path.rfind("\\\\?\\usbstor#disk&ven_kiv&prod_", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - std::string(kDiskGuid).size()), kDiskGuid);
    const auto number = Disks().GetStorageDeviceNumber(path);
    ASSERT_TRUE(number.has_value());
    EXPECT_EQ(number->deviceType, kp::kFileDeviceDisk);
    EXPECT_EQ(number->deviceNumber, e.number);
  }

  // The system drive: device number 0, below no hub.
  const auto system = std::find_if(disks.begin(), disks.end(), [](const auto& d) {
    return d.devInst != DevInst("stick", NodeRole::kDiskDrive) && d.devInst != DevInst("card", NodeRole::kDiskDrive);
  });
  ASSERT_NE(system, disks.end());
  EXPECT_EQ(Disks().GetStorageDeviceNumber(system->devicePath)->deviceNumber, 0u);
  EXPECT_EQ(Tree().GetParent(system->devInst), Tree().LocateRoot());

  // Bit 0 stands for A, so C, E and F give 4 + 16 + 32 = 52.
  EXPECT_EQ(Disks().GetLogicalDriveMask(), (1u << ('C' - 'A')) | (1u << ('E' - 'A')) | (1u << ('F' - 'A')));
  EXPECT_EQ(Disks().GetVolumeDeviceNumber('C')->deviceNumber, 0u);
  EXPECT_EQ(Disks().GetVolumeDeviceNumber('E')->deviceNumber, 1u);
  EXPECT_EQ(Disks().GetVolumeDeviceNumber('f')->deviceNumber, 2u);
  EXPECT_FALSE(Disks().GetVolumeDeviceNumber('G').has_value());
  EXPECT_FALSE(Disks().GetDriveRoot('G').has_value());
  // The disk under each volume is the node of that disk's interface.
  EXPECT_EQ(Disks().GetVolumeDiskInstance('E'), DevInst("stick", NodeRole::kDiskDrive));
  EXPECT_EQ(Disks().GetVolumeDiskInstance('f'), DevInst("card", NodeRole::kDiskDrive));
  EXPECT_EQ(Disks().GetVolumeDiskInstance('C'), system->devInst);
  EXPECT_FALSE(Disks().GetVolumeDiskInstance('G').has_value());

  const auto root = Disks().GetDriveRoot('E');
  ASSERT_TRUE(root.has_value());
  std::string volume = Bench::Get().VolumeDir("stick");
  // The drive root ends in a slash and the volume directory may come without one, so the two are
  // brought to the same form before they are compared.
  if (volume.back() != '/') volume.push_back('/');
  EXPECT_EQ(*root, volume);
  // Opening by drive letter must create the file in the stick's volume directory, which the read
  // through the real path below confirms.
  FILE* f = kp::OpenFile("E:\\zel_test_wrc.txt", "w+");
  ASSERT_NE(f, nullptr);
  std::fputs("test_string", f);
  std::fclose(f);
  EXPECT_EQ(kiv::ReadWholeFile(volume + "zel_test_wrc.txt"), "test_string");
  const auto systemRoot = Disks().GetDriveRoot('C');
  ASSERT_TRUE(systemRoot.has_value());
  EXPECT_NE(*systemRoot, *root);
  EXPECT_TRUE(kiv::IsDirectory(*systemRoot));
}

// A write-protected stick takes no file write through its drive, whether the
// file is on it already or not, and keeps what it holds; the disk beside it
// and the system drive are writable.
TEST_F(BenchBackend, AWriteProtectedDiskRefusesFileWritesThroughItsDrive) {
  const std::string volume = Bench::Get().VolumeDir("stick");
  FILE* f = kp::OpenFile("E:\\zel_test_wrc.txt", "w+");
  ASSERT_NE(f, nullptr);
  std::fputs("earlier", f);
  std::fclose(f);
  {
    Session s(Bench::Get());
    // The switch is set in the model without marking the bench as changed, and the checks below
    // expect it to take effect at once.
    s.E(s.FindElement("stick")).disk.readOnly = 1;
  }
  EXPECT_EQ(Disks().IsWriteProtected('E'), true);
  EXPECT_EQ(Disks().IsWriteProtected('f'), false);
  EXPECT_EQ(Disks().IsWriteProtected('C'), false);
  EXPECT_FALSE(Disks().IsWriteProtected('G').has_value());
  for (const char* path : {"E:\\zel_test_wrc.txt", "E:\\other.txt"}) {
    // errno is cleared first, so that the value checked can only come from this open and not from
    // an earlier call.
    errno = 0;
    EXPECT_EQ(kp::OpenFile(path, "w+"), nullptr) << path;
    EXPECT_EQ(errno, EROFS) << path;
  }
  // The mode w+ empties an existing file on opening, so the old text proves that the refusal came
  // before the file was touched.
  EXPECT_EQ(kiv::ReadWholeFile(volume + "/zel_test_wrc.txt"), "earlier");
  EXPECT_FALSE(kiv::PathExists(volume + "/other.txt"));
  f = kp::OpenFile("E:\\zel_test_wrc.txt", "r");
  ASSERT_NE(f, nullptr) << "reads work";
  std::fclose(f);
  for (const char* path : {"F:\\zel_test_wrc.txt", "C:\\zel_test_wrc.txt"}) {
    f = kp::OpenFile(path, "w+");
    EXPECT_NE(f, nullptr) << path;
    if (f != nullptr) std::fclose(f);
  }

  // The switch off again: the stick takes writes.
  {
    Session s(Bench::Get());
    s.E(s.FindElement("stick")).disk.readOnly = 0;
  }
  f = kp::OpenFile("E:\\zel_test_wrc.txt", "w+");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
}

// Each fault makes its named request fail, and only that one.
TEST_F(BenchBackend, FaultsMakeTheNamedRequestsFail) {
  struct Case {
    const char* op;
    const char* target;
    const char* extra;  // further keys of the fault
    std::function<void()> check;
  };
  // Each row adds one fault to a fresh bench and then runs its check, which often also asks a
  // neighbouring request or device that must still answer. The addr key narrows a fault to a
  // range: a port number for hubdriver.ex, the interface class for devtree.enum. The mode "value"
  // changes the answer instead of failing the request.
  const Case cases[] = {
      {"devtree.enum", "*", "",
       [] {
         EXPECT_FALSE(Tree().EnumerateInterfaces(kp::InterfaceClass::kUsbHub).has_value());
         EXPECT_FALSE(Tree().EnumerateInterfaces(kp::InterfaceClass::kDisk).has_value());
       }},
      {"devtree.enum", "*", "addr = [1, 1]",
       [] {
         EXPECT_TRUE(Tree().EnumerateInterfaces(kp::InterfaceClass::kUsbHub).has_value());
         EXPECT_FALSE(Tree().EnumerateInterfaces(kp::InterfaceClass::kDisk).has_value());
       }},
      {"devtree.parent", "stick", "",
       [] {
         EXPECT_FALSE(Tree().GetParent(DevInst("stick")).has_value());
         EXPECT_TRUE(Tree().GetParent(DevInst("card")).has_value());
       }},
      {"devtree.reenum", "hub1", "", [] { EXPECT_FALSE(Tree().Reenumerate(DevInst("hub1", NodeRole::kU2))); }},
      {"hubdriver.open", "hub1", "",
       [] {
         EXPECT_EQ(OpenHub("hub1.u2"), nullptr);
         EXPECT_NE(OpenHub("thub.main"), nullptr);
       }},
      {"hubdriver.node", "hub1", "",
       [] {
         const auto hub = OpenHub("hub1.u2");
         ASSERT_NE(hub, nullptr);
         EXPECT_FALSE(Hubs().GetNodeInformation(*hub).has_value());
       }},
      {"hubdriver.v2", "hub1", "",
       [] {
         const auto hub = OpenHub("hub1.u3");
         ASSERT_NE(hub, nullptr);
         EXPECT_FALSE(Hubs().GetConnectionInfoExV2(*hub, 2, kp::kUsb300).has_value());
         EXPECT_TRUE(Hubs().GetConnectionInfoEx(*hub, 2).has_value());
       }},
      {"hubdriver.ex", "hub1", "addr = [2, 2]",
       [] {
         const auto hub = OpenHub("hub1.u3");
         ASSERT_NE(hub, nullptr);
         EXPECT_FALSE(Hubs().GetConnectionInfoEx(*hub, 2).has_value());
         EXPECT_TRUE(Hubs().GetConnectionInfoEx(*hub, 4).has_value());
         const auto plain = Hubs().GetConnectionInfo(*hub, 2);
         ASSERT_TRUE(plain.has_value()) << "the older request still answers";
         EXPECT_EQ(plain->connectionStatus, kp::kDeviceConnected);
         EXPECT_FALSE(plain->lowSpeed);
       }},
      {"hubdriver.ex", "hub1", "mode = \"value\"\nvalue = 2",
       [] {
         const auto hub = OpenHub("hub1.u2");
         ASSERT_NE(hub, nullptr);
         // The fault's value 2 takes the place of the connection status, so the request succeeds
         // and reports a failed enumeration.
         EXPECT_EQ(Hubs().GetConnectionInfoEx(*hub, 3)->connectionStatus, kp::kDeviceFailedEnumeration);
       }},
      {"hubdriver.plain", "hub1", "",
       [] {
         const auto hub = OpenHub("hub1.u2");
         ASSERT_NE(hub, nullptr);
         EXPECT_FALSE(Hubs().GetConnectionInfo(*hub, 3).has_value());
         EXPECT_TRUE(Hubs().GetConnectionInfoEx(*hub, 3).has_value());
       }},
      {"hubdriver.key", "hub1", "",
       [] {
         const auto hub = OpenHub("hub1.u2");
         ASSERT_NE(hub, nullptr);
         EXPECT_FALSE(Hubs().GetDriverKeyName(*hub, 3).has_value());
       }},
      {"hubdriver.name", "hub1", "",
       [] {
         const auto hub = OpenHub("hub1.u2");
         ASSERT_NE(hub, nullptr);
         EXPECT_FALSE(Hubs().GetConnectionName(*hub, 1).has_value());
       }},
      {"storage.number", "stick", "",
       [] {
         for (const auto& d : Interfaces(kp::InterfaceClass::kDisk)) {
           // The answer must be missing for the stick's disk and present for each of the others.
           // The volume request below has a fault name of its own and is not affected.
           EXPECT_EQ(Disks().GetStorageDeviceNumber(d.devicePath).has_value(),
                     d.devInst != DevInst("stick", NodeRole::kDiskDrive));
         }
         EXPECT_TRUE(Disks().GetVolumeDeviceNumber('E').has_value());
       }},
      {"storage.number", "stick", "mode = \"value\"\nvalue = 9",
       [] {
         for (const auto& d : Interfaces(kp::InterfaceClass::kDisk)) {
           if (d.devInst == DevInst("stick", NodeRole::kDiskDrive)) {
             EXPECT_EQ(Disks().GetStorageDeviceNumber(d.devicePath)->deviceNumber, 9u);
           }
         }
       }},
      {"storage.volume", "stick", "",
       [] {
         EXPECT_FALSE(Disks().GetVolumeDeviceNumber('E').has_value());
         EXPECT_TRUE(Disks().GetVolumeDeviceNumber('F').has_value());
       }},
      {"storage.disk", "stick", "",
       [] {
         EXPECT_FALSE(Disks().GetVolumeDiskInstance('E').has_value());
         // The disk's number still answers as 1, so this fault takes away the disk instance alone.
         EXPECT_EQ(Disks().GetVolumeDeviceNumber('E')->deviceNumber, 1u);
         EXPECT_EQ(Disks().GetVolumeDiskInstance('F'), DevInst("card", NodeRole::kDiskDrive));
       }},
      {"storage.disk", "stick", "mode = \"value\"\nvalue = 2",
       [] { EXPECT_EQ(Disks().GetVolumeDiskInstance('E'), 2u); }},
      {"storage.letter", "stick", "",
       [] {
         // Without its letter the stick drops out of the mask, leaving C and F, and every lookup
         // by E fails, including the translation of a file path.
         EXPECT_EQ(Disks().GetLogicalDriveMask(), (1u << ('C' - 'A')) | (1u << ('F' - 'A')));
         EXPECT_FALSE(Disks().GetVolumeDeviceNumber('E').has_value());
         EXPECT_FALSE(Disks().GetVolumeDiskInstance('E').has_value());
         EXPECT_FALSE(kp::TranslateDrivePath("E:\\zel_test_wrc.txt").has_value());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.extra);
    std::string fault = std::string("\n[[fault]]\ntarget = \"") + c.target + "\"\nop = \"" + c.op + "\"\n";
    // A row that names no mode gets "fail". One that brings its own must not get a second, as TOML
    // does not allow a key to be defined twice in a table.
    fault += std::string(c.extra).find("mode") == std::string::npos ? "mode = \"fail\"\n" : "";
    fault += std::string(c.extra) + "\n";
    // Load builds the bench anew from the preset, so the fault of the previous row is gone.
    Load(fault);
    c.check();
  }
}

// The coordinator and the slot threads walk the tree at once while hubs come
// and go: every answer is whole (a hub opens with all its ports, or not).
TEST_F(BenchBackend, ConcurrentWalksWhileAHubIsReplugged) {
  kiv::clock::UseReal(0.1);
  const std::string path = HubPath("hub2.u2");
  ASSERT_FALSE(path.empty());
  std::vector<std::thread> walkers;
  // One counter for each thread. A walker writes only its own element, so no lock is needed, and
  // the totals are read after all threads have been joined.
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The index t is captured by value because the loop changes it while the threads start. The
    // rest is captured by reference and outlives the threads, which are joined before the test
    // ends.
    walkers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const auto hubs = Tree().EnumerateInterfaces(kp::InterfaceClass::kUsbHub);
        // With hub2 unplugged there are 4 hubs: the root hub, the two halves of hub1 and thub.
        // Plugged in, its two halves make 6. A count outside that range means the list was read
        // half changed.
        if (!hubs || hubs->size() < 4 || hubs->size() > 6) ++bad[t];
        auto hub = Hubs().Open(path);
        // Finding no hub is a valid answer while it is unplugged, and so is missing node
        // information if it goes after the open. What counts as bad is an answer with the wrong
        // number of ports.
        if (!hub) continue;
        const auto info = Hubs().GetNodeInformation(*hub);
        if (info && info->bNumberOfPorts != 4) ++bad[t];
        for (DWORD port = 1; port <= 4; ++port) (void)Hubs().GetConnectionInfoEx(*hub, port);
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    Session s(Bench::Get());
    // Even rounds unplug the hub and odd ones plug it in, so the last round, 199, leaves it
    // plugged. Each round makes a new Session, so none is held across the whole loop while the
    // walkers run.
    s.SetPlugged(s.FindElement("hub2"), i % 2 != 0);
  }
  for (auto& w : walkers) w.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
}

}  // namespace
