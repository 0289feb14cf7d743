#pragma once
// The process-wide config.ini document beside the executable. The program's
// application context owns it; g_pConfigIni points to it while it is open.
#include "config/ini_file.h"

extern CIniFile* g_pConfigIni;

class CConfigIni {
 public:
  CConfigIni() = default;
  virtual ~CConfigIni() = default;

  // Binds the document to <program directory>/config.ini and loads it. A
  // missing or unreadable file leaves the document empty; anything but a
  // regular file of a bounded size is reported through the problem sink, and
  // the saves then fail rather than overwrite it.
  static void LoadConfigIni(CIniFile& doc);
  // For a caller without an owner of its own: makes g_pConfigIni when it is
  // not set (a document kept here) and loads it as LoadConfigIni does.
  static void OpenConfigIni();
  // Saves g_pConfigIni and clears it; the document OpenConfigIni made is
  // destroyed. A failed save is reported through the problem sink and returns
  // false; the document is closed either way.
  static bool CloseConfigIni();
  // Saves g_pConfigIni, reporting a failure ("cannot save <path>: <reason>")
  // through the problem sink; true when saved.
  static bool SaveConfigIni();
};
