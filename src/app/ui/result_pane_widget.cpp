/*
 * Shows the statistics model as coloured, read-only text. The constructor installs a change hook
 * on the model and draws once; later changes come back through the hook to Refresh, which takes a
 * snapshot and replaces the whole document.
 */
#include "app/ui/result_pane_widget.h"

#include <QPalette>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>

#include "app/ui/gui_thread.h"
#include "app/ui/slot_pane_widget.h"

namespace kiv::ui {

ResultPaneWidget::ResultPaneWidget(ResultStatistics& model, QWidget* parent)
    : QTextEdit(parent), m_model(model) {
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QPalette p = palette();
  p.setColor(QPalette::Base, ToQColor(kResultPaneBackground));
  setPalette(p);
  QFont mono(QStringLiteral("Monospace"));
  mono.setStyleHint(QFont::TypeWriter);
  mono.setPointSize(10);
  mono.setBold(true);
  document()->setDefaultFont(mono);

  m_model.SetChangeHook(CoalescedRefresh(this, [this] { Refresh(); }));
  Refresh();
}

// The hook captures this widget, so it must be withdrawn here, and the model has to outlive the
// view.
ResultPaneWidget::~ResultPaneWidget() { m_model.SetChangeHook({}); }

void ResultPaneWidget::Refresh() {
  const ResultSnapshot snapshot = m_model.Snapshot();
  // m_drawnOnce lets the first draw through even when the model's revision is still 0, the initial
  // m_drawn.
  if (m_drawnOnce && snapshot.revision == m_drawn) return;
  QTextCursor cursor(document());
  cursor.beginEditBlock();
  cursor.select(QTextCursor::Document);
  cursor.removeSelectedText();
  for (const ResultRun& run : snapshot.runs) {
    QTextCharFormat format;
    format.setForeground(ToQColor(kResultTextColor));
    if (run.kind == LineKind::kPlain) {
      format.clearBackground();  // the pane's grey
    } else {
      format.setBackground(ToQColor(ResultBackground(run.kind)));
    }
    format.setFontWeight(QFont::Bold);
    format.setFontPointSize(10);
    cursor.insertText(QString::fromStdString(run.text), format);
  }
  cursor.endEditBlock();
  // Set after the edit block closes, so the maximum reflects the new text.
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  m_drawn = snapshot.revision;
  m_drawnOnce = true;
}

}  // namespace kiv::ui
