#pragma once
// The fixture of the binding tests: a loader of the stand-in libraries over
// an in-memory bench and the virtual clock, with the bench's call log on. For
// suites built with KIV_BIN_DIR, the directory that holds the stand-in files.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "model/bench.h"
#include "platform/types.h"
#include "support/build_paths.h"
#include "support/memory_bench.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"

namespace kiv::test {

// The program directory with the stand-in libraries, ending with '/'.
inline const std::string kBinDir = std::string(KIV_BIN_DIR) + "/";

// Each test starts on the bench of the preset; the loader is freed at its end.
// LoadLibrary is the loader's call that loads its library files.
template <typename Loader, BOOL (Loader::*LoadLibrary)()>
class LibraryBinding : public ::testing::Test {
 protected:
  explicit LibraryBinding(std::string preset) : m_preset(std::move(preset)) {}

  void SetUp() override { UseBench(m_preset); }
  void TearDown() override { m_lib.FreeLib(); }

  // Loads the libraries from dir as the start-up does; the log starts empty.
  void Load(const std::string& dir = kBinDir) {
    ScopedExeDir exe(dir);
    ASSERT_EQ((m_lib.*LoadLibrary)(), 1);
    ASSERT_EQ(m_lib.LoadProcs(), 1);
    kivbench::CallLog::Take();
  }

  // How many of the loader's entry slots from..to-1 are filled.
  int FilledSlots(int from = 0, int to = Loader::kSlotCount) const {
    int n = 0;
    for (int i = from; i < to; ++i) n += m_lib.IsSlotFilled(i) ? 1 : 0;
    return n;
  }

  Loader m_lib;

 private:
  std::string m_preset;
  ScopedCallLog m_calls;
  ScopedVirtualClock m_clock;
};

}  // namespace kiv::test
