// QvDummy.dll on the bench: the billboard device of a simulated PD controller.
#include <type_traits>

#include "model/pd_ops.h"
#include "platform/maker_abi.h"

// Declares the entry point with C linkage, checks its type against the
// binding's PFN_ type and opens its definition.
#define KIV_DUMMY_EXPORT(ret, name, params)                                                      \
  extern "C" __attribute__((visibility("default"))) ret name params;                            \
  static_assert(std::is_same_v<decltype(&name), PFN_##name>, #name " differs from maker_abi.h"); \
  extern "C" ret name params

namespace bb = kivbench::billboard;

KIV_DUMMY_EXPORT(int, QvDummy_Open, (int* index)) { return bb::Open(index); }
KIV_DUMMY_EXPORT(void, QvDummy_Close, ()) { bb::Close(); }
KIV_DUMMY_EXPORT(int, QvDummy_VdCmdEnable, (WORD on)) { return bb::VdCmdEnable(on); }
KIV_DUMMY_EXPORT(int, QvDummy_Status, (BYTE* buf, WORD len)) { return bb::Status(buf, len); }
KIV_DUMMY_EXPORT(int, QvDummy_GetICStatus, (BYTE* buf, WORD len)) { return bb::GetICStatus(buf, len); }
KIV_DUMMY_EXPORT(int, QvDummy_ReadMem, (int addr, BYTE* buf, int len)) { return bb::ReadMem(addr, buf, len); }
KIV_DUMMY_EXPORT(int, QvDummy_WriteMem, (int addr, BYTE* buf, int len)) { return bb::WriteMem(addr, buf, len); }
KIV_DUMMY_EXPORT(int, QvDummy_ReadEfuse, (int addr, BYTE* buf, int len)) { return bb::ReadEfuse(addr, buf, len); }
KIV_DUMMY_EXPORT(int, QvDummy_ReadPhy, (int addr, BYTE* buf, int len)) { return bb::ReadPhy(addr, buf, len); }
