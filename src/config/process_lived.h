#pragma once
// An object that lives until the process ends: made in place on first use and
// never destroyed, for what threads and exit handlers may still reach after
// main() has returned. No heap object, so nothing is reported as leaked.
#include <utility>

namespace kiv {

template <class T>
union ProcessLived {
  template <class... Args>
  explicit ProcessLived(Args&&... args) : value(std::forward<Args>(args)...) {}
  // Deliberately leaves value alive.
  ~ProcessLived() {}
  ProcessLived(const ProcessLived&) = delete;
  ProcessLived& operator=(const ProcessLived&) = delete;

  T value;
};

}  // namespace kiv
