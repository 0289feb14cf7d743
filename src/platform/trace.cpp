/*
 * Sends trace text to two independent places: a buffer while a capture is on, and stderr when
 * KIV_TRACE is neither empty nor "0". One process-wide Sink holds the buffer and its lock, and
 * TraceCapture only switches, reads and clears that shared state.
 */
#include "platform/trace.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/str_format.h"

namespace kiv {
namespace {

struct Sink {
  std::mutex lock;
  bool capturing = false;
  std::string captured;
};

Sink& TheSink() {
  static Sink* sink = new Sink;  // never destroyed: traces may come from static destructors
  return *sink;
}

bool StderrWanted() {
  // The environment is read once, on the first call; later changes to it have no effect.
  static const bool wanted = [] {
    const char* v = std::getenv("KIV_TRACE");
    return v != nullptr && std::strcmp(v, "0") != 0 && *v != '\0';
  }();
  return wanted;
}

}  // namespace

bool TraceEnabled() {
  Sink& s = TheSink();
  std::lock_guard<std::mutex> g(s.lock);
  return s.capturing || StderrWanted();
}

void TraceText(const std::string& text) {
  Sink& s = TheSink();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.capturing) s.captured += text;
  if (StderrWanted()) {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
}

void Trace(const char* fmt, ...) {
  // Skips the formatting when nobody listens. The check releases the lock before TraceText takes
  // it again, as the mutex is not recursive.
  if (!TraceEnabled()) return;
  va_list args;
  va_start(args, fmt);
  std::string text = StrFormatV(fmt, args);
  va_end(args);
  TraceText(text);
}

TraceCapture::TraceCapture() {
  Sink& s = TheSink();
  std::lock_guard<std::mutex> g(s.lock);
  s.capturing = true;
  s.captured.clear();
}

// The captured text goes with the capture, so read it before this runs.
TraceCapture::~TraceCapture() {
  Sink& s = TheSink();
  std::lock_guard<std::mutex> g(s.lock);
  s.capturing = false;
  s.captured.clear();
}

std::string TraceCapture::Text() const {
  Sink& s = TheSink();
  std::lock_guard<std::mutex> g(s.lock);
  return s.captured;
}

bool TraceCapture::Contains(const std::string& needle) const {
  // Text takes the lock itself, so it must not be held here.
  return Text().find(needle) != std::string::npos;
}

void TraceCapture::Clear() {
  Sink& s = TheSink();
  std::lock_guard<std::mutex> g(s.lock);
  s.captured.clear();
}

}  // namespace kiv
