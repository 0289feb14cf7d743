#pragma once
// The one reading of the fault modes at the door of an entry point: what an
// injected fault makes of a library call that reached its element. Every
// entry point of the three stand-in libraries passes its hit through here
// and then answers as its own return values say.
#include "model/hub_ops.h"
#include "model/state.h"

namespace kivbench::ops {

enum class FaultEffect {
  kNone,      // no fault, or one that only delays the answer (late)
  kValue,     // the call goes on; its data take the fault's value
  kFail,      // the call fails; the element stays
  kDrop,      // the call fails; the element has left the bus
  kNoAnswer,  // never: the call fails after the transfer time-out
};

// Applies the hit fault (nullptr: none) to the call's session: a late or
// never fault's wait follows the session, and a drop unplugs `element`
// (none when it is negative: a call that concerns no one element, or asks
// nothing of its device, drops nothing).
FaultEffect ApplyFault(CallSession& call, const Fault* fault, int element);

// Whether a call goes on after the effect.
constexpr bool GoesOn(FaultEffect effect) { return effect == FaultEffect::kNone || effect == FaultEffect::kValue; }

}  // namespace kivbench::ops
