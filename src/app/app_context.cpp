/*
 * Builds and tears down the process-wide objects of a run, each held by a smart pointer here and
 * published through a raw global that owns nothing. The creators for settings, libraries, port,
 * hub list and slot records work on first use, so the window start-up and the command line can
 * each make just what they need. Settings have to be open before the flows or the fixture port are
 * made, because both read them. Teardown clears a global before freeing its object and tolerates
 * objects that were not made.
 */
#include "app/app_context.h"

#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "access/comport.h"
#include "access/crlibexternaluse.h"
#include "access/devfind.h"
#include "access/hublibexternaluse.h"
#include "app/setup_check.h"
#include "config/config_ini.h"
#include "config/ini_file.h"
#include "config/user_ini.h"
#include "ft2_families/ft2_factory.h"
#include "ft2/mpflowft2.h"
#include "platform/device_tree.h"
#include "platform/files.h"
#include "platform/report.h"
#include "programming/devflow.h"
#include "programming/zelthread.h"
#include "views/operator_prompt.h"

CDevFlow* g_pDevFlow[CAppContext::kSlotCount] = {};
CFt2Flow* g_pFt2Flow[CAppContext::kSlotCount] = {};

CAppContext::CAppContext() = default;

CAppContext::~CAppContext() { ReleaseAll(); }

void CAppContext::OpenSettings() {
  if (m_configIni == nullptr) {
    m_configIni = std::make_unique<CIniFile>(std::string());
    g_pConfigIni = m_configIni.get();
  }
  // Declared before the load so that it is in place for the reports made below.
  const kiv::ProblemCopy copy;
  CConfigIni::LoadConfigIni(*m_configIni);
  GetUserIni()->ReadAll();
  // Refused station settings are named now, and again at each ReStart.
  if (const std::string refused = kiv::setup::RefusedSettingsText(); !refused.empty()) kiv::ReportProblem(refused);
  // Assigns, while OpenDevices appends: calling OpenDevices first would lose its reports here.
  m_startupProblems = copy.Texts();
}

void CAppContext::OpenDevices() {
  const kiv::ProblemCopy copy;
  for (const std::string& problem : kiv::platform::StartBackend()) kiv::ReportProblem(problem);
  for (const std::string& text : copy.Texts()) m_startupProblems.push_back(text);
}

std::vector<std::string> CAppContext::TakeStartupProblems() { return std::exchange(m_startupProblems, {}); }

bool CAppContext::CloseSettings(bool writeBack, std::string* problems, std::string* note) {
  if (m_configIni == nullptr) return true;
  bool saved = true;
  // Without writeBack the file is not even tested, and neither branch below runs.
  const std::optional<std::string> protection = writeBack ? kiv::WriteProtection(m_configIni->GetPath()) : std::nullopt;
  if (protection) {
    const std::string text = m_configIni->GetPath() + " is " + *protection + ": the settings of this run are not saved";
    if (note != nullptr) {
      *note = text + "\n";
    } else {
      kiv::ReportNote(text);
    }
  } else if (writeBack) {
    std::function<void(const std::string&)> previous;
    if (problems != nullptr) {
      previous = kiv::SetProblemSink([problems](const std::string& text) {
        *problems += text;
        // Ends each report with one line break: "a" is stored as "a\n", and "a\n" stays as it is.
        if (problems->empty() || problems->back() != '\n') *problems += '\n';
      });
    }
    saved = GetUserIni()->WriteBack(m_configIni.get(), [] { return CConfigIni::SaveConfigIni(); });
    // The temporary sink holds the caller's pointer, so the previous sink goes back before this
    // method returns.
    if (problems != nullptr) kiv::SetProblemSink(std::move(previous));
  }
  // The document is dropped even after a failed save; a second call then finds none and returns
  // true, so the save cannot be retried.
  g_pConfigIni = nullptr;
  m_configIni.reset();
  return saved;
}

bool CAppContext::CreateHubLib() {
  if (m_hubLib == nullptr) {
    m_hubLib = std::make_unique<CHubLibLoader>();
    g_pHubLib = m_hubLib.get();
  }
  if (m_hubLib->LoadZelHubLib() && m_hubLib->LoadProcs()) return true;
  // Nothing was switched: the hubs are left alone.
  g_pHubLib = nullptr;
  // With no binding left, ReleaseDevices skips its USB 3 switch, and a later call starts with a
  // new loader.
  m_hubLib.reset();
  return false;
}

bool CAppContext::CreateCrLib() {
  if (m_crLib == nullptr) {
    m_crLib = std::make_unique<CCrLibLoader>();
    g_pCrLib = m_crLib.get();
  }
  return m_crLib->LoadLib() && m_crLib->LoadProcs();
}

CComPort& CAppContext::ComPort() {
  if (m_comPort == nullptr) {
    m_comPort = std::make_unique<CComPort>();
    g_pComPort = m_comPort.get();
  }
  return *m_comPort;
}

CDevFind& CAppContext::DevFind() {
  if (m_devFind == nullptr) {
    m_devFind = std::make_unique<CDevFind>();
    g_pDevFind = m_devFind.get();
  }
  return *m_devFind;
}

CZelThread& CAppContext::SlotRecord(int slot) {
  std::unique_ptr<CZelThread>& record = m_slots.at(static_cast<size_t>(slot));
  // A slot outside 0 to 7 throws std::out_of_range; -1 does too, since the cast turns it into a
  // huge index.
  if (record == nullptr) {
    record = std::make_unique<CZelThread>();
    record->m_nSlot = slot;
  }
  return *record;
}

void CAppContext::CreateFt2Flows() {
  // The first entry stands for all eight, because the loop below fills every slot and ReleaseFlows
  // empties every slot.
  if (m_ft2Flows.front() != nullptr) return;
  CUserIni* ini = GetUserIni();
  bool ft3 = false;
  bool ft2 = false;
  std::string icName;
  std::string icPackage;
  {
    // The four settings are copied as one consistent set, and the lock is dropped before the
    // library load and the message box, which may take long.
    std::lock_guard<std::recursive_mutex> lock(ini->SettingsLock());
    ft3 = ini->m_bFT3 != 0;
    ft2 = ini->m_bFT2 != 0;
    icName = ini->m_strFT2ICName;
    icPackage = ini->m_strFT2ICPackage;
  }
  // FT3 wins over FT2: with both on, the disk library is not loaded.
  if (!ft3 && ft2 && !CreateCrLib()) kiv::ShowFrameMessageBox("Load QvCRLib.dll Fail!");
  const kiv::ft2::Ft2Model& model = kiv::ft2::SelectFt2Model(ft3, icName, icPackage);
  for (size_t i = 0; i < m_ft2Flows.size(); ++i) {
    m_ft2Flows[i] = kiv::ft2::MakeFt2Flow(model);
    g_pFt2Flow[i] = m_ft2Flows[i].get();
  }
}

void CAppContext::ReleaseFlows() {
  for (size_t i = 0; i < m_ft2Flows.size(); ++i) {
    g_pDevFlow[i] = nullptr;
    m_devFlows[i].reset();
    g_pFt2Flow[i] = nullptr;
    m_ft2Flows[i].reset();
  }
}

void CAppContext::CreateDevFlows() {
  for (size_t i = 0; i < m_devFlows.size(); ++i) {
    // Tested slot by slot, so a repeated call keeps existing flows and their addresses.
    if (m_devFlows[i] == nullptr) m_devFlows[i] = std::make_unique<CDevFlow>();
    g_pDevFlow[i] = m_devFlows[i].get();
  }
}

// The port object is made even when RS232 is off, so g_pComPort is set either way. With RS232 on,
// port number 0 searches and 3 opens COM port 3; with it off, the result is true and nothing is
// opened.
bool CAppContext::OpenFixturePort() {
  CComPort& port = ComPort();
  CUserIni* ini = GetUserIni();
  int enabled = 0;
  int com = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(ini->SettingsLock());
    enabled = ini->m_iEnableRS232;
    com = ini->m_iCOMPort;
  }
  if (enabled == 0) return true;
  return (com == 0 ? port.AutoDetect() : port.OpenWithSettings(com)) != FALSE;
}

bool CAppContext::ReopenStationPort() {
  if (!kiv::setup::IsStation()) return true;
  return OpenFixturePort();
}

bool CAppContext::InitLibAndDevices() {
  if (!CreateHubLib()) {
    kiv::ShowFrameMessageBox("Load QkHubLib.dll Fail!");
    return false;
  }
  // A station's port is a setup error of its restart, which says so itself.
  if (!OpenFixturePort() && !kiv::setup::IsStation()) {
    kiv::ShowFrameMessageBox("Initialize ComPort Fail!\n" + ComPort().LastProblem());
  }
  DevFind();
  CreateDevFlows();
  CreateFt2Flows();
  return true;
}

void CAppContext::ReleaseSlotRecords() {
  // The array keeps its eight empty places, so a later SlotRecord call makes a fresh record.
  for (std::unique_ptr<CZelThread>& record : m_slots) record.reset();
}

void CAppContext::ReleaseDevices() {
  g_pDevFind = nullptr;
  m_devFind.reset();

  g_pComPort = nullptr;
  m_comPort.reset();  // closes the port

  if (m_hubLib != nullptr) {
    g_pHubLib = nullptr;
    if (m_hubLib->IsHubLibLoaded()) {
      // Must come before FreeLib, as the switch is a call into the library; it is skipped when the
      // library is not loaded.
      m_hubLib->QK_SwitchAllHubSS(1);
      m_hubLib->FreeLib();
    }
    m_hubLib.reset();
  }

  if (m_crLib != nullptr) {
    g_pCrLib = nullptr;
    m_crLib->FreeLib();
    m_crLib.reset();
  }
}

// May run twice, as when the destructor follows an explicit call: the second pass finds only null
// pointers. Settings to be kept must be saved with CloseSettings(true) beforehand, as
// RunCommandLine does, since the call here discards them.
void CAppContext::ReleaseAll() {
  ReleaseFlows();
  ReleaseSlotRecords();
  CloseSettings(false);
  ReleaseDevices();
}
