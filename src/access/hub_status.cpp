/*
 * Decodes the status block into plain values and compares two reads of it at the verdict bytes
 * only, so a change elsewhere, such as in the ISP byte, does not count.
 */
#include "access/hub_status.h"

namespace kiv {

HubStatus DecodeHubStatus(const BYTE (&raw)[kHubStatusBytes]) {
  HubStatus s;
  s.bankByte = raw[kHubStatusBankByte];
  s.ispByte = raw[kHubStatusIspByte];
  s.codeByte = raw[kHubStatusCodeByte];
  s.runningBank = static_cast<BYTE>(s.bankByte & kHubStatusRunningBankBit);
  s.dualBankHub = (s.bankByte & kHubStatusDualBankBit) != 0;
  s.inFlashCode = (s.codeByte & kHubStatusFlashCodeBit) != 0;
  s.ispValidation = (s.ispByte & kHubStatusIspBit) != 0;
  // High byte first: 0x12 and 0x34 give 0x1234.
  s.version = static_cast<WORD>(raw[kHubStatusVersionHigh] << 8 | raw[kHubStatusVersionLow]);
  return s;
}

std::optional<int> FirstVerdictDifference(const BYTE (&first)[kHubStatusBytes], const BYTE (&second)[kHubStatusBytes]) {
  for (const int at : kHubStatusVerdictBytes) {
    if (first[at] != second[at]) return at;
  }
  return std::nullopt;
}

}  // namespace kiv
