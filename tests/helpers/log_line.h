#pragma once
// The lines that the log tests and their helper process append, long enough
// that a torn or interleaved write cannot pass for a whole line.
#include <string>

#include "platform/str_format.h"

namespace kiv::test {

inline constexpr int kLogLineFill = 96;

inline std::string LogLine(const std::string& tag, int number) {
  return kiv::StrFormat("%s %04d %s\n", tag.c_str(), number, std::string(kLogLineFill, '.').c_str());
}

}  // namespace kiv::test
