// SelvikE's tables: its address candidates, family row, item rows, the rows
// of its SMBus steps, its 10G, Aux and U2 mux rows and its model row.
#include <array>

#include "config/user_ini.h"
#include "ft2/engine/pd_billboard_rows.h"
#include "ft2/engine/pd_items.h"
#include "ft2/engine/smbus_chip.h"
#include "ft2/ft2_err_type.h"
#include "ft2_families/selvik/selvik_e.h"

namespace kiv::ft2::selvik_e {

namespace {

using E = CFt2_SelvikE;
using Row = ItemRow<PdFlow>;

constexpr TimedFrame kResetIO[] = {W(0x05, 0x22, 100), W(0x06, 0x00, 100), W(0x07, 0x51, 100), W(0x08, 0x00, 100),
                                   W(0x09, 0x08, 100), W(0x0A, 0x00, 100), W(0x0B, 0x08, 100), W(0x0C, 0x00, 100)};
constexpr TimedFrame kRelease[] = {W(0x06, 0xFF, 50), W(0x08, 0xFF, 50), W(0x0A, 0xFF, 50), W(0x0C, 0xFF, 50)};
constexpr TimedFrame kMessage0[] = {W(0x07, 0x55, 100), W(0x09, 0x0B, 100)};
constexpr TimedFrame kMessage1[] = {W(0x09, 0x08, 10), W(0x0B, 0x0B, 10)};

// The rows are the base's type and three steps SelvikE's own, a cast the
// compiler does not fold: the rows are built at start-up.
int (PdFlow::*Step(int (E::*step)()))() { return static_cast<int (PdFlow::*)()>(step); }

using Items = PdItems<PdFlow>;
constexpr PdNamedTexts kTexts = KIV_PD_NAMED_TEXTS("SelvikE");
// Every failing item closes the billboard before its line, though the
// sequence never opens it.
constexpr int (PdFlow::*kClose)() = &PdFlow::MP_Ft2_CloseBillBoard;
constexpr Row kResetRow{
    .run = &PdFlow::Ft2_ResetHandshakeIO, .failText = "Set IO to default value fail", .onFail = kClose};

const Row kItems[] = {
    kResetRow,
    {.run = &PdFlow::Ft2_PowerOffDut, .failText = "Power Off Dut Fail ", .waitAfterMs = 100, .onFail = kClose},
    Items::PowerOnDut(100, kClose),
    Items::PollBillBoard(kClose),
    Items::ICInfo(kClose),
    // Found before any SMBus step, whichever of them is on.
    {.run = &PdFlow::MP_Check_Smbus, .failText = "Check Smbus Fail ", .onFail = Step(&E::Ft2_CheckSmbusFailed)},
    {.gate = Gate::Setting(&CUserIni::m_bFT2CheckEFUSE),
     .run = Step(&E::MP_Check_Efuse_Empty),
     .passText = "Efuse is empty,following test should take as first test.",
     .failText = "Check Efuse Fail",
     .panePassText = "Check Efuse PASS",
     .onFail = kClose},
    Items::Ft1(kTexts, kClose),
    Items::McmFlashId(kClose),
    // The second power cycle, each operation with its own failure.
    {.run = &PdFlow::Ft2_PowerOffDut, .failText = "Power Off Dut Fail ", .waitBeforeMs = 100, .onFail = kClose},
    kResetRow,
    Items::PowerOnDut(1000, kClose),
    Items::PdMessage(kTexts, kClose),
    Items::Ft2(kTexts, Gate::UnlessStopped(), kClose),
    // The DUT off, whatever that gives, and the billboard closed.
    {.run = kClose, .before = &PdFlow::Ft2_PowerOffDut},
};

const Row kFt2Items[] = {Items::TenGMux(), Items::AuxMux(), Items::U2Mux(Step(&E::MP_Ft2_CheckU2Mux))};

constexpr TimedFrame kPattern3[] = {W(0x09, 0x28), W(0x0B, 0x28)};
constexpr TimedFrame kPattern4[] = {W(0x07, 0x50)};
constexpr TimedFrame kPattern7[] = {W(0x09, 0x08), W(0x0B, 0x08)};
constexpr TimedFrame kPattern8[] = {W(0x09, 0x00), W(0x0B, 0x00)};

// The patterns that send frames before their command.
constexpr PatternRow<PdFlow> kPatternFrames[] = {
    {.number = 3, .before = kPattern3},
    {.number = 4, .before = kPattern4},
    {.number = 7, .before = kPattern7},
    {.number = 8, .before = kPattern8},
};
static_assert(PatternNumbersAscend(kPatternFrames));

// Row n passes step n of the base's route slots.
constexpr TenGWords kTenGWords[] = {
    {.name = "Invert USB DSP1", .values = {0x0003, 0x0C80, 0x8020, 0x0980}},
    {.name = "Positive USB DSP2", .values = {0x0003, 0x0031, 0x4010, 0x0025}},
    {.name = "Positive DP DSP1", .values = {0x0003, 0x0029, 0x0440, 0x0031}},
    {.name = "Positive DP DSP2", .values = {0x0003, 0x0980, 0x2200, 0x0A80}},
    {.name = "Invert DP DSP1", .values = {0x0003, 0x0A80, 0x0880, 0x0C80}},
    {.name = "Invert DP DSP2", .values = {0x0003, 0x0025, 0x1100, 0x0029}},
};
constexpr TenGTable kTenG{.regs = {0x03D3, 0x03D0, 0x03D2, 0x03D1}, .words = kTenGWords};

constexpr IdentityRow kIdentityRows[] = {
    {.setting = &CUserIni::m_strFT2ICVersion, .wanted = "b", .low = 2, .high = -1, .value = 0x01,
     .what = "Status[2]", .label = "Version B"},
    {.setting = &CUserIni::m_strFT2ICVid, .wanted = "2f7d", .low = 9, .high = 10, .value = 0x2F7D,
     .what = "VID", .label = "0x2f7d"},
    {.setting = &CUserIni::m_strFT2ICPid, .wanted = "SelvikE", .low = 11, .high = 12, .value = 0xB6D3,
     .what = "PID", .label = "SelvikE"},
};

// Every pattern's result is bit 1 of the hub's answer.
constexpr TenGStep<PdFlow> kTenGSteps[] = {
    {.pattern = &PdFlow::MP_Ft2_10GMuxInvertUSBDSP1, .name = "Invert USB DSP1", .command = 0x82, .failMask = 0x02},
    {.pattern = &PdFlow::MP_Ft2_10GMuxPositiveUSBDSP2, .name = "Positive USB DSP2", .command = 0x81, .failMask = 0x02},
    {.pattern = &PdFlow::MP_Ft2_10GMuxPositiveDPDSP2, .name = "Positive DP DSP2", .command = 0x82, .failMask = 0x02},
    {.pattern = &PdFlow::MP_Ft2_10GMuxPositiveDPDSP1, .name = "Positive DP DSP1", .command = 0x81, .failMask = 0x02},
    {.pattern = &PdFlow::MP_Ft2_10GMuxInvertDPDSP1, .name = "Invert DP DSP1", .command = 0x82, .failMask = 0x02},
    {.pattern = &PdFlow::MP_Ft2_10GMuxInvertDPDSP2, .name = "Invert DP DSP2", .command = 0x81, .failMask = 0x02},
};

// The Aux mux: the control port on with the route to the positive plug, its
// reader found at high speed, then unrouted with the port off.
constexpr MuxStep kAuxSteps[] = {
    {.op = MuxOp::kHubWrite, .value = 0x08, .addr = 0xDFA8},
    {.op = MuxOp::kHubWrite, .value = 0x08, .addr = 0xDF70},
    {.op = MuxOp::kHubWrite, .value = 0x08, .addr = 0xDF72},
    {.op = MuxOp::kPhy, .value = 0x0800},
    {.op = MuxOp::kWait, .value = 100},
    {.op = MuxOp::kHubWrite, .value = 0x00, .addr = 0xDF72},
    {.op = MuxOp::kConnected, .text = "Positive plug Test polling device connected Fail"},
    {.op = MuxOp::kChild, .value = 4, .text = "Positive plug Test polling device is not HighSpeed"},
    {.op = MuxOp::kPhy, .value = 0x0000},
    {.op = MuxOp::kHubWrite, .value = 0x08, .addr = 0xDF72},
    {.op = MuxOp::kPass},
};

// The U2 mux: its reader takes the billboard's port while routed.
constexpr MuxStep kU2Steps[] = {
    {.op = MuxOp::kHubWrite, .value = 0x08, .addr = 0xDF72},
    {.op = MuxOp::kPhy, .value = 0x0C08},
    {.op = MuxOp::kWait, .value = 100},
    {.op = MuxOp::kHubWrite, .value = 0x00, .addr = 0xDF72},
    {.op = MuxOp::kConnected},
    {.op = MuxOp::kChild, .value = 1},
    {.op = MuxOp::kPhy, .value = 0x0000},
    {.op = MuxOp::kHubWrite, .value = 0x08, .addr = 0xDF72},
    {.op = MuxOp::kPass},
};

constexpr EfusePart kEfuseHalves[] = {{.offset = 0, .size = 40, .failText = "Read Efuse1 failed\n"},
                                      {.offset = 40, .size = 40, .failText = "Read Efuse2 failed\n"}};

constexpr SmbusPdMessagePort kMessagePorts[] = {{.number = 0, .before = kMessage0}, {.number = 1, .before = kMessage1}};

// The Ft1 patterns: bit n runs pattern n (12 to 14 have no operation, their
// bits run nothing) with its frames, as commands 0x40 + n; the PD message,
// port by port, as commands 0x50 + the port.
constexpr CommandPatterns kPatterns{
    .base = 0x40, .doneBit = 7, .bits = 0x8FFE, .frames = kPatternFrames, .afterCommandMs = 50, .retryMs = 100};
constexpr SmbusPdMessage kPdMessage{
    .owner = "Cft2_SelvikE::Message", .base = 0x50, .doneBit = 7, .waitMs = 1000, .ports = kMessagePorts};
constexpr SmbusChip kChip{.identity = kIdentityRows, .patterns = kPatterns, .pdMessage = kPdMessage};

// The family's row with its own fixture lines and DUT power, 10G routes and
// MCM flash ID read (the address search has run as an item of its own).
const PdFamily& Family() {
  static const PdFamily kFamily = [] {
    PdFamily family = selvik::kSelvikFamily;
    family.scripts.resetLines = kResetIO;
    family.scripts.resetPane = "Set IO to default value. \n";
    family.scripts.powerOnDut = kBbPowerOn;
    family.scripts.powerOffRule = OnFrameFail::kStop;
    family.scripts.releaseLines = kRelease;
    family.tenG = &kTenG;
    // A fixed 100 ms before each poll; the route stays as the last step left it.
    family.tenGSeries = kTenGSteps;
    family.tenGClear = false;
    family.mcm = {.lines = McmFlashIdRule::Lines::kTwo};
    family.smbusChip = &kChip;
    return family;
  }();
  return kFamily;
}

}  // namespace

constexpr EfuseRead kEfuse{.parts = kEfuseHalves, .title = "Current Efuse is:"};
constexpr PortMuxScript kAuxMux{
    .name = "Check Aux Mux", .phyReg = 0x03D6, .statusAddr = 0x8406, .speedAddr = kNoSpeedCheck, .steps = kAuxSteps};
constexpr PortMuxScript kU2Mux{
    .name = "Check U2 Mux", .phyReg = 0x000B, .statusAddr = 0x8106, .speedAddr = kNoSpeedCheck, .steps = kU2Steps};

}  // namespace kiv::ft2::selvik_e

namespace kiv::ft2::selvik {

inline constexpr std::array<BYTE, 4> kSelvikECandidates = {0xA4, 0xA6, 0xA8, 0xAA};

const SelvikModel kSelvikE{.icName = "SelvikE",
                           .name = "SelvikE",
                           .className = "CFt2_SelvikE",
                           .items = selvik_e::kItems,
                           .ft2Items = selvik_e::kFt2Items,
                           .candidates = kSelvikECandidates,
                           .slave = BYTE{0xA4},
                           .patternNumAddr = 0xDF32,
                           .family = &selvik_e::Family};

namespace {

// Its patterns' bits; its items have gates of their own.
unsigned SelvikEModeBits() { return selvik_e::kPatterns.bits; }

constexpr OperatorSetting kSelvikEOperator[] = {
    {.key = "IC Vid", .value = "2f7d"}, {.key = "Check EFUSE", .value = "1"}, {.key = "Check U2 MUX", .value = "1"}};

}  // namespace

// It finds its chip by the search alone.
std::span<const Ft2Model> SelvikEModelRows() {
  static const Ft2Model kRows[] = {{.icName = kSelvikE.icName,
                                    .package = PackageRule::kAny,
                                    .className = kSelvikE.className,
                                    .make = &MakeFlow<CFt2_SelvikE>,
                                    .modeBits = &SelvikEModeBits,
                                    .modeUnderCheckFt1 = true,
                                    .run = {.preset = "selvik_e", .version = "b", .extra = kSelvikEOperator}}};
  return kRows;
}

}  // namespace kiv::ft2::selvik
