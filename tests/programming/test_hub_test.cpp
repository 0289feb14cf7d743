// The per-hub test on an in-memory bench and the virtual clock: the flash
// tree over a cascade (children first, each by its level's setting), the
// image of each hub (per level or per parent port), the flash check, the
// efuse, port and disk steps, and the verdict on the slot pane. The bench's
// own flash and efuse bytes and its call log are the witnesses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "access/devfind.h"
#include "backend/bench_backend.h"
#include "config/user_ini.h"
#include "model/bench.h"
#include "model/image_writer.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "platform/location_lock.h"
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
using kiv::test::CountOf;
using kiv::test::DevInstOf;
using kiv::test::Fault;
using kiv::test::UseBench;

// 32 KiB, the same as size = 32768 in the chip fragment and the length LoadFirmware expects.
// FlashOf copies this much, so its result can be compared directly with a loaded file.
constexpr DWORD kImageBytes = 0x8000;
// Half the length of the 80-byte efuse file that LoadEfuse makes; the full run expects the file's
// second half in the hub.
constexpr int kTestHubEfuseBytes = 40;

std::string TestHubPreset(const std::string& body) { return kiv::test::PresetOnPc("testhub", body); }

// The port count defaults to 4; a test that puts a child on a higher port has to raise it for the
// parent.
std::string TestHubChip(const std::string& name, const std::string& parent, int port, int ports = 4) {
  return kiv::StrFormat(
      "[[chip]]\nname = \"%s\"\nparent = \"%s\"\nport = %d\nports = %d\nrevision = 4\n"
      "firmware = { version = 0x0120, size = 32768, serial = \"AB0001\" }\n\n",
      name.c_str(), parent.c_str(), port, ports);
}

// The bench of the full run: a hub with a child hub on port 1, a device on
// port 2 and a USB disk on port 3.
std::string Cascade(const std::string& more = "") {
  return TestHubPreset(TestHubChip("hub", "pc", 1) + TestHubChip("child", "hub", 1) +
                       "[[device]]\nname = \"mouse\"\nparent = \"hub\"\nport = 2\nspeed = \"full\"\n\n"
                       "[[disk]]\nname = \"stick\"\nparent = \"hub\"\nport = 3\nspeed = \"super\"\nletter = \"E\"\n"
                       "number = 1\nsize_mb = 1\n\n" +
                       more);
}

// Counts matches that do not overlap, as the search goes on behind each one: "aa" is found once in
// "aaa". The part must not be empty, or the search would never advance. The overload brought in
// from kiv::test counts calls in a log instead.
size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class TestHub : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(kiv::test::EnsureHubLibLoaded());
    // Routes platform access to the bench for the whole process, which is why TearDown has to
    // install an empty backend again.
    kivbench::InstallBenchBackend();
    // Every step off; each test turns on what it exercises.
    m_settings.Set(&CUserIni::bUpdateFW, 0);
    m_settings.Set(&CUserIni::bCheckFW, 0);
    m_settings.Set(&CUserIni::m_iEnableSMBUS, 0);
    m_settings.Set(&CUserIni::m_iUpdateEFUSE, 0);
    m_settings.Set(&CUserIni::m_iCheckEFUSE, 0);
    m_settings.Set(&CUserIni::m_iEFUSEReUpdateEnable, 0);
    m_settings.Set(&CUserIni::m_iCheckEfuseNewLength, 0);
    m_settings.Set(&CUserIni::bCheckAllPorts, 0);
    m_settings.Set(&CUserIni::bCheckCertainDSPNumberU3U2, 0);
    // These numbers fit the cascade: the stick is its one super-speed device and the mouse its one
    // slower device. A test makes the port count fail by asking for one more.
    m_settings.Set(&CUserIni::byNeedPortNumU3, 1);
    m_settings.Set(&CUserIni::byNeedPortNumU2, 1);
    m_settings.Set(&CUserIni::byNeedPortNumU3Plus, 0);
    m_settings.Set(&CUserIni::m_iCheckUSBDISK, 0);
    m_settings.Set(&CUserIni::m_byCheckUSBDiskNumber, 1);
    m_settings.Set(&CUserIni::m_iKivPortDetailEnable, 0);
    // As the level table further down shows, 0 leaves a level alone, 1 flashes it and 2 sends it
    // to the efuse tree. By default the top hub and its children are flashed and deeper levels are
    // left alone.
    m_settings.Set(&CUserIni::m_iFlashOrEfuseLevel0, 1);
    m_settings.Set(&CUserIni::m_iFlashOrEfuseLevel1, 1);
    m_settings.Set(&CUserIni::m_iFlashOrEfuseLevel2, 0);
    m_settings.Set(&CUserIni::m_iFlashOrEfuseLevel3, 0);
    m_settings.Set(&CUserIni::m_iEableGenCRCFw, 0);
    m_settings.Set(&CUserIni::m_iFFSNMode1, 0);
    // The same serial number that LoadFirmware builds into its files. With mode 0, which does not
    // count up, a flashed hub is expected to equal its file byte for byte.
    m_settings.Set(&CUserIni::m_strFLASHSerialNumber1, std::string("AB0999"));
    m_settings.Set(&CUserIni::m_iEnableRandomContainerID, 0);
    m_settings.Set(&CUserIni::m_iEableSPICmdBeforOperationFlash, 0);
    m_settings.Set(&CUserIni::m_iExternalFlash, 0);
    m_settings.Set(&CUserIni::m_iWaitHubRemoveTime, 1000);
    m_settings.Set(&CUserIni::m_iWrite2Log, 0);
    m_settings.Set(&CUserIni::m_bFT2, 0);
    m_settings.Set(&CUserIni::m_bFT3, 0);
    m_settings.Set(&CUserIni::m_strHubLevelCount, std::string());
    // The slot record and the flow share one pane, so lines and pictures from either end up in the
    // same recorder and can be compared as one text.
    m_slot.m_pView = &m_pane;
    m_flow._pZelThread = &m_slot;
    m_flow._pRightView = &m_pane;
  }
  void TearDown() override {
    // Both globals can point at objects of a test: the fixture's discovery, or a coordinator that
    // is local to a test body and already gone by now. They are cleared so that the next test does
    // not follow them.
    g_pDevFind = nullptr;
    g_pKivThread = nullptr;
    kiv::platform::SetBackend({});
  }

  // One case of a table: a clean pane, the cascade bench, the slot on "hub".
  void FreshCascade() {
    // Table tests run all their cases in one fixture, so text and pictures of the previous case
    // must go first. Images loaded into the flow are not dropped here; a case that depends on a
    // missing one has to free it itself.
    m_pane.writes.clear();
    m_pane.ClearMsg();
    UseBench(Cascade());
    Discover("hub");
  }

  // Discovery published for readers; the slot holds the chip's USB 2 half.
  void Discover(const std::string& chip) {
    // A fatal failure leaves just this helper, not the calling test. The log is emptied after
    // discovery so that its calls are not counted as calls of the test run.
    ASSERT_NO_FATAL_FAILURE(kiv::test::Discover(m_find, m_slot, chip));
    CallLog::Take();
  }

  // A firmware file loaded into a path slot, as the shell loads the settings.
  std::vector<BYTE> LoadFirmware(int pathSlot, std::uint16_t version, bool crc = false) {
    // Builds the file, writes it to the temporary folder and loads it through the flow's own path,
    // so tests exercise the real loading. The bytes are returned for comparison with the hub's
    // flash.
    kivbench::FirmwareRecipe recipe;
    recipe.version = version;
    recipe.serial = "AB0999";
    recipe.crc = crc;
    std::string error;
    std::vector<BYTE> bytes = kivbench::MakeFirmware(recipe, &error);
    EXPECT_EQ(bytes.size(), kImageBytes) << error;
    // The slot number is part of the name, so images for different slots do not overwrite each
    // other, while loading a slot again replaces its file.
    const std::string name = kiv::StrFormat("fw_slot%d.bin", pathSlot);
    m_dir.Write(name, std::string(bytes.begin(), bytes.end()));
    m_flow.SetPath(pathSlot, m_dir.File(name));
    EXPECT_TRUE(m_flow.LoadPath(pathSlot));
    return bytes;
  }
  // The cascade bench on "hub", both levels' images loaded, the flash step on.
  void CascadeToUpdate() {
    UseBench(Cascade());
    Discover("hub");
    // The two levels get different versions, 0x0123 for the top hub and 0x0124 for the child, so a
    // mix-up of the images shows in the flash comparison.
    LoadFirmware(CMpConfig::FwPathSlot(0), 0x0123);
    LoadFirmware(CMpConfig::FwPathSlot(1), 0x0124);
    GetUserIni()->bUpdateFW = 1;
  }
  // Loads the level 0 slot alone. A test that sends the child to the efuse tree has to point the
  // level 1 slot at the same ef0.bin itself.
  std::vector<BYTE> LoadEfuse() {
    std::string error;
    std::vector<BYTE> bytes = kivbench::MakeEfuse(80, 5, &error);
    EXPECT_EQ(bytes.size(), 80u) << error;
    m_dir.Write("ef0.bin", std::string(bytes.begin(), bytes.end()));
    m_flow.SetPath(CMpConfig::EfPathSlot(0), m_dir.File("ef0.bin"));
    EXPECT_TRUE(m_flow.LoadPath(CMpConfig::EfPathSlot(0)));
    return bytes;
  }

  static std::vector<BYTE> FlashOf(const std::string& chip) {
    Session s(Bench::Get());
    // Reads the bench's memory directly instead of calling the library, so the comparison does not
    // depend on the read functions under test and adds nothing to the call log.
    const BYTE* f = s.Chip(s.FindElement(chip)).flash;
    return std::vector<BYTE>(f, f + kImageBytes);
  }
  static std::vector<BYTE> EfuseOf(const std::string& chip) {
    Session s(Bench::Get());
    const BYTE* e = s.Chip(s.FindElement(chip)).efuse;
    return std::vector<BYTE>(e, e + kTestHubEfuseBytes);
  }
  static bool RunsFlashCode(const std::string& chip) {
    Session s(Bench::Get());
    // Tells whether the hub was returned to its normal code. A run that stops between the two
    // resets would leave it in ROM code, which the flash bytes alone do not show.
    return s.E(s.FindElement(chip)).chip.run == kivbench::CodeKind::kFlash;
  }

  std::string AllText() const { return m_pane.Text(); }

  // The full programming run: flash of both levels with a CRC, efuse of the
  // top hub, the port count and the disk test.
  void SetFullUpdate() {
    // Switches on the writing steps, not the check steps. The port count and the disk test stay on
    // when a later run in the same test turns from updating to checking.
    CUserIni* ini = GetUserIni();
    ini->bUpdateFW = 1;
    ini->m_iUpdateEFUSE = 1;
    ini->m_iEableGenCRCFw = 1;
    ini->bCheckCertainDSPNumberU3U2 = 1;
    ini->m_iCheckUSBDISK = 1;
  }

  // Declaration order matters. The settings guard comes first and is thus undone last, and the
  // temporary folder must exist before the member that makes it the working directory, since that
  // one takes its path.
  kiv::test::SettingsGuard m_settings;
  kiv::test::TempDir m_dir;
  kiv::test::ScopedCwd m_cwd{m_dir.path()};
  CDevFind m_find;
  kiv::test::PaneRecorder m_pane;
  CZelThread m_slot;
  CDevFlow m_flow;
  kiv::test::ScopedCallLog m_calls;
  kiv::test::ScopedVirtualClock m_clock;
};

// ---- the verdict ----

// A test that ran no step on any hub and no check knows nothing of the hub:
// no pass, whether no step is selected at all or the flash step's only hub
// is the top hub that "Flash Or Efuse Level0" skips.
TEST_F(TestHub, ATestThatRanNoStepIsNoPassAndTouchesNoHub) {
  struct Case {
    const char* name;
    int updateFw;
    int level1;
    const char* failLines;
  };
  // Level 0 is set to 0 for both cases in the loop. In the second the flash step is on, but the
  // top hub is skipped with its own line and the child's level is 0, so no hub is worked on and
  // the closing line is the same.
  const Case cases[] = {
      {"no step selected", 0, 1, "No test item is enabled\n"},
      {"flash step, top skipped, child left alone", 1, 0, "No select level0\nNo test item is enabled\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_pane.writes.clear();
    m_pane.ClearMsg();
    m_pane.ClearPic();
    UseBench(Cascade());
    Discover("hub");
    LoadFirmware(CMpConfig::FwPathSlot(0), 0x0123);
    LoadFirmware(CMpConfig::FwPathSlot(1), 0x0124);
    CUserIni* ini = GetUserIni();
    ini->bUpdateFW = c.updateFw;
    ini->m_iFlashOrEfuseLevel0 = 0;
    ini->m_iFlashOrEfuseLevel1 = c.level1;

    EXPECT_FALSE(m_flow.MP_TestHub());

    EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), c.failLines);
    // The failure lines must also be the whole text: no step may announce itself before the test
    // finds that it had nothing to do.
    EXPECT_EQ(AllText(), c.failLines);
    EXPECT_EQ(m_pane.GetPic(), kiv::PanePicture::kFail);
    // Not even an open may be logged. The slot must also point at its top hub again, as the next
    // line checks, since a walk over the children can move it.
    EXPECT_TRUE(CallLog::Take().empty());
    EXPECT_EQ(m_slot.m_CurDevInst, m_slot.m_HubDev.devInst);
  }
}

TEST_F(TestHub, FullUpdateProgramsBothLevelsOnceAndEndsWithThePassPicture) {
  UseBench(Cascade());
  Discover("hub");
  const std::vector<BYTE> top = LoadFirmware(CMpConfig::FwPathSlot(0), 0x0123, true);
  const std::vector<BYTE> child = LoadFirmware(CMpConfig::FwPathSlot(1), 0x0124, true);
  const std::vector<BYTE> efuse = LoadEfuse();
  SetFullUpdate();
  const DWORD start = kiv::TickCount();

  ASSERT_TRUE(m_flow.MP_TestHub()) << AllText();

  EXPECT_EQ(FlashOf("hub"), top);
  EXPECT_EQ(FlashOf("child"), child);
  EXPECT_TRUE(RunsFlashCode("hub"));
  EXPECT_TRUE(RunsFlashCode("child"));
  // Only the top hub takes the efuse step: the child had its flash step.
  EXPECT_EQ(EfuseOf("hub"), std::vector<BYTE>(efuse.begin() + kTestHubEfuseBytes, efuse.end()));
  EXPECT_EQ(EfuseOf("child"), std::vector<BYTE>(kTestHubEfuseBytes, 0));
  EXPECT_EQ(CountOf(AllText(), "Begin Update Efuse\n"), 1u);
  EXPECT_EQ(CountOf(AllText(), "Begin Update Flash\n"), 2u);

  const std::string text = AllText();
  // The child is level 1, so its line must come earlier. A missing Level[1] line fails too,
  // because find then returns npos, the largest value.
  EXPECT_LT(text.find("Level[1]\n"), text.find("Level[0]\n")) << "children first";
  EXPECT_NE(text.find("Need USB DISK: 1 ; Actual USB DISK : 1\n"), std::string::npos);
  EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), "");
  // The whole text of pass lines, in order, including the run time. That can be compared exactly
  // because the virtual clock stands still between the end of the run and this line.
  EXPECT_EQ(m_pane.Text(kiv::LineKind::kPass),
            "Update Efuse Pass\nBegin Check Port Number\nCheck Port Number Pass\n\nwait all usb disk ...\n"
            "Check USB DISK Read/Write Pass\nZel Hub Test Pass\n" +
                kiv::StrFormat("Test Time : %u ms\n", kiv::TickCount() - start));
  EXPECT_EQ(m_pane.GetPic(), kiv::PanePicture::kPass);
  // The walk points the slot at the child for its step. By the end it must be back on the top hub,
  // or later work on the slot would address the wrong one.
  EXPECT_EQ(m_slot.m_CurDevInst, DevInstOf("hub"));
}

// One actor per hub: while another actor holds the slot hub's location
// the test fails at once and writes nothing; the slot's own hold ends with
// its test.
TEST_F(TestHub, AHubThatAnotherActorHoldsFailsBusyAndIsNotTouched) {
  UseBench(Cascade());
  Discover("hub");
  const std::vector<BYTE> before = FlashOf("hub");
  LoadFirmware(CMpConfig::FwPathSlot(0), 0x0123);
  LoadFirmware(CMpConfig::FwPathSlot(1), 0x0124);
  GetUserIni()->bUpdateFW = 1;
  // A location is the parent device plus the port on it. It stays the same while the hub itself
  // disappears and returns in a reset, so it can be held across the whole test.
  const kiv::HubLocation where{m_slot.m_HubDev.pntDevInst, m_slot.m_HubDev.portIndex};
  // The expected text below has "port 1" written into it, so this assumption is checked first.
  ASSERT_EQ(where.port, 1);
  {
    kiv::LocationLock other;  // the in-memory bench: holds of this process
    std::string error;
    ASSERT_EQ(other.Hold(where, true, &error), kiv::LocationLock::Result::kHeld) << error;

    EXPECT_FALSE(m_flow.MP_TestHub());
    EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail),
              kiv::StrFormat("Hub at parent %#x port 1 is busy (another run works on it)\n",
                             static_cast<unsigned>(where.parent)));
    EXPECT_EQ(m_pane.GetPic(), kiv::PanePicture::kFail);
    EXPECT_EQ(FlashOf("hub"), before);
  }
  // The other hold ended with its block. The same flow with the same settings now passes, which
  // shows that the hold was the sole reason for the failure. Taking the location once more
  // afterwards shows that the flow released it.
  ASSERT_TRUE(m_flow.MP_TestHub()) << AllText();
  kiv::LocationLock after;
  std::string error;
  EXPECT_EQ(after.Hold(where, true, &error), kiv::LocationLock::Result::kHeld) << "the slot let go";
}

TEST_F(TestHub, ASecondRunWithCheckFwPassesWithoutWriting) {
  UseBench(Cascade());
  Discover("hub");
  LoadFirmware(CMpConfig::FwPathSlot(0), 0x0123, true);
  LoadFirmware(CMpConfig::FwPathSlot(1), 0x0124, true);
  LoadEfuse();
  SetFullUpdate();
  ASSERT_TRUE(m_flow.MP_TestHub()) << AllText();
  m_pane.writes.clear();
  m_pane.ClearMsg();
  m_pane.ClearPic();
  // Drop the calls of the first run. The zero counts below would otherwise include its erases and
  // writes.
  CallLog::Take();

  // Turn each write step into its matching check. The images from the first run stay loaded and
  // the hubs still hold them, so the checks must find equality.
  CUserIni* ini = GetUserIni();
  ini->bUpdateFW = 0;
  ini->bCheckFW = 1;
  ini->m_iUpdateEFUSE = 0;
  ini->m_iCheckEFUSE = 1;
  ASSERT_TRUE(m_flow.MP_TestHub()) << AllText();

  const std::vector<CallRecord> log = CallLog::Take();
  EXPECT_EQ(CountOf(log, "QvHub_WriteFlash2"), 0u);
  EXPECT_EQ(CountOf(log, "QvHub_EraseFlash2"), 0u);
  EXPECT_EQ(CountOf(log, "QvHub_WriteEfuse"), 0u);
  // Two of each line: one for the child and one for the top hub. A count of 1 would mean that a
  // hub was left out of the check.
  EXPECT_EQ(CountOf(AllText(), "End Check Flash Success\n"), 2u);
  EXPECT_EQ(CountOf(AllText(), "CheckFlash Ver Pass\n"), 2u);
  EXPECT_EQ(CountOf(AllText(), "Flash CheckSum Pass\n"), 2u);
  EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), "");
  EXPECT_EQ(m_pane.GetPic(), kiv::PanePicture::kPass);
  EXPECT_TRUE(RunsFlashCode("hub"));
  EXPECT_TRUE(RunsFlashCode("child"));
}

TEST_F(TestHub, TooFewDisksFailTheTestAfterTheWait) {
  UseBench(Cascade());
  Discover("hub");
  GetUserIni()->m_iCheckUSBDISK = 1;
  // The cascade has one stick, so a demand for two can never be met and the test has to use up its
  // waiting time.
  GetUserIni()->m_byCheckUSBDiskNumber = 2;
  const DWORD start = kiv::TickCount();

  EXPECT_FALSE(m_flow.MP_TestHub());

  // The wait is exactly 4000 ms on the virtual clock, without real time passing. Any further delay
  // in this path would change the figure.
  EXPECT_EQ(kiv::TickCount() - start, 4000u);
  EXPECT_EQ(AllText(),
            "wait all usb disk ...\nNeed USB DISK: 2 ; Actual USB DISK : 1\nCheck USB DISK Read/Write Fail\n");
  EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), "Check USB DISK Read/Write Fail\n");
  EXPECT_EQ(m_pane.GetPic(), kiv::PanePicture::kFail);
}

// The stick passed once and keeps its test file; with its write-protect
// switch on, the next test cannot write the file again and must fail.
TEST_F(TestHub, AWriteProtectedDiskFailsTheTest) {
  UseBench(Cascade());
  Discover("hub");
  GetUserIni()->m_iCheckUSBDISK = 1;
  ASSERT_TRUE(m_flow.MP_TestHub()) << AllText();
  m_pane.writes.clear();
  m_pane.ClearMsg();
  m_pane.ClearPic();
  {
    Session s(Bench::Get());
    // Set directly in the bench between the two runs, so that nothing else differs from the run
    // that has just passed.
    s.E(s.FindElement("stick")).disk.readOnly = 1;
  }

  EXPECT_FALSE(m_flow.MP_TestHub());

  // The stick is still plugged in, but the count shown is 0: a disk that cannot be written is not
  // counted as present, and so the demand for one disk is not met.
  EXPECT_EQ(AllText(),
            "wait all usb disk ...\nNeed USB DISK: 1 ; Actual USB DISK : 0\nCheck USB DISK Read/Write Fail\n");
  EXPECT_EQ(m_pane.GetPic(), kiv::PanePicture::kFail);
}

TEST_F(TestHub, AStopDuringTheTestIsNoPass) {
  UseBench(Cascade());
  Discover("hub");
  GetUserIni()->m_iCheckUSBDISK = 1;
  // A stand-alone coordinator that the test never starts. It exists so that the flow finds a stop
  // flag through the global pointer, which TearDown clears.
  CKivThread coordinator;
  coordinator.m_bStop = 0;
  g_pKivThread = &coordinator;
  // The operator presses Stop while the test waits for the disks.
  m_pane.onWrite = [&](const kiv::PaneWrite& w) {
    // The recorder calls this hook for each line written, so the stop arrives at a fixed point
    // inside the disk step. The one disk that is needed is there, so without the stop the test
    // would pass.
    if (w.text == "wait all usb disk ...\n") coordinator.m_bStop = 1;
  };

  EXPECT_FALSE(m_flow.MP_TestHub());

  EXPECT_EQ(AllText().find("Zel Hub Test Pass"), std::string::npos);
  EXPECT_EQ(m_pane.GetPic(), kiv::PanePicture::kFail);
}

TEST_F(TestHub, AFailingPortCountEndsWithTheFailPicture) {
  UseBench(Cascade());
  Discover("hub");
  GetUserIni()->bCheckCertainDSPNumberU3U2 = 1;
  // The cascade has one device of this kind, so asking for two makes the count fail while all
  // other steps are off.
  GetUserIni()->byNeedPortNumU2 = 2;

  EXPECT_FALSE(m_flow.MP_TestHub());

  EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), "Check Port Number Fail\n");
  EXPECT_EQ(AllText().find("Zel Hub Test Pass"), std::string::npos);
  EXPECT_EQ(m_pane.GetPic(), kiv::PanePicture::kFail);
}

// ---- the flash tree ----

TEST_F(TestHub, EachLevelsSettingChoosesTheStepOfItsHubs) {
  struct Case {
    const char* name;
    int level0;
    int level1;
    bool topFlashed;
    bool childFlashed;
    bool childFused;
    const char* failLines;
  };
  // The four combinations show that a level's value affects that level alone. In the second case
  // the skipped top hub leaves a line of the fail kind, yet the verdict is a pass, because the
  // child's step ran and succeeded.
  const Case cases[] = {
      {"both levels flashed", 1, 1, true, true, false, ""},
      {"top skipped, child flashed", 0, 1, false, true, false, "No select level0\n"},
      {"child sent to the efuse tree", 1, 2, true, false, true, ""},
      {"child left alone", 1, 0, true, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshCascade();
    const std::vector<BYTE> before = FlashOf("hub");
    const std::vector<BYTE> top = LoadFirmware(CMpConfig::FwPathSlot(0), 0x0123);
    const std::vector<BYTE> child = LoadFirmware(CMpConfig::FwPathSlot(1), 0x0124);
    const std::vector<BYTE> efuse = LoadEfuse();
    m_flow.SetPath(CMpConfig::EfPathSlot(1), m_dir.File("ef0.bin"));
    ASSERT_TRUE(m_flow.LoadPath(CMpConfig::EfPathSlot(1)));
    CUserIni* ini = GetUserIni();
    ini->bUpdateFW = 1;
    ini->m_iFlashOrEfuseLevel0 = c.level0;
    ini->m_iFlashOrEfuseLevel1 = c.level1;

    EXPECT_TRUE(m_flow.MP_TestHub()) << AllText();

    EXPECT_EQ(FlashOf("hub") == top, c.topFlashed);
    // Together with the comparison above, this leaves two permitted results: the complete new
    // image or the complete old one. A partly written flash fails both.
    EXPECT_EQ(FlashOf("hub") == before, !c.topFlashed);
    EXPECT_EQ(FlashOf("child") == child, c.childFlashed);
    // The bench starts with an efuse of zeros, so any other content means that the efuse tree
    // reached the child.
    EXPECT_EQ(EfuseOf("child") != std::vector<BYTE>(kTestHubEfuseBytes, 0), c.childFused);
    EXPECT_EQ(EfuseOf("hub"), std::vector<BYTE>(kTestHubEfuseBytes, 0)) << "no efuse step was selected";
    EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), c.failLines);
    EXPECT_EQ(m_pane.GetPic(), kiv::PanePicture::kPass);
  }
}

TEST_F(TestHub, EachHubShowsTheSerialNumberItIsAboutToTake) {
  CascadeToUpdate();
  // The numbers follow the order of the work. The child comes first and takes AB0999, the top hub
  // takes AB1000, with the carry going through the digits, and AB1001 is left in the settings for
  // the next hub.
  GetUserIni()->m_iFFSNMode1 = 1;  // one up per hub

  ASSERT_TRUE(m_flow.MP_TestHub()) << AllText();

  const std::string text = AllText();
  const size_t child = text.find("FW Update..(SN:AB0999)\n");
  const size_t top = text.find("FW Update..(SN:AB1000)\n");
  ASSERT_NE(child, std::string::npos) << text;
  ASSERT_NE(top, std::string::npos) << text;
  // The child's line must stand before the top hub's heading and the top hub's line after it, so
  // each number is shown with the hub that takes it.
  EXPECT_LT(child, text.find("Level[0]\n"));
  EXPECT_GT(top, text.find("Level[0]\n"));
  EXPECT_EQ(GetUserIni()->m_strFLASHSerialNumber1, "AB1001");
}

TEST_F(TestHub, TheFirstFailingChildStopsItsSiblingsAndItsParent) {
  // The fault sits on the first child alone, so the second child and the top hub would have been
  // programmed without trouble. Their unchanged flash therefore shows that the run was stopped.
  UseBench(TestHubPreset(TestHubChip("hub", "pc", 1) + TestHubChip("first", "hub", 1) +
                         TestHubChip("second", "hub", 2) + Fault("first", "QvHub_WriteFlash2", "fail")));
  Discover("hub");
  const std::vector<BYTE> hubBefore = FlashOf("hub");
  const std::vector<BYTE> secondBefore = FlashOf("second");
  LoadFirmware(CMpConfig::FwPathSlot(0), 0x0123);
  LoadFirmware(CMpConfig::FwPathSlot(1), 0x0124);
  GetUserIni()->bUpdateFW = 1;

  EXPECT_FALSE(m_flow.MP_TestHub());

  EXPECT_EQ(FlashOf("second"), secondBefore);
  EXPECT_EQ(FlashOf("hub"), hubBefore);
  // One heading means one hub was started: the first child. The failed write must not be followed
  // by an attempt on the second.
  EXPECT_EQ(CountOf(AllText(), "Begin Update Flash\n"), 1u);
  EXPECT_EQ(m_pane.GetPic(), kiv::PanePicture::kFail);
}

TEST_F(TestHub, AHubWithoutItsImageIsNeverTouched) {
  struct Case {
    const char* name;
    bool level0File;
    bool level1File;
    bool checkFw;
    const char* why;  // the line after "Please select bin file"
  };
  // In the first case the child's own image is loaded, and still the missing level 0 file stops
  // the run before the child is touched. The other two lack the child's image, once for an update
  // and once for a check.
  const Case cases[] = {
      {"no level 0 file fails the child's step too", false, true, false, "no firmware file is set for level 0\n"},
      {"no image of the child's level, update", true, false, false, "no firmware file is set for level 1\n"},
      {"no image of the child's level, check", true, false, true, "no firmware file is set for level 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshCascade();
    // The flow outlives the case, so both images and their paths are removed first. Otherwise a
    // file loaded by the previous case would fill the gap that this case needs.
    for (int level : {0, 1}) {
      m_flow.FreeBuffer(CMpConfig::FwBufferSlot(level));
      m_flow.SetPath(CMpConfig::FwPathSlot(level), "");
    }
    if (c.level0File) LoadFirmware(CMpConfig::FwPathSlot(0), 0x0123);
    if (c.level1File) LoadFirmware(CMpConfig::FwPathSlot(1), 0x0124);
    GetUserIni()->bUpdateFW = c.checkFw ? 0 : 1;
    GetUserIni()->bCheckFW = c.checkFw ? 1 : 0;
    const std::vector<BYTE> child = FlashOf("child");

    EXPECT_FALSE(m_flow.MP_TestHub());

    EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), std::string("Please select bin file\n") + c.why);
    EXPECT_EQ(FlashOf("child"), child);
    EXPECT_TRUE(RunsFlashCode("child")) << "not left in its ROM code";
    const std::vector<CallRecord> log = CallLog::Take();
    // The missing image must be found before the hub is opened. The hub then has no chance to be
    // sent into its ROM code, from which a refusal would have to bring it back.
    EXPECT_EQ(CountOf(log, "QvHub_Open"), 0u);
    EXPECT_EQ(m_pane.GetPic(), kiv::PanePicture::kFail);
  }
}

// What cannot be firmware is never written: the hub's flash and code stay
// as they were, no serial number is taken, and the line after the update's
// own names the file and what is wrong.
TEST_F(TestHub, AFileThatCannotBeFirmwareIsNeverWritten) {
  std::string error;
  std::vector<BYTE> random(1000);
  // A fixed pattern instead of real random numbers, so a failure can be repeated. It yields 7,
  // 138, then 269 cut to a byte, which is 13, and so on.
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<BYTE>(i * 131 + 7);
  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
    const char* why;
  };
  // The bank byte at 0x7EF3 is byte 32499, so files of 1000 and 80 bytes end before it. The third
  // file has the full 32 KiB and passes that test, and is refused for its content instead.
  const Case cases[] = {
      {"1000 bytes of noise", random, "1000 bytes, too short for a firmware image (its bank byte is at 0x7EF3)"},
      {"an efuse file", kivbench::MakeEfuse(80, 5, &error),
       "80 bytes, too short for a firmware image (its bank byte is at 0x7EF3)"},
      {"32 KiB without a vendor-info block", std::vector<BYTE>(0x8000, 0x5A), "it has no vendor-info block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshCascade();
    GetUserIni()->bUpdateFW = 1;
    // Counting is switched on so that a number taken by mistake would show: the setting would move
    // from AB0999 to AB1000.
    GetUserIni()->m_iFFSNMode1 = 1;
    const std::string serial = GetUserIni()->m_strFLASHSerialNumber1;
    m_dir.Write("bad.bin", std::string(c.bytes.begin(), c.bytes.end()));
    for (int level : {0, 1}) {
      m_flow.SetPath(CMpConfig::FwPathSlot(level), m_dir.File("bad.bin"));
      // Loading succeeds even for these files. The refusal comes later, when a hub is about to
      // take the image, and that is the point this test observes.
      ASSERT_TRUE(m_flow.LoadPath(CMpConfig::FwPathSlot(level)));
    }
    const std::vector<BYTE> hub = FlashOf("hub");
    const std::vector<BYTE> child = FlashOf("child");

    EXPECT_FALSE(m_flow.MP_TestHub());

    EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail),
              "FW Data load fail\n" + m_dir.File("bad.bin") + ": not a firmware image: " + c.why + "\n");
    EXPECT_EQ(FlashOf("hub"), hub);
    EXPECT_EQ(FlashOf("child"), child);
    EXPECT_TRUE(RunsFlashCode("hub"));
    EXPECT_TRUE(RunsFlashCode("child"));
    const std::vector<CallRecord> log = CallLog::Take();
    // The counts are unsigned, so a sum of 0 means that each of them is 0: no erase, no write and
    // no reset.
    EXPECT_EQ(CountOf(log, "QvHub_EraseFlash2") + CountOf(log, "QvHub_WriteFlash2") + CountOf(log, "QvHub_FWReset"),
              0u);
    EXPECT_EQ(GetUserIni()->m_strFLASHSerialNumber1, serial) << "no number taken";
    EXPECT_EQ(m_pane.GetPic(), kiv::PanePicture::kFail);
  }
}

TEST_F(TestHub, PortDetailModeProgramsAndChecksTheImageOfTheParentPort) {
  UseBench(TestHubPreset(TestHubChip("hub", "pc", 1) + TestHubChip("child", "hub", 3)));
  Discover("hub");
  LoadFirmware(CMpConfig::FwPathSlot(0), 0x0123);
  LoadFirmware(CMpConfig::FwPathSlot(1), 0x0124);
  // The child sits on port 3 of the top hub. Its level image is loaded as well, with version
  // 0x0124, so the run has a wrong candidate to pick and the comparison can tell the two apart.
  const std::vector<BYTE> port3 = LoadFirmware(CMpConfig::PortPathSlot(1, 3), 0x0125);
  CUserIni* ini = GetUserIni();
  ini->m_iKivPortDetailEnable = 1;
  ini->bUpdateFW = 1;

  ASSERT_TRUE(m_flow.MP_TestHub()) << AllText();
  EXPECT_EQ(FlashOf("child"), port3);

  // The check compares the flash with that same image.
  m_pane.ClearMsg();
  m_pane.writes.clear();
  CallLog::Take();
  // Now check without writing. A check that fell back to the level image 0x0124 would find another
  // version in the child and fail.
  ini->bUpdateFW = 0;
  ini->bCheckFW = 1;
  EXPECT_TRUE(m_flow.MP_TestHub()) << AllText();
  EXPECT_EQ(CountOf(AllText(), "Flash CheckSum Pass\n"), 2u);
  EXPECT_EQ(CountOf(CallLog::Take(), "QvHub_WriteFlash2"), 0u);
}

// The hub's image is chosen from the slot's images for its step only: after
// the test the flow points into none of them, and the images a Restart loads
// are the ones the next test writes.
TEST_F(TestHub, TheImageChosenForAHubLastsForItsStepAndAReloadIsWhatTheNextTestWrites) {
  CascadeToUpdate();
  ASSERT_TRUE(m_flow.MP_TestHub()) << AllText();
  // The pointer refers to a buffer owned by the flow's image slots. Loading a slot again replaces
  // that buffer, so a pointer kept past the step could refer to memory that is gone.
  EXPECT_EQ(m_flow.m_pImage, nullptr);
  EXPECT_EQ(m_flow.m_dwImageLen, 0u);

  // Load new versions into the same slots. Both hubs must end up with these bytes, not with those
  // of the first run.
  const std::vector<BYTE> top = LoadFirmware(CMpConfig::FwPathSlot(0), 0x0133);
  const std::vector<BYTE> child = LoadFirmware(CMpConfig::FwPathSlot(1), 0x0134);
  m_pane.writes.clear();
  ASSERT_TRUE(m_flow.MP_TestHub()) << AllText();
  EXPECT_EQ(FlashOf("hub"), top);
  EXPECT_EQ(FlashOf("child"), child);
  EXPECT_EQ(m_flow.m_pImage, nullptr);
}

TEST_F(TestHub, PortDetailModeRefusesAHubWithoutAPortImage) {
  struct Case {
    const char* name;
    int childPort;
  };
  // Every per-port image of level 1 is loaded but the one of port 2; the
  // table has none for port 5.
  const Case cases[] = {{"that port's image not loaded", 2}, {"a port beyond the table", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_pane.writes.clear();
    m_pane.ClearMsg();
    // The top hub gets six ports so that the child can really sit on port 5. The default of four
    // would not let the second case be built.
    UseBench(TestHubPreset(TestHubChip("hub", "pc", 1, 6) + TestHubChip("child", "hub", c.childPort)));
    Discover("hub");
    LoadFirmware(CMpConfig::FwPathSlot(0), 0x0123);
    LoadFirmware(CMpConfig::FwPathSlot(1), 0x0124);
    for (int port : {1, 3, 4})
      LoadFirmware(CMpConfig::PortPathSlot(1, port), static_cast<std::uint16_t>(0x0130 + port));
    // Makes sure that the slot for port 2 is empty, although its neighbours 1, 3 and 4 are loaded.
    // A level image exists too, but port detail mode must not fall back on it.
    m_flow.FreeBuffer(CMpConfig::PortBufferSlot(1, 2));
    // A selection left from an earlier hub must not be reused.
    ASSERT_TRUE(m_flow.SelectPortImage(1, 1));
    CUserIni* ini = GetUserIni();
    ini->m_iKivPortDetailEnable = 1;
    ini->bUpdateFW = 1;
    CallLog::Take();

    EXPECT_FALSE(m_flow.MP_TestHub());

    EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), "Multi port update DIFF FW error\n");
    EXPECT_EQ(CountOf(CallLog::Take(), "QvHub_WriteFlash2"), 0u);
    // Port 1's image was selected before the run. Null here means that the selection was cleared
    // and not kept for the child, which could have been given another port's firmware.
    EXPECT_EQ(m_flow.m_pImage, nullptr);
    EXPECT_EQ(m_pane.GetPic(), kiv::PanePicture::kFail);
  }
}

// ---- the flash check ----

class FlashCheck : public TestHub {
 protected:
  // The top hub holds the level 0 image; the slot record names it.
  void Prepare(const std::string& faults = "") {
    UseBench(TestHubPreset(TestHubChip("hub", "pc", 1) + faults));
    Discover("hub");
    // Version 0x0120 is the one the chip fragment declares, so the version the hub reports agrees
    // with the file and the check can go on to the sums.
    m_image = LoadFirmware(CMpConfig::FwPathSlot(0), 0x0120);
    {
      Session s(Bench::Get());
      // The image is copied straight into the bench's flash, with no update run. The tests
      // therefore start from a matching hub without depending on the write path.
      std::memcpy(s.Chip(s.FindElement("hub")).flash, m_image.data(), m_image.size());
    }
    // These tests call MP_CheckFlash directly and not through MP_TestHub, so the image path and
    // the slot's hub are set up here by hand.
    m_flow.m_strImagePath = m_flow.m_strPath[0];
    kiv::test::PointSlotAt(m_slot, m_slot.m_HubDev);
    CallLog::Take();
  }
  // Runs the check as for the top hub, level 0, with the file's own bytes as the reference.
  BOOL Check() { return m_flow.MP_CheckFlash(m_image.data(), static_cast<DWORD>(m_image.size()), 0); }

  std::vector<BYTE> m_image;
};

TEST_F(FlashCheck, AMatchingHubPassesAndRunsItsFlashCodeAgain) {
  Prepare();
  EXPECT_TRUE(Check());
  EXPECT_EQ(AllText(),
            "CheckFlash Ver Pass\nRead Flash 100% \nAfter Update Device FwVer:0x0120\nFlash CheckSum Pass\n");
  EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), "");
  EXPECT_TRUE(RunsFlashCode("hub"));
  EXPECT_EQ(m_slot.m_bResetting.load(), 0);
}

TEST_F(FlashCheck, TheTopHubGetsTwoSecondsMoreAfterItsReset) {
  Prepare();
  // The same hub and image are checked twice and only the level differs, so a time difference can
  // come from the level alone. The virtual clock makes it exact.
  DWORD elapsed[2] = {};
  for (int level : {0, 1}) {
    const DWORD start = kiv::TickCount();
    ASSERT_TRUE(m_flow.MP_CheckFlash(m_image.data(), static_cast<DWORD>(m_image.size()), level)) << AllText();
    elapsed[level] = kiv::TickCount() - start;
  }
  // The subtraction is unsigned. If level 1 took longer, it would wrap to a very large number and
  // fail, so the order of the two is checked as well.
  EXPECT_EQ(elapsed[0] - elapsed[1], 2000u);
}

TEST_F(FlashCheck, AnotherVersionFailsBeforeTheHubIsReset) {
  Prepare();
  {
    Session s(Bench::Get());
    BYTE* flash = s.Chip(s.FindElement("hub")).flash;
    // Changes the low byte of the version in the flash from 0x20 to 0x21. The running hub still
    // reports the old value until it starts again.
    flash[kivbench::kVersionOffset + 1] = 0x21;  // the hub now runs 0x0121
  }
  // The version the hub reports is read at its boot.
  ASSERT_TRUE(m_flow.MP_OpenDevice());
  // The restart makes the hub take up the changed version. The device is closed afterwards so that
  // the check opens it itself, as in a normal run.
  ASSERT_TRUE(m_flow.MP_ResetAndReopen(kResetToFlashCode));
  m_flow.MP_CloseDevice();
  m_pane.writes.clear();
  // The restart above was logged too. Emptying the log here lets the zero count below speak for
  // the check alone.
  CallLog::Take();

  EXPECT_FALSE(Check());

  // The block's older version word is the one shown once the new one differs.
  EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), "CheckFlash Ver Fail\nDevVer[121];BinVer:[0]\n");
  EXPECT_EQ(CountOf(CallLog::Take(), "QvHub_FWReset"), 0u);
  EXPECT_TRUE(RunsFlashCode("hub"));
}

TEST_F(FlashCheck, AFlashThatDiffersFromTheFileFailsTheSums) {
  Prepare();
  DWORD flashSum = 0;
  DWORD fileSum = 0;
  {
    Session s(Bench::Get());
    BYTE* flash = s.Chip(s.FindElement("hub")).flash;
    // Flipping the lowest bit moves the byte sum by exactly 1, the smallest difference the check
    // has to notice. The version bytes are not touched, so the version comparison passes and the
    // sums decide.
    flash[0x100] = static_cast<BYTE>(flash[0x100] ^ 0x01);
    // Work out both sums independently of the flow, for the expected text. They cannot overflow:
    // 32768 bytes of at most 255 stay below 8.4 million.
    for (DWORD i = 0; i < kImageBytes; ++i) flashSum += flash[i];
    for (BYTE b : m_image) fileSum += b;
  }

  EXPECT_FALSE(Check());

  EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail),
            "CheckFlash Sum Fail\n" + kiv::StrFormat("DeviceSum[%x];BinSum:[%x]\n", flashSum, fileSum));
  EXPECT_TRUE(RunsFlashCode("hub")) << "reset into its flash code after the read";
}

TEST_F(FlashCheck, AFailedReadStillReturnsTheHubToItsFlashCode) {
  Prepare(Fault("hub", "QvHub_ReadFlash2", "fail"));

  // The read fails while the hub is in its ROM code. The error must not leave the hub there: one
  // reset brings it back, and the resetting mark is cleared as well.
  EXPECT_FALSE(Check());

  EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), "ReadFlash Fail\n");
  EXPECT_EQ(CountOf(CallLog::Take(), "QvHub_ResetCode"), 1u);
  EXPECT_TRUE(RunsFlashCode("hub"));
  EXPECT_EQ(m_slot.m_bResetting.load(), 0);
}

TEST_F(FlashCheck, AnUnreadableStatusAfterTheResetIsNoPass) {
  // Five status reads come before the reset back (the version, the bank
  // and the ROM open's three); the reopen's version line takes the sixth.
  Prepare(Fault("hub", "QvHub_Status", "fail", "skip = 6"));

  EXPECT_FALSE(Check());

  // The sums have already passed and been reported when the status read fails. The result must
  // still be a failure, since the hub has not been shown to run normally after the reset.
  EXPECT_NE(AllText().find("Flash CheckSum Pass\n"), std::string::npos);
  EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), "Get HubStatus fail!\n");
}

TEST_F(FlashCheck, AHubThatNeverReturnsFromTheResetIsNoPass) {
  // The first reset (into ROM code) returns; the one back to flash code
  // does not.
  Prepare(Fault("hub", "reset", "never", "skip = 1"));

  EXPECT_FALSE(Check());

  EXPECT_NE(AllText().find("Flash CheckSum Pass\n"), std::string::npos);
  EXPECT_EQ(m_pane.Text(kiv::LineKind::kFail), "Reset Device to Flash Code Fail\n");
  // The mark must be cleared on this path too, although the hub never came back; otherwise the
  // slot would go on counting as resetting.
  EXPECT_EQ(m_slot.m_bResetting.load(), 0);
}

}  // namespace
