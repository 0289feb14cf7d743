#pragma once
// SelvikE's rows (selvik_e_tables.cpp), as its steps run them.
#include <array>
#include <span>
#include <string>

#include "config/user_ini.h"

#include "ft2/engine/frame_script.h"
#include "ft2/engine/item_runner.h"
#include "ft2/engine/mux_checks.h"
#include "ft2/engine/pattern_loop.h"
#include "ft2_families/selvik/selvik_e.h"

namespace kiv::ft2::selvik_e {

// Fixture lines and DUT power.
extern const std::span<const TimedFrame> kResetHandshakeIO;
extern const std::span<const TimedFrame> kPowerOnDut;
extern const std::span<const TimedFrame> kPowerOffDut;
// After the DUT is off, the fixture's lines released.
extern const std::span<const TimedFrame> kReleaseLines;
// The PD message: before port 0, and between the ports.
extern const std::span<const TimedFrame> kPdMessagePort0;
extern const std::span<const TimedFrame> kPdMessagePort1;

// The cycle's items and the Ft2 items.
std::span<const ItemRow<CFt2_SelvikE>> Items();
std::span<const ItemRow<CFt2_SelvikE>> Ft2Items();

// The Ft1 patterns: the loop's dispatch, and each pattern's frames (pattern
// n in the row of that number).
std::span<const PatternCheck<CFt2_SelvikE, int>> PatternChecks();
std::span<const PatternRow<CFt2_SelvikE>> Patterns();

// The 10G mux: the PHY registers in the order they are written, the words
// of each pattern operation, and the check's series.
inline constexpr std::array<WORD, 4> kTenGRegs = {0x03D3, 0x03D0, 0x03D2, 0x03D1};
struct TenGWords {
  const char* name;  // "Invert USB DSP1"
  std::array<WORD, 4> values;
};
// Row n holds the words of the pattern step that passes n: Positive DP DSP1 (0),
// Positive DP DSP2, Invert DP DSP1, Invert DP DSP2, Positive USB DSP2, Invert
// USB DSP1 (5). The series below runs the steps in an order of its own.
std::span<const TenGWords> TenGWordRows();
struct TenGStep {
  int (CFt2_SelvikE::*pattern)();
  const char* name;
  BYTE command;
  BYTE failMask;
};
std::span<const TenGStep> TenGSeries();

// IC information: a setting that names this wanted text (letter case
// ignored) asks the status bytes (low, then high; -1: a single byte) for
// the value; "Check IC Info Fail: <what> is 0x.., not Match to <label>".
struct IdentityRow {
  std::string CUserIni::*setting;
  const char* wanted;
  int low;
  int high;
  unsigned value;
  const char* what;
  const char* label;
};
std::span<const IdentityRow> IdentityRows();

// The Aux and U2 mux scripts.
extern const PortMuxScript kAuxMux;
extern const PortMuxScript kU2Mux;

}  // namespace kiv::ft2::selvik_e
