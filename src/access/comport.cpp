/*
 * Sends fixture frames and reads answers over one serial link, after opening a given port or
 * finding the fixture by probing. Opening goes through BuildSettings and Open; the search adds
 * LinkCheck, which uses the same write and read calls as outside callers. The link, the port
 * number, the settings string and the last problem share one recursive mutex, so AutoDetect can
 * hold it while Open and Close lock it again. A port must be open before frames go out.
 */
#include "access/comport.h"

#include <cctype>
#include <utility>
#include <vector>

#include "config/user_ini.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "platform/trace.h"

CComPort* g_pComPort = nullptr;

namespace {

// The length is tested first, so a shorter frame is never indexed past its end.
bool IsQueryFrame(const BYTE* frame, int len) {
  return len == 6 && frame[0] == 0x00 && frame[1] == 0x00 && frame[2] == 0x00 && frame[3] == 0xA1;
}

}  // namespace

// The value sits in the seventh byte, after a zero: register 0x00 with value 0xAA gives 00 00 00
// A0 00 00 AA.
std::array<BYTE, 7> FixtureWriteFrame(BYTE reg, BYTE value) {
  return {0x00, 0x00, 0x00, 0xA0, reg, 0x00, value};
}

std::array<BYTE, 6> FixtureQueryFrame(BYTE reg) { return {0x00, 0x00, 0x00, 0xA1, reg, 0x00}; }

CComPort::CComPort() : CComPort(std::make_unique<kiv::SerialPort>()) {}

CComPort::CComPort(std::unique_ptr<kiv::SerialLink> link) : m_hPort(std::move(link)) {}

CComPort::~CComPort() { Close(); }

// For example "9600", "None", "8", "1" and flow 1 give "9600,n,8,1,x". A flow other than 1 or 2
// adds no field.
std::string CComPort::BuildSettings(const std::string& baud, const std::string& parity,
                                    const std::string& data, const std::string& stop, int flow) {
  std::string s = baud;
  s += ',';
  if (!parity.empty()) s += parity[0];
  s += ',';
  s += data;
  s += ',';
  s += stop;
  if (flow == 1) s += ",x";
  if (flow == 2) s += ",p";
  // The cast to unsigned char matters because tolower is undefined for negative char values.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

BOOL CComPort::Open(int port, const std::string& settings) {
  std::lock_guard<std::recursive_mutex> g(m_exchange);
  UartInitEvents();
  // Closing first also zeroes m_nPort, so a failed open does not keep the previous port's number.
  Close();
  if (!m_hPort->Open(port, settings)) {
    kiv::Trace("---===---CComPort::Open \\\\.\\COM%d \"%s\" fail: %s\n", port, settings.c_str(),
               m_hPort->LastError().c_str());
    m_strProblem = kiv::StrFormat("COM%d: ", port) + m_hPort->LastError();
    return FALSE;
  }
  m_strProblem.clear();
  m_nPort = port;
  return TRUE;
}

BOOL CComPort::OpenWithSettings(int port, const std::string& baud, const std::string& parity,
                                const std::string& data, const std::string& stop, int flow) {
  std::lock_guard<std::recursive_mutex> g(m_exchange);
  m_strDcb = BuildSettings(baud, parity, data, stop, flow);
  return Open(port, m_strDcb);
}

BOOL CComPort::OpenWithSettings(int port) {
  const CUserIni* ini = GetUserIni();
  return OpenWithSettings(port, ini->m_strBaudrate, ini->m_strParity, ini->m_strDataSize,
                          ini->m_strStopBit, ini->m_iFlowCtrl);
}

// Takes no lock itself: AutoDetect, its caller, holds it over the whole exchange. Each call waits
// twice 50 ms, once for the write to take effect and once for the answer to arrive.
bool CComPort::LinkCheck() {
  const std::array<BYTE, 7> request = FixtureWriteFrame(kLinkCheckRegister, kLinkCheckRequest);
  const std::array<BYTE, 6> query = FixtureQueryFrame(kLinkCheckRegister);
  UART_Debug_Write(request.data(), static_cast<int>(request.size()));
  kiv::Sleep(kLinkCheckWaitMs);
  UART_Debug_Write(query.data(), static_cast<int>(query.size()));
  kiv::Sleep(kLinkCheckWaitMs);
  // Preset to a value that is not the expected answer, so a Read that gets nothing counts as a
  // failed check.
  BYTE answer = kLinkCheckRequest;
  Read(&answer, 1);
  return answer == kLinkCheckAnswer;
}

BOOL CComPort::AutoDetect(const std::string& baud, const std::string& parity, const std::string& data,
                          const std::string& stop, int flow) {
  // The whole search is one run of exchanges: nobody else may use the port
  // while it is being chosen.
  std::lock_guard<std::recursive_mutex> g(m_exchange);
  m_strDcb = BuildSettings(baud, parity, data, stop, flow);
  Close();
  // Settings that do not parse would fail on every port, so they are refused before the search and
  // the operator reads the real reason.
  if (!kiv::ParseSerialSettings(m_strDcb)) {
    kiv::Trace("---===---CComPort::AutoDetect settings \"%s\" refused\n", m_strDcb.c_str());
    m_strProblem = "the serial settings \"" + m_strDcb + "\" are refused";
    return FALSE;
  }
  // Only the ports of the COM mapping are probed, so frames never go to
  // serial devices that a site did not name.
  std::string tried;
  for (int port : kiv::ExistingComPorts(1, kLastComPort)) {
    // Noted before the open, so the final message also names ports that could not be opened.
    tried += kiv::StrFormat("%sCOM%d", tried.empty() ? "" : ", ", port);
    if (!Open(port, m_strDcb)) continue;
    // A silent port costs about 300 ms of waiting: three tries of 100 ms each.
    for (int i = 0; i < kLinkCheckTries; ++i) {
      if (LinkCheck()) {
        kiv::Trace("---===---CComPort::AutoDetect fixture on \\\\.\\COM%d\n", port);
        m_strProblem.clear();
        return TRUE;
      }
    }
    Close();
  }
  // Replaces the text a failed Open left for a single port with one for the whole search, such as
  // "no fixture answered on COM3, COM7".
  m_strProblem = tried.empty() ? "no COM port exists (COM1 would be " + kiv::ComDevicePath(1) + ")"
                               : "no fixture answered on " + tried;
  return FALSE;
}

std::string CComPort::LastProblem() const {
  std::lock_guard<std::recursive_mutex> g(m_exchange);
  return m_strProblem;
}

BOOL CComPort::AutoDetect() {
  const CUserIni* ini = GetUserIni();
  return AutoDetect(ini->m_strBaudrate, ini->m_strParity, ini->m_strDataSize, ini->m_strStopBit,
                    ini->m_iFlowCtrl);
}

void CComPort::Close() {
  std::lock_guard<std::recursive_mutex> g(m_exchange);
  m_hPort->Close();
  m_nPort = 0;
}

bool CComPort::IsOpen() const {
  std::lock_guard<std::recursive_mutex> g(m_exchange);
  return m_hPort->IsOpen();
}

// The link's own state decides, so a stored number is not reported once the link is closed.
int CComPort::PortNumber() const {
  std::lock_guard<std::recursive_mutex> g(m_exchange);
  return m_hPort->IsOpen() ? m_nPort : 0;
}

// Frames are traced before the open check, so those sent to a closed port show up in the trace
// too. Lengths other than 6 and 7 are written without a trace.
int CComPort::UART_Debug_Write(const BYTE* frame, int len) {
  if (frame == nullptr || len <= 0) return 0;
  std::lock_guard<std::recursive_mutex> g(m_exchange);
  if (len == 7) {
    kiv::Trace("---===---UART_Debug_Write: 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X", frame[0],
               frame[1], frame[2], frame[3], frame[4], frame[5], frame[6]);
  } else if (len == 6) {
    kiv::Trace("---===---UART_Debug_Write: 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X\n", frame[0], frame[1],
               frame[2], frame[3], frame[4], frame[5]);
  }
  if (!m_hPort->IsOpen()) return 0;
  // Draining under the same lock as the write keeps other threads out between the two. Write
  // frames skip it, since they get no answer.
  if (IsQueryFrame(frame, len)) DrainInput();
  return UartWrite(m_hPort.get(), frame, len);
}

int CComPort::Read(BYTE* buf, int max) {
  std::lock_guard<std::recursive_mutex> g(m_exchange);
  return UartRead(m_hPort.get(), buf, max);
}

int CComPort::GetInQueue() {
  std::lock_guard<std::recursive_mutex> g(m_exchange);
  return UartInQueue(m_hPort.get());
}

int CComPort::DrainInput() {
  std::lock_guard<std::recursive_mutex> g(m_exchange);
  const int dropped = m_hPort->PurgeInput();
  if (dropped > 0) kiv::Trace("---===---UART drop %d stale byte(s) before query\n", dropped);
  return dropped;
}

std::string CComPort::GetDcb() const {
  std::lock_guard<std::recursive_mutex> g(m_exchange);
  return m_strDcb;
}
