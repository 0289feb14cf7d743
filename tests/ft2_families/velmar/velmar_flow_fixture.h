#pragma once
// The velmar bench with kiv-fixture on a pseudo-terminal, on the scaled
// clock, and a Velmar flow on it with its slot, pane and coordinator: the
// fixture of the Velmar flow tests.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "access/comport.h"
#include "access/crlibexternaluse.h"
#include "access/devfind.h"
#include "access/hublibexternaluse.h"
#include "config/user_ini.h"
#include "ft2/ft2_err_type.h"
#include "ft2_families/velmar/velmar.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "platform/serial_port.h"
#include "platform/trace.h"
#include "programming/zelthread.h"
#include "support/build_paths.h"
#include "support/fixture_bench.h"
#include "support/fixture_frames.h"
#include "support/flow_bench.h"
#include "support/temp_dir.h"

namespace velmar_test {

inline constexpr int kCom = 7;
// Fast, yet slow enough that a loaded machine's pseudo-terminal answers
// within the 100 polls of a query.
inline constexpr double kTimeScale = 0.2;

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A line of the main log: a PrintMessage line ends "\n", the log file adds
// "\r\n".
inline std::string Line(const std::string& text) { return text + "\n\r\n"; }

// The step times, which the real clock decides, as "###.###".
inline std::string WithoutTimes(const std::string& log) {
  static const std::regex time(R"(Elapsed \d{3}\.\d{3} s)");
  return std::regex_replace(log, time, "Elapsed ###.### s");
}

// The lane, port and calibration steps gated off, the others as asked: a
// hub half that runs in a few seconds.
inline void GateToTheQuickSteps(kiv::test::SettingsGuard& s, int on) {
  s.Set(&CUserIni::m_bFT2CheckEFUSE, on);
  s.Set(&CUserIni::m_bFT2CheckBillBoard, on);
  s.Set(&CUserIni::m_bFT2CheckRxCalibration, 0);
  s.Set(&CUserIni::m_bFT2CheckUSPUSB, 0);
  s.Set(&CUserIni::m_bFT2CheckDSPUSBReverse, 0);
  s.Set(&CUserIni::m_bFT2CheckDSPUSBPositive, 0);
  s.Set(&CUserIni::m_bFT2CheckDSPFS, on);
  s.Set(&CUserIni::m_bFT2CheckDSPLS, on);
  s.Set(&CUserIni::m_bFT2CheckAUXMUX, on);
  s.Set(&CUserIni::m_bFT2CheckHighSpeedMUX, on);
  s.Set(&CUserIni::m_bFT2PDmessageTest, on);
  s.Set(&CUserIni::m_bFT2CheckMCMFlashID, on);
}

inline void EnsureCrLibLoaded() {
  static CCrLibLoader* lib = nullptr;
  if (lib == nullptr) {
    lib = new CCrLibLoader;
    kiv::test::ScopedExeDir exe(std::string(KIV_BIN_DIR) + "/");
    ASSERT_TRUE(lib->LoadLib());
    lib->LoadProcs();
  }
  g_pCrLib = lib;
}

// The program's serial line to the board, which notes each frame it
// delivered and when (on the flow's clock).
class CountingLink : public kiv::SerialLink {
 public:
  struct Stamp {
    DWORD at;
    std::string frame;  // "W 08 FC", "Q 01"; "?" for a byte of no frame
  };
  std::vector<Stamp> writes;
  // The whole frames among them.
  std::size_t frames = 0;

  bool Open(int com, const std::string& settings) override { return m_port.Open(com, settings); }
  void Close() override { m_port.Close(); }
  bool IsOpen() const override { return m_port.IsOpen(); }
  const std::string& LastError() const override { return m_port.LastError(); }
  int Write(const BYTE* buf, int n) override {
    const DWORD at = kiv::TickCount();
    const int written = m_port.Write(buf, n);
    for (std::string& f : kiv::test::StreamFrames(buf, written > 0 ? static_cast<std::size_t>(written) : 0)) {
      if (f != "?") ++frames;
      writes.push_back({at, std::move(f)});
    }
    return written;
  }
  int Read(BYTE* buf, int max) override { return m_port.Read(buf, max); }
  int InQueue() const override { return m_port.InQueue(); }
  int PurgeInput() override { return m_port.PurgeInput(); }

 private:
  kiv::SerialPort m_port;
};

class VelmarFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(
        m_bench.StartPreset(ReadText(std::string(KIV_PRESET_DIR + "/") + PresetFile()), kCom, kTimeScale));
    ASSERT_NO_FATAL_FAILURE(EnsureCrLibLoaded());
    m_settings.Set(&CUserIni::m_strFT2ICName, std::string("VelmarA"));
    m_settings.Set(&CUserIni::m_strFT2ICPackage, std::string());
    m_settings.Set(&CUserIni::m_iFT2LogLevel, 3);
    m_settings.Set(&CUserIni::m_iFT2PollingDeviceTimeout, 2000);
    m_settings.Set(&CUserIni::m_iFT2PollingMUXTimeout, 1000);
    m_settings.Set(&CUserIni::m_iFT2CheckHSAUXMUXPortStatusDelay, 100);
    m_settings.Set(&CUserIni::m_iFT2DelayAfterTPC, 1000);
    m_settings.Set(&CUserIni::m_bFt2FailStop, 0);
    GateToTheQuickSteps(m_settings, 1);
    kiv::clock::UseReal(kTimeScale);
    ASSERT_TRUE(m_port.Open(kCom, "9600,n,8,1"));
    NoteFixtureStart();
    g_pComPort = &m_port;
    g_pDevFind = &m_find;
    m_coordinator.m_bStop = 0;
    g_pKivThread = &m_coordinator;
    m_flow = NewFlow();
  }
  void TearDown() override {
    if (m_flow) m_flow->CloseLogFiles();
    m_flow.reset();
    g_pKivThread = nullptr;
    g_pDevFind = nullptr;
    g_pComPort = nullptr;
    g_pCrLib = nullptr;
    m_port.Close();
    kiv::clock::UseReal(m_scale);
    kiv::platform::SetBackend({});
  }

  // The bench the tests run on, in bench/presets.
  virtual const char* PresetFile() const { return "velmar.toml"; }

  std::unique_ptr<CFt2_Velmar> NewFlow() {
    auto flow = std::make_unique<CFt2_Velmar>();
    flow->_pZelThread = &m_slot;
    flow->_pRightView = &m_pane;
    return flow;
  }
  void Bench(const std::string& words) {
    std::string out;
    ASSERT_EQ(m_bench.Run(words, &out), 0) << words << ": " << out;
  }
  // The fixture served afresh on this preset, the program's line reopened.
  void RestartFixture(const std::string& preset) {
    m_port.Close();
    m_bench.StopFixture();
    ASSERT_NO_FATAL_FAILURE(m_bench.StartPreset(preset, kCom, kTimeScale));
    ASSERT_TRUE(m_port.Open(kCom, "9600,n,8,1"));
    NoteFixtureStart();
  }
  // The frames the board received, once its log holds every frame the
  // program's line delivered: the board logs what it reads on its own time,
  // and a cycle's last frames (the verdict, the power-off) follow its last
  // query by a few milliseconds.
  std::vector<std::string> LoggedFrames() {
    const std::size_t expected = m_loggedAtStart + (SentFrames() - m_sentAtStart);
    std::vector<std::string> frames = kiv::test::ReceivedFrames(m_bench.FixtureLog());
    for (int i = 0; i < 100 && frames.size() < expected; ++i) {
      kiv::Sleep(250);
      frames = kiv::test::ReceivedFrames(m_bench.FixtureLog());
    }
    EXPECT_GE(frames.size(), expected) << "the board's log lacks frames the program delivered";
    return frames;
  }
  // What the board received from the flow since the last Mark().
  std::vector<std::string> FramesSinceMark() {
    const std::vector<std::string> all = LoggedFrames();
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(m_mark, all.size())), all.end());
  }
  void Mark() { m_mark = LoggedFrames().size(); }

  // What the Type-C half leaves for the hub half: the chip powered and on
  // the bus, its efuse read as this cycle's reference, the hub closed.
  // What the slot does before the flow's test: its power-on, its gap after
  // the last cycle (the hub of the last power cycle has long left the bus),
  // then the wait for the hub.
  void PowerUp() {
    m_flow->OpenLogFiles();
    ASSERT_NE(m_flow->Ft2_PrePowerOn(), 0);
    kiv::Sleep(3000);
    bool present = false;
    for (int i = 0; i < 30 && !present; ++i) {
      kiv::Sleep(500);
      present = m_flow->MP_Hub_OpenU2Hub(FALSE) != FALSE;
    }
    ASSERT_TRUE(present);
  }
  void PowerUpAndReadReference(CFt2_Velmar& flow) {
    ASSERT_NE(flow.Ft2_PrePowerOn(), 0);
    bool open = false;
    for (int i = 0; i < 30 && !open; ++i) {
      open = flow.MP_Hub_OpenU2Hub(TRUE) != FALSE;
      if (!open) kiv::Sleep(100);
    }
    std::string show;
    m_bench.Run("show", &show);
    ASSERT_TRUE(open) << show;
    flow.ReadEfuseReference();
    flow.MP_CloseDevice();
  }
  // The chip off and gone from the bus.
  // The chip off, and off the bus: the fixture is another process, and a
  // next cycle that found the chip still there would take its old record.
  void PowerDown(CFt2_Velmar& flow) {
    ASSERT_EQ(flow.MP_Ft2_PowerOff(), 1);
    kiv::Sleep(500);
    for (int i = 0; i < 50 && kiv::test::DevInstOf("dut") != 0; ++i) kiv::Sleep(100);
    ASSERT_EQ(kiv::test::DevInstOf("dut"), 0u) << "the chip stays on the bus after the power-off";
  }
  std::string MainLog() const {
    return m_work.Exists(m_flow->m_strLogFile) ? m_work.Read(m_flow->m_strLogFile) : std::string("<none>");
  }
  // Where the main log ends now, and everything written to it after that.
  std::string LogSince(size_t mark) const {
    const std::string log = MainLog();
    return mark <= log.size() ? log.substr(mark) : log;
  }
  size_t LogMark() const {
    const std::string log = MainLog();
    return log == "<none>" ? 0 : log.size();
  }

  kiv::test::FixtureBench m_bench{KIV_BENCH_TOOL};
  kiv::test::TempDir m_work;
  kiv::test::ScopedCwd m_cwd{m_work.path()};
  double m_scale = kiv::clock::Scale();
  kiv::test::SettingsGuard m_settings;
  CountingLink* m_link = new CountingLink;
  CComPort m_port{std::unique_ptr<kiv::SerialLink>(m_link)};
  CDevFind m_find;
  CKivThread m_coordinator;
  kiv::test::PaneRecorder m_pane;
  CZelThread m_slot;
  std::unique_ptr<CFt2_Velmar> m_flow;
  size_t m_mark = 0;

 private:
  // The whole frames the line delivered; workers write under the port's
  // exchange lock.
  std::size_t SentFrames() {
    const auto exchange = m_port.Exchange();
    return m_link->frames;
  }
  // Where the board's log and the program's line stand when the fixture
  // (its log appended across restarts) has started with no frame in flight.
  void NoteFixtureStart() {
    m_sentAtStart = SentFrames();
    m_loggedAtStart = kiv::test::ReceivedFrames(m_bench.FixtureLog()).size();
  }
  std::size_t m_sentAtStart = 0;
  std::size_t m_loggedAtStart = 0;
};

}  // namespace velmar_test
