// The Quorin family's measuring and checking steps: IC information, the
// MCM flash ID, the PD message test, the current tests, the 10G, Aux and
// HighSpeed mux checks with the control port's helpers and the card-reader
// search, and the BMC receiver dump.
#include <strings.h>

#include <cctype>
#include <string>

#include "config/user_ini.h"
#include "ft2/engine/i2c_mailbox.h"
#include "ft2/engine/measure.h"
#include "ft2/engine/mux_checks.h"
#include "ft2_families/quorin/quorin.h"
#include "ft2_families/quorin/quorin_measure.h"
#include "ft2_families/quorin/quorin_models.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "programming/zelthread.h"

using kiv::ft2::OnFrameFail;
using kiv::ft2::PdLink;
using kiv::ft2::SendFrames;
using kiv::ft2::SettingMs;
using kiv::ft2::TimedFrame;
using kiv::ft2::W;
namespace quorin = kiv::ft2::quorin;

namespace {

// The check below looks at bytes 2, 7, 11 and 12, so the buffer must reach at least index 12. The
// same constant is the length asked of the billboard, which keeps the request and the array the
// same size.
constexpr int kICStatusBytes = 20;

// Only the last frame carries a wait, so the 50 ms fall after the whole set and before the flash
// ID is asked for.
constexpr TimedFrame kMcmLines[] = {W(0x06, 0xBF, 0), W(0x05, 0xBF, 0), W(0x0A, 0xD0, 0),
                                    W(0x09, 0x04, 0), W(0x08, 0xE7, 0), W(0x07, 0x08, 50)};
constexpr BYTE kFlashIdArg = 0x00;
// Two bytes are asked for and both are judged: the first against the VID setting, the second
// against the PID setting.
constexpr BYTE kFlashIdBytes = 2;

// The PD message: the DUT off with the lines set for the message, on
// without the power path, then the path and the billboard back.
constexpr TimedFrame kPdMessageLines[] = {W(0x06, 0xFB, 0), W(0x05, 0xFB, 0), W(0x0A, 0xD1, 0), W(0x09, 0x02, 0),
                                          W(0x08, 0xE7, 0), W(0x07, 0x08, 500), W(0x0A, 0xD3, 0), W(0x09, 0x00, 500)};
constexpr TimedFrame kPdMessagePath[] = {W(0x0A, 0xD7, 0), W(0x09, 0x08, 0), W(0x06, 0xFF, 2000)};
// Sent only once the acknowledgement has been seen; the 200 ms come before the SMBus check.
constexpr TimedFrame kPdMessageDone[] = {W(0x0A, 0xD2, 0), W(0x09, 0x04, 200)};
constexpr DWORD kPdMessageSettleMs = 500;
constexpr int kPdMessageAckTimeoutMs = 5000;
// Counted from 0, so the poll looks at mask 0x80: a register value of 0x82 has the bit set, 0x02
// has not.
constexpr BYTE kPdMessageAckBit = 7;

constexpr TimedFrame kCurrentStart[] = {W(0x10, 0x03, 0), W(0x10, 0x03, 0)};

// This is also the last word of kTenGRegs, so each pattern writes it after its other three, and
// clearing it alone is what the end of a series does.
constexpr WORD kTenGRoute = 0x0162;
constexpr WORD kTenGHub = 0xDF45;
// Used when the caller of a series gives no settle time of its own.
constexpr DWORD kTenGSettleMs = 100;

// The three ports differ in the texts they put into the lines, not in the hub they talk to: each
// call passes the same hub and handle beside them.
constexpr kiv::ft2::ControlPort kControlPort{.name = "Check Aux HS Mux"};
constexpr kiv::ft2::ControlPort kDspPort{.name = "Polling DSP Connected",
                                         .connectedTimeoutText = "Polling DSP Connected result Timeout"};
constexpr kiv::ft2::ControlPort kAuxPort{.name = "Check Aux Mux"};
// These numbers go through MuxHost unchanged to MP_FindSpecChild, which takes them as the wanted
// speed.
constexpr int kSpeedFull = 1;
constexpr int kSpeedHigh = 2;
constexpr DWORD kChildPollMs = 100;

constexpr int kBmcRxPhy = 0x0174;

// Letter case is ignored, so a setting typed as "qfn" finds a row spelled "QFN". Spaces still
// count.
bool Same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The sink keeps a reference to the flow, so it must not outlive it. The text goes through "%s"
// because it is already formatted: a percent sign in it would otherwise be read as a format of its
// own.
kiv::ft2::LineSink Lines(CFt2_Quorin& flow) {
  return [&flow](int level, const std::string& text) { flow.PrintMessage(level, "%s", text.c_str()); };
}

// Ticks are milliseconds: a difference of 1500 gives 1.5, which the callers' %07.3f prints as
// 001.500.
double SecondsSince(DWORD start) { return (kiv::TickCount() - start) / 1000.0; }

// The mux engine's view of the flow: its own operations, so that a model's
// override applies inside a script; the card reader wanted at that speed.
class MuxHost : public kiv::ft2::PortMuxHost {
 public:
  // The flow is held by reference, so the host is built on the stack for one RunPortMux call. The
  // speed is fixed here because a script's Child step names only the port.
  MuxHost(CFt2_Quorin& flow, int speed) : m_flow(flow), m_speed(speed) {}
  int Prepare() override { return m_flow.MP_Ft2_AuxHsMuxWriteMem(); }
  int PowerOff(WORD code) override { return m_flow.MP_Ft2_PowerOffPort(code); }
  int PowerOn(WORD code) override { return m_flow.MP_Ft2_PowerOnPort(code); }
  // The script's speed address is dropped: the flow's poll looks at the connection status alone.
  // The speed is judged later, when Child searches for the reader.
  int Connected(WORD statusAddr, WORD /*speedAddr*/, unsigned timeoutMs) override {
    return m_flow.MP_Ft2_PollingDSPConnected(statusAddr, static_cast<int>(timeoutMs));
  }
  int Disconnected(WORD statusAddr, unsigned timeoutMs) override {
    return m_flow.MP_Ft2_PollingDisconnected(statusAddr, static_cast<int>(timeoutMs));
  }
  bool WritePhy(WORD reg, WORD value) override { return m_flow.WritePdPhy(reg, value); }
  void Line(int level, const std::string& text) override { m_flow.PrintMessage(level, "%s", text.c_str()); }
  // The time limit comes from the speed-check setting, not from the script, and is read anew at
  // each search. The port is cut to its low byte, so script ports must stay within 0 to 255.
  int Child(WORD port) override {
    return m_flow.MP_Ft2_FindSpecChild(static_cast<BYTE>(port), m_speed,
                                       m_flow.Setting(&CUserIni::m_iFT2CheckDSPSpeedTimeout));
  }

 private:
  CFt2_Quorin& m_flow;
  int m_speed;
};

}  // namespace

// The PHY takes the low byte first: 0x1234 goes out as 0x34, 0x12. The read-back in
// Ft2_10GMuxPattern and the BMC dump join their bytes in the same order, so a change here must be
// made there too.
bool CFt2_Quorin::WritePdPhy(WORD reg, WORD value) {
  BYTE bytes[2] = {static_cast<BYTE>(value & 0xFF), static_cast<BYTE>(value >> 8)};
  PdLink pd = Pd();
  return pd.WritePhy(reg, bytes, 2);
}

// ---- IC information and the MCM flash ID ----

int CFt2_Quorin::MP_Ft2_CheckICInfo() {
  // lowerCaseTexts is left at its default of false, so failure lines show the three settings as
  // they were typed.
  return quorin::CheckICInfo(*this, {.packages = quorin::QuorinPackages(),
                                     .versions = quorin::QuorinVersions(),
                                     .pids = quorin::QuorinPids()});
}

// The status is read once and the package, version and PID are all judged on that one copy. The
// first mismatch ends the check with its own line, so a part wrong in two ways reports only the
// earlier one.
int quorin::CheckICInfo(CFt2_Quorin& flow, const ICInfoTables& tables) {
  BYTE status[kICStatusBytes] = {};
  PdLink billboard = flow.BillBoard();
  if (!billboard.ICStatus(status, kICStatusBytes)) {
    flow.PrintMessage(CFt2Flow::kLevelFailDetail, "Check IC Info Fail: Get IC Status Fail");
    return 0;
  }
  flow.PrintMessage(CFt2Flow::kLevelDetail, "Check IC Info: IC Status[2] is 0x%x, Status[7] is 0x%x", status[2], status[7]);
  flow.PrintMessage(CFt2Flow::kLevelDetail, "Check IC Info: IC Status[11] is 0x%x, Status[12] is 0x%x", status[11], status[12]);

  CUserIni* ini = GetUserIni();
  std::string package = ini->Get(&CUserIni::m_strFT2ICPackage);
  std::string version = ini->Get(&CUserIni::m_strFT2ICVersion);
  std::string pid = ini->Get(&CUserIni::m_strFT2ICPid);
  // This changes only how the settings look in the failure lines. The searches below ignore letter
  // case anyway, so it cannot turn a fail into a pass.
  if (tables.lowerCaseTexts) {
    for (std::string* s : {&package, &version, &pid}) {
      // The step through unsigned char is needed because tolower is undefined for negative values,
      // which a plain char above 0x7F can be.
      for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }

  // The search stops at the first row that applies. A row bound to one version must therefore
  // stand before the row of the same package that takes any version, or it would never be reached.
  const quorin::PackageRow* pkg = nullptr;
  for (const quorin::PackageRow& row : tables.packages) {
    if (Same(package, row.package) && (row.version == nullptr || Same(version, row.version))) {
      pkg = &row;
      break;
    }
  }
  if (pkg == nullptr) {
    flow.PrintMessage(CFt2Flow::kLevelFailDetail, "Check IC Info Fail: not Support package(%s)", package.c_str());
    return 0;
  }
  // Bits outside the mask are ignored. With a mask of 0x06, a status of 0x0E passes, while 0x04
  // fails because bit 1 is missing.
  if ((status[7] & pkg->mask) != pkg->mask) {
    flow.PrintMessage(CFt2Flow::kLevelFailDetail, "Check IC Info Fail: Status[7] is 0x%x, not Match to %s", status[7], pkg->label);
    return 0;
  }

  // Unlike the package search this one runs on after a match, so of two rows with the same text
  // the later would count.
  const quorin::VersionRow* ver = nullptr;
  for (const quorin::VersionRow& row : tables.versions) {
    if (Same(version, row.version)) ver = &row;
  }
  if (ver == nullptr) {
    flow.PrintMessage(CFt2Flow::kLevelFailDetail, "Check IC Info Fail: not Support Version(%s)", version.c_str());
    return 0;
  }
  // The whole byte must be equal here; there is no mask as there is for the package.
  if (status[2] != ver->status2) {
    flow.PrintMessage(CFt2Flow::kLevelFailDetail, "Check IC Info Fail: Status[2] is 0x%x, not Match to Version %s", status[2],
                 ver->label);
    return 0;
  }

  const quorin::PidRow* id = nullptr;
  for (const quorin::PidRow& row : tables.pids) {
    if (Same(pid, row.pid)) id = &row;
  }
  if (id == nullptr) {
    flow.PrintMessage(CFt2Flow::kLevelFailDetail, "Check IC Info Fail: not Support PID(%s)", pid.c_str());
    return 0;
  }
  // Byte 11 is the low half and byte 12 the high half: 0x34 and 0x12 give 0x1234.
  const unsigned value = status[11] | (status[12] << 8);
  if (value != id->value) {
    flow.PrintMessage(CFt2Flow::kLevelFailDetail, "Check IC Info Fail: PID is 0x%x, not Match to %s", value, id->label);
    return 0;
  }
  return 1;
}

// The flash is reached through the hub's I2C mailbox at m_bySlaveAddr, not through the billboard,
// so the billboard need not be open for this step.
int CFt2_Quorin::MP_Ft2_CheckMCMFlashID() {
  const DWORD start = kiv::TickCount();
  const int vid = Setting(&CUserIni::m_iFT2MCMFlashVID);
  const int pid = Setting(&CUserIni::m_iFT2MCMFlashPID);
  kiv::Trace("---===---MCM Flash ID need equal to %#x\n", vid);
  // A frame that fails is not judged here. If the lines are not set as needed, that has to show in
  // the ID read below.
  SendFrames(Fixture(), kMcmLines, OnFrameFail::kIgnore);
  // Zeroed first, so that a short reply is never judged on old bytes.
  BYTE id[kFlashIdBytes] = {};
  int result = 1;
  kiv::ft2::I2cMailbox mailbox{.hub = Hub(), .handle = m_HubDevInst, .slave = m_bySlaveAddr};
  if (!mailbox.GetFlashId(kFlashIdArg, kFlashIdBytes, id)) {
    PrintMessage(kLevelFailDetail, "Check MCM Flash ID Fail: Get Flash ID failed");
    result = 0;
  } else {
    PrintMessage(kLevelResult, "Check MCM Flash ID: read is %#x %#x, For check is %#x %#x", id[0], id[1], vid, pid);
    // The whole setting against the byte: a VID past 0xFF never matches.
    if (id[0] != vid || id[1] != pid) {
      PrintMessage(kLevelFailDetail, "Check MCM Flash ID Fail: Invalid Flash ID %#x  %#x", id[0], id[1]);
      result = 0;
    }
  }
  // Printed after a pass and after a failure alike; the time includes setting the fixture lines.
  PrintMessage(kLevelResult, "Check MCM Flash ID Elapsed %07.3f s\r\n", SecondsSince(start));
  return result;
}

// ---- the PD message and the currents ----

int CFt2_Quorin::MP_Ft1_PDMessageTest() {
  // The billboard is closed before the DUT loses power and opened again only once power and path
  // are back. Each judged step ends the test with 0 at its first failure, while the fixture frames
  // in between are sent without a check.
  kiv::Trace("---===----> CFt2_Quorin::MP_Ft1_PDMessageTest()\n");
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
  // The DUT gets this time after power-on, still without its path, before the next frames switch
  // the path in.
  WaitUnlessStopped(kPdMessageSettleMs);
  PrintMessage(kLevelFailDetail, "Ft1 PD Message Test: Power OnNoPath OK");
  SendFrames(Fixture(), kPdMessagePath, OnFrameFail::kIgnore);
  kiv::Trace("---===---reopen Bill Board Device \n");
  // The device was closed at the start, and the poll that follows reads its register through the
  // billboard, so the test cannot go on without this reopening.
  if (MP_Ft2_Open_BillBoard() == 0) {
    PrintMessage(kLevelFailDetail, "Ft1 PD Message Test Fail: Open Bill Board device Fail");
    return 0;
  }
  PrintMessage(kLevelDetail, "Ft1 PD Message Test need bit(%d) is %d", kPdMessageAckBit, 1);
  // Waits up to 5000 ms for bit 7 of the pattern register to read 1. No pattern number is written
  // in this test beforehand; the bit alone is judged.
  if (MP_Ft1_PollingPattern(m_wPatternNumAddr, 1, kPdMessageAckBit, kPdMessageAckTimeoutMs) == 0) {
    // A poll that a stop ended found no fault of the chip.
    if (!Stopping()) PrintMessage(kLevelFailDetail, "Ft1 PD Message Test fail: polling ack bit fail");
    return 0;
  }
  SendFrames(Fixture(), kPdMessageDone, OnFrameFail::kIgnore);
  // The message itself has passed by now, but the test's result is that of the SMBus check, so a
  // dead SMBus still fails it.
  return Ft1_CheckSmbus("Ft1 PD Message Test PASS: Check SMBus PASS", "Ft1 PD Message Test fail: Check SMBus Fail");
}

// The limits arrive as pointers to settings members, so each public test only names its two
// settings. They are handed on as unsigned numbers and so must be zero or more.
int CFt2_Quorin::RunCurrentTest(const char* name, int CUserIni::*down, int CUserIni::*up) {
  const kiv::ft2::CurrentTest test{.name = name,
                                   .start = kCurrentStart,
                                   .down = static_cast<unsigned>(Setting(down)),
                                   .up = static_cast<unsigned>(Setting(up))};
  // Stopping is passed as a function, not as a value, so that a stop asked for while the test runs
  // can be seen.
  return kiv::ft2::RunCurrentTest(Fixture(), Lines(*this), [] { return Stopping(); }, test);
}

int CFt2_Quorin::MP_Ft1_OperationCurrentTest() {
  return RunCurrentTest("Operation Current Test", &CUserIni::m_iFT2OperationLimitDown,
                        &CUserIni::m_iFT2OperationLimitUp);
}

int CFt2_Quorin::MP_Ft1_PDIdleCurrentTest() {
  return RunCurrentTest("PD Idle Current Test", &CUserIni::m_iFT2PDIdleLimitDown, &CUserIni::m_iFT2PDIdleLimitUp);
}

// ---- the 10G 3:2 mux ----

int CFt2_Quorin::Ft2_10GMuxPattern(int row) {
  // The row is not checked against the table's size. The callers below pass fixed numbers from 0
  // to 5, so the table must keep at least six rows.
  const quorin::TenGRow& p = quorin::QuorinTenGRows()[static_cast<size_t>(row)];
  PdLink pd = Pd();
  for (size_t i = 0; i < quorin::kTenGRegs.size(); ++i) {
    const WORD reg = quorin::kTenGRegs[i];
    const WORD value = p.values[i];
    // The first word that cannot be written ends the pattern, with the earlier words already in
    // the chip. When a series runs the pattern, its closing write deals with the route word.
    if (!WritePdPhy(reg, value)) {
      PrintMessage(kLevelFailDetail, "Check 10G Mux %s Fail: SmBus_WritePhy 0x%x to addr(0x%x) Fail", p.name, value,
                   reg);
      return 0;
    }
    // Rows without readBack rely on the write's own answer. With it, a word that was accepted but
    // did not stick fails the pattern, and the line adds the value found.
    if (p.readBack) {
      BYTE bytes[2] = {};
      const bool read = pd.ReadPhy(reg, bytes, 2);
      const WORD back = static_cast<WORD>(bytes[0] | (bytes[1] << 8));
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

// These six exist as separate methods so that a TenGStep can point to one. The number is the row,
// so moving a row in the table without changing it here would send another pattern's words under
// this name.
int CFt2_Quorin::MP_Ft2_10GMuxInvertUSBDSP1() { return Ft2_10GMuxPattern(0); }
int CFt2_Quorin::MP_Ft2_10GMuxPositiveUSBDSP2() { return Ft2_10GMuxPattern(1); }
int CFt2_Quorin::MP_Ft2_10GMuxPositiveDPDSP1() { return Ft2_10GMuxPattern(2); }
int CFt2_Quorin::MP_Ft2_10GMuxPositiveDPDSP2() { return Ft2_10GMuxPattern(3); }
int CFt2_Quorin::MP_Ft2_10GMuxInvertDPDSP1() { return Ft2_10GMuxPattern(4); }
int CFt2_Quorin::MP_Ft2_10GMuxInvertDPDSP2() { return Ft2_10GMuxPattern(5); }

// The timeout is the caller's, while the pause between polls is the setting for the delay between
// patterns.
int CFt2_Quorin::MP_Ft2_10GMuxPolling(WORD addr, BYTE value, BYTE failMask, int timeoutMs) {
  return kiv::ft2::RunTenGCommand(
      {.hub = Hub(), .handle = m_HubDevInst}, Lines(*this),
      {.name = "Check 10G Mux",
       .hubAddr = addr,
       .command = value,
       .failMask = failMask,
       .timeoutMs = SettingMs(timeoutMs),
       .pollMs = SettingMs(Setting(&CUserIni::m_iFT2DelayBetween10GMuxPatterns))});
}

// Each step first routes the mux by its PHY words and then has the hub run the command over that
// route, so the two must keep this order. The first step to fail ends the series, and the later
// ones are not tried.
int quorin::RunTenGSeries(CFt2_Quorin& flow, std::span<const TenGStep> series, bool clearAlways,
                          std::optional<DWORD> settleMs) {
  const DWORD start = kiv::TickCount();
  const int timeout = flow.Setting(&CUserIni::m_iFT2PollingMUXTimeout);
  int result = 1;
  for (const TenGStep& step : series) {
    if ((flow.*step.pattern)() == 0) {
      // A pattern cut short by a stop still makes the result 0, but it gets no failure line, since
      // the chip was not at fault.
      if (!CFt2_Quorin::Stopping()) {
        flow.PrintMessage(CFt2Flow::kLevelFailDetail, "Check 10G Mux Fail: %s fail", step.name);
      }
      result = 0;
      break;
    }
    // The new route settles before the hub uses it; without the pause the command could run while
    // the mux is still switching.
    WaitUnlessStopped(settleMs.value_or(kTenGSettleMs));
    if (flow.MP_Ft2_10GMuxPolling(kTenGHub, step.command, step.failMask, timeout) == 0) {
      result = 0;
      break;
    }
  }
  // The route back to none, also after a failure; the family keeps it set
  // for the operator to look at when asked to stop after a failure.
  if (clearAlways || flow.Setting(&CUserIni::m_bFt2FailStop) == 0) {
    // A route that cannot be cleared fails the check even when all its patterns passed, because
    // the mux would stay switched for whatever runs next.
    if (!flow.WritePdPhy(kTenGRoute, 0x0000)) {
      flow.PrintMessage(CFt2Flow::kLevelFailDetail, "Check 10G MUX Fail: SmBus_WritePhy 0x0000 to addr(0x0162) Fail");
      result = 0;
    }
  }
  flow.PrintMessage(CFt2Flow::kLevelResult, "Check 10G MUX Elapsed %07.3f s\r\n", SecondsSince(start));
  return result;
}

int CFt2_Quorin::MP_Ft2_Check10GMux() { return quorin::RunTenGSeries(*this, quorin::QuorinTenGSeries(), false); }

// This model passes true, so its route is cleared whatever the "Stop after fail" setting says; the
// family's own check passes false and follows the setting.
int CFt2_QuorinF::MP_Ft2_Check10GMux() { return quorin::RunTenGSeries(*this, quorin::QuorinFTenGSeries(), true); }

// ---- the control port, the port polls and the card reader ----

int CFt2_Quorin::MP_Ft2_AuxHsMuxWriteMem() {
  // MuxHost calls this as its Prepare step, so it can run inside an Aux or HighSpeed script as
  // well as alone.
  return kiv::ft2::PrepareControlPort({.hub = Hub(), .handle = m_HubDevInst}, Lines(*this), kControlPort,
                                      quorin::kAuxHsPrepare);
}

int CFt2_Quorin::MP_Ft2_PowerOnPort(WORD value) {
  return kiv::ft2::PowerOnPort({.hub = Hub(), .handle = m_HubDevInst}, Lines(*this), kControlPort, value);
}

int CFt2_Quorin::MP_Ft2_PowerOffPort(WORD value) {
  return kiv::ft2::PowerOffPort({.hub = Hub(), .handle = m_HubDevInst}, Lines(*this), kControlPort, value);
}

// One read and no waiting, so the device must already be connected. All the wanted bits must be
// set and others are allowed: for speed bits 0x04 a value of 0x05 passes and 0x02 fails.
int CFt2_Quorin::MP_Ft2_CheckPortSpeed(WORD addr, BYTE speedBits) {
  BYTE value = 0;
  if (Hub().QK_ReadMem(m_HubDevInst, addr, &value, 1) == FALSE) {
    PrintMessage(kLevelFailDetail, "Check Port Speed Fail: QK_ReadMem from addr(0x%x) Fail", addr);
    return 0;
  }
  PrintMessage(kLevelDetail, "Check Port Speed: QK_ReadMem from addr(0x%x) is 0x%x", addr, value);
  if ((value & speedBits) == speedBits) return 1;
  PrintMessage(kLevelFailDetail, "Check Port Speed Fail: the connected device speed(0x%x) is not specify Speed(0x%x)",
               value, speedBits);
  return 0;
}

// kNoSpeedCheck limits this poll to the connection itself. It uses a port description of its own,
// so its lines and its timeout text differ from those of the other port steps.
int CFt2_Quorin::MP_Ft2_PollingDSPConnected(WORD addr, int timeoutMs) {
  return kiv::ft2::PollPortConnected({.hub = Hub(), .handle = m_HubDevInst}, Lines(*this), kDspPort, addr,
                                     kiv::ft2::kNoSpeedCheck, SettingMs(timeoutMs),
                                     SettingMs(Setting(&CUserIni::m_iFT2CheckHSAUXMUXPortStatusDelay)));
}

int CFt2_Quorin::MP_Ft2_PollingDisconnected(WORD addr, int timeoutMs) {
  return kiv::ft2::PollPortDisconnected({.hub = Hub(), .handle = m_HubDevInst}, Lines(*this), kControlPort, addr,
                                        SettingMs(timeoutMs),
                                        SettingMs(Setting(&CUserIni::m_iFT2CheckHSAUXMUXPortStatusDelay)));
}

int CFt2_Quorin::MP_Ft2_FindSpecChild(BYTE port, int speed, int timeoutMs) {
  const unsigned timeout = SettingMs(timeoutMs);
  const DWORD start = kiv::TickCount();
  do {
    // A stop is no fault of the reader's: the cycle ends without judging it.
    if (Stopping()) return 1;
    // The pause comes before the search, so there is at least one try even with a timeout of 0.
    // With 250 ms and quick searches the tries fall near 100, 200 and 300 ms: the limit is tested
    // after each try, so the last may end past it.
    WaitUnlessStopped(kChildPollMs);
    if (MP_FindSpecChild(port, speed) != FALSE) {
      PrintMessage(kLevelDetail, "MP_Ft2_FindSpecChild Success");
      return 1;
    }
  } while (kiv::TickCount() - start <= timeout);
  PrintMessage(kLevelFailDetail, "MP_Ft2_FindSpecChild Fail: Find port(%d) with speed(%d) Timeout(%d(ms))", port,
               speed, static_cast<int>(timeout));
  return 0;
}

int CFt2_Quorin::MP_Ft2_CheckAuxMux() {
  const unsigned timeout = SettingMs(Setting(&CUserIni::m_iFT2PollingMUXTimeout));
  // Any non-zero setting asks for the full-speed reader, zero for the high-speed one.
  const int speed = Setting(&CUserIni::m_bFT2AUXFS) != 0 ? kSpeedFull : kSpeedHigh;
  const DWORD start = kiv::TickCount();
  // The port is turned off first, so the script starts from an unpowered port. A failure here
  // returns before the script and also before the elapsed line.
  if (kiv::ft2::PrepareControlPort({.hub = Hub(), .handle = m_HubDevInst}, Lines(*this), kAuxPort,
                                   quorin::kAuxPortOff) == 0) {
    return 0;
  }
  MuxHost host(*this, speed);
  // The script decides the order of steps and calls back into the flow through the host for each
  // of them.
  const int result = kiv::ft2::RunPortMux(quorin::kQuorinAuxMux, host, timeout);
  PrintMessage(kLevelResult, "Check Aux Mux Elapsed %07.3f s\r\n", SecondsSince(start));
  return result;
}

int CFt2_Quorin::MP_Ft2_CheckHSMux() {
  const unsigned timeout = SettingMs(Setting(&CUserIni::m_iFT2PollingMUXTimeout));
  const DWORD start = kiv::TickCount();
  // This check sets fixture lines where the Aux check turns the control port off, and it looks for
  // the high-speed reader with no setting to change that.
  SendFrames(Fixture(), quorin::kHsMuxLines, OnFrameFail::kIgnore);
  MuxHost host(*this, kSpeedHigh);
  const int result = kiv::ft2::RunPortMux(quorin::kQuorinHsMux, host, timeout);
  PrintMessage(kLevelResult, "Check HS Mux Elapsed %07.3f s\r\n", SecondsSince(start));
  return result;
}

int CFt2_Quorin::MP_Ft2_CheckCCLogic() { return 1; }
int CFt2_Quorin::MP_Ft2_CheckHPD() { return 1; }

// ---- the BMC receiver ----

int CFt2_Quorin::MP_Ft2_DumpBMCRX() {
  BYTE bytes[2] = {};
  PdLink pd = Pd();
  // A failed read is the one way this method returns 0; the decoded content is reported but not
  // judged.
  if (!pd.ReadPhy(kBmcRxPhy, bytes, 2)) {
    PrintMessage(kLevelFailDetail, "MP_Ft2_DumpBMCRX Fail: Qk_SmBus_ReadPhy from 0x%04X fail", kBmcRxPhy);
    return 0;
  }
  const WORD value = static_cast<WORD>(bytes[0] | (bytes[1] << 8));
  PrintMessage(kLevelFailDetail, "MP_Ft2_DumpBMCRX: Qk_SmBus_ReadPhy from 0x%04X is 0x%04x", kBmcRxPhy, value);
  const kiv::ft2::BmcRx rx = kiv::ft2::DecodeBmcRx(value);
  PrintMessage(kLevelFailDetail, "%s", kiv::ft2::BmcRxLine("MP_Ft2_DumpBMCRX", rx).c_str());
  // The decoded value is put into words twice: one line for the operator above, and this text for
  // the ADC A/B log and the trace.
  const std::string text = kiv::ft2::BmcRxLogText(rx);
  WriteAdcabLog(text);
  kiv::Trace("---===---%s\n", text.c_str());
  return 1;
}
