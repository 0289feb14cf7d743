#pragma once
// The Tarvo family's port-mux checks are scripts of the mux engine.
#include "ft2/engine/mux_checks.h"
#include "ft2_families/tarvo/tarvo.h"

namespace kiv::ft2::tarvo {

struct MuxCheck {
  kiv::ft2::PortMuxScript script;
};

}  // namespace kiv::ft2::tarvo
