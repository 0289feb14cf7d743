#pragma once
// A Quorin flow on the quorin bench (in memory) with its fixture board on an
// in-process serial line, on the virtual clock: the hub under test opened
// with m_HubDevInst set, the DUT powered and its billboard open, the main
// log and the pane recorded. The fixture of the tests of single steps.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "access/comport.h"
#include "access/crlibexternaluse.h"
#include "access/devfind.h"
#include "backend/bench_backend.h"
#include "config/user_ini.h"
#include "ft2_families/pd_board_line.h"
#include "ft2_families/quorin/quorin.h"
#include "ft2_families/quorin/quorin_models.h"
#include "model/bench.h"
#include "model/fixture_ops.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "platform/serial_port.h"
#include "platform/str_format.h"
#include "programming/zelthread.h"
#include "support/build_paths.h"
#include "support/flow_bench.h"
#include "support/memory_bench.h"
#include "support/temp_dir.h"

namespace quorin_test {

inline constexpr int kCom = 7;
using pd_step::BoardLine;

enum class Model { kQuorinA, kQuorinF };

class QuorinStep : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Make()); }
  void TearDown() override {
    if (m_flow) {
      m_flow->Hub().QK_Dummy_Close();
      if (m_opened) m_flow->MP_CloseDevice();
      m_opened = false;
      m_flow->CloseLogFiles();
    }
    m_flow.reset();
    g_pComPort = nullptr;
    g_pCrLib = nullptr;
    m_port.reset();
    m_board.reset();
    g_pKivThread = nullptr;
    g_pDevFind = nullptr;
    kiv::platform::SetBackend({});
    kiv::clock::UseReal();
  }

  // The bench of the quorin preset with lines of its own after it ([[fault]]
  // tables, a [[pd]] "dut" table's keys), the flow on it, the DUT powered
  // and its billboard opened unless asked otherwise.
  void Make(const std::string& extra = "", bool power = true, Model model = Model::kQuorinA) {
    TearDown();
    kiv::clock::UseVirtual();
    kiv::test::ScopedExeDir exe(std::string(KIV_BIN_DIR) + "/");
    ASSERT_NO_FATAL_FAILURE(kiv::test::UseBench("base = \"" + BenchBase() + "\"\n" + extra));
    ASSERT_NO_FATAL_FAILURE(kiv::test::EnsureHubLibLoaded());
    g_pCrLib = &kiv::test::CrLibLoaded();
    kivbench::InstallBenchBackend();
    int fixture = -1;
    {
      kivbench::Session s(kivbench::Bench::Get());
      fixture = kivbench::FindFixture(s, kCom);
    }
    ASSERT_GE(fixture, 0);
    m_board = std::make_unique<kivbench::FixtureBoard>(kivbench::Bench::Get(), fixture);
    m_port = std::make_unique<CComPort>(std::make_unique<BoardLine>(*m_board, m_frames));
    ASSERT_TRUE(m_port->Open(kCom, "9600,n,8,1"));
    g_pComPort = m_port.get();
    m_coordinator.m_bStop = 0;
    g_pKivThread = &m_coordinator;
    Settings();
    m_flow = NewFlow(model);
    m_flow->_pZelThread = &m_slot;
    m_flow->_pRightView = &m_pane;
    m_flow->OpenLogFiles();
    // The logs carry on from the flow before (same names): only what this
    // one writes counts.
    m_logMark = Read(m_flow->m_strLogFile).size();
    m_dataMark = Read(m_flow->m_strAdcabLogFile).size();
    // As the test entry leaves it: the slot's hub opened, its device
    // instance the handle of the hub calls.
    ASSERT_NO_FATAL_FAILURE(kiv::test::Discover(m_find, m_slot, "hub"));
    m_flow->m_HubDevInst = m_slot.m_HubDev.devInst;
    m_slot.m_CurDevInst = m_slot.m_HubDev.devInst;
    ASSERT_NE(m_flow->m_HubDevInst, 0u);
    ASSERT_NE(m_flow->MP_OpenDevice(), FALSE);
    m_opened = true;
    if (power) {
      ASSERT_NO_FATAL_FAILURE(PowerOn());
      ASSERT_NO_FATAL_FAILURE(OpenBillboard());
    }
    m_frames.clear();
  }

  // The preset the bench is built on, and the flow on it: a family that
  // builds on Quorin's steps names its own.
  virtual std::string BenchBase() const { return "quorin"; }
  virtual std::unique_ptr<kiv::ft2::PdFlow> NewFlow(Model model) const {
    if (model == Model::kQuorinF) return std::make_unique<CFt2_QuorinF>();
    return std::make_unique<CFt2_QuorinA>();
  }

  virtual void Settings() {
    m_settings.Set(&CUserIni::m_strFT2ICName, std::string("QuorinA"));
    m_settings.Set(&CUserIni::m_iFT2LogLevel, 7);
    m_settings.Set(&CUserIni::m_byFT2SlaveAddr, m_slaveAddr);
    m_settings.Set(&CUserIni::m_iFT2PollingPatternTimeout, 1000);
    m_settings.Set(&CUserIni::m_iFT2Pattern4RelayDelay, 50);
    m_settings.Set(&CUserIni::m_iFT2PollingMUXTimeout, 1000);
    m_settings.Set(&CUserIni::m_iFT2DelayBetween10GMuxPatterns, 500);
    m_settings.Set(&CUserIni::m_iFT2CheckHSAUXMUXPortStatusDelay, 100);
    m_settings.Set(&CUserIni::m_iFT2CheckDSPSpeedTimeout, 1000);
    m_settings.Set(&CUserIni::m_iFT2OpenBillboardTimeout, 1000);
    m_settings.Set(&CUserIni::m_bFT2DumpADC, 0);
    m_settings.Set(&CUserIni::m_bFt2FailStop, 0);
    m_settings.Set(&CUserIni::m_bFT2AUXFS, 0);
    m_settings.Set(&CUserIni::m_iFT2OperationLimitDown, 0);
    m_settings.Set(&CUserIni::m_iFT2OperationLimitUp, 156);
    m_settings.Set(&CUserIni::m_iFT2PDIdleLimitDown, 0);
    m_settings.Set(&CUserIni::m_iFT2PDIdleLimitUp, 156);
    m_settings.Set(&CUserIni::m_strFT2ICPackage, std::string("QuorinA"));
    m_settings.Set(&CUserIni::m_strFT2ICVersion, std::string("a"));
    m_settings.Set(&CUserIni::m_strFT2ICPid, std::string("QuorinA"));
    m_settings.Set(&CUserIni::m_iFT2MCMFlashVID, 0xC2);
    m_settings.Set(&CUserIni::m_iFT2MCMFlashPID, 0x15);
    m_settings.Set(&CUserIni::m_iFT2CheckFT1PatternMode, 0);
    m_settings.Set(&CUserIni::m_iFT2CCDetailTest, 0);
  }

  // The DUT on, and its billboard and readers given their time to come.
  void PowerOn() {
    ASSERT_NE(m_flow->Ft2_WriteReg(0x01, 0x01), 0);
    kiv::Sleep(500);
  }
  // The billboard opened with its vendor commands, as the cycle's items
  // leave it before the patterns.
  void OpenBillboard() {
    int port = 0;
    ASSERT_NE(m_flow->Hub().QK_Dummy_Open(&port), 0);
    ASSERT_NE(m_flow->Hub().QK_Dummy_VdCmdEnable(1), 0);
  }

  std::string Read(const std::string& name) {
    m_flow->CloseLogFiles();
    const std::string text = m_dir.Exists(name) ? m_dir.Read(name) : std::string();
    m_flow->OpenLogFiles();
    return text;
  }
  // The main log so far, a line per PrintMessage (line ends and blank lines
  // dropped).
  std::vector<std::string> Lines() {
    const std::string log = Read(m_flow->m_strLogFile).substr(m_logMark);
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < log.size()) {
      size_t end = log.find('\n', from);
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(from, end - from);
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      if (!line.empty()) lines.push_back(line);
      from = end + 1;
    }
    return lines;
  }
  // Whether a line of the log ends with the text (lines carry a time first
  // when the log has one).
  bool Logged(const std::string& text) {
    for (const std::string& line : Lines()) {
      if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) return true;
    }
    return false;
  }
  std::string Log() {
    std::string all;
    for (const std::string& line : Lines()) all += line + "\n";
    return all;
  }
  // Lines of the log that hold the text.
  int CountLines(const std::string& part) {
    int n = 0;
    for (const std::string& line : Lines()) {
      if (line.find(part) != std::string::npos) ++n;
    }
    return n;
  }
  std::string DataLog() { return Read(m_flow->m_strAdcabLogFile).substr(m_dataMark); }
  static std::string Fault(const std::string& target, const std::string& op, const std::string& rest) {
    return "[[fault]]\ntarget = \"" + target + "\"\nop = \"" + op + "\"\n" + rest + "\n";
  }
  // The PD's PHY word and billboard memory as the bench holds them.
  int PdPhy(int reg) {
    BYTE b[2] = {};
    return m_flow->Pd().ReadPhy(reg, b, 2) ? b[0] | b[1] << 8 : -1;
  }
  int HubMem(int addr) {
    BYTE b = 0;
    return m_flow->Hub().QK_ReadMem(m_flow->m_HubDevInst, addr, &b, 1) ? b : -1;
  }

  kiv::test::TempDir m_dir;
  kiv::test::ScopedCwd m_cwd{m_dir.path()};
  kiv::test::SettingsGuard m_settings;
  kiv::test::PaneRecorder m_pane;
  CKivThread m_coordinator;
  CZelThread m_slot;
  CDevFind m_find;
  std::vector<std::string> m_frames;
  std::unique_ptr<kivbench::FixtureBoard> m_board;
  std::unique_ptr<CComPort> m_port;
  std::unique_ptr<kiv::ft2::PdFlow> m_flow;
  bool m_opened = false;
  // "Slave Addr" as the next flow is made with it.
  BYTE m_slaveAddr = 0xD4;
  size_t m_logMark = 0;
  size_t m_dataMark = 0;
};

}  // namespace quorin_test
