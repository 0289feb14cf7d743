#include "app/kiv_tool.h"

#include <cstdio>

#include "access/devfind.h"
#include "app/headless_frame.h"
#include "config/logger.h"
#include "config/user_ini.h"
#include "platform/str_format.h"

CKIV_ToolApp theApp;

namespace {

bool IsLineSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// The window writes the settings back when its frame is destroyed; a failed
// save reaches the operator and fails the process.
BOOL CKIV_ToolApp::RunWindowMode() {
  if (m_pfnRunWindow != nullptr) return m_pfnRunWindow(m_context);
  return RunHeadlessFrame(m_context) ? TRUE : FALSE;
}

// The LED dialog never writes config.ini back.
BOOL CKIV_ToolApp::RunLedMode() {
  if (m_pfnRunLed != nullptr) return m_pfnRunLed(m_context);
  std::fputs("kiv_tool: the LED mode needs the window\n", stderr);
  m_context.ReleaseAll();
  return FALSE;
}

std::string CKIV_ToolApp::JoinCommandLine(int argc, const char* const* argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

std::string CKIV_ToolApp::TrimLine(const std::string& line) {
  size_t begin = 0;
  size_t end = line.size();
  while (begin < end && IsLineSpace(line[begin])) ++begin;
  while (end > begin && IsLineSpace(line[end - 1])) --end;
  return line.substr(begin, end - begin);
}

StartMode CKIV_ToolApp::ChooseStartMode(const std::string& trimmedLine, const std::string& appMode) {
  if (!trimmedLine.empty()) return StartMode::kCommandLine;
  if (appMode == "led") return StartMode::kLed;
  return StartMode::kWindow;
}

BOOL CKIV_ToolApp::InitInstance() {
  const std::string line = TrimLine(m_strCmdLine);
  m_context.OpenSettings();

  switch (ChooseStartMode(line, GetUserIni()->m_strAppMode)) {
    case StartMode::kCommandLine:
      RunCommandLine(line);
      m_context.ReleaseAll();  // what an early stop left, unsaved
      m_bStarted = TRUE;
      break;
    case StartMode::kLed:
      m_bStarted = RunLedMode();
      break;
    case StartMode::kWindow:
      // The window's devices are opened now, so what keeps them from
      // opening is shown with the settings' problems.
      m_context.OpenDevices();
      m_bStarted = RunWindowMode();
      break;
  }
  return m_bStarted;
}

int CKIV_ToolApp::ExitInstance() {
  if (g_bSilence) {
    const int code = g_nExitCode;
    ConsolePrint(kiv::StrFormat("slience ret code is %d\n", code));
    return code;
  }
  return m_bStarted ? 0 : 1;
}
