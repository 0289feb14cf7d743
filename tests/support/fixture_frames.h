#pragma once
// The fixture board's frames as the tests name them: a register write
// (00 00 00 A0 rr 00 vv) is "W rr vv", a query (00 00 00 A1 rr 00) is
// "Q rr", in upper-case hex. One decoder for the bytes the program writes to
// its line and for the board's log.
#include <cstddef>
#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/str_format.h"

namespace kiv::test {

inline std::string WriteFrameText(unsigned reg, unsigned value) { return kiv::StrFormat("W %02X %02X", reg, value); }
inline std::string QueryFrameText(unsigned reg) { return kiv::StrFormat("Q %02X", reg); }

// The frame at bytes[0..n): its text and length in *used; "" when no whole
// frame starts there.
inline std::string FrameAt(const std::uint8_t* bytes, std::size_t n, std::size_t* used) {
  *used = 0;
  if (n < 6 || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 0 || bytes[5] != 0) return "";
  if (bytes[3] == 0xA1) {
    *used = 6;
    return QueryFrameText(bytes[4]);
  }
  if (bytes[3] == 0xA0 && n >= 7) {
    *used = 7;
    return WriteFrameText(bytes[4], bytes[6]);
  }
  return "";
}

// The frames of a byte stream, in order; each byte that belongs to no frame
// is a "?" of its own.
inline std::vector<std::string> StreamFrames(const std::uint8_t* bytes, std::size_t n) {
  std::vector<std::string> frames;
  for (std::size_t i = 0; i < n;) {
    std::size_t used = 0;
    std::string frame = FrameAt(bytes + i, n - i, &used);
    if (used == 0) {
      frames.push_back("?");
      ++i;
    } else {
      frames.push_back(std::move(frame));
      i += used;
    }
  }
  return frames;
}
inline std::vector<std::string> StreamFrames(const std::vector<std::uint8_t>& bytes) {
  return StreamFrames(bytes.data(), bytes.size());
}

// The frames the board received, from its log (kiv-fixture's, or the bench's
// FormatLogEntry lines: "     120 ms  rx  00 00 00 A1 01 00   query 01 ...").
// What it answered, and bytes it skipped as garbage, are no frames.
inline std::vector<std::string> ReceivedFrames(const std::string& log) {
  std::vector<std::string> frames;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t rx = line.find("  rx  ");
    if (rx == std::string::npos) continue;
    std::vector<std::uint8_t> bytes;
    // Two hex digits and a space each, up to the column of the meaning.
    for (std::size_t at = rx + 6; at + 1 < line.size() && std::isxdigit(static_cast<unsigned char>(line[at])) &&
                                  std::isxdigit(static_cast<unsigned char>(line[at + 1]));
         at += 3) {
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(at, 2), nullptr, 16)));
      if (at + 2 < line.size() && line[at + 2] != ' ') break;
    }
    std::size_t used = 0;
    std::string frame = FrameAt(bytes.data(), bytes.size(), &used);
    if (used != 0 && used == bytes.size()) frames.push_back(std::move(frame));
  }
  return frames;
}

}  // namespace kiv::test
