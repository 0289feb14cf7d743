#pragma once
// A reader of the fields that image preparation writes into a firmware image
// (string tables, serial number, container ID), of the tests' own: it shares
// no code with the program. Header-only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/types.h"

namespace kiv::test {

// Where each family keeps its fields.
inline constexpr DWORD kOmbrelTable = 0x7F2B;
inline constexpr DWORD kOmbrelKTable = 0x7F3B;
inline constexpr DWORD kVelmarBEntry = 0x7F79;
inline constexpr DWORD kOmbrelKContainer = 0x7F5E;
inline constexpr DWORD kVelmarBContainer = 0x7F8B;

// The entries {length, 0x03, characters} of a string table of 35 bytes.
inline std::vector<std::string> TableAt(const std::vector<BYTE>& image, DWORD at) {
  std::vector<std::string> out;
  DWORD p = at;
  while (p + 2 <= at + 35 && image[p] >= 2 && p + image[p] <= at + 35 && image[p + 1] == 0x03) {
    out.emplace_back(image.begin() + p + 2, image.begin() + p + image[p]);
    p += image[p];
  }
  return out;
}

inline std::string VelmarBSerial(const std::vector<BYTE>& image) {
  const BYTE n = image[kVelmarBEntry];
  if (n < 2 || image[kVelmarBEntry + 1] != 0x03) return "<no entry>";
  return std::string(image.begin() + kVelmarBEntry + 2, image.begin() + kVelmarBEntry + n);
}

// The serial number where the family keeps it.
inline std::string SerialOf(const std::vector<BYTE>& image, const std::string& family) {
  if (family == "velmarb") return VelmarBSerial(image);
  const std::vector<std::string> table = TableAt(image, family == "ombrel" ? kOmbrelTable : kOmbrelKTable);
  return table.size() >= 3 ? table[2] : "<no entry>";
}

// The 16 bytes the GUID text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" stands
// for: Data1-3 little-endian, then Data4; what follows the brace is not read.
inline std::vector<BYTE> GuidBytes(const std::string& text) {
  unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {};
  EXPECT_EQ(std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                        &b[3], &b[4], &b[5], &b[6], &b[7]),
            11)
      << text;
  std::vector<BYTE> out = {BYTE(d1), BYTE(d1 >> 8), BYTE(d1 >> 16), BYTE(d1 >> 24),
                           BYTE(d2), BYTE(d2 >> 8), BYTE(d3),       BYTE(d3 >> 8)};
  for (unsigned v : b) out.push_back(BYTE(v));
  return out;
}

// The image with its vendor-info area (the header at 0x7EF0 and the block
// at 0x7F00) moved one 256-byte search step lower, and the bank byte kept: a
// firmware image the flows accept whose hub finds no boot marker at 0x7EF0.
inline std::vector<BYTE> LowerVendorInfo(std::vector<BYTE> image) {
  constexpr DWORD kHeader = 0x7EF0;
  constexpr DWORD kStep = 0x100;
  constexpr DWORD kArea = 0x110;  // header and block up to 0x7FFF
  const BYTE bank = image[0x7EF3];
  const std::vector<BYTE> area(image.begin() + kHeader, image.begin() + kHeader + kArea);
  std::copy(area.begin(), area.end(), image.begin() + kHeader - kStep);
  std::fill(image.begin() + kHeader - kStep + kArea, image.begin() + kHeader + kArea, BYTE{0});
  image[0x7EF3] = bank;
  return image;
}

}  // namespace kiv::test
