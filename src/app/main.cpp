// Composition root of kiv_tool: the platform backend, the toolkit's modes,
// then the application object's start-up and exit.
#include "app/kiv_tool.h"
#include "app/ui/window_mode.h"
#include "backend/bench_backend.h"

int main(int argc, char** argv) {
  // The device tree, hub driver and drives are the simulated bench's.
  kivbench::InstallBenchBackend();

  theApp.m_strCmdLine = CKIV_ToolApp::JoinCommandLine(argc, argv);
  theApp.m_pfnRunWindow = &kiv::ui::RunWindowMode;
  theApp.m_pfnRunLed = &kiv::ui::RunLedMode;
  theApp.InitInstance();
  return theApp.ExitInstance();
}
