#pragma once
// SelvikE's rows (selvik_e_tables.cpp), as its steps run them.
#include <array>
#include <span>
#include <string>

#include "config/user_ini.h"
#include "ft2/engine/efuse_read.h"
#include "ft2/engine/frame_script.h"
#include "ft2/engine/item_runner.h"
#include "ft2/engine/mux_checks.h"
#include "ft2/engine/pattern_loop.h"
#include "ft2/engine/smbus_chip.h"
#include "ft2_families/selvik/selvik_e.h"

namespace kiv::ft2::selvik_e {

// The family's row as SelvikE runs it.
const PdFamily& Family();

// After the DUT is off, the fixture's lines released.
extern const std::span<const TimedFrame> kReleaseLines;
// The PD message, port by port, as commands 0x50 + the port.
extern const SmbusPdMessage kPdMessage;

// The Ft1 patterns: bit n runs pattern n (12 to 14 have no operation, their
// bits run nothing) with its frames, as commands 0x40 + n.
extern const CommandPatterns kPatterns;

// The 10G mux: the base's route slots on the family row's words, in an
// order of its own.
std::span<const TenGStep<PdFlow>> TenGSeries();

// IC information, the rows its settings name.
std::span<const IdentityRow> IdentityRows();

// The efuse, read in two halves.
extern const EfuseRead kEfuse;

// The Aux and U2 mux scripts.
extern const PortMuxScript kAuxMux;
extern const PortMuxScript kU2Mux;

}  // namespace kiv::ft2::selvik_e
