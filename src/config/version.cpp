#include "config/version.h"

#include <mutex>

#include "config/config_ini.h"
#include "config/user_ini.h"
#include "kiv_version.h"
#include "platform/str_format.h"

std::string GetVersionText() {
  const int major = KIV_VERSION_MAJOR;
  const int minor = KIV_VERSION_MINOR;
  const int third = KIV_VERSION_PATCH;
  if (GetUserIni()->Get(&CUserIni::m_bFT2) != 0) {
    // After shutdown has closed the document the build's numbers stand in.
    int a = major;
    int b = minor;
    int c = third;
    // The window's title line writes "Minor Version" into the document.
    std::lock_guard<std::recursive_mutex> g(GetUserIni()->SettingsLock());
    if (g_pConfigIni != nullptr) {
      a = g_pConfigIni->GetInt("KIV FT2", "Main Version", major);
      b = g_pConfigIni->GetInt("KIV FT2", "Sub Version", minor);
      c = g_pConfigIni->GetInt("KIV FT2", "Minor Version", third);
    }
    return kiv::StrFormat("KIV Version %d.%d.%03d", static_cast<unsigned>(a) & 0xFFFFu,
                          static_cast<unsigned>(b) & 0xFFFFu, static_cast<unsigned>(c) & 0xFFFFu);
  }
  return kiv::StrFormat("KIV Version %d.%d", major, minor);
}
