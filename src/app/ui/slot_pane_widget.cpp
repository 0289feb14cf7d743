#include "app/ui/slot_pane_widget.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>

#include "app/ui/gui_thread.h"
#include "app/ui/pictures.h"
#include "views/text_contrast.h"

namespace kiv::ui {

QColor ToQColor(RgbColor color) { return QColor(color.r, color.g, color.b); }

CPicButton::CPicButton(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent, false); }

void CPicButton::SetBitmap(const QPixmap& pixmap) {
  m_bitmap = pixmap;
  update();
}

void CPicButton::SetOverlay(const QPixmap& overlay) {
  m_hOverlay = overlay;
  update();
}

void CPicButton::paintEvent(QPaintEvent*) {
  if (m_bitmap.isNull()) return;  // an overlay alone draws nothing
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawPixmap(rect(), m_bitmap);
  if (!m_hOverlay.isNull()) painter.drawPixmap(rect(), m_hOverlay);
}

CTbStatic::CTbStatic(QWidget* parent) : QLabel(parent) {
  setAlignment(Qt::AlignCenter);
  // A style sheet, because the toolbar's style would repaint a palette.
  setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: palette(button); }")
                    .arg(QColor::fromRgb(kTextColor).name()));
}

SlotPaneWidget::SlotPaneWidget(CRightView& pane, const PictureStore& pictures, QWidget* parent)
    : QWidget(parent),
      m_pane(pane),
      m_pictures(pictures),
      m_richLog(new QTextEdit(this)),
      m_btnPic(new CPicButton(this)) {
  m_richLog->setReadOnly(true);
  m_richLog->setUndoRedoEnabled(false);
  // Eight panes on a small screen leave each a few lines: a line longer
  // than the pane is wrapped rather than cut, so no horizontal bar takes a
  // line's height, and the margins are kept small.
  m_richLog->setLineWrapMode(QTextEdit::WidgetWidth);
  m_richLog->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  m_richLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_richLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_richLog->document()->setDocumentMargin(kLogMargin);
  QFont mono(QStringLiteral("Monospace"));
  mono.setStyleHint(QFont::TypeWriter);
  mono.setPointSize(10);
  mono.setBold(true);
  m_richLog->document()->setDefaultFont(mono);
  setMinimumHeight(0);

  m_pane.SetChangeHook(CoalescedRefresh(this, [this] { Refresh(); }));
  Refresh();
}

SlotPaneWidget::~SlotPaneWidget() { m_pane.SetChangeHook({}); }

void SlotPaneWidget::Refresh() {
  const PaneSnapshot snapshot = m_drawnOnce ? m_pane.SnapshotSince(m_drawn) : m_pane.Snapshot();
  if (m_drawnOnce && snapshot.revision == m_drawn) return;
  ApplyRuns(snapshot);
  const bool pictureChanged = snapshot.picture != m_shownPicture;
  if (pictureChanged || !m_drawnOnce) {
    m_shownPicture = snapshot.picture;
    m_btnPic->SetBitmap(m_pictures.Get(snapshot.picture));
  }
  if (pictureChanged) KeepInView();
  m_drawn = snapshot.revision;
  m_drawnOnce = true;
}

namespace {

// Runs as one text and a run per format, merged where formats meet.
void AppendRun(std::vector<PaneRun>& runs, const PaneRun& run) {
  if (run.text.empty()) return;
  if (!runs.empty() && runs.back().kind == run.kind && runs.back().color == run.color) {
    runs.back().text += run.text;
  } else {
    runs.push_back(run);
  }
}

std::size_t Length(const std::vector<PaneRun>& runs) {
  std::size_t n = 0;
  for (const PaneRun& r : runs) n += r.text.size();
  return n;
}

// The runs from text offset `from` on.
std::vector<PaneRun> TailOf(const std::vector<PaneRun>& runs, std::size_t from) {
  std::vector<PaneRun> out;
  std::size_t at = 0;
  for (const PaneRun& r : runs) {
    const std::size_t end = at + r.text.size();
    if (end > from) AppendRun(out, {r.text.substr(from > at ? from - at : 0), r.kind, r.color});
    at = end;
  }
  return out;
}

// The runs up to text offset `to`.
std::vector<PaneRun> HeadOf(const std::vector<PaneRun>& runs, std::size_t to) {
  std::vector<PaneRun> out;
  std::size_t at = 0;
  for (const PaneRun& r : runs) {
    if (at >= to) break;
    AppendRun(out, {r.text.substr(0, to - at), r.kind, r.color});
    at += r.text.size();
  }
  return out;
}

std::size_t LinesIn(const std::vector<PaneRun>& runs) {
  std::size_t n = 0;
  for (const PaneRun& r : runs) n += static_cast<std::size_t>(std::count(r.text.begin(), r.text.end(), '\n'));
  return n;
}

// Offset of the start of line `line` (counted at "\n") in runs; npos when
// they hold fewer line ends.
std::size_t LineOffset(const std::vector<PaneRun>& runs, std::size_t line) {
  if (line == 0) return 0;
  std::size_t at = 0;
  for (const PaneRun& r : runs) {
    for (std::size_t i = 0; i < r.text.size(); ++i) {
      if (r.text[i] == '\n' && --line == 0) return at + i + 1;
    }
    at += r.text.size();
  }
  return std::string::npos;
}

// The line (counted at "\n") of the first character of the first fail text
// that is not a line end; npos when there is none.
std::size_t FirstFailLine(const std::vector<PaneRun>& runs) {
  std::size_t line = 0;
  for (const PaneRun& r : runs) {
    for (const char c : r.text) {
      if (r.kind == LineKind::kFail && c != '\n') return line;
      if (c == '\n') ++line;
    }
  }
  return std::string::npos;
}

// Length of the common start of two runs lists (text and format alike).
std::size_t CommonStart(const std::vector<PaneRun>& a, const std::vector<PaneRun>& b) {
  std::size_t n = 0;
  std::size_t i = 0;
  std::size_t j = 0;
  std::size_t ai = 0;  // offset within a[i]
  std::size_t bj = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].kind != b[j].kind || a[i].color != b[j].color) break;
    const std::size_t left = std::min(a[i].text.size() - ai, b[j].text.size() - bj);
    std::size_t k = 0;
    while (k < left && a[i].text[ai + k] == b[j].text[bj + k]) ++k;
    n += k;
    if (k < left) break;
    ai += k;
    bj += k;
    if (ai == a[i].text.size()) {
      ++i;
      ai = 0;
    }
    if (bj == b[j].text.size()) {
      ++j;
      bj = 0;
    }
  }
  return n;
}

}  // namespace

void SlotPaneWidget::ApplyRuns(const PaneSnapshot& snapshot) {
  const std::size_t from = LineOffset(m_drawnRuns, snapshot.keepLines);
  if (from == std::string::npos) {
    // The drawn text does not reach that far: start over from a full copy.
    ApplyRuns(m_pane.Snapshot());
    return;
  }
  // What the pane shows after this snapshot, and how much of it is drawn
  // already: only the lines after that are edited.
  std::vector<PaneRun> wanted = HeadOf(m_drawnRuns, from);
  for (const PaneRun& r : snapshot.runs) AppendRun(wanted, r);
  const std::size_t same = CommonStart(m_drawnRuns, wanted);
  if (same == Length(m_drawnRuns) && same == Length(wanted)) return;
  const std::size_t line = LinesIn(HeadOf(wanted, same));
  Redraw(line, TailOf(wanted, LineOffset(wanted, line)));
  m_drawnRuns = std::move(wanted);
}

void SlotPaneWidget::Redraw(std::size_t line, const std::vector<PaneRun>& runs) {
  QTextDocument* doc = m_richLog->document();
  QTextCursor cursor(doc);
  cursor.beginEditBlock();
  const QTextBlock first = doc->findBlockByNumber(static_cast<int>(line));
  cursor.setPosition(first.isValid() ? first.position() : 0);
  cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  for (const PaneRun& run : runs) {
    QTextCharFormat format;
    const RgbColor background = KindBackground(run.kind);
    format.setForeground(ToQColor(ReadableTextColor(run.color, background)));
    format.setBackground(ToQColor(background));
    format.setFontWeight(kPaneTextBold ? QFont::Bold : QFont::Normal);
    format.setFontPointSize(kPaneTextTwips / 20.0);
    cursor.insertText(QString::fromStdString(run.text), format);
  }
  cursor.endEditBlock();
  ++m_edits;
  KeepInView();
}

void SlotPaneWidget::KeepInView() {
  QTextDocument* doc = m_richLog->document();
  QAbstractTextDocumentLayout* layout = doc->documentLayout();
  QScrollBar* bar = m_richLog->verticalScrollBar();
  // The end: the last line that holds text at the bottom. Lines end with a
  // line end, so the block after the last one is empty; showing it would
  // cost a line of the few a pane has.
  QTextBlock last = doc->lastBlock();
  if (last.text().isEmpty() && last.previous().isValid()) last = last.previous();
  const int bottom = static_cast<int>(std::ceil(layout->blockBoundingRect(last).bottom())) + kLogMargin;
  int value = std::clamp(bottom - m_richLog->viewport()->height(), 0, bar->maximum());
  // After a failed round (or a stop that followed one) the round's first
  // fail line is its reason: it stays in view, at the top when the lines
  // after it do not all fit.
  if (m_shownPicture == PanePicture::kFail || m_shownPicture == PanePicture::kStopped) {
    const std::size_t line = FirstFailLine(m_drawnRuns);
    const QTextBlock block = line == std::string::npos ? QTextBlock() : doc->findBlockByNumber(static_cast<int>(line));
    if (block.isValid()) value = std::min(value, static_cast<int>(layout->blockBoundingRect(block).top()));
  }
  bar->setValue(value);
}

void SlotPaneWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const PaneLayout layout = ComputePaneLayout(width(), height());
  m_richLog->setGeometry(layout.logX, 0, layout.logWidth, layout.height);
  m_btnPic->setGeometry(layout.picX, 0, layout.picWidth, layout.height);
  // Another width wraps the lines anew, another height shows more or fewer.
  KeepInView();
}

}  // namespace kiv::ui
