// A PD controller as the FT2 device under test: the fixture's power and the
// swap at each verdict, the SMBus and the billboard as the flows reach it,
// the port status of its host hub, the fixture's supply and current engines,
// and the acknowledgement engines of each family with their faults. In
// process, on an in-memory bench made from the shipped PD presets, with the
// stand-in libraries loaded as the program loads them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/bench.h"
#include "model/fixture_ops.h"
#include "model/pd_dut.h"
#include "pd_bench_fixture.h"
#include "platform/clock.h"
#include "platform/maker_abi.h"
#include "platform/str_format.h"
#include "model/preset.h"

namespace {

using kivbench::Bench;
using kivbench::FaultMode;
using kivbench::Session;

constexpr int kFailNoAnswer = 1;  // a hub call that nobody acknowledged on the SMBus
constexpr int kFailVendor = 4;

// The flow's own reading of a current code (mA).
int Vcsa(unsigned code) { return static_cast<int>(code * 2500ull / 1048576ull); }

class PdDutTest : public kiv::test::PdBillboardFixture {
 protected:
  // A bench of a shipped preset with a delta of its own (keys of [bench],
  // [[pd]] name = "dut", ...), and a board on its fixture.
  void Make(const std::string& preset, const std::string& delta = "") { MakeBench(BaseLine(preset) + delta); }

  void AddFault(const char* op, int addr, int count = -1) {
    Session s(Bench::Get());
    std::string error;
    ASSERT_TRUE(s.AddFault({.element = m_dut, .op = op, .mode = FaultMode::kNever, .addrLo = addr, .addrHi = addr,
                            .count = count},
                           &error))
        << error;
  }

  int SmbusByte(int addr) {
    BYTE b = 0xEE;
    return hub.QvHub_SmbusReadMemory(h, addr, &b, 1, m_slave) == 0 ? b : -1;
  }
  int SmbusWriteByte(int addr, BYTE value) { return hub.QvHub_SmbusWriteMemory(h, addr, &value, 1, m_slave); }
  int PhyWord(int reg) { return ReadPhy(reg); }
  // The PD message of the Tarvo flows: 07 <- 10 three times around the power
  // cycle, then queries (200 ms apart) that must see bit 4 low, then high.
  std::vector<int> TarvoMessage() {
    W(0x01, 0x00);
    W(0x07, 0x10);
    W(0x07, 0x10);
    W(0x01, 0x01);
    W(0x07, 0x10);
    std::vector<int> bits;
    for (int i = 0; i < 4; ++i) bits.push_back((Q(0x07) & 0x10) != 0 ? 1 : 0);
    return bits;
  }
  // The efuse of the chip the latest verdict took off, as the bench keeps it.
  std::vector<BYTE> EfuseOff(int bytes) {
    Session s(Bench::Get());
    const kivbench::PdBlob& blob = s.Pd(m_dut);
    return std::vector<BYTE>(blob.efuseOff, blob.efuseOff + bytes);
  }
  bool BillboardOpens() {
    int index = 0;
    return dummy.QvDummy_Open(&index) != 0;
  }
};

// ---- power and the swap ----------------------------------------------------

TEST_F(PdDutTest, TheFixturePowersThePdAndItsBillboardFollows) {
  Make("quorin", "[[pd]]\nname = \"dut\"\nbmc_rx = 0x1234\n");
  // Off: nobody answers at the slave, and the billboard is away.
  BYTE b = 0;
  EXPECT_EQ(hub.QvHub_SmbusVdCmdEnable2(h, 1, m_slave), kFailNoAnswer);
  EXPECT_EQ(hub.QvHub_SmbusReadMemory(h, 0xDF32, &b, 1, m_slave), kFailNoAnswer);
  EXPECT_EQ(hub.QvHub_SmbusReadEfuse(h, 0, &b, 1, m_slave), kFailNoAnswer);
  BYTE st[20] = {};
  EXPECT_EQ(hub.QvHub_SmbusGetICStatus2(h, st, 20, m_slave), kFailNoAnswer);
  EXPECT_FALSE(BillboardOpens());
  EXPECT_NE(Show().find("dut [pd] slave 0xD4 on hub, flash code area 0, quorin, power off"), std::string::npos)
      << Show();

  W(0x01, 0x01);
  EXPECT_EQ(hub.QvHub_SmbusGetICStatus2(h, st, 20, m_slave), 0) << "the SMBus answers at once";
  EXPECT_FALSE(BillboardOpens()) << "the billboard needs its attach latency";
  kiv::clock::Advance(kAttachMs);
  EXPECT_TRUE(BillboardOpens());
  // The power-on state.
  for (int reg = 0x0105; reg <= 0x0108; ++reg) EXPECT_EQ(PhyWord(reg), 0x01EF) << reg;
  EXPECT_EQ(PhyWord(0x011A), 0x0010);
  EXPECT_EQ(PhyWord(0x0174), 0x1234);
  EXPECT_EQ(PhyWord(0x0109), 0);
  EXPECT_NE(Show().find("quorin, power on, pattern 0xDF32 = 0x00"), std::string::npos) << Show();

  W(0x01, 0x00);
  EXPECT_EQ(SmbusByte(0xDF32), -1);
  kiv::clock::Advance(kDetachMs);
  EXPECT_FALSE(BillboardOpens());
}

// The Quorin benches differ in the chip's package byte and PID alone, on
// the SMBus and through the billboard alike.
TEST_F(PdDutTest, EachQuorinBenchShowsItsModelsPackageAndPid) {
  const struct {
    const char* preset;
    BYTE package;
    WORD pid;
  } benches[] = {
      {.preset = "quorin", .package = 0x06, .pid = 0xA9E1},
      {.preset = "quorin_c", .package = 0x04, .pid = 0xA9E5},
      {.preset = "quorin_e", .package = 0x05, .pid = 0xD7F5},
  };
  for (const auto& b : benches) {
    SCOPED_TRACE(b.preset);
    ASSERT_NO_FATAL_FAILURE(Make(b.preset));
    PowerOn();
    BYTE st[20] = {};
    ASSERT_EQ(hub.QvHub_SmbusGetICStatus2(h, st, 20, m_slave), 0);
    EXPECT_EQ(st[2], 0x00) << "version a";
    EXPECT_EQ(st[7], b.package);
    EXPECT_EQ(st[11] | st[12] << 8, b.pid);
    BYTE bb[20] = {};
    ASSERT_TRUE(BillboardOpens());
    ASSERT_NE(dummy.QvDummy_GetICStatus(bb, 20), 0);
    EXPECT_EQ(std::vector<BYTE>(bb, bb + 20), std::vector<BYTE>(st, st + 20));
    dummy.QvDummy_Close();
  }
}

TEST_F(PdDutTest, EachVerdictSwapsTheChipKeepingOrRenewingItsEfuse) {
  struct Row {
    const char* what;
    const char* swap;
    std::uint8_t verdict;
    int byte0, byte5;  // efuse after the swap
  };
  const Row rows[] = {
      {"pass, a retest keeps the efuse", "same", 0x06, 0x03, 0x40},
      {"fail, a retest keeps the efuse", "same", 0x02, 0x03, 0x40},
      {"pass, a new chip", "new", 0x06, 0x01, 0x00},
      {"fail, a new chip", "new", 0x02, 0x01, 0x00},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Make("quorin", std::string("[[pd]]\nname = \"dut\"\nefuse = [0x01, 0x00, 0x7F]\n[[fixture]]\ncom = 7\nswap = \"") +
                       r.swap + "\"\n");
    PowerOn();
    BYTE fuse[6] = {};
    ASSERT_EQ(hub.QvHub_SmbusReadEfuse(h, 0, fuse, 6, m_slave), 0);
    EXPECT_EQ(fuse[0], 0x01) << "the preset burned it";
    EXPECT_EQ(fuse[2], 0x7F);
    const BYTE burn[6] = {0x02, 0, 0, 0, 0, 0x40};
    ASSERT_EQ(hub.QvHub_SmbusWriteEfuse(h, 0, const_cast<BYTE*>(burn), 6, m_slave), 0);
    // Volatile state: memory, PHY, vendor mode, the acknowledgement.
    ASSERT_EQ(SmbusWriteByte(0x1234, 0x5A), 0);
    ASSERT_EQ(SmbusWriteByte(0xDF32, 0x01), 0);
    ASSERT_EQ(SmbusByte(0xDF32), 0x81);
    const BYTE word[2] = {0x34, 0x12};
    ASSERT_EQ(hub.QvHub_SmbusWritePhy(h, 0x0105, const_cast<BYTE*>(word), 2, m_slave), 0);
    ASSERT_EQ(hub.QvHub_SmbusVdCmdEnable2(h, 3, m_slave), 0);

    W(0x01, r.verdict);
    EXPECT_EQ(SmbusByte(0x1234), -1) << "the verdict takes the chip off";
    kiv::clock::Advance(kDetachMs);
    EXPECT_FALSE(BillboardOpens());
    EXPECT_NE(Show().find(std::string(r.swap) == "new" ? "swap new" : "power off"), std::string::npos) << Show();
    // The chip taken off keeps its burned efuse apart, whatever comes next.
    const std::vector<BYTE> burned = {0x03, 0x00, 0x7F, 0x00, 0x00, 0x40};
    EXPECT_EQ(EfuseOff(6), burned);
    EXPECT_NE(Show().find(", 1 chips off"), std::string::npos) << Show();

    PowerOn();
    EXPECT_EQ(SmbusByte(0x1234), 0x00);
    EXPECT_EQ(SmbusByte(0xDF32), 0x00) << "the next chip starts unacknowledged";
    EXPECT_EQ(PhyWord(0x0105), 0x01EF);
    BYTE page[16] = {};
    EXPECT_EQ(hub.QvHub_SmbusWriteFlash2(h, 0, page, 16, m_slave), kFailVendor) << "vendor commands are off again";
    ASSERT_EQ(hub.QvHub_SmbusReadEfuse(h, 0, fuse, 6, m_slave), 0);
    EXPECT_EQ(fuse[0], r.byte0);
    EXPECT_EQ(fuse[5], r.byte5);
    EXPECT_EQ(fuse[2], 0x7F);
    EXPECT_TRUE(BillboardOpens());
    EXPECT_EQ(EfuseOff(6), burned) << "the record is the chip taken off, not the one on the fixture";

    // The next verdict takes this chip off: the record is its efuse.
    W(0x01, r.verdict);
    EXPECT_EQ(EfuseOff(6), std::vector<BYTE>(fuse, fuse + 6));
    EXPECT_NE(Show().find(", 2 chips off"), std::string::npos) << Show();
  }
}

// ---- the SMBus and the PHY -------------------------------------------------

TEST_F(PdDutTest, SmbusReachesMemoryPhyAndEfuseWithoutVendorModeButNotFlash) {
  Make("quorin");
  PowerOn();
  // Pattern 6 of the flows turns the commands on at the chip's address and
  // off again at 0xD4, which is this chip's: the chip answers all the same.
  ASSERT_EQ(hub.QvHub_SmbusVdCmdEnable2(h, 1, m_slave), 0);
  ASSERT_EQ(hub.QvHub_SmbusVdCmdEnable2(h, 0, 0xD4), 0);
  EXPECT_EQ(SmbusWriteByte(0xDF08, 0x88), 0);
  EXPECT_EQ(SmbusByte(0xDF08), 0x88);
  const BYTE word[2] = {0x8C, 0xCC};
  EXPECT_EQ(hub.QvHub_SmbusWritePhy(h, 0x0109, const_cast<BYTE*>(word), 2, m_slave), 0);
  EXPECT_EQ(PhyWord(0x0109), 0xCC8C);
  BYTE fuse = 0x10;
  EXPECT_EQ(hub.QvHub_SmbusWriteEfuse(h, 18, &fuse, 1, m_slave), 0);
  EXPECT_EQ(hub.QvHub_SmbusReadEfuse(h, 18, &fuse, 1, m_slave), 0);
  EXPECT_EQ(fuse, 0x10);
  BYTE page[16] = {};
  EXPECT_EQ(hub.QvHub_SmbusWriteFlash2(h, 0, page, 16, m_slave), kFailVendor);
  EXPECT_EQ(hub.QvHub_SmbusReadFlash2(h, 0, page, 16, m_slave), kFailVendor);
  ASSERT_EQ(hub.QvHub_SmbusVdCmdEnable2(h, 3, m_slave), 0);
  EXPECT_EQ(hub.QvHub_SmbusWriteFlash2(h, 0, page, 16, m_slave), 0);
}

TEST_F(PdDutTest, PhyReachesTheLaterFamiliesRegistersUpTo0x3FF) {
  Make("selvik_e");
  PowerOn();
  // The 10G patterns and the Aux mux of SelvikE, and the last register.
  for (int reg : {0x03D0, 0x03D1, 0x03D2, 0x03D3, 0x03D6, 0x03FF}) {
    SCOPED_TRACE(reg);
    const BYTE word[2] = {static_cast<BYTE>(reg), 0x08};
    ASSERT_EQ(hub.QvHub_SmbusWritePhy(h, reg, const_cast<BYTE*>(word), 2, m_slave), 0);
    EXPECT_EQ(PhyWord(reg), 0x0800 | (reg & 0xFF));
    EXPECT_EQ(PhyWord(reg - 0x200), 0) << "a register of its own, not an alias";
  }
  ASSERT_TRUE(BillboardOpens());
  BYTE viaBillboard[2] = {};
  ASSERT_NE(dummy.QvDummy_ReadPhy(0x03D6, viaBillboard, 2), 0);
  EXPECT_EQ(viaBillboard[0] | viaBillboard[1] << 8, 0x08D6);
  BYTE two[2] = {};
  EXPECT_NE(hub.QvHub_SmbusReadPhy(h, 0x0400, two, 2, m_slave), 0);
}

// ---- the host hub's port status ---------------------------------------------

TEST_F(PdDutTest, PortStatusOfTheHostHubAnswersFromTheDeviceTree) {
  struct Row {
    const char* preset;
    int speedByte;  // 0x8107 while the billboard is there
  };
  for (const Row& r : {Row{"quorin", 0x00}, Row{"selvik", 0x04}}) {
    SCOPED_TRACE(r.preset);
    Make(r.preset);
    EXPECT_EQ(HubByte(0x8106), 0x00);
    EXPECT_EQ(HubByte(0x8107), 0x00);
    W(0x01, 0x01);
    EXPECT_EQ(HubByte(0x8106), 0x00) << "the billboard is still attaching";
    kiv::clock::Advance(kAttachMs);
    BYTE both[2] = {};
    ASSERT_EQ(hub.QvHub_ReadMem(h, 0x8106, both, 2), 0);
    EXPECT_EQ(both[0], 0x03);
    EXPECT_EQ(both[1], r.speedByte);
    EXPECT_EQ(HubByte(0x8206), 0x00) << "nothing on port 2";
    EXPECT_EQ(HubByte(0x8406), 0x00);
    // A stale write does not stick: the tree decides.
    BYTE zero = 0;
    ASSERT_EQ(hub.QvHub_WriteMem(h, 0x8106, &zero, 1), 0);
    EXPECT_EQ(HubByte(0x8106), 0x03);
    W(0x01, 0x06);
    kiv::clock::Advance(kDetachMs);
    EXPECT_EQ(HubByte(0x8106), 0x00);
    EXPECT_EQ(HubByte(0x8107), 0x00);
  }
}

TEST_F(PdDutTest, AHubWithoutAPdUnderTestKeepsPlainMemory) {
  std::string error;
  ASSERT_TRUE(Bench::UseMemory("[bench]\nname = \"p\"\n[[root_hub]]\nname = \"pc\"\n[[chip]]\nname = \"hub\"\n"
                               "parent = \"pc\"\nport = 1\n[[pd]]\nname = \"pd\"\nchip = \"hub\"\n"
                               "[[device]]\nname = \"d\"\nparent = \"hub\"\nport = 1\n",
                               &error))
      << error;
  int index = 0;
  h = hub.QvHub_Open(&index);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(hub.QvHub_VdCmdEnable(h, 1), 0);
  BYTE v = 0x77;
  ASSERT_EQ(hub.QvHub_WriteMem(h, 0x8106, &v, 1), 0);
  EXPECT_EQ(HubByte(0x8106), 0x77);
}

// ---- the fixture's engines ---------------------------------------------------

TEST_F(PdDutTest, Register20LatchesTheSupplyAndAnswersDone) {
  Make("tarvo");
  struct Row {
    int level;  // registers 22:21
    std::uint8_t cmd;
    int line;   // 0 VCC1, 1 VCC2
    std::uint32_t uv;
  };
  const Row rows[] = {{0x0190, 0x01, 0, 200000},  {0x099C, 0x01, 0, 1230000}, {0x099C, 0x03, 1, 1230000},
                      {0x0A28, 0x05, 0, 2600000}, {0x0A28, 0x07, 1, 2600000}, {0x0D0C, 0x05, 0, 3340000}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.level);
    W(0x21, static_cast<std::uint8_t>(r.level));
    W(0x22, static_cast<std::uint8_t>(r.level >> 8));
    W(0x20, r.cmd);
    EXPECT_EQ(Q(0x20), 0x00) << "done at once";
    EXPECT_EQ(Fixture().vccUv[r.line], r.uv);
  }
  // Another command changes neither line.
  const kivbench::FixtureState before = Fixture();
  W(0x20, 0x02);
  EXPECT_EQ(Fixture().vccUv[0], before.vccUv[0]);
  EXPECT_EQ(Fixture().vccUv[1], before.vccUv[1]);
}

TEST_F(PdDutTest, CurrentEngineMeasuresThePoweredPdThroughTheRealRegisters) {
  struct Row {
    std::uint32_t ua;
    bool powered;
    unsigned code;
    int vcsa;
  };
  const Row rows[] = {{998, true, 0x01A3, 0},  {999, true, 0x01A4, 1},    {10000, true, 0x1063, 10},
                      {25500, true, 0x29C8, 25}, {156000, true, 0xFF98, 156}, {10000, false, 0x0000, 0},
                      {2500000, true, 0xFFFF, 156}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.ua);
    Make("quorin", "[[pd]]\nname = \"dut\"\ncurrent_ua = " + std::to_string(r.ua) + "\n");
    EXPECT_EQ(Q(0x10), 0x00) << "nothing measured yet";
    if (r.powered) W(0x01, 0x01);
    W(0x10, 0x03);
    EXPECT_EQ(Q(0x10), 0x01) << "busy for one query";
    EXPECT_EQ(Q(0x10), 0x02);
    EXPECT_EQ(Q(0x10), 0x02);
    const int lo = Q(0x11);
    const int hi = Q(0x12);
    ASSERT_GE(lo, 0);
    ASSERT_GE(hi, 0);
    const unsigned code = static_cast<unsigned>(lo | hi << 8);
    EXPECT_EQ(code, r.code);
    EXPECT_EQ(Vcsa(code), r.vcsa);
  }
}

TEST_F(PdDutTest, CurrentBusyQueriesSetHowLongTheMeasurementTakes) {
  Make("quorin", "[[pd]]\nname = \"dut\"\ncurrent_ua = 10000\n[[fixture]]\ncom = 7\ncurrent_busy_queries = 3\n");
  PowerOn();
  W(0x10, 0x03);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Q(0x10), 0x01) << i;
  EXPECT_EQ(Q(0x10), 0x02);
  // A new measurement starts the count again, and sees a new current.
  W(0x01, 0x00);
  W(0x10, 0x03);
  EXPECT_EQ(Q(0x10), 0x01);
  EXPECT_EQ(Q(0x11), 0x00);
  EXPECT_EQ(Q(0x12), 0x00);
}

// ---- acknowledgement engines ------------------------------------------------

// The flows' pattern set-up: read the register, put the pattern number in
// its low nibble, write it back; then the acknowledgement in bit 7.
int SetPattern(kiv::test::DummyLibrary& dummy, int reg, int n) {
  BYTE v = 0;
  if (dummy.QvDummy_ReadMem(reg, &v, 1) == 0) return -1;
  v = static_cast<BYTE>((v & 0xF0) | n);
  if (dummy.QvDummy_WriteMem(reg, &v, 1) == 0) return -1;
  return dummy.QvDummy_ReadMem(reg, &v, 1) != 0 ? v >> 7 : -1;
}

TEST_F(PdDutTest, QuorinAndSelvikToggleBit7OfTheirPatternRegisterOnEachPattern) {
  struct Row {
    const char* preset;
    int reg;
    int other;  // the register of the other family: plain memory here
  };
  for (const Row& r : {Row{"quorin", 0xDF32, 0xDF33}, Row{"selvik", 0xDF33, 0xDF32}}) {
    SCOPED_TRACE(r.preset);
    Make(r.preset);
    PowerOn();
    ASSERT_TRUE(BillboardOpens());
    ASSERT_NE(dummy.QvDummy_VdCmdEnable(1), 0);
    AddFault("pd.ack", 5);
    // Through the billboard, then through the SMBus: one register.
    EXPECT_EQ(SetPattern(dummy, r.reg, 1), 1);
    EXPECT_EQ(SetPattern(dummy, r.reg, 2), 0);
    EXPECT_EQ(SetPattern(dummy, r.reg, 3), 1);
    ASSERT_EQ(SmbusWriteByte(r.reg, 0x04), 0);
    EXPECT_EQ(SmbusByte(r.reg), 0x04) << "pattern 4: the level goes back to 0";
    // Pattern 5 is never acknowledged: bit 7 stays at the level of pattern 4.
    EXPECT_EQ(SetPattern(dummy, r.reg, 5), 0);
    EXPECT_EQ(SetPattern(dummy, r.reg, 6), 1);
    ASSERT_EQ(SmbusWriteByte(r.reg, 0x80), 0);
    EXPECT_EQ(SmbusByte(r.reg), 0x80) << "bit 7 is the chip's: a write of it changes nothing";
    ASSERT_EQ(SmbusWriteByte(r.other, 0x01), 0);
    EXPECT_EQ(SmbusByte(r.other), 0x01);
    EXPECT_NE(Show().find(kiv::StrFormat(", pattern 0x%04X = 0x80", r.reg)), std::string::npos) << Show();
  }
}

TEST_F(PdDutTest, TarvoAcknowledgesOnFixtureRegister07) {
  Make("tarvo");
  W(0x07, 0x01);
  EXPECT_EQ(Q(0x07), 0x01) << "off: no acknowledgement";
  W(0x01, 0x01);
  AddFault("pd.ack", 3);
  W(0x07, 0x00);
  EXPECT_EQ(Q(0x07), 0x00);
  W(0x07, 0x01);
  EXPECT_EQ(Q(0x07), 0x11);
  W(0x07, 0x02);
  EXPECT_EQ(Q(0x07), 0x02);
  W(0x07, 0x03);
  EXPECT_EQ(Q(0x07), 0x03) << "pattern 3 is never acknowledged";
  W(0x07, 0x04);
  EXPECT_EQ(Q(0x07), 0x14);
  EXPECT_NE(Show().find("tarvo, power on, ack 1"), std::string::npos) << Show();
  W(0x07, 0x00);
  EXPECT_EQ(Q(0x07), 0x00) << "the handshake reset";
  // The verdict swaps the chip: the next one starts at 0.
  W(0x07, 0x05);
  W(0x01, 0x06);
  W(0x01, 0x01);
  EXPECT_EQ(Q(0x07), 0x05);
}

TEST_F(PdDutTest, TarvoPdMessageReadsLowThenHigh) {
  Make("tarvo");
  EXPECT_EQ(TarvoMessage(), (std::vector<int>{0, 0, 1, 1}));
  EXPECT_NE(Show().find("PD message after 4 queries"), std::string::npos) << Show();

  Make("tarvo", "[[pd]]\nname = \"dut\"\nmsg_low_reads = 0\n");
  EXPECT_EQ(TarvoMessage(), (std::vector<int>{1, 1, 1, 1})) << "no low phase: the flow's first read fails";

  // A fault of count 1 takes one whole message, whatever its three 07 <- 10.
  Make("tarvo");
  AddFault("pd.message", 0, 1);
  EXPECT_EQ(TarvoMessage(), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(TarvoMessage(), (std::vector<int>{0, 0, 1, 1}));

  // Unpowered, the chip never answers.
  Make("tarvo");
  W(0x07, 0x10);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Q(0x07), 0x00) << i;
}

TEST_F(PdDutTest, QuorinPdMessageCompletesWhenTheBoardHoldsThePdPath) {
  for (const char* preset : {"quorin", "selvik"}) {
    SCOPED_TRACE(preset);
    Make(preset);
    const int reg = std::string(preset) == "selvik" ? 0xDF33 : 0xDF32;
    PowerOn();
    W(0x0A, 0xD7);
    W(0x09, 0x08);
    EXPECT_EQ(SmbusByte(reg), 0x00);
    W(0x06, 0xFF);
    EXPECT_EQ(SmbusByte(reg), 0x80);
    // Leaving the path and coming back is another message; a fault stops it.
    AddFault("pd.message", 0, 1);
    ASSERT_EQ(SmbusWriteByte(reg, 0x01), 0);  // a pattern takes the level to 0
    ASSERT_EQ(SmbusByte(reg), 0x01);
    W(0x09, 0x02);
    W(0x09, 0x08);
    EXPECT_EQ(SmbusByte(reg), 0x01) << "fault pd.message";
    W(0x09, 0x02);
    W(0x09, 0x08);
    EXPECT_EQ(SmbusByte(reg), 0x81);
    // Held through a power cycle: the chip sends the message at power-on.
    W(0x01, 0x00);
    EXPECT_EQ(SmbusByte(reg), -1);
    W(0x01, 0x01);
    EXPECT_EQ(SmbusByte(reg), 0x80);
  }
}

TEST_F(PdDutTest, SelvikECommandsReadBackDoneInBit7) {
  Make("selvik_e");
  PowerOn();
  AddFault("pd.ack", 4);
  AddFault("pd.message", 1);
  struct Row {
    BYTE cmd;
    int read;
  };
  const Row rows[] = {{0x40, 0x40}, {0x41, 0xC1}, {0x43, 0xC3}, {0x44, 0x44}, {0x48, 0xC8},
                      {0x50, 0xD0}, {0x51, 0x51}, {0x42, 0xC2}, {0x22, 0x22}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.cmd);
    ASSERT_EQ(SmbusWriteByte(0xDF32, r.cmd), 0);
    EXPECT_EQ(SmbusByte(0xDF32), r.read);
  }
  W(0x01, 0x00);
  W(0x01, 0x01);
  ASSERT_EQ(SmbusWriteByte(0xDF32, 0x41), 0);
  EXPECT_EQ(SmbusByte(0xDF32), 0xC1);
}

// ---- preset keys -----------------------------------------------------------

TEST_F(PdDutTest, DamagedPdAndFixtureKeysAreRefusedWithTheirName) {
  struct Row {
    const char* delta;
    const char* error;
  };
  const Row rows[] = {
      {"[[pd]]\nname = \"dut\"\nfamily = \"zorro\"\n", "family \"zorro\" is none of tarvo, quorin, selvik, selvike"},
      {"[[pd]]\nname = \"dut\"\nfamily = 3\n", "\"family\" must be a string"},
      {"[[pd]]\nname = \"dut\"\nfamily = \"tarvo\"\npattern_reg = 0xDF32\n",
       "\"pattern_reg\" needs family quorin, selvik or selvike"},
      {"[[pd]]\nname = \"dut\"\nmsg_low_reads = 2\n", "\"msg_low_reads\" needs family = \"tarvo\""},
      {"[[pd]]\nname = \"dut\"\npowered = 1\n", "\"powered\" must be true or false"},
      {"[[pd]]\nname = \"dut\"\ncurrent_ua = -1\n", "\"current_ua\" = -1 is out of range 0..2500000"},
      {"[[pd]]\nname = \"dut\"\nbmc_rx = 0x10000\n", "\"bmc_rx\" = 65536 is out of range"},
      {"[[pd]]\nname = \"dut\"\nefuse_size = 2\nefuse = [1, 2, 3]\n", "\"efuse\" holds 3 bytes, more than efuse_size 2"},
      {"[[pd]]\nname = \"dut\"\nefuse = [1, 256]\n", "\"efuse\" holds bytes 0 to 0xFF"},
      {"[[pd]]\nname = \"dut\"\nefuse = 5\n", "\"efuse\" must be an array"},
      {"[[pd]]\nname = \"dut\"\nack = 1\n", "pd \"dut\": unknown key \"ack\""},
      {"[[fixture]]\ncom = 7\nswap = \"old\"\n", "swap \"old\" is none of same, new"},
      {"[[fixture]]\ncom = 7\ncurrent_busy_queries = 256\n", "\"current_busy_queries\" = 256 is out of range 0..255"},
      {"[[fixture]]\ncom = 7\ndut = \"bb\"\n", "dut \"bb\" is no chip or PD controller"},
      {"[[billboard]]\nname = \"bb\"\nspeed = \"warp\"\n", "speed \"warp\" is none of"},
      {"[[billboard]]\nname = \"bb\"\nfollows = \"pc\"\n", "follows \"pc\", which is no chip or PD controller"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.delta);
    kivbench::Preset preset;
    std::string error;
    EXPECT_FALSE(kivbench::LoadPreset(std::string("base = \"quorin\"\n") + r.delta, &preset, &error));
    EXPECT_NE(error.find(r.error), std::string::npos) << error;
  }
}

TEST_F(PdDutTest, ShippedPdPresetsGiveEachFamilyItsChip) {
  struct Row {
    const char* preset;
    kivbench::PdFamily family;
    int slave;
    int patternReg;
    int package;
    int pid;
    bool highSpeedBillboard;
    bool swapNew;
  };
  using kivbench::PdFamily;
  const Row rows[] = {
      {"quorin", PdFamily::kQuorin, 0xD4, 0xDF32, 0x06, 0xA9E1, false, false},
      {"tarvo", PdFamily::kTarvo, 0xD4, 0xDF32, 0x14, 0xA9E1, false, false},
      {"selvik", PdFamily::kSelvik, 0xAC, 0xDF33, 0x06, 0xB6C1, true, false},
      {"selvik_e", PdFamily::kSelvikE, 0xA4, 0xDF32, 0x06, 0xB6D3, true, false},
      {"quorin_b", PdFamily::kQuorin, 0xC4, 0xDF32, 0x02, 0xA9E3, false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.preset);
    kivbench::Preset preset;
    std::string error;
    ASSERT_TRUE(kivbench::LoadPreset(r.preset, &preset, &error)) << error;
    EXPECT_EQ(preset.name, r.preset);
    const kivbench::Element* pd = nullptr;
    const kivbench::Element* bb = nullptr;
    for (const auto& pe : preset.elements) {
      if (pe.element.kind == kivbench::ElementKind::kPd) pd = &pe.element;
      if (pe.element.kind == kivbench::ElementKind::kBillboard) bb = &pe.element;
    }
    ASSERT_NE(pd, nullptr);
    ASSERT_NE(bb, nullptr);
    EXPECT_EQ(pd->pd.family, r.family);
    EXPECT_EQ(pd->pd.slave, r.slave);
    EXPECT_EQ(pd->pd.patternReg, r.patternReg);
    EXPECT_EQ(pd->pd.package, r.package);
    EXPECT_EQ(pd->pd.pid, r.pid);
    EXPECT_EQ(pd->powered, 0) << "off until the fixture powers it";
    EXPECT_EQ(bb->speed, r.highSpeedBillboard ? kivbench::UsbSpeed::kHigh : kivbench::UsbSpeed::kFull);
    ASSERT_EQ(preset.fixtures.size(), 1u);
    EXPECT_EQ(preset.fixtures[0].powerMode, 1) << "register 01 switches the DUT";
    EXPECT_EQ(preset.fixtures[0].swapNew != 0, r.swapNew);
  }
}

}  // namespace
