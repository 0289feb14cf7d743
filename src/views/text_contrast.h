#pragma once
// Readable text on a coloured line: the slot colours were picked for white,
// and some of them (the green above all) vanish on the pass or fail
// background. A colour keeps its value wherever it is readable; elsewhere the
// same hue is made darker (or, on a dark background, lighter) just far
// enough.
#include "views/slot_pane.h"

namespace kiv {

// The contrast of two colours by their relative luminance (sRGB):
// (lighter + 0.05) / (darker + 0.05), from 1 (the same) to 21 (black on white).
double ContrastRatio(RgbColor a, RgbColor b);

// The least contrast a line's text keeps against its background: the usual
// threshold for text of the log's size.
inline constexpr double kMinTextContrast = 4.5;

// text when it reaches kMinTextContrast on background; else the nearest
// colour of the same hue that does.
RgbColor ReadableTextColor(RgbColor text, RgbColor background);

}  // namespace kiv
