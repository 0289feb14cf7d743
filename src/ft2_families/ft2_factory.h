#pragma once
// Which flow class the settings select for the FT2 and FT3 slots. All slots
// get the same class. The names are compared with letter case ignored; the
// settings keep the operator's text.
#include <memory>
#include <span>
#include <string>

class CFt2Flow;

namespace kiv::ft2 {

enum class PackageRule { kAny, kDravin, kOther };

struct Ft2Model {
  const char* icName;     // as the operator writes it; nullptr: the FT3 row and the fallback
  PackageRule package;
  const char* className;  // the class this row stands for
  std::unique_ptr<CFt2Flow> (*make)();
  // The bits of "Check FT1 Pattern Mode" the class runs a pattern or an item
  // for (pattern n at bit n, the Ft2 items at bit 15), from its own tables;
  // null for a class that reads the mode not at all.
  unsigned (*modeBits)() = nullptr;
  // Whether it runs them only while "Check FT1" is on.
  bool modeUnderCheckFt1 = false;
};

// The bit of "Check FT1 Pattern Mode" that runs the Ft2 items.
inline constexpr unsigned kFt2ItemsModeBit = 1u << 15;

// The table in the order it is tried: the FT3 row first, the fallback last.
std::span<const Ft2Model> Ft2Models();

// The first row that matches: the FT3 row when ft3 is on (any non-zero
// value), else the row of "IC Name" and "IC Package", else the fallback, the
// plain flow whose every cycle fails with "not support for FT2".
const Ft2Model& SelectFt2Model(bool ft3, const std::string& icName, const std::string& icPackage);

// The fallback: the row of an "IC Name" that no class serves.
bool IsFallback(const Ft2Model& model);

// The "IC Name" texts that select a class, each once, in the table's order.
std::string KnownIcNames();

// A flow of the selected class.
std::unique_ptr<CFt2Flow> MakeFt2Flow(const Ft2Model& model);

}  // namespace kiv::ft2
