// The main window over the bench: its rows for "View Num", the commands and
// their enabled states, the title line, the hub tree following plugs and
// unplugs, the result pane's counts, and the close that waits for testing
// slots.
#include "app/ui/main_frame.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QSplitter>
#include <QTest>
#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/hublibexternaluse.h"
#include "app/app_context.h"
#include "app/ui/about_dlg.h"
#include "app/ui/hub_tree_widget.h"
#include "app/ui/result_pane_widget.h"
#include "app/ui/slot_pane_widget.h"
#include "backend/bench_backend.h"
#include "config/user_ini.h"
#include "model/bench.h"
#include "model/image_writer.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "platform/files.h"
#include "platform/report.h"
#include "support/build_paths.h"
#include "support/memory_bench.h"
#include "support/preset_path.h"
#include "support/recording_operator_prompt.h"
#include "support/temp_dir.h"
#include "views/operator_prompt.h"

namespace {

using kiv::test::ScopedExeDir;
using kiv::test::TempDir;
using kiv::ui::CMainFrame;

constexpr int kWaitMs = 30000;  // bounds a test whose condition never comes

class MainFrameTest : public ::testing::Test {
 protected:
  // Called by each test in place of a SetUp, since the preset and the set of libraries differ.
  // Call it once per test: copy_file throws when the target already exists.
  void StartBench(const char* preset, bool withHubLib = true) {
    ASSERT_NO_FATAL_FAILURE(kiv::test::UseBench(kiv::test::PresetPath(preset)));
    kivbench::InstallBenchBackend();
    // The scale set here is process-wide; TearDown restores the one that m_scale read when the
    // fixture was built.
    kiv::clock::UseReal(0.1);
    m_previous = kiv::SetOperatorPrompt(m_prompt);
    std::vector<std::string> libs = {"QvDummy.dll", "QvCRLib.dll"};
    if (withHubLib) libs.push_back("QkHubLib.dll");
    for (const std::string& name : libs) {
      std::filesystem::copy_file(std::string(KIV_BIN_DIR) + "/" + name, m_dir.File(name));
    }
    // Without the recursive option this copies the files directly in BMP, but not the contents of
    // subdirectories.
    std::filesystem::copy(std::string(KIV_BIN_DIR) + "/BMP", m_dir.File("BMP"));
    // Set last, so that TearDown undoes the global changes when the whole setup went through,
    // m_previous included.
    m_started = true;
  }
  // The order matters: the frame holds a reference to the context, so it goes first, then the
  // context releases what it holds, and the bench backend is taken away last, when neither can
  // call it any more. This also cleans up after a test that stopped at a fatal assertion.
  void TearDown() override {
    m_frame.reset();
    if (m_context != nullptr) m_context->ReleaseAll();
    m_context.reset();
    if (!m_started) return;
    kiv::SetOperatorPrompt(m_previous);
    kiv::platform::SetBackend({});
    kiv::clock::UseReal(m_scale);
  }
  // The file is written before the settings are opened, as they are read from it. A test that
  // opens a second frame resets m_frame first, because the assignment to m_context destroys the
  // context the old frame refers to.
  CMainFrame& OpenFrame(const std::string& configIni, QSize size = QSize(1200, 1000)) {
    m_dir.Write("config.ini", configIni);
    m_context = std::make_unique<CAppContext>();
    m_context->OpenSettings();
    return ShowFrame(size);
  }
  // The frame over the settings m_context has opened.
  CMainFrame& ShowFrame(QSize size = QSize(1200, 1000)) {
    m_frame = std::make_unique<CMainFrame>(*m_context);
    m_frame->resize(size);
    m_frame->show();
    // Sizes and visibility are settled once the window is exposed; the layout checks would
    // otherwise read values from before the first layout.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
    return *m_frame;
  }
  // Events are processed while waiting, so timers, queued updates and repaints go on. The
  // condition is tested again until it holds, and false comes back after 30 seconds.
  static bool WaitFor(const std::function<bool()>& pred) { return QTest::qWaitFor(pred, kWaitMs); }
  // The session ends with the call, so the program sees the changed bench while the test waits for
  // its reaction.
  static void SetPlugged(const std::string& element, bool plugged) {
    kivbench::Session s(kivbench::Bench::Get());
    s.SetPlugged(s.FindElement(element), plugged);
  }
  static std::vector<std::string> TopItems(const QTreeWidget* tree) {
    std::vector<std::string> out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) out.push_back(tree->topLevelItem(i)->text(0).toStdString());
    return out;
  }
  static std::vector<std::string> Children(const QTreeWidgetItem* item) {
    std::vector<std::string> out;
    for (int i = 0; i < item->childCount(); ++i) out.push_back(item->child(i)->text(0).toStdString());
    return out;
  }

  // Read at construction, before StartBench changes the scale.
  double m_scale = kiv::clock::Scale();
  bool m_started = false;
  TempDir m_dir;
  ScopedExeDir m_exe{m_dir.path()};
  std::shared_ptr<kiv::RecordingOperatorPrompt> m_prompt = std::make_shared<kiv::RecordingOperatorPrompt>();
  std::shared_ptr<kiv::OperatorPrompt> m_previous;
  // Declared before m_frame, so that even the implicit destruction takes the frame down ahead of
  // the context it refers to.
  std::unique_ptr<CAppContext> m_context;
  std::unique_ptr<CMainFrame> m_frame;
};

TEST_F(MainFrameTest, TheRowsFollowViewNumAndTheResultPaneStaysAtMost170) {
  ASSERT_NO_FATAL_FAILURE(StartBench("empty"));
  struct Case {
    int viewNum;
    int visible;  // panes shown; "View Num" outside 1..8 is clamped
  };
  // The last two cases lie outside the range: 0 is raised to 1 and 12 is cut to 8.
  for (const Case& c : {Case{8, 8}, Case{1, 1}, Case{3, 3}, Case{0, 1}, Case{12, 8}}) {
    CMainFrame& frame = OpenFrame("[KIV Config]\nView Num=" + std::to_string(c.viewNum) + "\n");
    QApplication::processEvents();
    const QList<int> right = frame.RightSplitter()->sizes();
    ASSERT_EQ(right.size(), 2);
    const int h = right[0] + right[1];
    // The result pane gets one share among the visible rows, up to 170. With a height of 990,
    // eight rows give 990 / 9 = 110, while one row gives 990 / 2 = 495, cut to 170.
    EXPECT_EQ(right[1], std::min(h / (c.visible + 1), 170)) << "View Num " << c.viewNum;
    const QList<int> rows = frame.SlotSplitter()->sizes();
    int shown = 0;
    for (int i = 0; i < 8; ++i) {
      const bool visible = frame.Pane(i)->isVisible();
      EXPECT_EQ(visible, i < c.visible) << "View Num " << c.viewNum << " pane " << i;
      // Hidden panes have no share of the height, so their sizes are not checked.
      if (!visible) continue;
      ++shown;
      EXPECT_GE(rows[i], 50);
      // The rows share the space evenly; the last takes the rest, never less.
      if (i < c.visible - 1) {
        // One pixel of difference is allowed for the rounding when the height does not divide
        // evenly.
        EXPECT_LE(std::abs(rows[i] - rows[0]), 1) << "View Num " << c.viewNum;
      }
    }
    EXPECT_GE(rows[c.visible - 1], rows[0]) << "View Num " << c.viewNum;
    EXPECT_EQ(shown, c.visible);
    // Frame before context, ahead of the next pass, which would otherwise replace the context
    // under a living frame.
    m_frame.reset();
    m_context.reset();
  }
}

TEST_F(MainFrameTest, WithoutTheHubLibraryTheWindowShowsTheBoxOffersNoCommandAndClosesAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartBench("demo", false));
  CMainFrame& frame = OpenFrame("[KIV Config]\nView Num=2\n");
  // The library was left out of the program's directory, so the flows cannot start; the box
  // checked next is the one this call shows.
  EXPECT_FALSE(frame.InitFlows());
  EXPECT_EQ(m_prompt->MessageTexts(), (std::vector<std::string>{"Load QkHubLib.dll Fail!"}));
  frame.UpdateCommandStates();
  EXPECT_FALSE(frame.RestartAction()->isEnabled());
  EXPECT_FALSE(frame.StopAction()->isEnabled());
  EXPECT_FALSE(frame.ConfigAction()->isEnabled());
  frame.OnConfig();  // nothing to show, nothing breaks
  // No slot is testing, so the close is accepted at once instead of being put off until the slots
  // stop.
  EXPECT_TRUE(frame.close());
  EXPECT_TRUE(frame.Finish());
  // Finish still writes the settings after a failed start; a file that cannot be read counts as
  // empty text and fails the check.
  EXPECT_NE(kiv::ReadWholeFile(m_dir.File("config.ini")).value_or("").find("View Num=2"), std::string::npos);
}

TEST_F(MainFrameTest, WhatTheSettingsLoadReportedIsShownInABoxOverTheWindowOnceItIsUp) {
  ASSERT_NO_FATAL_FAILURE(StartBench("empty"));
  struct Case {
    const char* name;
    // Puts config.ini in the state of the case, before the context opens the settings.
    std::function<void()> plant;
    const char* said;  // a piece of the report; nullptr: nothing to report
  };
  // The hex escape in the first text ends after 01, because "j" is not a hex digit, so the line
  // starts with that control character.
  const Case cases[] = {
      {"a line it cannot read",
       [&] { m_dir.Write("config.ini", "[KIV Config]\nView Num=2\n\x01junk\nHub Count=3\n"); },
       "; the original is kept as config.ini.bak at the next save"},
      {"a directory", [&] { std::filesystem::create_directory(m_dir.File("config.ini")); },
       " is not loaded: a directory, not a regular file; the settings keep their defaults"},
      {"a whole file", [&] { m_dir.Write("config.ini", "[KIV Config]\nView Num=2\n"); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory case leaves a directory under this name, which plain file writing could not
    // replace; remove_all takes either kind and accepts a missing one.
    std::filesystem::remove_all(m_dir.File("config.ini"));
    std::filesystem::remove(m_dir.File("config.ini.bak"));
    c.plant();
    auto prompt = std::make_shared<kiv::RecordingOperatorPrompt>();
    kiv::SetOperatorPrompt(prompt);
    // The sink stands for stderr, where the program's reports go before a
    // window exists.
    std::vector<std::string> reported;
    // The sink captures a local vector by reference, so the previous sink is put back right after
    // the load and before the assertion that may leave the test early.
    auto previous = kiv::SetProblemSink([&](const std::string& text) { reported.push_back(text); });
    m_context = std::make_unique<CAppContext>();
    m_context->OpenSettings();
    kiv::SetProblemSink(std::move(previous));
    ASSERT_EQ(reported.size(), c.said != nullptr ? 1u : 0u);
    if (c.said != nullptr) {
      // Searching backwards from position 0 can match at the start alone, so this checks that the
      // report begins with the full path of the file.
      EXPECT_EQ(reported[0].rfind(m_dir.File("config.ini"), 0), 0u) << reported[0];
      EXPECT_NE(reported[0].find(c.said), std::string::npos) << reported[0];
    }

    CMainFrame& frame = ShowFrame();
    EXPECT_TRUE(prompt->Records().empty()) << "nothing is shown before the window is up";
    EXPECT_TRUE(frame.Start());
    // The same texts in the same order must appear in the boxes; for the whole file both lists are
    // empty.
    EXPECT_EQ(prompt->MessageTexts(), reported);
    for (const kiv::RecordingOperatorPrompt::Record& r : prompt->Records()) {
      EXPECT_EQ(r.message.icon, kiv::PromptIcon::kError);
      EXPECT_TRUE(r.message.ownedByFrame) << "the box stands over the window";
    }
    EXPECT_TRUE(frame.RestartAction()->isEnabled()) << "the window starts as it would without the report";
    // A second Start must not repeat the boxes, so the number of texts stays as it was.
    frame.Start();
    EXPECT_EQ(prompt->MessageTexts().size(), reported.size()) << "each report is shown once";
    m_frame.reset();
    m_context.reset();
    // The prompt of the case gives way to the fixture's, so the next case and TearDown start from
    // a known one.
    kiv::SetOperatorPrompt(m_prompt);
  }
}

TEST_F(MainFrameTest, TheCommandsFollowTheStopFlagAndConfigHide) {
  ASSERT_NO_FATAL_FAILURE(StartBench("empty"));
  // A step on, so that ReStart's setup check passes: with none, the
  // coordinator stops the slots again as soon as it takes the restart.
  CMainFrame& frame = OpenFrame("[KIV Config]\nView Num=2\nCheck All Ports=1\n");
  EXPECT_FALSE(frame.RestartAction()->isEnabled()) << "nothing runs before the objects exist";
  ASSERT_TRUE(frame.InitFlows());
  struct State {
    bool restart, stop, config;
  };
  // The actions are refreshed explicitly before they are read, so the test does not depend on when
  // the window would update them by itself.
  auto states = [&] {
    frame.UpdateCommandStates();
    return State{frame.RestartAction()->isEnabled(), frame.StopAction()->isEnabled(),
                 frame.ConfigAction()->isEnabled()};
  };
  State s = states();
  EXPECT_TRUE(s.restart && !s.stop && s.config) << "stopped at start";
  frame.RestartAction()->trigger();
  s = states();
  EXPECT_TRUE(!s.restart && s.stop && !s.config) << "running";
  frame.StopAction()->trigger();
  s = states();
  EXPECT_TRUE(s.restart && !s.stop && s.config) << "stopped again";
  // Changed in the live settings, not in the file: the next refresh must pick it up without a
  // restart. Restart stays enabled, which shows that the lock touches Config alone.
  GetUserIni()->m_iConfigHide = 1;
  s = states();
  EXPECT_TRUE(s.restart && !s.config) << "a locked configuration hides Config";
  // The settings object is global, so the lock is lifted again for the tests that follow.
  GetUserIni()->m_iConfigHide = 0;
}

TEST_F(MainFrameTest, TheTitleLineAndAboutShowTheFt2VersionAndTheMinorIsWrittenBack) {
  ASSERT_NO_FATAL_FAILURE(StartBench("empty"));
  {
    // The first frame has no FT2 section and shows the plain version; it is closed before the
    // second one is opened over a new file.
    CMainFrame& frame = OpenFrame("[KIV Config]\nView Num=1\n");
    EXPECT_EQ(frame.TitleLine()->text().toStdString(), "KIV Version 1.0");
    EXPECT_EQ(frame.TitleLine()->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    m_frame.reset();
    m_context.reset();
  }
  CMainFrame& frame = OpenFrame("[KIV Config]\nView Num=1\n[KIV FT2]\nFT2=1\nMinor Version=7\n");
  // The same minor version 7 is padded to two digits in the title line and to three in the About
  // dialog.
  EXPECT_EQ(frame.TitleLine()->text().toStdString(), "KIV V07");
  {
    // The dialog lives on the stack with the frame as its parent. Its block must end before
    // m_frame is reset, because a Qt parent deletes the children it still has.
    CAboutDlg about(&frame);
    EXPECT_EQ(about.VersionLine()->text().toStdString(), "KIV Version 1.0.007") << "Help/About names the FT2 version";
  }
  m_frame.reset();
  // The frame is gone by now, so the value read back comes from the settings and not from a widget
  // that saves itself.
  m_context->CloseSettings(true);
  const std::string written = kiv::ReadWholeFile(m_dir.File("config.ini")).value_or("");
  EXPECT_NE(written.find("Minor Version=7"), std::string::npos) << written;
}

TEST_F(MainFrameTest, TheTreeFollowsPlugsAndUnplugsOnTheBench) {
  ASSERT_NO_FATAL_FAILURE(StartBench("demo"));
  CMainFrame& frame = OpenFrame("[KIV Config]\nView Num=2\nHub Level Count=2\n");
  ASSERT_TRUE(frame.InitFlows());
  QTreeWidget* tree = frame.Tree();
  // Each of the two hubs stands for two top-level items, which is why the count falls from 4 to 2
  // when hub2 is unplugged.
  ASSERT_TRUE(WaitFor([&] { return tree->topLevelItemCount() == 4; })) << TopItems(tree).size();
  const std::vector<std::string> top = TopItems(tree);
  // hub1's USB 2 half: hub1a in place of port 1, the disk's port marked.
  const QTreeWidgetItem* hub1 = tree->topLevelItem(0);
  ASSERT_EQ(hub1->childCount(), 4) << top[0];
  EXPECT_TRUE(hub1->child(0)->text(0).startsWith("Hub-2.0 [")) << hub1->child(0)->text(0).toStdString();
  EXPECT_EQ(hub1->child(1)->text(0).toStdString(), "Port 2:");

  SetPlugged("hub1a", false);
  // The item is fetched from the tree on each try, instead of reusing hub1 from above, since an
  // update may have replaced the items. The freed port returns as a plain "Port 1:" row without
  // children.
  ASSERT_TRUE(WaitFor([&] { return tree->topLevelItem(0)->child(0)->text(0) == "Port 1:"; }));
  EXPECT_EQ(tree->topLevelItem(0)->child(0)->childCount(), 0);
  SetPlugged("hub2", false);
  ASSERT_TRUE(WaitFor([&] { return tree->topLevelItemCount() == 2; }));
  // The hubs come back in another order than they left, and the wait covers both, so the final
  // comparison sees the complete tree.
  SetPlugged("hub2", true);
  SetPlugged("hub1a", true);
  ASSERT_TRUE(WaitFor([&] {
    return tree->topLevelItemCount() == 4 && tree->topLevelItem(0)->child(0)->text(0).startsWith("Hub-");
  }));
  EXPECT_EQ(TopItems(tree), top) << "the same hubs come back in the same order";
}

TEST_F(MainFrameTest, TheResultPaneShowsCountsAndRatesOnTheirColours) {
  ASSERT_NO_FATAL_FAILURE(StartBench("empty"));
  CMainFrame& frame = OpenFrame("[KIV Config]\nView Num=2\n");
  kiv::ResultStatistics& results = frame.Objects().Results();
  results.SetViewNum(2);
  // Two passes and one failure for the first slot give 2 / 3 = 66.67%. Two of the results arrive
  // after the end of the test and count all the same. The second slot has no result, and its rate
  // reads 0.00% without a division by zero.
  results.OnTestStart(1000, 0);
  results.OnTestResult(1, 0);
  results.OnTestEnd(2500, 0);
  results.OnTestResult(1, 0);
  results.OnTestResult(0, 0);
  // Gives the pane the chance to take over the new counts before its text is read.
  QApplication::processEvents();
  const QString text = frame.ResultPane()->toPlainText();
  EXPECT_TRUE(text.contains("ALL :0003")) << text.toStdString();
  EXPECT_TRUE(text.contains("PASS RATE:66.67%")) << text.toStdString();
  EXPECT_TRUE(text.contains("DUT 01 PASS RATE: 0.00%")) << text.toStdString();
  EXPECT_FALSE(text.contains("DUT 02")) << "View Num 2 shows two groups";
  // A text cursor reports the format of the character before it, so it is placed one past the
  // start of the piece to read the format of its first character.
  auto backgroundAt = [&](const QString& piece) {
    QTextCursor c(frame.ResultPane()->document());
    c.setPosition(static_cast<int>(text.indexOf(piece)) + 1);
    return c.charFormat().background();
  };
  EXPECT_EQ(backgroundAt("FAIL:0001").color(), QColor(244, 138, 138));
  EXPECT_EQ(backgroundAt("PASS:0002").color(), QColor(138, 244, 138));
  EXPECT_EQ(backgroundAt("ALL :").style(), Qt::NoBrush) << "plain pieces show the pane's grey";
  EXPECT_EQ(frame.ResultPane()->palette().color(QPalette::Base), QColor(222, 222, 222));
}

TEST_F(MainFrameTest, AClosingWindowWaitsForItsTestingSlotsThenWritesTheSettings) {
  ASSERT_NO_FATAL_FAILURE(StartBench("eight"));
  kivbench::FirmwareRecipe recipe;
  recipe.version = 0x0150;
  std::string error;
  // A failure shows as an empty image with the reason in error, so emptiness is checked before the
  // file is written.
  const std::vector<BYTE> image = kivbench::MakeFirmware(recipe, &error);
  ASSERT_FALSE(image.empty()) << error;
  m_dir.Write("fw.bin", std::string(image.begin(), image.end()));
  // "Wait Hub Remove Time=1000" is also the mark looked for in the written file at the end.
  CMainFrame& frame = OpenFrame(
      "[KIV Config]\nView Num=8\nUpdate FW=1\nSelect Flash Level0=1\nFlash Or Efuse Level0=1\n"
      "FW Path Level0=fw.bin\nWait Hub Remove Time=1000\n");
  ASSERT_TRUE(frame.InitFlows());
  frame.OnReStart();
  // A percentage in the last pane shows that an update is under way. Closing earlier could find no
  // testing slot, and the window would then go at once.
  ASSERT_TRUE(WaitFor([&] { return frame.Pane(7)->Log()->toPlainText().contains("%"); }))
      << frame.Pane(7)->Log()->toPlainText().toStdString();
  frame.close();
  EXPECT_TRUE(frame.isVisible()) << "the window stays until the slots have stopped";
  EXPECT_FALSE(frame.CanClose());
  frame.close();  // a second close changes nothing
  // The wait processes events, which lets the slots finish and the postponed close go through.
  ASSERT_TRUE(WaitFor([&] { return !frame.isVisible(); }));
  EXPECT_TRUE(frame.CanClose());
  EXPECT_TRUE(frame.Finish());
  // After Finish the worker thread object is gone as well, so nothing is left running behind the
  // closed window.
  EXPECT_EQ(g_pKivThread, nullptr);
  const std::string written = kiv::ReadWholeFile(m_dir.File("config.ini")).value_or("");
  EXPECT_NE(written.find("Wait Hub Remove Time=1000"), std::string::npos) << written;
}

// Eight slots in a window of 1024 x 768, as on a small operator screen: two
// hubs fail their update, the others pass. Every pane shows its last line,
// each failed pane its reason as well, and no line runs past its pane.
TEST_F(MainFrameTest, AtTenTwentyFourByEightPanesKeepTheirVerdictAndReasonInViewAndNothingIsCut) {
  ASSERT_NO_FATAL_FAILURE(StartBench("eight"));
  kivbench::FirmwareRecipe recipe;
  recipe.version = 0x0151;
  std::string error;
  const std::vector<BYTE> image = kivbench::MakeFirmware(recipe, &error);
  ASSERT_FALSE(image.empty()) << error;
  m_dir.Write("fw.bin", std::string(image.begin(), image.end()));
  struct Failing {
    int slot;
    const char* chip;
    const char* op;
    const char* reason;
  };
  // Slots count from 0 and the hub names from 1, so slot 2 is hub3 and slot 5 is hub6. The two
  // faults hit different steps, write and erase, so each pane has its own reason to show.
  const std::vector<Failing> failing = {{2, "hub3", "QvHub_WriteFlash2", "Update flash fail."},
                                        {5, "hub6", "QvHub_EraseFlash2", "Erase Flash Fail."}};
  {
    // The faults are in place, and the session closed, before the frame starts its flows.
    kivbench::Session s(kivbench::Bench::Get());
    for (const Failing& f : failing) {
      ASSERT_TRUE(s.AddFault({.element = s.FindElement(f.chip), .op = f.op}, &error)) << error;
    }
  }
  CMainFrame& frame = OpenFrame(
      "[KIV Config]\nView Num=8\nHub Level Count=1\nUpdate FW=1\nSelect Flash Level0=1\n"
      "Flash Or Efuse Level0=1\nFW Path Level0=fw.bin\n",
      QSize(1024, 768));
  ASSERT_TRUE(frame.InitFlows());
  frame.OnReStart();
  // Two conditions per pane: the text has reached its last line, and the widget has drawn that
  // very revision. Without the second, the geometry below could be measured on an older text than
  // the one in the model.
  auto settled = [&] {
    for (int i = 0; i < 8; ++i) {
      CRightView& pane = frame.Objects().Pane(i);
      if (pane.Text().find("Please Remove ZEL Hub Device ..\n") == std::string::npos) return false;
      if (frame.Pane(i)->DrawnRevision() != pane.Revision()) return false;
    }
    return true;
  };
  // What the widgets drew stays until events are processed again.
  ASSERT_TRUE(WaitFor(settled));

  // Whether the line of a pane that holds the text lies wholly in its view.
  auto inView = [](const kiv::ui::SlotPaneWidget* pane, const QString& text) {
    const QTextEdit* log = pane->Log();
    for (QTextBlock b = log->document()->begin(); b.isValid(); b = b.next()) {
      if (!b.text().contains(text)) continue;
      const QRectF r = log->document()->documentLayout()->blockBoundingRect(b);
      const int top = log->verticalScrollBar()->value();
      return r.top() >= top && r.bottom() <= top + log->viewport()->height();
    }
    return false;
  };
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const kiv::ui::SlotPaneWidget* pane = frame.Pane(i);
    const QTextEdit* log = pane->Log();
    EXPECT_TRUE(inView(pane, "Please Remove ZEL Hub Device ..")) << log->toPlainText().toStdString();
    // The document width is compared as well as the scroll bar, since a hidden bar alone would not
    // show that a line is cut.
    EXPECT_LE(log->document()->size().width(), log->viewport()->width()) << "a line runs past the pane";
    EXPECT_FALSE(log->horizontalScrollBar()->isVisible());
  }
  for (const Failing& f : failing) {
    SCOPED_TRACE(f.chip);
    EXPECT_EQ(frame.Objects().Pane(f.slot).GetPic(), kiv::PanePicture::kFail);
    // The reason stands above the last line in the log, so both must fit into the small pane at
    // the same time.
    EXPECT_TRUE(inView(frame.Pane(f.slot), f.reason)) << frame.Pane(f.slot)->Log()->toPlainText().toStdString();
  }
}

}  // namespace
