// The Quorin family's tables: fixture scripts, item rows, pattern rows, 10G
// and port-mux rows, IC-information rows and the model rows.
#include <array>

#include "config/user_ini.h"
#include "ft2/ft2_err_type.h"
#include "ft2_families/quorin/quorin.h"
#include "ft2_families/quorin/quorin_items.h"
#include "ft2_families/quorin/quorin_models.h"
#include "ft2_families/quorin/quorin_measure.h"
#include "ft2_families/quorin/quorin_patterns.h"

namespace kiv::ft2::quorin {

// ---- the family's items, handshakes and the model rows ----

namespace {

using Row = ItemRow<CFt2_Quorin>;

// One item array per model, because the item texts carry the model's name; the three calls differ
// in nothing else.
constexpr auto kQuorinAItems = CycleItems(KIV_PD_NAMED_TEXTS("QuorinA"));
constexpr auto kQuorinCItems = CycleItems(KIV_PD_NAMED_TEXTS("QuorinC"));
// Takes the flow's name, QuorinF, although the model row that uses these items accepts the chip
// name QuorinE.
constexpr auto kQuorinFItems = CycleItems(KIV_PD_NAMED_TEXTS("QuorinF"));

// The fullest Ft2 list. QuorinF's is this one without kAuxMux, and QuorinC's keeps just kHsMux and
// kMcmFlashId, so a change to one of the shared row constants reaches each model that lists it.
constexpr std::array<Row, 6> kQuorinAFt2 = {kTenGMux, kAuxMux, kHsMux, kMcmFlashId, kCcLogic, kHpd};
// QuorinF's 10G row runs its own check: the row names the virtual step.
constexpr std::array<Row, 5> kQuorinFFt2 = {kTenGMux, kHsMux, kMcmFlashId, kCcLogic, kHpd};
constexpr std::array<Row, 2> kQuorinCFt2 = {kHsMux, kMcmFlashId};

}  // namespace

// Leaves search and family at QuorinModel's defaults; the constructor passes the first on and
// tests the second for null.
const QuorinModel kQuorinA{.icName = "QuorinA",
                           .name = "QuorinA",
                           .className = "CFt2_QuorinA",
                           .items = kQuorinAItems,
                           .ft2Items = kQuorinAFt2};
const QuorinModel kQuorinC{.icName = "QuorinC",
                           .name = "QuorinC",
                           .className = "CFt2_QuorinC",
                           .items = kQuorinCItems,
                           .ft2Items = kQuorinCFt2};
// "IC Name" "QuorinE" names the chip, whose flow is QuorinF's: its lines and its PID
// label (0xD7F5) say QuorinF, so this row joins the two names.
const QuorinModel kQuorinF{.icName = "QuorinE",
                           .name = "QuorinF",
                           .className = "CFt2_QuorinF",
                           .items = kQuorinFItems,
                           .ft2Items = kQuorinFFt2};

// ---- the patterns, the 10G rows, the port-mux scripts and the IC-information rows ----

namespace {

using Q = CFt2_Quorin;
using kiv::ft2::PatternCheck;
using kiv::ft2::PatternRow;
using kiv::ft2::TimedFrame;
using kiv::ft2::W;

// What the fixture sets before a pattern's number goes out.
constexpr TimedFrame kPattern1[] = {W(0x08, 0xE7, 0), W(0x07, 0x18, 200)};
// The wait stands on the last frame alone: 0x06 and 0x05 are written back to back, then 50 passes
// once both lines are in place.
constexpr TimedFrame kPattern2[] = {W(0x06, 0x00, 0), W(0x05, 0x8D, 50)};
// Waits 150, three times as long as the other single-frame patterns; the row also runs
// Ft1_Pattern3BeforeSet before the number is set.
constexpr TimedFrame kPattern3[] = {W(0x05, 0xBD, 150)};
// Patterns 11 and 13 write 0xFB to 0x05, patterns 12 and 14 write 0xFA, so the two pairs differ in
// bit 0 alone. Each pattern keeps its own array so that one can change without the others.
constexpr TimedFrame kPattern11[] = {W(0x05, 0xFB, 50)};
constexpr TimedFrame kPattern12[] = {W(0x05, 0xFA, 50)};
constexpr TimedFrame kPattern13[] = {W(0x05, 0xFB, 50)};
constexpr TimedFrame kPattern14[] = {W(0x05, 0xFA, 50)};
// 0xF5 holds bits 1 and 3 of 0x05 low; kRelease15 raises them again with 0xFF after the poll.
constexpr TimedFrame kPattern15[] = {W(0x05, 0xF5, 50)};

// What follows the poll; pattern 4's waits are "Pattern4 Relay Delay".
constexpr TimedFrame kRestore1[] = {W(0x0A, 0xD5, 0), W(0x09, 0x0A, 0), W(0x08, 0xE7, 0), W(0x07, 0x08, 0)};
// The zero waits here are not the real ones: SendRelays takes the configured delay as an argument
// and applies it after each frame, which a constant table could not hold.
constexpr TimedFrame kRelays4[] = {W(0x05, 0xED, 0), W(0x09, 0x28, 0), W(0x0A, 0xD5, 0)};
// Moves 0x09 from the 0x28 of kRelays4 back to 0x0A and writes 0xD5 to 0x0A once more. These are
// the values kRestore1 gives the same two lines, in the opposite order.
constexpr TimedFrame kRestore4[] = {W(0x09, 0x0A, 0), W(0x0A, 0xD5, 0)};
// Puts 0x07 and 0x08 at the values kPattern1 sets, 0x18 and 0xE7, whereas kRestore1 leaves 0x07 at
// 0x08. The single wait of 50 comes after the last line.
constexpr TimedFrame kRestore6[] = {W(0x0A, 0xD7, 0), W(0x09, 0x00, 0), W(0x07, 0x18, 0), W(0x08, 0xE7, 50)};
constexpr TimedFrame kRelease15[] = {W(0x05, 0xFF, 0)};
// The same write as kPattern15 but without its wait of 50, so a caller that needs settling time
// must add it.
constexpr TimedFrame kRelaySupply[] = {W(0x05, 0xF5, 0)};

// For patterns with nothing but frames: supplyLevel stays 0 and both hooks stay null. An empty
// span, as for pattern 5, means no frames at all.
constexpr QuorinPattern Framed(int number, std::span<const TimedFrame> before) {
  return {.steps = {.number = number, .before = before}};
}
// Patterns 7-10: the fixture's VCC level in units of 0.5 mV.
constexpr QuorinPattern Supplied(int number, WORD level) { return {.steps = {.number = number}, .supplyLevel = level}; }

// Levels count half millivolts: pattern 7's 0x06C2 is 1730, so 865 mV; 0x03FC is 510 mV, 0x04CE is
// 615 mV and pattern 10's 0x0208 is 260 mV. Pattern 10 is written out because Supplied() cannot
// set an afterPoll hook. Pattern 4 has no frames in .before, since its relays need a delay known
// only at run time; its supply hook runs before the set instead. A row added or moved out of
// number order stops the build at the assertion below.
constexpr QuorinPattern kPatterns[] = {
    {.steps = {.number = 1, .before = kPattern1}, .afterPoll = &Q::Ft1_Pattern1AfterPoll},
    {.steps = {.number = 2, .before = kPattern2}, .afterPoll = &Q::Ft1_Pattern2AfterPoll},
    {.steps = {.number = 3, .before = kPattern3, .supply = &Q::Ft1_Pattern3BeforeSet}},
    {.steps = {.number = 4, .supply = &Q::Ft1_Pattern4BeforeSet}, .afterPoll = &Q::Ft1_Pattern4AfterPoll},
    Framed(5, {}),
    {.steps = {.number = 6}, .afterPoll = &Q::Ft1_Pattern6AfterPoll},
    Supplied(7, 0x06C2),
    Supplied(8, 0x03FC),
    Supplied(9, 0x04CE),
    {.steps = {.number = 10}, .supplyLevel = 0x0208, .afterPoll = &Q::Ft1_Pattern10AfterPoll},
    Framed(11, kPattern11),
    Framed(12, kPattern12),
    Framed(13, kPattern13),
    Framed(14, kPattern14),
    {.steps = {.number = 15, .before = kPattern15},
     .afterSet = &Q::Ft1_Pattern15AfterSet,
     .afterPoll = &Q::Ft1_Pattern15AfterPoll},
};

// Pattern n is row n - 1, all fifteen.
static_assert(std::size(kPatterns) == 15 && kiv::ft2::NumberedInOrder(kPatterns));

// Built apart from kPatterns, one operation for each of the fifteen numbers. A sixteenth pattern
// would need this table and the assertion above changed along with the new row.
constexpr auto kChecks = kiv::ft2::FifteenPatternChecks<CFt2_Quorin>();

// IC information. QuorinE's lines name the QuorinF flow that runs it.
constexpr PackageRow kPackages[] = {
    {.package = "QuorinA", .version = nullptr, .mask = 0x06, .label = "QuorinA"},
    {.package = "QuorinB", .version = nullptr, .mask = 0x02, .label = "QuorinB"},
    {.package = "QuorinE", .version = nullptr, .mask = 0x05, .label = "QuorinF"},
    {.package = "QuorinC", .version = nullptr, .mask = 0x04, .label = "QuorinC"},
    {.package = "QuorinD", .version = "b", .mask = 0x03, .label = "QuorinD"},
    {.package = "QuorinD", .version = "c", .mask = 0x07, .label = "QuorinD"},
    {.package = "QuorinD", .version = nullptr, .mask = 0x00, .label = "QuorinD"},
};
// status2 is the letter's place counted from 0, so "a" is 0, "c" is 2 and "f" is 5. The version is
// spelled in lower case, the label in upper case.
constexpr VersionRow kVersions[] = {
    {.version = "a", .status2 = 0, .label = "A"}, {.version = "b", .status2 = 1, .label = "B"},
    {.version = "c", .status2 = 2, .label = "C"}, {.version = "d", .status2 = 3, .label = "D"},
    {.version = "e", .status2 = 4, .label = "E"}, {.version = "f", .status2 = 5, .label = "F"},
};
// QuorinD has one value here whatever its version, though kPackages splits it into three rows.
// Just the QuorinE row has a label that differs from its pid.
constexpr PidRow kPids[] = {
    {.pid = "QuorinA", .value = 0xA9E1, .label = "QuorinA"}, {.pid = "QuorinB", .value = 0xA9E3, .label = "QuorinB"},
    {.pid = "QuorinE", .value = 0xD7F5, .label = "QuorinF"}, {.pid = "QuorinC", .value = 0xA9E5, .label = "QuorinC"},
    {.pid = "QuorinD", .value = 0xD7F4, .label = "QuorinD"},
};

// The 10G patterns, words for 0x0163, 0x0161, 0x0160, 0x0162.
constexpr TenGRow kTenGRows[] = {
    {.name = "Invert USB DSP1", .values = {0x0003, 0x0025, 0x0025, 0x4100}, .readBack = true},
    {.name = "Positive USB DSP2", .values = {0x0003, 0x0980, 0x0980, 0x8200}, .readBack = false},
    {.name = "Positive DP DSP1", .values = {0x0003, 0x0029, 0x0029, 0x1040}, .readBack = false},
    {.name = "Positive DP DSP2", .values = {0x0003, 0x0C80, 0x0C80, 0x0820}, .readBack = false},
    {.name = "Invert DP DSP1", .values = {0x0003, 0x0031, 0x0031, 0x0410}, .readBack = false},
    {.name = "Invert DP DSP2", .values = {0x0003, 0x0A80, 0x0A80, 0x2080}, .readBack = false},
};
// The last pattern's result is its done bit alone.
constexpr TenGStep kTenGSeries[] = {
    {.pattern = &Q::MP_Ft2_10GMuxInvertUSBDSP1, .name = "Invert USB DSP1", .command = 0x81, .failMask = 0x01},
    {.pattern = &Q::MP_Ft2_10GMuxPositiveUSBDSP2, .name = "Positive USB DSP2", .command = 0x82, .failMask = 0x02},
    {.pattern = &Q::MP_Ft2_10GMuxPositiveDPDSP2, .name = "Positive DP DSP2", .command = 0x82, .failMask = 0x02},
    {.pattern = &Q::MP_Ft2_10GMuxPositiveDPDSP1, .name = "Positive DP DSP1", .command = 0x81, .failMask = 0x01},
    {.pattern = &Q::MP_Ft2_10GMuxInvertDPDSP2, .name = "Invert DP DSP2", .command = 0x82, .failMask = 0x02},
    {.pattern = &Q::MP_Ft2_10GMuxInvertDPDSP1, .name = "Invert DP DSP1", .command = 0x81, .failMask = 0x00},
};

using kiv::ft2::MemWrite;
using kiv::ft2::MuxOp;
using kiv::ft2::MuxStep;

// Order matters: 0xDF70 is cleared first and gets 0x08 only after the other three registers are
// written. Sorting the rows by address or merging the two 0xDF70 writes would lose that sequence.
constexpr MemWrite kPrepare[] = {{.addr = 0xDF70, .value = 0x00},
                                 {.addr = 0xDF72, .value = 0x00},
                                 {.addr = 0xDF40, .value = 0xFF},
                                 {.addr = 0xDFA8, .value = 0x08},
                                 {.addr = 0xDF70, .value = 0x08}};
// Takes back the closing 0x08 of kPrepare in 0xDF70 and clears 0xDF72; 0xDF40 and 0xDFA8 keep what
// kPrepare wrote.
constexpr MemWrite kAuxOff[] = {{.addr = 0xDF70, .value = 0x00}, {.addr = 0xDF72, .value = 0x00}};

// The Aux mux: the positive plug routed, its reader found, unrouted and
// gone; the reverse plug routed and its reader found; then unrouted, and
// that write is the check's result.
constexpr MuxStep kAuxSteps[] = {
    {.op = MuxOp::kPrepare, .text = "prepare control port power fail"},
    {.op = MuxOp::kPowerOff, .value = 0xFD08},
    {.op = MuxOp::kPhy, .value = 0x0800},
    {.op = MuxOp::kPowerOn, .value = 0xFC00},
    {.op = MuxOp::kConnected, .text = "Positive plug Test polling device connected Fail"},
    {.op = MuxOp::kChild, .value = 4, .text = "Positive plug Test polling device is not HighSpeed"},
    {.op = MuxOp::kPowerOff, .value = 0xFD08},
    {.op = MuxOp::kPhy, .value = 0x0000},
    {.op = MuxOp::kPowerOn, .value = 0xFC00},
    {.op = MuxOp::kDisconnected, .text = "Positive plug Test polling device disconnected Fail"},
    {.op = MuxOp::kLine, .text = "Positive plug Test Pass"},
    {.op = MuxOp::kPowerOff, .value = 0xFF08},
    {.op = MuxOp::kPhy, .value = 0x0C00},
    {.op = MuxOp::kPowerOn, .value = 0xFE00},
    {.op = MuxOp::kConnected, .text = "Positive plug Test polling device connected Fail"},
    {.op = MuxOp::kChild, .value = 4, .text = "Positive plug Test polling device is not HighSpeed"},
    {.op = MuxOp::kLine, .text = "Reverse plug Test Pass"},
    {.op = MuxOp::kPowerOff, .value = 0xFF08},
    {.op = MuxOp::kPhyResult, .value = 0x0000, .text = "Disconnect AUX MUX"},
};

// The HighSpeed mux: the positive plug alone, and the route left set.
constexpr MuxStep kHsSteps[] = {
    {.op = MuxOp::kPrepare, .text = "prepare control port power fail"},
    {.op = MuxOp::kPowerOff, .value = 0xFF08},
    {.op = MuxOp::kPhy, .value = 0x0000, .phyReg = 0x013B},
    {.op = MuxOp::kPhy, .value = 0x0C08, .phyReg = 0x000B},
    {.op = MuxOp::kPowerOn, .value = 0xFE00},
    {.op = MuxOp::kConnected, .text = "Positive plug Test polling device connected Fail"},
    {.op = MuxOp::kChild, .value = 3, .text = "Positive plug Test polling device is not HighSpeed"},
    {.op = MuxOp::kPass},
};
// The wait of 50 follows the second write, so it covers both lines.
constexpr TimedFrame kHsLines[] = {W(0x0A, 0xDE, 0), W(0x09, 0x01, 50)};

}  // namespace

// The accessors hand out views of constant arrays with static storage: nothing is copied, and the
// spans stay valid for the whole run. QuorinD's three package rows are told apart by version: "b"
// has mask 0x03, "c" has 0x07 and the null version has 0x00.
std::span<const PackageRow> QuorinPackages() { return kPackages; }
std::span<const VersionRow> QuorinVersions() { return kVersions; }
std::span<const PidRow> QuorinPids() { return kPids; }
std::span<const TenGRow> QuorinTenGRows() { return kTenGRows; }
// The steps do not follow the order of kTenGRows: here DP DSP2 precedes DP DSP1, in the rows it
// comes after. Match a step to its row by name, not by index.
std::span<const TenGStep> QuorinTenGSeries() { return kTenGSeries; }
// A view of the front of the same array, Invert USB DSP1 and Positive USB DSP2. Reordering
// kTenGSeries or inserting a step among its first two changes this series too.
std::span<const TenGStep> QuorinFTenGSeries() { return std::span<const TenGStep>(kTenGSeries).first(2); }

// The aux steps name no phyReg of their own, so 0x0170 is given here. Each route change in the
// script sits between a kPowerOff and a kPowerOn, except the closing kPhyResult, after which no
// kPowerOn follows. The positive plug uses 0xFD08 and 0xFC00 for that pair, the reverse plug
// 0xFF08 and 0xFE00.
const kiv::ft2::PortMuxScript kQuorinAuxMux{
    .name = "Check Aux Mux", .phyReg = 0x0170, .statusAddr = 0x8406, .speedAddr = kNoSpeedCheck, .steps = kAuxSteps};
// Both kPhy steps name their register, 0x013B and then 0x000B, the second being the script's own.
// The script ends at kPass without another kPowerOff, which is why the route stays set.
const kiv::ft2::PortMuxScript kQuorinHsMux{
    .name = "Check HS Mux", .phyReg = 0x000B, .statusAddr = 0x8306, .speedAddr = kNoSpeedCheck, .steps = kHsSteps};
const std::span<const TimedFrame> kHsMuxLines = kHsLines;
const std::span<const MemWrite> kAuxHsPrepare = kPrepare;
const std::span<const MemWrite> kAuxPortOff = kAuxOff;

// Callers index with n - 1, and a span does not check its index, so a number outside 1 to 15 must
// be turned away first.
std::span<const QuorinPattern> QuorinPatterns() { return kPatterns; }
std::span<const PatternCheck<CFt2_Quorin, int>> QuorinPatternChecks() { return kChecks; }

// A const at namespace scope is local to its source file unless declared extern beforehand. The
// declarations in quorin_patterns.h give these spans their external linkage, so that include must
// stay.
const std::span<const TimedFrame> kPattern1Restore = kRestore1;
const std::span<const TimedFrame> kPattern4Relays = kRelays4;
const std::span<const TimedFrame> kPattern4Restore = kRestore4;
const std::span<const TimedFrame> kPattern6Restore = kRestore6;
const std::span<const TimedFrame> kPattern15Release = kRelease15;
const std::span<const TimedFrame> kSupplyRelay = kRelaySupply;

}  // namespace kiv::ft2::quorin
