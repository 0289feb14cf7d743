// What the per-hub test needs before its first hub: a step to run, and for
// each step the images it will ask for, loaded and of a kind it takes. A
// setting that misses one of them fails every hub the same way, so the
// coordinator asks here at each restart instead of letting units fail.
#include <string>
#include <vector>

#include "config/general.h"
#include "config/hub_image.h"
#include "config/user_ini.h"
#include "platform/str_format.h"
#include "programming/devflow.h"
#include "programming/devflow_shared.h"

namespace {

// The deepest child level a tree of the hub list holds: discovery keeps
// "Hub Level Count" levels when it says 1 to 3, and every level otherwise.
int DeepestChildLevel(const std::string& levelCount) {
  const int levels = CIniFile::ParseInt(levelCount);
  return levels >= 1 && levels <= kDeepestLevel ? levels - 1 : kDeepestLevel;
}

// Why a path names no image file: not set (the program's directory is what
// an empty setting becomes), or the file's own problem.
std::string UnreadableImage(const std::string& path, DWORD maxBytes) {
  std::string found = path;
  if (path.empty() || path == GetExeDir() || !FindExistingFile(found)) {
    return path.empty() || path == GetExeDir() ? "no file is set" : path + ": missing";
  }
  const std::string problem = ImageFileProblem(found, maxBytes);
  return problem.empty() ? found + ": not loaded" : problem;
}

}  // namespace

std::string CDevFlow::SetupFirmwareProblem(int pathSlot, int bufferSlot, FirmwareUse use) const {
  const Buffer& image = m_Buf[bufferSlot];
  const std::string& path = m_strPath[pathSlot];
  if (image.pData() == nullptr) return UnreadableImage(path, kMaxImageBytes);
  switch (use) {
    case FirmwareUse::kCheck:
      return std::string();
    case FirmwareUse::kSmbusUpdate:
      if (image.dwSize() <= kMaxImageLength) return std::string();
      return kiv::StrFormat("%s: %u bytes, more than the %u the SMBus update writes", path.c_str(), image.dwSize(),
                            kMaxImageLength);
    case FirmwareUse::kUsbUpdate:
      break;
  }
  const std::optional<std::string> bad = kiv::FirmwareImageProblem(image.pData(), image.dwSize());
  return bad ? path + ": not a firmware image: " + *bad : std::string();
}

std::vector<std::string> CDevFlow::SetupProblems() const {
  const TestSettings s = ReadTestSettings();
  std::vector<std::string> out;
  const bool flashStep = s.updateFw || s.checkFw;
  const bool efuseStep = s.updateEfuse || s.checkEfuse;
  if (!flashStep && !efuseStep && !s.checkAllPorts && !s.checkCertainPorts && !s.checkDisk) {
    out.push_back(
        "No test item is enabled\nSwitch on a step in Config: Update Flash, Check Flash Only, an Efuse step, "
        "Check All Ports, Check Certain Ports or Check DSP USB Disk.");
    return out;
  }
  // The flash check of the PD controller over SMBus reads versions only; the
  // other flash steps walk the hub's tree, as the efuse step does.
  const bool flashTree = flashStep && !(s.smbus && s.checkFw);
  if (!flashTree && !efuseStep) return out;

  std::vector<int> flashLevels;
  std::vector<int> efuseLevels;
  if (flashTree && s.level0Step != 0) flashLevels.push_back(0);
  if (efuseStep) efuseLevels.push_back(0);
  for (int level = 1; level <= DeepestChildLevel(s.levelCount); ++level) {
    if (s.childStep[level] == kChildFlash) flashLevels.push_back(level);
    if (s.childStep[level] == kChildEfuse) efuseLevels.push_back(level);
  }

  // The check compares the image with the hub; the update writes it, over
  // SMBus into the PD controller behind the hub.
  FirmwareUse use = FirmwareUse::kCheck;
  if (!s.checkFw) use = s.smbus ? FirmwareUse::kSmbusUpdate : FirmwareUse::kUsbUpdate;
  const auto firmwareLine = [&](int level, const std::string& setting, const std::string& problem) {
    out.push_back(kiv::StrFormat("The firmware of level %d is refused: ", level) + problem + "\nSet \"" + setting +
                  "\" in Config to a " + (use == FirmwareUse::kSmbusUpdate ? "PD controller" : "hub") +
                  " firmware file.");
  };
  bool level0Missing = false;
  if (!flashLevels.empty()) {
    // Every flash step asks for the level-0 file first, whatever its level.
    std::string level0 = m_strPath[FwPathSlot(0)];
    level0Missing = level0.empty() || level0 == GetExeDir() || !FindExistingFile(level0);
    if (level0Missing) {
      out.push_back("Please select bin file\n\"FW Path Level0\" names no firmware file (" +
                    UnreadableImage(m_strPath[FwPathSlot(0)], kMaxImageBytes) +
                    "): every flash step asks for it. Set it in Config.");
    }
  }
  for (int level : flashLevels) {
    if (level == 0 && level0Missing) continue;  // said above
    if (s.portDetail && level > 0) {
      bool any = false;
      for (int port = 1; port <= 4; ++port) {
        const int pathSlot = PortPathSlot(level, port);
        const std::string& path = m_strPath[pathSlot];
        const bool set = !path.empty() && path != GetExeDir();
        any = any || m_Buf[PortBufferSlot(level, port)].pData() != nullptr;
        if (!set) continue;
        const std::string problem = SetupFirmwareProblem(pathSlot, PortBufferSlot(level, port), use);
        if (!problem.empty()) {
          firmwareLine(level, kiv::StrFormat("FW Path Deatil Levle%d Port%d", level, port), problem);
        }
      }
      if (!any) {
        out.push_back(kiv::StrFormat("Multi port update DIFF FW error\nNo per-port firmware of level %d is loaded: "
                                     "set the files of its ports with Detail in Config.",
                                     level));
      }
      continue;
    }
    const std::string problem = SetupFirmwareProblem(FwPathSlot(level), FwBufferSlot(level), use);
    if (!problem.empty()) firmwareLine(level, kiv::StrFormat("FW Path Level%d", level), problem);
  }

  // The check compares with the file of both revisions; the update writes
  // the form "Enable New Len" chooses.
  const DWORD efuseBytes = s.checkEfuse || !s.newLength ? kEfuseFileBytes : kEfuseBytes;
  for (int level : efuseLevels) {
    const Buffer& image = m_Buf[EfBufferSlot(level)];
    const std::string& path = m_strPath[EfPathSlot(level)];
    std::string problem;
    if (image.pData() == nullptr) {
      problem = UnreadableImage(path, kMaxImageBytes);
    } else if (image.dwSize() != efuseBytes) {
      problem = kiv::StrFormat("%s: %u bytes, the efuse step takes %u", path.c_str(), image.dwSize(), efuseBytes);
    }
    if (problem.empty()) continue;
    out.push_back(kiv::StrFormat("The efuse image of level %d is refused: ", level) + problem +
                  kiv::StrFormat("\nSet \"EF Path Level%d\" in Config to an efuse file of %u bytes.", level,
                                 efuseBytes));
  }
  return out;
}
