#pragma once
// The FT2 flow of the Quorin PD controllers, and the base of the Selvik
// family and of QuorinB. A cycle (DEV_MPTest) opens the hub under test and
// runs the family's items: the fixture's handshake lines reset, the DUT
// powered, the billboard waited for and opened, IC information, the
// operation current, the Ft1 step (the patterns chosen by "Check FT1
// Pattern Mode", acknowledged through the billboard's pattern register), the
// PD message test, the PD idle current and the model's Ft2 items (10G, Aux
// and HighSpeed mux with their card readers, MCM flash ID, CC logic, HPD),
// then the billboard closed.
//
// The chip is reached four ways: the fixture over the serial link, the hub's
// memory, the billboard device, and the PD controller as the SMBus slave of
// "Slave Addr" behind the hub. Every step is a virtual member, so a model's
// override applies inside the family's loops; the models are rows
// (QuorinModel) that name their texts and their Ft2 items.
#include <array>
#include <functional>
#include <span>
#include <string>

#include "ft2/engine/cc_detect.h"
#include "ft2/engine/item_runner.h"
#include "ft2/engine/links.h"
#include "ft2/engine/pattern_loop.h"
#include "ft2/mpflowft2.h"
#include "platform/types.h"

class CFt2_Quorin;

namespace kiv::ft2::quorin {

struct QuorinPattern;

// What a model is: the "IC Name" it accepts, the name in its banner and
// texts, its class, its items and its Ft2 items in order.
struct QuorinModel {
  const char* icName;     // "QuorinE"
  const char* name;       // "QuorinF": the banner and the item texts
  const char* className;  // "CFt2_QuorinF"
  std::span<const ItemRow<CFt2_Quorin>> items;
  std::span<const ItemRow<CFt2_Quorin>> ft2Items;
};

}  // namespace kiv::ft2::quorin

class CFt2_Quorin : public CFt2Flow, public kiv::ft2::LinkedFlow {
 public:
  // The billboard's pattern register of the Quorin models.
  static constexpr WORD kPatternNumAddr = 0xDF32;

  explicit CFt2_Quorin(const kiv::ft2::quorin::QuorinModel& model);
  ~CFt2_Quorin() override;

  const kiv::ft2::quorin::QuorinModel& Model() const { return m_model; }
  const char* ClassName() const override { return m_model.className; }

  // ---- the base's operations the family sets ----
  int Ft2_SetPass() override;
  int Ft2_SetFail() override;
  int WriteAdcabLogHeader() override;
  BOOL DEV_MPTest() override;

  // ---- the family's operations, in slot order ----
  // Fixture commands and the billboard wait (quorin_steps.cpp).
  virtual int Ft2_ResetHandshakeIO();
  virtual int Ft2_PowerOnDut();
  virtual int Ft2_PowerOn();
  int Ft2_PowerOffDut() override;
  virtual int MP_Ft2_PollingBillBoard();
  // IC information and the MCM flash ID (quorin_measure.cpp).
  virtual int MP_Ft2_CheckICInfo();
  virtual int MP_Ft2_CheckMCMFlashID();
  // The Ft1 step around the pattern loop (quorin_steps.cpp).
  virtual int MP_Ft1_Test();
  // The Ft1 patterns (quorin_patterns.cpp).
  virtual int MP_Ft1_PatternLoop();
  virtual int MP_Ft1_PollingPattern(WORD addr, int level, BYTE bit, int timeoutMs);
  virtual int MP_Ft1_SetPatternX(WORD addr, BYTE pattern);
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
  // PD message and current tests (quorin_measure.cpp).
  virtual int MP_Ft1_PDMessageTest();
  virtual int MP_Ft1_OperationCurrentTest();
  virtual int MP_Ft1_PDIdleCurrentTest();
  // The model's Ft2 items (quorin_steps.cpp).
  virtual int MP_Ft2_Test();
  // The 10G mux patterns and check, the control-port helpers and the port
  // mux checks (quorin_measure.cpp).
  virtual int MP_Ft2_10GMuxInvertUSBDSP1();
  virtual int MP_Ft2_10GMuxPositiveUSBDSP2();
  virtual int MP_Ft2_10GMuxPositiveDPDSP1();
  virtual int MP_Ft2_10GMuxPositiveDPDSP2();
  virtual int MP_Ft2_10GMuxInvertDPDSP1();
  virtual int MP_Ft2_10GMuxInvertDPDSP2();
  virtual int MP_Ft2_10GMuxPolling(WORD addr, BYTE value, BYTE failMask, int timeoutMs);
  virtual int MP_Ft2_Check10GMux();
  virtual int MP_Ft2_AuxHsMuxWriteMem();
  virtual int MP_Ft2_PowerOnPort(WORD value);
  virtual int MP_Ft2_PowerOffPort(WORD value);
  virtual int MP_Ft2_CheckPortSpeed(WORD addr, BYTE speedBits);
  virtual int MP_Ft2_PollingDSPConnected(WORD addr, int timeoutMs);
  virtual int MP_Ft2_PollingDisconnected(WORD addr, int timeoutMs);
  virtual int MP_Ft2_CheckAuxMux();
  virtual int MP_Ft2_CheckHSMux();
  virtual int MP_Ft2_CheckCCLogic();
  virtual int MP_Ft2_CheckHPD();
  // The BMC receiver dump (quorin_measure.cpp) and the data log (quorin_steps.cpp).
  virtual int MP_Ft2_DumpBMCRX();
  virtual int WriteAdcabRecord();

  // ---- plain operations ----
  // The items of a cycle and the billboard open (quorin_steps.cpp).
  // Virtual: the Selvik models run their own sequences through the same entry.
  virtual int RunTestItems();
  // The billboard wait on 0x8106; confirm (when given) must also hold once
  // bits 0 and 1 show, else the wait goes on.
  int PollBillBoard(const std::function<bool()>& confirm);
  // The Ft2 items after their lead wait; the first failure ends them.
  int RunFt2Items(std::span<const kiv::ft2::ItemRow<CFt2_Quorin>> items);
  // The family's pattern loop over the given operations.
  int RunFt1PatternLoop(std::span<const kiv::ft2::PatternCheck<CFt2_Quorin, int>> checks);
  int MP_Ft2_Open_BillBoard();
  // The base's CloseBillBoard as an item (always 1): item 11 and the items'
  // failure exit.
  int MP_Ft2_CloseBillBoard();
  // A time-out setting in ms; a negative one counts as 0.
  unsigned TimeoutSetting(int CUserIni::*member) const;
  // The card reader on a port of the hub under test (quorin_measure.cpp).
  int MP_Ft2_FindSpecChild(BYTE port, int speed, int timeoutMs);
  // The operation and PD idle current tests' shared body (quorin_measure.cpp).
  int RunCurrentTest(const char* name, int CUserIni::*down, int CUserIni::*up);
  // A PHY word of the PD controller at m_bySlaveAddr.
  bool WritePdPhy(WORD reg, WORD value);
  // A 10G mux pattern: its four PHY words, the first read back when asked.
  int Ft2_10GMuxPattern(int row);
  // The fixture's VCC source and the CC-detect calibration (quorin_patterns.cpp).
  int MP_Ft1_Enable_VCC(BYTE value21, BYTE value22, BYTE command, BYTE expected, BYTE mask);
  int MP_Ft1_CCDetect();
  // What the pattern rows run (quorin_patterns.cpp): pattern n's row; the
  // fixture's VCC level of patterns 7-10 before the pattern number goes out;
  // the rows' extra work, each after-poll hook turning the poll's result
  // into the pattern's.
  int RunFt1Pattern(int number, int level, BYTE bit, int timeoutMs);
  int RunFt1Pattern(const kiv::ft2::quorin::QuorinPattern& row, int level, BYTE bit, int timeoutMs);
  int Ft1_SupplySetup(int number, WORD level);
  int Ft1_Pattern1AfterPoll(int polled);
  int Ft1_Pattern2AfterPoll(int polled);
  int Ft1_Pattern3BeforeSet();
  int Ft1_Pattern4BeforeSet();
  int Ft1_Pattern4AfterPoll(int polled);
  int Ft1_Pattern6AfterPoll(int polled);
  int Ft1_Pattern10AfterPoll(int polled);
  int Ft1_Pattern15AfterSet();
  int Ft1_Pattern15AfterPoll(int polled);
  // Five two-byte VMON reads of billboard memory 0xDA50 averaged into
  // *average; 0 after pattern n's failure line. printed: the readings and
  // the average in the log as well as the trace.
  int Ft1_AverageVmon(int pattern, const char* name, int* average, bool printed = true);
  // The PD controller's vendor commands enabled at m_bySlaveAddr and
  // disabled again at 0xD4 (patterns 6 and the PD message test).
  int Ft1_CheckSmbus(const char* passText, const char* failText);

  // What the engines ask of a flow.
  static bool Stopping();
  int Setting(int CUserIni::*member) const;
  void ReportErrType(int errType) { UpdateErrCnt(errType); }
  // The PD controller at m_bySlaveAddr behind the hub under test.
  kiv::ft2::PdLink Pd() { return kiv::ft2::PdLink::Smbus(Hub(), m_HubDevInst, m_bySlaveAddr); }
  kiv::ft2::PdLink BillBoard() { return kiv::ft2::PdLink::Billboard(Hub()); }

  // ---- fields ----
  // The PD controller's SMBus slave address, from "Slave Addr" at construction.
  BYTE m_bySlaveAddr = 0xD4;
  // The CC-detect trims of PHY 0x0109, 0x010A, 0x010B, 0x010C, from the last calibration.
  std::array<WORD, 4> m_wCCDetValue{};
  // The billboard's pattern register; the Selvik models set their own.
  WORD m_wPatternNumAddr = kPatternNumAddr;
  // VMON averages of patterns 2 and 3; 0 until a run measures them.
  int m_iVmon1V = 0;
  int m_iVmon025V = 0;
  // Whether this cycle's data-log record was begun (pattern 3); pattern 10
  // begins one of its own otherwise.
  bool m_bAdcabRecordOpen = false;

 private:
  const kiv::ft2::quorin::QuorinModel& m_model;
};
