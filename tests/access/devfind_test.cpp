// Discovery passes over bench presets: the device tree and hub driver are the
// bench backend, the hub library is the stand-in loaded from the program's
// directory, and KIV.log is read back line by line.
#include "access/devfind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "access/hublibexternaluse.h"
#include "backend/bench_backend.h"
#include "config/user_ini.h"
#include "model/bench.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "support/build_paths.h"
#include "support/memory_bench.h"
#include "support/preset_path.h"
#include "support/temp_dir.h"

namespace {

using kivbench::Bench;
using kivbench::FaultMode;
using kivbench::NodeRole;
using kivbench::Session;
using kiv::test::ScopedCwd;
using kiv::test::ScopedExeDir;
using kiv::test::TempDir;

constexpr const char* kRoot = R"(
[bench]
name = "t"
[[root_hub]]
name = "pc"
ports = 8
ss_offset = 8
)";

std::vector<std::string> Lines(const std::string& crlfText) {
  std::vector<std::string> out;
  std::string line;
  std::istringstream in(crlfText);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    kiv::clock::UseVirtual(0);
    kivbench::InstallBenchBackend();
    m_saved = Saved{ini->m_iWrite2Log, ini->m_strHubLevelCount, ini->m_bFT2, ini->m_bFT3, ini->m_iFT2TestLevel,
                    ini->m_iFT3TestLevel};
    g_bSilence = FALSE;
  }
  void TearDown() override {
    ini->m_iWrite2Log = m_saved.write2Log;
    ini->m_strHubLevelCount = m_saved.levels;
    ini->m_bFT2 = m_saved.ft2;
    ini->m_bFT3 = m_saved.ft3;
    ini->m_iFT2TestLevel = m_saved.ft2Level;
    ini->m_iFT3TestLevel = m_saved.ft3Level;
    g_bSilence = FALSE;
    g_pHubLib->FreeLib();
    delete g_pHubLib;
    g_pHubLib = nullptr;
    kiv::clock::UseReal(1.0);
  }

  void Load(const std::string& presetToml) {
    std::string error;
    ASSERT_TRUE(Bench::UseMemory(presetToml, &error)) << error;
    if (g_pHubLib != nullptr) return;  // a second bench in one test keeps the loaded libraries
    g_pHubLib = new CHubLibLoader;
    ScopedExeDir exe(std::string(KIV_BIN_DIR) + "/");
    ASSERT_EQ(g_pHubLib->LoadZelHubLib(), 1);
    g_pHubLib->LoadProcs();
  }

  // Device instance of a chip half, as the bench gave it.
  static DWORD Inst(const char* chip, NodeRole role) {
    Session s(Bench::Get());
    const int node = s.NodeOf(s.FindElement(chip), role);
    return node < 0 ? 0 : s.N(node).devInst;
  }

  static const HubDev* Find(const std::vector<HubDev>& list, DWORD devInst) {
    for (const HubDev& h : list) {
      if (h.devInst == devInst) return &h;
      if (const HubDev* c = Find(h.childHubDevs, devInst)) return c;
    }
    return nullptr;
  }

  std::vector<std::string> PassLog() {
    ini->m_iWrite2Log = 1;
    find.DetectHubs();
    ini->m_iWrite2Log = 0;
    return Lines(dir.Read("KIV.log"));
  }

  struct Saved {
    int write2Log;
    std::string levels;
    int ft2, ft3, ft2Level, ft3Level;
  };
  CUserIni* ini = GetUserIni();
  Saved m_saved{};
  TempDir dir;
  ScopedCwd cwd{dir.path()};
  CDevFind find;
};

std::string DumpLine(int level, DWORD devInst, int addr, int u3, int port, int children, int ports) {
  return std::string(static_cast<size_t>(level), '-') +
         kiv::StrFormat("[devInst:%X][addr:%X][bU3:%d][portIndex:%X][ch_count:%d][dsportNum:%d]", devInst,
                        static_cast<unsigned>(addr), u3, static_cast<unsigned>(port), children, ports);
}

// Injects a fault into the in-memory bench as a [[fault]] table of the preset
// would; lo..hi filters the call's address (hi < lo: any address).
void AddFault(const char* target, const char* op, FaultMode mode, int count, std::int64_t lo = 0,
              std::int64_t hi = -1, std::uint32_t skip = 0) {
  Session s(Bench::Get());
  const int element = std::strcmp(target, "*") == 0 ? -1 : s.FindElement(target);
  ASSERT_TRUE(element >= 0 || std::strcmp(target, "*") == 0) << target;
  const kivbench::FaultRecipe recipe{
      .element = element, .op = op, .mode = mode, .addrLo = lo, .addrHi = hi, .skip = skip, .count = count};
  std::string error;
  ASSERT_TRUE(s.AddFault(recipe, &error)) << error;
}

bool IsTopHub(const std::vector<HubDev>& list, DWORD devInst) {
  for (const HubDev& h : list) {
    if (h.devInst == devInst) return true;
  }
  return false;
}

TEST_F(Discovery, DemoPassLogsEveryStepAndPairsTheHalves) {
  std::string preset = kiv::test::PresetPath("demo");
  Load(preset);
  g_bSilence = TRUE;  // the whole tree, as the command line keeps it
  const std::vector<std::string> log = PassLog();

  const DWORD h1u2 = Inst("hub1", NodeRole::kU2), h1u3 = Inst("hub1", NodeRole::kU3);
  const DWORD h1au2 = Inst("hub1a", NodeRole::kU2), h1au3 = Inst("hub1a", NodeRole::kU3);
  const DWORD h2u2 = Inst("hub2", NodeRole::kU2), h2u3 = Inst("hub2", NodeRole::kU3);
  const std::vector<std::string> dump = {
      DumpLine(0, h1u2, 0x21, 0, 1, 1, 4), DumpLine(1, h1au2, 0x22, 0, 1, 0, 4),
      DumpLine(0, h1u3, 0x21, 1, 9, 1, 4), DumpLine(1, h1au3, 0x22, 1, 1, 0, 4),
      DumpLine(0, h2u2, 0x23, 0, 2, 0, 4), DumpLine(0, h2u3, 0x23, 1, 10, 0, 4),
  };
  ASSERT_EQ(log.size(), 6u + dump.size()) << dir.Read("KIV.log");
  EXPECT_EQ(log[0], "");
  EXPECT_EQ(log[1], "");
  EXPECT_EQ(log[2].rfind("local time is ", 0), 0u);
  EXPECT_EQ(log[3].rfind("before detect ", 0), 0u);
  EXPECT_EQ(log[4], "All Hub Count : 7");  // the PC's root hub and six chip halves
  EXPECT_EQ(log[5].rfind("after detect  ", 0), 0u);
  for (size_t i = 0; i < dump.size(); ++i) EXPECT_EQ(log[6 + i], dump[i]) << i;

  const HubDev* a = Find(find.m_vecHubDevs, h1u2);
  const HubDev* b = Find(find.m_vecHubDevs, h1u3);
  ASSERT_TRUE(a != nullptr && b != nullptr);
  EXPECT_EQ(a->mateDevInst, h1u3);
  EXPECT_EQ(b->mateDevInst, h1u2);
  EXPECT_EQ(a->sharedPortIndex, 1);
  EXPECT_EQ(b->sharedPortIndex, 1);
  EXPECT_EQ(a->strDevPath.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
  EXPECT_EQ(CDevFind::FindMateHub(*a, find.m_vecHubDevs).devInst, h1u3);
  // Ports of hub1: the child chip on 1, the disk at SuperSpeed on the USB 3
  // half's port 3, the billboard on the USB 2 half's port 4.
  EXPECT_EQ(a->portStatus[1], kPortHub);
  EXPECT_EQ(a->portStatus[3], kPortNone);
  EXPECT_EQ(a->portStatus[4], kPortDevice);
  EXPECT_EQ(b->portStatus[3], kPortDevice);
  EXPECT_EQ(CountHubInGroup(*a), 2);
}

TEST_F(Discovery, AddressByteZeroStaysUnpairedAndForeignParentMakesARoot) {
  Load(std::string(kRoot) + R"(
[[hub]]
name = "other"
parent = "pc"
port = 3
ports = 4
[[chip]]
name = "behind"
parent = "other"
port = 2
addr = 0x41
usb3 = false
[[chip]]
name = "zero"
parent = "pc"
port = 1
addr = 0
)");
  find.DetectHubs();
  const DWORD zu2 = Inst("zero", NodeRole::kU2), zu3 = Inst("zero", NodeRole::kU3);
  const HubDev* z2 = Find(find.m_vecHubDevs, zu2);
  const HubDev* z3 = Find(find.m_vecHubDevs, zu3);
  ASSERT_TRUE(z2 != nullptr && z3 != nullptr);
  EXPECT_EQ(static_cast<DWORD>(z2->addr), zu2 + 0x0FFF0000u);
  EXPECT_EQ(z2->mateDevInst, zu2);
  EXPECT_EQ(z3->mateDevInst, zu3);
  EXPECT_EQ(CDevFind::FindMateHub(*z2, find.m_vecHubDevs).devInst, 0u);

  const DWORD behind = Inst("behind", NodeRole::kU2);
  bool isRoot = false;
  for (const HubDev& h : find.m_vecHubDevs) isRoot = isRoot || h.devInst == behind;
  EXPECT_TRUE(isRoot);
}

TEST_F(Discovery, HubLevelCountTrimsOnlyOutsideTheCommandLine) {
  Load(kiv::test::PresetPath("cascade"));
  const DWORD top = Inst("top", NodeRole::kU2), mid = Inst("mid", NodeRole::kU2), low = Inst("low", NodeRole::kU2);
  struct Case {
    const char* levels;
    BOOL silence;
    bool hasMid, hasLow;
  };
  for (const Case& c : {Case{"2", FALSE, true, false}, Case{"1", FALSE, false, false}, Case{"2", TRUE, true, true},
                        Case{"", FALSE, true, true}, Case{"7", FALSE, true, true}}) {
    SCOPED_TRACE(std::string("Hub Level Count=") + c.levels + (c.silence ? " (command line)" : ""));
    ini->m_strHubLevelCount = c.levels;
    g_bSilence = c.silence;
    find.DetectHubs();
    EXPECT_NE(Find(find.m_vecHubDevs, top), nullptr);
    EXPECT_EQ(Find(find.m_vecHubDevs, mid) != nullptr, c.hasMid);
    EXPECT_EQ(Find(find.m_vecHubDevs, low) != nullptr, c.hasLow);
  }
}

TEST_F(Discovery, TestLevelOfFt2KeepsTheHubsAtThatDepth) {
  Load(kiv::test::PresetPath("cascade"));
  ini->m_bFT2 = 1;
  ini->m_iFT2TestLevel = 1;
  find.DetectHubs();
  ASSERT_EQ(find.m_vecHubDevs.size(), 2u);  // both halves of "mid", each with its subtree
  for (const HubDev& h : find.m_vecHubDevs) {
    EXPECT_TRUE(h.devInst == Inst("mid", NodeRole::kU2) || h.devInst == Inst("mid", NodeRole::kU3));
    ASSERT_EQ(h.childHubDevs.size(), 1u);
  }
  ini->m_iFT2TestLevel = 3;
  find.DetectHubs();
  EXPECT_TRUE(find.m_vecHubDevs.empty());
}

TEST_F(Discovery, SpeedCodeOneIsKeptOnlyByTheFt3Filter) {
  Load(std::string(kRoot) + R"(
[[chip]]
name = "normal"
parent = "pc"
port = 1
addr = 0x51
[[chip]]
name = "sorter"
parent = "pc"
port = 2
addr = 0x52
usb3 = false
ft3 = true
)");
  const DWORD sorter = Inst("sorter", NodeRole::kU2);
  find.DetectHubs();
  EXPECT_EQ(Find(find.m_vecHubDevs, sorter), nullptr);
  EXPECT_NE(Find(find.m_vecHubDevs, Inst("normal", NodeRole::kU2)), nullptr);
  ini->m_bFT3 = 1;
  ini->m_iFT3TestLevel = 0;
  find.DetectHubs();
  ASSERT_EQ(find.m_vecHubDevs.size(), 1u);
  EXPECT_EQ(find.m_vecHubDevs[0].devInst, sorter);
}

constexpr const char* kSspPreset = R"(
[[chip]]
name = "hub"
parent = "pc"
port = 1
addr = 0x61
[[device]]
name = "fast"
parent = "hub"
port = 2
speed = "superplus"
[[device]]
name = "mouse"
parent = "hub"
port = 3
speed = "low"
)";

TEST_F(Discovery, SuperSpeedPlusDeviceIsStateThreeOnlyWithV2Information) {
  Load(std::string(kRoot) + kSspPreset);
  find.DetectHubs();
  const HubDev* u3 = Find(find.m_vecHubDevs, Inst("hub", NodeRole::kU3));
  const HubDev* u2 = Find(find.m_vecHubDevs, Inst("hub", NodeRole::kU2));
  ASSERT_TRUE(u3 != nullptr && u2 != nullptr);
  EXPECT_EQ(u3->portStatus[2], kPortDeviceSsp);
  EXPECT_EQ(u2->portStatus[3], kPortDevice);
  EXPECT_EQ(u3->GetDevNumU31(), 1);
  EXPECT_EQ(u2->GetDevNum(), 1);

  Load(std::string(kRoot) + kSspPreset + R"(
[[fault]]
target = "hub"
op = "hubdriver.v2"
mode = "fail"
)");
  find.DetectHubs();
  u3 = Find(find.m_vecHubDevs, Inst("hub", NodeRole::kU3));
  ASSERT_NE(u3, nullptr);
  EXPECT_EQ(u3->portStatus[2], kPortDevice);
}

TEST_F(Discovery, PortRequestFailuresKeepTheHubWithWhatWasRead) {
  Load(std::string(kRoot) + kSspPreset + R"(
[[fault]]
target = "hub"
op = "hubdriver.ex"
mode = "fail"
[[fault]]
target = "hub"
op = "hubdriver.plain"
mode = "fail"
addr = [3, 3]
)");
  kiv::TraceCapture traces;
  find.DetectHubs();
  const HubDev* u2 = Find(find.m_vecHubDevs, Inst("hub", NodeRole::kU2));
  ASSERT_NE(u2, nullptr);
  // The older request stands in for port 1 and 2 and fails on port 3.
  EXPECT_EQ(u2->dsportNum, 0);
  EXPECT_EQ(u2->portStatus[3], kPortNone);
  EXPECT_TRUE(traces.Contains("GetHubInfo fail"));

  Load(std::string(kRoot) + kSspPreset + R"(
[[fault]]
target = "hub"
op = "hubdriver.open"
mode = "fail"
)");
  traces.Clear();
  find.DetectHubs();
  EXPECT_TRUE(traces.Contains("GetHubPortNum fail"));
  EXPECT_NE(Find(find.m_vecHubDevs, Inst("hub", NodeRole::kU2)), nullptr);
}

TEST_F(Discovery, ReadersCopyIsEmptyUntilPublished) {
  Load(kiv::test::PresetPath("demo"));
  EXPECT_TRUE(find.GetHubDevsUI().empty());
  find.DetectHubs();
  EXPECT_TRUE(find.GetHubDevsUI().empty());
  find.SetHubDevsUI(find.CopyHubDevs());
  EXPECT_EQ(find.GetHubDevsUI().size(), find.m_vecHubDevs.size());
  find.ClearHubListUI();
  EXPECT_TRUE(find.GetHubDevsUI().empty());
}

TEST_F(Discovery, FailedVendorEnableOrAddressReadDropsTheHub) {
  Load(std::string(kRoot) + R"(
[[chip]]
name = "ok"
parent = "pc"
port = 1
addr = 0x71
[[chip]]
name = "noenable"
parent = "pc"
port = 2
addr = 0x72
[[chip]]
name = "noaddr"
parent = "pc"
port = 3
addr = 0x73
[[fault]]
target = "noenable"
op = "QvHub_VdCmdEnable"
mode = "fail"
[[fault]]
target = "noaddr"
op = "QvHub_ReadMem"
mode = "fail"
)");
  find.DetectHubs();
  EXPECT_NE(Find(find.m_vecHubDevs, Inst("ok", NodeRole::kU2)), nullptr);
  EXPECT_EQ(Find(find.m_vecHubDevs, Inst("noenable", NodeRole::kU2)), nullptr);
  EXPECT_EQ(Find(find.m_vecHubDevs, Inst("noaddr", NodeRole::kU3)), nullptr);
  EXPECT_TRUE(find.DroppedMakerHub());
}

// ---- a hub list that changes under the scan ----

TEST_F(Discovery, AHubLeavingInTheMiddleOfTheScanHidesNoOtherHub) {
  // hub1 drops off the bus at its first speed read, which moves every later
  // hub down two indices: without a second scan hub2's USB 2 half is never
  // opened. Both with a fresh list and with the previous pass's list to
  // compare with.
  for (const bool passBefore : {false, true}) {
    SCOPED_TRACE(passBefore ? "after a pass over the whole bench" : "first pass");
    Load(kiv::test::PresetPath("eight"));
    CDevFind pass;
    if (passBefore) pass.DetectHubs();
    AddFault("hub1", "QvHub_Speed", FaultMode::kDrop, 1);
    pass.DetectHubs();
    EXPECT_EQ(pass.m_vecHubDevs.size(), 14u);
    for (int n = 2; n <= 8; ++n) {
      const std::string chip = "hub" + std::to_string(n);
      EXPECT_TRUE(IsTopHub(pass.m_vecHubDevs, Inst(chip.c_str(), NodeRole::kU2))) << chip;
      EXPECT_TRUE(IsTopHub(pass.m_vecHubDevs, Inst(chip.c_str(), NodeRole::kU3))) << chip;
    }
    // A hub that left is no hub that could not be read.
    EXPECT_FALSE(pass.DroppedMakerHub());
  }
}

// The device tree's list the pass began with keeps a hub that left the bus
// before the library gave its handle (dropped at its open, which ends the
// scan there) or while it was read; the pass after it no longer lists the
// hub at all.
TEST_F(Discovery, ThePassKeepsTheListItBeganWithAlsoForAHubThatLeftDuringIt) {
  for (const char* op : {"QvHub_Open", "QvHub_GetLocation"}) {
    SCOPED_TRACE(op);
    Load(kiv::test::PresetPath("eight"));
    const DWORD hub1[] = {Inst("hub1", NodeRole::kU2), Inst("hub1", NodeRole::kU3)};
    const DWORD hub8[] = {Inst("hub8", NodeRole::kU2), Inst("hub8", NodeRole::kU3)};
    CDevFind pass;
    AddFault("hub1", op, FaultMode::kDrop, 1);
    pass.DetectHubs();
    std::vector<DWORD> listed = pass.ListedHubs();
    const auto lists = [&listed](DWORD devInst) {
      return std::find(listed.begin(), listed.end(), devInst) != listed.end();
    };
    EXPECT_EQ(listed.size(), 17u);  // the root hub and both halves of eight chips
    for (const DWORD half : {hub1[0], hub1[1], hub8[0], hub8[1]}) EXPECT_TRUE(lists(half)) << half;
    EXPECT_EQ(Find(pass.m_vecHubDevs, hub1[0]), nullptr);
    EXPECT_EQ(Find(pass.m_vecHubDevs, hub1[1]), nullptr);
    EXPECT_FALSE(pass.DroppedMakerHub());

    pass.DetectHubs();
    listed = pass.ListedHubs();
    EXPECT_EQ(listed.size(), 15u);
    EXPECT_FALSE(lists(hub1[0]));
    EXPECT_FALSE(lists(hub1[1]));
  }
}

TEST_F(Discovery, TheLastHubLeavingWhileItIsReadIsNoHubThatCannotBeRead) {
  // hub8's USB 3 half is the last index. It leaves the bus at its read in the
  // second scan (its fourth vendor enable), which moves no other hub: the
  // handles of both scans are the same, yet hub8 is gone, not unreadable.
  Load(kiv::test::PresetPath("eight"));
  AddFault("hub8", "QvHub_VdCmdEnable", FaultMode::kDrop, 1, 0, -1, 3);
  find.DetectHubs();
  EXPECT_FALSE(find.DroppedMakerHub());
  EXPECT_EQ(find.m_vecHubDevs.size(), 14u);
  EXPECT_EQ(Find(find.m_vecHubDevs, Inst("hub7", NodeRole::kU3)) != nullptr, true);
}

TEST_F(Discovery, AListThatNeverHeldStillReportsNoHubThatCannotBeRead) {
  // Every speed read takes its hub off the bus, so each scan sees other
  // handles and every hub it opened failed its read: gone, not unreadable.
  // 40 chips of one half each: every scan takes about half of them away and
  // the fifth still finds some.
  std::string many = "[bench]\nname = \"many\"\n";
  for (int r = 0; r < 4; ++r) many += kiv::StrFormat("\n[[root_hub]]\nname = \"pc%d\"\nports = 10\n", r);
  for (int i = 0; i < 40; ++i) {
    many += kiv::StrFormat("\n[[chip]]\nname = \"c%d\"\nparent = \"pc%d\"\nport = %d\nusb3 = false\n", i, i / 10,
                           i % 10 + 1);
  }
  Load(many);
  AddFault("*", "QvHub_Speed", FaultMode::kDrop, -1);
  kiv::TraceCapture traces;
  find.DetectHubs();
  EXPECT_TRUE(traces.Contains("FilterZelHub: the hub list still changed in scan 5, giving up")) << traces.Text();
  EXPECT_FALSE(find.DroppedMakerHub());
  // Nor does it tell which hubs are gone: the last scan may have stepped over some.
  EXPECT_FALSE(find.PassComplete());
  EXPECT_TRUE(traces.Contains("pass incomplete: the hub list changed under every scan")) << traces.Text();
}

TEST_F(Discovery, AListThatHeldStillSinceThePreviousPassIsScannedOnce) {
  Load(kiv::test::PresetPath("bench32"));
  kiv::test::ScopedCallLog calls;
  const auto scans = [] {
    std::size_t n = 0;
    for (const auto& c : kiv::test::CallsTo(kivbench::CallLog::Take(), "QvHub_Open")) n += c.args == "index=0";
    return n;
  };
  find.DetectHubs();
  EXPECT_EQ(scans(), 2u);  // nothing to compare the first scan with
  find.DetectHubs();
  EXPECT_EQ(scans(), 1u);
  find.DetectHubs();
  EXPECT_EQ(scans(), 1u);
}

// ---- a hub whose library information does not read ----

struct InfoRead {
  const char* name;
  const char* op;
  std::int64_t lo, hi;  // address filter
};
const InfoRead kInfoReads[] = {
    {"vendor commands", "QvHub_VdCmdEnable", 0, -1},
    {"address byte", "QvHub_ReadMem", 0xE052, 0xE052},
    {"location", "QvHub_GetLocation", 0, -1},
};

// A chip of a preset and the chip it hangs from ("" for a top hub).
struct Placed {
  const char* chip;
  const char* parent;
};
struct CascadeBench {
  const char* preset;
  const char* failing;    // a chip with a child chip
  const char* orphan;     // that child
  std::vector<Placed> whole;  // the tree with every hub read
  std::vector<Placed> left;   // what stays when the failing chip cannot be read
};
const CascadeBench kCascades[] = {
    {"demo", "hub1", "hub1a", {{"hub1", ""}, {"hub1a", "hub1"}, {"hub2", ""}}, {{"hub2", ""}}},
    {"cascade", "mid", "low", {{"top", ""}, {"mid", "top"}, {"low", "mid"}}, {{"top", ""}}},
};

// Both halves of every chip sit where the list says, each under its
// parent's half of the same speed, and nothing else is in the list.
void ExpectTree(const std::vector<HubDev>& list, const std::vector<Placed>& tree) {
  std::size_t hubs = 0;
  for (const HubDev& root : list) hubs += static_cast<std::size_t>(CountHubInGroup(root));
  EXPECT_EQ(hubs, 2 * tree.size());
  for (const Placed& p : tree) {
    for (const NodeRole role : {NodeRole::kU2, NodeRole::kU3}) {
      SCOPED_TRACE(std::string(p.chip) + (role == NodeRole::kU3 ? " USB 3" : " USB 2"));
      const DWORD inst = kiv::test::DevInstOf(p.chip, role);
      if (*p.parent == '\0') {
        EXPECT_TRUE(IsTopHub(list, inst));
        continue;
      }
      std::vector<const HubDev*> stack;
      for (const HubDev& h : list) stack.push_back(&h);
      const HubDev* parent = nullptr;
      const DWORD parentInst = kiv::test::DevInstOf(p.parent, role);
      while (!stack.empty() && parent == nullptr) {
        const HubDev* h = stack.back();
        stack.pop_back();
        if (h->devInst == parentInst) parent = h;
        for (const HubDev& c : h->childHubDevs) stack.push_back(&c);
      }
      ASSERT_NE(parent, nullptr) << "parent " << p.parent;
      EXPECT_TRUE(IsTopHub(parent->childHubDevs, inst));
    }
  }
}

TEST_F(Discovery, OneFailedReadOfAHubIsTriedAgain) {
  for (const CascadeBench& b : kCascades) {
    for (const InfoRead& r : kInfoReads) {
      SCOPED_TRACE(std::string(b.preset) + ", " + r.name + " of " + b.failing);
      Load(kiv::test::PresetPath(b.preset));
      CDevFind pass;
      // A pass first, so that the list holds still and the pass below makes
      // one scan: only the read itself can make up for its failure.
      pass.DetectHubs();
      AddFault(b.failing, r.op, FaultMode::kFail, 1, r.lo, r.hi);
      pass.DetectHubs();
      ExpectTree(pass.m_vecHubDevs, b.whole);
      EXPECT_FALSE(pass.DroppedMakerHub());
    }
  }
}

TEST_F(Discovery, AHubThatCannotBeReadLeavesNoChildAsTopHub) {
  for (const CascadeBench& b : kCascades) {
    for (const InfoRead& r : kInfoReads) {
      SCOPED_TRACE(std::string(b.preset) + ", " + r.name + " of " + b.failing);
      Load(kiv::test::PresetPath(b.preset));
      AddFault(b.failing, r.op, FaultMode::kFail, -1, r.lo, r.hi);
      kiv::TraceCapture traces;
      CDevFind pass;
      pass.DetectHubs();
      EXPECT_TRUE(pass.DroppedMakerHub());
      for (const NodeRole role : {NodeRole::kU2, NodeRole::kU3}) {
        const DWORD failing = kiv::test::DevInstOf(b.failing, role);
        EXPECT_TRUE(traces.Contains(
            kiv::StrFormat("maker hub %#x left out: its library information could not be read", failing)))
            << traces.Text();
        EXPECT_EQ(Find(pass.m_vecHubDevs, kiv::test::DevInstOf(b.orphan, role)), nullptr);
        EXPECT_TRUE(traces.Contains(kiv::StrFormat("hub %#x is no top hub: its parent %#x",
                                                   kiv::test::DevInstOf(b.orphan, role), failing)))
            << traces.Text();
      }
      ExpectTree(pass.m_vecHubDevs, b.left);

      // The next pass over a bench that reads again says nothing of it.
      Load(kiv::test::PresetPath(b.preset));
      pass.DetectHubs();
      EXPECT_FALSE(pass.DroppedMakerHub());
      ExpectTree(pass.m_vecHubDevs, b.whole);
    }
  }
}

// ---- whether a pass saw the whole bus ----

// After a pass over the whole bench, one pass with something in its way:
// only a pass that saw every maker hub the tree lists is complete, so that a
// hub it does not list is gone. The pass after it, with the fault used up,
// is complete again.
TEST_F(Discovery, APassIsCompleteOnlyWhenItSawEveryMakerHubTheTreeLists) {
  struct Case {
    const char* what;
    const char* target;
    const char* op;  // nullptr: hub3 is unplugged instead
    int count;
    std::int64_t index;  // the library index of an open fault; -1 any
    bool complete;
  };
  const Case cases[] = {
      {"nothing in the way", "*", "", 0, -1, true},
      {"the device tree lists no hub interfaces", "*", "devtree.enum", 1, 0, false},
      {"the open of the first hub fails", "*", "QvHub_Open", 1, 0, false},
      {"the open of the sixth index fails in both scans", "*", "QvHub_Open", 2, 5, false},
      {"the open of the sixth index fails once: the next scan reads on", "*", "QvHub_Open", 1, 5, true},
      {"hub3's information does not read in either scan", "hub3", "QvHub_VdCmdEnable", 12, -1, false},
      {"hub3 unplugged: it is gone", "*", nullptr, 0, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Load(kiv::test::PresetPath("eight"));
    CDevFind pass;
    pass.DetectHubs();
    ASSERT_TRUE(pass.PassComplete());
    ASSERT_EQ(pass.m_vecHubDevs.size(), 16u);
    if (c.op == nullptr) {
      Session s(Bench::Get());
      s.SetPlugged(s.FindElement("hub3"), false);
      kiv::clock::Advance(1000);  // past the bench's departure time
    } else if (c.count > 0) {
      AddFault(c.target, c.op, FaultMode::kFail, c.count, c.index < 0 ? 0 : c.index, c.index < 0 ? -1 : c.index);
    }
    pass.DetectHubs();
    EXPECT_EQ(pass.PassComplete(), c.complete);
    if (c.complete) {
      EXPECT_EQ(pass.m_vecHubDevs.size(), c.op == nullptr ? 14u : 16u);
    }
    pass.DetectHubs();
    EXPECT_TRUE(pass.PassComplete());
  }
}

}  // namespace
