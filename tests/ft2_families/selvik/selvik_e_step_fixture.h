#pragma once
// A SelvikE flow on the selvik_e bench (in memory), the Quorin step fixture
// on another preset: the hub under test opened and the DUT powered at the
// slave the flow starts with (the SMBus reaches memory, PHY and efuse
// without vendor commands).
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ft2_families/quorin/quorin_step_fixture.h"
#include "ft2_families/selvik/selvik_e.h"

namespace selvik_e_test {

class SelvikEStep : public quorin_test::QuorinStep {
 protected:
  std::string BenchBase() const override { return "selvik_e"; }
  std::unique_ptr<kiv::ft2::PdFlow> NewModelFlow(quorin_test::Model /*model*/) const override {
    return std::make_unique<CFt2_SelvikE>();
  }
  void Settings() override {
    QuorinStep::Settings();
    m_settings.Set(&CUserIni::m_strFT2ICName, std::string("SelvikE"));
    m_settings.Set(&CUserIni::m_strFT2ICPackage, std::string("SelvikE"));
    m_settings.Set(&CUserIni::m_strFT2ICVersion, std::string("b"));
    m_settings.Set(&CUserIni::m_strFT2ICVid, std::string("2f7d"));
    m_settings.Set(&CUserIni::m_strFT2ICPid, std::string("SelvikE"));
  }

  CFt2_SelvikE& E() { return static_cast<CFt2_SelvikE&>(*m_flow); }

  // The numbers of the lines "<prefix><n>", in log order.
  std::vector<int> Numbered(const std::string& prefix) {
    const std::regex line(prefix + R"((\d+)$)");
    std::vector<int> numbers;
    for (const std::string& l : Lines()) {
      std::smatch m;
      if (std::regex_search(l, m, line)) numbers.push_back(std::stoi(m[1].str()));
    }
    return numbers;
  }
  // How many lines end with the text.
  int Count(const std::string& text) {
    int n = 0;
    for (const std::string& line : Lines()) {
      if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) ++n;
    }
    return n;
  }
  int MemByte(int addr) {
    BYTE b = 0;
    return m_flow->Pd().ReadMem(addr, &b, 1) ? b : -1;
  }
  // A [[pd]] "dut" delta of the preset.
  static std::string Dut(const std::string& keys) { return "[[pd]]\nname = \"dut\"\n" + keys + "\n"; }
  // Whether the main log holds the text anywhere.
  bool Has(const std::string& text) { return Log().find(text) != std::string::npos; }
};

}  // namespace selvik_e_test
