/*
 * Keeps per-slot and total test counters and turns them into coloured text for a pane. Each update
 * takes the one mutex, changes the counters, rebuilds the affected stored text and ends in
 * Publish, which bumps the revision and notifies the hook. The statistics and the time lines are
 * stored separately, and rebuilding the statistics empties the time lines, so the time lines have
 * to be written second. The header is not stored: readers put it together from the version text
 * and start time at the moment they ask.
 */
#include "views/result_statistics.h"

#include <algorithm>
#include <utility>

#include "platform/str_format.h"

namespace kiv {

namespace {

// Guards the per-slot arrays: a slot number has to pass here before it is used as an index.
bool ValidSlot(int slot) { return slot >= 0 && slot < kResultSlots; }

int ClampViewNum(int viewNum) { return std::clamp(viewNum, 1, kResultSlots); }

// Drops empty text and joins text of the same kind to the last run, so neighbouring runs always
// differ in kind. Plain "a", plain "b", fail "c" gives two runs: "ab" and "c".
void AddRun(std::vector<ResultRun>& runs, LineKind kind, std::string text) {
  if (text.empty()) return;
  if (!runs.empty() && runs.back().kind == kind) {
    runs.back().text += text;
  } else {
    runs.push_back({std::move(text), kind});
  }
}

// A count takes its verdict's background once it counts something: a red
// FAIL:0000 reads as a failure where nothing failed.
LineKind CountKind(LineKind kind, DWORD count) { return count == 0 ? LineKind::kPlain : kind; }

std::string Header(const std::string& versionText, const std::string& since) {
  std::string header = versionText + "\n" + "Result :\n";
  if (!since.empty()) header += "Counted since " + since + "\n";
  return header;
}

}  // namespace

double PassRate(DWORD pass, DWORD fail) {
  // In 64 bits: the sum of two full counters must not wrap to 0.
  const std::uint64_t count = std::uint64_t{pass} + fail;
  // Without the zero check an unused slot would divide 0 by 0. Three passes and one fail give 3 *
  // 100.0 / 4 = 75.0.
  return count == 0 ? 0.0 : pass * 100.0 / static_cast<double>(count);
}

ResultStatistics::ResultStatistics(std::string versionText, int viewNum)
    : m_versionText(std::move(versionText)), m_nViewNum(ClampViewNum(viewNum)) {}

void ResultStatistics::OnTestStart(DWORD tick, int slot) {
  std::unique_lock<std::mutex> lock(m_lock);
  if (!ValidSlot(slot)) return;
  // The text stays as it is, but the start tick is part of the snapshot's counters, so this still
  // counts as a change and gets a new revision.
  m_dwStartTick[slot] = tick;
  Publish(lock);
}

void ResultStatistics::OnTestEnd(DWORD tick, int slot) {
  std::unique_lock<std::mutex> lock(m_lock);
  if (ValidSlot(slot)) {
    m_dwEndTick[slot] = tick;
    // Unsigned subtraction survives a tick wrap: start 0xFFFFFF00 and end 0x00000100 give 0x200,
    // which is 512 ms.
    m_dwLastTime[slot] = m_dwEndTick[slot] - m_dwStartTick[slot];  // modulo 2^32
    m_dwTotalTime[slot] += m_dwLastTime[slot];
    m_dwLongestTime[slot] = std::max(m_dwLongestTime[slot], m_dwLastTime[slot]);
  }
  WriteTimesLocked();
  Publish(lock);
}

void ResultStatistics::OnShowTime() {
  std::unique_lock<std::mutex> lock(m_lock);
  WriteTimesLocked();
  Publish(lock);
}

// A total and its slot count move together under the lock, and a reset zeroes both, so each total
// matches the sum over the slots.
void ResultStatistics::OnTestResult(int verdict, int slot) {
  std::unique_lock<std::mutex> lock(m_lock);
  if (ValidSlot(slot)) {
    if (verdict == 1) {
      ++m_nPassTotal;
      ++m_nPassCount[slot];
    } else if (verdict == 0) {
      ++m_nFailTotal;
      ++m_nFailCount[slot];
    } else if (verdict == kCancelled) {
      ++m_nCancelledTotal;
      ++m_nCancelledCount[slot];
    }
  }
  WriteStatisticsLocked();
  Publish(lock);
}

void ResultStatistics::ResetResult() {
  std::unique_lock<std::mutex> lock(m_lock);
  ResetCountersLocked();
  m_summary.clear();
  m_times.clear();
  Publish(lock);
}

void ResultStatistics::SetViewNum(int viewNum) {
  std::unique_lock<std::mutex> lock(m_lock);
  const int clamped = ClampViewNum(viewNum);
  if (clamped == m_nViewNum) return;
  m_nViewNum = clamped;
  // With only the header showing, the new number changes no text, so neither the revision nor the
  // hook is touched.
  if (m_summary.empty() && m_times.empty()) return;
  // Has to be read before WriteStatisticsLocked, which empties m_times; otherwise time lines on
  // show would vanish when the view number changes.
  const bool times = !m_times.empty();
  if (!m_summary.empty()) WriteStatisticsLocked();
  if (times) WriteTimesLocked();
  Publish(lock);
}

void ResultStatistics::SetCountingSince(const LocalTime& t) {
  std::unique_lock<std::mutex> lock(m_lock);
  m_since = StrFormat("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  Publish(lock);
}

int ResultStatistics::GetViewNum() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_nViewNum;
}

void ResultStatistics::SetVersionText(std::string versionText) {
  std::unique_lock<std::mutex> lock(m_lock);
  m_versionText = std::move(versionText);
  Publish(lock);
}

std::string ResultStatistics::Text() const {
  std::lock_guard<std::mutex> g(m_lock);
  std::string text = Header(m_versionText, m_since);
  for (const ResultRun& run : m_summary) text += run.text;
  return text + m_times;
}

std::uint64_t ResultStatistics::Revision() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_revision;
}

// Revision, runs and counters are copied under one lock, so they all describe the same moment. The
// header run merges with the plain start of the statistics.
ResultSnapshot ResultStatistics::Snapshot() const {
  std::lock_guard<std::mutex> g(m_lock);
  ResultSnapshot s;
  s.revision = m_revision;
  AddRun(s.runs, LineKind::kPlain, Header(m_versionText, m_since));
  for (const ResultRun& run : m_summary) AddRun(s.runs, run.kind, run.text);
  AddRun(s.runs, LineKind::kPlain, m_times);
  s.counters = CountersLocked();
  return s;
}

ResultCounters ResultStatistics::Counters() const {
  std::lock_guard<std::mutex> g(m_lock);
  return CountersLocked();
}

// The caller holds m_lock. The mutex is not recursive, so Snapshot uses this rather than Counters,
// which would lock again.
ResultCounters ResultStatistics::CountersLocked() const {
  ResultCounters c;
  c.passTotal = m_nPassTotal;
  c.failTotal = m_nFailTotal;
  c.cancelledTotal = m_nCancelledTotal;
  for (int i = 0; i < kResultSlots; ++i) {
    c.slots[i] = {.pass = m_nPassCount[i],
                  .fail = m_nFailCount[i],
                  .cancelled = m_nCancelledCount[i],
                  .startTick = m_dwStartTick[i],
                  .endTick = m_dwEndTick[i],
                  .lastTime = m_dwLastTime[i],
                  .totalTime = m_dwTotalTime[i],
                  .longestTime = m_dwLongestTime[i]};
  }
  return c;
}

void ResultStatistics::SetChangeHook(ChangeHook hook) {
  std::lock_guard<std::mutex> g(m_lock);
  // An empty function becomes a null pointer, which Publish tests. Shared ownership keeps a hook
  // alive while a call to it is still running, even if it is replaced meanwhile.
  m_hook = hook ? std::make_shared<const ChangeHook>(std::move(hook)) : nullptr;
}

void ResultStatistics::WriteStatisticsLocked() {
  // The pieces without a background of their own take the one of the text
  // before them, which is always the plain one.
  std::vector<ResultRun> runs;
  AddRun(runs, LineKind::kPlain, "\n--- ");
  // Cancelled cycles are left out, as in the pass rate: 3 passes, 1 fail and 2 cancelled show ALL
  // :0004 and 75.00%.
  AddRun(runs, LineKind::kPlain, StrFormat("ALL :%04u", m_nPassTotal + m_nFailTotal));
  AddRun(runs, LineKind::kPlain, " --- ");
  AddRun(runs, CountKind(LineKind::kFail, m_nFailTotal), StrFormat("FAIL:%04u", m_nFailTotal));
  // Cancelled cycles judged no chip: apart, and only once there is one.
  if (m_nCancelledTotal != 0) {
    AddRun(runs, LineKind::kPlain, " --- ");
    AddRun(runs, LineKind::kPlain, StrFormat("CANCELLED:%04u", m_nCancelledTotal));
  }
  AddRun(runs, LineKind::kPlain, " ---");
  AddRun(runs, LineKind::kPlain, "\n--- ");
  AddRun(runs, CountKind(LineKind::kPass, m_nPassTotal), StrFormat("PASS:%04u", m_nPassTotal));
  AddRun(runs, LineKind::kPlain, " --- ");
  AddRun(runs, LineKind::kPlain, StrFormat("PASS RATE:%5.2f%%", PassRate(m_nPassTotal, m_nFailTotal)));
  AddRun(runs, LineKind::kPlain, " ---");
  // Slots beyond the view number get no group here, yet their results are still in the totals
  // above.
  for (int i = 0; i < m_nViewNum; ++i) {
    AddRun(runs, LineKind::kPlain, "\n--- ");
    AddRun(runs, CountKind(LineKind::kPass, m_nPassCount[i]), StrFormat("DUT %02d PASS:%04u", i, m_nPassCount[i]));
    AddRun(runs, LineKind::kPlain, " --- ");
    AddRun(runs, CountKind(LineKind::kFail, m_nFailCount[i]), StrFormat("DUT %02d FAIL:%04u", i, m_nFailCount[i]));
    AddRun(runs, LineKind::kPlain, " --- ");
    AddRun(runs, LineKind::kPlain,
           StrFormat("DUT %02d PASS RATE:%5.2f%%", i, PassRate(m_nPassCount[i], m_nFailCount[i])));
    if (m_nCancelledCount[i] != 0) {
      AddRun(runs, LineKind::kPlain, " --- ");
      AddRun(runs, LineKind::kPlain, StrFormat("DUT %02d CANCELLED:%04u", i, m_nCancelledCount[i]));
    }
    AddRun(runs, LineKind::kPlain, " ---");
  }
  m_summary = std::move(runs);
  m_times.clear();
}

void ResultStatistics::WriteTimesLocked() {
  std::string times;
  for (int i = 0; i < m_nViewNum; ++i) {
    // Averaged over the slot's results, cancelled ones too (their times are
    // in the total), not its timed tests; whole ms first.
    const std::uint64_t count = std::uint64_t{m_nPassCount[i]} + m_nFailCount[i] + m_nCancelledCount[i];
    // Integer division drops the fraction of a millisecond: 10000 ms over 3 results is 3333 ms,
    // printed as 0003.33 s.
    const std::uint64_t average = count == 0 ? 0 : m_dwTotalTime[i] / count;
    times += StrFormat("\n DUT %02d Time Elapsed (Last, Average and Longest): %07.2f s, %07.2f s, %07.2f s.", i,
                       m_dwLastTime[i] / 1000.0, static_cast<double>(average) / 1000.0,
                       m_dwLongestTime[i] / 1000.0);
  }
  m_times = std::move(times);
}

// Leaves the version text, start time, view number and revision alone; the revision must keep
// rising for readers to notice the reset.
void ResultStatistics::ResetCountersLocked() {
  m_nPassTotal = 0;
  m_nFailTotal = 0;
  m_nCancelledTotal = 0;
  m_nPassCount.fill(0);
  m_nFailCount.fill(0);
  m_nCancelledCount.fill(0);
  m_dwStartTick.fill(0);
  m_dwEndTick.fill(0);
  m_dwLastTime.fill(0);
  m_dwTotalTime.fill(0);
  m_dwLongestTime.fill(0);
}

// The caller passes its held lock and gets it back released, so it must not touch members
// afterwards. The hook pointer is copied while still locked, because SetChangeHook may replace it
// at any time. Unlocking first lets the hook call Snapshot or Text, which would otherwise deadlock
// on the same mutex. The hook runs on the thread that made the change.
void ResultStatistics::Publish(std::unique_lock<std::mutex>& lock) {
  ++m_revision;
  const std::shared_ptr<const ChangeHook> hook = m_hook;
  lock.unlock();
  if (hook) (*hook)();
}

}  // namespace kiv
