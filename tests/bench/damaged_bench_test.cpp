// A bench file that is missing or damaged: every program that uses the bench
// (the stand-in libraries, the device-tree backend, kiv-bench) names the file
// and what is wrong with it in one line, and goes on as with no devices,
// without crashing. The files are made by the normal init and then damaged
// field by field.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "model/bench.h"
#include "model/hub_ops.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/preset_path.h"
#include "support/temp_dir.h"

namespace {

using kivbench::Bench;
using kivbench::Header;
using kivbench::Session;

using kiv::test::PresetPath;

// A last piece without a newline counts as a line, but a newline at the end adds no empty one:
// "a\nb" and "a\nb\n" both give two lines, and an empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl = text.find('\n'); nl != std::string::npos; start = nl + 1, nl = text.find('\n', start)) {
    out.push_back(text.substr(start, nl - start));
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// Searches the raw header, without a Session, so it also works inside a change made to the mapped
// file. Names have to match exactly, and unused slots are passed over.
int ElementIndex(const Header& h, const char* name) {
  for (int i = 0; i < kivbench::kMaxElements; ++i) {
    if (h.elements[i].used != 0 && std::strcmp(h.elements[i].name, name) == 0) return i;
  }
  return -1;
}

// Lines the bench model reported in this process.
std::vector<std::string>& DamageReports() {
  static std::vector<std::string> lines;
  return lines;
}
// A plain function that can be handed to SetReporter. The lines go into a static list, which
// outlives the test and has to be cleared by the test that reads it.
void CaptureDamageReport(const std::string& line) { DamageReports().push_back(line); }

// Each test starts with a sound demo bench in a directory of its own, while the process itself
// works on an empty bench in memory. The file can then be spoiled without this process using it.
class DamagedBench : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(Bench::Init(PresetPath("demo"), Dir(), &error)) << error;
    // One session of a process on it, so the derived nodes are in the file.
    ASSERT_TRUE(Bench::UseDirectory(Dir(), &error)) << error;
    { Session s(Bench::Get()); }
    // Leaves the file again. The empty preset is also what a refused UseDirectory has to leave in
    // place, which a test checks by its name.
    ASSERT_TRUE(Bench::UseMemory(PresetPath("empty"), &error)) << error;
  }
  void TearDown() override {
    // The reporter is taken away before the bench changes, so nothing said during the clean-up
    // ends up in the captured lines.
    Bench::SetReporter(nullptr);
    std::string error;
    Bench::UseMemory(PresetPath("empty"), &error);
  }

  std::string Dir() const { return m_tmp.path() + "bench"; }
  std::string File() const { return Dir() + "/bench.kiv"; }

  // Changes the file through a mapping of its own.
  void Spoil(const std::function<void(Header&)>& change) const {
    const int fd = ::open(File().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Shared, so the change reaches the file and any other mapping of it, as a write by another
    // process would.
    void* p = ::mmap(nullptr, sizeof(Header), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(p, MAP_FAILED);
    // Works on the bytes directly, past every check a Session makes. The file must still have its
    // full length here, since the mapping spans a whole Header.
    change(*static_cast<Header*>(p));
    ::munmap(p, sizeof(Header));
  }

  kiv::test::TempDir m_tmp;
};

struct Damage {
  const char* name;
  // Empty for the two cases that change the length of the file and not its content.
  std::function<void(Header&)> change;  // empty: see size
  // Entries with a change carry 0 here without meaning it, so a cut to nothing is written as -1.
  long long size;                        // the file is cut to this many bytes (with no change)
  // Compared as the start of the message, so it may stop before a part that is not fixed, such as
  // the size a bench file should have.
  std::string what;                      // what the line says after "is damaged: "
};

// Each entry leaves the rest of the header sound, so that the check named in its text is the one
// that speaks. The element numbers in the texts follow the order of the demo preset: hub1 is 1,
// hub2 is 3, stick is 4 and pd1 is 5.
std::vector<Damage> Damages() {
  // Finds an element by name for the changes below; the name must exist in the demo. For hub1,
  // whose chip slot is 0, flipping bit 0x4000 gives the 16384 that the message quotes.
  auto at = [](Header& h, const char* name) -> kivbench::Element& { return h.elements[ElementIndex(h, name)]; };
  return {
      {.name = "node count negative", .change = [](Header& h) { h.nodeCount = -1; }, .size = 0,
       .what = "node count -1 outside 0..512"},
      {.name = "node count too large", .change = [](Header& h) { h.nodeCount = kivbench::kMaxNodes + 1; }, .size = 0,
       .what = "node count 513 outside 0..512"},
      {.name = "instance count negative", .change = [](Header& h) { h.instanceCount = -7; }, .size = 0,
       .what = "instance count -7 outside 0..4096"},
      {.name = "instance count too large", .change = [](Header& h) { h.instanceCount = 1 << 30; }, .size = 0,
       .what = "instance count 1073741824 outside 0..4096"},
      {.name = "chip slot flipped",
       .change = [at](Header& h) { at(h, "hub1").chip.chipSlot ^= 0x4000; }, .size = 0,
       .what = "element 1 (hub1): chip slot 16384 outside 0..95"},
      {.name = "chip slot negative", .change = [at](Header& h) { at(h, "hub2").chip.chipSlot = -3; }, .size = 0,
       .what = "element 3 (hub2): chip slot -3 outside 0..95"},
      {.name = "chip slot of another chip",
       .change = [at](Header& h) { at(h, "hub2").chip.chipSlot = at(h, "hub1").chip.chipSlot; }, .size = 0,
       .what = "element 3 (hub2): chip slot 0 is another chip's too"},
      {.name = "bank out of range", .change = [at](Header& h) { at(h, "hub1").chip.curBank = 7; }, .size = 0,
       .what = "element 1 (hub1): banks 7/0/-1 outside 0..1"},
      {.name = "chip family unknown",
       .change = [at](Header& h) { at(h, "hub1").chip.family = static_cast<kivbench::ChipFamily>(9); }, .size = 0,
       .what = "element 1 (hub1): chip family 9 model 0 unknown"},
      {.name = "PD slot flipped", .change = [at](Header& h) { at(h, "pd1").pd.pdSlot = 0x100; }, .size = 0,
       .what = "element 5 (pd1): PD slot 256 outside 0..15"},
      {.name = "PD host out of range", .change = [at](Header& h) { at(h, "pd1").pd.hostChip = 900; }, .size = 0,
       .what = "element 5 (pd1): host chip 900 is no chip"},
      {.name = "parent out of range", .change = [at](Header& h) { at(h, "stick").parent = 300; }, .size = 0,
       .what = "element 4 (stick): parent 300 is no hub element"},
      {.name = "port beyond the parent's", .change = [at](Header& h) { at(h, "stick").port = 200; }, .size = 0,
       .what = "element 4 (stick): port 200 outside 1..4 of its parent"},
      {.name = "reader behind no PD", .change = [at](Header& h) { at(h, "stick").disk.muxPd = 3; }, .size = 0,
       .what = "element 4 (stick): mux PD controller 3 is no PD element"},
      {.name = "reader route beyond the PHY", .change = [at](Header& h) { at(h, "stick").disk.muxPhy = 0x400; },
       .size = 0, .what = "element 4 (stick): mux route PHY 0x400 with 0 values"},
      {.name = "node of no element", .change = [](Header& h) { h.nodes[2].element = 5000; }, .size = 0,
       .what = "node 2: element 5000 outside 0..191"},
      {.name = "node parent out of range", .change = [](Header& h) { h.nodes[1].parentNode = 600; }, .size = 0,
       .what = "node 1: parent node 600 outside -1.."},
      {.name = "name not terminated",
       .change = [at](Header& h) { std::memset(at(h, "stick").name, 'A', kivbench::kNameLen); }, .size = 0,
       .what = "element 4: its name is no plain name"},
      {.name = "name leaving the directory",
       .change = [at](Header& h) { std::strcpy(at(h, "stick").name, "../../x"); }, .size = 0,
       .what = "element 4: its name is no plain name"},
      {.name = "fault on no element",
       .change =
           [](Header& h) {
             // The slot is marked used and gets an operation, which leaves the element index as
             // its one bad value.
             h.faults[0].used = 1;
             std::strcpy(h.faults[0].op, "reset");
             h.faults[0].element = -5;
           },
       .size = 0, .what = "fault 0: element -5 outside 0..191"},
      {.name = "fixture powering no element",
       .change =
           [](Header& h) {
             h.fixtures[0].used = 1;
             // 700 lies beyond the last element index, 191.
             h.fixtures[0].dutChip = 700;
           },
       .size = 0, .what = "fixture 0: DUT element 700 outside 0..191"},
      {.name = "fixture of an unknown ready mode",
       .change =
           [](Header& h) {
             h.fixtures[0].used = 1;
             // -1 is a fixture without a chip and passes the check of the DUT element, so the
             // ready mode is what gets reported.
             h.fixtures[0].dutChip = -1;
             h.fixtures[0].readyMode = 5;
           },
       .size = 0, .what = "fixture 0: ready mode 5 unknown"},
      {.name = "fixture of an unknown power mode",
       .change =
           [](Header& h) {
             h.fixtures[0].used = 1;
             // Again no chip, so that the power mode and not the DUT element is reported.
             h.fixtures[0].dutChip = -1;
             h.fixtures[0].powerMode = 2;
           },
       .size = 0, .what = "fixture 0: power mode 2 unknown"},
      {.name = "wrong magic", .change = [](Header& h) { h.magic = 0x12345678; }, .size = 0,
       .what = "no bench file (magic 0x12345678)"},
      {.name = "older layout", .change = [](Header& h) { h.layoutVersion = kivbench::kLayoutVersion - 1; },
       .size = 0,
       .what = "layout version " + std::to_string(kivbench::kLayoutVersion - 1) + ", this bench reads " +
               std::to_string(kivbench::kLayoutVersion) + " (kiv-bench init makes a new one)"},
      {.name = "truncated", .change = nullptr, .size = 4096,
       .what = "4096 bytes, a bench file has "},
      {.name = "empty", .change = nullptr, .size = -1, .what = "0 bytes, a bench file has "},
  };
}

TEST_F(DamagedBench, EveryDamageIsRefusedWithOneLineAndNothingCrashes) {
  const std::string workerBench = KIV_BENCH_WORKER;
  const std::string libWorker = KIV_BIN_DIR + "/kiv_test_libworker";
  const std::string pristine = m_tmp.File("pristine.kiv");
  // The damage is done in place, so an untouched copy is put back before each case; otherwise the
  // damages would add up and the first one would be reported every time.
  std::filesystem::copy_file(File(), pristine);
  for (const Damage& d : Damages()) {
    SCOPED_TRACE(d.name);
    // Without overwrite_existing the copy would fail, because the spoiled file of the case before
    // is still there.
    std::filesystem::copy_file(pristine, File(), std::filesystem::copy_options::overwrite_existing);
    std::string error;
    if (d.change) {
      Spoil(d.change);
    } else {
      ASSERT_EQ(::truncate(File().c_str(), d.size < 0 ? 0 : d.size), 0);
    }
    // The part shared by all the programs. They differ in the prefix: "kiv bench: " where a
    // program uses the bench, "kiv-bench: " from the tool itself.
    const std::string line = File() + " is damaged: " + d.what;

    // In-process: refused, and the previous bench stays.
    EXPECT_FALSE(Bench::UseDirectory(Dir(), &error));
    // rfind with position 0 finds a match only at the very start, so this asks whether the message
    // begins with the line.
    EXPECT_EQ(error.rfind(line, 0), 0u) << error;
    {
      Session s(Bench::Get());
      // Still the bench chosen in SetUp: a refused file must not take the place of the one in use.
      EXPECT_STREQ(s.H().preset, "empty");
    }

    // A program on the bench of KIV_BENCH_DIR, as kiv_tool finds it: one
    // line, then an empty bench.
    const std::map<std::string, std::string> env = {{"KIV_BENCH_DIR", Dir()}};
    // A process of its own, so a crash shows as a wrong exit code here and does not end the test
    // run.
    const auto show = kiv::test::RunTool(workerBench, {"-", "show"}, env);
    EXPECT_EQ(show.exitCode, 0) << show.err;
    // Asserted before the text is compared: a second line, even after a correct first one, is a
    // failure.
    ASSERT_EQ(Lines(show.err).size(), 1u) << show.err;
    EXPECT_EQ(show.err.rfind("kiv bench: " + line, 0), 0u) << show.err;
    EXPECT_NE(show.out.find("bench \"\" (memory)"), std::string::npos) << show.out;

    // The stand-in hub library: its calls return (no hub to open: the
    // worker's exit code 2), with the same one line.
    const auto lib = kiv::test::RunTool(libWorker, {KIV_BIN_DIR, "20", "0", "0x1000"}, env);
    EXPECT_EQ(lib.exitCode, 2) << lib.err;
    ASSERT_EQ(Lines(lib.err).size(), 1u) << lib.err;
    EXPECT_EQ(lib.err.rfind("kiv bench: " + line, 0), 0u) << lib.err;

    // kiv-bench refuses it by its own convention.
    const auto tool = kiv::test::RunTool(KIV_BENCH_TOOL, {"show"}, env);
    EXPECT_EQ(tool.exitCode, 2);
    ASSERT_EQ(Lines(tool.err).size(), 1u) << tool.err;
    EXPECT_EQ(tool.err.rfind("kiv-bench: " + line, 0), 0u) << tool.err;
    // The tool stops at the refusal, so it prints nothing about a bench, unlike the worker above,
    // which goes on and shows an empty one.
    EXPECT_EQ(tool.out, "");
  }
}

// What the preset loader lets through at its limits, the check takes.
TEST_F(DamagedBench, PresetAtItsLimitsPassesTheCheck) {
  // Puts values at the edge: 64 root ports with an offset of 64, a hub on the last of them, and a
  // disk on the last of that hub's 15 ports. A check that is off by one against the loader would
  // refuse this file.
  std::string preset = R"(
[bench]
name = "limits"

[[root_hub]]
name = "pc"
ports = 64
ss_offset = 64

[[hub]]
name = "wide"
parent = "pc"
port = 64
ports = 15

[[disk]]
name = "big"
parent = "wide"
port = 15
speed = "super"
size_mb = 4096
)";
  std::string error;
  ASSERT_TRUE(Bench::Init(preset, Dir(), &error)) << error;
  // Init replaces the demo file made in SetUp, and opening the directory is the step that runs the
  // check on the new one.
  ASSERT_TRUE(Bench::UseDirectory(Dir(), &error)) << error;
  Session s(Bench::Get());
  EXPECT_TRUE(s.OnBench());
  // Passing the check is not enough: the disk must also get a node, so its path over both top
  // ports has to work.
  EXPECT_GE(s.NodeOf(s.FindElement("big"), kivbench::NodeRole::kMain), 0) << s.Describe();
}

TEST_F(DamagedBench, MissingFileIsNamedOnceWithTheReason) {
  // The directory is never created, so opening the file fails before there is any content to
  // check.
  const std::string nowhere = m_tmp.path() + "nothing";
  const std::string line = "kiv bench: cannot open " + nowhere + "/bench.kiv: No such file or directory";
  const auto show = kiv::test::RunTool(KIV_BENCH_WORKER, {"-", "show"}, {{"KIV_BENCH_DIR", nowhere}});
  EXPECT_EQ(show.exitCode, 0);
  // The whole output is compared, so a repeated line or a further message would fail the test.
  EXPECT_EQ(show.err, line + "\n");
  EXPECT_NE(show.out.find("bench \"\" (memory)"), std::string::npos) << show.out;
  // Many calls of the library, one line.
  const auto lib = kiv::test::RunTool(KIV_BIN_DIR + "/kiv_test_libworker", {KIV_BIN_DIR, "20", "0", "0x1000"},
                                      {{"KIV_BENCH_DIR", nowhere}});
  EXPECT_EQ(lib.exitCode, 2);
  EXPECT_EQ(lib.err, line + "\n");
}

// Damage that arrives while a process runs (another process writing nonsense
// into the shared file) is caught at the next call: one line, then every call
// fails as with no devices, instead of indexing with what it read.
TEST_F(DamagedBench, DamageWhileInUseIsCaughtAtTheNextCall) {
  // The list is static and may hold lines from an earlier use, while the test counts exactly one
  // at its end.
  DamageReports().clear();
  Bench::SetReporter(CaptureDamageReport);
  std::string error;
  ASSERT_TRUE(Bench::UseDirectory(Dir(), &error)) << error;
  int index = 0;
  const DWORD h = kivbench::hub::Open(&index);
  ASSERT_NE(h, 0u);
  // This call and the first Status succeed on the sound file. The error after the damage can then
  // be put down to the changed slot and not to a wrong use of the handle.
  ASSERT_EQ(kivbench::hub::VdCmdEnable(h, 1), 0);
  BYTE status[32] = {};
  ASSERT_EQ(kivbench::hub::Status(h, status, sizeof status), 0);
  // Goes through a second mapping while the bench is in use. Slots end at 95, so using 9999 as an
  // index would reach far outside the table.
  Spoil([](Header& hd) { hd.elements[ElementIndex(hd, "hub1")].chip.chipSlot = 9999; });
  EXPECT_EQ(kivbench::hub::Status(h, status, sizeof status), kivbench::kErrHandle);
  // Set back because Open takes it by pointer and may have changed it; the second Open should ask
  // for the same hub as the first.
  index = 0;
  EXPECT_EQ(kivbench::hub::Open(&index), 0u);
  {
    Session s(Bench::Get());
    // A Session can still be opened and asked after the damage. It answers as an empty bench does,
    // so callers need no special case.
    EXPECT_FALSE(s.OnBench());
    EXPECT_EQ(s.FindElement("hub1"), -1);
  }
  // The handle comes from before the damage. Closing it must neither crash nor report a second
  // time, so it stands before the count.
  kivbench::hub::Close(h);
  // Status, Open, the Session and Close all ran after the damage, yet the line may appear once
  // only.
  ASSERT_EQ(DamageReports().size(), 1u);
  EXPECT_EQ(DamageReports()[0], File() + " is damaged: element 1 (hub1): chip slot 9999 outside 0..95");
  // A bench chosen anew is used again.
  ASSERT_TRUE(Bench::Init(PresetPath("demo"), Dir(), &error)) << error;
  // A new sound file alone is not what the test relies on: the directory is chosen again, and from
  // then on the process is back on the bench.
  ASSERT_TRUE(Bench::UseDirectory(Dir(), &error)) << error;
  Session s(Bench::Get());
  EXPECT_TRUE(s.OnBench());
  EXPECT_GE(s.FindElement("hub1"), 0);
}

}  // namespace
