#pragma once
// The base of the PD families (Tarvo, Quorin, Selvik): the steps they share,
// each a virtual member under the name the flows log, so that a family's or a
// model's override applies inside the loops, and the rows that say where
// the families differ. A family is a class on this base with a PdFamily row
// and the steps that are its own; a model is a PdModel row (and a one-line
// class, or a class with the hooks it needs).
//
// The chip is reached four ways: the fixture over the serial link, the hub's
// memory, the billboard device, and the PD controller as the SMBus slave at
// m_bySlaveAddr behind the hub under test; all of it through the links.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ft2/engine/cc_detect.h"
#include "ft2/engine/frame_script.h"
#include "ft2/engine/item_runner.h"
#include "ft2/engine/links.h"
#include "ft2/engine/measure.h"
#include "ft2/engine/mux_checks.h"
#include "ft2/engine/pattern_loop.h"
#include "ft2/engine/smbus_search.h"
#include "ft2/mpflowft2.h"
#include "platform/clock.h"
#include "platform/types.h"
#include "programming/zelthread.h"

namespace kiv::ft2 {

class PdFlow;

// The fixture sequences of the cycle's first items and of the DUT's power.
struct PdScripts {
  std::span<const TimedFrame> resetLines;  // Ft2_ResetHandshakeIO; never fails
  const char* resetPane = "Reset Handshake IO and HSK[3:0] to Code 0000 \n";
  std::span<const TimedFrame> powerOnDut = {};  // Ft2_PowerOnDut; an unwritten frame ends it
  std::span<const TimedFrame> powerOn = {};     // Ft2_PowerOn
  OnFrameFail powerOnRule = OnFrameFail::kStop;
  std::span<const TimedFrame> powerOffDut = {};  // Ft2_PowerOffDut
  OnFrameFail powerOffRule = OnFrameFail::kContinue;
  // Ft2_PowerOff: the DUT off, then these lines released (an unwritten
  // frame ends it); empty: the fixture's power off.
  std::span<const TimedFrame> releaseLines = {};
};

// How the billboard wait reads the hub's port-1 status (0x8106).
struct BillBoardPoll {
  bool byDevInst = false;  // the hub read through m_HubDevInst, else the opened handle
  BYTE upBits = 0x03;      // all of them show the device up
  // Then this byte must show this bit (a high-speed billboard), else the
  // wait goes on; 0: no second read.
  WORD speedAddr = 0;
  BYTE speedBit = 0;
};

// How the billboard open goes on after a try that did not open it, and
// after a vendor command that failed.
enum class BillBoardOpenRule {
  // Each failed try logged; a failed vendor command fails the step; a stop answers 0.
  kTriesLogged,
  // Failed tries quiet; a failed vendor command closes the device and tries
  // again; a stop answers 1 (the caller sees the stop).
  kVendorRetried,
};

// How patterns 2 and 3 read VMON from billboard memory 0xDA50.
enum class VmonRead {
  kByte,     // one byte a reading
  kTenBits,  // two bytes: bits 1:0 of the first, the second above them
};

// The 10G 3:2 mux of a family: the PHY registers a route's words go to, in
// the order written, and the words of each route.
struct TenGWords {
  const char* name;  // "Invert USB DSP1"
  std::array<WORD, 4> values;
  bool readBack = false;  // each word read back and compared
};
struct TenGTable {
  std::array<WORD, 4> regs;
  // Row n holds the words of the pattern step that passes n: Invert USB
  // DSP1 (0), Positive USB DSP2, Positive DP DSP1, Positive DP DSP2, Invert
  // DP DSP1, Invert DP DSP2 (5).
  std::span<const TenGWords> words;
};

// IC information against the billboard's IC status: "IC Package" (letter
// case ignored) against status byte 7 under the mask, a row with a version
// applying only with that "IC Version" (the first that applies is the test;
// a mask of 0 tests nothing); "IC Version" against byte 2; "IC Pid" against
// bytes 11 (low) and 12 (high), unless the family has no PID rows.
struct PackageRow {
  const char* package;
  const char* version;  // nullptr: any
  BYTE mask;
  const char* label;  // "not Match to <label>"
  // The bits under the mask; nullopt: all of them set.
  std::optional<BYTE> bits = std::nullopt;
};
struct VersionRow {
  const char* version;
  BYTE status2;
  const char* label;
};
struct PidRow {
  const char* pid;
  WORD value;
  const char* label;
};
struct ICInfoTables {
  std::span<const PackageRow> packages = {};
  std::span<const VersionRow> versions = {};
  std::span<const PidRow> pids = {};
  bool lowerCaseTexts = false;  // the failure texts show the settings in lower case
};

// How the MCM flash ID is read: through the I2C mailbox at m_bySlaveAddr,
// its two bytes against "MCM Flash VID" and "MCM Flash PID".
struct McmFlashIdRule {
  enum class Lines {
    kOne,  // the wanted VID in the trace; "read is .., For check is .."
    kTwo,  // "Get Flash ID .." and "Flash ID for Check .."
  };
  std::span<const TimedFrame> fixture = {};  // sent before the read
  bool search = false;  // the slave-address search first (MP_Check_Smbus)
  Lines lines = Lines::kOne;
};

// One pattern of a family's table: the loop's row (frames, supply hook),
// the fixture's VCC level set as the request's first part (patterns 7-10),
// what runs between the request and the poll (0 fails the pattern), and
// what turns the poll's result into the pattern's.
template <class Flow>
struct PdPattern {
  PatternRow<Flow> steps;
  WORD supplyLevel = 0;  // 0: none
  int (Flow::*afterSet)() = nullptr;
  int (Flow::*afterPoll)(int polled) = nullptr;
};

// One pattern of a 10G check: the flow's route slot (so that a model's
// override applies) or, without one, the word of the route register; then
// the hub's command and its result under the fail mask.
template <class Flow>
struct TenGStep {
  int (Flow::*pattern)() = nullptr;
  const char* name = nullptr;
  WORD route = 0;
  BYTE command = 0;
  BYTE failMask = 0;
};

// A chip reached over SMBus at the slave the search found (smbus_chip.h).
struct SmbusChip;

// What a family is.
struct PdFamily {
  PdScripts scripts;
  // The data log's column header; a record's start in the trace as it is,
  // or marked "---===---" on a line of its own.
  const char* adcabHeader;
  bool recordTraceMarked = false;
  // The trace line that begins the PD message test; nullptr: none.
  const char* pdMessageTrace = nullptr;
  BillBoardPoll poll = {};
  BillBoardOpenRule open = BillBoardOpenRule::kVendorRetried;
  // The pattern loop: the patterns it runs (bit n, pattern n), the bit the
  // acknowledgement is told to poll, the CC-detect calibration of pattern 15.
  unsigned patternBits = 0xFFFE;
  BYTE ackBit = 7;
  // Patterns 1-15, pattern n in row n - 1 (the family's own when empty),
  // and pattern 4's relays before the request and after the poll, each
  // followed by "Pattern4 Relay Delay" (the pattern register's address in
  // the trace first when traced).
  std::span<const PdPattern<PdFlow>> patterns = {};
  std::span<const TimedFrame> pattern4Relays = {};
  std::span<const TimedFrame> pattern4Restore = {};
  bool pattern4Traced = false;
  const CcDetectPolicy* ccDetect = nullptr;
  bool ccDetailSetting = false;  // "CC Detail Test" == 1 runs the detailed thresholds
  VmonRead vmon = VmonRead::kTenBits;
  // The VMON readings and pattern 3's record in the log and the pane, else
  // the readings in the trace and the record without its pane line.
  bool vmonLogged = true;
  // The current tests' start of a measurement.
  std::span<const TimedFrame> currentStart = {};
  // Sent after the Ft2 items' lead wait.
  std::span<const TimedFrame> ft2Start = {};
  // The writes that prepare the control port's power (MP_Ft2_AuxHsMuxWriteMem).
  std::span<const MemWrite> portPrepare = {};
  // The BMC receiver word read through the billboard, else over the SMBus.
  bool bmcByBillBoard = false;
  ICInfoTables icInfo = {};
  const TenGTable* tenG = nullptr;
  // The 10G check's patterns in order (empty: the billboard families'
  // series), and whether PHY 0x0162 is cleared after them.
  std::span<const TenGStep<PdFlow>> tenGSeries = {};
  bool tenGClear = true;
  McmFlashIdRule mcm = {};
  // A chip that takes its IC status, Ft1 patterns and PD message over SMBus
  // rather than through the billboard: the slots run the SMBus steps on its
  // rows. nullptr: the billboard's.
  const SmbusChip* smbusChip = nullptr;
};

// What a model is, as the base reads it.
struct PdModel {
  const char* icName;     // the "IC Name" it accepts: "QuorinE"
  const char* name;       // in the banner and the texts: "QuorinF"
  const char* className;  // "CFt2_QuorinF"
  // The names the test entry accepts, tried in order, its banner naming the
  // one that matched; empty: icName, and the banner names the model.
  std::span<const std::string_view> names = {};
  // The SMBus slave at construction; nullopt: "Slave Addr".
  std::optional<BYTE> slave = std::nullopt;
  WORD patternNumAddr = 0xDF32;  // the pattern register
  // The slave-address search and the class whose search the lines name
  // (nullptr: the model's own).
  SmbusSearchRow search = {};
  const char* searchClass = nullptr;
  // The cycle's items and the Ft2 items (a family that runs rows of its
  // own class leaves them empty).
  std::span<const ItemRow<PdFlow>> items = {};
  std::span<const ItemRow<PdFlow>> ft2Items = {};
};

// True when row n - 1 of a pattern table is pattern n, for all fifteen.
template <class Flow, std::size_t N>
constexpr bool FifteenInOrder(const std::array<PdPattern<Flow>, N>& rows) {
  if (N != 15) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (rows[i].steps.number != static_cast<int>(i) + 1) return false;
  }
  return true;
}

// The clock's seconds since start, for the "Elapsed" lines.
double SecondsSince(DWORD start);

class PdFlow : public CFt2Flow, public LinkedFlow {
 public:
  PdFlow(const PdFamily& family, const PdModel& model);
  ~PdFlow() override;

  const PdFamily& FamilyRow() const { return m_family; }
  const PdModel& ModelRow() const { return m_model; }
  const char* ClassName() const override { return m_model.className; }

  // ---- the base's operations the families set ----
  // The verdict on the handshake line with the billboard's lines set back.
  int Ft2_SetPass() override;
  int Ft2_SetFail() override;
  int Ft2_PowerOff() override;
  int Ft2_PowerOffDut() override;
  int WriteAdcabLogHeader() override;
  BOOL DEV_MPTest() override;

  // ---- the shared steps, in slot order ----
  // Fixture commands and the billboard (pd_flow.cpp).
  virtual int Ft2_ResetHandshakeIO();
  virtual int Ft2_PowerOnDut();
  virtual int Ft2_PowerOn();
  virtual int MP_Ft2_PollingBillBoard();
  virtual int MP_Ft2_Open_BillBoard();
  // IC information (pd_flow_measure.cpp).
  virtual int MP_Ft2_CheckICInfo();
  // The Ft1 step and the pattern loop (pd_flow_patterns.cpp).
  virtual int MP_Ft1_Test();
  virtual int MP_Ft1_PatternLoop();
  virtual int MP_Ft1_PollingPattern(WORD addr, int level, BYTE bit, int timeoutMs);
  virtual int MP_Ft1_SetPatternX(WORD addr, BYTE pattern);
  // The SMBus chip's pattern register read until it answers (its row's
  // poll); 0 for a family whose chip has no such register.
  virtual int MP_Ft1_PollingPatternValue(WORD addr, int timeoutMs);
  // Each pattern's slot runs the family's pattern of that number.
  virtual int MP_Ft1_CheckPattern1(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(1, level, bit, timeoutMs); }
  virtual int MP_Ft1_CheckPattern2(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(2, level, bit, timeoutMs); }
  virtual int MP_Ft1_CheckPattern3(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(3, level, bit, timeoutMs); }
  virtual int MP_Ft1_CheckPattern4(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(4, level, bit, timeoutMs); }
  virtual int MP_Ft1_CheckPattern5(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(5, level, bit, timeoutMs); }
  virtual int MP_Ft1_CheckPattern6(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(6, level, bit, timeoutMs); }
  virtual int MP_Ft1_CheckPattern7(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(7, level, bit, timeoutMs); }
  virtual int MP_Ft1_CheckPattern8(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(8, level, bit, timeoutMs); }
  virtual int MP_Ft1_CheckPattern9(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(9, level, bit, timeoutMs); }
  virtual int MP_Ft1_CheckPattern10(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(10, level, bit, timeoutMs); }
  virtual int MP_Ft1_CheckPattern11(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(11, level, bit, timeoutMs); }
  virtual int MP_Ft1_CheckPattern12(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(12, level, bit, timeoutMs); }
  virtual int MP_Ft1_CheckPattern13(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(13, level, bit, timeoutMs); }
  virtual int MP_Ft1_CheckPattern14(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(14, level, bit, timeoutMs); }
  virtual int MP_Ft1_CheckPattern15(int level, BYTE bit, int timeoutMs) { return RunFt1Pattern(15, level, bit, timeoutMs); }
  // PD message and current tests (pd_flow_measure.cpp).
  virtual int MP_Ft1_PDMessageTest();
  virtual int MP_Ft1_OperationCurrentTest();
  virtual int MP_Ft1_PDIdleCurrentTest();
  // The model's Ft2 items (pd_flow.cpp).
  virtual int MP_Ft2_Test();
  // The 10G mux routes and check, the control-port helpers and the port mux
  // checks (pd_flow_measure.cpp).
  virtual int MP_Ft2_10GMuxInvertUSBDSP1() { return Ft2_10GMuxRoute(0); }
  virtual int MP_Ft2_10GMuxPositiveUSBDSP2() { return Ft2_10GMuxRoute(1); }
  virtual int MP_Ft2_10GMuxPositiveDPDSP1() { return Ft2_10GMuxRoute(2); }
  virtual int MP_Ft2_10GMuxPositiveDPDSP2() { return Ft2_10GMuxRoute(3); }
  virtual int MP_Ft2_10GMuxInvertDPDSP1() { return Ft2_10GMuxRoute(4); }
  virtual int MP_Ft2_10GMuxInvertDPDSP2() { return Ft2_10GMuxRoute(5); }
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
  // The SMBus slave-address search over the model's row; the address found
  // goes to m_bySlaveAddr (pd_flow.cpp).
  virtual int MP_Check_Smbus();
  virtual int MP_Ft2_CheckMCMFlashID() { return CheckMcmFlashId(m_family.mcm); }
  virtual int MP_Ft2_CheckCCLogic() { return 1; }
  virtual int MP_Ft2_CheckHPD() { return 1; }
  // The BMC receiver dump (pd_flow_measure.cpp) and the data log (pd_flow.cpp).
  virtual int MP_Ft2_DumpBMCRX();
  virtual int WriteAdcabRecord();

  // ---- plain operations ----
  // The items of a cycle: the model's rows.
  virtual int RunTestItems();
  // Pattern n of the family's table.
  virtual int RunFt1Pattern(int number, int level, BYTE bit, int timeoutMs);
  // The pattern loop over the given patterns (bit n, pattern n).
  int RunFt1PatternLoop(unsigned patternBits, PatternLevel levels = PatternLevel::kToggleFromLow);
  // The Ft2 items after their lead wait and start frames; the first failure ends them.
  template <class Flow>
  int RunFt2Items(std::span<const ItemRow<Flow>> items);
  // The base's CloseBillBoard as an item (always 1).
  int MP_Ft2_CloseBillBoard();
  // A time-out or delay setting in ms; a negative one counts as 0.
  unsigned TimeoutSetting(int CUserIni::*member) const;
  // The card reader on a port of the hub under test (pd_flow_measure.cpp).
  int MP_Ft2_FindSpecChild(BYTE port, int speed, int timeoutMs);
  // The operation and PD idle current tests' shared body.
  int RunCurrentTest(const char* name, int CUserIni::*down, int CUserIni::*up);
  // A PHY word of the PD controller at m_bySlaveAddr.
  bool WritePdPhy(WORD reg, WORD value);
  // The SMBus chip made ready for its calibration (PrepareSmbusChip), its
  // pass line in the log alone (calibration_steps.cpp).
  int Ft2_InitSmbusChip();
  // A 10G route slot: the four words of that row of the family's table (or
  // of a model's own), each read back where the row says.
  int Ft2_10GMuxRoute(int row) { return Ft2_10GMuxRoute(*m_family.tenG, row); }
  int Ft2_10GMuxRoute(const TenGTable& table, int row);
  // The steps in order, each followed by settleMs (100 ms when not given)
  // and its result poll; then PHY 0x0162 cleared unless "Stop after fail" is
  // on and clearAlways is not (never, without clear).
  template <class Flow>
  int RunTenGSeries(std::span<const TenGStep<Flow>> series, bool clearAlways, std::optional<DWORD> settleMs = {},
                    bool clear = true);
  // A port-mux script on the flow's own operations ("Polling MUX Timeout"),
  // the card reader wanted at that speed; a reader that takes the
  // billboard's port is waited for as the billboard is.
  enum class MuxWait { kPortStatus, kBillBoard };
  // The card reader's speed codes a script asks for.
  static constexpr int kSpeedFull = 1;
  static constexpr int kSpeedHigh = 2;
  int RunPortMuxScript(const PortMuxScript& script, int speed, MuxWait wait = MuxWait::kPortStatus);
  // The same after frames sent first (not looked at), then "<name> Elapsed"
  // with the time of both.
  int RunTimedPortMux(const PortMuxScript& script, int speed, MuxWait wait = MuxWait::kPortStatus,
                      std::span<const TimedFrame> before = {});
  // The connect poll of a script: the DSP's status (the speed is judged by
  // the script's reader step).
  virtual int PollMuxConnected(WORD statusAddr, WORD speedAddr, unsigned timeoutMs);
  // The MCM flash ID read as the rule says (pd_flow_measure.cpp).
  int CheckMcmFlashId(const McmFlashIdRule& rule);
  // The PD controller's IC status through the link, bytes 2 and 7 in the
  // log; false after "Check IC Info Fail: Get IC Status Fail".
  static constexpr int kICStatusBytes = 20;
  bool ReadICStatus(PdLink& link, std::span<BYTE, kICStatusBytes> status);
  // The billboard's IC status against the tables; 1 when all match.
  int CheckICInfoTables(const ICInfoTables& tables);
  // The fixture's VCC source and the CC-detect calibration (pd_flow_patterns.cpp).
  int MP_Ft1_Enable_VCC(BYTE value21, BYTE value22, BYTE command, BYTE expected, BYTE mask);
  int MP_Ft1_CCDetect();
  // The fixture's VCC level of patterns 7-10 (its relay, then two commands).
  int Ft1_SupplySetup(int number, WORD level);
  // Five VMON reads of billboard memory 0xDA50 averaged into *average; 0
  // after pattern n's failure line. printed: the readings and the average in
  // the log as well as the trace.
  int Ft1_AverageVmon(int pattern, const char* name, int* average, bool printed = true);
  // The PD controller's vendor commands enabled at m_bySlaveAddr and
  // disabled again at 0xD4.
  int Ft1_CheckSmbus(const char* passText, const char* failText);
  // Relay frames, each followed by delayMs ("Pattern4 Relay Delay").
  bool SendRelays(std::span<const TimedFrame> frames);
  // The shared pattern hooks: pattern 1's and 6's lines put back (unless
  // "Stop after fail" after a failed poll; 6 then checks the SMBus), the
  // VMON averages of 2 and 3 (3 with its data-log record), the BMC dump of
  // 10, 15's CC-detect calibration with its trims written back (after 300 ms
  // when the number was set first), and its release.
  int Ft1_Pattern1AfterPoll(int polled);
  int Ft1_Pattern2AfterPoll(int polled);
  int Ft1_Pattern3BeforeSet();
  int Ft1_Pattern4BeforeSet();
  int Ft1_Pattern4AfterPoll(int polled);
  int Ft1_Pattern6AfterPoll(int polled);
  int Ft1_Pattern10AfterPoll(int polled);
  int Ft1_Pattern10Dump();  // the dump alone; 1
  int Ft1_Pattern15CcDetect();
  int Ft1_Pattern15AfterSet();
  int Ft1_Pattern15AfterPoll(int polled);
  int Ft1_Pattern15Release();  // the release alone; 1

  // What the engines ask of a flow.
  static bool Stopping();
  int Setting(int CUserIni::*member) const;
  std::string Setting(std::string CUserIni::*member) const;
  void ReportErrType(int errType) { UpdateErrCnt(errType); }
  // The PD controller at m_bySlaveAddr behind the hub under test.
  PdLink Pd() { return PdLink::Smbus(Hub(), m_HubDevInst, m_bySlaveAddr); }
  PdLink BillBoard() { return PdLink::Billboard(Hub()); }

  // ---- fields ----
  // The PD controller's SMBus slave address.
  BYTE m_bySlaveAddr = 0xD4;
  // The CC-detect trims of PHY 0x0109, 0x010A, 0x010B, 0x010C, from the last calibration.
  std::array<WORD, 4> m_wCCDetValue{};
  // The pattern register.
  WORD m_wPatternNumAddr = 0xDF32;
  // VMON averages of patterns 2 and 3; 0 until a run measures them.
  int m_iVmon1V = 0;
  int m_iVmon025V = 0;
  // Whether this cycle's data-log record was begun (pattern 3); pattern 10
  // begins one of its own otherwise.
  bool m_bAdcabRecordOpen = false;

 protected:
  // A pattern of the family's table acknowledged through the pattern
  // register: the supply, the number written to the register's low nibble,
  // the row's after-set work, the poll of the acknowledgement bit.
  template <class Flow>
  int RunRegisterPattern(const PdPattern<Flow>& row, int level, BYTE bit, int timeoutMs);

 private:
  const PdFamily& m_family;
  PdModel m_model;
};

// The pattern slots of the loop, pattern n calling MP_Ft1_CheckPattern<n>.
std::span<const PatternCheck<PdFlow, int>> PdPatternChecks();

// ---- the templates ----

template <class Flow>
int PdFlow::RunFt2Items(std::span<const ItemRow<Flow>> items) {
  static constexpr ItemTexts kTexts{.passElapsed = false};
  constexpr DWORD kLeadMs = 50;
  WaitUnlessStopped(kLeadMs);
  SendFrames(Fixture(), m_family.ft2Start, OnFrameFail::kIgnore);
  // A stop skips the rest; the cycle then ends cancelled.
  for (const ItemRow<Flow>& row : items) {
    if (RunItem(static_cast<Flow&>(*this), row, kTexts) == 0) return 0;
  }
  return 1;
}

template <class Flow>
int PdFlow::RunTenGSeries(std::span<const TenGStep<Flow>> series, bool clearAlways, std::optional<DWORD> settleMs,
                          bool clear) {
  constexpr WORD kHub = 0xDF45;
  constexpr DWORD kSettleMs = 100;
  const DWORD start = kiv::TickCount();
  const int timeout = Setting(&CUserIni::m_iFT2PollingMUXTimeout);
  Flow& flow = static_cast<Flow&>(*this);
  int result = 1;
  for (const TenGStep<Flow>& step : series) {
    if ((flow.*step.pattern)() == 0) {
      if (!Stopping()) PrintMessage(kLevelFailDetail, "Check 10G Mux Fail: %s fail", step.name);
      result = 0;
      break;
    }
    WaitUnlessStopped(settleMs.value_or(kSettleMs));
    if (flow.MP_Ft2_10GMuxPolling(kHub, step.command, step.failMask, timeout) == 0) {
      result = 0;
      break;
    }
  }
  // The route back to none, also after a failure; the family keeps it set
  // for the operator to look at when asked to stop after a failure.
  if (clear && (clearAlways || Setting(&CUserIni::m_bFt2FailStop) == 0) && !WritePdPhy(0x0162, 0x0000)) {
    PrintMessage(kLevelFailDetail, "Check 10G MUX Fail: SmBus_WritePhy 0x0000 to addr(0x0162) Fail");
    result = 0;
  }
  PrintMessage(kLevelResult, "Check 10G MUX Elapsed %07.3f s\r\n", SecondsSince(start));
  return result;
}

namespace pd_detail {

// The pattern register through the flow's own slots, so that a model's
// override applies: the request sets the number, the wait polls the bit.
template <class Flow>
class RegisterPatternAck : public PatternAck {
 public:
  RegisterPatternAck(Flow& flow, const PdPattern<Flow>& row, BYTE bit) : m_flow(flow), m_row(row), m_bit(bit) {}

  bool Request(int number) override {
    if (m_row.supplyLevel != 0 && m_flow.Ft1_SupplySetup(number, m_row.supplyLevel) == 0) return false;
    if (m_flow.MP_Ft1_SetPatternX(m_flow.m_wPatternNumAddr, static_cast<BYTE>(number)) == 0) {
      m_flow.PrintMessage(CFt2Flow::kLevelFailDetail, "Ft1 Check Pattern %d Fail: Set Pattern number fail", number);
      return false;
    }
    return m_row.afterSet == nullptr || (m_flow.*m_row.afterSet)() != 0;
  }
  bool Await(bool level, unsigned timeoutMs) override {
    m_flow.PrintMessage(CFt2Flow::kLevelDetail, "Ft1 Check Pattern %d need bit(%d) is %d", m_row.steps.number, m_bit,
                        level ? 1 : 0);
    int result =
        m_flow.MP_Ft1_PollingPattern(m_flow.m_wPatternNumAddr, level ? 1 : 0, m_bit, static_cast<int>(timeoutMs));
    if (m_row.afterPoll != nullptr) result = (m_flow.*m_row.afterPoll)(result);
    return result != 0;
  }

 private:
  Flow& m_flow;
  const PdPattern<Flow>& m_row;
  BYTE m_bit;
};

}  // namespace pd_detail

template <class Flow>
int PdFlow::RunRegisterPattern(const PdPattern<Flow>& row, int level, BYTE bit, int timeoutMs) {
  Flow& flow = static_cast<Flow&>(*this);
  pd_detail::RegisterPatternAck<Flow> ack(flow, row, bit);
  return RunPattern(flow, row.steps, Fixture(), ack, level != 0, SettingMs(timeoutMs));
}

}  // namespace kiv::ft2
