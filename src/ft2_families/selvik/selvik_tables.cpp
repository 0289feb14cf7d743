// The Selvik family's tables: its row (the billboard wait, the data log,
// patterns, IC information, the MCM flash ID), the item rows and the model
// rows of SelvikA, SelvikB and SelvikC.
#include <array>

#include "ft2/engine/cc_detect.h"
#include "ft2/engine/item_runner.h"
#include "ft2/engine/pd_billboard_rows.h"
#include "ft2/engine/pd_family.h"
#include "ft2/engine/pd_items.h"
#include "ft2_families/selvik/selvik.h"
#include "ft2_families/selvik/selvik_models.h"
#include "ft2_families/selvik/selvik_tables.h"

namespace kiv::ft2::selvik {

namespace {

using Items = PdItems<PdFlow>;
using Row = ItemRow<PdFlow>;

// ---- the family's row ----

constexpr const char* kSelvikAdcabHeader =
    "#Number\tVmon1V    Vmon0.25V    VL_SNK    VH_SNK    VL_SRC    VH_SRC\r\n";

// ---- the patterns ----

constexpr TimedFrame kSelvikPattern3[] = {W(0x05, 0xBD, 300)};
// Each frame waits "Pattern4 Relay Delay"; 0A goes before 09 both ways.
constexpr TimedFrame kSelvikRelays4[] = {W(0x05, 0xED, 0), W(0x0A, 0xD5, 0), W(0x09, 0x28, 0)};
constexpr TimedFrame kSelvikRestore4[] = {W(0x0A, 0xD5, 0), W(0x09, 0x0A, 0)};

constexpr auto kSelvikPatterns = [] {
  auto rows = BillBoardPatterns();
  rows[2].steps.before = kSelvikPattern3;
  rows[6].supplyLevel = 0x05DC;
  rows[7].supplyLevel = 0x044C;
  return rows;
}();
static_assert(FifteenInOrder(kSelvikPatterns));

// ---- IC information ----

constexpr PackageRow kSelvikPackages[] = {
    {.package = "SelvikA", .version = nullptr, .mask = 0x06, .label = "SelvikA"},
    {.package = "QuorinD", .version = nullptr, .mask = 0x02, .label = "QuorinD"},
    {.package = "SelvikB", .version = nullptr, .mask = 0x05, .label = "SelvikB"},
    {.package = "SelvikC", .version = nullptr, .mask = 0x04, .label = "SelvikC"},
    {.package = "SelvikD", .version = nullptr, .mask = 0x07, .label = "SelvikD"},
    {.package = "SelvikH", .version = nullptr, .mask = 0x04, .label = "SelvikH"},
};
constexpr VersionRow kSelvikVersions[] = {
    {.version = "a", .status2 = 0, .label = "A"}, {.version = "b", .status2 = 1, .label = "B"},
    {.version = "c", .status2 = 2, .label = "C"}, {.version = "d", .status2 = 3, .label = "D"},
    {.version = "e", .status2 = 4, .label = "E"},
};
constexpr PidRow kSelvikPids[] = {
    {.pid = "SelvikA", .value = 0xB6C1, .label = "SelvikA"}, {.pid = "QuorinD", .value = 0xB6C3, .label = "QuorinD"},
    {.pid = "SelvikC", .value = 0xB6C5, .label = "SelvikC"}, {.pid = "SelvikD", .value = 0xB6C7, .label = "SelvikD"},
    {.pid = "SelvikB", .value = 0xB6C9, .label = "SelvikB"},
};

// ---- the items ----

// Every Selvik model that runs this sequence names SelvikA in its texts, and
// its Ft2 items run whenever no stop was asked.
constexpr auto kSelvikItems = Items::BillBoardCycle(KIV_PD_NAMED_TEXTS("SelvikA"), Gate::UnlessStopped());

constexpr std::array<Row, 6> kSelvikAFt2 = {Items::TenGMux(),    Items::AuxMux(),  Items::HsMux(),
                                            Items::McmFlashId(), Items::CcLogic(), Items::Hpd()};
// SelvikB's 10G row runs its own two-pattern check through the slot.
constexpr std::array<Row, 5> kSelvikBFt2 = {Items::TenGMux(), Items::HsMux(), Items::McmFlashId(), Items::CcLogic(),
                                            Items::Hpd()};
// SelvikC: the mux item of its package first, then the rest.
constexpr std::array<Row, 4> kSelvikCFt2OnC = {Items::HsMux(), Items::McmFlashId(), Items::CcLogic(), Items::Hpd()};
constexpr std::array<Row, 4> kSelvikCFt2OnH = {Items::AuxMux(), Items::McmFlashId(), Items::CcLogic(), Items::Hpd()};
constexpr std::array<Row, 3> kSelvikCFt2Other = {Items::McmFlashId(), Items::CcLogic(), Items::Hpd()};

constexpr SelvikCPackage kSelvikCPackages[] = {
    {.package = "SelvikC", .items = kSelvikCFt2OnC},
    {.package = "SelvikH", .items = kSelvikCFt2OnH},
};

// ---- the models ----

constexpr std::array<BYTE, 4> kSelvikBCandidates = {0xB4, 0xB6, 0xB8, 0xBA};
constexpr std::array<BYTE, 4> kSelvikCCandidates = {0xBC, 0xBE, 0xC0, 0xC2};

}  // namespace

const PdFamily kSelvikFamily{
    .scripts = kBbScripts,
    .adcabHeader = kSelvikAdcabHeader,
    .recordTraceMarked = true,
    .pdMessageTrace = kBbPdMessageTrace,
    // Once 0x8106 shows the billboard, its speed: bit 2 set for the high-speed one.
    .poll = {.speedAddr = 0x8107, .speedBit = 0x04},
    .patternBits = 0x1FE,
    .patterns = kSelvikPatterns,
    .pattern4Relays = kSelvikRelays4,
    .pattern4Restore = kSelvikRestore4,
    .ccDetect = &kQuorinCcDetect,
    // The readings go to the trace only; a failed read fails the pattern.
    .vmonLogged = false,
    .currentStart = kBbCurrentStart,
    .portPrepare = kBbPortPrepare,
    .icInfo = {.packages = kSelvikPackages,
               .versions = kSelvikVersions,
               .pids = kSelvikPids,
               .lowerCaseTexts = true},
    .tenG = &kBbTenG,
    .mcm = {.search = true, .lines = McmFlashIdRule::Lines::kTwo},
};

const PdPattern<PdFlow>& SelvikPattern(int number) { return kSelvikPatterns[static_cast<size_t>(number - 1)]; }
std::span<const PatternCheck<PdFlow, int>> SelvikPatternChecks() { return PdPatternChecks().first(8); }

const std::span<const TimedFrame> kSelvikPattern4Relays = kSelvikRelays4;
const std::span<const TimedFrame> kSelvikPattern4Restore = kSelvikRestore4;

std::span<const SelvikCPackage> SelvikCPackages() { return kSelvikCPackages; }
std::span<const ItemRow<PdFlow>> SelvikCOtherPackageItems() { return kSelvikCFt2Other; }

namespace {

unsigned SelvikModeBits() { return kSelvikFamily.patternBits | kFt2ItemsModeBit; }

// SelvikA and SelvikC talk to the chip at "Slave Addr" before their search
// has run: an operator names the address of the bench's chip.
template <class Flow>
Ft2Model SelvikRow(const SelvikModel& model, const char* preset, BYTE slaveAddr = 0xD4) {
  return {.icName = model.icName,
          .package = PackageRule::kAny,
          .className = model.className,
          .make = &MakeFlow<Flow>,
          .modeBits = &SelvikModeBits,
          .modeUnderCheckFt1 = true,
          .run = {.preset = preset, .slaveAddr = slaveAddr}};
}

}  // namespace

std::span<const Ft2Model> SelvikModelRows() {
  static const Ft2Model kRows[] = {SelvikRow<CFt2_SelvikA>(kSelvikA, "selvik", 0xAC),
                                   SelvikRow<CFt2_SelvikB>(kSelvikB, "selvik_b"),
                                   SelvikRow<CFt2_SelvikC>(kSelvikC, "selvik_c", 0xBC), SelvikDModelRow()};
  return kRows;
}

const SelvikModel kSelvikA{.icName = "SelvikA",
                           .name = "SelvikA",
                           .className = kSelvikAClass,
                           .items = kSelvikItems,
                           .ft2Items = kSelvikAFt2,
                           .candidates = kSelvikACandidates,
                           .slave = std::nullopt};
const SelvikModel kSelvikB{.icName = "SelvikB",
                           .name = "SelvikA",
                           .className = "CFt2_SelvikB",
                           .items = kSelvikItems,
                           .ft2Items = kSelvikBFt2,
                           .candidates = kSelvikBCandidates,
                           .slave = BYTE{0xB4}};
// Its Ft2 items are chosen by "IC Package" (SelvikCPackages).
const SelvikModel kSelvikC{.icName = "SelvikC",
                           .name = "SelvikA",
                           .className = "CFt2_SelvikC",
                           .items = kSelvikItems,
                           .ft2Items = kSelvikCFt2Other,
                           .candidates = kSelvikCCandidates,
                           .slave = std::nullopt};

}  // namespace kiv::ft2::selvik
