#pragma once
// Binding of the maker's hub-access library (QkHubLib.dll) and billboard
// library (QvDummy.dll), loaded at run time from the program's directory.
// Every hub and billboard access of the program goes through these wrappers.
//
// Hub wrappers return TRUE when the export returned 0; billboard wrappers pass
// the export's value on (non-zero = success). A wrapper whose export is absent
// (not in the library, library not loaded, or after FreeLib) calls nothing and
// returns its failure value: FALSE, 0 or nothing.
//
// No lock: the table is written only by LoadProcs and FreeLib, which run
// before the worker threads start and after they end.
#include <utility>
#include <vector>

#include "access/export_slots.h"
#include "platform/dynamic_library.h"
#include "platform/trace.h"
#include "platform/types.h"

class CHubLibLoader {
 public:
  // 53 hub slots, then 9 billboard slots.
  static constexpr int kHubSlotCount = 53;
  static constexpr int kDummySlotCount = 9;
  static constexpr int kSlotCount = kHubSlotCount + kDummySlotCount;

  CHubLibLoader() = default;
  // Does nothing of its own: the owner calls QK_SwitchAllHubSS(1) and FreeLib
  // first. Modules still loaded are released all the same.
  ~CHubLibLoader() = default;
  CHubLibLoader(const CHubLibLoader&) = delete;
  CHubLibLoader& operator=(const CHubLibLoader&) = delete;

  // 1 when the hub library was loaded; the billboard library is optional.
  BOOL LoadZelHubLib();
  // Resolves every slot by name in its module; always 1.
  BOOL LoadProcs();
  void FreeLib();

  // The export name of a slot (slot order), and whether the slot is filled.
  static const char* SlotName(int slot);
  bool IsSlotFilled(int slot) const;
  bool IsHubLibLoaded() const { return m_hHubLib.IsLoaded(); }
  bool IsDummyLibLoaded() const { return m_hDummyLib.IsLoaded(); }

  // Hubs. h is the hub handle (its device instance, 0 = none).
  DWORD QK_Open(int* index);
  void QK_Close(DWORD h);
  BOOL QK_Speed(DWORD h, int* code);
  BOOL QK_GetLocation(DWORD h, int* port, int* parent);
  BOOL QK_VdCmdEnable(DWORD h, WORD on);
  BOOL QK_HubStatus(DWORD h, BYTE* buf, WORD len);
  BOOL QK_ReadMem(DWORD h, int addr, BYTE* buf, int len);
  BOOL QK_WriteMem(DWORD h, int addr, BYTE* buf, int len);
  BOOL QK_ReadFlash2(DWORD h, int addr, BYTE* buf, int len);
  BOOL QK_WriteFlash2(DWORD h, int addr, BYTE* buf, int len);
  BOOL QK_EraseFlash2(DWORD h, int mode, int param);
  BOOL QK_ReadEfuse(DWORD h, int offset, BYTE* buf, int len);
  BOOL QK_WriteEfuse(DWORD h, int offset, BYTE* buf, int len);
  BOOL QK_SetFlashMode(DWORD h, BYTE mode);
  BOOL QK_ISPValidation2(DWORD h, BYTE arg);
  BOOL QK_SWReset(DWORD h);
  BOOL QK_FWReset(DWORD h, WORD extFlash);
  BOOL QK_ResetCode00(DWORD h);
  BOOL QK_ResetCode11(DWORD h);
  BOOL QK_PhyRead(DWORD h, BYTE a, BYTE b, int addr, BYTE* buf, int len);
  BOOL QK_TpcPhyRead(DWORD h, BYTE a, BYTE b, int addr, BYTE* buf, int len);
  BOOL QK_TpcPhyWrite(DWORD h, BYTE a, BYTE b, int addr, BYTE* buf, int len);
  BOOL QK_TPCSortingEnable(DWORD h);
  BOOL QK_TPCSortingDisable(DWORD h);
  BOOL QK_TPCConnection(DWORD h, BYTE* state);
  BOOL QK_VDMGetICStatus(DWORD h, BYTE* buf, int len);
  BOOL QK_CtlPipeOut(DWORD h, BYTE setup[8], BYTE* data);
  BOOL QK_CtlPipeIn(DWORD h, BYTE setup[8], BYTE* data);
  BOOL QK_CtlPipeNoDataOut(DWORD h, BYTE setup[8]);
  BOOL QK_SetLed2(DWORD h, WORD led, WORD mode);
  void QK_SwitchAllHubSS(int on);

  // The SMBus device (PD controller) behind a hub.
  BOOL QK_SmbusVdCmdEnable2(DWORD h, WORD on, BYTE slave);
  BOOL Qk_SmbusReadMem(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
  BOOL Qk_SmbusWriteMem(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
  BOOL Qk_SmbusReadPhy(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
  BOOL Qk_SmbusWritePhy(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
  BOOL Qk_SmbusReadEfuse(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
  // In chunks of at most 28 bytes, the most one call takes; the first chunk
  // that fails ends the call with FALSE. TRUE for len 0.
  BOOL Qk_SmbusWriteEfuse(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
  BOOL QK_SmbusReadFlash2(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
  BOOL QK_SmbusWriteFlash2(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
  BOOL QK_SmbusEraseFlash2(DWORD h, BYTE mode, int param, BYTE slave);
  BOOL QK_SmbusGetICStatus2(DWORD h, BYTE* buf, int len, BYTE slave);
  BOOL QK_SmbusReset2Flash2(DWORD h, BYTE slave);
  // Optional exports: FALSE when the library lacks them.
  BOOL QK_SmbusCheckCodeCRCValid(DWORD h, BYTE first, int addr, int len, BYTE slave, BYTE* verdict);
  BOOL QK_CheckI2CMaster(DWORD h, BYTE value);

  // Exports that nothing needs; same rule (TRUE when 0).
  DWORD QK_MultiHubOpen(int* index);
  BOOL QK_SendUrb(DWORD h, BYTE* buf, int len);
  BOOL QK_SendDescriptorRequest(DWORD h, BYTE* buf, int len);
  BOOL QK_ChangeMCUClk(DWORD h, BYTE clk);
  BOOL QK_ChangeMCUClk2(DWORD h, BYTE clk);
  BOOL QK_GetICStatus(DWORD h, BYTE* buf, int len);
  BOOL QK_SetLed(DWORD h, WORD mode);
  BOOL QK_PortStatus(DWORD h, BYTE* buf, int len);
  BOOL QK_SmbusReset2Rom2(DWORD h, BYTE slave);

  // The billboard device: one at a time, no handle; the export's value.
  int QK_Dummy_Open(int* index);
  void QK_Dummy_Close();
  int QK_Dummy_VdCmdEnable(WORD on);
  int QK_Dummy_Status(BYTE* buf, WORD len);
  int QK_Dummy_GetICStatus(BYTE* buf, WORD len);
  int QK_Dummy_WriteMem(int addr, BYTE* buf, int len);
  int QK_Dummy_ReadMem(int addr, BYTE* buf, int len);
  int QK_Dummy_ReadEfuse(int addr, BYTE* buf, int len);
  int QK_Dummy_ReadPhy(int addr, BYTE* buf, int len);

  // An open handle of the maker hub on that port of that parent (device
  // instance), 0 when none. Every other handle it opens is closed again.
  DWORD QK_FindHubByLocation(DWORD parent, int port);

 private:
  template <int Slot>
  auto Proc() const;
  // The export of the slot with the arguments: TRUE when it returned 0,
  // FALSE when it failed or is absent.
  template <int Slot, class... Args>
  BOOL ZeroIsTrue(Args... args) const;
  template <int Slot, class... Args>
  BOOL TracedZeroIsTrue(const char* name, Args... args) const;
  // The export's value, or the failure value when it is absent.
  template <int Slot, class R, class... Args>
  R ValueOr(R failure, Args... args) const;

  using Slots = kiv::ExportSlots<kSlotCount>;

  kiv::DynamicLibrary m_hHubLib;
  kiv::DynamicLibrary m_hDummyLib;
  Slots m_procs;
};

// The program's one hub binding; made and loaded at start-up.
extern CHubLibLoader* g_pHubLib;

namespace kiv {

// How one scan through the library's hub indices ended. RepeatHubScan gives
// kUnsettled for a miss whose last scans still disagreed: what it saw of the
// list may already be gone.
enum class HubScanEnd { kFound, kMissed, kStopped, kUnsettled };

// A hub that leaves the bus between two QK_Open calls moves every later hub
// down by its halves, so a scan by index steps over the hub after it. A scan
// that missed is therefore run again while its handles differ from those of
// the scan before it; two scans that agree make the miss real. Bounded, so a
// bench that never settles still ends.
inline constexpr int kMaxHubScans = 5;

// Runs scan(n, seen) for n = 0, 1, ...: the n-th scan appends every handle
// QK_Open gave it to seen, in index order, and says how it ended. A scan that
// opened nothing stepped over nothing and stands. steady, when given, holds
// the handles of an earlier scan for the first one to agree with (empty: none)
// and receives those of the last scan. what names the search in the traces.
template <typename Scan>
HubScanEnd RepeatHubScan(const char* what, Scan&& scan, std::vector<DWORD>* steady = nullptr) {
  std::vector<DWORD> before;
  bool haveBefore = steady != nullptr && !steady->empty();
  if (haveBefore) before = *steady;
  HubScanEnd end = HubScanEnd::kMissed;
  bool settled = false;
  for (int n = 0; n < kMaxHubScans; ++n) {
    std::vector<DWORD> seen;
    end = scan(n, seen);
    settled = seen.empty() || (haveBefore && seen == before);
    const bool changed = haveBefore && !settled;
    before = std::move(seen);
    haveBefore = true;
    if (end == HubScanEnd::kFound && n > 0) kiv::Trace("%s: found in scan %d\n", what, n + 1);
    if (end != HubScanEnd::kMissed || settled) break;
    if (changed) {
      kiv::Trace(n + 1 < kMaxHubScans ? "%s: the hub list changed during scan %d, scanning again\n"
                                      : "%s: the hub list still changed in scan %d, giving up\n",
                 what, n + 1);
    }
  }
  if (steady != nullptr) *steady = std::move(before);
  return end == HubScanEnd::kMissed && !settled ? HubScanEnd::kUnsettled : end;
}

}  // namespace kiv
