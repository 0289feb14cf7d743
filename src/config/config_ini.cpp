/*
 * Opens, saves and closes the settings document behind g_pConfigIni. A document already set there
 * by another owner is loaded and saved in place; otherwise one is made and owned here.
 */
#include "config/config_ini.h"

#include <memory>
#include <string>

#include "config/general.h"
#include "platform/files.h"
#include "platform/report.h"

// Null while no document is open; the pointer itself owns nothing.
CIniFile* g_pConfigIni = nullptr;

namespace {

// The document OpenConfigIni makes when nobody else owns one.
std::unique_ptr<CIniFile>& OwnDocument() {
  static std::unique_ptr<CIniFile> document;
  return document;
}

}  // namespace

void CConfigIni::LoadConfigIni(CIniFile& doc) {
  const std::string path = GetExeDir() + "config.ini";
  doc.SetPath(path);
  // A failed load with neither flag below set passes without a report.
  if (doc.Load()) return;
  if (doc.LoadStoppedEarly()) {
    kiv::ReportProblem(path + ": " + doc.LastError() + "; the original is kept as config.ini.bak at the next save");
  } else if (doc.LoadRefused()) {
    kiv::ReportProblem(path + " is not loaded: " + doc.LastError() +
                       "; the settings keep their defaults and the file is not overwritten");
  }
}

void CConfigIni::OpenConfigIni() {
  // Opening again keeps the same document and reads the file into it once more.
  if (g_pConfigIni == nullptr) {
    OwnDocument() = std::make_unique<CIniFile>(std::string());
    g_pConfigIni = OwnDocument().get();
  }
  LoadConfigIni(*g_pConfigIni);
}

bool CConfigIni::SaveConfigIni() {
  if (g_pConfigIni == nullptr) return false;
  if (g_pConfigIni->Save()) return true;
  kiv::ReportProblem("cannot save " + g_pConfigIni->GetPath() + ": " + g_pConfigIni->LastError());
  return false;
}

bool CConfigIni::CloseConfigIni() {
  // Nothing open counts as a successful close, though SaveConfigIni answers false for it.
  if (g_pConfigIni == nullptr) return true;
  const bool saved = SaveConfigIni();
  // Cleared even when the save failed, and before the reset, so it never points at a destroyed
  // document. The reset does nothing to a document owned elsewhere.
  g_pConfigIni = nullptr;
  OwnDocument().reset();
  return saved;
}
