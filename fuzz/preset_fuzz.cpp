// Bench presets as TOML text: the strict parse, then, for a preset it takes,
// the bench it builds and the images it names.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "model/preset.h"
#include "model/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return -1;
  std::string text(reinterpret_cast<const char*>(data), size);
  // Without a line break or '=' the loader takes the text for a file name.
  if (text.find_first_of("\n=") == std::string::npos) return -1;

  kivbench::Preset preset;
  std::string error;
  if (!kivbench::LoadPreset(text, &preset, &error)) {
    if (error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  for (const kivbench::PresetImage& image : preset.images) {
    std::string why;
    kivbench::BuildImage(image, &why);
  }
  static void* base = ::mmap(nullptr, kivbench::kFileBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return 0;
  std::memset(base, 0, kivbench::kFileBytes);
  kivbench::BuildBench(preset, static_cast<std::uint8_t*>(base), &error);
  return 0;
}
