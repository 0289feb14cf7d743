#pragma once
// The links through which family code reaches the process-wide devices: the
// fixture board, the maker hub library, the disk library, the hub list, and a
// PD controller behind either the billboard library or the flow's hub. A flow
// holds one of each; an engine takes the link it needs, so that it can be
// tested alone with a fake link in place of the process's objects.
//
// HubLink and DiskLink carry the binding's own method names and signatures:
// `Hub().QK_ReadMem(h, ...)` reads as `g_pHubLib->QK_ReadMem(h, ...)` did.
// With no library loaded every call fails as the binding's missing export
// does (FALSE, 0 or nothing).
#include <mutex>
#include <string>
#include <vector>

#include "access/devfindusbhub.h"
#include "ft2/engine/frame_script.h"
#include "platform/types.h"

class CComPort;
class CHubLibLoader;
class CCrLibLoader;
class CDevFind;

namespace kiv::ft2 {

// The fixture board: write frames, queries answered with one byte, and raw
// reads of bytes that come without a new query.
class FixtureLink : public FrameSink {
 public:
  // A query's answer is polled this many times this long apart.
  static constexpr int kAnswerPolls = 100;
  static constexpr DWORD kAnswerPollMs = 10;

  // nullptr: the process's fixture port, looked up at each call.
  explicit FixtureLink(CComPort* port = nullptr) : m_port(port) {}

  // One write frame reg <- value; the bytes sent, 0 on failure.
  int WriteFrame(BYTE reg, BYTE value) override;
  // The query frame of reg and the polls for its answer, as one exchange; 1
  // with the answer, 0 when none came.
  virtual int Query(BYTE reg, BYTE* answer);
  // The query frame of reg alone (a stale byte is drained first); its answer
  // is read with ReadRaw. The bytes sent, 0 on failure.
  virtual int SendQuery(BYTE reg);
  // One byte already received, no frame sent; 1 with it, 0 when none waits.
  virtual int ReadRaw(BYTE* byte);
  // Held over a whole exchange: a query and its wait, raw reads included, so
  // that no other slot's frame falls between. Empty when there is no port.
  [[nodiscard]] virtual std::unique_lock<std::recursive_mutex> Exchange();
  // Where a failure happened, for the lines: "fixture".
  virtual std::string Where() const;

 protected:
  CComPort* Port() const;

 private:
  CComPort* m_port;
};

// The maker hub library (and its billboard part), method for method.
class HubLink {
 public:
  // nullptr: the process's binding, looked up at each call.
  explicit HubLink(CHubLibLoader* lib = nullptr) : m_lib(lib) {}
  virtual ~HubLink() = default;

  // Whether a binding is there to call.
  virtual bool Present() const;

  virtual DWORD QK_Open(int* index);
  virtual void QK_Close(DWORD h);
  virtual BOOL QK_Speed(DWORD h, int* code);
  virtual BOOL QK_GetLocation(DWORD h, int* port, int* parent);
  virtual BOOL QK_VdCmdEnable(DWORD h, WORD on);
  virtual BOOL QK_HubStatus(DWORD h, BYTE* buf, WORD len);
  virtual BOOL QK_ReadMem(DWORD h, int addr, BYTE* buf, int len);
  virtual BOOL QK_WriteMem(DWORD h, int addr, BYTE* buf, int len);
  virtual BOOL QK_ReadEfuse(DWORD h, int offset, BYTE* buf, int len);
  virtual BOOL QK_WriteEfuse(DWORD h, int offset, BYTE* buf, int len);
  virtual BOOL QK_PhyRead(DWORD h, BYTE a, BYTE b, int addr, BYTE* buf, int len);
  virtual BOOL QK_TpcPhyRead(DWORD h, BYTE a, BYTE b, int addr, BYTE* buf, int len);
  virtual BOOL QK_TpcPhyWrite(DWORD h, BYTE a, BYTE b, int addr, BYTE* buf, int len);
  virtual BOOL QK_TPCSortingEnable(DWORD h);
  virtual BOOL QK_TPCSortingDisable(DWORD h);
  virtual BOOL QK_TPCConnection(DWORD h, BYTE* state);
  virtual BOOL QK_VDMGetICStatus(DWORD h, BYTE* buf, int len);
  virtual BOOL QK_CtlPipeOut(DWORD h, BYTE setup[8], BYTE* data);
  virtual BOOL QK_CtlPipeIn(DWORD h, BYTE setup[8], BYTE* data);
  virtual BOOL QK_CtlPipeNoDataOut(DWORD h, BYTE setup[8]);
  virtual DWORD QK_FindHubByLocation(DWORD parent, int port);

  // The SMBus device behind a hub.
  virtual BOOL QK_SmbusVdCmdEnable2(DWORD h, WORD on, BYTE slave);
  virtual BOOL Qk_SmbusReadMem(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
  virtual BOOL Qk_SmbusWriteMem(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
  virtual BOOL Qk_SmbusReadPhy(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
  virtual BOOL Qk_SmbusWritePhy(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
  virtual BOOL Qk_SmbusReadEfuse(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
  virtual BOOL Qk_SmbusWriteEfuse(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
  virtual BOOL QK_SmbusGetICStatus2(DWORD h, BYTE* buf, int len, BYTE slave);

  // The billboard device: one at a time, no handle; the export's value.
  virtual int QK_Dummy_Open(int* index);
  virtual void QK_Dummy_Close();
  virtual int QK_Dummy_VdCmdEnable(WORD on);
  virtual int QK_Dummy_GetICStatus(BYTE* buf, WORD len);
  virtual int QK_Dummy_WriteMem(int addr, BYTE* buf, int len);
  virtual int QK_Dummy_ReadMem(int addr, BYTE* buf, int len);
  virtual int QK_Dummy_ReadEfuse(int addr, BYTE* buf, int len);
  virtual int QK_Dummy_ReadPhy(int addr, BYTE* buf, int len);

 private:
  CHubLibLoader* Lib() const;
  CHubLibLoader* m_lib;
};

// The disk library: card readers and USB disks below the hub under test.
class DiskLink {
 public:
  explicit DiskLink(CCrLibLoader* lib = nullptr) : m_lib(lib) {}
  virtual ~DiskLink() = default;

  virtual bool Present() const;

  virtual DWORD CR_Open(int* index);
  virtual int CR_Close(DWORD handle);
  virtual DWORD CR_GetHandleInst(DWORD handle);
  virtual int CR_GetPortIndex(DWORD handle, int* port);
  virtual int CR_PpStatus(DWORD handle, BYTE* buf, int len);
  virtual int CR_GetSpeed(DWORD handle, BYTE* speed);
  virtual int CR_PpRead10(DWORD handle, int lba, WORD blocks, BYTE* buf, int len);
  virtual int CR_PpWrite10(DWORD handle, int lba, WORD blocks, BYTE* buf, int len);

 private:
  CCrLibLoader* Lib() const;
  CCrLibLoader* m_lib;
};

// The hub list of the discovery passes, which the slots share: a pass of the
// flow's own and the slots' copy. Without a hub list both are empty.
class DevFindLink {
 public:
  explicit DevFindLink(CDevFind* find = nullptr) : m_find(find) {}
  virtual ~DevFindLink() = default;

  virtual bool Present() const;
  // The list found again, as one step under the pass lock: the lists
  // cleared, settleMs (unless a stop), a pass, its list published as the
  // slots' copy; that copy.
  virtual std::vector<HubDev> Refresh(DWORD settleMs);
  // The slots' copy as it stands.
  virtual std::vector<HubDev> HubsUI();

 private:
  CDevFind* Find() const;
  CDevFind* m_find;
};

// A PD controller's memory, PHY, efuse and IC status, either through the
// billboard device or as an SMBus slave behind a hub. Every call answers
// true on success; what a route cannot do fails.
class PdLink {
 public:
  // The most bytes one efuse write call takes.
  static constexpr int kEfuseChunk = 28;

  // Through the billboard device.
  static PdLink Billboard(HubLink& hub) { return PdLink(hub, true, 0, 0); }
  // The SMBus slave at that address behind the hub of that handle.
  static PdLink Smbus(HubLink& hub, DWORD hubHandle, BYTE slave) { return PdLink(hub, false, hubHandle, slave); }

  bool IsSmbus() const { return !m_billboard; }
  BYTE Slave() const { return m_slave; }
  DWORD HubHandle() const { return m_hubHandle; }

  bool VdCmdEnable(bool on);
  bool ReadMem(int addr, BYTE* buf, int len);
  bool WriteMem(int addr, BYTE* buf, int len);
  bool ReadPhy(int addr, BYTE* buf, int len);
  bool WritePhy(int addr, BYTE* buf, int len);
  bool ReadEfuse(int addr, BYTE* buf, int len);
  // In calls of at most kEfuseChunk bytes, each at its own offset; the first
  // that fails ends it. True for len 0.
  bool WriteEfuse(int addr, BYTE* buf, int len);
  bool ICStatus(BYTE* buf, int len);

  // Where a failure happened, for the lines: "SMBus 0xD4 behind hub 0x1234"
  // or "billboard".
  std::string Where() const;

 private:
  PdLink(HubLink& hub, bool billboard, DWORD hubHandle, BYTE slave)
      : m_hub(&hub), m_billboard(billboard), m_hubHandle(hubHandle), m_slave(slave) {}

  HubLink* m_hub;
  bool m_billboard;
  DWORD m_hubHandle;
  BYTE m_slave;
};

// The links of a flow, as a family class inherits them: what its code
// reaches the devices through. The process's objects unless a test puts
// links of its own in their place.
class LinkedFlow {
 public:
  FixtureLink& Fixture() const { return m_fixture != nullptr ? *m_fixture : m_ownFixture; }
  HubLink& Hub() const { return m_hub != nullptr ? *m_hub : m_ownHub; }
  DiskLink& Disk() const { return m_disk != nullptr ? *m_disk : m_ownDisk; }
  DevFindLink& DevFind() const { return m_devFind != nullptr ? *m_devFind : m_ownDevFind; }
  // nullptr gives the process's object back.
  void UseLinks(FixtureLink* fixture, HubLink* hub, DiskLink* disk) {
    m_fixture = fixture;
    m_hub = hub;
    m_disk = disk;
  }
  void UseDevFind(DevFindLink* devFind) { m_devFind = devFind; }

 private:
  mutable FixtureLink m_ownFixture;
  mutable HubLink m_ownHub;
  mutable DiskLink m_ownDisk;
  mutable DevFindLink m_ownDevFind;
  FixtureLink* m_fixture = nullptr;
  HubLink* m_hub = nullptr;
  DiskLink* m_disk = nullptr;
  DevFindLink* m_devFind = nullptr;
};

}  // namespace kiv::ft2
