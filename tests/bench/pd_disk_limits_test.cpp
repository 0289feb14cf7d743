// The PD controller's 16-bit PHY addresses and efuse size, and write-protected
// disks, through the stand-in libraries on an in-memory bench.
#include <gtest/gtest.h>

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
using kivbench::Session;

// hub1 carries pd1 (default efuse, with its billboard) and pd2 (the smallest
// efuse a 60-byte write at 0x10 fits in); a write-protected stick and a
// writable card hang below it.
constexpr char kPdDiskPreset[] = R"(
[bench]
name = "pdlimits"

[[root_hub]]
name = "pc"
ports = 4

[[chip]]
name = "hub1"
parent = "pc"
port = 1
ports = 4
usb3 = false

[[pd]]
name = "pd1"
chip = "hub1"
slave = 0xD4

[[pd]]
name = "pd2"
chip = "hub1"
slave = 0xD6
efuse_size = 0x4C

[[billboard]]
name = "bb1"
parent = "hub1"
port = 4
pd = "pd1"

[[disk]]
name = "stick"
parent = "hub1"
port = 1
letter = "E"
size_mb = 1
read_only = true

[[disk]]
name = "card"
parent = "hub1"
port = 2
letter = "F"
size_mb = 1
)";

// These must match the slave values in kPdDiskPreset: the SMBus calls below tell the two
// controllers apart by this byte alone.
constexpr BYTE kPd1 = 0xD4;
constexpr BYTE kPd2 = 0xD6;

// Each test gets a newly loaded set of libraries and a bench rebuilt from the preset, so PHY,
// efuse and disk contents start over every time.
class PdDiskLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kiv::clock::UseVirtual();
    ASSERT_TRUE(hub.Loaded()) << hub.Error();
    ASSERT_TRUE(dummy.Loaded()) << dummy.Error();
    ASSERT_TRUE(disk.Loaded()) << disk.Error();
    std::string error;
    ASSERT_TRUE(Bench::UseMemory(kPdDiskPreset, &error)) << error;
    int index = 0;
    h = hub.QvHub_Open(&index);
    ASSERT_NE(h, 0u);
    // Vendor commands are turned on for the hub first, then for each controller by its slave
    // address, before any test touches PHY or efuse.
    ASSERT_EQ(hub.QvHub_VdCmdEnable(h, 1), 0);
    ASSERT_EQ(hub.QvHub_SmbusVdCmdEnable2(h, 3, kPd1), 0);
    ASSERT_EQ(hub.QvHub_SmbusVdCmdEnable2(h, 3, kPd2), 0);
  }
  // Runs even when an assertion in SetUp stopped it early; h is still 0 if the hub was not opened
  // by then, and the close is skipped.
  void TearDown() override {
    dummy.QvDummy_Close();
    if (h != 0) hub.QvHub_Close(h);
    kiv::clock::UseReal();
  }

  kiv::test::HubLibrary hub{KIV_BIN_DIR + "/QkHubLib.dll"};
  kiv::test::DummyLibrary dummy{KIV_BIN_DIR + "/QvDummy.dll"};
  kiv::test::DiskLibrary disk{KIV_BIN_DIR + "/QvCRLib.dll"};
  DWORD h = 0;
};

// All rows are written before the first is read back, so a register that aliased another would
// show the later row's value: were 0x120 folded onto 0x20, the read of 0x20 would give 0x44 0xA3
// instead of 0x11 0xA0.
TEST_F(PdDiskLimitsTest, PhyRegistersAboveTheEightBitRangeRoundTripAndStayApart) {
  struct Row {
    const char* what;
    int reg;
  };
  const Row rows[] = {{"low window", 0x0020}, {"last low", 0x00FF}, {"first later", 0x0100},
                      {"later", 0x0120}, {"last later", 0x01FF}};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].what);
    BYTE out[2] = {static_cast<BYTE>(0x11 * (i + 1)), static_cast<BYTE>(0xA0 + i)};
    ASSERT_EQ(hub.QvHub_SmbusWritePhy(h, rows[i].reg, out, 2, kPd1), 0);
  }
  // Each register kept its own value: 0x120 is not 0x20 again, 0x1FF not 0xFF.
  int index = 0;
  // The billboard belongs to pd1, so it must read the same registers the hub wrote over SMBus. Its
  // calls report success as nonzero, the hub's as 0.
  ASSERT_NE(dummy.QvDummy_Open(&index), 0);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].what);
    BYTE in[2] = {};
    ASSERT_EQ(hub.QvHub_SmbusReadPhy(h, rows[i].reg, in, 2, kPd1), 0);
    EXPECT_EQ(in[0], 0x11 * (i + 1));
    EXPECT_EQ(in[1], 0xA0 + i);
    BYTE viaBillboard[2] = {};
    ASSERT_NE(dummy.QvDummy_ReadPhy(rows[i].reg, viaBillboard, 2), 0);
    EXPECT_EQ(viaBillboard[0], in[0]);
    EXPECT_EQ(viaBillboard[1], in[1]);
  }
  // The other controller on the same bus has PHY registers of its own.
  BYTE other[2] = {0xEE, 0xEE};
  ASSERT_EQ(hub.QvHub_SmbusReadPhy(h, 0x0120, other, 2, kPd2), 0);
  EXPECT_EQ(other[0] | other[1], 0);
}

TEST_F(PdDiskLimitsTest, PhyTransfersStayInsideOneWindowAsEightBitCallersSawIt) {
  BYTE buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Row {
    const char* what;
    int reg;
    int len;
    bool ok;
  };
  // len counts bytes, two to a register, and a window is 0x100 registers. 8 bytes at 0x00FC cover
  // 0xFC to 0xFF and fit; 4 bytes at 0x00FF would need 0x100 as well and are refused as a whole.
  const Row rows[] = {
      {"8-bit block", 0x00FC, 8, true},
      {"8-bit run past 0xFF", 0x00FF, 4, false},  // failed before the later window existed; still does
      {"later block", 0x01FC, 8, true},
      {"run past 0x1FF", 0x01FF, 4, false},
      {"last window", 0x03FC, 8, true},
      {"run past 0x3FF", 0x03FF, 4, false},
      {"beyond the PHY", 0x0400, 2, false},
      {"16-bit top", 0xFFFF, 2, false},
      {"odd length", 0x0100, 3, false},
      {"negative", -1, 2, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(hub.QvHub_SmbusReadPhy(h, row.reg, buf, row.len, kPd1) == 0, row.ok);
    EXPECT_EQ(hub.QvHub_SmbusWritePhy(h, row.reg, buf, row.len, kPd1) == 0, row.ok);
  }
}

TEST_F(PdDiskLimitsTest, EfuseEndsAtItsPresetSize) {
  // 60 bytes at 0x10 in the chunks the bus takes (28 at most).
  std::array<BYTE, 60> fuse{};
  // i stays below 60, so the bytes run from 0x80 to 0xBB without a repeat, and a chunk stored at
  // the wrong offset shows in the comparison.
  for (std::size_t i = 0; i < fuse.size(); ++i) fuse[i] = static_cast<BYTE>(0x80 | i);
  for (const BYTE slave : {kPd1, kPd2}) {
    SCOPED_TRACE(slave);
    // The three chunks start at 0x10, 0x24 and 0x38; the last one ends at 0x4B, the final byte of
    // pd2's efuse.
    for (int at = 0; at < 60; at += 20) ASSERT_EQ(hub.QvHub_SmbusWriteEfuse(h, 0x10 + at, fuse.data() + at, 20, slave), 0);
    std::array<BYTE, 60> back{};
    for (int at = 0; at < 60; at += 20) ASSERT_EQ(hub.QvHub_SmbusReadEfuse(h, 0x10 + at, back.data() + at, 20, slave), 0);
    EXPECT_EQ(back, fuse);
  }
  BYTE buf[28] = {};
  struct Row {
    const char* what;
    BYTE slave;
    int addr;
    int len;
    bool ok;
  };
  // A transfer fits when addr + len does not exceed the size: 0x48 + 4 = 0x4C passes on pd2, 0x48
  // + 5 does not. pd1 sets no efuse_size and gets 0x80.
  const Row rows[] = {
      {"pd2 up to its last byte", kPd2, 0x4C - 4, 4, true},
      {"pd2 one past", kPd2, 0x4C - 4, 5, false},
      {"pd2 at its end", kPd2, 0x4C, 1, false},
      {"pd1 default reaches 0x7F", kPd1, 0x80 - 8, 8, true},
      {"pd1 default ends at 0x80", kPd1, 0x80 - 8, 9, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(hub.QvHub_SmbusReadEfuse(h, row.addr, buf, row.len, row.slave) == 0, row.ok);
    EXPECT_EQ(hub.QvHub_SmbusWriteEfuse(h, row.addr, buf, row.len, row.slave) == 0, row.ok);
  }
}

// Needs no libraries, since the preset is refused while it is parsed. pd3 has a name and slave of
// its own, and the error must mention efuse_size, so a refusal for another reason does not pass.
TEST(PdEfusePreset, SizeOutsideTheDeviceRangeIsRefused) {
  for (const char* size : {"0", "0x101"}) {
    SCOPED_TRACE(size);
    const std::string preset = std::string(kPdDiskPreset) +
                               "\n[[pd]]\nname = \"pd3\"\nchip = \"hub1\"\nslave = 0xD8\n" +
                               "efuse_size = " + size + "\n";
    std::string error;
    EXPECT_FALSE(Bench::UseMemory(preset.c_str(), &error));
    EXPECT_NE(error.find("efuse_size"), std::string::npos) << error;
  }
}

TEST_F(PdDiskLimitsTest, ReadOnlyDiskRefusesWritesAndKeepsItsData) {
  int index = 0;
  DWORD stick = 0;
  DWORD card = 0;
  // The order in which the disks are enumerated is not assumed: the hub port tells them apart, 1
  // for the stick in the preset. Had both opens returned the same disk, one handle would stay 0
  // and fail below.
  for (index = 0; index < 2; ++index) {
    const DWORD d = disk.QVOpenUsbDisk(&index);
    ASSERT_NE(d, 0u);
    int port = 0;
    int hubIndex = 0;
    ASSERT_EQ(disk.QVGetUsbLocation(d, &port, &hubIndex), 1);
    (port == 1 ? stick : card) = d;
  }
  ASSERT_NE(stick, 0u);
  ASSERT_NE(card, 0u);
  // Data the stick held before it was protected (its image, as a programmer left it).
  std::vector<BYTE> before(2 * 512);
  for (std::size_t i = 0; i < before.size(); ++i) before[i] = static_cast<BYTE>(i * 13 + 5);
  {
    // The preset protects the stick from the start, so the flag is lifted in the model for the one
    // write that plants the data, then set again. Each Session ends with its block, before the
    // next library call.
    Session s(Bench::Get());
    s.E(s.FindElement("stick")).disk.readOnly = 0;
  }
  ASSERT_EQ(disk.QVPpWrite10(stick, 100, 2, before.data(), static_cast<int>(before.size())), 1);
  {
    Session s(Bench::Get());
    s.E(s.FindElement("stick")).disk.readOnly = 1;
  }
  std::vector<BYTE> other(before.size(), 0x5A);
  // The sector holding data, the first one, and the last one of 1 MB (1048576 / 512 = 2048
  // sectors). The disk calls return 1 on success and 0 on refusal.
  for (const int lba : {100, 0, 2047}) {
    SCOPED_TRACE(lba);
    EXPECT_EQ(disk.QVPpWrite10(stick, lba, 1, other.data(), 512), 0);
  }
  std::vector<BYTE> in(before.size(), 0);
  // Reads must still work under protection. A refused write that had reached the disk would show
  // as 0x5A in the first of these two sectors.
  ASSERT_EQ(disk.QVPpRead10(stick, 100, 2, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(in, before);
  ASSERT_EQ(disk.QVPpRead10(stick, 0, 1, in.data(), 512), 1);
  EXPECT_EQ(in[0], 0);  // never written
  // The writable disk beside it takes writes as before.
  ASSERT_EQ(disk.QVPpWrite10(card, 100, 2, other.data(), static_cast<int>(other.size())), 1);
  // in still holds the stick's bytes here, so it can equal other only if this read really filled
  // it.
  ASSERT_EQ(disk.QVPpRead10(card, 100, 2, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(in, other);
  disk.QVClose(stick);
  disk.QVClose(card);
}

TEST_F(PdDiskLimitsTest, ShowMarksOnlyTheReadOnlyDisk) {
  Session s(Bench::Get());
  const std::string text = s.Describe();
  // Matches the name together with " [" to find the element's own entry, and cuts at the line's
  // end. A missing element gives an empty string.
  const auto lineOf = [&](const char* name) {
    const std::size_t at = text.find(std::string(name) + " [");
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
  };
  EXPECT_NE(lineOf("stick").find(", drive E:, read-only"), std::string::npos) << text;
  // This also guards the check after it, which an empty line would pass.
  EXPECT_NE(lineOf("card").find("drive F:"), std::string::npos) << text;
  EXPECT_EQ(lineOf("card").find("read-only"), std::string::npos) << text;
}

}  // namespace
