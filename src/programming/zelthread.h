#pragma once
// What the flows read of the shell: the record of the hub under test, held by
// the slot thread object, and the coordinator's stop flag.
//
// Both are plain classes here so that the flows build and test without the
// threads; the slot thread and the coordinator derive from or extend them.
// The command-line mode makes a CZelThread of its own, never started, only as
// the holder of the record.
#include <atomic>
#include <optional>

#include "access/devfindusbhub.h"
#include "platform/types.h"

class CDevFlow;
class CFt2Flow;
class CRightView;

class CZelThread {
 public:
  CZelThread() = default;
  virtual ~CZelThread() = default;
  CZelThread(const CZelThread&) = delete;
  CZelThread& operator=(const CZelThread&) = delete;

  // The slot's flows and pane; set when the coordinator links the slot.
  CDevFlow* m_pDevFlow = nullptr;
  CFt2Flow* m_pFt2Flow = nullptr;
  CRightView* m_pView = nullptr;
  int m_nSlot = 0;

  // The hub under test. A hub handle is its device instance, so an open hub is
  // the one under test exactly when its handle equals m_CurDevInst; a reset
  // with reopen replaces it by the re-enumerated instance.
  DWORD m_CurDevInst = 0;
  DWORD m_CurPntDevInst = 0;
  int m_CurPortIndex = 0;
  // The hub the allocation gave the slot (written by the coordinator); a
  // non-zero devInst means the slot holds a hub.
  HubDev m_HubDev;
  // 1 while a flow resets the hub: the allocation then keeps the slot while
  // the hub is off the bus. Read by the coordinator without a lock.
  std::atomic<BYTE> m_bResetting{0};
  // 1 while a test handler of the slot runs; the allocation then keeps the
  // record the test works on (a hub that left is released after the test).
  std::atomic<BYTE> m_bTesting{0};
  // The clock of the first complete discovery pass that missed the slot's
  // hub, while passes miss it; the allocation alone keeps it, under
  // "Mutex_AllocRightView".
  std::optional<DWORD> m_hubMissingSince;
  // The clock at which the slot's test found its hub gone from its port
  // (pulled out), set by the slot under "Mutex_AllocRightView" at the end of
  // that test: the first complete pass after it frees the slot at once, so
  // that a hub it lists on the port, the same put back or the next, is a new
  // hub for the slot. The allocation clears it with the record.
  std::optional<DWORD> m_hubPulledAt;
};

// The coordinator's part that the flows see: the stop flag. The coordinator
// class builds on it; only the main frame's commands and the coordinator
// write the flag, the slot threads and the flows read it.
class CKivThread {
 public:
  // Stopped at start, unless the FT2 start check lets the bench run at once.
  CKivThread();
  virtual ~CKivThread() = default;
  CKivThread(const CKivThread&) = delete;
  CKivThread& operator=(const CKivThread&) = delete;

  std::atomic<BYTE> m_bStop{1};
};

// The one coordinator; NULL in the command-line mode.
extern CKivThread* g_pKivThread;

// TRUE when testing has been stopped; FALSE without a coordinator.
BOOL IsStopRequested();

// A wait of a test cycle: ms on the platform clock, ended early once testing
// is stopped, so that a stopped cycle (a Stop, a close, SIGTERM) ends within
// a second whatever its settings ask it to wait. A wait no longer than
// kStopCheckMs is taken whole, so the frames that end a stopped cycle (the
// power-off, the verdict) keep their spacing. True when the wait ended with
// testing not stopped: a loop that waits ends on false.
inline constexpr DWORD kStopCheckMs = 100;
bool WaitUnlessStopped(DWORD ms);

// The wait a one-time write needs before its read-back. A stop ends it early
// only while more than kStopGraceMs of it remain; a shorter rest is taken
// whole, so a chip written just before the stop is still read back and
// finished within that second instead of being left written and unfinished,
// which every later run refuses. True when the whole wait was taken.
inline constexpr DWORD kStopGraceMs = 1000;
bool SettleUnlessStopped(DWORD ms);
