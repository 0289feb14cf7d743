#pragma once
// Test helper: waits, bounded in real time, for what another thread or
// process does. Not for a specified delay: the bound only ends a test whose
// condition never comes.
#include <chrono>
#include <thread>

namespace kiv::test {

template <class Pred>
bool WaitUntil(Pred pred, int seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace kiv::test
