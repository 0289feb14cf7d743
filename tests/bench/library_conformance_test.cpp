// The three stand-in libraries against the rules the program relies on,
// loaded from the binary directory as the program loads them, on an
// in-memory bench and the virtual clock.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "maker_libs.h"
#include "model/bench.h"
#include "platform/clock.h"
#include "platform/maker_abi.h"
#include "support/build_paths.h"

namespace {

using kivbench::Bench;
using kivbench::FaultMode;
using kivbench::NodeRole;
using kivbench::Session;

// hub1 (flash code, USB 3, a PD controller with its billboard, a SuperSpeed
// maker disk) on PC connector 1; hub2 (dual bank, ROM code, a high-speed
// disk) below hub1; an FT3-kind chip with a USB 2 half only on connector 2.
constexpr char kConformancePreset[] = R"(
[bench]
name = "conformance"

[[root_hub]]
name = "pc"
ports = 8
ss_offset = 8

[[chip]]
name = "hub1"
parent = "pc"
port = 1
vid = 0x2F7D
pid = 0x5411
rom_pid = 0x5410
addr = 0x21
revision = 4
ports = 4
usb3 = true
isp = true
firmware = { version = 0x0120, size = 32768 }

[[chip]]
name = "hub2"
parent = "hub1"
port = 1
vid = 0x2F7D
pid = 0x5421
rom_pid = 0x5420
rom_version = 0x0007
addr = 0x22
revision = 3
ports = 4
usb3 = true
dual_bank = true
isp = false

[[chip]]
name = "ft3"
parent = "pc"
port = 2
addr = 0x23
usb3 = false
ft3 = true

[[pd]]
name = "pd1"
chip = "hub1"
slave = 0xD4
silicon = 0x11
package = 0x05
vid = 0x2F7D
pid = 0xF3A6
rom_flags = 0x02
mcm_flash_id = [0xC2, 0x15]
area_a = { major = 1, minor = 2 }

[[billboard]]
name = "bb1"
parent = "hub1"
port = 4
pd = "pd1"

[[disk]]
name = "stick"
parent = "hub1"
port = 3
speed = "super"
letter = "E"
number = 1
maker = true
size_mb = 128

[[disk]]
name = "card"
parent = "hub2"
port = 2
speed = "high"
letter = "F"
number = 2
size_mb = 1
)";

// QvHub_Open order: each chip's USB 2 half before its USB 3 half.
enum Half { kHub1U2, kHub1U3, kHub2U2, kHub2U3, kFt3U2, kHalves };

// The same number as the slave entry of pd1 in the preset. Calls to any other address, such as the
// 0xD6 used below, must find nobody.
constexpr BYTE kPd1Slave = 0xD4;

// Fixture for the tests that need a bench. The libraries are loaded when the fixture object is
// built, before SetUp, and stay loaded through TearDown, so handles can still be closed there.
// Each test starts from a freshly parsed conformance bench, with one open handle per hub half kept
// in halves.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kiv::clock::UseVirtual();
    NewBench(kConformancePreset);
    ASSERT_TRUE(hub.Loaded()) << hub.Error();
    ASSERT_TRUE(dummy.Loaded()) << dummy.Error();
    ASSERT_TRUE(disk.Loaded()) << disk.Error();
  }
  // Undoes process-wide state. The call log is switched off and then emptied, so that records of a
  // test that stopped half way do not show up in the next test's log.
  void TearDown() override {
    CloseHalves();
    kivbench::CallLog::Enable(false);
    kivbench::CallLog::Take();
    kiv::clock::UseReal();
  }

  // Clearing the list makes a second call harmless, which matters because NewBench, TearDown and
  // the strict test may each call it in one test.
  void CloseHalves() {
    for (DWORD h : halves) hub.QvHub_Close(h);
    halves.clear();
  }

  // Closes the handles of the old bench before replacing it, then opens halves by counting up
  // until the first 0. Pushing them in that order is what lets a Half enumerator index the vector.
  void NewBench(const char* preset) {
    CloseHalves();
    std::string error;
    ASSERT_TRUE(Bench::UseMemory(preset, &error)) << error;
    // The loop counter itself is handed over by pointer. The scan works only because QvHub_Open
    // leaves the index alone, a rule that OpenCountsFromZeroAndNeverWritesTheIndex pins down.
    for (int i = 0;; ++i) {
      const DWORD h = hub.QvHub_Open(&i);
      if (h == 0) break;
      halves.push_back(h);
    }
    // Two halves each for hub1 and hub2 and one for ft3 make five. With another count the
    // enumerators would point at the wrong half or past the end.
    ASSERT_EQ(halves.size(), static_cast<std::size_t>(kHalves));
  }

  // Switches vendor commands on for one half and returns its handle, so it can stand inside
  // another call's argument list. It uses EXPECT because ASSERT cannot be used in a function that
  // returns a value. Calling it again for the same half is fine; several tests do so on each read.
  DWORD Enabled(Half half) {
    const DWORD h = halves[half];
    EXPECT_EQ(hub.QvHub_VdCmdEnable(h, 1), 0);
    return h;
  }

  // Looks up the device instance number the bench model gives a node, to compare with what the
  // libraries return. The result is 0 when the element has no node in that role. The session ends
  // with this function, so none is open when the caller goes on to call a library.
  static DWORD NodeInst(const char* element, NodeRole role) {
    Session s(Bench::Get());
    const int node = s.NodeOf(s.FindElement(element), role);
    return node < 0 ? 0 : s.N(node).devInst;
  }

  kiv::test::HubLibrary hub{KIV_BIN_DIR + "/QkHubLib.dll"};
  kiv::test::DummyLibrary dummy{KIV_BIN_DIR + "/QvDummy.dll"};
  kiv::test::DiskLibrary disk{KIV_BIN_DIR + "/QvCRLib.dll"};
  // Open handles in Half order. After an unplug the vector keeps its old entries, so they can
  // still be compared with a new scan.
  std::vector<DWORD> halves;
};

// Uses plain TEST because only symbol lookup is checked; no bench is set up and no entry point is
// called.
TEST(LibraryExports, EveryEntryPointExistsAndTheVariantLacksTheOptionalOnes) {
  const kiv::test::MakerLibrary full(KIV_BIN_DIR + "/QkHubLib.dll");
  const kiv::test::MakerLibrary noopt(KIV_BIN_DIR + "/noopt/QkHubLib.dll");
  const kiv::test::MakerLibrary dummy(KIV_BIN_DIR + "/QvDummy.dll");
  const kiv::test::MakerLibrary disk(KIV_BIN_DIR + "/QvCRLib.dll");
  ASSERT_TRUE(full.Loaded()) << full.Error();
  ASSERT_TRUE(noopt.Loaded()) << noopt.Error();
  ASSERT_TRUE(dummy.Loaded()) << dummy.Error();
  ASSERT_TRUE(disk.Loaded()) << disk.Error();
  for (const char* name : kiv::maker::kHubExports) {
    EXPECT_NE(full.Symbol(name), nullptr) << name;
    // The comparison below works both ways: these two names must be absent from the noopt build,
    // and every other name in the list must be present there.
    const bool optional =
        std::strcmp(name, "QvHub_SmbusCheckCodeCRCValid") == 0 || std::strcmp(name, "QvHub_CheckI2CMaster") == 0;
    EXPECT_EQ(noopt.Symbol(name) == nullptr, optional) << name;
  }
  for (const char* name : kiv::maker::kDummyExports) EXPECT_NE(dummy.Symbol(name), nullptr) << name;
  for (const char* name : kiv::maker::kDiskExports) EXPECT_NE(disk.Symbol(name), nullptr) << name;
}

TEST_F(LibraryTest, OpenCountsFromZeroAndNeverWritesTheIndex) {
  // Valid indexes run from 0 to 4, so kHalves, 5, is the first one past the end.
  int index = kHalves;
  EXPECT_EQ(hub.QvHub_Open(&index), 0u);
  EXPECT_EQ(index, kHalves);
  index = -1;
  EXPECT_EQ(hub.QvHub_Open(&index), 0u);
  EXPECT_EQ(hub.QvHub_Open(nullptr), 0u);
  index = kHub2U3;
  // QvMultiHub_Open must number the halves the same way and give the same handle value as
  // QvHub_Open. The Close that follows pairs with this extra open; the fixture closes its own
  // later.
  EXPECT_EQ(hub.QvMultiHub_Open(&index), halves[kHub2U3]);
  hub.QvHub_Close(halves[kHub2U3]);
  EXPECT_EQ(index, kHub2U3);
  // A handle is the device instance number of the half's node, which lets later tests compare
  // handles with numbers from the model.
  EXPECT_EQ(halves[kHub1U2], NodeInst("hub1", NodeRole::kU2));
  EXPECT_EQ(halves[kHub1U3], NodeInst("hub1", NodeRole::kU3));
  EXPECT_EQ(halves[kFt3U2], NodeInst("ft3", NodeRole::kU2));

  // An unplugged chip leaves no gap: the scan still ends at the first 0.
  {
    Session s(Bench::Get());
    s.SetPlugged(s.FindElement("hub2"), false);
  }
  std::vector<DWORD> seen;
  for (int i = 0;; ++i) {
    const DWORD h = hub.QvHub_Open(&i);
    if (h == 0) break;
    seen.push_back(h);
    hub.QvHub_Close(h);
  }
  // Without hub2 the chip ft3 moves from index 4 to index 2, yet its handle value stays the same,
  // so an index may not be kept across a plug change while the handle may.
  EXPECT_EQ(seen, (std::vector<DWORD>{halves[kHub1U2], halves[kHub1U3], halves[kFt3U2]}));
}

// None of the handles here goes through Enabled, so both calls must answer with the vendor mode
// still off.
TEST_F(LibraryTest, SpeedAndLocationWorkWithoutVendorCommands) {
  const DWORD pc = NodeInst("pc", NodeRole::kMain);
  struct Row {
    Half half;
    int speed;
    int port;
    DWORD parent;
  };
  // A hub's USB 2 half hangs below its parent's USB 2 half, and the USB 3 half below the USB 3
  // half, both on port 1 for hub2. The offset applies at the root hub only.
  const Row rows[] = {
      {kHub1U2, 2, 1, pc},
      {kHub1U3, 3, 9, pc},  // connector 1 + ss_offset 8
      {kHub2U2, 2, 1, halves[kHub1U2]},
      {kHub2U3, 3, 1, halves[kHub1U3]},
      {kFt3U2, 1, 2, pc},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.half);
    int code = -1;
    ASSERT_EQ(hub.QvHub_Speed(halves[row.half], &code), 0);
    EXPECT_EQ(code, row.speed);
    // Starting at -1, a value no row expects, shows a call that reports success without writing
    // its results.
    int port = -1;
    int parent = -1;
    ASSERT_EQ(hub.QvHub_GetLocation(halves[row.half], &port, &parent), 0);
    EXPECT_EQ(port, row.port);
    // The entry point delivers the parent's handle through an int, so it is cast back before
    // comparing.
    EXPECT_EQ(static_cast<DWORD>(parent), row.parent);
  }
}

// Numbers of two bytes are stored high byte first here: PID 0x5411 gives 0x54 then 0x11, and
// version 0x0120 gives 0x01 then 0x20. The PD controller's status block, tested further down, puts
// vid and pid low byte first.
TEST_F(LibraryTest, StatusBlockShowsIdentityBanksVersionAndCode) {
  std::array<BYTE, 32> st{};
  const DWORD h1 = Enabled(kHub1U3);
  ASSERT_EQ(hub.QvHub_Status(h1, st.data(), 32), 0);
  EXPECT_EQ(st[0], 0x2F);
  EXPECT_EQ(st[1], 0x7D);
  EXPECT_EQ(st[2], 0x54);
  EXPECT_EQ(st[3], 0x11);  // flash-code PID
  EXPECT_EQ(st[7], 0x00);  // single bank, bank 0
  EXPECT_EQ(st[10], 0x01);
  EXPECT_EQ(st[11], 0x20);  // version of the running image
  // Of bytes 13 and 15 only bit 0x02 is compared. It is set for hub1, which has isp = true and
  // runs flash code, and clear for hub2, which has neither.
  EXPECT_EQ(st[13] & 0x02, 0x02);
  EXPECT_EQ(st[15] & 0x02, 0x02);

  // Several bytes of the second block are expected to be 0. Filling with 0xEE first proves that
  // the call wrote them, and that nothing is left over from hub1.
  st.fill(0xEE);
  const DWORD h2 = Enabled(kHub2U2);
  ASSERT_EQ(hub.QvHub_Status(h2, st.data(), 32), 0);
  EXPECT_EQ(st[3], 0x20);  // ROM-code PID
  EXPECT_EQ(st[7], 0x80);  // dual bank
  EXPECT_EQ(st[10], 0x00);
  EXPECT_EQ(st[11], 0x07);  // ROM version
  EXPECT_EQ(st[13] & 0x02, 0);
  EXPECT_EQ(st[15] & 0x02, 0);  // ROM code
}

TEST_F(LibraryTest, AddressByteIsSharedByTheHalvesOfAChip) {
  // Enables vendor commands on the half before each read, so the checks below do not depend on
  // their order. On failure it reports and returns 0.
  auto byteAt = [&](Half half, int addr) {
    BYTE b = 0;
    EXPECT_EQ(hub.QvHub_ReadMem(Enabled(half), addr, &b, 1), 0);
    return b;
  };
  EXPECT_EQ(byteAt(kHub1U2, 0xE052), 0x21);
  EXPECT_EQ(byteAt(kHub1U3, 0xE052), 0x21);
  EXPECT_EQ(byteAt(kHub2U2, 0xE052), 0x22);
  EXPECT_EQ(byteAt(kHub2U3, 0xE052), 0x22);
  // Address 0xDFFF reads back the revision given in the preset, 4 for hub1 and 3 for hub2.
  EXPECT_EQ(byteAt(kHub1U2, 0xDFFF), 4);
  EXPECT_EQ(byteAt(kHub2U3, 0xDFFF), 3);
  // One memory behind both halves: a write through one reads back through the other.
  BYTE v = 0x5A;
  // Uses the bare handle because byteAt already enabled vendor commands on this half.
  ASSERT_EQ(hub.QvHub_WriteMem(halves[kHub1U2], 0xD820, &v, 1), 0);
  EXPECT_EQ(byteAt(kHub1U3, 0xD820), 0x5A);
}

// Taken together the rows fix the meaning of the codes: 1 is an operation refused in the present
// state, 2 a handle that names no hub, 3 a device that has gone, 4 vendor commands off, 5 an
// argument out of range and 6 an injected failure.
TEST_F(LibraryTest, ErrorCodesTellWhatWentWrong) {
  BYTE buf[64] = {};
  struct Case {
    const char* what;
    // The call is stored rather than made when the table is built. It captures by reference, so it
    // reads halves after the loop below has filled it for the row's own bench.
    std::function<int()> call;
    int expected;
  };
  // Some range rows miss by a single byte: 33 status bytes against 32, and efuse offset 120 plus 9
  // makes 129 against 128.
  const std::vector<Case> cases = {
      {"handle 0", [&] { return hub.QvHub_ReadMem(0, 0xE052, buf, 1); }, 2},
      {"made-up handle", [&] { return hub.QvHub_Status(0x7FFFFF, buf, 32); }, 2},
      {"a device's instance is no hub",
       [&] { return hub.QvHub_Speed(NodeInst("stick", NodeRole::kMain), nullptr); }, 2},
      {"vendor commands off", [&] { return hub.QvHub_ReadMem(halves[kHub1U2], 0xE052, buf, 1); },
       4},
      {"vendor mode 2", [&] { return hub.QvHub_VdCmdEnable(halves[kHub1U2], 2); }, 5},
      {"memory past its end",
       [&] { return hub.QvHub_ReadMem(Enabled(kHub1U2), 0xFFFF, buf, 2); }, 5},
      {"status longer than 32", [&] { return hub.QvHub_Status(Enabled(kHub1U2), buf, 33); }, 5},
      {"efuse past 128 bytes",
       [&] { return hub.QvHub_ReadEfuse(Enabled(kHub1U2), 120, buf, 9); }, 5},
      {"flash past a single bank",
       [&] { return hub.QvHub_ReadFlash2(Enabled(kHub1U2), 0x1FFF0, buf, 32); }, 5},
      {"reset code (1, 0)", [&] { return hub.QvHub_ResetCode(halves[kHub1U2], 1, 0); }, 5},
      {"flash code on a single bank refuses writes",
       [&] { return hub.QvHub_WriteFlash2(Enabled(kHub1U2), 0, buf, 16); }, 1},
      {"validation in ROM code", [&] { return hub.QvHub_ISPValidation2(Enabled(kHub2U2), 1); },
       1},
      {"unplugged chip",
       [&] {
         // The handle is taken and enabled while the chip is still plugged in. That is why the
         // answer is 3 for a vanished device and not 2 for a bad handle.
         const DWORD h = Enabled(kHub2U3);
         {
           Session s(Bench::Get());
           s.SetPlugged(s.FindElement("hub2"), false);
         }
         return hub.QvHub_Status(h, buf, 32);
       },
       3},
      {"injected failure",
       [&] {
         // The fault names the element hub1, so it hits a read through either half. It names only
         // QvHub_ReadMem, so the enabling call inside Enabled still succeeds.
         kiv::test::AddFault("hub1", "QvHub_ReadMem", FaultMode::kFail);
         return hub.QvHub_ReadMem(Enabled(kHub1U3), 0xE052, buf, 1);
       },
       6},
      {"dropped off the bus by a fault",
       [&] {
         // A dropped device has to stay gone for other entry points too. The first call must
         // return 3, and only then does the result of QvHub_Speed count. Any other first code is
         // returned negated, for example 6 as -6, so that it cannot be taken for the expected 3.
         kiv::test::AddFault("hub1", "QvHub_Status", FaultMode::kDrop);
         const DWORD h = Enabled(kHub1U2);
         const int first = hub.QvHub_Status(h, buf, 32);
         return first == 3 ? hub.QvHub_Speed(h, reinterpret_cast<int*>(buf)) : -first;
       },
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new bench for each row keeps an unplugged chip or a fault from one row out of the next.
    NewBench(kConformancePreset);
    EXPECT_EQ(c.call(), c.expected);
  }
}

// A value fault changes the data and not the return code, so each call still reports 0.
TEST_F(LibraryTest, InjectedValuesReplaceWhatIsRead) {
  // The last argument is the count: this fault serves one read and is then used up.
  kiv::test::AddFault("hub1", "QvHub_ReadMem", FaultMode::kValue, 0x00, 1);
  // The target "*" matches any element, and with no count given the fault does not run out. It
  // turns the speed code of hub2's USB 3 half from 3 into 1.
  kiv::test::AddFault("*", "QvHub_Speed", FaultMode::kValue, 1);
  BYTE b = 0xEE;
  const DWORD h = Enabled(kHub1U2);
  ASSERT_EQ(hub.QvHub_ReadMem(h, 0xE052, &b, 1), 0);
  EXPECT_EQ(b, 0x00);
  ASSERT_EQ(hub.QvHub_ReadMem(h, 0xE052, &b, 1), 0);
  EXPECT_EQ(b, 0x21);  // the fault hit once
  int code = 0;
  ASSERT_EQ(hub.QvHub_Speed(halves[kHub2U3], &code), 0);
  EXPECT_EQ(code, 1);
}

// Writes can only set bits: 0x0F, then 0xF0, then 0x00 at offset 5 leave 0x0F | 0xF0 | 0x00 =
// 0xFF. The loop over all 128 bytes also proves that the neighbours were not touched.
TEST_F(LibraryTest, EfuseIsOneTimeProgrammable) {
  const DWORD h = Enabled(kHub1U2);
  BYTE low = 0x0F;
  BYTE high = 0xF0;
  BYTE zero = 0x00;
  ASSERT_EQ(hub.QvHub_WriteEfuse(h, 5, &low, 1), 0);
  ASSERT_EQ(hub.QvHub_WriteEfuse(h, 5, &high, 1), 0);
  ASSERT_EQ(hub.QvHub_WriteEfuse(h, 5, &zero, 1), 0);  // blown bits stay blown
  std::array<BYTE, 128> fuse{};
  ASSERT_EQ(hub.QvHub_ReadEfuse(h, 0, fuse.data(), 128), 0);
  for (int i = 0; i < 128; ++i) EXPECT_EQ(fuse[static_cast<std::size_t>(i)], i == 5 ? 0xFF : 0x00) << i;
}

TEST_F(LibraryTest, PhyRegistersAreSixteenBitsLowByteFirst) {
  const DWORD h = Enabled(kHub1U2);
  // The address counts registers, not bytes. Four bytes from 0x10 put 0x1234 into register 0x10
  // and 0x5678 into register 0x11, so a read at 0x11 starts with 0x78.
  BYTE out[4] = {0x34, 0x12, 0x78, 0x56};
  ASSERT_EQ(hub.QvHub_TpcPhyWrite(h, 0, 0, 0x10, out, 4), 0);
  BYTE in[2] = {};
  ASSERT_EQ(hub.QvHub_TpcPhyRead(h, 0, 0, 0x11, in, 2), 0);
  EXPECT_EQ(in[0], 0x78);
  EXPECT_EQ(in[1], 0x56);
  EXPECT_EQ(hub.QvHub_TpcPhyRead(h, 0, 0, 0xFF, in, 4), 5);  // runs past register 0xFF
  EXPECT_EQ(hub.QvHub_PhyRead(h, 0, 0, 0x10, in, 2), 0);     // the other register file
  // The OR is 0 only if both bytes are, so the value written to register 0x10 above must not show
  // up in this register file.
  EXPECT_EQ(in[0] | in[1], 0);
}

// Finds the limits by one call at the limit and one past it: 28 bytes for an efuse write, 27 for a
// flash read or write. Longer efuse reads and memory writes are accepted, and so is a flash write
// of length 0.
TEST_F(LibraryTest, SmbusTransfersKeepTheirPerCallLimits) {
  const DWORD h = Enabled(kHub1U2);
  // The PD controller needs its own vendor mode besides the hub's. Without it the flash rows would
  // fail for that reason and tell nothing about lengths.
  ASSERT_EQ(hub.QvHub_SmbusVdCmdEnable2(h, 1, kPd1Slave), 0);
  std::array<BYTE, 64> buf{};
  struct Row {
    const char* what;
    // One pointer type serves all rows because these entry points share a signature.
    PFN_QvHub_SmbusWriteEfuse call;
    int len;
    bool ok;
  };
  const Row rows[] = {
      {"efuse write of 28", hub.QvHub_SmbusWriteEfuse, 28, true},
      {"efuse write of 29", hub.QvHub_SmbusWriteEfuse, 29, false},
      {"efuse read of 40", hub.QvHub_SmbusReadEfuse, 40, true},
      {"flash write of 27", hub.QvHub_SmbusWriteFlash2, 27, true},
      {"flash write of 28", hub.QvHub_SmbusWriteFlash2, 28, false},
      {"flash write of 0", hub.QvHub_SmbusWriteFlash2, 0, true},
      {"flash read of 27", hub.QvHub_SmbusReadFlash2, 27, true},
      {"flash read of 28", hub.QvHub_SmbusReadFlash2, 28, false},
      {"memory write of 64", hub.QvHub_SmbusWriteMemory, 64, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Only success or refusal is compared here; the next test checks the exact code for a length
    // that is too long.
    EXPECT_EQ(row.call(h, 0, buf.data(), row.len, kPd1Slave) == 0, row.ok);
  }
  // Nobody answers at another address, nor behind a chip without a PD controller.
  EXPECT_NE(hub.QvHub_SmbusReadMemory(h, 0, buf.data(), 1, 0xD6), 0);
  // The preset gives hub2 no PD controller, so even the right slave address fails there.
  EXPECT_NE(hub.QvHub_SmbusVdCmdEnable2(Enabled(kHub2U2), 1, kPd1Slave), 0);
}

TEST_F(LibraryTest, SmbusFlashNeedsThePdVendorModeAndLogsEachCall) {
  const DWORD h = Enabled(kHub1U3);
  BYTE buf[28] = {};
  // Vendor commands are on for the hub but not yet for the PD controller, which gives the same
  // code 4 as a hub with vendor commands off.
  EXPECT_EQ(hub.QvHub_SmbusWriteFlash2(h, 0, buf, 16, kPd1Slave), 4);
  ASSERT_EQ(hub.QvHub_SmbusVdCmdEnable2(h, 3, kPd1Slave), 0);
  // Logging starts only after the setup calls, so exactly the two calls below are recorded. The
  // refused one must be logged as well, with its code.
  kivbench::CallLog::Enable(true);
  EXPECT_EQ(hub.QvHub_SmbusWriteEfuse(h, 0x1C, buf, 28, kPd1Slave), 0);
  EXPECT_EQ(hub.QvHub_SmbusWriteEfuse(h, 0x38, buf, 29, kPd1Slave), 5);
  const std::vector<kivbench::CallRecord> log = kivbench::CallLog::Take();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].entry, "QvHub_SmbusWriteEfuse");
  // Address and slave appear in lower-case hex and the length in decimal. Only this part of the
  // text is compared, which leaves the rest of the argument string free to change.
  EXPECT_NE(log[0].args.find("addr=0x1c len=28 slave=0xd4"), std::string::npos) << log[0].args;
  EXPECT_EQ(log[0].result, 0);
  EXPECT_NE(log[1].args.find("len=29"), std::string::npos) << log[1].args;
  EXPECT_EQ(log[1].result, 5);
}

// Reaches the same controller three ways: over SMBus through the hub, by VDM through the hub, and
// through the billboard device. Mind the opposite return values: the hub entry points give 0 for
// success, while the QvDummy ones used here give 0 for failure.
TEST_F(LibraryTest, PdIcStatusAndBillboardShareOnePdController) {
  const DWORD h = Enabled(kHub1U2);
  ASSERT_EQ(hub.QvHub_SmbusVdCmdEnable2(h, 1, kPd1Slave), 0);
  std::array<BYTE, 20> st{};
  ASSERT_EQ(hub.QvHub_SmbusGetICStatus2(h, st.data(), 20, kPd1Slave), 0);
  // Traceable to the preset: silicon 0x11 is byte 2, version 1.2 is bytes 3 and 4, package 0x05 is
  // byte 7, vid 0x2F7D is 0x7D 0x2F in bytes 9 and 10, pid 0xF3A6 follows the same way, and
  // rom_flags 0x02 is byte 13.
  const std::array<BYTE, 20> expected = {1, 0, 0x11, 1, 2, 0, 0, 0x05, 0, 0x7D, 0x2F, 0xA6, 0xF3, 0x02, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(st, expected);

  int index = 1;
  EXPECT_EQ(dummy.QvDummy_Open(&index), 0);  // only one billboard
  index = 0;
  ASSERT_NE(dummy.QvDummy_Open(&index), 0);
  std::array<BYTE, 20> viaBillboard{};
  ASSERT_NE(dummy.QvDummy_GetICStatus(viaBillboard.data(), 20), 0);
  EXPECT_EQ(viaBillboard, expected);
  std::array<BYTE, 20> viaVdm{};
  ASSERT_EQ(hub.QvHub_VDMGetICStatus(h, viaVdm.data(), 20), 0);
  EXPECT_EQ(viaVdm, expected);

  BYTE two[2] = {0xAB, 0xCD};
  // Written over SMBus and read through the billboard, then the other way round at 0x0040, so
  // neither path can pass by keeping a copy of its own.
  ASSERT_EQ(hub.QvHub_SmbusWriteMemory(h, 0x1234, two, 2, kPd1Slave), 0);
  BYTE back[2] = {};
  ASSERT_NE(dummy.QvDummy_ReadMem(0x1234, back, 2), 0);
  EXPECT_EQ(back[0], 0xAB);
  EXPECT_EQ(back[1], 0xCD);
  BYTE one = 0x77;
  ASSERT_NE(dummy.QvDummy_WriteMem(0x0040, &one, 1), 0);
  ASSERT_EQ(hub.QvHub_SmbusReadMemory(h, 0x0040, back, 1, kPd1Slave), 0);
  EXPECT_EQ(back[0], 0x77);
  BYTE phy[2] = {0x01, 0x80};
  ASSERT_EQ(hub.QvHub_SmbusWritePhy(h, 0x20, phy, 2, kPd1Slave), 0);
  ASSERT_NE(dummy.QvDummy_ReadPhy(0x20, back, 2), 0);
  EXPECT_EQ(back[0], 0x01);
  EXPECT_EQ(back[1], 0x80);
  EXPECT_EQ(dummy.QvDummy_Status(st.data(), 20), 1);
  EXPECT_EQ(dummy.QvDummy_ReadEfuse(0, st.data(), 20), 1);

  // The QvDummy calls take no handle and work on the device last opened, so closing it makes the
  // next read fail.
  dummy.QvDummy_Close();
  EXPECT_EQ(dummy.QvDummy_ReadMem(0x1234, back, 2), 0);  // nothing open
  ASSERT_NE(dummy.QvDummy_Open(&index), 0);
  {
    // This time the device is unplugged while still open; the call has to notice that by itself.
    // The Close at the end ends that open even though the device has gone.
    Session s(Bench::Get());
    s.SetPlugged(s.FindElement("bb1"), false);
  }
  EXPECT_EQ(dummy.QvDummy_GetICStatus(st.data(), 20), 0);  // gone with its device
  dummy.QvDummy_Close();
}

// The program's mailbox helpers, byte for byte: a write of cmd to slave,
// polls until a status bit shows, then a read of rlen + 1 bytes.
struct I2cResult {
  // Rounds of the status loop, at most 100. A transfer that is ready at once counts 1.
  int polls = 0;
  // The last status byte read. Bit 0x01 means done, bits 0x06 report an error, and 0 in the low
  // three bits means still waiting.
  BYTE status = 0;
  // Stays empty unless the done bit came up. Its first byte precedes the data; for a known command
  // with rlen 2 it is 0x02.
  std::vector<BYTE> reply;
};

// Each 8-byte array is a USB setup packet: request type (0x40 vendor out, 0xC0 vendor in),
// request, then value, index and length, each low byte first. For a 3-byte command the data packet
// therefore has length 3, and the one before it carries the slave address and the count.
I2cResult I2cTransfer(const kiv::test::HubLibrary& hub, DWORD h, BYTE slave, std::vector<BYTE> cmd, BYTE rlen) {
  I2cResult r;
  const BYTE n = static_cast<BYTE>(cmd.size());
  // This packet arms the write and has to come before the data; MailboxAnswersTheFlashIdRequest
  // shows that data without it is refused.
  BYTE write[8] = {0x40, 0xF6, 0x02, slave, 0x80, n, 0x00, 0x00};
  EXPECT_EQ(hub.QvHub_CtlPipeNoDataOut(h, write), 0);
  BYTE data[8] = {0x40, 0xC6, 0x01, n, 0x00, 0x00, n, 0x00};
  EXPECT_EQ(hub.QvHub_CtlPipeOut(h, data, cmd.data()), 0);
  BYTE latch[8] = {0x40, 0xF6, 0x00, slave, 0x80, 0x00, 0x00, 0x00};
  BYTE readStatus[8] = {0xC0, 0xD1, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
  // Ends on the done bit or on either error bit. The bound of 100 ends the loop when the mailbox
  // never answers.
  while (r.polls < 100 && (r.status & 0x07) == 0) {
    ++r.polls;
    EXPECT_EQ(hub.QvHub_CtlPipeNoDataOut(h, latch), 0);
    EXPECT_EQ(hub.QvHub_CtlPipeIn(h, readStatus, &r.status), 0);
  }
  // Covers both an error and running out of polls. The caller tells them apart by status, which is
  // 0 in its low bits in the second case.
  if ((r.status & 0x01) == 0) return r;
  const BYTE len = static_cast<BYTE>(rlen + 1);
  BYTE read[8] = {0x40, 0xF6, 0x01, slave, 0x80, len, 0x00, 0x00};
  EXPECT_EQ(hub.QvHub_CtlPipeNoDataOut(h, read), 0);
  BYTE readBuffer[8] = {0xC0, 0xD6, 0x80, 0x00, 0x00, 0x00, len, 0x00};
  // A byte the library fails to fill stays 0xEE and shows up in the comparison.
  r.reply.assign(len, 0xEE);
  EXPECT_EQ(hub.QvHub_CtlPipeIn(h, readBuffer, r.reply.data()), 0);
  return r;
}

TEST_F(LibraryTest, MailboxAnswersTheFlashIdRequest) {
  const DWORD h = Enabled(kHub1U2);
  I2cResult id = I2cTransfer(hub, h, kPd1Slave, {0x04, 0x00, 0x02}, 2);
  EXPECT_EQ(id.status & 0x07, 0x01);
  // The two bytes after the leading 0x02 are the mcm_flash_id of pd1 in the preset.
  EXPECT_EQ(id.reply, (std::vector<BYTE>{0x02, 0xC2, 0x15}));

  I2cResult other = I2cTransfer(hub, h, kPd1Slave, {0x05, 0x00, 0x02}, 2);
  // An unknown command still completes with the done bit, as the full three-byte reply shows; only
  // its leading byte tells that there is no answer in it.
  ASSERT_EQ(other.reply.size(), 3u);
  EXPECT_EQ(other.reply[0], 0x00);  // unknown command

  I2cResult nobody = I2cTransfer(hub, h, 0xD6, {0x04, 0x00, 0x02}, 2);
  EXPECT_EQ(nobody.status & 0x01, 0);
  // An error bit means that the loop ended because of the missing slave and not because the polls
  // ran out.
  EXPECT_NE(nobody.status & 0x06, 0);  // the error shows as a status bit

  BYTE bad[8] = {0xC0, 0xA5, 0, 0, 0, 0, 1, 0};
  BYTE sink = 0;
  EXPECT_NE(hub.QvHub_CtlPipeIn(h, bad, &sink), 0);  // unknown request stalls
  BYTE unarmed[8] = {0x40, 0xC6, 0x01, 0x03, 0x00, 0x00, 0x03, 0x00};
  BYTE cmd[3] = {0x04, 0x00, 0x02};
  EXPECT_NE(hub.QvHub_CtlPipeOut(h, unarmed, cmd), 0);  // data with no write armed
}

TEST_F(LibraryTest, MailboxDoneBitFollowsTheInjectedDelay) {
  const DWORD h = Enabled(kHub1U2);
  // Value 0 and count 3: three polls see no done bit, the fault is then used up, and the fourth
  // poll succeeds.
  kiv::test::AddFault("hub1", "mailbox", FaultMode::kNever, 0, 3);
  I2cResult late = I2cTransfer(hub, h, kPd1Slave, {0x04, 0x00, 0x02}, 2);
  EXPECT_EQ(late.polls, 4);
  EXPECT_EQ(late.reply, (std::vector<BYTE>{0x02, 0xC2, 0x15}));

  // Without a count the fault stays in force, so all 100 polls are spent and the status is still
  // 0.
  kiv::test::AddFault("hub1", "mailbox", FaultMode::kNever);
  I2cResult never = I2cTransfer(hub, h, kPd1Slave, {0x04, 0x00, 0x02}, 2);
  EXPECT_EQ(never.polls, 100);
  EXPECT_EQ(never.status, 0);
  EXPECT_TRUE(never.reply.empty());
}

// The disk library returns 1 for success and 0 for failure, the reverse of the hub library, and an
// open gives 0 when the index has no disk.
TEST_F(LibraryTest, DisksOpenReadWriteAndTellTheirPlace) {
  int index = 0;
  const DWORD maker = disk.QVOpenZelUsbStor(&index);
  ASSERT_NE(maker, 0u);
  index = 1;
  EXPECT_EQ(disk.QVOpenZelUsbStor(&index), 0u);  // one disk of the maker's kind
  // This entry point counts every disk, so the index of 1 that failed just above finds the card
  // here.
  const DWORD card = disk.QVOpenUsbDisk(&index);
  ASSERT_NE(card, 0u);
  index = 2;
  EXPECT_EQ(disk.QVOpenUsbDisk(&index), 0u);

  EXPECT_EQ(disk.QVGetHandleInst(maker), NodeInst("stick", NodeRole::kMain));
  struct Row {
    DWORD h;
    int port;
    int hubIndex;
    int speed;
  };
  // The hub index uses the numbering of QvHub_Open, hence the Half enumerators. The SuperSpeed
  // stick is found below hub1's USB 3 half, the high-speed card below hub2's USB 2 half.
  for (const Row& row : {Row{maker, 3, kHub1U3, 3}, Row{card, 2, kHub2U2, 2}}) {
    int port = -1;
    int hubIndex = -2;
    ASSERT_EQ(disk.QVGetUsbLocation(row.h, &port, &hubIndex), 1);
    EXPECT_EQ(port, row.port);
    EXPECT_EQ(hubIndex, row.hubIndex);
    std::array<BYTE, 32> st{};
    ASSERT_EQ(disk.QVPpStatus(row.h, st.data(), 32), 1);
    // The low four bits of byte 21 hold the same speed codes as QvHub_Speed, 3 for the stick and 2
    // for the card.
    EXPECT_EQ(st[21] & 0x0F, row.speed);
  }

  // The LBA and size the disk test uses.
  std::vector<BYTE> out(128 * 512);
  // Gives neighbouring bytes different values, cut to 8 bits: index 0 gives 3, index 36 gives 255
  // and index 37 gives 262, stored as 6.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<BYTE>(i * 7 + 3);
  // LBA 204800 times 512 is 100 MiB, which lies inside the 128 MiB stick; 128 blocks are the 65536
  // bytes of the buffer.
  ASSERT_EQ(disk.QVPpWrite10(maker, 204800, 128, out.data(), static_cast<int>(out.size())), 1);
  std::vector<BYTE> in(out.size(), 0);
  ASSERT_EQ(disk.QVPpRead10(maker, 204800, 128, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(in, out);
  ASSERT_EQ(disk.QVPpRead10(card, 0, 1, in.data(), 512), 1);
  EXPECT_EQ(in[0], 0);  // another disk, never written
  // 1 MiB holds 2048 blocks, so 2047 is the last one and a read of two blocks ends one past it.
  EXPECT_EQ(disk.QVPpRead10(card, 2047, 2, in.data(), 1024), 0);  // past a 1 MiB disk
  EXPECT_EQ(disk.QVPpRead10(maker, 0, 2, in.data(), 512), 0);     // buffer too small

  EXPECT_EQ(disk.QVClose(card), 1);
  // A closed handle is refused by a second close and no longer maps to a device instance.
  EXPECT_EQ(disk.QVClose(card), 0);
  EXPECT_EQ(disk.QVGetHandleInst(card), 0u);
  EXPECT_EQ(disk.QVClose(maker), 1);
}

TEST_F(LibraryTest, DiskLocationFaultLeavesThePortZeroForTheFallback) {
  // The fault names QVGetUsbLocation alone. That call still returns 1 but with port 0, so a caller
  // has to look at the port and not just at the return value; QVGetLocation then gives the real
  // port 3.
  kiv::test::AddFault("stick", "QVGetUsbLocation", FaultMode::kValue, 0);
  int index = 0;
  const DWORD h = disk.QVOpenUsbDisk(&index);
  ASSERT_NE(h, 0u);
  int port = -1;
  int hubIndex = -1;
  ASSERT_EQ(disk.QVGetUsbLocation(h, &port, &hubIndex), 1);
  EXPECT_EQ(port, 0);
  ASSERT_EQ(disk.QVGetLocation(h, &port, &hubIndex), 1);
  EXPECT_EQ(port, 3);
  disk.QVClose(h);
}

TEST_F(LibraryTest, StrictHandlesNeedAnOpenHandleInThisProcess) {
  // A bench of its own with a single chip, loaded directly because NewBench insists on five
  // halves.
  constexpr char kStrict[] = R"(
[bench]
name = "strict"
strict_handles = true

[[root_hub]]
name = "pc"
ports = 2

[[chip]]
name = "hub"
parent = "pc"
port = 1
)";
  // The old handles are closed while their bench is still there. It also leaves halves empty, so
  // TearDown has nothing from the old bench to close.
  CloseHalves();
  std::string error;
  ASSERT_TRUE(Bench::UseMemory(kStrict, &error)) << error;
  int index = 0;
  const DWORD h = hub.QvHub_Open(&index);
  ASSERT_NE(h, 0u);
  hub.QvHub_Close(h);
  int code = 0;
  // The chip is still plugged in, but with strict_handles the closed handle counts as invalid and
  // gives 2.
  EXPECT_EQ(hub.QvHub_Speed(h, &code), 2);
  // Opening again returns the same number, so it is the open that makes the handle usable, not a
  // new value.
  ASSERT_EQ(hub.QvHub_Open(&index), h);
  EXPECT_EQ(hub.QvHub_Speed(h, &code), 0);
  hub.QvHub_Close(h);
  EXPECT_EQ(kivbench::HandleTracker::Leaks(), "");
}

TEST_F(LibraryTest, LedTpcAndSwitchStateAreRecorded) {
  const DWORD h = halves[kHub1U2];
  EXPECT_EQ(hub.QvHub_SetLed2(h, 0, 3), 0);
  // Mode 4 is refused as out of range. The check of ledMode below also shows that the refused call
  // left the 3 in place.
  EXPECT_EQ(hub.QvHub_SetLed2(h, 0, 4), 5);
  EXPECT_EQ(hub.QvHub_TPCSortingEnable(h), 0);
  hub.QvHub_SwitchAllHubSS(1);
  BYTE state = 0xEE;
  {
    // Looks at the model behind the library. The braces end the session before the next library
    // call.
    Session s(Bench::Get());
    kivbench::ChipState& chip = s.E(s.FindElement("hub1")).chip;
    EXPECT_EQ(chip.ledMode, 3);
    EXPECT_EQ(chip.tpcSorting, 1);
    // QvHub_SwitchAllHubSS takes no handle, so its state is kept in the bench header and not with
    // a chip.
    EXPECT_EQ(s.H().ssAll, 1);
    // Plants the state that the call to QvHub_TPCConnection below has to report.
    chip.tpcConnected = 1;
  }
  ASSERT_EQ(hub.QvHub_TPCConnection(h, &state), 0);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(hub.QvHub_SendUrb(h, nullptr, 0), 1);  // resolved, never called
}

}  // namespace
