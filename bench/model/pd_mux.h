#pragma once
// The mux side of a PD controller under test, as its host hub (the chip of
// its SMBus, not a Velmar) shows it:
//
//   0xDF45  the 10G mux check: a write of 81, 82 or 83 starts one; reads show
//           00 until the chip's mux_done_reads-th read since the start, then
//           exactly 20 (done, no fail bit). Fault "mux.10g" (the host chip,
//           addr = the command): never leaves it at 00, value v sets the fail
//           bits v & 1F in the done byte. Other writes are plain memory.
//   0xDF72  the control port: on while it holds 00. With the PD powered and
//           the control port on, a reader whose route (pd_mux) names the PD
//           is wanted while the route's PHY register holds one of its values
//           (any value but 0 when it lists none); re-evaluated on writes of
//           0xDF72 and of the PD's PHY, and on the PD's power changes. A
//           billboard that follows the PD gives up its port while a reader of
//           that PD on the same port is wanted. Faults on the reader:
//           "reader.attach" never (this connection never comes), value n (it
//           comes at speed n: 0 low, 1 full, 2 high); "reader.detach" never
//           (it stays when its route goes, until the route wants it again).
//   0xDF44  Tarvo only: the start bit. The fixture's 08 <- FF while the PD is
//           powered arms a pulse counted in reads: bit 0 reads 0 for the
//           first start_pulse[0] reads, 1 for the next start_pulse[1], then
//           0. Fault "start.pulse" (the PD, at the arming): never (it never
//           rises), value (it rises and stays high). Under the virtual clock
//           every read of 0xDF44 moves the clock on 1 ms, so a flow that reads
//           it in a tight loop reaches its time-out. Writes (the high byte of
//           a control-port power code) are stored but never read back.
#include <cstdint>
#include <string>

#include "model/bench.h"
#include "model/state.h"

namespace kivbench::pdmux {

inline constexpr int kRegStartBit = 0xDF44;
inline constexpr int kRegMux10g = 0xDF45;
inline constexpr int kRegControlPort = 0xDF72;
inline constexpr std::uint8_t kControlPortOn = 0x00;
inline constexpr std::uint8_t kMux10gDone = 0x20;
inline constexpr std::uint8_t kMuxDoneReadsDefault = 1;
inline constexpr std::uint8_t kStartLowReadsDefault = 2;
inline constexpr std::uint8_t kStartHighReadsDefault = 3;
inline constexpr std::uint8_t kStartArmValue = 0xFF;  // fixture register 08
inline constexpr std::uint8_t kRegStartArm = 0x08;

// PdState::startArmed.
enum class StartPulse : std::uint8_t { kOff = 0, kArmed = 1, kNeverRises = 2, kStuckHigh = 3 };

// Whether the address range touches the host registers of this engine.
bool HostWriteMatters(int addr, int len);
bool HostReadMatters(int addr, int len);

// Hub memory of a PD DUT's host chip (called after DutOnHost said so).
void HostAfterWrite(Session& s, int chip, ChipBlob& blob, int addr, int len);
void HostBeforeRead(Session& s, int chip, ChipBlob& blob, int addr, int len);

// After a write of the PD's PHY and after its power changed: the readers
// behind its mux follow.
void UpdateRoutes(Session& s, int pd);

// The fixture's 08 <- FF on a Tarvo DUT; the text of what it did goes to
// *meaning.
void ArmStartPulse(Session& s, int pd, std::string* meaning);

// For the device tree: the speed a reader shows (its own unless a fault
// says otherwise), and whether a billboard gives up its port to a reader.
UsbSpeed ReaderSpeed(const Element& disk);
// The reader (element index) that takes the billboard's port, -1 none.
int ReaderTakingPort(const Header& h, int billboard);

// "PD mux route of dut off" for an absent reader; empty while wanted.
std::string ReaderAbsenceText(const Header& h, const Element& disk);

}  // namespace kivbench::pdmux
