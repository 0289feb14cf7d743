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

// The device instance the bench gave an element's node in a role, also once
// the node has left the bus (a chip powered off at the end of a cycle keeps
// its instance for when it comes back); 0 when it never had one.
inline DWORD GivenDevInstOf(const std::string& element, kivbench::NodeRole role = kivbench::NodeRole::kU2) {
  if (const DWORD present = DevInstOf(element, role); present != 0) return present;
  kivbench::Session s(kivbench::Bench::Get());
  const int e = s.FindElement(element);
  if (e < 0) return 0;
  const kivbench::Element& el = s.E(e);
  const kivbench::CodeKind code = el.kind == kivbench::ElementKind::kChip ? el.chip.run : kivbench::CodeKind::kFlash;
  for (int i = 0; i < s.H().instanceCount; ++i) {
    const kivbench::InstanceEntry& entry = s.H().instances[i];
    if (entry.identity == el.identity && entry.role == role && entry.code == code) return entry.devInst;
  }
  return 0;
}

}  // namespace kiv::test
