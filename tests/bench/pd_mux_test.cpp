// The mux side of a PD controller under test: the readers behind its mux as
// the host hub's control port and the PD's PHY switch them, with the port
// status that follows and the billboard that gives up its port; the host's
// 10G mux check; the Tarvo start bit on the virtual clock; the fixture's kept
// error codes; and what `kiv-bench set` and `show` add for it. In process on
// the shipped PD presets, with the stand-in libraries as the program loads
// them (the kiv-bench cases run the tool).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/bench.h"
#include "model/fixture_ops.h"
#include "pd_bench_fixture.h"
#include "platform/clock.h"
#include "platform/maker_abi.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using kivbench::Bench;
using kivbench::FaultMode;
using kivbench::Session;

constexpr int kControlPort = 0xDF72;
constexpr BYTE kPortOn = 0x00;
constexpr BYTE kPortOff = 0x08;

class PdMuxTest : public kiv::test::PdBillboardFixture {
 protected:
  void Make(const std::string& preset, const std::string& delta = "") {
    ASSERT_NO_FATAL_FAILURE(MakeBench(BaseLine(preset) + delta));
    m_hub = Element("hub");
  }

  void HubWrite(int addr, BYTE value) { ASSERT_EQ(hub.QvHub_WriteMem(h, addr, &value, 1), 0) << std::hex << addr; }
  void Phy(int reg, int word) {
    BYTE b[2] = {static_cast<BYTE>(word), static_cast<BYTE>(word >> 8)};
    ASSERT_EQ(hub.QvHub_SmbusWritePhy(h, reg, b, 2, m_slave), 0) << std::hex << reg;
  }
  // What the tree shows of an element: -1 absent, else its port; *speed its speed.
  int PortOf(const char* name, kivbench::UsbSpeed* speed = nullptr) {
    Session s(Bench::Get());
    const int e = s.FindElement(name);
    const int node = e >= 0 ? s.NodeOf(e, kivbench::NodeRole::kMain) : -1;
    if (node < 0) return -1;
    if (speed != nullptr) *speed = s.N(node).speed;
    return s.N(node).parentPort;
  }
  void AddFault(int element, const char* op, FaultMode mode, int value = 0, int count = -1, int addr = -1) {
    Session s(Bench::Get());
    std::string error;
    kivbench::FaultRecipe recipe{.element = element, .op = op, .mode = mode, .value = value, .count = count};
    if (addr >= 0) recipe.addrLo = recipe.addrHi = addr;
    ASSERT_TRUE(s.AddFault(recipe, &error)) << error;
  }
  int Element(const char* name) {
    Session s(Bench::Get());
    return s.FindElement(name);
  }
  // The start bit as the Tarvo flow polls it: no pause between reads.
  std::vector<int> StartBits(int reads) {
    std::vector<int> bits;
    for (int i = 0; i < reads; ++i) bits.push_back(HubByte(0xDF44));
    return bits;
  }

  int m_hub = -1;
};

// ---- readers behind the PD's mux --------------------------------------------

TEST_F(PdMuxTest, AReaderFollowsTheControlPortThePhyAndThePdPower) {
  struct Row {
    const char* preset;
    const char* reader;
    int port, phy, value;
  };
  const Row rows[] = {
      {"quorin", "aux_reader", 4, 0x0170, 0x0800}, {"quorin", "aux_reader", 4, 0x0170, 0x0C00},
      {"quorin", "hs_reader", 3, 0x000B, 0x0C08},  {"selvik", "hs_reader", 3, 0x000B, 0x0C08},
      {"tarvo", "aux_reader", 4, 0x0170, 0x0C00},  {"tarvo", "hs_reader", 3, 0x0171, 0x6600},
      {"tarvo", "hs_reader", 3, 0x0171, 0x9900},   {"tarvo", "hs_reader", 3, 0x0171, 0x4400},
      {"selvik_e", "aux_reader", 4, 0x03D6, 0x0800},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.preset) + " " + r.reader + " " + std::to_string(r.value));
    Make(r.preset);
    const int status = 0x8006 + r.port * 0x100;
    PowerOn();
    // The flows' order: control port off, the route, control port on.
    HubWrite(kControlPort, kPortOff);
    Phy(r.phy, r.value);
    kiv::clock::Advance(kAttachMs);
    EXPECT_EQ(PortOf(r.reader), -1) << "the control port is off";
    EXPECT_EQ(HubByte(status), 0x00);
    HubWrite(kControlPort, kPortOn);
    kiv::clock::Advance(kAttachMs - 1);
    EXPECT_EQ(PortOf(r.reader), -1) << "an arrival takes its latency";
    kiv::clock::Advance(1);
    kivbench::UsbSpeed speed{};
    EXPECT_EQ(PortOf(r.reader, &speed), r.port);
    EXPECT_EQ(speed, kivbench::UsbSpeed::kHigh);
    EXPECT_EQ(HubByte(status), 0x03);
    EXPECT_EQ(HubByte(status + 1), 0x04) << "a high-speed device";
    // The PHY back to 0: the reader leaves.
    Phy(r.phy, 0x0000);
    kiv::clock::Advance(kDetachMs);
    EXPECT_EQ(PortOf(r.reader), -1);
    EXPECT_EQ(HubByte(status), 0x00);
    EXPECT_EQ(HubByte(status + 1), 0x00);
    // A value of no route does not switch it.
    Phy(r.phy, 0x0400);
    kiv::clock::Advance(kAttachMs);
    EXPECT_EQ(PortOf(r.reader), -1);
    // The control port off, and the PD's power off, take it away too.
    Phy(r.phy, r.value);
    kiv::clock::Advance(kAttachMs);
    ASSERT_EQ(PortOf(r.reader), r.port);
    HubWrite(kControlPort, kPortOff);
    kiv::clock::Advance(kDetachMs);
    EXPECT_EQ(PortOf(r.reader), -1) << "control port off";
    HubWrite(kControlPort, kPortOn);
    kiv::clock::Advance(kAttachMs);
    ASSERT_EQ(PortOf(r.reader), r.port);
    W(0x01, 0x00);
    kiv::clock::Advance(kDetachMs);
    EXPECT_EQ(PortOf(r.reader), -1) << "PD off";
    EXPECT_NE(Show().find(std::string("absent: ") + r.reader + " [disk] (PD mux route of dut off)"),
              std::string::npos)
        << Show();
    // Powered again, the PHY starts at 0: no route.
    PowerOn();
    EXPECT_EQ(PortOf(r.reader), -1);
  }
}

TEST_F(PdMuxTest, TheBillboardGivesItsPortToTheU2ReaderOfItsPd) {
  Make("selvik_e");
  PowerOn();
  EXPECT_EQ(PortOf("bb"), 1);
  EXPECT_EQ(HubByte(0x8107), 0x04) << "a high-speed billboard";
  // SelvikE's U2 check: control port off, PHY 0x000B, control port on.
  HubWrite(kControlPort, kPortOff);
  Phy(0x000B, 0x0C08);
  HubWrite(kControlPort, kPortOn);
  kiv::clock::Advance(kDetachMs);
  EXPECT_EQ(PortOf("bb"), -1) << "the billboard leaves first";
  EXPECT_EQ(PortOf("hs_reader"), -1);
  EXPECT_NE(Show().find("absent: bb [billboard] (port 1 given to hs_reader)"), std::string::npos) << Show();
  kiv::clock::Advance(kAttachMs - kDetachMs);
  kivbench::UsbSpeed speed{};
  EXPECT_EQ(PortOf("hs_reader", &speed), 1);
  EXPECT_EQ(speed, kivbench::UsbSpeed::kHigh);
  EXPECT_EQ(HubByte(0x8106), 0x03);
  EXPECT_EQ(HubByte(0x8107), 0x04);
  int index = 0;
  EXPECT_EQ(dummy.QvDummy_Open(&index), 0) << "no billboard to open";
  // The route back: the reader goes and the billboard comes back.
  Phy(0x000B, 0x0000);
  HubWrite(kControlPort, kPortOff);
  kiv::clock::Advance(kAttachMs);
  EXPECT_EQ(PortOf("hs_reader"), -1);
  EXPECT_EQ(PortOf("bb"), 1);
  EXPECT_EQ(dummy.QvDummy_Open(&index), 1);

  // A reader on another port leaves the billboard alone.
  Make("quorin");
  PowerOn();
  HubWrite(kControlPort, kPortOn);
  Phy(0x000B, 0x0C08);
  kiv::clock::Advance(kAttachMs);
  EXPECT_EQ(PortOf("hs_reader"), 3);
  EXPECT_EQ(PortOf("bb"), 1);
}

TEST_F(PdMuxTest, ReaderFaultsKeepItAwaySlowItDownOrKeepItThere) {
  struct Row {
    const char* what;
    const char* op;
    FaultMode mode;
    int value;
    bool firstConnects;     // the first connection of the route
    int status7;            // 0x8407 while connected
    bool firstDeparts;      // and its departure
  };
  const Row rows[] = {
      {"never connects", "reader.attach", FaultMode::kNever, 0, false, 0x00, true},
      {"a full-speed device", "reader.attach", FaultMode::kValue, 1, true, 0x00, true},
      {"never disconnects", "reader.detach", FaultMode::kNever, 0, true, 0x04, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Make("quorin");
    AddFault(Element("aux_reader"), r.op, r.mode, r.value, 1);
    PowerOn();
    HubWrite(kControlPort, kPortOn);
    Phy(0x0170, 0x0800);
    kiv::clock::Advance(10 * kAttachMs);
    EXPECT_EQ(HubByte(0x8406), r.firstConnects ? 0x03 : 0x00);
    if (r.firstConnects) {
      EXPECT_EQ(HubByte(0x8407), r.status7);
    }
    Phy(0x0170, 0x0000);
    kiv::clock::Advance(10 * kDetachMs);
    EXPECT_EQ(HubByte(0x8406), r.firstDeparts ? 0x00 : 0x03);
    // One hit: the reverse plug finds the reader as it is.
    Phy(0x0170, 0x0C00);
    kiv::clock::Advance(kAttachMs);
    EXPECT_EQ(HubByte(0x8406), 0x03);
    EXPECT_EQ(HubByte(0x8407), 0x04);
    Phy(0x0170, 0x0000);
    kiv::clock::Advance(kDetachMs);
    EXPECT_EQ(HubByte(0x8406), 0x00);
  }
}

// ---- the 10G mux check --------------------------------------------------------

TEST_F(PdMuxTest, TheTenGigMuxCheckIsDoneAfterItsReadsWithExactly0x20) {
  struct Row {
    const char* preset;
    const char* delta;
    BYTE command;
    int doneRead;
  };
  const Row rows[] = {
      {"quorin", "", 0x81, 1},
      {"tarvo", "", 0x83, 1},
      {"selvik_e", "[[chip]]\nname = \"hub\"\nmux_done_reads = 3\n", 0x82, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.preset);
    Make(r.preset, r.delta);
    PowerOn();
    HubWrite(0xDF45, r.command);
    for (int read = 1; read < r.doneRead; ++read) EXPECT_EQ(HubByte(0xDF45), 0x00) << read;
    EXPECT_EQ(HubByte(0xDF45), 0x20) << "done, and no fail bit: mask 3 of command 83 sees none";
    EXPECT_EQ(HubByte(0xDF45), 0x20) << "and stays done";
    // A new check starts counting again.
    HubWrite(0xDF45, r.command);
    for (int read = 1; read < r.doneRead; ++read) EXPECT_EQ(HubByte(0xDF45), 0x00) << read;
    EXPECT_EQ(HubByte(0xDF45), 0x20);
    // Anything else is memory.
    HubWrite(0xDF45, 0x55);
    EXPECT_EQ(HubByte(0xDF45), 0x55);
  }
}

TEST_F(PdMuxTest, TheTenGigMuxFaultsLeaveItUndoneOrSetFailBits) {
  Make("quorin");
  AddFault(m_hub, "mux.10g", FaultMode::kNever, 0, -1, 0x82);
  AddFault(m_hub, "mux.10g", FaultMode::kValue, 0x03, 1, 0x81);
  HubWrite(0xDF45, 0x82);
  for (int read = 0; read < 20; ++read) ASSERT_EQ(HubByte(0xDF45), 0x00) << read;
  HubWrite(0xDF45, 0x81);
  EXPECT_EQ(HubByte(0xDF45), 0x23) << "done with both fail bits";
  HubWrite(0xDF45, 0x81);
  EXPECT_EQ(HubByte(0xDF45), 0x20) << "the value fault hit once";
}

// ---- the Tarvo start bit ------------------------------------------------------

TEST_F(PdMuxTest, TheStartBitPulsesInReadsAfterTheFixtureArmsIt) {
  struct Row {
    const char* what;
    const char* delta;
    const char* faultOp;  // nullptr none
    FaultMode mode;
    std::vector<int> bits;
  };
  const Row rows[] = {
      {"two low, three high", "", nullptr, FaultMode::kFail, {0, 0, 1, 1, 1, 0, 0, 0}},
      {"at once, one high", "[[pd]]\nname = \"dut\"\nstart_pulse = [0, 1]\n", nullptr, FaultMode::kFail,
       {1, 0, 0, 0}},
      {"never rises", "", "start.pulse", FaultMode::kNever, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"stuck high", "", "start.pulse", FaultMode::kValue, {0, 0, 1, 1, 1, 1, 1, 1}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Make("tarvo", r.delta);
    if (r.faultOp != nullptr) AddFault(m_dut, r.faultOp, r.mode, 1);
    EXPECT_EQ(StartBits(3), (std::vector<int>{0, 0, 0})) << "not armed";
    W(0x08, 0xFF);
    EXPECT_EQ(StartBits(3), (std::vector<int>{0, 0, 0})) << "08 <- FF with the DUT off arms nothing";
    PowerOn();
    HubWrite(0xDF44, 0xFD);  // a power code's high byte is not read back
    W(0x08, 0xFF);
    EXPECT_EQ(StartBits(static_cast<int>(r.bits.size())), r.bits);
    // Each 08 <- FF arms it anew.
    W(0x08, 0xFF);
    EXPECT_EQ(StartBits(static_cast<int>(r.bits.size())), r.bits);
  }
  // Not a Tarvo host: 0xDF44 is memory.
  Make("quorin");
  PowerOn();
  W(0x08, 0xFF);
  HubWrite(0xDF44, 0xFD);
  EXPECT_EQ(HubByte(0xDF44), 0xFD);
}

TEST_F(PdMuxTest, OnTheVirtualClockEachStartBitReadTakesAMillisecond) {
  // The flow's rise phase: read without pause until bit 0 rises or 2000 ms
  // have passed since the start.
  const auto rise = [&](int* reads) {
    const std::uint64_t start = kiv::TickCount64();
    *reads = 0;
    while (kiv::TickCount64() - start <= 2000) {
      ++*reads;
      if ((HubByte(0xDF44) & 1) != 0) return true;
    }
    return false;
  };
  Make("tarvo");
  PowerOn();
  W(0x08, 0xFF);
  std::uint64_t before = kiv::TickCount64();
  int reads = 0;
  EXPECT_TRUE(rise(&reads));
  EXPECT_EQ(reads, 3);
  EXPECT_EQ(kiv::TickCount64() - before, 3u);
  // Never rising, the loop reaches its time-out.
  Make("tarvo");
  AddFault(m_dut, "start.pulse", FaultMode::kNever);
  PowerOn();
  W(0x08, 0xFF);
  before = kiv::TickCount64();
  EXPECT_FALSE(rise(&reads));
  EXPECT_EQ(reads, 2001);
  EXPECT_EQ(kiv::TickCount64() - before, 2001u);
}

// ---- the fixture's error codes and `show` -----------------------------------

TEST_F(PdMuxTest, TheFixtureKeepsTheCodesBeforeTheHandshakes) {
  Make("tarvo");
  // A Tarvo code, then the handshake's 05 <- 00.
  for (BYTE v : {0xFB, 0xDF, 0xFF, 0x00}) W(0x05, v);
  kivbench::FixtureState f = Fixture();
  EXPECT_EQ(f.errorCode, 0x00FF);
  ASSERT_EQ(f.codeCount, 3);
  EXPECT_EQ(f.codeHistory[1], 0xFFDF) << "the flow's code survives";
  EXPECT_NE(Show().find(", error code 00FF, earlier codes DFFB FFDF, VCC1"), std::string::npos) << Show();
  // Eight at most, the oldest dropped.
  for (int i = 0; i < 10; ++i) W(0x05, static_cast<BYTE>(0x10 + i));
  f = Fixture();
  EXPECT_EQ(f.codeCount, 8);
  EXPECT_EQ(f.codeHistory[0], 0x1211);
  EXPECT_EQ(f.codeHistory[7], 0x1918);
  EXPECT_EQ(f.errorCode, 0x1918);
}

TEST_F(PdMuxTest, ShowGivesTheSupplyLevelsAndTheCcMode) {
  Make("quorin");
  PowerOn();
  EXPECT_NE(Show().find("fixture COM7, dut dut, VCC1 0 uV, VCC2 0 uV\n"), std::string::npos) << Show();
  W(0x21, 0x0C);  // level 0x0D0C in 1000 uV steps: 3340000 uV
  W(0x22, 0x0D);
  W(0x20, 0x05);
  W(0x21, 0x90);  // 0x0190 in 500 uV steps: 200000 uV
  W(0x22, 0x01);
  W(0x20, 0x03);
  BYTE mode = 0x44;
  ASSERT_EQ(hub.QvHub_SmbusWriteMemory(h, 0xC1A0, &mode, 1, m_slave), 0);
  const std::string shown = Show();
  EXPECT_NE(shown.find(", VCC1 3340000 uV, VCC2 200000 uV\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("quorin, power on, pattern 0xDF32 = 0x00, CC mode 0x44\n"), std::string::npos) << shown;
}

// ---- preset keys ----------------------------------------------------------------

TEST(PdMuxPresetTest, TheMuxKeysAreCheckedAndAnErrorNamesTheKey) {
  kiv::test::ScopedExeDir exe{std::string(KIV_BIN_DIR) + "/"};
  struct Row {
    const char* delta;
    const char* error;
  };
  const Row rows[] = {
      {"[[disk]]\nname = \"aux_reader\"\npd_mux = { pd = \"dut\", phy = 0x170, value = [1] }\n",
       "unknown key \"value\""},
      {"[[disk]]\nname = \"aux_reader\"\npd_mux = { phy = 0x400 }\n", "\"phy\" = 1024 is out of range 0..1023"},
      {"[[disk]]\nname = \"aux_reader\"\npd_mux = { values = [1, 2, 3, 4, 5] }\n", "\"values\" holds 1 to 4 words"},
      {"[[disk]]\nname = \"aux_reader\"\npd_mux = { values = [0x10000] }\n", "\"values\" holds 1 to 4 words"},
      {"[[disk]]\nname = \"aux_reader\"\npd_mux = { pd = \"hub\" }\n",
       "aux_reader: pd_mux pd \"hub\" is no PD controller with a family"},
      {"[[disk]]\nname = \"aux_reader\"\npd_mux = 3\n", "\"pd_mux\" must be an inline table"},
      {"[[disk]]\nname = \"x\"\nparent = \"hub\"\nport = 2\npd_mux = { phy = 1 }\n", "missing key \"pd\""},
      {"[[disk]]\nname = \"aux_reader\"\nparent = \"pc\"\nport = 2\n",
       "aux_reader: a reader behind the mux of \"dut\" sits on a port of its host chip \"hub\""},
      {"[[disk]]\nname = \"aux_reader\"\nmux = 7\n", "\"pd_mux\" and \"mux\" exclude each other"},
      {"[[disk]]\nname = \"hs_reader\"\nport = 4\n", "hs_reader: port 4 of \"hub\" is already taken"},
      {"[[disk]]\nname = \"x\"\nparent = \"hub\"\nport = 1\n", "bb: port 1 of \"hub\" is already taken"},
      {"[[pd]]\nname = \"dut\"\nstart_pulse = [2, 3]\n", "\"start_pulse\" needs family = \"tarvo\""},
      {"[[pd]]\nname = \"dut\"\nfamily = \"tarvo\"\nstart_pulse = [2]\n",
       "\"start_pulse\" holds two read counts 0 to 255: low, then high"},
      {"[[pd]]\nname = \"dut\"\nfamily = \"tarvo\"\nstart_pulse = [2, 256]\n",
       "\"start_pulse\" holds two read counts 0 to 255: low, then high"},
      {"[[chip]]\nname = \"hub\"\nmux_done_reads = 0\n", "\"mux_done_reads\" = 0 is out of range 1..255"},
      {"[[chip]]\nname = \"hub\"\nfamily = \"velmar\"\nmux_done_reads = 2\n",
       "\"mux_done_reads\" is for a chip that hosts a PD, not a velmar"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.delta);
    std::string error;
    EXPECT_FALSE(Bench::UseMemory(std::string("base = \"quorin\"\n") + r.delta, &error));
    EXPECT_NE(error.find(r.error), std::string::npos) << error;
  }
}

// ---- kiv-bench set and show ---------------------------------------------------

TEST(PdMuxToolTest, SetWritesAPdsPhyWordsAndEfuseBytes) {
  kiv::test::TempDir root;
  const auto run = [&](const std::vector<std::string>& args) {
    return kiv::test::RunTool(KIV_BENCH_TOOL, args, {{"KIV_BENCH_DIR", root.path() + "bench"}, {"KIV_COM_DIR", ""}});
  };
  ASSERT_EQ(run({"init", "tarvo"}).exitCode, 0);
  auto r = run({"power", "dut", "on"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(run({"set", "hub", "mem.DF72=0x08"}).exitCode, 0);
  r = run({"set", "dut", "phy.171=0x6600"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "dut PHY 171 = 6600\n");
  r = run({"show"});
  EXPECT_NE(r.out.find("absent: hs_reader [disk] (PD mux route of dut off)"), std::string::npos) << r.out;
  // The control port on: the route is re-evaluated and the reader is on its
  // way (or, on a slow machine, already there).
  ASSERT_EQ(run({"set", "hub", "mem.DF72=0"}).exitCode, 0);
  r = run({"show"});
  EXPECT_TRUE(r.out.find("absent: hs_reader [disk] (attaching in ") != std::string::npos ||
              r.out.find("port 3: hs_reader [disk]") != std::string::npos)
      << r.out;

  r = run({"set", "dut", "efuse.12=0x5A"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "dut efuse 12 = 5A\n");
  ASSERT_EQ(run({"dump", "dut", "efuse", root.File("efuse.bin")}).exitCode, 0);
  const std::string fuse = root.Read("efuse.bin");
  ASSERT_GT(fuse.size(), 0x12u);
  EXPECT_EQ(static_cast<unsigned char>(fuse[0x12]), 0x5A);

  r = run({"set", "dut", "mem.C1A0=0xAA"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(run({"show"}).out.find("tarvo, power on, ack 0, CC mode 0xAA"), std::string::npos);

  struct Bad {
    std::vector<std::string> args;
    const char* err;
  };
  const Bad bad[] = {
      {{"set", "dut", "phy.400=1"}, "kiv-bench: bad assignment: phy.400=1 (phy.<reg>=<word>)\n"},
      {{"set", "dut", "phy.10=0x10000"}, "kiv-bench: bad assignment: phy.10=0x10000 (phy.<reg>=<word>)\n"},
      {{"set", "dut", "efuse.80=1"}, "kiv-bench: bad assignment: efuse.80=1 (efuse.<addr>=<value>, addr below 0x80)\n"},
      {{"set", "hub", "phy.10=1"}, "kiv-bench: hub has no PHY registers: it is no PD controller\n"},
      {{"set", "bb", "efuse.0=1"}, "kiv-bench: bb has no efuse: it is no PD controller\n"},
  };
  for (const Bad& b : bad) {
    r = run(b.args);
    EXPECT_EQ(r.exitCode, 2) << b.args[2];
    EXPECT_EQ(r.err, b.err);
  }
}

}  // namespace
