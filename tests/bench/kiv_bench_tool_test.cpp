// kiv-bench as an operator runs it: one process per command on a bench
// directory, its output and exit code.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model/fault_ops.h"
#include "model/image_writer.h"
#include "platform/files.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

// The tests depend on these details: hub1 has a single flash bank and hub2 two, mouse hangs below
// hub1 and is neither a chip nor a PD controller, pd1 belongs to hub1, the only fixture is on
// COM7, and no fault is preset. Changing one of them changes expected texts and sizes further
// down.
constexpr const char* kToolPreset = R"(
[bench]
name = "tool"

[[root_hub]]
name = "pc"
ports = 4
ss_offset = 4

[[chip]]
name = "hub1"
parent = "pc"
port = 1
addr = 0x21
ports = 4
usb3 = true
efuse_fill = 0x5A
firmware = { version = 0x0123, size = 32768, family = "ombrel", serial = "AB0001" }

[[chip]]
name = "hub2"
parent = "pc"
port = 2
dual_bank = true
ports = 2

[[device]]
name = "mouse"
parent = "hub1"
port = 2
speed = "low"

[[pd]]
name = "pd1"
chip = "hub1"
area_a = { major = 1, minor = 2 }

[[fixture]]
com = 7
dut = "hub1"
)";

// Every test gets a new bench made from kToolPreset, so faults, pokes and unplugged elements do
// not carry over to the next one. Within a test, each command is a separate process, and what one
// command changes reaches the next through the bench directory.
class KivBenchToolTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a bench that was
  // not made.
  void SetUp() override {
    m_root.Write("tool.toml", kToolPreset);
    const auto r = Run({"init", m_root.File("tool.toml")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_NE(r.out.find("made from"), std::string::npos) << r.out;
  }

  // Returns the result unchecked, for tests that expect a refusal or want to look at stderr. Ok is
  // the variant for commands that must succeed.
  kiv::test::ToolResult Run(const std::vector<std::string>& args) {
    return kiv::test::RunTool(KIV_BENCH_TOOL, args, {{"KIV_BENCH_DIR", m_root.path() + "bench"}, {"KIV_COM_DIR", ""}});
  }

  // Runs a command that must succeed and returns its output.
  std::string Ok(const std::vector<std::string>& args) {
    const auto r = Run(args);
    // Not fatal, since the function returns a value: the caller still gets the output and may
    // report a second failure. args must not be empty because args[0] names the command in the
    // message.
    EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.err;
    return r.out;
  }

  std::string Show() { return Ok({"show"}); }

  // The file arrives as a string, and the conversion to unsigned bytes lets tests compare with
  // values such as 0xFF even where char is signed.
  std::vector<std::uint8_t> FileBytes(const std::string& name) {
    const std::string text = m_root.Read(name);
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }

  kiv::test::TempDir m_root;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(KivBenchToolTest, ShowPlugUnplugAndPowerChangeTheTree) {
  const std::string shown = Show();
  EXPECT_TRUE(Has(shown, "bench \"tool\" (file)")) << shown;
  EXPECT_TRUE(Has(shown, "hub1")) << shown;
  EXPECT_TRUE(Has(shown, "mouse")) << shown;
  // The starting point for the checks below: with everything plugged and powered, show prints no
  // absent line at all.
  EXPECT_FALSE(Has(shown, "absent:")) << shown;

  EXPECT_EQ(Ok({"unplug", "hub1"}), "hub1 unplugged\n");
  EXPECT_TRUE(Has(Show(), "absent: hub1 [chip] (unplugged)"));
  EXPECT_TRUE(Has(Show(), "absent: mouse")) << "its subtree goes with it";
  EXPECT_EQ(Ok({"plug", "hub1"}), "hub1 plugged\n");
  EXPECT_FALSE(Has(Show(), "absent:"));

  // Lack of power takes an element off the tree just as unplugging does, but show must give the
  // other reason.
  EXPECT_EQ(Ok({"power", "hub2", "off"}), "hub2 powered off\n");
  EXPECT_TRUE(Has(Show(), "absent: hub2 [chip] (unpowered)"));
  Ok({"power", "hub2", "on"});
  EXPECT_FALSE(Has(Show(), "absent:"));
}

TEST_F(KivBenchToolTest, InitTakesAPresetNameBesideTheProgram) {
  // SetUp has already made a bench in this directory, so this also shows that init accepts a
  // directory in use. The bare name has to resolve to a preset file, unlike the full path given in
  // SetUp.
  const auto r = Run({"init", "demo"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "presets/demo.toml")) << r.out;
  EXPECT_TRUE(Has(Show(), "(file)"));
}

TEST_F(KivBenchToolTest, FaultsAreAddedListedAndCleared) {
  EXPECT_EQ(Ok({"fault", "list"}), "no faults\n");
  // The reply spells out the options left at their defaults, value and skip, and prints the
  // address range in hex whatever form it was typed in.
  EXPECT_EQ(Ok({"fault", "add", "hub1", "QvHub_ReadFlash2", "fail", "count=2", "addr=0:0xFF"}),
            "fault 0: hub1 QvHub_ReadFlash2 fail value=0 skip=0 count=2 addr=0x0:0xFF hits=0\n");
  // Without a count the fault shows -1, and without an address range the addr field is left out.
  EXPECT_EQ(Ok({"fault", "add", "*", "fixture.answer", "late", "value=1500", "skip=3"}),
            "fault 1: * fixture.answer late value=1500 skip=3 count=-1 hits=0\n");
  EXPECT_EQ(Ok({"fault", "list"}),
            "0: hub1 QvHub_ReadFlash2 fail value=0 skip=0 count=2 addr=0x0:0xFF hits=0\n"
            "1: * fixture.answer late value=1500 skip=3 count=-1 hits=0\n");
  EXPECT_TRUE(Has(Show(), "fault QvHub_ReadFlash2 on hub1")) << "the bench itself holds them";

  EXPECT_EQ(Ok({"fault", "clear", "0"}), "fault 0 cleared\n");
  // Clearing a fault does not renumber the others: fault 1 keeps its number while slot 0 is free.
  EXPECT_EQ(Ok({"fault", "list"}), "1: * fixture.answer late value=1500 skip=3 count=-1 hits=0\n");
  // rfind with position 0 can only match at the start, so this is a prefix test that leaves the
  // option fields open.
  EXPECT_EQ(Ok({"fault", "add", "hub2", "reset", "never"}).rfind("fault 0: hub2 reset never", 0), 0u)
      << "the free slot is reused";
  EXPECT_EQ(Ok({"fault", "clear"}), "2 faults cleared\n");
  EXPECT_EQ(Ok({"fault", "list"}), "no faults\n");

  // The name lacks the final 2. An unknown operation only earns a note on stderr and the exit code
  // stays 0, so a test that wants to catch a wrong name must look at err.
  const auto misspelt = Run({"fault", "add", "hub1", "QvHub_ReadFlash", "fail"});
  EXPECT_EQ(misspelt.exitCode, 0);
  EXPECT_TRUE(Has(misspelt.err, "QvHub_ReadFlash is neither an entry point nor a bench operation")) << misspelt.err;
  const auto write = Run({"fault", "add", "*", "fixture.write", "fail", "addr=7:7"});
  EXPECT_EQ(write.exitCode, 0);
  EXPECT_EQ(write.err, "") << "fixture.write is a bench operation";
}

TEST_F(KivBenchToolTest, AFullFaultTableRefusesTheNextFault) {
  std::string preset = kToolPreset;
  // Fills slots 0 to 63 from the preset, which is quicker than 64 runs of the tool.
  for (int i = 0; i < 64; ++i) preset += "[[fault]]\ntarget = \"*\"\nop = \"reset\"\nmode = \"fail\"\n";
  m_root.Write("full.toml", preset);
  ASSERT_EQ(Run({"init", m_root.File("full.toml")}).exitCode, 0);
  const auto r = Run({"fault", "add", "hub1", "QvHub_ReadFlash", "fail"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  // Both lines are expected in this order: the note about the unknown name comes first, then the
  // refusal that sets exit code 2.
  EXPECT_EQ(r.err,
            "kiv-bench: note: QvHub_ReadFlash is neither an entry point nor a bench operation\n"
            "kiv-bench: no room for another fault (64 in use)\n");
  // The last slot still holds its preset fault, so the refused one did not overwrite it.
  EXPECT_TRUE(Has(Ok({"fault", "list"}), "63: * reset fail value=0 skip=0 count=-1 hits=0\n"));
}

TEST_F(KivBenchToolTest, SetWritesMemoryAndFixtureRegisters) {
  EXPECT_EQ(Ok({"set", "hub1", "mem.E052=0x33"}), "hub1 memory E052 = 33\n");
  // The poke is visible in show as the chip's address, in place of the 0x21 from the preset.
  EXPECT_TRUE(Has(Show(), "addr 0x33")) << Show();
  // Memory addresses are hex with or without 0x, while a value without 0x is decimal: 200 is
  // stored as C8.
  EXPECT_EQ(Ok({"set", "pd1", "mem.0x10=200"}), "pd1 memory 0010 = C8\n");
  // Without --com the command goes to COM7, the only fixture of this bench. The next line names it
  // outright.
  EXPECT_EQ(Ok({"set", "fixture.09=1"}), "COM7 register 09 = 01\n");
  EXPECT_EQ(Ok({"set", "fixture.50=0x3", "--com", "7"}), "COM7 register 50 = 03\n");
}

TEST_F(KivBenchToolTest, ShowMarksAVelmarChipAndSetKeepsItsIdentity) {
  // kToolPreset has no chip of this family, so the test replaces the bench with one of its own.
  m_root.Write("velmar.toml",
               "[bench]\nname = \"v\"\n[[root_hub]]\nname = \"pc\"\n[[chip]]\nname = \"dut\"\nparent = \"pc\"\n"
               "port = 1\nfamily = \"velmar\"\nmodel = \"VelmarB\"\nrevision = 2\n");
  ASSERT_EQ(Run({"init", m_root.File("velmar.toml")}).exitCode, 0);
  EXPECT_TRUE(Has(Show(),
                  "led off, VelmarB model 0x01 revision 0x02, power on, lanes u3 00 01 u2 00 99, ports 1 1 1 1, "
                  "ds 00 01 00 01 00 01 00 01\n"))
      << Show();
  EXPECT_FALSE(Has(Show(), "VelmarA")) << Show();
  // DF45 and DFFF feed the model and revision numbers that show prints. The name VelmarB must stay
  // although the model number no longer is the 0x01 it began with.
  Ok({"set", "dut", "mem.DF45=0x07"});
  Ok({"set", "dut", "mem.DFFF=0x00"});
  EXPECT_TRUE(Has(Show(), "VelmarB model 0x07 revision 0x00, power on,")) << Show();
  // An address range may cover a single value, and chip.command is a known operation, so no note
  // is expected.
  const auto r = Run({"fault", "add", "dut", "chip.command", "never", "addr=0x41:0x41"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST_F(KivBenchToolTest, SetPokesOneFlashByte) {
  EXPECT_EQ(Ok({"set", "hub1", "flash.7EF1=0x00"}), "hub1 flash 07EF1 = 00\n");
  // 3FFFF is the last byte of the two banks, which together hold 0x40000 bytes.
  EXPECT_EQ(Ok({"set", "hub2", "flash.3FFFF=1"}), "hub2 flash 3FFFF = 01\n");  // dual bank
  EXPECT_EQ(Ok({"set", "pd1", "flash.0x20000=0x5A"}), "pd1 flash 20000 = 5A\n");
  // The replies above only repeat the request. The dump shows that the byte really changed and
  // that its neighbour at 7EF0 did not.
  Ok({"dump", "hub1", "flash", m_root.File("poked.bin")});
  const auto flash = FileBytes("poked.bin");
  ASSERT_GT(flash.size(), 0x7EF1u);
  EXPECT_EQ(flash[0x7EF0], 0x55);
  EXPECT_EQ(flash[0x7EF1], 0x00);
  // A single bank holds 0x20000 bytes, so 1FFFF is the last valid address and 20000 is the first
  // one refused.
  const auto wide = Run({"set", "hub1", "flash.20000=1"});  // beyond a single bank
  EXPECT_EQ(wide.exitCode, 2);
  EXPECT_EQ(wide.err, "kiv-bench: bad assignment: flash.20000=1 (flash.<addr>=<value>)\n");
  const auto none = Run({"set", "mouse", "flash.0=1"});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_EQ(none.err, "kiv-bench: mouse has no flash: it is neither a chip nor a PD controller\n");
}

TEST_F(KivBenchToolTest, DumpWritesTheDeviceMemories) {
  Ok({"dump", "hub1", "flash", m_root.File("flash.bin")});
  const auto flash = FileBytes("flash.bin");
  ASSERT_EQ(flash.size(), 0x20000u) << "one bank on a single-bank chip";
  EXPECT_EQ(flash[0x7EF0], 0x55);
  EXPECT_EQ(flash[0x7EF1], 0xAA);
  // Version 0x0123 from the preset, high byte first.
  EXPECT_EQ(flash[0x7EF9], 0x01);
  EXPECT_EQ(flash[0x7EFA], 0x23);
  // The preset's firmware is 32768 bytes long, so 0x8000 is the first byte behind it.
  EXPECT_EQ(flash[0x8000], 0xFF) << "erased beyond the image";

  Ok({"dump", "hub2", "flash", m_root.File("dual.bin")});
  EXPECT_EQ(FileBytes("dual.bin").size(), 0x40000u) << "both banks of a dual-bank chip";

  Ok({"dump", "hub1", "efuse", m_root.File("efuse.bin")});
  const auto efuse = FileBytes("efuse.bin");
  // Needed for the next comparison, which builds its expected value from efuse.size() and would
  // pass on an empty dump.
  ASSERT_FALSE(efuse.empty());
  EXPECT_EQ(efuse, std::vector<std::uint8_t>(efuse.size(), 0x5A));

  Ok({"dump", "pd1", "pdflash", m_root.File("pd.bin")});
  const auto pd = FileBytes("pd.bin");
  ASSERT_EQ(pd.size(), 0x40000u);
  // The major and minor of area_a, at the same two offsets that hold a chip's firmware version.
  EXPECT_EQ(pd[0x7EF9], 0x01);
  EXPECT_EQ(pd[0x7EFA], 0x02);
}

TEST_F(KivBenchToolTest, MkimageWritesImagesOfTheBenchsOwnWriter) {
  // Options with a value are written name=value, while crc and dual are bare words that switch
  // something on.
  EXPECT_EQ(Ok({"mkimage", "firmware", m_root.File("fw.bin"), "version=0x0123", "size=65536", "crc"}),
            m_root.File("fw.bin") + ": 65536 bytes\n");
  const auto fw = FileBytes("fw.bin");
  ASSERT_EQ(fw.size(), 65536u);
  // The length passed is 0x8000 although the file is twice as long, because the header lies in the
  // first 32 KiB whatever the image size.
  EXPECT_EQ(kivbench::VersionAt(fw.data(), 0x8000), 0x0123);
  EXPECT_TRUE(kivbench::HasBootMarker(fw.data(), 0x8000));
  // The CRC covers everything before its own position, here 65536 - 26 = 65510 bytes.
  const std::uint32_t crc = kivbench::Jamcrc(fw.data(), fw.size() - 26);
  const std::uint32_t stored = fw[fw.size() - 26] | fw[fw.size() - 25] << 8 | fw[fw.size() - 24] << 16 |
                               static_cast<std::uint32_t>(fw[fw.size() - 23]) << 24;
  EXPECT_EQ(stored, crc);

  Ok({"mkimage", "firmware", m_root.File("dual.bin"), "dual", "family=velmarb", "serial=XY42"});
  const auto dual = FileBytes("dual.bin");
  // No size was given, so this is the default of 32768 bytes.
  ASSERT_EQ(dual.size(), 32768u);
  EXPECT_EQ(dual[0x7EF3] & 0x80, 0x80);
  EXPECT_EQ(dual[0x7EFB], 0xB7);
  EXPECT_EQ(dual[0x7EFC], 0x4A);

  Ok({"mkimage", "efuse", m_root.File("e40.bin"), "size=40", "seed=7"});
  EXPECT_EQ(FileBytes("e40.bin").size(), 40u);
  // With neither size nor seed the tool writes the 80-byte form.
  Ok({"mkimage", "efuse", m_root.File("e80.bin")});
  EXPECT_EQ(FileBytes("e80.bin").size(), 80u);

  Ok({"mkimage", "pd", m_root.File("pd.bin"), "major=2", "minor=5"});
  const auto pd = FileBytes("pd.bin");
  ASSERT_EQ(pd.size(), 32768u);
  EXPECT_EQ(pd[0x7EF9], 2);
  EXPECT_EQ(pd[0x7EFA], 5);
}

// One refused command line, with a part of the message that it must print on stderr.
struct ErrorCase {
  std::vector<std::string> args;
  const char* says;
};

TEST_F(KivBenchToolTest, RefusesBadInputWithOneLineAndExitCode2) {
  // All the cases that name an output file share this path, so the single check after the loop
  // covers them together.
  const std::string out = m_root.File("out.bin");
  // Several cases sit just past a limit: 0x100 does not fit in a byte, memory address 10000 lies
  // one past FFFF, and the range 9:1 runs backwards. Others name a real element of the wrong kind,
  // such as flash of pd1, whose flash is called pdflash.
  const ErrorCase cases[] = {
      {{"frobnicate"}, "unknown command: frobnicate"},
      {{"plug", "nosuch"}, "unknown element: nosuch"},
      {{"plug", "pc"}, "pc is a root hub"},
      {{"unplug", "pd1"}, "pd1 is a PD controller"},
      {{"power", "hub1", "maybe"}, "bad power state: maybe"},
      {{"power", "nosuch", "on"}, "unknown element: nosuch"},
      {{"init", "nosuch"}, "unknown preset: nosuch"},
      {{"set", "hub1", "mem.E052=0x100"}, "bad assignment: mem.E052=0x100"},
      {{"set", "hub1", "mem.10000=1"}, "bad assignment"},
      {{"set", "mouse", "mem.10=1"}, "mouse has no memory"},
      {{"set", "fixture.09=1", "--com", "8"}, "no fixture on COM8"},
      {{"fault", "add", "hub1", "QvHub_ReadFlash2", "sometimes"}, "bad fault mode: sometimes"},
      {{"fault", "add", "hub1", "QvHub_ReadFlash2", "fail", "addr=9:1"}, "bad address range"},
      {{"fault", "add", "hub1", "QvHub_ReadFlash2", "fail", "count=0"}, "bad fault option: count=0"},
      {{"fault", "add", "nosuch", "reset", "never"}, "unknown element: nosuch"},
      {{"fault", "clear", "5"}, "no fault 5"},
      {{"fault", "remove"}, "unknown fault command: remove"},
      {{"dump", "pd1", "flash", out}, "its flash is pdflash"},
      {{"dump", "hub1", "pdflash", out}, "hub1 is not a PD controller"},
      {{"dump", "hub1", "offefuse", out}, "hub1 is not a PD controller"},
      {{"dump", "pd1", "offefuse", out}, "pd1: no verdict has taken a chip off yet"},
      {{"dump", "mouse", "efuse", out}, "mouse has no efuse"},
      {{"dump", "hub1", "rom", out}, "bad dump kind: rom"},
      {{"mkimage", "firmware", out, "size=1000"}, "bad firmware option: size=1000"},
      {{"mkimage", "firmware", out, "family=acme"}, "bad firmware option: family=acme"},
      {{"mkimage", "efuse", out, "size=64"}, "bad efuse option: size=64"},
      {{"mkimage", "pd", out, "major=1"}, "usage: mkimage pd"},
      {{"mkimage", "rom", out}, "unknown image kind: rom"},
      {{"fixture", "start", "--com", "0"}, "bad COM number: 0"},
      {{"fixture", "ready", "--com", "9"}, "no fixture on COM9"},
      {{"fixture", "log"}, "no frame log"},
      {{"fixture", "stop"}, "no kiv-fixture serves COM7"},
  };
  for (const ErrorCase& c : cases) {
    // A case may consist of the command word alone, so the second word is added only if there is
    // one.
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : std::string()));
    const auto r = Run(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(Has(r.err, c.says)) << r.err;
    // The first line break must be the last character, which makes it exactly one line. An empty
    // err would slip through here, as npos equals 0 - 1, but the check above fails on it.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_EQ(r.out, "");
  }
  // A refused dump or mkimage must not leave a file behind, not even an empty one.
  EXPECT_FALSE(m_root.Exists("out.bin"));
}

TEST_F(KivBenchToolTest, MissingBenchIsNamedWithTheWayOut) {
  const std::string empty = m_root.path() + "nobench";
  // The first element spells out its type because the type of the whole list is deduced from it;
  // the bare braces after it could not supply one.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"show"}, {"plug", "hub1"}, {"fault", "list"}, {"fixture", "start"}}) {
    // Calls RunTool directly because Run would point the tool at the bench that SetUp made.
    const auto r = kiv::test::RunTool(KIV_BENCH_TOOL, args, {{"KIV_BENCH_DIR", empty}});
    EXPECT_EQ(r.exitCode, 2) << args[0];
    EXPECT_EQ(r.err, "kiv-bench: no bench in " + empty + ": run kiv-bench init <preset>\n");
  }
  // --bench wins over the environment.
  const auto r =
      kiv::test::RunTool(KIV_BENCH_TOOL, {"--bench", m_root.path() + "bench", "show"}, {{"KIV_BENCH_DIR", empty}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "hub1"));
}

TEST_F(KivBenchToolTest, HelpListsTheCommands) {
  const std::string help = Ok({"help"});
  for (const char* command : {"init <preset>", "show", "plug <element>", "unplug <element>", "power <element> on|off",
                              "fixture start|stop|ready|log", "fault add", "fault clear", "set <element> mem.",
                              "dump <element> flash|efuse|pdflash|offefuse <file>", "mkimage firmware", "mkimage efuse"}) {
    EXPECT_TRUE(Has(help, command)) << command;
  }
  for (const kivbench::BenchOp& op : kivbench::kBenchOps) {
    // The line break and two spaces in front and the space behind make this match a whole name at
    // the start of a help line, not a word inside some description. The names come from kBenchOps,
    // so a new operation fails here until the help lists it.
    EXPECT_TRUE(Has(help, std::string("\n  ") + op.name + " ")) << op.name << " is not among the fault operations";
  }
  // No arguments at all still means exit code 2, but the usage goes to stdout, unlike the refusals
  // above, which leave stdout empty.
  const auto bare = Run({});
  EXPECT_EQ(bare.exitCode, 2);
  EXPECT_TRUE(Has(bare.out, "usage: kiv-bench"));
}

// The operations the documents name for faults: the quoted names of the
// [[fault]] entry's op comment and of the notes that point back at it in the
// preset schema (a target such as "*" is no name), and the op of every
// `fault add` the two READMEs show.
std::set<std::string> DocumentedFaultOps() {
  std::set<std::string> ops;
  const std::regex quoted("\"([A-Za-z0-9_.]+)\"");
  // The first word after "fault add" is the target and is skipped; the second is captured. "fault
  // add hub1 reset never" yields reset.
  const std::regex faultAdd("fault add \\S+ (\\S+)");
  auto collect = [&ops](const std::string& line, const std::regex& re) {
    // Takes every match on the line. A default-constructed iterator marks the end, and group 1 is
    // the name without its quotes or the words before it.
    for (std::sregex_iterator m(line.begin(), line.end(), re), end; m != end; ++m) ops.insert((*m)[1].str());
  };
  for (const std::string& doc : {KIV_PRESET_DIR + "/README.md", KIV_PRESET_DIR + "/../../README.md"}) {
    const std::optional<std::string> text = kiv::ReadWholeFile(doc);
    EXPECT_TRUE(text.has_value()) << doc;
    // A document that cannot be read has been recorded as a failure just above; the empty text
    // then lets the loop finish without adding names.
    std::istringstream lines(text.value_or(""));
    bool inOpComment = false;
    for (std::string line; std::getline(lines, line);) {
      // The flag is set before the line is searched, so names on the "op = " line itself count.
      // The "mode = " line clears it first, so the quoted mode names are not taken for operations.
      if (line.rfind("op = ", 0) == 0) inOpComment = true;
      if (line.rfind("mode = ", 0) == 0) inOpComment = false;
      if (inOpComment || Has(line, "([[fault]] above)")) collect(line, quoted);
      collect(line, faultAdd);
    }
  }
  return ops;
}

TEST(KivBenchFaultOps, EveryDocumentedOperationIsKnownAndEveryOperationDocumented) {
  const std::set<std::string> documented = DocumentedFaultOps();
  // These samples guard the parser. If the layout of the documents changed and no names were
  // found, the loop over them would pass without testing anything.
  for (const char* sample : {"QvHub_WriteFlash2", "QVPpWrite10", "power.attach", "mux.10g", "storage.disk"}) {
    ASSERT_TRUE(documented.count(sample)) << sample << ": the documents were not read as they are written";
  }
  kiv::test::TempDir root;
  const auto init = kiv::test::RunTool(KIV_BENCH_TOOL, {"init", "demo"}, {{"KIV_BENCH_DIR", root.path() + "bench"}});
  ASSERT_EQ(init.exitCode, 0) << init.err;
  // The faults pile up on this one bench, so the documented names together with the faults of the
  // demo preset have to fit in the 64 slots.
  for (const std::string& op : documented) {
    const auto r =
        kiv::test::RunTool(KIV_BENCH_TOOL, {"fault", "add", "*", op, "fail"}, {{"KIV_BENCH_DIR", root.path() + "bench"}});
    EXPECT_EQ(r.exitCode, 0) << op << ": " << r.err;
    // This is the check that finds an unknown name, because the tool accepts one with exit code 0
    // and only prints a note.
    EXPECT_EQ(r.err, "") << op << " is documented but unknown to kiv-bench";
  }
  // The other direction covers the bench operations only. Entry points such as QVPpWrite10 are
  // checked just from the documents to the tool.
  for (const kivbench::BenchOp& op : kivbench::kBenchOps) {
    EXPECT_TRUE(documented.count(op.name)) << op.name << " is not documented in bench/presets/README.md";
  }
}

}  // namespace
