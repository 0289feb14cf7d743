// What the PD families' steps share, tested once over a row per family (on
// the families' step fixture, the virtual clock): the pattern loop over the
// mode's bits with its levels toggled from low, the supply step of patterns
// 7-10 that a busy fixture fails before the pattern's number goes out, and
// the current tests' judge of the fixture's reading against their limits. A
// row gives the family's step fixture, its acknowledgement bit, the cases of
// the loop it runs, how its polls and a sent pattern number show, and how
// its current measurement starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ft2_families/pd_family_names.h"
#include "ft2_families/quorin/quorin_step_fixture.h"
#include "ft2_families/tarvo/tarvo_step_fixture.h"
#include "platform/str_format.h"

namespace pd_steps_test {
namespace {

using Frames = std::vector<std::string>;

int Count(const Frames& frames, const std::string& frame) {
  return static_cast<int>(std::count(frames.begin(), frames.end(), frame));
}

struct LoopCase {
  const char* name;
  int mode;
  std::vector<int> patterns;  // that run, in order
};

// Tarvo: the acknowledgement is bit 4 of fixture line 07, polled by a query.
struct TarvoRow : tarvo_test::TarvoStep {
  static constexpr const char* kFamily = "Tarvo";
  static constexpr int kAckBit = 4;
  static std::vector<LoopCase> LoopCases() {
    return {
        {"patterns 1 and 5", 0x0022, {1, 5}},
        {"four plain ones, whatever their numbers", 0x7812, {1, 4, 11, 12, 13, 14}},
        {"pattern 4 alone", 0x0010, {4}},
        {"bit 0 runs nothing", 0x0001, {}},
    };
  }
  // The measurement's command goes out once.
  static Frames CurrentStart() { return {"W 10 03", "Q 10"}; }
  int Polls() { return Count(m_frames, "Q 07"); }
  // The pattern's number on line 07, or a poll of it.
  bool NumberSent(int pattern) {
    return Count(m_frames, kiv::StrFormat("W 07 %02X", pattern)) != 0 || Count(m_frames, "Q 07") != 0;
  }
};

// Quorin: the acknowledgement is bit 7 of the billboard's pattern register.
struct QuorinRow : quorin_test::QuorinStep {
  static constexpr const char* kFamily = "Quorin";
  static constexpr int kAckBit = 7;
  static std::vector<LoopCase> LoopCases() {
    return {
        {"patterns 1 and 2", 0x0006, {1, 2}},
        {"four plain ones, whatever their numbers", 0x7820, {5, 11, 12, 13, 14}},
        {"bit 0 runs nothing", 0x0001, {}},
    };
  }
  // The measurement's command is written twice.
  static Frames CurrentStart() { return {"W 10 03", "W 10 03"}; }
  // Reads of the pattern register while waiting, good or failed.
  int Polls() { return CountLines("Ft1 Polling Pattern value"); }
  bool NumberSent(int pattern) {
    BYTE value = 0;
    const bool read = m_flow->BillBoard().ReadMem(CFt2_Quorin::kPatternNumAddr, &value, 1);
    return !read || value != 0 || Logged(kiv::StrFormat("In MP_Ft1_SetPatternX Set Pattern(%d)", pattern));
  }
};

template <class Row>
class PdSteps : public Row {};

using Families = ::testing::Types<TarvoRow, QuorinRow>;
TYPED_TEST_SUITE(PdSteps, Families, pd_family::Names);

// The first pattern of the mode waits for the acknowledgement high, the next
// low, and so on, whatever the patterns' numbers.
TYPED_TEST(PdSteps, TheModesBitsRunTheirPatternsInOrderWithLevelsToggledFromLow) {
  for (const LoopCase& c : TypeParam::LoopCases()) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(this->Make());
    EXPECT_EQ(this->Loop(c.mode), 1) << this->Log();
    std::vector<std::string> needs;
    for (size_t i = 0; i < c.patterns.size(); ++i)
      needs.push_back(kiv::StrFormat("%d:%d:%d", c.patterns[i], TypeParam::kAckBit, i % 2 == 0 ? 1 : 0));
    EXPECT_EQ(this->Needs(), needs);
    EXPECT_EQ(this->Polls(), static_cast<int>(needs.size())) << "the bench acknowledges each at once";
  }
}

// A supply that stays busy, or a fixture that never answers (held busy),
// fails the step; the pattern number never goes out.
TYPED_TEST(PdSteps, ASupplyThatStaysBusyFailsItsStepWithItsLine) {
  struct Case {
    const char* name;
    int pattern;
    std::string fault;
    int step;
  };
  const std::string silent = TypeParam::Fault("*", "fixture.answer", "mode = \"never\"\naddr = [0x20, 0x20]");
  const std::string busySecond =
      TypeParam::Fault("*", "fixture.answer", "mode = \"value\"\nvalue = 1\naddr = [0x20, 0x20]\nskip = 1");
  const Case cases[] = {
      {"a silent fixture at 7", 7, silent, 1},
      {"a silent fixture at 8", 8, silent, 1},
      {"busy at 9's second step", 9, busySecond, 2},
      {"busy at 10's second step", 10, busySecond, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(this->Make(c.fault));
    EXPECT_EQ(this->Loop(1 << c.pattern), 0);
    EXPECT_TRUE(this->Logged(kiv::StrFormat("MP Ft1 CheckPattern%d Fail: polling step %d value timeout", c.pattern,
                                            c.step)))
        << this->Log();
    EXPECT_FALSE(this->NumberSent(c.pattern)) << ::testing::PrintToString(this->m_frames);
    EXPECT_EQ(this->m_flow->m_nErrType, c.pattern + 3);
  }
}

TYPED_TEST(PdSteps, TheCurrentTestsJudgeTheFixturesReadingAgainstTheirLimits) {
  struct Case {
    const char* name;
    bool idle;  // the PD idle test, else the operation current test
    std::string extra;
    int down;
    int up;
    int result;
    std::vector<std::string> lines;  // level-2 lines expected; none: no failure line at all
  };
  const std::string busy = TypeParam::Fault("*", "fixture.answer", "mode = \"value\"\nvalue = 1\naddr = [0x10, 0x10]");
  const std::string tenMa = "[[pd]]\nname = \"dut\"\ncurrent_ua = 10000\n";
  const Case cases[] = {
      {"no current within 0..0", false, "", 0, 0, 1, {}},
      {"10 mA within 10..10", false, tenMa, 10, 10, 1, {}},
      {"10 mA above 0..9", false, tenMa, 0, 9, 0, {"Operation Current Test Fail: iVcsa value fail"}},
      {"the idle test's own texts", true, "[[pd]]\nname = \"dut\"\ncurrent_ua = 25500\n", 0, 24, 0,
       {"PD Idle Current Test Fail: iVcsa value fail"}},
      {"never done", false, busy, 0, 0, 0, {"Operation Current Test Fail: Polling 0x10 value Timeout"}},
      {"never done within limits that a reading would meet", false, busy, 0, 156, 0,
       {"Operation Current Test Fail: Polling 0x10 value Timeout"}},
      {"idle never done", true, busy, 0, 0, 0, {"PD Idle Current Test Fail: Polling 0x10 value Timeout"}},
      {"idle never done within limits that a reading would meet", true, busy, 0, 156, 0,
       {"PD Idle Current Test Fail: Polling 0x10 value Timeout"}},
      {"register 10 reads 0: no line", false,
       TypeParam::Fault("*", "fixture.answer", "mode = \"value\"\nvalue = 0\naddr = [0x10, 0x10]"), 0, 0, 0, {}},
      {"no answer: no line", false, TypeParam::Fault("*", "fixture.answer", "mode = \"never\"\naddr = [0x11, 0x11]"),
       0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(this->Make(c.extra));
    this->m_settings.Set(c.idle ? &CUserIni::m_iFT2PDIdleLimitDown : &CUserIni::m_iFT2OperationLimitDown, c.down);
    this->m_settings.Set(c.idle ? &CUserIni::m_iFT2PDIdleLimitUp : &CUserIni::m_iFT2OperationLimitUp, c.up);
    const int result = c.idle ? this->m_flow->MP_Ft1_PDIdleCurrentTest() : this->m_flow->MP_Ft1_OperationCurrentTest();
    EXPECT_EQ(result, c.result) << this->Log();
    for (const std::string& line : c.lines) EXPECT_TRUE(this->Logged(line)) << line << "\n" << this->Log();
    if (c.lines.empty()) {
      EXPECT_EQ(this->Log().find("Fail"), std::string::npos) << this->Log();
    }
    const Frames start = TypeParam::CurrentStart();
    ASSERT_GE(this->m_frames.size(), start.size());
    EXPECT_EQ(Frames(this->m_frames.begin(), this->m_frames.begin() + static_cast<long>(start.size())), start);
  }
}

}  // namespace
}  // namespace pd_steps_test
