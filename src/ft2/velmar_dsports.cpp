#include "ft2/velmar.h"

#include "platform/trace.h"

// The downstream-port checks: lanes on both plugs, the ports' readiness, the
// card readers on them, the sector test and the test hubs' VID and PID.

namespace {

// The operation cannot do its work yet, so it fails; never a pass.
int NotBuiltYet(const char* operation) {
  kiv::Trace("---===---%s: not built yet\n", operation);
  return 0;
}

}  // namespace

int CFt2_Velmar::MP_Hub_CheckDSPUSBLaneNeg() {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_Hub_CheckDSPUSBLaneNeg");
}

int CFt2_Velmar::MP_Hub_CheckDSPUSBLanePos() {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_Hub_CheckDSPUSBLanePos");
}

int CFt2_Velmar::MP_Hub_CheckDSPortsDevReady(BOOL /*positive*/) {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_Hub_CheckDSPortsDevReady");
}

int CFt2_Velmar::MP_Hub_CheckDSPortDevReady(DWORD /*hub*/, const std::vector<int>& /*portList*/, int /*port*/,
                                            int /*speed*/, BOOL /*rw*/) {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_Hub_CheckDSPortDevReady");
}

int CFt2_Velmar::MP_Hub_CheckDSPortReader(int /*port*/, DWORD /*parent*/, int /*speed*/, BOOL /*rw*/) {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_Hub_CheckDSPortReader");
}

int CFt2_Velmar::MP_Hub_FindHSReader() {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_Hub_FindHSReader");
}

int CFt2_Velmar::MP_Hub_DiskRWTest(DWORD /*reader*/, int /*pattern*/, int /*blocks*/) {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_Hub_DiskRWTest");
}

int CFt2_Velmar::MP_Hub_FillRandom(BYTE* /*buffer*/, int /*length*/) {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_Hub_FillRandom");
}

int CFt2_Velmar::MP_Hub_CheckVIDPID(DWORD /*hub*/, BOOL /*isU3*/) {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_Hub_CheckVIDPID");
}
