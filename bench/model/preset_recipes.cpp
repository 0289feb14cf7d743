// The preset's fault and image recipes.
#include "model/preset_loader.h"

namespace kivbench::preset_load {

// Reads the [[fault]] and [[image]] tables into recipes and appends them to the preset. Each
// recipe is pushed only after its last check, so a failed table leaves no entry in either list.
// LoadFault looks its target up at once, so the elements must be known before it runs.
bool Loader::LoadFault(const toml::table& t) {
  Fields f(t, "[[fault]]", m_error);
  FaultRecipe fault;
  std::string target, op, mode;
  f.Str("target", &target, true);
  f.Str("op", &op, true);
  f.Str("mode", &mode, true);
  f.Int("value", INT32_MIN, INT32_MAX, &fault.value);
  f.Int("skip", 0, UINT32_MAX, &fault.skip);
  f.Int("count", -1, INT32_MAX, &fault.count);
  const toml::array* addr = f.Array("addr");
  if (!f.Done()) return false;
  // "*" skips the lookup and leaves fault.element at its initial value.
  if (target != "*") {
    fault.element = Lookup(target);
    if (fault.element < 0) return f.Fail(f.LineOfKey("target"), "target \"" + target + "\" is no element");
  }
  // kNameLen is 32 and counts the terminating zero, so 31 characters are the most that fit
  // Fault::op.
  if (op.empty() || op.size() >= static_cast<std::size_t>(kNameLen)) {
    return f.Fail(f.LineOfKey("op"), "\"op\" must hold 1 to 31 characters");
  }
  fault.op = op;
  if (!FaultModeNamed(mode, &fault.mode)) {
    return f.Fail(f.LineOfKey("mode"), "mode \"" + mode + "\" is none of fail, value, drop, never, late");
  }
  if (addr != nullptr) {
    // A wrong length makes both ends nullopt, so one test covers length, type and order. Equal
    // ends select a single address. A reversed pair must not pass, since addrHi < addrLo means any
    // address in Fault.
    const auto lo = addr->size() == 2 ? (*addr)[0].value_exact<std::int64_t>() : std::nullopt;
    const auto hi = addr->size() == 2 ? (*addr)[1].value_exact<std::int64_t>() : std::nullopt;
    if (!lo || !hi || *lo > *hi) return f.Fail(f.LineOfKey("addr"), "\"addr\" must be [low, high] with low <= high");
    fault.addrLo = *lo;
    fault.addrHi = *hi;
  }
  m_preset->faults.push_back(fault);
  return true;
}

bool Loader::LoadImage(const toml::table& t) {
  Fields f(t, "[[image]]", m_error);
  PresetImage image;
  std::string kind;
  f.Str("file", &image.file, true);
  f.Str("kind", &kind, true);
  if (!f.ok()) return false;
  f.Rename("image \"" + image.file + "\"");
  if (!PresetNameIsPlain(image.file)) return f.Fail(f.LineOfKey("file"), "a file name without directories is needed");
  // insert reports false in second when an earlier image already took the name.
  if (!m_files.insert(image.file).second) return f.Fail(f.LineOfKey("file"), "duplicate file");
  // Only the keys of the chosen kind are read, all before Done.
  if (kind == "firmware") {
    image.kind = ImageKind::kFirmware;
    f.Int("version", 0, 0xFFFF, &image.firmware.version);
    f.Int("size", 0, 0x20000, &image.firmware.size);
    f.Bool("dual", &image.firmware.dual);
    f.Str("family", &image.firmware.family);
    f.Str("serial", &image.firmware.serial);
    f.Bool("crc", &image.firmware.crc);
  } else if (kind == "efuse") {
    image.kind = ImageKind::kEfuse;
    f.Int("size", 0, 0xFFFF, &image.efuseSize);
    f.Int("seed", 0, 0xFF, &image.efuseSeed);
  } else if (kind == "pd") {
    image.kind = ImageKind::kPd;
    f.Int("major", 0, 0xFF, &image.pd.major);
    f.Int("minor", 0, 0xFF, &image.pd.minor);
  } else {
    return f.Fail(f.LineOfKey("kind"), "kind \"" + kind + "\" is none of firmware, efuse, pd");
  }
  if (!f.Done()) return false;
  std::string why;
  // A trial build, as in Area: the recipe is stored, not the bytes.
  if (BuildImage(image, &why).empty()) return f.Fail(f.line(), why);
  m_preset->images.push_back(image);
  return true;
}

}  // namespace kivbench::preset_load
