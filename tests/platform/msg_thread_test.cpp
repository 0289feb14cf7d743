// The message thread: FIFO order, the quit between handlers, the end, the
// hooks, and timers that wait for an empty queue and never pile up. Waits for
// an event give up after kGiveUp of real time (only a failing test meets that
// bound); every specified delay is clock time, scaled or virtual.
#include "platform/msg_thread.h"

#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "support/thread_state.h"
#include "support/virtual_clock.h"

namespace {

using kiv::MsgThread;

constexpr auto kGiveUp = std::chrono::seconds(60);

enum : std::uint32_t { kWork = 0x500, kOther, kBlock, kBusy, kTick, kMark, kDone };

// The scaled clock for the scope, then the scale it had before.
class ScopedScaledClock {
 public:
  explicit ScopedScaledClock(double scale) : m_scale(kiv::clock::Scale()) { kiv::clock::UseReal(scale); }
  ~ScopedScaledClock() { kiv::clock::UseReal(m_scale); }
  ScopedScaledClock(const ScopedScaledClock&) = delete;
  ScopedScaledClock& operator=(const ScopedScaledClock&) = delete;

 private:
  double m_scale;
};

// What the handlers did, in order, from any thread.
class Journal {
 public:
  void Add(std::string entry) {
    {
      std::lock_guard lock(m_mutex);
      m_entries.push_back(std::move(entry));
    }
    m_changed.notify_all();
  }
  bool WaitFor(const std::string& entry) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, kGiveUp, [&] {
      for (const std::string& e : m_entries) {
        if (e == entry) return true;
      }
      return false;
    });
  }
  bool WaitForCount(std::size_t count) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, kGiveUp, [&] { return m_entries.size() >= count; });
  }
  std::vector<std::string> Entries() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_entries;
};

// Holds a handler until the test lets it go.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(m_mutex);
      m_open = true;
    }
    m_changed.notify_all();
  }
  void Pass() {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, kGiveUp, [&] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = false;
};

using Entries = std::vector<std::string>;

TEST(MsgThread, KeepsEachPostersOrderAcrossThreadsAndHandlers) {
  constexpr int kPosters = 4;
  constexpr int kEach = 1000;
  struct Seen {
    std::uint32_t msg;
    std::uintptr_t seq;
    std::intptr_t poster;
  };
  std::vector<Seen> seen;  // on the message thread only
  Journal journal;
  MsgThread thread;
  // Even numbers through the table, odd ones through the default handler:
  // one queue for both.
  thread.SetHandler(kWork, [&](std::uintptr_t w, std::intptr_t l) { seen.push_back({kWork, w, l}); });
  thread.SetDefaultHandler([&](const kiv::ThreadMessage& m) { seen.push_back({m.msg, m.wParam, m.lParam}); });
  thread.SetHandler(kDone, [&](std::uintptr_t, std::intptr_t) { journal.Add("done"); });
  ASSERT_TRUE(thread.Start());

  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&thread, p] {
      for (int i = 0; i < kEach; ++i) {
        EXPECT_TRUE(thread.Post(i % 2 == 0 ? kWork : kOther, static_cast<std::uintptr_t>(i), p));
      }
    });
  }
  for (std::thread& t : posters) t.join();
  ASSERT_TRUE(thread.Post(kDone));
  ASSERT_TRUE(journal.WaitFor("done"));
  thread.Quit();
  ASSERT_TRUE(thread.Join());

  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kPosters * kEach));
  std::vector<std::uintptr_t> next(kPosters, 0);
  for (const Seen& s : seen) {
    ASSERT_GE(s.poster, 0);
    ASSERT_LT(s.poster, kPosters);
    const std::size_t p = static_cast<std::size_t>(s.poster);
    ASSERT_EQ(s.seq, next[p]) << "poster " << p;
    EXPECT_EQ(s.msg, s.seq % 2 == 0 ? kWork : kOther);
    ++next[p];
  }
}

TEST(MsgThread, QuitEndsTheLoopAfterTheRunningHandlerAndDropsTheQueue) {
  Journal journal;
  Gate gate;
  MsgThread thread;
  thread.SetHandler(kBlock, [&](std::uintptr_t, std::intptr_t) {
    journal.Add("block");
    gate.Pass();
    journal.Add("block ends");
  });
  thread.SetHandler(kWork, [&](std::uintptr_t, std::intptr_t) { journal.Add("work"); });
  thread.SetExitHook([&] { journal.Add("exit"); });
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(thread.Post(kBlock));
  ASSERT_TRUE(thread.Post(kWork));  // queued behind the running handler
  ASSERT_TRUE(journal.WaitFor("block"));

  thread.Quit();
  EXPECT_FALSE(thread.Post(kWork));
  gate.Open();
  ASSERT_TRUE(thread.WaitForFinish(MsgThread::kInfinite));
  EXPECT_EQ(journal.Entries(), (Entries{"block", "block ends", "exit"}));
}

TEST(MsgThread, QuitFromAHandlerEndsTheLoopWhenItReturns) {
  Journal journal;
  MsgThread thread;
  thread.SetHandler(kBlock, [&](std::uintptr_t, std::intptr_t) {
    thread.Quit();
    journal.Add(thread.Post(kWork) ? "posted after quit" : "post refused");
    journal.Add("handler ends");
  });
  thread.SetHandler(kWork, [&](std::uintptr_t, std::intptr_t) { journal.Add("work"); });
  ASSERT_TRUE(thread.Post(kBlock));
  ASSERT_TRUE(thread.Post(kWork));
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(thread.Join());
  EXPECT_EQ(journal.Entries(), (Entries{"post refused", "handler ends"}));
}

TEST(MsgThread, PostAndSetTimerFailOnceQuitIsAskedOrTheThreadHasEnded) {
  struct Case {
    const char* name;
    bool refuseStart;                        // the start hook answers false
    std::function<void(MsgThread&)> end;     // after the first Post
  };
  const Case cases[] = {
      {"quit while running", false, [](MsgThread& t) {
         ASSERT_TRUE(t.Start());
         t.Quit();
       }},
      {"finished after quit", false, [](MsgThread& t) {
         ASSERT_TRUE(t.Start());
         t.Quit();
         ASSERT_TRUE(t.Join());
       }},
      {"start hook refused", true, [](MsgThread& t) {
         ASSERT_TRUE(t.Start());
         ASSERT_TRUE(t.WaitForFinish(MsgThread::kInfinite));
       }},
      {"quit before start", false, [](MsgThread& t) {
         t.Quit();
         EXPECT_FALSE(t.Start());
         EXPECT_TRUE(t.WaitForFinish(0));  // nothing runs
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    MsgThread thread;
    thread.SetStartHook([&] { return !c.refuseStart; });
    thread.SetDefaultHandler([&](const kiv::ThreadMessage&) { journal.Add("handled"); });
    EXPECT_TRUE(thread.Post(kWork));  // before Start: kept for the loop
    EXPECT_TRUE(thread.SetTimer(1, 100, kTick));
    c.end(thread);
    EXPECT_FALSE(thread.Post(kWork));
    EXPECT_FALSE(thread.SetTimer(1, 100, kTick));
    ASSERT_TRUE(thread.Join());
    EXPECT_FALSE(thread.Post(kWork));
    if (c.refuseStart) {
      EXPECT_EQ(journal.Entries(), Entries{});  // the refused start runs no handler
    }
  }
}

TEST(MsgThread, WaitForFinishTimesOutWhileAHandlerBlocksThenSeesTheEnd) {
  ScopedScaledClock scaled(0.1);
  Journal journal;
  Gate gate;
  bool exited = false;  // written on the thread, read here after the wait
  MsgThread thread;
  thread.SetHandler(kBlock, [&](std::uintptr_t, std::intptr_t) {
    journal.Add("block");
    gate.Pass();
  });
  thread.SetExitHook([&] {
    kiv::Sleep(50);  // the end is reported only after the hook
    exited = true;
  });
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(thread.Post(kBlock));
  ASSERT_TRUE(journal.WaitFor("block"));
  thread.Quit();

  const std::uint64_t before = kiv::TickCount64();
  EXPECT_FALSE(thread.WaitForFinish(200));
  EXPECT_GE(kiv::TickCount64() - before, 190u);  // the time-out ran, in clock time
  gate.Open();
  ASSERT_TRUE(thread.WaitForFinish(600000));
  EXPECT_TRUE(exited);
  EXPECT_TRUE(thread.WaitForFinish(0));
}

TEST(MsgThread, HooksRunOnTheThreadBeforeTheFirstAndAfterTheLastHandler) {
  Journal journal;
  std::thread::id startId, handlerId, exitId;  // written on the thread, read after Join
  bool startSawItsThread = false;
  MsgThread thread("kiv-test");
  thread.SetStartHook([&] {
    startId = std::this_thread::get_id();
    startSawItsThread = thread.IsCurrentThread();
    journal.Add("start");
    return thread.Post(kWork, 2);  // the first state, as a slot thread posts it
  });
  thread.SetHandler(kWork, [&](std::uintptr_t w, std::intptr_t) {
    handlerId = std::this_thread::get_id();
    journal.Add("work " + std::to_string(w));
  });
  thread.SetExitHook([&] {
    exitId = std::this_thread::get_id();
    journal.Add("exit");
  });
  ASSERT_TRUE(thread.Post(kWork, 1));
  ASSERT_TRUE(thread.Start());
  EXPECT_FALSE(thread.Start());
  EXPECT_FALSE(thread.SetHandler(kOther, [](std::uintptr_t, std::intptr_t) {}));
  EXPECT_FALSE(thread.IsCurrentThread());
  ASSERT_TRUE(journal.WaitFor("work 2"));
  thread.Quit();
  ASSERT_TRUE(thread.Join());

  EXPECT_EQ(journal.Entries(), (Entries{"start", "work 1", "work 2", "exit"}));
  EXPECT_TRUE(startSawItsThread);
  EXPECT_NE(startId, std::this_thread::get_id());
  EXPECT_EQ(handlerId, startId);
  EXPECT_EQ(exitId, startId);
}

TEST(MsgThread, DestructorWaitsForTheRunningHandlerAndDropsTheQueue) {
  Journal journal;
  Gate gate;
  const pid_t me = kiv::test::ThisThreadId();
  std::thread opener;
  {
    MsgThread thread;
    thread.SetHandler(kBlock, [&](std::uintptr_t, std::intptr_t) {
      journal.Add("block");
      gate.Pass();
      journal.Add("block ends");
    });
    thread.SetHandler(kWork, [&](std::uintptr_t, std::intptr_t) { journal.Add("work"); });
    thread.SetExitHook([&] { journal.Add("exit"); });
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(thread.Post(kBlock));
    ASSERT_TRUE(thread.Post(kWork));
    ASSERT_TRUE(journal.WaitFor("block"));
    // Opens the gate once this thread sleeps in the destructor's join.
    opener = std::thread([&] {
      const auto giveUp = std::chrono::steady_clock::now() + kGiveUp;
      while (!kiv::test::SleepsInSystemCall(me, SYS_futex) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::yield();
      }
      gate.Open();
    });
  }
  opener.join();
  EXPECT_EQ(journal.Entries(), (Entries{"block", "block ends", "exit"}));
}

TEST(MsgThreadTimer, WaitsForAnEmptyQueueAndCoalescesMissedTicks) {
  ScopedScaledClock scaled(0.1);
  Journal journal;
  MsgThread thread;
  // Each busy handler outlasts ten periods; the queue holds three of them.
  thread.SetHandler(kBusy, [&](std::uintptr_t, std::intptr_t) {
    journal.Add("busy");
    kiv::Sleep(200);
  });
  thread.SetHandler(kTick, [&](std::uintptr_t, std::intptr_t) {
    journal.Add("tick");
    thread.KillTimer(1);  // on the thread: no tick follows
    thread.Post(kMark);
  });
  thread.SetHandler(kMark, [&](std::uintptr_t, std::intptr_t) { journal.Add("mark"); });
  ASSERT_TRUE(thread.SetTimer(1, 20, kTick));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(thread.Post(kBusy));
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(journal.WaitFor("mark"));
  thread.Quit();
  ASSERT_TRUE(thread.Join());
  EXPECT_EQ(journal.Entries(), (Entries{"busy", "busy", "busy", "tick", "mark"}));
}

TEST(MsgThreadTimer, InVirtualTimeOneTickStandsForEveryMissedPeriod) {
  kiv::test::ScopedVirtualClock virtualTime(0);
  Journal journal;
  MsgThread thread;
  const auto stamped = [](const char* name) { return std::string(name) + "@" + std::to_string(kiv::TickCount64()); };
  thread.SetHandler(kBusy, [&](std::uintptr_t, std::intptr_t) {
    journal.Add(stamped("busy"));
    kiv::Sleep(1000);  // six periods of the tick pass on the thread
  });
  thread.SetHandler(kTick, [&](std::uintptr_t, std::intptr_t) { journal.Add(stamped("tick")); });
  // Due at 5000, after every period a backlog would make up, so it fires
  // only once those have had their turn.
  thread.SetHandler(kDone, [&](std::uintptr_t, std::intptr_t) {
    journal.Add(stamped("done"));
    thread.KillTimer(1);
    thread.KillTimer(2);
  });
  ASSERT_TRUE(thread.SetTimer(1, 150, kTick));
  ASSERT_TRUE(thread.SetTimer(2, 5000, kDone));
  ASSERT_TRUE(thread.Post(kBusy));
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(journal.WaitFor("tick@1000"));
  kiv::clock::Advance(5000);  // and over thirty periods while the thread waits
  thread.Wake();
  ASSERT_TRUE(journal.WaitFor("done@6000"));
  thread.Quit();
  ASSERT_TRUE(thread.Join());
  EXPECT_EQ(journal.Entries(), (Entries{"busy@0", "tick@1000", "tick@6000", "done@6000"}));
}

TEST(MsgThreadTimer, FiresEveryPeriodOfTheScaledClockWithoutAnyPost) {
  ScopedScaledClock scaled(0.1);
  Journal journal;
  std::vector<std::uint64_t> ticks;  // on the thread
  MsgThread thread;
  thread.SetHandler(kTick, [&](std::uintptr_t w, std::intptr_t l) {
    EXPECT_EQ(w, 7u);
    EXPECT_EQ(l, -3);
    ticks.push_back(kiv::TickCount64());
    if (ticks.size() == 3) {
      thread.KillTimer(1);
      journal.Add("third");
    }
  });
  ASSERT_TRUE(thread.Start());
  const std::uint64_t set = kiv::TickCount64();
  ASSERT_TRUE(thread.SetTimer(1, 100, kTick, 7, -3));
  ASSERT_TRUE(journal.WaitFor("third"));
  thread.Quit();
  ASSERT_TRUE(thread.Join());
  ASSERT_EQ(ticks.size(), 3u);
  // Never early: tick k comes at least k periods after SetTimer.
  for (std::size_t k = 0; k < ticks.size(); ++k) EXPECT_GE(ticks[k] - set, 100u * (k + 1)) << "tick " << k;
}

TEST(MsgThreadTimer, SetTimerReplacesAndKillTimerRemovesInVirtualTime) {
  kiv::test::ScopedVirtualClock virtualTime(0);
  Journal journal;
  MsgThread thread;
  const auto record = [&](const char* name) {
    return [&journal, name](std::uintptr_t, std::intptr_t) {
      journal.Add(std::string(name) + "@" + std::to_string(kiv::TickCount64()));
    };
  };
  thread.SetHandler(kWork, record("old"));
  thread.SetHandler(kOther, record("new"));
  thread.SetHandler(kTick, record("ref"));
  thread.SetHandler(kMark, record("mark"));
  // Timers due at once fire in the order they came due: the reference timer
  // (due at 200) shows whether timer 1 is due at 100 (old) or at 300 (new).
  ASSERT_TRUE(thread.SetTimer(1, 100, kWork));
  ASSERT_TRUE(thread.SetTimer(2, 200, kTick));
  ASSERT_TRUE(thread.SetTimer(1, 300, kOther));
  ASSERT_TRUE(thread.Start());

  kiv::clock::Advance(1000);
  thread.Wake();
  ASSERT_TRUE(journal.WaitForCount(2));
  EXPECT_EQ(journal.Entries(), (Entries{"ref@1000", "new@1000"}));

  EXPECT_TRUE(thread.KillTimer(2));
  EXPECT_FALSE(thread.KillTimer(2));
  kiv::clock::Advance(1000);  // the reference timer would be due at 1200, before the other at 1300
  thread.Wake();
  ASSERT_TRUE(journal.WaitForCount(3));
  ASSERT_TRUE(thread.Post(kMark));
  ASSERT_TRUE(journal.WaitForCount(4));
  thread.Quit();
  ASSERT_TRUE(thread.Join());
  EXPECT_EQ(journal.Entries(), (Entries{"ref@1000", "new@1000", "new@2000", "mark@2000"}));
}

}  // namespace
