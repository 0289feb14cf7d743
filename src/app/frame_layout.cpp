/*
 * Divides a window's client height between the result pane and the slot panes, after clamping both
 * inputs.
 */
#include "app/frame_layout.h"

#include <algorithm>

#include "app/hub_allocation.h"

namespace kiv {

FrameRows ComputeFrameRows(int clientHeight, int viewNum) {
  FrameRows rows;
  const unsigned n = static_cast<unsigned>(alloc::ClampViewNum(viewNum));
  // A negative height would become huge as unsigned.
  const unsigned h = static_cast<unsigned>(std::max(clientHeight, 0));
  rows.viewNum = static_cast<int>(n);
  const unsigned r = std::min(h / (n + 1), static_cast<unsigned>(kMaxResultRow));
  rows.resultRow = static_cast<int>(r);
  rows.slotArea = static_cast<int>(h - r);
  // Height 300 with 8 panes gives 267 / 8 = 33, raised to 50, so the rows together can exceed
  // slotArea.
  rows.slotRow = std::max(static_cast<int>((h - r) / n), kMinSlotRow);
  return rows;
}

}  // namespace kiv
