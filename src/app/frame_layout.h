#pragma once
// The main window's rows for H pixels of client height and N slot panes: the
// result pane at the bottom takes R = H / (N + 1), at most 170; the slot rows
// share the rest, S = (H - R) / N each, at least 50. Sums are unsigned as the
// window computes them, so N = 1 gives no row the extra pixels. N is clamped
// to 1..8 first.
#include <array>

namespace kiv {

inline constexpr int kFrameSlots = 8;
inline constexpr int kMaxResultRow = 170;
inline constexpr int kMinSlotRow = 50;

struct FrameRows {
  int viewNum = 1;      // N after the clamp
  int slotArea = 0;     // H - R: the slot panes' part
  int resultRow = 0;    // R
  int slotRow = 0;      // S
  std::array<int, kFrameSlots> slotRows{};  // rows N..7 are 0 after a resize
};

// atCreation: the rows as the panes are made (rows N-1 and later get S + 5);
// otherwise the rows of a real resize (row N-1 gets S + 10, hidden rows 0).
FrameRows ComputeFrameRows(int clientHeight, int viewNum, bool atCreation);

// "View Num" as everything that it sizes uses it: 1..8.
int EffectiveViewNum(int viewNum);

}  // namespace kiv
