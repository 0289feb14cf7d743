#pragma once
// The fixed places of a hub firmware image, decoded. Pure and bounds-checked:
// every place is checked against the length, and a place the image is too
// short for (or a search that finds nothing) leaves its field absent; nothing
// is read outside the image. The string table itself stays with
// CStringInfo; only where it lies is decided here.
#include <optional>
#include <string>

#include "platform/types.h"

namespace kiv {

// Byte 0x7EF3: its high nibble 0x8 marks a dual-bank image.
inline constexpr DWORD kImageBankByte = 0x7EF3;
inline constexpr BYTE kImageDualBankMask = 0xF0;
inline constexpr BYTE kImageDualBankMark = 0x80;
// Bytes 9 and 10 of the vendor-info header: the version the hub reports once
// it runs the image, high byte first.
inline constexpr DWORD kHeaderVersionHigh = 9;
inline constexpr DWORD kHeaderVersionLow = 10;
// The version word of the marker scan stands 7 bytes before the last marker
// pair (55 AA, AA 55 or 3C C3) of the image.
inline constexpr DWORD kMarkerToVersion = 7;
// The vendor-info block's two version words: the current place and the older.
inline constexpr DWORD kBlockVersion = 0x5E;
inline constexpr DWORD kBlockVersionOld = 0x42;
// The CRC-32 of everything before it stands 26 bytes before the end.
inline constexpr DWORD kCrcFromEnd = 26;

struct HubImageLayout {
  std::optional<BYTE> bankByte{};  // byte 0x7EF3
  bool dualBank = false;           // the dual mark in the bank byte; false without one

  std::optional<DWORD> headerAt{};        // the vendor-info header
  std::optional<WORD> headerVersion{};    // its bytes 9-10
  std::optional<DWORD> stringTableAt{};   // header + 59, when the whole table lies inside
  std::optional<DWORD> blockAt{};         // the vendor-info block
  std::optional<WORD> blockVersion{};     // block + 0x5E
  std::optional<WORD> blockVersionOld{};  // block + 0x42, present with blockVersion

  std::optional<DWORD> markerAt{};          // the last marker pair, at or after byte 1
  std::optional<WORD> markerScanVersion{};  // 7 bytes before it

  std::optional<DWORD> crcAt{};  // length - 26
};

HubImageLayout DecodeHubImage(const BYTE* image, DWORD length);

// The most bytes a hub firmware image may have.
inline constexpr DWORD kMaxFirmwareBytes = 0x20000;

// What keeps the bytes from being a hub firmware image that the flows can
// write and check, as a reason for the operator; nullopt when nothing does.
// A hub image has a size within the limit, the bank byte inside it, the
// vendor-info header and block with their versions, one version in both
// (the header's at the block's place or its older one) that is not erased
// flash, and bytes other than erased ones outside its vendor-info area.
std::optional<std::string> FirmwareImageProblem(const BYTE* image, DWORD length);

}  // namespace kiv
