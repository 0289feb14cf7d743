#pragma once
// The FT2 flow of the Tarvo PD controllers. A cycle (DEV_MPTest) opens the
// hub under test and runs the family's items: the fixture's handshake lines
// reset, the power stress test, the DUT powered, the operation current, the
// Ft1 step (the patterns chosen by "Check FT1 Pattern Mode", acknowledged on
// fixture line 07 bit 4), the PD message test, the PD idle current and the
// model's Ft2 items (start bit, 10G, Aux and HighSpeed mux, CC logic, HPD).
//
// The chip is reached four ways: the fixture over the serial link, the hub's
// memory, the billboard device, and the PD controller as SMBus slave 0xD4
// behind the hub. Every step is a virtual member, so a model's override
// applies inside the family's loops; the models themselves are rows
// (TarvoModel) that name their texts, their Ft2 items and their mux tables.
#include <array>
#include <span>
#include <string>

#include "ft2/engine/cc_detect.h"
#include "ft2/engine/item_runner.h"
#include "ft2/engine/links.h"
#include "ft2/engine/pattern_loop.h"
#include "ft2/mpflowft2.h"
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

}  // namespace kiv::ft2::tarvo

class CFt2_Tarvo : public CFt2Flow, public kiv::ft2::LinkedFlow {
 public:
  // The PD controller's SMBus slave address; the family does not read "Slave Addr".
  static constexpr BYTE kSlaveAddr = 0xD4;

  explicit CFt2_Tarvo(const kiv::ft2::tarvo::TarvoModel& model);
  ~CFt2_Tarvo() override;

  const kiv::ft2::tarvo::TarvoModel& Model() const { return m_model; }
  const char* ClassName() const override { return m_model.className; }

  // ---- the base's operations the family sets ----
  int Ft2_SetPass() override;
  int Ft2_SetFail() override;
  int Ft2_SetErrCode(int reg, WORD code) override;
  int WriteAdcabLogHeader() override;
  BOOL DEV_MPTest() override;

  // ---- the family's operations, in slot order ----
  // Fixture commands and the stress test (tarvo_steps.cpp).
  virtual int Ft2_ResetHandshakeIO();
  virtual int Ft2_PowerStressTest();
  virtual int Ft2_PowerOn();
  int Ft2_PowerOffDut() override;
  // The Ft1 step around the pattern loop.
  virtual int MP_Ft1_Test();
  // The Ft1 patterns (tarvo_patterns.cpp).
  virtual int MP_Ft1_PatternLoop();
  virtual int MP_Ft1_PollingPattern(WORD reg, int level, BYTE bit, unsigned timeoutMs);
  virtual int MP_Ft1_CheckPattern1(int level, BYTE bit, int timeoutMs);
  virtual int MP_Ft1_CheckPattern2(int level, BYTE bit, int timeoutMs);
  virtual int MP_Ft1_CheckPattern3(int level, BYTE bit, int timeoutMs);
  virtual int MP_Ft1_CheckPattern4(int level, BYTE bit, int timeoutMs);
  virtual int MP_Ft1_CheckPattern5(int level, BYTE bit, int timeoutMs);
  virtual int MP_Ft1_CheckPattern6(int level, BYTE bit, int timeoutMs);
  virtual int MP_Ft1_CheckPattern7(int level, BYTE bit, int timeoutMs);
  virtual int MP_Ft1_CheckPattern8(int level, BYTE bit, int timeoutMs);
  virtual int MP_Ft1_CheckPattern9(int level, BYTE bit, int timeoutMs);
  virtual int MP_Ft1_CheckPattern10(int level, BYTE bit, int timeoutMs);
  virtual int MP_Ft1_CheckPattern11(int level, BYTE bit, int timeoutMs);
  virtual int MP_Ft1_CheckPattern12(int level, BYTE bit, int timeoutMs);
  virtual int MP_Ft1_CheckPattern13(int level, BYTE bit, int timeoutMs);
  virtual int MP_Ft1_CheckPattern14(int level, BYTE bit, int timeoutMs);
  virtual int MP_Ft1_CheckPattern15(int level, BYTE bit, int timeoutMs);
  // PD message and current tests (tarvo_measure.cpp).
  virtual int MP_Ft1_PollingPDMessage(WORD reg, BYTE bit, unsigned timeoutMs);
  virtual int MP_Ft1_PDMessageTest();
  virtual int MP_Ft1_OperationCurrentTest();
  virtual int MP_Ft1_PDIdleCurrentTest();
  // The model's Ft2 items.
  virtual int MP_Ft2_Test();
  // Mux checks and their control-port helpers (tarvo_measure.cpp).
  virtual int MP_Ft2_10GMuxPattern(WORD phyReg, WORD phyValue, WORD hubAddr, BYTE command, BYTE failMask,
                                   unsigned timeoutMs);
  virtual int MP_Ft2_Check10GMux();
  virtual int MP_Ft2_AuxHsMuxWriteMem();
  virtual int MP_Ft2_PowerOnPort(WORD code);
  virtual int MP_Ft2_PowerOffPort(WORD code);
  virtual int MP_Ft2_PollingConnected(WORD statusAddr, WORD speedAddr, unsigned timeoutMs);
  virtual int MP_Ft2_PollingDisconnected(WORD statusAddr, unsigned timeoutMs);
  virtual int MP_Ft2_CheckAuxMux();
  virtual int MP_Ft2_CheckHSMux();
  virtual int MP_Ft2_CheckCCLogic();
  virtual int MP_Ft2_CheckHPD();
  // The data log (tarvo_steps.cpp) and the BMC receiver dump (tarvo_measure.cpp).
  virtual int WriteAdcabRecord();
  virtual int MP_Ft2_DumpBMCRX();

  // ---- plain operations ----
  // The items of a cycle (tarvo_steps.cpp).
  int RunTestItems();
  // Billboard access (tarvo_steps.cpp).
  int MP_Ft2_FindBillBoard();
  int CheckICVersionByBillBoard();
  int MP_Ft2_PollingBillBoard();
  int MP_Ft2_Open_BillBoard();
  // The library opens "a" billboard: true when every billboard on the bus
  // lies under the hub under test, so the one opened is the slot's own;
  // otherwise a level-2 line with the failing step's prefix names both.
  bool BillBoardUnderHubUnderTest(const char* failPrefix);
  // tarvo_measure.cpp.
  int MP_Ft2_CheckICInfo();
  int MP_Ft2_PollingStartBit();
  // The fixture's VCC source and the CC-detect calibration (tarvo_patterns.cpp).
  int MP_Ft1_Enable_VCC(BYTE value21, BYTE value22, BYTE command, BYTE expected, BYTE mask);
  int MP_Ft1_CCDetect();
  // What the pattern rows run (tarvo_patterns.cpp): pattern n's row with
  // its acknowledgement on line 07; the fixture's step engine of patterns
  // 7-10 ending with 07 <- n; the extra work of patterns 2, 3, 10 and 15.
  int RunFt1Pattern(int number, int level, BYTE bit, int timeoutMs);
  int MP_Ft1_StepEngine(int number, BYTE p21, BYTE p22);
  int Ft1_Pattern2AfterPoll();
  int Ft1_Pattern3BeforePoll();
  int Ft1_Pattern10AfterPoll();
  int Ft1_Pattern15BeforePoll();
  int Ft1_Pattern15Passed();
  // Five VMON bytes of billboard memory 0xDA50 averaged into *average; 0
  // after pattern n's failure line.
  int Ft1_AverageVmon(int pattern, const char* name, int* average);
  // A time-out or delay setting in ms; a negative one counts as 0, so that
  // it never becomes a wait of 4.29e9 ms (tarvo_measure.cpp).
  unsigned TimeoutSetting(int CUserIni::*member) const;
  // The PD idle and operation current tests' shared body (tarvo_measure.cpp).
  int RunCurrentTest(const char* name, int CUserIni::*down, int CUserIni::*up);

  // What the engines ask of a flow.
  static bool Stopping();
  int Setting(int CUserIni::*member) const;
  void ReportErrType(int errType) { UpdateErrCnt(errType); }
  // The PD controller at kSlaveAddr behind the hub under test.
  kiv::ft2::PdLink Pd() { return kiv::ft2::PdLink::Smbus(Hub(), m_HubDevInst, m_bySlaveAddr); }
  kiv::ft2::PdLink BillBoard() { return kiv::ft2::PdLink::Billboard(Hub()); }

  // ---- fields ----
  BYTE m_bySlaveAddr = kSlaveAddr;
  // The CC-detect trims of PHY 0x0109, 0x010A, 0x010B, 0x010C, from the last calibration.
  std::array<WORD, 4> m_wCCDetValue{};
  // VMON averages of patterns 2 and 3; 0 until a run measures them.
  int m_iVmon1V = 0;
  int m_iVmon025V = 0;
  // Whether this cycle's data-log record was begun (pattern 3); pattern 10
  // begins one of its own otherwise.
  bool m_bAdcabRecordOpen = false;

 private:
  const kiv::ft2::tarvo::TarvoModel& m_model;
};
