// The TPC sorting entry points of the hub library on the ft3 preset: a
// full-speed maker hub with its port controller, through the library as the
// program loads it, on an in-memory bench and the virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "maker_libs.h"
#include "model/bench.h"
#include "platform/clock.h"
#include "support/build_paths.h"

namespace {

using kivbench::Bench;
using kivbench::CallLog;
using kivbench::CallRecord;
using kivbench::FaultMode;
using kivbench::Session;

constexpr int kSortingMem = 0xA820;

// Every test starts with sorting untouched on a bench built from the preset, and with h open on
// the hub at index 0 with vendor commands on. A zero h means nothing is open, so a test that
// closes the handle itself must zero it, or TearDown closes it a second time.
class Ft3BenchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kiv::clock::UseVirtual();
    ASSERT_TRUE(hub.Loaded()) << hub.Error();
    std::string error;
    ASSERT_TRUE(Bench::UseMemory(KIV_PRESET_DIR + "/ft3.toml", &error)) << error;
    int index = 0;
    h = hub.QvHub_Open(&index);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(hub.QvHub_VdCmdEnable(h, 1), 0);
  }
  void TearDown() override {
    if (h != 0) hub.QvHub_Close(h);
    CallLog::Enable(false);
    kiv::clock::UseReal();
  }

  int Connection() {
    // Preset to a value that is neither 0 nor 1, so a call that succeeds without writing the state
    // fails the comparison in the test.
    BYTE state = 0xEE;
    EXPECT_EQ(hub.QvHub_TPCConnection(h, &state), 0);
    return state;
  }

  // With count -1 the fault outlasts one call: the value test below polls five times under a
  // single fault.
  static bool Fault(const char* op, FaultMode mode, int value = 0) {
    Session s(Bench::Get());
    std::string error;
    return s.AddFault({.element = s.FindElement("dut"), .op = op, .mode = mode, .value = value, .count = -1},
                      &error);
  }

  kiv::test::HubLibrary hub{KIV_BIN_DIR + "/QkHubLib.dll"};
  DWORD h = 0;
};

TEST_F(Ft3BenchTest, PresetIsOneFullSpeedHubWithTheExpectedFirmwareVersion) {
  // SetUp holds index 0, so index 1 asks for a second hub, and a zero handle means there is none.
  int next = 1;
  EXPECT_EQ(hub.QvHub_Open(&next), 0u) << "no SuperSpeed half or second hub";
  int code = -1;
  ASSERT_EQ(hub.QvHub_Speed(h, &code), 0);
  EXPECT_EQ(code, 1);
  BYTE st[32] = {};
  ASSERT_EQ(hub.QvHub_Status(h, st, 32), 0);
  EXPECT_EQ(st[10], 0x77);
  EXPECT_EQ(st[11], 0x77);
}

// The connection comes only while sorting runs, after the preset's one
// query that still sees 0; sorting off drops it and a new enable starts over.
TEST_F(Ft3BenchTest, ConnectionFollowsSortingAfterTheConfiguredPolls) {
  // Two queries are needed here, because the first one after an enable reads 0 as well.
  EXPECT_EQ(Connection(), 0);
  EXPECT_EQ(Connection(), 0) << "no sorting, no connection";
  ASSERT_EQ(hub.QvHub_TPCSortingEnable(h), 0);
  EXPECT_EQ(Connection(), 0);
  EXPECT_EQ(Connection(), 1);
  EXPECT_EQ(Connection(), 1);
  ASSERT_EQ(hub.QvHub_TPCSortingDisable(h), 0);
  EXPECT_EQ(Connection(), 0);
  ASSERT_EQ(hub.QvHub_TPCSortingEnable(h), 0);
  // A 0 here shows that the wait started over; a count carried on from the first enable would give
  // 1 at once.
  EXPECT_EQ(Connection(), 0);
  EXPECT_EQ(Connection(), 1);
}

TEST_F(Ft3BenchTest, IcStatusCarriesTheControllersVendorIdAndSortingWritesAreLogged) {
  BYTE st[32];
  // The fill makes st[20], the first byte past the 20 asked for, show an overrun.
  std::fill(std::begin(st), std::end(st), 0xEE);
  ASSERT_EQ(hub.QvHub_VDMGetICStatus(h, st, 20), 0);
  EXPECT_EQ(st[9], 0x7D);
  EXPECT_EQ(st[10], 0x2F);
  EXPECT_EQ(st[20], 0xEE) << "only the asked bytes are written";

  CallLog::Enable(true);
  // Empties the log, so that the two writes below are the only ones counted.
  CallLog::Take();
  for (BYTE v : {BYTE{0x3F}, BYTE{0x3A}}) {
    BYTE b = v;
    ASSERT_EQ(hub.QvHub_WriteMem(h, kSortingMem, &b, 1), 0);
  }
  std::vector<std::string> writes;
  for (const CallRecord& c : CallLog::Take())
    if (c.entry == "QvHub_WriteMem") writes.push_back(c.args);
  // Must stop the test on a mismatch, since the lines below index both entries.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_NE(writes[0].find("addr=0xa820 len=1 data=0x3f"), std::string::npos) << writes[0];
  EXPECT_NE(writes[1].find("data=0x3a"), std::string::npos) << writes[1];
  BYTE back = 0;
  ASSERT_EQ(hub.QvHub_ReadMem(h, kSortingMem, &back, 1), 0);
  EXPECT_EQ(back, 0x3A);
}

TEST_F(Ft3BenchTest, EachSortingEntryPointTakesAFault) {
  struct Row {
    const char* op;
  } rows[] = {{"QvHub_TPCSortingEnable"}, {"QvHub_TPCSortingDisable"}, {"QvHub_TPCConnection"},
              {"QvHub_VDMGetICStatus"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.op);
    // Only the first row finds a handle here, the one from the fixture's own SetUp; later rows
    // start with h at 0.
    if (h != 0) hub.QvHub_Close(h);
    SetUp();
    ASSERT_TRUE(Fault(row.op, FaultMode::kFail));
    BYTE buf[32] = {};
    const std::string op = row.op;
    // Starts as success, so an op that matches no branch below fails the check.
    int r = 0;
    if (op == "QvHub_TPCSortingEnable") r = hub.QvHub_TPCSortingEnable(h);
    if (op == "QvHub_TPCSortingDisable") r = hub.QvHub_TPCSortingDisable(h);
    if (op == "QvHub_TPCConnection") r = hub.QvHub_TPCConnection(h, buf);
    if (op == "QvHub_VDMGetICStatus") r = hub.QvHub_VDMGetICStatus(h, buf, 20);
    EXPECT_NE(r, 0);
    hub.QvHub_Close(h);
    h = 0;
  }
}

TEST_F(Ft3BenchTest, ValueFaultsGiveAConnectionThatNeverComesAndAWrongVendor) {
  ASSERT_TRUE(Fault("QvHub_TPCConnection", FaultMode::kValue, 0));
  ASSERT_TRUE(Fault("QvHub_VDMGetICStatus", FaultMode::kValue, 0x11));
  ASSERT_EQ(hub.QvHub_TPCSortingEnable(h), 0);
  // Without the fault, the second of these polls would already read 1.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Connection(), 0);
  BYTE st[32] = {};
  ASSERT_EQ(hub.QvHub_VDMGetICStatus(h, st, 20), 0);
  EXPECT_EQ(st[9], 0x11);
  EXPECT_EQ(st[10], 0x11);
}

}  // namespace
