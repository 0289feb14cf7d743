/*
 * Runs a thread that handles posted messages and timer ticks one at a time. Handlers and hooks are
 * set first and are fixed once Start succeeds; Post and SetTimer then feed the loop from any
 * thread, and Quit followed by Join ends it. The queue, timers, state and quit flag are shared
 * under m_mutex, which the loop releases while a handler runs, so handlers may post or change
 * timers themselves.
 */
#include "platform/msg_thread.h"

#include <pthread.h>

#include <system_error>
#include <utility>

#include "platform/clock.h"

namespace kiv {

MsgThread::MsgThread(std::string name) : m_name(std::move(name)) {}

MsgThread::~MsgThread() {
  Quit();
  Join();
}

bool MsgThread::SetHandler(std::uint32_t msg, Handler handler) {
  std::lock_guard lock(m_mutex);
  if (m_state != State::kNew) return false;
  m_handlers[msg] = std::move(handler);
  return true;
}

bool MsgThread::SetDefaultHandler(DefaultHandler handler) {
  std::lock_guard lock(m_mutex);
  if (m_state != State::kNew) return false;
  m_defaultHandler = std::move(handler);
  return true;
}

bool MsgThread::SetStartHook(StartHook hook) {
  std::lock_guard lock(m_mutex);
  if (m_state != State::kNew) return false;
  m_startHook = std::move(hook);
  return true;
}

bool MsgThread::SetExitHook(ExitHook hook) {
  std::lock_guard lock(m_mutex);
  if (m_state != State::kNew) return false;
  m_exitHook = std::move(hook);
  return true;
}

bool MsgThread::Start() {
  std::lock_guard join(m_joinMutex);
  std::lock_guard lock(m_mutex);
  if (m_state != State::kNew || m_quit) return false;
  try {
    // The new thread first needs m_mutex, held here, so it cannot reach kFinished before kRunning
    // is set below. If the thread cannot be created, the state stays kNew.
    m_thread = std::thread(&MsgThread::Run, this);
  } catch (const std::system_error&) {
    return false;
  }
  m_state = State::kRunning;
  return true;
}

bool MsgThread::Post(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  {
    std::lock_guard lock(m_mutex);
    if (m_quit || m_state == State::kFinished) return false;
    // Posting before Start is allowed: the message waits for the loop. Messages still queued when
    // Quit takes effect are dropped, not handled.
    m_queue.push_back(ThreadMessage{msg, wParam, lParam});
  }
  m_wake.notify_one();
  return true;
}

void MsgThread::Quit() {
  {
    std::lock_guard lock(m_mutex);
    m_quit = true;
  }
  m_wake.notify_one();
}

bool MsgThread::QuitRequested() const {
  std::lock_guard lock(m_mutex);
  return m_quit;
}

bool MsgThread::WaitForFinish(DWORD timeoutMs) {
  std::unique_lock lock(m_mutex);
  // A thread that was never started counts as ended, so this returns true at once. After a run,
  // true means the exit hook has returned as well.
  const auto ended = [this] { return m_state != State::kRunning; };
  if (timeoutMs == kInfinite) {
    m_finished.wait(lock, ended);
    return true;
  }
  return m_finished.wait_for(lock, clock::ToReal(timeoutMs), ended);
}

bool MsgThread::Join() {
  std::lock_guard join(m_joinMutex);
  if (IsCurrentThread()) return false;
  // m_mutex must not be held here, because Run needs it to finish.
  if (m_thread.joinable()) m_thread.join();
  return true;
}

bool MsgThread::SetTimer(std::uintptr_t id, DWORD periodMs, std::uint32_t msg, std::uintptr_t wParam,
                         std::intptr_t lParam) {
  const DWORD period = periodMs < kMinTimerPeriod ? kMinTimerPeriod : periodMs;
  {
    std::lock_guard lock(m_mutex);
    if (m_quit || m_state == State::kFinished) return false;
    // Setting an id again replaces its timer and starts a full new period.
    m_timers[id] = Timer{TickCount64() + period, period, ThreadMessage{msg, wParam, lParam}};
  }
  m_wake.notify_one();
  return true;
}

bool MsgThread::KillTimer(std::uintptr_t id) {
  bool killed = false;
  {
    std::lock_guard lock(m_mutex);
    killed = m_timers.erase(id) != 0;
  }
  if (killed) m_wake.notify_one();
  return killed;
}

void MsgThread::Wake() {
  // Through the lock: a loop that has just read the clock and is about to
  // wait must not miss this.
  { std::lock_guard lock(m_mutex); }
  m_wake.notify_one();
}

bool MsgThread::IsCurrentThread() const {
  std::lock_guard lock(m_mutex);
  return m_threadId == std::this_thread::get_id();
}

void MsgThread::Run() {
  {
    std::lock_guard lock(m_mutex);
    m_threadId = std::this_thread::get_id();
  }
  // Linux allows 15 characters plus the terminator and refuses longer names.
  pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
  // When the start hook returns false the loop is skipped, but the cleanup and the exit hook below
  // still run.
  if (!m_startHook || m_startHook()) Loop();
  {
    // From here on Post fails: nothing would handle the message.
    std::lock_guard lock(m_mutex);
    m_quit = true;
    m_queue.clear();
    m_timers.clear();
  }
  if (m_exitHook) m_exitHook();
  {
    std::lock_guard lock(m_mutex);
    m_state = State::kFinished;
  }
  m_finished.notify_all();
}

void MsgThread::Loop() {
  std::unique_lock lock(m_mutex);
  while (!m_quit) {
    // Messages go before timers: a due timer waits until the queue is empty.
    if (!m_queue.empty()) {
      const ThreadMessage message = m_queue.front();
      m_queue.pop_front();
      lock.unlock();
      Dispatch(message);
      lock.lock();
      continue;
    }
    const std::uint64_t now = TickCount64();
    Timer* timer = NextTimer();
    if (timer != nullptr && timer->due <= now) {
      // Re-armed from now, not from when it came due: missed periods are
      // dropped, not made up.
      timer->due = now + timer->period;
      // Copied because the handler may kill or replace this timer once the lock is released. With
      // a period of 100, a tick due at 1000 but served at 1250 comes next at 1350.
      const ThreadMessage message = timer->message;
      lock.unlock();
      Dispatch(message);
      lock.lock();
      continue;
    }
    if (timer != nullptr && clock::CurrentMode() == clock::Mode::kReal) {
      // The timer is not yet due, so the difference is above zero. Waking early is harmless, as
      // the loop checks everything again.
      m_wake.wait_for(lock, clock::ToReal(static_cast<DWORD>(timer->due - now)));
    } else {
      // Virtual time does not pass while we wait: only a wake-up can make a
      // timer due.
      m_wake.wait(lock);
    }
  }
}

void MsgThread::Dispatch(const ThreadMessage& message) const {
  // The table is fixed before Start, so it is read without the lock.
  if (const auto it = m_handlers.find(message.msg); it != m_handlers.end()) {
    // A message registered with an empty handler is swallowed and does not reach the default
    // handler.
    if (it->second) it->second(message.wParam, message.lParam);
  } else if (m_defaultHandler) {
    m_defaultHandler(message);
  }
}

// Call with m_mutex held; the pointer leads into m_timers and must not be used after unlocking.
MsgThread::Timer* MsgThread::NextTimer() {
  Timer* next = nullptr;
  for (auto& [id, timer] : m_timers) {
    if (next == nullptr || timer.due < next->due) next = &timer;
  }
  return next;
}

}  // namespace kiv
