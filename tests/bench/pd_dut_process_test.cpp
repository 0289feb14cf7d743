// A PD controller under test across processes: the fixture frames go through
// kiv-fixture on a pseudo-terminal, as the program sends them, and this
// process sees the PD's power and acknowledgements through the stand-in
// libraries on the same bench file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "maker_libs.h"
#include "model/bench.h"
#include "platform/files.h"
#include "platform/maker_abi.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FixtureWrite(std::uint8_t reg, std::uint8_t value) { return {0x00, 0x00, 0x00, 0xA0, reg, 0x00, value}; }
Bytes FixtureQuery(std::uint8_t reg) { return {0x00, 0x00, 0x00, 0xA1, reg, 0x00}; }

class PdDutProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hub.Loaded()) << hub.Error();
    ASSERT_TRUE(dummy.Loaded()) << dummy.Error();
    m_benchDir = m_root.path() + "bench";
    const std::string comDir = m_root.path() + "com";
    ASSERT_EQ(::mkdir(comDir.c_str(), 0755), 0);
    m_env = {{"KIV_BENCH_DIR", m_benchDir}, {"KIV_COM_DIR", comDir}};
    // No latencies: nothing here waits for a specified delay.
    m_root.Write("pd.toml", "base = \"quorin\"\n[bench]\nname = \"pdproc\"\nattach_ms = 0\ndetach_ms = 0\n");
    const auto init = kiv::test::RunTool(KIV_BENCH_TOOL, {"init", m_root.File("pd.toml")}, m_env);
    ASSERT_EQ(init.exitCode, 0) << init.err;
    const auto start = kiv::test::RunTool(KIV_BENCH_TOOL, {"fixture", "start"}, m_env);
    ASSERT_EQ(start.exitCode, 0) << start.err;
    std::string error;
    ASSERT_TRUE(kivbench::Bench::UseDirectory(m_benchDir, &error)) << error;
    m_fd = ::open((comDir + "/COM7").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(m_fd, 0) << std::strerror(errno);
    termios t{};
    ::tcgetattr(m_fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(m_fd, TCSANOW, &t);
    int index = 0;
    h = hub.QvHub_Open(&index);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(hub.QvHub_VdCmdEnable(h, 1), 0);
  }

  void TearDown() override {
    dummy.QvDummy_Close();
    if (h != 0) hub.QvHub_Close(h);
    if (m_fd >= 0) ::close(m_fd);
    if (kiv::PathExists(m_benchDir + "/fixture-COM7.pid")) kiv::test::RunTool(KIV_BENCH_TOOL, {"fixture", "stop"}, m_env);
  }

  // Sends the frames, then a query whose answer shows the board served them
  // all (it answers in order).
  int Exchange(std::initializer_list<Bytes> writes, std::uint8_t query) {
    Bytes all;
    for (const Bytes& w : writes) all.insert(all.end(), w.begin(), w.end());
    const Bytes q = FixtureQuery(query);
    all.insert(all.end(), q.begin(), q.end());
    EXPECT_EQ(::write(m_fd, all.data(), all.size()), static_cast<ssize_t>(all.size()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      std::uint8_t byte = 0;
      if (::read(m_fd, &byte, 1) == 1) return byte;
    }
    return -1;
  }

  int PatternRegister() {
    BYTE b = 0xEE;
    return hub.QvHub_SmbusReadMemory(h, 0xDF32, &b, 1, 0xD4) == 0 ? b : -1;
  }
  std::string Show() { return kiv::test::RunTool(KIV_BENCH_TOOL, {"show"}, m_env).out; }

  kiv::test::TempDir m_root;
  std::string m_benchDir;
  std::map<std::string, std::string> m_env;
  int m_fd = -1;
  kiv::test::HubLibrary hub{KIV_BIN_DIR + "/QkHubLib.dll"};
  kiv::test::DummyLibrary dummy{KIV_BIN_DIR + "/QvDummy.dll"};
  DWORD h = 0;
};

TEST_F(PdDutProcessTest, FixtureFramesPowerTheChipThatTheLibrariesReach) {
  EXPECT_EQ(PatternRegister(), -1) << "off: no answer on the SMBus";
  int index = 0;
  EXPECT_EQ(dummy.QvDummy_Open(&index), 0);

  ASSERT_EQ(Exchange({FixtureWrite(0x05, 0xBF), FixtureWrite(0x01, 0x01)}, 0x01), 0x11) << "ready, and 01 as written";
  EXPECT_EQ(PatternRegister(), 0x00);
  ASSERT_NE(dummy.QvDummy_Open(&index), 0) << "the billboard followed the power";
  // A pattern through the billboard, acknowledged in bit 7.
  BYTE v = 0x01;
  ASSERT_NE(dummy.QvDummy_WriteMem(0xDF32, &v, 1), 0);
  EXPECT_EQ(PatternRegister(), 0x81);
  EXPECT_NE(Show().find("dut [pd] slave 0xD4 on hub, flash code area 0, quorin, power on, pattern 0xDF32 = 0x81"),
            std::string::npos)
      << Show();

  // The board's engines answer through kiv-fixture.
  EXPECT_EQ(Exchange({FixtureWrite(0x21, 0x90), FixtureWrite(0x22, 0x01), FixtureWrite(0x20, 0x01)}, 0x20), 0x00);
  EXPECT_EQ(Exchange({FixtureWrite(0x10, 0x03)}, 0x10), 0x01);
  EXPECT_EQ(Exchange({}, 0x10), 0x02);

  // The verdict swaps the chip: off, and the next one starts unacknowledged.
  ASSERT_EQ(Exchange({FixtureWrite(0x01, 0x06)}, 0x00), 0x00);
  EXPECT_EQ(PatternRegister(), -1);
  EXPECT_NE(Show().find("quorin, power off"), std::string::npos) << Show();
  ASSERT_GE(Exchange({FixtureWrite(0x01, 0x01)}, 0x00), 0);
  EXPECT_EQ(PatternRegister(), 0x00);

  // The PD message path held by the board completes the chip's message.
  ASSERT_GE(Exchange({FixtureWrite(0x0A, 0xD7), FixtureWrite(0x09, 0x08), FixtureWrite(0x06, 0xFF)}, 0x00), 0);
  EXPECT_EQ(PatternRegister(), 0x80);
  const std::string log = kiv::test::RunTool(KIV_BENCH_TOOL, {"fixture", "log"}, m_env).out;
  EXPECT_NE(log.find("write 01 := 06 (verdict pass) (DUT dut swapped)"), std::string::npos) << log;
  EXPECT_NE(log.find("write 06 := FF (PD message done)"), std::string::npos) << log;
}

}  // namespace
