// The Quorin family's tables: its row (fixture scripts, data log, the
// billboard, patterns, currents, IC information, 10G routes), its patterns,
// the item rows and the model rows.
#include <array>

#include "ft2/engine/pd_billboard_rows.h"
#include "ft2/engine/pd_items.h"
#include "ft2_families/quorin/quorin.h"
#include "ft2_families/quorin/quorin_models.h"
#include "ft2_families/quorin/quorin_tables.h"

namespace kiv::ft2::quorin {

namespace {

using Items = PdItems<PdFlow>;
using Row = ItemRow<PdFlow>;

// ---- the family's row ----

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
constexpr VersionRow kVersions[] = {
    {.version = "a", .status2 = 0, .label = "A"}, {.version = "b", .status2 = 1, .label = "B"},
    {.version = "c", .status2 = 2, .label = "C"}, {.version = "d", .status2 = 3, .label = "D"},
    {.version = "e", .status2 = 4, .label = "E"}, {.version = "f", .status2 = 5, .label = "F"},
};
constexpr PidRow kPids[] = {
    {.pid = "QuorinA", .value = 0xA9E1, .label = "QuorinA"}, {.pid = "QuorinB", .value = 0xA9E3, .label = "QuorinB"},
    {.pid = "QuorinE", .value = 0xD7F5, .label = "QuorinF"}, {.pid = "QuorinC", .value = 0xA9E5, .label = "QuorinC"},
    {.pid = "QuorinD", .value = 0xD7F4, .label = "QuorinD"},
};

// ---- the patterns ----

// Pattern 4's waits are "Pattern4 Relay Delay".
constexpr TimedFrame kRelays4[] = {W(0x05, 0xED, 0), W(0x09, 0x28, 0), W(0x0A, 0xD5, 0)};
constexpr TimedFrame kRestore4[] = {W(0x09, 0x0A, 0), W(0x0A, 0xD5, 0)};

constexpr auto kPatterns = BillBoardPatterns();
static_assert(FifteenInOrder(kPatterns));

// Before the MCM flash ID is read.
constexpr TimedFrame kMcm[] = {W(0x06, 0xBF, 0), W(0x05, 0xBF, 0), W(0x0A, 0xD0, 0),
                               W(0x09, 0x04, 0), W(0x08, 0xE7, 0), W(0x07, 0x08, 50)};

// ---- the items and the models ----

constexpr auto kQuorinAItems = Items::BillBoardCycle(KIV_PD_NAMED_TEXTS("QuorinA"));
constexpr auto kQuorinCItems = Items::BillBoardCycle(KIV_PD_NAMED_TEXTS("QuorinC"));
constexpr auto kQuorinFItems = Items::BillBoardCycle(KIV_PD_NAMED_TEXTS("QuorinF"));

constexpr std::array<Row, 6> kQuorinAFt2 = {Items::TenGMux(), Items::AuxMux(),  Items::HsMux(),
                                            Items::McmFlashId(), Items::CcLogic(), Items::Hpd()};
// QuorinF's 10G row runs its own check: the row names the virtual step.
constexpr std::array<Row, 5> kQuorinFFt2 = {Items::TenGMux(), Items::HsMux(), Items::McmFlashId(), Items::CcLogic(),
                                            Items::Hpd()};
constexpr std::array<Row, 2> kQuorinCFt2 = {Items::HsMux(), Items::McmFlashId()};

}  // namespace

const PdFamily kQuorinFamily{
    .scripts = kBbScripts,
    .adcabHeader = kPdAdcabHeader,
    .pdMessageTrace = kBbPdMessageTrace,
    .patterns = kPatterns,
    .pattern4Relays = kRelays4,
    .pattern4Restore = kRestore4,
    .pattern4Traced = true,
    .ccDetect = &kQuorinCcDetect,
    .currentStart = kBbCurrentStart,
    .portPrepare = kBbPortPrepare,
    .icInfo = {.packages = kPackages, .versions = kVersions, .pids = kPids},
    .tenG = &kBbTenG,
    .mcm = {.fixture = kMcm},
};

std::span<const PdPattern<PdFlow>> QuorinPatterns() { return kPatterns; }

namespace {

unsigned QuorinModeBits() { return kQuorinFamily.patternBits | kFt2ItemsModeBit; }

template <class Flow>
Ft2Model QuorinRow(const QuorinModel& model, const char* preset) {
  return {.icName = model.icName,
          .package = PackageRule::kAny,
          .className = model.className,
          .make = &MakeFlow<Flow>,
          .modeBits = &QuorinModeBits,
          .modeUnderCheckFt1 = true,
          .run = {.preset = preset}};
}

}  // namespace

std::span<const Ft2Model> QuorinModelRows() {
  static const Ft2Model kRows[] = {QuorinRow<CFt2_QuorinA>(kQuorinA, "quorin"), QuorinBModelRow(),
                                   QuorinRow<CFt2_QuorinC>(kQuorinC, "quorin_c"),
                                   QuorinRow<CFt2_QuorinF>(kQuorinF, "quorin_e")};
  return kRows;
}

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

}  // namespace kiv::ft2::quorin
