// The status block decoder: each field from its own byte and bit, and no
// field from a neighbouring byte.
#include "access/hub_status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <optional>
#include <utility>

namespace {

using kiv::DecodeHubStatus;
using kiv::HubStatus;
using kiv::kHubStatusBytes;

// A status block given as offset and value pairs over a fill byte, so a case spells out just the
// bytes it is about. Offsets are not range-checked, so each must be below kHubStatusBytes.
struct Block {
  BYTE raw[kHubStatusBytes] = {};
  Block(std::initializer_list<std::pair<int, BYTE>> bytes, BYTE fill = 0) {
    // The fill covers the whole block, so it has to run before the listed bytes are written. With
    // fill 0xFF and the decoded offsets set to 0, a field read from a wrong offset shows up as
    // nonzero.
    std::memset(raw, fill, sizeof raw);
    for (const auto& [at, value] : bytes) raw[at] = value;
  }
};

struct DecodeCase {
  const char* name;
  Block block;
  HubStatus want;
};

TEST(HubStatusDecode, FieldsComeFromTheirBytesAndBits) {
  // Fields left out of want keep the defaults of HubStatus, so each case also checks that its
  // bytes disturb no other field. 0xFD is every bit except bit 1, which must leave the flag clear
  // while the raw byte is still reported. Bytes 0x01 and 0x20 at 0x0A and 0x0B give version
  // 0x0120.
  const DecodeCase cases[] = {
      {.name = "all zero: single-bank hub in ROM code, bank 0", .block = Block({}), .want = {}},
      {.name = "flash code, single bank",
       .block = Block({{0x0F, 0x02}, {0x0A, 0x01}, {0x0B, 0x20}}),
       .want = {.codeByte = 0x02, .inFlashCode = true, .version = 0x0120}},
      {.name = "dual-bank hub running bank 1",
       .block = Block({{0x07, 0x81}, {0x0F, 0x02}}),
       .want = {.bankByte = 0x81, .codeByte = 0x02, .runningBank = 1, .dualBankHub = true, .inFlashCode = true}},
      {.name = "bank bit without the dual mark",
       .block = Block({{0x07, 0x01}}),
       .want = {.bankByte = 0x01, .runningBank = 1}},
      {.name = "only bit 1 of the code byte counts", .block = Block({{0x0F, 0xFD}}), .want = {.codeByte = 0xFD}},
      {.name = "ISP validation bit", .block = Block({{0x0D, 0x02}}), .want = {.ispByte = 0x02, .ispValidation = true}},
      {.name = "other bits of the ISP byte", .block = Block({{0x0D, 0xFD}}), .want = {.ispByte = 0xFD}},
      {.name = "version high byte first", .block = Block({{0x0A, 0xAB}, {0x0B, 0xCD}}), .want = {.version = 0xABCD}},
      {.name = "neighbouring bytes set, fields clear",
       .block = Block({{0x07, 0x00}, {0x0A, 0x00}, {0x0B, 0x00}, {0x0D, 0x00}, {0x0F, 0x00}}, 0xFF),
       .want = {}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const HubStatus got = DecodeHubStatus(c.block.raw);
    EXPECT_EQ(got.bankByte, c.want.bankByte);
    EXPECT_EQ(got.ispByte, c.want.ispByte);
    EXPECT_EQ(got.codeByte, c.want.codeByte);
    EXPECT_EQ(got.runningBank, c.want.runningBank);
    EXPECT_EQ(got.dualBankHub, c.want.dualBankHub);
    EXPECT_EQ(got.inFlashCode, c.want.inFlashCode);
    EXPECT_EQ(got.ispValidation, c.want.ispValidation);
    EXPECT_EQ(got.version, c.want.version);
  }
}

TEST(HubStatusDecode, VerdictDifferenceNamesTheFirstDifferingVerdictByte) {
  const Block base({{0x07, 0x81}, {0x0A, 0x01}, {0x0B, 0x20}, {0x0F, 0x02}});
  struct Case {
    int changed;
    std::optional<int> want;
  };
  const Case cases[] = {
      {.changed = -1, .want = std::nullopt},  // the same block twice
      {.changed = 0x07, .want = 0x07},         {.changed = 0x0A, .want = 0x0A},         {.changed = 0x0B, .want = 0x0B},
      {.changed = 0x0F, .want = 0x0F},         {.changed = 0x0D, .want = std::nullopt},  // not a verdict byte
      {.changed = 0x00, .want = std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changed);
    // The copy takes the array with it, so base stays unchanged from case to case.
    Block other = base;
    // Flipping a bit changes the byte whatever it held. At 0x0F, 0x02 becomes 0x03: bit 1 is still
    // set, yet a difference is expected, so whole bytes count and not just the decoded flags.
    if (c.changed >= 0) other.raw[c.changed] ^= 0x01;
    EXPECT_EQ(kiv::FirstVerdictDifference(base.raw, other.raw), c.want);
  }
  Block both = base;
  both.raw[0x0F] ^= 0x02;
  both.raw[0x0A] ^= 0x02;
  // The version byte comes before the code byte in the verdict's order.
  EXPECT_EQ(kiv::FirstVerdictDifference(base.raw, both.raw), std::optional<int>(0x0A));
}

}  // namespace
