// The Quorin family's rows as the models run them: the eleven items of a
// cycle with their gates, error types, counters and texts per model; each
// model's Ft2 items in order with their codes; the factory's rows and the
// class each builds, with the members a fresh flow starts from.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/user_ini.h"
#include "ft2/ft2_err_type.h"
#include "ft2_families/ft2_factory.h"
#include "ft2_families/quorin/quorin_models.h"
#include "support/flow_bench.h"

namespace {

using kiv::ft2::Counter;
using kiv::ft2::Gate;
using kiv::ft2::ItemRow;
using kiv::ft2::quorin::QuorinModel;
using Row = ItemRow<kiv::ft2::PdFlow>;

// Lists the model tables whose cycle items are checked against one shared expectation. The cycle
// test walks this array and puts each model's name into the expected texts, while the Ft2 test
// keeps a separate list because the models differ there. The factory test then ties the same table
// objects to the flows built from IC names, comparing addresses, so a flow has to refer to the
// very table checked here.
const QuorinModel* const kModels[] = {&kiv::ft2::quorin::kQuorinA, &kiv::ft2::quorin::kQuorinC,
                                      &kiv::ft2::quorin::kQuorinF};

std::string Text(const char* text) { return text != nullptr ? text : "<none>"; }
// A text with the model's name in place of "%s".
std::string Named(const std::string& pattern, const std::string& model) {
  // Replaces the first "%s" only and returns a text without one unchanged. For "Check %s Ft1" and
  // QuorinA the mark is at 6, so "Check " + "QuorinA" + " Ft1" is joined, with at + 2 skipping the
  // mark itself.
  const size_t at = pattern.find("%s");
  return at == std::string::npos ? pattern : pattern.substr(0, at) + model + pattern.substr(at + 2);
}

// What one row of a cycle must hold. A null name or pass text means that the row has none, whereas
// a fail text is required in each entry because the test uses it without a null check. An empty
// counter means that the row counts nothing, which is different from naming a counter whose value
// is 0.
struct ExpectedItem {
  int (CFt2_Quorin::*run)();
  Gate gate;
  const char* name;  // "%s": the model's name
  const char* pass;
  const char* fail;
  int errType;
  std::optional<Counter> counter;
  DWORD waitAfterMs;
};

// Ten rows in the order in which they must run: the DUT is powered before its billboard is polled,
// and the billboard is opened before the items that test the chip. The closing row is left out
// because it has no texts and is checked by itself, so the models hold one row more than this
// table.
const ExpectedItem kCycleItems[] = {
    {&CFt2_Quorin::Ft2_ResetHandshakeIO, Gate::Always(), nullptr, nullptr,
     "Reset Handshake IO and HSK[3:0] to Code 0000 fail", 0, std::nullopt, 0},
    {&CFt2_Quorin::Ft2_PowerOnDut, Gate::Always(), nullptr, nullptr, "Power On DUT Fail ", 0, std::nullopt, 50},
    {&CFt2_Quorin::MP_Ft2_PollingBillBoard, Gate::Always(), "Polling Bill Board device",
     "Polling Bill Board device PASS", "Polling Bill Board device Fail", Ft2ErrType::kBillBoard, std::nullopt, 0},
    {&CFt2_Quorin::MP_Ft2_Open_BillBoard, Gate::Always(), nullptr, nullptr, "Open Bill Board device Fail", 0,
     std::nullopt, 0},
    {&CFt2_Quorin::MP_Ft2_CheckICInfo, Gate::Setting(&CUserIni::m_bFT2CheckICInfo), "Check IC Info",
     "Check IC Info PASS", "Check IC Info Fail", Ft2ErrType::kICInfo, Counter::kICInfo, 0},
    {&CFt2_Quorin::MP_Ft1_OperationCurrentTest, Gate::SettingIgnoringStop(&CUserIni::m_bFT2OperationCurrentTest),
     "Check Operation Current", "Check Operation Current PASS", "Check Operation Current Fail",
     Ft2ErrType::kOperationCurrent, std::nullopt, 0},
    {&CFt2_Quorin::MP_Ft1_Test, Gate::Setting(&CUserIni::m_bFT2CheckFT1), "Check %s Ft1", "Check %s Ft1 PASS",
     "Check %s Ft1 Fail", 0, Counter::kFt1, 0},
    {&CFt2_Quorin::MP_Ft1_PDMessageTest, Gate::Settings(&CUserIni::m_bFT2PDmessageTest, &CUserIni::m_bFT2CheckFT1),
     "Check %s PD Message Test", "Check %s PD Message Test PASS", "Check %s PD Message Test Fail",
     Ft2ErrType::kPDMessage, std::nullopt, 0},
    {&CFt2_Quorin::MP_Ft1_PDIdleCurrentTest, Gate::SettingIgnoringStop(&CUserIni::m_bFT2PDIdleCurrentTest),
     "Check PD Idle Current", "Check PD Idle Current PASS", "Check PD Idle Current Fail", Ft2ErrType::kPDIdleCurrent,
     std::nullopt, 0},
    {&CFt2_Quorin::MP_Ft2_Test, Gate::Ft2Items(), "Check %s Ft2", "Check %s Ft2 PASS", "Check %s Ft2 Fail", 0,
     std::nullopt, 0},
};

TEST(QuorinTables, EveryModelRunsTheElevenItemsWithItsNameInTheirTextsAndClosesTheBillboard) {
  for (const QuorinModel* model : kModels) {
    SCOPED_TRACE(model->name);
    // Has to be an assertion that ends the test, since the loop below indexes model->items by the
    // size of the expected table.
    ASSERT_EQ(model->items.size(), std::size(kCycleItems) + 1);
    for (size_t i = 0; i < std::size(kCycleItems); ++i) {
      // Counting from 1 makes a failure's trace agree with the item numbers used in the comments,
      // where the closing item is 11.
      SCOPED_TRACE(i + 1);
      const Row& row = model->items[i];
      const ExpectedItem& want = kCycleItems[i];
      EXPECT_TRUE(row.run == want.run);
      EXPECT_TRUE(row.gate == want.gate);
      EXPECT_EQ(Text(row.name), want.name != nullptr ? Named(want.name, model->name) : "<none>");
      EXPECT_EQ(Text(row.passText), want.pass != nullptr ? Named(want.pass, model->name) : "<none>");
      EXPECT_EQ(Text(row.failText), Named(want.fail, model->name));
      EXPECT_EQ(row.errType, want.errType);
      EXPECT_EQ(row.counter, want.counter);
      EXPECT_FALSE(row.fixtureCode.has_value()) << "only the Ft2 items send codes";
      EXPECT_EQ(row.waitAfterMs, want.waitAfterMs);
      EXPECT_EQ(row.lines, kiv::ft2::ItemLines::kTimed);
      // The failure exit closes the billboard before its line.
      EXPECT_TRUE(row.onFail == &CFt2_Quorin::MP_Ft2_CloseBillBoard);
    }
    // Item 11 closes it whatever came before, silently.
    const Row& last = model->items.back();
    EXPECT_TRUE(last.run == &CFt2_Quorin::MP_Ft2_CloseBillBoard);
    EXPECT_TRUE(last.gate == Gate::Always());
    EXPECT_EQ(last.name, nullptr);
    EXPECT_EQ(last.passText, nullptr);
  }
}

// What one Ft2 row must hold. There is no pass text here, as the test derives it from the name by
// adding " PASS". The fail text is spelled out because it does not always follow from the name.
struct ExpectedFt2Item {
  int (CFt2_Quorin::*run)();
  int CUserIni::*setting;
  const char* name;
  const char* fail;
  int errType;
  Counter counter;
  // Empty for an item that sends no code to the fixture, so a row that gains one by mistake fails
  // the comparison.
  std::optional<WORD> code;
};

// The mux codes each have a single bit at 0: 0xFFDF clears bit 5, 0xFFBF of the Aux item clears
// bit 6 and 0xFF7F of the HighSpeed item clears bit 7. Swapping two of them would therefore show
// up.
const ExpectedFt2Item kTenG{&CFt2_Quorin::MP_Ft2_Check10GMux, &CUserIni::m_bFT2Check10GMUX, "Check 10G 3:2 Mux",
                            "Check 10G 3:2 Mux Fail", Ft2ErrType::k10GMux, Counter::k10GMux, 0xFFDF};
const ExpectedFt2Item kAux{&CFt2_Quorin::MP_Ft2_CheckAuxMux, &CUserIni::m_bFT2CheckAUXMUX, "Check Aux Mux",
                           "Check Aux Mux Fail", Ft2ErrType::kAuxMux, Counter::kAuxMux, 0xFFBF};
const ExpectedFt2Item kHs{&CFt2_Quorin::MP_Ft2_CheckHSMux, &CUserIni::m_bFT2CheckHighSpeedMUX, "Check HighSpeed Mux",
                          "Check HighSpeed Mux Fail", Ft2ErrType::kHighSpeedMux, Counter::kHSMux, 0xFF7F};
// The fail text begins with "Polling", which the name does not have, so it cannot be built from
// the name.
const ExpectedFt2Item kMcm{&CFt2_Quorin::MP_Ft2_CheckMCMFlashID, &CUserIni::m_bFT2CheckMCMFlashID,
                           "Check MCM Flash ID", "Polling Check MCM Flash ID Fail", Ft2ErrType::kMCMFlashID,
                           Counter::kMCMID, std::nullopt};
const ExpectedFt2Item kCc{&CFt2_Quorin::MP_Ft2_CheckCCLogic, &CUserIni::m_bFT2CheckCCLogic, "Check CC Logic",
                          "Check CC Logic Fail", Ft2ErrType::kCCLogic, Counter::kCCLogic, std::nullopt};
const ExpectedFt2Item kHpd{&CFt2_Quorin::MP_Ft2_CheckHPD, &CUserIni::m_bFT2CheckHPD, "Check HPD", "Check HPD Fail",
                           Ft2ErrType::kHPD, Counter::kHPD, std::nullopt};

TEST(QuorinTables, EachModelHasItsFt2ItemsInOrderWithTheirTypesCountersAndCodes) {
  // The order inside each list is part of the check, as rows are compared by position. QuorinF has
  // QuorinA's items without the Aux mux, and QuorinC has only the HighSpeed mux and the flash ID.
  const struct {
    const QuorinModel* model;
    std::vector<ExpectedFt2Item> items;
  } models[] = {
      {&kiv::ft2::quorin::kQuorinA, {kTenG, kAux, kHs, kMcm, kCc, kHpd}},
      {&kiv::ft2::quorin::kQuorinF, {kTenG, kHs, kMcm, kCc, kHpd}},
      {&kiv::ft2::quorin::kQuorinC, {kHs, kMcm}},
  };
  for (const auto& m : models) {
    SCOPED_TRACE(m.model->name);
    ASSERT_EQ(m.model->ft2Items.size(), m.items.size());
    for (size_t i = 0; i < m.items.size(); ++i) {
      const Row& row = m.model->ft2Items[i];
      const ExpectedFt2Item& want = m.items[i];
      SCOPED_TRACE(want.name);
      EXPECT_TRUE(row.run == want.run);
      EXPECT_TRUE(row.gate == Gate::Setting(want.setting));
      EXPECT_EQ(Text(row.name), want.name);
      EXPECT_EQ(Text(row.passText), std::string(want.name) + " PASS");
      EXPECT_EQ(Text(row.failText), want.fail);
      EXPECT_EQ(row.errType, want.errType);
      EXPECT_EQ(row.counter, want.counter);
      EXPECT_EQ(row.fixtureCode, want.code);
      EXPECT_EQ(row.onFail, nullptr) << "the cycle's item 10 closes the billboard";
    }
  }
}

TEST(QuorinTables, EveryFactoryRowBuildsTheModelItNamesWithTheSlaveAddressOfItsSettings) {
  kiv::test::SettingsGuard settings;
  // Set before any flow is made, because the flow's address is expected to come from the setting
  // at construction.
  settings.Set(&CUserIni::m_byFT2SlaveAddr, static_cast<BYTE>(0xA6));
  const struct {
    const char* icName;
    const QuorinModel* model;
  } rows[] = {
      {.icName = "QuorinA", .model = &kiv::ft2::quorin::kQuorinA},
      {.icName = "quorinc", .model = &kiv::ft2::quorin::kQuorinC},
      // No class carries QuorinE's name: the QuorinF flow serves it.
      {.icName = "QUORINE", .model = &kiv::ft2::quorin::kQuorinF},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.icName);
    // The last argument is "QuorinC" for each row, yet the expected model follows icName, so a
    // lookup that preferred that argument would fail for the first and third rows.
    const kiv::ft2::Ft2Model& row = kiv::ft2::SelectFt2Model(false, r.icName, "QuorinC");
    EXPECT_EQ(std::string(row.className), r.model->className);
    const std::unique_ptr<CFt2Flow> flow = kiv::ft2::MakeFt2Flow(row);
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(std::string(flow->ClassName()), r.model->className);
    const auto* quorin = dynamic_cast<const CFt2_Quorin*>(flow.get());
    ASSERT_NE(quorin, nullptr);
    // Compares addresses and not contents: the flow must refer to the shared table itself, and an
    // equal copy would fail.
    EXPECT_EQ(&quorin->Model(), r.model);
    EXPECT_EQ(quorin->m_bySlaveAddr, 0xA6);
    EXPECT_EQ(quorin->m_wPatternNumAddr, 0xDF32);
    EXPECT_EQ(quorin->m_wCCDetValue, (std::array<WORD, 4>{}));
    EXPECT_EQ(quorin->m_iVmon1V, 0);
    EXPECT_EQ(quorin->m_iVmon025V, 0);
  }
  // The cast to the base class above would accept any Quorin flow, so these three check the
  // concrete class. The temporary flow lives until the end of the full expression, which is long
  // enough for the null comparison; the pointer is not kept.
  EXPECT_NE(dynamic_cast<CFt2_QuorinA*>(kiv::ft2::MakeFt2Flow(kiv::ft2::SelectFt2Model(false, "QuorinA", "")).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<CFt2_QuorinC*>(kiv::ft2::MakeFt2Flow(kiv::ft2::SelectFt2Model(false, "QuorinC", "")).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<CFt2_QuorinF*>(kiv::ft2::MakeFt2Flow(kiv::ft2::SelectFt2Model(false, "QuorinE", "")).get()),
            nullptr);
  // The two names serve different ends: icName is the one looked up in the factory, and name is
  // the one put into the item texts. An IC set up as QuorinE therefore reports "Check QuorinF
  // Ft1".
  EXPECT_EQ(std::string(kiv::ft2::quorin::kQuorinF.icName), "QuorinE");
  EXPECT_EQ(std::string(kiv::ft2::quorin::kQuorinF.name), "QuorinF");
}

}  // namespace
