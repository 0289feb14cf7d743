// The Tarvo family's measurements and Ft2 checks on the tarvo bench: the PD
// message wait, the 10G and port-mux checks, the IC information, the start
// bit and the BMC dump, each on its good road and with the bench fault that
// breaks it. The current tests are tested with Quorin's in
// ../pd/pd_steps_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ft2_families/tarvo/tarvo_models.h"
#include "../stop_at_frame.h"
#include "tarvo_step_fixture.h"

namespace tarvo_test {
namespace {

using Frames = std::vector<std::string>;

// The tests drive the flow's measurements and checks directly on the fixture's bench and judge
// them by the return value (1 for a pass, 0 otherwise), the log text, the recorded frames and,
// where a wait is involved, the elapsed ticks. Make rebuilds the bench, with a fault or device
// settings as its argument, so tables call it at the top of each round and set settings, stop flag
// and billboard after it. Make holds fatal assertions, which leave just the function they stand
// in, hence ASSERT_NO_FATAL_FAILURE around it.
class TarvoMeasure : public TarvoStep {};

// A stop (a quit) in the power stress test, in the wait after a round's
// first frame or after its last: however many rounds "Power Test Cnt" asks,
// the test ends within a second, and without a failure of the chip.
TEST_F(TarvoMeasure, AStopEndsThePowerStressTestWithinASecond) {
  struct Case {
    const char* name;
    BYTE value;  // of the frame to register 05 at which the stop comes
    // Counts matching frames from 1, so 0xFB with 2 lets the first round run whole and stops in
    // the second.
    int nth;
  };
  const Case cases[] = {
      {"before the first round's power-on", 0xFA, 1},
      {"after the second round's power-off", 0xFB, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make());
    // Twenty rounds with waits of 1000 and 1500 ms would run far beyond the bound checked below,
    // so the test can meet it only if the stop cuts short both the current wait and the remaining
    // rounds.
    m_settings.Set(&CUserIni::m_iFT2PowerTestCnt, 20);
    m_settings.Set(&CUserIni::m_iFT2PowerTestDelay, 1000);
    m_settings.Set(&CUserIni::m_iFT2PowerTestWaitBB, 1500);
    pd_flow_test::StopAtFrame stop(m_coordinator, 0x05, c.value, c.nth);
    m_flow->UseLinks(&stop, nullptr, nullptr);
    const int result = m_flow->Ft2_PowerStressTest();
    // The flow holds a pointer to the local stop object, so the link is taken out before that
    // object goes out of scope and before the ASSERT below can leave the test.
    m_flow->UseLinks(nullptr, nullptr, nullptr);
    // The flag is saved for the assertion and then cleared at once, so that a raised stop doesn't
    // linger on the fixture's coordinator.
    const bool stopped = m_coordinator.m_bStop != 0;
    m_coordinator.m_bStop = 0;
    EXPECT_EQ(result, 0);
    // Without this check a stop that never came could be mistaken for a quick end, and StopTick
    // would mean nothing in the next line.
    ASSERT_TRUE(stopped) << "the stop point was reached\n" << Log();
    EXPECT_LE(kiv::TickCount() - stop.StopTick(), 1000u);
    // A stopped run is a third outcome: it returns 0 like a failure, yet logs neither a failure
    // nor a pass.
    EXPECT_EQ(Log().find("Fail"), std::string::npos) << Log();
    EXPECT_FALSE(Logged("Ft2_PowerStressTest Test PASS")) << Log();
  }
}

TEST_F(TarvoMeasure, ACurrentMeasurementStartsWithItsCommandAndReadsTheAdcOnceDone) {
  // The bench draws 10000 uA, which the flow should read back as 10. The upper limit is set to the
  // same 10, so the pass also shows that a reading equal to the limit is accepted.
  ASSERT_NO_FATAL_FAILURE(Make("[[pd]]\nname = \"dut\"\ncurrent_ua = 10000\n"));
  m_settings.Set(&CUserIni::m_iFT2OperationLimitUp, 10);
  const DWORD start = kiv::TickCount();
  EXPECT_EQ(m_flow->MP_Ft1_OperationCurrentTest(), 1);
  // Register 10 is asked twice because the first answer is 0x1, busy, and the second 0x2, done.
  // Only then are 11 and 12 read, whose bytes join as 0x10 * 256 + 0x63 = 0x1063, or 4195, and
  // convert to 10. Reading them earlier would give an unfinished conversion.
  EXPECT_EQ(m_frames, (Frames{"W 10 03", "Q 10", "Q 10", "Q 11", "Q 12"}));
  EXPECT_GE(kiv::TickCount() - start, 400u) << "300 ms to settle, 100 ms after the busy answer";
  EXPECT_TRUE(Logged("In Operation Current Test: Polling 0x10 value is 0x1"));
  EXPECT_TRUE(Logged("In Operation Current Test: find correct value(0x2)"));
  EXPECT_TRUE(Logged("In Operation Current Test: ADCValue is 0x1063(Low:0x63, High:0x10)"));
  EXPECT_TRUE(Logged("In Operation Current Test: Vcsa is 10"));
}

TEST(TarvoVcsa, TheAdcCodeConvertsToMillivoltsTruncated) {
  struct Case {
    unsigned adc;
    unsigned vcsa;
  };
  // The values sit at the edges of a step: 0x01A3 is 419 and still gives 0, 0x01A4 is 420 and
  // gives 1. Rounding to the nearest would turn 419 into 1. 0xFFFF checks that the largest 16-bit
  // code doesn't overflow on the way to 156.
  const Case cases[] = {{0x0000, 0}, {0x01A3, 0}, {0x01A4, 1}, {0x1063, 10}, {0x4000, 39}, {0xFFFF, 156}};
  for (const Case& c : cases) EXPECT_EQ(kiv::ft2::VcsaOf(c.adc), c.vcsa) << c.adc;
}

TEST_F(TarvoMeasure, ThePdMessageTestPowerCyclesTheDutAroundItsFramesThenWaits) {
  EXPECT_EQ(m_flow->MP_Ft1_PDMessageTest(), 1) << Log();
  // The whole sequence is compared, so an added, dropped or swapped write fails the test. The
  // three queries at the end are the message wait, which starts only after the last write.
  EXPECT_EQ(m_frames, (Frames{"W 01 00", "W 06 FB", "W 05 FB", "W 0A DB", "W 09 00", "W 08 F9", "W 07 10", "W 08 F7",
                              "W 07 10", "W 01 01", "W 0A DF", "W 08 EF", "W 07 10", "W 06 FB", "W 05 FF", "W 08 FF",
                              "Q 07", "Q 07", "Q 07"}));
}

TEST_F(TarvoMeasure, ThePdMessageIsSeenLowThenHigh) {
  // Writing 0x10 sets bit 4 of register 07, the same bit the wait is told to watch by its second
  // argument. Its own frame is cleared afterwards so that the comparison holds the queries alone.
  ASSERT_NE(m_flow->Ft2_WriteReg(0x07, 0x10), 0);
  m_frames.clear();
  // The arguments are the register, the bit number and the time-out in milliseconds. A pass needs
  // both phases, low first and then high, so a bit that is merely high at the start isn't enough.
  EXPECT_EQ(m_flow->MP_Ft1_PollingPDMessage(0x07, 4, 5000), 1) << Log();
  EXPECT_EQ(m_frames, (Frames{"Q 07", "Q 07", "Q 07"}));
  EXPECT_TRUE(Logged("Polling PDMessageTest find first low"));
  EXPECT_TRUE(Logged("Polling PDMessageTest find seconf high"));
}

TEST_F(TarvoMeasure, APdMessageThatNeverCompletesTimesOutFromTheStart) {
  ASSERT_NO_FATAL_FAILURE(Make(Fault("dut", "pd.message", "mode = \"never\"")));
  ASSERT_NE(m_flow->Ft2_WriteReg(0x07, 0x10), 0);
  const DWORD start = kiv::TickCount();
  EXPECT_EQ(m_flow->MP_Ft1_PollingPDMessage(0x07, 4, 5000), 0);
  EXPECT_TRUE(Logged("Polling PDMessageTest Timeout"));
  EXPECT_GT(kiv::TickCount() - start, 5000u);
  // The 5000 ms run from the call and cover the low and the high phase together. The 600 ms above
  // that leave room for the last polling step, not for a second full time-out.
  EXPECT_LT(kiv::TickCount() - start, 5600u) << "one time-out for both phases";
}

TEST_F(TarvoMeasure, APdMessageQueryWithoutAnAnswerEndsTheWaitWithoutALine) {
  ASSERT_NO_FATAL_FAILURE(Make(Fault("*", "fixture.answer", "mode = \"never\"\naddr = [7, 7]")));
  ASSERT_NE(m_flow->Ft2_WriteReg(0x07, 0x10), 0);
  m_frames.clear();
  EXPECT_EQ(m_flow->MP_Ft1_PollingPDMessage(0x07, 4, 5000), 0);
  // One query and no more: a missing answer ends the wait at once with 0 and isn't retried until
  // the time-out. The empty log tells this end from a time-out, which has a line.
  EXPECT_EQ(m_frames, Frames{"Q 07"});
  EXPECT_EQ(Log().find("PDMessageTest"), std::string::npos) << Log();
}

TEST_F(TarvoMeasure, APdMessageTestWhoseDutCannotBePoweredOffFailsFirst) {
  // Power is switched through this global port, so with none the test fails at its first step and
  // no frame goes out. The pointer is put back before the log is checked, as later tests use the
  // same global; the check between is an EXPECT, which doesn't return early.
  g_pComPort = nullptr;
  EXPECT_EQ(m_flow->MP_Ft1_PDMessageTest(), 0);
  g_pComPort = m_port.get();
  EXPECT_TRUE(Logged("Ft1 PD Message Test fail: Power Off fail")) << Log();
  EXPECT_TRUE(m_frames.empty());
}

TEST_F(TarvoMeasure, APdMessageWaitEndsAtAStopWithoutALine) {
  ASSERT_NE(m_flow->Ft2_WriteReg(0x07, 0x10), 0);
  // The stop is raised before the wait begins. The result is 0 as for a time-out, and just the
  // absent line tells the two apart.
  m_coordinator.m_bStop = 1;
  EXPECT_EQ(m_flow->MP_Ft1_PollingPDMessage(0x07, 4, 5000), 0);
  EXPECT_EQ(Log().find("Timeout"), std::string::npos);
}

TEST_F(TarvoMeasure, TheTenGChecksPatternsRunInOrderAndTheRouteGoesBackToNone) {
  struct Case {
    const char* name;
    std::string fault;
    int result;
    std::vector<std::string> lines;
    // Counted from the log lines of successful writes. It shows how far the check got, since the
    // first failing pattern ends it: a fault in pattern 2 leaves 2 commands, one in pattern 1's
    // result leaves 1.
    int commands;  // the hub commands written
  };
  // A good result reads 0x20; the fault value 2 adds a bit and makes it 0x22, which fails. For the
  // mux faults addr selects the command, 0x81 or 0x82, and for the others the register or memory
  // address. With skip = 4 the four patterns' route writes succeed and the fifth write, back to
  // 0x0000, fails, so all 4 commands are counted although the result is 0.
  const Case cases[] = {
      {"a good chip", "", 1, {"Check 10G Mux: QK_ReadMem from addr(0xdf45) is 0x20"}, 4},
      {"pattern 2's fail bit: no line of its own",
       Fault("hub", "mux.10g", "mode = \"value\"\nvalue = 2\naddr = [0x82, 0x82]"), 0,
       {"Check 10G Mux: QK_ReadMem from addr(0xdf45) is 0x22"}, 2},
      {"never done", Fault("hub", "mux.10g", "mode = \"never\"\naddr = [0x81, 0x81]"), 0,
       {"Check 10G Mux Fail: Polling result Timeout"}, 1},
      {"the route not written", Fault("dut", "QvHub_SmbusWritePhy", "mode = \"fail\"\naddr = [0x0162, 0x0162]\ncount = 1"),
       0, {"Check 10G Mux Fail: SmBus_WritePhy 0x8200 to addr(0x162) Fail"}, 0},
      {"the route not set back", Fault("dut", "QvHub_SmbusWritePhy", "mode = \"fail\"\naddr = [0x0162, 0x0162]\nskip = 4"),
       0, {"Check 10G MUX Fail: SmBus_WritePhy 0x0000 to addr(0x0162) Fail"}, 4},
      {"the command not written", Fault("hub", "QvHub_WriteMem", "mode = \"fail\"\naddr = [0xDF45, 0xDF45]"), 0,
       {"Check 10G Mux Fail: QK_WriteMem 0x81 to addr(0xdf45) Fail"}, 0},
      {"the result not read", Fault("hub", "QvHub_ReadMem", "mode = \"fail\"\naddr = [0xDF45, 0xDF45]"), 0,
       {"Check 10G Mux Fail: QK_ReadMem from addr(0xdf45) Fail"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make(c.fault));
    EXPECT_EQ(m_flow->MP_Ft2_Check10GMux(), c.result) << Log();
    for (const std::string& line : c.lines) EXPECT_TRUE(Logged(line)) << line << "\n" << Log();
    const std::string log = Log();
    int commands = 0;
    // A failed write logs "Check 10G Mux Fail:" instead, which this search text doesn't match, so
    // it isn't counted.
    for (size_t at = log.find("Check 10G Mux: QK_WriteMem"); at != std::string::npos;
         at = log.find("Check 10G Mux: QK_WriteMem", at + 1)) {
      ++commands;
    }
    EXPECT_EQ(commands, c.commands);
    // Picks out the fail-bit case by its 0x22 result line; this reads lines[0], so a failing case
    // needs at least one line.
    if (c.result == 0 && c.lines[0].find("0x22") != std::string::npos) {
      EXPECT_EQ(log.find("Fail"), std::string::npos) << "a fail-mask failure prints nothing of its own";
    }
    // The route must be back at none after failures too, except where the write back is itself the
    // fault. The name is wrapped in a string because comparing two char pointers would compare
    // addresses, not text.
    if (std::string(c.name) != "the route not set back") {
      EXPECT_EQ(PdPhy(0x0162), 0);
    }
  }
}

TEST_F(TarvoMeasure, TarvoBsTenGRowsAreItsTwoPatterns) {
  // A model without an aux mux and without a list of items is enough here, since the test calls
  // the two checks itself. It is declared before the flow and so outlives it.
  const kiv::ft2::tarvo::TarvoModel model{.name = "TarvoB",
                                          .className = "CFt2_TarvoB",
                                          .ft2Items = {},
                                          .tenG = kiv::ft2::tarvo::kTarvoBTenG,
                                          .auxMux = nullptr,
                                          .hsMux = &kiv::ft2::tarvo::kTarvoBHsMux};
  CFt2_Tarvo flow(model);
  // The second flow borrows the fixture's open hub, so both work on the same bench.
  flow.m_HubDevInst = m_flow->m_HubDevInst;
  EXPECT_EQ(flow.MP_Ft2_Check10GMux(), 1);
  EXPECT_EQ(flow.MP_Ft2_CheckHSMux(), 1);
}

TEST_F(TarvoMeasure, ANegativeMuxTimeOutCountsAsNoWait) {
  ASSERT_NO_FATAL_FAILURE(Make(Fault("hub", "mux.10g", "mode = \"never\"\naddr = [0x81, 0x81]")));
  // Taken as an unsigned number, -5 would be 4294967291 ms, a wait of about 49 days. The result
  // never comes here, so only the time-out can end the check, and it must do so within a second.
  m_settings.Set(&CUserIni::m_iFT2PollingMUXTimeout, -5);
  const DWORD start = kiv::TickCount();
  EXPECT_EQ(m_flow->MP_Ft2_Check10GMux(), 0);
  EXPECT_TRUE(Logged("Check 10G Mux Fail: Polling result Timeout"));
  EXPECT_LT(kiv::TickCount() - start, 1000u);
}

TEST_F(TarvoMeasure, ThePortMuxChecksSeeTheirReaderComeAndGoOnEachPlug) {
  struct Case {
    const char* name;
    bool aux;
    std::string fault;
    int result;
    // Each line must be in the log, but their order isn't checked.
    std::vector<std::string> lines;
  };
  // Steps common to both checks log as "Check Aux HS Mux", the check's own steps as "Check Aux
  // Mux" or "Check HS Mux", so a failure in a common step often leaves one line of each. Skip = 1
  // lets the positive plug's device attach and holds back the reverse one, which is why that case
  // still logs a first pass. A full-speed device is refused although it did connect.
  const Case cases[] = {
      {"aux, a good chip", true, "", 1, {"Check Aux Mux: Positive plug Test Pass", "Check Aux Mux: Reverse plug Test Pass"}},
      {"hs, a good chip", false, "", 1, {"Check HS Mux: Positive plug Test Pass", "Check HS Mux: Reverse plug Test Pass"}},
      {"a full-speed device", false, Fault("hs_reader", "reader.attach", "mode = \"value\"\nvalue = 1"), 0,
       {"Check Aux HS Mux Fail: the connected device is not HighSpeed Device",
        "Check HS Mux Fail: Positive plug Test polling device connected Fail"}},
      {"no device comes", true, Fault("aux_reader", "reader.attach", "mode = \"never\""), 0,
       {"Check Aux HS Mux Fail: Polling connected result Timeout",
        "Check Aux Mux Fail: Positive plug Test polling device connected Fail"}},
      {"the device stays", false, Fault("hs_reader", "reader.detach", "mode = \"never\""), 0,
       {"Check Aux HS Mux Fail: Polling disconnected result Timeout",
        "Check HS Mux Fail: Positive plug Test polling device disconnected Fail"}},
      {"no reverse device", false, Fault("hs_reader", "reader.attach", "mode = \"never\"\nskip = 1"), 0,
       {"Check HS Mux: Positive plug Test Pass", "Check HS Mux Fail: Reverse plug Test polling device connected Fail"}},
      {"the port not prepared", true, Fault("hub", "QvHub_WriteMem", "mode = \"fail\"\naddr = [0xDF40, 0xDF40]"), 0,
       {"Check Aux HS Mux Fail: QK_WriteMem 0xff to 0xdf40 Fail", "Check Aux Mux Fail: prepare control port power fail"}},
      {"the route not written", true, Fault("dut", "QvHub_SmbusWritePhy", "mode = \"fail\"\naddr = [0x0170, 0x0170]"), 0,
       {"Check Aux Mux Fail: SmBus_WritePhy 0x800 to addr(0x170) Fail"}},
      {"the status not read", false, Fault("hub", "QvHub_ReadMem", "mode = \"fail\"\naddr = [0x8306, 0x8306]"), 0,
       {"Check Aux HS Mux Fail: QK_ReadMem from addr(0x8306) Fail"}},
      {"the speed not read", false, Fault("hub", "QvHub_ReadMem", "mode = \"fail\"\naddr = [0x8307, 0x8307]"), 0,
       {"Check Aux HS Mux Fail: QK_ReadMem from addr(0x8307) Fail",
        "Check HS Mux Fail: Positive plug Test polling device connected Fail"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make(c.fault));
    EXPECT_EQ(c.aux ? m_flow->MP_Ft2_CheckAuxMux() : m_flow->MP_Ft2_CheckHSMux(), c.result) << Log();
    for (const std::string& line : c.lines) EXPECT_TRUE(Logged(line)) << line << "\n" << Log();
    if (c.result == 1) {
      // The register depends on the check: 0x0170 holds the aux route and 0x0171 the high-speed
      // one.
      EXPECT_EQ(PdPhy(c.aux ? 0x0170 : 0x0171), 0) << "the route ends at none";
    }
  }
}

TEST_F(TarvoMeasure, TarvoBsHighSpeedCheckHasThePositivePlugAlone) {
  const kiv::ft2::tarvo::TarvoModel model{.name = "TarvoB",
                                          .className = "CFt2_TarvoB",
                                          .ft2Items = {},
                                          .tenG = kiv::ft2::tarvo::kTarvoBTenG,
                                          .auxMux = nullptr,
                                          .hsMux = &kiv::ft2::tarvo::kTarvoBHsMux};
  CFt2_Tarvo flow(model);
  flow._pRightView = nullptr;
  flow.m_HubDevInst = m_flow->m_HubDevInst;
  // This flow isn't the fixture's, so Log() doesn't cover it: the test opens its log files, closes
  // them after the check and reads the text by the flow's own file name.
  flow.OpenLogFiles();
  EXPECT_EQ(flow.MP_Ft2_CheckHSMux(), 1);
  flow.CloseLogFiles();
  const std::string log = m_dir.Read(flow.m_strLogFile);
  EXPECT_NE(log.find("Check HS Mux: SmBus_WritePhy 0x4400 to addr(0x171) Success"), std::string::npos) << log;
  EXPECT_NE(log.find("Check HS Mux: Positive plug Test Pass"), std::string::npos);
  // The return value alone wouldn't show an extra reverse plug that also passed, so the log must
  // hold neither its name nor the route value 0x9900.
  EXPECT_EQ(log.find("Reverse"), std::string::npos);
  EXPECT_EQ(log.find("0x9900"), std::string::npos);
}

TEST_F(TarvoMeasure, TheIcInformationMustMatchTheSettingsPackageAndVersion) {
  struct Case {
    const char* name;
    std::string extra;
    const char* package;
    const char* version;
    int result;
    const char* line;
  };
  // Names and version letters match in either case: "tarvoa" and "A" pass. Status byte 2 gives the
  // version, 0 for a, 1 for B and 3 for e, and D and E share one failure line. A known name that
  // differs from the chip is "not Match", while an empty package or the version "ab" is "not
  // Support".
  const Case cases[] = {
      {"TarvoA, version a", "", "tarvoa", "A", 1, nullptr},
      {"version B on status byte 2 = 1", "[[pd]]\nname = \"dut\"\nsilicon = 0x01\n", "TarvoA", "B", 1, nullptr},
      {"version e on 3", "[[pd]]\nname = \"dut\"\nsilicon = 0x03\n", "TarvoA", "e", 1, nullptr},
      {"TarvoB's package", "[[pd]]\nname = \"dut\"\npackage = 0x04\n", "TarvoB", "a", 1, nullptr},
      {"another package", "", "TarvoC", "a", 0, "Check IC Info Fail: Status[7] is 0x14, not Match to TarvoC"},
      {"an empty package", "", "", "a", 0, "Check IC Info Fail: not Support package()"},
      {"another version", "", "TarvoA", "c", 0, "Check IC Info Fail: Status[2] is 0x0, not Match to Version C"},
      {"version D/E", "", "TarvoA", "d", 0, "Check IC Info Fail: Status[2] is 0x0, not Match to Version D/E"},
      {"no such version", "", "TarvoA", "ab", 0, "Check IC Info Fail: not Support Version(ab)"},
      {"no status", Fault("bb", "QvDummy_GetICStatus", "mode = \"fail\""), "TarvoA", "a", 0,
       "Check IC Info Fail: Get IC Status Fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make(c.extra));
    // The status is read through the billboard device, which has to be opened anew after Make has
    // rebuilt the bench.
    ASSERT_NO_FATAL_FAILURE(OpenBillboard());
    m_settings.Set(&CUserIni::m_strFT2ICPackage, std::string(c.package));
    m_settings.Set(&CUserIni::m_strFT2ICVersion, std::string(c.version));
    EXPECT_EQ(m_flow->MP_Ft2_CheckICInfo(), c.result) << Log();
    if (c.line != nullptr) {
      EXPECT_TRUE(Logged(c.line)) << Log();
    }
  }
}

TEST_F(TarvoMeasure, TheStartBitMustPulseHighThenLowInTime) {
  struct Case {
    const char* name;
    std::string fault;
    int result;
    const char* line;
  };
  // Both edges are needed: a bit that never rises and one that never falls fail with the same
  // time-out line. A read failure has a line of its own.
  const Case cases[] = {
      {"a pulse", "", 1, nullptr},
      {"never rises", Fault("dut", "start.pulse", "mode = \"never\""), 0, "Polling Start Bit Timeout"},
      {"rises and stays high", Fault("dut", "start.pulse", "mode = \"value\"\nvalue = 1"), 0,
       "Polling Start Bit Timeout"},
      {"not read", Fault("hub", "QvHub_ReadMem", "mode = \"fail\"\naddr = [0xDF44, 0xDF44]"), 0,
       "Polling Start Bit Fail: QK_ReadMem form 0xDF44 fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make(c.fault));
    // Done before the clock starts, so the 100 ms limit below measures the polling alone.
    ASSERT_NE(m_flow->Ft2_WriteReg(0x08, 0xFF), 0);
    const DWORD start = kiv::TickCount();
    EXPECT_EQ(m_flow->MP_Ft2_PollingStartBit(), c.result);
    if (c.line != nullptr) {
      EXPECT_TRUE(Logged(c.line)) << Log();
    }
    if (c.result == 1) {
      EXPECT_TRUE(Logged("Polling Start Bit: QK_ReadMem form 0xdf44 is 0x1"));
      EXPECT_LT(kiv::TickCount() - start, 100u);
    }
  }
}

TEST_F(TarvoMeasure, AStopDuringTheStartBitsFallPasses) {
  ASSERT_NO_FATAL_FAILURE(Make(Fault("dut", "start.pulse", "mode = \"value\"\nvalue = 1")));
  ASSERT_NE(m_flow->Ft2_WriteReg(0x08, 0xFF), 0);
  // The bit is held high, so the fall can't come and only the stop can end that phase. The result
  // is then 1, unlike the PD message wait, which gives 0 on a stop.
  m_coordinator.m_bStop = 1;
  EXPECT_EQ(m_flow->MP_Ft2_PollingStartBit(), 1);
}

TEST_F(TarvoMeasure, TheBmcDumpDecodesThePhyWordIntoTheDataLog) {
  // Four different digits make a swapped field visible. From the top, 0xA5C3 splits into VH_SNK =
  // 0xa, VH_SRC = 0x5, VL_SNK = 0xc and VL_SRC = 0x3; the data log lists them in another order,
  // both sink values before both source values.
  ASSERT_NO_FATAL_FAILURE(Make("[[pd]]\nname = \"dut\"\nbmc_rx = 0xA5C3\n"));
  ASSERT_NO_FATAL_FAILURE(OpenBillboard());
  EXPECT_EQ(m_flow->MP_Ft2_DumpBMCRX(), 1);
  EXPECT_TRUE(Logged("MP_Ft2_DumpBMCRX VL_SNK=0xc, VH_SNK=0xa, VL_SRC=0x3, VH_SRC=0x5")) << Log();
  EXPECT_NE(DataLog().find("0xc, 0xa, 0x3, 0x5, "), std::string::npos) << DataLog();
  ASSERT_NO_FATAL_FAILURE(Make(Fault("bb", "QvDummy_ReadPhy", "mode = \"fail\"")));
  ASSERT_NO_FATAL_FAILURE(OpenBillboard());
  EXPECT_EQ(m_flow->MP_Ft2_DumpBMCRX(), 0);
  EXPECT_TRUE(Logged("MP_Ft2_DumpBMCRX Fail: QK_Dummy_ReadPhy from 0x0174 fail")) << Log();
  // A failed read must add no row. This counts on the second Make having started a fresh data log,
  // as the first half's row would otherwise be found.
  EXPECT_EQ(DataLog().find("0x"), std::string::npos);
}

// Both steps pass without sending a frame, so their 1 says nothing about the chip.
TEST_F(TarvoMeasure, CcLogicAndHpdHaveNothingToCheck) {
  EXPECT_EQ(m_flow->MP_Ft2_CheckCCLogic(), 1);
  EXPECT_EQ(m_flow->MP_Ft2_CheckHPD(), 1);
  EXPECT_TRUE(m_frames.empty());
}

}  // namespace
}  // namespace tarvo_test
