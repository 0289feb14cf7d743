// The Velmar flow's Type-C half on the velmar bench, its fixture served by
// kiv-fixture on a pseudo-terminal, on the scaled clock: the sequence on a
// good chip, its failures with one bench fault each, the pattern selection,
// the golden and EQC roads, stops, and a whole cycle with the hub half.
#include <gtest/gtest.h>

#include <cstring>

#include "ft2/velmar_flow_fixture.h"
#include "platform/str_format.h"

namespace {

using namespace velmar_test;

// Bits 1 to 12 are set and bit 0 is clear, so bit n stands for pattern n. The good-chip test
// expects exactly these twelve to run. The golden pattern, 13, runs there too although bit 13 is
// clear: it does not depend on this mask.
constexpr int kAllPatterns = 0x1FFE;

// The traces that contain a text, in order, each with its prefix and without
// its line end (some traces have none).
std::vector<std::string> TraceLinesWith(const std::string& trace, const std::string& text) {
  // The prefix marks where one trace ends and the next begins, since a line end cannot be relied
  // on. In "---===---A\n---===---B" the first trace starts at 0 and the second at 11, which gives
  // "---===---A" and "---===---B".
  static const std::string prefix = "---===---";
  std::vector<std::string> lines;
  for (size_t at = trace.find(prefix); at != std::string::npos;) {
    // The search starts behind the current prefix. From at itself it would find the same prefix
    // again and the loop would not advance.
    const size_t next = trace.find(prefix, at + prefix.size());
    std::string line = trace.substr(at, next == std::string::npos ? std::string::npos : next - at);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.find(text) != std::string::npos) lines.push_back(line);
    // After the last trace next is npos, which ends the loop.
    at = next;
  }
  return lines;
}

// The log text of one passing pattern, with the elapsed time as the placeholder that Log() leaves
// in its place, so the comparison does not depend on how long a pattern took.
std::string PatternPass(int n) {
  return "Begin to Check TypeC Pattern " + std::to_string(n) + "\n\r\nCheck TypeC Pattern " + std::to_string(n) +
         " PASS, and Elapsed ###.### s\r\n\n\r\n";
}

// The relay frames before patterns 2, 4, 6 and 9.
std::vector<std::string> RelayFrames(int n) {
  // The other patterns give an empty list. As the good-chip test compares the whole frame
  // sequence, it also checks that nothing is sent for them.
  switch (n) {
    case 2: return {"W 06 80", "W 05 28"};
    case 4: return {"W 06 80", "W 05 78"};
    case 6: return {"W 06 80", "W 05 28"};
    case 9: return {"W 06 80", "W 05 00"};
    default: return {};
  }
}

// Sets up a flow in which every step of the half is switched on for a revision A chip. A test
// changes single settings or adds bench faults from there, and runs on the flow from the base or
// on one made by Fresh().
class VelmarTypeC : public VelmarFlow {
 protected:
  void SetUp() override {
    // The base goes first, so the settings below stand over any that it makes.
    VelmarFlow::SetUp();
    m_settings.Set(&CUserIni::m_bFT2CheckICInfo, 1);
    // The case matters: the fault table expects "A" to be refused as an unsupported version.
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
    // A fatal failure inside a helper returns from that helper alone. The macro makes PowerUp
    // return as well, so no half-read efuse becomes the reference.
    ASSERT_NO_FATAL_FAILURE(PowerUpAndReadReference(flow));
    // Copy first, then wipe the image and clear the flag. When a test later finds the image equal
    // to m_reference and the flag set, the half itself must have read the efuse.
    std::memcpy(m_reference, flow.m_byEfuse, sizeof m_reference);
    std::memset(flow.m_byEfuse, 0x00, sizeof flow.m_byEfuse);
    flow.m_bEfuseReferenceRead = false;
  }
  // A fresh flow with its own log, on a powered chip.
  void Fresh(std::unique_ptr<CFt2_Velmar> flow = nullptr) {
    // Assigning to m_flow destroys the previous flow, so failure counters start anew with each
    // call. Without an argument NewFlow() supplies the flow.
    m_flow = flow ? std::move(flow) : NewFlow();
    m_flow->_pZelThread = &m_slot;
    m_flow->_pRightView = &m_pane;
    ::unlink(m_work.File(m_flow->m_strLogFile).c_str());
    // The recorder outlives the flow. Lines kept from an earlier case could satisfy a Shown()
    // check of the present one.
    m_pane.writes.clear();
  }
  std::string Log() { return WithoutTimes(MainLog()); }

  BYTE m_reference[CFt2_Velmar::kEfuseBytes] = {};
};

// ---- the sequence on a good chip ----

TEST_F(VelmarTypeC, AGoodChipPassesTheHalfWithItsLinesTracesAndFramesAndLeavesTheEfuseRead) {
  ASSERT_NO_FATAL_FAILURE(PowerUp(*m_flow));
  m_flow->OpenLogFiles();
  // Marked after power-up, so the relay frames of PowerUp() are not counted among those of the
  // half.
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

  std::vector<std::string> frames;
  for (int n = 1; n <= 12; ++n) {
    for (const std::string& f : RelayFrames(n)) frames.push_back(f);
  }
  // The two power-off frames close the list: eight relay frames for patterns 2, 4, 6 and 9, then
  // these, ten in all.
  frames.insert(frames.end(), {"W 0A FE", "W 09 00"});
  EXPECT_EQ(FramesSinceMark(), frames);

  // Each command ran and was seen done: its own byte, then with bit 7.
  std::vector<std::string> need;
  std::vector<std::string> polls;
  // Thirteen commands: the twelve patterns and the golden one, whose trace has a wording of its
  // own.
  for (int n = 1; n <= 13; ++n) {
    need.push_back(n <= 12 ? "---===---TypeC Check Pattern " + std::to_string(n) + " need bit(7) is 1"
                           : "---===---TypeC Check Golden IC (Pattern 13) need bit(7) is 1");
    // Pattern 5 is expected as 0x45 and then 0xc5, the golden pattern as 0x4d and then 0xcd. The
    // lists are compared whole, so a third poll of one pattern would fail the test as much as a
    // lost one.
    polls.push_back(kiv::StrFormat("---===---TypeC Polling Pattern value is 0x%02x", 0x40 + n));
    polls.push_back(kiv::StrFormat("---===---TypeC Polling Pattern value is 0x%02x", 0xC0 + n));
  }
  EXPECT_EQ(TraceLinesWith(trace.Text(), "need bit("), need);
  EXPECT_EQ(TraceLinesWith(trace.Text(), "Polling Pattern value"), polls);

  // PowerUp() cleared both the flag and the image, so these two checks show a read made during the
  // half.
  EXPECT_TRUE(m_flow->m_bEfuseReferenceRead);
  EXPECT_EQ(std::memcmp(m_flow->m_byEfuse, m_reference, sizeof m_reference), 0);
  EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::kNone);
  EXPECT_EQ(m_flow->m_HubDevInst, kiv::test::DevInstOf("dut"));
  EXPECT_EQ(m_slot.m_CurDevInst, kiv::test::DevInstOf("dut"));
  EXPECT_EQ(m_slot.m_HubDev.devInst, kiv::test::DevInstOf("dut"));
  for (const char* shown : {"TypeC Power On PASS\n", "Check TypeC Pattern 1 Pass\n", "Check TypeC Pattern 12 Pass\n",
                            "Check TypeC Pattern PASS\n", "Check TypeC Golden Pattern PASS\n",
                            "TypeC Power Off PASS\n"}) {
    EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kPlain, shown)) << shown << m_pane.Written();
  }
  EXPECT_FALSE(m_pane.ShownFail());
}

// ---- one fault each ----

struct Counts {
  int zelHub = 0;     // m_nFt1ZelHubFailCnt
  int ft1 = 0;        // m_nFt1FailCnt
  int pattern = 0;    // the pattern whose counter moved, 0: none
};

// Each row runs on a fresh flow and a restored chip. Beyond its own lines, a row fixes what must
// not have happened: the later step in notRun, and any counter other than its own.
TEST_F(VelmarTypeC, EachFaultFailsTheHalfWithItsLinesErrorTypeAndCountersAndPowersOff) {
  struct Case {
    std::string name;
    std::vector<std::string> bench;  // after power-up
    std::string icVersion;
    std::vector<std::string> detail;  // in the log, in this order
    std::string failText;
    int errType;
    Counts counts;
    std::string paneFail;            // shown as failure besides the fail text
    std::string notRun;              // a line of a later step, absent
  };
  // The total is 1 because the row's new flow has counted no failure of pattern 5 before.
  const std::string p5 = "Check TypeC Pattern 5 Fail (total cnt 1), and Elapsed ###.### s\r\n\n\r\n";
  // A chip.command fault is addressed by the command byte, 0x40 + n: 0x45 is pattern 5, 0x4D the
  // golden one. The error type is kFirstPattern + n - 1. The write fault skips one call, the 0x40
  // that starts the test mode, and so hits the 0x41 of pattern 1. A golden failure moves no
  // counter and leaves the error type at kNone.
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
    Bench("fault clear all");
    // These two bytes are chip contents, not faults, so they are put back by hand after the rows
    // that change them.
    Bench("set dut mem.DF45=00");
    Bench("set dut mem.DFFF=00");
    m_settings.Set(&CUserIni::m_strFT2ICVersion, c.icVersion);
    Fresh();
    ASSERT_NO_FATAL_FAILURE(PowerUp(*m_flow));
    // The faults come after PowerUp(), which must succeed, and before the half. A skip count
    // therefore starts with the half's own calls.
    for (const std::string& words : c.bench) ASSERT_NO_FATAL_FAILURE(Bench(words));
    m_flow->OpenLogFiles();
    Mark();
    EXPECT_EQ(m_flow->MP_Ft2_TypeCTest(), 0);
    m_flow->CloseLogFiles();

    const std::string log = Log();
    size_t at = 0;
    for (const std::string& line : c.detail) {
      // Each search starts where the last match began, which enforces the order. After a miss at
      // is npos, and the remaining lines are reported as missing too.
      at = log.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << "\n" << log;
    }
    const std::string tail = c.failText + "\r\n\n\r\n";
    // Guards the subtraction below: with a log shorter than the tail it would wrap around and
    // substr would throw.
    ASSERT_GE(log.size(), tail.size()) << log;
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
    EXPECT_EQ(log.find(c.notRun), std::string::npos) << log;
    EXPECT_EQ(m_flow->m_nErrType, c.errType);
    EXPECT_EQ(m_flow->m_nFt1ZelHubFailCnt, c.counts.zelHub);
    EXPECT_EQ(m_flow->m_nFt1FailCnt, c.counts.ft1);
    // Checks all the counters, so a failure booked on a second pattern shows. With pattern 0 no n
    // matches and each must be 0.
    for (int n = 1; n < 16; ++n) EXPECT_EQ(m_flow->m_nPatternFailCnt[n], n == c.counts.pattern ? 1 : 0) << n;
    EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, c.failText + "\n")) << m_pane.Written();
    if (!c.paneFail.empty()) {
      EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, c.paneFail)) << m_pane.Written();
    }
    // With "Stop after fail" clear every failure powers the Type-C side off.
    const std::vector<std::string> frames = FramesSinceMark();
    // Stepping back two from end() needs at least two frames.
    ASSERT_GE(frames.size(), 2u);
    // The rows send different frames before this; the fault at pattern 5 comes after the relay
    // frames of patterns 2 and 4. So just the last two are compared.
    EXPECT_EQ(std::vector<std::string>(frames.end() - 2, frames.end()),
              (std::vector<std::string>{"W 0A FE", "W 09 00"}));
  }
}

}  // namespace
