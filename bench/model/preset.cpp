/*
 * Turns a TOML preset into a ready bench in two stages. LoadPreset parses the text and has a
 * Loader check it and fill a Preset; BuildBench then lays that Preset out in one memory block of
 * header, chip blobs and PD blobs. The Loader's methods share the preset, the error text, the name
 * table and the list of pending parents, and an element's index in the preset is also its index in
 * the header. A step that fails returns false with the reason in the error string, and the steps
 * after it do not run.
 */
#include "model/preset.h"

#include <algorithm>
#include <cstring>
#include <toml++/toml.h>

#include "model/pd_dut.h"
#include "model/preset_loader.h"
#include "model/preset_merge.h"
#include "model/velmar_ops.h"
#include "platform/str_format.h"

namespace kivbench {

namespace preset_load {

namespace {

struct SpeedRow {
  const char* name;
  UsbSpeed speed;
};
constexpr SpeedRow kSpeeds[] = {
    {.name = "low", .speed = UsbSpeed::kLow},     {.name = "full", .speed = UsbSpeed::kFull},
    {.name = "high", .speed = UsbSpeed::kHigh},   {.name = "super", .speed = UsbSpeed::kSuper},
    {.name = "superplus", .speed = UsbSpeed::kSuperPlus},
};

}  // namespace

bool Loader::Load(const toml::table& root) {
  static const std::set<std::string> kTables = {"bench", "root_hub", "chip", "hub", "device", "disk",
                                                "pd", "billboard", "fixture", "fault", "image"};
  // This pass over the top-level keys settles their shape before anything is loaded; Each relies
  // on it when it treats every array entry as a table.
  for (auto&& [key, node] : root) {
    const std::string name(key.str());
    if (kTables.count(name) == 0) return Fail(LineOf(node), "unknown table [" + name + "]");
    if (name == "bench") {
      if (!node.is_table()) return Fail(LineOf(node), "[bench] must be a table");
    } else if (!node.is_array_of_tables()) {
      return Fail(LineOf(node), "\"" + name + "\" must be written as [[" + name + "]]");
    }
  }
  const toml::table* bench = root.get_as<toml::table>("bench");
  if (bench == nullptr) return Fail(1, "missing table [bench]");
  if (!LoadBench(*bench)) return false;
  // Elements in bench order: by kind, then in file order.
  if (!Each(root, "root_hub", &Loader::LoadRootHub)) return false;
  if (!Each(root, "chip", &Loader::LoadChip)) return false;
  if (!Each(root, "hub", &Loader::LoadHub)) return false;
  if (!Each(root, "device", &Loader::LoadDevice)) return false;
  if (!Each(root, "disk", &Loader::LoadDisk)) return false;
  if (!Each(root, "pd", &Loader::LoadPd)) return false;
  if (!Each(root, "billboard", &Loader::LoadBillboard)) return false;
  // Begin notes a parent only as text, and it may name an element of a kind loaded later. Resolve
  // therefore waits until every element is in m_names; fixtures, muxes and faults follow it.
  if (!Resolve()) return false;
  if (!Each(root, "fixture", &Loader::LoadFixture)) return false;
  if (!CheckMuxes()) return false;
  if (!Each(root, "fault", &Loader::LoadFault)) return false;
  if (!Each(root, "image", &Loader::LoadImage)) return false;
  return CheckLimits();
}

// The false result lets a caller report and leave in one statement.
bool Loader::Fail(int line, const std::string& text) {
  *m_error = kiv::StrFormat("line %d: %s", line, text.c_str());
  return false;
}

bool Loader::Each(const toml::table& root, const char* key, Method method) {
  const toml::array* array = root.get_as<toml::array>(key);
  // A kind that does not occur is no error. Otherwise the first entry whose method returns false
  // stops the loop.
  if (array == nullptr) return true;
  for (const toml::node& node : *array) {
    if (!(this->*method)(*node.as_table())) return false;
  }
  return true;
}

bool Loader::LoadBench(const toml::table& t) {
  Fields f(t, "[bench]", m_error);
  bool alwaysNew = false, strictHandles = false, strictVendor = false, strictPatterns = false;
  f.Str("name", &m_preset->name, true);
  f.Bool("always_new", &alwaysNew);
  f.Bool("strict_handles", &strictHandles);
  f.Bool("strict_vendor", &strictVendor);
  f.Bool("strict_patterns", &strictPatterns);
  f.Int("attach_ms", 0, 60000, &m_preset->attachMs);
  f.Int("detach_ms", 0, 60000, &m_preset->detachMs);
  // The single reads above are not checked one by one; Done gives the verdict for all of them,
  // before the name is looked at.
  if (!f.Done()) return false;
  // A length of kNameLen is already too long, because the terminating zero needs a place in the
  // header's field.
  if (m_preset->name.empty() || m_preset->name.size() >= static_cast<std::size_t>(kNameLen)) {
    return f.Fail(f.LineOfKey("name"), "\"name\" must hold 1 to 31 characters");
  }
  m_preset->options = (alwaysNew ? kOptAlwaysNew : 0u) | (strictHandles ? kOptStrictHandles : 0u) |
                      (strictVendor ? kOptStrictVendor : 0u) | (strictPatterns ? kOptStrictPatterns : 0u);
  return true;
}

// Name and placement shared by every element kind.
bool Loader::Begin(Fields& f, const char* kind, ElementKind ek, bool placed, PresetElement* pe) {
  std::string name;
  if (!f.Str("name", &name, true)) return false;
  // From here on errors carry the element's kind and name; that is why the name is read before the
  // other fields.
  f.Rename(kiv::StrFormat("%s \"%s\"", kind, name.c_str()));
  if (!PresetNameIsPlain(name)) {
    return f.Fail(f.LineOfKey("name"), "a name holds 1 to 31 of the characters A-Z a-z 0-9 _ - .");
  }
  // The table is shared by all kinds, so a chip and a disk cannot have the same name either.
  if (m_names.count(name) != 0) return f.Fail(f.LineOfKey("name"), "duplicate name");
  // The element is not in the list yet: the current size is the index it gets when Add appends it.
  // Each Begin must therefore be followed by its Add before the next Begin, or the names would
  // point at wrong elements.
  m_names[name] = static_cast<int>(m_preset->elements.size());
  Element& e = pe->element;
  e.kind = ek;
  e.used = 1;
  std::memcpy(e.name, name.c_str(), name.size() + 1);
  e.parent = -1;
  e.plugged = 1;
  e.powered = 1;
  pe->line = f.line();
  Pending pending;
  if (placed) {
    f.Str("parent", &pending.parent, true);
    f.Int("port", 1, 255, &e.port, true);
    pending.parentLine = f.LineOfKey("parent");
  }
  // An entry is added for unplaced elements too, with an empty parent, so that m_pending[i] stays
  // in step with elements[i].
  m_pending.push_back(pending);
  return f.ok();
}

bool Loader::Speed(Fields& f, UsbSpeed* out) {
  std::string text;
  if (!f.Str("speed", &text)) return false;
  // Without a speed key *out is not touched and keeps the caller's default.
  if (text.empty()) return true;
  for (const SpeedRow& row : kSpeeds) {
    if (text == row.name) {
      *out = row.speed;
      return true;
    }
  }
  return f.Fail(f.LineOfKey("speed"), "speed \"" + text + "\" is none of low, full, high, super, superplus");
}

bool Loader::Add(Fields& f, PresetElement&& pe) {
  // Done comes first, so an element with a bad field is never appended.
  if (!f.Done()) return false;
  m_preset->elements.push_back(std::move(pe));
  return true;
}

}  // namespace preset_load

namespace {

// There is no bound here: dst must have room for all of bytes.
void WriteAt(std::uint8_t* dst, const std::vector<std::uint8_t>& bytes) {
  std::memcpy(dst, bytes.data(), bytes.size());
}

}  // namespace


bool LoadPreset(const std::string& textOrPath, Preset* preset, std::string* error) {
  *preset = Preset{};
  toml::table root;
  if (!ParsePresetTree(textOrPath, &root, error)) return false;
  preset_load::Loader loader(preset, error);
  // A failed load may have filled part of the preset; it is emptied again so the caller gets all
  // or nothing, with the reason left in *error.
  if (!loader.Load(root)) {
    *preset = Preset{};
    return false;
  }
  return true;
}

// An empty vector means failure, with the text in *error.
std::vector<std::uint8_t> BuildImage(const PresetImage& image, std::string* error) {
  switch (image.kind) {
    case ImageKind::kFirmware:
      return MakeFirmware(image.firmware, error);
    case ImageKind::kEfuse:
      return MakeEfuse(image.efuseSize, image.efuseSeed, error);
    case ImageKind::kPd:
      return MakePdImage(image.pd, error);
  }
  *error = "unknown image kind";
  return {};
}

// The block must come in zeroed: nothing here clears it first, and the preset name is copied
// without its terminating zero. When false is returned, the block is left partly filled.
bool BuildBench(const Preset& preset, std::uint8_t* base, std::string* error) {
  Header& h = *reinterpret_cast<Header*>(base);
  h.magic = kMagic;
  h.layoutVersion = kLayoutVersion;
  h.fileBytes = static_cast<std::uint32_t>(kFileBytes);
  h.options = preset.options;
  h.dirty = 1;
  h.nextDeadline = kNever;
  h.attachMs = preset.attachMs;
  h.detachMs = preset.detachMs;
  h.nextDevInst = kDevInstBase;
  std::memcpy(h.preset, preset.name.c_str(), std::min<std::size_t>(preset.name.size(), kNameLen - 1));
  int chips = 0, pds = 0;
  for (std::size_t i = 0; i < preset.elements.size(); ++i) {
    const PresetElement& pe = preset.elements[i];
    Element& e = h.elements[i];
    e = pe.element;
    // Identities start at 1. Three elements get 1, 2 and 3, and nextIdentity below becomes 4.
    e.identity = static_cast<std::uint32_t>(i + 1);
    if (e.kind == ElementKind::kChip) {
      ChipState& c = e.chip;
      // Slots count chips only, so the blobs lie without gaps: for the elements hub, chip, chip
      // the slots are 0 and 1. PDs have their own counter.
      c.chipSlot = static_cast<std::int16_t>(chips++);
      auto* blob = reinterpret_cast<ChipBlob*>(base + kChipBlobOffset) + c.chipSlot;
      // Flash starts out erased, so whatever the firmware does not cover reads FF.
      std::memset(blob->flash, 0xFF, sizeof blob->flash);
      std::memset(blob->efuse, pe.efuseFill, sizeof blob->efuse);
      blob->mem[0xE052] = c.addrByte;
      blob->mem[0xDFFF] = c.revision;
      if (c.family == ChipFamily::kVelmar) velmar::Build(c, *blob);
      // These are the values of a chip without firmware; the branch below changes run and layout
      // where an image calls for it.
      c.run = CodeKind::kRom;
      c.layout = FlashLayout::kLinear;
      c.pendingBank = -1;
      if (pe.firmware) {
        const std::vector<std::uint8_t> fw = MakeFirmware(*pe.firmware, error);
        if (fw.empty()) return false;
        // Either a dual image or a dual-bank chip selects the interleaved layout. Image offset
        // 0xFFFF stays in place, 0x10000 goes to 0x20000 and 0x1FFFF to 0x2FFFF.
        if (pe.firmware->dual || c.dualBank) {
          // Bank 0 of the interleaved layout: 64 KiB halves at 0x00000 and 0x20000.
          for (std::uint32_t o = 0; o < fw.size(); ++o) blob->flash[o + (o / 0x10000) * 0x10000] = fw[o];
          c.layout = FlashLayout::kDual;
        } else {
          WriteAt(blob->flash, fw);
        }
        // This is the length of the image, not the highest flash address used: an interleaved
        // image of 0x20000 bytes ends at 0x2FFFF but counts 0x20000.
        c.writtenExtent = static_cast<std::uint32_t>(fw.size());
        // The marker is sought in the flash as laid out above. An image without one leaves the
        // chip in ROM code.
        if (HasBootMarker(blob->flash, kChipFlashBytes)) c.run = CodeKind::kFlash;
      }
    } else if (e.kind == ElementKind::kPd) {
      PdState& p = e.pd;
      p.pdSlot = static_cast<std::int16_t>(pds++);
      auto* blob = reinterpret_cast<PdBlob*>(base + kPdBlobOffset) + p.pdSlot;
      std::memset(blob->flash, 0xFF, sizeof blob->flash);
      // An area the preset does not give stays all FF and so fails PdAreaValid.
      if (pe.areaA) WriteAt(blob->flash, MakePdImage(*pe.areaA, error));
      if (pe.areaB) WriteAt(blob->flash + 0x20000, MakePdImage(*pe.areaB, error));
      std::copy(pe.efuse.begin(), pe.efuse.end(), blob->efusePreset);
      // The efuse is kept twice: efusePreset holds what the preset gave, while efuse is the
      // working copy that WriteEfuse changes.
      std::memcpy(blob->efuse, blob->efusePreset, sizeof blob->efuse);
      p.run = CodeKind::kRom;
      p.area = 0;
      // With both areas valid area 0 wins, since there is no current area yet; Reset2Flash would
      // keep the current one.
      if (PdAreaValid(blob->flash, 0x20000)) {
        p.run = CodeKind::kFlash;
      } else if (PdAreaValid(blob->flash + 0x20000, 0x20000)) {
        p.run = CodeKind::kFlash;
        p.area = 1;
      }
      // This comes after run and area are settled, as PowerOnState is given the state they are
      // part of. A PD that starts unpowered is left without it.
      if (e.powered != 0) pddut::PowerOnState(p, *blob);
    }
  }
  h.nextIdentity = static_cast<std::uint32_t>(preset.elements.size() + 1);
  // Faults go in once the elements stand in the header that AddFault works on.
  for (const FaultRecipe& fault : preset.faults) {
    if (!AddFault(h, fault, error)) return false;
  }
  for (std::size_t i = 0; i < preset.fixtures.size(); ++i) h.fixtures[i] = preset.fixtures[i];
  return true;
}

}  // namespace kivbench
