#pragma once
// The simulated PD controller, reached over the SMBus of its host chip
// (hub_ops) and through its billboard device (QvDummy.dll): one register space,
// PHY, efuse, two 128 KiB code areas and the IC status, whichever way it is
// reached.
//
// A code area is valid when 55 AA stands at its offset 0x7EF0 and its tag at
// 0x7F00 begins 55 AA; its version is the pair at 0x7EF9 (major) and 0x7EFA
// (minor). Reset2Flash runs a valid area (the current one when both are), ROM
// code when none is. Flash writes overwrite (the update flow never erases
// first, and zeroes the old area's marker instead).
#include <cstdint>

#include "model/bench.h"
#include "model/hub_ops.h"
#include "platform/types.h"

namespace kivbench::pd {

inline constexpr std::uint32_t kAreaBytes = 0x20000;
inline constexpr int kIcStatusBytes = 20;

// The PD controller element on a chip's SMBus at slave (any slave: -1);
// -1 when none answers (none is there, or it is unpowered).
int OnChip(Session& s, int chipElement, int slave);
// The PD controller behind a billboard element; -1 when none.
int OfBillboard(Session& s, int billboardElement);

bool AreaValid(Session& s, int pd, int area);
// IC status: [0] 1 running flash code, [2] silicon, [3] [4] version of the
// running area, [7] package, [9-10] VID and [11-12] PID low byte first,
// [13] ROM flags, [14] running area in 8 KiB units (0 or 16).
void IcStatus(Session& s, int pd, BYTE out[kIcStatusBytes]);

// Each returns an OpResult. Addresses and lengths are range-checked.
int SetVendorMode(Session& s, int pd, WORD mode);
// A read that covers 0xC1A9 of a device under test gives its comparators' status
// (cc_detect.h).
int ReadMem(Session& s, int pd, int addr, BYTE* buf, int len);
// A write of a device under test's pattern register runs its engine (pd_dut.h).
int WriteMem(Session& s, int pd, int addr, const BYTE* buf, int len);
// 16-bit registers, two bytes each, low byte first, at 16-bit addresses
// 0x000-0x3FF in windows of 0x100; a transfer may not cross from one window
// to the next.
int ReadPhy(Session& s, int pd, int reg, BYTE* buf, int len);
int WritePhy(Session& s, int pd, int reg, const BYTE* buf, int len);
// Fuse semantics: a write ORs its bits in. Bounded by the preset's efuse size.
int ReadEfuse(Session& s, int pd, int addr, BYTE* buf, int len);
int WriteEfuse(Session& s, int pd, int addr, const BYTE* buf, int len);
int ReadFlash(Session& s, int pd, int addr, BYTE* buf, int len);
int WriteFlash(Session& s, int pd, int addr, const BYTE* buf, int len);
void EraseFlash(Session& s, int pd);
void Reset2Flash(Session& s, int pd);

}  // namespace kivbench::pd

// QvDummy.dll: one billboard device at a time per process, no handle.
// Results are non-zero on success.
namespace kivbench::billboard {

int Open(int* index);
void Close();
int VdCmdEnable(WORD on);
int Status(BYTE* buf, WORD len);  // resolved, never called: 1
int GetICStatus(BYTE* buf, WORD len);
int ReadMem(int addr, BYTE* buf, int len);
int WriteMem(int addr, BYTE* buf, int len);
int ReadEfuse(int addr, BYTE* buf, int len);  // resolved, never called: 1
int ReadPhy(int addr, BYTE* buf, int len);

}  // namespace kivbench::billboard
