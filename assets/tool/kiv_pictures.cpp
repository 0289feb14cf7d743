// kiv-pictures SOURCE.pic OUT.BMP: draws one of the program's pictures.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tool/picture.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kiv-pictures SOURCE.pic OUT.BMP\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kiv-pictures: cannot read %s\n", argv[1]);
    return 2;
  }
  std::ostringstream text;
  text << in.rdbuf();
  kivpic::Canvas canvas;
  std::string error;
  if (!kivpic::Draw(text.str(), &canvas, &error)) {
    std::fprintf(stderr, "kiv-pictures: %s: %s\n", argv[1], error.c_str());
    return 2;
  }
  const std::vector<std::uint8_t> bmp = kivpic::EncodeBmp(canvas);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
  if (!out) {
    std::fprintf(stderr, "kiv-pictures: cannot write %s\n", argv[2]);
    return 2;
  }
  return 0;
}
