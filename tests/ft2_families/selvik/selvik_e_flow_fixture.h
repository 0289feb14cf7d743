#pragma once
// SelvikE's flow on the selvik_e bench (bench/presets/selvik_e.toml), on the
// Quorin flow fixture: the chip at 0xA4, version b, vid 0x2f7d, pid 0xb6d3,
// an empty efuse of 80 bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ft2_families/quorin/quorin_flow_fixture.h"
#include "ft2_families/selvik/selvik_e.h"

namespace selvik_e_test {

using quorin_test::Frames;

inline const Frames kFailHandshake = {"Q 01", "W 01 02", "W 0A D3", "W 09 00"};
inline const Frames kPassHandshake = {"Q 01", "W 01 06", "W 0A D3", "W 09 00"};
// How a failed cycle ends: the fail handshake and the power reset.
inline const Frames kFailEnd = [] {
  Frames f = kFailHandshake;
  quorin_test::Append(f, quorin_test::kResetPwr);
  return f;
}();

// Whether the frames hold that run of frames.
inline bool Holds(const Frames& frames, const Frames& run) {
  return std::search(frames.begin(), frames.end(), run.begin(), run.end()) != frames.end();
}

// Every check of a site on: the Quorin family's, SelvikE's version and vid,
// its efuse and U2 mux checks.
inline void EveryCheckOn(kiv::test::SettingsGuard& s, const std::string& model) {
  quorin_test::EveryCheckOn(s, model);
  s.Set(&CUserIni::m_strFT2ICVersion, std::string("b"));
  s.Set(&CUserIni::m_strFT2ICVid, std::string("2f7d"));
  s.Set(&CUserIni::m_bFT2CheckEFUSE, 1);
  s.Set(&CUserIni::m_bFT2CheckU2MUX, 1);
}

class SelvikEFlow : public quorin_test::QuorinFlow {
 protected:
  pd_flow_test::Model FirstModel() const override { return {.name = "SelvikE", .preset = "selvik_e.toml"}; }
  void EveryCheckOn(kiv::test::SettingsGuard& s, const std::string& model) override {
    selvik_e_test::EveryCheckOn(s, model);
  }
  // The bench with more preset text of the test's own.
  void UseChip(const std::string& more) {
    ASSERT_NO_FATAL_FAILURE(UseModel(FirstModel(), more));
  }
  CFt2_SelvikE& E() { return dynamic_cast<CFt2_SelvikE&>(*m_flow); }
};

}  // namespace selvik_e_test
