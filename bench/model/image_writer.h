#pragma once
// The bench's own image code: it writes the firmware, efuse and PD images of
// presets and of `kiv-bench mkimage`, and reads what the simulated chips need
// to boot. It never uses the program's image parser, so a fault in the
// program's image preparation shows up as a failed check on the bench
// instead of being mirrored.
//
// Layout of a firmware image (sizes 32, 64 or 128 KiB; the configuration
// area always lies at 0x7EF0-0x7FFF):
//   0x7EF0  55 AA      header marker; the chips' boot marker
//   0x7EF3  0x80|n     dual-bank image (0x00 single)
//   0x7EF9  hi, lo     firmware version
//   0x7EFB  family     FF FF ombrel, B7 2C ombrelk, B7 4A velmarb, 00 00 other
//   0x7F00  55 AA      vendor-info block and tag
//   0x7F2B  string table of the ombrel family (header + 59), serial number
//   0x7F3B  string table of the ombrelk family (block + 59)
//   0x7F5E  hi, lo     version again (block + 0x5E)
//   0x7F79  velmarb serial number entry: length, 0x03, characters
//   size-26 CRC-32/JAMCRC of bytes [0, size-26), least significant byte first
// No 55 AA, AA 55 or 3C C3 pair starts at 0x7F01 or later, and no marker
// stands at any other 256-byte step from the end.
#include <cstdint>
#include <string>
#include <vector>

namespace kivbench {

struct FirmwareRecipe {
  std::uint32_t size = 0x8000;
  bool dual = false;
  std::uint16_t version = 0x0100;
  std::string family = "ombrel";  // ombrel, ombrelk, velmarb, other
  std::string serial = "AB0001";
  bool crc = false;
};

// A PD controller image: 32 KiB, header marker and tag as above, version
// major at 0x7EF9 and minor at 0x7EFA.
struct PdImageRecipe {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
};

// Returns an empty vector and sets *error for a recipe it cannot honour
// (size, family, a serial number too long for its table).
std::vector<std::uint8_t> MakeFirmware(const FirmwareRecipe& recipe, std::string* error);
// 40 or 80 bytes; the two 40-byte halves of an 80-byte image differ.
std::vector<std::uint8_t> MakeEfuse(std::uint32_t size, std::uint8_t seed, std::string* error);
// Returns an empty vector and sets *error for a version whose two bytes
// would form a marker pair.
std::vector<std::uint8_t> MakePdImage(const PdImageRecipe& recipe, std::string* error);

// What a simulated chip reads of the image at the start of a bank or area.
inline constexpr std::uint32_t kBootMarkerOffset = 0x7EF0;
inline constexpr std::uint32_t kVersionOffset = 0x7EF9;
inline constexpr std::uint32_t kDualFlagOffset = 0x7EF3;
// True when 55 AA stands at the boot marker offset of bank (bankBytes long).
bool HasBootMarker(const std::uint8_t* bank, std::uint32_t bankBytes);
std::uint16_t VersionAt(const std::uint8_t* bank, std::uint32_t bankBytes);
// A PD code area boots when its header marker at 0x7EF0 stands and its tag at
// 0x7F00 begins 55 AA.
bool PdAreaValid(const std::uint8_t* area, std::uint32_t areaBytes);
// CRC-32/JAMCRC as the images store it (the bench's own implementation).
std::uint32_t Jamcrc(const std::uint8_t* data, std::size_t len);

}  // namespace kivbench
