#pragma once
// The debugger-trace sink. Traces carry diagnostics and no behaviour: they go to
// stderr when KIV_TRACE=1, into a capture buffer while a test holds a
// TraceCapture, and nowhere otherwise.
#include <string>

namespace kiv {

void Trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void TraceText(const std::string& text);
bool TraceEnabled();

// Captures every trace written while it lives (tests only). Nested captures are
// not supported; the newest one wins.
class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::string Text() const;
  bool Contains(const std::string& needle) const;
  void Clear();
};

}  // namespace kiv
