// The Selvik family's tables: the address candidates, item rows, pattern
// rows, IC-information rows and the model rows of SelvikA, SelvikB and
// SelvikC.
#include <array>

#include "ft2/engine/item_runner.h"
#include "ft2_families/quorin/quorin_items.h"
#include "ft2_families/selvik/selvik.h"
#include "ft2_families/selvik/selvik_models.h"
#include "ft2_families/selvik/selvik_tables.h"

namespace kiv::ft2::selvik {

namespace {

using Q = CFt2_Quorin;
using S = CFt2_SelvikA;
using Row = ItemRow<Q>;
using quorin::QuorinPattern;

// ---- the items ----

// Every Selvik model that runs this sequence names SelvikA in its texts, and
// its Ft2 items run whenever no stop was asked.
constexpr auto kSelvikItems = quorin::CycleItems(KIV_PD_NAMED_TEXTS("SelvikA"),
                                                 Gate::UnlessStopped());

constexpr std::array<Row, 6> kSelvikAFt2 = {quorin::kTenGMux, quorin::kAuxMux,   quorin::kHsMux,
                                            quorin::kMcmFlashId, quorin::kCcLogic, quorin::kHpd};
// SelvikB's 10G row runs its own two-pattern check through the slot.
constexpr std::array<Row, 5> kSelvikBFt2 = {quorin::kTenGMux, quorin::kHsMux, quorin::kMcmFlashId, quorin::kCcLogic,
                                            quorin::kHpd};
// SelvikC: the mux item of its package first, then the rest.
constexpr std::array<Row, 4> kSelvikCFt2OnC = {quorin::kHsMux, quorin::kMcmFlashId, quorin::kCcLogic, quorin::kHpd};
constexpr std::array<Row, 4> kSelvikCFt2OnH = {quorin::kAuxMux, quorin::kMcmFlashId, quorin::kCcLogic, quorin::kHpd};
constexpr std::array<Row, 3> kSelvikCFt2Other = {quorin::kMcmFlashId, quorin::kCcLogic, quorin::kHpd};

constexpr SelvikCPackage kSelvikCPackages[] = {
    {.package = "SelvikC", .items = kSelvikCFt2OnC},
    {.package = "SelvikH", .items = kSelvikCFt2OnH},
};

// ---- the patterns ----

constexpr TimedFrame kPattern2[] = {W(0x06, 0x00, 0), W(0x05, 0x8D, 50)};
constexpr TimedFrame kPattern3[] = {W(0x05, 0xBD, 300)};
// Each frame waits "Pattern4 Relay Delay"; 0A goes before 09 both ways.
constexpr TimedFrame kRelays4[] = {W(0x05, 0xED, 0), W(0x0A, 0xD5, 0), W(0x09, 0x28, 0)};
constexpr TimedFrame kRestore4[] = {W(0x0A, 0xD5, 0), W(0x09, 0x0A, 0)};

// The pattern rows are the family's type and the hooks SelvikA's own, a
// cast the compiler does not fold: the rows are built at start-up.
int (Q::*AfterPoll(int (S::*hook)(int)))(int) { return static_cast<int (Q::*)(int)>(hook); }
int (Q::*Hook(int (S::*hook)()))() { return static_cast<int (Q::*)()>(hook); }

const QuorinPattern kPatterns[] = {
    {.steps = {.number = 2, .before = kPattern2}, .afterPoll = AfterPoll(&S::Ft1_SelvikPattern2AfterPoll)},
    {.steps = {.number = 3, .before = kPattern3, .supply = Hook(&S::Ft1_SelvikPattern3BeforeSet)}},
    {.steps = {.number = 4, .supply = Hook(&S::Ft1_SelvikPattern4BeforeSet)},
     .afterPoll = AfterPoll(&S::Ft1_SelvikPattern4AfterPoll)},
    {.steps = {.number = 7}, .supplyLevel = 0x05DC},
    {.steps = {.number = 8}, .supplyLevel = 0x044C},
};

// Patterns 1 to 8 run the flow's check of the same number; 9 to 15 have no
// operation: their bits run nothing.
constexpr PatternCheck<Q, int> kChecks[] = {
    {.number = 1, .check = &Q::MP_Ft1_CheckPattern1}, {.number = 2, .check = &Q::MP_Ft1_CheckPattern2},
    {.number = 3, .check = &Q::MP_Ft1_CheckPattern3}, {.number = 4, .check = &Q::MP_Ft1_CheckPattern4},
    {.number = 5, .check = &Q::MP_Ft1_CheckPattern5}, {.number = 6, .check = &Q::MP_Ft1_CheckPattern6},
    {.number = 7, .check = &Q::MP_Ft1_CheckPattern7}, {.number = 8, .check = &Q::MP_Ft1_CheckPattern8},
};
static_assert(PatternNumbersAscend(kChecks));

// ---- IC information ----

constexpr quorin::PackageRow kPackages[] = {
    {.package = "SelvikA", .version = nullptr, .mask = 0x06, .label = "SelvikA"},
    {.package = "QuorinD", .version = nullptr, .mask = 0x02, .label = "QuorinD"},
    {.package = "SelvikB", .version = nullptr, .mask = 0x05, .label = "SelvikB"},
    {.package = "SelvikC", .version = nullptr, .mask = 0x04, .label = "SelvikC"},
    {.package = "SelvikD", .version = nullptr, .mask = 0x07, .label = "SelvikD"},
    {.package = "SelvikH", .version = nullptr, .mask = 0x04, .label = "SelvikH"},
};
constexpr quorin::VersionRow kVersions[] = {
    {.version = "a", .status2 = 0, .label = "A"}, {.version = "b", .status2 = 1, .label = "B"},
    {.version = "c", .status2 = 2, .label = "C"}, {.version = "d", .status2 = 3, .label = "D"},
    {.version = "e", .status2 = 4, .label = "E"},
};
constexpr quorin::PidRow kPids[] = {
    {.pid = "SelvikA", .value = 0xB6C1, .label = "SelvikA"}, {.pid = "QuorinD", .value = 0xB6C3, .label = "QuorinD"},
    {.pid = "SelvikC", .value = 0xB6C5, .label = "SelvikC"}, {.pid = "SelvikD", .value = 0xB6C7, .label = "SelvikD"},
    {.pid = "SelvikB", .value = 0xB6C9, .label = "SelvikB"},
};

// ---- the models ----

constexpr std::array<BYTE, 4> kSelvikBCandidates = {0xB4, 0xB6, 0xB8, 0xBA};
constexpr std::array<BYTE, 4> kSelvikCCandidates = {0xBC, 0xBE, 0xC0, 0xC2};

}  // namespace

const quorin::QuorinPattern& SelvikPattern(int number) {
  for (const QuorinPattern& row : kPatterns) {
    if (row.steps.number == number) return row;
  }
  return quorin::QuorinPatterns()[static_cast<size_t>(number - 1)];
}
std::span<const PatternCheck<CFt2_Quorin, int>> SelvikPatternChecks() { return kChecks; }

quorin::ICInfoTables SelvikICInfo() {
  return {.packages = kPackages, .versions = kVersions, .pids = kPids, .lowerCaseTexts = true};
}

const std::span<const TimedFrame> kSelvikPattern4Relays = kRelays4;
const std::span<const TimedFrame> kSelvikPattern4Restore = kRestore4;

std::span<const SelvikCPackage> SelvikCPackages() { return kSelvikCPackages; }
std::span<const ItemRow<CFt2_Quorin>> SelvikCOtherPackageItems() { return kSelvikCFt2Other; }

const SelvikModel kSelvikA{.quorin = {.icName = "SelvikA",
                                      .name = "SelvikA",
                                      .className = kSelvikAClass,
                                      .items = kSelvikItems,
                                      .ft2Items = kSelvikAFt2},
                           .candidates = kSelvikACandidates,
                           .slave = std::nullopt,
                           .patternNumAddr = 0xDF33};
const SelvikModel kSelvikB{.quorin = {.icName = "SelvikB",
                                      .name = "SelvikA",
                                      .className = "CFt2_SelvikB",
                                      .items = kSelvikItems,
                                      .ft2Items = kSelvikBFt2},
                           .candidates = kSelvikBCandidates,
                           .slave = BYTE{0xB4},
                           .patternNumAddr = 0xDF33};
// Its Ft2 items are chosen by "IC Package" (SelvikCPackages).
const SelvikModel kSelvikC{.quorin = {.icName = "SelvikC",
                                      .name = "SelvikA",
                                      .className = "CFt2_SelvikC",
                                      .items = kSelvikItems,
                                      .ft2Items = kSelvikCFt2Other},
                           .candidates = kSelvikCCandidates,
                           .slave = std::nullopt,
                           .patternNumAddr = 0xDF33};

}  // namespace kiv::ft2::selvik
