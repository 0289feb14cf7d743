#pragma once
// The main window's rows for H pixels of client height and N slot panes: the
// result pane at the bottom takes R = H / (N + 1), at most 170; the slot
// panes share the rest, S = (H - R) / N each, at least 50, the last one
// taking what the integer division leaves. N is clamped to 1..8 first (as the allocation clamps it), so
// no "View Num" divides by zero or sizes a ninth pane.
namespace kiv {

inline constexpr int kFrameSlots = 8;
inline constexpr int kMaxResultRow = 170;
inline constexpr int kMinSlotRow = 50;

struct FrameRows {
  int viewNum = 1;    // N after the clamp
  int resultRow = 0;  // R
  int slotArea = 0;   // H - R: the slot panes' part
  int slotRow = 0;    // S
};

FrameRows ComputeFrameRows(int clientHeight, int viewNum);

}  // namespace kiv
