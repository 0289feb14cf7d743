/*
 * Builds table rows for an item runner: each function returns a constexpr ItemRow that pairs a
 * gate with a pointer to a Flow step and adds texts, error type, counter or fixture code.
 * BillBoardCycle puts the cycle's rows into one table, where the Ft2 row stands for the whole Ft2
 * step; the Ft2 item rows are left for a model to compose itself. Nothing here runs a step or
 * keeps state, so a change to a test's order or failure handling is a change to this data.
 */
#pragma once
// The item rows of the PD families, written once for any family class
// (Flow, on PdFlow): each names the base's virtual step, which the family's
// or the model's override replaces. A row that a failure must follow with
// more work (the billboard closed) takes that step as onFail.
#include <array>

#include "config/user_ini.h"
#include "ft2/engine/item_runner.h"
#include "ft2/engine/pd_family.h"
#include "ft2/ft2_err_type.h"

namespace kiv::ft2 {

// A step that Flow inherits yields a pointer to a base member, which converts implicitly to Step.
// Member functions of a template are instantiated on use, so a Flow needs just the steps of the
// rows it asks for.
template <class Flow>
struct PdItems {
  using Row = ItemRow<Flow>;
  using Step = int (Flow::*)();

  // ---- the cycle's items ----
  static constexpr Row Reset(Step onFail = nullptr) {
    // Designated initializers must keep the order in which ItemRow declares its fields, and a
    // field left out takes its default. This row has no name or pass text, so it has words for a
    // failure alone.
    return {.gate = Gate::Always(),
            .run = &Flow::Ft2_ResetHandshakeIO,
            .failText = "Reset Handshake IO and HSK[3:0] to Code 0000 fail",
            .onFail = onFail};
  }
  // The wait has no default, so the caller has to choose the pause after power-on; BillBoardCycle
  // passes 50.
  static constexpr Row PowerOnDut(DWORD waitAfterMs, Step onFail = nullptr) {
    return {.gate = Gate::Always(),
            .run = &Flow::Ft2_PowerOnDut,
            .failText = "Power On DUT Fail ",
            .waitAfterMs = waitAfterMs,
            .onFail = onFail};
  }
  // Goes before OpenBillBoard in a cycle, since a device must have appeared before it can be
  // opened.
  static constexpr Row PollBillBoard(Step onFail = nullptr) {
    return {.name = "Polling Bill Board device",
            .gate = Gate::Always(),
            .run = &Flow::MP_Ft2_PollingBillBoard,
            .passText = "Polling Bill Board device PASS",
            .failText = "Polling Bill Board device Fail",
            .errType = Ft2ErrType::kBillBoard,
            .onFail = onFail};
  }
  // Unlike the polling row, a failed open carries its text but sets no error type.
  static constexpr Row OpenBillBoard(Step onFail = nullptr) {
    return {.gate = Gate::Always(),
            .run = &Flow::MP_Ft2_Open_BillBoard,
            .failText = "Open Bill Board device Fail",
            .onFail = onFail};
  }
  // Of the cycle's rows, this one and Ft1 also name a failure counter.
  static constexpr Row ICInfo(Step onFail = nullptr) {
    return {.name = "Check IC Info",
            .gate = Gate::Setting(&CUserIni::m_bFT2CheckICInfo),
            .run = &Flow::MP_Ft2_CheckICInfo,
            .passText = "Check IC Info PASS",
            .failText = "Check IC Info Fail",
            .errType = Ft2ErrType::kICInfo,
            .counter = Counter::kICInfo,
            .onFail = onFail};
  }
  // The current tests run whatever a stop says.
  static constexpr Row OperationCurrent(Step onFail = nullptr) {
    return {.name = "Check Operation Current",
            .gate = Gate::SettingIgnoringStop(&CUserIni::m_bFT2OperationCurrentTest),
            .run = &Flow::MP_Ft1_OperationCurrentTest,
            .passText = "Check Operation Current PASS",
            .failText = "Check Operation Current Fail",
            .errType = Ft2ErrType::kOperationCurrent,
            .onFail = onFail};
  }
  // The wording comes from the family through t. No error type is set, so that field stays at its
  // default.
  static constexpr Row Ft1(const PdNamedTexts& t, Step onFail = nullptr) {
    return {.name = t.ft1,
            .gate = Gate::Setting(&CUserIni::m_bFT2CheckFT1),
            .run = &Flow::MP_Ft1_Test,
            .passText = t.ft1Pass,
            .failText = t.ft1Fail,
            .counter = Counter::kFt1,
            .onFail = onFail};
  }
  static constexpr Row PdMessage(const PdNamedTexts& t, Step onFail = nullptr) {
    // The gate takes the FT1 setting besides the message's own, so changing m_bFT2CheckFT1 affects
    // this row as well as Ft1.
    return {.name = t.pdMessage,
            .gate = Gate::Settings(&CUserIni::m_bFT2PDmessageTest, &CUserIni::m_bFT2CheckFT1),
            .run = &Flow::MP_Ft1_PDMessageTest,
            .passText = t.pdMessagePass,
            .failText = t.pdMessageFail,
            .errType = Ft2ErrType::kPDMessage,
            .onFail = onFail};
  }
  // Shares its kind of gate with OperationCurrent, and comes after Ft1 and PdMessage in the cycle.
  static constexpr Row PdIdleCurrent(Step onFail = nullptr) {
    return {.name = "Check PD Idle Current",
            .gate = Gate::SettingIgnoringStop(&CUserIni::m_bFT2PDIdleCurrentTest),
            .run = &Flow::MP_Ft1_PDIdleCurrentTest,
            .passText = "Check PD Idle Current PASS",
            .failText = "Check PD Idle Current Fail",
            .errType = Ft2ErrType::kPDIdleCurrent,
            .onFail = onFail};
  }
  // The gate is a parameter so that a family can put its own condition on the whole group. Neither
  // error type nor counter is set here; the item rows below name their own.
  static constexpr Row Ft2(const PdNamedTexts& t, Gate gate = Gate::Ft2Items(), Step onFail = nullptr) {
    return {.name = t.ft2, .gate = gate, .run = &Flow::MP_Ft2_Test, .passText = t.ft2Pass, .failText = t.ft2Fail,
            .onFail = onFail};
  }
  // Has no onFail, so a close that fails is not followed by a second close.
  static constexpr Row CloseBillBoard() { return {.gate = Gate::Always(), .run = &Flow::MP_Ft2_CloseBillBoard}; }

  // The cycle of the billboard families: the billboard is closed at the end
  // and on every failure. ft2Gate: what lets the Ft2 items run.
  static constexpr std::array<Row, 11> BillBoardCycle(const PdNamedTexts& t, Gate ft2Gate = Gate::Ft2Items()) {
    // One step serves every row but the last, so a failure at any point from the reset on leads to
    // the same close.
    constexpr Step close = &Flow::MP_Ft2_CloseBillBoard;
    // The order carries dependencies: reset, then power, then the billboard found and opened
    // before the checks that follow. The array size must match the rows listed: one too many does
    // not compile, and one too few leaves an empty row without a step at the end.
    return {Reset(close),         PowerOnDut(50, close),  PollBillBoard(close),    OpenBillBoard(close),
            ICInfo(close),        OperationCurrent(close), Ft1(t, close),          PdMessage(t, close),
            PdIdleCurrent(close), Ft2(t, ft2Gate, close), CloseBillBoard()};
  }

  // ---- the Ft2 items; each model runs the ones it has, in this order ----
  static constexpr Row TenGMux() {
    // The fixture code is 0xFFFF with one bit cleared, here bit 5: 0xFFFF - 0x20 = 0xFFDF. The Aux
    // and HighSpeed rows follow the same form with bits 6 and 7.
    return {.name = "Check 10G 3:2 Mux",
            .gate = Gate::Setting(&CUserIni::m_bFT2Check10GMUX),
            .run = &Flow::MP_Ft2_Check10GMux,
            .passText = "Check 10G 3:2 Mux PASS",
            .failText = "Check 10G 3:2 Mux Fail",
            .errType = Ft2ErrType::k10GMux,
            .counter = Counter::k10GMux,
            .fixtureCode = 0xFFDF};
  }
  static constexpr Row AuxMux() {
    return AuxLike("Check Aux Mux", "Check Aux Mux PASS", "Check Aux Mux Fail", &CUserIni::m_bFT2CheckAUXMUX,
                   &Flow::MP_Ft2_CheckAuxMux);
  }
  // A model's U2 mux, counted with the Aux mux: the fixture knows no U2 code of its own.
  static constexpr Row U2Mux(Step run) {
    // Going through AuxLike gives a U2 failure the error type, counter and fixture code of the Aux
    // mux, so the texts are what tells the two apart. The step is passed in because it belongs to
    // the model.
    return AuxLike("Check U2 Mux", "Check U2 Mux PASS", "Check U2 Mux Fail", &CUserIni::m_bFT2CheckU2MUX, run);
  }
  static constexpr Row HsMux() {
    // Bit 7 is the cleared one: 0xFFFF - 0x80 = 0xFF7F.
    return {.name = "Check HighSpeed Mux",
            .gate = Gate::Setting(&CUserIni::m_bFT2CheckHighSpeedMUX),
            .run = &Flow::MP_Ft2_CheckHSMux,
            .passText = "Check HighSpeed Mux PASS",
            .failText = "Check HighSpeed Mux Fail",
            .errType = Ft2ErrType::kHighSpeedMux,
            .counter = Counter::kHSMux,
            .fixtureCode = 0xFF7F};
  }
  // The one Ft2 item that accepts an onFail step, for a model that has something to undo after a
  // failed ID check. It sets no fixture code.
  static constexpr Row McmFlashId(Step onFail = nullptr) {
    return {.name = "Check MCM Flash ID",
            .gate = Gate::Setting(&CUserIni::m_bFT2CheckMCMFlashID),
            .run = &Flow::MP_Ft2_CheckMCMFlashID,
            .passText = "Check MCM Flash ID PASS",
            .failText = "Polling Check MCM Flash ID Fail",
            .errType = Ft2ErrType::kMCMFlashID,
            .counter = Counter::kMCMID,
            .onFail = onFail};
  }
  // Counted and typed, but with the fixture code left at its default, as for Hpd and McmFlashId.
  static constexpr Row CcLogic() {
    return {.name = "Check CC Logic",
            .gate = Gate::Setting(&CUserIni::m_bFT2CheckCCLogic),
            .run = &Flow::MP_Ft2_CheckCCLogic,
            .passText = "Check CC Logic PASS",
            .failText = "Check CC Logic Fail",
            .errType = Ft2ErrType::kCCLogic,
            .counter = Counter::kCCLogic};
  }
  static constexpr Row Hpd() {
    return {.name = "Check HPD",
            .gate = Gate::Setting(&CUserIni::m_bFT2CheckHPD),
            .run = &Flow::MP_Ft2_CheckHPD,
            .passText = "Check HPD PASS",
            .failText = "Check HPD Fail",
            .errType = Ft2ErrType::kHPD,
            .counter = Counter::kHPD};
  }

 private:
  // Holds what the Aux and U2 rows must have in common, so the two cannot drift apart. The cleared
  // bit is 6: 0xFFFF - 0x40 = 0xFFBF.
  static constexpr Row AuxLike(const char* name, const char* pass, const char* fail, int CUserIni::*setting,
                               Step run) {
    return {.name = name,
            .gate = Gate::Setting(setting),
            .run = run,
            .passText = pass,
            .failText = fail,
            .errType = Ft2ErrType::kAuxMux,
            .counter = Counter::kAuxMux,
            .fixtureCode = 0xFFBF};
  }
};

}  // namespace kiv::ft2
