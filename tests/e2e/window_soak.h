#pragma once
// The window's mass-production soak, end to end: the real kiv_tool headless
// on the "eight" bench, every slot programming its hub (USB update with
// serial numbers) whenever one is plugged. A driver plugs and unplugs the
// hubs at random moments, some in the middle of the flash write, and injects
// random faults on some hubs before they are plugged. Every verdict is
// judged against the bench after its cycle:
//  - a PASS needs the hub's flash to be the image with a serial number of
//    its own (never in another device, never passed twice), no fault hit that
//    leaves no way to pass, and a hub that was not pulled before its write
//    was complete;
//  - every slot works only on the hub of its own port, and no device
//    instance is ever named by two slots;
//  - every plugged hub reaches a verdict within a bound, and `quit` closes
//    the program with exit code 0 within a bound;
//  - resident memory, threads and open descriptors of the program, taken
//    when every slot idles after a warm-up and again at the end, stay flat.
// The window soak runs it alone; the floor soak runs it beside FT2 stations.
// Its bench is reached through the process's one bench mapping
// (support/bench_mapping.h), so other threads may drive benches of their own.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "model/bench.h"
#include "model/fault_table.h"
#include "model/state.h"
#include "platform/files.h"
#include "support/bench_mapping.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/headless_window.h"
#include "support/image_fields.h"
#include "support/program_copy.h"

namespace kiv::soak {


using Clock = std::chrono::steady_clock;
using milliseconds = std::chrono::milliseconds;

constexpr int kHubs = 8;
constexpr const char* kPrefix = "SK";
constexpr long kFirstSerial = 100000;
constexpr std::size_t kImageBytes = 32768;

// The cycles run: all in the default build, a fifth under AddressSanitizer
// (the program is several times slower there, so its bounds are wider), none
// under ThreadSanitizer (the threaded suites cover the slot threads).
#if defined(__SANITIZE_THREAD__)
constexpr int kCycleDivisor = 0;
constexpr double kSlowdown = 1.0;
constexpr bool kUnderAsan = false;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kCycleDivisor = 5;
constexpr double kSlowdown = 4.0;
constexpr bool kUnderAsan = true;
#else
constexpr int kCycleDivisor = 1;
constexpr double kSlowdown = 1.0;
constexpr bool kUnderAsan = false;
#endif

// The program's clock against real time, and the bounds that follow from it.
struct Timing {
  double scale = 0.1;  // KIV_TIME_SCALE of the program and of this process's bench
  // Real time for ms of the program's clock, with the sanitizer's slowdown.
  milliseconds Real(long ms) const { return milliseconds(static_cast<long>(ms * scale * kSlowdown)); }
  // The longest a plugged hub may take to its verdict: a clean cycle takes
  // about 3 s of the program's clock; a hub pulled during its update waits
  // 20 s for its return from the final reset, and a fault that never answers
  // adds a transfer timeout (5 s) per hit.
  milliseconds VerdictBound() const { return Real(90000); }
  milliseconds QuitBound() const { return Real(120000); }
};

inline int EnvInt(const char* name, int def) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : def;
}

inline unsigned long long SoakSeed() {
  const char* text = std::getenv("KIV_SOAK_SEED");
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : std::random_device{}();
}

inline std::string Serial(long n) { return kPrefix + std::to_string(n); }

// The number of "SK<6 digits>", or -1.
inline long SerialNumber(const std::string& serial) {
  if (serial.size() != 8 || serial.rfind(kPrefix, 0) != 0) return -1;
  long n = 0;
  for (std::size_t i = 2; i < serial.size(); ++i) {
    if (serial[i] < '0' || serial[i] > '9') return -1;
    n = n * 10 + (serial[i] - '0');
  }
  return n;
}

// ---- the program's stdout, by slot -----------------------------------------

// One test of a slot: from "Begin Normal Mode Testing" to the state after it.
struct Verdict {
  bool pass = false;
  Clock::time_point begun;
  Clock::time_point ended;
  std::set<unsigned> devInsts;  // ZelHub[...]
  std::set<int> ports;          // PortIndex[...]
  bool busy = false;            // the hub's lock was held by another actor
  std::vector<std::string> lines;
};

struct SlotView {
  bool testing = false;
  Verdict current;
  std::vector<Verdict> verdicts;
  std::string last;       // the last line
  Clock::time_point lastAt;
};

class Screen {
 public:
  // What the driver did, in the same log.
  void Note(const std::string& text) {
    std::lock_guard<std::mutex> g(m_lock);
    m_log << Stamp() << " # " << text << '\n';
  }

  void Line(const std::string& raw) {
    std::lock_guard<std::mutex> g(m_lock);
    m_log << Stamp() << ' ' << raw << '\n';
    int slot = m_lastSlot;
    std::string text = raw;
    if (raw.rfind("[slot ", 0) == 0) {
      const std::size_t close = raw.find("] ");
      if (close == std::string::npos) return;
      slot = std::atoi(raw.c_str() + 6) - 1;
      text = raw.substr(close + 2);
    }
    if (slot < 0 || slot >= kHubs) return;
    m_lastSlot = slot;
    SlotView& v = m_slots[static_cast<std::size_t>(slot)];
    const auto now = Clock::now();
    v.last = text;
    v.lastAt = now;
    if (text.rfind("Begin Normal Mode Testing", 0) == 0) {
      v.testing = true;
      v.current = Verdict{};
      v.current.begun = now;
    }
    if (!v.testing) return;
    v.current.lines.push_back(text);
    if (text == "Zel Hub Test Pass") v.current.pass = true;
    if (text.find("busy") != std::string::npos) v.current.busy = true;
    unsigned inst = 0;
    int port = 0;
    if (std::sscanf(text.c_str(), "ZelHub[%X] PortIndex[%d]", &inst, &port) == 2) {
      v.current.devInsts.insert(inst);
      v.current.ports.insert(port);
    }
    if (kiv::test::EndsSlotTest(text)) {
      v.testing = false;
      v.current.ended = now;
      v.verdicts.push_back(std::move(v.current));
      v.current = Verdict{};
    }
  }

  // The slot's verdicts from index on.
  std::vector<Verdict> VerdictsFrom(int slot, std::size_t index) {
    std::lock_guard<std::mutex> g(m_lock);
    const auto& all = m_slots[static_cast<std::size_t>(slot)].verdicts;
    return index < all.size() ? std::vector<Verdict>(all.begin() + static_cast<long>(index), all.end())
                              : std::vector<Verdict>{};
  }
  std::size_t VerdictCount(int slot) {
    std::lock_guard<std::mutex> g(m_lock);
    return m_slots[static_cast<std::size_t>(slot)].verdicts.size();
  }
  // Waiting for a hub: no test under way, the wait line shown, or the line
  // of a hub pulled out, which stays until the next hub.
  bool Idle(int slot) {
    std::lock_guard<std::mutex> g(m_lock);
    const SlotView& v = m_slots[static_cast<std::size_t>(slot)];
    return !v.testing && (v.last.rfind("Wait Insert Zel Hub", 0) == 0 || kiv::test::HubPulledLine(v.last));
  }
  bool Testing(int slot) {
    std::lock_guard<std::mutex> g(m_lock);
    return m_slots[static_cast<std::size_t>(slot)].testing;
  }
  std::string Last(int slot) {
    std::lock_guard<std::mutex> g(m_lock);
    return m_slots[static_cast<std::size_t>(slot)].last;
  }
  milliseconds LastAge(int slot) {
    std::lock_guard<std::mutex> g(m_lock);
    return std::chrono::duration_cast<milliseconds>(Clock::now() - m_slots[static_cast<std::size_t>(slot)].lastAt);
  }
  std::string Log() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_log.str();
  }

 private:
  std::string Stamp() const {
    return std::to_string(std::chrono::duration_cast<milliseconds>(Clock::now() - m_start).count());
  }

  const Clock::time_point m_start = Clock::now();
  std::mutex m_lock;
  std::array<SlotView, kHubs> m_slots;
  int m_lastSlot = -1;
  std::ostringstream m_log;
};

// ---- the program -------------------------------------------------------------

using Program = kiv::test::Program;

// What /proc tells of the program.
struct Usage {
  long rssKb = -1;
  int threads = -1;
  int fds = -1;
};

inline Usage UsageOf(pid_t pid) {
  Usage u;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) u.rssKb = std::atol(line.c_str() + 6);
    if (line.rfind("Threads:", 0) == 0) u.threads = std::atoi(line.c_str() + 8);
  }
  if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    u.fds = 0;
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') ++u.fds;
    }
    ::closedir(d);
  }
  return u;
}

inline std::string Describe(const Usage& u) {
  return "VmRSS " + std::to_string(u.rssKb) + " kB, " + std::to_string(u.threads) + " threads, " +
         std::to_string(u.fds) + " fds";
}

// ---- the faults --------------------------------------------------------------

struct FaultPick {
  const char* op;
  const char* mode;
};

// What the driver injects: each entry point of the USB update, in every
// mode that makes sense for it.
constexpr FaultPick kPicks[] = {
    {"QvHub_WriteFlash2", "fail"},  {"QvHub_WriteFlash2", "drop"},  {"QvHub_WriteFlash2", "never"},
    {"QvHub_WriteFlash2", "value"}, {"QvHub_WriteFlash2", "late"},  {"QvHub_ReadFlash2", "fail"},
    {"QvHub_ReadFlash2", "drop"},   {"QvHub_ReadFlash2", "never"},  {"QvHub_ReadFlash2", "value"},
    {"QvHub_ReadFlash2", "late"},   {"QvHub_EraseFlash2", "fail"},  {"QvHub_EraseFlash2", "drop"},
    {"QvHub_EraseFlash2", "never"}, {"QvHub_EraseFlash2", "late"},  {"QvHub_GetICStatus", "fail"},
    {"QvHub_GetICStatus", "late"},  {"QvHub_ReadMem", "fail"},      {"QvHub_ReadMem", "value"},
    {"QvHub_WriteMem", "fail"},     {"QvHub_WriteMem", "never"},    {"QvHub_VdCmdEnable", "fail"},
    {"QvHub_VdCmdEnable", "late"},  {"QvHub_ResetCode", "fail"},    {"QvHub_SWReset", "fail"},
    {"QvHub_FWReset", "fail"},      {"QvHub_Open", "fail"},         {"QvHub_Open", "late"},
    {"QvHub_Status", "fail"},
};

struct Injected {
  kivbench::FaultRecipe recipe;
  std::string mode;
  int slot = -1;       // in the bench's table
  unsigned hits = 0;   // read after the cycle
};

// A fault the flow has no way around once it hit: a flash transfer that
// fails for good (the write and the read retry a failed chunk, the erase does
// not), a drop off the bus during one, or bytes changed on their way.
inline bool MustFail(const Injected& f) {
  if (f.hits == 0) return false;
  const std::string op = f.recipe.op;
  const bool transfer = op == "QvHub_WriteFlash2" || op == "QvHub_ReadFlash2";
  const bool erase = op == "QvHub_EraseFlash2";
  if (!transfer && !erase) return false;
  if (f.mode == "drop") return true;
  if (f.mode == "value") return transfer;
  if (f.mode == "fail" || f.mode == "never") return erase || f.recipe.count < 0;
  return false;
}

// ---- the soak ----------------------------------------------------------------

struct Figures {
  int cycles = 0;
  int plugs = 0;
  int unplugs = 0;
  int pulledMidWrite = 0;
  int pulledEarly = 0;  // at a random moment after the plug
  int noTest = 0;       // pulled before the slot began
  std::map<std::string, int> faultsByMode;
  int faultsHit = 0;
  int passes = 0;
  int fails = 0;
  int mustFail = 0;
  int falsePasses = 0;
  int hangs = 0;
  int busy = 0;
  int sharedSerials = 0;
  int sharedDevices = 0;
  int wrongPort = 0;
  long longestMs = 0;  // from a plug to its verdict
  int cutWrites = 0;   // pulls that left the flash short of the image
};

enum class Phase { kIdle, kPlugged, kPulled };
enum class Plan { kToVerdict, kAtWrite, kAtTime };

struct HubRun {
  Phase phase = Phase::kIdle;
  Plan plan = Plan::kToVerdict;
  int atChunk = 0;
  milliseconds atTime{0};
  Clock::time_point plugged;
  Clock::time_point pulled;
  Clock::time_point nextPlug;
  std::size_t verdictsSeen = 0;
  bool completeAtPull = false;  // the flash was the whole image when pulled
  std::vector<Injected> faults;
  // For a pull in the middle of the write: one chunk write that takes its
  // time (the write of 32 KiB is otherwise over within a millisecond), and
  // the hub is pulled while it waits.
  std::optional<Injected> hold;
};

class Soak {
 public:
  Soak(const std::string& benchDir, std::vector<BYTE> image, unsigned long long seed, Timing timing)
      : m_benchDir(benchDir), m_image(std::move(image)), m_rng(seed), m_timing(timing) {
    OnBench([this](kivbench::Session& s) {
      for (int h = 0; h < kHubs; ++h) {
        m_element[h] = s.FindElement("hub" + std::to_string(h + 1));
        EXPECT_GE(m_element[h], 0);
      }
    });
  }

  void UnplugAll() {
    OnBench([this](kivbench::Session& s) {
      for (int h = 0; h < kHubs; ++h) s.SetPlugged(m_element[h], false);
    });
  }

  // Runs cycles more cycles (spread over the hubs as they come free), then
  // waits until every hub is out and every slot waits for one. False on a
  // hang.
  bool Run(Screen& screen, int cycles) {
    int started = 0;
    for (;;) {
      const auto now = Clock::now();
      bool busy = false;
      for (int h = 0; h < kHubs; ++h) {
        HubRun& r = m_runs[h];
        if (r.phase == Phase::kIdle) {
          // A verdict of a hub already out: it was pulled, and must fail.
          const std::vector<Verdict> late = screen.VerdictsFrom(h, r.verdictsSeen);
          for (const Verdict& v : late) {
            screen.Note("hub" + std::to_string(h + 1) + " verdict while out");
            Judge(h, v, r, true);
          }
          r.verdictsSeen += late.size();
          // The next hub goes in once the slot has seen the last one go,
          // as an operator waits for the pane's wait line (or for the line
          // of a hub pulled out, which stays until the next one).
          if (started < cycles && now >= r.nextPlug && screen.Idle(h)) {
            Plug(h, screen);
            ++started;
          }
        } else if (!Step(h, screen, now)) {
          return false;
        }
        busy = busy || r.phase != Phase::kIdle;
      }
      if (started >= cycles && !busy) break;
      std::this_thread::sleep_for(milliseconds(1));
    }
    // Every slot shows its wait again, or the line of its pulled hub.
    const auto deadline = Clock::now() + m_timing.VerdictBound();
    for (int h = 0; h < kHubs; ++h) {
      while (!screen.Idle(h)) {
        if (Clock::now() > deadline) {
          ++m_fig.hangs;
          ADD_FAILURE() << "slot " << h + 1 << " does not return to its wait";
          return false;
        }
        std::this_thread::sleep_for(milliseconds(5));
      }
    }
    return true;
  }

  const Figures& figures() const { return m_fig; }
  long HighestPassedSerial() const { return m_passedSerials.empty() ? -1 : *m_passedSerials.rbegin(); }

 private:
  // The process maps one bench at a time: other threads may work on benches
  // of their own.
  void OnBench(const std::function<void(kivbench::Session&)>& f) {
    std::string error;
    EXPECT_TRUE(kiv::test::WithBench(m_benchDir, &error, f)) << error;
  }

  template <class T>
  T Draw(T lo, T hi) {
    return std::uniform_int_distribution<T>(lo, hi)(m_rng);
  }

  void Plug(int h, Screen& screen) {
    HubRun& r = m_runs[h];
    r.faults.clear();
    const int draw = Draw(0, 99);
    const int faults = draw < 55 ? 0 : draw < 90 ? 1 : 2;
    for (int i = 0; i < faults; ++i) {
      const FaultPick& pick = kPicks[Draw<std::size_t>(0, std::size(kPicks) - 1)];
      Injected f;
      f.mode = pick.mode;
      f.recipe.element = m_element[h];
      f.recipe.op = pick.op;
      kivbench::FaultModeNamed(pick.mode, &f.recipe.mode);
      const bool chunked = f.recipe.op == "QvHub_WriteFlash2" || f.recipe.op == "QvHub_ReadFlash2";
      // A chunked transfer takes the fault somewhere in its middle.
      f.recipe.skip = static_cast<std::uint32_t>(chunked ? Draw(0, 60) : Draw(0, 2));
      // For ever only on the flash transfers: a hub whose every open or
      // memory read fails is left out of discovery, so its slot never sees
      // it (it shows its wait line, as for no hub) and there is no verdict
      // to judge.
      const bool transfer = chunked || f.recipe.op == "QvHub_EraseFlash2";
      const bool forEver = transfer && f.mode != "never" && f.mode != "late" && Draw(0, 2) == 0;
      f.recipe.count = forEver ? -1 : f.mode == "never" || f.mode == "late" ? Draw(1, 2) : Draw(1, 3);
      if (f.mode == "value") f.recipe.value = Draw(0, 1) == 0 ? -1 : 0x5A;
      if (f.mode == "late") f.recipe.value = Draw(20, 800);
      m_fig.faultsByMode[f.mode]++;
      r.faults.push_back(f);
    }
    const int plan = Draw(0, 99);
    r.plan = plan < 70 ? Plan::kToVerdict : plan < 88 ? Plan::kAtWrite : Plan::kAtTime;
    r.atChunk = Draw(0, 99);
    r.atTime = m_timing.Real(Draw(0, 6000));
    r.completeAtPull = false;
    r.verdictsSeen = screen.VerdictCount(h);
    r.hold.reset();
    if (r.plan == Plan::kAtWrite) {
      Injected hold;
      hold.mode = "late";
      hold.recipe.element = m_element[h];
      hold.recipe.op = "QvHub_WriteFlash2";
      hold.recipe.mode = kivbench::FaultMode::kLate;
      hold.recipe.value = 1000;
      hold.recipe.skip = static_cast<std::uint32_t>(r.atChunk);
      hold.recipe.count = 1;
      r.hold = hold;
    }
    // Taken before the hub goes in: the program may see it and print its
    // first line before this thread runs again, and a test read after this
    // moment is this plug's.
    r.plugged = Clock::now();
    OnBench([&](kivbench::Session& s) {
      for (Injected& f : r.faults) {
        std::string error;
        EXPECT_TRUE(s.AddFault(f.recipe, &error, &f.slot)) << error;
      }
      if (r.hold) {
        std::string error;
        EXPECT_TRUE(s.AddFault(r.hold->recipe, &error, &r.hold->slot)) << error;
      }
      s.SetPlugged(m_element[h], true);
    });
    r.phase = Phase::kPlugged;
    screen.Note("plug hub" + std::to_string(h + 1) + ": " + PlanText(r));
    ++m_fig.plugs;
    ++m_fig.cycles;
  }

  void Unplug(int h, Screen& screen) {
    HubRun& r = m_runs[h];
    screen.Note("pull hub" + std::to_string(h + 1));
    OnBench([&](kivbench::Session& s) {
      s.SetPlugged(m_element[h], false);
      r.completeAtPull = FlashIsImage(s, h);
    });
    if (!r.completeAtPull) ++m_fig.cutWrites;
    r.pulled = Clock::now();
    r.phase = Phase::kPulled;
    ++m_fig.unplugs;
  }

  // One hub's turn; false on a hang.
  bool Step(int h, Screen& screen, Clock::time_point now) {
    HubRun& r = m_runs[h];
    const std::vector<Verdict> verdicts = screen.VerdictsFrom(h, r.verdictsSeen);
    // Verdicts of tests that began before this plug belong to the hub's
    // previous time out of the port: judged as pulled.
    std::optional<Verdict> own;
    for (const Verdict& v : verdicts) {
      if (v.begun < r.plugged) {
        screen.Note("hub" + std::to_string(h + 1) + " verdict of before the plug");
        Judge(h, v, r, true);
      } else if (!own) {
        own = v;
      } else {
        ADD_FAILURE() << "slot " << h + 1 << " tested its hub twice in one plug";
      }
    }
    r.verdictsSeen += verdicts.size();
    if (own) {
      m_fig.longestMs = std::max<long>(m_fig.longestMs,
                                       std::chrono::duration_cast<milliseconds>(own->ended - r.plugged).count());
      Judge(h, *own, r, r.phase == Phase::kPulled);
      screen.Note("hub" + std::to_string(h + 1) + (own->pass ? " PASS" : " FAIL"));
      Finish(h, now);
      return true;
    }
    if (r.phase == Phase::kPlugged) {
      bool held = false;
      if (r.hold) OnBench([&](kivbench::Session& s) { held = s.H().faults[r.hold->slot].hits > 0; });
      if (held || (r.plan == Plan::kAtTime && now - r.plugged >= r.atTime)) {
        Unplug(h, screen);
        (r.plan == Plan::kAtWrite ? m_fig.pulledMidWrite : m_fig.pulledEarly)++;
        return true;
      }
    } else if (!screen.Testing(h) && now - r.pulled > m_timing.Real(3000)) {
      // Out before the slot began: no test, no verdict.
      ++m_fig.noTest;
      screen.Note("hub" + std::to_string(h + 1) + " no test");
      Finish(h, now);
      return true;
    }
    if (now - r.plugged > m_timing.VerdictBound()) {
      ++m_fig.hangs;
      ADD_FAILURE() << "hub" << h + 1 << " plugged " << std::chrono::duration_cast<milliseconds>(now - r.plugged).count()
                    << " ms ago and no verdict (bound " << m_timing.VerdictBound().count() << " ms); " << PlanText(r)
                    << "; the slot's last line, " << screen.LastAge(h).count() << " ms ago: " << screen.Last(h);
      return false;
    }
    return true;
  }

  static std::string PlanText(const HubRun& r) {
    std::string text = r.plan == Plan::kToVerdict ? "left in to its verdict"
                       : r.plan == Plan::kAtWrite ? "pulled at chunk " + std::to_string(r.atChunk) + " of the write"
                                                  : "pulled " + std::to_string(r.atTime.count()) + " ms after the plug";
    if (r.phase == Phase::kPulled) text += " (pulled)";
    for (const Injected& f : r.faults) {
      text += ", fault " + f.recipe.op + " " + f.mode + " value=" + std::to_string(f.recipe.value) +
              " skip=" + std::to_string(f.recipe.skip) + " count=" + std::to_string(f.recipe.count);
    }
    return text;
  }

  // The cycle is over: the hub goes out, its faults are cleared.
  void Finish(int h, Clock::time_point now) {
    HubRun& r = m_runs[h];
    OnBench([&](kivbench::Session& s) {
      if (r.phase == Phase::kPlugged) {
        s.SetPlugged(m_element[h], false);
        ++m_fig.unplugs;
      }
      for (const Injected& f : r.faults) s.H().faults[f.slot] = kivbench::Fault{};
      if (r.hold) s.H().faults[r.hold->slot] = kivbench::Fault{};
    });
    r.faults.clear();
    r.hold.reset();
    r.phase = Phase::kIdle;
    r.nextPlug = now + milliseconds(static_cast<long>(Draw(0, 800) * m_timing.scale));
  }

  // The expected flash for a serial number: the image with that number in
  // its string table, the rest of the flash erased.
  bool FlashMatches(const std::vector<BYTE>& flash, const std::string& serial) const {
    if (serial.size() != 8 || flash.size() < kImageBytes) return false;
    std::vector<BYTE> expected(m_image.begin(), m_image.end());
    const std::string original = kiv::test::SerialOf(expected, "ombrel");
    const auto at = std::search(expected.begin() + kiv::test::kOmbrelTable, expected.begin() + kiv::test::kOmbrelTable + 35,
                                original.begin(), original.end());
    if (original.size() != serial.size() || at == expected.begin() + kiv::test::kOmbrelTable + 35) return false;
    std::copy(serial.begin(), serial.end(), at);
    if (!std::equal(expected.begin(), expected.end(), flash.begin())) return false;
    return std::all_of(flash.begin() + kImageBytes, flash.end(), [](BYTE b) { return b == 0xFF; });
  }

  std::vector<BYTE> Flash(kivbench::Session& s, int h) {
    const kivbench::ChipBlob& blob = s.Chip(m_element[h]);
    return std::vector<BYTE>(blob.flash, blob.flash + kivbench::kChipFlashBytes);
  }

  bool FlashIsImage(kivbench::Session& s, int h) {
    const std::vector<BYTE> flash = Flash(s, h);
    return FlashMatches(flash, kiv::test::SerialOf(flash, "ombrel"));
  }

  void Judge(int h, const Verdict& v, HubRun& r, bool pulled) {
    const std::string what = "hub" + std::to_string(h + 1) + " cycle " + std::to_string(m_fig.cycles);
    v.pass ? ++m_fig.passes : ++m_fig.fails;
    if (v.busy) ++m_fig.busy;
    // Only the hub of the slot's own port, and no device of another slot.
    for (int port : v.ports) {
      if (port != h + 1) {
        ++m_fig.wrongPort;
        ADD_FAILURE() << what << ": slot " << h + 1 << " worked on port " << port;
      }
    }
    for (unsigned inst : v.devInsts) {
      const auto [it, fresh] = m_instOwner.emplace(inst, h);
      if (!fresh && it->second != h) {
        ++m_fig.sharedDevices;
        ADD_FAILURE() << what << ": device " << std::hex << inst << std::dec << " was slot " << it->second + 1
                      << "'s";
      }
    }
    std::vector<BYTE> flash;
    OnBench([&](kivbench::Session& s) {
      flash = Flash(s, h);
      for (Injected& f : r.faults) f.hits = s.H().faults[f.slot].hits;
    });
    bool mustFail = false;
    std::string faults;
    for (const Injected& f : r.faults) {
      if (f.hits > 0) ++m_fig.faultsHit;
      mustFail = mustFail || MustFail(f);
      faults += " " + f.recipe.op + " " + f.mode + " skip=" + std::to_string(f.recipe.skip) +
                " count=" + std::to_string(f.recipe.count) + " hits=" + std::to_string(f.hits) + ";";
    }
    if (mustFail) ++m_fig.mustFail;
    const std::string serial = kiv::test::SerialOf(flash, "ombrel");
    const long n = SerialNumber(serial);
    if (n >= kFirstSerial) {
      // A serial number belongs to one device for good.
      const auto [it, fresh] = m_serialOwner.emplace(n, h);
      if (!fresh && it->second != h) {
        ++m_fig.sharedSerials;
        ADD_FAILURE() << what << ": " << serial << " is also in hub" << it->second + 1;
      }
    }
    if (!v.pass) return;
    std::string why;
    if (!FlashMatches(flash, serial)) why += " the flash is not the image with serial " + serial + ";";
    if (n < kFirstSerial) why += " no serial number of this run (" + serial + ");";
    if (n >= kFirstSerial && !m_passedSerials.insert(n).second) why += " " + serial + " passed before;";
    if (mustFail) why += " a fault it cannot pass hit:" + faults;
    if (pulled && !r.completeAtPull) why += " pulled before its write was complete;";
    if (!why.empty()) {
      ++m_fig.falsePasses;
      std::string lines;
      for (const std::string& l : v.lines) {
        if (l.rfind("Write Flash", 0) != 0 && l.rfind("Read Flash", 0) != 0) lines += "  " + l + "\n";
      }
      ADD_FAILURE() << what << ": PASS, but" << why << "\n" << lines;
    }
  }

  std::string m_benchDir;
  std::vector<BYTE> m_image;
  std::mt19937_64 m_rng;
  Timing m_timing;
  std::array<int, kHubs> m_element{};
  std::array<HubRun, kHubs> m_runs{};
  Figures m_fig;
  std::map<unsigned, int> m_instOwner;
  std::map<long, int> m_serialOwner;
  std::set<long> m_passedSerials;
};

inline std::string FaultModes(const Figures& f) {
  std::string out;
  for (const auto& [mode, n] : f.faultsByMode) out += (out.empty() ? "" : ", ") + mode + " " + std::to_string(n);
  return out.empty() ? "none" : out;
}

// Types quit and waits up to bound for the program to end (killing it
// after); true when it ended by itself, with its status in *status. Closes
// its stdin and, once the reader has seen the end, its stdout.
inline bool QuitWithin(const Program& program, std::thread& reader, milliseconds bound, int* status,
                       double* seconds) {
  kiv::test::Type(program, "quit");
  const auto quitAt = Clock::now();
  const bool exited = kiv::test::WaitForExit(program, bound, status);
  *seconds = std::chrono::duration<double>(Clock::now() - quitAt).count();
  kiv::test::ClosePipes(program, reader);
  return exited;
}

// One run of the window on the "eight" bench in root: what it did and how
// the program stood.
struct WindowOutcome {
  Figures figures;
  Usage atStart, warmed, atEnd;
  bool ran = false;       // every cycle reached its verdict, every slot its wait
  bool exited = false;    // quit closed the program within its bound
  int status = 0;
  double quitSeconds = 0;
  long nextSerial = -1;   // where config.ini goes on from
  long highestPassed = -1;
  std::string log;        // the program's stdout and the driver's notes
};

// Every slot updates the hub on its port with the image and the next serial
// number, through cycles plugs (the first 3 per slot a warm-up). The caller
// sets this process's clock to timing.scale first.
inline WindowOutcome RunWindow(const std::string& root, int cycles, unsigned long long seed, Timing timing) {
  WindowOutcome out;
  const std::string prog = root + "prog/";
  const std::string work = root + "work/";
  const std::string bench = root + "bench";
  std::filesystem::create_directories(work);
  kiv::test::CopyProgramDir(KIV_PROGRAM_DIR, prog);
  EXPECT_EQ(kiv::test::RunTool(KIV_BENCH_TOOL, {"--bench", bench, "init", "eight"}).exitCode, 0);
  const std::string fw = root + "fw.bin";
  EXPECT_EQ(kiv::test::RunTool(KIV_BENCH_TOOL, {"--bench", bench, "mkimage", "firmware", fw, "version=0x0150",
                                                "serial=ZZ000000"})
                .exitCode,
            0);
  const std::string image = kiv::ReadWholeFile(fw).value_or("");
  EXPECT_EQ(image.size(), kImageBytes);
  if (image.size() != kImageBytes) return out;
  std::ofstream(prog + "config.ini") << "[KIV Config]\r\nFF SNMode1=1\r\nFLASH Serial Number1=" + Serial(kFirstSerial) +
                                            "\r\nView Num=8\r\nUpdate FW=1\r\nFlash Or Efuse Level0=1\r\nFW Path Level0=" +
                                            fw + "\r\n";

  Soak soak(bench, std::vector<BYTE>(image.begin(), image.end()), seed, timing);
  soak.UnplugAll();
  char scale[32];
  std::snprintf(scale, sizeof scale, "%g", timing.scale);
  const Program program = kiv::test::Start(prog + "kiv_tool", work,
                                kiv::test::ToolEnvironment({{"KIV_BENCH_DIR", bench}, {"KIV_TIME_SCALE", scale}}));
  EXPECT_GT(program.pid, 0);
  if (program.pid <= 0) return out;
  Screen screen;
  std::thread reader = kiv::test::ReadLines(program, [&screen](const std::string& line) { screen.Line(line); });
  kiv::test::Type(program, "restart");

  // Samples while every slot waits for a hub: before the first cycle, after
  // a warm-up (every slot through a few cycles: the allocator's arenas, the
  // libraries' first calls) and at the end.
  bool ok = soak.Run(screen, 0);
  out.atStart = UsageOf(program.pid);
  const int warm = std::min(cycles, 3 * kHubs);
  ok = ok && soak.Run(screen, warm);
  out.warmed = UsageOf(program.pid);
  ok = ok && soak.Run(screen, cycles - warm);
  out.atEnd = UsageOf(program.pid);
  out.ran = ok;
  out.exited = QuitWithin(program, reader, timing.QuitBound(), &out.status, &out.quitSeconds);

  // The number config.ini goes on from.
  const std::string ini = kiv::ReadWholeFile(prog + "config.ini").value_or("");
  const std::size_t key = ini.find("FLASH Serial Number1=");
  out.nextSerial = key == std::string::npos ? -1 : SerialNumber(ini.substr(key + 21, 8));
  out.highestPassed = soak.HighestPassedSerial();
  out.figures = soak.figures();
  out.log = screen.Log();
  return out;
}

inline std::string Describe(const WindowOutcome& w) {
  const Figures& f = w.figures;
  return std::to_string(f.cycles) + " cycles on " + std::to_string(kHubs) + " slots, " + std::to_string(f.plugs) +
         " plugs, " + std::to_string(f.unplugs) + " unplugs (" + std::to_string(f.pulledMidWrite) +
         " during the write, " + std::to_string(f.pulledEarly) + " at a random moment, " + std::to_string(f.noTest) +
         " before a test began; " + std::to_string(f.cutWrites) +
         " left the flash short of the image), faults injected: " + FaultModes(f) + " (" +
         std::to_string(f.faultsHit) + " hit, " + std::to_string(f.mustFail) +
         " cycles with one that cannot pass); verdicts: " + std::to_string(f.passes) + " pass, " +
         std::to_string(f.fails) + " fail; false passes " + std::to_string(f.falsePasses) + ", hangs " +
         std::to_string(f.hangs) + ", shared serial numbers " + std::to_string(f.sharedSerials) +
         ", shared devices " + std::to_string(f.sharedDevices) + ", wrong ports " + std::to_string(f.wrongPort) +
         ", busy hubs " + std::to_string(f.busy) + "; longest plug to verdict " + std::to_string(f.longestMs) +
         " ms; at start " + Describe(w.atStart) + ", after warm-up " + Describe(w.warmed) + ", at the end " +
         Describe(w.atEnd) + "; quit in " + std::to_string(w.quitSeconds) + " s";
}

// What every window run must hold.
inline void ExpectSound(const WindowOutcome& w, milliseconds quitBound) {
  const Figures& f = w.figures;
  // The number config.ini goes on from lies above every number passed.
  EXPECT_GE(w.nextSerial, w.highestPassed);
  EXPECT_TRUE(w.exited) << "quit did not close the window within " << quitBound.count() << " ms";
  EXPECT_TRUE(WIFEXITED(w.status) && WEXITSTATUS(w.status) == 0) << "status " << w.status;
  EXPECT_TRUE(w.ran);
  EXPECT_EQ(f.falsePasses, 0);
  EXPECT_EQ(f.hangs, 0);
  EXPECT_EQ(f.sharedSerials, 0);
  EXPECT_EQ(f.sharedDevices, 0);
  EXPECT_EQ(f.busy, 0) << "the slots keep to their own hubs: no lock is ever found held";
  // The soak reached what it is for.
  EXPECT_GT(f.passes, 0);
  EXPECT_GT(f.fails, 0);
  // Flat: the same threads and descriptors whenever every slot idles, and
  // resident memory within 4 MiB of the warmed-up sample. A leak of one
  // image copy (32 KiB) or one work buffer per cycle grows it by cycles x
  // 32 KiB; the allowance is the allocator's own slack over eight threads.
  EXPECT_EQ(w.atEnd.threads, w.warmed.threads);
  EXPECT_EQ(w.atEnd.fds, w.warmed.fds);
  // Under AddressSanitizer freed blocks wait in its quarantine, so resident
  // memory grows without a leak; LeakSanitizer checks the exit instead (a
  // leak report would change the exit code checked above).
  if (!kUnderAsan) {
    EXPECT_LE(w.atEnd.rssKb - w.warmed.rssKb, 4096) << Describe(w.warmed) << " -> " << Describe(w.atEnd);
  }
}

// On a failure, the log goes to a file named after the seed; its path is
// printed.
inline void KeepLogOnFailure(const std::string& name, unsigned long long seed, const std::string& log) {
  if (!::testing::Test::HasFailure()) return;
  const std::string path = ::testing::TempDir() + name + "_" + std::to_string(seed) + ".log";
  std::ofstream(path) << log;
  std::cout << "the program's stdout: " << path << std::endl;
}

}  // namespace kiv::soak
