// Composition root of kiv_tool: the platform backend, the window modes (from
// the window library, loaded only when one starts), then the application
// object's start-up and exit. No toolkit is linked here.
#include "app/kiv_tool.h"
#include "app/window_library.h"
#include "backend/bench_backend.h"

int main(int argc, char** argv) {
  // The device tree, hub driver and drives are the simulated bench's.
  kivbench::InstallBenchBackend();

  theApp.m_strCmdLine = CKIV_ToolApp::JoinCommandLine(argc, argv);
  theApp.m_pfnRunWindow = &kiv::RunWindowModeRunner;
  theApp.m_pfnRunLed = &kiv::RunLedModeRunner;
  theApp.InitInstance();
  return theApp.ExitInstance();
}
