// The window mode's objects without widgets: a missing hub library leaves no
// coordinator and a close that works; with the libraries the slots run, and
// the close stops them before the settings are written back.
#include "app/frame_objects.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "access/hublibexternaluse.h"
#include "app/app_context.h"
#include "backend/bench_backend.h"
#include "config/user_ini.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "platform/files.h"
#include "support/build_paths.h"
#include "support/memory_bench.h"
#include "support/preset_path.h"
#include "support/recording_operator_prompt.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "views/operator_prompt.h"

namespace {

using kiv::test::WaitUntil;

using kiv::test::ScopedExeDir;
using kiv::test::TempDir;

class HeadlessFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(kiv::test::UseBench(kiv::test::PresetPath("eight")));
    kivbench::InstallBenchBackend();
    kiv::clock::UseReal(0.1);
    m_previous = kiv::SetOperatorPrompt(m_prompt);
  }
  void TearDown() override {
    kiv::SetOperatorPrompt(m_previous);
    kiv::platform::SetBackend({});
    kiv::clock::UseReal(m_scale);
  }
  void CopyLibraries(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      std::filesystem::copy_file(std::string(KIV_BIN_DIR) + "/" + name, m_dir.File(name));
    }
  }

  double m_scale = kiv::clock::Scale();
  TempDir m_dir;
  ScopedExeDir m_exe{m_dir.path()};
  std::shared_ptr<kiv::RecordingOperatorPrompt> m_prompt = std::make_shared<kiv::RecordingOperatorPrompt>();
  std::shared_ptr<kiv::OperatorPrompt> m_previous;
};

TEST_F(HeadlessFrame, WithoutTheHubLibraryNoCoordinatorRunsAndTheCloseStillWorks) {
  CopyLibraries({"QvDummy.dll", "QvCRLib.dll"});
  m_dir.Write("config.ini", "[KIV Config]\nView Num=2\n");
  CAppContext context;
  context.OpenSettings();
  CFrameObjects frame(context);
  EXPECT_FALSE(frame.Init());
  EXPECT_EQ(frame.Coordinator(), nullptr);
  EXPECT_EQ(m_prompt->MessageTexts(), (std::vector<std::string>{"Load QkHubLib.dll Fail!"}));
  frame.ReStart();  // the menu does nothing without its objects
  frame.Stop();
  EXPECT_TRUE(frame.Close());
  EXPECT_NE(kiv::ReadWholeFile(m_dir.File("config.ini")).value_or("").find("View Num=2"), std::string::npos);
}

TEST_F(HeadlessFrame, TheSlotsRunUntilTheCloseWhichStopsThemAndWritesTheSettingsBack) {
  CopyLibraries({"QkHubLib.dll", "QvDummy.dll", "QvCRLib.dll"});
  m_dir.Write("config.ini", "[KIV Config]\nView Num=8\nWait Hub Remove Time=1000\n");
  CAppContext context;
  context.OpenSettings();
  CFrameObjects frame(context);
  ASSERT_TRUE(frame.Init());
  ASSERT_TRUE(WaitUntil([&] { return frame.Pane(0).Text() == "Mp Stoped,Click Restart to Begin\n"; }));
  frame.ReStart();
  ASSERT_TRUE(WaitUntil([&] {
    for (int i = 0; i < 8; ++i) {
      if (frame.Pane(i).Text().find("Please Remove ZEL Hub Device ..\n") == std::string::npos) return false;
    }
    return true;
  }));
  EXPECT_EQ(frame.Results().Counters().passTotal, 0u);  // programming rounds are not FT2 statistics
  // The result pane says since when it counts: from the start, a restart kept.
  const std::regex since("\nResult :\nCounted since \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\n");
  EXPECT_TRUE(std::regex_search(frame.Results().Text(), since)) << frame.Results().Text();
  EXPECT_TRUE(frame.Close());
  EXPECT_EQ(g_pKivThread, nullptr);
  EXPECT_EQ(g_pHubLib, nullptr);
  const std::string written = kiv::ReadWholeFile(m_dir.File("config.ini")).value_or("");
  EXPECT_NE(written.find("Wait Hub Remove Time=1000"), std::string::npos) << written;
}

}  // namespace
