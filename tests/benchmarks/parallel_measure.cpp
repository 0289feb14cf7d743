// Two figures of mass production on the eight-hub bench, time scale 0.1:
//  - the wall time from the first poll to the last pass when 8 hubs are
//    programmed at once, divided by the time for 1 hub (1.0 is perfectly
//    parallel);
//  - the CPU the program spends while 8 tested hubs wait for removal (the
//    coordinator's polls and the slots' waits), in percent of one core, at
//    the real time scale (at 0.1 every poll comes ten times as often).
// Run by hand from a Release build: build/bin/kiv_parallel_measure.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "access/devfind.h"
#include "access/hublibexternaluse.h"
#include "app/kiv_thread.h"
#include "backend/bench_backend.h"
#include "config/user_ini.h"
#include "model/bench.h"
#include "model/image_writer.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "programming/devflow.h"
#include "support/build_paths.h"
#include "support/preset_path.h"
#include "support/temp_dir.h"
#include "views/slot_pane.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

struct Run {
  double seconds = 0;
  double idleCpuPercent = 0;
  bool ok = false;
};

// Programs the first `hubs` hubs of the eight-hub bench (the others
// unplugged) and measures; then, the hubs waiting for removal, the CPU over
// two seconds.
Run Measure(int hubs, const std::string& image) {
  Run run;
  std::string error;
  if (!kivbench::Bench::UseMemory(kiv::test::PresetPath("eight"), &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return run;
  }
  {
    kivbench::Session s(kivbench::Bench::Get());
    for (int i = hubs + 1; i <= 8; ++i) s.SetPlugged(s.FindElement("hub" + std::to_string(i)), false);
  }
  CUserIni* ini = GetUserIni();
  ini->iViewNum = 8;
  ini->HubNumberInGroup = "1";
  ini->m_strFWPathLevel0 = image;
  ini->bUpdateFW = 1;
  ini->m_iFlashOrEfuseLevel0 = 1;
  ini->m_iFFSNMode1 = 1;
  ini->m_strFLASHSerialNumber1 = "AB0001";
  ini->m_iWaitHubRemoveTime = 1000;

  CDevFind find;
  g_pDevFind = &find;
  std::array<CDevFlow, 8> flows;
  std::array<std::unique_ptr<CRightView>, 8> panes;
  CKivCoordinator::Links links;
  links.devFind = &find;
  for (size_t i = 0; i < 8; ++i) {
    panes[i] = std::make_unique<CRightView>(static_cast<int>(i));
    links.devFlows[i] = &flows[i];
    links.panes[i] = panes[i].get();
  }
  auto coordinator = std::make_unique<CKivCoordinator>(links);
  g_pKivThread = coordinator.get();
  coordinator->m_bStop = 0;
  auto passed = [&] {
    for (int i = 0; i < hubs; ++i) {
      if (panes[static_cast<size_t>(i)]->Text().find("Zel Hub Test Pass\n") == std::string::npos) return false;
    }
    return true;
  };
  const auto start = Clock::now();
  coordinator->Start();
  while (!passed() && Clock::now() - start < std::chrono::seconds(120)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.ok = passed();

  const double cpu0 = CpuSeconds();
  const auto idle0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  run.idleCpuPercent = 100.0 * (CpuSeconds() - cpu0) / std::chrono::duration<double>(Clock::now() - idle0).count();

  coordinator->Quit();
  coordinator->WaitForFinish(kiv::MsgThread::kInfinite);
  g_pKivThread = nullptr;
  g_pDevFind = nullptr;
  return run;
}

}  // namespace

int main() {
  kiv::clock::UseReal(0.1);
  kivbench::InstallBenchBackend();
  kiv::SetExeDirForTest(std::string(KIV_BIN_DIR) + "/");
  CHubLibLoader lib;
  if (!lib.LoadZelHubLib() || !lib.LoadProcs()) {
    std::fprintf(stderr, "the hub library does not load\n");
    return 2;
  }
  kiv::SetExeDirForTest(std::string());
  g_pHubLib = &lib;

  kiv::test::TempDir dir;
  kivbench::FirmwareRecipe recipe;
  recipe.version = 0x0123;
  std::string error;
  const std::vector<std::uint8_t> bytes = kivbench::MakeFirmware(recipe, &error);
  dir.Write("fw.bin", std::string(bytes.begin(), bytes.end()));

  const Run one = Measure(1, dir.File("fw.bin"));
  const Run eight = Measure(8, dir.File("fw.bin"));
  kiv::clock::UseReal(1.0);
  const Run idle = Measure(8, dir.File("fw.bin"));
  g_pHubLib = nullptr;
  lib.FreeLib();
  if (!one.ok || !eight.ok || !idle.ok) {
    std::fprintf(stderr, "a hub did not pass (1 hub: %s, 8 hubs: %s)\n", one.ok ? "ok" : "failed",
                 eight.ok ? "ok" : "failed");
    return 1;
  }
  std::printf("1 hub: %.3f s, 8 hubs: %.3f s, ratio %.3f (target at most 1.10)\n", one.seconds, eight.seconds,
              eight.seconds / one.seconds);
  std::printf("idle with 8 tested hubs waiting for removal: %.2f %% of one core (target under 1 %%)\n",
              idle.idleCpuPercent);
  return 0;
}
