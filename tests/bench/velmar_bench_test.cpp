// The velmar bench met the way the Velmar flows meet it, without the flows:
// the fixture board served by kiv-fixture on a pseudo-terminal and opened as
// the program opens a COM port, the device under test, its test hubs and card
// readers through the stand-in libraries, the device tree of the bench's
// backend. The clock runs ten times faster than real time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/bench_backend.h"
#include "backend/interfaces.h"
#include "maker_libs.h"
#include "model/bench.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/serial_port.h"
#include "platform/str_format.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<BYTE>;
using kivbench::Bench;
using kivbench::FaultMode;

// Env() hands the same factor to the kiv-bench processes as the text "0.1". The two have to change
// together, or the test and the fixture would measure the latencies by different clocks.
constexpr double kScale = 0.1;
// Latencies long enough to look at the bus before they pass, on the platform
// clock: 500 and 100 ms of real time at kScale.
constexpr int kSlowAttachMs = 5000;
constexpr int kSlowDetachMs = 1000;
constexpr int kCom = 7;
// Writing a command byte here starts it, and the chip sets bit 7 of the same register once it is
// done: 0x41 then reads back as 0xC1.
constexpr int kDutCmd = 0xDF44;
// Type-C PHY registers, written with Lane(). A low byte of 0x00 takes that side of the tree off
// the bus, and the power-on value brings it back: 0x01 for kLaneU3, 0x99 for kLaneU2.
constexpr int kLaneU3 = 0x8A;
constexpr int kLaneU2 = 0x102;
// Each hub, the DUT included, shows one half per speed: 2 + 2 * 4 = 10 halves, 5 of each speed.
// Each test-hub half carries one reader, which makes 8.
constexpr int kTestHubs = 4;
constexpr std::uint32_t kSectorTestLba = 204800;  // the flows' sector test sits at the end of 204928 blocks

// Replaces the first occurrence and returns the text unchanged when there is none, so a caller
// that depends on the change has to look for the marker first.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Byte 3 tells a write (0xA0) from a query (0xA1), byte 4 is the register, and a write ends with
// the value: WriteFrame(0x09, 0x01) gives 00 00 00 A0 09 00 01.
Bytes WriteFrame(BYTE reg, BYTE value) { return {0x00, 0x00, 0x00, 0xA0, reg, 0x00, value}; }
Bytes QueryFrame(BYTE reg) { return {0x00, 0x00, 0x00, 0xA1, reg, 0x00}; }

// A maker hub half as the hub library lists it.
struct HubHalf {
  // The handle is also the half's device instance: the tests look for it as a reader's parent in
  // the device tree and compare it across a re-attach.
  DWORD handle = 0;
  int speed = -1;
  Bytes status;  // the first 4 bytes: VID and PID, high byte first
};

// A card reader as the reader library lists it.
struct CardReader {
  DWORD inst = 0;
  DWORD parent = 0;
  int port = -1;
  int speedNibble = -1;
};

// Each test gets its own temporary directory, bench and fixture process. The test sends register
// frames over the serial link, the fixture applies them to the bench in m_benchDir, and the
// libraries and the device tree report the result. Presence changes come after a latency, so the
// tests poll for them with WaitFor().
class VelmarBenchTest : public ::testing::Test {
 protected:
  // The order matters: the preset has to be on disk before init, the bench and the port directory
  // come before the fixture, and the fixture before the link opens. The clock is set first so that
  // all later steps run on scaled time.
  void SetUp() override {
    kiv::clock::UseReal(kScale);
    std::string preset = ReadText(KIV_PRESET_DIR + "/velmar.toml");
    // Without this header Replace() would change nothing, and the bench would run on other
    // latencies than the checks below count on.
    ASSERT_NE(preset.find("[bench]\n"), std::string::npos);
    preset = Replace(preset, "[bench]\n",
                     "[bench]\nattach_ms = " + std::to_string(m_attachMs) +
                         "\ndetach_ms = " + std::to_string(kSlowDetachMs) + "\n");
    m_root.Write("velmar.toml", preset);
    ASSERT_EQ(::mkdir(m_comDir.c_str(), 0755), 0);
    Tool({"init", m_root.File("velmar.toml")});
    Tool({"fixture", "start", "--com", std::to_string(kCom)});
    std::string error;
    ASSERT_TRUE(Bench::UseDirectory(m_benchDir, &error)) << error;
    kivbench::InstallBenchBackend();
    ASSERT_TRUE(m_hub.Loaded()) << m_hub.Error();
    ASSERT_TRUE(m_disk.Loaded()) << m_disk.Error();
    ASSERT_TRUE(m_dummy.Loaded()) << m_dummy.Error();
    ASSERT_TRUE(m_link.OpenPath(m_comDir + "/COM7", "9600,n,8,1")) << m_link.LastError();
    // Register 0x00 answers with the complement of what was written, 0xAA giving 0x55, so Set(),
    // which expects its own value back, can't be used for it.
    Send(WriteFrame(0x00, 0xAA));
    ASSERT_EQ(Ask(0x00), 0x55) << "the fixture answers its link check";
  }

  // googletest calls this even when SetUp() stopped at a fatal failure. The tool's result is
  // ignored, so a fixture that never started doesn't keep the bench and the clock from being put
  // back.
  void TearDown() override {
    m_link.Close();
    kiv::test::RunTool(KIV_BENCH_TOOL, {"fixture", "stop", "--com", std::to_string(kCom)}, Env());
    std::string error;
    Bench::UseMemory("[bench]\nname = \"empty\"\n", &error);
    kiv::clock::UseReal(1.0);
  }

  std::map<std::string, std::string> Env() const {
    return {{"KIV_BENCH_DIR", m_benchDir}, {"KIV_COM_DIR", m_comDir}, {"KIV_TIME_SCALE", "0.1"}};
  }
  // A fatal failure here ends this helper and not its caller: the test is marked failed but goes
  // on with the next statement.
  void Tool(const std::vector<std::string>& args) {
    const auto r = kiv::test::RunTool(KIV_BENCH_TOOL, args, Env());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  }
  std::string Show() { return kiv::test::RunTool(KIV_BENCH_TOOL, {"show"}, Env()).out; }

  void Send(const Bytes& frame) {
    ASSERT_EQ(m_link.Write(frame.data(), static_cast<int>(frame.size())), static_cast<int>(frame.size()));
  }
  // A query's one-byte answer; -1 when none came within a second of real time.
  int Ask(BYTE reg) {
    Send(QueryFrame(reg));
    // Taken from steady_clock and not the platform clock, so the scale doesn't shorten it: one
    // real second is 10000 platform ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    BYTE b = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (m_link.Read(&b, 1) == 1) return b;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
  }
  // Writes then queries the register, so the board has served the write when
  // this returns.
  void Set(BYTE reg, BYTE value) {
    Send(WriteFrame(reg, value));
    ASSERT_EQ(Ask(reg), value);
  }
  // Register 0x0A has to hold 0xFE before 0x09 takes 0x01, or the DUT stays unpowered. On return
  // the DUT is not on the bus yet: the attach latency still has to pass.
  void PowerOn() {
    Set(0x0A, 0xFE);
    Set(0x09, 0x01);
  }
  void PowerOff() { Set(0x09, 0x00); }

  // Opens index 0, 1, 2 and so on until the library returns 0. Each handle is closed before the
  // next is opened, but HubHalf keeps its value and Dut() passes it on to later library calls.
  std::vector<HubHalf> Hubs() {
    std::vector<HubHalf> out;
    for (int i = 0;; ++i) {
      int index = i;
      const DWORD h = m_hub.QvHub_Open(&index);
      if (h == 0) break;
      HubHalf half;
      half.handle = h;
      m_hub.QvHub_Speed(h, &half.speed);
      half.status.assign(32, 0);
      // If either call fails the half stays in the list with an empty status, so counting by speed
      // still works while the ID checks notice the failure.
      if (m_hub.QvHub_VdCmdEnable(h, 1) != 0 || m_hub.QvHub_Status(h, half.status.data(), 32) != 0) {
        half.status.clear();
      }
      m_hub.QvHub_Close(h);
      out.push_back(half);
    }
    return out;
  }
  std::vector<CardReader> Readers() {
    std::vector<CardReader> out;
    kivbench::backend::BenchDeviceTree tree;
    for (int i = 0;; ++i) {
      int index = i;
      const DWORD h = m_disk.QVOpenZelUsbStor(&index);
      if (h == 0) break;
      CardReader r;
      r.inst = m_disk.QVGetHandleInst(h);
      r.parent = tree.GetParent(r.inst).value_or(0);
      int hubIndex = 0;
      m_disk.QVGetUsbLocation(h, &r.port, &hubIndex);
      BYTE st[32] = {};
      // The disk library's status and transfer calls return non-zero for success, the reverse of
      // the hub library, where 0 is success.
      if (m_disk.QVPpStatus(h, st, 32) != 0) r.speedNibble = st[21] & 0x0F;
      m_disk.QVClose(h);
      out.push_back(r);
    }
    return out;
  }
  // Polls (bounded in real time) until pred holds; the platform ms it took.
  long WaitFor(const std::function<bool()>& pred, long boundMs = 20000) {
    // Both times are platform ms: the default bound of 20000 is two real seconds at kScale. pred
    // is tried before the bound is looked at, so a condition that already holds can return 0;
    // callers therefore test for >= 0.
    const DWORD start = kiv::TickCount();
    while (!pred()) {
      if (static_cast<long>(kiv::TickCount() - start) > boundMs) return -1;
      kiv::Sleep(20);
    }
    return static_cast<long>(kiv::TickCount() - start);
  }

  DWORD Dut(int speed) {
    // Relies on the library listing the DUT halves ahead of the test hubs: the first half of the
    // wanted speed is taken as the DUT's. 0 means that no half of that speed is on the bus.
    for (const HubHalf& h : Hubs()) {
      if (h.speed == speed) return h.handle;
    }
    return 0;
  }
  int ReadCmd(DWORD h) {
    BYTE b = 0;
    return m_hub.QvHub_ReadMem(h, kDutCmd, &b, 1) == 0 ? b : -1;
  }
  bool WriteCmd(DWORD h, BYTE cmd) { return m_hub.QvHub_WriteMem(h, kDutCmd, &cmd, 1) == 0; }
  // Reads 0xDF44 up to reads times; the read (from 1) that showed cmd | 0x80, 0 when none did.
  int ReadsUntilDone(DWORD h, BYTE cmd, int reads = 10) {
    // There is no sleep between the reads because the chip counts reads, not time, towards
    // completion. A failed read gives -1, which can't match, and uses up one of the tries.
    for (int i = 1; i <= reads; ++i) {
      if (ReadCmd(h) == (cmd | 0x80)) return i;
    }
    return 0;
  }
  bool Lane(DWORD h, int reg, BYTE hi, BYTE lo) {
    BYTE v[2] = {hi, lo};
    return m_hub.QvHub_TpcPhyWrite(h, 0, 0, reg, v, 2) == 0;
  }

  // SetUp() writes this into the preset and runs after the constructors, so a derived fixture can
  // choose another latency in its own constructor.
  int m_attachMs = kSlowAttachMs;
  // Has to stay ahead of the two paths below: members are initialised in declaration order, and
  // both paths are built from it.
  kiv::test::TempDir m_root;
  std::string m_benchDir = m_root.path() + "bench";
  std::string m_comDir = m_root.path() + "com";
  kiv::test::HubLibrary m_hub{KIV_BIN_DIR + "/QkHubLib.dll"};
  kiv::test::DiskLibrary m_disk{KIV_BIN_DIR + "/QvCRLib.dll"};
  kiv::test::DummyLibrary m_dummy{KIV_BIN_DIR + "/QvDummy.dll"};
  kiv::SerialPort m_link;
};

std::size_t CountSpeed(const std::vector<HubHalf>& hubs, int speed) {
  return static_cast<std::size_t>(std::count_if(hubs.begin(), hubs.end(), [&](const HubHalf& h) { return h.speed == speed; }));
}

TEST_F(VelmarBenchTest, PowerOnBringsTheDutItsTestHubsAndReadersAfterTheLatency) {
  EXPECT_TRUE(Hubs().empty()) << Show();
  EXPECT_TRUE(Readers().empty());
  int index = 0;
  EXPECT_EQ(m_dummy.QvDummy_Open(&index), 0) << "no billboard before power-on";

  Set(0x09, 0x01);
  // Waiting longer than the attach latency makes the empty bus mean no power rather than not yet.
  kiv::Sleep(kSlowAttachMs + 500);
  EXPECT_TRUE(Hubs().empty()) << "09 01 without 0A FE does not power the DUT\n" << Show();

  // Taken before PowerOn(), so the measured span holds the whole latency as well as the register
  // traffic.
  const DWORD before = kiv::TickCount();
  PowerOn();
  EXPECT_TRUE(Hubs().empty()) << "nothing is on the bus before the attach latency";
  const long took = WaitFor([&] { return Hubs().size() == 2 + 2 * kTestHubs; });
  ASSERT_GE(took, 0) << Show();
  EXPECT_GE(static_cast<long>(kiv::TickCount() - before), kSlowAttachMs - 100);

  // The DUT halves head the library's list; the test hubs follow with their IDs.
  const std::vector<HubHalf> hubs = Hubs();
  EXPECT_EQ(hubs[0].speed, 2);
  EXPECT_EQ(hubs[1].speed, 3);
  for (std::size_t i = 2; i < hubs.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_GE(hubs[i].status.size(), 4u);
    const Bytes id(hubs[i].status.begin(), hubs[i].status.begin() + 4);
    EXPECT_EQ(id, hubs[i].speed == 2 ? (Bytes{0x2F, 0x7D, 0xF2, 0xC7}) : (Bytes{0x2F, 0x7D, 0xF3, 0xA6}));
  }
  EXPECT_EQ(CountSpeed(hubs, 2), 1u + kTestHubs);
  EXPECT_EQ(CountSpeed(hubs, 3), 1u + kTestHubs);

  // A reader on port 1 of every test-hub half, its speed that of the half.
  std::map<DWORD, int> halfSpeed;
  for (const HubHalf& h : hubs) halfSpeed[h.handle] = h.speed;
  const std::vector<CardReader> readers = Readers();
  ASSERT_EQ(readers.size(), 2u * kTestHubs);
  for (const CardReader& r : readers) {
    SCOPED_TRACE(r.inst);
    ASSERT_TRUE(halfSpeed.count(r.parent)) << "a reader hangs under a test-hub half";
    EXPECT_NE(r.parent, hubs[0].handle);
    EXPECT_NE(r.parent, hubs[1].handle);
    EXPECT_EQ(r.port, 1);
    EXPECT_EQ(r.speedNibble, halfSpeed[r.parent]);
  }
  index = 0;
  EXPECT_NE(m_dummy.QvDummy_Open(&index), 0) << "the billboard is there while powered";
  m_dummy.QvDummy_Close();

  PowerOff();
  EXPECT_GE(WaitFor([&] { return Hubs().empty() && Readers().empty(); }), 0) << Show();
  index = 0;
  EXPECT_EQ(m_dummy.QvDummy_Open(&index), 0);
}

// Each lane is switched through the half of the other speed, because the half behind the switched
// lane leaves the bus and could not take the write that brings it back.
TEST_F(VelmarBenchTest, TheUsb3LaneDetachesAndReturnsTheUsb3SideWithItsInstances) {
  PowerOn();
  ASSERT_GE(WaitFor([&] { return Hubs().size() == 2 + 2 * kTestHubs; }), 0) << Show();
  const std::vector<HubHalf> full = Hubs();
  const DWORD u2 = Dut(2);
  ASSERT_NE(u2, 0u);
  ASSERT_EQ(m_hub.QvHub_VdCmdEnable(u2, 1), 0);
  ASSERT_TRUE(Lane(u2, kLaneU3, 0x00, 0x00));
  // For this to hold, Hubs() has to finish within the detach latency, 100 ms of real time.
  EXPECT_EQ(CountSpeed(Hubs(), 3), 1u + kTestHubs) << "still there within the detach latency";
  ASSERT_GE(WaitFor([&] { return CountSpeed(Hubs(), 3) == 0; }), 0) << Show();
  EXPECT_EQ(CountSpeed(Hubs(), 2), 1u + kTestHubs) << "the USB 2 side stays";
  EXPECT_EQ(Readers().size(), static_cast<std::size_t>(kTestHubs)) << "only the high-speed readers";

  ASSERT_TRUE(Lane(u2, kLaneU3, 0x00, 0x01));
  ASSERT_GE(WaitFor([&] { return CountSpeed(Hubs(), 3) == 1u + kTestHubs; }), 0) << Show();
  std::vector<DWORD> was, now;
  for (const HubHalf& h : full) was.push_back(h.handle);
  for (const HubHalf& h : Hubs()) now.push_back(h.handle);
  EXPECT_EQ(now, was) << "device instances stay across detach and re-attach";

  // The USB 2 pair likewise, from the USB 3 half.
  const DWORD u3 = Dut(3);
  ASSERT_EQ(m_hub.QvHub_VdCmdEnable(u3, 1), 0);
  ASSERT_TRUE(Lane(u3, kLaneU2, 0x00, 0x00));
  ASSERT_GE(WaitFor([&] { return CountSpeed(Hubs(), 2) == 0; }), 0) << Show();
  EXPECT_EQ(CountSpeed(Hubs(), 3), 1u + kTestHubs);
  ASSERT_TRUE(Lane(u3, kLaneU2, 0x00, 0x99));
  EXPECT_GE(WaitFor([&] { return CountSpeed(Hubs(), 2) == 1u + kTestHubs; }), 0) << Show();
}

TEST_F(VelmarBenchTest, CommandsCompleteInTheChipsOrderAndThePdMessageInItsOrientation) {
  PowerOn();
  ASSERT_GE(WaitFor([&] { return Dut(2) != 0; }), 0) << Show();
  const DWORD h = Dut(2);
  ASSERT_EQ(m_hub.QvHub_VdCmdEnable(h, 1), 0);

  // Out of order, each is refused: it never shows done.
  ASSERT_TRUE(WriteCmd(h, 0x41));
  // Twenty reads are far more than the two a command normally takes here, so 0 means refused and
  // not slow.
  EXPECT_EQ(ReadsUntilDone(h, 0x41, 20), 0) << "a pattern before the test-mode start";
  ASSERT_TRUE(WriteCmd(h, 0x51));
  EXPECT_EQ(ReadsUntilDone(h, 0x51, 20), 0) << "a PD message before the hub start";

  // The order of the list matters: 0x40 has to be done before 0x41, 0x4C and 0x4D are accepted,
  // and 0x50 opens the way for the PD messages below.
  for (const BYTE cmd : {BYTE{0x40}, BYTE{0x41}, BYTE{0x4C}, BYTE{0x4D}, BYTE{0x50}}) {
    SCOPED_TRACE(static_cast<int>(cmd));
    ASSERT_TRUE(WriteCmd(h, cmd));
    EXPECT_EQ(ReadCmd(h), cmd) << "bit 7 clear right after the write";
    EXPECT_GT(ReadsUntilDone(h, cmd), 0);
  }

  // After the hub start, a PD message waits for the fixture's orientation.
  Set(0x06, 0x00);
  ASSERT_TRUE(WriteCmd(h, 0x51));
  EXPECT_EQ(ReadsUntilDone(h, 0x51, 20), 0) << "not in the positive orientation";
  Set(0x06, 0xE8);
  Set(0x05, 0x00);
  // There is no new write: the 0x51 still waiting in the register completes once 0x06 and 0x05
  // give the positive orientation.
  EXPECT_GT(ReadsUntilDone(h, 0x51), 0);
  ASSERT_TRUE(WriteCmd(h, 0x52));
  EXPECT_EQ(ReadsUntilDone(h, 0x52, 20), 0) << "the positive orientation does not finish the reverse message";
  Set(0x06, 0xF8);
  EXPECT_GT(ReadsUntilDone(h, 0x52), 0);

  // A power cycle forgets the starts.
  PowerOff();
  ASSERT_GE(WaitFor([&] { return Hubs().empty(); }), 0);
  PowerOn();
  ASSERT_GE(WaitFor([&] { return Dut(2) != 0; }), 0);
  const DWORD again = Dut(2);
  ASSERT_EQ(m_hub.QvHub_VdCmdEnable(again, 1), 0);
  // The DUT had accepted patterns before the power cycle; now 0x42 is refused because 0x40 has not
  // run since.
  ASSERT_TRUE(WriteCmd(again, 0x42));
  EXPECT_EQ(ReadsUntilDone(again, 0x42, 20), 0);
}

TEST_F(VelmarBenchTest, SectorDataSurvivesAPowerCycle) {
  PowerOn();
  ASSERT_GE(WaitFor([&] { return Readers().size() == 2u * kTestHubs; }), 0) << Show();
  Bytes data(512 * 128);
  // The value wraps at 256: byte 36 is 255, and byte 37 is 262 - 256 = 6.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7 + 3);
  int index = 0;
  DWORD h = m_disk.QVOpenZelUsbStor(&index);
  ASSERT_NE(h, 0u);
  const DWORD inst = m_disk.QVGetHandleInst(h);
  ASSERT_NE(m_disk.QVPpWrite10(h, kSectorTestLba, 128, data.data(), static_cast<int>(data.size())), 0);
  m_disk.QVClose(h);

  PowerOff();
  ASSERT_GE(WaitFor([&] { return Readers().empty(); }), 0);
  PowerOn();
  // All the readers have to be back before index 0 is opened, or another one could stand first in
  // the list and the instance check below would fail.
  ASSERT_GE(WaitFor([&] { return Readers().size() == 2u * kTestHubs; }), 0) << Show();
  index = 0;
  h = m_disk.QVOpenZelUsbStor(&index);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(m_disk.QVGetHandleInst(h), inst);
  Bytes back(data.size());
  ASSERT_NE(m_disk.QVPpRead10(h, kSectorTestLba, 128, back.data(), static_cast<int>(back.size())), 0);
  EXPECT_EQ(back, data);
  m_disk.QVClose(h);
}


// The parallel flows' two workers: one drives the chip's PHY and command
// register while the other re-enumerates the tree and walks the hubs and
// readers. A re-enumeration only picks up changes that are due, so nothing
// the driver leaves alone ever goes missing, and the USB 2 side stays while
// the driver switches the USB 3 lane.
TEST_F(VelmarBenchTest, AReEnumerationWhileTheChipIsDrivenDetachesNothingPresent) {
  PowerOn();
  ASSERT_GE(WaitFor([&] { return Hubs().size() == 2 + 2 * kTestHubs && Readers().size() == 2u * kTestHubs; }), 0)
      << Show();
  const DWORD dut = Dut(2);
  ASSERT_EQ(m_hub.QvHub_VdCmdEnable(dut, 1), 0);
  ASSERT_TRUE(WriteCmd(dut, 0x40));
  ASSERT_GT(ReadsUntilDone(dut, 0x40), 0);

  // In the first pass nothing may go missing. In the second the USB 3 side comes and goes, so the
  // walker checks the USB 2 side alone.
  for (const bool switchLane : {false, true}) {
    SCOPED_TRACE(switchLane ? "the USB 3 lane switching" : "the lanes left alone");
    std::atomic<bool> driving{true};
    std::atomic<int> commandsDone{0};
    std::atomic<int> walks{0};
    std::vector<std::string> missing;  // the walker's own
    std::thread driver([&] {
      for (int i = 0; i < 60; ++i) {
        Lane(dut, 0x100, 0x08, 0x00);  // recorded only
        Lane(dut, 0x9A, 0x00, 0x01);   // the value it holds
        if (switchLane) Lane(dut, kLaneU3, 0x00, static_cast<BYTE>(i % 2 == 0 ? 0x00 : 0x01));
        // Steps through 0x41 to 0x4C five times in 60 rounds: i = 11 gives 0x4C, and i = 12 is
        // back at 0x41.
        const BYTE cmd = static_cast<BYTE>(0x41 + i % 12);
        if (WriteCmd(dut, cmd) && ReadsUntilDone(dut, cmd) > 0) ++commandsDone;
      }
      if (switchLane) Lane(dut, kLaneU3, 0x00, 0x01);
      driving = false;
    });
    kivbench::backend::BenchDeviceTree tree;
    const DWORD root = tree.LocateRoot().value_or(0);
    // The second condition gives at least one walk even if the driver is done before the loop
    // begins.
    while (driving || walks.load() == 0) {
      // EXPECT and not ASSERT: a fatal failure would return while driver is still joinable, and
      // destroying a joinable std::thread ends the whole process.
      EXPECT_TRUE(tree.Reenumerate(root));
      const std::vector<HubHalf> hubs = Hubs();
      const std::vector<CardReader> readers = Readers();
      const std::size_t u2Readers = static_cast<std::size_t>(
          std::count_if(readers.begin(), readers.end(), [](const CardReader& r) { return r.speedNibble == 2; }));
      if (CountSpeed(hubs, 2) != 1u + kTestHubs || u2Readers != static_cast<std::size_t>(kTestHubs) ||
          (!switchLane && (CountSpeed(hubs, 3) != 1u + kTestHubs || readers.size() != 2u * kTestHubs))) {
        missing.push_back(std::to_string(CountSpeed(hubs, 2)) + "+" + std::to_string(CountSpeed(hubs, 3)) +
                          " hubs, " + std::to_string(readers.size()) + " readers");
      }
      ++walks;
    }
    driver.join();
    EXPECT_EQ(commandsDone.load(), 60) << "every command completed while the tree was walked";
    EXPECT_GT(walks.load(), 0);
    // The streamed part is evaluated on failure, when missing has at least one entry for front()
    // to return.
    EXPECT_TRUE(missing.empty()) << missing.front() << " (" << missing.size() << " walks of " << walks.load() << ")";
  }
  EXPECT_GE(WaitFor([&] { return CountSpeed(Hubs(), 3) == 1u + kTestHubs; }), 0) << Show();
}

// Each fault of the bench's repertoire for the Velmar flows changes what the
// libraries report: a row's observation on a freshly powered DUT, once
// without the fault (the good road) and once with it.
class VelmarFaultTest : public VelmarBenchTest {
 protected:
  // Nothing here looks inside the latency: a short one keeps the rows quick.
  VelmarFaultTest() { m_attachMs = kSlowDetachMs; }

  struct Row {
    const char* name;
    std::vector<std::vector<std::string>> tool;  // kiv-bench commands before power-on
    std::function<std::string()> observe;
    std::string good;  // what the good road shows
    std::string bad;   // and what the fault makes of it
  };

  // Each row runs twice, first without and then with its fault, and each time from an unpowered
  // bench, so the chip's volatile state can't carry over.
  void Run(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      for (const bool faulty : {false, true}) {
        PowerOff();
        ASSERT_GE(WaitFor([&] { return Hubs().empty() && Readers().empty() && !Billboard(); }), 0) << Show();
        Tool({"fault", "clear", "all"});
        // One row of TestHubAndReaderFaults unplugs thub2, which is not an entry of the fault
        // table, so it is plugged back in separately.
        Tool({"plug", "thub2"});
        if (faulty) {
          // The faults go in while the power is off, so those on attaching are in place when
          // PowerOn() starts it.
          for (const auto& words : row.tool) Tool(words);
        }
        PowerOn();
        // A fixed wait, since with a fault the full set of devices may never arrive and there is
        // no common condition to poll for.
        Settle();
        EXPECT_EQ(row.observe(), faulty ? row.bad : row.good) << Show();
      }
    }
  }

  // Past every attach and detach latency.
  void Settle() const { kiv::Sleep(static_cast<DWORD>(m_attachMs + 500)); }

  std::string Speeds() {
    const std::vector<HubHalf> hubs = Hubs();
    return std::to_string(CountSpeed(hubs, 2)) + "+" + std::to_string(CountSpeed(hubs, 3));
  }
  // Vendor commands are off after a power-on, so they are enabled each time the DUT is looked up.
  // Returns 0 when its USB 2 half is missing.
  DWORD VendorDut() {
    const DWORD h = Dut(2);
    if (h != 0) m_hub.QvHub_VdCmdEnable(h, 1);
    return h;
  }
  std::string Command(BYTE cmd) {
    const DWORD h = VendorDut();
    if (!WriteCmd(h, cmd)) return "write failed";
    return "done at read " + std::to_string(ReadsUntilDone(h, cmd));
  }
  // The byte is printed in decimal, so the rows expect 17 for 0x11 and 192 for 0xC0.
  std::string MemByte(int addr) {
    BYTE b = 0;
    return m_hub.QvHub_ReadMem(VendorDut(), addr, &b, 1) == 0 ? std::to_string(b) : "read failed";
  }
  // Port and speed nibble of every reader, in the library's order.
  std::string ReaderIds() {
    std::string out;
    for (const CardReader& r : Readers()) out += std::to_string(r.port) + "/" + std::to_string(r.speedNibble) + " ";
    return out;
  }
  // VID and PID of the test-hub halves (the DUT halves come first).
  std::string TestHubIds() {
    const std::vector<HubHalf> hubs = Hubs();
    std::string out;
    for (std::size_t k = 2; k < hubs.size(); ++k) {
      for (std::size_t i = 0; i < 4 && i < hubs[k].status.size(); ++i) out += kiv::StrFormat("%02X", hubs[k].status[i]);
      out += " ";
    }
    return out;
  }
  // The flows' sector test on the first reader: save, write a pattern, read
  // it back, restore.
  std::string SectorTest() {
    // A failed step is written into the text and the next one still runs, so a row shows exactly
    // which step its fault hits.
    int index = 0;
    const DWORD h = m_disk.QVOpenZelUsbStor(&index);
    if (h == 0) return "no reader";
    Bytes saved(512), pattern(512, 0x5A), back(512);
    std::string out;
    out += m_disk.QVPpRead10(h, kSectorTestLba, 1, saved.data(), 512) != 0 ? "saved " : "save failed ";
    out += m_disk.QVPpWrite10(h, kSectorTestLba, 1, pattern.data(), 512) != 0 ? "written " : "write failed ";
    if (m_disk.QVPpRead10(h, kSectorTestLba, 1, back.data(), 512) != 0) {
      out += back == pattern ? "same " : "differs ";
    } else {
      out += "read failed ";
    }
    out += m_disk.QVPpWrite10(h, kSectorTestLba, 1, saved.data(), 512) != 0 ? "restored" : "restore failed";
    m_disk.QVClose(h);
    return out;
  }
  // Hub halves of each speed after the USB 3 lane is switched off, then on.
  std::string Lanes() {
    // Looked up once before the switching: the USB 2 half stays on the bus while the USB 3 lane is
    // off, so the handle serves both writes.
    const DWORD h = VendorDut();
    Lane(h, kLaneU3, 0x00, 0x00);
    Settle();
    std::string out = Speeds() + " ";
    Lane(h, kLaneU3, 0x00, 0x01);
    Settle();
    return out + Speeds();
  }
  bool Billboard() {
    int index = 0;
    const int bb = m_dummy.QvDummy_Open(&index);
    m_dummy.QvDummy_Close();
    return bb != 0;
  }
  std::string Reattach() {
    const DWORD was = Dut(2);
    PowerOff();
    Settle();
    PowerOn();
    Settle();
    return Dut(2) == was ? "same instance" : "new instance";
  }
};

TEST_F(VelmarFaultTest, ChipRegisterFaults) {
  // Ends with the raw register in decimal. When the second write fails, the register still holds
  // the first command's done value, 0x40 | 0x80 = 192; otherwise it shows 0x41 | 0x80 = 193.
  const auto order = [&] {
    // One after the other: the operands of + have no order of their own.
    std::string out = Command(0x40);
    out += ", then " + Command(0x41);
    return out + ", " + MemByte(kDutCmd);
  };
  // For chip.command the addr is the command byte, for the library calls it is the memory address.
  // skip=1 lets the first matching write pass, so 0x40 goes through and 0x41 fails.
  Run({
      {"a command that never completes", {{"fault", "add", "dut", "chip.command", "never", "addr=0x40:0x40"}},
       [&] { return Command(0x40); }, "done at read 2", "done at read 0"},
      {"a command done at read 5", {{"fault", "add", "dut", "chip.command", "late", "value=5", "addr=0x40:0x40"}},
       [&] { return Command(0x40); }, "done at read 2", "done at read 5"},
      {"a command write that fails", {{"fault", "add", "dut", "chip.command", "fail", "addr=0x40:0x40"}},
       [&] { return Command(0x40); }, "done at read 2", "write failed"},
      {"a failed write leaves the old done bit",
       {{"fault", "add", "dut", "QvHub_WriteMem", "fail", "skip=1", "addr=0xDF44:0xDF44"}}, order,
       "done at read 2, then done at read 2, 193", "done at read 2, then write failed, 192"},
      {"a wrong model code", {{"fault", "add", "dut", "QvHub_ReadMem", "value", "value=1", "addr=0xDF45:0xDF45"}},
       [&] { return MemByte(0xDF45); }, "0", "1"},
      {"a wrong revision", {{"fault", "add", "dut", "QvHub_ReadMem", "value", "value=3", "addr=0xDFFF:0xDFFF"}},
       [&] { return MemByte(0xDFFF); }, "0", "3"},
      {"a wrong upstream link rate",
       {{"fault", "add", "dut", "QvHub_ReadMem", "value", "value=1", "addr=0xE001:0xE001"}},
       [&] { return MemByte(0xE001); }, "17", "1"},
      {"non-zero link-error counters",
       {{"fault", "add", "dut", "QvHub_ReadMem", "value", "value=9", "addr=0xE16F:0xE16F"}},
       [&] { return MemByte(0xE16F); }, "0", "9"},
      {"a bad calibration byte", {{"fault", "add", "dut", "QvHub_PhyRead", "value", "value=0x60"}},
       [&] {
         BYTE v[2] = {};
         return m_hub.QvHub_PhyRead(VendorDut(), 0, 0, 0x42, v, 2) == 0 ? std::to_string(v[0]) : std::string("-");
       },
       "64", "96"},
  });
}

TEST_F(VelmarFaultTest, PresenceFaults) {
  // Lanes() gives the counts after switching off and after switching on: "5+0 5+0" is a USB 3 side
  // that never came back. The late billboard's 60000 ms lie far beyond the 1500 ms of Settle(), so
  // it shows as absent.
  Run({
      {"a lane that never detaches", {{"fault", "add", "dut", "lane.detach", "never", "addr=0x8A:0x8A"}},
       [&] { return Lanes(); }, "5+0 5+5", "5+5 5+5"},
      {"a lane that never attaches", {{"fault", "add", "dut", "lane.attach", "never", "addr=0x8A:0x8A"}},
       [&] { return Lanes(); }, "5+0 5+5", "5+0 5+0"},
      {"an absent billboard", {{"fault", "add", "bb", "billboard.attach", "never"}},
       [&] { return std::string(Billboard() ? "billboard" : "none"); }, "billboard", "none"},
      {"a late billboard", {{"fault", "add", "bb", "billboard.attach", "late", "value=60000"}},
       [&] { return std::string(Billboard() ? "billboard" : "none"); }, "billboard", "none"},
      {"a power-on that never attaches", {{"fault", "add", "dut", "power.attach", "never"}}, [&] { return Speeds(); },
       "5+5", "0+0"},
      {"a power-on that attaches the USB 3 half only", {{"fault", "add", "dut", "power.attach", "value", "value=3"}},
       [&] { return Speeds(); }, "5+5", "0+5"},
      {"a new device instance on re-attach", {{"fault", "add", "dut", "reattach", "fail"}},
       [&] { return Reattach(); }, "same instance", "new instance"},
  });
}

TEST_F(VelmarFaultTest, TestHubAndReaderFaults) {
  const std::string readers = "1/2 1/3 1/2 1/3 1/2 1/3 1/2 1/3 ";
  const std::string sectors = "saved written same restored";
  // skip and count place each fault on one step of SectorTest(). On the read, skip=1 lets the save
  // through and fails the read-back. On the write, count=1 spoils the pattern but not the restore,
  // while skip=1 lets the pattern through and fails the restore.
  Run({
      {"a missing test hub", {{"unplug", "thub2"}}, [&] { return Speeds(); }, "5+5", "4+4"},
      {"a wrong VID/PID", {{"fault", "add", "thub1", "QvHub_Status", "value", "value=0x11", "addr=0:0"}},
       [&] { return TestHubIds(); }, "2F7DF2C7 2F7DF3A6 2F7DF2C7 2F7DF3A6 2F7DF2C7 2F7DF3A6 2F7DF2C7 2F7DF3A6 ",
       "11111111 11111111 2F7DF2C7 2F7DF3A6 2F7DF2C7 2F7DF3A6 2F7DF2C7 2F7DF3A6 "},
      {"a reader on the wrong port", {{"fault", "add", "cr1_u2", "QVGetUsbLocation", "value", "value=2"}},
       [&] { return ReaderIds(); }, readers, "2/2 1/3 1/2 1/3 1/2 1/3 1/2 1/3 "},
      {"a reader of the wrong speed", {{"fault", "add", "cr1_u3", "QVPpStatus", "value", "value=0x02", "addr=21:21"}},
       [&] { return ReaderIds(); }, readers, "1/2 1/2 1/2 1/3 1/2 1/3 1/2 1/3 "},
      {"a failing sector read", {{"fault", "add", "cr1_u2", "QVPpRead10", "fail", "skip=1"}},
       [&] { return SectorTest(); }, sectors, "saved written read failed restored"},
      {"a corrupting sector write", {{"fault", "add", "cr1_u2", "QVPpWrite10", "value", "value=0", "count=1"}},
       [&] { return SectorTest(); }, sectors, "saved written differs restored"},
      {"a failed restore", {{"fault", "add", "cr1_u2", "QVPpWrite10", "fail", "skip=1"}},
       [&] { return SectorTest(); }, sectors, "saved written same restore failed"},
  });
}

}  // namespace
