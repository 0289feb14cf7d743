#include "ft2/engine/frame_script.h"

#include "platform/clock.h"
#include "programming/zelthread.h"

namespace kiv::ft2 {

bool SendFrames(FrameSink& sink, std::span<const TimedFrame> script, OnFrameFail onFail) {
  bool all = true;
  for (const TimedFrame& frame : script) {
    if (sink.WriteFrame(frame.reg, frame.value) == 0) {
      all = false;
      if (onFail == OnFrameFail::kStop) return false;
    }
    // A long settle is cut by a stop; the frames still go out, in order.
    if (frame.waitMs != 0) WaitUnlessStopped(frame.waitMs);
  }
  return all || onFail == OnFrameFail::kIgnore;
}

}  // namespace kiv::ft2
