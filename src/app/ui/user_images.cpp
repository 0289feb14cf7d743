/*
 * Turns one BMP strip into toolbar pixmaps: the file is read under a size cap, decoded, checked
 * against the tile size and cut from left to right. Each check that fails leaves a trace line and
 * returns an empty vector.
 */
#include "app/ui/user_images.h"

#include <QImage>

#include "platform/files.h"
#include "platform/trace.h"

namespace kiv::ui {

std::vector<QPixmap> LoadUserImages(const std::string& path) {
  FileError error;
  const std::optional<std::string> bytes = ReadRegularFile(path, kUserImagesMaxBytes, &error);
  if (!bytes) {
    if (error.kind == FileErrorKind::kTooLarge) {
      Trace("User images %s refused: more than %zu bytes; the standard images stay\n", path.c_str(),
            kUserImagesMaxBytes);
    } else {
      Trace("User images %s not loaded: %s; the standard images stay\n", path.c_str(), error.text.c_str());
    }
    return {};
  }
  QImage strip;
  // The size fits an int because the read above is capped at kUserImagesMaxBytes.
  if (!strip.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<int>(bytes->size()), "BMP")) {
    Trace("User images %s not loaded: not a readable BMP picture; the standard images stay\n", path.c_str());
    return {};
  }
  // Past this check the loop below makes at least one tile.
  if (strip.width() < kUserImageSize || strip.height() < kUserImageSize) {
    Trace("User images %s not loaded: %dx%d is smaller than one %dx%d tile; the standard images stay\n",
          path.c_str(), strip.width(), strip.height(), kUserImageSize, kUserImageSize);
    return {};
  }
  std::vector<QPixmap> tiles;
  // The bound admits whole tiles only: a strip 40 wide gives tiles at 0 and 16, and x = 32 ends
  // the loop because 48 exceeds 40.
  for (int x = 0; x + kUserImageSize <= strip.width(); x += kUserImageSize) {
    tiles.push_back(QPixmap::fromImage(strip.copy(x, 0, kUserImageSize, kUserImageSize)));
  }
  Trace("User images %s: %zu tiles\n", path.c_str(), tiles.size());
  return tiles;
}

}  // namespace kiv::ui
