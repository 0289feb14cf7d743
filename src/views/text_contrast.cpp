#include "views/text_contrast.h"

#include <algorithm>
#include <cmath>

namespace kiv {
namespace {

double Linear(BYTE channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(RgbColor c) { return 0.2126 * Linear(c.r) + 0.7152 * Linear(c.g) + 0.0722 * Linear(c.b); }

// Each channel moved the fraction step/255 of its way to black (darker) or
// to white; the hue stays.
RgbColor Shade(RgbColor c, int step, bool darker) {
  auto move = [&](BYTE v) {
    const int target = darker ? 0 : 255;
    return static_cast<BYTE>(v + (target - v) * step / 255);
  };
  return {move(c.r), move(c.g), move(c.b)};
}

}  // namespace

double ContrastRatio(RgbColor a, RgbColor b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

RgbColor ReadableTextColor(RgbColor text, RgbColor background) {
  if (ContrastRatio(text, background) >= kMinTextContrast) return text;
  // Towards whichever end stands further from the background. The full step
  // always gets there: black or white stands at least 4.58:1 (the square
  // root of 21) from any colour.
  const bool darker = ContrastRatio({0, 0, 0}, background) >= ContrastRatio({255, 255, 255}, background);
  // Below the threshold at step 0 and above it at the full step, with one
  // change between (a text lighter than the background first loses contrast,
  // then gains it past the background): the least step that reaches it.
  int low = 0;
  int high = 255;
  while (low < high) {
    const int mid = (low + high) / 2;
    if (ContrastRatio(Shade(text, mid, darker), background) >= kMinTextContrast) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return Shade(text, high, darker);
}

}  // namespace kiv
