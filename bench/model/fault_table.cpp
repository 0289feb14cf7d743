/*
 * Fills free entries of a bench's fault table and translates fault modes to and from their names.
 * AddFault tests the whole recipe before it touches the table, so a refused one changes nothing
 * but the error text. It takes no lock itself and works on the header it is handed.
 */
#include "model/fault_table.h"

#include <algorithm>
#include <cstring>

#include "platform/str_format.h"

namespace kivbench {

const char* NameOfFaultMode(FaultMode mode) {
  for (const FaultModeName& m : kFaultModeNames) {
    if (m.mode == mode) return m.name;
  }
  return "?";
}

bool FaultModeNamed(const std::string& name, FaultMode* mode) {
  for (const FaultModeName& m : kFaultModeNames) {
    if (name == m.name) {
      *mode = m.mode;
      return true;
    }
  }
  return false;
}

bool AddFault(Header& h, const FaultRecipe& recipe, std::string* error, int* slot) {
  if (recipe.element != -1 &&
      (recipe.element < 0 || recipe.element >= kMaxElements || h.elements[recipe.element].used == 0)) {
    *error = kiv::StrFormat("no element %d", recipe.element);
    return false;
  }
  if (recipe.op.empty() || recipe.op.size() >= static_cast<std::size_t>(kNameLen)) {
    *error = "bad fault op: " + recipe.op;
    return false;
  }
  bool named = false;
  for (const FaultModeName& m : kFaultModeNames) named = named || m.mode == recipe.mode;
  if (!named) {
    *error = kiv::StrFormat("bad fault mode %u", static_cast<unsigned>(recipe.mode));
    return false;
  }
  if (recipe.count < -1) {
    *error = kiv::StrFormat("bad fault count %d", static_cast<int>(recipe.count));
    return false;
  }
  for (int i = 0; i < kMaxFaults; ++i) {
    Fault& f = h.faults[i];
    if (f.used != 0) continue;
    f = Fault{};
    f.used = 1;
    f.element = static_cast<std::int16_t>(recipe.element);
    // The length test above leaves room for the terminating zero, which the + 1 copies along.
    std::memcpy(f.op, recipe.op.c_str(), recipe.op.size() + 1);
    f.mode = recipe.mode;
    f.value = recipe.value;
    f.addrLo = recipe.addrLo;
    f.addrHi = recipe.addrHi;
    f.skip = recipe.skip;
    f.count = recipe.count;
    // A high-water mark, not a count: filling entry 1 between used entries 0 and 2 leaves it at 3.
    h.faultSlots = std::max(h.faultSlots, i + 1);
    if (slot != nullptr) *slot = i;
    return true;
  }
  *error = kiv::StrFormat("no room for another fault (%d in use)", kMaxFaults);
  return false;
}

}  // namespace kivbench
