#pragma once
// The program's pictures are drawn from small text sources (assets/pictures/
// *.pic) into 24-bit BMP files at build time. A source is one command a line:
//   size W H               the canvas, filled white (the transparent colour)
//   rect X Y W H RRGGBB    a filled rectangle
//   frame X Y W H T RRGGBB a rectangle's border, T pixels thick
//   disc X Y R RRGGBB      a filled circle around (X, Y)
//   line X0 Y0 X1 Y1 T RRGGBB
//   text X Y S RRGGBB WORD the word in the built-in 5x7 font, each dot S pixels
// '#' starts a comment; coordinates are pixels from the top left.
#include <cstdint>
#include <string>
#include <vector>

namespace kivpic {

struct Canvas {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row by row from the top
  std::uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Draws the source; false with *error naming the line when a command is
// unknown, malformed, or comes before "size", or the size is outside 1..1024.
bool Draw(const std::string& source, Canvas* canvas, std::string* error);

// The canvas as a 24-bit bottom-up BMP file.
std::vector<std::uint8_t> EncodeBmp(const Canvas& canvas);

// The canvas as an 8-bit RGBA PNG file, white (the transparent colour) with
// alpha 0: the desktop's icons are PNG files on any background.
std::vector<std::uint8_t> EncodePng(const Canvas& canvas);

// The canvas with each pixel repeated factor times across and down (1..16).
Canvas Scaled(const Canvas& canvas, int factor);

}  // namespace kivpic
