#pragma once
// Problems the operator must see that have no other channel (a settings file
// that cannot be saved, a directory that cannot be created). The default sink
// is stderr; the window mode routes them to a message box.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kiv {

void ReportProblem(const std::string& text);
// A note that needs no answer and is no failure (a save the site's file
// permissions skip): to stderr and the trace, never to the problem sink.
void ReportNote(const std::string& text);
// Replaces the sink; an empty function restores stderr. Returns the old one.
std::function<void(const std::string&)> SetProblemSink(std::function<void(const std::string&)> sink);

// While it lives, every report is also kept here, and still goes on to the
// sink that was installed before it (stderr when none was): what a start-up
// reports before its window exists can be shown again once the window is up.
class ProblemCopy {
 public:
  ProblemCopy();
  ~ProblemCopy();
  ProblemCopy(const ProblemCopy&) = delete;
  ProblemCopy& operator=(const ProblemCopy&) = delete;
  std::vector<std::string> Texts() const;

 private:
  struct Kept;
  std::shared_ptr<Kept> m_kept;
  std::function<void(const std::string&)> m_previous;
};

}  // namespace kiv
