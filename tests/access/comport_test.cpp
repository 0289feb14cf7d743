#include "access/comport.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "config/user_ini.h"
#include "platform/clock.h"
#include "platform/serial_port.h"
#include "platform/trace.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/fake_fixture_line.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"

namespace {

using Bytes = std::vector<BYTE>;
using kiv::test::FakeFixtureLines;
using kiv::test::ScopedEnv;
using Board = FakeFixtureLines::Board;
using OpenCall = FakeFixtureLines::OpenCall;

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

template <std::size_t N>
Bytes ToBytes(const std::array<BYTE, N>& a) {
  return Bytes(a.begin(), a.end());
}

const Bytes kLinkWrite = {0x00, 0x00, 0x00, 0xA0, 0x00, 0x00, 0xAA};
const Bytes kLinkQuery = {0x00, 0x00, 0x00, 0xA1, 0x00, 0x00};
const Bytes kOneCheck = Join({kLinkWrite, kLinkQuery});

Bytes Checks(int n) {
  Bytes all;
  for (int i = 0; i < n; ++i) all.insert(all.end(), kOneCheck.begin(), kOneCheck.end());
  return all;
}

// The [RS232 Config] settings of the process, restored afterwards.
class ScopedRs232Settings {
 public:
  ScopedRs232Settings(const std::string& baud, const std::string& parity, const std::string& data,
                      const std::string& stop, int flow) {
    CUserIni* ini = GetUserIni();
    m_old = {ini->m_strBaudrate, ini->m_strParity, ini->m_strDataSize, ini->m_strStopBit};
    m_oldFlow = ini->m_iFlowCtrl;
    ini->m_strBaudrate = baud;
    ini->m_strParity = parity;
    ini->m_strDataSize = data;
    ini->m_strStopBit = stop;
    ini->m_iFlowCtrl = flow;
  }
  ~ScopedRs232Settings() {
    CUserIni* ini = GetUserIni();
    ini->m_strBaudrate = m_old[0];
    ini->m_strParity = m_old[1];
    ini->m_strDataSize = m_old[2];
    ini->m_strStopBit = m_old[3];
    ini->m_iFlowCtrl = m_oldFlow;
  }
  ScopedRs232Settings(const ScopedRs232Settings&) = delete;
  ScopedRs232Settings& operator=(const ScopedRs232Settings&) = delete;

 private:
  std::array<std::string, 4> m_old;
  int m_oldFlow = 0;
};

// A COM folder of its own per test with fake fixture boards on in-process
// lines, and the virtual clock: the link check's waits pass at once, and an
// answer is late or in time exactly as the board was told.
class ComPortLink : public ::testing::Test {
 protected:
  kiv::test::TempDir m_dir;
  ScopedEnv m_env{"KIV_COM_DIR", m_dir.path()};
  FakeFixtureLines m_lines{m_dir};
  kiv::test::ScopedVirtualClock m_clock;
};

// ---- frames and settings ----

TEST(ComPortFrames, AreTheBytesOnTheWireFormat) {
  EXPECT_EQ(ToBytes(FixtureWriteFrame(0x00, 0xAA)), kLinkWrite);
  EXPECT_EQ(ToBytes(FixtureWriteFrame(0x0A, 0xDB)), (Bytes{0x00, 0x00, 0x00, 0xA0, 0x0A, 0x00, 0xDB}));
  EXPECT_EQ(ToBytes(FixtureQueryFrame(0x00)), kLinkQuery);
  EXPECT_EQ(ToBytes(FixtureQueryFrame(0x54)), (Bytes{0x00, 0x00, 0x00, 0xA1, 0x54, 0x00}));
}

TEST(ComPortSettings, StringIsBuiltFromTheSettings) {
  struct Row {
    const char* baud;
    const char* parity;
    const char* data;
    const char* stop;
    int flow;
    const char* expected;
    bool accepted;
  };
  const Row rows[] = {
      {"9600", "No Parity", "8", "1", 0, "9600,n,8,1", true},
      {"115200", "Even Parity", "7", "2", 0, "115200,e,7,2", true},
      {"9600", "ODD", "8", "1", 0, "9600,o,8,1", true},
      {"9600", "Mark", "8", "1.5", 0, "9600,m,8,1.5", true},
      {"9600", "space", "8", "1", 0, "9600,s,8,1", true},
      {"9600", "No Parity", "8", "1", 1, "9600,n,8,1,x", true},
      {"9600", "No Parity", "8", "1", 2, "9600,n,8,1,p", true},
      {"9600", "No Parity", "8", "1", 3, "9600,n,8,1", true},
      {"9600", "No Parity", "8", "1", -1, "9600,n,8,1", true},
      // An empty "Parity" leaves its field empty (never a NUL), and the
      // string is refused.
      {"9600", "", "8", "1", 0, "9600,,8,1", false},
      {"9600", "Xtra", "8", "1", 0, "9600,x,8,1", false},
      {"9600", "No Parity", "9", "1", 0, "9600,n,9,1", false},
      {"fast", "No Parity", "8", "1", 0, "fast,n,8,1", false},
      {"9600,n,8,1,p", "No Parity", "8", "1", 0, "9600,n,8,1,p,n,8,1", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expected);
    const std::string s = CComPort::BuildSettings(r.baud, r.parity, r.data, r.stop, r.flow);
    EXPECT_EQ(s, r.expected);
    EXPECT_EQ(s.find('\0'), std::string::npos);
    EXPECT_EQ(kiv::ParseSerialSettings(s).has_value(), r.accepted);
  }
}

// ---- a port that was never opened ----

TEST(ComPortClosed, EveryOperationReturnsZeroWithoutTouchingAnything) {
  CComPort port;
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.GetDcb(), "");
  const auto frame = FixtureWriteFrame(0x01, 0x06);
  EXPECT_EQ(port.UART_Debug_Write(frame.data(), 7), 0);
  BYTE b = 0xAA;
  EXPECT_EQ(port.Read(&b, 1), 0);
  EXPECT_EQ(b, 0xAA);
  EXPECT_EQ(port.GetInQueue(), 0);
  EXPECT_EQ(port.DrainInput(), 0);
  EXPECT_EQ(CHalUart::UartRead(nullptr, &b, 1), 0);
  EXPECT_EQ(CHalUart::UartWrite(nullptr, &b, 1), 0);
  EXPECT_EQ(CHalUart::UartInQueue(nullptr), 0);
  port.Close();
}

// ---- open ----

TEST_F(ComPortLink, OpenWithSettingsOpensTheLineWithTheRs232Settings) {
  m_lines.Add(4);
  {
    ScopedRs232Settings s("19200", "Even Parity", "8", "2", 2);
    CComPort port(m_lines.Line());
    ASSERT_TRUE(port.OpenWithSettings(4));
    EXPECT_EQ(port.GetDcb(), "19200,e,8,2,p");
    EXPECT_TRUE(port.IsOpen());
    EXPECT_TRUE(m_lines.Held(4));
  }
  EXPECT_FALSE(m_lines.Held(4));  // the port's end closes it
  {
    // "Parity=" in config.ini: the line refuses the string.
    ScopedRs232Settings s("9600", "", "8", "1", 0);
    CComPort port(m_lines.Line());
    kiv::TraceCapture cap;
    EXPECT_FALSE(port.OpenWithSettings(4));
    EXPECT_EQ(port.GetDcb(), "9600,,8,1");
    EXPECT_FALSE(port.IsOpen());
    EXPECT_TRUE(cap.Contains("---===---CComPort::Open \\\\.\\COM4 \"9600,,8,1\" fail: settings refused\n"))
        << cap.Text();
  }
  CComPort port(m_lines.Line());
  EXPECT_FALSE(port.Open(5, "9600,n,8,1"));  // no such port
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(m_lines.Opens(), (std::vector<OpenCall>{{4, "19200,e,8,2,p"}, {4, "9600,,8,1"}, {5, "9600,n,8,1"}}));
}

TEST_F(ComPortLink, OpenReplacesThePortAndAFailedOpenLeavesItClosed) {
  m_lines.Add(1);
  m_lines.Add(2);
  CComPort port(m_lines.Line());
  ASSERT_TRUE(port.Open(1, "9600,n,8,1"));
  ASSERT_TRUE(port.Open(2, "9600,n,8,1"));
  EXPECT_FALSE(m_lines.Held(1));  // COM1 was given up
  EXPECT_TRUE(m_lines.Held(2));
  const auto w = FixtureWriteFrame(0x05, 0xF7);
  EXPECT_EQ(port.UART_Debug_Write(w.data(), 7), 7);
  EXPECT_EQ(m_lines.Received(2), ToBytes(w));
  EXPECT_TRUE(m_lines.Received(1).empty());

  CComPort other(m_lines.Line());
  ASSERT_TRUE(other.Open(1, "9600,n,8,1"));
  EXPECT_FALSE(port.Open(1, "9600,n,8,1"));  // busy now
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(m_lines.Held(2));
  EXPECT_EQ(port.UART_Debug_Write(w.data(), 7), 0);
  EXPECT_EQ(m_lines.Received(2), ToBytes(w));
}

// ---- frames on a port ----

TEST_F(ComPortLink, DebugWriteTracesSevenAndSixByteFramesOnly) {
  m_lines.Add(3, Board{.answers = false});
  CComPort port(m_lines.Line());
  ASSERT_TRUE(port.Open(3, "9600,n,8,1"));
  struct Row {
    Bytes frame;
    const char* trace;
  };
  const Bytes two = Join({ToBytes(FixtureWriteFrame(0x07, 0x08)), ToBytes(FixtureWriteFrame(0x08, 0xF7))});
  const Row rows[] = {
      {ToBytes(FixtureWriteFrame(0x09, 0x01)), "---===---UART_Debug_Write: 0x00 0x00 0x00 0xA0 0x09 0x00 0x01"},
      {ToBytes(FixtureQueryFrame(0x01)), "---===---UART_Debug_Write: 0x00 0x00 0x00 0xA1 0x01 0x00\n"},
      {Bytes{0x00, 0x00, 0x00, 0xA0, 0x05}, ""},
      {two, ""},
  };
  Bytes sent;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.frame.size());
    kiv::TraceCapture cap;
    EXPECT_EQ(port.UART_Debug_Write(r.frame.data(), static_cast<int>(r.frame.size())),
              static_cast<int>(r.frame.size()));
    EXPECT_EQ(cap.Text(), r.trace);
    sent.insert(sent.end(), r.frame.begin(), r.frame.end());
    EXPECT_EQ(m_lines.Received(3), sent);
  }
}

TEST_F(ComPortLink, ReadTakesAtMostMaxAndLeavesTheRest) {
  m_lines.Add(2, Board{.answers = false});
  CComPort port(m_lines.Line());
  ASSERT_TRUE(port.Open(2, "9600,n,8,1"));
  BYTE b = 0xAA;
  EXPECT_EQ(port.Read(&b, 1), 0);
  EXPECT_EQ(b, 0xAA);
  m_lines.SendUnasked(2, {0x10, 0x20, 0x30});
  EXPECT_EQ(port.GetInQueue(), 3);
  EXPECT_EQ(port.Read(&b, 1), 1);
  EXPECT_EQ(b, 0x10);
  EXPECT_EQ(port.GetInQueue(), 2);
  BYTE rest[4] = {};
  EXPECT_EQ(port.Read(rest, 4), 2);
  EXPECT_EQ(rest[0], 0x20);
  EXPECT_EQ(rest[1], 0x30);
}

TEST_F(ComPortLink, StaleByteIsDroppedBeforeAQueryButNotBeforeAWrite) {
  m_lines.Add(5);
  CComPort port(m_lines.Line());
  ASSERT_TRUE(port.Open(5, "9600,n,8,1"));
  m_lines.SendUnasked(5, {0x99});  // a late answer to some earlier query

  const auto w = FixtureWriteFrame(0x21, 0x4C);
  EXPECT_EQ(port.UART_Debug_Write(w.data(), 7), 7);
  EXPECT_EQ(port.GetInQueue(), 1);  // writes have no answer to protect

  const auto q = FixtureQueryFrame(0x21);
  BYTE answer = 0;
  kiv::TraceCapture cap;
  {
    auto exchange = port.Exchange();
    EXPECT_EQ(port.UART_Debug_Write(q.data(), 6), 6);
    EXPECT_EQ(port.Read(&answer, 1), 1);
  }
  EXPECT_EQ(answer, 0x4C);  // the register's value, not the stale 0x99
  EXPECT_TRUE(cap.Contains("---===---UART drop 1 stale byte(s) before query\n")) << cap.Text();
  EXPECT_EQ(m_lines.Received(5), Join({ToBytes(w), ToBytes(q)}));
}

// Real threads on the real clock: the board answers at once, so nothing
// waits. Without the exchange lock, one thread's query drains or takes
// another's answer.
TEST(ComPortThreads, ExchangesOfSeveralThreadsNeverInterleave) {
  kiv::test::TempDir dir;
  ScopedEnv env{"KIV_COM_DIR", dir.path()};
  FakeFixtureLines lines(dir);
  lines.Add(6);
  CComPort port(lines.Line());
  ASSERT_TRUE(port.Open(6, "9600,n,8,1"));
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::atomic<int> wrong{0};
  std::atomic<int> missing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const BYTE reg = static_cast<BYTE>(0x30 + t);  // each register holds its own number
      const auto q = FixtureQueryFrame(reg);
      for (int i = 0; i < kRounds; ++i) {
        port.LockExchange();
        BYTE answer = 0;
        const bool sent = port.UART_Debug_Write(q.data(), 6) == 6;
        std::this_thread::yield();  // room for another thread to come in between
        const bool got = sent && port.Read(&answer, 1) == 1;
        port.UnlockExchange();
        if (!got) {
          ++missing;
        } else if (answer != reg) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(lines.Received(6).size(), static_cast<std::size_t>(kThreads * kRounds * 6));
}

// ---- auto-detect ----

TEST_F(ComPortLink, AutoDetectProbesThePortsThatExistAndStaysOnTheFixture) {
  m_lines.Add(1, Board{.answers = false});
  m_lines.Add(2, Board{.busy = true});  // in use by someone else
  m_lines.Add(3, Board{.linkAnswer = 0x54});
  m_lines.Add(4, Board{.ignoredQueries = 3});  // answers only from the fourth query
  ASSERT_EQ(::symlink("/nonexistent/tty", m_dir.File("COM5").c_str()), 0);
  m_lines.Add(6, Board{.answers = false});
  m_lines.Add(7);  // the fixture
  m_lines.Add(8);

  ScopedRs232Settings s("9600", "No Parity", "8", "1", 0);
  CComPort port(m_lines.Line());
  kiv::TraceCapture cap;
  ASSERT_TRUE(port.AutoDetect());
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(port.GetDcb(), "9600,n,8,1");
  EXPECT_EQ(m_lines.OpenedComs(), (std::vector<int>{1, 2, 3, 4, 6, 7}));

  for (int com : {1, 3, 4, 6}) EXPECT_EQ(m_lines.Received(com), Checks(3)) << com;
  EXPECT_TRUE(m_lines.Received(2).empty());
  EXPECT_EQ(m_lines.Received(7), Checks(1));
  EXPECT_TRUE(m_lines.Received(8).empty());
  EXPECT_TRUE(cap.Contains("---===---UART_Debug_Write: 0x00 0x00 0x00 0xA0 0x00 0x00 0xAA"
                           "---===---UART_Debug_Write: 0x00 0x00 0x00 0xA1 0x00 0x00\n"));
  EXPECT_TRUE(cap.Contains("---===---CComPort::AutoDetect fixture on \\\\.\\COM7\n")) << cap.Text();

  // The port kept is COM7: the next frame goes there. The ports it gave up
  // are free again.
  const auto w = FixtureWriteFrame(0x01, 0x06);
  EXPECT_EQ(port.UART_Debug_Write(w.data(), 7), 7);
  EXPECT_EQ(m_lines.Received(7), Join({Checks(1), ToBytes(w)}));
  for (int com : {1, 3, 4, 6}) EXPECT_FALSE(m_lines.Held(com)) << com;
  EXPECT_TRUE(m_lines.Held(7));
}

// How many link checks a fixture needs, by what it answers and when: an
// answer counts only when it is there after the check's wait; a later one is
// dropped before the next query.
TEST_F(ComPortLink, AutoDetectTriesTheLinkCheckThreeTimesPerPort) {
  struct Row {
    const char* what;
    Board board;
    int checks;  // link checks sent to the board
    bool found;
  };
  constexpr DWORD kWait = CComPort::kLinkCheckWaitMs;
  const Row rows[] = {
      {"answers at once", Board{}, 1, true},
      {"misses the first query", Board{.ignoredQueries = 1}, 2, true},
      {"misses two queries", Board{.ignoredQueries = 2}, 3, true},
      {"misses three queries", Board{.ignoredQueries = 3}, 3, false},
      {"answers at the end of the wait", Board{.lateMs = kWait}, 1, true},
      {"answers just after the wait", Board{.lateMs = kWait + 1}, 3, false},
      {"answers the wrong byte", Board{.linkAnswer = 0xAA}, 3, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    kiv::test::TempDir dir;
    ScopedEnv env{"KIV_COM_DIR", dir.path()};
    FakeFixtureLines lines(dir);
    lines.Add(9, r.board);
    CComPort port(lines.Line());
    kiv::TraceCapture cap;
    EXPECT_EQ(port.AutoDetect("9600", "No Parity", "8", "1", 0) == TRUE, r.found);
    EXPECT_EQ(port.IsOpen(), r.found);
    EXPECT_EQ(lines.Received(9), Checks(r.checks));
    // A late answer never passes for the next check's: it is dropped.
    EXPECT_EQ(cap.Contains("UART drop 1 stale byte(s)"), r.board.lateMs > kWait) << cap.Text();
  }
}

TEST_F(ComPortLink, AutoDetectWithoutFixtureEndsClosedAndStopsAtCom256) {
  m_lines.Add(2, Board{.answers = false});
  m_lines.Add(256, Board{.linkAnswer = 0x54});
  m_lines.Add(257);
  CComPort port(m_lines.Line());
  EXPECT_FALSE(port.AutoDetect("9600", "No Parity", "8", "1", 0));
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(m_lines.OpenedComs(), (std::vector<int>{2, 256}));
  EXPECT_EQ(m_lines.Received(2), Checks(3));
  EXPECT_EQ(m_lines.Received(256), Checks(3));
  EXPECT_FALSE(m_lines.Held(256));
}

TEST_F(ComPortLink, AutoDetectWithRefusedSettingsTouchesNoPort) {
  m_lines.Add(1);
  CComPort port(m_lines.Line());
  ASSERT_TRUE(port.Open(1, "9600,n,8,1"));
  kiv::TraceCapture cap;
  EXPECT_FALSE(port.AutoDetect("9600", "", "8", "1", 0));
  EXPECT_EQ(port.GetDcb(), "9600,,8,1");
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(cap.Text(), "---===---CComPort::AutoDetect settings \"9600,,8,1\" refused\n");
  EXPECT_EQ(m_lines.Opens(), (std::vector<OpenCall>{{1, "9600,n,8,1"}}));
  EXPECT_TRUE(m_lines.Received(1).empty());
}

// ---- against the bench's fixture simulator ----

int RunBenchTool(const std::string& benchDir, const std::string& args, std::string* out = nullptr) {
  return kiv::test::RunBenchWords(KIV_BENCH_TOOL, benchDir, args, out);
}

// One smoke test of the program's own serial port against kiv-fixture on a
// pseudo-terminal. The simulator is another process: the link check's waits
// run on the real clock at full length, for a loaded machine to answer in.
class ComPortOnBench : public ::testing::Test {
 protected:
  void SetUp() override {
    m_bench.Write("preset.toml",
                  "[bench]\n"
                  "name = \"fixture-autodetect\"\n"
                  "\n"
                  "[[fixture]]\n"
                  "com = 7\n"
                  "ready = \"always\"\n");
    std::string out;
    ASSERT_EQ(RunBenchTool(m_benchDir, "init " + m_bench.File("preset.toml"), &out), 0) << out;
    ASSERT_EQ(RunBenchTool(m_benchDir, "fixture start --com 7", &out), 0) << out;
    m_started = true;
  }
  void TearDown() override {
    if (m_started) {
      EXPECT_EQ(RunBenchTool(m_benchDir, "fixture stop --com 7"), 0);
    }
  }

  kiv::test::TempDir m_com;
  ScopedEnv m_comEnv{"KIV_COM_DIR", m_com.path()};
  kiv::test::TempDir m_bench;
  std::string m_benchDir = m_bench.path() + "bench";
  ScopedEnv m_benchEnv{"KIV_BENCH_DIR", m_benchDir};
  bool m_started = false;
};

// Polls for one answer byte the way the fixture steps do, bounded in real time.
bool PollAnswer(CComPort& port, BYTE* answer) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    if (port.Read(answer, 1) == 1) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

TEST_F(ComPortOnBench, AutoDetectFindsTheSimulatedFixtureAndItAnswersAQuery) {
  CComPort port;
  ASSERT_TRUE(port.AutoDetect("9600", "No Parity", "8", "1", 0));
  EXPECT_TRUE(port.IsOpen());

  // Its register 01 answers ready (bit 4).
  const auto q = FixtureQueryFrame(0x01);
  BYTE answer = 0;
  {
    auto exchange = port.Exchange();
    ASSERT_EQ(port.UART_Debug_Write(q.data(), 6), 6);
    ASSERT_TRUE(PollAnswer(port, &answer));
  }
  EXPECT_NE(answer & 0x10, 0);

  // The simulator took the bytes as frames: a link check, then the query.
  std::string log;
  ASSERT_EQ(RunBenchTool(m_benchDir, "fixture log --com 7", &log), 0) << log;
  EXPECT_NE(log.find("00 00 00 A0 00 00 AA"), std::string::npos) << log;
  EXPECT_NE(log.find("00 00 00 A1 00 00"), std::string::npos) << log;
  EXPECT_NE(log.find("00 00 00 A1 01 00"), std::string::npos) << log;
}

}  // namespace
