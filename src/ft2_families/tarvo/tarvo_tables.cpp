// The Tarvo family's tables: fixture scripts, item rows, pattern rows, mux
// rows and the model rows.
#include <array>

#include "config/user_ini.h"
#include "ft2/ft2_err_type.h"
#include "ft2_families/tarvo/tarvo.h"
#include "ft2_families/tarvo/tarvo_models.h"
#include "ft2_families/tarvo/tarvo_tables.h"

namespace kiv::ft2::tarvo {

// ---- the family's items, handshakes and the model rows ----

namespace {

using Row = ItemRow<CFt2_Tarvo>;

// The texts of the three items that carry the model's name.
struct NamedTexts {
  const char* ft1;
  const char* ft1Pass;
  const char* ft1Fail;
  const char* pdMessage;
  const char* pdMessagePass;
  const char* pdMessageFail;
  const char* ft2;
  const char* ft2Pass;
  const char* ft2Fail;
};

// The items of a cycle. The first three show no begin line; the current
// tests run whatever a stop says.
constexpr std::array<Row, 8> CycleItems(const NamedTexts& t) {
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

constexpr auto kTarvoAItems = CycleItems({.ft1 = "Check TarvoA Ft1",
                                          .ft1Pass = "Check TarvoA Ft1 PASS",
                                          .ft1Fail = "Check TarvoA Ft1 Fail",
                                          .pdMessage = "Check TarvoA PD Message Test",
                                          .pdMessagePass = "Check TarvoA PD Message Test PASS",
                                          .pdMessageFail = "Check TarvoA PD Message Test Fail",
                                          .ft2 = "Check TarvoA Ft2",
                                          .ft2Pass = "Check TarvoA Ft2 PASS",
                                          .ft2Fail = "Check TarvoA Ft2 Fail"});
constexpr auto kTarvoBItems = CycleItems({.ft1 = "Check TarvoB Ft1",
                                          .ft1Pass = "Check TarvoB Ft1 PASS",
                                          .ft1Fail = "Check TarvoB Ft1 Fail",
                                          .pdMessage = "Check TarvoB PD Message Test",
                                          .pdMessagePass = "Check TarvoB PD Message Test PASS",
                                          .pdMessageFail = "Check TarvoB PD Message Test Fail",
                                          .ft2 = "Check TarvoB Ft2",
                                          .ft2Pass = "Check TarvoB Ft2 PASS",
                                          .ft2Fail = "Check TarvoB Ft2 Fail"});
constexpr auto kTarvoCItems = CycleItems({.ft1 = "Check TarvoC Ft1",
                                          .ft1Pass = "Check TarvoC Ft1 PASS",
                                          .ft1Fail = "Check TarvoC Ft1 Fail",
                                          .pdMessage = "Check TarvoC PD Message Test",
                                          .pdMessagePass = "Check TarvoC PD Message Test PASS",
                                          .pdMessageFail = "Check TarvoC PD Message Test Fail",
                                          .ft2 = "Check TarvoC Ft2",
                                          .ft2Pass = "Check TarvoC Ft2 PASS",
                                          .ft2Fail = "Check TarvoC Ft2 Fail"});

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

// Placeholders until the mux checks land.
struct MuxCheck {
  int placeholder = 0;
};
const std::array<TenGRow, 4> kTarvoTenG{};
const std::array<TenGRow, 2> kTarvoBTenG{};
const MuxCheck kTarvoAuxMux{};
const MuxCheck kTarvoHsMux{};
const MuxCheck kTarvoBHsMux{};

}  // namespace kiv::ft2::tarvo
