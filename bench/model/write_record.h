#pragma once
// What reached each chip: the bench's record of the writes the stand-in
// libraries carried to a maker chip or a PD controller, address and value, in
// their order. A hub chip's record holds its own memory, TPC PHY and efuse
// writes, and the SMBus and I2C writes it sent that no device answered; a PD
// controller's holds every write that reached it, over its host's SMBus or
// I2C mailbox or through its billboard. Flash writes are not recorded (their
// result is the flash itself); a write that failed (an injected fail, a bad
// range) reached nothing and is not recorded; a value fault's bytes are what
// reached the device, so they are.
//
// The record lives in the bench file (WriteRecord in state.h), so every
// process sees it; it survives the verdict's chip swap (it belongs to the
// fixture's position, not to one chip) and starts empty with the bench. It
// keeps the latest kWriteEntries writes; a reader marks its count and later
// asks for what came since.
//
// One line per write:
//   mem 0xdf45 = 81                         the chip's own memory
//   tpc-phy 0x0010 = 0x1234                 its TPC PHY, 16-bit words
//   smbus 0xd4 phy 0x0162 = 0x4100          over the SMBus at slave 0xD4
//   smbus 0xd4 efuse 0x00 = 81 30 00 ...    bytes; past kWriteDataBytes the first ones and "(40 bytes)"
//   smbus 0xb6 vendor = 1 (no answer)       the vendor commands at an empty address
//   i2c 0xd4 reg 0x01 = 04 00 02            the I2C mailbox's write
//   billboard mem 0xdf32 = 01               through the billboard
#include <cstdint>
#include <string>
#include <vector>

#include "model/bench.h"
#include "model/state.h"
#include "platform/types.h"

namespace kivbench::writes {

enum class Space : std::uint8_t { kMem = 1, kPhy = 2, kTpcPhy = 3, kEfuse = 4, kVendor = 5, kI2c = 6 };
enum class Path : std::uint8_t { kOwn = 1, kSmbus = 2, kI2c = 3, kBillboard = 4 };

struct Write {
  Space space;
  Path path;
  int addr = -1;               // -1 for a vendor-mode write
  const BYTE* data = nullptr;  // as it reached the device; a vendor write's mode as one byte
  int len = 0;
  BYTE slave = 0;
  bool answered = true;
};

// The record of a chip or PD controller element; nullptr for another kind.
WriteRecord* RecordOf(Session& s, int element);
// Notes a write in the record of element (nothing for another kind).
void Note(Session& s, int element, const Write& write);

// Writes the element's record has ever had: a mark for Since.
std::uint64_t Count(Session& s, int element);
// The lines of the writes since mark, oldest first; a first line
// "(N writes lost)" when the ring no longer holds the oldest of them.
std::vector<std::string> Since(Session& s, int element, std::uint64_t mark);

// The line of one entry.
std::string Text(const WriteEntry& entry);

}  // namespace kivbench::writes
