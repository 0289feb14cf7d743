// kiv-pictures [--scale N] SOURCE.pic OUT: draws one of the program's
// pictures; OUT is a BMP file, or a PNG file when its name ends in ".png"
// (the desktop icon), each pixel repeated N times across and down.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tool/picture.h"

int main(int argc, char** argv) {
  int scale = 1;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--scale") == 0) {
    char* end = nullptr;
    const long n = std::strtol(argv[2], &end, 10);
    if (*end != '\0' || n < 1 || n > 16) {
      std::fprintf(stderr, "kiv-pictures: --scale takes 1 to 16\n");
      return 2;
    }
    scale = static_cast<int>(n);
    first = 3;
  }
  if (argc - first != 2) {
    std::fprintf(stderr, "usage: kiv-pictures [--scale N] SOURCE.pic OUT.BMP|OUT.png\n");
    return 2;
  }
  const char* sourcePath = argv[first];
  const std::string outPath = argv[first + 1];
  std::ifstream in(sourcePath, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kiv-pictures: cannot read %s\n", sourcePath);
    return 2;
  }
  std::ostringstream text;
  text << in.rdbuf();
  kivpic::Canvas canvas;
  std::string error;
  if (!kivpic::Draw(text.str(), &canvas, &error)) {
    std::fprintf(stderr, "kiv-pictures: %s: %s\n", sourcePath, error.c_str());
    return 2;
  }
  if (scale > 1) canvas = kivpic::Scaled(canvas, scale);
  const bool png = outPath.size() > 4 && outPath.compare(outPath.size() - 4, 4, ".png") == 0;
  const std::vector<std::uint8_t> bytes = png ? kivpic::EncodePng(canvas) : kivpic::EncodeBmp(canvas);
  std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "kiv-pictures: cannot write %s\n", outPath.c_str());
    return 2;
  }
  return 0;
}
