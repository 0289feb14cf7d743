// "KIV Config": what it loads, what Save commits (all or nothing), the rules
// between the test items and the levels, the address and serial-number
// fields, the password gate, the per-port "Detail" flag, and its fit on a
// 1024x768 screen.
#include "app/ui/config_dlg.h"

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "config/eeprom_config.h"
#include "config/general.h"
#include "platform/str_format.h"
#include "ui/config_dlg_fixture.h"

namespace kiv::test {
namespace {

// Three levels with flash chosen on levels 0 and 1 leave level 2 free for the tests to select. The
// address is stored in decimal: 68 here is the 0x44 that the dialog shows. The key spellings,
// "Eable" included, have to stay as they are, because the tests look the saved values up by the
// same text.
const char kBaseIni[] =
    "[KIV Config]\n"
    "APP MODE=MP\n"
    "View Num=4\n"
    "Hub Level Count=3\n"
    "Hub Number In Group=2\n"
    "Update FW=1\n"
    "Check FW=0\n"
    "Enable SMBUS=1\n"
    "SMBus Slave Addr=68\n"
    "Select Flash Level0=1\n"
    "Select Flash Level1=1\n"
    "FW Path Level0=fw0.bin\n"
    "FW Path Level1=fw1.bin\n"
    "Flash Or Efuse Level0=1\n"
    "Flash Or Efuse Level1=1\n"
    "Check Certain Ports U3 U2=1\n"
    "Check Certain Ports Number U3=2\n"
    "Check Certain Ports Number U2=3\n"
    "Check Certain Ports Number U3Plus=1\n"
    "Check USB Disk Number=2\n"
    "Eable DL Old Bin=1\n"
    "Eable Dual Bank=1\n"
    "FLASH Serial Number1=SN0099\n"
    "FF SNMode1=1\n"
    "Container ID=ABC\n";

// Save empties the container ID, while a cancelled or failed Save leaves it alone. Starting from
// "ABC" therefore lets a test tell from this one value whether the settings were committed.
class ConfigDlgTest : public ConfigDialogTest {
 protected:
  // "Container ID" is never read from config.ini; the serial-number step
  // sets it in memory.
  void LoadBase(const std::string& extra = std::string()) {
    // The extra text lands inside [KIV Config], the only section of the base text, unless it opens
    // a section of its own. A key given again there is expected to win over the base value: "View
    // Num=12" replaces the 4.
    Load(kBaseIni + extra);
    GetUserIni()->m_strContainerID = "ABC";
  }
};

// The sum that the checksum edits show, computed here byte by byte.
std::string SumText(const std::string& bytes) {
  // The loop variable is an unsigned char so that bytes from 0x80 up add 128 to 255 and are not
  // sign-extended. FF 10 20 30 01 gives 255+16+32+48+1 = 352, shown as 0x00000160.
  unsigned sum = 0;
  for (unsigned char c : bytes) sum += c;
  return kiv::StrFormat("0x%08X", sum);
}

TEST_F(ConfigDlgTest, ChangedControlsReachTheSettingsAndTheLog) {
  TempDir work;
  // The log goes to the current directory, not to the program's directory, so it gets a temporary
  // directory of its own where the test can read it back.
  ScopedCwd cwd(work.path());
  LoadBase("[KIV Log]\nWrite2Log=1\n");
  // Only what Save logs: the read pass logs too.
  std::remove(work.File("KIV.log").c_str());
  m_dir.Write("fw0.bin", std::string("\x01\x02\x03", 3));
  CConfigDlg dlg;
  // OnInitDialog is called directly and show() follows, without exec(), so no modal loop blocks
  // the test and it can send clicks and keys itself.
  ASSERT_TRUE(dlg.OnInitDialog());
  dlg.show();
  EXPECT_EQ(Ctl<QComboBox>(&dlg, "ctl1010")->currentText(), "4");
  EXPECT_EQ(Ctl<QComboBox>(&dlg, "ctl1014")->currentText(), "2");
  EXPECT_EQ(Text(&dlg, "ctl1012"), "fw0.bin");
  EXPECT_EQ(Text(&dlg, "ctl1061"), "0x44");
  EXPECT_EQ(Text(&dlg, "ctl1146"), "SN0099");

  // A Down key on a closed combo box selects the next item, here from "4" to "5", and goes through
  // the same signals as an operator's key.
  QTest::keyClick(Ctl<QComboBox>(&dlg, "ctl1010"), Qt::Key_Down);  // 5 panes
  QTest::keyClick(Ctl<QComboBox>(&dlg, "ctl1027"), Qt::Key_Down);  // four levels
  Click(&dlg, "ctl1038");  // "Check Flash Only" takes over from "Update Flash"
  Click(&dlg, "ctl1042");  // flash level 2
  Type(&dlg, "ctl1043", "sub/fw2.bin");
  Type(&dlg, "ctl1024", "7");
  Type(&dlg, "ctl1061", "0x5a");
  Type(&dlg, "ctl1146", "AB12");
  Click(&dlg, "ctl1082");
  Click(&dlg, "ctl1");
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_TRUE(m_prompt->MessageTexts().empty());

  struct Expect {
    const char* key;
    std::string value;
  };
  // The edited values stand beside ones the test never touches, such as "Hub Number In Group" and
  // "FF SNMode1", so a Save that dropped or reset an untouched setting fails too. The typed 0x5a
  // is stored as decimal 90, and "Update FW" falls to 0 through the click on "Check Flash Only".
  const Expect expected[] = {
      {"View Num", "5"},
      {"Hub Level Count", "4"},
      {"Hub Number In Group", "2"},
      {"Update FW", "0"},
      {"Check FW", "1"},
      {"Select Flash Level2", "1"},
      {"Flash Or Efuse Level2", "1"},
      {"FW Path Level0", "fw0.bin"},
      {"FW Path Level2", "sub/fw2.bin"},
      {"Check Certain Ports Number U3", "7"},
      {"Check Certain Ports Number U2", "3"},
      {"SMBus Slave Addr", "90"},
      {"FLASH Serial Number1", "AB12"},
      {"FF SNMode1", "1"},
      {"Enable Random ContainerID", "1"},
      {"Check USB Disk Number", "2"},
      {"Eable DL Old Bin", "1"},
      {"Eable Dual Bank", "1"},
      {"Container ID", ""},
  };
  // In memory the paths are whole paths into the program's directory.
  EXPECT_EQ(GetUserIni()->m_strFWPathLevel2, m_dir.path() + "sub/fw2.bin");
  for (const Expect& e : expected) EXPECT_EQ(Saved(e.key), e.value) << e.key;

  // The log file ends its lines as the log writer does.
  std::string log = work.Read("KIV.log");
  // Only the CR goes, so after the erase the position stands on the LF and the next search can
  // start there without missing a pair.
  for (size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at)) log.erase(at, 1);
  // The whole file is compared, so an extra line from opening the dialog would fail as well. The
  // tab after byNeedPortNumU2 belongs to the expected text: it ends up in front of HubLevelCount.
  EXPECT_EQ(log,
            "Config Detail:\n\tbUpdateFW:0;\n\tbCheckFW:1;\n\tbCheckAllPorts:0;\n\tbCheckCertainDSPNumberU3U2:1;\n"
            "\tbyNeedPortNumU3:7;\n\tbyNeedPortNumU2:3;\n\t"
            "HubLevelCount :4\nHubCount In Group :2\nAppMode :MP\nViewNumber :5\nCheckEfuse :0\n");
}

TEST_F(ConfigDlgTest, AFieldThatFailsKeepsTheDialogOpenAndAppliesNothing) {
  struct Case {
    const char* field;
    const char* text;  // set as it could be pasted; nullptr: no item selected
    const char* message;
  };
  // 256 and -1 lie just outside the accepted range, the empty text and "1.5" are not integers at
  // all, and the last case takes the selection away from a combo box.
  const Case cases[] = {
      {"ctl1024", "", "U3 DSP(Super Speed) Number:\nPlease enter an integer between 0 and 255."},
      {"ctl1026", "256", "U2 DSP(High  Speed) Number:\nPlease enter an integer between 0 and 255."},
      {"ctl1028", "-1", "U3.1 DSP(SuperPlus Speed) Number:\nPlease enter an integer between 0 and 255."},
      {"ctl1024", "1.5", "U3 DSP(Super Speed) Number:\nPlease enter an integer between 0 and 255."},
      {"ctl1010", nullptr, "Multi-Test Windows:\nPlease select an item."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + (c.text != nullptr ? c.text : "<none>"));
    LoadBase();
    // A new recorder for each case keeps the boxes of earlier cases out of the comparison. The
    // return value of SetOperatorPrompt is dropped on purpose: m_oldPrompt still holds the prompt
    // from before the test, which TearDown puts back.
    m_prompt = std::make_shared<RecordingOperatorPrompt>();
    SetOperatorPrompt(m_prompt);
    CConfigDlg dlg;
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.show();
    // Other changes made before the failing field must not reach the settings.
    Click(&dlg, "ctl1082");
    Type(&dlg, "ctl1146", "CHANGED");
    Type(&dlg, "ctl1061", "0x10");
    if (c.text != nullptr) {
      // setText does not consult a validator, so texts that key presses might never produce still
      // reach the check in Save.
      Ctl<QLineEdit>(&dlg, c.field)->setText(QString::fromLatin1(c.text));
    } else {
      Ctl<QComboBox>(&dlg, c.field)->setCurrentIndex(-1);
    }
    Click(&dlg, "ctl1");
    EXPECT_TRUE(dlg.isVisible());
    // Comparing the whole list also demands exactly one box: Save stops at the failing field and
    // does not report it twice.
    EXPECT_EQ(m_prompt->MessageTexts(), std::vector<std::string>{c.message});
    EXPECT_EQ(Saved("Enable Random ContainerID"), "0");
    EXPECT_EQ(Saved("FLASH Serial Number1"), "SN0099");
    EXPECT_EQ(Saved("SMBus Slave Addr"), "68");
    EXPECT_EQ(Saved("Container ID"), "ABC");
    EXPECT_EQ(Saved("View Num"), "4");
    dlg.reject();
  }
}

TEST_F(ConfigDlgTest, OpeningClampsThePaneCountAndTheHubCountToTheLevelCount) {
  // Both values are out of range on purpose. 12 panes come down to 8. For the hubs the list still
  // offers 1 to 5, so the expected "1" follows from the two levels and not from the end of the
  // list.
  LoadBase("View Num=12\nHub Level Count=2\nHub Number In Group=7\n");
  CConfigDlg dlg;
  ASSERT_TRUE(dlg.OnInitDialog());
  const QComboBox* hubs = Ctl<QComboBox>(&dlg, "ctl1014");
  QStringList items;
  for (int i = 0; i < hubs->count(); ++i) items << hubs->itemText(i);
  EXPECT_EQ(items, (QStringList{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(hubs->currentText(), "1");
  EXPECT_EQ(Ctl<QComboBox>(&dlg, "ctl1010")->currentText(), "8");
  EXPECT_EQ(Text(&dlg, "ctl1016"), "Any USB Device(other than corvane hub)");
  dlg.show();
  Click(&dlg, "ctl1");
  // Save writes the clamped values, so opening and saving is enough to replace the out-of-range
  // ones in the settings.
  EXPECT_EQ(Saved("View Num"), "8");
  EXPECT_EQ(Saved("Hub Number In Group"), "1");
}

TEST_F(ConfigDlgTest, TestItemsExcludeEachOther) {
  struct Case {
    std::vector<const char*> checked;  // before the click
    const char* click;
    std::vector<const char*> after;  // every check of the group that is set afterwards
  };
  // The first four cases show that an update and a check-only item never stay set together, even
  // across flash and efuse: clicking ctl1065 clears both ctl1038 and ctl1025. The fifth shows that
  // the two updates, ctl1065 and ctl1020, may be combined. In the last three, only one of the port
  // tests ctl1018, ctl1023 and ctl1039 survives a click.
  const Case cases[] = {
      {{"ctl1038", "ctl1025"}, "ctl1065", {"ctl1065"}},
      {{"ctl1065", "ctl1020"}, "ctl1038", {"ctl1038"}},
      {{"ctl1038", "ctl1025"}, "ctl1020", {"ctl1020"}},
      {{"ctl1065", "ctl1020"}, "ctl1025", {"ctl1025"}},
      {{"ctl1065"}, "ctl1020", {"ctl1065", "ctl1020"}},
      {{"ctl1023", "ctl1039"}, "ctl1018", {"ctl1018"}},
      {{"ctl1018"}, "ctl1023", {"ctl1023"}},
      {{"ctl1018", "ctl1023"}, "ctl1039", {"ctl1039"}},
  };
  const char* const group[] = {"ctl1065", "ctl1038", "ctl1020", "ctl1025", "ctl1018", "ctl1023", "ctl1039"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.click);
    Load("[KIV Config]\nHub Level Count=4\n");
    CConfigDlg dlg;
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.show();
    // setChecked emits no clicked signal, and it can build starting states that clicks would not
    // leave behind, such as ctl1018 and ctl1023 both set. The single real click below is then the
    // action under test.
    for (const char* name : c.checked) Ctl<QCheckBox>(&dlg, name)->setChecked(true);
    Click(&dlg, c.click);
    for (const char* name : group) {
      // The names are compared by their text, since two equal string literals need not share an
      // address. Walking the whole group also catches a check that stayed set although the case
      // does not list it.
      const bool want = std::find_if(c.after.begin(), c.after.end(),
                                     [name](const char* n) { return std::strcmp(n, name) == 0; }) != c.after.end();
      EXPECT_EQ(IsChecked(&dlg, name), want) << name;
    }
    dlg.reject();
  }
}

TEST_F(ConfigDlgTest, PortTestChoiceDrivesThePortFieldsAndTheDiskCount) {
  Load("[KIV Config]\nCheck USB DISK=1\n");
  CConfigDlg dlg;
  ASSERT_TRUE(dlg.OnInitDialog());
  dlg.show();
  const QWidget* diskCount = Ctl<QWidget>(&dlg, "ctl1040");
  EXPECT_TRUE(diskCount->isVisible());
  EXPECT_FALSE(IsEnabled(&dlg, "ctl1024"));
  // The port number fields and the disk count are alternatives: choosing ctl1023 enables the three
  // fields and hides the count, and choosing ctl1039 reverses both.
  Click(&dlg, "ctl1023");
  EXPECT_TRUE(IsEnabled(&dlg, "ctl1024") && IsEnabled(&dlg, "ctl1026") && IsEnabled(&dlg, "ctl1028"));
  EXPECT_FALSE(diskCount->isVisible());
  Click(&dlg, "ctl1039");
  EXPECT_FALSE(IsEnabled(&dlg, "ctl1024"));
  EXPECT_TRUE(diskCount->isVisible() && Ctl<QWidget>(&dlg, "ctl1041")->isVisible());
  Click(&dlg, "ctl1018");
  EXPECT_FALSE(diskCount->isVisible());
  // "Enable New Len" follows "Update Efuse"; the address field its check.
  EXPECT_FALSE(IsEnabled(&dlg, "ctl1083"));
  Click(&dlg, "ctl1020");
  EXPECT_TRUE(IsEnabled(&dlg, "ctl1083"));
  // Clicking ctl1025 unchecks "Update Efuse" by the exclusion rule, so "Enable New Len" has to go
  // disabled without being touched itself.
  Click(&dlg, "ctl1025");
  EXPECT_FALSE(IsEnabled(&dlg, "ctl1083"));
  EXPECT_FALSE(IsEnabled(&dlg, "ctl1061"));
  Click(&dlg, "ctl1059");
  EXPECT_TRUE(IsEnabled(&dlg, "ctl1061"));
  dlg.reject();
}

TEST_F(ConfigDlgTest, AnEfuseLevelTakesItsLevelFromFlash) {
  // Both updates are on and all four levels exist, so flash and efuse compete for the same level
  // and neither side is disabled for another reason.
  Load("[KIV Config]\nHub Level Count=4\nUpdate FW=1\nUpdate EFUSE=1\n");
  CConfigDlg dlg;
  ASSERT_TRUE(dlg.OnInitDialog());
  dlg.show();
  Click(&dlg, "ctl1042");  // flash level 2
  EXPECT_TRUE(IsEnabled(&dlg, "ctl1043") && IsEnabled(&dlg, "ctl1044") && IsEnabled(&dlg, "ctl1068"));
  EXPECT_FALSE(IsEnabled(&dlg, "ctl1046"));  // its efuse check
  // The flash check has to be cleared first, because while it is set the efuse check of the same
  // level is disabled and Click would fail on it.
  Click(&dlg, "ctl1042");
  Click(&dlg, "ctl1046");  // efuse level 2
  EXPECT_FALSE(IsChecked(&dlg, "ctl1042"));
  EXPECT_FALSE(IsEnabled(&dlg, "ctl1042"));
  EXPECT_FALSE(IsEnabled(&dlg, "ctl1043") || IsEnabled(&dlg, "ctl1044"));
  EXPECT_TRUE(IsEnabled(&dlg, "ctl1047") && IsEnabled(&dlg, "ctl1048"));
  // Choosing efuse on level 2 must not enable any of these other controls along with its own
  // ctl1047 and ctl1048.
  for (const char* other : {"ctl1013", "ctl1036", "ctl1011", "ctl1037", "ctl1055", "ctl1056"}) {
    EXPECT_FALSE(IsEnabled(&dlg, other)) << other;
  }
  Click(&dlg, "ctl1");
  // The level's kind is stored as 2 for efuse, where a flash level stores 1.
  EXPECT_EQ(Saved("Flash Or Efuse Level2"), "2");
  EXPECT_EQ(Saved("Select Efuse Level2"), "1");

  // The same dialog object is opened a second time, so this OnInitDialog has to rebuild the checks
  // from what was just saved. Efuse level 2 comes back set, and the click clears it and gives the
  // flash check back.
  ASSERT_TRUE(dlg.OnInitDialog());
  dlg.show();
  Click(&dlg, "ctl1046");
  EXPECT_TRUE(IsEnabled(&dlg, "ctl1042"));
  EXPECT_FALSE(IsEnabled(&dlg, "ctl1047"));
  dlg.reject();
}

TEST_F(ConfigDlgTest, TheLevelCountLimitsTheLevelChecks) {
  Load("[KIV Config]\nHub Level Count=3\nUpdate FW=1\nUpdate EFUSE=1\n");
  CConfigDlg dlg;
  ASSERT_TRUE(dlg.OnInitDialog());
  dlg.show();
  // Levels count from 0, so three levels leave the checks of levels 0 to 2 enabled on both the
  // flash and the efuse side.
  for (const char* on : {"ctl1030", "ctl1031", "ctl1042", "ctl1032", "ctl1035", "ctl1046"}) {
    EXPECT_TRUE(IsEnabled(&dlg, on)) << on;
  }
  EXPECT_FALSE(IsEnabled(&dlg, "ctl1049"));
  EXPECT_FALSE(IsEnabled(&dlg, "ctl1054"));
  // Clearing both flash items takes the flash side away.
  Click(&dlg, "ctl1065");
  EXPECT_FALSE(IsEnabled(&dlg, "ctl1030"));
  EXPECT_TRUE(IsEnabled(&dlg, "ctl1032"));
  // Going from three levels to two takes level 2 away, so ctl1046 is disabled while ctl1035, one
  // level below, stays usable.
  QTest::keyClick(Ctl<QComboBox>(&dlg, "ctl1027"), Qt::Key_Up);  // two levels
  EXPECT_FALSE(IsEnabled(&dlg, "ctl1046"));
  EXPECT_TRUE(IsEnabled(&dlg, "ctl1035"));
  dlg.reject();
}

TEST_F(ConfigDlgTest, SmbusAddressTexts) {
  struct Case {
    const char* text;
    const char* saved;
    // Set when the text is refused: one "ADDR ERROR" box appears and the stored address stays 68.
    bool addrError;
  };
  // A hexadecimal text keeps its low byte: 0x1D4 is 468, and 468 - 256 = 212, the same as 0xd4.
  // Decimal gets no such cut, so 256 is refused. Spaces around the text and a capital X are
  // accepted, but hex digits without the prefix, as in "ab", are not.
  const Case cases[] = {
      {"0xd4", "212", false},     {"0x1D4", "212", false},     {"0X0B", "11", false},     {"200", "200", false},
      {" 0x20 ", "32", false},    {"0x123456F", "68", true},    {"0x", "68", true},        {"0xg1", "68", true},
      {"256", "68", true},        {"ab", "68", true},           {"", "68", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LoadBase();
    m_prompt = std::make_shared<RecordingOperatorPrompt>();
    SetOperatorPrompt(m_prompt);
    CConfigDlg dlg;
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.show();
    Ctl<QLineEdit>(&dlg, "ctl1061")->setText(QString::fromLatin1(c.text));
    Type(&dlg, "ctl1146", "NEW1");
    Click(&dlg, "ctl1");
    EXPECT_EQ(Saved("SMBus Slave Addr"), c.saved);
    EXPECT_EQ(m_prompt->MessageTexts(), c.addrError ? std::vector<std::string>{"ADDR ERROR"}
                                                    : std::vector<std::string>{});
    // The address alone keeps its value; the rest is saved and the dialog closes.
    EXPECT_EQ(Saved("FLASH Serial Number1"), "NEW1");
    EXPECT_EQ(Saved("Container ID"), "");
    EXPECT_FALSE(dlg.isVisible());
  }
}

TEST_F(ConfigDlgTest, NextSerialNumberByFormat) {
  struct Case {
    int format;
    const char* before;
    const char* after;
  };
  // Format 1 counts in decimal, 0099 to 0100, and format 2 in hexadecimal, 00FF to 0100. Both
  // carry into the next digit and keep the width and the "SN" prefix. Formats 0 and 4 leave the
  // number as it is.
  const Case cases[] = {
      {1, "SN0099", "SN0100"}, {2, "SN00FF", "SN0100"}, {0, "SN0099", "SN0099"}, {4, "SN0099", "SN0099"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Load(std::string("[KIV Config]\nFF SNMode1=") + std::to_string(c.format) + "\nFLASH Serial Number1=" +
         c.before + "\n");
    CConfigDlg dlg;
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.show();
    Click(&dlg, "ctl1151");
    EXPECT_EQ(Text(&dlg, "ctl1146"), c.after);
    dlg.reject();
  }
  // The time stamp: the last 14 characters become digits.
  Load("[KIV Config]\nFF SNMode1=3\nFLASH Serial Number1=KIV-00000000000000\n");
  CConfigDlg dlg;
  ASSERT_TRUE(dlg.OnInitDialog());
  dlg.show();
  Click(&dlg, "ctl1151");
  const QString stamped = Text(&dlg, "ctl1146");
  // The 4 characters of "KIV-" stay in front of the 14 of the stamp, which makes 18. The stamp
  // depends on the clock, so the test only asks that it has changed.
  EXPECT_TRUE(stamped.startsWith("KIV-") && stamped.size() == 18);
  EXPECT_NE(stamped, "KIV-00000000000000");
  dlg.reject();
}

TEST_F(ConfigDlgTest, ChecksumAndPictureComeFromTheProgramsDirectory) {
  const std::string bytes = std::string("\xFF\x10\x20\x30\x01", 5);
  // The file is written under the name that the base settings give for level 1, while level 0's
  // fw0.bin is left out to show the sum of a missing file.
  m_dir.Write("fw1.bin", bytes);
  QImage picture(24, 16, QImage::Format_RGB32);
  picture.fill(Qt::red);
  std::filesystem::create_directories(m_dir.path() + "BMP");
  // The picture is chosen by the level count, so the 3 in the name has to match "Hub Level
  // Count=3" in the base settings. Its odd size of 24x16 is what identifies it in the label later.
  ASSERT_TRUE(picture.save(QString::fromStdString(m_dir.File("BMP/LEVEL_COUNT_3.BMP")), "BMP"));
  LoadBase();
  TempDir elsewhere;
  // The current directory is moved away from the program's directory, so a relative path resolved
  // against the wrong one would find neither the firmware nor the picture.
  ScopedCwd cwd(elsewhere.path());
  CConfigDlg dlg;
  ASSERT_TRUE(dlg.OnInitDialog());
  EXPECT_EQ(Text(&dlg, "ctl1034").toStdString(), SumText(bytes));
  EXPECT_EQ(Text(&dlg, "ctl1033"), "0x00000000");  // fw0.bin does not exist
  const QPixmap shown = Ctl<QLabel>(&dlg, "ctl1050")->pixmap();
  EXPECT_EQ(shown.size(), QSize(24, 16));
}

// A firmware image whose vendor-info header carries the serial number sn,
// found as the family code at 0x7EFB says.
std::string ImageWithSerial(BYTE code0, BYTE code1, DWORD length, DWORD headerAt, const std::string& sn) {
  // The writes below use at(), which throws when the length is too small for an offset, so a badly
  // built case stops the test instead of writing past the buffer.
  std::vector<BYTE> image(length, 0);
  image.at(0x7EFB) = code0;
  image.at(0x7EFC) = code1;
  image.at(headerAt) = 0x55;
  image.at(headerAt + 1) = 0xAA;
  // With code 0xFF the header has no fixed place and is searched for, and the search needs a
  // second 55 AA mark 16 bytes on. For a header at 0xFEF0 that is 0xFF00.
  if (code0 == 0xFF) {
    image.at(headerAt + 16) = 0x55;  // the block after the header, for the search
    image.at(headerAt + 17) = 0xAA;
  }
  CStringInfo strings;
  strings.SetFixedString0("M");
  strings.SetFixedString1("P");
  strings.SetSerialNumber(sn);
  // Pack gets the address of the header within the image, not of the image itself. The check is an
  // EXPECT because an ASSERT can only be used in a function that returns void.
  EXPECT_TRUE(strings.Pack(image.data() + headerAt));
  return std::string(image.begin(), image.end());
}

TEST_F(ConfigDlgTest, SerialNumberOfAFirmwareFile) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* serial;
  };
  // The code B7 2C places the header at 0x7F00 and B7 4A at 0x7F1A. "other family" holds a
  // complete header at 0x7F00 but an unknown code, so nothing may be read from it. A file of
  // 0x7EFC bytes ends at offset 0x7EFB: it has the first code byte and lacks the second.
  const Case cases[] = {
      {"searched", ImageWithSerial(0xFF, 0xFF, 0x10000, 0xFEF0, "S-FF"), "S-FF"},
      {"at 0x7F00", ImageWithSerial(0xB7, 0x2C, 0x8000, 0x7F00, "S-2C"), "S-2C"},
      {"at 0x7F1A", ImageWithSerial(0xB7, 0x4A, 0x8000, 0x7F1A, "S-4A"), "S-4A"},
      {"other family", ImageWithSerial(0xB7, 0x11, 0x8000, 0x7F00, "S-11"), ""},
      {"cut before the table", ImageWithSerial(0xB7, 0x4A, 0x8000, 0x7F1A, "S-4A").substr(0, 0x7F1A + 60), ""},
      {"cut before the code", std::string(0x7EFC, '\xFF'), ""},
      {"empty", std::string(), ""},
  };
  for (const Case& c : cases) {
    m_dir.Write("sn.bin", c.bytes);
    // The bare name is looked up in the program's directory, where m_dir has just overwritten the
    // file for this case.
    EXPECT_EQ(CConfigDlg::GetSNFromBin("sn.bin"), c.serial) << c.name;
  }
  EXPECT_EQ(CConfigDlg::GetSNFromBin("missing.bin"), "") << "missing";
}

TEST_F(ConfigDlgTest, FirmwarePickerSetsPathChecksumAndSerialNumber) {
  LoadBase();
  std::string image = ImageWithSerial(0xB7, 0x2C, 0x8000, 0x7F00, "PICKED01");
  image[0x7EF0] = '\x55';  // the vendor-info header before the block: a firmware image
  image[0x7EF1] = '\xAA';
  m_dir.Write("new.bin", image);
  // The queued answers are used in order: the first picker gets the file, and the second gets
  // nullopt, which stands for a cancelled picker.
  m_prompt->QueueFile(m_dir.File("new.bin"));
  m_prompt->QueueFile(std::nullopt);
  TempDir elsewhere;
  ScopedCwd cwd(elsewhere.path());
  CConfigDlg dlg;
  ASSERT_TRUE(dlg.OnInitDialog());
  dlg.show();
  Click(&dlg, "ctl1029");
  // The picker returned a whole path, yet the field shows only the part below the program's
  // directory, and that short form is also what gets saved.
  EXPECT_EQ(Text(&dlg, "ctl1012"), "new.bin");
  EXPECT_EQ(Text(&dlg, "ctl1033").toStdString(), SumText(image));
  EXPECT_EQ(Text(&dlg, "ctl1146"), "PICKED01");
  Click(&dlg, "ctl1019");  // cancelled: level 1 keeps its path
  EXPECT_EQ(Text(&dlg, "ctl1009"), "fw1.bin");
  const std::vector<RecordingOperatorPrompt::Record> asked = m_prompt->Records();
  // Two records for two pickers also prove that no warning box came up for a file that looks like
  // firmware.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_TRUE(asked[0].isFile);
  EXPECT_EQ(asked[0].file.filter, "Binary Files (*.bin)|*.bin|All Files (*.*)|*.*||");
  EXPECT_EQ(asked[0].file.defaultExt, "bin");
  EXPECT_TRUE(asked[0].file.mustExist);
  Click(&dlg, "ctl1");
  EXPECT_EQ(Saved("FW Path Level0"), "new.bin");
}

// A file the slots would refuse is named in a warning box as the picker
// takes it; the path is still taken, as the operator chose it.
TEST_F(ConfigDlgTest, AFirmwarePickerWarnsOfAFileThatCannotBeFirmware) {
  LoadBase();
  m_dir.Write("efuse.bin", std::string(80, '\x11'));
  m_prompt->QueueFile(m_dir.File("efuse.bin"));
  CConfigDlg dlg;
  ASSERT_TRUE(dlg.OnInitDialog());
  dlg.show();
  Click(&dlg, "ctl1019");
  EXPECT_EQ(Text(&dlg, "ctl1009"), "efuse.bin");
  const std::vector<RecordingOperatorPrompt::Record> asked = m_prompt->Records();
  // The picker itself is record 0 and the warning that follows it is record 1.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_FALSE(asked[1].isFile);
  EXPECT_EQ(asked[1].message.text, m_dir.File("efuse.bin") +
                                       ": not a firmware image: 80 bytes, too short for a firmware image (its bank "
                                       "byte is at 0x7EF3)");
  EXPECT_EQ(asked[1].message.icon, PromptIcon::kWarning);
}

TEST_F(ConfigDlgTest, ThePasswordGateOpensOnlyForTheRightText) {
  LoadBase();
  GetUserIni()->SetPassword("s3cret");
  struct Case {
    const char* typed;
    bool cancel;
    bool opens;
  };
  // Only the exact text confirmed with OK opens the dialog: a different case, an empty text and
  // the right text followed by Cancel all keep it shut.
  for (const Case& c : {Case{"s3cret", false, true}, Case{"S3cret", false, false}, Case{"s3cret", true, false},
                        Case{"", false, false}}) {
    SCOPED_TRACE(std::string(c.typed) + (c.cancel ? " cancelled" : ""));
    CConfigDlg dlg;
    bool oneEdit = false;
    // The answer has to be queued before the dialog is opened, because the gate runs its own modal
    // loop inside that call and nothing after it runs until the gate closes. The captured locals
    // outlive that loop, so taking them by reference is fine.
    WhenModal([&](QWidget* gate) {
      oneEdit = gate->findChild<QLineEdit*>("ctl1011")->isVisible() &&
                !gate->findChild<QLineEdit*>("ctl1012")->isVisible();
      QTest::keyClicks(gate->findChild<QLineEdit*>("ctl1011"), QString::fromLatin1(c.typed));
      QTest::mouseClick(gate->findChild<QPushButton*>(c.cancel ? "ctl2" : "ctl1"), Qt::LeftButton);
    });
    if (c.opens) {
      ASSERT_TRUE(dlg.OnInitDialog());
      EXPECT_EQ(Ctl<QPushButton>(&dlg, "ctl1058")->text(), "Disable Password");
    } else {
      // The modal loop never starts: the dialog is closed as cancelled.
      EXPECT_EQ(dlg.exec(), QDialog::Rejected);
      EXPECT_FALSE(dlg.isVisible());
    }
    EXPECT_TRUE(oneEdit);
    EXPECT_TRUE(GetUserIni()->CheckPassword("s3cret"));
    EXPECT_EQ(Saved("Container ID"), "ABC");
  }
}

TEST_F(ConfigDlgTest, SettingAPasswordAsksTwiceAndIsStoredHashed) {
  LoadBase();
  CConfigDlg dlg;
  ASSERT_TRUE(dlg.OnInitDialog());
  dlg.show();
  EXPECT_EQ(Ctl<QPushButton>(&dlg, "ctl1058")->text(), "Enable Password ...");
  bool stayedOpen = false;
  // The first OK sends two texts that differ, which has to bring up the message and leave the box
  // open. Only the confirm field is then retyped, so the second OK also relies on the first field
  // having kept "line7".
  WhenModal([&](QWidget* ask) {
    auto* pw = ask->findChild<QLineEdit*>("ctl1011");
    auto* confirm = ask->findChild<QLineEdit*>("ctl1012");
    ASSERT_TRUE(confirm->isVisible() && confirm->isEnabled());
    QTest::keyClicks(pw, "line7");
    QTest::keyClicks(confirm, "line8");
    QTest::mouseClick(ask->findChild<QPushButton*>("ctl1"), Qt::LeftButton);
    stayedOpen = ask->isVisible();
    confirm->clear();
    QTest::keyClicks(confirm, "line7");
    QTest::mouseClick(ask->findChild<QPushButton*>("ctl1"), Qt::LeftButton);
  });
  Click(&dlg, "ctl1058");
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(m_prompt->MessageTexts(), std::vector<std::string>{"Confirm password isn't correct!"});
  EXPECT_EQ(Ctl<QPushButton>(&dlg, "ctl1058")->text(), "Disable Password");
  EXPECT_FALSE(GetUserIni()->HasPassword()) << "reaches the settings only through Save";
  Click(&dlg, "ctl1");
  EXPECT_TRUE(GetUserIni()->CheckPassword("line7"));
  EXPECT_FALSE(GetUserIni()->CheckPassword("line8"));
  const std::string stored = Saved("Password");
  EXPECT_FALSE(stored.empty());
  // The plain text must not appear anywhere in the stored value.
  EXPECT_EQ(stored.find("line7"), std::string::npos);

  // The next opening asks for it; the button then clears it without a question.
  WhenModal([](QWidget* gate) {
    QTest::keyClicks(gate->findChild<QLineEdit*>("ctl1011"), "line7");
    QTest::mouseClick(gate->findChild<QPushButton*>("ctl1"), Qt::LeftButton);
  });
  // The same dialog object is opened again with a password now in the settings, so the queued
  // answer above has to get it past the gate first.
  ASSERT_TRUE(dlg.OnInitDialog());
  dlg.show();
  Click(&dlg, "ctl1058");
  EXPECT_EQ(Ctl<QPushButton>(&dlg, "ctl1058")->text(), "Enable Password ...");
  // Clearing is pending in the same way as setting: the button already offers to enable a
  // password, but the old one stays in force until Save.
  EXPECT_TRUE(GetUserIni()->HasPassword());
  Click(&dlg, "ctl1");
  EXPECT_FALSE(GetUserIni()->HasPassword());
  EXPECT_EQ(Saved("Password"), "");
}

TEST_F(ConfigDlgTest, SaveAndLockHidesTheConfigCommand) {
  LoadBase("Lock Button=1\n");
  CConfigDlg dlg;
  ASSERT_TRUE(dlg.OnInitDialog());
  dlg.show();
  auto* lock = Ctl<QPushButton>(&dlg, "ctlLock");
  ASSERT_TRUE(lock->isVisible());
  EXPECT_EQ(lock->text(), "Save And Lock Config button ");
  // A failing field locks nothing either.
  Ctl<QLineEdit>(&dlg, "ctl1024")->setText("999");
  Click(&dlg, "ctlLock");
  EXPECT_EQ(Saved("Config Hide"), "0");
  Type(&dlg, "ctl1024", "9");
  Click(&dlg, "ctlLock");
  EXPECT_EQ(Saved("Config Hide"), "1");
  EXPECT_EQ(Saved("Check Certain Ports Number U3"), "9");
  EXPECT_FALSE(dlg.isVisible());

  // This load leaves "Lock Button" out, and the button must be gone: a missing key goes back to
  // its default and does not keep the value of the load before.
  LoadBase();
  CConfigDlg unlocked;
  ASSERT_TRUE(unlocked.OnInitDialog());
  unlocked.show();
  EXPECT_FALSE(Ctl<QPushButton>(&unlocked, "ctlLock")->isVisible());
}

// Where a control lies in the dialog's coordinates.
QRect InDialog(const QWidget* dlg, const QWidget* w) { return QRect(w->mapTo(dlg, QPoint(0, 0)), w->size()); }

TEST_F(ConfigDlgTest, TheDialogFitsA1024x768ScreenWithEveryControlReachableAndTheButtonsInView) {
  // Every optional control shown: the lock button and the disk count.
  LoadBase("Lock Button=1\nCheck USB DISK=1\n");
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  // The size of the test screen is a precondition: on a larger one the fit would prove nothing
  // about 1024x768.
  ASSERT_EQ(screen->geometry().size(), QSize(1024, 768)) << "the widget tests' screen";
  const QRect available = screen->availableGeometry();
  QWidget frame;  // the main window, which takes the whole screen
  frame.setGeometry(available);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  CConfigDlg dlg(&frame);
  ASSERT_TRUE(dlg.OnInitDialog());
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  // frameGeometry includes the title bar and borders, so the whole window has to fit the available
  // area, not just its contents.
  EXPECT_TRUE(available.contains(dlg.frameGeometry()))
      << dlg.frameGeometry().width() << "x" << dlg.frameGeometry().height() << " at " << dlg.frameGeometry().x()
      << "," << dlg.frameGeometry().y();
  auto* area = dlg.findChild<QScrollArea*>(QStringLiteral("settingsArea"));
  ASSERT_NE(area, nullptr);
  std::vector<QWidget*> controls;
  for (QWidget* w : dlg.findChildren<QWidget*>()) {
    // The hidden controls are the ones the dialog never shows.
    if (w->objectName().startsWith(QLatin1String("ctl")) && !w->isHidden()) controls.push_back(w);
  }
  // A lower bound on the number found, so that the loops below cannot pass by checking an empty or
  // nearly empty list.
  ASSERT_GE(controls.size(), 50u);

  auto buttonsInView = [&](const char* when) {
    for (const char* name : {"ctl1", "ctl2", "ctlLock"}) {
      const QWidget* b = Ctl<QWidget>(&dlg, name);
      ASSERT_NE(b, nullptr);
      EXPECT_TRUE(b->isVisible()) << name << when;
      EXPECT_FALSE(area->isAncestorOf(b)) << name << " never scrolls away" << when;
      EXPECT_TRUE(dlg.rect().contains(InDialog(&dlg, b))) << name << when;
    }
  };
  auto everyControlReachable = [&](const char* when) {
    // Taken anew on each call, because the viewport shrinks when the dialog is resized between the
    // two calls.
    const QRect viewport = InDialog(&dlg, area->viewport());
    for (QWidget* w : controls) {
      // The controls outside the scroll area never move; the buttons among them are checked by
      // buttonsInView.
      if (!area->isAncestorOf(w)) continue;
      // Scrolled as the operator would, until the whole control is in view.
      const QRect r(w->mapTo(area->widget(), QPoint(0, 0)), w->size());
      // ensureVisible takes a point and the margins to show around it, so the centre with half the
      // size covers the whole control. The extra 1 makes up for the halves being rounded down: a
      // width of 75 gives 37 + 1.
      area->ensureVisible(r.center().x(), r.center().y(), r.width() / 2 + 1, r.height() / 2 + 1);
      EXPECT_TRUE(viewport.contains(InDialog(&dlg, w))) << w->objectName().toStdString() << when;
    }
  };

  buttonsInView("");
  EXPECT_FALSE(area->verticalScrollBar()->isVisible()) << "everything fits without scrolling";
  EXPECT_FALSE(area->horizontalScrollBar()->isVisible()) << "everything fits without scrolling";
  everyControlReachable("");

  // Shown on less room than that, the groups scroll under the buttons.
  dlg.resize(640, 420);
  // The resize takes full effect only when its events are handled, and the scroll bars and
  // positions checked next depend on the new layout.
  QApplication::processEvents();
  EXPECT_TRUE(area->verticalScrollBar()->isVisible());
  buttonsInView(" on 640x420");
  everyControlReachable(" on 640x420");
  dlg.reject();
}

TEST_F(ConfigDlgTest, EscapeCancelsWithoutChange) {
  LoadBase();
  CConfigDlg dlg;
  ASSERT_TRUE(dlg.OnInitDialog());
  dlg.show();
  Click(&dlg, "ctl1082");
  Type(&dlg, "ctl1146", "X");
  // The key goes to the dialog itself, where QDialog turns Escape into reject().
  QTest::keyClick(&dlg, Qt::Key_Escape);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(dlg.result(), QDialog::Rejected);
  EXPECT_EQ(Saved("Enable Random ContainerID"), "0");
  EXPECT_EQ(Saved("FLASH Serial Number1"), "SN0099");
  // Save would have emptied this value, so "ABC" shows that no part of it ran.
  EXPECT_EQ(Saved("Container ID"), "ABC");
}

}  // namespace
}  // namespace kiv::test
