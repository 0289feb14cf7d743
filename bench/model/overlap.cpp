/*
 * Collects one timed record per marked call and afterwards finds the calls of different threads
 * that ran at the same time. An OverlapMark stamps the start when it is constructed and appends
 * the finished record when it is destroyed, under the mutex of the shared state. CallOverlap::Take
 * hands that list over, and Overlapping and DescribeOverlaps then work on it without a lock.
 */
#include "model/overlap.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <utility>

#include "platform/clock.h"
#include "platform/str_format.h"

namespace kivbench {
namespace {

// The switch alone is read by every call: a plain global, no guard of a
// static's first use in front of it.
constinit std::atomic<bool> g_on{false};

struct OverlapState {
  std::atomic<DWORD> holdMs{0};
  std::mutex mutex;
  std::vector<OverlapRecord> records;
};

OverlapState& State() {
  static OverlapState* state = new OverlapState;  // outlives every thread's last call
  return *state;
}

std::int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Half-open test: [10, 20) and [20, 30) fail it because 20 < 20 is false.
bool Intersect(const OverlapRecord& a, const OverlapRecord& b) {
  return a.startNs < b.endNs && b.startNs < a.endNs;
}

std::string Describe(const OverlapRecord& r) {
  return kiv::StrFormat("%s h=0x%x tid %lu [%llu, %llu ms]", r.entry.c_str(), r.handle, r.thread,
                        static_cast<unsigned long long>(r.startMs), static_cast<unsigned long long>(r.endMs));
}

}  // namespace

// Switching off keeps the records gathered so far, and a mark made while the record was on still
// adds its own when it ends.
void CallOverlap::Enable(bool on, DWORD holdMs) {
  OverlapState& s = State();
  s.holdMs.store(holdMs, std::memory_order_relaxed);
  g_on.store(on, std::memory_order_relaxed);
}

bool CallOverlap::Enabled() { return g_on.load(std::memory_order_relaxed); }

std::vector<OverlapRecord> CallOverlap::Take() {
  OverlapState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::vector<OverlapRecord> out;
  out.swap(s.records);
  return out;
}

std::vector<OverlapPair> Overlapping(const std::vector<OverlapRecord>& records) {
  // Indexes are sorted instead of records, because the pairs must refer to positions in the
  // caller's list, which Take returns in order of return, not of start.
  std::vector<std::size_t> byStart(records.size());
  std::iota(byStart.begin(), byStart.end(), std::size_t{0});
  std::stable_sort(byStart.begin(), byStart.end(),
                   [&](std::size_t a, std::size_t b) { return records[a].startNs < records[b].startNs; });
  std::vector<OverlapPair> pairs;
  for (std::size_t i = 0; i < byStart.size(); ++i) {
    const OverlapRecord& a = records[byStart[i]];
    // Later starts only: once one starts at or after a's end, so do the rest.
    for (std::size_t j = i + 1; j < byStart.size() && records[byStart[j]].startNs < a.endNs; ++j) {
      const OverlapRecord& b = records[byStart[j]];
      if (a.thread == b.thread || !Intersect(a, b)) continue;
      // Start order need not follow index order: if record 5 starts before record 2, the pair is
      // still {2, 5}.
      pairs.push_back({std::min(byStart[i], byStart[j]), std::max(byStart[i], byStart[j])});
    }
  }
  std::sort(pairs.begin(), pairs.end(), [](const OverlapPair& x, const OverlapPair& y) {
    return std::pair(x.first, x.second) < std::pair(y.first, y.second);
  });
  return pairs;
}

std::string DescribeOverlaps(const std::vector<OverlapRecord>& records, const std::vector<OverlapPair>& pairs) {
  std::string out;
  for (const OverlapPair& p : pairs) {
    // Pairs that do not belong to this list are skipped, not read out of range.
    if (p.first >= records.size() || p.second >= records.size()) continue;
    out += Describe(records[p.first]) + " and " + Describe(records[p.second]) + "\n";
  }
  return out;
}

OverlapMark::OverlapMark(const char* entry, DWORD handle) : m_handle(handle) {
  // m_entry stays null here, so the destructor skips this call even if the record is switched on
  // meanwhile.
  if (!g_on.load(std::memory_order_relaxed)) return;
  m_entry = entry;
  m_startMs = kiv::TickCount64();
  m_startNs = MonotonicNs();
  // Both start stamps are taken before the hold, so the hold lies inside the recorded interval.
  if (const DWORD hold = State().holdMs.load(std::memory_order_relaxed); hold != 0) kiv::Sleep(hold);
}

OverlapMark::~OverlapMark() {
  if (m_entry == nullptr) return;
  // The end stamps are taken before the mutex is locked, so waiting for it does not lengthen the
  // interval. The thread is read here too, so a mark must end on the thread that made it.
  OverlapRecord r{.entry = m_entry,
                  .handle = m_handle,
                  .thread = static_cast<unsigned long>(::gettid()),
                  .startMs = m_startMs,
                  .endMs = kiv::TickCount64(),
                  .startNs = m_startNs,
                  .endNs = MonotonicNs()};
  OverlapState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.records.push_back(std::move(r));
}

}  // namespace kivbench
