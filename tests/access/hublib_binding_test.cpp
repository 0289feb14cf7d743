// The hub and billboard binding over the real stand-in libraries, loaded from
// a program directory the way the program loads them, on an in-memory bench
// and the virtual clock. The bench's call log shows what reached a library.
#include "access/hublibexternaluse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "access/export_slots.h"
#include "model/bench.h"
#include "platform/dynamic_library.h"
#include "platform/files.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "support/build_paths.h"
#include "support/library_binding.h"
#include "support/preset_path.h"
#include "support/temp_dir.h"

namespace {

using kivbench::Bench;
using kivbench::CallLog;
using kivbench::CallRecord;
using kivbench::NodeRole;
using kivbench::Session;
using kiv::test::CallsTo;
using kiv::test::kBinDir;
using kiv::test::ScopedExeDir;
using kiv::test::TempDir;
using kiv::test::UseBench;

// A program directory with copies of the chosen stand-in files.
void CopyInto(const TempDir& dir, const std::string& from, const std::string& name) {
  std::filesystem::copy_file(from + name, dir.File(name));
}

// The value of "key=..." in a call-log argument text, as a number.
long long Arg(const CallRecord& call, const std::string& key) {
  const std::string& a = call.args;
  for (std::size_t at = a.find(key + "="); at != std::string::npos; at = a.find(key + "=", at + 1)) {
    if (at == 0 || a[at - 1] == ' ') return std::stoll(a.substr(at + key.size() + 1), nullptr, 0);
  }
  ADD_FAILURE() << "no " << key << " in \"" << a << "\" of " << call.entry;
  return -1;
}

// Where a chip half sits: its handle (device instance), its parent's device
// instance and its port there.
struct Place {
  DWORD devInst = 0;
  DWORD parent = 0;
  int port = 0;
};

Place PlaceOf(const std::string& chip, NodeRole role) {
  Session s(Bench::Get());
  const int node = s.NodeOf(s.FindElement(chip), role);
  if (node < 0) {
    ADD_FAILURE() << chip << " has no such half";
    return {};
  }
  const kivbench::Node& n = s.N(node);
  return {n.devInst, s.N(n.parentNode).devInst, n.parentPort};
}

constexpr char kOneChip[] = R"(
[bench]
name = "one"

[[root_hub]]
name = "pc"
ports = 4
ss_offset = 4

[[chip]]
name = "hub1"
parent = "pc"
port = 1
ports = 4
usb3 = true

[[pd]]
name = "pd1"
chip = "hub1"
slave = 0xD4

[[billboard]]
name = "bb1"
parent = "hub1"
port = 4
pd = "pd1"
)";

// Load loads both libraries, the hub one and the billboard one.
class HubBinding : public kiv::test::LibraryBinding<CHubLibLoader, &CHubLibLoader::LoadZelHubLib> {
 protected:
  HubBinding() : LibraryBinding(kOneChip) {}
};

// ---- loading ----

TEST_F(HubBinding, LoadFillsEverySlotAndFreeEmptiesThemSoCallsFailQuietly) {
  EXPECT_EQ(FilledSlots(0, CHubLibLoader::kSlotCount), 0);
  {
    kiv::TraceCapture traces;
    Load(kBinDir);
    EXPECT_TRUE(traces.Contains("LoadZelHubLib Success, error=0 \n")) << traces.Text();
    EXPECT_TRUE(traces.Contains("LoadQvDummy Success, error=0 \n")) << traces.Text();
  }
  EXPECT_EQ(FilledSlots(0, CHubLibLoader::kSlotCount), CHubLibLoader::kSlotCount);

  int index = 0;
  const DWORD h = m_lib.QK_Open(&index);
  EXPECT_EQ(h, PlaceOf("hub1", NodeRole::kU2).devInst);
  m_lib.QK_Close(h);
  int bb = 0;
  EXPECT_NE(m_lib.QK_Dummy_Open(&bb), 0);
  m_lib.QK_Dummy_Close();
  CallLog::Take();

  m_lib.FreeLib();
  EXPECT_FALSE(m_lib.IsHubLibLoaded());
  EXPECT_FALSE(m_lib.IsDummyLibLoaded());
  EXPECT_EQ(FilledSlots(0, CHubLibLoader::kSlotCount), 0);
  int code = 0;
  BYTE buf[32] = {};
  EXPECT_EQ(m_lib.QK_Open(&index), 0u);
  EXPECT_FALSE(m_lib.QK_Speed(h, &code));
  EXPECT_FALSE(m_lib.QK_ReadMem(h, 0xE052, buf, 1));
  EXPECT_FALSE(m_lib.Qk_SmbusWriteEfuse(h, 0, buf, 30, 0xD4));
  EXPECT_EQ(m_lib.QK_FindHubByLocation(1, 1), 0u);
  EXPECT_EQ(m_lib.QK_Dummy_Open(&bb), 0);
  m_lib.QK_Close(h);
  m_lib.QK_SwitchAllHubSS(1);
  m_lib.QK_Dummy_Close();
  EXPECT_TRUE(CallLog::Take().empty());
}

TEST_F(HubBinding, SlotsKeepTheBindingOrder) {
  // The hub part follows the library's export list; the billboard part has
  // its own order, with WriteMem ahead of ReadMem.
  EXPECT_STREQ(CHubLibLoader::SlotName(0), "QvHub_SwitchAllHubSS");
  EXPECT_STREQ(CHubLibLoader::SlotName(52), "QvHub_CheckI2CMaster");
  const char* const billboard[] = {"QvDummy_Open",     "QvDummy_Close",   "QvDummy_VdCmdEnable",
                                   "QvDummy_Status",   "QvDummy_GetICStatus", "QvDummy_WriteMem",
                                   "QvDummy_ReadMem",  "QvDummy_ReadEfuse",   "QvDummy_ReadPhy"};
  for (int i = 0; i < CHubLibLoader::kDummySlotCount; ++i)
    EXPECT_STREQ(CHubLibLoader::SlotName(CHubLibLoader::kHubSlotCount + i), billboard[i]) << i;
  EXPECT_STREQ(CHubLibLoader::SlotName(CHubLibLoader::kSlotCount), "");
}

TEST_F(HubBinding, MissingHubLibraryFailsTheLoadAndNamesThePath) {
  TempDir dir;
  CopyInto(dir, kBinDir, "QvDummy.dll");
  kiv::TraceCapture traces;
  ScopedExeDir exe(dir.path());
  EXPECT_EQ(m_lib.LoadZelHubLib(), 0);
  EXPECT_TRUE(traces.Contains("LoadZelHubLib Fail, strPath=" + dir.path() + "QkHubLib.dll,error=-1 \n"))
      << traces.Text();
  EXPECT_FALSE(traces.Contains("LoadQvDummy"));
  EXPECT_EQ(m_lib.LoadProcs(), 1);
  EXPECT_EQ(FilledSlots(0, CHubLibLoader::kSlotCount), 0);
}

TEST_F(HubBinding, MissingBillboardLibraryStillLoadsAndOnlyBillboardCallsFail) {
  TempDir dir;
  CopyInto(dir, kBinDir, "QkHubLib.dll");
  kiv::TraceCapture traces;
  Load(dir.path());
  EXPECT_TRUE(traces.Contains("LoadZelHubLib Success, error=0 \n"));
  EXPECT_TRUE(traces.Contains("LoadQvDummy Fail, strPath=" + dir.path() + "QvDummy.dll,error=-1 \n"))
      << traces.Text();
  EXPECT_EQ(FilledSlots(0, CHubLibLoader::kHubSlotCount), CHubLibLoader::kHubSlotCount);
  EXPECT_EQ(FilledSlots(CHubLibLoader::kHubSlotCount, CHubLibLoader::kSlotCount), 0);

  // The bench has a billboard device, so these fail only for want of the library.
  int index = 0;
  BYTE buf[20] = {};
  EXPECT_EQ(m_lib.QK_Dummy_Open(&index), 0);
  EXPECT_EQ(m_lib.QK_Dummy_VdCmdEnable(1), 0);
  EXPECT_EQ(m_lib.QK_Dummy_GetICStatus(buf, 20), 0);
  EXPECT_EQ(m_lib.QK_Dummy_ReadMem(0x10, buf, 1), 0);
  EXPECT_EQ(m_lib.QK_Dummy_WriteMem(0x10, buf, 1), 0);
  EXPECT_EQ(m_lib.QK_Dummy_ReadPhy(0x10, buf, 2), 0);
  m_lib.QK_Dummy_Close();
  EXPECT_TRUE(CallLog::Take().empty());

  EXPECT_NE(m_lib.QK_Open(&index), 0u);  // the hubs work as before
}

// The machinery both bindings resolve their slots with: each name is looked
// up in its own module only, an unloaded or unknown module fills nothing, and
// only a required slot left empty fails the resolve.
TEST(ExportSlots, ResolvesEachNameInItsOwnModuleAndFailsOnlyForARequiredGap) {
  kiv::DynamicLibrary hub;
  kiv::DynamicLibrary dummy;
  ASSERT_TRUE(hub.Load(kBinDir + "QkHubLib.dll"));
  using Slots = kiv::ExportSlots<5>;
  constexpr std::array<kiv::ExportSlot, 5> kTable = {{
      {.name = "QvHub_Open", .module = 0, .required = true},
      {.name = "QvDummy_Open", .module = 1, .required = false},  // its module is not loaded
      {.name = "QvDummy_Open", .module = 0, .required = false},  // not in that module
      {.name = "QvHub_Close", .module = 7, .required = false},   // no such module
      {.name = "QvHub_NoSuchExport", .module = 0, .required = false},
  }};
  Slots slots;
  EXPECT_TRUE(slots.Resolve(kTable, {&hub, &dummy}));
  EXPECT_TRUE(slots.IsFilled(0));
  for (int i = 1; i < Slots::kCount; ++i) EXPECT_FALSE(slots.IsFilled(i)) << kTable[i].name;
  EXPECT_EQ(slots.As<void (*)()>(1), nullptr);
  EXPECT_FALSE(slots.IsFilled(-1));
  EXPECT_FALSE(slots.IsFilled(Slots::kCount));
  EXPECT_STREQ(Slots::NameOf(kTable, 4), "QvHub_NoSuchExport");
  EXPECT_STREQ(Slots::NameOf(kTable, 5), "");

  ASSERT_TRUE(dummy.Load(kBinDir + "QvDummy.dll"));
  constexpr std::array<kiv::ExportSlot, 5> kRequiredGap = {{
      {.name = "QvHub_Open", .module = 0, .required = false},
      {.name = "QvDummy_Open", .module = 1, .required = false},
      {.name = "QvHub_NoSuchExport", .module = 0, .required = true},
      {.name = "QvHub_Close", .module = 0, .required = false},
      {.name = "QvDummy_Close", .module = 0, .required = false},
  }};
  EXPECT_FALSE(slots.Resolve(kRequiredGap, {&hub, &dummy}));
  // The rest is resolved all the same, and nothing of the earlier table stays.
  EXPECT_TRUE(slots.IsFilled(0));
  EXPECT_TRUE(slots.IsFilled(1));
  EXPECT_FALSE(slots.IsFilled(2));
  EXPECT_TRUE(slots.IsFilled(3));
  EXPECT_FALSE(slots.IsFilled(4));
  slots.Clear();
  for (int i = 0; i < Slots::kCount; ++i) EXPECT_FALSE(slots.IsFilled(i)) << i;
}

TEST_F(HubBinding, LibrariesAreLoadedOnlyByAbsolutePath) {
  // The files lie in the current directory, but a relative program directory
  // must not reach them.
  const std::filesystem::path bin(KIV_BIN_DIR);
  kiv::test::ScopedCwd cwd(bin.parent_path().string());
  kiv::DynamicLibrary lib;
  EXPECT_FALSE(lib.Load(bin.filename().string() + "/QkHubLib.dll"));
  EXPECT_NE(kiv::DynamicLibrary::LastError().find("absolute"), std::string::npos);

  ScopedExeDir exe(bin.filename().string() + "/");
  EXPECT_EQ(m_lib.LoadZelHubLib(), 0);
  EXPECT_FALSE(m_lib.IsHubLibLoaded());
}

// ---- wrappers ----

struct OptionalCase {
  const char* dir;  // below the binary directory
  BOOL expected;
  std::size_t calls;
};

void PrintTo(const OptionalCase& c, std::ostream* os) { *os << "bin/" << c.dir; }

class OptionalExports : public HubBinding, public ::testing::WithParamInterface<OptionalCase> {};

TEST_P(OptionalExports, CheckFailsWithoutCallingWhenTheExportIsAbsent) {
  Load(kBinDir + GetParam().dir);
  const DWORD h = PlaceOf("hub1", NodeRole::kU2).devInst;
  ASSERT_TRUE(m_lib.QK_VdCmdEnable(h, 1));
  ASSERT_TRUE(m_lib.QK_SmbusVdCmdEnable2(h, 1, 0xD4));
  CallLog::Take();

  BYTE verdict = 0;
  EXPECT_EQ(m_lib.QK_CheckI2CMaster(h, 0), GetParam().expected);
  EXPECT_EQ(m_lib.QK_SmbusCheckCodeCRCValid(h, 0, 0, 0x20000, 0xD4, &verdict), GetParam().expected);
  const auto log = CallLog::Take();
  EXPECT_EQ(CallsTo(log, "QvHub_CheckI2CMaster").size(), GetParam().calls);
  EXPECT_EQ(CallsTo(log, "QvHub_SmbusCheckCodeCRCValid").size(), GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(Library, OptionalExports,
                         ::testing::Values(OptionalCase{"", TRUE, 1}, OptionalCase{"noopt/", FALSE, 0}));

TEST_F(HubBinding, CloseTracesEveryHandleButCallsOnlyForARealOne) {
  Load(kBinDir);
  const DWORD h = PlaceOf("hub1", NodeRole::kU3).devInst;
  kiv::TraceCapture traces;
  m_lib.QK_Close(0);
  EXPECT_EQ(traces.Text(), "---===--- QK_Close devInst=0\n");
  EXPECT_TRUE(CallLog::Take().empty());

  traces.Clear();
  m_lib.QK_Close(h);
  EXPECT_EQ(traces.Text(), kiv::StrFormat("---===--- QK_Close devInst=%#x\n", h));
  const auto log = CallLog::Take();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].entry, "QvHub_Close");
  EXPECT_EQ(Arg(log[0], "h"), h);
}

TEST_F(HubBinding, ControlTransfersAreTracedAroundTheCall) {
  Load(kBinDir);
  const DWORD h = PlaceOf("hub1", NodeRole::kU2).devInst;
  ASSERT_TRUE(m_lib.QK_VdCmdEnable(h, 1));
  BYTE data[8] = {};
  BYTE latch[8] = {0x40, 0xF6, 0, 0, 0, 0, 0, 0};   // latch the mailbox status
  BYTE out[8] = {0x40, 0xC6, 1, 0, 0, 0, 0, 0};      // no data for an unarmed write
  BYTE status[8] = {0xC0, 0xD1, 0, 0, 0, 0, 1, 0};
  kiv::TraceCapture traces;
  m_lib.QK_CtlPipeNoDataOut(h, latch);
  m_lib.QK_CtlPipeOut(h, out, data);
  m_lib.QK_CtlPipeIn(h, status, data);
  EXPECT_EQ(traces.Text(),
            "---===---Enter QK_CtlPipeNoDataOut\n---===---Exit QK_CtlPipeNoDataOut\n"
            "---===---Enter QK_CtlPipeOut\n---===---Exit QK_CtlPipeOut\n"
            "---===---Enter QK_CtlPipeIn\n---===---Exit QK_CtlPipeIn\n");
  EXPECT_EQ(CallLog::Take().size(), 4u);  // the enable and the three transfers
}

TEST_F(HubBinding, ResetCodeWrappersPassTheirPairAndMapResults) {
  Load(kBinDir);
  const DWORD h = PlaceOf("hub1", NodeRole::kU2).devInst;
  EXPECT_TRUE(m_lib.QK_ResetCode11(h));
  EXPECT_FALSE(m_lib.QK_ResetCode00(h));  // the hub is off the bus after the first reset
  const auto log = CallsTo(CallLog::Take(), "QvHub_ResetCode");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(Arg(log[0], "a"), 1);
  EXPECT_EQ(Arg(log[0], "b"), 1);
  EXPECT_EQ(Arg(log[1], "a"), 0);
  EXPECT_EQ(Arg(log[1], "b"), 0);
  EXPECT_NE(log[1].result, 0);
}

// ---- finding a hub by its place ----

// Four chips on one root hub: hub1 plain, hub2 whose vendor enable fails,
// hub3 whose USB 2 half reports speed code 1, hub4 plain.
constexpr char kFourChips[] = R"(
[bench]
name = "four"

[[root_hub]]
name = "pc"
ports = 8
ss_offset = 8

[[chip]]
name = "hub1"
parent = "pc"
port = 1
usb3 = true

[[chip]]
name = "hub2"
parent = "pc"
port = 2
usb3 = true

[[chip]]
name = "hub3"
parent = "pc"
port = 3
usb3 = true
ft3 = true

[[chip]]
name = "hub4"
parent = "pc"
port = 4
usb3 = true

[[fault]]
target = "hub2"
op = "QvHub_VdCmdEnable"
mode = "fail"
)";

// Every handle that the search opened and did not return was closed again.
void ExpectOnlyResultLeftOpen(const std::vector<CallRecord>& log, DWORD result) {
  std::multiset<long long> open;
  for (const CallRecord& c : CallsTo(log, "QvHub_Open"))
    if (c.result != 0) open.insert(c.result);
  for (const CallRecord& c : CallsTo(log, "QvHub_Close")) {
    const auto it = open.find(Arg(c, "h"));
    ASSERT_NE(it, open.end()) << "closed a handle it did not open: " << c.args;
    open.erase(it);
  }
  if (result == 0) {
    EXPECT_TRUE(open.empty()) << open.size() << " handles left open";
  } else {
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(*open.begin(), result);
  }
}

struct FindCase {
  const char* chip;
  NodeRole role;
  bool found;  // hub2 cannot enable vendor commands; hub3's USB 2 half is skipped
};

void PrintTo(const FindCase& c, std::ostream* os) {
  *os << c.chip << (c.role == NodeRole::kU3 ? " USB 3" : " USB 2") << (c.found ? " found" : " not found");
}

class FindHub : public HubBinding, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindHub, ReturnsTheHubOnThatPortAndClosesTheRest) {
  UseBench(kFourChips);
  Load(kBinDir);
  const Place want = PlaceOf(GetParam().chip, GetParam().role);
  const DWORD h = m_lib.QK_FindHubByLocation(want.parent, want.port);
  const auto log = CallLog::Take();
  EXPECT_EQ(h, GetParam().found ? want.devInst : 0u);
  ExpectOnlyResultLeftOpen(log, h);
  if (h != 0) m_lib.QK_Close(h);
}

INSTANTIATE_TEST_SUITE_P(Bench, FindHub,
                         ::testing::Values(FindCase{"hub1", NodeRole::kU2, true}, FindCase{"hub4", NodeRole::kU2, true},
                                           FindCase{"hub4", NodeRole::kU3, true}, FindCase{"hub3", NodeRole::kU3, true},
                                           FindCase{"hub3", NodeRole::kU2, false},
                                           FindCase{"hub2", NodeRole::kU2, false}));

TEST_F(HubBinding, FindHubTracesBothLocationsOfEveryEnabledHub) {
  UseBench(kFourChips);
  Load(kBinDir);
  const Place want = PlaceOf("hub1", NodeRole::kU3);
  kiv::TraceCapture traces;
  const DWORD h = m_lib.QK_FindHubByLocation(want.parent, want.port);
  ASSERT_EQ(h, want.devInst);
  m_lib.QK_Close(h);
  const Place first = PlaceOf("hub1", NodeRole::kU2);
  const std::string before = kiv::StrFormat("Before Update pntDevInst is %d, portIndex is %d\n",
                                            static_cast<int>(want.parent), want.port);
  EXPECT_EQ(traces.Text(),
            before +
                kiv::StrFormat("After Update pntDevInstTmp is %d, portIndexTmp is %d\n",
                               static_cast<int>(first.parent), first.port) +
                kiv::StrFormat("---===--- QK_Close devInst=%#x\n", first.devInst) + before +
                kiv::StrFormat("After Update pntDevInstTmp is %d, portIndexTmp is %d\n",
                               static_cast<int>(want.parent), want.port) +
                kiv::StrFormat("---===--- QK_Close devInst=%#x\n", h));
}

TEST_F(HubBinding, FindHubPresetsTheSpeedCodeForEveryHub) {
  // A speed-1 hub right before a hub whose speed read fails: the second must
  // not be skipped on the first one's code.
  UseBench(R"(
[bench]
name = "speed"

[[root_hub]]
name = "pc"
ports = 4

[[chip]]
name = "ft3hub"
parent = "pc"
port = 1
ft3 = true
usb3 = false

[[chip]]
name = "mute"
parent = "pc"
port = 2
usb3 = false

[[fault]]
target = "mute"
op = "QvHub_Speed"
mode = "fail"
)");
  Load(kBinDir);
  const Place want = PlaceOf("mute", NodeRole::kU2);
  const DWORD h = m_lib.QK_FindHubByLocation(want.parent, want.port);
  const auto log = CallLog::Take();
  EXPECT_EQ(h, want.devInst);
  const auto speeds = CallsTo(log, "QvHub_Speed");
  ASSERT_EQ(speeds.size(), 2u);
  EXPECT_NE(speeds[1].result, 0);  // the read really failed
  ExpectOnlyResultLeftOpen(log, h);
  if (h != 0) m_lib.QK_Close(h);
}

// count chips of one half each on root hubs of 12 connectors.
std::string ManyChips(int count) {
  std::string preset = "[bench]\nname = \"many\"\n";
  for (int r = 0; r < (count + 11) / 12; ++r)
    preset += kiv::StrFormat("\n[[root_hub]]\nname = \"pc%d\"\nports = 12\n", r);
  for (int i = 0; i < count; ++i)
    preset += kiv::StrFormat("\n[[chip]]\nname = \"hub%d\"\nparent = \"pc%d\"\nport = %d\nusb3 = false\n", i, i / 12,
                             i % 12 + 1);
  return preset;
}

TEST_F(HubBinding, FindHubScansPastTwentyHubs) {
  UseBench(ManyChips(24));
  Load(kBinDir);
  const Place want = PlaceOf("hub23", NodeRole::kU2);
  const DWORD h = m_lib.QK_FindHubByLocation(want.parent, want.port);
  const auto log = CallLog::Take();
  EXPECT_EQ(h, want.devInst);
  EXPECT_EQ(CallsTo(log, "QvHub_Open").size(), 24u);
  ExpectOnlyResultLeftOpen(log, h);
  if (h != 0) m_lib.QK_Close(h);
}

TEST_F(HubBinding, FindHubStopsAfterSixtyFourIndices) {
  UseBench(ManyChips(66));
  Load(kBinDir);
  const Place want = PlaceOf("hub65", NodeRole::kU2);
  const DWORD h = m_lib.QK_FindHubByLocation(want.parent, want.port);
  const auto log = CallLog::Take();
  EXPECT_EQ(h, 0u);
  // Indices 0..63, and once more to confirm the miss on a list that held
  // still.
  const auto opens = CallsTo(log, "QvHub_Open");
  ASSERT_EQ(opens.size(), 2u * 64u);
  for (std::size_t i = 0; i < opens.size(); ++i) EXPECT_EQ(Arg(opens[i], "index"), static_cast<long long>(i % 64));
  ExpectOnlyResultLeftOpen(log, h);
}

TEST_F(HubBinding, FindHubScansAgainWhenAHubLeftDuringTheScan) {
  // hub1 drops off the bus at its first speed read: every later half moves
  // down two indices, and hub2's USB 2 half is stepped over in the first scan.
  const std::string eight = kiv::ReadWholeFile(kiv::test::PresetPath("eight")).value_or("");
  UseBench(eight + "\n[[fault]]\ntarget = \"hub1\"\nop = \"QvHub_Speed\"\nmode = \"drop\"\ncount = 1\n");
  Load(kBinDir);
  const Place want = PlaceOf("hub2", NodeRole::kU2);
  kiv::TraceCapture traces;
  const DWORD h = m_lib.QK_FindHubByLocation(want.parent, want.port);
  const auto log = CallLog::Take();
  EXPECT_EQ(h, want.devInst);
  ExpectOnlyResultLeftOpen(log, h);
  if (h != 0) m_lib.QK_Close(h);
  // Only the first scan writes the location traces; hub2's USB 2 half is
  // found by the second, which says so.
  const std::string wanted = kiv::StrFormat("After Update pntDevInstTmp is %d, portIndexTmp is %d\n",
                                            static_cast<int>(want.parent), want.port);
  EXPECT_FALSE(traces.Contains(wanted)) << traces.Text();
  EXPECT_TRUE(traces.Contains("QK_FindHubByLocation: found in scan 2\n")) << traces.Text();
}

TEST_F(HubBinding, FindHubGivesUpAfterFiveScansOfAListThatKeepsChanging) {
  // Every speed read takes its hub off the bus, so no two scans see the same
  // handles; the search asks for a place where no hub is.
  UseBench(ManyChips(40) + "\n[[fault]]\ntarget = \"*\"\nop = \"QvHub_Speed\"\nmode = \"drop\"\n");
  Load(kBinDir);
  const DWORD h = m_lib.QK_FindHubByLocation(PlaceOf("hub0", NodeRole::kU2).parent, 12);
  const auto log = CallLog::Take();
  EXPECT_EQ(h, 0u);
  std::size_t scans = 0;
  for (const CallRecord& c : CallsTo(log, "QvHub_Open")) scans += Arg(c, "index") == 0 ? 1 : 0;
  EXPECT_EQ(scans, 5u);
  // Hubs were still there to scan: the bound ended it, not an empty list.
  EXPECT_FALSE(Session(Bench::Get()).LibraryHubNodes().empty());
  ExpectOnlyResultLeftOpen(log, h);
}

// ---- SMBus efuse writes in chunks ----

struct EfuseCase {
  int len;
  std::vector<int> chunks;
};

void PrintTo(const EfuseCase& c, std::ostream* os) { *os << c.len << " bytes"; }

class EfuseChunks : public HubBinding, public ::testing::WithParamInterface<EfuseCase> {};

TEST_P(EfuseChunks, WritesWholeChunksThenTheRemainderInOrder) {
  Load(kBinDir);
  const DWORD h = PlaceOf("hub1", NodeRole::kU2).devInst;
  ASSERT_TRUE(m_lib.QK_VdCmdEnable(h, 1));
  ASSERT_TRUE(m_lib.QK_SmbusVdCmdEnable2(h, 1, 0xD4));
  CallLog::Take();

  const int base = 2;
  std::vector<BYTE> data(static_cast<std::size_t>(GetParam().len) + 1);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(0x80 | (i + 1));
  EXPECT_TRUE(m_lib.Qk_SmbusWriteEfuse(h, base, data.data(), GetParam().len, 0xD4));

  const auto writes = CallsTo(CallLog::Take(), "QvHub_SmbusWriteEfuse");
  ASSERT_EQ(writes.size(), GetParam().chunks.size());
  int at = base;
  for (std::size_t k = 0; k < writes.size(); ++k) {
    EXPECT_EQ(Arg(writes[k], "addr"), at) << k;
    EXPECT_EQ(Arg(writes[k], "len"), GetParam().chunks[k]) << k;
    EXPECT_EQ(Arg(writes[k], "slave"), 0xD4);
    at += GetParam().chunks[k];
  }

  // Each chunk came from its own place in the buffer, and nothing beyond len.
  std::vector<BYTE> back(data.size(), 0xEE);
  ASSERT_TRUE(m_lib.Qk_SmbusReadEfuse(h, base, back.data(), static_cast<int>(back.size()), 0xD4));
  EXPECT_TRUE(std::equal(data.begin(), data.end() - 1, back.begin()));
  EXPECT_EQ(back.back(), 0x00);
}

INSTANTIATE_TEST_SUITE_P(Lengths, EfuseChunks,
                         ::testing::Values(EfuseCase{60, {28, 28, 4}}, EfuseCase{56, {28, 28}},
                                           EfuseCase{27, {27}}, EfuseCase{0, {}}));

TEST_F(HubBinding, EfuseWriteStopsAtTheFirstFailingChunk) {
  UseBench(std::string(kOneChip) + R"(
[[fault]]
target = "hub1"
op = "QvHub_SmbusWriteEfuse"
mode = "fail"
skip = 1
count = 1
)");
  Load(kBinDir);
  const DWORD h = PlaceOf("hub1", NodeRole::kU2).devInst;
  ASSERT_TRUE(m_lib.QK_VdCmdEnable(h, 1));
  ASSERT_TRUE(m_lib.QK_SmbusVdCmdEnable2(h, 1, 0xD4));
  CallLog::Take();

  BYTE data[60] = {};
  EXPECT_FALSE(m_lib.Qk_SmbusWriteEfuse(h, 0, data, 60, 0xD4));
  const auto writes = CallsTo(CallLog::Take(), "QvHub_SmbusWriteEfuse");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].result, 0);
  EXPECT_EQ(Arg(writes[1], "addr"), 28);
  EXPECT_NE(writes[1].result, 0);
}

}  // namespace
