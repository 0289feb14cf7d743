// The PD controller behind the slot's hub, over SMBus, on an in-memory bench
// and the virtual clock: its version, and the update that writes the area
// that does not run, unmarks the running one and restarts into the new one.
// The bench's own PD state (IC status, code areas) is the witness; a second
// hub with a PD controller of its own must stay untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config/logger.h"
#include "config/user_ini.h"
#include "model/bench.h"
#include "model/image_writer.h"
#include "model/pd_ops.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "platform/trace.h"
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

// Size of one code area, 128 KiB or 131072 bytes. It has two roles: the offset of area 1 in a
// flash copy, and the longest image the update takes, so 0x20000 passes and 0x20001 is refused.
constexpr DWORD kArea = 0x20000;
// Offset of the two marker bytes inside an area: 0x7EF0 for area 0, and 0x20000 + 0x7EF0 = 0x27EF0
// for area 1. The update zeroes the pair in the area it leaves, as its last write.
constexpr DWORD kMarker = 0x7EF0;

// The fragment ends in a blank line, so a preset can be built by adding fragments together as
// plain strings.
std::string SmbusChip(const std::string& name, int port) {
  return kiv::StrFormat(
      "[[chip]]\nname = \"%s\"\nparent = \"pc\"\nport = %d\nusb3 = false\n"
      "firmware = { version = 0x0120, size = 32768 }\n\n",
      name.c_str(), port);
}

// The areas text is inserted as it stands. An empty string gives a controller without a code area,
// which the refusal test uses for its ROM code case. The slave address must match the one that
// SetUp stores in the settings, 0xD4.
std::string Pd(const std::string& name, const std::string& chip, const std::string& areas) {
  return kiv::StrFormat("[[pd]]\nname = \"%s\"\nchip = \"%s\"\nslave = 0xD4\n%s\n\n", name.c_str(), chip.c_str(),
                        areas.c_str());
}

// Two hubs, each with a PD controller running v1.2 in area 0, and a third
// hub without one. The slot's hub is hub2: the second that the library lists.
std::string SmbusPreset(const std::string& more = "",
                        const std::string& pd2Areas = "area_a = { major = 1, minor = 2 }") {
  // Hubs come first, then the controllers that name them, then the extra text, which holds the
  // faults aimed at either. pd1 keeps v1.2 whatever the caller passes; the areas of pd2 are the
  // caller's choice.
  return kiv::test::PresetOnPc("smbus", SmbusChip("hub1", 1) + SmbusChip("hub2", 2) + SmbusChip("bare", 3) +
                                            Pd("pd1", "hub1", "area_a = { major = 1, minor = 2 }") +
                                            Pd("pd2", "hub2", pd2Areas) + more);
}

// Makes the call report a failure. The extra text narrows the fault, for example to one address or
// to a single call after some that pass; without it each call of that operation on the target
// fails.
std::string SmbusFault(const std::string& target, const std::string& op, const std::string& extra = "") {
  return kiv::test::Fault(target, op, "fail", extra);
}

// The check is an EXPECT because ASSERT works only in functions that return void. After a failure
// the test therefore goes on with an empty image, and the recorded error text tells why.
std::vector<BYTE> PdImage(BYTE major, BYTE minor) {
  std::string error;
  std::vector<BYTE> image = kivbench::MakePdImage({.major = major, .minor = minor}, &error);
  EXPECT_FALSE(image.empty()) << error;
  return image;
}

// What the bench says of a PD controller.
struct PdView {
  BYTE running = 0;  // IC status byte 0
  BYTE major = 0;
  BYTE minor = 0;
  // The tests expect 0 here while area 0 runs and 16 while area 1 runs, so this byte shows which
  // area the controller was started from.
  BYTE place = 0;  // byte 14
  BYTE vendorMode = 0;
  // A copy of the whole flash, not a pointer into the bench, so a view taken before an update
  // keeps the old bytes for the comparison afterwards.
  std::vector<BYTE> flash;
};

PdView ViewOf(const std::string& pd) {
  Session s(Bench::Get());
  const int element = s.FindElement(pd);
  BYTE status[kivbench::pd::kIcStatusBytes] = {};
  kivbench::pd::IcStatus(s, element, status);
  const BYTE* flash = s.Pd(element).flash;
  // The values are matched to the fields of PdView by position. A field added or moved there needs
  // the same change here, or a byte lands under the wrong name without a compile error.
  return {status[0], status[3], status[4], status[14], s.E(element).pd.vdMode,
          std::vector<BYTE>(flash, flash + kivbench::kPdFlashBytes)};
}

class SmbusUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a library
    // that did not load.
    ASSERT_NO_FATAL_FAILURE(kiv::test::EnsureHubLibLoaded());
    m_settings.Set(&CUserIni::m_iEnableSMBUS, 1);
    m_settings.Set(&CUserIni::m_bySMBusSlaveAddr, 0xD4);
    m_settings.Set(&CUserIni::m_iWaitHubRemoveTime, 1000);
    // The flow gets plain pointers to the fixture's slot and pane. Both are declared before the
    // flow, so C++ destroys them after it and the pointers stay valid for its whole life.
    m_flow._pZelThread = &m_slot;
    m_flow._pRightView = &m_pane;
  }
  void TearDown() override {
    // The console binding and the exit code are globals that outlive the fixture. They are put
    // back here so that a console test cannot influence the test that runs after it.
    m_flow.MP_CloseDevice();
    BindConsoleOutput(-1);
    g_nExitCode = 0;
  }

  // Loads the bench and names the chip's USB 2 half in the slot record.
  void UseBench(const std::string& preset, const std::string& slotChip = "hub2") {
    // The order matters: the slot can only be pointed at a hub once the bench has it, and the log
    // is emptied last, so that a later Take returns the calls of the code under test and none of
    // the setup.
    kiv::test::UseBench(preset);
    kiv::test::SelectHub(m_slot, slotChip);
    CallLog::Take();
  }

  // The update must leave no trace on a PD controller in these cases.
  void ExpectUntouched(const PdView& before, const std::string& pd) {
    // Version, place and flash are compared, but not the vendor mode. The flash goes through
    // EXPECT_TRUE rather than EXPECT_EQ so that a mismatch prints the controller's name and not
    // the whole flash.
    const PdView after = ViewOf(pd);
    EXPECT_EQ(after.major, before.major);
    EXPECT_EQ(after.minor, before.minor);
    EXPECT_EQ(after.place, before.place);
    EXPECT_TRUE(after.flash == before.flash) << pd << " flash changed";
  }

  kiv::test::PaneRecorder m_pane;
  CZelThread m_slot;
  CDevFlow m_flow;
  kiv::test::SettingsGuard m_settings;
  kiv::test::ScopedCallLog m_calls;
  kiv::test::ScopedVirtualClock m_clock;
};

// Two updates in a row, because the target area depends on the running one: v1.3 goes from area 0
// into area 1, then v1.4 goes back into area 0. pd1 is compared after both.
TEST_F(SmbusUpdate, UpdatesTheSlotPdIntoTheOtherAreaAndBackAgain) {
  UseBench(SmbusPreset());
  const PdView other = ViewOf("pd1");
  const PdView before = ViewOf("pd2");
  const std::vector<BYTE> v13 = PdImage(1, 3);

  ASSERT_TRUE(m_flow.MP_UpdateFlashSmbus(v13.data(), static_cast<DWORD>(v13.size())));

  PdView after = ViewOf("pd2");
  EXPECT_EQ(after.running, 1);
  EXPECT_EQ(after.major, 1);
  EXPECT_EQ(after.minor, 3);
  EXPECT_EQ(after.place, 16);
  EXPECT_EQ(after.vendorMode, 1);  // reopened with vendor commands on
  EXPECT_TRUE(std::equal(v13.begin(), v13.end(), after.flash.begin() + kArea)) << "area 1 holds the image";
  EXPECT_EQ(after.flash[kMarker], 0);
  EXPECT_EQ(after.flash[kMarker + 1], 0);
  // Put the old marker bytes back into the copy. The comparison that follows can then cover the
  // whole of area 0, and it fails if any byte other than those two has changed.
  after.flash[kMarker] = before.flash[kMarker];
  after.flash[kMarker + 1] = before.flash[kMarker + 1];
  EXPECT_TRUE(std::equal(before.flash.begin(), before.flash.begin() + kArea, after.flash.begin()))
      << "area 0 changed beyond its marker";
  ExpectUntouched(other, "pd1");
  EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), "");
  EXPECT_TRUE(m_pane.Shown("Bin file version is (1.3)!\n"));
  EXPECT_TRUE(m_pane.Shown("Current FwVersion is (1.2)!\n"));
  EXPECT_TRUE(m_pane.Shown("Current FwVersion is (1.3)!\n"));  // the reopen reports the new one
  EXPECT_EQ(m_slot.m_bResetting.load(), 0);

  // Every SMBus call went to the slot's hub, each write between states 3 and 1.
  const std::vector<CallRecord> log = CallLog::Take();
  // The prefix ends with a blank so that it matches the whole handle value: without it, a search
  // for h=0x1 would also accept h=0x12.
  const std::string slotHub = kiv::StrFormat("h=0x%x ", m_slot.m_CurDevInst);
  // Replay the log and keep the last vendor state seen. A mode=3 call opens the window for writes
  // and another mode closes it, so a write logged outside such a window fails the test.
  int vendorState = 1;
  for (const CallRecord& c : log) {
    if (c.entry.rfind("QvHub_Smbus", 0) != 0) continue;
    EXPECT_EQ(c.args.rfind(slotHub, 0), 0u) << c.entry << " " << c.args;
    if (c.entry == "QvHub_SmbusVdCmdEnable2") vendorState = c.args.find("mode=3") != std::string::npos ? 3 : 1;
    if (c.entry == "QvHub_SmbusWriteFlash2") {
      EXPECT_EQ(vendorState, 3) << c.args;
    }
  }
  const std::vector<CallRecord> writes = CallsTo(log, "QvHub_SmbusWriteFlash2");
  ASSERT_FALSE(writes.empty());
  // The first write fills the start of area 1 and the last one hits the marker of area 0. This
  // order keeps the old firmware selectable until the new image is complete; 27 bytes is the size
  // of a full write.
  EXPECT_NE(writes.front().args.find("addr=0x20000 len=27"), std::string::npos);
  EXPECT_NE(writes.back().args.find("addr=0x7ef0 len=2"), std::string::npos);
  // The image is read back from its start, the marker last.
  const std::vector<CallRecord> reads = CallsTo(log, "QvHub_SmbusReadFlash2");
  ASSERT_FALSE(reads.empty());
  EXPECT_NE(reads.front().args.find("addr=0x20000 len=27"), std::string::npos);
  EXPECT_NE(reads.back().args.find("addr=0x7ef0 len=2"), std::string::npos);

  // Now running area 1: the next image goes to area 0 and unmarks area 1.
  const std::vector<BYTE> v14 = PdImage(1, 4);
  // Without this, the (1.3) line left by the first update would satisfy the check below, which is
  // about the version the second update finds running.
  m_pane.writes.clear();
  ASSERT_TRUE(m_flow.MP_UpdateFlashSmbus(v14.data(), static_cast<DWORD>(v14.size())));
  after = ViewOf("pd2");
  EXPECT_EQ(after.minor, 4);
  EXPECT_EQ(after.place, 0);
  EXPECT_TRUE(std::equal(v14.begin(), v14.end(), after.flash.begin()));
  EXPECT_EQ(after.flash[kArea + kMarker], 0);
  EXPECT_TRUE(m_pane.Shown("Current FwVersion is (1.3)!\n"));
  ExpectUntouched(other, "pd1");
}

// Three reasons to stop before the first write. Each case checks the one line shown to the
// operator, and that neither a write nor a reset reached the library.
TEST_F(SmbusUpdate, ARefusedUpdateWritesNothing) {
  struct Case {
    const char* name;
    std::string fault;
    std::string pd2Areas;
    const char* failText;
    bool opens;
  };
  const std::string running = "area_a = { major = 1, minor = 2 }";
  const Case cases[] = {
      {"IC status unreadable", SmbusFault("pd2", "QvHub_SmbusGetICStatus2"), running, "SMBus Get IC status Fail!\n",
       true},
      {"ROM code", "", "", "SMBus update FW error the device in a state of ROM code \n", true},
      {"no PD behind the slot's hub", "", running, "Open DeviceEx Fail\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The slot hub follows from the expected result: "bare" has no PD controller, so the open
    // itself fails. The other two cases open hub2 and are refused after that.
    UseBench(SmbusPreset(c.fault, c.pd2Areas), c.opens ? "hub2" : "bare");
    const PdView pd1 = ViewOf("pd1");
    const PdView pd2 = ViewOf("pd2");
    const std::vector<BYTE> image = PdImage(1, 3);
    m_pane.writes.clear();
    kiv::TraceCapture trace;

    EXPECT_FALSE(m_flow.MP_UpdateFlashSmbus(image.data(), static_cast<DWORD>(image.size())));

    EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), c.failText);
    const std::vector<CallRecord> log = CallLog::Take();
    EXPECT_TRUE(CallsTo(log, "QvHub_SmbusWriteFlash2").empty());
    EXPECT_TRUE(CallsTo(log, "QvHub_SmbusReset2Flash2").empty());
    if (!c.opens) {
      EXPECT_TRUE(trace.Contains("Fail1\n"));
    }
    if (c.pd2Areas.empty()) {
      EXPECT_TRUE(trace.Contains(c.failText));
    }
    ExpectUntouched(pd1, "pd1");
    ExpectUntouched(pd2, "pd2");
  }
}

// Checks both ends of the length range. 0 and 0x20001 must be refused without a single library
// call, while exactly 0x20000, one whole area, must be written and started.
TEST_F(SmbusUpdate, ImageLengthsOfZeroOrOverOneAreaAreRefusedBeforeTheOpen) {
  struct Case {
    const char* name;
    DWORD length;
    const char* failText;  // NULL: accepted
  };
  const Case cases[] = {
      {"empty", 0, "Please select bin file\n"},
      {"one byte over an area", kArea + 1, "Firmware binary length exceed 128K\n"},
      {"one whole area", kArea, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseBench(SmbusPreset());
    const PdView pd1 = ViewOf("pd1");
    std::vector<BYTE> image = PdImage(1, 3);
    // One buffer serves all three cases: it is padded to one byte over an area, so it really holds
    // as many bytes as the longest length passed. The length argument alone tells the cases apart.
    image.resize(kArea + 1, 0xFF);
    m_pane.writes.clear();

    const BOOL result = m_flow.MP_UpdateFlashSmbus(image.data(), c.length);

    const std::vector<CallRecord> log = CallLog::Take();
    if (c.failText == nullptr) {
      EXPECT_TRUE(result);
      const PdView after = ViewOf("pd2");
      EXPECT_EQ(after.minor, 3);
      // Compares the whole area, padding included. A flow that wrote just the part MakePdImage
      // built, or stopped one block early, is held to the full 128 KiB here.
      EXPECT_TRUE(std::equal(image.begin(), image.begin() + kArea, after.flash.begin() + kArea));
    } else {
      EXPECT_FALSE(result);
      EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), c.failText);
      // The message calls front() on the log, which needs an entry. GoogleTest evaluates it only
      // when the check fails, and then the log is not empty.
      EXPECT_TRUE(log.empty()) << "the library was called: " << log.front().entry;
    }
    ExpectUntouched(pd1, "pd1");
  }
}

TEST_F(SmbusUpdate, AFailedWriteOrResetFailsTheUpdate) {
  struct Case {
    const char* name;
    std::string fault;
    const char* failText;
    // Whether the reset command was reached. A failed write must end the update before it, as a
    // restart would then look for firmware in areas that are only half changed.
    bool resets;
    BYTE runningMinor;  // what pd2 runs afterwards
  };
  // "skip = 5" with "count = 1" lets five writes pass and fails the sixth alone. The marker fault
  // is bound to address 0x7EF0, so the whole image is written first. In the last case the
  // controller has already restarted into v1.3 when the hub is not found again: the update fails,
  // yet the running minor version is 3.
  const Case cases[] = {
      {"one 27-byte write of the image", SmbusFault("pd2", "QvHub_SmbusWriteFlash2", "skip = 5\ncount = 1"),
       "Write Flash Fail\n", false, 2},
      {"the marker of the running area", SmbusFault("pd2", "QvHub_SmbusWriteFlash2", "addr = [0x7EF0, 0x7EF0]"),
       "Write Flash Fail\n", false, 2},
      {"the reset command", SmbusFault("pd2", "QvHub_SmbusReset2Flash2"), "Reset Device to Flash Code Fail\n", true, 2},
      {"a hub that never comes back", SmbusFault("hub2", "QvHub_GetLocation"), "Reset Device to Flash Code Fail\n",
       true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseBench(SmbusPreset(c.fault));
    const PdView pd1 = ViewOf("pd1");
    const std::vector<BYTE> image = PdImage(1, 3);
    m_pane.writes.clear();

    EXPECT_FALSE(m_flow.MP_UpdateFlashSmbus(image.data(), static_cast<DWORD>(image.size())));

    EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), c.failText);
    const std::vector<CallRecord> log = CallLog::Take();
    EXPECT_EQ(CallsTo(log, "QvHub_SmbusReset2Flash2").empty(), !c.resets);
    EXPECT_EQ(m_flow._hDev, 0u);  // nothing left open
    EXPECT_EQ(ViewOf("pd2").minor, c.runningMinor);
    EXPECT_EQ(m_slot.m_bResetting.load(), 0);
    ExpectUntouched(pd1, "pd1");
  }
}

// A transfer that reports success but stores or reads other bytes: the area
// written is read back before the running area's marker is zeroed, and the
// marker after it, so a PD controller that runs bytes other than the image
// never passes. Until the marker is touched the old firmware stays chosen.
TEST_F(SmbusUpdate, AWriteThatDoesNotReadBackFailsTheUpdate) {
  // Builds a one-time fault of the "value" kind, unlike SmbusFault, whose calls report an error.
  // The extra text picks which call is hit, by a count of calls to pass or by address.
  const auto value = [](const std::string& op, const std::string& more) {
    return kiv::test::Fault("pd2", op, "value", "value = -1\ncount = 1\n" + more);
  };
  struct Case {
    const char* name;
    std::string fault;
    const char* failText;
    // True where the failure comes before the marker write. In the two marker cases area 0 has
    // already been written to, so nothing is claimed about which area a restart would choose.
    bool oldStaysChosen;  // the running area's marker untouched
  };
  const Case cases[] = {
      {"one 27-byte write of the image stores other bytes", value("QvHub_SmbusWriteFlash2", "skip = 5"),
       "CheckFlash Fail\n", true},
      {"a read-back that reads other bytes", value("QvHub_SmbusReadFlash2", "skip = 100"), "CheckFlash Fail\n",
       true},
      {"a read-back that fails", SmbusFault("pd2", "QvHub_SmbusReadFlash2", "skip = 100\ncount = 1"),
       "MP_SM_FlashRead Read Unit 0xa failed\nReadFlash Fail\n", true},
      {"the marker stores other bytes", value("QvHub_SmbusWriteFlash2", "addr = [0x7EF0, 0x7EF0]"),
       "CheckFlash Fail\n", false},
      {"the marker's read-back fails", SmbusFault("pd2", "QvHub_SmbusReadFlash2", "addr = [0x7EF0, 0x7EF0]"),
       "ReadFlash Fail\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseBench(SmbusPreset(c.fault));
    const PdView pd1 = ViewOf("pd1");
    const PdView before = ViewOf("pd2");
    const std::vector<BYTE> image = PdImage(1, 3);
    m_pane.writes.clear();

    EXPECT_FALSE(m_flow.MP_UpdateFlashSmbus(image.data(), static_cast<DWORD>(image.size())));

    EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), c.failText);
    // The reset is what would start the new area, so it must not be sent after a failed read-back.
    // The controller still reporting minor version 2 below shows the same from the other side.
    EXPECT_TRUE(CallsTo(CallLog::Take(), "QvHub_SmbusReset2Flash2").empty());
    EXPECT_EQ(m_flow._hDev, 0u);
    const PdView after = ViewOf("pd2");
    EXPECT_EQ(after.minor, 2);  // not restarted
    if (c.oldStaysChosen) {
      EXPECT_TRUE(std::equal(before.flash.begin(), before.flash.begin() + kArea, after.flash.begin()))
          << "the running area changed";
      // Restart the controller through the bench itself, not through the flow. With the marker of
      // area 0 intact it must choose area 0 again, which shows that an aborted update survives a
      // later power cycle or reset.
      Session s(Bench::Get());
      kivbench::pd::Reset2Flash(s, s.FindElement("pd2"));
      EXPECT_EQ(s.E(s.FindElement("pd2")).pd.area, 0);
    }
    ExpectUntouched(pd1, "pd1");
  }
}

TEST_F(SmbusUpdate, WithoutAPaneTheFailuresGoToTheConsole) {
  struct Case {
    const char* name;
    std::string fault;
    std::string slotChip;
    std::string console;
    int exitCode;
  };
  const Case cases[] = {
      {"open", "", "bare", "\nKIV Tool Command Line SMBus Open DeviceEx Fail!\n", 1},
      {"IC status", SmbusFault("pd2", "QvHub_SmbusGetICStatus2"), "hub2",
       "\nKIV Tool Command Line SMBus Get IC status Fail!\n", 1},
      {"write", SmbusFault("pd2", "QvHub_SmbusWriteFlash2"), "hub2", "KIV Tool Command Line SMBus Write Flash Fail\n",
       1},
      {"read-back", SmbusFault("pd2", "QvHub_SmbusReadFlash2"), "hub2", "KIV Tool Command Line SMBus ReadFlash Fail\n",
       1},
      {"compare", kiv::test::Fault("pd2", "QvHub_SmbusWriteFlash2", "value", "value = -1\ncount = 1"), "hub2",
       "KIV Tool Command Line SMBus CheckFlash Fail\n", 1},
  };
  kiv::test::TempDir dir;
  kiv::test::ScopedCwd cwd(dir.path());  // red lines replace KIV.log here
  // With no pane the flow reports through the console and the exit code. Nothing restores the
  // pointer, since GoogleTest builds a new fixture for each test.
  m_flow._pRightView = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseBench(SmbusPreset(c.fault), c.slotChip);
    kiv::test::ConsoleFile consoleFile(dir.File("console"));
    ASSERT_GE(consoleFile.fd(), 0);
    consoleFile.Bind();
    // The exit code is a global. Left at 1 by an earlier case, it would let a later case pass
    // without having set it.
    g_nExitCode = 0;
    const std::vector<BYTE> image = PdImage(1, 3);

    EXPECT_FALSE(m_flow.MP_UpdateFlashSmbus(image.data(), static_cast<DWORD>(image.size())));

    // The file is closed before it is read back, and the expected text is searched for within it,
    // so other console output may surround the line.
    consoleFile.Close();
    const std::string console = dir.Read("console");
    EXPECT_NE(console.find(c.console), std::string::npos) << console;
    EXPECT_EQ(g_nExitCode.load(), c.exitCode);
  }
}

TEST_F(SmbusUpdate, ShowVersionReportsTheSlotPdAndFailsWhenItCannotBeRead) {
  struct Case {
    const char* name;
    std::string fault;
    std::string slotChip;
    BOOL result;
    std::string text;  // the pane's whole text
  };
  // An unreadable status still prints a version line, with 0.0 in it, so the text alone does not
  // show the failure: the FALSE result does. On "bare" the open fails and no version line appears.
  const Case cases[] = {
      {"running v1.2", "", "hub2", TRUE, "Current FwVersion is (1.2)!\n"},
      {"status unreadable", SmbusFault("pd2", "QvHub_SmbusGetICStatus2"), "hub2", FALSE,
       "Current FwVersion is (0.0)!\n"},
      {"no PD behind the slot's hub", "", "bare", FALSE, "Open DeviceEx Fail\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // pd2 runs another version than pd1, so the line shows whose it is.
    UseBench(SmbusPreset(c.fault), c.slotChip);
    {
      Session s(Bench::Get());
      s.Pd(s.FindElement("pd1")).flash[kivbench::kVersionOffset + 1] = 9;
    }
    m_pane.writes.clear();
    EXPECT_EQ(m_flow.MP_SmbusShowVersion(), c.result);
    // Compares all that was written to the pane, so an extra line fails the case as well as a
    // missing one.
    EXPECT_EQ(m_pane.Written(), c.text);
    const std::vector<CallRecord> log = CallLog::Take();
    EXPECT_TRUE(CallsTo(log, "QvHub_SmbusWriteFlash2").empty());
    // A successful query must end by closing its handle. The test for an empty log comes first
    // because back() needs at least one entry.
    if (!log.empty() && c.result) {
      EXPECT_EQ(log.back().entry, "QvHub_Close");
    }
  }
}

}  // namespace
