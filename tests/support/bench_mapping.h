#pragma once
// Test helpers for suites whose threads each work on a bench directory of
// their own: the process maps one bench at a time (kivbench::Bench::Get is
// the process's), so every thread takes its turn through the one lock here,
// whichever source file of the executable it runs in.
#include <functional>
#include <mutex>
#include <string>

#include "model/bench.h"

namespace kiv::test {

// Held while a test makes or maps a bench directory and works on it.
inline std::mutex& BenchMappingLock() {
  static std::mutex lock;
  return lock;
}

// Makes (or replaces) the bench of dir from a preset.
inline bool InitBenchDirectory(const std::string& preset, const std::string& dir, std::string* error) {
  std::lock_guard<std::mutex> lock(BenchMappingLock());
  return kivbench::Bench::Init(preset, dir, error);
}

// Runs f on the bench of dir; false with *error when it cannot be mapped.
inline bool WithBench(const std::string& dir, std::string* error,
                      const std::function<void(kivbench::Session&)>& f) {
  std::lock_guard<std::mutex> lock(BenchMappingLock());
  if (!kivbench::Bench::UseDirectory(dir, error)) return false;
  kivbench::Session s(kivbench::Bench::Get());
  f(s);
  return true;
}

// Plugged and powered up to its root hub, and no chip on the way gone for good.
inline bool Attached(kivbench::Session& s, int element) {
  for (int e = element; e >= 0; e = s.E(e).parent) {
    const kivbench::Element& el = s.E(e);
    if (el.plugged == 0 || el.powered == 0) return false;
    if (el.kind == kivbench::ElementKind::kChip && el.chip.absentUntil == kivbench::kNever) return false;
  }
  return true;
}

}  // namespace kiv::test
