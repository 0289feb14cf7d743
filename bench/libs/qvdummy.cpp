// QvDummy.dll on the bench: the billboard device of a simulated PD controller.
#include "libs/maker_export.h"
#include "model/pd_ops.h"

namespace bb = kivbench::billboard;

// Returns an int and not a handle, and no later call takes one: which device they reach is settled
// inside bb::, not by the caller.
KIV_MAKER_EXPORT(int, QvDummy_Open, (int* index)) { return bb::Open(index); }
KIV_MAKER_EXPORT(void, QvDummy_Close, ()) { bb::Close(); }
KIV_MAKER_EXPORT(int, QvDummy_VdCmdEnable, (WORD on)) { return bb::VdCmdEnable(on); }
// The length is a WORD here and in QvDummy_GetICStatus, but an int in the reads below.
KIV_MAKER_EXPORT(int, QvDummy_Status, (BYTE* buf, WORD len)) { return bb::Status(buf, len); }
KIV_MAKER_EXPORT(int, QvDummy_GetICStatus, (BYTE* buf, WORD len)) { return bb::GetICStatus(buf, len); }
KIV_MAKER_EXPORT(int, QvDummy_ReadMem, (int addr, BYTE* buf, int len)) { return bb::ReadMem(addr, buf, len); }
// Of memory, efuse and PHY, only memory has a write entry point here.
KIV_MAKER_EXPORT(int, QvDummy_WriteMem, (int addr, BYTE* buf, int len)) { return bb::WriteMem(addr, buf, len); }
KIV_MAKER_EXPORT(int, QvDummy_ReadEfuse, (int addr, BYTE* buf, int len)) { return bb::ReadEfuse(addr, buf, len); }
KIV_MAKER_EXPORT(int, QvDummy_ReadPhy, (int addr, BYTE* buf, int len)) { return bb::ReadPhy(addr, buf, len); }
