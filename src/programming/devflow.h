#pragma once
// The programming flow of one slot: the per-hub test of the programming mode
// (flash, efuse, port and disk checks over the hub's cascade) and the
// command-line actions. The main frame makes one per slot; the command-line
// mode makes one of its own.
//
// The operations are split over several sources by step group; each group
// below names its file.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access/devfindusbhub.h"
#include "platform/types.h"
#include "programming/mpflow2.h"

class CDevFlow : public CMpFlow2 {
 public:
  static constexpr DWORD kMaxImageLength = 0x20000;
  // The efuse as the flows read and write it, at offset 0; the usual efuse
  // file holds one such image per chip revision range.
  static constexpr int kEfuseBytes = 40;
  static constexpr int kEfuseFileBytes = 2 * kEfuseBytes;
  // A dump reads at most the flash of a dual-bank hub.
  static constexpr int kMaxDumpFlashBytes = 0x40000;

  CDevFlow();
  ~CDevFlow() override;

  // devflow_hub_cycle.cpp: the per-hub test, the flash tree, the flash check.
  BOOL MP_TestHub();
  // Whether the last per-hub test failed with its hub gone from its port: it
  // was pulled out during the test.
  bool HubRemovedInTest() const { return m_bHubRemovedInTest; }
  BOOL MP_FlashTree(HubDev hub, int level);
  BOOL SelectPortImage(int port, int level);
  // The hub's image: that path, and the bytes of that buffer slot (none:
  // nullptr and 0).
  void PointAtImage(const std::string& path, Buffer* image);
  // Which image file the flash tree misses and why, for the line after
  // "Please select bin file".
  std::string UnloadedImageLine(int level);
  BOOL MP_CheckFlash(const BYTE* image, DWORD length, int level);

  // devflow_setup.cpp: what would fail every hub the per-hub test is given,
  // found from the settings and this flow's loaded images before any hub is
  // touched: no step switched on, or an image a step asks for that is missing
  // or of a kind the step refuses. One text each: the problem, then what to
  // set; none when the test can run.
  std::vector<std::string> SetupProblems() const;
  enum class FirmwareUse { kCheck, kUsbUpdate, kSmbusUpdate };
  // Why the firmware of that path and buffer slot cannot serve that use;
  // empty when it can.
  std::string SetupFirmwareProblem(int pathSlot, int bufferSlot, FirmwareUse use) const;

  // devflow_hub_cycle.cpp: port-count and USB-disk checks.
  BOOL MP_CheckPortNumber();
  int MP_CheckUsbDisk();
  // The first drive letter whose volume lies on that disk number and on a
  // disk below the slot's hub (either half); 0 when there is none.
  char GetDiskDriveLetter(int deviceNumber);

  // devflow_prepare.cpp: image preparation before a USB write. Every fixed
  // offset is checked against length; a too short image fails the step.
  BOOL AddSerialNumber(BYTE* image, DWORD length);
  // The next serial number as the "FF SNMode1" setting asks, stored in
  // config.ini before it is returned; none with the mode off. FALSE (with its
  // fail line) when the number could not be stored.
  BOOL TakeSerialNumber(std::optional<std::string>* sn);
  BOOL InsertSerialNumber(BYTE* image, DWORD length, std::string sn);
  BOOL AddContainerId(BYTE* image, DWORD length);
  // CRC-32 of bytes 0 .. length-27 stored at length-26 ("Eable GenCRC fw").
  BOOL InsertCrc(BYTE* image, DWORD length);
  // Bank byte 0x7EF3 marks a dual-bank image; a shorter image is single-bank.
  BOOL IsDualBank(const BYTE* image, DWORD length) const;

  // devflow_usb_update.cpp: the USB flash update and its read-back check.
  BOOL MP_UpdateFlashUsb(BYTE* image, DWORD length, int level);
  BOOL MP_VerifyFlash(const BYTE* image, DWORD length);

  // devflow_efuse.cpp: efuse tree, update and check.
  BOOL MP_EfuseTree(HubDev hub, int level);
  BOOL MP_UpdateEfuse(const BYTE* image, int length, int level);
  BOOL MP_CheckEfuse(const BYTE* image, int length, int level);
  // Reads the efuse and compares it with wanted, with the read's and the
  // match's plain lines; the fail lines of both are the same everywhere.
  BOOL EfuseMatches(const BYTE* wanted, const char* readWhat, const char* readLine, const char* matchLine);

  // devflow_smbus.cpp: the PD controller behind the hub over SMBus.
  BOOL MP_SmbusShowVersion();
  BOOL MP_UpdateFlashSmbus(const BYTE* image, DWORD length);

  // devflow_cmdline.cpp: the command-line actions, one hub each. They fill
  // the slot record (_pZelThread; when the flow has none, m_pOwnSlotRecord).
  BOOL SilenceUpdateFw(HubDev hub, const std::string& path);
  BOOL SilenceUpdateEfuse(HubDev hub, const std::string& path);
  BOOL SilenceCheckEfuse(HubDev hub, const std::string& path);
  BOOL SilenceCheckFlash(HubDev hub, const std::string& path);
  BOOL SilenceShowVer(HubDev hub);
  BOOL SilenceSmbusShowVer(HubDev hub);
  BOOL SilenceEraseFlash(HubDev hub);
  BOOL SilenceDumpFlash(HubDev hub, int size, const std::string& path);
  BOOL SilenceDumpEfuse(HubDev hub, int size, const std::string& path);
  BOOL SilenceCheckAll(const std::string& path, HubDev hub);
  BOOL SilenceCheckAll3(const std::string& path, HubDev hub);
  BOOL SilenceCheckU1(const std::string& path, HubDev hub);
  BOOL SilenceReadEfuse(BYTE* buf, int length);
  BOOL SilenceReadFlash(BYTE* buf, int length, BOOL dualBank, WORD bank);
  BOOL SilenceEraseInRom();

  // devflow.cpp: the slot index, written when the coordinator links the slot.
  int m_nSlot = 0;
  // The image chosen for the hub in work: it points into one of the
  // CMpConfig buffers and is never freed through this field.
  std::string m_strImagePath;
  BYTE* m_pImage = nullptr;
  DWORD m_dwImageLen = 0;
  // The copy that one hub's update prepares and writes, so the slot's loaded
  // image stays as read from the file and no hub inherits another's serial
  // number or container ID.
  std::vector<BYTE> m_WorkImage;
  // The slot record an action made for a flow without a slot: it lives as
  // long as the flow.
  std::unique_ptr<CZelThread> m_pOwnSlotRecord;

 private:
  // The hubs the flash and efuse trees of the running per-hub test began a
  // step on: a test that ran no step on any hub (and no check) is no pass.
  int m_nTreeSteps = 0;
  bool m_bHubRemovedInTest = false;
  // devflow_usb_update.cpp: the steps of MP_UpdateFlashUsb in their order.
  // Each shows its own failure line; FALSE ends the update.
  struct UsbUpdate;
  BOOL UsbUpdatePrepare(BYTE* image, UsbUpdate& u);
  BOOL UsbUpdateOpenAndSetRegisters(UsbUpdate& u);
  BOOL UsbUpdateErase(UsbUpdate& u);
  BOOL UsbUpdateWrite(UsbUpdate& u);
  BOOL UsbUpdateReadBack(UsbUpdate& u);
  BOOL UsbUpdateValidate(UsbUpdate& u);
  BOOL UsbUpdateResetAndCheck(UsbUpdate& u);
  BOOL UsbUpdateResetToRom(UsbUpdate& u);
  // A failure once the hub was switched into its ROM code: back to flash code.
  BOOL UsbUpdateFailInRom(UsbUpdate& u);
  void UsbUpdateLine(const char* text, bool console);
  void UsbUpdateFail(const char* text, bool red);

  // devflow_smbus.cpp: the write failure's lines, FALSE; and the read-back
  // of what the SMBus update wrote, FALSE after its lines when a read fails
  // or a byte differs.
  BOOL SmbusWriteFail();
  BOOL SmbusFlashMatches(DWORD address, const BYTE* wanted, DWORD length);
};
