/*
 * Reads the listed efuse parts into one buffer indexed by efuse address, and can require that
 * buffer to be blank. CheckEfuseEmpty sizes it with EfuseImageSize and fills it through
 * ReadEfuseParts.
 */
#include "ft2/engine/efuse_read.h"

#include <algorithm>
#include <vector>

namespace kiv::ft2 {

int EfuseImageSize(const EfuseRead& read) {
  int size = 0;
  // The furthest end counts, not the sum: 8 bytes at 0 and 4 at 16 give 20.
  for (const EfusePart& part : read.parts) size = std::max(size, part.offset + part.size);
  return size;
}

int ReadEfuseParts(PdFlow& flow, const EfuseRead& read, std::span<BYTE> image) {
  PdLink pd = flow.Pd();
  for (const EfusePart& part : read.parts) {
    // Ruling out negatives first keeps the casts to size_t from wrapping.
    const bool fits = part.offset >= 0 && part.size >= 0 &&
                      static_cast<size_t>(part.offset) + static_cast<size_t>(part.size) <= image.size();
    if (!fits || !pd.ReadEfuse(part.offset, image.data() + part.offset, part.size)) {
      flow.PrintMessage(CFt2Flow::kLevelFailDetail, "%s", part.failText);
      return 0;
    }
  }
  flow.PrintMessage(CFt2Flow::kLevelDetail, "%s", read.title);
  flow.DumpBytes(CFt2Flow::kLevelDetail, image.data(), static_cast<unsigned>(image.size()));
  return 1;
}

int CheckEfuseEmpty(PdFlow& flow, const EfuseRead& read, const char* notEmptyText) {
  std::vector<BYTE> image(static_cast<size_t>(EfuseImageSize(read)), 0);
  if (ReadEfuseParts(flow, read, image) == 0) return 0;
  // Gaps between parts stay zero from the initial fill and cannot fail the check.
  if (std::any_of(image.begin(), image.end(), [](BYTE b) { return b != 0; })) {
    flow.PrintMessage(CFt2Flow::kLevelFailDetail, "%s", notEmptyText);
    return 0;
  }
  return 1;
}

}  // namespace kiv::ft2
