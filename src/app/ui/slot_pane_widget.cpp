#include "app/ui/slot_pane_widget.h"

#include <QPainter>
#include <QPalette>
#include <QScrollBar>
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
  m_richLog->setLineWrapMode(QTextEdit::NoWrap);
  m_richLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_richLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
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
  if (snapshot.picture != m_shownPicture || !m_drawnOnce) {
    m_shownPicture = snapshot.picture;
    m_btnPic->SetBitmap(m_pictures.Get(snapshot.picture));
  }
  m_drawn = snapshot.revision;
  m_drawnOnce = true;
}

void SlotPaneWidget::ApplyRuns(const PaneSnapshot& snapshot) {
  QTextDocument* doc = m_richLog->document();
  QTextCursor cursor(doc);
  cursor.beginEditBlock();
  // Keep the first keepLines lines; everything after them is redrawn.
  const QTextBlock keep = doc->findBlockByNumber(static_cast<int>(snapshot.keepLines));
  if (snapshot.keepLines == 0 || !keep.isValid()) {
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    if (snapshot.keepLines != 0) {
      // The drawn text does not reach that far: start over from a full copy.
      cursor.endEditBlock();
      m_drawnOnce = false;
      ApplyRuns(m_pane.Snapshot());
      return;
    }
  } else {
    cursor.setPosition(keep.position());
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
  }
  cursor.movePosition(QTextCursor::End);
  for (const PaneRun& run : snapshot.runs) {
    QTextCharFormat format;
    const RgbColor background = KindBackground(run.kind);
    format.setForeground(ToQColor(ReadableTextColor(run.color, background)));
    format.setBackground(ToQColor(background));
    format.setFontWeight(kPaneTextBold ? QFont::Bold : QFont::Normal);
    format.setFontPointSize(kPaneTextTwips / 20.0);
    cursor.insertText(QString::fromStdString(run.text), format);
  }
  cursor.endEditBlock();
  QScrollBar* bar = m_richLog->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void SlotPaneWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const PaneLayout layout = ComputePaneLayout(width(), height());
  m_richLog->setGeometry(layout.logX, 0, layout.logWidth, layout.height);
  m_btnPic->setGeometry(layout.picX, 0, layout.picWidth, layout.height);
}

}  // namespace kiv::ui
