// Image preparation as the USB update does it before it touches a hub, on
// arbitrary image files: the serial number (a few kinds of number), the
// container ID, the CRC and the bank kind. Every step works on a buffer of
// exactly the file's length.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "programming/devflow.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > CDevFlow::kMaxImageLength) return -1;
  static const char* const kSerials[] = {"AB0999", "", "ZZ20261216235959X", "\xC3\xA9t\xC3\xA9-01"};
  static CDevFlow flow;
  for (const char* sn : kSerials) {
    std::vector<BYTE> image(data, data + size);
    const auto length = static_cast<DWORD>(size);
    flow.InsertSerialNumber(image.data(), length, sn);
    flow.AddContainerId(image.data(), length);
    flow.InsertCrc(image.data(), length);
    flow.IsDualBank(image.data(), length);
  }
  return 0;
}
