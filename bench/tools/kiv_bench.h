#pragma once
// The commands of kiv-bench, one group per file. Each takes the words after
// its name and returns the exit code: 0 done, 2 refused (with one line on
// stderr).
#include <string>
#include <vector>

namespace kivtools {

inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 2;

using Args = std::vector<std::string>;

struct Context {
  std::string benchDir;
};

// Prints "kiv-bench: <message>" on stderr and returns kExitError.
int Fail(const std::string& message);
// Opens the bench of the context; on failure prints why and returns false.
bool NeedBench(const Context& context);

// kiv_bench_fixture.cpp
int CmdFixture(const Context& context, const Args& args);
// kiv_bench_images.cpp
int CmdDump(const Context& context, const Args& args);
int CmdMkimage(const Context& context, const Args& args);

}  // namespace kivtools
