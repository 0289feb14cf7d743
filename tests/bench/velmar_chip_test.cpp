// The Velmar device under test through the hub library, loaded as the
// program loads it, on an in-memory bench: its command register, identity,
// link monitors, port power, efuse, the two PHY spaces and their faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

constexpr int kCmd = 0xDF44;
constexpr int kModel = 0xDF45;
constexpr int kRevision = 0xDFFF;
constexpr int kClear = 0xE0E9;
constexpr std::array<int, 6> kCounters = {0xE0EC, 0xE0ED, 0xE16F, 0xE26F, 0xE36F, 0xE46F};
constexpr std::array<int, 4> kPortPower = {0xDFCC, 0xDFCD, 0xDFCE, 0xDFCF};
// The two starts, 0x40 and 0x4F, then the patterns 0x41 to 0x4D. 0x4E is left out because the chip
// doesn't know it and never completes it.
constexpr std::array<BYTE, 15> kCommands = {0x40, 0x4F, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46,
                                            0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D};
constexpr int kManyReads = 20;
constexpr int kDefaultAttachMs = 300;  // the bench's default latencies
constexpr int kDefaultDetachMs = 100;

// A powered-off VelmarA on PC connector 1, as the fixture board would hold it.
std::string ChipPreset(const std::string& bench, const std::string& chip) {
  // The place of the two texts matters: a TOML key belongs to the table header before it, so bench
  // has to follow [bench] and chip has to close the [[chip]] table.
  return "[bench]\nname = \"velmar\"\n" + bench +
         "\n[[root_hub]]\nname = \"pc\"\nports = 8\nss_offset = 8\n"
         "\n[[chip]]\nname = \"dut\"\nparent = \"pc\"\nport = 1\naddr = 0x21\npowered = false\n"
         "family = \"velmar\"\n" +
         chip + "\n";
}

// Tests begin with NewBench(), which replaces the process-wide bench, and then talk to the chip
// through its two open halves. Time is virtual and SetPower() advances it past the latencies, so
// they pass at once and the results don't depend on the speed of the machine.
class VelmarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kiv::clock::UseVirtual();
    ASSERT_TRUE(hub.Loaded()) << hub.Error();
  }
  void TearDown() override {
    Release();
    kiv::clock::UseReal();
  }

  void Release() {
    for (DWORD h : halves) hub.QvHub_Close(h);
    halves.clear();
  }

  // A new bench from the preset, powered on, both halves open and enabled.
  void NewBench(const std::string& bench, const std::string& chip) {
    // The open halves belong to the bench about to be replaced, so they are closed first.
    Release();
    std::string error;
    ASSERT_TRUE(Bench::UseMemory(ChipPreset(bench, chip).c_str(), &error)) << error;
    // The preset starts unpowered, so there is nothing to switch off.
    PowerCycle(false);
  }

  // Power off (unless only turning on) and on again, each for as long as the
  // bus takes to see it, then reopen the halves.
  void PowerCycle(bool offFirst = true) {
    Release();
    if (offFirst) SetPower(false, kDefaultDetachMs);
    SetPower(true, kDefaultAttachMs);
    for (int i = 0;; ++i) {
      const DWORD h = hub.QvHub_Open(&i);
      if (h == 0) break;
      halves.push_back(h);
    }
    // U2() and U3() index halves without a check of their own, so a missing half has to show up
    // here.
    ASSERT_EQ(halves.size(), 2u);
    // Vendor commands are off after power-on; without this the register accesses of the tests
    // would fail.
    for (DWORD h : halves) ASSERT_EQ(hub.QvHub_VdCmdEnable(h, 1), 0);
  }

  static void SetPower(bool on, int settleMs) {
    {
      Session s(Bench::Get());
      s.SetPowered(s.FindElement("dut"), on);
    }
    kiv::clock::Advance(settleMs);
  }

  DWORD U2() const { return halves[0]; }
  DWORD U3() const { return halves[1]; }

  int Write(int addr, BYTE value) { return hub.QvHub_WriteMem(U2(), addr, &value, 1); }
  BYTE Read(int addr, DWORD h = 0) {
    // Filled with 0xEE so that a call that stores nothing shows up as an odd value. The default h
    // = 0 stands for the USB 2 half.
    BYTE b = 0xEE;
    EXPECT_EQ(hub.QvHub_ReadMem(h != 0 ? h : U2(), addr, &b, 1), 0) << std::hex << addr;
    return b;
  }
  // The reads of 0xDF44 after a command until one shows bit 7; 0 when none
  // of kManyReads does.
  int ReadsUntilDone() {
    // Looks at bit 7 alone and not at the command below it, so a done bit left by an earlier
    // command counts at once. CommandFaults relies on that.
    for (int n = 1; n <= kManyReads; ++n) {
      if ((Read(kCmd) & 0x80) != 0) return n;
    }
    return 0;
  }
  // Takes the library function as a parameter, so one helper reads both PHY spaces.
  std::array<BYTE, 2> Phy(PFN_QvHub_PhyRead read, int addr) {
    std::array<BYTE, 2> v = {0xEE, 0xEE};
    EXPECT_EQ(read(U2(), 0, 0, addr, v.data(), 2), 0) << std::hex << addr;
    return v;
  }
  int TpcWrite(int addr, BYTE hi, BYTE lo) {
    BYTE v[2] = {hi, lo};
    return hub.QvHub_TpcPhyWrite(U2(), 0, 0, addr, v, 2);
  }

  // addr depends on op: the command byte for chip.command, the memory address for QvHub_ReadMem
  // and QvHub_WriteMem. A positive count ends the fault after that many hits.
  static bool Fault(const char* op, FaultMode mode, int addr, int value = 0, int count = -1) {
    Session s(Bench::Get());
    std::string error;
    return s.AddFault({.element = s.FindElement("dut"),
                       .op = op,
                       .mode = mode,
                       .value = value,
                       .addrLo = addr,
                       .addrHi = addr,
                       .count = count},
                      &error);
  }

  kiv::test::HubLibrary hub{KIV_BIN_DIR + "/QkHubLib.dll"};
  std::vector<DWORD> halves;
};

TEST_F(VelmarTest, EachCommandCompletesAtItsConfiguredRead) {
  std::array<BYTE, kCommands.size() + 3> all{};
  std::copy(kCommands.begin(), kCommands.end(), all.begin());
  all[kCommands.size()] = 0x50;
  all[kCommands.size() + 1] = 0x51;
  all[kCommands.size() + 2] = 0x52;
  for (int latency : {1, 3}) {
    for (BYTE cmd : all) {
      SCOPED_TRACE(testing::Message() << "latency " << latency << " command 0x" << std::hex << int(cmd));
      // A fresh chip each time: without the strict option no order is needed.
      NewBench("", "latency_reads = " + std::to_string(latency));
      ASSERT_EQ(Write(kCmd, cmd), 0);
      // Latency 3 gives cmd, cmd, cmd | 0x80. With latency 1 this loop doesn't run, and the first
      // read already shows bit 7.
      for (int n = 1; n < latency; ++n) EXPECT_EQ(Read(kCmd), cmd) << "read " << n;
      EXPECT_EQ(Read(kCmd), cmd | 0x80);
      EXPECT_EQ(Read(kCmd, U3()), cmd | 0x80);  // one register behind both halves
    }
  }
}

TEST_F(VelmarTest, DefaultLatencyIsTwoReadsAndANewCommandStartsOver) {
  NewBench("", "");
  ASSERT_EQ(Write(kCmd, 0x40), 0);
  EXPECT_EQ(ReadsUntilDone(), 2);
  ASSERT_EQ(Write(kCmd, 0x41 | 0x80), 0);  // a written bit 7 is not taken as done
  EXPECT_EQ(Read(kCmd), 0x41);
  // One and not two: the plain read above was the first of the two that the new command needs.
  EXPECT_EQ(ReadsUntilDone(), 1);
}

TEST_F(VelmarTest, UnknownCommandsNeverComplete) {
  // 0x3F, 0x4E and 0x53 sit right next to known commands: just below 0x40, between 0x4D and 0x4F,
  // and just above 0x52.
  for (BYTE cmd : {BYTE{0x00}, BYTE{0x3F}, BYTE{0x4E}, BYTE{0x53}, BYTE{0x7F}}) {
    SCOPED_TRACE(testing::Message() << "command 0x" << std::hex << int(cmd));
    NewBench("", "");
    ASSERT_EQ(Write(kCmd, cmd), 0);
    EXPECT_EQ(ReadsUntilDone(), 0);
    EXPECT_EQ(Read(kCmd), cmd);
  }
}

TEST_F(VelmarTest, StrictPatternsNeedAStartSincePowerOn) {
  struct Row {
    const char* what;
    std::vector<BYTE> before;  // commands run to completion first
    BYTE cmd;
    bool completes;
  };
  // There are two separate gates: 0x40 or 0x4F opens the patterns, 0x50 opens 0x51 and 0x52, and
  // neither kind of start opens the other's commands.
  const Row rows[] = {
      {"pattern without a start", {}, 0x41, false},
      {"golden without a start", {}, 0x4D, false},
      {"pattern after the test start", {0x40}, 0x4C, true},
      {"golden after the EQC start", {0x4F}, 0x4D, true},
      {"pattern after a hub start only", {0x50}, 0x42, false},
      {"PD message without a hub start", {0x40}, 0x51, false},
      {"reverse PD message without a hub start", {}, 0x52, false},
      {"PD message after the hub start", {0x50}, 0x51, true},
      {"reverse PD message after the hub start", {0x50, 0x51}, 0x52, true},
      {"starts need nothing", {}, 0x40, true},
      {"hub start needs nothing", {}, 0x50, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    NewBench("strict_patterns = true", "");
    for (BYTE b : row.before) {
      ASSERT_EQ(Write(kCmd, b), 0);
      // A start counts once it is done, so each one has to be polled to its end before the command
      // under test is written.
      ASSERT_NE(ReadsUntilDone(), 0);
    }
    ASSERT_EQ(Write(kCmd, row.cmd), 0);
    EXPECT_EQ(ReadsUntilDone() != 0, row.completes);
  }
}

TEST_F(VelmarTest, StrictStartIsForgottenAtPowerOnAndCountsOnlyOnceDone) {
  NewBench("strict_patterns = true", "");
  // With a count of 1 the fault uses itself up on the first 0x40, so the second one below
  // completes.
  ASSERT_TRUE(Fault("chip.command", FaultMode::kNever, 0x40, 0, 1));
  ASSERT_EQ(Write(kCmd, 0x40), 0);  // written, never done
  EXPECT_EQ(ReadsUntilDone(), 0);
  ASSERT_EQ(Write(kCmd, 0x41), 0);
  EXPECT_EQ(ReadsUntilDone(), 0);

  ASSERT_EQ(Write(kCmd, 0x40), 0);
  ASSERT_NE(ReadsUntilDone(), 0);
  ASSERT_EQ(Write(kCmd, 0x41), 0);
  ASSERT_NE(ReadsUntilDone(), 0);

  PowerCycle();
  EXPECT_EQ(Read(kCmd), 0x00);
  ASSERT_EQ(Write(kCmd, 0x41), 0);
  EXPECT_EQ(ReadsUntilDone(), 0);
}

TEST_F(VelmarTest, IdentityFollowsThePreset) {
  struct Row {
    std::string chip;
    BYTE model;
    BYTE revision;
    const char* shown;
  };
  // The codes don't follow the letters: VelmarC is 3 and VelmarD is 2. model_code replaces the
  // code in the register while the shown name stays that of model, as in the VelmarB row with code
  // 5.
  const Row rows[] = {
      {"", 0, 0, "VelmarA model 0x00 revision 0x00"},
      {"model = \"VelmarA\"\nrevision = 1", 0, 1, "VelmarA model 0x00 revision 0x01"},
      {"model = \"VelmarB\"\nrevision = 3", 1, 3, "VelmarB model 0x01 revision 0x03"},
      {"model = \"VelmarC\"", 3, 0, "VelmarC model 0x03 revision 0x00"},
      {"model = \"VelmarD\"\nrevision = 2", 2, 2, "VelmarD model 0x02 revision 0x02"},
      {"model = \"VelmarB\"\nmodel_code = 0x05", 5, 0, "VelmarB model 0x05 revision 0x00"},  // a wrong code
      {"model = \"VelmarC\"\nmodel_code = 0x02\nrevision = 0x09", 2, 9, "VelmarC model 0x02 revision 0x09"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.chip);
    NewBench("", row.chip);
    EXPECT_EQ(Read(kModel), row.model);
    EXPECT_EQ(Read(kRevision, U3()), row.revision);
    // Read-only: a write stores nothing.
    EXPECT_EQ(Write(kModel, 0xA5), 0);
    EXPECT_EQ(Write(kRevision, 0xA5), 0);
    EXPECT_EQ(Read(kModel), row.model);
    EXPECT_EQ(Read(kRevision), row.revision);
    Session s(Bench::Get());
    EXPECT_NE(s.Describe().find(row.shown), std::string::npos) << s.Describe();
  }
}

TEST_F(VelmarTest, LinkRatesFollowThePreset) {
  struct Row {
    std::string chip;
    BYTE us;
    BYTE ds;
  };
  for (const Row& row : {Row{"", 0x11, 0x11}, Row{"us_rate = 0x01", 0x01, 0x11}, Row{"ds_rate = 0x01", 0x11, 0x01}}) {
    SCOPED_TRACE(row.chip);
    NewBench("", row.chip);
    EXPECT_EQ(Read(0xE001), row.us);
    // The four downstream registers lie 0x100 apart and all follow ds_rate; us_rate changes 0xE001
    // alone.
    for (int reg : {0xE101, 0xE201, 0xE301, 0xE401}) EXPECT_EQ(Read(reg), row.ds) << std::hex << reg;
  }
}

TEST_F(VelmarTest, LinkErrorCountersClearOnlyWithTwoAndReturnAtPowerOn) {
  NewBench("", "");
  for (int reg : kCounters) EXPECT_EQ(Read(reg), 0) << std::hex << reg;
  NewBench("", "link_errors = 7");
  for (int reg : kCounters) EXPECT_EQ(Read(reg), 7) << std::hex << reg;
  ASSERT_EQ(Write(kClear, 0x01), 0);
  for (int reg : kCounters) EXPECT_EQ(Read(reg), 7) << std::hex << reg;
  ASSERT_EQ(Write(kClear, 0x02), 0);
  for (int reg : kCounters) EXPECT_EQ(Read(reg), 0) << std::hex << reg;
  // Clearing the counters doesn't change the preset's link_errors, so power-on loads the 7 again.
  PowerCycle();  // the link is as bad as before
  for (int reg : kCounters) EXPECT_EQ(Read(reg), 7) << std::hex << reg;
}

TEST_F(VelmarTest, PortPowerIsOnAfterPowerOnAndKeepsWhatIsWritten) {
  NewBench("", "");
  for (int reg : kPortPower) EXPECT_EQ(Read(reg), 1) << std::hex << reg;
  ASSERT_EQ(Write(0xDFCD, 3), 0);
  EXPECT_EQ(Read(0xDFCD), 3);
  EXPECT_EQ(Read(0xDFCC), 1);
  // The failed write must leave the 1 from power-on in the register.
  ASSERT_TRUE(Fault("QvHub_WriteMem", FaultMode::kFail, 0xDFCE));
  EXPECT_NE(Write(0xDFCE, 3), 0);
  EXPECT_EQ(Read(0xDFCE), 1);
  PowerCycle();
  for (int reg : kPortPower) EXPECT_EQ(Read(reg), 1) << std::hex << reg;
}

TEST_F(VelmarTest, RxCalibrationAndTypeCPhyAreSeparateSpaces) {
  NewBench("", "");
  // The ten calibration words lie 64 apart: 0x02, 0x42 and so on to 0x02 + 64 * 9 = 0x242.
  for (int i = 0; i < 10; ++i) {
    const auto v = Phy(hub.QvHub_PhyRead, 0x02 + 64 * i);
    EXPECT_EQ(v[0], 0x40) << i;
    EXPECT_EQ(v[1], 0x00) << i;
  }
  // Power-on lane values in the Type-C space.
  EXPECT_EQ(Phy(hub.QvHub_TpcPhyRead, 0x8A), (std::array<BYTE, 2>{0x00, 0x01}));
  EXPECT_EQ(Phy(hub.QvHub_TpcPhyRead, 0x102), (std::array<BYTE, 2>{0x00, 0x99}));
  for (int reg : {0x9A, 0xAA, 0xBA, 0xCA}) EXPECT_EQ(Phy(hub.QvHub_TpcPhyRead, reg), (std::array<BYTE, 2>{0x00, 0x01}));

  // 0x102 exists in both spaces, as 0x02 + 64 * 4 on the calibration side, so a write that leaked
  // over would change the 0x40 expected below.
  ASSERT_EQ(TpcWrite(0x102, 0x00, 0x00), 0);
  ASSERT_EQ(TpcWrite(0x8A, 0x00, 0x07), 0);
  EXPECT_EQ(Phy(hub.QvHub_TpcPhyRead, 0x102), (std::array<BYTE, 2>{0x00, 0x00}));
  EXPECT_EQ(Phy(hub.QvHub_TpcPhyRead, 0x8A), (std::array<BYTE, 2>{0x00, 0x07}));
  EXPECT_EQ(Phy(hub.QvHub_PhyRead, 0x102), (std::array<BYTE, 2>{0x40, 0x00}));  // the calibration word
  // 0x8A is not one of the calibration addresses, as 0x8A - 0x02 = 136 is no multiple of 64. It
  // reads 0 and must not show the 0x07 written to the other space.
  EXPECT_EQ(Phy(hub.QvHub_PhyRead, 0x8A), (std::array<BYTE, 2>{0x00, 0x00}));

  PowerCycle();
  EXPECT_EQ(Phy(hub.QvHub_TpcPhyRead, 0x102), (std::array<BYTE, 2>{0x00, 0x99}));
  EXPECT_EQ(Phy(hub.QvHub_TpcPhyRead, 0x8A), (std::array<BYTE, 2>{0x00, 0x01}));
}

TEST_F(VelmarTest, CalibrationByteFollowsThePreset) {
  NewBench("", "rx_cal = 0x60");
  // The last and the first of the ten calibration words.
  EXPECT_EQ(Phy(hub.QvHub_PhyRead, 0x242)[0], 0x60);
  EXPECT_EQ(Phy(hub.QvHub_PhyRead, 0x02)[0], 0x60);
}

TEST_F(VelmarTest, EfuseHoldsTheDataLogAndOutlivesPowerOff) {
  NewBench("", "adc_a = 0x1234\nadc_b = 0x56\nufp_rx = 0x789A\ndfp_rx = 0xBCDE\nefuse_fill = 0x11");
  std::array<BYTE, 128> fuse{};
  ASSERT_EQ(hub.QvHub_ReadEfuse(U2(), 0, fuse.data(), 128), 0);
  // The efuse has 128 bytes, so a read of 129 from offset 0 is refused.
  EXPECT_NE(hub.QvHub_ReadEfuse(U2(), 0, fuse.data(), 129), 0);
  std::array<BYTE, 64> upper{};
  // Offset 0x40 through the other half must give the upper 64 bytes of the same array.
  ASSERT_EQ(hub.QvHub_ReadEfuse(U3(), 0x40, upper.data(), 64), 0);
  EXPECT_TRUE(std::equal(upper.begin(), upper.end(), fuse.begin() + 0x40));
  EXPECT_EQ(fuse[0x00], 0x11);
  // Words are stored low byte first: 0x3C holds 0x34 and 0x3D holds 0x12, and 0x34 | 0x12 << 8 is
  // 0x1234.
  EXPECT_EQ(fuse[0x3C] | fuse[0x3D] << 8, 0x1234);
  EXPECT_EQ(fuse[0x3E], 0x56);
  EXPECT_EQ(fuse[0x74] | fuse[0x75] << 8, 0x789A);
  EXPECT_EQ(fuse[0x76] | fuse[0x77] << 8, 0xBCDE);
  // The live data-log registers.
  EXPECT_EQ(Read(0xB628) | Read(0xB629) << 8, 0x1234);
  EXPECT_EQ(Read(0xB546), 0x56);
  // The PHY returns these words low byte first as well, so 0x789A arrives as 0x9A, 0x78.
  EXPECT_EQ(Phy(hub.QvHub_TpcPhyRead, 0x00), (std::array<BYTE, 2>{0x9A, 0x78}));
  EXPECT_EQ(Phy(hub.QvHub_TpcPhyRead, 0x10), (std::array<BYTE, 2>{0xDE, 0xBC}));

  BYTE blow = 0x80;
  ASSERT_EQ(hub.QvHub_WriteEfuse(U2(), 0x10, &blow, 1), 0);
  ASSERT_EQ(Write(kCmd, 0x40), 0);
  ASSERT_NE(ReadsUntilDone(), 0);
  PowerCycle();
  EXPECT_EQ(Read(kCmd), 0x00);  // volatile
  std::array<BYTE, 128> after{};
  ASSERT_EQ(hub.QvHub_ReadEfuse(U2(), 0, after.data(), 128), 0);
  // The written bits are added to those already set: 0x11 | 0x80 = 0x91.
  fuse[0x10] = 0x91;
  EXPECT_EQ(after, fuse);
}

TEST_F(VelmarTest, VendorCommandsAreOffAfterPowerOn) {
  NewBench("", "");
  {
    // Off and on again without advancing the clock, so the open halves keep working handles and
    // the failed read below comes from the lost vendor enable, not from a lost device.
    Session s(Bench::Get());
    s.SetPowered(s.FindElement("dut"), false);
    s.SetPowered(s.FindElement("dut"), true);
  }
  BYTE b = 0;
  EXPECT_NE(hub.QvHub_ReadMem(U2(), kModel, &b, 1), 0);
  ASSERT_EQ(hub.QvHub_VdCmdEnable(U2(), 1), 0);
  EXPECT_EQ(hub.QvHub_ReadMem(U2(), kModel, &b, 1), 0);
}

TEST_F(VelmarTest, CommandFaults) {
  struct Row {
    const char* what;
    const char* op;
    FaultMode mode;
    int addr;
    int value;
    int count;
    bool writeOk;   // the write of 0x41 succeeds
    BYTE after;     // 0xDF44 right after the write
    int doneAt;     // ReadsUntilDone() after the write (0: never)
  };
  // doneAt counts from the read after the one that checks after, so the default latency of two
  // leaves 1 and completion at read 7 leaves 6. The failed QvHub_WriteMem keeps the 0xC0 of the
  // earlier 0x40, which ReadsUntilDone() takes for done at once. The value fault stores 0x4E, an
  // unknown command, so it never completes.
  const Row rows[] = {
      {"never completes", "chip.command", FaultMode::kNever, 0x41, 0, -1, true, 0x41, 0},
      {"completes at read 7", "chip.command", FaultMode::kLate, 0x41, 7, -1, true, 0x41, 6},
      {"a fault on another command", "chip.command", FaultMode::kNever, 0x42, 0, -1, true, 0x41, 1},
      {"write fails, the register drops", "chip.command", FaultMode::kFail, 0x41, 0, -1, false, 0x00, 0},
      {"write fails, the old done bit stays", "QvHub_WriteMem", FaultMode::kFail, kCmd, 0, -1, false, 0xC0, 1},
      {"a value fault corrupts the command stored", "QvHub_WriteMem", FaultMode::kValue, kCmd, 0x4E, -1, true, 0x4E,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    NewBench("", "");
    ASSERT_EQ(Write(kCmd, 0x40), 0);
    ASSERT_EQ(ReadsUntilDone(), 2);
    // Added after 0x40 has finished, so the fault meets the write of 0x41 and not the setup.
    ASSERT_TRUE(Fault(row.op, row.mode, row.addr, row.value, row.count));
    EXPECT_EQ(Write(kCmd, 0x41) == 0, row.writeOk);
    EXPECT_EQ(Read(kCmd), row.after);  // the first read after the write
    EXPECT_EQ(ReadsUntilDone(), row.doneAt);
  }
}

TEST_F(VelmarTest, FailedPollsDoNotCountAsReads) {
  NewBench("", "latency_reads = 2");
  ASSERT_TRUE(Fault("QvHub_ReadMem", FaultMode::kFail, kCmd, 0, 3));
  ASSERT_EQ(Write(kCmd, 0x50), 0);
  BYTE b = 0;
  for (int i = 0; i < 3; ++i) EXPECT_NE(hub.QvHub_ReadMem(U2(), kCmd, &b, 1), 0);
  // The three failed polls left the count alone: this is the first read that counts, and the
  // second shows 0x50 | 0x80 = 0xD0.
  EXPECT_EQ(Read(kCmd), 0x50);
  EXPECT_EQ(Read(kCmd), 0xD0);
}

TEST_F(VelmarTest, WrongIdentityFromTheFaultTable) {
  NewBench("", "model = \"VelmarB\"\nrevision = 1");
  ASSERT_TRUE(Fault("QvHub_ReadMem", FaultMode::kValue, kModel, 0x02));
  ASSERT_TRUE(Fault("QvHub_ReadMem", FaultMode::kFail, kRevision));
  EXPECT_EQ(Read(kModel), 0x02);
  BYTE b = 0;
  EXPECT_NE(hub.QvHub_ReadMem(U2(), kRevision, &b, 1), 0);
}

TEST(VelmarPreset, KeysAreCheckedAndNeedTheFamily) {
  struct Row {
    std::string text;
    const char* error;
  };
  // Ends inside the [[chip]] table, so the keys that a row appends belong to the chip.
  const std::string head = "[bench]\nname = \"p\"\n[[root_hub]]\nname = \"pc\"\n[[chip]]\nname = \"dut\"\nparent = "
                           "\"pc\"\nport = 1\n";
  const Row rows[] = {
      {head + "model = \"VelmarA\"\n", "\"model\" needs family = \"velmar\""},
      {head + "latency_reads = 3\n", "\"latency_reads\" needs family = \"velmar\""},
      {head + "family = \"tarvo\"\n", "family \"tarvo\" is not velmar"},
      {head + "family = \"velmar\"\nmodel = \"VelmarE\"\n", "is none of VelmarA, VelmarB, VelmarC, VelmarD"},
      {head + "family = \"velmar\"\nlatency_reads = 0\n", "\"latency_reads\" = 0 is out of range 1..255"},
  };
  for (const Row& row : rows) {
    std::string error;
    EXPECT_FALSE(Bench::UseMemory(row.text.c_str(), &error)) << row.text;
    EXPECT_NE(error.find(row.error), std::string::npos) << error;
  }
}

}  // namespace
