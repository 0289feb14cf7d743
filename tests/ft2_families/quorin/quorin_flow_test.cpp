// Whole cycles of the Quorin models on their benches, the fixture served by
// kiv-fixture on a pseudo-terminal, on the scaled clock: the frames the board
// received, what reached the chips, the main log byte for byte with the times
// masked, the data log and the pane, cycle after cycle with the chip swapped
// at each verdict; the handshakes and the billboard's wait and open. The
// flow's own steps and the entry's failures are tested with Tarvo's in
// ../pd/pd_entry_test.cpp.
#include <gtest/gtest.h>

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
};

// ---- the handshakes ----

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
