#include "model/preset.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <tuple>
#include <toml++/toml.h>

#include "model/analog.h"
#include "model/cc_detect.h"
#include "model/pd_dut.h"
#include "model/pd_mux.h"
#include "model/preset_merge.h"
#include "model/velmar_ops.h"
#include "platform/str_format.h"

namespace kivbench {
namespace {

// Reads the keys of one table, each at most once, and reports the first
// problem; Done() rejects every key nobody asked for.
class Fields {
 public:
  Fields(const toml::table& table, std::string what, std::string* error)
      : m_table(table), m_what(std::move(what)), m_error(error) {}

  bool ok() const { return m_ok; }
  int line() const { return LineOf(m_table); }
  void Rename(std::string what) { m_what = std::move(what); }

  bool Fail(int line, const std::string& text) {
    if (m_ok) *m_error = kiv::StrFormat("line %d: %s: %s", line, m_what.c_str(), text.c_str());
    m_ok = false;
    return false;
  }

  const toml::node* Find(const char* key, bool required) {
    m_known.insert(key);
    const toml::node* node = m_table.get(key);
    if (node == nullptr && required) Fail(line(), kiv::StrFormat("missing key \"%s\"", key));
    return node;
  }

  template <typename T>
  bool Int(const char* key, std::int64_t lo, std::int64_t hi, T* out, bool required = false) {
    const toml::node* node = Find(key, required);
    if (node == nullptr) return m_ok;
    const auto v = node->value_exact<std::int64_t>();
    if (!v) return Fail(LineOf(*node), kiv::StrFormat("\"%s\" must be an integer", key));
    if (*v < lo || *v > hi) {
      return Fail(LineOf(*node), kiv::StrFormat("\"%s\" = %lld is out of range %lld..%lld", key,
                                                static_cast<long long>(*v), static_cast<long long>(lo),
                                                static_cast<long long>(hi)));
    }
    *out = static_cast<T>(*v);
    return true;
  }

  bool Bool(const char* key, bool* out) {
    const toml::node* node = Find(key, false);
    if (node == nullptr) return m_ok;
    const auto v = node->value_exact<bool>();
    if (!v) return Fail(LineOf(*node), kiv::StrFormat("\"%s\" must be true or false", key));
    *out = *v;
    return true;
  }

  bool Flag(const char* key, std::uint8_t* out) {
    bool b = *out != 0;
    if (!Bool(key, &b)) return false;
    *out = b ? 1 : 0;
    return true;
  }

  bool Str(const char* key, std::string* out, bool required = false) {
    const toml::node* node = Find(key, required);
    if (node == nullptr) return m_ok;
    const auto v = node->value_exact<std::string>();
    if (!v) return Fail(LineOf(*node), kiv::StrFormat("\"%s\" must be a string", key));
    *out = *v;
    return true;
  }

  const toml::table* Table(const char* key) {
    const toml::node* node = Find(key, false);
    if (node == nullptr) return nullptr;
    if (!node->is_table()) {
      Fail(LineOf(*node), kiv::StrFormat("\"%s\" must be an inline table", key));
      return nullptr;
    }
    return node->as_table();
  }

  const toml::array* Array(const char* key) {
    const toml::node* node = Find(key, false);
    if (node == nullptr) return nullptr;
    if (!node->is_array()) {
      Fail(LineOf(*node), kiv::StrFormat("\"%s\" must be an array", key));
      return nullptr;
    }
    return node->as_array();
  }

  bool Has(const char* key) const { return m_table.get(key) != nullptr; }

  int LineOfKey(const char* key) const {
    const toml::node* node = m_table.get(key);
    return node != nullptr ? LineOf(*node) : line();
  }

  bool Done() {
    if (!m_ok) return false;
    for (auto&& [key, node] : m_table) {
      if (m_known.count(std::string(key.str())) == 0) {
        return Fail(LineOf(node), kiv::StrFormat("unknown key \"%s\"", std::string(key.str()).c_str()));
      }
    }
    return true;
  }

 private:
  const toml::table& m_table;
  std::string m_what;
  std::string* m_error;
  std::set<std::string> m_known;
  bool m_ok = true;
};

struct SpeedRow {
  const char* name;
  UsbSpeed speed;
};
constexpr SpeedRow kSpeeds[] = {
    {.name = "low", .speed = UsbSpeed::kLow},     {.name = "full", .speed = UsbSpeed::kFull},
    {.name = "high", .speed = UsbSpeed::kHigh},   {.name = "super", .speed = UsbSpeed::kSuper},
    {.name = "superplus", .speed = UsbSpeed::kSuperPlus},
};


// An element waiting for its parent reference to be resolved.
struct Pending {
  std::string parent;  // element name; empty = none
  int parentLine = 0;
  std::string pd;      // billboards: their PD controller
  std::string follows; // billboards: the chip whose power they follow
  std::string chip;    // PD controllers: their host chip
  std::string muxPd;   // disks: the PD controller whose mux routes them
  int muxPdLine = 0;
};

class Loader {
 public:
  Loader(Preset* preset, std::string* error) : m_preset(preset), m_error(error) {}

  bool Load(const toml::table& root) {
    static const std::set<std::string> kTables = {"bench", "root_hub", "chip", "hub", "device", "disk",
                                                  "pd", "billboard", "fixture", "fault", "image"};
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
    if (!Resolve()) return false;
    if (!Each(root, "fixture", &Loader::LoadFixture)) return false;
    if (!CheckMuxes()) return false;
    if (!Each(root, "fault", &Loader::LoadFault)) return false;
    if (!Each(root, "image", &Loader::LoadImage)) return false;
    return CheckLimits();
  }

 private:
  using Method = bool (Loader::*)(const toml::table&);

  bool Fail(int line, const std::string& text) {
    *m_error = kiv::StrFormat("line %d: %s", line, text.c_str());
    return false;
  }

  bool Each(const toml::table& root, const char* key, Method method) {
    const toml::array* array = root.get_as<toml::array>(key);
    if (array == nullptr) return true;
    for (const toml::node& node : *array) {
      if (!(this->*method)(*node.as_table())) return false;
    }
    return true;
  }

  bool LoadBench(const toml::table& t) {
    Fields f(t, "[bench]", m_error);
    bool alwaysNew = false, strictHandles = false, strictVendor = false, strictPatterns = false;
    f.Str("name", &m_preset->name, true);
    f.Bool("always_new", &alwaysNew);
    f.Bool("strict_handles", &strictHandles);
    f.Bool("strict_vendor", &strictVendor);
    f.Bool("strict_patterns", &strictPatterns);
    f.Int("attach_ms", 0, 60000, &m_preset->attachMs);
    f.Int("detach_ms", 0, 60000, &m_preset->detachMs);
    if (!f.Done()) return false;
    if (m_preset->name.empty() || m_preset->name.size() >= static_cast<std::size_t>(kNameLen)) {
      return f.Fail(f.LineOfKey("name"), "\"name\" must hold 1 to 31 characters");
    }
    m_preset->options = (alwaysNew ? kOptAlwaysNew : 0u) | (strictHandles ? kOptStrictHandles : 0u) |
                        (strictVendor ? kOptStrictVendor : 0u) | (strictPatterns ? kOptStrictPatterns : 0u);
    return true;
  }

  // Name and placement shared by every element kind.
  bool Begin(Fields& f, const char* kind, ElementKind ek, bool placed, PresetElement* pe) {
    std::string name;
    if (!f.Str("name", &name, true)) return false;
    f.Rename(kiv::StrFormat("%s \"%s\"", kind, name.c_str()));
    if (!PresetNameIsPlain(name)) {
      return f.Fail(f.LineOfKey("name"), "a name holds 1 to 31 of the characters A-Z a-z 0-9 _ - .");
    }
    if (m_names.count(name) != 0) return f.Fail(f.LineOfKey("name"), "duplicate name");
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
    m_pending.push_back(pending);
    return f.ok();
  }

  bool Speed(Fields& f, UsbSpeed* out) {
    std::string text;
    if (!f.Str("speed", &text)) return false;
    if (text.empty()) return true;
    for (const SpeedRow& row : kSpeeds) {
      if (text == row.name) {
        *out = row.speed;
        return true;
      }
    }
    return f.Fail(f.LineOfKey("speed"), "speed \"" + text + "\" is none of low, full, high, super, superplus");
  }

  bool Add(Fields& f, PresetElement&& pe) {
    if (!f.Done()) return false;
    m_preset->elements.push_back(std::move(pe));
    return true;
  }

  bool LoadRootHub(const toml::table& t) {
    Fields f(t, "[[root_hub]]", m_error);
    PresetElement pe;
    if (!Begin(f, "root_hub", ElementKind::kRootHub, false, &pe)) return false;
    Element& e = pe.element;
    e.ports = 8;
    e.speed = UsbSpeed::kSuper;
    f.Int("ports", 1, 64, &e.ports);
    f.Int("ss_offset", 0, 64, &e.ssOffset);
    return Add(f, std::move(pe));
  }

  // The keys of a Velmar device under test; the rest of a chip's keys apply
  // to it as to any chip.
  bool LoadVelmar(Fields& f, ChipState* c) {
    std::string family, model;
    f.Str("family", &family);
    f.Str("model", &model);
    const char* velmarKeys[] = {"model",  "model_code", "latency_reads", "us_rate", "ds_rate", "link_errors",
                                "rx_cal", "adc_a",      "adc_b",         "ufp_rx",  "dfp_rx"};
    if (family.empty()) {
      for (const char* key : velmarKeys) {
        if (f.Has(key)) {
          return f.Fail(f.LineOfKey(key), std::string("\"") + key + "\" needs family = \"velmar\"");
        }
      }
      return f.ok();
    }
    if (family != "velmar") return f.Fail(f.LineOfKey("family"), "family \"" + family + "\" is not velmar");
    c->family = ChipFamily::kVelmar;
    c->model = VelmarModel::kA;
    if (!model.empty()) {
      const struct {
        const char* name;
        VelmarModel model;
      } kModels[] = {{"VelmarA", VelmarModel::kA}, {"VelmarB", VelmarModel::kB}, {"VelmarC", VelmarModel::kC},
                     {"VelmarD", VelmarModel::kD}};
      bool found = false;
      for (const auto& row : kModels) {
        if (model == row.name) {
          c->model = row.model;
          found = true;
        }
      }
      if (!found) {
        return f.Fail(f.LineOfKey("model"), "model \"" + model + "\" is none of VelmarA, VelmarB, VelmarC, VelmarD");
      }
    }
    c->modelCode = velmar::ModelCode(c->model);
    if (!f.Has("revision")) c->revision = 0;
    c->latencyReads = 2;
    c->usRate = 0x11;
    c->dsRate = 0x11;
    c->rxCal = 0x40;
    c->adcA = 0x0123;
    c->adcB = 0x45;
    c->ufpRx = 0x0A0B;
    c->dfpRx = 0x0C0D;
    f.Int("model_code", 0, 0xFF, &c->modelCode);
    f.Int("latency_reads", 1, 255, &c->latencyReads);
    f.Int("us_rate", 0, 0xFF, &c->usRate);
    f.Int("ds_rate", 0, 0xFF, &c->dsRate);
    f.Int("link_errors", 0, 0xFF, &c->linkErrors);
    f.Int("rx_cal", 0, 0xFF, &c->rxCal);
    f.Int("adc_a", 0, 0xFFFF, &c->adcA);
    f.Int("adc_b", 0, 0xFF, &c->adcB);
    f.Int("ufp_rx", 0, 0xFFFF, &c->ufpRx);
    f.Int("dfp_rx", 0, 0xFFFF, &c->dfpRx);
    return f.ok();
  }

  bool LoadChip(const toml::table& t) {
    Fields f(t, "[[chip]]", m_error);
    PresetElement pe;
    if (!Begin(f, "chip", ElementKind::kChip, true, &pe)) return false;
    Element& e = pe.element;
    ChipState& c = e.chip;
    const int ordinal = m_chips++;
    c.vid = 0x2F7D;
    c.pid = 0x5411;
    c.romPid = 0x5410;
    c.addrByte = static_cast<std::uint8_t>(0x20 + ordinal);
    c.revision = 4;
    c.ispSupport = 1;
    c.hasU3 = 1;
    c.ssLinkUp = 1;
    c.resetDelayMs = 250;
    c.pendingBank = -1;
    e.ports = 4;
    e.speed = UsbSpeed::kHigh;
    f.Int("vid", 0, 0xFFFF, &c.vid);
    f.Int("pid", 0, 0xFFFF, &c.pid);
    f.Int("rom_pid", 0, 0xFFFF, &c.romPid);
    f.Int("rom_version", 0, 0xFFFF, &c.romVersion);
    f.Int("addr", 0, 0xFF, &c.addrByte);
    f.Int("revision", 0, 0xFF, &c.revision);
    f.Int("ports", 1, kMaxPorts, &e.ports);
    f.Flag("usb3", &c.hasU3);
    f.Flag("dual_bank", &c.dualBank);
    f.Flag("isp", &c.ispSupport);
    f.Flag("ft3", &c.ft3Kind);
    f.Int("tpc_connect_polls", 0, 0xFF, &c.tpcConnectPolls);
    f.Flag("ss_link", &c.ssLinkUp);
    f.Int("reset_delay_ms", 0, 60000, &c.resetDelayMs);
    f.Flag("plugged", &e.plugged);
    f.Flag("powered", &e.powered);
    f.Flag("strict_nor", &c.strictNor);
    f.Int("efuse_fill", 0, 0xFF, &pe.efuseFill);
    c.u3Pid = c.pid;
    f.Int("u3_pid", 0, 0xFFFF, &c.u3Pid);
    c.mux10gDoneReads = pdmux::kMuxDoneReadsDefault;
    f.Int("mux_done_reads", 1, 255, &c.mux10gDoneReads);
    if (!LoadVelmar(f, &c)) return false;
    if (c.family == ChipFamily::kVelmar && f.Has("mux_done_reads")) {
      return f.Fail(f.LineOfKey("mux_done_reads"), "\"mux_done_reads\" is for a chip that hosts a PD, not a velmar");
    }
    if (const toml::table* fw = f.Table("firmware")) {
      Fields g(*fw, kiv::StrFormat("chip \"%s\" firmware", e.name), m_error);
      FirmwareRecipe recipe;
      g.Int("version", 0, 0xFFFF, &recipe.version);
      g.Int("size", 0, 0x20000, &recipe.size);
      g.Bool("dual", &recipe.dual);
      g.Str("family", &recipe.family);
      g.Str("serial", &recipe.serial);
      g.Bool("crc", &recipe.crc);
      if (!g.Done()) return false;
      std::string why;
      if (MakeFirmware(recipe, &why).empty()) return g.Fail(g.line(), why);
      pe.firmware = recipe;
    }
    e.vid = c.vid;
    e.pid = c.pid;
    return Add(f, std::move(pe));
  }

  bool LoadHub(const toml::table& t) {
    Fields f(t, "[[hub]]", m_error);
    PresetElement pe;
    if (!Begin(f, "hub", ElementKind::kHub, true, &pe)) return false;
    Element& e = pe.element;
    e.ports = 4;
    e.speed = UsbSpeed::kHigh;
    f.Int("ports", 1, kMaxPorts, &e.ports);
    f.Int("vid", 0, 0xFFFF, &e.vid);
    f.Int("pid", 0, 0xFFFF, &e.pid);
    f.Flag("plugged", &e.plugged);
    return Add(f, std::move(pe));
  }

  bool LoadDevice(const toml::table& t) {
    Fields f(t, "[[device]]", m_error);
    PresetElement pe;
    if (!Begin(f, "device", ElementKind::kDevice, true, &pe)) return false;
    Element& e = pe.element;
    e.speed = UsbSpeed::kHigh;
    Speed(f, &e.speed);
    f.Int("vid", 0, 0xFFFF, &e.vid);
    f.Int("pid", 0, 0xFFFF, &e.pid);
    f.Flag("plugged", &e.plugged);
    return Add(f, std::move(pe));
  }

  bool LoadDisk(const toml::table& t) {
    Fields f(t, "[[disk]]", m_error);
    PresetElement pe;
    if (!Begin(f, "disk", ElementKind::kDisk, true, &pe)) return false;
    Element& e = pe.element;
    DiskState& d = e.disk;
    e.speed = UsbSpeed::kHigh;
    e.vid = 0x0781;
    e.pid = 0x5581;
    d.deviceType = 7;
    d.deviceNumber = static_cast<std::uint32_t>(1 + m_disks++);
    pe.sizeMb = 128;
    Speed(f, &e.speed);
    std::string letter;
    f.Str("letter", &letter);
    f.Int("number", 0, 0xFFFF, &d.deviceNumber);
    f.Flag("maker", &d.maker);
    f.Flag("read_only", &d.readOnly);
    f.Int("size_mb", 1, 4096, &pe.sizeMb);
    f.Int("mux", 1, 256, &d.muxCom);
    d.muxPd = -1;
    if (!PdMux(f, &d)) return false;
    f.Int("vid", 0, 0xFFFF, &e.vid);
    f.Int("pid", 0, 0xFFFF, &e.pid);
    f.Flag("plugged", &e.plugged);
    if (!f.ok()) return false;
    if (!letter.empty()) {
      const char c = letter[0];
      if (letter.size() != 1 || c < 'A' || c > 'Z') {
        return f.Fail(f.LineOfKey("letter"), "\"letter\" must be one of A to Z");
      }
      if (!m_letters.insert(c).second) return f.Fail(f.LineOfKey("letter"), "drive letter already taken");
      d.letter = c;
    }
    d.sectors = static_cast<std::uint64_t>(pe.sizeMb) * 2048;
    return Add(f, std::move(pe));
  }

  // pd_mux = { pd = "dut", phy = 0x0170, values = [0x0800, 0x0C00] }: a
  // reader behind the PD's mux (pd_mux.h); values may be left out (any but 0).
  bool PdMux(Fields& f, DiskState* d) {
    const toml::table* t = f.Table("pd_mux");
    if (t == nullptr) return f.ok();
    if (d->muxCom != 0) return f.Fail(f.LineOfKey("pd_mux"), "\"pd_mux\" and \"mux\" exclude each other");
    Fields g(*t, "pd_mux", m_error);
    g.Str("pd", &m_pending.back().muxPd, true);
    g.Int("phy", 0, kPdPhyWords - 1, &d->muxPhy, true);
    const toml::array* values = g.Array("values");
    if (!g.Done()) return false;
    m_pending.back().muxPdLine = f.LineOfKey("pd_mux");
    if (values == nullptr) return true;
    const std::string what = "\"values\" holds 1 to 4 words";
    if (values->empty() || values->size() > std::size(d->muxValues)) return g.Fail(LineOf(*values), what);
    for (const toml::node& node : *values) {
      const auto v = node.value_exact<std::int64_t>();
      if (!v || *v < 0 || *v > 0xFFFF) return g.Fail(LineOf(node), what);
      d->muxValues[d->muxValueCount++] = static_cast<std::uint16_t>(*v);
    }
    return true;
  }

  bool LoadPd(const toml::table& t) {
    Fields f(t, "[[pd]]", m_error);
    PresetElement pe;
    if (!Begin(f, "pd", ElementKind::kPd, false, &pe)) return false;
    Element& e = pe.element;
    PdState& p = e.pd;
    p.slave = 0xD4;
    p.silicon = 0x11;
    p.vid = 0x2F7D;
    p.pid = 0xF3A6;
    p.hostChip = -1;
    f.Str("chip", &m_pending.back().chip, true);
    f.Int("slave", 0, 0xFF, &p.slave);
    f.Int("silicon", 0, 0xFF, &p.silicon);
    f.Int("package", 0, 0xFF, &p.package);
    f.Int("vid", 0, 0xFFFF, &p.vid);
    f.Int("pid", 0, 0xFFFF, &p.pid);
    f.Int("rom_flags", 0, 0xFF, &p.romFlags);
    p.efuseSize = static_cast<std::uint16_t>(kPdEfuseDefault);
    f.Int("efuse_size", 1, kPdEfuseBytes, &p.efuseSize);
    if (const toml::array* id = f.Array("mcm_flash_id")) {
      if (id->size() != 2) return f.Fail(f.LineOfKey("mcm_flash_id"), "\"mcm_flash_id\" holds two bytes");
      for (std::size_t i = 0; i < 2; ++i) {
        const auto v = (*id)[i].value_exact<std::int64_t>();
        if (!v || *v < 0 || *v > 0xFF) return f.Fail(f.LineOfKey("mcm_flash_id"), "\"mcm_flash_id\" holds bytes");
        p.mcmFlashId[i] = static_cast<std::uint8_t>(*v);
      }
    }
    if (!Area(f, "area_a", &pe.areaA) || !Area(f, "area_b", &pe.areaB)) return false;
    if (!LoadPdDut(f, &pe)) return false;
    e.vid = p.vid;
    e.pid = p.pid;
    return Add(f, std::move(pe));
  }

  // The keys of a PD controller as a device under test.
  bool LoadPdDut(Fields& f, PresetElement* pe) {
    Element& e = pe->element;
    PdState& p = e.pd;
    p.msgLowReads = pddut::kMsgLowReadsDefault;
    p.ldoLevel = pddut::kLdoLevelDefault;
    std::string family;
    f.Str("family", &family);
    f.Flag("powered", &e.powered);
    f.Int("current_ua", 0, 2500000, &p.currentUa);
    f.Int("bmc_rx", 0, 0xFFFF, &p.bmcRx);
    f.Int("pattern_reg", 0, 0xFFFF, &p.patternReg);
    f.Int("msg_low_reads", 0, 255, &p.msgLowReads);
    if (!f.ok()) return false;
    if (!family.empty()) {
      bool found = false;
      for (PdFamily fam : {PdFamily::kTarvo, PdFamily::kQuorin, PdFamily::kSelvik, PdFamily::kSelvikE}) {
        if (family == pddut::FamilyName(fam)) {
          p.family = fam;
          found = true;
        }
      }
      if (!found) {
        return f.Fail(f.LineOfKey("family"), "family \"" + family + "\" is none of tarvo, quorin, selvik, selvike");
      }
    }
    const bool patterns = p.family == PdFamily::kQuorin || p.family == PdFamily::kSelvik ||
                          p.family == PdFamily::kSelvikE;
    if (f.Has("pattern_reg") && !patterns) {
      return f.Fail(f.LineOfKey("pattern_reg"), "\"pattern_reg\" needs family quorin, selvik or selvike");
    }
    if (f.Has("msg_low_reads") && p.family != PdFamily::kTarvo) {
      return f.Fail(f.LineOfKey("msg_low_reads"), "\"msg_low_reads\" needs family = \"tarvo\"");
    }
    p.startPulse[0] = pdmux::kStartLowReadsDefault;
    p.startPulse[1] = pdmux::kStartHighReadsDefault;
    if (const toml::array* pulse = f.Array("start_pulse")) {
      if (p.family != PdFamily::kTarvo) {
        return f.Fail(f.LineOfKey("start_pulse"), "\"start_pulse\" needs family = \"tarvo\"");
      }
      const std::string what = "\"start_pulse\" holds two read counts 0 to 255: low, then high";
      if (pulse->size() != 2) return f.Fail(f.LineOfKey("start_pulse"), what);
      for (std::size_t i = 0; i < 2; ++i) {
        const auto v = (*pulse)[i].value_exact<std::int64_t>();
        if (!v || *v < 0 || *v > 0xFF) return f.Fail(f.LineOfKey("start_pulse"), what);
        p.startPulse[i] = static_cast<std::uint8_t>(*v);
      }
    }
    if (!f.Has("pattern_reg")) {
      p.patternReg = p.family == PdFamily::kSelvik ? pddut::kPatternRegSelvik : pddut::kPatternRegDefault;
    }
    if (!CcComparators(f, &p)) return false;
    if (!AnalogKeys(f, &p)) return false;
    if (const toml::array* bytes = f.Array("efuse")) {
      if (bytes->size() > p.efuseSize) {
        return f.Fail(f.LineOfKey("efuse"), kiv::StrFormat("\"efuse\" holds %zu bytes, more than efuse_size %u",
                                                             bytes->size(), static_cast<unsigned>(p.efuseSize)));
      }
      for (const toml::node& node : *bytes) {
        const auto v = node.value_exact<std::int64_t>();
        if (!v || *v < 0 || *v > 0xFF) return f.Fail(LineOf(node), "\"efuse\" holds bytes 0 to 0xFF");
        pe->efuse.push_back(static_cast<std::uint8_t>(*v));
      }
    }
    return f.ok();
  }

  // The golden trims of the CC-detect comparators (cc_detect.h): cc_trims
  // gives all four registers, each cc_golden entry one trim field, also
  // outside 0..15 for a comparator that cannot be calibrated.
  bool CcComparators(Fields& f, PdState* p) {
    std::copy(std::begin(ccdetect::kGoldenDefault), std::end(ccdetect::kGoldenDefault), p->ccTrims);
    for (const char* key : {"cc_trims", "cc_golden"}) {
      if (f.Has(key) && p->family == PdFamily::kNone) {
        return f.Fail(f.LineOfKey(key), kiv::StrFormat("\"%s\" needs a family", key));
      }
    }
    if (const toml::array* words = f.Array("cc_trims")) {
      const char* what = "\"cc_trims\" holds four words 0 to 0xFFFF: PHY 0x0109-0x010C";
      if (words->size() != ccdetect::kTrimRegs) return f.Fail(f.LineOfKey("cc_trims"), what);
      for (std::size_t i = 0; i < words->size(); ++i) {
        const auto v = (*words)[i].value_exact<std::int64_t>();
        if (!v || *v < 0 || *v > 0xFFFF) return f.Fail(LineOf((*words)[i]), what);
        p->ccTrims[i] = static_cast<std::uint16_t>(*v);
      }
    }
    const toml::array* entries = f.Array("cc_golden");
    if (entries == nullptr) return f.ok();
    for (const toml::node& node : *entries) {
      if (!node.is_table()) {
        return f.Fail(LineOf(node), "\"cc_golden\" holds inline tables { phy = , nibble = , trim = }");
      }
      Fields g(*node.as_table(), "cc_golden", m_error);
      int phy = 0, nibble = 0, trim = 0;
      g.Int("phy", ccdetect::kTrimFirst, ccdetect::kTrimFirst + ccdetect::kTrimRegs - 1, &phy, true);
      g.Int("nibble", 0, 0xFFFF, &nibble, true);
      g.Int("trim", ccdetect::kGoldenMin, ccdetect::kGoldenMax, &trim, true);
      if (!g.Done()) return false;
      const auto mask = static_cast<std::uint16_t>(nibble);
      if (ccdetect::NibbleIndex(mask) < 0) {
        return g.Fail(g.LineOfKey("nibble"),
                      kiv::StrFormat("\"nibble\" = 0x%04X is none of 0xF000, 0x0F00, 0x00F0, 0x000F", mask));
      }
      if (!ccdetect::HasComparator(phy, mask)) {
        return g.Fail(g.LineOfKey("nibble"), kiv::StrFormat("PHY 0x%04X nibble 0x%04X has no comparator", phy, mask));
      }
      if (ccdetect::GoldenGiven(*p, phy, mask)) {
        return g.Fail(g.line(), kiv::StrFormat("PHY 0x%04X nibble 0x%04X is given twice", phy, mask));
      }
      ccdetect::SetGolden(*p, phy, mask, trim);
    }
    return f.ok();
  }

  // The analog side of a PD under test (analog.h): its chip ADC, LDO levels
  // and the errors of its CC terminations.
  bool AnalogKeys(Fields& f, PdState* p) {
    analog::SetDefaults(*p);
    static constexpr const char* kKeys[] = {"adc_slope_uv", "adc_offset_uv", "vmon_zero_uv",   "ldo_uv",
                                            "ldo_level",    "trim_step_pm",  "rp12k_error_pm", "rp36k_error_pm",
                                            "rp4k7_error_pm", "rd_error_pm"};
    for (const char* key : kKeys) {
      if (f.Has(key) && p->family == PdFamily::kNone) {
        return f.Fail(f.LineOfKey(key), kiv::StrFormat("\"%s\" needs a family", key));
      }
    }
    f.Int("adc_slope_uv", 1, 100000, &p->adcSlopeUv);
    f.Int("adc_offset_uv", -1000000, 1000000, &p->adcOffsetUv);
    f.Int("vmon_zero_uv", 0, 3300000, &p->vmonZeroUv);
    f.Int("ldo_level", 0, 3, &p->ldoLevel);
    f.Int("trim_step_pm", 1, analog::kTrimStepMax, &p->trimStepPm);
    if (!f.ok()) return false;
    if (const toml::array* levels = f.Array("ldo_uv")) {
      const char* what = "\"ldo_uv\" holds four voltages 0 to 5000000 uV: LDO levels 0-3";
      if (levels->size() != 4) return f.Fail(f.LineOfKey("ldo_uv"), what);
      for (std::size_t i = 0; i < 4; ++i) {
        const auto v = (*levels)[i].value_exact<std::int64_t>();
        if (!v || *v < 0 || *v > 5000000) return f.Fail(LineOf((*levels)[i]), what);
        p->ldoUv[i] = static_cast<std::uint32_t>(*v);
      }
    }
    const std::pair<const char*, std::int16_t*> errors[] = {{"rp12k_error_pm", p->rp12kErrorPm},
                                                            {"rp36k_error_pm", p->rp36kErrorPm},
                                                            {"rp4k7_error_pm", p->rp4k7ErrorPm},
                                                            {"rd_error_pm", p->rdErrorPm}};
    for (const auto& [key, pins] : errors) {
      const toml::array* pm = f.Array(key);
      if (pm == nullptr) continue;
      const std::string what = kiv::StrFormat("\"%s\" holds two errors -%d to %d per mille: CC1, CC2", key,
                                              analog::kErrorPmMax, analog::kErrorPmMax);
      if (pm->size() != 2) return f.Fail(f.LineOfKey(key), what);
      for (std::size_t i = 0; i < 2; ++i) {
        const auto v = (*pm)[i].value_exact<std::int64_t>();
        if (!v || *v < -analog::kErrorPmMax || *v > analog::kErrorPmMax) return f.Fail(LineOf((*pm)[i]), what);
        pins[i] = static_cast<std::int16_t>(*v);
      }
    }
    return f.ok();
  }

  // The fixture ADC's busy answers and the settling of its supply (analog.h).
  void AnalogFixtureKeys(Fields& f, FixtureState* fx) {
    analog::SetFixtureDefaults(*fx);
    f.Int("adc_busy_queries", 0, 255, &fx->adcBusyQueries);
    f.Int("vcc_settle_ms", 0, 60000, &fx->vccSettleMs);
  }

  bool Area(Fields& f, const char* key, std::optional<PdImageRecipe>* out) {
    const toml::table* t = f.Table(key);
    if (t == nullptr) return f.ok();
    Fields g(*t, key, m_error);
    PdImageRecipe recipe;
    g.Int("major", 0, 0xFF, &recipe.major, true);
    g.Int("minor", 0, 0xFF, &recipe.minor, true);
    if (!g.Done()) return false;
    std::string why;
    if (MakePdImage(recipe, &why).empty()) return g.Fail(g.line(), why);
    *out = recipe;
    return true;
  }

  bool LoadBillboard(const toml::table& t) {
    Fields f(t, "[[billboard]]", m_error);
    PresetElement pe;
    if (!Begin(f, "billboard", ElementKind::kBillboard, true, &pe)) return false;
    pe.element.speed = UsbSpeed::kFull;
    pe.element.billboard.pd = -1;
    pe.element.billboard.follows = -1;
    Speed(f, &pe.element.speed);
    f.Str("pd", &m_pending.back().pd);
    f.Str("follows", &m_pending.back().follows);
    f.Flag("plugged", &pe.element.plugged);
    return Add(f, std::move(pe));
  }

  int Lookup(const std::string& name) const {
    auto it = m_names.find(name);
    return it == m_names.end() ? -1 : it->second;
  }

  // References by name, ports, and that every chain of parents ends at a root hub.
  bool Resolve() {
    auto& elements = m_preset->elements;
    std::map<std::tuple<int, int, int>, int> taken;  // (parent, port, 0 USB 2 / 1 USB 3 side) -> element
    // Shared ports are checked once every reference is known: a reader
    // behind a PD's mux may share its port with the billboard of that PD.
    struct Shared {
      int first, second, line, port;
    };
    std::vector<Shared> shared;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      Element& e = elements[i].element;
      const Pending& p = m_pending[i];
      if (!p.parent.empty()) {
        const int parent = Lookup(p.parent);
        if (parent < 0) return Fail(p.parentLine, kiv::StrFormat("%s: parent \"%s\" is no element", e.name, p.parent.c_str()));
        const Element& pe = elements[static_cast<std::size_t>(parent)].element;
        if (pe.kind != ElementKind::kRootHub && pe.kind != ElementKind::kChip && pe.kind != ElementKind::kHub) {
          return Fail(p.parentLine, kiv::StrFormat("%s: parent \"%s\" is no root_hub, chip or hub", e.name, pe.name));
        }
        if (parent == static_cast<int>(i)) return Fail(p.parentLine, kiv::StrFormat("%s: its own parent", e.name));
        if (e.port < 1 || e.port > pe.ports) {
          return Fail(p.parentLine, kiv::StrFormat("%s: port %d out of range 1..%d of \"%s\"", e.name, e.port,
                                                   pe.ports, pe.name));
        }
        // A port of a chip with a USB 3 half carries two buses: a SuperSpeed
        // device and a slower one may share it.
        int sides = 3;
        const bool leaf = e.kind == ElementKind::kDevice || e.kind == ElementKind::kDisk ||
                          e.kind == ElementKind::kBillboard;
        if (leaf && pe.kind == ElementKind::kChip && pe.chip.hasU3) {
          sides = e.speed == UsbSpeed::kSuper || e.speed == UsbSpeed::kSuperPlus ? 2 : 1;
        }
        for (int side = 0; side < 2 && e.plugged; ++side) {
          if ((sides & (1 << side)) == 0) continue;
          const auto [at, fresh] = taken.insert({{parent, e.port, side}, static_cast<int>(i)});
          if (!fresh) shared.push_back({at->second, static_cast<int>(i), p.parentLine, e.port});
        }
        e.parent = static_cast<std::int16_t>(parent);
      }
      if (!p.chip.empty()) {
        const int chip = Lookup(p.chip);
        if (chip < 0 || elements[static_cast<std::size_t>(chip)].element.kind != ElementKind::kChip) {
          return Fail(elements[i].line, kiv::StrFormat("%s: chip \"%s\" is no chip", e.name, p.chip.c_str()));
        }
        for (std::size_t j = 0; j < i; ++j) {
          const Element& o = elements[j].element;
          if (o.kind == ElementKind::kPd && o.pd.hostChip == chip && o.pd.slave == e.pd.slave) {
            return Fail(elements[i].line, kiv::StrFormat("%s: slave 0x%02X on \"%s\" is already taken by \"%s\"",
                                                         e.name, e.pd.slave, p.chip.c_str(), o.name));
          }
        }
        e.pd.hostChip = static_cast<std::int16_t>(chip);
      }
      if (!p.pd.empty()) {
        const int pd = Lookup(p.pd);
        if (pd < 0 || elements[static_cast<std::size_t>(pd)].element.kind != ElementKind::kPd) {
          return Fail(elements[i].line, kiv::StrFormat("%s: pd \"%s\" is no PD controller", e.name, p.pd.c_str()));
        }
        e.billboard.pd = static_cast<std::int16_t>(pd);
        e.vid = elements[static_cast<std::size_t>(pd)].element.pd.vid;
        e.pid = elements[static_cast<std::size_t>(pd)].element.pd.pid;
      }
      if (!p.follows.empty()) {
        const int chip = Lookup(p.follows);
        const ElementKind kind = chip < 0 ? ElementKind::kNone : elements[static_cast<std::size_t>(chip)].element.kind;
        if (kind != ElementKind::kChip && kind != ElementKind::kPd) {
          return Fail(elements[i].line, kiv::StrFormat("%s: follows \"%s\", which is no chip or PD controller",
                                                       e.name, p.follows.c_str()));
        }
        e.billboard.follows = static_cast<std::int16_t>(chip);
      }
      if (!p.muxPd.empty()) {
        const int pd = Lookup(p.muxPd);
        const Element* pdEl = pd < 0 ? nullptr : &elements[static_cast<std::size_t>(pd)].element;
        if (pdEl == nullptr || pdEl->kind != ElementKind::kPd || pdEl->pd.family == PdFamily::kNone) {
          return Fail(p.muxPdLine, kiv::StrFormat("%s: pd_mux pd \"%s\" is no PD controller with a family", e.name,
                                                  p.muxPd.c_str()));
        }
        e.disk.muxPd = static_cast<std::int16_t>(pd);
      }
    }
    for (const Shared& sh : shared) {
      const Element& a = elements[static_cast<std::size_t>(sh.first)].element;
      const Element& b = elements[static_cast<std::size_t>(sh.second)].element;
      if (!ReaderAndItsBillboard(a, b) && !ReaderAndItsBillboard(b, a)) {
        return Fail(sh.line, kiv::StrFormat("%s: port %d of \"%s\" is already taken", b.name, sh.port,
                                            elements[static_cast<std::size_t>(b.parent)].element.name));
      }
    }
    for (std::size_t i = 0; i < elements.size(); ++i) {
      const Element& e = elements[i].element;
      if (e.kind != ElementKind::kDisk || e.disk.muxPd < 0) continue;
      const int host = elements[static_cast<std::size_t>(e.disk.muxPd)].element.pd.hostChip;
      if (e.parent != host) {
        return Fail(m_pending[i].muxPdLine,
                    kiv::StrFormat("%s: a reader behind the mux of \"%s\" sits on a port of its host chip \"%s\"",
                                   e.name, elements[static_cast<std::size_t>(e.disk.muxPd)].element.name,
                                   elements[static_cast<std::size_t>(host)].element.name));
      }
    }
    for (std::size_t i = 0; i < elements.size(); ++i) {
      int at = static_cast<int>(i);
      for (std::size_t steps = 0; at >= 0 && steps <= elements.size(); ++steps) {
        at = elements[static_cast<std::size_t>(at)].element.parent;
      }
      if (at >= 0) return Fail(elements[i].line, kiv::StrFormat("%s: its parents form a loop", elements[i].element.name));
    }
    return true;
  }

  static bool ReaderAndItsBillboard(const Element& reader, const Element& billboard) {
    return reader.kind == ElementKind::kDisk && reader.disk.muxPd >= 0 && billboard.kind == ElementKind::kBillboard &&
           billboard.billboard.follows == reader.disk.muxPd;
  }

  // Registers 06 and 05 of a PD orientation: most boards turn the plug with
  // 06 E8 (positive) or F8 (reverse) and 05 00.
  static constexpr std::uint8_t kPdPositiveDefault[2] = {0xE8, 0x00};
  static constexpr std::uint8_t kPdReverseDefault[2] = {0xF8, 0x00};

  bool Orientation(Fields& f, const char* key, std::uint8_t out[2]) {
    const toml::array* pair = f.Array(key);
    if (pair == nullptr) return f.ok();
    const std::string what = kiv::StrFormat("\"%s\" holds two bytes: registers 06 and 05", key);
    if (pair->size() != 2) return f.Fail(f.LineOfKey(key), what);
    for (std::size_t i = 0; i < 2; ++i) {
      const auto v = (*pair)[i].value_exact<std::int64_t>();
      if (!v || *v < 0 || *v > 0xFF) return f.Fail(f.LineOfKey(key), what);
      out[i] = static_cast<std::uint8_t>(*v);
    }
    return true;
  }

  // A day: far beyond any test cycle, and its milliseconds fit 32 bits.
  static constexpr unsigned kMaxReadyEverySec = 86400;

  bool LoadFixture(const toml::table& t) {
    Fields f(t, "[[fixture]]", m_error);
    FixtureState fx{};
    fx.used = 1;
    fx.dutChip = -1;
    fx.readyMode = 1;
    std::copy(std::begin(kPdPositiveDefault), std::end(kPdPositiveDefault), fx.pdPositive);
    std::copy(std::begin(kPdReverseDefault), std::end(kPdReverseDefault), fx.pdReverse);
    f.Int("com", 1, 256, &fx.comPort, true);
    std::string dut, ready, power, swap;
    fx.currentBusyQueries = 1;
    f.Str("dut", &dut);
    f.Str("ready", &ready);
    f.Str("power", &power);
    f.Str("swap", &swap);
    f.Int("current_busy_queries", 0, 255, &fx.currentBusyQueries);
    AnalogFixtureKeys(f, &fx);
    if (!Orientation(f, "pd_positive", fx.pdPositive) || !Orientation(f, "pd_reverse", fx.pdReverse)) return false;
    if (!f.Done()) return false;
    f.Rename(kiv::StrFormat("fixture COM%d", fx.comPort));
    for (const FixtureState& o : m_preset->fixtures) {
      if (o.comPort == fx.comPort) return f.Fail(f.LineOfKey("com"), "duplicate COM port");
    }
    if (!dut.empty()) {
      const int chip = Lookup(dut);
      const ElementKind kind =
          chip < 0 ? ElementKind::kNone : m_preset->elements[static_cast<std::size_t>(chip)].element.kind;
      if (kind != ElementKind::kChip && kind != ElementKind::kPd) {
        return f.Fail(f.LineOfKey("dut"), "dut \"" + dut + "\" is no chip or PD controller");
      }
      fx.dutChip = static_cast<std::int16_t>(chip);
    }
    if (swap == "new") {
      fx.swapNew = 1;
    } else if (!swap.empty() && swap != "same") {
      return f.Fail(f.LineOfKey("swap"), "swap \"" + swap + "\" is none of same, new");
    }
    if (ready.empty() || ready == "always") {
      fx.readyMode = 1;
    } else if (ready == "never") {
      fx.readyMode = 0;
    } else if (ready == "button") {
      fx.readyMode = 3;
    } else if (ready.rfind("after:", 0) == 0 && ready.size() > 6 && ready.size() <= 12 &&
               ready.find_first_not_of("0123456789", 6) == std::string::npos) {
      fx.readyMode = 2;
      fx.readyAfter = static_cast<std::uint32_t>(std::stoul(ready.substr(6)));
    } else if (ready.rfind("every:", 0) == 0 && ready.size() > 6 && ready.size() <= 12 &&
               ready.find_first_not_of("0123456789", 6) == std::string::npos) {
      const unsigned long seconds = std::stoul(ready.substr(6));
      if (seconds < 1 || seconds > kMaxReadyEverySec) {
        return f.Fail(f.LineOfKey("ready"),
                      kiv::StrFormat("ready \"%s\": every:N takes 1 to %u seconds", ready.c_str(), kMaxReadyEverySec));
      }
      fx.readyMode = 4;
      fx.readyEverySec = static_cast<std::uint32_t>(seconds);
    } else {
      return f.Fail(f.LineOfKey("ready"), "ready \"" + ready + "\" is none of always, never, button, after:N, every:N");
    }
    if (power.empty() || power == "velmar") {
      fx.powerMode = 0;
    } else if (power == "reg01") {
      fx.powerMode = 1;
    } else {
      return f.Fail(f.LineOfKey("power"), "power \"" + power + "\" is none of velmar, reg01");
    }
    m_preset->fixtures.push_back(fx);
    return true;
  }

  bool LoadFault(const toml::table& t) {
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
    if (target != "*") {
      fault.element = Lookup(target);
      if (fault.element < 0) return f.Fail(f.LineOfKey("target"), "target \"" + target + "\" is no element");
    }
    if (op.empty() || op.size() >= static_cast<std::size_t>(kNameLen)) {
      return f.Fail(f.LineOfKey("op"), "\"op\" must hold 1 to 31 characters");
    }
    fault.op = op;
    if (!FaultModeNamed(mode, &fault.mode)) {
      return f.Fail(f.LineOfKey("mode"), "mode \"" + mode + "\" is none of fail, value, drop, never, late");
    }
    if (addr != nullptr) {
      const auto lo = addr->size() == 2 ? (*addr)[0].value_exact<std::int64_t>() : std::nullopt;
      const auto hi = addr->size() == 2 ? (*addr)[1].value_exact<std::int64_t>() : std::nullopt;
      if (!lo || !hi || *lo > *hi) return f.Fail(f.LineOfKey("addr"), "\"addr\" must be [low, high] with low <= high");
      fault.addrLo = *lo;
      fault.addrHi = *hi;
    }
    m_preset->faults.push_back(fault);
    return true;
  }

  bool LoadImage(const toml::table& t) {
    Fields f(t, "[[image]]", m_error);
    PresetImage image;
    std::string kind;
    f.Str("file", &image.file, true);
    f.Str("kind", &kind, true);
    if (!f.ok()) return false;
    f.Rename("image \"" + image.file + "\"");
    if (!PresetNameIsPlain(image.file)) return f.Fail(f.LineOfKey("file"), "a file name without directories is needed");
    if (!m_files.insert(image.file).second) return f.Fail(f.LineOfKey("file"), "duplicate file");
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
    if (BuildImage(image, &why).empty()) return f.Fail(f.line(), why);
    m_preset->images.push_back(image);
    return true;
  }

  // A mux reader needs the fixture whose registers select it.
  bool CheckMuxes() {
    for (const PresetElement& pe : m_preset->elements) {
      if (pe.element.kind != ElementKind::kDisk || pe.element.disk.muxCom == 0) continue;
      bool found = false;
      for (const FixtureState& fx : m_preset->fixtures) found = found || fx.comPort == pe.element.disk.muxCom;
      if (!found) {
        return Fail(pe.line, kiv::StrFormat("%s: mux COM%u has no [[fixture]]", pe.element.name,
                                            static_cast<unsigned>(pe.element.disk.muxCom)));
      }
    }
    return true;
  }

  bool CheckLimits() {
    int chips = 0, pds = 0, nodes = 0;
    for (const PresetElement& pe : m_preset->elements) {
      switch (pe.element.kind) {
        case ElementKind::kChip:
          ++chips;
          nodes += pe.element.chip.hasU3 ? 2 : 1;
          break;
        case ElementKind::kPd:
          ++pds;
          break;
        case ElementKind::kDisk:
          nodes += 2;
          break;
        default:
          nodes += 1;
          break;
      }
    }
    const int elements = static_cast<int>(m_preset->elements.size());
    if (elements > kMaxElements) return Fail(1, kiv::StrFormat("%d elements, at most %d", elements, kMaxElements));
    if (chips > kMaxChips) return Fail(1, kiv::StrFormat("%d chips, at most %d", chips, kMaxChips));
    if (pds > kMaxPds) return Fail(1, kiv::StrFormat("%d PD controllers, at most %d", pds, kMaxPds));
    if (nodes > kMaxNodes) return Fail(1, kiv::StrFormat("%d device nodes, at most %d", nodes, kMaxNodes));
    if (m_preset->faults.size() > static_cast<std::size_t>(kMaxFaults)) {
      return Fail(1, kiv::StrFormat("%zu faults, at most %d", m_preset->faults.size(), kMaxFaults));
    }
    if (m_preset->fixtures.size() > static_cast<std::size_t>(kMaxFixtures)) {
      return Fail(1, kiv::StrFormat("%zu fixtures, at most %d", m_preset->fixtures.size(), kMaxFixtures));
    }
    return true;
  }

  Preset* m_preset;
  std::string* m_error;
  std::map<std::string, int> m_names;
  std::vector<Pending> m_pending;  // parallel to m_preset->elements
  std::set<char> m_letters;
  std::set<std::string> m_files;
  int m_chips = 0;
  int m_disks = 0;
};

void WriteAt(std::uint8_t* dst, const std::vector<std::uint8_t>& bytes) {
  std::memcpy(dst, bytes.data(), bytes.size());
}

}  // namespace

bool LoadPreset(const std::string& textOrPath, Preset* preset, std::string* error) {
  *preset = Preset{};
  toml::table root;
  if (!ParsePresetTree(textOrPath, &root, error)) return false;
  Loader loader(preset, error);
  if (!loader.Load(root)) {
    *preset = Preset{};
    return false;
  }
  return true;
}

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
    e.identity = static_cast<std::uint32_t>(i + 1);
    if (e.kind == ElementKind::kChip) {
      ChipState& c = e.chip;
      c.chipSlot = static_cast<std::int16_t>(chips++);
      auto* blob = reinterpret_cast<ChipBlob*>(base + kChipBlobOffset) + c.chipSlot;
      std::memset(blob->flash, 0xFF, sizeof blob->flash);
      std::memset(blob->efuse, pe.efuseFill, sizeof blob->efuse);
      blob->mem[0xE052] = c.addrByte;
      blob->mem[0xDFFF] = c.revision;
      if (c.family == ChipFamily::kVelmar) velmar::Build(c, *blob);
      c.run = CodeKind::kRom;
      c.layout = FlashLayout::kLinear;
      c.pendingBank = -1;
      if (pe.firmware) {
        const std::vector<std::uint8_t> fw = MakeFirmware(*pe.firmware, error);
        if (fw.empty()) return false;
        if (pe.firmware->dual || c.dualBank) {
          // Bank 0 of the interleaved layout: 64 KiB halves at 0x00000 and 0x20000.
          for (std::uint32_t o = 0; o < fw.size(); ++o) blob->flash[o + (o / 0x10000) * 0x10000] = fw[o];
          c.layout = FlashLayout::kDual;
        } else {
          WriteAt(blob->flash, fw);
        }
        c.writtenExtent = static_cast<std::uint32_t>(fw.size());
        if (HasBootMarker(blob->flash, kChipFlashBytes)) c.run = CodeKind::kFlash;
      }
    } else if (e.kind == ElementKind::kPd) {
      PdState& p = e.pd;
      p.pdSlot = static_cast<std::int16_t>(pds++);
      auto* blob = reinterpret_cast<PdBlob*>(base + kPdBlobOffset) + p.pdSlot;
      std::memset(blob->flash, 0xFF, sizeof blob->flash);
      if (pe.areaA) WriteAt(blob->flash, MakePdImage(*pe.areaA, error));
      if (pe.areaB) WriteAt(blob->flash + 0x20000, MakePdImage(*pe.areaB, error));
      std::copy(pe.efuse.begin(), pe.efuse.end(), blob->efusePreset);
      std::memcpy(blob->efuse, blob->efusePreset, sizeof blob->efuse);
      p.run = CodeKind::kRom;
      p.area = 0;
      if (PdAreaValid(blob->flash, 0x20000)) {
        p.run = CodeKind::kFlash;
      } else if (PdAreaValid(blob->flash + 0x20000, 0x20000)) {
        p.run = CodeKind::kFlash;
        p.area = 1;
      }
      if (e.powered != 0) pddut::PowerOnState(p, *blob);
    }
  }
  h.nextIdentity = static_cast<std::uint32_t>(preset.elements.size() + 1);
  for (const FaultRecipe& fault : preset.faults) {
    if (!AddFault(h, fault, error)) return false;
  }
  for (std::size_t i = 0; i < preset.fixtures.size(); ++i) h.fixtures[i] = preset.fixtures[i];
  return true;
}

}  // namespace kivbench
