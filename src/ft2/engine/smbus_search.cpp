#include "ft2/engine/smbus_search.h"

#include "platform/clock.h"
#include "platform/str_format.h"
#include "programming/zelthread.h"

namespace kiv::ft2 {

namespace {

bool WaitRound(const SmbusSearchRow& row, SmbusSearchHost& host) {
  if (host.Stopping()) return false;
  return row.waitMs == 0 || WaitUnlessStopped(row.waitMs);
}

std::optional<BYTE> TryCandidates(const SmbusSearchRow& row, SmbusSearchHost& host) {
  for (int round = 0; round < row.rounds; ++round) {
    if (round != 0 && !WaitRound(row, host)) return std::nullopt;
    for (BYTE slave : row.candidates) {
      if (host.Enable(slave)) {
        host.Line(kSearchLevelResult, kiv::StrFormat("Check SMbus Pass: SlaveAddr is 0x%02x", slave));
        return slave;
      }
      host.Line(kSearchLevelDetail, kiv::StrFormat("Try SlaveAddr(0x%02x) fail", slave));
    }
  }
  if (row.waitAfterLast && !WaitRound(row, host)) return std::nullopt;
  if (row.fallback) return host.Fallback();
  return std::nullopt;
}

}  // namespace

std::optional<BYTE> SearchSmbusSlave(const SmbusSearchRow& row, SmbusSearchHost& host, const char* qualifiedName) {
  host.Line(kSearchLevelResult, kiv::StrFormat("-> %s", qualifiedName));
  if (!host.Prepare()) return std::nullopt;
  const std::optional<BYTE> found = TryCandidates(row, host);
  host.Line(kSearchLevelResult, kiv::StrFormat("<- %s, ret = 0x%x", qualifiedName, found ? 1 : 0));
  return found;
}

}  // namespace kiv::ft2
