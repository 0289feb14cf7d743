#pragma once
// The FT2 flow of the Tarvo PD controllers, on the PD base
// (ft2/engine/pd_flow.h). A cycle (DEV_MPTest) opens the hub under test and
// runs the model's items: the fixture's handshake lines reset, the power
// stress test, the DUT powered, the operation current, the Ft1 step (the
// patterns chosen by "Check FT1 Pattern Mode", acknowledged on fixture line
// 07 bit 4), the PD message test, the PD idle current and the model's Ft2
// items (start bit, 10G, Aux and HighSpeed mux, CC logic, HPD).
//
// The PD controller is SMBus slave 0xD4 behind the hub. The shared steps are
// the base's on the family's row (kTarvoFamily); the family adds the steps
// that are its own, and the models are rows (TarvoModel) that name their
// texts, their Ft2 items and their mux tables.
#include <span>

#include "ft2/engine/item_runner.h"
#include "ft2/engine/pd_flow.h"
#include "platform/types.h"

class CFt2_Tarvo;

namespace kiv::ft2::tarvo {

// One pattern of a 10G 3:2 mux check: PHY 0x0162 <- phyValue, then the
// command to hub memory 0xDF45 and its result under the fail mask.
struct TenGRow {
  WORD phyValue;
  BYTE command;
  BYTE failMask;
};

// A port-mux check (Aux or HighSpeed) as a script; defined with the mux
// checks' engine.
struct MuxCheck;

// What a model is: its name (the "IC Name" it requires and the name in its
// texts), its Ft2 items in order, and the mux tables its checks run.
struct TarvoModel {
  const char* name;       // "TarvoA"
  const char* className;  // "CFt2_TarvoA"
  std::span<const ItemRow<CFt2_Tarvo>> ft2Items;
  std::span<const TenGRow> tenG;
  const MuxCheck* auxMux;  // nullptr: the model has no Aux mux item
  const MuxCheck* hsMux;
  // The items of a cycle, with the model's name in their texts.
  std::span<const ItemRow<CFt2_Tarvo>> items = {};
};

// The family's row (tarvo_tables.cpp).
extern const PdFamily kTarvoFamily;

}  // namespace kiv::ft2::tarvo

class CFt2_Tarvo : public kiv::ft2::PdFlow {
 public:
  // The PD controller's SMBus slave address; the family does not read "Slave Addr".
  static constexpr BYTE kSlaveAddr = 0xD4;

  explicit CFt2_Tarvo(const kiv::ft2::tarvo::TarvoModel& model);
  ~CFt2_Tarvo() override;

  const kiv::ft2::tarvo::TarvoModel& Model() const { return m_model; }

  // ---- the base's operations the family sets ----
  int Ft2_SetPass() override;
  int Ft2_SetFail() override;
  int Ft2_SetErrCode(int reg, WORD code) override;

  // ---- the shared steps the family replaces (tarvo_steps.cpp) ----
  int RunTestItems() override;
  int MP_Ft2_Test() override;
  int RunFt1Pattern(int number, int level, BYTE bit, int timeoutMs) override;
  // Fixture line 07, read until the bit shows the level.
  int MP_Ft1_PollingPattern(WORD reg, int level, BYTE bit, int timeoutMs) override;
  int MP_Ft1_PDMessageTest() override;
  int MP_Ft2_Check10GMux() override;
  int MP_Ft2_CheckAuxMux() override;
  int MP_Ft2_CheckHSMux() override;
  int PollMuxConnected(WORD statusAddr, WORD speedAddr, unsigned timeoutMs) override;

  // ---- the family's own steps ----
  virtual int Ft2_PowerStressTest();
  virtual int MP_Ft1_PollingPDMessage(WORD reg, BYTE bit, unsigned timeoutMs);
  virtual int MP_Ft2_10GMuxPattern(WORD phyReg, WORD phyValue, WORD hubAddr, BYTE command, BYTE failMask,
                                   unsigned timeoutMs);
  // The device at the DSP's status and, at speedAddr, its speed.
  virtual int MP_Ft2_PollingConnected(WORD statusAddr, WORD speedAddr, unsigned timeoutMs);
  int MP_Ft2_FindBillBoard();
  int CheckICVersionByBillBoard();
  int MP_Ft2_PollingStartBit();
  // Pattern 2's billboard, IC information and VMON after its poll.
  int Ft1_Pattern2AfterPoll();

 private:
  const kiv::ft2::tarvo::TarvoModel& m_model;
};
