#pragma once
// The FT3 flow: the dead-battery sorting test of the Type-C port controller
// behind a full-speed hub. A test run opens the hub (speed code 1 only),
// checks the controller's firmware version, runs the sorting rounds and
// reports the verdict to the fixture's register 01. A run that leaves the
// device needing the operator sets m_bFail2: no verdict, and the slot holds.
#include "ft2/engine/links.h"
#include "ft2/mpflowft2.h"

class CFt3Flow : public virtual CFt2Flow, public kiv::ft2::LinkedFlow {
 public:
  // The bytes written to hub memory 0xA820, round 1, 2, 3, then again.
  static constexpr int kSortingMem = 0xA820;
  static constexpr BYTE kSortingValues[3] = {0x3F, 0x3A, 0x35};
  static constexpr WORD kTpcVendorId = 0x2F7D;

  CFt3Flow() = default;

  BOOL DEV_MPTest() override;
  // With FT3's own fail handshake.
  void CancelCycle() override;
  // FT3's statistics: the hub count alone.
  void ReportCounters(bool afterFail) override;
  const char* ClassName() const override { return "CFt3Flow"; }

  // 1 when the verdict went to the fixture.
  virtual int Ft3_SetPass();
  virtual int Ft3_SetFail();
  // The sorting rounds; 1 when every round passed and sorting ended off.
  virtual int MP_Ft3_DeadBatteryTest();

  // The firmware version in hub status bytes 10-11 against "BCD Version".
  BOOL CheckFwVersion();
  // Polls the connection byte until 1 or "Polling TPC Timeout".
  BOOL WaitTpcConnection();
  // The controller's status by a vendor-defined message: its vendor ID in
  // bytes 9 and 10, either order.
  BOOL CheckTpcStatus();

 private:
  class EntryOps;
  // Sorting off, then vendor commands on; either failure sets m_bFail2.
  int EndSorting();
};
