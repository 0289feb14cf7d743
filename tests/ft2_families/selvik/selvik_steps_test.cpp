// The Selvik steps on the selvik bench: the slave-address search of each
// model (the chip at each of its candidates, and at none), the MCM flash ID
// behind it, IC information on the Selvik tables, the billboard wait's
// second register and the Selvik patterns.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "ft2_families/selvik/selvik_step_fixture.h"

namespace selvik_test {
namespace {

using Texts = std::vector<std::string>;

// The log's lines that contain any of the texts.
Texts Only(const Texts& lines, const std::vector<std::string>& texts) {
  // Keeps the log's own order, and the break takes a line once even when it holds several of the
  // texts, so the result can be compared whole with a list of expected lines.
  Texts out;
  for (const std::string& line : lines) {
    for (const std::string& t : texts) {
      if (line.find(t) != std::string::npos) {
        out.push_back(line);
        break;
      }
    }
  }
  return out;
}

class SelvikSteps : public SelvikStep {};

// ---- the slave-address search ----

TEST_F(SelvikSteps, EachModelFindsTheChipAtEachOfItsCandidatesTryingThemInOrderOnce) {
  for (Model model : {Model::kSelvikA, Model::kSelvikB, Model::kSelvikC}) {
    // The candidates come from the model's own row, so the loop follows a change of the table;
    // their literal values are pinned by the factory test in SelvikTables.
    const kiv::ft2::selvik::SelvikModel& row = model == Model::kSelvikA   ? kiv::ft2::selvik::kSelvikA
                                               : model == Model::kSelvikB ? kiv::ft2::selvik::kSelvikB
                                                                          : kiv::ft2::selvik::kSelvikC;
    const std::string name = std::string("CFt2_") + IcName(model) + "::MP_Check_Smbus";
    for (size_t at = 0; at < row.candidates.size(); ++at) {
      const BYTE slave = row.candidates[at];
      SCOPED_TRACE(name + kiv::StrFormat(" 0x%02X", slave));
      // A new flow for each address: the whole log is compared below, so it must hold one search
      // and no more.
      ASSERT_NO_FATAL_FAILURE(MakeModel(model, Dut(kiv::StrFormat("slave = 0x%02X", slave))));
      EXPECT_EQ(Selvik().MP_Check_Smbus(), 1);
      EXPECT_EQ(Selvik().m_bySlaveAddr, slave);
      Texts expected = {"-> " + name};
      // One failure line for each candidate before the chip's. For SelvikA at index 2 the chip is
      // at 0xB0, so 0xac and 0xae are logged as failed and the pass line then names 0xb0. A second
      // try of an address would add a line and break the comparison.
      for (size_t i = 0; i < at; ++i) expected.push_back(kiv::StrFormat("Try SlaveAddr(0x%02x) fail", row.candidates[i]));
      expected.push_back(kiv::StrFormat("Check SMbus Pass: SlaveAddr is 0x%02x", slave));
      expected.push_back("<- " + name + ", ret = 0x1");
      EXPECT_EQ(Lines(), expected);
      // The search must reach the chip without sending the fixture a frame.
      EXPECT_TRUE(m_frames.empty());
    }
  }
}

TEST_F(SelvikSteps, WithTheChipAtNoCandidateTheSearchFailsKeepingTheAddressAndTheMcmStepSaysSo) {
  ASSERT_NO_FATAL_FAILURE(MakeModel(Model::kSelvikB, Dut("slave = 0xD4")));
  // 0xB8 is neither the first candidate (0xB4) nor the last (0xBA), so a search that left its
  // first or last try in the member would be caught here.
  Selvik().m_bySlaveAddr = 0xB8;
  EXPECT_EQ(Selvik().MP_Check_Smbus(), 0);
  EXPECT_EQ(Selvik().m_bySlaveAddr, 0xB8);
  EXPECT_EQ(Lines(), (Texts{"-> CFt2_SelvikB::MP_Check_Smbus", "Try SlaveAddr(0xb4) fail", "Try SlaveAddr(0xb6) fail",
                            "Try SlaveAddr(0xb8) fail", "Try SlaveAddr(0xba) fail",
                            "<- CFt2_SelvikB::MP_Check_Smbus, ret = 0x0"}));

  // The log still holds the search above; the count taken here separates the lines that the MCM
  // step adds.
  const size_t mark = Lines().size();
  // The MCM step depends on a search of its own: with no chip found it returns 0 and gives the
  // search as the reason.
  EXPECT_EQ(Selvik().MP_Ft2_CheckMCMFlashID(), 0);
  const Texts all = Lines();
  const Texts after(all.begin() + static_cast<long>(mark), all.end());
  // The next check reads the last line but one, so with fewer than two lines the test has to end
  // here instead of indexing before the start.
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after[after.size() - 2], "Check MCM Flash ID Fail: Check smbus failed");
  // A find from position 0 backwards is a prefix test; the elapsed time that follows the prefix
  // differs from run to run.
  EXPECT_EQ(after.back().rfind("Check MCM Flash ID Elapsed ", 0), 0u) << after.back();
  EXPECT_TRUE(m_frames.empty());
}

// ---- the MCM flash ID ----

TEST_F(SelvikSteps, TheMcmFlashIdIsReadAtTheAddressFoundAndBothBytesMustMatchTheSettings) {
  const struct {
    const char* id;
    int result;
    Texts lines;
  } cases[] = {
      {.id = "[0xC2, 0x15]",
       .result = 1,
       .lines = {"Check MCM Flash ID: Get Flash ID 0xc2 0x15", "Check MCM Flash ID: Flash ID for Check 0xc2 0x15"}},
      // The first byte in the text, even when only the second differs.
      {.id = "[0xC2, 0x16]",
       .result = 0,
       .lines = {"Check MCM Flash ID: Get Flash ID 0xc2 0x16", "Check MCM Flash ID: Flash ID for Check 0xc2 0x15",
                 "Check MCM Flash ID Fail: Invalid Flash ID 0xc2"}},
      {.id = "[0xEF, 0x15]",
       .result = 0,
       .lines = {"Check MCM Flash ID: Get Flash ID 0xef 0x15", "Check MCM Flash ID: Flash ID for Check 0xc2 0x15",
                 "Check MCM Flash ID Fail: Invalid Flash ID 0xef"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // 0xB0 is SelvikA's third candidate, so the step has to move past 0xAC, the address the
    // fixture sets as "Slave Addr", before it can read the ID.
    ASSERT_NO_FATAL_FAILURE(MakeModel(Model::kSelvikA, Dut("slave = 0xB0\nmcm_flash_id = " + std::string(c.id))));
    EXPECT_EQ(Selvik().MP_Ft2_CheckMCMFlashID(), c.result);
    EXPECT_EQ(Selvik().m_bySlaveAddr, 0xB0);
    // The colon in the first text leaves out the line with the elapsed time, which could not be
    // compared exactly.
    EXPECT_EQ(Only(Lines(), {"Check MCM Flash ID:", "Check MCM Flash ID Fail"}), c.lines);
    // The test does not call MP_Check_Smbus, so this line shows that the step searched by itself.
    EXPECT_TRUE(Logged("Check SMbus Pass: SlaveAddr is 0xb0"));
    EXPECT_TRUE(m_frames.empty()) << "no fixture frames";
  }
}

// ---- IC information ----

TEST_F(SelvikSteps, IcInformationChecksPackageVersionAndPidOnTheSelvikTablesInLowerCase) {
  // The flow is SelvikA's in every row: the names to look up come from the settings and the
  // readings from the chip. An empty dut leaves the bench's chip as it is, which reads PID 0xb6c1
  // and Status[2] 0x0, as the failing rows show. Version c passes with silicon 0x02, while b fails
  // on 0x0.
  const struct {
    const char* package;
    const char* version;
    const char* pid;
    std::string dut;
    const char* failure;  // nullptr: passes
  } cases[] = {
      {.package = "SELVIKA", .version = "A", .pid = "selvika", .dut = "", .failure = nullptr},
      {.package = "SelvikA", .version = "a", .pid = "SelvikA", .dut = "package = 0x04",
       .failure = "Check IC Info Fail: Status[7] is 0x4, not Match to SelvikA"},
      // SelvikH needs bit 2 alone; QuorinD's PID is the Selvik one.
      {.package = "SelvikH", .version = "a", .pid = "QuorinD", .dut = "package = 0x04\npid = 0xB6C3", .failure = nullptr},
      {.package = "SelvikB", .version = "a", .pid = "SelvikB", .dut = "package = 0x06\npid = 0xB6C9",
       .failure = "Check IC Info Fail: Status[7] is 0x6, not Match to SelvikB"},
      {.package = "SelvikD", .version = "c", .pid = "SelvikD", .dut = "package = 0x07\nsilicon = 0x02\npid = 0xB6C7",
       .failure = nullptr},
      {.package = "QuorinA", .version = "a", .pid = "SelvikA", .dut = "",
       .failure = "Check IC Info Fail: not Support package(quorina)"},
      {.package = "SelvikA", .version = "F", .pid = "SelvikA", .dut = "",
       .failure = "Check IC Info Fail: not Support Version(f)"},
      {.package = "SelvikA", .version = "b", .pid = "SelvikA", .dut = "",
       .failure = "Check IC Info Fail: Status[2] is 0x0, not Match to Version B"},
      {.package = "SelvikA", .version = "a", .pid = "SelvikC", .dut = "",
       .failure = "Check IC Info Fail: PID is 0xb6c1, not Match to SelvikC"},
      {.package = "SelvikA", .version = "a", .pid = "QuorinA", .dut = "",
       .failure = "Check IC Info Fail: not Support PID(quorina)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.package) + "/" + c.version + "/" + c.pid);
    ASSERT_NO_FATAL_FAILURE(MakeModel(Model::kSelvikA, c.dut.empty() ? "" : Dut(c.dut)));
    // Set after MakeModel so that the row's names replace the model's own, which the fixture's
    // Settings() writes for package and PID.
    m_settings.Set(&CUserIni::m_strFT2ICPackage, std::string(c.package));
    m_settings.Set(&CUserIni::m_strFT2ICVersion, std::string(c.version));
    m_settings.Set(&CUserIni::m_strFT2ICPid, std::string(c.pid));
    EXPECT_EQ(Selvik().MP_Ft2_CheckICInfo(), c.failure == nullptr ? 1 : 0) << Log();
    const Texts fails = Only(Lines(), {"Check IC Info Fail"});
    if (c.failure == nullptr) {
      EXPECT_TRUE(fails.empty()) << Log();
    } else {
      // A failing row must log one failure line and no second one. The unsupported names appear in
      // lower case: version F is reported as f.
      EXPECT_EQ(fails, Texts{c.failure});
    }
  }
}

// ---- the billboard wait ----

TEST_F(SelvikSteps, TheBillboardWaitNeedsTheHighSpeedBitOf0x8107AfterTheTwoBitsOf0x8106) {
  m_settings.Set(&CUserIni::m_iFT2PollingDeviceTimeout, 500);
  ASSERT_NO_FATAL_FAILURE(MakeModel(Model::kSelvikA));
  EXPECT_EQ(Selvik().MP_Ft2_PollingBillBoard(), 1);
  const Texts up = Only(Lines(), {"Polling Bill Board"});
  // Two lines mean that both registers were right at their first read: 0x3 is bits 0 and 1
  // together, 0x4 is bit 2.
  ASSERT_EQ(up.size(), 2u) << Log();
  EXPECT_EQ(up[0], "Polling Bill Board Device: QK_ReadMem from addr(0x8106) is 0x3");
  EXPECT_EQ(up[1], "Polling Bill Board Device: QK_ReadMem from addr(0x8107) is 0x4");

  // A full-speed billboard never shows bit 2: the wait goes on to its time-out.
  ASSERT_NO_FATAL_FAILURE(MakeModel(Model::kSelvikA, "[[billboard]]\nname = \"bb\"\nspeed = \"full\"\n"));
  // Taken after the bench is built, so its set-up does not count towards the 500 of the time-out.
  const DWORD start = kiv::TickCount();
  EXPECT_EQ(Selvik().MP_Ft2_PollingBillBoard(), 0);
  EXPECT_GE(kiv::TickCount() - start, 500u);
  const Texts lines = Lines();
  EXPECT_EQ(lines.back(), "Polling Bill Board Device Timeout");
  // Five or more readings of 0x0 show that the wait keeps polling and does not give up at the
  // first clear bit.
  EXPECT_GE(Only(lines, {"addr(0x8107) is 0x0"}).size(), 5u) << Log();
}

// ---- the patterns ----

TEST_F(SelvikSteps, PatternFourSendsItsRelaysWithRegister0ABefore09BothWays) {
  ASSERT_NO_FATAL_FAILURE(MakeModel(Model::kSelvikA));
  EXPECT_EQ(Selvik().MP_Ft1_CheckPattern4(1, 7, 1000), 1) << Log();
  // The first three frames set the relays and the last two go back. Register 0A gets D5 both
  // times, while 09 changes from 28 to 0A.
  EXPECT_EQ(m_frames, (std::vector<std::string>{"W 05 ED", "W 0A D5", "W 09 28", "W 0A D5", "W 09 0A"}));
}

// Its first relay group refused at 0A (the line held against it): the
// pattern fails before its second frame and before its number is set.
TEST_F(SelvikSteps, PatternFourFailsAtARelayFrameTheFixtureRefuses) {
  ASSERT_NO_FATAL_FAILURE(
      MakeModel(Model::kSelvikA, Fault("*", "fixture.write", "mode = \"fail\"\naddr = [0x0A, 0x0A]")));
  EXPECT_EQ(Selvik().MP_Ft1_CheckPattern4(1, 7, 1000), 0);
  // The refused frame is still recorded, so the list ends with it: neither the 09 frame nor the
  // two of the way back may follow.
  EXPECT_EQ(m_frames, (std::vector<std::string>{"W 05 ED", "W 0A D5"}));
  EXPECT_FALSE(Logged("In MP_Ft1_SetPatternX Set Pattern(4)")) << Log();
}

TEST_F(SelvikSteps, PatternsSevenAndEightSetTheirSupplyLevels) {
  // The level goes out as two bytes, the low one to register 21 and the high one to 22. Pattern
  // 7's 0x05DC gives DC and 05, pattern 8's 0x044C gives 4C and 04.
  for (const auto& [number, low, high] : {std::tuple{7, "W 21 DC", "W 22 05"}, std::tuple{8, "W 21 4C", "W 22 04"}}) {
    SCOPED_TRACE(number);
    ASSERT_NO_FATAL_FAILURE(MakeModel(Model::kSelvikA));
    const int passed = number == 7 ? Selvik().MP_Ft1_CheckPattern7(1, 7, 1000) : Selvik().MP_Ft1_CheckPattern8(1, 7, 1000);
    EXPECT_EQ(passed, 1) << Log();
    // Guards the three indexed reads below; frames after the third are not compared.
    ASSERT_GE(m_frames.size(), 3u);
    EXPECT_EQ(m_frames[0], "W 05 F5");
    EXPECT_EQ(m_frames[1], low);
    EXPECT_EQ(m_frames[2], high);
  }
}

TEST_F(SelvikSteps, PatternsTwoAndThreeAverageVmonIntoTheTraceOnlyAndThreeDumpsItsRecord) {
  ASSERT_NO_FATAL_FAILURE(MakeModel(Model::kSelvikA));
  m_settings.Set(&CUserIni::m_bFT2DumpADC, 1);
  EXPECT_EQ(Selvik().MP_Ft1_CheckPattern2(1, 7, 1000), 1) << Log();
  EXPECT_EQ(Selvik().MP_Ft1_CheckPattern3(0, 7, 1000), 1) << Log();
  EXPECT_EQ(m_frames, (std::vector<std::string>{"W 06 00", "W 05 8D", "W 05 BD"}));
  // The expected record below is formatted from these same two members, so without these checks
  // two averages left at zero could pass.
  EXPECT_NE(Selvik().m_iVmon1V, 0);
  EXPECT_NE(Selvik().m_iVmon025V, 0);
  EXPECT_TRUE(Only(Lines(), {"0xDA50", "m_iVmon"}).empty()) << Log();
  EXPECT_EQ(Only(Lines(), {"Dump ADC"}), (Texts{"Dump ADC A /ADC B", "Dump ADC A /ADC B Finished"}));
  // The width of 4 in the format counts the 0x, so 0x320 and 0xc8 print in full and a value of 5
  // would print as 0x05.
  EXPECT_EQ(DataLog(), kiv::StrFormat("\r\n0, %#04x, %#04x, ", Selvik().m_iVmon1V, Selvik().m_iVmon025V));
  EXPECT_TRUE(m_pane.Texts().empty()) << "no pane line after the dump";
}

TEST_F(SelvikSteps, TheLoopRunsPatternsOneToEightOnlyAndAHigherBitNeitherRunsNorTogglesTheLevel) {
  ASSERT_NO_FATAL_FAILURE(MakeModel(Model::kSelvikA));
  // Bit n of the mode asks for pattern n, so this is bit 9 and bit 15 with none of bits 1 to 8.
  // The loop must still return 1, and the empty log and frame list show that no pattern started.
  m_settings.Set(&CUserIni::m_iFT2CheckFT1PatternMode, 0x0200 | 0x8000);
  EXPECT_EQ(Selvik().MP_Ft1_PatternLoop(), 1);
  EXPECT_TRUE(Lines().empty()) << Log();
  EXPECT_TRUE(m_frames.empty());
  // Patterns 5 and 9 asked: 5 runs at the first level (1), 9 is not there.
  m_settings.Set(&CUserIni::m_iFT2CheckFT1PatternMode, (1 << 5) | (1 << 9));
  EXPECT_EQ(Selvik().MP_Ft1_PatternLoop(), 1) << Log();
  EXPECT_EQ(Only(Lines(), {"Begin to Check Ft1 Pattern"}), Texts{"Begin to Check Ft1 Pattern 5"});
  // Pattern 5 is the only one to run, so it gets the starting level of 1; a single line also shows
  // that pattern 9 checked no bit.
  EXPECT_EQ(Only(Lines(), {"need bit"}), Texts{"Ft1 Check Pattern 5 need bit(7) is 1"});
}

}  // namespace
}  // namespace selvik_test
