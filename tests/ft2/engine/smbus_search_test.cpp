// The slave-address search: candidates in order until one answers, the list
// tried for its rounds with the wait between them (virtual clock), the
// preparation before the first candidate, the read-back at the address of the
// last run when none answers, and the lines that name the step.
#include "ft2/engine/smbus_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/str_format.h"

namespace {

using kiv::ft2::SearchSmbusSlave;
using kiv::ft2::SmbusReadBack;
using kiv::ft2::SmbusSearchPrep;
using kiv::ft2::SmbusSearchRow;
using kiv::ft2::TimedFrame;
using kiv::ft2::W;

constexpr std::array<BYTE, 3> kCandidates = {0xC4, 0xC6, 0xC8};
// Both frames wait 0 ms, so time that passes during the preparation comes from the row's own
// waitMs.
constexpr TimedFrame kPrepFrames[] = {W(0x09, 0x0C, 0), W(0x07, 0x07, 0)};
// Lies outside kCandidates, so a search that returns 0xCA can only have got it through the
// read-back.
constexpr BYTE kLast = 0xCA;

// Stands in for the chip and the fixture. Log lines, sent frames and the read-back's write share
// one vector, so the tests can compare their order.
class Host : public kiv::ft2::SmbusSearchHost {
 public:
  // The chip answers at slave once it has been asked `after` times in all.
  Host(std::optional<BYTE> slave, int after = 0) : m_slave(slave), m_after(after) {}
  // The attempt is recorded before it is judged, so the count includes the current call. With
  // after = 3 the first three attempts fail, and 0xC4 answers as the fourth, at the start of the
  // second round. A host built with nullopt matches no candidate.
  bool Enable(BYTE slave) override {
    tried.push_back(slave);
    return m_slave == slave && static_cast<int>(tried.size()) > m_after;
  }
  void Line(int level, const std::string& text) override { lines.push_back(std::to_string(level) + " " + text); }
  bool Stopping() override { return stop; }
  // Notes the number of frames even when it reports failure, so "sent 2" means asked for, not
  // written.
  bool Send(std::span<const TimedFrame> frames) override {
    lines.push_back("sent " + std::to_string(frames.size()));
    return sends;
  }
  BYTE LastSlave() override { return kLast; }
  bool WriteLast(int reg, BYTE value) override {
    lines.push_back(kiv::StrFormat("write %#x = %d", reg, value));
    return true;
  }
  // Each read answers the next of `reads` (nullopt: the read fails), then 0xFF.
  bool ReadLast(int reg, BYTE* value) override {
    // The counter moves before the outcome is known, so failed reads are included in readsDone.
    // Past the end of the script the answer is 0xFF, which is not the zero the read-back waits
    // for.
    const size_t n = readsDone++;
    const std::optional<BYTE> answer = n < reads.size() ? reads[n] : std::optional<BYTE>(0xFF);
    if (reg != 0xDA71 || !answer) return false;
    *value = *answer;
    return true;
  }

  std::vector<BYTE> tried;
  std::vector<std::string> lines;
  std::vector<std::optional<BYTE>> reads;
  size_t readsDone = 0;
  bool stop = false;
  bool sends = true;

 private:
  std::optional<BYTE> m_slave;
  int m_after;
};

// Waits advance the virtual clock instead of taking real time. TearDown restores the real clock,
// as the switch is global and would otherwise carry over into other tests.
class SmbusSearch : public ::testing::Test {
 protected:
  void SetUp() override { kiv::clock::UseVirtual(); }
  void TearDown() override { kiv::clock::UseReal(); }
};

TEST_F(SmbusSearch, TriesTheCandidatesInOrderUntilOneAnswersAndNamesTheStep) {
  // 0xC6 is second in the list, so one failure line is expected and 0xC8 is not tried.
  Host host(0xC6);
  EXPECT_EQ(SearchSmbusSlave({.candidates = kCandidates}, host, "CFt2_X::MP_Check_Smbus"), BYTE{0xC6});
  EXPECT_EQ(host.tried, (std::vector<BYTE>{0xC4, 0xC6}));
  EXPECT_EQ(host.lines, (std::vector<std::string>{"1 -> CFt2_X::MP_Check_Smbus", "4 Try SlaveAddr(0xc4) fail",
                                                  "1 Check SMbus Pass: SlaveAddr is 0xc6",
                                                  "1 <- CFt2_X::MP_Check_Smbus, ret = 0x1"}));
}

TEST_F(SmbusSearch, RoundsRepeatTheListWithTheirWaitAndTheReadBackComesOnlyAfterTheLast) {
  const SmbusSearchRow row{
      .candidates = kCandidates, .rounds = 3, .waitMs = 200, .readBack = SmbusReadBack{.reg = 0xDA71, .reads = 2}};
  // Found in the second round: one wait, no read-back.
  Host late(0xC4, 3);
  // Three failures, one wait of 200 ms, then a hit on the fourth attempt.
  DWORD start = kiv::TickCount();
  EXPECT_EQ(SearchSmbusSlave(row, late, "s"), BYTE{0xC4});
  EXPECT_EQ(kiv::TickCount() - start, 200u);
  EXPECT_EQ(late.tried.size(), 4u);
  EXPECT_EQ(late.readsDone, 0u);

  // Never found: every round, two waits, then the read-back decides.
  Host none(std::nullopt);
  none.reads = {BYTE{0x00}};
  // Three rounds of three candidates make nine attempts, but just two waits, 400 ms, because none
  // follows the last round. The first read gives 0, so the second one allowed is not used.
  start = kiv::TickCount();
  EXPECT_EQ(SearchSmbusSlave(row, none, "s"), kLast);
  EXPECT_EQ(kiv::TickCount() - start, 400u);
  EXPECT_EQ(none.tried.size(), 9u);
  EXPECT_EQ(none.readsDone, 1u);
  // An address taken from the read-back is reported as success, the same as one that answered.
  EXPECT_EQ(none.lines.back(), "1 <- s, ret = 0x1");

  // Without a read-back nothing is read.
  Host alone(std::nullopt);
  alone.reads = {BYTE{0x00}};
  EXPECT_EQ(SearchSmbusSlave({.candidates = kCandidates}, alone, "s"), std::nullopt);
  EXPECT_EQ(alone.readsDone, 0u);
  EXPECT_EQ(alone.lines.back(), "1 <- s, ret = 0x0");
}

// The read-back writes 0 first and takes the last run's address at the first
// read of 0, within its reads; a failed read ends them with its line.
TEST_F(SmbusSearch, TheReadBackKeepsTheLastAddressOnlyWhenTheRegisterReadsZeroInTime) {
  struct Case {
    const char* name;
    std::vector<std::optional<BYTE>> reads;
    std::optional<BYTE> found;
    size_t readsDone;
    const char* lastDetail;  // the line before "<-": the read-back says nothing unless a read fails
  };
  const Case cases[] = {
      {.name = "zero at once", .reads = {BYTE{0}}, .found = kLast, .readsDone = 1, .lastDetail = "write 0xda71 = 0"},
      {.name = "zero at the third",
       .reads = {BYTE{5}, BYTE{5}, BYTE{0}},
       .found = kLast,
       .readsDone = 3,
       .lastDetail = "write 0xda71 = 0"},
      {.name = "zero too late",
       .reads = {BYTE{5}, BYTE{5}, BYTE{5}, BYTE{0}},
       .found = std::nullopt,
       .readsDone = 3,
       .lastDetail = "write 0xda71 = 0"},
      {.name = "a failed read",
       .reads = {BYTE{5}, std::nullopt, BYTE{0}},
       .found = std::nullopt,
       .readsDone = 2,
       .lastDetail = "4 Qk_SmbusReadMem(0xda71) return 0"},
  };
  // The 50 ms are spent once and not per read: the elapsed time is 50 whether one read or three
  // were needed.
  const SmbusSearchRow row{.candidates = kCandidates,
                           .readBack = SmbusReadBack{.reg = 0xDA71, .settleMs = 50, .reads = 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host host(std::nullopt);
    host.reads = c.reads;
    const DWORD start = kiv::TickCount();
    EXPECT_EQ(SearchSmbusSlave(row, host, "s"), c.found);
    EXPECT_EQ(kiv::TickCount() - start, 50u);
    EXPECT_EQ(host.readsDone, c.readsDone);
    // Guards the size() - 2 index below, which would wrap around on a shorter vector.
    ASSERT_GE(host.lines.size(), 3u);
    const auto write = std::find(host.lines.begin(), host.lines.end(), "write 0xda71 = 0");
    // Index 4 follows from the opening "->" line at 0 and three failure lines at 1 to 3.
    EXPECT_EQ(write - host.lines.begin(), 4) << "after the three candidates";
    EXPECT_EQ(host.lines[host.lines.size() - 2], c.lastDetail);
  }
}

TEST_F(SmbusSearch, ThePreparationComesBeforeTheFirstCandidateAndOneUnwrittenFrameEndsTheSearchUnsaid) {
  const SmbusSearchRow row{
      .candidates = kCandidates,
      .prepare = SmbusSearchPrep{.waitMs = 600, .before = "to 0V\n", .frames = kPrepFrames, .after = "start\n"}};
  Host found(0xC4);
  const DWORD start = kiv::TickCount();
  EXPECT_EQ(SearchSmbusSlave(row, found, "s"), BYTE{0xC4});
  EXPECT_EQ(kiv::TickCount() - start, 600u);
  EXPECT_EQ(found.lines, (std::vector<std::string>{"1 -> s", "1 to 0V\n", "sent 2", "1 start\n",
                                                   "1 Check SMbus Pass: SlaveAddr is 0xc4", "1 <- s, ret = 0x1"}));

  Host unprepared(0xC4);
  unprepared.sends = false;
  // A preparation that could not be sent ends the search before any candidate. Neither the "after"
  // text nor the closing "<-" line is written, so the log stops at "sent 2".
  EXPECT_EQ(SearchSmbusSlave(row, unprepared, "s"), std::nullopt);
  EXPECT_TRUE(unprepared.tried.empty());
  EXPECT_EQ(unprepared.lines, (std::vector<std::string>{"1 -> s", "1 to 0V\n", "sent 2"}));
}

TEST_F(SmbusSearch, AWaitAfterTheLastRoundComesBeforeTheReadBackAndAStopEndsTheRoundsWithoutIt) {
  // Two rounds with waitAfterLast give two waits, 400 ms; without it there would be one, 200 ms.
  const SmbusSearchRow row{.candidates = kCandidates,
                           .rounds = 2,
                           .waitMs = 200,
                           .waitAfterLast = true,
                           .readBack = SmbusReadBack{.reg = 0xDA71}};
  Host none(std::nullopt);
  none.reads = {BYTE{0}};
  const DWORD start = kiv::TickCount();
  EXPECT_EQ(SearchSmbusSlave(row, none, "s"), kLast);
  EXPECT_EQ(kiv::TickCount() - start, 400u);
  EXPECT_EQ(none.readsDone, 1u);

  Host stopped(std::nullopt);
  stopped.reads = {BYTE{0}};
  // The stop is set before the search begins, yet the first round still tries its three
  // candidates: the stop takes effect between rounds, not between candidates. The read-back is
  // then skipped, although its scripted 0 would have yielded kLast.
  stopped.stop = true;
  EXPECT_EQ(SearchSmbusSlave(
                {.candidates = kCandidates, .rounds = 5, .waitMs = 200, .readBack = SmbusReadBack{.reg = 0xDA71}},
                stopped, "s"),
            std::nullopt);
  EXPECT_EQ(stopped.tried.size(), 3u);
  EXPECT_EQ(stopped.readsDone, 0u);
}

}  // namespace
