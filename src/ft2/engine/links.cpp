/*
 * Forwards device calls from the flow code to the process-wide port, library bindings and hub
 * list. A link looks its target up at each call: the pointer it was built with if there is one,
 * otherwise the global object, so a global that is set or cleared later is seen by the next call.
 * A missing target ends in 0, FALSE or an empty result rather than a crash. PdLink sits on top of
 * HubLink and picks the billboard or the SMBus route in each call. Fixture queries and hub list
 * refreshes each hold a recursive lock from their first step to their last.
 */
#include "ft2/engine/links.h"

#include "access/comport.h"
#include "access/crlibexternaluse.h"
#include "access/devfind.h"
#include "access/hublibexternaluse.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "programming/zelthread.h"

namespace kiv::ft2 {

namespace {

// A call of the binding, or the missing export's failure value (R{}: FALSE,
// 0 or nothing) when there is no binding.
template <class Lib, class R, class... P, class... A>
R Call(Lib* lib, R (Lib::*op)(P...), A... args) {
  // R() also compiles for void, which lets the close calls share this template. The callee is not
  // entered here, so output buffers and index pointers keep whatever they held; a caller has to
  // look at the result before using them. P and A are deduced apart, so an argument may convert to
  // the parameter's type at the call below.
  if (lib == nullptr) return R();
  return (lib->*op)(args...);
}

}  // namespace

// ---- the fixture ----

CComPort* FixtureLink::Port() const { return m_port != nullptr ? m_port : g_pComPort; }

// Hands back the port's own write result. No exchange is taken here, so a caller that needs this
// frame and a following query to stay together holds Exchange() around both.
int FixtureLink::WriteFrame(BYTE reg, BYTE value) {
  CComPort* port = Port();
  if (port == nullptr) return 0;
  const auto frame = FixtureWriteFrame(reg, value);
  return port->UART_Debug_Write(frame.data(), static_cast<int>(frame.size()));
}

// Sends without waiting. The caller holds Exchange() from here until its ReadRaw calls are over,
// otherwise another slot's frame could come between the query and its answer.
int FixtureLink::SendQuery(BYTE reg) {
  CComPort* port = Port();
  if (port == nullptr) return 0;
  const auto frame = FixtureQueryFrame(reg);
  return port->UART_Debug_Write(frame.data(), static_cast<int>(frame.size()));
}

// Anything but exactly one byte read counts as none, so callers can compare with 1. Without a port
// the read is not tried and *byte stays as it was.
int FixtureLink::ReadRaw(BYTE* byte) {
  CComPort* port = Port();
  return port != nullptr && port->Read(byte, 1) == 1 ? 1 : 0;
}

// The mutex is recursive, so a thread that already holds the exchange can still call Query, which
// takes it again. Without a port the returned lock owns nothing; it can be held and dropped like a
// real one, and the sends that follow return 0 by themselves.
std::unique_lock<std::recursive_mutex> FixtureLink::Exchange() {
  CComPort* port = Port();
  if (port == nullptr) return {};
  return port->Exchange();
}

// Holds the exchange through sending and polling. The sleep comes before each read, so even a
// prompt answer costs one interval, and a silent fixture costs 100 x 10 ms, about a second, with
// the port kept from the other slots for that time. SendQuery and ReadRaw are virtual, so a
// derived link that replaces them changes this method too.
int FixtureLink::Query(BYTE reg, BYTE* answer) {
  const auto exchange = Exchange();
  if (SendQuery(reg) == 0) return 0;
  for (int i = 0; i < kAnswerPolls; ++i) {
    kiv::Sleep(kAnswerPollMs);
    if (ReadRaw(answer) == 1) return 1;
  }
  // Reached only when the frame went out and no byte came back; a failed send has already returned
  // without a trace.
  kiv::Trace("---===---%s: no answer to the query of 0x%02X\n", Where().c_str(), reg);
  return 0;
}

std::string FixtureLink::Where() const { return "fixture"; }

// ---- the hub library ----

CHubLibLoader* HubLink::Lib() const { return m_lib != nullptr ? m_lib : g_pHubLib; }

// Lets a caller tell a missing binding from a call that failed, since both give the same value. It
// tests the binding object only, not whether a given export was found.
bool HubLink::Present() const { return Lib() != nullptr; }

// Without a binding the handle is 0 and *index is not written.
DWORD HubLink::QK_Open(int* index) { return Call(Lib(), &CHubLibLoader::QK_Open, index); }
void HubLink::QK_Close(DWORD h) { return Call(Lib(), &CHubLibLoader::QK_Close, h); }
BOOL HubLink::QK_Speed(DWORD h, int* code) { return Call(Lib(), &CHubLibLoader::QK_Speed, h, code); }
BOOL HubLink::QK_GetLocation(DWORD h, int* port, int* parent) { return Call(Lib(), &CHubLibLoader::QK_GetLocation, h, port, parent); }
BOOL HubLink::QK_VdCmdEnable(DWORD h, WORD on) { return Call(Lib(), &CHubLibLoader::QK_VdCmdEnable, h, on); }
BOOL HubLink::QK_HubStatus(DWORD h, BYTE* buf, WORD len) { return Call(Lib(), &CHubLibLoader::QK_HubStatus, h, buf, len); }
BOOL HubLink::QK_ReadMem(DWORD h, int addr, BYTE* buf, int len) { return Call(Lib(), &CHubLibLoader::QK_ReadMem, h, addr, buf, len); }
BOOL HubLink::QK_WriteMem(DWORD h, int addr, BYTE* buf, int len) { return Call(Lib(), &CHubLibLoader::QK_WriteMem, h, addr, buf, len); }
BOOL HubLink::QK_ReadEfuse(DWORD h, int offset, BYTE* buf, int len) { return Call(Lib(), &CHubLibLoader::QK_ReadEfuse, h, offset, buf, len); }
BOOL HubLink::QK_WriteEfuse(DWORD h, int offset, BYTE* buf, int len) { return Call(Lib(), &CHubLibLoader::QK_WriteEfuse, h, offset, buf, len); }
BOOL HubLink::QK_PhyRead(DWORD h, BYTE a, BYTE b, int addr, BYTE* buf, int len) { return Call(Lib(), &CHubLibLoader::QK_PhyRead, h, a, b, addr, buf, len); }
BOOL HubLink::QK_TpcPhyRead(DWORD h, BYTE a, BYTE b, int addr, BYTE* buf, int len) { return Call(Lib(), &CHubLibLoader::QK_TpcPhyRead, h, a, b, addr, buf, len); }
BOOL HubLink::QK_TpcPhyWrite(DWORD h, BYTE a, BYTE b, int addr, BYTE* buf, int len) { return Call(Lib(), &CHubLibLoader::QK_TpcPhyWrite, h, a, b, addr, buf, len); }
BOOL HubLink::QK_TPCSortingEnable(DWORD h) { return Call(Lib(), &CHubLibLoader::QK_TPCSortingEnable, h); }
BOOL HubLink::QK_TPCSortingDisable(DWORD h) { return Call(Lib(), &CHubLibLoader::QK_TPCSortingDisable, h); }
BOOL HubLink::QK_TPCConnection(DWORD h, BYTE* state) { return Call(Lib(), &CHubLibLoader::QK_TPCConnection, h, state); }
BOOL HubLink::QK_VDMGetICStatus(DWORD h, BYTE* buf, int len) { return Call(Lib(), &CHubLibLoader::QK_VDMGetICStatus, h, buf, len); }
// The [8] is notation only: a plain pointer arrives, so a shorter array would compile too. The
// caller must supply all eight setup bytes, here and in the two calls below.
BOOL HubLink::QK_CtlPipeOut(DWORD h, BYTE setup[8], BYTE* data) { return Call(Lib(), &CHubLibLoader::QK_CtlPipeOut, h, setup, data); }
BOOL HubLink::QK_CtlPipeIn(DWORD h, BYTE setup[8], BYTE* data) { return Call(Lib(), &CHubLibLoader::QK_CtlPipeIn, h, setup, data); }
BOOL HubLink::QK_CtlPipeNoDataOut(DWORD h, BYTE setup[8]) { return Call(Lib(), &CHubLibLoader::QK_CtlPipeNoDataOut, h, setup); }
DWORD HubLink::QK_FindHubByLocation(DWORD parent, int port) { return Call(Lib(), &CHubLibLoader::QK_FindHubByLocation, parent, port); }
BOOL HubLink::QK_SmbusVdCmdEnable2(DWORD h, WORD on, BYTE slave) { return Call(Lib(), &CHubLibLoader::QK_SmbusVdCmdEnable2, h, on, slave); }
BOOL HubLink::Qk_SmbusReadMem(DWORD h, int addr, BYTE* buf, int len, BYTE slave) { return Call(Lib(), &CHubLibLoader::Qk_SmbusReadMem, h, addr, buf, len, slave); }
BOOL HubLink::Qk_SmbusWriteMem(DWORD h, int addr, BYTE* buf, int len, BYTE slave) { return Call(Lib(), &CHubLibLoader::Qk_SmbusWriteMem, h, addr, buf, len, slave); }
BOOL HubLink::Qk_SmbusReadPhy(DWORD h, int addr, BYTE* buf, int len, BYTE slave) { return Call(Lib(), &CHubLibLoader::Qk_SmbusReadPhy, h, addr, buf, len, slave); }
BOOL HubLink::Qk_SmbusWritePhy(DWORD h, int addr, BYTE* buf, int len, BYTE slave) { return Call(Lib(), &CHubLibLoader::Qk_SmbusWritePhy, h, addr, buf, len, slave); }
BOOL HubLink::Qk_SmbusReadEfuse(DWORD h, int addr, BYTE* buf, int len, BYTE slave) { return Call(Lib(), &CHubLibLoader::Qk_SmbusReadEfuse, h, addr, buf, len, slave); }
BOOL HubLink::Qk_SmbusWriteEfuse(DWORD h, int addr, BYTE* buf, int len, BYTE slave) { return Call(Lib(), &CHubLibLoader::Qk_SmbusWriteEfuse, h, addr, buf, len, slave); }
BOOL HubLink::QK_SmbusGetICStatus2(DWORD h, BYTE* buf, int len, BYTE slave) { return Call(Lib(), &CHubLibLoader::QK_SmbusGetICStatus2, h, buf, len, slave); }
int HubLink::QK_Dummy_Open(int* index) { return Call(Lib(), &CHubLibLoader::QK_Dummy_Open, index); }
void HubLink::QK_Dummy_Close() { return Call(Lib(), &CHubLibLoader::QK_Dummy_Close); }
int HubLink::QK_Dummy_VdCmdEnable(WORD on) { return Call(Lib(), &CHubLibLoader::QK_Dummy_VdCmdEnable, on); }
int HubLink::QK_Dummy_GetICStatus(BYTE* buf, WORD len) { return Call(Lib(), &CHubLibLoader::QK_Dummy_GetICStatus, buf, len); }
int HubLink::QK_Dummy_WriteMem(int addr, BYTE* buf, int len) { return Call(Lib(), &CHubLibLoader::QK_Dummy_WriteMem, addr, buf, len); }
int HubLink::QK_Dummy_ReadMem(int addr, BYTE* buf, int len) { return Call(Lib(), &CHubLibLoader::QK_Dummy_ReadMem, addr, buf, len); }
int HubLink::QK_Dummy_ReadEfuse(int addr, BYTE* buf, int len) { return Call(Lib(), &CHubLibLoader::QK_Dummy_ReadEfuse, addr, buf, len); }
int HubLink::QK_Dummy_ReadPhy(int addr, BYTE* buf, int len) { return Call(Lib(), &CHubLibLoader::QK_Dummy_ReadPhy, addr, buf, len); }

// ---- the disk library ----

CCrLibLoader* DiskLink::Lib() const { return m_lib != nullptr ? m_lib : g_pCrLib; }

// Tests for the binding object, not for a reader or disk being attached.
bool DiskLink::Present() const { return Lib() != nullptr; }

DWORD DiskLink::CR_Open(int* index) { return Call(Lib(), &CCrLibLoader::CR_Open, index); }
int DiskLink::CR_Close(DWORD handle) { return Call(Lib(), &CCrLibLoader::CR_Close, handle); }
DWORD DiskLink::CR_GetHandleInst(DWORD handle) { return Call(Lib(), &CCrLibLoader::CR_GetHandleInst, handle); }
int DiskLink::CR_GetPortIndex(DWORD handle, int* port) { return Call(Lib(), &CCrLibLoader::CR_GetPortIndex, handle, port); }
int DiskLink::CR_PpStatus(DWORD handle, BYTE* buf, int len) { return Call(Lib(), &CCrLibLoader::CR_PpStatus, handle, buf, len); }
int DiskLink::CR_GetSpeed(DWORD handle, BYTE* speed) { return Call(Lib(), &CCrLibLoader::CR_GetSpeed, handle, speed); }
int DiskLink::CR_PpRead10(DWORD handle, int lba, WORD blocks, BYTE* buf, int len) { return Call(Lib(), &CCrLibLoader::CR_PpRead10, handle, lba, blocks, buf, len); }
int DiskLink::CR_PpWrite10(DWORD handle, int lba, WORD blocks, BYTE* buf, int len) { return Call(Lib(), &CCrLibLoader::CR_PpWrite10, handle, lba, blocks, buf, len); }

// ---- the hub list ----

CDevFind* DevFindLink::Find() const { return m_find != nullptr ? m_find : g_pDevFind; }

bool DevFindLink::Present() const { return Find() != nullptr; }

// The pass lock covers clearing, waiting, detection and publishing, so passes of two slots that
// both come through here run one after the other, and the second waits out the first one's
// settling time as well. Both lists are emptied before the wait, so entries of an earlier pass
// cannot be taken for devices found by this one.
std::vector<HubDev> DevFindLink::Refresh(DWORD settleMs) {
  CDevFind* find = Find();
  if (find == nullptr) return {};
  std::lock_guard<std::recursive_mutex> pass(find->PassLock());
  find->ClearHubList();
  find->ClearHubListUI();
  // The result is ignored on purpose of the flow: a stop only shortens the wait, and detection and
  // publishing still run, so the slots' copy is filled again after having been cleared.
  if (settleMs != 0) WaitUnlessStopped(settleMs);
  find->DetectHubs();
  // Published first and then read back while the lock is still held, so the caller gets the list
  // the other slots will see.
  find->SetHubDevsUI(find->CopyHubDevs());
  return find->GetHubDevsUI();
}

// Takes no pass lock, so it does not wait for a running Refresh, and may find the list empty
// between that pass's clearing and its publishing.
std::vector<HubDev> DevFindLink::HubsUI() {
  CDevFind* find = Find();
  return find != nullptr ? find->GetHubDevsUI() : std::vector<HubDev>();
}

// ---- a PD controller ----

bool PdLink::VdCmdEnable(bool on) {
  // Both routes take a WORD of 1 or 0. As in the methods below, the billboard route needs neither
  // hub handle nor slave address, and either library's nonzero result becomes true. m_hub is a
  // borrowed pointer, so the HubLink must outlive this object.
  const WORD value = on ? 1 : 0;
  if (m_billboard) return m_hub->QK_Dummy_VdCmdEnable(value) != 0;
  return m_hub->QK_SmbusVdCmdEnable2(m_hubHandle, value, m_slave) != FALSE;
}

bool PdLink::ReadMem(int addr, BYTE* buf, int len) {
  if (m_billboard) return m_hub->QK_Dummy_ReadMem(addr, buf, len) != 0;
  return m_hub->Qk_SmbusReadMem(m_hubHandle, addr, buf, len, m_slave) != FALSE;
}

bool PdLink::WriteMem(int addr, BYTE* buf, int len) {
  if (m_billboard) return m_hub->QK_Dummy_WriteMem(addr, buf, len) != 0;
  return m_hub->Qk_SmbusWriteMem(m_hubHandle, addr, buf, len, m_slave) != FALSE;
}

bool PdLink::ReadPhy(int addr, BYTE* buf, int len) {
  if (m_billboard) return m_hub->QK_Dummy_ReadPhy(addr, buf, len) != 0;
  return m_hub->Qk_SmbusReadPhy(m_hubHandle, addr, buf, len, m_slave) != FALSE;
}

bool PdLink::WritePhy(int addr, BYTE* buf, int len) {
  // The billboard device has no PHY write.
  if (m_billboard) return false;
  return m_hub->Qk_SmbusWritePhy(m_hubHandle, addr, buf, len, m_slave) != FALSE;
}

bool PdLink::ReadEfuse(int addr, BYTE* buf, int len) {
  if (m_billboard) return m_hub->QK_Dummy_ReadEfuse(addr, buf, len) != 0;
  return m_hub->Qk_SmbusReadEfuse(m_hubHandle, addr, buf, len, m_slave) != FALSE;
}

// The length and buffer are checked before the loop, because a negative len would skip the loop
// and come back as success. A null buffer is accepted with len 0, where nothing is written.
bool PdLink::WriteEfuse(int addr, BYTE* buf, int len) {
  // The billboard device has no efuse write.
  if (m_billboard || len < 0 || (buf == nullptr && len > 0)) return false;
  // Address and buffer advance together: len 60 goes out as 28 bytes at addr, 28 at addr + 28 and
  // 4 at addr + 56. If the second call fails, the first 28 bytes have already been written and are
  // not undone, so false does not mean that the efuse is unchanged.
  for (int done = 0; done < len; done += kEfuseChunk) {
    const int part = len - done < kEfuseChunk ? len - done : kEfuseChunk;
    if (m_hub->Qk_SmbusWriteEfuse(m_hubHandle, addr + done, buf + done, part, m_slave) == FALSE) return false;
  }
  return true;
}

bool PdLink::ICStatus(BYTE* buf, int len) {
  // The billboard call takes a 16-bit length, so len has to lie within 0 to 65535 on this route.
  if (m_billboard) return m_hub->QK_Dummy_GetICStatus(buf, static_cast<WORD>(len)) != 0;
  return m_hub->QK_SmbusGetICStatus2(m_hubHandle, buf, len, m_slave) != FALSE;
}

std::string PdLink::Where() const {
  if (m_billboard) return "billboard";
  // The cast gives %X the unsigned int it expects, whatever integer type DWORD is.
  return kiv::StrFormat("SMBus 0x%02X behind hub 0x%X", m_slave, static_cast<unsigned>(m_hubHandle));
}

}  // namespace kiv::ft2
