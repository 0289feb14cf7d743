// Locks across processes and threads: config.ini's lock file and the per-hub
// location locks, in a lock directory and kept in the process when there is
// none. Two lock objects stand for two actors; the kernel treats two open
// files of one process as it treats two processes.
#include "platform/location_lock.h"

#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_lock.h"
#include "platform/files.h"
#include "support/temp_dir.h"
#include "support/thread_state.h"

namespace {

using kiv::FileLock;
using kiv::HubLocation;
using kiv::LocationLock;
using Result = LocationLock::Result;

constexpr HubLocation kHub1{0x100, 1};
constexpr HubLocation kHub2{0x100, 2};
constexpr HubLocation kChildOfHub1{0x101, 3};

Result HoldOf(LocationLock& lock, const HubLocation& where, bool exclusive) {
  std::string error;
  const Result r = lock.Hold(where, exclusive, &error);
  EXPECT_NE(r, Result::kError) << error;
  return r;
}

// The same rules with lock files and with holds kept in the process.
class LocationLocks : public ::testing::TestWithParam<bool> {
 protected:
  std::string Dir() const { return GetParam() ? m_tmp.path() + "locks" : std::string(); }
  kiv::test::TempDir m_tmp;
};

TEST_P(LocationLocks, OneExclusiveHolderPerLocation) {
  LocationLock first(Dir());
  LocationLock second(Dir());
  EXPECT_EQ(HoldOf(first, kHub1, true), Result::kHeld);
  EXPECT_EQ(HoldOf(second, kHub1, true), Result::kBusy);
  EXPECT_EQ(HoldOf(second, kHub1, false), Result::kBusy);
  // Another location, or the same port of another parent, is free.
  EXPECT_EQ(HoldOf(second, kHub2, true), Result::kHeld);
  EXPECT_EQ(HoldOf(second, kChildOfHub1, true), Result::kHeld);
  // The holder itself cannot take its location twice either.
  EXPECT_EQ(HoldOf(first, kHub1, true), Result::kBusy);
  EXPECT_EQ(first.HeldLocations(), (std::vector<HubLocation>{kHub1, kHub2, kChildOfHub1}));
}

TEST_P(LocationLocks, SharedHoldsAdmitEachOtherButNoExclusiveOne) {
  LocationLock a(Dir());
  LocationLock b(Dir());
  LocationLock c(Dir());
  EXPECT_EQ(HoldOf(a, kHub1, false), Result::kHeld);
  EXPECT_EQ(HoldOf(b, kHub1, false), Result::kHeld);
  EXPECT_EQ(HoldOf(c, kHub1, true), Result::kBusy);
  a.Release();
  EXPECT_EQ(HoldOf(c, kHub1, true), Result::kBusy) << "b still holds it";
  b.Release();
  EXPECT_EQ(HoldOf(c, kHub1, true), Result::kHeld);
}

TEST_P(LocationLocks, HoldsEndWithTheirObjectOrRelease) {
  LocationLock later(Dir());
  {
    LocationLock action(Dir());
    EXPECT_EQ(HoldOf(action, kHub1, true), Result::kHeld);
    EXPECT_EQ(HoldOf(action, kHub2, false), Result::kHeld);
    EXPECT_EQ(later.HeldLocations(), (std::vector<HubLocation>{kHub1, kHub2}));
  }
  EXPECT_TRUE(later.HeldLocations().empty());
  EXPECT_EQ(HoldOf(later, kHub1, true), Result::kHeld);
  later.Release();
  EXPECT_TRUE(later.HeldLocations().empty());
}

// Slot threads of one process are actors of their own.
TEST_P(LocationLocks, ThreadsRacingForOneLocationGetOneHolder) {
  constexpr int kThreads = 8;
  std::atomic<int> held{0};
  std::atomic<int> busy{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<LocationLock>> actors;
  for (int i = 0; i < kThreads; ++i) actors.push_back(std::make_unique<LocationLock>(Dir()));
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      std::string error;
      const Result r = actors[static_cast<size_t>(i)]->Hold(kHub1, true, &error);
      (r == Result::kHeld ? held : busy)++;
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(held, 1);
  EXPECT_EQ(busy, kThreads - 1);
}

INSTANTIATE_TEST_SUITE_P(Both, LocationLocks, ::testing::Values(true, false),
                         [](const auto& p) { return p.param ? "LockFiles" : "InProcess"; });

TEST(LocationLockFiles, OneFilePerLocationAndStrayFilesNeverCount) {
  kiv::test::TempDir tmp;
  const std::string dir = tmp.path() + "locks/";
  LocationLock action(dir);
  ASSERT_EQ(HoldOf(action, {0x1a2b, 12}, true), Result::kHeld);
  EXPECT_TRUE(kiv::IsRegularFile(dir + "hub-00001a2b-12.lock"));
  // Files of other forms, locked or not, stand for no hub.
  FileLock stray;
  std::string error;
  ASSERT_TRUE(stray.Lock(dir + "hub-1a2b-12.lock", true, &error)) << error;
  ASSERT_TRUE(stray.Lock(dir + "hub-00001a2b-12.lock.old", true, &error)) << error;
  EXPECT_EQ(LocationLock(dir).HeldLocations(), (std::vector<HubLocation>{{0x1a2b, 12}}));
  // A file stays when its hold ends, and is not held then.
  action.Release();
  EXPECT_TRUE(kiv::IsRegularFile(dir + "hub-00001a2b-12.lock"));
  EXPECT_TRUE(LocationLock(dir).HeldLocations().empty());
}

TEST(LocationLockFiles, ADirectoryThatCannotBeMadeIsAnErrorNotBusy) {
  kiv::test::TempDir tmp;
  tmp.Write("file", "x");
  LocationLock lock(tmp.File("file") + "/locks");
  std::string error;
  EXPECT_EQ(lock.Hold(kHub1, true, &error), Result::kError);
  EXPECT_NE(error.find("lock directory"), std::string::npos) << error;
}

TEST(LocationLockFiles, BusyTextNamesParentAndPort) {
  EXPECT_EQ(kiv::HubBusyText({0x100, 9}), "Hub at parent 0x100 port 9 is busy (another run works on it)\n");
}

TEST(FileLocks, WaitingLockFollowsTheHolder) {
  kiv::test::TempDir tmp;
  const std::string path = tmp.File("config.ini.lock");
  FileLock holder;
  std::string error;
  ASSERT_TRUE(holder.Lock(path, true, &error)) << error;
  EXPECT_TRUE(FileLock::IsLockedByAnyone(path));
  FileLock other;
  EXPECT_EQ(other.TryLock(path, true, &error), FileLock::Result::kBusy);
  EXPECT_EQ(other.TryLock(path, false, &error), FileLock::Result::kBusy);

  std::atomic<bool> got{false};
  std::atomic<pid_t> waiterTid{0};
  std::thread waiter([&] {
    waiterTid = kiv::test::ThisThreadId();
    FileLock mine;
    std::string e;
    EXPECT_TRUE(mine.Lock(path, true, &e)) << e;
    got = true;
  });
  // The waiter cannot have it while the holder does: once it sleeps in the
  // lock call it has not got it. A lock that did not wait gets through
  // instead, and the check below sees that.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!got && !kiv::test::SleepsInSystemCall(waiterTid, SYS_fcntl) && std::chrono::steady_clock::now() < end) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(kiv::test::SleepsInSystemCall(waiterTid, SYS_fcntl));
  EXPECT_FALSE(got);
  holder.Unlock();
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_FALSE(FileLock::IsLockedByAnyone(path));
  // A query takes nothing: a holder-to-be gets the lock right after it.
  EXPECT_EQ(other.TryLock(path, true, &error), FileLock::Result::kLocked);
  EXPECT_FALSE(FileLock::IsLockedByAnyone(tmp.File("missing.lock")));
}

TEST(FileLocks, MovedLockStaysHeldOnce) {
  kiv::test::TempDir tmp;
  const std::string path = tmp.File("a.lock");
  std::string error;
  FileLock first;
  ASSERT_TRUE(first.Lock(path, true, &error)) << error;
  FileLock moved = std::move(first);
  EXPECT_FALSE(first.Locked());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
  EXPECT_TRUE(moved.Locked());
  EXPECT_TRUE(FileLock::IsLockedByAnyone(path));
  moved = FileLock();
  EXPECT_FALSE(FileLock::IsLockedByAnyone(path));
}

}  // namespace
