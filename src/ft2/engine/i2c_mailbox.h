#pragma once
// The hub's I2C mailbox, as the families reach a device on the hub's I2C
// bus (an MCM flash behind the PD controller): a request names the slave
// and what to do, the data goes through the hub's mailbox buffer, and a
// status byte tells when a write was done. All of it is vendor control
// transfers on the hub under test, through the flow's hub link.
#include "ft2/engine/links.h"
#include "platform/types.h"

namespace kiv::ft2 {

struct I2cMailbox {
  HubLink& hub;
  DWORD handle;
  BYTE slave;

  // len bytes at the device's offset into the mailbox; the reply's count
  // byte must say len.
  bool Read(BYTE offset, BYTE len, BYTE* out);
  // len bytes to the device's offset, then the status polled until a done
  // bit shows (at most kStatusPolls reads).
  bool WriteWait(BYTE offset, BYTE len, const BYTE* data);
  // The flash ID: command {04, arg, len} at register 1, then len bytes back.
  bool GetFlashId(BYTE arg, BYTE len, BYTE* out);

  static constexpr int kStatusPolls = 100;

 private:
  bool Request(BYTE kind, BYTE offset, BYTE len);
};

}  // namespace kiv::ft2
