#pragma once
// The parallel Velmar flows: VelmarA and VelmarD in the paired Dravin
// package. One cycle of their own replaces the family's two halves; its two
// longest checks (the Type-C patterns and the downstream lanes) run at once
// on the flow's two workers (velmar_workers.h) while the slot thread waits,
// and the downstream check runs once more for the reverse plug.
//
// The cycle is a table of item rows (engine/item_runner.h): the timed steps,
// with a wait or an unchecked operation before a row, and the workers'
// phases as rows of their own.
//
// Threads: the slot thread runs the cycle and makes no hub, fixture or log
// call while a phase runs. The workers make every hub-library call under
// m_pHubMutex, which is the outermost lock: nothing that holds another lock
// (log, pane, fixture, bench) takes it. Completion bits are atomic; what a
// worker writes (counters, m_byEfuse, its error type) is read by the slot
// thread only after its done bit (release, acquire).
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ft2/engine/frame_script.h"
#include "ft2_families/velmar/velmar.h"
#include "ft2_families/velmar/velmar_workers.h"

class CFt2_Velmar_Parallel : public CFt2_Velmar {
 public:
  // workers makes the flow's two workers, here and only here.
  explicit CFt2_Velmar_Parallel(const VelmarWorkerFactory& workers = VelmarWorkerFactory::Threads());
  ~CFt2_Velmar_Parallel() override;
  const char* ClassName() const override { return "CFt2_Velmar_Parallel"; }

  int Ft2_PrePowerOn() override;
  BOOL DEV_MPTest() override;
  int MP_Hub_CheckEfuse() override;

  // Upstream lanes, positive and reverse plug.
  virtual int MP_Hub_CheckUSPUSBLanePos();
  virtual int MP_Hub_CheckUSPUSBLaneNeg();
  // Fixture and port power before the reverse-plug downstream check.
  virtual int MP_Hub_PrepareDSPUSBLaneRev();
  // "Prepare DSP USB Lane": downstream PHYs and port power on.
  virtual int MP_Hub_EnableDSPUSBLane();
  // "Switch USB USP": fixture switch, hub re-selection, test mode 0x50.
  virtual int MP_Hub_PrepareDSPUSBLanePos();
  // Closes the hub and switches the device's power off.
  virtual int MP_Power_Off_Dev();

  // ---- what the workers reach ----
  void SetResultBit(std::uint8_t bit) { m_byResult.fetch_or(bit, std::memory_order_release); }
  void SetDoneBit(std::uint8_t bit) { m_byDone.fetch_or(bit, std::memory_order_release); }
  // A worker saw the stop flag: the cycle passes no more.
  void NoteStop() { m_bStopSeen.store(true, std::memory_order_relaxed); }
  // Where each worker's error type of the running phase goes.
  int m_nTypeCErrType = 0;
  int m_nUSBErrType = 0;
  // The family's checks the workers run, reachable from them.
  using CFt2_Velmar::Setting;
  using CFt2_Velmar::Stopping;

  // One phase: 1 the workers' tests on the hub and, with both, at once; 2
  // the USB worker alone, reverse plug. 1 when every test passed. Then the
  // workers' error types are counted, Type-C first.
  int RunPhase(int phase);
  // The phases as rows of the cycle.
  int RunWorkersPhase() { return RunPhase(1); }
  int RunReverseWorkerPhase() { return RunPhase(2); }

  std::unique_ptr<CFt2_Velmar_TypeC_Thread> m_pTypeCThread;  // null: its thread was not made
  std::unique_ptr<CFt2_Velmar_USB_Thread> m_pUSBThread;
  std::atomic<std::uint8_t> m_byResult{0};
  std::atomic<std::uint8_t> m_byDone{0};

  // One row of the cycle: a wait, then an operation whose result is not
  // looked at and a wait after it, then a timed step or a phase.
  using ParallelRow = kiv::ft2::ItemRow<CFt2_Velmar_Parallel>;

 protected:
  // The rows after "TypeC Power On PASS".
  virtual const std::vector<ParallelRow>& ParallelRows() const;
  // The VelmarA cycle's rows, which VelmarD extends.
  static std::vector<ParallelRow> BaseParallelRows();
  // Stops both workers (Quit, Join); the most-derived destructor calls it
  // first, while its own state is still there.
  void StopWorkers();

  int CheckUpstreamLanes(const UpstreamPlug& plug);
  // "Prepare DSP USB Lane" after its frames: the PHYs and the port power.
  int EnableDownstreamLanes();
  // 0xDF44 up to 50 reads, 100 ms apart, until bit 7; a failed read ends
  // it with "<step>, read from 0xdf44 failed" at level 1.
  int PollPatternDone(const char* step);
  // "<step>, write 0x.. to 0xdf44", the command written (under the hub lock
  // when locked), "... failed" when it was not; true when written.
  bool WriteStepCommand(const char* step, BYTE command, bool locked);
  // After a power cycle of the fixture's frames (results not looked at) and
  // settleMs: the hub closed, the slot's and the flow's handles cleared, the
  // hub under test found again and opened; 0 when that fails.
  int ReopenHubAfter(std::span<const kiv::ft2::TimedFrame> frames, DWORD settleMs);

 private:
  void StartWorkers(const VelmarWorkerFactory& workers);
  std::atomic<bool> m_bStopSeen{false};
};

class CFt2_Velmar_VelmarD_Parallel : public CFt2_Velmar_Parallel {
 public:
  using CFt2_Velmar_Parallel::CFt2_Velmar_Parallel;
  ~CFt2_Velmar_VelmarD_Parallel() override;
  const char* ClassName() const override { return "CFt2_Velmar_VelmarD_Parallel"; }

  int Ft2_PrePowerOn() override;
  int MP_Ft2_PowerOff() override;
  int MP_Hub_CheckPDMessagePos() override;
  int MP_Hub_CheckPDMessageRev() override;
  int MP_TypeC_PowerOn() override;
  int MP_Hub_CheckUSPUSBLaneNeg() override;
  int MP_Hub_PrepareDSPUSBLaneRev() override;
  int MP_Hub_EnableDSPUSBLane() override;
  int MP_Hub_PrepareDSPUSBLanePos() override;

 protected:
  const TypeCPattern& TypeCPatternOf(int number) const override;
  const std::vector<ParallelRow>& ParallelRows() const override;
};
