#pragma once
// The toolkit for one mode of the program: the QApplication, with the
// operator's questions and the problem reports going to Qt boxes while it
// lives (and back to their defaults after).
#include <QApplication>
#include <functional>
#include <memory>
#include <string>

#include "app/ui/qt_operator_prompt.h"

namespace kiv::ui {

class ToolkitSession {
 public:
  ToolkitSession();
  ~ToolkitSession();
  ToolkitSession(const ToolkitSession&) = delete;
  ToolkitSession& operator=(const ToolkitSession&) = delete;
  QtOperatorPrompt& Prompt() { return *m_prompt; }

 private:
  QApplication m_app;
  std::shared_ptr<QtOperatorPrompt> m_prompt;
  std::shared_ptr<OperatorPrompt> m_oldPrompt;
  std::function<void(const std::string&)> m_oldSink;
};

}  // namespace kiv::ui
