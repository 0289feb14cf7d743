#pragma once
// Test helper: puts the virtual clock's local time at a chosen moment.
#include <time.h>

#include <cstdint>

#include "platform/clock.h"

namespace kiv::test {

// Puts the virtual clock's local time at the given moment for the scope.
class ScopedLocalTime {
 public:
  ScopedLocalTime(int year, int month, int day, int hour, int minute, int second) : m_scale(kiv::clock::Scale()) {
    kiv::clock::UseVirtual(0);
    const kiv::LocalTime now = kiv::GetLocalTime();
    const std::int64_t originMs = MakeTime(now.year, now.month, now.day, now.hour, now.minute, now.second) * 1000 +
                                  now.millisecond;
    const std::int64_t targetMs = MakeTime(year, month, day, hour, minute, second) * 1000;
    kiv::clock::UseVirtual(static_cast<std::uint64_t>(targetMs - originMs));
  }
  ~ScopedLocalTime() { kiv::clock::UseReal(m_scale); }
  ScopedLocalTime(const ScopedLocalTime&) = delete;
  ScopedLocalTime& operator=(const ScopedLocalTime&) = delete;

 private:
  static std::int64_t MakeTime(int year, int month, int day, int hour, int minute, int second) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return static_cast<std::int64_t>(mktime(&t));
  }
  double m_scale;
};

}  // namespace kiv::test
