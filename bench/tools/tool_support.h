#pragma once
// What kiv-bench and kiv-fixture share: where the bench, the COM links, the
// fixture's pid file and frame log live, and number parsing for arguments.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace kivtools {

// KIV_BENCH_DIR, else <program directory>/bench; no trailing '/'.
std::string DefaultBenchDir();
// The bench model's own lines (a damaged file, a lock held too long) go to
// stderr as "<tool>: <line>", like the tool's other refusals.
void ReportAs(const char* tool);
// Maps the bench of dir into this process and takes its lock once; false
// with *error ("no bench in DIR: run kiv-bench init <preset>", "DIR/bench.kiv
// is damaged: ...") when there is none or it cannot be used. *error is empty
// when the bench model has already said why (a lock held too long).
bool OpenBench(const std::string& dir, std::string* error);

// $KIV_COM_DIR/COM<n>; empty when KIV_COM_DIR is unset.
std::string ComLinkPath(int com);
std::string FixturePidPath(const std::string& benchDir, int com);
std::string FixtureLogPath(const std::string& benchDir, int com);
// The pid in a pid file; 0 when there is none.
pid_t ReadPidFile(const std::string& path);
// True when pid is a running kiv-fixture.
bool IsFixtureProcess(pid_t pid);
// Target of a symbolic link; empty when path is none.
std::string LinkTarget(const std::string& path);
// A link kiv-fixture could have made: to a pseudo-terminal slave.
bool IsPtyPath(const std::string& target);

// Decimal, or hexadecimal with 0x; at most max.
bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t* value);
bool ParseSigned(const std::string& text, std::int64_t min, std::int64_t max, std::int64_t* value);
// Hexadecimal with or without 0x ("E052", "0x09"); at most max.
bool ParseHex(const std::string& text, std::uint64_t max, std::uint64_t* value);

}  // namespace kivtools
