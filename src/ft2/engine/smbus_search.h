#pragma once
// The search for a PD controller's SMBus slave address behind the hub: the
// vendor commands enabled at each candidate in turn until one answers, the
// list tried a number of rounds with a wait between them, a preparation of
// the fixture before the first candidate, and a read-back at the address of
// the last run when no candidate answers. The families differ only in their
// rows and in the qualified name of the step in its lines.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "ft2/engine/frame_script.h"
#include "ft2/engine/links.h"
#include "platform/types.h"

class CUserIni;

namespace kiv::ft2 {

// Before the first candidate: a wait, a line, the fixture's frames (one not
// written ends the search there, without the "<-" line), a line.
struct SmbusSearchPrep {
  DWORD waitMs = 0;
  const char* before = nullptr;  // nullptr: none
  std::span<const TimedFrame> frames = {};
  const char* after = nullptr;  // nullptr: none
};

// When no candidate answers: 0 written to reg at the address of the last
// run, then after settleMs up to `reads` reads of it; the first that reads
// 0 keeps that address, and a read that fails ends them with its line.
struct SmbusReadBack {
  int reg = 0;
  DWORD settleMs = 0;
  int reads = 1;
};

struct SmbusSearchRow {
  std::span<const BYTE> candidates;  // tried in this order
  int rounds = 1;                    // the whole list, this many times
  DWORD waitMs = 0;                  // between rounds
  // The wait from this time-out setting instead, read when the search starts.
  int CUserIni::*waitSetting = nullptr;
  bool waitAfterLast = false;  // the wait after the last round too, before the read-back
  std::optional<SmbusSearchPrep> prepare = std::nullopt;
  std::optional<SmbusReadBack> readBack = std::nullopt;
};

class SmbusSearchHost {
 public:
  virtual ~SmbusSearchHost() = default;
  // The vendor commands enabled at that slave; true when a controller answers.
  virtual bool Enable(BYTE slave) = 0;
  virtual void Line(int level, const std::string& text) = 0;
  virtual bool Stopping() { return false; }
  // The preparation's frames; false when one was not written.
  virtual bool Send(std::span<const TimedFrame> /*frames*/) { return true; }
  // The controller at the address of the last run: that address, and a byte
  // of its memory written and read.
  virtual BYTE LastSlave() { return 0; }
  virtual bool WriteLast(int /*reg*/, BYTE /*value*/) { return false; }
  virtual bool ReadLast(int /*reg*/, BYTE* /*value*/) { return false; }
};

// A PD flow's search over its links: the vendor commands at each candidate
// behind the hub under test, the preparation on the fixture, the read-back at
// the flow's slave address, the lines to the flow's log.
class LinkSearchHost : public SmbusSearchHost {
 public:
  struct Links {
    HubLink& hub;
    DWORD hubHandle;
    BYTE lastSlave;
    FixtureLink& fixture;
  };
  LinkSearchHost(const Links& links, std::function<void(int, const std::string&)> line)
      : m_links(links), m_line(std::move(line)) {}

  bool Enable(BYTE slave) override;
  void Line(int level, const std::string& text) override { m_line(level, text); }
  bool Stopping() override;
  bool Send(std::span<const TimedFrame> frames) override;
  BYTE LastSlave() override { return m_links.lastSlave; }
  bool WriteLast(int reg, BYTE value) override;
  bool ReadLast(int reg, BYTE* value) override;

 private:
  PdLink Last() { return PdLink::Smbus(m_links.hub, m_links.hubHandle, m_links.lastSlave); }

  Links m_links;
  std::function<void(int, const std::string&)> m_line;
};

// The levels of the search's lines.
inline constexpr int kSearchLevelResult = 1;
inline constexpr int kSearchLevelDetail = 4;

// "-> <name>", the preparation, the candidates ("Check SMbus Pass: SlaveAddr
// is 0x%02x" at the first that answers, "Try SlaveAddr(0x%02x) fail" for
// each that does not), the read-back, "<- <name>, ret = 0x%x". The address
// found, or nullopt.
std::optional<BYTE> SearchSmbusSlave(const SmbusSearchRow& row, SmbusSearchHost& host, const char* qualifiedName);

}  // namespace kiv::ft2
