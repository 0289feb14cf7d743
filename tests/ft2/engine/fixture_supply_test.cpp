/*
 * Drives the fixture supply first against a scripted fixture that logs its frames and reads with
 * their ticks, then against a board on an in-process serial line. A request writes its registers,
 * sends one query and reads until the held status counts as done or the wait runs out. Time is
 * virtual, so the tick of a read and the tick at the end are exact expectations. The held status
 * links one call to the next: a command alone keeps it, while setting a level puts it back to
 * busy.
 */
#include "ft2/engine/fixture_supply.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "access/comport.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "support/fake_fixture_line.h"
#include "support/fixture_frames.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"
#include "ft2/engine/scripted_fixture.h"

namespace {

using kiv::ft2::FixtureSupply;
using kiv::ft2::SupplyResult;
using kiv::ft2::SupplyWait;
using kiv::test::ScriptedFixture;

// An empty read shows differently in the two lists: events logs it as "R -", while polled gets the
// status still held. So a 01 followed by silence is polled as 01, 01.
struct SupplyCase {
  const char* name;
  std::vector<std::pair<DWORD, BYTE>> arrivals;
  SupplyWait wait;
  // Zero-based position of the write that fails. With 1, the frame for register 21 goes out, the
  // one for 22 fails, and neither the command nor the query follows.
  size_t failWrite;
  SupplyResult result;
  std::vector<std::string> events;
  std::vector<BYTE> polled;
  DWORD endTick;
};

// The largest size_t, a position that no write in these cases reaches.
constexpr size_t kNoFailure = static_cast<size_t>(-1);
const std::vector<std::string> kFrames = {"W 21 90@0", "W 22 01@0", "W 20 01@0", "Q 20@0"};

std::vector<std::string> With(std::vector<std::string> reads) {
  std::vector<std::string> all = kFrames;
  all.insert(all.end(), reads.begin(), reads.end());
  return all;
}

TEST(FixtureSupply, SetsTheLevelQueriesOnceThenReadsUntilTheStatusSaysDone) {
  std::vector<std::string> silentReads;
  // Ticks 50 to 1050 in steps of 100 make 11 reads, matching the 11 values of FF polled in the
  // silent case. One more period after the last read gives its end tick, 1150.
  for (DWORD t = 50; t <= 1050; t += 100) silentReads.push_back("R -@" + std::to_string(t));
  // A read that falls on the end of the timeout is still made: with 200 ms the reads come at 50,
  // 150 and 250, and the wait gives up at 350. The mask is applied before the comparison: 11 & 0F
  // is 01, so reading goes on, and 12 & 0F is 02, which ends it.
  const SupplyCase cases[] = {
      {"done at once", {{0, 0x00}}, {}, kNoFailure, SupplyResult::kDone, With({"R 00@50"}), {0x00}, 50},
      {"busy, then done when a later byte comes",
       {{0, 0x01}, {250, 0x00}},
       {},
       kNoFailure,
       SupplyResult::kDone,
       With({"R 01@50", "R -@150", "R 00@250"}),
       {0x01, 0x01, 0x00},
       250},
      // The held status starts busy: a fixture that never answers fails.
      {"silent", {}, {}, kNoFailure, SupplyResult::kTimeout, With(silentReads), std::vector<BYTE>(11, 0xFF), 1150},
      {"busy to the end",
       {{0, 0x03}},
       {.timeoutMs = 200},
       kNoFailure,
       SupplyResult::kTimeout,
       With({"R 03@50", "R -@150", "R -@250"}),
       {0x03, 0x03, 0x03},
       350},
      {"another done value",
       {{0, 0x11}, {100, 0x12}},
       {.mask = 0x0F, .expected = 0x02},
       kNoFailure,
       SupplyResult::kDone,
       With({"R 11@50", "R 12@150"}),
       {0x11, 0x12},
       150},
      {"a level frame not written", {{0, 0x00}}, {}, 1, SupplyResult::kNotSent, {"W 21 90@0"}, {}, 0},
  };
  for (const SupplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clock, fixture and supply are new for each case, so ticks count from 0 and no held status
    // leaks into the next one.
    kiv::test::ScopedVirtualClock clock;
    ScriptedFixture fixture;
    for (const auto& [tick, byte] : c.arrivals) fixture.Arrive(tick, byte);
    fixture.FailWrite(c.failWrite);
    FixtureSupply supply(fixture, c.wait);
    std::vector<BYTE> polled;
    EXPECT_EQ(supply.Set(0x90, 0x01, 0x01, [&](BYTE status) { polled.push_back(status); }), c.result);
    EXPECT_EQ(fixture.events, c.events);
    EXPECT_EQ(polled, c.polled);
    EXPECT_EQ(kiv::TickCount(), c.endTick);
    EXPECT_EQ(fixture.unlockedReads, 0) << "a read outside the exchange";
  }
}

TEST(FixtureSupply, ACommandAloneKeepsTheLevelAndCarriesTheStatusOverWhileSetStartsBusyAgain) {
  kiv::test::ScopedVirtualClock clock;
  ScriptedFixture fixture;
  fixture.Arrive(0, 0x00);
  FixtureSupply supply(fixture);
  // Takes the 00 that arrived at tick 0 and returns at 50, which is where the command's frames
  // start.
  ASSERT_EQ(supply.Set(0xC2, 0x06, 0x01), SupplyResult::kDone);
  fixture.events.clear();
  // No byte comes for the second command: the status read for the first stands.
  EXPECT_EQ(supply.Command(0x03), SupplyResult::kDone);
  // Registers 21 and 22 are not written again. One empty read is enough, because the held 00
  // already counts as done.
  EXPECT_EQ(fixture.events, (std::vector<std::string>{"W 20 03@50", "Q 20@50", "R -@100"}));
  // A new level does not inherit it.
  fixture.events.clear();
  // The same silence that let the command pass now runs into the timeout, because Set dropped the
  // held 00 first.
  EXPECT_EQ(supply.Set(0xFC, 0x03, 0x01), SupplyResult::kTimeout);
  EXPECT_EQ(supply.Status(), FixtureSupply::kBusy);
}

// The same on the fixture port of the program, over an in-process fixture
// line. Its board answers a query with the register's last value, so the
// command written decides the status read: 02 reads done, 05 busy.
class FixtureSupplyOnTheLine : public ::testing::Test {
 protected:
  static constexpr int kCom = 7;
  void SetUp() override {
    m_lines.Add(kCom, m_board);
    m_port = std::make_unique<CComPort>(m_lines.Line());
    ASSERT_TRUE(m_port->Open(kCom, "9600,n,8,1"));
  }
  std::vector<std::string> Received() const { return kiv::test::StreamFrames(m_lines.Received(kCom)); }

  // Order matters here: m_lines is built from m_comDir, and m_port, declared after both, is
  // destroyed before the line it is open on.
  kiv::test::TempDir m_comDir;
  kiv::test::FakeFixtureLines m_lines{m_comDir};
  kiv::test::FakeFixtureLines::Board m_board;
  std::unique_ptr<CComPort> m_port;
  kiv::test::ScopedVirtualClock m_clock;
};

TEST_F(FixtureSupplyOnTheLine, ADoneAnswerEndsTheWaitALateOneAfterBusyReadsABusyOrSilentFixtureFails) {
  struct LineCase {
    const char* name;
    bool answers;
    DWORD lateMs;
    BYTE command;
    SupplyResult result;
    DWORD endTick;
  };
  const LineCase cases[] = {
      {"answers done at once", true, 0, 0x02, SupplyResult::kDone, 50},
      {"answers done 250 ms late", true, 250, 0x02, SupplyResult::kDone, 250},
      {"answers busy", true, 0, 0x05, SupplyResult::kTimeout, 1150},
      {"silent", false, 0, 0x02, SupplyResult::kTimeout, 1150},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    m_lines.ChangeBoard(kCom, [&](kiv::test::FakeFixtureLines::Board& b) {
      b.answers = c.answers;
      b.lateMs = c.lateMs;
    });
    m_lines.ClearReceived(kCom);
    // The cases share the test's one clock, so it goes back to 0 here; otherwise the second case
    // would start at the first one's end tick, 50.
    kiv::clock::UseVirtual(0);
    kiv::ft2::FixtureLink link(m_port.get());
    FixtureSupply supply(link);
    EXPECT_EQ(supply.Set(0x08, 0x02, c.command), c.result);
    EXPECT_EQ(kiv::TickCount(), c.endTick);
    // One query is sent however many reads follow, so the cases that time out expect the same four
    // frames as those that are done at 50.
    EXPECT_EQ(Received(), (std::vector<std::string>{"W 21 08", "W 22 02", kiv::StrFormat("W 20 %02X", c.command),
                                                    "Q 20"}));
  }
}

}  // namespace
