#pragma once
// The 32-byte status block that QK_HubStatus returns, decoded. Pure: the
// flows read the block once and take every field from the decoded record, so
// the byte places are known here only.
#include <optional>

#include "platform/types.h"

namespace kiv {

inline constexpr WORD kHubStatusBytes = 32;

// Byte places in the block.
inline constexpr int kHubStatusBankByte = 0x07;     // bit 0 running bank, bit 7 dual-bank hub
inline constexpr int kHubStatusVersionHigh = 0x0A;  // running firmware version, high byte
inline constexpr int kHubStatusVersionLow = 0x0B;
inline constexpr int kHubStatusIspByte = 0x0D;   // bit 1 ISP validation supported
inline constexpr int kHubStatusCodeByte = 0x0F;  // bit 1 flash code running (clear: ROM code)

inline constexpr BYTE kHubStatusRunningBankBit = 0x01;
inline constexpr BYTE kHubStatusDualBankBit = 0x80;
inline constexpr BYTE kHubStatusIspBit = 0x02;
inline constexpr BYTE kHubStatusFlashCodeBit = 0x02;

// The bytes a verdict on the running code rests on.
inline constexpr int kHubStatusVerdictBytes[] = {kHubStatusBankByte, kHubStatusVersionHigh, kHubStatusVersionLow,
                                                 kHubStatusCodeByte};

struct HubStatus {
  // The raw bytes, for traces and lines that show them.
  BYTE bankByte = 0;
  BYTE ispByte = 0;
  BYTE codeByte = 0;

  BYTE runningBank = 0;  // 0 or 1
  bool dualBankHub = false;
  bool inFlashCode = false;
  bool ispValidation = false;
  WORD version = 0;
};

HubStatus DecodeHubStatus(const BYTE (&raw)[kHubStatusBytes]);

// The first verdict byte that differs between two reads of the block; none
// when they agree.
std::optional<int> FirstVerdictDifference(const BYTE (&first)[kHubStatusBytes], const BYTE (&second)[kHubStatusBytes]);

}  // namespace kiv
