/*
 * Runs two chip checks side by side, each on its own message thread, and reports back through bits
 * on the shared flow. A posted message carries the hub, and for USB the plug direction, to a
 * handler that sets up a hub call context, runs the check and sets the result bit for a non-zero
 * return. The done bit follows when the handler unwinds, so a result bit is already there when the
 * done bit appears. The flow is held by reference and must outlive both workers.
 */
#include "ft2_families/velmar/velmar_workers.h"

#include <exception>
#include <memory>
#include <string>

#include "config/user_ini.h"
#include "ft2/ft2_err_type.h"
#include "ft2_families/velmar/velmar_parallel.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/trace.h"
#include "programming/zelthread.h"
#include "views/slot_pane.h"

namespace {

// 50 tries of 200 ms give the downstream ports about 10 s of waiting, plus the time the readiness
// calls take.
constexpr int kWorkerReadyTries = 50;
constexpr DWORD kWorkerReadyWaitMs = 200;

// Sets the worker's done bit on every way out of its test.
class DoneGuard {
 public:
  DoneGuard(CFt2_Velmar_Parallel& flow, std::uint8_t bit) : m_flow(flow), m_bit(bit) {}
  ~DoneGuard() { m_flow.SetDoneBit(m_bit); }
  DoneGuard(const DoneGuard&) = delete;
  DoneGuard& operator=(const DoneGuard&) = delete;

 private:
  CFt2_Velmar_Parallel& m_flow;
  std::uint8_t m_bit;
};

// The worker with its thread running; nullptr when the thread was not made.
template <class Worker>
std::unique_ptr<Worker> Started(CFt2_Velmar_Parallel& flow) {
  auto worker = std::make_unique<Worker>(flow);
  // A worker that fails to start is destroyed here, and its destructor still calls Stop, so Quit
  // and Join also run on a thread that was never started.
  if (!worker->Start()) return nullptr;
  return worker;
}

}  // namespace

std::unique_ptr<CFt2_Velmar_TypeC_Thread> VelmarWorkerFactory::StartTypeC(CFt2_Velmar_Parallel& flow) const {
  return Started<CFt2_Velmar_TypeC_Thread>(flow);
}

std::unique_ptr<CFt2_Velmar_USB_Thread> VelmarWorkerFactory::StartUSB(CFt2_Velmar_Parallel& flow) const {
  return Started<CFt2_Velmar_USB_Thread>(flow);
}

const VelmarWorkerFactory& VelmarWorkerFactory::Threads() {
  static const VelmarWorkerFactory threads;
  return threads;
}

// ---- the Type-C worker ----

CFt2_Velmar_TypeC_Thread::CFt2_Velmar_TypeC_Thread(CFt2_Velmar_Parallel& flow)
    : m_flow(flow), m_thread("kiv-ft2-typec") {
  // Set before Start can run, so the first message already finds its handler. The lambda keeps
  // this, which is why a worker must stay at one address.
  m_thread.SetHandler(WM_FT2_TYPEC_TEST,
                      [this](std::uintptr_t wParam, std::intptr_t) { OnTypeCTest(static_cast<DWORD>(wParam)); });
}

// The handler uses this and the flow, so the thread has to be joined before the members go away.
CFt2_Velmar_TypeC_Thread::~CFt2_Velmar_TypeC_Thread() { Stop(); }

bool CFt2_Velmar_TypeC_Thread::Start() { return m_thread.Start(); }

bool CFt2_Velmar_TypeC_Thread::PostTest(DWORD hub) { return m_thread.Post(WM_FT2_TYPEC_TEST, hub, 0); }

void CFt2_Velmar_TypeC_Thread::Stop() {
  // Quit comes first because Join waits for the message loop to end. An explicit Stop is followed
  // by a second one from the destructor.
  m_thread.Quit();
  m_thread.Join();
}

void CFt2_Velmar_TypeC_Thread::OnTypeCTest(DWORD hub) {
  // Declared before the scope and so destroyed after it: the hub call scope has ended by the time
  // the slot thread can see the done bit.
  const DoneGuard done(m_flow, kBit);
  const CFt2_Velmar::HubCallContext context{hub, true, &m_flow.m_nTypeCErrType, true};
  const CFt2_Velmar::HubCallScope scope(context);
  try {
    // An exception skips the result bit and ends in the handlers below, so it does not leave the
    // message handler.
    if (MP_TypeC_PatternTest() != 0) m_flow.SetResultBit(kBit);
  } catch (const std::exception& e) {
    kiv::Trace("---===---Velmar TypeC worker: %s\n", e.what());
  } catch (...) {
    kiv::TraceText("---===---Velmar TypeC worker: unknown exception\n");
  }
}

int CFt2_Velmar_TypeC_Thread::MP_TypeC_PatternTest() {
  // A check switched off in the settings counts as passed: 1 sets the result bit, with no text and
  // no counter.
  if (m_flow.Setting(&CUserIni::m_iFT2CheckFT1PatternMode) == 0) return 1;
  if (CFt2_Velmar_Parallel::Stopping()) {
    m_flow.NoteStop();
    return 1;
  }
  const std::string failText = "Check TypeC Pattern Fail";
  m_flow.PrintMessage(CFt2Flow::kLevelResult, "Begin to Check TypeC Pattern");
  if (m_flow.MP_TypeC_PatternLoop() == 0) {
    // A pattern cut short by a stop found no fault of the chip.
    if (CFt2_Velmar_Parallel::Stopping()) {
      m_flow.NoteStop();
    } else {
      ++m_flow.m_Counts[kiv::ft2::Counter::kFt1];
    }
    // A stop gets the fail text and the 0 as well; only the noted stop and the untouched counter
    // tell it from a fault.
    m_flow.PrintMessage(CFt2Flow::kLevelResult, "%s\r\n", failText.c_str());
    if (m_flow._pRightView != nullptr) m_flow._pRightView->ShowFailMsg(failText + "\n");
    return 0;
  }
  // A stop that arrived while the pattern was passing is noted, but the pass stands.
  if (CFt2_Velmar_Parallel::Stopping()) m_flow.NoteStop();
  m_flow.PrintMessage(CFt2Flow::kLevelResult, "Check TypeC Pattern PASS\r\n");
  if (m_flow._pRightView != nullptr) m_flow._pRightView->ShowMsg("Check TypeC Pattern PASS\n");
  return 1;
}

// ---- the USB worker ----

CFt2_Velmar_USB_Thread::CFt2_Velmar_USB_Thread(CFt2_Velmar_Parallel& flow) : m_flow(flow), m_thread("kiv-ft2-usb") {
  // The direction travels in lParam: PostTest sends 1 for reverse and 0 otherwise.
  m_thread.SetHandler(WM_FT2_USB_TEST, [this](std::uintptr_t wParam, std::intptr_t lParam) {
    OnUSBTest(static_cast<DWORD>(wParam), lParam != 0);
  });
}

CFt2_Velmar_USB_Thread::~CFt2_Velmar_USB_Thread() { Stop(); }

bool CFt2_Velmar_USB_Thread::Start() { return m_thread.Start(); }

bool CFt2_Velmar_USB_Thread::PostTest(DWORD hub, bool reverse) {
  return m_thread.Post(WM_FT2_USB_TEST, hub, reverse ? 1 : 0);
}

void CFt2_Velmar_USB_Thread::Stop() {
  m_thread.Quit();
  m_thread.Join();
}

void CFt2_Velmar_USB_Thread::OnUSBTest(DWORD hub, bool reverse) {
  const DoneGuard done(m_flow, kBit);
  // This worker has its own error field, so the two checks can run at once without overwriting
  // each other's error type.
  const CFt2_Velmar::HubCallContext context{hub, true, &m_flow.m_nUSBErrType, true};
  const CFt2_Velmar::HubCallScope scope(context);
  try {
    if (MP_Hub_CheckDSPUSBLane(reverse) != 0) m_flow.SetResultBit(kBit);
  } catch (const std::exception& e) {
    kiv::Trace("---===---Velmar USB worker: %s\n", e.what());
  } catch (...) {
    kiv::TraceText("---===---Velmar USB worker: unknown exception\n");
  }
}

int CFt2_Velmar_USB_Thread::MP_Hub_CheckDSPUSBLane(bool reverse) {
  const char* direction = reverse ? "Reverse" : "Positive";
  const std::string failText = std::string("Check Hub DSP USB Lane ") + direction + " fail";
  m_flow.PrintMessage(CFt2Flow::kLevelResult, "Begin to Check Hub DSP USB Lane %s", direction);
  // The unsigned difference survives a wrap of the tick count: start 4294967000 and end 704 give
  // 1000 ms, printed as 001.000.
  const DWORD start = kiv::TickCount();
  if (MP_Hub_CheckDSPortSpeed(reverse) != 0) {
    m_flow.PrintMessage(CFt2Flow::kLevelResult, "Check Hub DSP USB Lane %s PASS, and Elapsed %07.3f s\r\n", direction,
                        (kiv::TickCount() - start) / 1000.0);
    if (m_flow._pRightView != nullptr) {
      m_flow._pRightView->ShowMsg(std::string("Check Hub DSP USB Lane ") + direction + " PASS\n");
    }
    return 1;
  }
  // A 0 from the speed check can mean a stop or a fault, so the stop is asked for again here; only
  // a fault sets the error type and the counter.
  if (CFt2_Velmar_Parallel::Stopping()) {
    m_flow.NoteStop();
  } else {
    // Both plugs count alike.
    m_flow.m_nUSBErrType = Ft2ErrType::kDspUsbLaneReverse;
    ++m_flow.m_Counts[kiv::ft2::Counter::kFt2DspUsbReverse];
  }
  m_flow.PrintMessage(CFt2Flow::kLevelResult, "%s\r\n", failText.c_str());
  if (m_flow._pRightView != nullptr) m_flow._pRightView->ShowFailMsg(failText + "\n");
  return 0;
}

// Waits for the ports' devices, then compares their speeds with the masks of the chosen plug. A
// stop and ports that never get ready both return 0, and the caller tells them apart.
int CFt2_Velmar_USB_Thread::MP_Hub_CheckDSPortSpeed(bool reverse) {
  const int mask10G = m_flow.Setting(reverse ? &CUserIni::m_iFT2CheckUSP10GReverse : &CUserIni::m_iFT2CheckUSP10GFront);
  const int mask5G = m_flow.Setting(reverse ? &CUserIni::m_iFT2CheckUSP5GReverse : &CUserIni::m_iFT2CheckUSP5GFront);
  bool ready = false;
  for (int i = 0; i < kWorkerReadyTries && !ready; ++i) {
    // The wait precedes the query, so ports that are ready at once still go through one wait.
    // Stopping is tested in between to spare a stopped run another readiness call.
    WaitUnlessStopped(kWorkerReadyWaitMs);
    if (CFt2_Velmar_Parallel::Stopping()) return 0;
    // The flag is the opposite of reverse: TRUE asks for the front plug.
    ready = m_flow.MP_Hub_CheckDSPortsDevReady(reverse ? FALSE : TRUE) != 0;
  }
  if (!ready) return 0;
  return m_flow.CheckDSPortSpeeds(mask10G, mask5G);
}
