#include "ft2/velmar.h"

#include <mutex>
#include <optional>

#include "access/crlibexternaluse.h"
#include "platform/device_tree.h"
#include "platform/trace.h"

// The downstream-port checks: lanes on both plugs, the ports' readiness, the
// card readers on them, the sector test and the test hubs' VID and PID.

namespace {

// The operation cannot do its work yet, so it fails; never a pass.
int NotBuiltYet(const char* operation) {
  kiv::Trace("---===---%s: not built yet\n", operation);
  return 0;
}

constexpr int kMaxReaders = 50;
constexpr BYTE kHighSpeed = 2;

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
  if (g_pCrLib == nullptr) return 0;
  const std::optional<DWORD> parent = kiv::platform::GetBackend().tree->GetParent(m_HubDevInst);
  if (!parent) return 0;
  std::lock_guard<std::recursive_mutex> hold(*m_pHubMutex);
  int found = 0;
  // Every reader is looked at and closed, also after a find.
  for (int index = 0; index < kMaxReaders; ++index) {
    int at = index;
    const DWORD reader = g_pCrLib->CR_Open(&at);
    if (reader == 0) break;
    BYTE speed = 0xFF;
    if (g_pCrLib->CR_GetSpeed(reader, &speed) != 0 && speed == kHighSpeed &&
        IsChildOf(*parent, g_pCrLib->CR_GetHandleInst(reader))) {
      found = 1;
    }
    g_pCrLib->CR_Close(reader);
  }
  return found;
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
