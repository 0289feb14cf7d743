// The PD base's measuring and checking steps: IC information on the
// family's tables, the PD message and current tests, the 10G routes and
// check, the control port's helpers, the card-reader search, the Aux and
// HighSpeed mux checks on the port-mux engine, and the BMC receiver dump.
#include <strings.h>

#include <cctype>
#include <string>

#include "config/user_ini.h"
#include "ft2/engine/i2c_mailbox.h"
#include "ft2/engine/measure.h"
#include "ft2/engine/mux_checks.h"
#include "ft2/engine/pd_billboard_rows.h"
#include "ft2/engine/pd_flow.h"
#include "ft2/engine/smbus_chip.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "programming/zelthread.h"

namespace kiv::ft2 {

namespace {

// Used twice in the PD message test, after the power goes off and after it comes back, through
// WaitUnlessStopped.
constexpr DWORD kPdMessageSettleMs = 500;
constexpr int kPdMessageAckTimeoutMs = 5000;
constexpr BYTE kPdMessageAckBit = 7;

// A ControlPort value carries the texts that the shared port helpers log with, so that one helper
// serves several checks. This one goes with preparing, powering and disconnecting a port,
// kPdDspPort with the connection poll, and kPdAuxPort only with the preparation in
// MP_Ft2_CheckAuxMux.
constexpr ControlPort kPdControlPort{.name = "Check Aux HS Mux"};
constexpr ControlPort kPdDspPort{.name = "Polling DSP Connected",
                                 .connectedTimeoutText = "Polling DSP Connected result Timeout"};
constexpr ControlPort kPdAuxPort{.name = "Check Aux Mux"};
constexpr DWORD kPdChildPollMs = 100;

constexpr int kPdBmcRxPhy = 0x0174;

// Compares without regard to case. b must not be null, so a row whose text may be missing has to
// be tested for that first, as the package search does.
bool SameText(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The sink keeps a reference to the flow and must not outlive it. The text goes through "%s", so a
// percent sign in it is printed and not taken for a format.
LineSink LinesOf(PdFlow& flow) {
  return [&flow](int level, const std::string& text) { flow.PrintMessage(level, "%s", text.c_str()); };
}

// The mux engine's view of the flow: its own operations, so that a model's
// override applies inside a script; the card reader wanted at that speed.
class PdMuxHost : public PortMuxHost {
 public:
  // Holds the flow by reference; RunPortMuxScript builds the host on its stack for the length of
  // one script.
  PdMuxHost(PdFlow& flow, int speed, PdFlow::MuxWait wait) : m_flow(flow), m_speed(speed), m_wait(wait) {}
  int Prepare() override { return m_flow.MP_Ft2_AuxHsMuxWriteMem(); }
  int PowerOff(WORD code) override { return m_flow.MP_Ft2_PowerOffPort(code); }
  int PowerOn(WORD code) override { return m_flow.MP_Ft2_PowerOnPort(code); }
  // With the kBillBoard wait the script's addresses and timeout are not used: the billboard poll
  // alone decides. Otherwise the virtual route through PollMuxConnected gets all three.
  int Connected(WORD statusAddr, WORD speedAddr, unsigned timeoutMs) override {
    if (m_wait == PdFlow::MuxWait::kBillBoard) return m_flow.MP_Ft2_PollingBillBoard();
    return m_flow.PollMuxConnected(statusAddr, speedAddr, timeoutMs);
  }
  int Disconnected(WORD statusAddr, unsigned timeoutMs) override {
    return m_flow.MP_Ft2_PollingDisconnected(statusAddr, static_cast<int>(timeoutMs));
  }
  bool WritePhy(WORD reg, WORD value) override { return m_flow.WritePdPhy(reg, value); }
  bool WriteHub(WORD addr, BYTE value) override {
    return m_flow.Hub().QK_WriteMem(m_flow.m_HubDevInst, addr, &value, 1) != FALSE;
  }
  void Line(int level, const std::string& text) override { m_flow.PrintMessage(level, "%s", text.c_str()); }
  // The speed was fixed when the host was built and the timeout comes from the settings; the
  // script names only the port, of which the low byte is kept, so 0x0103 would search port 3.
  int Child(WORD port) override {
    return m_flow.MP_Ft2_FindSpecChild(static_cast<BYTE>(port), m_speed,
                                       m_flow.Setting(&CUserIni::m_iFT2CheckDSPSpeedTimeout));
  }

 private:
  PdFlow& m_flow;
  int m_speed;
  PdFlow::MuxWait m_wait;
};

}  // namespace

// Sends the value low byte first, so 0x1234 goes out as 0x34, 0x12. ReadPhy callers put the bytes
// together in the same order, which the read-back in Ft2_10GMuxRoute depends on.
bool PdFlow::WritePdPhy(WORD reg, WORD value) {
  BYTE bytes[2] = {static_cast<BYTE>(value & 0xFF), static_cast<BYTE>(value >> 8)};
  PdLink pd = Pd();
  return pd.WritePhy(reg, bytes, 2);
}

// ---- IC information ----

int PdFlow::MP_Ft2_CheckICInfo() {
  // A family with an SMBus chip is judged by that chip's identity alone; its icInfo tables are not
  // looked at.
  if (m_family.smbusChip != nullptr) return CheckSmbusIdentity(*this, m_family.smbusChip->identity);
  return CheckICInfoTables(m_family.icInfo);
}

// The span has a fixed length, so a caller cannot hand in a shorter buffer than the one the link
// is asked to fill. On failure the fail line is already printed and the caller only has to return.
bool PdFlow::ReadICStatus(PdLink& link, std::span<BYTE, kICStatusBytes> status) {
  if (!link.ICStatus(status.data(), kICStatusBytes)) {
    PrintMessage(kLevelFailDetail, "Check IC Info Fail: Get IC Status Fail");
    return false;
  }
  PrintMessage(kLevelDetail, "Check IC Info: IC Status[2] is 0x%x, Status[7] is 0x%x", status[2], status[7]);
  return true;
}

// Checks package, then version, then PID, and the first mismatch returns 0. Each step first finds
// the row that the setting names and then holds the chip's status bytes against that row, so an
// unknown setting fails even if the chip is the right one.
int PdFlow::CheckICInfoTables(const ICInfoTables& tables) {
  BYTE status[kICStatusBytes] = {};
  PdLink billboard = BillBoard();
  if (!ReadICStatus(billboard, status)) return 0;
  if (!tables.pids.empty()) {
    PrintMessage(kLevelDetail, "Check IC Info: IC Status[11] is 0x%x, Status[12] is 0x%x", status[11], status[12]);
  }

  std::string package = Setting(&CUserIni::m_strFT2ICPackage);
  std::string version = Setting(&CUserIni::m_strFT2ICVersion);
  std::string pid = Setting(&CUserIni::m_strFT2ICPid);
  // SameText ignores case anyway, so this does not change which row is found; it changes how the
  // settings read in the "not Support" lines.
  if (tables.lowerCaseTexts) {
    for (std::string* s : {&package, &version, &pid}) {
      // The cast to unsigned char is needed because std::tolower is undefined for negative values
      // other than EOF, which a plain char above 0x7F can give.
      for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }

  const PackageRow* pkg = nullptr;
  // The first matching row wins. A row with a null version fits any version, so a row for one
  // particular version has to stand before the general row of the same package.
  for (const PackageRow& row : tables.packages) {
    if (SameText(package, row.package) && (row.version == nullptr || SameText(version, row.version))) {
      pkg = &row;
      break;
    }
  }
  if (pkg == nullptr) {
    PrintMessage(kLevelFailDetail, "Check IC Info Fail: not Support package(%s)", package.c_str());
    return 0;
  }
  // Without bits, all bits of the mask must be set. With mask 0x30 and no bits, a status of 0x70
  // gives 0x30 and passes; with bits 0x10 the same status fails, because bit 5 must then be clear.
  if ((status[7] & pkg->mask) != pkg->bits.value_or(pkg->mask)) {
    PrintMessage(kLevelFailDetail, "Check IC Info Fail: Status[7] is 0x%x, not Match to %s", status[7], pkg->label);
    return 0;
  }

  const VersionRow* ver = nullptr;
  // There is no break here, so if two rows had the same version text the last would count, unlike
  // in the package search.
  for (const VersionRow& row : tables.versions) {
    if (SameText(version, row.version)) ver = &row;
  }
  if (ver == nullptr) {
    PrintMessage(kLevelFailDetail, "Check IC Info Fail: not Support Version(%s)", version.c_str());
    return 0;
  }
  // The whole byte is compared, with no mask: one differing bit fails the version.
  if (status[2] != ver->status2) {
    PrintMessage(kLevelFailDetail, "Check IC Info Fail: Status[2] is 0x%x, not Match to Version %s", status[2],
                 ver->label);
    return 0;
  }

  // A family without PID rows passes here; its PID setting is neither looked up nor reported.
  if (tables.pids.empty()) return 1;
  const PidRow* id = nullptr;
  for (const PidRow& row : tables.pids) {
    if (SameText(pid, row.pid)) id = &row;
  }
  if (id == nullptr) {
    PrintMessage(kLevelFailDetail, "Check IC Info Fail: not Support PID(%s)", pid.c_str());
    return 0;
  }
  // Byte 11 is the low half: 0x34 in Status[11] and 0x12 in Status[12] give 0x1234.
  const unsigned value = status[11] | (status[12] << 8);
  if (value != id->value) {
    PrintMessage(kLevelFailDetail, "Check IC Info Fail: PID is 0x%x, not Match to %s", value, id->label);
    return 0;
  }
  return 1;
}

// ---- the MCM flash ID ----

int PdFlow::CheckMcmFlashId(const McmFlashIdRule& rule) {
  constexpr BYTE kFlashIdArg = 0x00;
  constexpr BYTE kFlashIdBytes = 2;
  const bool oneLine = rule.lines == McmFlashIdRule::Lines::kOne;
  const DWORD start = kiv::TickCount();
  // The outcome is kept here instead of being returned from each branch, so that the elapsed line
  // at the end is printed for a failure as well as for a pass.
  int result = 0;
  // The SMBus check runs only for a rule that asks for it. If it returns 0, the fixture frames are
  // not sent and the flash is not read.
  if (rule.search && MP_Check_Smbus() == 0) {
    PrintMessage(kLevelFailDetail, "Check MCM Flash ID Fail: Check smbus failed");
  } else {
    const int vid = Setting(&CUserIni::m_iFT2MCMFlashVID);
    const int pid = Setting(&CUserIni::m_iFT2MCMFlashPID);
    if (oneLine) kiv::Trace("---===---MCM Flash ID need equal to %#x\n", vid);
    // A frame that fails does not end the check; the ID read that follows gives the verdict.
    SendFrames(Fixture(), rule.fixture, OnFrameFail::kIgnore);
    // Zeroed first, so that a short reply is never judged on old bytes.
    BYTE id[kFlashIdBytes] = {};
    I2cMailbox mailbox{.hub = Hub(), .handle = m_HubDevInst, .slave = m_bySlaveAddr};
    if (!mailbox.GetFlashId(kFlashIdArg, kFlashIdBytes, id)) {
      PrintMessage(kLevelFailDetail, "Check MCM Flash ID Fail: Get Flash ID failed");
    } else {
      if (oneLine) {
        PrintMessage(kLevelResult, "Check MCM Flash ID: read is %#x %#x, For check is %#x %#x", id[0], id[1], vid, pid);
      } else {
        PrintMessage(kLevelResult, "Check MCM Flash ID: Get Flash ID %#x %#x", id[0], id[1]);
        PrintMessage(kLevelResult, "Check MCM Flash ID: Flash ID for Check %#x %#x", vid, pid);
      }
      // The whole setting against the byte: a VID past 0xFF never matches.
      if (id[0] == vid && id[1] == pid) {
        result = 1;
      } else if (oneLine) {
        PrintMessage(kLevelFailDetail, "Check MCM Flash ID Fail: Invalid Flash ID %#x  %#x", id[0], id[1]);
      } else {
        PrintMessage(kLevelFailDetail, "Check MCM Flash ID Fail: Invalid Flash ID %#x", id[0]);
      }
    }
  }
  PrintMessage(kLevelResult, "Check MCM Flash ID Elapsed %07.3f s\r\n", SecondsSince(start));
  return result;
}

// ---- the PD message and the currents ----

int PdFlow::MP_Ft1_PDMessageTest() {
  // An SMBus chip has its own message test, so nothing below, neither the power cycle nor the
  // fixture frames, runs for it.
  if (m_family.smbusChip != nullptr) return RunSmbusPdMessage(*this, m_family.smbusChip->pdMessage);
  if (m_family.pdMessageTrace != nullptr) kiv::TraceText(m_family.pdMessageTrace);
  // The billboard is closed before the power goes and opened again only after the power is back,
  // since the acknowledgement poll reads through it. A reopen that fails therefore ends the test.
  CloseBillBoard();
  PrintMessage(kLevelFailDetail, "Ft1 PD Message Test: Power Off");
  if (Ft2_PowerOffDut() == 0) {
    PrintMessage(kLevelFailDetail, "Ft1 PD Message Test: Power Off fail");
    return 0;
  }
  WaitUnlessStopped(kPdMessageSettleMs);
  PrintMessage(kLevelFailDetail, "Ft1 PD Message Test fail: Power Off OK");
  SendFrames(Fixture(), kPdMessageLines, OnFrameFail::kIgnore);
  PrintMessage(kLevelFailDetail, "Ft1 PD Message Test: Power OnNoPath");
  if (Ft2_PowerOn() == 0) {
    PrintMessage(kLevelFailDetail, "Ft1 PD Message Test fail: Power On fail");
    return 0;
  }
  WaitUnlessStopped(kPdMessageSettleMs);
  PrintMessage(kLevelFailDetail, "Ft1 PD Message Test: Power OnNoPath OK");
  // The path frames go out only after the power is on and has had its settle time; kPdMessageLines
  // went out while the power was still off. Swapping the two sets would power the device up in
  // another fixture state.
  SendFrames(Fixture(), kPdMessagePath, OnFrameFail::kIgnore);
  kiv::Trace("---===---reopen Bill Board Device \n");
  if (MP_Ft2_Open_BillBoard() == 0) {
    PrintMessage(kLevelFailDetail, "Ft1 PD Message Test Fail: Open Bill Board device Fail");
    return 0;
  }
  PrintMessage(kLevelDetail, "Ft1 PD Message Test need bit(%d) is %d", kPdMessageAckBit, 1);
  // Waits for bit 7 of the pattern register to become 1: a reading of 0x80 ends the wait, 0x00
  // goes on until the timeout.
  if (MP_Ft1_PollingPattern(m_wPatternNumAddr, 1, kPdMessageAckBit, kPdMessageAckTimeoutMs) == 0) {
    // A poll that a stop ended found no fault of the chip.
    if (!Stopping()) PrintMessage(kLevelFailDetail, "Ft1 PD Message Test fail: polling ack bit fail");
    return 0;
  }
  // Reached only after the acknowledgement. The returns above skip these frames, so after a
  // failure this test sends the fixture nothing more.
  SendFrames(Fixture(), kPdMessageDone, OnFrameFail::kIgnore);
  return Ft1_CheckSmbus("Ft1 PD Message Test PASS: Check SMBus PASS", "Ft1 PD Message Test fail: Check SMBus Fail");
}

// The two limits are passed as pointers to settings members, so both current tests share this
// body. They become unsigned here: a setting of -1 would turn into the largest unsigned value, not
// a limit below zero.
int PdFlow::RunCurrentTest(const char* name, int CUserIni::*down, int CUserIni::*up) {
  const CurrentTest test{.name = name,
                         .start = m_family.currentStart,
                         .down = static_cast<unsigned>(Setting(down)),
                         .up = static_cast<unsigned>(Setting(up))};
  // The full qualification is needed: inside the class the plain name finds this member and hides
  // the free function.
  return kiv::ft2::RunCurrentTest(Fixture(), LinesOf(*this), [] { return Stopping(); }, test);
}

int PdFlow::MP_Ft1_OperationCurrentTest() {
  return RunCurrentTest("Operation Current Test", &CUserIni::m_iFT2OperationLimitDown,
                        &CUserIni::m_iFT2OperationLimitUp);
}

int PdFlow::MP_Ft1_PDIdleCurrentTest() {
  return RunCurrentTest("PD Idle Current Test", &CUserIni::m_iFT2PDIdleLimitDown, &CUserIni::m_iFT2PDIdleLimitUp);
}

// ---- the 10G 3:2 mux ----

int PdFlow::Ft2_10GMuxRoute(const TenGTable& table, int row) {
  // The row is not range-checked here and must index table.words. Within it, values[i] belongs to
  // regs[i], so the two lists must keep the same order and length.
  const TenGWords& p = table.words[static_cast<size_t>(row)];
  PdLink pd = Pd();
  for (size_t i = 0; i < table.regs.size(); ++i) {
    const WORD reg = table.regs[i];
    const WORD value = p.values[i];
    // The first failure ends the route and the registers written before it keep their new values;
    // nothing is rolled back.
    if (!WritePdPhy(reg, value)) {
      PrintMessage(kLevelFailDetail, "Check 10G Mux %s Fail: SmBus_WritePhy 0x%x to addr(0x%x) Fail", p.name, value,
                   reg);
      return 0;
    }
    if (p.readBack) {
      BYTE bytes[2] = {};
      const bool read = pd.ReadPhy(reg, bytes, 2);
      const WORD back = static_cast<WORD>(bytes[0] | (bytes[1] << 8));
      // The read's own result is tested as well as the value: a failed read can leave the zeroed
      // bytes as they were, and these would match an expected value of 0.
      if (!read || back != value) {
        PrintMessage(kLevelFailDetail, "Check 10G Mux %s Fail: SmBus_WritePhy 0x%x to addr(0x%x) Fail (read %#x)",
                     p.name, value, reg, back);
        return 0;
      }
    }
    PrintMessage(kLevelDetail, "Check 10G Mux %s: SmBus_WritePhy 0x%x to addr(0x%x) Success", p.name, value, reg);
  }
  return 1;
}

// The timeout comes from the caller, the pause between polls from the settings; both pass through
// SettingMs before the command is run.
int PdFlow::MP_Ft2_10GMuxPolling(WORD addr, BYTE value, BYTE failMask, int timeoutMs) {
  return RunTenGCommand({.hub = Hub(), .handle = m_HubDevInst}, LinesOf(*this),
                        {.name = "Check 10G Mux",
                         .hubAddr = addr,
                         .command = value,
                         .failMask = failMask,
                         .timeoutMs = SettingMs(timeoutMs),
                         .pollMs = SettingMs(Setting(&CUserIni::m_iFT2DelayBetween10GMuxPatterns))});
}

int PdFlow::MP_Ft2_Check10GMux() {
  // A family that lists no series of its own runs the shared billboard series.
  const std::span<const TenGStep<PdFlow>> series = m_family.tenGSeries.empty() ? kBbTenGSeries : m_family.tenGSeries;
  return RunTenGSeries<PdFlow>(series, false, {}, m_family.tenGClear);
}

// ---- the control port, the port polls and the card reader ----

int PdFlow::MP_Ft2_AuxHsMuxWriteMem() {
  return PrepareControlPort({.hub = Hub(), .handle = m_HubDevInst}, LinesOf(*this), kPdControlPort,
                            m_family.portPrepare);
}

int PdFlow::MP_Ft2_PowerOnPort(WORD value) {
  return PowerOnPort({.hub = Hub(), .handle = m_HubDevInst}, LinesOf(*this), kPdControlPort, value);
}

int PdFlow::MP_Ft2_PowerOffPort(WORD value) {
  return PowerOffPort({.hub = Hub(), .handle = m_HubDevInst}, LinesOf(*this), kPdControlPort, value);
}

int PdFlow::MP_Ft2_CheckPortSpeed(WORD addr, BYTE speedBits) {
  BYTE value = 0;
  if (Hub().QK_ReadMem(m_HubDevInst, addr, &value, 1) == FALSE) {
    PrintMessage(kLevelFailDetail, "Check Port Speed Fail: QK_ReadMem from addr(0x%x) Fail", addr);
    return 0;
  }
  PrintMessage(kLevelDetail, "Check Port Speed: QK_ReadMem from addr(0x%x) is 0x%x", addr, value);
  // Each requested bit must be set, and further bits do no harm: for speedBits 0x02 a value of
  // 0x06 passes, while for speedBits 0x06 a value of 0x02 fails.
  if ((value & speedBits) == speedBits) return 1;
  PrintMessage(kLevelFailDetail, "Check Port Speed Fail: the connected device speed(0x%x) is not specify Speed(0x%x)",
               value, speedBits);
  return 0;
}

// Passes kNoSpeedCheck, so a caller that cares about the speed has to check it separately, as
// MP_Ft2_CheckPortSpeed does.
int PdFlow::MP_Ft2_PollingDSPConnected(WORD addr, int timeoutMs) {
  return PollPortConnected({.hub = Hub(), .handle = m_HubDevInst}, LinesOf(*this), kPdDspPort, addr, kNoSpeedCheck,
                           SettingMs(timeoutMs), TimeoutSetting(&CUserIni::m_iFT2CheckHSAUXMUXPortStatusDelay));
}

int PdFlow::MP_Ft2_PollingDisconnected(WORD addr, int timeoutMs) {
  return PollPortDisconnected({.hub = Hub(), .handle = m_HubDevInst}, LinesOf(*this), kPdControlPort, addr,
                              SettingMs(timeoutMs), TimeoutSetting(&CUserIni::m_iFT2CheckHSAUXMUXPortStatusDelay));
}

// The speed address is dropped in this base version, because the poll it hands over to checks no
// speed. PdMuxHost calls it through the flow.
int PdFlow::PollMuxConnected(WORD statusAddr, WORD /*speedAddr*/, unsigned timeoutMs) {
  return MP_Ft2_PollingDSPConnected(statusAddr, static_cast<int>(timeoutMs));
}

int PdFlow::MP_Ft2_FindSpecChild(BYTE port, int speed, int timeoutMs) {
  const unsigned timeout = SettingMs(timeoutMs);
  const DWORD start = kiv::TickCount();
  // The time is tested after the search, so even a timeout of 0 gives one try. With 32-bit ticks
  // the unsigned difference survives a wrap: from 0xFFFFFF00 to 0x00000100 it is 0x200, or 512 ms.
  do {
    // A stop is no fault of the reader's: the cycle ends without judging it.
    if (Stopping()) return 1;
    // The pause comes before each search, the first included. After a stop during the pause one
    // more search still runs before the loop looks at the stop again.
    WaitUnlessStopped(kPdChildPollMs);
    if (MP_FindSpecChild(port, speed) != FALSE) {
      PrintMessage(kLevelDetail, "MP_Ft2_FindSpecChild Success");
      return 1;
    }
  } while (kiv::TickCount() - start <= timeout);
  PrintMessage(kLevelFailDetail, "MP_Ft2_FindSpecChild Fail: Find port(%d) with speed(%d) Timeout(%d(ms))", port,
               speed, static_cast<int>(timeout));
  return 0;
}

// The host lives on this stack frame and serves the script's calls until RunPortMux returns. The
// timeout handed over here is the polling setting, apart from the one Child reads for itself.
int PdFlow::RunPortMuxScript(const PortMuxScript& script, int speed, MuxWait wait) {
  PdMuxHost host(*this, speed, wait);
  return RunPortMux(script, host, TimeoutSetting(&CUserIni::m_iFT2PollingMUXTimeout));
}

int PdFlow::MP_Ft2_CheckAuxMux() {
  // The setting picks the speed at which the card reader must appear, and the host hands it to
  // each child search.
  const int speed = Setting(&CUserIni::m_bFT2AUXFS) != 0 ? kSpeedFull : kSpeedHigh;
  const DWORD start = kiv::TickCount();
  // Uses the Aux port's own preparation, not the family's portPrepare. A failure returns at once,
  // so no elapsed line is printed then.
  if (PrepareControlPort({.hub = Hub(), .handle = m_HubDevInst}, LinesOf(*this), kPdAuxPort, kBbAuxPortOff) == 0) {
    return 0;
  }
  const int result = RunPortMuxScript(kBbAuxMux, speed);
  PrintMessage(kLevelResult, "Check Aux Mux Elapsed %07.3f s\r\n", SecondsSince(start));
  return result;
}

int PdFlow::RunTimedPortMux(const PortMuxScript& script, int speed, MuxWait wait, std::span<const TimedFrame> before) {
  // Taken before the frames are sent, so the elapsed time covers the fixture's set-up too. Frames
  // that fail are passed over and the script decides the result.
  const DWORD start = kiv::TickCount();
  SendFrames(Fixture(), before, OnFrameFail::kIgnore);
  const int result = RunPortMuxScript(script, speed, wait);
  PrintMessage(kLevelResult, "%s Elapsed %07.3f s\r\n", script.name, SecondsSince(start));
  return result;
}

int PdFlow::MP_Ft2_CheckHSMux() { return RunTimedPortMux(kBbHsMux, kSpeedHigh, MuxWait::kPortStatus, kBbHsMuxLines); }

// ---- the BMC receiver ----

int PdFlow::MP_Ft2_DumpBMCRX() {
  // One flag picks both the link and the command name in the log, so the two stay in step.
  const bool billboard = m_family.bmcByBillBoard;
  const char* read = billboard ? "QK_Dummy_ReadPhy" : "Qk_SmBus_ReadPhy";
  BYTE bytes[2] = {};
  PdLink link = billboard ? BillBoard() : Pd();
  if (!link.ReadPhy(kPdBmcRxPhy, bytes, 2)) {
    PrintMessage(kLevelFailDetail, "MP_Ft2_DumpBMCRX Fail: %s from 0x%04X fail", read, kPdBmcRxPhy);
    return 0;
  }
  const WORD value = static_cast<WORD>(bytes[0] | (bytes[1] << 8));
  PrintMessage(kLevelFailDetail, "MP_Ft2_DumpBMCRX: %s from 0x%04X is 0x%04x", read, kPdBmcRxPhy, value);
  const BmcRx rx = DecodeBmcRx(value);
  PrintMessage(kLevelFailDetail, "%s", BmcRxLine("MP_Ft2_DumpBMCRX", rx).c_str());
  // The same text goes to the record and to the trace. Ft1_Pattern10Dump begins a record
  // beforehand if none is open, so that these columns do not land in an earlier cycle's.
  const std::string text = BmcRxLogText(rx);
  WriteAdcabLog(text);
  // The billboard's route traces the columns as they are.
  kiv::TraceText(billboard ? text : "---===---" + text + "\n");
  return 1;
}

}  // namespace kiv::ft2
