// The flow base on an in-memory bench and the virtual clock: finding and
// opening the hub under test, the reset commands, waiting for a reset hub to
// come back, the stop flag, status reads and the page helpers. The stand-in
// hub library is loaded from the program directory as the program loads it;
// the bench's call log shows what reached it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "config/user_ini.h"
#include "model/bench.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "programming/mpflow.h"
#include "programming/mpflow2.h"
#include "programming/zelthread.h"
#include "support/flow_bench.h"
#include "views/slot_pane.h"

namespace {

using kivbench::CallLog;
using kivbench::CallRecord;
using kiv::test::CallsTo;
using kiv::test::DevInstOf;
using kiv::test::UseBench;

using OpenOp = BOOL (CMpFlow::*)();

// Pairs an open method with its name, so that a loop over the opens can put the name in
// SCOPED_TRACE and a failure shows which one broke.
struct NamedOpen {
  const char* name;
  OpenOp op;
};
// The order matters: AHubLeavingDuringTheSearchDoesNotHideTheSlotHub picks entries 0 and 2 by
// index, so a new open belongs at the end.
const NamedOpen kOpenOps[] = {
    {"MP_OpenDevice", &CMpFlow::MP_OpenDevice},
    {"MP_OpenDeviceSpeed1", &CMpFlow::MP_OpenDeviceSpeed1},
    {"MP_OpenSmbusDevice", &CMpFlow::MP_OpenSmbusDevice},
};

// Matches on the library's entry names. A reset command that is not listed here is dropped by the
// filter in EachResetKindSendsItsCommand and goes uncounted in
// ResetToRomCodeLeavesAHubInRomCodeAlone.
bool IsResetCall(const CallRecord& c) {
  return c.entry == "QvHub_SWReset" || c.entry == "QvHub_FWReset" || c.entry == "QvHub_ResetCode" ||
         c.entry == "QvHub_SmbusReset2Flash2";
}

// A chip on port `port` of the PC, with firmware so that it boots back into
// flash code after a reset.
std::string FlowBaseChip(const std::string& name, int port, const std::string& extra = "") {
  // The text in `extra` lands inside the same [[chip]] table, after the firmware key, so it has to
  // be plain keys such as "ft3 = true". A new table has to be appended to the returned string
  // instead.
  return kiv::StrFormat(
      "[[chip]]\nname = \"%s\"\nparent = \"pc\"\nport = %d\nusb3 = false\n"
      "firmware = { version = 0x0120, size = 32768 }\n%s\n",
      name.c_str(), port, extra.c_str());
}

std::string FlowBasePreset(const std::string& body) { return kiv::test::PresetOnPc("t", body); }

// The count says how often the fault strikes: with 2, two calls fail and the third gets through.
// Tests that want the fault to last leave it at the default of -1.
std::string FlowBaseFault(const std::string& target, const std::string& op, const std::string& mode, int count = -1) {
  return kiv::test::FaultTable(target, op, kiv::StrFormat("mode = \"%s\"\ncount = %d", mode.c_str(), count));
}

// Fixture with one slot record and one flow working on it. Tests steer the search by writing the
// slot's m_CurDevInst, then check the flow's _hDev, the call log and the virtual time that has
// passed.
class FlowBase : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in here makes gtest skip the test body, so no test runs against a hub
    // library that did not load.
    ASSERT_NO_FATAL_FAILURE(kiv::test::EnsureHubLibLoaded());
    m_settings.Set(&CUserIni::m_iEnableSMBUS, 0);
    // The same address as in the [[pd]] tables of the presets and in the expected "slave=0xd4"
    // arguments; change them together.
    m_settings.Set(&CUserIni::m_bySMBusSlaveAddr, 0xD4);
    m_settings.Set(&CUserIni::m_iExternalFlash, 0);
    // ResetAndReopen waits this long before each try for kinds 0x22 and 0x23, so the twenty tries
    // of AHubThatNeverReturnsFailsAfterTwentyTries add up to 20000 ms.
    m_settings.Set(&CUserIni::m_iWaitHubRemoveTime, 1000);
    // The flow sees the slot only through this pointer, so a change to m_slot takes effect at the
    // next open, and a reopen writes the new instance back into the same record.
    m_flow._pZelThread = &m_slot;
  }
  // Runs after a failed ASSERT as well, so a hub left open by a test that returned early is closed
  // here.
  void TearDown() override {
    m_flow.MP_CloseDevice();
    // Tests point this global at a CKivThread on their own stack, and
    // StopFlagBeforeTheFirstResetLeavesTheHubOpen does not reset it. Left set, it would dangle
    // into the next test.
    g_pKivThread = nullptr;
  }

  // The slot record names the chip half as the coordinator would.
  void SelectHub(const std::string& chip) { kiv::test::SelectHub(m_slot, chip); }

  // Opens the selected hub and throws away the calls this made, so that the counts a test checks
  // start with the step under test.
  void OpenSelected() {
    ASSERT_TRUE(m_flow.MP_OpenDevice());
    CallLog::Take();
  }

  // Declared before m_flow, which holds a pointer to it: members are destroyed in reverse order,
  // so the record outlives the flow.
  CZelThread m_slot;
  CMpFlow2 m_flow;
  kiv::test::SettingsGuard m_settings;
  kiv::test::ScopedCallLog m_calls;
  kiv::test::ScopedVirtualClock m_clock;
};

// ---- opening the hub under test ----

TEST_F(FlowBase, WithNoHubEachOpenTriesOneIndexAndClosesNothing) {
  UseBench(FlowBasePreset(""));
  // Any nonzero instance will do here. Zero would mean that no hub is named, which the SMBus open
  // answers by taking the first one it finds.
  m_slot.m_CurDevInst = 0x1234;
  for (const NamedOpen& open : kOpenOps) {
    SCOPED_TRACE(open.name);
    EXPECT_FALSE((m_flow.*open.op)());
    const std::vector<CallRecord> log = CallLog::Take();
    // The failed open at index 0 ends the scan, and an empty bus gets no second scan to confirm
    // the miss, unlike the bus with 64 hubs below.
    EXPECT_EQ(CallsTo(log, "QvHub_Open").size(), 1u);
    EXPECT_TRUE(CallsTo(log, "QvHub_Close").empty());
    EXPECT_EQ(m_flow._hDev, 0u);
  }
}

TEST_F(FlowBase, SixtyFourHubsNoneMatchingAreEachOpenedAndClosedOncePerScan) {
  // 32 chips with both halves: exactly the 64 indexes every loop scans.
  std::string body;
  for (int r = 0; r < 4; ++r) {
    body += kiv::StrFormat("[[root_hub]]\nname = \"pc%d\"\nports = 8\nss_offset = 8\n\n", r);
    for (int p = 1; p <= 8; ++p)
      body += kiv::StrFormat("[[chip]]\nname = \"c%d_%d\"\nparent = \"pc%d\"\nport = %d\nusb3 = true\n\n", r, p, r, p);
  }
  UseBench("[bench]\nname = \"many\"\n\n" + body);
  m_slot.m_CurDevInst = 0x7FFFFFFF;  // no such hub

  for (const NamedOpen& open : kOpenOps) {
    SCOPED_TRACE(open.name);
    EXPECT_FALSE((m_flow.*open.op)());
    const std::vector<CallRecord> log = CallLog::Take();
    const std::vector<CallRecord> opens = CallsTo(log, "QvHub_Open");
    const std::vector<CallRecord> closes = CallsTo(log, "QvHub_Close");
    // A second scan of the same handles confirms the miss.
    ASSERT_EQ(opens.size(), 2u * 64u);
    ASSERT_EQ(closes.size(), 2u * 64u);
    // The modulo folds the second scan onto the first: entry 70 is index 6 of the second scan and
    // must give the same handle as entry 6. Closes are compared in the order of the opens, so each
    // handle is closed before the search ends and in turn.
    for (std::size_t i = 0; i < opens.size(); ++i) {
      EXPECT_EQ(opens[i].args, kiv::StrFormat("index=%d", static_cast<int>(i % 64)));
      EXPECT_EQ(opens[i].result, opens[i % 64].result);
      EXPECT_NE(opens[i].result, 0);
      EXPECT_EQ(closes[i].args, kiv::StrFormat("h=0x%llx", static_cast<unsigned long long>(opens[i].result)));
    }
    // Hubs of other slots get no vendor commands from a search that is not
    // theirs.
    EXPECT_TRUE(CallsTo(log, "QvHub_VdCmdEnable").empty());
    EXPECT_TRUE(CallsTo(log, "QvHub_SmbusVdCmdEnable2").empty());
    EXPECT_EQ(m_flow._hDev, 0u);
  }
}

TEST_F(FlowBase, OpenTakesTheSlotHubAfterClosingTheOthers) {
  UseBench(FlowBasePreset(FlowBaseChip("hub1", 1) + FlowBaseChip("hub2", 2) + FlowBaseChip("hub3", 3)));
  SelectHub("hub2");
  const DWORD start = kiv::TickCount();

  ASSERT_TRUE(m_flow.MP_OpenDevice());
  EXPECT_EQ(m_flow._hDev, DevInstOf("hub2"));
  EXPECT_EQ(kiv::TickCount() - start, 1u);
  const std::vector<CallRecord> log = CallLog::Take();
  // hub1 at index 0 is opened and closed, hub2 at index 1 matches and ends the search, and hub3 is
  // never opened.
  EXPECT_EQ(CallsTo(log, "QvHub_Open").size(), 2u);
  const std::vector<CallRecord> closes = CallsTo(log, "QvHub_Close");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].args, kiv::StrFormat("h=0x%x", DevInstOf("hub1")));
  const std::vector<CallRecord> vendor = CallsTo(log, "QvHub_VdCmdEnable");
  // Only the matching hub gets the vendor command, so hub1 must have been turned down before that
  // step.
  ASSERT_EQ(vendor.size(), 1u);
  EXPECT_EQ(vendor[0].args, kiv::StrFormat("h=0x%x mode=1", DevInstOf("hub2")));
}

TEST_F(FlowBase, AHubLeavingDuringTheSearchDoesNotHideTheSlotHub) {
  // hub1 drops off the bus at its first speed read (another slot's reset):
  // hub2 moves down to index 0, which the search has passed.
  const NamedOpen opens[] = {kOpenOps[0], kOpenOps[2]};
  for (const NamedOpen& open : opens) {
    SCOPED_TRACE(open.name);
    // Built anew for each open, since the drop fault strikes once and leaves the bench without
    // hub1. Only hub2 has a PD controller, which the SMBus open needs there.
    UseBench(FlowBasePreset(FlowBaseChip("hub1", 1) + FlowBaseChip("hub2", 2) + FlowBaseChip("hub3", 3) +
                            "[[pd]]\nname = \"pd2\"\nchip = \"hub2\"\nslave = 0xD4\n\n" +
                            FlowBaseFault("hub1", "QvHub_Speed", "drop", 1)));
    SelectHub("hub2");
    // Both instances are taken before the open, while hub1 is still on the bus.
    const DWORD hub1 = DevInstOf("hub1");
    const DWORD hub3 = DevInstOf("hub3");
    kiv::TraceCapture traces;
    // The first scan opens hub1 at index 0, which drops off, then finds hub3 at index 1 because
    // the others moved down. The second scan finds hub2 at index 0.
    ASSERT_TRUE((m_flow.*open.op)());
    EXPECT_EQ(m_flow._hDev, DevInstOf("hub2"));
    const std::vector<CallRecord> log = CallLog::Take();
    // hub1 and hub3 were opened and closed again, hub2 stays open.
    EXPECT_EQ(CallsTo(log, "QvHub_Close").size(), 2u);
    if (open.op != &CMpFlow::MP_OpenDevice) continue;
    // The traces are those of the first scan, then the one that found it.
    EXPECT_TRUE(traces.Contains(kiv::StrFormat("---===---QK_OpenZelHub index=0, _hDev=%#x\n", hub1)));
    EXPECT_TRUE(traces.Contains(kiv::StrFormat("---===---QK_OpenZelHub index=1, _hDev=%#x\n", hub3)));
    EXPECT_FALSE(traces.Contains("device match return")) << traces.Text();
    EXPECT_TRUE(traces.Contains("MP_OpenDevice: found in scan 2\n")) << traces.Text();
    EXPECT_TRUE(traces.Contains(kiv::StrFormat("---===---MP_OpenDevice success devinst=%#x\n", DevInstOf("hub2"))));
  }
}

TEST_F(FlowBase, AHubRefusingVendorCommandsIsClosed) {
  // The hub matches the slot and opens, but enabling vendor commands fails. The open must then
  // give the handle back, or it would stay open with _hDev at zero and nobody left to close it.
  UseBench(FlowBasePreset(FlowBaseChip("hub1", 1) + FlowBaseFault("hub1", "QvHub_VdCmdEnable", "fail")));
  SelectHub("hub1");
  EXPECT_FALSE(m_flow.MP_OpenDevice());
  EXPECT_EQ(m_flow._hDev, 0u);
  EXPECT_EQ(CallsTo(CallLog::Take(), "QvHub_Close").size(), 1u);
}

TEST_F(FlowBase, SpeedCodeOneDecidesBetweenTheTwoOpens) {
  struct Case {
    const char* hub;
    OpenOp op;
    bool opened;
  };
  // The ft3 chip reports speed code 1: MP_OpenDevice turns it down and MP_OpenDeviceSpeed1 takes
  // it, and for other codes it is the other way round. The slot's instance matches in both cases,
  // so the speed alone decides.
  const Case cases[] = {
      {"ft3", &CMpFlow::MP_OpenDevice, false},
      {"ft3", &CMpFlow::MP_OpenDeviceSpeed1, true},
      {"plain", &CMpFlow::MP_OpenDevice, true},
      {"plain", &CMpFlow::MP_OpenDeviceSpeed1, false},
      // A failed speed read counts as the preset, not as the code of the
      // speed-1 hub scanned before it.
      {"mute", &CMpFlow::MP_OpenDevice, true},
      {"mute", &CMpFlow::MP_OpenDeviceSpeed1, false},
  };
  // Port order is scan order here: ft3 comes right before mute, so a speed value carried over from
  // one index to the next would show up in the mute cases.
  UseBench(FlowBasePreset(FlowBaseChip("ft3", 1, "ft3 = true") + FlowBaseChip("mute", 2) + FlowBaseChip("plain", 3) +
                          FlowBaseFault("mute", "QvHub_Speed", "fail")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hub);
    SelectHub(c.hub);
    EXPECT_EQ((m_flow.*c.op)(), c.opened ? TRUE : FALSE);
    EXPECT_EQ(m_flow._hDev, c.opened ? DevInstOf(c.hub) : 0u);
    // The next case must start without an open handle, whether or not this one opened a hub.
    m_flow.MP_CloseDevice();
  }
}

TEST_F(FlowBase, StopFlagEndsEveryOpenLoopAfterTheCurrentIndex) {
  UseBench(FlowBasePreset(FlowBaseChip("hub1", 1) + FlowBaseChip("hub2", 2) +
                          "[[pd]]\nname = \"pd1\"\nchip = \"hub1\"\nslave = 0xD4\n\n"));
  // The slot's hub is at index 1, so the search cannot end early by a match. After index 0 only
  // the stop flag can end it, hence one open and one close.
  SelectHub("hub2");
  CKivThread coordinator;
  coordinator.m_bStop = 1;
  // IsStopRequested reads the flag through this global. Without a coordinator nothing counts as
  // stopped, as the last check of this test shows.
  g_pKivThread = &coordinator;
  ASSERT_TRUE(IsStopRequested());

  for (const NamedOpen& open : kOpenOps) {
    SCOPED_TRACE(open.name);
    EXPECT_FALSE((m_flow.*open.op)());
    const std::vector<CallRecord> log = CallLog::Take();
    EXPECT_EQ(CallsTo(log, "QvHub_Open").size(), 1u);
    EXPECT_EQ(CallsTo(log, "QvHub_Close").size(), 1u);
    EXPECT_EQ(m_flow._hDev, 0u);
  }
  g_pKivThread = nullptr;
  EXPECT_FALSE(IsStopRequested());
}

// The waits of a cycle look at the stop flag: a long one ends at once when
// testing is stopped, a short one (up to a check interval) is taken whole.
TEST_F(FlowBase, AStopAwareWaitEndsAtTheStopAndTakesAShortWaitWhole) {
  struct Case {
    DWORD ms;
    bool stopped;
    bool result;
    DWORD elapsed;
  };
  // The result tells whether testing goes on, not whether the time was spent: a stopped 100 ms
  // wait takes its 100 ms and still gives false, and a stopped wait of 0 gives false too. The ten
  // minutes pass on the virtual clock only.
  const Case cases[] = {
      {0, false, true, 0},          {100, false, true, 100},       {600000, false, true, 600000},
      {0, true, false, 0},          {100, true, false, 100},       {600000, true, false, 0},
  };
  CKivThread coordinator;
  g_pKivThread = &coordinator;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ms << (c.stopped ? " stopped" : ""));
    coordinator.m_bStop = c.stopped ? 1 : 0;
    const DWORD start = kiv::TickCount();
    EXPECT_EQ(WaitUnlessStopped(c.ms), c.result);
    EXPECT_EQ(kiv::TickCount() - start, c.elapsed);
  }
  g_pKivThread = nullptr;
}

TEST_F(FlowBase, SmbusOpenTakesTheSlotHubOrWithoutOneTheFirst) {
  UseBench(FlowBasePreset(FlowBaseChip("hub1", 1) + FlowBaseChip("hub2", 2) +
                          "[[pd]]\nname = \"pd1\"\nchip = \"hub1\"\nslave = 0xD4\n\n" +
                          "[[pd]]\nname = \"pd2\"\nchip = \"hub2\"\nslave = 0xD4\n\n"));
  struct Case {
    const char* selected;  // nullptr: a command line that names no hub
    const char* opened;
  };
  // Both hubs have a PD controller at 0xD4, so an answer over SMBus does not tell them apart. With
  // hub2 selected the search has to pass hub1 by its instance; with instance 0 it stops at hub1.
  const Case cases[] = {{"hub2", "hub2"}, {"hub1", "hub1"}, {nullptr, "hub1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected != nullptr ? c.selected : "none");
    if (c.selected != nullptr)
      SelectHub(c.selected);
    else
      m_slot.m_CurDevInst = 0;
    ASSERT_TRUE(m_flow.MP_OpenSmbusDevice());
    EXPECT_EQ(m_flow._hDev, DevInstOf(c.opened));
    // Vendor commands may go only to the hub that was opened. With hub2 selected, a command tried
    // on hub1 along the way would show hub1's handle here.
    for (const CallRecord& call : CallsTo(CallLog::Take(), "QvHub_SmbusVdCmdEnable2"))
      EXPECT_EQ(call.args, kiv::StrFormat("h=0x%x mode=1 slave=0xd4", DevInstOf(c.opened)));
    m_flow.MP_CloseDevice();
  }
}

// ---- resets ----

TEST_F(FlowBase, EachResetKindSendsItsCommand) {
  struct Case {
    BYTE kind;
    int smbus;
    int externalFlash;
    const char* entry;  // nullptr: nothing is sent
    const char* args;   // after the handle
  };
  // The SMBus setting changes the command for kind 0x22 only: 0x23 goes out as QvHub_ResetCode
  // even with SMBus on. The external flash setting is passed on by 0x21 and has no effect on 0x22,
  // which sends a=1 b=1 with it set.
  const Case cases[] = {
      {0x00, 0, 0, "QvHub_SWReset", ""},
      {0x21, 0, 0, "QvHub_FWReset", " ext=0"},
      {0x21, 0, 1, "QvHub_FWReset", " ext=1"},
      {0x22, 0, 1, "QvHub_ResetCode", " a=1 b=1"},
      {0x22, 1, 0, "QvHub_SmbusReset2Flash2", " slave=0xd4"},
      {0x23, 1, 0, "QvHub_ResetCode", " a=0 b=0"},
      {0x24, 0, 0, nullptr, ""},
      {0xFF, 1, 1, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kiv::StrFormat("kind %#x smbus %d ext %d", c.kind, c.smbus, c.externalFlash));
    // Each case gets a new bench, because the reset of the case before has taken its hub through a
    // restart.
    UseBench(FlowBasePreset(FlowBaseChip("hub1", 1) + "[[pd]]\nname = \"pd1\"\nchip = \"hub1\"\nslave = 0xD4\n\n"));
    SelectHub("hub1");
    OpenSelected();
    GetUserIni()->m_iEnableSMBUS = c.smbus;
    GetUserIni()->m_iExternalFlash = c.externalFlash;

    EXPECT_EQ(m_flow.MP_Reset(c.kind), c.entry != nullptr ? TRUE : FALSE);
    std::vector<CallRecord> resets = CallLog::Take();
    // The log can hold other calls made around the reset; only the reset commands are compared.
    resets.erase(std::remove_if(resets.begin(), resets.end(), [](const CallRecord& r) { return !IsResetCall(r); }),
                 resets.end());
    if (c.entry == nullptr) {
      EXPECT_TRUE(resets.empty());
      continue;
    }
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].entry, c.entry);
    // An open handle equals the hub's device instance on this bench, so the slot record gives the
    // expected handle.
    EXPECT_EQ(resets[0].args, kiv::StrFormat("h=0x%x%s", m_slot.m_CurDevInst, c.args));
  }
}

TEST_F(FlowBase, ResetRetryMakesUpToTenAttemptsAndAlwaysCloses) {
  struct Case {
    int failures;
    BOOL result;
    std::size_t attempts;
    DWORD elapsed;  // only the pause after a good attempt
  };
  // With 2 failures, attempts one and two fail, the third succeeds and the 128 ms pause follows.
  // With 10 failures the tenth attempt is the last, so the result is FALSE and no time passes,
  // since failed attempts follow each other without a pause.
  const Case cases[] = {{0, TRUE, 1, 128}, {2, TRUE, 3, 128}, {9, TRUE, 10, 128}, {10, FALSE, 10, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    UseBench(FlowBasePreset(FlowBaseChip("hub1", 1) + FlowBaseFault("hub1", "QvHub_ResetCode", "fail", c.failures)));
    SelectHub("hub1");
    OpenSelected();
    const DWORD start = kiv::TickCount();
    EXPECT_EQ(m_flow.MP_ResetRetry(kResetToFlashCode), c.result);
    EXPECT_EQ(kiv::TickCount() - start, c.elapsed);
    const std::vector<CallRecord> log = CallLog::Take();
    EXPECT_EQ(CallsTo(log, "QvHub_ResetCode").size(), c.attempts);
    // The handle is closed once, after the last attempt, whether or not the reset got through. The
    // attempts all use the same handle.
    EXPECT_EQ(CallsTo(log, "QvHub_Close").size(), 1u);
    EXPECT_EQ(m_flow._hDev, 0u);
  }
}

TEST_F(FlowBase, StopFlagBeforeTheFirstResetLeavesTheHubOpen) {
  UseBench(FlowBasePreset(FlowBaseChip("hub1", 1)));
  SelectHub("hub1");
  OpenSelected();
  CKivThread coordinator;
  coordinator.m_bStop = 1;
  g_pKivThread = &coordinator;

  // The flag is checked before anything is sent. The hub has not been reset, so its handle is
  // still good and stays with the flow, and the empty log shows that the library was not called at
  // all.
  EXPECT_FALSE(m_flow.MP_ResetAndReopen(kResetToFlashCode));
  EXPECT_EQ(m_flow._hDev, DevInstOf("hub1"));
  EXPECT_TRUE(CallLog::Take().empty());
}

TEST_F(FlowBase, AnUnknownKindFailsWithoutWaiting) {
  UseBench(FlowBasePreset(FlowBaseChip("hub1", 1)));
  SelectHub("hub1");
  OpenSelected();
  const DWORD start = kiv::TickCount();
  // No reset was sent, so there is no restart to wait for: the call closes the hub and returns
  // without the 128 ms pause or a single search.
  EXPECT_FALSE(m_flow.MP_ResetAndReopen(0x42));
  EXPECT_EQ(kiv::TickCount(), start);
  EXPECT_EQ(m_flow._hDev, 0u);
  const std::vector<CallRecord> log = CallLog::Take();
  EXPECT_TRUE(CallsTo(log, "QvHub_Open").empty());
  EXPECT_EQ(CallsTo(log, "QvHub_Close").size(), 1u);
}

TEST_F(FlowBase, ReopenWaitsBeforeEveryTryByKind) {
  struct Case {
    BYTE kind;
    int waitSetting;
    int resetDelay;
    DWORD elapsed;
    bool sameInstance;  // the ROM code is another identity
  };
  // The 128 ms pause after the reset counts toward the hub's delay. For kind 0x23 the tries come
  // at 428, 728 and 1028 ms, and the hub is back after 1000, so the third one finds it. For 0x21
  // with a delay of 2500 they come at 1128, 2128 and 3128 ms.
  const Case cases[] = {
      // 1000 ms per try whatever the setting: back at the third try.
      {0x21, 300, 2500, 128 + 3 * 1000, false},
      {0x21, 5000, 500, 128 + 1000, false},
      // The setting's wait per try: back at the third try.
      {0x23, 300, 1000, 128 + 3 * 300, true},
      {0x22, 2000, 250, 128 + 2000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kiv::StrFormat("kind %#x wait %d delay %d", c.kind, c.waitSetting, c.resetDelay));
    UseBench(FlowBasePreset(FlowBaseChip("hub1", 1, kiv::StrFormat("reset_delay_ms = %d", c.resetDelay))));
    GetUserIni()->m_iWaitHubRemoveTime = c.waitSetting;
    SelectHub("hub1");
    // Kept from before the reset, because the reopen may write a new instance into the slot
    // record.
    const DWORD before = m_slot.m_CurDevInst;
    OpenSelected();

    const DWORD start = kiv::TickCount();
    ASSERT_TRUE(m_flow.MP_ResetAndReopen(c.kind));
    EXPECT_EQ(kiv::TickCount() - start, c.elapsed);
    EXPECT_NE(m_flow._hDev, 0u);
    // The slot record has to follow the hub into its new identity. If it kept the old instance,
    // the next open would search for a hub that is no longer on the bus.
    EXPECT_EQ(m_flow._hDev, m_slot.m_CurDevInst);
    EXPECT_EQ(m_flow._hDev, DevInstOf("hub1"));
    EXPECT_EQ(m_slot.m_CurDevInst == before, c.sameInstance);
    EXPECT_EQ(m_flow.IsInRomCode(), c.kind == kResetToRomCode ? TRUE : FALSE);
    m_flow.MP_CloseDevice();
  }
}

TEST_F(FlowBase, AHubThatNeverReturnsFailsAfterTwentyTries) {
  UseBench(FlowBasePreset(FlowBaseChip("hub1", 1) + FlowBaseFault("hub1", "reset", "never")));
  SelectHub("hub1");
  const DWORD before = m_slot.m_CurDevInst;
  // Attached so that the test can show that nothing is printed when the hub stays away.
  CRightView pane;
  m_flow._pRightView = &pane;
  OpenSelected();

  const DWORD start = kiv::TickCount();
  EXPECT_FALSE(m_flow.MP_ResetAndReopen(kResetToFlashCode));
  // The pause after the reset, then twenty waits of 1000 ms. The searches themselves add no time,
  // because each one fails at the first index of an empty bus.
  EXPECT_EQ(kiv::TickCount() - start, 128u + 20u * 1000u);
  EXPECT_EQ(m_flow._hDev, 0u);
  // A failed reopen leaves the slot record as it was, so the slot still names its hub.
  EXPECT_EQ(m_slot.m_CurDevInst, before);
  // One search per try; the version line of a hub that is gone is not shown.
  EXPECT_EQ(CallsTo(CallLog::Take(), "QvHub_Open").size(), 20u);
  EXPECT_EQ(pane.Text(), "");
  m_flow._pRightView = nullptr;
}

TEST_F(FlowBase, TheResetIntoFlashCodeShowsTheRunningVersion) {
  UseBench(FlowBasePreset(
      FlowBaseChip("hub1", 1) + FlowBaseChip("hub2", 2) + "[[pd]]\nname = \"pd1\"\nchip = \"hub1\"\nslave = 0xD4\n" +
      "area_a = { major = 1, minor = 2 }\n\n" + "[[pd]]\nname = \"pd2\"\nchip = \"hub2\"\nslave = 0xD4\n" +
      "area_a = { major = 3, minor = 4 }\n\n"));
  struct Case {
    int smbus;
    const char* line;
  };
  // With SMBus the PD controller of the slot's own hub answers, not the
  // first one that takes SMBus vendor commands.
  const Case cases[] = {{0, "After Update Device FwVer:0x0120\n"}, {1, "Current FwVersion is (3.4)!\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.smbus);
    CRightView pane;
    m_flow._pRightView = &pane;
    SelectHub("hub2");
    OpenSelected();
    // Switched on only after the open and set back to 0 at the end of the loop, so the hub is
    // opened under the same settings in both cases.
    GetUserIni()->m_iEnableSMBUS = c.smbus;
    ASSERT_TRUE(m_flow.MP_ResetAndReopen(kResetToFlashCode));
    EXPECT_EQ(m_flow._hDev, DevInstOf("hub2"));
    EXPECT_EQ(pane.Text(), c.line);
    m_flow.MP_CloseDevice();
    // The pane lives for one pass of the loop only, so the flow must let go of it before it is
    // destroyed.
    m_flow._pRightView = nullptr;
    GetUserIni()->m_iEnableSMBUS = 0;
  }
}

TEST_F(FlowBase, ResetToRomCodeLeavesAHubInRomCodeAlone) {
  // A chip without a firmware key has no flash code to boot, so it runs ROM code from the start.
  UseBench(FlowBasePreset("[[chip]]\nname = \"blank\"\nparent = \"pc\"\nport = 1\nusb3 = false\n\n"));
  SelectHub("blank");
  OpenSelected();
  ASSERT_TRUE(m_flow.IsInRomCode());
  // Drops whatever the ROM code check above has logged, so that only the calls of
  // MP_ResetToRomCode are counted.
  CallLog::Take();
  EXPECT_TRUE(m_flow.MP_ResetToRomCode());
  // Already being in ROM code counts as success, and the handle stays open for the caller, with no
  // reset and no reopen.
  EXPECT_EQ(m_flow._hDev, DevInstOf("blank"));
  const std::vector<CallRecord> log = CallLog::Take();
  EXPECT_EQ(std::count_if(log.begin(), log.end(), IsResetCall), 0);
}

// ---- status reads ----

TEST_F(FlowBase, StatusReadsGiveZeroWhenTheHubDoesNotAnswer) {
  UseBench(FlowBasePreset(FlowBaseChip("hub1", 1, "revision = 3") + FlowBaseChip("hub2", 2) +
                          FlowBaseFault("hub2", "QvHub_Status", "fail") +
                          FlowBaseFault("hub2", "QvHub_ReadMem", "fail") + FlowBaseChip("hub3", 3) +
                          kiv::test::FaultTable("hub3", "QvHub_ReadMem",
                                                "mode = \"value\"\nvalue = 0\ncount = 1\naddr = [0xDFFF, 0xDFFF]")));
  struct Case {
    const char* hub;
    BOOL ok;
    WORD version;
    BYTE revision;
  };
  const Case cases[] = {{"hub1", TRUE, 0x0120, 3}, {"hub2", FALSE, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hub);
    SelectHub(c.hub);
    OpenSelected();
    // The outputs start at all ones, so a read that fails without writing to them would be
    // noticed: on failure the caller must find zero, not an old value.
    WORD version = 0xFFFF;
    WORD bank = 0xFFFF;
    EXPECT_EQ(m_flow.MP_GetFwVersion(&version), c.ok);
    EXPECT_EQ(m_flow.MP_GetCurrentBank(&bank), c.ok);
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(bank, 0);
    BYTE revision = 0xFF;
    EXPECT_EQ(m_flow.MP_ReadChipRevision(&revision), c.ok);
    EXPECT_EQ(revision, c.revision);
    m_flow.MP_CloseDevice();
  }

  // One read that reports success with another byte: the two reads disagree,
  // so no revision is given; the next pair agrees on the chip's own.
  SelectHub("hub3");
  OpenSelected();
  BYTE revision = 0xFF;
  // The fault changes one read of 0xDFFF to 0 and is then used up. The first pair reads 0 and 4,
  // which disagree, so the call fails and gives 0; the second pair reads 4 twice.
  EXPECT_FALSE(m_flow.MP_ReadChipRevision(&revision));
  EXPECT_EQ(revision, 0);
  EXPECT_TRUE(m_flow.MP_ReadChipRevision(&revision));
  EXPECT_EQ(revision, 4);
  m_flow.MP_CloseDevice();
}

// After a reset into flash code: the status block alone says what runs, and
// one that cannot be read proves nothing.
TEST_F(FlowBase, TheRunningCodeCheckNeedsAReadableStatusShowingTheExpectedCode) {
  UseBench(FlowBasePreset(FlowBaseChip("hub", 1) + FlowBaseChip("dual", 2, "dual_bank = true") +
                          "[[chip]]\nname = \"blank\"\nparent = \"pc\"\nport = 3\nusb3 = false\n\n" +
                          FlowBaseChip("mute", 4) + FlowBaseFault("mute", "QvHub_Status", "fail") +
                          "[[chip]]\nname = \"garbled\"\nparent = \"pc\"\nport = 5\nusb3 = false\n\n" +
                          kiv::test::FaultTable("garbled", "QvHub_Status", "mode = \"value\"\nvalue = -1\ncount = 1")));
  struct Case {
    const char* name;
    const char* hub;
    CMpFlow::RunningCode expected;
    const char* failLine;  // nullptr: the check passes
  };
  // An empty expectation asks only for flash code; version and bank are compared only when they
  // are given. So "hub" passes with {} but fails against 0x0123 because it runs 0x0120.
  const Case cases[] = {
      {"flash code, nothing more asked", "hub", {}, nullptr},
      {"the expected version and bank", "dual", {.version = 0x0120, .bank = 0}, nullptr},
      {"another version", "hub", {.version = 0x0123, .bank = std::nullopt},
       "Cur Hub Ver[0120] is not Bin File Ver[0123]\n"},
      {"another bank", "dual", {.version = 0x0120, .bank = 1}, "Hub runs bank 0, not the bank written (1)\n"},
      {"ROM code", "blank", {}, "This hub is in rom code\n"},
      {"status unreadable", "mute", {}, "Get HubStatus fail!\n"},
      // Every byte inverted once: a ROM-code hub would read as flash code.
      {"one garbled status read", "garbled", {}, "Get HubStatus fail!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SelectHub(c.hub);
    OpenSelected();
    // Filled beforehand to show that a passing check empties the line, so a caller cannot print
    // the message of an earlier failure.
    std::string line = "stale";
    EXPECT_EQ(m_flow.MP_CheckRunningCode(c.expected, &line), c.failLine == nullptr ? TRUE : FALSE);
    EXPECT_EQ(line, c.failLine == nullptr ? "" : c.failLine);
    m_flow.MP_CloseDevice();
  }
}

// ---- pages of an image ----

TEST(FlowPages, TakeAndCopyMoveOneWholePageInsideTheImage) {
  struct Case {
    DWORD imageLen;
    DWORD address;
    bool inside;
  };
  // The whole page around the address must fit in the image, not just the address. With length
  // 0x10FF, address 0x1000 needs bytes up to 0x10FF, one more than there are; with 0x1100 even the
  // page's last address is fine.
  const Case cases[] = {
      {0x1000, 0x0000, true},  {0x1000, 0x01FF, true}, {0x1000, 0x0FFF, true},  {0x1000, 0x1000, false},
      {0x10FF, 0x1000, false}, {0x1100, 0x10FF, true}, {0x0080, 0x0000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kiv::StrFormat("len %#x address %#x", c.imageLen, c.address));
    std::vector<BYTE> image(c.imageLen);
    // Since 7 and 256 have no common factor, any 256 bytes in a row hold each value once. A page
    // that is all 0xFF can therefore only come from MP_TakePage, not from the pattern.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<BYTE>(i * 7 + 1);
    const std::vector<BYTE> original = image;
    BYTE page[CMpFlow::kPageSize] = {};

    EXPECT_EQ(CMpFlow::MP_TakePage(image.data(), c.imageLen, c.address, page), c.inside ? TRUE : FALSE);
    // A refused take must leave the image as it was, and the copy has to refuse the same address,
    // so that the two agree on what lies inside.
    if (!c.inside) {
      EXPECT_EQ(image, original);
      EXPECT_EQ(CMpFlow::MP_CopyPage(image.data(), c.imageLen, c.address, page), FALSE);
      continue;
    }
    // Clears the low eight bits to get the start of the page: 0x01FF gives 0x0100, and 0x0FFF
    // gives 0x0F00.
    const DWORD base = c.address & ~0xFFu;
    EXPECT_EQ(std::memcmp(page, original.data() + base, CMpFlow::kPageSize), 0);
    EXPECT_TRUE(std::all_of(image.begin() + base, image.begin() + base + 256, [](BYTE b) { return b == 0xFF; }));
    // The bytes before and after the page must be untouched; for base 0x0100 these are 0x0000 to
    // 0x00FF and everything from 0x0200 on.
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + base, original.begin()));
    EXPECT_TRUE(std::equal(image.begin() + base + 256, image.end(), original.begin() + base + 256));
    // Copying the page back to the same address undoes the take, so the image must equal the
    // original byte for byte.
    EXPECT_TRUE(CMpFlow::MP_CopyPage(image.data(), c.imageLen, c.address, page));
    EXPECT_EQ(image, original);
  }
}

}  // namespace
