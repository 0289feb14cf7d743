/*
 * Gathers, as texts for the operator, the reasons that would make every slot fail, in a fixed
 * order: refused settings first, then either the station's model and fixture or the programming
 * flow's problems and the serial store. Each helper answers an empty string for no problem and the
 * collector drops those, so an empty vector means nothing was found. The station fields are copied
 * once under the settings lock and judged from that copy.
 */
#include "app/setup_check.h"

#include <mutex>

#include "access/comport.h"
#include "config/config_ini.h"
#include "config/user_ini.h"
#include "config/user_ini_keys.h"
#include "ft2_families/ft2_factory.h"
#include "platform/str_format.h"
#include "programming/devflow.h"

namespace kiv::setup {

namespace {

// A copy of the station fields, so that the problem texts are built without holding the settings
// lock.
struct StationSettings {
  bool ft2 = false;
  bool ft3 = false;
  std::string icName;
  std::string icPackage;
  int patternMode = 0;
  bool checkFt1 = false;
  bool rs232 = false;
};

// One lock covers all the reads: the configuration dialog commits under the same lock, so a
// half-saved set is never seen here. Any non-zero number counts as on.
StationSettings ReadStationSettings() {
  CUserIni* ini = GetUserIni();
  std::lock_guard<std::recursive_mutex> lock(ini->SettingsLock());
  StationSettings s;
  s.ft2 = ini->m_bFT2 != 0;
  s.ft3 = ini->m_bFT3 != 0;
  s.icName = ini->m_strFT2ICName;
  s.icPackage = ini->m_strFT2ICPackage;
  s.patternMode = ini->m_iFT2CheckFT1PatternMode;
  s.checkFt1 = ini->m_bFT2CheckFT1 != 0;
  s.rs232 = ini->m_iEnableRS232 != 0;
  return s;
}

// What keeps the FT2 model from testing anything.
std::string ModelProblem(const StationSettings& s) {
  const kiv::ft2::Ft2Model& model = kiv::ft2::SelectFt2Model(false, s.icName, s.icPackage);
  if (kiv::ft2::IsFallback(model)) {
    return kiv::StrFormat("IC Name(%s) in config.ini not support for FT2", s.icName.c_str()) +
           "\nSet [KIV FT2] \"IC Name\" to one of " + kiv::ft2::KnownIcNames() + ".";
  }
  // A model without modeBits has no pattern mask to judge, and one with modeUnderCheckFt1 uses the
  // mask only while checkFt1 is on. In both cases the mode cannot be the problem.
  if (model.modeBits == nullptr || (model.modeUnderCheckFt1 && !s.checkFt1)) return std::string();
  // A mode that did not parse is named as a refused setting already.
  if (GetUserIni()->RefusedText(userini::kFt2, "Check FT1 Pattern Mode")) return std::string();
  const unsigned bits = model.modeBits();
  // One common bit is enough. With bits 0x0006, mode 0x000A shares bit 1 and passes, while 0x0009
  // shares none and is reported.
  if ((static_cast<unsigned>(s.patternMode) & bits) != 0) return std::string();
  return kiv::StrFormat(
      "\"Check FT1 Pattern Mode=0x%04x\" in [KIV FT2] enables no Ft1 pattern and no Ft2 item of %s\n"
      "Set the bits of the patterns to run (pattern n is bit n; 0x%04x runs them all).",
      static_cast<unsigned>(s.patternMode), s.icName.c_str(), bits);
}

// The disabled setting is reported before the port's state. A null port is treated like a closed
// one, only without a reason to quote.
std::string FixtureProblem(const StationSettings& s, const CComPort* port) {
  if (!s.rs232) {
    return "The station reaches its fixture over RS232, and [RS232 Config] \"Enable RS232\" is 0\n"
           "Set it to 1 and \"COM Port\" to the fixture's port (0 searches every port).";
  }
  if (port != nullptr && port->IsOpen()) return std::string();
  const std::string why = port != nullptr ? port->LastProblem() : std::string();
  return "Initialize ComPort Fail!\n" + (why.empty() ? std::string() : why + "\n") +
         "Connect the fixture or set [RS232 Config] \"COM Port\" to its port (0 searches every port), then ReStart.";
}

}  // namespace

bool IsStation() {
  CUserIni* ini = GetUserIni();
  return ini->Get(&CUserIni::m_bFT2) != 0 || ini->Get(&CUserIni::m_bFT3) != 0;
}

std::string RefusedSettingsText() {
  std::string lines;
  for (const CUserIni::SettingProblem& p : GetUserIni()->SettingProblems()) lines += p.Describe() + "\n";
  if (lines.empty()) return lines;
  return "config.ini holds settings the test cannot use:\n" + lines +
         "Close the program, correct them in config.ini (it keeps what was typed) and start it again.";
}

std::vector<std::string> FindSetupErrors(const CDevFlow* flow, const CComPort* port) {
  std::vector<std::string> errors;
  // Drops the empty strings that stand for no problem.
  const auto add = [&errors](std::string text) {
    if (!text.empty()) errors.push_back(std::move(text));
  };
  add(RefusedSettingsText());
  const StationSettings s = ReadStationSettings();
  if (s.ft2 || s.ft3) {
    // With FT3 on, the FT2 model check is skipped, even when FT2 is on too.
    if (!s.ft3) add(ModelProblem(s));
    add(FixtureProblem(s, port));
    return errors;
  }
  if (flow != nullptr) {
    for (std::string& text : flow->SetupProblems()) add(std::move(text));
    // Only an update over USB takes serial numbers.
    CUserIni* ini = GetUserIni();
    const bool usbUpdate = ini->Get(&CUserIni::bUpdateFW) != 0 && ini->Get(&CUserIni::bCheckFW) == 0 &&
                           ini->Get(&CUserIni::m_iEnableSMBUS) == 0;
    // No value from the store check means no problem; it becomes an empty text, which add drops.
    if (usbUpdate && g_pConfigIni != nullptr) add(ini->SerialStoreProblem(g_pConfigIni->GetPath()).value_or(""));
  }
  return errors;
}

// An empty list still yields the heading and the closing line, so call this only with something to
// report.
std::string SetupErrorBox(const std::vector<std::string>& errors) {
  std::string text = "The slots stay stopped: every unit would fail the same way.\n";
  for (const std::string& e : errors) text += "\n" + e + "\n";
  text += "\nReStart checks again.";
  return text;
}

}  // namespace kiv::setup
