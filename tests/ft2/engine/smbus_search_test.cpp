// The slave-address search: candidates in order until one answers, the list
// tried for its rounds with the wait between them (virtual clock), the
// fallback when none answers, and the lines that name the step.
#include "ft2/engine/smbus_search.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace {

using kiv::ft2::SearchSmbusSlave;
using kiv::ft2::SmbusSearchRow;

constexpr std::array<BYTE, 3> kCandidates = {0xC4, 0xC6, 0xC8};

class Host : public kiv::ft2::SmbusSearchHost {
 public:
  // The chip answers at slave once it has been asked `after` times in all.
  Host(std::optional<BYTE> slave, int after = 0) : m_slave(slave), m_after(after) {}
  bool Enable(BYTE slave) override {
    tried.push_back(slave);
    return m_slave == slave && static_cast<int>(tried.size()) > m_after;
  }
  void Line(int level, const std::string& text) override { lines.push_back(std::to_string(level) + " " + text); }
  std::optional<BYTE> Fallback() override {
    ++fallbacks;
    return fallback;
  }
  bool Stopping() override { return stop; }
  bool Prepare() override {
    ++preparations;
    return prepared;
  }

  std::vector<BYTE> tried;
  std::vector<std::string> lines;
  std::optional<BYTE> fallback;
  int fallbacks = 0;
  bool stop = false;
  bool prepared = true;
  int preparations = 0;

 private:
  std::optional<BYTE> m_slave;
  int m_after;
};

class SmbusSearch : public ::testing::Test {
 protected:
  void SetUp() override { kiv::clock::UseVirtual(); }
  void TearDown() override { kiv::clock::UseReal(); }
};

TEST_F(SmbusSearch, TriesTheCandidatesInOrderUntilOneAnswersAndNamesTheStep) {
  Host host(0xC6);
  EXPECT_EQ(SearchSmbusSlave({.candidates = kCandidates}, host, "CFt2_X::MP_Check_Smbus"), BYTE{0xC6});
  EXPECT_EQ(host.tried, (std::vector<BYTE>{0xC4, 0xC6}));
  EXPECT_EQ(host.lines, (std::vector<std::string>{"1 -> CFt2_X::MP_Check_Smbus", "4 Try SlaveAddr(0xc4) fail",
                                                  "1 Check SMbus Pass: SlaveAddr is 0xc6",
                                                  "1 <- CFt2_X::MP_Check_Smbus, ret = 0x1"}));
}

TEST_F(SmbusSearch, RoundsRepeatTheListWithTheirWaitAndTheFallbackComesOnlyAfterTheLast) {
  const SmbusSearchRow row{.candidates = kCandidates, .rounds = 3, .waitMs = 200, .fallback = true};
  // Found in the second round: one wait, no fallback.
  Host late(0xC4, 3);
  DWORD start = kiv::TickCount();
  EXPECT_EQ(SearchSmbusSlave(row, late, "s"), BYTE{0xC4});
  EXPECT_EQ(kiv::TickCount() - start, 200u);
  EXPECT_EQ(late.tried.size(), 4u);
  EXPECT_EQ(late.fallbacks, 0);

  // Never found: every round, two waits, then the fallback decides.
  Host none(std::nullopt);
  none.fallback = BYTE{0x00};
  start = kiv::TickCount();
  EXPECT_EQ(SearchSmbusSlave(row, none, "s"), BYTE{0x00});
  EXPECT_EQ(kiv::TickCount() - start, 400u);
  EXPECT_EQ(none.tried.size(), 9u);
  EXPECT_EQ(none.fallbacks, 1);
  EXPECT_EQ(none.lines.back(), "1 <- s, ret = 0x1");

  Host refused(std::nullopt);
  EXPECT_EQ(SearchSmbusSlave(row, refused, "s"), std::nullopt);
  EXPECT_EQ(refused.lines.back(), "1 <- s, ret = 0x0");
}

TEST_F(SmbusSearch, AWaitAfterTheLastRoundComesBeforeTheFallbackAndAFailedPreparationEndsTheSearchUnsaid) {
  const SmbusSearchRow row{
      .candidates = kCandidates, .rounds = 2, .waitMs = 200, .fallback = true, .waitAfterLast = true};
  Host none(std::nullopt);
  none.fallback = BYTE{0x00};
  const DWORD start = kiv::TickCount();
  EXPECT_EQ(SearchSmbusSlave(row, none, "s"), BYTE{0x00});
  EXPECT_EQ(kiv::TickCount() - start, 400u);
  EXPECT_EQ(none.fallbacks, 1);
  EXPECT_EQ(none.preparations, 1);

  Host found(0xC4);
  EXPECT_EQ(SearchSmbusSlave(row, found, "s"), BYTE{0xC4});
  Host unprepared(0xC4);
  unprepared.prepared = false;
  EXPECT_EQ(SearchSmbusSlave(row, unprepared, "s"), std::nullopt);
  EXPECT_TRUE(unprepared.tried.empty());
  EXPECT_EQ(unprepared.lines, (std::vector<std::string>{"1 -> s"}));
}

TEST_F(SmbusSearch, AStopEndsTheRoundsWithoutTheFallback) {
  Host host(std::nullopt);
  host.fallback = BYTE{0x00};
  host.stop = true;
  EXPECT_EQ(SearchSmbusSlave({.candidates = kCandidates, .rounds = 5, .waitMs = 200, .fallback = true}, host, "s"),
            std::nullopt);
  EXPECT_EQ(host.tried.size(), 3u);
  EXPECT_EQ(host.fallbacks, 0);
}

}  // namespace
