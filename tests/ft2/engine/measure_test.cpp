/*
 * Checks the current test from its start frame to its verdict, together with the threshold decoder
 * and the conversion of wait settings. A scripted fixture answers the queries in turn, first the
 * state reads and then the low and the high byte of the ADC, and the lines sent to the sink are
 * compared as level and text. The virtual clock lets the timeout run out without real waiting.
 */
#include "ft2/engine/measure.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ft2/engine/scripted_fixture.h"
#include "support/virtual_clock.h"

namespace {

using kiv::ft2::TimedFrame;
using kiv::ft2::W;
using kiv::test::ScriptedFixture;

// The register written to start the test is the one polled for its state afterwards; 300 ms pass
// in between.
constexpr TimedFrame kStart[] = {W(0x10, 0x03, 300)};

// The fixture answers each query from a script of bytes, in order; the
// answer is there 10 ms after the query.
class AnsweringFixture : public ScriptedFixture {
 public:
  explicit AnsweringFixture(std::vector<int> answers) : m_answers(std::move(answers)) {}
  int SendQuery(BYTE reg) override {
    ScriptedFixture::SendQuery(reg);
    // A -1 and a script that has run out both leave the query unanswered.
    if (m_next < m_answers.size() && m_answers[m_next] >= 0) {
      Arrive(kiv::TickCount() + 10, static_cast<BYTE>(m_answers[m_next]));
    }
    // Moves on for an unanswered query as well, so a -1 uses up one turn.
    ++m_next;
    return 6;
  }

 private:
  std::vector<int> m_answers;  // -1: no answer
  size_t m_next = 0;
};

TEST(CurrentTest, TheStateIsPolledUntilDoneThenTheAdcIsJudgedInItsLimits) {
  struct Case {
    const char* name;
    std::vector<int> answers;  // register 10 ..., then 11 and 12
    unsigned down;
    unsigned up;
    bool stopped;
    int result;
    std::vector<std::string> lines;
  };
  // A state of 2 goes on to the ADC, 1 asks again, and 0 or no answer ends the test. The bytes
  // 0x63 and 0x10 join as 0x1063, low byte first. The limits are inclusive: 10 passes between 10
  // and 10, while 156 fails against an upper limit of 155. With the stop set no state is polled,
  // so that case's two answers are both ADC bytes.
  const Case cases[] = {
      {"busy, then done, in the limits", {1, 2, 0x63, 0x10}, 10, 10, false, 1,
       {"4 In Quick Test: Polling 0x10 value is 0x1", "4 In Quick Test: Polling 0x10 value is 0x2",
        "4 In Quick Test: find correct value(0x2)", "4 In Quick Test: ADCValue is 0x1063(Low:0x63, High:0x10)",
        "4 In Quick Test: Vcsa is 10"}},
      {"outside the limits", {2, 0xFF, 0xFF}, 0, 155, false, 0,
       {"4 In Quick Test: Polling 0x10 value is 0x2", "4 In Quick Test: find correct value(0x2)",
        "4 In Quick Test: ADCValue is 0xffff(Low:0xff, High:0xff)", "4 In Quick Test: Vcsa is 156",
        "2 Quick Test Fail: iVcsa value fail"}},
      {"idle ends it without a line", {0}, 0, 0, false, 0, {"4 In Quick Test: Polling 0x10 value is 0x0"}},
      {"no answer ends it without a line", {-1}, 0, 0, false, 0, {}},
      {"a stop judges the ADC as it stands", {0x00, 0x00}, 0, 0, true, 1,
       {"4 In Quick Test: ADCValue is 0x0(Low:0x0, High:0x0)", "4 In Quick Test: Vcsa is 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kiv::test::ScopedVirtualClock clock;
    AnsweringFixture fixture(c.answers);
    std::vector<std::string> lines;
    const int result = kiv::ft2::RunCurrentTest(
        fixture, [&](int level, const std::string& text) { lines.push_back(std::to_string(level) + " " + text); },
        [&] { return c.stopped; },
        {.name = "Quick Test", .start = kStart, .down = c.down, .up = c.up});
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(lines, c.lines);
    // The start frame goes out first in the stopped case too.
    EXPECT_EQ(fixture.events.front(), "W 10 03@0");
  }
}

TEST(CurrentTest, AStateThatNeverReadsDoneTimesOut) {
  kiv::test::ScopedVirtualClock clock;
  // Forty busy answers outlast the polls, which number about 19 at 110 ms each. If the script ran
  // dry, the test would end by the no-answer path, without the line expected here.
  AnsweringFixture fixture(std::vector<int>(40, 1));
  std::vector<std::string> lines;
  EXPECT_EQ(kiv::ft2::RunCurrentTest(
                fixture, [&](int level, const std::string& text) { lines.push_back(std::to_string(level) + " " + text); },
                {}, {.name = "Quick Test", .start = kStart}),
            0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "2 Quick Test Fail: Polling 0x10 value Timeout");
  // 300 ms to settle, then a query every 110 ms until more than 2000 ms passed.
  EXPECT_GT(kiv::TickCount(), 2300u);
  // 300 + 2000 ms and one more step of 110 make 2410, so the bound leaves a little room.
  EXPECT_LT(kiv::TickCount(), 2450u);
}

TEST(BmcRx, TheWordsNibblesAreTheFourThresholds) {
  // Four different nibbles, so that a swap shows. From the top, 1 is vhSnk, E vhSrc, 2 vlSnk and D
  // vlSrc: the high byte holds the vh pair and the low byte the vl pair.
  const kiv::ft2::BmcRx rx = kiv::ft2::DecodeBmcRx(0x1E2D);
  EXPECT_EQ(rx.vlSnk, 0x2u);
  EXPECT_EQ(rx.vhSnk, 0x1u);
  EXPECT_EQ(rx.vlSrc, 0xDu);
  EXPECT_EQ(rx.vhSrc, 0xEu);
  EXPECT_EQ(kiv::ft2::BmcRxLine("Dump", rx), "Dump VL_SNK=0x2, VH_SNK=0x1, VL_SRC=0xd, VH_SRC=0xe");
  EXPECT_EQ(kiv::ft2::BmcRxLogText(rx), "0x2, 0x1, 0xd, 0xe, ");
  EXPECT_EQ(kiv::ft2::BmcRxLogText(kiv::ft2::DecodeBmcRx(0)), "00, 00, 00, 00, ") << "a zero has no 0x, padded to two";
}

TEST(SettingMs, NegativeSettingsCountAsNoWait) {
  // Converted straight to a 32-bit unsigned, -5 would be 4294967291 ms, a wait of more than 49
  // days.
  EXPECT_EQ(kiv::ft2::SettingMs(-5), 0u);
  EXPECT_EQ(kiv::ft2::SettingMs(0), 0u);
  EXPECT_EQ(kiv::ft2::SettingMs(250), 250u);
}

}  // namespace
