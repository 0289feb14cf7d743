#pragma once
// A PD controller's efuse read over SMBus into one image, in the parts a
// model reads it in, and dumped to the log: what a model judges before its
// Ft1 step (the valid bit of a programmed chip, or that a new chip's efuse
// is empty).
#include <span>

#include "ft2/engine/pd_flow.h"
#include "platform/types.h"

namespace kiv::ft2 {

// One read: image bytes [offset, offset + size) from the efuse at the same
// offset; failText at the failure level when it fails.
struct EfusePart {
  int offset;
  int size;
  const char* failText;
};

struct EfuseRead {
  std::span<const EfusePart> parts;  // in the order read; the first that fails ends the read
  const char* title;                 // at the detail level before the dump
};

// The image's size: the end of the part that ends last.
int EfuseImageSize(const EfuseRead& read);

// The parts read into the image and the image dumped; 0 after the failing
// part's line (an image smaller than the parts fails the first that does
// not fit). The efuse programme's ReadEfuseImage reads a whole image at once.
int ReadEfuseParts(PdFlow& flow, const EfuseRead& read, std::span<BYTE> image);

// The image read and dumped, then every byte zero; 0 with notEmptyText at
// the failure level when one is not.
int CheckEfuseEmpty(PdFlow& flow, const EfuseRead& read, const char* notEmptyText);

}  // namespace kiv::ft2
