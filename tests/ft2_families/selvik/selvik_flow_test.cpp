// Whole cycles of the Selvik models A, B and C on the selvik bench, the
// fixture served by kiv-fixture on a pseudo-terminal, on the scaled clock:
// the frames the board received, what reached the chips, the main log byte
// for byte with the times masked and the data log, cycle after cycle with the
// chip swapped at each verdict; the shared entry's names and banners.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "ft2_families/selvik/selvik_flow_fixture.h"

namespace selvik_test {
namespace {

using pd_flow_test::L;

// A golden file of the family's: "selvik_b.chip" for SelvikB.
std::string Golden(const std::string& site, const std::string& kind, const std::string& actual) {
  return pd_golden::Golden("selvik", site, kind, actual);
}

// ---- the good cycle of each model, everything on ----

// Every pattern the loop dispatches, every item and measurement on: two
// cycles of each model, the chip swapped at each verdict. The frames are
// the same in both; the main log (times masked) and the data log grow by
// one cycle each.
TEST_F(SelvikFlow, EachModelsGoodCycleIsGoldenCycleAfterCycle) {
  for (const Site& site : kSites) {
    SCOPED_TRACE(site.name);
    ASSERT_NO_FATAL_FAILURE(UseSite(site));
    std::string frames;
    std::string chip;
    for (int n = 1; n <= 2; ++n) {
      SCOPED_TRACE(n);
      Mark();
      m_pane.writes.clear();
      EXPECT_EQ(Cycle(), TRUE) << Log() << Show();
      const std::string got = pd_golden::Joined(FramesSinceMark());
      if (n == 1) frames = Golden(site.name, "frames", got);
      EXPECT_EQ(got, frames);
      const std::string wrote = ChipWrites();
      if (n == 1) chip = Golden(site.name, "chip", wrote);
      EXPECT_EQ(wrote, chip);
      EXPECT_FALSE(m_pane.ShownFail());
      EXPECT_TRUE(m_pane.Shown("\nFT2 " + std::string(site.name) + " Testing\n")) << "the banner names the model";
      EXPECT_EQ(Selvik().m_bySlaveAddr, site.slave);
    }
    EXPECT_EQ(Log(), Golden(site.name, "log", Log()));
    // Pattern 3 writes each cycle's record: the cycles before it and the two
    // VMON averages (1 V and 0.25 V at 1250 uV a code).
    EXPECT_EQ(DataLog(),
              "#Number\tVmon1V    Vmon0.25V    VL_SNK    VH_SNK    VL_SRC    VH_SRC\r\n"
              "\r\n0, 0x320, 0xc8, "
              "\r\n1, 0x320, 0xc8, ");
    EXPECT_EQ(m_flow->m_nPassCnt, 2);
  }
}

// The texts of every model name SelvikA; the Ft2 items run with "Check
// FT1" off and pattern mode's bit 15 clear, and the mux items follow the model.
TEST_F(SelvikFlow, EachModelsItemsNameSelvikAAndItsFt2ItemsRunWithoutTheFt1Gate) {
  const struct {
    const Site* site;
    const char* package;
    std::vector<std::string> muxes;
  } cases[] = {
      {.site = &kSites[0], .package = "SelvikA", .muxes = {"Check 10G 3:2 Mux", "Check Aux Mux", "Check HighSpeed Mux"}},
      {.site = &kSites[1], .package = "SelvikB", .muxes = {"Check 10G 3:2 Mux", "Check HighSpeed Mux"}},
      {.site = &kSites[2], .package = "SelvikC", .muxes = {"Check HighSpeed Mux"}},
      {.site = &kSites[2], .package = "SelvikH", .muxes = {"Check Aux Mux"}},
      {.site = &kSites[2], .package = "SelvikD", .muxes = {}},
  };
  const std::vector<std::string> allMuxes = {"Check 10G 3:2 Mux", "Check Aux Mux", "Check HighSpeed Mux"};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.site->name) + "/" + c.package);
    ASSERT_NO_FATAL_FAILURE(UseSite(*c.site));
    quorin_test::OnlyTheFlowsOwnSteps(m_settings);
    m_settings.Set(&CUserIni::m_bFT2CheckFT1, 0);
    m_settings.Set(&CUserIni::m_strFT2ICPackage, std::string(c.package));
    EXPECT_EQ(Cycle(), TRUE) << Log();
    const std::string log = Log();
    for (const std::string& mux : allMuxes) {
      const bool runs = std::find(c.muxes.begin(), c.muxes.end(), mux) != c.muxes.end();
      EXPECT_EQ(log.find(L("Begin to " + mux)) != std::string::npos, runs) << mux << "\n" << log;
    }
    EXPECT_NE(log.find(L("Begin to Check SelvikA Ft2")), std::string::npos) << log;
    EXPECT_NE(log.find(L("Check SelvikA Ft2 PASS\r\n")), std::string::npos) << log;
    EXPECT_NE(log.find("Check MCM Flash ID PASS"), std::string::npos) << log;
    EXPECT_EQ(log.find("Ft1"), std::string::npos) << "no Ft1 item with Check FT1 off";
  }
}

TEST_F(SelvikFlow, TheEntryAcceptsEverySelvikNameInAnyCaseAndBoxesAnyOther) {
  quorin_test::OnlyTheFlowsOwnSteps(m_settings);
  m_settings.Set(&CUserIni::m_bFT2CheckFT1, 0);
  m_settings.Set(&CUserIni::m_bFT2CheckMCMFlashID, 0);
  for (const char* name : {"SELVIKA", "selvikb", "SelvikC", "SelvikD", "selvike"}) {
    SCOPED_TRACE(name);
    m_settings.Set(&CUserIni::m_strFT2ICName, std::string(name));
    m_pane.writes.clear();
    EXPECT_EQ(Cycle(), TRUE) << Log();
    std::string shown = name;
    for (size_t i = 1; i < shown.size(); ++i) shown[i] = static_cast<char>(std::tolower(shown[i]));
    shown[0] = 'S';
    shown.back() = static_cast<char>(std::toupper(shown.back()));
    EXPECT_TRUE(m_pane.Shown("\nFT2 " + shown + " Testing\n")) << shown;
  }
  m_settings.Set(&CUserIni::m_strFT2ICName, std::string("QuorinA"));
  Mark();
  EXPECT_EQ(Cycle(), FALSE);
  Frames frames = {"Q 01"};
  Append(frames, quorin_test::kFailHandshake);
  Append(frames, quorin_test::kResetPwr);
  EXPECT_EQ(FramesSinceMark(), frames) << "no item ran";
  EXPECT_EQ(m_prompt->MessageTexts(), std::vector<std::string>{"FT2 ICName ERROR"});
  EXPECT_EQ(m_prompt->Records()[0].message.caption, "ERROR");
}

}  // namespace
}  // namespace selvik_test
