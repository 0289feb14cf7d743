#pragma once
// Test helpers for an in-memory bench: loading a preset, the bench's call log
// and the device instances of its elements. Header-only; for suites that link
// the bench model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "model/bench.h"
#include "platform/types.h"

namespace kiv::test {

// Makes the process's bench an in-memory one from the preset; the call log
// starts empty.
inline void UseBench(const std::string& preset) {
  std::string error;
  ASSERT_TRUE(kivbench::Bench::UseMemory(preset, &error)) << error;
  kivbench::CallLog::Take();
}

// The bench's call log records for the scope; then it is off and empty. A
// fixture keeps it as a member.
class ScopedCallLog {
 public:
  ScopedCallLog() { kivbench::CallLog::Enable(true); }
  ~ScopedCallLog() {
    kivbench::CallLog::Enable(false);
    kivbench::CallLog::Take();
  }
  ScopedCallLog(const ScopedCallLog&) = delete;
  ScopedCallLog& operator=(const ScopedCallLog&) = delete;
};

// The calls of a log to one entry point, in order.
inline std::vector<kivbench::CallRecord> CallsTo(const std::vector<kivbench::CallRecord>& log,
                                                 const std::string& entry) {
  std::vector<kivbench::CallRecord> out;
  std::copy_if(log.begin(), log.end(), std::back_inserter(out),
               [&](const kivbench::CallRecord& c) { return c.entry == entry; });
  return out;
}

// How many calls of a log went to one entry point.
inline std::size_t CountOf(const std::vector<kivbench::CallRecord>& log, const std::string& entry) {
  return static_cast<std::size_t>(
      std::count_if(log.begin(), log.end(), [&](const kivbench::CallRecord& c) { return c.entry == entry; }));
}

// The device instance of an element's node in a role; 0 when it has none.
inline DWORD DevInstOf(const std::string& element, kivbench::NodeRole role = kivbench::NodeRole::kU2) {
  kivbench::Session s(kivbench::Bench::Get());
  const int node = s.NodeOf(s.FindElement(element), role);
  return node >= 0 ? s.N(node).devInst : 0;
}

}  // namespace kiv::test
