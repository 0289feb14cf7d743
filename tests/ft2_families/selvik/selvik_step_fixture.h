#pragma once
// A Selvik model's flow on the selvik bench (in memory), on the Quorin step
// fixture: the tests of single Selvik steps.
#include <memory>
#include <string>

#include "ft2_families/quorin/quorin_step_fixture.h"
#include "ft2_families/selvik/selvik_models.h"

namespace selvik_test {

enum class Model { kSelvikA, kSelvikB, kSelvikC };

// The chip's address on the selvik bench: SelvikA's first candidate.
inline constexpr BYTE kSlave = 0xAC;

inline const char* IcName(Model model) {
  switch (model) {
    case Model::kSelvikB: return "SelvikB";
    case Model::kSelvikC: return "SelvikC";
    case Model::kSelvikA: break;
  }
  return "SelvikA";
}

class SelvikStep : public quorin_test::QuorinStep {
 protected:
  // The model's flow on the selvik bench with lines of the test's own.
  void MakeModel(Model model, const std::string& extra = "", bool power = true) {
    m_model = model;
    ASSERT_NO_FATAL_FAILURE(Make(extra, power));
  }
  std::string BenchBase() const override { return "selvik"; }
  std::unique_ptr<kiv::ft2::PdFlow> NewModelFlow(quorin_test::Model /*model*/) const override {
    switch (m_model) {
      case Model::kSelvikB: return std::make_unique<CFt2_SelvikB>();
      case Model::kSelvikC: return std::make_unique<CFt2_SelvikC>();
      case Model::kSelvikA: break;
    }
    return std::make_unique<CFt2_SelvikA>();
  }
  void Settings() override {
    QuorinStep::Settings();
    m_settings.Set(&CUserIni::m_strFT2ICName, std::string(IcName(m_model)));
    m_settings.Set(&CUserIni::m_strFT2ICPackage, std::string(IcName(m_model)));
    m_settings.Set(&CUserIni::m_strFT2ICPid, std::string(IcName(m_model)));
    m_settings.Set(&CUserIni::m_byFT2SlaveAddr, kSlave);
  }
  CFt2_Selvik& Selvik() { return dynamic_cast<CFt2_Selvik&>(*m_flow); }
  // The chip's [[pd]] keys on the bench.
  static std::string Dut(const std::string& keys) { return "[[pd]]\nname = \"dut\"\n" + keys + "\n"; }

  Model m_model = Model::kSelvikA;
};

}  // namespace selvik_test
