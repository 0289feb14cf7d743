// The bench's record of what reached each chip (model/write_record.h): every
// way a write goes, through the stand-in libraries as the program calls them,
// lands once, in the record of the chip it reached, with its address and the
// value that arrived; what reached nothing is not in it; the ring keeps the
// latest writes and says how many a slow reader missed; the verdict's chip
// swap keeps it. In process on the quorin preset: the host hub "hub", the PD
// "dut" at 0xD4 behind it, its billboard.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model/bench.h"
#include "model/fault_table.h"
#include "model/write_record.h"
#include "pd_bench_fixture.h"
#include "platform/maker_abi.h"
#include "platform/str_format.h"

namespace {

using kivbench::Bench;
using kivbench::Session;

class WriteRecordTest : public kiv::test::PdBillboardFixture {
 protected:
  void Make(const std::string& delta = "") {
    ASSERT_NO_FATAL_FAILURE(MakeBench(BaseLine("quorin") + delta));
    PowerOn();
    int index = 0;
    ASSERT_NE(dummy.QvDummy_Open(&index), 0);
    MarkAll();
  }
  void MarkAll() {
    Session s(Bench::Get());
    m_hubMark = kivbench::writes::Count(s, s.FindElement("hub"));
    m_dutMark = kivbench::writes::Count(s, s.FindElement("dut"));
  }
  std::vector<std::string> Since(const char* element) {
    Session s(Bench::Get());
    const std::uint64_t mark = std::string(element) == "hub" ? m_hubMark : m_dutMark;
    return kivbench::writes::Since(s, s.FindElement(element), mark);
  }
  void AddFault(const char* element, const char* op, kivbench::FaultMode mode, int value = 0) {
    Session s(Bench::Get());
    std::string error;
    const kivbench::FaultRecipe recipe{.element = s.FindElement(element), .op = op, .mode = mode, .value = value};
    ASSERT_GE(recipe.element, 0) << element;
    ASSERT_TRUE(s.AddFault(recipe, &error)) << error;
  }
  // The mailbox's write of bytes to register reg of slave, as the flows send it.
  int MailboxWrite(BYTE slave, BYTE reg, std::vector<BYTE> bytes) {
    const BYTE n = static_cast<BYTE>(bytes.size());
    BYTE arm[8] = {0x40, 0xF6, 0x02, slave, 0x80, n, 0, 0};
    if (hub.QvHub_CtlPipeNoDataOut(h, arm) != 0) return -1;
    BYTE data[8] = {0x40, 0xC6, reg, n, 0, 0, n, 0};
    return hub.QvHub_CtlPipeOut(h, data, bytes.data());
  }

  std::uint64_t m_hubMark = 0;
  std::uint64_t m_dutMark = 0;
};

std::vector<BYTE> Count(int n) {
  std::vector<BYTE> bytes;
  for (int i = 1; i <= n; ++i) bytes.push_back(static_cast<BYTE>(i));
  return bytes;
}

TEST_F(WriteRecordTest, EachWriteLandsOnceInTheRecordOfTheChipItReachedWithItsAddressAndValue) {
  using Call = std::function<int()>;
  const BYTE kNobody = 0xB6;
  const struct Row {
    const char* name;
    Call call;  // 0 when the library took the write
    const char* element;
    std::string line;
  } rows[] = {
      {"hub memory",
       [this] { BYTE v = 0x81; return hub.QvHub_WriteMem(h, 0xDF45, &v, 1); }, "hub",
       "mem 0xdf45 = 81"},
      {"hub memory, longer than an entry keeps",
       [this] { std::vector<BYTE> b = Count(40); return hub.QvHub_WriteMem(h, 0x9000, b.data(), 40); },
       "hub",
       "mem 0x9000 = 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a 1b 1c (40 bytes)"},
      {"hub TPC PHY, two words",
       [this] { BYTE b[4] = {0x34, 0x12, 0x78, 0x56}; return hub.QvHub_TpcPhyWrite(h, 0, 0, 0x10, b, 4); },
       "hub", "tpc-phy 0x0010 = 0x1234 0x5678"},
      {"hub efuse",
       [this] { BYTE b[2] = {0x01, 0x80}; return hub.QvHub_WriteEfuse(h, 5, b, 2); }, "hub",
       "efuse 0x05 = 01 80"},
      {"PD PHY over the SMBus",
       [this] { BYTE b[2] = {0x00, 0x41}; return hub.QvHub_SmbusWritePhy(h, 0x0162, b, 2, 0xD4); },
       "dut", "smbus 0xd4 phy 0x0162 = 0x4100"},
      {"PD memory over the SMBus",
       [this] { BYTE v = 0x44; return hub.QvHub_SmbusWriteMemory(h, 0xC1A0, &v, 1, 0xD4); }, "dut",
       "smbus 0xd4 mem 0xc1a0 = 44"},
      {"PD efuse over the SMBus, a whole chunk",
       [this] { std::vector<BYTE> b = Count(28); return hub.QvHub_SmbusWriteEfuse(h, 0x10, b.data(), 28, 0xD4); },
       "dut",
       "smbus 0xd4 efuse 0x10 = 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a 1b 1c"},
      {"PD vendor commands over the SMBus",
       [this] { return hub.QvHub_SmbusVdCmdEnable2(h, 1, 0xD4); }, "dut", "smbus 0xd4 vendor = 1"},
      {"PD register over the I2C mailbox",
       [this] { return MailboxWrite(0xD4, 0x01, {0x04, 0x00, 0x02}); }, "dut",
       "i2c 0xd4 reg 0x01 = 04 00 02"},
      {"PD memory through the billboard",
       [this] { BYTE v = 0x03; return dummy.QvDummy_WriteMem(0xDF32, &v, 1) != 0 ? 0 : 1; }, "dut",
       "billboard mem 0xdf32 = 03"},
      {"PD vendor commands through the billboard",
       [this] { return dummy.QvDummy_VdCmdEnable(1) != 0 ? 0 : 1; }, "dut",
       "billboard vendor = 1"},
      // Nobody at the address: the hub sent it, and its record says so.
      {"vendor commands at an empty address",
       [this, kNobody] { return hub.QvHub_SmbusVdCmdEnable2(h, 1, kNobody) == 0 ? 1 : 0; }, "hub",
       "smbus 0xb6 vendor = 1 (no answer)"},
      {"PHY at an empty address",
       [this, kNobody] { BYTE b[2] = {0x00, 0x82}; return hub.QvHub_SmbusWritePhy(h, 0x0162, b, 2, kNobody) == 0 ? 1 : 0; },
       "hub", "smbus 0xb6 phy 0x0162 = 0x8200 (no answer)"},
      {"mailbox write to an empty address",
       [this, kNobody] { return MailboxWrite(kNobody, 0x01, {0x04}); }, "hub",
       "i2c 0xb6 reg 0x01 = 04 (no answer)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(Make());
    EXPECT_EQ(row.call(), 0);
    const std::string other = std::string(row.element) == "hub" ? "dut" : "hub";
    EXPECT_EQ(Since(row.element), std::vector<std::string>{row.line});
    EXPECT_EQ(Since(other.c_str()), std::vector<std::string>{}) << "once, in one record";
  }
}

// A failed write reached nothing; a value fault's bytes are what reached the
// chip; flash writes are not recorded.
TEST_F(WriteRecordTest, WhatReachedNothingIsNotRecordedAndAGarbledWriteIsRecordedAsItArrived) {
  ASSERT_NO_FATAL_FAILURE(Make());
  BYTE word[2] = {0x00, 0x41};
  EXPECT_NE(hub.QvHub_SmbusWritePhy(h, 0x0400, word, 2, m_slave), 0) << "outside the PHY";
  EXPECT_NE(hub.QvHub_SmbusWritePhy(h, 0x0162, word, 1, m_slave), 0) << "half a word";
  BYTE byte = 0x01;
  EXPECT_NE(hub.QvHub_SmbusWriteMemory(h, 0x10000, &byte, 1, m_slave), 0) << "outside the memory";
  std::vector<BYTE> chunk = Count(29);
  EXPECT_NE(hub.QvHub_SmbusWriteEfuse(h, 0, chunk.data(), 29, m_slave), 0) << "more than a call takes";
  EXPECT_NE(dummy.QvDummy_WriteMem(0x10000, &byte, 1), 1) << "outside the memory, through the billboard";
  AddFault("dut", "QvHub_SmbusWritePhy", kivbench::FaultMode::kFail);
  EXPECT_NE(hub.QvHub_SmbusWritePhy(h, 0x0162, word, 2, m_slave), 0) << "an injected failure";
  EXPECT_EQ(Since("dut"), std::vector<std::string>{});
  EXPECT_EQ(Since("hub"), std::vector<std::string>{});

  AddFault("hub", "QvHub_WriteMem", kivbench::FaultMode::kValue, 0x55);
  BYTE command = 0x81;
  EXPECT_EQ(hub.QvHub_WriteMem(h, 0xDF45, &command, 1), 0);
  EXPECT_EQ(Since("hub"), std::vector<std::string>{"mem 0xdf45 = 55"});

  ASSERT_EQ(hub.QvHub_SmbusVdCmdEnable2(h, 3, m_slave), 0);
  MarkAll();
  std::vector<BYTE> code = Count(16);
  EXPECT_EQ(hub.QvHub_SmbusWriteFlash2(h, 0, code.data(), 16, m_slave), 0);
  EXPECT_EQ(Since("dut"), std::vector<std::string>{});
}

// A reader that marked its count long ago learns how many writes it missed;
// the latest are all there, oldest first.
TEST_F(WriteRecordTest, TheRecordKeepsTheLatestWritesAndCountsThoseItLost) {
  ASSERT_NO_FATAL_FAILURE(Make());
  const int total = kivbench::kWriteEntries + 3;
  for (int i = 0; i < total; ++i) {
    BYTE v = static_cast<BYTE>(i);
    ASSERT_EQ(hub.QvHub_WriteMem(h, 0x9000 + (i & 0xFF), &v, 1), 0);
  }
  const std::vector<std::string> lines = Since("hub");
  ASSERT_EQ(lines.size(), static_cast<size_t>(kivbench::kWriteEntries) + 1);
  EXPECT_EQ(lines.front(), "(3 writes lost)");
  EXPECT_EQ(lines[1], "mem 0x9003 = 03");
  EXPECT_EQ(lines.back(), kiv::StrFormat("mem 0x%04x = %02x", 0x9000 + ((total - 1) & 0xFF), (total - 1) & 0xFF));
}

// The verdict takes the chip away and brings the next: what the cycle wrote
// stays readable after it.
TEST_F(WriteRecordTest, TheVerdictsChipSwapKeepsTheRecord) {
  ASSERT_NO_FATAL_FAILURE(Make("[[fixture]]\ncom = 7\nswap = \"new\"\n"));
  BYTE v = 0x44;
  ASSERT_EQ(hub.QvHub_SmbusWriteMemory(h, 0xC1A0, &v, 1, m_slave), 0);
  W(0x01, 0x06);  // the pass verdict
  EXPECT_EQ(Since("dut"), std::vector<std::string>{"smbus 0xd4 mem 0xc1a0 = 44"});
  EXPECT_EQ(ReadMem(0xC1A0), -1) << "the chip is off";
}

}  // namespace
