// kiv-bench: the control tool of the simulated bench.
//
//   kiv-bench [--bench DIR] <command> ...
//
// The bench directory is DIR, else KIV_BENCH_DIR, else <program dir>/bench.
// Every change goes straight into the mapped bench file, so a running program
// sees it at its next call.
#include "tools/kiv_bench.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "model/bench.h"
#include "model/fixture_ops.h"
#include "model/hub_ops.h"
#include "model/pd_mux.h"
#include "platform/files.h"
#include "platform/maker_abi.h"
#include "platform/str_format.h"
#include "tools/tool_support.h"

namespace kivtools {

namespace {

// Turns one command line into changes on, or a report of, a bench kept in a mapped file. main
// takes off an optional --bench, settles the directory, then looks the next word up in a table of
// commands and returns what the matching handler returns. Handlers that work on an existing bench
// call NeedBench first, because the sessions they then open come from the bench it opened; init
// makes the bench and help needs none. A refused word ends in Fail, whose result becomes the exit
// code. Arguments are mostly checked before the write, so a refused command leaves the bench as it
// was.
struct Command {
  const char* name;
  const char* synopsis;
  const char* what;
  int (*run)(const Context&, const Args&);
};

// Declared ahead because of a circle: the command table holds this function's address, and the
// function prints its list by walking that table.
int CmdHelp(const Context&, const Args&);

// Bench operations that faults may name besides the maker libraries' entry points.
constexpr const char* kBenchOps[] = {"reset", "mailbox", "fixture.link", "fixture.answer", "fixture.write",
                                     "chip.command"};

// The result only decides whether FaultAdd prints a note; an op that is not found here can still
// be added as a fault.
bool KnownOp(const std::string& op) {
  // A generic lambda, so that one loop serves name arrays of different lengths. The comparison is
  // by text, as op is a std::string.
  auto in = [&op](const auto& names) {
    for (const char* name : names) {
      if (op == name) return true;
    }
    return false;
  };
  return in(kiv::maker::kHubExports) || in(kiv::maker::kDummyExports) || in(kiv::maker::kDiskExports) || in(kBenchOps);
}

// The element named, or -1 after printing the error.
int NeedElement(kivbench::Session& s, const std::string& name) {
  // Callers must test for a negative result before they index the session with it.
  const int element = s.FindElement(name);
  if (element < 0) Fail("unknown element: " + name);
  return element;
}

// Root hubs and PD controllers sit on no connector.
bool NeedConnector(kivbench::Session& s, int element, const std::string& name) {
  // The element is used as an index unchecked, so it must come from a successful NeedElement. The
  // name serves the message alone, and any kind other than the two below passes.
  const kivbench::ElementKind kind = s.E(element).kind;
  if (kind == kivbench::ElementKind::kRootHub) {
    Fail(name + " is a root hub: it is plugged nowhere");
    return false;
  }
  if (kind == kivbench::ElementKind::kPd) {
    Fail(name + " is a PD controller on a chip's SMBus: it is plugged nowhere");
    return false;
  }
  return true;
}

// Formats the fault as it stands in the bench, not as it was typed. The leading index is the slot
// number that "fault clear" takes, and a negative element is shown as the "*" that FaultAdd
// accepts.
std::string FaultLine(kivbench::Session& s, int index) {
  const kivbench::Fault& f = s.H().faults[index];
  std::string line = kiv::StrFormat(
      "%d: %s %s %s value=%d skip=%u count=%d", index, f.element < 0 ? "*" : s.E(f.element).name, f.op,
      kivbench::NameOfFaultMode(f.mode), static_cast<int>(f.value), static_cast<unsigned>(f.skip), static_cast<int>(f.count));
  // A range counts as set only when its end is not below its start; FaultAdd refuses reversed
  // ranges, so any range it accepts is shown here. Given addr=16:31, the line gains "
  // addr=0x10:0x1F".
  if (f.addrHi >= f.addrLo) {
    line += kiv::StrFormat(" addr=0x%llX:0x%llX", static_cast<long long>(f.addrLo), static_cast<long long>(f.addrHi));
  }
  line += kiv::StrFormat(" hits=%u", static_cast<unsigned>(f.hits));
  return line;
}

// A bare name is tried among the presets first and as a path second, so a preset wins over a file
// of the same name in the current directory. Writing "./name" skips the presets, since the word
// then holds a slash. An empty result means neither was found.
std::string ResolvePreset(const std::string& arg) {
  if (arg.find('/') == std::string::npos) {
    const std::string named = kiv::ExeDir() + "presets/" + arg + ".toml";
    if (kiv::IsRegularFile(named)) return named;
  }
  if (kiv::IsRegularFile(arg)) return kiv::AbsolutePath(arg);
  return std::string();
}

int CmdInit(const Context& context, const Args& args) {
  if (args.size() != 1) return Fail("usage: init <preset>");
  const std::string preset = ResolvePreset(args[0]);
  if (preset.empty())
    return Fail("unknown preset: " + args[0] + " (neither " + kiv::ExeDir() + "presets/" + args[0] +
                ".toml nor a file)");
  // A running fixture would go on serving the replaced bench file.
  std::error_code ec;
  // With the error code passed in, a directory that does not exist yet gives an empty iteration
  // instead of an exception, so the first init of a new bench passes straight through.
  for (const auto& entry : std::filesystem::directory_iterator(context.benchDir, ec)) {
    const std::string name = entry.path().filename().string();
    // Keeps names that start with "fixture-COM" and end in ".pid": "fixture-COM3.pid" goes on,
    // "fixture-COM3.log" is skipped.
    if (name.rfind("fixture-COM", 0) != 0 || name.size() < 4 || name.compare(name.size() - 4, 4, ".pid") != 0) continue;
    // A pid file alone does not block init, as it may outlast its process. The refusal comes only
    // if the pid it holds is found to be a fixture process.
    const pid_t pid = ReadPidFile(entry.path().string());
    if (IsFixtureProcess(pid)) {
      return Fail(kiv::StrFormat("kiv-fixture (pid %d) serves this bench: run kiv-bench fixture stop first",
                                 static_cast<int>(pid)));
    }
  }
  std::string error;
  // Runs after the scan for fixtures, so a refused init has not touched the bench file.
  if (!kivbench::Bench::Init(preset, context.benchDir, &error)) return Fail(error);
  std::printf("bench %s made from %s\n", context.benchDir.c_str(), preset.c_str());
  return kExitOk;
}

int CmdShow(const Context& context, const Args& args) {
  if (!args.empty()) return Fail("usage: show");
  if (!NeedBench(context)) return kExitError;
  kivbench::Session s(kivbench::Bench::Get());
  const std::string text = s.Describe();
  std::fputs(text.c_str(), stdout);
  // Ends the output with exactly the newline it lacks; empty text stays empty.
  if (!text.empty() && text.back() != '\n') std::fputc('\n', stdout);
  return kExitOk;
}

// Shared body of plug and unplug. The element is looked up and checked for a connector before the
// state changes, so a root hub or PD controller is refused in both directions.
int Plug(const Context& context, const Args& args, bool plugged) {
  if (args.size() != 1) return Fail(plugged ? "usage: plug <element>" : "usage: unplug <element>");
  if (!NeedBench(context)) return kExitError;
  kivbench::Session s(kivbench::Bench::Get());
  const int element = NeedElement(s, args[0]);
  if (element < 0) return kExitError;
  if (!NeedConnector(s, element, args[0])) return kExitError;
  s.SetPlugged(element, plugged);
  std::printf("%s %s\n", args[0].c_str(), plugged ? "plugged" : "unplugged");
  return kExitOk;
}

int CmdPlug(const Context& context, const Args& args) { return Plug(context, args, true); }
int CmdUnplug(const Context& context, const Args& args) { return Plug(context, args, false); }

int CmdPower(const Context& context, const Args& args) {
  if (args.size() != 2) return Fail("usage: power <element> on|off");
  // Checked before the bench is opened. From here on the word is one of the two, which is why a
  // single comparison with "on" is enough when the power is set.
  if (args[1] != "on" && args[1] != "off") return Fail("bad power state: " + args[1] + " (on or off)");
  if (!NeedBench(context)) return kExitError;
  kivbench::Session s(kivbench::Bench::Get());
  const int element = NeedElement(s, args[0]);
  if (element < 0) return kExitError;
  // A PD controller has power of its own (a fixture's DUT), but no connector.
  if (s.E(element).kind != kivbench::ElementKind::kPd && !NeedConnector(s, element, args[0])) return kExitError;
  s.SetPowered(element, args[1] == "on");
  std::printf("%s powered %s\n", args[0].c_str(), args[1].c_str());
  return kExitOk;
}

// Gets the words after "add": target, op and mode, then options in any order. The options are
// collected in a local recipe, and the bench is only opened once all of them have parsed. An
// option given twice keeps its last value.
int FaultAdd(const Args& args) {
  if (args.size() < 3) return Fail("usage: fault add <target|*> <op> <mode> [value=V] [skip=N] [count=N] [addr=LO:HI]");
  kivbench::FaultRecipe fault;
  const std::string& op = args[1];
  // The longest op accepted has kNameLen - 1 characters, and one of exactly kNameLen is refused.
  if (op.empty() || op.size() >= static_cast<std::size_t>(kivbench::kNameLen)) return Fail("bad fault op: " + op);
  fault.op = op;
  if (!kivbench::FaultModeNamed(args[2], &fault.mode))
    return Fail("bad fault mode: " + args[2] + " (fail, value, drop, never or late)");
  for (std::size_t i = 3; i < args.size(); ++i) {
    const std::string& option = args[i];
    const std::size_t eq = option.find('=');
    // With no "=" in the option, eq is npos and substr takes the whole word as key, while the text
    // stays empty. "skip=3" splits into "skip" and "3".
    const std::string key = option.substr(0, eq);
    const std::string text = eq == std::string::npos ? std::string() : option.substr(eq + 1);
    std::int64_t v = 0;
    std::uint64_t u = 0;
    // Parsing is part of each condition, so a known key with a bad number falls through to the
    // last branch and is reported as a bad option. That covers skip=-1 and a value beyond 32 bits.
    if (key == "value" && ParseSigned(text, INT32_MIN, INT32_MAX, &v)) {
      fault.value = static_cast<std::int32_t>(v);
    } else if (key == "skip" && ParseNumber(text, UINT32_MAX, &u)) {
      fault.skip = static_cast<std::uint32_t>(u);
    } else if (key == "count" && ParseSigned(text, -1, INT32_MAX, &v) && v != 0) {
      // The count may be -1 or any positive number; 0 is refused by the condition above.
      fault.count = static_cast<std::int32_t>(v);
    } else if (key == "addr") {
      // A single address stands for a range of one: addr=16 sets both ends to 16, addr=16:31 sets
      // 16 and 31. This branch reports its own errors, so that a bad range gets a message with the
      // expected form.
      const std::size_t colon = text.find(':');
      std::int64_t lo = 0;
      std::int64_t hi = 0;
      const bool ok = colon == std::string::npos
                          ? ParseSigned(text, 0, INT64_MAX, &lo) && ParseSigned(text, 0, INT64_MAX, &hi)
                          : ParseSigned(text.substr(0, colon), 0, INT64_MAX, &lo) &&
                                ParseSigned(text.substr(colon + 1), 0, INT64_MAX, &hi);
      if (!ok || hi < lo) return Fail("bad address range: " + option + " (addr=LO:HI)");
      fault.addrLo = lo;
      fault.addrHi = hi;
    } else {
      return Fail("bad fault option: " + option);
    }
  }

  kivbench::Session s(kivbench::Bench::Get());
  // -1 marks a fault that is tied to no element; FaultLine turns it back into "*".
  if (args[0] == "*") {
    fault.element = -1;
  } else {
    const int element = NeedElement(s, args[0]);
    if (element < 0) return kExitError;
    fault.element = element;
  }
  // Only a note on stderr: the fault is still added, and the exit code stays 0 if that succeeds.
  if (!KnownOp(op))
    std::fprintf(stderr, "kiv-bench: note: %s is neither an entry point nor a bench operation\n", op.c_str());
  int slot = 0;
  std::string error;
  // AddFault picks the slot. The line printed next is read back from that slot, so its index can
  // be handed to "fault clear".
  if (!s.AddFault(fault, &error, &slot)) return Fail(error);
  std::printf("fault %s\n", FaultLine(s, slot).c_str());
  return kExitOk;
}

int FaultClear(const Args& args) {
  if (args.size() > 1) return Fail("usage: fault clear [index|all]");
  kivbench::Session s(kivbench::Bench::Get());
  // No argument means the same as "all".
  if (args.empty() || args[0] == "all") {
    int cleared = 0;
    for (kivbench::Fault& f : s.H().faults) {
      // Every slot is reset, but only those in use are counted, so clearing an empty table reports
      // 0.
      if (f.used != 0) ++cleared;
      f = kivbench::Fault{};
    }
    std::printf("%d faults cleared\n", cleared);
    return kExitOk;
  }
  std::uint64_t index = 0;
  // The upper limit keeps the index inside the table, and the slot is read only after the number
  // has parsed. A valid index whose slot is free is refused too.
  if (!ParseNumber(args[0], kivbench::kMaxFaults - 1, &index) || s.H().faults[index].used == 0) {
    return Fail("no fault " + args[0]);
  }
  // Only this slot is emptied and the others do not move up: after clearing 1 out of 0, 1 and 2,
  // the remaining faults are still 0 and 2.
  s.H().faults[index] = kivbench::Fault{};
  std::printf("fault %s cleared\n", args[0].c_str());
  return kExitOk;
}

int FaultList(const Args& args) {
  if (!args.empty()) return Fail("usage: fault list");
  kivbench::Session s(kivbench::Bench::Get());
  int listed = 0;
  // Walks the slots, not a packed list, so the printed indexes can have gaps.
  for (int i = 0; i < kivbench::kMaxFaults; ++i) {
    if (s.H().faults[i].used == 0) continue;
    std::printf("%s\n", FaultLine(s, i).c_str());
    ++listed;
  }
  if (listed == 0) std::printf("no faults\n");
  return kExitOk;
}

int CmdFault(const Context& context, const Args& args) {
  if (args.empty()) return Fail("usage: fault add|clear|list ...");
  // Drops the subcommand word, so that each of the three functions finds its first own argument at
  // index 0.
  const Args rest(args.begin() + 1, args.end());
  if (args[0] != "add" && args[0] != "clear" && args[0] != "list") return Fail("unknown fault command: " + args[0]);
  if (!NeedBench(context)) return kExitError;
  if (args[0] == "add") return FaultAdd(rest);
  if (args[0] == "clear") return FaultClear(rest);
  return FaultList(rest);
}

// "KEY=VALUE" with KEY = prefix + hexadecimal number.
bool SplitAssignmentOf(const std::string& text, const std::string& prefix, std::uint64_t maxKey,
                       std::uint64_t maxValue, std::uint64_t* key, std::uint64_t* value) {
  // The first "=" ends the key. The prefixes passed in contain none, so once the text is known to
  // start with the prefix, eq lies at or after its end and the length below cannot wrap.
  const std::size_t eq = text.find('=');
  if (text.rfind(prefix, 0) != 0 || eq == std::string::npos) return false;
  // The key is read as hexadecimal without 0x, the value as decimal unless it has 0x: "mem.10=10"
  // means address 0x10 and value 0x0A. Both limits are inclusive. Callers use the outputs only
  // when the result is true.
  if (!ParseHex(text.substr(prefix.size(), eq - prefix.size()), maxKey, key)) return false;
  return ParseNumber(text.substr(eq + 1), maxValue, value);
}

// The form for byte values. The limit of 0xFF means the narrowing loses nothing, and *value is
// left alone on failure.
bool SplitAssignment(const std::string& text, const std::string& prefix, std::uint64_t maxKey, std::uint64_t* key,
                     std::uint8_t* value) {
  std::uint64_t v = 0;
  if (!SplitAssignmentOf(text, prefix, maxKey, 0xFF, key, &v)) return false;
  *value = static_cast<std::uint8_t>(v);
  return true;
}

int SetFixture(const Args& args) {
  // 0 stands for "no --com given", which is why COM0 is refused below; the numbers accepted are 1
  // to 256.
  int com = 0;
  if (args.size() == 3 && args[1] == "--com") {
    std::uint64_t n = 0;
    if (!ParseNumber(args[2], 256, &n) || n == 0) return Fail("bad COM number: " + args[2]);
    com = static_cast<int>(n);
  } else if (args.size() != 1) {
    return Fail("usage: set fixture.<reg>=<value> [--com N]");
  }
  std::uint64_t reg = 0;
  std::uint8_t value = 0;
  if (!SplitAssignment(args[0], "fixture.", 0xFF, &reg, &value))
    return Fail("bad assignment: " + args[0] + " (fixture.<reg>=<value>)");
  kivbench::Session s(kivbench::Bench::Get());
  // Without --com the bench's first fixture is taken; a negative result means none was found, and
  // it must not reach the array index below.
  const int fixture = com != 0 ? kivbench::FindFixture(s, com) : kivbench::FirstFixture(s);
  if (fixture < 0)
    return Fail(com != 0 ? kiv::StrFormat("the bench has no fixture on COM%d", com)
                         : std::string("the bench has no fixture"));
  // The key limit of 0xFF used in the parse bounds this index.
  s.H().fixtures[fixture].regs[reg] = value;
  s.MarkDirty();  // a mux reader or the test hubs may follow the register
  std::printf("COM%d register %02X = %02X\n", s.H().fixtures[fixture].comPort, static_cast<unsigned>(reg), value);
  return kExitOk;
}

// One byte of a chip's or PD controller's flash, as a programmer would leave it.
int SetFlash(const Args& args) {
  // CmdSet has already checked that there are exactly two words, so both can be read here without
  // a test.
  kivbench::Session s(kivbench::Bench::Get());
  const int element = NeedElement(s, args[0]);
  if (element < 0) return kExitError;
  const kivbench::Element& e = s.E(element);
  const bool chip = e.kind == kivbench::ElementKind::kChip;
  if (!chip && e.kind != kivbench::ElementKind::kPd)
    return Fail(args[0] + " has no flash: it is neither a chip nor a PD controller");
  std::uint64_t addr = 0;
  std::uint8_t value = 0;
  // The limit depends on the element: a chip's flash size follows from its own data, a PD
  // controller's is fixed. The parse gets size - 1 as the highest address, which keeps the write
  // inside the flash.
  const std::uint64_t size = chip ? kivbench::hub::PhysFlashBytes(e.chip) : kivbench::kPdFlashBytes;
  if (!SplitAssignment(args[1], "flash.", size - 1, &addr, &value))
    return Fail("bad assignment: " + args[1] + " (flash.<addr>=<value>)");
  (chip ? s.Chip(element).flash : s.Pd(element).flash)[addr] = value;
  std::printf("%s flash %05X = %02X\n", args[0].c_str(), static_cast<unsigned>(addr), value);
  return kExitOk;
}

// A PD controller's PHY word or efuse byte, as a test of the chip's trims or
// an earlier burn would leave it (the efuse as it stands, not OR-ed).
int SetPd(const Args& args, bool phy) {
  kivbench::Session s(kivbench::Bench::Get());
  const int element = NeedElement(s, args[0]);
  if (element < 0) return kExitError;
  const kivbench::Element& e = s.E(element);
  if (e.kind != kivbench::ElementKind::kPd) {
    return Fail(args[0] + (phy ? " has no PHY registers" : " has no efuse") + ": it is no PD controller");
  }
  std::uint64_t addr = 0, value = 0;
  // The PHY is addressed by register and holds 16-bit words, hence the limit of 0xFFFF; the efuse
  // below is addressed by byte.
  if (phy) {
    if (!SplitAssignmentOf(args[1], "phy.", kivbench::kPdPhyWords - 1, 0xFFFF, &addr, &value))
      return Fail("bad assignment: " + args[1] + " (phy.<reg>=<word>)");
    s.Pd(element).phy[addr] = static_cast<std::uint16_t>(value);
    kivbench::pdmux::UpdateRoutes(s, element);  // a reader behind the mux may follow
    std::printf("%s PHY %03X = %04X\n", args[0].c_str(), static_cast<unsigned>(addr), static_cast<unsigned>(value));
    return kExitOk;
  }
  // The limit comes from this controller's own efuse size: with 0x40 bytes, the last address
  // accepted is 3F.
  if (!SplitAssignmentOf(args[1], "efuse.", e.pd.efuseSize - 1u, 0xFF, &addr, &value))
    return Fail("bad assignment: " + args[1] + kiv::StrFormat(" (efuse.<addr>=<value>, addr below 0x%X)", e.pd.efuseSize));
  s.Pd(element).efuse[addr] = static_cast<std::uint8_t>(value);
  std::printf("%s efuse %02X = %02X\n", args[0].c_str(), static_cast<unsigned>(addr), static_cast<unsigned>(value));
  return kExitOk;
}

int CmdSet(const Context& context, const Args& args) {
  if (args.empty()) return Fail("usage: set <element> mem.<addr>=<value> | set fixture.<reg>=<value>");
  if (!NeedBench(context)) return kExitError;
  // Must come before the check for two words: a fixture assignment names no element and has one
  // word, or three with --com.
  if (args[0].rfind("fixture.", 0) == 0) return SetFixture(args);
  if (args.size() != 2) return Fail("usage: set <element> mem.<addr>=<value>");
  // The prefix of the second word selects the storage. Whatever matches none of these three is
  // parsed as "mem." below, so a mistyped prefix is reported there.
  if (args[1].rfind("flash.", 0) == 0) return SetFlash(args);
  if (args[1].rfind("phy.", 0) == 0) return SetPd(args, true);
  if (args[1].rfind("efuse.", 0) == 0) return SetPd(args, false);
  std::uint64_t addr = 0;
  std::uint8_t value = 0;
  if (!SplitAssignment(args[1], "mem.", 0xFFFF, &addr, &value))
    return Fail("bad assignment: " + args[1] + " (mem.<addr>=<value>)");
  kivbench::Session s(kivbench::Bench::Get());
  const int element = NeedElement(s, args[0]);
  if (element < 0) return kExitError;
  kivbench::Element& e = s.E(element);
  if (e.kind == kivbench::ElementKind::kChip) {
    // Stored before MarkDirty and the route updates, so that both happen with the new byte in
    // place.
    s.Chip(element).mem[addr] = value;
    // The seeded bytes keep their preset fields in step.
    if (addr == 0xE052) e.chip.addrByte = value;
    if (addr == 0xDFFF) e.chip.revision = value;
    if (addr == 0xDF45) e.chip.modelCode = value;
    s.MarkDirty();  // port power decides what is on the bus
    // Writing this register may change where the muxes lead, so the routes of each PD controller
    // hosted by this chip are worked out again. The controllers name their host, not the other way
    // round, hence the scan over all elements.
    if (addr == kivbench::pdmux::kRegControlPort) {
      for (int pd = 0; pd < kivbench::kMaxElements; ++pd) {
        const kivbench::Element& p = s.E(pd);
        if (p.used != 0 && p.kind == kivbench::ElementKind::kPd && p.pd.hostChip == element) {
          kivbench::pdmux::UpdateRoutes(s, pd);
        }
      }
    }
  } else if (e.kind == kivbench::ElementKind::kPd) {
    // A PD controller's memory byte is only stored; none of the steps for a chip apply.
    s.Pd(element).mem[addr] = value;
  } else {
    return Fail(args[0] + " has no memory: it is neither a chip nor a PD controller");
  }
  std::printf("%s memory %04X = %02X\n", args[0].c_str(), static_cast<unsigned>(addr), value);
  return kExitOk;
}

// Dispatch takes the first entry whose name matches, while help prints them all. A command with
// several forms therefore has several entries under one name, and these must share the same run
// function, or the later one would never be called.
constexpr Command kCommands[] = {
    {.name = "init",
     .synopsis = "init <preset>",
     .what = "make the bench from <program dir>/presets/<preset>.toml or a file",
     .run = CmdInit},
    {.name = "show", .synopsis = "show", .what = "the device tree, its instances and states", .run = CmdShow},
    {.name = "plug", .synopsis = "plug <element>", .what = "plug an element back into its connector", .run = CmdPlug},
    {.name = "unplug",
     .synopsis = "unplug <element>",
     .what = "unplug an element (and all below it)",
     .run = CmdUnplug},
    {.name = "power", .synopsis = "power <element> on|off", .what = "switch an element's power", .run = CmdPower},
    {.name = "fixture",
     .synopsis = "fixture start|stop|ready|log [--com N]",
     .what = "run kiv-fixture, press its ready button, print its frame log",
     .run = CmdFixture},
    {.name = "fault",
     .synopsis = "fault add <target|*> <op> <mode> [value=V] [skip=N] [count=N] [addr=LO:HI]",
     .what = "inject a fault (mode: fail, value, drop, never, late)",
     .run = CmdFault},
    {.name = "fault",
     .synopsis = "fault clear [index|all] | fault list",
     .what = "remove or list faults",
     .run = CmdFault},
    {.name = "set",
     .synopsis = "set <element> mem.<addr>=<value> | set <element> flash.<addr>=<value> | "
                 "set <pd> phy.<reg>=<word> | set <pd> efuse.<addr>=<value> | set fixture.<reg>=<value> [--com N]",
     .what = "a chip's or PD's memory or flash byte, a PD's PHY word or efuse byte, a fixture register (hex address)",
     .run = CmdSet},
    {.name = "dump",
     .synopsis = "dump <element> flash|efuse|pdflash|offefuse <file>",
     .what = "write a chip's or PD's flash or efuse to a file; offefuse: a PD's efuse as the latest verdict took it off",
     .run = CmdDump},
    {.name = "mkimage",
     .synopsis = "mkimage firmware <file> [version=0x0123] [size=32768|65536|131072] [dual] "
                 "[family=ombrel|ombrelk|velmarb|other] [serial=TEXT] [crc]",
     .what = "write a test firmware image",
     .run = CmdMkimage},
    {.name = "mkimage",
     .synopsis = "mkimage efuse <file> [size=40|80] [seed=N] | mkimage pd <file> major=N minor=N",
     .what = "write a test efuse or PD image",
     .run = CmdMkimage},
    {.name = "help", .synopsis = "help", .what = "this list", .run = CmdHelp},
};

int CmdHelp(const Context&, const Args&) {
  std::printf(
      "usage: kiv-bench [--bench DIR] <command>\n"
      "The bench lives in DIR, else $KIV_BENCH_DIR, else <program dir>/bench.\n"
      "Numbers are decimal or 0x hexadecimal; memory addresses and registers are hexadecimal.\n\n");
  // Printed from the same table that main dispatches on, so a new entry shows up here without
  // further work.
  for (const Command& c : kCommands) std::printf("  %s\n      %s\n", c.synopsis, c.what);
  return kExitOk;
}

}  // namespace

// Returns the error code so that a handler can report and leave in one statement; helpers with
// another return type ignore it and return their own failure value.
int Fail(const std::string& message) {
  std::fprintf(stderr, "kiv-bench: %s\n", message.c_str());
  return kExitError;
}

// Must succeed before Bench::Get is used for a session. When opening fails without an error text,
// nothing is printed here, but the result is still false.
bool NeedBench(const Context& context) {
  std::string error;
  if (OpenBench(context.benchDir, &error)) return true;
  if (!error.empty()) Fail(error);
  return false;
}

}  // namespace kivtools

int main(int argc, char** argv) {
  kivtools::ReportAs("kiv-bench");
  kivtools::Context context;
  // Index of the command word: 1, or 3 after "--bench DIR". For "kiv-bench --bench /tmp/b/ plug
  // hub", it ends at 3, the name is "plug" and the arguments are just "hub".
  int first = 1;
  // Recognized only as the very first argument; after the command word it is passed on to the
  // command like any other.
  if (first < argc && std::strcmp(argv[first], "--bench") == 0) {
    if (first + 1 >= argc) return kivtools::Fail("--bench needs a directory");
    // Trailing slashes are then cut, so "/tmp/b//" becomes "/tmp/b", while a lone "/" is kept by
    // the size test.
    context.benchDir = argv[first + 1];
    while (context.benchDir.size() > 1 && context.benchDir.back() == '/') context.benchDir.pop_back();
    first += 2;
  }
  // Also applies when --bench was given an empty string.
  if (context.benchDir.empty()) context.benchDir = kivtools::DefaultBenchDir();
  // Running without a command prints the same list as help, but exits with the error code, so that
  // a script notices.
  if (first >= argc) {
    kivtools::CmdHelp(context, {});
    return kivtools::kExitError;
  }

  const std::string name = argv[first];
  // Holds only the words after the command; the handlers see neither the program name nor the
  // command word.
  const kivtools::Args args(argv + first + 1, argv + argc);
  if (name == "--help" || name == "-h") return kivtools::CmdHelp(context, args);
  for (const kivtools::Command& c : kivtools::kCommands) {
    // The table is searched in order and the first match ends the search.
    if (name == c.name) return c.run(context, args);
  }
  return kivtools::Fail("unknown command: " + name + " (kiv-bench help lists the commands)");
}
