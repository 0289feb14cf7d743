// Hub discovery as the command-line mode meets it, end to end: the real
// kiv_tool from a copy of its program directory, on a bench directory made by
// kiv-bench. A hub that cannot be read must stop an action instead of letting
// it pick another hub, and hubs that reset while other runs scan the bus must
// not hide the hubs of those runs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/location_lock.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/program_copy.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;
using kiv::test::ToolResult;

constexpr const char* kDiscoveryTimeScale = "0.1";
constexpr auto kDiscoveryRunLimit = std::chrono::seconds(120);

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The runs are several times slower there, and eight of them beside the rest
// of a parallel suite make a timing test of it: the default build carries it.
constexpr int kStressBatches = 0;
#else
constexpr int kStressBatches = 40;
#endif

class DiscoveryRun : public ::testing::Test {
 protected:
  void SetUp() override {
    m_prog = m_tmp.path() + "prog/";
    m_bench = m_tmp.path() + "bench";
    kiv::test::CopyProgramDir(KIV_PROGRAM_DIR, m_prog);
  }

  // kiv-bench on this test's bench; the test fails when it does.
  std::string Bench(const Words& args) {
    Words words = {"--bench", m_bench};
    words.insert(words.end(), args.begin(), args.end());
    const ToolResult r = kiv::test::RunTool(KIV_BENCH_TOOL, words);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }

  // A chip's flash or efuse as the bench holds it.
  std::string Dump(const std::string& element, const std::string& what) {
    const std::string file = m_tmp.File("dump-" + element + "-" + what);
    Bench({"dump", element, what, file});
    return kiv::ReadWholeFile(file).value_or("<none>");
  }

  // One run of the program in a working directory of its own.
  ToolResult Tool(const Words& args, const std::string& work = "work") {
    const std::string cwd = m_tmp.path() + work + "/";
    fs::create_directories(cwd);
    kiv::test::ChildOptions options;
    options.environment =
        kiv::test::ToolEnvironment({{"KIV_BENCH_DIR", m_bench}, {"KIV_TIME_SCALE", kDiscoveryTimeScale}});
    options.cwd = cwd;
    options.limit = kDiscoveryRunLimit;
    return kiv::test::RunChild(m_prog + "kiv_tool", args, options);
  }

  std::string BenchFile(const std::string& name) const { return m_bench + "/" + name; }

  kiv::test::TempDir m_tmp;
  std::string m_prog;
  std::string m_bench;
};

TEST_F(DiscoveryRun, AParentHubThatCannotBeReadStopsTheActionAndLeavesItsChildAlone) {
  Bench({"init", "demo"});
  // hub1 never accepts vendor commands; its child hub1a would otherwise be
  // the first top hub, and hub2 the next.
  Bench({"fault", "add", "hub1", "QvHub_VdCmdEnable", "fail"});
  const std::map<std::string, std::string> before = {
      {"hub1a flash", Dump("hub1a", "flash")}, {"hub1a efuse", Dump("hub1a", "efuse")},
      {"hub2 flash", Dump("hub2", "flash")},   {"hub2 efuse", Dump("hub2", "efuse")},
  };
  const std::string incomplete = "Hub discovery incomplete: a hub could not be read\n";
  const Words actions[] = {
      {"-w", BenchFile("fw_v0123.bin")},
      {"-f", BenchFile("efuse.bin")},
      {"-checkAll", BenchFile("fw_v0123.bin")},
  };
  for (const Words& words : actions) {
    SCOPED_TRACE(words[0]);
    const ToolResult r = Tool(words);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(r.out, incomplete + "slience ret code is 1\n");
  }
  for (const auto& [what, content] : before) {
    const std::string element = what.substr(0, what.find(' '));
    EXPECT_TRUE(Dump(element, what.substr(what.find(' ') + 1)) == content) << what << " changed";
  }
  // Help needs no hub.
  const ToolResult help = Tool({"-h"});
  EXPECT_EQ(help.exitCode, 0);
}

// A pass that ran into a moment of the device tree (here: one failed
// enumeration of the hub interfaces) sees another tree than the pass after
// it; the run acts only on a tree that two passes agree on.
TEST_F(DiscoveryRun, ATreeSeenOnceIsPassedAgainBeforeTheHubIsChosen) {
  Bench({"init", "demo"});
  Bench({"fault", "add", "*", "devtree.enum", "fail", "addr=0:0", "count=1"});
  const ToolResult r = Tool({"-port", "2", "-level", "1", "-showver"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, "Cur Hub Ver[0120]\nslience ret code is 0\n");
}

// hub1 leaves the bus at its first open, before the library gave its
// handle: only the device tree's list saw it, and hub2 moved up into its
// place. No form that chooses a hub may act on hub2 for it.
TEST_F(DiscoveryRun, AHubThatLeavesTheBusDuringDiscoveryStopsTheRunInsteadOfTakingTheNext) {
  const Words actions[] = {
      {"-w", BenchFile("fw.bin")},
      {"-f", BenchFile("efuse.bin")},
      {"-level", "1", "-showver"},
  };
  for (const Words& words : actions) {
    SCOPED_TRACE(words[0]);
    Bench({"init", "eight"});
    Bench({"mkimage", "firmware", BenchFile("fw.bin"), "version=0x0123"});
    Bench({"mkimage", "efuse", BenchFile("efuse.bin"), "size=80"});
    const std::string flash = Dump("hub2", "flash");
    const std::string efuse = Dump("hub2", "efuse");
    Bench({"fault", "add", "hub1", "QvHub_Open", "drop", "count=1"});
    const ToolResult r = Tool(words);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Hub discovery incomplete: a hub could not be read\nslience ret code is 1\n");
    EXPECT_TRUE(Dump("hub2", "flash") == flash) << "hub2 flash changed";
    EXPECT_TRUE(Dump("hub2", "efuse") == efuse) << "hub2 efuse changed";
  }
}

// The same departure, or a hub whose information cannot be read, while
// another actor holds hub1's location (as a run that resets it does): the
// run keeps to the holds, busy for a choice that could have taken hub1 and
// free for another port.
TEST_F(DiscoveryRun, AHubGoneOrUnreadWhileAnotherActorHoldsItIsThatActorsBusiness) {
  struct Case {
    Words fault;
    Words words;
    const char* out;  // nullptr: busy on hub1's location
  };
  const Words gone = {"QvHub_Open", "drop", "count=1"};
  const Words unread = {"QvHub_VdCmdEnable", "fail"};
  const Case cases[] = {
      {gone, {"-w", BenchFile("fw.bin")}, nullptr},
      {gone, {"-port", "2", "-level", "1", "-showver"}, "Cur Hub Ver[0120]\n"},
      {unread, {"-w", BenchFile("fw.bin")}, nullptr},
      {unread, {"-port", "2", "-level", "1", "-showver"}, "Cur Hub Ver[0120]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault[0] + " " + c.words[0]);
    Bench({"init", "eight"});
    Bench({"mkimage", "firmware", BenchFile("fw.bin"), "version=0x0123"});
    const std::string flash = Dump("hub2", "flash");
    std::smatch m;
    const std::string shown = Bench({"show"});
    ASSERT_TRUE(std::regex_search(shown, m, std::regex("pc \\[root hub\\] devInst (0x[0-9A-Fa-f]+)"))) << shown;
    const DWORD root = static_cast<DWORD>(std::stoul(m[1].str(), nullptr, 16));
    kiv::LocationLock other(m_bench);  // the bench directory is the machine's lock directory
    std::string error;
    for (const int port : {1, 9}) {  // hub1's halves
      ASSERT_EQ(other.Hold({root, port}, true, &error), kiv::LocationLock::Result::kHeld) << error;
    }
    Words fault = {"fault", "add", "hub1"};
    fault.insert(fault.end(), c.fault.begin(), c.fault.end());
    Bench(fault);
    const ToolResult r = Tool(c.words);
    if (c.out == nullptr) {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, kiv::HubBusyText({root, 1}) + "slience ret code is 1\n");
    } else {
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.out, std::string(c.out) + "slience ret code is 0\n");
    }
    EXPECT_TRUE(Dump("hub2", "flash") == flash) << "hub2 flash changed";
  }
}

TEST_F(DiscoveryRun, EightRunsAtOnceEachFindTheirOwnHub) {
  // Every run resets its hub twice (into ROM code and back), taking it off
  // the bus while the other runs scan the hub list.
  if (kStressBatches == 0) GTEST_SKIP() << "eight runs at once: default build only";
  Bench({"init", "eight"});
  const std::string image = BenchFile("fw_v0123.bin");
  Bench({"mkimage", "firmware", image, "version=0x0123"});
  for (int batch = 0; batch < kStressBatches; ++batch) {
    std::vector<ToolResult> results(8);
    std::vector<std::thread> runs;
    for (int port = 1; port <= 8; ++port) {
      runs.emplace_back([&, port] {
        results[static_cast<std::size_t>(port - 1)] =
            Tool({"-port", std::to_string(port), "-level", "1", "-flash", image}, "work" + std::to_string(port));
      });
    }
    for (std::thread& t : runs) t.join();
    for (int port = 1; port <= 8; ++port) {
      const ToolResult& r = results[static_cast<std::size_t>(port - 1)];
      EXPECT_EQ(r.exitCode, 0) << "batch " << batch << ", port " << port << ":\n" << r.out;
      EXPECT_TRUE(r.out.ends_with("Update Fw Success!\nSlience FW Update end\nslience ret code is 0\n"))
          << "batch " << batch << ", port " << port << ":\n" << r.out;
    }
    if (HasFailure()) break;
  }
  // Each chip runs the image the run on its port wrote.
  const std::string written = kiv::ReadWholeFile(image).value_or("");
  for (int n = 1; n <= 8; ++n) {
    // Compared as one truth value: a mismatch of 32 KiB is no message to read.
    EXPECT_TRUE(Dump("hub" + std::to_string(n), "flash").substr(0, written.size()) == written) << "hub" << n;
  }
}

}  // namespace
