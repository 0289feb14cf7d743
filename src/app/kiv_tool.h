#pragma once
// The process: one application object that loads the settings, chooses the
// start-up mode and turns the command-line mode's result into the exit code.
//
// The mode is chosen before any Qt object exists, so the command-line mode
// runs without a display and no toolkit option parsing can eat its words.
#include <string>

#include "access/devfindusbhub.h"
#include "app/app_context.h"
#include "platform/types.h"

enum class StartMode { kCommandLine, kLed, kWindow };

// The window and LED modes need the toolkit, which only the window library
// links: the program's main() installs runners that load it. Each runs its mode to the end, frees the
// process-wide objects and returns FALSE when start-up failed. Without
// runners the window mode runs headless and the LED mode cannot start.
using ModeRunner = BOOL (*)(CAppContext& context);

class CKIV_ToolApp {
 public:
  CKIV_ToolApp() = default;
  CKIV_ToolApp(const CKIV_ToolApp&) = delete;
  CKIV_ToolApp& operator=(const CKIV_ToolApp&) = delete;

  // Linux hands over words, not a line: they are joined by single blanks and
  // the result is trimmed and split again as one line, so blanks, tabs and
  // quotes act as they would in the line itself.
  static std::string JoinCommandLine(int argc, const char* const* argv);
  // White space (blank, tab, CR, LF, VT, FF) removed at both ends.
  static std::string TrimLine(const std::string& line);
  // A non-empty (trimmed) line wins; else "APP MODE" exactly "led"; else the
  // window.
  static StartMode ChooseStartMode(const std::string& trimmedLine, const std::string& appMode);

  // Binds config.ini beside the executable, reads the settings and runs the
  // chosen mode, which frees the process-wide objects before it returns.
  // FALSE when start-up failed.
  BOOL InitInstance();
  // The process exit code: the command-line result after its
  // "slience ret code" line, else 0, or 1 when start-up failed.
  int ExitInstance();

  // cmdline.cpp: the command-line mode. Returns the action's result (0 for
  // "-h" and every stop before an action, 1 for "-checkport"); the exit code
  // is in g_nExitCode.
  int RunCommandLine(const std::string& cmdLine);
  void ShowUsage();
  static BOOL MatchHubPort(BYTE port, const HubDev& hub);

  // The command line after the program name, as main() received it.
  std::string m_strCmdLine;
  ModeRunner m_pfnRunWindow = nullptr;
  ModeRunner m_pfnRunLed = nullptr;

 private:
  BOOL RunWindowMode();
  BOOL RunLedMode();

  CAppContext m_context;
  BOOL m_bStarted = FALSE;
};

extern CKIV_ToolApp theApp;
