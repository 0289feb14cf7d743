// The bench's own image writer: layout of firmware, efuse and PD images as the
// program's searches will see them.
#include "model/image_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using kivbench::FirmwareRecipe;
using kivbench::MakeFirmware;

// Reads b[i + 1] as well, so i may be at most b.size() - 2.
bool IsMarker(const std::vector<std::uint8_t>& b, std::size_t i) {
  return (b[i] == 0x55 && b[i + 1] == 0xAA) || (b[i] == 0xAA && b[i + 1] == 0x55) || (b[i] == 0x3C && b[i + 1] == 0xC3);
}

// The byte search of the command-line version check: the marker pair nearest
// the end.
std::size_t LastMarker(const std::vector<std::uint8_t>& b) {
  // The condition tests i and then lowers it, so the body starts at size - 2, where b[i + 1] is
  // still the last byte, and ends after i = 0. The vector must not be empty, or size - 1 would
  // wrap.
  for (std::size_t i = b.size() - 1; i-- > 0;) {
    if (IsMarker(b, i)) return i;
  }
  // 0 stands both for no pair at all and for a pair at offset 0. The tests expect 0x7F00, so
  // either one fails them.
  return 0;
}

std::string Text(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), n);
}

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. A refused recipe is
// therefore recorded as a failure, but the empty image still reaches the caller.
std::vector<std::uint8_t> Make(const FirmwareRecipe& recipe) {
  std::string error;
  auto image = MakeFirmware(recipe, &error);
  EXPECT_FALSE(image.empty()) << error;
  return image;
}

TEST(Jamcrc, CheckValue) {
  const char* text = "123456789";
  // JAMCRC is the ordinary CRC-32 without the final inversion: 0x340BC6D9 is the complement of
  // 0xCBF43926.
  EXPECT_EQ(kivbench::Jamcrc(reinterpret_cast<const std::uint8_t*>(text), 9), 0x340BC6D9u);
  // With no bytes to read, the all-ones start value comes back unchanged.
  EXPECT_EQ(kivbench::Jamcrc(nullptr, 0), 0xFFFFFFFFu);
}

struct LayoutCase {
  std::uint32_t size;
  const char* family;
  bool dual;
  bool crc;
  std::uint8_t familyId[2];
};

TEST(FirmwareImage, LayoutForEverySizeAndFamily) {
  const LayoutCase cases[] = {
      {0x8000, "ombrel", false, false, {0xFF, 0xFF}},  {0x8000, "ombrelk", false, true, {0xB7, 0x2C}},
      {0x8000, "velmarb", true, true, {0xB7, 0x4A}},   {0x8000, "other", false, false, {0x00, 0x00}},
      {0x10000, "ombrel", true, true, {0xFF, 0xFF}},   {0x10000, "velmarb", false, false, {0xB7, 0x4A}},
      {0x20000, "ombrelk", true, true, {0xB7, 0x2C}},  {0x20000, "other", false, true, {0x00, 0x00}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(std::string(c.family) + " size " + std::to_string(c.size));
    FirmwareRecipe recipe;
    recipe.size = c.size;
    recipe.family = c.family;
    recipe.dual = c.dual;
    recipe.crc = c.crc;
    recipe.version = 0x0123;
    recipe.serial = "AB0999";
    const auto b = Make(recipe);
    // Has to be an ASSERT: the fixed offsets read below would run past the end of a shorter image.
    ASSERT_EQ(b.size(), c.size);
    EXPECT_EQ(b[0x7EF0], 0x55);
    EXPECT_EQ(b[0x7EF1], 0xAA);
    EXPECT_TRUE(kivbench::HasBootMarker(b.data(), c.size));
    EXPECT_EQ(b[0x7EF3], c.dual ? 0x81 : 0x00);
    EXPECT_EQ(kivbench::VersionAt(b.data(), c.size), 0x0123);
    EXPECT_EQ(b[0x7EFB], c.familyId[0]);
    EXPECT_EQ(b[0x7EFC], c.familyId[1]);
    EXPECT_EQ(b[0x7F00], 0x55);
    EXPECT_EQ(b[0x7F01], 0xAA);
    // The version is stored a second time after the 0x7F00 pair, again high byte first.
    EXPECT_EQ(b[0x7F5E], 0x01);
    EXPECT_EQ(b[0x7F5F], 0x23);
    // The searches: the pair nearest the end, and the 256-byte steps from the end.
    EXPECT_EQ(LastMarker(b), 0x7F00u);
    // LastMarker only proves that nothing follows 0x7F00; this walk covers the steps below it as
    // well. For size 0x8000, p runs from 0x7F00 down to 0x100. The sizes are multiples of 256, so
    // p then becomes 0 and the bound of 16 ends the loop before the subtraction could wrap.
    for (std::size_t p = c.size - 256; p >= 16; p -= 256) {
      if (p != 0x7F00) {
        EXPECT_FALSE(IsMarker(b, p)) << "marker at step " << p;
      }
    }
    const std::uint32_t crcAt = c.size - 26;
    // Four bytes, lowest first. The top byte is cast before its shift because a promoted int would
    // overflow from 0x80 upwards.
    const std::uint32_t stored = b[crcAt] | b[crcAt + 1] << 8 | b[crcAt + 2] << 16 | static_cast<std::uint32_t>(b[crcAt + 3]) << 24;
    if (c.crc) {
      EXPECT_EQ(stored, kivbench::Jamcrc(b.data(), crcAt));
    }
  }
}

TEST(FirmwareImage, SerialNumberSitsInTheTableOfItsFamily) {
  FirmwareRecipe recipe;
  recipe.serial = "AB0999";
  recipe.family = "ombrel";
  auto b = Make(recipe);
  // Each entry starts with its own length, counting the length byte and the type byte 3: "KIV"
  // gives 2 + 3 = 5 and the six-character serial gives 2 + 6 = 8. The 0 after the serial ends the
  // comparison.
  const std::uint8_t ombrel[] = {5, 3, 'K', 'I', 'V', 5, 3, 'H', 'U', 'B', 8, 3, 'A', 'B', '0', '9', '9', '9', 0};
  EXPECT_EQ(0, std::memcmp(&b[0x7F2B], ombrel, sizeof ombrel));
  recipe.family = "ombrelk";
  b = Make(recipe);
  EXPECT_EQ(0, std::memcmp(&b[0x7F3B], ombrel, sizeof ombrel));
  EXPECT_EQ(b[0x7F2B], 0) << "no ombrel table in an ombrelk image";
  recipe.family = "velmarb";
  recipe.serial = "0123456789ABCDEF";
  b = Make(recipe);
  // The same length rule at its limit: 2 + 16 characters = 18. The serial ends at 0x7F8A, right
  // before the next field.
  EXPECT_EQ(b[0x7F79], 18);
  EXPECT_EQ(b[0x7F7A], 0x03);
  EXPECT_EQ(Text(b, 0x7F7B, 16), "0123456789ABCDEF");
  EXPECT_EQ(b[0x7F8B], 0) << "the container ID is left empty";
}

TEST(FirmwareImage, CrcBytesNeverFormAMarkerPair) {
  // Many versions and serials: whatever the CRC comes out as, no pair after 0x7F00.
  for (std::uint16_t v = 0x0100; v < 0x0100 + 300; ++v) {
    FirmwareRecipe recipe;
    recipe.version = v;
    recipe.crc = true;
    recipe.serial = "SN" + std::to_string(v);
    const auto b = Make(recipe);
    ASSERT_EQ(LastMarker(b), 0x7F00u) << "version " << v;
    const std::uint32_t stored = b[0x7FE6] | b[0x7FE7] << 8 | b[0x7FE8] << 16 | static_cast<std::uint32_t>(b[0x7FE9]) << 24;
    // Without this check a writer could avoid the pair by storing an altered CRC. The stored value
    // must still match the bytes before it.
    ASSERT_EQ(stored, kivbench::Jamcrc(b.data(), 0x7FE6));
  }
}

TEST(FirmwareImage, DeterministicAndVersionsDiffer) {
  FirmwareRecipe a;
  a.version = 0x0120;
  FirmwareRecipe b = a;
  b.version = 0x0123;
  EXPECT_EQ(Make(a), Make(a));
  const auto ia = Make(a), ib = Make(b);
  // Compares only the bytes below the 0x7EF0 header, so the version fields themselves cannot
  // account for the difference.
  EXPECT_NE(std::memcmp(ia.data(), ib.data(), 0x7EF0), 0) << "code areas differ, so do checksums";
}

TEST(FirmwareImage, RefusesWhatItCannotHonour) {
  struct Bad {
    const char* what;
    FirmwareRecipe recipe;
    const char* error;
  };
  // Starts from a default recipe and applies one case's change, so a refusal can be traced to that
  // change.
  auto with = [](auto change) {
    FirmwareRecipe s;
    change(s);
    return s;
  };
  // The limits are tested one step beyond the longest serial that fits: 24 for ombrel and ombrelk,
  // 17 for velmarb. Version 0x55AA is refused because its two bytes, stored side by side, would be
  // a marker pair themselves.
  const Bad cases[] = {
      {"size", with([](FirmwareRecipe& s) { s.size = 0x8001; }), "size"},
      {"family", with([](FirmwareRecipe& s) { s.family = "zeta"; }), "unknown firmware family"},
      {"ombrel serial 24", with([](FirmwareRecipe& s) { s.serial = std::string(24, 'A'); }), "does not fit"},
      {"ombrelk serial 24", with([](FirmwareRecipe& s) { s.family = "ombrelk"; s.serial = std::string(24, 'A'); }), "does not fit"},
      {"velmarb serial 17", with([](FirmwareRecipe& s) { s.family = "velmarb"; s.serial = std::string(17, 'A'); }), "longer than 16"},
      {"serial byte", with([](FirmwareRecipe& s) { s.serial = "A\xAA"; }), "printable"},
      {"version marker", with([](FirmwareRecipe& s) { s.version = 0x55AA; }), "marker"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_TRUE(MakeFirmware(c.recipe, &error).empty());
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  // The longest serial that still fits: two entries of 5 bytes plus 2 + 23 make 35.
  FirmwareRecipe longest;
  longest.serial = std::string(23, 'A');
  EXPECT_EQ(Make(longest).size(), 0x8000u) << "23 characters fill the 35-byte table";
}

TEST(EfuseImage, SizesAndDistinctHalves) {
  std::string error;
  const auto e80 = kivbench::MakeEfuse(80, 1, &error);
  ASSERT_EQ(e80.size(), 80u);
  EXPECT_NE(std::memcmp(e80.data(), e80.data() + 40, 40), 0);
  EXPECT_EQ(kivbench::MakeEfuse(40, 1, &error).size(), 40u);
  // Another seed must change the content, and the same seed must repeat it byte for byte.
  EXPECT_NE(kivbench::MakeEfuse(80, 2, &error), e80);
  EXPECT_EQ(kivbench::MakeEfuse(80, 1, &error), e80);
  EXPECT_TRUE(kivbench::MakeEfuse(64, 1, &error).empty());
  EXPECT_NE(error.find("40 or 80"), std::string::npos);
}

TEST(PdImage, HeaderTagAndVersion) {
  std::string error;
  const auto b = kivbench::MakePdImage({.major = 1, .minor = 3}, &error);
  ASSERT_EQ(b.size(), 0x8000u);
  EXPECT_EQ(b[0x7EF9], 1);
  EXPECT_EQ(b[0x7EFA], 3);
  EXPECT_TRUE(kivbench::PdAreaValid(b.data(), 0x8000));
  EXPECT_EQ(LastMarker(b), 0x7F00u);
  // Each copy spoils one byte of a single pair, which shows that PdAreaValid needs both the one at
  // 0x7EF0 and the one at 0x7F00.
  auto zeroed = b;
  zeroed[0x7EF0] = 0;
  EXPECT_FALSE(kivbench::PdAreaValid(zeroed.data(), 0x8000)) << "a zeroed marker does not boot";
  auto noTag = b;
  noTag[0x7F01] = 0;
  EXPECT_FALSE(kivbench::PdAreaValid(noTag.data(), 0x8000));
  // Major and minor are neighbours at 0x7EF9 and 0x7EFA, so these values would form a marker pair.
  EXPECT_TRUE(kivbench::MakePdImage({.major = 0x55, .minor = 0xAA}, &error).empty());
}

}  // namespace
