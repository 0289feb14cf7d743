#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using Flow = kiv::SerialSettings::Flow;

// A pseudo-terminal standing for a serial line: the port under test opens the
// slave side by name, the test plays the far end on the master. The slave
// stays open here too, so the master never sees a hang-up between opens.
class PtyLine {
 public:
  PtyLine() {
    char name[256] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) return;
    m_slavePath = name;
    struct termios tio {};
    ::tcgetattr(m_slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(m_slave, TCSANOW, &tio);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
  }
  ~PtyLine() {
    if (m_master >= 0) ::close(m_master);
    if (m_slave >= 0) ::close(m_slave);
  }
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  bool ok() const { return m_master >= 0 && !m_slavePath.empty(); }
  int master() const { return m_master; }
  int slave() const { return m_slave; }
  const std::string& slavePath() const { return m_slavePath; }

  void Send(const std::vector<BYTE>& bytes) const {
    ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // What the far end has received, waiting (in real time, for the line to
  // deliver) until n bytes came or the limit passed.
  std::vector<BYTE> Receive(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    std::vector<BYTE> got;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
      BYTE chunk[4096];
      const ssize_t r = ::read(m_master, chunk, sizeof chunk);
      if (r > 0) {
        got.insert(got.end(), chunk, chunk + r);
        continue;
      }
      struct pollfd p {m_master, POLLIN, 0};
      ::poll(&p, 1, 10);
    }
    return got;
  }

  std::vector<BYTE> ReceiveAll() const { return Receive(SIZE_MAX, std::chrono::milliseconds(100)); }

 private:
  int m_master = -1;
  int m_slave = -1;
  std::string m_slavePath;
};

using kiv::test::ScopedEnv;

class ScopedTimeScale {
 public:
  explicit ScopedTimeScale(double scale) : m_old(kiv::clock::Scale()) { kiv::clock::UseReal(scale); }
  ~ScopedTimeScale() { kiv::clock::UseReal(m_old); }
  ScopedTimeScale(const ScopedTimeScale&) = delete;
  ScopedTimeScale& operator=(const ScopedTimeScale&) = delete;

 private:
  double m_old;
};

// Waits, in real time, until the port has n bytes waiting.
bool WaitInQueue(const kiv::SerialPort& port, int n) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (port.InQueue() < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// ---- settings strings ----

struct GoodSettings {
  const char* text;
  int baud;
  char parity;
  int dataBits;
  int stopBits;
  Flow flow;
  tcflag_t cflagSet;    // bits that must be set after the open
  tcflag_t cflagClear;  // bits that must be clear
  tcflag_t iflagSet;
};

constexpr tcflag_t kParityBits = PARENB | PARODD | CMSPAR;

const GoodSettings kGoodSettings[] = {
    {"9600,n,8,1", 9600, 'n', 8, 1, Flow::kNone, CS8, kParityBits | CSTOPB | CRTSCTS, 0},
    {"115200,e,7,2", 115200, 'e', 7, 2, Flow::kNone, CS7 | PARENB | CSTOPB, PARODD | CMSPAR, 0},
    {"19200,o,8,1.5", 19200, 'o', 8, 2, Flow::kNone, CS8 | PARENB | PARODD | CSTOPB, CMSPAR, 0},
    {"4800,m,6,1", 4800, 'm', 6, 1, Flow::kNone, CS6 | PARENB | PARODD | CMSPAR, CSTOPB, 0},
    {"2400,s,5,2", 2400, 's', 5, 2, Flow::kNone, CS5 | PARENB | CMSPAR, PARODD, 0},
    {"9600,n,8,1,x", 9600, 'n', 8, 1, Flow::kXonXoff, CS8, CRTSCTS, IXON | IXOFF},
    {"9600,n,8,1,p", 9600, 'n', 8, 1, Flow::kHardware, CS8 | CRTSCTS, kParityBits, 0},
    {"9600,N,8,1,P", 9600, 'n', 8, 1, Flow::kHardware, CS8 | CRTSCTS, kParityBits, 0},
    {" 57600 , e , 8 , 1 ", 57600, 'e', 8, 1, Flow::kNone, CS8 | PARENB, PARODD, 0},
};

TEST(SerialSettings, AcceptedStringsParseAndReachTheLine) {
  for (const GoodSettings& row : kGoodSettings) {
    SCOPED_TRACE(row.text);
    const std::optional<kiv::SerialSettings> s = kiv::ParseSerialSettings(row.text);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->baud, row.baud);
    EXPECT_EQ(s->parity, row.parity);
    EXPECT_EQ(s->dataBits, row.dataBits);
    EXPECT_EQ(s->stopBits, row.stopBits);
    EXPECT_EQ(s->flow, row.flow);

    // Raw from any starting state, with exactly the framing asked for.
    struct termios cooked {};
    cooked.c_iflag = ~tcflag_t{0};
    cooked.c_oflag = ~tcflag_t{0};
    cooked.c_lflag = ~tcflag_t{0};
    cooked.c_cflag = CS8 | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
    struct termios tio = cooked;
    kiv::ApplySerialSettings(*s, &tio);
    EXPECT_EQ(tio.c_cflag & CSIZE, row.cflagSet & CSIZE);
    EXPECT_EQ(tio.c_cflag & (row.cflagSet & ~CSIZE), row.cflagSet & ~CSIZE);
    EXPECT_EQ(tio.c_cflag & row.cflagClear, 0u);
    EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), CREAD | CLOCAL);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY), row.iflagSet);
    EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | INPCK), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);

    // And the open applies them to the line. A pseudo-terminal keeps all but
    // the character size and the parity enable, which it forces to 8/none.
    PtyLine line;
    ASSERT_TRUE(line.ok());
    kiv::SerialPort port;
    ASSERT_TRUE(port.OpenPath(line.slavePath(), row.text)) << port.LastError();
    struct termios onLine {};
    ASSERT_EQ(::tcgetattr(line.slave(), &onLine), 0);
    constexpr tcflag_t kKept = PARODD | CMSPAR | CSTOPB | CRTSCTS;
    EXPECT_EQ(onLine.c_cflag & kKept, tio.c_cflag & kKept);
    EXPECT_EQ(onLine.c_iflag & (IXON | IXOFF), row.iflagSet);
    EXPECT_EQ(onLine.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(onLine.c_oflag & OPOST, 0u);
    EXPECT_EQ(::cfgetospeed(&onLine), ::cfgetospeed(&tio));
    EXPECT_EQ(::cfgetispeed(&onLine), ::cfgetispeed(&tio));
  }
}

TEST(SerialSettings, RefusedStringsLeaveThePortClosedAndTheLineUntouched) {
  const char* const bad[] = {
      "",               "9600",           "9600,n,8",        "9600,,8,1",     "abc,n,8,1",
      "0,n,8,1",        "-9600,n,8,1",    "12345,n,8,1",     "99999999999,n,8,1",
      "9600,q,8,1",     "9600,no,8,1",    "9600,n,9,1",      "9600,n,4,1",    "9600,n,,1",
      "9600,n,8,3",     "9600,n,8,0",     "9600,n,8,1.0",    "9600,n,8,1,z",  "9600,n,8,1,",
      "9600,n,8,1,x,p", "9600,n,8,1,xp",  "9600;n;8;1",      "96,n,8,1",
  };
  PtyLine line;
  ASSERT_TRUE(line.ok());
  struct termios before {};
  ASSERT_EQ(::tcgetattr(line.slave(), &before), 0);
  const std::string withNul("9600,\0,8,1", 10);
  std::vector<std::string> all(std::begin(bad), std::end(bad));
  all.push_back(withNul);
  for (const std::string& text : all) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(kiv::ParseSerialSettings(text).has_value());
    kiv::SerialPort port;
    EXPECT_FALSE(port.OpenPath(line.slavePath(), text));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.LastError().empty());
  }
  struct termios after {};
  ASSERT_EQ(::tcgetattr(line.slave(), &after), 0);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  // Nobody holds the line: a good open still succeeds.
  kiv::SerialPort port;
  EXPECT_TRUE(port.OpenPath(line.slavePath(), "9600,n,8,1"));
}

// ---- COM names ----

TEST(ComMapping, EnvironmentThenSiteFolderThenSystemPorts) {
  kiv::test::TempDir exe;
  kiv::test::ScopedExeDir exeDir(exe.path());
  {
    ScopedEnv env("KIV_COM_DIR", "/srv/links");
    EXPECT_EQ(kiv::ComDevicePath(7), "/srv/links/COM7");
    EXPECT_EQ(kiv::ComDevicePath(256), "/srv/links/COM256");
    EXPECT_EQ(kiv::ComDevicePath(0), "");
  }
  ScopedEnv noEnv("KIV_COM_DIR", nullptr);
  EXPECT_EQ(kiv::ComDevicePath(1), "/dev/ttyS0");
  EXPECT_EQ(kiv::ComDevicePath(7), "/dev/ttyS6");
  // Once a site has made its folder, only its links count: COM1 is no longer
  // ttyS0 even though the folder has no COM1.
  ASSERT_EQ(::mkdir(exe.File("COM").c_str(), 0755), 0);
  EXPECT_EQ(kiv::ComDevicePath(1), exe.path() + "COM/COM1");
  EXPECT_EQ(kiv::ComDevicePath(7), exe.path() + "COM/COM7");
}

TEST(ComMapping, ExistingPortsAreTheLinksThatResolve) {
  kiv::test::TempDir dir;
  ScopedEnv env("KIV_COM_DIR", dir.path().c_str());
  PtyLine line;
  ASSERT_TRUE(line.ok());
  for (const char* name : {"COM1", "COM3", "COM256", "COM257"}) {
    ASSERT_EQ(::symlink(line.slavePath().c_str(), dir.File(name).c_str()), 0);
  }
  ASSERT_EQ(::symlink("/nonexistent/tty", dir.File("COM4").c_str()), 0);
  dir.Write("COMX", "");
  EXPECT_EQ(kiv::ExistingComPorts(), (std::vector<int>{1, 3, 256}));
  EXPECT_EQ(kiv::ExistingComPorts(2, 300), (std::vector<int>{3, 256, 257}));
}

// ---- I/O on a line ----

class SerialLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_line.ok());
    ASSERT_EQ(::symlink(m_line.slavePath().c_str(), m_dir.File("COM3").c_str()), 0);
    ASSERT_TRUE(m_port.Open(3, "9600,n,8,1")) << m_port.LastError();
  }

  kiv::test::TempDir m_dir;
  ScopedEnv m_env{"KIV_COM_DIR", m_dir.path().c_str()};
  PtyLine m_line;
  kiv::SerialPort m_port;
};

TEST_F(SerialLine, BytesGoOutExactlyAsGiven) {
  // Includes 0x11/0x13 and CR/LF: nothing on the way may eat or translate them.
  const std::vector<BYTE> frame = {0x00, 0x00, 0x00, 0xA0, 0x11, 0x13, 0x0D, 0x0A, 0xFF};
  EXPECT_EQ(m_port.Write(frame.data(), static_cast<int>(frame.size())), static_cast<int>(frame.size()));
  EXPECT_EQ(m_line.Receive(frame.size()), frame);
  EXPECT_TRUE(m_line.ReceiveAll().empty());
}

TEST_F(SerialLine, ReadTakesOnlyWhatIsWaitingAndNeverWaits) {
  BYTE buf[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(m_port.Read(buf, 8), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  for (BYTE b : buf) EXPECT_EQ(b, 0xEE);

  m_line.Send({0x55, 0x10, 0x20});
  ASSERT_TRUE(WaitInQueue(m_port, 3));
  EXPECT_EQ(m_port.Read(buf, 2), 2);
  EXPECT_EQ(buf[0], 0x55);
  EXPECT_EQ(buf[1], 0x10);
  EXPECT_EQ(buf[2], 0xEE);
  EXPECT_EQ(m_port.InQueue(), 1);
  EXPECT_EQ(m_port.Read(buf, 8), 1);
  EXPECT_EQ(buf[0], 0x20);
  EXPECT_EQ(m_port.InQueue(), 0);
}

TEST_F(SerialLine, PurgeDropsWhatWasReceived) {
  m_line.Send({1, 2, 3, 4});
  ASSERT_TRUE(WaitInQueue(m_port, 4));
  EXPECT_EQ(m_port.PurgeInput(), 4);
  EXPECT_EQ(m_port.InQueue(), 0);
  BYTE b = 0xEE;
  EXPECT_EQ(m_port.Read(&b, 1), 0);
  EXPECT_EQ(b, 0xEE);
}

TEST_F(SerialLine, LargeWriteCompletesWhileTheFarEndReadsSlowly) {
  // Far more than the line buffers: the write has to go on after partial
  // writes until every byte is out.
  std::vector<BYTE> data(256 * 1024);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7 + (i >> 8));
  std::vector<BYTE> got;
  std::thread reader([&] { got = m_line.Receive(data.size(), std::chrono::seconds(20)); });
  EXPECT_EQ(m_port.Write(data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
  reader.join();
  EXPECT_TRUE(got == data);
}

TEST_F(SerialLine, WriteThatCannotCompleteReturnsZeroAfterTheDeadline) {
  ScopedTimeScale fast(0.01);  // the 2000 ms deadline is 20 ms of real time
  std::vector<BYTE> data(1024 * 1024, 0x5A);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(m_port.Write(data.data(), static_cast<int>(data.size())), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_LT(m_line.ReceiveAll().size(), data.size());
  // The port is still usable for the next frame.
  const BYTE frame[] = {0x00, 0x00, 0x00, 0xA1, 0x01, 0x00};
  EXPECT_EQ(m_port.Write(frame, 6), 6);
}

TEST_F(SerialLine, SecondOpenIsRefusedWhileHeld) {
  kiv::SerialPort other;
  EXPECT_FALSE(other.Open(3, "9600,n,8,1"));
  EXPECT_FALSE(other.IsOpen());
  // The refusal says the line is taken, naming it, not a bare errno text.
  EXPECT_EQ(other.LastError(), m_dir.File("COM3") + " is in use by another program");
  EXPECT_FALSE(other.OpenPath(m_line.slavePath(), "9600,n,8,1"));  // the same line by its own name
  EXPECT_EQ(other.LastError(), m_line.slavePath() + " is in use by another program");
  // The refused opener did not disturb the holder.
  const BYTE b = 0x42;
  EXPECT_EQ(m_port.Write(&b, 1), 1);
  EXPECT_EQ(m_line.Receive(1), std::vector<BYTE>{0x42});

  m_port.Close();
  EXPECT_TRUE(other.Open(3, "9600,n,8,1")) << other.LastError();
  // A moved port keeps holding the line.
  kiv::SerialPort moved = std::move(other);
  EXPECT_FALSE(other.IsOpen());
  EXPECT_TRUE(moved.IsOpen());
  EXPECT_FALSE(m_port.Open(3, "9600,n,8,1"));
}

TEST(SerialPortClosed, EveryOperationReturnsZero) {
  kiv::SerialPort port;
  BYTE b = 0xEE;
  EXPECT_EQ(port.Write(&b, 1), 0);
  EXPECT_EQ(port.Read(&b, 1), 0);
  EXPECT_EQ(b, 0xEE);
  EXPECT_EQ(port.InQueue(), 0);
  EXPECT_EQ(port.PurgeInput(), 0);
  port.Close();
  EXPECT_FALSE(port.IsOpen());
}

TEST(SerialPortOpen, MissingPortsAndNonTerminalsAreRefused) {
  kiv::test::TempDir dir;
  ScopedEnv env("KIV_COM_DIR", dir.path().c_str());
  dir.Write("COM2", "not a terminal");
  ASSERT_EQ(::symlink("/nonexistent/tty", dir.File("COM3").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", dir.File("COM4").c_str()), 0);
  kiv::SerialPort port;
  for (int com : {0, -1, 1, 2, 3, 4}) {
    SCOPED_TRACE(com);
    EXPECT_FALSE(port.Open(com, "9600,n,8,1"));
    EXPECT_FALSE(port.IsOpen());
  }
  EXPECT_EQ(dir.Read("COM2"), "not a terminal");
}

}  // namespace
