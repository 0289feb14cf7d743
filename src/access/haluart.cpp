/*
 * Passes each transfer to the caller's port, but answers 0 for a null or closed one, so 0 alone
 * does not tell a missing port from an idle one.
 */
#include "access/haluart.h"

CHalUart::~CHalUart() = default;

int CHalUart::UartInitEvents() { return 1; }

int CHalUart::UartRead(kiv::SerialLink* port, BYTE* buf, int max) {
  if (port == nullptr || !port->IsOpen()) return 0;
  return port->Read(buf, max);
}

int CHalUart::UartWrite(kiv::SerialLink* port, const BYTE* buf, int n) {
  if (port == nullptr || !port->IsOpen()) return 0;
  return port->Write(buf, n);
}

int CHalUart::UartInQueue(kiv::SerialLink* port) {
  if (port == nullptr || !port->IsOpen()) return 0;
  return port->InQueue();
}
