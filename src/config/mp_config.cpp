#include "config/mp_config.h"

#include <new>

#include "config/general.h"
#include "platform/files.h"
#include "platform/trace.h"

CMpConfig::CMpConfig() = default;

CMpConfig::~CMpConfig() = default;

int CMpConfig::BufferSlotOfPath(int pathSlot) {
  if (pathSlot < 4) return pathSlot;         // flash, levels 0-3
  if (pathSlot < 8) return 16 + pathSlot - 4;  // efuse, levels 0-3
  return pathSlot - 4;                         // per-port flash, levels 1-3
}

void CMpConfig::SetPath(int pathSlot, const std::string& path) {
  if (pathSlot >= 0 && pathSlot < kSlots) m_strPath[pathSlot] = path;
}

void CMpConfig::FreeBuffer(int bufferSlot) {
  if (bufferSlot < 0 || bufferSlot >= kSlots) return;
  // Swapped out, not cleared: the memory goes with the image.
  std::vector<BYTE>().swap(m_Buf[bufferSlot].m_bytes);
}

BOOL CMpConfig::LoadPath(int pathSlot) {
  if (pathSlot < 0 || pathSlot >= kSlots) return FALSE;
  const int slot = BufferSlotOfPath(pathSlot);
  // Whatever happens below, the slot no longer holds the image of an earlier
  // setting: an image the configuration does not name must never be flashed.
  FreeBuffer(slot);

  std::string& path = m_strPath[pathSlot];
  if (path.empty()) return FALSE;
  NormalizeFilePath(path);
  if (!FindExistingFile(path)) return FALSE;

  // One descriptor for the check and the read: what is read is the regular
  // file that was checked, and no larger than an image may be.
  kiv::FileError why;
  const auto bytes = kiv::ReadRegularFile(path, kMaxImageBytes, &why);
  if (!bytes) {
    kiv::Trace("%s not loaded: %s\n", path.c_str(), why.text.c_str());
    return FALSE;
  }
  if (bytes->empty()) return FALSE;
  // No memory for the image: the slot stays without one.
  try {
    m_Buf[slot].m_bytes.assign(bytes->begin(), bytes->end());
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  return TRUE;
}

BOOL CMpConfig::AllocDataBuffer(DWORD size) {
  std::vector<BYTE>().swap(m_pDataBck);
  // Zero-filled: a read-back that delivers less never exposes stale bytes.
  try {
    m_pDataBck.assign(size == 0 ? 1 : size, 0);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  return TRUE;
}
