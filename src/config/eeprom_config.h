#pragma once
// The configuration area near the end of a hub firmware image: a 16-byte
// header beginning 55 AA (firmware version in bytes 9 and 10, high byte
// first), a vendor-info block after it, and, 59 bytes after the header, the
// 35-byte packed table of USB string descriptors that holds the serial number.
#include <string>

#include "platform/types.h"

// Byte-field accessors over a caller's buffer; the caller keeps pos in range.
class CDataInfo {
 public:
  // (buf[pos] & mask) shifted down to the mask's lowest set bit.
  static BYTE GetBits(const BYTE* buf, DWORD pos, BYTE mask);
  static BYTE GetByte(const BYTE* buf, DWORD pos);
  static WORD GetLE16(const BYTE* buf, DWORD pos);
  static WORD GetBE16(const BYTE* buf, DWORD pos);
  static DWORD GetLE32(const BYTE* buf, DWORD pos);
  static DWORD GetBE32(const BYTE* buf, DWORD pos);

  // Replaces the bits of mask with value shifted up to the mask; no-op on NULL.
  static void SetBits(BYTE* buf, DWORD pos, BYTE mask, BYTE value);
  static void SetByte(BYTE* buf, DWORD pos, BYTE value);
  static void SetLE16(BYTE* buf, DWORD pos, WORD value);
  static void SetBE16(BYTE* buf, DWORD pos, WORD value);
  static void SetLE32(BYTE* buf, DWORD pos, DWORD value);
  static void SetBE32(BYTE* buf, DWORD pos, DWORD value);
};

// The strings of the USB string table: fixed strings 0 and 1, the serial
// number (fixed string 2), then up to eight indexed strings. Each entry is
// {length, 0x03, characters one byte each}; an indexed entry carries its index
// in the top three bits of the length byte. The device reads one byte per
// character, so the table holds the single-byte form of the UTF-8 strings.
class CStringInfo {
 public:
  static constexpr int kTableOffset = 59;  // from the header
  static constexpr int kAreaSize = 35;
  static constexpr int kFixedCount = 3;
  static constexpr int kIndexedCount = 8;

  CStringInfo() = default;

  std::string GetFixedString0() const { return m_strFixed[0]; }
  std::string GetFixedString1() const { return m_strFixed[1]; }
  std::string GetSerialNumber() const { return m_strFixed[2]; }
  void SetFixedString0(const std::string& text) { m_strFixed[0] = text; }
  void SetFixedString1(const std::string& text) { m_strFixed[1] = text; }
  void SetSerialNumber(const std::string& text) { m_strFixed[2] = text; }

  // Index 0-7; anything else reads empty and is not stored.
  std::string GetIndexedString(BYTE index) const;
  void SetIndexedString(BYTE index, const std::string& text);

  void Clear();

  int GetAreaSize(const BYTE* header) const;
  // Bytes the table would take: single-byte length + 2 per non-empty string.
  int GetPackedLength() const;

  // Reads the table at header + 59; never looks outside its 35 bytes.
  void Unpack(const BYTE* header);
  // Writes the table at header + 59. FALSE, with the image untouched, when the
  // strings do not fit or a non-empty string could not be written (an empty
  // fixed string ends the table, so nothing may follow it).
  BOOL Pack(BYTE* header);

  // The last 14 characters become the local time "YYYYMMDDhhmmss"; a shorter
  // text becomes the stamp alone.
  static void StampSerialNumber(std::string& sn);
  // Adds one to the trailing decimal (hexadecimal) digits with carry; a carry
  // out of the leftmost digit is dropped. Hex digits written come out upper case.
  static void IncSerialNumberDec(std::string& sn);
  static void IncSerialNumberHex(std::string& sn);

 private:
  BYTE m_Scratch[128] = {};
  std::string m_strFixed[kFixedCount];
  std::string m_strIndexed[kIndexedCount];
};

// The searches walk back from the image end in 256-byte steps: candidates are
// end - 256, end - 512, ... and the first that matches wins.
class CEepromConfigInfo : public CStringInfo, public CDataInfo {
 public:
  // Vendor-info block: p + 16 when p + 16 and p - 16 begin 55 AA; else p when p
  // begins 55 AA, AA 55 or 3C C3 and p - 16 begins 55 AA. NULL when none.
  static const BYTE* FindVendorInfo(const BYTE* image, DWORD len);
  static BYTE* FindVendorInfo(BYTE* image, DWORD len);
  // The header of that block: the 16 bytes before the matching candidate.
  static const BYTE* FindVendorInfoHeader(const BYTE* image, DWORD len);
  static BYTE* FindVendorInfoHeader(BYTE* image, DWORD len);
  // Tag block of PD-controller images: the first candidate beginning 55 AA or
  // AA 55. Its header is the 16 bytes before it, NULL when those would lie
  // before the image.
  static const BYTE* FindTag(const BYTE* image, DWORD len);
  static BYTE* FindTag(BYTE* image, DWORD len);
  static const BYTE* FindTagHeader(const BYTE* image, DWORD len);
  static BYTE* FindTagHeader(BYTE* image, DWORD len);
};
