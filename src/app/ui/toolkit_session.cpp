#include "app/ui/toolkit_session.h"

#include "platform/report.h"

namespace kiv::ui {

namespace {

// QApplication keeps a reference to argc and argv for its whole life. The
// program's own words never reach it: any word selects the command-line mode.
int g_argc = 1;
char g_name[] = "kiv_tool";
char* g_argv[] = {g_name, nullptr};

}  // namespace

ToolkitSession::ToolkitSession() : m_app(g_argc, g_argv), m_prompt(std::make_shared<QtOperatorPrompt>()) {
  QApplication::setApplicationName(ApplicationCaption());
  m_oldPrompt = SetOperatorPrompt(m_prompt);
  std::shared_ptr<QtOperatorPrompt> prompt = m_prompt;
  m_oldSink = SetProblemSink([prompt](const std::string& text) {
    MessagePrompt box;
    box.text = text;
    box.icon = PromptIcon::kError;
    prompt->AskMessage(box);
  });
}

ToolkitSession::~ToolkitSession() {
  SetProblemSink(m_oldSink);
  SetOperatorPrompt(m_oldPrompt);
}

}  // namespace kiv::ui
