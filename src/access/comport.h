#pragma once
// The fixture's serial port. The fixture is a bank of 8-bit registers: a
// write frame sets one, a query frame asks for one and the fixture answers
// with a single byte.
//
// One exchange at a time: every operation takes the port's exchange lock, and
// a caller that sends a query and then polls for its answer holds the lock
// across both (Exchange() or LockExchange/UnlockExchange; the lock is
// recursive), so no other thread's frame or read comes in between. A query
// frame sent with UART_Debug_Write first discards any byte already waiting,
// so a late answer to an earlier query is never taken for this one's.
#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "access/haluart.h"
#include "platform/serial_port.h"
#include "platform/types.h"

// 00 00 00 A0 register 00 value: sets a register; no answer.
std::array<BYTE, 7> FixtureWriteFrame(BYTE reg, BYTE value);
// 00 00 00 A1 register 00: asks for a register; the answer is one byte.
std::array<BYTE, 6> FixtureQueryFrame(BYTE reg);

class CComPort : public CHalUart {
 public:
  // The link check: write the request to the register, query it, a fixture
  // that is present answers with kLinkCheckAnswer.
  static constexpr BYTE kLinkCheckRegister = 0x00;
  static constexpr BYTE kLinkCheckRequest = 0xAA;
  static constexpr BYTE kLinkCheckAnswer = 0x55;
  static constexpr int kLinkCheckTries = 3;
  static constexpr DWORD kLinkCheckWaitMs = 50;
  static constexpr int kLastComPort = 256;

  // The program's port talks through a kiv::SerialPort; a test passes a line
  // of its own.
  CComPort();
  explicit CComPort(std::unique_ptr<kiv::SerialLink> link);
  ~CComPort() override;

  // Closes what is open, then opens "\\.\COM<port>" with a settings string
  // such as "9600,n,8,1". FALSE, and closed, when the port is missing or
  // busy or the settings are refused.
  BOOL Open(int port, const std::string& settings);

  // Builds the settings string into m_strDcb and opens the port with it.
  BOOL OpenWithSettings(int port, const std::string& baud, const std::string& parity,
                        const std::string& data, const std::string& stop, int flow);
  // The same with the [RS232 Config] settings of GetUserIni().
  BOOL OpenWithSettings(int port);

  // Builds the settings string into m_strDcb and searches the COM ports that
  // exist, COM1 to COM256, for one whose peer passes the link check; that
  // port stays open. FALSE, and closed, when none does.
  BOOL AutoDetect(const std::string& baud, const std::string& parity, const std::string& data,
                  const std::string& stop, int flow);
  BOOL AutoDetect();

  void Close();
  bool IsOpen() const;
  // The number n of the open "COM n", for the operator's messages; 0 when
  // closed.
  int PortNumber() const;

  // Traces a 7- or 6-byte frame and writes len bytes. The number written, 0
  // on a closed port or when the write did not complete in time.
  int UART_Debug_Write(const BYTE* frame, int len);

  // At most max of the bytes already received; 0, buffer untouched, when
  // none are waiting or the port is closed.
  int Read(BYTE* buf, int max);
  int GetInQueue();

  // Discards what has been received and not read; the number of bytes.
  int DrainInput();

  // Holds the port for one exchange (a frame and, for a query, its answer).
  [[nodiscard]] std::unique_lock<std::recursive_mutex> Exchange() {
    return std::unique_lock<std::recursive_mutex>(m_exchange);
  }
  void LockExchange() { m_exchange.lock(); }
  void UnlockExchange() { m_exchange.unlock(); }

  // The last settings string built by OpenWithSettings or AutoDetect.
  std::string GetDcb() const;
  // What the last failed Open or AutoDetect tried and why it failed, for the
  // operator: "COM7: open /dev/ttyS6: ..." or the ports the search probed.
  std::string LastProblem() const;

  // "baud,p,data,stop" with p the first character of parity, then ",x" for
  // flow 1 or ",p" for flow 2, lower-cased. An empty parity leaves its field
  // empty, which Open refuses.
  static std::string BuildSettings(const std::string& baud, const std::string& parity,
                                   const std::string& data, const std::string& stop, int flow);

 private:
  bool LinkCheck();

  mutable std::recursive_mutex m_exchange;
  std::unique_ptr<kiv::SerialLink> m_hPort;
  int m_nPort = 0;
  std::string m_strDcb;
  std::string m_strProblem;
};

// The process's fixture port: created at start-up, deleted at shutdown.
extern CComPort* g_pComPort;
