// The Velmar hub start (0x50) of a strict bench: it takes effect when it is
// written, whether or not its done bit is read, so that the PD messages after
// it complete; one that never completes, or whose write fails, starts
// nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "maker_libs.h"
#include "model/bench.h"
#include "platform/clock.h"
#include "platform/maker_abi.h"
#include "support/build_paths.h"

namespace {

using kivbench::Bench;
using kivbench::FaultMode;
using kivbench::Session;

// Takes the command byte and reports on it: 0x51 written here reads back with bit 7 set, as 0xD1,
// once the command is done.
constexpr int kCmdStatus = 0xDF44;
// Bounds the polling in Done, so that a command that never completes gives false instead of an
// endless loop.
constexpr int kDoneReads = 20;

const char* const kHubStartPreset =
    "[bench]\nname = \"velmar\"\nstrict_patterns = true\n"
    "\n[[root_hub]]\nname = \"pc\"\nports = 8\nss_offset = 8\n"
    "\n[[chip]]\nname = \"dut\"\nparent = \"pc\"\nport = 1\npowered = false\nfamily = \"velmar\"\n";

class VelmarHubStart : public ::testing::Test {
 protected:
  void SetUp() override {
    kiv::clock::UseVirtual();
    ASSERT_TRUE(hub.Loaded()) << hub.Error();
  }
  void TearDown() override {
    if (u2 != 0) hub.QvHub_Close(u2);
    kiv::clock::UseReal();
  }
  // Runs once per row. The old handle goes before its bench is replaced, and u2 is zeroed at once,
  // so that a failed assertion further down leaves TearDown nothing to close twice.
  void NewBench() {
    if (u2 != 0) hub.QvHub_Close(u2);
    u2 = 0;
    std::string error;
    ASSERT_TRUE(Bench::UseMemory(kHubStartPreset, &error)) << error;
    {
      Session s(Bench::Get());
      s.SetPowered(s.FindElement("dut"), true);
    }
    // The hub is opened after this wait because a powered chip needs its attach latency before it
    // is on the bus.
    kiv::clock::Advance(300);
    int index = 0;
    u2 = hub.QvHub_Open(&index);
    ASSERT_NE(u2, 0u);
    ASSERT_EQ(hub.QvHub_VdCmdEnable(u2, 1), 0);
  }
  int Write(BYTE value) { return hub.QvHub_WriteMem(u2, kCmdStatus, &value, 1); }
  bool Done() {
    for (int n = 0; n < kDoneReads; ++n) {
      BYTE b = 0;
      EXPECT_EQ(hub.QvHub_ReadMem(u2, kCmdStatus, &b, 1), 0);
      if ((b & 0x80) != 0) return true;
    }
    return false;
  }
  // Equal address bounds confine the fault to one command byte, so a fault on 0x50 leaves the 0x51
  // and 0x52 writes working.
  void AddFault(FaultMode mode, int command) {
    Session s(Bench::Get());
    std::string error;
    ASSERT_TRUE(s.AddFault({.element = s.FindElement("dut"),
                            .op = "chip.command",
                            .mode = mode,
                            .addrLo = command,
                            .addrHi = command,
                            .count = -1},
                           &error))
        << error;
  }

  kiv::test::HubLibrary hub{KIV_BIN_DIR + "/QkHubLib.dll"};
  DWORD u2 = 0;
};

TEST_F(VelmarHubStart, APdMessageCompletesAfterAHubStartWhoseDoneBitNobodyRead) {
  struct Row {
    const char* what;
    bool fault;
    FaultMode mode;
    bool completes;
  };
  const Row rows[] = {
      {"a hub start not read", false, FaultMode::kFail, true},
      {"a hub start that never completes", true, FaultMode::kNever, false},
      {"a hub start whose write fails", true, FaultMode::kFail, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A fatal assertion inside a helper returns from that helper alone; this wrapper ends the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(NewBench());
    if (row.fault) {
      ASSERT_NO_FATAL_FAILURE(AddFault(row.mode, 0x50));
    }
    // The result goes unchecked because the third row makes this very write fail. Later writes
    // must succeed in each row; what differs is whether their done bit comes.
    Write(0x50);
    ASSERT_EQ(Write(0x51), 0);
    EXPECT_EQ(Done(), row.completes);
    ASSERT_EQ(Write(0x52), 0);
    EXPECT_EQ(Done(), row.completes);
  }
}

}  // namespace
