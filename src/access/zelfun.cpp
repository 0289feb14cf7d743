/*
 * Answers questions about one hub and reaches the I2C and SMBus devices behind it, always through
 * g_pHubLib with the handle _hDev. The status queries fetch a fresh status block on every call and
 * leave its decoding to DecodeHubStatus, so nothing is cached between them. I2C traffic takes two
 * steps that must stay in order: a request without data describes the transfer, then a second
 * control transfer moves the bytes. The SMBus methods map onto one library call each, except the
 * masked PHY update, which reads before it writes.
 */
#include "access/zelfun.h"

#include <cstring>
#include <vector>

#include "access/hub_status.h"
#include "access/hublibexternaluse.h"
#include "platform/trace.h"

namespace {

constexpr int kStatusBytes = kiv::kHubStatusBytes;
constexpr int kStatusPolls = 100;

// Fills the eight bytes of a USB setup packet; 16-bit fields go low byte first, so value 0x1234
// gives setup[2] = 0x34 and setup[3] = 0x12.
void Setup(BYTE setup[8], BYTE type, BYTE request, WORD value, WORD index, WORD length) {
  setup[0] = type;
  setup[1] = request;
  setup[2] = static_cast<BYTE>(value & 0xFF);
  setup[3] = static_cast<BYTE>(value >> 8);
  setup[4] = static_cast<BYTE>(index & 0xFF);
  setup[5] = static_cast<BYTE>(index >> 8);
  setup[6] = static_cast<BYTE>(length & 0xFF);
  setup[7] = static_cast<BYTE>(length >> 8);
}

}  // namespace

bool CZelFun::ReadStatus(BYTE (&status)[kiv::kHubStatusBytes], BOOL* result) {
  std::memset(status, 0, kStatusBytes);
  *result = g_pHubLib->QK_HubStatus(_hDev, status, kStatusBytes);
  return *result != FALSE;
}

// On failure decoded stays as the caller made it, so callers must return before using it.
bool CZelFun::ReadTracedStatus(const char* who, kiv::HubStatus* decoded) {
  BYTE status[kStatusBytes];
  BOOL result = FALSE;
  kiv::Trace("%s\n", who);
  ReadStatus(status, &result);
  kiv::Trace("QK_HubStatus result: %d\n", result);
  if (!result) return false;
  *decoded = kiv::DecodeHubStatus(status);
  return true;
}

// FALSE also stands for a failed status read; only the traces tell that from a dual bank hub.
BOOL CZelFun::IsSingleBank() {
  kiv::HubStatus decoded;
  if (!ReadTracedStatus("IsSingleBank", &decoded)) return FALSE;
  kiv::Trace("Status0x07: %d\n", decoded.bankByte);
  if (!decoded.dualBankHub) {
    kiv::Trace("Is single Bank\n");
    return TRUE;
  }
  kiv::Trace("Is Dual Bank\n");
  return FALSE;
}

BOOL CZelFun::QK_SupportISPValidation() {
  kiv::HubStatus decoded;
  if (!ReadTracedStatus("QK_SupportISPValidation", &decoded)) return FALSE;
  kiv::Trace("statusData[0x0D]: %d\n", decoded.ispByte);
  if (decoded.ispValidation) {
    kiv::Trace("Support ISP Validation\n");
    return TRUE;
  }
  kiv::Trace("Do not Support ISP Validation\n");
  return FALSE;
}

// FALSE does not prove that flash code runs, since a failed read gives it too.
BOOL CZelFun::IsInRomCode() {
  BYTE status[kStatusBytes];
  BOOL result = FALSE;
  if (!ReadStatus(status, &result)) return FALSE;
  return kiv::DecodeHubStatus(status).inFlashCode ? FALSE : TRUE;
}

// A failed read returns 0, the same as a byte that really is 0.
BYTE CZelFun::ReadStatusByte0D() {
  BYTE status[kStatusBytes];
  BOOL result = FALSE;
  if (!ReadStatus(status, &result)) return 0;
  return kiv::DecodeHubStatus(status).ispByte;
}

// Packs four bytes into two words: kind 1, slave 0x20, buffer 1, offset 0 and len 5 give value
// 0x2001 and index 0x0580.
BOOL CZelFun::I2C_Request(BYTE kind, BYTE slave, BYTE hubBuf, BYTE offset, BYTE len) {
  BYTE setup[8];
  const BYTE pos = hubBuf == 1 ? static_cast<BYTE>(offset + 0x80) : offset;
  Setup(setup, 0x40, 0xF6, static_cast<WORD>(kind | (slave << 8)), static_cast<WORD>(pos | (len << 8)), 0);
  return g_pHubLib->QK_CtlPipeNoDataOut(_hDev, setup);
}

BOOL CZelFun::I2C_ReadBuffer(DWORD addr, WORD len, BYTE* buf) {
  BYTE setup[8];
  Setup(setup, 0xC0, 0xD6, static_cast<WORD>(addr & 0xFFFF), static_cast<WORD>(addr >> 16), len);
  return g_pHubLib->QK_CtlPipeIn(_hDev, setup, buf);
}

BOOL CZelFun::I2C_ReadStatus(WORD len, BYTE* buf) {
  BYTE setup[8];
  Setup(setup, 0xC0, 0xD1, 0, 0, len);
  return g_pHubLib->QK_CtlPipeIn(_hDev, setup, buf);
}

BOOL CZelFun::I2C_WriteBuffer(DWORD addr, WORD len, BYTE* buf) {
  BYTE setup[8];
  Setup(setup, 0x40, 0xC6, static_cast<WORD>(addr & 0xFFFF), static_cast<WORD>(addr >> 16), len);
  return g_pHubLib->QK_CtlPipeOut(_hDev, setup, buf);
}

BOOL CZelFun::I2C_Read(BYTE slave, BYTE offset, BYTE len, BYTE* out) {
  // The reply carries a count byte before the data, so 255 data bytes cannot
  // be asked for in the 8-bit length of the command.
  if (len == 0xFF) return FALSE;
  const BYTE total = static_cast<BYTE>(len + 1);
  if (!I2C_Request(1, slave, 1, 0, total)) return FALSE;
  // Zero-filled, so a reply the library leaves unwritten has count 0 and fails the check below for
  // any len but 0.
  std::vector<BYTE> reply(total, 0);
  if (!I2C_ReadBuffer(offset, total, reply.data())) return FALSE;
  if (reply[0] != len) return FALSE;
  if (len != 0) std::memcpy(out, reply.data() + 1, len);
  return TRUE;
}

BOOL CZelFun::I2C_GetStatus(BYTE slave, BYTE* status) {
  if (!I2C_Request(0, slave, 1, 0, 0)) return FALSE;
  return I2C_ReadStatus(1, status);
}

BOOL CZelFun::I2C_Write(BYTE slave, BYTE offset, BYTE len, BYTE* data) {
  if (!I2C_Request(2, slave, 1, 0, len)) return FALSE;
  // The length rides in the high byte of the address: offset 1 with len 3 gives 0x0301. The
  // largest sum is 0xFFFF, so the index word stays 0.
  return I2C_WriteBuffer(static_cast<DWORD>(offset + len * 256u), len, data);
}

// A failed status read uses up one of the polls but does not end the wait; any of the three low
// bits does.
BOOL CZelFun::I2C_WriteWait(BYTE slave, BYTE offset, BYTE len, BYTE* data) {
  if (!I2C_Write(slave, offset, len, data)) return FALSE;
  for (int poll = 0; poll < kStatusPolls; ++poll) {
    BYTE status = 0;
    if (I2C_GetStatus(slave, &status) && (status & 0x07) != 0) return TRUE;
  }
  return FALSE;
}

// 0x80 matches the position I2C_Read requests (buffer 1, offset 0). An rlen of 255 fails only
// after the write has gone out.
BOOL CZelFun::I2C_Transfer(BYTE slave, BYTE offset, BYTE len, BYTE* data, BYTE rlen, BYTE* out) {
  if (!I2C_WriteWait(slave, offset, len, data)) return FALSE;
  return I2C_Read(slave, 0x80, rlen, out);
}

BOOL CZelFun::I2C_GetFlashID(BYTE slave, BYTE arg, BYTE rlen, BYTE* out) {
  BYTE command[3] = {0x04, arg, rlen};
  return I2C_Transfer(slave, 1, 3, command, rlen, out);
}

BOOL CZelFun::Qk_SmBus_ReadMem(BYTE slave, WORD addr, BYTE len, BYTE* buf) {
  return g_pHubLib->Qk_SmbusReadMem(_hDev, addr, buf, len, slave);
}

BOOL CZelFun::Qk_SmBus_WriteMem(BYTE slave, WORD addr, BYTE len, BYTE* buf) {
  return g_pHubLib->Qk_SmbusWriteMem(_hDev, addr, buf, len, slave);
}

// Low byte first: 0x34, 0x12 reads as 0x1234. value is written even when the read fails.
BOOL CZelFun::Qk_SmBus_ReadPhy(BYTE slave, WORD addr, WORD* value) {
  BYTE pair[2] = {0, 0};
  const BOOL ok = g_pHubLib->Qk_SmbusReadPhy(_hDev, addr, pair, 2, slave);
  *value = static_cast<WORD>(pair[0] + pair[1] * 256);
  return ok;
}

BOOL CZelFun::Qk_SmBus_ReadPhyBuf(BYTE slave, WORD addr, BYTE len, BYTE* buf) {
  return g_pHubLib->Qk_SmbusReadPhy(_hDev, addr, buf, len, slave);
}

BOOL CZelFun::Qk_SmBus_WritePhy(BYTE slave, WORD addr, WORD value) {
  BYTE pair[2] = {static_cast<BYTE>(value & 0xFF), static_cast<BYTE>(value >> 8)};
  return g_pHubLib->Qk_SmbusWritePhy(_hDev, addr, pair, 2, slave);
}

BOOL CZelFun::Qk_SmBus_ReadEfuse(BYTE slave, WORD addr, BYTE len, BYTE* buf) {
  return g_pHubLib->Qk_SmbusReadEfuse(_hDev, addr, buf, len, slave);
}

// Changes only the bits in mask: old 0xABCD, mask 0x00F0 and value 0x0050 give 0xAB5D. A failed
// read must stop here, or the unmasked bits would be written from a value never read.
BOOL CZelFun::Qk_SmBus_ConfigPhy(BYTE slave, WORD addr, WORD mask, WORD value) {
  WORD old = 0;
  if (!Qk_SmBus_ReadPhy(slave, addr, &old)) {
    kiv::Trace("---===---In Qk_SmBus_ConfigPhy: Read Phy from 0x%X fail\n", addr);
    return FALSE;
  }
  const WORD updated = static_cast<WORD>((old & ~mask) | (value & mask));
  if (Qk_SmBus_WritePhy(slave, addr, updated)) return TRUE;
  kiv::Trace("---===---In Qk_SmBus_ConfigPhy: write Phy 0x%X to 0x%X fail\n", updated, addr);
  return FALSE;
}
