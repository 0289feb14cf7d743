// Hub firmware image records on arbitrary bytes: the searches, the decoded
// layout, the image check, the string table's unpack and pack, and the
// serial-number steps.
// Nothing may be read outside the image, and a table that unpacks must pack
// to bytes that unpack to the same strings.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/eeprom_config.h"
#include "config/hub_image.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void CheckInside(const BYTE* found, const BYTE* image, DWORD length) {
  if (found != nullptr && (found < image || found >= image + length)) Fail("a search answered outside the image");
}

bool SameStrings(const CStringInfo& a, const CStringInfo& b) {
  if (a.GetFixedString0() != b.GetFixedString0() || a.GetFixedString1() != b.GetFixedString1() ||
      a.GetSerialNumber() != b.GetSerialNumber())
    return false;
  for (BYTE i = 0; i < CStringInfo::kIndexedCount; ++i) {
    if (a.GetIndexedString(i) != b.GetIndexedString(i)) return false;
  }
  return true;
}

void Table(BYTE* header, DWORD room) {
  if (room < CStringInfo::kTableOffset + CStringInfo::kAreaSize) return;
  CStringInfo read;
  read.Unpack(header);
  const std::vector<BYTE> before(header, header + room);
  CStringInfo packed = read;
  if (!packed.Pack(header)) {
    if (std::memcmp(before.data(), header, room) != 0) Fail("a refused pack changed the image");
    return;
  }
  CStringInfo back;
  back.Unpack(header);
  if (!SameStrings(read, back)) Fail("the strings changed over a pack");

  // The serial-number steps on what was read, packed again when they fit.
  std::string sn = read.GetSerialNumber();
  CStringInfo::IncSerialNumberDec(sn);
  CStringInfo::IncSerialNumberHex(sn);
  if (sn.size() != read.GetSerialNumber().size()) Fail("an increment changed the length");
  CStringInfo::StampSerialNumber(sn);
  packed.SetSerialNumber(sn);
  if (packed.Pack(header)) {
    back.Unpack(header);
    if (back.GetSerialNumber() != sn) Fail("the serial number did not survive a pack");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0x40000) return -1;
  // An image of exactly the input's bytes, so a read past it is seen.
  std::vector<BYTE> image(data, data + size);
  BYTE* p = image.data();
  const auto length = static_cast<DWORD>(size);

  const kiv::HubImageLayout layout = kiv::DecodeHubImage(p, length);
  if (layout.markerAt && *layout.markerAt + 2 > length) Fail("marker outside the image");
  if (layout.stringTableAt && *layout.stringTableAt + CStringInfo::kAreaSize > length) Fail("table outside");

  // The image check: an image it takes names one version that is not erased
  // flash, in its header and its block.
  if (!kiv::FirmwareImageProblem(p, length)) {
    if (!layout.headerVersion || !layout.blockVersion) Fail("an image taken without its versions");
    if (*layout.headerVersion == 0xFFFF) Fail("an image of erased flash taken");
    if (*layout.headerVersion != *layout.blockVersion && layout.blockVersionOld != layout.headerVersion)
      Fail("an image taken whose header and block disagree");
  }

  CheckInside(CEepromConfigInfo::FindVendorInfo(p, length), p, length);
  CheckInside(CEepromConfigInfo::FindTag(p, length), p, length);
  BYTE* tagHeader = CEepromConfigInfo::FindTagHeader(p, length);
  CheckInside(tagHeader, p, length);
  BYTE* header = CEepromConfigInfo::FindVendorInfoHeader(p, length);
  CheckInside(header, p, length);

  if (header != nullptr) Table(header, static_cast<DWORD>(p + length - header));
  if (tagHeader != nullptr) Table(tagHeader, static_cast<DWORD>(p + length - tagHeader));
  return 0;
}
