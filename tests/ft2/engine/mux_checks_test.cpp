/*
 * Checks the scripts and loops that switch the muxes against fakes that write down the calls they
 * get. The port mux scripts run on a recording host, which fails a call when told its text; the
 * 10G commands and the connect poll run on a hub whose memory reads follow a script and are noted
 * with their tick. Comparing traces holds the order, the arguments and the timing as well as the
 * result. Tests that wait do so on a virtual clock, and the stop test also swaps the global thread
 * pointer and has to put it back.
 */
#include "ft2/engine/mux_checks.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <deque>
#include <map>

#include "platform/clock.h"
#include "platform/str_format.h"
#include "programming/zelthread.h"
#include "support/virtual_clock.h"

namespace {

using kiv::ft2::MuxOp;
using kiv::ft2::MuxStep;

// A host that records what the script asks and fails the operations it is
// told to.
class RecordingHost : public kiv::ft2::PortMuxHost {
 public:
  int Prepare() override { return Note("prepare"); }
  int PowerOff(WORD code) override { return Note(kiv::StrFormat("off %04X", code)); }
  int PowerOn(WORD code) override { return Note(kiv::StrFormat("on %04X", code)); }
  // The addresses and the timeout are part of the text, so the trace shows that they came through
  // from the script and from the caller.
  int Connected(WORD status, WORD speed, unsigned timeoutMs) override {
    return Note(kiv::StrFormat("connected %04X %04X %u", status, speed, timeoutMs));
  }
  int Disconnected(WORD status, unsigned timeoutMs) override {
    return Note(kiv::StrFormat("disconnected %04X %u", status, timeoutMs));
  }
  bool WritePhy(WORD reg, WORD value) override { return Note(kiv::StrFormat("phy %04X %04X", reg, value)) != 0; }
  // Lines share the list with the operations, so their place between the calls is checked too.
  // Unlike the operations, they cannot be made to fail.
  void Line(int level, const std::string& text) override { calls.push_back(std::to_string(level) + " " + text); }
  int Child(WORD port) override { return Note(kiv::StrFormat("child %u", port)); }

  // Holds the exact text of calls as they are noted. An entry with another timeout or in
  // lower-case hex would match nothing, and the call would succeed.
  std::set<std::string> failing;
  std::vector<std::string> calls;

 private:
  // The call is noted before its result is looked up, so a failing one is in the trace as well.
  int Note(const std::string& call) {
    calls.push_back(call);
    return failing.count(call) != 0 ? 0 : 1;
  }
};

// The PHY steps name no register and so use the script's phyReg. A failed kPhy ends the script,
// while a failed kPhyUnchecked writes its failure line and goes on to kPass, which gives the 1.
constexpr MuxStep kSteps[] = {
    {.op = MuxOp::kPrepare, .text = "prepare fail"},
    {.op = MuxOp::kPowerOff, .value = 0xFF08},
    {.op = MuxOp::kPhy, .value = 0x1200},
    {.op = MuxOp::kPowerOn, .value = 0xFE00},
    {.op = MuxOp::kConnected, .text = "came not"},
    {.op = MuxOp::kLine, .text = "half way"},
    {.op = MuxOp::kDisconnected, .text = "went not"},
    {.op = MuxOp::kPhyUnchecked, .value = 0x0000},
    {.op = MuxOp::kPass},
};
constexpr kiv::ft2::PortMuxScript kScript{
    .name = "Check Thing", .phyReg = 0x0171, .statusAddr = 0x8306, .speedAddr = 0x8307, .steps = kSteps};

TEST(PortMux, AScriptRunsItsStepsAndEndsAtTheFirstThatFails) {
  // The trace of a passing run. Nine steps give ten entries: each of the two PHY writes adds a
  // line of its own, and kPass adds nothing.
  const std::vector<std::string> all = {"prepare",
                                        "off FF08",
                                        "phy 0171 1200",
                                        "4 Check Thing: SmBus_WritePhy 0x1200 to addr(0x171) Success",
                                        "on FE00",
                                        "connected 8306 8307 700",
                                        "4 Check Thing: half way",
                                        "disconnected 8306 700",
                                        "phy 0171 0000",
                                        "4 Check Thing: SmBus_WritePhy 0x0 to addr(0x171) Success"};
  struct Case {
    const char* name;
    std::set<std::string> failing;
    int result;
    // Counts entries and not steps: "no device" fails at the fifth step but has 6, since the line
    // of the PHY write is one of them.
    size_t calls;              // of all, in order
    std::vector<std::string> tail;  // after them
  };
  const Case cases[] = {
      {"all pass", {}, 1, all.size(), {}},
      {"prepare", {"prepare"}, 0, 1, {"2 Check Thing Fail: prepare fail"}},
      {"power results are not looked at", {"off FF08", "on FE00"}, 1, all.size(), {}},
      {"a route not written", {"phy 0171 1200"}, 0, 3,
       {"2 Check Thing Fail: SmBus_WritePhy 0x1200 to addr(0x171) Fail"}},
      {"no device", {"connected 8306 8307 700"}, 0, 6, {"2 Check Thing Fail: came not"}},
      {"the device stays", {"disconnected 8306 700"}, 0, 8, {"2 Check Thing Fail: went not"}},
      {"the unchecked write goes on", {"phy 0171 0000"}, 1, all.size() - 1,
       {"2 Check Thing Fail: SmBus_WritePhy 0x0 to addr(0x171) Fail"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHost host;
    host.failing = c.failing;
    EXPECT_EQ(kiv::ft2::RunPortMux(kScript, host, 700), c.result);
    // The expected trace is the start of the passing one and then the tail. For the unchecked
    // write that is nine entries, with the failure line in place of the last success line.
    std::vector<std::string> expected(all.begin(), all.begin() + static_cast<long>(c.calls));
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(host.calls, expected);
  }
}

TEST(PortMux, AScriptWithoutAPassStepFails) {
  // The one step succeeds, yet running off the end of the table gives 0: a pass has to be stated
  // by a step.
  constexpr MuxStep steps[] = {{.op = MuxOp::kPowerOn, .value = 0xFE00}};
  RecordingHost host;
  EXPECT_EQ(kiv::ft2::RunPortMux({.name = "X", .phyReg = 1, .statusAddr = 2, .speedAddr = 3, .steps = steps}, host, 0),
            0);
}

// A step may name its own PHY register, wait for the device on a port, and
// end the check with its write's result.
TEST(PortMux, AStepMayNameItsRegisterFindTheDeviceAndEndOnItsWrite) {
  // The first write goes to 0x013B, named by its step; kPhyResult names none and goes to the
  // script's 0x0170. kPhyResult ends the script whether its write succeeds or not, so the line
  // after it is in none of the expected traces.
  constexpr MuxStep steps[] = {
      {.op = MuxOp::kPhy, .value = 0x0000, .phyReg = 0x013B},
      {.op = MuxOp::kChild, .value = 3, .text = "no reader"},
      {.op = MuxOp::kPhyResult, .value = 0x0000, .text = "Disconnect"},
      {.op = MuxOp::kLine, .text = "never reached"},
  };
  const kiv::ft2::PortMuxScript script{
      .name = "Check Thing", .phyReg = 0x0170, .statusAddr = 0x8406, .speedAddr = 0, .steps = steps};
  struct Case {
    const char* name;
    std::set<std::string> failing;
    int result;
    std::vector<std::string> calls;
  };
  // When the last write fails, the step's own text makes the failure line, where a kPhy step would
  // name the value and the register. When it succeeds, the usual write line comes first and the
  // "Pass" line after it.
  const Case cases[] = {
      {"all pass", {}, 1,
       {"phy 013B 0000", "4 Check Thing: SmBus_WritePhy 0x0 to addr(0x13b) Success", "child 3", "phy 0170 0000",
        "4 Check Thing: SmBus_WritePhy 0x0 to addr(0x170) Success", "4 Check Thing: Disconnect Pass"}},
      {"no device on the port", {"child 3"}, 0,
       {"phy 013B 0000", "4 Check Thing: SmBus_WritePhy 0x0 to addr(0x13b) Success", "child 3",
        "2 Check Thing Fail: no reader"}},
      {"the last write fails the check", {"phy 0170 0000"}, 0,
       {"phy 013B 0000", "4 Check Thing: SmBus_WritePhy 0x0 to addr(0x13b) Success", "child 3", "phy 0170 0000",
        "2 Check Thing Fail: Disconnect Fail"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHost host;
    host.failing = c.failing;
    EXPECT_EQ(kiv::ft2::RunPortMux(script, host, 0), c.result);
    EXPECT_EQ(host.calls, c.calls);
  }
}

// Hub memory whose reads of an address follow a script (the last value
// holds); a write to failWrite fails. Each call is noted with its time.
class ScriptedHub : public kiv::ft2::HubLink {
 public:
  // {0x81, 0xA1} reads as 0x81 and from then on as 0xA1. An address without a script reads as 0.
  std::map<int, std::deque<BYTE>> reads;
  // -1 matches none of the addresses used here, so by default no write fails.
  int failWrite = -1;
  std::vector<std::string> calls;

  BOOL QK_ReadMem(DWORD /*h*/, int addr, BYTE* buf, int /*len*/) override {
    std::deque<BYTE>& script = reads[addr];
    *buf = script.empty() ? 0 : script.front();
    if (script.size() > 1) script.pop_front();
    calls.push_back(kiv::StrFormat("R %04X %02X @%u", addr, *buf, static_cast<unsigned>(kiv::TickCount())));
    // Reads always succeed; a test steers the outcome through the value read.
    return TRUE;
  }
  BOOL QK_WriteMem(DWORD /*h*/, int addr, BYTE* buf, int /*len*/) override {
    // A write leaves the read script alone: what is read back at the command's address comes from
    // reads and not from the byte written.
    calls.push_back(kiv::StrFormat("W %04X %02X @%u", addr, *buf, static_cast<unsigned>(kiv::TickCount())));
    return addr == failWrite ? FALSE : TRUE;
  }
};

// Two results are joined here, that of the rows and that of the reset. A failing row skips the
// rows after it but not the reset, and a failing reset turns passing rows into a 0 and writes the
// given text at level 2.
TEST(TenGRows, TheRowsRunUntilOneFailsAndTheRouteAlwaysGoesBack) {
  struct Case {
    const char* name;
    int failingRow;  // 0: none
    bool reset;
    int result;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"all pass", 0, true, 1, {"row 1", "row 2", "row 3", "reset"}},
      {"row 2 fails", 2, true, 0, {"row 1", "row 2", "reset"}},
      {"the reset fails after passing rows", 0, false, 0, {"row 1", "row 2", "row 3", "reset", "2 no reset"}},
  };
  const int rows[] = {1, 2, 3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> calls;
    const int result = kiv::ft2::RunTenGRows(
        std::span<const int>(rows),
        [&](const int& row) {
          calls.push_back(kiv::StrFormat("row %d", row));
          return row == c.failingRow ? 0 : 1;
        },
        [&] {
          calls.push_back("reset");
          return c.reset;
        },
        [&](int level, const std::string& text) { calls.push_back(std::to_string(level) + " " + text); }, "no reset");
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(calls, c.calls);
  }
}

TEST(TenGMux, TheHubsCommandIsPolledEveryIntervalUntilDone) {
  struct Case {
    const char* name;
    std::deque<BYTE> results;
    int failWrite;
    int result;
    std::vector<std::string> calls;
    std::vector<std::string> lines;
  };
  // The command and its result share address 0xDF45, and the first read comes one interval after
  // the write. Reading 0x81, the command itself, means still busy. 0xA1 has no bit of the mask
  // 0x02 and passes; 0xA2 & 0x02 is 2, which fails without a level 2 line. With 1000 ms allowed,
  // the read at 1000 is still made before the timeout line. A failed write is followed by no read.
  const Case cases[] = {
      {"done on the second read", {0x81, 0xA1}, -1, 1, {"W DF45 81 @0", "R DF45 81 @500", "R DF45 A1 @1000"}, {}},
      {"a fail bit of the mask", {0xA2}, -1, 0, {"W DF45 81 @0", "R DF45 A2 @500"}, {}},
      {"never done", {0x81}, -1, 0, {"W DF45 81 @0", "R DF45 81 @500", "R DF45 81 @1000"},
       {"2 Check 10G Mux Fail: Polling result Timeout"}},
      {"the command not written", {}, 0xDF45, 0, {"W DF45 81 @0"},
       {"2 Check 10G Mux Fail: QK_WriteMem 0x81 to addr(0xdf45) Fail"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kiv::test::ScopedVirtualClock clock;
    ScriptedHub hub;
    hub.reads[0xDF45] = c.results;
    hub.failWrite = c.failWrite;
    std::vector<std::string> lines;
    const int result = kiv::ft2::RunTenGCommand(
        {.hub = hub, .handle = 1},
        [&lines](int level, const std::string& text) {
          // Lines of other levels are dropped, so the cases do not depend on them.
          if (level == 2) lines.push_back("2 " + text);
        },
        {.name = "Check 10G Mux", .command = 0x81, .failMask = 0x02, .timeoutMs = 1000, .pollMs = 500});
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(hub.calls, c.calls);
    EXPECT_EQ(lines, c.lines);
  }
}

// A stop (a quit) as the hub takes its command: the poll of a mux that never
// answers ends within a second, however long "Polling MUX Timeout" is, and
// without a line, as the mux was not found wanting.
TEST(TenGMux, AStopEndsThePollOfAMuxThatNeverAnswersWithinASecondWithoutALine) {
  class StoppingHub : public ScriptedHub {
   public:
    explicit StoppingHub(CKivThread& coordinator) : m_coordinator(coordinator) {}
    BOOL QK_WriteMem(DWORD h, int addr, BYTE* buf, int len) override {
      // The flag rises during the write, before the first wait, so the poll meets it with nearly
      // its whole timeout still ahead.
      m_coordinator.m_bStop = 1;
      stopTick = kiv::TickCount();
      return ScriptedHub::QK_WriteMem(h, addr, buf, len);
    }
    DWORD stopTick = 0;

   private:
    CKivThread& m_coordinator;
  };
  // Starting at 5000 keeps a real tick apart from stopTick's initial 0. If the write never came,
  // the difference checked below would be at least 5000 and the test would fail.
  kiv::test::ScopedVirtualClock clock(5000);
  CKivThread coordinator;
  coordinator.m_bStop = 0;
  // RunTenGCommand is handed no stop function, so the stop reaches it through this global. The
  // coordinator is a local, so the old pointer must be back in place before the test returns.
  CKivThread* const previous = g_pKivThread;
  g_pKivThread = &coordinator;
  StoppingHub hub(coordinator);
  hub.reads[0xDF45] = {0x81};
  std::vector<std::string> lines;
  // The mux stays at 0x81 and ten minutes are allowed, so an end within 1000 ms can only come from
  // the stop.
  const int result = kiv::ft2::RunTenGCommand(
      {.hub = hub, .handle = 1}, [&lines](int level, const std::string& text) { if (level == 2) lines.push_back(text); },
      {.name = "Check 10G Mux", .command = 0x81, .failMask = 0x02, .timeoutMs = 600000, .pollMs = 500});
  g_pKivThread = previous;
  EXPECT_EQ(result, 0);
  EXPECT_LE(kiv::TickCount() - hub.stopTick, 1000u);
  // The message is built only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(lines.empty()) << lines.front();
}

TEST(ControlPort, AConnectPollWithoutASpeedAddressJudgesTheStatusAlone) {
  kiv::test::ScopedVirtualClock clock;
  ScriptedHub hub;
  // A status of 0x01 is not yet connected; 0x03 is.
  hub.reads[0x8406] = {0x01, 0x03};
  const kiv::ft2::ControlPort port{.name = "Polling DSP Connected",
                                   .connectedTimeoutText = "Polling DSP Connected result Timeout"};
  std::vector<std::string> lines;
  auto sink = [&lines](int level, const std::string& text) { lines.push_back(std::to_string(level) + " " + text); };
  EXPECT_EQ(kiv::ft2::PollPortConnected({.hub = hub, .handle = 1}, sink, port, 0x8406, kiv::ft2::kNoSpeedCheck, 1000,
                                        100),
            1);
  // The last argument, 100, is the wait before the first read, and the next read follows 500 ms
  // later. No second address appears, as the speed is not read.
  EXPECT_EQ(hub.calls, (std::vector<std::string>{"R 8406 01 @100", "R 8406 03 @600"}));
  // The status now stays at 0x01, so the 600 ms run out. The clock goes on from the first poll,
  // but the ticks in hub.calls are not compared again.
  hub.reads[0x8406] = {0x01};
  lines.clear();
  EXPECT_EQ(kiv::ft2::PollPortConnected({.hub = hub, .handle = 1}, sink, port, 0x8406, kiv::ft2::kNoSpeedCheck, 600,
                                        0),
            0);
  ASSERT_FALSE(lines.empty());
  // The timeout text comes from the port and is written at level 2.
  EXPECT_EQ(lines.back(), "2 Polling DSP Connected result Timeout");
}

}  // namespace
