/*
 * Checks how paths such as E:\name become native paths and how OpenFile opens them, with a fake
 * storage that maps drive letters to directories. The fixture registers that fake as the
 * process-wide backend, and TranslateDrivePath and OpenFile look up the drive's root there.
 * OpenFile also refuses writes to a protected drive and anything on a drive that is not a regular
 * file. Paths without a drive form pass through unchanged.
 */
#include "platform/drive_path.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "platform/device_tree.h"
#include "support/non_regular_files.h"
#include "support/temp_dir.h"

namespace {

using kiv::platform::StorageDeviceNumber;

// Drives E: (a directory) and F: (a root without its trailing slash).
class FakeStorage final : public kiv::platform::Storage {
 public:
  // Keys are upper-case and find() is case-sensitive, so "e:\a.b" resolves to E: only if the
  // letter is folded before the lookup.
  std::map<char, std::string> roots;
  std::optional<StorageDeviceNumber> GetStorageDeviceNumber(const std::string&) override { return std::nullopt; }
  DWORD GetLogicalDriveMask() override { return 0; }
  std::optional<StorageDeviceNumber> GetVolumeDeviceNumber(char) override { return std::nullopt; }
  std::optional<DWORD> GetVolumeDiskInstance(char) override { return std::nullopt; }
  std::optional<std::string> GetDriveRoot(char letter) override {
    const auto it = roots.find(letter);
    if (it == roots.end()) return std::nullopt;
    return it->second;
  }
  std::optional<bool> IsWriteProtected(char letter) override {
    // Three answers are possible: true, false, or no value when the drive is missing or its state
    // is unknown.
    if (roots.count(letter) == 0 || untold.count(letter) != 0) return std::nullopt;
    return writeProtected.count(letter) != 0;
  }
  std::set<char> writeProtected;
  std::set<char> untold;  // drives whose protection cannot be had
};

class DrivePath : public ::testing::Test {
 protected:
  void SetUp() override {
    storage.roots['E'] = dir.path();
    storage.roots['F'] = "/drives/f";
    // The backend points at a member of this fixture, so TearDown has to unregister it before the
    // member is destroyed.
    kiv::platform::SetBackend({nullptr, nullptr, &storage});
  }
  void TearDown() override { kiv::platform::SetBackend({}); }

  kiv::test::TempDir dir;
  FakeStorage storage;
};

TEST_F(DrivePath, TranslatesOnlyAPlainNameOnAnExistingDrive) {
  struct Case {
    const char* path;
    std::optional<std::string> expected;  // "@" stands for E:'s root
  };
  // A drive path may carry one plain name directly after the backslash. Subdirectories, forward
  // slashes and ".." are refused, even inside a name like "a..b". "dir\E:\a" is refused too
  // instead of passing as a native path.
  const Case cases[] = {
      {"E:\\zel_test_wrc.txt", "@zel_test_wrc.txt"},
      {"e:\\a.b", "@a.b"},
      {"F:\\x", "/drives/f/x"},
      {"E:\\a\\b", std::nullopt},
      {"E:\\..", std::nullopt},
      {"E:\\a..b", std::nullopt},
      {"E:\\.", std::nullopt},
      {"E:\\", std::nullopt},
      {"E:\\a/b", std::nullopt},
      {"E:/a", std::nullopt},
      {"E:a", std::nullopt},
      {"E:", std::nullopt},
      {"XY:\\a", std::nullopt},
      {"1:\\a", std::nullopt},
      {"dir\\E:\\a", std::nullopt},
      {"G:\\a", std::nullopt},  // no such drive
      {"", std::nullopt},
      {"data/zel.txt", "data/zel.txt"},
      {"name.txt", "name.txt"},
      {"/abs/E/a", "/abs/E/a"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> expected = c.expected;
    // The temporary directory is known only at run time, so "@a.b" turns into its path, which ends
    // in a slash, followed by "a.b".
    if (expected && (*expected)[0] == '@') expected = dir.path() + expected->substr(1);
    EXPECT_EQ(kiv::platform::TranslateDrivePath(c.path), expected) << c.path;
  }
}

TEST_F(DrivePath, OpenFileWritesIntoTheDriveRootAndRefusesOtherDriveForms) {
  FILE* f = kiv::platform::OpenFile("E:\\zel_test_wrc.txt", "w+");
  ASSERT_NE(f, nullptr);
  std::fputs("test_string", f);
  std::fclose(f);
  EXPECT_EQ(dir.Read("zel_test_wrc.txt"), "test_string");

  // Clearing errno first shows that ENOENT comes from the refused call and is not left over from
  // earlier.
  errno = 0;
  EXPECT_EQ(kiv::platform::OpenFile("E:\\sub\\zel_test_wrc.txt", "w+"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(kiv::platform::OpenFile("G:\\zel_test_wrc.txt", "w+"), nullptr);

  // Native names resolve against the working directory, so it is moved into the temporary
  // directory before the file is created.
  kiv::test::ScopedCwd cwd(dir.path());
  f = kiv::platform::OpenFile("native.txt", "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(dir.Exists("native.txt"));
}

// As the storage stack answers for a write-protected medium: no open that
// could write, whether the file is there or not; reading still works.
TEST_F(DrivePath, AWriteProtectedDriveRefusesEveryOpenThatWrites) {
  dir.Write("zel_test_wrc.txt", "old");
  // An unknown state must count as protected. Both sets are emptied in each round so that just one
  // reason applies at a time.
  for (const bool untold : {false, true}) {
    SCOPED_TRACE(untold ? "its state cannot be told" : "write-protected");
    storage.writeProtected = {};
    storage.untold = {};
    (untold ? storage.untold : storage.writeProtected).insert('E');
    for (const char* name : {"zel_test_wrc.txt", "new.txt"}) {
      // "r+" on the absent new.txt would normally fail with ENOENT; expecting EROFS means
      // protection is decided before the file's existence matters.
      for (const char* mode : {"w+", "w", "a", "a+", "r+"}) {
        errno = 0;
        FILE* f = kiv::platform::OpenFile(std::string("E:\\") + name, mode);
        EXPECT_EQ(f, nullptr) << name << " " << mode;
        EXPECT_EQ(errno, EROFS) << name << " " << mode;
        if (f != nullptr) std::fclose(f);
      }
    }
    // "w" truncates as it opens, so the old content survives only if the refusal comes before the
    // open.
    EXPECT_EQ(dir.Read("zel_test_wrc.txt"), "old");
    EXPECT_FALSE(dir.Exists("new.txt"));
    FILE* f = kiv::platform::OpenFile("E:\\zel_test_wrc.txt", "r");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  // Another drive, and native paths, are not concerned.
  FILE* f = kiv::platform::OpenFile("F:\\x", "w");
  // ENOENT instead of EROFS shows that the open got past the protection check, which looks at the
  // drive's own letter.
  EXPECT_EQ(f, nullptr) << "F: has no directory here";
  EXPECT_EQ(errno, ENOENT);
  kiv::test::ScopedCwd cwd(dir.path());
  f = kiv::platform::OpenFile("native.txt", "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
}

TEST_F(DrivePath, OpenFileUsesOnlyARegularFileOnTheDrive) {
  for (const kiv::test::Plant& p : kiv::test::NonRegularPlants()) {
    SCOPED_TRACE(p.name);
    const std::string path = dir.File("zel_test_wrc.txt");
    const std::string node = kiv::test::MakePlant(path, p);
    const kiv::test::NodeState before = kiv::test::StateOf(path, node);
    for (const char* mode : {"w+", "r", "a"}) {
      FILE* f = nullptr;
      // Opening a FIFO can wait for its other end, so the open runs under a guard that notices
      // blocking. The handle starts as null for each mode, so an earlier result cannot leak in.
      ASSERT_TRUE(kiv::test::FinishesWithoutBlocking(
          [&] { f = kiv::platform::OpenFile("E:\\zel_test_wrc.txt", mode); }, {node}));
      EXPECT_EQ(f, nullptr) << mode;
      if (f != nullptr) std::fclose(f);
    }
    EXPECT_EQ(kiv::test::StateOf(path, node), before);
    // The next round uses the same path again. Removing a link leaves its target, so the node is
    // removed separately.
    std::filesystem::remove_all(path);
    std::filesystem::remove_all(node);
  }
}

TEST(DeviceTreeRegistry, WithoutABackendTheMachineIsEmpty) {
  // An empty registration still leaves tree, hubs and storage objects that can be called. The hub
  // list is present but empty, which sets "nothing there" apart from a failed query.
  kiv::platform::SetBackend({});
  const auto& backend = kiv::platform::GetBackend();
  const auto hubs = backend.tree->EnumerateInterfaces(kiv::platform::InterfaceClass::kUsbHub);
  ASSERT_TRUE(hubs.has_value());
  EXPECT_TRUE(hubs->empty());
  EXPECT_EQ(backend.hubs->Open("\\\\?\\usb#vid_2f7d&pid_5411#x#{f18a0e88-c30c-11d0-8815-00a0c906bed8}"), nullptr);
  EXPECT_EQ(backend.storage->GetLogicalDriveMask(), 0u);
  EXPECT_FALSE(kiv::platform::TranslateDrivePath("C:\\a").has_value());
}

}  // namespace
