/*
 * Moves bytes to and from an I2C slave by vendor control transfers on an open hub. Each transfer
 * starts with Request, which names the slave, the kind and the length; the data or status stage
 * follows. GetFlashId chains WriteWait and Read, so the reply is fetched only once the command
 * reports done.
 */
#include "ft2/engine/i2c_mailbox.h"

#include <cstring>
#include <vector>

namespace kiv::ft2 {

namespace {

constexpr BYTE kKindStatus = 0;
constexpr BYTE kKindRead = 1;
constexpr BYTE kKindWrite = 2;
constexpr BYTE kMailboxBuffer = 0x80;  // the request's offset into the hub's buffer
constexpr BYTE kReplyOffset = 0x80;    // where a transfer's reply lands
constexpr BYTE kFlashIdCommand = 0x04;
constexpr BYTE kCommandRegister = 1;
constexpr BYTE kDoneBits = 0x07;

void Setup(BYTE setup[8], BYTE type, BYTE request, WORD value, WORD index, WORD length) {
  setup[0] = type;
  setup[1] = request;
  setup[2] = static_cast<BYTE>(value & 0xFF);
  setup[3] = static_cast<BYTE>(value >> 8);
  setup[4] = static_cast<BYTE>(index & 0xFF);
  setup[5] = static_cast<BYTE>(index >> 8);
  setup[6] = static_cast<BYTE>(length & 0xFF);
  setup[7] = static_cast<BYTE>(length >> 8);
}

}  // namespace

bool I2cMailbox::Request(BYTE kind, BYTE offset, BYTE len) {
  BYTE setup[8];
  // The value holds the kind low and the slave high, the index the buffer offset low and the
  // length high: a 6-byte read request to slave 0x50 at offset 0 gives 0x5001 and 0x0680.
  Setup(setup, 0x40, 0xF6, static_cast<WORD>(kind | (slave << 8)),
        static_cast<WORD>(static_cast<BYTE>(offset + kMailboxBuffer) | (len << 8)), 0);
  return hub.QK_CtlPipeNoDataOut(handle, setup) != FALSE;
}

bool I2cMailbox::Read(BYTE offset, BYTE len, BYTE* out) {
  // The reply carries a count byte before the data.
  if (len == 0xFF) return false;
  // len is at most 0xFE here, so the sum fits a BYTE; 0xFF would wrap to 0.
  const BYTE total = static_cast<BYTE>(len + 1);
  if (!Request(kKindRead, 0, total)) return false;
  std::vector<BYTE> reply(total, 0);
  BYTE setup[8];
  Setup(setup, 0xC0, 0xD6, offset, 0, total);
  if (hub.QK_CtlPipeIn(handle, setup, reply.data()) == FALSE) return false;
  if (reply[0] != len) return false;
  if (len != 0) std::memcpy(out, reply.data() + 1, len);
  return true;
}

bool I2cMailbox::WriteWait(BYTE offset, BYTE len, const BYTE* data) {
  if (!Request(kKindWrite, 0, len)) return false;
  std::vector<BYTE> copy(data, data + len);
  BYTE setup[8];
  // The length sits above the offset: offset 1 and length 3 give 0x0301. The largest result is
  // 0xFFFF, so the index word stays 0.
  const DWORD addr = static_cast<DWORD>(offset + len * 256u);
  Setup(setup, 0x40, 0xC6, static_cast<WORD>(addr & 0xFFFF), static_cast<WORD>(addr >> 16), len);
  if (hub.QK_CtlPipeOut(handle, setup, copy.data()) == FALSE) return false;
  for (int poll = 0; poll < kStatusPolls; ++poll) {
    BYTE status = 0;
    // A status request that fails still uses up one poll, which keeps the loop bounded.
    if (!Request(kKindStatus, 0, 0)) continue;
    Setup(setup, 0xC0, 0xD1, 0, 0, 1);
    if (hub.QK_CtlPipeIn(handle, setup, &status) != FALSE && (status & kDoneBits) != 0) return true;
  }
  return false;
}

bool I2cMailbox::GetFlashId(BYTE arg, BYTE len, BYTE* out) {
  const BYTE command[3] = {kFlashIdCommand, arg, len};
  return WriteWait(kCommandRegister, 3, command) && Read(kReplyOffset, len, out);
}

}  // namespace kiv::ft2
