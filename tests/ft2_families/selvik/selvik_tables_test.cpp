// The Selvik family's rows as the models run them: one item sequence with
// SelvikA's texts and the Ft2 items gated by the stop flag alone; each
// model's Ft2 items and slave-address candidates; the patterns the loop
// dispatches; the IC-information tables; the factory's rows and what a fresh
// flow starts from.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/user_ini.h"
#include "ft2_families/ft2_factory.h"
#include "ft2_families/quorin/quorin_models.h"
#include "ft2_families/quorin/quorin_tables.h"
#include "ft2_families/selvik/selvik_models.h"
#include "ft2_families/selvik/selvik_tables.h"
#include "support/flow_bench.h"

namespace {

using kiv::ft2::Gate;
using kiv::ft2::ItemRow;
using kiv::ft2::selvik::SelvikModel;
using Row = ItemRow<kiv::ft2::PdFlow>;
using Runs = std::vector<int (kiv::ft2::PdFlow::*)()>;

// Pointers to the table rows themselves, for the checks that hold for all three models alike.
const SelvikModel* const kModels[] = {&kiv::ft2::selvik::kSelvikA, &kiv::ft2::selvik::kSelvikB,
                                      &kiv::ft2::selvik::kSelvikC};

std::string Text(const char* text) { return text != nullptr ? text : "<none>"; }

// Reduces rows to their step pointers in order, so two lists compare by what runs and when,
// whatever their texts and gates are.
Runs RunsOf(std::span<const Row> rows) {
  Runs runs;
  for (const Row& row : rows) runs.push_back(row.run);
  return runs;
}

// The Quorin sequence, but for the names and the gate of the Ft2 items.
TEST(SelvikTables, EveryModelRunsQuorinsElevenItemsNamingSelvikAWithFt2ItemsGatedByTheStopFlagAlone) {
  const std::span<const Row> quorin = kiv::ft2::quorin::kQuorinA.items;
  for (const SelvikModel* model : kModels) {
    SCOPED_TRACE(model->icName);
    const std::span<const Row> items = model->items;
    // The loop indexes both sequences with the same i, so a difference in length has to end the
    // test first.
    ASSERT_EQ(items.size(), quorin.size());
    for (size_t i = 0; i < items.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(items[i].run, quorin[i].run);
      EXPECT_EQ(items[i].errType, quorin[i].errType);
      EXPECT_EQ(items[i].counter, quorin[i].counter);
      EXPECT_EQ(items[i].onFail, quorin[i].onFail);
      EXPECT_EQ(items[i].waitAfterMs, quorin[i].waitAfterMs);
      // Swaps the first "QuorinA" for "SelvikA", both seven letters long: "Check QuorinA Ft1"
      // becomes "Check SelvikA Ft1". A text without the name, or the word for a missing one, comes
      // back unchanged.
      auto renamed = [](const char* text) {
        std::string s = Text(text);
        const size_t at = s.find("QuorinA");
        return at == std::string::npos ? s : s.replace(at, 7, "SelvikA");
      };
      EXPECT_EQ(Text(items[i].name), renamed(quorin[i].name));
      EXPECT_EQ(Text(items[i].passText), renamed(quorin[i].passText));
      EXPECT_EQ(Text(items[i].failText), renamed(quorin[i].failText));
      // The one row whose gate differs from Quorin's. It lets the Ft2 items run with "Check FT1"
      // off, which the flow tests rely on.
      if (items[i].run == &kiv::ft2::PdFlow::MP_Ft2_Test) {
        EXPECT_EQ(items[i].gate, Gate::UnlessStopped());
      } else {
        EXPECT_EQ(items[i].gate, quorin[i].gate);
      }
    }
    // Literal texts for two rows, because the comparison above would also pass if the Quorin row
    // and the Selvik row were wrong in the same way.
    EXPECT_EQ(Text(items[6].name), "Check SelvikA Ft1");
    EXPECT_EQ(Text(items[9].failText), "Check SelvikA Ft2 Fail");
  }
}

TEST(SelvikTables, EachModelHasItsFt2ItemsInOrderAndSelvikCsFollowItsPackage) {
  const Runs all = RunsOf(kiv::ft2::quorin::kQuorinA.ft2Items);
  EXPECT_EQ(RunsOf(kiv::ft2::selvik::kSelvikA.ft2Items), all);
  // The full list without the Aux mux step.
  EXPECT_EQ(RunsOf(kiv::ft2::selvik::kSelvikB.ft2Items),
            (Runs{&kiv::ft2::PdFlow::MP_Ft2_Check10GMux, &kiv::ft2::PdFlow::MP_Ft2_CheckHSMux,
                  &kiv::ft2::PdFlow::MP_Ft2_CheckMCMFlashID, &kiv::ft2::PdFlow::MP_Ft2_CheckCCLogic,
                  &kiv::ft2::PdFlow::MP_Ft2_CheckHPD}));
  const Runs rest = {&kiv::ft2::PdFlow::MP_Ft2_CheckMCMFlashID, &kiv::ft2::PdFlow::MP_Ft2_CheckCCLogic,
                     &kiv::ft2::PdFlow::MP_Ft2_CheckHPD};
  // SelvikC picks its list by package: one mux step of the package's own, then the three common
  // steps. SelvikC's is the HighSpeed mux and SelvikH's the Aux mux; another package gets the
  // three common steps alone.
  const auto packages = kiv::ft2::selvik::SelvikCPackages();
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(std::string(packages[0].package), "SelvikC");
  Runs onC = {&kiv::ft2::PdFlow::MP_Ft2_CheckHSMux};
  onC.insert(onC.end(), rest.begin(), rest.end());
  EXPECT_EQ(RunsOf(packages[0].items), onC);
  EXPECT_EQ(std::string(packages[1].package), "SelvikH");
  Runs onH = {&kiv::ft2::PdFlow::MP_Ft2_CheckAuxMux};
  onH.insert(onH.end(), rest.begin(), rest.end());
  EXPECT_EQ(RunsOf(packages[1].items), onH);
  EXPECT_EQ(RunsOf(kiv::ft2::selvik::SelvikCOtherPackageItems()), rest);
}

TEST(SelvikTables, ThePatternLoopDispatchesOneToEightAndTheSelvikPatternsHaveTheirFramesAndLevels) {
  const auto checks = kiv::ft2::selvik::SelvikPatternChecks();
  ASSERT_EQ(checks.size(), 8u);
  // Row i holds pattern i + 1, so index 3 below is pattern 4. With eight rows, a mode bit above 8
  // finds nothing to run.
  for (size_t i = 0; i < checks.size(); ++i) EXPECT_EQ(checks[i].number, static_cast<int>(i) + 1);
  EXPECT_EQ(checks[3].check, &kiv::ft2::PdFlow::MP_Ft1_CheckPattern4);
  // SelvikPattern takes the pattern's number, counted from 1, while QuorinPatterns is indexed from
  // 0: number 11 below is index 10 there.
  EXPECT_EQ(kiv::ft2::selvik::SelvikPattern(3).steps.before[0].waitMs, 300u);
  EXPECT_EQ(kiv::ft2::selvik::SelvikPattern(7).supplyLevel, 0x05DC);
  EXPECT_EQ(kiv::ft2::selvik::SelvikPattern(8).supplyLevel, 0x044C);
  // The billboard families' rows for the others.
  EXPECT_EQ(kiv::ft2::selvik::SelvikPattern(11).steps.before.data(),
            kiv::ft2::quorin::QuorinPatterns()[10].steps.before.data());
  // The order of the rows is the order of the frames: 0A has to come before 09 when the relays are
  // set, and first again when they are restored.
  const auto relays = kiv::ft2::selvik::kSelvikPattern4Relays;
  ASSERT_EQ(relays.size(), 3u);
  EXPECT_EQ(relays[1].reg, 0x0A);
  EXPECT_EQ(relays[2].reg, 0x09);
  EXPECT_EQ(kiv::ft2::selvik::kSelvikPattern4Restore[0].reg, 0x0A);
}

TEST(SelvikTables, EveryFactoryRowBuildsItsModelWithItsSlaveAddressAndPatternRegister) {
  kiv::test::SettingsGuard settings;
  // 0xA6 is no candidate of the three models, so a flow that starts with it can only have taken it
  // from the setting. It is set before the flows are built because the address is read from them
  // straight after.
  settings.Set(&CUserIni::m_byFT2SlaveAddr, static_cast<BYTE>(0xA6));
  const struct {
    const char* icName;
    const SelvikModel* model;
    BYTE slave;
    std::vector<BYTE> candidates;
  } rows[] = {
      {.icName = "SelvikA", .model = &kiv::ft2::selvik::kSelvikA, .slave = 0xA6, .candidates = {0xAC, 0xAE, 0xB0, 0xB2}},
      // SelvikB starts at its first candidate, whatever "Slave Addr" says.
      {.icName = "selvikb", .model = &kiv::ft2::selvik::kSelvikB, .slave = 0xB4, .candidates = {0xB4, 0xB6, 0xB8, 0xBA}},
      {.icName = "SELVIKC", .model = &kiv::ft2::selvik::kSelvikC, .slave = 0xA6, .candidates = {0xBC, 0xBE, 0xC0, 0xC2}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.icName);
    const std::unique_ptr<CFt2Flow> flow = kiv::ft2::MakeFt2Flow(kiv::ft2::SelectFt2Model(false, r.icName, ""));
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(std::string(flow->ClassName()), r.model->className);
    // The cast gives null for a flow of another family, and the ASSERT then ends the test before
    // the pointer is used.
    const auto* selvik = dynamic_cast<const CFt2_Selvik*>(flow.get());
    ASSERT_NE(selvik, nullptr);
    // Compares addresses: the flow has to refer to the table's row itself, not to an equal copy.
    EXPECT_EQ(&selvik->SelvikModel(), r.model);
    EXPECT_EQ(selvik->m_bySlaveAddr, r.slave);
    EXPECT_EQ(selvik->m_wPatternNumAddr, 0xDF33);
    EXPECT_EQ(std::vector<BYTE>(r.model->candidates.begin(), r.model->candidates.end()), r.candidates);
    // The row's name is SelvikA for all three models, as in the item texts, although their class
    // names differ.
    EXPECT_EQ(std::string(r.model->name), "SelvikA");
  }
  // The loop proves no more than the common base class; these casts check the concrete one. The
  // flow is a temporary that ends with the statement, so its pointer is compared with null and not
  // kept.
  EXPECT_NE(dynamic_cast<CFt2_SelvikB*>(kiv::ft2::MakeFt2Flow(kiv::ft2::SelectFt2Model(false, "SelvikB", "")).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<CFt2_SelvikC*>(kiv::ft2::MakeFt2Flow(kiv::ft2::SelectFt2Model(false, "SelvikC", "")).get()),
            nullptr);
}

}  // namespace
