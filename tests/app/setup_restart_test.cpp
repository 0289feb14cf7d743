// A station's fixture port at ReStart: a port that did not open is a setup
// error named in a box, with the slots left stopped, and each ReStart opens
// the port again, so the fixture that came since is used without a new
// start of the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/frame_objects.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "platform/serial_port.h"
#include "support/build_paths.h"
#include "support/fixture_bench.h"
#include "support/recording_operator_prompt.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "views/operator_prompt.h"

namespace {

using kiv::test::WaitUntil;

// The program's side and the fixture run on this scale.
constexpr double kStationTimeScale = 0.25;
constexpr int kCom = 5;

class StationRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(m_bench.Start("station-restart",
                                          "[[chip]]\nname = \"dut\"\nparent = \"pc\"\nport = 1\naddr = 0x21\n\n"
                                          "[[fixture]]\ncom = 5\nready = \"button\"\n",
                                          kCom, kStationTimeScale));
    // After the bench's start, which loads the hub library from the build's
    // own directory.
    m_exe.emplace(m_dir.path());
    kiv::clock::UseReal(kStationTimeScale);
    m_previous = kiv::SetOperatorPrompt(m_prompt);
    for (const char* name : {"QkHubLib.dll", "QvDummy.dll", "QvCRLib.dll"}) {
      std::filesystem::copy_file(std::string(KIV_BIN_DIR) + "/" + name, m_dir.File(name));
    }
    m_dir.Write("config.ini",
                "[KIV Config]\nView Num=1\n[RS232 Config]\nEnable RS232=1\nCOM Port=5\n[KIV FT2]\nFT2=1\n"
                "Test Number=1\nIC Name=TarvoA\nCheck FT1=1\nCheck FT1 Pattern Mode=0xFFFF\n");
  }
  void TearDown() override {
    kiv::SetOperatorPrompt(m_previous);
    kiv::platform::SetBackend({});
    kiv::clock::UseReal(m_scale);
  }

  // The box a port problem gives.
  static std::string PortBox(const std::string& why) {
    return "The slots stay stopped: every unit would fail the same way.\n\nInitialize ComPort Fail!\nCOM5: " + why +
           "\nConnect the fixture or set [RS232 Config] \"COM Port\" to its port (0 searches every port), then "
           "ReStart.\n\nReStart checks again.";
  }

  kiv::test::FixtureBench m_bench{KIV_BENCH_TOOL};
  double m_scale = kiv::clock::Scale();
  kiv::test::TempDir m_dir;
  std::optional<kiv::test::ScopedExeDir> m_exe;
  kiv::test::TempDir m_work;
  kiv::test::ScopedCwd m_cwd{m_work.path()};
  std::shared_ptr<kiv::RecordingOperatorPrompt> m_prompt = std::make_shared<kiv::RecordingOperatorPrompt>();
  std::shared_ptr<kiv::OperatorPrompt> m_previous;
};

TEST_F(StationRestart, EachReStartOpensTheFixturePortAgainAndAPortInUseSaysSo) {
  // The program starts while the fixture is away.
  m_bench.StopFixture();
  CAppContext context;
  context.OpenSettings();
  CFrameObjects frame(context);
  ASSERT_TRUE(frame.Init());
  const std::string path = kiv::ComDevicePath(kCom);
  const std::string missing = PortBox("open " + path + ": No such file or directory");
  ASSERT_TRUE(WaitUntil([&] { return m_prompt->MessageTexts().size() == 1; }, 10)) << frame.Pane(0).Text();
  EXPECT_EQ(m_prompt->MessageTexts(), std::vector<std::string>{missing}) << "one box, and no link check of a slot";
  ASSERT_TRUE(WaitUntil([&] {
    return frame.Pane(0).Text() == "Initialize ComPort Fail!\nCOM5: open " + path +
                                       ": No such file or directory\nMp Stoped,Click Restart to Begin\n";
  })) << frame.Pane(0).Text();

  // The fixture is back, but another program holds its port.
  ASSERT_NO_FATAL_FAILURE(m_bench.StartFixture(kCom));
  kiv::SerialPort holder;
  ASSERT_TRUE(holder.Open(kCom, "9600,n,8,1")) << holder.LastError();
  frame.ReStart();
  ASSERT_TRUE(WaitUntil([&] { return m_prompt->MessageTexts().size() == 2; }));
  EXPECT_EQ(m_prompt->MessageTexts()[1], PortBox(path + " is in use by another program"));

  // Let go: the next ReStart opens the port and the slot waits for its
  // fixture's button, with no box.
  holder.Close();
  frame.ReStart();
  ASSERT_TRUE(WaitUntil([&] {
    return frame.Pane(0).Text().find("Wait FT2 Ready, Press FT2 Platform Button to Begin Test \n") !=
           std::string::npos;
  })) << frame.Pane(0).Text();
  EXPECT_EQ(m_prompt->MessageTexts().size(), 2u) << m_prompt->MessageTexts().back();
  const std::string log = m_bench.FixtureLog();
  EXPECT_NE(log.find("00 00 00 A0 00 00 AA"), std::string::npos) << "the link check reached the fixture: " << log;
  EXPECT_TRUE(frame.Close());
}

}  // namespace
