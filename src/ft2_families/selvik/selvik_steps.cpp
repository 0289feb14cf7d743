// The Selvik family's own steps: the shared test entry, the billboard wait
// with its second register, IC information on the Selvik tables, the MCM
// flash ID behind the slave-address search, the pattern loop and the Selvik
// patterns, the data log; SelvikB's 10G check and SelvikC's Ft2 items.
#include <strings.h>

#include <string>
#include <string_view>

#include "config/user_ini.h"
#include "ft2/engine/cycle.h"
#include "ft2/engine/i2c_mailbox.h"
#include "ft2/engine/smbus_search.h"
#include "ft2_families/selvik/selvik.h"

#include "ft2/engine/pd_family.h"
#include "ft2_families/selvik/selvik_models.h"
#include "ft2_families/selvik/selvik_tables.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "platform/trace.h"

namespace selvik = kiv::ft2::selvik;
namespace quorin = kiv::ft2::quorin;

namespace {

constexpr const char* kAdcabHeader = "#Number\tVmon1V    Vmon0.25V    VL_SNK    VH_SNK    VL_SRC    VH_SRC\r\n";

// Once 0x8106 shows the billboard, its speed: bit 2 set for the high-speed one.
constexpr int kBillBoardSpeed = 0x8107;
constexpr BYTE kBillBoardHighSpeed = 0x04;

constexpr BYTE kFlashIdArg = 0x00;
constexpr BYTE kFlashIdBytes = 2;

constexpr BYTE kVendorOn = 1;

using selvik::SecondsSince;

// The search's view of the flow: the vendor commands at a candidate behind
// the hub under test, and the flow's log.
class SearchHost : public kiv::ft2::SmbusSearchHost {
 public:
  explicit SearchHost(CFt2_SelvikA& flow) : m_flow(flow) {}
  bool Enable(BYTE slave) override {
    return m_flow.Hub().QK_SmbusVdCmdEnable2(m_flow.m_HubDevInst, kVendorOn, slave) != FALSE;
  }
  void Line(int level, const std::string& text) override { m_flow.PrintMessage(level, "%s", text.c_str()); }

 private:
  CFt2_SelvikA& m_flow;
};

}  // namespace

CFt2_SelvikA::CFt2_SelvikA() : CFt2_SelvikA(selvik::kSelvikA) {}
CFt2_SelvikA::CFt2_SelvikA(const selvik::SelvikModel& model) : CFt2_Quorin(model.quorin), m_selvik(model) {
  if (model.slave) m_bySlaveAddr = *model.slave;
  m_wPatternNumAddr = model.patternNumAddr;
}
CFt2_SelvikA::~CFt2_SelvikA() = default;

// ---- the cycle ----

BOOL CFt2_SelvikA::DEV_MPTest() {
  m_bAdcabRecordOpen = false;
  static constexpr std::string_view kNames[] = {selvik::kSelvikNames[0], selvik::kSelvikNames[1],
                                                selvik::kSelvikNames[2], selvik::kSelvikNames[3],
                                                selvik::kSelvikNames[4]};
  // The banner names the model that matched, whichever class runs.
  const kiv::ft2::TestEntry entry{.names = kNames};
  kiv::ft2::CycleOps ops(*this);
  return kiv::ft2::RunTestEntry(ops, entry, [this] { return RunTestItems() != 0; });
}

int CFt2_SelvikA::MP_Ft2_PollingBillBoard() {
  return PollBillBoard([this] {
    BYTE value = 0;
    if (Hub().QK_ReadMem(_hDev, kBillBoardSpeed, &value, 1) == FALSE) {
      PrintMessage(kLevelFailDetail, "Polling Bill Board Device: QK_ReadMem from addr(0x%x) Fail", kBillBoardSpeed);
      return false;
    }
    PrintMessage(kLevelDetail, "Polling Bill Board Device: QK_ReadMem from addr(0x%x) is 0x%x", kBillBoardSpeed,
                 value);
    return (value & kBillBoardHighSpeed) != 0;
  });
}

// ---- IC information, the slave address and the MCM flash ID ----

int CFt2_SelvikA::MP_Ft2_CheckICInfo() { return quorin::CheckICInfo(*this, selvik::SelvikICInfo()); }

int CFt2_SelvikA::MP_Check_Smbus() {
  SearchHost host(*this);
  const char* owner = m_selvik.searchClass != nullptr ? m_selvik.searchClass : ClassName();
  const std::string name = std::string(owner) + "::MP_Check_Smbus";
  const std::optional<BYTE> found = kiv::ft2::SearchSmbusSlave({.candidates = m_selvik.candidates}, host, name.c_str());
  if (!found) return 0;
  m_bySlaveAddr = *found;
  return 1;
}

int CFt2_SelvikA::MP_Ft2_CheckMCMFlashID() {
  const DWORD start = kiv::TickCount();
  int result = 0;
  if (MP_Check_Smbus() == 0) {
    PrintMessage(kLevelFailDetail, "Check MCM Flash ID Fail: Check smbus failed");
  } else {
    const int vid = Setting(&CUserIni::m_iFT2MCMFlashVID);
    const int pid = Setting(&CUserIni::m_iFT2MCMFlashPID);
    // Zeroed first, so that a short reply is never judged on old bytes.
    BYTE id[kFlashIdBytes] = {};
    kiv::ft2::I2cMailbox mailbox{.hub = Hub(), .handle = m_HubDevInst, .slave = m_bySlaveAddr};
    if (!mailbox.GetFlashId(kFlashIdArg, kFlashIdBytes, id)) {
      PrintMessage(kLevelFailDetail, "Check MCM Flash ID Fail: Get Flash ID failed");
    } else {
      PrintMessage(kLevelResult, "Check MCM Flash ID: Get Flash ID %#x %#x", id[0], id[1]);
      PrintMessage(kLevelResult, "Check MCM Flash ID: Flash ID for Check %#x %#x", vid, pid);
      // The whole setting against the byte: a VID past 0xFF never matches.
      if (id[0] != vid || id[1] != pid) {
        PrintMessage(kLevelFailDetail, "Check MCM Flash ID Fail: Invalid Flash ID %#x", id[0]);
      } else {
        result = 1;
      }
    }
  }
  PrintMessage(kLevelResult, "Check MCM Flash ID Elapsed %07.3f s\r\n", SecondsSince(start));
  return result;
}

// ---- the Ft1 patterns ----

int CFt2_SelvikA::MP_Ft1_PatternLoop() { return RunFt1PatternLoop(selvik::SelvikPatternChecks()); }

int CFt2_SelvikA::MP_Ft1_CheckPattern2(int level, BYTE bit, int timeoutMs) {
  return RunFt1Pattern(selvik::SelvikPattern(2), level, bit, timeoutMs);
}
int CFt2_SelvikA::MP_Ft1_CheckPattern3(int level, BYTE bit, int timeoutMs) {
  return RunFt1Pattern(selvik::SelvikPattern(3), level, bit, timeoutMs);
}
int CFt2_SelvikA::MP_Ft1_CheckPattern4(int level, BYTE bit, int timeoutMs) {
  return RunFt1Pattern(selvik::SelvikPattern(4), level, bit, timeoutMs);
}
int CFt2_SelvikA::MP_Ft1_CheckPattern7(int level, BYTE bit, int timeoutMs) {
  return RunFt1Pattern(selvik::SelvikPattern(7), level, bit, timeoutMs);
}
int CFt2_SelvikA::MP_Ft1_CheckPattern8(int level, BYTE bit, int timeoutMs) {
  return RunFt1Pattern(selvik::SelvikPattern(8), level, bit, timeoutMs);
}

// The readings go to the trace only; a failed read fails the pattern.
int CFt2_SelvikA::Ft1_SelvikPattern2AfterPoll(int polled) {
  if (Ft1_AverageVmon(2, "m_iVmon1V", &m_iVmon1V, false) == 0) return 0;
  return polled;
}

int CFt2_SelvikA::Ft1_SelvikPattern3BeforeSet() {
  if (Ft1_AverageVmon(3, "m_iVmon025V", &m_iVmon025V, false) == 0) return 0;
  if (Setting(&CUserIni::m_bFT2DumpADC) != 0 && !Stopping()) {
    PrintMessage(kLevelResult, "Dump ADC A /ADC B");
    WriteAdcabRecord();
    PrintMessage(kLevelResult, "Dump ADC A /ADC B Finished\r\n");
  }
  return 1;
}

int CFt2_SelvikA::Ft1_SelvikPattern4BeforeSet() {
  return quorin::SendRelays(Fixture(), selvik::kSelvikPattern4Relays, Setting(&CUserIni::m_iFT2Pattern4RelayDelay))
             ? 1
             : 0;
}

int CFt2_SelvikA::Ft1_SelvikPattern4AfterPoll(int polled) {
  quorin::SendRelays(Fixture(), selvik::kSelvikPattern4Restore, Setting(&CUserIni::m_iFT2Pattern4RelayDelay));
  return polled;
}

// ---- the data log ----

int CFt2_SelvikA::WriteAdcabLogHeader() {
  WriteAdcabLog(kAdcabHeader);
  return 1;
}

int CFt2_SelvikA::WriteAdcabRecord() {
  const std::string record = kiv::ft2::AdcabRecordStart(m_nTestCnt, m_iVmon1V, m_iVmon025V);
  WriteAdcabLog(record);
  kiv::Trace("---===---%s\n", record.c_str());
  m_bAdcabRecordOpen = true;
  return 1;
}

// ---- SelvikB and SelvikC ----

int CFt2_SelvikB::MP_Ft2_Check10GMux() { return quorin::RunTenGSeries(*this, quorin::QuorinFTenGSeries(), true); }

int CFt2_SelvikC::MP_Ft2_Test() {
  const std::string package = GetUserIni()->Get(&CUserIni::m_strFT2ICPackage);
  for (const selvik::SelvikCPackage& row : selvik::SelvikCPackages()) {
    if (strcasecmp(package.c_str(), row.package) == 0) return RunFt2Items(row.items);
  }
  return RunFt2Items(selvik::SelvikCOtherPackageItems());
}
