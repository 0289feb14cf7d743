// The resetting mark that every reset of a flow holds for the coordinator.
#include <gtest/gtest.h>

#include "programming/mpflow.h"
#include "programming/zelthread.h"

namespace {

TEST(ResettingMark, HoldsForItsScopeAndKeepsAnOuterMark) {
  CZelThread slot;
  {
    ResettingMark outer(&slot);
    EXPECT_EQ(slot.m_bResetting.load(), 1);
    {
      // A reset inside a marked step (the return to flash code of a failed
      // update) must not clear the step's mark when it ends.
      ResettingMark inner(&slot);
      EXPECT_EQ(slot.m_bResetting.load(), 1);
    }
    EXPECT_EQ(slot.m_bResetting.load(), 1);
  }
  EXPECT_EQ(slot.m_bResetting.load(), 0);

  // A flow without a slot record marks nothing and does not fail.
  ResettingMark none(nullptr);
}

}  // namespace
