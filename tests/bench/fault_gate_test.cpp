// The door every entry point passes its hit fault through: what each mode
// makes of the call, whom a drop takes off the bus, and the wait that late
// and never add once the call's session is over. In-memory bench, virtual
// clock, the demo bench.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "model/bench.h"
#include "model/fault_gate.h"
#include "model/hub_ops.h"
#include "platform/clock.h"
#include "support/memory_bench.h"
#include "support/preset_path.h"

namespace {

using kivbench::FaultMode;
using kivbench::ops::FaultEffect;

std::vector<std::uint32_t> g_waits;

TEST(FaultGate, EachModeIsOneEffectAndOnlyADropAimedAtAnElementUnplugsIt) {
  struct Case {
    const char* name;
    bool fault;
    FaultMode mode;
    std::int32_t value;
    bool atElement;  // else a call that concerns no one element
    FaultEffect effect;
    bool goesOn;
    bool plugged;                      // the chip after the call
    std::vector<std::uint32_t> waits;  // after the session
  };
  const Case cases[] = {
      {"no fault", false, FaultMode::kFail, 0, true, FaultEffect::kNone, true, true, {}},
      {"fail", true, FaultMode::kFail, 0, true, FaultEffect::kFail, false, true, {}},
      {"value", true, FaultMode::kValue, 0x5A, true, FaultEffect::kValue, true, true, {}},
      {"drop", true, FaultMode::kDrop, 0, true, FaultEffect::kDrop, false, false, {}},
      {"drop of no element", true, FaultMode::kDrop, 0, false, FaultEffect::kDrop, false, true, {}},
      {"late", true, FaultMode::kLate, 700, true, FaultEffect::kNone, true, true, {700}},
      {"never", true, FaultMode::kNever, 0, true, FaultEffect::kNoAnswer, false, true,
       {kivbench::ops::kTransferTimeoutMs}},
  };
  kiv::clock::UseVirtual();
  kivbench::ops::SetWaitObserver([](std::uint32_t ms) { g_waits.push_back(ms); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(kiv::test::UseBench(kiv::test::PresetPath("demo")));
    g_waits.clear();
    kivbench::Fault fault{};
    fault.used = 1;
    fault.mode = c.mode;
    fault.value = c.value;
    int chip = -1;
    {
      kivbench::ops::CallSession call(kivbench::Bench::Get());
      chip = call.S().FindElement("hub1");
      ASSERT_GE(chip, 0);
      const FaultEffect effect = kivbench::ops::ApplyFault(call, c.fault ? &fault : nullptr, c.atElement ? chip : -1);
      EXPECT_EQ(effect, c.effect);
      EXPECT_EQ(kivbench::ops::GoesOn(effect), c.goesOn);
      EXPECT_EQ(g_waits, std::vector<std::uint32_t>{}) << "a wait inside the session holds the bench";
    }
    EXPECT_EQ(g_waits, c.waits);
    kivbench::Session s(kivbench::Bench::Get());
    EXPECT_EQ(s.E(chip).plugged != 0, c.plugged);
  }
  kivbench::ops::SetWaitObserver(nullptr);
  kiv::clock::UseReal();
}

}  // namespace
