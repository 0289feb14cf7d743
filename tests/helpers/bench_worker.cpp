// A second process on a bench directory, for the multi-process tests.
//   bench_worker DIR poke CHIP ADDR VALUE FLASHOFFSET FLASHVALUE ELEMENT PLUGGED
//   bench_worker DIR hold                 take the lock, say "locked", wait to be killed
//   bench_worker DIR count CHIP N         N increments of the counter at memory 0x1000
//   bench_worker DIR reset CHIP MS        a reset window of MS platform milliseconds
//   bench_worker - show                   the process's own bench (KIV_BENCH_DIR)
//   bench_worker - log N                  N call-log records (KIV_BENCH_CALLLOG)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "model/bench.h"

namespace {

using kivbench::Bench;
using kivbench::Session;

long Arg(char** argv, int i) { return std::strtol(argv[i], nullptr, 0); }

int Fail(const std::string& text) {
  std::fprintf(stderr, "bench_worker: %s\n", text.c_str());
  return 2;
}

int Element(Session& s, const char* name) {
  const int e = s.FindElement(name);
  if (e < 0) {
    std::fprintf(stderr, "bench_worker: no element %s\n", name);
    std::exit(2);
  }
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Fail("usage: bench_worker DIR MODE ...");
  const std::string dir = argv[1];
  const std::string mode = argv[2];
  std::string error;
  if (dir != "-" && !Bench::UseDirectory(dir, &error)) return Fail(error);
  Bench& bench = Bench::Get();
  if (mode == "show" && argc == 3) {
    Session s(bench);
    std::printf("%s", s.Describe().c_str());
    return 0;
  }
  if (mode == "log" && argc == 4) {
    for (long i = 0; i < Arg(argv, 3); ++i) kivbench::CallLog::Record("QvHub_ReadMem", std::to_string(i), i % 2);
    return 0;
  }
  if (mode == "poke" && argc == 10) {
    Session s(bench);
    const int chip = Element(s, argv[3]);
    s.Chip(chip).mem[Arg(argv, 4)] = static_cast<std::uint8_t>(Arg(argv, 5));
    s.Chip(chip).flash[Arg(argv, 6)] = static_cast<std::uint8_t>(Arg(argv, 7));
    s.SetPlugged(Element(s, argv[8]), Arg(argv, 9) != 0);
    return 0;
  }
  if (mode == "hold" && argc == 3) {
    Session s(bench);
    std::printf("locked\n");
    std::fflush(stdout);
    for (;;) ::pause();
  }
  if (mode == "count" && argc == 5) {
    int chip = -1;
    {
      Session s(bench);
      chip = Element(s, argv[3]);
    }
    const long n = Arg(argv, 4);
    for (long i = 0; i < n; ++i) {
      Session s(bench);
      std::uint32_t v = 0;
      std::memcpy(&v, &s.Chip(chip).mem[0x1000], sizeof v);
      ++v;
      std::memcpy(&s.Chip(chip).mem[0x1000], &v, sizeof v);
    }
    return 0;
  }
  if (mode == "reset" && argc == 5) {
    Session s(bench);
    const int chip = Element(s, argv[3]);
    s.BeginAbsence(chip, s.Now() + s.Delay(static_cast<std::uint32_t>(Arg(argv, 4))));
    return 0;
  }
  return Fail("bad arguments for mode " + mode);
}
