#pragma once
// The rows of the Quorin family's measuring steps (quorin_tables.cpp) and
// what runs a 10G series (quorin_measure.cpp).
#include <array>
#include <optional>
#include <span>

#include "ft2/engine/mux_checks.h"
#include "ft2_families/quorin/quorin.h"

namespace kiv::ft2::quorin {

// ---- IC information ----

// "IC Package" (letter case ignored) against status byte 7: all the mask's
// bits set; a row with a version applies only with that "IC Version". The
// first row that applies is the test; a mask of 0 tests nothing.
struct PackageRow {
  const char* package;
  const char* version;  // nullptr: any
  BYTE mask;
  const char* label;    // "not Match to <label>"
};
// "IC Version" against status byte 2.
struct VersionRow {
  const char* version;
  BYTE status2;
  const char* label;
};
// "IC Pid" against status bytes 11 (low) and 12 (high).
struct PidRow {
  const char* pid;
  WORD value;
  const char* label;
};
std::span<const PackageRow> QuorinPackages();
std::span<const VersionRow> QuorinVersions();
std::span<const PidRow> QuorinPids();

// A family's IC-information tables. lowerCaseTexts: the failure texts show
// the settings in lower case.
struct ICInfoTables {
  std::span<const PackageRow> packages;
  std::span<const VersionRow> versions;
  std::span<const PidRow> pids;
  bool lowerCaseTexts = false;
};
// The billboard's IC status against the tables: package, version, PID; 1
// when all match, 0 after the first failure's line.
int CheckICInfo(CFt2_Quorin& flow, const ICInfoTables& tables);

// ---- the 10G 3:2 mux ----

// The PHY words of one pattern, in the order they are written.
inline constexpr std::array<WORD, 4> kTenGRegs = {0x0163, 0x0161, 0x0160, 0x0162};
struct TenGRow {
  const char* name;  // "Invert USB DSP1"
  std::array<WORD, 4> values;
  bool readBack;  // each word read back and compared
};
// Row n holds the words of the pattern step that passes n: Invert USB DSP1 (0),
// Positive USB DSP2, Positive DP DSP1, Positive DP DSP2, Invert DP DSP1,
// Invert DP DSP2 (5). The series below runs the steps in an order of its own.
std::span<const TenGRow> QuorinTenGRows();

// One pattern of a check: the flow's pattern step, then the hub's command and its
// result under the fail mask.
struct TenGStep {
  int (CFt2_Quorin::*pattern)();
  const char* name;
  BYTE command;
  BYTE failMask;
};
// The family's six and QuorinF's two.
std::span<const TenGStep> QuorinTenGSeries();
std::span<const TenGStep> QuorinFTenGSeries();

// The steps in order, each followed by settleMs (100 ms when not given) and
// its result poll; then PHY 0x0162 cleared unless "Stop after fail" is on and
// clearAlways is not.
int RunTenGSeries(CFt2_Quorin& flow, std::span<const TenGStep> series, bool clearAlways,
                  std::optional<DWORD> settleMs = std::nullopt);

// ---- the port-mux checks ----

extern const kiv::ft2::PortMuxScript kQuorinAuxMux;
extern const kiv::ft2::PortMuxScript kQuorinHsMux;
// Before the HighSpeed mux check.
extern const std::span<const TimedFrame> kHsMuxLines;
// The control port's power prepared; before it the Aux check turns the port off.
extern const std::span<const kiv::ft2::MemWrite> kAuxHsPrepare;
extern const std::span<const kiv::ft2::MemWrite> kAuxPortOff;

}  // namespace kiv::ft2::quorin
