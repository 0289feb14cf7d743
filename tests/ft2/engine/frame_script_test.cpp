/*
 * Checks how a list of register frames is sent: each is written, then its own wait passes before
 * the next. The sink logs written frames with their virtual tick, and the fail mode decides both
 * whether sending goes on and what the result is.
 */
#include "ft2/engine/frame_script.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/str_format.h"
#include "support/virtual_clock.h"

namespace {

using kiv::ft2::OnFrameFail;
using kiv::ft2::TimedFrame;
using kiv::ft2::W;

// Records each frame with the tick it was written at; the frames at the
// positions in `failing` are not written.
class RecordingSink : public kiv::ft2::FrameSink {
 public:
  explicit RecordingSink(std::set<size_t> failing = {}) : m_failing(std::move(failing)) {}
  int WriteFrame(BYTE reg, BYTE value) override {
    // Failed calls count too, so the positions in m_failing are those in the script, not those in
    // frames.
    const size_t index = m_calls++;
    if (m_failing.count(index) != 0) return 0;
    frames.push_back(kiv::StrFormat("%02X<-%02X@%u", reg, value, static_cast<unsigned>(kiv::TickCount())));
    return 9;
  }
  std::vector<std::string> frames;

 private:
  std::set<size_t> m_failing;
  size_t m_calls = 0;
};

// A frame without a third argument waits 50 ms, so the writes fall at 0, 50, 150 and 150, and the
// last wait ends at 170.
constexpr TimedFrame kScript[] = {W(0x06, 0x78), W(0x05, 0x80, 100), W(0x08, 0xBF, 0), W(0x07, 0x00, 20)};

struct ScriptCase {
  const char* name;
  std::set<size_t> failing;
  OnFrameFail onFail;
  bool sent;
  std::vector<std::string> frames;
  DWORD endTick;
};

TEST(FrameScript, SendsEachFrameThenItsWaitAndStopsOrGoesOnAsTold) {
  // A failed frame that does not stop the script still takes its wait: 05 fails at 50, yet 08 goes
  // out at 150. Under kStop it takes none. Only kIgnore lets a script with a failure return true.
  const ScriptCase cases[] = {
      {"all written", {}, OnFrameFail::kStop, true, {"06<-78@0", "05<-80@50", "08<-BF@150", "07<-00@150"}, 170},
      {"stop at the second", {1}, OnFrameFail::kStop, false, {"06<-78@0"}, 50},
      {"stop at the first", {0}, OnFrameFail::kStop, false, {}, 0},
      {"continue past the second", {1}, OnFrameFail::kContinue, false, {"06<-78@0", "08<-BF@150", "07<-00@150"}, 170},
      {"ignore the last", {3}, OnFrameFail::kIgnore, true, {"06<-78@0", "05<-80@50", "08<-BF@150"}, 170},
  };
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.name);
    kiv::test::ScopedVirtualClock clock;
    RecordingSink sink(c.failing);
    EXPECT_EQ(kiv::ft2::SendFrames(sink, kScript, c.onFail), c.sent);
    EXPECT_EQ(sink.frames, c.frames);
    EXPECT_EQ(kiv::TickCount(), c.endTick);
  }
}

TEST(FrameScript, TheDefaultWaitIsTheFixturesAfterWriteTime) {
  static_assert(W(0x01, 0x02).waitMs == Ft2Fixture::kAfterWriteMs);
  kiv::test::ScopedVirtualClock clock;
  RecordingSink sink;
  // An empty script counts as sent and takes no time.
  EXPECT_TRUE(kiv::ft2::SendFrames(sink, {}));
  EXPECT_EQ(kiv::TickCount(), 0u);
}

}  // namespace
