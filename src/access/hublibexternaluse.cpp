/*
 * Binds the hub library and the optional billboard library at run time and gives their exports one
 * calling style. LoadZelHubLib opens the modules and LoadProcs then fills the slot table; before
 * that a wrapper finds its slot empty and fails or returns without a call. Most hub wrappers turn
 * the library's zero for success into TRUE, while the billboard wrappers hand back the export's
 * own value. Hub handles come from QK_Open and go back through QK_Close. QK_FindHubByLocation is
 * built on these wrappers and leaves the matching hub open for its caller.
 */
#include "access/hublibexternaluse.h"

#include <array>
#include <string>
#include <string_view>

#include "config/general.h"
#include "platform/maker_abi.h"
#include "platform/trace.h"

CHubLibLoader* g_pHubLib = nullptr;

namespace {

// The slot table: one list gives the order, the names and the entry types.
#define KIV_HUB_SLOTS(X)                                                                                      \
  X(QvHub_SwitchAllHubSS) X(QvHub_Open) X(QvMultiHub_Open) X(QvHub_Close) X(QvHub_SendUrb)                    \
  X(QvHub_SendDescriptorRequest) X(QvHub_SetFlashMode) X(QvHub_ISPValidation2) X(QvHub_SWReset)               \
  X(QvHub_FWReset) X(QvHub_ResetCode) X(QvHub_WriteFlash2) X(QvHub_ReadFlash2) X(QvHub_EraseFlash2)           \
  X(QvHub_VdCmdEnable) X(QvHub_ChangeMCUClk) X(QvHub_ChangeMCUClk2) X(QvHub_Status) X(QvHub_GetICStatus)      \
  X(QvHub_SetLed) X(QvHub_SetLed2) X(QvHub_Speed) X(QvHub_PortStatus) X(QvHub_ReadMem) X(QvHub_WriteMem)      \
  X(QvHub_WriteEfuse) X(QvHub_ReadEfuse) X(QvHub_GetLocation) X(QvHub_TpcPhyRead) X(QvHub_TpcPhyWrite)        \
  X(QvHub_PhyRead) X(QvHub_TPCSortingDisable) X(QvHub_TPCSortingEnable) X(QvHub_TPCConnection)                \
  X(QvHub_VDMGetICStatus) X(QvHub_CtlPipeOut) X(QvHub_CtlPipeNoDataOut) X(QvHub_CtlPipeIn)                    \
  X(QvHub_SmbusEraseFlash2) X(QvHub_SmbusGetICStatus2) X(QvHub_SmbusReset2Rom2) X(QvHub_SmbusVdCmdEnable2)    \
  X(QvHub_SmbusReadMemory) X(QvHub_SmbusWriteMemory) X(QvHub_SmbusReadPhy) X(QvHub_SmbusWritePhy)             \
  X(QvHub_SmbusReadEfuse) X(QvHub_SmbusWriteEfuse) X(QvHub_SmbusWriteFlash2) X(QvHub_SmbusReadFlash2)         \
  X(QvHub_SmbusReset2Flash2) X(QvHub_SmbusCheckCodeCRCValid) X(QvHub_CheckI2CMaster)

// The billboard slots keep the binding's own order (WriteMem before ReadMem).
#define KIV_DUMMY_SLOTS(X)                                                                                     \
  X(QvDummy_Open) X(QvDummy_Close) X(QvDummy_VdCmdEnable) X(QvDummy_Status) X(QvDummy_GetICStatus)            \
  X(QvDummy_WriteMem) X(QvDummy_ReadMem) X(QvDummy_ReadEfuse) X(QvDummy_ReadPhy)

// Hub slots come first, billboard slots follow without a gap, and kSlotEnd therefore equals the
// number of slots. These values index both kSlots and the resolved addresses, so the two lists
// must stay in this order.
enum Slot : int { KIV_HUB_SLOTS(KIV_EXPORT_SLOT_ENUM) KIV_DUMMY_SLOTS(KIV_EXPORT_SLOT_ENUM) kSlotEnd };

// The primary template has no body, so using a slot that has no listed function type fails to
// compile instead of producing a wrong cast.
template <int S>
struct SlotFn;
KIV_HUB_SLOTS(KIV_EXPORT_SLOT_TYPE)
KIV_DUMMY_SLOTS(KIV_EXPORT_SLOT_TYPE)

// The hub slots come from the hub library, the billboard slots from the
// billboard library; none is required (a wrapper without its export fails).
enum Module : int { kHubModule = 0, kDummyModule = 1 };

// Built from the same two lists as the enum, so the entry at index kQvHub_Open is the one that
// carries the name "QvHub_Open".
constexpr std::array<kiv::ExportSlot, CHubLibLoader::kSlotCount> kSlots = {{
#define KIV_HUB_ENTRY(export_name) {.name = #export_name, .module = kHubModule, .required = false},
#define KIV_DUMMY_ENTRY(export_name) {.name = #export_name, .module = kDummyModule, .required = false},
    KIV_HUB_SLOTS(KIV_HUB_ENTRY) KIV_DUMMY_SLOTS(KIV_DUMMY_ENTRY)
#undef KIV_DUMMY_ENTRY
#undef KIV_HUB_ENTRY
}};

// A list shorter than kSlotCount would leave entries without a name at the end of kSlots; this
// stops the build instead.
static_assert(kSlotEnd == CHubLibLoader::kSlotCount);
// The billboard name check below finds its entries at kHubSlotCount + i, which holds only while
// the first billboard slot sits exactly there.
static_assert(kQvDummy_Open == CHubLibLoader::kHubSlotCount);

// Compares position by position, so two swapped hub names fail the build even though both exist in
// the export list.
constexpr bool HubNamesMatchAbi() {
  for (int i = 0; i < CHubLibLoader::kHubSlotCount; ++i) {
    if (std::string_view(kSlots[i].name) != kiv::maker::kHubExports[i]) return false;
  }
  return true;
}
// Looks each name up anywhere in the export list, because the billboard slots have an order of
// their own; only an unknown name fails.
constexpr bool DummyNamesAreAbiNames() {
  for (int i = 0; i < CHubLibLoader::kDummySlotCount; ++i) {
    bool found = false;
    for (const char* name : kiv::maker::kDummyExports) {
      if (std::string_view(kSlots[CHubLibLoader::kHubSlotCount + i].name) == name) found = true;
    }
    if (!found) return false;
  }
  return true;
}
static_assert(HubNamesMatchAbi(), "hub slots must follow the export list");
static_assert(DummyNamesAreAbiNames(), "billboard slots must name billboard exports");

// The most efuse bytes one SMBus write call takes.
constexpr int kSmbusEfuseChunk = 28;

// The hub searches scan this many library indices.
constexpr int kMaxHubIndex = 64;

// Speed code of a hub half that the hub searches leave alone.
constexpr int kSpeedCodeSkipped = 1;
// Preset for a speed that could not be read. It differs from kSpeedCodeSkipped, so such a hub
// stays in the search.
constexpr int kSpeedCodeSuper = 3;

}  // namespace

// The slot number picks both the address and the type it is cast to, so a wrapper cannot pair one
// export's address with another's signature. The result is null when the slot is empty.
template <int Slot>
auto CHubLibLoader::Proc() const {
  return m_procs.As<typename SlotFn<Slot>::type>(Slot);
}

// Carries most hub wrappers: a library result of 0 becomes TRUE and any other value FALSE. An
// absent export also gives FALSE, so the caller cannot tell it from a call that failed, and output
// buffers are then left untouched.
template <int Slot, class... Args>
BOOL CHubLibLoader::ZeroIsTrue(Args... args) const {
  const auto fn = Proc<Slot>();
  if (fn == nullptr) return FALSE;
  return fn(args...) == 0 ? TRUE : FALSE;
}

// The control-pipe wrappers trace their entry and exit when the export exists.
template <int Slot, class... Args>
BOOL CHubLibLoader::TracedZeroIsTrue(const char* name, Args... args) const {
  if (Proc<Slot>() == nullptr) return FALSE;
  kiv::Trace("---===---Enter %s\n", name);
  const BOOL ok = ZeroIsTrue<Slot>(args...);
  kiv::Trace("---===---Exit %s\n", name);
  return ok;
}

// R is deduced from the failure value, which is why the open calls pass DWORD{0} and the billboard
// calls a plain 0: the first yields an unsigned handle, the second an int.
template <int Slot, class R, class... Args>
R CHubLibLoader::ValueOr(R failure, Args... args) const {
  return kiv::CallOr(Proc<Slot>(), failure, args...);
}

const char* CHubLibLoader::SlotName(int slot) { return Slots::NameOf(kSlots, slot); }

bool CHubLibLoader::IsSlotFilled(int slot) const { return m_procs.IsFilled(slot); }

BOOL CHubLibLoader::LoadZelHubLib() {
  // Drops the old slots and modules first, so a repeated load never mixes addresses from two
  // loads. It also means LoadProcs must run again after each call of this method.
  FreeLib();
  // There is no error number on this platform; -1 marks a failure and the
  // loader's own text follows on the next line.
  std::string path = GetExeDir() + "QkHubLib.dll";
  // Without the hub library the load ends here, and the billboard library is not tried.
  if (!m_hHubLib.Load(path)) {
    kiv::Trace("LoadZelHubLib Fail, strPath=%s,error=%ld \n", path.c_str(), -1L);
    kiv::Trace("%s\n", kiv::DynamicLibrary::LastError().c_str());
    return 0;
  }
  kiv::Trace("LoadZelHubLib Success, error=%ld \n", 0L);

  path = GetExeDir() + "QvDummy.dll";
  if (m_hDummyLib.Load(path)) {
    kiv::Trace("LoadQvDummy Success, error=%ld \n", 0L);
  } else {
    kiv::Trace("LoadQvDummy Fail, strPath=%s,error=%ld \n", path.c_str(), -1L);
    kiv::Trace("%s\n", kiv::DynamicLibrary::LastError().c_str());
  }
  return 1;  // the billboard library is optional
}

BOOL CHubLibLoader::LoadProcs() {
  // The order of the modules must match the Module enum: index 0 is the hub library, index 1 the
  // billboard library. No slot is marked as required, so the result of Resolve carries no news,
  // and a module that is not loaded just leaves its slots empty.
  m_procs.Resolve(kSlots, {&m_hHubLib, &m_hDummyLib});
  return 1;
}

void CHubLibLoader::FreeLib() {
  // The slots are emptied before the modules go, so that no slot still holds an address inside an
  // unloaded library.
  m_procs.Clear();
  m_hHubLib.Free();
  m_hDummyLib.Free();
}

// ---- hubs ----

DWORD CHubLibLoader::QK_Open(int* index) { return ValueOr<kQvHub_Open>(DWORD{0}, index); }

// The trace line is written even when nothing is closed. Handle 0, which QK_Open returns on
// failure, is not passed to the library, so callers may close without testing first.
void CHubLibLoader::QK_Close(DWORD h) {
  kiv::Trace("---===--- QK_Close devInst=%#x\n", h);
  const auto fn = Proc<kQvHub_Close>();
  if (h != 0 && fn != nullptr) fn(h);
}

// When the export is absent, code keeps the value the caller put there, so preset it before the
// call.
BOOL CHubLibLoader::QK_Speed(DWORD h, int* code) { return ZeroIsTrue<kQvHub_Speed>(h, code); }

// The parent is delivered through an int although device handles are DWORD elsewhere; cast it back
// before comparing, as QK_FindHubByLocation does.
BOOL CHubLibLoader::QK_GetLocation(DWORD h, int* port, int* parent) {
  return ZeroIsTrue<kQvHub_GetLocation>(h, port, parent);
}

BOOL CHubLibLoader::QK_VdCmdEnable(DWORD h, WORD on) { return ZeroIsTrue<kQvHub_VdCmdEnable>(h, on); }

// Check the result before handing the buffer to DecodeHubStatus: with no export the buffer still
// holds whatever it held before.
BOOL CHubLibLoader::QK_HubStatus(DWORD h, BYTE* buf, WORD len) { return ZeroIsTrue<kQvHub_Status>(h, buf, len); }

BOOL CHubLibLoader::QK_ReadMem(DWORD h, int addr, BYTE* buf, int len) {
  return ZeroIsTrue<kQvHub_ReadMem>(h, addr, buf, len);
}

BOOL CHubLibLoader::QK_WriteMem(DWORD h, int addr, BYTE* buf, int len) {
  return ZeroIsTrue<kQvHub_WriteMem>(h, addr, buf, len);
}

BOOL CHubLibLoader::QK_ReadFlash2(DWORD h, int addr, BYTE* buf, int len) {
  return ZeroIsTrue<kQvHub_ReadFlash2>(h, addr, buf, len);
}

BOOL CHubLibLoader::QK_WriteFlash2(DWORD h, int addr, BYTE* buf, int len) {
  return ZeroIsTrue<kQvHub_WriteFlash2>(h, addr, buf, len);
}

BOOL CHubLibLoader::QK_EraseFlash2(DWORD h, int mode, int param) {
  return ZeroIsTrue<kQvHub_EraseFlash2>(h, mode, param);
}

BOOL CHubLibLoader::QK_ReadEfuse(DWORD h, int offset, BYTE* buf, int len) {
  return ZeroIsTrue<kQvHub_ReadEfuse>(h, offset, buf, len);
}

BOOL CHubLibLoader::QK_WriteEfuse(DWORD h, int offset, BYTE* buf, int len) {
  return ZeroIsTrue<kQvHub_WriteEfuse>(h, offset, buf, len);
}

BOOL CHubLibLoader::QK_SetFlashMode(DWORD h, BYTE mode) { return ZeroIsTrue<kQvHub_SetFlashMode>(h, mode); }

BOOL CHubLibLoader::QK_ISPValidation2(DWORD h, BYTE arg) { return ZeroIsTrue<kQvHub_ISPValidation2>(h, arg); }

BOOL CHubLibLoader::QK_SWReset(DWORD h) { return ZeroIsTrue<kQvHub_SWReset>(h); }

BOOL CHubLibLoader::QK_FWReset(DWORD h, WORD extFlash) { return ZeroIsTrue<kQvHub_FWReset>(h, extFlash); }

// Shares one export with QK_ResetCode11; only the argument pair, 0 and 0 here or 1 and 1 there,
// tells the two apart.
BOOL CHubLibLoader::QK_ResetCode00(DWORD h) { return ZeroIsTrue<kQvHub_ResetCode>(h, 0, 0); }

BOOL CHubLibLoader::QK_ResetCode11(DWORD h) { return ZeroIsTrue<kQvHub_ResetCode>(h, 1, 1); }

BOOL CHubLibLoader::QK_PhyRead(DWORD h, BYTE a, BYTE b, int addr, BYTE* buf, int len) {
  return ZeroIsTrue<kQvHub_PhyRead>(h, a, b, addr, buf, len);
}

BOOL CHubLibLoader::QK_TpcPhyRead(DWORD h, BYTE a, BYTE b, int addr, BYTE* buf, int len) {
  return ZeroIsTrue<kQvHub_TpcPhyRead>(h, a, b, addr, buf, len);
}

BOOL CHubLibLoader::QK_TpcPhyWrite(DWORD h, BYTE a, BYTE b, int addr, BYTE* buf, int len) {
  return ZeroIsTrue<kQvHub_TpcPhyWrite>(h, a, b, addr, buf, len);
}

BOOL CHubLibLoader::QK_TPCSortingEnable(DWORD h) { return ZeroIsTrue<kQvHub_TPCSortingEnable>(h); }

BOOL CHubLibLoader::QK_TPCSortingDisable(DWORD h) { return ZeroIsTrue<kQvHub_TPCSortingDisable>(h); }

BOOL CHubLibLoader::QK_TPCConnection(DWORD h, BYTE* state) { return ZeroIsTrue<kQvHub_TPCConnection>(h, state); }

BOOL CHubLibLoader::QK_VDMGetICStatus(DWORD h, BYTE* buf, int len) {
  return ZeroIsTrue<kQvHub_VDMGetICStatus>(h, buf, len);
}

// The 8 in the parameter is not enforced by the compiler, since an array parameter is a plain
// pointer. The caller must make sure that a full setup packet stands behind it.
BOOL CHubLibLoader::QK_CtlPipeOut(DWORD h, BYTE setup[8], BYTE* data) {
  return TracedZeroIsTrue<kQvHub_CtlPipeOut>("QK_CtlPipeOut", h, setup, data);
}

BOOL CHubLibLoader::QK_CtlPipeIn(DWORD h, BYTE setup[8], BYTE* data) {
  return TracedZeroIsTrue<kQvHub_CtlPipeIn>("QK_CtlPipeIn", h, setup, data);
}

BOOL CHubLibLoader::QK_CtlPipeNoDataOut(DWORD h, BYTE setup[8]) {
  return TracedZeroIsTrue<kQvHub_CtlPipeNoDataOut>("QK_CtlPipeNoDataOut", h, setup);
}

BOOL CHubLibLoader::QK_SetLed2(DWORD h, WORD led, WORD mode) { return ZeroIsTrue<kQvHub_SetLed2>(h, led, mode); }

// Gives no result, so a caller cannot see whether the export was there to be called.
void CHubLibLoader::QK_SwitchAllHubSS(int on) {
  const auto fn = Proc<kQvHub_SwitchAllHubSS>();
  if (fn != nullptr) fn(on);
}

// ---- the SMBus device behind a hub ----

BOOL CHubLibLoader::QK_SmbusVdCmdEnable2(DWORD h, WORD on, BYTE slave) {
  return ZeroIsTrue<kQvHub_SmbusVdCmdEnable2>(h, on, slave);
}

BOOL CHubLibLoader::Qk_SmbusReadMem(DWORD h, int addr, BYTE* buf, int len, BYTE slave) {
  return ZeroIsTrue<kQvHub_SmbusReadMemory>(h, addr, buf, len, slave);
}

BOOL CHubLibLoader::Qk_SmbusWriteMem(DWORD h, int addr, BYTE* buf, int len, BYTE slave) {
  return ZeroIsTrue<kQvHub_SmbusWriteMemory>(h, addr, buf, len, slave);
}

BOOL CHubLibLoader::Qk_SmbusReadPhy(DWORD h, int addr, BYTE* buf, int len, BYTE slave) {
  return ZeroIsTrue<kQvHub_SmbusReadPhy>(h, addr, buf, len, slave);
}

BOOL CHubLibLoader::Qk_SmbusWritePhy(DWORD h, int addr, BYTE* buf, int len, BYTE slave) {
  return ZeroIsTrue<kQvHub_SmbusWritePhy>(h, addr, buf, len, slave);
}

BOOL CHubLibLoader::Qk_SmbusReadEfuse(DWORD h, int addr, BYTE* buf, int len, BYTE slave) {
  return ZeroIsTrue<kQvHub_SmbusReadEfuse>(h, addr, buf, len, slave);
}

BOOL CHubLibLoader::Qk_SmbusWriteEfuse(DWORD h, int addr, BYTE* buf, int len, BYTE slave) {
  // The export is tested first, so even an empty write fails without it. With the export present,
  // length 0 succeeds without any call, and only then may buf be null.
  if (Proc<kQvHub_SmbusWriteEfuse>() == nullptr || len < 0 || (buf == nullptr && len > 0)) return FALSE;
  // Whole chunks first, then the remainder, each at its own offset.
  int done = 0;
  // For len = 60 this writes 28 bytes at addr and 28 at addr + 28, and leaves 4 bytes for addr +
  // 56. For len = 56 nothing is left over and the last write is skipped.
  while (len - done >= kSmbusEfuseChunk) {
    // A failure stops at once, but the chunks before it are already written, so FALSE does not
    // mean that the efuse is unchanged.
    if (!ZeroIsTrue<kQvHub_SmbusWriteEfuse>(h, addr + done, buf + done, kSmbusEfuseChunk, slave)) return FALSE;
    done += kSmbusEfuseChunk;
  }
  if (done < len && !ZeroIsTrue<kQvHub_SmbusWriteEfuse>(h, addr + done, buf + done, len - done, slave)) {
    return FALSE;
  }
  return TRUE;
}

BOOL CHubLibLoader::QK_SmbusReadFlash2(DWORD h, int addr, BYTE* buf, int len, BYTE slave) {
  return ZeroIsTrue<kQvHub_SmbusReadFlash2>(h, addr, buf, len, slave);
}

BOOL CHubLibLoader::QK_SmbusWriteFlash2(DWORD h, int addr, BYTE* buf, int len, BYTE slave) {
  return ZeroIsTrue<kQvHub_SmbusWriteFlash2>(h, addr, buf, len, slave);
}

BOOL CHubLibLoader::QK_SmbusEraseFlash2(DWORD h, BYTE mode, int param, BYTE slave) {
  return ZeroIsTrue<kQvHub_SmbusEraseFlash2>(h, mode, param, slave);
}

BOOL CHubLibLoader::QK_SmbusGetICStatus2(DWORD h, BYTE* buf, int len, BYTE slave) {
  return ZeroIsTrue<kQvHub_SmbusGetICStatus2>(h, buf, len, slave);
}

BOOL CHubLibLoader::QK_SmbusReset2Flash2(DWORD h, BYTE slave) {
  return ZeroIsTrue<kQvHub_SmbusReset2Flash2>(h, slave);
}

// Here slave is followed by the verdict pointer, whereas the other SMBus wrappers take slave as
// their last argument.
BOOL CHubLibLoader::QK_SmbusCheckCodeCRCValid(DWORD h, BYTE first, int addr, int len, BYTE slave, BYTE* verdict) {
  return ZeroIsTrue<kQvHub_SmbusCheckCodeCRCValid>(h, first, addr, len, slave, verdict);
}

BOOL CHubLibLoader::QK_CheckI2CMaster(DWORD h, BYTE value) { return ZeroIsTrue<kQvHub_CheckI2CMaster>(h, value); }

// ---- exports that nothing needs ----

DWORD CHubLibLoader::QK_MultiHubOpen(int* index) { return ValueOr<kQvMultiHub_Open>(DWORD{0}, index); }

BOOL CHubLibLoader::QK_SendUrb(DWORD h, BYTE* buf, int len) { return ZeroIsTrue<kQvHub_SendUrb>(h, buf, len); }

BOOL CHubLibLoader::QK_SendDescriptorRequest(DWORD h, BYTE* buf, int len) {
  return ZeroIsTrue<kQvHub_SendDescriptorRequest>(h, buf, len);
}

BOOL CHubLibLoader::QK_ChangeMCUClk(DWORD h, BYTE clk) { return ZeroIsTrue<kQvHub_ChangeMCUClk>(h, clk); }

BOOL CHubLibLoader::QK_ChangeMCUClk2(DWORD h, BYTE clk) { return ZeroIsTrue<kQvHub_ChangeMCUClk2>(h, clk); }

BOOL CHubLibLoader::QK_GetICStatus(DWORD h, BYTE* buf, int len) { return ZeroIsTrue<kQvHub_GetICStatus>(h, buf, len); }

BOOL CHubLibLoader::QK_SetLed(DWORD h, WORD mode) { return ZeroIsTrue<kQvHub_SetLed>(h, mode); }

BOOL CHubLibLoader::QK_PortStatus(DWORD h, BYTE* buf, int len) { return ZeroIsTrue<kQvHub_PortStatus>(h, buf, len); }

BOOL CHubLibLoader::QK_SmbusReset2Rom2(DWORD h, BYTE slave) { return ZeroIsTrue<kQvHub_SmbusReset2Rom2>(h, slave); }

// ---- the billboard device ----

int CHubLibLoader::QK_Dummy_Open(int* index) { return ValueOr<kQvDummy_Open>(0, index); }

// No billboard wrapper takes a device handle, so a call cannot say which device it means; opening
// and closing apply to the library's current one.
void CHubLibLoader::QK_Dummy_Close() {
  const auto fn = Proc<kQvDummy_Close>();
  if (fn != nullptr) fn();
}

// Returns the export's value as it is, unlike the hub wrappers, which turn 0 into TRUE. An absent
// export yields 0 here, so do not carry the BOOL reading of the hub calls over to the billboard
// ones.
int CHubLibLoader::QK_Dummy_VdCmdEnable(WORD on) { return ValueOr<kQvDummy_VdCmdEnable>(0, on); }

int CHubLibLoader::QK_Dummy_Status(BYTE* buf, WORD len) { return ValueOr<kQvDummy_Status>(0, buf, len); }

int CHubLibLoader::QK_Dummy_GetICStatus(BYTE* buf, WORD len) { return ValueOr<kQvDummy_GetICStatus>(0, buf, len); }

int CHubLibLoader::QK_Dummy_WriteMem(int addr, BYTE* buf, int len) {
  return ValueOr<kQvDummy_WriteMem>(0, addr, buf, len);
}

int CHubLibLoader::QK_Dummy_ReadMem(int addr, BYTE* buf, int len) { return ValueOr<kQvDummy_ReadMem>(0, addr, buf, len); }

int CHubLibLoader::QK_Dummy_ReadEfuse(int addr, BYTE* buf, int len) {
  return ValueOr<kQvDummy_ReadEfuse>(0, addr, buf, len);
}

int CHubLibLoader::QK_Dummy_ReadPhy(int addr, BYTE* buf, int len) { return ValueOr<kQvDummy_ReadPhy>(0, addr, buf, len); }

// ---- finding a hub by its place ----

DWORD CHubLibLoader::QK_FindHubByLocation(DWORD parent, int port) {
  DWORD found = 0;
  // The lambda is one complete scan, and its return value tells RepeatHubScan whether the hub
  // turned up. The variable found is captured by reference and stays 0 unless a scan matches.
  kiv::RepeatHubScan("QK_FindHubByLocation", [&](int scanNo, std::vector<DWORD>& seen) {
    // Only scan number 0 writes the location lines, so repeated scans do not fill the trace with
    // the same text.
    const bool traced = scanNo == 0;
    for (int index = 0; index < kMaxHubIndex; ++index) {
      // The open call takes a pointer, so it gets a copy; whatever it may store there cannot
      // disturb the loop counter.
      int openIndex = index;
      const DWORD h = QK_Open(&openIndex);
      // The first index that does not open ends the scan, so hubs at higher indices are not looked
      // at in this round.
      if (h == 0) return kiv::HubScanEnd::kMissed;
      // Noted before any filtering, so the list also holds hubs that are skipped or do not match.
      seen.push_back(h);

      // Preset on every index: a hub whose speed read fails must not inherit
      // the code of the hub before it.
      int code = kSpeedCodeSuper;
      QK_Speed(h, &code);
      // The handle is already open at this point, so a skipped hub has to be closed before moving
      // on.
      if (code == kSpeedCodeSkipped) {
        QK_Close(h);
        continue;
      }

      // A hub that refuses this command is never asked for its place and so cannot match, even if
      // it sits on the wanted port.
      if (QK_VdCmdEnable(h, 1)) {
        int portTmp = 0;
        int parentTmp = 0;
        QK_GetLocation(h, &portTmp, &parentTmp);
        if (traced) {
          kiv::Trace("Before Update pntDevInst is %d, portIndex is %d\n", static_cast<int>(parent), port);
          kiv::Trace("After Update pntDevInstTmp is %d, portIndexTmp is %d\n", parentTmp, portTmp);
        }
        // Both parts must agree, since several hubs can share a parent. The cast restores a handle
        // with its top bit set, which reads as a negative int.
        if (static_cast<DWORD>(parentTmp) == parent && portTmp == port) {
          // This path does not reach QK_Close: the handle is returned open, with the command mode
          // still enabled, and closing it falls to the caller.
          found = h;
          return kiv::HubScanEnd::kFound;
        }
      }
      QK_Close(h);
    }
    return kiv::HubScanEnd::kMissed;
  });
  // 0 means that no scan found a hub at that place, and there is then nothing to close.
  return found;
}
