// The downstream checks of the per-hub test on an in-memory bench and the
// virtual clock: the device count at each link speed against the settings or
// the free ports, with its eleven one-second tries, and the write-read test
// of the USB disks below the hub. The hub list comes from a real discovery
// pass over the bench's device tree, as the coordinator publishes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "access/devfind.h"
#include "backend/bench_backend.h"
#include "config/user_ini.h"
#include "model/bench.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "platform/str_format.h"
#include "programming/devflow.h"
#include "programming/zelthread.h"
#include "support/flow_bench.h"
#include "views/slot_pane.h"

namespace {

using kivbench::Bench;
using kivbench::Session;
using kiv::test::UseBench;

std::string DownstreamPreset(const std::string& body) { return kiv::test::PresetOnPc("downstream", body); }

std::string DownstreamChip(const std::string& name, const std::string& parent, int port, bool usb3 = true,
                           int ports = 4) {
  return kiv::StrFormat(
      "[[chip]]\nname = \"%s\"\nparent = \"%s\"\nport = %d\nusb3 = %s\nports = %d\n"
      "firmware = { version = 0x0120, size = 32768 }\n\n",
      name.c_str(), parent.c_str(), port, usb3 ? "true" : "false", ports);
}

std::string Device(const std::string& name, const std::string& parent, int port, const std::string& speed,
                   bool plugged = true) {
  return kiv::StrFormat("[[device]]\nname = \"%s\"\nparent = \"%s\"\nport = %d\nspeed = \"%s\"\nplugged = %s\n\n",
                        name.c_str(), parent.c_str(), port, speed.c_str(), plugged ? "true" : "false");
}

std::string Disk(const std::string& name, const std::string& parent, int port, const std::string& speed, char letter,
                 int number) {
  return kiv::StrFormat(
      "[[disk]]\nname = \"%s\"\nparent = \"%s\"\nport = %d\nspeed = \"%s\"\nletter = \"%c\"\nnumber = %d\n"
      "size_mb = 1\n\n",
      name.c_str(), parent.c_str(), port, speed.c_str(), letter, number);
}

std::string DownstreamFault(const std::string& target, const std::string& op, const std::string& extra = "") {
  return kiv::test::Fault(target, op, "fail", extra);
}

class DownstreamCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(kiv::test::EnsureHubLibLoaded());
    kivbench::InstallBenchBackend();
    m_settings.Set(&CUserIni::bCheckAllPorts, 0);
    m_settings.Set(&CUserIni::bCheckCertainDSPNumberU3U2, 1);
    m_settings.Set(&CUserIni::byNeedPortNumU3, 2);
    m_settings.Set(&CUserIni::byNeedPortNumU2, 2);
    m_settings.Set(&CUserIni::byNeedPortNumU3Plus, 0);
    m_settings.Set(&CUserIni::m_bFT2, 0);
    m_settings.Set(&CUserIni::m_bFT3, 0);
    m_settings.Set(&CUserIni::m_strHubLevelCount, std::string());
    m_flow._pZelThread = &m_slot;
    m_flow._pRightView = &m_pane;
  }
  void TearDown() override {
    g_pDevFind = nullptr;
    g_pKivThread = nullptr;
    kiv::platform::SetBackend({});
  }

  // A discovery pass published for readers, and the slot given the hub
  // whose USB 2 half is the chip's, as the allocation gives it.
  void Discover(const std::string& chip) {
    ASSERT_NO_FATAL_FAILURE(kiv::test::Discover(m_find, m_slot, chip));
    kiv::test::PointSlotAt(m_slot, m_slot.m_HubDev);
  }

  static void SetPlugged(const std::string& element, bool plugged) {
    Session s(Bench::Get());
    s.SetPlugged(s.FindElement(element), plugged);
  }

  // Every pane write, one per line, marked with its colour.
  std::string Transcript() const {
    std::string out;
    for (const kiv::PaneWrite& w : m_pane.writes) {
      out += w.kind == kiv::LineKind::kFail ? "[fail] " : w.kind == kiv::LineKind::kPass ? "[pass] " : "[plain] ";
      out += w.text;
    }
    return out;
  }

  static std::string PortLines(int need31, int have31, int need30, int have30, int need20, int have20) {
    return kiv::StrFormat(
        "[plain] Need USB3.1 Device:%d - Actual USB3.1 Device:%d\n"
        "[plain] Need USB3.0 Device:%d - Actual USB3.0 Device:%d\n"
        "[plain] Need USB2.0 Device:%d - Actual USB2.0 Device:%d\n",
        need31, have31, need30, have30, need20, have20);
  }

  static std::string VolumeFile(const std::string& disk) { return Bench::Get().VolumeDir(disk) + "zel_test_wrc.txt"; }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  kiv::test::SettingsGuard m_settings;
  CDevFind m_find;
  kiv::test::PaneRecorder m_pane;
  CZelThread m_slot;
  CDevFlow m_flow;
  kiv::test::ScopedVirtualClock m_clock;
};

// ---- port count ----

// Two SuperSpeed devices on the USB 3 half, two high-speed ones on the USB 2
// half, of a four-port hub.
std::string FourDevices(bool lastPlugged = true) {
  return DownstreamPreset(DownstreamChip("hub", "pc", 1) + Device("ss1", "hub", 1, "super") +
                          Device("ss2", "hub", 2, "super") + Device("hs1", "hub", 3, "high") +
                          Device("hs2", "hub", 4, "high", lastPlugged));
}

TEST_F(DownstreamCheck, PortCountPassesOnTheFirstTryWhenEveryNeedIsMet) {
  struct Case {
    const char* name;
    std::string preset;
    bool allPorts;
    BYTE u3, u2, u3plus;
    std::string lines;
  };
  const Case cases[] = {
      {"certain numbers, whatever the port count", FourDevices(), false, 2, 2, 0, PortLines(0, 0, 2, 2, 2, 2)},
      {"a SuperSpeedPlus device counts on its own line",
       DownstreamPreset(DownstreamChip("hub", "pc", 1) + Device("ssp", "hub", 1, "superplus") +
                        Device("ss", "hub", 2, "super") + Device("hs", "hub", 3, "high")),
       false, 1, 1, 1, PortLines(1, 1, 1, 1, 1, 1)},
      {"all ports of a hub without a USB 3 half",
       DownstreamPreset(DownstreamChip("hub", "pc", 1, false, 2) + Device("a", "hub", 1, "high") +
                        Device("b", "hub", 2, "full")),
       true, 9, 9, 9, PortLines(0, 0, 0, 0, 2, 2)},
      {"all ports of a cascade: the child hub's ports count, its own port does not",
       DownstreamPreset(DownstreamChip("hub", "pc", 1, false, 2) + DownstreamChip("child", "hub", 1, false, 2) +
                        Device("a", "hub", 2, "high") + Device("b", "child", 1, "high") +
                        Device("c", "child", 2, "high")),
       true, 9, 9, 9, PortLines(0, 0, 0, 0, 3, 3)},
  };
  CUserIni* ini = GetUserIni();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_pane.writes.clear();
    UseBench(c.preset);
    Discover("hub");
    ini->bCheckAllPorts = c.allPorts ? 1 : 0;
    ini->bCheckCertainDSPNumberU3U2 = c.allPorts ? 0 : 1;
    ini->byNeedPortNumU3 = c.u3;
    ini->byNeedPortNumU2 = c.u2;
    ini->byNeedPortNumU3Plus = c.u3plus;
    const DWORD start = kiv::TickCount();

    EXPECT_TRUE(m_flow.MP_CheckPortNumber());

    EXPECT_EQ(Transcript(), c.lines + "[pass] Check Port Number Pass\n\n");
    EXPECT_EQ(kiv::TickCount() - start, 1000u);
  }
}

TEST_F(DownstreamCheck, PortCountFailsAfterElevenTriesWithTheLastCounts) {
  UseBench(FourDevices(false));
  Discover("hub");
  const DWORD start = kiv::TickCount();

  EXPECT_FALSE(m_flow.MP_CheckPortNumber());

  EXPECT_EQ(Transcript(), PortLines(0, 0, 2, 2, 2, 1) + "[fail] Check Port Number Fail\n");
  EXPECT_EQ(kiv::TickCount() - start, 11000u);
}

TEST_F(DownstreamCheck, AllPortsNeedEveryFreePortOfBothHalves) {
  // Four ports on each half, two devices on each: the check cannot pass.
  GetUserIni()->bCheckAllPorts = 1;
  GetUserIni()->bCheckCertainDSPNumberU3U2 = 0;
  UseBench(FourDevices());
  Discover("hub");

  EXPECT_FALSE(m_flow.MP_CheckPortNumber());

  EXPECT_EQ(Transcript(), PortLines(0, 0, 4, 2, 4, 2) + "[fail] Check Port Number Fail\n");
}

TEST_F(DownstreamCheck, PortStatesAreReadAgainAtEveryTry) {
  // A device that comes up after the list was published is counted once it
  // is there...
  UseBench(DownstreamPreset(DownstreamChip("hub", "pc", 1) + Device("ss1", "hub", 1, "super") +
                            Device("ss2", "hub", 2, "super") + Device("hs1", "hub", 3, "high") +
                            DownstreamChip("late", "hub", 4, false)));
  {
    Session s(Bench::Get());
    s.BeginAbsence(s.FindElement("late"), s.Now() + 2500);
  }
  Discover("hub");
  DWORD start = kiv::TickCount();
  EXPECT_TRUE(m_flow.MP_CheckPortNumber());
  EXPECT_EQ(kiv::TickCount() - start, 3000u) << "counted at the third try";
  EXPECT_EQ(Transcript(), PortLines(0, 0, 2, 2, 2, 2) + "[pass] Check Port Number Pass\n\n");

  // ...and one that left meanwhile is no longer counted.
  m_pane.writes.clear();
  UseBench(FourDevices());
  Discover("hub");
  SetPlugged("hs2", false);
  start = kiv::TickCount();
  EXPECT_FALSE(m_flow.MP_CheckPortNumber());
  EXPECT_EQ(kiv::TickCount() - start, 11000u);
  EXPECT_EQ(Transcript(), PortLines(0, 0, 2, 2, 2, 1) + "[fail] Check Port Number Fail\n");
}

TEST_F(DownstreamCheck, StopEndsThePortCountAtOnceWithoutALine) {
  UseBench(FourDevices(false));
  Discover("hub");
  CKivThread coordinator;
  coordinator.m_bStop = 1;
  g_pKivThread = &coordinator;
  const DWORD start = kiv::TickCount();

  EXPECT_FALSE(m_flow.MP_CheckPortNumber());

  EXPECT_EQ(Transcript(), "");
  EXPECT_EQ(kiv::TickCount() - start, 0u);
}

// ---- USB disks ----

// "stick" on the hub itself, two disks below its child hub, one on another
// hub of the PC.
std::string Disks(const std::string& more = "") {
  return DownstreamPreset(DownstreamChip("hub", "pc", 1) + DownstreamChip("child", "hub", 1) +
                          DownstreamChip("other", "pc", 2) + Disk("stick", "hub", 3, "super", 'E', 1) +
                          Disk("c1", "child", 2, "high", 'F', 2) + Disk("c2", "child", 3, "super", 'G', 3) +
                          Disk("far", "other", 1, "high", 'H', 4) + more);
}

TEST_F(DownstreamCheck, DisksBelowTheHubAndItsChildHubsPassTheWriteReadTest) {
  UseBench(Disks());
  Discover("hub");

  EXPECT_EQ(m_flow.MP_CheckUsbDisk(), 3);

  for (const char* disk : {"stick", "c1", "c2"}) EXPECT_EQ(ReadFile(VolumeFile(disk)), "test_string") << disk;
  EXPECT_FALSE(std::filesystem::exists(VolumeFile("far"))) << "a disk of another hub is not touched";
  EXPECT_EQ(Transcript(), "") << "the disk test shows nothing itself";
}

TEST_F(DownstreamCheck, ADiskOnAnotherHubDoesNotCountEvenAlone) {
  UseBench(DownstreamPreset(DownstreamChip("hub", "pc", 1) + DownstreamChip("other", "pc", 2) +
                            Disk("far", "other", 1, "high", 'H', 4)));
  Discover("hub");
  EXPECT_EQ(m_flow.MP_CheckUsbDisk(), 0);

  Discover("other");
  EXPECT_EQ(m_flow.MP_CheckUsbDisk(), 1);
}

TEST_F(DownstreamCheck, ADiskThatFailsAnyStepIsLeftOutAndTheOthersStillCount) {
  struct Case {
    const char* name;
    std::string faults;
    std::function<void()> prepare;
    int count;
  };
  const Case cases[] = {
      {"no drive letter", DownstreamFault("c1", "storage.letter"), nullptr, 2},
      {"no device number", DownstreamFault("c1", "storage.number"), nullptr, 2},
      {"the volume cannot be read by its letter", DownstreamFault("c1", "storage.volume"), nullptr, 2},
      {"no parent walk", DownstreamFault("c1", "devtree.parent"), nullptr, 2},
      {"the test file cannot be opened", "", [] { std::filesystem::create_directories(VolumeFile("c1")); }, 2},
      {"the data does not come back", "",
       [] {
         std::filesystem::create_directories(Bench::Get().VolumeDir("c1"));
         std::filesystem::create_symlink("/dev/full", VolumeFile("c1"));
       },
       2},
      {"the disk is write-protected", "",
       [] {
         Session s(Bench::Get());
         s.E(s.FindElement("c1")).disk.readOnly = 1;
       },
       2},
      {"no disk interfaces at all", DownstreamFault("*", "devtree.enum", "addr = [1, 1]"), nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseBench(Disks(c.faults));
    Discover("hub");
    if (c.prepare) c.prepare();

    EXPECT_EQ(m_flow.MP_CheckUsbDisk(), c.count);
  }
}

// A drive letter counts only when the disk under its volume lies below the
// hub: a misread number, or a volume that claims another disk's number,
// must not send the test file to a disk of another hub.
TEST_F(DownstreamCheck, AVolumeWhoseDiskLiesBelowAnotherHubIsNotCounted) {
  struct Case {
    const char* name;
    std::string faults;
    int count;
  };
  const Case cases[] = {
      {"the stick's number read as the far disk's",
       kiv::test::Fault("stick", "storage.number", "value", "value = 4"), 2},
      {"the disk under the stick's volume cannot be told", DownstreamFault("stick", "storage.disk"), 2},
      {"the disk under the stick's volume read as the system disk",
       kiv::test::Fault("stick", "storage.disk", "value", "value = 2"), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseBench(Disks(c.faults));
    Discover("hub");

    EXPECT_EQ(m_flow.MP_CheckUsbDisk(), c.count);

    EXPECT_FALSE(std::filesystem::exists(VolumeFile("stick")));
    EXPECT_FALSE(std::filesystem::exists(VolumeFile("far"))) << "a disk of another hub is not touched";
    for (const char* disk : {"c1", "c2"}) EXPECT_EQ(ReadFile(VolumeFile(disk)), "test_string") << disk;
  }

  // The far disk's number is its drive's for its own hub alone.
  UseBench(Disks());
  Discover("hub");
  EXPECT_EQ(m_flow.GetDiskDriveLetter(4), 0);
  Discover("other");
  EXPECT_EQ(m_flow.GetDiskDriveLetter(4), 'H');

  // A volume of another hub that comes first and claims the stick's number
  // is passed over for the stick's own.
  UseBench(DownstreamPreset(DownstreamChip("hub", "pc", 1) + DownstreamChip("other", "pc", 2) +
                            Disk("stick", "hub", 3, "high", 'E', 1) + Disk("far", "other", 1, "high", 'D', 4) +
                            kiv::test::Fault("far", "storage.volume", "value", "value = 1")));
  Discover("hub");
  EXPECT_EQ(m_flow.GetDiskDriveLetter(1), 'E');
  EXPECT_EQ(m_flow.MP_CheckUsbDisk(), 1);
  EXPECT_EQ(ReadFile(VolumeFile("stick")), "test_string");
  EXPECT_FALSE(std::filesystem::exists(VolumeFile("far")));
}

// The stick's number misread as the number of a disk beside it below the
// same hub: that drive is tested once, and the stick, never tested, does
// not count.
TEST_F(DownstreamCheck, ADriveCountsForOneDiskOnly) {
  UseBench(Disks(kiv::test::Fault("stick", "storage.number", "value", "value = 2")));
  Discover("hub");

  EXPECT_EQ(m_flow.MP_CheckUsbDisk(), 2);

  EXPECT_FALSE(std::filesystem::exists(VolumeFile("stick")));
  for (const char* disk : {"c1", "c2"}) EXPECT_EQ(ReadFile(VolumeFile(disk)), "test_string") << disk;
}

TEST_F(DownstreamCheck, TheDriveLetterIsTheVolumeOfThatDiskNumberAndOfTypeDisk) {
  // A CD-ROM drive D: carries the same number as the stick on E:.
  UseBench(DownstreamPreset(DownstreamChip("hub", "pc", 1) + DownstreamChip("other", "pc", 2) +
                            Disk("stick", "hub", 3, "high", 'E', 1) + Disk("cd", "other", 1, "high", 'D', 1)));
  {
    Session s(Bench::Get());
    s.E(s.FindElement("cd")).disk.deviceType = 2;
  }
  Discover("hub");

  EXPECT_EQ(m_flow.GetDiskDriveLetter(1), 'E');
  EXPECT_EQ(m_flow.GetDiskDriveLetter(7), 0);
  EXPECT_EQ(m_flow.GetDiskDriveLetter(-1), 0);
  EXPECT_EQ(m_flow.MP_CheckUsbDisk(), 1);
  EXPECT_EQ(ReadFile(VolumeFile("stick")), "test_string");
  EXPECT_FALSE(std::filesystem::exists(VolumeFile("cd")));
}

}  // namespace
