#include "app/ui/pictures.h"

#include <QBitmap>
#include <QFileInfo>
#include <QImage>

#include "config/general.h"
#include "views/hub_tree_model.h"

// The icons are compiled into the program; a static library needs this to
// keep them.
static void InitIconResources() { Q_INIT_RESOURCE(icons); }

namespace kiv::ui {

QPixmap LoadTransparentBitmap(const QString& path) {
  // Only regular files are read: a directory or device of that name gives no
  // picture.
  if (!QFileInfo(path).isFile()) return QPixmap();
  QImage image(path);
  if (image.isNull()) return QPixmap();
  QPixmap pixmap = QPixmap::fromImage(image);
  pixmap.setMask(QBitmap::fromImage(image.createMaskFromColor(qRgb(255, 255, 255), Qt::MaskInColor)));
  return pixmap;
}

PictureStore::PictureStore() {
  for (const StatusPictureFile& f : kStatusPictureFiles) {
    m_pixmaps[static_cast<size_t>(f.picture)] =
        LoadTransparentBitmap(QString::fromStdString(StatusPicturePath(f.picture)));
  }
}

const QPixmap& PictureStore::Get(PanePicture picture) const { return m_pixmaps[static_cast<size_t>(picture)]; }

QPixmap LevelCountPicture(const QString& levelCount) {
  static const QStringList kCounts = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                      QStringLiteral("4")};
  if (!kCounts.contains(levelCount)) return QPixmap();
  return LoadTransparentBitmap(QString::fromStdString(GetExeDir()) + QStringLiteral("BMP/LEVEL_COUNT_") + levelCount +
                               QStringLiteral(".BMP"));
}

namespace {

QIcon ResourceIcon(const char* name) {
  InitIconResources();
  return QIcon(LoadTransparentBitmap(QStringLiteral(":/icons/") + QLatin1String(name)));
}

}  // namespace

QIcon HubIcon() { return ResourceIcon("HUB.BMP"); }
QIcon PortIcon() { return ResourceIcon("PORT.BMP"); }

}  // namespace kiv::ui
