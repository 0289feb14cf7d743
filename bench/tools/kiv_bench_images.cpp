// kiv-bench dump and mkimage: memory of the simulated devices out to files,
// and test images made by the bench's own image writer.
#include <cstdio>
#include <string_view>

#include "model/bench.h"
#include "model/image_writer.h"
#include "platform/files.h"
#include "platform/str_format.h"
#include "tools/kiv_bench.h"
#include "tools/tool_support.h"

namespace kivtools {

namespace {

// CmdDump writes this much, 128 KiB, for a chip whose dualBank is 0, and kChipFlashBytes for any
// other.
constexpr std::uint32_t kBankBytes = 0x20000;

// Last step of every mkimage kind and of CmdDump. An empty buffer means failure: the file is left
// alone and error, or a stock text when error is empty, becomes the message.
int WriteImage(const std::string& file, const std::vector<std::uint8_t>& bytes, const std::string& error) {
  if (bytes.empty()) return Fail(error.empty() ? std::string("the image writer made nothing") : error);
  std::string why;
  // The view carries its length, so zero bytes inside an image do not cut it short.
  if (!kiv::WriteFileAtomic(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), &why)) {
    return Fail("cannot write " + file + ": " + why);
  }
  std::printf("%s: %zu bytes\n", file.c_str(), bytes.size());
  return kExitOk;
}

// "key=value" into key and value; a bare word has no value.
void SplitOption(const std::string& option, std::string* key, std::string* value, bool* hasValue) {
  // Only the first '=' splits, so "serial=A=B" has the value "A=B". Without one, find gives npos
  // and substr(0, npos) makes the whole word the key. "dual=" still counts as having a value, an
  // empty one.
  const std::size_t eq = option.find('=');
  *hasValue = eq != std::string::npos;
  *key = option.substr(0, eq);
  *value = *hasValue ? option.substr(eq + 1) : std::string();
}

// Options apply from left to right, so the last of a repeated key wins, and keys not given keep
// the recipe's defaults. The first bad option ends the run before any image is made.
int MakeFirmwareFile(const std::string& file, const Args& options) {
  kivbench::FirmwareRecipe recipe;
  for (const std::string& option : options) {
    std::string key, value;
    bool hasValue = false;
    SplitOption(option, &key, &value, &hasValue);
    std::uint64_t n = 0;
    // The bound makes the cast to 16 bits lossless: "version=0x0102" gives 258, while
    // "version=65536" matches no branch and ends at the error below.
    if (key == "version" && hasValue && ParseNumber(value, 0xFFFF, &n)) {
      recipe.version = static_cast<std::uint16_t>(n);
    } else if (key == "size" && hasValue && ParseNumber(value, 0x20000, &n) &&
               (n == 0x8000 || n == 0x10000 || n == 0x20000)) {
      // Just 32, 64 or 128 KiB get here, in either notation: "size=65536" and "size=0x10000" are
      // the same.
      recipe.size = static_cast<std::uint32_t>(n);
    } else if (key == "dual" && !hasValue) {
      // A flag is given as a bare word; "dual=1" is refused, and so is "crc=1".
      recipe.dual = true;
    } else if (key == "family" && hasValue &&
               (value == "ombrel" || value == "ombrelk" || value == "velmarb" || value == "other")) {
      recipe.family = value;
    } else if (key == "serial" && hasValue) {
      // Any text passes here, even the empty one of "serial="; MakeFirmware gets it as it stands.
      recipe.serial = value;
    } else if (key == "crc" && !hasValue) {
      recipe.crc = true;
    } else {
      // Also reached by a known key whose value failed its check, so the message quotes the whole
      // option.
      return Fail("bad firmware option: " + option);
    }
  }
  std::string error;
  const std::vector<std::uint8_t> image = kivbench::MakeFirmware(recipe, &error);
  return WriteImage(file, image, error);
}

// Every option may be left out: with none, the image is made with 80 bytes and seed 0.
int MakeEfuseFile(const std::string& file, const Args& options) {
  std::uint32_t size = 80;
  std::uint8_t seed = 0;
  for (const std::string& option : options) {
    std::string key, value;
    bool hasValue = false;
    SplitOption(option, &key, &value, &hasValue);
    std::uint64_t n = 0;
    // ParseNumber only sets the upper bound; the comparison after it leaves 40 and 80, so
    // "size=0x28" is accepted and "size=64" is not.
    if (key == "size" && hasValue && ParseNumber(value, 80, &n) && (n == 40 || n == 80)) {
      size = static_cast<std::uint32_t>(n);
    } else if (key == "seed" && hasValue && ParseNumber(value, 0xFF, &n)) {
      seed = static_cast<std::uint8_t>(n);
    } else {
      return Fail("bad efuse option: " + option);
    }
  }
  std::string error;
  const std::vector<std::uint8_t> image = kivbench::MakeEfuse(size, seed, &error);
  return WriteImage(file, image, error);
}

int MakePdFile(const std::string& file, const Args& options) {
  // -1 marks a number not given yet; 0 cannot, because "major=0" is valid.
  int major = -1;
  int minor = -1;
  for (const std::string& option : options) {
    std::string key, value;
    bool hasValue = false;
    SplitOption(option, &key, &value, &hasValue);
    std::uint64_t n = 0;
    if (key == "major" && hasValue && ParseNumber(value, 0xFF, &n)) {
      major = static_cast<int>(n);
    } else if (key == "minor" && hasValue && ParseNumber(value, 0xFF, &n)) {
      minor = static_cast<int>(n);
    } else {
      return Fail("bad pd option: " + option);
    }
  }
  // Checked after the loop, so the two may come in either order; there is no default for either.
  if (major < 0 || minor < 0) return Fail("usage: mkimage pd <file> major=N minor=N");
  std::string error;
  // Both lie in 0 to 255 by now, so the casts lose nothing.
  const kivbench::PdImageRecipe recipe{.major = static_cast<std::uint8_t>(major),
                                       .minor = static_cast<std::uint8_t>(minor)};
  const std::vector<std::uint8_t> image = kivbench::MakePdImage(recipe, &error);
  return WriteImage(file, image, error);
}

}  // namespace

// Argument count and dump kind are checked before the bench is needed, so a mistyped kind is
// reported even without one. Whether the kind suits the element is settled later, once the element
// is known.
int CmdDump(const Context& context, const Args& args) {
  if (args.size() != 3) return Fail("usage: dump <element> flash|efuse|pdflash|offefuse <file>");
  const std::string& what = args[1];
  if (what != "flash" && what != "efuse" && what != "pdflash" && what != "offefuse")
    return Fail("bad dump kind: " + what + " (flash, efuse, pdflash or offefuse)");
  if (!NeedBench(context)) return kExitError;

  std::vector<std::uint8_t> bytes;
  {
    // The session lives only for this block: the memory is copied out under it and the file is
    // written after it has ended, so slow storage does not prolong the hold on the bench.
    kivbench::Session s(kivbench::Bench::Get());
    const int element = s.FindElement(args[0]);
    if (element < 0) return Fail("unknown element: " + args[0]);
    const kivbench::Element& e = s.E(element);
    // The branches pair element kind with dump kind. Those that copy come first, and the refusals
    // after them rely on that order to know what is left.
    if (e.kind == kivbench::ElementKind::kChip && what == "flash") {
      const kivbench::ChipBlob& blob = s.Chip(element);
      bytes.assign(blob.flash, blob.flash + (e.chip.dualBank != 0 ? kivbench::kChipFlashBytes : kBankBytes));
    } else if (e.kind == kivbench::ElementKind::kChip && what == "efuse") {
      const kivbench::ChipBlob& blob = s.Chip(element);
      bytes.assign(blob.efuse, blob.efuse + kivbench::kChipEfuseBytes);
    } else if (e.kind == kivbench::ElementKind::kPd && what == "pdflash") {
      const kivbench::PdBlob& blob = s.Pd(element);
      bytes.assign(blob.flash, blob.flash + kivbench::kPdFlashBytes);
    } else if (e.kind == kivbench::ElementKind::kPd && what == "efuse") {
      const kivbench::PdBlob& blob = s.Pd(element);
      bytes.assign(blob.efuse, blob.efuse + kivbench::kPdEfuseBytes);
    } else if (e.kind == kivbench::ElementKind::kPd && what == "offefuse") {
      // The chip the latest verdict swapped out, whatever is on the fixture now.
      if (e.pd.chipsOff == 0) return Fail(args[0] + ": no verdict has taken a chip off yet");
      const kivbench::PdBlob& blob = s.Pd(element);
      bytes.assign(blob.efuseOff, blob.efuseOff + kivbench::kPdEfuseBytes);
    } else if (what == "pdflash" || what == "offefuse") {
      // A PD controller was served above for both kinds, so the element here is something else,
      // possibly a chip.
      return Fail(args[0] + " is not a PD controller");
    } else if (e.kind == kivbench::ElementKind::kPd) {
      // Only "flash" is left for a PD controller, hence the hint at the right word.
      return Fail(args[0] + " is a PD controller: its flash is pdflash");
    } else {
      // What remains is "flash" or "efuse" asked of an element that is neither kind.
      return Fail(args[0] + " has no " + what + ": it is neither a chip nor a PD controller");
    }
  }
  return WriteImage(args[2], bytes, std::string());
}

int CmdMkimage(const Context&, const Args& args) {
  if (args.size() < 2) return Fail("usage: mkimage firmware|efuse|pd <file> [options]");
  // The size check above keeps begin() + 2 in range; with exactly two arguments the options are
  // empty.
  const Args options(args.begin() + 2, args.end());
  if (args[0] == "firmware") return MakeFirmwareFile(args[1], options);
  if (args[0] == "efuse") return MakeEfuseFile(args[1], options);
  if (args[0] == "pd") return MakePdFile(args[1], options);
  return Fail("unknown image kind: " + args[0] + " (firmware, efuse or pd)");
}

}  // namespace kivtools
