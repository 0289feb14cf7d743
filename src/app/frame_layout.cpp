#include "app/frame_layout.h"

#include <algorithm>

namespace kiv {

int EffectiveViewNum(int viewNum) { return std::clamp(viewNum, 1, kFrameSlots); }

FrameRows ComputeFrameRows(int clientHeight, int viewNum, bool atCreation) {
  FrameRows rows;
  const unsigned n = static_cast<unsigned>(EffectiveViewNum(viewNum));
  const unsigned h = static_cast<unsigned>(std::max(clientHeight, 0));
  rows.viewNum = static_cast<int>(n);
  const unsigned r = std::min(h / (n + 1), static_cast<unsigned>(kMaxResultRow));
  rows.resultRow = static_cast<int>(r);
  rows.slotArea = static_cast<int>(h - r);
  const unsigned s = (h - r) / n;
  rows.slotRow = static_cast<int>(s);
  for (unsigned i = 0; i < static_cast<unsigned>(kFrameSlots); ++i) {
    const bool visible = i < n;
    if (!atCreation && !visible) continue;  // hidden: 0
    const unsigned extra = i > n - 2 ? 5u : 0u;
    rows.slotRows[i] = std::max(static_cast<int>(s + extra), kMinSlotRow);
  }
  if (!atCreation) rows.slotRows[n - 1] = static_cast<int>(s + 10);
  return rows;
}

}  // namespace kiv
