// The slot thread's cycles on the scaled clock: the programming cycle's
// states and poll pause, the FT cycle of the plain flow against an
// in-process fixture line, the hub-absent failure up to the same-error stop,
// and the stop end.
#include "app/zel_slot_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "access/comport.h"
#include "platform/messages.h"
#include "config/user_ini.h"
#include "ft2/ft2_err_type.h"
#include "ft2/mpflowft2.h"
#include "platform/clock.h"
#include "platform/location_lock.h"
#include "programming/devflow.h"
#include "support/fake_fixture_line.h"
#include "support/flow_bench.h"
#include "support/recording_operator_prompt.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "views/operator_prompt.h"
#include "views/result_statistics.h"
#include "views/slot_pane.h"

namespace {

using kiv::test::WaitUntil;

constexpr int kSlotCom = 3;

// A flow whose every round passes; after each it runs the test's hook, on
// the slot thread.
class PassingFlow : public CFt2Flow {
 public:
  BOOL DEV_MPTest() override {
    UpdatePassCnt();
    if (afterRound) afterRound();
    return 1;
  }
  std::function<void()> afterRound;
};

// The plain flow, counting the fail verdicts it was told to send. Probing,
// it passes its test instead, after it looked whether anybody else could
// take its slot's hub location meanwhile.
class CountingFlow : public CFt2Flow {
 public:
  BOOL DEV_MPTest() override {
    if (!probe) return CFt2Flow::DEV_MPTest();
    kiv::LocationLock other;
    std::string error;
    const bool taken = other.Hold(where, false, &error) == kiv::LocationLock::Result::kHeld;
    ++tests;
    if (taken) ++takenDuringTest;
    UpdatePassCnt();
    return TRUE;
  }
  int Ft2_SetFail() override {
    ++failVerdicts;
    return CFt2Flow::Ft2_SetFail();
  }
  kiv::HubLocation where;
  bool probe = false;
  std::atomic<int> tests{0};
  std::atomic<int> takenDuringTest{0};
  std::atomic<int> failVerdicts{0};
};

class SlotThread : public ::testing::Test {
 protected:
  void SetUp() override {
    kiv::clock::UseReal(0.1);
    m_coordinator.m_bStop = 0;
    g_pKivThread = &m_coordinator;
    m_previousPrompt = kiv::SetOperatorPrompt(m_prompt);
    m_lines.Add(kSlotCom);
    m_lines.SetRegister(kSlotCom, 0x01, 0x10);  // ready
    m_port = std::make_unique<CComPort>(m_lines.Line());
    ASSERT_TRUE(m_port->Open(kSlotCom, "9600,n,8,1"));
    g_pComPort = m_port.get();
  }
  void TearDown() override {
    m_slot.reset();
    g_pComPort = nullptr;
    g_pKivThread = nullptr;
    kiv::SetOperatorPrompt(m_previousPrompt);
    kiv::clock::UseReal(m_scale);
  }

  void MakeSlot(int slot, CFt2Flow* flow = nullptr) {
    if (flow == nullptr) flow = &m_flow;
    CZelSlotThread::Links links;
    links.postCoordinator = [this](std::uint32_t msg) {
      {
        std::lock_guard<std::mutex> g(m_lock);
        m_posted.push_back(msg);
      }
      if (msg == WM_KIV_STOP_POLL && m_onStopPoll) m_onStopPoll();
    };
    links.results = &m_results;
    m_slot = std::make_unique<CZelSlotThread>(slot, links);
    m_slot->m_pView = &m_pane;
    m_slot->m_pFt2Flow = flow;
    flow->_pZelThread = m_slot.get();
    flow->_pRightView = &m_pane;
    m_devFlow._pZelThread = m_slot.get();
    m_devFlow._pRightView = &m_pane;
    m_pane.SetTee([this](const kiv::PaneWrite& w) {
      std::lock_guard<std::mutex> g(m_lock);
      m_written += w.text;
    });
    // Every picture the pane shows after the one it had, in order (a change
    // of text alone adds none).
    m_pane.SetChangeHook([this, last = m_pane.GetPic()]() mutable {
      const kiv::PanePicture now = m_pane.GetPic();
      std::lock_guard<std::mutex> g(m_lock);
      if (now != last) m_pictures.push_back(now);
      last = now;
    });
  }
  std::vector<kiv::PanePicture> Pictures() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_pictures;
  }
  // Every text the pane was given, including what a clear wiped since.
  std::string Written() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_written;
  }
  // The slot holds a hub record, as the allocation gives it, and a
  // programming flow with no step selected: its test ends at once, and as
  // it ran no step, without a pass.
  void GiveHub() {
    m_slot->m_pDevFlow = &m_devFlow;
    std::lock_guard<std::recursive_mutex> lock(kiv::AllocRightViewLock());
    m_slot->m_HubDev.devInst = 0x105;
    m_slot->m_HubDev.pntDevInst = 0x100;
    m_slot->m_HubDev.portIndex = 1;
  }
  void Mark(bool on) {
    std::lock_guard<std::recursive_mutex> lock(kiv::AllocRightViewLock());
    if (on) {
      m_pane.SetHubInserted();
    } else {
      m_pane.ClearHubInserted();
    }
  }
  std::vector<std::uint32_t> Posted() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_posted;
  }
  bool PaneHas(const std::string& text) { return m_pane.Text().find(text) != std::string::npos; }

  double m_scale = kiv::clock::Scale();
  kiv::test::SettingsGuard m_settings;
  kiv::test::TempDir m_dir;
  kiv::test::ScopedCwd m_cwd{m_dir.path()};
  kiv::test::TempDir m_comDir;
  kiv::test::FakeFixtureLines m_lines{m_comDir};
  std::unique_ptr<CComPort> m_port;
  CKivThread m_coordinator;
  std::shared_ptr<kiv::RecordingOperatorPrompt> m_prompt = std::make_shared<kiv::RecordingOperatorPrompt>();
  std::shared_ptr<kiv::OperatorPrompt> m_previousPrompt;
  kiv::ResultStatistics m_results;
  CRightView m_pane{0};
  CountingFlow m_flow;
  CDevFlow m_devFlow;
  std::mutex m_lock;
  std::vector<std::uint32_t> m_posted;
  std::string m_written;
  std::vector<kiv::PanePicture> m_pictures;
  PassingFlow m_passing;
  std::function<void()> m_onStopPoll;  // on the slot thread, as the test begins
  std::unique_ptr<CZelSlotThread> m_slot;
};

TEST_F(SlotThread, TheProgrammingCycleTestsAMarkedHubWithThePollPausedThenWaitsForItsRemoval) {
  m_settings.Set(&CUserIni::m_bFT2, 0);
  m_settings.Set(&CUserIni::m_bFT3, 0);
  m_settings.Set(&CUserIni::m_iDelayTestTime, 0);
  MakeSlot(0);
  GiveHub();
  ASSERT_TRUE(m_slot->Start());
  ASSERT_TRUE(WaitUntil([&] { return PaneHas("Wait Insert Zel Hub ..\n"); }));
  EXPECT_TRUE(Posted().empty());
  Mark(true);
  ASSERT_TRUE(WaitUntil([&] { return PaneHas("Please Remove ZEL Hub Device ..\n"); }));
  EXPECT_EQ(Posted(), (std::vector<std::uint32_t>{WM_KIV_STOP_POLL, WM_KIV_START_POLL}));
  EXPECT_TRUE(PaneHas("Begin Normal Mode Testing\n"));
  EXPECT_TRUE(PaneHas("No test item is enabled\n")) << m_pane.Text();
  EXPECT_EQ(m_pane.GetPic(), kiv::PanePicture::kFail);
  EXPECT_EQ(CZelSlotThread::TestsRunning(), 0);
  Mark(false);
  ASSERT_TRUE(WaitUntil([&] { return m_pane.Text() == "Wait Insert Zel Hub ..\n"; }));
  EXPECT_EQ(Posted().size(), 2u);  // one test for one hub
}

// The pass under way when the test begins sees the hub leave the list (a
// scan cut short, or the hub pulled) and releases the slot: the slot tests
// no blank record. On one, every such slot would lock the same empty
// location, and a flow with no step selected would pass a hub nobody has.
TEST_F(SlotThread, ASlotReleasedAsItsTestBeginsTestsNothingAndWaitsForItsNextHub) {
  m_settings.Set(&CUserIni::m_bFT2, 0);
  m_settings.Set(&CUserIni::m_bFT3, 0);
  m_settings.Set(&CUserIni::m_iDelayTestTime, 0);
  MakeSlot(0);
  GiveHub();
  m_onStopPoll = [this] {
    std::lock_guard<std::recursive_mutex> lock(kiv::AllocRightViewLock());
    m_pane.ClearHubInserted();
    m_slot->m_HubDev.Reset();
  };
  ASSERT_TRUE(m_slot->Start());
  Mark(true);
  ASSERT_TRUE(WaitUntil([&] { return Posted().size() >= 2; }));
  // The wait state writes its line, then its picture.
  ASSERT_TRUE(WaitUntil([&] {
    return m_pane.Text() == "Wait Insert Zel Hub ..\n" && m_pane.GetPic() == kiv::PanePicture::kWait;
  })) << m_pane.Text();
  EXPECT_EQ(Posted(), (std::vector<std::uint32_t>{WM_KIV_STOP_POLL, WM_KIV_START_POLL}));
  EXPECT_EQ(CZelSlotThread::TestsRunning(), 0);
  EXPECT_EQ(Written().find("No test item is enabled"), std::string::npos) << Written();

  // The next pass gives the hub back: it is tested then.
  m_onStopPoll = nullptr;
  GiveHub();
  Mark(true);
  ASSERT_TRUE(WaitUntil([&] { return PaneHas("Please Remove ZEL Hub Device ..\n"); }));
  EXPECT_TRUE(PaneHas("No test item is enabled\n")) << Written();
}

TEST_F(SlotThread, AStopEndsTheWaitingCycleAndTheThreadEndsAtItsQuit) {
  m_settings.Set(&CUserIni::m_bFT2, 0);
  m_settings.Set(&CUserIni::m_bFT3, 0);
  MakeSlot(0);
  ASSERT_TRUE(m_slot->Start());
  ASSERT_TRUE(WaitUntil([&] { return PaneHas("Wait Insert Zel Hub ..\n"); }));
  m_coordinator.m_bStop = 1;
  ASSERT_TRUE(WaitUntil([&] { return m_pane.Text() == "Mp Stoped,Click Restart to Begin\n"; }));
  Mark(true);  // a stopped slot takes no hub
  m_slot->Quit();
  EXPECT_TRUE(m_slot->WaitForFinish(kiv::MsgThread::kInfinite));
  EXPECT_EQ(m_pane.Text(), "Mp Stoped,Click Restart to Begin\n");
  EXPECT_TRUE(Posted().empty());
}

TEST_F(SlotThread, AnFtSlotRunsThePlainFlowsRoundsWithTheirResults) {
  m_settings.Set(&CUserIni::m_bFT2, 1);
  m_settings.Set(&CUserIni::m_iFT2TestNumber, 1);
  m_settings.Set(&CUserIni::m_iFT2SameErrorRepeatCountInSuccession, 5);
  m_settings.Set(&CUserIni::m_bFt2FailStop, 0);
  m_settings.Set(&CUserIni::m_strFT2ICName, std::string("QuorinD"));
  Mark(true);
  MakeSlot(0);
  ASSERT_TRUE(m_slot->Start());
  ASSERT_TRUE(WaitUntil([&] { return m_results.Counters().failTotal >= 2; }));
  m_coordinator.m_bStop = 1;
  ASSERT_TRUE(WaitUntil([&] { return PaneHas("Mp Stoped,Click Restart to Begin\n"); }));
  m_slot->Quit();
  ASSERT_TRUE(m_slot->WaitForFinish(kiv::MsgThread::kInfinite));

  const kiv::ResultCounters totals = m_results.Counters();
  EXPECT_EQ(totals.failTotal, static_cast<DWORD>(m_flow.m_nFailCnt));
  EXPECT_EQ(totals.passTotal, 0u);
  EXPECT_GE(m_prompt->MessageTexts().size(), 2u);
  EXPECT_EQ(m_prompt->MessageTexts()[0], "IC Name(QuorinD) in config.ini not support for FT2");
  // The link check and power-off once, then per round the ready query and the
  // power reset after the test.
  const std::vector<BYTE> sent = m_lines.Received(kSlotCom);
  ASSERT_GE(sent.size(), 7u);
  EXPECT_EQ(std::vector<BYTE>(sent.begin(), sent.begin() + 7), (std::vector<BYTE>{0, 0, 0, 0xA0, 0x00, 0, 0xAA}));
  const std::vector<std::uint32_t> posted = Posted();
  ASSERT_GE(posted.size(), 4u);
  EXPECT_EQ(posted[0], WM_KIV_STOP_POLL);
  EXPECT_EQ(posted[1], WM_KIV_START_POLL);
}

TEST_F(SlotThread, ARoundWithoutAHubFailsWithType28UntilTheSameErrorStop) {
  m_settings.Set(&CUserIni::m_bFT2, 1);
  m_settings.Set(&CUserIni::m_iFT2TestNumber, 1);
  m_settings.Set(&CUserIni::m_iFT2SameErrorRepeatCountInSuccession, 2);
  m_settings.Set(&CUserIni::m_iFT2LogLevel, 1);
  MakeSlot(0);
  ASSERT_TRUE(m_slot->Start());
  const std::string stop = "\nFT2 Test Same Error (28) repeated than 2 times in succession, STOP TEST!!!";
  ASSERT_TRUE(WaitUntil([&] { return PaneHas(stop); }));
  m_slot->Quit();
  ASSERT_TRUE(m_slot->WaitForFinish(kiv::MsgThread::kInfinite));
  EXPECT_EQ(m_flow.m_Counts[kiv::ft2::Counter::kZelHub], 3);
  EXPECT_EQ(m_flow.m_nErrType, Ft2ErrType::kHubMissing);
  EXPECT_EQ(m_results.Counters().failTotal, 3u);
  // The slot idles with its logs closed.
  EXPECT_FALSE(m_flow.m_LogFile.IsOpen());
  EXPECT_FALSE(m_flow.m_AdcabLogFile.IsOpen());
  const std::string log = m_dir.Read(m_flow.m_strLogFile);
  EXPECT_NE(log.find("3(th) test fail: Can not check ZEL HUB\n\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(stop + "\n\r\n"), std::string::npos) << log;
  EXPECT_TRUE(Posted().empty());  // no test ran, so the poll was never paused
}

TEST_F(SlotThread, AQuitDuringTheHubWaitCancelsTheRoundWithTheFailVerdictAndNoErrorOfTheChip) {
  // A restart stops the polls, then waits for the slot: the hub the round
  // waits for can no longer be found, and the chip was never tested.
  m_settings.Set(&CUserIni::m_bFT2, 1);
  m_settings.Set(&CUserIni::m_iFT2TestNumber, 1);
  m_settings.Set(&CUserIni::m_iFT2LogLevel, 1);
  MakeSlot(0);
  ASSERT_TRUE(m_slot->Start());
  ASSERT_TRUE(WaitUntil([&] { return PaneHas("Wait Hub present ... "); }));
  m_slot->Quit();
  ASSERT_TRUE(m_slot->WaitForFinish(kiv::MsgThread::kInfinite));

  EXPECT_EQ(m_results.Counters().failTotal, 0u);
  EXPECT_EQ(m_results.Counters().cancelledTotal, 1u);
  EXPECT_EQ(m_results.Counters().slots[0].cancelled, 1u);
  EXPECT_EQ(m_flow.m_nFailCnt, 0);
  EXPECT_EQ(m_flow.m_nCancelCnt, 1);
  EXPECT_EQ(m_flow.m_nTestCnt, 1);
  EXPECT_EQ(m_flow.failVerdicts.load(), 1) << "an untested chip must not pass";
  EXPECT_EQ(m_flow.m_Counts[kiv::ft2::Counter::kZelHub], 0);
  EXPECT_EQ(m_flow.m_nErrType, Ft2ErrType::kNone);
  EXPECT_FALSE(m_flow.m_LogFile.IsOpen());
  EXPECT_EQ(Written().find("Can not check Zel Hub"), std::string::npos) << Written();
  const std::string log = m_dir.Read(m_flow.m_strLogFile);
  EXPECT_NE(log.find("1(th) test has been cancelled\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("=======1(th) test cancelled, total pass 0, fail 0, cancelled 1, pass rate  0.00======="),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("test fail"), std::string::npos) << log;
}

// One actor per hub: the round's test holds the slot's hub location to its
// verdict, and a location another actor holds is not tested.
TEST_F(SlotThread, AnFtRoundHoldsItsHubsLocationToItsVerdictAndTestsNoHubAnotherActorHolds) {
  m_settings.Set(&CUserIni::m_bFT2, 1);
  m_settings.Set(&CUserIni::m_iFT2TestNumber, 1);
  m_settings.Set(&CUserIni::m_iFT2LogLevel, 1);
  m_settings.Set(&CUserIni::m_bFt2FailStop, 0);
  const kiv::HubLocation where{0x100, 1};
  m_flow.where = where;
  m_flow.probe = true;
  MakeSlot(0);
  GiveHub();
  Mark(true);
  auto other = std::make_unique<kiv::LocationLock>();
  std::string error;
  ASSERT_EQ(other->Hold(where, true, &error), kiv::LocationLock::Result::kHeld) << error;
  ASSERT_TRUE(m_slot->Start());
  ASSERT_TRUE(WaitUntil([&] { return m_results.Counters().cancelledTotal >= 1; }));
  EXPECT_EQ(m_flow.tests.load(), 0) << "a held hub is not tested";
  EXPECT_GE(m_flow.failVerdicts.load(), 1);
  // Released, the hub is tested again; during the test nobody else takes it.
  other.reset();
  ASSERT_TRUE(WaitUntil([&] { return m_results.Counters().passTotal >= 1; }));
  m_coordinator.m_bStop = 1;
  ASSERT_TRUE(WaitUntil([&] { return PaneHas("Mp Stoped,Click Restart to Begin\n"); }));
  m_slot->Quit();
  ASSERT_TRUE(m_slot->WaitForFinish(kiv::MsgThread::kInfinite));

  EXPECT_GE(m_flow.tests.load(), 1);
  EXPECT_EQ(m_flow.takenDuringTest.load(), 0);
  EXPECT_EQ(m_results.Counters().failTotal, 0u);
  EXPECT_EQ(m_results.Counters().cancelledTotal, static_cast<DWORD>(m_flow.m_nCancelCnt));
  EXPECT_EQ(m_results.Counters().passTotal, static_cast<DWORD>(m_flow.m_nPassCnt));
  const std::string busy = kiv::HubBusyText(where);
  EXPECT_NE(Written().find(busy), std::string::npos) << Written();
  EXPECT_NE(Written().find("(th) FT2 Test Cancelled"), std::string::npos) << Written();
  const std::string log = m_dir.Read(m_flow.m_strLogFile);
  EXPECT_NE(log.find(busy), std::string::npos) << log;
  EXPECT_NE(log.find("1(th) test has been cancelled\r\n"), std::string::npos) << log;
  // The round's hold ended with it.
  kiv::LocationLock after;
  EXPECT_EQ(after.Hold(where, true, &error), kiv::LocationLock::Result::kHeld) << error;
}

// A station that passed once, then finds no hub round after round until the
// same error stops it: each failed round shows the FAIL picture, and the stop
// shows the stopped one; the PASS of the first round never stays.
TEST_F(SlotThread, RoundsFailedWithoutAHubShowFailAndTheSameErrorStopShowsStopped) {
  m_settings.Set(&CUserIni::m_bFT2, 1);
  m_settings.Set(&CUserIni::m_iFT2TestNumber, 1);
  m_settings.Set(&CUserIni::m_iFT2SameErrorRepeatCountInSuccession, 2);
  m_settings.Set(&CUserIni::m_bFt2FailStop, 0);
  m_passing.afterRound = [this] { Mark(false); };  // the hub is gone after the first round
  Mark(true);
  MakeSlot(0, &m_passing);
  ASSERT_TRUE(m_slot->Start());
  const std::string stop = "\nFT2 Test Same Error (28) repeated than 2 times in succession, STOP TEST!!!";
  ASSERT_TRUE(WaitUntil([&] { return PaneHas(stop); })) << m_pane.Text();
  // The stop's handler ends before the loop does.
  m_slot->Quit();
  ASSERT_TRUE(m_slot->WaitForFinish(kiv::MsgThread::kInfinite));
  EXPECT_EQ(m_passing.m_nPassCnt, 1);
  EXPECT_EQ(m_results.Counters().failTotal, 3u);
  EXPECT_EQ(Pictures(), (std::vector<kiv::PanePicture>{kiv::PanePicture::kPass, kiv::PanePicture::kFail,
                                                       kiv::PanePicture::kStopped}));
}

// Stop after a passed round: the pane says stopped, in its text and its
// picture; the slot started again without the stop leaves the stopped
// picture behind.
TEST_F(SlotThread, AStopAfterAPassShowsStoppedAndTheNextStartClearsIt) {
  m_settings.Set(&CUserIni::m_bFT2, 1);
  m_settings.Set(&CUserIni::m_iFT2TestNumber, 1);
  m_settings.Set(&CUserIni::m_bFt2FailStop, 0);
  m_passing.afterRound = [this] { m_coordinator.m_bStop = 1; };
  Mark(true);
  MakeSlot(0, &m_passing);
  ASSERT_TRUE(m_slot->Start());
  ASSERT_TRUE(WaitUntil([&] { return m_pane.Text() == "Mp Stoped,Click Restart to Begin\n"; })) << m_pane.Text();
  m_slot->Quit();
  ASSERT_TRUE(m_slot->WaitForFinish(kiv::MsgThread::kInfinite));
  EXPECT_EQ(Pictures(), (std::vector<kiv::PanePicture>{kiv::PanePicture::kPass, kiv::PanePicture::kStopped}));

  // ReStart: a new slot thread on the same pane, the stop cleared; the
  // fixture holds its ready bit back, so the slot waits for it.
  m_lines.SetRegister(kSlotCom, 0x01, 0x00);
  m_coordinator.m_bStop = 0;
  m_slot.reset();
  MakeSlot(0, &m_passing);
  ASSERT_TRUE(m_slot->Start());
  ASSERT_TRUE(WaitUntil([&] { return PaneHas("Wait FT2 Ready, Press FT2 Platform Button to Begin Test \n"); }));
  EXPECT_EQ(m_pane.GetPic(), kiv::PanePicture::kNone);
}

// A fixture that stops answering while the station waits for its button:
// after a few unanswered queries the pane names the port that is silent
// instead of asking for the button, and the wait goes on; once the fixture
// answers again the station waits for its button as before.
TEST_F(SlotThread, ASilentFixtureIsNamedInThePaneUntilItAnswersAgain) {
  m_settings.Set(&CUserIni::m_bFT2, 1);
  m_settings.Set(&CUserIni::m_iFT2TestNumber, 1);
  m_lines.SetRegister(kSlotCom, 0x01, 0x00);  // not ready
  MakeSlot(0);
  ASSERT_TRUE(m_slot->Start());
  const std::string prompt = "Wait FT2 Ready, Press FT2 Platform Button to Begin Test \n";
  const std::string silent = "The fixture on COM3 does not answer\n";
  ASSERT_TRUE(WaitUntil([&] { return m_pane.Text() == prompt; })) << m_pane.Text();
  m_lines.ChangeBoard(kSlotCom, [](kiv::test::FakeFixtureLines::Board& b) { b.answers = false; });
  ASSERT_TRUE(WaitUntil([&] { return m_pane.Text() == silent; })) << m_pane.Text();
  const std::vector<BYTE> query = {0, 0, 0, 0xA1, 0x01, 0};
  auto queries = [&] {
    const std::vector<BYTE> sent = m_lines.Received(kSlotCom);
    size_t n = 0;
    for (auto at = std::search(sent.begin(), sent.end(), query.begin(), query.end()); at != sent.end();
         at = std::search(at + 1, sent.end(), query.begin(), query.end())) {
      ++n;
    }
    return n;
  };
  const size_t asked = queries();
  ASSERT_TRUE(WaitUntil([&] { return queries() >= asked + 2; })) << "the station goes on asking";
  EXPECT_EQ(m_results.Counters().failTotal, 0u) << "silence is no round";

  m_lines.ChangeBoard(kSlotCom, [](kiv::test::FakeFixtureLines::Board& b) { b.answers = true; });
  ASSERT_TRUE(WaitUntil([&] { return m_pane.Text() == prompt; })) << m_pane.Text();
  m_slot->Quit();
  ASSERT_TRUE(m_slot->WaitForFinish(kiv::MsgThread::kInfinite));
}

}  // namespace
