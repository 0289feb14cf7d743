#pragma once
// Fixture sequences as data: every family's frame sequence is a constexpr
// array of W(...) rows, read like the tests' frame lists, and sent by one
// function.
#include <span>

#include "ft2/fixture_map.h"
#include "platform/types.h"

namespace kiv::ft2 {

// One write frame reg <- value, then waitMs on the platform clock.
struct TimedFrame {
  BYTE reg;
  BYTE value;
  DWORD waitMs;
};

constexpr TimedFrame W(BYTE reg, BYTE value, DWORD waitMs = Ft2Fixture::kAfterWriteMs) {
  return TimedFrame{reg, value, waitMs};
}

// Where the frames go: the fixture of the flow (CFt2Flow::Ft2_WriteReg), or a
// recorder in tests. Answers the bytes sent, 0 on failure.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual int WriteFrame(BYTE reg, BYTE value) = 0;
};

// What a frame that could not be written does to the rest of the script.
enum class OnFrameFail {
  kStop,      // no wait, no further frame; the script fails
  kContinue,  // its wait and the rest still run; the script fails
  kIgnore,    // as kContinue, and the script still counts as sent
};

// Sends the frames in order, each followed by its wait. True when every frame
// was written (always true with kIgnore).
bool SendFrames(FrameSink& sink, std::span<const TimedFrame> script, OnFrameFail onFail = OnFrameFail::kStop);

}  // namespace kiv::ft2
