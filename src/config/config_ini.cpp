#include "config/config_ini.h"

#include "config/general.h"
#include "platform/files.h"
#include "platform/report.h"
#include "platform/trace.h"

CIniFile* g_pConfigIni = nullptr;

void CConfigIni::OpenConfigIni() {
  if (g_pConfigIni == nullptr) g_pConfigIni = new CIniFile(std::string());
  const std::string path = GetExeDir() + "config.ini";
  if (kiv::PathExists(path) && !kiv::MakeWritableByOwner(path)) {
    kiv::Trace("---===---config.ini stays read-only; the save at the end may fail\n");
  }
  g_pConfigIni->SetPath(path);
  if (g_pConfigIni->Load()) return;
  if (g_pConfigIni->LoadStoppedEarly()) {
    kiv::ReportProblem(path + ": " + g_pConfigIni->LastError() +
                       "; the original is kept as config.ini.bak at the next save");
  } else if (g_pConfigIni->LoadRefused()) {
    kiv::ReportProblem(path + " is not loaded: " + g_pConfigIni->LastError() +
                       "; the settings keep their defaults and the file is not overwritten");
  }
}

bool CConfigIni::SaveConfigIni() {
  if (g_pConfigIni == nullptr) return false;
  if (g_pConfigIni->Save()) return true;
  kiv::ReportProblem("cannot save " + g_pConfigIni->GetPath() + ": " + g_pConfigIni->LastError());
  return false;
}

bool CConfigIni::CloseConfigIni() {
  if (g_pConfigIni == nullptr) return true;
  const bool saved = SaveConfigIni();
  delete g_pConfigIni;
  g_pConfigIni = nullptr;
  return saved;
}
