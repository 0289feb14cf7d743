// The slot pane's widget draws what the model holds: each kind of write in
// the slot's colour (kept readable) on its background, progress and removal
// lines rewritten in place, the status picture, and writes from other threads
// arriving as queued refreshes.
#include "app/ui/slot_pane_widget.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/pictures.h"
#include "support/temp_dir.h"

namespace {

using kiv::LineKind;
using kiv::PanePicture;
using kiv::RgbColor;

QColor Q(RgbColor c) { return QColor(c.r, c.g, c.b); }

// The contrast of two colours by their relative luminance (sRGB), as the
// usual readability threshold of 4.5:1 measures it.
double Contrast(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto lin = [](int v) {
      const double x = v / 255.0;
      return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.red()) + 0.7152 * lin(c.green()) + 0.0722 * lin(c.blue());
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colours at the first character of each line of the log.
struct DrawnLine {
  std::string text;
  QColor foreground;
  QColor background;
  bool bold;
};

std::vector<DrawnLine> Lines(const QTextEdit* log) {
  std::vector<DrawnLine> out;
  for (QTextBlock b = log->document()->begin(); b.isValid(); b = b.next()) {
    if (b.text().isEmpty()) continue;
    QTextCursor c(b);
    c.movePosition(QTextCursor::NextCharacter);
    const QTextCharFormat f = c.charFormat();
    out.push_back({b.text().toStdString(), f.foreground().color(), f.background().color(),
                   f.fontWeight() >= QFont::Bold});
  }
  return out;
}

class SlotPaneWidgetTest : public ::testing::Test {
 protected:
  void Settle() { QCoreApplication::processEvents(); }
  kiv::ui::PictureStore m_pictures;
};

TEST_F(SlotPaneWidgetTest, EachKindOfWriteIsDrawnOnItsBackgroundInTheSlotsColourKeptReadable) {
  const RgbColor backgrounds[] = {{255, 255, 255}, {244, 138, 138}, {138, 244, 138}};
  // Slot 8 stands for a number outside the colour table: black.
  for (int slot = 0; slot <= 8; ++slot) {
    const RgbColor specified = slot < 8 ? g_crSlotText[slot] : RgbColor{0, 0, 0};
    CRightView pane(slot);
    pane.ResetCharFormat();
    kiv::ui::SlotPaneWidget widget(pane, m_pictures);
    pane.ShowMsg("plain line\n");
    pane.ShowFailMsg("Update Fail\n");
    pane.ShowPassMsg("PASS\n");
    Settle();
    const std::vector<DrawnLine> lines = Lines(widget.Log());
    ASSERT_EQ(lines.size(), 3u) << "slot " << slot;
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE("slot " + std::to_string(slot) + ", " + lines[i].text);
      const QColor fg = lines[i].foreground;
      const QColor bg = lines[i].background;
      EXPECT_EQ(bg, Q(backgrounds[i]));
      EXPECT_TRUE(lines[i].bold);
      EXPECT_GE(Contrast(fg, bg), 4.5) << fg.name().toStdString() << " on " << bg.name().toStdString();
      if (Contrast(Q(specified), bg) >= 4.5) {
        EXPECT_EQ(fg, Q(specified)) << "a readable colour is kept";
      } else {
        // The same hue, darker (every background here is light), and no
        // darker than it needs: a tenth of the way back fails.
        EXPECT_LE(std::abs(fg.hsvHue() - Q(specified).hsvHue()), 2) << fg.name().toStdString();
        EXPECT_LT(fg.value(), Q(specified).value());
        const QColor lessDark((fg.red() * 9 + specified.r) / 10, (fg.green() * 9 + specified.g) / 10,
                              (fg.blue() * 9 + specified.b) / 10);
        EXPECT_LT(Contrast(lessDark, bg), 4.5) << lessDark.name().toStdString();
      }
    }
    EXPECT_EQ(widget.Log()->toPlainText().toStdString(), pane.Text());
  }
}

TEST_F(SlotPaneWidgetTest, ProgressAndRemovalRewriteTheirLineInPlace) {
  CRightView pane(1);
  pane.ResetCharFormat();
  kiv::ui::SlotPaneWidget widget(pane, m_pictures);
  pane.ShowMsg("Start\n");
  for (int p : {0, 50, 100}) {
    pane.ShowProgress("Erase", p);
    Settle();  // each step drawn, so the widget edits rather than redraws
  }
  pane.ShowProgress("Write", 0);
  Settle();
  for (int i = 0; i < 10; ++i) {
    pane.ShowRemoveMsg("Please Remove ZEL Hub Device ", 2);
    Settle();
  }
  EXPECT_EQ(widget.Log()->toPlainText().toStdString(),
            "Start\nErase 100% \nWrite 0% \nPlease Remove ZEL Hub Device ..\n");
  pane.ClearMsg();
  Settle();
  EXPECT_EQ(widget.Log()->toPlainText().toStdString(), "");
}

// A waiting slot clears its pane and writes the same prompt and picture five
// times a second: the widget edits nothing and sets no picture for it, while
// a real change edits from its first changed line only.
TEST_F(SlotPaneWidgetTest, APaneThatComesBackAsDrawnIsNotDrawnAgain) {
  CRightView pane(1);
  pane.ResetCharFormat();
  kiv::ui::SlotPaneWidget widget(pane, m_pictures);
  pane.ShowMsg("Start\n");
  pane.ShowMsg("Wait Insert Zel Hub ..\n");
  pane.SetWaitPic();
  Settle();
  const int edits = widget.DocumentEdits();
  const qint64 picture = widget.Picture()->Bitmap().cacheKey();
  int changes = 0;
  QObject::connect(widget.Log()->document(), &QTextDocument::contentsChange, [&] { ++changes; });
  for (int i = 0; i < 20; ++i) {
    pane.ClearMsg();
    pane.ShowMsg("Start\n");
    pane.ShowMsg("Wait Insert Zel Hub ..\n");
    pane.SetWaitPic();
    if (i % 4 == 0) Settle();  // some refreshes run between the writes, some after
  }
  Settle();
  EXPECT_EQ(widget.DocumentEdits(), edits);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(widget.Picture()->Bitmap().cacheKey(), picture);
  EXPECT_EQ(widget.Log()->toPlainText().toStdString(), pane.Text());

  // The cleared pane drawn as such, then the text back: both drawn.
  pane.ClearMsg();
  Settle();
  EXPECT_EQ(widget.Log()->toPlainText().toStdString(), "");
  pane.ShowMsg("Start\n");
  Settle();
  EXPECT_EQ(widget.Log()->toPlainText().toStdString(), "Start\n");

  // A change of the last line leaves the lines before it in the document.
  pane.ShowMsg("Wait Insert Zel Hub ..\n");
  Settle();
  int firstEdited = -1;
  QObject::connect(widget.Log()->document(), &QTextDocument::contentsChange, [&](int position, int, int) {
    firstEdited = firstEdited < 0 ? position : std::min(firstEdited, position);
  });
  const int before = widget.DocumentEdits();
  pane.ClearMsg();
  pane.ShowMsg("Start\n");
  pane.ShowFailMsg("Hub not found\n");
  Settle();
  EXPECT_EQ(widget.DocumentEdits(), before + 1);
  EXPECT_EQ(firstEdited, 6) << "the unchanged first line stays";
  EXPECT_EQ(widget.Log()->toPlainText().toStdString(), "Start\nHub not found\n");
  const std::vector<DrawnLine> lines = Lines(widget.Log());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].background, Q(RgbColor{244, 138, 138}));
}

TEST_F(SlotPaneWidgetTest, WritesFromAnotherThreadArriveWholeAsQueuedRefreshes) {
  CRightView pane(3);
  pane.ResetCharFormat();
  kiv::ui::SlotPaneWidget widget(pane, m_pictures);
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      if (i % 2 == 0) {
        pane.ShowFailMsg("fail " + std::to_string(i) + "\n");
      } else {
        pane.ShowPassMsg("pass " + std::to_string(i) + "\n");
      }
    }
  });
  writer.join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return widget.DrawnRevision() == pane.Revision(); }, 5000));
  const std::vector<DrawnLine> lines = Lines(widget.Log());
  ASSERT_EQ(lines.size(), 200u);
  for (const DrawnLine& l : lines) {
    const bool fail = l.text.rfind("fail", 0) == 0;
    EXPECT_EQ(l.background, Q(fail ? RgbColor{244, 138, 138} : RgbColor{138, 244, 138})) << l.text;
  }
}

TEST_F(SlotPaneWidgetTest, ThePictureFollowsTheModelAndTheLayoutSplitsTwoThirds) {
  CRightView pane(0);
  kiv::ui::SlotPaneWidget widget(pane, m_pictures);
  widget.resize(301, 90);
  widget.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
  EXPECT_EQ(widget.Log()->geometry(), QRect(0, 0, 200, 90));
  EXPECT_EQ(widget.Picture()->geometry(), QRect(200, 0, 100, 90));
  pane.SetPassPic();
  Settle();
  ASSERT_FALSE(widget.Picture()->Bitmap().isNull()) << "BMP/PASS.BMP beside the test program";
  EXPECT_EQ(widget.Picture()->Bitmap().cacheKey(), m_pictures.Get(PanePicture::kPass).cacheKey());
  pane.ClearPic();
  Settle();
  EXPECT_TRUE(widget.Picture()->Bitmap().isNull());
}

// Each status picture the model can hold is a picture of its own on screen:
// a stopped slot never shows the last verdict or nothing at all.
TEST_F(SlotPaneWidgetTest, EveryStatusPictureIsDrawnFromABitmapOfItsOwn) {
  CRightView pane(0);
  kiv::ui::SlotPaneWidget widget(pane, m_pictures);
  widget.resize(300, 90);
  widget.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
  struct Case {
    void (CRightView::*set)();
    PanePicture picture;
  };
  const std::vector<Case> cases = {
      {&CRightView::SetPassPic, PanePicture::kPass},   {&CRightView::SetFailPic, PanePicture::kFail},
      {&CRightView::SetWaitPic, PanePicture::kWait},   {&CRightView::SetUsb2Pic, PanePicture::kUsb2},
      {&CRightView::SetUsb3Pic, PanePicture::kUsb3},   {&CRightView::SetStopPic, PanePicture::kStopped},
  };
  std::vector<QImage> seen;
  for (const Case& c : cases) {
    (pane.*c.set)();
    Settle();
    const QPixmap& shown = widget.Picture()->Bitmap();
    ASSERT_FALSE(shown.isNull()) << static_cast<int>(c.picture) << ": its BMP file beside the test program";
    EXPECT_EQ(shown.cacheKey(), m_pictures.Get(c.picture).cacheKey()) << static_cast<int>(c.picture);
    const QImage image = shown.toImage();
    for (const QImage& other : seen) EXPECT_NE(image, other) << static_cast<int>(c.picture);
    seen.push_back(image);
  }
}

// The log follows its end; once a round has failed (or the slot stopped
// after one), the round's first fail line, its reason, stays in view: at the
// top when the lines after it do not fit, and with the end when they do.
TEST_F(SlotPaneWidgetTest, AfterAFailedRoundItsReasonStaysInViewAndOtherwiseTheEnd) {
  struct Case {
    const char* what;
    int linesAfter;  // plain lines after the reason
    void (CRightView::*picture)();
    bool reasonInView;
    bool endInView;
  };
  const std::vector<Case> cases = {
      {"testing", 8, &CRightView::ClearPic, false, true},
      {"failed, long tail", 8, &CRightView::SetFailPic, true, false},
      {"stopped after the fail", 8, &CRightView::SetStopPic, true, false},
      {"failed, short tail", 1, &CRightView::SetFailPic, true, true},
      {"passed", 8, &CRightView::SetPassPic, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRightView pane(0);
    kiv::ui::SlotPaneWidget widget(pane, m_pictures);
    widget.resize(300, 90);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    for (int i = 0; i < 12; ++i) pane.ShowMsg("step " + std::to_string(i) + "\n");
    pane.ShowFailMsg("the reason\n");
    for (int i = 0; i < c.linesAfter; ++i) pane.ShowMsg("after " + std::to_string(i) + "\n");
    (pane.*c.picture)();
    Settle();
    const QTextEdit* log = widget.Log();
    auto inView = [&](const QString& text) {
      for (QTextBlock b = log->document()->begin(); b.isValid(); b = b.next()) {
        if (b.text() != text) continue;
        const QRectF r = log->document()->documentLayout()->blockBoundingRect(b);
        const int top = log->verticalScrollBar()->value();
        return r.top() >= top && r.bottom() <= top + log->viewport()->height();
      }
      return false;
    };
    EXPECT_EQ(inView("the reason"), c.reasonInView);
    EXPECT_EQ(inView(QString::fromStdString("after " + std::to_string(c.linesAfter - 1))), c.endInView);
  }
}

}  // namespace
