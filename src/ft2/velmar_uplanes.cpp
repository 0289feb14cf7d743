#include "ft2/velmar.h"

#include "platform/trace.h"

// The upstream lanes, the hub halves' presence, the link-error counters and
// the receiver calibration.

namespace {

// The operation cannot do its work yet, so it fails; never a pass.
int NotBuiltYet(const char* operation) {
  kiv::Trace("---===---%s: not built yet\n", operation);
  return 0;
}

}  // namespace

int CFt2_Velmar::MP_CheckUSPUSBLane() {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_CheckUSPUSBLane");
}

int CFt2_Velmar::MP_Hub_CheckLinkErrorCnt() {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_Hub_CheckLinkErrorCnt");
}

int CFt2_Velmar::MP_Hub_ClearLinkErrorCnt() {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_Hub_ClearLinkErrorCnt");
}

int CFt2_Velmar::MP_Hub_CheckDeviceU3Exist(BYTE /*rate*/, BOOL /*checkRate*/) {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_Hub_CheckDeviceU3Exist");
}

int CFt2_Velmar::MP_Hub_CheckDeviceU2Exist() {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_Hub_CheckDeviceU2Exist");
}

int CFt2_Velmar::MP_Hub_CheckRxCalibration() {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_Hub_CheckRxCalibration");
}
