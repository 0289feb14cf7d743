// The LED dialog: each button sets the LED of the first of the maker's hubs
// and of no other, "No Device" without a hub; the LED mode's body runs the
// dialog when the hub library loads, and otherwise says so on every channel
// it has and fails, leaving config.ini as it was.
#include "app/ui/hub_control_led.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/hublibexternaluse.h"
#include "app/app_context.h"
#include "app/ui/led_mode.h"
#include "config/logger.h"
#include "config/user_ini.h"
#include "model/bench.h"
#include "support/build_paths.h"
#include "support/memory_bench.h"
#include "support/preset_path.h"
#include "support/recording_operator_prompt.h"
#include "support/temp_dir.h"
#include "views/operator_prompt.h"

namespace {

using kiv::test::TempDir;

// The value differs from all four modes in the button table (0 to 3), so an LED that still reads 7
// proves that nothing wrote to it.
constexpr std::uint8_t kUntouched = 7;  // no mode the dialog can set
// Tests compare the file with this text byte for byte, so a run that rewrote it with equal values
// in another layout would fail too.
const std::string kSettings = "[KIV Log]\nWrite2Log=1\n";

// Reads the mode straight from the bench model instead of through the hub library, so the check
// does not rest on the code path the dialog uses. The session lasts for this one call.
std::uint8_t LedOf(const std::string& element) {
  kivbench::Session s(kivbench::Bench::Get());
  return s.E(s.FindElement(element)).chip.ledMode;
}

void SetLed(const std::string& element, std::uint8_t mode) {
  kivbench::Session s(kivbench::Bench::Get());
  s.E(s.FindElement(element)).chip.ledMode = mode;
}

// The lookup goes by Qt object name. A missing button is recorded as a failure but null still
// comes back, because a fatal assertion cannot be used in a function that returns a value; a
// caller that goes on in a loop asserts on the pointer again.
QPushButton* Button(QWidget* dialog, const char* name) {
  auto* button = dialog->findChild<QPushButton*>(QString::fromLatin1(name));
  EXPECT_NE(button, nullptr) << name;
  return button;
}

class HubControlLedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(kiv::test::UseBench(kiv::test::PresetPath("demo")));
    m_previous = kiv::SetOperatorPrompt(m_prompt);
    m_write2Log = GetUserIni()->m_iWrite2Log;
    m_dir.Write("config.ini", kSettings);
  }
  // The prompt and the Write2Log value are global to the process, so both go back to what SetUp
  // found; otherwise the settings of one test would reach the next.
  void TearDown() override {
    kiv::SetOperatorPrompt(m_previous);
    GetUserIni()->m_iWrite2Log = m_write2Log;
  }
  // The copies land in m_dir, which m_exe makes the program's directory. A library left out of the
  // list is therefore missing for the program, which is how the failing load is staged.
  void CopyLibraries(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      std::filesystem::copy_file(std::string(KIV_BIN_DIR) + "/" + name, m_dir.File(name));
    }
  }
  // The dialog's body once it shows; a dialog that never shows fails the
  // test instead of blocking it.
  static void WhenDialogShows(std::function<void(CHubControlLed*)> body) {
    // The zero timer fires when an event loop next runs, which is the dialog's own modal loop, so
    // this must be armed before the blocking call. The body is captured by value because it runs
    // after this function has returned.
    QTimer::singleShot(0, [body] {
      auto* dialog = qobject_cast<CHubControlLed*>(QApplication::activeModalWidget());
      if (dialog == nullptr) {
        ADD_FAILURE() << "no LED dialog shows";
        return;
      }
      body(dialog);
      // Ends the modal loop; without it the call that opened the dialog would not return.
      dialog->reject();
    });
  }

  // m_dir and m_work stand before the two guards that take their paths, since members are built in
  // this order and destroyed in reverse. Keeping them apart separates config.ini, in the program's
  // directory, from KIV.log, in the working directory.
  TempDir m_dir;
  TempDir m_work;
  kiv::test::ScopedExeDir m_exe{m_dir.path()};
  kiv::test::ScopedCwd m_cwd{m_work.path()};
  std::shared_ptr<kiv::RecordingOperatorPrompt> m_prompt = std::make_shared<kiv::RecordingOperatorPrompt>();
  std::shared_ptr<kiv::OperatorPrompt> m_previous;
  int m_write2Log = 0;
};

TEST_F(HubControlLedTest, EachButtonSetsTheFirstHubsLedAndNoOther) {
  CopyLibraries({"QkHubLib.dll", "QvDummy.dll"});
  CAppContext context;
  ASSERT_TRUE(context.CreateHubLib());
  CHubControlLed dialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Hub Control Led"));

  struct Case {
    const char* control;
    const char* text;
    std::uint8_t mode;
  };
  // The control numbers do not follow the modes: ctl1045 is mode 0, while ctl1042 to ctl1044 are
  // modes 1 to 3.
  const Case cases[] = {
      {"ctl1045", "0 -- OFF", 0},
      {"ctl1042", "1 -- ON", 1},
      {"ctl1043", "2 -- Blink", 2},
      {"ctl1044", "3 -- Breath", 3},
  };
  kiv::test::ScopedCallLog log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // All three hubs are reset for each case; otherwise hub1 would carry the mode of the previous
    // button and a wrong write to another hub could go unnoticed.
    for (const char* hub : {"hub1", "hub1a", "hub2"}) SetLed(hub, kUntouched);
    QPushButton* button = Button(&dialog, c.control);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QString::fromLatin1(c.text));
    // Drops the calls logged so far, so that the counts below belong to this click alone.
    kivbench::CallLog::Take();
    button->click();
    EXPECT_EQ(LedOf("hub1"), c.mode);
    EXPECT_EQ(LedOf("hub1a"), kUntouched);
    EXPECT_EQ(LedOf("hub2"), kUntouched);
    // The hub is opened and closed again by each click.
    const std::vector<kivbench::CallRecord> calls = kivbench::CallLog::Take();
    EXPECT_EQ(kiv::test::CountOf(calls, "QvHub_Open"), 1u);
    EXPECT_EQ(kiv::test::CountOf(calls, "QvHub_VdCmdEnable"), 1u);
    EXPECT_EQ(kiv::test::CountOf(calls, "QvHub_Close"), 1u);
  }
  EXPECT_TRUE(m_prompt->Records().empty());
}

TEST_F(HubControlLedTest, WithoutAHubTheOperatorIsToldNoDevice) {
  // Replaces the demo bench that SetUp loaded.
  ASSERT_NO_FATAL_FAILURE(kiv::test::UseBench(kiv::test::PresetPath("empty")));
  CopyLibraries({"QkHubLib.dll", "QvDummy.dll"});
  CAppContext context;
  ASSERT_TRUE(context.CreateHubLib());
  CHubControlLed dialog;
  kiv::test::ScopedCallLog log;
  Button(&dialog, "ctl1044")->click();
  // The whole prompt is compared, so fields not set here must have their defaults. Text and
  // caption differ in the case of one letter.
  kiv::MessagePrompt box;
  box.text = "No Device";
  box.caption = "No device";
  const std::vector<kiv::RecordingOperatorPrompt::Record> records = m_prompt->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, box);
  const std::vector<kivbench::CallRecord> calls = kivbench::CallLog::Take();
  EXPECT_EQ(kiv::test::CountOf(calls, "QvHub_SetLed2"), 0u);
}

TEST_F(HubControlLedTest, TheLedModeRunsTheDialogAndLeavesConfigIniAsItWas) {
  CopyLibraries({"QkHubLib.dll", "QvDummy.dll"});
  SetLed("hub1", kUntouched);
  CAppContext context;
  context.OpenSettings();
  bool shown = false;
  // Armed first, because RunLedDialog does not return until the dialog closes.
  WhenDialogShows([&shown](CHubControlLed* dialog) {
    shown = true;
    Button(dialog, "ctl1043")->click();
  });
  EXPECT_EQ(kiv::ui::RunLedDialog(context), TRUE);
  EXPECT_TRUE(shown);
  EXPECT_EQ(LedOf("hub1"), 2);
  // The context is still alive here, so the library was released by RunLedDialog itself and not by
  // the context's destructor.
  EXPECT_EQ(g_pHubLib, nullptr);
  EXPECT_EQ(m_dir.Read("config.ini"), kSettings);
  EXPECT_TRUE(m_prompt->Records().empty());
}

TEST_F(HubControlLedTest, AMissingHubLibraryIsReportedOnEveryChannelAndFails) {
  CopyLibraries({"QvDummy.dll"});
  const std::string line = "Load QkHubLib.dll Fail!\r\n";
  struct Case {
    const char* what;
    bool console;
    std::string log;  // how KIV.log ends
  };
  // The mode has no console: there the box and the log carry the text, after
  // what reading the settings logged. A red console line replaces the log
  // with itself, before the log line.
  const Case cases[] = {
      {"no console", false, line},
      {"a console", true, line + line},
  };
  // The exit code is a global of the test program too; it is put back after each case, before the
  // checks.
  const int exitCode = g_nExitCode;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh working directory gives each case its own KIV.log, so the endings compared below
    // cannot come from the case before.
    kiv::test::TempDir work;
    kiv::test::ScopedCwd cwd(work.path());
    auto prompt = std::make_shared<kiv::RecordingOperatorPrompt>();
    kiv::SetOperatorPrompt(prompt);
    int console = -1;
    if (c.console) {
      console = ::open(work.File("console").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(console, 0);
      BindConsoleOutput(console);
    }
    // Starting from 0 and TRUE means that the 1 and the FALSE expected below must come from this
    // run.
    g_nExitCode = 0;
    BOOL result = TRUE;
    bool shown = false;
    {
      CAppContext context;
      context.OpenSettings();
      // A dialog shown anyway would block the test: it is closed and counted.
      QTimer::singleShot(0, [&shown] {
        if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr) {
          shown = true;
          modal->close();
        }
      });
      result = kiv::ui::RunLedDialog(context);
      // If no event loop ran, the timer is still pending. It is run off here, while the variable
      // it captured by reference is alive.
      QApplication::processEvents();
    }
    const int runExitCode = g_nExitCode;
    if (c.console) {
      // The descriptor is unbound before it is closed, so that no later console line goes to a
      // closed or reused number.
      BindConsoleOutput(-1);
      ::close(console);
    }
    g_nExitCode = exitCode;

    EXPECT_EQ(result, FALSE);
    EXPECT_FALSE(shown);
    EXPECT_EQ(prompt->MessageTexts(), (std::vector<std::string>{"Load QkHubLib.dll Fail!"}));
    const std::string log = work.Read("KIV.log");
    EXPECT_TRUE(log.ends_with(c.log)) << log;
    if (c.console) {
      EXPECT_EQ(log, c.log);
    } else {
      // The line has 25 characters and "Fail!" starts at 18, so the first match must sit 7
      // characters before the end of the log. An earlier match would mean that the text was logged
      // twice.
      EXPECT_EQ(log.find("Fail!"), log.size() - line.size() + line.find("Fail!")) << "once: " << log;
    }
    if (c.console) {
      EXPECT_EQ(work.Read("console"), "Load QkHubLib.dll Fail!\n");
      EXPECT_EQ(runExitCode, 1) << "the console line is red";
    }
    EXPECT_EQ(g_pHubLib, nullptr);
    EXPECT_EQ(m_dir.Read("config.ini"), kSettings);
  }
}

}  // namespace
