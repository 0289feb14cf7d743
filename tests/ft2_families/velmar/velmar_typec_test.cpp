// The Velmar flow's Type-C half on the velmar bench, its fixture served by
// kiv-fixture on a pseudo-terminal, on the scaled clock: the sequence on a
// good chip, its failures with one bench fault each, the pattern selection,
// the golden and EQC roads, stops, and a whole cycle with the hub half.
#include <gtest/gtest.h>

#include <cstring>

#include "ft2/fixture_map.h"
#include "ft2_families/velmar/velmar_flow_fixture.h"
#include "platform/str_format.h"
#include "support/build_paths.h"

namespace {

using namespace velmar_test;

// Runs the Type-C half of the flow on a bench chip and compares what it leaves behind: log,
// traces, fixture frames, pane, error type, counters and efuse image. A typical table case makes a
// fresh flow, powers the chip up, adds its fault, opens the logs, marks the frames and runs the
// half; the logs are closed before they are read. Small subclasses override single pattern steps
// to stop the flow, close its port or change its rows in the middle of the loop. Later tests call
// single operations directly, or run a whole cycle with the hub half behind this one.
constexpr int kAllPatterns = 0x1FFE;

// The traces that contain a text, in order, each with its prefix and without
// its line end (some traces have none).
std::vector<std::string> TraceLinesWith(const std::string& trace, const std::string& text) {
  // The prefix marks where each trace starts. Splitting at line ends would join a trace that has
  // none to the one after it. Text before the first prefix is dropped.
  static const std::string prefix = "---===---";
  std::vector<std::string> lines;
  for (size_t at = trace.find(prefix); at != std::string::npos;) {
    // The search starts behind the current prefix, or it would find the same one again and the
    // loop would not move. For the last trace next is npos, so the line takes the rest of the text
    // and the loop ends.
    const size_t next = trace.find(prefix, at + prefix.size());
    std::string line = trace.substr(at, next == std::string::npos ? std::string::npos : next - at);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.find(text) != std::string::npos) lines.push_back(line);
    at = next;
  }
  return lines;
}

// The elapsed time is masked because Log() passes the file through WithoutTimes; this text matches
// that form of the log, not the raw file.
std::string PatternPass(int n) {
  return "Begin to Check TypeC Pattern " + std::to_string(n) + "\n\r\nCheck TypeC Pattern " + std::to_string(n) +
         " PASS, and Elapsed ###.### s\r\n\n\r\n";
}

// The relay frames before patterns 2, 4, 6 and 9.
std::vector<std::string> RelayFrames(int n) {
  // A pattern without relay frames gives an empty list, so callers can append the result for
  // whatever number they have. Over patterns 1 to 12 this adds up to eight frames.
  switch (n) {
    case 2: return {"W 06 80", "W 05 28"};
    case 4: return {"W 06 80", "W 05 78"};
    case 6: return {"W 06 80", "W 05 28"};
    case 9: return {"W 06 80", "W 05 00"};
    default: return {};
  }
}

// The settings made here are those of a full good run: patterns 1 to 12, the golden pattern, the
// efuse read and the plain start. Tests that need less change them through m_settings before they
// run the half.
class VelmarTypeC : public VelmarFlow {
 protected:
  void SetUp() override {
    VelmarFlow::SetUp();
    m_settings.Set(&CUserIni::m_bFT2CheckICInfo, 1);
    m_settings.Set(&CUserIni::m_strFT2ICVersion, std::string("a"));
    m_settings.Set(&CUserIni::m_iFT2CheckFT1PatternMode, kAllPatterns);
    m_settings.Set(&CUserIni::m_iFT2PollingPatternTimeout, 1000);
    m_settings.Set(&CUserIni::m_bFT2CheckEFUSE, 1);
    m_settings.Set(&CUserIni::m_bFT2GoldenICTest, 1);
    m_settings.Set(&CUserIni::m_bFT2EQCTest, 0);
  }

  // The chip powered and on the bus as the slot hands it to a cycle; the
  // efuse as the bench holds it in m_reference, the flow's image wiped.
  void PowerUp(CFt2_Velmar& flow) {
    ASSERT_NO_FATAL_FAILURE(PowerUpAndReadReference(flow));
    // PowerUpAndReadReference leaves the image in the flow itself. It is copied out before the
    // wipe, and the wipe makes the half do its own read: without it, a half that skipped the efuse
    // would still match m_reference.
    std::memcpy(m_reference, flow.m_byEfuse, sizeof m_reference);
    std::memset(flow.m_byEfuse, 0x00, sizeof flow.m_byEfuse);
    flow.m_bEfuseReferenceRead = false;
  }
  // A fresh flow with its own log, on a powered chip.
  void Fresh(std::unique_ptr<CFt2_Velmar> flow = nullptr) {
    // Tests pass in their own subclass or get the standard flow; both are then tied to the
    // fixture's slot and pane in the same way. The log file is deleted because many checks compare
    // the whole file or its end, and text of an earlier flow would spoil them.
    m_flow = flow ? std::move(flow) : NewFlow();
    m_flow->_pZelThread = &m_slot;
    m_flow->_pRightView = &m_pane;
    ::unlink(m_work.File(m_flow->m_strLogFile).c_str());
    // The pane outlives the flow, so its earlier writes must go, or a failure text of the case
    // before could satisfy a Shown check of this one.
    m_pane.writes.clear();
  }
  std::string Log() { return WithoutTimes(MainLog()); }

  BYTE m_reference[CFt2_Velmar::kEfuseBytes] = {};
};

// ---- the sequence on a good chip ----

TEST_F(VelmarTypeC, AGoodChipPassesTheHalfWithItsLinesTracesAndFramesAndLeavesTheEfuseRead) {
  ASSERT_NO_FATAL_FAILURE(PowerUp(*m_flow));
  // Before the half powers the chip off and it leaves the bus.
  const DWORD dut = kiv::test::DevInstOf("dut");
  // A device that is not on the bus gives 0. Without this stop, the comparisons with dut at the
  // end could hold as 0 against 0.
  ASSERT_NE(dut, 0u);
  m_flow->OpenLogFiles();
  Mark();
  kiv::TraceCapture trace;
  EXPECT_EQ(m_flow->MP_Ft2_TypeCTest(), 1);
  m_flow->CloseLogFiles();

  std::string patterns;
  for (int n = 1; n <= 12; ++n) patterns += PatternPass(n);
  EXPECT_EQ(Log(),
            "Begin to TypeC Power On\n\r\n"
            "EQC Test = 0, write 0x40 to 0xdf44\n\r\n"
            "TypeC Power On PASS\r\n\n\r\n"
            "Begin to Check TypeC Pattern\n\r\n" +
                patterns +
                "Check TypeC Pattern PASS\r\n\n\r\n"
                "Begin to Check TypeC Golden Pattern\n\r\n"
                "Check TypeC Golden Pattern PASS\r\n\n\r\n"
                "Begin to Power Off\n\r\n"
                "TypeC Power Off PASS\r\n\n\r\n");

  // Patterns 2, 4, 6 and 9 give two frames each, then come the two power-off frames: ten in all.
  // The golden pattern sends none.
  std::vector<std::string> frames;
  for (int n = 1; n <= 12; ++n) {
    for (const std::string& f : RelayFrames(n)) frames.push_back(f);
  }
  frames.insert(frames.end(), {"W 0A FE", "W 09 00"});
  EXPECT_EQ(FramesSinceMark(), frames);

  // Each command ran and was seen done: its own byte, then with bit 7.
  std::vector<std::string> need;
  std::vector<std::string> polls;
  // The golden pattern counts as number 13 and its command is 0x40 + 13 = 0x4D. For pattern 5 the
  // two reads are 0x45 and then 0xC5, so the thirteen commands give 26 poll lines.
  for (int n = 1; n <= 13; ++n) {
    need.push_back(n <= 12 ? "---===---TypeC Check Pattern " + std::to_string(n) + " need bit(7) is 1"
                           : "---===---TypeC Check Golden IC (Pattern 13) need bit(7) is 1");
    polls.push_back(kiv::StrFormat("---===---TypeC Polling Pattern value is 0x%02x", 0x40 + n));
    polls.push_back(kiv::StrFormat("---===---TypeC Polling Pattern value is 0x%02x", 0xC0 + n));
  }
  EXPECT_EQ(TraceLinesWith(trace.Text(), "need bit("), need);
  // The test mode start polls the same register before pattern 1, but not under this trace text,
  // so the list begins with 0x41.
  EXPECT_EQ(TraceLinesWith(trace.Text(), "Polling Pattern value"), polls);

  EXPECT_TRUE(m_flow->m_bEfuseReferenceRead);
  EXPECT_EQ(std::memcmp(m_flow->m_byEfuse, m_reference, sizeof m_reference), 0);
  EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::kNone);
  // The half ends with the chip powered off, yet the flow and the slot keep its device instance.
  EXPECT_EQ(m_flow->m_HubDevInst, dut);
  EXPECT_EQ(m_slot.m_CurDevInst, dut);
  EXPECT_EQ(m_slot.m_HubDev.devInst, dut);
  // The pane has its own wording: a single pattern ends in "Pass" here and in "PASS" with the
  // elapsed time in the log.
  for (const char* shown : {"TypeC Power On PASS\n", "Check TypeC Pattern 1 Pass\n", "Check TypeC Pattern 12 Pass\n",
                            "Check TypeC Pattern PASS\n", "Check TypeC Golden Pattern PASS\n",
                            "TypeC Power Off PASS\n"}) {
    EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kPlain, shown)) << shown << m_pane.Written();
  }
  EXPECT_FALSE(m_pane.ShownFail());
}

// ---- one fault each ----

struct Counts {
  int zelHub = 0;     // Counter::kFt1ZelHub
  int ft1 = 0;        // Counter::kFt1
  // One number is enough, as the test walks counters 1 to 15 and expects 1 at this one and 0 at
  // the others.
  int pattern = 0;    // the pattern whose counter moved, 0: none
};

TEST_F(VelmarTypeC, EachFaultFailsTheHalfWithItsLinesErrorTypeAndCountersAndPowersOff) {
  struct Case {
    std::string name;
    // Added only once the chip is up, so that a fault on reads, writes or the identity strikes the
    // half and not the preparation.
    std::vector<std::string> bench;  // after power-up
    std::string icVersion;
    std::vector<std::string> detail;  // in the log, in this order
    std::string failText;
    // kFirstPattern is the type of pattern 1, so pattern 5 has kFirstPattern + 4.
    int errType;
    Counts counts;
    std::string paneFail;            // shown as failure besides the fail text
    std::string notRun;              // a line of a later step, absent
  };
  // The total is 1 because each case runs on a fresh flow, whose counters have not moved yet.
  const std::string p5 = "Check TypeC Pattern 5 Fail (total cnt 1), and Elapsed ###.### s\r\n\n\r\n";
  // A fault with skip lets that many matching calls through first: with skip=1 on writes to
  // 0xDF44, the start's 0x40 goes out and pattern 1's 0x41 fails. Counts such as {0, 1, 5} mean no
  // hub failure, one pattern failure, and that of pattern 5. Power-on failures move the hub
  // counter instead. The golden pattern's failure is the one case here that sets no error type and
  // moves none of these counters.
  const std::vector<Case> cases = {
      {"pattern 5 never completes", {"fault add dut chip.command never addr=0x45:0x45"}, "a", {p5},
       "Check TypeC Pattern Fail", Ft2ErrType::kFirstPattern + 4, {0, 1, 5}, "Check TypeC Pattern 5 Fail\n",
       "Begin to Check TypeC Pattern 6"},
      {"the command of pattern 1 cannot be written",
       {"fault add dut QvHub_WriteMem fail addr=0xDF44:0xDF44 skip=1"}, "a",
       {"Begin to Check TypeC Pattern 1\n\r\nTypeC Check Pattern 1 write 0x41 to 0xdf44 fail\n\r\n",
        "Check TypeC Pattern 1 Fail (total cnt 1), and Elapsed ###.### s\r\n\n\r\n"},
       "Check TypeC Pattern Fail", Ft2ErrType::kFirstPattern, {0, 1, 1}, "Check TypeC Pattern 1 Fail\n",
       "Begin to Check TypeC Pattern 2"},
      {"a wrong model code", {"set dut mem.DF45=02"}, "a",
       {"Begin to TypeC Power On\n\r\nMP_TypeC_PowerOn fail: QK_ReadMem from 0xdf45 return 2 (not ZELVelmarA)\n\r\n"},
       "TypeC Power On Fail", Ft2ErrType::kHubMissing, {1, 0, 0}, "", "EQC Test"},
      {"a wrong revision", {"set dut mem.DFFF=01"}, "a",
       {"Check IC Info Fail: 0xDFFF is 0x1, not Match to Version A\n\r\n"}, "TypeC Power On Fail",
       Ft2ErrType::kHubMissing, {1, 0, 0}, "", "EQC Test"},
      {"revision b expected on a revision A chip", {}, "b",
       {"Check IC Info Fail: 0xDFFF is 0x0, not Match to Version B\n\r\n"}, "TypeC Power On Fail",
       Ft2ErrType::kHubMissing, {1, 0, 0}, "", "EQC Test"},
      {"the version in upper case", {}, "A", {"Check IC Info Fail: not Support Version(A)\n\r\n"},
       "TypeC Power On Fail", Ft2ErrType::kHubMissing, {1, 0, 0}, "", "EQC Test"},
      {"the identity cannot be read", {"fault add dut QvHub_ReadMem fail addr=0xDF45:0xDF45"}, "a",
       {"MP_TypeC_PowerOn fail: QK_ReadMem from 0xdf45 fail\n\r\n"}, "TypeC Power On Fail", Ft2ErrType::kHubMissing,
       {1, 0, 0}, "", "EQC Test"},
      {"the revision cannot be read", {"fault add dut QvHub_ReadMem fail addr=0xDFFF:0xDFFF"}, "a",
       {"MP_TypeC_PowerOn fail: QK_ReadMem from 0xdfff fail\n\r\n"}, "TypeC Power On Fail", Ft2ErrType::kHubMissing,
       {1, 0, 0}, "", "EQC Test"},
      {"the test mode never starts", {"fault add dut chip.command never addr=0x40:0x40"}, "a",
       {"EQC Test = 0, write 0x40 to 0xdf44\n\r\nHD StartTest fail\r\n\n\r\n"},
       "TypeC Power On Fail", Ft2ErrType::kHubMissing, {1, 0, 0}, "", "TypeC Power On PASS"},
      {"the test mode cannot be read", {"fault add dut QvHub_ReadMem fail addr=0xDF44:0xDF44"}, "a",
       {"HD StartTest fail\r\n\n\r\n"}, "TypeC Power On Fail", Ft2ErrType::kHubMissing, {1, 0, 0}, "",
       "TypeC Power On PASS"},
      {"the golden pattern never completes", {"fault add dut chip.command never addr=0x4D:0x4D"}, "a",
       {"Begin to Check TypeC Golden Pattern\n\r\nCheck TypeC Golden Pattern Fail\r\n\n\r\n"},
       "Check TypeC Golden Pattern Fail", Ft2ErrType::kNone, {0, 0, 0}, "", "Begin to Power Off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bench is not restarted between cases, so the faults and the two identity bytes are put
    // back first. A model code left at 02 would end the next case at its identity check, before
    // its own fault could act.
    Bench("fault clear all");
    Bench("set dut mem.DF45=00");
    Bench("set dut mem.DFFF=00");
    m_settings.Set(&CUserIni::m_strFT2ICVersion, c.icVersion);
    Fresh();
    ASSERT_NO_FATAL_FAILURE(PowerUp(*m_flow));
    for (const std::string& words : c.bench) ASSERT_NO_FATAL_FAILURE(Bench(words));
    m_flow->OpenLogFiles();
    Mark();
    EXPECT_EQ(m_flow->MP_Ft2_TypeCTest(), 0);
    m_flow->CloseLogFiles();

    const std::string log = Log();
    size_t at = 0;
    for (const std::string& line : c.detail) {
      // The search goes on from the start of the last match, which is what enforces the order.
      // Once a text is missing, at is npos and the texts after it are reported as missing too.
      at = log.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << "\n" << log;
    }
    const std::string tail = c.failText + "\r\n\n\r\n";
    // For a log shorter than the tail the size_t subtraction below would wrap and substr would
    // throw, so the test ends here with the log printed. The tail check itself means that the
    // power-off after a failure adds no line behind the failure text.
    ASSERT_GE(log.size(), tail.size()) << log;
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
    // The step after the failing one must not have begun.
    EXPECT_EQ(log.find(c.notRun), std::string::npos) << log;
    EXPECT_EQ(m_flow->m_nErrType, c.errType);
    EXPECT_EQ(m_flow->m_Counts[kiv::ft2::Counter::kFt1ZelHub], c.counts.zelHub);
    EXPECT_EQ(m_flow->m_Counts[kiv::ft2::Counter::kFt1], c.counts.ft1);
    for (int n = 1; n < 16; ++n) EXPECT_EQ(m_flow->m_Counts[kiv::ft2::PatternCounter(n)], n == c.counts.pattern ? 1 : 0) << n;
    EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, c.failText + "\n")) << m_pane.Written();
    if (!c.paneFail.empty()) {
      EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, c.paneFail)) << m_pane.Written();
    }
    // With "Stop after fail" clear every failure powers the Type-C side off.
    const std::vector<std::string> frames = FramesSinceMark();
    // Needed before end() - 2, which is undefined on a shorter vector.
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(frames.end() - 2, frames.end()),
              (std::vector<std::string>{"W 0A FE", "W 09 00"}));
  }
}

// ---- the pattern selection, the golden pattern, the EQC start, the efuse ----

// The numbers of the patterns the log says were begun, in order.
std::vector<int> PatternsBegun(const std::string& log) {
  // The digits keep out the loop's own heading, "Begin to Check TypeC Pattern" without a number,
  // and the golden pattern's line.
  static const std::regex begun(R"(Begin to Check TypeC Pattern (\d+)\n)");
  std::vector<int> numbers;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), begun); it != std::sregex_iterator(); ++it) {
    numbers.push_back(std::stoi((*it)[1].str()));
  }
  return numbers;
}

TEST_F(VelmarTypeC, ThePatternMaskChoosesThePatternsInAscendingOrderAndTheEfuseIsReadWheneverAsked) {
  struct Case {
    std::string name;
    int mask;
    int golden;
    int eqc;
    int efuse;
    std::vector<int> patterns;
    // The loop's two lines depend on the mask being nonzero, not on a pattern being chosen: 0xE001
    // has bits 0, 13, 14 and 15, runs nothing and still logs both.
    bool loop;       // "Begin to Check TypeC Pattern" and its pass line
    bool efuseRead;
  };
  // Bit n is pattern n: 0x1210 has bits 4, 9 and 12, and 0x0042 has bits 1 and 6. The efuse read
  // follows Check EFUSE alone, so mask 0 still reads it when asked.
  const std::vector<Case> cases = {
      {"pattern 2 alone", 0x0004, 0, 0, 1, {2}, true, true},
      {"bits 12, 9 and 4 run as 4, 9, 12", 0x1210, 0, 0, 1, {4, 9, 12}, true, true},
      {"bit 0 and bits above 12 select nothing", 0xE001, 0, 0, 1, {}, true, true},
      {"mask 0 skips the loop yet the efuse is read", 0, 0, 0, 1, {}, false, true},
      {"mask 0 without Check EFUSE reads no efuse", 0, 0, 0, 0, {}, false, false},
      {"patterns without Check EFUSE read no efuse", 0x0042, 0, 0, 0, {1, 6}, true, false},
      {"the golden pattern alone", 0, 1, 0, 1, {}, false, true},
      {"the EQC start takes the patterns too", 0x0208, 1, 1, 1, {3, 9}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_settings.Set(&CUserIni::m_iFT2CheckFT1PatternMode, c.mask);
    m_settings.Set(&CUserIni::m_bFT2GoldenICTest, c.golden);
    m_settings.Set(&CUserIni::m_bFT2EQCTest, c.eqc);
    m_settings.Set(&CUserIni::m_bFT2CheckEFUSE, c.efuse);
    Fresh();
    ASSERT_NO_FATAL_FAILURE(PowerUp(*m_flow));
    m_flow->OpenLogFiles();
    Mark();
    kiv::TraceCapture trace;
    EXPECT_EQ(m_flow->MP_Ft2_TypeCTest(), 1);
    m_flow->CloseLogFiles();

    const std::string log = Log();
    EXPECT_EQ(PatternsBegun(log), c.patterns) << log;
    // The line end right after "Pattern" separates the heading of the loop from the lines of
    // single patterns, which have a number there.
    EXPECT_EQ(log.find("Begin to Check TypeC Pattern\n") != std::string::npos, c.loop) << log;
    EXPECT_EQ(log.find("Check TypeC Pattern PASS\r\n") != std::string::npos, c.loop) << log;
    EXPECT_EQ(log.find("Check TypeC Golden Pattern PASS\r\n") != std::string::npos, c.golden != 0) << log;
    EXPECT_EQ(TraceLinesWith(trace.Text(), "Golden IC (Pattern 13) need bit(7) is 1").size(),
              c.golden != 0 ? 1u : 0u);
    EXPECT_NE(log.find(c.eqc != 0 ? "EQC Test = 1, write 0x4f to 0xdf44\n" : "EQC Test = 0, write 0x40 to 0xdf44\n"),
              std::string::npos)
        << log;
    // Only the chosen patterns bring relay frames. For {3, 9} that is pattern 9's pair, and then
    // the power-off pair.
    std::vector<std::string> frames;
    for (const int n : c.patterns) {
      for (const std::string& f : RelayFrames(n)) frames.push_back(f);
    }
    frames.insert(frames.end(), {"W 0A FE", "W 09 00"});
    EXPECT_EQ(FramesSinceMark(), frames);
    EXPECT_EQ(m_flow->m_bEfuseReferenceRead, c.efuseRead);
    // Without a read the flow's image must still hold the zeros that PowerUp left, so a read that
    // happened without setting the flag shows up as well.
    BYTE wiped[CFt2_Velmar::kEfuseBytes] = {};
    EXPECT_EQ(std::memcmp(m_flow->m_byEfuse, c.efuseRead ? m_reference : wiped, sizeof wiped), 0);
  }
}

TEST_F(VelmarTypeC, AnEfuseReferenceOfAnEarlierCycleDoesNotCountForThisOne) {
  ASSERT_NO_FATAL_FAILURE(PowerUp(*m_flow));
  // Set after PowerUp, which clears the flag, to stand for a cycle before this one. With the efuse
  // check off nothing sets it again, so it can only end up false if the half itself clears it.
  m_flow->m_bEfuseReferenceRead = true;
  m_settings.Set(&CUserIni::m_bFT2CheckEFUSE, 0);
  EXPECT_EQ(m_flow->MP_Ft2_TypeCTest(), 1);
  EXPECT_FALSE(m_flow->m_bEfuseReferenceRead);
}

// ---- the model code the plain class accepts ----

TEST_F(VelmarTypeC, ThePlainClassChecksTheModelCodeThatICNameNamesAndOnlyItsLowTwoBits) {
  struct Case {
    std::string icName;
    std::string code;  // 0xDF45 as set on the bench
    bool pass;
    std::string line;  // the level-2 line of a failure
  };
  // VelmarA takes 0, VelmarD 2 and VelmarC 3 in the low two bits. So 04 passes for VelmarA, as
  // 0x04 & 3 is 0, and 06 fails for VelmarC, as 0x06 & 3 is 2; the log line still gives the whole
  // byte, 6.
  const std::vector<Case> cases = {
      {"VelmarA", "00", true, ""},
      {"VelmarA", "04", true, ""},
      {"VelmarA", "02", false, "MP_TypeC_PowerOn fail: QK_ReadMem from 0xdf45 return 2 (not ZELVelmarA)\n"},
      {"VelmarD", "02", true, ""},
      {"VelmarD", "00", false, "MP_TypeC_PowerOn fail: QK_ReadMem from 0xdf45 return 0 (not ZELVelmarD)\n"},
      {"VelmarC", "03", true, ""},
      {"VelmarC", "06", false, "MP_TypeC_PowerOn fail: QK_ReadMem from 0xdf45 return 6 (not ZELVelmarC)\n"},
  };
  // One power-up serves the table because the cases call just the power-on step, not the whole
  // half, which ends by switching the chip off.
  ASSERT_NO_FATAL_FAILURE(PowerUp(*m_flow));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.icName + " " + c.code);
    m_settings.Set(&CUserIni::m_strFT2ICName, c.icName);
    ASSERT_NO_FATAL_FAILURE(Bench("set dut mem.DF45=" + c.code));
    Fresh();
    m_flow->OpenLogFiles();
    EXPECT_EQ(m_flow->MP_TypeC_PowerOn(), c.pass ? 1 : 0);
    m_flow->CloseLogFiles();
    // Fresh deleted the file and a passing step writes no line, so a missing file counts as an
    // empty log.
    const std::string log = m_work.Exists(m_flow->m_strLogFile) ? Log() : std::string();
    if (c.pass) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_EQ(log, c.line + "\r\n");
    }
  }
}

// ---- stops ----

// Sets the coordinator's stop flag when pattern 3 begins or after pattern 12
// passed; the loop reaches these through the virtual operations.
class StoppingVelmar : public CFt2_Velmar {
 public:
  // 0 never stops, which the whole-cycle test uses for its good case.
  int stopAt = 0;
  int MP_TypeC_CheckPattern3(int level, BYTE bit, unsigned timeoutMs) override {
    // Raised before the base method runs, so the stop falls inside pattern 3: its "Begin" line is
    // in the log, its pass line is not.
    if (stopAt == 3) g_pKivThread->m_bStop = 1;
    return CFt2_Velmar::MP_TypeC_CheckPattern3(level, bit, timeoutMs);
  }
  int MP_TypeC_CheckPattern12(int level, BYTE bit, unsigned timeoutMs) override {
    // Raised after the base method, so pattern 12 has its result and the loop still logs its pass
    // line. The stop then takes effect before the efuse read and the golden pattern.
    const int result = CFt2_Velmar::MP_TypeC_CheckPattern12(level, bit, timeoutMs);
    if (stopAt == 12) g_pKivThread->m_bStop = 1;
    return result;
  }
};

TEST_F(VelmarTypeC, AStopDuringOrAfterThePatternLoopEndsTheHalfWithoutAPassAFailureOrAnErrorType) {
  struct Case {
    int stopAt;
    std::string line;  // in the log
    std::string failText;
    std::string notRun;
  };
  const std::vector<Case> cases = {
      {3, "Begin to Check TypeC Pattern 3\n\r\nTypeC Test Stopped\r\n", "TypeC Test Stopped", "Begin to Check TypeC Pattern 4"},
      {12, "Check TypeC Pattern PASS\r\n", "TypeC Test Stopped", "Begin to Check TypeC Golden Pattern"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopAt);
    // The stop flag lives outside the flow, so a fresh flow does not clear it; left at 1 it would
    // stop the next case at once.
    m_coordinator.m_bStop = 0;
    auto stopping = std::make_unique<StoppingVelmar>();
    // Set before the move, which leaves this pointer empty.
    stopping->stopAt = c.stopAt;
    Fresh(std::move(stopping));
    ASSERT_NO_FATAL_FAILURE(PowerUp(*m_flow));
    m_flow->OpenLogFiles();
    Mark();
    EXPECT_EQ(m_flow->MP_Ft2_TypeCTest(), 0);
    m_flow->CloseLogFiles();
    m_coordinator.m_bStop = 0;

    const std::string log = Log();
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    const std::string tail = c.failText + "\r\n\n\r\n";
    ASSERT_GE(log.size(), tail.size()) << log;
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
    EXPECT_EQ(log.find(c.notRun), std::string::npos) << log;
    EXPECT_EQ(log.find("Fail"), std::string::npos) << "a stop is no failure of the chip\n" << log;
    EXPECT_EQ(log.find("TypeC Power Off PASS"), std::string::npos) << log;
    EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::kNone);
    EXPECT_EQ(m_flow->m_Counts[kiv::ft2::Counter::kFt1], 0);
    EXPECT_EQ(m_flow->m_Counts[kiv::ft2::PatternCounter(3)], 0);
    // No reference is read for a cycle that was stopped.
    EXPECT_FALSE(m_flow->m_bEfuseReferenceRead);
    const std::vector<std::string> frames = FramesSinceMark();
    ASSERT_GE(frames.size(), 2u);
    // A stopped half still switches the chip off: the frame is sent although the log has no "TypeC
    // Power Off PASS".
    EXPECT_EQ(frames.back(), "W 09 00");
  }
}

// ---- the poll ----

TEST_F(VelmarTypeC, ThePollReadsTheTimeOutInTenthsOfASecondAndGoesOnAfterAFailedRead) {
  struct Case {
    std::string name;
    int timeout;
    // The loop below adds the address. A chip.command fault goes by the command byte, 0x41 for
    // pattern 1; a QvHub_ReadMem fault goes by the register 0xDF44 and skips the two reads that
    // the test mode start makes.
    std::string fault;
    bool pass;
    size_t values;  // reads that answered
    size_t failedReads;
  };
  // The time-out divided by 100, rounded down, is the number of reads: 1000 gives ten, 250 gives
  // two, 150 gives one. A command done at read eleven of ten is therefore a failure. In the last
  // case two failed reads are followed by two that answer, the second with the done bit, so a
  // failed read does not end the poll.
  const std::vector<Case> cases = {
      {"done at the tenth read of 1000 ms", 1000, "chip.command late value=10", true, 10, 0},
      {"done at the eleventh read of 1000 ms", 1000, "chip.command late value=11", false, 10, 0},
      {"done at the second read of 250 ms", 250, "chip.command late value=2", true, 2, 0},
      {"done at the third read of 250 ms", 250, "chip.command late value=3", false, 2, 0},
      {"150 ms gives one read", 150, "chip.command late value=2", false, 1, 0},
      {"two reads fail on the way", 1000, "QvHub_ReadMem fail count=2", true, 2, 2},
  };
  // Only pattern 1 runs and no golden pattern, so the poll lines counted below come from a single
  // poll.
  m_settings.Set(&CUserIni::m_iFT2CheckFT1PatternMode, 0x0002);
  m_settings.Set(&CUserIni::m_bFT2GoldenICTest, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_settings.Set(&CUserIni::m_iFT2PollingPatternTimeout, c.timeout);
    Bench("fault clear all");
    Fresh();
    ASSERT_NO_FATAL_FAILURE(PowerUp(*m_flow));
    // After the test mode start's polls: on pattern 1 only.
    ASSERT_NO_FATAL_FAILURE(Bench("fault add dut " + c.fault + " addr=" +
                                  (c.fault.rfind("chip.", 0) == 0 ? "0x41:0x41" : "0xDF44:0xDF44 skip=2")));
    m_flow->OpenLogFiles();
    kiv::TraceCapture trace;
    EXPECT_EQ(m_flow->MP_Ft2_TypeCTest(), c.pass ? 1 : 0);
    m_flow->CloseLogFiles();
    EXPECT_EQ(TraceLinesWith(trace.Text(), "TypeC Polling Pattern value is").size(), c.values) << trace.Text();
    const std::string log = Log();
    size_t failed = 0;
    // Each search starts one past the last hit, so every failed read is counted once.
    for (size_t at = log.find("TypeC Polling Pattern value Fail: QK_Dummy_ReadMem from 0xdf44 fail\n\r\n");
         at != std::string::npos; at = log.find("TypeC Polling Pattern value Fail", at + 1)) {
      ++failed;
    }
    EXPECT_EQ(failed, c.failedReads) << log;
  }
}

// ---- a whole cycle ----

TEST_F(VelmarTypeC, AWholeCyclePassesBothHalvesWithThePassHandshakeAndAStopInThePatternsDoesNot) {
  struct Case {
    int stopAt;
    BOOL result;
    std::vector<std::string> handshake;
  };
  // "W 01 06" is the pass verdict and "W 01 02" the other one. A stopped cycle sends the second,
  // though it sets no error type and logs no failure.
  const std::vector<Case> cases = {
      {0, TRUE, {"Q 01", "W 01 06", "W 0A E3", "W 09 00"}},
      {3, FALSE, {"Q 01", "W 01 02", "W 0A E3", "W 09 00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopAt);
    m_coordinator.m_bStop = 0;
    auto stopping = std::make_unique<StoppingVelmar>();
    stopping->stopAt = c.stopAt;
    Fresh(std::move(stopping));
    ASSERT_NO_FATAL_FAILURE(PowerUp(*m_flow));
    m_flow->OpenLogFiles();
    Mark();
    EXPECT_EQ(m_flow->DEV_MPTest(), c.result);
    m_flow->CloseLogFiles();
    m_coordinator.m_bStop = 0;

    const std::string log = Log();
    const std::vector<std::string> frames = FramesSinceMark();
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(frames.end() - 4, frames.end()), c.handshake);
    EXPECT_EQ(m_flow->m_nTestCnt, 1);
    EXPECT_EQ(m_flow->m_nPassCnt, c.result ? 1 : 0);
    EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::kNone);
    if (c.result) {
      // The Type-C half's frames, then the hub half's from its init on; the
      // efuse step compares with the image the Type-C half read.
      const std::vector<std::string> typeC = {"W 06 80", "W 05 28", "W 06 80", "W 05 78", "W 06 80", "W 05 28",
                                              "W 06 80", "W 05 00", "W 0A FE", "W 09 00", "W 06 99"};
      // Eight relay frames and two power-off frames belong to the Type-C half; the eleventh, "W 06
      // 99", is the first of the hub half. The order shows that the hub half starts only after the
      // chip was switched off.
      EXPECT_EQ(std::vector<std::string>(frames.begin(), frames.begin() + 11), typeC);
      EXPECT_NE(log.find("TypeC Power Off PASS\r\n\n\r\nBegin to HUB FT2 Init"), std::string::npos) << log;
      EXPECT_NE(log.find("Check Hub Efuse PASS"), std::string::npos) << log;
      EXPECT_EQ(log.find("FT2 Failed"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find("TypeC Test Stopped\r\n"), std::string::npos) << log;
      EXPECT_EQ(log.find("FT2 Failed"), std::string::npos) << log;
      EXPECT_EQ(log.find("Begin to HUB FT2 Init"), std::string::npos) << log;
    }
  }
}

// ---- the operations with no caller ----

TEST_F(VelmarTypeC, TheFt2StartWritesTheTestModeAndTracesEachReadUntilTheDoneBit) {
  struct Case {
    std::string name;
    std::string fault;
    int result;
    std::vector<std::string> reads;
  };
  // The done bit never comes, so all 52 reads return the command byte unchanged.
  std::vector<std::string> never(52, "---===---Read from 0xdf44 return 0x40");
  // This start gives up at the first failed read, unlike the pattern poll, which goes on. With
  // skip=1 the first read is traced, the second fails and the result is 0. A failed write leaves
  // no read at all.
  const std::vector<Case> cases = {
      {"done at the second read", "", 1,
       {"---===---Read from 0xdf44 return 0x40", "---===---Read from 0xdf44 return 0xc0"}},
      {"never done: 52 reads", "fault add dut chip.command never addr=0x40:0x40", 0, never},
      {"the write fails", "fault add dut QvHub_WriteMem fail addr=0xDF44:0xDF44", 0, {}},
      {"a read fails", "fault add dut QvHub_ReadMem fail addr=0xDF44:0xDF44 skip=1", 0,
       {"---===---Read from 0xdf44 return 0x40"}},
  };
  // The start does not switch the chip off, so one power-up is enough, and each case writes the
  // command anew.
  ASSERT_NO_FATAL_FAILURE(PowerUp(*m_flow));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench("fault clear all");
    if (!c.fault.empty()) {
      ASSERT_NO_FATAL_FAILURE(Bench(c.fault));
    }
    kiv::TraceCapture trace;
    EXPECT_EQ(m_flow->MP_TypeC_Ft2Start(), c.result);
    EXPECT_EQ(TraceLinesWith(trace.Text(), "Read from"), c.reads);
  }
}

TEST_F(VelmarTypeC, SetPatternXWithoutABillboardFailsOnItsReadAndWritesNothing) {
  // There is no PowerUp in this test, so nothing answers at 0xDF44. The operation reads the
  // register before it writes, and the failed read ends it with one log line and no write trace.
  m_flow->OpenLogFiles();
  kiv::TraceCapture trace;
  EXPECT_EQ(m_flow->MP_TypeC_SetPatternX(0xDF44, 5), 0);
  m_flow->CloseLogFiles();
  EXPECT_EQ(Log(), "MP_TypeC_SetPatternX Fail: QK_Dummy_ReadMem from 0xdf44 fail\n\r\n");
  EXPECT_TRUE(trace.Contains("---===---In MP_TypeC_SetPatternX Set Pattern(5)\n")) << trace.Text();
  EXPECT_FALSE(trace.Contains("QK_Dummy_WriteMem"));
}

// ---- what cannot be written to the fixture ----

// Loses its serial port as pattern 2 begins: its relay frames fail.
class UnpluggingVelmar : public CFt2_Velmar {
 public:
  // Not owned. It must be set before the half runs, as pattern 2 uses it directly.
  CComPort* port = nullptr;
  int MP_TypeC_CheckPattern2(int level, BYTE bit, unsigned timeoutMs) override {
    // Closed before the base method sends its relay frames; pattern 1 has passed by then.
    port->Close();
    return CFt2_Velmar::MP_TypeC_CheckPattern2(level, bit, timeoutMs);
  }
};

TEST_F(VelmarTypeC, ARelayFrameThatCannotBeWrittenFailsThePatternBeforeTheChipSeesItsCommand) {
  auto unplugging = std::make_unique<UnpluggingVelmar>();
  unplugging->port = &m_port;
  Fresh(std::move(unplugging));
  ASSERT_NO_FATAL_FAILURE(PowerUp(*m_flow));
  m_flow->OpenLogFiles();
  kiv::TraceCapture trace;
  EXPECT_EQ(m_flow->MP_Ft2_TypeCTest(), 0);
  m_flow->CloseLogFiles();
  const std::string log = Log();
  EXPECT_NE(log.find("Check TypeC Pattern 2 Fail (total cnt 1)"), std::string::npos) << log;
  EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::kFirstPattern + 1);
  EXPECT_EQ(m_flow->m_Counts[kiv::ft2::PatternCounter(2)], 1);
  // Patterns that reach their command trace this line, as the good run shows. Its absence means
  // the runner ended at the relay frames.
  EXPECT_EQ(TraceLinesWith(trace.Text(), "Pattern 2 need bit").size(), 0u);
  // The polls are pattern 1's alone.
  EXPECT_EQ(TraceLinesWith(trace.Text(), "Polling Pattern value is").size(), 2u);
  // The power-off cannot be written either: the half says so.
  EXPECT_EQ(m_flow->MP_TypeC_PowerOff(), 0);
  // The port belongs to the fixture and not to the flow, so the test hands it back open.
  ASSERT_TRUE(m_port.Open(kCom, "9600,n,8,1"));
}

// ---- re-selection ----

// The velmar bench with a second maker hub on the PC, after the device under
// test in the hub list.
class VelmarTwoHubs : public VelmarTypeC {
 protected:
  void SetUp() override {
    VelmarTypeC::SetUp();
    // The bench is started again from the preset's own text with one more chip table, so changes
    // to velmar.toml reach this test too.
    ASSERT_NO_FATAL_FAILURE(RestartFixture(ReadText(KIV_PRESET_DIR + "/velmar.toml") +
                                           "\n[[chip]]\nname = \"other\"\nparent = \"pc\"\nport = 4\n"));
  }
};

TEST_F(VelmarTwoHubs, ReselectionTakesTheLastUsb2HalfOnTheSlotsOwnPortOrElseTheLastOne) {
  ASSERT_NE(m_flow->Ft2_PrePowerOn(), 0);
  // Gives the chip up to 30 waits of 100 ms, 3000 ms in all, to appear on the bus after power-on;
  // the ASSERT below decides if it did.
  for (int i = 0; i < 30 && kiv::test::DevInstOf("dut") == 0; ++i) kiv::Sleep(100);
  const DWORD dut = kiv::test::DevInstOf("dut");
  const DWORD other = kiv::test::DevInstOf("other");
  std::string show;
  m_bench.Run("show", &show);
  ASSERT_NE(dut, 0u) << show;
  ASSERT_NE(other, 0u);
  // Listed anew, so that the records below include both hubs as they are on the bus now.
  m_find.ClearHubList();
  m_find.DetectHubs();
  HubDev ownRecord;
  for (const HubDev& hub : m_find.CopyHubDevs()) {
    if (hub.devInst == dut) ownRecord = hub;
  }
  // If no record matched, ownRecord is still the default one, and the second half of the test
  // would not be about the slot's own port.
  ASSERT_EQ(ownRecord.devInst, dut);

  // No port handed over: the last USB 2 half, the other hub.
  m_slot.m_HubDev = HubDev();
  m_slot.m_CurDevInst = 0;
  // The check is on which hub gets selected, so the result of the start is left aside. The device
  // is closed again before the second selection.
  m_flow->MP_TypeC_StartTest();
  EXPECT_EQ(m_flow->m_HubDevInst, other);
  m_flow->MP_CloseDevice();

  // The slot's own port: the device under test, which starts its test mode.
  m_slot.m_HubDev = ownRecord;
  m_slot.m_CurDevInst = dut;
  EXPECT_EQ(m_flow->MP_TypeC_StartTest(), 1);
  EXPECT_EQ(m_flow->m_HubDevInst, dut);
  EXPECT_EQ(m_slot.m_CurDevInst, dut);
  m_flow->MP_CloseDevice();
}

// ---- a model's own rows ----

// A model that passes pattern 11 without the hub, writes frames after
// pattern 1's poll and runs a hook after it, through rows of its own for the
// shared runner.
class RowsVelmar : public CFt2_Velmar {
 public:
  int hooks = 0;
  int Hook() {
    ++hooks;
    return 1;
  }
  int MP_TypeC_CheckPattern1(int level, BYTE bit, unsigned timeoutMs) override {
    // Static, so the frames outlive this call's locals for as long as the row may refer to them.
    // Register 07 and value 0x11 appear on the fixture as "W 07 11".
    static constexpr kiv::ft2::TimedFrame kAfter[] = {{Ft2Fixture::kRegPort07, 0x11, 50}};
    // A local copy of the shared row: the changes below hold for this call and leave other models'
    // pattern 1 as it is.
    TypeCPattern row = TypeCPatternRow(1);
    row.steps.after = kAfter;
    // The row holds a pointer to a base class method, hence the cast. It is valid because the
    // runner is called on this same object, which is a RowsVelmar.
    row.steps.afterPoll = static_cast<int (CFt2_Velmar::*)()>(&RowsVelmar::Hook);
    return RunTypeCPattern(row, level, bit, timeoutMs);
  }
  int MP_TypeC_CheckPattern11(int level, BYTE bit, unsigned timeoutMs) override {
    TypeCPattern row = TypeCPatternRow(11);
    // The pattern then passes with its usual log lines, but no command goes to the hub.
    row.skip = true;
    return RunTypeCPattern(row, level, bit, timeoutMs);
  }
};

TEST_F(VelmarTypeC, AModelsRowsRunInTheSharedRunnerInsideTheLoop) {
  // 0x0802 has bits 1 and 11, the two patterns this model changes.
  m_settings.Set(&CUserIni::m_iFT2CheckFT1PatternMode, 0x0802);
  m_settings.Set(&CUserIni::m_bFT2GoldenICTest, 0);
  auto rows = std::make_unique<RowsVelmar>();
  // Kept because Fresh takes the ownership; it stays valid while m_flow holds this flow.
  RowsVelmar* model = rows.get();
  Fresh(std::move(rows));
  ASSERT_NO_FATAL_FAILURE(PowerUp(*m_flow));
  m_flow->OpenLogFiles();
  Mark();
  kiv::TraceCapture trace;
  EXPECT_EQ(m_flow->MP_Ft2_TypeCTest(), 1);
  m_flow->CloseLogFiles();
  EXPECT_EQ(model->hooks, 1);
  EXPECT_EQ(FramesSinceMark(), (std::vector<std::string>{"W 07 11", "W 0A FE", "W 09 00"}));
  // Pattern 11 leaves no such line, as it was skipped, while the log still has its pass text.
  EXPECT_EQ(TraceLinesWith(trace.Text(), "need bit("),
            (std::vector<std::string>{"---===---TypeC Check Pattern 1 need bit(7) is 1"}));
  EXPECT_NE(Log().find(PatternPass(11)), std::string::npos) << Log();
}

}  // namespace
