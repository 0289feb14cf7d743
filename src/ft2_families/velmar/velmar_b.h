#pragma once
// The VelmarB hub controller's FT2 flow, and the same chip paired with the
// Dravin companion. Both keep the Velmar family's cycle and runners; they
// replace single operations: fixture values, the identity row, pattern rows,
// their own hub rows, the lane checks and the data-log record.
#include <vector>

#include "ft2_families/velmar/velmar.h"

class CFt2_VelmarB : public CFt2_Velmar {
 public:
  ~CFt2_VelmarB() override;
  const char* ClassName() const override { return "CFt2_VelmarB"; }

  int Ft2_PrePowerOn() override;
  BOOL DEV_MPTest() override;
  int MP_Ft2_HubTest() override;
  int MP_Ft2_PowerOff() override;
  int MP_CheckUSPUSBLane() override;
  int MP_Hub_CheckDSPUSBLaneNeg() override;
  int MP_Hub_CheckDSPUSBLanePos() override;
  int MP_Hub_CheckEfuse() override;
  int MP_TypeC_PowerOn() override;
  int MP_TypeC_CheckPattern1(int level, BYTE bit, unsigned timeoutMs) override;
  int MP_TypeC_CheckPattern2(int level, BYTE bit, unsigned timeoutMs) override;
  int MP_TypeC_CheckPattern4(int level, BYTE bit, unsigned timeoutMs) override;
  int MP_TypeC_CheckPattern6(int level, BYTE bit, unsigned timeoutMs) override;
  int MP_TypeC_CheckPattern9(int level, BYTE bit, unsigned timeoutMs) override;
  int MP_TypeC_CheckPattern11(int level, BYTE bit, unsigned timeoutMs) override;
  // The record of a cycle: hub memory after pattern 1, the Type-C PHY after
  // pattern 9.
  int WriteAdcabRecord() override;
  int WriteAdcabRecordTail() override;

  // The downstream ports of one speed class (2: USB 2, 3: USB 3) of the hub
  // under test, as the front check sees them.
  virtual int MP_Hub_CheckDSPortsDevReady_VelmarB(int speedClass, BOOL readers);
  // One of those ports; hub is the opened hub half, nullptr for none.
  virtual int MP_Hub_CheckDSPortDevReady_VelmarB(const kiv::platform::HubHandle* hub,
                                                 std::vector<VelmarDSPort> portList, int port, int speedClass,
                                                 BOOL rw);

  // A Type-C PHY write of the downstream lanes, and the wait after it.
  struct PhyWrite {
    int reg;
    BYTE value[2];
    DWORD waitMs;
  };

 protected:
  // The upstream-lane check with the two values of PHY 0x8A that link the
  // SuperSpeed pair, front plug first.
  int CheckUpstreamLanes(BYTE frontLane, BYTE reverseLane);
  // The reverse downstream check with its PHY writes.
  int CheckReverseLanes(const std::vector<PhyWrite>& phyWrites);

  const std::vector<HubStep>& Steps() const override;
  void BetweenHalves() override;
  bool LaneStuckOnPasses() const override;

 private:
  // Writes 0xDFCD-0xDFCF, each followed by its wait; a failed write is
  // reported and the check goes on.
  void WritePortPower(BYTE value, const DWORD (&waitsMs)[3]);
  void WriteDownstreamPhys(const std::vector<PhyWrite>& phyWrites);
  // Two power cycles of ports 2-4, the first followed by firstWaitMs.
  void PowerCyclePorts(DWORD firstWaitMs);
};

class CFt2_Dravin_VelmarB : public CFt2_VelmarB {
 public:
  const char* ClassName() const override { return "CFt2_Dravin_VelmarB"; }
  int Ft2_PrePowerOn() override;
  int MP_CheckUSPUSBLane() override;
  int MP_Hub_CheckDSPUSBLaneNeg() override;
  int MP_Hub_CheckPDMessageRev() override;
  int MP_TypeC_PowerOn() override;
};
