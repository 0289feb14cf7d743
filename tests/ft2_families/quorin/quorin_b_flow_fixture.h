#pragma once
// QuorinB's flow on its bench (bench/presets/quorin_b.toml): the Quorin flow
// fixture with QuorinB's settings, and the efuse the chip holds when the
// flow gives its verdict (the verdict swaps the chip).
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "ft2/engine/links.h"
#include "ft2_families/quorin/quorin_b.h"
#include "ft2_families/quorin/quorin_flow_fixture.h"
#include "model/bench.h"
#include "platform/str_format.h"

namespace quorin_b_test {

using pd_flow_test::L;
using pd_flow_test::Model;
using quorin_test::Frames;

using Efuse = std::array<BYTE, CFt2_QuorinB::kEfuseSize>;

inline constexpr Model kQuorinB{.name = "QuorinB", .preset = "quorin_b.toml"};
// The calibration loop's steps: VMON, Rp/Rd, LDO, the CC test and the efuse.
inline constexpr int kCalibrationMode = 0x801C;

inline Efuse BenchEfuse() {
  kivbench::Session s(kivbench::Bench::Get());
  const int dut = s.FindElement("dut");
  Efuse image{};
  if (dut < 0) return image;
  for (size_t i = 0; i < image.size(); ++i) image[i] = s.Pd(dut).efuse[i];
  return image;
}

inline std::string Hex(const Efuse& image) {
  std::string text;
  for (size_t i = 0; i < image.size(); ++i) text += kiv::StrFormat(i % 8 == 7 ? "%02X\n" : "%02X ", image[i]);
  return text;
}

// The flow's hub library, which notes each efuse write the flow makes and
// the chip's efuse as the bench holds it after the write (the verdict then
// swaps the chip).
class EfuseWatch : public kiv::ft2::HubLink {
 public:
  BOOL Qk_SmbusWriteEfuse(DWORD h, int addr, BYTE* buf, int len, BYTE slave) override {
    const BOOL written = HubLink::Qk_SmbusWriteEfuse(h, addr, buf, len, slave);
    writes.push_back(kiv::StrFormat("%d+%d", addr, len));
    images.push_back(BenchEfuse());
    return written;
  }
  std::vector<std::string> writes;  // "offset+length" of each call
  std::vector<Efuse> images;
};

inline void EveryCheckOn(kiv::test::SettingsGuard& s, const std::string& model) {
  quorin_test::EveryCheckOn(s, model);
  s.Set(&CUserIni::m_strFT2ICVersion, std::string("a"));
  s.Set(&CUserIni::m_iFT2CheckFT1PatternMode, kCalibrationMode);
  s.Set(&CUserIni::m_iFT2CheckSMBusTimeout, 200);
  s.Set(&CUserIni::m_iFT2DelayDuringADC, 50);
  s.Set(&CUserIni::m_iFT2DelayBetweenADC, 50);
  s.Set(&CUserIni::m_iFT2DelayBetweenVMon, 200);
  s.Set(&CUserIni::m_iFT2DelayBetweenWREFuse, 1000);
  s.Set(&CUserIni::m_iFT2DelayBetween10GMuxPatterns, 500);
  s.Set(&CUserIni::m_iFT2APPackageNumber, 0);
  s.Set(&CUserIni::m_bFT2LDO3V3Rewrite, 0);
  s.Set(&CUserIni::m_iFT2RP12KMax, 1035);
  s.Set(&CUserIni::m_iFT2RP12KMin, 965);
  s.Set(&CUserIni::m_iFT2RP36KMax, 1085);
  s.Set(&CUserIni::m_iFT2RP36KMin, 915);
  s.Set(&CUserIni::m_iFT2RP4K7Max, 1035);
  s.Set(&CUserIni::m_iFT2RP4K7Min, 965);
  s.Set(&CUserIni::m_iFT2RDMax, 1035);
  s.Set(&CUserIni::m_iFT2RDMin, 965);
  s.Set(&CUserIni::m_iFT2RP12KRetestMax, 1040);
  s.Set(&CUserIni::m_iFT2RP12KRetestMin, 960);
  s.Set(&CUserIni::m_iFT2RP36KRetestMax, 1090);
  s.Set(&CUserIni::m_iFT2RP36KRetestMin, 910);
  s.Set(&CUserIni::m_iFT2RP4K7RetestMax, 1040);
  s.Set(&CUserIni::m_iFT2RP4K7RetestMin, 960);
  s.Set(&CUserIni::m_iFT2RDRetestMax, 1040);
  s.Set(&CUserIni::m_iFT2RDRetestMin, 960);
  s.Set(&CUserIni::m_iFT2RPTolerance, 4);
  s.Set(&CUserIni::m_iFT2RDTolerance, 3);
  s.Set(&CUserIni::m_iFT2ADCATolerance, 10);
  s.Set(&CUserIni::m_iFT2ADCBTolerance, 5);
  s.Set(&CUserIni::m_iFT2CCDetTolerance, 4);
  s.Set(&CUserIni::m_iFT2LDO3V3Tolerance, 1);
}

inline const Frames kResetHandshakeIO = {"W 06 00", "W 09 0C", "W 0A F0", "W 08 EE", "W 07 08"};
inline const Frames kPowerOnDut = {"W 05 40", "W 01 01"};
inline const Frames kVmonTo0V = {"W 09 0C", "W 0A F0", "W 07 07", "W 08 EE"};

class QuorinBFlow : public pd_flow_test::PdFlow {
 protected:
  Model FirstModel() const override { return kQuorinB; }
  void EveryCheckOn(kiv::test::SettingsGuard& s, const std::string& model) override {
    quorin_b_test::EveryCheckOn(s, model);
  }
  void SetUp() override {
    PdFlow::SetUp();
    UseWatch();
  }
  // The bench with more preset text after quorin_b.toml's (a [[pd]] "dut"
  // table changes the chip), and a fresh flow.
  void UseBench(const std::string& more) {
    ASSERT_NO_FATAL_FAILURE(UseModel(kQuorinB, more));
    UseWatch();
  }
  void UseWatch(kiv::ft2::FixtureLink* fixture = nullptr) {
    m_watch.writes.clear();
    m_watch.images.clear();
    Flow().UseLinks(fixture, &m_watch, nullptr);
  }
  CFt2_QuorinB& Flow() { return dynamic_cast<CFt2_QuorinB&>(*m_flow); }
  // The bench words that burn an image into the chip the next cycle tests.
  static std::vector<std::string> Burn(const Efuse& image) {
    std::vector<std::string> words;
    for (size_t i = 0; i < image.size(); ++i) {
      if (image[i] != 0) words.push_back(kiv::StrFormat("set dut efuse.%zx=0x%02x", i, image[i]));
    }
    return words;
  }

  EfuseWatch m_watch;
};

}  // namespace quorin_b_test
