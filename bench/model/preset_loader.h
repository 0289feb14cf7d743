#pragma once
// The preset loader, shared by its sources: the key reader of one table and
// the loader that turns a parsed tree into a Preset, one source per kind of
// element (preset_chips.cpp, preset_disks.cpp, preset_pds.cpp,
// preset_fixtures.cpp), the references and limits across them
// (preset_links.cpp), the fault and image recipes (preset_recipes.cpp) and
// the whole (preset.cpp). Internal to the bench model.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <toml++/toml.h>
#include <vector>

#include "model/preset.h"
#include "model/preset_merge.h"
#include "model/state.h"
#include "platform/str_format.h"

namespace kivbench::preset_load {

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

  // The tree read whole, in bench order; false with the error set at the first problem.
  bool Load(const toml::table& root);

 private:
  using Method = bool (Loader::*)(const toml::table&);

  // What every kind of element shares (preset.cpp).
  bool Fail(int line, const std::string& text);
  bool Each(const toml::table& root, const char* key, Method method);
  bool LoadBench(const toml::table& t);
  bool Begin(Fields& f, const char* kind, ElementKind ek, bool placed, PresetElement* pe);
  bool Speed(Fields& f, UsbSpeed* out);
  bool Add(Fields& f, PresetElement&& pe);

  // Chips, hubs and other devices (preset_chips.cpp).
  bool LoadRootHub(const toml::table& t);
  bool LoadVelmar(Fields& f, ChipState* c);
  bool LoadChip(const toml::table& t);
  bool LoadHub(const toml::table& t);
  bool LoadDevice(const toml::table& t);

  // Disks (preset_disks.cpp).
  bool LoadDisk(const toml::table& t);
  bool PdMux(Fields& f, DiskState* d);

  // PD controllers and billboards (preset_pds.cpp).
  bool LoadPd(const toml::table& t);
  bool LoadPdDut(Fields& f, PresetElement* pe);
  bool CcComparators(Fields& f, PdState* p);
  bool AnalogKeys(Fields& f, PdState* p);
  bool Area(Fields& f, const char* key, std::optional<PdImageRecipe>* out);
  bool LoadBillboard(const toml::table& t);

  // Fixtures (preset_fixtures.cpp).
  bool LoadFixture(const toml::table& t);
  bool Orientation(Fields& f, const char* key, std::uint8_t out[2]);
  void AnalogFixtureKeys(Fields& f, FixtureState* fx);

  // The references between elements and the bench limits (preset_links.cpp).
  int Lookup(const std::string& name) const;
  bool Resolve();
  static bool ReaderAndItsBillboard(const Element& reader, const Element& billboard);
  bool CheckMuxes();
  bool CheckLimits();

  // Faults and images (preset_recipes.cpp).
  bool LoadFault(const toml::table& t);
  bool LoadImage(const toml::table& t);

  Preset* m_preset;
  std::string* m_error;
  std::map<std::string, int> m_names;
  std::vector<Pending> m_pending;  // parallel to m_preset->elements
  std::set<char> m_letters;
  std::set<std::string> m_files;
  int m_chips = 0;
  int m_disks = 0;
};

}  // namespace kivbench::preset_load
