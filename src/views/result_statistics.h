#pragma once
// The model of the result pane: in FT2 mode the pass and fail counts and the
// test times of every slot, shown as a text summary under a fixed header.
//
// The text always reads: header, statistics, time lines.
//   - The header is the version text and "Result :", then, once the counting
//     has a start, "Counted since <local time>"; a reset writes it anew.
//   - The counts are of the program's run, as the flows' own counts and
//     their log lines are: a restart of the slots keeps them. A cycle that
//     testing stopped before its verdict is cancelled: counted apart, in
//     neither the passes nor the fails, and shown once there is one.
//   - A result rewrites the statistics (totals, total pass rate, one group
//     per slot) and removes the time lines.
//   - The end of a test, and OnShowTime, rewrite the time lines after the
//     statistics (right after the header while no result has come yet).
// A widget keeps the end of the text in view after each change.
// Only the first "View Num" slots (1 to 8) get a group and a time line; every
// slot keeps its counts.
//
// The slot threads feed the model directly, from any thread: every operation,
// the reset included, runs whole under one lock, so updates are serialised as
// the window's message queue serialised them, and a reset from the
// coordinator never races a slot's update. A widget renders from a snapshot
// (Text() or Snapshot()), on its own thread; the change hook runs after every
// change, outside the lock, so the widget can schedule a coalesced repaint.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/types.h"
#include "views/slot_pane.h"

namespace kiv {

inline constexpr int kResultSlots = 8;

// The pane's background; "plain" text shows on it.
inline constexpr RgbColor kResultPaneBackground{222, 222, 222};
// Every write is black, bold, 10 points; only the background changes.
inline constexpr RgbColor kResultTextColor{0, 0, 0};

constexpr RgbColor ResultBackground(LineKind kind) {
  switch (kind) {
    case LineKind::kFail:
      return {244, 138, 138};
    case LineKind::kPass:
      return {138, 244, 138};
    case LineKind::kPlain:
      break;
  }
  return kResultPaneBackground;
}

// A stretch of the text with one background. Adjacent pieces of one kind are
// merged.
struct ResultRun {
  std::string text;
  LineKind kind = LineKind::kPlain;
  bool operator==(const ResultRun&) const = default;
};

// Times are milliseconds of the 32-bit tick count.
struct ResultSlotCounters {
  DWORD pass = 0;
  DWORD fail = 0;
  DWORD cancelled = 0;
  DWORD startTick = 0;
  DWORD endTick = 0;
  DWORD lastTime = 0;
  DWORD totalTime = 0;
  DWORD longestTime = 0;
  bool operator==(const ResultSlotCounters&) const = default;
};

struct ResultCounters {
  DWORD passTotal = 0;
  DWORD failTotal = 0;
  DWORD cancelledTotal = 0;
  std::array<ResultSlotCounters, kResultSlots> slots{};
  bool operator==(const ResultCounters&) const = default;
};

struct ResultSnapshot {
  std::uint64_t revision = 0;
  std::vector<ResultRun> runs;  // header, statistics, time lines
  ResultCounters counters;
};

// pass * 100 / (pass + fail), and 0 while nothing was counted.
double PassRate(DWORD pass, DWORD fail);

class ResultStatistics {
 public:
  using ChangeHook = std::function<void()>;
  // The verdict of a cancelled cycle.
  static constexpr int kCancelled = 3;

  // The header shows versionText; viewNum is clamped to 1..8.
  explicit ResultStatistics(std::string versionText = std::string(), int viewNum = kResultSlots);
  ResultStatistics(const ResultStatistics&) = delete;
  ResultStatistics& operator=(const ResultStatistics&) = delete;

  // The slot numbers are 0..7; any other slot is ignored (OnTestEnd still
  // rewrites the time lines).
  void OnTestStart(DWORD tick, int slot);
  // The test's time is end minus start modulo 2^32, so a wrap of the tick
  // count during the test is harmless. Then the time lines are rewritten at
  // once (the window posted this step to itself; the model has no queue).
  void OnTestEnd(DWORD tick, int slot);
  // Rewrites the time lines after the statistics.
  void OnShowTime();
  // verdict 1 counts a pass, 0 a fail and kCancelled a cancelled cycle; any
  // other value counts nothing. The statistics are rewritten in every case
  // and the time lines removed.
  void OnTestResult(int verdict, int slot);
  // Zeroes every counter and time; the text is the header alone.
  void ResetResult();

  // "View Num": how many slot groups and time lines show; statistics already
  // written are written again for it.
  void SetViewNum(int viewNum);
  // Since when the counts count, shown in the header ("2024-05-06 08:01:02").
  void SetCountingSince(const LocalTime& since);
  int GetViewNum() const;
  // The header's first line; it is shown at once.
  void SetVersionText(std::string versionText);

  std::string Text() const;
  std::uint64_t Revision() const;
  ResultSnapshot Snapshot() const;
  ResultCounters Counters() const;

  // Called after every change, outside the lock.
  void SetChangeHook(ChangeHook hook);

 private:
  // Under m_lock.
  void WriteStatisticsLocked();
  void WriteTimesLocked();
  void ResetCountersLocked();
  ResultCounters CountersLocked() const;
  // Releases the lock, then runs the hook.
  void Publish(std::unique_lock<std::mutex>& lock);

  mutable std::mutex m_lock;
  std::string m_versionText;
  std::string m_since;
  int m_nViewNum = kResultSlots;
  DWORD m_nPassTotal = 0;
  DWORD m_nFailTotal = 0;
  DWORD m_nCancelledTotal = 0;
  std::array<DWORD, kResultSlots> m_nPassCount{};
  std::array<DWORD, kResultSlots> m_nFailCount{};
  std::array<DWORD, kResultSlots> m_nCancelledCount{};
  std::array<DWORD, kResultSlots> m_dwStartTick{};
  std::array<DWORD, kResultSlots> m_dwEndTick{};
  std::array<DWORD, kResultSlots> m_dwLastTime{};
  std::array<DWORD, kResultSlots> m_dwTotalTime{};
  std::array<DWORD, kResultSlots> m_dwLongestTime{};
  // The text as last written, apart from the header.
  std::vector<ResultRun> m_summary;
  std::string m_times;
  std::uint64_t m_revision = 0;
  std::shared_ptr<const ChangeHook> m_hook;
};

}  // namespace kiv
