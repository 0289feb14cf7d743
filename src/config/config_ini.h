#pragma once
// The process-wide config.ini document beside the executable.
#include "config/ini_file.h"

extern CIniFile* g_pConfigIni;

class CConfigIni {
 public:
  CConfigIni() = default;
  virtual ~CConfigIni() = default;

  // Creates g_pConfigIni, binds it to <program directory>/config.ini and loads
  // it. A missing or unreadable file leaves the document empty.
  static void OpenConfigIni();
  // Saves and destroys g_pConfigIni. A failed save is reported through the
  // problem sink and returns false; the document is destroyed either way.
  static bool CloseConfigIni();
  // Saves g_pConfigIni, reporting a failure; true when saved.
  static bool SaveConfigIni();
};
