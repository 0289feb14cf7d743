/*
 * Maps COM numbers to device paths, turns mode strings into termios settings and moves bytes
 * through one exclusively held descriptor. Opening runs from the parsed settings through open, the
 * lock and tcsetattr; a failure on the way leaves the port closed and the reason in m_error. m_fd
 * is the whole open state: -1 means closed, and the transfer methods then return 0. The descriptor
 * is non-blocking, so Write is the one place that waits, using poll against a deadline.
 */
#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "platform/clock.h"
#include "platform/files.h"

namespace kiv {
namespace {

struct BaudRate {
  int rate;
  speed_t code;
};

// A rate is accepted only when it is listed here. The termios codes need not equal the rates,
// hence the pairs.
constexpr BaudRate kBaudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

std::optional<speed_t> BaudCode(int rate) {
  for (const BaudRate& b : kBaudRates) {
    if (b.rate == rate) return b.code;
  }
  return std::nullopt;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Empty fields are kept: "9600,n,8,1," gives five fields, the last one empty, so the parser
// refuses it instead of taking it for four.
std::vector<std::string_view> SplitFields(std::string_view text) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t comma = text.find(',');
    fields.push_back(Trim(text.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return fields;
}

// The cast to unsigned char is needed because tolower is undefined for negative char values other
// than EOF.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Takes digits only, so a sign or an inner blank is refused. maxDigits also keeps value from
// overflowing: the callers pass 7 and 1, so it stays at or below 9999999.
std::optional<int> Decimal(std::string_view s, int maxDigits) {
  if (s.empty() || static_cast<int>(s.size()) > maxDigits) return std::nullopt;
  int value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The result is either empty or ends in a slash, so the caller can append the name directly. A
// folder from the environment is used without checking that it exists, while the site folder
// counts only when it does.
std::string ComDirectory() {
  const char* env = std::getenv("KIV_COM_DIR");
  if (env != nullptr && *env != '\0') {
    std::string dir = env;
    if (dir.back() != '/') dir += '/';
    return dir;
  }
  const std::string site = ExeDir() + "COM/";
  if (IsDirectory(site)) return site;
  return std::string();
}

// Remaining real time until the deadline, as a poll() time-out in ms.
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // The cast cuts off fractions, so 1 is added: 0.4 ms left gives 1, not 0. Zero is thus returned
  // only once the deadline has passed, which Write takes as its time-out.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
  // The cap keeps the value within int; a caller that loops simply waits again.
  return static_cast<int>(std::min<long long>(ms, 60000));
}

}  // namespace

std::optional<SerialSettings> ParseSerialSettings(std::string_view text) {
  const std::vector<std::string_view> f = SplitFields(text);
  if (f.size() != 4 && f.size() != 5) return std::nullopt;

  SerialSettings s;
  // Seven digits are enough for the highest listed rate, 4000000.
  const std::optional<int> baud = Decimal(f[0], 7);
  if (!baud || !BaudCode(*baud)) return std::nullopt;
  s.baud = *baud;

  if (f[1].size() != 1) return std::nullopt;
  s.parity = Lower(f[1][0]);
  if (std::string_view("noems").find(s.parity) == std::string_view::npos) return std::nullopt;

  const std::optional<int> data = Decimal(f[2], 1);
  if (!data || *data < 5 || *data > 8) return std::nullopt;
  s.dataBits = *data;

  // Stop bits are compared as text, so "1.0" is refused although it has the same value as "1".
  if (f[3] == "1") {
    s.stopBits = 1;
  } else if (f[3] == "1.5" || f[3] == "2") {
    s.stopBits = 2;
  } else {
    return std::nullopt;
  }

  // With four fields the flow control stays at its default, kNone.
  if (f.size() == 5) {
    if (f[4].size() != 1) return std::nullopt;
    switch (Lower(f[4][0])) {
      case 'x':
        s.flow = SerialSettings::Flow::kXonXoff;
        break;
      case 'p':
        s.flow = SerialSettings::Flow::kHardware;
        break;
      default:
        return std::nullopt;
    }
  }
  return s;
}

void ApplySerialSettings(const SerialSettings& settings, struct termios* tio) {
  ::cfmakeraw(tio);
  // CLOCAL ignores the modem control lines, so a peer that raises no carrier still works; CREAD
  // enables the receiver.
  tio->c_cflag |= CLOCAL | CREAD;
  // These bits are cleared before the chosen ones are or-ed in. cfmakeraw leaves CS8 in the CSIZE
  // field, and CS7 or-ed onto that would still read as CS8; old parity, stop and flow bits would
  // survive the same way.
  tio->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  tio->c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  switch (settings.dataBits) {
    case 5:
      tio->c_cflag |= CS5;
      break;
    case 6:
      tio->c_cflag |= CS6;
      break;
    case 7:
      tio->c_cflag |= CS7;
      break;
    default:
      tio->c_cflag |= CS8;
      break;
  }
  switch (settings.parity) {
    case 'o':
      tio->c_cflag |= PARENB | PARODD;
      break;
    case 'e':
      tio->c_cflag |= PARENB;
      break;
    case 'm':  // the parity bit always 1
      tio->c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case 's':  // the parity bit always 0
      tio->c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  if (settings.stopBits == 2) tio->c_cflag |= CSTOPB;
  if (settings.flow == SerialSettings::Flow::kXonXoff) tio->c_iflag |= IXON | IXOFF;
  if (settings.flow == SerialSettings::Flow::kHardware) tio->c_cflag |= CRTSCTS;
  // Parsed settings have a listed rate; the fallback covers a struct filled in by hand.
  const speed_t code = BaudCode(settings.baud).value_or(B9600);
  ::cfsetispeed(tio, code);
  ::cfsetospeed(tio, code);
  // With both at 0, read returns at once with what has arrived, and a result of 0 means nothing is
  // waiting.
  tio->c_cc[VMIN] = 0;
  tio->c_cc[VTIME] = 0;
}

// The fallback counts from zero: COM3 becomes /dev/ttyS2.
std::string ComDevicePath(int com) {
  if (com < 1) return std::string();
  const std::string dir = ComDirectory();
  if (!dir.empty()) return dir + "COM" + std::to_string(com);
  return "/dev/ttyS" + std::to_string(com - 1);
}

std::vector<int> ExistingComPorts(int first, int last) {
  std::vector<int> found;
  for (int n = std::max(first, 1); n <= last; ++n) {
    struct stat st {};
    // stat follows symbolic links, so a link whose target is gone fails here and is left out.
    if (::stat(ComDevicePath(n).c_str(), &st) == 0) found.push_back(n);
  }
  return found;
}

SerialPort::~SerialPort() { Close(); }

// The source is left at -1, so its destructor does not close the descriptor that moved here.
SerialPort::SerialPort(SerialPort&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_error(std::move(other.m_error)) {}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
  if (this != &other) {
    Close();
    m_fd = std::exchange(other.m_fd, -1);
    m_error = std::move(other.m_error);
  }
  return *this;
}

// err arrives by value because the calls in Close may change errno. The result is false, so Open
// steps can return it directly.
bool SerialPort::Fail(const std::string& what, int err) {
  m_error = what + ": " + ErrnoText(err);
  Close();
  return false;
}

bool SerialPort::InUse(const std::string& path) {
  Close();
  m_error = path + " is in use by another program";
  return false;
}

bool SerialPort::Open(int com, const std::string& settings) {
  if (com < 1) {
    Close();
    m_error = "no such port number";
    return false;
  }
  return OpenPath(ComDevicePath(com), settings);
}

bool SerialPort::OpenPath(const std::string& path, const std::string& settings) {
  Close();
  m_error.clear();
  const std::optional<SerialSettings> s = ParseSerialSettings(settings);
  if (!s) {
    m_error = "settings refused";
    return false;
  }

  // O_NOCTTY keeps the device from becoming the controlling terminal, O_NONBLOCK lets the open
  // return without a carrier, and O_CLOEXEC keeps the descriptor, and the lock with it, out of
  // programs started later.
  m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // A terminal another program holds exclusively refuses the open with EBUSY.
  if (m_fd < 0 && errno == EBUSY) return InUse(path);
  if (m_fd < 0) return Fail("open " + path, errno);

  struct stat st {};
  if (::fstat(m_fd, &st) != 0) return Fail("fstat", errno);
  if (!S_ISCHR(st.st_mode)) return Fail(path + " is no serial device", ENOTTY);

  // No sharing: TIOCEXCL keeps out other opens of the terminal, but not
  // those of root; the advisory lock keeps out every other holder of ours
  // whoever runs it.
  if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return InUse(path);
    return Fail("lock " + path, errno);
  }
  if (::ioctl(m_fd, TIOCEXCL) != 0) return Fail("TIOCEXCL", errno);

  struct termios tio {};
  if (::tcgetattr(m_fd, &tio) != 0) return Fail("tcgetattr", errno);
  // The current attributes are read first, so whatever the settings do not cover keeps its value.
  ApplySerialSettings(*s, &tio);
  if (::tcsetattr(m_fd, TCSANOW, &tio) != 0) return Fail("tcsetattr", errno);
  return true;
}

void SerialPort::Close() {
  if (m_fd < 0) return;
  // The terminal may stay open elsewhere (a simulator keeps its side open):
  // leave it shareable again for the next opener.
  ::ioctl(m_fd, TIOCNXCL);
  ::close(m_fd);
  m_fd = -1;
}

int SerialPort::Write(const BYTE* buf, int n) {
  if (m_fd < 0 || buf == nullptr || n <= 0) return 0;
  // One deadline covers the whole buffer; partial writes do not extend it.
  const auto deadline = std::chrono::steady_clock::now() + clock::ToReal(kWriteTimeoutMs);
  int done = 0;
  while (done < n) {
    const ssize_t w = ::write(m_fd, buf + done, static_cast<std::size_t>(n - done));
    if (w > 0) {
      done += static_cast<int>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    // EAGAIN means the output buffer is full, which leads to the wait below; other errors end the
    // write.
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return 0;
    const int wait = RemainingMs(deadline);
    if (wait == 0) {
      // Cancel what is still queued, so no part of the frame goes out late.
      ::tcflush(m_fd, TCOFLUSH);
      return 0;
    }
    struct pollfd p {m_fd, POLLOUT, 0};
    // When poll times out, the loop tries one more write before RemainingMs reports 0 and the
    // output is flushed.
    const int r = ::poll(&p, 1, wait);
    if (r < 0 && errno != EINTR) return 0;
    if (r > 0 && (p.revents & (POLLERR | POLLNVAL)) != 0) return 0;
  }
  return done;
}

int SerialPort::Read(BYTE* buf, int max) {
  if (m_fd < 0 || buf == nullptr || max <= 0) return 0;
  // Asking first leaves buf untouched when nothing waits and bounds the read: with max 64 and 10
  // bytes waiting, at most 10 are requested.
  const int waiting = InQueue();
  if (waiting <= 0) return 0;
  const std::size_t count = static_cast<std::size_t>(std::min(max, waiting));
  for (;;) {
    const ssize_t r = ::read(m_fd, buf, count);
    if (r > 0) return static_cast<int>(r);
    if (r < 0 && errno == EINTR) continue;
    return 0;
  }
}

int SerialPort::InQueue() const {
  if (m_fd < 0) return 0;
  int waiting = 0;
  if (::ioctl(m_fd, FIONREAD, &waiting) != 0) return 0;
  return std::max(waiting, 0);
}

int SerialPort::PurgeInput() {
  if (m_fd < 0) return 0;
  // The count must be taken before the flush, which empties the queue.
  const int waiting = InQueue();
  ::tcflush(m_fd, TCIFLUSH);
  return waiting;
}

}  // namespace kiv
