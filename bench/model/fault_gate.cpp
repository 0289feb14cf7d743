#include "model/fault_gate.h"

#include "model/bench.h"

namespace kivbench::ops {

FaultEffect ApplyFault(CallSession& call, const Fault* fault, int element) {
  if (fault == nullptr) return FaultEffect::kNone;
  if (!call.Answers(fault)) return FaultEffect::kNoAnswer;
  switch (fault->mode) {
    case FaultMode::kFail:
      return FaultEffect::kFail;
    case FaultMode::kDrop:
      if (element >= 0) call.S().SetPlugged(element, false);
      return FaultEffect::kDrop;
    case FaultMode::kValue:
      return FaultEffect::kValue;
    case FaultMode::kNever:  // Answers() said no already
    case FaultMode::kLate:   // the wait comes once the session has ended
      return FaultEffect::kNone;
  }
  return FaultEffect::kNone;
}

}  // namespace kivbench::ops
