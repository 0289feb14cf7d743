// What the PD families' cycles share, tested once over a row per family (on
// the families' flow fixture: the fixture served on a pseudo-terminal, the
// scaled clock): a cycle of the flow's own steps alone, cycle after cycle
// for every model, and with the Ft1 step off; and the entry's failures, a hub
// that does not open twice, an "IC Name" the model does not take, a failed
// cycle under stop-after-fail and a billboard that is not under the hub under
// test. A row gives the family's flow fixture, its models, and the frames,
// lines and pane texts in which the family differs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ft2_families/pd_family_names.h"
#include "ft2_families/quorin/quorin_flow_fixture.h"
#include "ft2_families/tarvo/tarvo_flow_fixture.h"
#include "platform/str_format.h"

namespace pd_entry_test {
namespace {

using pd_flow_test::Append;
using pd_flow_test::CycleEnd;
using pd_flow_test::Frames;
using pd_flow_test::L;
using pd_flow_test::Model;
using pd_flow_test::Start;

// A name the model does not take, and the model's own in another case.
struct RefusedName {
  Model model;
  const char* refused;
  const char* taken;
  const char* banner;  // of the taken name's cycle
};

// Tarvo: the stress test runs before the DUT's power-on (its rounds follow
// "Power Test Cnt") and finds the billboard; the hub's failure sends its code.
struct TarvoRow : tarvo_test::TarvoFlow {
  static constexpr const char* kFamily = "Tarvo";
  static std::vector<Model> Models() { return {std::begin(tarvo_test::kModels), std::end(tarvo_test::kModels)}; }
  static std::string TextName(const std::string& icName) { return icName; }
  void OwnStepsOnly() { tarvo_test::OnlyTheFlowsOwnSteps(m_settings); }
  static Frames OwnStepsCycle(int stressRounds, const Frames& verdict) {
    return tarvo_test::OwnStepsCycle(stressRounds, verdict);
  }
  static std::string OwnStepsLines(const std::string& name, bool ft1, int stressRounds) {
    return tarvo_test::OwnStepsLines(name, ft1, stressRounds);
  }
  static std::vector<std::string> OwnStepsPane(const std::string& name) {
    return {"\nFT2 " + name + " Testing\n", "Reset Handshake IO and HSK[3:0] to Code 0000 \n",
            "Power Stress Test PASS\n", "Check " + name + " Ft1 PASS\n"};
  }
  static const char* BoardName() { return "tarvo"; }
  static Frames PassHandshake() { return tarvo_test::kPassHandshake; }
  static Frames FailHandshake() { return tarvo_test::kFailHandshake; }
  static Frames ResetPwr() { return tarvo_test::kResetPwr; }
  // The family's error code of a hub that does not open.
  static Frames HubCode() { return {"W 05 F7", "W 05 FF"}; }
  static RefusedName Refused() { return {tarvo_test::kModels[0], "TarvoB", "tarvoa", "\nFT2 TarvoA Testing\n"}; }
  static const char* AnotherModel() { return "TarvoC"; }
  // The stress test's first round does not find its billboard.
  static std::string ForeignBillboardLog(const std::string& notUnder) {
    return Start(1) + L("Find Bill Board Fail: " + notUnder) +
           L("Ft2_PowerStressTest Test Fail: Cannot find Bill Board Device") +
           L("1(th) test fail: Power Stress Test fail\r\n") + CycleEnd(false, 1, 0);
  }
  static const char* ForeignBillboardFail() { return "Power Stress Test fail\n"; }
  static Frames ForeignBillboardFrames() {
    Frames frames = {"Q 01"};
    Append(frames, tarvo_test::kResetHandshakeIO);
    Append(frames, {"W 05 FA", "W 01 01"});
    Append(frames, tarvo_test::kFailHandshake);
    Append(frames, tarvo_test::kResetPwr);
    return frames;
  }
};

// Quorin: no stress test ("Power Test Cnt" is not its setting); the DUT's
// power-on is followed by the billboard's wait and open; the hub's failure
// has no code.
struct QuorinRow : quorin_test::QuorinFlow {
  static constexpr const char* kFamily = "Quorin";
  static std::vector<Model> Models() { return {std::begin(quorin_test::kModels), std::end(quorin_test::kModels)}; }
  static std::string TextName(const std::string& icName) { return quorin_test::TextName(icName); }
  void OwnStepsOnly() { quorin_test::OnlyTheFlowsOwnSteps(m_settings); }
  static Frames OwnStepsCycle(int /*stressRounds*/, const Frames& verdict) {
    return quorin_test::OwnStepsCycle(verdict);
  }
  static std::string OwnStepsLines(const std::string& name, bool ft1, int /*stressRounds*/) {
    return quorin_test::OwnStepsLines(name, ft1);
  }
  static std::vector<std::string> OwnStepsPane(const std::string& name) {
    return {"\nFT2 " + name + " Testing\n", "Reset Handshake IO and HSK[3:0] to Code 0000 \n",
            "Polling Bill Board device PASS\n", "Check " + name + " Ft1 PASS\n"};
  }
  static const char* BoardName() { return "quorin"; }
  static Frames PassHandshake() { return quorin_test::kPassHandshake; }
  static Frames FailHandshake() { return quorin_test::kFailHandshake; }
  static Frames ResetPwr() { return quorin_test::kResetPwr; }
  static Frames HubCode() { return {}; }
  // The QuorinF flow's texts say QuorinF, but it takes QuorinE alone.
  static RefusedName Refused() { return {quorin_test::kModels[2], "QuorinF", "quorine", "\nFT2 QuorinF Testing\n"}; }
  static const char* AnotherModel() { return "QuorinC"; }
  // The billboard's open, after its wait, names both hubs.
  static std::string ForeignBillboardLog(const std::string& notUnder) {
    return Start(1) + L("Begin to Polling Bill Board device") + L("Polling Bill Board device PASS\r\n") +
           L("Open Bill Board Fail: " + notUnder) + L("1(th) test fail: Open Bill Board device Fail\r\n") +
           CycleEnd(false, 1, 0);
  }
  static const char* ForeignBillboardFail() { return "Open Bill Board device Fail\n"; }
  static Frames ForeignBillboardFrames() {
    Frames frames = {"Q 01"};
    Append(frames, quorin_test::kResetHandshakeIO);
    Append(frames, quorin_test::kPowerOnDut);
    Append(frames, quorin_test::kFailHandshake);
    Append(frames, quorin_test::kResetPwr);
    return frames;
  }
};

template <class Row>
class PdEntry : public Row {
 protected:
  void SetUp() override {
    Row::SetUp();
    this->OwnStepsOnly();
  }
  void UseEntryModel(const Model& model, const std::string& more = "") {
    ASSERT_NO_FATAL_FAILURE(this->UseModel(model, more));
    this->OwnStepsOnly();
  }
};

using Families = ::testing::Types<TarvoRow, QuorinRow>;
TYPED_TEST_SUITE(PdEntry, Families, pd_family::Names);

// ---- the flow's own steps: a cycle with no pattern, current or PD message
// ----

TYPED_TEST(PdEntry, EachModelPassesCycleAfterCycleWithItsBannerItemsAndHandshakes) {
  constexpr int kStressRounds = 2;
  for (const Model& model : TypeParam::Models()) {
    SCOPED_TRACE(model.name);
    ASSERT_NO_FATAL_FAILURE(this->UseEntryModel(model));
    this->m_settings.Set(&CUserIni::m_iFT2PowerTestCnt, kStressRounds);
    const std::string name = TypeParam::TextName(model.name);
    std::string expected;
    for (int n = 1; n <= 2; ++n) {
      SCOPED_TRACE(n);
      this->Mark();
      this->m_pane.writes.clear();
      EXPECT_EQ(this->Cycle(), TRUE) << this->Log() << this->Show();
      EXPECT_EQ(this->FramesSinceMark(), TypeParam::OwnStepsCycle(kStressRounds, TypeParam::PassHandshake()));
      expected += Start(n) + TypeParam::OwnStepsLines(name, true, kStressRounds) + CycleEnd(true, n, n);
      EXPECT_EQ(this->Log(), expected);
      const std::vector<std::string> pane = this->m_pane.Texts();
      ASSERT_GE(pane.size(), 4u);
      EXPECT_EQ(std::vector<std::string>(pane.begin(), pane.begin() + 4), TypeParam::OwnStepsPane(name));
      EXPECT_FALSE(this->m_pane.ShownFail());
      // The board counted the verdict, which took the chip away.
      const std::string bench = this->Show();
      EXPECT_NE(bench.find(kiv::StrFormat("verdicts %d pass 0 fail, last pass", n)), std::string::npos) << bench;
      EXPECT_NE(bench.find(std::string(TypeParam::BoardName()) + ", power off"), std::string::npos) << bench;
    }
    EXPECT_EQ(this->m_flow->m_nPassCnt, 2);
    EXPECT_EQ(this->m_flow->m_nErrType, Ft2ErrType::kNone);
    // The data log has its header and no record: no pattern ran.
    EXPECT_EQ(this->DataLog(), "#Number    Vmon1V    Vmon0.2V    VL_SNK    VH_SNK    VL_SRC    VH_SRC\r\n");
  }
}

TYPED_TEST(PdEntry, WithCheckFt1OffNeitherTheFt1StepNorThePdMessageNorTheFt2ItemsRun) {
  this->m_settings.Set(&CUserIni::m_bFT2CheckFT1, 0);
  this->m_settings.Set(&CUserIni::m_bFT2PDmessageTest, 1);
  this->m_settings.Set(&CUserIni::m_iFT2CheckFT1PatternMode, 0x8000);
  this->m_settings.Set(&CUserIni::m_iFT2PowerTestCnt, 0);
  this->Mark();
  EXPECT_EQ(this->Cycle(), TRUE) << this->Log();
  EXPECT_EQ(this->FramesSinceMark(), TypeParam::OwnStepsCycle(0, TypeParam::PassHandshake()));
  EXPECT_EQ(this->Log(), Start(1) + TypeParam::OwnStepsLines("", false, 0) + CycleEnd(true, 1, 1));
}

// ---- the entry's failures ----

// The open fails before any item, and only items set an error type, so a hub
// that never opens never reaches the same-error stop: it is counted as the
// hub's failure instead.
TYPED_TEST(PdEntry, AHubThatDoesNotOpenTwiceFailsWithTheZelHubCountAndNoErrorType) {
  this->m_beforeTest = {"fault add hub QvHub_VdCmdEnable fail count=2"};
  this->Mark();
  const DWORD hub = kiv::test::HubOf("hub").devInst;
  EXPECT_EQ(this->Cycle(), FALSE);
  Frames frames = {"Q 01"};
  Append(frames, TypeParam::HubCode());
  Append(frames, TypeParam::FailHandshake());
  Append(frames, TypeParam::ResetPwr());
  EXPECT_EQ(this->FramesSinceMark(), frames);
  EXPECT_EQ(this->Log(), Start(1) + L(kiv::StrFormat("1(th) test fail: Open ZEL HUB Device(0x%x) Fail\r\n", hub)) +
                             CycleEnd(false, 1, 0, 1));
  EXPECT_TRUE(this->m_pane.Shown(kiv::LineKind::kFail, "Open ZEL Hub Device Fail\n"));
  EXPECT_EQ(this->m_flow->m_Counts[kiv::ft2::Counter::kZelHub], 1);
  EXPECT_EQ(this->m_flow->m_nErrType, Ft2ErrType::kNone);

  // One failed try alone is taken back by the retry.
  this->m_beforeTest = {"fault clear", "fault add hub QvHub_VdCmdEnable fail count=1"};
  EXPECT_EQ(this->Cycle(), TRUE) << this->Log();
}

TYPED_TEST(PdEntry, ANameTheModelDoesNotTakeFailsEveryCycleWithItsBoxAndNothingElse) {
  const RefusedName refused = TypeParam::Refused();
  ASSERT_NO_FATAL_FAILURE(this->UseEntryModel(refused.model));
  this->m_settings.Set(&CUserIni::m_strFT2ICName, std::string(refused.refused));
  for (int n = 1; n <= 2; ++n) {
    this->Mark();
    EXPECT_EQ(this->Cycle(), FALSE);
    Frames frames = {"Q 01"};
    Append(frames, TypeParam::FailHandshake());
    Append(frames, TypeParam::ResetPwr());
    EXPECT_EQ(this->FramesSinceMark(), frames) << "no item ran";
  }
  EXPECT_EQ(this->m_prompt->MessageTexts(), (std::vector<std::string>{"FT2 ICName ERROR", "FT2 ICName ERROR"}));
  EXPECT_EQ(this->m_prompt->Records()[0].message.caption, "ERROR");
  EXPECT_EQ(this->m_flow->m_nErrType, Ft2ErrType::kNone);
  EXPECT_EQ(this->Log(), Start(1) + CycleEnd(false, 1, 0) + Start(2) + CycleEnd(false, 2, 0));

  // The name is compared without regard to case.
  this->m_settings.Set(&CUserIni::m_strFT2ICName, std::string(refused.taken));
  EXPECT_EQ(this->Cycle(), TRUE) << this->Log();
  EXPECT_TRUE(this->m_pane.Shown(refused.banner)) << "its banner names the model its texts say";
}

TYPED_TEST(PdEntry, AFailedCycleUnderStopAfterFailSendsNoVerdict) {
  this->m_settings.Set(&CUserIni::m_bFt2FailStop, 1);
  this->m_settings.Set(&CUserIni::m_strFT2ICName, std::string(TypeParam::AnotherModel()));
  this->Mark();
  EXPECT_EQ(this->Cycle(), FALSE);
  EXPECT_EQ(this->FramesSinceMark(), Frames{"Q 01"});
}

// Another site's chip with its billboard on the same machine: the library
// opens "a" billboard, so the flow cannot tell that it is its own and does
// not use it.
TYPED_TEST(PdEntry, ABillboardThatIsNotUnderTheHubUnderTestFailsTheCycleNamingBoth) {
  const Model first = TypeParam::Models()[0];
  ASSERT_NO_FATAL_FAILURE(this->UseEntryModel(first,
                                              "\n[[chip]]\nname = \"hub2\"\nparent = \"pc\"\nport = 2\n"
                                              "firmware = { version = 0x0120 }\n\n"
                                              "[[billboard]]\nname = \"bb2\"\nparent = \"hub2\"\nport = 1\n"));
  this->Mark();
  EXPECT_EQ(this->Cycle(), FALSE);
  const std::string notUnder =
      kiv::StrFormat("Bill Board device on hub(0x%x) port(1) is not under hub(0x%x) under test",
                     kiv::test::DevInstOf("hub2"), kiv::test::DevInstOf("hub"));
  EXPECT_EQ(this->Log(), TypeParam::ForeignBillboardLog(notUnder));
  EXPECT_TRUE(this->m_pane.Shown(kiv::LineKind::kFail, TypeParam::ForeignBillboardFail()));
  EXPECT_EQ(this->FramesSinceMark(), TypeParam::ForeignBillboardFrames());
  EXPECT_EQ(this->m_flow->m_nErrType, Ft2ErrType::kNone) << "neither the open nor the stress test has an error type";

  // Without it the same chip passes.
  ASSERT_NO_FATAL_FAILURE(this->UseEntryModel(first));
  EXPECT_EQ(this->Cycle(), TRUE) << this->Log();
}

}  // namespace
}  // namespace pd_entry_test
