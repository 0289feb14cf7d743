#pragma once
// Which flow class the settings select for the FT2 and FT3 slots. All slots
// get the same class. The names are compared with letter case ignored; the
// settings keep the operator's text.
#include <memory>
#include <span>
#include <string>

#include "platform/types.h"

class CFt2Flow;

namespace kiv::ft2 {

enum class PackageRule { kAny, kDravin, kOther };

// A setting of config.ini's [KIV FT2] section.
struct OperatorSetting {
  const char* key;    // "IC Vid"
  const char* value;  // "2f7d"
};

// How an operator runs a model on the bench (scripts/ft2_operator_run.sh and
// the operator end-to-end test): the preset kiv-bench builds the bench from,
// and the chip's own settings where they differ from a chip of version a at
// 0xD4 with MCM flash ID 194/21, every pattern, item and measurement on.
struct OperatorRun {
  const char* preset = nullptr;  // nullptr: the model has no operator run
  const char* version = "a";     // "IC Version"
  BYTE slaveAddr = 0xD4;         // "Slave Addr"
  int mcmFlashVid = 194;         // "MCM Flash VID"
  int mcmFlashPid = 21;          // "MCM Flash PID"
  std::span<const OperatorSetting> extra = {};  // appended in this order
};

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
  OperatorRun run = {};
};

// The maker of a row's flow.
template <class Flow>
std::unique_ptr<CFt2Flow> MakeFlow() {
  return std::make_unique<Flow>();
}

// The bit of "Check FT1 Pattern Mode" that runs the Ft2 items.
inline constexpr unsigned kFt2ItemsModeBit = 1u << 15;

// The table in the order it is tried: the FT3 row first, the families'
// rows as each exports them, the fallback last.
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
