#include "programming/zelthread.h"

#include "config/user_ini.h"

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
