// Composition root of kiv_tool: settings first, then the start-up mode.
#include <cstdio>
#include <string>

#include "config/config_ini.h"
#include "config/user_ini.h"
#include "config/version.h"

namespace {

enum class StartMode { kCommandLine, kLed, kWindow };

StartMode ChooseMode(int argc, const CUserIni& ini) {
  if (argc > 1) return StartMode::kCommandLine;
  if (ini.m_strAppMode == "led") return StartMode::kLed;
  return StartMode::kWindow;
}

const char* ModeName(StartMode mode) {
  switch (mode) {
    case StartMode::kCommandLine:
      return "command-line";
    case StartMode::kLed:
      return "LED";
    case StartMode::kWindow:
      return "window";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  (void)argv;
  CConfigIni::OpenConfigIni();
  CUserIni* ini = GetUserIni();
  ini->ReadAll();

  const StartMode mode = ChooseMode(argc, *ini);
  std::fprintf(stderr, "kiv_tool: %s; the %s mode is not built yet\n", GetVersionText().c_str(), ModeName(mode));

  // The LED dialog never writes config.ini; the other modes write every
  // setting back when they end.
  if (mode == StartMode::kLed) {
    delete g_pConfigIni;
    g_pConfigIni = nullptr;
    return 0;
  }
  ini->WriteAll();
  return CConfigIni::CloseConfigIni() ? 0 : 1;
}
