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
  const char* icName;     // lower case; nullptr: the FT3 row and the fallback
  PackageRule package;
  const char* className;  // the class this row stands for
  std::unique_ptr<CFt2Flow> (*make)();
};

// The table in the order it is tried: the FT3 row first, the fallback last.
std::span<const Ft2Model> Ft2Models();

// The first row that matches: the FT3 row when ft3 is on (any non-zero
// value), else the row of "IC Name" and "IC Package", else the fallback, the
// plain flow whose every cycle fails with "not support for FT2".
const Ft2Model& SelectFt2Model(bool ft3, const std::string& icName, const std::string& icPackage);

// A flow of the selected class.
std::unique_ptr<CFt2Flow> MakeFt2Flow(const Ft2Model& model);

}  // namespace kiv::ft2
