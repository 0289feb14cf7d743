// The main window's rows: the result pane's share and cap, the slot rows, and
// "View Num" outside 1..8.
#include "app/frame_layout.h"

#include <gtest/gtest.h>

namespace {

TEST(FrameLayout, ResultRowSlotRowsAndTheClampOfViewNum) {
  struct Case {
    int height;
    int viewNum;
    int n;
    int result;
    int slot;
  };
  const Case cases[] = {
      {1000, 8, 8, 111, 111},  // 1000 / 9 = 111, (1000 - 111) / 8 = 111
      {1000, 1, 1, 170, 830},  // half of the height, capped at 170
      {300, 1, 1, 150, 150},
      {2000, 4, 4, 170, 457},  // a tall window keeps the result pane at 170
      {1000, 0, 1, 170, 830},  // no division by zero
      {1000, 12, 8, 111, 111},
      {200, 8, 8, 22, 50},  // a row never gets less than 50
      {0, 3, 3, 0, 50},
  };
  for (const Case& c : cases) {
    const kiv::FrameRows rows = kiv::ComputeFrameRows(c.height, c.viewNum);
    EXPECT_EQ(rows.viewNum, c.n) << c.height << "/" << c.viewNum;
    EXPECT_EQ(rows.resultRow, c.result) << c.height << "/" << c.viewNum;
    EXPECT_EQ(rows.slotArea, c.height - c.result) << c.height << "/" << c.viewNum;
    EXPECT_EQ(rows.slotRow, c.slot) << c.height << "/" << c.viewNum;
  }
}

}  // namespace
