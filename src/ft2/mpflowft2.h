#pragma once
// The base of every FT2 and FT3 test flow. One flow per slot lives for the
// whole program (counters and the error state carry over from one run to the
// next); the slot thread drives it cycle by cycle, only through the virtual
// operations below, in this order:
//   once per slot-thread start: Ft2_CheckModuleLink, and when it answers 1,
//     Ft2_PowerOff;
//   per cycle: Ft2_CheckReady until ready; StartTimer, OpenLogFiles, the
//     "test start" line, Ft2_PreTest, Ft2_PrePowerOn; the wait for a hub;
//     DEV_MPTest (which sends the verdict and counts the cycle itself), or
//     FailWithoutHub when no hub came, or CancelCycle when testing stopped
//     first; Ft2_ResetPwr after DEV_MPTest; then CloseLogFiles.
// A cycle that testing stopped before its verdict is cancelled: it left the
// chip untested, so it gets the fail verdict, yet it is counted apart from
// the chip's failures and gives no error type.
// The families replace what their models do differently; the base supplies
// the message printer, the two log files, the statistics, the repeated-error
// count and the fixture operations.
#include <functional>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>

#include "ft2/ft2_counters.h"
#include "ft2/ft2_log_file.h"
#include "platform/types.h"
#include "programming/mpflow2.h"

class CFt2Flow : public CMpFlow2 {
 public:
  // Message levels; the setting "Log Level" is the mask of those that reach
  // the main log. Every message also goes to the debugger trace.
  static constexpr int kLevelResult = 1;
  static constexpr int kLevelFailDetail = 2;
  static constexpr int kLevelDetail = 4;
  // A message is cut to this many characters.
  static constexpr int kMaxMessageChars = 2047;

  // Ft2_Read_Uart waits this many times this long for the answer byte.
  static constexpr int kAnswerPolls = 100;
  static constexpr DWORD kAnswerPollMs = 10;

  // The slot thread's hub-absent failure sends this code to register 05.
  static constexpr int kNoHubErrCodeRegister = 5;
  static constexpr WORD kNoHubErrCode = 0xFFF7;

  // Both log names are fixed here, from "IC Name" and the local time.
  CFt2Flow();
  ~CFt2Flow() override;

  // ---- the operations the slot thread calls (the families replace some) ----
  // Fixture register 06 <- FF, then Ft2_ResetPwr, then Ft2_PowerOffDut; 1.
  // Run once as the slot starts: a chip that a killed run left powered, its
  // pattern state half way, starts the first cycle from off.
  virtual int Ft2_PowerOff();
  // The device under test's own power off; the base has none to switch.
  virtual int Ft2_PowerOffDut();
  // Re-powers the device under test: the first maker hub's registers, then
  // fixture frames to 09, 0A, 07 and 08; 0 (no caller looks at it).
  virtual int Ft2_ResetPwr();
  virtual int Ft2_PreTest();
  virtual int Ft2_PrePowerOn();
  // The verdict handshakes; the base sends nothing and answers 0.
  virtual int Ft2_SetPass();
  virtual int Ft2_SetFail();
  virtual int Ft2_SetErrCode(int reg, WORD code);
  // The data log's column header; the base writes none.
  virtual int WriteAdcabLogHeader();
  // One test cycle of the model; 1 pass, 0 fail. The base serves an "IC
  // Name" that names no model: a box, a failed cycle.
  virtual BOOL DEV_MPTest();
  virtual void UpdatePassCnt();
  virtual void UpdateFailCnt();
  // Counts a cancelled cycle with its statistics lines.
  virtual void UpdateCancelCnt();
  virtual void UpdateErrCnt(int errType);
  // The flow's class, as the model table names it.
  virtual const char* ClassName() const { return "CFt2Flow"; }

  // ---- messages and logs ----
  int PrintMessage(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // The text and CR LF, to the main log when it is open.
  void WriteLog(const std::string& text);
  // The text as it is, to the data log when it is open.
  void WriteAdcabLog(const std::string& text);
  // "BYTE(0x..): 0x.." a byte, then an empty line; 0.
  int DumpBytes(int level, const BYTE* data, unsigned length);
  int OpenLogFiles();
  int CloseLogFiles();
  void StartTimer();

  // ---- the fixture ----
  // Sends a query frame and polls for its one-byte answer; 1 when it came.
  int Ft2_Read_Uart(const BYTE* frame, int length, BYTE* answer);
  // 1 when the fixture reports ready (register 01, bit 4); the argument is
  // not used.
  int Ft2_CheckReady(int unused);
  // The same query, telling a fixture that did not answer from one that is
  // not ready.
  enum class ReadyAnswer { kReady, kNotReady, kSilent };
  ReadyAnswer Ft2_ReadReady();
  // The link check, three tries. A fixture that fails it gets its box and the
  // answer 0: the slot then drives no power or relay frames at that port and
  // starts no cycle until the run is restarted.
  int Ft2_CheckModuleLink();
  // One write frame reg <- value; the number of bytes sent, 0 on failure.
  int Ft2_WriteReg(BYTE reg, BYTE value);
  // One query of a register; 1 with the answer, 0 when none came.
  int Ft2_QueryReg(BYTE reg, BYTE* answer);
  // A verdict handshake: register 01 is queried first; when that fails
  // nothing is written, and the operator is told ("Fixture verdict not sent",
  // in the log and the pane). Otherwise the frames go out back to back, as
  // one exchange. 1 when they were sent.
  struct Frame {
    BYTE reg;
    BYTE value;
  };
  int Ft2_SendVerdict(std::initializer_list<Frame> frames);

  // ---- what the slot thread shares with every flow ----
  // The cycle failed because no hub came in time: error type 28, the log
  // line, the count, the error code and the fail handshake, the statistics.
  void FailWithoutHub();
  // Whether the error type has repeated as often as "Same Error Repeat Count
  // in succession" allows: the slot stops.
  bool ErrorRepeatLimitReached() const;
  // The cycle was stopped before the test began (in the wait for the hub):
  // the cancelled line, the fail verdict (Ft2_SetFail, as for a missing
  // hub), the count.
  virtual void CancelCycle();
  // "%d(th) test has been cancelled", as the stop is found.
  void PrintCancelled();
  // The end of a cancelled cycle, after its close: the fail verdict when
  // sendFail is set (the flow's own handshake), then the count.
  void EndCancelled(const std::function<int()>& sendFail);

  // ---- helpers of the families ----
  // A card reader on that downstream port of the hub under test at that
  // speed (0 low, 1 full, 2 high, 3 super).
  BOOL MP_FindSpecChild(BYTE port, int speed);
  // Whether the ancestor stands above the device in the device tree (the
  // device itself does not count).
  BOOL IsChildOf(DWORD ancestor, DWORD device);
  // Vendor commands off and the billboard device closed; results ignored.
  void CloseBillBoard();

  // ---- fields ----
  DWORD m_HubDevInst = 0;    // the hub under test, parent of the child searches
  DWORD m_ChildDevInst = 0;  // a child device found under it
  BOOL m_bFail2 = FALSE;     // hold the slot after this failed cycle
  kiv::ft2::Ft2LogFile m_LogFile;
  kiv::ft2::Ft2LogFile m_AdcabLogFile;
  std::string m_strLogFile;
  std::string m_strAdcabLogFile;
  DWORD m_dwStartTick = 0;
  DWORD m_dwLongestTime = 0;
  int m_nTestCnt = 0;  // cycles finished, cancelled ones too; the running one is m_nTestCnt + 1
  int m_nFailCnt = 0;
  int m_nPassCnt = 0;
  int m_nCancelCnt = 0;  // cycles that testing stopped before their verdict
  kiv::ft2::Counters m_Counts;
  int m_nErrType = 0;       // of the last failure; 0 after a pass
  int m_nErrRepeatCnt = 0;  // repeats of m_nErrType in succession, 0 on its first

  // The flow's own lock, for the families whose worker threads share the
  // flow's hub calls with the slot thread. Recursive: their steps nest.
  std::recursive_mutex m_FlowMutex;

 protected:
  enum class Verdict { kFail, kPass, kCancelled };
  // The statistics lines of the family up to the verdict line; afterFail
  // after a failed or cancelled cycle. The base: the counters, the error
  // type and an empty line.
  virtual void ReportCounters(bool afterFail);
  // "<text><count>" for each line, at the result level.
  void PrintStatistics(std::span<const kiv::ft2::StatisticsLine> lines);
  // The lines of a counted cycle: statistics, times, the verdict and pass
  // rate; then the pause after the count.
  void ReportCycle(Verdict verdict);
  // The part of ReportCycle after the statistics. The pass rate is of the
  // passed and failed cycles; a cancelled one counts in neither.
  void ReportTimesAndRate(Verdict verdict);
  // Counts a cycle; a pass also ends a run of equal errors.
  void CountCycle(Verdict verdict);
  // The elapsed time of the cycle, with the longest so far updated; ms.
  DWORD TakeElapsed();
  int LogLevel() const;
  std::string IcName() const;
};
