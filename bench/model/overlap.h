#pragma once
// The record of hub library calls in flight: which entry point, on which
// handle and thread, from the moment it entered QkHubLib.dll until it
// returned (waits for the bench lock and the waits of late faults included).
// It shows what the caller did: the bench serialises its own work inside each
// call, so two threads that call without a lock of their own are only seen
// here, as calls whose intervals intersect.
//
// Off by default; tests switch it on in-process. While off, a call costs one
// relaxed atomic load. Thread-safe. Nothing of it goes into the bench file:
// it covers the calls of this process only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

namespace kivbench {

struct OverlapRecord {
  std::string entry;      // the export's name, e.g. "QvHub_ReadMem"
  DWORD handle = 0;       // the call's handle; what QvHub_Open returned; 0 for none
  unsigned long thread = 0;
  std::uint64_t startMs = 0;  // platform clock (kiv::TickCount64), as in CallLog
  std::uint64_t endMs = 0;
  std::int64_t startNs = 0;  // monotonic real time: what Overlapping compares
  std::int64_t endNs = 0;
};

// Two records of different threads whose calls were in flight at once:
// indexes into the records given to Overlapping, first < second.
struct OverlapPair {
  std::size_t first = 0;
  std::size_t second = 0;
  bool operator==(const OverlapPair&) const = default;
};

class CallOverlap {
 public:
  // Switches the record on or off. While on, every call waits holdMs of the
  // platform clock right after its entry, before it takes the bench lock, so
  // that callers who do not serialise their calls are seen to overlap.
  static void Enable(bool on, DWORD holdMs = 0);
  static bool Enabled();
  // Returns and clears the records of the calls that entered while the
  // record was on, in the order they returned.
  static std::vector<OverlapRecord> Take();
};

// The pairs of calls of different threads whose intervals [startNs, endNs)
// intersect: intervals that only touch do not; calls of one thread never do.
// Sorted by first, then second.
std::vector<OverlapPair> Overlapping(const std::vector<OverlapRecord>& records);

// One line per pair, for test messages:
// "QvHub_ReadMem h=0x1234 tid 71 [1000, 1020 ms] and QvHub_WriteMem h=0x1234 tid 72 [1005, 1025 ms]".
std::string DescribeOverlaps(const std::vector<OverlapRecord>& records, const std::vector<OverlapPair>& pairs);

// Marks one hub library call in flight for its lifetime; constructed first
// thing in an entry point (before the bench session) and destroyed last.
class OverlapMark {
 public:
  OverlapMark(const char* entry, DWORD handle);
  ~OverlapMark();
  OverlapMark(const OverlapMark&) = delete;
  OverlapMark& operator=(const OverlapMark&) = delete;

  // The handle to record, once the call knows it (QvHub_Open's result).
  void SetHandle(DWORD handle) { m_handle = handle; }

 private:
  const char* m_entry = nullptr;  // null while the record was off at entry
  DWORD m_handle;
  std::uint64_t m_startMs = 0;
  std::int64_t m_startNs = 0;
};

}  // namespace kivbench
