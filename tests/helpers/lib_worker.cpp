// A second process on a shared bench: loads QkHubLib.dll from the binary
// directory the way the program does and hammers one hub half.
//   kiv_test_libworker <bin dir> <calls> <half index> <memory base>
// The bench is the one of KIV_BENCH_DIR. Each round writes four bytes of its
// own memory range, reads them back and reads the status, speed and location;
// it prints "calls=N mismatches=M" and exits 0 only when every call did what
// it should.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/maker_abi.h"

namespace {

template <typename Fn>
Fn Resolve(void* lib, const char* name) {
  return reinterpret_cast<Fn>(::dlsym(lib, name));
}

int Run(const std::string& binDir, long calls, int half, int base) {
  void* lib = ::dlopen((binDir + "/QkHubLib.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", ::dlerror());
    return 2;
  }
  auto open = Resolve<PFN_QvHub_Open>(lib, "QvHub_Open");
  auto close = Resolve<PFN_QvHub_Close>(lib, "QvHub_Close");
  auto enable = Resolve<PFN_QvHub_VdCmdEnable>(lib, "QvHub_VdCmdEnable");
  auto writeMem = Resolve<PFN_QvHub_WriteMem>(lib, "QvHub_WriteMem");
  auto readMem = Resolve<PFN_QvHub_ReadMem>(lib, "QvHub_ReadMem");
  auto status = Resolve<PFN_QvHub_Status>(lib, "QvHub_Status");
  auto speed = Resolve<PFN_QvHub_Speed>(lib, "QvHub_Speed");
  auto location = Resolve<PFN_QvHub_GetLocation>(lib, "QvHub_GetLocation");
  if (!open || !close || !enable || !writeMem || !readMem || !status || !speed || !location) return 2;

  int index = half;
  const DWORD h = open(&index);
  if (h == 0 || enable(h, 1) != 0) return 2;
  long done = 2;
  long mismatches = 0;
  for (long i = 0; done < calls; ++i) {
    BYTE out[4] = {0xA5, static_cast<BYTE>(i), static_cast<BYTE>(i >> 8), static_cast<BYTE>(i >> 16)};
    BYTE in[4] = {};
    BYTE st[32] = {};
    int code = 0;
    int port = 0;
    int parent = 0;
    const int addr = base + static_cast<int>(i % 16) * 4;
    mismatches += writeMem(h, addr, out, 4) != 0;
    mismatches += readMem(h, addr, in, 4) != 0;
    for (int k = 0; k < 4; ++k) mismatches += in[k] != out[k];
    mismatches += status(h, st, 32) != 0;
    mismatches += speed(h, &code) != 0;
    mismatches += location(h, &port, &parent) != 0;
    int again = half;
    mismatches += open(&again) != h;
    close(h);
    done += 7;
  }
  close(h);
  ::dlclose(lib);
  std::printf("calls=%ld mismatches=%ld\n", done, mismatches);
  return mismatches == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <bin dir> <calls> <half index> <memory base>\n", argv[0]);
    return 2;
  }
  return Run(argv[1], std::strtol(argv[2], nullptr, 10), std::atoi(argv[3]),
             static_cast<int>(std::strtol(argv[4], nullptr, 0)));
}
