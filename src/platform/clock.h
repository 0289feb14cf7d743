#pragma once
// The one clock of the system and of the bench. Every wait goes through it.
//
// Modes:
//  - real: milliseconds of the monotonic clock;
//  - scaled: KIV_TIME_SCALE = real seconds per clock second (0.1 runs ten
//    times faster); read once, at the first use. A value that is no plain
//    decimal number from kMinScale to kMaxScale is refused with one line on
//    stderr, and the clock then runs in real time;
//  - virtual: Sleep advances the clock at once; single-threaded tests only.
// TickCount is 32-bit and wraps like the platform's; a start offset lets tests
// cross the wrap.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace kiv {

DWORD TickCount();
std::uint64_t TickCount64();
void Sleep(DWORD ms);

struct LocalTime {
  int year = 0;
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int dayOfWeek = 0;  // 0 = Sunday
};
LocalTime GetLocalTime();

namespace clock {

enum class Mode { kReal, kVirtual };

// The range of KIV_TIME_SCALE. Below 0.1, sanitizer builds on two cores miss
// their margins; above 1000 (a 2 s clock wait taking over half an hour) a
// scale is a slip of the keyboard rather than a wish.
inline constexpr double kMinScale = 0.1;
inline constexpr double kMaxScale = 1000.0;

// KIV_TIME_SCALE's text: digits with at most one decimal point ("0.5", "2",
// ".25"), from kMinScale to kMaxScale; nullopt for anything else (signs,
// spaces, exponents, inf, nan, trailing junk, out of range).
std::optional<double> ParseScale(std::string_view text);
// The line printed when a value is refused (without the newline).
std::string RefusedScaleLine(std::string_view text);

// Tests: switch the process to virtual time (starting at the given tick) or
// back to real time with a scale. Not for production code.
void UseVirtual(std::uint64_t startTick = 0);
void UseReal(double scale = 1.0);
Mode CurrentMode();
double Scale();

// Added to every TickCount result, so a run can start just before the wrap.
void SetTickOffset(DWORD offset);

// Virtual mode only: moves time on without a Sleep.
void Advance(DWORD ms);

// The clock milliseconds this thread has asked Sleep to wait, in all.
std::uint64_t SleptOnThisThread();

// The real duration that a clock interval takes (for condition-variable waits).
std::chrono::nanoseconds ToReal(DWORD ms);

}  // namespace clock
}  // namespace kiv
