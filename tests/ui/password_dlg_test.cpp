// The password dialog's one or two edits, and the per-port path dialog: its
// paths reach the settings at its own Save, its Save or Cancel decide what
// the next configuration Save writes as "KIV Port Detail Enable".
#include "app/ui/password_dlg.h"

#include <string>
#include <vector>

#include "app/ui/update_fw_detail_dlg.h"
#include "ui/config_dlg_fixture.h"

namespace kiv::test {
namespace {

using PasswordDlgTest = ConfigDialogTest;
using DetailDlgTest = ConfigDialogTest;

TEST_F(PasswordDlgTest, ConfirmationMustMatch) {
  // With confirm 0 the second edit is hidden and its text is ignored. With confirm 1 the two must
  // be equal, letter case included, and two empty passwords count as equal.
  struct Case {
    int confirm;
    const char* password;
    const char* again;
    bool accepted;
  };
  const Case cases[] = {
      {0, "abc", "", true},  {1, "abc", "abc", true}, {1, "", "", true},
      {1, "abc", "abC", false}, {1, "abc", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.password) + "/" + c.again + " confirm " + std::to_string(c.confirm));
    // A new prompt for each case, so that the message checks do not see the box of an earlier one.
    m_prompt = std::make_shared<RecordingOperatorPrompt>();
    SetOperatorPrompt(m_prompt);
    CPasswordDlg dlg;
    // Set before show, because it decides whether the second edit and ctl1351 are visible.
    dlg.m_bConfirm = c.confirm;
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Config Password");
    EXPECT_TRUE(Ctl<QLineEdit>(&dlg, "ctl1011")->isVisible());
    EXPECT_EQ(Ctl<QLineEdit>(&dlg, "ctl1011")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Ctl<QLineEdit>(&dlg, "ctl1012")->isVisible(), c.confirm != 0);
    EXPECT_EQ(Ctl<QWidget>(&dlg, "ctl1351")->isVisible(), c.confirm != 0);
    QTest::keyClicks(Ctl<QLineEdit>(&dlg, "ctl1011"), QString::fromLatin1(c.password));
    if (c.confirm != 0) QTest::keyClicks(Ctl<QLineEdit>(&dlg, "ctl1012"), QString::fromLatin1(c.again));
    Click(&dlg, "ctl1");
    // A mismatch leaves the dialog open for another try instead of closing it with a failure.
    EXPECT_EQ(dlg.isVisible(), !c.accepted);
    if (c.accepted) {
      EXPECT_EQ(dlg.result(), QDialog::Accepted);
      EXPECT_EQ(dlg.m_strPassword, c.password);
      EXPECT_TRUE(m_prompt->MessageTexts().empty());
    } else {
      EXPECT_EQ(m_prompt->MessageTexts(), std::vector<std::string>{"Confirm password isn't correct!"});
      EXPECT_EQ(m_prompt->Records()[0].message.caption, "");  // the application's name
      dlg.reject();
    }
  }
}

// A configuration with flash level 2 on, so its "Detail" button is live.
const char kDetailIni[] =
    "[KIV Config]\n"
    "Hub Level Count=3\n"
    "Update FW=1\n"
    "Select Flash Level2=1\n"
    "FW Path Deatil Levle2 Port1=p1.bin\n"
    "FW Path Deatil Levle2 Port3=old3.bin\n"
    "FW Path Deatil Levle1 Port1=level1.bin\n";

// Opens the per-port dialog twice, with Save and then with Cancel, and finally saves the
// configuration: the paths of the first visit stay, while the flag follows the last one.
TEST_F(DetailDlgTest, SaveWritesThePathsAtOnceAndCancelTurnsTheFlagOff) {
  Load(kDetailIni);
  CConfigDlg dlg;
  ASSERT_TRUE(dlg.OnInitDialog());
  dlg.show();
  QString shownPort1;
  // Armed before the click, which does not return until the per-port dialog has closed; so the
  // locals captured by reference are still alive when the body runs.
  WhenModal([&](QWidget* detail) {
    shownPort1 = detail->findChild<QLineEdit*>("ctl1074")->text();
    detail->findChild<QLineEdit*>("ctl1075")->setText("sub/p2.bin");
    detail->findChild<QLineEdit*>("ctl1076")->clear();
    QTest::keyClicks(detail->findChild<QLineEdit*>("ctl1077"), "/abs/p4.bin");
    QTest::mouseClick(detail->findChild<QPushButton*>("ctl1"), Qt::LeftButton);
  });
  Click(&dlg, "ctl1068");
  EXPECT_EQ(shownPort1, "p1.bin");
  EXPECT_EQ(g_nDetailLevel, 2);
  // Written at the per-port Save, before and whatever the configuration's Save.
  CUserIni* ini = GetUserIni();
  // Relative paths are stored with the program's directory in front, and a cleared edit becomes
  // that directory alone. The absolute path of port 4 stays as typed, and the level 1 path is not
  // touched.
  EXPECT_EQ(ini->m_strFWPathDeatilLevle2Port1, m_dir.path() + "p1.bin");
  EXPECT_EQ(ini->m_strFWPathDeatilLevle2Port2, m_dir.path() + "sub/p2.bin");
  EXPECT_EQ(ini->m_strFWPathDeatilLevle2Port3, m_dir.path());
  EXPECT_EQ(ini->m_strFWPathDeatilLevle2Port4, "/abs/p4.bin");
  EXPECT_EQ(ini->m_strFWPathDeatilLevle1Port1, m_dir.path() + "level1.bin");

  // The "?" cannot come from the edit, so the empty text expected later proves that the body ran.
  QString shownPort3 = "?";
  WhenModal([&](QWidget* detail) {
    shownPort3 = detail->findChild<QLineEdit*>("ctl1076")->text();
    detail->findChild<QLineEdit*>("ctl1074")->setText("discarded.bin");
    QTest::mouseClick(detail->findChild<QPushButton*>("ctl2"), Qt::LeftButton);
  });
  Click(&dlg, "ctl1068");
  // A stored path that is just the directory is shown as empty, the reverse of what Save did with
  // the cleared edit.
  EXPECT_EQ(shownPort3, "");
  EXPECT_EQ(ini->m_strFWPathDeatilLevle2Port1, m_dir.path() + "p1.bin");
  Click(&dlg, "ctl1");
  // The file gets the paths without the directory again, so port 3, cleared earlier, is written as
  // empty.
  EXPECT_EQ(Saved("KIV Port Detail Enable"), "0");
  EXPECT_EQ(Saved("FW Path Deatil Levle2 Port2"), "sub/p2.bin");
  EXPECT_EQ(Saved("FW Path Deatil Levle2 Port3"), "");
}

TEST_F(DetailDlgTest, TheStoredFlagSurvivesASaveWithoutDetail) {
  // Both values are tried, because a Save that wrote a fixed flag would pass with one of them.
  for (const char* stored : {"1", "0"}) {
    // The line is appended to the text's single section, so it is read as part of "KIV Config".
    Load(std::string(kDetailIni) + "KIV Port Detail Enable=" + stored + "\n");
    CConfigDlg dlg;
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.show();
    Click(&dlg, "ctl1");
    EXPECT_EQ(Saved("KIV Port Detail Enable"), stored);
  }
}

TEST_F(DetailDlgTest, SaveInDetailTurnsTheFlagOnAndThePickerGivesARelativePath) {
  Load(std::string(kDetailIni) + "KIV Port Detail Enable=0\n");
  m_dir.Write("port2.bin", "x");
  // The answer is queued before the picker opens, as the recording prompt shows no real file
  // dialog.
  m_prompt->QueueFile(m_dir.File("port2.bin"));
  CConfigDlg dlg;
  ASSERT_TRUE(dlg.OnInitDialog());
  dlg.show();
  WhenModal([](QWidget* detail) {
    EXPECT_EQ(detail->windowTitle(), "");
    QTest::mouseClick(detail->findChild<QPushButton*>("ctl1080"), Qt::LeftButton);
    // The picker returned a full path inside the program's directory; the edit shows it relative
    // to that directory.
    EXPECT_EQ(detail->findChild<QLineEdit*>("ctl1075")->text(), "port2.bin");
    QTest::mouseClick(detail->findChild<QPushButton*>("ctl1"), Qt::LeftButton);
  });
  Click(&dlg, "ctl1068");
  // One byte is no firmware: the picker takes it and says so.
  ASSERT_EQ(m_prompt->Records().size(), 2u);
  EXPECT_EQ(m_prompt->Records()[0].file.filter, "Binary Files (*.bin)|*.bin|All Files (*.*)|*.*||");
  EXPECT_EQ(m_prompt->MessageTexts(),
            std::vector<std::string>{m_dir.File("port2.bin") +
                                     ": not a firmware image: 1 byte, too short for a firmware image (its bank byte "
                                     "is at 0x7EF3)"});
  Click(&dlg, "ctl1");
  // The stored flag was 0, so the 1 comes from the Save in the per-port dialog.
  EXPECT_EQ(Saved("KIV Port Detail Enable"), "1");
  EXPECT_EQ(Saved("FW Path Deatil Levle2 Port2"), "port2.bin");
}

}  // namespace
}  // namespace kiv::test
