// The preset keys of fixture boards: their PD orientations, ADC and supply.
#include "model/preset_loader.h"

#include <iterator>

#include "model/analog.h"

namespace kivbench::preset_load {

namespace {

// Registers 06 and 05 of a PD orientation: most boards turn the plug with
// 06 E8 (positive) or F8 (reverse) and 05 00.
constexpr std::uint8_t kPdPositiveDefault[2] = {0xE8, 0x00};
// Differs from the positive pair in one bit of the first byte, 0x10.
constexpr std::uint8_t kPdReverseDefault[2] = {0xF8, 0x00};
// A day: far beyond any test cycle, and its milliseconds fit 32 bits.
constexpr unsigned kMaxReadyEverySec = 86400;

}  // namespace

// Reads one fixture board. The texts of dut, ready, power and swap are collected first so that
// Done() can reject unknown keys before any of them is interpreted. Elements must be loaded by
// now, since dut is looked up at once, and the fixture joins the preset only after every check has
// passed.
bool Loader::LoadFixture(const toml::table& t) {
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
  // The port is known from here on, so later messages name the board, such as "fixture COM7".
  f.Rename(kiv::StrFormat("fixture COM%d", fx.comPort));
  for (const FixtureState& o : m_preset->fixtures) {
    if (o.comPort == fx.comPort) return f.Fail(f.LineOfKey("com"), "duplicate COM port");
  }
  if (!dut.empty()) {
    const int chip = Lookup(dut);
    // Lookup gives -1 for an unknown name; mapping that to kNone avoids indexing with it and lets
    // one test catch both an unknown name and the wrong kind.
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
    // Reached only with one to six digits after the colon, so stoul neither throws nor overflows:
    // after:0 to after:999999 pass, while after:1234567 falls through to the last error.
    fx.readyMode = 2;
    fx.readyAfter = static_cast<std::uint32_t>(std::stoul(ready.substr(6)));
  } else if (ready.rfind("every:", 0) == 0 && ready.size() > 6 && ready.size() <= 12 &&
             ready.find_first_not_of("0123456789", 6) == std::string::npos) {
    const unsigned long seconds = std::stoul(ready.substr(6));
    // The digit test alone still lets through 0 and values up to 999999, hence a range test with
    // its own message; every:86400 is the largest accepted.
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

bool Loader::Orientation(Fields& f, const char* key, std::uint8_t out[2]) {
  const toml::array* pair = f.Array(key);
  // Null with f still ok means the key is absent and the default pair stays; a value that is no
  // array has already failed in Array().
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

// The fixture ADC's busy answers and the settling of its supply (analog.h).
void Loader::AnalogFixtureKeys(Fields& f, FixtureState* fx) {
  // Runs before the two reads so that keys in the preset have the last word.
  analog::SetFixtureDefaults(*fx);
  f.Int("adc_busy_queries", 0, 255, &fx->adcBusyQueries);
  f.Int("vcc_settle_ms", 0, 60000, &fx->vccSettleMs);
}

}  // namespace kivbench::preset_load
