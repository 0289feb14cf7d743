// The frame's bars: the customisation dialog and the user toolbars it makes,
// kept across a restart of the window; the buttons standing for their
// commands; Alt+drag; the pane menu; a damaged layout file; the user images
// from the program directory.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/ui/commands.h"
#include "app/ui/main_frame.h"
#include "app/ui/slot_pane_widget.h"
#include "app/ui/toolbar_customize_dlg.h"
#include "app/ui/toolbar_manager.h"
#include "app/ui/user_images.h"
#include "platform/files.h"
#include "platform/trace.h"
#include "support/recording_operator_prompt.h"
#include "support/temp_dir.h"
#include "views/operator_prompt.h"
#include "views/toolbar_layout.h"

namespace {

using kiv::ToolbarButton;
using kiv::ui::CMainFrame;
using kiv::ui::ToolbarCustomizeDlg;
using kiv::ui::ToolbarManager;

// Keeps just the command ids, in toolbar order, so the tests can compare contents and order with a
// plain list. The image of a button is dropped here; tests that care about it compare whole
// ToolbarButton values instead.
std::vector<int> Commands(const std::vector<ToolbarButton>& buttons) {
  std::vector<int> out;
  for (const ToolbarButton& b : buttons) out.push_back(b.command);
  return out;
}

// Encodes the picture in memory, so a test can pad or damage the bytes before they become a file.
// The result holds zero bytes, so its length has to come from the string's size, not from a
// terminator.
std::string Bmp(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // EXPECT, not ASSERT: a fatal assertion returns without a value, which does not compile in a
  // function that returns one. Open and Dialog below follow the same rule.
  EXPECT_TRUE(image.save(&buffer, "BMP"));
  return bytes.toStdString();
}

// A strip of n tiles, tile i filled with (40 i, 200 - 40 i, 90).
QImage Strip(int tiles) {
  // The tiles stand side by side, each 16x16, so three of them make a 48x16 picture. Each tile has
  // one flat colour of its own, which lets a single pixel tell which tile a button shows. The
  // formula stays within 0 to 255 for up to six tiles; a seventh would need a green of -40.
  QImage strip(16 * tiles, 16, QImage::Format_RGB888);
  for (int i = 0; i < tiles; ++i) {
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) strip.setPixelColor(16 * i + x, y, QColor(40 * i, 200 - 40 * i, 90));
    }
  }
  return strip;
}

// Gives each test its own program directory and a prompt that records boxes instead of showing
// them. Tests call Open first, since Bars, Dialog and Close use the window it makes. Close
// followed by Open plays a restart: only the files in the directory carry over.
class ToolbarFrameTest : public ::testing::Test {
 protected:
  // The previous prompt is kept because the setting is global to the process, and TearDown has to
  // put it back for the tests that follow.
  void SetUp() override { m_previous = kiv::SetOperatorPrompt(m_prompt); }
  void TearDown() override {
    // The window was built on a reference to the context, so it goes first. The prompt is given
    // back last, so that a box asked while the two are destroyed would still go to the recording
    // prompt.
    m_frame.reset();
    m_context.reset();
    kiv::SetOperatorPrompt(m_previous);
  }
  // A new window over the program directory, as a start of the program makes it.
  CMainFrame& Open() {
    // The old window and context are gone before the new ones are built; assigning the new ones
    // directly would let both exist for a moment. A window replaced here has not been through
    // Finish, so a test that checks what is kept must call Close first.
    m_frame.reset();
    m_context.reset();
    // Written only when absent, so a second Open in the same test starts from the settings the
    // first one left.
    if (!m_dir.Exists("config.ini")) m_dir.Write("config.ini", "[KIV Config]\nView Num=2\n");
    m_context = std::make_unique<CAppContext>();
    m_context->OpenSettings();
    m_frame = std::make_unique<CMainFrame>(*m_context);
    m_frame->resize(1024, 740);
    m_frame->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
    return *m_frame;
  }
  // The window's end, as after the event loop: the layout is written.
  void Close() {
    // Finish has to run while the window and its toolbars still exist, because the layout it saves
    // is read from them.
    m_frame->Finish();
    m_frame.reset();
    m_context.reset();
  }
  ToolbarManager& Bars() { return *m_frame->Toolbars(); }
  ToolbarCustomizeDlg& Dialog() {
    Bars().OpenCustomizeDialog();
    ToolbarCustomizeDlg* dialog = Bars().Dialog();
    EXPECT_NE(dialog, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
    return *dialog;
  }
  // A click on a disabled button would do nothing and surface later as a puzzling mismatch, so the
  // state is checked first. The ASSERT leaves only this helper; the calling test goes on with its
  // next line.
  static void Click(QPushButton* button) {
    ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // The text must match exactly one entry. The entry becomes the list's current item, which is
  // what the Add button then works on.
  static void Choose(QListWidget* list, const QString& text) {
    const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << text.toStdString();
    list->setCurrentItem(found.first());
  }
  // Drags button index of from, with the modifiers held, and releases it at
  // a global position.
  static void Drag(ToolbarManager& bars, QToolBar* from, int index, QPoint global, Qt::KeyboardModifiers mods) {
    // All three events go to the pressed button, even when the target lies on another toolbar or
    // on a pane, so the global point is turned into the button's own coordinates and may fall
    // outside it. mouseMove takes no modifiers, so Alt is present on the press and the release
    // only.
    QToolButton* button = bars.ButtonWidget(from, index);
    ASSERT_NE(button, nullptr);
    QTest::mousePress(button, Qt::LeftButton, mods, button->rect().center());
    QTest::mouseMove(button, button->mapFromGlobal(global));
    QTest::mouseRelease(button, Qt::LeftButton, mods, button->mapFromGlobal(global));
    QApplication::processEvents();
  }
  // Just left of the middle of button index (its place), or right of the
  // last one (the end).
  static QPoint Before(ToolbarManager& bars, QToolBar* bar, int index) {
    QApplication::processEvents();  // a new button has its place once the toolbar is laid out
    const int count = static_cast<int>(bars.Buttons(bar).size());
    if (index < count) {
      QToolButton* b = bars.ButtonWidget(bar, index);
      // Three pixels left of the middle falls in the half that means "insert before this button".
      // On a button 40 pixels wide that is x = 17, where x = 23 would already be in the other
      // half.
      return b->mapToGlobal(QPoint(b->width() / 2 - 3, b->height() / 2));
    }
    // Reached when index equals the number of buttons or exceeds it. The toolbar must hold at
    // least one button, since the end is found from the last one.
    QToolButton* last = bars.ButtonWidget(bar, count - 1);
    return last->mapToGlobal(QPoint(last->width() - 2, last->height() / 2));
  }

  // The order of these members matters: m_exe takes its path from m_dir, so m_dir must be
  // constructed before it, and is destroyed after it. The window likewise stands after the context
  // it refers to.
  kiv::test::TempDir m_dir;
  kiv::test::ScopedExeDir m_exe{m_dir.path()};
  std::shared_ptr<kiv::RecordingOperatorPrompt> m_prompt = std::make_shared<kiv::RecordingOperatorPrompt>();
  std::shared_ptr<kiv::OperatorPrompt> m_previous;
  std::unique_ptr<CAppContext> m_context;
  std::unique_ptr<CMainFrame> m_frame;
};

// Builds a toolbar through the dialog, restarts the window, and checks that name, side, buttons
// and their order survive. It then checks that a restored button is tied to its command in both
// directions.
TEST_F(ToolbarFrameTest, AUserToolbarMadeInTheDialogComesBackWithItsButtonsAfterARestart) {
  Open();
  ToolbarCustomizeDlg& dialog = Dialog();
  // Answers the name question in place of the operator. The second argument is the name the dialog
  // suggests, and the returned text is the one entered.
  dialog.SetNameQuestion([](const QString&, const QString& current) -> std::optional<QString> {
    EXPECT_EQ(current.toStdString(), "Custom 1");
    return QStringLiteral("Line tools");
  });
  Click(dialog.NewButton());
  ASSERT_EQ(Bars().UserToolbars().size(), 1u);
  QToolBar* line = Bars().UserToolbars().front();
  EXPECT_EQ(Bars().ToolbarId(line), 59432);
  EXPECT_EQ(dialog.ToolbarChoice()->currentText().toStdString(), "Line tools") << "the new toolbar is the one chosen";

  // Every command of the menus is offered, menu by menu.
  dialog.Categories()->setCurrentText(QStringLiteral("Action"));
  std::vector<std::string> offered;
  for (int i = 0; i < dialog.Commands()->count(); ++i) offered.push_back(dialog.Commands()->item(i)->text().toStdString());
  EXPECT_EQ(offered, (std::vector<std::string>{"ReStart", "Stop", "Config"}));
  Choose(dialog.Commands(), QStringLiteral("Stop"));
  Click(dialog.AddButton());
  dialog.Categories()->setCurrentText(QStringLiteral("View"));
  Choose(dialog.Commands(), QStringLiteral("Status Bar"));
  Click(dialog.AddButton());
  EXPECT_EQ(Commands(Bars().Buttons(line)), (std::vector<int>{kiv::ui::kCmdStop, kiv::ui::kCmdViewStatusBar}));
  EXPECT_EQ(dialog.ButtonList()->count(), 2);
  // The operator docks it on the left (the gripper's drag ends in this call).
  m_frame->addToolBar(Qt::LeftToolBarArea, line);
  dialog.reject();
  Close();

  CMainFrame& again = Open();
  ASSERT_EQ(Bars().UserToolbars().size(), 1u) << m_dir.Read(kiv::kToolbarLayoutFileName);
  // The old pointer went with the window that Close destroyed, so the toolbar has to be looked up
  // again before it is used.
  line = Bars().UserToolbars().front();
  EXPECT_EQ(line->windowTitle().toStdString(), "Line tools");
  EXPECT_EQ(again.toolBarArea(line), Qt::LeftToolBarArea);
  EXPECT_TRUE(line->isVisible());
  EXPECT_EQ(Commands(Bars().Buttons(line)), (std::vector<int>{kiv::ui::kCmdStop, kiv::ui::kCmdViewStatusBar}));
  QToolButton* stop = Bars().ButtonWidget(line, 0);
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(stop->text().toStdString(), "Stop");
  EXPECT_FALSE(stop->isEnabled()) << "the button follows its command: nothing runs, nothing to stop";
  // The button stands for its command: it hides the status bar as the View
  // menu's item would, and shows its check.
  QToolButton* status = Bars().ButtonWidget(line, 1);
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->isChecked());
  QTest::mouseClick(status, Qt::LeftButton);
  EXPECT_FALSE(again.statusBar()->isVisible());
  EXPECT_FALSE(Bars().StatusBarToggle()->isChecked());
  EXPECT_FALSE(status->isChecked());
  // The opposite direction: the command is triggered from its action, and the button's check must
  // follow without being clicked.
  Bars().StatusBarToggle()->trigger();
  EXPECT_TRUE(again.statusBar()->isVisible());
  EXPECT_TRUE(status->isChecked());
  // And the Standard toolbar kept its own buttons.
  EXPECT_EQ(Commands(Bars().Buttons(Bars().Standard())),
            (std::vector<int>{kiv::ui::kCmdReStart, kiv::ui::kCmdStop, kiv::ui::kCmdConfig, kiv::ui::kCmdAppAbout}));
}

TEST_F(ToolbarFrameTest, UserToolbarsAreTenAtMostAndAreRenamedAndDeletedInTheDialog) {
  Open();
  ToolbarCustomizeDlg& dialog = Dialog();
  // The dialog is already open while the toolbars are made through the manager, so the New
  // button's state below shows that the dialog follows changes it did not make itself.
  for (int i = 0; i < kiv::kUserToolbarCount; ++i) {
    ASSERT_NE(Bars().CreateUserToolbar(QStringLiteral("Bar %1").arg(i)), nullptr) << i;
  }
  EXPECT_EQ(Bars().CreateUserToolbar(QStringLiteral("Eleventh")), nullptr);
  EXPECT_FALSE(dialog.NewButton()->isEnabled());
  std::vector<int> ids;
  for (QToolBar* bar : Bars().UserToolbars()) ids.push_back(Bars().ToolbarId(bar));
  // The ids are consecutive and handed out in order: the toolbar made with i = 2 has 59432 + 2 =
  // 59434. That is "Bar 2", the one deleted and replaced below.
  EXPECT_EQ(ids, (std::vector<int>{59432, 59433, 59434, 59435, 59436, 59437, 59438, 59439, 59440, 59441}));

  // Deleting asks first; a "No" keeps the toolbar.
  dialog.ToolbarChoice()->setCurrentText(QStringLiteral("Bar 2"));
  // The answer is queued before the click because the question is asked, and answered, while the
  // click is being handled.
  m_prompt->QueueChoice(kiv::PromptChoice::kNo);
  Click(dialog.DeleteButton());
  EXPECT_EQ(Bars().UserToolbars().size(), 10u);
  m_prompt->QueueChoice(kiv::PromptChoice::kYes);
  Click(dialog.DeleteButton());
  EXPECT_EQ(Bars().UserToolbars().size(), 9u);
  EXPECT_EQ(m_prompt->MessageTexts().back(), "Delete the toolbar \"Bar 2\"?");
  EXPECT_EQ(dialog.ToolbarChoice()->findText(QStringLiteral("Bar 2")), -1);
  ASSERT_TRUE(dialog.NewButton()->isEnabled());
  // The freed number is taken again.
  dialog.SetNameQuestion([](const QString&, const QString&) { return std::optional<QString>(" Again "); });
  Click(dialog.NewButton());
  // The new toolbar stands third, not last: it took the freed id 59434, and the list runs by id
  // rather than by time of creation.
  QToolBar* again = Bars().UserToolbars()[2];
  EXPECT_EQ(Bars().ToolbarId(again), 59434);
  EXPECT_EQ(again->windowTitle().toStdString(), "Again") << "the name is trimmed";

  // A name the layout file could not hold is refused with a box; the
  // Standard toolbar is neither renamed nor deleted.
  dialog.SetNameQuestion([](const QString&, const QString&) { return std::optional<QString>("two\nlines"); });
  Click(dialog.RenameButton());
  EXPECT_EQ(again->windowTitle().toStdString(), "Again");
  EXPECT_NE(m_prompt->MessageTexts().back().find("1 to 64 characters"), std::string::npos);
  dialog.SetNameQuestion([](const QString&, const QString&) { return std::optional<QString>("Renamed"); });
  Click(dialog.RenameButton());
  EXPECT_EQ(again->windowTitle().toStdString(), "Renamed");
  // The toggle action is checked as well as the title, because its text is what the pane menu
  // shows for the toolbar.
  EXPECT_EQ(again->toggleViewAction()->text().toStdString(), "Renamed");
  dialog.ToolbarChoice()->setCurrentText(QStringLiteral("Standard"));
  EXPECT_FALSE(dialog.RenameButton()->isEnabled());
  EXPECT_FALSE(dialog.DeleteButton()->isEnabled());
  // The manager is called directly here, past the disabled buttons, so it must refuse the Standard
  // toolbar by itself.
  EXPECT_FALSE(Bars().DeleteUserToolbar(Bars().Standard()));
  EXPECT_FALSE(Bars().RenameUserToolbar(Bars().Standard(), QStringLiteral("Mine")));
}

TEST_F(ToolbarFrameTest, TheDialogsListEditsTheChosenToolbarInOrder) {
  Open();
  ToolbarCustomizeDlg& dialog = Dialog();
  QToolBar* standard = Bars().Standard();
  dialog.ToolbarChoice()->setCurrentText(QStringLiteral("Standard"));
  dialog.ButtonList()->setCurrentRow(0);  // ReStart
  Click(dialog.DownButton());
  EXPECT_EQ(Commands(Bars().Buttons(standard)),
            (std::vector<int>{kiv::ui::kCmdStop, kiv::ui::kCmdReStart, kiv::ui::kCmdConfig, kiv::ui::kCmdAppAbout}));
  EXPECT_EQ(dialog.ButtonList()->currentRow(), 1) << "the moved button stays chosen";
  // Row 3 is About in Stop, ReStart, Config, About. Up gives Stop, ReStart, About, Config with
  // About still chosen in row 2, so Remove takes About and leaves three buttons. If the choice did
  // not travel with the button, Remove would take Config instead.
  dialog.ButtonList()->setCurrentRow(3);
  EXPECT_FALSE(dialog.DownButton()->isEnabled());
  Click(dialog.UpButton());
  Click(dialog.RemoveButton());  // About, now third
  EXPECT_EQ(Commands(Bars().Buttons(standard)),
            (std::vector<int>{kiv::ui::kCmdStop, kiv::ui::kCmdReStart, kiv::ui::kCmdConfig}));
  // Added after the chosen button.
  dialog.ButtonList()->setCurrentRow(0);
  // No category is picked first, so Exit has to be in the list the dialog shows on opening.
  Choose(dialog.Commands(), QStringLiteral("Exit"));
  Click(dialog.AddButton());
  EXPECT_EQ(Commands(Bars().Buttons(standard)),
            (std::vector<int>{kiv::ui::kCmdStop, kiv::ui::kCmdAppExit, kiv::ui::kCmdReStart, kiv::ui::kCmdConfig}));
  // A command dragged from the list and dropped on a toolbar goes where it
  // is dropped, as a copy (the list keeps it).
  QMimeData mime;
  // The dragged data is the command's id as decimal text under the program's own MIME type; the
  // toolbar learns from it alone which command to insert.
  mime.setData(QLatin1String(kiv::ui::kCommandMimeType), QByteArray::number(kiv::ui::kCmdAppAbout));
  const QPoint at = standard->mapFromGlobal(Before(Bars(), standard, 1));
  // The enter event comes before the drop, as in a real drag. Both offer copy and move, so the
  // copy checked below is a choice and not the only action possible.
  QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(standard, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(standard, &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
  EXPECT_EQ(Commands(Bars().Buttons(standard)), (std::vector<int>{kiv::ui::kCmdStop, kiv::ui::kCmdAppAbout,
                                                                  kiv::ui::kCmdAppExit, kiv::ui::kCmdReStart,
                                                                  kiv::ui::kCmdConfig}));
  EXPECT_EQ(dialog.ButtonList()->count(), 5) << "the dialog shows what the toolbar holds";
}

TEST_F(ToolbarFrameTest, AltDragMovesAButtonWithinAndBetweenToolbarsOrDropsItOff) {
  using kiv::ui::kCmdAppAbout;
  using kiv::ui::kCmdConfig;
  using kiv::ui::kCmdReStart;
  using kiv::ui::kCmdStop;
  // One drag from the Standard toolbar and both toolbars' contents afterwards. toIndex counts
  // places before the button is taken out: moving index 0 to place 3 of ReStart, Stop, Config,
  // About puts ReStart in front of About, so it ends at index 2. For kOff the index is not used.
  struct Case {
    const char* name;
    int from;  // index on the Standard toolbar
    enum { kStandard, kUser, kOff } to;
    int toIndex;
    std::vector<int> standard, user;  // afterwards
  };
  const std::vector<int> start = {kCmdReStart, kCmdStop, kCmdConfig, kCmdAppAbout};
  const Case cases[] = {
      {"to the right within its toolbar", 0, Case::kStandard, 3, {kCmdStop, kCmdConfig, kCmdReStart, kCmdAppAbout},
       {kCmdAppAbout}},
      {"to the end of its toolbar", 1, Case::kStandard, 4, {kCmdReStart, kCmdConfig, kCmdAppAbout, kCmdStop},
       {kCmdAppAbout}},
      {"to the left", 3, Case::kStandard, 0, {kCmdAppAbout, kCmdReStart, kCmdStop, kCmdConfig}, {kCmdAppAbout}},
      {"onto its own place", 2, Case::kStandard, 2, start, {kCmdAppAbout}},
      {"before the user toolbar's button", 1, Case::kUser, 0, {kCmdReStart, kCmdConfig, kCmdAppAbout},
       {kCmdStop, kCmdAppAbout}},
      {"after it", 0, Case::kUser, 1, {kCmdStop, kCmdConfig, kCmdAppAbout}, {kCmdAppAbout, kCmdReStart}},
      {"off every toolbar", 2, Case::kOff, 0, {kCmdReStart, kCmdStop, kCmdAppAbout}, {kCmdAppAbout}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Closing the previous case saved its changed layout; without this removal the next case would
    // start from that one instead of the standard order.
    std::filesystem::remove(m_dir.File(kiv::kToolbarLayoutFileName));
    Open();
    QToolBar* standard = Bars().Standard();
    QToolBar* user = Bars().CreateUserToolbar(QStringLiteral("Mine"));
    // The user toolbar gets one button first, because Before measures its target from an existing
    // button and has nothing to aim at on an empty toolbar.
    ASSERT_TRUE(Bars().InsertButton(user, 0, ToolbarButton{.command = kCmdAppAbout, .image = -1}));
    QApplication::processEvents();
    ASSERT_EQ(Commands(Bars().Buttons(standard)), start);
    const QPoint target = c.to == Case::kStandard ? Before(Bars(), standard, c.toIndex)
                          : c.to == Case::kUser   ? Before(Bars(), user, c.toIndex)
                                                  : m_frame->Pane(0)->mapToGlobal(QPoint(40, 40));
    // Stop is disabled while nothing runs: a disabled button moves too.
    ASSERT_NO_FATAL_FAILURE(Drag(Bars(), standard, c.from, target, Qt::AltModifier));
    EXPECT_EQ(Commands(Bars().Buttons(standard)), c.standard);
    EXPECT_EQ(Commands(Bars().Buttons(user)), c.user);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the drag's cursor is gone";
    // The last case leaves its window open for the checks after the loop, which start from its
    // result: ReStart, Stop, About. c is a reference into the array, so comparing addresses finds
    // the last element.
    if (&c != &cases[std::size(cases) - 1]) Close();
  }
  // Without Alt (and without the dialog) a drag is a click: nothing moves.
  QToolBar* standard = Bars().Standard();
  const std::vector<int> left = Commands(Bars().Buttons(standard));
  ASSERT_NO_FATAL_FAILURE(Drag(Bars(), standard, 2, Before(Bars(), standard, 0), Qt::NoModifier));
  EXPECT_EQ(Commands(Bars().Buttons(standard)), left);
  // With the dialog open a plain drag moves.
  Dialog();
  ASSERT_NO_FATAL_FAILURE(Drag(Bars(), standard, 2, Before(Bars(), standard, 0), Qt::NoModifier));
  EXPECT_EQ(Commands(Bars().Buttons(standard)), (std::vector<int>{kCmdAppAbout, kCmdReStart, kCmdStop}));
}

TEST_F(ToolbarFrameTest, ThePaneMenuListsTheToolbarsTheStatusBarAndCustomize) {
  CMainFrame& frame = Open();
  QToolBar* user = Bars().CreateUserToolbar(QStringLiteral("Mine"));
  // Qt hands the popup menu to the caller of createPopupMenu, so the test has to delete it.
  std::unique_ptr<QMenu> menu(frame.createPopupMenu());
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> texts;
  // Separators count as actions too, so the indices used below follow this list: 0 is Standard, 1
  // is Mine, 3 is the status bar and 5 is Customize.
  for (QAction* a : menu->actions()) texts.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  EXPECT_EQ(texts, (std::vector<std::string>{"Standard", "Mine", "-", "&Status Bar", "-", "&Customize..."}));
  menu->actions()[1]->trigger();
  EXPECT_TRUE(user->isHidden());
  menu->actions()[0]->trigger();
  EXPECT_TRUE(Bars().Standard()->isHidden());
  EXPECT_FALSE(Bars().StandardToggle()->isChecked()) << "the View menu's Toolbar item follows";
  Bars().StandardToggle()->trigger();
  EXPECT_FALSE(Bars().Standard()->isHidden());
  EXPECT_EQ(Bars().Dialog(), nullptr);
  menu->actions()[5]->trigger();
  ASSERT_NE(Bars().Dialog(), nullptr);
  EXPECT_TRUE(Bars().Dialog()->isVisible());
  Bars().Dialog()->reject();
  QApplication::processEvents();
  // Each toolbar's own "Customize..." button opens it too.
  QToolButton* customize = user->findChild<QToolButton*>(QStringLiteral("customize"));
  ASSERT_NE(customize, nullptr);
  EXPECT_EQ(customize->toolTip().toStdString(), "Customize...");
  // The menu hid this toolbar above, and its button can only be clicked as an operator would once
  // it is shown again.
  user->show();
  QTest::mouseClick(customize, Qt::LeftButton);
  ASSERT_NE(Bars().Dialog(), nullptr);
  EXPECT_TRUE(Bars().Dialog()->isVisible());

  // The basic commands the window has stand in its menus, shown.
  const std::vector<kiv::ui::MenuCommand> scanned = Bars().ScanMenus();
  // Counts matches rather than ids, so a command standing visibly in two menus would raise the
  // total above four, and a missing or hidden one would lower it.
  int shown = 0;
  for (int id : kiv::ui::kBasicCommands) {
    for (const kiv::ui::MenuCommand& c : scanned) {
      if (c.id == id && c.action->isVisible()) ++shown;
    }
  }
  EXPECT_EQ(shown, 4) << "Exit, About, Toolbar and Status Bar";
  // Menus and toolbars dock on every side.
  EXPECT_EQ(Bars().MenuBar()->allowedAreas(), Qt::AllToolBarAreas);
  EXPECT_TRUE(Bars().MenuBar()->isMovable());
  EXPECT_TRUE(Bars().Standard()->isMovable());
  EXPECT_EQ(Bars().Standard()->windowTitle().toStdString(), "Standard");
}

TEST_F(ToolbarFrameTest, ADamagedLayoutFileLeavesTheStandardLayoutWithATrace) {
  const std::string file = kiv::kToolbarLayoutFileName;
  // Two degrees of damage are covered. A file that cannot be parsed or opened is dropped whole,
  // with no user toolbar left; in a file that parses, only the bad entry is skipped and the rest
  // is used.
  struct Case {
    const char* name;
    std::string text;  // of the file; empty: a directory of that name
    const char* traced;
    std::vector<int> userButtons;  // of the user toolbar that stays; empty: none stays
    bool keptAside;                // the file is kept as .bak at the save
  };
  // Ends in an open button list on purpose. With "4242,57664" appended the line reads
  // 32776,4242,57664, and dropping the unknown 4242 leaves the two ids the case expects.
  const std::string good = "[Toolbar 59432]\nName=Mine\nButtons=32776,";
  const Case cases[] = {
      {"a broken line", "[Window]\nStatus Bar=0\n[Toolbar 59432]\nName=Mine\nButtons=32776\nthis is no line\n",
       "is damaged (line 6: neither a section nor a key=value line): the standard layout is used", {}, true},
      {"a directory", "", "is damaged (a directory", {}, false},
      {"a command the window lacks", good + "4242,57664\n", "4242 is no command of the window", {32776, 57664}, false},
      {"an unreadable record of places", "[Window]\nState=AAAA\n" + good + "57664\n", "the bars' places are not readable",
       {32776, 57664}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all, because the directory case leaves a directory under this name, which a plain
    // remove would refuse if it were not empty. A missing path is no error.
    std::filesystem::remove_all(m_dir.File(file));
    std::filesystem::remove_all(m_dir.File(file + ".bak"));
    if (c.text.empty()) {
      std::filesystem::create_directory(m_dir.File(file));
    } else {
      m_dir.Write(file, c.text);
    }
    // The capture has to exist before Open, since the layout is read and its traces are written
    // while the window starts.
    kiv::TraceCapture trace;
    CMainFrame& frame = Open();
    EXPECT_TRUE(frame.isVisible());
    EXPECT_TRUE(trace.Contains(c.traced)) << trace.Text();
    EXPECT_TRUE(trace.Contains(m_dir.File(file))) << "the trace names the file: " << trace.Text();
    // In the first case the file asks for a hidden status bar before its broken line. The bar must
    // be visible all the same, which shows that nothing ahead of the error was applied.
    EXPECT_TRUE(frame.statusBar()->isVisible());
    EXPECT_EQ(Commands(Bars().Buttons(Bars().Standard())).size(), 4u);
    if (c.userButtons.empty()) {
      EXPECT_TRUE(Bars().UserToolbars().empty());
    } else {
      ASSERT_EQ(Bars().UserToolbars().size(), 1u);
      EXPECT_EQ(Commands(Bars().Buttons(Bars().UserToolbars().front())), c.userButtons);
    }
    Close();
    // Looked at only after Close, since the damaged file is set aside at the save. Its copy must
    // match the original byte for byte, and the file written in its place must load without error.
    EXPECT_EQ(m_dir.Exists(file + ".bak"), c.keptAside);
    if (c.keptAside) {
      EXPECT_EQ(m_dir.Read(file + ".bak"), c.text);
      kiv::ToolbarLayout layout;
      std::string error;
      EXPECT_EQ(kiv::LoadToolbarLayout(m_dir.File(file), &layout, &error), kiv::ToolbarLayoutLoad::kLoaded) << error;
    }
  }
}

TEST_F(ToolbarFrameTest, UserImagesComeFromTheProgramDirectoryUpTo819200Bytes) {
  const std::string strip = Bmp(Strip(3));
  // The cases lie on both sides of the size limit: zeros after the picture bring it to exactly
  // 819200 bytes, which still gives three tiles, while one more byte has the whole file refused.
  struct Case {
    const char* name;
    std::string bytes;  // empty: no file
    std::size_t tiles;
    const char* traced;
  };
  const Case cases[] = {
      {"a strip of three", strip, 3, ": 3 tiles"},
      {"padded to the limit", strip + std::string(kiv::ui::kUserImagesMaxBytes - strip.size(), '\0'), 3, ": 3 tiles"},
      {"one byte over it", strip + std::string(kiv::ui::kUserImagesMaxBytes + 1 - strip.size(), '\0'), 0,
       "refused: more than 819200 bytes; the standard images stay"},
      {"damaged", "BM" + std::string(200, 'x'), 0, "not a readable BMP picture; the standard images stay"},
      {"narrower than a tile", Bmp(Strip(1).copy(0, 0, 8, 16)), 0, "is smaller than one 16x16 tile"},
      {"missing", "", 0, "not loaded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(m_dir.File(kiv::ui::kUserImagesFileName));
    // The saved layout goes too, so that each case starts from the standard toolbars and differs
    // only in its picture file.
    std::filesystem::remove(m_dir.File(kiv::kToolbarLayoutFileName));
    if (!c.bytes.empty()) m_dir.Write(kiv::ui::kUserImagesFileName, c.bytes);
    kiv::TraceCapture trace;
    Open();
    EXPECT_EQ(Bars().UserImages().size(), c.tiles);
    EXPECT_TRUE(trace.Contains(std::string("User images ") + m_dir.File(kiv::ui::kUserImagesFileName)))
        << trace.Text();
    EXPECT_TRUE(trace.Contains(c.traced)) << trace.Text();
  }

  // A button given the second picture shows it, in place of its text, and
  // keeps it across a restart; without the file it shows its text again.
  m_dir.Write(kiv::ui::kUserImagesFileName, strip);
  Open();
  ToolbarCustomizeDlg& dialog = Dialog();
  EXPECT_EQ(dialog.ImageChoice()->count(), 4) << "text only and three pictures";
  dialog.ButtonList()->setCurrentRow(1);
  // The first entry of the list is "text only", so entry 2 is the second picture, stored as image
  // 1 because pictures count from 0.
  dialog.ImageChoice()->setCurrentIndex(2);
  EXPECT_EQ(Bars().Buttons(Bars().Standard())[1], (ToolbarButton{.command = kiv::ui::kCmdStop, .image = 1}));
  // Fetches the button anew on each call, since the window is replaced between the checks. A
  // button without an icon gives an invalid colour. The pixmap is asked for in its normal mode, so
  // Stop being disabled does not grey the sampled pixel.
  auto shownColour = [&] {
    const QIcon icon = Bars().ButtonWidget(Bars().Standard(), 1)->icon();
    return icon.isNull() ? QColor() : icon.pixmap(16, 16).toImage().pixelColor(8, 8);
  };
  // Tile 1 of the strip: red 40 * 1 = 40, green 200 - 40 * 1 = 160, blue 90. Tile 0 would give (0,
  // 200, 90), so an index off by one shows up here.
  EXPECT_EQ(shownColour(), QColor(40, 160, 90));
  dialog.reject();
  Close();
  Open();
  EXPECT_EQ(shownColour(), QColor(40, 160, 90));
  Close();
  std::filesystem::remove(m_dir.File(kiv::ui::kUserImagesFileName));
  Open();
  EXPECT_FALSE(shownColour().isValid());
  EXPECT_EQ(Bars().ButtonWidget(Bars().Standard(), 1)->text().toStdString(), "Stop");
  EXPECT_EQ(Bars().Buttons(Bars().Standard())[1].image, 1) << "the choice waits for the pictures to come back";
}

}  // namespace
