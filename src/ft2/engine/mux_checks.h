#pragma once
// The mux checks of the PD families. A 10G 3:2 mux pattern selects a route
// in a PHY register of the PD controller and has the hub run it (a command to
// hub memory, bit 5 of the same byte when done, the low bits its failures).
// A port-mux check (Aux, HighSpeed) is a script over the hub's control port:
// power it off and on with a code (high byte to 0xDF44, low byte to 0xDF72),
// set the PD's mux PHY register, and wait for a HighSpeed device to come or
// to go on the port's status bytes. The family's texts and rows are data.
#include <functional>
#include <span>
#include <string>

#include "ft2/engine/links.h"
#include "ft2/engine/measure.h"
#include "platform/types.h"

namespace kiv::ft2 {

// The hub under test and its handle.
struct HubAt {
  HubLink& hub;
  DWORD handle;
};

// The level of the checks' failure lines (the flows' failure detail).
inline constexpr int kMuxFailLineLevel = 2;

// ---- the 10G 3:2 mux ----

struct TenGPattern {
  const char* name = "Check 10G Mux";  // "<name>: ...", "<name> Fail: ..."
  WORD phyReg = 0x0162;
  WORD phyValue = 0;
  WORD hubAddr = 0xDF45;
  BYTE command = 0;
  BYTE failMask = 0;
  unsigned timeoutMs = 0;
  DWORD settleMs = 100;  // between the PHY write and the command
  DWORD pollMs = 100;
};

// One pattern: 1 when the hub reported done with no bit of the fail mask
// (that failure has no line of its own).
int RunTenGPattern(PdLink& pd, HubAt hub, const LineSink& line, const TenGPattern& pattern);
// The hub's half of a pattern, for a family that sets the route itself: the
// command to hubAddr, then its result read every pollMs until the done bit
// (the first read after one pollMs); 1 when no bit of the fail mask is set.
int RunTenGCommand(HubAt hub, const LineSink& line, const TenGPattern& pattern);

// A 10G check's rows in order through the flow's own pattern operation (so
// that a model's override applies), stopping at the first that fails; then,
// whatever they gave, the route back to none. 0 with resetFailText when that
// write fails, else the rows' result.
template <class Row, class Pattern, class Reset>
int RunTenGRows(std::span<const Row> rows, Pattern pattern, Reset reset, const LineSink& line,
                const char* resetFailText) {
  int result = 1;
  for (const Row& row : rows) {
    result = pattern(row);
    if (result == 0) break;
  }
  if (!reset()) {
    line(kMuxFailLineLevel, resetFailText);
    return 0;
  }
  return result;
}

// ---- the control port and its device ----

struct ControlPort {
  const char* name = "Check Aux HS Mux";  // "<name>: ...", "<name> Fail: ..."
  WORD highAddr = 0xDF44;
  WORD lowAddr = 0xDF72;
  DWORD afterOffMs = 100;
  DWORD pollMs = 500;
  // The connect poll's time-out line; nullptr: "<name> Fail: Polling
  // connected result Timeout".
  const char* connectedTimeoutText = nullptr;
};

// A connect poll with this speed address judges the status bits alone.
inline constexpr WORD kNoSpeedCheck = 0;

// The writes that prepare the port's power: the first that fails ends it.
struct MemWrite {
  WORD addr;
  BYTE value;
};
int PrepareControlPort(HubAt hub, const LineSink& line, const ControlPort& port, std::span<const MemWrite> writes);
int PowerOnPort(HubAt hub, const LineSink& line, const ControlPort& port, WORD code);
int PowerOffPort(HubAt hub, const LineSink& line, const ControlPort& port, WORD code);
// After delayMs, the port's status until bits 0 and 1 are set (then its
// speed byte must show bit 2, a HighSpeed device, unless the speed address
// is kNoSpeedCheck) or both clear.
int PollPortConnected(HubAt hub, const LineSink& line, const ControlPort& port, WORD statusAddr, WORD speedAddr,
                      unsigned timeoutMs, unsigned delayMs);
int PollPortDisconnected(HubAt hub, const LineSink& line, const ControlPort& port, WORD statusAddr,
                         unsigned timeoutMs, unsigned delayMs);

// ---- a port-mux check as a script ----

enum class MuxOp {
  kPrepare,       // the port's power prepared; text: the failure
  kPowerOff,      // value: the code; result not looked at
  kPowerOn,       // value: the code; result not looked at
  kPhy,           // the mux PHY register <- value; a failure ends the check
  kPhyUnchecked,  // the same, and the check goes on whatever it gave
  kPhyResult,     // the same, and the check ends with this write's result:
                  // "<name>: <text> Pass" or "<name> Fail: <text> Fail"
  kChild,         // value: the port; the device of the host's speed on it; text: the failure
  kConnected,     // text: the failure
  kDisconnected,  // text: the failure
  kHubWrite,      // hub memory addr <- value (one byte); a failure ends the check
  kWait,          // value: ms on the platform clock
  kLine,          // text at the detail level
  kPass,          // the check passes here
};

struct MuxStep {
  MuxOp op;
  WORD value = 0;
  const char* text = nullptr;  // "<name> Fail: <text>", "<name>: <text>"
  WORD phyReg = 0;             // the PHY ops' register; 0: the script's
  WORD addr = 0;               // kHubWrite's hub memory address
};

struct PortMuxScript {
  const char* name;  // "Check Aux Mux"
  WORD phyReg;       // the PD's mux selection
  WORD statusAddr;   // hub memory: bits 0 and 1, a device connected
  WORD speedAddr;    // hub memory: bit 2, a HighSpeed device
  std::span<const MuxStep> steps;
};

// What a script does to the flow: the flow's own operations, so that a
// model's override applies.
class PortMuxHost {
 public:
  virtual ~PortMuxHost() = default;
  virtual int Prepare() = 0;
  virtual int PowerOff(WORD code) = 0;
  virtual int PowerOn(WORD code) = 0;
  virtual int Connected(WORD statusAddr, WORD speedAddr, unsigned timeoutMs) = 0;
  virtual int Disconnected(WORD statusAddr, unsigned timeoutMs) = 0;
  virtual bool WritePhy(WORD reg, WORD value) = 0;
  // One byte of the hub's memory; a host that cannot write fails the step.
  virtual bool WriteHub(WORD /*addr*/, BYTE /*value*/) { return false; }
  virtual void Line(int level, const std::string& text) = 0;
  // The device the script waits for on a downstream port of the hub; a host
  // that cannot look fails the step.
  virtual int Child(WORD /*port*/) { return 0; }
};

// 1 at the script's pass step; 0 at the first step that fails. A script
// without a pass step fails at its end.
int RunPortMux(const PortMuxScript& script, PortMuxHost& host, unsigned timeoutMs);

}  // namespace kiv::ft2
