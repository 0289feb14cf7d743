#pragma once
// The configuration dialogs over a config.ini loaded into the settings
// object, with the program's directory in a temporary directory and the
// operator's boxes and pickers recorded.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "app/ui/config_dlg.h"
#include "config/ini_file.h"
#include "config/user_ini.h"
#include "support/recording_operator_prompt.h"
#include "support/temp_dir.h"
#include "views/operator_prompt.h"

namespace kiv::test {

class ConfigDialogTest : public ::testing::Test {
 protected:
  ConfigDialogTest() : m_exe(m_dir.path()) {}

  void SetUp() override {
    m_prompt = std::make_shared<RecordingOperatorPrompt>();
    m_oldPrompt = SetOperatorPrompt(m_prompt);
  }
  void TearDown() override {
    SetOperatorPrompt(m_oldPrompt);
    // Leave the process's settings as a fresh start for the next test.
    CIniFile empty;
    GetUserIni()->ReadAll(&empty);
  }

  // Reads config.ini text into the settings object.
  void Load(const std::string& configIni) {
    CIniFile doc;
    doc.Parse(configIni);
    GetUserIni()->ReadAll(&doc);
  }
  // The settings as the shutdown would write them.
  std::string Saved(const std::string& key, const std::string& section = "KIV Config") {
    CIniFile doc;
    GetUserIni()->WriteAll(&doc);
    return doc.GetString(section, key, "<missing>");
  }

  template <class W>
  static W* Ctl(const QWidget* dlg, const char* name) {
    W* w = dlg->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  static void Click(const QWidget* dlg, const char* name) {
    QAbstractButton* b = Ctl<QAbstractButton>(dlg, name);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->isEnabled()) << name;
    // Near the left edge: a check box takes clicks on its box and text only.
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
  }
  static void Type(const QWidget* dlg, const char* name, const QString& text) {
    QLineEdit* e = Ctl<QLineEdit>(dlg, name);
    ASSERT_NE(e, nullptr);
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, text);
  }
  static bool IsChecked(const QWidget* dlg, const char* name) { return Ctl<QCheckBox>(dlg, name)->isChecked(); }
  static bool IsEnabled(const QWidget* dlg, const char* name) { return Ctl<QWidget>(dlg, name)->isEnabled(); }
  static QString Text(const QWidget* dlg, const char* name) { return Ctl<QLineEdit>(dlg, name)->text(); }

  // Answers the next modal dialog (a password or per-port dialog opened
  // inside a handler) once its loop runs.
  static void WhenModal(std::function<void(QWidget*)> answer) {
    QTimer::singleShot(0, [answer] {
      QWidget* modal = QApplication::activeModalWidget();
      ASSERT_NE(modal, nullptr) << "no modal dialog open";
      answer(modal);
    });
  }

  TempDir m_dir;
  ScopedExeDir m_exe;
  std::shared_ptr<RecordingOperatorPrompt> m_prompt;
  std::shared_ptr<OperatorPrompt> m_oldPrompt;
};

}  // namespace kiv::test
