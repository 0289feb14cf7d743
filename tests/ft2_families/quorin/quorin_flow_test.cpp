// Whole cycles of the Quorin models on their benches, the fixture served by
// kiv-fixture on a pseudo-terminal, on the scaled clock: the frames the board
// received, what reached the chips, the main log byte for byte with the times masked, the data log
// and the pane, cycle after cycle with the chip swapped at each verdict; the
// entry's failures (the hub that does not open, a name that is not the
// model's), the handshakes and the billboard's wait and open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "ft2_families/quorin/quorin_flow_fixture.h"

namespace quorin_test {
namespace {

// A golden file of the family's: "quorin_f.log" for the model whose texts
// say QuorinF.
std::string Golden(const std::string& model, const std::string& kind, const std::string& actual) {
  return pd_golden::Golden("quorin", model, kind, actual);
}

std::string Lines(const std::vector<std::string>& lines) { return pd_golden::Joined(lines); }

// ---- the good cycle of each model, everything on ----

// Every pattern (mode FFFF), item and measurement on, "Slave Addr" the
// chip's: two cycles of each model, the chip swapped at each verdict. The
// frames the board received and the pane are the same in both; the main log
// (times masked) and the data log grow by one cycle each.
TEST_F(QuorinFlow, EachModelsGoodCycleIsGoldenCycleAfterCycle) {
  for (const pd_flow_test::Model& model : kModels) {
    const std::string name = TextName(model.name);
    SCOPED_TRACE(name);
    ASSERT_NO_FATAL_FAILURE(UseModel(model));
    std::string frames;
    std::string pane;
    std::string chip;
    for (int n = 1; n <= 2; ++n) {
      SCOPED_TRACE(n);
      Mark();
      m_pane.writes.clear();
      EXPECT_EQ(Cycle(), TRUE) << Log() << Show();
      const std::string got = Lines(FramesSinceMark());
      if (n == 1) frames = Golden(name, "frames", got);
      EXPECT_EQ(got, frames);
      const std::string wrote = ChipWrites();
      if (n == 1) chip = Golden(name, "chip", wrote);
      EXPECT_EQ(wrote, chip);
      std::string shown;
      for (const std::string& text : m_pane.Texts()) shown += "[" + pd_flow_test::WithoutTimes(text) + "]\n";
      if (n == 1) pane = Golden(name, "pane", shown);
      EXPECT_EQ(shown, pane);
      EXPECT_FALSE(m_pane.ShownFail());
    }
    EXPECT_EQ(Log(), Golden(name, "log", Log()));
    // Pattern 3 begins each cycle's record with the cycles before it and
    // the two VMON averages (1 V and 0.25 V at 1250 uV a code); pattern 10
    // ends it with the BMC thresholds.
    EXPECT_EQ(DataLog(),
              "#Number    Vmon1V    Vmon0.2V    VL_SNK    VH_SNK    VL_SRC    VH_SRC\r\n"
              "\r\n0, 0x320, 0xc8, 00, 00, 00, 00, "
              "\r\n1, 0x320, 0xc8, 00, 00, 00, 00, ");
    EXPECT_EQ(m_flow->m_nPassCnt, 2);
    EXPECT_EQ(Flow().m_iVmon1V, 0x320);
    EXPECT_EQ(Flow().m_iVmon025V, 0xC8);
  }
}

class QuorinEntry : public QuorinFlow {
 protected:
  void SetUp() override {
    QuorinFlow::SetUp();
    OnlyTheFlowsOwnSteps(m_settings);
  }
  void UseEntryModel(const pd_flow_test::Model& model) {
    ASSERT_NO_FATAL_FAILURE(UseModel(model));
    OnlyTheFlowsOwnSteps(m_settings);
  }
  // The frames of a cycle whose items all pass with no pattern, current or
  // PD message: ready, the items, the pass handshake, the power reset.
  static Frames OwnStepsCycle(const Frames& verdict = kPassHandshake) {
    Frames frames = {"Q 01"};
    Append(frames, kResetHandshakeIO);
    Append(frames, kPowerOnDut);
    Append(frames, verdict);
    Append(frames, kResetPwr);
    return frames;
  }
  static std::string OwnStepsLines(const std::string& name) {
    return L("Begin to Polling Bill Board device") + L("Polling Bill Board device PASS\r\n") +
           L("Open Bill Board device success") + L("Begin to Check " + name + " Ft1") +
           L("Check " + name + " Ft1 PASS\r\n");
  }
};

// ---- the flow's own steps: a cycle with no pattern, current or PD message ----

TEST_F(QuorinEntry, EachModelPassesCycleAfterCycleWithItsBannerItemsAndHandshakes) {
  for (const pd_flow_test::Model& model : kModels) {
    SCOPED_TRACE(model.name);
    ASSERT_NO_FATAL_FAILURE(UseEntryModel(model));
    const std::string name = TextName(model.name);
    std::string expected;
    for (int n = 1; n <= 2; ++n) {
      SCOPED_TRACE(n);
      Mark();
      m_pane.writes.clear();
      EXPECT_EQ(Cycle(), TRUE) << Log() << Show();
      EXPECT_EQ(FramesSinceMark(), OwnStepsCycle());
      expected += Start(n) + OwnStepsLines(name) + CycleEnd(true, n, n);
      EXPECT_EQ(Log(), expected);
      const std::vector<std::string> pane = m_pane.Texts();
      ASSERT_GE(pane.size(), 4u);
      EXPECT_EQ(std::vector<std::string>(pane.begin(), pane.begin() + 4),
                (std::vector<std::string>{"\nFT2 " + name + " Testing\n",
                                          "Reset Handshake IO and HSK[3:0] to Code 0000 \n",
                                          "Polling Bill Board device PASS\n", "Check " + name + " Ft1 PASS\n"}));
      EXPECT_FALSE(m_pane.ShownFail());
      // The board counted the verdict, which took the chip away.
      const std::string bench = Show();
      EXPECT_NE(bench.find(kiv::StrFormat("verdicts %d pass 0 fail, last pass", n)), std::string::npos) << bench;
      EXPECT_NE(bench.find("quorin, power off"), std::string::npos) << bench;
    }
    EXPECT_EQ(m_flow->m_nPassCnt, 2);
    EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::kNone);
    EXPECT_EQ(DataLog(), "#Number    Vmon1V    Vmon0.2V    VL_SNK    VH_SNK    VL_SRC    VH_SRC\r\n");
  }
}

TEST_F(QuorinEntry, WithCheckFt1OffNeitherTheFt1StepNorThePdMessageNorTheFt2ItemsRun) {
  m_settings.Set(&CUserIni::m_bFT2CheckFT1, 0);
  m_settings.Set(&CUserIni::m_bFT2PDmessageTest, 1);
  m_settings.Set(&CUserIni::m_iFT2CheckFT1PatternMode, 0x8000);
  Mark();
  EXPECT_EQ(Cycle(), TRUE) << Log();
  EXPECT_EQ(FramesSinceMark(), OwnStepsCycle());
  EXPECT_EQ(Log(), Start(1) + L("Begin to Polling Bill Board device") + L("Polling Bill Board device PASS\r\n") +
                       L("Open Bill Board device success") + CycleEnd(true, 1, 1));
}

TEST_F(QuorinEntry, APassWhoseHandshakeQueryGetsNoAnswerStaysAPassWithNoVerdictFrames) {
  m_beforeTest = {"fault add * fixture.answer never addr=1"};
  Mark();
  EXPECT_EQ(Cycle(), TRUE) << Log();
  EXPECT_EQ(m_flow->m_nPassCnt, 1);
  m_beforeTest.clear();
  Bench("fault clear");
  Frames frames = OwnStepsCycle({"Q 01"});
  EXPECT_EQ(FramesSinceMark(), frames);
  EXPECT_NE(Log().find(L("Fixture verdict not sent")), std::string::npos) << Log();
}

// ---- the entry's failures ----

TEST_F(QuorinEntry, AHubThatDoesNotOpenTwiceFailsWithTheZelHubCountAndNoCodeOrErrorType) {
  m_beforeTest = {"fault add hub QvHub_VdCmdEnable fail count=2"};
  Mark();
  const DWORD hub = kiv::test::HubOf("hub").devInst;
  EXPECT_EQ(Cycle(), FALSE);
  // The family's error code sends nothing.
  Frames frames = {"Q 01"};
  Append(frames, kFailHandshake);
  Append(frames, kResetPwr);
  EXPECT_EQ(FramesSinceMark(), frames);
  EXPECT_EQ(Log(), Start(1) + L(kiv::StrFormat("1(th) test fail: Open ZEL HUB Device(0x%x) Fail\r\n", hub)) +
                       CycleEnd(false, 1, 0, 1));
  EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, "Open ZEL Hub Device Fail\n"));
  EXPECT_EQ(m_flow->m_Counts[kiv::ft2::Counter::kZelHub], 1);
  EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::kNone);

  // One failed try alone is taken back by the retry.
  m_beforeTest = {"fault clear", "fault add hub QvHub_VdCmdEnable fail count=1"};
  EXPECT_EQ(Cycle(), TRUE) << Log();
}

TEST_F(QuorinEntry, ANameTheModelDoesNotAcceptFailsEveryCycleWithItsBoxAndNothingElse) {
  // The QuorinF flow's texts say QuorinF, but it accepts QuorinE alone.
  ASSERT_NO_FATAL_FAILURE(UseEntryModel(kModels[2]));
  m_settings.Set(&CUserIni::m_strFT2ICName, std::string("QuorinF"));
  for (int n = 1; n <= 2; ++n) {
    Mark();
    EXPECT_EQ(Cycle(), FALSE);
    Frames frames = {"Q 01"};
    Append(frames, kFailHandshake);
    Append(frames, kResetPwr);
    EXPECT_EQ(FramesSinceMark(), frames) << "no item ran";
  }
  EXPECT_EQ(m_prompt->MessageTexts(), (std::vector<std::string>{"FT2 ICName ERROR", "FT2 ICName ERROR"}));
  EXPECT_EQ(m_prompt->Records()[0].message.caption, "ERROR");
  EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::kNone);
  EXPECT_EQ(Log(), Start(1) + CycleEnd(false, 1, 0) + Start(2) + CycleEnd(false, 2, 0));

  // The name is compared without regard to case.
  m_settings.Set(&CUserIni::m_strFT2ICName, std::string("quorine"));
  EXPECT_EQ(Cycle(), TRUE) << Log();
  EXPECT_TRUE(m_pane.Shown("\nFT2 QuorinF Testing\n")) << "its banner names QuorinF";
}

TEST_F(QuorinEntry, AFailedCycleUnderStopAfterFailSendsNoVerdict) {
  m_settings.Set(&CUserIni::m_bFt2FailStop, 1);
  m_settings.Set(&CUserIni::m_strFT2ICName, std::string("QuorinC"));
  Mark();
  EXPECT_EQ(Cycle(), FALSE);
  EXPECT_EQ(FramesSinceMark(), Frames{"Q 01"});
}

// ---- the billboard's wait and open ----

TEST_F(QuorinEntry, AVendorCommandThatFailsClosesTheBillboardAndTheOpenTriesAgain) {
  m_beforeTest = {"fault add bb QvDummy_VdCmdEnable fail count=2"};
  EXPECT_EQ(Cycle(), TRUE) << Log();
  const std::string tries = L("Open Bill Board device success") + L("Open Bill Board Fail: Enable Bill Board VdCmd Fail");
  EXPECT_EQ(Log(), Start(1) + L("Begin to Polling Bill Board device") + L("Polling Bill Board device PASS\r\n") +
                       tries + tries + L("Open Bill Board device success") + L("Begin to Check QuorinA Ft1") +
                       L("Check QuorinA Ft1 PASS\r\n") + CycleEnd(true, 1, 1));
}

// The hub link of the flow, which asks for a stop as the billboard opens and
// counts the vendor commands enabled through it.
class StopAtBillboardOpen : public kiv::ft2::HubLink {
 public:
  explicit StopAtBillboardOpen(CKivThread& coordinator) : m_coordinator(coordinator) {}
  int QK_Dummy_Open(int* index) override {
    m_coordinator.m_bStop = 1;
    return HubLink::QK_Dummy_Open(index);
  }
  int QK_Dummy_VdCmdEnable(WORD on) override {
    if (on != 0) ++enables;
    return HubLink::QK_Dummy_VdCmdEnable(on);
  }
  int enables = 0;

 private:
  CKivThread& m_coordinator;
};

TEST_F(QuorinEntry, AStopWhileTheBillboardOpensSendsNoVendorCommandAndCancelsTheCycle) {
  m_settings.Set(&CUserIni::m_bFT2OperationCurrentTest, 1);
  StopAtBillboardOpen hub(m_coordinator);
  Flow().UseLinks(nullptr, &hub, nullptr);
  Mark();
  EXPECT_EQ(Cycle(), FALSE);
  Flow().UseLinks(nullptr, nullptr, nullptr);
  m_coordinator.m_bStop = 0;
  EXPECT_EQ(hub.enables, 0);
  // No success line; the current test runs through the stop, the gated
  // items do not, and the billboard is closed at the end.
  EXPECT_EQ(Log(), Start(1) + L("Begin to Polling Bill Board device") + L("Polling Bill Board device PASS\r\n") +
                       L("Begin to Check Operation Current") + L("Check Operation Current PASS\r\n") +
                       CancelledEnd(1, 0, 0));
  EXPECT_EQ(m_flow->m_nCancelCnt, 1);
  EXPECT_EQ(m_flow->m_nFailCnt, 0);
  EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::kNone);
}

// Another site's chip with its billboard on the same machine: the library
// opens "a" billboard, so the flow cannot tell that it is its own and does
// not use it.
TEST_F(QuorinEntry, ABillboardThatIsNotUnderTheHubUnderTestFailsTheOpenNamingBoth) {
  ASSERT_NO_FATAL_FAILURE(UseModel(kModels[0], "\n[[chip]]\nname = \"hub2\"\nparent = \"pc\"\nport = 2\n"
                                               "firmware = { version = 0x0120 }\n\n"
                                               "[[billboard]]\nname = \"bb2\"\nparent = \"hub2\"\nport = 1\n"));
  OnlyTheFlowsOwnSteps(m_settings);
  Mark();
  EXPECT_EQ(Cycle(), FALSE);
  const std::string line =
      kiv::StrFormat("Open Bill Board Fail: Bill Board device on hub(0x%x) port(1) is not under hub(0x%x) under test",
                     kiv::test::DevInstOf("hub2"), kiv::test::DevInstOf("hub"));
  EXPECT_EQ(Log(), Start(1) + L("Begin to Polling Bill Board device") + L("Polling Bill Board device PASS\r\n") +
                       L(line) + L("1(th) test fail: Open Bill Board device Fail\r\n") + CycleEnd(false, 1, 0));
  EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, "Open Bill Board device Fail\n"));
  Frames frames = {"Q 01"};
  Append(frames, kResetHandshakeIO);
  Append(frames, kPowerOnDut);
  Append(frames, kFailHandshake);
  Append(frames, kResetPwr);
  EXPECT_EQ(FramesSinceMark(), frames);
  EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::kNone) << "the open has no error type";
}

// The QuorinF flow's 10G item runs its own check, two patterns (commands
// 0x81, 0x82); the family's six send 0x81 three times. A chip whose second
// 0x81 result carries a fail bit therefore fails QuorinA's cycle alone.
TEST_F(QuorinFlow, QuorinFsTenGItemRunsItsOwnTwoPatternCheck) {
  const std::string fault = "fault add hub mux.10g value value=1 addr=0x81 skip=1";
  ASSERT_NO_FATAL_FAILURE(UseModel(kModels[0]));
  m_beforeTest = {fault};
  EXPECT_EQ(Cycle(), FALSE);
  EXPECT_NE(Log().find(L("Check 10G 3:2 Mux Fail\r\n")), std::string::npos) << Log();
  EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::k10GMux);

  ASSERT_NO_FATAL_FAILURE(UseModel(kModels[2]));
  m_beforeTest = {fault};
  EXPECT_EQ(Cycle(), TRUE) << Log();
  EXPECT_NE(Log().find(L("Check 10G 3:2 Mux PASS\r\n")), std::string::npos) << Log();
}

}  // namespace
}  // namespace quorin_test
