#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
  // Tests write to pipes of helper processes that may end first.
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
