// The hub helper base on the bench: status bits, the I2C mailbox to the PD
// controller behind the hub, and the SMBus register helpers.
#include "access/zelfun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/hublibexternaluse.h"
#include "model/bench.h"
#include "platform/clock.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"

namespace {

using kivbench::Bench;
using kivbench::CallLog;
using kivbench::NodeRole;
using kivbench::Session;
using kiv::test::ScopedExeDir;

// Two chips on one root hub, so that the status tests have a contrast. "single" carries firmware
// and the PD at slave 0xD4, while "dual" is given no firmware. The text ends with a line break, so
// further tables can be appended to it.
constexpr const char* kPreset = R"(
[bench]
name = "zel"
[[root_hub]]
name = "pc"
ports = 8
ss_offset = 8
[[chip]]
name = "single"
parent = "pc"
port = 1
addr = 0x11
isp = true
firmware = { version = 0x0120 }
[[chip]]
name = "dual"
parent = "pc"
port = 2
addr = 0x12
dual_bank = true
isp = false
[[pd]]
name = "pd"
chip = "single"
slave = 0xD4
mcm_flash_id = [0xC2, 0x15]
area_a = { major = 1, minor = 2 }
)";

// Each test gets a new bench, virtual clock and loaded hub library. The library sits in the global
// g_pHubLib, so SetUp and TearDown must stay paired.
class ZelFun : public ::testing::Test {
 protected:
  void SetUp() override {
    kiv::clock::UseVirtual(0);
    std::string error;
    ASSERT_TRUE(Bench::UseMemory(std::string(kPreset) + m_extra, &error)) << error;
    g_pHubLib = new CHubLibLoader;
    // The program directory is redirected only until SetUp returns, so the library has to be
    // loaded while exe is in scope.
    ScopedExeDir exe(std::string(KIV_BIN_DIR) + "/");
    ASSERT_EQ(g_pHubLib->LoadZelHubLib(), 1);
    g_pHubLib->LoadProcs();
  }
  void TearDown() override {
    // Runs after a failed assertion too, so a test may turn the call log on without turning it off
    // itself.
    CallLog::Enable(false);
    g_pHubLib->FreeLib();
    delete g_pHubLib;
    g_pHubLib = nullptr;
    kiv::clock::UseReal(1.0);
  }
  // Opens the USB 2 half of a chip with vendor commands on.
  void Open(const char* chip) {
    DWORD inst = 0;
    {
      Session s(Bench::Get());
      inst = s.N(s.NodeOf(s.FindElement(chip), NodeRole::kU2)).devInst;
    }
    ASSERT_TRUE(g_pHubLib->QK_VdCmdEnable(inst, 1));
    zel._hDev = inst;
  }

  // Bench text added after kPreset. SetUp reads it before a test's body runs, so a test that fills
  // it must build the fixture again.
  std::string m_extra;
  CZelFun zel;
};

TEST_F(ZelFun, StatusBitsFollowTheChip) {
  Open("single");
  EXPECT_TRUE(zel.IsSingleBank());
  EXPECT_TRUE(zel.QK_SupportISPValidation());
  EXPECT_FALSE(zel.IsInRomCode());
  // Only this one bit of the byte is compared; the others are free to change.
  EXPECT_EQ(zel.ReadStatusByte0D() & 0x02, 0x02);
  Open("dual");  // erased flash: ROM code
  EXPECT_FALSE(zel.IsSingleBank());
  EXPECT_FALSE(zel.QK_SupportISPValidation());
  EXPECT_TRUE(zel.IsInRomCode());
}

// A false from these tests does not mean the opposite is true: a hub that cannot be read gives the
// same answer as a clear bit.
TEST_F(ZelFun, FailedStatusReadMakesEveryTestFalse) {
  zel._hDev = 0x7777;  // no such hub
  EXPECT_FALSE(zel.IsSingleBank());
  EXPECT_FALSE(zel.QK_SupportISPValidation());
  EXPECT_FALSE(zel.IsInRomCode());
  EXPECT_EQ(zel.ReadStatusByte0D(), 0);
}

TEST_F(ZelFun, FlashIdThroughTheMailboxSendsTheExactRequests) {
  Open("single");
  CallLog::Enable(true);
  CallLog::Take();
  BYTE id[2] = {0, 0};
  ASSERT_TRUE(zel.I2C_GetFlashID(0xD4, 0, 2, id));
  EXPECT_EQ(id[0], 0xC2);
  EXPECT_EQ(id[1], 0x15);
  const std::vector<kivbench::CallRecord> calls = CallLog::Take();
  // Guards the indexing below and leaves the total open. Only the two opening requests and the
  // closing read are pinned.
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(calls.front().entry, "QvHub_CtlPipeNoDataOut");
  EXPECT_EQ(calls[1].entry, "QvHub_CtlPipeOut");
  EXPECT_EQ(calls.back().entry, "QvHub_CtlPipeIn");
}

TEST_F(ZelFun, ReadReplyWithTheWrongCountFailsAndLeavesTheOutputAlone) {
  Open("single");
  BYTE out[4] = {9, 9, 9, 9};
  // The PD answers a command it does not know with the single byte 00.
  BYTE unknown[3] = {0x55, 0, 0};
  // The write succeeds although the PD does not know the command; the refusal shows only in the
  // reply, whose one byte does not match the three asked for next.
  EXPECT_TRUE(zel.I2C_WriteWait(0xD4, 1, 3, unknown));
  EXPECT_FALSE(zel.I2C_Read(0xD4, 0x80, 3, out));
  EXPECT_EQ(out[0], 9);
  EXPECT_FALSE(zel.I2C_Read(0xD4, 0x80, 255, out));  // no room for the count byte
}

TEST_F(ZelFun, WriteWaitGivesUpAfterOneHundredPolls) {
  m_extra = R"(
[[fault]]
target = "single"
op = "mailbox"
mode = "never"
)";
  // The bench text is fixed in SetUp, so the fault needs a second round. TearDown comes first to
  // free the library that SetUp would otherwise overwrite in g_pHubLib; the framework's own
  // TearDown then ends the second round.
  TearDown();
  SetUp();
  Open("single");
  CallLog::Enable(true);
  CallLog::Take();
  BYTE data[1] = {0};
  EXPECT_FALSE(zel.I2C_WriteWait(0xD4, 1, 1, data));
  int statusReads = 0;
  // A poll reads the status with one control-pipe read, so counting those entries counts the
  // polls.
  for (const auto& c : CallLog::Take()) statusReads += c.entry == "QvHub_CtlPipeIn" ? 1 : 0;
  EXPECT_EQ(statusReads, 100);
}

TEST_F(ZelFun, ConfigPhyMergesUnderTheMask) {
  Open("single");
  ASSERT_TRUE(g_pHubLib->QK_SmbusVdCmdEnable2(zel._hDev, 1, 0xD4));
  ASSERT_TRUE(zel.Qk_SmBus_WritePhy(0x20, 0x1234));
  // Only the bits under the mask change: 0x1234 without 0x00F0 is 0x1204, and 0x0050 put in gives
  // 0x1254. With mask 0 below, even the value 0xFFFF changes nothing.
  ASSERT_TRUE(zel.Qk_SmBus_ConfigPhy(0xD4, 0x20, 0x00F0, 0x0050));
  WORD value = 0;
  ASSERT_TRUE(zel.Qk_SmBus_ReadPhy(0x20, &value));
  EXPECT_EQ(value, 0x1254);
  ASSERT_TRUE(zel.Qk_SmBus_ConfigPhy(0xD4, 0x20, 0, 0xFFFF));
  ASSERT_TRUE(zel.Qk_SmBus_ReadPhy(0x20, &value));
  EXPECT_EQ(value, 0x1254);
  EXPECT_FALSE(zel.Qk_SmBus_ConfigPhy(0x30, 0x20, 0x00F0, 0x0050));  // nobody at that address
}

TEST_F(ZelFun, SmbusMemoryRoundTripUsesTheDefaultSlave) {
  Open("single");
  ASSERT_TRUE(g_pHubLib->QK_SmbusVdCmdEnable2(zel._hDev, 1, 0xD4));
  BYTE w[2] = {0xAB, 0xCD};
  // The write names no slave and the read names 0xD4, so equal bytes show that the write went to
  // the slave enabled above.
  ASSERT_TRUE(zel.Qk_SmBus_WriteMem(0x1000, 2, w));
  BYTE r[2] = {0, 0};
  ASSERT_TRUE(zel.Qk_SmBus_ReadMem(0xD4, 0x1000, 2, r));
  EXPECT_EQ(r[0], 0xAB);
  EXPECT_EQ(r[1], 0xCD);
}

}  // namespace
