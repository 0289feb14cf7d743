// Readable line colours: the contrast measure against known pairs, and the
// rule over a grid of text colours on light, mid and dark backgrounds.
#include "views/text_contrast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace kiv {
namespace {

TEST(TextContrast, TheRatioOfKnownPairs) {
  struct Case {
    RgbColor a, b;
    double ratio;
  };
  for (const Case& c : {Case{{0, 0, 0}, {255, 255, 255}, 21.0}, Case{{255, 255, 255}, {0, 0, 0}, 21.0},
                        Case{{0, 255, 0}, {0, 255, 0}, 1.0}, Case{{0, 128, 128}, {255, 255, 255}, 4.77},
                        Case{{0, 255, 0}, {138, 244, 138}, 1.01}, Case{{119, 119, 119}, {255, 255, 255}, 4.48}}) {
    EXPECT_NEAR(ContrastRatio(c.a, c.b), c.ratio, 0.01);
  }
}

TEST(TextContrast, AnUnreadableColourTurnsJustReadableInItsOwnHueAndAReadableOneStays) {
  std::vector<RgbColor> texts;
  for (int r = 0; r <= 255; r += 51) {
    for (int g = 0; g <= 255; g += 51) {
      for (int b = 0; b <= 255; b += 51) texts.push_back({BYTE(r), BYTE(g), BYTE(b)});
    }
  }
  const RgbColor backgrounds[] = {{255, 255, 255}, {244, 138, 138}, {138, 244, 138}, {119, 119, 119},
                                  {0, 0, 128},     {0, 0, 0}};
  for (const RgbColor bg : backgrounds) {
    for (const RgbColor text : texts) {
      const RgbColor got = ReadableTextColor(text, bg);
      SCOPED_TRACE(testing::Message() << int(text.r) << "," << int(text.g) << "," << int(text.b) << " on "
                                      << int(bg.r) << "," << int(bg.g) << "," << int(bg.b));
      EXPECT_GE(ContrastRatio(got, bg), kMinTextContrast);
      if (ContrastRatio(text, bg) >= kMinTextContrast) {
        EXPECT_EQ(got, text);
        continue;
      }
      // Every channel moved one way, towards black or towards white: the
      // order of the channels (the hue) stays.
      const bool darker = got.r <= text.r && got.g <= text.g && got.b <= text.b;
      const bool lighter = got.r >= text.r && got.g >= text.g && got.b >= text.b;
      EXPECT_TRUE(darker != lighter);
      EXPECT_EQ(darker, ContrastRatio({0, 0, 0}, bg) >= ContrastRatio({255, 255, 255}, bg));
      auto order = [](RgbColor c) { return std::vector<bool>{c.r >= c.g, c.g >= c.b, c.r >= c.b}; };
      if (got != RgbColor{0, 0, 0} && got != RgbColor{255, 255, 255}) {
        EXPECT_EQ(order(got), order(text));
      }
    }
  }
}

}  // namespace
}  // namespace kiv
