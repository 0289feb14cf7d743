// The command-line actions: one hub each, chosen by the command-line mode and
// passed by value. Each fills the slot record from the hub, runs the flow
// operations, writes its lines to the console and the logs, and leaves the
// exit code at 0 or 1. There is no slot pane and no coordinator here.
#include "programming/devflow.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/crc32.h"
#include "config/general.h"
#include "config/hub_image.h"
#include "config/logger.h"
#include "config/user_ini.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "programming/devflow_shared.h"
#include "programming/zelthread.h"
#include "views/slot_pane.h"

namespace {

constexpr int kIcVersionMajor = 3;
constexpr int kIcVersionMinor = 4;

// The longest efuse file.
constexpr DWORD kMaxEfuseFileBytes = CDevFlow::kEfuseFileBytes;

// The U1 flag of the flash code: bit 3 of byte 0x5F0F.
constexpr DWORD kU1ReadBytes = 0x8000;
constexpr DWORD kU1Offset = 0x5F0F;
constexpr BYTE kU1Bit = 0x08;

constexpr int kCheckAll3Tries = 3;
constexpr DWORD kAfterCheckReadMs = 1000;

constexpr char kVersionLogFile[] = "KIVVer.log";
constexpr char kDumpArgumentError[] = "\nArgument error,should -d -level xxxx -size xxxx -flash xxxx.bin\n";

constexpr kiv::ConsoleColor kPlain = kiv::ConsoleColor::kCurrent;
constexpr kiv::ConsoleColor kRed = kiv::ConsoleColor::kRed;
constexpr kiv::ConsoleColor kGreen = kiv::ConsoleColor::kGreen;

void Say(const std::string& text, kiv::ConsoleColor color = kPlain) { ConsolePrint(text, FALSE, color); }

// The console line and the same text through the text log.
void SayLog(const std::string& text, kiv::ConsoleColor color = kPlain) {
  ConsolePrint(text, FALSE, color);
  LogMessage(text);
}

// KIV.log then holds only this text.
void ReplaceKivLog(const std::string& text) { WriteConsoleLogFile(text); }

// Where a line of the flash check goes besides the console: also into the
// text log, or also alone into KIV.log and then into the text log.
enum class Reach { kConsole, kConsoleAndLog, kEverywhere };

void Report(const std::string& text, Reach reach, kiv::ConsoleColor color = kPlain) {
  Say(text, color);
  if (reach == Reach::kEverywhere) ReplaceKivLog(text);
  if (reach != Reach::kConsole) LogMessage(text);
}

// A failure line of the read and erase steps, which the slot pane shows too
// when the flow has one.
void SayFail(CDevFlow& flow, const std::string& text) {
  if (flow._pRightView != nullptr) flow._pRightView->ShowFailMsg(text);
  Say(text, kRed);
}

void CloseIfOpen(CDevFlow& flow) {
  if (flow._hDev != 0) flow.MP_CloseDevice();
}

BOOL FailEnd(CDevFlow& flow) {
  g_nExitCode = 1;
  CloseIfOpen(flow);
  return FALSE;
}

BOOL SuccessEnd(CDevFlow& flow) {
  g_nExitCode = 0;
  CloseIfOpen(flow);
  return TRUE;
}

// The command-line flow has no slot thread: a record made here holds the hub
// for the open operations. The flow owns it.
void FillSlotRecord(CDevFlow& flow, const HubDev& hub) {
  if (flow._pZelThread == nullptr) {
    flow.m_pOwnSlotRecord = std::make_unique<CZelThread>();
    flow._pZelThread = flow.m_pOwnSlotRecord.get();
  }
  CZelThread* slot = flow._pZelThread;
  slot->m_pDevFlow = &flow;
  slot->m_CurDevInst = hub.devInst;
  slot->m_CurPntDevInst = hub.pntDevInst;
  slot->m_CurPortIndex = hub.portIndex;
}

// The whole file, or nothing when it is missing, empty, unreadable or longer
// than maxLength (then *problem names the file and the reason): an image
// larger than any the flows write is not one of ours, and reading it whole
// would let a file decide the allocation.
std::vector<BYTE> ReadImageFile(const std::string& path, DWORD maxLength, std::string* problem) {
  *problem = ImageFileProblem(path, maxLength);
  if (!problem->empty()) {
    kiv::Trace("%s\n", problem->c_str());
    *problem += "\n";
    return {};
  }
  const DWORD length = GetFileLength(path);
  std::vector<BYTE> bytes(length);
  if (length == 0 || !ReadFileToBuffer(path, bytes.data(), length)) {
    *problem = kiv::StrFormat("%s: the read of %u bytes failed\n", path.c_str(), length);
    return {};
  }
  return bytes;
}

std::vector<BYTE> ReadFirmwareFile(const std::string& path, std::string* problem) {
  return ReadImageFile(path, CDevFlow::kMaxImageLength, problem);
}

bool SmbusEnabled() {
  CUserIni* ini = GetUserIni();
  std::lock_guard<std::recursive_mutex> lock(ini->SettingsLock());
  return ini->m_iEnableSMBUS != 0;
}

bool CheckSumEnabled() {
  CUserIni* ini = GetUserIni();
  std::lock_guard<std::recursive_mutex> lock(ini->SettingsLock());
  return ini->m_iCheckSum != 0;
}

// "-showver" leaves the version for scripts in the working directory; a file
// that cannot be written is skipped, as the console already has the line.
void WriteVersionLog(const std::string& text) {
  std::string error;
  if (!kiv::WriteFileInPlace(kVersionLogFile, kiv::TextModeEncode(CStringToAnsi(text)), &error)) {
    kiv::Trace("%s not written: %s\n", kVersionLogFile, error.c_str());
  }
}

WORD ReadFwVersion(CDevFlow& flow) {
  WORD version = 0;
  flow.MP_GetFwVersion(&version);
  return version;
}

// The image's version as the version checks compare it: 0 when the image
// has no such place.
WORD MarkerScanVersion(const std::vector<BYTE>& image) {
  return kiv::DecodeHubImage(image.data(), static_cast<DWORD>(image.size())).markerScanVersion.value_or(0);
}

// Console output off for a scope, back on at its end on every path.
class ConsoleMute {
 public:
  ConsoleMute() { g_bConsoleOutput = FALSE; }
  ~ConsoleMute() { g_bConsoleOutput = TRUE; }
  ConsoleMute(const ConsoleMute&) = delete;
  ConsoleMute& operator=(const ConsoleMute&) = delete;
};

// The update prepares its own copy, so every try starts from the file.
BOOL UpdateFromFile(CDevFlow& flow, std::vector<BYTE>& file) {
  return flow.MP_UpdateFlashUsb(file.data(), static_cast<DWORD>(file.size()), 0);
}

// Steps shared by the three version checks, up to the file read: the child
// hubs first, then the hub's own version. On FALSE the action has ended
// (children leave the exit code as they set it).
enum class CheckStart { kGo, kChildFailed, kFailed };

CheckStart BeginVersionCheck(CDevFlow& flow, const std::string& path, const HubDev& hub, WORD* version,
                             std::vector<BYTE>* file) {
  for (const HubDev& child : hub.childHubDevs) {
    if (!flow.SilenceCheckAll(path, child)) return CheckStart::kChildFailed;
  }
  SayLog(kiv::StrFormat("\nBegin to check fw for hub(0x%X)\n", hub.devInst));
  FillSlotRecord(flow, hub);
  if (!flow.MP_OpenDevice()) {
    Say("Open Device Fail\n", kRed);
    FailEnd(flow);
    return CheckStart::kFailed;
  }
  *version = ReadFwVersion(flow);
  SayLog(kiv::StrFormat("Cur Hub Ver[%04X]\n", *version));
  std::string problem;
  *file = ReadFirmwareFile(path, &problem);
  if (file->empty()) {
    SayLog("Read Fw File Error\n", kRed);
    SayLog(problem);  // plain: KIV.log keeps the line above
    FailEnd(flow);
    return CheckStart::kFailed;
  }
  flow.m_strImagePath = path;  // what the update's lines name
  return CheckStart::kGo;
}

// SilenceCheckAll and SilenceCheckAll3 after the common start.
BOOL CheckAndUpdate(CDevFlow& flow, const std::string& path, const HubDev& hub, bool threeTries) {
  WORD version = 0;
  std::vector<BYTE> file;
  if (BeginVersionCheck(flow, path, hub, &version, &file) != CheckStart::kGo) return FALSE;

  const WORD binVersion = MarkerScanVersion(file);
  SayLog(kiv::StrFormat("Bin File Ver[%04X]\n", binVersion));
  flow.MP_CloseDevice();

  if (version != binVersion) {
    BOOL updated = FALSE;
    if (!threeTries) {
      SayLog("Check FW version = NG,Begin To Update Fw\n", kRed);
      updated = UpdateFromFile(flow, file);
    } else {
      SayLog("Updating...\n");
      // The tries' own lines would flood the console and their red lines
      // would leave a failure code after a later try succeeded.
      ConsoleMute mute;
      for (int attempt = 0; attempt < kCheckAll3Tries && !updated; ++attempt) {
        updated = UpdateFromFile(flow, file);
      }
    }
    if (!updated) {
      SayLog("Update & Check Flash Fail!\n", kRed);
      return FailEnd(flow);
    }
  }
  SayLog("Check FW version = PASS\n", kGreen);
  return SuccessEnd(flow);
}

struct EfuseTexts {
  bool update;
  const char* failureLine;
  const char* failFileLine;
  const char* successLine;
  const char* endLine;
  const char* successFileLine;
};

constexpr EfuseTexts kUpdateEfuseTexts{
    .update = true,
    .failureLine = "Update EFuse Fail!\n",
    .failFileLine = "Silence Update Efuse Fail\n",
    .successLine = "Update EFuse Success!\n",
    .endLine = "Slience EFuse Update end\n",
    .successFileLine = "Silence Update Efuse Success\n",
};

constexpr EfuseTexts kCheckEfuseTexts{
    .update = false,
    .failureLine = "Silence Check EFuse Fail!\n",
    .failFileLine = "Silence Check Efuse Fail\n",
    .successLine = "Silence Check EFuse Success!\n",
    .endLine = "Slience EFuse Check end\n",
    .successFileLine = "Silence Check Efuse Success\n",
};

BOOL EfuseAction(CDevFlow& flow, const HubDev& hub, const std::string& path, const EfuseTexts& texts) {
  SayLog(texts.update ? kiv::StrFormat("begin to update EFuse(%s)\n", path.c_str())
                      : kiv::StrFormat("begin to Check EFuse(%s)\n", path.c_str()));
  auto fail = [&flow, &texts]() {
    ReplaceKivLog(texts.failFileLine);
    return FailEnd(flow);
  };

  FillSlotRecord(flow, hub);
  if (!flow.MP_OpenDevice()) {
    SayLog("Open Device Fail\n", kRed);
    return fail();
  }
  SayLog("Open Device Success\n");

  // A file longer than the usual form cannot be an efuse image; one of a
  // wrong shorter size is refused by the efuse operation itself.
  std::string problem;
  const std::vector<BYTE> file = ReadImageFile(path, kMaxEfuseFileBytes, &problem);
  if (file.empty()) {
    SayLog("Read Efuse File Error\n", kRed);
    SayLog(problem);  // plain: KIV.log keeps the line above
    return fail();
  }
  const int length = static_cast<int>(file.size());
  const BOOL done =
      texts.update ? flow.MP_UpdateEfuse(file.data(), length, 0) : flow.MP_CheckEfuse(file.data(), length, 0);
  if (!done) {
    SayLog(texts.failureLine, kRed);
    return fail();
  }

  SayLog(texts.successLine);
  SayLog(texts.endLine);
  ReplaceKivLog(texts.successFileLine);
  return SuccessEnd(flow);
}

// A "-d" size outside what the target holds is an argument error: the
// buffer is sized by it, so it is refused before anything is begun.
BOOL RefuseDumpSize(int size, int limit) {
  if (size >= 1 && size <= limit) return FALSE;
  kiv::Trace("dump size %d outside 1..%d\n", size, limit);
  Say(kDumpArgumentError, kRed);
  g_nExitCode = 1;
  return TRUE;
}

// A dump is done only once its file holds every byte read. The line names
// no path: the operator gave it, and the trace has it.
bool WriteDumpFile(const std::string& path, const std::vector<BYTE>& bytes) {
  if (WriteBufferToFile(path, bytes.data(), static_cast<DWORD>(bytes.size()))) return true;
  kiv::Trace("dump file %s: %zu bytes not written\n", path.c_str(), bytes.size());
  SayLog("Write Dump File Fail!\n", kRed);
  return false;
}

// The end of a dump: what was read goes into the file whole, or the dump
// fails with its action's line.
BOOL FinishDump(CDevFlow& flow, bool read, const std::string& path, const std::vector<BYTE>& bytes,
                const char* failLine) {
  if (!read || !WriteDumpFile(path, bytes)) {
    SayLog(failLine, kRed);
    return FailEnd(flow);
  }
  SayLog("Dump Fw Success!\n", kGreen);
  SayLog("Dump FW end\n");
  return SuccessEnd(flow);
}

// After the reset that ends a read in ROM code: a hub that ran its flash
// code before must run it again, else the action fails with the reason.
bool BackInFlashCode(CDevFlow& flow) {
  std::string line;
  if (flow.MP_CheckRunningCode({}, &line)) return true;
  SayFail(flow, line);
  LogMessage(line);
  return false;
}

}  // namespace

BOOL CDevFlow::SilenceUpdateFw(HubDev hub, const std::string& path) {
  SayLog(kiv::StrFormat("\nbegin to update fw(%s)\n", path.c_str()));
  ReplaceKivLog(kiv::StrFormat("[%s]\n", path.c_str()));
  FillSlotRecord(*this, hub);

  std::string problem;
  std::vector<BYTE> image = ReadFirmwareFile(path, &problem);
  if (image.empty()) {
    SayLog("Read Fw File Error\n", kRed);
    SayLog(problem);  // plain: KIV.log keeps the line above
    return FailEnd(*this);
  }
  m_strImagePath = path;  // what the update's lines name
  const DWORD length = static_cast<DWORD>(image.size());

  // The update operations open and close the hub themselves.
  if (SmbusEnabled()) {
    if (!MP_UpdateFlashSmbus(image.data(), length)) {
      Say("\nKIV Tool Command Line SMBus Update Fail!\n", kRed);
      SayLog("Update & Check Flash Fail!\n", kRed);
      return FailEnd(*this);
    }
  } else if (!MP_UpdateFlashUsb(image.data(), length, 0)) {
    SayLog("Update Flash Fail!\n", kRed);
    return FailEnd(*this);
  }

  SayLog("Update Fw Success!\n", kGreen);
  SayLog("Slience FW Update end\n");
  return SuccessEnd(*this);
}

BOOL CDevFlow::SilenceUpdateEfuse(HubDev hub, const std::string& path) {
  return EfuseAction(*this, hub, path, kUpdateEfuseTexts);
}

BOOL CDevFlow::SilenceCheckEfuse(HubDev hub, const std::string& path) {
  return EfuseAction(*this, hub, path, kCheckEfuseTexts);
}

BOOL CDevFlow::SilenceCheckAll(const std::string& path, HubDev hub) { return CheckAndUpdate(*this, path, hub, false); }

BOOL CDevFlow::SilenceCheckAll3(const std::string& path, HubDev hub) { return CheckAndUpdate(*this, path, hub, true); }

BOOL CDevFlow::SilenceCheckU1(const std::string& path, HubDev hub) {
  WORD version = 0;
  std::vector<BYTE> file;
  if (BeginVersionCheck(*this, path, hub, &version, &file) != CheckStart::kGo) return FALSE;
  // Refused before the hub is put into its ROM code for the read below.
  if (const std::optional<std::string> bad = kiv::FirmwareImageProblem(file.data(), static_cast<DWORD>(file.size()))) {
    SayLog("Read Fw File Error\n", kRed);
    SayLog(path + ": not a firmware image: " + *bad + "\n");  // plain: KIV.log keeps the line above
    return FailEnd(*this);
  }

  // The ROM open finds and opens the hub again: the handle of the version
  // read is closed first.
  MP_CloseDevice();
  bool wasInFlashCode = false;
  if (!MP_OpenRomDevice(&wasInFlashCode)) return FailEnd(*this);

  std::vector<BYTE> flash(kU1ReadBytes, 0);
  Say("Reading Flash\n");
  if (!MP_ReadFlash(flash.data(), kU1ReadBytes)) {
    SayFail(*this, "ReadFlash Fail\n");
    if (wasInFlashCode) MP_ReturnToFlashCode("SilenceCheckU1");
    return FailEnd(*this);
  }
  const bool u1 = (flash[kU1Offset] & kU1Bit) != 0;
  flash.clear();

  if (u1) {
    MP_CloseDevice();
    SayLog("Check U1 Enabled,Begin To Update Fw\n", kRed);
    if (!UpdateFromFile(*this, file)) {
      SayLog("Update & Check Flash Fail!\n", kRed);
      return FailEnd(*this);
    }
  } else {
    // Nothing to update: the hub must not be left in the ROM code it was
    // switched to for the read.
    const BOOL reset = MP_MarkedResetAndReopen(kResetToFlashCode);
    if (!reset) {
      SayLog("Reset Device to Flash Code Fail\n", kRed);
      return FailEnd(*this);
    }
    if (wasInFlashCode && !BackInFlashCode(*this)) return FailEnd(*this);
    MP_CloseDevice();
  }

  if (!MP_OpenDevice()) {
    SayFail(*this, "Open Device Fail\n");
    return FailEnd(*this);
  }
  SayLog(kiv::StrFormat("Cur Hub Ver[%04X]\n", ReadFwVersion(*this)));
  MP_CloseDevice();

  SayLog("Check U1 Update = PASS\n", kGreen);
  return SuccessEnd(*this);
}

BOOL CDevFlow::SilenceShowVer(HubDev hub) {
  FillSlotRecord(*this, hub);
  if (!MP_OpenDevice()) {
    Say("Open Device Fail\n", kRed);
    return FailEnd(*this);
  }
  const std::string line = kiv::StrFormat("Cur Hub Ver[%04X]\n", ReadFwVersion(*this));
  SayLog(line);
  WriteVersionLog(line);
  return SuccessEnd(*this);
}

BOOL CDevFlow::SilenceSmbusShowVer(HubDev hub) {
  FillSlotRecord(*this, hub);
  if (!MP_OpenSmbusDevice()) {
    kiv::TraceText("Fail1\n");
    Say("\nKIV Tool Command Line SMBus Open DeviceEx Fail!\n", kRed);
    return FailEnd(*this);
  }
  BYTE status[kIcStatusBytes] = {};
  if (!MP_SmbusGetICStatus(status, kIcStatusBytes)) {
    Say("\nKIV Tool Command Line SMBus Get IC status Fail!\n", kRed);
    return FailEnd(*this);
  }
  const std::string line =
      kiv::StrFormat("Current FwVersion is [%d.%d]!\n", status[kIcVersionMajor], status[kIcVersionMinor]);
  Say(line);
  WriteVersionLog(line);
  return SuccessEnd(*this);
}

BOOL CDevFlow::SilenceDumpFlash(HubDev hub, int size, const std::string& path) {
  if (RefuseDumpSize(size, kMaxDumpFlashBytes)) return FALSE;
  SayLog(kiv::StrFormat("begin to dump flash(%s)\n", path.c_str()));
  FillSlotRecord(*this, hub);
  std::vector<BYTE> buf(static_cast<std::size_t>(size), 0);

  if (!MP_OpenDevice()) {
    SayLog("Open Device Fail\n", kRed);
    return FailEnd(*this);
  }
  // An unreadable block reads as a single-bank hub on bank 0.
  kiv::HubStatus status;
  if (!MP_ReadHubStatus(&status)) status = kiv::HubStatus();
  const BOOL dualBank = status.dualBankHub ? TRUE : FALSE;
  const WORD bank = status.runningBank;
  // The read opens the hub in its ROM code on its own handle.
  MP_CloseDevice();

  const bool read = SilenceReadFlash(buf.data(), size, dualBank, bank);
  return FinishDump(*this, read, path, buf, "Dump Flash Fail!\n");
}

BOOL CDevFlow::SilenceDumpEfuse(HubDev hub, int size, const std::string& path) {
  if (RefuseDumpSize(size, kEfuseBytes)) return FALSE;
  SayLog(kiv::StrFormat("begin to dump efuse(%s)\n", path.c_str()));
  FillSlotRecord(*this, hub);
  std::vector<BYTE> buf(static_cast<std::size_t>(size), 0);

  const bool read = SilenceReadEfuse(buf.data(), size);
  return FinishDump(*this, read, path, buf, "Dump Efuse Fail!\n");
}

BOOL CDevFlow::SilenceEraseFlash(HubDev hub) {
  SayLog("begin to erase flash\n");
  FillSlotRecord(*this, hub);
  if (!SilenceEraseInRom()) {
    SayLog("Erase Flash Fail!\n", kRed);
    return FailEnd(*this);
  }
  SayLog("Erase Flash Success!\n", kGreen);
  SayLog("Erase Flash  end\n");
  return SuccessEnd(*this);
}

BOOL CDevFlow::SilenceReadEfuse(BYTE* buf, int length) {
  if (buf == nullptr || length <= 0) return FALSE;
  if (!MP_OpenDevice()) {
    kiv::TraceText("Fail1\n");
    CloseIfOpen(*this);
    return FALSE;
  }
  const BOOL read = MP_ReadEfuse(buf, length);
  if (!read) SayFail(*this, "ReadEfuse Fail\n");
  MP_CloseDevice();
  return read;
}

BOOL CDevFlow::SilenceReadFlash(BYTE* buf, int length, BOOL dualBank, WORD bank) {
  if (buf == nullptr || length <= 0) return FALSE;
  bool wasInFlashCode = false;
  const BOOL result = [&]() -> BOOL {
    if (!MP_OpenRomDevice(&wasInFlashCode)) {
      SayFail(*this, "Open RomDevice Fail\n");
      kiv::TraceText("Fail1\n");
      return FALSE;
    }
    // A failed read must not leave the hub in the ROM code it was put in.
    const auto readFailed = [&](const char* line) {
      SayFail(*this, line);
      if (wasInFlashCode) MP_ReturnToFlashCode("SilenceReadFlash");
      return FALSE;
    };
    const DWORD len = static_cast<DWORD>(length);
    if (dualBank) {
      if (!MP_ReadFlashBank(buf, len, static_cast<BYTE>(bank))) return readFailed("ReadFlash Fail DB\n");
    } else if (!MP_ReadFlash(buf, len)) {
      return readFailed("ReadFlash Fail\n");
    }
    const BOOL reset = MP_MarkedResetAndReopen(kResetToFlashCode);
    if (!reset) {
      SayFail(*this, "Reset Device to Flash Code Fail\n");
      LogMessage("Reset Device to Flash Code Fail\n");
      return FALSE;
    }
    if (wasInFlashCode && !BackInFlashCode(*this)) return FALSE;
    return TRUE;
  }();
  CloseIfOpen(*this);
  return result;
}

BOOL CDevFlow::SilenceEraseInRom() {
  const BOOL result = [&]() -> BOOL {
    bool wasInFlashCode = false;
    if (!MP_OpenRomDevice(&wasInFlashCode)) {
      kiv::TraceText("Fail1\n");
      return FALSE;
    }
    if (!MP_EraseFlash()) {
      SayFail(*this, "EraseFlash Fail\n");
      // The action has failed; the hub goes back to what flash code the
      // failed erase left it.
      if (wasInFlashCode) MP_ReturnToFlashCode("SilenceEraseInRom");
      return FALSE;
    }
    const BOOL reset = MP_MarkedResetAndReopen(kResetToFlashCode);
    if (!reset) {
      SayFail(*this, "Reset Device to Flash Code Fail\n");
      LogMessage("Reset Device to Flash Code Fail\n");
      return FALSE;
    }
    return TRUE;
  }();
  CloseIfOpen(*this);
  return result;
}

BOOL CDevFlow::SilenceCheckFlash(HubDev hub, const std::string& path) {
  const std::string begin = kiv::StrFormat("begin to Check Flash(%s)\n", path.c_str());
  Say(begin);
  ReplaceKivLog(kiv::StrFormat("[%s]\n", path.c_str()));
  LogMessage(begin);
  const auto fail = [this](const std::string& text, Reach reach) {
    Report(text, reach, kRed);
    return FailEnd(*this);
  };

  FillSlotRecord(*this, hub);
  if (!MP_OpenDevice()) return fail("Open Device Fail\n", Reach::kConsole);
  const WORD version = ReadFwVersion(*this);
  Report(kiv::StrFormat("Cur Hub Ver[%04X]\n", version), Reach::kEverywhere);

  std::string problem;
  const std::vector<BYTE> image = ReadFirmwareFile(path, &problem);
  if (image.empty()) {
    Report("Read Fw File Error\n", Reach::kConsoleAndLog, kRed);
    Report(problem, Reach::kConsoleAndLog);  // plain: KIV.log keeps the line above
    return FailEnd(*this);
  }
  const DWORD length = static_cast<DWORD>(image.size());

  const WORD binVersion = kiv::DecodeHubImage(image.data(), length).headerVersion.value_or(0);
  Report(kiv::StrFormat("Bin File Ver[%04X]\n", binVersion), Reach::kEverywhere);

  WORD bank = 0;
  if (!MP_GetCurrentBank(&bank)) {
    Report("FFU_DumpFunction get block type Fail\n", Reach::kConsole, kRed);
    bank = 0;
  }
  const BOOL dualBank = IsDualBank(image.data(), length);
  MP_CloseDevice();

  std::vector<BYTE> flash(length, 0);
  if (!SilenceReadFlash(flash.data(), static_cast<int>(length), dualBank, bank)) {
    return fail("Silence Dump Flash Fail!\n", Reach::kConsoleAndLog);
  }
  CloseIfOpen(*this);
  kiv::Sleep(kAfterCheckReadMs);

  const bool checkSum = CheckSumEnabled();
  const int binSum = ByteSum(image.data(), static_cast<int>(length));
  const int deviceSum = checkSum ? ByteSum(flash.data(), static_cast<int>(length)) : 0;
  if (checkSum) {
    Report(
        kiv::StrFormat("DeviceSum[%x];BinSum:[%x]\n", static_cast<unsigned>(deviceSum), static_cast<unsigned>(binSum)),
        Reach::kEverywhere);
  } else {
    Report(kiv::StrFormat("BinSum:[%x]\n", static_cast<unsigned>(binSum)), Reach::kEverywhere);
  }

  if (!std::equal(image.begin(), image.end(), flash.begin())) {
    return fail("Check Flash Fail!\n", Reach::kConsoleAndLog);
  }
  Report("Check Flash Pass!\n", Reach::kConsoleAndLog, kGreen);

  if (version != binVersion) return fail("Check FW Version Fail\n", Reach::kConsoleAndLog);
  Report("Check FW Version Pass\n", Reach::kConsoleAndLog, kGreen);

  if (checkSum) {
    if (deviceSum != binSum) return fail("CheckFlash Sum Fail\n", Reach::kConsoleAndLog);
    if (_pRightView != nullptr) _pRightView->ShowMsg("Flash CheckSum Pass\n");
    Report("Flash CheckSum Pass\n", Reach::kConsole, kGreen);
  }

  // The read ended with the reset to flash code and closed the hub: open it
  // again to see which code it came back in.
  if (!MP_OpenDevice()) return fail("Open Device Fail\n", Reach::kConsole);
  // An unreadable status block is no proof of flash code.
  std::string notRunning;
  if (!MP_CheckRunningCode({}, &notRunning)) return fail(notRunning, Reach::kConsoleAndLog);
  MP_CloseDevice();

  Report("Slience Flash Check end\n", Reach::kEverywhere);
  return SuccessEnd(*this);
}
