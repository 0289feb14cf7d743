#pragma once
// The bench model: one instance per process (libkivbench.so), over the bench
// file of state.h. Every operation takes a Session, which holds the bench's
// process-shared robust mutex and brings the derived device tree up to date
// (arrivals after a reset, departures, new device instances) before the
// caller looks at it.
//
// Where the bench lives:
//  - a directory: KIV_BENCH_DIR, else <program directory>/bench, holding
//    bench.kiv (the mapped state), disk images and logs; made by
//    `kiv-bench init <preset>`. Other processes see every change at once.
//  - memory only: for single-threaded tests on the virtual clock
//    (UseMemory); deadlines then run on the platform clock.
// A process that cannot open its bench file, or finds it damaged, says so once
// ("kiv bench: cannot open /b/bench.kiv: No such file or directory", "kiv
// bench: /b/bench.kiv is damaged: node count -1 outside 0..512") and runs on
// an empty bench: every call returns, as with no devices.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/fault_ops.h"
#include "model/fault_table.h"
#include "model/state.h"
#include "platform/types.h"

namespace kivbench {

class Bench;
struct DerivedTree;

// Holds the bench lock for its lifetime. Not copyable; cheap to take (one
// uncontended mutex and a topology check). The file's counts and indices are
// checked whole when the file is mapped, and again under the lock whenever
// another process had a session since this one's last (every session counts
// itself in the header before it unlocks) or a holder died holding the lock;
// the chip and PD blob slots, which index far past the header, are checked
// at every use as well. A session that cannot have the bench (its file is
// damaged, or another process holds the lock past the bound) works on an
// empty bench instead, so the call it serves fails as with no device.
class Session {
 public:
  explicit Session(Bench& bench);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // False when this session works on the empty stand-in (the reason was
  // reported).
  bool OnBench() const { return !m_standIn; }

  Header& H() { return *m_h; }
  Element& E(int element) { return m_h->elements[element]; }
  Node& N(int node) { return m_h->nodes[node]; }
  // element must be a chip (a PD controller); a slot outside the blobs is
  // damage: the session then works on a blob of its own.
  ChipBlob& Chip(int element);
  const ChipBlob& Chip(int element) const;
  PdBlob& Pd(int element);      // element must be a PD controller
  const PdBlob& Pd(int element) const;

  // Bench time in milliseconds: monotonic real time for a bench file (shared
  // by processes), the platform clock for an in-memory bench.
  std::uint64_t Now() const;
  // A delay of the platform clock as bench time (scaled for a bench file).
  std::uint64_t Delay(std::uint32_t ms) const;

  // Element lookups; -1 when there is none.
  int FindElement(const std::string& name) const;
  // The element whose name in lower case is lowerName; -1 when none is, or
  // when two are (their names differ only in case).
  int FindElementByLowerName(const std::string& lowerName) const;
  // The present node with this device instance.
  int NodeOfDevInst(DWORD devInst) const;
  // The chip element behind a present chip half's device instance, and which
  // half it is; -1 when the handle is no present maker hub.
  int ChipOfHandle(DWORD handle, NodeRole* role = nullptr) const;
  // The present nodes of maker chip halves in bench order (elements in
  // order, each USB 2 half before its USB 3 half): what QvHub_Open indexes.
  std::vector<int> LibraryHubNodes() const;
  // The present node of an element in a role; -1 when absent.
  int NodeOf(int element, NodeRole role) const;
  // Nodes whose parent is the given node, in port order.
  std::vector<int> ChildNodes(int node) const;

  // Topology changes: each marks the tree for recomputing.
  void SetPlugged(int element, bool plugged);
  void SetPowered(int element, bool powered);
  // Takes a chip (and all below it) off the bus until Now() + delay; kNever
  // keeps it away for good.
  void BeginAbsence(int chipElement, std::uint64_t untilBenchTime);
  void MarkDirty();

  // The first active fault for (op, element, address) that hits this call,
  // counted as a hit; nullptr when none. Addresses outside a fault's filter
  // do not count as calls for its skip.
  const Fault* Hit(FaultOp op, int element, std::int64_t address = -1);
  // The same for a call that covers the addresses first..last: a fault hits
  // when its filter takes any of them.
  const Fault* HitSpan(FaultOp op, int element, std::int64_t first, std::int64_t last);
  // Injects a fault: the bench's entry of kivbench::AddFault (fault_table.h).
  bool AddFault(const FaultRecipe& recipe, std::string* error, int* slot = nullptr);

  // Dump of the tree for `kiv-bench show` and test diagnostics.
  std::string Describe() const;

 private:
  void Refresh();
  // The lookups' derived tree, made anew when the tree changed; nullptr on
  // the stand-in.
  const DerivedTree* Derived() const;
  std::vector<int> LibraryHubNodesScan() const;
  Bench& m_bench;
  Header* m_h;
  bool m_standIn = false;
};

class Bench {
 public:
  // The process's bench, opened on first use.
  static Bench& Get();

  // Tests and tools: replace the process's bench. UseMemory loads a preset
  // (TOML text or a file path) into an in-memory bench; UseDirectory maps the
  // bench file of a directory. Both return false with *error on failure and
  // leave the previous bench in place. Nobody may hold a Session meanwhile.
  static bool UseMemory(const std::string& presetTextOrPath, std::string* error);
  static bool UseDirectory(const std::string& dir, std::string* error);
  // Creates (or replaces) the bench of a directory from a preset.
  static bool Init(const std::string& presetTextOrPath, const std::string& dir, std::string* error);

  // Where the bench's own lines go (a missing or damaged file, a lock held
  // too long): one line without a newline. Default: stderr, after "kiv
  // bench: ". Tools set their own prefix; tests capture. nullptr restores
  // the default; the call returns the reporter it replaces.
  using Reporter = void (*)(const std::string& line);
  static Reporter SetReporter(Reporter reporter);
  // The longest wait for the lock of a bench file, in monotonic real time
  // (not the platform clock: holders keep it for microseconds of real work).
  // Past it the call fails and the holder is named. Default kLockWait;
  // tests make it short.
  static constexpr std::chrono::milliseconds kLockWait{5000};
  static void SetLockWait(std::chrono::milliseconds wait);
  // Whole-header checks of bench files this process has made, for tests.
  static std::uint64_t HeaderChecks();

  // Where the bench lives ("" for memory) and where its preset came from.
  const std::string& Dir() const { return m_dir; }
  bool InMemory() const { return m_dir.empty(); }
  // Path of a disk element's sparse sector image and of its volume
  // directory (the drive's root); empty for an in-memory bench without
  // a scratch directory.
  std::string DiskImagePath(const std::string& diskName) const;
  std::string VolumeDir(const std::string& diskName) const;

  Header* header() { return m_header; }
  std::uint8_t* base() { return m_base; }

  ~Bench();
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

 private:
  Bench();
  friend class Session;
  // The process's one object, with or without a bench yet.
  static Bench& Instance();
  // Takes over a mapping (and its scratch directory), releasing the old one.
  void Adopt(std::uint8_t* base, std::size_t bytes, std::string dir, std::string scratch, std::uint64_t sessions = 0);
  void OpenDefault();
  // Takes the lock of h and checks a bench file; false (lock not held) when
  // the session must use the stand-in.
  bool Enter(Header& h);
  // The whole-header check under the lock; false (and reported once, and
  // every later session refused) when the file is damaged.
  bool CheckLocked(Header& h);
  // A session found an index it cannot use: the file is checked whole and,
  // when damaged, refused from now on (the caller's session ends on what
  // it has).
  void FoundDamage(Header& h);
  std::string FilePath() const;
  std::uint8_t* m_base = nullptr;
  Header* m_header = nullptr;
  std::size_t m_bytes = 0;
  std::string m_dir;
  std::string m_scratch;  // disk images of an in-memory bench
  std::once_flag m_opened;
  std::atomic<bool> m_refused{false};  // the file proved damaged: every session uses the stand-in
  std::atomic<bool> m_stuck{false};    // the last wait for the lock ran out
  // The header's session count as this process last left it or checked it:
  // under the bench lock only.
  std::uint64_t m_knownSessions = 0;
  // Bumped by every Adopt: tells derived data of one bench from another's.
  std::uint64_t m_adoptions = 0;
  // Under the bench lock only (derived_tree.h).
  std::unique_ptr<DerivedTree> m_derived;
};

// The optional call log of the stand-in libraries: entry point, arguments,
// result, thread and time. Off by default; tests switch it on in-process, and
// KIV_BENCH_CALLLOG=<file> appends every entry to a file as a text line.
struct CallRecord {
  std::string entry;
  std::string args;
  long long result;
  unsigned long thread;
  std::uint64_t timeMs;  // platform clock
};

class CallLog {
 public:
  static void Enable(bool on);
  static bool Enabled();
  static void Record(const char* entry, const std::string& args, long long result);
  static std::vector<CallRecord> Take();  // returns and clears
};

// Strict handle mode: open counts per (thread, handle) in this process.
class HandleTracker {
 public:
  static void Opened(DWORD handle);
  static void Closed(DWORD handle);
  static bool IsOpenHere(DWORD handle);  // by any thread of this process
  // Handles opened and not closed, one line each; empty when none.
  static std::string Leaks();
};

}  // namespace kivbench
