#pragma once
// What a fault may name: an entry point of the three maker libraries, or one
// of the bench operations below. The bench's checks (Session::Hit) take their
// names through FaultOp, so a check of an operation missing here does not
// compile; kiv-bench's help and its check of `fault add` list the same rows.
// A new operation is one row (bench/presets/README.md documents each).
#include <cstddef>
#include <iterator>
#include <string_view>

#include "model/state.h"
#include "platform/maker_abi.h"

namespace kivbench {

struct BenchOp {
  const char* name;
  const char* what;  // where it acts, for kiv-bench help
};

inline constexpr BenchOp kBenchOps[] = {
    {.name = "reset", .what = "the return after a chip's reset"},
    {.name = "mailbox", .what = "a chip's I2C done bit"},
    {.name = "fixture.link", .what = "the fixture's link check (addr = register)"},
    {.name = "fixture.answer", .what = "the fixture's answer to a query (addr = register)"},
    {.name = "fixture.write", .what = "the fixture's take of a write frame (addr = register)"},
    {.name = "chip.command", .what = "a Velmar command written to 0xDF44 (addr = the command)"},
    {.name = "lane.attach", .what = "a Velmar lane turned on (addr = Type-C PHY register)"},
    {.name = "lane.detach", .what = "a Velmar lane turned off (addr = Type-C PHY register)"},
    {.name = "power.attach", .what = "a Velmar chip's halves at its power-on (value 2 or 3: one half)"},
    {.name = "billboard.attach", .what = "a billboard's arrival at its chip's power-on"},
    {.name = "pd.ack", .what = "a PD dut's acknowledgement of a pattern (addr = pattern)"},
    {.name = "pd.message", .what = "a PD dut's PD message (addr = port)"},
    {.name = "mux.10g", .what = "the 10G check of a PD dut's host chip (addr = command 0x81-0x83)"},
    {.name = "reader.attach", .what = "a pd_mux reader's arrival when its route comes"},
    {.name = "reader.detach", .what = "a pd_mux reader's departure when its route goes"},
    {.name = "start.pulse", .what = "a Tarvo PD dut's start bit at the fixture's 08 <- FF"},
    {.name = "reattach", .what = "an element's next arrival: a new device instance"},
    {.name = "devtree.enum", .what = "the device tree's enumeration (addr 0 hubs, 1 disks)"},
    {.name = "devtree.parent", .what = "the device tree's parent of a node"},
    {.name = "devtree.reenum", .what = "the device tree's re-enumeration"},
    {.name = "hubdriver.open", .what = "the hub driver's open of a hub"},
    {.name = "hubdriver.node", .what = "the hub driver's node information"},
    {.name = "hubdriver.v2", .what = "the hub driver's connection information V2 (addr = port)"},
    {.name = "hubdriver.ex", .what = "the hub driver's connection information EX (addr = port)"},
    {.name = "hubdriver.plain", .what = "the hub driver's plain connection information (addr = port)"},
    {.name = "hubdriver.key", .what = "the hub driver's driver-key name (addr = port)"},
    {.name = "hubdriver.name", .what = "the hub driver's connection name (addr = port)"},
    {.name = "storage.number", .what = "a disk's storage device number"},
    {.name = "storage.volume", .what = "the device number of a drive's volume"},
    {.name = "storage.letter", .what = "a disk's drive letter"},
    {.name = "storage.disk", .what = "the disk under a drive's volume"},
};

constexpr bool IsBenchOp(std::string_view name) {
  for (const BenchOp& op : kBenchOps) {
    if (name == op.name) return true;
  }
  return false;
}

constexpr bool IsEntryPoint(std::string_view name) {
  for (const char* entry : kiv::maker::kHubExports) {
    if (name == entry) return true;
  }
  for (const char* entry : kiv::maker::kDummyExports) {
    if (name == entry) return true;
  }
  for (const char* entry : kiv::maker::kDiskExports) {
    if (name == entry) return true;
  }
  return false;
}

constexpr bool IsFaultOp(std::string_view name) { return IsBenchOp(name) || IsEntryPoint(name); }

// Each row once, apart from the entry points, and short enough for a fault's op.
constexpr bool BenchOpsAreSound() {
  for (std::size_t i = 0; i < std::size(kBenchOps); ++i) {
    const std::string_view name = kBenchOps[i].name;
    if (name.empty() || name.size() >= static_cast<std::size_t>(kNameLen) || IsEntryPoint(name)) return false;
    for (std::size_t j = i + 1; j < std::size(kBenchOps); ++j) {
      if (name == kBenchOps[j].name) return false;
    }
  }
  return true;
}
static_assert(BenchOpsAreSound(), "a bench operation is named twice, like an entry point, or too long");

// The name of what a check looks up. A literal is checked as it compiles; a
// name known only at run time (an entry point passed down to a shared helper)
// goes through Named.
class FaultOp {
 public:
  // Implicit, so that a check reads s.Hit("pd.ack", ...).
  consteval FaultOp(const char* name) : m_name(name) {
    if (!IsFaultOp(name)) throw "neither an entry point nor a row of kBenchOps";
  }
  static FaultOp Named(const char* name) { return FaultOp(name, 0); }
  const char* name() const { return m_name; }

 private:
  constexpr FaultOp(const char* name, int) : m_name(name) {}
  const char* m_name;
};

}  // namespace kivbench
