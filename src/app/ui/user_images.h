#pragma once
// The pictures an operator may give the toolbar buttons: UserImages.bmp in the
// program directory, a strip of 16x16 tiles side by side (a picture wider than
// a whole number of tiles leaves the rest unused, one higher uses its top
// rows). The file is read at most kUserImagesMaxBytes long; a missing, larger or
// unreadable file gives no tiles, and a trace line says why.
#include <QPixmap>
#include <cstddef>
#include <string>
#include <vector>

namespace kiv::ui {

inline constexpr std::size_t kUserImagesMaxBytes = 819200;
inline constexpr int kUserImageSize = 16;
inline constexpr const char* kUserImagesFileName = "UserImages.bmp";

std::vector<QPixmap> LoadUserImages(const std::string& path);

}  // namespace kiv::ui
