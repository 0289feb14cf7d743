// The fixture byte stream as the program's port reads it: a settings string
// (the first line) parsed as the port parses it, then the peer's bytes
// arriving in arbitrary pieces between the program's frames, reads and
// drains over the port's own read path.
#include <termios.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "access/comport.h"
#include "platform/serial_port.h"

namespace {

// A line whose peer's bytes are the fuzzer's.
class Line final : public kiv::SerialLink {
 public:
  bool Open(int, const std::string&) override { return m_open = true; }
  void Close() override { m_open = false; }
  bool IsOpen() const override { return m_open; }
  const std::string& LastError() const override { return m_error; }
  int Write(const BYTE*, int n) override { return m_open ? n : 0; }
  int Read(BYTE* buf, int max) override {
    if (!m_open || max <= 0) return 0;
    const int n = std::min<int>(max, static_cast<int>(m_in.size()));
    std::copy_n(m_in.begin(), n, buf);
    m_in.erase(m_in.begin(), m_in.begin() + n);
    return n;
  }
  int InQueue() const override { return m_open ? static_cast<int>(m_in.size()) : 0; }
  int PurgeInput() override {
    const int n = static_cast<int>(m_in.size());
    m_in.clear();
    return n;
  }
  void Arrive(const std::uint8_t* data, std::size_t n) { m_in.insert(m_in.end(), data, data + n); }

 private:
  bool m_open = false;
  std::string m_error;
  std::deque<BYTE> m_in;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return -1;
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(data, '\n', size));
  const std::size_t settingsBytes = end == nullptr ? size : static_cast<std::size_t>(end - data);
  const std::string settings(reinterpret_cast<const char*>(data), settingsBytes);
  if (const auto parsed = kiv::ParseSerialSettings(settings)) {
    struct termios tio {};
    kiv::ApplySerialSettings(*parsed, &tio);
  }

  auto owned = std::make_unique<Line>();
  Line* line = owned.get();
  CComPort port(std::move(owned));
  port.Open(1, settings);

  // Each step: a control byte (what the program does, how many peer bytes
  // arrive first), then those bytes.
  std::size_t pos = end == nullptr ? size : settingsBytes + 1;
  BYTE buf[300];
  while (pos < size) {
    const BYTE control = data[pos++];
    const std::size_t arriving = std::min<std::size_t>(control >> 3, size - pos);
    line->Arrive(data + pos, arriving);
    pos += arriving;
    switch (control & 7) {
      case 0: {
        const auto frame = FixtureQueryFrame(static_cast<BYTE>(arriving));
        port.UART_Debug_Write(frame.data(), static_cast<int>(frame.size()));
        break;
      }
      case 1: {
        const auto frame = FixtureWriteFrame(static_cast<BYTE>(arriving), control);
        port.UART_Debug_Write(frame.data(), static_cast<int>(frame.size()));
        break;
      }
      case 2:
        port.DrainInput();
        break;
      case 3:
        port.GetInQueue();
        break;
      default: {
        const int max = (control & 7) == 7 ? static_cast<int>(sizeof buf) : (control & 7) - 3;
        const int got = port.Read(buf, max);
        if (got < 0 || got > max) std::abort();
        break;
      }
    }
  }
  return 0;
}
