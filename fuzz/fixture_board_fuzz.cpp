// The fixture's byte stream as the simulated board reads it: the program's
// bytes in arbitrary pieces, the answers due, the board's stop and its log.
// Input: pairs of a piece length byte and that many bytes.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/bench.h"
#include "model/fixture_ops.h"

namespace {

// One fixture on COM7 with a DUT it powers, and an answer fault that holds
// answers to registers 20-2F back, so the held answers' path is reached too.
constexpr char kPreset[] = R"(
[bench]
name = "fuzz"

[[root_hub]]
name = "pc"
ports = 8
ss_offset = 8

[[chip]]
name = "dut"
parent = "pc"
port = 1
addr = 0x21
powered = false
firmware = { version = 0x0120, serial = "AB0001" }

[[fixture]]
com = 7
dut = "dut"
ready = "always"

[[fault]]
target = "*"
op = "fixture.answer"
mode = "late"
value = 5
addr = [0x20, 0x2F]
)";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string error;
  if (!kivbench::Bench::UseMemory(kPreset, &error)) {
    std::fprintf(stderr, "fixture fuzz: %s\n", error.c_str());
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return -1;
  kivbench::Bench& bench = kivbench::Bench::Get();
  int fixture = -1;
  {
    kivbench::Session s(bench);
    fixture = kivbench::FirstFixture(s);
  }
  if (fixture < 0) std::abort();

  kivbench::FixtureBoard board(bench, fixture);
  std::size_t pos = 0;
  while (pos < size) {
    const std::size_t piece = std::min<std::size_t>(data[pos], size - pos - 1);
    ++pos;
    board.Feed(data + pos, piece);
    pos += piece;
    board.TakeDue();
    board.MsUntilDue();
  }
  board.Stop();
  for (const kivbench::FixtureLogEntry& entry : board.TakeLog()) kivbench::FormatLogEntry(entry);
  return 0;
}
