#pragma once
// The view of one slot pane (views/slot_pane.h): the coloured log on the left
// two thirds, the status picture on the right third.
//
// Writers change only the model, from any thread. Each change schedules at
// most one queued refresh of the widget; the refresh takes the model's
// changes since the revision it last drew as one snapshot and applies them
// whole, so a burst of writes costs one repaint and the GUI thread never
// waits for a writer. Of a snapshot it edits only the lines that differ from
// what it shows, and the picture only when it is another: a refresh that
// finds the pane as drawn touches nothing and paints nothing.
#include <QLabel>
#include <QPixmap>
#include <QTextEdit>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "views/slot_pane.h"

namespace kiv::ui {

class PictureStore;

// The status picture: the bitmap, and an optional overlay over it, stretched
// to the whole widget with white transparent.
class CPicButton : public QWidget {
  Q_OBJECT
 public:
  explicit CPicButton(QWidget* parent = nullptr);
  void SetBitmap(const QPixmap& pixmap);
  void SetOverlay(const QPixmap& overlay);
  const QPixmap& Bitmap() const { return m_bitmap; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap m_bitmap;
  QPixmap m_hOverlay;
};

// The frame's title line: red text on the button face, centred.
class CTbStatic : public QLabel {
  Q_OBJECT
 public:
  explicit CTbStatic(QWidget* parent = nullptr);
  static constexpr QRgb kTextColor = 0xFFFF0000;
};

class SlotPaneWidget : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kLogMargin = 2;  // pixels around the log's text

  SlotPaneWidget(CRightView& pane, const PictureStore& pictures, QWidget* parent = nullptr);
  ~SlotPaneWidget() override;

  QTextEdit* Log() const { return m_richLog; }
  CPicButton* Picture() const { return m_btnPic; }
  std::uint64_t DrawnRevision() const { return m_drawn; }
  // Edits of the log's document since the widget was made, for tests.
  int DocumentEdits() const { return m_edits; }

  // Draws what changed since the last refresh (normally queued by the
  // model's change hook; tests call it to settle).
  void Refresh();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ApplyRuns(const PaneSnapshot& snapshot);
  // Scrolls to the end, or, after a failed round, so that its reason stays
  // in view.
  void KeepInView();
  // Replaces the document from the start of a line with runs.
  void Redraw(std::size_t line, const std::vector<PaneRun>& runs);

  CRightView& m_pane;
  const PictureStore& m_pictures;
  QTextEdit* m_richLog;
  CPicButton* m_btnPic;
  PanePicture m_shownPicture = PanePicture::kNone;
  std::uint64_t m_drawn = 0;
  bool m_drawnOnce = false;
  std::vector<PaneRun> m_drawnRuns;  // what the document shows, merged as the model merges
  int m_edits = 0;
};

// The character format of a pane write: the slot's colour (made readable on
// the background, views/text_contrast.h), the kind's background, bold, 10
// points.
QColor ToQColor(RgbColor color);

}  // namespace kiv::ui
