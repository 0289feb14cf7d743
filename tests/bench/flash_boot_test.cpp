// The simulated chips' flash and boot rules, driven through QkHubLib.dll the
// way the update flows drive them, on an in-memory bench and the virtual
// clock: the four USB update cases, validation, resets and their device
// instances, and the SMBus update of a PD controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "maker_libs.h"
#include "model/bench.h"
#include "model/image_writer.h"
#include "platform/clock.h"
#include "support/build_paths.h"

namespace {

using kivbench::Bench;
using kivbench::FaultMode;
using kivbench::Session;

// One chip per connector, each alone on its port so a location finds it.
constexpr char kFlashPreset[] = R"(
[bench]
name = "flash"

[[root_hub]]
name = "pc"
ports = 8

[[chip]]
name = "single"
parent = "pc"
port = 1
isp = true
reset_delay_ms = 250
firmware = { version = 0x0120, size = 32768 }

[[chip]]
name = "dual"
parent = "pc"
port = 2
dual_bank = true
isp = true
reset_delay_ms = 250
firmware = { version = 0x0120, size = 65536, dual = true }

[[chip]]
name = "rom"
parent = "pc"
port = 3
dual_bank = true
isp = true
reset_delay_ms = 250

[[chip]]
name = "nor"
parent = "pc"
port = 4
strict_nor = true
reset_delay_ms = 250
firmware = { version = 0x0120, size = 32768 }

[[chip]]
name = "noisp"
parent = "pc"
port = 5
dual_bank = true
isp = false
reset_delay_ms = 250
firmware = { version = 0x0120, size = 65536, dual = true }

[[pd]]
name = "pd1"
chip = "single"
slave = 0xD4
area_a = { major = 1, minor = 2 }
)";

constexpr std::uint32_t kResetDelay = 250;
constexpr int kErrAbsent = 3;
constexpr int kErrVendor = 4;

std::vector<BYTE> Firmware(std::uint16_t version, std::uint32_t size, bool dual) {
  kivbench::FirmwareRecipe fw;
  fw.version = version;
  fw.size = size;
  fw.dual = dual;
  std::string error;
  std::vector<BYTE> image = kivbench::MakeFirmware(fw, &error);
  EXPECT_FALSE(image.empty()) << error;
  return image;
}

std::uint32_t Map(int bank, std::uint32_t o) { return o + (o / 0x10000) * 0x10000 + bank * 0x10000; }

class FlashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kiv::clock::UseVirtual();
    std::string error;
    ASSERT_TRUE(Bench::UseMemory(kFlashPreset, &error)) << error;
    ASSERT_TRUE(hub.Loaded()) << hub.Error();
  }
  void TearDown() override {
    for (DWORD h : opened) hub.QvHub_Close(h);
    kiv::clock::UseReal();
  }

  // What the program's reopen does: the hub on a port of the root hub, with
  // vendor commands on; 0 when it is not there.
  DWORD OpenAt(int port) {
    for (int i = 0;; ++i) {
      const DWORD h = hub.QvHub_Open(&i);
      if (h == 0) return 0;
      int p = 0;
      int parent = 0;
      if (hub.QvHub_GetLocation(h, &p, &parent) == 0 && p == port) {
        EXPECT_EQ(hub.QvHub_VdCmdEnable(h, 1), 0);
        opened.push_back(h);
        return h;
      }
      hub.QvHub_Close(h);
    }
  }

  std::array<BYTE, 32> Status(DWORD h) {
    std::array<BYTE, 32> st{};
    EXPECT_EQ(hub.QvHub_Status(h, st.data(), 32), 0);
    return st;
  }
  static bool InRom(const std::array<BYTE, 32>& st) { return (st[15] & 0x02) == 0; }
  static int Version(const std::array<BYTE, 32>& st) { return st[10] << 8 | st[11]; }

  // A reset, the wait for the hub to come back, and the reopen at its port.
  DWORD ResetAndReopen(DWORD h, int port, bool toRom) {
    EXPECT_EQ(toRom ? hub.QvHub_FWReset(h, 0) : hub.QvHub_ResetCode(h, 1, 1), 0);
    EXPECT_EQ(OpenAt(port), 0u);  // off the bus at once
    kiv::clock::Advance(kResetDelay);
    return OpenAt(port);
  }

  bool Write(DWORD h, const std::vector<BYTE>& image) {
    std::vector<BYTE> copy = image;
    for (std::size_t o = 0; o < copy.size(); o += 256)
      if (hub.QvHub_WriteFlash2(h, static_cast<int>(o), copy.data() + o, 256) != 0) return false;
    return true;
  }
  // Physical read-back of a bank-relative range; bank -1 is linear.
  std::vector<BYTE> Read(DWORD h, int bank, std::size_t len) {
    std::vector<BYTE> out(len);
    for (std::size_t o = 0; o < len; o += 4096) {
      const std::uint32_t at = bank < 0 ? static_cast<std::uint32_t>(o) : Map(bank, static_cast<std::uint32_t>(o));
      EXPECT_EQ(hub.QvHub_ReadFlash2(h, static_cast<int>(at), out.data() + o, 4096), 0);
    }
    return out;
  }

  enum class Case { kA, kB, kC, kD };
  struct Outcome {
    Case which{};
    bool verified = false;
    DWORD h = 0;
  };

  // The USB update's erase cases as the flow picks them from the status,
  // then write, read-back, validation and the final reset.
  Outcome Update(int port, const std::vector<BYTE>& image, bool dualImage, bool skipErase = false) {
    Outcome out;
    DWORD h = OpenAt(port);
    std::array<BYTE, 32> st = Status(h);
    const bool dualHub = (st[7] & 0x80) != 0;
    const bool isp = (st[13] & 0x02) != 0;
    int readBank = -1;
    if (!InRom(st) && (!dualHub || !dualImage)) {
      out.which = dualHub ? Case::kB : Case::kA;
      h = ResetAndReopen(h, port, true);
      EXPECT_TRUE(InRom(Status(h)));
      if (!dualHub) {
        EXPECT_EQ(hub.QvHub_SetFlashMode(h, 0), 0);
      }
      EXPECT_EQ(hub.QvHub_VdCmdEnable(h, 3), 0);
      if (!skipErase) {
        EXPECT_EQ(hub.QvHub_EraseFlash2(h, 0x0000, 5000), 0);
      }
      EXPECT_EQ(hub.QvHub_VdCmdEnable(h, 1), 0);
    } else if (!InRom(st)) {
      out.which = Case::kC;
      EXPECT_EQ(hub.QvHub_VdCmdEnable(h, 3), 0);
      if (!skipErase) {
        EXPECT_EQ(hub.QvHub_EraseFlash2(h, 0x0100, 5000), 0);
      }
    } else {
      out.which = Case::kD;
      EXPECT_EQ(hub.QvHub_SetFlashMode(h, dualImage ? 1 : 0), 0);
      if (!skipErase) {
        EXPECT_EQ(hub.QvHub_EraseFlash2(h, 0x0000, 5000), 0);
      }
      EXPECT_EQ(hub.QvHub_VdCmdEnable(h, 1), 0);
      if (dualImage) readBank = 0;
    }
    EXPECT_EQ(hub.QvHub_VdCmdEnable(h, 3), 0);
    EXPECT_TRUE(Write(h, image));
    EXPECT_EQ(hub.QvHub_VdCmdEnable(h, 1), 0);
    out.verified = out.which == Case::kC || Read(h, readBank, image.size()) == image;
    if (!InRom(Status(h)) && isp) {
      EXPECT_EQ(hub.QvHub_ISPValidation2(h, 1), 0);
    }
    out.h = ResetAndReopen(h, port, false);
    return out;
  }

  kiv::test::HubLibrary hub{KIV_BIN_DIR + "/QkHubLib.dll"};
  std::vector<DWORD> opened;  // closed at the end, so no test leaves a handle open
};

TEST_F(FlashTest, EveryUsbUpdateCaseBootsTheNewImageOnAGoodChip) {
  struct Row {
    const char* what;
    int port;
    std::uint32_t size;
    bool dualImage;
    Case which;
    BYTE bankByte;  // status byte 7 afterwards
  };
  const Row rows[] = {
      {"A: flash code, single bank", 1, 0x8000, false, Case::kA, 0x00},
      {"B: dual bank, single image", 2, 0x8000, false, Case::kB, 0x80},
      {"C: dual bank, dual image", 2, 0x10000, true, Case::kC, 0x81},
      {"D: ROM code, dual image", 3, 0x20000, true, Case::kD, 0x80},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SetUp();
    const std::vector<BYTE> image = Firmware(0x0123, row.size, row.dualImage);
    const Outcome out = Update(row.port, image, row.dualImage);
    EXPECT_EQ(out.which, row.which);
    EXPECT_TRUE(out.verified);
    ASSERT_NE(out.h, 0u);
    const std::array<BYTE, 32> st = Status(out.h);
    EXPECT_FALSE(InRom(st));
    EXPECT_EQ(Version(st), 0x0123);
    EXPECT_EQ(st[7], row.bankByte);
    // What the check reads in ROM code: the booted bank holds the image.
    const int bank = (st[7] & 0x80) != 0 ? st[7] & 1 : -1;
    if (row.dualImage) {
      EXPECT_EQ(Read(out.h, bank, image.size()), image);
    }
  }
}

TEST_F(FlashTest, DualBankUpdatesAlternateBanksAndKeepTheOldOneUntilValidated) {
  const std::vector<BYTE> v1 = Firmware(0x0130, 0x10000, true);
  Outcome out = Update(2, v1, true);
  ASSERT_NE(out.h, 0u);
  EXPECT_EQ(Status(out.h)[7], 0x81);
  const std::vector<BYTE> v2 = Firmware(0x0131, 0x10000, true);
  out = Update(2, v2, true);
  ASSERT_NE(out.h, 0u);
  std::array<BYTE, 32> st = Status(out.h);
  EXPECT_EQ(st[7], 0x80);
  EXPECT_EQ(Version(st), 0x0131);

  // Written but not validated: the reset keeps the running bank.
  DWORD h = out.h;
  ASSERT_EQ(hub.QvHub_VdCmdEnable(h, 3), 0);
  ASSERT_EQ(hub.QvHub_EraseFlash2(h, 0x0100, 5000), 0);
  ASSERT_TRUE(Write(h, Firmware(0x0132, 0x10000, true)));
  h = ResetAndReopen(h, 2, false);
  st = Status(h);
  EXPECT_EQ(st[7], 0x80);
  EXPECT_EQ(Version(st), 0x0131);

  // An image without its boot marker fails validation and never boots.
  std::vector<BYTE> broken = Firmware(0x0133, 0x10000, true);
  broken[kivbench::kBootMarkerOffset] = 0x00;
  ASSERT_EQ(hub.QvHub_VdCmdEnable(h, 3), 0);
  ASSERT_EQ(hub.QvHub_EraseFlash2(h, 0x0100, 5000), 0);
  ASSERT_TRUE(Write(h, broken));
  EXPECT_NE(hub.QvHub_ISPValidation2(h, 1), 0);
  h = ResetAndReopen(h, 2, false);
  EXPECT_EQ(Version(Status(h)), 0x0131);
}

TEST_F(FlashTest, ChipWithoutIspValidationBootsThePendingBank) {
  const std::vector<BYTE> image = Firmware(0x0140, 0x10000, true);
  DWORD h = OpenAt(5);
  ASSERT_EQ(hub.QvHub_VdCmdEnable(h, 3), 0);
  ASSERT_EQ(hub.QvHub_EraseFlash2(h, 0x0100, 5000), 0);
  ASSERT_TRUE(Write(h, image));
  EXPECT_NE(hub.QvHub_ISPValidation2(h, 1), 0);
  h = ResetAndReopen(h, 5, false);
  const std::array<BYTE, 32> st = Status(h);
  EXPECT_EQ(st[7], 0x81);
  EXPECT_EQ(Version(st), 0x0140);
}

TEST_F(FlashTest, SkippedEraseIsCaughtByTheReadBackUnderStrictNor) {
  const std::vector<BYTE> image = Firmware(0x0123, 0x8000, false);
  const Outcome out = Update(4, image, false, /*skipErase=*/true);
  EXPECT_EQ(out.which, Case::kA);
  EXPECT_FALSE(out.verified);
  SetUp();
  EXPECT_TRUE(Update(4, image, false).verified);
}

TEST_F(FlashTest, EraseInRomCodeLeavesNothingToBoot) {
  DWORD h = ResetAndReopen(OpenAt(1), 1, true);
  ASSERT_EQ(hub.QvHub_EraseFlash2(h, 0x0001, 5000), 0);  // low byte: external flash
  std::vector<BYTE> flash = Read(h, -1, 0x20000);
  EXPECT_EQ(flash, std::vector<BYTE>(0x20000, 0xFF));
  h = ResetAndReopen(h, 1, false);
  EXPECT_TRUE(InRom(Status(h)));
}

TEST_F(FlashTest, ResetReturnsAfterItsDelayWithTheSameInstance) {
  const DWORD h = OpenAt(1);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(hub.QvHub_SWReset(h), 0);
  BYTE b = 0;
  EXPECT_EQ(hub.QvHub_ReadMem(h, 0xE052, &b, 1), kErrAbsent);
  kiv::clock::Advance(kResetDelay - 1);
  EXPECT_EQ(OpenAt(1), 0u);
  kiv::clock::Advance(1);
  EXPECT_EQ(OpenAt(1), h);
  EXPECT_FALSE(InRom(Status(h)));

  // Back from a reset, vendor commands are off again.
  ASSERT_EQ(hub.QvHub_ResetCode(h, 0, 0), 0);
  kiv::clock::Advance(kResetDelay);
  EXPECT_EQ(hub.QvHub_ReadMem(h, 0xE052, &b, 1), kErrVendor);
}

TEST_F(FlashTest, RomCodeIsAnotherInstanceAndFlashCodeBringsTheFirstBack) {
  const DWORD flash = OpenAt(1);
  const DWORD rom = ResetAndReopen(flash, 1, true);
  ASSERT_NE(rom, 0u);
  EXPECT_NE(rom, flash);
  EXPECT_TRUE(InRom(Status(rom)));
  EXPECT_EQ(hub.QvHub_Status(flash, nullptr, 32), kErrAbsent);  // the old handle is gone
  EXPECT_EQ(ResetAndReopen(rom, 1, true), rom);
  EXPECT_EQ(ResetAndReopen(rom, 1, false), flash);
}

TEST_F(FlashTest, ResetFaultsDelayOrPreventTheReturn) {
  ASSERT_TRUE(kiv::test::AddFault("single", "reset", FaultMode::kLate, 700, 1));
  DWORD h = OpenAt(1);
  ASSERT_EQ(hub.QvHub_SWReset(h), 0);
  kiv::clock::Advance(kResetDelay + 699);
  EXPECT_EQ(OpenAt(1), 0u);
  kiv::clock::Advance(1);
  h = OpenAt(1);
  ASSERT_NE(h, 0u);

  ASSERT_TRUE(kiv::test::AddFault("single", "reset", FaultMode::kNever, 0, 1));
  ASSERT_EQ(hub.QvHub_SWReset(h), 0);
  kiv::clock::Advance(3600 * 1000);
  EXPECT_EQ(OpenAt(1), 0u);

  ASSERT_TRUE(kiv::test::AddFault("dual", "QvHub_FWReset", FaultMode::kFail, 0, 1));
  const DWORD d = OpenAt(2);
  EXPECT_EQ(hub.QvHub_FWReset(d, 0), 6);
  EXPECT_EQ(OpenAt(2), d);  // a failed reset leaves the hub where it was
}

TEST_F(FlashTest, SmbusUpdateSwitchesThePdToTheOtherArea) {
  constexpr BYTE kSlave = 0xD4;
  DWORD h = OpenAt(1);
  ASSERT_EQ(hub.QvHub_SmbusVdCmdEnable2(h, 1, kSlave), 0);
  auto icStatus = [&] {
    std::array<BYTE, 20> st{};
    EXPECT_EQ(hub.QvHub_SmbusGetICStatus2(h, st.data(), 20, kSlave), 0);
    return st;
  };
  auto verdict = [&](int addr) {
    BYTE v = 0;
    EXPECT_EQ(hub.QvHub_SmbusCheckCodeCRCValid(h, 1, addr, 0x20000, kSlave, &v), 0);
    return v;
  };
  // The update: the image into the area that does not run, in 27-byte
  // chunks, then the running area's marker zeroed, then the restart.
  auto update = [&](BYTE major, BYTE minor) {
    std::string error;
    std::vector<BYTE> image = kivbench::MakePdImage({.major = major, .minor = minor}, &error);
    ASSERT_FALSE(image.empty()) << error;
    const std::array<BYTE, 20> before = icStatus();
    ASSERT_EQ(before[0], 1);
    const int w = (16 - before[14]) * 8192;
    ASSERT_EQ(hub.QvHub_SmbusVdCmdEnable2(h, 3, kSlave), 0);
    for (std::size_t o = 0; o < image.size(); o += 27) {
      const int n = static_cast<int>(std::min<std::size_t>(27, image.size() - o));
      ASSERT_EQ(hub.QvHub_SmbusWriteFlash2(h, w + static_cast<int>(o), image.data() + o, n, kSlave), 0);
    }
    BYTE zero[2] = {0, 0};
    ASSERT_EQ(hub.QvHub_SmbusWriteFlash2(h, 0x27EF0 - w, zero, 2, kSlave), 0);
    ASSERT_EQ(hub.QvHub_SmbusReset2Flash2(h, kSlave), 0);
    ASSERT_EQ(hub.QvHub_SmbusVdCmdEnable2(h, 1, kSlave), 0);
  };

  EXPECT_EQ(verdict(0), 2);
  EXPECT_EQ(verdict(0x20000), 1);
  update(1, 3);
  std::array<BYTE, 20> st = icStatus();
  EXPECT_EQ(st[14], 16);
  EXPECT_EQ(st[3], 1);
  EXPECT_EQ(st[4], 3);
  EXPECT_EQ(verdict(0), 1);
  EXPECT_EQ(verdict(0x20000), 2);
  update(1, 4);  // back into the first area, over its zeroed header
  st = icStatus();
  EXPECT_EQ(st[14], 0);
  EXPECT_EQ(st[4], 4);

  // With no valid area the controller stays in ROM code.
  ASSERT_EQ(hub.QvHub_SmbusVdCmdEnable2(h, 3, kSlave), 0);
  ASSERT_EQ(hub.QvHub_SmbusEraseFlash2(h, 0, 5000, kSlave), 0);
  ASSERT_EQ(hub.QvHub_SmbusReset2Flash2(h, kSlave), 0);
  EXPECT_EQ(icStatus()[0], 0);
  EXPECT_EQ(OpenAt(1), h);  // the hub itself stayed on the bus
}

}  // namespace
