#pragma once
// Binding of the maker's USB-disk library (QvCRLib.dll), loaded at run time
// from the program's directory; used by the factory tests' disk checks.
// Every wrapper returns 0 when its export is absent, otherwise the export's
// value (non-zero = success). No lock: the table is written only by LoadProcs
// and FreeLib, before the worker threads start and after they end.
#include "access/export_slots.h"
#include "platform/dynamic_library.h"
#include "platform/types.h"

class CCrLibLoader {
 public:
  static constexpr int kSlotCount = 10;

  CCrLibLoader() = default;
  ~CCrLibLoader();
  CCrLibLoader(const CCrLibLoader&) = delete;
  CCrLibLoader& operator=(const CCrLibLoader&) = delete;

  // 1 when the library was loaded.
  BOOL LoadLib();
  // Resolves the ten names; always 1.
  BOOL LoadProcs();
  void FreeLib();

  static const char* SlotName(int slot);
  bool IsSlotFilled(int slot) const;
  bool IsLoaded() const { return m_hLib.IsLoaded(); }

  // The index-th storage device of the maker's kind, else the index-th USB
  // disk; 0 when none.
  DWORD CR_Open(int* index);
  int CR_Close(DWORD handle);
  DWORD CR_GetHandleInst(DWORD handle);
  int CR_GetPortIndex(DWORD handle, int* port);
  // Falls back to the older location call when the first leaves the port 0.
  // Callers preset *port to 0.
  int CR_GetUsbLocation(DWORD handle, int* port, void* hubIndex);
  int CR_PpStatus(DWORD handle, BYTE* buf, int len);
  // The link speed code: low four bits of status byte 21.
  int CR_GetSpeed(DWORD handle, BYTE* speed);
  int CR_PpRead10(DWORD handle, int lba, WORD blocks, BYTE* buf, int len);
  int CR_PpWrite10(DWORD handle, int lba, WORD blocks, BYTE* buf, int len);

 private:
  template <int Slot>
  auto Proc() const;
  template <int Slot, class R, class... Args>
  R ValueOr(R failure, Args... args) const;

  using Slots = kiv::ExportSlots<kSlotCount>;

  kiv::DynamicLibrary m_hLib;
  Slots m_procs;
};

// The program's one disk binding; exists only in the factory-test mode.
extern CCrLibLoader* g_pCrLib;
