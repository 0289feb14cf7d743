// The Velmar flow's checks of the hub's own links on the velmar bench, its
// fixture served by kiv-fixture on a pseudo-terminal, on the scaled clock:
// the upstream lanes, the halves' presence and link rate, the link-error
// counters and their clear, the receiver calibration, and the two hub-half
// steps they serve.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ft2_families/velmar/velmar_step_counters.h"
#include "ft2_families/velmar/velmar_flow_fixture.h"
#include "model/bench.h"
#include "model/state.h"
#include "platform/str_format.h"

namespace {

using namespace velmar_test;

// A flow that notes, in order, the lane pairs of the chip's Type-C PHY as
// they change, the re-enumerations and the answer each presence wait ended
// with; and which may stand for the model that passes a lane stuck on.
class RecordingVelmar : public CFt2_Velmar {
 public:
  std::vector<std::string> events;
  // Events name a re-enumeration by comparing it with root and parent. Both stay 0 until
  // NewRecordingFlow fills them, and an instance that matches neither is noted with a question
  // mark.
  DWORD root = 0;
  DWORD parent = 0;
  bool stuckLanePasses = false;
  int stopAtU3Check = 0;  // the stop set at this USB 3 presence check (1-based); 0: never
  // Counts every USB 3 presence check over the flow's life, whichever wait it belongs to. The
  // count is raised before it is compared, so it starts at 1 and a stopAtU3Check of 0 can't match.
  int u3Checks = 0;

  int MP_Hub_ReenumerateDevNode(DWORD devInst) override {
    // The lanes are noted first, so a switch made since the last call stands in the list ahead of
    // the re-enumeration that follows it.
    NoteLanes();
    events.push_back(devInst == root ? "reenumerate root" : devInst == parent ? "reenumerate parent" : "reenumerate ?");
    return CFt2_Velmar::MP_Hub_ReenumerateDevNode(devInst);
  }
  int MP_Hub_CheckDeviceU3Exist(BYTE rate, BOOL checkRate) override {
    NoteLanes();
    // The stop is set before the base check runs, so the check numbered stopAtU3Check is itself
    // the first one to see it.
    if (++u3Checks == stopAtU3Check) g_pKivThread->m_bStop = 1;
    const int result = CFt2_Velmar::MP_Hub_CheckDeviceU3Exist(rate, checkRate);
    NotePresence("u3", result);
    return result;
  }
  int MP_Hub_CheckDeviceU2Exist() override {
    NoteLanes();
    const int result = CFt2_Velmar::MP_Hub_CheckDeviceU2Exist();
    NotePresence("u2", result);
    return result;
  }
  // The hub handle the flow holds. The tests compare it with device instances and expect 0 when no
  // hub is open.
  DWORD OpenHub() const { return _hDev; }

 protected:
  // Otherwise the flow's own answer.
  bool LaneStuckOnPasses() const override { return stuckLanePasses || CFt2_Velmar::LaneStuckOnPasses(); }

 private:
  // Shows the low byte first, so the word 0x9900 becomes "00 99". Both halves are at most 0xFF, so
  // the text takes five characters and its terminator, which fits the buffer.
  static std::string Pair(std::uint16_t word) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X %02X", word & 0xFF, word >> 8);
    return text;
  }
  // Reads the two PHY words from the bench's chip, not through the flow's hub, so it works whether
  // or not a hub is open. It runs only at a re-enumeration or presence check; a value that came
  // and went between two such calls leaves no entry.
  void NoteLanes() {
    kivbench::Session s(kivbench::Bench::Get());
    const auto& phy = s.Chip(s.FindElement("dut")).tpcPhy;
    const std::string lanes = "lanes " + Pair(phy[0x8A]) + " / " + Pair(phy[0x102]);
    // m_lanes starts empty, so the first call always adds an entry, even when the lanes still
    // stand as the power-on left them.
    if (lanes != m_lanes) events.push_back(lanes);
    m_lanes = lanes;
  }
  // One entry per wait: the answer the wait ended with.
  void NotePresence(const std::string& half, int result) {
    const std::string text = half + (result != 0 ? " present" : " absent");
    // The rfind from position 0 is a test for a prefix. Polls of the same half that follow each
    // other directly overwrite one entry: absent, absent, present leaves just "u3 present". A lane
    // or re-enumeration entry in between starts a new one.
    if (!events.empty() && events.back().rfind(half + " ", 0) == 0) {
      events.back() = text;
    } else {
      events.push_back(text);
    }
  }
  std::string m_lanes;
};

class VelmarUplanes : public VelmarFlow {
 protected:
  // Builds a recording flow on the fixture's own slot and pane. The flow holds only their
  // addresses, and what it selects shows up in m_slot, where the tests look for it.
  std::unique_ptr<RecordingVelmar> NewRecordingFlow() {
    auto flow = std::make_unique<RecordingVelmar>();
    flow->_pZelThread = &m_slot;
    flow->_pRightView = &m_pane;
    kiv::platform::DeviceTree& tree = *kiv::platform::GetBackend().tree;
    // Falls back to 0 when the tree has no root. The test that compares the re-enumeration entries
    // therefore asserts first that root and parent are both nonzero.
    flow->root = tree.LocateRoot().value_or(0);
    flow->parent = kiv::test::DevInstOf("pc", kivbench::NodeRole::kMain);
    return flow;
  }
  // The chip powered from off with the faults in place (some act at the
  // power-on), the flow's hub closed.
  void PowerCycleWith(const std::vector<std::string>& faults) {
    // The old faults go before the power-down, so that a fault left by the previous case can't act
    // on it. The new ones come between power-down and power-on, because a power.attach fault must
    // already be there when the power comes on.
    Bench("fault clear all");
    ASSERT_NO_FATAL_FAILURE(PowerDown(*m_flow));
    for (const std::string& words : faults) ASSERT_NO_FATAL_FAILURE(Bench(words));
    ASSERT_NE(m_flow->Ft2_PrePowerOn(), 0);
  }
  // The chip powered and its USB 2 half open as the flow's hub.
  void OpenGoodChip() {
    // A fatal assertion leaves only the function it stands in, so the callers wrap this helper in
    // ASSERT_NO_FATAL_FAILURE again. Without that a test would carry on with no open hub. Who
    // calls this also closes the device at the end.
    ASSERT_NO_FATAL_FAILURE(PowerUpAndReadReference(*m_flow));
    ASSERT_NE(m_flow->MP_Hub_OpenU2Hub(TRUE), FALSE);
  }
};

// A number as the log shows it: 0 bare, otherwise 0x and lower-case digits.
std::string Hex(int value) {
  // Zero needs its own answer: the loop below would not run for it and would leave a bare "0x".
  if (value == 0) return "0";
  std::string digits;
  // Takes the lowest digit first and puts each next one in front: 0xE0EC gives c, then ec, 0ec and
  // e0ec. The value must not be negative, since the remainder is used as an index.
  for (; value != 0; value /= 16) digits.insert(digits.begin(), "0123456789abcdef"[value % 16]);
  return "0x" + digits;
}

// ---- the upstream lanes ----

TEST_F(VelmarUplanes, OnAGoodChipTheLaneCheckSwitchesEachPairAndWaitsForEachHalfInTurnThenReopensTheUsb2Half) {
  ASSERT_NO_FATAL_FAILURE(PowerCycleWith({}));
  auto flow = NewRecordingFlow();
  ASSERT_NE(flow->root, 0u);
  ASSERT_NE(flow->parent, 0u);
  kiv::TraceCapture trace;
  const DWORD before = kiv::TickCount();
  EXPECT_EQ(flow->MP_CheckUSPUSBLane(), 1);
  const DWORD took = kiv::TickCount() - before;

  std::vector<std::string> expected;
  // Each wait re-enumerates the root and the hub's parent before it polls.
  const auto step = [&](const std::string& lanes, const std::string& answer) {
    // Adds four entries per step, so the six steps below make a list of 24. The whole list is
    // compared, so a skipped switch, a swapped order or an extra re-enumeration fails the test.
    expected.insert(expected.end(), {lanes, "reenumerate root", "reenumerate parent", answer});
  };
  // Each pair is shown low byte first, the word at 0x8A before the slash and the one at 0x102
  // after it. Here they are 0x0700 and 0x9900.
  step("lanes 00 07 / 00 99", "u3 present");  // TX2/RX2
  step("lanes 00 00 / 00 99", "u3 absent");   // SuperSpeed pair off
  step("lanes 00 01 / 00 99", "u3 present");  // TX1/RX1
  step("lanes 00 01 / 00 66", "u2 present");  // reverse wiring
  step("lanes 00 01 / 00 00", "u2 absent");   // USB 2 pair off
  step("lanes 00 01 / 00 99", "u2 present");  // positive wiring
  EXPECT_EQ(flow->events, expected);

  // Without a role, DevInstOf gives the USB 2 half. The flow's instance, its open handle and both
  // records in the slot must all name that half, although the check has also looked for the USB 3
  // half on the way.
  const DWORD dut = kiv::test::DevInstOf("dut");
  EXPECT_EQ(flow->m_HubDevInst, dut);
  EXPECT_EQ(flow->OpenHub(), dut);
  EXPECT_EQ(m_slot.m_CurDevInst, dut);
  EXPECT_EQ(m_slot.m_HubDev.devInst, dut);
  EXPECT_FALSE(m_slot.m_HubDev.bU3);
  EXPECT_TRUE(trace.Contains("---===---MP_OpenDevice after MP_CheckUSPUSBLane return 1\n")) << trace.Text();
  // Six waits, each 2 x 100 ms around two re-enumerations of 50 ms.
  EXPECT_GE(took, 6u * (200 + 100));
  // The lane check leaves the USB 2 hub open when it passes, so the test closes it.
  flow->MP_CloseDevice();
}

// ---- the re-selection after the lanes ----

// The velmar bench with a second device under test on PC port 4, which comes
// after the slot's own device in the hub list. It arrives only once the
// lane check has seen its own device's USB 2 half come back, so that no
// presence check of the lanes finds it.
class VelmarUplanesTwoDuts : public VelmarUplanes {
 protected:
  void SetUp() override {
    // The base set-up runs first; then the fixture is started again with the preset's text and one
    // more chip table added at its end. The new chip is unplugged at once, so each test begins
    // with only the slot's own device on the bus.
    VelmarUplanes::SetUp();
    ASSERT_NO_FATAL_FAILURE(RestartFixture(ReadText(KIV_PRESET_DIR + "/velmar.toml") +
                                           "\n[[chip]]\nname = \"other\"\nparent = \"pc\"\nport = 4\n"));
    ASSERT_NO_FATAL_FAILURE(Bench("unplug other"));
  }
};

// Finds the moment for the second device from the answers of the USB 2 check alone. On a good chip
// they run present, absent, present: the first comes before m_u2Left is set, the absent one sets
// it, and the next present one calls arrive.
class LateArrivalVelmar : public RecordingVelmar {
 public:
  std::function<void()> arrive;
  int MP_Hub_CheckDeviceU2Exist() override {
    const int result = RecordingVelmar::MP_Hub_CheckDeviceU2Exist();
    if (result == 0) m_u2Left = true;
    if (result != 0 && m_u2Left && arrive) {
      arrive();
      // Emptied after the call, so the device is plugged in only once. The test also reads the
      // empty function as proof that the arrival took place.
      arrive = nullptr;
      kiv::Sleep(1000);  // its arrival latency
    }
    // The answer was taken before the other device arrived and is passed on unchanged, so the
    // arrival can't alter what the lane check sees here.
    return result;
  }

 private:
  bool m_u2Left = false;
};

TEST_F(VelmarUplanesTwoDuts, TheLaneCheckReopensTheUsb2HalfOnTheSlotsOwnPortNotTheLastOneListed) {
  ASSERT_NO_FATAL_FAILURE(PowerCycleWith({}));
  // The slot's record: its device as the discovery found it on its port.
  for (int i = 0; i < 50 && kiv::test::DevInstOf("dut") == 0; ++i) kiv::Sleep(100);
  const DWORD dut = kiv::test::DevInstOf("dut");
  // The wait above gives the device up to 50 sleeps of 100 ms, 5 s on the scaled clock. If it is
  // still missing, its instance is 0 and the test ends here.
  ASSERT_NE(dut, 0u);
  m_find.ClearHubList();
  m_find.DetectHubs();
  // Copies the discovered entry whole, not just its instance, since the re-selection is to go by
  // the slot's port. If no entry matches, the assertion after the loop stops the test.
  for (const HubDev& hub : m_find.CopyHubDevs()) {
    if (hub.devInst == dut) m_slot.m_HubDev = hub;
  }
  ASSERT_EQ(m_slot.m_HubDev.devInst, dut);

  // Built by hand because NewRecordingFlow makes the plain recorder. Root and parent stay 0, which
  // touches only the names in the event list, and this test does not read them.
  auto flow = std::make_unique<LateArrivalVelmar>();
  flow->_pZelThread = &m_slot;
  flow->_pRightView = &m_pane;
  flow->arrive = [this] { Bench("plug other"); };
  EXPECT_EQ(flow->MP_CheckUSPUSBLane(), 1);
  const DWORD other = kiv::test::DevInstOf("other");
  ASSERT_NE(other, 0u);
  ASSERT_FALSE(static_cast<bool>(flow->arrive)) << "the other device never arrived";
  // Guards against an empty success: if the other device were not in the list, choosing the slot's
  // own one would prove nothing.
  bool listed = false;
  for (const HubDev& hub : m_find.GetHubDevsUI()) listed = listed || hub.devInst == other;
  ASSERT_TRUE(listed) << "the re-selection's list lacks the other device";
  EXPECT_EQ(flow->m_HubDevInst, dut);
  EXPECT_EQ(m_slot.m_CurDevInst, dut);
  EXPECT_EQ(m_slot.m_HubDev.devInst, dut);
  flow->MP_CloseDevice();
}

// One fault with the answer expected from each kind of model. The two results differ only where a
// pair does not switch off; a half that fails to come back, or a failed write, gives 0 on both.
struct LaneCase {
  std::string name;
  std::vector<std::string> faults;  // in place before the power-on
  std::string trace;
  int result;             // this flow
  int stuckPassesResult;  // a model that passes a lane stuck on
  int openHalf;           // the flow's hub afterwards: 0 none, 2 or 3 the half
};

TEST_F(VelmarUplanes, EachLaneFaultFailsTheLaneCheckWithItsTraceAndAStuckLanePassesOnlyOnTheModelThatSaysSo) {
  // With lane.detach never, a half stays on the bus after its pair is switched off; with
  // lane.attach never, it does not return when the pair is switched on. The address picks the
  // pair: 0x8A for SuperSpeed, 0x102 for USB 2.
  const std::vector<LaneCase> cases = {
      {"the SuperSpeed pair does not switch off",
       {"fault add dut lane.detach never addr=0x8A:0x8A"},
       "---===---Can Find USB3 HUB after switch TX1/RX1\n",
       0,
       1,
       0},
      {"the USB 2 pair does not switch off",
       {"fault add dut lane.detach never addr=0x102:0x102"},
       "---===---Can Find USB2 HUB after switch Postive A6/A7/B6/B7\n",
       0,
       1,
       3},
      {"the SuperSpeed pair does not come back on TX1/RX1",
       {"fault add dut lane.attach never addr=0x8A:0x8A"},
       "---===---Can not Find USB3 HUB after switch TX1/RX1\n",
       0,
       0,
       2},
      {"the USB 2 pair does not come back on the positive wiring",
       {"fault add dut lane.attach never addr=0x102:0x102"},
       "---===---Can not Find USB2 HUB after switch Postive A6/A7/B6/B7\n",
       0,
       0,
       3},
      {"the power-on attaches only the USB 2 half",
       {"fault add dut power.attach value value=2"},
       "---===---Cannot Find USB3 HUB after switch TX2/RX2\n",
       0,
       0,
       2},
      {"the power-on attaches only the USB 3 half",
       {"fault add dut power.attach value value=3"},
       "---===---Can Find USB2 HUB for USP U3 check\n",
       0,
       0,
       0},
      {"the SuperSpeed pair cannot be written",
       {"fault add dut QvHub_TpcPhyWrite fail addr=0x8A:0x8A"},
       "---===---QK_TpcPhyWrite 0 0 0x8A 0 0x7 failed\n",
       0,
       0,
       2},
  };
  for (const LaneCase& c : cases) {
    // Each fault runs twice, each time after a new power cycle and with a new flow, because the
    // first run leaves the lanes switched and may leave a hub open.
    for (const bool stuckPasses : {false, true}) {
      SCOPED_TRACE(c.name + (stuckPasses ? " (stuck lane passes)" : ""));
      ASSERT_NO_FATAL_FAILURE(PowerCycleWith(c.faults));
      auto flow = NewRecordingFlow();
      flow->stuckLanePasses = stuckPasses;
      kiv::TraceCapture trace;
      EXPECT_EQ(flow->MP_CheckUSPUSBLane(), stuckPasses ? c.stuckPassesResult : c.result);
      EXPECT_TRUE(trace.Contains(c.trace)) << trace.Text();
      // This also holds for the runs that answer 1 because a stuck lane passes: they end without
      // the final reopening. That is why openHalf serves both models, for example 0 after a stuck
      // SuperSpeed pair.
      EXPECT_FALSE(trace.Contains("MP_OpenDevice after MP_CheckUSPUSBLane")) << trace.Text();
      // Turns the case's half into the instance the flow should hold. The lookup comes after the
      // check, when re-enumeration and lane switching are over.
      const DWORD open = c.openHalf == 0 ? 0
                         : c.openHalf == 2
                             ? kiv::test::DevInstOf("dut")
                             : kiv::test::DevInstOf("dut", kivbench::NodeRole::kU3);
      EXPECT_EQ(flow->OpenHub(), open);
      flow->MP_CloseDevice();
    }
  }
}

TEST_F(VelmarUplanes, AStopEndsTheLaneCheckWithAFailInsteadOfWaitingOut) {
  struct Case {
    std::string name;
    // The value 2 hits the off-wait: check 1 finds the USB 3 half on TX2/RX2, and check 2 is the
    // first poll after the SuperSpeed pair is switched off.
    int stopAtU3Check;  // 0: before the check starts
    bool stuckPasses;
  };
  // A presence check answers 0 once the stop is set: taken for a half that
  // went away, the SuperSpeed pair's off-wait would end as passed.
  const std::vector<Case> cases = {
      {"a stop before the check", 0, false},
      {"a stop while waiting for the USB 3 half to go", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault keeps the USB 3 half on the bus with its pair off. With stuckPasses set, the check
    // would answer 1 without a stop, so the 0 expected below can only come from the stop.
    ASSERT_NO_FATAL_FAILURE(PowerCycleWith({"fault add dut lane.detach never addr=0x8A:0x8A"}));
    auto flow = NewRecordingFlow();
    flow->stuckLanePasses = c.stuckPasses;
    flow->stopAtU3Check = c.stopAtU3Check;
    if (c.stopAtU3Check == 0) m_coordinator.m_bStop = 1;
    const DWORD before = kiv::TickCount();
    // A stop set beforehand leaves no events at all, so not even a re-enumeration is made. The
    // later stop leaves two steps of four entries: lanes, root, parent and answer, ending in the
    // absent answer that the stop produced.
    EXPECT_EQ(flow->MP_CheckUSPUSBLane(), 0);
    // No wait ran out its 50 tries.
    EXPECT_LT(kiv::TickCount() - before, 2500u);
    // The stopped check is the last thing done.
    EXPECT_EQ(flow->events.size(), c.stopAtU3Check == 0 ? 0u : 4u + 4u) << ::testing::PrintToString(flow->events);
    // The coordinator is shared by all the cases, so a stop left set would end the next power
    // cycle or lane check too.
    m_coordinator.m_bStop = 0;
    flow->MP_CloseDevice();
  }
}

// ---- the halves' presence and link rate ----

TEST_F(VelmarUplanes, TheUsb3PresenceCheckPassesTheRateAskedForOnlyOnItsLinkRateByte) {
  struct Case {
    BYTE rate;
    BOOL checkRate;
    std::string fault;  // "" none (the bench's 0x11)
    int result;
    std::string lines;  // level 4, after the mark
  };
  const std::string read = "In MP_Hub_CheckDeviceU3Exist: Read memory from 0xE001 return ";
  // A rate of 10 passes on 0x11 and a rate of 5 on 0x01, and a faster link does not pass for a
  // slower one: 5 against 0x11 fails. With checkRate FALSE the wrong byte passes and nothing is
  // logged, but a failing QvHub_VdCmdEnable still gives 0.
  const std::vector<Case> cases = {
      {10, TRUE, "", 1, Line(read + "0x11") + Line("In MP_Hub_CheckDeviceU3Exist: CHECK 10G pass")},
      {5, TRUE, "fault add dut QvHub_ReadMem value value=0x01 addr=0xE001:0xE001", 1,
       Line(read + "0x1") + Line("In MP_Hub_CheckDeviceU3Exist: CHECK 5G pass")},
      {10, TRUE, "fault add dut QvHub_ReadMem value value=0x01 addr=0xE001:0xE001", 0,
       Line(read + "0x1") + Line("In MP_Hub_CheckDeviceU3Exist: CHECK transfer speed (0xa) FAIL")},
      {5, TRUE, "", 0, Line(read + "0x11") + Line("In MP_Hub_CheckDeviceU3Exist: CHECK transfer speed (0x5) FAIL")},
      {10, TRUE, "fault add dut QvHub_ReadMem fail addr=0xE001:0xE001", 0, ""},
      {10, FALSE, "fault add dut QvHub_ReadMem value value=0x01 addr=0xE001:0xE001", 1, ""},
      {5, FALSE, "fault add dut QvHub_VdCmdEnable fail", 0, ""},
  };
  // The expected lines are of level 4, so the log level must be above the default-independent
  // minimum they need; 7 lets them through.
  m_settings.Set(&CUserIni::m_iFT2LogLevel, 7);
  ASSERT_NO_FATAL_FAILURE(PowerUpAndReadReference(*m_flow));
  m_flow->OpenLogFiles();
  const DWORD u2 = kiv::test::DevInstOf("dut");
  const DWORD u3 = kiv::test::DevInstOf("dut", kivbench::NodeRole::kU3);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " " + c.fault);
    Bench("fault clear all");
    if (!c.fault.empty()) {
      ASSERT_NO_FATAL_FAILURE(Bench(c.fault));
    }
    // Only text written after the mark is compared, so lines from the set-up and from earlier
    // cases don't count.
    const size_t mark = LogMark();
    kiv::TraceCapture trace;
    EXPECT_EQ(m_flow->MP_Hub_CheckDeviceU3Exist(c.rate, c.checkRate), c.result);
    EXPECT_EQ(LogSince(mark), c.lines);
    // Both halves are traced even though only the USB 3 one is wanted. The instance is decimal
    // here, while the close line further down shows it in hexadecimal.
    EXPECT_TRUE(trace.Contains("---===---Find a Hub " + std::to_string(u2) + ", speed = 2\n")) << trace.Text();
    EXPECT_TRUE(trace.Contains("---===---Find a Hub " + std::to_string(u3) + ", speed = 3\n")) << trace.Text();
    // The hub it found is closed again.
    EXPECT_TRUE(trace.Contains("---===--- QK_Close devInst=" + kiv::StrFormat("%#x", u3) + "\n")) << trace.Text();
  }
  m_flow->CloseLogFiles();
}

TEST_F(VelmarUplanes, EachPresenceCheckAnswersWhetherItsHalfIsOnTheBus) {
  struct Case {
    std::string name;
    std::string fault;  // at the power-on
    int u2;
    int u3;
  };
  const std::vector<Case> cases = {
      {"both halves", "", 1, 1},
      {"the USB 2 half alone", "fault add dut power.attach value value=2", 1, 0},
      {"the USB 3 half alone", "fault add dut power.attach value value=3", 0, 1},
      {"no half", "fault add dut power.attach never", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(PowerCycleWith(c.fault.empty() ? std::vector<std::string>{}
                                                           : std::vector<std::string>{c.fault}));
    // Past the arrival of what comes.
    const kivbench::NodeRole arriving = c.u2 != 0 ? kivbench::NodeRole::kU2 : kivbench::NodeRole::kU3;
    // Polls for up to 3 s for one half; where both come, the 500 ms after the loop leave time for
    // the other. In the case with no half the loop runs to its end, so the absent answers are not
    // just early ones.
    for (int i = 0; i < 30 && kiv::test::DevInstOf("dut", arriving) == 0; ++i) {
      kiv::Sleep(100);
    }
    kiv::Sleep(500);
    EXPECT_EQ(m_flow->MP_Hub_CheckDeviceU2Exist(), c.u2);
    // With FALSE the rate of 5 is not compared, so the half counts as present although the bench's
    // link byte stands for 10G.
    EXPECT_EQ(m_flow->MP_Hub_CheckDeviceU3Exist(5, FALSE), c.u3);
  }
}

// ---- the link-error counters ----

void WriteCounters(DWORD hub, const std::vector<std::pair<int, BYTE>>& values) {
  // Needs the hub open. The pair is unpacked by value, which gives the write a local byte to point
  // to. The first failed write ends the function, and callers must wrap it to stop as well.
  for (auto [reg, value] : values) ASSERT_NE(g_pHubLib->QK_WriteMem(hub, reg, &value, 1), FALSE) << reg;
}

TEST_F(VelmarUplanes, TheLinkErrorCheckReadsAndReportsEveryCounterAndFailsOnOneAboveTheThreshold) {
  // The order matters: the check reads the counters in this sequence and the expected log is built
  // from it.
  const int regs[] = {0xE0EC, 0xE0ED, 0xE16F, 0xE26F, 0xE36F, 0xE46F};
  const auto readLine = [](int reg, int ok, int value) {
    return Line("MP_Hub_CheckLinkErrorCnt: Read from " + Hex(reg) + " return " + std::to_string(ok) + ", value is " +
                Hex(value));
  };
  struct Case {
    std::string name;
    std::vector<std::pair<int, BYTE>> counters;
    int threshold;
    std::string fault;
    int result;
    std::string lines;
  };
  std::string allZero;
  for (const int reg : regs) allZero += readLine(reg, 1, 0);
  // The comparison is strictly greater: with threshold 3 a count of 3 passes and 4 fails. A count
  // that is too high is logged and the reading goes on to the last counter, but a failed read ends
  // the check at once, without the closing FAIL line.
  const std::vector<Case> cases = {
      {"a good chip", {}, 0, "", 1, Line("Check Link Error ...") + allZero + Line("Check Link Error Cnt PASS")},
      {"two counters above threshold 0",
       {{0xE0ED, 0x03}, {0xE36F, 0x01}},
       0,
       "",
       0,
       Line("Check Link Error ...") + readLine(0xE0EC, 1, 0) + readLine(0xE0ED, 1, 3) +
           Line("Check Link Error Cnt Fail : Link Err Cnt (0x3) exceeds threshold (0)") + readLine(0xE16F, 1, 0) +
           readLine(0xE26F, 1, 0) + readLine(0xE36F, 1, 1) +
           Line("Check Link Error Cnt Fail : Link Err Cnt (0x1) exceeds threshold (0)") + readLine(0xE46F, 1, 0) +
           Line("Check Link Error Cnt FAIL")},
      {"a counter at the threshold",
       {{0xE46F, 0x03}},
       3,
       "",
       1,
       Line("Check Link Error ...") + readLine(0xE0EC, 1, 0) + readLine(0xE0ED, 1, 0) + readLine(0xE16F, 1, 0) +
           readLine(0xE26F, 1, 0) + readLine(0xE36F, 1, 0) + readLine(0xE46F, 1, 3) +
           Line("Check Link Error Cnt PASS")},
      {"a counter one above the threshold",
       {{0xE16F, 0x04}},
       3,
       "",
       0,
       Line("Check Link Error ...") + readLine(0xE0EC, 1, 0) + readLine(0xE0ED, 1, 0) + readLine(0xE16F, 1, 4) +
           Line("Check Link Error Cnt Fail : Link Err Cnt (0x4) exceeds threshold (0x3)") + readLine(0xE26F, 1, 0) +
           readLine(0xE36F, 1, 0) + readLine(0xE46F, 1, 0) + Line("Check Link Error Cnt FAIL")},
      {"threshold 0xFF takes any count",
       {{0xE0EC, 0xFF}},
       0xFF,
       "",
       1,
       Line("Check Link Error ...") + readLine(0xE0EC, 1, 0xFF) + readLine(0xE0ED, 1, 0) + readLine(0xE16F, 1, 0) +
           readLine(0xE26F, 1, 0) + readLine(0xE36F, 1, 0) + readLine(0xE46F, 1, 0) +
           Line("Check Link Error Cnt PASS")},
      {"a counter that cannot be read",
       {{0xE0EC, 0x05}},
       0,
       "fault add dut QvHub_ReadMem fail addr=0xE16F:0xE16F",
       0,
       Line("Check Link Error ...") + readLine(0xE0EC, 1, 5) +
           Line("Check Link Error Cnt Fail : Link Err Cnt (0x5) exceeds threshold (0)") + readLine(0xE0ED, 1, 0) +
           readLine(0xE16F, 0, 0) + Line("Check Link Error Cnt Fail : Read from memory FAIL")},
  };
  m_settings.Set(&CUserIni::m_iFT2LogLevel, 7);
  ASSERT_NO_FATAL_FAILURE(OpenGoodChip());
  m_flow->OpenLogFiles();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench("fault clear all");
    std::vector<std::pair<int, BYTE>> zero;
    // All six counters are zeroed before the case's own values go in, since a count stays in the
    // chip between cases. The 0xFF written to 0xE0EC for one case would otherwise fail the next.
    for (const int reg : regs) zero.push_back({reg, 0});
    ASSERT_NO_FATAL_FAILURE(WriteCounters(m_flow->m_HubDevInst, zero));
    ASSERT_NO_FATAL_FAILURE(WriteCounters(m_flow->m_HubDevInst, c.counters));
    if (!c.fault.empty()) {
      // Set only after the counters are written, so the fault meets the check and not the
      // preparation.
      ASSERT_NO_FATAL_FAILURE(Bench(c.fault));
    }
    m_settings.Set(&CUserIni::m_iFT2LinkErrorThreshold, c.threshold);
    const size_t mark = LogMark();
    EXPECT_EQ(m_flow->MP_Hub_CheckLinkErrorCnt(), c.result);
    EXPECT_EQ(LogSince(mark), c.lines);
  }
  m_flow->CloseLogFiles();
  m_flow->MP_CloseDevice();
}

TEST_F(VelmarUplanes, TheLinkErrorClearSucceedsOnlyWhenItsWriteAndTheLastReadBackSucceed) {
  const int regs[] = {0xE0EC, 0xE0ED, 0xE16F, 0xE26F, 0xE36F, 0xE46F};
  struct Case {
    std::string name;
    std::string fault;
    int result;
    int before;  // the value each counter shows before the clear, 0 where its read fails
    int after;   // and after
    int failedBefore;  // a counter whose read fails before the clear, 0: none
    int failedAfter;   // after the clear
  };
  // The clear is a write to 0xE0E9. The read faults are timed by call: skip=1 lets the read before
  // the clear through and fails the one after it, while count=1 fails only the first. That first
  // failure does not change the result.
  const std::vector<Case> cases = {
      {"a good chip", "", 1, 7, 0, 0, 0},
      {"the clear cannot be written", "fault add dut QvHub_WriteMem fail addr=0xE0E9:0xE0E9", 0, 7, 7, 0, 0},
      {"the last counter cannot be read back", "fault add dut QvHub_ReadMem fail addr=0xE46F:0xE46F skip=1", 0, 7, 0,
       0, 0xE46F},
      {"a counter read before the clear fails", "fault add dut QvHub_ReadMem fail addr=0xE0ED:0xE0ED count=1", 1, 7, 0,
       0xE0ED, 0},
  };
  m_settings.Set(&CUserIni::m_iFT2LogLevel, 7);
  ASSERT_NO_FATAL_FAILURE(OpenGoodChip());
  m_flow->OpenLogFiles();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench("fault clear all");
    std::vector<std::pair<int, BYTE>> counters;
    // Every counter starts at the same value, 7 in all the cases, so a clear that took effect
    // shows as 0 and one that failed still shows 7.
    for (const int reg : regs) counters.push_back({reg, static_cast<BYTE>(c.before)});
    ASSERT_NO_FATAL_FAILURE(WriteCounters(m_flow->m_HubDevInst, counters));
    if (!c.fault.empty()) {
      ASSERT_NO_FATAL_FAILURE(Bench(c.fault));
    }
    const size_t mark = LogMark();
    EXPECT_EQ(m_flow->MP_Hub_ClearLinkErrorCnt(), c.result);
    std::string expected;
    // All six counters are read before the clear and all six again after it; a failed read is
    // logged with return 0 and value 0 and does not cut the list short.
    for (const int reg : regs) {
      const bool ok = reg != c.failedBefore;
      expected += Line("MP_Hub_ClearLinkErrorCnt: Before CLEAR Read from " + Hex(reg) + " return " + (ok ? "1" : "0") +
                       ", value is " + Hex(ok ? c.before : 0));
    }
    for (const int reg : regs) {
      const bool ok = reg != c.failedAfter;
      expected += Line("MP_Hub_ClearLinkErrorCnt: After CLEAR Read from " + Hex(reg) + " return " + (ok ? "1" : "0") +
                       ", value is " + Hex(ok ? c.after : 0));
    }
    expected += Line("Clear Link Error Cnt return " + std::to_string(c.result));
    EXPECT_EQ(LogSince(mark), expected);
  }
  m_flow->CloseLogFiles();
  m_flow->MP_CloseDevice();
}

// ---- the receiver calibration ----

// The level-1 lines of the words up to `upTo` (0-9), each word's bytes
// shown as `bytes`.
std::string CalibrationLines(int upTo, const std::string& bytes) {
  // The addresses start at 0x2 and rise by 0x40, so word 3 is 0xc2 and word 9 is 0x242.
  static const char* const kAddress[] = {"0x2",   "0x42",  "0x82",  "0xc2",  "0x102",
                                         "0x142", "0x182", "0x1c2", "0x202", "0x242"};
  std::string lines;
  // The upper end is included: upTo 2 gives three lines, for 0x2, 0x42 and 0x82. A case that fails
  // at 0xc2, word 3, therefore asks for 2 and adds the failing line itself.
  for (int i = 0; i <= upTo; ++i) {
    lines += Line(std::string("MP_Hub_CheckRxCalibration : Read from phy ") + kAddress[i] + " return " + bytes);
  }
  return lines;
}

TEST_F(VelmarUplanes, TheRxCalibrationReadsTheTenWordsAndFailsOnAFirstByteWithBits6And5Set) {
  struct Case {
    std::string name;
    std::string fault;
    // The answer is 0 when the first byte masked with 0x60 equals 0x60. So 0x60 and 0xE0 fail,
    // while 0x40, 0x20 and 0x9F (binary 1001 1111) pass. A failing or unreadable word ends the
    // reading, and no later address is logged.
    int result;
    std::string lines;
  };
  // The bench's words read 40 00 (a zero byte shows as "00"); a value fault
  // gives both bytes its value.
  const std::vector<Case> cases = {
      {"a good chip", "", 1, CalibrationLines(9, "0x40 00")},
      {"0x60 at 0xC2", "fault add dut QvHub_PhyRead value value=0x60 addr=0xC2:0xC2", 0,
       CalibrationLines(2, "0x40 00") +
           Line("MP_Hub_CheckRxCalibration : Read from phy 0xc2 return 0x60 0x60") +
           Line("MP_Hub_CheckRxCalibration : Check Rx Calibration FAIL")},
      {"0xE0 at the last word", "fault add dut QvHub_PhyRead value value=0xE0 addr=0x242:0x242", 0,
       CalibrationLines(8, "0x40 00") + Line("MP_Hub_CheckRxCalibration : Read from phy 0x242 return 0xe0 0xe0") +
           Line("MP_Hub_CheckRxCalibration : Check Rx Calibration FAIL")},
      {"bit 5 alone passes", "fault add dut QvHub_PhyRead value value=0x20", 1, CalibrationLines(9, "0x20 0x20")},
      {"bits 7 and 4-0 pass", "fault add dut QvHub_PhyRead value value=0x9F", 1, CalibrationLines(9, "0x9f 0x9f")},
      {"a word that cannot be read", "fault add dut QvHub_PhyRead fail addr=0x142:0x142", 0,
       CalibrationLines(4, "0x40 00") + Line("MP_Hub_CheckRxCalibration : Read from phy 0x142 FAIL")},
  };
  ASSERT_NO_FATAL_FAILURE(OpenGoodChip());
  m_flow->OpenLogFiles();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench("fault clear all");
    if (!c.fault.empty()) {
      ASSERT_NO_FATAL_FAILURE(Bench(c.fault));
    }
    const size_t mark = LogMark();
    const DWORD before = kiv::TickCount();
    EXPECT_EQ(m_flow->MP_Hub_CheckRxCalibration(), c.result);
    // Ten words at 50 ms each make at least 500 ms. The bound holds only for a pass, because a
    // failure may end after a few words.
    if (c.result == 1) {
      EXPECT_GE(kiv::TickCount() - before, 10u * 50);
    }
    EXPECT_EQ(LogSince(mark), c.lines);
  }
  m_flow->CloseLogFiles();
  m_flow->MP_CloseDevice();
}

// ---- the two steps of the hub half ----

TEST_F(VelmarUplanes, TheHubHalfWithOnlyTheCalibrationAndLaneStepsOnPassesAGoodChipAndFailsEachFaultAtItsStep) {
  struct Case {
    std::string name;
    std::string fault;  // after the power-on step
    int result;
    std::string tail;   // the main log from the calibration step on
    int errType;
    int counter;        // StepCounter number, -1: none failed
  };
  // The tail of each passed step's line. The number signs stand where WithoutTimes has replaced
  // the elapsed time, which differs from run to run.
  const std::string pass = ", and Elapsed ###.### s\r\n\n\r\n";
  const std::string calibrated = "Begin to Check  Calibration\n\r\n" + CalibrationLines(9, "0x40 00") +
                                 "Check Calibration PASS" + pass;
  // A failing step ends the half: after a bad calibration the lane step does not begin, and
  // neither failure is followed by the disconnect line. The first bad byte is at 0x82, word 2, so
  // two good lines come before it.
  const std::vector<Case> cases = {
      {"a good chip", "", 1,
       calibrated + "Begin to Check Hub USP USB Lane\n\r\nCheck Hub USP USB Lane PASS" + pass +
           "Disconnect USB PASS\r\n\n\r\n",
       Ft2ErrType::kNone, -1},
      {"a bad calibration byte", "fault add dut QvHub_PhyRead value value=0x60 addr=0x82:0x82", 0,
       "Begin to Check  Calibration\n\r\n" + CalibrationLines(1, "0x40 00") +
           Line("MP_Hub_CheckRxCalibration : Read from phy 0x82 return 0x60 0x60") +
           Line("MP_Hub_CheckRxCalibration : Check Rx Calibration FAIL") +
           Line("UpdateErrCnt: previous Error Type : 0, Current Error Type : 30") +
           Line("UpdateErrCnt: previous Error Type : 30, repeat count : 0") + "Check Rx Calibration Fail\r\n\n\r\n",
       Ft2ErrType::kRxCalibration, 4},
      {"a lane that does not detach", "fault add dut lane.detach never addr=0x8A:0x8A", 0,
       calibrated + "Begin to Check Hub USP USB Lane\n\r\n" +
           Line("UpdateErrCnt: previous Error Type : 0, Current Error Type : 31") +
           Line("UpdateErrCnt: previous Error Type : 31, repeat count : 0") + "Check Hub USP USB Lane Fail\r\n\n\r\n",
       Ft2ErrType::kUspUsbLane, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench("fault clear all");
    ASSERT_NO_FATAL_FAILURE(PowerDown(*m_flow));
    // A new flow for each case starts with no error type and with its counters at 0. The expected
    // "previous Error Type : 0" and a step count of exactly 1 depend on that.
    m_flow = NewFlow();
    ::unlink(m_work.File(m_flow->m_strLogFile).c_str());
    // The gate comes first and the two steps are switched on after it, so their settings hold
    // whatever the gate has set.
    GateToTheQuickSteps(m_settings, 0);
    m_settings.Set(&CUserIni::m_bFT2CheckRxCalibration, 1);
    m_settings.Set(&CUserIni::m_bFT2CheckUSPUSB, 1);
    if (!c.fault.empty()) {
      ASSERT_NO_FATAL_FAILURE(Bench(c.fault));
    }
    m_flow->OpenLogFiles();
    EXPECT_EQ(m_flow->MP_Ft2_HubTest(), c.result);
    m_flow->CloseLogFiles();
    const std::string log = WithoutTimes(MainLog());
    // The steps before the calibration also write to the main log; the comparison starts at this
    // text and runs to the end, so anything extra after the last expected line fails.
    const size_t at = log.find("Begin to Check  Calibration");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.substr(at), c.tail);
    EXPECT_EQ(m_flow->m_nErrType, c.errType);
    // Goes through all eleven step counters, so a failure counted at a second step shows up too.
    // With counter -1 no index matches and each one must be 0.
    for (int i = 0; i < 11; ++i) EXPECT_EQ(m_flow->m_Counts[kiv::test::StepCounter(i)], i == c.counter ? 1 : 0) << i;
    m_flow->MP_CloseDevice();
  }
}

}  // namespace
