/*
 * Sends a pattern's number through the supplied byte writer, then polls one bit through the reader
 * until the wanted level, a stop or the last read.
 */
#include "ft2/engine/pattern_loop.h"

#include <algorithm>

#include "programming/zelthread.h"

namespace kiv::ft2 {

bool PolledAck::Await(bool level, unsigned timeoutMs) {
  const DWORD interval = std::max<DWORD>(m_poll.intervalMs, 1);
  // Rounds down but gives at least one read: 250 ms at 100 ms gives two. Time spent inside the
  // reads is not counted.
  const unsigned reads = std::max<unsigned>(timeoutMs, interval) / interval;
  for (unsigned i = 0; i < reads; ++i) {
    if (m_stopping && m_stopping()) return false;
    const std::optional<bool> bit = Read();
    if (!bit && m_poll.failedReadEnds) return false;
    if (bit && (*bit == level || m_poll.firstAnswerDecides)) return *bit == level;
    if (!WaitUnlessStopped(interval)) return false;
  }
  return false;
}

bool RegisterAck::Request(int number) {
  BYTE value = static_cast<BYTE>(m_layout.commandBase + number);
  if (m_layout.request == Request::kLowNibble) {
    if (!m_read(&value)) return false;
    // The high nibble survives: 0x75 with number 3 becomes 0x73.
    value = number == m_layout.wholeByteNumber ? static_cast<BYTE>(number)
                                               : static_cast<BYTE>((value & 0xF0) | (number & 0x0F));
  }
  return m_write(value);
}

std::optional<bool> RegisterAck::Read() {
  BYTE value = 0;
  // Kept apart from a clear bit, or a dead link would satisfy a wait for low.
  if (!m_read(&value)) return std::nullopt;
  return (value & (1u << m_layout.ackBit)) != 0;
}

}  // namespace kiv::ft2
