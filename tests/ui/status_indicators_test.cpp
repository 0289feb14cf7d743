// The status bar's fields over a fake keyboard: the message field, then
// Caps Lock, Num Lock and Scroll Lock, each showing its text while its lock
// is on.
#include <gtest/gtest.h>

#include <QLabel>
#include <QStatusBar>
#include <QTest>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "app/app_context.h"
#include "app/ui/main_frame.h"
#include "app/ui/status_indicators.h"
#include "support/temp_dir.h"

namespace {

using kiv::ui::CMainFrame;

// Answers what the test last set.
class FakeLockKeys : public kiv::ui::LockKeyReader {
 public:
  explicit FakeLockKeys(std::shared_ptr<std::optional<kiv::ui::LockKeys>> state) : m_state(std::move(state)) {}
  std::optional<kiv::ui::LockKeys> Read() override { return *m_state; }

 private:
  std::shared_ptr<std::optional<kiv::ui::LockKeys>> m_state;
};

class StatusFieldsTest : public ::testing::Test {
 protected:
  CMainFrame& Open() {
    m_dir.Write("config.ini", "[KIV Config]\nView Num=2\n");
    m_context = std::make_unique<CAppContext>();
    m_context->OpenSettings();
    m_frame = std::make_unique<CMainFrame>(*m_context);
    m_frame->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
    return *m_frame;
  }

  kiv::test::TempDir m_dir;
  kiv::test::ScopedExeDir m_exe{m_dir.path()};
  std::unique_ptr<CAppContext> m_context;
  std::unique_ptr<CMainFrame> m_frame;
};

TEST_F(StatusFieldsTest, TheStatusBarShowsTheMessageThenEachLockWhileItIsOn) {
  CMainFrame& frame = Open();
  kiv::ui::StatusIndicators& fields = *frame.Indicators();
  // The offscreen platform has no keyboard to ask: every lock field blank.
  for (QLabel* f : {fields.CapsField(), fields.NumField(), fields.ScrollField()}) EXPECT_TRUE(f->text().isEmpty());
  EXPECT_EQ(kiv::ui::MakePlatformLockKeyReader()->Read(), std::nullopt);

  auto state = std::make_shared<std::optional<kiv::ui::LockKeys>>();
  fields.SetReader(std::make_unique<FakeLockKeys>(state));
  struct Case {
    std::optional<kiv::ui::LockKeys> keys;
    const char* caps;
    const char* num;
    const char* scroll;
  };
  const Case cases[] = {
      {kiv::ui::LockKeys{.caps = true, .num = false, .scroll = false}, "CAP", "", ""},
      {kiv::ui::LockKeys{.caps = false, .num = true, .scroll = false}, "", "NUM", ""},
      {kiv::ui::LockKeys{.caps = false, .num = false, .scroll = true}, "", "", "SCRL"},
      {kiv::ui::LockKeys{.caps = true, .num = true, .scroll = true}, "CAP", "NUM", "SCRL"},
      {kiv::ui::LockKeys{.caps = false, .num = false, .scroll = false}, "", "", ""},
      {kiv::ui::LockKeys{.caps = true, .num = true, .scroll = true}, "CAP", "NUM", "SCRL"},
      {std::nullopt, "", "", ""},  // the platform stops answering
  };
  for (const Case& c : cases) {
    *state = c.keys;
    fields.Refresh();
    EXPECT_EQ(fields.CapsField()->text().toStdString(), c.caps);
    EXPECT_EQ(fields.NumField()->text().toStdString(), c.num);
    EXPECT_EQ(fields.ScrollField()->text().toStdString(), c.scroll);
  }

  // Message, Caps Lock, Num Lock, Scroll Lock from left to right, each field
  // wide enough for its text when blank too.
  std::vector<int> lefts;
  for (QLabel* f : {fields.MessageField(), fields.CapsField(), fields.NumField(), fields.ScrollField()}) {
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(f->parentWidget(), frame.statusBar());
    lefts.push_back(f->mapTo(&frame, QPoint(0, 0)).x());
  }
  EXPECT_TRUE(std::is_sorted(lefts.begin(), lefts.end()) && lefts[0] < lefts[1] && lefts[1] < lefts[2] &&
              lefts[2] < lefts[3])
      << lefts[0] << " " << lefts[1] << " " << lefts[2] << " " << lefts[3];
  *state = std::nullopt;
  fields.Refresh();
  EXPECT_GE(fields.ScrollField()->width(), fields.ScrollField()->fontMetrics().horizontalAdvance("SCRL"));
  EXPECT_EQ(fields.MessageField()->text().toStdString(), "Ready");
}

}  // namespace
