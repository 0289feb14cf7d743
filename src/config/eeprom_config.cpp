/*
 * Reads and edits the configuration data in a firmware image held in the caller's buffer. The
 * searches locate a block or its header from the image end; the string methods then decode the
 * table at a fixed distance from a header into members, and encode the members back over the same
 * bytes. Strings are kept as UTF-8 and converted to one byte per character only at the table. The
 * field accessors and serial number helpers keep no state of their own.
 */
#include "config/eeprom_config.h"

#include <cstring>

#include "config/general.h"
#include "platform/clock.h"
#include "platform/str_format.h"

// ---------------------------------------------------------------------------
// CDataInfo

BYTE CDataInfo::GetBits(const BYTE* buf, DWORD pos, BYTE mask) {
  // LowestSetBit gives 8 for an empty mask, which is no bit position, so that case ends before buf
  // is read.
  if (mask == 0) return 0;
  return static_cast<BYTE>((buf[pos] & mask) >> LowestSetBit(mask));
}

BYTE CDataInfo::GetByte(const BYTE* buf, DWORD pos) { return buf[pos]; }

WORD CDataInfo::GetLE16(const BYTE* buf, DWORD pos) { return static_cast<WORD>(buf[pos] | buf[pos + 1] << 8); }

WORD CDataInfo::GetBE16(const BYTE* buf, DWORD pos) { return static_cast<WORD>(buf[pos] << 8 | buf[pos + 1]); }

DWORD CDataInfo::GetLE32(const BYTE* buf, DWORD pos) {
  return static_cast<DWORD>(buf[pos]) | static_cast<DWORD>(buf[pos + 1]) << 8 |
         static_cast<DWORD>(buf[pos + 2]) << 16 | static_cast<DWORD>(buf[pos + 3]) << 24;
}

DWORD CDataInfo::GetBE32(const BYTE* buf, DWORD pos) {
  return static_cast<DWORD>(buf[pos]) << 24 | static_cast<DWORD>(buf[pos + 1]) << 16 |
         static_cast<DWORD>(buf[pos + 2]) << 8 | static_cast<DWORD>(buf[pos + 3]);
}

// Value bits that do not fit the mask are cut off. With mask 0x38 the shift is 3, so writing 5
// into 0xFF clears the field to 0xC7, then adds 0x28 to give 0xEF; GetBits reads 5 back from it.
void CDataInfo::SetBits(BYTE* buf, DWORD pos, BYTE mask, BYTE value) {
  if (buf == nullptr || mask == 0) return;
  const unsigned shifted = static_cast<unsigned>(value) << LowestSetBit(mask);
  buf[pos] = static_cast<BYTE>((buf[pos] & ~mask) | (shifted & mask));
}

void CDataInfo::SetByte(BYTE* buf, DWORD pos, BYTE value) { buf[pos] = value; }

void CDataInfo::SetLE16(BYTE* buf, DWORD pos, WORD value) {
  buf[pos] = static_cast<BYTE>(value);
  buf[pos + 1] = static_cast<BYTE>(value >> 8);
}

void CDataInfo::SetBE16(BYTE* buf, DWORD pos, WORD value) {
  buf[pos] = static_cast<BYTE>(value >> 8);
  buf[pos + 1] = static_cast<BYTE>(value);
}

void CDataInfo::SetLE32(BYTE* buf, DWORD pos, DWORD value) {
  // Byte i takes bits 8*i and up, so 0x11223344 is stored as 44 33 22 11.
  for (int i = 0; i < 4; ++i) buf[pos + i] = static_cast<BYTE>(value >> (8 * i));
}

void CDataInfo::SetBE32(BYTE* buf, DWORD pos, DWORD value) {
  for (int i = 0; i < 4; ++i) buf[pos + i] = static_cast<BYTE>(value >> (24 - 8 * i));
}

// ---------------------------------------------------------------------------
// CStringInfo

namespace {

constexpr BYTE kStringDescriptorType = 0x03;
constexpr int kIndexedLengthMax = 0x1F;  // the length field of indexed entries has 5 bits

// The characters of an entry, up to its first zero byte.
std::string EntryText(const BYTE* entry, int length) {
  const char* chars = reinterpret_cast<const char*>(entry + 2);
  const auto n = static_cast<std::size_t>(length - 2);
  const void* nul = std::memchr(chars, 0, n);
  const std::size_t used = nul == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(nul) - chars);
  return FromSingleByte(std::string_view(chars, used));
}

}  // namespace

std::string CStringInfo::GetIndexedString(BYTE index) const {
  return index < kIndexedCount ? m_strIndexed[index] : std::string();
}

void CStringInfo::SetIndexedString(BYTE index, const std::string& text) {
  if (index < kIndexedCount) m_strIndexed[index] = text;
}

void CStringInfo::Clear() {
  for (auto& s : m_strFixed) s.clear();
  for (auto& s : m_strIndexed) s.clear();
}

int CStringInfo::GetAreaSize(const BYTE* /*header*/) const { return kAreaSize; }

// Counts converted bytes, not UTF-8 bytes: a two-byte "é" takes one byte in the table. A serial
// number "A1" on its own gives 4. Only the size is judged here; the order rule for empty strings
// is checked in Pack.
int CStringInfo::GetPackedLength() const {
  std::size_t total = 0;
  for (const auto& s : m_strFixed) {
    if (!s.empty()) total += ToSingleByte(s).size() + 2;
  }
  for (const auto& s : m_strIndexed) {
    if (!s.empty()) total += ToSingleByte(s).size() + 2;
  }
  // Anything this large fails the fit test either way; keep it an int.
  return total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(total);
}

// Decodes entries in order and stops at the first length that cannot be right. Strings decoded up
// to there stay set, and the rest stay empty from the Clear at the start. A null header therefore
// leaves no strings from an earlier image behind.
void CStringInfo::Unpack(const BYTE* header) {
  Clear();
  if (header == nullptr) return;
  // Work on a copy of the 35 bytes, so a corrupt entry cannot lead the reader
  // past the table.
  std::memset(m_Scratch, 0, sizeof m_Scratch);
  std::memcpy(m_Scratch, header + kTableOffset, kAreaSize);

  int pos = 0;
  for (int i = 0; i < kFixedCount; ++i) {
    if (pos >= kAreaSize) return;
    const int length = m_Scratch[pos];
    // A length below 2 cannot cover the length and type bytes, and EntryText relies on this test
    // because it subtracts 2. A zero byte, as in unused table space, ends the reading here.
    if (length >= kAreaSize || length < 2 || pos + length > kAreaSize) return;
    m_strFixed[i] = EntryText(m_Scratch + pos, length);
    pos += length;
  }
  for (int i = 0; i < kIndexedCount; ++i) {
    if (pos >= kAreaSize) return;
    // The low five bits are the length and the top three the index: 0xA6 is a 6-byte entry, so
    // four characters, for index 5.
    const int length = m_Scratch[pos] & kIndexedLengthMax;
    if (length < 2 || pos + length > kAreaSize) return;
    // A later entry with the same index replaces an earlier one.
    m_strIndexed[m_Scratch[pos] >> 5] = EntryText(m_Scratch + pos, length);
    pos += length;
  }
}

// Converts and checks everything first, then builds the table in m_Scratch and copies it to the
// image in one step. No failure is possible once the copy starts, which is what keeps the image
// unchanged on FALSE.
BOOL CStringInfo::Pack(BYTE* header) {
  if (header == nullptr) return FALSE;

  std::string fixed[kFixedCount];
  std::string indexed[kIndexedCount];
  std::size_t total = 0;
  bool ended = false;  // an empty fixed string ends the table
  for (int i = 0; i < kFixedCount; ++i) {
    fixed[i] = ToSingleByte(m_strFixed[i]);
    if (fixed[i].empty()) {
      ended = true;
    } else {
      // Fixed strings carry no index and are known only by position. With string 0 empty, string 1
      // would be read back as string 0.
      if (ended) return FALSE;  // it would be dropped
      total += fixed[i].size() + 2;
    }
  }
  for (int i = 0; i < kIndexedCount; ++i) {
    indexed[i] = ToSingleByte(m_strIndexed[i]);
    if (indexed[i].empty()) continue;
    if (ended) return FALSE;
    // Five length bits hold at most 31, so an indexed string has room for 29 characters. A longer
    // one would spill into the index bits.
    if (indexed[i].size() + 2 > kIndexedLengthMax) return FALSE;
    total += indexed[i].size() + 2;
  }
  if (total > static_cast<std::size_t>(kAreaSize)) return FALSE;

  // The unused tail is written as zeros, so old entries do not survive behind a shorter table and
  // the reader meets a zero length there.
  std::memset(m_Scratch, 0, sizeof m_Scratch);
  std::size_t pos = 0;
  const auto put = [&](BYTE lengthByte, const std::string& bytes) {
    m_Scratch[pos++] = lengthByte;
    m_Scratch[pos++] = kStringDescriptorType;
    std::memcpy(m_Scratch + pos, bytes.data(), bytes.size());
    pos += bytes.size();
  };
  for (const auto& s : fixed) {
    if (!s.empty()) put(static_cast<BYTE>(s.size() + 2), s);
  }
  for (int i = 0; i < kIndexedCount; ++i) {
    // Index 5 with four characters gives 6 | 0xA0 = 0xA6.
    if (!indexed[i].empty()) put(static_cast<BYTE>((indexed[i].size() + 2) | static_cast<std::size_t>(i) << 5), indexed[i]);
  }
  std::memcpy(header + kTableOffset, m_Scratch, kAreaSize);
  return TRUE;
}

void CStringInfo::StampSerialNumber(std::string& sn) {
  const kiv::LocalTime t = kiv::GetLocalTime();
  const std::string stamp =
      kiv::StrFormat("%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  const std::size_t chars = CharCount(sn);
  // Counting characters instead of bytes keeps the cut from splitting a multi-byte character. A
  // 17-character text starting with "HUB" keeps "HUB" and gets the 14 digits after it; one of
  // exactly 14 characters is replaced whole.
  sn = chars < 14 ? stamp : FirstChars(sn, chars - 14) + stamp;
}

// Digits are ASCII, and no byte of a multi-byte UTF-8 character is one, so a
// walk over the bytes stops exactly where a walk over the characters would.
void CStringInfo::IncSerialNumberDec(std::string& sn) {
  // Works from the right and ends at the first digit that needs no carry, or at a non-digit:
  // "AB199" becomes "AB200", and "999" becomes "000". The length does not change.
  for (auto i = sn.size(); i-- > 0;) {
    if (!IsDecDigit(sn[i])) return;
    const int value = DecDigitValue(sn[i]) + 1;
    sn[i] = DecDigitToChar(value % 10);
    if (value < 10) return;
  }
}

void CStringInfo::IncSerialNumberHex(std::string& sn) {
  // Letters A to F count as digits even where they belong to a prefix, so a carry can run into it:
  // "DEVICEF" becomes "DEVICF0".
  for (auto i = sn.size(); i-- > 0;) {
    if (!IsHexDigit(sn[i])) return;
    const int value = HexDigitValue(sn[i]) + 1;
    sn[i] = HexDigitToChar(value % 16);
    if (value < 16) return;
  }
}

// ---------------------------------------------------------------------------
// CEepromConfigInfo

namespace {

constexpr DWORD kSearchStep = 256;
constexpr DWORD kHeaderSize = 16;

bool Begins(const BYTE* p, BYTE first, BYTE second) { return p[0] == first && p[1] == second; }

bool BeginsHeader(const BYTE* p) { return Begins(p, 0x55, 0xAA); }

bool BeginsTag(const BYTE* p) { return Begins(p, 0x55, 0xAA) || Begins(p, 0xAA, 0x55); }

bool BeginsBlock(const BYTE* p) { return Begins(p, 0x55, 0xAA) || Begins(p, 0xAA, 0x55) || Begins(p, 0x3C, 0xC3); }

struct VendorInfoAt {
  DWORD block = 0;
  DWORD header = 0;
  // A separate flag is needed because 0 is a valid header offset, reached when the candidate lies
  // at 16.
  bool found = false;
};

// In a 0x10000-byte image the first candidate is 0xFF00, with its header expected at 0xFEF0. The
// block is then at 0xFF10 if that place begins 55 AA, otherwise at 0xFF00 if a block mark is
// there.
VendorInfoAt SearchVendorInfo(const BYTE* image, DWORD len) {
  VendorInfoAt at;
  if (image == nullptr) return at;
  // Offsets, not pointers: a candidate before the image is never formed. Each
  // candidate lies at least 256 bytes before the end, so p + 17 is inside.
  for (DWORD k = 1; k <= len / kSearchStep; ++k) {
    const DWORD p = len - k * kSearchStep;
    // Later candidates lie even lower, so none of them would have room for a header either.
    if (p < kHeaderSize) break;
    if (!BeginsHeader(image + p - kHeaderSize)) continue;
    if (BeginsHeader(image + p + kHeaderSize)) {
      at.block = p + kHeaderSize;
    } else if (BeginsBlock(image + p)) {
      at.block = p;
    } else {
      continue;
    }
    // The header is measured from the candidate, not from the block: when the block is at p + 16,
    // the header starts 32 bytes before it.
    at.header = p - kHeaderSize;
    at.found = true;
    return at;
  }
  return at;
}

bool SearchTag(const BYTE* image, DWORD len, DWORD* tag) {
  if (image == nullptr) return false;
  // The loop bound keeps k * 256 within len, so p cannot wrap below zero; an image shorter than
  // 256 bytes has no candidates. Offset 0 is allowed here, unlike in SearchVendorInfo.
  for (DWORD k = 1; k <= len / kSearchStep; ++k) {
    const DWORD p = len - k * kSearchStep;
    if (BeginsTag(image + p)) {
      *tag = p;
      return true;
    }
  }
  return false;
}

}  // namespace

const BYTE* CEepromConfigInfo::FindVendorInfo(const BYTE* image, DWORD len) {
  const VendorInfoAt at = SearchVendorInfo(image, len);
  return at.found ? image + at.block : nullptr;
}

BYTE* CEepromConfigInfo::FindVendorInfo(BYTE* image, DWORD len) {
  // The search does not write; the writable image gives a writable place.
  return const_cast<BYTE*>(FindVendorInfo(static_cast<const BYTE*>(image), len));
}

const BYTE* CEepromConfigInfo::FindVendorInfoHeader(const BYTE* image, DWORD len) {
  const VendorInfoAt at = SearchVendorInfo(image, len);
  return at.found ? image + at.header : nullptr;
}

BYTE* CEepromConfigInfo::FindVendorInfoHeader(BYTE* image, DWORD len) {
  return const_cast<BYTE*>(FindVendorInfoHeader(static_cast<const BYTE*>(image), len));
}

const BYTE* CEepromConfigInfo::FindTag(const BYTE* image, DWORD len) {
  DWORD tag = 0;
  return SearchTag(image, len, &tag) ? image + tag : nullptr;
}

BYTE* CEepromConfigInfo::FindTag(BYTE* image, DWORD len) {
  return const_cast<BYTE*>(FindTag(static_cast<const BYTE*>(image), len));
}

const BYTE* CEepromConfigInfo::FindTagHeader(const BYTE* image, DWORD len) {
  DWORD tag = 0;
  // Only the first tag found counts. If it has no room for a header, the search does not go on to
  // another one.
  if (!SearchTag(image, len, &tag) || tag < kHeaderSize) return nullptr;
  return image + tag - kHeaderSize;
}

BYTE* CEepromConfigInfo::FindTagHeader(BYTE* image, DWORD len) {
  return const_cast<BYTE*>(FindTagHeader(static_cast<const BYTE*>(image), len));
}
