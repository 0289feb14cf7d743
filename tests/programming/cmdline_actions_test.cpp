// The command-line actions as an operator sees them, on an in-memory bench and
// the virtual clock: what the console shows (bound to a file), what KIV.log
// and KIVVer.log hold in the working directory, the exit code, and the
// bench's own flash, efuse and code state as the witness of what was done.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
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
#include "support/image_fields.h"
#include "support/temp_dir.h"

namespace {

using kivbench::Bench;
using kivbench::CallLog;
using kivbench::CallRecord;
using kivbench::CodeKind;
using kivbench::Session;
using kiv::test::CountOf;
using kiv::test::HubOf;
using kiv::test::UseBench;

// 0x8000 is 32768 bytes, the same size CmdlineFirmware writes into the preset and Firmware32k
// expects from MakeFirmware. The three must stay equal, because the tests compare a whole image
// with exactly this many bytes of the chip's flash.
constexpr DWORD kFwBytes = 0x8000;
// The chip-side efuse length, and half of the 80-byte efuse files used below: the update test
// expects bytes 40 to 79 of its file on the chip. It is also the largest size SilenceDumpEfuse
// accepts, so 41 is the first one refused.
constexpr int kCmdlineEfuseBytes = 40;
// Compared with the whole output of a refused dump, so the leading newline and the exact wording
// both count.
constexpr char kDumpArgError[] = "\nArgument error,should -d -level xxxx -size xxxx -flash xxxx.bin\n";

// Gives the preset text of one chip table. The name is what HubOf and FindElement look up later,
// parent is "pc" or the name of another chip, and extra holds further settings of this same chip,
// such as the firmware line or a ROM version.
std::string CmdlineChip(const std::string& name, const std::string& parent, int port, const std::string& extra) {
  return kiv::StrFormat("[[chip]]\nname = \"%s\"\nparent = \"%s\"\nport = %d\nusb3 = false\n%s\n\n", name.c_str(),
                        parent.c_str(), port, extra.c_str());
}

// The version is written as four hex digits, so 0x0120 becomes "version = 0x0120", and dual is
// written as the word true or false. The size is the decimal form of kFwBytes and has to change
// with it.
std::string CmdlineFirmware(unsigned version, bool dual = false) {
  return kiv::StrFormat("firmware = { version = 0x%04X, size = 32768, dual = %s }\n", version, dual ? "true" : "false");
}

std::string CmdlinePreset(const std::string& body) { return kiv::test::PresetOnPc("cmdline", body); }

// One single-bank hub in flash code, running version.
std::string OneHub(unsigned version, const std::string& more = "") {
  // The text in more comes after the hub's table; the tests use it to append [[pd]] tables and
  // fault tables that name the hub or its PD controller.
  return CmdlinePreset(CmdlineChip("hub", "pc", 1, CmdlineFirmware(version)) + more);
}

// An empty extra gives a plain failure. Otherwise extra replaces that default entirely, so a
// caller that adds a skip or count has to state the mode again, as in "mode = \"never\"\nskip =
// 1".
std::string CmdlineFault(const std::string& target, const std::string& op, const std::string& extra = "") {
  return kiv::test::FaultTable(target, op, extra.empty() ? "mode = \"fail\"" : extra);
}

// A recipe that yields the wrong size is recorded as a failure with the maker's error text, but
// the vector is still returned and the test runs on. The version is narrowed to 16 bits.
std::vector<BYTE> Firmware32k(unsigned version) {
  kivbench::FirmwareRecipe recipe;
  recipe.version = static_cast<std::uint16_t>(version);
  std::string error;
  std::vector<BYTE> bytes = kivbench::MakeFirmware(recipe, &error);
  EXPECT_EQ(bytes.size(), kFwBytes) << error;
  return bytes;
}

// Every piece appears in text, each after the one before.
::testing::AssertionResult InOrder(const std::string& text, std::initializer_list<std::string> pieces) {
  // The position only moves forward. Other text may stand between two pieces, so text that must be
  // adjacent has to be given as one piece.
  std::size_t at = 0;
  for (const std::string& piece : pieces) {
    const std::size_t found = text.find(piece, at);
    if (found == std::string::npos) {
      return ::testing::AssertionFailure() << "missing (in order) \"" << piece << "\" in:\n" << text;
    }
    // Stepping past the whole piece keeps two pieces from sharing characters: {"ab", "bc"} is not
    // found in "abc".
    at = found + piece.size();
  }
  return ::testing::AssertionSuccess();
}

// Handles that QvHub_Open gave and no QvHub_Close took back.
int HandlesLeftOpen(const std::vector<CallRecord>& log) {
  // Counts per handle value rather than a set, since the library may give the same value again
  // after a close. Open 0x10, close 0x10, open 0x10 leaves a count of 1, which is one handle left
  // open.
  std::map<unsigned, int> open;
  for (const CallRecord& c : log) {
    // A result of 0 is an open that failed and gave no handle, so there is nothing to close for
    // it.
    if (c.entry == "QvHub_Open" && c.result != 0) ++open[static_cast<unsigned>(c.result)];
    if (c.entry == "QvHub_Close") {
      unsigned h = 0;
      // The handle is parsed from the recorded argument text. A close of a handle with no open
      // count is ignored, so a surplus close cannot go negative and hide a handle that really was
      // left open.
      if (std::sscanf(c.args.c_str(), "h=0x%x", &h) == 1 && open[h] > 0) --open[h];
    }
  }
  int left = 0;
  for (const auto& [h, n] : open) left += n;
  return left;
}

// The common ground of all tests here. A test sets up a bench from preset text, runs one action
// through Run on the shared m_flow, and then looks at four witnesses: the console file, the log
// files in the working directory, g_nExitCode, and the bench state read through a Session. The
// console file keeps growing within a test, so tests with several cases either note its size
// beforehand or compare only its end.
class CmdlineActions : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside a helper only returns from that helper. This wrapper also stops
    // SetUp, so the settings and the console are not touched without the hub library.
    ASSERT_NO_FATAL_FAILURE(kiv::test::EnsureHubLibLoaded());
    // The settings from here down are the baseline each test starts from. Tests that need SMBus,
    // the extra log lines or no checksum change the one setting through GetUserIni() afterwards.
    m_settings.Set(&CUserIni::m_iEnableSMBUS, 0);
    // Has to equal the slave value of the [[pd]] tables in the SMBus tests, which is 0xD4 there
    // too.
    m_settings.Set(&CUserIni::m_bySMBusSlaveAddr, 0xD4);
    m_settings.Set(&CUserIni::m_iExternalFlash, 0);
    m_settings.Set(&CUserIni::m_iWaitHubRemoveTime, 1000);
    m_settings.Set(&CUserIni::m_iWrite2Log, 0);
    m_settings.Set(&CUserIni::m_iCheckSum, 1);
    m_settings.Set(&CUserIni::m_iFFSNMode1, 0);
    m_settings.Set(&CUserIni::m_iEnableRandomContainerID, 0);
    m_settings.Set(&CUserIni::m_iEableGenCRCFw, 0);
    m_settings.Set(&CUserIni::m_iEableSPICmdBeforOperationFlash, 0);
    m_settings.Set(&CUserIni::m_iCheckEfuseNewLength, 0);
    m_settings.Set(&CUserIni::m_iEFUSEReUpdateEnable, 0);

    // Must come before any action, because the tests look for KIV.log and KIVVer.log in m_dir, and
    // one dump uses the relative name "dump.bin".
    m_cwd.emplace(m_dir.path());
    // The console file was opened when the member was constructed; a failed open shows up here,
    // before the console is bound to it.
    ASSERT_GE(m_console.fd(), 0);
    m_console.Bind();
  }

  void TearDown() override {
    // Done first, while the flow still has its record and the console is still bound. A test that
    // failed midway can leave a device open.
    if (m_flow._hDev != 0) m_flow.MP_CloseDevice();
    m_console.Close();
    // The flow owns the record an action made.
    m_flow._pZelThread = nullptr;
    // The exit code and the console switch are globals that outlive the fixture object, so a value
    // left here would be seen by the next test in the same process.
    g_nExitCode = 0;
    g_bConsoleOutput = TRUE;
    // Ends the change of working directory while m_dir still exists, as m_dir is destroyed only
    // after TearDown.
    m_cwd.reset();
  }

  // Returns a copy, so a result taken before an action stays a valid "before" picture once the
  // action changes the chip. The range is not checked; offset plus len must lie within the chip's
  // flash.
  static std::vector<BYTE> Flash(const std::string& chip, DWORD offset, DWORD len) {
    Session s(Bench::Get());
    const BYTE* f = s.Chip(s.FindElement(chip)).flash + offset;
    return std::vector<BYTE>(f, f + len);
  }
  // Hands out a reference into the chip's flash, so edit can change single bits and keep the
  // others, as the U1 tests do.
  static void EditFlash(const std::string& chip, DWORD offset, const std::function<void(BYTE&)>& edit) {
    Session s(Bench::Get());
    edit(s.Chip(s.FindElement(chip)).flash[offset]);
  }
  static std::vector<BYTE> Efuse(const std::string& chip) {
    Session s(Bench::Get());
    const BYTE* e = s.Chip(s.FindElement(chip)).efuse;
    return std::vector<BYTE>(e, e + kCmdlineEfuseBytes);
  }
  // The code the bench itself holds as running. It makes no library call, so it adds no record to
  // the call log and is not changed by a faulted QvHub_Status.
  static CodeKind Running(const std::string& chip) {
    Session s(Bench::Get());
    return s.E(s.FindElement(chip)).chip.run;
  }

  // Writes the bytes unchanged and returns the full path, which is the form the actions print. A
  // later call with the same name is how the loops give each case its own file.
  std::string WriteFile(const std::string& name, const std::vector<BYTE>& bytes) {
    m_dir.Write(name, std::string(bytes.begin(), bytes.end()));
    return m_dir.File(name);
  }

  // What the console shows so far.
  std::string Console() {
    // Without the flush, output still buffered would be absent from the file and the comparisons
    // would depend on buffer size.
    FlushConsole();
    return m_dir.Read("console");
  }
  // A log that does not exist reads as empty, so a comparison with an expected line fails with a
  // readable difference.
  std::string KivLog() const { return m_dir.Exists("KIV.log") ? m_dir.Read("KIV.log") : std::string(); }

  // Each action starts from a clean exit code, as a new run of the tool does.
  template <typename Action>
  BOOL Run(Action action) {
    g_nExitCode = 0;
    return action(m_flow);
  }

  // Has to stay the first member: m_console's initializer asks it for a path, and members are
  // destroyed in reverse order, so the directory outlives the console file and the working
  // directory change.
  kiv::test::TempDir m_dir;
  // Optional so that SetUp decides when the directory changes and TearDown when that ends, rather
  // than the construction of the fixture.
  std::optional<kiv::test::ScopedCwd> m_cwd;
  kiv::test::ConsoleFile m_console{m_dir.File("console")};
  // One flow serves the whole test, so successive actions and all cases of a loop run on the same
  // object, and state left by one case would show in the next.
  CDevFlow m_flow;
  kiv::test::SettingsGuard m_settings;
  kiv::test::ScopedCallLog m_calls;
  kiv::test::ScopedVirtualClock m_clock;
};

// ---- firmware update and version display -----------------------------------

TEST_F(CmdlineActions, UpdateFirmwareThenShowVersionShowsTheNewVersion) {
  UseBench(OneHub(0x0120));
  // Differs from the 0x0120 on the hub, so both the flash comparison and the version shown
  // afterwards prove that the new image was taken.
  const std::vector<BYTE> image = Firmware32k(0x0123);
  const std::string path = WriteFile("fw.bin", image);
  const HubDev hub = HubOf("hub");

  ASSERT_TRUE(Run([&](CDevFlow& f) { return f.SilenceUpdateFw(hub, path); }));
  EXPECT_EQ(g_nExitCode.load(), 0);
  EXPECT_TRUE(
      InOrder(Console(), {"\nbegin to update fw(" + path + ")\n", "Update Fw Success!\n", "Slience FW Update end\n"}));
  EXPECT_EQ(KivLog(), "Update Fw Success!\r\n");
  EXPECT_EQ(Flash("hub", 0, kFwBytes), image);
  EXPECT_EQ(Running("hub"), CodeKind::kFlash);

  ASSERT_TRUE(Run([&](CDevFlow& f) { return f.SilenceShowVer(hub); }));
  EXPECT_EQ(g_nExitCode.load(), 0);
  // The piece begins with the last line of the update, which forces the version line to follow it
  // directly with nothing in between.
  EXPECT_TRUE(InOrder(Console(), {"Slience FW Update end\nCur Hub Ver[0123]\n"}));
  EXPECT_EQ(m_dir.Read("KIVVer.log"), "Cur Hub Ver[0123]\r\n");

  // The action made the slot record for the opens and filled it from the hub.
  ASSERT_NE(m_flow._pZelThread, nullptr);
  EXPECT_EQ(m_flow._pZelThread->m_pDevFlow, &m_flow);
  EXPECT_EQ(m_flow._pZelThread->m_CurDevInst, hub.devInst);
  EXPECT_EQ(m_flow._pZelThread->m_CurPntDevInst, hub.pntDevInst);
  // The log is taken only here, so the balance covers the opens and closes of both actions.
  EXPECT_EQ(HandlesLeftOpen(CallLog::Take()), 0);
}

TEST_F(CmdlineActions, AFileThatIsNoImageIsRefusedBeforeTheHubIsTouched) {
  // The file is rejected while it is being read. The oversized case is one byte above
  // kMaxImageLength, 131073 against 131072, so it checks the exact limit. The reason text differs
  // in each case, which matters because the console is searched from its start and still holds the
  // earlier cases.
  struct Case {
    const char* what;
    std::optional<std::vector<BYTE>> bytes;  // nullopt: no such file
    std::string why;  // after the path
  };
  const Case cases[] = {
      {"missing", std::nullopt, ": missing\n"},
      {"empty", std::vector<BYTE>{}, ": empty\n"},
      {"larger than any flash image", std::vector<BYTE>(CDevFlow::kMaxImageLength + 1, 0x5A),
       ": larger than the 131072 bytes an image may have\n"},
      {"a directory", std::nullopt, ": a directory, not a regular file\n"},
  };
  // One bench serves all cases: a refused file must leave the hub as it was, and the single flash
  // comparison after the loop covers all four attempts.
  UseBench(OneHub(0x0120));
  const std::vector<BYTE> before = Flash("hub", 0, kFwBytes);
  ASSERT_EQ(::mkdir(m_dir.File("dir.bin").c_str(), 0755), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two cases have no bytes, so the label decides between a path that does not exist and the
    // directory made above.
    const std::string path = c.bytes                         ? WriteFile("fw.bin", *c.bytes)
                             : std::string(c.what) == "missing" ? m_dir.File("none.bin")
                                                                : m_dir.File("dir.bin");
    EXPECT_FALSE(Run([&](CDevFlow& f) { return f.SilenceUpdateFw(HubOf("hub"), path); }));
    EXPECT_EQ(g_nExitCode.load(), 1);
    EXPECT_TRUE(InOrder(Console(), {"\nbegin to update fw(" + path + ")\nRead Fw File Error\n" + path + c.why}))
        << Console();
    EXPECT_EQ(KivLog(), "Read Fw File Error\r\n");
    EXPECT_EQ(CountOf(CallLog::Take(), "QvHub_Open"), 0u);
  }
  EXPECT_EQ(Flash("hub", 0, kFwBytes), before);
}

// Bytes that cannot be a firmware image are refused before a serial number
// is taken or the hub is touched; the line after the specified one names
// the file and what is wrong.
TEST_F(CmdlineActions, AFileThatCannotBeFirmwareIsRefusedBeforeTheHubIsTouched) {
  std::vector<BYTE> unmarked = Firmware32k(0x0123);
  // Only two bytes change and the file keeps its full length. It therefore gets past the length
  // check and is refused for its vendor-info block, unlike the 80-byte and 6-byte files, which end
  // long before 0x7EF3.
  unmarked[0x7EF0] = 0x00;
  unmarked[0x7EF1] = 0x00;
  std::string error;
  struct Case {
    const char* what;
    std::vector<BYTE> file;
    const char* why;
  };
  const Case cases[] = {
      {"image without its vendor-info header", unmarked, "it has no vendor-info block"},
      {"an efuse file", kivbench::MakeEfuse(80, 3, &error),
       "80 bytes, too short for a firmware image (its bank byte is at 0x7EF3)"},
      {"a short text", {'h', 'e', 'l', 'l', 'o', '\n'},
       "6 bytes, too short for a firmware image (its bank byte is at 0x7EF3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseBench(OneHub(0x0120));
    const std::vector<BYTE> before = Flash("hub", 0, kFwBytes);
    const std::string path = WriteFile("fw.bin", c.file);
    // The console still holds the earlier cases; cutting them off allows an exact comparison, so
    // an extra line would also fail the test.
    const std::size_t shown = Console().size();
    EXPECT_FALSE(Run([&](CDevFlow& f) { return f.SilenceUpdateFw(HubOf("hub"), path); }));
    EXPECT_EQ(g_nExitCode.load(), 1);
    const std::string console = Console().substr(shown);
    EXPECT_EQ(console, "\nbegin to update fw(" + path + ")\nFW Data load fail\n" + path +
                           ": not a firmware image: " + c.why + "\nUpdate Flash Fail!\n");
    EXPECT_EQ(KivLog(), "Update Flash Fail!\r\n");
    EXPECT_EQ(Flash("hub", 0, kFwBytes), before);
    const std::vector<CallRecord> log = CallLog::Take();
    EXPECT_EQ(CountOf(log, "QvHub_Open"), 0u);
  }
}

// A file the hub takes byte for byte but cannot boot reads back fine; only
// the hub's code after the final reset shows the update did not hold. Its
// vendor-info block stands one step lower, so the boot marker is gone.
TEST_F(CmdlineActions, AnUpdateTheHubDoesNotBootFails) {
  {
    UseBench(OneHub(0x0120));
    // The file has the full size and is written and verified like a good one, so this test gets
    // past the checks that stop the files of the previous test.
    const std::string path = WriteFile("fw.bin", kiv::test::LowerVendorInfo(Firmware32k(0x0123)));
    const std::size_t shown = Console().size();
    EXPECT_FALSE(Run([&](CDevFlow& f) { return f.SilenceUpdateFw(HubOf("hub"), path); }));
    EXPECT_EQ(g_nExitCode.load(), 1);
    const std::string console = Console().substr(shown);
    // The order is the point: the flash comparison has passed before the hub is found in ROM code.
    // The last two lines form one piece, so the failure must follow the reason directly.
    EXPECT_TRUE(InOrder(console, {"CheckFlash Pass\n", "This hub is in rom code\nUpdate Flash Fail!\n"}));
    EXPECT_EQ(console.find("Update Fw Success!"), std::string::npos);
    EXPECT_EQ(KivLog(), "Update Flash Fail!\r\n");
    EXPECT_EQ(HandlesLeftOpen(CallLog::Take()), 0);
  }
}

TEST_F(CmdlineActions, AFailedUpdateIsReportedForEachTransport) {
  struct Case {
    const char* what;
    int smbus;
    std::string preset;
    std::string lastLines;
  };
  // The slave address is the one SetUp puts in m_bySMBusSlaveAddr, which lets the SMBus case reach
  // its write and fail there instead of at the open.
  const std::string pd = "[[pd]]\nname = \"pd1\"\nchip = \"hub\"\nslave = 0xD4\narea_a = { major = 1, minor = 2 }\n\n";
  const Case cases[] = {
      {"USB write fails", 0, OneHub(0x0120, CmdlineFault("hub", "QvHub_WriteFlash2")), "Update Flash Fail!\n"},
      {"SMBus write fails", 1, OneHub(0x0120, pd + CmdlineFault("pd1", "QvHub_SmbusWriteFlash2")),
       "\nKIV Tool Command Line SMBus Update Fail!\nUpdate & Check Flash Fail!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseBench(c.preset);
    // Written in each case, not only in the SMBus one, so the transport does not depend on the
    // order of the cases.
    GetUserIni()->m_iEnableSMBUS = c.smbus;
    const std::string path = WriteFile("fw.bin", Firmware32k(0x0123));
    EXPECT_FALSE(Run([&](CDevFlow& f) { return f.SilenceUpdateFw(HubOf("hub"), path); }));
    EXPECT_EQ(g_nExitCode.load(), 1);
    const std::string console = Console();
    // Compares only the end of the console. The min keeps the start in range: with 5 characters
    // shown and 19 expected, a plain subtraction would wrap around and substr would throw, while
    // this starts at 0 and fails as a normal mismatch.
    EXPECT_EQ(console.substr(console.size() - std::min(console.size(), c.lastLines.size())), c.lastLines);
    EXPECT_EQ(KivLog(), std::string(c.smbus ? "Update & Check Flash Fail!\r\n" : "Update Flash Fail!\r\n"));
    EXPECT_EQ(console.find("Update Fw Success!"), std::string::npos);
    EXPECT_EQ(HandlesLeftOpen(CallLog::Take()), 0);
  }
}

TEST_F(CmdlineActions, ShowVersionOfAHubThatCannotBeOpenedFailsAndLeavesKivVerAlone) {
  UseBench(OneHub(0x0120));
  // An older version file stands ready, so the test can tell "left alone" from "not written" and
  // from "emptied".
  m_dir.Write("KIVVer.log", "Cur Hub Ver[0120]\r\n");
  HubDev gone = HubOf("hub");
  // Moves the device instance away from the one the bench gave the hub, so the record looks
  // complete but no device answers to it and the open fails.
  gone.devInst += 0x1000;

  EXPECT_FALSE(Run([&](CDevFlow& f) { return f.SilenceShowVer(gone); }));
  EXPECT_EQ(g_nExitCode.load(), 1);
  EXPECT_EQ(Console(), "Open Device Fail\n");
  EXPECT_EQ(KivLog(), "Open Device Fail\r\n");
  EXPECT_EQ(m_dir.Read("KIVVer.log"), "Cur Hub Ver[0120]\r\n");
}

TEST_F(CmdlineActions, SmbusShowVersionPrintsThePdVersionInBrackets) {
  const std::string pd = "[[pd]]\nname = \"pd1\"\nchip = \"hub\"\nslave = 0xD4\narea_a = { major = 1, minor = 2 }\n\n";
  UseBench(OneHub(0x0120, pd));
  ASSERT_TRUE(Run([&](CDevFlow& f) { return f.SilenceSmbusShowVer(HubOf("hub")); }));
  EXPECT_EQ(g_nExitCode.load(), 0);
  // The major and minor numbers of area_a in the preset, 1 and 2, are what appears as [1.2].
  EXPECT_EQ(Console(), "Current FwVersion is [1.2]!\n");
  EXPECT_EQ(m_dir.Read("KIVVer.log"), "Current FwVersion is [1.2]!\r\n");
  EXPECT_EQ(HandlesLeftOpen(CallLog::Take()), 0);
}

TEST_F(CmdlineActions, SmbusShowVersionFailures) {
  struct Case {
    const char* what;
    std::string more;
    std::string line;
  };
  const std::string pd = "[[pd]]\nname = \"pd1\"\nchip = \"hub\"\nslave = 0xD4\narea_a = { major = 1, minor = 2 }\n\n";
  // The first case has no [[pd]] table and fails at the open. The second has one, so it gets past
  // the open and fails at the status read; the handle count below then shows that the open device
  // was closed on that path too.
  const Case cases[] = {
      {"no PD controller", "", "\nKIV Tool Command Line SMBus Open DeviceEx Fail!\n"},
      {"IC status unreadable", pd + CmdlineFault("pd1", "QvHub_SmbusGetICStatus2"),
       "\nKIV Tool Command Line SMBus Get IC status Fail!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseBench(OneHub(0x0120, c.more));
    const std::size_t shown = Console().size();
    EXPECT_FALSE(Run([&](CDevFlow& f) { return f.SilenceSmbusShowVer(HubOf("hub")); }));
    EXPECT_EQ(g_nExitCode.load(), 1);
    EXPECT_EQ(Console().substr(shown), c.line);
    // A failed read must not create a version file that a caller could take for a result.
    EXPECT_FALSE(m_dir.Exists("KIVVer.log"));
    EXPECT_EQ(HandlesLeftOpen(CallLog::Take()), 0);
  }
}

// ---- dumps and erase ---------------------------------------------------------

TEST_F(CmdlineActions, DumpFlashWritesTheBytesOfTheRunningBank) {
  struct Case {
    const char* what;
    std::string chip;
    int size;
    DWORD bankBase;  // where the bank the hub runs lies in its flash
  };
  // The sizes 0x8000 and 0x40 check that the length is obeyed. In the dual-bank case the running
  // image starts at 0x10000, so a dump that begins at offset 0 gives the wrong bank.
  const Case cases[] = {
      {"single-bank hub, whole image", CmdlineChip("hub", "pc", 1, CmdlineFirmware(0x0120)), 0x8000, 0},
      {"single-bank hub, 0x40 bytes", CmdlineChip("hub", "pc", 1, CmdlineFirmware(0x0120)), 0x40, 0},
      {"dual-bank hub running bank 1",
       CmdlineChip("hub", "pc", 1, "dual_bank = true\n" + CmdlineFirmware(0x0120, true)), 0x8000, 0x10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseBench(CmdlinePreset(c.chip));
    if (c.bankBase != 0) {
      // The same image in bank 1, which the hub runs and boots.
      Session s(Bench::Get());
      const int chip = s.FindElement("hub");
      BYTE* flash = s.Chip(chip).flash;
      // Both banks hold equal bytes after this copy; only the mark set below tells them apart.
      std::memcpy(flash + c.bankBase, flash, kFwBytes);
      // The current bank alone is not enough. The dump takes the hub through ROM code and back,
      // and the boot bank decides where it comes up again.
      s.E(chip).chip.curBank = 1;
      s.E(chip).chip.bootBank = 1;
    }
    // Mark the bank so a read of the wrong place shows.
    EditFlash("hub", c.bankBase + 0x10, [](BYTE& b) { b = 0xA5; });
    // Taken after the mark at offset 0x10, which lies inside even the 0x40-byte dump. For the
    // dual-bank hub the byte at 0x10010 is now 0xA5 while the one at 0x10 is not set by this case.
    const std::vector<BYTE> expected = Flash("hub", c.bankBase, static_cast<DWORD>(c.size));
    const std::string path = m_dir.File("dump.bin");
    const std::size_t shown = Console().size();

    ASSERT_TRUE(Run([&](CDevFlow& f) { return f.SilenceDumpFlash(HubOf("hub"), c.size, path); }));
    EXPECT_EQ(g_nExitCode.load(), 0);
    const std::string dump = m_dir.Read("dump.bin");
    EXPECT_EQ(std::vector<BYTE>(dump.begin(), dump.end()), expected);
    EXPECT_TRUE(
        InOrder(Console().substr(shown), {"begin to dump flash(" + path + ")\n", "Dump Fw Success!\nDump FW end\n"}));
    EXPECT_EQ(KivLog(), "Dump Fw Success!\r\n");
    // Back in flash code, and the handle of the status read was given back
    // before the ROM open.
    EXPECT_EQ(Running("hub"), CodeKind::kFlash);
    EXPECT_EQ(HandlesLeftOpen(CallLog::Take()), 0);
  }
}

TEST_F(CmdlineActions, DumpSizesOutsideTheTargetAreArgumentErrors) {
  struct Case {
    const char* what;
    bool efuse;
    int size;
  };
  // The upper cases are one past the limit: 0x40001 is 256 KiB plus 1, and 41 is one more than the
  // efuse holds. The limit for flash is the fixed 256 KiB, not the chip's real size; a dump of
  // 0x40000 passes this check and fails later at the read.
  const Case cases[] = {
      {"flash 0", false, 0},
      {"flash negative", false, -1},
      {"flash past 256 KiB", false, 0x40001},
      {"efuse 0", true, 0},
      {"efuse past its 40 bytes", true, kCmdlineEfuseBytes + 1},
  };
  UseBench(OneHub(0x0120));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = m_dir.File("dump.bin");
    const std::size_t shown = Console().size();
    EXPECT_FALSE(Run([&](CDevFlow& f) {
      return c.efuse ? f.SilenceDumpEfuse(HubOf("hub"), c.size, path) : f.SilenceDumpFlash(HubOf("hub"), c.size, path);
    }));
    EXPECT_EQ(g_nExitCode.load(), 1);
    // The argument error is the entire output, so the refusal comes even before the "begin to
    // dump" line.
    EXPECT_EQ(Console().substr(shown), kDumpArgError);
    EXPECT_FALSE(m_dir.Exists("dump.bin"));
    // No hub library call at all is allowed, not even an open or a status read.
    EXPECT_TRUE(CallLog::Take().empty());
  }
  // The largest sizes are taken.
  EXPECT_TRUE(
      Run([&](CDevFlow& f) { return f.SilenceDumpEfuse(HubOf("hub"), kCmdlineEfuseBytes, m_dir.File("e.bin")); }));
}

TEST_F(CmdlineActions, DumpEfuseWritesTheChipsEfuse) {
  UseBench(OneHub(0x0120));
  {
    Session s(Bench::Get());
    BYTE* e = s.Chip(s.FindElement("hub")).efuse;
    // Gives the values 0x30 to 0x57, all different and none zero, so a shifted, repeated or blank
    // read cannot match.
    for (int i = 0; i < kCmdlineEfuseBytes; ++i) e[i] = static_cast<BYTE>(0x30 + i);
  }
  const std::string path = m_dir.File("efuse.bin");
  ASSERT_TRUE(Run([&](CDevFlow& f) { return f.SilenceDumpEfuse(HubOf("hub"), kCmdlineEfuseBytes, path); }));
  EXPECT_EQ(g_nExitCode.load(), 0);
  const std::string dump = m_dir.Read("efuse.bin");
  EXPECT_EQ(std::vector<BYTE>(dump.begin(), dump.end()), Efuse("hub"));
  EXPECT_EQ(Console(), "begin to dump efuse(" + path + ")\nDump Fw Success!\nDump FW end\n");
  EXPECT_EQ(HandlesLeftOpen(CallLog::Take()), 0);
}

TEST_F(CmdlineActions, DumpReadFailuresNameTheStepAndWriteNoFile) {
  struct Case {
    const char* what;
    bool efuse;
    std::string fault;
    std::string lines;
  };
  // In the reset case, skip = 1 lets the first reset through, so the hub reaches ROM code, and the
  // fault then holds it at the next one, on the way back to flash code. The other two cases fail
  // at the read itself.
  const Case cases[] = {
      {"flash read", false, CmdlineFault("hub", "QvHub_ReadFlash2"), "ReadFlash Fail\nDump Flash Fail!\n"},
      {"hub never back in flash code", false, CmdlineFault("hub", "reset", "mode = \"never\"\nskip = 1"),
       "Reset Device to Flash Code Fail\nDump Flash Fail!\n"},
      {"efuse read", true, CmdlineFault("hub", "QvHub_ReadEfuse"), "ReadEfuse Fail\nDump Efuse Fail!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseBench(OneHub(0x0120, c.fault));
    const std::string path = m_dir.File("dump.bin");
    EXPECT_FALSE(Run([&](CDevFlow& f) {
      return c.efuse ? f.SilenceDumpEfuse(HubOf("hub"), kCmdlineEfuseBytes, path)
                     : f.SilenceDumpFlash(HubOf("hub"), 0x8000, path);
    }));
    EXPECT_EQ(g_nExitCode.load(), 1);
    const std::string console = Console();
    EXPECT_EQ(console.substr(console.size() - std::min(console.size(), c.lines.size())), c.lines);
    // Applies also to the hub that does not come back: the file is written only once the hub has
    // returned, not as soon as the bytes are read.
    EXPECT_FALSE(m_dir.Exists("dump.bin"));
    EXPECT_EQ(HandlesLeftOpen(CallLog::Take()), 0);
  }
}

// A dump is done only when its file holds the bytes; the console names no
// path in its fail line.
TEST_F(CmdlineActions, ADumpWhoseFileCannotBeWrittenFails) {
  ASSERT_TRUE(std::filesystem::create_directory(m_dir.File("taken")));
  // Two ways for the file to fail: its directory does not exist, or the path is itself a
  // directory. The hub side works in all cases, so the failure comes from the file alone.
  struct Case {
    const char* what;
    bool efuse;
    std::string path;
  };
  const Case cases[] = {
      {"flash, missing directory", false, m_dir.File("none/dump.bin")},
      {"flash, a directory", false, m_dir.File("taken")},
      {"efuse, missing directory", true, m_dir.File("none/efuse.bin")},
      {"efuse, a directory", true, m_dir.File("taken")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseBench(OneHub(0x0120));
    const std::size_t shown = Console().size();
    EXPECT_FALSE(Run([&](CDevFlow& f) {
      return c.efuse ? f.SilenceDumpEfuse(HubOf("hub"), kCmdlineEfuseBytes, c.path)
                     : f.SilenceDumpFlash(HubOf("hub"), 0x8000, c.path);
    }));
    EXPECT_EQ(g_nExitCode.load(), 1);
    const std::string console = Console().substr(shown);
    const std::string lines =
        std::string("Write Dump File Fail!\n") + (c.efuse ? "Dump Efuse Fail!\n" : "Dump Flash Fail!\n");
    EXPECT_EQ(console.substr(console.size() - std::min(console.size(), lines.size())), lines);
    EXPECT_EQ(console.find("Dump Fw Success!"), std::string::npos);
    EXPECT_EQ(KivLog(), c.efuse ? "Dump Efuse Fail!\r\n" : "Dump Flash Fail!\r\n");
    // The action must not create the directory that was absent to make the path work.
    EXPECT_FALSE(m_dir.Exists("none"));
    EXPECT_EQ(Running("hub"), CodeKind::kFlash);
    EXPECT_EQ(HandlesLeftOpen(CallLog::Take()), 0);
  }
}

// An action that switched the hub into its ROM code and then failed resets
// it into its flash code again, and still fails.
TEST_F(CmdlineActions, AFailureInRomCodeLeavesTheHubInFlashCode) {
  struct Case {
    const char* what;
    std::string fault;
    std::function<BOOL(CDevFlow&, const std::string&)> action;
    std::string lastLines;
  };
  // Builds the action for a given size. The size is captured by value because the returned
  // function is called long after this one has returned. The relative file name lands in m_dir,
  // where the loop checks that it is absent.
  const auto dump = [](int size) {
    return [size](CDevFlow& f, const std::string&) { return f.SilenceDumpFlash(HubOf("hub"), size, "dump.bin"); };
  };
  // The first case needs no fault: 0x40000 bytes is the largest size the argument check takes, but
  // more than this flash gives, so the failure comes only once the hub is in ROM code.
  const Case cases[] = {
      {"dump past the end of the flash", "", dump(0x40000), "ReadFlash Fail\nDump Flash Fail!\n"},
      {"dump read fails", CmdlineFault("hub", "QvHub_ReadFlash2"), dump(0x8000), "ReadFlash Fail\nDump Flash Fail!\n"},
      {"erase refused", CmdlineFault("hub", "QvHub_EraseFlash2"),
       [](CDevFlow& f, const std::string&) { return f.SilenceEraseFlash(HubOf("hub")); },
       "EraseFlash Fail\nErase Flash Fail!\n"},
      {"flash check read fails", CmdlineFault("hub", "QvHub_ReadFlash2"),
       [](CDevFlow& f, const std::string& path) { return f.SilenceCheckFlash(HubOf("hub"), path); },
       "ReadFlash Fail\nSilence Dump Flash Fail!\n"},
      {"U1 read fails", CmdlineFault("hub", "QvHub_ReadFlash2"),
       [](CDevFlow& f, const std::string& path) { return f.SilenceCheckU1(path, HubOf("hub")); }, "ReadFlash Fail\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseBench(OneHub(0x0120, c.fault));
    const std::string path = WriteFile("fw.bin", Firmware32k(0x0120));
    const std::vector<BYTE> before = Flash("hub", 0, kFwBytes);
    EXPECT_FALSE(Run([&](CDevFlow& f) { return c.action(f, path); }));
    EXPECT_EQ(g_nExitCode.load(), 1);
    const std::string console = Console();
    EXPECT_EQ(console.substr(console.size() - std::min(console.size(), c.lastLines.size())), c.lastLines);
    const std::vector<CallRecord> log = CallLog::Take();
    // Exactly one: none would leave the hub in ROM code, and a second would mean that two places
    // do the same cleanup.
    EXPECT_EQ(CountOf(log, "QvHub_ResetCode"), 1u);
    EXPECT_EQ(Running("hub"), CodeKind::kFlash);
    // Matters most for the refused erase, which must have left the image whole for the hub to boot
    // it again.
    EXPECT_EQ(Flash("hub", 0, kFwBytes), before);
    EXPECT_FALSE(m_dir.Exists("dump.bin"));
    EXPECT_EQ(HandlesLeftOpen(log), 0);
  }
}

// A dump or flash check of a hub that ran its flash code ends with it
// running that code again: an unreadable status or ROM code is no success.
TEST_F(CmdlineActions, AReadThatEndsWithTheHubOutOfFlashCodeFails) {
  // The first four status reads come before the reset back to flash code:
  // the dump's own and the ROM open's three.
  struct Case {
    const char* what;
    std::string fault;
    std::string line;
  };
  // The reset itself works in both cases; only what the status reads report is spoiled. In the
  // second case a value of 0 reads as ROM code, so the dump fails on the reported state although
  // all its bytes were read.
  const Case cases[] = {
      {"status unreadable after the reset", CmdlineFault("hub", "QvHub_Status", "mode = \"fail\"\nskip = 4"),
       "Get HubStatus fail!\n"},
      {"ROM code after the reset", CmdlineFault("hub", "QvHub_Status", "mode = \"value\"\nvalue = 0\nskip = 4"),
       "This hub is in rom code\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseBench(OneHub(0x0120, c.fault));
    EXPECT_FALSE(Run([&](CDevFlow& f) { return f.SilenceDumpFlash(HubOf("hub"), 0x8000, m_dir.File("dump.bin")); }));
    EXPECT_EQ(g_nExitCode.load(), 1);
    const std::string console = Console();
    const std::string lines = c.line + "Dump Flash Fail!\n";
    EXPECT_EQ(console.substr(console.size() - std::min(console.size(), lines.size())), lines);
    EXPECT_FALSE(m_dir.Exists("dump.bin"));
    EXPECT_EQ(HandlesLeftOpen(CallLog::Take()), 0);
  }
}

TEST_F(CmdlineActions, EraseFlashLeavesTheChipInRomCode) {
  UseBench(OneHub(0x0120));
  // Turns on the additional log lines, which is why KIV.log holds three lines below where the
  // other tests see one.
  GetUserIni()->m_iWrite2Log = 1;
  ASSERT_TRUE(Run([&](CDevFlow& f) { return f.SilenceEraseFlash(HubOf("hub")); }));
  EXPECT_EQ(g_nExitCode.load(), 0);
  EXPECT_EQ(Console(), "begin to erase flash\nErase Flash Success!\nErase Flash  end\n");
  // The green line replaced the log; its "+ log" copy and the end line follow.
  EXPECT_EQ(KivLog(), "Erase Flash Success!\r\nErase Flash Success!\r\nErase Flash  end\r\n");
  EXPECT_EQ(Running("hub"), CodeKind::kRom);
  // Erased flash reads as 0xFF throughout. With no image left to boot, ROM code is the right end
  // state here, unlike after a dump or a check.
  EXPECT_EQ(Flash("hub", 0, kFwBytes), std::vector<BYTE>(kFwBytes, 0xFF));
  EXPECT_EQ(HandlesLeftOpen(CallLog::Take()), 0);
}

// The erase runs in ROM code with vendor commands on, which a bench holding
// the chip's vendor rules accepts.
TEST_F(CmdlineActions, EraseFlashPassesOnAStrictVendorBench) {
  // Written out in full rather than through CmdlinePreset, because strict_vendor belongs in the
  // [bench] table. The root hub keeps the name "pc", which the chip's table refers to as its
  // parent.
  UseBench("[bench]\nname = \"strict\"\nstrict_vendor = true\n\n[[root_hub]]\nname = \"pc\"\nports = 8\n"
           "ss_offset = 8\n\n" +
           CmdlineChip("hub", "pc", 1, CmdlineFirmware(0x0120)));
  ASSERT_TRUE(Run([&](CDevFlow& f) { return f.SilenceEraseFlash(HubOf("hub")); }));
  EXPECT_EQ(Console(), "begin to erase flash\nErase Flash Success!\nErase Flash  end\n");
  EXPECT_EQ(Running("hub"), CodeKind::kRom);
  EXPECT_EQ(Flash("hub", 0, kFwBytes), std::vector<BYTE>(kFwBytes, 0xFF));
}

TEST_F(CmdlineActions, EraseFailures) {
  struct Case {
    const char* what;
    std::string fault;
    std::string lines;
  };
  // The failures come at three steps: entering ROM code, the erase command, and the return of the
  // hub after it. The case without ROM code prints no line naming the step, so only the closing
  // failure line is expected.
  const Case cases[] = {
      {"erase refused", CmdlineFault("hub", "QvHub_EraseFlash2"), "EraseFlash Fail\nErase Flash Fail!\n"},
      // A hub that never comes back must not be reported as erased.
      {"hub never returns", CmdlineFault("hub", "reset", "mode = \"never\"\nskip = 1"),
       "Reset Device to Flash Code Fail\nErase Flash Fail!\n"},
      {"no ROM code", CmdlineFault("hub", "QvHub_FWReset"), "Erase Flash Fail!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseBench(OneHub(0x0120, c.fault));
    const std::size_t shown = Console().size();
    EXPECT_FALSE(Run([&](CDevFlow& f) { return f.SilenceEraseFlash(HubOf("hub")); }));
    EXPECT_EQ(g_nExitCode.load(), 1);
    EXPECT_EQ(Console().substr(shown), "begin to erase flash\n" + c.lines);
    EXPECT_EQ(KivLog(), "Erase Flash Fail!\r\n");
    EXPECT_EQ(HandlesLeftOpen(CallLog::Take()), 0);
  }
}

// ---- flash check ---------------------------------------------------------------

TEST_F(CmdlineActions, CheckFlashPassesAgainstTheFileTheHubRuns) {
  UseBench(OneHub(0x0120));
  // The file is a copy of the hub's own flash, so content, version and checksum must all agree.
  const std::vector<BYTE> image = Flash("hub", 0, kFwBytes);
  const std::string path = WriteFile("fw.bin", image);
  unsigned sum = 0;
  // A plain sum of all bytes, the same figure expected for device and file. It cannot overflow:
  // 32768 bytes of at most 255 add up to 8355840.
  for (BYTE b : image) sum += b;

  ASSERT_TRUE(Run([&](CDevFlow& f) { return f.SilenceCheckFlash(HubOf("hub"), path); }));
  EXPECT_EQ(g_nExitCode.load(), 0);
  const std::string sums = kiv::StrFormat("DeviceSum[%x];BinSum:[%x]\n", sum, sum);
  EXPECT_TRUE(InOrder(Console(), {"begin to Check Flash(" + path + ")\nCur Hub Ver[0120]\nBin File Ver[0120]\n", sums,
                                  "Check Flash Pass!\nCheck FW Version Pass\nFlash CheckSum Pass\n"
                                  "Slience Flash Check end\n"}));
  EXPECT_EQ(KivLog(), "Slience Flash Check end\r\n");
  EXPECT_EQ(Running("hub"), CodeKind::kFlash);
  EXPECT_EQ(HandlesLeftOpen(CallLog::Take()), 0);
}

TEST_F(CmdlineActions, CheckFlashWithCheckSumOffShowsOnlyTheFileSum) {
  UseBench(OneHub(0x0120));
  // With the checksum off the action still compares content and version, but the device sum and
  // the "CheckSum Pass" line disappear, and the two searches at the end confirm that.
  GetUserIni()->m_iCheckSum = 0;
  const std::vector<BYTE> image = Flash("hub", 0, kFwBytes);
  const std::string path = WriteFile("fw.bin", image);
  unsigned sum = 0;
  for (BYTE b : image) sum += b;

  ASSERT_TRUE(Run([&](CDevFlow& f) { return f.SilenceCheckFlash(HubOf("hub"), path); }));
  const std::string console = Console();
  EXPECT_TRUE(InOrder(console, {kiv::StrFormat("BinSum:[%x]\n", sum),
                                "Check Flash Pass!\nCheck FW Version Pass\n"
                                "Slience Flash Check end\n"}));
  EXPECT_EQ(console.find("DeviceSum"), std::string::npos);
  EXPECT_EQ(console.find("Flash CheckSum Pass"), std::string::npos);
}

TEST_F(CmdlineActions, CheckFlashFailures) {
  struct Case {
    const char* what;
    std::string preset;
    // A function rather than ready bytes, so the image is built inside the loop and a failure in
    // Firmware32k is reported under the name of its case.
    std::function<std::vector<BYTE>()> file;
    std::string line;
  };
  const Case cases[] = {
      {"another version", OneHub(0x0120), [] { return Firmware32k(0x0123); }, "Check Flash Fail!\n"},
      {"flash unreadable", OneHub(0x0120, CmdlineFault("hub", "QvHub_ReadFlash2")), [] { return Firmware32k(0x0120); },
       "Silence Dump Flash Fail!\n"},
      // Flash and file alike but nothing bootable: the hub stays in ROM code.
      {"hub in ROM code", CmdlinePreset(CmdlineChip("hub", "pc", 1, "")),
       [] { return std::vector<BYTE>(kFwBytes, 0xFF); }, "This hub is in rom code\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseBench(c.preset);
    const std::string path = WriteFile("fw.bin", c.file());
    EXPECT_FALSE(Run([&](CDevFlow& f) { return f.SilenceCheckFlash(HubOf("hub"), path); }));
    EXPECT_EQ(g_nExitCode.load(), 1);
    const std::string console = Console();
    EXPECT_EQ(console.substr(console.size() - std::min(console.size(), c.line.size())), c.line);
    // The log holds the same line as the console, but with "\r\n" at its end: the final "\n" is
    // cut off before the other ending is added.
    EXPECT_EQ(KivLog(), c.line.substr(0, c.line.size() - 1) + "\r\n");
    EXPECT_EQ(HandlesLeftOpen(CallLog::Take()), 0);
  }
}

// ---- efuse -------------------------------------------------------------------------

TEST_F(CmdlineActions, UpdateEfuseThenCheckIt) {
  UseBench(OneHub(0x0120, ""));
  std::string error;
  // The file holds two 40-byte halves for different chip revisions, and the length of 80 is needed
  // for the second half to exist.
  const std::vector<BYTE> file = kivbench::MakeEfuse(80, 3, &error);
  ASSERT_EQ(file.size(), 80u) << error;
  const std::string path = WriteFile("efuse.bin", file);
  const HubDev hub = HubOf("hub");

  ASSERT_TRUE(Run([&](CDevFlow& f) { return f.SilenceUpdateEfuse(hub, path); }));
  EXPECT_EQ(g_nExitCode.load(), 0);
  EXPECT_EQ(Console(), "begin to update EFuse(" + path +
                           ")\nOpen Device Success\nUpdate EFuse Success!\nSlience EFuse Update end\n");
  EXPECT_EQ(KivLog(), "Silence Update Efuse Success\r\n");
  // Revision 4 (the preset's default) takes the second half of the file.
  EXPECT_EQ(Efuse("hub"), std::vector<BYTE>(file.begin() + kCmdlineEfuseBytes, file.end()));

  // Marks where the update's output ends, so the check's output can be compared exactly. The check
  // finds the half the update has just burned, which shows that both actions choose the same one.
  const std::size_t shown = Console().size();
  ASSERT_TRUE(Run([&](CDevFlow& f) { return f.SilenceCheckEfuse(hub, path); }));
  EXPECT_EQ(g_nExitCode.load(), 0);
  EXPECT_EQ(Console().substr(shown), "begin to Check EFuse(" + path +
                                         ")\nOpen Device Success\nSilence Check EFuse Success!\nSlience EFuse "
                                         "Check end\n");
  EXPECT_EQ(KivLog(), "Silence Check Efuse Success\r\n");
  EXPECT_EQ(HandlesLeftOpen(CallLog::Take()), 0);
}

TEST_F(CmdlineActions, EfuseFailuresEndWithTheirFileLine) {
  struct Case {
    const char* what;
    bool update;
    std::optional<std::vector<BYTE>> file;  // nullopt: no such file
    bool hubThere;
    std::string lastLine;
  };
  std::string error;
  // Differs from the hub's efuse, which is all zero on a new bench. It serves as the wrong efuse
  // for the check and as a good file for the update that fails at the open.
  const std::vector<BYTE> other = kivbench::MakeEfuse(80, 9, &error);
  // The file's own line follows the specified one: @ is the path.
  const Case cases[] = {
      {"update, missing file", true, std::nullopt, true, "Open Device Success\nRead Efuse File Error\n@: missing\n"},
      {"update, file too long to be an efuse image", true, std::vector<BYTE>(81, 1), true,
       "Read Efuse File Error\n@: larger than the 80 bytes an image may have\n"},
      {"update, wrong size", true, std::vector<BYTE>(79, 1), true,
       "efuse bin file is not right bytes\nUpdate EFuse Fail!\n"},
      {"update, hub gone", true, other, false, "Open Device Fail\n"},
      {"check, another efuse", false, other, true, "Check EFuse Fail\nSilence Check EFuse Fail!\n"},
      {"check, missing file", false, std::nullopt, true, "Read Efuse File Error\n@: missing\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseBench(OneHub(0x0120));
    const std::string path = c.file ? WriteFile("efuse.bin", *c.file) : m_dir.File("none.bin");
    HubDev hub = HubOf("hub");
    if (!c.hubThere) hub.devInst += 0x1000;
    const std::size_t shown = Console().size();
    EXPECT_FALSE(
        Run([&](CDevFlow& f) { return c.update ? f.SilenceUpdateEfuse(hub, path) : f.SilenceCheckEfuse(hub, path); }));
    EXPECT_EQ(g_nExitCode.load(), 1);
    const std::string console = Console().substr(shown);
    std::string last = c.lastLine;
    // Puts the real path in place of the mark, since the directory is known only at run time.
    // Lines without the mark are used as they are.
    if (const std::size_t at = last.find('@'); at != std::string::npos) last.replace(at, 1, path);
    EXPECT_EQ(console.substr(console.size() - std::min(console.size(), last.size())), last);
    EXPECT_EQ(KivLog(), c.update ? "Silence Update Efuse Fail\r\n" : "Silence Check Efuse Fail\r\n");
    // All zero is the state of a new bench, so no update case has burned even part of its file.
    // For the check cases it confirms that checking writes nothing.
    EXPECT_EQ(Efuse("hub"), std::vector<BYTE>(kCmdlineEfuseBytes, 0));
    EXPECT_EQ(HandlesLeftOpen(CallLog::Take()), 0);
  }
}

// A revision that cannot be read, or that one read reports wrongly (0, the
// first half, on a revision-4 chip), picks no half: "-f" burns nothing and
// "-checkefuse" passes no efuse.
TEST_F(CmdlineActions, AnUnreadableOrGarbledChipRevisionFailsEfuseUpdateAndCheck) {
  std::string error;
  const std::vector<BYTE> file = kivbench::MakeEfuse(80, 3, &error);
  // Both faults cover the single address 0xDFFF. The first fails the reads there; the second gives
  // 0 once only, because of count = 1, and later reads see the chip's true revision.
  const std::string faults[] = {
      CmdlineFault("hub", "QvHub_ReadMem", "mode = \"fail\"\naddr = [0xDFFF, 0xDFFF]"),
      CmdlineFault("hub", "QvHub_ReadMem", "mode = \"value\"\nvalue = 0\ncount = 1\naddr = [0xDFFF, 0xDFFF]"),
  };
  for (const std::string& fault : faults) {
    // States the revision openly although 4 is the preset's default, because the test depends on a
    // value that differs from the 0 of the garbled read.
    const std::string revision4 =
        CmdlinePreset(CmdlineChip("hub", "pc", 1, "revision = 4\n" + CmdlineFirmware(0x0120)) + fault);
    for (const bool update : {true, false}) {
      SCOPED_TRACE(std::string(update ? "-f " : "-checkefuse ") + fault);
      UseBench(revision4);
      if (!update) {
        // The half a revision read as 0 would pick: the wrong one for this chip.
        Session s(Bench::Get());
        // With the first half on the chip, a check that believed revision 0 would find equal bytes
        // and pass. The expected failure can therefore come only from the doubt about the
        // revision.
        std::memcpy(s.Chip(s.FindElement("hub")).efuse, file.data(), kCmdlineEfuseBytes);
      }
      const std::string path = WriteFile("efuse.bin", file);
      const std::size_t shown = Console().size();
      EXPECT_FALSE(Run([&](CDevFlow& f) {
        return update ? f.SilenceUpdateEfuse(HubOf("hub"), path) : f.SilenceCheckEfuse(HubOf("hub"), path);
      }));
      EXPECT_EQ(g_nExitCode.load(), 1);
      const std::string console = Console().substr(shown);
      // The revision line has to come before the failure line, so a failure for another reason,
      // such as a plain mismatch, is not enough.
      EXPECT_TRUE(InOrder(console, {"Read Chip Revision Fail\n",
                                    update ? "Update EFuse Fail!\n" : "Silence Check EFuse Fail!\n"}))
          << console;
      if (update) {
        EXPECT_EQ(Efuse("hub"), std::vector<BYTE>(kCmdlineEfuseBytes, 0));
      }
    }
  }
}

// ---- version checks ------------------------------------------------------------

class VersionChecks : public CmdlineActions {
 protected:
  // "hub" on the PC with two child chips, each at its version.
  void UseCascade(unsigned root, unsigned a, unsigned b, const std::string& more = "") {
    // The children sit on ports 1 and 2 of "hub", which is their parent in the preset. Text in
    // more follows all three chips, so a fault can name any of them.
    UseBench(CmdlinePreset(CmdlineChip("hub", "pc", 1, CmdlineFirmware(root)) +
                           CmdlineChip("childA", "hub", 1, CmdlineFirmware(a)) +
                           CmdlineChip("childB", "hub", 2, CmdlineFirmware(b)) + more));
  }
  // The bench knows the cascade, but HubOf is asked for each hub alone, so the child records are
  // attached by hand. Their order counts: the tests expect childA, then childB, then the hub
  // itself.
  static HubDev Tree() {
    HubDev hub = HubOf("hub");
    hub.childHubDevs.push_back(HubOf("childA"));
    hub.childHubDevs.push_back(HubOf("childB"));
    return hub;
  }
  // The exact text shown for one hub before its result: a blank line, the device instance in hex
  // without padding, and both versions. The versions are given as text, already in four digits.
  static std::string Block(const HubDev& hub, const char* cur, const char* bin) {
    return kiv::StrFormat("\nBegin to check fw for hub(0x%X)\nCur Hub Ver[%s]\nBin File Ver[%s]\n", hub.devInst, cur,
                          bin);
  }
};

TEST_F(VersionChecks, CheckAllOnACascadeOfMatchingHubsPassesChildrenFirst) {
  UseCascade(0x0123, 0x0123, 0x0123);
  const std::string path = WriteFile("fw.bin", Firmware32k(0x0123));
  const HubDev tree = Tree();

  ASSERT_TRUE(Run([&](CDevFlow& f) { return f.SilenceCheckAll(path, tree); }));
  EXPECT_EQ(g_nExitCode.load(), 0);
  const std::string pass = "Check FW version = PASS\n";
  // An exact comparison of the whole output, so it proves the order of the hubs and also that
  // nothing was shown beyond their blocks and results.
  EXPECT_EQ(Console(), Block(tree.childHubDevs[0], "0123", "0123") + pass +
                           Block(tree.childHubDevs[1], "0123", "0123") + pass + Block(tree, "0123", "0123") + pass);
  EXPECT_EQ(KivLog(), "Check FW version = PASS\r\n");
  const std::vector<CallRecord> log = CallLog::Take();
  // Hubs that already have the file's version must not be written again.
  EXPECT_EQ(CountOf(log, "QvHub_WriteFlash2"), 0u);
  EXPECT_EQ(HandlesLeftOpen(log), 0);
}

TEST_F(VersionChecks, CheckAllUpdatesAHubOfAnotherVersion) {
  UseCascade(0x0120, 0x0123, 0x0123);
  const std::vector<BYTE> image = Firmware32k(0x0123);
  const std::string path = WriteFile("fw.bin", image);
  // Taken without its child records, so only this hub is checked, although the bench has two more
  // below it.
  HubDev hub = HubOf("hub");

  ASSERT_TRUE(Run([&](CDevFlow& f) { return f.SilenceCheckAll(path, hub); }));
  EXPECT_EQ(g_nExitCode.load(), 0);
  EXPECT_TRUE(InOrder(Console(), {Block(hub, "0120", "0123"), "Check FW version = NG,Begin To Update Fw\n",
                                  "Check FW version = PASS\n"}));
  EXPECT_EQ(Flash("hub", 0, kFwBytes), image);
  EXPECT_EQ(Running("hub"), CodeKind::kFlash);
}

TEST_F(VersionChecks, AChildWhoseUpdateFailsStopsItsParents) {
  // Only childA has another version, and only its write is faulted. childB and the parent would
  // pass if they were reached.
  UseCascade(0x0123, 0x0120, 0x0123, CmdlineFault("childA", "QvHub_WriteFlash2"));
  const std::string path = WriteFile("fw.bin", Firmware32k(0x0123));
  const HubDev tree = Tree();

  EXPECT_FALSE(Run([&](CDevFlow& f) { return f.SilenceCheckAll(path, tree); }));
  EXPECT_EQ(g_nExitCode.load(), 1);
  const std::string console = Console();
  EXPECT_TRUE(InOrder(console, {Block(tree.childHubDevs[0], "0120", "0123"), "Update & Check Flash Fail!\n"}));
  // The device instances of childB and of the parent must not appear anywhere: the failure also
  // stops the next hub on the same level, not just the ones above.
  EXPECT_EQ(console.find(kiv::StrFormat("hub(0x%X)", tree.childHubDevs[1].devInst)), std::string::npos);
  EXPECT_EQ(console.find(kiv::StrFormat("hub(0x%X)", tree.devInst)), std::string::npos);
  EXPECT_EQ(KivLog(), "Update & Check Flash Fail!\r\n");
}

TEST_F(VersionChecks, TheBinVersionIsTheWordBeforeTheMarkerNearestTheEnd) {
  struct Case {
    const char* what;
    std::vector<BYTE> file;
    unsigned version;  // the hub's ROM version, made equal to what is expected
  };
  // Takes the bytes by value, so each case starts from its own copy of the blank file and leaves
  // blank unchanged.
  auto with = [](std::vector<BYTE> bytes, std::initializer_list<std::pair<std::size_t, BYTE>> at) {
    for (const auto& [i, b] : at) bytes[i] = b;
    return bytes;
  };
  const std::vector<BYTE> blank(32, 0);
  // The version's high byte stands 7 places before the marker and its low byte 6 places before.
  // With 55 AA at 10 and 11, bytes 3 and 4 give 0x1234; with a second marker at 20, bytes 13 and
  // 14 give 0x5678. A marker at 5 would need a byte at -2, so the version is 0.
  const Case cases[] = {
      {"55 AA", with(blank, {{3, 0x12}, {4, 0x34}, {10, 0x55}, {11, 0xAA}}), 0x1234},
      {"AA 55, nearest the end wins",
       with(blank, {{3, 0x12}, {4, 0x34}, {10, 0x55}, {11, 0xAA}, {13, 0x56}, {14, 0x78}, {20, 0xAA}, {21, 0x55}}),
       0x5678},
      {"3C C3", with(blank, {{8, 0x9A}, {9, 0xBC}, {15, 0x3C}, {16, 0xC3}}), 0x9ABC},
      {"marker too near the start", with(blank, {{5, 0x55}, {6, 0xAA}}), 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The chip has no firmware and reports its ROM version, which is set to the expected value. A
    // wrongly parsed file would then differ from the hub and give an update attempt instead of a
    // pass.
    UseBench(CmdlinePreset(CmdlineChip("hub", "pc", 1, kiv::StrFormat("rom_version = 0x%04X\n", c.version))));
    const std::string path = WriteFile("fw.bin", c.file);
    const std::size_t shown = Console().size();
    ASSERT_TRUE(Run([&](CDevFlow& f) { return f.SilenceCheckAll(path, HubOf("hub")); }));
    const std::string ver = kiv::StrFormat("%04X", c.version);
    EXPECT_EQ(Console().substr(shown), Block(HubOf("hub"), ver.c_str(), ver.c_str()) + "Check FW version = PASS\n");
  }
}

TEST_F(VersionChecks, CheckAll3ShowsOnlyTheOutcomeOfUpToThreeTries) {
  struct Case {
    const char* what;
    int failedChunks;  // a write try fails after 10 failed chunk attempts
    bool passes;
  };
  // At 10 failed chunk attempts per try, 20 failures use up two tries and the third succeeds,
  // while 30 use up all three.
  const Case cases[] = {
      {"third try succeeds", 20, true},
      {"every try fails", 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseBench(OneHub(0x0120, CmdlineFault("hub", "QvHub_WriteFlash2",
                                         kiv::StrFormat("mode = \"fail\"\ncount = %d", c.failedChunks))));
    const std::vector<BYTE> image = Firmware32k(0x0123);
    const std::string path = WriteFile("fw.bin", image);
    const HubDev hub = HubOf("hub");
    const std::size_t shown = Console().size();

    EXPECT_EQ(Run([&](CDevFlow& f) { return f.SilenceCheckAll3(path, hub); }), c.passes ? TRUE : FALSE);
    EXPECT_EQ(g_nExitCode.load(), c.passes ? 0 : 1);
    // The action hides the output of its tries, so the switch must be on again at the end, after a
    // failure as well as after a success.
    EXPECT_EQ(g_bConsoleOutput.load(), TRUE);
    EXPECT_EQ(Console().substr(shown), Block(hub, "0120", "0123") + "Updating...\n" +
                                           (c.passes ? "Check FW version = PASS\n" : "Update & Check Flash Fail!\n"));
    // One erase per try, so 3 shows that all three tries were made in both cases, and that there
    // was no fourth.
    EXPECT_EQ(CountOf(CallLog::Take(), "QvHub_EraseFlash2"), 3u);
    if (c.passes) {
      EXPECT_EQ(Flash("hub", 0, kFwBytes), image);
    }
  }
}

TEST_F(VersionChecks, CheckU1LeavesTheHubInFlashCodeWithOrWithoutAnUpdate) {
  struct Case {
    const char* what;
    bool u1;
    const char* after;  // the version shown at the end
  };
  const Case cases[] = {
      {"U1 clear: no update", false, "0120"},
      {"U1 set: update", true, "0123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The ROM version differs from the firmware's, so the version shown at the end also tells
    // which code the hub runs: 0001 there would mean it was left in ROM code.
    UseBench(CmdlinePreset(CmdlineChip("hub", "pc", 1, "rom_version = 0x0001\n" + CmdlineFirmware(0x0120))));
    // Sets or clears only bit 0x08 of this byte and keeps the others, so the two cases differ in
    // nothing but that bit.
    EditFlash("hub", 0x5F0F, [&](BYTE& b) { b = static_cast<BYTE>(c.u1 ? (b | 0x08) : (b & ~0x08)); });
    const std::string path = WriteFile("fw.bin", Firmware32k(0x0123));
    const HubDev hub = HubOf("hub");
    const std::size_t shown = Console().size();

    ASSERT_TRUE(Run([&](CDevFlow& f) { return f.SilenceCheckU1(path, hub); }));
    EXPECT_EQ(g_nExitCode.load(), 0);
    const std::string console = Console().substr(shown);
    const std::string head =
        kiv::StrFormat("\nBegin to check fw for hub(0x%X)\nCur Hub Ver[0120]\nReading Flash\n", hub.devInst);
    if (c.u1) {
      EXPECT_TRUE(InOrder(
          console, {head, "Check U1 Enabled,Begin To Update Fw\n", "Cur Hub Ver[0123]\nCheck U1 Update = PASS\n"}));
    } else {
      // The head already contains this version once. As the search goes on after it, a second
      // reading of the version is required, made after the flash was read.
      EXPECT_TRUE(InOrder(console, {head, "Cur Hub Ver[0120]\nCheck U1 Update = PASS\n"}));
      EXPECT_EQ(console.find("Check U1 Enabled"), std::string::npos);
    }
    EXPECT_EQ(KivLog(), "Check U1 Update = PASS\r\n");
    EXPECT_EQ(Running("hub"), CodeKind::kFlash);
    const std::vector<CallRecord> log = CallLog::Take();
    // Compares two truths: there must be write calls when U1 is set, and none when it is clear.
    EXPECT_EQ(CountOf(log, "QvHub_WriteFlash2") != 0, c.u1);
    EXPECT_EQ(HandlesLeftOpen(log), 0);
  }
}

TEST_F(VersionChecks, CheckU1Failures) {
  struct Case {
    const char* what;
    std::string fault;
    std::string lastLine;
  };
  // The hub that cannot enter ROM code prints no failure line of its own, so the version line
  // shown before that step is the last one. In the reset case, skip = 1 again lets the way into
  // ROM code pass and blocks the way back.
  const Case cases[] = {
      {"flash unreadable", CmdlineFault("hub", "QvHub_ReadFlash2"), "ReadFlash Fail\n"},
      {"no ROM code", CmdlineFault("hub", "QvHub_FWReset"), "Cur Hub Ver[0120]\n"},
      {"hub never back in flash code", CmdlineFault("hub", "reset", "mode = \"never\"\nskip = 1"),
       "Reset Device to Flash Code Fail\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseBench(OneHub(0x0120, c.fault));
    // Clears the U1 bit so that no update is called for, which ties each failure to the steps
    // around the flash read.
    EditFlash("hub", 0x5F0F, [](BYTE& b) { b &= static_cast<BYTE>(~0x08); });
    const std::string path = WriteFile("fw.bin", Firmware32k(0x0123));
    EXPECT_FALSE(Run([&](CDevFlow& f) { return f.SilenceCheckU1(path, HubOf("hub")); }));
    EXPECT_EQ(g_nExitCode.load(), 1);
    const std::string console = Console();
    EXPECT_EQ(console.substr(console.size() - std::min(console.size(), c.lastLine.size())), c.lastLine);
    // Searches the whole console, including the earlier cases, which is sound because no case of
    // this test may pass.
    EXPECT_EQ(console.find("PASS"), std::string::npos);
    EXPECT_EQ(HandlesLeftOpen(CallLog::Take()), 0);
  }
}

}  // namespace
