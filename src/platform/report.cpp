/*
 * Sends operator messages to the trace and then to one process-wide sink, or to stderr while that
 * sink is empty. The sink is shared state behind g_lock, which covers copying and replacing it but
 * is not held while it runs. ProblemCopy puts itself in front of the installed sink and restores
 * that one when it ends.
 */
#include "platform/report.h"

#include <unistd.h>

#include <mutex>
#include <utility>

#include "platform/trace.h"

namespace kiv {
namespace {

std::mutex g_lock;
std::function<void(const std::string&)> g_sink;

void ToStderr(const std::string& text) {
  std::string line = "kiv_tool: " + text;
  if (line.empty() || line.back() != '\n') line += '\n';
  size_t done = 0;
  // write may take only part of the line, so the loop resumes at done; an error drops the rest.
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
    // The sink is called after the lock is released, so it may itself report or replace the sink
    // without deadlocking.
    std::lock_guard<std::mutex> g(g_lock);
    sink = g_sink;
  }
  if (sink) {
    sink(text);
  } else {
    ToStderr(text);
  }
}

void ReportNote(const std::string& text) {
  TraceText("---===---" + text + "\n");
  ToStderr(text);
}

std::function<void(const std::string&)> SetProblemSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> g(g_lock);
  auto old = std::move(g_sink);
  g_sink = std::move(sink);
  return old;
}

// Has its own lock because sinks run without g_lock.
struct ProblemCopy::Kept {
  mutable std::mutex lock;
  std::vector<std::string> texts;
};

ProblemCopy::ProblemCopy() : m_kept(std::make_shared<Kept>()) {
  std::lock_guard<std::mutex> g(g_lock);
  m_previous = g_sink;
  // A report may still be on its way through this sink when the copy ends:
  // the sink holds what it needs itself.
  g_sink = [kept = m_kept, previous = m_previous](const std::string& text) {
    {
      std::lock_guard<std::mutex> k(kept->lock);
      kept->texts.push_back(text);
    }
    if (previous) {
      previous(text);
    } else {
      ToStderr(text);
    }
  };
}

// Copies must end in reverse order of creation, since this reinstalls the sink found at
// construction whatever is installed by now.
ProblemCopy::~ProblemCopy() { SetProblemSink(std::move(m_previous)); }

std::vector<std::string> ProblemCopy::Texts() const {
  std::lock_guard<std::mutex> k(m_kept->lock);
  return m_kept->texts;
}

}  // namespace kiv
