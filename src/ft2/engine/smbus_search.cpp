/*
 * Finds the slave address at which a PD controller answers. SearchSmbusSlave runs the optional
 * preparation, then TryCandidates goes through the list round by round, and ReadBack tests the
 * last known address if none answered. All access goes through SmbusSearchHost, so the search
 * logic is independent of the links that LinkSearchHost uses.
 */
#include "ft2/engine/smbus_search.h"

#include "platform/clock.h"
#include "platform/str_format.h"
#include "programming/zelthread.h"

namespace kiv::ft2 {

namespace {

bool WaitRound(const SmbusSearchRow& row, SmbusSearchHost& host) {
  // Asked before the wait, so a stop is noticed even when waitMs is 0.
  if (host.Stopping()) return false;
  return row.waitMs == 0 || WaitUnlessStopped(row.waitMs);
}

bool Prepare(const SmbusSearchPrep& prep, SmbusSearchHost& host) {
  if (prep.waitMs != 0) WaitUnlessStopped(prep.waitMs);
  if (prep.before != nullptr) host.Line(kSearchLevelResult, prep.before);
  // Frames that fail end the search before any candidate is tried.
  if (!host.Send(prep.frames)) return false;
  if (prep.after != nullptr) host.Line(kSearchLevelResult, prep.after);
  return true;
}

// The result of the write is not looked at: the reads tell.
std::optional<BYTE> ReadBack(const SmbusReadBack& rule, SmbusSearchHost& host) {
  if (host.Stopping()) return std::nullopt;
  host.WriteLast(rule.reg, 0);
  WaitUnlessStopped(rule.settleMs);
  // Reads follow one another without a pause: with reads = 3 and values 5 then 0, the second read
  // returns the address.
  for (int i = 0; i < rule.reads; ++i) {
    BYTE value = 0;
    if (!host.ReadLast(rule.reg, &value)) {
      host.Line(kSearchLevelDetail, kiv::StrFormat("Qk_SmbusReadMem(0x%02x) return %#x", rule.reg, value));
      break;
    }
    if (value == 0) return host.LastSlave();
  }
  return std::nullopt;
}

std::optional<BYTE> TryCandidates(const SmbusSearchRow& row, SmbusSearchHost& host) {
  for (int round = 0; round < row.rounds; ++round) {
    // No wait precedes the first round: 3 rounds at 100 ms wait 200 ms in total, or 300 ms with
    // waitAfterLast. A stop is checked here, between rounds, not between candidates.
    if (round != 0 && !WaitRound(row, host)) return std::nullopt;
    for (BYTE slave : row.candidates) {
      if (host.Enable(slave)) {
        host.Line(kSearchLevelResult, kiv::StrFormat("Check SMbus Pass: SlaveAddr is 0x%02x", slave));
        return slave;
      }
      host.Line(kSearchLevelDetail, kiv::StrFormat("Try SlaveAddr(0x%02x) fail", slave));
    }
  }
  // A stop during this last wait also skips the read-back.
  if (row.waitAfterLast && !WaitRound(row, host)) return std::nullopt;
  if (row.readBack) return ReadBack(*row.readBack, host);
  return std::nullopt;
}

}  // namespace

bool LinkSearchHost::Enable(BYTE slave) {
  // The link is a temporary for this one call, so a caller gets just the address and must make its
  // own link to it.
  return PdLink::Smbus(m_links.hub, m_links.hubHandle, slave).VdCmdEnable(true);
}
bool LinkSearchHost::Stopping() { return IsStopRequested() != FALSE; }
bool LinkSearchHost::Send(std::span<const TimedFrame> frames) {
  return SendFrames(m_links.fixture, frames, OnFrameFail::kStop);
}
bool LinkSearchHost::WriteLast(int reg, BYTE value) { return Last().WriteMem(reg, &value, 1); }
bool LinkSearchHost::ReadLast(int reg, BYTE* value) { return Last().ReadMem(reg, value, 1); }

std::optional<BYTE> SearchSmbusSlave(const SmbusSearchRow& row, SmbusSearchHost& host, const char* qualifiedName) {
  host.Line(kSearchLevelResult, kiv::StrFormat("-> %s", qualifiedName));
  if (row.prepare && !Prepare(*row.prepare, host)) return std::nullopt;
  const std::optional<BYTE> found = TryCandidates(row, host);
  // The line shows 1 or 0 for found or not, not the address.
  host.Line(kSearchLevelResult, kiv::StrFormat("<- %s, ret = 0x%x", qualifiedName, found ? 1 : 0));
  return found;
}

}  // namespace kiv::ft2
