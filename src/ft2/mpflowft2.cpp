/*
 * Supplies the parts of a test cycle that do not depend on the chip model: register frames to the
 * fixture over the serial port, the power reset through the first hub, messages and logs, and the
 * count of verdicts. The counters and the last error type stay in the flow from one cycle to the
 * next. A failure's type is recorded through UpdateErrCnt; the cycle is then counted and only
 * after that reported, because the statistics lines read the updated counters. Port traffic that
 * must stay together runs under the port's exchange.
 */
#include "ft2/mpflowft2.h"

#include <cstdarg>
#include <mutex>

#include "access/comport.h"
#include "access/crlibexternaluse.h"
#include "access/hublibexternaluse.h"
#include "config/user_ini.h"
#include "ft2/ft2_err_type.h"
#include "ft2/fixture_map.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "programming/zelthread.h"
#include "views/operator_prompt.h"
#include "views/slot_pane.h"

namespace {

constexpr char kTracePrefix[] = "---===---";

// The base power reset writes 08 to these two registers of the first hub.
constexpr int kResetPwrRegA = 0xDF70;
constexpr int kResetPwrRegB = 0xDF72;
constexpr BYTE kResetPwrValue = 0x08;

constexpr int kLinkCheckTries = 3;
// A device tree deeper than this is no tree of USB devices; the walk stops.
constexpr int kMaxParentWalk = 64;

constexpr char kVerdictNotSent[] = "Fixture verdict not sent";

// The fields are zero-padded and run from year to second, so the log names of one chip sort by
// time.
std::string TimeText(const kiv::LocalTime& t) {
  return kiv::StrFormat("%04d-%02d-%02d-%02d-%02d-%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

}  // namespace

CFt2Flow::CFt2Flow() {
  const std::string name = kiv::ft2::LogNamePart(IcName());
  const std::string time = TimeText(kiv::GetLocalTime());
  m_strLogFile = name + "_LOG" + time + ".TXT";
  m_strAdcabLogFile = name + "_ADCAB_LOG" + time + ".TXT";
}

CFt2Flow::~CFt2Flow() { CloseLogFiles(); }

std::string CFt2Flow::IcName() const {
  CUserIni* ini = GetUserIni();
  // The returned string is copied while the lock is held, so the caller can use it after the
  // setting changes.
  std::lock_guard<std::recursive_mutex> lock(ini->SettingsLock());
  return ini->m_strFT2ICName;
}

int CFt2Flow::LogLevel() const { return GetUserIni()->Get(&CUserIni::m_iFT2LogLevel); }

// ---- messages and logs ----

int CFt2Flow::PrintMessage(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = kiv::StrFormatV(format, args);
  va_end(args);
  // The cut comes before the newline is added, so a text of 3000 characters still ends its line
  // and comes to 2048 with it.
  if (text.size() > static_cast<size_t>(kMaxMessageChars)) text.resize(kMaxMessageChars);
  text += "\n";
  kiv::TraceText(kTracePrefix + text);
  // The level is tested against a bit mask: a setting of 5 lets levels 1 and 4 into the main log
  // and keeps 2 out. The trace above gets the text whatever the setting.
  if ((level & LogLevel()) != 0) WriteLog(text);
  return 0;
}

void CFt2Flow::WriteLog(const std::string& text) { m_LogFile.Write(text + "\r\n"); }

void CFt2Flow::WriteAdcabLog(const std::string& text) { m_AdcabLogFile.Write(text); }

int CFt2Flow::DumpBytes(int level, const BYTE* data, unsigned length) {
  for (unsigned i = 0; i < length; ++i) PrintMessage(level, "BYTE(0x%02x): 0x%02x", i, data[i]);
  PrintMessage(level, "%s", "");
  return 0;
}

int CFt2Flow::OpenLogFiles() {
  if (!m_AdcabLogFile.IsOpen() && m_AdcabLogFile.Open(m_strAdcabLogFile)) {
    // Under the file's lock: two slots opening the new file at once write
    // one header.
    const auto hold = m_AdcabLogFile.Hold();
    // A length that cannot be read is nullopt, which does not equal 0, so no header is written in
    // that case.
    if (m_AdcabLogFile.Length() == 0u) WriteAdcabLogHeader();
  }
  // With a level of 0 no message passes the mask in PrintMessage, so the main log is not even
  // created. The data log above does not depend on the level.
  if (LogLevel() != 0 && !m_LogFile.IsOpen()) m_LogFile.Open(m_strLogFile);
  return 0;
}

int CFt2Flow::CloseLogFiles() {
  m_LogFile.Close();
  m_AdcabLogFile.Close();
  return 0;
}

void CFt2Flow::StartTimer() { m_dwStartTick = kiv::TickCount(); }

// ---- statistics ----

DWORD CFt2Flow::TakeElapsed() {
  // Unsigned subtraction stays right when the tick counter wraps between start and end: a start of
  // 0xFFFFFFF0 and an end of 0x10 give 0x20, which is 32 ms.
  const DWORD elapsed = kiv::TickCount() - m_dwStartTick;
  if (elapsed > m_dwLongestTime) m_dwLongestTime = elapsed;
  return elapsed;
}

void CFt2Flow::PrintStatistics(std::span<const kiv::ft2::StatisticsLine> lines) {
  for (const kiv::ft2::StatisticsLine& line : lines) {
    PrintMessage(kLevelResult, "%s%d", line.text, m_Counts[line.counter]);
  }
}

void CFt2Flow::ReportCounters(bool /*afterFail*/) {
  using kiv::ft2::Counter;
  static constexpr kiv::ft2::StatisticsLine kLines[] = {
      {.text = "Total Check Zel Hub  Fail Cnt ", .counter = Counter::kZelHub},
      {.text = "Total Check FT1      Fail Cnt ", .counter = Counter::kFt1},
      {.text = "Total Check IC Info  Fail Cnt ", .counter = Counter::kICInfo},
      {.text = "Total Check 10G Mux  Fail Cnt ", .counter = Counter::k10GMux},
      {.text = "Total Check Aux Mux  Fail Cnt ", .counter = Counter::kAuxMux},
      {.text = "Total Check HS Mux   Fail Cnt ", .counter = Counter::kHSMux},
      {.text = "Total Check MCM ID   Fail Cnt ", .counter = Counter::kMCMID},
      {.text = "Total Check CC Logic Fail Cnt ", .counter = Counter::kCCLogic},
      {.text = "Total Check HPD      Fail Cnt ", .counter = Counter::kHPD},
  };
  PrintStatistics(kLines);
  PrintMessage(kLevelResult, "Current Error Type  %d, and repeat time is %d", m_nErrType, m_nErrRepeatCnt);
  PrintMessage(kLevelResult, "%s", "");
}

void CFt2Flow::ReportCycle(Verdict verdict) {
  ReportCounters(verdict != Verdict::kPass);
  ReportTimesAndRate(verdict);
}

void CFt2Flow::ReportTimesAndRate(Verdict verdict) {
  const bool passed = verdict == Verdict::kPass;
  // TakeElapsed may raise m_dwLongestTime, so it has to run before the next line reads that field.
  // A cycle of 12340 ms that is the longest so far prints 0012.34 for both times.
  const double elapsed = TakeElapsed() / 1000.0;
  const double longest = m_dwLongestTime / 1000.0;
  PrintMessage(kLevelResult, "Current Test Time Elapsed %07.2f s, Longest Test Time Elapsed %07.2f s", elapsed,
               longest);
  if (_pRightView != nullptr) {
    // A fail shows its elapsed time only, on the fail background: the line
    // belongs to the round's verdict, and a green line under a failed round
    // reads as a pass.
    if (passed) {
      _pRightView->ShowPassMsg(kiv::StrFormat(
          "\nCurrent Test Time Elapsed %07.2f s, Longest Test Time Elapsed %07.2f s\n", elapsed, longest));
    } else {
      _pRightView->ShowFailMsg(kiv::StrFormat("Current Test Time Elapsed %07.2f s\n", elapsed));
    }
  }
  // Of the cycles that judged a chip: a cancelled one judged none. With no
  // cycle cancelled the lines read as they always have.
  const int judged = m_nPassCnt + m_nFailCnt;
  // With 3 passes, 1 fail and 2 cancelled cycles, judged is 4 and the rate 75.00. While there are
  // only cancelled cycles judged is 0, and the test keeps the division from running.
  const double rate = judged == 0 ? 0.0 : 100.0 * m_nPassCnt / judged;
  if (verdict == Verdict::kCancelled) {
    PrintMessage(kLevelResult,
                 "=======%d(th) test cancelled, total pass %d, fail %d, cancelled %d, pass rate %5.2f=======\r\n",
                 m_nTestCnt, m_nPassCnt, m_nFailCnt, m_nCancelCnt, rate);
  } else if (m_nCancelCnt != 0) {
    PrintMessage(kLevelResult,
                 passed ? "=======%d(th) test Pass, total pass %d, fail %d, cancelled %d, pass rate %5.2f=======\r\n"
                        : "=======%d(th) test fail, total pass %d, fail %d, cancelled %d, pass rate %5.2f=======\r\n",
                 m_nTestCnt, m_nPassCnt, m_nFailCnt, m_nCancelCnt, rate);
  } else {
    PrintMessage(kLevelResult,
                 passed ? "=======%d(th) test Pass, total pass %d, fail %d, pass rate %5.2f=======\r\n"
                        : "=======%d(th) test fail, total pass %d, fail %d, pass rate %5.2f=======\r\n",
                 m_nTestCnt, m_nPassCnt, m_nFailCnt, rate);
  }
  kiv::Sleep(Ft2Fixture::kAfterWriteMs);
}

void CFt2Flow::CountCycle(Verdict verdict) {
  // Each call raises this total and exactly one of the three verdict counts, so the total stays
  // their sum.
  ++m_nTestCnt;
  switch (verdict) {
    case Verdict::kFail:
      // The error type and its repeat count are left alone here; they belong to UpdateErrCnt,
      // which the failing step calls.
      ++m_nFailCnt;
      break;
    case Verdict::kCancelled:
      // No fault of the chip: the run of equal errors stands as it was.
      ++m_nCancelCnt;
      break;
    case Verdict::kPass:
      ++m_nPassCnt;
      m_nErrType = Ft2ErrType::kNone;
      m_nErrRepeatCnt = 0;
      break;
  }
}

void CFt2Flow::UpdatePassCnt() {
  CountCycle(Verdict::kPass);
  ReportCycle(Verdict::kPass);
}

void CFt2Flow::UpdateFailCnt() {
  CountCycle(Verdict::kFail);
  ReportCycle(Verdict::kFail);
}

void CFt2Flow::UpdateCancelCnt() {
  CountCycle(Verdict::kCancelled);
  ReportCycle(Verdict::kCancelled);
}

void CFt2Flow::UpdateErrCnt(int errType) {
  PrintMessage(kLevelResult, "UpdateErrCnt: previous Error Type : %d, Current Error Type : %d", m_nErrType, errType);
  // The comparison needs the previous type, so it comes before the assignment. Failures of type
  // 28, 28, 28 give counts 0, 1, 2; a following 5 gives 0. A pass sets the type to 0, so the next
  // 28 starts at 0 again.
  m_nErrRepeatCnt = errType == m_nErrType ? m_nErrRepeatCnt + 1 : 0;
  m_nErrType = errType;
  PrintMessage(kLevelResult, "UpdateErrCnt: previous Error Type : %d, repeat count : %d", m_nErrType, m_nErrRepeatCnt);
}

void CFt2Flow::FailWithoutHub() {
  UpdateErrCnt(Ft2ErrType::kHubMissing);
  // UpdateFailCnt has not counted this cycle yet, hence the + 1: in the fifth cycle m_nTestCnt is
  // still 4.
  PrintMessage(kLevelResult, "%d(th) test fail: Can not check ZEL HUB", m_nTestCnt + 1);
  ++m_Counts[kiv::ft2::Counter::kZelHub];
  // This call and the next are virtual, and the base versions send nothing; the fixture sees the
  // code and the fail only in a family that replaces them.
  Ft2_SetErrCode(kNoHubErrCodeRegister, kNoHubErrCode);
  Ft2_SetFail();
  UpdateFailCnt();
}

void CFt2Flow::PrintCancelled() { PrintMessage(kLevelResult, "%d(th) test has been cancelled\r\n", m_nTestCnt + 1); }

void CFt2Flow::EndCancelled(const std::function<int()>& sendFail) {
  // An empty function means that no handshake is sent; the cycle is counted either way. No error
  // type is recorded, so a cancelled cycle cannot bring the slot nearer to its repeat limit.
  if (sendFail) sendFail();
  UpdateCancelCnt();
}

void CFt2Flow::CancelCycle() {
  PrintCancelled();
  EndCancelled([this] { return Ft2_SetFail(); });
}

bool CFt2Flow::ErrorRepeatLimitReached() const {
  // The count is 0 at the first failure of a type, so a setting of 3 is reached at the fourth
  // equal failure in a row.
  return m_nErrRepeatCnt >= GetUserIni()->Get(&CUserIni::m_iFT2SameErrorRepeatCountInSuccession);
}

// ---- the base operations ----

int CFt2Flow::Ft2_PowerOff() {
  Ft2_WriteReg(Ft2Fixture::kRegPort06, 0xFF);
  kiv::Sleep(Ft2Fixture::kAfterWriteMs);
  // This call and the next are virtual, so a family's own reset and power off run here. Their
  // results are not looked at, and the answer is 1 regardless.
  Ft2_ResetPwr();
  Ft2_PowerOffDut();
  return 1;
}

int CFt2Flow::Ft2_PowerOffDut() { return 1; }

int CFt2Flow::Ft2_ResetPwr() {
  int index = 0;
  DWORD hub = g_pHubLib != nullptr ? g_pHubLib->QK_Open(&index) : 0;
  if (hub == 0) {
    kiv::TraceText("---===---Open ZelHub failed \n");
    // Without a hub the method ends here, before the four fixture frames at its end are sent.
    return 0;
  }
  g_pHubLib->QK_VdCmdEnable(hub, 1);
  for (const int reg : {kResetPwrRegA, kResetPwrRegB}) {
    BYTE value = kResetPwrValue;
    const bool written = g_pHubLib->QK_WriteMem(hub, reg, &value, 1) != FALSE;
    kiv::Trace("---===---Ft2_ResetPwr write mem 0x%04X 0x08 %s\n", reg, written ? "OK" : "fail");
    // Cleared so that the trace cannot show the 08 just written if the read leaves the buffer
    // untouched. The value read back is only traced and decides nothing.
    value = 0;
    g_pHubLib->QK_ReadMem(hub, reg, &value, 1);
    kiv::Trace("---===---Ft2_ResetPwr read mem from 0x%04X = %#x\n", reg, value);
  }
  // Undone in reverse order: the vendor commands go off while the handle is still valid, and only
  // then is the hub closed.
  g_pHubLib->QK_VdCmdEnable(hub, 0);
  g_pHubLib->QK_Close(hub);
  hub = 0;
  for (const Frame f : {Frame{Ft2Fixture::kRegPort09, 0x00}, Frame{Ft2Fixture::kRegPort0A, 0xDB},
                        Frame{Ft2Fixture::kRegPort07, 0x08}, Frame{Ft2Fixture::kRegPort08, 0xF7}}) {
    // The pause stands before each frame, so the first one also keeps its distance from the hub
    // accesses above.
    kiv::Sleep(Ft2Fixture::kAfterWriteMs);
    Ft2_WriteReg(f.reg, f.value);
  }
  return 0;
}

int CFt2Flow::Ft2_PreTest() { return 1; }

int CFt2Flow::Ft2_PrePowerOn() { return 1; }

int CFt2Flow::Ft2_SetPass() { return 0; }

int CFt2Flow::Ft2_SetFail() { return 0; }

int CFt2Flow::Ft2_SetErrCode(int /*reg*/, WORD /*code*/) { return 0; }

int CFt2Flow::WriteAdcabLogHeader() { return 0; }

BOOL CFt2Flow::DEV_MPTest() {
  kiv::ShowMessageBox(kiv::StrFormat("IC Name(%s) in config.ini not support for FT2", IcName().c_str()), "ERROR");
  // Only the cycle is counted: no error type goes to UpdateErrCnt, so this failure leaves the
  // repeat count as it was.
  UpdateFailCnt();
  return FALSE;
}

// ---- the fixture ----

int CFt2Flow::Ft2_Read_Uart(const BYTE* frame, int length, BYTE* answer) {
  if (g_pComPort == nullptr) return 0;
  // The query and its answer are one exchange; the port drops a stale byte
  // before it sends the query.
  const auto exchange = g_pComPort->Exchange();
  if (g_pComPort->UART_Debug_Write(frame, length) == 0) return 0;
  for (int i = 0; i < kAnswerPolls; ++i) {
    // The pause comes before the read, so even a prompt answer costs one interval. A silent
    // fixture holds the caller, and the port exchange, for at least 100 x 10 ms, about a second.
    kiv::Sleep(kAnswerPollMs);
    if (g_pComPort->Read(answer, 1) == 1) return 1;
  }
  // This reads bytes 4 and 5 of the frame, so a caller must pass at least six bytes.
  kiv::Trace("---===---Ft2_Read_Uart Fail: Read date after write 0x%02X 0x%02X fail", frame[4], frame[5]);
  return 0;
}

int CFt2Flow::Ft2_WriteReg(BYTE reg, BYTE value) {
  if (g_pComPort == nullptr) return 0;
  const auto frame = FixtureWriteFrame(reg, value);
  return g_pComPort->UART_Debug_Write(frame.data(), static_cast<int>(frame.size()));
}

int CFt2Flow::Ft2_QueryReg(BYTE reg, BYTE* answer) {
  const auto frame = FixtureQueryFrame(reg);
  return Ft2_Read_Uart(frame.data(), static_cast<int>(frame.size()), answer);
}

// A silent fixture and one that is not ready both give 0 here; a caller that must tell them apart
// uses Ft2_ReadReady.
int CFt2Flow::Ft2_CheckReady(int /*unused*/) { return Ft2_ReadReady() == ReadyAnswer::kReady ? 1 : 0; }

CFt2Flow::ReadyAnswer CFt2Flow::Ft2_ReadReady() {
  BYTE answer = 0;
  if (Ft2_QueryReg(Ft2Fixture::kRegHandshake, &answer) == 0) return ReadyAnswer::kSilent;
  // Only the ready bit counts, whatever the others hold: with bit 4 as the ready bit, 0x1F means
  // ready and 0x0F does not.
  return (answer & Ft2Fixture::kReadyBit) != 0 ? ReadyAnswer::kReady : ReadyAnswer::kNotReady;
}

int CFt2Flow::Ft2_CheckModuleLink() {
  for (int i = 0; i < kLinkCheckTries; ++i) {
    Ft2_WriteReg(Ft2Fixture::kRegLink, Ft2Fixture::kLinkRequest);
    kiv::Sleep(Ft2Fixture::kAfterWriteMs);
    BYTE answer = 0;
    // Silence and a wrong value both use up a try, and the next try writes the request again. A
    // fixture that stays silent takes about three seconds of polling before the box appears.
    if (Ft2_QueryReg(Ft2Fixture::kRegLink, &answer) == 1 && answer == Ft2Fixture::kLinkAnswer) return 1;
  }
  kiv::ShowFrameMessageBox(
      kiv::StrFormat("FT2 Module Link Check Fail, Return Value not 0x%02X", Ft2Fixture::kLinkAnswer));
  return 0;
}

int CFt2Flow::Ft2_SendVerdict(std::initializer_list<Frame> frames) {
  if (g_pComPort == nullptr) return 0;
  // Held from the query to the last frame, so that no other exchange gets in between.
  // Ft2_Read_Uart takes the exchange again inside this one, so it must allow nesting on the same
  // thread.
  const auto exchange = g_pComPort->Exchange();
  BYTE answer = 0;
  // Only the arrival of an answer matters here; its ready bit is not tested.
  if (Ft2_QueryReg(Ft2Fixture::kRegHandshake, &answer) == 0) {
    PrintMessage(kLevelResult, "%s", kVerdictNotSent);
    if (_pRightView != nullptr) _pRightView->ShowFailMsg(std::string(kVerdictNotSent) + "\n");
    return 0;
  }
  for (const Frame f : frames) Ft2_WriteReg(f.reg, f.value);
  return 1;
}

// ---- helpers of the families ----

BOOL CFt2Flow::IsChildOf(DWORD ancestor, DWORD device) {
  kiv::Trace("Get Parent: %04x\n", device);
  kiv::Trace("Check Parent: %04x\n", ancestor);
  kiv::platform::DeviceTree& tree = *kiv::platform::GetBackend().tree;
  DWORD node = device;
  for (int depth = 0; depth < kMaxParentWalk; ++depth) {
    const std::optional<DWORD> parent = tree.GetParent(node);
    // No parent means that the walk has passed the top of the tree, or that the lookup failed;
    // either way the ancestor was not met.
    if (!parent) return FALSE;
    kiv::Trace("parent: %04x\n", *parent);
    if (*parent == ancestor) return TRUE;
    node = *parent;
  }
  return FALSE;
}

// Tries the card readers by rising index until CR_Open gives 0, and keeps the first one that is
// below m_HubDevInst and on the wanted port. That reader alone decides the result: if its speed is
// wrong, no later one is tried. For port 2 and speed 3, a reader on port 2 that reports speed 2
// gives FALSE and the text "is not Super Speed". m_HubDevInst must be set before the call.
BOOL CFt2Flow::MP_FindSpecChild(BYTE port, int speed) {
  static constexpr const char* kSpeedFound[] = {
      "In MP_FindSpecChild: find Low Speed child device", "In MP_FindSpecChild: find Full Speed child device",
      "In MP_FindSpecChild: find High child device", "In MP_FindSpecChild: find Super Speed child device"};
  static constexpr const char* kSpeedNot[] = {"Low Speed", "Full Speed", "High Speed", "Super Speed"};

  DWORD found = 0;
  if (g_pCrLib != nullptr) {
    for (int index = 0;; ++index) {
      // CR_Open gets a pointer to this copy, so it cannot disturb the loop counter.
      int at = index;
      const DWORD handle = g_pCrLib->CR_Open(&at);
      if (handle == 0) break;
      bool keep = false;
      if (IsChildOf(m_HubDevInst, g_pCrLib->CR_GetHandleInst(handle))) {
        PrintMessage(kLevelDetail, "%s", "In MP_FindSpecChild: Find child device, need to check port index");
        int childPort = 0;
        if (g_pCrLib->CR_GetPortIndex(handle, &childPort) != 0) {
          PrintMessage(kLevelDetail, "In MP_FindSpecChild: Find child device on port (%d)", childPort);
          if (childPort == port) {
            PrintMessage(kLevelDetail, "In MP_FindSpecChild: Find child device on port (%d), need to check speed",
                         childPort);
            keep = true;
          }
        } else {
          PrintMessage(kLevelDetail, "%s", "In MP_FindSpecChild: Find child device but cannot get port index");
        }
      }
      if (keep) {
        // The kept handle leaves the loop open, because the speed query needs it; the other
        // handles are closed before the next index is tried.
        found = handle;
        break;
      }
      g_pCrLib->CR_Close(handle);
    }
  }
  // This also covers a null g_pCrLib, as the loop is skipped then; below this point the pointer
  // can be used without another test.
  if (found == 0) {
    PrintMessage(kLevelFailDetail, "In MP_FindSpecChild Fail: Cannot find specify port(%d) child device", port);
    return FALSE;
  }

  BOOL result = FALSE;
  BYTE got = 0xFF;
  if (g_pCrLib->CR_GetSpeed(found, &got) == 0) {
    PrintMessage(kLevelFailDetail, "%s", "In MP_FindSpecChild Fail: Find child device but cannot get USB Speed");
  } else if (speed < 0 || speed > 3) {
    // The range test comes before the branches that use speed as an index into the four-entry text
    // tables.
    PrintMessage(kLevelFailDetail, "In MP_FindSpecChild: specify speed(%d) is not support", speed);
  } else if (got == speed) {
    PrintMessage(kLevelDetail, "%s", kSpeedFound[speed]);
    result = TRUE;
  } else {
    PrintMessage(kLevelFailDetail, "In MP_FindSpecChild Fail: specify port(%d) child speed(%d) is not %s", port, got,
                 kSpeedNot[speed]);
  }
  // The branches above set result instead of returning, so the kept handle is closed here in each
  // case.
  g_pCrLib->CR_Close(found);
  return result;
}

void CFt2Flow::CloseBillBoard() {
  if (g_pHubLib == nullptr) return;
  // As in Ft2_ResetPwr, the vendor commands are switched off before the device is closed.
  g_pHubLib->QK_Dummy_VdCmdEnable(0);
  g_pHubLib->QK_Dummy_Close();
}
