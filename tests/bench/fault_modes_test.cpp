// The vendor-mode rules of a strict bench, through the stand-in libraries.
// In-memory bench, virtual clock.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "maker_libs.h"
#include "model/bench.h"
#include "model/disk_ops.h"
#include "model/hub_ops.h"
#include "platform/clock.h"
#include "platform/maker_abi.h"
#include "platform/str_format.h"
#include "support/temp_dir.h"

namespace {

using kivbench::Bench;
using kivbench::Session;

// hub1 runs flash code (single bank) with a PD controller in flash code, its
// billboard and a maker disk; "rom" runs ROM code with a PD controller in ROM
// code. QvHub_Open: hub1 is index 0, rom index 1.
constexpr char kPreset[] = R"(
[bench]
name = "faults"

[[root_hub]]
name = "pc"
ports = 8
ss_offset = 8

[[chip]]
name = "hub1"
parent = "pc"
port = 1
usb3 = false
firmware = { version = 0x0120, size = 32768 }

[[chip]]
name = "rom"
parent = "pc"
port = 2
usb3 = false

[[pd]]
name = "pd1"
chip = "hub1"
slave = 0xD4
area_a = { major = 1, minor = 2 }

[[pd]]
name = "pdrom"
chip = "rom"
slave = 0xD4

[[billboard]]
name = "bb1"
parent = "hub1"
port = 4
pd = "pd1"

[[disk]]
name = "stick"
parent = "hub1"
port = 3
letter = "E"
maker = true
size_mb = 1
)";

constexpr BYTE kSlave = 0xD4;

// The preset with extra [bench] keys.
std::string WithBenchKeys(const std::string& keys) {
  std::string text = kPreset;
  const std::string name = "name = \"faults\"\n";
  return text.replace(text.find(name), name.size(), name + keys + "\n");
}

class FaultModes : public ::testing::Test {
 protected:
  void SetUp() override {
    kiv::clock::UseVirtual();
    ASSERT_TRUE(hub.Loaded()) << hub.Error();
    ASSERT_TRUE(dummy.Loaded()) << dummy.Error();
    ASSERT_TRUE(disk.Loaded()) << disk.Error();
    Fresh();
  }
  void TearDown() override {
    CloseAll();
    kiv::clock::UseReal();
  }

  void CloseAll() {
    if (h1 != 0) hub.QvHub_Close(h1);
    if (hr != 0) hub.QvHub_Close(hr);
    if (d != 0) disk.QVClose(d);
    dummy.QvDummy_Close();
    h1 = hr = d = 0;
  }

  // A new bench from the preset, both hubs open with vendor commands on (and
  // the PD controllers'), the disk and the billboard open.
  void Fresh(const std::string& preset = kPreset) {
    CloseAll();
    std::string error;
    ASSERT_TRUE(Bench::UseMemory(preset, &error)) << error;
    int i = 0;
    h1 = hub.QvHub_Open(&i);
    i = 1;
    hr = hub.QvHub_Open(&i);
    ASSERT_NE(h1, 0u);
    ASSERT_NE(hr, 0u);
    for (DWORD h : {h1, hr}) {
      ASSERT_EQ(hub.QvHub_VdCmdEnable(h, 1), 0);
      ASSERT_EQ(hub.QvHub_SmbusVdCmdEnable2(h, 1, kSlave), 0);
    }
    i = 0;
    d = disk.QVOpenUsbDisk(&i);
    ASSERT_NE(d, 0u);
    ASSERT_EQ(dummy.QvDummy_Open(&i), 1);
  }

  kiv::test::HubLibrary hub{KIV_BIN_DIR "/QkHubLib.dll"};
  kiv::test::DummyLibrary dummy{KIV_BIN_DIR "/QvDummy.dll"};
  kiv::test::DiskLibrary disk{KIV_BIN_DIR "/QvCRLib.dll"};
  DWORD h1 = 0;  // hub1
  DWORD hr = 0;  // rom
  DWORD d = 0;   // the disk
};

// ---- strict vendor mode ----------------------------------------------------

// The chip's rule: a flash write needs vendor mode 3; an erase needs vendor
// commands on, and mode 3 only while flash code runs. The PD controller's
// erase follows the same rule.
TEST_F(FaultModes, StrictVendorModelsTheChipsFlashRules) {
  struct Row {
    const char* what;
    bool strict;
    const char* chip;  // "hub1" flash code, "rom" ROM code
    WORD mode;
    bool write;  // else erase
    bool pd;     // the PD controller behind the chip, over SMBus
    int result;
  };
  const Row rows[] = {
      {"ROM code erase, vendor on", true, "rom", 1, false, false, kivbench::kOk},
      {"ROM code erase, mode 3", true, "rom", 3, false, false, kivbench::kOk},
      {"ROM code erase, vendor off", true, "rom", 0, false, false, kivbench::kErrVendor},
      {"ROM code write, vendor on", true, "rom", 1, true, false, kivbench::kErrVendor},
      {"ROM code write, mode 3", true, "rom", 3, true, false, kivbench::kOk},
      {"flash code erase, vendor on", true, "hub1", 1, false, false, kivbench::kErrVendor},
      {"flash code erase, mode 3", true, "hub1", 3, false, false, kivbench::kOk},
      {"flash code erase, vendor on, lenient bench", false, "hub1", 1, false, false, kivbench::kOk},
      {"PD ROM code erase, vendor on", true, "rom", 1, false, true, kivbench::kOk},
      {"PD ROM code write, vendor on", true, "rom", 1, true, true, kivbench::kErrVendor},
      {"PD flash code erase, vendor on", true, "hub1", 1, false, true, kivbench::kErrVendor},
      {"PD flash code erase, mode 3", true, "hub1", 3, false, true, kivbench::kOk},
      {"PD flash code write, mode 3", true, "hub1", 3, true, true, kivbench::kOk},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_NO_FATAL_FAILURE(Fresh(r.strict ? WithBenchKeys("strict_vendor = true") : std::string(kPreset)));
    const DWORD h = std::string(r.chip) == "rom" ? hr : h1;
    BYTE page[16] = {};
    int result = -1;
    if (r.pd) {
      ASSERT_EQ(hub.QvHub_SmbusVdCmdEnable2(h, r.mode, kSlave), 0);
      result = r.write ? hub.QvHub_SmbusWriteFlash2(h, 0, page, 16, kSlave)
                       : hub.QvHub_SmbusEraseFlash2(h, 0, 5000, kSlave);
    } else {
      ASSERT_EQ(hub.QvHub_VdCmdEnable(h, r.mode), 0);
      result = r.write ? hub.QvHub_WriteFlash2(h, 0, page, 16) : hub.QvHub_EraseFlash2(h, 0, 5000);
    }
    EXPECT_EQ(result, r.result);
  }
}

}  // namespace
