/*
 * Describes the steps of a Quorin cycle as constant rows, each tying a member function to its
 * gate, its texts and its error type or counter. CycleItems builds the outer sequence from
 * power-up to the closing of the billboard, taking the model's texts and the gate of the Ft2 step
 * as arguments. The rows after it are the separate Ft2 items from which a model makes its own
 * list. No step runs here: the tables hold member pointers, which an item runner calls on the flow
 * object.
 */
#pragma once
// The item rows of the Quorin family (a cycle's eleven items with the
// model's name in three of them, and the Ft2 items), which the Selvik
// models run too.
#include <array>

#include "config/user_ini.h"
#include "ft2/engine/item_runner.h"
#include "ft2/engine/pd_family.h"
#include "ft2/ft2_err_type.h"
#include "ft2_families/quorin/quorin.h"

namespace kiv::ft2::quorin {

using NamedTexts = PdNamedTexts;

// A failing item closes the billboard before its line; so does item 11.
inline constexpr auto kCloseBillBoard = &CFt2_Quorin::MP_Ft2_CloseBillBoard;

// The items of a cycle. The current tests run whatever a stop says; the
// billboard is closed at the end and on every failure. ft2Gate: what lets
// the Ft2 items run.
constexpr std::array<ItemRow<CFt2_Quorin>, 11> CycleItems(const NamedTexts& t, Gate ft2Gate = Gate::Ft2Items()) {
  using Row = ItemRow<CFt2_Quorin>;
  // Row order is the order of the cycle: the lines are reset and the DUT powered before the
  // billboard is polled, and it is opened before the checks. The array size is part of the return
  // type, so adding or removing a row means changing the 11 as well. Pointers to virtual steps
  // such as MP_Ft2_CheckICInfo reach a derived class's override. The Ft1 and Ft2 rows set no
  // errType, and the Ft2 items below bring their own. The last row has no onFail because its step
  // is already the close.
  return std::to_array<Row>({
      {.gate = Gate::Always(),
       .run = &CFt2_Quorin::Ft2_ResetHandshakeIO,
       .failText = "Reset Handshake IO and HSK[3:0] to Code 0000 fail",
       .onFail = kCloseBillBoard},
      {.gate = Gate::Always(),
       .run = &CFt2_Quorin::Ft2_PowerOnDut,
       .failText = "Power On DUT Fail ",
       .waitAfterMs = 50,
       .onFail = kCloseBillBoard},
      {.name = "Polling Bill Board device",
       .gate = Gate::Always(),
       .run = &CFt2_Quorin::MP_Ft2_PollingBillBoard,
       .passText = "Polling Bill Board device PASS",
       .failText = "Polling Bill Board device Fail",
       .errType = Ft2ErrType::kBillBoard,
       .onFail = kCloseBillBoard},
      {.gate = Gate::Always(),
       .run = &CFt2_Quorin::MP_Ft2_Open_BillBoard,
       .failText = "Open Bill Board device Fail",
       .onFail = kCloseBillBoard},
      {.name = "Check IC Info",
       .gate = Gate::Setting(&CUserIni::m_bFT2CheckICInfo),
       .run = &CFt2_Quorin::MP_Ft2_CheckICInfo,
       .passText = "Check IC Info PASS",
       .failText = "Check IC Info Fail",
       .errType = Ft2ErrType::kICInfo,
       .counter = Counter::kICInfo,
       .onFail = kCloseBillBoard},
      {.name = "Check Operation Current",
       .gate = Gate::SettingIgnoringStop(&CUserIni::m_bFT2OperationCurrentTest),
       .run = &CFt2_Quorin::MP_Ft1_OperationCurrentTest,
       .passText = "Check Operation Current PASS",
       .failText = "Check Operation Current Fail",
       .errType = Ft2ErrType::kOperationCurrent,
       .onFail = kCloseBillBoard},
      {.name = t.ft1,
       .gate = Gate::Setting(&CUserIni::m_bFT2CheckFT1),
       .run = &CFt2_Quorin::MP_Ft1_Test,
       .passText = t.ft1Pass,
       .failText = t.ft1Fail,
       .counter = Counter::kFt1,
       .onFail = kCloseBillBoard},
      {.name = t.pdMessage,
       .gate = Gate::Settings(&CUserIni::m_bFT2PDmessageTest, &CUserIni::m_bFT2CheckFT1),
       .run = &CFt2_Quorin::MP_Ft1_PDMessageTest,
       .passText = t.pdMessagePass,
       .failText = t.pdMessageFail,
       .errType = Ft2ErrType::kPDMessage,
       .onFail = kCloseBillBoard},
      {.name = "Check PD Idle Current",
       .gate = Gate::SettingIgnoringStop(&CUserIni::m_bFT2PDIdleCurrentTest),
       .run = &CFt2_Quorin::MP_Ft1_PDIdleCurrentTest,
       .passText = "Check PD Idle Current PASS",
       .failText = "Check PD Idle Current Fail",
       .errType = Ft2ErrType::kPDIdleCurrent,
       .onFail = kCloseBillBoard},
      {.name = t.ft2,
       .gate = ft2Gate,
       .run = &CFt2_Quorin::MP_Ft2_Test,
       .passText = t.ft2Pass,
       .failText = t.ft2Fail,
       .onFail = kCloseBillBoard},
      {.gate = Gate::Always(), .run = kCloseBillBoard},
  });
}

// The Ft2 items; each model runs the ones it has, in this order.
inline constexpr ItemRow<CFt2_Quorin> kTenGMux{.name = "Check 10G 3:2 Mux",
                                               .gate = Gate::Setting(&CUserIni::m_bFT2Check10GMUX),
                                               .run = &CFt2_Quorin::MP_Ft2_Check10GMux,
                                               .passText = "Check 10G 3:2 Mux PASS",
                                               .failText = "Check 10G 3:2 Mux Fail",
                                               .errType = Ft2ErrType::k10GMux,
                                               .counter = Counter::k10GMux,
                                               .fixtureCode = 0xFFDF};
// Unlike the rows of CycleItems, the Ft2 items name no onFail; the row that runs MP_Ft2_Test has
// the billboard close as its own. The fixture codes of the three mux items each clear a single bit
// of 0xFFFF: 0xFFDF bit 5 for 10G, 0xFFBF bit 6 here and 0xFF7F bit 7 for HighSpeed. A new code in
// this pattern must not reuse one of those bits.
inline constexpr ItemRow<CFt2_Quorin> kAuxMux{.name = "Check Aux Mux",
                                              .gate = Gate::Setting(&CUserIni::m_bFT2CheckAUXMUX),
                                              .run = &CFt2_Quorin::MP_Ft2_CheckAuxMux,
                                              .passText = "Check Aux Mux PASS",
                                              .failText = "Check Aux Mux Fail",
                                              .errType = Ft2ErrType::kAuxMux,
                                              .counter = Counter::kAuxMux,
                                              .fixtureCode = 0xFFBF};
// The item is tied to its setting, error type and counter by separate fields, and nothing checks
// that they belong together. When a row is copied for a new item, all of them must be changed,
// along with the fixture code.
inline constexpr ItemRow<CFt2_Quorin> kHsMux{.name = "Check HighSpeed Mux",
                                             .gate = Gate::Setting(&CUserIni::m_bFT2CheckHighSpeedMUX),
                                             .run = &CFt2_Quorin::MP_Ft2_CheckHSMux,
                                             .passText = "Check HighSpeed Mux PASS",
                                             .failText = "Check HighSpeed Mux Fail",
                                             .errType = Ft2ErrType::kHighSpeedMux,
                                             .counter = Counter::kHSMux,
                                             .fixtureCode = 0xFF7F};
// From this row on no fixtureCode is given, so the field keeps the default of ItemRow. The texts
// are separate literals, not built from the name, so renaming an item means editing each of them.
inline constexpr ItemRow<CFt2_Quorin> kMcmFlashId{.name = "Check MCM Flash ID",
                                                  .gate = Gate::Setting(&CUserIni::m_bFT2CheckMCMFlashID),
                                                  .run = &CFt2_Quorin::MP_Ft2_CheckMCMFlashID,
                                                  .passText = "Check MCM Flash ID PASS",
                                                  .failText = "Polling Check MCM Flash ID Fail",
                                                  .errType = Ft2ErrType::kMCMFlashID,
                                                  .counter = Counter::kMCMID};
// The place of a row in this header does not make it run; a model has to put it in its ft2Items,
// and the order of that list counts. QuorinB, for one, lists a single 10G item and no CC logic.
inline constexpr ItemRow<CFt2_Quorin> kCcLogic{.name = "Check CC Logic",
                                               .gate = Gate::Setting(&CUserIni::m_bFT2CheckCCLogic),
                                               .run = &CFt2_Quorin::MP_Ft2_CheckCCLogic,
                                               .passText = "Check CC Logic PASS",
                                               .failText = "Check CC Logic Fail",
                                               .errType = Ft2ErrType::kCCLogic,
                                               .counter = Counter::kCCLogic};
// As an inline constant, the row is one object shared by all sources that include this header. A
// change to its gate or texts therefore reaches every model that lists it, including the Selvik
// models if they use it.
inline constexpr ItemRow<CFt2_Quorin> kHpd{.name = "Check HPD",
                                           .gate = Gate::Setting(&CUserIni::m_bFT2CheckHPD),
                                           .run = &CFt2_Quorin::MP_Ft2_CheckHPD,
                                           .passText = "Check HPD PASS",
                                           .failText = "Check HPD Fail",
                                           .errType = Ft2ErrType::kHPD,
                                           .counter = Counter::kHPD};

}  // namespace kiv::ft2::quorin
