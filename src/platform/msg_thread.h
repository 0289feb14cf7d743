#pragma once
// A thread with a message queue: the coordinator, the slot threads and the
// FT2 workers each run one. Messages are {msg, wParam, lParam} triples handled
// one after the other on the thread, in the order they were posted.
//
// Life cycle: construct, set the handlers and hooks, Start. The start hook
// runs first on the thread (it may post the thread's first message); false
// from it skips the loop. The loop runs until Quit; the exit hook then runs
// last on the thread, and only after it does WaitForFinish report the end.
//
// Quit ends the loop after the handler running now; it never cuts a handler
// short. Messages still queued at that point are dropped, never handled, and
// from Quit on Post and SetTimer fail.
//
// Timers behave like thread timers: a timer's message is handled only when
// the queue is empty (posted messages always go first, so a thread that keeps
// its queue full never sees a tick), and ticks never pile up: however many
// periods passed while handlers ran, one tick is handled, and the next comes
// a full period after it. When several timers are due, the one due first
// fires first. A tick is not queued: Post order is not affected by timers.
//
// Time is the platform clock's (kiv::clock): periods and time-outs are clock
// milliseconds, so a scaled clock (KIV_TIME_SCALE) runs them faster. With the
// virtual clock, time moves only by Sleep and Advance; the loop looks at the
// clock whenever it wakes (after each handler, on Post, SetTimer, KillTimer,
// Quit, Wake), so a due timer fires after a handler that slept on the thread,
// but time advanced from another thread is seen only after Wake. Due times
// are on the 64-bit count, so TickCount's wrap does not touch them; choose
// the clock's mode and scale before setting timers (switching restarts the
// count).
//
// Any thread may Post, SetTimer, KillTimer, Quit, Wake and WaitForFinish.
// The destructor quits and joins; it must not run on the thread itself. An
// owner whose handlers use its own members quits and joins in its own
// destructor, before those members go.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/types.h"

namespace kiv {

struct ThreadMessage {
  std::uint32_t msg = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
};

class MsgThread {
 public:
  using Handler = std::function<void(std::uintptr_t wParam, std::intptr_t lParam)>;
  using DefaultHandler = std::function<void(const ThreadMessage& message)>;
  using StartHook = std::function<bool()>;
  using ExitHook = std::function<void()>;

  // WaitForFinish without a time-out.
  static constexpr DWORD kInfinite = 0xFFFFFFFFu;
  // Shorter timer periods are raised to this, as the platform's are: a
  // period of 0 would keep an idle thread busy.
  static constexpr DWORD kMinTimerPeriod = 10;

  // The name shows in debuggers and /proc (at most 15 characters are kept).
  explicit MsgThread(std::string name = "kiv-msg");
  ~MsgThread();
  MsgThread(const MsgThread&) = delete;
  MsgThread& operator=(const MsgThread&) = delete;

  // Before Start only; false once started. A message without a handler goes
  // to the default handler, and without one either it is dropped.
  bool SetHandler(std::uint32_t msg, Handler handler);
  bool SetDefaultHandler(DefaultHandler handler);
  bool SetStartHook(StartHook hook);
  bool SetExitHook(ExitHook hook);

  // Runs the thread; false when it was started before, Quit was asked
  // already, or no thread can be made. Messages posted and timers set before
  // Start wait for it.
  bool Start();

  // Queues a message; never blocks. False once Quit was asked or the thread
  // has finished.
  bool Post(std::uint32_t msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

  // Asks the loop to end after the handler running now (see above).
  void Quit();
  // Whether Quit was asked: a handler that waits can end its wait early.
  bool QuitRequested() const;

  // True once the thread has finished (exit hook done), or at once when it
  // was never started; false when timeoutMs clock milliseconds pass first.
  // In virtual time the time-out runs in real time at the clock's scale.
  bool WaitForFinish(DWORD timeoutMs);
  // Waits for the end without a time-out and reclaims the thread. False on
  // the thread itself, which cannot wait for its own end.
  bool Join();

  // Sets timer id to handle {msg, wParam, lParam} every periodMs, the first
  // time periodMs from now; an existing timer of that id is replaced (new
  // message, period counted from now). False once Quit was asked or the
  // thread has finished.
  bool SetTimer(std::uintptr_t id, DWORD periodMs, std::uint32_t msg, std::uintptr_t wParam = 0,
                std::intptr_t lParam = 0);
  // False when no timer of that id exists. Called on the thread, no tick of
  // that timer follows; from another thread, a tick whose handler is already
  // under way still runs.
  bool KillTimer(std::uintptr_t id);

  // Makes the loop look at the clock again (virtual time advanced from
  // another thread); harmless otherwise.
  void Wake();

  bool IsCurrentThread() const;

 private:
  enum class State { kNew, kRunning, kFinished };
  struct Timer {
    std::uint64_t due = 0;  // TickCount64
    DWORD period = 0;
    ThreadMessage message;
  };

  void Run();
  void Loop();
  void Dispatch(const ThreadMessage& message) const;
  // The timer due first, or nullptr; with the lock held.
  Timer* NextTimer();

  const std::string m_name;
  std::unordered_map<std::uint32_t, Handler> m_handlers;
  DefaultHandler m_defaultHandler;
  StartHook m_startHook;
  ExitHook m_exitHook;

  mutable std::mutex m_mutex;  // everything below but the thread object
  std::condition_variable m_wake;
  std::condition_variable m_finished;
  State m_state = State::kNew;
  bool m_quit = false;
  std::deque<ThreadMessage> m_queue;
  std::map<std::uintptr_t, Timer> m_timers;
  std::thread::id m_threadId;

  std::mutex m_joinMutex;  // the thread object: Start and Join
  std::thread m_thread;
};

}  // namespace kiv
