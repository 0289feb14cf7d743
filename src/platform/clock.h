#pragma once
// The one clock of the system and of the bench. Every wait goes through it.
//
// Modes:
//  - real: milliseconds of the monotonic clock;
//  - scaled: KIV_TIME_SCALE = real seconds per clock second (0.1 runs ten
//    times faster); read once, at the first use;
//  - virtual: Sleep advances the clock at once; single-threaded tests only.
// TickCount is 32-bit and wraps like the platform's; a start offset lets tests
// cross the wrap.
#include <chrono>
#include <cstdint>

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

// The real duration that a clock interval takes (for condition-variable waits).
std::chrono::nanoseconds ToReal(DWORD ms);

}  // namespace clock
}  // namespace kiv
