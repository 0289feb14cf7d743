/*
 * Runs the kiv clock in virtual, scaled and real time, and checks the parser and refusal text for
 * a time scale given as text. The clock's mode and tick offset are process-wide, so a clock test
 * picks its mode before reading ticks and leaves real time at scale 1.0 behind. Elapsed time is
 * judged by unsigned DWORD differences, which stay right when the 32-bit count wraps.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace {

class VirtualClock : public ::testing::Test {
 protected:
  void SetUp() override { kiv::clock::UseVirtual(0); }
  // The offset and the mode outlive the fixture object, so both are put back here; otherwise the
  // shifted ticks of the wrap test would carry into the tests that follow.
  void TearDown() override {
    kiv::clock::SetTickOffset(0);
    kiv::clock::UseReal(1.0);
  }
};

TEST_F(VirtualClock, SleepAdvancesAtOnce) {
  const auto realStart = std::chrono::steady_clock::now();
  const DWORD t0 = kiv::TickCount();
  kiv::Sleep(60000);
  EXPECT_EQ(kiv::TickCount() - t0, 60000u);
  kiv::clock::Advance(5);
  EXPECT_EQ(kiv::TickCount() - t0, 60005u);
  // A Sleep that really waited would take a minute; the 5 second bound leaves ample room for a
  // slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(5));
}

TEST_F(VirtualClock, TickCountWrapsAt32BitsAndDifferencesStayRight) {
  // Ticks start at 4294967195. After 250 ms the sum 4294967445 wraps to 149, yet 149 - 4294967195
  // is 250 in unsigned arithmetic. TickCount64 reads a plain 250, so the offset does not reach it.
  kiv::clock::SetTickOffset(0xFFFFFFFFu - 100u);
  const DWORD before = kiv::TickCount();
  kiv::Sleep(250);
  const DWORD after = kiv::TickCount();
  EXPECT_LT(after, before);  // crossed the wrap
  EXPECT_EQ(after - before, 250u);
  EXPECT_EQ(kiv::TickCount64(), 250u);
}

TEST_F(VirtualClock, LocalTimeMovesWithVirtualTime) {
  const kiv::LocalTime a = kiv::GetLocalTime();
  kiv::Sleep(3600u * 1000u);
  const kiv::LocalTime b = kiv::GetLocalTime();
  const int da = a.hour * 60 + a.minute;
  const int db = b.hour * 60 + b.minute;
  // Adding a day before the modulo covers a run that passes midnight: from 23:30 (1410) to 0:30
  // (30) gives 30 - 1410 + 1440 = 60.
  EXPECT_EQ((db - da + 24 * 60) % (24 * 60), 60);
}

TEST(ScaledClock, ScaleShortensRealSleepsAndStretchesTicks) {
  // UseReal accepts 0.01 although ParseScale refuses that text below; the lower limit of 0.1
  // belongs to the text form.
  kiv::clock::UseReal(0.01);
  EXPECT_EQ(kiv::clock::ToReal(1000), std::chrono::milliseconds(10));
  const auto realStart = std::chrono::steady_clock::now();
  const DWORD t0 = kiv::TickCount();
  kiv::Sleep(2000);  // 20 ms of real time
  const DWORD elapsed = kiv::TickCount() - t0;
  const auto real = std::chrono::steady_clock::now() - realStart;
  kiv::clock::UseReal(1.0);
  EXPECT_GE(elapsed, 2000u);
  // An unscaled sleep would need 2000 ms and break this bound, while the scaled 20 ms leaves
  // plenty of slack.
  EXPECT_LT(real, std::chrono::milliseconds(1500));
}

TEST(ScaledClock, ThreadsSeeOneMonotonicClock) {
  kiv::clock::UseReal(1.0);
  // Each thread writes just its own index and the main thread reads after the joins, so the arrays
  // need no lock.
  DWORD first[2] = {0, 0};
  DWORD last[2] = {0, 0};
  bool monotonic[2] = {true, true};
  const DWORD start = kiv::TickCount();
  auto run = [&](int i) {
    DWORD prev = kiv::TickCount();
    first[i] = prev;
    for (int k = 0; k < 2000; ++k) {
      const DWORD now = kiv::TickCount();
      // A step back of 1 ms shows as 0xFFFFFFFF and is caught; a small step forward stays far
      // below the limit, even over the wrap.
      if (now - prev > 0x80000000u) monotonic[i] = false;
      prev = now;
    }
    last[i] = prev;
  };
  std::thread a(run, 0);
  std::thread b(run, 1);
  a.join();
  b.join();
  const DWORD end = kiv::TickCount();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(monotonic[i]);
    // Every reading of a thread lies between the main thread's readings
    // before and after it ran: one clock, not one per thread.
    EXPECT_LE(first[i] - start, end - start);
    EXPECT_LE(last[i] - first[i], end - first[i]);
  }
}

TEST(TimeScaleText, OnlyPlainDecimalsInTheSupportedRangeAreTaken) {
  struct Case {
    const char* text;
    std::optional<double> scale;
  };
  // Both ends of the range belong to it: 0.1 and 1000 pass, 0.09 and 1000.5 do not.
  const Case cases[] = {
      {.text = "0.1", .scale = 0.1},
      {.text = "1", .scale = 1.0},
      {.text = ".5", .scale = 0.5},
      {.text = "2.", .scale = 2.0},
      {.text = "1000", .scale = 1000.0},
      {.text = "0010.250", .scale = 10.25},
      {.text = "0", .scale = std::nullopt},
      {.text = "0.0", .scale = std::nullopt},
      {.text = "0.09", .scale = std::nullopt},
      {.text = "0.01", .scale = std::nullopt},
      {.text = "1000.5", .scale = std::nullopt},
      {.text = "1e9", .scale = std::nullopt},
      {.text = "1e-1", .scale = std::nullopt},
      {.text = "-1", .scale = std::nullopt},
      {.text = "+1", .scale = std::nullopt},
      {.text = "fast", .scale = std::nullopt},
      {.text = "0.5x", .scale = std::nullopt},
      {.text = " 0.5", .scale = std::nullopt},
      {.text = "0.5 ", .scale = std::nullopt},
      {.text = "0,5", .scale = std::nullopt},
      {.text = "1..2", .scale = std::nullopt},
      {.text = ".", .scale = std::nullopt},
      {.text = "nan", .scale = std::nullopt},
      {.text = "inf", .scale = std::nullopt},
      {.text = "infinity", .scale = std::nullopt},
      {.text = "0x1p-2", .scale = std::nullopt},
      {.text = "99999999999999999999999999999999999999", .scale = std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<double> got = kiv::clock::ParseScale(c.text);
    // Stopping here on a mismatch keeps the comparison below from dereferencing an empty expected
    // scale.
    ASSERT_EQ(got.has_value(), c.scale.has_value()) << '"' << c.text << '"';
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.scale) << c.text;
    }
  }
}

TEST(TimeScaleText, RefusalNamesTheVariableTheValueAndWhatHappens) {
  EXPECT_EQ(kiv::clock::RefusedScaleLine("0"),
            "kiv: KIV_TIME_SCALE=\"0\" is refused: it must be a decimal number from 0.1 to 1000; "
            "the clock runs in real time");
  // The newline and the escape byte each become a question mark, the printable "[2J" stays, and
  // the long run of nines is cut and ends in "...".
  const std::string odd = kiv::clock::RefusedScaleLine(std::string("1\n\x1b[2J") + std::string(60, '9'));
  EXPECT_EQ(odd.find('\n'), std::string::npos) << odd;
  EXPECT_EQ(odd.find('\x1b'), std::string::npos) << odd;
  EXPECT_NE(odd.find("KIV_TIME_SCALE=\"1??[2J9"), std::string::npos) << odd;
  EXPECT_NE(odd.find("9...\" is refused"), std::string::npos) << odd;
}

}  // namespace
