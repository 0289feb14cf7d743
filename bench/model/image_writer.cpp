/*
 * Builds synthetic firmware, PD controller and efuse contents, and reads the boot marker and
 * version back from such images. The firmware and PD builders check their recipe, cover the image
 * with seeded pseudo-random filler, zero the range from 0x7EF0 to 0x7FFF and then plant markers,
 * version and other fields in it. The filler never starts a marker pair, so in the finished image
 * only planted or computed bytes can form one. Equal recipes give equal bytes, because seeds
 * derive from recipe fields alone. A builder reports failure as an empty vector plus a text in
 * error, which it leaves untouched on success.
 */
#include "model/image_writer.h"

#include <array>
#include <cstring>

namespace kivbench {
namespace {

constexpr std::uint32_t kHeader = kBootMarkerOffset;  // 0x7EF0
constexpr std::uint32_t kBlock = 0x7F00;
constexpr std::uint32_t kBlockVersion = kBlock + 0x5E;
constexpr std::uint32_t kFamilyOffset = kHeader + 11;  // 0x7EFB
// From 0x7F3B, 35 bytes end exactly where the version at 0x7F5E begins, so a longer table would
// run into it.
constexpr std::uint32_t kStringTableBytes = 35;
constexpr std::uint32_t kVelmarbSerial = 0x7F79;
constexpr std::size_t kVelmarbMaxChars = 16;
// In a 0x8000-byte image this puts the CRC at 0x7FE6, inside the zeroed range; in larger images it
// lies in filler.
constexpr std::uint32_t kCrcFromEnd = 26;
constexpr std::uint32_t kConfigEnd = 0x8000;
// The filler byte that is retuned until the CRC bytes form no marker pair.
constexpr std::uint32_t kTweakOffset = 0x0010;

struct FamilyRow {
  const char* name;
  std::uint8_t id[2];
  std::uint32_t stringTable;  // 0 = no string table of this layout
  bool velmarbSerial;
};

constexpr FamilyRow kFamilies[] = {
    {.name = "ombrel", .id = {0xFF, 0xFF}, .stringTable = kHeader + 59, .velmarbSerial = false},
    {.name = "ombrelk", .id = {0xB7, 0x2C}, .stringTable = kBlock + 59, .velmarbSerial = false},
    {.name = "velmarb", .id = {0xB7, 0x4A}, .stringTable = 0, .velmarbSerial = true},
    {.name = "other", .id = {0x00, 0x00}, .stringTable = 0, .velmarbSerial = false},
};
static_assert(kHeader + 59 == 0x7F2B && kBlock + 59 == 0x7F3B);

const FamilyRow* FindFamily(const std::string& name) {
  for (const FamilyRow& row : kFamilies) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// Order matters for the third pair: 3C C3 counts, C3 3C does not.
bool IsMarkerPair(std::uint8_t a, std::uint8_t b) {
  return (a == 0x55 && b == 0xAA) || (a == 0xAA && b == 0x55) || (a == 0x3C && b == 0xC3);
}

// Filler that starts no marker pair at all: the three bytes a pair can start
// with never occur.
std::uint8_t FillerByte(std::uint32_t& state) {
  // A xorshift step, which would stay at zero forever from a zero state, so callers must start
  // from a nonzero one.
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  std::uint8_t b = static_cast<std::uint8_t>(state >> 11);
  if (b == 0x55 || b == 0xAA || b == 0x3C) b ^= 0x01;
  return b;
}

void Fill(std::vector<std::uint8_t>& image, std::uint32_t seed) {
  std::uint32_t state = seed == 0 ? 0x2545F491u : seed;
  for (std::uint8_t& b : image) b = FillerByte(state);
}

// FNV-1a over the text, with the number mixed into the starting value.
std::uint32_t SeedOf(std::uint32_t a, const std::string& text) {
  std::uint32_t h = 0x811C9DC5u ^ a;
  for (unsigned char c : text) h = (h ^ c) * 0x01000193u;
  return h;
}

// The image as the program's searches see it: the only marker pair at or
// after 0x7F01 and at any 256-byte step from the end is the one at 0x7F00.
bool StrayMarkers(const std::vector<std::uint8_t>& image) {
  const std::uint32_t size = static_cast<std::uint32_t>(image.size());
  for (std::uint32_t i = kBlock + 1; i + 1 < size; ++i) {
    if (IsMarkerPair(image[i], image[i + 1])) return true;
  }
  // Size is a multiple of 256, so the steps land on 0x7F00 itself, which is skipped. Stopping at
  // 256 keeps the unsigned p from wrapping.
  for (std::uint32_t p = size - 256; p >= 256; p -= 256) {
    if (p != kBlock && IsMarkerPair(image[p], image[p + 1])) return true;
  }
  return false;
}

// The length byte counts itself and the 0x03 type byte: "KIV" becomes 05 03 4B 49 56. Advances pos
// to the next entry and checks no bounds, so the caller must have made sure the text fits.
void PutStringEntry(std::vector<std::uint8_t>& image, std::uint32_t& pos, const std::string& text) {
  image[pos++] = static_cast<std::uint8_t>(text.size() + 2);
  image[pos++] = 0x03;
  for (char c : text) image[pos++] = static_cast<std::uint8_t>(c);
}

void StoreLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Every marker pair holds a byte above 0x7F, so text that passes here cannot form one on its own.
// Space is refused too; an empty serial passes.
bool SerialIsPlain(const std::string& serial) {
  for (char c : serial) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

const std::array<std::uint32_t, 256>& CrcTable() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
      t[i] = c;
    }
    return t;
  }();
  return table;
}

}  // namespace

// An empty range gives 0xFFFFFFFF.
std::uint32_t Jamcrc(const std::uint8_t* data, std::size_t len) {
  const auto& table = CrcTable();
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < len; ++i) c = table[(c ^ data[i]) & 0xFFu] ^ (c >> 8);
  return c;  // JAMCRC: CRC-32 without the final inversion
}

bool HasBootMarker(const std::uint8_t* bank, std::uint32_t bankBytes) {
  return bank != nullptr && bankBytes > kBootMarkerOffset + 1 && bank[kBootMarkerOffset] == 0x55 &&
         bank[kBootMarkerOffset + 1] == 0xAA;
}

// The high byte comes first: 01 23 reads as 0x0123. A null or too short bank gives 0, the same as
// a stored version of zero.
std::uint16_t VersionAt(const std::uint8_t* bank, std::uint32_t bankBytes) {
  if (bank == nullptr || bankBytes <= kVersionOffset + 1) return 0;
  return static_cast<std::uint16_t>(bank[kVersionOffset] << 8 | bank[kVersionOffset + 1]);
}

// Needs both markers, at 0x7EF0 and 0x7F00. The first test also rejects null before area is read
// here.
bool PdAreaValid(const std::uint8_t* area, std::uint32_t areaBytes) {
  return HasBootMarker(area, areaBytes) && areaBytes > kBlock + 1 && area[kBlock] == 0x55 &&
         area[kBlock + 1] == 0xAA;
}

std::vector<std::uint8_t> MakeFirmware(const FirmwareRecipe& recipe, std::string* error) {
  if (recipe.size != 0x8000 && recipe.size != 0x10000 && recipe.size != 0x20000) {
    *error = "firmware size must be 32768, 65536 or 131072";
    return {};
  }
  const FamilyRow* family = FindFamily(recipe.family);
  if (family == nullptr) {
    *error = "unknown firmware family \"" + recipe.family + "\" (ombrel, ombrelk, velmarb, other)";
    return {};
  }
  if (!SerialIsPlain(recipe.serial)) {
    *error = "serial number \"" + recipe.serial + "\" holds characters outside printable ASCII";
    return {};
  }
  const std::size_t fixedBytes = 2 * (3 + 2);  // "KIV" and "HUB"
  // The two fixed strings take 10 bytes and the serial its length plus 2, so 23 characters is the
  // longest that fits.
  if (family->stringTable != 0 && fixedBytes + recipe.serial.size() + 2 > kStringTableBytes) {
    *error = "serial number \"" + recipe.serial + "\" does not fit the " + recipe.family + " string table";
    return {};
  }
  if (family->velmarbSerial && recipe.serial.size() > kVelmarbMaxChars) {
    *error = "serial number \"" + recipe.serial + "\" is longer than 16 characters";
    return {};
  }
  const std::uint8_t hi = static_cast<std::uint8_t>(recipe.version >> 8);
  const std::uint8_t lo = static_cast<std::uint8_t>(recipe.version);
  // The version is also stored at 0x7F5E, where the stray marker search looks, and retuning filler
  // could never remove it: 0x55AA would fail every attempt.
  if (IsMarkerPair(hi, lo)) {
    *error = "a firmware version of a marker pair would hide the vendor-info block";
    return {};
  }

  std::vector<std::uint8_t> image(recipe.size);
  Fill(image, SeedOf(recipe.version | (recipe.size << 16), recipe.serial));
  // Must follow the filler and precede the fields, which rely on zeros around them.
  std::memset(image.data() + kHeader, 0, kConfigEnd - kHeader);
  image[kHeader] = 0x55;
  image[kHeader + 1] = 0xAA;
  image[kDualFlagOffset] = recipe.dual ? 0x81 : 0x00;
  image[kVersionOffset] = hi;
  image[kVersionOffset + 1] = lo;
  image[kFamilyOffset] = family->id[0];
  image[kFamilyOffset + 1] = family->id[1];
  image[kBlock] = 0x55;
  image[kBlock + 1] = 0xAA;
  image[kBlockVersion] = hi;
  image[kBlockVersion + 1] = lo;
  if (family->stringTable != 0) {
    std::uint32_t pos = family->stringTable;
    PutStringEntry(image, pos, "KIV");
    PutStringEntry(image, pos, "HUB");
    PutStringEntry(image, pos, recipe.serial);
  }
  if (family->velmarbSerial) {
    std::uint32_t pos = kVelmarbSerial;
    PutStringEntry(image, pos, recipe.serial);
  }

  const std::uint32_t crcAt = recipe.size - kCrcFromEnd;
  for (int attempt = 0; attempt < 4096; ++attempt) {
    // The CRC covers everything before it, including the retuned byte, so it is computed anew on
    // each attempt.
    if (recipe.crc) StoreLe32(&image[crcAt], Jamcrc(image.data(), crcAt));
    if (!StrayMarkers(image)) return image;
    // Moves to the next filler byte after 200 attempts, before the 253 permitted values of one
    // byte repeat; 4096 attempts reach offsets 0x10 to 0x24. The inner loop steps over values that
    // could start a pair.
    std::uint8_t& t = image[kTweakOffset + static_cast<std::uint32_t>(attempt / 200)];
    do {
      t = static_cast<std::uint8_t>(t + 1);
    } while (t == 0x55 || t == 0xAA || t == 0x3C);
  }
  *error = "no filler keeps the marker pairs out of the configuration area";
  return {};
}

std::vector<std::uint8_t> MakeEfuse(std::uint32_t size, std::uint8_t seed, std::string* error) {
  if (size != 40 && size != 80) {
    *error = "efuse size must be 40 or 80";
    return {};
  }
  std::vector<std::uint8_t> efuse(size);
  // Cannot be zero for any seed: the product's low 24 bits stay below 0x020000 and so never cancel
  // 0x3779B9.
  std::uint32_t state = 0x9E3779B9u ^ (static_cast<std::uint32_t>(seed) * 0x01000193u);
  for (std::uint8_t& b : efuse) b = FillerByte(state);
  // Guarantees that the two 40-byte halves differ, by inverting the first byte of the second if
  // they came out equal.
  if (size == 80 && std::memcmp(efuse.data(), efuse.data() + 40, 40) == 0) efuse[40] ^= 0xFF;
  return efuse;
}

// Always 0x8000 bytes, without CRC or retuning: once the version is known to be no marker pair,
// nothing else here can form a stray one.
std::vector<std::uint8_t> MakePdImage(const PdImageRecipe& recipe, std::string* error) {
  const std::uint8_t major = recipe.major;
  const std::uint8_t minor = recipe.minor;
  if (IsMarkerPair(major, minor)) {
    *error = "a PD version of a marker pair would hide the tag";
    return {};
  }
  std::vector<std::uint8_t> image(0x8000);
  Fill(image, SeedOf(static_cast<std::uint32_t>(major << 8 | minor), "pd"));
  std::memset(image.data() + kHeader, 0, kConfigEnd - kHeader);
  image[kHeader] = 0x55;
  image[kHeader + 1] = 0xAA;
  image[kVersionOffset] = major;
  image[kVersionOffset + 1] = minor;
  image[kBlock] = 0x55;
  image[kBlock + 1] = 0xAA;
  return image;
}

}  // namespace kivbench
