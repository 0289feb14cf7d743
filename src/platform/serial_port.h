#pragma once
// The platform's serial port: a termios device in raw mode, opened exclusively
// and non-blocking, named by a COM number.
//
// COM n lives at $KIV_COM_DIR/COM<n> when that variable is set, else at
// <exe dir>/COM/COM<n> when that folder exists (symbolic links a site fills,
// e.g. COM7 -> /dev/ttyUSB0), else at /dev/ttyS<n-1>. The choice is made per
// folder, never per number, so a site's folder of links is never mixed with
// unrelated serial devices.
//
// Settings strings are the old mode form "baud,parity,data,stop[,x|p]":
// baud in decimal (a standard rate), parity n/o/e/m/s, data bits 5-8, stop
// bits 1, 1.5 (taken as 2) or 2, then optionally x (XON/XOFF) or p (RTS/CTS).
// Letters may be of either case; blanks around a field are ignored.
#include <termios.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace kiv {

struct SerialSettings {
  enum class Flow { kNone, kXonXoff, kHardware };
  int baud = 9600;
  char parity = 'n';  // n, o, e, m or s
  int dataBits = 8;
  int stopBits = 1;  // 1 or 2 (1.5 is read as 2)
  Flow flow = Flow::kNone;
};

// nullopt for any string the port would not accept.
std::optional<SerialSettings> ParseSerialSettings(std::string_view text);

// Puts the line into raw mode with the framing, speed and flow control of
// the settings.
void ApplySerialSettings(const SerialSettings& settings, struct termios* tio);

// Device path of COM n in the current mapping (n >= 1); empty for n < 1.
std::string ComDevicePath(int com);

// The COM numbers in [first, last] whose path exists in the current mapping,
// in ascending order. A dangling link does not exist.
std::vector<int> ExistingComPorts(int first = 1, int last = 256);

// A byte line to a peer named by a COM number: what the fixture link needs
// of a serial port. SerialPort is the one the program uses; tests put a line
// of their own behind the fixture link.
class SerialLink {
 public:
  SerialLink() = default;
  virtual ~SerialLink() = default;
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  virtual bool Open(int com, const std::string& settings) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual const std::string& LastError() const = 0;
  virtual int Write(const BYTE* buf, int n) = 0;
  virtual int Read(BYTE* buf, int max) = 0;
  virtual int InQueue() const = 0;
  virtual int PurgeInput() = 0;
};

class SerialPort final : public SerialLink {
 public:
  // Time a write may take in all, on the platform clock.
  static constexpr DWORD kWriteTimeoutMs = 2000;

  SerialPort() = default;
  ~SerialPort() override;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  SerialPort(SerialPort&& other) noexcept;
  SerialPort& operator=(SerialPort&& other) noexcept;

  // Closes what is open, then opens COM n (or a device path) with the
  // settings. The settings are checked before the device is touched. False,
  // and closed, when the device is missing or held by someone else or the
  // settings are refused; LastError() says why.
  bool Open(int com, const std::string& settings) override;
  bool OpenPath(const std::string& path, const std::string& settings);
  void Close() override;
  bool IsOpen() const override { return m_fd >= 0; }
  const std::string& LastError() const override { return m_error; }

  // Writes all n bytes, waiting for room as needed until kWriteTimeoutMs.
  // Returns n, or 0 when closed, on an error or on the time-out (the unsent
  // output is then discarded, so nothing is left to go out later).
  int Write(const BYTE* buf, int n) override;

  // Reads at most max of the bytes already received, without waiting.
  // Returns 0, with buf untouched, when nothing is waiting or the port is
  // closed.
  int Read(BYTE* buf, int max) override;

  // Bytes waiting in the receive queue; 0 when closed.
  int InQueue() const override;

  // Discards everything received and not yet read; returns how many bytes
  // were discarded.
  int PurgeInput() override;

 private:
  bool Fail(const std::string& what, int err);
  bool InUse(const std::string& path);

  int m_fd = -1;
  std::string m_error;
};

}  // namespace kiv
