// The application context: the process-wide objects it owns, the globals that
// point into it while each object lives, the release order's visible steps and
// the settings write-back, over the real stand-in libraries copied into a
// program directory, on an in-memory bench and the virtual clock.
#include "app/app_context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "access/comport.h"
#include "access/crlibexternaluse.h"
#include "access/devfind.h"
#include "access/hublibexternaluse.h"
#include "app/kiv_tool.h"
#include "backend/bench_backend.h"
#include "config/config_ini.h"
#include "config/logger.h"
#include "config/user_ini.h"
#include "ft2/mpflowft2.h"
#include "model/bench.h"
#include "platform/device_tree.h"
#include "platform/report.h"
#include "programming/zelthread.h"
#include "support/build_paths.h"
#include "support/memory_bench.h"
#include "support/recording_operator_prompt.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"
#include "views/operator_prompt.h"

namespace {

using kiv::test::CallsTo;
using kiv::test::ScopedExeDir;
using kiv::test::TempDir;

constexpr char kOneHub[] = R"(
[bench]
name = "one"

[[root_hub]]
name = "pc"
ports = 4
ss_offset = 4

[[chip]]
name = "hub1"
parent = "pc"
port = 1
ports = 4
usb3 = true
)";

// The tests compare config.ini with this text byte for byte to show that nothing was saved. It
// holds a single key, so a save that writes the other settings as well is easy to tell apart.
constexpr char kSettings[] = "[KIV Config]\nView Num=3\n";

// Binary mode keeps line ends as they are on disk, so the comparison is exact. A file that cannot
// be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Covers the five single objects only. The flow arrays g_pDevFlow and g_pFt2Flow are not part of
// it, so the tests that create flows check those themselves.
bool NoGlobalSet() {
  return g_pConfigIni == nullptr && g_pHubLib == nullptr && g_pCrLib == nullptr && g_pComPort == nullptr &&
         g_pDevFind == nullptr;
}

// A program directory with config.ini and, unless told otherwise, the
// stand-in libraries.
class AppContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kiv::test::UseBench(kOneHub);
    m_dir.Write("config.ini", kSettings);
  }

  // Copies from the build output into the test's own program directory. copy_file throws when the
  // target already exists, so a name can be copied only once per directory. Leaving a name out is
  // how a test makes that library missing.
  void CopyLibraries(const std::vector<std::string>& names = {"QkHubLib.dll", "QvDummy.dll", "QvCRLib.dll"}) {
    for (const std::string& name : names) {
      std::filesystem::copy_file(std::string(KIV_BIN_DIR) + "/" + name, m_dir.File(name));
    }
  }

  // Counts the calls that switch the USB 3 halves back on and checks their argument. Taking the
  // log empties it, so a second call counts only what has happened since the first.
  size_t SwitchAllHubSsCalls() {
    const std::vector<kivbench::CallRecord> calls = CallsTo(kivbench::CallLog::Take(), "QvHub_SwitchAllHubSS");
    for (const kivbench::CallRecord& call : calls) EXPECT_EQ(call.args, "on=1");
    return calls.size();
  }

  // Must stay declared before m_exe, which is built from its path; members are initialised in the
  // order of their declaration.
  TempDir m_dir;
  ScopedExeDir m_exe{m_dir.path()};
  kiv::test::ScopedCallLog m_calls;
  kiv::test::ScopedVirtualClock m_clock;
};

TEST_F(AppContextTest, EachGlobalPointsIntoTheContextUntilTheReleaseClearsIt) {
  CopyLibraries();
  ASSERT_TRUE(NoGlobalSet());
  CAppContext ctx;
  ctx.OpenSettings();
  ASSERT_NE(g_pConfigIni, nullptr);
  EXPECT_EQ(g_pConfigIni->GetPath(), m_dir.File("config.ini"));
  EXPECT_EQ(GetUserIni()->iViewNum, 3);

  // One call brings in both the hub library and the dummy library, as the two checks after it
  // show.
  ASSERT_TRUE(ctx.CreateHubLib());
  ASSERT_NE(g_pHubLib, nullptr);
  EXPECT_TRUE(g_pHubLib->IsHubLibLoaded());
  EXPECT_TRUE(g_pHubLib->IsDummyLibLoaded());
  ASSERT_TRUE(ctx.CreateCrLib());
  ASSERT_NE(g_pCrLib, nullptr);
  EXPECT_TRUE(g_pCrLib->IsLoaded());
  CDevFind& find = ctx.DevFind();
  EXPECT_EQ(&find, g_pDevFind);
  EXPECT_EQ(&ctx.DevFind(), &find);  // made once
  CComPort& port = ctx.ComPort();
  EXPECT_EQ(&port, g_pComPort);
  EXPECT_EQ(&ctx.ComPort(), &port);
  // A record is made on first request and keeps its address, so the same index gives the same
  // object and another index a different one. The last valid index is used here to cover the upper
  // end of the range.
  CZelThread& slot = ctx.SlotRecord(CAppContext::kSlotCount - 1);
  EXPECT_EQ(slot.m_nSlot, CAppContext::kSlotCount - 1);
  EXPECT_EQ(&ctx.SlotRecord(CAppContext::kSlotCount - 1), &slot);
  EXPECT_NE(&ctx.SlotRecord(0), &slot);
  // Drops what creating the objects logged, so the count after the release holds the release's
  // calls alone.
  kivbench::CallLog::Take();

  ctx.ReleaseAll();
  EXPECT_TRUE(NoGlobalSet());
  // The hubs get their USB 3 halves back before the library goes; the
  // settings are not saved by a release.
  EXPECT_EQ(SwitchAllHubSsCalls(), 1u);
  EXPECT_EQ(ReadAll(m_dir.File("config.ini")), kSettings);

  ctx.ReleaseAll();  // nothing left: nothing happens twice
  EXPECT_EQ(SwitchAllHubSsCalls(), 0u);
}

TEST_F(AppContextTest, AHubLibraryThatDoesNotLoadLeavesNoBindingAndTouchesNoHub) {
  CopyLibraries({"QvDummy.dll"});
  CAppContext ctx;
  // The dummy library is present and only QkHubLib.dll is missing, which is enough to make the
  // creation fail. The global must be null again afterwards, because the release has to see that
  // there is no library to call.
  EXPECT_FALSE(ctx.CreateHubLib());
  EXPECT_EQ(g_pHubLib, nullptr);
  ctx.ReleaseAll();
  EXPECT_EQ(SwitchAllHubSsCalls(), 0u);
}

TEST_F(AppContextTest, TheDestructorReleasesWhatIsLeftWithoutSaving) {
  CopyLibraries();
  {
    // The inner block ends the context's life before the checks, so they see what the destructor
    // did without an explicit ReleaseAll.
    CAppContext ctx;
    ctx.OpenSettings();
    ASSERT_TRUE(ctx.CreateHubLib());
    ctx.DevFind();
    ctx.SlotRecord(0);
    kivbench::CallLog::Take();
  }
  EXPECT_TRUE(NoGlobalSet());
  EXPECT_EQ(SwitchAllHubSsCalls(), 1u);
  EXPECT_EQ(ReadAll(m_dir.File("config.ini")), kSettings);
}

TEST_F(AppContextTest, SettingsAreWrittenBackOnlyWhenAsked) {
  CAppContext ctx;
  ctx.OpenSettings();
  // Closing without saving still succeeds and clears the global; the flag decides only whether the
  // file is written.
  EXPECT_TRUE(ctx.CloseSettings(false));
  EXPECT_EQ(g_pConfigIni, nullptr);
  EXPECT_EQ(ReadAll(m_dir.File("config.ini")), kSettings);

  // The first close dropped the document, so it has to be opened again before there is anything to
  // save.
  ctx.OpenSettings();
  std::string problems;
  EXPECT_TRUE(ctx.CloseSettings(true, &problems));
  EXPECT_EQ(problems, "");
  EXPECT_EQ(g_pConfigIni, nullptr);
  CIniFile saved(m_dir.File("config.ini"));
  ASSERT_TRUE(saved.Load());
  EXPECT_EQ(saved.GetString("KIV Config", "View Num", ""), "3");
  EXPECT_GT(saved.GetKeyCount("KIV Config"), 1);  // every setting, not only the loaded one

  EXPECT_TRUE(ctx.CloseSettings(true));  // no document: nothing to save
}

TEST_F(AppContextTest, AFailedWriteBackIsCollectedAndTheDocumentClosedAllTheSame) {
  std::filesystem::remove(m_dir.File("config.ini"));
  // A link to /dev/null is something that neither the load nor the save accepts. The last check of
  // the test makes sure that the refused save did not replace the link with a regular file.
  std::filesystem::create_symlink("/dev/null", m_dir.File("config.ini"));
  std::vector<std::string> reported;
  // The sink writes into the local vector, so the previous one has to be put back before that
  // vector goes out of scope.
  const auto previous = kiv::SetProblemSink([&](const std::string& text) { reported.push_back(text); });
  CAppContext ctx;
  ctx.OpenSettings();
  ASSERT_EQ(reported.size(), 1u);  // the refused load
  std::string problems;
  // With a collection passed in, the reason for the failure is put there and not sent to the sink,
  // which is why the reported count stays at one.
  EXPECT_FALSE(ctx.CloseSettings(true, &problems));
  EXPECT_EQ(reported.size(), 1u);  // the save's reason went to the collection instead
  kiv::SetProblemSink(previous);
  // A search from the end limited to position 0 is a test for a prefix. The system's own reason
  // after the colon is left unchecked.
  EXPECT_EQ(problems.rfind("cannot save " + m_dir.File("config.ini") + ": ", 0), 0u) << problems;
  EXPECT_EQ(problems.back(), '\n');
  EXPECT_EQ(g_pConfigIni, nullptr);
  EXPECT_TRUE(std::filesystem::is_symlink(m_dir.File("config.ini")));
}

// What the device backend could not open at the window's start is a
// start-up problem as the settings' are: reported through the problem sink
// and kept, after them, for the window's boxes.
TEST_F(AppContextTest, TheBackendsStartProblemsAreKeptWithTheSettingsReports) {
  // The line starting with a control character makes the load report one problem. That is the
  // first of the three reports expected below; the backend's two follow it.
  m_dir.Write("config.ini", "[KIV Config]\nView Num=2\n\x01junk\n");
  // The lambda captures nothing, which is what lets it convert to a plain function pointer.
  static std::vector<std::string> (*const start)() = [] {
    return std::vector<std::string>{"no devices: the bench is away", "and a second"};
  };
  const kiv::platform::Backend installed = kiv::platform::GetBackend();
  // A copy of the installed backend with only its start replaced, so everything else still reaches
  // the bench.
  kiv::platform::Backend backend = installed;
  backend.start = start;
  kiv::platform::SetBackend(backend);
  std::vector<std::string> reported;
  const auto previous = kiv::SetProblemSink([&](const std::string& text) { reported.push_back(text); });
  CAppContext ctx;
  ctx.OpenSettings();
  ctx.OpenDevices();
  // Sink and backend are process-wide, so both are restored before the first assertion that could
  // leave the test early.
  kiv::SetProblemSink(previous);
  kiv::platform::SetBackend(installed);
  ASSERT_EQ(reported.size(), 3u);
  EXPECT_EQ(reported[1], "no devices: the bench is away");
  // Taking hands over the reports in the order they were made, settings first, and empties the
  // store.
  EXPECT_EQ(ctx.TakeStartupProblems(), reported);
  EXPECT_TRUE(ctx.TakeStartupProblems().empty()) << "each report is shown once";
  // The bench's start on the bench the process chose already opens nothing.
  kivbench::InstallBenchBackend();
  EXPECT_TRUE(kiv::platform::StartBackend().empty());
  kiv::platform::SetBackend(installed);
}

// The command-line mode that stops because the hub library is missing ends
// with nothing of the run left open, and config.ini as it was.
TEST_F(AppContextTest, ACommandLineRunWithoutTheHubLibraryLeavesNothingOpen) {
  // The command-line run works on these process-wide values, so they are kept here and put back at
  // the end for the tests that follow.
  const BOOL silence = g_bSilence;
  const int exitCode = g_nExitCode;
  {
    kiv::test::ScopedCwd cwd(m_dir.path());  // KIV.log is written where the program runs
    CKIV_ToolApp app;
    app.m_strCmdLine = "-showver";
    // The start returns TRUE even though the run failed; the failure is visible only in the exit
    // code that ExitInstance returns.
    EXPECT_EQ(app.InitInstance(), TRUE);
    // Checked before ExitInstance, so the run itself has to let go of its objects and cannot leave
    // that to the exit.
    EXPECT_TRUE(NoGlobalSet());
    EXPECT_EQ(app.ExitInstance(), 1);  // the red line fails the run
  }
  BindConsoleOutput(-1);
  g_bSilence = silence;
  g_nExitCode = exitCode;
  EXPECT_EQ(ReadAll(m_dir.File("config.ini")), kSettings);
  EXPECT_EQ(SwitchAllHubSsCalls(), 0u);
}

}  // namespace

namespace {

TEST_F(AppContextTest, TheEightFt2FlowsAreMadeOnceAndTheDiskLibraryOnlyForFt2) {
  struct Case {
    std::string settings;
    bool crLibCopied;
    bool crLibLoaded;
    // Whether the operator is expected to see the message about the missing disk library.
    bool box;
  };
  // The disk library is wanted only when FT2 is on and FT3 is off. In the third row it is wanted
  // but missing: the operator is told, and the flows are made all the same. In the last row FT3
  // overrides FT2=1, so the library stays unloaded although it is there.
  const std::vector<Case> cases = {
      {"[KIV FT2]\nFT2=1\nIC Name=VelmarA\n", true, true, false},
      {"[KIV FT2]\nFT2=2\nIC Name=VelmarA\n", true, true, false},  // any non-zero value is on
      {"[KIV FT2]\nFT2=1\nIC Name=VelmarA\n", false, false, true},
      {"[KIV FT2]\nFT2=0\nIC Name=VelmarA\n", true, false, false},
      {"[KIV FT2]\nFT2=1\nIC Name=VelmarA\n[KIV FT3]\nFT3=1\n", true, false, false},
  };
  for (const Case& c : cases) {
    // Each case has its own program directory, which takes the place of the fixture's while exe
    // lives. Libraries left by one case therefore cannot be found by the next.
    TempDir dir;
    ScopedExeDir exe(dir.path());
    dir.Write("config.ini", c.settings);
    for (const char* name : {"QkHubLib.dll", "QvDummy.dll", "QvCRLib.dll"}) {
      if (std::string(name) == "QvCRLib.dll" && !c.crLibCopied) continue;
      std::filesystem::copy_file(std::string(KIV_BIN_DIR) + "/" + name, dir.File(name));
    }
    auto prompt = std::make_shared<kiv::RecordingOperatorPrompt>();
    const auto previous = kiv::SetOperatorPrompt(prompt);
    {
      CAppContext ctx;
      ctx.OpenSettings();
      ctx.CreateFt2Flows();
      // A set drops duplicates, so a size equal to the slot count proves that each slot has its
      // own flow. The null check after it is needed because a single empty slot would still count
      // as one distinct value.
      std::set<CFt2Flow*> flows(std::begin(g_pFt2Flow), std::end(g_pFt2Flow));
      EXPECT_EQ(flows.size(), size_t{CAppContext::kSlotCount}) << c.settings;
      EXPECT_EQ(flows.count(nullptr), 0u) << c.settings;
      // No object at all and an object without its library both count as not loaded, so the check
      // does not depend on which of the two a case leaves behind.
      EXPECT_EQ(g_pCrLib != nullptr && g_pCrLib->IsLoaded(), c.crLibLoaded) << c.settings;
      EXPECT_EQ(prompt->MessageTexts(), c.box ? std::vector<std::string>{"Load QvCRLib.dll Fail!"}
                                              : std::vector<std::string>{})
          << c.settings;
      if (c.box) {
        EXPECT_TRUE(prompt->Records()[0].message.ownedByFrame);
      }
      // The same set of addresses after a second call shows that no flow was replaced by a new
      // one.
      ctx.CreateFt2Flows();  // made once
      EXPECT_EQ(std::set<CFt2Flow*>(std::begin(g_pFt2Flow), std::end(g_pFt2Flow)), flows) << c.settings;
      // The selection leaves the operator's text as it was.
      if (c.settings.find("FT3=1") == std::string::npos) {
        EXPECT_EQ(GetUserIni()->m_strFT2ICName, "VelmarA");
      }
    }
    kiv::SetOperatorPrompt(previous);
    // The context's destructor ran at the end of the block, so the flows and the disk library must
    // have cleared their globals by now.
    EXPECT_EQ(g_pFt2Flow[0], nullptr);
    EXPECT_EQ(g_pCrLib, nullptr);
  }
}

}  // namespace

namespace {

// A missing hub library stops the start, but a COM port that cannot be opened does not: the
// operator gets a box and the remaining objects are still made.
TEST_F(AppContextTest, TheWindowModesObjectsAreMadeInOrderAndAMissingPieceIsSaidOnce) {
  struct Case {
    std::string settings;
    bool hubLib;
    std::vector<std::string> boxes;
    bool made;
  };
  // The last row has both faults, no hub library and an absent COM7, yet expects only the
  // library's box, because the start ends before it gets to the port.
  const std::vector<Case> cases = {
      {"[RS232 Config]\nEnable RS232=0\n", true, {}, true},
      // COM7 does not exist in the test's COM folder (@ stands for it); the
      // box's second line names what was tried.
      {"[RS232 Config]\nEnable RS232=1\nCOM Port=7\n", true,
       {"Initialize ComPort Fail!\nCOM7: open @COM7: No such file or directory"}, true},
      {"[RS232 Config]\nEnable RS232=1\nCOM Port=0\n", true,
       {"Initialize ComPort Fail!\nno COM port exists (COM1 would be @COM1)"}, true},
      {"[RS232 Config]\nEnable RS232=1\nCOM Port=7\n", false, {"Load QkHubLib.dll Fail!"}, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    TempDir com;
    // Points the COM folder at an empty temporary directory, so the result does not depend on the
    // ports of the machine that runs the test.
    kiv::test::ScopedEnv comEnv("KIV_COM_DIR", com.path());
    ScopedExeDir exe(dir.path());
    dir.Write("config.ini", c.settings);
    for (const char* name : {"QkHubLib.dll", "QvDummy.dll", "QvCRLib.dll"}) {
      if (std::string(name) == "QkHubLib.dll" && !c.hubLib) continue;
      std::filesystem::copy_file(std::string(KIV_BIN_DIR) + "/" + name, dir.File(name));
    }
    auto prompt = std::make_shared<kiv::RecordingOperatorPrompt>();
    const auto previous = kiv::SetOperatorPrompt(prompt);
    {
      CAppContext ctx;
      ctx.OpenSettings();
      EXPECT_EQ(ctx.InitLibAndDevices(), c.made) << c.settings;
      std::vector<std::string> boxes = c.boxes;
      for (std::string& box : boxes) {
        // Puts the real folder in for each @. The search begins again at the front after every
        // replacement, so the loop ends only if the folder's path has no @ of its own.
        for (std::size_t at = box.find('@'); at != std::string::npos; at = box.find('@')) box.replace(at, 1, com.path());
      }
      EXPECT_EQ(prompt->MessageTexts(), boxes) << c.settings;
      for (const kiv::RecordingOperatorPrompt::Record& r : prompt->Records()) EXPECT_TRUE(r.message.ownedByFrame);
      for (int i = 0; i < CAppContext::kSlotCount; ++i) {
        // The flows are all or nothing: every slot is filled when the start succeeds, and none
        // when it stops early.
        EXPECT_EQ(g_pDevFlow[i] != nullptr, c.made) << c.settings << i;
        EXPECT_EQ(g_pFt2Flow[i] != nullptr, c.made) << c.settings << i;
      }
      EXPECT_EQ(g_pDevFind != nullptr, c.made) << c.settings;
      EXPECT_EQ(g_pComPort != nullptr, c.made) << c.settings;
      // After a successful start the port object exists even with RS232 disabled or the port
      // absent, so its presence does not mean that a port is open.
      EXPECT_TRUE(g_pComPort == nullptr || !g_pComPort->IsOpen());
      // Discards the calls made during the start, leaving only those of the release to be counted.
      kivbench::CallLog::Take();
      ctx.ReleaseAll();
      EXPECT_TRUE(NoGlobalSet()) << c.settings;
      EXPECT_EQ(g_pDevFlow[0], nullptr);
      // Without the library the close calls none of it.
      EXPECT_EQ(SwitchAllHubSsCalls(), c.hubLib ? 1u : 0u) << c.settings;
    }
    kiv::SetOperatorPrompt(previous);
  }
}

}  // namespace
