// The fixed places of a hub image: each field from its place, and every
// place absent, never read, when the image is too short for it.
#include "config/hub_image.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using kiv::DecodeHubImage;
using kiv::HubImageLayout;

// 32 KiB with a vendor-info header at 0x7EF0 and its block at 0x7F00, the
// first candidate of the backward search.
constexpr DWORD kFull = 0x8000;
constexpr DWORD kHeader = 0x7EF0;
constexpr DWORD kBlock = 0x7F00;

// Without a fill the image stays all zeros. The check is needed because calling an empty
// std::function throws.
std::vector<BYTE> Image(DWORD length, const std::function<void(std::vector<BYTE>&)>& fill = {}) {
  std::vector<BYTE> image(length, 0x00);
  if (fill) fill(image);
  return image;
}

// Writes only the two marker pairs, so the version bytes keep whatever the image was filled with:
// 0x0000 in an Image, 0xFFFF in an Erased one. The image must reach past kBlock + 1, since
// indexing a vector is not range-checked.
void WithHeader(std::vector<BYTE>& image) {
  image[kHeader] = 0x55;
  image[kHeader + 1] = 0xAA;
  image[kBlock] = 0x55;
  image[kBlock + 1] = 0xAA;
}

struct DecodeCase {
  const char* name;
  std::vector<BYTE> image;
  // Cases name only the fields they expect; the others keep the defaults of HubImageLayout, which
  // is how a case says that a place must be absent.
  HubImageLayout want;
};

// Compares field by field so that a failure names the field that differs. A field added to
// HubImageLayout needs a line here, or no decode case will check it.
void ExpectLayout(const HubImageLayout& got, const HubImageLayout& want) {
  EXPECT_EQ(got.bankByte, want.bankByte);
  EXPECT_EQ(got.dualBank, want.dualBank);
  EXPECT_EQ(got.headerAt, want.headerAt);
  EXPECT_EQ(got.headerVersion, want.headerVersion);
  EXPECT_EQ(got.stringTableAt, want.stringTableAt);
  EXPECT_EQ(got.blockAt, want.blockAt);
  EXPECT_EQ(got.blockVersion, want.blockVersion);
  EXPECT_EQ(got.blockVersionOld, want.blockVersionOld);
  EXPECT_EQ(got.markerAt, want.markerAt);
  EXPECT_EQ(got.markerScanVersion, want.markerScanVersion);
  EXPECT_EQ(got.crcAt, want.crcAt);
}

TEST(HubImageDecode, FieldsFromTheirPlaces) {
  const DecodeCase cases[] = {
      {.name = "bank byte with the dual mark, header, block, marker scan",
       .image = Image(kFull,
                      [](std::vector<BYTE>& im) {
                        WithHeader(im);
                        // The bank byte lies inside the header area, at kHeader + 3. Its high
                        // nibble 8 sets dualBank, and the whole byte is reported as well.
                        im[0x7EF3] = 0x81;
                        // Versions are stored high byte first: 0x12 followed by 0x34 reads as
                        // 0x1234.
                        im[kHeader + 9] = 0x12;
                        im[kHeader + 10] = 0x34;
                        // The block has two version places, 0x5E and the older 0x42. They hold
                        // different values here, so mixing them up would show.
                        im[kBlock + 0x5E] = 0x05;
                        im[kBlock + 0x5F] = 0x06;
                        im[kBlock + 0x42] = 0x07;
                        im[kBlock + 0x43] = 0x08;
                        // This marker lies nearer the end than the header and block pairs, so it
                        // is the one reported. Its version starts seven bytes before it: 0x7FF0 -
                        // 7 = 0x7FE9.
                        im[0x7FF0] = 0x3C;
                        im[0x7FF1] = 0xC3;
                        im[0x7FE9] = 0xAB;
                        im[0x7FEA] = 0xCD;
                      }),
       .want = {.bankByte = 0x81,
                .dualBank = true,
                .headerAt = kHeader,
                .headerVersion = 0x1234,
                .stringTableAt = kHeader + 59,
                .blockAt = kBlock,
                .blockVersion = 0x0506,
                .blockVersionOld = 0x0708,
                .markerAt = 0x7FF0,
                .markerScanVersion = 0xABCD,
                .crcAt = kFull - 26}},
      {.name = "only the high nibble 8 marks dual bank",
       .image = Image(kFull, [](std::vector<BYTE>& im) { im[0x7EF3] = 0x90; }),
       .want = {.bankByte = 0x90, .crcAt = kFull - 26}},
      {.name = "low nibble alone is single bank",
       .image = Image(kFull, [](std::vector<BYTE>& im) { im[0x7EF3] = 0x08; }),
       .want = {.bankByte = 0x08, .crcAt = kFull - 26}},
      {.name = "the marker the scan finds last is the one nearest the end",
       .image = Image(0x100,
                      [](std::vector<BYTE>& im) {
                        im[0x20] = 0xAA;
                        im[0x21] = 0x55;
                        // The pair at 0x40 is nearer the end than the one at 0x20, so its version
                        // is taken from 0x40 - 7 = 0x39. At 0x100 bytes the image has no room for
                        // the bank byte, header or block, which stay absent.
                        im[0x40] = 0x55;
                        im[0x41] = 0xAA;
                        im[0x39] = 0x11;
                        im[0x3A] = 0x22;
                      }),
       .want = {.markerAt = 0x40, .markerScanVersion = 0x1122, .crcAt = 0x100 - 26}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectLayout(DecodeHubImage(c.image.data(), static_cast<DWORD>(c.image.size())), c.want);
  }
}

TEST(HubImageDecode, ShortImagesLeaveTheirPlacesAbsent) {
  // These cases sit on either side of each limit. The CRC place is the length minus 26, so 25
  // bytes have none while 26 bytes have one at offset 0, which must not be confused with absent.
  // The bank byte at 0x7EF3 needs a length of at least 0x7EF4.
  const DecodeCase cases[] = {
      {.name = "one byte short of the bank byte", .image = Image(0x7EF3), .want = {.crcAt = 0x7EF3 - 26}},
      {.name = "just long enough for the bank byte",
       .image = Image(0x7EF4, [](std::vector<BYTE>& im) { im[0x7EF3] = 0x80; }),
       .want = {.bankByte = 0x80, .dualBank = true, .crcAt = 0x7EF4 - 26}},
      {.name = "shorter than the CRC place", .image = Image(25), .want = {}},
      {.name = "exactly the CRC place", .image = Image(26), .want = {.crcAt = 0}},
      {.name = "a marker too near the start for its version",
       .image = Image(64,
                      [](std::vector<BYTE>& im) {
                        // The version would start at 6 - 7, before the image, so the marker is
                        // reported without one.
                        im[6] = 0x55;
                        im[7] = 0xAA;
                      }),
       .want = {.markerAt = 6, .crcAt = 64 - 26}},
      {.name = "a marker with its version at byte 0",
       .image = Image(64,
                      [](std::vector<BYTE>& im) {
                        // One byte further on, 7 - 7 = 0 is a valid offset, so the version is read
                        // from the very first two bytes.
                        im[0] = 0x01;
                        im[1] = 0x02;
                        im[7] = 0x55;
                        im[8] = 0xAA;
                      }),
       .want = {.markerAt = 7, .markerScanVersion = 0x0102, .crcAt = 64 - 26}},
      {.name = "a marker at byte 0 is outside the scan",
       .image = Image(64,
                      [](std::vector<BYTE>& im) {
                        im[0] = 0x55;
                        im[1] = 0xAA;
                      }),
       .want = {.crcAt = 64 - 26}},
      {.name = "a marker in the last two bytes",
       .image = Image(40,
                      [](std::vector<BYTE>& im) {
                        // 38 + 2 equals the length of 40, so this is the last position where a
                        // whole pair fits.
                        im[38] = 0x3C;
                        im[39] = 0xC3;
                        im[31] = 0x0A;
                        im[32] = 0x0B;
                      }),
       .want = {.markerAt = 38, .markerScanVersion = 0x0A0B, .crcAt = 40 - 26}},
      {.name = "one byte", .image = Image(1), .want = {}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectLayout(DecodeHubImage(c.image.data(), static_cast<DWORD>(c.image.size())), c.want);
  }
  // A null pointer leaves all fields absent whatever length is given, and so does a length of 0
  // with a valid pointer, as checked below.
  ExpectLayout(DecodeHubImage(nullptr, kFull), {});
  const std::vector<BYTE> full = Image(kFull, WithHeader);
  ExpectLayout(DecodeHubImage(full.data(), 0), {});
}

// Every length of a real-sized image decodes without reading past its end:
// the bytes beyond the length are markers and versions that would show up in
// the fields if they were read (and the sanitizer builds catch the read).
TEST(HubImageDecode, NeverReadsPastTheLength) {
  std::vector<BYTE> image = Image(kFull, WithHeader);
  // Lengths go up by one below 0x200 and near the end, and by 0x7F in between. The last long step
  // lands at 0x7E7F at most, so every length from there through the bank byte, header and block up
  // to kFull is tried.
  for (DWORD length = 0; length <= kFull; length += (length < 0x200 || length > kFull - 0x200) ? 1 : 0x7F) {
    std::vector<BYTE> copy(image.begin(), image.begin() + length);
    // The tail holds two marker pairs right behind the length passed on, so a scan that ran too
    // far would report a marker at or just before that length.
    copy.insert(copy.end(), {0x55, 0xAA, 0x3C, 0xC3});
    const HubImageLayout got = DecodeHubImage(copy.data(), length);
    SCOPED_TRACE(length);
    if (got.markerAt) {
      // The whole pair has to lie inside the image; a pair found at the length itself would give
      // length + 2 and fail.
      EXPECT_LE(*got.markerAt + 2, length);
    }
    EXPECT_EQ(got.bankByte.has_value(), length > 0x7EF3);
    if (got.stringTableAt) {
      // The string table must leave room for 35 bytes. With the header at 0x7EF0 the table is at
      // 0x7F2B, so it may be reported only from a length of 0x7F4E on.
      EXPECT_LE(*got.stringTableAt + 35, length);
    }
    EXPECT_EQ(got.crcAt.has_value(), length >= 26);
    if (got.crcAt) {
      EXPECT_EQ(*got.crcAt + 26, length);
    }
  }
}

// A hub image: a header and block at their first places, one version in the
// header and at the block's place, and code (here zeros) around them.
void HubImage(std::vector<BYTE>& image, WORD version) {
  // Needs an image that reaches the block's version place at kBlock + 0x5F. The older version
  // place is not written, so it keeps the background value.
  WithHeader(image);
  // The high byte goes first: 0x0123 is stored as 0x01, 0x23.
  image[kHeader + 9] = static_cast<BYTE>(version >> 8);
  image[kHeader + 10] = static_cast<BYTE>(version);
  image[kBlock + 0x5E] = static_cast<BYTE>(version >> 8);
  image[kBlock + 0x5F] = static_cast<BYTE>(version);
}

// The background is 0xFF, the value of erased flash. Unlike in Image, the fill is called
// unconditionally, so an empty one would throw.
std::vector<BYTE> Erased(DWORD length, const std::function<void(std::vector<BYTE>&)>& fill) {
  std::vector<BYTE> image(length, 0xFF);
  fill(image);
  return image;
}

// The image check refuses what is not a hub image before anything is
// erased: the other chip's image, erased flash dressed with the marker pair,
// versions that disagree; a hub image of either block layout passes.
TEST(HubImageCheck, RefusesWhatIsNotAHubImage) {
  struct Case {
    const char* name;
    std::vector<BYTE> image;
    // No value means that the image is accepted; otherwise the full message is compared, so a
    // change of its wording has to be made here too.
    std::optional<std::string> why;
  };
  const Case cases[] = {
      {"a hub image", Image(kFull, [](std::vector<BYTE>& im) { HubImage(im, 0x0123); }), std::nullopt},
      {"the version at the block's older place",
       Image(kFull,
             [](std::vector<BYTE>& im) {
               // The version at the newer place is cleared and written to the older one. A match
               // with the header at either place is enough to pass.
               HubImage(im, 0x0150);
               im[kBlock + 0x5E] = 0x00;
               im[kBlock + 0x5F] = 0x00;
               im[kBlock + 0x42] = 0x01;
               im[kBlock + 0x43] = 0x50;
             }),
       std::nullopt},
      {"code only below the vendor-info area",
       Erased(kFull,
              [](std::vector<BYTE>& im) {
                HubImage(im, 0x0123);
                // This single byte outside the vendor-info area makes the image acceptable. The
                // last case is the same image without it and is refused as holding nothing but
                // erased bytes.
                im[0x10] = 0x02;
              }),
       std::nullopt},
      {"header and block disagree",
       Image(kFull,
             [](std::vector<BYTE>& im) {
               HubImage(im, 0x0123);
               // Changes only the low byte, so the block reads 0x0124 against 0x0123 in the
               // header. The older place reads 0x0000 from the zero background, and the message
               // gives all three values.
               im[kBlock + 0x5F] = 0x24;
             }),
       "its header gives version 0x0123, its vendor-info block 0x0124 (0x0000 at the older place): the fields of "
       "another chip"},
      {"another chip's fields: a version in the header only",
       Image(kFull,
             [](std::vector<BYTE>& im) {
               HubImage(im, 0x0103);
               // With the block's version cleared and the older place still zero, neither can
               // match the header's 0x0103.
               im[kBlock + 0x5E] = 0x00;
               im[kBlock + 0x5F] = 0x00;
             }),
       "its header gives version 0x0103, its vendor-info block 0x0000 (0x0000 at the older place): the fields of "
       "another chip"},
      {"erased flash with only the marker pairs", Erased(kFull, WithHeader), "its version is 0xFFFF, erased flash"},
      {"erased flash with the marker pairs and a version",
       Erased(kFull, [](std::vector<BYTE>& im) { HubImage(im, 0x0123); }),
       "it holds nothing but erased bytes besides its vendor-info area"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In the case with only marker pairs, header and block both read 0xFFFF and so agree with each
    // other; that is why erased flash needs a refusal of its own beside the comparison of
    // versions.
    EXPECT_EQ(kiv::FirmwareImageProblem(c.image.data(), static_cast<DWORD>(c.image.size())), c.why);
  }
}

}  // namespace
