// SelvikE's own steps: the fixture lines released at power off, and what it
// reaches over the SMBus at the slave the address search found: IC
// information, efuse, the pattern command and its poll, the PD message; and
// the Aux and U2 mux scripts.
#include <algorithm>
#include <string>

#include "config/user_ini.h"
#include "ft2/engine/efuse_read.h"
#include "ft2/engine/measure.h"
#include "ft2/engine/mux_checks.h"
#include "ft2/engine/pattern_loop.h"
#include "ft2/engine/pd_family.h"
#include "ft2/engine/smbus_chip.h"
#include "ft2_families/selvik/selvik_e.h"
#include "ft2_families/selvik/selvik_e_rows.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "views/slot_pane.h"

using kiv::ft2::OnFrameFail;
using kiv::ft2::PdLink;
using kiv::ft2::SendFrames;
using kiv::ft2::SettingMs;
namespace rows = kiv::ft2::selvik_e;

namespace {

constexpr BYTE kPatternCommand = 0x40;
constexpr BYTE kAckBit = 0x80;
constexpr DWORD kAfterPatternCommandMs = 50;
constexpr DWORD kPatternReadRetryMs = 100;
constexpr BYTE kPdMessagePort0 = 0x50;
constexpr DWORD kPdMessageWaitMs = 1000;
constexpr int kSpeedHigh = 2;

// The pattern register written; 0 after the failure line.
int WritePatternRegister(CFt2_SelvikE& flow, WORD addr, BYTE value) {
  if (flow.Pd().WriteMem(addr, &value, 1)) return 1;
  flow.PrintMessage(CFt2Flow::kLevelFailDetail, "MP_Ft1_SetPatternX Fail: Qk_SmbusWriteMem 0x%x to 0x%x fail", value,
                    addr);
  return 0;
}

// The pattern command through the flow's own SetPatternX, the wait for its
// acknowledgement through its own poll: the first good read decides.
class SmbusPatternAck : public kiv::ft2::PatternAck {
 public:
  SmbusPatternAck(CFt2_SelvikE& flow, int timeoutMs) : m_flow(flow), m_timeoutMs(timeoutMs) {}
  bool Request(int number) override {
    m_number = number;
    if (m_flow.MP_Ft1_SetPatternX(m_flow.m_wPatternNumAddr, static_cast<BYTE>(number)) == 0) {
      m_flow.PrintMessage(CFt2Flow::kLevelFailDetail, "Ft1 Check Pattern %d Fail: Set Pattern number fail", number);
      return false;
    }
    WaitUnlessStopped(kAfterPatternCommandMs);
    return true;
  }
  bool Await(bool /*level*/, unsigned /*timeoutMs*/) override {
    if (m_flow.MP_Ft1_PollingPatternValue(m_flow.m_wPatternNumAddr, m_timeoutMs) != 0) return true;
    if (m_flow.Setting(&CUserIni::m_bFt2FailStop) != 0) {
      m_flow.PrintMessage(CFt2Flow::kLevelFailDetail, "Ft1 Polling Pattern %d Fail with m_bFt2FailStop", m_number);
    }
    return false;
  }

 private:
  CFt2_SelvikE& m_flow;
  int m_timeoutMs;
  int m_number = 0;
};

}  // namespace

CFt2_SelvikE::CFt2_SelvikE() : CFt2_Selvik(kiv::ft2::selvik::kSelvikE) {}
CFt2_SelvikE::~CFt2_SelvikE() = default;

// ---- fixture lines and DUT power ----

int CFt2_SelvikE::Ft2_PowerOff() {
  if (Ft2_PowerOffDut() == 0) {
    kiv::Trace("Ft2 Power Off is Fail\n");
    return 0;
  }
  if (!SendFrames(Fixture(), rows::kReleaseLines, OnFrameFail::kStop)) {
    kiv::Trace("com port write data wrong\n");
    return 0;
  }
  return 1;
}

// ---- the items ----

int CFt2_SelvikE::Ft2_CheckSmbusFailed() {
  PrintMessage(kLevelFailDetail, "%s", "Check MCM Flash ID Fail: Check smbus failed");
  return MP_Ft2_CloseBillBoard();
}

// ---- IC information, efuse and the MCM flash ID ----

int CFt2_SelvikE::MP_Ft2_CheckICInfo() { return kiv::ft2::CheckSmbusIdentity(*this, rows::IdentityRows()); }

int CFt2_SelvikE::MP_Check_Efuse_Empty() {
  return kiv::ft2::CheckEfuseEmpty(*this, rows::kEfuse, "Efuse is not Empty\n");
}

// ---- the Ft1 patterns ----

// The register starts at the bare command before the first pattern.
int CFt2_SelvikE::MP_Ft1_PatternLoop() {
  if (WritePatternRegister(*this, m_wPatternNumAddr, kPatternCommand) == 0) return 0;
  return RunFt1PatternLoop(rows::kPatternBits, kiv::ft2::PatternLevel::kAlwaysHigh);
}

int CFt2_SelvikE::MP_Ft1_SetPatternX(WORD addr, BYTE pattern) {
  PrintMessage(kLevelDetail, "In MP_Ft1_SetPatternX Set Pattern(%u)", static_cast<unsigned>(pattern));
  return WritePatternRegister(*this, addr, static_cast<BYTE>(kPatternCommand + pattern));
}

int CFt2_SelvikE::MP_Ft1_PollingPatternValue(WORD addr, int timeoutMs) {
  const unsigned tries = std::max<unsigned>(SettingMs(timeoutMs), kPatternReadRetryMs) / kPatternReadRetryMs;
  PdLink pd = Pd();
  BYTE value = 0;
  bool read = false;
  for (unsigned i = 0; i < tries && !read; ++i) {
    read = pd.ReadMem(addr, &value, 1);
    if (!read) {
      PrintMessage(kLevelFailDetail, "Ft1 Polling Pattern value Fail: Qk_SmbusReadMem from 0x%x fail", addr);
      if (!WaitUnlessStopped(kPatternReadRetryMs)) return 0;
    }
  }
  if (!read) return 0;
  if ((value & kAckBit) == 0) {
    PrintMessage(kLevelFailDetail, "Ft1 Polling Pattern value Fail: Qk_SmbusReadMem return value is 0x%x", value);
    return 0;
  }
  PrintMessage(kLevelFailDetail, "Ft1 Polling Pattern value Success: Qk_SmbusReadMem return value is 0x%x", value);
  return 1;
}

int CFt2_SelvikE::RunFt1Pattern(int number, int /*level*/, BYTE /*bit*/, int timeoutMs) {
  SmbusPatternAck ack(*this, timeoutMs);
  const auto& row = rows::Patterns()[static_cast<size_t>(number - 1)];
  return kiv::ft2::RunPattern(*this, row, Fixture(), ack, true, SettingMs(timeoutMs));
}

// ---- the PD message, on both ports ----

int CFt2_SelvikE::MP_Ft1_PDMessageTest() {
  PdLink pd = Pd();
  for (const rows::PdMessagePort& port : rows::PdMessagePorts()) {
    SendFrames(Fixture(), port.before, OnFrameFail::kIgnore);
    BYTE command = static_cast<BYTE>(kPdMessagePort0 + port.number);
    if (!pd.WriteMem(m_wPatternNumAddr, &command, 1)) {
      kiv::TraceText(port.writeFail);
      return 0;
    }
    WaitUnlessStopped(kPdMessageWaitMs);
    // Judged on the byte whatever the read gave: it starts as 0.
    BYTE value = 0;
    pd.ReadMem(m_wPatternNumAddr, &value, 1);
    if ((value & kAckBit) == 0) {
      kiv::TraceText(port.fail);
      return 0;
    }
    kiv::Trace("Port%d PD mesage pass,the value of retuen value is 0x%0x\n", port.number, value);
  }
  return 1;
}

// ---- the Ft2 items and the mux checks ----

// A fixed 100 ms before each poll; the route stays as the last step left it.
int CFt2_SelvikE::MP_Ft2_Check10GMux() { return RunTenGSeries<PdFlow>(rows::TenGSeries(), false, {}, false); }

int CFt2_SelvikE::MP_Ft2_CheckAuxMux() { return RunTimedPortMux(rows::kAuxMux, kSpeedHigh); }

// The U2 reader takes the billboard's port: the check waits as the
// billboard wait does.
int CFt2_SelvikE::MP_Ft2_CheckU2Mux() { return RunTimedPortMux(rows::kU2Mux, kSpeedHigh, MuxWait::kBillBoard); }
