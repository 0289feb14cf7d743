#pragma once
// A slot thread: the record of its hub under test (CZelThread) and the
// message loop that runs the slot's cycle as a small state machine, each
// state posting the next. The first "Test Number" slots run the FT cycle in
// FT2 or FT3 mode; the others the programming cycle. The coordinator makes,
// links, starts and stops it; the hub reaches the slot only through the
// allocation's mark.
//
// A stop anywhere in a cycle ends it within a second, cancelled: the flows
// end their steps and waits early, the cycle gets the fail verdict and is
// counted apart, and the next state finds the stop flag and ends the cycle
// ("Mp Stoped,Click Restart to Begin"). The thread then waits for its quit.
//
// An FT round's test holds the hub's location lock (platform/location_lock.h)
// until its verdict: no other actor works on the hub or its chip meanwhile,
// and a hub another actor holds is not tested (the round is cancelled).
#include <atomic>
#include <functional>
#include <string>

#include "platform/msg_thread.h"
#include "programming/zelthread.h"

class CDevFind;

namespace kiv {
class ResultStatistics;
}

class CZelSlotThread : public CZelThread {
 public:
  // What the slot tells others: the coordinator its test's start and end
  // (WM_KIV_STOP_POLL, WM_KIV_START_POLL), the result statistics its rounds.
  struct Links {
    std::function<void(std::uint32_t msg)> postCoordinator;
    kiv::ResultStatistics* results = nullptr;
    // The hub list whose passes a test must not overlap; null: none.
    CDevFind* devFind = nullptr;
  };

  CZelSlotThread(int slot, Links links);
  ~CZelSlotThread() override;

  bool Start();
  // The loop ends after the running handler; a test is never cut.
  void Quit();
  bool WaitForFinish(DWORD timeoutMs);

  std::atomic<BYTE> m_bNeedDelay{0};

  // Whether this slot runs the FT cycle under the current settings.
  bool IsFtSlot() const;

  // The number of slot tests running now; the coordinator runs no discovery
  // pass while it is above 0.
  static int TestsRunning();

 private:
  void StartTest();
  void OnWaitInsert();
  void OnMpTest();
  void OnWaitRemove();
  void OnFt2WaitReady();
  void OnFt2Test();
  void OnFt2Finish(bool passed);

  // The stop end of a waiting state: true when the flag is set.
  bool StoppedEnd();
  // Quit was asked (a restart or the close): the coordinator has stopped
  // its polls and waits for this slot.
  bool Quitting() const;
  bool MarkSet() const;
  // Whether the slot's record names a hub other than the one it tested.
  bool HoldsAnotherHub() const;
  // Whether the allocation has yet to free the slot of the hub its test saw
  // pulled out.
  bool PulledHubHeld() const;
  // The wait for a hub as the pane shows it: its line and picture alone.
  void ShowWaitInsert();
  void Show(const std::string& text);
  void ShowFail(const std::string& text);
  void Post(std::uint32_t msg, std::uintptr_t wParam = 0);
  void PostCoordinator(std::uint32_t msg);
  // Marks a test running, once no discovery pass is under way; and its end.
  void BeginTest();
  void EndTest();
  // The same-error stop: the line, and the logs closed as the slot idles.
  void SameErrorStop(bool alsoToLog);
  // What the ready wait shows while the fixture does not answer.
  static std::string SilentFixtureText();

  Links m_links;
  // The tested hub's device instance at the start of the test and after it.
  DWORD m_testedDevInst = 0;
  DWORD m_testedAfterDevInst = 0;
  // The last test failed because its hub was pulled out: the pane keeps its
  // verdict until the next hub.
  bool m_bKeepVerdict = false;
  // Ready queries in a row the fixture did not answer.
  int m_nSilentReadyQueries = 0;
  kiv::MsgThread m_thread;
};
