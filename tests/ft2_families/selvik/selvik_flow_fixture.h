#pragma once
// A Selvik model's flow on the selvik bench (bench/presets/selvik.toml), on
// the Quorin flow fixture: the chip answers at the model's first candidate
// with the model's package byte and PID, given as preset text of the test.
#include <gtest/gtest.h>

#include <string>

#include "ft2_families/quorin/quorin_flow_fixture.h"
#include "ft2_families/selvik/selvik.h"

namespace selvik_test {

using quorin_test::Append;
using quorin_test::Frames;

struct Site {
  const char* name;  // "IC Name", "IC Package" and "IC Pid"
  BYTE slave;        // where the chip answers, given to "Slave Addr"
  std::string chip;  // the [[pd]] "dut" keys that make the chip the model's
};

inline const Site kSites[] = {
    {.name = "SelvikA", .slave = 0xAC, .chip = ""},
    {.name = "SelvikB", .slave = 0xB4, .chip = "slave = 0xB4\npackage = 0x05\npid = 0xB6C9\n"},
    {.name = "SelvikC", .slave = 0xBC, .chip = "slave = 0xBC\npackage = 0x04\npid = 0xB6C5\n"},
};

// The preset text after selvik.toml's that makes the chip the site's.
inline std::string SitePreset(const Site& site) {
  return site.chip.empty() ? "" : "\n[[pd]]\nname = \"dut\"\n" + site.chip;
}

// Every check of a site on for the site named model: the Quorin family's,
// the chip's address as "Slave Addr".
inline void EveryCheckOn(kiv::test::SettingsGuard& s, const std::string& model) {
  quorin_test::EveryCheckOn(s, model);
  for (const Site& site : kSites) {
    if (model == site.name) s.Set(&CUserIni::m_byFT2SlaveAddr, site.slave);
  }
}

class SelvikFlow : public quorin_test::QuorinFlow {
 protected:
  pd_flow_test::Model FirstModel() const override { return {.name = "SelvikA", .preset = "selvik.toml"}; }
  void EveryCheckOn(kiv::test::SettingsGuard& s, const std::string& model) override {
    selvik_test::EveryCheckOn(s, model);
  }
  // The site's chip on the selvik bench, with more preset text of the test's own.
  void UseSite(const Site& site, const std::string& more = "") {
    ASSERT_NO_FATAL_FAILURE(UseModel({.name = site.name, .preset = "selvik.toml"}, SitePreset(site) + more));
  }
  CFt2_Selvik& Selvik() { return dynamic_cast<CFt2_Selvik&>(*m_flow); }
};

}  // namespace selvik_test
