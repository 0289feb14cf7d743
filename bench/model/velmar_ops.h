#pragma once
// The Velmar device under test behind the common hub memory: a test command
// register that completes after reads, identity registers, link rates and
// link-error counters, downstream port power, and what power-on resets.
//
// 0xDF44 (command and status): a write stores the command with bit 7 clear;
// the latencyReads-th read after it shows command | 0x80. Commands: 0x40
// test-mode start, 0x4F EQC start, 0x41-0x4C patterns 1-12, 0x4D golden,
// 0x50 hub start, 0x51 and 0x52 PD messages. Anything else never completes.
// With kOptStrictPatterns, 0x41-0x4D complete only after a test-mode start
// completed since power-on, and 0x51/0x52 only after a hub start did.
//
// The bench operation "chip.command" (address filter = the command) acts on
// a command write: never (it never completes), late (it completes at read
// value), fail (the write fails and the register drops to 0x00). A plain
// QvHub_WriteMem fail at 0xDF44 leaves the register as it was, done bit and
// all.
#include <cstdint>

#include "model/bench.h"
#include "model/state.h"

namespace kivbench::velmar {

inline constexpr int kRegCommand = 0xDF44;
inline constexpr int kRegModel = 0xDF45;
inline constexpr int kRegPortPower = 0xDFCC;  // ports 1-4 at 0xDFCC..0xDFCF: 1 on, 3 off
inline constexpr int kRegRevision = 0xDFFF;
inline constexpr int kRegUsRate = 0xE001;
inline constexpr int kRegClearErrors = 0xE0E9;  // a write of 0x02 zeroes the counters
inline constexpr std::uint8_t kClearErrors = 0x02;
inline constexpr int kCounters[] = {0xE0EC, 0xE0ED, 0xE16F, 0xE26F, 0xE36F, 0xE46F};
inline constexpr int kRegDataLogWord = 0xB628;  // 2 bytes, low first
inline constexpr int kRegDataLogByte = 0xB546;
inline constexpr std::uint8_t kDone = 0x80;
inline constexpr int kDsPorts = 4;
// Receiver calibration words (PHY space) at 0x02 + 64 * i.
inline constexpr int kRxCalWords = 10;
inline constexpr int kRxCalFirst = 0x02;
inline constexpr int kRxCalStep = 0x40;

// Type-C PHY lane registers: the USB 3 and USB 2 halves, then downstream
// ports 1-4. A lane is on while its register is not 00 00, unless a fault
// ("lane.attach" / "lane.detach" never, addr = the register) kept it as it
// was; power-on turns every lane on.
inline constexpr int kTpcUsbSs = 0x8A;
inline constexpr int kTpcUsb2 = 0x102;
inline constexpr int kTpcDsPhys[] = {0x9A, 0xAA, 0xBA, 0xCA};
inline constexpr int kTpcAuxMux = 0x100;
inline constexpr std::uint8_t kLaneUsbSs = 1u << 0;
inline constexpr std::uint8_t kLaneUsb2 = 1u << 1;
inline constexpr std::uint8_t kLaneAll = 0x3F;
// Lane bit of downstream port k (1-4).
inline constexpr std::uint8_t DsLane(int port) { return static_cast<std::uint8_t>(1u << (1 + port)); }
inline constexpr std::uint8_t kPortOn = 1;
// Bits of ChipState::attachMask.
inline constexpr std::uint8_t kAttachU2 = 1u << 0;
inline constexpr std::uint8_t kAttachU3 = 1u << 1;

// The model code a model reports at 0xDF45 (A 0, B 1, D 2, C 3).
std::uint8_t ModelCode(VelmarModel model);
// "VelmarA" ...
const char* ModelName(VelmarModel model);

bool IsVelmar(const Element& e);

// Fills the registers, efuse data-log bytes and PHY spaces of a new bench and
// applies the power-on state.
void Build(ChipState& chip, ChipBlob& blob);
// The chip comes up: test state, port power and lane PHYs return to their
// defaults and vendor commands are off; the efuse is kept.
void PowerOn(ChipState& chip, ChipBlob& blob);

// Before a memory read of [addr, addr + len): a pending command advances.
// With kOptStrictPatterns a PD message (0x51 / 0x52) of a chip that has a
// fixture completes only while that fixture holds the matching orientation
// (06 = E8 positive / F8 reverse, 05 = 00); until then it keeps reading
// not done.
void BeforeRead(Session& s, int element, ChipState& chip, ChipBlob& blob, int addr, int len);
// After a memory write of [addr, addr + len) has stored its bytes; returns an
// OpResult (a "chip.command" fail fails the call).
// Port power writes change what is on the bus.
int AfterWrite(Session& s, int element, ChipState& chip, ChipBlob& blob, int addr, int len);
// After a Type-C PHY write of [addr, addr + len) bytes has stored its words:
// the lanes follow (or a lane fault keeps one as it was).
void AfterTpcWrite(Session& s, int element, ChipState& chip, const ChipBlob& blob, int addr, int len);

// What the chip's state asks of the bus (not what it shows yet).
bool WantsU2(const Element& e);
bool WantsU3(const Element& e);
// Downstream port k (1-4) powered (0xDFCC + k - 1 == 1); ports past 4 have no switch.
bool PortPowered(const ChipBlob& blob, int port);
// The fixture whose dut is this chip; -1 none.
int FixtureOf(const Header& h, int element);

// Why the chip's fixture keeps whatever sits on the chip's downstream ports
// (the test hubs and, below them, their readers) off the bus, whatever the
// chip itself asks; kNone when it does not. The board switches the DUT's
// downstream lines with registers 06/05 (06 = 99 with 05 = 62 reverse, 64
// front, 60 none: the disconnect selection of the hub start and of
// "Disconnect USB") and hands them to its mux with 08 = E3 (07 then picks
// the mux reader's path). Other 06/05 values (the Type-C pattern relays, the
// PD orientations, the pre-power-on lines) leave the test hubs as the chip
// has them: the parallel flows check them while the patterns toggle 06/05.
// The mux reader is no test device: its own gate decides (topology).
enum class FixtureHold : std::uint8_t { kNone, kDisconnected, kMux };
FixtureHold DownstreamHold(const Header& h, int element);

}  // namespace kivbench::velmar
