#pragma once
// A PD controller as the device under test of the PD families: its power and
// the chip swap at each verdict, the fixture board's engines that measure it,
// the acknowledgement of its test patterns and PD messages, and the port
// status its host hub reports.
//
// Power-on (the fixture's 01 <- 01, or a preset's powered PD): memory 0 (so
// the pattern register and the CC mode), PHY 0 but 0x0105-0x0108 = 0x01EF,
// 0x011A = the LDO level (1) << 4 and 0x0174 = bmc_rx; acknowledgement 0, no
// PD message under way, vendor commands off. Efuse and flash are kept. A PD
// that is off answers nothing on the SMBus, and a billboard that follows it is
// away.
//
// The verdict (01 <- 06 or 02) is the operator changing the chip: the PD goes
// off, its volatile state is reset, and with the fixture's swap = "new" its
// efuse is the preset's again (a fresh chip); by default it keeps its efuse
// (a retest). Either way the efuse of the chip taken off is kept apart
// (PdBlob::efuseOff, counted in PdState::chipsOff), so what a verdict passed
// can still be read after the swap.
//
// Fixture engines, for a fixture whose DUT is a PD:
//   20  a write of 1 or 3 latches VCC1 or VCC2 = 500 uV x (22:21), 5 or 7 in
//       1000 uV steps; a query answers 00 (done)
//   10  a write of 03 measures the current: code = ceil(I x 2^20 / 2.5 A) with
//       I = current_ua while powered, else 0; the next current_busy_queries
//       queries answer 01 (busy), later ones 02 (done); 11 / 12 answer the
//       code's low and high byte; before any measurement a query answers 00
//   08  tarvo: FF arms the start bit on the host's 0xDF44 (pd_mux.h, with the
//       rest of the mux side)
// Acknowledgement engines, by family:
//   tarvo    fixture 07: 00 resets the acknowledgement; 01-0F while powered
//            toggles it (a pattern run); a query answers (07 & 0F) | ack << 4.
//            10 starts a PD message: the first msg_low_reads queries read bit
//            4 low, later ones high while powered
//   quorin,  the pattern register (pattern_reg, by the billboard or the SMBus
//   selvik   alike): a write whose low nibble n is 1-15 while powered toggles
//            the acknowledgement; bit 7 always reads it. A PD message
//            completes (bit 7 set) when the fixture comes to hold the PD path
//            06 = FF, 09 = 08, 0A = D7 while the PD is powered
//   selvike  the pattern register takes commands: 40 starts (stored as is),
//            41-4F (pattern n) and 50 / 51 (PD message on port 0 / 1) read
//            back with bit 7 set
// Fault operations on the PD: "pd.ack" (addr = the pattern number) leaves a
// pattern unacknowledged; "pd.message" (addr = the port, 0 for Tarvo and
// Quorin/Selvik) leaves a PD message incomplete.
#include <cstdint>
#include <string>

#include "model/bench.h"
#include "model/state.h"

namespace kivbench::pddut {

inline constexpr std::uint16_t kPatternRegDefault = 0xDF32;
inline constexpr std::uint16_t kPatternRegSelvik = 0xDF33;
inline constexpr std::uint8_t kAckBit = 0x80;       // the pattern register's acknowledgement
inline constexpr std::uint8_t kTarvoAckBit = 0x10;  // fixture 07's
inline constexpr std::uint8_t kMsgLowReadsDefault = 2;

inline constexpr std::uint8_t kRegCurrent = 0x10;
inline constexpr std::uint8_t kRegCurrentLow = 0x11;
inline constexpr std::uint8_t kRegCurrentHigh = 0x12;
inline constexpr std::uint8_t kRegVcc = 0x20;
inline constexpr std::uint8_t kRegVccLow = 0x21;
inline constexpr std::uint8_t kRegVccHigh = 0x22;
inline constexpr std::uint8_t kRegTarvoHandshake = 0x07;
inline constexpr std::uint8_t kCurrentStart = 0x03;
inline constexpr std::uint8_t kCurrentBusy = 0x01;
inline constexpr std::uint8_t kCurrentDone = 0x02;
inline constexpr std::uint8_t kVccDone = 0x00;

// Power-on values of the PHY.
inline constexpr int kPhyCcTrimFirst = 0x0105;  // 0x0105-0x0108: both five-bit trim fields 15
inline constexpr std::uint16_t kCcTrimPowerOn = 0x01EF;
inline constexpr int kPhyLdo = 0x011A;
inline constexpr int kPhyBmcRx = 0x0174;
inline constexpr std::uint8_t kLdoLevelDefault = 1;
inline constexpr int kMemCcMode = 0xC1A0;  // the CC-detect comparators' mode

// The family's name in presets and `kiv-bench show`; nullptr for none.
const char* FamilyName(PdFamily family);

// The current code of the engine of register 10 for a current in uA.
std::uint16_t CurrentCode(std::uint32_t microamps);

// The PD's power-on state (see above): of its memory and PHY alone, and of
// the PD on a bench, where a fixture already holding the PD message path
// completes the message.
void PowerOnState(PdState& p, PdBlob& blob);
void PowerOn(Session& s, int pd);
// The verdict's chip swap.
void Swap(Session& s, int pd, bool fresh);

// The fixture's DUT as a PD controller; -1 when it is none.
int DutOf(Session& s, const FixtureState& f);

// A frame written to the board (after the register is stored); the text of
// what it did goes to *meaning.
void OnFixtureWrite(Session& s, FixtureState& f, int pd, std::uint8_t reg, std::uint8_t value, std::string* meaning);
// A query: true when an engine answers it (*value, and *note for the log).
bool OnFixtureQuery(Session& s, FixtureState& f, int pd, std::uint8_t reg, std::uint8_t* value, std::string* note);

// A write of the PD's memory (billboard or SMBus), after the bytes are stored.
void AfterMemWrite(Session& s, int pd, int addr, int len);

// The PD under test whose host chip is chip (its SMBus), -1 none.
int DutOnHost(Session& s, int chip);
// Reads of the host chip's port status: 0x8n06 = 03 while a device is on port
// n of either half, 0x8n07 = 04 while it runs at high speed or faster.
void HostBeforeRead(Session& s, int chip, ChipBlob& blob, int addr, int len);

// ", quorin, power on, pattern 0xDF32 = 0x83, CC mode 0x00" for `kiv-bench show`; a PD of
// no family shows only ", power off" while it is off.
std::string StateText(const Element& pd, const PdBlob& blob);

}  // namespace kivbench::pddut
