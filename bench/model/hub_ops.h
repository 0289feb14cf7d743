#pragma once
// Behaviour of the simulated maker hub chips behind QkHubLib.dll: one function
// per hub entry point, with the entry point's arguments and result. Each takes
// the bench lock for its own duration, so the library is thread-safe and every
// process sees the same chips.
// Each marks itself in flight for CallOverlap (overlap.h) before anything
// else, through its Call or an OverlapMark of its own.
//
// Results: 0 success, otherwise an OpResult code. A handle is the device
// instance of a present chip half (its USB 2 or USB 3 node).
//
// Flash and boot (per chip):
//  - physical flash: 0x20000 bytes on a single-bank chip, 0x40000 on a
//    dual-bank chip; bank b holds bank offset o at Map(b, o) =
//    o + (o / 0x10000) * 0x10000 + b * 0x10000 (interleaved 64 KiB halves);
//  - writes by state: ROM code with flash mode 0 linear (layout linear), ROM
//    code with flash mode 1 bank 0 mapped (layout dual, boot bank 0), flash
//    code on a dual-bank chip the inactive bank mapped (pending bank), flash
//    code on a single-bank chip refused; reads are physical;
//  - erase: mode >> 8 == 0 the whole flash, 1 bank 1 (ROM code) or the
//    inactive bank (flash code);
//  - boot after SWReset and ResetCode: linear layout boots when 55 AA stands
//    at 0x7EF0; dual layout tries the pending bank (once validated, or always
//    on a chip without ISP validation), the boot bank, the other bank;
//    nothing bootable leaves ROM code. FWReset always comes back in ROM code.
//    Every reset takes the chip off the bus for its reset delay.
// Injected faults (Session::Hit with the entry point's name, the chip and the
// call's address): fail gives kErrFault, value replaces the data read (each
// byte becomes the value, or is inverted for a negative value) or the data a
// write stores (the call still succeeds), drop unplugs the chip, late returns
// normally after value ms of the platform clock, never waits the transfer
// timeout and gives kErrGeneric. Both waits come after the bench lock is
// released. The bench operations "reset" (never, late) and "mailbox" (never:
// the I2C done bit stays clear while it hits) act on the completion of a reset
// and of an I2C transfer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/bench.h"
#include "model/state.h"
#include "platform/types.h"

namespace kivbench {

enum OpResult : int {
  kOk = 0,
  kErrGeneric = 1,  // refused in this state, no answer, stalled request
  kErrHandle = 2,   // handle unknown, or not open in this process (strict handles)
  kErrAbsent = 3,   // the device is off the bus (unplugged, unpowered, resetting)
  kErrVendor = 4,   // vendor commands are off (or not in mode 3 where strict)
  kErrRange = 5,    // bad argument, address or length
  kErrFault = 6,    // an injected fault
};

namespace ops {

// What a hit fault does to the data of a read or write: every byte becomes
// the fault's value, or is inverted when the value is negative.
void ApplyValue(const Fault* fault, BYTE* data, std::size_t len);
// The bytes a write stores: a copy of data with a value fault applied (the
// caller's buffer stays as it was); empty for no data.
std::vector<BYTE> Stored(const Fault* fault, const BYTE* data, int len);

// The call log entry of one entry point call (no-op while the log is off).
void Log(const char* entry, long long result, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// How long a library call waits for a device that does not answer (a never
// fault) before it fails, in ms of the platform clock.
inline constexpr std::uint32_t kTransferTimeoutMs = 5000;

// The bench session of one entry point call, and the wait a late or never
// fault adds to it. The wait comes after the session has ended, so other
// threads and processes use the bench meanwhile, as they would while a real
// device takes its time.
class CallSession {
 public:
  explicit CallSession(Bench& bench) { m_session.emplace(bench); }
  ~CallSession();
  CallSession(const CallSession&) = delete;
  CallSession& operator=(const CallSession&) = delete;

  Session& S() { return *m_session; }
  // False for a never fault (the call then fails after the transfer timeout);
  // a late fault adds its delay and the call goes on; other faults and none:
  // true, no wait.
  bool Answers(const Fault* fault);

 private:
  std::optional<Session> m_session;
  std::uint32_t m_waitMs = 0;
};

// Tests: called with the length of every late or never wait, after the
// call's session has ended and before the wait; nullptr for none.
using WaitObserver = void (*)(std::uint32_t ms);
void SetWaitObserver(WaitObserver observer);

}  // namespace ops

namespace hub {

// Flash geometry of the bank model.
inline constexpr std::uint32_t kHalfBytes = 0x10000;
inline constexpr std::uint32_t kBankBytes = 0x20000;
inline constexpr std::uint32_t kStatusBytes = 32;
std::uint32_t PhysFlashBytes(const ChipState& chip);
std::uint32_t Map(int bank, std::uint32_t offset);

void SwitchAllHubSS(int on);
DWORD Open(int* index);
DWORD MultiOpen(int* index);  // the same list
void Close(DWORD h);
int SetFlashMode(DWORD h, BYTE mode);
int ISPValidation2(DWORD h, BYTE arg);
int SWReset(DWORD h);
int FWReset(DWORD h, WORD extFlash);
int ResetCode(DWORD h, int a, int b);
int WriteFlash2(DWORD h, int addr, BYTE* buf, int len);
int ReadFlash2(DWORD h, int addr, BYTE* buf, int len);
int EraseFlash2(DWORD h, int mode, int timeoutMs);
int VdCmdEnable(DWORD h, WORD mode);
int Status(DWORD h, BYTE* buf, WORD len);
int SetLed2(DWORD h, WORD led, WORD mode);
int Speed(DWORD h, int* code);
int ReadMem(DWORD h, int addr, BYTE* buf, int len);
int WriteMem(DWORD h, int addr, BYTE* buf, int len);
int WriteEfuse(DWORD h, int offset, BYTE* buf, int len);
int ReadEfuse(DWORD h, int offset, BYTE* buf, int len);
int GetLocation(DWORD h, int* port, int* parent);
int TpcPhyRead(DWORD h, BYTE a, BYTE b, int addr, BYTE* buf, int len);
int TpcPhyWrite(DWORD h, BYTE a, BYTE b, int addr, BYTE* buf, int len);
int PhyRead(DWORD h, BYTE a, BYTE b, int addr, BYTE* buf, int len);
int TPCSortingDisable(DWORD h);
int TPCSortingEnable(DWORD h);
int TPCConnection(DWORD h, BYTE* state);
int VDMGetICStatus(DWORD h, BYTE* buf, int len);

// Vendor control transfers: the I2C mailbox.
//  40 F6 kind slave pos n 00 00   command: kind 2 arms a write of n bytes to
//                                 slave, kind 1 reads n bytes from slave into
//                                 the buffer at pos, kind 0 latches the status
//  40 C6 reg n 00 00 lenL lenH    the armed write's data (to register reg)
//  C0 D6 a 00 00 00 lenL lenH     reads the mailbox buffer from a
//  C0 D1 00 00 00 00 01 00        reads the status: bit 0 done, bit 1 no
//                                 answer from the slave
// A PD controller answers the command {04, arg, rlen} at register 1 with
// {rlen, its MCM flash id}, anything else with {00}.
int CtlPipeOut(DWORD h, BYTE* setup, BYTE* data);
int CtlPipeNoDataOut(DWORD h, BYTE* setup);
int CtlPipeIn(DWORD h, BYTE* setup, BYTE* data);

// The PD controller at slave on the chip's SMBus.
int SmbusVdCmdEnable2(DWORD h, WORD mode, BYTE slave);
int SmbusReadMemory(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
int SmbusWriteMemory(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
int SmbusReadPhy(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
int SmbusWritePhy(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
int SmbusReadEfuse(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
int SmbusWriteEfuse(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
int SmbusWriteFlash2(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
int SmbusReadFlash2(DWORD h, int addr, BYTE* buf, int len, BYTE slave);
int SmbusEraseFlash2(DWORD h, BYTE mode, int timeoutMs, BYTE slave);
int SmbusGetICStatus2(DWORD h, BYTE* buf, int len, BYTE slave);
int SmbusReset2Flash2(DWORD h, BYTE slave);
int SmbusCheckCodeCRCValid(DWORD h, BYTE first, int addr, int len, BYTE slave, BYTE* verdict);
int CheckI2CMaster(DWORD h, BYTE value);

// Entry points the program resolves but never calls: logged, result 1.
int NotSupported(const char* entry, DWORD h);

}  // namespace hub
}  // namespace kivbench
