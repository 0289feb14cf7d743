#include "app/ui/window_mode.h"

#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <memory>

#include "app/app_context.h"
#include "app/headless_frame.h"
#include "app/ui/main_frame.h"
#include "app/ui/qt_operator_prompt.h"
#include "platform/report.h"

namespace kiv::ui {

namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// QApplication keeps a reference to argc and argv for its whole life. The
// program's own words never reach it: any word selects the command-line mode.
int g_argc = 1;
char g_name[] = "kiv_tool";
char* g_argv[] = {g_name, nullptr};

// While the toolkit runs, questions and problems go to boxes.
class ToolkitSession {
 public:
  ToolkitSession() : m_app(g_argc, g_argv), m_prompt(std::make_shared<QtOperatorPrompt>()) {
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
  ~ToolkitSession() {
    SetProblemSink(m_oldSink);
    SetOperatorPrompt(m_oldPrompt);
  }
  QtOperatorPrompt& Prompt() { return *m_prompt; }

 private:
  QApplication m_app;
  std::shared_ptr<QtOperatorPrompt> m_prompt;
  std::shared_ptr<OperatorPrompt> m_oldPrompt;
  std::function<void(const std::string&)> m_oldSink;
};

}  // namespace

bool HasDisplay() { return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM"); }

BOOL RunWindowMode(CAppContext& context) {
  if (!HasDisplay()) return RunHeadlessFrame(context) ? TRUE : FALSE;
  ToolkitSession session;
  bool saved = true;
  {
    CMainFrame frame(context);
    session.Prompt().SetFrame(&frame);
    frame.show();
    // The objects are made once the window shows, so a box about a library
    // that does not load stands over the window.
    QTimer::singleShot(0, &frame, [&frame] { frame.InitFlows(); });
    QApplication::exec();
    saved = frame.Finish();
  }
  return saved ? TRUE : FALSE;
}

BOOL RunLedMode(CAppContext& context) {
  if (!HasDisplay()) {
    ReportProblem("the LED dialog needs a display (DISPLAY or WAYLAND_DISPLAY)");
    context.ReleaseAll();
    return FALSE;
  }
  context.ReleaseAll();
  return FALSE;
}

}  // namespace kiv::ui
