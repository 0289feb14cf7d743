#pragma once
// The fault table of a bench (Header::faults): one way in for every writer,
// be it a preset's [[fault]] tables, `kiv-bench fault add` or a test.
#include <cstdint>
#include <string>

#include "model/state.h"

namespace kivbench {

// The names of the modes, as presets and kiv-bench spell them.
struct FaultModeName {
  const char* name;
  FaultMode mode;
};
inline constexpr FaultModeName kFaultModeNames[] = {
    {.name = "fail", .mode = FaultMode::kFail},   {.name = "value", .mode = FaultMode::kValue},
    {.name = "drop", .mode = FaultMode::kDrop},   {.name = "never", .mode = FaultMode::kNever},
    {.name = "late", .mode = FaultMode::kLate},
};
// "?" for a mode without a name.
const char* NameOfFaultMode(FaultMode mode);
// False when name is none of the table's.
bool FaultModeNamed(const std::string& name, FaultMode* mode);

// What a fault does; the defaults hit every call of op on any element for ever.
struct FaultRecipe {
  int element = -1;  // target element, -1 = any
  std::string op;    // entry point name or bench operation, 1 to kNameLen - 1 characters
  FaultMode mode = FaultMode::kFail;
  std::int32_t value = 0;
  std::int64_t addrLo = 0;  // address filter [addrLo, addrHi]; addrHi < addrLo = any address
  std::int64_t addrHi = -1;
  std::uint32_t skip = 0;   // calls that pass before it hits
  std::int32_t count = -1;  // hits; -1 = for ever
};

// Stores the fault in the first free entry of h's table and sets *slot (when
// given) to that entry. False with *error when the recipe names no element
// of h, has an op of the wrong length, an unknown mode or a count below -1,
// or when the table is full ("no room for another fault (64 in use)").
bool AddFault(Header& h, const FaultRecipe& recipe, std::string* error, int* slot = nullptr);

}  // namespace kivbench
