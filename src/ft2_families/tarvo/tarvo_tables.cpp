// The Tarvo family's tables: fixture scripts, item rows, pattern rows, mux
// rows and the model rows.
#include <array>

#include "config/user_ini.h"
#include "ft2/engine/pd_family.h"
#include "ft2/ft2_err_type.h"
#include "ft2_families/tarvo/tarvo.h"
#include "ft2_families/tarvo/tarvo_models.h"
#include "ft2_families/tarvo/tarvo_mux.h"
#include "ft2_families/tarvo/tarvo_patterns.h"
#include "ft2_families/tarvo/tarvo_tables.h"

namespace kiv::ft2::tarvo {

// ---- the family's items, handshakes and the model rows ----

namespace {

using Row = ItemRow<CFt2_Tarvo>;

// The items of a cycle. The first three show no begin line; the current
// tests run whatever a stop says.
constexpr std::array<Row, 8> CycleItems(const PdNamedTexts& t) {
  return std::to_array<Row>({
      {.gate = Gate::Always(),
       .run = &CFt2_Tarvo::Ft2_ResetHandshakeIO,
       .failText = "Reset Handshake IO and HSK[3:0] to Code 0000 fail"},
      {.gate = Gate::SettingIgnoringStop(&CUserIni::m_iFT2PowerTestCnt),
       .run = &CFt2_Tarvo::Ft2_PowerStressTest,
       .passText = "Power Stress Test PASS",
       .failText = "Power Stress Test fail"},
      {.gate = Gate::Always(), .run = &CFt2_Tarvo::Ft2_PowerOn, .failText = "Power On DUT Fail ", .waitAfterMs = 500},
      {.name = "Check Operation Current",
       .gate = Gate::SettingIgnoringStop(&CUserIni::m_bFT2OperationCurrentTest),
       .run = &CFt2_Tarvo::MP_Ft1_OperationCurrentTest,
       .passText = "Check Operation Current PASS",
       .failText = "Check Operation Current Fail",
       .errType = Ft2ErrType::kOperationCurrent},
      {.name = t.ft1,
       .gate = Gate::Setting(&CUserIni::m_bFT2CheckFT1),
       .run = &CFt2_Tarvo::MP_Ft1_Test,
       .passText = t.ft1Pass,
       .failText = t.ft1Fail,
       .counter = Counter::kFt1},
      {.name = t.pdMessage,
       .gate = Gate::Settings(&CUserIni::m_bFT2PDmessageTest, &CUserIni::m_bFT2CheckFT1),
       .run = &CFt2_Tarvo::MP_Ft1_PDMessageTest,
       .passText = t.pdMessagePass,
       .failText = t.pdMessageFail,
       .errType = Ft2ErrType::kPDMessage},
      {.name = "Check PD Idle Current",
       .gate = Gate::SettingIgnoringStop(&CUserIni::m_bFT2PDIdleCurrentTest),
       .run = &CFt2_Tarvo::MP_Ft1_PDIdleCurrentTest,
       .passText = "Check PD Idle Current PASS",
       .failText = "Check PD Idle Current Fail",
       .errType = Ft2ErrType::kPDIdleCurrent},
      {.name = t.ft2,
       .gate = Gate::Ft2Items(),
       .run = &CFt2_Tarvo::MP_Ft2_Test,
       .passText = t.ft2Pass,
       .failText = t.ft2Fail},
  });
}

constexpr auto kTarvoAItems = CycleItems(KIV_PD_NAMED_TEXTS("TarvoA"));
constexpr auto kTarvoBItems = CycleItems(KIV_PD_NAMED_TEXTS("TarvoB"));
constexpr auto kTarvoCItems = CycleItems(KIV_PD_NAMED_TEXTS("TarvoC"));

// The Ft2 items; each model runs the ones it has, in this order.
constexpr Row kStartBit{.name = "Polling Ombrel GPIO0 start bit",
                        .gate = Gate::Setting(&CUserIni::m_bFT2PollingStart),
                        .run = &CFt2_Tarvo::MP_Ft2_PollingStartBit,
                        .passText = "Polling Ombrel GPIO0 start bit PASS",
                        .failText = "Polling Ombrel GPIO0 start bit Fail"};
constexpr Row kTenGMux{.name = "Check 10G 3:2 Mux",
                       .gate = Gate::Setting(&CUserIni::m_bFT2Check10GMUX),
                       .run = &CFt2_Tarvo::MP_Ft2_Check10GMux,
                       .passText = "Check 10G 3:2 Mux PASS",
                       .failText = "Check 10G 3:2 Mux Fail",
                       .errType = Ft2ErrType::k10GMux,
                       .counter = Counter::k10GMux,
                       .fixtureCode = 0xFFDF};
constexpr Row kAuxMux{.name = "Check Aux Mux",
                      .gate = Gate::Setting(&CUserIni::m_bFT2CheckAUXMUX),
                      .run = &CFt2_Tarvo::MP_Ft2_CheckAuxMux,
                      .passText = "Check Aux Mux PASS",
                      .failText = "Check Aux Mux Fail",
                      .errType = Ft2ErrType::kAuxMux,
                      .counter = Counter::kAuxMux,
                      .fixtureCode = 0xFFBF};
constexpr Row kHsMux{.name = "Check HighSpeed Mux",
                     .gate = Gate::Setting(&CUserIni::m_bFT2CheckHighSpeedMUX),
                     .run = &CFt2_Tarvo::MP_Ft2_CheckHSMux,
                     .passText = "Check HighSpeed Mux PASS",
                     .failText = "Check HighSpeed Mux Fail",
                     .errType = Ft2ErrType::kHighSpeedMux,
                     .counter = Counter::kHSMux,
                     .fixtureCode = 0xFF7F};
constexpr Row kCcLogic{.name = "Check CC Logic",
                       .gate = Gate::Setting(&CUserIni::m_bFT2CheckCCLogic),
                       .run = &CFt2_Tarvo::MP_Ft2_CheckCCLogic,
                       .passText = "Check CC Logic PASS",
                       .failText = "Check CC Logic Fail",
                       .errType = Ft2ErrType::kCCLogic,
                       .counter = Counter::kCCLogic};
constexpr Row kHpd{.name = "Check HPD",
                   .gate = Gate::Setting(&CUserIni::m_bFT2CheckHPD),
                   .run = &CFt2_Tarvo::MP_Ft2_CheckHPD,
                   .passText = "Check HPD PASS",
                   .failText = "Check HPD Fail",
                   .errType = Ft2ErrType::kHPD,
                   .counter = Counter::kHPD};

constexpr std::array<Row, 6> kTarvoAFt2 = {kStartBit, kTenGMux, kAuxMux, kHsMux, kCcLogic, kHpd};
constexpr std::array<Row, 5> kTarvoBFt2 = {kStartBit, kTenGMux, kHsMux, kCcLogic, kHpd};
constexpr std::array<Row, 3> kTarvoCFt2 = {kStartBit, kCcLogic, kHpd};

}  // namespace

const TarvoModel kTarvoA{.name = "TarvoA",
                         .className = "CFt2_TarvoA",
                         .ft2Items = kTarvoAFt2,
                         .tenG = kTarvoTenG,
                         .auxMux = &kTarvoAuxMux,
                         .hsMux = &kTarvoHsMux,
                         .items = kTarvoAItems};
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

// ---- the patterns, the 10G rows and the mux scripts ----

namespace {

using T = CFt2_Tarvo;
using kiv::ft2::MuxOp;
using kiv::ft2::MuxStep;
using kiv::ft2::PatternCheck;
using kiv::ft2::PatternRow;
using kiv::ft2::TimedFrame;
using kiv::ft2::W;

// The pattern number goes to line 07 with no pause of its own unless a
// pattern names one.
constexpr TimedFrame kPattern1[] = {W(0x07, 0x01, 0)};
constexpr TimedFrame kPattern2[] = {W(0x05, 0xCD, 50), W(0x07, 0x02, 0)};
constexpr TimedFrame kPattern3[] = {W(0x05, 0xBD, 50), W(0x07, 0x03, 50)};
constexpr TimedFrame kPattern4[] = {W(0x05, 0xED, 50), W(0x09, 0x20, 50), W(0x07, 0x04, 0)};
constexpr TimedFrame kPattern5[] = {W(0x07, 0x05, 0)};
constexpr TimedFrame kPattern6[] = {W(0x07, 0x06, 0)};
constexpr TimedFrame kPattern11[] = {W(0x05, 0xFB, 50), W(0x07, 0x0B, 0)};
constexpr TimedFrame kPattern12[] = {W(0x05, 0xFA, 50), W(0x07, 0x0C, 0)};
constexpr TimedFrame kPattern13[] = {W(0x05, 0xFB, 50), W(0x07, 0x0D, 0)};
constexpr TimedFrame kPattern14[] = {W(0x05, 0xFA, 50), W(0x07, 0x0E, 0)};
constexpr TimedFrame kPattern15[] = {W(0x05, 0xF5, 50), W(0x07, 0x0F, 300), W(0x08, 0xFF, 0), W(0x0A, 0xDF, 200)};

constexpr TarvoPattern Framed(int number, std::span<const TimedFrame> before) {
  return {.steps = {.number = number, .before = before}};
}
constexpr TarvoPattern Stepped(int number, BYTE p21, BYTE p22) {
  return {.steps = {.number = number}, .stepEngine = true, .p21 = p21, .p22 = p22};
}

constexpr TarvoPattern kPatterns[] = {
    Framed(1, kPattern1),
    {.steps = {.number = 2, .before = kPattern2, .checkAfterPoll = &T::Ft1_Pattern2AfterPoll}},
    {.steps = {.number = 3, .before = kPattern3, .supply = &T::Ft1_Pattern3BeforePoll}},
    Framed(4, kPattern4),
    Framed(5, kPattern5),
    Framed(6, kPattern6),
    Stepped(7, 0xC2, 0x06),
    Stepped(8, 0xFC, 0x03),
    Stepped(9, 0xCE, 0x04),
    {.steps = {.number = 10,
               .afterPoll = &T::Ft1_Pattern10AfterPoll,
               .afterPollOnFail = &T::Ft1_Pattern10AfterPoll},
     .stepEngine = true,
     .p21 = 0x08,
     .p22 = 0x02},
    Framed(11, kPattern11),
    Framed(12, kPattern12),
    Framed(13, kPattern13),
    Framed(14, kPattern14),
    {.steps = {.number = 15,
               .before = kPattern15,
               .supply = &T::Ft1_Pattern15BeforePoll,
               .afterPoll = &T::Ft1_Pattern15Passed}},
};

// Pattern n is row n - 1, all fifteen.
static_assert(std::size(kPatterns) == 15 && kiv::ft2::NumberedInOrder(kPatterns));

constexpr auto kChecks = kiv::ft2::FifteenPatternChecks<CFt2_Tarvo>();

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

std::span<const TarvoPattern> TarvoPatterns() { return kPatterns; }
std::span<const PatternCheck<CFt2_Tarvo, int>> TarvoPatternChecks() { return kChecks; }

const std::array<TenGRow, 4> kTarvoTenG = {
    TenGRow{.phyValue = 0x8200, .command = 0x81, .failMask = 0x01},
    TenGRow{.phyValue = 0x4100, .command = 0x82, .failMask = 0x02},
    TenGRow{.phyValue = 0x1860, .command = 0x83, .failMask = 0x03},
    TenGRow{.phyValue = 0x2490, .command = 0x83, .failMask = 0x03},
};
const std::array<TenGRow, 2> kTarvoBTenG = {
    TenGRow{.phyValue = 0x2020, .command = 0x81, .failMask = 0x01},
    TenGRow{.phyValue = 0x1010, .command = 0x82, .failMask = 0x02},
};
const MuxCheck kTarvoAuxMux{
    .script = {.name = "Check Aux Mux", .phyReg = 0x0170, .statusAddr = 0x8406, .speedAddr = 0x8407, .steps = kAuxSteps}};
const MuxCheck kTarvoHsMux{
    .script = {.name = "Check HS Mux", .phyReg = 0x0171, .statusAddr = 0x8306, .speedAddr = 0x8307, .steps = kHsSteps}};
const MuxCheck kTarvoBHsMux{.script = {.name = "Check HS Mux",
                                       .phyReg = 0x0171,
                                       .statusAddr = 0x8306,
                                       .speedAddr = 0x8307,
                                       .steps = kTarvoBHsSteps}};

}  // namespace kiv::ft2::tarvo
