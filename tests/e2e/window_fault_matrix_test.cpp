// The fault matrix of the window's per-hub test: no injected fault may end as
// a slot's PASS unless the hub and its disk really are as the test asked.
//
// The real kiv_tool runs headless in window mode with one slot on the
// "window_disk" bench (one hub on PC port 1, a USB disk on its port 3). The
// slot updates the hub over USB with the image and the next serial number,
// checks that exactly the one USB 2 device is on its ports and writes and
// reads back the test file on the disk. A clean run with the call log names
// the entry points the program calls; a probe run counts how often each of
// them, the reset return and the platform requests of the port and disk
// checks are reached up to the slot's verdict. Then each of them gets every
// mode that applies, at its first call (and, in the full form, its middle and
// last), one run each, as the command-line matrix plans them.
//
// A run ends either with the slot's FAIL, or with its PASS and, read from the
// bench: the hub on the bus in its flash code with exactly the image and the
// serial number of this run in its flash, the disk on the hub's port, and
// the test file on the disk as the check wrote it; and no fault hit that
// leaves the flow no way to pass. A slot without a verdict, or a program that
// does not close on `quit`, is a hang.
//
// KIV_MATRIX_FULL=1 runs every mode at every position; KIV_MATRIX_POSITIONS
// and KIV_MATRIX_JOBS as in the command-line matrix.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "model/bench.h"
#include "model/fault_table.h"
#include "model/hub_ops.h"
#include "model/image_writer.h"
#include "model/state.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/str_format.h"
#include "support/bench_mapping.h"
#include "support/build_paths.h"
#include "support/fault_matrix_plan.h"
#include "support/headless_window.h"
#include "support/image_fields.h"
#include "support/preset_path.h"
#include "support/program_copy.h"
#include "support/temp_dir.h"

namespace {

using kiv::test::Attached;
using kiv::test::InitBenchDirectory;
using kiv::test::WithBench;
namespace matrix = kiv::test::matrix;
using matrix::FaultCase;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kWindowTimeScale = "0.1";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSlowdown = 4;
#else
constexpr int kSlowdown = 1;
#endif
// A clean test takes about 3 s of the program's clock; a fault that never
// answers adds a transfer time-out (5 s), the port check tries again for a
// few seconds. 90 s of the program's clock is a hang.
const milliseconds kVerdictBound{9000 * kSlowdown};
const milliseconds kStartBound{20000 * kSlowdown};
const milliseconds kQuitBound{10000 * kSlowdown};
constexpr const char* kImageFile = "fw_v0150.bin";
constexpr const char* kImageSerial = "ZZ000000";
// The number config.ini holds before the run: the slot takes the next one.
constexpr const char* kSerial = "SK100000";
constexpr long kSerialNumber = 100000;
// What the disk check writes to the root of the drive.
constexpr const char* kTestFile = "zel_test_wrc.txt";
constexpr const char* kTestText = "test_string";
// A probe's skip: never used up, so the fault never hits; what is left of it
// tells how often the op was reached.
constexpr std::uint32_t kProbeSkip = 1000000000u;

// The platform requests the port check and the disk check rest on, with the
// value of a "value" fault where the request takes one (a connection status
// of 0: nothing connected; a device number of 2: another disk).
struct PlatformOp {
  const char* op;
  bool takesValue;
  int value;
};
constexpr PlatformOp kPlatformOps[] = {
    {"devtree.enum", false, 0},    {"devtree.parent", false, 0}, {"hubdriver.open", false, 0},
    {"hubdriver.node", false, 0},  {"hubdriver.v2", true, 0},    {"hubdriver.ex", true, 0},
    {"hubdriver.plain", true, 0},  {"hubdriver.key", false, 0},  {"hubdriver.name", false, 0},
    {"storage.number", true, 2},   {"storage.volume", true, 2},  {"storage.letter", false, 0},
    {"storage.disk", true, 2},  // a device instance of 2: the system disk, below no hub
};

const PlatformOp* PlatformOpNamed(const std::string& op) {
  for (const PlatformOp& p : kPlatformOps)
    if (op == p.op) return &p;
  return nullptr;
}

// The modes of one op: the entry points and the reset as the command-line
// matrix has them; a platform request fails in any mode, so it gets "fail"
// and, where it takes one, a wrong value.
std::vector<FaultCase> ModesOf(const std::string& op, bool timing) {
  const PlatformOp* p = PlatformOpNamed(op);
  if (p == nullptr) return matrix::ModesOf(op, timing);
  if (timing) return {};
  std::vector<FaultCase> modes = {{.op = op, .mode = "fail"}};
  if (p->takesValue) modes.push_back({.op = op, .mode = "value", .value = p->value});
  return modes;
}

// The middle and last calls as well: in the full form, or when
// KIV_MATRIX_POSITIONS asks for more than the first. A run costs a program
// start, so the suite's form keeps to the first call.
bool AllPositions() {
  const char* env = std::getenv("KIV_MATRIX_POSITIONS");
  return matrix::FullMatrix() || (env != nullptr && *env != '\0' && std::strcmp(env, "first") != 0);
}

std::vector<FaultCase> PlanOf(const std::map<std::string, unsigned>& calls) {
  std::vector<FaultCase> plan;
  for (const auto& [op, n] : calls) {
    if (n == 0) continue;
    std::set<unsigned> skips = {0};
    if (AllPositions()) skips.insert({n / 2, n - 1});
    for (const bool timing : {false, true}) {
      for (FaultCase f : ModesOf(op, timing)) {
        for (unsigned skip : skips) {
          if (timing && skip != 0 && !matrix::FullMatrix()) continue;
          f.skip = skip;
          f.calls = n;
          plan.push_back(f);
        }
      }
    }
  }
  return plan;
}

// A fault the flow has no way around once it hit: the flash transfer's data
// changed on its way or the hub dropped off the bus during it, an erase that
// did not happen (the write and the read retry a failed chunk, the erase
// does not), or the disk's device number or its drive's, which the disk
// check asks once, failed or wrong.
bool MustFail(const FaultCase& f) {
  if (f.op == "storage.number" || f.op == "storage.volume") return true;
  if (f.op == "storage.disk") return true;
  const bool transfer = f.op == "QvHub_WriteFlash2" || f.op == "QvHub_ReadFlash2";
  const bool erase = f.op == "QvHub_EraseFlash2";
  if (f.mode == "drop") return transfer || erase;
  if (f.mode == "value") return transfer;
  if (f.mode == "fail" || f.mode == "never") return erase;
  return false;
}

// ---- the benches ------------------------------------------------------------

struct WindowScenario {
  std::string name;
  std::function<void(kivbench::Session&)> arrange = {};  // may be empty
  std::string mustFail = {};  // why no run can pass here (empty: a pass is judged on the bench)
};

std::vector<WindowScenario> WindowScenarios() {
  return {
      {.name = "update_ports_disk"},
      // A second device on the ports where the slot asks for one: the port
      // check must fail it, whatever the flash and the disk.
      {.name = "extra_device",
       .arrange = [](kivbench::Session& s) { s.SetPlugged(s.FindElement("mouse"), true); },
       .mustFail = "two USB 2 devices on the ports, one asked"},
      // A disk of another hub (a PC port) with the number 2 that a wrong
      // device number takes: the check must write on the hub's disk alone.
      {.name = "disk_of_another_hub",
       .arrange = [](kivbench::Session& s) { s.SetPlugged(s.FindElement("pcstick"), true); }},
      // The same with the hub's disk write-protected: whatever the fault,
      // the disk check cannot pass.
      {.name = "write_protected_disk",
       .arrange =
           [](kivbench::Session& s) {
             s.SetPlugged(s.FindElement("pcstick"), true);
             s.E(s.FindElement("stick")).disk.readOnly = 1;
           },
       .mustFail = "the disk on the hub is write-protected"},
  };
}

// ---- the slot's lines -------------------------------------------------------

struct SlotLines {
  std::mutex lock;
  std::condition_variable changed;
  bool testing = false;
  bool ended = false;  // a test reached its end
  bool pass = false;
  bool began = false;
  std::vector<std::string> lines;  // of the test

  std::vector<std::string> messages;  // the frame's message boxes, "kiv_tool: ..."

  void Line(const std::string& raw) {
    if (raw.rfind("kiv_tool: ", 0) == 0 && raw.rfind("kiv_tool: no window", 0) != 0 &&
        raw.rfind("kiv_tool: type restart", 0) != 0) {
      std::lock_guard<std::mutex> g(lock);
      messages.push_back(raw.substr(10));
      changed.notify_all();
      return;
    }
    if (raw.rfind("[slot 1] ", 0) != 0) return;
    const std::string text = raw.substr(9);
    std::lock_guard<std::mutex> g(lock);
    if (ended) return;
    if (text.rfind("Begin Normal Mode Testing", 0) == 0) {
      testing = true;
      began = true;
    }
    if (!testing) return;
    lines.push_back(text);
    if (text == "Zel Hub Test Pass") pass = true;
    if (kiv::test::EndsSlotTest(text)) {
      testing = false;
      ended = true;
    }
    changed.notify_all();
  }
};

// ---- one run ----------------------------------------------------------------

// kNoTest: the hub left the bus for good (a drop fault during discovery)
// before the slot began; there was nothing to test and nothing passed.
enum class WindowVerdict { kFailed, kPassed, kFalsePass, kHang, kNoTest, kSetupError };

struct WindowOutcome {
  WindowVerdict verdict = WindowVerdict::kSetupError;
  std::string why;
  std::vector<std::string> lines;
  long serialsTaken = 0;
  std::map<std::string, unsigned> reached;  // of the probes, by op, at the verdict
  std::map<std::string, unsigned> hits;     // of the faults, by op
  std::map<std::string, unsigned> logged;   // calls in the call log, by entry point
};

// The number of "SK<6 digits>", or -1.
long SerialNumber(const std::string& serial) {
  if (serial.size() != 8 || serial.rfind("SK", 0) != 0) return -1;
  long n = 0;
  for (std::size_t i = 2; i < serial.size(); ++i) {
    if (serial[i] < '0' || serial[i] > '9') return -1;
    n = n * 10 + (serial[i] - '0');
  }
  return n;
}

// What a PASS needs of the bench; empty when it holds. taken: the last
// serial number config.ini says was handed out.
std::string JudgeBench(kivbench::Session& s, const std::string& image, const std::string& volume, long taken) {
  namespace kb = kivbench;
  std::string why;
  const auto need = [&why](bool cond, const std::string& what) {
    if (!cond) why += (why.empty() ? "" : "; ") + what;
  };
  const int hub = s.FindElement("hub1");
  const int disk = s.FindElement("stick");
  const kb::ChipState& c = s.E(hub).chip;
  need(Attached(s, hub), "hub1 off the bus");
  need(c.run == kb::CodeKind::kFlash, "hub1 runs its ROM code");
  const kb::ChipBlob& blob = s.Chip(hub);
  const std::vector<BYTE> flash(blob.flash, blob.flash + kb::hub::PhysFlashBytes(c));
  const std::string serial = kiv::test::SerialOf(flash, "ombrel");
  // A number this run took: one past the number the run began with, or a
  // later one where a retry took another.
  const long n = SerialNumber(serial);
  need(n > kSerialNumber && n <= taken,
       "hub1's serial number is " + serial + ", not one this run took (to SK" + std::to_string(taken) + ")");
  // The flash with the serial number of the image in place of the new one
  // is the image; the rest of the flash is erased.
  std::vector<BYTE> back = flash;
  const auto at = std::search(back.begin() + kiv::test::kOmbrelTable, back.begin() + kiv::test::kOmbrelTable + 35,
                              serial.begin(), serial.end());
  if (serial.size() == std::string(kImageSerial).size() && at != back.begin() + kiv::test::kOmbrelTable + 35)
    std::copy(kImageSerial, kImageSerial + serial.size(), at);
  need(back.size() >= image.size() && std::equal(image.begin(), image.end(), back.begin(),
                                                 [](char a, BYTE b) { return static_cast<BYTE>(a) == b; }),
       "hub1's flash is not the image");
  need(std::all_of(back.begin() + static_cast<long>(std::min(image.size(), back.size())), back.end(),
                   [](BYTE b) { return b == 0xFF; }),
       "hub1's flash past the image is not erased");
  need(kb::VersionAt(flash.data(), static_cast<std::uint32_t>(image.size())) == 0x0150, "hub1 runs another version");
  need(Attached(s, disk), "the disk is not on the hub's port");
  need(s.E(disk).parent == hub && s.E(disk).port == 3, "the disk is not on port 3 of hub1");
  const std::string file = kiv::ReadWholeFile(volume + "/" + kTestFile).value_or("<none>");
  need(file == kTestText, "the test file on the disk holds \"" + file + "\"");
  need(!kiv::PathExists(kivbench::Bench::Get().VolumeDir("pcstick") + "/" + kTestFile),
       "the test file is on pcstick, a disk of another hub");
  return why;
}

enum class RunKind { kClean, kProbe, kFault };

WindowOutcome RunWindowOnce(const WindowScenario& sc, const std::vector<FaultCase>& faults, RunKind kind) {
  WindowOutcome o;
  kiv::test::TempDir tmp;
  const std::string prog = tmp.path() + "prog/";
  const std::string work = tmp.path() + "work/";
  const std::string bench = tmp.path() + "bench";
  kiv::test::CopyProgramDir(KIV_PROGRAM_DIR, prog);
  std::filesystem::create_directories(work);
  std::string error;
  if (!InitBenchDirectory(kiv::test::PresetPath("window_disk"), bench, &error)) {
    o.why = "bench init: " + error;
    return o;
  }
  const std::string image = kiv::ReadWholeFile(bench + "/" + kImageFile).value_or(std::string());
  // One slot updates its hub over USB with the image and the next serial
  // number, then checks for exactly one USB 2 device on its ports and the
  // one disk behind it.
  tmp.Write("prog/config.ini", std::string("[KIV Config]\r\nView Num=1\r\nUpdate FW=1\r\nFlash Or Efuse Level0=1\r\n") +
                                   "FW Path Level0=" + bench + "/" + kImageFile + "\r\nFF SNMode1=1\r\n" +
                                   "FLASH Serial Number1=" + kSerial + "\r\nCheck Certain Ports U3 U2=1\r\n" +
                                   "Check Certain Ports Number U3=0\r\nCheck Certain Ports Number U2=1\r\n" +
                                   "Check Certain Ports Number U3Plus=0\r\nCheck USB DISK=1\r\n" +
                                   "Check USB Disk Number=1\r\n");
  std::string volume;
  std::vector<int> faultSlots;
  bool injected = true;
  if (!WithBench(bench, &error, [&](kivbench::Session& s) {
        volume = kivbench::Bench::Get().VolumeDir("stick");
        if (sc.arrange) sc.arrange(s);
        for (const FaultCase& f : faults) {
          kivbench::FaultRecipe r = f.Entry();
          if (kind == RunKind::kProbe) {
            r.mode = kivbench::FaultMode::kFail;
            r.skip = kProbeSkip;
          }
          int slot = -1;
          injected = injected && kivbench::AddFault(s.H(), r, &error, &slot);
          faultSlots.push_back(slot);
        }
      }) ||
      !injected) {
    o.why = "bench: " + error;
    return o;
  }

  std::map<std::string, std::string> env = {{"KIV_BENCH_DIR", bench}, {"KIV_TIME_SCALE", kWindowTimeScale}};
  if (kind == RunKind::kClean) env["KIV_BENCH_CALLLOG"] = tmp.File("calls.log");
  const kiv::test::Program program = kiv::test::Start(prog + "kiv_tool", work, kiv::test::ToolEnvironment(env));
  if (program.pid <= 0) {
    o.why = "kiv_tool did not start";
    return o;
  }
  SlotLines slot;
  std::thread reader = kiv::test::ReadLines(program, [&slot](const std::string& line) { slot.Line(line); });
  kiv::test::Type(program, "restart");
  bool ended = false;
  bool hubGone = false;
  {
    std::unique_lock<std::mutex> g(slot.lock);
    const auto start = Clock::now();
    // The slot begins once the hub is found (unless a fault took it off the
    // bus first); from then on its verdict is due within the bound.
    while (!slot.began && slot.messages.empty() && Clock::now() - start < kStartBound && !hubGone) {
      slot.changed.wait_for(g, milliseconds(100), [&] { return slot.began || !slot.messages.empty(); });
      if (slot.began || !slot.messages.empty()) break;
      g.unlock();
      if (!WithBench(bench, &error, [&](kivbench::Session& s) { hubGone = !Attached(s, s.FindElement("hub1")); }))
        hubGone = false;
      g.lock();
    }
    if (slot.began) ended = slot.changed.wait_until(g, Clock::now() + kVerdictBound, [&] { return slot.ended; });
    o.lines = slot.lines;
  }
  // The probes are read at the verdict: what discovery calls afterwards
  // is no part of the test.
  std::map<std::string, unsigned> reached;
  if (!WithBench(bench, &error, [&](kivbench::Session& s) {
        for (std::size_t i = 0; i < faults.size(); ++i) {
          const kivbench::Fault& f = s.H().faults[faultSlots[i]];
          if (kind == RunKind::kProbe) o.reached[faults[i].op] += kProbeSkip - f.skip;
          o.hits[faults[i].op] += f.hits;
        }
      })) {
    o.why = "bench: " + error;
  }
  kiv::test::Type(program, "quit");
  int status = 0;
  const bool exited = kiv::test::WaitForExit(program, kQuitBound, &status);
  kiv::test::ClosePipes(program, reader);
  if (kind == RunKind::kClean) o.logged = matrix::CountCalls(kiv::ReadWholeFile(tmp.File("calls.log")).value_or(""));

  if (!slot.began && hubGone && exited && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    o.verdict = WindowVerdict::kNoTest;
    o.why = "hub1 left the bus before the slot began";
    return o;
  }
  // Testing stopped before the slot began, with a message to the operator
  // (a hub found where no slot can take it): nothing passed, and the
  // operator was told.
  if (!slot.began && !slot.messages.empty() && exited) {
    o.verdict = WindowVerdict::kFailed;
    o.why = "stopped before the test: " + slot.messages.front();
    return o;
  }
  if (!ended) {
    o.verdict = WindowVerdict::kHang;
    o.why = slot.began ? "no verdict within the bound" : "the slot never began its test";
    return o;
  }
  if (!exited || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    o.verdict = WindowVerdict::kHang;
    o.why = exited ? kiv::StrFormat("quit ended with status %d", status) : "quit did not close the program";
    return o;
  }
  if (!slot.pass) {
    o.verdict = WindowVerdict::kFailed;
    return o;
  }
  if (!sc.mustFail.empty()) {
    o.verdict = WindowVerdict::kFalsePass;
    o.why = "passed, but " + sc.mustFail;
    return o;
  }
  const std::string ini = kiv::ReadWholeFile(prog + "config.ini").value_or("");
  const std::size_t key = ini.find("FLASH Serial Number1=");
  const long taken = key == std::string::npos ? -1 : SerialNumber(ini.substr(key + 21, 8));
  o.serialsTaken = taken - kSerialNumber;
  if (!WithBench(bench, &error, [&](kivbench::Session& s) { o.why = JudgeBench(s, image, volume, taken); })) {
    o.verdict = WindowVerdict::kSetupError;
    o.why = "bench: " + error;
    return o;
  }
  for (std::size_t i = 0; i < faults.size() && kind == RunKind::kFault; ++i) {
    if (MustFail(faults[i]) && o.hits[faults[i].op] > 0)
      o.why += (o.why.empty() ? "" : "; ") + std::string("a fault it cannot pass hit");
  }
  o.verdict = o.why.empty() ? WindowVerdict::kPassed : WindowVerdict::kFalsePass;
  return o;
}

const char* WindowVerdictName(WindowVerdict v) {
  switch (v) {
    case WindowVerdict::kFailed: return "FAIL";
    case WindowVerdict::kPassed: return "PASS";
    case WindowVerdict::kFalsePass: return "FALSE PASS";
    case WindowVerdict::kHang: return "HANG";
    case WindowVerdict::kNoTest: return "NO TEST";
    case WindowVerdict::kSetupError: return "SETUP ERROR";
  }
  return "?";
}

std::string WindowReport(const WindowOutcome& o) {
  std::string last;
  for (std::size_t i = o.lines.size() > 4 ? o.lines.size() - 4 : 0; i < o.lines.size(); ++i) last += "|" + o.lines[i];
  return std::string(WindowVerdictName(o.verdict)) + (o.why.empty() ? "" : ": " + o.why) + "\n    slot 1: ..." + last;
}

void PrintTo(const WindowScenario& sc, std::ostream* os) { *os << sc.name; }

class WindowFaultMatrix : public ::testing::TestWithParam<WindowScenario> {};

TEST_P(WindowFaultMatrix, NoFaultInTheSlotsHubTestEndsAsAFalsePass) {
  const WindowScenario& sc = GetParam();
  const WindowVerdict cleanVerdict = sc.mustFail.empty() ? WindowVerdict::kPassed : WindowVerdict::kFailed;
  const auto start = Clock::now();
  const WindowOutcome clean = RunWindowOnce(sc, {}, RunKind::kClean);
  ASSERT_EQ(clean.verdict, cleanVerdict) << "clean run " << WindowReport(clean);
  ASSERT_FALSE(clean.logged.empty()) << "no call log";
  if (cleanVerdict == WindowVerdict::kPassed) {
    EXPECT_EQ(clean.serialsTaken, 1) << "a clean test takes one serial number";
  }

  std::vector<FaultCase> probes;
  for (const auto& [entry, n] : clean.logged) probes.push_back({.op = entry, .mode = "fail", .count = -1});
  probes.push_back({.op = "reset", .mode = "fail", .count = -1});
  for (const PlatformOp& p : kPlatformOps) probes.push_back({.op = p.op, .mode = "fail", .count = -1});
  ASSERT_LE(probes.size(), static_cast<std::size_t>(kivbench::kMaxFaults));
  const WindowOutcome probed = RunWindowOnce(sc, probes, RunKind::kProbe);
  ASSERT_EQ(probed.verdict, cleanVerdict) << "probed run " << WindowReport(probed);
  for (const auto& [op, n] : probed.hits) EXPECT_EQ(n, 0u) << op << ": a probe hit";
  // The flow reached what the matrix is for: the flash, the port check and
  // (where the ports are as asked) the disk check.
  std::vector<const char*> reachedOps = {"QvHub_WriteFlash2", "QvHub_ReadFlash2", "QvHub_EraseFlash2", "hubdriver.v2"};
  if (sc.mustFail.empty()) reachedOps.push_back("storage.letter");
  for (const char* op : reachedOps)
    EXPECT_GT(probed.reached.count(op) != 0 ? probed.reached.at(op) : 0u, 0u) << op << " never reached";

  const std::vector<FaultCase> plan = PlanOf(probed.reached);
  ASSERT_FALSE(plan.empty());
  std::vector<WindowOutcome> outcomes(plan.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < matrix::Jobs(); ++w) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < plan.size(); i = next++)
        outcomes[i] = RunWindowOnce(sc, {plan[i]}, RunKind::kFault);
    });
  }
  for (std::thread& t : workers) t.join();

  std::map<WindowVerdict, int> tally;
  ++tally[clean.verdict];
  std::string wrong;
  std::string faultedPasses;
  std::string stops;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const WindowOutcome& o = outcomes[i];
    ++tally[o.verdict];
    const bool hit = o.hits.count(plan[i].op) != 0 && o.hits.at(plan[i].op) > 0;
    if (o.verdict == WindowVerdict::kFailed && o.why.starts_with("stopped"))
      stops += "  " + plan[i].Text() + ": " + o.why + "\n";
    if (o.verdict == WindowVerdict::kPassed && hit && plan[i].mode != "late")
      faultedPasses += "  " + plan[i].Text() + "\n";
    // A late answer within the flow's waits is no fault of the device.
    if (plan[i].mode == "late" && plan[i].op != "reset" && o.verdict == WindowVerdict::kFailed &&
        cleanVerdict == WindowVerdict::kPassed) {
      wrong += "  " + plan[i].Text() + " -> FAIL, though the answer came in time\n    " + WindowReport(o) + "\n";
      continue;
    }
    if (o.verdict == WindowVerdict::kFailed || o.verdict == WindowVerdict::kPassed ||
        o.verdict == WindowVerdict::kNoTest)
      continue;
    wrong += "  " + plan[i].Text() + " -> " + WindowReport(o) + "\n";
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::string summary = "[" + sc.name + "] " + kiv::StrFormat(
      "window fault matrix: %zu runs, %d fails, %d correct passes, %d false passes, %d hangs, %d without a test "
      "(the hub dropped before the slot began) (%.1f s)",
      plan.size() + 1, tally[WindowVerdict::kFailed], tally[WindowVerdict::kPassed], tally[WindowVerdict::kFalsePass],
      tally[WindowVerdict::kHang] + tally[WindowVerdict::kSetupError], tally[WindowVerdict::kNoTest], seconds);
  std::cout << summary << "\n";
  if (!stops.empty()) std::cout << "[" << sc.name << "] testing stopped with a message:\n" << stops;
  if (!faultedPasses.empty())
    std::cout << "[" << sc.name << "] passed, hub and disk as asked, with a fault that hit:\n" << faultedPasses;
  EXPECT_TRUE(wrong.empty()) << summary << "\n(to repeat one: kiv-bench init window_disk, kiv-bench fault add '*' "
                             << "<op> <mode> value=V skip=<call - 1> count=1, kiv_tool with one slot)\n"
                             << wrong;
}

INSTANTIATE_TEST_SUITE_P(Window, WindowFaultMatrix, ::testing::ValuesIn(WindowScenarios()),
                         [](const ::testing::TestParamInfo<WindowScenario>& p) { return p.param.name; });

// ---- the window's slot from outside -------------------------------------------
//
// A fresh program directory (no config.ini) runs no step and shows no PASS.
// And after the test, passes that could not see the bus: the slot's hub
// passed and waits for its removal when discovery cannot see the bus for
// several polls in a row (the device tree is not listed, the first hub's open
// fails, or the hub's library information does not read). No such pass is a
// removal: the hub is not tested again (one test, one serial number, the
// flash as the one test wrote it), while pulling the hub still frees the slot.

// The program's stdout, every line kept.
class Console {
 public:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> g(m_lock);
    m_lines.push_back(line);
    m_changed.notify_all();
  }
  // The slot 1 lines that begin with prefix.
  int Count(const std::string& prefix) {
    std::lock_guard<std::mutex> g(m_lock);
    return static_cast<int>(std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& l) {
      return l.rfind("[slot 1] " + prefix, 0) == 0;
    }));
  }
  bool WaitFor(const std::function<bool()>& pred, milliseconds bound) {
    const auto end = Clock::now() + bound;
    std::unique_lock<std::mutex> g(m_lock);
    while (true) {
      g.unlock();
      const bool met = pred();
      g.lock();
      if (met) return true;
      if (m_changed.wait_until(g, std::min(end, Clock::now() + milliseconds(20))) == std::cv_status::timeout &&
          Clock::now() >= end)
        return false;
    }
  }
  std::string Tail() {
    std::lock_guard<std::mutex> g(m_lock);
    std::string tail;
    for (std::size_t i = m_lines.size() > 12 ? m_lines.size() - 12 : 0; i < m_lines.size(); ++i)
      tail += "\n    " + m_lines[i];
    return tail;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_lines;
};

// kiv_tool in window mode on a bench directory, its stdout read into a
// Console; quit on the way out.
class WindowRun {
 public:
  WindowRun(const std::string& prog, const std::string& work, const std::string& bench) {
    m_program =
        kiv::test::Start(prog + "kiv_tool", work,
                         kiv::test::ToolEnvironment({{"KIV_BENCH_DIR", bench}, {"KIV_TIME_SCALE", kWindowTimeScale}}));
    if (m_program.pid <= 0) return;
    m_reader = kiv::test::ReadLines(m_program, [this](const std::string& line) { console.Add(line); });
  }
  ~WindowRun() {
    if (m_program.pid > 0 && !m_ended) Quit();
  }
  bool Started() const { return m_program.pid > 0; }
  void Type(const std::string& line) { kiv::test::Type(m_program, line); }
  // quit, and the exit status; -1 when it did not close within the bound.
  int Quit() {
    m_ended = true;
    kiv::test::Type(m_program, "quit");
    int status = 0;
    const bool exited = kiv::test::WaitForExit(m_program, kQuitBound, &status);
    kiv::test::ClosePipes(m_program, m_reader);
    return exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  Console console;

 private:
  kiv::test::Program m_program;
  std::thread m_reader;
  bool m_ended = false;
};

// The number config.ini says was handed out last, or -1.
long TakenSerial(const std::string& prog) {
  const std::string ini = kiv::ReadWholeFile(prog + "config.ini").value_or("");
  const std::size_t key = ini.find("FLASH Serial Number1=");
  return key == std::string::npos ? -1 : SerialNumber(ini.substr(key + 21, 8));
}

struct AfterTestFault {
  const char* what;
  const char* target;  // "*" or an element
  const char* op;
  int addr;  // the address filter's one value (hub interfaces, index 0); -1 any
  int count;
};

// Each fails four passes in a row (600 ms of the program's clock, three of
// the slot's removal polls); the hub's information is read three times per
// half and scan, and twice per pass (the scan is run again when a hub did not
// read).
const AfterTestFault kAfterTestFaults[] = {
    {"a failed enumeration of the device tree", "*", "devtree.enum", 0, 4},
    {"a failed open of the first hub", "*", "QvHub_Open", 0, 4},
    {"the hub's library information not read", "hub1", "QvHub_VdCmdEnable", -1, 4 * 12},
};

TEST(WindowSlot, PassesThatCouldNotSeeTheBusAfterTheTestTestNoHubTwice) {
  // The time this process waits is the program's: KIV_TIME_SCALE as it runs.
  struct ProgramsClock {
    ProgramsClock() { kiv::clock::UseReal(std::atof(kWindowTimeScale)); }
    ~ProgramsClock() { kiv::clock::UseReal(scale); }
    double scale = kiv::clock::Scale();
  } clock;
  for (const AfterTestFault& f : kAfterTestFaults) {
    SCOPED_TRACE(f.what);
    kiv::test::TempDir tmp;
    const std::string prog = tmp.path() + "prog/";
    const std::string work = tmp.path() + "work/";
    const std::string bench = tmp.path() + "bench";
    kiv::test::CopyProgramDir(KIV_PROGRAM_DIR, prog);
    std::filesystem::create_directories(work);
    std::string error;
    ASSERT_TRUE(InitBenchDirectory(kiv::test::PresetPath("window_disk"), bench, &error)) << error;
    const std::string image = kiv::ReadWholeFile(bench + "/" + kImageFile).value_or(std::string());
    tmp.Write("prog/config.ini", std::string("[KIV Config]\r\nView Num=1\r\nUpdate FW=1\r\nFlash Or Efuse Level0=1\r\n") +
                                     "FW Path Level0=" + bench + "/" + kImageFile + "\r\nFF SNMode1=1\r\n" +
                                     "FLASH Serial Number1=" + kSerial + "\r\nCheck USB DISK=1\r\n" +
                                     "Check USB Disk Number=1\r\nWait Hub Remove Time=1000\r\n");
    std::string volume;
    ASSERT_TRUE(WithBench(bench, &error, [&](kivbench::Session&) { volume = kivbench::Bench::Get().VolumeDir("stick"); }))
        << error;

    WindowRun run(prog, work, bench);
    ASSERT_TRUE(run.Started());
    Console& out = run.console;
    run.Type("restart");
    ASSERT_TRUE(out.WaitFor([&] { return out.Count("Please Remove ZEL Hub Device") > 0; }, kStartBound + kVerdictBound))
        << out.Tail();
    ASSERT_EQ(out.Count("Zel Hub Test Pass"), 1) << out.Tail();
    ASSERT_EQ(TakenSerial(prog), kSerialNumber + 1);

    int slot = -1;
    ASSERT_TRUE(WithBench(bench, &error, [&](kivbench::Session& s) {
      kivbench::FaultRecipe r{.element = std::strcmp(f.target, "*") == 0 ? -1 : s.FindElement(f.target),
                              .op = f.op,
                              .addrLo = f.addr < 0 ? 0 : f.addr,
                              .addrHi = f.addr < 0 ? -1 : f.addr,
                              .count = f.count};
      EXPECT_TRUE(kivbench::AddFault(s.H(), r, &error, &slot)) << error;
    })) << error;
    ASSERT_GE(slot, 0);
    unsigned hits = 0;
    EXPECT_TRUE(out.WaitFor(
        [&] {
          WithBench(bench, &error, [&](kivbench::Session& s) { hits = s.H().faults[slot].hits; });
          return hits >= static_cast<unsigned>(f.count);
        },
        kVerdictBound))
        << hits << " hits";
    // As long again for a slot that took those passes for a removal to begin
    // its second test.
    kiv::Sleep(2000);
    EXPECT_EQ(out.Count("Begin Normal Mode Testing"), 1) << out.Tail();
    EXPECT_EQ(TakenSerial(prog), kSerialNumber + 1) << "serial numbers taken";
    ASSERT_TRUE(WithBench(bench, &error, [&](kivbench::Session& s) {
      const std::string why = JudgeBench(s, image, volume, kSerialNumber + 1);
      EXPECT_TRUE(why.empty()) << why;
    })) << error;

    // A hub really pulled frees the slot.
    ASSERT_TRUE(WithBench(bench, &error, [](kivbench::Session& s) { s.SetPlugged(s.FindElement("hub1"), false); }))
        << error;
    EXPECT_TRUE(out.WaitFor([&] { return out.Count("Wait Insert Zel Hub") > 1; }, kVerdictBound)) << out.Tail();
    EXPECT_EQ(run.Quit(), 0);
    EXPECT_EQ(out.Count("Begin Normal Mode Testing"), 1) << out.Tail();
  }
}

// A fresh install: no config.ini beside the program, so no step is enabled.
// The restart finds that before any unit is judged: the slot shows, in its
// fail colour, that no test item is enabled and stays stopped; no test
// begins, the inserted hub gets no verdict and is not touched.
TEST(WindowSlot, AFreshProgramDirectoryShowsNoPass) {
  kiv::test::TempDir tmp;
  const std::string prog = tmp.path() + "prog/";
  const std::string work = tmp.path() + "work/";
  const std::string bench = tmp.path() + "bench";
  kiv::test::CopyProgramDir(KIV_PROGRAM_DIR, prog);
  std::filesystem::create_directories(work);
  ASSERT_FALSE(std::filesystem::exists(prog + "config.ini"));
  std::string error;
  ASSERT_TRUE(InitBenchDirectory(kiv::test::PresetPath("window_disk"), bench, &error)) << error;
  std::vector<BYTE> before;
  const auto flash = [&] {
    std::vector<BYTE> bytes;
    WithBench(bench, &error, [&](kivbench::Session& s) {
      const kivbench::ChipBlob& blob = s.Chip(s.FindElement("hub1"));
      bytes.assign(blob.flash, blob.flash + kivbench::kChipFlashBytes);
    });
    return bytes;
  };
  before = flash();
  ASSERT_FALSE(before.empty()) << error;

  WindowRun run(prog, work, bench);
  ASSERT_TRUE(run.Started());
  Console& out = run.console;
  ASSERT_TRUE(out.WaitFor([&] { return out.Count("Mp Stoped,Click Restart to Begin") == 1; }, kStartBound))
      << out.Tail();
  run.Type("restart");
  ASSERT_TRUE(out.WaitFor([&] { return out.Count("Mp Stoped,Click Restart to Begin") == 2; }, kStartBound))
      << out.Tail();
  EXPECT_EQ(out.Count("No test item is enabled"), 1) << out.Tail();
  EXPECT_EQ(out.Count("Begin Normal Mode Testing"), 0) << out.Tail();
  EXPECT_EQ(out.Count("Please Remove ZEL Hub Device"), 0) << out.Tail();
  EXPECT_EQ(out.Count("Zel Hub Test Pass"), 0) << out.Tail();
  EXPECT_EQ(out.Count("Test Time"), 0) << out.Tail();
  EXPECT_EQ(run.Quit(), 0);
  EXPECT_EQ(flash(), before);
}

}  // namespace
