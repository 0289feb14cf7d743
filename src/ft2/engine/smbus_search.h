#pragma once
// The search for a PD controller's SMBus slave address behind the hub: the
// vendor commands enabled at each candidate in turn until one answers, the
// list tried a number of rounds with a wait between them, and a family's
// fallback check when no candidate answers. The families differ only in
// their rows and in the qualified name of the step in its lines.
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/types.h"

namespace kiv::ft2 {

struct SmbusSearchRow {
  std::span<const BYTE> candidates;  // tried in this order
  int rounds = 1;                    // the whole list, this many times
  DWORD waitMs = 0;                  // between rounds
  bool fallback = false;             // ask the host's Fallback when no candidate answers
  bool waitAfterLast = false;        // the wait after the last round too, before the fallback
};

class SmbusSearchHost {
 public:
  virtual ~SmbusSearchHost() = default;
  // The vendor commands enabled at that slave; true when a controller answers.
  virtual bool Enable(BYTE slave) = 0;
  virtual void Line(int level, const std::string& text) = 0;
  // Whether a search that found nothing still counts, and at which address.
  virtual std::optional<BYTE> Fallback() { return std::nullopt; }
  virtual bool Stopping() { return false; }
  // What comes after the "->" line, before the first candidate; false ends
  // the search there, without the "<-" line (the host said why).
  virtual bool Prepare() { return true; }
};

// The levels of the search's lines.
inline constexpr int kSearchLevelResult = 1;
inline constexpr int kSearchLevelDetail = 4;

// "-> <name>", the candidates ("Check SMbus Pass: SlaveAddr is 0x%02x" at
// the first that answers, "Try SlaveAddr(0x%02x) fail" for each that does
// not), "<- <name>, ret = 0x%x". The address found, or nullopt.
std::optional<BYTE> SearchSmbusSlave(const SmbusSearchRow& row, SmbusSearchHost& host, const char* qualifiedName);

}  // namespace kiv::ft2
