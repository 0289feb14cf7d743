#pragma once
// The base of every flow that works on the hub of one slot: it finds and opens
// the hub under test among the hubs the hub library knows, closes it, reads
// its status, and resets it and waits until it is back.
//
// Runs on the thread of the flow (the slot thread, or the user-interface
// thread in the command-line mode). Every wait goes through the platform
// clock.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "access/hub_status.h"
#include "access/hublibexternaluse.h"
#include "access/zelfun.h"
#include "config/eeprom_config.h"
#include "config/mp_config.h"
#include "platform/types.h"

class CZelThread;

namespace kiv {
class ResetPortWatch;
}

// The reset commands of MP_Reset.
enum ResetKind : BYTE {
  kResetSoftware = 0x00,     // QK_SWReset
  kResetToRomCode = 0x21,    // QK_FWReset: the hub comes back in its ROM code
  kResetToFlashCode = 0x22,  // QK_ResetCode11, or the PD controller's reset with SMBus on
  kResetCode00 = 0x23,       // QK_ResetCode00
};

// Marks the slot as resetting for the coordinator, which then keeps the slot
// while the hub is off the bus under another identity. Every reset of a flow
// holds one for its scope; a mark inside another keeps the outer one's value
// when it ends. A flow without a slot record marks nothing.
class ResettingMark {
 public:
  explicit ResettingMark(CZelThread* record);
  ~ResettingMark();
  ResettingMark(const ResettingMark&) = delete;
  ResettingMark& operator=(const ResettingMark&) = delete;

 private:
  CZelThread* m_record;
  BYTE m_before = 0;
};

class CMpFlow : public CZelFun, public CMpConfig, public CEepromConfigInfo {
 public:
  static constexpr int kMaxHubIndex = 64;
  static constexpr int kResetAttempts = 10;
  static constexpr int kReopenTries = 20;
  static constexpr DWORD kPageSize = 256;

  CMpFlow() = default;
  // Virtual only because the class has a virtual operation; every flow is
  // still deleted through its own type. No destructor closes the hub.
  virtual ~CMpFlow() = default;
  CMpFlow(const CMpFlow&) = delete;
  CMpFlow& operator=(const CMpFlow&) = delete;

  // Opens the hub under test (handle == m_CurDevInst, speed code not 1) and
  // enables its vendor commands; no hub stays open on FALSE.
  virtual BOOL MP_OpenDevice();
  // The same, accepting only a hub whose speed code is 1.
  BOOL MP_OpenDeviceSpeed1();
  // Opens a hub that accepts USB and SMBus vendor commands. With a slot record
  // that names a hub only that hub is accepted; without one (command line
  // naming none) the first such hub is taken.
  BOOL MP_OpenSmbusDevice();
  void MP_CloseDevice();

  BOOL MP_GetHubStatus(BYTE* buf, WORD len);
  // One read of the status block, decoded; FALSE (status untouched) when it
  // cannot be read.
  BOOL MP_ReadHubStatus(kiv::HubStatus* status);
  BOOL MP_GetFwVersion(WORD* version);
  BOOL MP_GetCurrentBank(WORD* bank);
  // Hub memory byte 0xDFFF, read twice. FALSE, with *revision 0, when a read
  // fails or the two disagree: the caller must not take 0 for the chip's
  // revision then.
  BOOL MP_ReadChipRevision(BYTE* revision);
  BOOL MP_SmbusGetICStatus(BYTE* buf, WORD len);

  // One reset command of the kind; FALSE for a kind outside ResetKind.
  BOOL MP_Reset(BYTE kind);
  // Up to 10 attempts; closes the hub after any attempt.
  BOOL MP_ResetRetry(BYTE kind);
  // Reset, then wait for the hub and open it again. FALSE when the reset
  // failed or the hub did not come back within the tries (or the stop flag
  // ended them), or came back and left its port again (pulled out); on TRUE
  // the hub is open and m_CurDevInst names it.
  BOOL MP_ResetAndReopen(BYTE kind);
  // TRUE at once in ROM code, else MP_ResetAndReopen(kResetToRomCode).
  BOOL MP_ResetToRomCode();
  // The same two under the slot's resetting mark, so that the hub's absence
  // while it resets is not taken for a removal.
  BOOL MP_MarkedResetAndReopen(BYTE kind);
  BOOL MP_MarkedResetToRomCode();

  // What a hub must run after the reset that ends an update or a read: its
  // flash code, and the image version and bank when they are known.
  struct RunningCode {
    std::optional<WORD> version;
    std::optional<BYTE> bank;
  };
  // Reads the open hub's status block. FALSE when it cannot be read or does
  // not show the expected code; failLine then holds the operator's line.
  BOOL MP_CheckRunningCode(const RunningCode& expected, std::string* failLine);
  // The failure path of an action that put the hub into its ROM code: reset
  // it into its flash code again. The action has failed whatever this does,
  // so a hub that does not come back or stays in ROM code is only traced.
  void MP_ReturnToFlashCode(const char* action);

  // The 256-byte page of image that holds address. TakePage copies it out
  // and fills it with 0xFF; CopyPage writes it back. FALSE, touching nothing,
  // when the page does not lie wholly inside the image of imageLen bytes.
  static BOOL MP_TakePage(BYTE* image, DWORD imageLen, DWORD address, BYTE page[kPageSize]);
  static BOOL MP_CopyPage(BYTE* image, DWORD imageLen, DWORD address, const BYTE page[kPageSize]);

  // Kept for completeness; no flow calls them.
  BOOL MP_ReadE052(BYTE* buf, WORD len);
  BOOL MP_VdCmdEnable(WORD on);
  BOOL MP_SmbusCheckI2CMaster(BYTE value);

 protected:
  // The slot record; NULL when the flow has none.
  CZelThread* SlotRecord() const { return _pZelThread; }
  DWORD CurDevInst() const;
  static BYTE SmbusSlave();

 private:
  // The reopen waits look at the hub's port this often.
  static constexpr DWORD kPortLookMs = 150;

  BOOL OpenByIndex(bool speed1, bool traced);
  // Waits ms, looking at the hub's port; false, at once, when the watch says
  // the hub was pulled out. Without a watch a plain wait.
  static bool WaitWatchingPort(DWORD ms, kiv::ResetPortWatch* watch);
  // One pass over the library's indices: each hub is opened and its speed
  // code read; the first that matches stays open in _hDev.
  kiv::HubScanEnd ScanIndices(int scanNo, std::vector<DWORD>& seen, bool traced,
                              const std::function<bool(int index, int speed)>& matches);
};
