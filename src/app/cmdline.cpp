#include "app/cmdline.h"

#include <unistd.h>

#include <algorithm>
#include <optional>

#include "access/devfind.h"
#include "access/hublibexternaluse.h"
#include "app/cmdline_discovery.h"
#include "app/kiv_tool.h"
#include "config/general.h"
#include "config/ini_file.h"
#include "config/logger.h"
#include "config/user_ini.h"
#include "platform/console.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "programming/devflow.h"
#include "programming/zelthread.h"

static_assert(kiv::cmdline::kMaxDumpFlashBytes == CDevFlow::kMaxDumpFlashBytes &&
                  kiv::cmdline::kMaxDumpEfuseBytes == CDevFlow::kEfuseBytes,
              "the command line asks for no more than a dump reads");

namespace {

constexpr kiv::ConsoleColor kPlain = kiv::ConsoleColor::kCurrent;
constexpr kiv::ConsoleColor kRed = kiv::ConsoleColor::kRed;
constexpr kiv::ConsoleColor kGreen = kiv::ConsoleColor::kGreen;
constexpr kiv::ConsoleColor kCyan = kiv::ConsoleColor::kCyan;

constexpr char kNoHub[] = "\nKIV tool doesn't find any zel hub device\n";
constexpr char kNotFound[] = "\nNot Find Specific Hub\n";
constexpr char kPortArgError[] = "\nArgument error,should -port xxx -level xxx -action xxx.bin\n";
constexpr char kLevelArgError[] = "\nArgument error,should -level xxx -action xxx.bin\n";
constexpr char kDumpArgError[] = "\nArgument error,should -d -level xxxx -size xxxx -flash xxxx.bin\n";
constexpr char kEraseArgError[] = "\nArgument error,should -e -level xxxx\n";
constexpr char kArgError[] = "arg is error\n";
constexpr char kAddrError[] = "ADDR ERROR";
constexpr char kIncompleteDiscovery[] = "Hub discovery incomplete: a hub could not be read\n";
// "-checkport" reads its hubs again after it holds them; a tree whose
// top-level hubs still change after this many passes is not read.
constexpr int kCheckPortPasses = 4;

constexpr const char* kUsageLines[] = {
    "usage:\n",
    "-w <file.bin> : Write the data in the binary file to FLASH.(Only exist one hub)\n",
    "-w -slaveaddr <SMBusAddr> <file.bin> : Update PDCFw by SMBus.(Only exist one hub connect TypC)\n",
    "-port <portnum> -level <levelnum> -flash <file.bin> : According to hub port number(1-xx),hub level "
    "number(1-xx),write binary file to FLASH\n",
    "-port <portnum> -level <levelnum> -slaveaddr <0xxx> <file.bin> : According to hub port number(1-xx),hub "
    "level number(1-xx),Update PDCFw by SMBus.\n",
    "-port <portnum> -level <levelnum> -slaveaddr <0xxx> -showver : According to hub port number(1-xx),hub level "
    "number(1-xx),Read PDCFw Vertion by SMBus.\n",
    "-port <portnum> -level <levelnum> -efuse <file.bin> : According to hub port number(1-xx),hub level "
    "number(1-xx),write binary file to EFUSE\n",
    "-level <levelnum> -flash <file.bin> : According to hub level number(1-xx),write binary file to FLASH\n",
    "-level <levelnum> -slaveaddr <0xxx> <file.bin> : According to hub level number(1-xx),Update PDCFw by SMBus.\n",
    "-level <levelnum> -slaveaddr <0xxx> -showver : According to hub level number(1-xx),Read PDCFw Version by "
    "SMBus.\n",
    "-level <levelnum> -efuse <file.bin> : According to hub level number(1-xx),write binary file to EFUSE\n",
    "-level <levelnum> -checkflash <file.bin> : According to hub level number(1-xx),According to obtain the IC FW "
    "calculate ChenckSUM compare FW binary file\n",
    "-level <levelnum> -showver : According to hub level number(1-xx),show device fw ver\n",
    "-port <portnum> -level <levelnum> -checkefuse <file.bin> : According to hub port number(1-xx),hub level "
    "number(1-xx),check efuse binary file\n",
    "-port <portnum> -level <levelnum> -checkflash <file.bin> : According to hub port number(1-xx),hub level "
    "number(1-xx),According to obtain the IC FW calculate ChenckSUM compare FW binary file\n",
    "-port <portnum> -level <levelnum> -showver : According to hub port number(1-xx),hub level number(1-xx),show "
    "device fw ver\n",
    "-port <portnum> -level <levelnum> -eraseflash : According to hub port number(1-xx),hub level "
    "number(1-xx),erase flash\n",
    "-f <file.bin> : Write the data to EFUSE.(Only exist one hub)\n",
    "-checkefuse <file.bin> : Check efuse data.(Only exist one hub)\n",
    "-checkAll <file.bin> : Check whether fw binary version match device version, if not match, update flash\n",
    "-checkAll3 <file.bin> : Check whether fw binary version match device version, if not match, update flash.If "
    "fail,try 3 times\n",
    "-showver : Show Current Hub ver\n",
    "-checkU1 <file.bin> : if binarydata([0x5f0f]&0x08)=0x08,then update flash\n",
    "-checkport <portmask>: show downstream port status(bit0-port1;bit1-port2;bit2-port3;bit3-port4)\n",
    "-d -level <levelnum> -size <binsize> -flash <file.bin>: Dump Flash fw binary data to file.bin\n",
    "-d -level <levelnum> -size <binsize> -efuse <file.bin>: Dump efuse fw binary data to file.bin\n",
    "-e -level <levelnum>: Erase Flash binary data\n",
    "-h                                   : Show help information.\n",
};

void Say(const std::string& text, kiv::ConsoleColor color = kPlain) { ConsolePrint(text, FALSE, color); }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool FindHubIn(const std::vector<HubDev>& hubs, int depth, int atDepth, int port, HubDev* found) {
  for (const HubDev& hub : hubs) {
    if (atDepth == depth) {
      if (port < 0 || CKIV_ToolApp::MatchHubPort(static_cast<BYTE>(port), hub)) {
        *found = hub;
        return true;
      }
    } else if (FindHubIn(hub.childHubDevs, depth, atDepth + 1, port, found)) {
      return true;
    }
  }
  return false;
}

// The hub with the device instance, after the hubs above it, root first.
bool PathTo(const std::vector<HubDev>& hubs, DWORD devInst, std::vector<const HubDev*>* path) {
  for (const HubDev& hub : hubs) {
    path->push_back(&hub);
    if (hub.devInst == devInst || PathTo(hub.childHubDevs, devInst, path)) return true;
    path->pop_back();
  }
  return false;
}

bool HasLocation(const std::vector<HubDev>& hubs, const kiv::HubLocation& where) {
  for (const HubDev& hub : hubs) {
    if ((hub.pntDevInst == where.parent && hub.portIndex == where.port) || HasLocation(hub.childHubDevs, where)) {
      return true;
    }
  }
  return false;
}

kiv::HubLocation LocationOf(const HubDev& hub) { return {hub.pntDevInst, hub.portIndex}; }

bool SameTree(const std::vector<HubDev>& a, const std::vector<HubDev>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].devInst != b[i].devInst || a[i].pntDevInst != b[i].pntDevInst || a[i].portIndex != b[i].portIndex ||
        (a[i].bU3 != 0) != (b[i].bU3 != 0) || !SameTree(a[i].childHubDevs, b[i].childHubDevs)) {
      return false;
    }
  }
  return true;
}

// Other runs reset their hubs side by side with this one's pass, and a pass
// that ran into such a moment can miss a hub that never left. The tree is
// taken once two passes in a row agree on it; bounded, so a bench that never
// settles still ends with its last pass.
constexpr int kMaxDiscoveryPasses = 4;

struct Discovery {
  std::vector<HubDev> hubs;
  // Hubs a pass saw that the tree lost with no other actor to explain it.
  std::vector<DWORD> lost;
  // What other actors held before, between and after the passes.
  std::vector<kiv::HubLocation> held;
};

Discovery SettledHubs(CDevFind& devFind, const kiv::LocationLock& actor) {
  Discovery found;
  found.held = actor.HeldLocations();
  std::vector<kiv::cmdline::DiscoveryPass> passes;
  const auto pass = [&]() {
    devFind.DetectHubs();
    passes.push_back({.listed = devFind.ListedHubs(), .hubs = devFind.CopyHubDevs()});
    const std::vector<kiv::HubLocation> held = actor.HeldLocations();
    found.held.insert(found.held.end(), held.begin(), held.end());
  };
  pass();
  found.hubs = passes.back().hubs;
  for (int n = 1; n < kMaxDiscoveryPasses; ++n) {
    pass();
    if (SameTree(found.hubs, passes.back().hubs)) break;
    kiv::Trace("command line: discovery pass %d saw another tree, passing again\n", n + 1);
    found.hubs = passes.back().hubs;
  }
  std::sort(found.held.begin(), found.held.end());
  found.held.erase(std::unique(found.held.begin(), found.held.end()), found.held.end());
  found.lost = kiv::cmdline::LostHubs(passes, found.held);
  for (const DWORD hub : found.lost) kiv::Trace("command line: hub %#x left the bus during discovery\n", hub);
  return found;
}

// What the action word after a level selects.
enum class Action { kFlash, kSlaveAddr, kEfuse, kCheckEfuse, kCheckFlash, kShowVer, kEraseFlash, kNone };

Action ActionOf(const std::string& word, bool withPort) {
  using kiv::cmdline::SameOption;
  if (SameOption(word, "-flash")) return Action::kFlash;
  if (SameOption(word, "-slaveaddr")) return Action::kSlaveAddr;
  if (SameOption(word, "-efuse")) return Action::kEfuse;
  if (SameOption(word, "-checkefuse")) return Action::kCheckEfuse;
  if (SameOption(word, "-checkflash")) return Action::kCheckFlash;
  if (SameOption(word, "-showver")) return Action::kShowVer;
  if (withPort && SameOption(word, "-eraseflash")) return Action::kEraseFlash;
  return Action::kNone;
}

// One run of the mode over the hub list of its discovery pass.
class CommandLineRun {
 public:
  CommandLineRun(const std::vector<std::string>& args, const std::vector<HubDev>& hubs,
                 kiv::cmdline::Actions& flow, kiv::LocationLock& actor,
                 const std::vector<kiv::HubLocation>& heldWhileFound)
      : m_args(args),
        m_hubs(hubs),
        m_flow(flow),
        m_ini(*GetUserIni()),
        m_actor(actor),
        m_heldWhileFound(heldWhileFound) {}

  // Every form but "-h" and "-checkport" acts on one hub, which it holds to
  // the end of the run.
  int Dispatch() {
    const std::string& first = m_args[0];
    if (SameOption(first, "-h")) {
      m_flow.ShowUsage();
      g_nExitCode = 0;
      return 0;
    }
    if (SameOption(first, "-w")) return Write();
    if (SameOption(first, "-port") && SameOption(Arg(2), "-level")) return ByLevel(true);
    if (SameOption(first, "-level")) return ByLevel(false);
    if (SameOption(first, "-d") && SameOption(Arg(1), "-level")) return Dump();
    if (SameOption(first, "-e") && SameOption(Arg(1), "-level")) return Erase();
    if (SameOption(first, "-f")) {
      HubDev hub;
      if (!ClaimFirstRoot(&hub)) return 0;
      return m_flow.SilenceUpdateEfuse(hub, Arg(1));
    }
    if (SameOption(first, "-checkEfuse")) {
      HubDev hub;
      if (!ClaimFirstRoot(&hub)) return 0;
      return m_flow.SilenceCheckEfuse(hub, Arg(1));
    }
    HubDev hub;
    if (SameOption(first, "-checkAll")) {
      if (!CountedRoot(true, true, &hub)) return 0;
      return m_flow.SilenceCheckAll(Arg(1), hub);
    }
    if (SameOption(first, "-checkAll3")) {
      if (!CountedRoot(true, true, &hub)) return 0;
      return m_flow.SilenceCheckAll3(Arg(1), hub);
    }
    if (SameOption(first, "-showver")) {
      if (!CountedRoot(true, false, &hub)) return 0;
      return m_flow.SilenceShowVer(hub);
    }
    if (SameOption(first, "-checkU1")) {
      if (!CountedRoot(false, true, &hub)) return 0;
      return m_flow.SilenceCheckU1(Arg(1), hub);
    }
    if (SameOption(first, "-checkport") && m_args.size() >= 2) return CheckPort(HexTextToWord(m_args[1]));
    Say(kArgError, kRed);
    LogMessage(kArgError);
    return 0;
  }

 private:
  // Word i counted from 0; empty past the end, as a missing file is.
  std::string Arg(size_t i) const { return i < m_args.size() ? m_args[i] : std::string(); }

  // A hub that another actor holds, hidden or not, counts as present.
  bool HaveHubs() {
    if (!m_hubs.empty()) return true;
    if (HiddenBusy(0, -1)) return false;
    Say(kNoHub, kRed);
    g_nExitCode = 1;
    return false;
  }

  void SayBusy(const kiv::HubLocation& where) {
    Say(kiv::HubBusyText(where), kRed);
    g_nExitCode = 1;
  }

  // True (after the busy line) when the selection might take a hub that
  // another actor holds, or held while the passes ran, and the tree lacks:
  // an actor that let go of a hub it lost leaves no hold behind.
  bool HiddenBusy(int depth, int port) { return HiddenBusy(depth, port, m_hubs); }
  bool HiddenBusy(int depth, int port, const std::vector<HubDev>& tree) {
    std::vector<kiv::HubLocation> held = m_actor.HeldLocations();
    held.insert(held.end(), m_heldWhileFound.begin(), m_heldWhileFound.end());
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    // This run's own holds hide nothing from it.
    std::erase_if(held, [this](const kiv::HubLocation& where) {
      return std::find(m_readHolds.begin(), m_readHolds.end(), where) != m_readHolds.end();
    });
    const std::optional<kiv::HubLocation> hidden = kiv::cmdline::HiddenHeldLocation(tree, held, depth, port);
    if (!hidden) return false;
    SayBusy(*hidden);
    return true;
  }

  // Holds the chosen hub to the end of the run; false after the busy line
  // when another actor has it. The empty record (no hub) holds nothing: its
  // action reports the missing hub.
  bool Claim(const HubDev& hub) {
    if (hub.devInst == 0) return true;
    for (const kiv::cmdline::LocationHold& hold : kiv::cmdline::HoldsFor(m_hubs, hub)) {
      if (!HoldOrSay(hold)) return false;
    }
    return true;
  }

  // One more hold; false, every hold dropped, after the busy or error line.
  bool HoldOrSay(const kiv::cmdline::LocationHold& hold) {
    std::string error;
    const kiv::LocationLock::Result held = m_actor.Hold(hold.where, hold.exclusive, &error);
    if (held == kiv::LocationLock::Result::kHeld) return true;
    m_actor.Release();
    m_readHolds.clear();
    if (held == kiv::LocationLock::Result::kBusy) {
      SayBusy(hold.where);
    } else {
      Say(error + "\n", kRed);
      g_nExitCode = 1;
    }
    return false;
  }

  // The forms of "the first hub" (meant for a line with one hub): while
  // another actor holds a top-level location, the first hub is not known.
  bool ClaimFirst(int depth, int port, const HubDev& hub) { return !HiddenBusy(depth, port) && Claim(hub); }

  bool ClaimFirstRoot(HubDev* hub) {
    if (!HaveHubs()) return false;
    *hub = kiv::cmdline::FirstRoot(m_hubs, false);
    return ClaimFirst(0, -1, *hub);
  }

  // The single-hub forms that report the size of the chosen cascade. No hub
  // counts as none, not as the one empty record.
  bool CountedRoot(bool orUsb3, bool showPath, HubDev* chosen) {
    const HubDev hub = kiv::cmdline::FirstRoot(m_hubs, orUsb3);
    if (!ClaimFirst(0, -1, hub)) return false;
    const int count = hub.devInst == 0 ? 0 : CountHubInGroup(hub);
    Say(kiv::StrFormat("\nKIV tool find %d zel hub device\n", count));
    if (showPath) Say(kiv::StrFormat("Firmware bin path is %s\n", Arg(1).c_str()));
    *chosen = hub;
    return true;
  }

  // The address steps of the "-slaveaddr" forms with a level; FALSE after
  // "ADDR ERROR".
  bool TakeLevelSlaveAddr(const std::string& word) {
    m_ini.m_iEnableSMBUS = 1;
    BYTE addr = 0;
    if (kiv::cmdline::ParseSlaveAddr(word, &addr) != kiv::cmdline::SlaveAddr::kRead) {
      Say(kAddrError, kRed);
      m_ini.m_iEnableSMBUS = 0;
      g_nExitCode = 1;
      return false;
    }
    m_ini.m_bySMBusSlaveAddr = addr;
    return true;
  }

  int Write() {
    HubDev hub;
    if (!SameOption(Arg(1), "-slaveaddr")) {
      if (!ClaimFirstRoot(&hub)) return 0;
      return m_flow.SilenceUpdateFw(hub, Arg(1));
    }
    if (m_args.size() < 3) {
      Say(kArgError, kRed);
      LogMessage(kArgError);
      return 0;
    }
    const std::string& word = m_args[2];
    m_ini.m_iEnableSMBUS = 1;
    BYTE addr = 0;
    switch (kiv::cmdline::ParseSlaveAddr(word, &addr)) {
      case kiv::cmdline::SlaveAddr::kTooLong:
        Say(kAddrError, kRed);
        return 0;
      case kiv::cmdline::SlaveAddr::kRead:
        m_ini.m_bySMBusSlaveAddr = addr;
        break;
      case kiv::cmdline::SlaveAddr::kNotHex:
        break;  // the configured address stays
    }
    Say(kiv::StrFormat("\nSMBus Addr %s\n", word.c_str()), kCyan);
    if (!ClaimFirstRoot(&hub)) return 0;
    return m_flow.SilenceUpdateFw(hub, Arg(3));
  }

  // The port states are facts only while nobody resets the hubs that show
  // them: every top-level hub is held shared (beside other readers), and the
  // ports are read from a pass made after the holds. A top-level hub under
  // another actor, seen or hidden, answers busy.
  int CheckPort(WORD mask) {
    const std::vector<HubDev>* tree = &m_hubs;
    std::vector<HubDev> again;
    for (int pass = 0; pass < kCheckPortPasses; ++pass) {
      if (HiddenBusy(0, -1, *tree)) return 0;
      bool newHold = false;
      for (const HubDev& root : *tree) {
        const kiv::HubLocation where = LocationOf(root);
        if (std::find(m_readHolds.begin(), m_readHolds.end(), where) != m_readHolds.end()) continue;
        if (!HoldOrSay({.where = where, .exclusive = false})) return 0;
        m_readHolds.push_back(where);
        newHold = true;
      }
      // The pass before the holds may have met a hub in another actor's
      // reset: the first round always reads again.
      if (pass > 0 && !newHold) {
        Say(kiv::cmdline::PortReport(kiv::cmdline::PortStatus(*tree), mask));
        return 1;
      }
      std::optional<std::vector<HubDev>> fresh = m_flow.DiscoverHubs();
      if (!fresh) {
        Say(kIncompleteDiscovery, kRed);
        g_nExitCode = 1;
        return 0;
      }
      again = std::move(*fresh);
      tree = &again;
    }
    // Top-level hubs that kept coming and going under the holds.
    Say(kIncompleteDiscovery, kRed);
    g_nExitCode = 1;
    return 0;
  }

  // "-port <n> -level <l> <action> ..." (withPort) and "-level <l> <action> ...".
  int ByLevel(bool withPort) {
    if (!HaveHubs()) return 0;
    const char* argError = withPort ? kPortArgError : kLevelArgError;
    const size_t levelAt = withPort ? 3 : 1;
    const size_t actionAt = levelAt + 1;
    const Action action = ActionOf(Arg(actionAt), withPort);
    // The address of "-slaveaddr" is required; a missing file stays an empty
    // path, which the action reports.
    if (action == Action::kNone || (action == Action::kSlaveAddr && m_args.size() <= actionAt + 1)) {
      Say(argError, kRed);
      return 0;
    }
    const int port = withPort ? kiv::cmdline::PortNumber(m_args[1]) : -1;
    const int depth = kiv::cmdline::LevelDepth(m_args[levelAt]);
    HubDev hub;
    if (!FindAndClaim(depth, port, &hub)) return 0;
    const std::string file = Arg(actionAt + 1);
    switch (action) {
      case Action::kFlash:
        return m_flow.SilenceUpdateFw(hub, file);
      case Action::kSlaveAddr:
        if (!TakeLevelSlaveAddr(file)) return 0;
        if (SameOption(Arg(actionAt + 2), "-showver")) return m_flow.SilenceSmbusShowVer(hub);
        return m_flow.SilenceUpdateFw(hub, Arg(actionAt + 2));
      case Action::kEfuse:
        return m_flow.SilenceUpdateEfuse(hub, file);
      case Action::kCheckEfuse:
        return m_flow.SilenceCheckEfuse(hub, file);
      case Action::kCheckFlash:
        return m_flow.SilenceCheckFlash(hub, file);
      case Action::kShowVer:
        return m_flow.SilenceShowVer(hub);
      case Action::kEraseFlash:
        return m_flow.SilenceEraseFlash(hub);
      case Action::kNone:
        break;
    }
    return 0;
  }

  // "-d -level <l> -size <n> -flash|-efuse <file>": exactly seven words.
  int Dump() {
    if (!HaveHubs()) return 0;
    const bool flash = SameOption(Arg(5), "-flash");
    const bool efuse = SameOption(Arg(5), "-efuse");
    int size = 0;
    // The size decides an allocation: only what the hub can hold.
    if (m_args.size() != 7 || !(flash || efuse) ||
        !kiv::cmdline::ParseDumpSize(m_args[4], flash ? kiv::cmdline::kMaxDumpFlashBytes
                                                       : kiv::cmdline::kMaxDumpEfuseBytes,
                                     &size)) {
      Say(kDumpArgError, kRed);
      return 0;
    }
    HubDev hub;
    if (!FindAndClaim(kiv::cmdline::LevelDepth(m_args[2]), -1, &hub)) return 0;
    if (flash) return m_flow.SilenceDumpFlash(hub, size, m_args[6]);
    return m_flow.SilenceDumpEfuse(hub, size, m_args[6]);
  }

  int Erase() {
    if (!HaveHubs()) return 0;
    if (m_args.size() != 3) {
      Say(kEraseArgError, kRed);
      return 0;
    }
    HubDev hub;
    if (!FindAndClaim(kiv::cmdline::LevelDepth(m_args[2]), -1, &hub)) return 0;
    return m_flow.SilenceEraseFlash(hub);
  }

  // The hub at the depth (and port), held to the end of the run; false
  // after the line that says why not.
  bool FindAndClaim(int depth, int port, HubDev* hub) {
    if (depth >= 0 && depth <= kiv::cmdline::kMaxSelectDepth && HiddenBusy(depth, port)) return false;
    if (!kiv::cmdline::FindHub(m_hubs, depth, port, hub)) {
      Say(kNotFound, kRed);
      return false;
    }
    return Claim(*hub);
  }

  static bool SameOption(const std::string& word, const char* option) {
    return kiv::cmdline::SameOption(word, option);
  }

  const std::vector<std::string>& m_args;
  const std::vector<HubDev>& m_hubs;
  kiv::cmdline::Actions& m_flow;
  CUserIni& m_ini;
  kiv::LocationLock& m_actor;  // the chosen hub's holds
  const std::vector<kiv::HubLocation>& m_heldWhileFound;
  std::vector<kiv::HubLocation> m_readHolds;  // the shared holds of "-checkport"
};

// The run's discovery, or nullopt when it is no tree to act on: a maker hub
// could not be read (its children are out of the list too) or left the bus,
// with no other actor to explain it (the next hub moves into its place). One
// that another actor explains stays out of the tree, and a choice that could
// have taken it is busy (HiddenHeldLocation).
std::optional<Discovery> CompleteHubs(CDevFind& devFind, const kiv::LocationLock& actor) {
  Discovery found = SettledHubs(devFind, actor);
  const auto explained = [&found](const std::vector<DWORD>& lineage) {
    if (!kiv::cmdline::UnreadHubExplained(lineage, found.hubs, found.held)) return false;
    kiv::Trace("command line: hub %#x could not be read while another actor holds its place\n", lineage.front());
    return true;
  };
  const std::vector<std::vector<DWORD>>& unread = devFind.DroppedLineages();
  if (!std::all_of(unread.begin(), unread.end(), explained) || !found.lost.empty()) return std::nullopt;
  return found;
}

// The program's actions: the slot's flow, and the application's usage text.
class FlowActions final : public kiv::cmdline::Actions {
 public:
  FlowActions(CKIV_ToolApp& app, CDevFlow& flow, CDevFind& devFind, const kiv::LocationLock& actor)
      : m_app(app), m_flow(flow), m_devFind(devFind), m_actor(actor) {}

  void ShowUsage() override { m_app.ShowUsage(); }
  BOOL SilenceUpdateFw(HubDev hub, const std::string& path) override { return m_flow.SilenceUpdateFw(hub, path); }
  BOOL SilenceUpdateEfuse(HubDev hub, const std::string& path) override {
    return m_flow.SilenceUpdateEfuse(hub, path);
  }
  BOOL SilenceCheckEfuse(HubDev hub, const std::string& path) override {
    return m_flow.SilenceCheckEfuse(hub, path);
  }
  BOOL SilenceCheckFlash(HubDev hub, const std::string& path) override {
    return m_flow.SilenceCheckFlash(hub, path);
  }
  BOOL SilenceShowVer(HubDev hub) override { return m_flow.SilenceShowVer(hub); }
  BOOL SilenceSmbusShowVer(HubDev hub) override { return m_flow.SilenceSmbusShowVer(hub); }
  BOOL SilenceEraseFlash(HubDev hub) override { return m_flow.SilenceEraseFlash(hub); }
  BOOL SilenceDumpFlash(HubDev hub, int size, const std::string& path) override {
    return m_flow.SilenceDumpFlash(hub, size, path);
  }
  BOOL SilenceDumpEfuse(HubDev hub, int size, const std::string& path) override {
    return m_flow.SilenceDumpEfuse(hub, size, path);
  }
  BOOL SilenceCheckAll(const std::string& path, HubDev hub) override { return m_flow.SilenceCheckAll(path, hub); }
  BOOL SilenceCheckAll3(const std::string& path, HubDev hub) override { return m_flow.SilenceCheckAll3(path, hub); }
  BOOL SilenceCheckU1(const std::string& path, HubDev hub) override { return m_flow.SilenceCheckU1(path, hub); }
  std::optional<std::vector<HubDev>> DiscoverHubs() override {
    std::optional<Discovery> found = CompleteHubs(m_devFind, m_actor);
    if (!found) return std::nullopt;
    return std::move(found->hubs);
  }

 private:
  CKIV_ToolApp& m_app;
  CDevFlow& m_flow;
  CDevFind& m_devFind;
  const kiv::LocationLock& m_actor;
};

}  // namespace

std::vector<std::string> CCmdLineParser::SplitArgs(const std::string& line, char separator) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start <= line.size()) {
    size_t end = line.find(separator, start);
    if (end == std::string::npos) end = line.size();
    if (end > start) words.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

namespace kiv::cmdline {

bool SameOption(const std::string& word, const char* option) {
  size_t i = 0;
  for (; option[i] != '\0'; ++i) {
    if (i >= word.size() || LowerAscii(word[i]) != LowerAscii(option[i])) return false;
  }
  return i == word.size();
}

int LevelDepth(const std::string& word) {
  if (word.empty()) return -1;
  return DecDigitValue(word[0]) - 1;
}

int PortNumber(const std::string& word) {
  if (word.empty()) return 0;
  if (word.size() == 2) return DecDigitValue(word[0]) * 10 + DecDigitValue(word[1]);
  return DecDigitValue(word[0]);
}

BOOL FindHub(const std::vector<HubDev>& roots, int depth, int port, HubDev* found) {
  if (depth < 0 || depth > kMaxSelectDepth) return FALSE;
  return FindHubIn(roots, depth, 0, port, found) ? TRUE : FALSE;
}

HubDev FirstRoot(const std::vector<HubDev>& roots, bool orUsb3) {
  for (const HubDev& hub : roots) {
    if (!hub.bU3) return hub;
  }
  if (orUsb3) {
    for (const HubDev& hub : roots) {
      if (hub.bU3) return hub;
    }
  }
  return HubDev();
}

BOOL ParseDumpSize(const std::string& word, int limit, int* size) {
  // A sign would wrap around into a size that looks valid.
  if (word.empty() || word[0] == '-' || word[0] == '+') return FALSE;
  const int value = CIniFile::ParseInt(word);
  if (value < 1 || value > limit) return FALSE;
  *size = value;
  return TRUE;
}

SlaveAddr ParseSlaveAddr(const std::string& word, BYTE* addr) {
  if (word.size() > 8) return SlaveAddr::kTooLong;
  if (word.empty() || word[0] != '0') return SlaveAddr::kNotHex;
  size_t i = 0;
  if (word.size() >= 2 && (word[1] == 'x' || word[1] == 'X')) i = 2;
  unsigned value = 0;
  for (; i < word.size() && IsHexDigit(word[i]); ++i) value = value * 16 + HexDigitValue(word[i]);
  *addr = static_cast<BYTE>(value & 0xFF);
  return SlaveAddr::kRead;
}

std::array<int, 4> PortStatus(const std::vector<HubDev>& roots) {
  std::array<int, 4> status = {0, 0, 0, 0};
  for (const HubDev& hub : roots) {
    for (int port = 1; port <= 4; ++port) {
      const int state = hub.portStatus[port];
      // A SuperSpeedPlus device is a USB 3 device, whichever half lists it.
      if (state == kPortDeviceSsp) {
        status[port - 1] = 2;
      } else if (state == kPortDevice) {
        status[port - 1] = hub.bU3 ? 2 : 1;
      }
    }
  }
  return status;
}

std::string PortReport(const std::array<int, 4>& status, WORD mask) {
  std::string text = "Check Result\n";
  for (int port = 1; port <= 4; ++port) {
    if ((mask & (1u << (port - 1))) == 0) continue;
    const int s = status[port - 1];
    text += kiv::StrFormat(s == 1 ? "Port%d USB2 Device\n" : s == 2 ? "Port%d USB3 Device\n" : "Port%d no Device\n",
                           port);
  }
  return text;
}

std::vector<LocationHold> HoldsFor(const std::vector<HubDev>& roots, const HubDev& hub) {
  std::vector<LocationHold> holds = {{.where = LocationOf(hub), .exclusive = true}};
  std::vector<const HubDev*> path;
  // A half that found no partner names itself as its mate.
  if (hub.mateDevInst != 0 && hub.mateDevInst != hub.devInst && PathTo(roots, hub.mateDevInst, &path) &&
      (path.back()->bU3 != 0) != (hub.bU3 != 0) && LocationOf(*path.back()) != LocationOf(hub)) {
    holds.push_back({.where = LocationOf(*path.back()), .exclusive = true});
  }
  path.clear();
  if (PathTo(roots, hub.devInst, &path)) {
    path.pop_back();
    for (const HubDev* above : path) holds.push_back({.where = LocationOf(*above), .exclusive = false});
  }
  return holds;
}

std::optional<kiv::HubLocation> HiddenHeldLocation(const std::vector<HubDev>& roots,
                                                   const std::vector<kiv::HubLocation>& held, int depth, int port) {
  for (const kiv::HubLocation& where : held) {
    if (HasLocation(roots, where)) continue;  // the selection sees that hub
    std::vector<const HubDev*> above;
    const int at = PathTo(roots, where.parent, &above) ? static_cast<int>(above.size()) : 0;
    // Above the depth, the hidden hub may carry the one the selection wants.
    if (at < depth || (at == depth && (port < 0 || where.port == port))) return where;
  }
  return std::nullopt;
}

int Dispatch(const std::vector<std::string>& args, const std::vector<HubDev>& hubs, Actions& actions,
             kiv::LocationLock& actor, const std::vector<kiv::HubLocation>& heldWhileFound) {
  return CommandLineRun(args, hubs, actions, actor, heldWhileFound).Dispatch();
}

}  // namespace kiv::cmdline

BOOL CKIV_ToolApp::MatchHubPort(BYTE port, const HubDev& hub) { return hub.portIndex == port ? TRUE : FALSE; }

void CKIV_ToolApp::ShowUsage() {
  std::string text;
  for (const char* line : kUsageLines) text += line;
  Say(text, kGreen);
}

int CKIV_ToolApp::RunCommandLine(const std::string& cmdLine) {
  LogMessage(kiv::StrFormat("Cmd Line :%s\n", cmdLine.c_str()));
  g_bSilence = TRUE;
  g_nExitCode = 0;
  BindConsoleOutput(STDOUT_FILENO);

  const std::vector<std::string> args = CCmdLineParser::SplitArgs(cmdLine, ' ');

  if (!m_context.CreateHubLib()) {
    Say("Load QkHubLib.dll Fail!\n", kRed);
    return 0;
  }

  // The command line must not change what the window mode uses next time:
  // its SMBus choice and address are put back before the write-back.
  CUserIni* ini = GetUserIni();
  const int startEnableSmbus = ini->m_iEnableSMBUS;
  const BYTE startSlaveAddr = ini->m_bySMBusSlaveAddr;

  int result = 0;
  {
    // Never started: only the holder of the hub under test.
    CZelThread& slot = m_context.SlotRecord(0);
    CDevFlow devFlowSlience;
    devFlowSlience._pZelThread = &slot;
    // This run's own hub list: g_pDevFind stays unset in this mode.
    CDevFind devFind;
    // The chosen hub's holds, until the action ends; before that, what
    // other actors hold.
    kiv::LocationLock actor;
    const std::optional<Discovery> found = CompleteHubs(devFind, actor);
    const bool incomplete = !found && !args.empty() && !kiv::cmdline::SameOption(args[0], "-h");
    if (incomplete) Say(kIncompleteDiscovery, kRed);
    ini->m_iEnableSMBUS = 0;

    if (!args.empty() && !incomplete) {
      FlowActions actions(*this, devFlowSlience, devFind, actor);
      const Discovery none;
      const Discovery& tree = found ? *found : none;
      result = kiv::cmdline::Dispatch(args, tree.hubs, actions, actor, tree.held);
    }

    devFlowSlience._pZelThread = nullptr;
  }
  m_context.ReleaseSlotRecords();

  ini->m_iEnableSMBUS = startEnableSmbus;
  ini->m_bySMBusSlaveAddr = startSlaveAddr;
  // A settings file that cannot be saved may lose a serial number this run
  // advanced: the run fails, with the save's reason in red.
  std::string problems;
  std::string note;
  if (!m_context.CloseSettings(true, &problems, &note)) {
    if (problems.empty()) problems = "cannot save config.ini\n";
    Say(problems, kRed);
    g_nExitCode = 1;
  }
  // A file the site keeps read-only: said once, plainly, and no failure.
  if (!note.empty()) Say(note, kPlain);
  // The hub list, then the hub library with every hub's USB 3 half back on.
  m_context.ReleaseAll();
  return result;
}
