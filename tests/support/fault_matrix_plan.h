#pragma once
// The plan of a fault matrix, shared by the matrices that run kiv_tool: which
// fault modes each entry point gets, at which of its calls, and how many runs
// go on at once; with the call log's reader. Header-only.
//
// KIV_MATRIX_FULL=1 runs every mode at every position whatever the build;
// KIV_MATRIX_POSITIONS=first keeps only the first call of each entry point
// (a build that defines KIV_MATRIX_FIRST_ONLY does so by default);
// KIV_MATRIX_JOBS sets how many runs go on at once (6 by default).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model/fault_table.h"
#include "platform/str_format.h"

namespace kiv::test::matrix {

// A reset whose hub comes back this much later than it should.
inline constexpr int kLateResetMs = 3000;

struct FaultCase {
  std::string op = {};
  std::string mode = {};
  int value = 0;
  unsigned skip = 0;
  int count = 1;
  unsigned calls = 0;  // of the op in a clean run; 0 when not counted
  // Only calls at this address (addrHi < addrLo: any), on this element of
  // the bench (empty: any); the run resolves the name.
  std::int64_t addrLo = 0;
  std::int64_t addrHi = -1;
  std::string target = {};

  // What `kiv-bench fault add <target or *> ...` makes of it, on any element.
  kivbench::FaultRecipe Entry() const {
    kivbench::FaultRecipe f{.op = op, .value = value, .addrLo = addrLo, .addrHi = addrHi, .skip = skip, .count = count};
    if (!kivbench::FaultModeNamed(mode, &f.mode)) ADD_FAILURE() << "fault mode " << mode;
    return f;
  }
  std::string Text() const {
    std::string text = (target.empty() ? "" : target + " ") + op + " " + mode;
    if (mode == "value" || mode == "late") text += " value=" + std::to_string(value);
    if (addrHi >= addrLo) {
      text += kiv::StrFormat(" addr=0x%llX:0x%llX", static_cast<unsigned long long>(addrLo),
                             static_cast<unsigned long long>(addrHi));
    }
    if (calls == 0) return text + kiv::StrFormat(" at call %u", skip + 1);
    return text + kiv::StrFormat(" at call %u of %u", skip + 1, calls);
  }
};

// Entry points whose data a "value" fault changes on the bench (a read's
// result, the bytes a write stores, a handle, a location or a speed code).
inline bool CarriesData(const std::string& op) {
  static const std::set<std::string> kData = {
      "QvHub_Open", "QvMultiHub_Open", "QvHub_ReadFlash2", "QvHub_WriteFlash2", "QvHub_ReadMem", "QvHub_WriteMem",
      "QvHub_ReadEfuse", "QvHub_WriteEfuse", "QvHub_Status", "QvHub_Speed", "QvHub_GetLocation",
      "QvHub_TPCConnection", "QvHub_VDMGetICStatus", "QvHub_CtlPipeOut", "QvHub_CtlPipeIn", "QvHub_TpcPhyRead",
      "QvHub_TpcPhyWrite", "QvHub_PhyRead", "QvHub_SmbusReadMemory", "QvHub_SmbusWriteMemory", "QvHub_SmbusReadPhy",
      "QvHub_SmbusWritePhy", "QvHub_SmbusReadEfuse", "QvHub_SmbusWriteEfuse", "QvHub_SmbusReadFlash2",
      "QvHub_SmbusWriteFlash2", "QvHub_SmbusGetICStatus2", "QvHub_SmbusCheckCodeCRCValid"};
  return kData.count(op) != 0;
}

// How late an entry point answers in a "late" run. The flows' tightest
// waits on a single call are the hub's return after a reset (it is off the
// bus for 250 ms, and a flow that looks for it to leave must look in time)
// and the 128 ms pause after a reset; the transfer time-out is 5000 ms. So
// 100 ms for the calls that start a reset, 400 ms for the
// rest: a late answer of either size must leave the verdict as it was.
inline int LateMs(const std::string& op) {
  static const std::set<std::string> kStartsReset = {"QvHub_FWReset", "QvHub_ResetCode", "QvHub_SWReset",
                                                     "QvHub_SmbusReset2Flash2", "QvHub_SmbusReset2Rom2"};
  return kStartsReset.count(op) != 0 ? 100 : 400;
}

// Whether the new modes (late and never on the entry points) run in every
// position: KIV_MATRIX_FULL=1 does so; otherwise they run at the first call
// only, which keeps the matrix inside the suite's time.
inline bool FullMatrix() {
  const char* env = std::getenv("KIV_MATRIX_FULL");
  return env != nullptr && std::strcmp(env, "1") == 0;
}

// The modes that make sense for an op: -1 garbles every byte of a value.
// timing: the modes of a slow or mute device (never, late) on an entry point.
inline std::vector<FaultCase> ModesOf(const std::string& op, bool timing) {
  if (op == "reset") {
    if (timing) return {};
    return {{.op = op, .mode = "drop"}, {.op = op, .mode = "never"},
            {.op = op, .mode = "late", .value = kLateResetMs}};
  }
  if (timing) return {{.op = op, .mode = "never"}, {.op = op, .mode = "late", .value = LateMs(op)}};
  std::vector<FaultCase> modes = {{.op = op, .mode = "fail"}, {.op = op, .mode = "drop"}};
  if (CarriesData(op)) modes.push_back({.op = op, .mode = "value", .value = -1});
  return modes;
}

inline bool FirstPositionOnly() {
  const char* env = std::getenv("KIV_MATRIX_POSITIONS");
  if (env != nullptr && *env != '\0') return std::strcmp(env, "first") == 0;
#ifdef KIV_MATRIX_FIRST_ONLY
  return true;
#else
  return false;
#endif
}

inline int Jobs() {
  const char* env = std::getenv("KIV_MATRIX_JOBS");
  const int n = env != nullptr ? std::atoi(env) : 0;
  return n > 0 ? n : 6;
}

inline std::vector<FaultCase> Plan(const std::map<std::string, unsigned>& calls) {
  std::vector<FaultCase> plan;
  for (const auto& [op, n] : calls) {
    if (n == 0) continue;
    std::set<unsigned> skips = {0};
    if (!FirstPositionOnly() || FullMatrix()) skips.insert({n / 2, n - 1});
    for (const bool timing : {false, true}) {
      for (FaultCase f : ModesOf(op, timing)) {
        for (unsigned skip : skips) {
          if (timing && skip != 0 && !FullMatrix()) continue;
          f.skip = skip;
          f.calls = n;
          plan.push_back(f);
        }
      }
    }
  }
  return plan;
}

// The last lines of the console, for a report.
inline std::string Tail(const std::string& text, int lines) {
  std::size_t at = text.size();
  while (at > 0 && (text[at - 1] == '\n' || text[at - 1] == '\r')) --at;
  std::size_t from = at;
  for (int n = 0; n < lines && from > 0; ++n) {
    from = text.rfind('\n', from - 1);
    if (from == std::string::npos) {
      from = 0;
      break;
    }
  }
  std::string tail = text.substr(from, at - from);
  std::replace(tail.begin(), tail.end(), '\n', '|');
  return tail;
}

inline std::map<std::string, unsigned> CountCalls(const std::string& log) {
  std::map<std::string, unsigned> calls;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    // "<ms> pid <pid> tid <tid> <entry>(<args>) = <result>"
    std::istringstream words(line);
    std::string word;
    for (int i = 0; i < 6 && words >> word; ++i) {
    }
    const std::size_t paren = word.find('(');
    if (paren != std::string::npos && paren > 0) ++calls[word.substr(0, paren)];
  }
  return calls;
}

}  // namespace kiv::test::matrix
