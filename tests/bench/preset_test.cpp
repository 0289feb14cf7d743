// Bench presets: strict validation, and what a loaded preset puts into the
// chips, PD controllers and disks of a bench.
#include "model/preset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "model/bench.h"
#include "model/image_writer.h"
#include "platform/files.h"
#include "support/build_paths.h"
#include "support/preset_path.h"
#include "support/temp_dir.h"

namespace {

using kivbench::Bench;
using kivbench::CodeKind;
using kivbench::ElementKind;
using kivbench::Preset;
using kivbench::Session;

using kiv::test::PresetPath;

constexpr char kHead[] = R"([bench]
name = "t"
[[root_hub]]
name = "pc"
ports = 4
)";

// One refused input with the message it must produce. The message is searched as a substring, so a
// case pins the line number only where its string includes one. The delta tests reuse this type
// with body as a complete file, without kHead.
struct BadCase {
  const char* what;
  const char* body;   // appended to kHead
  const char* error;  // a part of the message
};

// A body follows kHead, so it can hang elements on the root hub "pc", which has ports 1 to 4. A
// new case should break just the rule it names, otherwise another check may report first and the
// substring search fails.
TEST(PresetValidation, RejectsWhatTheSchemaDoesNotAllow) {
  const BadCase cases[] = {
      {"syntax", "[[chip]\n", "line 6"},
      {"unknown table", "[[switch]]\nname = \"x\"\n", "line 6: unknown table [switch]"},
      {"unknown key", "[[chip]]\nname = \"c\"\nparent = \"pc\"\nport = 1\ncolour = 3\n",
       "line 10: chip \"c\": unknown key \"colour\""},
      {"unknown key in firmware", "[[chip]]\nname = \"c\"\nparent = \"pc\"\nport = 1\nfirmware = { verison = 1 }\n",
       "unknown key \"verison\""},
      {"wrong type", "[[chip]]\nname = \"c\"\nparent = \"pc\"\nport = \"1\"\n", "line 9: chip \"c\": \"port\" must be an integer"},
      {"wrong bool", "[[chip]]\nname = \"c\"\nparent = \"pc\"\nport = 1\nusb3 = 1\n", "\"usb3\" must be true or false"},
      {"byte too large", "[[chip]]\nname = \"c\"\nparent = \"pc\"\nport = 1\naddr = 0x100\n", "\"addr\" = 256 is out of range"},
      {"chip as table", "[chip]\nname = \"x\"\n", "must be written as [[chip]]"},
      {"duplicate name", "[[chip]]\nname = \"pc\"\nparent = \"pc\"\nport = 1\n", "line 7: chip \"pc\": duplicate name"},
      {"unknown parent", "[[device]]\nname = \"d\"\nparent = \"nowhere\"\nport = 1\n", "parent \"nowhere\" is no element"},
      {"device as parent",
       "[[device]]\nname = \"d\"\nparent = \"pc\"\nport = 1\n[[device]]\nname = \"e\"\nparent = \"d\"\nport = 1\n",
       "parent \"d\" is no root_hub, chip or hub"},
      {"port out of range", "[[device]]\nname = \"d\"\nparent = \"pc\"\nport = 5\n", "line 8: d: port 5 out of range 1..4"},
      {"port taken", "[[device]]\nname = \"d\"\nparent = \"pc\"\nport = 2\n[[disk]]\nname = \"e\"\nparent = \"pc\"\nport = 2\n",
       "port 2 of \"pc\" is already taken"},
      {"parent loop",
       "[[hub]]\nname = \"a\"\nparent = \"b\"\nport = 1\n[[hub]]\nname = \"b\"\nparent = \"a\"\nport = 1\n",
       "its parents form a loop"},
      {"missing parent", "[[device]]\nname = \"d\"\nport = 1\n", "missing key \"parent\""},
      {"bad speed", "[[device]]\nname = \"d\"\nparent = \"pc\"\nport = 1\nspeed = \"warp\"\n", "speed \"warp\" is none of"},
      {"bad name", "[[device]]\nname = \"../d\"\nparent = \"pc\"\nport = 1\n", "a name holds"},
      {"bad letter", "[[disk]]\nname = \"d\"\nparent = \"pc\"\nport = 1\nletter = \"EF\"\n", "\"letter\" must be one of A to Z"},
      {"letter twice",
       "[[disk]]\nname = \"d\"\nparent = \"pc\"\nport = 1\nletter = \"E\"\n[[disk]]\nname = \"e\"\nparent = \"pc\"\nport = 2\n"
       "letter = \"E\"\n",
       "drive letter already taken"},
      {"pd on no chip", "[[pd]]\nname = \"p\"\nchip = \"pc\"\n", "chip \"pc\" is no chip"},
      {"pd slave twice",
       "[[chip]]\nname = \"c\"\nparent = \"pc\"\nport = 1\n[[pd]]\nname = \"p\"\nchip = \"c\"\n[[pd]]\nname = \"q\"\nchip = \"c\"\n",
       "slave 0xD4 on \"c\" is already taken"},
      {"billboard without pd", "[[billboard]]\nname = \"b\"\nparent = \"pc\"\nport = 1\npd = \"x\"\n", "pd \"x\" is no PD controller"},
      {"firmware size", "[[chip]]\nname = \"c\"\nparent = \"pc\"\nport = 1\nfirmware = { size = 1000 }\n",
       "firmware size must be"},
      {"serial too long",
       "[[chip]]\nname = \"c\"\nparent = \"pc\"\nport = 1\nfirmware = { serial = \"ABCDEFGHIJKLMNOPQRSTUVWXYZ\" }\n",
       "does not fit the ombrel string table"},
      {"fixture dut", "[[fixture]]\ncom = 7\ndut = \"pc\"\n", "fixture COM7: dut \"pc\" is no chip"},
      {"fixture ready", "[[fixture]]\ncom = 7\nready = \"after:x\"\n", "ready \"after:x\" is none of"},
      {"fixture ready every nothing", "[[fixture]]\ncom = 7\nready = \"every:\"\n",
       "line 8: fixture COM7: ready \"every:\" is none of always, never, button, after:N, every:N"},
      {"fixture ready every 0", "[[fixture]]\ncom = 7\nready = \"every:0\"\n",
       "line 8: fixture COM7: ready \"every:0\": every:N takes 1 to 86400 seconds"},
      {"fixture ready every too long", "[[fixture]]\ncom = 7\nready = \"every:86401\"\n", "every:N takes 1 to 86400"},
      {"fixture ready every in ms", "[[fixture]]\ncom = 7\nready = \"every:5s\"\n", "ready \"every:5s\" is none of"},
      {"fixture power", "[[fixture]]\ncom = 7\npower = \"reg09\"\n",
       "line 8: fixture COM7: power \"reg09\" is none of velmar, reg01"},
      {"fixture power type", "[[fixture]]\ncom = 7\npower = 1\n", "line 8: [[fixture]]: \"power\" must be a string"},
      {"fixture every as a key", "[[fixture]]\ncom = 7\nready_every = 5\n", "unknown key \"ready_every\""},
      {"fixture twice", "[[fixture]]\ncom = 7\n[[fixture]]\ncom = 7\n", "duplicate COM port"},
      {"fault target", "[[fault]]\ntarget = \"nobody\"\nop = \"reset\"\nmode = \"never\"\n", "target \"nobody\" is no element"},
      {"fault mode", "[[fault]]\ntarget = \"*\"\nop = \"reset\"\nmode = \"sometimes\"\n", "mode \"sometimes\" is none of"},
      {"fault addr", "[[fault]]\ntarget = \"*\"\nop = \"reset\"\nmode = \"fail\"\naddr = [5, 1]\n", "\"addr\" must be [low, high]"},
      {"image kind", "[[image]]\nfile = \"a.bin\"\nkind = \"movie\"\n", "kind \"movie\" is none of"},
      {"image key of another kind", "[[image]]\nfile = \"a.bin\"\nkind = \"efuse\"\nversion = 1\n", "unknown key \"version\""},
      {"image path", "[[image]]\nfile = \"../a.bin\"\nkind = \"pd\"\n", "a file name without directories"},
      {"image twice", "[[image]]\nfile = \"a.bin\"\nkind = \"pd\"\n[[image]]\nfile = \"a.bin\"\nkind = \"pd\"\n",
       "duplicate file"},
      {"efuse size", "[[image]]\nfile = \"e.bin\"\nkind = \"efuse\"\nsize = 64\n", "efuse size must be 40 or 80"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared inside the loop so that a message left by an earlier case cannot satisfy the search
    // in a later one.
    Preset preset;
    std::string error;
    EXPECT_FALSE(kivbench::LoadPreset(std::string(kHead) + c.body, &preset, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // A refused preset must not leave a partial result, even though the root hub in kHead is valid
    // and comes before the faulty table.
    EXPECT_TRUE(preset.elements.empty());
  }
}

// Three ways to get the mandatory table wrong: leaving it out, giving it without a name, and
// writing it as an array of tables. The same error string serves all three loads, so each failure
// has to put its own message there.
TEST(PresetValidation, BenchTableAndItsNameAreRequired) {
  Preset preset;
  std::string error;
  EXPECT_FALSE(kivbench::LoadPreset("[[root_hub]]\nname = \"pc\"\n", &preset, &error));
  EXPECT_NE(error.find("missing table [bench]"), std::string::npos) << error;
  EXPECT_FALSE(kivbench::LoadPreset("[bench]\nalways_new = true\n", &preset, &error));
  EXPECT_NE(error.find("missing key \"name\""), std::string::npos) << error;
  EXPECT_FALSE(kivbench::LoadPreset("[[bench]]\nname = \"x\"\n", &preset, &error));
  EXPECT_NE(error.find("[bench] must be a table"), std::string::npos) << error;
}

TEST(PresetValidation, LimitsOfTheBenchFile) {
  std::string text = kHead;
  // The inclusive bound makes one chip more than the limit: c0 to c96 are 97 chips against a
  // maximum of 96. They all name port 1 and are unplugged, and the load must fail on the count
  // rather than on a taken port.
  for (int i = 0; i <= kivbench::kMaxChips; ++i) {
    text += "[[chip]]\nname = \"c" + std::to_string(i) + "\"\nparent = \"pc\"\nport = 1\nplugged = false\n";
  }
  Preset preset;
  std::string error;
  EXPECT_FALSE(kivbench::LoadPreset(text, &preset, &error));
  EXPECT_NE(error.find("97 chips, at most 96"), std::string::npos) << error;
}

// LoadPreset takes TOML text, a file path or a bare preset name through the same parameter. This
// argument has to be treated as a path, so the failure is about reading and not about syntax.
TEST(PresetValidation, UnreadableFileIsAnError) {
  Preset preset;
  std::string error;
  EXPECT_FALSE(kivbench::LoadPreset("/nonexistent/dir/x.toml", &preset, &error));
  EXPECT_NE(error.find("cannot read preset"), std::string::npos);
}

// The parameter is a preset name, used both to locate the file and as the name expected inside it.
class ShippedPreset : public ::testing::TestWithParam<const char*> {};

TEST_P(ShippedPreset, LoadsAndGivesChipsDistinctAddresses) {
  Preset preset;
  std::string error;
  ASSERT_TRUE(kivbench::LoadPreset(PresetPath(GetParam()), &preset, &error)) << error;
  // The name key in a shipped preset must equal the name it is looked up by.
  EXPECT_EQ(preset.name, GetParam());
  std::set<int> addrs;
  for (const auto& pe : preset.elements) {
    if (pe.element.kind == ElementKind::kChip) {
      // insert().second is false when the value was already in the set, so the first chip that
      // repeats an address byte fails here and is named. Elements of other kinds are left out of
      // the comparison.
      EXPECT_TRUE(addrs.insert(pe.element.chip.addrByte).second) << pe.element.name;
    }
  }
}

// The list is written by hand: a preset added to the shipped ones is covered only after its name
// is added here.
INSTANTIATE_TEST_SUITE_P(All, ShippedPreset,
                         ::testing::Values("demo", "eight", "bench32", "cascade", "fixture", "empty", "velmar_b",
                                           "velmar_d_dravin"));

TEST(PresetLookup, BareNameFindsThePresetBesideTheProgram) {
  // Has to stay in scope during the load, because a bare name is looked up relative to the
  // program's directory.
  kiv::test::ScopedExeDir exe(std::string(KIV_BIN_DIR) + "/");
  Preset preset;
  std::string error;
  ASSERT_TRUE(kivbench::LoadPreset("cascade", &preset, &error)) << error;
  EXPECT_EQ(preset.name, "cascade");
  ASSERT_EQ(preset.elements.size(), 4u);
  // parent is an index into elements, not a name. The test therefore also fixes the order of the
  // elements in this preset.
  EXPECT_EQ(preset.elements[3].element.parent, 2) << "low sits on mid";
}

// ---- what a preset puts into the bench --------------------------------------

class PresetContent : public ::testing::Test {
 protected:
  // Installs the preset as the bench that Bench::Get() returns, so it must run before a test opens
  // its Session. ASSERT_TRUE needs a void function and leaves only this helper when the load
  // fails.
  void Load(const std::string& text) {
    std::string error;
    ASSERT_TRUE(Bench::UseMemory(text, &error)) << error;
  }
};

TEST_F(PresetContent, DemoChipPdDiskAndFixtureFields) {
  Load(PresetPath("demo"));
  Session s(Bench::Get());
  const int hub1 = s.FindElement("hub1");
  const kivbench::ChipState& c = s.E(hub1).chip;
  EXPECT_EQ(c.addrByte, 0x21);
  // The address byte is visible in two places, the chip state and chip memory at 0xE052, and both
  // must agree.
  EXPECT_EQ(s.Chip(hub1).mem[0xE052], 0x21);
  // This byte carries the chip revision; the test below sets revision = 3 and reads 3 from the
  // same address.
  EXPECT_EQ(s.Chip(hub1).mem[0xDFFF], 4);
  EXPECT_EQ(c.run, CodeKind::kFlash);
  EXPECT_EQ(c.layout, kivbench::FlashLayout::kLinear);
  EXPECT_EQ(kivbench::VersionAt(s.Chip(hub1).flash, kivbench::kChipFlashBytes), 0x0120);
  EXPECT_EQ(c.resetDelayMs, 250u);
  EXPECT_EQ(s.E(hub1).vid, 0x2F7D);
  // Each chip needs its own slot, since two chips sharing one would share flash, efuse and memory.
  EXPECT_NE(s.E(hub1).chip.chipSlot, s.E(s.FindElement("hub2")).chip.chipSlot);
  const int pd = s.FindElement("pd1");
  EXPECT_EQ(s.E(pd).pd.slave, 0xD4);
  // Cross references are stored as element indices: the PD controller points to its chip, and the
  // billboard below points to the PD controller.
  EXPECT_EQ(s.E(pd).pd.hostChip, hub1);
  EXPECT_EQ(s.E(pd).pd.mcmFlashId[0], 0xC2);
  EXPECT_EQ(s.E(pd).pd.mcmFlashId[1], 0x15);
  EXPECT_EQ(s.E(s.FindElement("bb1")).billboard.pd, pd);
  const kivbench::DiskState& d = s.E(s.FindElement("stick")).disk;
  EXPECT_EQ(d.letter, 'E');
  EXPECT_EQ(d.deviceType, 7u);
  EXPECT_EQ(d.deviceNumber, 1u);
  // 128 MiB in sectors of 512 bytes: 128 * 2048 = 262144 sectors, which times 512 gives the
  // 134217728 bytes expected of the image file below.
  EXPECT_EQ(d.sectors, 128u * 2048u);
  const std::string image = Bench::Get().DiskImagePath("stick");
  ASSERT_FALSE(image.empty());
  // value_or(0) turns a missing or unreadable image into a size mismatch instead of an access to
  // an empty optional.
  EXPECT_EQ(kiv::FileSize(image).value_or(0), 128u << 20);
  EXPECT_TRUE(kiv::IsDirectory(Bench::Get().VolumeDir("stick")));
}

TEST_F(PresetContent, ChipWithoutFirmwareStartsErasedInRom) {
  Load(std::string(kHead) + "[[chip]]\nname = \"c\"\nparent = \"pc\"\nport = 1\nefuse_fill = 0x5A\nrevision = 3\n");
  Session s(Bench::Get());
  const int c = s.FindElement("c");
  EXPECT_EQ(s.E(c).chip.run, CodeKind::kRom);
  EXPECT_EQ(s.E(c).chip.addrByte, 0x20) << "a distinct default";
  const kivbench::ChipBlob& blob = s.Chip(c);
  // Samples the first byte of every 4 KiB step, which is enough to notice an image written by
  // mistake without comparing the whole flash.
  for (std::uint32_t o = 0; o < kivbench::kChipFlashBytes; o += 0x1000) EXPECT_EQ(blob.flash[o], 0xFF) << o;
  // The first and last bytes are checked to show that the fill value covers the whole efuse area.
  EXPECT_EQ(blob.efuse[0], 0x5A);
  EXPECT_EQ(blob.efuse[kivbench::kChipEfuseBytes - 1], 0x5A);
  EXPECT_EQ(blob.mem[0xDFFF], 3);
}

TEST_F(PresetContent, DualImageGoesToBankZeroThroughTheInterleavedLayout) {
  Load(std::string(kHead) +
       "[[chip]]\nname = \"c\"\nparent = \"pc\"\nport = 1\ndual_bank = true\n"
       "firmware = { version = 0x0123, size = 131072, dual = true, crc = true }\n");
  // Repeats the recipe from the preset text, with 131072 written as 0x20000, to build the expected
  // image independently of the bench. The comparison relies on MakeFirmware giving the same bytes
  // for the same recipe.
  kivbench::FirmwareRecipe recipe;
  recipe.version = 0x0123;
  recipe.size = 0x20000;
  recipe.dual = true;
  recipe.crc = true;
  std::string error;
  const auto fw = kivbench::MakeFirmware(recipe, &error);
  Session s(Bench::Get());
  const int c = s.FindElement("c");
  const kivbench::ChipBlob& blob = s.Chip(c);
  EXPECT_EQ(s.E(c).chip.layout, kivbench::FlashLayout::kDual);
  EXPECT_EQ(s.E(c).chip.run, CodeKind::kFlash);
  // The two 64 KiB halves of the image are not adjacent in flash. Image offsets 0 to 0xFFFF stay
  // where they are, and the second half moves up by 0x10000, so image byte 0x10005 lands at flash
  // 0x20005.
  EXPECT_EQ(0, std::memcmp(blob.flash, fw.data(), 0x10000));
  EXPECT_EQ(0, std::memcmp(blob.flash + 0x20000, fw.data() + 0x10000, 0x10000));
  // Probes the first and last byte of the two gaps between and after the halves. They belong to
  // bank 1 and must remain erased, which a linear copy of the image would violate at 0x10000.
  for (std::uint32_t o : {0x10000u, 0x1FFFFu, 0x30000u, 0x3FFFFu}) EXPECT_EQ(blob.flash[o], 0xFF) << "bank 1 at " << o;
}

// areas holds TOML lines for the [[pd]] table; run and area are the state expected after loading.
struct PdBootCase {
  const char* areas;
  CodeKind run;
  int area;
};

// Area A is tried before area B. With both present the controller runs area 0, with only B it runs
// area 1, and with neither it stays in ROM and area reads 0.
TEST_F(PresetContent, PdRunsTheFirstValidArea) {
  const PdBootCase cases[] = {
      {"area_a = { major = 1, minor = 2 }\narea_b = { major = 1, minor = 0 }\n", CodeKind::kFlash, 0},
      {"area_b = { major = 1, minor = 0 }\n", CodeKind::kFlash, 1},
      {"", CodeKind::kRom, 0},
  };
  for (const PdBootCase& c : cases) {
    SCOPED_TRACE(c.areas);
    // The area lines are appended last because TOML assigns keys to the most recently opened
    // table, which must be [[pd]].
    Load(std::string(kHead) + "[[chip]]\nname = \"c\"\nparent = \"pc\"\nport = 1\n[[pd]]\nname = \"p\"\nchip = \"c\"\n" +
         c.areas);
    // The session ends with each pass of the loop, before the next Load replaces the bench.
    Session s(Bench::Get());
    const int p = s.FindElement("p");
    EXPECT_EQ(s.E(p).pd.run, c.run);
    EXPECT_EQ(s.E(p).pd.area, c.area);
    const kivbench::PdBlob& blob = s.Pd(p);
    // This byte is 1 only when area A was written. Both the ROM case and the case with only area B
    // must leave it erased.
    EXPECT_EQ(blob.flash[0x7EF9], c.run == CodeKind::kRom ? 0xFF : (c.area == 0 ? 1 : 0xFF));
    EXPECT_EQ(blob.flash[0x3FFFF], 0xFF);
  }
}

TEST_F(PresetContent, OptionsReachTheHeader) {
  Load("[bench]\nname = \"o\"\nalways_new = true\nstrict_vendor = true\n");
  Session s(Bench::Get());
  // Compares the whole option word, so a stray extra bit fails as well as a missing one. The
  // preset has no elements at all, which is allowed.
  EXPECT_EQ(s.H().options, kivbench::kOptAlwaysNew | kivbench::kOptStrictVendor);
  EXPECT_STREQ(s.H().preset, "o");
}

// Fixtures land in the header in the order of the text, so index 0 is COM3, 1 is COM4 and 2 is
// COM5. Each one leaves out different keys to show the defaults beside the explicit values.
TEST_F(PresetContent, FaultsAndFixturesReachTheHeader) {
  Load(std::string(kHead) +
       "[[chip]]\nname = \"c\"\nparent = \"pc\"\nport = 1\n"
       "[[fixture]]\ncom = 3\ndut = \"c\"\nready = \"after:5\"\n"
       "[[fixture]]\ncom = 4\nready = \"every:30\"\npower = \"reg01\"\n"
       "[[fixture]]\ncom = 5\npower = \"velmar\"\n"
       "[[fault]]\ntarget = \"c\"\nop = \"reset\"\nmode = \"late\"\nvalue = 1500\ncount = 1\n");
  Session s(Bench::Get());
  const kivbench::FixtureState& f = s.H().fixtures[0];
  EXPECT_EQ(f.comPort, 3);
  EXPECT_EQ(f.dutChip, s.FindElement("c"));
  // The ready text is split into a mode and a number: "after:5" gives mode 2 with 5 in readyAfter,
  // and "every:30" gives mode 4 with 30 in readyEverySec.
  EXPECT_EQ(f.readyMode, 2);
  EXPECT_EQ(f.readyAfter, 5u);
  EXPECT_EQ(f.powerMode, 0) << "registers 09 and 0A unless the preset says otherwise";
  const kivbench::FixtureState& every = s.H().fixtures[1];
  EXPECT_EQ(every.readyMode, 4);
  EXPECT_EQ(every.readyEverySec, 30u);
  EXPECT_EQ(every.powerMode, 1);
  // Spelling out "velmar" gives the same mode as leaving power out, as the first fixture does.
  EXPECT_EQ(s.H().fixtures[2].powerMode, 0);
  // No ready key means mode 1, the value that "always" also produces in the delta test below.
  EXPECT_EQ(s.H().fixtures[2].readyMode, 1);
  const kivbench::Fault& fault = s.H().faults[0];
  EXPECT_STREQ(fault.op, "reset");
  EXPECT_EQ(fault.mode, kivbench::FaultMode::kLate);
  EXPECT_EQ(fault.value, 1500);
  EXPECT_EQ(fault.count, 1);
  // A high bound below the low one marks a fault without an address filter. The schema refuses a
  // reversed addr such as [5, 1], so a preset cannot write this marker itself.
  EXPECT_LT(fault.addrHi, fault.addrLo) << "no address filter";
}

// ---- presets over a base ----------------------------------------------------

constexpr char kBase[] = R"([bench]
name = "base"
attach_ms = 250
detach_ms = 50
[[root_hub]]
name = "pc"
ports = 4
[[chip]]
name = "a"
parent = "pc"
port = 1
firmware = { version = 0x0100, serial = "AB0001" }
[[chip]]
name = "b"
parent = "pc"
port = 2
revision = 2
[[fixture]]
com = 7
dut = "a"
ready = "never"
)";

// Tests of inheritance: each gets its own temporary directory with base.toml in it, and the load
// results are members so that the helpers can share them.
class PresetBase : public ::testing::Test {
 protected:
  void SetUp() override { dir.Write("base.toml", kBase); }

  // Writes the delta next to base.toml and loads it by path, which is what lets base = "base"
  // resolve. Every call overwrites the same file, and its name "delta" shows up in the cycle
  // messages.
  bool LoadDelta(const std::string& text) {
    dir.Write("delta.toml", text);
    return kivbench::LoadPreset(dir.File("delta.toml"), &preset, &error);
  }

  // The reference points into preset.elements and is valid until the next load. After a miss the
  // first element is returned just to satisfy the return type, so callers check the element count
  // beforehand.
  const kivbench::PresetElement& Named(const char* name) const {
    for (const auto& pe : preset.elements) {
      if (std::strcmp(pe.element.name, name) == 0) return pe;
    }
    ADD_FAILURE() << "no element " << name;
    return preset.elements.front();
  }

  kiv::test::TempDir dir;
  Preset preset;
  std::string error;
};

TEST_F(PresetBase, DeltaOverridesKeyByKeyAndKeepsTheRest) {
  ASSERT_TRUE(LoadDelta(R"(base = "base"
[bench]
name = "delta"
attach_ms = 400
[[chip]]
name = "b"
revision = 5
firmware = { version = 0x0200 }
[[chip]]
name = "a"
firmware = { serial = "ZZ0009" }
[[chip]]
name = "c"
parent = "pc"
port = 3
[[fixture]]
com = 7
ready = "always"
)")) << error;
  // Scalars of a table: overridden where named, inherited elsewhere.
  EXPECT_EQ(preset.name, "delta");
  // The delta replaces the base's 250 with 400, while detach_ms is absent from it and keeps 50.
  EXPECT_EQ(preset.attachMs, 400u);
  EXPECT_EQ(preset.detachMs, 50u);
  // An element of an array of tables, matched by name, keeps its place.
  ASSERT_EQ(preset.elements.size(), 4u);
  // The delta lists b before a, yet the base order pc, a, b decides, and c is appended after them.
  EXPECT_STREQ(preset.elements[1].element.name, "a");
  EXPECT_STREQ(preset.elements[2].element.name, "b");
  EXPECT_STREQ(preset.elements[3].element.name, "c") << "a new element comes after the base's";
  EXPECT_EQ(Named("b").element.chip.revision, 5);
  EXPECT_EQ(Named("b").element.port, 2) << "keys the delta leaves out stay";
  // An inline table merges key by key too.
  ASSERT_TRUE(Named("a").firmware.has_value());
  // The delta gives only a serial for a, so the version 0x0100 must survive from the base.
  EXPECT_EQ(Named("a").firmware->version, 0x0100);
  EXPECT_EQ(Named("a").firmware->serial, "ZZ0009");
  // Here the base has no firmware for b, so the delta creates the inline table instead of merging
  // into one.
  ASSERT_TRUE(Named("b").firmware.has_value());
  EXPECT_EQ(Named("b").firmware->version, 0x0200);
  // A fixture is matched by its COM port.
  ASSERT_EQ(preset.fixtures.size(), 1u);
  EXPECT_EQ(preset.fixtures[0].readyMode, 1);
  // The dut name "a" is resolved to its index in the merged element list, where pc is 0 and a is
  // 1.
  EXPECT_EQ(preset.fixtures[0].dutChip, 1) << "its dut comes from the base";
}

// Three levels, with the nearest one that sets a key winning: detach_ms is 50 in base and 70 in
// middle, so the top level sees 70, while attach_ms is set only in base and stays 250.
TEST_F(PresetBase, BasesChainAndAreFoundBesideTheDelta) {
  dir.Write("middle.toml", "base = \"base\"\n[bench]\nname = \"middle\"\ndetach_ms = 70\n");
  ASSERT_TRUE(LoadDelta("base = \"middle\"\n[bench]\nname = \"top\"\n")) << error;
  EXPECT_EQ(preset.name, "top");
  EXPECT_EQ(preset.attachMs, 250u);
  EXPECT_EQ(preset.detachMs, 70u);
  EXPECT_EQ(preset.elements.size(), 3u);
}

// A preset given as text has no directory of its own, and this base is not in the temporary
// directory, so it must come from beside the program.
TEST_F(PresetBase, ShippedPresetIsTheBaseOfATextPreset) {
  kiv::test::ScopedExeDir exe(std::string(KIV_BIN_DIR) + "/");
  ASSERT_TRUE(kivbench::LoadPreset("base = \"cascade\"\n[bench]\nname = \"c2\"\n", &preset, &error)) << error;
  EXPECT_EQ(preset.name, "c2");
  EXPECT_EQ(preset.elements.size(), 4u);
}

TEST_F(PresetBase, DeltasThatAreRefused) {
  // These two name each other as base. Loading starts outside the loop, at delta, so the chain in
  // the message enters it at loop_a and ends where loop_a appears a second time.
  dir.Write("loop_a.toml", "base = \"loop_b\"\n[bench]\nname = \"a\"\n");
  dir.Write("loop_b.toml", "base = \"loop_a\"\n[bench]\nname = \"b\"\n");
  dir.Write("bad_base.toml", "base = \"base\"\n[bench]\nname = \"x\"\n[[chip]]\nname = \"a\"\nspeed = 3\n");
  const BadCase cases[] = {
      {"missing base", "base = \"nowhere\"\n[bench]\nname = \"d\"\n", "line 1: base \"nowhere\" is no preset"},
      {"base not a string", "base = 3\n[bench]\nname = \"d\"\n", "line 1: \"base\" must be a string"},
      {"base with a path", "base = \"../base\"\n[bench]\nname = \"d\"\n", "without directories"},
      {"cycle", "base = \"loop_a\"\n[bench]\nname = \"d\"\n",
       "presets inherit in a cycle: delta -> loop_a -> loop_b -> loop_a"},
      {"self", "base = \"delta\"\n[bench]\nname = \"d\"\n", "presets inherit in a cycle: delta -> delta"},
      {"unknown key in the delta", "base = \"base\"\n[bench]\nname = \"d\"\n[[chip]]\nname = \"b\"\ncolour = 1\n",
       "line 6: chip \"b\": unknown key \"colour\""},
      {"unknown key in a merged table", "base = \"base\"\n[[chip]]\nname = \"a\"\nfirmware = { size = 32768, tint = 1 }\n",
       "unknown key \"tint\""},
      {"unknown table in the delta", "base = \"base\"\n[[switch]]\nname = \"s\"\n", "unknown table [switch]"},
      {"a merge that breaks a rule", "base = \"base\"\n[[chip]]\nname = \"b\"\nport = 1\n", "already taken"},
      {"syntax error in a base", "base = \"broken\"\n", "base \"broken\": line 1:"},
      {"base of a base invalid", "base = \"bad_base\"\n", "\"speed\""},
  };
  // Must exist before the loop starts, as the "syntax error in a base" case loads it.
  dir.Write("broken.toml", "[[chip]\n");
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(LoadDelta(c.body));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // preset is shared by all cases here, so this holds only as long as none of the loads leaves
    // elements behind.
    EXPECT_TRUE(preset.elements.empty());
  }
}

}  // namespace
