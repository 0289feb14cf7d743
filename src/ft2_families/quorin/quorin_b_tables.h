#pragma once
// QuorinB's tables (quorin_b_tables.cpp): its fixture scripts, the SMBus
// candidates, the items and the Ft1 loop.
#include <array>
#include <span>

#include "ft2/engine/calibration_steps.h"
#include "ft2/engine/frame_script.h"
#include "ft2/engine/item_runner.h"
#include "platform/types.h"

class CFt2_QuorinB;

namespace kiv::ft2::quorin_b {

using kiv::ft2::TimedFrame;
using kiv::ft2::W;

// The calibration loop: its engine, its values and its steps.
extern const CalibrationLoop<CFt2_QuorinB> kFt1Loop;

}  // namespace kiv::ft2::quorin_b
