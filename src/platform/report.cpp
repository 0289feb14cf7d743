#include "platform/report.h"

#include <unistd.h>

#include <mutex>

#include "platform/trace.h"

namespace kiv {
namespace {

std::mutex g_lock;
std::function<void(const std::string&)> g_sink;

void ToStderr(const std::string& text) {
  std::string line = "kiv_tool: " + text;
  if (line.empty() || line.back() != '\n') line += '\n';
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void ReportProblem(const std::string& text) {
  TraceText("---===---" + text + "\n");
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard<std::mutex> g(g_lock);
    sink = g_sink;
  }
  if (sink) {
    sink(text);
  } else {
    ToStderr(text);
  }
}

std::function<void(const std::string&)> SetProblemSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> g(g_lock);
  auto old = std::move(g_sink);
  g_sink = std::move(sink);
  return old;
}

}  // namespace kiv
