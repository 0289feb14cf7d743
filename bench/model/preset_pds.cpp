// The preset keys of PD controllers (a device under test with its CC
// comparators and analog side among them) and of billboards.
#include "model/preset_loader.h"

#include <iterator>
#include <utility>

#include "model/analog.h"
#include "model/cc_detect.h"
#include "model/pd_dut.h"
#include "model/pd_mux.h"

namespace kivbench::preset_load {

// Reads the [[pd]] and [[billboard]] tables of a preset into elements and checks each value on the
// way. A PD table passes from LoadPd to LoadPdDut and on to CcComparators and AnalogKeys; all work
// on one Fields object and one PdState. Defaults go in before the key that may replace them,
// except where the default depends on the family. The family has to be settled before the keys
// that need one are judged. The first failure returns false up through the callers, so Add sees
// only an element whose checks passed.
bool Loader::LoadPd(const toml::table& t) {
  Fields f(t, "[[pd]]", m_error);
  PresetElement pe;
  if (!Begin(f, "pd", ElementKind::kPd, false, &pe)) return false;
  Element& e = pe.element;
  PdState& p = e.pd;
  p.slave = 0xD4;
  p.silicon = 0x11;
  p.vid = 0x2F7D;
  p.pid = 0xF3A6;
  // hostChip is an element index, but the preset gives a name. The index stays at -1 here and the
  // name is kept in m_pending.
  p.hostChip = -1;
  f.Str("chip", &m_pending.back().chip, true);
  f.Int("slave", 0, 0xFF, &p.slave);
  f.Int("silicon", 0, 0xFF, &p.silicon);
  f.Int("package", 0, 0xFF, &p.package);
  f.Int("vid", 0, 0xFFFF, &p.vid);
  f.Int("pid", 0, 0xFFFF, &p.pid);
  f.Int("rom_flags", 0, 0xFF, &p.romFlags);
  // The size has to be settled before LoadPdDut, which measures the "efuse" list against it.
  // Without the key it is 0x80, so a list of 129 bytes fails; the key can raise it to 256, the
  // room in the PD's blob.
  p.efuseSize = static_cast<std::uint16_t>(kPdEfuseDefault);
  f.Int("efuse_size", 1, kPdEfuseBytes, &p.efuseSize);
  if (const toml::array* id = f.Array("mcm_flash_id")) {
    if (id->size() != 2) return f.Fail(f.LineOfKey("mcm_flash_id"), "\"mcm_flash_id\" holds two bytes");
    for (std::size_t i = 0; i < 2; ++i) {
      // value_exact yields a value only for a real TOML integer, so 1.0, true or "1" is refused
      // rather than converted.
      const auto v = (*id)[i].value_exact<std::int64_t>();
      if (!v || *v < 0 || *v > 0xFF) return f.Fail(f.LineOfKey("mcm_flash_id"), "\"mcm_flash_id\" holds bytes");
      p.mcmFlashId[i] = static_cast<std::uint8_t>(*v);
    }
  }
  if (!Area(f, "area_a", &pe.areaA) || !Area(f, "area_b", &pe.areaB)) return false;
  if (!LoadPdDut(f, &pe)) return false;
  // The element has a vid and pid of its own beside those in PdState. Copying them after the keys
  // are read keeps both pairs equal, defaults included.
  e.vid = p.vid;
  e.pid = p.pid;
  return Add(f, std::move(pe));
}

// The keys of a PD controller as a device under test.
bool Loader::LoadPdDut(Fields& f, PresetElement* pe) {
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
  // An empty family counts as none given and skips the match; any other text must equal a known
  // name exactly.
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
  // Tarvo and a PD without a family are left out, so both refuse pattern_reg.
  const bool patterns = p.family == PdFamily::kQuorin || p.family == PdFamily::kSelvik ||
                        p.family == PdFamily::kSelvikE;
  if (f.Has("pattern_reg") && !patterns) {
    return f.Fail(f.LineOfKey("pattern_reg"), "\"pattern_reg\" needs family quorin, selvik or selvike");
  }
  if (f.Has("msg_low_reads") && p.family != PdFamily::kTarvo) {
    return f.Fail(f.LineOfKey("msg_low_reads"), "\"msg_low_reads\" needs family = \"tarvo\"");
  }
  // Each PD gets the default pulse, whatever its family; only the key that overrides it is limited
  // to Tarvo.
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
  // This default waits for the family. Has() is asked instead of testing for 0, because 0 is a
  // legal pattern_reg. Selvike takes the common default, not the one of selvik.
  if (!f.Has("pattern_reg")) {
    p.patternReg = p.family == PdFamily::kSelvik ? pddut::kPatternRegSelvik : pddut::kPatternRegDefault;
  }
  // Both calls test p.family, so they must stay below the family match.
  if (!CcComparators(f, &p)) return false;
  if (!AnalogKeys(f, &p)) return false;
  if (const toml::array* bytes = f.Array("efuse")) {
    // A shorter list is fine: only the bytes given go into pe->efuse, with no padding here.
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
bool Loader::CcComparators(Fields& f, PdState* p) {
  // Three layers build the golden trims: the defaults, then cc_trims replacing all four words,
  // then cc_golden setting single fields through SetGolden.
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
    // Each entry gets its own Fields, which reports into the same m_error, so a failure in g needs
    // no second message here.
    Fields g(*node.as_table(), "cc_golden", m_error);
    int phy = 0, nibble = 0, trim = 0;
    // The upper bound is the last trim register: 0x0109 + 4 - 1 = 0x010C.
    g.Int("phy", ccdetect::kTrimFirst, ccdetect::kTrimFirst + ccdetect::kTrimRegs - 1, &phy, true);
    g.Int("nibble", 0, 0xFFFF, &nibble, true);
    g.Int("trim", ccdetect::kGoldenMin, ccdetect::kGoldenMax, &trim, true);
    if (!g.Done()) return false;
    const auto mask = static_cast<std::uint16_t>(nibble);
    // The range above lets through any 16-bit number, but a mask must cover exactly one nibble:
    // 0x0F00 passes, 0x0FF0 does not.
    if (ccdetect::NibbleIndex(mask) < 0) {
      return g.Fail(g.LineOfKey("nibble"),
                    kiv::StrFormat("\"nibble\" = 0x%04X is none of 0xF000, 0x0F00, 0x00F0, 0x000F", mask));
    }
    if (!ccdetect::HasComparator(phy, mask)) {
      return g.Fail(g.LineOfKey("nibble"), kiv::StrFormat("PHY 0x%04X nibble 0x%04X has no comparator", phy, mask));
    }
    // A repeated comparator is an error instead of the last entry winning. The test must come
    // before SetGolden, which records the field as given.
    if (ccdetect::GoldenGiven(*p, phy, mask)) {
      return g.Fail(g.line(), kiv::StrFormat("PHY 0x%04X nibble 0x%04X is given twice", phy, mask));
    }
    ccdetect::SetGolden(*p, phy, mask, trim);
  }
  return f.ok();
}

// The analog side of a PD under test (analog.h): its chip ADC, LDO levels
// and the errors of its CC terminations.
bool Loader::AnalogKeys(Fields& f, PdState* p) {
  analog::SetDefaults(*p);
  static constexpr const char* kKeys[] = {"adc_slope_uv", "adc_offset_uv", "vmon_zero_uv",   "ldo_uv",
                                          "ldo_level",    "trim_step_pm",  "rp12k_error_pm", "rp36k_error_pm",
                                          "rp4k7_error_pm", "rd_error_pm"};
  // This runs before the values are read, so a PD without a family hears about the missing family
  // and not about a range.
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
  // Each key is paired with its two-element array inside *p, so writing through pins fills the
  // PdState directly. Index 0 is CC1 and index 1 is CC2; for example rd_error_pm = [-20, 15]
  // stores -20 per mille, or -2 percent, for CC1.
  const std::pair<const char*, std::int16_t*> errors[] = {{"rp12k_error_pm", p->rp12kErrorPm},
                                                          {"rp36k_error_pm", p->rp36kErrorPm},
                                                          {"rp4k7_error_pm", p->rp4k7ErrorPm},
                                                          {"rd_error_pm", p->rdErrorPm}};
  for (const auto& [key, pins] : errors) {
    const toml::array* pm = f.Array(key);
    // An absent key keeps the values from SetDefaults.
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

// Reads one optional code area. Without the key *out stays untouched and the result is f.ok();
// with it both version numbers are required, and *out is set only after every check has passed.
bool Loader::Area(Fields& f, const char* key, std::optional<PdImageRecipe>* out) {
  const toml::table* t = f.Table(key);
  if (t == nullptr) return f.ok();
  Fields g(*t, key, m_error);
  PdImageRecipe recipe;
  g.Int("major", 0, 0xFF, &recipe.major, true);
  g.Int("minor", 0, 0xFF, &recipe.minor, true);
  if (!g.Done()) return false;
  std::string why;
  // The image is built only to prove that the recipe works. The result is dropped and the recipe
  // kept; an empty image means failure, with the reason in why.
  if (MakePdImage(recipe, &why).empty()) return g.Fail(g.line(), why);
  *out = recipe;
  return true;
}

// Reads a billboard. Its links to a PD controller and to the element whose power it follows stay
// at -1, meaning none, while the names given for them wait in m_pending. Full speed holds unless
// Speed finds another.
bool Loader::LoadBillboard(const toml::table& t) {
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

}  // namespace kivbench::preset_load
