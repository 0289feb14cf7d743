#pragma once
// The tests' tables give the hub steps' counters by number, in the order of
// the family's statistics: 0 Init, 1 Power on, 2 Efuse, 3 BillBoard, 4 Rx
// Calibration, 5 PD Msg Front, 6 PD Msg Reverse, 7 USP USB, 8 DSP USB Front,
// 9 DSP USB Reverse, 10 Link Err Count.
#include "ft2/ft2_counters.h"

namespace kiv::test {

inline constexpr int kStepCounters = 11;

constexpr kiv::ft2::Counter StepCounter(int step) {
  return static_cast<kiv::ft2::Counter>(static_cast<int>(kiv::ft2::Counter::kFt2Init) + step);
}
static_assert(StepCounter(5) == kiv::ft2::Counter::kFt2PDMsgFront);
static_assert(StepCounter(7) == kiv::ft2::Counter::kFt2UspUsb);
static_assert(StepCounter(kStepCounters - 1) == kiv::ft2::Counter::kFt2LinkErrCount);

}  // namespace kiv::test
