// Injected faults on the entry points of the three stand-in libraries: late
// and never on every entry point (with the bench free for other threads while
// a call waits), value faults corrupting what a write stores, the faults of
// QvHub_Close and QvHub_SwitchAllHubSS, the card reader's faults, and the
// vendor-mode rules of a strict bench. In-memory bench, virtual clock, unless
// a test says otherwise.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "maker_libs.h"
#include "model/bench.h"
#include "model/disk_ops.h"
#include "model/hub_ops.h"
#include "platform/clock.h"
#include "platform/maker_abi.h"
#include "platform/str_format.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"

namespace {

using kivbench::Bench;
using kivbench::FaultMode;
using kivbench::FaultRecipe;
using kivbench::Session;

// hub1 runs flash code (single bank) with a PD controller in flash code, its
// billboard and a maker disk; "rom" runs ROM code with a PD controller in ROM
// code. QvHub_Open: hub1 is index 0, rom index 1.
constexpr char kFaultModesPreset[] = R"(
[bench]
name = "faults"

[[root_hub]]
name = "pc"
ports = 8
ss_offset = 8

[[chip]]
name = "hub1"
parent = "pc"
port = 1
usb3 = false
firmware = { version = 0x0120, size = 32768 }

[[chip]]
name = "rom"
parent = "pc"
port = 2
usb3 = false

[[pd]]
name = "pd1"
chip = "hub1"
slave = 0xD4
area_a = { major = 1, minor = 2 }

[[pd]]
name = "pdrom"
chip = "rom"
slave = 0xD4

[[billboard]]
name = "bb1"
parent = "hub1"
port = 4
pd = "pd1"

[[disk]]
name = "stick"
parent = "hub1"
port = 3
letter = "E"
maker = true
size_mb = 1
)";

// Must equal the slave address of both [[pd]] entries in the preset. The two controllers share it,
// so the hub handle passed with it decides which one a call reaches.
constexpr BYTE kPdSlave = 0xD4;
// The value of a late fault is its delay in milliseconds, so an entry point hit with this one is
// expected to take exactly 700 ms on the virtual clock.
constexpr int kLateMs = 700;
// Widened to long long so that the status codes of the hub library fit the same table columns as
// the 1 and 0 results of the other two libraries.
constexpr long long kHubOk = kivbench::kOk;
constexpr long long kHubNoAnswer = kivbench::kErrGeneric;

// The preset with extra [bench] keys.
std::string WithBenchKeys(const std::string& keys) {
  // Works on a copy, and puts the keys right after the bench name so that they land in the [bench]
  // table. Appended at the end they would belong to the last [[disk]] entry. With "strict_handles
  // = true" the text reads name = "faults", then strict_handles = true, then goes on to
  // [[root_hub]]. The searched line must match the preset exactly, or replace throws on npos.
  std::string text = kFaultModesPreset;
  const std::string name = "name = \"faults\"\n";
  return text.replace(text.find(name), name.size(), name + keys + "\n");
}

// The session lasts only for this call, so the bench is free again before the library call that is
// to hit the fault. A refused recipe is reported here with its error text, and the returned bool
// lets the caller stop with ASSERT_TRUE.
bool Inject(const FaultRecipe& recipe) {
  Session s(Bench::Get());
  std::string error;
  const bool ok = s.AddFault(recipe, &error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

// Looks the name up in the current bench. Tests that call Fresh look it up again afterwards,
// because Fresh replaces the bench the index came from.
int Element(const char* name) {
  Session s(Bench::Get());
  return s.FindElement(name);
}

// Holds the three loaded libraries and one open handle for each device of the preset. Test bodies
// and table rows use these members directly, so whatever Fresh opens last is what they act on.
class FaultModes : public ::testing::Test {
 protected:
  // The clock turns virtual before any library call, so that no wait takes real time. The load
  // checks come before Fresh because Fresh already calls into all three libraries.
  void SetUp() override {
    kiv::clock::UseVirtual();
    ASSERT_TRUE(hub.Loaded()) << hub.Error();
    ASSERT_TRUE(dummy.Loaded()) << dummy.Error();
    ASSERT_TRUE(disk.Loaded()) << disk.Error();
    Fresh();
  }
  // Handles are closed while the clock is still virtual. The observer and the clock are settings
  // outside the fixture, so they are put back for the tests that follow.
  void TearDown() override {
    CloseAll();
    kivbench::ops::SetWaitObserver(nullptr);
    kiv::clock::UseReal();
  }

  // A handle of 0 means not open. A test that closes a handle itself must set the member to 0, or
  // it would be closed a second time here. The billboard library has no handle to check, so its
  // close is called each time, even before the first open.
  void CloseAll() {
    if (h1 != 0) hub.QvHub_Close(h1);
    if (hr != 0) hub.QvHub_Close(hr);
    if (d != 0) disk.QVClose(d);
    dummy.QvDummy_Close();
    h1 = hr = d = 0;
  }

  // A new bench from the preset, both hubs open with vendor commands on (and
  // the PD controllers'), the disk and the billboard open.
  void Fresh(const std::string& preset = kFaultModesPreset) {
    // The handles belong to the bench that is about to be replaced, so they go first. On the call
    // from SetUp all three are still 0; a test that calls Fresh again closes what SetUp had
    // opened.
    CloseAll();
    std::string error;
    ASSERT_TRUE(Bench::UseMemory(preset, &error)) << error;
    int i = 0;
    h1 = hub.QvHub_Open(&i);
    // The open calls take the device index through a pointer; 1 picks the chip running ROM code.
    i = 1;
    hr = hub.QvHub_Open(&i);
    ASSERT_NE(h1, 0u);
    ASSERT_NE(hr, 0u);
    // Both levels start in vendor mode 1, which is enough for the plain commands. The strict
    // vendor test raises or lowers the mode itself for each row.
    for (DWORD h : {h1, hr}) {
      ASSERT_EQ(hub.QvHub_VdCmdEnable(h, 1), 0);
      ASSERT_EQ(hub.QvHub_SmbusVdCmdEnable2(h, 1, kPdSlave), 0);
    }
    // Back to 0 after the second hub: the preset has a single maker disk and a single billboard,
    // each first of its kind.
    i = 0;
    d = disk.QVOpenUsbDisk(&i);
    ASSERT_NE(d, 0u);
    ASSERT_EQ(dummy.QvDummy_Open(&i), 1);
  }

  // Platform-clock milliseconds a call takes, and its result.
  static std::uint64_t Took(const std::function<long long()>& call, long long* result) {
    // Both readings come from the platform clock, which is virtual in this fixture, so a wait
    // shows up as its exact length and callers can compare with EXPECT_EQ instead of allowing a
    // margin.
    const std::uint64_t before = kiv::TickCount64();
    *result = call();
    return kiv::TickCount64() - before;
  }

  // Load failures are not raised here; SetUp checks Loaded on each library and shows its Error
  // text.
  kiv::test::HubLibrary hub{KIV_BIN_DIR + "/QkHubLib.dll"};
  kiv::test::DummyLibrary dummy{KIV_BIN_DIR + "/QvDummy.dll"};
  kiv::test::DiskLibrary disk{KIV_BIN_DIR + "/QvCRLib.dll"};
  DWORD h1 = 0;  // hub1
  DWORD hr = 0;  // rom
  DWORD d = 0;   // the disk
};

// ---- late and never on every entry point -----------------------------------

struct EntryRow {
  // Serves both as the operation the fault is aimed at and as the trace label, so it has to be
  // spelled exactly like the entry point that the row calls.
  const char* op;
  const char* target;  // element name, or "*"
  // The lambdas capture by reference and read h1, hr and d only when called. That is why the table
  // can be built once and still use the handles that each later Fresh opens.
  std::function<long long()> call;
  long long answered;  // the result when the device answers (late too)
  long long noAnswer;  // the result after the transfer timeout
};

// Runs each row twice, late and never, on a new bench: one fault is injected for the row's entry
// point, the call is timed, and both time and result are compared.
TEST_F(FaultModes, LateCompletesAfterItsDelayAndNeverFailsAfterTheTransferTimeout) {
  // Shared by all rows and large enough for the biggest transfer, one 512-byte sector. What it
  // holds does not matter, since only results and times are checked.
  BYTE buf[512] = {};
  // USB setup packets: the top bit of byte 0 gives the direction, and bytes 6 and 7 the data
  // length, low byte first. So setupStatus reads one byte, setupArm carries no data, and setupData
  // sends one byte.
  BYTE setupStatus[8] = {0xC0, 0xD1, 0, 0, 0, 0, 1, 0};
  BYTE setupArm[8] = {0x40, 0xF6, 2, kPdSlave, 0, 1, 0, 0};
  BYTE setupData[8] = {0x40, 0xC6, 1, 0, 0, 0, 1, 0};
  // Handle values differ from run to run, so an open is reduced to 1 for a handle and 0 for none.
  auto opened = [](DWORD h) { return h != 0 ? 1LL : 0LL; };
  const EntryRow rows[] = {
      // The hub library.
      {"QvHub_Open", "hub1",
       [&] {
         // The row closes what it opened, so no extra handle stays behind. The fault names only
         // the open and counts one hit, so this close adds nothing to the measured time.
         int i = 0;
         const DWORD h = hub.QvHub_Open(&i);
         if (h != 0) hub.QvHub_Close(h);
         return opened(h);
       },
       1, 0},
      {"QvMultiHub_Open", "hub1",
       [&] {
         int i = 0;
         const DWORD h = hub.QvMultiHub_Open(&i);
         if (h != 0) hub.QvHub_Close(h);
         return opened(h);
       },
       1, 0},
      {"QvHub_Close", "hub1", [&] { hub.QvHub_Close(h1); h1 = 0; return 0LL; }, 0, 0},
      // Never leaves the switch as it was: the result is the switch.
      {"QvHub_SwitchAllHubSS", "*",
       [&] {
         // The call gives no result to compare, so the row reads the switch back from the bench: 1
         // once the late call has gone through, still 0 after one that got no answer.
         hub.QvHub_SwitchAllHubSS(1);
         Session s(Bench::Get());
         return static_cast<long long>(s.H().ssAll);
       },
       1, 0},
      {"QvHub_SetFlashMode", "rom", [&] { return hub.QvHub_SetFlashMode(hr, 1); }, kHubOk, kHubNoAnswer},
      {"QvHub_SWReset", "hub1", [&] { return hub.QvHub_SWReset(h1); }, kHubOk, kHubNoAnswer},
      {"QvHub_FWReset", "hub1", [&] { return hub.QvHub_FWReset(h1, 0); }, kHubOk, kHubNoAnswer},
      {"QvHub_ResetCode", "hub1", [&] { return hub.QvHub_ResetCode(h1, 1, 1); }, kHubOk, kHubNoAnswer},
      {"QvHub_WriteFlash2", "rom", [&] { return hub.QvHub_WriteFlash2(hr, 0, buf, 256); }, kHubOk, kHubNoAnswer},
      {"QvHub_ReadFlash2", "hub1", [&] { return hub.QvHub_ReadFlash2(h1, 0, buf, 256); }, kHubOk, kHubNoAnswer},
      {"QvHub_EraseFlash2", "rom", [&] { return hub.QvHub_EraseFlash2(hr, 0, 5000); }, kHubOk, kHubNoAnswer},
      {"QvHub_VdCmdEnable", "hub1", [&] { return hub.QvHub_VdCmdEnable(h1, 3); }, kHubOk, kHubNoAnswer},
      {"QvHub_Status", "hub1", [&] { return hub.QvHub_Status(h1, buf, 32); }, kHubOk, kHubNoAnswer},
      {"QvHub_SetLed2", "hub1", [&] { return hub.QvHub_SetLed2(h1, 0, 1); }, kHubOk, kHubNoAnswer},
      {"QvHub_Speed", "hub1", [&] { int code = 0; return hub.QvHub_Speed(h1, &code); }, kHubOk, kHubNoAnswer},
      {"QvHub_ReadMem", "hub1", [&] { return hub.QvHub_ReadMem(h1, 0xE052, buf, 1); }, kHubOk, kHubNoAnswer},
      {"QvHub_WriteMem", "hub1", [&] { return hub.QvHub_WriteMem(h1, 0x0100, buf, 4); }, kHubOk, kHubNoAnswer},
      {"QvHub_WriteEfuse", "hub1", [&] { return hub.QvHub_WriteEfuse(h1, 0, buf, 4); }, kHubOk, kHubNoAnswer},
      {"QvHub_ReadEfuse", "hub1", [&] { return hub.QvHub_ReadEfuse(h1, 0, buf, 4); }, kHubOk, kHubNoAnswer},
      {"QvHub_GetLocation", "hub1",
       [&] {
         int port = 0;
         int parent = 0;
         return hub.QvHub_GetLocation(h1, &port, &parent);
       },
       kHubOk, kHubNoAnswer},
      {"QvHub_TpcPhyRead", "hub1", [&] { return hub.QvHub_TpcPhyRead(h1, 0, 0, 0, buf, 4); }, kHubOk, kHubNoAnswer},
      {"QvHub_TpcPhyWrite", "hub1", [&] { return hub.QvHub_TpcPhyWrite(h1, 0, 0, 0, buf, 4); }, kHubOk, kHubNoAnswer},
      {"QvHub_PhyRead", "hub1", [&] { return hub.QvHub_PhyRead(h1, 0, 0, 0, buf, 4); }, kHubOk, kHubNoAnswer},
      {"QvHub_TPCSortingEnable", "hub1", [&] { return hub.QvHub_TPCSortingEnable(h1); }, kHubOk, kHubNoAnswer},
      {"QvHub_TPCConnection", "hub1", [&] { return hub.QvHub_TPCConnection(h1, buf); }, kHubOk, kHubNoAnswer},
      {"QvHub_VDMGetICStatus", "hub1", [&] { return hub.QvHub_VDMGetICStatus(h1, buf, 20); }, kHubOk, kHubNoAnswer},
      {"QvHub_CtlPipeNoDataOut", "hub1", [&] { return hub.QvHub_CtlPipeNoDataOut(h1, setupArm); }, kHubOk,
       kHubNoAnswer},
      {"QvHub_CtlPipeOut", "hub1",
       [&] {
         // The data request needs this arming request before it. It runs inside the timed call but
         // adds no time, because the fault is aimed at QvHub_CtlPipeOut alone.
         EXPECT_EQ(hub.QvHub_CtlPipeNoDataOut(h1, setupArm), 0);
         return hub.QvHub_CtlPipeOut(h1, setupData, buf);
       },
       kHubOk, kHubNoAnswer},
      {"QvHub_CtlPipeIn", "hub1", [&] { return hub.QvHub_CtlPipeIn(h1, setupStatus, buf); }, kHubOk, kHubNoAnswer},
      {"QvHub_SmbusVdCmdEnable2", "hub1", [&] { return hub.QvHub_SmbusVdCmdEnable2(h1, 3, kPdSlave); }, kHubOk,
       kHubNoAnswer},
      {"QvHub_SmbusReadMemory", "hub1", [&] { return hub.QvHub_SmbusReadMemory(h1, 0, buf, 4, kPdSlave); }, kHubOk,
       kHubNoAnswer},
      {"QvHub_SmbusWriteMemory", "hub1", [&] { return hub.QvHub_SmbusWriteMemory(h1, 0, buf, 4, kPdSlave); }, kHubOk,
       kHubNoAnswer},
      {"QvHub_SmbusReadPhy", "hub1", [&] { return hub.QvHub_SmbusReadPhy(h1, 0, buf, 4, kPdSlave); }, kHubOk,
       kHubNoAnswer},
      {"QvHub_SmbusWritePhy", "hub1", [&] { return hub.QvHub_SmbusWritePhy(h1, 0, buf, 4, kPdSlave); }, kHubOk,
       kHubNoAnswer},
      {"QvHub_SmbusReadEfuse", "hub1", [&] { return hub.QvHub_SmbusReadEfuse(h1, 0, buf, 4, kPdSlave); }, kHubOk,
       kHubNoAnswer},
      {"QvHub_SmbusWriteEfuse", "hub1", [&] { return hub.QvHub_SmbusWriteEfuse(h1, 0, buf, 4, kPdSlave); }, kHubOk,
       kHubNoAnswer},
      {"QvHub_SmbusReadFlash2", "hub1", [&] { return hub.QvHub_SmbusReadFlash2(h1, 0, buf, 16, kPdSlave); }, kHubOk,
       kHubNoAnswer},
      {"QvHub_SmbusWriteFlash2", "hub1", [&] { return hub.QvHub_SmbusWriteFlash2(h1, 0, buf, 16, kPdSlave); }, kHubOk,
       kHubNoAnswer},
      {"QvHub_SmbusEraseFlash2", "hub1", [&] { return hub.QvHub_SmbusEraseFlash2(h1, 0, 5000, kPdSlave); }, kHubOk,
       kHubNoAnswer},
      {"QvHub_SmbusGetICStatus2", "hub1", [&] { return hub.QvHub_SmbusGetICStatus2(h1, buf, 20, kPdSlave); }, kHubOk,
       kHubNoAnswer},
      {"QvHub_SmbusReset2Flash2", "hub1", [&] { return hub.QvHub_SmbusReset2Flash2(h1, kPdSlave); }, kHubOk,
       kHubNoAnswer},
      {"QvHub_SmbusCheckCodeCRCValid", "hub1",
       [&] { return hub.QvHub_SmbusCheckCodeCRCValid(h1, 1, 0, 0x8000, kPdSlave, buf); }, kHubOk, kHubNoAnswer},
      {"QvHub_CheckI2CMaster", "hub1", [&] { return hub.QvHub_CheckI2CMaster(h1, 1); }, kHubOk, kHubNoAnswer},
      // The reader library.
      {"QVOpenUsbDisk", "stick",
       [&] {
         int i = 0;
         const DWORD h = disk.QVOpenUsbDisk(&i);
         if (h != 0) disk.QVClose(h);
         return opened(h);
       },
       1, 0},
      {"QVOpenZelUsbStor", "stick",
       [&] {
         int i = 0;
         const DWORD h = disk.QVOpenZelUsbStor(&i);
         if (h != 0) disk.QVClose(h);
         return opened(h);
       },
       1, 0},
      {"QVClose", "stick", [&] { return disk.QVClose(d); }, 1, 0},
      {"QVPpStatus", "stick", [&] { return disk.QVPpStatus(d, buf, 32); }, 1, 0},
      {"QVGetUsbLocation", "stick",
       [&] {
         int port = 0;
         int index = 0;
         return disk.QVGetUsbLocation(d, &port, &index);
       },
       1, 0},
      {"QVGetLocation", "stick",
       [&] {
         int port = 0;
         int index = 0;
         return disk.QVGetLocation(d, &port, &index);
       },
       1, 0},
      {"QVGetHandleInst", "stick", [&] { return opened(disk.QVGetHandleInst(d)); }, 1, 0},
      {"QVPpWrite10", "stick", [&] { return disk.QVPpWrite10(d, 8, 1, buf, 512); }, 1, 0},
      {"QVPpRead10", "stick", [&] { return disk.QVPpRead10(d, 8, 1, buf, 512); }, 1, 0},
      // The billboard library.
      {"QvDummy_Open", "bb1",
       [&] {
         // The billboard is already open from Fresh, so this is a repeated open, and it is
         // expected to succeed as well.
         int i = 0;
         return static_cast<long long>(dummy.QvDummy_Open(&i));
       },
       1, 0},
      {"QvDummy_Close", "bb1", [&] { dummy.QvDummy_Close(); return 0LL; }, 0, 0},
      {"QvDummy_VdCmdEnable", "bb1", [&] { return dummy.QvDummy_VdCmdEnable(1); }, 1, 0},
      {"QvDummy_GetICStatus", "bb1", [&] { return dummy.QvDummy_GetICStatus(buf, 20); }, 1, 0},
      {"QvDummy_ReadMem", "bb1", [&] { return dummy.QvDummy_ReadMem(0, buf, 4); }, 1, 0},
      {"QvDummy_WriteMem", "bb1", [&] { return dummy.QvDummy_WriteMem(0, buf, 4); }, 1, 0},
      {"QvDummy_ReadPhy", "bb1", [&] { return dummy.QvDummy_ReadPhy(0, buf, 4); }, 1, 0},
  };
  // Pairs a fault with the time it should cost. For late that is the fault's own value; for never
  // the value plays no part and the wait is the transfer timeout.
  struct Mode {
    FaultMode mode;
    int value;
    std::uint64_t took;
  };
  for (const EntryRow& row : rows) {
    for (const Mode& m : {Mode{FaultMode::kLate, kLateMs, kLateMs},
                          Mode{FaultMode::kNever, 0, kivbench::ops::kTransferTimeoutMs}}) {
      SCOPED_TRACE(std::string(row.op) + (m.mode == FaultMode::kLate ? " late" : " never"));
      // Needed for each pair, not just each row: some calls close a handle, reset a chip or change
      // flash and efuse, and the next one must not start from that state.
      ASSERT_NO_FATAL_FAILURE(Fresh());
      // The index -1 stands for no one element, which suits the switch call because it concerns
      // all hubs at once.
      const int element = std::string(row.target) == "*" ? -1 : Element(row.target);
      ASSERT_TRUE(Inject({.element = element, .op = row.op, .mode = m.mode, .value = m.value, .count = 1}));
      long long result = -1;
      // For the two void close rows both expected results are 0, so the elapsed time is the only
      // thing that shows the fault was hit.
      EXPECT_EQ(Took(row.call, &result), m.took);
      EXPECT_EQ(result, m.mode == FaultMode::kLate ? row.answered : row.noAnswer);
    }
  }
}

TEST_F(FaultModes, NeverOnAReadLeavesTheBufferAndLateDeliversTheData) {
  // A marker different from the 0x20 that the device delivers, so an untouched buffer can be told
  // from a filled one.
  BYTE address = 0xEE;
  ASSERT_TRUE(Inject({.element = Element("hub1"), .op = "QvHub_ReadMem", .mode = FaultMode::kNever, .count = 1}));
  EXPECT_EQ(hub.QvHub_ReadMem(h1, 0xE052, &address, 1), kivbench::kErrGeneric);
  EXPECT_EQ(address, 0xEE);
  // The earlier fault was used up by its single hit, so this one acts alone. The 10 ms delay
  // changes when the data comes, not what it is.
  ASSERT_TRUE(Inject({.element = Element("hub1"), .op = "QvHub_ReadMem", .mode = FaultMode::kLate, .value = 10,
                      .count = 1}));
  EXPECT_EQ(hub.QvHub_ReadMem(h1, 0xE052, &address, 1), 0);
  EXPECT_EQ(address, 0x20);  // the first chip's default address
}

// ---- the bench lock during a wait ------------------------------------------

// What a second thread saw while a late call waited.
struct Probe {
  kiv::test::HubLibrary* hub = nullptr;
  DWORD h = 0;
  // Stays -1 if the second thread never got as far as its call; 0 is the hub library's success.
  int result = -1;
  int code = 0;
  // The length passed to the observer, which shows that the late call really reached its wait.
  std::uint32_t waitMs = 0;
};
// Global because the observer and the thread it starts are lambdas without captures and have no
// other way to reach the test's data.
Probe g_probe;

// A bench file, so that a lock still held would make the second thread's call
// give up after a short bound instead of hanging the test.
TEST(FaultWaits, OtherThreadsUseTheBenchWhileACallWaits) {
  // Declared first so that it is destroyed last, after the libraries that work on the bench stored
  // in it.
  kiv::test::TempDir dir;
  std::string error;
  // Init writes the preset into the directory as a bench, and UseDirectory then makes that bench
  // the current one, so the order matters.
  ASSERT_TRUE(Bench::Init(kFaultModesPreset, dir.path(), &error)) << error;
  ASSERT_TRUE(Bench::UseDirectory(dir.path(), &error)) << error;
  Bench::SetReporter([](const std::string&) {});
  Bench::SetLockWait(std::chrono::milliseconds(200));
  kiv::clock::UseVirtual();
  // This test does not use the fixture, since it needs a bench in a directory. It therefore loads,
  // opens, closes and restores everything itself.
  kiv::test::HubLibrary hub{KIV_BIN_DIR + "/QkHubLib.dll"};
  kiv::test::DummyLibrary dummy{KIV_BIN_DIR + "/QvDummy.dll"};
  kiv::test::DiskLibrary disk{KIV_BIN_DIR + "/QvCRLib.dll"};
  int i = 0;
  const DWORD h = hub.QvHub_Open(&i);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(hub.QvHub_VdCmdEnable(h, 1), 0);
  const DWORD d = disk.QVOpenUsbDisk(&i);
  ASSERT_NE(d, 0u);
  ASSERT_EQ(dummy.QvDummy_Open(&i), 1);
  // Building a new Probe also puts the other fields back to their defaults.
  g_probe = Probe{.hub = &hub, .h = h};
  // Runs in the middle of the late call, at its wait. The join makes the second thread finish
  // before the late call goes on, so its result proves that the bench was free during the wait and
  // not merely afterwards.
  kivbench::ops::SetWaitObserver([](std::uint32_t ms) {
    g_probe.waitMs = ms;
    // No row aims its fault at QvHub_Speed, so this call does not wait itself and cannot start the
    // observer again.
    std::thread other([] { g_probe.result = g_probe.hub->QvHub_Speed(g_probe.h, &g_probe.code); });
    other.join();
  });

  // One call of each library.
  struct Row {
    const char* op;
    const char* target;
    // Returns 1 for success in each row. The hub library reports success as 0, so its row converts
    // the result to match the other two.
    std::function<int()> call;
  };
  BYTE buf[32] = {};
  const Row rows[] = {
      {"QvHub_ReadMem", "hub1", [&] { return hub.QvHub_ReadMem(h, 0xE052, buf, 1) == 0 ? 1 : 0; }},
      {"QVPpStatus", "stick", [&] { return disk.QVPpStatus(d, buf, 32); }},
      {"QvDummy_ReadMem", "bb1", [&] { return dummy.QvDummy_ReadMem(0, buf, 4); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.op);
    // Cleared for each row, so that an answer left from the row before cannot pass for a new one.
    g_probe.result = -1;
    g_probe.waitMs = 0;
    ASSERT_TRUE(Inject({.element = Element(row.target), .op = row.op, .mode = FaultMode::kLate, .value = 50,
                        .count = 1}));
    EXPECT_EQ(row.call(), 1);
    EXPECT_EQ(g_probe.waitMs, 50u);
    EXPECT_EQ(g_probe.result, 0);  // answered at once, not after the lock bound
    EXPECT_EQ(g_probe.code, 2);
  }

  // Removed before the closes and before the local hub library goes away, because the observer
  // calls through g_probe, which points to it.
  kivbench::ops::SetWaitObserver(nullptr);
  dummy.QvDummy_Close();
  disk.QVClose(d);
  hub.QvHub_Close(h);
  // The lock bound, the reporter and the clock outlive this test, so each is set back for the
  // tests after it.
  Bench::SetLockWait(Bench::kLockWait);
  Bench::SetReporter(nullptr);
  kiv::clock::UseReal();
  ASSERT_TRUE(Bench::UseMemory(kFaultModesPreset, &error)) << error;  // before the directory goes
}

// ---- value faults on writes ------------------------------------------------

struct WriteRow {
  const char* op;
  const char* target;
  int len;
  // Writes the given bytes; the read beside it must use the same address and length, or the
  // comparison would look at bytes the fault never touched.
  std::function<long long(BYTE*)> write;
  std::function<long long(BYTE*)> read;
  // The success value of both calls: 0 for the hub library, 1 for the reader and the billboard.
  long long ok;
};

// For each writing entry point, sends a known pattern under a value fault and then reads the place
// back without a fault. The write must report success and leave the caller's bytes alone, while
// the device holds the fault's value.
TEST_F(FaultModes, AValueFaultOnAWriteCorruptsWhatTheDeviceStores) {
  // Byte 5 here is 8, the same as the length in byte 6 of the data request below. In the entry
  // point test both are 1, so keep the two in step when changing the size.
  BYTE arm[8] = {0x40, 0xF6, 2, kPdSlave, 0, 8, 0, 0};
  BYTE data[8] = {0x40, 0xC6, 1, 0, 0, 0, 8, 0};
  BYTE buffer[8] = {0xC0, 0xD6, 1, 0, 0, 0, 8, 0};  // the written bytes follow the register byte
  const WriteRow rows[] = {
      {"QvHub_WriteMem", "hub1", 8, [&](BYTE* b) { return hub.QvHub_WriteMem(h1, 0x0100, b, 8); },
       [&](BYTE* b) { return hub.QvHub_ReadMem(h1, 0x0100, b, 8); }, kHubOk},
      {"QvHub_WriteEfuse", "hub1", 8, [&](BYTE* b) { return hub.QvHub_WriteEfuse(h1, 0, b, 8); },
       [&](BYTE* b) { return hub.QvHub_ReadEfuse(h1, 0, b, 8); }, kHubOk},
      {"QvHub_TpcPhyWrite", "hub1", 8, [&](BYTE* b) { return hub.QvHub_TpcPhyWrite(h1, 0, 0, 0x10, b, 8); },
       [&](BYTE* b) { return hub.QvHub_TpcPhyRead(h1, 0, 0, 0x10, b, 8); }, kHubOk},
      {"QvHub_WriteFlash2", "rom", 8, [&](BYTE* b) { return hub.QvHub_WriteFlash2(hr, 0, b, 8); },
       [&](BYTE* b) { return hub.QvHub_ReadFlash2(hr, 0, b, 8); }, kHubOk},
      {"QvHub_CtlPipeOut", "hub1", 8,
       [&](BYTE* b) {
         EXPECT_EQ(hub.QvHub_CtlPipeNoDataOut(h1, arm), 0);
         return hub.QvHub_CtlPipeOut(h1, data, b);
       },
       [&](BYTE* b) { return hub.QvHub_CtlPipeIn(h1, buffer, b); }, kHubOk},
      {"QvHub_SmbusWriteMemory", "hub1", 8,
       [&](BYTE* b) { return hub.QvHub_SmbusWriteMemory(h1, 0x40, b, 8, kPdSlave); },
       [&](BYTE* b) { return hub.QvHub_SmbusReadMemory(h1, 0x40, b, 8, kPdSlave); }, kHubOk},
      {"QvHub_SmbusWritePhy", "hub1", 8, [&](BYTE* b) { return hub.QvHub_SmbusWritePhy(h1, 0x10, b, 8, kPdSlave); },
       [&](BYTE* b) { return hub.QvHub_SmbusReadPhy(h1, 0x10, b, 8, kPdSlave); }, kHubOk},
      {"QvHub_SmbusWriteEfuse", "hub1", 8, [&](BYTE* b) { return hub.QvHub_SmbusWriteEfuse(h1, 0, b, 8, kPdSlave); },
       [&](BYTE* b) { return hub.QvHub_SmbusReadEfuse(h1, 0, b, 8, kPdSlave); }, kHubOk},
      {"QvHub_SmbusWriteFlash2", "hub1", 8,
       [&](BYTE* b) { return hub.QvHub_SmbusWriteFlash2(h1, 0x30000, b, 8, kPdSlave); },
       [&](BYTE* b) { return hub.QvHub_SmbusReadFlash2(h1, 0x30000, b, 8, kPdSlave); }, kHubOk},
      {"QVPpWrite10", "stick", 512, [&](BYTE* b) { return disk.QVPpWrite10(d, 16, 1, b, 512); },
       [&](BYTE* b) { return disk.QVPpRead10(d, 16, 1, b, 512); }, 1},
      {"QvDummy_WriteMem", "bb1", 8, [&](BYTE* b) { return dummy.QvDummy_WriteMem(0x40, b, 8); },
       [&](BYTE* b) { return dummy.QvDummy_ReadMem(0x40, b, 8); }, 1},
  };
  // Differs from the 0x30 to 0x37 sent by the 8-byte rows and from the zeros that the read buffer
  // starts with, so a full match can only come from the fault.
  constexpr BYTE kStuck = 0xA5;
  for (const WriteRow& row : rows) {
    SCOPED_TRACE(row.op);
    ASSERT_NO_FATAL_FAILURE(Fresh());
    std::vector<BYTE> out(static_cast<std::size_t>(row.len));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<BYTE>(0x30 + i);
    // Copied before the call to show that the corruption is applied on the way to the device and
    // not in the buffer the caller passed.
    const std::vector<BYTE> sent = out;
    // No address range is given, so the value is expected in all bytes of the transfer. The single
    // hit is spent on the write, which leaves the read below free of faults.
    ASSERT_TRUE(Inject({.element = Element(row.target), .op = row.op, .mode = FaultMode::kValue,
                        .value = kStuck, .count = 1}));
    EXPECT_EQ(row.write(out.data()), row.ok);  // the call does not tell
    EXPECT_EQ(out, sent);                      // nor does the caller's buffer
    std::vector<BYTE> back(out.size(), 0);
    ASSERT_EQ(row.read(back.data()), row.ok);
    EXPECT_EQ(back, std::vector<BYTE>(out.size(), kStuck));
  }
}

// ---- QvHub_Close and QvHub_SwitchAllHubSS ----------------------------------

TEST_F(FaultModes, AFailedSwitchLeavesTheSuperSpeedSwitchAsItWas) {
  auto switchState = [] {
    Session s(Bench::Get());
    return static_cast<int>(s.H().ssAll);
  };
  // A drop normally unplugs the element it is aimed at, but this call concerns none, so both modes
  // must come to the same: the switch does not move.
  for (FaultMode mode : {FaultMode::kFail, FaultMode::kDrop}) {
    ASSERT_NO_FATAL_FAILURE(Fresh());
    ASSERT_TRUE(Inject({.op = "QvHub_SwitchAllHubSS", .mode = mode, .count = 1}));
    hub.QvHub_SwitchAllHubSS(1);
    EXPECT_EQ(switchState(), 0);
    // The same call again, with the fault used up. Reaching 1 now shows that the 0 before it was
    // the fault's doing.
    hub.QvHub_SwitchAllHubSS(1);
    EXPECT_EQ(switchState(), 1);
  }
}

TEST_F(FaultModes, AFailedCloseLeavesTheHandleOpenInStrictHandleMode) {
  ASSERT_NO_FATAL_FAILURE(Fresh(WithBenchKeys("strict_handles = true")));
  // Leaves hub1 as the only open hub handle, so the list of open handles can be compared as a
  // whole, down to empty at the end. The disk stays open throughout and does not appear in that
  // list.
  hub.QvHub_Close(hr);
  hr = 0;
  const std::string openBefore = kivbench::HandleTracker::Leaks();
  ASSERT_NE(openBefore.find(kiv::StrFormat("handle 0x%x open 1", h1)), std::string::npos) << openBefore;
  ASSERT_TRUE(Inject({.element = Element("hub1"), .op = "QvHub_Close", .mode = FaultMode::kFail, .count = 1}));
  hub.QvHub_Close(h1);
  EXPECT_TRUE(kivbench::HandleTracker::IsOpenHere(h1));
  int code = 0;
  EXPECT_EQ(hub.QvHub_Speed(h1, &code), 0);  // still usable
  // Equal text means that the failed close neither removed the entry nor changed its open count.
  EXPECT_EQ(kivbench::HandleTracker::Leaks(), openBefore);

  // A close without an answer still lets the handle go, after the timeout.
  ASSERT_TRUE(Inject({.element = Element("hub1"), .op = "QvHub_Close", .mode = FaultMode::kNever, .count = 1}));
  const std::uint64_t before = kiv::TickCount64();
  hub.QvHub_Close(h1);
  EXPECT_EQ(kiv::TickCount64() - before, kivbench::ops::kTransferTimeoutMs);
  EXPECT_FALSE(kivbench::HandleTracker::IsOpenHere(h1));
  // Already let go, so CloseAll must skip it.
  h1 = 0;
  EXPECT_EQ(kivbench::HandleTracker::Leaks(), "");
}

// ---- the card reader -------------------------------------------------------

TEST_F(FaultModes, ReaderFaultsEachReachOneStepOfASectorTest) {
  std::vector<BYTE> pattern(512);
  // The factor 7 is odd, so the byte runs through all 256 values before it repeats: 3, 10, 17 and
  // so on, wrapping from 255 at index 36 to 6 at index 37. Shifted or constant data would not
  // compare equal.
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<BYTE>(i * 7 + 3);
  std::vector<BYTE> in(512, 0);
  const int stick = Element("stick");

  // A failing read, and a read that corrupts what it returns only.
  ASSERT_EQ(disk.QVPpWrite10(d, 40, 1, pattern.data(), 512), 1);
  ASSERT_TRUE(Inject({.element = stick, .op = "QVPpRead10", .mode = FaultMode::kFail, .count = 1}));
  EXPECT_EQ(disk.QVPpRead10(d, 40, 1, in.data(), 512), 0);
  // With the value -1 the bytes are expected to come back inverted, not set to a constant: the
  // first pattern byte, 3, is read as 0xFC.
  ASSERT_TRUE(Inject({.element = stick, .op = "QVPpRead10", .mode = FaultMode::kValue, .value = -1, .count = 1}));
  ASSERT_EQ(disk.QVPpRead10(d, 40, 1, in.data(), 512), 1);
  EXPECT_EQ(in[0], BYTE(~pattern[0]));
  // A clean read straight after shows that the sector itself was never changed.
  ASSERT_EQ(disk.QVPpRead10(d, 40, 1, in.data(), 512), 1);
  EXPECT_EQ(in, pattern);

  // A failing write stores nothing; the restore (the second write) fails
  // while the first passes.
  std::vector<BYTE> zeros(512, 0);
  ASSERT_TRUE(Inject({.element = stick, .op = "QVPpWrite10", .mode = FaultMode::kFail, .count = 1}));
  EXPECT_EQ(disk.QVPpWrite10(d, 40, 1, zeros.data(), 512), 0);
  ASSERT_EQ(disk.QVPpRead10(d, 40, 1, in.data(), 512), 1);
  EXPECT_EQ(in, pattern);
  // The skip of 1 lets the first matching call pass and hits the second. The zeros are therefore
  // stored, the pattern that should replace them is refused, and the sector reads back as zeros.
  ASSERT_TRUE(Inject({.element = stick, .op = "QVPpWrite10", .mode = FaultMode::kFail, .skip = 1, .count = 1}));
  EXPECT_EQ(disk.QVPpWrite10(d, 40, 1, zeros.data(), 512), 1);
  EXPECT_EQ(disk.QVPpWrite10(d, 40, 1, pattern.data(), 512), 0);
  ASSERT_EQ(disk.QVPpRead10(d, 40, 1, in.data(), 512), 1);
  EXPECT_EQ(in, zeros);

  // The status fails, or shows another speed: addr selects the byte.
  std::array<BYTE, 32> clean{};
  // A reading without faults, kept as the reference for the two value faults below.
  ASSERT_EQ(disk.QVPpStatus(d, clean.data(), 32), 1);
  ASSERT_EQ(clean[kivbench::disk::kSpeedByte], 2);  // high speed
  ASSERT_TRUE(Inject({.element = stick, .op = "QVPpStatus", .mode = FaultMode::kFail, .count = 1}));
  std::array<BYTE, 32> st{};
  EXPECT_EQ(disk.QVPpStatus(d, st.data(), 32), 0);
  // Equal low and high addresses limit the fault to one byte. Comparing with the reference,
  // changed only at that index, proves that the other 31 bytes are left alone.
  ASSERT_TRUE(Inject({.element = stick, .op = "QVPpStatus", .mode = FaultMode::kValue, .value = 3,
                      .addrLo = kivbench::disk::kSpeedByte, .addrHi = kivbench::disk::kSpeedByte, .count = 1}));
  ASSERT_EQ(disk.QVPpStatus(d, st.data(), 32), 1);
  std::array<BYTE, 32> expected = clean;
  expected[kivbench::disk::kSpeedByte] = 3;
  EXPECT_EQ(st, expected);
  // The status block has indexes 0 to 31, so a range of 40 to 50 overlaps nothing in it.
  ASSERT_TRUE(Inject({.element = stick, .op = "QVPpStatus", .mode = FaultMode::kValue, .value = 0, .addrLo = 40,
                      .addrHi = 50, .count = 1}));
  ASSERT_EQ(disk.QVPpStatus(d, st.data(), 32), 1);  // past the block: no hit
  EXPECT_EQ(st, clean);

  // No location, no instance.
  ASSERT_TRUE(Inject({.element = stick, .op = "QVGetUsbLocation", .mode = FaultMode::kValue, .value = 0,
                      .count = 1}));
  int port = -1;
  int hubIndex = -1;
  // The call still reports success; only the port of 0 tells that there is no location. The next
  // call gives 3, the disk's port in the preset.
  ASSERT_EQ(disk.QVGetUsbLocation(d, &port, &hubIndex), 1);
  EXPECT_EQ(port, 0);
  ASSERT_EQ(disk.QVGetUsbLocation(d, &port, &hubIndex), 1);
  EXPECT_EQ(port, 3);
  ASSERT_TRUE(Inject({.element = stick, .op = "QVGetHandleInst", .mode = FaultMode::kFail, .count = 1}));
  EXPECT_EQ(disk.QVGetHandleInst(d), 0u);
  EXPECT_NE(disk.QVGetHandleInst(d), 0u);

  // A close that fails leaves the handle open.
  ASSERT_TRUE(Inject({.element = stick, .op = "QVClose", .mode = FaultMode::kFail, .count = 1}));
  EXPECT_EQ(disk.QVClose(d), 0);
  // The instance lookup serves as the test for an open handle: not 0 after the failed close, 0
  // after the one that works.
  EXPECT_NE(disk.QVGetHandleInst(d), 0u);
  EXPECT_EQ(disk.QVClose(d), 1);
  EXPECT_EQ(disk.QVGetHandleInst(d), 0u);
  d = 0;
}

// ---- strict vendor mode ----------------------------------------------------

// The chip's rule: a flash write needs vendor mode 3; an erase needs vendor
// commands on, and mode 3 only while flash code runs. The PD controller's
// erase follows the same rule.
TEST_F(FaultModes, StrictVendorModelsTheChipsFlashRules) {
  struct Row {
    const char* what;
    bool strict;
    const char* chip;  // "hub1" flash code, "rom" ROM code
    // Set on the chip, or on the PD controller when pd is true. The other of the two keeps mode 1
    // from Fresh.
    WORD mode;
    bool write;  // else erase
    bool pd;     // the PD controller behind the chip, over SMBus
    int result;
  };
  // The lenient row repeats the flash code erase with vendor commands on, and only the bench
  // setting differs. The same call gives kErrVendor when strict and kOk when not.
  const Row rows[] = {
      {"ROM code erase, vendor on", true, "rom", 1, false, false, kivbench::kOk},
      {"ROM code erase, mode 3", true, "rom", 3, false, false, kivbench::kOk},
      {"ROM code erase, vendor off", true, "rom", 0, false, false, kivbench::kErrVendor},
      {"ROM code write, vendor on", true, "rom", 1, true, false, kivbench::kErrVendor},
      {"ROM code write, mode 3", true, "rom", 3, true, false, kivbench::kOk},
      {"flash code erase, vendor on", true, "hub1", 1, false, false, kivbench::kErrVendor},
      {"flash code erase, mode 3", true, "hub1", 3, false, false, kivbench::kOk},
      {"flash code erase, vendor on, lenient bench", false, "hub1", 1, false, false, kivbench::kOk},
      {"PD ROM code erase, vendor on", true, "rom", 1, false, true, kivbench::kOk},
      {"PD ROM code write, vendor on", true, "rom", 1, true, true, kivbench::kErrVendor},
      {"PD flash code erase, vendor on", true, "hub1", 1, false, true, kivbench::kErrVendor},
      {"PD flash code erase, mode 3", true, "hub1", 3, false, true, kivbench::kOk},
      {"PD flash code write, mode 3", true, "hub1", 3, true, true, kivbench::kOk},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A new bench for each row, because both the strict setting and the vendor mode must not carry
    // over. Fresh leaves vendor mode 1 on, which the row then replaces.
    ASSERT_NO_FATAL_FAILURE(Fresh(r.strict ? WithBenchKeys("strict_vendor = true") : std::string(kFaultModesPreset)));
    const DWORD h = std::string(r.chip) == "rom" ? hr : h1;
    BYTE page[16] = {};
    int result = -1;
    if (r.pd) {
      // Only the controller's own mode changes here. In the mode 3 rows the chip in front of it is
      // still in mode 1, so a kOk shows that the controller's rule looks at its own mode.
      ASSERT_EQ(hub.QvHub_SmbusVdCmdEnable2(h, r.mode, kPdSlave), 0);
      result = r.write ? hub.QvHub_SmbusWriteFlash2(h, 0, page, 16, kPdSlave)
                       : hub.QvHub_SmbusEraseFlash2(h, 0, 5000, kPdSlave);
    } else {
      ASSERT_EQ(hub.QvHub_VdCmdEnable(h, r.mode), 0);
      // Writes send 16 zero bytes and erases cover 5000 bytes from address 0, the same as in the
      // PD branch, so the rows differ only in what the table lists.
      result = r.write ? hub.QvHub_WriteFlash2(h, 0, page, 16) : hub.QvHub_EraseFlash2(h, 0, 5000);
    }
    EXPECT_EQ(result, r.result);
  }
}

}  // namespace
