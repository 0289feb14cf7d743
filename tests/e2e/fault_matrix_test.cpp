// The fault matrix of the command-line actions: no injected fault may end as
// a pass unless the device really is as the action asked.
//
// For each action a clean run with the call log shows which entry points it
// calls; a second clean run with harmless probe faults ("late" by 0 ms, which
// every entry point and the reset return ignore) counts how often each one
// reaches the fault check. Then every entry point gets, one run each, every
// fault mode that applies to it at its first, middle and last call: a single
// hit (count 1), as a transient fault is where a flow that forgets to check
// a result slips through; a fault that lasts fails every later call too and
// so is the easier case. Each run has a bench and a program directory of its
// own. A run must end either failed (non-zero exit code and a red line on the
// console) or passed with the device, read from the bench itself, exactly as
// asked. Anything else is listed: false passes, and runs that ended unclear
// (non-zero exit code without a fail line, or no end at all).
//
// A scenario may add faults of its own beside the plan (a wrong value at
// one address, a fault on one chip), or run only those.
//
// The entry points also get a device that answers late (within the flow's
// waits: the verdict must be the clean run's) and one that never answers
// (the call fails after the transfer time-out). Those two run at the first
// call only unless KIV_MATRIX_FULL=1, which runs every mode at every
// position whatever the build.
//
// KIV_MATRIX_POSITIONS=first keeps only the first call of each entry point
// (the sanitizer builds do so by default); KIV_MATRIX_JOBS sets how many runs
// go on at once (6 by default).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/bench.h"
#include "model/hub_ops.h"
#include "model/image_writer.h"
#include "model/pd_ops.h"
#include "model/state.h"
#include "platform/files.h"
#include "platform/str_format.h"
#include "support/bench_mapping.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/fault_matrix_plan.h"
#include "support/image_fields.h"
#include "support/preset_path.h"
#include "support/program_copy.h"
#include "support/temp_dir.h"
#include "support/terminal_run.h"

namespace {

using kiv::test::Attached;
using kiv::test::InitBenchDirectory;
using kiv::test::WithBench;
using Words = std::vector<std::string>;

constexpr const char* kActionTimeScale = "0.1";
constexpr auto kRunLimit = std::chrono::seconds(90);
constexpr const char* kRedLine = "\x1b[91m";

// ---- the bench as it stands, read from the bench file ----------------------

struct ChipView {
  bool present = false;  // on the bus, or coming back from a reset
  bool flashCode = false;
  std::uint16_t version = 0;  // of the code it runs
  int revision = 0;
  std::string flash;        // the physical flash
  std::string runningBank;  // what it boots from: the bank it runs, or the whole flash
  std::string efuse;
};

struct PdView {
  bool flashCode = false;
  int area = 0;
  std::string runningArea;
};

struct BenchView {
  std::map<std::string, ChipView> chips;
  std::map<std::string, PdView> pds;
};

BenchView Snapshot(kivbench::Session& s) {
  namespace kb = kivbench;
  BenchView view;
  for (int i = 0; i < kb::kMaxElements; ++i) {
    const kb::Element& e = s.E(i);
    if (e.used == 0) continue;
    if (e.kind == kb::ElementKind::kChip) {
      const kb::ChipState& c = e.chip;
      const kb::ChipBlob& blob = s.Chip(i);
      ChipView v;
      v.present = Attached(s, i);
      v.flashCode = c.run == kb::CodeKind::kFlash;
      v.revision = c.revision;
      v.flash.assign(reinterpret_cast<const char*>(blob.flash), kb::hub::PhysFlashBytes(c));
      if (c.layout == kb::FlashLayout::kLinear) {
        v.runningBank = v.flash;
      } else {
        for (std::uint32_t o = 0; o < kb::hub::kBankBytes; ++o)
          v.runningBank.push_back(static_cast<char>(blob.flash[kb::hub::Map(c.curBank, o)]));
      }
      v.version = v.flashCode ? kb::VersionAt(reinterpret_cast<const std::uint8_t*>(v.runningBank.data()),
                                              static_cast<std::uint32_t>(v.runningBank.size()))
                              : c.romVersion;
      v.efuse.assign(reinterpret_cast<const char*>(blob.efuse), kb::kChipEfuseBytes);
      view.chips[e.name] = v;
    } else if (e.kind == kb::ElementKind::kPd) {
      PdView v;
      v.flashCode = e.pd.run == kb::CodeKind::kFlash;
      v.area = e.pd.area;
      v.runningArea.assign(reinterpret_cast<const char*>(s.Pd(i).flash) + v.area * kb::pd::kAreaBytes,
                           kb::pd::kAreaBytes);
      view.pds[e.name] = v;
    }
  }
  return view;
}

// ---- what each action must leave ------------------------------------------

struct Images {
  std::string fw;      // fw_v0123.bin
  std::string fwDual;  // fw_dual_v0123.bin
  std::string efuse;   // efuse.bin
  std::string pd;      // pd_v0103.bin
};

std::uint16_t ImageVersion(const std::string& image) {
  return kivbench::VersionAt(reinterpret_cast<const std::uint8_t*>(image.data()),
                             static_cast<std::uint32_t>(image.size()));
}

std::string FirstDifference(const std::string& got, const std::string& want) {
  if (got.size() < want.size()) return kiv::StrFormat("only %zu bytes", got.size());
  const auto at = std::mismatch(want.begin(), want.end(), got.begin());
  if (at.first == want.end()) return std::string();
  const std::size_t offset = static_cast<std::size_t>(at.first - want.begin());
  return kiv::StrFormat("differs at 0x%zX (0x%02X, not 0x%02X)", offset, static_cast<unsigned>(got[offset] & 0xFF),
                        static_cast<unsigned>(want[offset] & 0xFF));
}

// Appends "name: what" to *why when cond fails.
void Need(std::string* why, bool cond, const std::string& name, const std::string& what) {
  if (cond) return;
  if (!why->empty()) *why += "; ";
  *why += name + ": " + what;
}

void NeedRunning(std::string* why, const BenchView& v, const std::string& chip) {
  const ChipView& c = v.chips.at(chip);
  Need(why, c.present, chip, "off the bus");
  Need(why, c.flashCode, chip, "runs its ROM code");
}

void NeedFirmware(std::string* why, const BenchView& v, const std::string& chip, const std::string& image) {
  NeedRunning(why, v, chip);
  const ChipView& c = v.chips.at(chip);
  const std::string diff = FirstDifference(c.runningBank, image);
  Need(why, diff.empty(), chip, "the flash it boots " + diff);
  Need(why, c.version == ImageVersion(image), chip,
       kiv::StrFormat("runs version %04X, not %04X", c.version, ImageVersion(image)));
}

// A chip the action had no business changing. It may have left the bus, as
// a drop fault on it does without the program's help.
void NeedUntouched(std::string* why, const BenchView& before, const BenchView& after, const std::string& chip) {
  const ChipView& b = before.chips.at(chip);
  const ChipView& a = after.chips.at(chip);
  Need(why, a.flashCode == b.flashCode, chip, a.flashCode ? "left in flash code" : "left in its ROM code");
  Need(why, a.flash == b.flash, chip, "flash changed, " + FirstDifference(a.flash, b.flash));
  Need(why, a.efuse == b.efuse, chip, "efuse changed, " + FirstDifference(a.efuse, b.efuse));
}

void NeedPdUntouched(std::string* why, const BenchView& before, const BenchView& after, const std::string& pd) {
  const PdView& b = before.pds.at(pd);
  const PdView& a = after.pds.at(pd);
  Need(why, a.flashCode == b.flashCode && a.area == b.area && a.runningArea == b.runningArea, pd,
       "code or area changed");
}

// The 40 bytes of an efuse file that a chip of this revision takes.
std::string EfuseHalf(const std::string& file, int revision) { return file.substr(revision > 3 ? 40 : 0, 40); }

// ---- the actions ------------------------------------------------------------

// Makes the device before the run, on the bench file.
using Arrange = std::function<void(kivbench::Session&, const Images&)>;
// Writes a further image file into the bench directory.
using Derive = std::function<void(const std::string& benchDir, const Images&)>;
using Check = std::function<std::string(const BenchView& before, const BenchView& after, const Images&)>;

struct ActionScenario {
  std::string name;
  std::string preset;  // bench/presets/<preset>.toml
  Words args;          // "@file" stands for a file of the bench directory
  Arrange arrange = {};  // may be empty
  Derive derive = {};    // may be empty
  std::string mustFail = {};  // why no run can pass here (empty: a pass is judged by check)
  Check check = {};       // empty when mustFail
  // Faults run beside the plan of every entry point's calls; with planned
  // false they are the only ones.
  std::vector<kiv::test::matrix::FaultCase> faults = {};
  bool planned = true;
  // A chip that the run's discovery takes off the bus, at each call the
  // discovery passes make on it (DiscoveryDrops).
  std::string dropsInDiscovery = {};
};

void PutFlash(kivbench::Session& s, const std::string& chip, const std::string& image) {
  std::memcpy(s.Chip(s.FindElement(chip)).flash, image.data(), image.size());
}

void PutEfuse(kivbench::Session& s, const std::string& chip, const std::string& bytes) {
  std::memcpy(s.Chip(s.FindElement(chip)).efuse, bytes.data(), bytes.size());
}

std::string FlipByte(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
  return bytes;
}

// One read of the chip revision that reports success with 0, the revision
// that takes the first half of the efuse file, on "top" (revision 4): the
// first of the flow's reads or the second.
std::vector<kiv::test::matrix::FaultCase> RevisionReadAsZero() {
  std::vector<kiv::test::matrix::FaultCase> out;
  for (const unsigned skip : {0u, 1u}) {
    out.push_back({.op = "QvHub_ReadMem", .mode = "value", .value = 0, .skip = skip, .addrLo = 0xDFFF,
                   .addrHi = 0xDFFF});
  }
  return out;
}

// The matrix bench: "top" on the PC with "child" on its port 1 and "pd1"
// behind it; "top" runs 0120 and the images are 0123 and PD 1.3.
std::vector<ActionScenario> ActionScenarios() {
  const auto topEfuseHalf = [](kivbench::Session& s, const Images& im) {
    return EfuseHalf(im.efuse, s.E(s.FindElement("top")).chip.revision);
  };
  std::vector<ActionScenario> out;
  out.push_back({.name = "write",
                 .preset = "matrix",
                 .args = {"-w", "@fw_v0123.bin"},
                 .check = [](const BenchView& b, const BenchView& a, const Images& im) {
                   std::string why;
                   NeedFirmware(&why, a, "top", im.fw);
                   Need(&why, a.chips.at("top").efuse == b.chips.at("top").efuse, "top", "efuse changed");
                   NeedUntouched(&why, b, a, "child");
                   NeedPdUntouched(&why, b, a, "pd1");
                   return why;
                 }});
  // The image's vendor-info area stands one search step lower, so the hub
  // finds no boot marker: it cannot run what it is given, so no update of it
  // can pass.
  out.push_back({.name = "write_unbootable",
                 .preset = "matrix",
                 .args = {"-w", "@fw_unbootable.bin"},
                 .derive =
                     [](const std::string& dir, const Images& im) {
                       std::string error;
                       const std::vector<BYTE> fw(im.fw.begin(), im.fw.end());
                       const std::vector<BYTE> moved = kiv::test::LowerVendorInfo(fw);
                       kiv::WriteFileInPlace(dir + "/fw_unbootable.bin", std::string(moved.begin(), moved.end()),
                                             &error);
                     },
                 .mustFail = "the hub cannot boot this image"});
  out.push_back({.name = "write_dual_bank",
                 .preset = "matrix_dual",
                 .args = {"-w", "@fw_dual_v0123.bin"},
                 .check = [](const BenchView&, const BenchView& a, const Images& im) {
                   std::string why;
                   NeedFirmware(&why, a, "top", im.fwDual);
                   return why;
                 }});
  out.push_back({.name = "efuse",
                 .preset = "matrix",
                 .args = {"-f", "@efuse.bin"},
                 .check = [](const BenchView& b, const BenchView& a, const Images& im) {
                   std::string why;
                   const ChipView& top = a.chips.at("top");
                   NeedRunning(&why, a, "top");
                   Need(&why, top.efuse.substr(0, 40) == EfuseHalf(im.efuse, top.revision), "top",
                        "efuse " + FirstDifference(top.efuse, EfuseHalf(im.efuse, top.revision)));
                   Need(&why, top.efuse.substr(40) == b.chips.at("top").efuse.substr(40), "top",
                        "efuse past byte 40 changed");
                   Need(&why, top.flash == b.chips.at("top").flash, "top", "flash changed");
                   NeedUntouched(&why, b, a, "child");
                   return why;
                 },
                 .faults = RevisionReadAsZero()});
  const Check unchanged = [](const BenchView& b, const BenchView& a, const Images&) {
    std::string why;
    NeedRunning(&why, a, "top");
    for (const char* chip : {"top", "child"}) NeedUntouched(&why, b, a, chip);
    NeedPdUntouched(&why, b, a, "pd1");
    return why;
  };
  out.push_back({.name = "checkflash_match",
                 .preset = "matrix",
                 .args = {"-level", "1", "-checkflash", "@fw_v0123.bin"},
                 .arrange = [](kivbench::Session& s, const Images& im) { PutFlash(s, "top", im.fw); },
                 .check = unchanged});
  // The version matches; one byte of the code does not.
  out.push_back({.name = "checkflash_mismatch",
                 .preset = "matrix",
                 .args = {"-level", "1", "-checkflash", "@fw_v0123.bin"},
                 .arrange = [](kivbench::Session& s,
                               const Images& im) { PutFlash(s, "top", FlipByte(im.fw, 0x4000)); },
                 .mustFail = "the device does not match"});
  out.push_back({.name = "checkefuse_match",
                 .preset = "matrix",
                 .args = {"-checkefuse", "@efuse.bin"},
                 .arrange = [topEfuseHalf](kivbench::Session& s,
                                           const Images& im) { PutEfuse(s, "top", topEfuseHalf(s, im)); },
                 .check = unchanged,
                 .faults = RevisionReadAsZero()});
  out.push_back({.name = "checkefuse_mismatch",
                 .preset = "matrix",
                 .args = {"-checkefuse", "@efuse.bin"},
                 .arrange = [topEfuseHalf](kivbench::Session& s,
                                           const Images& im) { PutEfuse(s, "top", FlipByte(topEfuseHalf(s, im), 17)); },
                 .mustFail = "the device does not match"});
  // The efuse holds the half of the file for revisions up to 3, which "top"
  // is not: only a revision taken wrongly could pass it.
  out.push_back({.name = "checkefuse_other_half",
                 .preset = "matrix",
                 .args = {"-checkefuse", "@efuse.bin"},
                 .arrange = [](kivbench::Session& s, const Images& im) { PutEfuse(s, "top", EfuseHalf(im.efuse, 0)); },
                 .mustFail = "the efuse holds the half of another revision",
                 .faults = RevisionReadAsZero(),
                 .planned = false});
  // Two top hubs: "hub1" is the first, and leaves the bus while the run's
  // discovery reads it. A run may pass only on hub1, never on hub2.
  out.push_back({.name = "write_first_of_two",
                 .preset = "matrix_two",
                 .args = {"-w", "@fw_v0123.bin"},
                 .check = [](const BenchView& b, const BenchView& a, const Images& im) {
                   std::string why;
                   NeedFirmware(&why, a, "hub1", im.fw);
                   NeedUntouched(&why, b, a, "hub2");
                   return why;
                 },
                 .planned = false,
                 .dropsInDiscovery = "hub1"});
  out.push_back({.name = "efuse_first_of_two",
                 .preset = "matrix_two",
                 .args = {"-f", "@efuse.bin"},
                 .check = [](const BenchView& b, const BenchView& a, const Images& im) {
                   std::string why;
                   const ChipView& hub1 = a.chips.at("hub1");
                   NeedRunning(&why, a, "hub1");
                   Need(&why, hub1.efuse.substr(0, 40) == EfuseHalf(im.efuse, hub1.revision), "hub1",
                        "efuse " + FirstDifference(hub1.efuse, EfuseHalf(im.efuse, hub1.revision)));
                   NeedUntouched(&why, b, a, "hub2");
                   return why;
                 },
                 .planned = false,
                 .dropsInDiscovery = "hub1"});
  // Both hubs of the cascade run 0120: each is updated, the child first. A
  // child that a drop fault took off the bus before anything was written to
  // it is not there to be checked.
  const Check cascadeHolds = [](const BenchView& b, const BenchView& a, const Images& im) {
    std::string why;
    for (const char* chip : {"top", "child"}) {
      const ChipView& now = a.chips.at(chip);
      if (!now.present && now.flash == b.chips.at(chip).flash) continue;
      NeedFirmware(&why, a, chip, im.fw);
      Need(&why, a.chips.at(chip).efuse == b.chips.at(chip).efuse, chip, "efuse changed");
    }
    NeedPdUntouched(&why, b, a, "pd1");
    return why;
  };
  out.push_back({.name = "checkall_update",
                 .preset = "matrix",
                 .args = {"-checkAll", "@fw_v0123.bin"},
                 .check = cascadeHolds});
  out.push_back({.name = "checkall_match",
                 .preset = "matrix",
                 .args = {"-checkAll", "@fw_v0123.bin"},
                 .arrange =
                     [](kivbench::Session& s, const Images& im) {
                       PutFlash(s, "top", im.fw);
                       PutFlash(s, "child", im.fw);
                     },
                 .check = cascadeHolds});
  out.push_back({.name = "pd_update",
                 .preset = "matrix",
                 .args = {"-w", "-slaveaddr", "0xD4", "@pd_v0103.bin"},
                 .check = [](const BenchView& b, const BenchView& a, const Images& im) {
                   std::string why;
                   const PdView& pd = a.pds.at("pd1");
                   Need(&why, pd.flashCode, "pd1", "runs its ROM code");
                   Need(&why, FirstDifference(pd.runningArea, im.pd).empty(), "pd1",
                        kiv::StrFormat("code area %d ", pd.area) + FirstDifference(pd.runningArea, im.pd));
                   for (const char* chip : {"top", "child"}) NeedUntouched(&why, b, a, chip);
                   return why;
                 }});
  return out;
}

// ---- faults -----------------------------------------------------------------

using kiv::test::matrix::FaultCase;
using kiv::test::matrix::Jobs;
using kiv::test::matrix::Plan;
using kiv::test::matrix::Tail;
using kiv::test::matrix::CountCalls;

// ---- one run ----------------------------------------------------------------

enum class ActionVerdict { kFailed, kPassed, kFalsePass, kUnclear, kSetupError };

struct ActionOutcome {
  ActionVerdict verdict = ActionVerdict::kSetupError;
  std::string why;
  std::string out;                         // the console, escapes removed
  std::map<std::string, unsigned> hits;    // of the faults, by op
  std::map<std::string, unsigned> logged;  // calls in the call log, by entry point
};

// The console text without its colour and cursor escapes.
std::string PlainText(const std::string& terminal) {
  std::string out;
  for (std::size_t i = 0; i < terminal.size(); ++i) {
    if (terminal[i] != '\x1b') {
      out += terminal[i];
      continue;
    }
    if (i + 1 < terminal.size() && terminal[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < terminal.size() && !std::isalpha(static_cast<unsigned char>(terminal[j]))) ++j;
      i = j;
    } else {
      ++i;  // ESC 7, ESC 8
    }
  }
  return out;
}


Images LoadImages(const std::string& benchDir) {
  const auto read = [&benchDir](const char* name) {
    return kiv::ReadWholeFile(benchDir + "/" + name).value_or(std::string());
  };
  return Images{.fw = read("fw_v0123.bin"), .fwDual = read("fw_dual_v0123.bin"), .efuse = read("efuse.bin"),
                .pd = read("pd_v0103.bin")};
}

ActionOutcome RunActionOnce(const ActionScenario& sc, const std::vector<FaultCase>& faults, bool callLog) {
  ActionOutcome o;
  kiv::test::TempDir tmp;
  const std::string prog = tmp.path() + "prog/";
  const std::string work = tmp.path() + "work/";
  const std::string bench = tmp.path() + "bench";
  kiv::test::CopyProgramDir(KIV_PROGRAM_DIR, prog);
  std::filesystem::create_directories(work);
  // The PD controller answers at 0xD4 (212); serial numbers and CRCs are
  // not inserted, so the bytes written are the file's.
  tmp.Write("prog/config.ini", "[KIV Config]\r\nSMBus Slave Addr=212\r\n");

  // What kiv-bench init, set and fault add do, in this process: a run then
  // costs one child process, which counts under the sanitizers.
  const std::string preset = kiv::test::PresetPath(sc.preset);
  std::string error;
  if (!InitBenchDirectory(preset, bench, &error)) {
    o.why = "bench init: " + error;
    return o;
  }
  const Images images = LoadImages(bench);
  if (sc.derive) sc.derive(bench, images);
  BenchView before;
  bool injected = true;
  if (!WithBench(bench, &error, [&](kivbench::Session& s) {
        if (sc.arrange) sc.arrange(s, images);
        for (const FaultCase& f : faults) {
          kivbench::FaultRecipe r = f.Entry();
          if (!f.target.empty()) r.element = s.FindElement(f.target);
          injected = injected && s.AddFault(r, &error);
        }
        before = Snapshot(s);
      }) ||
      !injected) {
    o.why = "bench: " + error;
    return o;
  }

  Words args;
  for (const std::string& a : sc.args) args.push_back(a.starts_with("@") ? bench + "/" + a.substr(1) : a);
  std::map<std::string, std::string> env = {
      {"KIV_BENCH_DIR", bench}, {"KIV_TIME_SCALE", kActionTimeScale}, {"TERM", "xterm"}};
  if (callLog) env["KIV_BENCH_CALLLOG"] = tmp.File("calls.log");
  kiv::test::ChildOptions options;
  options.environment = kiv::test::ToolEnvironment(env);
  options.cwd = work;
  options.limit = kRunLimit;
  const kiv::test::ToolResult run = kiv::test::RunChildOnTerminal(prog + "kiv_tool", args, options);
  o.out = PlainText(run.out);

  BenchView after;
  if (!WithBench(bench, &error, [&](kivbench::Session& s) {
        after = Snapshot(s);
        for (const kivbench::Fault& f : s.H().faults)
          if (f.used != 0) o.hits[f.op] += f.hits;
      })) {
    o.why = "bench: " + error;
    return o;
  }
  if (callLog) o.logged = CountCalls(kiv::ReadWholeFile(tmp.File("calls.log")).value_or(std::string()));

  const bool redLine = run.out.find(kRedLine) != std::string::npos;
  if (run.exitCode < 0) {
    o.verdict = ActionVerdict::kUnclear;
    o.why = "did not end (killed after the time limit, or crashed)";
  } else if (run.exitCode != 0) {
    o.verdict = redLine ? ActionVerdict::kFailed : ActionVerdict::kUnclear;
    if (!redLine) o.why = kiv::StrFormat("exit code %d without a fail line", run.exitCode);
  } else if (!sc.mustFail.empty()) {
    o.verdict = ActionVerdict::kFalsePass;
    o.why = "passed, but " + sc.mustFail;
  } else {
    o.why = sc.check(before, after, images);
    o.verdict = o.why.empty() ? ActionVerdict::kPassed : ActionVerdict::kFalsePass;
  }
  return o;
}

const char* ActionVerdictName(ActionVerdict v) {
  switch (v) {
    case ActionVerdict::kFailed: return "failed";
    case ActionVerdict::kPassed: return "passed";
    case ActionVerdict::kFalsePass: return "FALSE PASS";
    case ActionVerdict::kUnclear: return "UNCLEAR END";
    case ActionVerdict::kSetupError: return "SETUP ERROR";
  }
  return "?";
}

std::string ActionReport(const ActionOutcome& o) {
  return std::string(ActionVerdictName(o.verdict)) + (o.why.empty() ? "" : ": " + o.why) + "\n    console: ..." +
         Tail(o.out, 3);
}

// The entry points a discovery pass calls on each maker hub, and the
// address of the one memory read among them.
struct DiscoveryCall {
  const char* op;
  std::int64_t addr;  // -1: any
};
constexpr DiscoveryCall kDiscoveryCalls[] = {
    {.op = "QvHub_Open", .addr = -1},        {.op = "QvHub_Speed", .addr = -1},
    {.op = "QvHub_VdCmdEnable", .addr = -1}, {.op = "QvHub_GetLocation", .addr = -1},
    {.op = "QvHub_ReadMem", .addr = 0xE052},
};

FaultCase OnDiscoveryCall(const DiscoveryCall& call, const std::string& chip) {
  FaultCase f{.op = call.op, .mode = "late", .count = -1, .target = chip};
  if (call.addr >= 0) f.addrLo = f.addrHi = call.addr;
  return f;
}

// A drop of the chip at each of its calls of each entry point that the
// discovery makes (at the first only where the plan keeps to the first
// call): such a run ends in the discovery, so they cost little. A run whose
// words choose no hub counts them, the discovery passes being the same for
// every form.
std::vector<FaultCase> DiscoveryDrops(const ActionScenario& sc) {
  ActionScenario discoveryOnly = sc;
  discoveryOnly.args = {"-port", "9", "-level", "1", "-showver"};
  std::vector<FaultCase> probes;
  for (const DiscoveryCall& call : kDiscoveryCalls) probes.push_back(OnDiscoveryCall(call, sc.dropsInDiscovery));
  const ActionOutcome counted = RunActionOnce(discoveryOnly, probes, false);
  std::vector<FaultCase> drops;
  for (const DiscoveryCall& call : kDiscoveryCalls) {
    const unsigned n = counted.hits.count(call.op) != 0 ? counted.hits.at(call.op) : 0;
    if (n == 0) {
      ADD_FAILURE() << "the discovery makes no " << call.op << " call on " << sc.dropsInDiscovery << ": "
                    << ActionReport(counted);
      continue;
    }
    const unsigned positions = kiv::test::matrix::FirstPositionOnly() && !kiv::test::matrix::FullMatrix() ? 1 : n;
    for (unsigned skip = 0; skip < positions; ++skip) {
      FaultCase f = OnDiscoveryCall(call, sc.dropsInDiscovery);
      f.mode = "drop";
      f.count = 1;
      f.skip = skip;
      f.calls = n;
      drops.push_back(f);
    }
  }
  return drops;
}

// ---- the test ---------------------------------------------------------------

std::string ToolWords(const ActionScenario& sc) {
  std::string line;
  for (const std::string& a : sc.args) line += (line.empty() ? "" : " ") + (a.starts_with("@") ? "bench/" + a.substr(1) : a);
  return line;
}

// The parameter's name is all a test's name needs to tell.
void PrintTo(const ActionScenario& sc, std::ostream* os) { *os << sc.name; }

class FaultMatrix : public ::testing::TestWithParam<ActionScenario> {};

TEST_P(FaultMatrix, NoInjectedFaultEndsAsAFalsePass) {
  const ActionScenario& sc = GetParam();
  const ActionVerdict cleanVerdict = sc.mustFail.empty() ? ActionVerdict::kPassed : ActionVerdict::kFailed;

  // The clean run, the first of the matrix: its call log names the entry
  // points of the action.
  const ActionOutcome clean = RunActionOnce(sc, {}, true);
  ASSERT_TRUE(clean.verdict != ActionVerdict::kSetupError && clean.verdict != ActionVerdict::kUnclear)
      << "clean run " << ActionReport(clean) << "\n" << clean.out;
  ASSERT_FALSE(clean.logged.empty()) << "no call log";

  // How often each of them reaches the fault check, and the reset return.
  std::vector<FaultCase> plan;
  if (sc.planned) {
    std::vector<FaultCase> probes;
    for (const auto& [entry, n] : clean.logged) probes.push_back({.op = entry, .mode = "late", .count = -1});
    probes.push_back({.op = "reset", .mode = "late", .count = -1});
    ASSERT_LE(probes.size(), static_cast<std::size_t>(kivbench::kMaxFaults));
    const ActionOutcome probed = RunActionOnce(sc, probes, false);
    ASSERT_EQ(probed.verdict, clean.verdict) << "probed run " << ActionReport(probed) << "\n" << probed.out;
    plan = Plan(probed.hits);
  }
  plan.insert(plan.end(), sc.faults.begin(), sc.faults.end());
  if (!sc.dropsInDiscovery.empty()) {
    const std::vector<FaultCase> drops = DiscoveryDrops(sc);
    plan.insert(plan.end(), drops.begin(), drops.end());
  }
  ASSERT_FALSE(plan.empty());
  std::vector<ActionOutcome> outcomes(plan.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < Jobs(); ++w) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < plan.size(); i = next++) outcomes[i] = RunActionOnce(sc, {plan[i]}, false);
    });
  }
  for (std::thread& t : workers) t.join();

  std::map<ActionVerdict, int> tally;
  std::string wrong;
  std::string mutePasses;
  // The verdict of each op's "fail" by call, to tell a call the flow asks
  // again (a fail there passes too) from one whose answer it does not use.
  std::map<std::pair<std::string, unsigned>, ActionVerdict> failedCall;
  for (std::size_t i = 0; i < plan.size(); ++i)
    if (plan[i].mode == "fail") failedCall[{plan[i].op, plan[i].skip}] = outcomes[i].verdict;
  ++tally[clean.verdict];
  if (clean.verdict != cleanVerdict) wrong += "  " + sc.name + ": no fault -> " + ActionReport(clean) + "\n";
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const ActionOutcome& o = outcomes[i];
    ++tally[o.verdict];
    // A late answer within the flow's waits is no fault of the device: it
    // must not turn a pass into a fail.
    if (plan[i].mode == "late" && plan[i].op != "reset" && o.verdict == ActionVerdict::kFailed &&
        cleanVerdict == ActionVerdict::kPassed) {
      wrong += "  " + sc.name + ": " + plan[i].Text() + " -> failed, though the answer came in time\n    console: ..." +
               Tail(o.out, 3) + "\n";
      continue;
    }
    // A call that never answers passes only where the flow asks again or
    // does not need its answer; the device has been checked, the list is
    // for review.
    if (plan[i].mode == "never" && plan[i].op != "reset" && o.verdict == ActionVerdict::kPassed) {
      const auto fail = failedCall.find({plan[i].op, plan[i].skip});
      mutePasses += "  " + plan[i].Text() +
                    (fail == failedCall.end()                 ? ""
                     : fail->second == ActionVerdict::kPassed ? " (a fail there passes too)"
                                                              : " (a fail there fails)") +
                    "\n";
    }
    if (o.verdict == ActionVerdict::kFailed || o.verdict == ActionVerdict::kPassed) continue;
    wrong += "  " + sc.name + ": " + plan[i].Text() + " -> " + ActionReport(o) + "\n";
  }
  const std::string summary =
      kiv::StrFormat("fault matrix: %zu runs, %d failed, %d correct passes, %d false passes", plan.size() + 1,
                     tally[ActionVerdict::kFailed], tally[ActionVerdict::kPassed], tally[ActionVerdict::kFalsePass]);
  const int unclear = tally[ActionVerdict::kUnclear] + tally[ActionVerdict::kSetupError];
  std::cout << "[" << sc.name << "] " << summary
            << (unclear != 0 ? kiv::StrFormat(", %d unclear ends", unclear) : std::string()) << "\n";
  if (!mutePasses.empty())
    std::cout << "[" << sc.name << "] passed, device as asked, with a call that never answered:\n" << mutePasses;
  EXPECT_TRUE(wrong.empty()) << summary << "\n"
                             << "(to repeat one: kiv-bench init " << sc.preset
                             << ", kiv-bench fault add '*' <op> <mode> value=V skip=<call - 1> count=1, kiv_tool "
                             << ToolWords(sc) << ")\n"
                             << wrong;
}

INSTANTIATE_TEST_SUITE_P(Actions, FaultMatrix, ::testing::ValuesIn(ActionScenarios()),
                         [](const ::testing::TestParamInfo<ActionScenario>& p) { return p.param.name; });

}  // namespace
