#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

class VirtualClock : public ::testing::Test {
 protected:
  void SetUp() override { kiv::clock::UseVirtual(0); }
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
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(5));
}

TEST_F(VirtualClock, TickCountWrapsAt32BitsAndDifferencesStayRight) {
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
  EXPECT_EQ((db - da + 24 * 60) % (24 * 60), 60);
}

TEST(ScaledClock, ScaleShortensRealSleepsAndStretchesTicks) {
  kiv::clock::UseReal(0.01);
  EXPECT_EQ(kiv::clock::ToReal(1000), std::chrono::milliseconds(10));
  const auto realStart = std::chrono::steady_clock::now();
  const DWORD t0 = kiv::TickCount();
  kiv::Sleep(2000);  // 20 ms of real time
  const DWORD elapsed = kiv::TickCount() - t0;
  const auto real = std::chrono::steady_clock::now() - realStart;
  kiv::clock::UseReal(1.0);
  EXPECT_GE(elapsed, 2000u);
  EXPECT_LT(real, std::chrono::milliseconds(1500));
}

TEST(ScaledClock, ThreadsSeeOneMonotonicClock) {
  kiv::clock::UseReal(1.0);
  DWORD last[2] = {0, 0};
  bool monotonic[2] = {true, true};
  auto run = [&](int i) {
    DWORD prev = kiv::TickCount();
    for (int k = 0; k < 2000; ++k) {
      const DWORD now = kiv::TickCount();
      if (now - prev > 0x80000000u) monotonic[i] = false;
      prev = now;
    }
    last[i] = prev;
  };
  std::thread a(run, 0);
  std::thread b(run, 1);
  a.join();
  b.join();
  EXPECT_TRUE(monotonic[0]);
  EXPECT_TRUE(monotonic[1]);
}

}  // namespace
