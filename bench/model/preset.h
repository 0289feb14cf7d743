#pragma once
// Bench presets: TOML files (schema in presets/README.md) validated strictly
// and turned into the state of a fresh bench.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/fault_table.h"
#include "model/image_writer.h"
#include "model/state.h"

namespace kivbench {

// One element with what its blob starts with.
struct PresetElement {
  Element element{};  // kind, name, placement and the static fields; parent is an element index
  std::optional<FirmwareRecipe> firmware;  // chips: initial flash content
  std::uint8_t efuseFill = 0;            // chips
  std::optional<PdImageRecipe> areaA;    // PD controllers: code areas 0 and 1
  std::optional<PdImageRecipe> areaB;
  std::vector<std::uint8_t> efuse;       // PD controllers: burned from byte 0
  std::uint32_t sizeMb = 0;              // disks
  int line = 0;                          // where the preset defines it
};

enum class ImageKind { kFirmware, kEfuse, kPd };

struct PresetImage {
  std::string file;
  ImageKind kind = ImageKind::kFirmware;
  FirmwareRecipe firmware;
  std::uint32_t efuseSize = 80;
  std::uint8_t efuseSeed = 0;
  PdImageRecipe pd;
};

struct Preset {
  std::string name;
  std::uint32_t options = 0;  // BenchOption bits
  std::uint32_t attachMs = 300;  // presence gates: arrival and departure latencies
  std::uint32_t detachMs = 100;
  std::vector<PresetElement> elements;  // in bench order
  std::vector<FaultRecipe> faults;
  std::vector<FixtureState> fixtures;
  std::vector<PresetImage> images;
};

// A preset given as TOML text (anything holding a line break or '='), as a
// file path, or as a bare name looked up as <exe dir>/presets/<name>.toml.
// On failure returns false and sets *error, naming the line where it can.
bool LoadPreset(const std::string& textOrPath, Preset* preset, std::string* error);

// The bytes of an [[image]] entry.
std::vector<std::uint8_t> BuildImage(const PresetImage& image, std::string* error);

// Fills a zeroed bench of kFileBytes at base (header, elements, nodes, blobs,
// faults, fixtures). The caller initialises the header's lock.
bool BuildBench(const Preset& preset, std::uint8_t* base, std::string* error);

// The file name (in <dir>/disks/) of a disk element's image and volume.
inline constexpr const char* kDiskDir = "disks";

}  // namespace kivbench
