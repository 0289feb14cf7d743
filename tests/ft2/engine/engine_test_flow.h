#pragma once
// What the engine tests' own small flows share: a pane that records what it
// was shown, and the lines the flow printed.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace kiv::test {

// "+text" for a pass, "-text" for a failure.
struct RecordingPane {
  void ShowMsg(const std::string& text) { lines.push_back("+" + text); }
  void ShowFailMsg(const std::string& text) { lines.push_back("-" + text); }
  std::vector<std::string> lines;
};

// A flow's PrintMessage, each line as Line() makes it.
class PrintedLines {
 public:
  virtual ~PrintedLines() = default;
  __attribute__((format(printf, 3, 4))) int PrintMessage(int level, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    lines.push_back(Line(level, text));
    return 1;
  }
  std::vector<std::string> lines;

 protected:
  virtual std::string Line(int /*level*/, const std::string& text) { return text; }
};

}  // namespace kiv::test
