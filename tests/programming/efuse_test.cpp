// The efuse step on an in-memory bench and the virtual clock: the update
// writes the half of the file that the chip revision selects, confirms it and
// resets the hub; the check only compares; the tree does the child hubs
// first. The bench's own efuse bytes and its call log are the witnesses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config/logger.h"
#include "config/user_ini.h"
#include "model/bench.h"
#include "model/image_writer.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "programming/devflow.h"
#include "programming/zelthread.h"
#include "support/flow_bench.h"
#include "support/temp_dir.h"
#include "views/slot_pane.h"

namespace {

using kivbench::Bench;
using kivbench::CallLog;
using kivbench::CallRecord;
using kivbench::Session;
using kiv::test::CallsTo;
using kiv::test::HubOf;
using kiv::test::UseBench;

// Bytes in one chip's efuse. An 80-byte file holds two images of this size, one for each group of
// chip revisions, while a 40-byte file is a single image.
constexpr int kEfuse = 40;

// Gives one [[chip]] table that ends in a blank line, so several results can simply be joined into
// a preset. The firmware entry matters: a chip without one sits in its ROM code instead of running
// firmware.
std::string EfuseChip(const std::string& name, const std::string& parent, int port, int revision) {
  return kiv::StrFormat(
      "[[chip]]\nname = \"%s\"\nparent = \"%s\"\nport = %d\nusb3 = false\nrevision = %d\n"
      "firmware = { version = 0x0120, size = 32768 }\n\n",
      name.c_str(), parent.c_str(), port, revision);
}

// "hub" on the PC with two child chips; faults and other additions follow.
std::string EfusePreset(int revision, const std::string& more = "") {
  // The revision argument reaches the top hub alone. Both children stay at revision 3, so their
  // expected bytes come from the first half of their file whatever the test does with the hub.
  return kiv::test::PresetOnPc("efuse", EfuseChip("hub", "pc", 1, revision) + EfuseChip("childA", "hub", 1, 3) +
                                            EfuseChip("childB", "hub", 2, 3) + more);
}

// The extra text is made of further key lines for the fault table, parted by newlines, for example
// a mode, then a count or an address range.
std::string EfuseFault(const std::string& target, const std::string& op, const std::string& extra) {
  return kiv::test::FaultTable(target, op, extra);
}

// Tests go in by two doors. MP_EfuseTree opens and closes the hubs itself and adds the "Begin" and
// "End" lines; MP_UpdateEfuse and MP_CheckEfuse need OpenHub first and show just their own
// messages, which is why expected texts differ between tests.
class EfuseFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside a helper leaves that helper alone, so the wrapper is what ends SetUp
    // when the library did not load.
    ASSERT_NO_FATAL_FAILURE(kiv::test::EnsureHubLibLoaded());
    // The start state of every test is a usual 80-byte update without re-update and with the
    // children left alone. Settings that a test later changes through GetUserIni are first set
    // here through the guard; keep to that when a test needs another one.
    m_settings.Set(&CUserIni::m_iEnableSMBUS, 0);
    m_settings.Set(&CUserIni::m_iWaitHubRemoveTime, 1000);
    m_settings.Set(&CUserIni::m_iUpdateEFUSE, 1);
    m_settings.Set(&CUserIni::m_iCheckEFUSE, 0);
    m_settings.Set(&CUserIni::m_iEFUSEReUpdateEnable, 0);
    m_settings.Set(&CUserIni::m_iCheckEfuseNewLength, 0);
    m_settings.Set(&CUserIni::m_iFlashOrEfuseLevel1, 0);
    m_flow._pZelThread = &m_slot;
    m_flow._pRightView = &m_pane;
  }
  void TearDown() override {
    // The console binding and the exit code are global and would reach into the next test, so both
    // go back to their idle values here along with the open device.
    m_flow.MP_CloseDevice();
    BindConsoleOutput(-1);
    g_nExitCode = 0;
  }

  // The efuse file of a level, loaded into its buffer slot as the shell does.
  std::vector<BYTE> LoadFile(int level, std::uint32_t size, std::uint8_t seed) {
    // Makes the bytes, writes them as "ef0.bin" for level 0 or "ef1.bin" for level 1, then sets
    // the path and loads it, in that order because LoadPath takes the slot and not a name. The
    // bytes are also returned so that a test can compare the chip with them.
    std::string error;
    std::vector<BYTE> bytes = kivbench::MakeEfuse(size, seed, &error);
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_EQ(bytes.size(), size) << error;
    const std::string name = kiv::StrFormat("ef%d.bin", level);
    m_dir.Write(name, std::string(bytes.begin(), bytes.end()));
    m_flow.SetPath(CMpConfig::EfPathSlot(level), m_dir.File(name));
    EXPECT_TRUE(m_flow.LoadPath(CMpConfig::EfPathSlot(level)));
    return bytes;
  }

  // Call it after UseBench, since the records describe hubs of the bench in use. The order of the
  // children is the order in which the tree is expected to visit them.
  static HubDev TreeOfHub() {
    HubDev hub = HubOf("hub");
    hub.childHubDevs.push_back(HubOf("childA"));
    hub.childHubDevs.push_back(HubOf("childB"));
    return hub;
  }

  // Points the slot at the hub and opens it, for the direct calls.
  void OpenHub(const std::string& chip) {
    kiv::test::PointSlotAt(m_slot, HubOf(chip));
    ASSERT_TRUE(m_flow.MP_OpenDevice());
    // Drops the calls made while opening, so that later counts cover just the operation under
    // test.
    CallLog::Take();
  }

  static std::vector<BYTE> EfuseOf(const std::string& chip) {
    // Returns a copy taken under the session. A later write or a newly loaded preset does not
    // change a result that a test already holds.
    Session s(Bench::Get());
    const BYTE* e = s.Chip(s.FindElement(chip)).efuse;
    return std::vector<BYTE>(e, e + kEfuse);
  }
  static void SetEfuse(const std::string& chip, const std::vector<BYTE>& bytes) {
    // Copies straight into the chip's storage, so no call is logged and bits can also be cleared,
    // which a real efuse write cannot do. Pass at most kEfuse bytes: the size of the vector is
    // what gets copied.
    Session s(Bench::Get());
    std::memcpy(s.Chip(s.FindElement(chip)).efuse, bytes.data(), bytes.size());
  }

  kiv::test::TempDir m_dir;
  kiv::test::PaneRecorder m_pane;
  CZelThread m_slot;
  // The flow keeps raw pointers to the slot and the pane. Both are declared before it and are
  // therefore destroyed after it; keep that order when adding members.
  CDevFlow m_flow;
  kiv::test::SettingsGuard m_settings;
  kiv::test::ScopedCallLog m_calls;
  kiv::test::ScopedVirtualClock m_clock;
};

// Half 0 is bytes 0-39 and half 1 is bytes 40-79. The file must reach to the end of the half asked
// for, so a 40-byte file allows half 0 alone.
std::vector<BYTE> Half(const std::vector<BYTE>& file, int half) {
  return std::vector<BYTE>(file.begin() + half * kEfuse, file.begin() + (half + 1) * kEfuse);
}

TEST_F(EfuseFlow, UpdateShowsEachStepResetsTheHubAndLeavesTheRecordOnIt) {
  UseBench(EfusePreset(4));
  const std::vector<BYTE> file = LoadFile(0, 80, 7);
  const HubDev hub = HubOf("hub");

  ASSERT_TRUE(m_flow.MP_EfuseTree(hub, 0));

  // The whole text is compared, which fixes the order of the steps too: file length, first read,
  // empty test, write, read-back, compare. Changing a word or a space in the flow's messages
  // breaks this test.
  EXPECT_EQ(m_pane.Text(kiv::LineKind::kPlain),
            "Level[0]\nBegin Update Efuse\nEfuse bin file is right bytes success\n"
            "Read Efuse For Device Is Success\nEfuse is empty\nUpdate Efuse Success\n"
            "Read Efuse Again For Check \nCheck EFuse Success\nEnd Update Efuse Success\n");
  EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), "");
  EXPECT_EQ(EfuseOf("hub"), Half(file, 1));
  const std::vector<CallRecord> log = CallLog::Take();
  // One reset is part of a good update, because the new bytes take effect through it.
  ASSERT_EQ(CallsTo(log, "QvHub_ResetCode").size(), 1u);
  EXPECT_EQ(log.back().entry, "QvHub_Close");  // the tree closes the reopened hub
  EXPECT_EQ(m_slot.m_CurDevInst, hub.devInst);  // the hub came back under its instance
  // The resetting mark must be down again when the update returns; the failing case below asks for
  // the same.
  EXPECT_EQ(m_slot.m_bResetting.load(), 0);
}

// The bytes read back right, but a hub that does not return from the reset
// that makes them take effect is no programmed device.
TEST_F(EfuseFlow, AHubThatDoesNotReturnFromTheResetFailsTheUpdate) {
  // Two ways of staying away after the reset, and both must end the update with the same message.
  for (const char* mode : {"drop", "never"}) {
    SCOPED_TRACE(mode);
    UseBench(EfusePreset(4, kiv::test::Fault("hub", "reset", mode)));
    const std::vector<BYTE> file = LoadFile(0, 80, 7);
    EXPECT_FALSE(m_flow.MP_EfuseTree(HubOf("hub"), 0));
    EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, "Reset Device Fail!\r\n")) << m_pane.Written();
    EXPECT_EQ(m_slot.m_bResetting.load(), 0);
    // The recorder serves both rounds. Without the clearing, the message of the first mode would
    // satisfy the second one as well.
    m_pane.writes.clear();
  }
}

TEST_F(EfuseFlow, TheChipRevisionPicksTheHalfForUpdateAndCheck) {
  struct Case {
    const char* name;
    int revision;
    std::string fault;
    int half;
  };
  // Revisions 3 and 4 lie on the two sides of the step: 3 takes bytes 0-39 and 4 takes bytes
  // 40-79.
  const Case cases[] = {
      {"revision 4", 4, "", 1},
      {"revision 3", 3, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseBench(EfusePreset(c.revision, c.fault));
    const std::vector<BYTE> file = LoadFile(0, 80, 3);
    // The second part of the round before left the check switched on, and a check would win over
    // the update wanted here.
    GetUserIni()->m_iCheckEFUSE = 0;
    ASSERT_TRUE(m_flow.MP_EfuseTree(HubOf("hub"), 0));
    EXPECT_EQ(EfuseOf("hub"), Half(file, c.half));

    // The bench is not reloaded, so the check meets the bytes that the update has just written. It
    // passes only if both paths choose the same half.
    GetUserIni()->m_iCheckEFUSE = 1;
    m_pane.writes.clear();
    EXPECT_TRUE(m_flow.MP_EfuseTree(HubOf("hub"), 0));
    EXPECT_NE(m_pane.Text(kiv::LineKind::kPlain).find("Check Only: Check efuse Success\n"), std::string::npos);
  }
}

// Without the revision the half is unknown: a revision-4 chip must neither
// get the first half burnt nor pass a check against it. A read that reports
// success with a wrong byte is no revision either.
TEST_F(EfuseFlow, AnUnreadableOrGarbledRevisionFailsUpdateAndCheckOfTheUsualFile) {
  struct Case {
    const char* name;
    std::string fault;
  };
  // Both faults are limited to the one address 0xDFFF, so other memory reads still work. In the
  // second case count = 1 spoils a single read and later ones would give the true value, yet the
  // flow must still refuse.
  const Case cases[] = {
      {"unreadable", EfuseFault("hub", "QvHub_ReadMem", "mode = \"fail\"\naddr = [0xDFFF, 0xDFFF]")},
      {"read once as revision 0",
       EfuseFault("hub", "QvHub_ReadMem", "mode = \"value\"\nvalue = 0\ncount = 1\naddr = [0xDFFF, 0xDFFF]")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseBench(EfusePreset(4, c.fault));
    // The last part of a round switches to the 40-byte format, so the usual one has to be set
    // again for the next case.
    GetUserIni()->m_iCheckEfuseNewLength = 0;
    const std::vector<BYTE> file = LoadFile(0, 80, 3);
    GetUserIni()->m_iCheckEFUSE = 0;
    m_pane.writes.clear();
    EXPECT_FALSE(m_flow.MP_EfuseTree(HubOf("hub"), 0));
    EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), "Read Chip Revision Fail\nEnd Update EFuse Fail\n");
    // The refusal has to come before the write, not after a failed compare: bits once blown in an
    // efuse cannot be taken back.
    EXPECT_TRUE(CallsTo(CallLog::Take(), "QvHub_WriteEfuse").empty());
    EXPECT_EQ(EfuseOf("hub"), std::vector<BYTE>(kEfuse, 0));

    // The half a revision taken as 0 would pick: the wrong one for this chip.
    UseBench(EfusePreset(4, c.fault));
    // With these bytes in place, a check that took the revision as 0 would pass. The expected
    // failure therefore shows that the revision itself was refused, not that the bytes differ.
    SetEfuse("hub", Half(file, 0));
    GetUserIni()->m_iCheckEFUSE = 1;
    m_pane.writes.clear();
    EXPECT_FALSE(m_flow.MP_EfuseTree(HubOf("hub"), 0));
    EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), "Read Chip Revision Fail\nEnd Check EFuse Fail\n");

    // The 40-byte form holds one image for every revision: it needs none.
    UseBench(EfusePreset(4, c.fault));
    GetUserIni()->m_iCheckEFUSE = 0;
    GetUserIni()->m_iCheckEfuseNewLength = 1;
    const std::vector<BYTE> single = LoadFile(0, 40, 4);
    m_pane.writes.clear();
    EXPECT_TRUE(m_flow.MP_EfuseTree(HubOf("hub"), 0));
    EXPECT_EQ(EfuseOf("hub"), single);
  }
}

TEST_F(EfuseFlow, AfterTheResetItWaitsThreeSecondsAtTheTopAndOneBelow) {
  // Level 0 is the top hub. The other three show that the shorter wait holds for deeper levels in
  // general and not just for level 1.
  for (const int level : {0, 1, 2, 3}) {
    SCOPED_TRACE(level);
    UseBench(EfusePreset(3));
    const std::vector<BYTE> file = LoadFile(0, 80, 5);
    OpenHub("hub");
    // Called directly because the level is an argument here. The same buffer and hub serve for all
    // four levels, so the level is the one thing that differs.
    ASSERT_TRUE(m_flow.MP_UpdateEfuse(file.data(), 80, level));
    const std::uint64_t end = kiv::TickCount64();
    // The reopen's last call is the location that matched.
    const std::vector<CallRecord> found = CallsTo(CallLog::Take(), "QvHub_GetLocation");
    ASSERT_FALSE(found.empty());
    // Measures from the last location query to the return of the update. Exact equality works
    // because the fixture runs on the virtual clock: a level-0 run whose last query is at time t
    // must return at t + 3000, a deeper one at t + 1000.
    EXPECT_EQ(end - found.back().timeMs, level == 0 ? 3000u : 1000u);
    m_flow.MP_CloseDevice();
  }
}

TEST_F(EfuseFlow, ANonEmptyEfuseIsWrittenOverOnlyWithReUpdate) {
  UseBench(EfusePreset(3));
  const std::vector<BYTE> file = LoadFile(0, 80, 9);
  // This first update is what makes the efuse non-empty. Its calls and texts are thrown away
  // before the run that matters.
  ASSERT_TRUE(m_flow.MP_EfuseTree(HubOf("hub"), 0));
  CallLog::Take();
  m_pane.writes.clear();

  EXPECT_FALSE(m_flow.MP_EfuseTree(HubOf("hub"), 0));
  EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), "EFuse is not empty\nEnd Update EFuse Fail\n");
  EXPECT_TRUE(CallsTo(CallLog::Take(), "QvHub_WriteEfuse").empty());

  GetUserIni()->m_iEFUSEReUpdateEnable = 1;
  m_pane.writes.clear();
  EXPECT_TRUE(m_flow.MP_EfuseTree(HubOf("hub"), 0));
  // With re-update on, the "Efuse is empty" line appears although the first update's bytes are
  // still there. It tells that the step let the write through, not that the efuse was read as
  // zero.
  EXPECT_NE(m_pane.Text(kiv::LineKind::kPlain).find("Efuse is empty\n"), std::string::npos);
  EXPECT_EQ(CallsTo(CallLog::Take(), "QvHub_WriteEfuse").size(), 1u);
  EXPECT_EQ(EfuseOf("hub"), Half(file, 0));
}

TEST_F(EfuseFlow, ABitThatDoesNotTakeTheFileValueFailsTheCompare) {
  struct Case {
    const char* name;
    std::string fault;
    bool preBlown;  // a bit outside the file is blown already
  };
  // Efuse bits go from 0 to 1 and not back. In the first case the chip ends with one bit more than
  // the file; in the second the write reports success but blows nothing, so the chip ends with
  // fewer.
  const Case cases[] = {
      {"bit blown before", "", true},
      {"bits that do not blow", EfuseFault("hub", "QvHub_WriteEfuse", "mode = \"value\"\nvalue = 0"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseBench(EfusePreset(3, c.fault));
    const std::vector<BYTE> file = LoadFile(0, 80, 11);
    if (c.preBlown) {
      std::vector<BYTE> fuse(kEfuse, 0);
      // Looks in the first half, the one revision 3 gets, for a byte that still has a clear bit. A
      // byte of 0xFF offers none.
      const auto free = std::find_if(file.begin(), file.begin() + kEfuse, [](BYTE b) { return b != 0xFF; });
      ASSERT_NE(free, file.begin() + kEfuse);
      const BYTE bits = static_cast<BYTE>(~*free);
      // With a file byte of 0x17 the complement is 0xE8, and 0xE8 & -0xE8 leaves 0x08. After the
      // write the fuse byte is 0x17 | 0x08 = 0x1F, which differs from the file.
      fuse[free - file.begin()] = static_cast<BYTE>(bits & -bits);  // its lowest clear bit
      SetEfuse("hub", fuse);
      // Needed to get past the empty test; otherwise the run would stop at "EFuse is not empty"
      // and never reach the compare.
      GetUserIni()->m_iEFUSEReUpdateEnable = 1;
    }
    m_pane.writes.clear();
    EXPECT_FALSE(m_flow.MP_EfuseTree(HubOf("hub"), 0));
    EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), "Check EFuse Fail\nEnd Update EFuse Fail\n");
    // A failed compare must leave the hub without a reset.
    EXPECT_TRUE(CallsTo(CallLog::Take(), "QvHub_ResetCode").empty());
    GetUserIni()->m_iEFUSEReUpdateEnable = 0;
  }
}

TEST_F(EfuseFlow, TransferFaultsAreRetriedTenTimesThenFail) {
  struct Case {
    const char* name;
    std::string fault;
    BOOL result;
    const char* failText;
    std::size_t reads;
    std::size_t writes;
    bool written;
  };
  // The read count covers the first read and the read-back. With skip = 1 the first read passes
  // and ten read-backs fail, 1 + 10 = 11, and the bytes are on the chip although the update fails.
  // With nine failures the tenth read passes and one read-back follows, again 11.
  const Case cases[] = {
      {"read fails", EfuseFault("hub", "QvHub_ReadEfuse", "mode = \"fail\""), FALSE, "Read EFuse Fail\n", 10, 0, false},
      {"write fails", EfuseFault("hub", "QvHub_WriteEfuse", "mode = \"fail\""), FALSE, "Update EFuse Data Fail\n", 1,
       10, false},
      {"read-back fails", EfuseFault("hub", "QvHub_ReadEfuse", "mode = \"fail\"\nskip = 1"), FALSE, "Read EFuse Fail\n",
       11, 1, true},
      {"nine failures", EfuseFault("hub", "QvHub_ReadEfuse", "mode = \"fail\"\ncount = 9"), TRUE, "", 11, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseBench(EfusePreset(3, c.fault));
    const std::vector<BYTE> file = LoadFile(0, 80, 2);
    OpenHub("hub");
    m_pane.writes.clear();
    EXPECT_EQ(m_flow.MP_UpdateEfuse(file.data(), 80, 0), c.result);
    EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), c.failText);
    const std::vector<CallRecord> log = CallLog::Take();
    EXPECT_EQ(CallsTo(log, "QvHub_ReadEfuse").size(), c.reads);
    EXPECT_EQ(CallsTo(log, "QvHub_WriteEfuse").size(), c.writes);
    // A failed update does not mean an untouched chip: a failing read-back comes after the bytes
    // were written.
    EXPECT_EQ(EfuseOf("hub"), c.written ? Half(file, 0) : std::vector<BYTE>(kEfuse, 0));
    m_flow.MP_CloseDevice();
  }
}

TEST_F(EfuseFlow, FileLengthMustMatchTheFormatInUse) {
  struct Case {
    const char* name;
    int newLength;
    std::uint32_t fileBytes;  // 0: no file loaded
    bool check;
    const char* secondLine;  // after "Please choose correct bin file for efuse\n"; NULL: passes
  };
  // The update accepts the length of the format in use, 80 or 40. The check wants 80 bytes in
  // both, so a 40-byte file that the update would take in the 40-byte format is still refused
  // there.
  const Case cases[] = {
      {"40 bytes, usual format", 0, 40, false, "efuse bin file is not right bytes\n"},
      {"80 bytes, 40-byte format", 1, 80, false, "efuse bin file is not right bytes\n"},
      {"no file, update", 0, 0, false, "efuse bin file is not right bytes\n"},
      {"40-byte file checked", 1, 40, true, "efuse bin file is not 80 bytes\n"},
      {"no file, check", 0, 0, true, "efuse bin file is not 80 bytes\n"},
      {"40 bytes in the 40-byte format", 1, 40, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseBench(EfusePreset(4));  // a revision that would take bytes 40-79 of a usual file
    // The flow lives through all cases, and the file of the case before would otherwise still be
    // in the slot when a case wants none.
    m_flow.FreeBuffer(CMpConfig::EfBufferSlot(0));
    std::vector<BYTE> file;
    if (c.fileBytes != 0) file = LoadFile(0, c.fileBytes, 4);
    GetUserIni()->m_iCheckEfuseNewLength = c.newLength;
    GetUserIni()->m_iCheckEFUSE = c.check ? 1 : 0;
    m_pane.writes.clear();
    const BOOL result = m_flow.MP_EfuseTree(HubOf("hub"), 0);
    const std::vector<CallRecord> log = CallLog::Take();
    if (c.secondLine == nullptr) {
      EXPECT_TRUE(result);
      // For a 40-byte file, half 0 is the whole file. The hub has revision 4 and still gets it,
      // because the short form makes no choice by revision.
      EXPECT_EQ(EfuseOf("hub"), Half(file, 0));
    } else {
      EXPECT_FALSE(result);
      EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail),
                std::string("Please choose correct bin file for efuse\n") + c.secondLine +
                    (c.check ? "End Check EFuse Fail\n" : "End Update EFuse Fail\n"));
      // The length is judged before the chip is touched, so not even the first read is made.
      EXPECT_TRUE(CallsTo(log, "QvHub_ReadEfuse").empty());
      EXPECT_EQ(EfuseOf("hub"), std::vector<BYTE>(kEfuse, 0));
    }
  }
}

TEST_F(EfuseFlow, CheckWinsOverUpdateAndNeitherWritesNorResets) {
  UseBench(EfusePreset(4));
  const std::vector<BYTE> file = LoadFile(0, 80, 6);
  GetUserIni()->m_iCheckEFUSE = 1;  // "Update EFUSE" stays on
  std::vector<BYTE> fuse = Half(file, 1);
  SetEfuse("hub", fuse);

  EXPECT_TRUE(m_flow.MP_EfuseTree(HubOf("hub"), 0));
  EXPECT_EQ(m_pane.Text(kiv::LineKind::kPlain),
            "Level:Level[0]\nBegin Check Efuse\nCheck only: Efuse file format is success\n"
            "Check Only: Read efuse for check is success\nCheck Only: Check efuse Success\n"
            "End Check Efuse Success\n");

  // Flips one bit in byte 39, the last one. A compare that stopped early would miss it.
  fuse[kEfuse - 1] ^= 0x01;
  SetEfuse("hub", fuse);
  m_pane.writes.clear();
  EXPECT_FALSE(m_flow.MP_EfuseTree(HubOf("hub"), 0));
  EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), "Check EFuse Fail\nEnd Check EFuse Fail\n");

  // The log is taken once, after both runs, so the two expectations below cover the passing check
  // and the failing one.
  const std::vector<CallRecord> log = CallLog::Take();
  EXPECT_TRUE(CallsTo(log, "QvHub_WriteEfuse").empty());
  EXPECT_TRUE(CallsTo(log, "QvHub_ResetCode").empty());
}

TEST_F(EfuseFlow, WithoutAPaneFailuresGoToTheConsoleInRed) {
  kiv::test::ScopedCwd cwd(m_dir.path());  // the red line replaces KIV.log here
  kiv::test::ConsoleFile consoleFile(m_dir.File("console"));
  ASSERT_GE(consoleFile.fd(), 0);
  UseBench(EfusePreset(3));
  const std::vector<BYTE> file = LoadFile(0, 80, 8);
  // A null pane is what sends the messages to the console instead.
  m_flow._pRightView = nullptr;
  OpenHub("hub");
  // Bound after the hub is open, so that the file holds just the output of the two calls below.
  consoleFile.Bind();

  // The buffer has 80 bytes but the length passed is 40, and the length argument decides: the
  // usual format refuses it.
  EXPECT_FALSE(m_flow.MP_UpdateEfuse(file.data(), 40, 0));
  EXPECT_EQ(g_nExitCode.load(), 1);
  // Cleared so that the second failure has to set the exit code by itself.
  g_nExitCode = 0;
  SetEfuse("hub", Half(file, 1));  // the wrong half for revision 3
  EXPECT_FALSE(m_flow.MP_CheckEfuse(file.data(), 80, 0));
  EXPECT_EQ(g_nExitCode.load(), 1);

  consoleFile.Close();
  EXPECT_EQ(m_dir.Read("console"),
            "Please choose correct bin file for efuse\nefuse bin file is not right bytes\nCheck EFuse Fail\n");
  EXPECT_TRUE(m_pane.writes.empty());
}

TEST_F(EfuseFlow, TheTreeDoesChildrenFirstAndStopsAtTheFirstFailure) {
  struct Case {
    const char* name;
    int level1;
    std::string fault;
    BOOL result;
    std::vector<std::string> written;  // chips whose efuse was written, in order
  };
  // Step 2 does the children by efuse. Steps 0 and 3 both leave them alone and still succeed with
  // the hub. When childA fails, neither childB nor the hub is written.
  const Case cases[] = {
      {"children by efuse", 2, "", TRUE, {"childA", "childB", "hub"}},
      {"children left alone", 0, "", TRUE, {"hub"}},
      {"unknown child step", 3, "", TRUE, {"hub"}},
      {"first child fails", 2, EfuseFault("childA", "QvHub_ReadEfuse", "mode = \"fail\""), FALSE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseBench(EfusePreset(3, c.fault));
    // Different seeds for the two levels, so a chip that got the file of the wrong level does not
    // match.
    const std::vector<BYTE> top = LoadFile(0, 80, 1);
    const std::vector<BYTE> child = LoadFile(1, 80, 2);
    GetUserIni()->m_iFlashOrEfuseLevel1 = c.level1;
    const HubDev tree = TreeOfHub();
    m_pane.writes.clear();

    EXPECT_EQ(m_flow.MP_EfuseTree(tree, 0), c.result);

    std::vector<std::string> written;
    // Turns the logged writes back into chip names by the handle at the front of the arguments,
    // which on the bench is the hub's instance. The space after the number keeps 0x12 from
    // matching 0x123.
    for (const CallRecord& w : CallsTo(CallLog::Take(), "QvHub_WriteEfuse")) {
      for (const char* chip : {"hub", "childA", "childB"})
        if (w.args.find(kiv::StrFormat("h=0x%x ", HubOf(chip).devInst)) == 0) written.push_back(chip);
    }
    EXPECT_EQ(written, c.written);
    for (const char* chip : {"hub", "childA", "childB"}) {
      const bool done = std::find(c.written.begin(), c.written.end(), chip) != c.written.end();
      // Chips outside the expected list must still be all zero. Among the three names "hub" alone
      // starts with 'h', so that letter picks the top file. The half is 0 throughout, as the chips
      // here have revision 3.
      const std::vector<BYTE> expected = !done ? std::vector<BYTE>(kEfuse, 0) : Half(chip[0] == 'h' ? top : child, 0);
      EXPECT_EQ(EfuseOf(chip), expected) << chip;
    }
    if (c.result) {
      EXPECT_EQ(m_slot.m_CurDevInst, tree.devInst);
      const std::string plain = m_pane.Text(kiv::LineKind::kPlain);
      if (c.level1 == 2) {
        // The children's level has to be shown before the top one. A missing "Level[1]" line fails
        // too, because npos is not less than any position.
        EXPECT_LT(plain.find("Level[1]\n"), plain.find("Level[0]\n"));
      }
    } else {
      EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), "Read EFuse Fail\nEnd Update EFuse Fail\n");
      // After a failure the slot stays on the child that failed and does not move back to the top
      // hub.
      EXPECT_EQ(m_slot.m_CurDevInst, tree.childHubDevs[0].devInst);
    }
  }
}

TEST_F(EfuseFlow, AHubThatCannotBeOpenedFailsBeforeAnyEfuseAccess) {
  UseBench(EfusePreset(3));
  LoadFile(0, 80, 1);
  HubDev gone = HubOf("hub");
  gone.devInst = 0x7777;  // no such hub on the bench
  EXPECT_FALSE(m_flow.MP_EfuseTree(gone, 0));
  // No "End Update EFuse Fail" follows here, since the open fails before the update has begun.
  EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), "Open Device Fail\n");
  EXPECT_TRUE(CallsTo(CallLog::Take(), "QvHub_ReadEfuse").empty());
}

}  // namespace
