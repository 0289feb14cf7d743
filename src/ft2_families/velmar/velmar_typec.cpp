/*
 * Runs the Type-C stage of the hub test, from finding the hub again to cutting its power.
 * MP_Ft2_TypeCTest takes the steps in order, the optional ones gated by user settings and the stop
 * request, and turns a failure into one fail text and a 0. Patterns are table rows:
 * RunTypeCPattern hands a row to the shared pattern runner together with a TypeCAck, which writes
 * the command to the hub register and polls for the answer. The steps share m_HubDevInst, which a
 * re-selection renews, so the hub must be re-selected and started before a pattern can run.
 */
#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "config/user_ini.h"
#include "ft2/engine/frame_script.h"
#include "ft2/ft2_err_type.h"
#include "ft2/fixture_map.h"
#include "ft2_families/velmar/velmar.h"
#include "ft2_families/velmar/velmar_tables.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "programming/zelthread.h"
#include "views/slot_pane.h"

// The Type-C half: re-selection, identity, test mode, the pattern loop, the
// golden pattern, the efuse read and the power-off.

namespace {

constexpr int kIdentityReg = 0xDF45;
constexpr int kRevisionReg = 0xDFFF;
// CheckTypeCIdentity compares these two low bits of 0xDF45 and ignores the upper six.
constexpr BYTE kModelCodeMask = 0x03;
constexpr BYTE kCmdTestMode = 0x40;
constexpr BYTE kCmdEqcMode = 0x4F;
constexpr int kGoldenPattern = 13;
constexpr BYTE kPollBit = 7;
constexpr int kPollLevel = 1;
constexpr DWORD kFirstWaitMs = 100;
constexpr DWORD kStartSettleMs = 50;
// With kPollIntervalMs between reads, 50 reads allow about 5 seconds for a start and the 52 below
// about 5.2.
constexpr int kStartReads = 50;
constexpr int kFt2StartReads = 52;
constexpr DWORD kPollIntervalMs = 100;
// Divides a timeout into a number of reads. It must stay equal to kPollIntervalMs, the wait after
// a read, or the polling time drifts from the timeout asked for.
constexpr unsigned kPollStepMs = 100;
constexpr DWORD kPowerOffFirstMs = 50;
constexpr DWORD kPowerOffLastMs = 100;

// The fixture sequences: W(register, value, wait after) rows.
using namespace kiv::ft2;
namespace fx = Ft2Fixture;

constexpr TimedFrame kPowerOff[] = {W(fx::kRegPort0A, 0xFE, kPowerOffFirstMs), W(fx::kRegPort09, 0x00, kPowerOffLastMs)};
// 16 does not fit in the four bits that MP_TypeC_SetPatternX normally replaces, so this value is
// written as the whole byte.
constexpr BYTE kWholePattern = 16;

std::string Lower(std::string text) {
  // std::tolower is undefined for a negative char, hence the cast to unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The done bit of 0xDF44 after a start command: a failed read or a stop ends
// the polling; each read is traced when asked.
bool PollStartDone(kiv::ft2::HubLink& link, DWORD hub, int reads, bool traced) {
  for (int i = 0; i < reads; ++i) {
    // Asked before the read, so that no further transfer starts once a stop is requested.
    if (IsStopRequested() != FALSE) return false;
    BYTE value = 0;
    // One failed read gives up here, while MP_TypeC_PollingPattern spends a try on it and goes on.
    if (link.QK_ReadMem(hub, CFt2_Velmar::kPatternReg, &value, 1) == FALSE) return false;
    if (traced) kiv::Trace("---===---Read from %#x return %#x\n", CFt2_Velmar::kPatternReg, value);
    if ((value & CFt2_Velmar::kPatternDoneBit) != 0) return true;
    WaitUnlessStopped(kPollIntervalMs);
  }
  return false;
}

}  // namespace

// Pattern numbers start at 1 and the table at 0: number 13, the golden pattern, is index 12.
const CFt2_Velmar::TypeCPattern& CFt2_Velmar::TypeCPatternRow(int number) { return TypeCPatterns().at(number - 1); }

// Checks 1 to 12 fetch their row through this member, but the golden pattern calls TypeCPatternRow
// directly, so a change made here does not reach it.
const CFt2_Velmar::TypeCPattern& CFt2_Velmar::TypeCPatternOf(int number) const { return TypeCPatternRow(number); }

namespace {

// m_pHubMutex over a part of a pattern; released (with its lines) on every
// path out, a frame that could not be written included.
class PatternLock {
 public:
  // lines: the level-4 lines of the lock instead of the first trace.
  PatternLock(CFt2_Velmar& flow, const char* title, bool lines, std::recursive_mutex& mutex)
      : m_flow(flow), m_title(title), m_lines(lines), m_lock(mutex) {
    // The initializer list has already taken the mutex, so both forms of the lock line are written
    // by its holder.
    if (m_lines) {
      m_flow.PrintMessage(CFt2Flow::kLevelDetail, "%s is Lock\n", m_title);
    } else {
      kiv::Trace("---===---%s Lock\n", m_title);
    }
  }
  ~PatternLock() { Release(); }
  PatternLock(const PatternLock&) = delete;
  PatternLock& operator=(const PatternLock&) = delete;
  void Release() {
    // Request releases early and the destructor calls this again. The ownership test makes the
    // second call do nothing.
    if (!m_lock.owns_lock()) return;
    if (m_lines) m_flow.PrintMessage(CFt2Flow::kLevelDetail, "%s is UnLock\n", m_title);
    // Written before the unlock, so another thread's lock line cannot come ahead of it in the
    // trace.
    kiv::Trace("---===---%s UnLock\n", m_title);
    m_lock.unlock();
  }

 private:
  CFt2_Velmar& m_flow;
  const char* m_title;
  bool m_lines;
  // Locks as soon as it is constructed, so a PatternLock that exists has held the mutex from its
  // first moment.
  std::unique_lock<std::recursive_mutex> m_lock;
};

}  // namespace

// The hub's pattern register: the command 0x40 + number, written under the
// row's lock, then the done bit through MP_TypeC_PollingPattern, so that a
// model's poll applies.
class CFt2_Velmar::TypeCAck : public kiv::ft2::PatternAck {
 public:
  TypeCAck(CFt2_Velmar& flow, const TypeCPattern& row, BYTE bit) : m_flow(flow), m_row(row), m_bit(bit) {}

  void Begin(int /*number*/) override {
    // A row names one lock scope, so Hold runs here or in Request but not in both. A row with
    // neither scope takes no lock, and m_held stays empty.
    if (m_row.lock == LockScope::kFramesAndCommand) Hold();
  }

  bool Request(int number) override {
    if (m_row.lock == LockScope::kCommand) Hold();
    // Pattern 5 is sent as 0x45 and pattern 13 as 0x4D. A number 15 would give 0x4F, which is
    // kCmdEqcMode.
    BYTE command = static_cast<BYTE>(kCmdTestMode + number);
    BOOL written = FALSE;
    {
      // The inner block ends this lock with the write, before any message is printed.
      const auto call = m_flow.HubCallLock();
      written = m_flow.Hub().QK_WriteMem(m_flow.HubOfCall(), kPatternReg, &command, 1);
    }
    if (m_row.lockLines) {
      m_flow.PrintMessage(kLevelDetail, "%s write Mem %s\n", m_row.title, written != FALSE ? "Success" : "False");
    }
    // Given back before the done bit is awaited, so a long poll does not keep other holders of the
    // mutex waiting.
    if (m_held) m_held->Release();
    if (written == FALSE) {
      // The register still shows the done bit of the command before: polling
      // it would pass a pattern that never ran.
      m_flow.PrintMessage(kLevelFailDetail, "%s write %#x to %#x fail", m_row.title, kCmdTestMode + number,
                          kPatternReg);
      return false;
    }
    return true;
  }

  bool Await(bool level, unsigned timeoutMs) override {
    m_flow.PrintMessage(kLevelDetail, "%s need bit(%d) is %d", m_row.title, m_bit, level ? 1 : 0);
    return m_flow.MP_TypeC_PollingPattern(kPatternReg, level ? 1 : 0, m_bit, timeoutMs) != 0;
  }

 private:
  // Built in place because a PatternLock cannot be copied; building it is what takes the mutex.
  void Hold() { m_held.emplace(m_flow, m_row.title, m_row.lockLines, *m_flow.m_pHubMutex); }

  CFt2_Velmar& m_flow;
  const TypeCPattern& m_row;
  BYTE m_bit;
  // Optional because the lock begins later than this object does. If the run ends before Request,
  // destroying the ack releases it.
  std::optional<PatternLock> m_held;
};

int CFt2_Velmar::RunTypeCPattern(const TypeCPattern& row, int level, BYTE bit, unsigned timeoutMs) {
  // A skipped row counts as passed: no frames go to the fixture and no command to the hub.
  if (row.skip) return 1;
  TypeCAck ack(*this, row, bit);
  // A row's own timeout wins over the caller's. With a row value of 0 and a caller value of 3000,
  // the pattern gets 3000 ms; with a row value of 8000 it gets 8000 whatever the caller passed.
  return kiv::ft2::RunPattern(*this, row.steps, Fixture(), ack, level != 0,
                              row.timeoutMs != 0 ? row.timeoutMs : timeoutMs);
}

// ---- the sequence ----

CFt2_Velmar::TypeCStart CFt2_Velmar::StartTypeCHalf() {
  // A check cut short by a stop found no fault of the chip: no counter and
  // no error type, so a stop never feeds the same-error stop.
  auto countFail = [&]() {
    if (Stopping()) return;
    UpdateErrCnt(Ft2ErrType::kHubMissing);
    ++m_Counts[kiv::ft2::Counter::kFt1ZelHub];
  };
  PrintMessage(kLevelResult, "Begin to TypeC Power On");
  if (Setting(&CUserIni::m_bFT2CheckICInfo) != 0 && !Stopping()) {
    if (MP_TypeC_PowerOn() == 0) {
      countFail();
      // Power is cut here without asking m_bFt2FailStop, unlike after a failed pattern, and the
      // result of the power-off does not change what is returned.
      MP_TypeC_PowerOff();
      return TypeCStart::kIdentityFailed;
    }
  }
  // Runs whether or not the identity was checked, since it re-selects the hub for itself.
  if (MP_TypeC_StartTest() == 0) {
    PrintMessage(kLevelResult, "HD StartTest fail\r\n");
    countFail();
    MP_TypeC_PowerOff();
    return TypeCStart::kStartFailed;
  }
  PrintMessage(kLevelResult, "TypeC Power On PASS\r\n");
  if (_pRightView != nullptr) _pRightView->ShowMsg("TypeC Power On PASS\n");
  return TypeCStart::kPassed;
}

int CFt2_Velmar::MP_Ft2_TypeCTest() {
  // This cycle's reference image is read below, or there is none.
  m_bEfuseReferenceRead = false;
  // Names the step in progress. It is replaced before each later step begins, and fail() reads it
  // by reference, so a return through fail() reports the step that was running.
  std::string failText = "TypeC Power On Fail";
  // A check that a stop cut short found no fault: the half says it stopped.
  auto fail = [&]() {
    if (Stopping()) failText = "TypeC Test Stopped";
    PrintMessage(kLevelResult, "%s\r\n", failText.c_str());
    if (_pRightView != nullptr) _pRightView->ShowFailMsg(failText + "\n");
    return 0;
  };
  auto show = [&](const char* text) {
    if (_pRightView != nullptr) _pRightView->ShowMsg(text);
  };

  WaitUnlessStopped(kFirstWaitMs);
  if (StartTypeCHalf() != TypeCStart::kPassed) return fail();

  // When set, a failed pattern or golden pattern leaves the chip powered and the device open. The
  // other failures do not depend on it.
  const bool stopAfterFail = Setting(&CUserIni::m_bFt2FailStop) != 0;
  // Any nonzero value turns the loop on, and MP_TypeC_PatternLoop then uses the same number as its
  // pattern mask.
  if (Setting(&CUserIni::m_iFT2CheckFT1PatternMode) != 0 && !Stopping()) {
    failText = "Check TypeC Pattern Fail";
    PrintMessage(kLevelResult, "Begin to Check TypeC Pattern");
    if (MP_TypeC_PatternLoop() == 0) {
      if (!Stopping()) ++m_Counts[kiv::ft2::Counter::kFt1];
      if (!stopAfterFail) MP_TypeC_PowerOff();
      return fail();
    }
    PrintMessage(kLevelResult, "Check TypeC Pattern PASS\r\n");
    show("Check TypeC Pattern PASS\n");
  }
  // The hub half's efuse step compares with this cycle's image, also when no
  // pattern ran.
  if (!m_bEfuseReferenceRead && Setting(&CUserIni::m_bFT2CheckEFUSE) != 0 && !Stopping()) ReadEfuseReference();

  if (Setting(&CUserIni::m_bFT2GoldenICTest) != 0 && !Stopping()) {
    failText = "Check TypeC Golden Pattern Fail";
    PrintMessage(kLevelResult, "Begin to Check TypeC Golden Pattern");
    // A negative setting is raised to 0 first, because -1 cast to unsigned would become a wait of
    // some 49 days.
    const unsigned timeout = static_cast<unsigned>(std::max(0, Setting(&CUserIni::m_iFT2PollingPatternTimeout)));
    if (MP_TypeC_CheckGoldenIC(kPollLevel, kPollBit, timeout) == 0) {
      if (!stopAfterFail) MP_TypeC_PowerOff();
      return fail();
    }
    PrintMessage(kLevelResult, "Check TypeC Golden Pattern PASS\r\n");
    show("Check TypeC Golden Pattern PASS\n");
  }

  failText = "TypeC Power Off Fail";
  PrintMessage(kLevelResult, "Begin to Power Off");
  if (MP_TypeC_PowerOff() == 0) return fail();
  // Checks skipped for a stop leave the chip untested.
  if (Stopping()) return fail();
  PrintMessage(kLevelResult, "TypeC Power Off PASS\r\n");
  show("TypeC Power Off PASS\n");
  return 1;
}

int CFt2_Velmar::ReselectTypeCHub() {
  // The handle is closed before the tree is enumerated again. The re-selection may then store
  // another instance in m_HubDevInst, so callers must read that member afterwards and not keep an
  // earlier copy.
  MP_CloseDevice();
  ReenumerateRoot();
  return ReselectOwnUsb2Half({.openWithoutChoice = true}) ? 1 : 0;
}

int CFt2_Velmar::CheckTypeCIdentity(const TypeCIdentity& identity) {
  const std::string version = Setting(&CUserIni::m_strFT2ICVersion);
  // Both registers below are read through the hub this call selects, so it has to succeed first.
  if (ReselectTypeCHub() == 0) return 0;

  BYTE code = 0;
  if (Hub().QK_ReadMem(m_HubDevInst, kIdentityReg, &code, 1) == FALSE) {
    PrintMessage(kLevelFailDetail, "MP_TypeC_PowerOn fail: QK_ReadMem from 0x%x fail", kIdentityReg);
    return 0;
  }
  // With a model code of 3, a read of 0x07 matches, since 0x07 & 0x03 is 3. The message prints the
  // unmasked byte.
  if ((code & kModelCodeMask) != identity.modelCode) {
    PrintMessage(kLevelFailDetail, "MP_TypeC_PowerOn fail: QK_ReadMem from 0x%x return %d %s", kIdentityReg, code,
                 identity.wording);
    return 0;
  }
  BYTE revision = 0;
  if (Hub().QK_ReadMem(m_HubDevInst, kRevisionReg, &revision, 1) == FALSE) {
    PrintMessage(kLevelFailDetail, "MP_TypeC_PowerOn fail: QK_ReadMem from 0x%x fail", kRevisionReg);
    return 0;
  }
  // Case matters: "A" is not a version.
  const char* letter = version.size() == 1 ? std::strchr(identity.versions, version[0]) : nullptr;
  // An empty setting or one of several characters ends here as well, because only a single
  // character is looked up.
  if (letter == nullptr) {
    PrintMessage(kLevelFailDetail, "Check IC Info Fail: not Support Version(%s)", version.c_str());
    return 0;
  }
  // The position of the letter is the revision expected: if versions were "abc", a setting of "b"
  // would need 0xDFFF to read 1.
  if (revision != letter - identity.versions) {
    PrintMessage(kLevelFailDetail, "Check IC Info Fail: 0xDFFF is 0x%x, not Match to Version %c", revision,
                 std::toupper(static_cast<unsigned char>(*letter)));
    return 0;
  }
  // Reached after a full match only; 0 means that the model needs no wait.
  if (identity.waitMs != 0) WaitUnlessStopped(identity.waitMs);
  return 1;
}

int CFt2_Velmar::MP_TypeC_StartTest() {
  if (ReselectTypeCHub() == 0) return 0;
  const int eqc = Setting(&CUserIni::m_bFT2EQCTest);
  // Both commands go to the same register and are answered by the same done bit, so the polling
  // below does not depend on the mode.
  BYTE command = eqc != 0 ? kCmdEqcMode : kCmdTestMode;
  PrintMessage(kLevelResult, "EQC Test = %d, write %#02x to %#x", eqc, command, kPatternReg);
  if (Hub().QK_WriteMem(m_HubDevInst, kPatternReg, &command, 1) == FALSE) return 0;
  WaitUnlessStopped(kStartSettleMs);
  return PollStartDone(Hub(), m_HubDevInst, kStartReads, false) ? 1 : 0;
}

int CFt2_Velmar::MP_TypeC_PowerOn() {
  // The model code that "IC Name" names; VelmarA for any other name.
  const std::span<const kiv::ft2::velmar::NamedIdentity> plain = kiv::ft2::velmar::PlainIdentities();
  // Folding the setting makes its case irrelevant, but the table is compared as it stands: an
  // icName with a capital letter would never match.
  const std::string name = Lower(Setting(&CUserIni::m_strFT2ICName));
  // The first row is the fallback, so the table must not be empty and its order matters.
  const TypeCIdentity* identity = &plain.front().identity;
  for (const kiv::ft2::velmar::NamedIdentity& named : plain) {
    // The search runs on after a match, so of two rows with the same name the later one counts.
    if (name == named.icName) identity = &named.identity;
  }
  return CheckTypeCIdentity(*identity);
}

int CFt2_Velmar::MP_TypeC_Ft2Start() {
  // Unlike MP_TypeC_StartTest, this neither re-selects the hub nor looks at the EQC setting. It
  // works on the hub already in m_HubDevInst and sends the plain 0x40.
  BYTE command = kCmdTestMode;
  if (Hub().QK_WriteMem(m_HubDevInst, kPatternReg, &command, 1) == FALSE) return 0;
  WaitUnlessStopped(kPollIntervalMs);
  return PollStartDone(Hub(), m_HubDevInst, kFt2StartReads, true) ? 1 : 0;
}

int CFt2_Velmar::MP_TypeC_PatternLoop() {
  const kiv::ft2::PatternLoopParams params{
      .mask = static_cast<unsigned>(Setting(&CUserIni::m_iFT2CheckFT1PatternMode)),
      .timeoutMs = static_cast<unsigned>(std::max(0, Setting(&CUserIni::m_iFT2PollingPatternTimeout))),
      .bit = kPollBit,
      .levels = kiv::ft2::PatternLevel::kAlwaysHigh,
      .firstErrType = Ft2ErrType::kFirstPattern};
  if (kiv::ft2::RunPatternLoop<CFt2_Velmar>(*this, TypeCChecks(), params) == 0) return 0;
  // Done while the hub is still open and after the patterns have passed. The outcome of the read
  // does not change the result of the loop.
  if (Setting(&CUserIni::m_bFT2CheckEFUSE) != 0 && !Stopping()) ReadEfuseReference();
  return 1;
}

int CFt2_Velmar::MP_TypeC_PollingPattern(WORD reg, int level, BYTE bit, unsigned timeoutMs) {
  // A timeout becomes whole steps of 100 ms and at least one read: 0 and 199 give one, 250 gives
  // two, 1000 gives ten.
  const unsigned reads = std::max(timeoutMs, kPollStepMs) / kPollStepMs;
  const unsigned wanted = 1u << bit;
  for (unsigned i = 0; i < reads; ++i) {
    if (Stopping()) return 0;
    BYTE value = 0;
    BOOL read = FALSE;
    {
      // Held for a single read and released before the wait, so other users of the hub get their
      // turn between polls.
      const auto held = HubCallLock();
      read = Hub().QK_ReadMem(HubOfCall(), reg, &value, 1);
    }
    if (read == FALSE) {
      // The two branches differ in wording alone; the read and the retry are the same.
      if (WorkerWording()) {
        PrintMessage(kLevelFailDetail, "TypeC Polling Pattern value Fail: QK_ReadMem from 0x%x fail", reg);
      } else {
        PrintMessage(kLevelFailDetail, "TypeC Polling Pattern value Fail: QK_Dummy_ReadMem from 0x%x fail", reg);
      }
      WaitUnlessStopped(kPollIntervalMs);
      continue;
    }
    PrintMessage(kLevelDetail, "TypeC Polling Pattern value is 0x%02x", value);
    // Both sides are reduced to true or false before comparing. For level 1 and bit 7 the mask is
    // 0x80: 0x85 passes and 0x05 is polled again. Level 0 waits for the bit to clear.
    if ((level != 0) == ((value & wanted) != 0)) return 1;
    WaitUnlessStopped(kPollIntervalMs);
  }
  return 0;
}

int CFt2_Velmar::MP_TypeC_SetPatternX(WORD reg, BYTE pattern) {
  PrintMessage(kLevelDetail, "In MP_TypeC_SetPatternX Set Pattern(%u)", pattern);
  BYTE value = 0;
  if (Hub().QK_Dummy_ReadMem(reg, &value, 1) == 0) {
    PrintMessage(kLevelFailDetail, "MP_TypeC_SetPatternX Fail: QK_Dummy_ReadMem from 0x%x fail", reg);
    return 0;
  }
  PrintMessage(kLevelDetail, "In MP_TypeC_SetPatternX: QK_Dummy_ReadMem 0x%x from 0x%x", value, reg);
  // Normally the upper four bits are kept: 0xA3 with pattern 5 becomes 0xA5. Pattern 16 has no low
  // bits and would be lost in that merge, so it is stored as 0x10 over the whole byte.
  value = pattern == kWholePattern ? pattern : static_cast<BYTE>((value & 0xF0) | (pattern & 0x0F));
  if (Hub().QK_Dummy_WriteMem(reg, &value, 1) == 0) {
    PrintMessage(kLevelFailDetail, "MP_TypeC_SetPatternX Fail: QK_Dummy_WriteMem 0x%x to 0x%x fail", value, reg);
    return 0;
  }
  PrintMessage(kLevelFailDetail, "In MP_TypeC_SetPatternX: QK_Dummy_WriteMem 0x%x to 0x%x success", value, reg);
  return 1;
}

// This and the eleven checks after it differ in the row number alone. What a pattern does is set
// by its table row and by RunTypeCPattern.
int CFt2_Velmar::MP_TypeC_CheckPattern1(int level, BYTE bit, unsigned timeoutMs) {
  return RunTypeCPattern(TypeCPatternOf(1), level, bit, timeoutMs);
}

int CFt2_Velmar::MP_TypeC_CheckPattern2(int level, BYTE bit, unsigned timeoutMs) {
  return RunTypeCPattern(TypeCPatternOf(2), level, bit, timeoutMs);
}

int CFt2_Velmar::MP_TypeC_CheckPattern3(int level, BYTE bit, unsigned timeoutMs) {
  return RunTypeCPattern(TypeCPatternOf(3), level, bit, timeoutMs);
}

int CFt2_Velmar::MP_TypeC_CheckPattern4(int level, BYTE bit, unsigned timeoutMs) {
  return RunTypeCPattern(TypeCPatternOf(4), level, bit, timeoutMs);
}

int CFt2_Velmar::MP_TypeC_CheckPattern5(int level, BYTE bit, unsigned timeoutMs) {
  return RunTypeCPattern(TypeCPatternOf(5), level, bit, timeoutMs);
}

int CFt2_Velmar::MP_TypeC_CheckPattern6(int level, BYTE bit, unsigned timeoutMs) {
  return RunTypeCPattern(TypeCPatternOf(6), level, bit, timeoutMs);
}

int CFt2_Velmar::MP_TypeC_CheckPattern7(int level, BYTE bit, unsigned timeoutMs) {
  return RunTypeCPattern(TypeCPatternOf(7), level, bit, timeoutMs);
}

int CFt2_Velmar::MP_TypeC_CheckPattern8(int level, BYTE bit, unsigned timeoutMs) {
  return RunTypeCPattern(TypeCPatternOf(8), level, bit, timeoutMs);
}

int CFt2_Velmar::MP_TypeC_CheckPattern9(int level, BYTE bit, unsigned timeoutMs) {
  return RunTypeCPattern(TypeCPatternOf(9), level, bit, timeoutMs);
}

int CFt2_Velmar::MP_TypeC_CheckPattern10(int level, BYTE bit, unsigned timeoutMs) {
  return RunTypeCPattern(TypeCPatternOf(10), level, bit, timeoutMs);
}

int CFt2_Velmar::MP_TypeC_CheckPattern11(int level, BYTE bit, unsigned timeoutMs) {
  return RunTypeCPattern(TypeCPatternOf(11), level, bit, timeoutMs);
}

int CFt2_Velmar::MP_TypeC_CheckPattern12(int level, BYTE bit, unsigned timeoutMs) {
  return RunTypeCPattern(TypeCPatternOf(12), level, bit, timeoutMs);
}

int CFt2_Velmar::MP_TypeC_CheckGoldenIC(int level, BYTE bit, unsigned timeoutMs) {
  // Row 13 runs like the others, so a skip flag or a timeout in that row applies to the golden
  // pattern too.
  return RunTypeCPattern(TypeCPatternRow(kGoldenPattern), level, bit, timeoutMs);
}

int CFt2_Velmar::MP_TypeC_PowerOff() {
  // Looked up first, while the hub is still powered. Once its power is cut, its node may be gone
  // and the parent could no longer be found from it.
  const std::optional<DWORD> parent = kiv::platform::GetBackend().tree->GetParent(m_HubDevInst);
  MP_CloseDevice();
  // If a frame fails, the tree is not enumerated again, but the device has already been closed.
  if (!SendFrames(Fixture(), kPowerOff)) return 0;
  // Lets the system notice that the hub has gone. A hub without a known parent skips this and
  // still counts as powered off.
  if (parent) MP_Hub_ReenumerateDevNode(*parent);
  return 1;
}
