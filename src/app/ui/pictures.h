#pragma once
// The pictures the window shows: the slot panes' status pictures and the
// configuration dialog's level pictures from BMP/ in the program's directory,
// and the hub tree's icons from the program's resources. White is the
// transparent colour of every one. A file that is missing or unreadable
// gives a null pixmap: no picture, no message.
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <array>

#include "views/slot_pane.h"

namespace kiv::ui {

QPixmap LoadTransparentBitmap(const QString& path);

// The status pictures, loaded once on the GUI thread.
class PictureStore {
 public:
  PictureStore();
  const QPixmap& Get(PanePicture picture) const;

 private:
  // By PanePicture, the last of which is kStopped; kNone stays null.
  std::array<QPixmap, static_cast<size_t>(PanePicture::kStopped) + 1> m_pixmaps;
};

// BMP/LEVEL_COUNT_<n>.BMP for the texts "1" to "4"; null for any other.
QPixmap LevelCountPicture(const QString& levelCount);

QIcon HubIcon();
QIcon PortIcon();

}  // namespace kiv::ui
