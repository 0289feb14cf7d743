#pragma once
// The FT2 flow of the VelmarC hub controller in the Dravin package. It keeps
// none of the family's two halves: its test entry runs one short sequence of
// its own (the chip's identity, the upstream lane, the downstream ports'
// power, the billboard, the downstream lanes, the link errors, the
// disconnect) as rows of the family's step runner, and gives the verdict
// itself. No Type-C pattern runs and the pattern register is never written.
#include <vector>

#include "ft2_families/velmar/velmar.h"

class CFt2_VelmarC : public CFt2_Velmar {
 public:
  // The power registers of downstream ports 1 and 2.
  static constexpr WORD kRegPortPower1 = 0xDFCC;
  static constexpr WORD kRegPortPower2 = 0xDFCD;

  ~CFt2_VelmarC() override;
  const char* ClassName() const override { return "CFt2_VelmarC"; }

  // ---- the family's operations this model replaces ----
  int Ft2_PrePowerOn() override;
  BOOL DEV_MPTest() override;
  int MP_CheckUSPUSBLane() override;
  int MP_TypeC_PowerOn() override;

  // ---- its own, in the sequence's order ----
  // The fixture's lines for the downstream ports, then the power of ports 1
  // and 2; a power write that fails ends it.
  virtual BOOL MP_Hub_PrepareDSPUSBLane();
  // The downstream devices ready, then ports 1-4 at their masks' speeds.
  virtual BOOL MP_Hub_CheckDSPUSBLaneConnect();
  // The fixture's lines back; 0 when one of its frames was not taken.
  virtual BOOL MP_Hub_DisconnectDSPUSBLane();

  // One row of the sequence, run by the item runner.
  using SequenceStep = kiv::ft2::ItemRow<CFt2_VelmarC>;
  static const std::vector<SequenceStep>& Sequence();
};
