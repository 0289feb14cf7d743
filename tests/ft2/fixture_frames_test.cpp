// The frame texts every fixture test compares: decoded from the bytes the
// program's port builds and from the board's own log lines, so a test never
// reads a stray byte as a frame, nor a garbled frame as a good one.
#include "support/fixture_frames.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "access/comport.h"
#include "model/fixture_ops.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Texts = std::vector<std::string>;

// The left side is taken by value and extended, so neither operand changes and write and query can
// be reused across the cases.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Turns the port's fixed-size arrays into vectors, so frames of different lengths can be joined
// and compared.
template <std::size_t N>
Bytes ToBytes(const std::array<BYTE, N>& frame) {
  return Bytes(frame.begin(), frame.end());
}

TEST(FixtureFrames, AByteStreamIsReadFrameByFrameAndEveryOtherByteStandsAlone) {
  const Bytes write = ToBytes(FixtureWriteFrame(0x08, 0xFC));
  const Bytes query = ToBytes(FixtureQueryFrame(0x01));
  const struct {
    const char* what;
    Bytes bytes;
    Texts frames;
  } cases[] = {
      {"the port's write and query", write + query, {"W 08 FC", "Q 01"}},
      {"nothing", {}, {}},
      {"a stray byte between two frames", query + Bytes{0x55} + write, {"Q 01", "?", "W 08 FC"}},
      {"a write cut short", query + Bytes{0x00, 0x00, 0x00, 0xA0, 0x08, 0x00}, {"Q 01", "?", "?", "?", "?", "?", "?"}},
      {"a frame whose sixth byte is not 00", Bytes{0x00, 0x00, 0x00, 0xA1, 0x01, 0x01} + query,
       {"?", "?", "?", "?", "?", "?", "Q 01"}},
      {"an unknown frame kind", Bytes{0x00, 0x00, 0x00, 0xA2, 0x01, 0x00}, {"?", "?", "?", "?", "?", "?"}},
      {"a frame without its leading zeros", Bytes{0x01, 0x00, 0x00, 0xA1, 0x01, 0x00, 0x00} + write,
       {"?", "?", "?", "?", "?", "?", "?", "W 08 FC"}},
  };
  // After a mismatch the reader moves on by a single byte, giving one "?" for each. That lets it
  // pick up a good frame straight after garbage: in the last case the two zeros before the write
  // are not mistaken for its start.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kiv::test::StreamFrames(c.bytes), c.frames);
  }
}

TEST(FixtureFrames, TheBoardsLogYieldsTheFramesItReceivedAlone) {
  // Entries come from the bench's own formatter, one per line, so the parser is tested on the
  // format the board writes.
  const auto line = [](bool answer, const Bytes& bytes, const std::string& meaning) {
    return kivbench::FormatLogEntry({.timeMs = 120, .answer = answer, .bytes = bytes, .meaning = meaning}) + "\n";
  };
  // The answer and both garbage entries have to be left out. The six-byte one begins just like a
  // query for register 01 and differs in its last byte, 07 in place of 00.
  const std::string log = line(false, ToBytes(FixtureWriteFrame(0x00, 0xAA)), "write 00 := AA (link check armed)") +
                          line(false, ToBytes(FixtureQueryFrame(0x00)), "query 00 (link check)") +
                          line(true, {0x55}, "answer 55") +
                          line(false, {0x00, 0x00, 0x00, 0xA1, 0x01, 0x07}, "garbage, 6 bytes skipped") +
                          line(false, {0x00, 0x00, 0x00}, "garbage, 3 bytes skipped") +
                          line(false, ToBytes(FixtureWriteFrame(0x01, 0x06)), "write 01 := 06 (verdict pass)");
  EXPECT_EQ(kiv::test::ReceivedFrames(log), (Texts{"W 00 AA", "Q 00", "W 01 06"})) << log;
}

}  // namespace
