// What a Velmar device under test puts on the bus, and when: its power through
// the fixture board, its Type-C lanes, its downstream port power and PHYs,
// the test hubs and card readers below it, the billboard that follows its
// power and the fixture's mux reader, all through the libraries the program
// loads, on an in-memory bench with the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backend/bench_backend.h"
#include "maker_libs.h"
#include "model/bench.h"
#include "model/fixture_ops.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "platform/maker_abi.h"
#include "support/build_paths.h"

namespace {

using kivbench::Bench;
using kivbench::FaultMode;
using kivbench::FixtureBoard;
using kivbench::NodeRole;
using kivbench::Session;
using Bytes = std::vector<std::uint8_t>;

// The bench's default latencies, since PresencePreset sets neither attach_ms nor detach_ms by
// itself. The tests stop one millisecond short of them, at 299 or 99, and then step onto them, so
// a change of the defaults shows up as an early or a late arrival.
constexpr int kAttachMs = 300;
constexpr int kDetachMs = 100;
constexpr int kLong = 2000;  // past any latency of the bench
// Command and status share this byte: a written 0x50 reads back as 0xD0 once it is done, the same
// value with bit 7 set.
constexpr int kPatternCmd = 0xDF44;

// The test hubs and the SuperSpeed reader come before the DUT and the
// high-speed reader in the file, so neither the library's index order nor the
// readers' places may lean on the preset's order.
std::string PresencePreset(const std::string& bench = "") {
  // The bench argument lands inside the [bench] table, so it must hold keys of that table, each
  // line with its newline. The text ends inside [[fixture]], so a line appended to the result
  // becomes a key of the fixture; the pd_positive and pd_reverse rows rely on that. cr2 and cr3
  // may both claim port 1 of thub1 because their speeds put them under different halves.
  return "[bench]\nname = \"presence\"\n" + bench + R"(
[[root_hub]]
name = "pc"
ports = 8
ss_offset = 8

[[chip]]
name = "thub1"
parent = "dut"
port = 1
pid = 0xF2C7
u3_pid = 0xF3A6
firmware = { version = 0x0100 }

[[chip]]
name = "thub2"
parent = "dut"
port = 2
pid = 0xF2C7
u3_pid = 0xF3A6
firmware = { version = 0x0100 }

[[chip]]
name = "dut"
parent = "pc"
port = 1
powered = false
family = "velmar"

[[disk]]
name = "cr3"
parent = "thub1"
port = 1
speed = "super"
maker = true
size_mb = 101

[[disk]]
name = "cr2"
parent = "thub1"
port = 1
speed = "high"
maker = true
size_mb = 101

[[disk]]
name = "muxcr"
parent = "pc"
port = 2
speed = "high"
maker = true
mux = 7

[[billboard]]
name = "bb"
parent = "pc"
port = 3
follows = "dut"

[[fixture]]
com = 7
dut = "dut"
)";
}

// One register write as the board receives it: the register number is at offset 4 and the value at
// offset 6, the other bytes being the same in each frame.
Bytes BoardWrite(std::uint8_t reg, std::uint8_t value) { return {0x00, 0x00, 0x00, 0xA0, reg, 0x00, value}; }

// A node of the bench: element and role.
struct Side {
  // Held as a pointer. Code that compares two sides by this pointer needs both to be copies of the
  // constants below; a name taken from the bench has to be compared as text.
  const char* element;
  NodeRole role;
};
constexpr Side kDutU2{"dut", NodeRole::kU2};
constexpr Side kDutU3{"dut", NodeRole::kU3};
constexpr Side kThub1U2{"thub1", NodeRole::kU2};
constexpr Side kThub1U3{"thub1", NodeRole::kU3};
constexpr Side kThub2U2{"thub2", NodeRole::kU2};
constexpr Side kThub2U3{"thub2", NodeRole::kU3};
constexpr Side kCr2{"cr2", NodeRole::kMain};
constexpr Side kCr3{"cr3", NodeRole::kMain};
constexpr Side kBillboard{"bb", NodeRole::kMain};
constexpr Side kMux{"muxcr", NodeRole::kMain};
// Everything the DUT's power brings.
const std::vector<Side> kPowered = {kDutU2, kDutU3, kThub1U2, kThub1U3, kThub2U2, kThub2U3, kCr2, kCr3, kBillboard};

// Drives the bench from both ends: frames go into the fixture board, and the loaded libraries and
// the bench's own tables tell what came of them. Time passes through Advance, so each latency can
// be checked to the millisecond.
class PresenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the bench is made, so that no latency of that bench starts on the real clock.
    kiv::clock::UseVirtual();
    ASSERT_TRUE(hub.Loaded()) << hub.Error();
    ASSERT_TRUE(dummy.Loaded()) << dummy.Error();
    ASSERT_TRUE(disk.Loaded()) << disk.Error();
    Make(PresencePreset());
  }
  void TearDown() override {
    board.reset();
    kiv::clock::UseReal();
  }

  // Puts a new bench in place with the DUT unpowered; table tests call it for each row, so that no
  // register or lane setting of one row reaches the next. The board was built on the earlier bench
  // and is therefore dropped first and rebuilt last.
  void Make(const std::string& preset) {
    board.reset();
    std::string error;
    ASSERT_TRUE(Bench::UseMemory(preset, &error)) << error;
    board = std::make_unique<FixtureBoard>(Bench::Get(), 0);
  }

  // Hands the bytes straight to the board model, with no serial port between, and does not move
  // the clock. Frames fed one after another therefore take effect at the same virtual instant.
  void Feed(const Bytes& frame) { board->Feed(frame.data(), frame.size()); }
  // The order matters: 0A = FE arms the switch and 09 = 01 then throws it. With the two writes
  // exchanged the DUT stays off.
  void PowerOn() {
    Feed(BoardWrite(0x0A, 0xFE));
    Feed(BoardWrite(0x09, 0x01));
  }
  // It is 09 = 00 that cuts the power. The value in 0A does not matter for this direction: the DUT
  // also goes off with 0A holding E3.
  void PowerOff() {
    Feed(BoardWrite(0x0A, 0xFE));
    Feed(BoardWrite(0x09, 0x00));
  }
  // The usual starting point of a test: everything in kPowered is on the bus and no arrival is
  // pending.
  void PowerOnSettled() {
    PowerOn();
    kiv::clock::Advance(kAttachMs);
    ASSERT_TRUE(AllPresent(kPowered)) << Show();
  }

  // Gives the device instance, or 0 for a side that is not on the bus. The hub library's handles
  // equal these instances, which is why the result can be passed to QvHub calls and compared with
  // what QvHub_Open returned. Look it up again after a change, as a side that left yields 0.
  static DWORD Inst(const Side& side) {
    Session s(Bench::Get());
    const int node = s.NodeOf(s.FindElement(side.element), side.role);
    return node >= 0 ? s.N(node).devInst : 0;
  }
  // Not the opposite of NonePresent: with some sides there and some away both are false, and for
  // an empty list both are true. Failures are therefore asserted with the one that is meant, not
  // with a negated other.
  static bool AllPresent(const std::vector<Side>& sides) {
    for (const Side& side : sides) {
      if (Inst(side) == 0) return false;
    }
    return true;
  }
  static bool NonePresent(const std::vector<Side>& sides) {
    for (const Side& side : sides) {
      if (Inst(side) != 0) return false;
    }
    return true;
  }
  static std::string Show() {
    Session s(Bench::Get());
    return s.Describe();
  }

  // What QvHub_Open counts, index by index.
  std::vector<DWORD> LibraryHubs() {
    // Opens index 0, 1, 2 and so on until the library returns 0. Each handle is closed straight
    // away but its value is kept, since the tests compare it with Inst.
    std::vector<DWORD> out;
    for (int i = 0;; ++i) {
      const DWORD h = hub.QvHub_Open(&i);
      if (h == 0) break;
      out.push_back(h);
      hub.QvHub_Close(h);
    }
    return out;
  }

  // The DUT's USB 2 half with vendor commands on: the flows' handle.
  DWORD Dut() {
    // Looked up on each call, so it needs the USB 2 half on the bus at that moment. The checks are
    // EXPECT and not ASSERT because a fatal assertion cannot be used in a function that returns a
    // value.
    const DWORD h = Inst(kDutU2);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(hub.QvHub_VdCmdEnable(h, 1), 0);
    return h;
  }
  // The high byte goes first in the buffer, so the arguments read in the order Show prints a lane:
  // 0x00, 0x99 is \"00 99\".
  int TpcWrite(int addr, std::uint8_t hi, std::uint8_t lo) {
    BYTE v[2] = {hi, lo};
    return hub.QvHub_TpcPhyWrite(Dut(), 0, 0, addr, v, 2);
  }
  int MemWrite(int addr, std::uint8_t value) { return hub.QvHub_WriteMem(Dut(), addr, &value, 1); }

  // What value means depends on the mode: 200 is a delay in milliseconds for kLate, while 2 or 3
  // names the half that still attaches for kValue in power.attach. The address, where given, is
  // both ends of the range and so limits the fault to one register. A count of 1 makes a fault
  // that is spent after one use.
  static bool Fault(const char* target, const char* op, FaultMode mode, int value = 0, int addr = -1,
                    int count = -1) {
    Session s(Bench::Get());
    std::string error;
    return s.AddFault({.element = s.FindElement(target),
                       .op = op,
                       .mode = mode,
                       .value = value,
                       .addrLo = addr,
                       .addrHi = addr,
                       .count = count},
                      &error);
  }

  // gtest builds a new fixture object for each test, so the libraries are loaded before SetUp
  // runs, and SetUp can report a failed load before anything calls into them.
  kiv::test::HubLibrary hub{KIV_BIN_DIR + "/QkHubLib.dll"};
  kiv::test::DummyLibrary dummy{KIV_BIN_DIR + "/QvDummy.dll"};
  kiv::test::DiskLibrary disk{KIV_BIN_DIR + "/QvCRLib.dll"};
  std::unique_ptr<FixtureBoard> board;
};

TEST_F(PresenceTest, PowerOnBringsTheDutItsTestDevicesAndTheBillboardAfterOneLatency) {
  ASSERT_TRUE(NonePresent(kPowered)) << Show();
  PowerOn();
  // At 299 ms the bus must still be empty by each way of looking: the bench's tables, the hub
  // library's index and the billboard library.
  kiv::clock::Advance(kAttachMs - 1);
  EXPECT_TRUE(NonePresent(kPowered)) << Show();
  EXPECT_TRUE(LibraryHubs().empty());
  int zero = 0;
  EXPECT_EQ(dummy.QvDummy_Open(&zero), 0);
  kiv::clock::Advance(1);
  EXPECT_TRUE(AllPresent(kPowered)) << Show();
  EXPECT_EQ(Inst(kMux), 0u) << "the mux selects nothing yet";

  // The DUT's halves come first although the preset lists the test hubs first.
  EXPECT_EQ(LibraryHubs(), (std::vector<DWORD>{Inst(kDutU2), Inst(kDutU3), Inst(kThub1U2), Inst(kThub1U3),
                                                Inst(kThub2U2), Inst(kThub2U3)}));
  // A test hub is one chip with two identities.
  const std::pair<Side, Bytes> ids[] = {{kThub1U2, {0x2F, 0x7D, 0xF2, 0xC7}}, {kThub1U3, {0x2F, 0x7D, 0xF3, 0xA6}}};
  // The last two of the four bytes are the preset's pid for the USB 2 half and u3_pid for the USB
  // 3 half, high byte first: 0xF3A6 reads as F3 A6. Vendor commands are switched on for each half
  // separately.
  for (const auto& [side, want] : ids) {
    BYTE st[32] = {};
    ASSERT_EQ(hub.QvHub_VdCmdEnable(Inst(side), 1), 0);
    ASSERT_EQ(hub.QvHub_Status(Inst(side), st, sizeof st), 0);
    EXPECT_EQ(Bytes(st, st + 4), want) << side.element;
  }
  // Both readers on port 1 of their test-hub half, each at its own speed.
  struct Reader {
    // Filled from the bench's own copy of the name, not from the constants at the top, hence the
    // text comparison further down.
    Side under;
    int speedNibble;
  };
  std::vector<Reader> found;
  for (int i = 0;; ++i) {
    const DWORD h = disk.QVOpenZelUsbStor(&i);
    if (h == 0) break;
    int port = -1, hubIndex = -1;
    EXPECT_EQ(disk.QVGetUsbLocation(h, &port, &hubIndex), 1);
    EXPECT_EQ(port, 1);
    BYTE st[32] = {};
    ASSERT_EQ(disk.QVPpStatus(h, st, sizeof st), 1);
    // The handle is asked for its instance before it is closed. The instance then leads to the
    // reader's node, and parentNode from there to the hub half it sits under, which the port
    // number alone would not tell: both readers report port 1.
    const DWORD inst = disk.QVGetHandleInst(h);
    disk.QVClose(h);
    Session s(Bench::Get());
    const int node = s.NodeOfDevInst(inst);
    ASSERT_GE(node, 0);
    const kivbench::Node& parent = s.N(s.N(node).parentNode);
    // The low nibble of status byte 21 is the speed: 3 for the reader under a USB 3 half, 2 for
    // the one under a USB 2 half.
    found.push_back({{s.E(parent.element).name, parent.role}, st[21] & 0x0F});
  }
  ASSERT_EQ(found.size(), 2u);
  for (const Reader& r : found) {
    EXPECT_STREQ(r.under.element, "thub1");
    EXPECT_EQ(r.speedNibble, r.under.role == NodeRole::kU3 ? 3 : 2);
  }
  // With exactly two readers found, different roles mean one under each half; without this check
  // two readers under the same half would pass the loop above.
  EXPECT_NE(found[0].under.role, found[1].under.role);
  // The billboard has no PD controller: it opens and takes vendor mode all the same.
  EXPECT_EQ(dummy.QvDummy_Open(&zero), 1);
  EXPECT_EQ(dummy.QvDummy_VdCmdEnable(1), 1);
  dummy.QvDummy_Close();
}

TEST_F(PresenceTest, OnlyA09WriteAfter0AArmedPowersTheDut) {
  struct Step {
    std::uint8_t reg0A;
    std::uint8_t reg09;
    bool powered;  // the DUT on the bus once every latency has passed
  };
  // Each step writes 0A and then 09, so arming too late takes two steps: the first writes 09 = 01
  // while 0A holds 00, the second arms 0A and writes 09 = 02. The DUT stays off, so arming does
  // not make up for an earlier 09 = 01, and 02 does not switch it on.
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"the flows' power-on", {{0xFE, 0x01, true}}},
      {"09 01 with 0A unwritten", {{0x00, 0x01, false}}},
      {"09 01 after the verdict's 0A", {{0xE3, 0x01, false}}},
      {"0A armed after 09 01 is too late", {{0x00, 0x01, false}, {0xFE, 0x02, false}}},
      {"the flows' power-off", {{0xFE, 0x01, true}, {0xFE, 0x00, false}}},
      {"the verdict's power-off", {{0xFE, 0x01, true}, {0xE3, 0x00, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Make(PresencePreset());
    for (const Step& step : c.steps) {
      Feed(BoardWrite(0x0A, step.reg0A));
      Feed(BoardWrite(0x09, step.reg09));
      kiv::clock::Advance(kLong);
      EXPECT_EQ(Inst(kDutU2) != 0, step.powered) << Show();
      EXPECT_EQ(Inst(kDutU3) != 0, step.powered) << Show();
    }
  }
  Make(PresencePreset());
  // The same refusal seen from the log: 0A was not written on this new bench, so it still holds
  // 00, and the entry has to say that this is the reason.
  Feed(BoardWrite(0x09, 0x01));
  std::string log;
  for (const kivbench::FixtureLogEntry& e : board->TakeLog()) log += kivbench::FormatLogEntry(e) + "\n";
  EXPECT_NE(log.find("write 09 := 01 (DUT dut stays off: 0A holds 00)"), std::string::npos) << log;
}

// Each row turns one thing off and on again: the sides it governs leave after
// the detach latency and come back after the attach latency with the device
// instances they had; the others never move.
TEST_F(PresenceTest, LanesAndPortPowerDecideWhichSidesAreOnTheBus) {
  struct Row {
    const char* name;
    bool tpc;  // a Type-C PHY word, else a memory byte
    int addr;
    // Two bytes for a Type-C PHY word, one for a memory byte; put below fills in the missing
    // second byte, which a memory write of length 1 does not send.
    Bytes off;
    Bytes on;
    std::vector<Side> gone;
  };
  // The rows go from wide to narrow. A lane of the DUT takes that half and everything under it, a
  // downstream PHY takes the USB 3 branch of one port, and port power takes both halves below the
  // port but leaves the DUT. The lane rows come in pairs because more than one value switches a
  // lane on: 00 01 or 00 07 for USB 3, 00 99 or 00 66 for USB 2.
  const Row rows[] = {
      {"USB 3 lane", true, 0x8A, {0x00, 0x00}, {0x00, 0x01}, {kDutU3, kThub1U3, kThub2U3, kCr3}},
      {"USB 3 lane on 00 07", true, 0x8A, {0x00, 0x00}, {0x00, 0x07}, {kDutU3, kThub1U3, kThub2U3, kCr3}},
      {"USB 2 lane", true, 0x102, {0x00, 0x00}, {0x00, 0x99}, {kDutU2, kThub1U2, kThub2U2, kCr2}},
      {"USB 2 lane on 00 66", true, 0x102, {0x00, 0x00}, {0x00, 0x66}, {kDutU2, kThub1U2, kThub2U2, kCr2}},
      {"downstream PHY 1", true, 0x9A, {0x00, 0x00}, {0x00, 0x01}, {kThub1U3, kCr3}},
      {"downstream PHY 2", true, 0xAA, {0x00, 0x00}, {0x00, 0x01}, {kThub2U3}},
      {"port 1 power", false, 0xDFCC, {0x03}, {0x01}, {kThub1U2, kThub1U3, kCr2, kCr3}},
      {"port 2 power", false, 0xDFCD, {0x03}, {0x01}, {kThub2U2, kThub2U3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Make(PresencePreset());
    PowerOnSettled();
    std::vector<Side> stay;
    for (const Side& side : kPowered) {
      bool isGone = false;
      // The pointer comparison works because gone and kPowered are both filled from the same Side
      // constants.
      for (const Side& g : row.gone) isGone = isGone || (g.element == side.element && g.role == side.role);
      if (!isGone) stay.push_back(side);
    }
    std::vector<DWORD> before;
    // Must be read while the sides are still on the bus; after the departure Inst would give 0.
    for (const Side& side : row.gone) before.push_back(Inst(side));
    // Through whichever half is still there: the change may take one away.
    auto put = [&](const Bytes& v) {
      BYTE b[2] = {v[0], v.size() > 1 ? v[1] : BYTE{0}};
      // In the USB 2 lane rows the second put finds the USB 2 half gone, so the USB 3 half has to
      // carry the write that brings it back. Vendor commands are enabled each time because this
      // may be the first use of that half.
      const DWORD handle = Inst(kDutU2) != 0 ? Inst(kDutU2) : Inst(kDutU3);
      ASSERT_EQ(hub.QvHub_VdCmdEnable(handle, 1), 0);
      if (row.tpc) {
        ASSERT_EQ(hub.QvHub_TpcPhyWrite(handle, 0, 0, row.addr, b, 2), 0);
      } else {
        ASSERT_EQ(hub.QvHub_WriteMem(handle, row.addr, b, 1), 0);
      }
    };
    put(row.off);
    // The write is at 0 ms: at 99 ms all sides are still there, at 100 ms those in gone have left.
    // The return is checked in the same way at 299 and 300 ms.
    kiv::clock::Advance(kDetachMs - 1);
    EXPECT_TRUE(AllPresent(kPowered)) << "nothing leaves early\n" << Show();
    kiv::clock::Advance(1);
    EXPECT_TRUE(NonePresent(row.gone)) << Show();
    EXPECT_TRUE(AllPresent(stay)) << Show();
    put(row.on);
    kiv::clock::Advance(kAttachMs - 1);
    EXPECT_TRUE(NonePresent(row.gone)) << "nothing arrives early\n" << Show();
    kiv::clock::Advance(1);
    EXPECT_TRUE(AllPresent(kPowered)) << Show();
    // Being present is not enough: a side that returned under a new instance would make the
    // handles a flow kept from before useless.
    for (std::size_t i = 0; i < row.gone.size(); ++i) {
      EXPECT_EQ(Inst(row.gone[i]), before[i]) << row.gone[i].element << " came back as another device";
    }
  }
}

TEST_F(PresenceTest, AChangeWithdrawnWithinItsLatencyNeverShows) {
  PowerOnSettled();
  // Read in a lambda so that the session ends before the writes begin. The generation number moves
  // when the tree changes, so it reveals a departure followed by a return, which a look at the end
  // state would miss.
  const std::uint32_t generation = [] {
    Session s(Bench::Get());
    return s.H().generation;
  }();
  ASSERT_EQ(TpcWrite(0x8A, 0x00, 0x00), 0);
  // At 50 ms of 100 the departure is still pending, so writing the old value back cancels it.
  kiv::clock::Advance(kDetachMs / 2);
  ASSERT_EQ(TpcWrite(0x8A, 0x00, 0x01), 0);
  kiv::clock::Advance(kLong);
  EXPECT_TRUE(AllPresent(kPowered)) << Show();
  {
    Session s(Bench::Get());
    EXPECT_EQ(s.H().generation, generation) << "the tree never changed";
  }
  // The next change waits its own whole latency.
  ASSERT_EQ(TpcWrite(0x8A, 0x00, 0x00), 0);
  // Had the withdrawn change left its 50 ms behind, the USB 3 half would leave too early here. It
  // must still be there 99 ms after this write.
  kiv::clock::Advance(kDetachMs - 1);
  EXPECT_NE(Inst(kDutU3), 0u) << Show();
  kiv::clock::Advance(1);
  EXPECT_EQ(Inst(kDutU3), 0u) << Show();
}

TEST_F(PresenceTest, AReenumerationInMidLatencyChangesNothing) {
  // Makes the platform's device tree the one of the bench; without it GetBackend would not lead to
  // the devices that Inst looks at.
  kivbench::InstallBenchBackend();
  kiv::platform::DeviceTree& tree = *kiv::platform::GetBackend().tree;
  const DWORD root = *tree.LocateRoot();
  PowerOn();
  // Half of the attach latency is over when the tree is enumerated again. The second half, another
  // 150 ms, still has to pass before anything arrives, and it is enough: the enumeration does not
  // restart the wait.
  kiv::clock::Advance(kAttachMs / 2);
  ASSERT_TRUE(tree.Reenumerate(root));
  EXPECT_TRUE(NonePresent(kPowered)) << "an arrival is not hastened\n" << Show();
  kiv::clock::Advance(kAttachMs / 2);
  EXPECT_TRUE(AllPresent(kPowered)) << Show();

  ASSERT_EQ(TpcWrite(0x8A, 0x00, 0x00), 0);
  kiv::clock::Advance(kDetachMs / 2);
  ASSERT_TRUE(tree.Reenumerate(root));
  // Asked of the departing device itself as well as of the root, since either could wrongly carry
  // out the pending departure at 50 ms.
  ASSERT_TRUE(tree.Reenumerate(Inst(kDutU3)));
  EXPECT_TRUE(AllPresent(kPowered)) << "a present device is not detached\n" << Show();
  kiv::clock::Advance(kDetachMs / 2);
  EXPECT_EQ(Inst(kDutU3), 0u) << Show();
}

TEST_F(PresenceTest, PowerOffRemovesEverythingAndPowerOnResetsLanesAndPorts) {
  PowerOnSettled();
  // Three different kinds of setting are switched off, the USB 3 lane, downstream PHY 1 and the
  // power of port 2, so that the power-on below has to restore each of them. If one kept its
  // value, part of kPowered would stay away.
  ASSERT_EQ(TpcWrite(0x8A, 0x00, 0x00), 0);
  ASSERT_EQ(TpcWrite(0x9A, 0x00, 0x00), 0);
  ASSERT_EQ(MemWrite(0xDFCD, 0x03), 0);
  kiv::clock::Advance(kDetachMs);
  ASSERT_EQ(Inst(kDutU3), 0u);
  ASSERT_EQ(Inst(kThub2U2), 0u);
  PowerOff();
  kiv::clock::Advance(kDetachMs - 1);
  EXPECT_NE(Inst(kDutU2), 0u) << "the USB 2 side leaves after the latency";
  EXPECT_NE(Inst(kBillboard), 0u);
  kiv::clock::Advance(1);
  EXPECT_TRUE(NonePresent(kPowered)) << Show();
  PowerOn();
  kiv::clock::Advance(kAttachMs);
  EXPECT_TRUE(AllPresent(kPowered)) << "the lanes and ports are back at their defaults\n" << Show();
  BYTE v[2] = {};
  // The last write to this register was 00 00, so reading 00 01 shows that the power cycle reset
  // the register itself and not just what hangs on it.
  ASSERT_EQ(hub.QvHub_TpcPhyRead(Dut(), 0, 0, 0x8A, v, 2), 0);
  EXPECT_EQ(Bytes(v, v + 2), (Bytes{0x00, 0x01}));
}

TEST_F(PresenceTest, LaneFaultsStoreTheWriteButKeepTheLaneUntilPowerOn) {
  struct Row {
    const char* name;
    const char* op;
    int addr;
    Bytes first;   // written first (while nothing is stuck yet for lane.attach)
    Bytes second;  // the write the fault keeps from acting
    // An empty list passes, as NonePresent is true for it; the rows in which a lane never detaches
    // have nothing that should be off.
    std::vector<Side> off;  // off after both writes
    std::vector<Side> on;   // on after both writes
  };
  // In the lane.attach rows the first write takes the lane down, which the fault does not hinder,
  // and the second fails to bring it up. In the lane.detach rows the first write repeats the
  // default value, and the second fails to take the lane down.
  const Row rows[] = {
      {"USB 3 lane never attaches", "lane.attach", 0x8A, {0x00, 0x00}, {0x00, 0x01}, {kDutU3, kCr3},
       {kDutU2, kCr2}},
      {"downstream PHY 2 never attaches", "lane.attach", 0xAA, {0x00, 0x00}, {0x00, 0x01}, {kThub2U3},
       {kThub1U3, kThub2U2}},
      {"USB 2 lane never detaches", "lane.detach", 0x102, {0x00, 0x99}, {0x00, 0x00}, {},
       {kDutU2, kThub1U2, kCr2}},
      {"downstream PHY 1 never detaches", "lane.detach", 0x9A, {0x00, 0x01}, {0x00, 0x00}, {},
       {kThub1U3, kCr3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Make(PresencePreset());
    PowerOnSettled();
    // No count is passed, unlike the one-shot faults of the tests below. The lane's return at the
    // next power-on is therefore not put down to a fault that was used up.
    ASSERT_TRUE(Fault("dut", row.op, FaultMode::kNever, 0, row.addr));
    ASSERT_EQ(TpcWrite(row.addr, row.first[0], row.first[1]), 0);
    kiv::clock::Advance(kLong);
    ASSERT_EQ(TpcWrite(row.addr, row.second[0], row.second[1]), 0);
    // Waits far beyond both latencies, so a lane that has not moved by now is stuck and not merely
    // late.
    kiv::clock::Advance(kLong);
    EXPECT_TRUE(NonePresent(row.off)) << Show();
    EXPECT_TRUE(AllPresent(row.on)) << Show();
    BYTE v[2] = {};
    ASSERT_EQ(hub.QvHub_TpcPhyRead(Dut(), 0, 0, row.addr, v, 2), 0);
    EXPECT_EQ(Bytes(v, v + 2), row.second) << "the register holds what was written";
    PowerOff();
    kiv::clock::Advance(kDetachMs);
    PowerOn();
    kiv::clock::Advance(kAttachMs);
    EXPECT_TRUE(AllPresent(kPowered)) << "power-on gives the lane back\n" << Show();
  }
}

TEST_F(PresenceTest, PowerAttachFaultLimitsWhatThisPowerCycleBrings) {
  // In the first row the billboard still arrives while no half of the DUT does: it follows the
  // DUT's power, not its presence on the bus. In the other rows the value 2 or 3 names the half
  // that attaches, and the test hubs and readers under the other half stay away with it.
  const struct {
    const char* name;
    FaultMode mode;
    int value;
    std::vector<Side> on;
    std::vector<Side> off;
  } rows[] = {
      {"nothing attaches", FaultMode::kNever, 0, {kBillboard}, {kDutU2, kDutU3, kThub1U2, kThub1U3, kCr2, kCr3}},
      {"only the USB 2 half", FaultMode::kValue, 2, {kDutU2, kThub1U2, kThub2U2, kCr2}, {kDutU3, kThub1U3, kCr3}},
      {"only the USB 3 half", FaultMode::kValue, 3, {kDutU3, kThub1U3, kThub2U3, kCr3}, {kDutU2, kThub1U2, kCr2}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Make(PresencePreset());
    // The count of 1 ties the fault to the first power-on, which is why the second one below must
    // bring everything.
    ASSERT_TRUE(Fault("dut", "power.attach", row.mode, row.value, -1, 1));
    PowerOn();
    kiv::clock::Advance(kLong);
    EXPECT_TRUE(AllPresent(row.on)) << Show();
    EXPECT_TRUE(NonePresent(row.off)) << Show();
    PowerOff();
    kiv::clock::Advance(kDetachMs);
    PowerOn();
    kiv::clock::Advance(kAttachMs);
    EXPECT_TRUE(AllPresent(kPowered)) << "the next power cycle is whole\n" << Show();
  }
}

TEST_F(PresenceTest, BillboardAttachFaults) {
  // The 200 ms come on top of the attach latency: the DUT is there at 300 ms, the billboard still
  // away at 499 and present at 500.
  ASSERT_TRUE(Fault("bb", "billboard.attach", FaultMode::kLate, 200, -1, 1));
  PowerOn();
  kiv::clock::Advance(kAttachMs);
  EXPECT_NE(Inst(kDutU2), 0u);
  EXPECT_EQ(Inst(kBillboard), 0u) << Show();
  kiv::clock::Advance(199);
  EXPECT_EQ(Inst(kBillboard), 0u) << Show();
  kiv::clock::Advance(1);
  EXPECT_NE(Inst(kBillboard), 0u) << Show();

  PowerOff();
  kiv::clock::Advance(kDetachMs);
  EXPECT_EQ(Inst(kBillboard), 0u);
  // The first fault was spent by the power-on above, so this one alone decides the next cycle. The
  // DUT must arrive all the same, since the fault is set on the billboard.
  ASSERT_TRUE(Fault("bb", "billboard.attach", FaultMode::kNever, 0, -1, 1));
  PowerOn();
  kiv::clock::Advance(kLong);
  EXPECT_NE(Inst(kDutU2), 0u);
  EXPECT_EQ(Inst(kBillboard), 0u) << Show();
  EXPECT_NE(Show().find("absent: bb [billboard] (held off since power-on)"), std::string::npos) << Show();
  PowerOff();
  kiv::clock::Advance(kDetachMs);
  PowerOn();
  kiv::clock::Advance(kAttachMs);
  EXPECT_NE(Inst(kBillboard), 0u) << "the next power cycle brings it";
}

TEST_F(PresenceTest, ReattachGivesTheNextArrivalsNewInstances) {
  PowerOnSettled();
  ASSERT_TRUE(Fault("thub1", "reattach", FaultMode::kFail, 0, -1, 1));
  const DWORD hub1u3 = Inst(kThub1U3);
  const DWORD hub2u3 = Inst(kThub2U3);
  // Takes the USB 3 lane away and gives it back, waiting out each latency, so that the USB 3
  // halves of both test hubs leave and return while the USB 2 half stays to carry the writes.
  auto bounce = [this] {
    ASSERT_EQ(TpcWrite(0x8A, 0x00, 0x00), 0);
    kiv::clock::Advance(kDetachMs);
    ASSERT_EQ(Inst(kThub1U3), 0u);
    ASSERT_EQ(TpcWrite(0x8A, 0x00, 0x01), 0);
    kiv::clock::Advance(kAttachMs);
  };
  bounce();
  // The fault names thub1, so thub1 must return with another instance while thub2, which made the
  // same trip, keeps its own. That separates the fault from an effect of the lane.
  const DWORD renewed = Inst(kThub1U3);
  EXPECT_NE(renewed, 0u);
  EXPECT_NE(renewed, hub1u3) << "the arrival after a departure is a new device";
  EXPECT_EQ(Inst(kThub2U3), hub2u3) << "other elements keep theirs";
  bounce();
  EXPECT_EQ(Inst(kThub1U3), renewed) << "the fault spent, the new instance stays";
}

TEST_F(PresenceTest, MuxReaderFollowsTheFixtureSelection) {
  struct Frame {
    std::uint8_t reg;
    std::uint8_t value;
  };
  // The reader needs 08 = E3 as the select and 07 on a path, 00 for high speed or 08 for Aux, and
  // the Aux path also needs the PHY word of the DUT. What counts is the state after the last
  // frame: 07 = 1C or 14, or 08 = F7, written at the end takes the reader away again.
  const struct {
    const char* name;
    bool auxPhy;  // the DUT's Type-C PHY 0x100 holds {08, 00}
    std::vector<Frame> frames;
    bool present;
  } rows[] = {
      {"high-speed path", false, {{0x07, 0x04}, {0x08, 0xE3}, {0x07, 0x00}}, true},
      {"Aux path", true, {{0x07, 0x0C}, {0x06, 0x7F}, {0x05, 0x00}, {0x08, 0xE3}, {0x07, 0x08}}, true},
      {"Aux path without the PHY", false, {{0x08, 0xE3}, {0x07, 0x08}}, false},
      {"path without the select", false, {{0x08, 0xBF}, {0x07, 0x00}}, false},
      {"final frame 1C", false, {{0x08, 0xE3}, {0x07, 0x00}, {0x07, 0x1C}}, false},
      {"final frame 14", true, {{0x08, 0xE3}, {0x07, 0x08}, {0x07, 0x14}}, false},
      {"select taken back", false, {{0x08, 0xE3}, {0x07, 0x00}, {0x08, 0xF7}}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Make(PresencePreset());
    PowerOnSettled();
    // Written before the frames, since engaging the mux takes the test hubs off but leaves the
    // DUT's own USB 2 half, which this write goes through.
    if (row.auxPhy) {
      ASSERT_EQ(TpcWrite(0x100, 0x08, 0x00), 0);
    }
    for (const Frame& f : row.frames) Feed(BoardWrite(f.reg, f.value));
    kiv::clock::Advance(kLong);
    EXPECT_EQ(Inst(kMux) != 0, row.present) << Show();
    if (!row.present) {
      EXPECT_NE(Show().find("absent: muxcr [disk] (not selected by COM7 mux)"), std::string::npos) << Show();
    }
  }
  // Selected, it sits beside the DUT on the PC's hub, at high speed.
  Make(PresencePreset());
  // The DUT is left unpowered on this bench, so the high-speed path brings the reader without it,
  // one attach latency after the last frame.
  Feed(BoardWrite(0x08, 0xE3));
  Feed(BoardWrite(0x07, 0x00));
  kiv::clock::Advance(kAttachMs - 1);
  EXPECT_EQ(Inst(kMux), 0u);
  kiv::clock::Advance(1);
  Session s(Bench::Get());
  const int node = s.NodeOf(s.FindElement("muxcr"), NodeRole::kMain);
  ASSERT_GE(node, 0);
  EXPECT_EQ(s.N(node).speed, kivbench::UsbSpeed::kHigh);
  EXPECT_EQ(s.E(s.N(s.N(node).parentNode).element).name, std::string("pc"));
}

// The fixture takes the DUT's downstream lines from the test hubs while it
// holds the disconnect selection (06 = 99, 05 = 60) or has engaged its mux
// (08 = E3): the test hubs and their readers leave after the detach latency
// and come back, as the devices they were, one attach latency after the
// fixture lets go. The DUT's own halves and the billboard never move.
TEST_F(PresenceTest, TheFixtureHoldsTheTestHubsOffWhileItDisconnectsThemOrItsMuxHasTheLines) {
  struct Frame {
    std::uint8_t reg;
    std::uint8_t value;
  };
  // Where both holds apply, as in the HighSpeed row with 06 = 99, 05 = 60 and 08 = E3, the
  // disconnect is the reason shown. In the Aux row 06 and 05 move on to 7F and 00, so the mux is
  // left as the one reason. Some releases change 05 alone and leave 06 at 99: the pair has to
  // match, so that is enough to let go.
  const struct {
    const char* name;
    std::vector<Frame> hold;
    const char* why;  // in `kiv-bench show`
    std::vector<Frame> release;
  } rows[] = {
      {"Disconnect USB, then the reverse lanes",
       {{0x08, 0xFC}, {0x07, 0x02}, {0x06, 0x99}, {0x05, 0x60}},
       "disconnected by COM7",
       {{0x08, 0xFF}, {0x06, 0x99}, {0x05, 0x62}}},
      {"the hub start, then the front lanes",
       {{0x06, 0x99}, {0x05, 0x60}, {0x08, 0xFC}, {0x07, 0x02}},
       "disconnected by COM7",
       {{0x08, 0xFF}, {0x06, 0x99}, {0x05, 0x64}}},
      {"Disconnect USB, then the next cycle's pre-power-on lines",
       {{0x06, 0x99}, {0x05, 0x60}},
       "disconnected by COM7",
       {{0x06, 0x78}, {0x05, 0x80}}},
      {"Disconnect USB, then the PD orientation (the mux step skipped)",
       {{0x06, 0x99}, {0x05, 0x60}},
       "disconnected by COM7",
       {{0x06, 0xE8}, {0x05, 0x00}}},
      {"the HighSpeed mux after Disconnect USB",
       {{0x06, 0x99}, {0x05, 0x60}, {0x08, 0xE3}, {0x07, 0x04}, {0x08, 0xE3}, {0x07, 0x00}, {0x08, 0xE3},
        {0x07, 0x14}},
       "disconnected by COM7",
       {{0x06, 0x78}, {0x05, 0x80}, {0x08, 0xBF}, {0x07, 0x00}}},
      {"the Aux mux after Disconnect USB: 06 and 05 leave the disconnect selection",
       {{0x06, 0x99}, {0x05, 0x60}, {0x08, 0xE3}, {0x07, 0x0C}, {0x06, 0x7F}, {0x05, 0x00}, {0x08, 0xE3},
        {0x07, 0x08}, {0x08, 0xE3}, {0x07, 0x1C}},
       "COM7 mux holds the lines",
       {{0x06, 0x78}, {0x05, 0x80}, {0x08, 0xBF}, {0x07, 0x00}}},
      {"the mux alone", {{0x08, 0xE3}}, "COM7 mux holds the lines", {{0x08, 0xFF}}},
  };
  // Together these two lists make up kPowered: the first has to leave and return, the second must
  // stay throughout.
  const std::vector<Side> testDevices = {kThub1U2, kThub1U3, kThub2U2, kThub2U3, kCr2, kCr3};
  const std::vector<Side> chip = {kDutU2, kDutU3, kBillboard};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Make(PresencePreset());
    PowerOnSettled();
    std::vector<DWORD> before;
    for (const Side& side : testDevices) before.push_back(Inst(side));
    // The clock stands still between the frames, so the detach latency runs from one instant
    // however many frames a row has.
    for (const Frame& f : row.hold) Feed(BoardWrite(f.reg, f.value));
    kiv::clock::Advance(kDetachMs - 1);
    EXPECT_TRUE(AllPresent(kPowered)) << "nothing leaves early\n" << Show();
    kiv::clock::Advance(1);
    EXPECT_TRUE(NonePresent(testDevices)) << Show();
    EXPECT_TRUE(AllPresent(chip)) << Show();
    EXPECT_NE(Show().find(std::string("absent: thub1 [chip] (") + row.why + ")"), std::string::npos) << Show();
    // The hub carries the fixture's reason, while a reader under it reports its parent, so the
    // text points to the hub and not to the disk as the place to look.
    EXPECT_NE(Show().find("absent: cr2 [disk] (parent absent)"), std::string::npos) << Show();
    kiv::clock::Advance(kLong);
    EXPECT_TRUE(NonePresent(testDevices)) << "held for as long as the fixture holds\n" << Show();

    // Releases that end both holds must do so in all their frames before the attach latency
    // counts; as the clock does not move between them, 300 ms from here is the exact arrival.
    for (const Frame& f : row.release) Feed(BoardWrite(f.reg, f.value));
    kiv::clock::Advance(kAttachMs - 1);
    EXPECT_TRUE(NonePresent(testDevices)) << "nothing arrives early\n" << Show();
    kiv::clock::Advance(1);
    EXPECT_TRUE(AllPresent(kPowered)) << Show();
    for (std::size_t i = 0; i < testDevices.size(); ++i) {
      EXPECT_EQ(Inst(testDevices[i]), before[i]) << testDevices[i].element << " came back as another device";
    }
  }
}

// The other line settings the Velmar flows write leave the test hubs as the
// chip has them: the parallel flows check the downstream ports while their
// Type-C worker switches the pattern relays, and VelmarC never writes 06/05.
TEST_F(PresenceTest, OtherFixtureLineSettingsLeaveTheTestHubsAlone) {
  struct Frame {
    std::uint8_t reg;
    std::uint8_t value;
  };
  // Several rows come close to a hold on purpose: 05 = 60 with 06 at 80, 06 = 99 with other values
  // of 05, and 07 on a mux path with 08 at FC or E7. None may move the tree, because a hold needs
  // both bytes of the disconnect selection or the exact 08 = E3.
  const struct {
    const char* name;
    std::vector<Frame> frames;
  } rows[] = {
      {"the reverse and front lanes", {{0x06, 0x99}, {0x05, 0x62}, {0x08, 0xFF}, {0x05, 0x64}}},
      {"the pre-power-on lines", {{0x06, 0x78}, {0x05, 0x80}, {0x08, 0xBF}, {0x07, 0x00}, {0x05, 0x81}}},
      {"the parallel pre-power-on lines", {{0x06, 0x18}, {0x05, 0xE0}, {0x08, 0xBC}, {0x07, 0x02}}},
      {"the VelmarD parallel pre-power-on lines", {{0x06, 0x00}, {0x05, 0xF9}, {0x08, 0xFC}, {0x07, 0x01}}},
      {"the pattern relays", {{0x06, 0x80}, {0x05, 0x28}, {0x05, 0x78}, {0x05, 0x00}, {0x05, 0x29}, {0x05, 0x79},
                              {0x06, 0xD0}, {0x05, 0x01}}},
      {"the PD orientations", {{0x06, 0xE8}, {0x05, 0x00}, {0x06, 0xF8}, {0x06, 0xEE}, {0x05, 0x10}}},
      {"05 = 60 under another 06", {{0x06, 0x80}, {0x05, 0x60}}},
      {"06 = 99 with the error-code bytes", {{0x06, 0x99}, {0x05, 0xF7}, {0x05, 0xFF}}},
      {"the mux path without the select", {{0x08, 0xFC}, {0x07, 0x08}, {0x07, 0x00}, {0x08, 0xE7}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Make(PresencePreset());
    PowerOnSettled();
    const std::uint32_t generation = [] {
      Session s(Bench::Get());
      return s.H().generation;
    }();
    for (const Frame& f : row.frames) {
      Feed(BoardWrite(f.reg, f.value));
      // Two frames span the 100 ms detach latency, so a setting wrongly taken for a hold over two
      // frames removes the test hubs here. The long wait after the loop does the same for the
      // setting the last frame leaves behind.
      kiv::clock::Advance(kDetachMs / 2);
    }
    kiv::clock::Advance(kLong);
    EXPECT_TRUE(AllPresent(kPowered)) << Show();
    Session s(Bench::Get());
    // Also catches test hubs that left in the middle of the sequence and were back by the end.
    EXPECT_EQ(s.H().generation, generation) << "the tree never changed";
  }
}

// The mux steps walk every reader under the DUT's parent: with the test hubs
// held off, the high-speed reader they find is the fixture's mux reader and
// no other, and without it none.
TEST_F(PresenceTest, WhileTheFixtureHoldsTheTestHubsOffTheMuxReaderIsTheOnlyReader) {
  // Lists the readers the disk library finds, by their names in the bench. Sorting frees the
  // comparison from the library's index order.
  auto readers = [this] {
    std::vector<std::string> names;
    for (int i = 0;; ++i) {
      const DWORD h = disk.QVOpenZelUsbStor(&i);
      if (h == 0) break;
      const DWORD inst = disk.QVGetHandleInst(h);
      disk.QVClose(h);
      Session s(Bench::Get());
      const int node = s.NodeOfDevInst(inst);
      // A reader the bench cannot place is listed as \"?\" so that it spoils the comparison
      // instead of dropping out of it.
      names.push_back(node >= 0 ? s.E(s.N(node).element).name : "?");
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  PowerOnSettled();
  ASSERT_EQ(readers(), (std::vector<std::string>{"cr2", "cr3"}));
  // "Disconnect USB": the downstream PHYs and the USB 3 lane off, then the
  // disconnect selection; then the HighSpeed mux path.
  for (int reg : {0x9A, 0xAA, 0xBA, 0xCA, 0x8A}) ASSERT_EQ(TpcWrite(reg, 0x00, 0x00), 0);
  // The PHYs and the USB 3 lane were switched off through the DUT just before; now the fixture
  // disconnects the test hubs and turns its mux to the high-speed path, all without moving the
  // clock.
  for (const auto& [reg, value] : std::vector<std::pair<std::uint8_t, std::uint8_t>>{
           {0x08, 0xFC}, {0x07, 0x02}, {0x06, 0x99}, {0x05, 0x60}, {0x08, 0xE3}, {0x07, 0x04}, {0x07, 0x00}}) {
    Feed(BoardWrite(reg, value));
  }
  // One wait covers both directions: cr2 and cr3 are gone after 100 ms, and muxcr arrives at 300
  // ms.
  kiv::clock::Advance(kAttachMs);
  EXPECT_EQ(readers(), (std::vector<std::string>{"muxcr"})) << Show();
  EXPECT_NE(Inst(kDutU2), 0u) << "the DUT's USB 2 half stays: the mux steps look under its parent";
  {
    Session s(Bench::Get());
    // The mux selection stays as it is and just the reader is pulled. Any name still listed
    // afterwards would be a reader that the mux steps could take for the fixture's.
    s.SetPlugged(s.FindElement("muxcr"), false);
  }
  kiv::clock::Advance(kLong);
  EXPECT_TRUE(readers().empty()) << Show();
}

TEST_F(PresenceTest, PdMessagesCompleteOnlyInTheirOrientation) {
  // A row with a board line shows that the fixture's own pair replaces the default: with
  // pd_reverse at EE 10, the default F8 00 no longer completes 0x52.
  const struct {
    const char* name;
    bool strict;
    BYTE cmd;
    std::uint8_t reg06;
    std::uint8_t reg05;
    bool doneBeforeTurn;  // done within many reads in the starting orientation
    bool doneInTurn;      // done at the first read after 06 and 05 took reg06 and reg05
    const char* board;    // the fixture's own orientation pairs
  } rows[] = {
      {"positive", true, 0x51, 0xE8, 0x00, false, true, ""},
      {"reverse", true, 0x52, 0xF8, 0x00, false, true, ""},
      {"positive needs 05 = 00", true, 0x51, 0xE8, 0x62, false, false, ""},
      {"not strict", false, 0x51, 0x78, 0x80, true, true, ""},
      {"a board's own reverse", true, 0x52, 0xE8, 0x10, false, true, "pd_reverse = [0xE8, 0x10]\n"},
      {"a board's own positive", true, 0x51, 0xEE, 0x00, false, true, "pd_positive = [0xEE, 0x00]\n"},
      {"the default pair on such a board", true, 0x52, 0xF8, 0x00, false, false, "pd_reverse = [0xEE, 0x10]\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The two texts go to different tables: strict_patterns into [bench], the orientation line to
    // the end and so into [[fixture]].
    Make(PresencePreset(row.strict ? "strict_patterns = true\n" : "") + row.board);
    PowerOnSettled();
    const DWORD h = Dut();
    auto read = [&] {
      BYTE b = 0;
      EXPECT_EQ(hub.QvHub_ReadMem(h, kPatternCmd, &b, 1), 0);
      return b;
    };
    // The hub start comes first because a strict bench completes PD messages after one. The first
    // read is not checked; the second has to show the done bit, 0xD0.
    BYTE b = 0x50;
    ASSERT_EQ(hub.QvHub_WriteMem(h, kPatternCmd, &b, 1), 0);
    read();
    ASSERT_EQ(read(), 0xD0);
    // The pre-power-on lanes of the flows: no PD orientation yet.
    Feed(BoardWrite(0x06, 0x78));
    Feed(BoardWrite(0x05, 0x80));
    b = row.cmd;
    ASSERT_EQ(hub.QvHub_WriteMem(h, kPatternCmd, &b, 1), 0);
    BYTE last = 0;
    // Twenty reads rule out a message that merely needs more polling: in a strict row the missing
    // orientation holds it back.
    for (int i = 0; i < 20; ++i) last = read();
    EXPECT_EQ(last == (row.cmd | 0x80), row.doneBeforeTurn);
    // The row that is not strict is finished here, as its message was done without any
    // orientation.
    if (row.doneBeforeTurn) continue;
    // The other orientation does not do either.
    Feed(BoardWrite(0x06, row.cmd == 0x51 ? 0xF8 : 0xE8));
    Feed(BoardWrite(0x05, 0x00));
    // Still the bare command, 0x51 for example, without bit 7.
    EXPECT_EQ(read(), row.cmd);
    // The command is not written again. The message sent in the wrong orientation is still pending
    // and must be done at the first read once both registers match, so 0x51 then reads 0xD1.
    Feed(BoardWrite(0x06, row.reg06));
    Feed(BoardWrite(0x05, row.reg05));
    EXPECT_EQ(read(), row.doneInTurn ? (row.cmd | 0x80) : row.cmd) << "the first read in the orientation";
  }
}

TEST_F(PresenceTest, ShowTellsPowerLanesPendingChangesAndWhyAnElementIsAway) {
  // Elements below the DUT, or following it, give the missing power as their reason too, and not
  // just that a parent is absent.
  EXPECT_NE(Show().find("absent: dut [chip] (unpowered)"), std::string::npos) << Show();
  EXPECT_NE(Show().find("absent: thub1 [chip] (unpowered)"), std::string::npos) << Show();
  EXPECT_NE(Show().find("absent: bb [billboard] (unpowered)"), std::string::npos) << Show();
  PowerOn();
  kiv::clock::Advance(50);
  // The remaining time is counted down on the virtual clock: 50 of 300 ms have passed, which
  // leaves 250.
  EXPECT_NE(Show().find("absent: thub1 [chip] (attaching in 250 ms)"), std::string::npos) << Show();
  kiv::clock::Advance(kAttachMs - 50);
  EXPECT_NE(Show().find("port 1: dut.u2 [chip] devInst 0x"), std::string::npos) << Show();
  // The defaults after power-on: USB 3 lane 00 01, USB 2 lane 00 99, four ports powered and four
  // downstream PHY words at 00 01. The newline at the end of the text proves that no pending
  // change follows.
  EXPECT_NE(Show().find(", power on, lanes u3 00 01 u2 00 99, ports 1 1 1 1, ds 00 01 00 01 00 01 00 01\n"),
            std::string::npos)
      << Show();
  ASSERT_EQ(TpcWrite(0x8A, 0x00, 0x00), 0);
  kiv::clock::Advance(20);
  // The lane values change with the write, while the half itself is still on the bus: 20 of 100 ms
  // are over, so it leaves in 80.
  EXPECT_NE(Show().find("lanes u3 00 00 u2 00 99, ports 1 1 1 1, ds 00 01 00 01 00 01 00 01, u3 detaching in 80 ms\n"),
            std::string::npos)
      << Show();
  ASSERT_EQ(MemWrite(0xDFCD, 0x03), 0);
  kiv::clock::Advance(kDetachMs);
  EXPECT_NE(Show().find("absent: thub2 [chip] (port 2 power off)"), std::string::npos) << Show();
  // The USB 3 half is already gone, so this takes the last half of the DUT. The write itself still
  // works because the USB 2 half stays until its latency is over.
  ASSERT_EQ(TpcWrite(0x102, 0x00, 0x00), 0);
  kiv::clock::Advance(kDetachMs);
  EXPECT_NE(Show().find("absent: dut [chip] (lane off)"), std::string::npos) << Show();
  EXPECT_NE(Show().find("absent: thub1 [chip] (lane off)"), std::string::npos) << Show();
}

TEST_F(PresenceTest, PresetKeysAreChecked) {
  // The errors are matched as parts of the message, so a text around them is allowed. The latency
  // rows test the edges: 0 is accepted for detach_ms, while 60001 is one above the range.
  const struct {
    const char* name;
    std::string text;
    const char* error;  // empty: accepted
  } rows[] = {
      {"latencies", PresencePreset("attach_ms = 500\ndetach_ms = 0\n"), ""},
      {"latency out of range", PresencePreset("attach_ms = 60001\n"), "\"attach_ms\" = 60001 is out of range 0..60000"},
      {"an orientation of three bytes", PresencePreset() + "pd_positive = [0xEE, 0x00, 0x01]\n",
       "\"pd_positive\" holds two bytes: registers 06 and 05"},
      {"an orientation byte over FF", PresencePreset() + "pd_reverse = [0xEE, 0x100]\n",
       "\"pd_reverse\" holds two bytes: registers 06 and 05"},
      {"mux without a fixture",
       "[bench]\nname = \"m\"\n[[root_hub]]\nname = \"pc\"\n[[disk]]\nname = \"cr\"\nparent = \"pc\"\nport = 1\n"
       "mux = 7\n",
       "cr: mux COM7 has no [[fixture]]"},
      {"follows a disk",
       "[bench]\nname = \"m\"\n[[root_hub]]\nname = \"pc\"\n[[disk]]\nname = \"cr\"\nparent = \"pc\"\nport = 1\n"
       "[[billboard]]\nname = \"bb\"\nparent = \"pc\"\nport = 2\nfollows = \"cr\"\n",
       "bb: follows \"cr\", which is no chip"},
      {"two high-speed devices on one port",
       "[bench]\nname = \"m\"\n[[root_hub]]\nname = \"pc\"\n[[chip]]\nname = \"h\"\nparent = \"pc\"\nport = 1\n"
       "[[disk]]\nname = \"a\"\nparent = \"h\"\nport = 1\n[[disk]]\nname = \"b\"\nparent = \"h\"\nport = 1\n",
       "b: port 1 of \"h\" is already taken"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    // Calls UseMemory directly because Make asserts success, and most rows here are meant to be
    // refused.
    const bool ok = Bench::UseMemory(row.text, &error);
    EXPECT_EQ(ok, *row.error == 0) << error;
    if (*row.error != 0) {
      EXPECT_NE(error.find(row.error), std::string::npos) << error;
    }
  }
}

TEST_F(PresenceTest, LatenciesComeFromThePreset) {
  // Both values differ from the defaults of 300 and 100, and from each other, so a latency that
  // ignored its key or took the other one would fail a check here.
  Make(PresencePreset("attach_ms = 500\ndetach_ms = 40\n"));
  PowerOn();
  kiv::clock::Advance(499);
  EXPECT_EQ(Inst(kDutU2), 0u);
  kiv::clock::Advance(1);
  EXPECT_TRUE(AllPresent(kPowered)) << Show();
  PowerOff();
  kiv::clock::Advance(39);
  EXPECT_NE(Inst(kDutU2), 0u);
  kiv::clock::Advance(1);
  EXPECT_TRUE(NonePresent(kPowered)) << Show();
}

// Every Velmar preset: the same bench around a DUT of its own model,
// revision and fixture wiring.
TEST_F(PresenceTest, EachVelmarPresetPutsAReaderUnderEachHalfOfEveryTestHub) {
  // Most rows turn the PD orientation through 06, E8 against F8; two of them keep 06 and turn
  // through 05, 00 against 10, with 06 at E8 in one and EE in the other.
  const struct {
    const char* preset;
    BYTE modelCode;
    BYTE revision;
    BYTE positive[2];  // fixture registers 06 and 05 of the PD orientations
    BYTE reverse[2];
  } rows[] = {
      {"velmar", 0, 0, {0xE8, 0x00}, {0xF8, 0x00}},
      {"velmar_b", 1, 1, {0xE8, 0x00}, {0xF8, 0x00}},
      {"velmar_b_dravin", 1, 2, {0xE8, 0x00}, {0xE8, 0x10}},
      {"velmar_c", 3, 0, {0xE8, 0x00}, {0xF8, 0x00}},
      {"velmar_d", 2, 0, {0xE8, 0x00}, {0xF8, 0x00}},
      {"velmar_d_dravin", 2, 0, {0xEE, 0x00}, {0xEE, 0x10}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.preset);
    // Make is given the path of a preset file here, not the text of a preset.
    Make(std::string(KIV_PRESET_DIR + "/") + row.preset + ".toml");
    PowerOn();
    kiv::clock::Advance(kAttachMs);
    const std::vector<DWORD> hubs = LibraryHubs();
    // Two halves of the DUT and eight of its test hubs; the DUT's must take index 0 and 1. One
    // reader under each of the eight makes the eight readers counted below.
    ASSERT_EQ(hubs.size(), 10u) << Show();
    EXPECT_EQ(hubs[0], Inst(kDutU2));
    EXPECT_EQ(hubs[1], Inst(kDutU3));
    int readers = 0;
    for (int i = 0;; ++i) {
      const DWORD h = disk.QVOpenZelUsbStor(&i);
      if (h == 0) break;
      ++readers;
      disk.QVClose(h);
    }
    EXPECT_EQ(readers, 8) << Show();
    int zero = 0;
    EXPECT_EQ(dummy.QvDummy_Open(&zero), 1);
    dummy.QvDummy_Close();

    const DWORD h = Dut();
    BYTE id[2] = {};
    ASSERT_EQ(hub.QvHub_ReadMem(h, 0xDF45, &id[0], 1), 0);
    ASSERT_EQ(hub.QvHub_ReadMem(h, 0xDFFF, &id[1], 1), 0);
    // The model code is in the two low bits, so the other bits of that register are masked off;
    // the revision fills its whole byte.
    EXPECT_EQ(id[0] & 0x03, row.modelCode);
    EXPECT_EQ(id[1], row.revision);
    Session s(Bench::Get());
    EXPECT_NE(s.H().options & kivbench::kOptStrictPatterns, 0u) << "a skipped start fails on every Velmar bench";
    const kivbench::FixtureState& f = s.H().fixtures[0];
    // Compared as vectors so that the bytes themselves are compared and printed; two arrays would
    // be compared by address.
    EXPECT_EQ(std::vector<BYTE>(f.pdPositive, f.pdPositive + 2), std::vector<BYTE>(row.positive, row.positive + 2));
    EXPECT_EQ(std::vector<BYTE>(f.pdReverse, f.pdReverse + 2), std::vector<BYTE>(row.reverse, row.reverse + 2));
  }
}

}  // namespace
