/*
 * Turns one process-wide state into tick counts, waits and local time. In real mode, elapsed
 * steady-clock time is divided by the scale and waits are multiplied by it, so the two stay in
 * step. In virtual mode a counter stands for the time, and Sleep and Advance add to it without
 * waiting. The state is built at the first use. A mode switch writes several fields in turn, and
 * origin is not atomic, so switch only while no other thread uses the clock.
 */
#include "platform/clock.h"

#include <time.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kiv {
namespace {

struct ClockState {
  std::atomic<int> mode{static_cast<int>(clock::Mode::kReal)};
  std::atomic<double> scale{1.0};
  std::atomic<std::uint64_t> virtualMs{0};
  std::atomic<DWORD> offset{0};
  std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
  // The wall time of virtual tick 0: at virtual tick 60000 the local time is one minute past it.
  std::chrono::system_clock::time_point wallOrigin = std::chrono::system_clock::now();
};

// Unset or empty: real time. Printed directly: the trace sink itself may ask
// the clock for the time.
double ScaleFromEnvironment() {
  const char* v = std::getenv("KIV_TIME_SCALE");
  if (v == nullptr || *v == '\0') return 1.0;
  if (const std::optional<double> s = clock::ParseScale(v)) return *s;
  std::fprintf(stderr, "%s\n", clock::RefusedScaleLine(v).c_str());
  return 1.0;
}

ClockState& State() {
  // The static's initialiser runs once even when threads race for the first call. Nothing it calls
  // may use State(), which would re-enter the initialisation.
  static ClockState* state = [] {
    auto* s = new ClockState;  // never destroyed: threads may outlive static destruction
    s->scale = ScaleFromEnvironment();
    return s;
  }();
  return *state;
}

std::uint64_t ElapsedMs(const ClockState& s) {
  if (s.mode.load() == static_cast<int>(clock::Mode::kVirtual)) return s.virtualMs.load();
  const auto real = std::chrono::steady_clock::now() - s.origin;
  // The scale is real time per clock time: 50 real ms at scale 0.1 are 500 clock ms. The cast
  // drops fractions of a millisecond.
  const double ms = std::chrono::duration<double, std::milli>(real).count() / s.scale.load();
  return static_cast<std::uint64_t>(ms);
}

}  // namespace

std::uint64_t TickCount64() { return ElapsedMs(State()); }

DWORD TickCount() {
  ClockState& s = State();
  // The sum wraps at 32 bits: offset 4294967295 and 5 elapsed ms give tick 4. TickCount64 leaves
  // the offset out.
  return static_cast<DWORD>(ElapsedMs(s)) + s.offset.load();
}

namespace {
// What this thread asked to wait, in clock milliseconds: how a flow's time
// splits into its own waits and the time its calls took.
thread_local std::uint64_t t_sleptMs = 0;
}  // namespace

std::uint64_t clock::SleptOnThisThread() { return t_sleptMs; }

void Sleep(DWORD ms) {
  // Counted before the mode is looked at, so virtual waits add to the thread's total too.
  t_sleptMs += ms;
  ClockState& s = State();
  if (s.mode.load() == static_cast<int>(clock::Mode::kVirtual)) {
    s.virtualMs += ms;
    return;
  }
  // A zero wait still gives other threads a turn.
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(clock::ToReal(ms));
}

LocalTime GetLocalTime() {
  ClockState& s = State();
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  // Only virtual mode moves the wall time; in real mode the scale does not touch it.
  if (s.mode.load() == static_cast<int>(clock::Mode::kVirtual)) {
    now = s.wallOrigin + std::chrono::milliseconds(s.virtualMs.load());
  }
  const auto sinceEpoch = now.time_since_epoch();
  const time_t secs = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count());
  struct tm tmv {};
  // The reentrant form fills the caller's buffer, so threads asking at once do not share one.
  localtime_r(&secs, &tmv);
  LocalTime t;
  t.year = tmv.tm_year + 1900;
  t.month = tmv.tm_mon + 1;
  t.day = tmv.tm_mday;
  t.hour = tmv.tm_hour;
  t.minute = tmv.tm_min;
  t.second = tmv.tm_sec;
  t.dayOfWeek = tmv.tm_wday;
  t.millisecond = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000);
  return t;
}

namespace clock {

std::optional<double> ParseScale(std::string_view text) {
  // from_chars alone would take "inf", "nan" and exponents; strtod also
  // follows the locale's decimal point.
  std::size_t digits = 0, points = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return std::nullopt;
    }
  }
  // Refuses the empty text, a lone "." and "1.2.3".
  if (digits == 0 || points > 1) return std::nullopt;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!(value >= kMinScale && value <= kMaxScale)) return std::nullopt;
  return value;
}

std::string RefusedScaleLine(std::string_view text) {
  // The value as typed, kept short and free of control characters.
  std::string shown;
  // Bytes from 0x80 up become '?' whether char is signed (they are negative) or unsigned (they are
  // above 0x7E).
  for (const char c : text.substr(0, 40)) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
  if (text.size() > 40) shown += "...";
  char line[200];
  std::snprintf(line, sizeof line,
                "kiv: KIV_TIME_SCALE=\"%s\" is refused: it must be a decimal number from %g to %g; "
                "the clock runs in real time",
                shown.c_str(), kMinScale, kMaxScale);
  return line;
}

void UseVirtual(std::uint64_t startTick) {
  ClockState& s = State();
  // The tick is stored before the mode, so a reader that sees virtual mode does not see an older
  // tick.
  s.virtualMs = startTick;
  s.mode = static_cast<int>(Mode::kVirtual);
}

void UseReal(double scale) {
  ClockState& s = State();
  // ElapsedMs divides by the scale, so zero and negative values become 1.0. The range limits of
  // ParseScale are not applied here.
  s.scale = scale > 0.0 ? scale : 1.0;
  // A new origin makes the ticks start again from 0.
  s.origin = std::chrono::steady_clock::now();
  s.mode = static_cast<int>(Mode::kReal);
}

Mode CurrentMode() { return static_cast<Mode>(State().mode.load()); }

double Scale() { return State().scale.load(); }

void SetTickOffset(DWORD offset) { State().offset = offset; }

void Advance(DWORD ms) {
  ClockState& s = State();
  if (s.mode.load() == static_cast<int>(Mode::kVirtual)) s.virtualMs += ms;
}

std::chrono::nanoseconds ToReal(DWORD ms) {
  // 200 ms at scale 0.1 are 20,000,000 ns, or 20 ms. Even the largest DWORD at kMaxScale, about
  // 4.3e18 ns, fits in 64 signed bits.
  const double ns = static_cast<double>(ms) * 1e6 * State().scale.load();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

}  // namespace clock
}  // namespace kiv
