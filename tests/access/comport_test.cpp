#include "access/comport.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/user_ini.h"
#include "platform/clock.h"
#include "platform/serial_port.h"
#include "platform/trace.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<BYTE>;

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

// The far end of a serial line: a pseudo-terminal whose slave is linked as
// COM<n> in the test's COM folder, and a thread playing a fixture board on the
// master. It records every byte it receives. The board parses write frames
// (00 00 00 A0 rr 00 vv) and query frames (00 00 00 A1 rr 00); a query is
// answered with the register's value, register 00 with the link answer once
// 0xAA was written to it. Registers start out holding their own number.
class FakeFixture {
 public:
  enum class Mode { kSilent, kAnswer };

  FakeFixture(const std::string& comDir, int com, Mode mode, BYTE linkAnswer = 0x55, int ignoredQueries = 0)
      : m_mode(mode), m_linkAnswer(linkAnswer), m_ignore(ignoredQueries) {
    for (int i = 0; i < 256; ++i) m_regs[i] = static_cast<BYTE>(i);
    char name[256] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) return;
    struct termios tio {};
    ::tcgetattr(m_slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(m_slave, TCSANOW, &tio);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_slavePath = name;
    const std::string link = comDir + "COM" + std::to_string(com);
    if (::symlink(name, link.c_str()) != 0) return;
    m_ok = true;
    m_thread = std::thread([this] { Serve(); });
  }
  ~FakeFixture() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_master >= 0) ::close(m_master);
    if (m_slave >= 0) ::close(m_slave);
  }
  FakeFixture(const FakeFixture&) = delete;
  FakeFixture& operator=(const FakeFixture&) = delete;

  bool ok() const { return m_ok; }
  const std::string& slavePath() const { return m_slavePath; }
  int slave() const { return m_slave; }

  Bytes Received() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_received;
  }

  // Waits (in real time, for the line to deliver) until n bytes arrived.
  Bytes ReceivedAtLeast(std::size_t n) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Received().size() < n && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Received();
  }

  // Waits (in real time) until what arrived ends with tail.
  Bytes ReceivedEndingWith(const Bytes& tail) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      const Bytes got = Received();
      const bool done =
          got.size() >= tail.size() && std::equal(tail.begin(), tail.end(), got.end() - static_cast<long>(tail.size()));
      if (done || std::chrono::steady_clock::now() > end) return got;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Sends bytes nobody asked for (a late answer).
  void SendUnasked(const Bytes& bytes) const {
    ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

 private:
  void Serve() {
    Bytes pending;
    while (!m_stop) {
      struct pollfd p {m_master, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      BYTE chunk[512];
      const ssize_t r = ::read(m_master, chunk, sizeof chunk);
      if (r <= 0) continue;
      {
        std::lock_guard<std::mutex> g(m_lock);
        m_received.insert(m_received.end(), chunk, chunk + r);
      }
      pending.insert(pending.end(), chunk, chunk + r);
      Parse(&pending);
    }
  }

  void Parse(Bytes* pending) {
    for (;;) {
      if (pending->size() < 6) return;
      const Bytes& b = *pending;
      if (b[0] != 0 || b[1] != 0 || b[2] != 0 || (b[3] != 0xA0 && b[3] != 0xA1)) {
        pending->erase(pending->begin());  // resynchronise
        continue;
      }
      if (b[3] == 0xA0) {
        if (b.size() < 7) return;
        m_regs[b[4]] = b[6];
        pending->erase(pending->begin(), pending->begin() + 7);
        continue;
      }
      const BYTE reg = b[4];
      pending->erase(pending->begin(), pending->begin() + 6);
      if (m_mode == Mode::kSilent) continue;
      if (m_ignore > 0) {
        --m_ignore;
        continue;
      }
      const BYTE answer = reg == 0x00 ? (m_regs[0] == 0xAA ? m_linkAnswer : 0x00) : m_regs[reg];
      ::write(m_master, &answer, 1);
    }
  }

  Mode m_mode;
  BYTE m_linkAnswer;
  int m_ignore;
  BYTE m_regs[256];
  int m_master = -1;
  int m_slave = -1;
  std::string m_slavePath;
  bool m_ok = false;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_lock;
  Bytes m_received;
  std::thread m_thread;
};

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (m_old) {
      ::setenv(m_name.c_str(), m_old->c_str(), 1);
    } else {
      ::unsetenv(m_name.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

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

// Polls for one answer byte the way the fixture steps do, bounded in real time.
bool PollAnswer(CComPort& port, BYTE* answer) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    if (port.Read(answer, 1) == 1) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

bool WaitInQueue(CComPort& port, int n) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (port.GetInQueue() < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A COM folder of its own per test, and the link-check waits (50 ms each) at
// half of real time: short runs, and still room for a loaded machine to
// deliver an answer within the wait.
class ComPortLink : public ::testing::Test {
 protected:
  explicit ComPortLink(double scale = 0.5) : m_oldScale(kiv::clock::Scale()) { kiv::clock::UseReal(scale); }
  ~ComPortLink() override { kiv::clock::UseReal(m_oldScale); }

  std::unique_ptr<FakeFixture> Add(int com, FakeFixture::Mode mode, BYTE linkAnswer = 0x55, int ignored = 0) {
    auto f = std::make_unique<FakeFixture>(m_dir.path(), com, mode, linkAnswer, ignored);
    EXPECT_TRUE(f->ok()) << "COM" << com;
    return f;
  }

  double m_oldScale;
  kiv::test::TempDir m_dir;
  ScopedEnv m_env{"KIV_COM_DIR", m_dir.path()};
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

TEST_F(ComPortLink, OpenWithSettingsTakesTheRs232Settings) {
  auto fx = Add(4, FakeFixture::Mode::kAnswer);
  {
    ScopedRs232Settings s("19200", "Even Parity", "8", "2", 2);
    CComPort port;
    ASSERT_TRUE(port.OpenWithSettings(4));
    EXPECT_EQ(port.GetDcb(), "19200,e,8,2,p");
    EXPECT_TRUE(port.IsOpen());
    struct termios tio {};
    ASSERT_EQ(::tcgetattr(fx->slave(), &tio), 0);
    EXPECT_NE(tio.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B19200));
  }
  {
    // "Parity=" in config.ini: refused before the device is touched.
    ScopedRs232Settings s("9600", "", "8", "1", 0);
    CComPort port;
    EXPECT_FALSE(port.OpenWithSettings(4));
    EXPECT_EQ(port.GetDcb(), "9600,,8,1");
    EXPECT_FALSE(port.IsOpen());
  }
  CComPort port;
  EXPECT_FALSE(port.Open(5, "9600,n,8,1"));  // no such port
  EXPECT_FALSE(port.IsOpen());
}

TEST_F(ComPortLink, OpenReplacesThePortAndAFailedOpenLeavesItClosed) {
  auto a = Add(1, FakeFixture::Mode::kAnswer);
  auto b = Add(2, FakeFixture::Mode::kAnswer);
  CComPort port;
  ASSERT_TRUE(port.Open(1, "9600,n,8,1"));
  ASSERT_TRUE(port.Open(2, "9600,n,8,1"));
  // COM1 was given up: another holder can take it now.
  kiv::SerialPort other;
  EXPECT_TRUE(other.Open(1, "9600,n,8,1"));
  const auto w = FixtureWriteFrame(0x05, 0xF7);
  EXPECT_EQ(port.UART_Debug_Write(w.data(), 7), 7);
  EXPECT_EQ(b->ReceivedAtLeast(7), ToBytes(w));
  EXPECT_TRUE(a->Received().empty());

  EXPECT_FALSE(port.Open(1, "9600,n,8,1"));  // busy now
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.UART_Debug_Write(w.data(), 7), 0);
}

// ---- frames on a port ----

TEST_F(ComPortLink, DebugWriteTracesSevenAndSixByteFramesOnly) {
  auto fx = Add(3, FakeFixture::Mode::kSilent);
  CComPort port;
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
  std::size_t total = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.frame.size());
    kiv::TraceCapture cap;
    EXPECT_EQ(port.UART_Debug_Write(r.frame.data(), static_cast<int>(r.frame.size())),
              static_cast<int>(r.frame.size()));
    EXPECT_EQ(cap.Text(), r.trace);
    total += r.frame.size();
    const Bytes got = fx->ReceivedAtLeast(total);
    EXPECT_EQ(Bytes(got.end() - static_cast<long>(r.frame.size()), got.end()), r.frame);
  }
  EXPECT_EQ(fx->Received().size(), total);
}

TEST_F(ComPortLink, ReadTakesAtMostMaxAndLeavesTheRest) {
  auto fx = Add(2, FakeFixture::Mode::kSilent);
  CComPort port;
  ASSERT_TRUE(port.Open(2, "9600,n,8,1"));
  BYTE b = 0xAA;
  EXPECT_EQ(port.Read(&b, 1), 0);
  EXPECT_EQ(b, 0xAA);
  fx->SendUnasked({0x10, 0x20, 0x30});
  ASSERT_TRUE(WaitInQueue(port, 3));
  EXPECT_EQ(port.Read(&b, 1), 1);
  EXPECT_EQ(b, 0x10);
  EXPECT_EQ(port.GetInQueue(), 2);
}

TEST_F(ComPortLink, StaleByteIsDroppedBeforeAQueryButNotBeforeAWrite) {
  auto fx = Add(5, FakeFixture::Mode::kAnswer);
  CComPort port;
  ASSERT_TRUE(port.Open(5, "9600,n,8,1"));
  fx->SendUnasked({0x99});  // a late answer to some earlier query
  ASSERT_TRUE(WaitInQueue(port, 1));

  const auto w = FixtureWriteFrame(0x21, 0x4C);
  {
    auto exchange = port.Exchange();
    EXPECT_EQ(port.UART_Debug_Write(w.data(), 7), 7);
  }
  EXPECT_EQ(port.GetInQueue(), 1);  // writes have no answer to protect

  const auto q = FixtureQueryFrame(0x21);
  BYTE answer = 0;
  {
    auto exchange = port.Exchange();
    EXPECT_EQ(port.UART_Debug_Write(q.data(), 6), 6);
    ASSERT_TRUE(PollAnswer(port, &answer));
  }
  EXPECT_EQ(answer, 0x4C);  // the register's value, not the stale 0x99
  EXPECT_EQ(fx->ReceivedAtLeast(13), Join({ToBytes(w), ToBytes(q)}));
}

TEST_F(ComPortLink, ExchangesOfSeveralThreadsNeverInterleave) {
  auto fx = Add(6, FakeFixture::Mode::kAnswer);
  CComPort port;
  ASSERT_TRUE(port.Open(6, "9600,n,8,1"));
  constexpr int kThreads = 4;
  constexpr int kRounds = 60;
  std::atomic<int> wrong{0};
  std::atomic<int> missing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const BYTE reg = static_cast<BYTE>(0x30 + t);  // the fake answers each register with its number
      const auto q = FixtureQueryFrame(reg);
      for (int i = 0; i < kRounds; ++i) {
        port.LockExchange();
        BYTE answer = 0;
        const bool got = port.UART_Debug_Write(q.data(), 6) == 6 && PollAnswer(port, &answer);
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
  EXPECT_EQ(fx->ReceivedAtLeast(kThreads * kRounds * 6).size(), static_cast<std::size_t>(kThreads * kRounds * 6));
}

// ---- auto-detect ----

TEST_F(ComPortLink, AutoDetectProbesThePortsThatExistAndStaysOnTheFixture) {
  auto com1 = Add(1, FakeFixture::Mode::kSilent);
  auto com2 = Add(2, FakeFixture::Mode::kAnswer);
  kiv::SerialPort holder;  // COM2 is in use by someone else
  ASSERT_TRUE(holder.Open(2, "9600,n,8,1"));
  auto com3 = Add(3, FakeFixture::Mode::kAnswer, 0x54);
  auto com4 = Add(4, FakeFixture::Mode::kAnswer, 0x55, 3);  // answers only from the fourth query
  ASSERT_EQ(::symlink("/nonexistent/tty", m_dir.File("COM5").c_str()), 0);
  auto com6 = Add(6, FakeFixture::Mode::kSilent);
  auto com7 = Add(7, FakeFixture::Mode::kAnswer);  // the fixture
  auto com8 = Add(8, FakeFixture::Mode::kAnswer);

  ScopedRs232Settings s("9600", "No Parity", "8", "1", 0);
  CComPort port;
  kiv::TraceCapture cap;
  ASSERT_TRUE(port.AutoDetect());
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(port.GetDcb(), "9600,n,8,1");

  EXPECT_EQ(com1->ReceivedAtLeast(Checks(3).size()), Checks(3));
  EXPECT_TRUE(com2->Received().empty());
  EXPECT_EQ(com3->ReceivedAtLeast(Checks(3).size()), Checks(3));
  EXPECT_EQ(com4->ReceivedAtLeast(Checks(3).size()), Checks(3));
  EXPECT_EQ(com6->ReceivedAtLeast(Checks(3).size()), Checks(3));
  EXPECT_TRUE(com8->Received().empty());
  EXPECT_TRUE(cap.Contains("---===---UART_Debug_Write: 0x00 0x00 0x00 0xA0 0x00 0x00 0xAA"
                           "---===---UART_Debug_Write: 0x00 0x00 0x00 0xA1 0x00 0x00\n"));

  // The port kept is COM7: the next frame goes there, after its link checks
  // (normally one; more only when a loaded machine delivered an answer after
  // the wait).
  const auto w = FixtureWriteFrame(0x01, 0x06);
  EXPECT_EQ(port.UART_Debug_Write(w.data(), 7), 7);
  const Bytes onCom7 = com7->ReceivedEndingWith(ToBytes(w));
  const int checks = static_cast<int>(onCom7.size() / kOneCheck.size());
  EXPECT_GE(checks, 1);
  EXPECT_LE(checks, CComPort::kLinkCheckTries);
  EXPECT_EQ(onCom7, Join({Checks(checks), ToBytes(w)}));

  // The ports it gave up are free again; COM7 is held.
  kiv::SerialPort probe;
  for (int com : {1, 3, 4, 6}) EXPECT_TRUE(probe.Open(com, "9600,n,8,1")) << com;
  EXPECT_FALSE(probe.Open(7, "9600,n,8,1"));
}

TEST_F(ComPortLink, AutoDetectWithoutFixtureEndsClosedAndStopsAtCom256) {
  auto com2 = Add(2, FakeFixture::Mode::kSilent);
  auto com256 = Add(256, FakeFixture::Mode::kAnswer, 0x54);
  auto com257 = Add(257, FakeFixture::Mode::kAnswer);
  CComPort port;
  EXPECT_FALSE(port.AutoDetect("9600", "No Parity", "8", "1", 0));
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(com2->ReceivedAtLeast(Checks(3).size()), Checks(3));
  EXPECT_EQ(com256->ReceivedAtLeast(Checks(3).size()), Checks(3));
  EXPECT_TRUE(com257->Received().empty());
  kiv::SerialPort probe;
  EXPECT_TRUE(probe.Open(256, "9600,n,8,1"));
}

TEST_F(ComPortLink, AutoDetectWithRefusedSettingsTouchesNoPort) {
  auto com1 = Add(1, FakeFixture::Mode::kAnswer);
  CComPort port;
  ASSERT_TRUE(port.Open(1, "9600,n,8,1"));
  EXPECT_FALSE(port.AutoDetect("9600", "", "8", "1", 0));
  EXPECT_EQ(port.GetDcb(), "9600,,8,1");
  EXPECT_FALSE(port.IsOpen());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(com1->Received().empty());
}

// ---- against the bench's fixture simulator ----

// Runs the bench tool on the test's bench directory; its exit code and
// what it printed.
int RunBenchTool(const std::string& benchDir, const std::string& args, std::string* out = nullptr) {
  const std::string cmd = std::string(KIV_BENCH_TOOL) + " --bench " + benchDir + " " + args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) text += buf;
  const int status = ::pclose(p);
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The simulator is another process, slower to answer on a loaded machine:
// the link-check waits run at their full length here.
class ComPortOnBench : public ComPortLink {
 protected:
  ComPortOnBench() : ComPortLink(1.0) {}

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

  kiv::test::TempDir m_bench;
  std::string m_benchDir = m_bench.path() + "bench";
  ScopedEnv m_benchEnv{"KIV_BENCH_DIR", m_benchDir};
  bool m_started = false;
};

TEST_F(ComPortOnBench, AutoDetectFindsTheSimulatedFixtureOnCom7) {
  auto com1 = Add(1, FakeFixture::Mode::kSilent);
  auto com2 = Add(2, FakeFixture::Mode::kSilent);
  auto com3 = Add(3, FakeFixture::Mode::kAnswer, 0x54);
  auto com4 = Add(4, FakeFixture::Mode::kSilent);
  auto com5 = Add(5, FakeFixture::Mode::kAnswer, 0x54);
  auto com6 = Add(6, FakeFixture::Mode::kSilent);
  auto com8 = Add(8, FakeFixture::Mode::kAnswer);

  CComPort port;
  ASSERT_TRUE(port.AutoDetect("9600", "No Parity", "8", "1", 0));
  EXPECT_TRUE(port.IsOpen());
  for (FakeFixture* f : {com1.get(), com2.get(), com3.get(), com4.get(), com5.get(), com6.get()}) {
    EXPECT_EQ(f->ReceivedAtLeast(Checks(3).size()), Checks(3)) << f->slavePath();
  }
  EXPECT_TRUE(com8->Received().empty());

  // The port kept is the simulator's: its register 01 answers ready (bit 4).
  const auto q = FixtureQueryFrame(0x01);
  BYTE answer = 0;
  {
    auto exchange = port.Exchange();
    ASSERT_EQ(port.UART_Debug_Write(q.data(), 6), 6);
    ASSERT_TRUE(PollAnswer(port, &answer));
  }
  EXPECT_NE(answer & 0x10, 0);

  // The simulator saw whole link checks, as the bytes of the two frames (one
  // unless a loaded machine delivered an answer after the wait), then the
  // query above.
  std::string log;
  ASSERT_EQ(RunBenchTool(m_benchDir, "fixture log --com 7", &log), 0) << log;
  const auto count = [&log](const std::string& needle) {
    int n = 0;
    for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  };
  const int checks = count("00 00 00 A0 00 00 AA");
  EXPECT_GE(checks, 1) << log;
  EXPECT_LE(checks, CComPort::kLinkCheckTries) << log;
  EXPECT_EQ(count("00 00 00 A1 00 00"), checks) << log;
  EXPECT_EQ(count("00 00 00 A1 01 00"), 1) << log;
}

}  // namespace
