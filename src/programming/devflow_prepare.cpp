// Image preparation before a USB write: serial number, container ID, CRC and
// the bank kind. Every fixed offset is checked against the image length, so a
// short or foreign file fails its step instead of being read or written
// outside its buffer.
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "config/config_ini.h"
#include "config/crc32.h"
#include "config/general.h"
#include "config/hub_image.h"
#include "config/logger.h"
#include "config/user_ini.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "programming/devflow.h"
#include "views/slot_pane.h"

namespace {

constexpr DWORD kVersionAt = 0x7EF9;
constexpr DWORD kFamilyAt = 0x7EFB;
constexpr DWORD kOmbrelKHeader = 0x7F00;
constexpr DWORD kOmbrelKContainer = 0x7F5E;
constexpr DWORD kVelmarBSnLength = 0x7F79;
constexpr DWORD kVelmarBSnType = 0x7F7A;
constexpr DWORD kVelmarBSn = 0x7F7B;
constexpr DWORD kVelmarBSnMax = 16;
constexpr DWORD kVelmarBContainer = 0x7F8B;
constexpr WORD kVelmarBMinVersion = 290;
constexpr BYTE kStringDescriptorType = 0x03;
constexpr DWORD kContainerBytes = 16;
constexpr DWORD kTableEnd = CStringInfo::kTableOffset + CStringInfo::kAreaSize;

enum class Family { kOmbrel, kOmbrelK, kVelmarB };

// The families the preparation knows, by the code at 0x7EFB. The ends are the
// image lengths that the family's places need.
struct FamilyRow {
  Family family;
  BYTE code[2];
  const char* name;
  DWORD serialEnd;     // 0: the place is found by the header search
  DWORD containerAt;   // 0: the family has no container ID
};

constexpr FamilyRow kFamilies[] = {
    {.family = Family::kOmbrel, .code = {0xFF, 0xFF}, .name = "Ombrel", .serialEnd = 0, .containerAt = 0},
    {.family = Family::kOmbrelK,
     .code = {0xB7, 0x2C},
     .name = "OmbrelK",
     .serialEnd = kOmbrelKHeader + kTableEnd,
     .containerAt = kOmbrelKContainer},
    {.family = Family::kVelmarB,
     .code = {0xB7, 0x4A},
     .name = "VelmarB",
     .serialEnd = kVelmarBSn + kVelmarBSnMax,
     .containerAt = kVelmarBContainer},
};
static_assert(kOmbrelKHeader + kTableEnd == kOmbrelKContainer, "the OmbrelK table ends where its container ID starts");
static_assert(kVelmarBSn + kVelmarBSnMax == kVelmarBContainer, "the VelmarB serial number ends at its container ID");

// NULL for a code not in the table and for an image too short to hold it.
const FamilyRow* FamilyOf(const BYTE* image, DWORD length) {
  if (image == nullptr || length < kFamilyAt + 2) return nullptr;
  for (const FamilyRow& row : kFamilies) {
    if (image[kFamilyAt] == row.code[0] && image[kFamilyAt + 1] == row.code[1]) return &row;
  }
  return nullptr;
}

// The family code lies after the version, so a readable code means a
// readable version.
WORD VersionOf(const BYTE* image) { return static_cast<WORD>(image[kVersionAt] << 8 | image[kVersionAt + 1]); }

struct Guid {
  BYTE bytes[kContainerBytes];  // Data1, Data2, Data3 little-endian, then Data4
};

// A random (version 4) GUID from the kernel's generator.
bool CreateGuid(Guid* guid) {
  BYTE raw[kContainerBytes];
  size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      kiv::Trace("getrandom failed: %s\n", std::strerror(errno));
      return false;
    }
    got += static_cast<size_t>(n);
  }
  // raw holds the GUID in its memory layout: byte 7 is the high byte of
  // Data3, byte 8 the first of Data4.
  raw[7] = static_cast<BYTE>((raw[7] & 0x0F) | 0x40);
  raw[8] = static_cast<BYTE>((raw[8] & 0x3F) | 0x80);
  std::memcpy(guid->bytes, raw, sizeof raw);
  return true;
}

std::string GuidText(const Guid& g) {
  const BYTE* b = g.bytes;
  const unsigned data1 = static_cast<unsigned>(b[0] | b[1] << 8 | b[2] << 16) | static_cast<unsigned>(b[3]) << 24;
  const unsigned data2 = static_cast<unsigned>(b[4] | b[5] << 8);
  const unsigned data3 = static_cast<unsigned>(b[6] | b[7] << 8);
  return kiv::StrFormat("{%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X}\n", data1, data2, data3, b[8], b[9],
                        b[10], b[11], b[12], b[13], b[14], b[15]);
}

}  // namespace

BOOL CDevFlow::IsDualBank(const BYTE* image, DWORD length) const {
  return kiv::DecodeHubImage(image, length).dualBank ? TRUE : FALSE;
}

BOOL CDevFlow::TakeSerialNumber(std::optional<std::string>* sn) {
  sn->reset();
  CUserIni* ini = GetUserIni();
  // Advance and copy under one lock: two slots that program at the same
  // moment never get the same number; the take itself also locks config.ini
  // against other processes and stores the number at once.
  std::lock_guard<std::recursive_mutex> lock(ini->SettingsLock());
  void (*advance)(std::string&) = nullptr;
  switch (ini->m_iFFSNMode1) {
    case 0:
      return TRUE;
    case 1:
      advance = &CStringInfo::IncSerialNumberDec;
      break;
    case 2:
      advance = &CStringInfo::IncSerialNumberHex;
      break;
    case 3:
      advance = &CStringInfo::StampSerialNumber;
      break;
    default:
      break;
  }
  std::string taken = ini->m_strFLASHSerialNumber1;
  std::string error;
  bool stored = advance == nullptr;
  if (!stored) {
    // A file the site keeps read-only refuses the number before anything is
    // tried on it.
    const std::optional<std::string> readOnly =
        g_pConfigIni != nullptr ? ini->SerialStoreProblem(g_pConfigIni->GetPath()) : std::nullopt;
    if (readOnly) {
      error = readOnly->substr(0, readOnly->find('\n'));
    } else {
      stored = ini->TakeSerialNumber(advance, &taken, &error);
    }
  }
  if (!stored) {
    // A number that is not stored would be handed out again by the next run.
    const std::string line = "add Serial Number fail: " + error + "\n";
    if (_pRightView != nullptr) _pRightView->ShowFailMsg(line);
    ConsolePrint(line, FALSE, kiv::ConsoleColor::kRed);
    kiv::TraceText(line);
    return FALSE;
  }
  *sn = std::move(taken);
  return TRUE;
}

BOOL CDevFlow::AddSerialNumber(BYTE* image, DWORD length) {
  std::optional<std::string> sn;
  if (!TakeSerialNumber(&sn)) return FALSE;
  if (!sn) return TRUE;
  return InsertSerialNumber(image, length, *sn);
}

BOOL CDevFlow::InsertSerialNumber(BYTE* image, DWORD length, std::string sn) {
  const FamilyRow* family = FamilyOf(image, length);
  if (family == nullptr) {
    if (_pRightView != nullptr) _pRightView->ShowFailMsg("Can not found bin file VendorInfo\n");
    return FALSE;
  }

  const auto fail = [&](const std::string& text) {
    if (_pRightView != nullptr) _pRightView->ShowFailMsg(text);
    kiv::TraceText(text);
    return FALSE;
  };

  BYTE* header = nullptr;
  switch (family->family) {
    case Family::kOmbrel: {
      if (_pRightView != nullptr) _pRightView->ShowMsg("add Serial Number for Ombrel\n");
      const kiv::HubImageLayout layout = kiv::DecodeHubImage(image, length);
      ConsolePrint("add Serial Number for Ombrel\n", FALSE, kiv::ConsoleColor::kGreen);
      if (!layout.headerAt) {
        if (!sn.empty()) return FALSE;
        ConsolePrint("\n", FALSE, kiv::ConsoleColor::kCurrent);
        return TRUE;
      }
      // The search keeps its candidates 256 bytes before the end; check the
      // table all the same, since Pack writes all of it.
      if (!layout.stringTableAt) return fail("add Serial Number for Ombrel fail: image too short\n");
      header = image + *layout.headerAt;
      break;
    }
    case Family::kOmbrelK:
      if (_pRightView != nullptr) _pRightView->ShowMsg("add Serial Number for OmbrelK\n");
      ConsolePrint("add Serial Number for OmbrelK\n", FALSE, kiv::ConsoleColor::kGreen);
      if (length < family->serialEnd) return fail("add Serial Number for OmbrelK fail: image too short\n");
      header = image + kOmbrelKHeader;
      break;
    case Family::kVelmarB: {
      if (VersionOf(image) < kVelmarBMinVersion) {
        if (_pRightView != nullptr) _pRightView->ShowMsg("add Serial Number for VelmarB fail: version not support\n");
        return FALSE;
      }
      if (_pRightView != nullptr) _pRightView->ShowMsg("add Serial Number for VelmarB\n");
      ConsolePrint("add Serial Number for VelmarB\n", FALSE, kiv::ConsoleColor::kGreen);
      if (length < family->serialEnd) return fail("add Serial Number for VelmarB fail: image too short\n");
      const std::string bytes = ToSingleByte(sn);
      // Cutting would make duplicates (a stamp loses its seconds first), and
      // anything longer would overwrite the container ID.
      if (bytes.size() > kVelmarBSnMax) {
        return fail("add Serial Number for VelmarB fail: serial number over 16 characters\n");
      }
      image[kVelmarBSnLength] = static_cast<BYTE>(bytes.size() + 2);
      image[kVelmarBSnType] = kStringDescriptorType;
      std::memcpy(image + kVelmarBSn, bytes.data(), bytes.size());
      ConsolePrint(sn + "\n", FALSE, kiv::ConsoleColor::kCurrent);
      return TRUE;
    }
  }

  Unpack(header);
  SetSerialNumber(sn);
  if (!Pack(header)) {
    return fail(kiv::StrFormat("add Serial Number for %s fail: string table full\n", family->name));
  }
  return TRUE;
}

BOOL CDevFlow::AddContainerId(BYTE* image, DWORD length) {
  Guid guid{};
  if (!CreateGuid(&guid)) return FALSE;

  const std::string text = GuidText(guid);
  if (_pRightView != nullptr) _pRightView->ShowMsg(text);
  {
    CUserIni* ini = GetUserIni();
    std::lock_guard<std::recursive_mutex> lock(ini->SettingsLock());
    ini->m_strContainerID = text;
  }

  const auto fail = [&](const std::string& line) {
    if (_pRightView != nullptr) _pRightView->ShowFailMsg(line);
    kiv::TraceText(line);
    return FALSE;
  };

  const FamilyRow* family = FamilyOf(image, length);
  if (family == nullptr) return fail("Can not found ContainerID addr for xxxx\n");

  switch (family->family) {
    case Family::kOmbrel:
      if (_pRightView != nullptr) _pRightView->ShowMsg("Gen Container ID for Ombrel not support\n");
      break;
    case Family::kOmbrelK:
      if (_pRightView != nullptr) _pRightView->ShowMsg("Gen Container ID for Ombrelk\n");
      if (length < family->containerAt + kContainerBytes) {
        return fail("add Container ID for OmbrelK fail: image too short\n");
      }
      std::memcpy(image + family->containerAt, guid.bytes, kContainerBytes);
      break;
    case Family::kVelmarB:
      if (VersionOf(image) < kVelmarBMinVersion) {
        if (_pRightView != nullptr) _pRightView->ShowMsg("add Container ID for VelmarB fail: version not support\n");
        return FALSE;
      }
      if (_pRightView != nullptr) _pRightView->ShowMsg("add Container ID for VelmarB\n");
      if (length < family->containerAt + kContainerBytes) {
        return fail("add Container ID for VelmarB fail: image too short\n");
      }
      std::memcpy(image + family->containerAt, guid.bytes, kContainerBytes);
      break;
  }
  ConsolePrint(text, FALSE, kiv::ConsoleColor::kCurrent);
  return TRUE;
}

BOOL CDevFlow::InsertCrc(BYTE* image, DWORD length) {
  if (image == nullptr || length == 0) return FALSE;
  const std::optional<DWORD> crcAt = kiv::DecodeHubImage(image, length).crcAt;
  if (!crcAt) {
    const std::string line = "Firmware binary too short for CRC\n";
    if (_pRightView != nullptr) _pRightView->ShowFailMsg(line);
    kiv::TraceText(line);
    return FALSE;
  }
  const DWORD at = *crcAt;
  BYTE crc[4] = {};
  CalcCrc32Bytes(image, static_cast<int>(at), crc);
  std::memcpy(image + at, crc, sizeof crc);
  const std::string line = kiv::StrFormat("byCRC32:0x%X%X%X%X\n", image[at], image[at + 1], image[at + 2], image[at + 3]);
  if (_pRightView != nullptr) _pRightView->ShowMsg(line);
  ConsolePrint(line, FALSE, kiv::ConsoleColor::kGreen);
  return TRUE;
}
