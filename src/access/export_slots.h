#pragma once
// The slot machinery the maker-library bindings share: a fixed table of
// exports, each looked up by name in one of the binding's loaded modules and
// kept as an untyped address until a wrapper casts it to the export's type.
#include <array>
#include <cstddef>
#include <initializer_list>

#include "platform/dynamic_library.h"

// A binding lists its exports once, as an X-macro over the export names
// (each with its PFN_<name> type); these two build the binding's slot enum
// entries and its map from slot to function type, `SlotFn<slot>::type`.
#define KIV_EXPORT_SLOT_ENUM(name) k##name,
#define KIV_EXPORT_SLOT_TYPE(name) \
  template <>                      \
  struct SlotFn<k##name> {         \
    using type = PFN_##name;       \
  };

namespace kiv {

// One export of a binding: its name, the module (an index into the modules
// the binding resolves from) and whether the binding is unusable without it.
struct ExportSlot {
  const char* name;
  int module = 0;
  bool required = false;
};

template <std::size_t N>
class ExportSlots {
 public:
  static constexpr int kCount = static_cast<int>(N);

  // Fills every slot that its module exports and empties the others; a module
  // that is not loaded exports nothing. false when a required slot stays
  // empty (the others are resolved all the same).
  bool Resolve(const std::array<ExportSlot, N>& table, std::initializer_list<const DynamicLibrary*> modules) {
    bool complete = true;
    for (std::size_t i = 0; i < N; ++i) {
      const int module = table[i].module;
      const DynamicLibrary* lib =
          module >= 0 && static_cast<std::size_t>(module) < modules.size() ? modules.begin()[module] : nullptr;
      m_procs[i] = lib != nullptr ? lib->Symbol(table[i].name) : nullptr;
      if (m_procs[i] == nullptr && table[i].required) complete = false;
    }
    return complete;
  }

  void Clear() { m_procs.fill(nullptr); }

  bool IsFilled(int slot) const { return slot >= 0 && slot < kCount && m_procs[slot] != nullptr; }

  // The slot's address as the export's function type; nullptr when empty.
  template <class Fn>
  Fn As(int slot) const {
    return reinterpret_cast<Fn>(m_procs[slot]);
  }

  // The table's name of a slot; "" outside it.
  static const char* NameOf(const std::array<ExportSlot, N>& table, int slot) {
    return slot >= 0 && slot < kCount ? table[slot].name : "";
  }

 private:
  std::array<void*, N> m_procs{};
};

// The export called with the arguments, its value converted to R; the failure
// value when the export is absent.
template <class R, class Fn, class... Args>
R CallOr(Fn fn, R failure, Args... args) {
  if (fn == nullptr) return failure;
  return static_cast<R>(fn(args...));
}

}  // namespace kiv
