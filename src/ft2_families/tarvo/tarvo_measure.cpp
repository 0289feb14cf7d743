// The Tarvo family's measuring and checking steps: the PD message test, the
// current tests, the 10G, Aux and HighSpeed mux checks with the control
// port's helpers, the IC information, the start bit and the BMC receiver
// dump.
#include <cctype>
#include <cstring>
#include <strings.h>
#include <string>

#include "config/user_ini.h"
#include "ft2/engine/measure.h"
#include "ft2/engine/mux_checks.h"
#include "ft2_families/tarvo/tarvo.h"
#include "ft2_families/tarvo/tarvo_mux.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "programming/zelthread.h"

using kiv::ft2::OnFrameFail;
using kiv::ft2::PdLink;
using kiv::ft2::SendFrames;
using kiv::ft2::TimedFrame;
using kiv::ft2::W;

namespace {

// Checks the DUT over fixture lines, the hub's memory and PHY registers reached through the PD and
// billboard links. The current, 10G and port steps bind addresses, rows and ini settings to engine
// functions, pass in a line printer, and return the engine's result. The Aux and HighSpeed checks
// run a model's script through an adapter that calls back into the flow's own port helpers. The
// two polling steps wait for a change of one bit in two phases under a single deadline and look at
// Stopping() between reads. Hub accesses go through m_HubDevInst, so that handle must be set
// before they run.
constexpr BYTE kPdMessageHandshakeReg = 0x07;
constexpr DWORD kPdMessagePollMs = 200;
constexpr unsigned kPdMessageTimeoutMs = 5000;
// A bit index, not a mask: the poll forms 1u << 4 = 0x10 from it.
constexpr BYTE kPdMessageAckBit = 4;

// The PD message exchange: the DUT off with the lines set for the message,
// then on, then the lines released.
constexpr TimedFrame kPdMessageOff[] = {W(0x06, 0xFB, 0), W(0x05, 0xFB, 0), W(0x0A, 0xDB, 0), W(0x09, 0x00, 0),
                                        W(0x08, 0xF9, 0), W(0x07, 0x10, 100), W(0x08, 0xF7, 0), W(0x07, 0x10, 0)};
constexpr TimedFrame kPdMessageOn[] = {W(0x0A, 0xDF, 0), W(0x08, 0xEF, 0), W(0x07, 0x10, 0),
                                       W(0x06, 0xFB, 0), W(0x05, 0xFF, 300), W(0x08, 0xFF, 1000)};

// Both current tests start with this frame; they differ only in their name and their two ini
// limits.
constexpr TimedFrame kCurrentStart[] = {W(0x10, 0x03, 300)};

constexpr WORD kTenGPhy = 0x0162;
constexpr WORD kTenGHub = 0xDF45;

// Address and value of each memory write that MP_Ft2_AuxHsMuxWriteMem hands to the engine together
// with kControlPort.
constexpr kiv::ft2::MemWrite kPortPrepare[] = {{0xDF40, 0xFF}, {0xDFA8, 0x08}, {0xDF70, 0x08}};
// Left at the defaults of the engine's type, so a change to those defaults reaches all the port
// helpers below.
constexpr kiv::ft2::ControlPort kControlPort{};

constexpr int kStartBitAddr = 0xDF44;
// A mask, unlike kPdMessageAckBit: it is tested with value & 0x01 directly.
constexpr BYTE kStartBit = 0x01;

// MP_Ft2_CheckICInfo uses indexes 2 and 7, so this count must stay above 7.
constexpr int kICStatusBytes = 20;
constexpr int kBmcRxPhy = 0x0174;

// One package: its name as the ini may spell it, and the bits of status byte 7 that identify it
// once kPackageMask is applied.
struct PackageRow {
  const char* name;
  BYTE status7;
};
constexpr PackageRow kPackages[] = {{"TarvoA", 0x14}, {"TarvoB", 0x04}, {"TarvoC", 0x10}};
// The union of the bits used in the rows: 0x10 | 0x04 = 0x14. Other bits of the byte are ignored,
// so a status of 0x35 gives 0x14 and matches TarvoA, while 0x00 matches no row. A new row's value
// must lie within this mask, or no status could match it.
constexpr BYTE kPackageMask = 0x14;

// One version: the ini letters that select it, the exact value status byte 2 must have, and the
// text for the failure line.
struct VersionRow {
  const char* letters;  // any of them, letter case ignored
  BYTE status2;
  const char* label;
};
// D and E share the value 3, so the status cannot tell them apart: with either letter in the ini a
// status of 3 passes.
constexpr VersionRow kVersions[] = {{"a", 0, "A"}, {"b", 1, "B"}, {"c", 2, "C"}, {"de", 3, "D/E"}};

// The lengths are compared first because strncasecmp looks at a.size() characters only: without
// that test "Tarvo" would equal "TarvoA", and an empty text would equal any name. "tarvoa" and
// "TarvoA" are equal.
bool SameLetters(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

// The mux engine's view of the flow: its own operations, so that a model's
// override applies inside a script.
class MuxHost : public kiv::ft2::PortMuxHost {
 public:
  // Keeps a reference, so the flow must outlive the host; the checks below create one on the stack
  // for a single script run.
  explicit MuxHost(CFt2_Tarvo& flow) : m_flow(flow) {}
  int Prepare() override { return m_flow.MP_Ft2_AuxHsMuxWriteMem(); }
  int PowerOff(WORD code) override { return m_flow.MP_Ft2_PowerOffPort(code); }
  int PowerOn(WORD code) override { return m_flow.MP_Ft2_PowerOnPort(code); }
  int Connected(WORD statusAddr, WORD speedAddr, unsigned timeoutMs) override {
    return m_flow.MP_Ft2_PollingConnected(statusAddr, speedAddr, timeoutMs);
  }
  int Disconnected(WORD statusAddr, unsigned timeoutMs) override {
    return m_flow.MP_Ft2_PollingDisconnected(statusAddr, timeoutMs);
  }
  // The low byte goes out first: 0x1234 is sent as 0x34, 0x12, the order in which MP_Ft2_DumpBMCRX
  // puts its two bytes together again.
  bool WritePhy(WORD reg, WORD value) override {
    BYTE bytes[2] = {static_cast<BYTE>(value & 0xFF), static_cast<BYTE>(value >> 8)};
    kiv::ft2::PdLink pd = m_flow.Pd();
    return pd.WritePhy(reg, bytes, 2);
  }
  // The text is passed as an argument and not as the format, so a percent sign in it is printed as
  // it stands.
  void Line(int level, const std::string& text) override { m_flow.PrintMessage(level, "%s", text.c_str()); }

 private:
  CFt2_Tarvo& m_flow;
};

}  // namespace

// The member pointer lets one helper serve all the ini time limits; SettingMs turns the signed
// setting into the unsigned value the polls compare with.
unsigned CFt2_Tarvo::TimeoutSetting(int CUserIni::*member) const { return kiv::ft2::SettingMs(Setting(member)); }

// ---- the PD message and the currents ----

int CFt2_Tarvo::MP_Ft1_PDMessageTest() {
  // The DUT has to be off before the message lines are set, so a failed power-off ends the test
  // before a frame is sent.
  if (Ft2_PowerOffDut() == 0) {
    PrintMessage(kLevelFailDetail, "Ft1 PD Message Test fail: Power Off fail");
    return 0;
  }
  SendFrames(Fixture(), kPdMessageOff, OnFrameFail::kIgnore);
  if (Ft2_PowerOn() == 0) {
    PrintMessage(kLevelFailDetail, "Ft1 PD Message Test fail: Power On fail");
    return 0;
  }
  SendFrames(Fixture(), kPdMessageOn, OnFrameFail::kIgnore);
  return MP_Ft1_PollingPDMessage(kPdMessageHandshakeReg, kPdMessageAckBit, kPdMessageTimeoutMs);
}

// Passes once the bit has been seen low and then high. With bit 4, the readings 0x10, 0x00, 0x10
// pass on the third, while a steady 0x10 ends in the timeout. One start time covers both phases,
// so a late low leaves less time for the high. A failed query or a stop returns 0 at once.
int CFt2_Tarvo::MP_Ft1_PollingPDMessage(WORD reg, BYTE bit, unsigned timeoutMs) {
  const unsigned mask = 1u << bit;
  const DWORD start = kiv::TickCount();
  auto query = [&](BYTE* value) {
    if (Fixture().Query(static_cast<BYTE>(reg & 0xFF), value) == 0) return false;
    PrintMessage(kLevelDetail, "Polling PDMessageTest value is 0x%x", *value);
    return true;
  };
  auto timedOut = [&]() {
    PrintMessage(kLevelFailDetail, "Polling PDMessageTest Timeout");
    return 0;
  };
  // Low first: a line already high from before the message proves nothing.
  while (!Stopping()) {
    BYTE value = 0;
    if (!query(&value)) return 0;
    if ((value & mask) == 0) {
      PrintMessage(kLevelDetail, "Polling PDMessageTest find first low");
      // The result needs no test: a stop during this wait is caught by the check that opens the
      // second loop.
      WaitUnlessStopped(kPdMessagePollMs);
      break;
    }
    // The deadline is tested after the read, so even a limit of 0 gets one reading.
    if (kiv::TickCount() - start > timeoutMs) return timedOut();
    if (!WaitUnlessStopped(kPdMessagePollMs)) return 0;
  }
  // This loop is also entered when a stop ended the first one, which is why Stopping() comes
  // before the read.
  for (;;) {
    if (Stopping()) return 0;
    BYTE value = 0;
    if (!query(&value)) return 0;
    if ((value & mask) != 0) {
      PrintMessage(kLevelDetail, "Polling PDMessageTest find seconf high");
      return 1;
    }
    if (kiv::TickCount() - start > timeoutMs) return timedOut();
    if (!WaitUnlessStopped(kPdMessagePollMs)) return 0;
  }
}

// Turns two ini members into the limits of one engine run. The casts to unsigned mean that the
// limits must not be negative: -1 would become 4294967295.
int CFt2_Tarvo::RunCurrentTest(const char* name, int CUserIni::*down, int CUserIni::*up) {
  const kiv::ft2::CurrentTest test{.name = name,
                                   .start = kCurrentStart,
                                   .down = static_cast<unsigned>(Setting(down)),
                                   .up = static_cast<unsigned>(Setting(up))};
  // Stopping() is passed as a callback, not as a value, so that the engine can ask again while the
  // test runs.
  return kiv::ft2::RunCurrentTest(
      Fixture(), [this](int level, const std::string& text) { PrintMessage(level, "%s", text.c_str()); },
      [] { return Stopping(); }, test);
}

int CFt2_Tarvo::MP_Ft1_OperationCurrentTest() {
  return RunCurrentTest("Operation Current Test", &CUserIni::m_iFT2OperationLimitDown,
                        &CUserIni::m_iFT2OperationLimitUp);
}

int CFt2_Tarvo::MP_Ft1_PDIdleCurrentTest() {
  return RunCurrentTest("PD Idle Current Test", &CUserIni::m_iFT2PDIdleLimitDown, &CUserIni::m_iFT2PDIdleLimitUp);
}

// ---- the mux checks ----

int CFt2_Tarvo::MP_Ft2_10GMuxPattern(WORD phyReg, WORD phyValue, WORD hubAddr, BYTE command, BYTE failMask,
                                     unsigned timeoutMs) {
  // One pattern works on two routes: the PHY value goes over the PD link, while the command and
  // the fail mask belong to the hub address.
  PdLink pd = Pd();
  return kiv::ft2::RunTenGPattern(
      pd, {.hub = Hub(), .handle = m_HubDevInst},
      [this](int level, const std::string& text) { PrintMessage(level, "%s", text.c_str()); },
      {.name = "Check 10G Mux",
       .phyReg = phyReg,
       .phyValue = phyValue,
       .hubAddr = hubAddr,
       .command = command,
       .failMask = failMask,
       .timeoutMs = timeoutMs});
}

// The rows of the model differ in PHY value, command and fail mask but share one PHY register and
// one hub address. The time limit is read once and given in full to each row, so it does not bound
// the whole check.
int CFt2_Tarvo::MP_Ft2_Check10GMux() {
  const unsigned timeout = TimeoutSetting(&CUserIni::m_iFT2PollingMUXTimeout);
  return kiv::ft2::RunTenGRows(
      Model().tenG,
      [&](const kiv::ft2::tarvo::TenGRow& row) {
        return MP_Ft2_10GMuxPattern(kTenGPhy, row.phyValue, kTenGHub, row.command, row.failMask, timeout);
      },
      [this] {
        // Zero goes to the same PHY register the rows write, so no row's value is left in it after
        // this call.
        BYTE none[2] = {0, 0};
        PdLink pd = Pd();
        return pd.WritePhy(kTenGPhy, none, 2);
      },
      [this](int level, const std::string& text) { PrintMessage(level, "%s", text.c_str()); },
      "Check 10G MUX Fail: SmBus_WritePhy 0x0000 to addr(0x0162) Fail");
}

int CFt2_Tarvo::MP_Ft2_AuxHsMuxWriteMem() {
  return kiv::ft2::PrepareControlPort(
      {.hub = Hub(), .handle = m_HubDevInst},
      [this](int level, const std::string& text) { PrintMessage(level, "%s", text.c_str()); }, kControlPort,
      kPortPrepare);
}

int CFt2_Tarvo::MP_Ft2_PowerOnPort(WORD code) {
  return kiv::ft2::PowerOnPort(
      {.hub = Hub(), .handle = m_HubDevInst},
      [this](int level, const std::string& text) { PrintMessage(level, "%s", text.c_str()); }, kControlPort, code);
}

int CFt2_Tarvo::MP_Ft2_PowerOffPort(WORD code) {
  return kiv::ft2::PowerOffPort(
      {.hub = Hub(), .handle = m_HubDevInst},
      [this](int level, const std::string& text) { PrintMessage(level, "%s", text.c_str()); }, kControlPort, code);
}

// The engine gets two separate times: the caller's limit, which a script can choose, and the port
// status delay, which comes from the ini for each call.
int CFt2_Tarvo::MP_Ft2_PollingConnected(WORD statusAddr, WORD speedAddr, unsigned timeoutMs) {
  return kiv::ft2::PollPortConnected(
      {.hub = Hub(), .handle = m_HubDevInst},
      [this](int level, const std::string& text) { PrintMessage(level, "%s", text.c_str()); }, kControlPort,
      statusAddr, speedAddr, timeoutMs, TimeoutSetting(&CUserIni::m_iFT2CheckHSAUXMUXPortStatusDelay));
}

int CFt2_Tarvo::MP_Ft2_PollingDisconnected(WORD statusAddr, unsigned timeoutMs) {
  return kiv::ft2::PollPortDisconnected(
      {.hub = Hub(), .handle = m_HubDevInst},
      [this](int level, const std::string& text) { PrintMessage(level, "%s", text.c_str()); }, kControlPort,
      statusAddr, timeoutMs, TimeoutSetting(&CUserIni::m_iFT2CheckHSAUXMUXPortStatusDelay));
}

// A model without this mux has a null pointer here and gets 0, a failure and not a skip, so it
// cannot pass an item that calls this check.
int CFt2_Tarvo::MP_Ft2_CheckAuxMux() {
  if (Model().auxMux == nullptr) return 0;
  MuxHost host(*this);
  return kiv::ft2::RunPortMux(Model().auxMux->script, host, TimeoutSetting(&CUserIni::m_iFT2PollingMUXTimeout));
}

int CFt2_Tarvo::MP_Ft2_CheckHSMux() {
  if (Model().hsMux == nullptr) return 0;
  MuxHost host(*this);
  return kiv::ft2::RunPortMux(Model().hsMux->script, host, TimeoutSetting(&CUserIni::m_iFT2PollingMUXTimeout));
}

int CFt2_Tarvo::MP_Ft2_CheckCCLogic() { return 1; }
int CFt2_Tarvo::MP_Ft2_CheckHPD() { return 1; }

// ---- IC information, start bit, BMC receiver ----

int CFt2_Tarvo::MP_Ft2_CheckICInfo() {
  // Tests run in the order status read, package, version, and the first failure returns. When both
  // package and version are wrong, the message names the package alone.
  BYTE status[kICStatusBytes] = {};
  PdLink billboard = BillBoard();
  if (!billboard.ICStatus(status, kICStatusBytes)) {
    PrintMessage(kLevelFailDetail, "Check IC Info Fail: Get IC Status Fail");
    return 0;
  }
  PrintMessage(kLevelDetail, "Check IC Info: IC Status[2] is 0x%x, Status[7] is 0x%x", status[2], status[7]);

  CUserIni* ini = GetUserIni();
  const std::string package = ini->Get(&CUserIni::m_strFT2ICPackage);
  const PackageRow* pkg = nullptr;
  // The loop needs no break: the names differ, so one row at most can match.
  for (const PackageRow& row : kPackages) {
    if (SameLetters(package, row.name)) pkg = &row;
  }
  if (pkg == nullptr) {
    PrintMessage(kLevelFailDetail, "Check IC Info Fail: not Support package(%s)", package.c_str());
    return 0;
  }
  if ((status[7] & kPackageMask) != pkg->status7) {
    PrintMessage(kLevelFailDetail, "Check IC Info Fail: Status[7] is 0x%x, not Match to %s", status[7], pkg->name);
    return 0;
  }

  const std::string version = ini->Get(&CUserIni::m_strFT2ICVersion);
  const VersionRow* ver = nullptr;
  for (const VersionRow& row : kVersions) {
    // The text must be exactly one character, so "ab" is refused although both letters are known.
    // "E" becomes "e" and is found in "de". The cast to unsigned char is needed because tolower is
    // undefined for negative values other than EOF.
    if (version.size() == 1 && std::strchr(row.letters, std::tolower(static_cast<unsigned char>(version[0]))) != nullptr) {
      ver = &row;
    }
  }
  if (ver == nullptr) {
    PrintMessage(kLevelFailDetail, "Check IC Info Fail: not Support Version(%s)", version.c_str());
    return 0;
  }
  // The whole byte is compared here, without a mask: 0x13 does not count as version D/E.
  if (status[2] != ver->status2) {
    PrintMessage(kLevelFailDetail, "Check IC Info Fail: Status[2] is 0x%x, not Match to Version %s", status[2],
                 ver->label);
    return 0;
  }
  return 1;
}

// Looks for a rise and then a fall of bit 0: the readings 0, 1, 1, 0 pass on the fourth. One time
// limit spans both loops, and no wait separates the reads. A stop seen by either loop ends with 1,
// so the caller has to look at the stop itself.
int CFt2_Tarvo::MP_Ft2_PollingStartBit() {
  const unsigned timeout = TimeoutSetting(&CUserIni::m_iFT2PollingStartTimeout);
  const DWORD start = kiv::TickCount();
  // One read of the bit; nullopt after its failure line.
  auto read = [&](BYTE* value) {
    // The deadline comes before the read, so once it has passed no further value is looked at. The
    // lambda prints the reason for its false, and the loops only return 0.
    if (kiv::TickCount() - start > timeout) {
      PrintMessage(kLevelFailDetail, "Polling Start Bit Timeout");
      return false;
    }
    if (Hub().QK_ReadMem(m_HubDevInst, kStartBitAddr, value, 1) == FALSE) {
      PrintMessage(kLevelFailDetail, "Polling Start Bit Fail: QK_ReadMem form 0x%X fail", kStartBitAddr);
      return false;
    }
    PrintMessage(kLevelDetail, "Polling Start Bit: QK_ReadMem form 0x%x is 0x%x", kStartBitAddr, *value);
    return true;
  };
  // A pulse: the bit rises, then falls.
  while (!Stopping()) {
    BYTE value = 0;
    if (!read(&value)) return 0;
    if ((value & kStartBit) != 0) break;
  }
  for (;;) {
    if (Stopping()) return 1;
    BYTE value = 0;
    if (!read(&value)) return 0;
    if ((value & kStartBit) == 0) return 1;
  }
}

// A report, not a judgement: the decoded values have no influence on the result, and 0 means only
// that the PHY read failed.
int CFt2_Tarvo::MP_Ft2_DumpBMCRX() {
  BYTE bytes[2] = {};
  PdLink billboard = BillBoard();
  if (!billboard.ReadPhy(kBmcRxPhy, bytes, 2)) {
    PrintMessage(kLevelFailDetail, "MP_Ft2_DumpBMCRX Fail: QK_Dummy_ReadPhy from 0x%04X fail", kBmcRxPhy);
    return 0;
  }
  // The low byte comes first: 0x34 and 0x12 give 0x34 + 256 * 0x12 = 0x1234.
  const WORD value = static_cast<WORD>(bytes[0] + 256 * bytes[1]);
  PrintMessage(kLevelFailDetail, "MP_Ft2_DumpBMCRX: QK_Dummy_ReadPhy from 0x%04X is 0x%04x", kBmcRxPhy, value);
  const kiv::ft2::BmcRx rx = kiv::ft2::DecodeBmcRx(value);
  PrintMessage(kLevelFailDetail, "%s", kiv::ft2::BmcRxLine("MP_Ft2_DumpBMCRX", rx).c_str());
  const std::string text = kiv::ft2::BmcRxLogText(rx);
  // This adds to the current log record and begins none itself; Ft1_Pattern10AfterPoll sees to
  // that before it calls.
  WriteAdcabLog(text);
  kiv::TraceText(text);
  return 1;
}
