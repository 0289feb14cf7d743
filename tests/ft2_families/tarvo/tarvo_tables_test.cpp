// The Tarvo family's rows as the models run them: the items of a cycle with
// their gates, error types, counters and texts per model; each model's Ft2
// items in order with their codes; the factory's rows and the class each
// builds.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config/user_ini.h"
#include "ft2/ft2_err_type.h"
#include "ft2_families/ft2_factory.h"
#include "ft2_families/tarvo/tarvo_models.h"

namespace {

using kiv::ft2::Counter;
using kiv::ft2::Gate;
using kiv::ft2::ItemRow;
using kiv::ft2::tarvo::TarvoModel;
using TarvoRow = ItemRow<CFt2_Tarvo>;

// Pointers to the models themselves, not copies, because the factory test compares addresses.
const TarvoModel* const kTarvoModels[] = {&kiv::ft2::tarvo::kTarvoA, &kiv::ft2::tarvo::kTarvoB,
                                           &kiv::ft2::tarvo::kTarvoC};

// Building a std::string from a null pointer is undefined, so a missing text gets a marker. The
// marker also keeps a missing text distinct from an empty one.
std::string TextOrNone(const char* text) { return text != nullptr ? text : "<none>"; }
// A text with the model's name in place of "%s".
std::string Named(const std::string& pattern, const std::string& model) {
  // Replaces the first "%s" only: "Check %s Ft1" with TarvoA becomes "Check TarvoA Ft1". A text
  // without the mark comes back unchanged, so texts that do not name the model can go through it
  // too.
  const size_t at = pattern.find("%s");
  return at == std::string::npos ? pattern : pattern.substr(0, at) + model + pattern.substr(at + 2);
}

// What one row of the cycle must hold. A null name or pass text means that the row must have none,
// while the fail text is required in every row.
struct ExpectedItem {
  int (CFt2_Tarvo::*run)();
  Gate gate;
  const char* name;  // "%s": the model's name
  const char* pass;
  const char* fail;
  int errType;
  std::optional<Counter> counter;
  DWORD waitAfterMs;
};

// The order is part of the expectation, since rows are compared by index. Power-on comes before
// the tests that need a powered chip and is the only row with a wait, 500 ms. Texts are compared
// exactly, including the space at the end of "Power On DUT Fail ".
const ExpectedItem kCycleItems[] = {
    {&CFt2_Tarvo::Ft2_ResetHandshakeIO, Gate::Always(), nullptr, nullptr,
     "Reset Handshake IO and HSK[3:0] to Code 0000 fail", 0, std::nullopt, 0},
    {&CFt2_Tarvo::Ft2_PowerStressTest, Gate::SettingIgnoringStop(&CUserIni::m_iFT2PowerTestCnt), nullptr,
     "Power Stress Test PASS", "Power Stress Test fail", 0, std::nullopt, 0},
    {&CFt2_Tarvo::Ft2_PowerOn, Gate::Always(), nullptr, nullptr, "Power On DUT Fail ", 0, std::nullopt, 500},
    {&CFt2_Tarvo::MP_Ft1_OperationCurrentTest, Gate::SettingIgnoringStop(&CUserIni::m_bFT2OperationCurrentTest),
     "Check Operation Current", "Check Operation Current PASS", "Check Operation Current Fail", 3, std::nullopt, 0},
    {&CFt2_Tarvo::MP_Ft1_Test, Gate::Setting(&CUserIni::m_bFT2CheckFT1), "Check %s Ft1", "Check %s Ft1 PASS",
     "Check %s Ft1 Fail", 0, Counter::kFt1, 0},
    {&CFt2_Tarvo::MP_Ft1_PDMessageTest, Gate::Settings(&CUserIni::m_bFT2PDmessageTest, &CUserIni::m_bFT2CheckFT1),
     "Check %s PD Message Test", "Check %s PD Message Test PASS", "Check %s PD Message Test Fail", 20, std::nullopt,
     0},
    {&CFt2_Tarvo::MP_Ft1_PDIdleCurrentTest, Gate::SettingIgnoringStop(&CUserIni::m_bFT2PDIdleCurrentTest),
     "Check PD Idle Current", "Check PD Idle Current PASS", "Check PD Idle Current Fail", 21, std::nullopt, 0},
    {&CFt2_Tarvo::MP_Ft2_Test, Gate::Ft2Items(), "Check %s Ft2", "Check %s Ft2 PASS", "Check %s Ft2 Fail", 0,
     std::nullopt, 0},
};

TEST(TarvoTables, EveryModelRunsTheEightItemsWithItsNameInTheirTexts) {
  for (const TarvoModel* model : kTarvoModels) {
    SCOPED_TRACE(model->name);
    // Stops the test on a wrong count, because the loop below indexes the model's items by the
    // length of the expected table.
    ASSERT_EQ(model->items.size(), std::size(kCycleItems));
    for (size_t i = 0; i < std::size(kCycleItems); ++i) {
      // Numbers the rows from 1 in a failure message.
      SCOPED_TRACE(i + 1);
      const TarvoRow& row = model->items[i];
      const ExpectedItem& want = kCycleItems[i];
      EXPECT_TRUE(row.run == want.run);
      EXPECT_TRUE(row.gate == want.gate);
      // The null check comes first because Named takes a std::string and cannot be given a null
      // name.
      EXPECT_EQ(TextOrNone(row.name), want.name != nullptr ? Named(want.name, model->name) : "<none>");
      EXPECT_EQ(TextOrNone(row.passText), want.pass != nullptr ? Named(want.pass, model->name) : "<none>");
      EXPECT_EQ(TextOrNone(row.failText), Named(want.fail, model->name));
      EXPECT_EQ(row.errType, want.errType);
      EXPECT_EQ(row.counter, want.counter);
      EXPECT_FALSE(row.fixtureCode.has_value()) << "only the Ft2 items send codes";
      EXPECT_EQ(row.waitAfterMs, want.waitAfterMs);
      EXPECT_EQ(row.lines, kiv::ft2::ItemLines::kTimed);
    }
  }
}

// What one Ft2 row must hold. The setting is kept as a member pointer and turned into a gate when
// compared. An empty counter or code demands that the row has none, so an unexpected value fails
// as well.
struct ExpectedFt2Item {
  int (CFt2_Tarvo::*run)();
  int CUserIni::*setting;
  const char* name;
  int errType;
  std::optional<Counter> counter;
  std::optional<WORD> code;
};

const ExpectedFt2Item kStartBit{&CFt2_Tarvo::MP_Ft2_PollingStartBit, &CUserIni::m_bFT2PollingStart,
                                "Polling Ombrel GPIO0 start bit", 0, std::nullopt, std::nullopt};
// The three mux items each send a code with a single bit clear: 0xFFDF clears bit 5, 0xFFBF bit 6
// and 0xFF7F bit 7. The start bit, CC logic and HPD items send none.
const ExpectedFt2Item kTenG{&CFt2_Tarvo::MP_Ft2_Check10GMux, &CUserIni::m_bFT2Check10GMUX, "Check 10G 3:2 Mux",
                            Ft2ErrType::k10GMux, Counter::k10GMux, 0xFFDF};
const ExpectedFt2Item kAux{&CFt2_Tarvo::MP_Ft2_CheckAuxMux, &CUserIni::m_bFT2CheckAUXMUX, "Check Aux Mux",
                           Ft2ErrType::kAuxMux, Counter::kAuxMux, 0xFFBF};
const ExpectedFt2Item kHs{&CFt2_Tarvo::MP_Ft2_CheckHSMux, &CUserIni::m_bFT2CheckHighSpeedMUX, "Check HighSpeed Mux",
                          Ft2ErrType::kHighSpeedMux, Counter::kHSMux, 0xFF7F};
const ExpectedFt2Item kCc{&CFt2_Tarvo::MP_Ft2_CheckCCLogic, &CUserIni::m_bFT2CheckCCLogic, "Check CC Logic",
                          Ft2ErrType::kCCLogic, Counter::kCCLogic, std::nullopt};
const ExpectedFt2Item kHpd{&CFt2_Tarvo::MP_Ft2_CheckHPD, &CUserIni::m_bFT2CheckHPD, "Check HPD", Ft2ErrType::kHPD,
                           Counter::kHPD, std::nullopt};

TEST(TarvoTables, EachModelHasItsFt2ItemsInOrderWithTheirTypesCountersAndCodes) {
  // The flags and the table size go with the item list: TarvoB has no aux item and no aux table,
  // and TarvoC has none of the three mux items and no mux tables at all. An item without its
  // table, or a table without its item, would show here.
  const struct {
    const TarvoModel* model;
    std::vector<ExpectedFt2Item> items;
    bool aux;
    bool hs;
    size_t tenG;
  } models[] = {
      {&kiv::ft2::tarvo::kTarvoA, {kStartBit, kTenG, kAux, kHs, kCc, kHpd}, true, true, 4},
      {&kiv::ft2::tarvo::kTarvoB, {kStartBit, kTenG, kHs, kCc, kHpd}, false, true, 2},
      {&kiv::ft2::tarvo::kTarvoC, {kStartBit, kCc, kHpd}, false, false, 0},
  };
  for (const auto& m : models) {
    SCOPED_TRACE(m.model->name);
    // Guards the indexing below, as the lists differ in length: six, five and three items.
    ASSERT_EQ(m.model->ft2Items.size(), m.items.size());
    for (size_t i = 0; i < m.items.size(); ++i) {
      const TarvoRow& row = m.model->ft2Items[i];
      const ExpectedFt2Item& want = m.items[i];
      SCOPED_TRACE(want.name);
      EXPECT_TRUE(row.run == want.run);
      EXPECT_TRUE(row.gate == Gate::Setting(want.setting));
      EXPECT_EQ(TextOrNone(row.name), want.name);
      // The pass and fail texts are built from the name, so "Check HPD" must give "Check HPD PASS"
      // and "Check HPD Fail".
      EXPECT_EQ(TextOrNone(row.passText), std::string(want.name) + " PASS");
      EXPECT_EQ(TextOrNone(row.failText), std::string(want.name) + " Fail");
      EXPECT_EQ(row.errType, want.errType);
      EXPECT_EQ(row.counter, want.counter);
      EXPECT_EQ(row.fixtureCode, want.code);
    }
    EXPECT_EQ(m.model->auxMux != nullptr, m.aux);
    EXPECT_EQ(m.model->hsMux != nullptr, m.hs);
    EXPECT_EQ(m.model->tenG.size(), m.tenG);
  }
  // TarvoB's checks are its own, not the family's.
  EXPECT_NE(kiv::ft2::tarvo::kTarvoB.hsMux, kiv::ft2::tarvo::kTarvoA.hsMux);
  // Compares where the rows are stored. A shorter view over the start of TarvoA's four rows would
  // have the right size of 2 but the same address, and would fail here.
  EXPECT_NE(kiv::ft2::tarvo::kTarvoB.tenG.data(), kiv::ft2::tarvo::kTarvoA.tenG.data());
}

TEST(TarvoTables, EveryFactoryRowBuildsTheModelItNames) {
  for (const TarvoModel* model : kTarvoModels) {
    // Adding 5 skips "Tarvo" and leaves the model's letter, so the second spelling is "tArVoA" for
    // TarvoA. The package passed is TarvoC throughout, so a selection by package would pick the
    // wrong row for the other two.
    SCOPED_TRACE(model->name);
    // "IC Name" selects ignoring letter case; "IC Package" does not matter.
    for (const std::string& icName : {std::string(model->name), std::string("tArVo") + (model->name + 5)}) {
      const kiv::ft2::Ft2Model& row = kiv::ft2::SelectFt2Model(false, icName, "TarvoC");
      EXPECT_EQ(std::string(row.className), model->className);
      const std::unique_ptr<CFt2Flow> flow = kiv::ft2::MakeFt2Flow(row);
      // Stops before the flow is used through a null pointer.
      ASSERT_NE(flow, nullptr);
      EXPECT_EQ(std::string(flow->ClassName()), model->className);
      const auto* tarvo = dynamic_cast<const CFt2_Tarvo*>(flow.get());
      ASSERT_NE(tarvo, nullptr);
      // The flow must refer to the model's own row, not to an equal copy of it.
      EXPECT_EQ(&tarvo->Model(), model);
      EXPECT_EQ(tarvo->m_bySlaveAddr, 0xD4);
      // Both averages start at 0 in a new flow, before any pattern has measured.
      EXPECT_EQ(tarvo->m_iVmon1V, 0);
      EXPECT_EQ(tarvo->m_iVmon025V, 0);
    }
  }
  // The checks above see only the family class and the row, so the concrete class is tested here.
  // The temporary flow lives until the end of the whole expression, so the cast pointer is still
  // valid when it is compared.
  EXPECT_NE(dynamic_cast<CFt2_TarvoA*>(kiv::ft2::MakeFt2Flow(kiv::ft2::SelectFt2Model(false, "TarvoA", "")).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<CFt2_TarvoB*>(kiv::ft2::MakeFt2Flow(kiv::ft2::SelectFt2Model(false, "TarvoB", "")).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<CFt2_TarvoC*>(kiv::ft2::MakeFt2Flow(kiv::ft2::SelectFt2Model(false, "TarvoC", "")).get()),
            nullptr);
}

}  // namespace
