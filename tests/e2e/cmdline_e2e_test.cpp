// The real kiv_tool in its command-line mode, end to end: a copy of the
// program directory in a fresh temporary directory (so config.ini and the
// libraries beside the executable are this test's own), a bench directory
// made by kiv-bench and shared with the program through KIV_BENCH_DIR, and a
// working directory of its own for KIV.log, KIVVer.log and the dumps.
//
// Every run uses a scaled clock, so the waits of the flows pass quickly.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/ini_file.h"
#include "helpers/console_io.h"
#include "platform/files.h"
#include "platform/location_lock.h"
#include "platform/str_format.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/golden.h"
#include "support/headless_window.h"
#include "support/image_fields.h"
#include "support/program_copy.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

constexpr const char* kCmdlineTimeScale = "0.1";
constexpr auto kCmdlineRunLimit = std::chrono::seconds(120);

const std::string kUsage(kiv::test::golden::kUsage);

// Two cascades whose second-level hubs both sit on port 3, a chip whose
// USB 3 half is on root port 12, a PD controller behind a3, and images.
// Every chip runs its own version, so "-showver" tells which one was chosen.
constexpr const char* kSelectPreset = R"(
[bench]
name = "select"

[[root_hub]]
name = "pc"
ports = 8
ss_offset = 8

[[chip]]
name = "a"
parent = "pc"
port = 1
addr = 0x31
ports = 4
firmware = { version = 0x0110, serial = "SN0110" }

[[chip]]
name = "a1"
parent = "a"
port = 1
addr = 0x32
ports = 4
firmware = { version = 0x0111, serial = "SN0111" }

[[chip]]
name = "a3"
parent = "a"
port = 3
addr = 0x33
ports = 4
firmware = { version = 0x0113, serial = "SN0113" }

[[chip]]
name = "b"
parent = "pc"
port = 2
addr = 0x34
ports = 4
firmware = { version = 0x0120, serial = "SN0120" }

[[chip]]
name = "b3"
parent = "b"
port = 3
addr = 0x35
ports = 4
firmware = { version = 0x0123, serial = "SN0123" }

[[chip]]
name = "c"
parent = "pc"
port = 4
addr = 0x36
ports = 4
firmware = { version = 0x0140, serial = "SN0140" }

[[pd]]
name = "pd3"
chip = "a3"
slave = 0xD4
mcm_flash_id = [0xC2, 0x15]
area_a = { major = 1, minor = 2 }

[[image]]
file = "fw_v0155.bin"
kind = "firmware"
version = 0x0155
serial = "AB0999"

[[image]]
file = "efuse.bin"
kind = "efuse"
size = 80
seed = 1

[[image]]
file = "pd_v0103.bin"
kind = "pd"
major = 1
minor = 3
)";

// One chip with a child hub on port 1, a high-speed device on 2, a
// SuperSpeed device on 3 and a SuperSpeedPlus device on 4.
constexpr const char* kPortsPreset = R"(
[bench]
name = "ports"

[[root_hub]]
name = "pc"
ports = 8
ss_offset = 8

[[chip]]
name = "hub1"
parent = "pc"
port = 1
addr = 0x21
ports = 4
firmware = { version = 0x0120, serial = "AB0001" }

[[chip]]
name = "child"
parent = "hub1"
port = 1
addr = 0x22
ports = 4
firmware = { version = 0x0120, serial = "AB0002" }

[[device]]
name = "cam"
parent = "hub1"
port = 2
speed = "high"

[[device]]
name = "ssd"
parent = "hub1"
port = 3
speed = "super"

[[device]]
name = "dock"
parent = "hub1"
port = 4
speed = "superplus"
)";

// out holds stdout, or what the terminal received.
using RunResult = kiv::test::ToolResult;

bool HasEscape(const std::string& text) { return text.find('\x1b') != std::string::npos; }

// Runs the program with posix_spawn in cwd; stdout goes to a pipe, or to the
// pty's slave when one is given (the test then reads the terminal side).
RunResult Spawn(const std::string& program, const Words& args, const std::string& cwd, const Env& env,
                kiv::test::PtyPair* pty, const std::string& closeWhenOut = std::string()) {
  kiv::test::ChildOptions options;
  options.signalWhenOut = closeWhenOut;
  options.environment = kiv::test::ToolEnvironment(env);
  options.cwd = cwd;
  options.stdoutFd = pty != nullptr ? pty->slave() : -1;
  options.limit = kCmdlineRunLimit;
  RunResult result = kiv::test::RunChild(program, args, options);
  if (pty != nullptr) result.out = pty->Drain();
  return result;
}

// What a run writes back when it found no config.ini.
std::string DefaultConfigIni() { return std::string(kiv::test::golden::kDefaultConfigIni); }

std::string Crlf(const std::string& text) { return kiv::TextModeEncode(text); }

class CommandLineRun : public ::testing::Test {
 protected:
  void SetUp() override {
    m_prog = m_tmp.path() + "prog/";
    m_work = m_tmp.path() + "work/";
    m_bench = m_tmp.path() + "bench";
    fs::create_directories(m_prog);
    fs::create_directories(m_work);
    kiv::test::CopyProgramDir(KIV_PROGRAM_DIR, m_prog);
  }

  // A preset by name (bench/presets) or as TOML text.
  void MakeBench(const std::string& preset) {
    std::string arg = preset;
    if (preset.find('[') != std::string::npos) {
      m_tmp.Write("preset.toml", preset);
      arg = m_tmp.File("preset.toml");
    }
    const kiv::test::ToolResult r = kiv::test::RunTool(KIV_BENCH_TOOL, {"--bench", m_bench, "init", arg});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  std::string BenchFile(const std::string& name) const { return m_bench + "/" + name; }

  // A chip's flash or efuse as the bench holds it.
  std::string BenchDump(const std::string& element, const std::string& what) {
    const std::string file = m_tmp.File("dump-" + element + "-" + what);
    const kiv::test::ToolResult r =
        kiv::test::RunTool(KIV_BENCH_TOOL, {"--bench", m_bench, "dump", element, what, file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return kiv::ReadWholeFile(file).value_or(std::string());
  }

  Env ToolEnv(const Env& extra) const {
    Env env = {{"KIV_BENCH_DIR", m_bench}, {"KIV_TIME_SCALE", kCmdlineTimeScale}};
    for (const auto& [k, v] : extra) env[k] = v;
    return env;
  }

  // A run on a pipe: the texts come out as written, without escapes.
  RunResult Tool(const Words& args, const Env& extra = {}) {
    RunResult r = Spawn(m_prog + "kiv_tool", args, m_work, ToolEnv(extra), nullptr);
    EXPECT_NE(r.exitCode, -1) << "kiv_tool did not end: " << r.out;
    EXPECT_FALSE(HasEscape(r.out)) << r.out;
    return r;
  }

  // The window mode, closed (SIGTERM) once its slots have shown the line.
  RunResult WindowTool(const std::string& closeWhenOut) {
    RunResult r = Spawn(m_prog + "kiv_tool", {}, m_work, ToolEnv({}), nullptr, closeWhenOut);
    EXPECT_NE(r.exitCode, -1) << "kiv_tool did not end: " << r.out;
    return r;
  }

  RunResult ToolOnTerminal(const Words& args) {
    kiv::test::PtyPair pty(100, 30);
    Env env = ToolEnv({});
    env["TERM"] = "xterm";
    return Spawn(m_prog + "kiv_tool", args, m_work, env, &pty);
  }

  std::string ProgFile(const std::string& name) const { return kiv::ReadWholeFile(m_prog + name).value_or("<none>"); }
  std::string WorkFile(const std::string& name) const { return kiv::ReadWholeFile(m_work + name).value_or("<none>"); }
  void WriteConfigIni(const std::string& text) {
    std::string error;
    ASSERT_TRUE(kiv::WriteFileInPlace(m_prog + "config.ini", Crlf(text), &error)) << error;
  }
  // The text of a key in the config.ini the last run left.
  std::string ConfigValue(const std::string& section, const std::string& key) const {
    CIniFile doc;
    doc.Parse(ProgFile("config.ini"));
    return doc.GetString(section, key, "<missing>");
  }

  kiv::test::TempDir m_tmp;
  std::string m_prog;
  std::string m_work;
  std::string m_bench;
};

const std::string kRetOk = "slience ret code is 0\n";
const std::string kRetFail = "slience ret code is 1\n";

TEST_F(CommandLineRun, HelpWithoutConfigIniWritesTheDefaults) {
  MakeBench("demo");
  const RunResult r = Tool({"-h"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kUsage + kRetOk);
  EXPECT_EQ(r.err, "");
  const std::string written = ProgFile("config.ini");
  EXPECT_EQ(written, DefaultConfigIni());
  EXPECT_EQ(written.size(), 1736u);
  // The green usage text replaced the log; KIV.log goes to the current
  // directory, not beside the executable.
  EXPECT_EQ(WorkFile("KIV.log"), Crlf(kUsage));
  EXPECT_FALSE(kiv::PathExists(m_prog + "KIV.log"));

  // Letter case, blanks around and words past the form change nothing.
  for (const Words& words : {Words{"-H"}, Words{"  -h", "extra  "}, Words{" ", "-h", ""}}) {
    const RunResult again = Tool(words);
    EXPECT_EQ(again.exitCode, 0) << words[0];
    EXPECT_EQ(again.out, kUsage + kRetOk) << words[0];
  }
}

TEST_F(CommandLineRun, UnknownFormsSayArgIsError) {
  MakeBench("demo");
  // Not the first word of any form, a second keyword that is not "-level",
  // and the forms that miss the word they need.
  const Words lines[] = {
      {"-x"}, {"-hh"}, {"-checkAll33", "f.bin"}, {"-port", "1", "-flash", "f.bin"}, {"-d", "-size"},
      {"-e", "1"}, {"-checkport"}, {"-w", "-slaveaddr"}, {"-w\t-h"},
  };
  for (const Words& words : lines) {
    const RunResult r = Tool(words);
    EXPECT_EQ(r.exitCode, 1) << words[0];
    EXPECT_EQ(r.out, "arg is error\n" + kRetFail) << words[0];
    EXPECT_EQ(WorkFile("KIV.log"), "arg is error\r\n") << words[0];
  }
  // With the text log on, the command line and the error line are logged
  // too: the command line first, then cut away by the red line.
  WriteConfigIni("[KIV Log]\nWrite2Log=1\n");
  const RunResult logged = Tool({"-x", "y"});
  EXPECT_EQ(logged.exitCode, 1);
  EXPECT_EQ(WorkFile("KIV.log"), "arg is error\r\narg is error\r\n");
}

TEST_F(CommandLineRun, MissingHubLibraryStopsBeforeAnythingElse) {
  MakeBench("demo");
  ASSERT_TRUE(fs::remove(m_prog + "QkHubLib.dll"));
  WriteConfigIni("[KIV Config]\nView Num=3\nEnable SMBUS=1\n");
  const std::string before = ProgFile("config.ini");
  const RunResult r = Tool({"-showver"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Load QkHubLib.dll Fail!\n" + kRetFail);
  EXPECT_EQ(ProgFile("config.ini"), before);
  EXPECT_EQ(WorkFile("KIV.log"), "Load QkHubLib.dll Fail!\r\n");
  EXPECT_FALSE(kiv::PathExists(m_work + "KIVVer.log"));
}

// The window mode without the hub library: the headless frame names the
// failure and the process fails, as a window that could not start does.
TEST_F(CommandLineRun, TheHeadlessFrameWithoutTheHubLibraryFailsItsStart) {
  MakeBench("demo");
  ASSERT_TRUE(fs::remove(m_prog + "QkHubLib.dll"));
  const RunResult r = WindowTool("[slot 1] ");
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.err.find("Load QkHubLib.dll Fail!"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("[slot "), std::string::npos) << "no slot runs: " << r.out;
}

// Files that cannot be firmware are refused before the hub is touched: its
// flash is as it was, byte for byte, and it still runs its code.
TEST_F(CommandLineRun, AWriteOfAFileThatCannotBeFirmwareLeavesTheHubAsItWas) {
  MakeBench("demo");
  std::string noise(1000, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 131 + 7);
  m_tmp.Write("noise.bin", noise);
  const std::string flash = BenchDump("hub1", "flash");
  const struct {
    std::string file;
    std::string why;
  } cases[] = {
      {m_tmp.File("noise.bin"), "1000 bytes, too short for a firmware image (its bank byte is at 0x7EF3)"},
      {BenchFile("efuse.bin"), "80 bytes, too short for a firmware image (its bank byte is at 0x7EF3)"},
      // The PD controller's image: the fields the flows read are another chip's.
      {BenchFile("pd_v0103.bin"),
       "its header gives version 0x0103, its vendor-info block 0x0000 (0x0000 at the older place): the fields of "
       "another chip"},
  };
  for (const auto& c : cases) {
    const RunResult r = Tool({"-w", c.file});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "\nbegin to update fw(" + c.file + ")\nFW Data load fail\n" + c.file +
                         ": not a firmware image: " + c.why + "\nUpdate Flash Fail!\n" + kRetFail);
    EXPECT_EQ(BenchDump("hub1", "flash"), flash);
    EXPECT_EQ(Tool({"-showver"}).out, "\nKIV tool find 2 zel hub device\nCur Hub Ver[0120]\n" + kRetOk);
  }
}

TEST_F(CommandLineRun, WriteThenShowVersionAcrossRuns) {
  MakeBench("demo");
  const RunResult before = Tool({"-showver"});
  EXPECT_EQ(before.exitCode, 0);
  EXPECT_EQ(before.out, "\nKIV tool find 2 zel hub device\nCur Hub Ver[0120]\n" + kRetOk);

  const std::string image = BenchFile("fw_v0123.bin");
  const RunResult write = Tool({"-w", image});
  EXPECT_EQ(write.exitCode, 0) << write.out;
  EXPECT_EQ(write.out.rfind("\nbegin to update fw(" + image + ")\n", 0), 0u) << write.out;
  EXPECT_NE(write.out.find("Update Fw Success!\nSlience FW Update end\n" + kRetOk), std::string::npos) << write.out;

  const std::string callLog = m_tmp.File("calls.log");
  const RunResult after = Tool({"-showver"}, {{"KIV_BENCH_CALLLOG", callLog}});
  EXPECT_EQ(after.exitCode, 0);
  EXPECT_EQ(after.out, "\nKIV tool find 2 zel hub device\nCur Hub Ver[0123]\n" + kRetOk);
  EXPECT_EQ(WorkFile("KIVVer.log"), "Cur Hub Ver[0123]\r\n");
  // The flash the first run wrote is the bench's, seen by the second run
  // and by kiv-bench alike.
  const std::string written = *kiv::ReadWholeFile(image);
  EXPECT_EQ(BenchDump("hub1", "flash").substr(0, written.size()), written);
  // The end of every run switches the SuperSpeed halves back on.
  const std::string calls = kiv::ReadWholeFile(callLog).value_or("");
  EXPECT_NE(calls.find("QvHub_SwitchAllHubSS(on=1"), std::string::npos) << calls;
}

TEST_F(CommandLineRun, PortReportOfTheRootHubs) {
  MakeBench(kPortsPreset);
  const RunResult all = Tool({"-checkport", "F"});
  EXPECT_EQ(all.exitCode, 0);
  // Port 1 holds a hub; the SuperSpeedPlus device counts as USB 3.
  EXPECT_EQ(all.out,
            "Check Result\nPort1 no Device\nPort2 USB2 Device\nPort3 USB3 Device\nPort4 USB3 Device\n" + kRetOk);
  const RunResult some = Tool({"-checkport", "0x5"});
  EXPECT_EQ(some.out, "Check Result\nPort1 no Device\nPort3 USB3 Device\n" + kRetOk);

  MakeBench("empty");
  const RunResult none = Tool({"-checkport", "F"});
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.out, "Check Result\nPort1 no Device\nPort2 no Device\nPort3 no Device\nPort4 no Device\n" + kRetOk);
}

TEST_F(CommandLineRun, ChoosesTheHubByLevelAndPort) {
  MakeBench(kSelectPreset);
  struct Case {
    Words words;
    const char* version;
  } cases[] = {
      {{"-port", "3", "-level", "2", "-showver"}, "0113"},  // the first cascade's port 3
      {{"-level", "2", "-showver"}, "0111"},                // the first hub of the level
      {{"-level", "1", "-showver"}, "0110"},
      {{"-port", "2", "-level", "1", "-showver"}, "0120"},
      {{"-port", "12", "-level", "1", "-showver"}, "0140"},   // two digits: USB 3 half of connector 4
      {{"-port", "123", "-level", "1", "-showver"}, "0110"},  // three: the first digit
      {{"-PORT", "3", "-LEVEL", "2", "-SHOWVER"}, "0113"},
  };
  for (const Case& c : cases) {
    const RunResult r = Tool(c.words);
    EXPECT_EQ(r.exitCode, 0) << c.words[0] << c.words[1];
    EXPECT_EQ(r.out, std::string("Cur Hub Ver[") + c.version + "]\n" + kRetOk) << c.words[0] << c.words[1];
  }
}

TEST_F(CommandLineRun, EveryActionAtPortAndLevel) {
  MakeBench(kSelectPreset);
  const std::string fw = BenchFile("fw_v0155.bin");
  const std::string efuse = BenchFile("efuse.bin");
  const std::string pd = BenchFile("pd_v0103.bin");
  const std::string efuseOfB3 = BenchDump("b3", "efuse");
  // In order on the one hub a3: each action's closing lines.
  struct Case {
    Words action;
    std::string tail;
  } cases[] = {
      {{"-flash", fw}, "Update Fw Success!\nSlience FW Update end\n"},
      {{"-showver"}, "Cur Hub Ver[0155]\n"},
      {{"-checkflash", fw}, "Check Flash Pass!\nCheck FW Version Pass\nFlash CheckSum Pass\nSlience Flash Check end\n"},
      {{"-efuse", efuse}, "Update EFuse Success!\nSlience EFuse Update end\n"},
      {{"-checkefuse", efuse}, "Silence Check EFuse Success!\nSlience EFuse Check end\n"},
      {{"-slaveaddr", "0xD4", pd}, "Update Fw Success!\nSlience FW Update end\n"},
      {{"-slaveaddr", "0xD4", "-showver"}, "Current FwVersion is [1.3]!\n"},
      {{"-eraseflash"}, "Erase Flash Success!\nErase Flash  end\n"},
  };
  for (const Case& c : cases) {
    Words words = {"-port", "3", "-level", "2"};
    words.insert(words.end(), c.action.begin(), c.action.end());
    const RunResult r = Tool(words);
    EXPECT_EQ(r.exitCode, 0) << c.action[0] << "\n" << r.out;
    const std::string tail = c.tail + kRetOk;
    EXPECT_TRUE(r.out.ends_with(tail)) << c.action[0] << "\n" << r.out;
  }
  // The efuse of a3 got the half for its revision; its neighbour on the
  // same port of the other cascade was not touched.
  const std::string efuseFile = *kiv::ReadWholeFile(efuse);
  EXPECT_EQ(BenchDump("a3", "efuse").substr(0, 40), efuseFile.substr(40, 40));
  EXPECT_EQ(BenchDump("b3", "efuse"), efuseOfB3);
  // a3 is erased: it came back in its ROM code.
  EXPECT_EQ(BenchDump("a3", "flash").find_first_not_of('\xff'), std::string::npos);
  EXPECT_EQ(Tool({"-port", "3", "-level", "2", "-showver"}).out, "Cur Hub Ver[0000]\n" + kRetOk);
  EXPECT_EQ(Tool({"-port", "2", "-level", "1", "-showver"}).out, "Cur Hub Ver[0120]\n" + kRetOk);
}

TEST_F(CommandLineRun, DumpsAndEraseByLevel) {
  MakeBench(kSelectPreset);
  const RunResult flash = Tool({"-d", "-level", "2", "-size", "0x8000", "-flash", "a1.bin"});
  EXPECT_EQ(flash.exitCode, 0) << flash.out;
  EXPECT_TRUE(flash.out.ends_with("Dump Fw Success!\nDump FW end\n" + kRetOk)) << flash.out;
  const std::string dumped = WorkFile("a1.bin");
  EXPECT_EQ(dumped.size(), 0x8000u);
  EXPECT_EQ(dumped, BenchDump("a1", "flash").substr(0, 0x8000));

  // The word in place of "-size" is not looked at.
  const RunResult efuse = Tool({"-d", "-level", "1", "-anything", "0x28", "-efuse", "e.bin"});
  EXPECT_EQ(efuse.exitCode, 0) << efuse.out;
  EXPECT_EQ(WorkFile("e.bin"), BenchDump("a", "efuse").substr(0, 40));

  const RunResult erase = Tool({"-e", "-level", "2"});
  EXPECT_EQ(erase.exitCode, 0) << erase.out;
  EXPECT_TRUE(erase.out.ends_with("Erase Flash Success!\nErase Flash  end\n" + kRetOk)) << erase.out;
  EXPECT_EQ(BenchDump("a1", "flash").find_first_not_of('\xff'), std::string::npos);
}

TEST_F(CommandLineRun, NoHubThereAndArgumentErrors) {
  MakeBench(kSelectPreset);
  const std::string portError = "\nArgument error,should -port xxx -level xxx -action xxx.bin\n";
  const std::string levelError = "\nArgument error,should -level xxx -action xxx.bin\n";
  const std::string dumpError = "\nArgument error,should -d -level xxxx -size xxxx -flash xxxx.bin\n";
  const std::string notFound = "\nNot Find Specific Hub\n";
  struct Case {
    Words words;
    std::string out;
  } cases[] = {
      {{"-level", "6", "-showver"}, notFound},
      {{"-level", "0", "-showver"}, notFound},
      {{"-level", "3", "-showver"}, notFound},  // the bench has two levels
      {{"-level", "x", "-showver"}, notFound},
      {{"-port", "7", "-level", "1", "-showver"}, notFound},
      {{"-port", "3", "-level", "1", "-eraseflash"}, notFound},
      {{"-e", "-level", "4"}, notFound},
      {{"-d", "-level", "3", "-size", "64", "-flash", "x.bin"}, notFound},
      {{"-port", "1", "-level", "1", "-bogus", "f.bin"}, portError},
      {{"-port", "1", "-level", "1"}, portError},
      {{"-port", "1", "-level"}, portError},
      {{"-port", "1", "-level", "1", "-slaveaddr"}, portError},
      {{"-level", "1", "-eraseflash"}, levelError},  // a "-port" form only
      {{"-level", "1"}, levelError},
      {{"-level"}, levelError},
      {{"-level", "1", "-slaveaddr"}, levelError},
      {{"-d", "-level", "1", "-size", "0x8000", "-flash"}, dumpError},
      {{"-d", "-level", "1", "-size", "0x8000", "-flash", "x.bin", "more"}, dumpError},
      {{"-d", "-level", "1", "-size", "0x8000", "-other", "x.bin"}, dumpError},
      {{"-d", "-level", "1", "-size", "0", "-flash", "x.bin"}, dumpError},
      {{"-d", "-level", "1", "-size", "0x40001", "-flash", "x.bin"}, dumpError},
      {{"-d", "-level", "1", "-size", "-1", "-flash", "x.bin"}, dumpError},
      {{"-d", "-level", "1", "-size", "41", "-efuse", "x.bin"}, dumpError},
      {{"-e", "-level", "1", "x"}, "\nArgument error,should -e -level xxxx\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = Tool(c.words);
    std::string line;
    for (const std::string& w : c.words) line += w + " ";
    EXPECT_EQ(r.exitCode, 1) << line;
    EXPECT_EQ(r.out, c.out + kRetFail) << line;
  }
  EXPECT_FALSE(kiv::PathExists(m_work + "x.bin"));
}

TEST_F(CommandLineRun, WithoutAnyHub) {
  MakeBench("empty");
  const std::string noHub = "\nKIV tool doesn't find any zel hub device\n";
  struct Case {
    Words words;
    std::string out;
    int exitCode;
  } cases[] = {
      {{"-w", "f.bin"}, noHub + kRetFail, 1},
      {{"-f", "f.bin"}, noHub + kRetFail, 1},
      {{"-checkEfuse", "f.bin"}, noHub + kRetFail, 1},
      {{"-level", "1", "-showver"}, noHub + kRetFail, 1},
      // The word counts of "-d" and "-e" come after the hub list.
      {{"-d", "-level", "1"}, noHub + kRetFail, 1},
      {{"-e", "-level"}, noHub + kRetFail, 1},
      {{"-showver"}, "\nKIV tool find 0 zel hub device\nOpen Device Fail\n" + kRetFail, 1},
      {{"-checkport", "F"},
       "Check Result\nPort1 no Device\nPort2 no Device\nPort3 no Device\nPort4 no Device\n" + kRetOk, 0},
  };
  for (const Case& c : cases) {
    const RunResult r = Tool(c.words);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.words[0];
    EXPECT_EQ(r.out, c.out) << c.words[0];
  }
  const RunResult checkAll = Tool({"-checkAll", "f.bin"});
  EXPECT_EQ(checkAll.exitCode, 1);
  EXPECT_EQ(checkAll.out.rfind("\nKIV tool find 0 zel hub device\nFirmware bin path is f.bin\n", 0), 0u)
      << checkAll.out;
  EXPECT_FALSE(kiv::PathExists(m_work + "KIVVer.log"));
}

TEST_F(CommandLineRun, SmbusSettingsOfTheWindowSurviveCommandLineRuns) {
  MakeBench("demo");
  // A different address configured than the PD controller's 0xD4.
  WriteConfigIni("[KIV Config]\nEnable SMBUS=1\nSMBus Slave Addr=17\n");
  const auto expectStartValues = [this](const std::string& after) {
    EXPECT_EQ(ConfigValue("KIV Config", "Enable SMBUS"), "1") << after;
    EXPECT_EQ(ConfigValue("KIV Config", "SMBus Slave Addr"), "17") << after;
  };

  const RunResult badLevelAddr = Tool({"-level", "1", "-slaveaddr", "1A", "-showver"});
  EXPECT_EQ(badLevelAddr.exitCode, 1);
  EXPECT_EQ(badLevelAddr.out, "ADDR ERROR" + kRetFail);
  expectStartValues("ADDR ERROR");

  const RunResult tooLong = Tool({"-w", "-slaveaddr", "0x00000D4", BenchFile("pd_v0103.bin")});
  EXPECT_EQ(tooLong.exitCode, 1);
  EXPECT_EQ(tooLong.out, "ADDR ERROR" + kRetFail);

  const std::string pd = BenchFile("pd_v0103.bin");
  const RunResult typed = Tool({"-w", "-slaveaddr", "0xD4", pd});
  EXPECT_EQ(typed.exitCode, 0) << typed.out;
  EXPECT_EQ(typed.out.rfind("\nSMBus Addr 0xD4\n\nbegin to update fw(" + pd + ")\n", 0), 0u) << typed.out;
  EXPECT_TRUE(typed.out.ends_with("Update Fw Success!\nSlience FW Update end\n" + kRetOk)) << typed.out;
  expectStartValues("-w -slaveaddr 0xD4");
  const RunResult version = Tool({"-level", "1", "-slaveaddr", "0xd4", "-showver"});
  EXPECT_EQ(version.out, "Current FwVersion is [1.3]!\n" + kRetOk);
  EXPECT_EQ(WorkFile("KIVVer.log"), "Current FwVersion is [1.3]!\r\n");

  // An address that does not start with "0" keeps the configured one, which
  // no PD controller answers here.
  const RunResult kept = Tool({"-w", "-slaveaddr", "1A", pd});
  EXPECT_EQ(kept.exitCode, 1) << kept.out;
  EXPECT_EQ(kept.out.rfind("\nSMBus Addr 1A\n", 0), 0u) << kept.out;
  EXPECT_NE(kept.out.find("\nKIV Tool Command Line SMBus Update Fail!\n"), std::string::npos) << kept.out;

  // A plain USB form leaves the SMBus choice as it was, too.
  const RunResult showVer = Tool({"-showver"});
  EXPECT_EQ(showVer.exitCode, 0);
  expectStartValues("-showver");
}

TEST_F(CommandLineRun, ColoursAndProgressOnlyOnATerminal) {
  MakeBench("demo");
  const RunResult update = ToolOnTerminal({"-w", "-slaveaddr", "0xD4", BenchFile("pd_v0103.bin")});
  EXPECT_EQ(update.exitCode, 0) << update.out;
  EXPECT_NE(update.out.find("\x1b[96m\nSMBus Addr 0xD4\n\x1b[0m"), std::string::npos) << update.out;
  EXPECT_NE(update.out.find("\x1b[92mUpdate Fw Success!\n\x1b[0m"), std::string::npos) << update.out;
  // Progress rewrites its line in place.
  EXPECT_NE(update.out.find("\x1b" "8Write flash code 100%.\x1b[K"), std::string::npos) << update.out;
  EXPECT_TRUE(update.out.ends_with(kRetOk + "\x1b" "7")) << update.out;

  const RunResult wrong = ToolOnTerminal({"-x"});
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_EQ(wrong.out.find("\x1b[91marg is error\n\x1b[0m"), 0u) << wrong.out;

  // The same run on a pipe: the plain texts (Tool checks there is no escape).
  const RunResult piped = Tool({"-w", "-slaveaddr", "0xD4", BenchFile("pd_v0103.bin")});
  EXPECT_NE(piped.out.find("Write flash code 100%."), std::string::npos) << piped.out;
}

TEST_F(CommandLineRun, BlankLineStartsTheWindowAndLedModeLeavesConfigIni) {
  MakeBench("demo");
  // Without a window the slots run headless on stdout until SIGTERM; the
  // close writes the settings back.
  const RunResult window = WindowTool("[slot 1] Mp Stoped,Click Restart to Begin\n");
  EXPECT_EQ(window.exitCode, 0) << window.err;
  EXPECT_EQ(window.out.rfind("kiv_tool: no window; the slots are shown here. Ctrl-C closes.\n", 0), 0u) << window.out;
  EXPECT_EQ(window.err, "");
  EXPECT_EQ(ProgFile("config.ini"), DefaultConfigIni());

  WriteConfigIni("[KIV Config]\nAPP MODE=led\n");
  const std::string led = ProgFile("config.ini");
  const RunResult ledRun = Tool({});
  // Without a display the LED dialog cannot show: it says so and fails.
  EXPECT_EQ(ledRun.exitCode, 1);
  EXPECT_EQ(ledRun.out, "");
  EXPECT_EQ(ledRun.err, "kiv_tool: the LED dialog needs a display (DISPLAY or WAYLAND_DISPLAY)\n");
  EXPECT_EQ(ProgFile("config.ini"), led);

  // A command line wins over "APP MODE", and its run writes config.ini back.
  const RunResult help = Tool({"-h"});
  EXPECT_EQ(help.out, kUsage + kRetOk);
  EXPECT_NE(ProgFile("config.ini"), led);
  EXPECT_EQ(ConfigValue("KIV Config", "APP MODE"), "led");
}

// A station value that does not parse, or lies outside what the flows can
// use, is named at the start; the station's slots do not start on it, and
// config.ini keeps what was typed.
TEST_F(CommandLineRun, AStationSettingTheTestCannotUseIsNamedAtTheStartAndKeptAsTyped) {
  MakeBench("demo");
  WriteConfigIni("[KIV Config]\nView Num=1\n[RS232 Config]\nEnable RS232=1\nCOM Port=3\n[KIV FT2]\nFT2=1\n"
                 "Test Number=1\nIC Name=TarvoA\nCheck FT1=1\nCheck FT1 Pattern Mode=ZZZZ\n"
                 "Operation_Limit Up=-1\n");
  Env env = ToolEnv({{"KIV_COM_DIR", m_tmp.path()}});
  const RunResult window = Spawn(m_prog + "kiv_tool", {}, m_work, env, nullptr, "[slot 1] Mp Stoped");
  EXPECT_EQ(window.exitCode, 0) << window.err;
  const std::string refused =
      "config.ini holds settings the test cannot use:\n\"Check FT1 Pattern Mode=ZZZZ\" in [KIV FT2] is not a "
      "hexadecimal number from 0x0000 to 0xFFFF\n\"Operation_Limit Up=-1\" in [KIV FT2] is not a whole number of 0 "
      "or more\nClose the program, correct them in config.ini (it keeps what was typed) and start it again.";
  EXPECT_EQ(window.err, "kiv_tool: " + refused +
                            "\nkiv_tool: The slots stay stopped: every unit would fail the same way.\n\n" + refused +
                            "\n\nInitialize ComPort Fail!\nCOM3: open " + m_tmp.File("COM3") +
                            ": No such file or directory\nConnect the fixture or set [RS232 Config] \"COM Port\" to "
                            "its port (0 searches every port), then ReStart.\n\nReStart checks again.\n");
  EXPECT_NE(window.out.find("[slot 1] config.ini holds settings the test cannot use:\n\"Check FT1 Pattern Mode=ZZZZ\""),
            std::string::npos)
      << window.out;
  EXPECT_EQ(ConfigValue("KIV FT2", "Check FT1 Pattern Mode"), "ZZZZ");
  EXPECT_EQ(ConfigValue("KIV FT2", "Operation_Limit Up"), "-1");
}

// The window started before its bench exists: what kept the devices from
// opening is a start-up problem, reported as config.ini's are (stderr here,
// a box over the window), not a bench line that only stderr sees.
TEST_F(CommandLineRun, TheWindowStartedBeforeItsBenchNamesTheBenchAsAStartUpProblem) {
  const RunResult window = WindowTool("[slot 1] Mp Stoped,Click Restart to Begin\n");
  EXPECT_EQ(window.exitCode, 0) << window.err;
  EXPECT_EQ(window.err, "kiv_tool: The device bench did not open: cannot open " + m_bench +
                            "/bench.kiv: No such file or directory\nNo hub is seen until the program starts again "
                            "with its bench in place (kiv-bench init makes one).\n");
  // The command line keeps the bench's own line on stderr.
  const RunResult help = Tool({"-h"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.err, "kiv bench: cannot open " + m_bench + "/bench.kiv: No such file or directory\n");
}

// The window itself, on the offscreen platform: it polls the bench until
// SIGTERM, which closes it as its close box does (the slots stopped first),
// and config.ini is written back; the exit code is 0.
TEST_F(CommandLineRun, TheWindowRunsUntilSigtermAndWritesTheSettingsBack) {
#if defined(__SANITIZE_THREAD__)
  // The toolkit's own threads are not instrumented: ThreadSanitizer runs the
  // threaded code without Qt (the headless mode above).
  GTEST_SKIP() << "the window loads Qt";
#endif
  MakeBench("eight");
  WriteConfigIni("[KIV Config]\nView Num=8\nWait Hub Remove Time=1000\n");
  kiv::test::ChildOptions options;
  const std::string calls = m_tmp.File("calls.log");
  options.environment = kiv::test::ToolEnvironment(
      {{"KIV_BENCH_DIR", m_bench}, {"KIV_TIME_SCALE", kCmdlineTimeScale}, {"QT_QPA_PLATFORM", "offscreen"},
       {"KIV_BENCH_CALLLOG", calls}, {"XDG_RUNTIME_DIR", m_tmp.path()},
       // What the toolkit's own libraries keep until exit is no leak of ours.
       {"LSAN_OPTIONS", std::string("suppressions=") + KIV_QT_LSAN_SUPPRESSIONS}});
  options.cwd = m_work;
  options.limit = kCmdlineRunLimit;
  // The bench's call log fills once the coordinator's first pass opens hubs.
  options.signalWhenFile = calls;
  const kiv::test::ToolResult window = kiv::test::RunChild(m_prog + "kiv_tool", {}, options);
  EXPECT_EQ(window.exitCode, 0) << window.err;
  EXPECT_EQ(window.out, "") << "the window writes nothing on stdout";
  const std::string written = ProgFile("config.ini");
  EXPECT_NE(written.find("Wait Hub Remove Time=1000"), std::string::npos) << written;
  EXPECT_NE(written.find("Check Efuse New Length="), std::string::npos) << "written back whole: " << written;
}

// Only the window library links the toolkit: the command line starts without
// it (the loader lists the program's libraries and no Qt), and without the
// library the command line and the headless frame run as ever, while the
// window and the LED dialog fail their start with the reason.
TEST_F(CommandLineRun, TheToolkitIsLoadedOnlyForTheWindowAndItsAbsenceFailsOnlyTheWindow) {
  MakeBench("demo");
  const RunResult listed = Tool({"-h"}, {{"LD_TRACE_LOADED_OBJECTS", "1"}});
  EXPECT_NE(listed.out.find("libkivplatform.so"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("libQt6"), std::string::npos) << listed.out;

  ASSERT_TRUE(std::filesystem::remove(m_prog + "libkivwindow.so"));
  const RunResult help = Tool({"-h"});
  EXPECT_EQ(help.exitCode, 0) << help.err;
  EXPECT_EQ(help.out, kUsage + kRetOk);
  EXPECT_EQ(help.err, "");
  const RunResult headless = WindowTool("[slot 1] Mp Stoped,Click Restart to Begin\n");
  EXPECT_EQ(headless.exitCode, 0) << headless.err;
  EXPECT_EQ(headless.err, "");

  const std::string missing = "kiv_tool: cannot load the window library: " + m_prog +
                              "libkivwindow.so: cannot open shared object file: No such file or directory\n";
  const std::string settings = ProgFile("config.ini");
  const RunResult window = Tool({}, {{"QT_QPA_PLATFORM", "offscreen"}});
  EXPECT_EQ(window.exitCode, 1);
  EXPECT_EQ(window.out, "");
  EXPECT_EQ(window.err, missing);
  EXPECT_EQ(ProgFile("config.ini"), settings) << "a window that never started writes nothing back";

  WriteConfigIni("[KIV Config]\nAPP MODE=led\n");
  const RunResult led = Tool({}, {{"QT_QPA_PLATFORM", "offscreen"}});
  EXPECT_EQ(led.exitCode, 1);
  EXPECT_EQ(led.out, "");
  EXPECT_EQ(led.err, missing);
}

// A config.ini that cannot be saved (a directory of that name, refused at the
// load already): the run fails with the reason in red, after its own lines.
TEST_F(CommandLineRun, AFailedSaveOfConfigIniFailsTheRun) {
  MakeBench("demo");
  fs::create_directory(m_prog + "config.ini");
  const RunResult r = Tool({"-h"});
  EXPECT_EQ(r.exitCode, 1);
  const std::string line = "cannot save " + m_prog + "config.ini: ";
  EXPECT_EQ(r.out.rfind(kUsage + line, 0), 0u) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n" + kRetFail)) << r.out;
  EXPECT_EQ(r.out.find('\n', kUsage.size()) + 1, r.out.size() - kRetFail.size()) << "one red line: " << r.out;
  const std::string notLoaded = "kiv_tool: " + m_prog +
                                "config.ini is not loaded: a directory, not a regular file; the settings keep "
                                "their defaults and the file is not overwritten\n";
  EXPECT_EQ(r.err, notLoaded);
  EXPECT_EQ(WorkFile("KIV.log").rfind(Crlf(line), 0), 0u) << "the red line replaced the log";

  // The window's write-back goes to the operator through the problem sink
  // (stderr while there is no window) and fails the process too.
  const RunResult window = WindowTool("[slot 1] Mp Stoped,Click Restart to Begin\n");
  EXPECT_EQ(window.exitCode, 1);
  EXPECT_EQ(window.err.rfind(notLoaded + "kiv_tool: " + line, 0), 0u) << window.err;
  EXPECT_TRUE(fs::is_directory(m_prog + "config.ini"));
}

// A config.ini that nobody may write is the site's choice: it keeps its
// bytes and its mode, the save is skipped with one note, and the run's exit
// code is its action's. An action that must store a serial number there
// refuses before it touches a hub, naming the file.
TEST_F(CommandLineRun, AReadOnlyConfigIniIsLeftAsItIsWithANoteAndOnlyASerialNumberRunRefuses) {
  MakeBench("demo");
  const std::string path = m_prog + "config.ini";
  WriteConfigIni("[KIV Config]\nView Num=2\nCheck All Ports=1\n");
  const std::string text = ProgFile("config.ini");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  const std::string note = path + " is read-only (mode 0444): the settings of this run are not saved\n";
  const auto unchanged = [&](const std::string& expected) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(ProgFile("config.ini"), expected);
  };

  const RunResult r = Tool({"-showver"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "\nKIV tool find 2 zel hub device\nCur Hub Ver[0120]\n" + note + kRetOk);
  unchanged(text);

  const RunResult window = WindowTool("[slot 1] ");
  EXPECT_EQ(window.exitCode, 0);
  EXPECT_EQ(window.err, "kiv_tool: " + note);
  unchanged(text);

  // Serial numbers on: the update is refused before the hub is opened, and
  // the hub keeps its flash.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  WriteConfigIni("[KIV Config]\nFF SNMode1=1\nFLASH Serial Number1=AB0999\n");
  const std::string serials = ProgFile("config.ini");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  const std::string flash = BenchDump("hub1", "flash");
  const std::string image = BenchFile("fw_v0123.bin");
  const RunResult update = Tool({"-w", image});
  EXPECT_EQ(update.exitCode, 1) << update.out;
  EXPECT_EQ(update.out, "\nbegin to update fw(" + image + ")\nadd Serial Number fail: " + path +
                            " is read-only (mode 0444), and \"FF SNMode1\" 1 stores each serial number it hands out "
                            "there\nUpdate Flash Fail!\n" + note + kRetFail);
  EXPECT_EQ(BenchDump("hub1", "flash"), flash);
  unchanged(serials);
}

// Several runs at once, each on its own hub, with serial numbers on: every
// hub gets a number of its own and config.ini keeps the last one.
TEST_F(CommandLineRun, SerialNumbersStayUniqueAcrossRunsAtOnce) {
  MakeBench("eight");
  const std::string fw = m_tmp.File("fw.bin");
  const kiv::test::ToolResult made = kiv::test::RunTool(
      KIV_BENCH_TOOL, {"--bench", m_bench, "mkimage", "firmware", fw, "version=0x0150", "serial=ZZ0001"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  WriteConfigIni("[KIV Config]\nFF SNMode1=1\nFLASH Serial Number1=AB0999\n");

  constexpr int kHubs = 8;
  constexpr int kRounds = 3;
  std::set<std::string> all;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<RunResult> results(kHubs);
    std::vector<std::thread> runs;
    for (int hub = 1; hub <= kHubs; ++hub) {
      runs.emplace_back([&, hub] {
        results[static_cast<size_t>(hub - 1)] = Tool({"-port", std::to_string(hub), "-level", "1", "-flash", fw});
      });
    }
    for (std::thread& t : runs) t.join();
    for (int hub = 1; hub <= kHubs; ++hub) {
      const RunResult& r = results[static_cast<size_t>(hub - 1)];
      EXPECT_EQ(r.exitCode, 0) << "round " << round << " hub " << hub << "\n" << r.out;
      const std::string flash = BenchDump("hub" + std::to_string(hub), "flash");
      const std::string serial = kiv::test::SerialOf(std::vector<BYTE>(flash.begin(), flash.end()), "ombrel");
      EXPECT_TRUE(all.insert(serial).second) << "round " << round << " hub " << hub << " got " << serial << " again";
    }
  }
  std::set<std::string> expected;
  for (int n = 1000; n < 1000 + kHubs * kRounds; ++n) expected.insert("AB" + std::to_string(n));
  EXPECT_EQ(all, expected);
  EXPECT_EQ(ConfigValue("KIV Config", "FLASH Serial Number1"), "AB" + std::to_string(999 + kHubs * kRounds));
}

// The root hub "pc" of a bench, as kiv-bench shows it.
DWORD RootDevInst(const std::string& bench) {
  const kiv::test::ToolResult shown = kiv::test::RunTool(KIV_BENCH_TOOL, {"--bench", bench, "show"});
  std::smatch m;
  if (!std::regex_search(shown.out, m, std::regex("pc \\[root hub\\] devInst (0x[0-9A-Fa-f]+)"))) {
    ADD_FAILURE() << shown.out;
    return 0;
  }
  return static_cast<DWORD>(std::stoul(m[1].str(), nullptr, 16));
}

// Two runs that update one hub at once: one of them has it, the other fails
// at once, and the flash holds the image of the one that said so.
TEST_F(CommandLineRun, TwoRunsOnOneHubNeverBothSucceed) {
  MakeBench("eight");
  const std::string images[2] = {m_tmp.File("fw_a.bin"), m_tmp.File("fw_b.bin")};
  const char* versions[2] = {"version=0x0150", "version=0x0160"};
  for (int i = 0; i < 2; ++i) {
    const kiv::test::ToolResult made =
        kiv::test::RunTool(KIV_BENCH_TOOL, {"--bench", m_bench, "mkimage", "firmware", images[i], versions[i]});
    ASSERT_EQ(made.exitCode, 0) << made.err;
  }
  // Every reset keeps the hub away a while, so the runs surely overlap.
  const kiv::test::ToolResult fault =
      kiv::test::RunTool(KIV_BENCH_TOOL, {"--bench", m_bench, "fault", "add", "hub1", "reset", "late", "value=10000"});
  ASSERT_EQ(fault.exitCode, 0) << fault.err;

  RunResult results[2];
  std::thread second([&] { results[1] = Tool({"-port", "1", "-level", "1", "-flash", images[1]}); });
  results[0] = Tool({"-port", "1", "-level", "1", "-flash", images[0]});
  second.join();

  const std::string busy =
      kiv::StrFormat("Hub at parent %#x port 1 is busy (another run works on it)\n", RootDevInst(m_bench));
  ASSERT_NE(results[0].exitCode == 0, results[1].exitCode == 0) << results[0].out << "\n---\n" << results[1].out;
  const int winner = results[0].exitCode == 0 ? 0 : 1;
  const RunResult& loser = results[1 - winner];
  EXPECT_EQ(loser.exitCode, 1);
  EXPECT_EQ(loser.out, busy + kRetFail);
  EXPECT_TRUE(results[winner].out.ends_with("Update Fw Success!\nSlience FW Update end\n" + kRetOk))
      << results[winner].out;
  const std::string written = *kiv::ReadWholeFile(images[winner]);
  EXPECT_EQ(BenchDump("hub1", "flash").substr(0, written.size()), written);
  // The locks of ended runs are gone with them.
  EXPECT_EQ(Tool({"-port", "1", "-level", "1", "-showver"}).out,
            std::string(winner == 0 ? "Cur Hub Ver[0150]\n" : "Cur Hub Ver[0160]\n") + kRetOk);
}

// While another actor has the first hub off the bus (a reset in its
// action), the forms of "the first hub" fail busy instead of taking the
// next hub; so does a choice by level that could have taken it.
TEST_F(CommandLineRun, TheFirstHubAwayInAnotherActionIsBusyNotTheNextHub) {
  MakeBench("eight");
  const std::string efuse = m_tmp.File("efuse.bin");
  const std::string fw = m_tmp.File("fw.bin");
  ASSERT_EQ(kiv::test::RunTool(KIV_BENCH_TOOL, {"--bench", m_bench, "mkimage", "efuse", efuse, "size=80"}).exitCode, 0);
  ASSERT_EQ(kiv::test::RunTool(KIV_BENCH_TOOL, {"--bench", m_bench, "mkimage", "firmware", fw}).exitCode, 0);
  const std::string efuseOfHub2 = BenchDump("hub2", "efuse");
  const std::string flashOfHub2 = BenchDump("hub2", "flash");
  const kiv::HubLocation hub1{RootDevInst(m_bench), 1};
  const std::string busy = kiv::HubBusyText(hub1);
  {
    kiv::LocationLock other(m_bench);  // the bench directory is the machine's lock directory
    std::string error;
    ASSERT_EQ(other.Hold(hub1, true, &error), kiv::LocationLock::Result::kHeld) << error;
    ASSERT_EQ(kiv::test::RunTool(KIV_BENCH_TOOL, {"--bench", m_bench, "unplug", "hub1"}).exitCode, 0);

    const Words forms[] = {
        {"-f", efuse},           {"-w", fw},         {"-checkEfuse", efuse},           {"-checkAll", fw},
        {"-checkAll3", fw},      {"-showver"},       {"-checkU1", fw},                 {"-level", "1", "-showver"},
        {"-port", "1", "-level", "1", "-showver"},   {"-d", "-level", "1", "-size", "64", "-flash", "d.bin"},
    };
    for (const Words& words : forms) {
      const RunResult r = Tool(words);
      EXPECT_EQ(r.exitCode, 1) << words[0];
      EXPECT_EQ(r.out, busy + kRetFail) << words[0];
    }
    // Another hub chosen by its own port is no business of that actor.
    const RunResult hub2 = Tool({"-port", "2", "-level", "1", "-showver"});
    EXPECT_EQ(hub2.out, "Cur Hub Ver[0120]\n" + kRetOk);
  }
  EXPECT_EQ(BenchDump("hub2", "efuse"), efuseOfHub2);
  EXPECT_EQ(BenchDump("hub2", "flash"), flashOfHub2);
  EXPECT_FALSE(kiv::PathExists(m_work + "d.bin"));
  // Once that actor is done, the first hub present is hub 2 again.
  const RunResult after = Tool({"-showver"});
  EXPECT_EQ(after.exitCode, 0);
  EXPECT_EQ(after.out, "\nKIV tool find 1 zel hub device\nCur Hub Ver[0120]\n" + kRetOk);
}

// "-checkport" reports ports only while no other actor works on a top-level
// hub: one under another's exclusive hold answers busy, seen or off the bus,
// and a shared hold (an action on a hub below) leaves the report as it is.
TEST_F(CommandLineRun, PortReportWaitsForNoActorButReadersOnTheTopLevelHubs) {
  MakeBench(kPortsPreset);
  const std::string report =
      "Check Result\nPort1 no Device\nPort2 USB2 Device\nPort3 USB3 Device\nPort4 USB3 Device\n" + kRetOk;
  const kiv::HubLocation hub1{RootDevInst(m_bench), 1};
  {
    kiv::LocationLock reader(m_bench);
    std::string error;
    ASSERT_EQ(reader.Hold(hub1, false, &error), kiv::LocationLock::Result::kHeld) << error;
    const RunResult r = Tool({"-checkport", "F"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, report);
  }
  {
    kiv::LocationLock writer(m_bench);
    std::string error;
    ASSERT_EQ(writer.Hold(hub1, true, &error), kiv::LocationLock::Result::kHeld) << error;
    const RunResult seen = Tool({"-checkport", "F"});
    EXPECT_EQ(seen.exitCode, 1);
    EXPECT_EQ(seen.out, kiv::HubBusyText(hub1) + kRetFail);
    // Off the bus in that actor's reset, its ports are not empty either.
    ASSERT_EQ(kiv::test::RunTool(KIV_BENCH_TOOL, {"--bench", m_bench, "unplug", "hub1"}).exitCode, 0);
    const RunResult hidden = Tool({"-checkport", "F"});
    EXPECT_EQ(hidden.exitCode, 1);
    EXPECT_EQ(hidden.out, kiv::HubBusyText(hub1) + kRetFail);
    ASSERT_EQ(kiv::test::RunTool(KIV_BENCH_TOOL, {"--bench", m_bench, "plug", "hub1"}).exitCode, 0);
  }
  EXPECT_EQ(Tool({"-checkport", "F"}).out, report);
}

// Two processes: while one updates the hub (its resets keep it away a
// while), every "-checkport" beside it says busy or tells the ports as they
// are; none reports the devices gone.
TEST_F(CommandLineRun, PortReportsBesideAnUpdateAreBusyOrTrue) {
  MakeBench(kPortsPreset);
  const std::string fw = m_tmp.File("fw.bin");
  ASSERT_EQ(kiv::test::RunTool(KIV_BENCH_TOOL, {"--bench", m_bench, "mkimage", "firmware", fw}).exitCode, 0);
  ASSERT_EQ(
      kiv::test::RunTool(KIV_BENCH_TOOL, {"--bench", m_bench, "fault", "add", "hub1", "reset", "late", "value=3000"})
          .exitCode,
      0);
  const std::string report =
      "Check Result\nPort1 no Device\nPort2 USB2 Device\nPort3 USB3 Device\nPort4 USB3 Device\n" + kRetOk;
  const kiv::HubLocation hub1{RootDevInst(m_bench), 1};
  const std::string busy = kiv::HubBusyText(hub1) + kRetFail;
  std::atomic<bool> done{false};
  RunResult update;
  std::thread writer([&] {
    update = Tool({"-port", "1", "-level", "1", "-flash", fw});
    done = true;
  });
  // A report that came first would hold the hub and turn the update away.
  const kiv::LocationLock probe(m_bench);
  while (!done) {
    const std::vector<kiv::HubLocation> held = probe.HeldLocations();
    if (std::find(held.begin(), held.end(), hub1) != held.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int busyAnswers = 0;
  std::vector<std::string> wrong;
  while (!done) {
    const RunResult r = Tool({"-checkport", "F"});
    if (r.exitCode == 1 && r.out == busy) {
      ++busyAnswers;
    } else if (!(r.exitCode == 0 && r.out == report)) {
      wrong.push_back(kiv::StrFormat("exit %d: ", r.exitCode) + r.out);
    }
  }
  writer.join();
  EXPECT_EQ(update.exitCode, 0) << update.out;
  EXPECT_TRUE(wrong.empty()) << wrong.front();
  EXPECT_GT(busyAnswers, 0) << "no report ran beside the update";
}

// A station's slot holds its hub from the hub's open to the verdict: the
// command line's writes of the hub's flash and of its PD's firmware answer
// busy during a cycle and change nothing. The cycle waits for a 10G mux that
// never answers, with a time-out of minutes, so the runs come during it.
TEST_F(CommandLineRun, DuringAStationsCycleItsHubAndPdAreBusy) {
  MakeBench("quorin");
  const std::string com = m_tmp.path() + "com/";
  fs::create_directories(com);
  std::string out;
  ASSERT_EQ(kiv::test::RunBenchWords(KIV_BENCH_TOOL, m_bench, "fixture start --com 7", &out, {{"KIV_COM_DIR", com}}),
            0)
      << out;
  const std::string fw = m_tmp.File("fw.bin");
  const std::string pd = m_tmp.File("pd.bin");
  ASSERT_EQ(kiv::test::RunBenchWords(KIV_BENCH_TOOL, m_bench, "mkimage firmware " + fw + " version=0x0155", &out), 0)
      << out;
  ASSERT_EQ(kiv::test::RunBenchWords(KIV_BENCH_TOOL, m_bench, "mkimage pd " + pd + " major=1 minor=3", &out), 0) << out;
  ASSERT_EQ(kiv::test::RunBenchWords(KIV_BENCH_TOOL, m_bench, "fault add hub mux.10g never", &out), 0) << out;
  WriteConfigIni(
      "[KIV Config]\nView Num=1\n[RS232 Config]\nEnable RS232=1\nCOM Port=7\n[KIV FT2]\nFT2=1\nTest Number=1\n"
      "IC Name=QuorinA\nIC Package=QuorinA\nIC Pid=QuorinA\nIC Version=a\nSlave Addr=212\nCheck FT1=1\n"
      "Check FT1 Pattern Mode=8000\nCheck 10G MUX=1\nPolling MUX Timeout=600000\nLog Level=3\n");
  const std::string flash = BenchDump("hub", "flash");
  const std::string pdFlash = BenchDump("dut", "pdflash");

  const kiv::test::Program station = kiv::test::Start(
      m_prog + "kiv_tool", m_work,
      kiv::test::ToolEnvironment({{"KIV_BENCH_DIR", m_bench}, {"KIV_TIME_SCALE", "0.5"}, {"KIV_COM_DIR", com}}));
  ASSERT_GT(station.pid, 0);
  std::mutex lock;
  std::vector<std::string> verdicts;
  std::string screen;
  std::thread reader = kiv::test::ReadLines(station, [&](const std::string& line) {
    std::lock_guard<std::mutex> g(lock);
    screen += line + "\n";
    if (line.find("(th) FT2 Test ") != std::string::npos) verdicts.push_back(line);
  });
  // The station's main log tells when the cycle has begun its mux poll.
  const auto log = [this] {
    for (const auto& entry : fs::directory_iterator(m_work)) {
      if (entry.path().filename().string().starts_with("QuorinA_LOG")) {
        return kiv::ReadWholeFile(entry.path().string()).value_or("");
      }
    }
    return std::string();
  };
  kiv::test::Type(station, "restart");
  const bool reached = kiv::test::WaitUntil([&] {
    std::lock_guard<std::mutex> g(lock);
    return !verdicts.empty() || log().find("Begin to Check 10G 3:2 Mux") != std::string::npos;
  }, 120);
  const std::string busy = kiv::HubBusyText({RootDevInst(m_bench), 1}) + kRetFail;
  struct Run {
    Words words;
    std::string out;  // what it answers
  };
  const Run runs[] = {
      {{"-level", "1", "-slaveaddr", "0xD4", pd}, busy},
      {{"-w", "-slaveaddr", "0xD4", pd}, "\nSMBus Addr 0xD4\n" + busy},
      {{"-w", fw}, busy},
  };
  std::vector<RunResult> results;
  if (reached) {
    for (const Run& run : runs) results.push_back(Tool(run.words));
  }
  std::vector<std::string> verdictsDuringRuns;
  {
    std::lock_guard<std::mutex> g(lock);
    verdictsDuringRuns = verdicts;
  }
  kiv::test::Type(station, "quit");
  int status = 0;
  const bool exited = kiv::test::WaitForExit(station, std::chrono::seconds(30), &status);
  kiv::test::ClosePipes(station, reader);
  kiv::test::RunBenchWords(KIV_BENCH_TOOL, m_bench, "fixture stop --com 7", nullptr, {{"KIV_COM_DIR", com}});

  ASSERT_TRUE(reached) << "the cycle never came to its 10G mux\n" << screen << log();
  EXPECT_TRUE(verdictsDuringRuns.empty()) << "the cycle ended before the runs:\n" << screen << log();
  ASSERT_EQ(results.size(), std::size(runs));
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(runs[i].words[0] + " " + runs[i].words[1]);
    EXPECT_EQ(results[i].exitCode, 1);
    EXPECT_EQ(results[i].out, runs[i].out);
  }
  EXPECT_TRUE(BenchDump("hub", "flash") == flash) << "the hub's flash changed";
  EXPECT_TRUE(BenchDump("dut", "pdflash") == pdFlash) << "the PD's firmware changed";
  EXPECT_TRUE(exited) << "quit ends the station during its mux poll";
}

}  // namespace
