#pragma once
// The two worker threads of a parallel Velmar flow. The Type-C worker runs
// the pattern check, the USB worker the downstream lane check, each on its
// own message thread, while the slot thread waits for their done bits. They
// keep no state of their own: the hub (and the direction) come with each
// message, and every line, counter and error type goes to the flow. One pair
// serves both parallel flows: the patterns are the flow's, asked at phase
// time.
//
// Every path out of a worker's test sets its done bit (a scope guard,
// exceptions included), so the slot thread's wait cannot hang.
#include <cstdint>
#include <memory>

#include "platform/msg_thread.h"
#include "platform/types.h"

class CFt2_Velmar_Parallel;

class CFt2_Velmar_TypeC_Thread {
 public:
  // The flow's completion bit of this worker.
  static constexpr std::uint8_t kBit = 1;

  explicit CFt2_Velmar_TypeC_Thread(CFt2_Velmar_Parallel& flow);
  ~CFt2_Velmar_TypeC_Thread();
  CFt2_Velmar_TypeC_Thread(const CFt2_Velmar_TypeC_Thread&) = delete;
  CFt2_Velmar_TypeC_Thread& operator=(const CFt2_Velmar_TypeC_Thread&) = delete;

  // False when the thread could not be made.
  bool Start();
  // Hands the worker its test on that hub; false when it did not take it.
  bool PostTest(DWORD hub);
  // Ends the thread after the test running now; waits without a time-out.
  void Stop();

 private:
  void OnTypeCTest(DWORD hub);
  int MP_TypeC_PatternTest();

  CFt2_Velmar_Parallel& m_flow;
  kiv::MsgThread m_thread;
};

class CFt2_Velmar_USB_Thread {
 public:
  static constexpr std::uint8_t kBit = 2;

  explicit CFt2_Velmar_USB_Thread(CFt2_Velmar_Parallel& flow);
  ~CFt2_Velmar_USB_Thread();
  CFt2_Velmar_USB_Thread(const CFt2_Velmar_USB_Thread&) = delete;
  CFt2_Velmar_USB_Thread& operator=(const CFt2_Velmar_USB_Thread&) = delete;

  bool Start();
  // reverse: the reverse plug's masks and texts.
  bool PostTest(DWORD hub, bool reverse);
  void Stop();

 private:
  void OnUSBTest(DWORD hub, bool reverse);
  int MP_Hub_CheckDSPUSBLane(bool reverse);
  int MP_Hub_CheckDSPortSpeed(bool reverse);

  CFt2_Velmar_Parallel& m_flow;
  kiv::MsgThread m_thread;
};

// Makes a parallel flow's two workers, each with its thread running, or
// nullptr for one whose thread could not be made. The flow asks it once,
// when it is built; the program's makes both threads.
class VelmarWorkerFactory {
 public:
  virtual ~VelmarWorkerFactory() = default;
  virtual std::unique_ptr<CFt2_Velmar_TypeC_Thread> StartTypeC(CFt2_Velmar_Parallel& flow) const;
  virtual std::unique_ptr<CFt2_Velmar_USB_Thread> StartUSB(CFt2_Velmar_Parallel& flow) const;

  static const VelmarWorkerFactory& Threads();
};
