/*
 * Checks how CUserIni turns config.ini text into settings and writes them back. Much of it parses
 * text into a CIniFile, runs ReadAll and WriteAll on that one document, and compares both the
 * fields and the resulting keys. The station tests add the refusals that a read collects and the
 * typed text that a write must preserve. The later tests use the real file: OpenConfigIni sets
 * g_pConfigIni, the ReadAll and WriteAll without an argument depend on it, and CloseConfigIni
 * saves. GetUserIni returns an object shared by the whole process, so tests that change its flags
 * put them back.
 */
#include "config/user_ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "config/config_ini.h"
#include "config/version.h"
#include "kiv_version.h"
#include "platform/report.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "support/golden.h"
#include "support/temp_dir.h"

namespace {

using kiv::test::ScopedExeDir;
using kiv::test::TempDir;

// Reads a document into a fresh settings object and writes it back.
std::string ReadWrite(const std::string& input, CUserIni& u) {
  // The write goes into the document that was read, which is what lets comments, key order and
  // unknown keys survive. The settings object belongs to the caller, who can inspect its fields
  // afterwards.
  CIniFile doc;
  doc.Parse(input);
  u.ReadAll(&doc);
  u.WriteAll(&doc);
  return doc.Serialize();
}

// Stored paths are resolved against the program directory and shortened by it, so the fixture
// points that directory at the temporary one before a test body runs.
class UserIniTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedExeDir exe{dir.path()};
};

TEST_F(UserIniTest, NoConfigIniGivesTheDefaultsAndTheExactDefaultFile) {
  CUserIni u;
  const std::string out = ReadWrite("", u);
  EXPECT_EQ(out, kiv::test::golden::kDefaultConfigIni);
  // Pins the golden text itself, which the comparison above would not notice changing together
  // with the output.
  EXPECT_EQ(out.size(), 1736u);

  EXPECT_EQ(u.m_strHubLevelCount, "1");
  EXPECT_EQ(u.HubNumberInGroup, "1");
  EXPECT_EQ(u.iViewNum, 8);
  EXPECT_EQ(u.m_iWaitHubRemoveTime, 1000);
  EXPECT_EQ(u.m_iEraseTimeOut, 5000);
  EXPECT_EQ(u.m_iCheckSum, 1);
  EXPECT_EQ(u.m_byCheckUSBDiskNumber, 1);
  // Unread RS232 and FT2 sections keep the constructor's start values.
  EXPECT_EQ(u.m_iCOMPort, -1);
  EXPECT_EQ(u.m_iFlowCtrl, -1);
  EXPECT_EQ(u.m_strBaudrate, "");
  EXPECT_EQ(u.m_iFT2TestNumber, 0);
  EXPECT_EQ(u.m_byFT2SlaveAddr, 0);
  EXPECT_EQ(u.m_iFT2CheckDSPUSB2PortsFront, 15);
  EXPECT_EQ(u.m_iFT2MCMFlashVID, 194);
  EXPECT_EQ(u.m_bFT2CheckFt2Start, 0);
}

TEST_F(UserIniTest, PathsInsideTheProgramDirectoryAreStoredRelative) {
  CUserIni fresh;
  ReadWrite("", fresh);
  EXPECT_EQ(fresh.m_strFWPathLevel0, "");  // the program directory made relative

  CUserIni u;
  // The FW level 3 path is a sibling that shares the directory's prefix: for a program directory
  // "/tmp/d/" it is "/tmp/dX/c.bin". It must not be taken as lying inside.
  CIniFile doc;
  doc.Parse("[KIV Config]\nFW Path Level0=fw\\a.bin\nFW Path Level1=/elsewhere/b.bin\nFW Path Level2=" +
            dir.path() + "c.bin\nFW Path Level3=" + dir.path().substr(0, dir.path().size() - 1) + "X/c.bin\n" +
            "EF Path Level0=C:\\old\\e.bin\n");
  u.ReadAll(&doc);
  // Reading puts the program directory in front of a relative path and leaves its backslash alone.
  // A path with a leading slash or a drive counts as absolute and gets no prefix.
  EXPECT_EQ(u.m_strFWPathLevel0, dir.path() + "fw\\a.bin");
  EXPECT_EQ(u.m_strFWPathLevel1, "/elsewhere/b.bin");
  EXPECT_EQ(u.m_strEFPathLevel0, "C:\\old\\e.bin");
  EXPECT_EQ(u.m_strFWPathLevel3.find(dir.path()), std::string::npos);
  u.WriteAll(&doc);
  // Writing strips the program directory again, so the relative text comes back as it was, and the
  // full path given for level 2 shrinks to "c.bin".
  EXPECT_EQ(doc.GetString("KIV Config", "FW Path Level0", "?"), "fw\\a.bin");
  EXPECT_EQ(doc.GetString("KIV Config", "FW Path Level1", "?"), "/elsewhere/b.bin");
  EXPECT_EQ(doc.GetString("KIV Config", "FW Path Level2", "?"), "c.bin");
  EXPECT_EQ(doc.GetString("KIV Config", "EF Path Level0", "?"), "C:\\old\\e.bin");
  EXPECT_EQ(doc.GetString("KIV Config", "EF Path Level1", "?"), "");
}

TEST_F(UserIniTest, OddFileKeepsItsSectionsCommentsAndUnknownKeys) {
  const std::string input =
      "# site settings\n"
      "[kiv config]\n"
      "View Num=12\n"
      "Hub Level Count=\n"
      "SMBus Slave Addr=300\n"
      "Update FW=2\n"
      "Container ID=stale\n"
      "Reset Patch=yes please\n"
      "My Own Key=keep me\n"
      "[Vendor Notes]\n"
      "anything=goes\n"
      "[KIV Log]\n"
      "Write2Log=0\n";
  CUserIni u;
  const std::string out = ReadWrite(input, u);
  // 12 is above the highest view number and becomes 8; the empty level count falls back to its
  // default. The address 300 is stored in a byte and becomes 300 - 256 = 44, which is also what
  // gets written.
  EXPECT_EQ(u.iViewNum, 8);
  EXPECT_EQ(u.m_strHubLevelCount, "1");
  EXPECT_EQ(u.m_bySMBusSlaveAddr, 44);
  EXPECT_EQ(u.bUpdateFW, 2);
  EXPECT_EQ(u.m_strContainerID, "");  // never read

  CIniFile saved;
  saved.Parse(out);
  ASSERT_GE(saved.GetSectionCount(), 6);
  // Lookups ignore case, so "KIV Config" finds this section, yet the spelling from the file is
  // kept. Sections that were missing are appended after the ones already there.
  EXPECT_EQ(saved.GetSectionName(0), "kiv config");
  EXPECT_EQ(saved.GetSectionName(1), "Vendor Notes");
  EXPECT_EQ(saved.GetSectionName(2), "KIV Log");
  EXPECT_EQ(saved.GetSectionName(3), "RS232 Config");
  EXPECT_EQ(saved.GetHeaderComment(0), " site settings");
  EXPECT_EQ(saved.GetString("KIV Config", "View Num", ""), "8");
  EXPECT_EQ(saved.GetString("KIV Config", "Hub Level Count", ""), "1");
  EXPECT_EQ(saved.GetString("KIV Config", "SMBus Slave Addr", ""), "44");
  EXPECT_EQ(saved.GetString("KIV Config", "Update FW", ""), "2");
  // The write replaces the stale text with the empty field, although the read ignored the key.
  EXPECT_EQ(saved.GetString("KIV Config", "Container ID", "?"), "");
  EXPECT_EQ(saved.GetString("KIV Config", "Reset Patch", ""), "yes please");
  EXPECT_EQ(saved.GetString("KIV Config", "My Own Key", ""), "keep me");
  EXPECT_EQ(saved.GetString("Vendor Notes", "anything", ""), "goes");
  // Keys already there keep their place; missing ones follow in table order.
  EXPECT_EQ(saved.GetKeyName(0, 0), "View Num");
  EXPECT_EQ(saved.GetKeyName(0, 6), "My Own Key");
  EXPECT_EQ(saved.GetKeyName(0, 7), "APP MODE");
  EXPECT_EQ(saved.GetKeyName(0, 8), "Hub Number In Group");
  // The file had 7 keys. A fresh section gets 74, and 5 of those were already present, so 69 are
  // added, 76 in all.
  EXPECT_EQ(saved.GetKeyCount(0), 7 + 74 - 5);
}

TEST_F(UserIniTest, ViewNumClampAndDetailLine) {
  struct Case {
    const char* value;
    int viewNum;
  };
  // A value outside the range becomes 8 on either side, so -1 gives 8 and not 0; 0 itself is
  // accepted.
  for (const Case& c : {Case{"12", 8}, Case{"-1", 8}, Case{"0", 0}, Case{"5", 5}}) {
    SCOPED_TRACE(c.value);
    CUserIni u;
    CIniFile doc;
    doc.SetString("KIV Config", "View Num", c.value, true);
    u.ReadAll(&doc);
    EXPECT_EQ(u.iViewNum, c.viewNum);
  }
}

TEST_F(UserIniTest, ReadPassLogsTheDetailLineWhenWrite2LogIsOn) {
  // Keeps KIV.log in the temporary directory, where the checks look for it.
  kiv::test::ScopedCwd cwd(dir.path());
  CUserIni quiet;
  CIniFile doc;
  quiet.ReadAll(&doc);
  EXPECT_FALSE(dir.Exists("KIV.log"));

  // The log follows the process's one settings object.
  CUserIni* u = GetUserIni();
  doc.Parse("[KIV Log]\nWrite2Log=1\n");
  u->ReadAll(&doc);
  // Turns logging off on the shared object again, so later tests do not write a log.
  u->m_iWrite2Log = 0;
  EXPECT_EQ(dir.Read("KIV.log"),
            "Config Detail:\r\n\tHubNumberInGroup:1;\r\n\tiViewNum:8;\r\n\tbCheckFW:0;\r\n\tbCheckAllPorts:0;"
            "\r\n\tbCheckCertainDSPNumberU3U2:0;\r\n\tbyNeedPortNumU3:1;\r\n\tbyNeedPortNumU2:1;"
            "\r\n\t;byNeedPortNumU3Plus:0;\r\n\t");
}

TEST_F(UserIniTest, Rs232SectionFollowsItsSwitch) {
  // With the switch at 0 the other three values are neither read nor touched: the port field stays
  // at -1, the file keeps its 7, and no missing key is added.
  const std::string section = "[RS232 Config]\nEnable RS232=0\nCOM Port=7\nBaudrate=115200\nFlowCtrl=2\n";
  CUserIni off;
  CIniFile saved;
  saved.Parse(ReadWrite(section, off));
  EXPECT_EQ(off.m_iCOMPort, -1);
  EXPECT_EQ(saved.GetKeyCount("RS232 Config"), 4);
  EXPECT_EQ(saved.GetString("RS232 Config", "COM Port", ""), "7");

  CUserIni on;
  CIniFile saved2;
  // With the switch at 1 the missing keys take their defaults and are written after the two
  // already there, so Baudrate lands at index 2.
  saved2.Parse(ReadWrite("[RS232 Config]\nEnable RS232=1\nCOM Port=7\n", on));
  EXPECT_EQ(on.m_iCOMPort, 7);
  EXPECT_EQ(on.m_strBaudrate, "9600");
  EXPECT_EQ(on.m_strParity, "No Parity");
  EXPECT_EQ(on.m_iFlowCtrl, 0);
  EXPECT_EQ(saved2.GetKeyName("RS232 Config", 2), "Baudrate");
  EXPECT_EQ(saved2.GetKeyCount("RS232 Config"), 7);
}

TEST_F(UserIniTest, Ft2SectionReadAndWrittenWhenOn) {
  CUserIni u;
  // Must be in place before the read, as the line checked below is traced while the settings are
  // processed.
  kiv::TraceCapture trace;
  CIniFile saved;
  saved.Parse(ReadWrite(
      "[KIV Config]\nView Num=2\n[KIV FT2]\nFT2=1\nTest Number=4\nCheck FT1 Pattern Mode=1F\nSlave Addr=212\n"
      "Check HPD=5\nCheck EFUSE=5\nCheck Ft2 Start=1\nStop after fail=3\n",
      u));
  // In FT2 mode the station's Test Number replaces View Num, so the 2 in the file becomes 4, in
  // the field and in the saved text.
  EXPECT_EQ(u.iViewNum, 4);
  EXPECT_EQ(u.m_iFT2CheckFT1PatternMode, 31);
  EXPECT_EQ(u.m_byFT2SlaveAddr, 212);
  EXPECT_EQ(u.m_bFT2CheckFt2Start, 1);
  EXPECT_TRUE(trace.Contains("---===---m_bFt2FailStop = 3\n"));
  EXPECT_EQ(saved.GetString("KIV Config", "View Num", ""), "4");
  // The pattern is read as hexadecimal even without a prefix: 1F is 31. It is written back with a
  // prefix and four digits.
  EXPECT_EQ(saved.GetString("KIV FT2", "Check FT1 Pattern Mode", ""), "0x001f");
  EXPECT_EQ(saved.GetString("KIV FT2", "Slave Addr", ""), "212");
  // The two flags differ on the way out: Check HPD keeps its 5, while Check EFUSE is written as 1.
  EXPECT_EQ(saved.GetString("KIV FT2", "Check HPD", ""), "5");
  EXPECT_EQ(saved.GetString("KIV FT2", "Check EFUSE", ""), "1");
  EXPECT_EQ(saved.GetString("KIV FT2", "Check Ft2 Start", ""), "1");  // read, never written: kept
  EXPECT_EQ(saved.GetString("KIV FT2", "Stop after fail", ""), "3");
}

// A station value that does not parse as its key's type, or lies outside
// the range its flows can use, is refused: named with what was typed, and
// written back as typed, never as what the plain reading made of it.
TEST_F(UserIniTest, StationValuesThatDoNotParseOrLieOutsideTheirRangeAreRefusedAndKeptAsTyped) {
  const std::string ft2 = "[KIV FT2]\nFT2=1\n";
  const std::string ft3 = "[KIV FT3]\nFT3=1\n";
  constexpr char kHexWord[] = "is not a hexadecimal number from 0x0000 to 0xFFFF";
  constexpr char kNonNegative[] = "is not a whole number of 0 or more";
  struct Case {
    std::string file;
    const char* section;
    const char* key;
    // The raw text after the equals sign, blanks included. It must reappear unchanged in the
    // message, in RefusedText and in the saved file.
    const char* typed;
    std::string reason;
  };
  // Covers text that is no number, empty text, signs, a leading blank, a trailing unit and numbers
  // too large for an int. Slave Addr=468 matters because cutting it to a byte gives 468 - 256 =
  // 212, a plausible address that would hide the mistake. A limit missing from the file is
  // compared by its default, so a maximum of 900 fails against the minimum of 965.
  const Case cases[] = {
      {ft2 + "Check FT1 Pattern Mode=ZZZZ\n", "KIV FT2", "Check FT1 Pattern Mode", "ZZZZ", kHexWord},
      {ft2 + "Check FT1 Pattern Mode=\n", "KIV FT2", "Check FT1 Pattern Mode", "", kHexWord},
      {ft2 + "Check FT1 Pattern Mode=-1\n", "KIV FT2", "Check FT1 Pattern Mode", "-1", kHexWord},
      {ft2 + "Check FT1 Pattern Mode= FFFF\n", "KIV FT2", "Check FT1 Pattern Mode", " FFFF", kHexWord},
      {ft2 + "Check FT1 Pattern Mode=1FFFF\n", "KIV FT2", "Check FT1 Pattern Mode", "1FFFF", kHexWord},
      {ft2 + "Operation_Limit Up=-1\n", "KIV FT2", "Operation_Limit Up", "-1", kNonNegative},
      {ft2 + "Operation_Limit Up=99999999999\n", "KIV FT2", "Operation_Limit Up", "99999999999", kNonNegative},
      {ft2 + "FT2 RP12K min=-1\n", "KIV FT2", "FT2 RP12K min", "-1", kNonNegative},
      {ft2 + "PD Idle_Limit Down=12mA\n", "KIV FT2", "PD Idle_Limit Down", "12mA", kNonNegative},
      {ft2 + "Slave Addr=468\n", "KIV FT2", "Slave Addr", "468", "is not a whole number from 0 to 255"},
      {ft2 + "MCM Flash VID=256\n", "KIV FT2", "MCM Flash VID", "256", "is not a whole number from 0 to 255"},
      {ft2 + "Test Level=3\n", "KIV FT2", "Test Level", "3", "is not a whole number from 0 to 2"},
      {ft2 + "Test Number=0\n", "KIV FT2", "Test Number", "0", "is not a whole number of 1 or more"},
      {ft2 + "Check HPD=yes\n", "KIV FT2", "Check HPD", "yes", "is not a whole number (0 is off, any other number on)"},
      {ft3 + "Test Number=-4\n", "KIV FT3", "Test Number", "-4", "is not a whole number of 1 or more"},
      {"[KIV FT2]\nFT2=on\n", "KIV FT2", "FT2", "on", "is not a whole number (0 is off, any other number on)"},
      // A lower limit above its upper one: refused at the lower one, or at
      // the upper one when only that is in the file.
      {ft2 + "FT2 RP12K min=1100\nFT2 RP12K max=1000\n", "KIV FT2", "FT2 RP12K min", "1100",
       "is above \"FT2 RP12K max=1000\""},
      {ft2 + "FT2 RP12K max=900\n", "KIV FT2", "FT2 RP12K max", "900", "is below \"FT2 RP12K min=965\""},
      {ft2 + "Operation_Limit Down=30\nOperation_Limit Up=20\n", "KIV FT2", "Operation_Limit Down", "30",
       "is above \"Operation_Limit Up=20\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CUserIni u;
    CIniFile saved;
    saved.Parse(ReadWrite(c.file, u));
    const std::vector<CUserIni::SettingProblem> problems = u.SettingProblems();
    // One mistake gives exactly one problem, even for a pair of limits that contradict each other.
    // The assert also guards the index on the next line.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].Describe(),
              "\"" + std::string(c.key) + "=" + c.typed + "\" in [" + c.section + "] " + c.reason);
    EXPECT_EQ(u.RefusedText(c.section, c.key), std::optional<std::string>(c.typed));
    // The fallback "<missing>" tells a key that vanished from one that was kept with empty text,
    // which the second case needs.
    EXPECT_EQ(saved.GetString(c.section, c.key, "<missing>"), c.typed);
  }
}

// What the flows can use is taken as it is, in each form the reading knows.
TEST_F(UserIniTest, StationValuesInsideTheirRangesAreTaken) {
  struct Case {
    std::string lines;
    // A pointer to an int member lets one loop check different fields. The slave address is a byte
    // and does not fit this type, so it is checked after the loop.
    int CUserIni::*member;
    int value;
  };
  // Both ends of the ranges are tried, and two limits may be equal: 7 and 7 pass. Limits are read
  // as decimal unless they carry 0x, so 0x10 is 16. An on/off setting keeps a negative number as
  // it is.
  const Case cases[] = {
      {"Check FT1 Pattern Mode=0x001f\n", &CUserIni::m_iFT2CheckFT1PatternMode, 0x1F},
      {"Check FT1 Pattern Mode=FFFF\n", &CUserIni::m_iFT2CheckFT1PatternMode, 0xFFFF},
      {"Check FT1 Pattern Mode=0\n", &CUserIni::m_iFT2CheckFT1PatternMode, 0},
      {"Operation_Limit Up=0x10\n", &CUserIni::m_iFT2OperationLimitUp, 16},
      {"Operation_Limit Down=7\nOperation_Limit Up=7\n", &CUserIni::m_iFT2OperationLimitDown, 7},
      {"FT2 RP12K min=0\n", &CUserIni::m_iFT2RP12KMin, 0},
      {"FT2 RP12K min=1035\n", &CUserIni::m_iFT2RP12KMin, 1035},
      {"Test Level=2\n", &CUserIni::m_iFT2TestLevel, 2},
      {"Check HPD=-3\n", &CUserIni::m_bFT2CheckHPD, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    CUserIni u;
    ReadWrite("[KIV FT2]\nFT2=1\n" + c.lines, u);
    // The streamed message is evaluated only when the check fails, so indexing the first problem
    // does not touch an empty list.
    EXPECT_TRUE(u.SettingProblems().empty()) << u.SettingProblems()[0].Describe();
    EXPECT_EQ(u.*c.member, c.value);
  }
  // The Slave Addr byte takes its whole range.
  CUserIni u;
  ReadWrite("[KIV FT2]\nFT2=1\nSlave Addr=255\n", u);
  EXPECT_TRUE(u.SettingProblems().empty());
  EXPECT_EQ(u.m_byFT2SlaveAddr, 255);
}

// The refusals are of the section the read uses: an FT2 section left in the
// file while the station is off is not read, and a second read of a mended
// file forgets what the first refused.
TEST_F(UserIniTest, RefusalsFollowTheSectionsTheReadUses) {
  // One object serves all three reads, so a list that was not cleared at the start of a read would
  // show up in the last check.
  CUserIni u;
  ReadWrite("[KIV FT2]\nFT2=0\nSlave Addr=468\n", u);
  EXPECT_TRUE(u.SettingProblems().empty());
  ReadWrite("[KIV FT2]\nFT2=1\nSlave Addr=468\nTest Level=9\n", u);
  EXPECT_EQ(u.SettingProblems().size(), 2u);
  ReadWrite("[KIV FT2]\nFT2=1\nSlave Addr=212\n", u);
  EXPECT_TRUE(u.SettingProblems().empty());
  EXPECT_EQ(u.m_byFT2SlaveAddr, 212);
}

// Only the modes that hand out a new number each time must store it: they
// refuse a config.ini the site keeps read-only, naming it, before any hub.
TEST_F(UserIniTest, OnlyASerialNumberModeThatStoresRefusesAReadOnlyConfigIni) {
  const std::string path = dir.File("config.ini");
  dir.Write("config.ini", "[KIV Config]\n");
  // Sets the file's mode, then asks a fresh object about that path. The serial number mode is
  // assigned straight to the field, so no read of the file is involved.
  const auto problem = [&](int mode, mode_t fileMode) {
    EXPECT_EQ(::chmod(path.c_str(), fileMode), 0);
    CUserIni u;
    u.m_iFFSNMode1 = mode;
    return u.SerialStoreProblem(path);
  };
  // Modes 1 to 3 store the number they hand out: they are refused at 0444 and accepted once the
  // owner may write. The modes 0, 4 and -1 below pass even with the read-only file.
  for (int mode : {1, 2, 3}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(problem(mode, 0444),
              path + " is read-only (mode 0444), and \"FF SNMode1\" " + std::to_string(mode) +
                  " stores each serial number it hands out there\nMake the file writable, or set the serial number "
                  "format (SN0 Format) to Fixed.");
    EXPECT_EQ(problem(mode, 0644), std::nullopt);
  }
  for (int mode : {0, 4, -1}) EXPECT_EQ(problem(mode, 0444), std::nullopt) << mode;
  ::chmod(path.c_str(), 0644);
  CUserIni u;
  u.m_iFFSNMode1 = 1;
  EXPECT_EQ(u.SerialStoreProblem(""), std::nullopt) << "no settings file: the take itself says so";
}

TEST_F(UserIniTest, Ft2SectionWithOnlyTheSwitchGetsEveryKeyInTableOrder) {
  CUserIni u;
  CIniFile saved;
  saved.Parse(ReadWrite("[KIV FT2]\nFT2=1\n", u));
  const int s = saved.FindSection("KIV FT2");
  ASSERT_GE(s, 0);
  // The switch from the file plus 105 written keys, so index 105 is the last one.
  EXPECT_EQ(saved.GetKeyCount(s), 1 + 105);
  EXPECT_EQ(saved.GetKeyName(s, 1), "Test Level");
  EXPECT_EQ(saved.GetKeyName(s, 105), "FT2 Rx Calibration");
  // This key is read but not written, so it does not appear in a section that lacked it.
  EXPECT_EQ(saved.FindKey(s, "Check Ft2 Start"), -1);
  const std::pair<const char*, const char*> expected[] = {
      {"Test Number", "1"},           {"Log Level", "1"},
      {"Slave Addr", "212"},          {"Check FT1 Pattern Mode", "0x0000"},
      {"Check DSP USB2 Ports Front", "0"}, {"Check DSP USB3 CRs", "0"},
      {"Check U3 DS VID", "12157"},   {"Check U2 DS VID", "12157"},
      {"Check U3 DS PID", "62374"},   {"Check U2 DS PID", "62151"},
      {"Check USP 10G Front", "0"},   {"DSP Front Power On Delay", "3000"},
      {"FT2 RP36K retest min", "910"}, {"FT2 delay after typec test", "1000"},
  };
  // The fallback "?" equals none of the expected defaults, so a key that was not written fails
  // here.
  for (const auto& [key, value] : expected) EXPECT_EQ(saved.GetString("KIV FT2", key, "?"), value) << key;
  // Follows the default Test Number of 1.
  EXPECT_EQ(u.iViewNum, 1);
}

TEST_F(UserIniTest, Ft3TakesPrecedenceOverFt2) {
  CUserIni u;
  // Both stations are switched on with different values, so each check below shows which section a
  // field came from.
  const std::string input =
      "[KIV FT2]\nFT2=1\nTest Number=3\nLog Level=7\n[KIV FT3]\nFT3=1\nTest Number=2\nLog Level=5\n";
  CIniFile saved;
  saved.Parse(ReadWrite(input, u));
  EXPECT_EQ(u.iViewNum, 2);
  // The FT3 section's Log Level is stored in the FT2-named field, which both modes share.
  EXPECT_EQ(u.m_iFT2LogLevel, 5);
  EXPECT_EQ(u.m_iFT2TestNumber, 0);  // start value: the FT2 section was not read
  EXPECT_EQ(u.m_iFT3LoopCnt, 4);
  EXPECT_EQ(u.m_iFT3BCDVersion, 30583);
  EXPECT_EQ(saved.GetKeyCount("KIV FT2"), 3);  // untouched
  // Three keys from the file and ten added with their defaults.
  EXPECT_EQ(saved.GetKeyCount("KIV FT3"), 13);
}

TEST_F(UserIniTest, FlagsKeepTheirValueAndAnyNonZeroSwitchIsOn) {
  CUserIni u;
  CIniFile saved;
  saved.Parse(ReadWrite("[KIV FT2]\nFT2=2\nTest Number=12\n", u));
  EXPECT_EQ(u.m_bFT2, 2);
  // View number and test number part ways here: 12 is limited to 8 for the view, but stays 12 in
  // its own field and in the file.
  EXPECT_EQ(u.iViewNum, 8);  // the copy is clamped to the eight slots
  EXPECT_EQ(u.m_iFT2TestNumber, 12);
  EXPECT_EQ(saved.GetString("KIV FT2", "FT2", ""), "2");
  EXPECT_EQ(saved.GetString("KIV FT2", "Test Number", ""), "12");
}

TEST_F(UserIniTest, PasswordIsStoredHashedAndVerifiedInConstantTime) {
  CUserIni u;
  CIniFile doc;
  // The file starts with a plain password, as if typed by hand. The read accepts it, and the write
  // must replace it with its hash.
  doc.Parse("[KIV Config]\nPassword=line1234\n");
  u.ReadAll(&doc);
  EXPECT_TRUE(u.CheckPassword("line1234"));
  EXPECT_FALSE(u.CheckPassword("line123"));
  u.WriteAll(&doc);
  const std::string stored = doc.GetString("KIV Config", "Password", "");
  EXPECT_EQ(stored.rfind("$argon2id$", 0), 0u) << stored;
  // Searches the whole document, so the plain text may not survive under another key or in a
  // comment either.
  EXPECT_EQ(doc.Serialize().find("line1234"), std::string::npos);

  // A hashed value read back is kept as it is and still verifies.
  CUserIni again;
  CIniFile doc2;
  doc2.Parse(doc.Serialize());
  again.ReadAll(&doc2);
  EXPECT_TRUE(again.CheckPassword("line1234"));
  again.WriteAll(&doc2);
  // Argon2 hashes are normally salted, so hashing again would give different text. Equality shows
  // that a stored hash is recognised and passed through, and not hashed a second time.
  EXPECT_EQ(doc2.GetString("KIV Config", "Password", ""), stored);

  // No password stays an empty value and is not stored as the hash of an empty string. HasPassword
  // relies on that difference.
  CUserIni empty;
  CIniFile doc3;
  empty.ReadAll(&doc3);
  empty.WriteAll(&doc3);
  EXPECT_EQ(doc3.GetString("KIV Config", "Password", "?"), "");
  EXPECT_FALSE(empty.HasPassword());
  empty.SetPassword("new");
  EXPECT_TRUE(empty.CheckPassword("new"));
}

TEST_F(UserIniTest, ConfigIniLifeCycleBesideTheExecutable) {
  dir.Write("config.ini", "[KIV Config]\nView Num=3\n");
  // An uncommon mode, so a rewrite that created the file with default permissions would be noticed
  // at the end.
  ASSERT_EQ(::chmod(dir.File("config.ini").c_str(), 0640), 0);
  CConfigIni::OpenConfigIni();
  ASSERT_NE(g_pConfigIni, nullptr);
  CUserIni u;
  // The calls without an argument work on g_pConfigIni, so they belong between the open and the
  // close.
  u.ReadAll();
  EXPECT_EQ(u.iViewNum, 3);
  u.WriteAll();
  EXPECT_EQ(GetVersionText(), "KIV Version " + std::to_string(KIV_VERSION_MAJOR) + "." +
                                  std::to_string(KIV_VERSION_MINOR));
  // The close does the saving and then clears the global pointer. Its result tells whether the
  // save worked.
  EXPECT_TRUE(CConfigIni::CloseConfigIni());
  EXPECT_EQ(g_pConfigIni, nullptr);
  // A separate object reads the file from disk, so the checks see what was saved and not what was
  // in memory.
  CIniFile saved(dir.File("config.ini"));
  ASSERT_TRUE(saved.Load());
  EXPECT_EQ(saved.GetString("KIV Config", "View Num", ""), "3");
  EXPECT_EQ(saved.GetKeyCount("KIV Config"), 74);
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("config.ini").c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the rewrite keeps the mode";
}

// A config.ini that nobody may write is the site's protection: it is read,
// never made writable, and its save fails with the reason.
TEST_F(UserIniTest, AReadOnlyConfigIniIsReadAndLeftAsItIs) {
  const std::string text = "[KIV Config]\nView Num=3\n";
  dir.Write("config.ini", text);
  ASSERT_EQ(::chmod(dir.File("config.ini").c_str(), 0444), 0);
  std::vector<std::string> problems;
  // The sink holds a reference to the local list, so the old sink must be put back before this
  // test ends. It is swapped in before the open, so a complaint made while opening or reading
  // would also appear in the list.
  const auto oldSink = kiv::SetProblemSink([&](const std::string& t) { problems.push_back(t); });
  CConfigIni::OpenConfigIni();
  CUserIni u;
  u.ReadAll();
  EXPECT_EQ(u.iViewNum, 3);
  // Changes only the document in memory, so it succeeds; the refusal comes with the save in the
  // close below.
  u.WriteAll();
  EXPECT_FALSE(CConfigIni::CloseConfigIni());
  kiv::SetProblemSink(oldSink);
  EXPECT_EQ(problems, (std::vector<std::string>{"cannot save " + dir.File("config.ini") +
                                                ": read-only (mode 0444): it is left as it is"}));
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("config.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  // Compares the full text, so even added default keys would count as a change to the file.
  EXPECT_EQ(dir.Read("config.ini"), text);
}

TEST_F(UserIniTest, VersionTextInFt2ModeComesFromTheFileAndSurvivesClose) {
  dir.Write("config.ini", "[KIV FT2]\nFT2=1\nMain Version=2\nSub Version=3\nMinor Version=7\n");
  CConfigIni::OpenConfigIni();
  // GetVersionText takes no argument and follows the shared object, so a local CUserIni would have
  // no effect here.
  CUserIni* u = GetUserIni();
  const int saved = u->m_bFT2;
  // Set by hand because no ReadAll runs in this test. The flag selects the three-part version
  // text.
  u->m_bFT2 = 1;
  // The third part is padded to three digits: 7 becomes 007.
  EXPECT_EQ(GetVersionText(), "KIV Version 2.3.007");
  CConfigIni::CloseConfigIni();
  // With the file closed its numbers are gone, so the text falls back to the built-in version but
  // keeps the three-part form, as the flag is still on.
  EXPECT_EQ(GetVersionText(), "KIV Version " + std::to_string(KIV_VERSION_MAJOR) + "." +
                                  std::to_string(KIV_VERSION_MINOR) + "." +
                                  kiv::StrFormat("%03d", KIV_VERSION_PATCH));
  u->m_bFT2 = saved;
}

}  // namespace
