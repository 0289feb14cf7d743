#pragma once
// The command-line mode: one action on one hub, chosen by the words of the
// command line, with its messages on stdout and in the log files and its
// result as the process exit code. The mode itself is CKIV_ToolApp's
// RunCommandLine (kiv_tool.h); this header holds the splitter and the pure
// steps of the dispatch, kept apart so they are tested without a bench.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "access/devfindusbhub.h"
#include "platform/location_lock.h"
#include "platform/types.h"

class CCmdLineParser {
 public:
  // The words of the line between separators. Only the separator splits:
  // runs of it give no empty words, tabs and quotes are ordinary characters.
  static std::vector<std::string> SplitArgs(const std::string& line, char separator);
};

namespace kiv::cmdline {

// Words compared whole, ignoring the letter case of A-Z only.
bool SameOption(const std::string& word, const char* option);

// Depth index of a level word: its first character as a decimal digit minus
// one ("1" the top-level hubs); -1 for "0", a non-digit or an empty word.
int LevelDepth(const std::string& word);
// A port word of exactly two characters gives tens and units; any other
// length the value of its first character ("123" is port 1). Non-digits
// count as 0.
int PortNumber(const std::string& word);

// The deepest level the selection looks at (depth index 4, level "5").
inline constexpr int kMaxSelectDepth = 4;
// The first hub of the tree at the depth, walking depth first (roots in
// list order, children in theirs); with port >= 0 only a hub plugged into
// that port of its parent. FALSE when none is.
BOOL FindHub(const std::vector<HubDev>& roots, int depth, int port, HubDev* found);
// The first root whose USB 2 half it is; with orUsb3 the first USB 3 root
// when there is none. The empty record when neither exists.
HubDev FirstRoot(const std::vector<HubDev>& roots, bool orUsb3);

// The sizes a dump may ask for: a dual-bank hub's whole flash, and the efuse
// as the flows read it.
inline constexpr int kMaxDumpFlashBytes = 0x40000;
inline constexpr int kMaxDumpEfuseBytes = 40;
// The dump size word, base from its prefix ("0x" hexadecimal, "0" octal,
// else decimal); FALSE unless it gives 1..limit.
BOOL ParseDumpSize(const std::string& word, int limit, int* size);

enum class SlaveAddr {
  kRead,     // starts with "0": read as hexadecimal, low 8 bits
  kNotHex,   // does not start with "0"
  kTooLong,  // more than 8 characters
};
SlaveAddr ParseSlaveAddr(const std::string& word, BYTE* addr);

// Per downstream port 1-4 of the roots: 0 no device, 1 a USB 2 device, 2 a
// USB 3 device (SuperSpeedPlus included). A later root overwrites an
// earlier one's entry; child hubs and ports with a hub read as no device.
std::array<int, 4> PortStatus(const std::vector<HubDev>& roots);
// "Check Result\n" and one line per port whose bit (bit 0 = port 1) is set
// in the mask.
std::string PortReport(const std::array<int, 4>& status, WORD mask);

// One actor per hub: the holds an action on a hub of the tree takes. Its
// own location and its other half's are exclusive; the locations of the
// hubs above it are shared, so nobody resets a parent under the action while
// actions on two children of one parent may run at once.
struct LocationHold {
  kiv::HubLocation where;
  bool exclusive = true;
  bool operator==(const LocationHold&) const = default;
};
std::vector<LocationHold> HoldsFor(const std::vector<HubDev>& roots, const HubDev& hub);

// A location another actor holds but whose hub the pass did not find (off
// the bus while that actor resets it) counts as present: a selection at the
// depth (0 the top level) and port (-1 any) that could have taken it, or a
// hub below it, must fail busy rather than take the next hub. Returns the
// first such location. A held location whose parent is not in the tree
// counts as a top-level one.
std::optional<kiv::HubLocation> HiddenHeldLocation(const std::vector<HubDev>& roots,
                                                   const std::vector<kiv::HubLocation>& held, int depth, int port);

// What the words lead to once a form and its hub are chosen: the actions on
// the hub (the program's are its CDevFlow's) and the usage text. Dispatch
// touches no device but through these.
class Actions {
 public:
  Actions() = default;
  virtual ~Actions() = default;
  Actions(const Actions&) = delete;
  Actions& operator=(const Actions&) = delete;

  virtual void ShowUsage() = 0;
  virtual BOOL SilenceUpdateFw(HubDev hub, const std::string& path) = 0;
  virtual BOOL SilenceUpdateEfuse(HubDev hub, const std::string& path) = 0;
  virtual BOOL SilenceCheckEfuse(HubDev hub, const std::string& path) = 0;
  virtual BOOL SilenceCheckFlash(HubDev hub, const std::string& path) = 0;
  virtual BOOL SilenceShowVer(HubDev hub) = 0;
  virtual BOOL SilenceSmbusShowVer(HubDev hub) = 0;
  virtual BOOL SilenceEraseFlash(HubDev hub) = 0;
  virtual BOOL SilenceDumpFlash(HubDev hub, int size, const std::string& path) = 0;
  virtual BOOL SilenceDumpEfuse(HubDev hub, int size, const std::string& path) = 0;
  virtual BOOL SilenceCheckAll(const std::string& path, HubDev hub) = 0;
  virtual BOOL SilenceCheckAll3(const std::string& path, HubDev hub) = 0;
  virtual BOOL SilenceCheckU1(const std::string& path, HubDev hub) = 0;
  // A new discovery pass of the tree, for a form that must read the hubs
  // again once it holds them; nullopt when the pass could not read every
  // maker hub.
  virtual std::optional<std::vector<HubDev>> DiscoverHubs() = 0;
};

// The words of a line (not empty) over the hub list of the discovery: the
// form, its checks and messages, the hub it selects, held through actor (for
// as long as actor lives), and the action. A location held by another actor
// now or while the discovery ran (heldWhileFound) counts for
// HiddenHeldLocation. Returns the action's result.
int Dispatch(const std::vector<std::string>& args, const std::vector<HubDev>& hubs, Actions& actions,
             kiv::LocationLock& actor, const std::vector<kiv::HubLocation>& heldWhileFound);

}  // namespace kiv::cmdline
