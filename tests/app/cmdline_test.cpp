// The command line's words and the pure steps of its dispatch: splitting, the
// start-up mode, level, port, size and address words, the hub choice on a
// hub tree and the port report. The whole mode runs in the end-to-end tests.
#include "app/cmdline.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/cmdline_discovery.h"
#include "app/kiv_tool.h"

namespace {

using Words = std::vector<std::string>;

TEST(CommandLineWords, SplitOnlyAtBlanks) {
  struct Case {
    std::string line;
    Words words;
  } cases[] = {
      {"-w fw.bin", {"-w", "fw.bin"}},
      {"  -port   1  -level 2 ", {"-port", "1", "-level", "2"}},
      {"-w\tfw.bin", {"-w\tfw.bin"}},                    // a tab is no separator
      {"-w \"my fw.bin\"", {"-w", "\"my", "fw.bin\""}},  // nor do quotes group
      {"-h", {"-h"}},
      {"", {}},
      {"    ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(CCmdLineParser::SplitArgs(c.line, ' '), c.words) << "[" << c.line << "]";
}

TEST(CommandLineWords, ArgumentsAreJoinedTrimmedAndChooseTheMode) {
  const char* argv[] = {"kiv_tool", "-w", "a b.bin"};
  const std::string joined = CKIV_ToolApp::JoinCommandLine(3, argv);
  EXPECT_EQ(joined, "-w a b.bin");
  // A path with a blank comes apart, as in the line it stands for.
  EXPECT_EQ(CCmdLineParser::SplitArgs(joined, ' '), (Words{"-w", "a", "b.bin"}));
  EXPECT_EQ(CKIV_ToolApp::JoinCommandLine(1, argv), "");

  EXPECT_EQ(CKIV_ToolApp::TrimLine(" \t-h \r\n"), "-h");
  EXPECT_EQ(CKIV_ToolApp::TrimLine(" \t \v\f "), "");

  struct Case {
    const char* line;
    const char* appMode;
    StartMode mode;
  } cases[] = {
      {"", "", StartMode::kWindow},
      {"", "led", StartMode::kLed},
      {"", "LED", StartMode::kWindow},  // exact text only
      {"", " led", StartMode::kWindow},
      {"-h", "led", StartMode::kCommandLine},  // a command line wins
      {"-nonsense", "", StartMode::kCommandLine},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CKIV_ToolApp::ChooseStartMode(CKIV_ToolApp::TrimLine(c.line), c.appMode), c.mode)
        << "[" << c.line << "] [" << c.appMode << "]";
  }
}

TEST(CommandLineWords, OptionsIgnoreLetterCaseOnly) {
  EXPECT_TRUE(kiv::cmdline::SameOption("-H", "-h"));
  EXPECT_TRUE(kiv::cmdline::SameOption("-checkefuse", "-checkEfuse"));
  EXPECT_TRUE(kiv::cmdline::SameOption("-CHECKALL3", "-checkAll3"));
  EXPECT_FALSE(kiv::cmdline::SameOption("-checkAll3", "-checkAll"));
  EXPECT_FALSE(kiv::cmdline::SameOption("-checkAll", "-checkAll3"));
  EXPECT_FALSE(kiv::cmdline::SameOption("", "-h"));
  EXPECT_FALSE(kiv::cmdline::SameOption("-h ", "-h"));
}

TEST(CommandLineWords, LevelAndPortValues) {
  struct Case {
    const char* word;
    int depth;
    int port;
  } cases[] = {
      {"1", 0, 1},   {"5", 4, 5},    {"0", -1, 0},  {"9", 8, 9},     {"x", -1, 0},
      {"12", 0, 12}, {"123", 0, 1},  {"07", -1, 7}, {"1a", 0, 10},   {"", -1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kiv::cmdline::LevelDepth(c.word), c.depth) << c.word;
    EXPECT_EQ(kiv::cmdline::PortNumber(c.word), c.port) << c.word;
  }
}

TEST(CommandLineWords, DumpSizeTakesItsBaseAndStaysWithinTheHub) {
  using kiv::cmdline::kMaxDumpEfuseBytes;
  using kiv::cmdline::kMaxDumpFlashBytes;
  struct Case {
    const char* word;
    int limit;
    int size;  // 0: refused
  } cases[] = {
      {"0x8000", kMaxDumpFlashBytes, 0x8000},
      {"32768", kMaxDumpFlashBytes, 32768},
      {"0100", kMaxDumpFlashBytes, 64},  // octal
      {"0x40", kMaxDumpFlashBytes, 64},
      {"0x40000", kMaxDumpFlashBytes, 0x40000},
      {"0x40001", kMaxDumpFlashBytes, 0},
      {"0", kMaxDumpFlashBytes, 0},
      {"-1", kMaxDumpFlashBytes, 0},
      {"-4294705152", kMaxDumpFlashBytes, 0},  // wraps to 0x40000 when read unsigned
      {"99999999999", kMaxDumpFlashBytes, 0},
      {"size", kMaxDumpFlashBytes, 0},
      {"40", kMaxDumpEfuseBytes, 40},
      {"41", kMaxDumpEfuseBytes, 0},
  };
  for (const Case& c : cases) {
    int size = -7;
    const BOOL ok = kiv::cmdline::ParseDumpSize(c.word, c.limit, &size);
    EXPECT_EQ(ok != FALSE, c.size != 0) << c.word;
    if (ok) {
      EXPECT_EQ(size, c.size) << c.word;
    }
  }
}

TEST(CommandLineWords, SlaveAddressWords) {
  using kiv::cmdline::SlaveAddr;
  struct Case {
    const char* word;
    SlaveAddr kind;
    BYTE addr;
  } cases[] = {
      {"0xD4", SlaveAddr::kRead, 0xD4},     {"0XD4", SlaveAddr::kRead, 0xD4},
      {"0d4", SlaveAddr::kRead, 0xD4},      {"0x1D4", SlaveAddr::kRead, 0xD4},  // low 8 bits
      {"0", SlaveAddr::kRead, 0x00},        {"0x123456", SlaveAddr::kRead, 0x56},
      {"1A", SlaveAddr::kNotHex, 0},        {"D4", SlaveAddr::kNotHex, 0},
      {"", SlaveAddr::kNotHex, 0},          {"012345678", SlaveAddr::kTooLong, 0},
      {"123456789", SlaveAddr::kTooLong, 0},
  };
  for (const Case& c : cases) {
    BYTE addr = 0x77;
    EXPECT_EQ(kiv::cmdline::ParseSlaveAddr(c.word, &addr), c.kind) << c.word;
    EXPECT_EQ(addr, c.kind == SlaveAddr::kRead ? c.addr : 0x77) << c.word;
  }
}

HubDev CascadeHub(DWORD devInst, int port, bool usb3, std::vector<HubDev> children = {}) {
  HubDev h;
  h.devInst = devInst;
  h.portIndex = port;
  h.bU3 = usb3 ? TRUE : FALSE;
  for (HubDev& c : children) c.pntDevInst = devInst;
  h.childHubDevs = std::move(children);
  return h;
}

// Two cascades whose second-level hubs both sit on port 3, the first with
// its USB 3 half listed after it, and a chain six levels deep.
std::vector<HubDev> TwoCascades() {
  return {
      CascadeHub(0x10, 1, false,
                 {CascadeHub(0x11, 1, false), CascadeHub(0x13, 3, false, {CascadeHub(0x133, 3, false)})}),
      CascadeHub(0x20, 9, true, {CascadeHub(0x23, 3, true)}),
      CascadeHub(0x30, 2, false, {CascadeHub(0x33, 3, false)}),
      CascadeHub(0x40, 12, true,
                 {CascadeHub(0x41, 1, true,
                             {CascadeHub(0x42, 1, true,
                                         {CascadeHub(0x43, 1, true,
                                                     {CascadeHub(0x44, 1, true, {CascadeHub(0x45, 1, true)})})})})}),
  };
}

TEST(HubChoice, ByLevelAndPortWalksDepthFirst) {
  const std::vector<HubDev> roots = TwoCascades();
  struct Case {
    int depth;
    int port;     // -1: by level alone
    DWORD found;  // 0: none
  } cases[] = {
      {1, 3, 0x13},    // the cascade that comes first in the list
      {1, -1, 0x11},   // the first hub at the level
      {0, -1, 0x10},   {0, 2, 0x30},   {0, 9, 0x20},
      {0, 12, 0x40},   // a two-digit port
      {2, 3, 0x133},   {1, 4, 0},      {3, 1, 0x43},
      {4, 1, 0x44},    // level 5, the deepest that is searched
      {5, 1, 0},       // level 6 selects nothing though the chain goes on
      {-1, -1, 0},
  };
  for (const Case& c : cases) {
    HubDev found;
    const BOOL ok = kiv::cmdline::FindHub(roots, c.depth, c.port, &found);
    EXPECT_EQ(ok != FALSE, c.found != 0) << c.depth << "/" << c.port;
    if (ok) {
      EXPECT_EQ(found.devInst, c.found) << c.depth << "/" << c.port;
    }
  }
  HubDev none;
  EXPECT_FALSE(kiv::cmdline::FindHub({}, 0, -1, &none));
  EXPECT_TRUE(CKIV_ToolApp::MatchHubPort(3, CascadeHub(1, 3, false)));
  EXPECT_FALSE(CKIV_ToolApp::MatchHubPort(3, CascadeHub(1, 11, false)));
}

TEST(HubChoice, FirstRootPrefersTheUsb2Half) {
  const std::vector<HubDev> onlyUsb3 = {CascadeHub(0x20, 9, true, {CascadeHub(0x21, 1, true)}),
                                        CascadeHub(0x30, 10, true)};
  EXPECT_EQ(kiv::cmdline::FirstRoot(TwoCascades(), false).devInst, 0x10u);
  EXPECT_EQ(kiv::cmdline::FirstRoot({CascadeHub(0x20, 9, true), CascadeHub(0x30, 2, false)}, true).devInst, 0x30u);
  EXPECT_EQ(kiv::cmdline::FirstRoot(onlyUsb3, true).devInst, 0x20u);
  EXPECT_EQ(kiv::cmdline::FirstRoot(onlyUsb3, true).childHubDevs.size(), 1u);
  // Without a USB 2 root the single-hub USB 2 forms get the empty record.
  EXPECT_EQ(kiv::cmdline::FirstRoot(onlyUsb3, false).devInst, 0u);
  EXPECT_EQ(kiv::cmdline::FirstRoot({}, true).devInst, 0u);
}

TEST(PortReport, RootsOnlyLaterRootsOverwriteSuperSpeedPlusIsUsb3) {
  HubDev usb2 = CascadeHub(0x10, 1, false, {CascadeHub(0x11, 2, false)});
  usb2.portStatus[1] = kPortDevice;
  usb2.portStatus[2] = kPortHub;
  usb2.portStatus[4] = kPortDeviceSsp;
  usb2.childHubDevs[0].portStatus[3] = kPortDevice;  // below the roots: not looked at
  HubDev usb3 = CascadeHub(0x20, 9, true);
  usb3.portStatus[3] = kPortDevice;
  HubDev later = CascadeHub(0x30, 2, false);
  later.portStatus[3] = kPortDevice;
  later.portStatus[5] = kPortDevice;  // only ports 1-4 are reported

  EXPECT_EQ(kiv::cmdline::PortStatus({usb2, usb3}), (std::array<int, 4>{1, 0, 2, 2}));
  const std::array<int, 4> status = kiv::cmdline::PortStatus({usb2, usb3, later});
  EXPECT_EQ(status, (std::array<int, 4>{1, 0, 1, 2}));

  EXPECT_EQ(kiv::cmdline::PortReport(status, 0xF),
            "Check Result\nPort1 USB2 Device\nPort2 no Device\nPort3 USB2 Device\nPort4 USB3 Device\n");
  EXPECT_EQ(kiv::cmdline::PortReport(status, 0x5), "Check Result\nPort1 USB2 Device\nPort3 USB2 Device\n");
  EXPECT_EQ(kiv::cmdline::PortReport(status, 0xFFF0), "Check Result\n");
  EXPECT_EQ(kiv::cmdline::PortReport(kiv::cmdline::PortStatus({}), 0xF),
            "Check Result\nPort1 no Device\nPort2 no Device\nPort3 no Device\nPort4 no Device\n");
}

// One actor per hub. On root hub 0x1: hub A (0x10 on port 1, its USB 3 half
// 0x20 on port 9) with a child on port 3 (halves 0x13 and 0x23), hub B on
// port 2.
std::vector<HubDev> PairedCascade() {
  HubDev a = CascadeHub(0x10, 1, false, {CascadeHub(0x13, 3, false)});
  HubDev a3 = CascadeHub(0x20, 9, true, {CascadeHub(0x23, 3, true)});
  HubDev b = CascadeHub(0x30, 2, false);
  a.pntDevInst = a3.pntDevInst = b.pntDevInst = 0x1;
  a.mateDevInst = 0x20;
  a3.mateDevInst = 0x10;
  a.childHubDevs[0].mateDevInst = 0x23;
  a3.childHubDevs[0].mateDevInst = 0x13;
  return {a, a3, b};
}

TEST(HubHolds, TheHubAndItsOtherHalfExclusiveTheHubsAboveShared) {
  using kiv::cmdline::LocationHold;
  const std::vector<HubDev> roots = PairedCascade();
  EXPECT_EQ(kiv::cmdline::HoldsFor(roots, roots[0]),
            (std::vector<LocationHold>{{{0x1, 1}, true}, {{0x1, 9}, true}}));
  EXPECT_EQ(kiv::cmdline::HoldsFor(roots, roots[0].childHubDevs[0]),
            (std::vector<LocationHold>{{{0x10, 3}, true}, {{0x20, 3}, true}, {{0x1, 1}, false}}));
  EXPECT_EQ(kiv::cmdline::HoldsFor(roots, roots[2]), (std::vector<LocationHold>{{{0x1, 2}, true}}));
  // A half without a partner names itself as its mate; a mate of the same
  // speed is no other half.
  std::vector<HubDev> unpaired = roots;
  unpaired[2].mateDevInst = 0x30;
  unpaired[0].mateDevInst = 0x30;
  EXPECT_EQ(kiv::cmdline::HoldsFor(unpaired, unpaired[2]), (std::vector<LocationHold>{{{0x1, 2}, true}}));
  EXPECT_EQ(kiv::cmdline::HoldsFor(unpaired, unpaired[0]), (std::vector<LocationHold>{{{0x1, 1}, true}}));
  // A hub the list does not hold (the record a flow made for itself).
  EXPECT_EQ(kiv::cmdline::HoldsFor({}, roots[0]), (std::vector<LocationHold>{{{0x1, 1}, true}}));
}

// A location another actor holds counts as present: a selection that might
// have taken its hub, or a hub below it, fails busy.
TEST(HubHolds, HiddenHeldLocationsStopTheSelectionsTheyCouldChange) {
  const std::vector<HubDev> roots = PairedCascade();
  HubDev withoutA = roots[2];  // A off the bus while its holder resets it
  const std::vector<HubDev> bOnly = {withoutA};
  std::vector<HubDev> noChild = roots;  // A's child off the bus
  noChild[0].childHubDevs.clear();
  struct Case {
    const char* what;
    std::vector<HubDev> roots;
    std::vector<kiv::HubLocation> held;
    int depth;
    int port;
    std::optional<kiv::HubLocation> busy;
  } cases[] = {
      {"nothing held", roots, {}, 0, -1, std::nullopt},
      {"a held hub the pass sees: the holds decide", roots, {{0x1, 1}}, 0, -1, std::nullopt},
      {"the first hub hidden", bOnly, {{0x1, 1}}, 0, -1, kiv::HubLocation{0x1, 1}},
      {"its USB 3 half hidden too", bOnly, {{0x1, 9}}, 0, -1, kiv::HubLocation{0x1, 9}},
      {"another port asked for", bOnly, {{0x1, 1}}, 0, 2, std::nullopt},
      {"that port asked for", bOnly, {{0x1, 1}}, 0, 1, kiv::HubLocation{0x1, 1}},
      {"a level below a hidden hub", bOnly, {{0x1, 1}}, 1, 3, kiv::HubLocation{0x1, 1}},
      {"a child the pass sees", roots, {{0x10, 3}}, 1, 3, std::nullopt},
      {"a hidden child, its level", noChild, {{0x10, 3}}, 1, -1, kiv::HubLocation{0x10, 3}},
      {"a hidden child, the port", noChild, {{0x10, 3}}, 1, 3, kiv::HubLocation{0x10, 3}},
      {"a hidden child, another port", noChild, {{0x10, 3}}, 1, 1, std::nullopt},
      {"a hidden child, the level above", noChild, {{0x10, 3}}, 0, -1, std::nullopt},
      {"a parent not in the list counts as top level", bOnly, {{0x10, 3}}, 0, 4, std::nullopt},
      {"... and for any port below it", bOnly, {{0x10, 3}}, 1, 1, kiv::HubLocation{0x10, 3}},
      {"no hub found at all", {}, {{0x1, 5}}, 0, -1, kiv::HubLocation{0x1, 5}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kiv::cmdline::HiddenHeldLocation(c.roots, c.held, c.depth, c.port), c.busy) << c.what;
  }
}

// The discovery passes of one run: a hub seen and then gone (whose loss moves
// another hub into its place) is lost unless another actor explains it. The
// device tree lists the root hub 0x1, the paired cascade and 0x50, a hub of
// another maker.
TEST(DiscoveryPasses, AHubSeenAndThenGoneIsLostUnlessAnotherActorExplainsIt) {
  using kiv::cmdline::DiscoveryPass;
  using Ids = std::vector<DWORD>;
  const Ids everything = {0x1, 0x10, 0x13, 0x20, 0x23, 0x30, 0x50};
  const Ids withoutA = {0x1, 0x30, 0x50};
  const std::vector<HubDev> roots = PairedCascade();
  const std::vector<HubDev> bOnly = {roots[2]};
  std::vector<HubDev> noChild = roots;
  noChild[0].childHubDevs.clear();
  noChild[1].childHubDevs.clear();
  std::vector<HubDev> aAsAnother = roots;  // A back from its other code
  aAsAnother[0].devInst = 0x110;
  HubDev c = CascadeHub(0x61, 4, false);  // C on port 4, in the code it came back in
  c.pntDevInst = 0x1;
  std::vector<HubDev> withC = roots;
  withC.push_back(c);
  const DiscoveryPass same{everything, roots};
  const DiscoveryPass aGone{withoutA, bOnly};
  const std::vector<kiv::HubLocation> aHeld = {{0x1, 1}, {0x1, 9}};
  struct Case {
    const char* what;
    std::vector<DiscoveryPass> passes;
    std::vector<kiv::HubLocation> held;
    Ids lost;
  } cases[] = {
      {"one pass", {aGone}, {}, {}},
      {"the same tree each pass", {same, same}, {}, {}},
      {"A found, then gone", {same, aGone, aGone}, {}, {0x10, 0x13, 0x20, 0x23}},
      {"A gone while the first pass read it: only the device tree saw it", {{everything, bOnly}, aGone, aGone}, {},
       {0x10, 0x13, 0x20, 0x23}},
      {"A found, then gone, while another actor holds it", {same, aGone, aGone}, aHeld, {}},
      {"only its USB 2 half held", {same, aGone}, {{0x1, 1}}, {0x20, 0x23}},
      {"gone before the library read it, while another actor holds it", {{everything, bOnly}, aGone}, aHeld, {}},
      {"A's child gone", {same, {{0x1, 0x10, 0x20, 0x30, 0x50}, noChild}}, {}, {0x13, 0x23}},
      {"A's child gone while another actor holds A", {same, {{0x1, 0x10, 0x20, 0x30, 0x50}, noChild}}, aHeld, {}},
      {"A back at its place as another instance",
       {same, {{0x1, 0x110, 0x13, 0x20, 0x23, 0x30, 0x50}, aAsAnother}}, {}, {}},
      {"B still listed but no longer found, its place empty", {same, {everything, {roots[0], roots[1]}}}, {}, {0x30}},
      {"a hub of another maker unplugged", {same, {{0x1, 0x10, 0x13, 0x20, 0x23, 0x30}, roots}}, {}, {0x50}},
      {"... while a held place lost its hub", {same, {{0x1, 0x10, 0x13, 0x20, 0x23}, {roots[0], roots[1]}}},
       {{0x1, 2}}, {}},
      {"... while the held place's hub stayed", {same, {{0x1, 0x10, 0x13, 0x20, 0x23, 0x30}, roots}}, {{0x1, 2}},
       {0x50}},
      {"a hub seen only in the device tree, and another maker hub came instead",
       {{{0x1, 0x10, 0x13, 0x20, 0x23, 0x30, 0x50, 0x60}, roots}, {{0x1, 0x10, 0x13, 0x20, 0x23, 0x30, 0x50, 0x61}, withC}},
       {}, {}},
  };
  for (const Case& k : cases) EXPECT_EQ(kiv::cmdline::LostHubs(k.passes, k.held), k.lost) << k.what;
}

// A maker hub the device tree lists but the last pass could not read (its
// actor resets it, or it is broken): another actor explains it only by a
// held place where the unread hub, or a hub above it, can be. The tree is
// the paired cascade on root hub 0x1; 0x40 is a hub of another maker on
// port 4 of 0x1.
TEST(DiscoveryPasses, AnUnreadHubIsExplainedOnlyByAHeldPlaceOnItsPath) {
  const std::vector<HubDev> roots = PairedCascade();
  const std::vector<HubDev> withoutB = {roots[0], roots[1]};
  std::vector<HubDev> noChild = roots;
  noChild[0].childHubDevs.clear();
  struct Case {
    const char* what;
    std::vector<DWORD> lineage;
    std::vector<HubDev> tree;
    std::vector<kiv::HubLocation> held;
    bool explained;
  } cases[] = {
      {"nothing held", {0x30, 0x1}, withoutB, {}, false},
      {"its place held", {0x30, 0x1}, withoutB, {{0x1, 2}}, true},
      {"another place of its parent held, whose hub the tree has", {0x30, 0x1}, withoutB, {{0x1, 1}}, false},
      {"a place of another parent held", {0x30, 0x1}, withoutB, {{0x10, 2}}, false},
      {"a child, its place held", {0x13, 0x10, 0x1}, noChild, {{0x10, 3}}, true},
      {"a child, its parent's place held", {0x13, 0x10, 0x1}, noChild, {{0x1, 1}}, true},
      {"a child, another hub's place held", {0x13, 0x10, 0x1}, noChild, {{0x1, 2}}, false},
      {"below another maker's hub, whose place is held", {0x41, 0x40, 0x1}, roots, {{0x1, 4}}, true},
      {"the device tree gave no parent", {0x30}, withoutB, {{0x1, 2}}, false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(kiv::cmdline::UnreadHubExplained(k.lineage, k.tree, k.held), k.explained) << k.what;
  }
}

}  // namespace
