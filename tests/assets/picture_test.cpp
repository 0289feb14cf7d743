// The picture tool: the BMP layout the loaders read, the PNG files of the
// desktop icon as an independent decoder (Qt's) reads them, what the
// commands draw, and sources it refuses with the line named.
#include "tool/picture.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::uint32_t Le32(const std::vector<std::uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST(PictureTool, WritesA24BitBottomUpBmpWithPaddedRows) {
  kivpic::Canvas canvas;
  std::string error;
  // 3 x 2: the top left pixel red, the bottom right blue, the rest white.
  ASSERT_TRUE(kivpic::Draw("size 3 2\nrect 0 0 1 1 FF0000\nrect 2 1 1 1 0000FF\n", &canvas, &error)) << error;
  const std::vector<std::uint8_t> bmp = kivpic::EncodeBmp(canvas);
  ASSERT_EQ(bmp.size(), 54u + 2 * 12);  // rows of 9 bytes padded to 12
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(Le32(bmp, 2), bmp.size());
  EXPECT_EQ(Le32(bmp, 10), 54u);
  EXPECT_EQ(Le32(bmp, 18), 3u);
  EXPECT_EQ(Le32(bmp, 22), 2u);
  EXPECT_EQ(bmp[28], 24);
  // The first row stored is the bottom one: white, white, blue (B G R).
  EXPECT_EQ(std::vector<std::uint8_t>(bmp.begin() + 54, bmp.begin() + 63),
            (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}));
  // The top row: red first.
  EXPECT_EQ(std::vector<std::uint8_t>(bmp.begin() + 66, bmp.begin() + 69), (std::vector<std::uint8_t>{0x00, 0x00, 0xFF}));
}

TEST(PictureTool, ShapesAndTextLandWhereTheyAreSaidToAndTheRestStaysWhite) {
  kivpic::Canvas c;
  std::string error;
  ASSERT_TRUE(kivpic::Draw("size 40 20\n"
                           "disc 10 10 3 00FF00  # a green dot\n"
                           "frame 20 0 20 20 2 0000FF\n"
                           "text 0 0 1 112233 P\n",
                           &c, &error))
      << error;
  EXPECT_EQ(c.At(10, 10), 0x00FF00u);
  EXPECT_EQ(c.At(10, 14), 0xFFFFFFu);  // outside the disc
  EXPECT_EQ(c.At(20, 10), 0x0000FFu);  // the frame's left side
  EXPECT_EQ(c.At(30, 10), 0xFFFFFFu);  // its inside
  EXPECT_EQ(c.At(0, 0), 0x112233u);    // P's top row starts at its left dot
  EXPECT_EQ(c.At(4, 0), 0xFFFFFFu);    // and ends before its fifth
}

TEST(PictureTool, ASourceItCannotReadIsRefusedWithItsLine) {
  struct Case {
    std::string source;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"rect 0 0 1 1 FF0000\n", "line 1: rect before size"},
      {"size 0 10\n", "line 1: size takes a width and a height of 1 to 1024"},
      {"size 2000 10\n", "line 1: size takes a width and a height of 1 to 1024"},
      {"size 4 4\n\nrect 0 0 1 FF0000\n", "line 3: cannot read \"rect\" with these arguments"},
      {"size 4 4\nrect 0 0 1 1 GG0000\n", "line 2: cannot read \"rect\" with these arguments"},
      {"size 4 4\ncircle 1 1 1 000000\n", "line 2: cannot read \"circle\" with these arguments"},
      {"size 4 4\ntext 0 0 1 000000 q\n", "line 2: text has a character the font lacks"},
      {"# nothing\n", "line 1: no size"},
  };
  for (const Case& c : cases) {
    kivpic::Canvas canvas;
    std::string error;
    EXPECT_FALSE(kivpic::Draw(c.source, &canvas, &error)) << c.source;
    EXPECT_EQ(error, c.error) << c.source;
  }
}

TEST(PictureTool, WritesAPngWhoseWhiteIsTransparentAndWhichScales) {
  kivpic::Canvas canvas;
  std::string error;
  // 200 x 100: over 64 KiB of pixels, so the image data takes two stored blocks.
  ASSERT_TRUE(kivpic::Draw("size 200 100\nrect 0 0 1 1 FF0000\nrect 199 99 1 1 0000FF\nrect 10 90 5 5 FFFFFE\n",
                           &canvas, &error))
      << error;
  for (const int factor : {1, 3}) {
    SCOPED_TRACE(factor);
    const std::vector<std::uint8_t> png = kivpic::EncodePng(kivpic::Scaled(canvas, factor));
    QImage image;
    ASSERT_TRUE(image.loadFromData(png.data(), static_cast<int>(png.size()), "PNG"));
    ASSERT_EQ(image.width(), 200 * factor);
    ASSERT_EQ(image.height(), 100 * factor);
    EXPECT_EQ(image.pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(image.pixel(factor - 1, factor - 1), 0xFFFF0000u) << "a pixel is repeated across and down";
    EXPECT_EQ(image.pixel(factor, 0), 0x00FFFFFFu) << "white is transparent";
    EXPECT_EQ(image.pixel(200 * factor - 1, 100 * factor - 1), 0xFF0000FFu) << "the last pixel, in the last block";
    EXPECT_EQ(image.pixel(10 * factor, 90 * factor), 0xFFFFFFFEu) << "a white drawn as a colour stays opaque";
  }
}

}  // namespace
