// The window mode's objects without widgets: a missing hub library leaves no
// coordinator and a close that works; with the libraries the slots run, and
// the close stops them before the settings are written back.
#include "app/frame_objects.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "access/hublibexternaluse.h"
#include "app/app_context.h"
#include "app/kiv_thread.h"
#include "backend/bench_backend.h"
#include "config/user_ini.h"
#include "model/image_writer.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "platform/files.h"
#include "support/build_paths.h"
#include "support/memory_bench.h"
#include "support/preset_path.h"
#include "support/recording_operator_prompt.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "views/operator_prompt.h"

namespace {

using kiv::test::WaitUntil;

using kiv::test::ScopedExeDir;
using kiv::test::TempDir;

class HeadlessFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside a helper returns only from that helper, so the macro is what makes
    // SetUp itself stop when the bench cannot be set up.
    ASSERT_NO_FATAL_FAILURE(kiv::test::UseBench(kiv::test::PresetPath("eight")));
    kivbench::InstallBenchBackend();
    kiv::clock::UseReal(0.1);
    // SetOperatorPrompt hands back the prompt it replaces. It is kept here because TearDown has to
    // reinstall it for the tests that follow in the same process.
    m_previous = kiv::SetOperatorPrompt(m_prompt);
  }
  // The prompt, backend and clock belong to the process, not to the fixture, so each is put back
  // here. The frame is a local of the test body and is already destroyed by then.
  void TearDown() override {
    kiv::SetOperatorPrompt(m_previous);
    kiv::platform::SetBackend({});
    kiv::clock::UseReal(m_scale);
  }
  // Puts the named libraries into the folder that stands in for the program's directory; a test
  // makes one missing by leaving its name out. copy_file throws when the target exists, so a name
  // may be copied once per test.
  void CopyLibraries(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      std::filesystem::copy_file(std::string(KIV_BIN_DIR) + "/" + name, m_dir.File(name));
    }
  }

  // Read while the fixture is constructed, which is before SetUp sets 0.1; read any later, it
  // would hold the test's own scale and TearDown would restore nothing.
  double m_scale = kiv::clock::Scale();
  TempDir m_dir;
  // Must stay below m_dir: it is built from that folder's path, and members are destroyed in
  // reverse order, so the override ends before the folder goes.
  ScopedExeDir m_exe{m_dir.path()};
  std::shared_ptr<kiv::RecordingOperatorPrompt> m_prompt = std::make_shared<kiv::RecordingOperatorPrompt>();
  std::shared_ptr<kiv::OperatorPrompt> m_previous;
};

TEST_F(HeadlessFrame, WithoutTheHubLibraryNoCoordinatorRunsAndTheCloseStillWorks) {
  // QkHubLib.dll is left out on purpose; the other two are there, so the one message expected
  // below can come from the hub library alone.
  CopyLibraries({"QvDummy.dll", "QvCRLib.dll"});
  m_dir.Write("config.ini", "[KIV Config]\nView Num=2\n");
  CAppContext context;
  context.OpenSettings();
  CFrameObjects frame(context);
  EXPECT_FALSE(frame.Init());
  EXPECT_EQ(frame.Coordinator(), nullptr);
  // Compares the whole list, so a second box about the same failure would fail the test as well.
  EXPECT_EQ(m_prompt->MessageTexts(), (std::vector<std::string>{"Load QkHubLib.dll Fail!"}));
  frame.ReStart();  // the menu does nothing without its objects
  frame.Stop();
  EXPECT_TRUE(frame.Close());
  // A file that cannot be read counts as empty text and fails here, so this also shows that the
  // close left a config.ini behind.
  EXPECT_NE(kiv::ReadWholeFile(m_dir.File("config.ini")).value_or("").find("View Num=2"), std::string::npos);
}

TEST_F(HeadlessFrame, TheSlotsRunUntilTheCloseWhichStopsThemAndWritesTheSettingsBack) {
  CopyLibraries({"QkHubLib.dll", "QvDummy.dll", "QvCRLib.dll"});
  m_dir.Write("config.ini", "[KIV Config]\nView Num=8\nWait Hub Remove Time=1000\nCheck All Ports=1\n");
  CAppContext context;
  context.OpenSettings();
  CFrameObjects frame(context);
  ASSERT_TRUE(frame.Init());
  // The panes are filled while the test goes on, so their text is polled. Init alone leaves the
  // slots stopped; they run from ReStart on.
  ASSERT_TRUE(WaitUntil([&] { return frame.Pane(0).Text() == "Mp Stoped,Click Restart to Begin\n"; }));
  frame.ReStart();
  // All eight panes must hold the line in one and the same poll. It is searched for rather than
  // compared, because a running slot's pane may hold other text around it.
  ASSERT_TRUE(WaitUntil([&] {
    for (int i = 0; i < 8; ++i) {
      if (frame.Pane(i).Text().find("Please Remove ZEL Hub Device ..\n") == std::string::npos) return false;
    }
    return true;
  }));
  EXPECT_EQ(frame.Results().Counters().passTotal, 0u);  // programming rounds are not FT2 statistics
  // The result pane says since when it counts: from the start, a restart kept.
  const std::regex since("\nResult :\nCounted since \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\n");
  EXPECT_TRUE(std::regex_search(frame.Results().Text(), since)) << frame.Results().Text();
  EXPECT_TRUE(frame.Close());
  // Both globals must be null again after the close; a later frame in this process would otherwise
  // meet pointers to objects of this one.
  EXPECT_EQ(g_pKivThread, nullptr);
  EXPECT_EQ(g_pHubLib, nullptr);
  const std::string written = kiv::ReadWholeFile(m_dir.File("config.ini")).value_or("");
  EXPECT_NE(written.find("Wait Hub Remove Time=1000"), std::string::npos) << written;
}

// What would fail every unit the same way is found at ReStart, before any
// unit is judged: one box names each problem and what to set, the shown
// slots say so in their fail colour and stay stopped, and no slot runs.
// The box of setup errors: what they have in common, each error, and what
// the operator does next.
std::string SetupBox(const std::vector<std::string>& errors) {
  // With the errors A and B the text is the heading, a blank line, A, a blank line, B, a blank
  // line and the closing sentence: each error brings a line break before and after itself.
  std::string text = "The slots stay stopped: every unit would fail the same way.\n";
  for (const std::string& e : errors) text += "\n" + e + "\n";
  return text + "\nReStart checks again.";
}

// Each case runs a complete start, ReStart and close with its own config.ini. The texts are
// compared in full, so a changed wording in the program has to be changed here too.
TEST_F(HeadlessFrame, ASetupErrorAtReStartIsNamedInABoxAndNoSlotRuns) {
  CopyLibraries({"QkHubLib.dll", "QvDummy.dll", "QvCRLib.dll"});
  // A station's fixture port: COM9 in a folder without it.
  TempDir comDir;
  // The folder is empty, so opening COM9 fails with the same system error on a machine that does
  // have serial ports. noPort below quotes this folder's path.
  kiv::test::ScopedEnv comEnv("KIV_COM_DIR", comDir.path());
  std::string error;
  // The image is made before the lambda is entered, so error already holds the maker's reason when
  // the bytes are empty. It has to be EXPECT: an ASSERT cannot be used in a function that returns
  // a value.
  const auto file = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    EXPECT_FALSE(bytes.empty()) << error;
    m_dir.Write(name, std::string(bytes.begin(), bytes.end()));
    return m_dir.File(name);
  };
  // Version 1.3 is what the refusal quotes as 0x0103 in the case of the PD controller's image.
  const std::string pd = file("pd.bin", kivbench::MakePdImage({.major = 1, .minor = 3}, &error));
  const std::string fw = file("fw.bin", kivbench::MakeFirmware({}, &error));
  // A 40-byte image, half of the 80 bytes the efuse step takes in its case.
  const std::string efuse40 = file("e40.bin", kivbench::MakeEfuse(40, 7, &error));
  // A case appends its own keys to this text, so it must end inside [KIV Config]; station below
  // ends inside [KIV FT2] for the same reason.
  const std::string flash = "[KIV Config]\nView Num=2\nUpdate FW=1\nFlash Or Efuse Level0=1\n";
  const std::string station =
      "[KIV Config]\nView Num=2\n[RS232 Config]\nEnable RS232=1\nCOM Port=9\n[KIV FT2]\nFT2=1\nTest Number=2\n";
  const std::string noStep =
      "No test item is enabled\nSwitch on a step in Config: Update Flash, Check Flash Only, an Efuse step, Check All "
      "Ports, Check Certain Ports or Check DSP USB Disk.";
  const std::string noPort = "Initialize ComPort Fail!\nCOM9: open " + comDir.File("COM9") +
                             ": No such file or directory\nConnect the fixture or set [RS232 Config] \"COM Port\" "
                             "to its port (0 searches every port), then ReStart.";
  // The last line of each error says what to set, and everything before it says what is wrong. The
  // loop relies on this form when it derives the pane's text, so a new case must keep it.
  struct Case {
    const char* name;
    std::string settings;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {"no step", "[KIV Config]\nView Num=2\n", {noStep}},
      {"no level-0 firmware file",
       flash + "FW Path Level0=missing.bin\n",
       {"Please select bin file\n\"FW Path Level0\" names no firmware file (" + m_dir.File("missing.bin") +
        ": missing): every flash step asks for it. Set it in Config."}},
      {"the PD controller's image for the hub update",
       flash + "FW Path Level0=pd.bin\n",
       {"The firmware of level 0 is refused: " + pd +
        ": not a firmware image: its header gives version 0x0103, its vendor-info block 0x0000 (0x0000 at the older "
        "place): the fields of another chip\nSet \"FW Path Level0\" in Config to a hub firmware file."}},
      {"an efuse image of the other length",
       "[KIV Config]\nView Num=2\nUpdate EFUSE=1\nEF Path Level0=e40.bin\n",
       {"The efuse image of level 0 is refused: " + efuse40 +
        ": 40 bytes, the efuse step takes 80\nSet \"EF Path Level0\" in Config to an efuse file of 80 bytes."}},
      {"per-port firmware asked for and none set",
       flash + "FW Path Level0=fw.bin\nHub Level Count=2\nFlash Or Efuse Level1=1\nKIV Port Detail Enable=1\n",
       {"Multi port update DIFF FW error\nNo per-port firmware of level 1 is loaded: set the files of its ports with "
        "Detail in Config."}},
      {"a station without its RS232 link",
       "[KIV Config]\nView Num=2\n[RS232 Config]\nEnable RS232=0\n[KIV FT2]\nFT2=1\nTest Number=2\nIC Name=TarvoA\n"
       "Check FT1=1\nCheck FT1 Pattern Mode=0xFFFF\n",
       {"The station reaches its fixture over RS232, and [RS232 Config] \"Enable RS232\" is 0\nSet it to 1 and \"COM "
        "Port\" to the fixture's port (0 searches every port)."}},
      {"an IC Name no family builds, and no fixture port",
       station + "IC Name=Nonesuch\n",
       {"IC Name(Nonesuch) in config.ini not support for FT2\nSet [KIV FT2] \"IC Name\" to one of TarvoA, TarvoB, "
        "TarvoC, QuorinA, QuorinB, QuorinC, QuorinE, SelvikA, SelvikB, SelvikC, SelvikD, VelmarA, VelmarD, VelmarB, "
        "VelmarC, SelvikE.",
        noPort}},
      {"a mode that runs nothing of the class",
       station + "IC Name=TarvoA\nCheck FT1=1\nCheck FT1 Pattern Mode=0x0000\n",
       {"\"Check FT1 Pattern Mode=0x0000\" in [KIV FT2] enables no Ft1 pattern and no Ft2 item of TarvoA\nSet the "
        "bits of the patterns to run (pattern n is bit n; 0xfffe runs them all).",
        noPort}},
      {"a mode that does not parse",
       station + "IC Name=TarvoA\nCheck FT1=1\nCheck FT1 Pattern Mode=ZZZZ\nFT2 RP12K min=-1\n",
       {"config.ini holds settings the test cannot use:\n\"Check FT1 Pattern Mode=ZZZZ\" in [KIV FT2] is not a "
        "hexadecimal number from 0x0000 to 0xFFFF\n\"FT2 RP12K min=-1\" in [KIV FT2] is not a whole number of 0 or "
        "more\nClose the program, correct them in config.ini (it keeps what was typed) and start it again.",
        noPort}},
      {"an update that must store serial numbers in a read-only config.ini",
       flash + "FW Path Level0=fw.bin\nFF SNMode1=1\n",
       {m_dir.File("config.ini") + " is read-only (mode 0444), and \"FF SNMode1\" 1 stores each serial number it "
                                   "hands out there\nMake the file writable, or set the serial number format (SN0 "
                                   "Format) to Fixed."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The close writes settings back, so the file of the case before is removed and each case
    // starts from its own text alone.
    std::filesystem::remove(m_dir.File("config.ini"));
    m_dir.Write("config.ini", c.settings);
    // The three read bits make mode 0444, the mode quoted in the expected error. They are set
    // before the settings are opened, so the program meets the file read-only from the start.
    if (c.settings.find("FF SNMode1=1") != std::string::npos) {
      std::filesystem::permissions(m_dir.File("config.ini"), std::filesystem::perms::owner_read |
                                                                 std::filesystem::perms::group_read |
                                                                 std::filesystem::perms::others_read);
    }
    // A fresh recorder for each case lets the box counts below start from 0.
    auto prompt = std::make_shared<kiv::RecordingOperatorPrompt>();
    kiv::SetOperatorPrompt(prompt);
    CAppContext context;
    context.OpenSettings();
    CFrameObjects frame(context);
    ASSERT_TRUE(frame.Init());
    std::string shown;
    // The panes show an error without its last line, the remedy, which stands in the box alone.
    // "No test item is enabled\nSwitch on a step ..." becomes "No test item is enabled\n", while
    // an error of four lines keeps three.
    for (const std::string& e : c.errors) shown += e.substr(0, e.rfind('\n')) + "\n";
    // The start-up leaves the slots stopped; a station's slots would check
    // their fixture even then, so a station's setup is checked already.
    const bool atStartUp = c.settings.find("FT2=1") != std::string::npos;
    const std::string stopped = "Mp Stoped,Click Restart to Begin\n";
    ASSERT_TRUE(WaitUntil([&] { return frame.Pane(1).Text() == (atStartUp ? shown : "") + stopped; }))
        << frame.Pane(1).Text();
    // A station has had its box by now and any other setup none; waiting for the exact number
    // keeps a start-up box from being taken for the one of ReStart.
    ASSERT_TRUE(WaitUntil([&] { return prompt->Records().size() == (atStartUp ? 1u : 0u); }));
    frame.ReStart();
    // ReStart adds exactly one box however many errors there are: a station goes from 1 to 2, the
    // others from 0 to 1.
    ASSERT_TRUE(WaitUntil([&] { return prompt->Records().size() == (atStartUp ? 2u : 1u); }));
    const std::vector<kiv::RecordingOperatorPrompt::Record> boxes = prompt->Records();
    for (const kiv::RecordingOperatorPrompt::Record& box : boxes) {
      EXPECT_EQ(box.message.text, SetupBox(c.errors));
      EXPECT_EQ(box.message.icon, kiv::PromptIcon::kError);
      EXPECT_TRUE(box.message.ownedByFrame);
    }
    // View Num is 2 in every case, hence two panes. Equality also shows that a station's errors,
    // already shown at start-up, are not there twice after ReStart.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(frame.Pane(i).Text(), shown + "Mp Stoped,Click Restart to Begin\n") << "pane " << i;
    }
    // Looks at all eight slots, not just the two shown, since a thread in a hidden slot would be
    // just as wrong.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(frame.Coordinator()->Slot(i), nullptr) << "slot " << i;
    EXPECT_NE(frame.Coordinator()->m_bStop, 0);
    EXPECT_TRUE(frame.Close());
    kiv::SetOperatorPrompt(m_prompt);
    // Gives the owner write permission back after the read-only case, so that the file can be
    // replaced and cleaned up; with the add option the other permission bits stay as they are.
    std::filesystem::permissions(m_dir.File("config.ini"), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
}

}  // namespace
