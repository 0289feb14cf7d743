// toolbars.ini bytes as the window reads them: whatever the reader takes, the
// writer writes back as a text that reads as the same layout.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "views/toolbar_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kiv::kToolbarLayoutFileMax) return -1;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  kiv::ToolbarLayout layout;
  std::string error;
  if (!kiv::ParseToolbarLayout(bytes, &layout, &error)) return 0;
  const std::string written = kiv::FormatToolbarLayout(layout);
  kiv::ToolbarLayout again;
  if (!kiv::ParseToolbarLayout(written, &again, &error) || !(again == layout)) {
    std::fprintf(stderr, "layout changed over a save and load (%s)\n--- written\n%s\n", error.c_str(),
                 written.c_str());
    std::abort();
  }
  return 0;
}
