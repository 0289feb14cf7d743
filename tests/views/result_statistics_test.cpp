/*
 * Drives ResultStatistics with starts, verdicts, ends and resets, and compares its counters and
 * the exact text it shows. Most sequences are tables of small steps that run on a fresh model, so
 * a case is read as a list of events and the text they leave. Verdicts write the statistics, and
 * ends append the time lines, so the order of the steps decides what is visible. Later tests cover
 * tick wraps, slot and view limits, coloured runs and the change hook. The last two feed the model
 * from many threads and check that a snapshot never mixes two states.
 */
#include "views/result_statistics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/str_format.h"

namespace kiv {
namespace {

constexpr const char* kVersion = "KIV Version 2.3.007";
// Repeats kVersion as its first line, so the two have to be changed together.
constexpr const char* kHeader = "KIV Version 2.3.007\nResult :\n";

using StatsStep = std::function<void(ResultStatistics&)>;

// The step copies its arguments, so it can sit in a table and run later on a model that does not
// exist yet.
StatsStep Start(DWORD tick, int slot) {
  return [=](ResultStatistics& r) { r.OnTestStart(tick, slot); };
}
StatsStep End(DWORD tick, int slot) {
  return [=](ResultStatistics& r) { r.OnTestEnd(tick, slot); };
}
StatsStep Result(int verdict, int slot) {
  return [=](ResultStatistics& r) { r.OnTestResult(verdict, slot); };
}
StatsStep ShowTime() {
  return [](ResultStatistics& r) { r.OnShowTime(); };
}
StatsStep Reset() {
  return [](ResultStatistics& r) { r.ResetResult(); };
}
// One test as a slot thread reports it: start, verdict, end.
std::vector<StatsStep> Cycle(int slot, DWORD startTick, DWORD endTick, int verdict) {
  // The verdict comes before the end for two reasons. A verdict rewrites the statistics without
  // time lines, so the end must follow to bring them back. The end also averages over the results
  // counted so far, and this test has to be among them.
  return {Start(startTick, slot), Result(verdict, slot), End(endTick, slot)};
}
std::vector<StatsStep> Join(std::initializer_list<std::vector<StatsStep>> parts) {
  std::vector<StatsStep> all;
  // The parts of an initializer list are const, so the steps are copied rather than moved.
  for (const std::vector<StatsStep>& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// One sequence of events and the text it must leave. A new case needs the whole text, because the
// comparison is exact.
struct GoldenCase {
  const char* name;
  int viewNum;
  std::vector<StatsStep> steps;
  std::string text;  // after the header
};

// The statistics before anything is counted, for one and for two slots.
const std::string kZeroOne =
    "\n--- ALL :0000 --- FAIL:0000 ---"
    "\n--- PASS:0000 --- PASS RATE: 0.00% ---"
    "\n--- DUT 00 PASS:0000 --- DUT 00 FAIL:0000 --- DUT 00 PASS RATE: 0.00% ---";

TEST(ResultStatisticsTest, SequencesOfResultsAndTimesGiveTheseTexts) {
  // Rates are padded to five characters, hence the space in " 0.00" and none in "66.67". Averages
  // use whole milliseconds: slot 0 of the three-slot case has 1500 and 100 ms, so 800 ms shows as
  // 0000.80, and slot 1 has 250 and 1 ms, so 251 / 2 gives 125 ms and shows as 0000.12. Without
  // time lines, a verdict still raises the divisor: 1500 ms over two results gives 0000.75. A
  // cancelled cycle counts in that divisor as well, but not in ALL or in the rate.
  const std::vector<GoldenCase> cases = {
      {"nothing yet", 8, {}, ""},
      {"three results on slot 0 with two slots shown",
       2,
       {Result(1, 0), Result(1, 0), Result(0, 0)},
       "\n--- ALL :0003 --- FAIL:0001 ---"
       "\n--- PASS:0002 --- PASS RATE:66.67% ---"
       "\n--- DUT 00 PASS:0002 --- DUT 00 FAIL:0001 --- DUT 00 PASS RATE:66.67% ---"
       "\n--- DUT 01 PASS:0000 --- DUT 01 FAIL:0000 --- DUT 01 PASS RATE: 0.00% ---"},
      {"a slot beyond View Num counts in the totals only",
       1,
       {Result(1, 3), Result(1, 0)},
       "\n--- ALL :0002 --- FAIL:0000 ---"
       "\n--- PASS:0002 --- PASS RATE:100.00% ---"
       "\n--- DUT 00 PASS:0001 --- DUT 00 FAIL:0000 --- DUT 00 PASS RATE:100.00% ---"},
      {"a verdict of 2 rewrites and counts nothing", 1, {Result(2, 0)}, kZeroOne},
      {"tests on three slots, with their time lines",
       3,
       Join({Cycle(0, 1000, 2500, 1), Cycle(1, 5000, 5250, 0), Cycle(2, 100, 62100, 1), Cycle(0, 3000, 3100, 0),
             Cycle(1, 6000, 6001, 1)}),
       "\n--- ALL :0005 --- FAIL:0002 ---"
       "\n--- PASS:0003 --- PASS RATE:60.00% ---"
       "\n--- DUT 00 PASS:0001 --- DUT 00 FAIL:0001 --- DUT 00 PASS RATE:50.00% ---"
       "\n--- DUT 01 PASS:0001 --- DUT 01 FAIL:0001 --- DUT 01 PASS RATE:50.00% ---"
       "\n--- DUT 02 PASS:0001 --- DUT 02 FAIL:0000 --- DUT 02 PASS RATE:100.00% ---"
       "\n DUT 00 Time Elapsed (Last, Average and Longest): 0000.10 s, 0000.80 s, 0001.50 s."
       "\n DUT 01 Time Elapsed (Last, Average and Longest): 0000.00 s, 0000.12 s, 0000.25 s."
       "\n DUT 02 Time Elapsed (Last, Average and Longest): 0062.00 s, 0062.00 s, 0062.00 s."},
      {"a new result removes the time lines until they are shown again",
       1,
       Join({Cycle(0, 0, 1500, 1), {Result(0, 0)}}),
       "\n--- ALL :0002 --- FAIL:0001 ---"
       "\n--- PASS:0001 --- PASS RATE:50.00% ---"
       "\n--- DUT 00 PASS:0001 --- DUT 00 FAIL:0001 --- DUT 00 PASS RATE:50.00% ---"},
      {"show time writes the time lines after the statistics",
       1,
       Join({Cycle(0, 0, 1500, 1), {Result(0, 0), ShowTime(), ShowTime()}}),
       "\n--- ALL :0002 --- FAIL:0001 ---"
       "\n--- PASS:0001 --- PASS RATE:50.00% ---"
       "\n--- DUT 00 PASS:0001 --- DUT 00 FAIL:0001 --- DUT 00 PASS RATE:50.00% ---"
       "\n DUT 00 Time Elapsed (Last, Average and Longest): 0001.50 s, 0000.75 s, 0001.50 s."},
      {"the average is over whole milliseconds of three results",
       1,
       Join({Cycle(0, 0, 1000, 1), Cycle(0, 0, 1000, 1), Cycle(0, 0, 1001, 1)}),
       "\n--- ALL :0003 --- FAIL:0000 ---"
       "\n--- PASS:0003 --- PASS RATE:100.00% ---"
       "\n--- DUT 00 PASS:0003 --- DUT 00 FAIL:0000 --- DUT 00 PASS RATE:100.00% ---"
       "\n DUT 00 Time Elapsed (Last, Average and Longest): 0001.00 s, 0001.00 s, 0001.00 s."},
      // A stop during a test ends it without a verdict: there is a time to
      // show and no result to average it over.
      {"a timed test without a result averages to 0",
       2,
       {Start(0, 1), End(2000, 1)},
       "\n DUT 00 Time Elapsed (Last, Average and Longest): 0000.00 s, 0000.00 s, 0000.00 s."
       "\n DUT 01 Time Elapsed (Last, Average and Longest): 0002.00 s, 0000.00 s, 0002.00 s."},
      {"a reset starts the statistics again",
       1,
       Join({Cycle(0, 0, 1500, 1), Cycle(0, 0, 2500, 0), {Reset(), Result(0, 0)}}),
       "\n--- ALL :0001 --- FAIL:0001 ---"
       "\n--- PASS:0000 --- PASS RATE: 0.00% ---"
       "\n--- DUT 00 PASS:0000 --- DUT 00 FAIL:0001 --- DUT 00 PASS RATE: 0.00% ---"},
      {"a cancelled cycle is counted apart, in its slot's group too, and its time in the average",
       2,
       Join({Cycle(0, 0, 1000, 1), Cycle(0, 0, 2000, ResultStatistics::kCancelled)}),
       "\n--- ALL :0001 --- FAIL:0000 --- CANCELLED:0001 ---"
       "\n--- PASS:0001 --- PASS RATE:100.00% ---"
       "\n--- DUT 00 PASS:0001 --- DUT 00 FAIL:0000 --- DUT 00 PASS RATE:100.00% --- DUT 00 CANCELLED:0001 ---"
       "\n--- DUT 01 PASS:0000 --- DUT 01 FAIL:0000 --- DUT 01 PASS RATE: 0.00% ---"
       "\n DUT 00 Time Elapsed (Last, Average and Longest): 0002.00 s, 0001.50 s, 0002.00 s."
       "\n DUT 01 Time Elapsed (Last, Average and Longest): 0000.00 s, 0000.00 s, 0000.00 s."},
      {"cancelled cycles alone: the rate is of judged cycles, none",
       1,
       {Result(ResultStatistics::kCancelled, 0), Result(ResultStatistics::kCancelled, 0)},
       "\n--- ALL :0000 --- FAIL:0000 --- CANCELLED:0002 ---"
       "\n--- PASS:0000 --- PASS RATE: 0.00% ---"
       "\n--- DUT 00 PASS:0000 --- DUT 00 FAIL:0000 --- DUT 00 PASS RATE: 0.00% --- DUT 00 CANCELLED:0002 ---"},
      {"a reset forgets the cancelled cycles too",
       1,
       {Result(ResultStatistics::kCancelled, 0), Reset(), Result(0, 0)},
       "\n--- ALL :0001 --- FAIL:0001 ---"
       "\n--- PASS:0000 --- PASS RATE: 0.00% ---"
       "\n--- DUT 00 PASS:0000 --- DUT 00 FAIL:0001 --- DUT 00 PASS RATE: 0.00% ---"},
      {"the longest time survives a shorter last one",
       1,
       Join({Cycle(0, 0, 4000, 1), Cycle(0, 10000, 10500, 1)}),
       "\n--- ALL :0002 --- FAIL:0000 ---"
       "\n--- PASS:0002 --- PASS RATE:100.00% ---"
       "\n--- DUT 00 PASS:0002 --- DUT 00 FAIL:0000 --- DUT 00 PASS RATE:100.00% ---"
       "\n DUT 00 Time Elapsed (Last, Average and Longest): 0000.50 s, 0002.25 s, 0004.00 s."},
  };
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh model for each case, so that no counts or times carry over from the row before.
    ResultStatistics r(kVersion, c.viewNum);
    for (const StatsStep& s : c.steps) s(r);
    EXPECT_EQ(r.Text(), kHeader + c.text);
  }
}

// The tick count wraps every 49.7 days; a test that runs across the wrap
// keeps its true duration.
TEST(ResultStatisticsTest, TimesAcrossATickWrapKeepTheirDuration) {
  struct Case {
    DWORD start;
    DWORD end;
    DWORD last;
    const char* shown;
  };
  // Durations come from unsigned subtraction. In the first row 0xFFFFFA24 is 1500 ticks short of
  // the wrap and the end lies 220 after it, which makes 1720. The last row does not wrap; it
  // crosses the middle of the range, where a signed comparison would change sign.
  const Case cases[] = {
      {0xFFFFFA24u, 0x000000DCu, 1720, "0001.72 s"},
      {0xFFFFFFFFu, 0x00000000u, 1, "0000.00 s"},
      {0xFFFF0000u, 0x0000EA60u, 125536, "0125.54 s"},
      {0x7FFFFFFFu, 0x80000BB7u, 3000, "0003.00 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    ResultStatistics r(kVersion, 1);
    r.OnTestStart(c.start, 0);
    // One result makes the divisor 1, so last, average and longest must show the same value.
    r.OnTestResult(1, 0);
    r.OnTestEnd(c.end, 0);
    const ResultSlotCounters s = r.Counters().slots[0];
    EXPECT_EQ(s.lastTime, c.last);
    EXPECT_EQ(s.totalTime, c.last);
    EXPECT_EQ(s.longestTime, c.last);
    const std::string shown = c.shown;
    // Searching for the three values with the colon and the full stop around them makes sure that
    // the whole group matches and not just one number.
    EXPECT_NE(r.Text().find(": " + shown + ", " + shown + ", " + shown + "."), std::string::npos) << r.Text();
  }
}

TEST(ResultStatisticsTest, ResetZeroesEveryCounterAndLeavesTheHeader) {
  ResultStatistics r(kVersion);
  for (int slot = 0; slot < kResultSlots; ++slot) {
    r.OnTestStart(100, slot);
    // Odd slots pass and even slots fail, so the passes and the fails both hold something for the
    // reset to clear.
    r.OnTestResult(slot % 2, slot);
    r.OnTestEnd(900, slot);
  }
  // Without this check the comparison after the reset would also succeed if nothing had been
  // counted at all.
  ASSERT_NE(r.Counters(), ResultCounters{});
  r.ResetResult();
  EXPECT_EQ(r.Counters(), ResultCounters{});
  EXPECT_EQ(r.Text(), kHeader);
  // A test that ends after the reset is timed from its own start, not from
  // one of the old statistics.
  r.OnTestStart(5000, 3);
  r.OnTestEnd(5300, 3);
  EXPECT_EQ(r.Counters().slots[3].lastTime, 300u);
  // The earlier test on slot 3 took 800 ms. A total of 300 shows that this time is gone and not
  // added to.
  EXPECT_EQ(r.Counters().slots[3].totalTime, 300u);
}

// Slot threads send 0..7; any other number must not reach the tables, in
// either direction.
TEST(ResultStatisticsTest, SlotNumbersOutsideTheTablesAreIgnored) {
  // Takes the values right next to the valid range, -1 and 8, and the ends of int, where
  // arithmetic on the number before the range check could overflow.
  for (int slot : {-1, -8, 8, 9, 100, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(slot);
    ResultStatistics r(kVersion, 1);
    r.OnTestStart(1000, slot);
    r.OnTestResult(1, slot);
    r.OnTestResult(0, slot);
    r.OnTestEnd(3000, slot);
    // No counter may move, yet the text below is written: an ignored slot number stops the
    // counting, not the display.
    EXPECT_EQ(r.Counters(), ResultCounters{});
    // The end still shows the (unchanged) time lines after the statistics.
    EXPECT_EQ(r.Text(), kHeader + kZeroOne +
                            "\n DUT 00 Time Elapsed (Last, Average and Longest): 0000.00 s, 0000.00 s, 0000.00 s.");
  }
}

TEST(ResultStatisticsTest, ViewNumIsClampedToOneToEight) {
  struct Case {
    int set;
    int used;
  };
  // Each row is a requested value and the one used: 0 and -3 rise to 1, while 9 and 100 drop to 8.
  for (const Case c : {Case{0, 1}, Case{-3, 1}, Case{1, 1}, Case{5, 5}, Case{8, 8}, Case{9, 8}, Case{100, 8}}) {
    SCOPED_TRACE(c.set);
    ResultStatistics r(kVersion, c.set);
    EXPECT_EQ(r.GetViewNum(), c.used);
    // The constructor and the setter both take a raw number, so the limit is checked on each of
    // the two ways in.
    r.SetViewNum(c.set);
    EXPECT_EQ(r.GetViewNum(), c.used);
    r.OnTestResult(1, 0);
    // Only the end writes time lines, so it is called even though the times do not matter here.
    r.OnTestEnd(0, 0);
    const std::string text = r.Text();
    std::size_t groups = 0;
    std::size_t timeLines = 0;
    // Resuming at p + 1 moves past the match just found; starting at p again would find the same
    // one for ever.
    for (std::size_t p = text.find("PASS RATE"); p != std::string::npos; p = text.find("PASS RATE", p + 1)) ++groups;
    for (std::size_t p = text.find("Time Elapsed"); p != std::string::npos; p = text.find("Time Elapsed", p + 1)) {
      ++timeLines;
    }
    EXPECT_EQ(groups, static_cast<std::size_t>(c.used) + 1);  // the totals' rate and one per slot
    EXPECT_EQ(timeLines, static_cast<std::size_t>(c.used));
    // Slots are numbered from 0, so the last one shown is one below the count: with five slots it
    // is DUT 04.
    EXPECT_NE(text.find(StrFormat("DUT %02d PASS RATE", c.used - 1)), std::string::npos);
  }
}

TEST(ResultStatisticsTest, PassRateIsZeroWithoutResults) {
  EXPECT_EQ(PassRate(0, 0), 0.0);
  // Passes come first, then fails. The last check below adds 0xFFFFFFFF and 1, which is 0 in 32
  // bits, so the sum has to be formed in a wider type for the rate to come out near 100.
  EXPECT_DOUBLE_EQ(PassRate(2, 1), 200.0 / 3.0);
  EXPECT_EQ(PassRate(0, 5), 0.0);
  // Two full counters must not add up to nothing.
  EXPECT_DOUBLE_EQ(PassRate(0xFFFFFFFFu, 1), 0xFFFFFFFFu * 100.0 / 4294967296.0);
}

// The widget colours each run: the counts of passes and fails stand out, the
// rest lies on the pane's grey, the time lines too.
TEST(ResultStatisticsTest, SnapshotRunsCarryTheBackgrounds) {
  ResultStatistics r(kVersion, 1);
  r.OnTestStart(0, 0);
  r.OnTestResult(1, 0);
  r.OnTestEnd(1500, 0);
  const ResultSnapshot s = r.Snapshot();
  // A count of nothing stays on the plain background.
  const std::vector<ResultRun> expected = {
      {std::string(kHeader) + "\n--- ALL :0001 --- FAIL:0000 ---\n--- ", LineKind::kPlain},
      {"PASS:0001", LineKind::kPass},
      {" --- PASS RATE:100.00% ---\n--- ", LineKind::kPlain},
      {"DUT 00 PASS:0001", LineKind::kPass},
      {" --- DUT 00 FAIL:0000 --- DUT 00 PASS RATE:100.00% ---"
       "\n DUT 00 Time Elapsed (Last, Average and Longest): 0001.50 s, 0001.50 s, 0001.50 s.",
       LineKind::kPlain},
  };
  // Neighbouring text of the same kind is one run. FAIL:0000 is plain and therefore melts into the
  // text around it, and the time lines join the final plain run.
  EXPECT_EQ(s.runs, expected);
  std::string joined;
  for (const ResultRun& run : s.runs) joined += run.text;
  // The runs put together must give the text character for character, so the coloured view and the
  // plain text cannot drift apart.
  EXPECT_EQ(joined, r.Text());
  EXPECT_EQ(ResultBackground(LineKind::kPlain), (RgbColor{222, 222, 222}));
  EXPECT_EQ(ResultBackground(LineKind::kPass), (RgbColor{138, 244, 138}));
  EXPECT_EQ(ResultBackground(LineKind::kFail), (RgbColor{244, 138, 138}));
}

// The counts are the program's run; the header says since when, through
// later writes and resets alike.
TEST(ResultStatisticsTest, TheCountingStartIsShownUnderTheHeader) {
  ResultStatistics r(kVersion, 1);
  r.SetCountingSince(LocalTime{.year = 2024, .month = 5, .day = 6, .hour = 8, .minute = 1, .second = 2});
  // The date line belongs to the header, which is why it stays when the statistics below it are
  // cleared; single digits are padded with a zero.
  const std::string header = std::string(kHeader) + "Counted since 2024-05-06 08:01:02\n";
  EXPECT_EQ(r.Text(), header);
  // Even a verdict that is neither pass nor fail rewrites the text, which is enough to see whether
  // the header survives.
  r.OnTestResult(ResultStatistics::kCancelled, 0);
  EXPECT_EQ(r.Text().substr(0, header.size()), header) << r.Text();
  r.ResetResult();
  // Comparing the whole text shows two things at once: the statistics are gone and the date line
  // is not.
  EXPECT_EQ(r.Text(), header);
  std::string joined;
  for (const ResultRun& run : r.Snapshot().runs) joined += run.text;
  EXPECT_EQ(joined, header);
}

// A new View Num shows at once in statistics and time lines already written,
// not only from the next result on.
TEST(ResultStatisticsTest, ANewViewNumRewritesWhatIsShown) {
  // The timed flag says whether the tests get an end, and with it time lines; viewNum is the value
  // set after the results are in.
  struct Case {
    const char* name;
    bool timed;
    int viewNum;
    std::string text;
  };
  const std::string two =
      "\n--- ALL :0002 --- FAIL:0001 ---"
      "\n--- PASS:0001 --- PASS RATE:50.00% ---"
      "\n--- DUT 00 PASS:0001 --- DUT 00 FAIL:0000 --- DUT 00 PASS RATE:100.00% ---"
      "\n--- DUT 01 PASS:0000 --- DUT 01 FAIL:0001 --- DUT 01 PASS RATE: 0.00% ---";
  const Case cases[] = {
      {"statistics only", false, 2, two},
      {"with time lines", true, 2,
       two + "\n DUT 00 Time Elapsed (Last, Average and Longest): 0001.00 s, 0001.00 s, 0001.00 s."
             "\n DUT 01 Time Elapsed (Last, Average and Longest): 0000.50 s, 0000.50 s, 0000.50 s."},
      {"fewer slots", true, 1,
       "\n--- ALL :0002 --- FAIL:0001 ---"
       "\n--- PASS:0001 --- PASS RATE:50.00% ---"
       "\n--- DUT 00 PASS:0001 --- DUT 00 FAIL:0000 --- DUT 00 PASS RATE:100.00% ---"
       "\n DUT 00 Time Elapsed (Last, Average and Longest): 0001.00 s, 0001.00 s, 0001.00 s."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the other value, 1 before a change to 2 and 2 before a change to 1, so that
    // SetViewNum really has something to change.
    ResultStatistics r(kVersion, c.viewNum == 1 ? 2 : 1);
    r.OnTestStart(0, 0);
    r.OnTestResult(1, 0);
    if (c.timed) r.OnTestEnd(1000, 0);
    // Slot 1 is fed while only one slot may be on view. Its counts must be kept all the same,
    // since the wider view has to show them at once.
    r.OnTestStart(0, 1);
    r.OnTestResult(0, 1);
    if (c.timed) r.OnTestEnd(500, 1);
    r.SetViewNum(c.viewNum);
    EXPECT_EQ(r.Text(), kHeader + c.text);
  }
  // Nothing written yet: nothing to show.
  ResultStatistics empty(kVersion, 1);
  // With no statistics written, a new number must not bring up a block of zeros.
  empty.SetViewNum(3);
  EXPECT_EQ(empty.Text(), kHeader);
}

TEST(ResultStatisticsTest, VersionTextChangesTheHeaderOnly) {
  ResultStatistics r;
  // Without a version the first line is empty but its line break stays.
  EXPECT_EQ(r.Text(), "\nResult :\n");
  r.OnTestResult(1, 0);
  // Set after a result has been counted, so the new header has to replace the old one in front of
  // existing statistics.
  r.SetVersionText(kVersion);
  const std::string text = r.Text();
  EXPECT_EQ(text.substr(0, std::string(kHeader).size()), kHeader);
  EXPECT_NE(text.find("ALL :0001"), std::string::npos);
}

// The widget repaints from the hook; it may take a snapshot there.
TEST(ResultStatisticsTest, HookRunsOutsideTheLockAfterEveryChange) {
  ResultStatistics r(kVersion, 2);
  std::vector<std::uint64_t> seen;
  // Taking a snapshot from inside the hook would block if the model still held its lock, and the
  // revision it sees shows that the change was already made.
  r.SetChangeHook([&] { seen.push_back(r.Snapshot().revision); });
  r.OnTestStart(0, 1);
  r.OnTestResult(1, 1);
  r.OnTestEnd(10, 1);
  r.OnShowTime();
  r.ResetResult();
  r.SetVersionText("KIV Version 2.4");
  // Six calls give six revisions without a gap. The start counts as a change too, although it adds
  // nothing to the text.
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(r.Revision(), 6u);
  // A null hook switches the calls off, so the next result must leave the list at six entries.
  r.SetChangeHook(nullptr);
  r.OnTestResult(1, 0);
  EXPECT_EQ(seen.size(), 6u);
}

// Every snapshot must be of one state: the slots add up to the totals.
void ExpectConsistent(const ResultCounters& c) {
  // Sums the slots and compares with the totals. An update caught halfway would show up as a
  // difference, for example a slot already raised and its total not yet. A failed ASSERT leaves
  // only this function, so a calling loop carries on and its thread can still be joined.
  DWORD pass = 0;
  DWORD fail = 0;
  for (const ResultSlotCounters& s : c.slots) {
    pass += s.pass;
    fail += s.fail;
  }
  ASSERT_EQ(pass, c.passTotal);
  ASSERT_EQ(fail, c.failTotal);
}

// Eight slot threads feed the model at once while a renderer follows it.
TEST(ResultStatisticsThreadTest, EightFeedingThreadsAddUp) {
  // Every third test fails, beginning with the first, so 300 tests give a slot 100 fails and 200
  // passes.
  constexpr int kTests = 300;
  ResultStatistics r(kVersion);
  // Atomic because the slot threads run the hook, possibly at the same time. Relaxed order is
  // enough, as the sum is read after those threads are joined.
  std::atomic<int> hooks{0};
  r.SetChangeHook([&] { hooks.fetch_add(1, std::memory_order_relaxed); });
  std::atomic<bool> done{false};
  // Counts the eight slot threads and the renderer; the main thread does not wait on it. The
  // number must match the threads that arrive, or they would wait for ever.
  std::latch go(kResultSlots + 1);
  std::thread renderer([&] {
    go.arrive_and_wait();
    while (!done.load()) {
      const ResultSnapshot s = r.Snapshot();
      ExpectConsistent(s.counters);
    }
  });
  std::vector<std::thread> slots;
  for (int slot = 0; slot < kResultSlots; ++slot) {
    // The slot is captured by value, because the loop variable moves on while the thread is still
    // running.
    slots.emplace_back([&, slot] {
      go.arrive_and_wait();
      // Slot k's clock starts just before the wrap, so its tests cross it.
      DWORD tick = 0xFFFFFFFFu - static_cast<DWORD>(slot) * 1000u;
      for (int t = 0; t < kTests; ++t) {
        r.OnTestStart(tick, slot);
        r.OnTestResult(t % 3 == 0 ? 0 : 1, slot);
        // Slot k's tests last 100 + k ms, so that a time booked to the wrong slot would be
        // noticed.
        tick += 100u + static_cast<DWORD>(slot);
        r.OnTestEnd(tick, slot);
        tick += 7u;
      }
    });
  }
  // The slots finish first, then the flag is set, then the renderer is joined. Until the flag is
  // set its loop does not end.
  for (std::thread& t : slots) t.join();
  done.store(true);
  renderer.join();

  const ResultCounters c = r.Counters();
  EXPECT_EQ(c.passTotal, static_cast<DWORD>(kResultSlots * 200));
  EXPECT_EQ(c.failTotal, static_cast<DWORD>(kResultSlots * 100));
  for (int slot = 0; slot < kResultSlots; ++slot) {
    SCOPED_TRACE(slot);
    const ResultSlotCounters& s = c.slots[slot];
    EXPECT_EQ(s.pass, 200u);
    EXPECT_EQ(s.fail, 100u);
    EXPECT_EQ(s.lastTime, 100u + static_cast<DWORD>(slot));
    EXPECT_EQ(s.longestTime, 100u + static_cast<DWORD>(slot));
    // The total must be exact despite the tick wrap: for slot 7 it is 300 times 107, or 32100 ms.
    EXPECT_EQ(s.totalTime, kTests * (100u + static_cast<DWORD>(slot)));
  }
  // Start, result and end each call the hook once, so 8 slots with 300 tests give 7200 calls.
  EXPECT_EQ(hooks.load(), kResultSlots * kTests * 3);
  const std::string text = r.Text();
  // The totals shown are 8 times 300 tests, 800 of them fails, and 1600 of 2400 is 66.67 percent.
  EXPECT_NE(text.find("\n--- ALL :2400 --- FAIL:0800 ---\n--- PASS:1600 --- PASS RATE:66.67% ---"),
            std::string::npos);
  EXPECT_NE(text.find("\n--- DUT 07 PASS:0200 --- DUT 07 FAIL:0100 --- DUT 07 PASS RATE:66.67% ---"),
            std::string::npos);
  // Slot 7's tests last 107 ms each, so last, average and longest are all rounded to 0.11.
  EXPECT_NE(text.find("\n DUT 07 Time Elapsed (Last, Average and Longest): 0000.11 s, 0000.11 s, 0000.11 s."),
            std::string::npos);
}

// The coordinator resets the statistics at a restart while results may still
// arrive: the reset is one operation among the updates, so no snapshot ever
// shows half-zeroed counters.
TEST(ResultStatisticsThreadTest, ResetFromAnotherThreadIsSerialisedWithTheUpdates) {
  constexpr int kTests = 300;
  ResultStatistics r(kVersion);
  std::atomic<bool> done{false};
  // Two more than the slots: the coordinator and the renderer also wait here, so that resets,
  // reads and updates begin together.
  std::latch go(kResultSlots + 2);
  std::thread coordinator([&] {
    go.arrive_and_wait();
    for (int i = 0; i < 50; ++i) {
      r.ResetResult();
      // Results may arrive between the reset and this read, so the counters need not be zero; they
      // only have to agree with one another.
      ExpectConsistent(r.Counters());
    }
  });
  std::thread renderer([&] {
    go.arrive_and_wait();
    while (!done.load()) ExpectConsistent(r.Snapshot().counters);
  });
  std::vector<std::thread> slots;
  for (int slot = 0; slot < kResultSlots; ++slot) {
    slots.emplace_back([&, slot] {
      go.arrive_and_wait();
      for (int t = 0; t < kTests; ++t) {
        r.OnTestStart(static_cast<DWORD>(t) * 10u, slot);
        // Alternates fail and pass, so both totals keep moving while the resets come in.
        r.OnTestResult(t % 2, slot);
        r.OnTestEnd(static_cast<DWORD>(t) * 10u + 5u, slot);
      }
    });
  }
  for (std::thread& t : slots) t.join();
  // The coordinator ends by itself after 50 resets. The renderer needs the flag, so it is joined
  // last.
  coordinator.join();
  done.store(true);
  renderer.join();
  // How many results survive depends on where the last reset fell, so no fixed number can be
  // expected here. The reset that follows has no rivals left and must leave exact zeros.
  ExpectConsistent(r.Counters());
  r.ResetResult();
  EXPECT_EQ(r.Counters(), ResultCounters{});
  EXPECT_EQ(r.Text(), kHeader);
}

}  // namespace
}  // namespace kiv
