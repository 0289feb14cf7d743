#pragma once
// The process-wide config.ini document beside the executable.
#include "config/ini_file.h"

extern CIniFile* g_pConfigIni;

class CConfigIni {
 public:
  CConfigIni() = default;
  virtual ~CConfigIni() = default;

  // Creates g_pConfigIni, binds it to <program directory>/config.ini and loads
  // it. A missing or unreadable file leaves the document empty; anything but a
  // regular file of a bounded size is reported through the problem sink, and
  // the saves then fail rather than overwrite it.
  static void OpenConfigIni();
  // Saves and destroys g_pConfigIni. A failed save is reported through the
  // problem sink and returns false; the document is destroyed either way.
  static bool CloseConfigIni();
  // Saves g_pConfigIni, reporting a failure ("cannot save <path>: <reason>")
  // through the problem sink; true when saved.
  static bool SaveConfigIni();
};
