/*
 * Settles where a bench and its side files live, opens the bench, and turns argument text into
 * numbers. The pid file and log paths depend only on bench directory and COM number, so programs
 * given the same two agree on them. The parsers and ReadPidFile all go through ParseUnsigned,
 * which sets the result only on success. ReportAs installs the reporter for the bench model's
 * lines, so it belongs before OpenBench.
 */
#include "tools/tool_support.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "model/bench.h"
#include "platform/files.h"
#include "platform/str_format.h"

namespace kivtools {

namespace {

// A lone "/" stays, so the root does not become an empty path; "/tmp/b//" gives "/tmp/b".
std::string WithoutTrailingSlash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Characters are checked first because strtoull would also take leading blanks and a sign, turning
// "-1" into a huge number.
bool ParseUnsigned(const std::string& text, int base, std::uint64_t max, std::uint64_t* value) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool digit = c >= '0' && c <= '9';
    const bool hexLetter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit && !(base == 16 && hexLetter)) return false;
  }
  // strtoull reports overflow through errno but does not clear it on success, so an old error
  // would look like a new one.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, base);
  if (errno != 0 || end == text.c_str() || *end != '\0' || v > max) return false;
  *value = v;
  return true;
}

// Needs a character after the prefix: "0x" alone is no prefix and then fails on its 'x'.
bool HasHexPrefix(const std::string& text) {
  return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// Only the pointer is kept, so the text given to ReportAs must outlive all reporting; a literal
// does.
const char* g_tool = "kiv-bench";

void ReportAsTool(const std::string& line) { std::fprintf(stderr, "%s: %s\n", g_tool, line.c_str()); }

}  // namespace

void ReportAs(const char* tool) {
  g_tool = tool;
  kivbench::Bench::SetReporter(ReportAsTool);
}

std::string DefaultBenchDir() {
  const char* env = std::getenv("KIV_BENCH_DIR");
  if (env != nullptr && *env != '\0') return WithoutTrailingSlash(env);
  // Joined without a separator, so this relies on ExeDir ending in '/'.
  return kiv::ExeDir() + "bench";
}

bool OpenBench(const std::string& dir, std::string* error) {
  if (!kiv::IsRegularFile(dir + "/bench.kiv")) {
    *error = "no bench in " + dir + ": run kiv-bench init <preset>";
    return false;
  }
  // The error names the file and what is wrong with it.
  if (!kivbench::Bench::UseDirectory(dir, error)) return false;
  // A lock held past the bound (or damage since the file was mapped) shows
  // here, before the command does anything.
  kivbench::Session s(kivbench::Bench::Get());
  if (!s.OnBench()) {
    // The empty error tells the caller to fail without a second message.
    error->clear();
    return false;
  }
  return true;
}

std::string ComLinkPath(int com) {
  const char* env = std::getenv("KIV_COM_DIR");
  if (env == nullptr || *env == '\0') return std::string();
  return WithoutTrailingSlash(env) + kiv::StrFormat("/COM%d", com);
}

std::string FixturePidPath(const std::string& benchDir, int com) {
  return benchDir + kiv::StrFormat("/fixture-COM%d.pid", com);
}

std::string FixtureLogPath(const std::string& benchDir, int com) {
  return benchDir + kiv::StrFormat("/log/fixture-COM%d.log", com);
}

// A file that is unreadable, empty or not a plain number also gives 0. The newline that WritePid
// adds must go first, since ParseUnsigned takes digits only.
pid_t ReadPidFile(const std::string& path) {
  const auto text = kiv::ReadWholeFile(path);
  if (!text) return 0;
  std::string digits = *text;
  while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' ')) digits.pop_back();
  std::uint64_t pid = 0;
  if (!ParseUnsigned(digits, 10, INT_MAX, &pid)) return 0;
  return static_cast<pid_t>(pid);
}

bool IsFixtureProcess(pid_t pid) {
  if (pid <= 0) return false;
  const auto comm = kiv::ReadWholeFile(kiv::StrFormat("/proc/%d/comm", static_cast<int>(pid)));
  // Matched as a prefix because comm ends in a newline.
  if (!comm || comm->rfind("kiv-fixture", 0) != 0) return false;
  // A process that has exited but is not yet reaped serves nothing.
  const auto stat = kiv::ReadWholeFile(kiv::StrFormat("/proc/%d/stat", static_cast<int>(pid)));
  if (!stat) return false;
  // The name in parentheses may itself hold ')', so the last one counts. The state letter is two
  // further on: 'S' in "812 (kiv-fixture) S 1".
  const std::size_t paren = stat->rfind(')');
  return paren == std::string::npos || paren + 2 >= stat->size() || (*stat)[paren + 2] != 'Z';
}

std::string LinkTarget(const std::string& path) {
  char buf[PATH_MAX];
  // readlink adds no terminator, so the length comes from n.
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<std::size_t>(n));
}

// "/dev/pts/7" passes; "/dev/pts/" and "/dev/pts/ptmx" do not.
bool IsPtyPath(const std::string& target) {
  static const std::string kPts = "/dev/pts/";
  if (target.rfind(kPts, 0) != 0 || target.size() == kPts.size()) return false;
  for (std::size_t i = kPts.size(); i < target.size(); ++i) {
    if (target[i] < '0' || target[i] > '9') return false;
  }
  return true;
}

bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t* value) {
  if (HasHexPrefix(text)) return ParseUnsigned(text.substr(2), 16, max, value);
  return ParseUnsigned(text, 10, max, value);
}

bool ParseSigned(const std::string& text, std::int64_t min, std::int64_t max, std::int64_t* value) {
  const bool negative = !text.empty() && text[0] == '-';
  std::uint64_t magnitude = 0;
  // Capping the magnitude at INT64_MAX keeps the negation from overflowing, so INT64_MIN cannot be
  // entered. "-0x10" gives -16.
  if (!ParseNumber(negative ? text.substr(1) : text, static_cast<std::uint64_t>(INT64_MAX), &magnitude)) return false;
  const std::int64_t v = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  if (v < min || v > max) return false;
  *value = v;
  return true;
}

// "10" is 16 here but 10 in ParseNumber.
bool ParseHex(const std::string& text, std::uint64_t max, std::uint64_t* value) {
  return ParseUnsigned(HasHexPrefix(text) ? text.substr(2) : text, 16, max, value);
}

}  // namespace kivtools
