/*
 * Reads the coordinator's stop flag for the flows and builds their waits on it, sleeping in short
 * slices so that a stop is noticed between them.
 */
#include "programming/zelthread.h"

#include <algorithm>

#include "config/user_ini.h"
#include "platform/clock.h"

CKivThread* g_pKivThread = nullptr;

CKivThread::CKivThread() {
  CUserIni* ini = GetUserIni();
  std::lock_guard<std::recursive_mutex> lock(ini->SettingsLock());
  m_bStop = ini->m_bFT2CheckFt2Start != 0 ? 0 : 1;
}

BOOL IsStopRequested() {
  const CKivThread* coordinator = g_pKivThread;
  if (coordinator == nullptr) return FALSE;
  return coordinator->m_bStop.load(std::memory_order_relaxed) != 0 ? TRUE : FALSE;
}

bool WaitUnlessStopped(DWORD ms) {
  if (ms <= kStopCheckMs) {
    kiv::Sleep(ms);
    return IsStopRequested() == FALSE;
  }
  for (DWORD left = ms; left > 0;) {
    if (IsStopRequested() != FALSE) return false;
    // The min keeps left from wrapping below zero: 250 ms is slept as 100, 100 and 50.
    const DWORD slice = std::min(left, kStopCheckMs);
    kiv::Sleep(slice);
    left -= slice;
  }
  return IsStopRequested() == FALSE;
}

bool SettleUnlessStopped(DWORD ms) {
  for (DWORD left = ms; left > 0;) {
    if (IsStopRequested() != FALSE && left > kStopGraceMs) return false;
    // If 900 ms remain when the stop is seen, they are slept as one slice.
    const DWORD slice = IsStopRequested() != FALSE ? left : std::min(left, kStopCheckMs);
    kiv::Sleep(slice);
    left -= slice;
  }
  return true;
}
