#pragma once
// The serial-port base of the fixture link: class-wide helpers that each take
// the port they work on. Reads never wait for data; a write waits for room at
// most 2000 ms and never leaves part of a frame queued behind it.
#include "platform/serial_port.h"
#include "platform/types.h"

class CHalUart {
 public:
  CHalUart() = default;
  virtual ~CHalUart();
  CHalUart(const CHalUart&) = delete;
  CHalUart& operator=(const CHalUart&) = delete;

  // Completion is waited for with poll() on the port itself, so there are no
  // events to create; kept so that every open starts the same way.
  static int UartInitEvents();

  // At most max of the bytes already received; 0, with buf untouched, when
  // none are waiting or there is no open port.
  static int UartRead(kiv::SerialLink* port, BYTE* buf, int max);

  // n when all n bytes went out within the write time-out, 0 otherwise.
  static int UartWrite(kiv::SerialLink* port, const BYTE* buf, int n);

  // Bytes waiting in the receive queue, 0 for no open port.
  static int UartInQueue(kiv::SerialLink* port);
};
