// The preset keys of root hubs, chips (a Velmar device under test among them),
// plain hubs and other USB devices.
#include "model/preset_loader.h"

#include "model/pd_mux.h"
#include "model/velmar_ops.h"

namespace kivbench::preset_load {

// Reads a root hub, begun with placed false, unlike the other kinds here. Defaults are written
// before the keys, because a reader leaves its target untouched when the key is absent. Results
// are not tested line by line, as Fields holds on to the first failure.
bool Loader::LoadRootHub(const toml::table& t) {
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
bool Loader::LoadVelmar(Fields& f, ChipState* c) {
  std::string family, model;
  f.Str("family", &family);
  f.Str("model", &model);
  const char* velmarKeys[] = {"model",  "model_code", "latency_reads", "us_rate", "ds_rate", "link_errors",
                              "rx_cal", "adc_a",      "adc_b",         "ufp_rx",  "dfp_rx"};
  // Without a family the Velmar-only keys are refused by name. Has() does not mark a key as read,
  // so this loop gives a more telling message than the "unknown key" of Done().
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
  // A family without a model means VelmarA, which then also decides the model code below.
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
  // LoadChip has already read revision, and its default of 4 is meant for other chips. Only a chip
  // that leaves the key out drops to 0; an explicit revision stays.
  if (!f.Has("revision")) c->revision = 0;
  c->latencyReads = 2;
  c->usRate = 0x11;
  c->dsRate = 0x11;
  c->rxCal = 0x40;
  c->adcA = 0x0123;
  c->adcB = 0x45;
  c->ufpRx = 0x0A0B;
  c->dfpRx = 0x0C0D;
  // These reads must follow the defaults above, model code included, or the defaults would
  // overwrite what the preset says.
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

bool Loader::LoadChip(const toml::table& t) {
  Fields f(t, "[[chip]]", m_error);
  PresetElement pe;
  if (!Begin(f, "chip", ElementKind::kChip, true, &pe)) return false;
  Element& e = pe.element;
  ChipState& c = e.chip;
  const int ordinal = m_chips++;
  c.vid = 0x2F7D;
  c.pid = 0x5411;
  c.romPid = 0x5410;
  // Numbered in file order whatever the preset sets: the third chip defaults to 0x22 even if the
  // first two give their own addr.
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
  // Follows pid unless set, so it has to be copied after pid is read: a chip with only pid =
  // 0x1234 gets 0x1234 here as well.
  c.u3Pid = c.pid;
  f.Int("u3_pid", 0, 0xFFFF, &c.u3Pid);
  c.mux10gDoneReads = pdmux::kMuxDoneReadsDefault;
  f.Int("mux_done_reads", 1, 255, &c.mux10gDoneReads);
  if (!LoadVelmar(f, &c)) return false;
  // Can be judged only once LoadVelmar has settled the family. Has() tells a written key from the
  // default, which the field holds either way.
  if (c.family == ChipFamily::kVelmar && f.Has("mux_done_reads")) {
    return f.Fail(f.LineOfKey("mux_done_reads"), "\"mux_done_reads\" is for a chip that hosts a PD, not a velmar");
  }
  if (const toml::table* fw = f.Table("firmware")) {
    // The nested table gets a reader with its own failure flag. A failure in g leaves f.ok() true,
    // so it must be returned at once and not left for Add.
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
    // Builds the image once just to learn whether the recipe works and drops the bytes; only the
    // recipe is kept. An empty result counts as failure, reported at the line of the firmware
    // table.
    if (MakeFirmware(recipe, &why).empty()) return g.Fail(g.line(), why);
    pe.firmware = recipe;
  }
  e.vid = c.vid;
  e.pid = c.pid;
  return Add(f, std::move(pe));
}

bool Loader::LoadHub(const toml::table& t) {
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

bool Loader::LoadDevice(const toml::table& t) {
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

}  // namespace kivbench::preset_load
