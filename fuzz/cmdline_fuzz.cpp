// The command line as the mode reads it: split at blanks, then the words'
// dispatch over a small hub tree, up to the action on the chosen hub, which
// here is only recorded. The hub holds are this process's own.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "config/user_ini.h"
#include "platform/location_lock.h"

namespace {

// A USB 2 root with two child hubs, one of them with a child of its own, and
// the root's USB 3 half: every level and port form finds something.
std::vector<HubDev> Tree() {
  HubDev root;
  root.devInst = 10;
  root.dsportNum = 4;
  root.portStatus[1] = kPortHub;
  root.portStatus[2] = kPortDevice;
  root.portStatus[3] = kPortHub;
  root.portStatus[4] = kPortDeviceSsp;
  HubDev a;
  a.devInst = 11;
  a.pntDevInst = 10;
  a.portIndex = 1;
  a.dsportNum = 4;
  a.portStatus[2] = kPortHub;
  HubDev aa;
  aa.devInst = 12;
  aa.pntDevInst = 11;
  aa.portIndex = 2;
  a.childHubDevs.push_back(aa);
  HubDev b;
  b.devInst = 13;
  b.pntDevInst = 10;
  b.portIndex = 3;
  root.childHubDevs.push_back(a);
  root.childHubDevs.push_back(b);
  HubDev u3;
  u3.devInst = 20;
  u3.bU3 = TRUE;
  u3.mateDevInst = 10;
  root.mateDevInst = 20;
  return {root, u3};
}

// Records which action the words reached; the hub must be one of the tree's
// (or the empty record the single-hub forms pass on without a hub).
class Recorder final : public kiv::cmdline::Actions {
 public:
  explicit Recorder(const std::vector<HubDev>& tree) : m_tree(tree) {}

  void ShowUsage() override {}
  BOOL SilenceUpdateFw(HubDev hub, const std::string&) override { return Reached(hub); }
  BOOL SilenceUpdateEfuse(HubDev hub, const std::string&) override { return Reached(hub); }
  BOOL SilenceCheckEfuse(HubDev hub, const std::string&) override { return Reached(hub); }
  BOOL SilenceCheckFlash(HubDev hub, const std::string&) override { return Reached(hub); }
  BOOL SilenceShowVer(HubDev hub) override { return Reached(hub); }
  BOOL SilenceSmbusShowVer(HubDev hub) override { return Reached(hub); }
  BOOL SilenceEraseFlash(HubDev hub) override { return Reached(hub); }
  BOOL SilenceDumpFlash(HubDev hub, int size, const std::string&) override {
    if (size < 1 || size > kiv::cmdline::kMaxDumpFlashBytes) Fail("flash dump size outside the hub");
    return Reached(hub);
  }
  BOOL SilenceDumpEfuse(HubDev hub, int size, const std::string&) override {
    if (size < 1 || size > kiv::cmdline::kMaxDumpEfuseBytes) Fail("efuse dump size outside the efuse");
    return Reached(hub);
  }
  BOOL SilenceCheckAll(const std::string&, HubDev hub) override { return Reached(hub); }
  BOOL SilenceCheckAll3(const std::string&, HubDev hub) override { return Reached(hub); }
  BOOL SilenceCheckU1(const std::string&, HubDev hub) override { return Reached(hub); }
  // The tree stands still: "-checkport" reads the same hubs again.
  std::optional<std::vector<HubDev>> DiscoverHubs() override { return m_tree; }

 private:
  [[noreturn]] static void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
  }
  BOOL Reached(const HubDev& hub) {
    if (hub.devInst == 0) return TRUE;
    for (const HubDev& root : m_tree) {
      if (root.HasDevInst(hub.devInst)) return TRUE;
    }
    Fail("an action got a hub that is not in the tree");
  }
  const std::vector<HubDev>& m_tree;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return -1;
  const std::string line(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> args = CCmdLineParser::SplitArgs(line, ' ');
  for (const std::string& word : args) {
    if (word.empty() || word.find(' ') != std::string::npos) std::abort();
  }
  if (args.empty()) return 0;

  static const std::vector<HubDev> tree = Tree();
  // The mode puts the SMBus choice back after the run; so does this.
  CUserIni* ini = GetUserIni();
  const int enableSmbus = ini->m_iEnableSMBUS;
  const BYTE slaveAddr = ini->m_bySMBusSlaveAddr;
  Recorder actions(tree);
  kiv::LocationLock actor{std::string()};
  kiv::cmdline::Dispatch(args, tree, actions, actor, {});
  ini->m_iEnableSMBUS = enableSmbus;
  ini->m_bySMBusSlaveAddr = slaveAddr;
  return 0;
}
