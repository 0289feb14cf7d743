// The Tarvo family's tables: its row (fixture scripts, the billboard, the
// patterns' bit, the CC-detect calibration, currents, the control port),
// item rows, pattern rows, mux rows and the model rows.
#include <array>

#include "config/user_ini.h"
#include "ft2/engine/cc_detect.h"
#include "ft2/engine/pd_family.h"
#include "ft2/engine/pd_items.h"
#include "ft2/ft2_err_type.h"
#include "ft2_families/tarvo/tarvo.h"
#include "ft2_families/tarvo/tarvo_models.h"
#include "ft2_families/tarvo/tarvo_mux.h"
#include "ft2_families/tarvo/tarvo_tables.h"

namespace kiv::ft2::tarvo {

// ---- the family's row, its items and the model rows ----

namespace {

using T = CFt2_Tarvo;
using Items = PdItems<T>;
using Row = ItemRow<T>;

constexpr TimedFrame kTarvoResetLines[] = {W(0x06, 0x00), W(0x08, 0x10), W(0x07, 0x00),
                                           W(0x05, 0xFB), W(0x0A, 0xDB), W(0x09, 0x00)};
constexpr TimedFrame kTarvoPowerOn[] = {W(0x01, 0x01)};
constexpr TimedFrame kTarvoPowerOffDut[] = {W(0x01, 0x00)};
constexpr TimedFrame kTarvoCurrentStart[] = {W(0x10, 0x03, 300)};
constexpr TimedFrame kTarvoFt2Start[] = {W(0x08, 0xFF, 0)};
constexpr MemWrite kTarvoPortPrepare[] = {
    {.addr = 0xDF40, .value = 0xFF}, {.addr = 0xDFA8, .value = 0x08}, {.addr = 0xDF70, .value = 0x08}};

// IC information: the package's bits of status byte 7 under 0x14, one
// letter of "IC Version"; no PID.
constexpr PackageRow kTarvoPackages[] = {
    {.package = "TarvoA", .version = nullptr, .mask = 0x14, .label = "TarvoA"},
    {.package = "TarvoB", .version = nullptr, .mask = 0x14, .label = "TarvoB", .bits = 0x04},
    {.package = "TarvoC", .version = nullptr, .mask = 0x14, .label = "TarvoC", .bits = 0x10},
};
// Versions d and e share status value 3, so the chip's answer cannot tell them apart. Both carry
// the label "D/E", which makes the reported text the same whichever of the two rows matches.
constexpr VersionRow kTarvoVersions[] = {
    {.version = "a", .status2 = 0, .label = "A"},   {.version = "b", .status2 = 1, .label = "B"},
    {.version = "c", .status2 = 2, .label = "C"},   {.version = "d", .status2 = 3, .label = "D/E"},
    {.version = "e", .status2 = 3, .label = "D/E"},
};

// The items of a cycle. The first three show no begin line; the current
// tests run whatever a stop says.
constexpr std::array<Row, 8> CycleItems(const PdNamedTexts& t) {
  // One list serves all three models; only the named texts passed in differ. The order matters:
  // the DUT is powered by the third row, which then waits 500 ms, and the current, Ft1, PD and Ft2
  // rows after it need a powered chip. The stress test stands before that row, and its gate reads
  // the count setting without regard to a stop.
  return {Items::Reset(),
          {.gate = Gate::SettingIgnoringStop(&CUserIni::m_iFT2PowerTestCnt),
           .run = &T::Ft2_PowerStressTest,
           .passText = "Power Stress Test PASS",
           .failText = "Power Stress Test fail"},
          {.gate = Gate::Always(), .run = &T::Ft2_PowerOn, .failText = "Power On DUT Fail ", .waitAfterMs = 500},
          Items::OperationCurrent(),
          Items::Ft1(t),
          Items::PdMessage(t),
          Items::PdIdleCurrent(),
          Items::Ft2(t)};
}

// The three lists are named constants because the model rows further down refer to them for the
// whole run of the program.
constexpr auto kTarvoAItems = CycleItems(KIV_PD_NAMED_TEXTS("TarvoA"));
constexpr auto kTarvoBItems = CycleItems(KIV_PD_NAMED_TEXTS("TarvoB"));
constexpr auto kTarvoCItems = CycleItems(KIV_PD_NAMED_TEXTS("TarvoC"));

// The Ft2 items; each model runs the ones it has, in this order.
constexpr Row kStartBit{.name = "Polling Ombrel GPIO0 start bit",
                        .gate = Gate::Setting(&CUserIni::m_bFT2PollingStart),
                        .run = &T::MP_Ft2_PollingStartBit,
                        .passText = "Polling Ombrel GPIO0 start bit PASS",
                        .failText = "Polling Ombrel GPIO0 start bit Fail"};

// TarvoA has the full list. A model's list has to agree with its row below: the Aux mux item
// appears only here, and only kTarvoA has an auxMux script. TarvoB drops that item and leaves the
// pointer null.
constexpr std::array<Row, 6> kTarvoAFt2 = {kStartBit,       Items::TenGMux(), Items::AuxMux(),
                                           Items::HsMux(),  Items::CcLogic(), Items::Hpd()};
constexpr std::array<Row, 5> kTarvoBFt2 = {kStartBit, Items::TenGMux(), Items::HsMux(), Items::CcLogic(),
                                           Items::Hpd()};
// No mux item at all, which matches kTarvoC's empty 10G list and two null mux pointers. Adding a
// mux item here means filling in the matching field there.
constexpr std::array<Row, 3> kTarvoCFt2 = {kStartBit, Items::CcLogic(), Items::Hpd()};

}  // namespace

// The settings shared by the three models. Script fields view the arrays above, so those must stay
// static. Fields not named here keep the defaults of PdFamily; patternBits is one of them, and
// TarvoModeBits still reads it. Changing that default therefore changes this family's mode bits
// too.
const PdFamily kTarvoFamily{
    .scripts = {.resetLines = kTarvoResetLines,
                .powerOn = kTarvoPowerOn,
                .powerOnRule = OnFrameFail::kContinue,
                .powerOffDut = kTarvoPowerOffDut},
    .adcabHeader = kPdAdcabHeader,
    // The hub's port-1 status: bit 0 once the billboard is on the bus.
    .poll = {.byDevInst = true, .upBits = 0x01},
    .open = BillBoardOpenRule::kTriesLogged,
    .ackBit = 4,
    .ccDetect = &kTarvoCcDetect,
    .ccDetailSetting = true,
    .vmon = VmonRead::kByte,
    .currentStart = kTarvoCurrentStart,
    .ft2Start = kTarvoFt2Start,
    .portPrepare = kTarvoPortPrepare,
    .bmcByBillBoard = true,
    .icInfo = {.packages = kTarvoPackages, .versions = kTarvoVersions},
};

// The ft2Items and tenG fields take lists of different lengths from model to model, so they view
// the arrays and do not own them. kTarvoTenG is defined further down; its address and its length
// of four are already known from the header.
const TarvoModel kTarvoA{.name = "TarvoA",
                         .className = "CFt2_TarvoA",
                         .ft2Items = kTarvoAFt2,
                         .tenG = kTarvoTenG,
                         .auxMux = &kTarvoAuxMux,
                         .hsMux = &kTarvoHsMux,
                         .items = kTarvoAItems};
// TarvoB has its own two 10G rows and its own HS script, as its routes use other PHY values than
// TarvoA's.
const TarvoModel kTarvoB{.name = "TarvoB",
                         .className = "CFt2_TarvoB",
                         .ft2Items = kTarvoBFt2,
                         .tenG = kTarvoBTenG,
                         .auxMux = nullptr,
                         .hsMux = &kTarvoBHsMux,
                         .items = kTarvoBItems};
const TarvoModel kTarvoC{.name = "TarvoC",
                         .className = "CFt2_TarvoC",
                         .ft2Items = kTarvoCFt2,
                         .tenG = {},
                         .auxMux = nullptr,
                         .hsMux = nullptr,
                         .items = kTarvoCItems};

// ---- the rows of the model table ----

namespace {

// Passed to the model rows as a function, so the bits are put together when a caller asks for them
// and not when the row is built.
unsigned TarvoModeBits() { return kTarvoFamily.patternBits | kFt2ItemsModeBit; }

// The family's own items on an operator's run: the start bit, the power
// stress test (which looks for the billboard once, well after the bench's
// 300 ms arrival) and the CC detail points.
constexpr OperatorSetting kTarvoOperator[] = {{.key = "Polling Start", .value = "1"},
                                              {.key = "Power Test Cnt", .value = "1"},
                                              {.key = "Power Test Delay", .value = "100"},
                                              {.key = "Power Test Wait BB", .value = "1500"},
                                              {.key = "CC Detail Test", .value = "1"}};

// Fills in what the three rows have in common. Flow decides which class MakeFlow creates, while
// the names come from the model argument. Nothing in the template ties the two together, so each
// call has to pair a class with its own model.
template <class Flow>
Ft2Model TarvoRow(const TarvoModel& model, const char* preset) {
  return {.icName = model.name,
          .package = PackageRule::kAny,
          .className = model.className,
          .make = &MakeFlow<Flow>,
          .modeBits = &TarvoModeBits,
          .modeUnderCheckFt1 = true,
          .run = {.preset = preset, .extra = kTarvoOperator}};
}

}  // namespace

std::span<const Ft2Model> TarvoModelRows() {
  // Built on the first call and kept until the program ends, so the returned span stays valid.
  // Later calls return the same rows.
  static const Ft2Model kRows[] = {TarvoRow<CFt2_TarvoA>(kTarvoA, "tarvo"), TarvoRow<CFt2_TarvoB>(kTarvoB, "tarvo_b"),
                                   TarvoRow<CFt2_TarvoC>(kTarvoC, "tarvo_c")};
  return kRows;
}

// ---- the patterns, the 10G rows and the mux scripts ----

namespace {

// The pattern number goes to line 07 with no pause of its own unless a
// pattern names one.
constexpr TimedFrame kPattern1[] = {W(0x07, 0x01, 0)};
constexpr TimedFrame kPattern2[] = {W(0x05, 0xCD, 50), W(0x07, 0x02, 0)};
// The number is followed by a 50 ms pause here, unlike in patterns 1, 2 and 4-6.
constexpr TimedFrame kPattern3[] = {W(0x05, 0xBD, 50), W(0x07, 0x03, 50)};
constexpr TimedFrame kPattern4[] = {W(0x05, 0xED, 50), W(0x09, 0x20, 50), W(0x07, 0x04, 0)};
constexpr TimedFrame kPattern5[] = {W(0x07, 0x05, 0)};
constexpr TimedFrame kPattern6[] = {W(0x07, 0x06, 0)};
constexpr TimedFrame kPattern11[] = {W(0x05, 0xFB, 50), W(0x07, 0x0B, 0)};
// 0xFA differs from 0xFB in bit 0 alone. Patterns 11-14 alternate between the two values, and each
// writes its own, so none depends on which pattern ran before it.
constexpr TimedFrame kPattern12[] = {W(0x05, 0xFA, 50), W(0x07, 0x0C, 0)};
constexpr TimedFrame kPattern13[] = {W(0x05, 0xFB, 50), W(0x07, 0x0D, 0)};
constexpr TimedFrame kPattern14[] = {W(0x05, 0xFA, 50), W(0x07, 0x0E, 0)};
constexpr TimedFrame kPattern15[] = {W(0x05, 0xF5, 50), W(0x07, 0x0F, 300), W(0x08, 0xFF, 0), W(0x0A, 0xDF, 200)};

using P = PdPattern<T>;
// The result views the script and does not copy it, so only the static arrays above may be passed,
// never a temporary list.
constexpr P Framed(int number, std::span<const TimedFrame> before) {
  return {.steps = {.number = number, .before = before}};
}
// Patterns 7-10: the fixture's VCC level in units of 0.5 mV.
constexpr P Supplied(int number, WORD level) { return {.steps = {.number = number}, .supplyLevel = level}; }

// Supply levels count half millivolts: 0x06C2 is 1730, so pattern 7 gets 865 mV; patterns 8, 9 and
// 10 get 510, 615 and 260 mV. Patterns 3 and 15 fill the supply hook with a method and set no
// level. Pattern 10 names the same dump for both outcomes of the poll, so its data is logged on a
// pass and on a fail.
constexpr P kPatterns[] = {
    Framed(1, kPattern1),
    {.steps = {.number = 2, .before = kPattern2, .checkAfterPoll = &T::Ft1_Pattern2AfterPoll}},
    {.steps = {.number = 3, .before = kPattern3, .supply = &T::Ft1_Pattern3BeforeSet}},
    Framed(4, kPattern4),
    Framed(5, kPattern5),
    Framed(6, kPattern6),
    Supplied(7, 0x06C2),
    Supplied(8, 0x03FC),
    Supplied(9, 0x04CE),
    {.steps = {.number = 10, .afterPoll = &T::Ft1_Pattern10Dump, .afterPollOnFail = &T::Ft1_Pattern10Dump},
     .supplyLevel = 0x0208},
    Framed(11, kPattern11),
    Framed(12, kPattern12),
    Framed(13, kPattern13),
    Framed(14, kPattern14),
    {.steps = {.number = 15,
               .before = kPattern15,
               .supply = &T::Ft1_Pattern15CcDetect,
               .afterPoll = &T::Ft1_Pattern15Release}},
};

// Pattern n is row n - 1, all fifteen.
static_assert(std::size(kPatterns) == 15 && NumberedInOrder(kPatterns));

// The port-mux scripts. Their positive plug selects the route and waits for
// the device, deselects it and waits for it to leave; the reverse plug
// selects the other route.
constexpr MuxStep kAuxSteps[] = {
    {.op = MuxOp::kPrepare, .text = "prepare control port power fail"},
    {.op = MuxOp::kPowerOff, .value = 0xFD08},
    {.op = MuxOp::kPhy, .value = 0x0800},
    {.op = MuxOp::kPowerOn, .value = 0xFC00},
    {.op = MuxOp::kConnected, .text = "Positive plug Test polling device connected Fail"},
    {.op = MuxOp::kPowerOff, .value = 0xFD08},
    {.op = MuxOp::kPhy, .value = 0x0000},
    {.op = MuxOp::kPowerOn, .value = 0xFC00},
    {.op = MuxOp::kDisconnected, .text = "Positive plug Test polling device disconnected Fail"},
    {.op = MuxOp::kLine, .text = "Positive plug Test Pass"},
    {.op = MuxOp::kPowerOff, .value = 0xFF08},
    {.op = MuxOp::kPhy, .value = 0x0C00},
    {.op = MuxOp::kPowerOn, .value = 0xFE00},
    {.op = MuxOp::kConnected, .text = "Reverse plug Test polling device connected Fail"},
    {.op = MuxOp::kLine, .text = "Reverse plug Test Pass"},
    {.op = MuxOp::kPowerOff, .value = 0xFF08},
    {.op = MuxOp::kPhyUnchecked, .value = 0x0000},
    {.op = MuxOp::kPass},
};

// The steps run as in the Aux script, but both plugs use the same power values, and the routes are
// 0x6600 and 0x9900, which share no bit. The route is cleared to 0x0000 and the device must be
// seen to leave before the reverse route is selected; otherwise a device still listed from the
// positive plug could pass for the reverse one. The last clearing is unchecked because both plugs
// have already been judged.
constexpr MuxStep kHsSteps[] = {
    {.op = MuxOp::kPrepare, .text = "prepare control port power fail"},
    {.op = MuxOp::kPowerOff, .value = 0xFF08},
    {.op = MuxOp::kPhy, .value = 0x6600},
    {.op = MuxOp::kPowerOn, .value = 0xFE00},
    {.op = MuxOp::kConnected, .text = "Positive plug Test polling device connected Fail"},
    {.op = MuxOp::kPowerOff, .value = 0xFF08},
    {.op = MuxOp::kPhy, .value = 0x0000},
    {.op = MuxOp::kPowerOn, .value = 0xFE00},
    {.op = MuxOp::kDisconnected, .text = "Positive plug Test polling device disconnected Fail"},
    {.op = MuxOp::kLine, .text = "Positive plug Test Pass"},
    {.op = MuxOp::kPowerOff, .value = 0xFF08},
    {.op = MuxOp::kPhy, .value = 0x9900},
    {.op = MuxOp::kPowerOn, .value = 0xFE00},
    {.op = MuxOp::kConnected, .text = "Reverse plug Test polling device connected Fail"},
    {.op = MuxOp::kLine, .text = "Reverse plug Test Pass"},
    {.op = MuxOp::kPowerOff, .value = 0xFF08},
    {.op = MuxOp::kPhyUnchecked, .value = 0x0000},
    {.op = MuxOp::kPass},
};

// TarvoB: the positive plug alone, on its own route.
constexpr MuxStep kTarvoBHsSteps[] = {
    {.op = MuxOp::kPrepare, .text = "prepare control port power fail"},
    {.op = MuxOp::kPowerOff, .value = 0xFF08},
    {.op = MuxOp::kPhy, .value = 0x4400},
    {.op = MuxOp::kPowerOn, .value = 0xFE00},
    {.op = MuxOp::kConnected, .text = "Positive plug Test polling device connected Fail"},
    {.op = MuxOp::kPowerOff, .value = 0xFF08},
    {.op = MuxOp::kPhy, .value = 0x0000},
    {.op = MuxOp::kPowerOn, .value = 0xFE00},
    {.op = MuxOp::kDisconnected, .text = "Positive plug Test polling device disconnected Fail"},
    {.op = MuxOp::kLine, .text = "Positive plug Test Pass"},
    {.op = MuxOp::kPowerOff, .value = 0xFF08},
    {.op = MuxOp::kPhyUnchecked, .value = 0x0000},
    {.op = MuxOp::kPass},
};

}  // namespace

// The table itself is local to this file; the span gives other files read access and stays valid
// throughout the run.
std::span<const PdPattern<CFt2_Tarvo>> TarvoPatterns() { return kPatterns; }

// In each row the low two bits of the command equal failMask: 0x81 goes with 0x01, 0x83 with 0x03.
// The last two rows share command and mask and differ in the PHY value alone, so the same check
// runs over two routes. The row count is part of the type, so the header changes with it.
const std::array<TenGRow, 4> kTarvoTenG = {
    TenGRow{.phyValue = 0x8200, .command = 0x81, .failMask = 0x01},
    TenGRow{.phyValue = 0x4100, .command = 0x82, .failMask = 0x02},
    TenGRow{.phyValue = 0x1860, .command = 0x83, .failMask = 0x03},
    TenGRow{.phyValue = 0x2490, .command = 0x83, .failMask = 0x03},
};
// One route for each of the first two commands; TarvoB has no 0x83 row.
const std::array<TenGRow, 2> kTarvoBTenG = {
    TenGRow{.phyValue = 0x2020, .command = 0x81, .failMask = 0x01},
    TenGRow{.phyValue = 0x1010, .command = 0x82, .failMask = 0x02},
};
// The Aux check has its own PHY register and its own status and speed addresses, apart from those
// of the HS checks.
const MuxCheck kTarvoAuxMux{
    .script = {.name = "Check Aux Mux", .phyReg = 0x0170, .statusAddr = 0x8406, .speedAddr = 0x8407, .steps = kAuxSteps}};
const MuxCheck kTarvoHsMux{
    .script = {.name = "Check HS Mux", .phyReg = 0x0171, .statusAddr = 0x8306, .speedAddr = 0x8307, .steps = kHsSteps}};
// Same name, register and addresses as kTarvoHsMux. Only the steps differ, so a log line with this
// name does not show which script ran.
const MuxCheck kTarvoBHsMux{.script = {.name = "Check HS Mux",
                                       .phyReg = 0x0171,
                                       .statusAddr = 0x8306,
                                       .speedAddr = 0x8307,
                                       .steps = kTarvoBHsSteps}};

}  // namespace kiv::ft2::tarvo
