#include "config/hub_image.h"

#include <algorithm>

#include "config/eeprom_config.h"
#include "platform/str_format.h"

namespace kiv {
namespace {

constexpr BYTE kErasedByte = 0xFF;
constexpr WORD kErasedVersion = 0xFFFF;
// The vendor-info header and block, from the header to the end of the block's
// fields.
constexpr DWORD kVendorInfoAreaBytes = 0x110;

// Whether count bytes at offset lie wholly inside length bytes.
bool Inside(DWORD offset, DWORD count, DWORD length) { return offset <= length && length - offset >= count; }

std::optional<WORD> WordAt(const BYTE* image, DWORD length, DWORD at) {
  if (!Inside(at, 2, length)) return std::nullopt;
  return static_cast<WORD>(image[at] << 8 | image[at + 1]);
}

bool IsMarkerPair(BYTE a, BYTE b) {
  return (a == 0x55 && b == 0xAA) || (a == 0xAA && b == 0x55) || (a == 0x3C && b == 0xC3);
}

}  // namespace

HubImageLayout DecodeHubImage(const BYTE* image, DWORD length) {
  HubImageLayout out;
  if (image == nullptr || length == 0) return out;

  if (Inside(kImageBankByte, 1, length)) {
    out.bankByte = image[kImageBankByte];
    out.dualBank = (*out.bankByte & kImageDualBankMask) == kImageDualBankMark;
  }

  if (const BYTE* header = CEepromConfigInfo::FindVendorInfoHeader(image, length)) {
    const DWORD at = static_cast<DWORD>(header - image);
    out.headerAt = at;
    if (Inside(at + kHeaderVersionHigh, 2, length)) {
      out.headerVersion = static_cast<WORD>(image[at + kHeaderVersionHigh] << 8 | image[at + kHeaderVersionLow]);
    }
    const DWORD table = at + CStringInfo::kTableOffset;
    if (Inside(table, CStringInfo::kAreaSize, length)) out.stringTableAt = table;
  }

  if (const BYTE* block = CEepromConfigInfo::FindVendorInfo(image, length)) {
    const DWORD at = static_cast<DWORD>(block - image);
    out.blockAt = at;
    out.blockVersion = WordAt(image, length, at + kBlockVersion);
    if (out.blockVersion) out.blockVersionOld = WordAt(image, length, at + kBlockVersionOld);
  }

  for (DWORD i = length >= 2 ? length - 2 : 0; i >= 1; --i) {
    if (!IsMarkerPair(image[i], image[i + 1])) continue;
    out.markerAt = i;
    if (i >= kMarkerToVersion) out.markerScanVersion = WordAt(image, length, i - kMarkerToVersion);
    break;
  }

  if (length >= kCrcFromEnd) out.crcAt = length - kCrcFromEnd;
  return out;
}

std::optional<std::string> FirmwareImageProblem(const BYTE* image, DWORD length) {
  if (image == nullptr || length == 0) return std::string("it is empty");
  if (length > kMaxFirmwareBytes) {
    return StrFormat("%u bytes, more than the %u a firmware image may have", length, kMaxFirmwareBytes);
  }
  const HubImageLayout layout = DecodeHubImage(image, length);
  // Without the bank byte the write would choose a bank layout from bytes
  // past the end of the file.
  if (!layout.bankByte) {
    return StrFormat("%u byte%s, too short for a firmware image (its bank byte is at 0x%X)", length,
                     length == 1 ? "" : "s", kImageBankByte);
  }
  if (!layout.blockAt) return std::string("it has no vendor-info block");
  if (!layout.blockVersion) return std::string("its vendor-info block ends before the version");
  // A hub image names one version: its header's (what the hub reports once it
  // runs the image, and what the command line's checks compare) stands in its
  // block too (what the window's check compares). An image of another chip
  // carries its own fields there.
  if (!layout.headerVersion) return std::string("its vendor-info header ends before the version");
  const WORD version = *layout.headerVersion;
  const bool inBlock =
      version == *layout.blockVersion || (layout.blockVersionOld && version == *layout.blockVersionOld);
  if (!inBlock) {
    return StrFormat("its header gives version 0x%04X, its vendor-info block 0x%04X (0x%04X at the older place): "
                     "the fields of another chip",
                     version, *layout.blockVersion, layout.blockVersionOld.value_or(0));
  }
  if (version == kErasedVersion) return StrFormat("its version is 0x%04X, erased flash", kErasedVersion);
  // Erased bytes and the vendor-info area alone are no code to run.
  const DWORD areaEnd = std::min<DWORD>(length, *layout.headerAt + kVendorInfoAreaBytes);
  const auto erased = [&](DWORD from, DWORD to) {
    return std::all_of(image + from, image + to, [](BYTE b) { return b == kErasedByte; });
  };
  if (erased(0, *layout.headerAt) && erased(areaEnd, length)) {
    return std::string("it holds nothing but erased bytes besides its vendor-info area");
  }
  return std::nullopt;
}

}  // namespace kiv
