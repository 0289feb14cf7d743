// Disk numbers and drive letters over the bench's disks, plus the system
// drive C: that every machine has.
#include <filesystem>

#include "backend/interfaces.h"
#include "backend/node_info.h"

namespace kivbench::backend {
namespace {

using kiv::platform::kFileDeviceDisk;
using kiv::platform::StorageDeviceNumber;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

// The drive letter of a present disk drive node; 0 when it has none.
char LetterOf(Session& s, int node) {
  const int element = s.N(node).element;
  if (s.Hit("storage.letter", element) != nullptr) return 0;
  return Upper(s.E(element).disk.letter);
}

// The first present disk (in bench order) that holds the letter; -1 none.
int DiskWithLetter(Session& s, char letter) {
  int best = -1;
  for (int i = 0; i < s.H().nodeCount; ++i) {
    if (!IsDiskDriveNode(s.N(i)) || LetterOf(s, i) != letter) continue;
    if (best < 0 || s.N(i).element < s.N(best).element) best = i;
  }
  return best;
}

StorageDeviceNumber NumberOf(Session& s, int node, DWORD partition, const Fault* fault) {
  const DiskState& disk = s.E(s.N(node).element).disk;
  StorageDeviceNumber number{disk.deviceType, disk.deviceNumber, partition};
  if (Replaces(fault)) number.deviceNumber = static_cast<DWORD>(fault->value);
  return number;
}

bool MakeDirs(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return std::filesystem::is_directory(dir, ec);
}

std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  return dir;
}

// The system drive's root: "system/" beside the disks' folder of the bench
// (its directory, or an in-memory bench's scratch place); none when the bench
// keeps no files.
std::string SystemRoot(Bench& bench) {
  const std::string image = bench.DiskImagePath("system");
  if (image.empty()) return std::string();
  const std::filesystem::path disks = std::filesystem::path(image).parent_path();
  return WithSlash((disks.parent_path() / "system").string());
}

}  // namespace

std::optional<StorageDeviceNumber> BenchStorage::GetStorageDeviceNumber(const std::string& devicePath) {
  Session s(Bench::Get());
  const std::string wanted = Lower(devicePath);
  if (wanted == Lower(SystemDiskPath())) return StorageDeviceNumber{kFileDeviceDisk, kSystemDiskNumber, 0};
  for (int i = 0; i < s.H().nodeCount; ++i) {
    if (!IsDiskDriveNode(s.N(i)) || Lower(InterfacePath(s, i)) != wanted) continue;
    const Fault* fault = s.Hit("storage.number", s.N(i).element);
    if (Fails(fault)) return std::nullopt;
    return NumberOf(s, i, 0, fault);
  }
  return std::nullopt;
}

DWORD BenchStorage::GetLogicalDriveMask() {
  Session s(Bench::Get());
  DWORD mask = 1u << (kSystemDriveLetter - 'A');
  for (int i = 0; i < s.H().nodeCount; ++i) {
    if (!IsDiskDriveNode(s.N(i))) continue;
    const char letter = LetterOf(s, i);
    if (letter >= 'A' && letter <= 'Z') mask |= 1u << (letter - 'A');
  }
  return mask;
}

std::optional<StorageDeviceNumber> BenchStorage::GetVolumeDeviceNumber(char letter) {
  letter = Upper(letter);
  if (letter == kSystemDriveLetter) return StorageDeviceNumber{kFileDeviceDisk, kSystemDiskNumber, 1};
  Session s(Bench::Get());
  const int node = DiskWithLetter(s, letter);
  if (node < 0) return std::nullopt;
  const Fault* fault = s.Hit("storage.volume", s.N(node).element);
  if (Fails(fault)) return std::nullopt;
  return NumberOf(s, node, 1, fault);
}

std::optional<DWORD> BenchStorage::GetVolumeDiskInstance(char letter) {
  letter = Upper(letter);
  if (letter == kSystemDriveLetter) return kSystemDiskDevInst;
  Session s(Bench::Get());
  const int node = DiskWithLetter(s, letter);
  if (node < 0) return std::nullopt;
  const Fault* fault = s.Hit("storage.disk", s.N(node).element);
  if (Fails(fault)) return std::nullopt;
  if (Replaces(fault)) return static_cast<DWORD>(fault->value);
  return s.N(node).devInst;
}

std::optional<std::string> BenchStorage::GetDriveRoot(char letter) {
  letter = Upper(letter);
  Bench& bench = Bench::Get();
  std::string root;
  if (letter == kSystemDriveLetter) {
    root = SystemRoot(bench);
  } else {
    Session s(bench);
    const int node = DiskWithLetter(s, letter);
    if (node < 0) return std::nullopt;
    root = WithSlash(bench.VolumeDir(ElementName(s, s.N(node).element)));
  }
  // Made on first use, outside the bench lock.
  if (root.empty() || !MakeDirs(root)) return std::nullopt;
  return root;
}

// The stick's switch protects its volume as well as its sectors.
std::optional<bool> BenchStorage::IsWriteProtected(char letter) {
  letter = Upper(letter);
  if (letter == kSystemDriveLetter) return false;
  Session s(Bench::Get());
  const int node = DiskWithLetter(s, letter);
  if (node < 0) return std::nullopt;
  return s.E(s.N(node).element).disk.readOnly != 0;
}

}  // namespace kivbench::backend
